// Descreen line functions called as the window loops call them, on hand-made windows.
#include "python_oracle.h"
#include "scan/dscrn_internal.h"
#include "scan_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <sstream>
#include <vector>

using namespace jomvptest;

namespace {

using Rows = std::vector<std::vector<uint8_t>>;

// Each test builds a real descreen job, calls one filter directly on rows it made up, and reads
// the result from the job's pixelLine. The filter finds its kernel size, tables and firstPass rows
// through the job handle, so Make has to come before Run, Rec or FirstPass.
class DscrnFilters : public ScanJob {
protected:
    // Ends the job of the previous round first, so a loop can call this once per case. The same
    // colour code goes in and out, and m and r decide which kernel the record gets: with m 1, r 6
    // gives five rows and r 2 gives three. A failed ASSERT leaves only this function, not the
    // calling test.
    void Make(int m, int r, int code, int width)
    {
        End();
        HTSettings s = Settings(0, width, code, code, KMV_METHOD_DESCREEN);
        s.HTDescreen = m;
        s.HTResolute = r;
        job = InitKMVCMS(&s);
        ASSERT_GE(job, 0);
        Create();
    }
    // Looks the record up again on each call, because a new Make replaces the job and leaves
    // earlier pointers stale.
    DscrnScaleInfo* Rec() const { return KmvJob(job)->dscrnScaleRec; }
    // Runs f on a window of rows (each a line of samples); returns the line it wrote.
    std::vector<uint8_t> Run(void (*f)(int, int, unsigned char*, int), const Rows& rows, int width)
    {
        // The length of the first row is used both as the stride and as the size of the result, so
        // the rows must have equal lengths.
        const size_t bytes = rows[0].size();
        std::vector<uint8_t> window;
        for (const auto& r : rows)
            window.insert(window.end(), r.begin(), r.end());
        f(width, static_cast<int>(bytes), window.data(), job);
        return std::vector<uint8_t>(KmvJob(job)->pixelLine, KmvJob(job)->pixelLine + bytes);
    }
    // Fills firstPass with rows, as the loops leave it before the call.
    void FirstPass(const Rows& rows)
    {
        // Each row goes to its own rowBytes offset, so a row shorter than the stride still lands
        // at the start of its line. There must be no more rows than the firstPass window holds.
        for (size_t r = 0; r < rows.size(); r++)
            memcpy(Rec()->firstPass.window + r * Rec()->firstPass.rowBytes, rows[r].data(), rows[r].size());
    }
};

Rows Flat(int rows, size_t bytes, uint8_t v) { return Rows(rows, std::vector<uint8_t>(bytes, v)); }

// Checks that the weights of each kernel add up to its divisor: a constant must come out
// unchanged. The values 0 and 255 also show that neither end of the range wraps or gets lost in
// rounding.
TEST_F(DscrnFilters, FlatAreasStayFlatInEveryFilter)
{
    struct Case {
        const char* name;
        void (*f)(int, int, unsigned char*, int);
        // The window height depends on the filter: the smoothing and gradient filters read just
        // their kernel's rows, while the others get extra rows below, 4 for a three-row kernel and
        // 7 for a five-row one.
        int m, r, rows;
        bool firstPass;
    };
    const Case cases[] = {
        {"Smooth5", Descreen24Smooth5, 1, 6, 5, false},       {"Smooth3", Descreen24Smooth3, 1, 2, 3, false},
        {"Smooth5YCC", Descreen24Smooth5YCC, 1, 6, 5, false}, {"Gradin5RGB", Descreen24Gradin5RGB, 1, 6, 5, false},
        {"Gradin5YCC", Descreen24Gradin5YCC, 1, 6, 5, false}, {"Sharp3YCC", Descreen24Sharp3YCC, 11, 3, 4, true},
        {"Sharp5YCC", Descreen24Sharp5YCC, 11, 6, 7, true},   {"PcCopy3", Descreen24PcCopy3, 12, 3, 4, true},
        {"PcCopy5", Descreen24PcCopy5, 12, 6, 7, true},       {"DspCopy5", Descreen24DspCopy5, 13, 6, 7, true},
        {"PcCopy_lut", Descreen24PcCopy_lut, 13, 6, 7, true},
    };
    for (const Case& c : cases)
        for (int v : {0, 93, 255}) {
            // Nine RGB pixels make the 27 bytes per row used below.
            Make(c.m, c.r, KMV_COLOR_RGB, 9);
            // This has to follow Make, which creates the record, and precede Run. The two-pass
            // filters take their earlier smoothed rows from here, so these must hold the same
            // constant as the window.
            if (c.firstPass)
                FirstPass(Flat(Rec()->kernelSize, 27, static_cast<uint8_t>(v)));
            EXPECT_EQ(Run(c.f, Flat(c.rows, 27, static_cast<uint8_t>(v)), 9), std::vector<uint8_t>(27, v)) << c.name;
        }
    // The 16-bit smoothing twins.
    for (int r : {6, 2}) {
        End();
        HTSettings s = Settings(0, 6, KMV_COLOR_GRAY16, KMV_COLOR_GRAY16, KMV_METHOD_DESCREEN);
        s.HTDescreen = 1;
        s.HTResolute = r;
        job = InitKMVCMS(&s);
        Create();
        // 40000 is 0x9C40: it is above 32767 and its two bytes differ, so a filter that took
        // samples as signed or worked byte by byte would not return it.
        std::vector<uint16_t> row(6, 40000);
        std::vector<uint8_t> bytes(12);
        memcpy(bytes.data(), row.data(), 12);
        const auto out = Run(r == 6 ? Descreen48Smooth5 : Descreen48Smooth3, Rows(r == 6 ? 5 : 3, bytes), 6);
        EXPECT_EQ(out, bytes) << r;
    }
}

TEST_F(DscrnFilters, Smooth5KeepsTheMeanNearItAndRestoresEdges)
{
    Make(1, 6, KMV_COLOR_GRAY, 9);
    // A centre 8 above a flat 100: T = 64*100 + 8 * 2 * 2 = 6432, M = 100, d = 8: the mean.
    Rows rows = Flat(5, 9, 100);
    // The centre tap weighs 2 * 2 = 4 of 64, so the spike lifts the sum by 32, which the shift by
    // 6 drops. The difference of 8 is within the threshold of 10, so no edge restoration follows.
    rows[2][4] = 108;
    EXPECT_EQ(Run(Descreen24Smooth5, rows, 9)[4], 100);
    // A black/white vertical edge: a dark centre below the mean gets its difference back
    // in proportion to the edge strength, more than fully at the strongest edges.
    Rows edge = Flat(5, 9, 255);
    // Columns 0 to 4 are black and 5 to 8 white, so pixels 4 and 5 are the two sides of the edge
    // and both lie far enough inside the line to be restored.
    for (auto& r : edge)
        for (int x = 0; x < 5; x++)
            r[x] = 0;
    const auto out = Run(Descreen24Smooth5, edge, 9);
    // Pixel 4 (0 beside 255): Q = 0, 0, 0, 2040, 2040 -> T = 6120, M = 95, d = -95,
    // e = 2040 >> 3 = 255, weight 215: 95 + (215 * -95 >> 7) = 95 - 160 -> 0.
    EXPECT_EQ(out[4], 0);
    // Pixel 5 (255 beside 0): T = 8 * 255 * (2 + 2 + 1) ... M = 159, d = 96 -> 159 + 161 -> 255.
    EXPECT_EQ(out[5], 255);
    // The first two and last two pixels take the mean.
    EXPECT_EQ(out[0], 0);
    // Taps beyond the line repeat the end pixel, so pixel 8 sees nothing but white columns and its
    // mean is 255.
    EXPECT_EQ(out[8], 255);
}

TEST_F(DscrnFilters, Smooth3KeepsASharpEdgeAndTakesThePlainMeanAtTheEnds)
{
    Make(1, 2, KMV_COLOR_GRAY, 6);
    // Pixel 2 has column sums 0, 0, 765: mean 85, difference -85, edge 765 / 3 = 255, weight 215.
    // 85 + (215 * -85 >> 7) = 85 - 143, which clamps to 0. Pixel 3 mirrors it: 170 + 142 clamps to
    // 255.
    const Rows rows(3, std::vector<uint8_t>{0, 0, 0, 255, 255, 255});
    EXPECT_EQ(Run(Descreen24Smooth3, rows, 6), (std::vector<uint8_t>{0, 0, 0, 255, 255, 255}));
    // End pixels: the plain 3 x 3 mean with the end pixel counted twice, no restoration.
    const Rows ends(3, std::vector<uint8_t>{0, 90, 90, 90, 90, 180});
    const auto out = Run(Descreen24Smooth3, ends, 6);
    // The mean is 30 and the pixel is 0, a difference of 30 that exceeds the threshold of 10. It
    // is therefore the end-of-line rule, not a small difference, that keeps the mean here.
    EXPECT_EQ(out[0], (3 * (0 + 0 + 90)) / 9);
    EXPECT_EQ(out[5], (3 * (90 + 180 + 180)) / 9);
}

TEST_F(DscrnFilters, PcCopy5KeepsAOnePixelBlackLine)
{
    Make(12, 6, KMV_COLOR_GRAY, 11);
    // Seven rows: the first pass smooths rows 2 to 6 into the new bottom row of firstPass, and the
    // line being written corresponds to window row 2.
    Rows window = Flat(7, 11, 255);
    for (auto& r : window)
        r[5] = 0;
    // firstPass as the loops leave it: the smoothed rows of the same page.
    Rows smoothed = Flat(5, 11, 255);
    // A pixel at distance d from the black line loses the weight of the column that falls on it.
    // On the line that gives 255 * (256 - 92) >> 8 = 163, and two pixels away 255 * (256 - 36) >>
    // 8 = 219.
    const int column[5] = {36, 46, 92, 46, 36}; // the first pass's column sums of its weights
    for (auto& r : smoothed)
        for (int d = -2; d <= 2; d++)
            r[5 + d] = static_cast<uint8_t>((255 * (256 - column[d + 2])) >> 8);
    FirstPass(smoothed);
    const auto out = Run(Descreen24PcCopy5, window, 11);
    // dV = |2 * 5 * 163 - 5 * (219 + 219)| = 560 > 50: the raw column comes back, (3 * 0 - 2190) / 5 -> 0,
    // where the smoothed value would be 163.
    EXPECT_EQ(out[5], 0);
    EXPECT_EQ(out[0], 255);
    EXPECT_EQ(out[10], 255);
}

TEST_F(DscrnFilters, LumaFunctionsFilterEverySampleOfGrayAndKeepChroma)
{
    // Sharp3YCC on gray: every sample is luma. A 2-wide bright column sharpens.
    Make(11, 3, KMV_COLOR_GRAY, 6);
    // Only the top three of the four rows carry weight for the output line, whose centre is row 1.
    Rows g(4, std::vector<uint8_t>{50, 50, 150, 150, 50, 50});
    const auto out = Run(Descreen24Sharp3YCC, g, 6);
    // Pixel 2: S = -50 + 150 - 150 + 50 + 300 + 150 - 50 + 150 - 150 = 400 -> 200.
    EXPECT_EQ(out[2], 200);
    // On YCC, chroma comes from the centre row untouched.
    Make(11, 3, KMV_COLOR_RGB, 2);
    Rows y(4, std::vector<uint8_t>{100, 1, 2, 100, 3, 4});
    // Luma is 100 everywhere and chroma differs only in row 1, so output chroma of 7, 8, 9, 10
    // proves which row it was copied from.
    y[1] = {100, 7, 8, 100, 9, 10};
    const auto ycc = Run(Descreen24Sharp3YCC, y, 2);
    EXPECT_EQ(ycc, (std::vector<uint8_t>{100, 7, 8, 100, 9, 10}));
}

TEST_F(DscrnFilters, EdgeIndicesPastAThreeRowTableOrNoFirstPassStayInBounds)
{
    // A k 3 job's edge table has 768 entries; the gradient and lut filters index up to 1275.
    Make(1, 2, KMV_COLOR_GRAY, 9);
    // Asserted, not merely expected: the rest of the test means something only with the smaller
    // table of a three-row record.
    ASSERT_EQ(Rec()->kernelSize, 3);
    Rows hard = Flat(7, 9, 0);
    for (int r = 0; r < 7; r += 2)
        for (auto& v : hard[r])
            v = 255;
    const auto out = Run(Descreen24Gradin5RGB, hard, 9);
    EXPECT_EQ(out.size(), 9u);
    // No firstPass: the two-pass filters leave the line alone.
    std::vector<uint8_t> before(KmvJob(job)->pixelLine, KmvJob(job)->pixelLine + 9);
    EXPECT_EQ(Run(Descreen24PcCopy_lut, hard, 9), before);
}

// Models of the filters written from their formulas, taps read clamped at the line ends, on
// windows of samples (rows of width x ch values).
using Samples = std::vector<std::vector<int>>;

// Holds a reference, not a copy: the rows must outlive the model, and values written to them later
// are seen by later reads. The two-pass models rely on this.
struct Model {
    const Samples& rows;
    int width, ch;
    // Only x is clamped; the row must exist and width must be at least 1. With width 1, every tap
    // of a kernel row reads the same pixel. Channels are interleaved, hence the factor ch.
    int At(int r, int x, int c) const { return rows[r][static_cast<size_t>(std::clamp(x, 0, width - 1)) * ch + c]; }
    // Sum of k[y][d] x sample over rows r0.. and pixels x - n/2 .. x + n/2.
    template <int N>
    int Weighted(int r0, int x, int c, const int (&k)[N][N]) const
    {
        // The kernel is centred in x but starts at row r0, so for N = 5 and r0 = 2 the centre tap
        // is row 4. The sum is returned unscaled, and callers shift and clamp it.
        int s = 0;
        for (int y = 0; y < N; y++)
            for (int d = 0; d < N; d++)
                s += k[y][d] * At(r0 + y, x + d - N / 2, c);
        return s;
    }
};

// One model serves both sample sizes through its last three parameters. For 8 bits they are 10, 3
// and 255; for 16 bits 2560 = 10 * 256, 11 = 3 + 8 and 65535. Either way the edge strength e ends
// up in 0 to 255, as 8 * 255 >> 3 and 8 * 65535 >> 11 are both 255.
std::vector<int> Smooth5Model(const Samples& rows, int width, int ch, int threshold, int shift, int top)
{
    const Model w{rows, width, ch};
    static const int k[5] = {1, 2, 2, 2, 1};
    std::vector<int> out;
    for (int x = 0; x < width; x++)
        for (int c = 0; c < ch; c++) {
            // Weighted sum down one column, used twice: to build the total t and to measure edges
            // across the line. The weights add up to 8.
            auto q = [&](int dx) {
                int s = 0;
                for (int y = 0; y < 5; y++)
                    s += k[y] * w.At(y, x + dx, c);
                return s;
            };
            // The same weights along one row, used to measure edges between rows.
            auto h = [&](int y) {
                int s = 0;
                for (int d = 0; d < 5; d++)
                    s += k[d] * w.At(y, x + d - 2, c);
                return s;
            };
            int t = 0;
            // The kernel is the outer product of k with itself, so weighting the column sums gives
            // the full 5 x 5 sum. Its weights total 64, hence the shift by 6.
            for (int d = 0; d < 5; d++)
                t += k[d] * q(d - 2);
            const int m = t >> 6, d = w.At(2, x, c) - m;
            // Pixels whose taps would run past either end take the mean, as do small differences.
            // Lines narrower than 5 pixels are therefore means throughout.
            if (x < 2 || x >= width - 2 || std::abs(d) <= threshold) {
                out.push_back(m);
                continue;
            }
            // The strongest step among the columns at x - 2, x and x + 2; eV does the same for
            // rows 0, 2 and 4.
            const int eH = std::max({std::abs(q(0) - q(2)), std::abs(q(-2) - q(0)), std::abs(q(-2) - q(2))});
            const int eV = std::max({std::abs(h(2) - h(4)), std::abs(h(0) - h(2)), std::abs(h(0) - h(4))});
            const int e = std::max(eH, eV) >> shift;
            // The weight is in 128ths: up to e = 40 the mean stays, at 168 the whole difference is
            // given back, and at 255 it is 215 / 128 of it, which overshoots and needs the clamp.
            // The right shift rounds negative products down, so -20425 >> 7 is -160.
            out.push_back(std::clamp(m + ((std::max(e - 40, 0) * d) >> 7), 0, top));
        }
    return out;
}

// Unlike the five-row model, this uses equal weights and real divisions: by 9 for the mean and by
// the divisor for the edge. The divisor is 3 for 8 bits and 768 = 3 * 256 for 16, which again
// brings e into 0 to 255.
std::vector<int> Smooth3Model(const Samples& rows, int width, int ch, int threshold, int divisor, int top)
{
    const Model w{rows, width, ch};
    std::vector<int> out;
    for (int x = 0; x < width; x++)
        for (int c = 0; c < ch; c++) {
            auto q = [&](int dx) { return w.At(0, x + dx, c) + w.At(1, x + dx, c) + w.At(2, x + dx, c); };
            auto h = [&](int y) { return w.At(y, x - 1, c) + w.At(y, x, c) + w.At(y, x + 1, c); };
            const int m = (q(-1) + q(0) + q(1)) / 9, d = w.At(1, x, c) - m;
            // The taps reach one pixel to each side, so just the first and last pixels are
            // excluded from restoration.
            if (x < 1 || x >= width - 1 || std::abs(d) <= threshold) {
                out.push_back(m);
                continue;
            }
            const int e = std::max(std::abs(q(-1) - q(1)), std::abs(h(0) - h(2))) / divisor;
            out.push_back(std::clamp(m + ((std::max(e - 40, 0) * d) >> 7), 0, top));
        }
    return out;
}

// The weights add up to 2, so the result is shifted by 1.
constexpr int kSharp3Model[3][3] = {{-1, 1, -1}, {1, 2, 1}, {-1, 1, -1}};
// The weights add up to 4, so the result is shifted by 2.
constexpr int kSharp5Model[5][5] = {
    {-4, -2, 2, -2, -4}, {-2, 2, 4, 2, -2}, {2, 4, 4, 4, 2}, {-2, 2, 4, 2, -2}, {-4, -2, 2, -2, -4}};
// The weights add up to 256, matching the shift by 8. None is negative, so the result stays within
// 0 to 255 without a clamp.
constexpr int kPass5[5][5] = {{3, 8, 14, 8, 3}, {8, 8, 14, 8, 8}, {14, 14, 36, 14, 14}, {8, 8, 14, 8, 8}, {3, 8, 14, 8, 3}};
// Applied to rows that are already smoothed. The weights add up to 64, matching the shift by 6,
// but the negative ones make a clamp necessary.
constexpr int kSharpPass5[5][5] = {{-48, -48, 96, -48, -48}, {-48, -48, 96, -48, -48}, {96, 96, 64, 96, 96},
                                   {-48, -48, 96, -48, -48}, {-48, -48, 96, -48, -48}};

// The two-pass filters on a window and the firstPass rows the loops leave (the model writes the
// new bottom row itself); returns the output line, firstPass updated.
// lutEdges: the luma of the first pass inside the line gets the edge restoration by the table.
std::vector<int> PcCopy5Model(const Samples& window, Samples& f, int width, int ch, bool thinLines,
                              const uint32_t* lutEdges = nullptr)
{
    const Model w{window, width, ch};
    // Must run before anything reads f: the second pass needs this new bottom row along with the
    // four earlier ones. It is centred on window row 4, so f row y and window row y describe the
    // same line of the page.
    for (int x = 0; x < width; x++)
        for (int c = 0; c < ch; c++)
            f[4][static_cast<size_t>(x) * ch + c] = w.Weighted(2, x, c, kPass5) >> 8;
    // Changes the first channel of the new bottom row in place. The neighbours are read from the
    // window and not from f, so a corrected pixel does not influence the next. Below width 5 the
    // loop does nothing.
    for (int x = 2; lutEdges != nullptr && x < width - 2; x++) {
        int& m = f[4][static_cast<size_t>(x) * ch];
        const int d = w.At(4, x, 0) - m;
        if (std::abs(d) <= 10)
            continue;
        // Plain sums of five samples, for columns x - 2, x, x + 2 and window rows 2, 4, 6. Their
        // differences reach 5 * 255 = 1275, which is why the table needs 5 * 256 entries.
        int col[3] = {0, 0, 0}, row[3] = {0, 0, 0};
        for (int k = 0; k < 5; k++)
            for (int i = 0; i < 3; i++) {
                col[i] += w.At(2 + k, x - 2 + 2 * i, 0);
                row[i] += w.At(2 + 2 * i, x - 2 + k, 0);
            }
        const int eH = std::max({std::abs(col[1] - col[2]), std::abs(col[0] - col[1]), std::abs(col[0] - col[2])});
        const int eV = std::max({std::abs(row[1] - row[2]), std::abs(row[0] - row[1]), std::abs(row[0] - row[2])});
        // The table entry is a weight in 512ths: 512 gives back the full difference, and larger
        // entries overshoot into the clamp. The cast to int keeps the product with a negative d
        // signed.
        m = std::clamp(m + ((static_cast<int>(lutEdges[std::max(eH, eV)]) * d) >> 9), 0, 255);
    }
    const Model p{f, width, ch};
    std::vector<int> out;
    for (int x = 0; x < width; x++) {
        const int s = p.Weighted(0, x, 0, kSharpPass5);
        int luma = s < 0 ? 0 : std::min(s >> 6, 255);
        // With thinLines, the sharpened value survives only at the two pixels on each end, where
        // the line test below would need taps outside the line.
        if (thinLines && x >= 2 && x < width - 2) {
            // The a and b sums come from the smoothed rows, raw and rawRow from the window. Each
            // Out sum covers ten samples, and each of the others five.
            int aOut = 0, aMid = 0, bOut = 0, bMid = 0, raw = 0, rawRow = 0;
            for (int y = 0; y < 5; y++) {
                aOut += p.At(y, x - 2, 0) + p.At(y, x + 2, 0);
                aMid += p.At(y, x, 0);
                raw += w.At(y, x, 0);
            }
            for (int d = -2; d <= 2; d++) {
                bOut += p.At(0, x + d, 0) + p.At(4, x + d, 0);
                bMid += p.At(2, x + d, 0);
                rawRow += w.At(2, x + d, 0);
            }
            // Doubling the middle sum balances it against the ten outer samples, so flat areas and
            // even ramps give about 0, while a thin line along that direction gives a large value.
            const int dV = std::abs(2 * aMid - aOut), dH = std::abs(2 * bMid - bOut);
            luma = p.At(2, x, 0);
            // On a flat value v, 3 * 5v - 10v = 5v, and dividing by 5 returns v; a line is pushed
            // away from its surroundings. On a tie the horizontal branch is tested, and at 50 or
            // less the smoothed pixel stays.
            if (dV > dH && dV > 50)
                luma = std::clamp((3 * raw - aOut) / 5, 0, 255);
            else if (dV <= dH && dH > 50)
                luma = std::clamp((3 * rawRow - bOut) / 5, 0, 255);
        }
        out.push_back(luma);
        // Chroma is taken from the smoothed centre row, without sharpening or line repair.
        for (int c = 1; c < ch; c++)
            out.push_back(p.At(2, x, c));
    }
    return out;
}

// The three-row counterpart: window rows 1 to 3 are smoothed into f row 2 before the second pass
// reads f. The binomial weights add up to 16, hence the shift by 4, while the thin kernel adds up
// to 1 and needs only a clamp.
std::vector<int> PcCopy3Model(const Samples& window, Samples& f, int width, int ch)
{
    static const int kBinomial[3][3] = {{1, 2, 1}, {2, 4, 2}, {1, 2, 1}};
    static const int kThin[3][3] = {{-1, 1, -1}, {1, 1, 1}, {-1, 1, -1}};
    const Model w{window, width, ch};
    for (int x = 0; x < width; x++)
        for (int c = 0; c < ch; c++)
            f[2][static_cast<size_t>(x) * ch + c] = w.Weighted(1, x, c, kBinomial) >> 4;
    const Model p{f, width, ch};
    std::vector<int> out;
    for (int x = 0; x < width; x++) {
        out.push_back(std::clamp(p.Weighted(0, x, 0, kThin), 0, 255));
        for (int c = 1; c < ch; c++)
            out.push_back(p.At(1, x, c));
    }
    return out;
}

// A single pass straight from the window, so chroma is the raw centre row here, not a smoothed
// one. N is deduced from the kernel, and shift must match the sum of its weights.
template <int N>
std::vector<int> SharpModel(const Samples& window, int width, int ch, const int (&k)[N][N], int shift)
{
    const Model w{window, width, ch};
    std::vector<int> out;
    for (int x = 0; x < width; x++) {
        out.push_back(std::min(std::max(w.Weighted(0, x, 0, k), 0) >> shift, 255));
        for (int c = 1; c < ch; c++)
            out.push_back(w.At(N / 2, x, c));
    }
    return out;
}

// Windows of the kinds that reach the filters: noise, a coarse dot screen, near-flat fields
// with rare spikes, and hard-edged bars.
Samples RandomRows(std::mt19937& rng, int rows, int width, int ch, int top, int kind)
{
    Samples s(rows, std::vector<int>(static_cast<size_t>(width) * ch));
    for (int y = 0; y < rows; y++)
        for (int x = 0; x < width; x++)
            for (int c = 0; c < ch; c++) {
                int v;
                // Kind 1 is a diagonal screen of 25 and 234 for 8-bit samples. Kind 2 puts a spike
                // on about one sample in nine, with steps of top / 255 so that the field is
                // equally flat at both depths. Kind 3 alternates blocks three pixels wide and two
                // rows high.
                switch (kind) {
                case 0: v = static_cast<int>(rng() % (top + 1)); break;
                case 1: v = (x + y) % 4 < 2 ? top / 10 : top - top / 12; break;
                case 2: v = rng() % 9 == 0 ? static_cast<int>(rng() % (top + 1)) : top / 2 + static_cast<int>(rng() % 7) * (top / 255); break;
                default: v = (x / 3 + y / 2) % 2 ? top : 0; break;
                }
                s[y][static_cast<size_t>(x) * ch + c] = v;
            }
    return s;
}

// Wide samples are stored low byte first, so 40000 becomes 0x40, 0x9C. Values is the exact
// inverse.
std::vector<uint8_t> Bytes(const Samples& rows, bool wide)
{
    std::vector<uint8_t> b;
    for (const auto& r : rows)
        for (int v : r) {
            b.push_back(static_cast<uint8_t>(v));
            if (wide)
                b.push_back(static_cast<uint8_t>(v >> 8));
        }
    return b;
}

std::vector<int> Values(const uint8_t* p, size_t n, bool wide)
{
    std::vector<int> v;
    for (size_t i = 0; i < n; i++)
        v.push_back(wide ? p[2 * i] | p[2 * i + 1] << 8 : p[i]);
    return v;
}

TEST_F(DscrnFilters, SmoothingFiltersMatchTheirModels)
{
    struct Case {
        const char* name;
        void (*f)(int, int, unsigned char*, int);
        int r, code;
    };
    const Case cases[] = {
        {"Descreen24Smooth5", Descreen24Smooth5, 6, KMV_COLOR_GRAY},   {"Descreen24Smooth5", Descreen24Smooth5, 6, KMV_COLOR_RGB},
        {"Descreen48Smooth5", Descreen48Smooth5, 6, KMV_COLOR_RGB16},  {"Descreen24Smooth3", Descreen24Smooth3, 2, KMV_COLOR_RGB},
        {"Descreen48Smooth3", Descreen48Smooth3, 2, KMV_COLOR_GRAY16},
    };
    // The fixed seed gives the same windows on each run, so a mismatch can be reproduced.
    std::mt19937 rng(21);
    for (const Case& c : cases)
        for (int width : {1, 2, 3, 4, 5, 6, 9, 37, 130})
            for (int kind = 0; kind < 4; kind++) {
                Make(1, c.r, c.code, width);
                const bool wide = KmvJob(job)->is16Bit != 0;
                const int ch = KmvJob(job)->channelsIn, top = wide ? 65535 : 255, k = Rec()->kernelSize;
                const Samples rows = RandomRows(rng, k, width, ch, top, kind);
                const std::vector<uint8_t> bytes = Bytes(rows, wide);
                std::vector<uint8_t> window(bytes);
                // The rows in window are packed without gaps, so this stride has to equal width
                // times channels times sample size for the filter and the model to see the same
                // rows.
                const int stride = Rec()->workLineBytes;
                c.f(width, stride, window.data(), job);
                const auto expect = k == 5 ? Smooth5Model(rows, width, ch, wide ? 2560 : 10, wide ? 11 : 3, top)
                                           : Smooth3Model(rows, width, ch, wide ? 2560 : 10, wide ? 768 : 3, top);
                EXPECT_EQ(Values(KmvJob(job)->pixelLine, expect.size(), wide), expect)
                    << c.name << " code " << c.code << " width " << width << " kind " << kind;
                EXPECT_EQ(window, bytes) << c.name << ": the window is read only";
            }
}

TEST_F(DscrnFilters, FullResolutionFiltersMatchTheirModels)
{
    struct Case {
        const char* name;
        void (*f)(int, int, unsigned char*, int);
        int m, r;
        bool lut = false; // the first pass restores edges by the edge table
    };
    const Case cases[] = {{"Descreen24PcCopy5", Descreen24PcCopy5, 12, 6},   {"Descreen24DspCopy5", Descreen24DspCopy5, 13, 6},
                          {"Descreen24PcCopy3", Descreen24PcCopy3, 12, 3},   {"Descreen24Sharp5YCC", Descreen24Sharp5YCC, 11, 6},
                          {"Descreen24Sharp3YCC", Descreen24Sharp3YCC, 11, 3}, {"Descreen24PcCopy_lut", Descreen24PcCopy_lut, 13, 6, true}};
    std::mt19937 rng(34);
    for (const Case& c : cases)
        for (int code : {KMV_COLOR_GRAY, KMV_COLOR_RGB})
            for (int width : {1, 2, 3, 4, 5, 6, 9, 37, 130})
                for (int kind = 0; kind < 4; kind++) {
                    Make(c.m, c.r, code, width);
                    const int ch = KmvJob(job)->channelsIn, k = Rec()->kernelSize;
                    // The lut filter's restoration weights (none of the installer's tables has any).
                    for (int e = 0; c.lut && e < 5 * 256; e++)
                        Rec()->edgeTable[e] = static_cast<uint32_t>(e * 37 % 700);
                    // The window needs k rows plus k / 2 more below for the first pass: 7 for k =
                    // 5 and 4 for k = 3.
                    const Samples rows = RandomRows(rng, (3 * k - 1) / 2, width, ch, 255, kind);
                    // A different kind from the window, so mixing up the two sources would change
                    // the result. The bytes are copied out before the model runs, because the
                    // model overwrites the bottom row of f.
                    Samples f = RandomRows(rng, k, width, ch, 255, (kind + 1) % 4);
                    const std::vector<uint8_t> fb = Bytes(f, false);
                    memcpy(Rec()->firstPass.window, fb.data(), fb.size());
                    const std::vector<uint8_t> bytes = Bytes(rows, false);
                    std::vector<uint8_t> window(bytes);
                    c.f(width, Rec()->workLineBytes, window.data(), job);
                    std::vector<int> expect;
                    if (c.m == 11)
                        expect = k == 5 ? SharpModel(rows, width, ch, kSharp5Model, 2) : SharpModel(rows, width, ch, kSharp3Model, 1);
                    else if (k == 3)
                        expect = PcCopy3Model(rows, f, width, ch);
                    else
                        expect = PcCopy5Model(rows, f, width, ch, c.m == 12, c.lut ? Rec()->edgeTable : nullptr);
                    const std::string at = std::string(c.name) + " code " + std::to_string(code) + " width " +
                                           std::to_string(width) + " kind " + std::to_string(kind);
                    EXPECT_EQ(Values(KmvJob(job)->pixelLine, expect.size(), false), expect) << at;
                    // Compares all k rows: the upper ones must be untouched and the bottom one
                    // must equal the model's. The single-pass filters have no such result to
                    // compare.
                    if (c.m != 11) {
                        const size_t n = static_cast<size_t>(width) * ch;
                        EXPECT_EQ(Values(Rec()->firstPass.window, n * k, false), Values(Bytes(f, false).data(), n * k, false)) << at;
                    }
                    EXPECT_EQ(window, bytes) << at << ": the window is read only";
                }
}

// The weighted sums of the smoothing filter from scipy.ndimage.correlate ('nearest' repeats
// the end pixels as the filters do); the test applies the mean and edge rule to them.
TEST_F(DscrnFilters, Smooth5MatchesScipySums)
{
    if (!jomvptest::Available())
        GTEST_SKIP() << "python3-scipy is not installed";
    const int width = 40;
    Make(1, 6, KMV_COLOR_GRAY, width);
    std::mt19937 rng(3);
    Rows rows(5, std::vector<uint8_t>(width));
    std::vector<uint8_t> input;
    for (auto& r : rows)
        for (auto& v : r) {
            // Mostly values from 120 to 139 with about a quarter spread over the whole range, so
            // both the plain mean and the edge restoration are exercised.
            v = static_cast<uint8_t>(rng() % 4 == 0 ? rng() % 256 : 120 + rng() % 20);
            input.push_back(v);
        }
    const auto out = Run(Descreen24Smooth5, rows, width);
    // Row 2 is the centre of the five. Python's >> rounds negative numbers down, in step with the
    // shift in the filter, so the results can be compared exactly.
    const std::string script = R"(
w = np.fromfile(IN, dtype=np.uint8).reshape(5, -1).astype(np.int64)
k = np.array([1, 2, 2, 2, 1])
T = ndi.correlate(w, np.outer(k, k), mode='nearest')[2]
Q = ndi.correlate1d(w, k, axis=0, mode='nearest')[2]
H = ndi.correlate1d(w, k, axis=1, mode='nearest')
n = w.shape[1]
out = []
for x in range(n):
    m = T[x] >> 6
    d = int(w[2, x]) - m
    if x < 2 or x >= n - 2 or abs(d) <= 10:
        out.append(m); continue
    q = lambda dx: Q[min(max(x + dx, 0), n - 1)]
    eH = max(abs(q(0) - q(2)), abs(q(-2) - q(0)), abs(q(-2) - q(2)))
    eV = max(abs(H[2, x] - H[4, x]), abs(H[0, x] - H[2, x]), abs(H[0, x] - H[4, x]))
    e = max(eH, eV) >> 3
    wt = max(e - 40, 0)
    out.append(min(max(m + ((wt * d) >> 7), 0), 255))
print(' '.join(map(str, out)))
)";
    // The qualified name is needed: a plain Run here would find the fixture's own member.
    const auto expect = jomvptest::Run(script, input);
    ASSERT_EQ(expect.size(), static_cast<size_t>(width));
    for (int x = 0; x < width; x++)
        EXPECT_EQ(out[x], expect[x]) << x;
}

// The first pass of the five-row two-pass filters: the 5 x 5 weighted sum of window rows 2-6
// (scipy's correlate, ends repeated), shifted by 8, for every sample, into firstPass row 4.
TEST_F(DscrnFilters, FirstPassMatchesScipySums)
{
    if (!jomvptest::Available())
        GTEST_SKIP() << "python3-scipy is not installed";
    const int width = 31;
    Make(13, 6, KMV_COLOR_RGB, width);
    std::mt19937 rng(11);
    Rows rows(7, std::vector<uint8_t>(width * 3));
    std::vector<uint8_t> input;
    // Rows 0 and 1 are random too but are withheld from scipy, so a first pass that read them
    // would not match.
    for (int r = 0; r < 7; r++)
        for (auto& v : rows[r]) {
            v = static_cast<uint8_t>(rng());
            if (r >= 2)
                input.push_back(v);
        }
    // The returned line is ignored, since it also depends on firstPass rows that this test does
    // not fill. The bottom row depends on the window alone.
    Run(Descreen24DspCopy5, rows, width);
    const uint8_t* bottom = Rec()->firstPass.window + 4 * static_cast<size_t>(Rec()->firstPass.rowBytes);
    const std::string script = R"(
w = np.fromfile(IN, dtype=np.uint8).reshape(5, -1, 3).astype(np.int64)
k = np.array([[3, 8, 14, 8, 3], [8, 8, 14, 8, 8], [14, 14, 36, 14, 14], [8, 8, 14, 8, 8], [3, 8, 14, 8, 3]])
out = [ndi.correlate(w[:, :, c], k, mode='nearest')[2] >> 8 for c in range(3)]
print(' '.join(str(out[c][x]) for x in range(w.shape[1]) for c in range(3)))
)";
    const auto expect = jomvptest::Run(script, input);
    ASSERT_EQ(expect.size(), static_cast<size_t>(width) * 3);
    for (size_t i = 0; i < expect.size(); i++)
        EXPECT_EQ(bottom[i], expect[i]) << i;
}

} // namespace
