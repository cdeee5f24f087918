// The page the halftone benchmarks run over: a 600-dpi A4 page (4960 x 7016 pixels) as four
// 8-bit planes, and a private directory for the library's logs.
#ifndef JOMVP_BENCH_HALFTONE_PAGE_H
#define JOMVP_BENCH_HALFTONE_PAGE_H

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace halftone_bench {

constexpr int kWidth = 4960;
constexpr int kHeight = 7016;
constexpr size_t kPlane = static_cast<size_t>(kWidth) * kHeight;
constexpr size_t kPage = 4 * kPlane;

inline uint8_t* NoBuffer() { return nullptr; }
inline void NoLine(int, int, int, int) {}

// Four planes of kHeight lines: a smooth ramp with some texture, so every level is used.
inline const std::vector<uint8_t>& Page()
{
    static const std::vector<uint8_t> page = [] {
        std::vector<uint8_t> p(kPage);
        uint32_t seed = 12345;
        for (size_t i = 0; i < kPage; ++i) {
            seed = seed * 1103515245u + 12345u;
            const size_t x = i % kWidth;
            p[i] = static_cast<uint8_t>((x * 255 / kWidth + (seed >> 28)) & 0xFF);
        }
        return p;
    }();
    return page;
}

// A private directory for the library's logs (TMPDIR and JOMVP_ROOT), removed at exit.
struct PrivateDir {
    std::string path;
    PrivateDir()
    {
        std::string templ = std::filesystem::current_path().string() + "/halftone-bench-XXXXXX";
        if (mkdtemp(templ.data()) == nullptr)
            std::abort();
        path = templ;
        setenv("TMPDIR", path.c_str(), 1);
        setenv("JOMVP_ROOT", path.c_str(), 1);
    }
    ~PrivateDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

} // namespace halftone_bench

#endif
