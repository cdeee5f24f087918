// Matrix gamma: colour temperature and gamma correction of gray and RGB input
// lines. The set-up fills the caller's tables once; the line functions only
// look samples up and mix three channels with a fixed-point matrix.
#include <cmath>
#include <cstring>

#include "color/color_adjust.h"

namespace {

using kmv_adjust::RoundToLevel;
using kmv_adjust::Samples16;

// Temperature matrices, row k holding the weights of input channel k.
constexpr double kTemperature1[9] = {1.062183247,  -0.006515247, -0.008881413, 0.044403149, 0.977493,
                                     -0.009521772, 0.012195704,  0.004942476,  0.749821016};
constexpr double kTemperature3[9] = {0.943833959,  0.005190112,  0.010348857,  -0.036009242, 1.012270416,
                                     0.011623048,  -0.013744115, -0.006468636, 1.304853148};
// The three weights that feed each output channel sum to 1 within rounding (1.398283138 -
// 0.398283005 + 0.0000000965 for the first), so equal linear inputs stay practically equal and
// grays keep their neutrality. The other two temperature matrices do not have this property.
constexpr double kTemperature12[9] = {1.398283138,  6.09219e-08, 2.17237e-08, -0.398283005, 0.999999981,
                                      -0.04293832, 9.64981e-08, 1.33231e-08, 1.04293828};
constexpr double kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// An unlisted temperature is not an error: it gets the identity matrix, so the channels are not
// mixed but still pass through the linearisation and the output exponent.
const double* TemperatureMatrix(int32_t temperature)
{
    switch (temperature) {
    case 1: return kTemperature1;
    case 3: return kTemperature3;
    case 12: return kTemperature12;
    default: return kIdentity;
    }
}

// gammaTable[i] = N * (i / N)^exponent for i = 0 .. N.
template <class T>
void PowerTable(T* table, int32_t n, double exponent)
{
    // The end value n is included, so the table needs n + 1 entries: 256 for n = 255, 65536 for n
    // = 65535. The exponent must be positive, which keeps entry 0 at 0 and entry n at n.
    for (int32_t i = 0; i <= n; ++i)
        table[i] = static_cast<T>(RoundToLevel(n * std::pow(i / static_cast<double>(n), exponent), n));
}

// gammaTable[i] = N * ((i / N)^2.2)^e: the 2.2 linearisation and the output exponent in one.
template <class T>
void GrayTemperatureTable(T* table, int32_t n, double e)
{
    for (int32_t i = 0; i <= n; ++i)
        table[i] =
            static_cast<T>(RoundToLevel(n * std::pow(std::pow(i / static_cast<double>(n), 2.2), e), n));
}

// Fixed-point matrix: trunc(scale * m + 0.5), which for negative weights truncates toward zero.
void FixedMatrix(int32_t* matrix, const double* m, double scale)
{
    // For example, -0.006515247 at scale 65536 is -426.98, plus 0.5 is -426.48, stored as -426.
    for (int k = 0; k < 9; ++k)
        matrix[k] = static_cast<int32_t>(scale * m[k] + 0.5);
}

inline int32_t Clamp64(int64_t v, int64_t hi) { return static_cast<int32_t>(v < 0 ? 0 : (v > hi ? hi : v)); }

} // namespace

extern "C" {

// Fills the tables and picks the line function that reads them, so the two belong together. The
// caller provides gammaTable with 256 bytes for 8-bit gray, 1024 for 8-bit RGB with a temperature
// and 65536 16-bit entries for 16-bit samples, linearTable with 256 or 4096 entries, and matrix
// with 9.
KMVProfileLineFn MatrixGammaSetting(int32_t colorCode, int32_t temperature, int32_t gamma, int32_t* linearTable,
                                    int32_t* matrix, uint8_t* gammaTable)
{
    if (gammaTable == nullptr)
        return SkipProfile;
    if (temperature == 0) {
        // Gamma only. A gamma of zero or below has no meaningful exponent: the table stays identity.
        const double g = gamma / 100.0;
        // Here gamma is in hundredths: 220 gives the exponent 1 / 2.2, which lifts level 128 to
        // about 186. With a temperature the same argument is a small signed step instead.
        const double exponent = g > 0 ? 1.0 / g : 1.0;
        if (colorCode > 10) {
            PowerTable(Samples16(gammaTable), 65535, exponent);
            return colorCode == KMV_COLOR_GRAY16 ? MatrixGammaGray16 : RawGammaRGB16;
        }
        PowerTable(gammaTable, 255, exponent);
        return colorCode == KMV_COLOR_GRAY ? MatrixGammaGray : RawGammaRGB;
    }

    // With a temperature: G = 0.4 gamma + 1, output exponent (G / 2.2) / 2.2; gamma 3 is neutral.
    // An exponent that is not positive (gamma -3 and below) falls back to the neutral one.
    const double g = 0.4 * gamma + 1.0;
    // Gamma 3 gives G = 2.2 and e = 1 / 2.2, which cancels the 2.2 linearisation. Gamma 0 gives G
    // = 1 and e of about 0.207, a lighter result.
    double e = (g / 2.2) * (1.0 / 2.2);
    if (!(e > 0) || !std::isfinite(e))
        e = 1.0 / 2.2;
    // Gray has no channels to mix, so the matrix plays no part and every nonzero temperature gives
    // the same table.
    if (colorCode == KMV_COLOR_GRAY) {
        GrayTemperatureTable(gammaTable, 255, e);
        return MatrixGammaGray;
    }
    if (colorCode == KMV_COLOR_GRAY16) {
        GrayTemperatureTable(Samples16(gammaTable), 65535, e);
        return MatrixGammaGray16;
    }
    // Only the RGB paths below need these two, so gray callers may pass null for both.
    if (linearTable == nullptr || matrix == nullptr)
        return SkipProfile;
    const double* m = TemperatureMatrix(temperature);
    // 16-bit samples are linearised from their top 12 bits to 0..65535, and the matrix has 12
    // fraction bits. MatrixGammaRGB16 relies on both scales.
    if (colorCode == KMV_COLOR_RGB16) {
        for (int32_t i = 0; i < 4096; ++i)
            linearTable[i] = RoundToLevel(65535 * std::pow(i / 4095.0, 2.2), 65535);
        FixedMatrix(matrix, m, 4096);
        uint16_t* table = Samples16(gammaTable);
        // Temperature 12 ends in the sRGB transfer curve instead of a power, so gamma has no
        // effect here. The straight part stops at 205 because 0.0031308 * 65535 is about 205.2.
        if (temperature == 12) {
            for (int32_t i = 0; i <= 205; ++i)
                table[i] = static_cast<uint16_t>(RoundToLevel(12.92 * i, 65535));
            for (int32_t i = 206; i <= 65535; ++i)
                table[i] = static_cast<uint16_t>(
                    RoundToLevel(65535 * (1.055 * std::pow(i / 65535.0, 1.0 / 2.4) - 0.055), 65535));
        } else {
            PowerTable(table, 65535, e);
        }
        return MatrixGammaRGB16;
    }
    // 8-bit samples are linearised to 0..1023 to keep more steps in the shadows, so gammaTable is
    // indexed by a 10-bit level and has 1024 entries. The matrix has 16 fraction bits.
    for (int32_t i = 0; i < 256; ++i)
        linearTable[i] = RoundToLevel(1023 * std::pow(i / 255.0, 2.2), 1023);
    FixedMatrix(matrix, m, 65536);
    if (temperature == 12) {
        // 3294.6 is 12.92 * 255, and the straight part ends at 3 because 0.0031308 * 1023 is about
        // 3.2.
        for (int32_t i = 0; i <= 3; ++i)
            gammaTable[i] = static_cast<uint8_t>(RoundToLevel(3294.6 * i / 1023, 255));
        for (int32_t i = 4; i <= 1023; ++i)
            gammaTable[i] =
                static_cast<uint8_t>(RoundToLevel(255 * (1.055 * std::pow(i / 1023.0, 1.0 / 2.4) - 0.055), 255));
    } else {
        for (int32_t i = 0; i <= 1023; ++i)
            gammaTable[i] = static_cast<uint8_t>(RoundToLevel(255 * std::pow(i / 1023.0, e), 255));
    }
    return MatrixGammaRGB;
}

// Here count is a number of samples, not pixels, and the line is overwritten in place.
void MatrixGammaGray(uint8_t* line, int32_t count, int32_t*, int32_t*, uint8_t* gammaTable, void*)
{
    for (int32_t i = 0; i < count; ++i)
        line[i] = gammaTable[line[i]];
}

void MatrixGammaGray16(uint8_t* line, int32_t count, int32_t*, int32_t*, uint8_t* gammaTable, void*)
{
    uint16_t* s = Samples16(line);
    const uint16_t* table = Samples16(gammaTable);
    for (int32_t i = 0; i < count; ++i)
        s[i] = table[s[i]];
}

void RawGammaRGB(uint8_t* line, int32_t count, int32_t* linearTable, int32_t* matrix, uint8_t* gammaTable,
                 void* form)
{
    // The table is the same for all three channels, so a line of count pixels is treated as 3 *
    // count gray samples.
    if (count > 0)
        MatrixGammaGray(line, 3 * count, linearTable, matrix, gammaTable, form);
}

void RawGammaRGB16(uint8_t* line, int32_t count, int32_t* linearTable, int32_t* matrix, uint8_t* gammaTable,
                   void* form)
{
    if (count > 0)
        MatrixGammaGray16(line, 3 * count, linearTable, matrix, gammaTable, form);
}

void MatrixGammaRGB(uint8_t* line, int32_t count, int32_t* linearTable, int32_t* matrix, uint8_t* gammaTable,
                    void*)
{
    for (int32_t x = 0; x < count; ++x, line += 3) {
        if (line[0] + line[1] + line[2] == 765)
            continue; // white stays white
        // All three samples are looked up before the first is overwritten, since each output
        // depends on all of them.
        const int64_t l0 = linearTable[line[0]], l1 = linearTable[line[1]], l2 = linearTable[line[2]];
        for (int j = 0; j < 3; ++j) {
            // Output j takes column j of the matrix, and 32768 is half a unit for rounding. With
            // the identity matrix a linear level of 225 gives 225 * 65536 + 32768, which shifts
            // back to 225.
            const int64_t v = l0 * matrix[j] + l1 * matrix[3 + j] + l2 * matrix[6 + j] + 32768;
            // Negative weights or sums above 1 can leave the range, so the clamp comes before the
            // shift and keeps the index within 0..1023.
            line[j] = gammaTable[Clamp64(v, 1023LL * 65536) >> 16];
        }
    }
}

void MatrixGammaRGB16(uint8_t* line, int32_t count, int32_t* linearTable, int32_t* matrix, uint8_t* gammaTable,
                      void*)
{
    uint16_t* s = Samples16(line);
    const uint16_t* table = Samples16(gammaTable);
    for (int32_t x = 0; x < count; ++x, s += 3) {
        const int r = s[0] >> 4, g = s[1] >> 4, b = s[2] >> 4;
        // Samples from 65520 up count as white and keep their exact value. Without this,
        // temperature 3, whose weights into the first channel sum to about 0.894, would tint
        // white.
        if (r == 4095 && g == 4095 && b == 4095)
            continue;
        const int64_t l0 = linearTable[r], l1 = linearTable[g], l2 = linearTable[b];
        for (int j = 0; j < 3; ++j) {
            const int64_t v = l0 * matrix[j] + l1 * matrix[3 + j] + l2 * matrix[6 + j] + 2048;
            s[j] = table[Clamp64(v, 65535LL * 4096) >> 12];
        }
    }
}

// Stands in wherever there is no correction, so a line function can be called without a null test.
void SkipProfile(uint8_t*, int32_t, int32_t*, int32_t*, uint8_t*, void*) {}

} // extern "C"
