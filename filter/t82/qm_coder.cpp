// QM coder entry points and the per-line coding loops of the two templates.
#include "qm_coder.h"

#include <cstring>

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

// First byte index at or after k whose pixels or neighbourhood are not all white, given that
// byte k and its neighbourhood are. Byte m is white with its neighbourhood when cur[m], the
// bytes above at m + 1 (and two above at m + 1) are 0; their left parts were checked before.
template <bool Three>
uint32_t white_run_end(const uint8_t *cur, const uint8_t *ab, const uint8_t *ab2, uint32_t k, uint32_t full)
{
    uint32_t m = k + 1;
    while (m + 8 <= full) {
        uint64_t v = load8(cur + m) | load8(ab + m + 1);
        if (Three) v |= load8(ab2 + m + 1);
        if (v) break;
        m += 8;
    }
    while (m < full && (cur[m] | ab[m + 1] | (Three ? ab2[m + 1] : 0)) == 0) ++m;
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
            const uint32_t end = white_run_end<Three>(cur, ab, ab2, kb, full);
            k.code_zeros(ctx, uint64_t{end - kb} * 8);
            kb = end;
            reload(kb);
            continue;
        }
#pragma GCC unroll 8
        for (unsigned i = 0; i < 8; ++i) code_pixel(kb, i);
        ++kb;
        wc = (wc << 8) | cur[kb];
        wa = (wa << 8) | ab[kb + 1];
        if (Three) w2 = (w2 << 8) | ab2[kb + 1];
    }
    for (unsigned i = 0; i < tail; ++i) code_pixel(kb, i);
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
