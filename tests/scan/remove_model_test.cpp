// Colour removal against a model written here from the stage's formulas: the 1-2-1 /
// 2-4-2 / 1-2-1 blur of each channel (end pixels standing in for their missing
// neighbours), the per-channel bound, the blurs scaled to the reference's total by
// truncating division, and the squared chroma distance below 4T^2, all in wide integers.
// Random pages of random sizes go through whole jobs; for a few jobs every blur triple
// that passes the per-channel bound is put through the line function once.
#include "kmv_remove.h"
#include "scan_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <vector>

using namespace jomvptest;

namespace {

using Lines = std::vector<std::vector<uint8_t>>;

struct Job {
    int refs[3];
    int t;
};

// The compared 8-bit level of sample i of a row (16-bit rows: the sample's high byte).
int Level(const std::vector<uint8_t>& row, size_t i, bool wide)
{
    if (!wide)
        return row[i];
    uint16_t v;
    memcpy(&v, row.data() + 2 * i, 2);
    return v >> 8;
}

bool ModelMatch(const Job& j, const int64_t* b, int n)
{
    const int64_t t = j.t;
    if (n == 1) {
        const int64_t d = j.refs[0] - b[0];
        return -3 * t < d && d < 3 * t;
    }
    for (int c = 0; c < 3; c++) {
        const int64_t d = j.refs[c] - b[c];
        if (!(-4 * t < d && d < 4 * t))
            return false;
    }
    const int64_t sr = int64_t{j.refs[0]} + j.refs[1] + j.refs[2], sb = b[0] + b[1] + b[2];
    if (sb == 0)
        return false;
    __int128 dist = 0;
    for (int c = 0; c < 3; c++) {
        const __int128 e = j.refs[c] - static_cast<__int128>(b[c]) * sr / sb; // truncating
        dist += e * e;
    }
    return dist < static_cast<__int128>(4) * t * t;
}

// The centre row of three rows with every matching pixel whitened.
std::vector<uint8_t> Model(const Job& j, const Lines& rows, int width, int n, bool wide)
{
    std::vector<uint8_t> out = rows[1];
    for (int x = 0; x < width; x++) {
        int64_t b[3] = {};
        const int l = std::max(x - 1, 0), r = std::min(x + 1, width - 1);
        for (int c = 0; c < n; c++)
            for (int y = 0; y < 3; y++) {
                const int w = y == 1 ? 2 : 1;
                b[c] += w * (Level(rows[y], static_cast<size_t>(l) * n + c, wide) +
                             2 * Level(rows[y], static_cast<size_t>(x) * n + c, wide) +
                             Level(rows[y], static_cast<size_t>(r) * n + c, wide));
            }
        if (ModelMatch(j, b, n))
            memset(out.data() + static_cast<size_t>(x) * n * (wide ? 2 : 1), 0xFF, static_cast<size_t>(n) * (wide ? 2 : 1));
    }
    return out;
}

using RemovalModel = ScanJob;

// Pages of random sizes and content near a paper colour, with jobs whose references lie
// near that colour (and a few far off, negative, or with large or negative tolerances).
TEST_F(RemovalModel, RandomPagesMatchTheModel)
{
    std::mt19937 rng(2022);
    const int codes[] = {KMV_COLOR_RGB, KMV_COLOR_GRAY, KMV_COLOR_RGB16, KMV_COLOR_GRAY16};
    int whitened = 0, kept = 0;
    for (int round = 0; round < 240; round++) {
        const int code = codes[round % 4];
        const int n = code == KMV_COLOR_RGB || code == KMV_COLOR_RGB16 ? 3 : 1;
        const bool wide = code >= KMV_COLOR_GRAY16;
        const int width = 1 + static_cast<int>(rng() % 70), height = 1 + static_cast<int>(rng() % 6);
        int paper[3];
        for (int& p : paper)
            p = static_cast<int>(rng() % 256);
        const int spread = 1 + static_cast<int>(rng() % 12);
        Job j{};
        for (int c = 0; c < 3; c++)
            j.refs[c] = 16 * paper[c] + static_cast<int>(rng() % 65) - 32;
        j.t = 1 + static_cast<int>(rng() % 60);
        switch (round % 11) {
        case 1: j.t = 600 + static_cast<int>(rng() % 100); break;
        case 3: j.t = 700 + static_cast<int>(rng() % 3000); break;
        case 5: j.t = -j.t; break;                                    // a negative tolerance matches nothing
        case 7: j.refs[1] = -j.refs[1]; break;                        // a negative reference
        case 9: j.refs[0] = 40000 + static_cast<int>(rng() % 100000); break;
        }
        Lines page(static_cast<size_t>(height));
        for (auto& line : page) {
            for (int x = 0; x < width; x++)
                for (int c = 0; c < n; c++) {
                    int v = rng() % 9 == 0 ? static_cast<int>(rng() % 256) : paper[c] + static_cast<int>(rng() % (2 * spread + 1)) - spread;
                    v = std::clamp(v, 0, 255);
                    if (wide) {
                        const uint16_t s = static_cast<uint16_t>(v << 8 | (rng() & 0xFF));
                        line.insert(line.end(), {static_cast<uint8_t>(s & 0xFF), static_cast<uint8_t>(s >> 8)});
                    } else {
                        line.push_back(static_cast<uint8_t>(v));
                    }
                }
        }
        End();
        Init(width, code);
        ASSERT_EQ(StartColorRemoveJob(job, j.refs[0], j.refs[1], j.refs[2], j.t), job);
        Create();
        const Lines out = Page(page);
        ASSERT_EQ(out.size(), page.size());
        for (int y = 0; y < height; y++) {
            const Lines rows = {page[static_cast<size_t>(std::max(y - 1, 0))], page[static_cast<size_t>(y)],
                                page[static_cast<size_t>(std::min(y + 1, height - 1))]};
            const std::vector<uint8_t> want = Model(j, rows, width, n, wide);
            ASSERT_EQ(out[static_cast<size_t>(y)], want) << "round " << round << " code " << code << " width " << width
                                                         << " line " << y << " T " << j.t;
            for (size_t i = 0; i < want.size(); i++)
                (want[i] == page[static_cast<size_t>(y)][i] ? kept : whitened)++;
        }
    }
    EXPECT_GT(whitened, 1000);
    EXPECT_GT(kept, 1000);
}

// Three window rows whose pixel 3i + 1 has the blur triple i of the list: its columns
// 3i, 3i + 1 and 3i + 2 are set so that (left + 2 centre + right) gives the blur, each
// column sum (row 0 + 2 row 1 + row 2) made of bytes.
void PutColumn(Lines& rows, size_t at, int col)
{
    const int mid = col / 4, rest = col - 4 * mid;
    rows[0][at] = static_cast<uint8_t>(mid + rest / 2);
    rows[1][at] = static_cast<uint8_t>(mid);
    rows[2][at] = static_cast<uint8_t>(mid + rest - rest / 2);
}

Lines WindowOfBlurs(const std::vector<std::array<int, 3>>& blurs, int width)
{
    Lines rows(3, std::vector<uint8_t>(static_cast<size_t>(width) * 3, 0));
    for (size_t i = 0; i < blurs.size(); i++)
        for (int c = 0; c < 3; c++) {
            const int b = blurs[i][c], centre = b / 4, rest = b - 4 * centre;
            PutColumn(rows, (3 * i) * 3 + c, centre + rest / 2);
            PutColumn(rows, (3 * i + 1) * 3 + c, centre);
            PutColumn(rows, (3 * i + 2) * 3 + c, centre + rest - rest / 2);
        }
    return rows;
}

// The line function of the job on a window of the blur triples, against the model;
// returns how many of the triples' pixels were whitened.
int64_t CheckBlurs(const Job& j, int job, const std::vector<std::array<int, 3>>& blurs, int pixels)
{
    const Lines rows = WindowOfBlurs(blurs, pixels);
    std::vector<uint8_t> window;
    for (const auto& r : rows)
        window.insert(window.end(), r.begin(), r.end());
    ColorRemoveRGB24(pixels, 3, pixels * 3, window.data(), job);
    const std::vector<uint8_t> want = Model(j, rows, pixels, 3, false);
    EXPECT_EQ(memcmp(KmvJob(job)->pixelLine, want.data(), want.size()), 0) << "T " << j.t;
    int64_t whitened = 0;
    for (size_t i = 0; i < blurs.size(); i++)
        whitened += memcmp(&want[(3 * i + 1) * 3], "\xFF\xFF\xFF", 3) == 0;
    return whitened;
}

// Every blur triple inside the per-channel bounds (the only ones that reach the chroma
// test) for jobs at the page colour of the benchmark, at the ends of the blur range,
// with black inside the bounds, and with references off the x16 grid.
TEST_F(RemovalModel, EveryTripleInsideTheChannelBoundsMatchesTheModel)
{
    const Job jobs[] = {
        {{3200, 2400, 1600}, 20}, {{16, 40, 4075}, 12}, {{4080, 4080, 4080}, 9}, {{3, 0, 7}, 5}, {{1234, 2345, 3456}, 22},
    };
    const int pixels = 3 * 2048;
    for (const Job& j : jobs) {
        End();
        Init(pixels, KMV_COLOR_RGB);
        ASSERT_EQ(StartColorRemoveJob(job, j.refs[0], j.refs[1], j.refs[2], j.t), job);
        Create();
        int lo[3], hi[3];
        for (int c = 0; c < 3; c++) {
            lo[c] = std::max(0, j.refs[c] - 4 * j.t + 1);
            hi[c] = std::min(4080, j.refs[c] + 4 * j.t - 1);
        }
        std::vector<std::array<int, 3>> blurs;
        int64_t whitened = 0, total = 0;
        const auto flush = [&] {
            whitened += CheckBlurs(j, job, blurs, pixels);
            total += static_cast<int64_t>(blurs.size());
            blurs.clear();
        };
        for (int r = lo[0]; r <= hi[0]; r++)
            for (int g = lo[1]; g <= hi[1]; g++)
                for (int b = lo[2]; b <= hi[2]; b++) {
                    blurs.push_back({r, g, b});
                    if (blurs.size() == pixels / 3) {
                        flush();
                        if (HasFailure())
                            return;
                    }
                }
        if (!blurs.empty())
            flush();
        if (HasFailure())
            return;
        EXPECT_GT(whitened, 0) << "T " << j.t;
        EXPECT_LT(whitened, total) << "T " << j.t;
    }
}

// Large tolerances, where the boxes are too large to walk: a million triples drawn from
// each, half of them near the chroma bound.
TEST_F(RemovalModel, LargeTolerancesMatchTheModelOnDrawnTriples)
{
    const Job jobs[] = {{{4080, 2000, 100}, 640}, {{2000, 2000, 2000}, 641}, {{1, 4000, 2500}, 500}};
    const int pixels = 3 * 2048;
    std::mt19937 rng(640);
    for (const Job& j : jobs) {
        End();
        Init(pixels, KMV_COLOR_RGB);
        ASSERT_EQ(StartColorRemoveJob(job, j.refs[0], j.refs[1], j.refs[2], j.t), job);
        Create();
        int64_t whitened = 0;
        for (int call = 0; call < 500 && !HasFailure(); call++) {
            std::vector<std::array<int, 3>> blurs;
            for (int i = 0; i < pixels / 3; i++) {
                std::array<int, 3> b;
                for (int c = 0; c < 3; c++) {
                    const int lo = std::max(0, j.refs[c] - 4 * j.t + 1), hi = std::min(4080, j.refs[c] + 4 * j.t - 1);
                    b[c] = lo + static_cast<int>(rng() % static_cast<unsigned>(hi - lo + 1));
                }
                if (i % 2 == 1) { // a shade of the reference: scaled, it lands near the reference
                    const int k = 600 + static_cast<int>(rng() % 800);
                    for (int c = 0; c < 3; c++)
                        b[c] = std::clamp(j.refs[c] * k / 1000 + static_cast<int>(rng() % 41) - 20, 0, 4080);
                }
                blurs.push_back(b);
            }
            whitened += CheckBlurs(j, job, blurs, pixels);
        }
        EXPECT_GT(whitened, 1000) << "T " << j.t;
    }
}

} // namespace
