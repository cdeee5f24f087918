// T.82 encoding of a 600-dpi A4 plane as the filter makes it (9920 x 7016 bi-level pixels from a
// 2-bit plane of 4960 pixels): the filter's encoder next to jbigkit's, same options (one plane,
// two-line template, MX 0, L0 128, SDRST after every stripe), for a blank, a text and a photo page;
// the blank and text pages also with their white lines given as null lines, as the filter gives them.
#include "bienc.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <jbig.h>
}

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr uint32_t kPrinterWidth = 4960;
constexpr uint32_t kWidth = 2 * kPrinterWidth; // image pixels: two per 2-bit printer pixel
constexpr uint32_t kHeight = 7016;
constexpr uint32_t kStride = kWidth / 8;
constexpr uint32_t kL0 = 128;

enum class Page { Blank, Text, Photo };

// Sets printer pixel x of line y to the 2-bit level v (bits 7 - 2(x mod 4) and 6 - 2(x mod 4)).
void put_level(std::vector<uint8_t> &img, uint32_t x, uint32_t y, unsigned v)
{
    uint8_t &b = img[size_t{y} * kStride + x / 4];
    const unsigned shift = 6 - 2 * (x % 4);
    b = static_cast<uint8_t>((b & ~(3u << shift)) | (v << shift));
}

std::vector<uint8_t> make_page(Page page)
{
    std::vector<uint8_t> img(size_t{kStride} * kHeight, 0);
    if (page == Page::Text) {
        // 10-point text: 1/2-inch margins, 66 lines of glyphs of strokes at full density.
        std::mt19937 rng(7);
        const uint32_t margin = 300, line_pitch = 100, glyph_h = 60, glyph_w = 34;
        for (uint32_t top = margin; top + line_pitch < kHeight - margin; top += line_pitch) {
            const uint32_t line_end = kPrinterWidth - margin - (rng() % 4 == 0 ? rng() % 2500 : 0);
            for (uint32_t left = margin; left + glyph_w < line_end; left += glyph_w + 6) {
                if (rng() % 6 == 0) continue; // space
                for (unsigned s = 0, n = 2 + rng() % 3; s < n; ++s) {
                    const bool vertical = rng() & 1;
                    const uint32_t t = 5 + rng() % 3;
                    const uint32_t x0 = left + (vertical ? rng() % (glyph_w - t) : 0);
                    const uint32_t y0 = top + (vertical ? 0 : rng() % (glyph_h - t));
                    const uint32_t x1 = vertical ? x0 + t : left + glyph_w;
                    const uint32_t y1 = vertical ? top + glyph_h : y0 + t;
                    for (uint32_t y = y0; y < y1; ++y)
                        for (uint32_t x = x0; x < x1; ++x) put_level(img, x, y, 3);
                }
            }
        }
    } else if (page == Page::Photo) {
        // A smooth full-page picture screened to 2 bits with a clustered-dot 8 x 8 threshold.
        static const uint8_t dot[8][8] = {{24, 10, 12, 26, 35, 47, 49, 37}, {8, 0, 2, 14, 45, 59, 61, 51},
                                          {22, 6, 4, 16, 43, 57, 63, 53}, {30, 20, 18, 28, 33, 41, 55, 39},
                                          {34, 46, 48, 36, 25, 11, 13, 27}, {44, 58, 60, 50, 9, 1, 3, 15},
                                          {42, 56, 62, 52, 23, 7, 5, 17}, {32, 40, 54, 38, 31, 21, 19, 29}};
        for (uint32_t y = 0; y < kHeight; ++y)
            for (uint32_t x = 0; x < kPrinterWidth; ++x) {
                const double fx = x / 4960.0, fy = y / 7016.0;
                const double tone = 0.5 + 0.25 * std::sin(9 * fx + 3 * std::sin(5 * fy)) +
                                    0.2 * std::cos(13 * fy - 4 * fx) * std::sin(7 * fx * fy + 1);
                const double v = std::fmin(std::fmax(tone, 0.0), 0.999) * 3 + dot[y & 7][x & 7] / 64.0;
                put_level(img, x, y, static_cast<unsigned>(std::fmin(v, 3.0)));
            }
    }
    return img;
}

const std::vector<uint8_t> &page_image(Page page)
{
    static const std::vector<uint8_t> pages[3] = {make_page(Page::Blank), make_page(Page::Text),
                                                  make_page(Page::Photo)};
    return pages[static_cast<int>(page)];
}

struct Out {
    std::vector<uint8_t> buf;
    size_t n = 0;
};

int sink(bienc_state *, int byte, void *user)
{
    auto *o = static_cast<Out *>(user);
    if (o->n < o->buf.size()) o->buf[o->n] = static_cast<uint8_t>(byte);
    return static_cast<int>(++o->n);
}

void *alloc(size_t size, void *) { return std::malloc(size); }
void release(void *block, void *) { std::free(block); }

void jbig_out(unsigned char *start, size_t len, void *file)
{
    auto *o = static_cast<Out *>(file);
    if (o->n + len <= o->buf.size()) std::memcpy(o->buf.data() + o->n, start, len);
    o->n += len;
}

void report(benchmark::State &state, const Out &out)
{
    state.counters["Mpx/s"] =
        benchmark::Counter(double(kWidth) * kHeight / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["bytes"] = double(out.n);
}

// The filter's way: the coded data in runs through a block sink.
void block_sink(bienc_state *, const uint8_t *bytes, size_t count, void *user)
{
    auto *o = static_cast<Out *>(user);
    if (o->n + count <= o->buf.size()) std::memcpy(o->buf.data() + o->n, bytes, count);
    o->n += count;
}

// With nulls, the white lines go to the encoder as null lines, as the filter gives them.
void BM_Bienc(benchmark::State &state, Page page, bool blocks, bool nulls = false)
{
    const std::vector<uint8_t> &img = page_image(page);
    std::vector<const uint8_t *> lines(kHeight);
    for (uint32_t y = 0; y < kHeight; ++y) {
        const uint8_t *line = img.data() + size_t{y} * kStride;
        const bool white = std::all_of(line, line + kStride, [](uint8_t b) { return b == 0; });
        lines[y] = nulls && white ? nullptr : line;
    }
    Out out;
    out.buf.resize(img.size());
    for (auto _ : state) {
        out.n = 0;
        bienc_state st{};
        bienc_init(&st, 0, BIENC_IFACE_A, BIENC_IFACE_B, sizeof st);
        bienc_set_size(&st, kWidth, kHeight);
        bienc_set_planes(&st, 1);
        bienc_set_l0(&st, kL0);
        bienc_set_order(&st, 0);
        bienc_set_options(&st, BIENC_LRLTWO);
        bienc_set_alloc(&st, alloc, nullptr);
        bienc_set_free(&st, release, nullptr);
        bienc_block_sink runs{block_sink, &out};
        if (blocks)
            bienc_set_sink(&st, bienc_block_sink_byte, &runs);
        else
            bienc_set_sink(&st, sink, &out);
        bienc_write_header(&st);
        bienc_start(&st);
        for (uint32_t y = 0; y < kHeight; ++y) bienc_encode_line(&st, lines[y]);
        if (bienc_finish(&st)) state.SkipWithError("encoder error");
        benchmark::DoNotOptimize(out.buf.data());
    }
    report(state, out);
}

void BM_Libjbig(benchmark::State &state, Page page)
{
    std::vector<uint8_t> img = page_image(page);
    Out out;
    out.buf.resize(img.size());
    for (auto _ : state) {
        out.n = 0;
        unsigned char *planes[1] = {img.data()};
        jbg_enc_state es;
        jbg_enc_init(&es, kWidth, kHeight, 1, planes, jbig_out, &out);
        jbg_enc_options(&es, 0, JBG_LRLTWO | JBG_SDRST, kL0, 0, 0);
        jbg_enc_out(&es);
        jbg_enc_free(&es);
        benchmark::DoNotOptimize(out.buf.data());
    }
    report(state, out);
}

BENCHMARK_CAPTURE(BM_Bienc, blank, Page::Blank, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Bienc, blank_blocks, Page::Blank, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Bienc, blank_nulls, Page::Blank, true, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Libjbig, blank, Page::Blank)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Bienc, text, Page::Text, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Bienc, text_blocks, Page::Text, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Bienc, text_nulls, Page::Text, true, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Libjbig, text, Page::Text)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Bienc, photo, Page::Photo, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Bienc, photo_blocks, Page::Photo, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Libjbig, photo, Page::Photo)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
