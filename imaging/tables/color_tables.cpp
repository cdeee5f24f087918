// Built-in colour tables: the toner-save and gray-save K curves, the
// under-colour-removal K curve, the engines' gray output curves and the RGB
// fallback 3D table.
//
// Only some values of these tables are fixed (the curves list 17 of 256
// points); the rest come from the rules below, evaluated at compile time.
#include "kmv_color.h"

namespace {

struct Knots {
    int count;
    int x[20];
    int y[20];
};

// Piecewise-linear interpolation through every knot, rounded to the nearest
// integer (halves up). Between two knots the value moves monotonically from one
// knot value to the next, so a non-decreasing (non-increasing) knot list gives a
// non-decreasing (non-increasing) curve that passes through every knot exactly.
constexpr uint8_t Interp(const Knots& k, int i)
{
    int s = 0;
    while (s + 2 < k.count && i > k.x[s + 1])
        ++s;
    const int x0 = k.x[s], x1 = k.x[s + 1], y0 = k.y[s], y1 = k.y[s + 1];
    const int num = (y1 - y0) * (i - x0);
    const int d = x1 - x0;
    // round num / d to nearest, for either sign of num
    const int q = num >= 0 ? (2 * num + d) / (2 * d) : -((-2 * num + d) / (2 * d));
    return static_cast<uint8_t>(y0 + q);
}

// The curves list their values at 0, 16, ..., 240 and 255.
constexpr Knots Curve(const int (&v)[17])
{
    Knots k{};
    k.count = 17;
    for (int i = 0; i < 17; ++i) {
        k.x[i] = i < 16 ? 16 * i : 255;
        k.y[i] = v[i];
    }
    return k;
}

constexpr int kTonerLight[17] = {39, 55, 71, 86, 100, 115, 129, 143, 156, 169, 181, 193, 205, 218, 230, 243, 255};
constexpr int kTonerLighter[17] = {57, 77, 95, 113, 129, 144, 159, 173, 187, 195, 203, 212, 220, 228, 237, 246, 255};
constexpr int kTonerLightest[17] = {93, 111, 128, 143, 158, 172, 186, 199, 211, 217, 222, 227, 232, 238, 243, 249, 255};
constexpr int kGrayLight[17] = {68, 88, 103, 116, 129, 141, 153, 164, 175, 186, 196, 207, 217, 227, 236, 246, 255};
constexpr int kGrayLighter[17] = {90, 121, 137, 150, 161, 171, 181, 190, 198, 206, 214, 222, 229, 236, 243, 249, 255};
constexpr int kGrayLightest[17] = {140, 178, 190, 199, 206, 212, 218, 223, 227, 232, 235, 239, 243, 246, 249, 252, 255};

constexpr Knots kTL = Curve(kTonerLight);
constexpr Knots kTLr = Curve(kTonerLighter);
constexpr Knots kTLst = Curve(kTonerLightest);
constexpr Knots kGL = Curve(kGrayLight);
constexpr Knots kGLr = Curve(kGrayLighter);
constexpr Knots kGLst = Curve(kGrayLightest);

// ucrKCurve: K for a neutral level. It holds 255 from 0 to 28, then falls
// through the listed values at 32, 48, ..., 240 and 255 (knot 28 keeps the
// flat start flat; the 255 at 16 lies on it).
constexpr Knots Ucr()
{
    constexpr int v[17] = {255, 255, 251, 233, 215, 196, 176, 155, 136, 117, 101, 86, 73, 60, 45, 25, 0};
    Knots k{};
    k.count = 18;
    int n = 0;
    for (int i = 0; i < 17; ++i) {
        const int x = i < 16 ? 16 * i : 255;
        if (x == 32) {
            k.x[n] = 28;
            k.y[n++] = 255;
        }
        k.x[n] = x;
        k.y[n++] = v[i];
    }
    return k;
}
constexpr Knots kUcr = Ucr();

// grayCurveEngine1 and grayCurveEngine2: gray output curves of the matrix
// converters. The listed values at 0, 16, ..., 240 and 255 are knots, and so is
// the end of each flat run (the last 0, the first 255): a straight line
// through neighbouring knots, rounded as above, so each run stays flat exactly
// as far as it is given and the curve rises between the runs.
constexpr Knots EngineCurve(const int (&v)[17], int lastZero, int firstFull)
{
    Knots k{};
    for (int i = 0; i < 17; ++i) {
        const int x = i < 16 ? 16 * i : 255;
        if (x > lastZero && k.x[k.count - 1] < lastZero) {
            k.x[k.count] = lastZero;
            k.y[k.count++] = 0;
        }
        if (x > firstFull && k.x[k.count - 1] < firstFull) {
            k.x[k.count] = firstFull;
            k.y[k.count++] = 255;
        }
        k.x[k.count] = x;
        k.y[k.count++] = v[i];
    }
    return k;
}
constexpr int kEngine1[17] = {0, 0, 8, 36, 64, 91, 114, 136, 156, 174, 191, 207, 222, 239, 255, 255, 255};
constexpr int kEngine2[17] = {0, 0, 10, 33, 58, 82, 104, 125, 145, 163, 181, 197, 212, 227, 241, 255, 255};
constexpr Knots kE1 = EngineCurve(kEngine1, 26, 222);
constexpr Knots kE2 = EngineCurve(kEngine2, 24, 240);

constexpr uint8_t Identity(const Knots&, int i) { return static_cast<uint8_t>(i); }

// Solvane3DTable: the identity of RGB in the descending level order of the
// table files (node t of an axis stands for input level 255 - 16 t), node
// values clamped at 0: node (i, j, k) = (S(i), S(j), S(k)), S(t) = max(0, 255 - 16 t).
constexpr uint8_t SolvaneLevel(int t) { return static_cast<uint8_t>(16 * t > 255 ? 0 : 255 - 16 * t); }

} // namespace

#define KMV_E(f, c, i) f(c, i)
#define KMV_S4(f, c, b) KMV_E(f, c, b), KMV_E(f, c, (b) + 1), KMV_E(f, c, (b) + 2), KMV_E(f, c, (b) + 3)
#define KMV_S16(f, c, b) KMV_S4(f, c, b), KMV_S4(f, c, (b) + 4), KMV_S4(f, c, (b) + 8), KMV_S4(f, c, (b) + 12)
#define KMV_S64(f, c, b) KMV_S16(f, c, b), KMV_S16(f, c, (b) + 16), KMV_S16(f, c, (b) + 32), KMV_S16(f, c, (b) + 48)
#define KMV_S256(f, c) KMV_S64(f, c, 0), KMV_S64(f, c, 64), KMV_S64(f, c, 128), KMV_S64(f, c, 192)

extern "C" {
const uint8_t TONERGRAY[256] = {KMV_S256(Identity, kTL)};
const uint8_t TONERSAVELIGHT[256] = {KMV_S256(Interp, kTL)};
const uint8_t TONERSAVELIGHTER[256] = {KMV_S256(Interp, kTLr)};
const uint8_t TONERSAVELIGHTEST[256] = {KMV_S256(Interp, kTLst)};
const uint8_t GRAYSAVELIGHT[256] = {KMV_S256(Interp, kGL)};
const uint8_t GRAYSAVELIGHTER[256] = {KMV_S256(Interp, kGLr)};
const uint8_t GRAYSAVELIGHTEST[256] = {KMV_S256(Interp, kGLst)};
const uint8_t ucrKCurve[256] = {KMV_S256(Interp, kUcr)};
const uint8_t grayCurveEngine1[256] = {KMV_S256(Interp, kE1)};
const uint8_t grayCurveEngine2[256] = {KMV_S256(Interp, kE2)};
}

// One node n of the 17-point grid (R outermost, B innermost) as its three bytes.
#define KMV_NODE(c, n) SolvaneLevel((n) / 289), SolvaneLevel((n) / 17 % 17), SolvaneLevel((n) % 17)
#define KMV_N4(c, b) KMV_S4(KMV_NODE, c, b)
#define KMV_N16(c, b) KMV_N4(c, b), KMV_N4(c, (b) + 4), KMV_N4(c, (b) + 8), KMV_N4(c, (b) + 12)
#define KMV_N64(c, b) KMV_N16(c, b), KMV_N16(c, (b) + 16), KMV_N16(c, (b) + 32), KMV_N16(c, (b) + 48)
#define KMV_N256(c, b) KMV_N64(c, b), KMV_N64(c, (b) + 64), KMV_N64(c, (b) + 128), KMV_N64(c, (b) + 192)
#define KMV_N1024(c, b) KMV_N256(c, b), KMV_N256(c, (b) + 256), KMV_N256(c, (b) + 512), KMV_N256(c, (b) + 768)
#define KMV_N4096(c, b) KMV_N1024(c, b), KMV_N1024(c, (b) + 1024), KMV_N1024(c, (b) + 2048), KMV_N1024(c, (b) + 3072)

// 17^3 = 4913 = 4096 + 512 + 256 + 32 + 16 + 1 nodes.
extern "C" const uint8_t Solvane3DTable[14739] = {
    KMV_N4096(0, 0), KMV_N256(0, 4096), KMV_N256(0, 4352), KMV_N256(0, 4608),
    KMV_N16(0, 4864), KMV_N16(0, 4880), KMV_N16(0, 4896), KMV_NODE(0, 4912)};

static_assert(sizeof(Solvane3DTable) == 14739, "17^3 nodes of three bytes");
