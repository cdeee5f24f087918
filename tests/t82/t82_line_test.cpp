// The line coder (pixel windows, the white and black fast paths, runs of decisions taken in one
// step) against the same lines coded pixel by pixel, each context formed from its template
// pixels: the same bytes, context states and registers for every template case.
#include "qm_coder.h"
#include "t82_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

using namespace jomvptest;
using Bytes = std::vector<uint8_t>;

constexpr size_t kMargin = 20; // zero bytes before each line, as in the encoder's line slots
constexpr size_t kAfter = 24;  // zero bytes after it

// One coder with its own context states and output.
struct Side {
    bienc_state st{};
    Bytes out;
    bienc_qm::Coder k{};
    uint8_t cx[1024] = {};

    Side(uint8_t template_case, int8_t tx, uint32_t xd)
    {
        bienc_init(&st, 0, BIENC_IFACE_A, BIENC_IFACE_B, sizeof st);
        bienc_set_sink(&st, collect, &out);
        st.xd = xd;
        st.template_case = template_case;
        st.planes[0].tx = static_cast<uint8_t>(tx);
        k.st = &st;
        k.restart();
    }
};

struct Case {
    const char *name;
    uint8_t template_case;
    int8_t tx;
};

// The filter's template, the three-line one, and both with a moved A pixel near and far.
const Case kCases[] = {
    {"two_line", 0, 0},       {"two_line_at_near", 1, 6},    {"two_line_at_far", 2, 40},
    {"three_line", 3, 0},     {"three_line_at_near", 4, 3},  {"three_line_at_far", 5, 127},
};

// Codes the lines (w pixels each, (w + 7) / 8 bytes, bits right of the last pixel clear) with
// both forms from a fresh stripe and compares them after every line and after the flush.
void expect_same_coding(const Case &c, uint32_t w, const std::vector<Bytes> &lines, const std::string &what)
{
    const size_t nb = (w + 7) / 8, slot = kMargin + nb + kAfter;
    std::vector<uint8_t> block(3 * slot, 0);
    uint8_t *cur = block.data() + kMargin, *ab = cur + slot, *ab2 = ab + slot;
    Side fast(c.template_case, c.tx, w), plain(c.template_case, c.tx, w);
    for (size_t y = 0; y < lines.size(); ++y) {
        std::memcpy(cur, lines[y].data(), nb);
        bienc_qm::code_line(&fast.st, fast.k, fast.cx, cur, ab, ab2);
        bienc_qm::code_line_per_pixel(&plain.st, plain.k, plain.cx, cur, ab, ab2);
        ASSERT_EQ(fast.out, plain.out) << what << " line " << y;
        ASSERT_EQ(fast.k.a, plain.k.a) << what << " line " << y;
        ASSERT_EQ(fast.k.c, plain.k.c) << what << " line " << y;
        ASSERT_EQ(fast.k.ct, plain.k.ct) << what << " line " << y;
        ASSERT_EQ(0, std::memcmp(fast.cx, plain.cx, sizeof fast.cx)) << what << " line " << y;
        // Rotate: this line becomes the line above.
        std::memcpy(ab2, ab, nb);
        std::memcpy(ab, cur, nb);
    }
    fast.k.flush();
    plain.k.flush();
    EXPECT_EQ(fast.out, plain.out) << what;
    EXPECT_FALSE(plain.out.empty() && lines.size() > 4 && w > 64) << what; // something was coded
}

Bytes blank(uint32_t w) { return Bytes((w + 7) / 8, 0); }

void set_pixel(Bytes &line, uint32_t x) { line[x >> 3] |= static_cast<uint8_t>(0x80u >> (x & 7)); }

// A line of white runs (up to max_run pixels) between short stretches of noise or black.
Bytes runs_line(uint32_t w, uint32_t max_run, std::mt19937 &rng)
{
    Bytes line = blank(w);
    uint32_t x = rng() % (max_run + 1);
    while (x < w) {
        const uint32_t len = 1 + rng() % 24;
        const bool solid = rng() % 3 == 0;
        for (uint32_t i = 0; i < len && x < w; ++i, ++x)
            if (solid || (rng() & 1)) set_pixel(line, x);
        x += rng() % (max_run + 1);
    }
    return line;
}

class T82LineCoder : public ::testing::TestWithParam<Case> {};

// A single black pixel at every offset of a line, each followed by a white line: white runs
// that end at every position of a byte and of the 8-byte scan, with and without black above.
TEST_P(T82LineCoder, RunsEndingAtEveryOffset)
{
    const uint32_t w = 200;
    std::vector<Bytes> lines;
    for (uint32_t p = 0; p < w; ++p) {
        lines.push_back(blank(w));
        set_pixel(lines.back(), p);
        lines.push_back(blank(w));
    }
    expect_same_coding(GetParam(), w, lines, "single pixels");
}

// Every width from 1 to 200: runs and noise, so that the tail of the line (XD mod 8 pixels)
// and the white scan near the line end are crossed in every position.
TEST_P(T82LineCoder, EveryWidthUpTo200)
{
    std::mt19937 rng(11);
    for (uint32_t w = 1; w <= 200; ++w) {
        std::vector<Bytes> lines;
        for (int y = 0; y < 6; ++y) {
            Bytes line = y % 3 == 2 ? blank(w) : runs_line(w, 1 + rng() % 80, rng);
            if (w & 7) line.back() &= static_cast<uint8_t>(0xFF00u >> (w & 7));
            lines.push_back(line);
        }
        expect_same_coding(GetParam(), w, lines, "width " + std::to_string(w));
        if (HasFatalFailure()) return;
    }
}

// Wide lines with long white runs (the batched white decisions cross many renormalisations and
// output bytes), then random noise (every decision through the per-pixel path, LPS and carries).
TEST_P(T82LineCoder, LongWhiteRunsAndNoise)
{
    std::mt19937 rng(5);
    const uint32_t w = 9923;
    std::vector<Bytes> lines;
    for (int y = 0; y < 40; ++y) lines.push_back(y % 7 == 3 ? blank(w) : runs_line(w, 4000, rng));
    for (int y = 0; y < 12; ++y) {
        Bytes line = blank(w);
        for (auto &b : line) b = static_cast<uint8_t>(rng());
        line.back() &= static_cast<uint8_t>(0xFF00u >> (w & 7));
        lines.push_back(line);
    }
    for (int y = 0; y < 20; ++y) lines.push_back(runs_line(w, 600, rng));
    expect_same_coding(GetParam(), w, lines, "wide");
}

// Solid black areas (the full tones of a plane): blocks with moving edges, lines under a white
// line and over one, whole black lines with their tail pixels, holes of one white pixel in the
// black, and black that ends at every offset of a byte and of the 16- and 8-byte scans.
TEST_P(T82LineCoder, SolidBlackAreas)
{
    std::mt19937 rng(23);
    for (uint32_t w : {61u, 200u, 517u}) {
        std::vector<Bytes> lines;
        auto black = [&](uint32_t from, uint32_t to) {
            Bytes line = blank(w);
            for (uint32_t x = from; x < to && x < w; ++x) set_pixel(line, x);
            return line;
        };
        for (uint32_t left = 0; left < 40 && left < w; left += 3) {
            const uint32_t right = w - rng() % std::min(45u, w - left); // right > left
            lines.push_back(blank(w));
            // Edges that move by up to two bytes from line to line.
            for (int y = 0; y < 3; ++y) lines.push_back(black(left + rng() % 17, right - rng() % 17));
            Bytes hole = black(left, right);
            hole[(left + (right - left) / 2) >> 3] &= static_cast<uint8_t>(~(0x80u >> (rng() & 7)));
            lines.push_back(hole);
            lines.push_back(black(left, right));
        }
        for (int y = 0; y < 4; ++y) lines.push_back(black(0, w));
        lines.push_back(blank(w));
        // Black from the left edge to every end: under and over whole black lines, so the end
        // of the black above (or two above, or in the line) lies at every offset of a scan.
        for (uint32_t e = 0; e <= w; ++e) {
            lines.push_back(black(0, e));
            lines.push_back(black(0, w));
            lines.push_back(black(0, w));
            lines.push_back(black(0, e));
        }
        expect_same_coding(GetParam(), w, lines, "width " + std::to_string(w));
        if (HasFatalFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Templates, T82LineCoder, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

} // namespace
