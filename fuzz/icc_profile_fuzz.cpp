// libFuzzer target: the ICC profile reader on arbitrary bytes, and the pixel
// transform and profile checks on what it reads.
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "kmv_icc.h"

// The library defines this global with its line stages, which the target does not link.
extern "C" {
int readresult = 0;
}

namespace {

// The reader takes a path: each input goes to one private file.
const std::string& Scratch()
{
    static const std::string path = [] {
        const char* t = getenv("TMPDIR");
        return std::string(t && *t ? t : "/tmp") + "/icc_fuzz_" + std::to_string(getpid()) + ".icc";
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The reader's messages go to standard output; the fuzzer's own go to standard error.
    if (!std::freopen("/dev/null", "w", stdout))
        return 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FILE* f = std::fopen(Scratch().c_str(), "wb");
    if (!f)
        return 0;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    std::fclose(f);
    if (!ok)
        return 0;
    RWNCMS_PROF* p = RWNCMS_read_profile(Scratch().c_str());
    if (p) {
        CMS_transform t{p, p};
        const uint8_t pixels[4][3] = {{0, 0, 0}, {255, 255, 255}, {12, 200, 99}, {128, 128, 128}};
        for (int intent = 0; intent < 4; ++intent) {
            uint8_t out[4];
            CMS_transform_pixel(&t, pixels[intent], out, CMS_SPACE_RGB, p->colorSpace, intent);
        }
        deletePROF(p);
    }
    return 0;
}
