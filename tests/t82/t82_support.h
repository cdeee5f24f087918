// Test helpers for the T.82 encoder: bi-level test images, a collecting sink, counting
// allocators, and jbigkit's decoder as the independent oracle.
#pragma once

#include "bienc.h"

extern "C" {
#include <jbig.h>
}

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace jomvptest {

// One bi-level plane: lines of (w + 7) / 8 bytes, most significant bit leftmost, 1 = black.
struct Image {
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> bits;
    Image() = default;
    Image(uint32_t width, uint32_t height) : w(width), h(height), bits(size_t{stride()} * height, 0) {}
    uint32_t stride() const { return (w + 7) / 8; }
    uint8_t *line(uint32_t y) { return bits.data() + size_t{y} * stride(); }
    const uint8_t *line(uint32_t y) const { return bits.data() + size_t{y} * stride(); }
    void set(uint32_t x, uint32_t y) { line(y)[x >> 3] |= static_cast<uint8_t>(0x80u >> (x & 7)); }
    // The same image with the bits right of pixel w - 1 cleared, as a decoder gives it back.
    Image masked() const
    {
        Image m = *this;
        if (w & 7)
            for (uint32_t y = 0; y < h; ++y) m.line(y)[stride() - 1] &= static_cast<uint8_t>(0xFF00u >> (w & 7));
        return m;
    }
};

enum class Content { White, Black, Random, Sparse, Text, Halftone, Checker, Stripes, Corners, Noise };

inline Image make_image(Content c, uint32_t w, uint32_t h, uint32_t seed)
{
    Image im(w, h);
    std::mt19937 rng(seed);
    switch (c) {
    case Content::White:
        break;
    case Content::Black:
        std::memset(im.bits.data(), 0xFF, im.bits.size());
        break;
    case Content::Random:
        for (auto &b : im.bits) b = static_cast<uint8_t>(rng());
        break;
    case Content::Noise: // every bit random, including the bits right of the last pixel
        for (auto &b : im.bits) b = static_cast<uint8_t>(rng() | (rng() & 1 ? 0x01 : 0));
        break;
    case Content::Sparse:
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                if (rng() % 97 == 0) im.set(x, y);
        break;
    case Content::Text: {
        // Lines of "glyphs": boxes of vertical and horizontal strokes, white margins and gaps.
        const uint32_t line_h = 24, glyph_w = 14;
        for (uint32_t top = 6; top + line_h <= h; top += line_h + 10) {
            for (uint32_t left = 8; left + glyph_w < w; left += glyph_w + 3) {
                if (rng() % 9 == 0) continue; // word gap
                const uint32_t strokes = 1 + rng() % 3;
                for (uint32_t s = 0; s < strokes; ++s) {
                    const bool vertical = rng() & 1;
                    const uint32_t thick = 2 + rng() % 3;
                    const uint32_t x0 = left + rng() % (glyph_w - thick), y0 = top + rng() % (line_h - thick);
                    const uint32_t x1 = vertical ? x0 + thick : left + glyph_w - 1;
                    const uint32_t y1 = vertical ? top + line_h - 1 : y0 + thick;
                    for (uint32_t y = y0; y < y1 && y < h; ++y)
                        for (uint32_t x = vertical ? x0 : left; x < x1 && x < w; ++x) im.set(x, y);
                }
            }
        }
        break;
    }
    case Content::Halftone: {
        // A smooth tone field screened with a 4 x 4 ordered dither: dots of varying size.
        static const uint8_t bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                const uint32_t tone = ((x * 7 + y * 3) / 5 + (x / 37) * (y / 23)) % 17;
                if (tone > bayer[y & 3][x & 3]) im.set(x, y);
            }
        break;
    }
    case Content::Checker:
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                if ((x + y) & 1) im.set(x, y);
        break;
    case Content::Stripes: // alternating black and white lines
        for (uint32_t y = 0; y < h; y += 2) std::memset(im.line(y), 0xFF, im.stride());
        break;
    case Content::Corners:
        im.set(0, 0);
        im.set(w - 1, 0);
        im.set(0, h - 1);
        im.set(w - 1, h - 1);
        break;
    }
    return im;
}

inline int collect(bienc_state *, int byte, void *user)
{
    auto *out = static_cast<std::vector<uint8_t> *>(user);
    out->push_back(static_cast<uint8_t>(byte));
    return static_cast<int>(out->size());
}

struct AllocCount {
    int allocs = 0, frees = 0;
    size_t last_size = 0;
    bool fail = false;
};

inline void *counting_alloc(size_t size, void *user)
{
    auto *c = static_cast<AllocCount *>(user);
    ++c->allocs;
    c->last_size = size;
    return c->fail ? nullptr : std::malloc(size);
}

inline void counting_free(void *block, void *user)
{
    ++static_cast<AllocCount *>(user)->frees;
    std::free(block);
}

struct Settings {
    uint32_t mode = 0;
    uint8_t planes = 1;
    uint32_t l0 = 128;
    uint8_t order = 0;
    uint8_t options = BIENC_LRLTWO;
    uint8_t mx = 0;
};

// An encoder record with the settings applied and the sink and allocator connected.
struct Encoder {
    bienc_state st{};
    std::vector<uint8_t> out;
    AllocCount alloc;

    Encoder(uint32_t xd, uint32_t yd, const Settings &s = {})
    {
        bienc_init(&st, s.mode, BIENC_IFACE_A, BIENC_IFACE_B, sizeof(bienc_state));
        bienc_set_size(&st, xd, yd);
        bienc_set_planes(&st, s.planes);
        bienc_set_l0(&st, s.l0);
        bienc_set_order(&st, s.order);
        bienc_set_options(&st, s.options);
        bienc_set_mx(&st, s.mx);
        bienc_set_alloc(&st, counting_alloc, &alloc);
        bienc_set_free(&st, counting_free, &alloc);
        bienc_set_sink(&st, collect, &out);
    }
    ~Encoder()
    {
        if (st.lines) bienc_finish(&st);
    }
};

// True when the stripes of all planes come stripe by stripe (T.82's orders with one layer).
inline bool stripes_interleaved(uint8_t order)
{
    switch (order & 7) {
    case 3: case 4: case 6: return true;
    default: return false;
    }
}

// Encodes the planes (all of one size) in the order the settings ask for; returns the stream,
// or an empty one when any call failed (the error goes to *error).
inline std::vector<uint8_t> encode(const std::vector<Image> &planes, const Settings &s, uint32_t *error = nullptr)
{
    const Image &first = planes.front();
    Encoder e(first.w, first.h, s);
    bienc_write_header(&e.st);
    bienc_start(&e.st);
    const uint32_t stripes = (first.h + s.l0 - 1) / s.l0;
    auto feed = [&](uint32_t p, uint32_t stripe) {
        for (uint32_t y = stripe * s.l0; y < first.h && y < (stripe + 1) * s.l0; ++y)
            bienc_encode_line(&e.st, planes[p].line(y));
    };
    if (stripes_interleaved(s.order)) {
        for (uint32_t st = 0; st < stripes; ++st)
            for (uint32_t p = 0; p < planes.size(); ++p) feed(p, st);
    } else {
        for (uint32_t p = 0; p < planes.size(); ++p)
            for (uint32_t st = 0; st < stripes; ++st) feed(p, st);
    }
    const uint32_t err = bienc_finish(&e.st);
    if (error) *error = err;
    return err ? std::vector<uint8_t>{} : e.out;
}

struct Decoded {
    int result = -1;   // jbg_dec_in's result
    size_t used = 0;   // bytes the decoder took
    uint32_t w = 0, h = 0;
    std::vector<Image> planes;
    std::string message() const { return jbg_strerror(result); }
};

// Decodes a whole stream with jbigkit in one call.
inline Decoded decode(std::vector<uint8_t> stream)
{
    Decoded d;
    jbg_newlen(stream.data(), stream.size());
    jbg_dec_state ds;
    jbg_dec_init(&ds);
    jbg_dec_maxsize(&ds, 0xFFFFFFFFul, 0xFFFFFFFFul);
    d.result = jbg_dec_in(&ds, stream.data(), stream.size(), &d.used);
    if (d.result == JBG_EOK) {
        d.w = static_cast<uint32_t>(jbg_dec_getwidth(&ds));
        d.h = static_cast<uint32_t>(jbg_dec_getheight(&ds));
        for (int p = 0; p < jbg_dec_getplanes(&ds); ++p) {
            Image im(d.w, d.h);
            std::memcpy(im.bits.data(), jbg_dec_getimage(&ds, p), im.bits.size());
            d.planes.push_back(std::move(im));
        }
    }
    jbg_dec_free(&ds);
    return d;
}

} // namespace jomvptest

namespace jomvptest {

inline void jbig_collect(unsigned char *start, size_t len, void *file)
{
    auto *out = static_cast<std::vector<uint8_t> *>(file);
    out->insert(out->end(), start, start + len);
}

// jbigkit's own encoder on one plane: one layer, the given options and L0, SDRST after every stripe.
inline std::vector<uint8_t> jbig_encode(const Image &im, int options, uint32_t l0)
{
    std::vector<uint8_t> out;
    Image copy = im.masked();
    unsigned char *planes[1] = {copy.bits.data()};
    jbg_enc_state es;
    jbg_enc_init(&es, im.w, im.h, 1, planes, jbig_collect, &out);
    jbg_enc_options(&es, 0, options | JBG_SDRST, l0, 0, 0);
    jbg_enc_out(&es);
    jbg_enc_free(&es);
    return out;
}

} // namespace jomvptest
