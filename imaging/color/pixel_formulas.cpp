// One-pixel colour-space formulas: YCbCr, YIQ, CMYK, CIE Lab and fax Lab.
// Every function reads its whole input pixel before writing, so in may equal out
// (RGB2CMYK excepted: its output pixel is larger).
#include <cmath>
#include <cstdint>

#include "kmv_color.h"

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

// Luma and two colour differences back to RGB, the differences centred on uZero and vZero.
inline void YccToRGB(const uint8_t* in, uint8_t* out, int uZero, int vZero)
{
    const int Y = in[0], u = in[1] - uZero, v = in[2] - vZero;
    out[0] = Clamp((512 * Y + 719 * v) >> 9);
    out[1] = Clamp((512 * Y - 176 * u - 366 * v) >> 9);
    out[2] = Clamp((512 * Y + 907 * u) >> 9);
}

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

extern "C" {

void RGB2YUV(uint8_t* in, uint8_t* out)
{
    const int R = in[0], G = in[1], B = in[2];
    out[0] = Clamp((612 * R + 1202 * G + 233 * B) >> 11);
    out[1] = Clamp((-346 * R - 678 * G + 1024 * B + 262144) >> 11);
    out[2] = Clamp((1024 * R - 857 * G - 167 * B + 262144) >> 11);
}

void YUV2RGB(uint8_t* in, uint8_t* out) { YccToRGB(in, out, 128, 128); }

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

void YIQ2RGB_E(uint8_t* in, uint8_t* out) { YccToRGB(in, out, 135, 124); }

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
