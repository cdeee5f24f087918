// Per-pixel profile transform in doubles: device values through the source's
// matrix-and-curves model or A2B table into the connection space, across the
// XYZ/Lab encodings and the two illuminants, and out through the destination's
// B2A table or inverse matrix-and-curves model. Used to sample ICM forms and by
// the profile test entry, never per image pixel.
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "kmv_icc.h"

namespace {

// Truncations ignore the rounding error of the double arithmetic before them, so that a
// value that is exactly a table entry or a byte level is not one below it.
constexpr double kRoundOff = 1e-7;

double Clamp01(double v) { return v > 1.0 ? 1.0 : v >= 0.0 ? v : 0.0; } // NaN gives 0

// Linear interpolation in a table of n >= 2 entries at x in [0, 1], truncated to an integer.
double TableAt(const uint32_t* t, int64_t n, double x)
{
    const double p = static_cast<double>(n - 1) * x;
    int64_t k = static_cast<int64_t>(std::floor(p));
    // Covers x = 1, where the entry k + 1 read below would lie past the end.
    if (k >= n - 1)
        return t[n - 1];
    if (k < 0)
        k = 0;
    const double f = p - static_cast<double>(k);
    return std::trunc(t[k + 1] * f + t[k] * (1.0 - f) + kRoundOff);
}

// The connection-space values as a LUT of this range reads them: the version 2 encodings
// (16-bit: L 100 = 0xFF00, a and b 0 = 0x8000, XYZ 1.0 = 0x8000; 8-bit: L 100 = 255,
// a and b 0 = 128).
void EncodePcs(const CMS_mft_t* m, const CMS_pixel* in, double v[3])
{
    if (in->space == CMS_SPACE_LAB) {
        if (m->range == 256) {
            v[0] = in->lab[0] / 100.0;
            v[1] = (in->lab[1] + 128.0) / 255.0;
            v[2] = (in->lab[2] + 128.0) / 255.0;
        } else {
            v[0] = in->lab[0] * 652.80 / 65535.0;
            v[1] = (in->lab[1] + 128.0) * 256.0 / 65535.0;
            v[2] = (in->lab[2] + 128.0) * 256.0 / 65535.0;
        }
        return;
    }
    double x[3];
    for (int i = 0; i < 3; ++i)
        x[i] = in->xyz[i] * 32768.0 / 65535.0;
    for (int i = 0; i < 3; ++i)
        v[i] = m->matrix[i][0] * x[0] + m->matrix[i][1] * x[1] + m->matrix[i][2] * x[2];
}

// out->space selects the decoding, so the caller must set it before apply_mft runs. These formulas
// invert those in EncodePcs, apart from the matrix.
void DecodePcs(const CMS_mft_t* m, const double v[3], CMS_pixel* out)
{
    if (out->space == CMS_SPACE_LAB) {
        if (m->range == 256) {
            out->lab[0] = 100.0 * v[0];
            out->lab[1] = 255.0 * v[1] - 128.0;
            out->lab[2] = 255.0 * v[2] - 128.0;
        } else {
            out->lab[0] = v[0] * 65535.0 / 652.80;
            out->lab[1] = v[1] * 65535.0 / 256.0 - 128.0;
            out->lab[2] = v[2] * 65535.0 / 256.0 - 128.0;
        }
        return;
    }
    for (int i = 0; i < 3; ++i)
        out->xyz[i] = v[i] * 65535.0 / 32768.0;
}

// Intents 1 and 3 share table 1, intent 2 takes table 2, and other values take table 0. The result
// is null when neither the chosen table nor table 0 was loaded.
const CMS_mft_t* Pick(const RWNCMS_PROF* p, bool a2b, int intent)
{
    const CMS_mft_t* tags[3] = {a2b ? &p->A2B0 : &p->B2A0, a2b ? &p->A2B1 : &p->B2A1, a2b ? &p->A2B2 : &p->B2A2};
    const int i = intent == 1 || intent == 3 ? 1 : intent == 2 ? 2 : 0;
    // A profile without the intent's table serves it with its table 0.
    return tags[i]->range ? tags[i] : tags[0]->range ? tags[0] : nullptr;
}

bool Matrix(const RWNCMS_PROF* p) { return (p->capabilities & (CMS_CAP_INPUT_MATRIX | CMS_CAP_DISPLAY_MATRIX)) != 0; }

// The Lab cube-root function with its straight part near black. F(1) = 1 gives L = 100, and F(0) =
// 16 / 116 gives L = 0.
double F(double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0; }

// Truncates rather than rounds: 0.5 gives 127.5 and so 127. Both comparisons fail for NaN, which
// gives 0.
int Byte(double v)
{
    const double b = v * 255.0 + kRoundOff;
    return b >= 255.0 ? 255 : b > 0.0 ? static_cast<int>(b) : 0;
}

} // namespace

// A direction of 1 or more goes from device to linear values, anything lower goes back. With a
// gamma of 2.2, 0.5 becomes about 0.218 forwards. Input is clamped first, so out-of-range linear
// values end at 0 or 1.
extern "C" double lookup_curve(const CMS_curve_t* c, double x, int direction)
{
    x = Clamp01(x);
    if (c->count == 0)
        return x;
    if (c->count == 1)
        return Clamp01(std::pow(x, direction >= 1 ? c->gamma : c->inverseGamma));
    const uint32_t* t = direction >= 1 ? c->forward : c->reverse;
    if (!t)
        return x;
    return TableAt(t, c->count, x) / 65535.0;
}

// The curves must come before the matrix, because the colorants add up only in linear light.
// matrix_xyz2rgb undoes the two steps in the opposite order.
extern "C" void matrix_rgb2xyz(const RWNCMS_PROF* p, const CMS_pixel* in, CMS_pixel* out)
{
    const double lin[3] = {lookup_curve(&p->rTRC, in->rgb[0], 1), lookup_curve(&p->gTRC, in->rgb[1], 1),
                           lookup_curve(&p->bTRC, in->rgb[2], 1)};
    for (int r = 0; r < 3; ++r)
        out->xyz[r] = p->rgbToXyz[r][0] * lin[0] + p->rgbToXyz[r][1] * lin[1] + p->rgbToXyz[r][2] * lin[2];
}

extern "C" void matrix_xyz2rgb(const RWNCMS_PROF* p, const CMS_pixel* in, CMS_pixel* out)
{
    double lin[3];
    for (int r = 0; r < 3; ++r)
        lin[r] = p->xyzToRgb[r][0] * in->xyz[0] + p->xyzToRgb[r][1] * in->xyz[1] + p->xyzToRgb[r][2] * in->xyz[2];
    out->rgb[0] = lookup_curve(&p->rTRC, lin[0], -1);
    out->rgb[1] = lookup_curve(&p->gTRC, lin[1], -1);
    out->rgb[2] = lookup_curve(&p->bTRC, lin[2], -1);
}

// Runs the values through the input curves, the grid and the output curves. An unloaded table or
// unusable channel counts return early and leave out as it was.
extern "C" void apply_mft(const CMS_mft_t* m, const CMS_pixel* in, CMS_pixel* out)
{
    const int ni = m->inputChannels, no = m->outputChannels;
    if (!m->range || ni < 1 || ni > 15 || no < 1 || no > 15)
        return;
    // Inputs that the pixel doesn't supply stay 0.
    double v[15] = {};
    switch (in->space) {
    case CMS_SPACE_RGB:
        for (int i = 0; i < 3 && i < ni; ++i)
            v[i] = in->rgb[i];
        break;
    case CMS_SPACE_CMYK:
    case CMS_SPACE_CMY:
        for (int i = 0; i < 4 && i < ni; ++i)
            v[i] = in->cmyk[i];
        break;
    case CMS_SPACE_LAB:
    case CMS_SPACE_XYZ: EncodePcs(m, in, v); break;
    default: std::fputs("Unknown input colour space\n", stdout); break;
    }
    // Table values are divided by this after each stage, so every stage works on fractions from 0
    // to 1 for both 8-bit and 16-bit tables.
    const double top = static_cast<double>(m->range - 1);
    for (int i = 0; i < ni; ++i)
        v[i] = TableAt(m->inputTables[i], m->inputEntries, Clamp01(v[i])) / top;

    // Multilinear interpolation over the 2^inputs corners of the cell.
    const int g = m->clutPoints;
    int64_t base = 0;
    double r[15];
    for (int i = 0; i < ni; ++i) {
        const double q = (g - 1) * Clamp01(v[i]);
        int n = static_cast<int>(std::floor(q));
        // The last node has no cell above it, so full input uses the upper edge of the last cell:
        // with 9 points, 1.0 gives q = 8, n = 7 and a remainder of 1.
        if (n > g - 2)
            n = g - 2;
        r[i] = q - n;
        // The first input varies slowest in the grid, hence the reversed stride index. With 3
        // inputs and 9 points the steps are 81, 9 and 1.
        base += int64_t{n} * m->strides[ni - 1 - i];
    }
    double o[15] = {};
    // Bit i of corner says whether input i takes the upper node. The weights of all corners add up
    // to 1.
    for (uint32_t corner = 0; corner < (1u << ni); ++corner) {
        double w = 1.0;
        int64_t node = base;
        for (int i = 0; i < ni; ++i) {
            if (corner & (1u << i)) {
                w *= r[i];
                node += m->strides[ni - 1 - i];
            } else {
                w *= 1.0 - r[i];
            }
        }
        if (w == 0.0)
            continue;
        for (int c = 0; c < no; ++c)
            o[c] += w * (m->clut[node * no + c] / top);
    }
    for (int c = 0; c < no; ++c)
        o[c] = TableAt(m->outputTables[c], m->outputEntries, Clamp01(o[c])) / top;

    switch (out->space) {
    case CMS_SPACE_XYZ:
    case CMS_SPACE_LAB: DecodePcs(m, o, out); break;
    case CMS_SPACE_RGB:
        for (int c = 0; c < 3; ++c)
            out->rgb[c] = o[c];
        break;
    case CMS_SPACE_CMYK:
        for (int c = 0; c < 4; ++c)
            out->cmyk[c] = c < no ? o[c] : 0.0;
        break;
    case CMS_SPACE_CMY:
        for (int c = 0; c < 3; ++c)
            out->cmyk[c] = o[c];
        break;
    default: std::fputs("Unknown output colour space\n", stdout); break;
    }
}

// in and out may be the same buffer, as InitialICMForm passes them: the input is copied into px
// before a byte is written. An RGB result writes three bytes and leaves the fourth alone.
extern "C" void CMS_transform_pixel(CMS_transform* t, const uint8_t* in, uint8_t* out, int srcSpace, int dstSpace,
                                    int intent)
{
    const RWNCMS_PROF* src = t->source;
    const RWNCMS_PROF* dst = t->destination;
    if (src->colorSpace != srcSpace)
        std::fputs("Profile not match\n", stdout);
    // Every value starts at 0: a stage that is skipped leaves 0, never stale values.
    CMS_pixel px{}, pcs{}, res{};
    px.space = srcSpace;
    for (int i = 0; i < 3; ++i)
        px.rgb[i] = in[i] / 255.0;
    pcs.space = src->pcs;

    const CMS_mft_t* a2b = nullptr;
    // The source prefers its matrix model over a table, while the destination further down prefers
    // its table.
    if (Matrix(src))
        matrix_rgb2xyz(src, &px, &pcs);
    else if ((src->capabilities & (CMS_CAP_INPUT_LUT | CMS_CAP_OUTPUT_LUT)) && (a2b = Pick(src, true, intent)))
        apply_mft(a2b, &px, &pcs);
    else
        std::fputs("Unknown input device\n", stdout);

    // XYZ is made relative to the source's illuminant, and the destination's is multiplied in
    // later. Lab is already relative to white, so a Lab source skips this step.
    if (src->pcs == 0)
        for (int i = 0; i < 3; ++i)
            pcs.xyz[i] = src->illuminant[i] != 0 ? pcs.xyz[i] / src->illuminant[i] : 0.0;
    // This needs the relative values from the step above: a colour equal to the illuminant is 1,
    // 1, 1 and becomes L = 100, a = b = 0.
    if (src->pcs == 0 && dst->pcs == 1) {
        const double fx = F(pcs.xyz[0]), fy = F(pcs.xyz[1]), fz = F(pcs.xyz[2]);
        pcs.lab[0] = 116.0 * fy - 16.0;
        pcs.lab[1] = 500.0 * (fx - fy);
        pcs.lab[2] = 200.0 * (fy - fz);
        pcs.space = CMS_SPACE_LAB;
    } else if (src->pcs == 1 && dst->pcs == 0) {
        const double fy = (pcs.lab[0] + 16.0) / 116.0;
        const double fx = fy + pcs.lab[1] / 500.0, fz = fy - pcs.lab[2] / 200.0;
        pcs.xyz[0] = fx * fx * fx;
        pcs.xyz[1] = fy * fy * fy;
        pcs.xyz[2] = fz * fz * fz;
        pcs.space = CMS_SPACE_XYZ;
    }
    if (dst->pcs == 0)
        for (int i = 0; i < 3; ++i)
            pcs.xyz[i] *= dst->illuminant[i];

    res.space = dst->colorSpace;
    const CMS_mft_t* b2a = nullptr;
    if ((dst->capabilities & CMS_CAP_OUTPUT_LUT) && (b2a = Pick(dst, false, intent)))
        apply_mft(b2a, &pcs, &res);
    else if (Matrix(dst))
        matrix_xyz2rgb(dst, &pcs, &res);
    else
        std::fputs("Unknown output device\n", stdout);

    switch (dstSpace) {
    case CMS_SPACE_CMYK:
        for (int i = 0; i < 4; ++i)
            out[i] = static_cast<uint8_t>(Byte(res.cmyk[i]));
        break;
    case CMS_SPACE_RGB:
        for (int i = 0; i < 3; ++i)
            out[i] = static_cast<uint8_t>(Byte(res.rgb[i]));
        break;
    case CMS_SPACE_XYZ:
        for (int i = 0; i < 3; ++i)
            out[i] = static_cast<uint8_t>(Byte(res.xyz[i]));
        break;
    case CMS_SPACE_LAB:
        // The 8-bit Lab encoding: L 100 = 255, a and b 0 = 128.
        out[0] = static_cast<uint8_t>(Byte(res.lab[0] / 100.0));
        out[1] = static_cast<uint8_t>(Byte((res.lab[1] + 128.0) / 255.0));
        out[2] = static_cast<uint8_t>(Byte((res.lab[2] + 128.0) / 255.0));
        break;
    default: break;
    }
}

// table must hold 17 * 17 * 17 * 4 = 19652 bytes, with blue varying fastest. It is filled before
// the file is opened, so its contents are complete even when -1 is returned.
extern "C" int CMS_device_link(CMS_transform* t, int srcSpace, int dstSpace, uint8_t* table)
{
    uint8_t* e = table;
    for (int r = 0; r < 17; ++r)
        for (int g = 0; g < 17; ++g)
            for (int b = 0; b < 17; ++b, e += 4) {
                // Steps of 16 would end at 256, which doesn't fit a byte, so the last grid point
                // is 255.
                const uint8_t rgb[3] = {static_cast<uint8_t>(r == 16 ? 255 : 16 * r),
                                        static_cast<uint8_t>(g == 16 ? 255 : 16 * g),
                                        static_cast<uint8_t>(b == 16 ? 255 : 16 * b)};
                e[0] = e[1] = e[2] = e[3] = 0;
                CMS_transform_pixel(t, rgb, e, srcSpace, dstSpace, 0);
            }
    // A fixed name in the current directory: a link of that name is not followed.
    const int fd = open("link_LUT.raw", O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return -1;
    FILE* f = fdopen(fd, "wb");
    if (!f) {
        // Until fdopen succeeds the descriptor has no other owner; afterwards fclose closes it.
        close(fd);
        return -1;
    }
    const size_t bytes = 17 * 17 * 17 * 4;
    const bool ok = std::fwrite(table, 1, bytes, f) == bytes;
    // Buffered data may reach the file only at fclose, so its result counts as part of the write.
    const int closed = std::fclose(f);
    return ok ? closed : -1;
}
