// Each vector form of the plane split (SSE2, and AVX2 where the processor runs it) gives
// the same planes as the plain loop for every count and alignment, and writes nothing past
// the count.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/plane_split.h"

namespace {

enum Form { kSse2, kAvx2 };

template <int First, int N>
void Split(Form form, const uint8_t* px, uint8_t* const* planes, int count)
{
#if JOMVP_HAS_AVX2_FORMS
    if (form == kAvx2) {
        kmv::SplitWordsAvx2<First, N>(px, planes, count);
        return;
    }
#endif
    (void)form;
    kmv::SplitWords<First, N>(px, planes, count);
}

template <int First, int N>
void Compare(Form form)
{
    std::mt19937 rng(First * 10 + N);
    for (int count = 0; count <= 140; count++)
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
            Split<First, N>(form, px.data() + offset, v, count);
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
    Compare<0, 4>(kSse2);
    Compare<0, 3>(kSse2);
    Compare<3, 1>(kSse2);
}

TEST(PlaneSplit, Avx2FormMatchesThePlainLoop)
{
    if (!kmv::CpuHasAvx2())
        GTEST_SKIP() << "the processor has no AVX2";
    Compare<0, 4>(kAvx2);
    Compare<0, 3>(kAvx2);
    Compare<3, 1>(kAvx2);
}

} // namespace
