// ICM forms: a profile pair sampled once into a tetrahedral 3D table, the
// dispatch of pixel runs to its interpolators, and the checks that tell a
// host whether a file is a usable RGB profile.
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "kmv_icc.h"

namespace {

int IntentOf(int code)
{
    switch (code) {
    case 2: return 1;
    case 1: return 2;
    case 8: return 3;
    default: return 0;
    }
}

bool Connects(const RWNCMS_PROF* p) { return p->pcs == 0 || p->pcs == 1; }

// The source must offer a model the transform evaluates from RGB (matrix or A2B table),
// the destination one it evaluates into its space (B2A table, or a matrix for RGB).
bool UsableSource(const RWNCMS_PROF* p)
{
    return p->colorSpace == CMS_SPACE_RGB && Connects(p) &&
           (p->capabilities & (CMS_CAP_INPUT_MATRIX | CMS_CAP_DISPLAY_MATRIX | CMS_CAP_INPUT_LUT));
}

bool UsableDestination(const RWNCMS_PROF* p)
{
    if (!Connects(p))
        return false;
    if (p->colorSpace == CMS_SPACE_CMYK)
        return (p->capabilities & CMS_CAP_OUTPUT_LUT) != 0;
    return p->colorSpace == CMS_SPACE_RGB &&
           (p->capabilities & (CMS_CAP_OUTPUT_LUT | CMS_CAP_INPUT_MATRIX | CMS_CAP_DISPLAY_MATRIX));
}

} // namespace

extern "C" void CloseProfile(RWNCMS_PROF* source, RWNCMS_PROF* destination, const char* inProfile)
{
    deletePROF(source);
    deletePROF(destination);
    if (!inProfile)
        return;
    const size_t len = std::strlen(inProfile);
    if (len < 4 || inProfile[len - 4] == '.' || inProfile[len - 1] == '/' || inProfile[len - 1] == '\\')
        return;
    // Only a regular file of that name goes: never a directory, and a link (or its target) stays.
    struct stat st {};
    if (lstat(inProfile, &st) == 0 && S_ISREG(st.st_mode))
        unlink(inProfile);
}

extern "C" LutTable* InitialICMForm(const char* outProfile, const char* inProfile, int code, const int32_t* flags)
{
    const bool fine = flags && (*flags & 1);
    const int g = fine ? 17 : 9, step = fine ? 16 : 32;
    RWNCMS_PROF* src = RWNCMS_read_profile(inProfile);
    RWNCMS_PROF* dst = RWNCMS_read_profile(outProfile);
    if (!src || !dst || src->magic != CMS_PROFILE_MAGIC || dst->magic != CMS_PROFILE_MAGIC || !UsableSource(src) ||
        !UsableDestination(dst)) {
        CloseProfile(src, dst, inProfile);
        return nullptr;
    }
    LutTable* form = LutTableInfo(g, 0, 1, 1);
    if (!form) {
        CloseProfile(src, dst, inProfile);
        return nullptr;
    }
    CMS_transform t{src, dst};
    const int intent = IntentOf(code);
    uint8_t* e = LutData(form);
    for (int i = g - 1; i >= 0; --i)
        for (int j = g - 1; j >= 0; --j)
            for (int k = g - 1; k >= 0; --k, e += 4) {
                e[0] = static_cast<uint8_t>(i * step > 255 ? 255 : i * step);
                e[1] = static_cast<uint8_t>(j * step > 255 ? 255 : j * step);
                e[2] = static_cast<uint8_t>(k * step > 255 ? 255 : k * step);
                e[3] = 255;
                CMS_transform_pixel(&t, e, e, CMS_SPACE_RGB, dst->colorSpace, intent);
            }
    CloseProfile(src, dst, inProfile);
    std::memcpy(form->imageBlack, e - 4, 4);
    return form;
}

extern "C" void ReleaseICMForm(void* form) { std::free(form); }

extern "C" void IccTranslate(void* form, const void* in, int inFormat, int count, void* out, int outFormat)
{
    (void)inFormat;
    if (!form || count <= 0)
        return;
    auto* t = static_cast<LutTable*>(form);
    if (outFormat == ICC_FORMAT_CMYK8)
        TriRGB2CMYK8(t, static_cast<const uint8_t*>(in), static_cast<uint8_t*>(out), count);
    else if (outFormat == ICC_FORMAT_RGB16 || outFormat == ICC_FORMAT_GRAY16)
        TriRGB2RGB16(t, static_cast<const uint16_t*>(in), static_cast<uint16_t*>(out), count);
    else
        TriRGB2RGB8(t, static_cast<const uint8_t*>(in), static_cast<uint8_t*>(out), count);
}

extern "C" int IsCorrectProfile(const char* path, int kind)
{
    RWNCMS_PROF* p = RWNCMS_read_profile(path);
    if (!p)
        return 0;
    const uint32_t mask = kind == 2 ? 0x10u : kind == 3 ? 0x50u : 0x14u;
    const int ok = p->magic == CMS_PROFILE_MAGIC && p->colorSpace == CMS_SPACE_RGB && (p->capabilities & mask);
    deletePROF(p);
    return ok;
}

extern "C" uint8_t IsCorrectICCProfile(const char* path) { return static_cast<uint8_t>(IsCorrectProfile(path, 0)); }
extern "C" uint8_t IsCorrectScnrProfile(const char* path) { return static_cast<uint8_t>(IsCorrectProfile(path, 1)); }
extern "C" uint8_t IsCorrectMntrProfile(const char* path) { return static_cast<uint8_t>(IsCorrectProfile(path, 2)); }
