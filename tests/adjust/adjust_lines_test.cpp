// The adjusters work long lines (from 256 pixels on) through tables of the
// line's factor sets and short ones pixel by pixel: a long line gives exactly
// what its pixels give one at a time, for every family, factor mix and tag mix.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "kmv_adjust.h"

namespace {

struct Factors4 {
    const char* name;
    int32_t b[4], k[4], s[4];
};

// Neutral; one brightness for every tag (the filter's Brightness option); per-tag
// brightness and contrast; chroma on some tags only; chroma everywhere; factors at and
// beyond the clamp limits.
const Factors4 kSets[] = {
    {"neutral", {-510, -510, -510, -510}, {300, 300, 300, 300}, {200, 200, 200, 200}},
    {"brightness 50", {-460, -460, -460, -460}, {300, 300, 300, 300}, {200, 200, 200, 200}},
    {"per tag", {-410, -510, -610, -300}, {225, 300, 400, 301}, {200, 200, 200, 200}},
    {"some chroma", {-460, -460, -400, -460}, {300, 250, 300, 300}, {200, 400, 200, 133}},
    {"chroma", {-500, -500, -500, -500}, {320, 320, 320, 320}, {260, 260, 260, 260}},
    {"extremes", {-(1 << 24), 1 << 25, -2000000000, 7}, {0, 70000, 65536, 1}, {0, 90000, 4200, 1}},
};

using Adjuster = int (*)(uint8_t*, uint8_t*, int32_t, int32_t*, int32_t*, int32_t*);

TEST(AdjustLines, LongLinesGiveWhatTheirPixelsGiveOneAtATime)
{
    struct Family {
        const char* name;
        Adjuster fn;
        int channels;
    };
    const Family families[] = {
        {"ColorAdjustmentStyle", ColorAdjustmentStyle, 3},
        {"GrayAdjustmentStyle", GrayAdjustmentStyle, 1},
        {"ColorAdjustmentScan", ColorAdjustmentScan, 3},
        {"GrayAdjustmentScan", GrayAdjustmentScan, 1},
    };
    std::mt19937 rng(17);
    for (const Family& f : families)
        for (Factors4 set : kSets) {
            for (const int width : {256, 257, 300, 1001})
                for (const int tagMix : {0, 1}) {
                    const int offset = static_cast<int>(rng() % 16);
                    std::vector<uint8_t> buffer(offset + static_cast<size_t>(width) * f.channels), tags(width);
                    for (auto& v : buffer)
                        v = static_cast<uint8_t>(rng());
                    for (auto& t : tags)
                        t = static_cast<uint8_t>(tagMix ? rng() : 1 + 4 * (rng() % 2)); // one class, or any
                    uint8_t* line = buffer.data() + offset;
                    std::vector<uint8_t> single(line, line + static_cast<size_t>(width) * f.channels);
                    for (int x = 0; x < width; ++x)
                        ASSERT_EQ(f.fn(&single[static_cast<size_t>(x) * f.channels], &tags[x], 1, set.b, set.k,
                                       set.s),
                                  1);
                    ASSERT_EQ(f.fn(line, tags.data(), width, set.b, set.k, set.s), width);
                    ASSERT_EQ(std::vector<uint8_t>(line, line + single.size()), single)
                        << f.name << " " << set.name << " width " << width << " tags " << tagMix;
                }
        }
}

} // namespace
