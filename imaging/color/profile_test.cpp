// Profile test entry: converts the raw 600 x 800 RGB image "600x800RGB.raw"
// into the raw CMYK image "600x800CMYK.raw" pixel by pixel through the profile
// pair in the current directory.
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "kmv_icc.h"

namespace {

constexpr int kWidth = 600, kLines = 800;

// The output has a fixed name in the current directory: a link of that name is not followed.
FILE* CreateOutput(const char* name)
{
    const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    FILE* f = fdopen(fd, "wb");
    if (!f)
        close(fd);
    return f;
}

} // namespace

extern "C" int main_tolliver(int argc, char** argv)
{
    (void)argc, (void)argv;
    RWNCMS_PROF* src = RWNCMS_read_profile("sRGB Color Space Profile.icm");
    RWNCMS_PROF* dst = RWNCMS_read_profile("swop.icm");
    FILE* in = std::fopen("600x800RGB.raw", "rb");
    FILE* out = CreateOutput("600x800CMYK.raw");
    // The pixels come out as four CMYK bytes, which only a CMYK destination with B2A
    // tables gives.
    const bool usable = src && dst && src->magic == CMS_PROFILE_MAGIC && dst->magic == CMS_PROFILE_MAGIC &&
                        src->colorSpace == CMS_SPACE_RGB && (src->capabilities & 0x16) &&
                        dst->colorSpace == CMS_SPACE_CMYK && (dst->capabilities & CMS_CAP_OUTPUT_LUT);
    if (!usable) {
        std::fputs("Load profile error", stdout);
    } else if (in && out) {
        CMS_transform t{src, dst};
        uint8_t rgb[3 * kWidth], cmyk[4 * kWidth];
        for (int y = 0; y < kLines; ++y) {
            if (std::fread(rgb, 1, sizeof rgb, in) != sizeof rgb)
                break; // a short input ends the conversion at its last whole line
            for (int x = 0; x < kWidth; ++x)
                CMS_transform_pixel(&t, rgb + 3 * x, cmyk + 4 * x, CMS_SPACE_RGB, CMS_SPACE_CMYK, 2);
            if (std::fwrite(cmyk, 1, sizeof cmyk, out) != sizeof cmyk)
                break;
        }
    }
    deletePROF(src);
    deletePROF(dst);
    if (in)
        std::fclose(in);
    if (out)
        std::fclose(out);
    return 0;
}
