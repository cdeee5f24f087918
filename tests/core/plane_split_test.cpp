// The vector and the plain form of the plane split give the same planes for every
// count and alignment, and write nothing past the count.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/plane_split.h"

namespace {

template <int First, int N>
void Compare()
{
    std::mt19937 rng(First * 10 + N);
    for (int count = 0; count <= 70; count++)
        for (int offset = 0; offset < 16; offset++) {
            std::vector<uint8_t> px(4 * static_cast<size_t>(count) + offset);
            for (auto& b : px)
                b = static_cast<uint8_t>(rng());
            // Planes with 16 guard bytes behind the count, each at its own misalignment.
            std::vector<std::vector<uint8_t>> plain(N), vector(N);
            uint8_t* p[N];
            uint8_t* v[N];
            for (int c = 0; c < N; c++) {
                plain[c].assign(static_cast<size_t>(count) + 16 + c + offset, static_cast<uint8_t>(0xC0 + c));
                vector[c] = plain[c];
                p[c] = plain[c].data() + c + offset / 2;
                v[c] = vector[c].data() + c + offset / 2;
            }
            kmv::SplitWordsScalar<First, N>(px.data() + offset, p, count);
            kmv::SplitWords<First, N>(px.data() + offset, v, count);
            for (int c = 0; c < N; c++) {
                ASSERT_EQ(vector[c], plain[c]) << "plane " << c << " count " << count << " offset " << offset;
                for (int x = 0; x < count; x++)
                    ASSERT_EQ(p[c][x], px[offset + 4 * x + First + c]);
                for (size_t i = c + offset / 2 + count; i < plain[c].size(); i++)
                    ASSERT_EQ(plain[c][i], 0xC0 + c) << "written past the count";
            }
        }
}

TEST(PlaneSplit, VectorFormMatchesThePlainLoop)
{
    Compare<0, 4>();
    Compare<0, 3>();
    Compare<3, 1>();
}

} // namespace
