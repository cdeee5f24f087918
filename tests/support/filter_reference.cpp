#include "filter_reference.h"

#include <cstring>
#include <dlfcn.h>

#include "zosl_t82.h"

namespace filtertest {

namespace {

struct Reference {
    bool colour = false;
    size_t planeLine = 0;
    size_t height = 0;
    size_t row = 0;
    std::vector<uint8_t> out;
    std::vector<std::vector<uint8_t>>* planes = nullptr;
};
Reference g_ref;

uint8_t* ReferenceBuffer()
{
    return g_ref.out.data();
}

void ReferencePut(int, int, int, int)
{
    if (g_ref.row >= g_ref.height)
        return;
    const size_t at = g_ref.row * g_ref.planeLine;
    if (g_ref.colour) {
        // C, M, Y, K parts: planes 1, 2, 3, 0.
        static const int kPlane[4] = {1, 2, 3, 0};
        for (int part = 0; part < 4; ++part)
            memcpy((*g_ref.planes)[kPlane[part]].data() + at, g_ref.out.data() + part * g_ref.planeLine,
                   g_ref.planeLine);
    } else {
        memcpy((*g_ref.planes)[0].data() + at, g_ref.out.data(), g_ref.planeLine);
    }
    g_ref.row += 1;
}

template <typename Fn>
Fn* Symbol(void* handle, const char* name)
{
    return reinterpret_cast<Fn*>(dlsym(handle, name));
}

}  // namespace

ReferencePage RenderReference(const HTSettings& settings, const AdjustSetRecord& adjust, int tonerSave,
                              const std::vector<std::vector<uint8_t>>& lines)
{
    ReferencePage page;
    void* lib = dlopen(JOMVP_LIBRARY_FILE, RTLD_NOW);
    if (!lib) {
        page.error = dlerror();
        return page;
    }
    auto init = Symbol<int(HTSettings*)>(lib, "InitKMVCMS");
    auto create = Symbol<int(int)>(lib, "CreateKMVCMS");
    auto run = Symbol<int(int, uint8_t*, uint8_t*, int, int)>(lib, "KMVCMS");
    auto end = Symbol<int(int)>(lib, "EndKMVCMS");
    auto startAdjust = Symbol<int32_t(int32_t, const AdjustSetRecord*)>(lib, "StartAdjustJob");
    auto screenThread = Symbol<int(int, int, int)>(lib, "UpdateScreenThread");
    auto screenToner = Symbol<int(int, int, const signed char*)>(lib, "UpdateScreenTonerTRC");
    auto tonerSaveFn = Symbol<int(int, int)>(lib, "UpdateHaldenTonerSave");

    const bool colour = settings.HTColorO == KMV_COLOR_CMYK;
    g_ref = Reference{};
    g_ref.colour = colour;
    g_ref.planeLine = static_cast<size_t>(settings.HTWidth) / 8 * 2;
    g_ref.height = lines.size();
    g_ref.out.assign(g_ref.planeLine * (colour ? 4 : 1), 0);
    page.planes.assign(colour ? 4 : 1, std::vector<uint8_t>(g_ref.planeLine * lines.size(), 0));
    g_ref.planes = &page.planes;

    HTSettings s = settings;
    s.GetLineBuffer = ReferenceBuffer;
    s.PutLine = ReferencePut;
    s.SkipLines = nullptr;
    AdjustSetRecord a = adjust;
    const int job = init(&s);
    if (job < 0) {
        page.error = "InitKMVCMS failed";
        dlclose(lib);
        return page;
    }
    if (tonerSave >= 1 && tonerSave <= 3)
        tonerSaveFn(job, tonerSave);
    startAdjust(job, &a);
    if (create(job) < 0 || screenThread(job, 1, 0) < 0) {
        page.error = "job set-up failed";
        end(job);
        dlclose(lib);
        return page;
    }
    screenToner(job, 0, nullptr);
    for (size_t i = 0; i < lines.size(); ++i)
        run(job, const_cast<uint8_t*>(lines[i].data()), nullptr, 1, static_cast<int>(i));
    end(job);
    dlclose(lib);
    page.ok = g_ref.row == lines.size();
    if (!page.ok)
        page.error = "the job gave " + std::to_string(g_ref.row) + " lines for " + std::to_string(lines.size());
    return page;
}

std::vector<uint8_t> PlaneBytes(const std::string& stream, bool* ok)
{
    BiLevelImage image = DecodeT82(stream);
    *ok = image.ok;
    return image.rows;
}

}  // namespace filtertest
