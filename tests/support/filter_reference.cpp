/*
 * Renders a page through a single library job and sorts the result into planes. The library is
 * opened at run time, the job is set up, fed line by line and ended, and the host callbacks gather
 * its output in capture slot 0. The captured lines are then split into black, cyan, magenta and
 * yellow planes. The decoder at the end turns a T.82 stream into rows that can be compared with
 * those planes.
 */
#include "filter_reference.h"

#include <cstring>
#include <dlfcn.h>

#include "host_lines.h"
#include "zosl_t82.h"

namespace jomvptest {

namespace {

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
    // Each plane takes two bits a pixel, so 8 pixels fill 2 bytes: a width of 4960 gives 1240
    // bytes, and a CMYK line four times that, 4960.
    const size_t planeLine = static_cast<size_t>(settings.HTWidth) / 8 * 2;
    ResetCapture(0, planeLine * (colour ? 4 : 1));

    // The settings are copied because the callbacks are replaced in the record and the library
    // takes it by a non-const pointer.
    HTSettings s = settings;
    UseCapture(s, 0, false);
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
    // From here on a job exists, so a failure has to end it before the library is unloaded.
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
    const std::vector<OutLine>& out = Captured(0).lines;
    // Counted after the job has ended, so that lines delivered during the ending are included.
    page.ok = out.size() == lines.size();
    if (!page.ok) {
        page.error = "the job gave " + std::to_string(out.size()) + " lines for " + std::to_string(lines.size());
        return page;
    }
    // A colour line holds the C, M, Y and K parts: planes 1, 2, 3 and 0.
    static const int kPlane[4] = {1, 2, 3, 0};
    page.planes.assign(colour ? 4 : 1, std::vector<uint8_t>(planeLine * lines.size(), 0));
    // With 1240 bytes a plane line, the black part starts at byte 3720 of a colour line and goes
    // to plane 0.
    for (size_t row = 0; row < out.size(); ++row)
        for (int part = 0; part < (colour ? 4 : 1); ++part)
            memcpy(page.planes[colour ? kPlane[part] : 0].data() + row * planeLine,
                   out[row].data.data() + part * planeLine, planeLine);
    return page;
}

std::vector<uint8_t> PlaneBytes(const std::string& stream, bool* ok)
{
    BiLevelImage image = DecodeT82(stream);
    *ok = image.ok;
    return image.rows;
}

}  // namespace jomvptest
