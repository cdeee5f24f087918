// QM arithmetic coder of the bienc encoder: probability table, register handling, byte output
// with carries, stacked 0xFF bytes, stuffing and held-back zeros, and the per-line coding loops.
#ifndef ZOSL_T82_QM_CODER_H
#define ZOSL_T82_QM_CODER_H

#include "bienc.h"

#include <array>
#include <cstdint>

namespace bienc_qm {

inline constexpr std::size_t kStates = 113;

// T.82's probability estimation table (113 states); NLPS bit 7 set = the MPS is kept after an LPS.
inline constexpr std::array<uint16_t, kStates> kLsz = {
    0x5A1D, 0x2586, 0x1114, 0x080B, 0x03D8, 0x01DA, 0x00E5, 0x006F,
    0x0036, 0x001A, 0x000D, 0x0006, 0x0003, 0x0001, 0x5A7F, 0x3F25,
    0x2CF2, 0x207C, 0x17B9, 0x1182, 0x0CEF, 0x09A1, 0x072F, 0x055C,
    0x0406, 0x0303, 0x0240, 0x01B1, 0x0144, 0x00F5, 0x00B7, 0x008A,
    0x0068, 0x004E, 0x003B, 0x002C, 0x5AE1, 0x484C, 0x3A0D, 0x2EF1,
    0x261F, 0x1F33, 0x19A8, 0x1518, 0x1177, 0x0E74, 0x0BFB, 0x09F8,
    0x0861, 0x0706, 0x05CD, 0x04DE, 0x040F, 0x0363, 0x02D4, 0x025C,
    0x01F8, 0x01A4, 0x0160, 0x0125, 0x00F6, 0x00CB, 0x00AB, 0x008F,
    0x5B12, 0x4D04, 0x412C, 0x37D8, 0x2FE8, 0x293C, 0x2379, 0x1EDF,
    0x1AA9, 0x174E, 0x1424, 0x119C, 0x0F6B, 0x0D51, 0x0BB6, 0x0A40,
    0x5832, 0x4D1C, 0x438E, 0x3BDD, 0x34EE, 0x2EAE, 0x299A, 0x2516,
    0x5570, 0x4CA9, 0x44D9, 0x3E22, 0x3824, 0x32B4, 0x2E17, 0x56A8,
    0x4F46, 0x47E5, 0x41CF, 0x3C3D, 0x375E, 0x5231, 0x4C0F, 0x4639,
    0x415E, 0x5627, 0x50E7, 0x4B85, 0x5597, 0x504F, 0x5A10, 0x5522,
    0x59EB,
};
inline constexpr std::array<uint8_t, kStates> kNmps = {
    1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 13, 15, 16,
    17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32,
    33, 34, 35, 9, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48,
    49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 32,
    65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79, 48,
    81, 82, 83, 84, 85, 86, 87, 71, 89, 90, 91, 92, 93, 94, 86, 96,
    97, 98, 99, 100, 93, 102, 103, 104, 99, 106, 107, 103, 109, 107, 111, 109,
    111,
};
inline constexpr std::array<uint8_t, kStates> kNlps = {
    0x01, 0x8E, 0x90, 0x92, 0x94, 0x97, 0x99, 0x9C, 0x9E, 0xA1, 0xA3, 0x89,
    0x8A, 0x8C, 0x0F, 0xA4, 0xA6, 0xA7, 0xA8, 0xAA, 0xAB, 0xAD, 0xAE, 0xB0,
    0xB1, 0xB3, 0xB4, 0xB6, 0xB8, 0xB9, 0xBB, 0xBC, 0xBE, 0xBF, 0xA0, 0xA1,
    0x25, 0xC0, 0xC1, 0xC3, 0xC4, 0xC5, 0xC6, 0xC8, 0xC9, 0xCA, 0xCB, 0xCD,
    0xCE, 0xCF, 0xB0, 0xB2, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9,
    0xBA, 0xBB, 0xBD, 0xBD, 0x41, 0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD6, 0xD7,
    0xD7, 0xC8, 0xC8, 0xCA, 0xCA, 0xCB, 0xCD, 0xCD, 0x50, 0xD8, 0xD9, 0xDA,
    0xDB, 0xDC, 0xDD, 0xD6, 0x58, 0xDF, 0xE0, 0xE1, 0xE3, 0xE3, 0xDD, 0x5F,
    0xE5, 0xE6, 0xE7, 0xE8, 0xE3, 0xE9, 0xEA, 0xEB, 0xE7, 0x69, 0xEC, 0xED,
    0xEE, 0xEF, 0x6E, 0xF0, 0x70,
};

// The same table indexed by a whole context byte (MPS in bit 7, state in bits 0..6), so one
// lookup gives LSZ and the next context byte after either symbol. Bytes with a state above 112
// never occur; they map to state 0.
struct ByteTables {
    uint16_t lsz[256];
    uint8_t after_mps[256];
    uint8_t after_lps[256];
};

constexpr ByteTables make_byte_tables()
{
    ByteTables t{};
    for (unsigned b = 0; b < 256; ++b) {
        const unsigned mps = b & 0x80u;
        const unsigned st = (b & 0x7Fu) < kStates ? (b & 0x7Fu) : 0u;
        t.lsz[b] = kLsz[st];
        t.after_mps[b] = static_cast<uint8_t>(mps | kNmps[st]);
        const unsigned nl = kNlps[st];
        const unsigned next_mps = (nl & 0x80u) ? mps : (mps ^ 0x80u);
        t.after_lps[b] = static_cast<uint8_t>(next_mps | (nl & 0x7Fu));
    }
    return t;
}
inline constexpr ByteTables kByte = make_byte_tables();

// The coder registers of one plane, held in locals while a line is coded. For a block sink the
// output bytes gather in a run that goes to the sink when it is full and at store (so before any
// marker byte); any other sink gets every byte at once.
struct Coder {
    static constexpr uint32_t kRun = 256;
    uint32_t a, c, ct, held, sc, buffer;
    bienc_state *st;
    bool block = false;
    uint32_t n = 0;
    uint8_t run[kRun];

    void load(bienc_state *s, const bienc_plane &p)
    {
        st = s;
        block = s->byte_cb == bienc_block_sink_byte;
        n = 0;
        a = p.a; c = p.c; ct = p.ct; held = p.held_zeros; sc = p.sc; buffer = p.buffer;
    }
    void store(bienc_plane &p)
    {
        drain();
        p.a = a; p.c = c; p.ct = ct; p.held_zeros = held; p.sc = sc; p.buffer = buffer;
    }
    void drain()
    {
        if (n) bienc_put_bytes(st, run, n);
        n = 0;
    }
    void restart()
    {
        a = 0x10000; c = 0; ct = 11; held = 0; sc = 0; buffer = 0x100;
    }

    void put(uint32_t v)
    {
        if (!block) {
            bienc_put_byte(st, static_cast<uint8_t>(v));
            return;
        }
        run[n++] = static_cast<uint8_t>(v);
        if (n == kRun) drain();
    }

    // Held-zero emitter: zeros wait for the next non-zero byte; 0xFF gets a stuffing 0x00.
    void emit(uint32_t v)
    {
        if (v >= 0x100) return;
        if (v == 0) { ++held; return; }
        for (; held; --held) put(0);
        put(v);
        if (v == 0xFF) put(0);
    }
    void emit_stacked_ff()
    {
        for (; sc; --sc) emit(0xFF);
    }
    __attribute__((noinline)) void byte_out()
    {
        const uint32_t t = c >> 19;
        if (t > 0xFF) {
            emit(buffer + 1);
            held += sc; // stacked 0xFF bytes plus the carry are zeros
            sc = 0;
            buffer = t & 0xFF;
        } else if (t == 0xFF) {
            ++sc;
        } else {
            emit(buffer);
            emit_stacked_ff();
            buffer = t;
        }
        c &= 0x7FFFF;
        ct = 8;
    }
    void renorm()
    {
        unsigned n = static_cast<unsigned>(__builtin_clz(a)) - 16u; // shifts until A >= 0x8000
        a <<= n;
        while (n >= ct) {
            c <<= ct;
            n -= ct;
            byte_out();
        }
        c <<= n;
        ct -= n;
    }
    // One decision in the context byte *cx; pix is 0 or 1. An MPS stays inline (mostly one
    // shift of renormalisation); an LPS goes to code_lps.
    __attribute__((always_inline)) inline void code(uint8_t *cx, uint32_t pix)
    {
        const uint32_t b = *cx;
        const uint32_t q = kByte.lsz[b];
        a -= q;
        if (__builtin_expect(pix == (b >> 7), 1)) {
            if (__builtin_expect(a >= 0x8000, 1)) return;
            if (a < q) { c += a; a = q; }
            *cx = kByte.after_mps[b];
            do {
                a <<= 1;
                c <<= 1;
                if (--ct == 0) byte_out();
            } while (a < 0x8000);
            return;
        }
        code_lps(cx, b, q);
    }
    __attribute__((noinline)) void code_lps(uint8_t *cx, uint32_t b, uint32_t q)
    {
        if (a >= q) { c += a; a = q; }
        *cx = kByte.after_lps[b];
        renorm();
    }
    // n decisions of one pixel value (0 or 1) in the context *cx: runs of MPS decisions that
    // need no renormalisation are taken in one step.
    void code_run(uint8_t *cx, uint32_t pix, uint64_t n)
    {
        while (n) {
            const uint32_t b = *cx;
            if ((b >> 7) != pix) { // the pixel is the LPS here
                code(cx, pix);
                --n;
                continue;
            }
            const uint32_t q = kByte.lsz[b];
            if (n * q <= a - 0x8000u) { // the whole run leaves A at 0x8000 or above
                a -= static_cast<uint32_t>(n) * q;
                return;
            }
            const uint64_t free_steps = (a - 0x8000u) / q;
            if (free_steps >= n) {
                a -= static_cast<uint32_t>(n) * q;
                return;
            }
            a -= static_cast<uint32_t>(free_steps) * q;
            n -= free_steps;
            code(cx, pix);
            --n;
        }
    }
    void code_zeros(uint8_t *cx, uint64_t n) { code_run(cx, 0, n); }
    // Ends the coded data of a stripe (the caller writes the marker).
    void flush()
    {
        const uint32_t t = (c + a - 1) & 0xFFFF0000u;
        c = t < c ? t + 0x8000 : t;
        c <<= ct;
        if (c < 0x8000000u) {
            emit(buffer);
            emit_stacked_ff();
        } else {
            emit(buffer + 1);
            held += sc;
            sc = 0;
        }
        emit((c >> 19) & 0xFF);
        emit((c >> 11) & 0xFF);
    }
};

// Codes one line of XD pixels. cur, above and two_above point at the line data of their slots:
// 20 zero bytes lie before each, and zero bytes follow each line's last byte.
void code_line(bienc_state *s, Coder &k, uint8_t *contexts, const uint8_t *cur, const uint8_t *above,
               const uint8_t *two_above);

// The same line coded pixel by pixel, each context formed from its template pixels: the plain
// form that the tests hold code_line against.
void code_line_per_pixel(bienc_state *s, Coder &k, uint8_t *contexts, const uint8_t *cur, const uint8_t *above,
                         const uint8_t *two_above);

} // namespace bienc_qm

#endif
