// One-pixel colour-space formulas: YCbCr, YIQ, CMYK, CIE Lab and fax Lab.
// Every function reads its whole input pixel before writing, so in may equal out
// (RGB2CMYK excepted: its output pixel is larger).
#include <cmath>
#include <cstdint>

#include "kmv_color.h"
#include "color/pixel_formulas.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

inline uint8_t Clamp(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Byte of a 0..1 value: clamped, then (value * 255 + 0.5) truncated.
inline uint8_t UnitByte(double v)
{
    if (v < 0)
        v = 0;
    if (v > 1)
        v = 1;
    return static_cast<uint8_t>(static_cast<int>(v * 255 + 0.5));
}

// Lab byte: 255 or more gives 255, 0 or less gives 0, else truncated.
inline uint8_t LabByte(double v)
{
    if (v >= 255)
        return 255;
    if (v <= 0)
        return 0;
    return static_cast<uint8_t>(static_cast<int>(v));
}

// A pixel transform of 3 x 3 integer weights: out[c] = Clamp((sum of m[c][k] in[k] + add[c]) >> shift).
struct Transform3 {
    int m[3][3];
    int add[3];
    int shift;
};

// RGB to luma and two colour differences centred on 128, 11 fraction bits.
constexpr Transform3 kRgbToYuv = {{{612, 1202, 233}, {-346, -678, 1024}, {1024, -857, -167}}, {0, 262144, 262144}, 11};

// Luma and two colour differences back to RGB, the differences centred on uZero and vZero
// (their centres folded into the sums), 9 fraction bits.
constexpr Transform3 YccToRgb(int uZero, int vZero)
{
    return {{{512, 0, 719}, {512, -176, -366}, {512, 907, 0}}, {-719 * vZero, 176 * uZero + 366 * vZero, -907 * uZero}, 9};
}
constexpr Transform3 kYuvToRgb = YccToRgb(128, 128);

inline void Apply(const Transform3& t, const uint8_t* in, uint8_t* out)
{
    const int a = in[0], b = in[1], c = in[2];
    for (int k = 0; k < 3; k++)
        out[k] = Clamp((t.m[k][0] * a + t.m[k][1] * b + t.m[k][2] * c + t.add[k]) >> t.shift);
}

#ifdef __SSE2__
// A whole line of pixels in place, 8 pixels (24 samples, three vectors of 8 16-bit lanes) at a
// time: sample i of channel p = i mod 3 is the sum over taps k = -2..2 of m[p][p + k] x[i + k]
// (weight 0 where p + k is another pixel's), made with pmaddwd on the tap pairs (-2, -1),
// (0, 1) and (2, 0). A block reads two samples on either side, weighted 0, so the first
// pixel and the pixels of the last partial block take the per-pixel form.
// Eight samples from the 16-bit taps of s[-2..9], the tap-pair weights w (lanes 0-3 and 4-7 of
// the pairs (-2, -1), (0, 1), (2, 0)) and the sums' constants add (lanes 0-3, 4-7).
inline __m128i Block8(const uint8_t* s, const __m128i* w, const __m128i* add, __m128i shift)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i t0 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s - 2)), zero);
    const __m128i t1 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s - 1)), zero);
    const __m128i t2 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s)), zero);
    const __m128i t3 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 1)), zero);
    const __m128i t4 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 2)), zero);
    __m128i lo = _mm_add_epi32(add[0], _mm_madd_epi16(_mm_unpacklo_epi16(t0, t1), w[0]));
    __m128i hi = _mm_add_epi32(add[1], _mm_madd_epi16(_mm_unpackhi_epi16(t0, t1), w[1]));
    lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(t2, t3), w[2]));
    hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(t2, t3), w[3]));
    lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(t4, zero), w[4]));
    hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(t4, zero), w[5]));
    return _mm_packs_epi32(_mm_sra_epi32(lo, shift), _mm_sra_epi32(hi, shift));
}

// A whole line of pixels in place, 8 pixels (24 samples, three vectors of 8 16-bit lanes) at a
// time: sample i of channel p = i mod 3 is the sum over taps k = -2..2 of m[p][p + k] x[i + k]
// (weight 0 where p + k is another pixel's), made with pmaddwd on the tap pairs (-2, -1),
// (0, 1) and (2, 0). A block reads two samples on either side, weighted 0, so the first
// pixel and the pixels of the last partial block take the per-pixel form.
void ApplyLine(const Transform3& t, uint8_t* line, int pixels)
{
    alignas(16) int16_t w[3][6][8]; // [vector][pair and half][lanes as pairs]
    alignas(16) int32_t add[3][2][4];
    for (int v = 0; v < 3; v++)
        for (int l = 0; l < 8; l++) {
            const int p = (v * 8 + l) % 3;
            auto weight = [&](int k) { return p + k >= 0 && p + k < 3 ? t.m[p][p + k] : 0; };
            for (int q = 0; q < 3; q++) {
                int16_t* pair = &w[v][2 * q + l / 4][2 * (l % 4)];
                pair[0] = static_cast<int16_t>(weight(2 * q - 2));
                pair[1] = static_cast<int16_t>(q < 2 ? weight(2 * q - 1) : 0);
            }
            add[v][l / 4][l % 4] = t.add[p];
        }
    const __m128i* wv = reinterpret_cast<const __m128i*>(w);
    const __m128i* av = reinterpret_cast<const __m128i*>(add);
    const __m128i shift = _mm_cvtsi32_si128(t.shift);
    int x = 1;
    for (; x + 9 <= pixels; x += 8) {
        uint8_t* p = line + static_cast<size_t>(x) * 3;
        const __m128i o0 = Block8(p, wv, av, shift);
        const __m128i o1 = Block8(p + 8, wv + 6, av + 2, shift);
        const __m128i o2 = Block8(p + 16, wv + 12, av + 4, shift);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(o0, o1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 16), _mm_packus_epi16(o2, o2));
    }
    Apply(t, line, line);
    for (; x < pixels; x++)
        Apply(t, line + static_cast<size_t>(x) * 3, line + static_cast<size_t>(x) * 3);
}
#else
void ApplyLine(const Transform3& t, uint8_t* line, int pixels)
{
    for (int x = 0; x < pixels; x++)
        Apply(t, line + static_cast<size_t>(x) * 3, line + static_cast<size_t>(x) * 3);
}
#endif

struct Lab {
    double L, a, b;
};

Lab ToLab(const uint8_t* in)
{
    double c[3];
    for (int i = 0; i < 3; ++i) {
        const double e = in[i] / 255.0;
        c[i] = (e > 0.04045 ? std::pow((e + 0.055) / 1.055, 2.4) : e / 12.92) * 100;
    }
    const double X = (0.4124 * c[0] + 0.3576 * c[1] + 0.1805 * c[2]) / 95.047;
    const double Y = (0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2]) / 100;
    const double Z = (0.0193 * c[0] + 0.1192 * c[1] + 0.9505 * c[2]) / 108.883;
    auto f = [](double t) { return t > 0.008856 ? std::pow(t, 1.0 / 3.0) : 7.787 * t + 16.0 / 116.0; };
    const double fx = f(X), fy = f(Y), fz = f(Z);
    return {116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
}

void FromLab(double L, double a, double b, uint8_t* out)
{
    const double hy = (L + 16) / 116;
    const double hx = hy + a / 500;
    const double hz = hy - b / 200;
    auto g = [](double h) {
        const double h3 = h * h * h;
        return h3 > 0.008856 ? h3 : (h - 16.0 / 116.0) / 7.787;
    };
    const double X = g(hx) * 95.047 / 100, Y = g(hy), Z = g(hz) * 108.883 / 100;
    const double rgb[3] = {3.2406 * X - 1.5372 * Y - 0.4986 * Z, -0.9689 * X + 1.8758 * Y + 0.0415 * Z,
                           0.0557 * X - 0.204 * Y + 1.057 * Z};
    for (int i = 0; i < 3; ++i) {
        double v = rgb[i];
        if (v >= 1)
            v = 1;
        if (v <= 0)
            v = 0;
        v = v > 0.0031308 ? 1.055 * std::pow(v, 1 / 2.4) - 0.055 : 12.92 * v;
        out[i] = static_cast<uint8_t>(static_cast<int>(v * 255 + 0.5));
    }
}

} // namespace

void KmvRGB2YUVLine(uint8_t* line, int pixels) { ApplyLine(kRgbToYuv, line, pixels); }

void KmvYUV2RGBLine(uint8_t* line, int pixels) { ApplyLine(kYuvToRgb, line, pixels); }

extern "C" {

void RGB2YUV(uint8_t* in, uint8_t* out) { Apply(kRgbToYuv, in, out); }

void YUV2RGB(uint8_t* in, uint8_t* out) { Apply(kYuvToRgb, in, out); }

void RGB2YIQ(uint8_t* in, uint8_t* out)
{
    const int R = in[0], G = in[1], B = in[2];
    out[0] = Clamp((612 * R + 1202 * G + 234 * B) >> 11);
    out[1] = Clamp((1024 * R - 471 * G - 553 * B + 262144) >> 11);
    out[2] = Clamp((414 * R - 1024 * G + 610 * B + 262144) >> 11);
}

void YIQ2RGB(uint8_t* in, uint8_t* out)
{
    const int Y = in[0], i = in[1] - 128, q = in[2] - 128;
    out[0] = Clamp((2049 * Y + 2332 * i + 1332 * q) >> 11);
    out[1] = Clamp((2049 * Y - 664 * i - 1385 * q) >> 11);
    out[2] = Clamp((2049 * Y - 2698 * i + 3646 * q) >> 11);
}

void RGB2YIQ_E(uint8_t* in, uint8_t* out)
{
    const int p0 = in[0], p1 = in[1], p2 = in[2];
    out[0] = Clamp((673 * p0 + 1321 * p1 + 258 * p2) >> 11);
    out[1] = Clamp((-639 * p0 - 1255 * p1 + 1894 * p2 + 276480) >> 11);
    out[2] = Clamp((1536 * p0 - 1285 * p1 - 251 * p2 + 253952) >> 11);
}

void YIQ2RGB_E(uint8_t* in, uint8_t* out)
{
    static constexpr Transform3 kYiqEToRgb = YccToRgb(135, 124);
    Apply(kYiqEToRgb, in, out);
}

void RGB2YUVFloat(uint8_t* in, uint8_t* out)
{
    const double r = in[0] / 255.0, g = in[1] / 255.0, b = in[2] / 255.0;
    const double Y = 0.2989 * r + 0.5866 * g + 0.1145 * b;
    const double U = -0.1687 * r - 0.3312 * g + 0.5 * b + 0.5;
    const double V = 0.5 * r - 0.4183 * g - 0.0816 * b + 0.5;
    out[0] = UnitByte(Y);
    out[1] = UnitByte(U);
    out[2] = UnitByte(V);
}

void YUV2RGBFloat(uint8_t* in, uint8_t* out)
{
    const double y = in[0] / 255.0, u = in[1] / 255.0 - 0.5, v = in[2] / 255.0 - 0.5;
    const double R = y + 1.4022 * v, G = y - 0.3456 * u - 0.7145 * v, B = y + 1.771 * u;
    out[0] = UnitByte(R);
    out[1] = UnitByte(G);
    out[2] = UnitByte(B);
}

void RGB2CMYK(uint8_t* in, uint8_t* out)
{
    const int C = 255 - in[0], M = 255 - in[1], Y = 255 - in[2];
    int K = C < M ? C : M;
    K = K < Y ? K : Y;
    out[0] = static_cast<uint8_t>(C - K);
    out[1] = static_cast<uint8_t>(M - K);
    out[2] = static_cast<uint8_t>(Y - K);
    out[3] = static_cast<uint8_t>(K);
}

void sRGB2LAB(uint8_t* in, uint8_t* out)
{
    const Lab v = ToLab(in);
    out[0] = LabByte(v.L * 255 / 100);
    out[1] = LabByte(v.a + 128);
    out[2] = LabByte(v.b + 128);
}

void LAB2sRGB(uint8_t* in, uint8_t* out)
{
    FromLab(in[0] * 100.0 / 255, in[1] - 128.0, in[2] - 128.0, out);
}

void sRGB2FaxLAB(uint8_t* in, uint8_t* out)
{
    const Lab v = ToLab(in);
    out[0] = LabByte(v.L * 255 / 100);
    out[1] = LabByte(v.a * 255 / 170 + 128);
    out[2] = LabByte(v.b * 255 / 200 + 96);
}

void FaxLAB2sRGB(uint8_t* in, uint8_t* out)
{
    FromLab(in[0] * 100.0 / 255, (in[1] - 128.0) * 170 / 255, (in[2] - 96.0) * 200 / 255, out);
}

} // extern "C"
