// The two-bit screening kernel (each vector form: SSE2, and AVX2 where the processor runs
// it, with their skips over blocks of white samples) gives the same line as the plain
// per-sample form, and the same toner-saved input, for white runs of every length and
// alignment, both two-bit rules, toner save on and off, every start column, rows with and
// without a first threshold of 0, and other codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "halftone/screen_two_bit.h"

namespace {

struct Row {
    const char* name;
    std::vector<uint8_t> t; // tile row, three thresholds a pixel
};

// Rows of whole pixels (periodic layout) and of part pixels (the line laid out flat); some
// with a first threshold of 0, where a sample of 0 prints; some with 0 only in t1 or t2, where
// it does not.
std::vector<Row> Rows(std::mt19937& rng)
{
    auto random = [&](int n, int low) {
        std::vector<uint8_t> t(n);
        for (auto& b : t)
            b = static_cast<uint8_t>(low + rng() % (256 - low));
        return t;
    };
    auto ordered = [&](int pixels) {
        std::vector<uint8_t> t;
        for (int j = 0; j < pixels; ++j) {
            uint8_t a = static_cast<uint8_t>(1 + rng() % 255), b = static_cast<uint8_t>(1 + rng() % 255),
                    c = static_cast<uint8_t>(1 + rng() % 255);
            if (a > b)
                std::swap(a, b);
            if (b > c)
                std::swap(b, c);
            if (a > b)
                std::swap(a, b);
            t.insert(t.end(), {a, b, c});
        }
        return t;
    };
    std::vector<Row> rows;
    rows.push_back({"ordered 1 pixel", ordered(1)});
    rows.push_back({"ordered 7 pixels", ordered(7)});
    rows.push_back({"ordered 40 pixels", ordered(40)});
    rows.push_back({"unordered 13 pixels", random(39, 1)});
    std::vector<uint8_t> zeroFirst = ordered(11);
    zeroFirst[3 * 5] = 0;
    rows.push_back({"t0 of 0", zeroFirst});
    std::vector<uint8_t> zeroLater = random(33, 1);
    zeroLater[3 * 2 + 1] = 0;
    zeroLater[3 * 8 + 2] = 0;
    zeroLater[3 * 9 + 1] = zeroLater[3 * 9 + 2] = 0;
    rows.push_back({"t1 and t2 of 0", zeroLater});
    rows.push_back({"part pixels, no 0", random(23, 1)});
    std::vector<uint8_t> partZero = random(20, 1);
    partZero[9] = 0;
    rows.push_back({"part pixels with a 0", partZero});
    rows.push_back({"shorter than a pixel", random(2, 0)});
    rows.push_back({"no row", {}});
    return rows;
}

struct Case {
    bool swap;
    bool tonerSave;
    bool defaultCodes;
};

template <bool Swap>
void CompareAs(const Case& k, const Row& row, int start, const std::vector<uint8_t>& line, const std::string& what)
{
    static const uint8_t kDefault[8] = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};
    static const uint8_t kOther[8] = {0x40, 0x80, 0x10, 0x20, 0x04, 0x08, 0x01, 0x02};
    const uint8_t* code = k.defaultCodes ? kDefault : kOther;
    const int width = static_cast<int>(line.size());
    const int w = static_cast<int>(row.t.size());
    const uint8_t* tiles = row.t.empty() ? nullptr : row.t.data();
    const int bytes = (width + 3) / 4;
    constexpr int kGuard = 20;
    constexpr uint8_t kMark = 0xA5;
    const int stride = std::max(((width + 15) / 16) * 16 + 16, w + 64 + 16);
    std::vector<uint8_t> planes(4 * static_cast<size_t>(stride), 0x5A);
    // Inputs and outputs at an odd offset, so that no vector access is aligned by chance;
    // guard bytes behind the output must stay.
    std::vector<uint8_t> plainIn(width + 1);
    std::copy(line.begin(), line.end(), plainIn.begin() + 1);
    std::vector<uint8_t> cleared(bytes + 1 + kGuard, kMark);
    std::fill_n(cleared.begin() + 1, bytes, 0);
    std::vector<uint8_t> plainOut = cleared;
    kmv::Screen2Plain<Swap>(plainIn.data() + 1, width, k.tonerSave, tiles, w, start, code, plainOut.data() + 1);
    // Each vector form the build has, whatever the library chooses on this processor.
    for (const bool avx2 : {false, true}) {
        if (avx2 && !kmv::CpuHasAvx2())
            continue;
        std::vector<uint8_t> in(width + 1), fastOut = cleared;
        std::copy(line.begin(), line.end(), in.begin() + 1);
        kmv::ScreenTwoBitLine<Swap>(in.data() + 1, width, k.tonerSave, tiles, w, start, planes.data(), stride, code,
                                    fastOut.data() + 1, kmv::TwoBitKernelOf<Swap>(avx2));
        ASSERT_EQ(in, plainIn) << what << (avx2 ? ", AVX2" : ", SSE2");
        ASSERT_EQ(fastOut, plainOut) << what << (avx2 ? ", AVX2" : ", SSE2");
    }
    if (!k.defaultCodes)
        return;
    // The loop that serves without SSE2, alone over the whole (toner-saved) line, with its
    // skip when the row allows it and without.
    const kmv::PixelRow pixels = kmv::LayOutRow(tiles, w, start, 3, width, planes.data(), stride);
    std::vector<uint8_t> out = cleared;
    kmv::Screen2Plainly<Swap, false>(plainIn.data() + 1, pixels, 0, pixels.first, width, out.data() + 1);
    ASSERT_EQ(out, plainOut) << what << ", plain loop";
    if (pixels.quiet) {
        out = cleared;
        kmv::Screen2Plainly<Swap, true>(plainIn.data() + 1, pixels, 0, pixels.first, width, out.data() + 1);
        ASSERT_EQ(out, plainOut) << what << ", plain loop with its skip";
    }
}

void Compare(const Case& k, const Row& row, int start, const std::vector<uint8_t>& line, const std::string& what)
{
    if (k.swap)
        CompareAs<true>(k, row, start, line, what);
    else
        CompareAs<false>(k, row, start, line, what);
}

std::vector<Case> Cases()
{
    std::vector<Case> cases;
    for (int swap = 0; swap < 2; ++swap)
        for (int save = 0; save < 2; ++save)
            for (int codes = 0; codes < 2; ++codes)
                cases.push_back({swap == 1, save == 1, codes == 0});
    return cases;
}

std::string Describe(const Case& k, const Row& row, int start)
{
    return std::string(row.name) + (k.swap ? ", swapped" : ", plain") + (k.tonerSave ? ", toner save" : "") +
           (k.defaultCodes ? "" : ", other codes") + ", start " + std::to_string(start);
}

// Random samples (a third of them 1 to 3, where the lowest thresholds sit) around one white run.
std::vector<uint8_t> Around(std::mt19937& rng, int before, int run, int after)
{
    std::vector<uint8_t> line(before + run + after);
    for (auto& v : line)
        v = static_cast<uint8_t>(rng() % 3 == 0 ? 1 + rng() % 3 : rng());
    std::fill_n(line.begin() + before, run, 0);
    return line;
}

TEST(ScreenTwoBitKernel, WhiteRunsOfEveryLengthAndAlignment)
{
    std::mt19937 rng(23);
    const std::vector<Row> rows = Rows(rng);
    for (const Case& k : Cases())
        for (const Row& row : rows)
            for (int run = 0; run <= 140; ++run)
                for (int before = 0; before < 64; before += (run % 5 == 0 ? 1 : 7)) {
                    const int start = row.t.empty() ? 0 : static_cast<int>(rng() % row.t.size());
                    const std::vector<uint8_t> line = Around(rng, before, run, static_cast<int>(rng() % 70));
                    Compare(k, row, start, line,
                            Describe(k, row, start) + ", run " + std::to_string(run) + " at " + std::to_string(before));
                    if (HasFatalFailure())
                        return;
                }
}

TEST(ScreenTwoBitKernel, LongLinesOfMixedRunsAtEveryStart)
{
    std::mt19937 rng(4960);
    const std::vector<Row> rows = Rows(rng);
    for (const Case& k : Cases())
        for (const Row& row : rows)
            for (int start = 0; start < std::max<int>(1, static_cast<int>(row.t.size())); ++start) {
                // White runs of geometric lengths between ink, all white, all ink; page-wide widths.
                const int width = 1000 + static_cast<int>(rng() % 64);
                std::vector<uint8_t> line;
                while (static_cast<int>(line.size()) < width) {
                    const int white = static_cast<int>(std::geometric_distribution<int>(0.02)(rng));
                    line.insert(line.end(), white, 0);
                    const int ink = 1 + static_cast<int>(std::geometric_distribution<int>(0.2)(rng));
                    for (int i = 0; i < ink; ++i)
                        line.push_back(static_cast<uint8_t>(rng() % 2 ? rng() : 1 + rng() % 2));
                }
                line.resize(width);
                Compare(k, row, start, line, Describe(k, row, start) + ", mixed");
                Compare(k, row, start, std::vector<uint8_t>(width, 0), Describe(k, row, start) + ", white");
                Compare(k, row, start, std::vector<uint8_t>(width, 255), Describe(k, row, start) + ", full");
                if (HasFatalFailure())
                    return;
            }
}

// The line pixel's level from the rule itself: white in a quiet row gives no bits; a first
// threshold of 0 makes a sample of 0 print (the skip must not be taken there).
TEST(ScreenTwoBitKernel, WhiteGivesNothingUnlessAFirstThresholdIsZero)
{
    const uint8_t code[8] = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};
    const int width = 128;
    for (int zeroAt : {-1, 0, 5, 39}) {
        std::vector<uint8_t> tiles(3 * 40);
        for (int j = 0; j < 40; ++j) {
            tiles[3 * j] = 1;
            tiles[3 * j + 1] = 2;
            tiles[3 * j + 2] = 3;
        }
        if (zeroAt >= 0)
            tiles[3 * zeroAt] = 0; // 0 >= t0, 0 < t1: level 1 (01)
        const int stride = 256;
        std::vector<uint8_t> planes(4 * stride), in(width, 0), out(width / 4, 0);
        kmv::ScreenTwoBitLine<false>(in.data(), width, false, tiles.data(), 120, 0, planes.data(), stride, code,
                                     out.data());
        for (int x = 0; x < width; ++x) {
            const int level = (out[x / 4] >> (6 - 2 * (x % 4))) & 3;
            ASSERT_EQ(level, x % 40 == zeroAt ? 1 : 0) << "pixel " << x << ", t0 of 0 at " << zeroAt;
        }
    }
}

} // namespace
