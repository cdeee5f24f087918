// QM coder entry points and the per-line coding loops of the two templates.
#include "qm_coder.h"

#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace bienc_qm {
namespace {

inline uint64_t load8(const uint8_t *p)
{
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Pixel x of a line (1 = black); x may lie in the zero bytes left of the line.
inline uint32_t pixel_at(const uint8_t *line, int64_t x)
{
    return (line[x >> 3] >> (7 - (x & 7))) & 1u;
}

// First byte index at or after k whose pixels or neighbourhood are not all Fill (0x00 white,
// 0xFF black), given that byte k and its neighbourhood are. Byte m is all Fill with its
// neighbourhood when cur[m], the bytes above at m + 1 (and two above at m + 1) are; their left
// parts were checked before.
template <bool Three, uint8_t Fill>
uint32_t run_end(const uint8_t *cur, const uint8_t *ab, const uint8_t *ab2, uint32_t k, uint32_t full)
{
    uint32_t m = k + 1;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i fill = _mm_set1_epi8(static_cast<char>(Fill));
    auto load16 = [&](const uint8_t *p) {
        return _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), fill);
    };
    // Byte j of v is 0 when byte m + j and its neighbourhood are all Fill: the first other one
    // ends the run.
    while (m + 16 <= full) {
        __m128i v = _mm_or_si128(load16(cur + m), load16(ab + m + 1));
        if (Three) v = _mm_or_si128(v, load16(ab2 + m + 1));
        const unsigned same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)));
        if (same != 0xFFFFu) return m + static_cast<uint32_t>(std::countr_one(same));
        m += 16;
    }
#endif
    constexpr uint64_t kFill8 = 0x0101010101010101ull * Fill;
    while (m + 8 <= full) {
        uint64_t v = (load8(cur + m) ^ kFill8) | (load8(ab + m + 1) ^ kFill8);
        if (Three) v |= load8(ab2 + m + 1) ^ kFill8;
        if (v) {
            if constexpr (std::endian::native == std::endian::little) return m + std::countr_zero(v) / 8u;
            break;
        }
        m += 8;
    }
    while (m < full && ((cur[m] ^ Fill) | (ab[m + 1] ^ Fill) | (Three ? ab2[m + 1] ^ Fill : 0)) == 0) ++m;
    return m;
}

// The context of pixel i of the byte under the windows.
template <bool Three>
inline uint32_t context(uint32_t wc, uint32_t wa, uint32_t w2, unsigned i)
{
    if (Three)
        return ((wc >> (8 - i)) & 0x003u) | ((wa >> (11 - i)) & 0x07Cu) | ((w2 >> (7 - i)) & 0x380u);
    return ((wc >> (8 - i)) & 0x00Fu) | ((wa >> (9 - i)) & 0x3F0u);
}

// Codes a line with the two-line (Three = false) or three-line template; with At, the A pixel
// is I(x - tx, y) instead of its default position.
template <bool Three, bool At>
void code_line_t(Coder &k, uint8_t *ctx, const uint8_t *cur, const uint8_t *ab, const uint8_t *ab2, uint32_t xd,
                 int tx)
{
    constexpr uint32_t kAtBit = Three ? 0x004u : 0x010u;
    constexpr uint32_t kBlackContext = 0x3FFu; // every template pixel black
    constexpr unsigned kAtShift = Three ? 2 : 4;
    const uint32_t full = xd >> 3;
    const unsigned tail = xd & 7u;
    uint32_t wc = 0, wa = 0, w2 = 0;
    auto reload = [&](uint32_t kb) {
        wc = (uint32_t{cur[int64_t{kb} - 1]} << 8) | cur[kb];
        wa = (uint32_t{ab[int64_t{kb} - 1]} << 16) | (uint32_t{ab[kb]} << 8) | ab[kb + 1];
        if (Three) w2 = (uint32_t{ab2[int64_t{kb} - 1]} << 16) | (uint32_t{ab2[kb]} << 8) | ab2[kb + 1];
    };
    auto code_pixel = [&](uint32_t kb, unsigned i) {
        uint32_t cx = context<Three>(wc, wa, w2, i);
        if (At) cx = (cx & ~kAtBit) | (pixel_at(cur, int64_t{kb} * 8 + i - tx) << kAtShift);
        k.code(ctx + cx, (wc >> (7 - i)) & 1u);
    };
    reload(0);
    uint32_t kb = 0;
    while (kb < full) {
        if (!At && ((wc & 0xFFFFu) | (wa & 0xFFFFFFu) | (Three ? (w2 & 0xFFFFFFu) : 0u)) == 0) {
            const uint32_t end = run_end<Three, 0x00>(cur, ab, ab2, kb, full);
            k.code_zeros(ctx, uint64_t{end - kb} * 8);
            kb = end;
            reload(kb);
            continue;
        }
        // The same for black, where every context is the last one: solid areas of a plane.
        if (!At && (wc & 0xFFFFu) == 0xFFFFu && (wa & 0xFFFFFFu) == 0xFFFFFFu &&
            (!Three || (w2 & 0xFFFFFFu) == 0xFFFFFFu)) {
            const uint32_t end = run_end<Three, 0xFF>(cur, ab, ab2, kb, full);
            k.code_run(ctx + kBlackContext, 1, uint64_t{end - kb} * 8);
            kb = end;
            reload(kb);
            continue;
        }
        // The window bits that the eight contexts and pixels of the byte read: when they are
        // all 0, so is every context, and the byte is eight white decisions in context 0; when
        // they are all 1, eight black decisions in the last context.
        constexpr uint32_t kCurBits = Three ? 0x3FFu : 0xFFFu;
        constexpr uint32_t kAboveBits = Three ? 0x3FFC0u : 0x7FFC0u;
        constexpr uint32_t kAbove2Bits = 0x1FF80u;
        if (!At && ((wc & kCurBits) | (wa & kAboveBits) | (Three ? (w2 & kAbove2Bits) : 0u)) == 0) {
            k.code_zeros(ctx, 8);
        } else if (!At && (wc & kCurBits) == kCurBits && (wa & kAboveBits) == kAboveBits &&
                   (!Three || (w2 & kAbove2Bits) == kAbove2Bits)) {
            k.code_run(ctx + kBlackContext, 1, 8);
        } else {
#pragma GCC unroll 8
            for (unsigned i = 0; i < 8; ++i) code_pixel(kb, i);
        }
        ++kb;
        wc = (wc << 8) | cur[kb];
        wa = (wa << 8) | ab[kb + 1];
        if (Three) w2 = (w2 << 8) | ab2[kb + 1];
    }
    for (unsigned i = 0; i < tail; ++i) code_pixel(kb, i);
}

// The context of pixel x of the current line from its template pixels.
uint32_t template_context(bool three, int tx, const uint8_t *cur, const uint8_t *ab, const uint8_t *ab2, int64_t x)
{
    const int64_t a_x = tx ? x - tx : x + 2; // the A pixel: moved along the line, or its default place
    const uint32_t a_pix = tx ? pixel_at(cur, a_x) : pixel_at(ab, a_x);
    if (three)
        return pixel_at(cur, x - 1) | pixel_at(cur, x - 2) << 1 | a_pix << 2 | pixel_at(ab, x + 1) << 3 |
               pixel_at(ab, x) << 4 | pixel_at(ab, x - 1) << 5 | pixel_at(ab, x - 2) << 6 |
               pixel_at(ab2, x + 1) << 7 | pixel_at(ab2, x) << 8 | pixel_at(ab2, x - 1) << 9;
    return pixel_at(cur, x - 1) | pixel_at(cur, x - 2) << 1 | pixel_at(cur, x - 3) << 2 |
           pixel_at(cur, x - 4) << 3 | a_pix << 4 | pixel_at(ab, x + 1) << 5 | pixel_at(ab, x) << 6 |
           pixel_at(ab, x - 1) << 7 | pixel_at(ab, x - 2) << 8 | pixel_at(ab, x - 3) << 9;
}

} // namespace

void code_line(bienc_state *s, Coder &k, uint8_t *ctx, const uint8_t *cur, const uint8_t *above,
               const uint8_t *two_above)
{
    const int tx = static_cast<int8_t>(s->planes[s->plane_index].tx);
    switch (s->template_case) {
    case 0: code_line_t<false, false>(k, ctx, cur, above, two_above, s->xd, 0); break;
    case 1:
    case 2: code_line_t<false, true>(k, ctx, cur, above, two_above, s->xd, tx); break;
    case 3: code_line_t<true, false>(k, ctx, cur, above, two_above, s->xd, 0); break;
    default: code_line_t<true, true>(k, ctx, cur, above, two_above, s->xd, tx); break;
    }
}

void code_line_per_pixel(bienc_state *s, Coder &k, uint8_t *ctx, const uint8_t *cur, const uint8_t *above,
                         const uint8_t *two_above)
{
    const bool three = s->template_case >= 3;
    const bool moved = s->template_case != 0 && s->template_case != 3;
    const int tx = moved ? static_cast<int8_t>(s->planes[s->plane_index].tx) : 0;
    for (int64_t x = 0; x < s->xd; ++x)
        k.code(ctx + template_context(three, tx, cur, above, two_above, x), pixel_at(cur, x));
}

} // namespace bienc_qm

namespace {

bienc_plane *current_plane(bienc_state *s)
{
    return s->plane_index < BIENC_MAX_PLANES ? &s->planes[s->plane_index] : nullptr;
}

} // namespace

extern "C" void bienc_encode_decision(bienc_state *s, uint32_t cx, uint8_t pixel)
{
    bienc_plane *p = current_plane(s);
    if (!p) return;
    bienc_qm::Coder k;
    k.load(s, *p);
    k.code(p->cx + (cx & 0x3FFu), pixel >> 7);
    k.store(*p);
}

extern "C" void bienc_emit_byte(bienc_state *s, uint32_t value)
{
    bienc_plane *p = current_plane(s);
    if (!p) return;
    bienc_qm::Coder k;
    k.load(s, *p);
    k.emit(value);
    k.store(*p);
}

extern "C" void bienc_flush(bienc_state *s)
{
    bienc_plane *p = current_plane(s);
    if (!p) return;
    bienc_qm::Coder k;
    k.load(s, *p);
    k.flush();
    k.store(*p);
}
