// The 5x5 adjust and the convolution against models written here from their formulas,
// on pages of random sizes through whole jobs, and the adjust's correction for every
// centre sample and neighbourhood sum a 5x5 window can hold.
#include "filter_env.h"

#include <algorithm>
#include <array>
#include <climits>
#include <random>

using namespace jomvptest;

namespace {

using Rows = std::vector<std::vector<uint8_t>>;

using FilterModel = FilterJob;

// The window of output line n of a page: lines n - 2 .. n + 2, the first and last repeated.
Rows WindowOf(const Rows& page, int n)
{
    Rows w;
    for (int y = n - 2; y <= n + 2; y++)
        w.push_back(page[static_cast<size_t>(std::clamp(y, 0, static_cast<int>(page.size()) - 1))]);
    return w;
}

// 5x5 adjust: T with weights (1 2 2 2 1) x (1 2 2 2 1), taps off the line reading the
// end pixel; m + trunc((64 m - T) L / G), limited to 0..255.
std::vector<uint8_t> AdjustModel(const Rows& w, int width, int ch, int64_t level, int64_t gain)
{
    static const int kW[5] = {1, 2, 2, 2, 1};
    std::vector<uint8_t> out(static_cast<size_t>(width) * ch);
    for (int x = 0; x < width; x++)
        for (int c = 0; c < ch; c++) {
            int64_t t = 0;
            for (int y = 0; y < 5; y++)
                for (int d = -2; d <= 2; d++)
                    t += kW[y] * kW[d + 2] * w[static_cast<size_t>(y)][static_cast<size_t>(std::clamp(x + d, 0, width - 1)) * ch + c];
            const int64_t m = w[2][static_cast<size_t>(x) * ch + c];
            out[static_cast<size_t>(x) * ch + c] = static_cast<uint8_t>(std::clamp<int64_t>(m + (64 * m - t) * level / gain, 0, 255));
        }
    return out;
}

// Convolution of xs X taps and ys Y taps, offsets and shift code after them: each row
// summed along the line (half the X-tap sum added, shifted, X offset, 0..255; within R
// pixels of an end the taps beyond the centre read the centre), then down the window.
std::vector<uint8_t> ConvolutionModel(const Rows& w, int width, int ch, const int8_t* k, int xs, int ys)
{
    const int R = xs / 2, shift = 7 - k[xs + ys + 2];
    int sum = 0;
    for (int j = 0; j < xs; j++)
        sum += k[j];
    const int64_t half = (sum == 0 ? 1 : sum) >> 1;
    std::vector<uint8_t> out(static_cast<size_t>(width) * ch);
    for (int x = 0; x < width; x++)
        for (int c = 0; c < ch; c++) {
            int64_t v = half;
            for (int y = 0; y < ys; y++) {
                int64_t h = half;
                for (int d = -R; d <= R; d++) {
                    const bool centre = (d < 0 && x < R) || (d > 0 && x >= width - R);
                    h += w[static_cast<size_t>(y)][static_cast<size_t>(x + (centre ? 0 : d)) * ch + c] * int64_t{k[d + R]};
                }
                v += std::clamp<int64_t>((h >> shift) + k[xs + ys], 0, 255) * k[xs + y];
            }
            out[static_cast<size_t>(x) * ch + c] = static_cast<uint8_t>(std::clamp<int64_t>((v >> shift) + k[xs + ys + 1], 0, 255));
        }
    return out;
}

Rows RandomPage(std::mt19937& rng, int height, size_t bytes)
{
    Rows page(static_cast<size_t>(height), std::vector<uint8_t>(bytes));
    const int kind = static_cast<int>(rng() % 3);
    for (auto& l : page)
        for (auto& b : l)
            b = kind == 0 ? static_cast<uint8_t>(rng()) : kind == 1 ? static_cast<uint8_t>(rng() % 2 * 255)
                                                                    : static_cast<uint8_t>(120 + rng() % 16);
    return page;
}

TEST_F(FilterModel, Adjust5x5OnRandomPages)
{
    std::mt19937 rng(5);
    const int levels[] = {-100, 100, 37, -250, 0, 1000, -6400, 800, 1, -1, 12345, INT_MIN, INT_MAX};
    for (int round = 0; round < 120; round++) {
        const int ch = round % 2 == 0 ? 3 : 1, width = 1 + static_cast<int>(rng() % 90);
        const int height = 1 + static_cast<int>(rng() % 7), level = levels[round % std::size(levels)];
        Init(width, ch == 3 ? KMV_COLOR_RGB : KMV_COLOR_GRAY, 12);
        ASSERT_EQ(StartFilterSetting(0, 0, level, 0, 0, nullptr), 0);
        Create();
        const Rows page = RandomPage(rng, height, static_cast<size_t>(width) * ch);
        const Rows out = Page(page);
        ASSERT_EQ(out.size(), page.size());
        for (int n = 0; n < height; n++)
            ASSERT_EQ(out[static_cast<size_t>(n)], AdjustModel(WindowOf(page, n), width, ch, level, level < 0 ? 6400 : 800))
                << "round " << round << " width " << width << " level " << level << " line " << n;
    }
}

// Every centre sample m and every sum S of the 24 weighted neighbours (0 .. 60 x 255):
// each test pixel has a window of its own (pixels 5 apart), its neighbours filled
// greedily, heaviest weight first.
TEST_F(FilterModel, Adjust5x5EveryCentreAndNeighbourhood)
{
    const int slots = 4096, width = 5 * slots;
    const int levels[] = {-100, 100, 37, -6401, 801, 257 * 800 + 1, INT_MIN, INT_MAX};
    static const int kW[5] = {1, 2, 2, 2, 1};
    // The 24 neighbour positions (row, column) by falling weight, and their samples for each S.
    std::vector<std::pair<int, int>> cells;
    for (int weight : {4, 2, 1})
        for (int y = 0; y < 5; y++)
            for (int d = 0; d < 5; d++)
                if (!(y == 2 && d == 2) && kW[y] * kW[d] == weight)
                    cells.emplace_back(y, d);
    std::vector<std::array<uint8_t, 24>> neighbours(60 * 255 + 1);
    for (int s = 0; s <= 60 * 255; s++) {
        int left = s;
        for (size_t i = 0; i < cells.size(); i++) {
            const int weight = kW[cells[i].first] * kW[cells[i].second], v = std::min(255, left / weight);
            neighbours[static_cast<size_t>(s)][i] = static_cast<uint8_t>(v);
            left -= v * weight;
        }
        ASSERT_EQ(left, 0) << s;
    }
    for (int level : levels) {
        Init(width, KMV_COLOR_GRAY, 12);
        ASSERT_EQ(StartFilterSetting(0, 0, level, 0, 0, nullptr), 0);
        Create();
        const int64_t gain = level < 0 ? 6400 : 800;
        SourceInfo* info = KmvJob(job);
        std::vector<uint8_t> window(5 * static_cast<size_t>(width));
        std::vector<uint8_t> want(static_cast<size_t>(width));
        int at = 0;
        int64_t changed = 0;
        const auto check = [&] {
            Filter24Adjust5x5(width, 5, width, window.data(), job);
            for (int i = 0; i < at; i++) {
                const size_t x = static_cast<size_t>(5 * i + 2);
                ASSERT_EQ(info->pixelLine[x], want[x]) << "level " << level << " m " << int(window[2 * width + x]);
                changed += want[x] != window[2 * width + x];
            }
            at = 0;
        };
        for (int m = 0; m < 256; m++)
            for (int s = 0; s <= 60 * 255; s++) {
                const size_t x0 = 5 * static_cast<size_t>(at);
                for (size_t i = 0; i < cells.size(); i++)
                    window[static_cast<size_t>(cells[i].first) * width + x0 + cells[i].second] = neighbours[static_cast<size_t>(s)][i];
                window[2 * static_cast<size_t>(width) + x0 + 2] = static_cast<uint8_t>(m);
                want[x0 + 2] = static_cast<uint8_t>(std::clamp<int64_t>(m + (64 * m - (4 * m + s)) * int64_t{level} / gain, 0, 255));
                if (++at == slots) {
                    check();
                    if (HasFatalFailure())
                        return;
                }
            }
        check();
        EXPECT_GT(changed, 0) << level;
    }
}

TEST_F(FilterModel, ConvolutionsOnRandomPages)
{
    std::mt19937 rng(17);
    for (int round = 0; round < 160; round++) {
        const int ch = round % 2 == 0 ? 3 : 1, width = 1 + static_cast<int>(rng() % 90);
        const int height = 1 + static_cast<int>(rng() % 8);
        std::vector<int8_t> k;
        int xs = 5, ys = 5;
        switch (round % 8) {
        case 0: k.assign(KMVCopyFilter[0], KMVCopyFilter[0] + 13); break;
        case 1: k.assign(KMVADFCopyFilter[4], KMVADFCopyFilter[4] + 13); break;
        case 2: k.assign(KMVColorFaxFilter[round % 20], KMVColorFaxFilter[round % 20] + 13); break;
        case 3: k.assign(KMVMonoFaxFilter[round % 20], KMVMonoFaxFilter[round % 20] + 13); break;
        default: // random taps, offsets and shift: sums beyond 16 bits for the wider ones
            xs = round % 8 == 4 ? 3 : round % 8 == 5 ? 7 : 5;
            ys = round % 16 == 12 ? 17 : xs; // a tall window
            for (int j = 0; j < xs + ys; j++)
                k.push_back(static_cast<int8_t>(round % 8 == 7 ? rng() : rng() % 61 - 20));
            k.push_back(static_cast<int8_t>(rng() % 41 - 20));
            k.push_back(static_cast<int8_t>(rng() % 41 - 20));
            k.push_back(static_cast<int8_t>(rng() % 8));
        }
        Init(width, ch == 3 ? KMV_COLOR_RGB : KMV_COLOR_GRAY, 12);
        StartConvolution(xs, ys, K(k.data())); // a tap sum off its shift is installed all the same
        Create();
        const Rows page = RandomPage(rng, height, static_cast<size_t>(width) * ch);
        const Rows out = Page(page);
        ASSERT_EQ(out.size(), page.size());
        for (int n = 0; n < height; n++) {
            Rows w;
            for (int y = n - ys / 2; y <= n + ys / 2; y++)
                w.push_back(page[static_cast<size_t>(std::clamp(y, 0, height - 1))]);
            ASSERT_EQ(out[static_cast<size_t>(n)], ConvolutionModel(w, width, ch, k.data(), xs, ys))
                << "round " << round << " width " << width << " line " << n;
        }
    }
}

// The line function called by a host on windows of its own, between the stage's lines,
// on rows that repeat and on narrower lines, gives the model every time.
TEST_F(FilterModel, ConvolutionOnHostWindows)
{
    std::mt19937 rng(23);
    const int width = 41;
    Init(width, KMV_COLOR_RGB, 12);
    ASSERT_EQ(StartConvolution(5, 5, K(KMVCopyFilter[0])), 1);
    Create();
    const size_t bytes = static_cast<size_t>(width) * 3;
    Rows page = RandomPage(rng, 12, bytes);
    for (int call = 0; call < 40; call++) {
        Rows w;
        const int n = static_cast<int>(rng() % 8), kind = call % 4;
        for (int y = 0; y < 5; y++)
            w.push_back(page[static_cast<size_t>(kind == 0 ? n + y : kind == 1 ? n : kind == 2 ? n + 4 - y : rng() % 12)]);
        const int w2 = call % 5 == 0 ? 1 + static_cast<int>(rng() % width) : width;
        EXPECT_EQ(Run<uint8_t>(Filter24Convolute, w, w2), ConvolutionModel(w, w2, 3, KMVCopyFilter[0], 5, 5)) << call;
        page[rng() % 12][rng() % bytes] ^= 0x40; // rows change between calls
    }
}

} // namespace
