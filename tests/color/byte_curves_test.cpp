// Byte curves applied to runs of bytes: the identity, offset curves (a saturating add or
// subtract in the vector form) and any other curve give, for every count and start, what
// the curve gives byte by byte, and nothing outside the run changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "color/byte_curves.h"

namespace {

TEST(ByteCurves, ApplyCurveGivesTheCurveOfEveryByte)
{
    std::vector<std::vector<uint8_t>> curves;
    for (int c : {0, 1, 25, 255, -1, -50, -255}) { // offsets, clamped at both ends
        std::vector<uint8_t> curve(256);
        for (int v = 0; v < 256; ++v)
            curve[v] = static_cast<uint8_t>(std::clamp(v + c, 0, 255));
        curves.push_back(curve);
    }
    std::vector<uint8_t> almost = curves[2];
    almost[255] = 254; // an offset curve but for one entry
    curves.push_back(almost);
    std::vector<uint8_t> other(256);
    for (int v = 0; v < 256; ++v)
        other[v] = static_cast<uint8_t>(255 - v / 2);
    curves.push_back(other);
    std::mt19937 rng(12);
    for (const auto& curve : curves)
        for (size_t count = 0; count <= 70; ++count)
            for (size_t start = 0; start < 16; ++start) {
                std::vector<uint8_t> buffer(start + count + 16);
                for (auto& b : buffer)
                    b = static_cast<uint8_t>(rng());
                std::vector<uint8_t> want = buffer;
                for (size_t i = start; i < start + count; ++i)
                    want[i] = curve[want[i]];
                kmv::ApplyCurve(buffer.data() + start, count, curve.data());
                ASSERT_EQ(buffer, want) << "offset " << int(curve[128]) - 128 << " count " << count << " start "
                                        << start;
            }
}

TEST(ByteCurves, OffsetOfACurve)
{
    std::vector<uint8_t> curve(256);
    for (int v = 0; v < 256; ++v)
        curve[v] = static_cast<uint8_t>(std::clamp(v - 40, 0, 255));
    EXPECT_EQ(kmv::CurveOffset(curve.data()), -40);
    curve[0] = 1; // no longer v - 40 clamped
    EXPECT_EQ(kmv::CurveOffset(curve.data()), kmv::kNoOffset);
}

} // namespace
