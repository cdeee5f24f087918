// The plain and the vector forms (SSE2, and AVX2 where the processor runs it) of the
// default-formula pixel loops give the same bytes over random inputs, for every count
// and start offset around the vector widths, and write nothing outside their pixels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "color/def_lines.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A two-table record of random entries, for lookups whose values the plain form fixes.
struct RandomTables {
    LutTable* t;
    explicit RandomTables(unsigned seed) : t(LutTableInfo(17, 1, 1, 0))
    {
        std::mt19937 rng(seed);
        uint8_t* data = reinterpret_cast<uint8_t*>(t) + t->dataOffset;
        for (uint32_t i = 0; i < 2 * t->tableBytes; ++i)
            data[i] = static_cast<uint8_t>(rng());
        for (int c = 0; c < 4; ++c) {
            t->imageBlack[c] = static_cast<uint8_t>(rng());
            t->graphicBlack[c] = static_cast<uint8_t>(rng());
        }
    }
    ~RandomTables() { std::free(t); }
};

// Pixels: long and short white runs, black, neutral and near-white pixels, repeats
// (the cache, and flat colour taken sixteen and thirty-two at a time) and random colours;
// tags 0..7, per pixel or one for a whole run.
void RandomLine(std::mt19937& rng, int pixels, Bytes& px, Bytes& tags)
{
    px.assign(3 * static_cast<size_t>(pixels) + 1, 0);
    tags.resize(pixels);
    for (int x = 0; x < pixels;) {
        const int run = 1 + static_cast<int>(rng() % (rng() % 4 ? 40 : 100));
        const int kind = static_cast<int>(rng() % 6);
        const uint8_t c[3] = {uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
        const int runTag = rng() % 2 ? static_cast<int>(rng() % 8) : -1;
        for (int i = 0; i < run && x < pixels; ++i, ++x) {
            uint8_t* p = &px[3 * x];
            switch (kind) {
            case 0: case 1: p[0] = p[1] = p[2] = 255; break;
            case 2: p[0] = p[1] = p[2] = 0; break;
            case 3: p[0] = p[1] = p[2] = c[0]; break;
            case 4: p[0] = c[0], p[1] = c[1], p[2] = c[2]; break; // a repeated colour
            default: p[0] = uint8_t(rng()), p[1] = 255, p[2] = 255; break;
            }
            tags[x] = static_cast<uint8_t>(runTag >= 0 ? runTag : rng() % 8);
        }
    }
    px.back() = static_cast<uint8_t>(rng()); // the spare byte after the line
}

template <bool GrayGuarantee, bool Original>
void CompareRGBToCMYKLine(const kmv::CMYKTables& t, const Bytes& px, const Bytes& tags, int left, int right)
{
    const int pixels = static_cast<int>(tags.size());
    Bytes tagsPlain = tags, tagsVector = tags;
    Bytes outPlain(4 * static_cast<size_t>(pixels), 0x5A), outVector = outPlain;
    kmv::RGBToCMYKLine<GrayGuarantee, Original, false>(px.data(), tagsPlain.data(), outPlain.data(), left,
                                                       right, t);
    kmv::RGBToCMYKLine<GrayGuarantee, Original, true>(px.data(), tagsVector.data(), outVector.data(), left,
                                                      right, t);
    ASSERT_EQ(outVector, outPlain) << "pixels " << pixels << " range " << left << ".." << right;
    ASSERT_EQ(tagsVector, tagsPlain) << "pixels " << pixels << " range " << left << ".." << right;
#if JOMVP_HAS_AVX2_FORMS
    if (kmv::CpuHasAvx2()) {
        Bytes tagsAvx2 = tags, outAvx2(4 * static_cast<size_t>(pixels), 0x5A);
        kmv::RGBToCMYKLineAvx2<GrayGuarantee, Original>(px.data(), tagsAvx2.data(), outAvx2.data(), left,
                                                        right, t);
        ASSERT_EQ(outAvx2, outPlain) << "AVX2, pixels " << pixels << " range " << left << ".." << right;
        ASSERT_EQ(tagsAvx2, tagsPlain) << "AVX2, pixels " << pixels << " range " << left << ".." << right;
    }
#endif
}

template <bool GrayGuarantee, bool Original>
void CompareRGBToCMYK(const kmv::CMYKTables& t, unsigned seed)
{
    std::mt19937 rng(seed);
    for (int pixels = 1; pixels <= 140; ++pixels)
        for (int left = 0; left < 18 && left < pixels; ++left) {
            const int right = pixels - 1 - static_cast<int>(rng() % 3 == 0 ? rng() % (pixels - left) : 0);
            Bytes px, tags;
            RandomLine(rng, pixels, px, tags);
            CompareRGBToCMYKLine<GrayGuarantee, Original>(t, px, tags, left, right);
            if (::testing::Test::HasFatalFailure())
                return;
        }
}

// Flat colour with one byte or one tag changed, or one channel changed from a pixel on, at
// every place, in ranges that end anywhere around the vector forms' runs of sixteen and
// thirty-two: a run stops at the change.
template <bool GrayGuarantee, bool Original>
void CompareFlatRuns(const kmv::CMYKTables& t)
{
    const int pixels = 80;
    for (const uint8_t colour : {uint8_t{0}, uint8_t{90}}) // black, and a neutral gray
        for (int change = 0; change < 7 * pixels; ++change)
            for (const int left : {0, 1, 5})
                for (const int right : {pixels - 1, 64, 48, 33, 32, 17, 16}) {
                    Bytes px(3 * static_cast<size_t>(pixels) + 1, colour);
                    px[1] = static_cast<uint8_t>(colour + 1); // pixel 0: not neutral
                    Bytes tags(static_cast<size_t>(pixels), KMV_TAG_IMAGE | 4);
                    if (change < 3 * pixels) {
                        px[change] ^= 0x40;
                    } else if (change < 4 * pixels) {
                        tags[change - 3 * pixels] = KMV_TAG_GRAPHIC;
                    } else {
                        const int from = (change - 4 * pixels) / 3, channel = (change - 4 * pixels) % 3;
                        for (int x = from; x < pixels; ++x)
                            px[3 * x + channel] ^= 0x40;
                    }
                    CompareRGBToCMYKLine<GrayGuarantee, Original>(t, px, tags, left, right);
                    if (::testing::Test::HasFatalFailure())
                        return;
                }
}

TEST(DefLines, RgbToCmykVectorFormMatchesThePlainLoop)
{
    const RandomTables r(5);
    const kmv::TetraTable image(r.t, 0), graphic(r.t, r.t->tableBytes);
    uint8_t toner[256];
    for (int i = 0; i < 256; ++i)
        toner[i] = static_cast<uint8_t>((i * 3) / 4 + 60);
    const kmv::CMYKTables t{image, graphic, kmv::LoadWord(r.t->imageBlack), kmv::LoadWord(r.t->graphicBlack),
                            toner, 0x00FFFFFFu, 1u << 24, 24};
    CompareRGBToCMYK<false, false>(t, 1);
    CompareRGBToCMYK<true, false>(t, 2);
    CompareRGBToCMYK<false, true>(t, 3);
    CompareFlatRuns<false, false>(t);
    CompareFlatRuns<true, false>(t);
    CompareFlatRuns<false, true>(t);
}

TEST(DefLines, GrayToKeyVectorFormMatchesThePlainLoop)
{
    std::mt19937 rng(9);
    uint8_t identity[256], saving[256];
    for (int i = 0; i < 256; ++i) {
        identity[i] = static_cast<uint8_t>(i);
        saving[i] = static_cast<uint8_t>(68 + (187 * i) / 255);
    }
    saving[200] = 0; // not monotone: every entry is looked up, none is computed
    for (const uint8_t* curve : {static_cast<const uint8_t*>(identity), static_cast<const uint8_t*>(saving)})
        for (int count = 0; count <= 70; ++count)
            for (int offset = 0; offset < 16; ++offset) {
                Bytes gray(static_cast<size_t>(offset + count));
                for (auto& g : gray)
                    g = static_cast<uint8_t>(rng());
                // Output with a guard of 16 pixels behind the last one.
                Bytes plain(4 * static_cast<size_t>(offset + count + 16));
                for (auto& b : plain)
                    b = static_cast<uint8_t>(rng());
                Bytes vector = plain;
                const Bytes before = plain;
                kmv::GrayToKeyScalar(gray.data() + offset, plain.data() + 4 * offset, count, curve);
                kmv::GrayToKey(gray.data() + offset, vector.data() + 4 * offset, count, curve);
                ASSERT_EQ(vector, plain) << "count " << count << " offset " << offset;
                for (size_t i = 0; i < plain.size(); ++i) {
                    const size_t x = i / 4;
                    const bool written = i % 4 == 3 && x >= size_t(offset) && x < size_t(offset + count);
                    if (written)
                        ASSERT_EQ(plain[i], 255 - curve[gray[x]]) << i;
                    else
                        ASSERT_EQ(plain[i], before[i]) << i;
                }
            }
}

} // namespace

namespace {

// The tetrahedral lookup in registers against the 64-bit lanes form: every level of each
// channel with the other two random, and random pixels, in both tables of random entries,
// also entries of 255 where a sum reaches its largest value.
TEST(DefLines, VectorLookupMatchesTheLanesForm)
{
#if defined(__SSE2__)
    for (const unsigned seed : {21u, 22u}) {
        RandomTables r(seed);
        if (seed == 22) {
            uint8_t* data = reinterpret_cast<uint8_t*>(r.t) + r.t->dataOffset;
            std::memset(data, 255, r.t->tableBytes); // the image table all 255
        }
        std::mt19937 rng(seed);
        for (const uint32_t table : {0u, r.t->tableBytes}) {
            const kmv::TetraTable tt(r.t, table);
            auto check = [&](uint32_t R, uint32_t G, uint32_t B) {
                const uint32_t w = tt.WeightOffset(R, G, B), n = tt.NodeOffset(R, G, B);
                ASSERT_EQ(tt.LookupVector(w, n), tt.LookupPlain(w, n)) << R << "," << G << "," << B;
            };
            for (uint32_t v = 0; v < 256; ++v) {
                check(v, rng() & 255, rng() & 255);
                check(rng() & 255, v, rng() & 255);
                check(rng() & 255, rng() & 255, v);
                check(v, v, v);
            }
            for (int i = 0; i < 200000; ++i)
                check(rng() & 255, rng() & 255, rng() & 255);
        }
    }
#else
    GTEST_SKIP() << "no vector form on this target";
#endif
}

} // namespace
