// Generator of EmbeddedStandard, the library's built-in ICC version 2.4 profile:
// an input-device RGB profile with Lab connection space, description
// "Printer ICC Profile". Run by the build; writes one C++ source file.
//
// Rule: the RGB data are the sRGB encoding (primaries R 0.64 0.33, G 0.30 0.60,
// B 0.15 0.06, white D65 0.3127 0.3290, the sRGB transfer curve), seen from the
// D50 connection space through the Bradford adaptation D65 -> D50.
//   chad        the Bradford matrix D65 -> D50 (sf32);
//   r/g/bXYZ    the D50-adapted colorants (columns of the adapted RGB -> XYZ matrix);
//   wtpt, bkpt  D50 white (0.9642, 1.0, 0.8249) and black (0, 0, 0);
//   r/g/bTRC    the sRGB curve sampled at 1020 evenly spaced inputs, rounded to 16 bits;
//   A2B0        one mft2 table (A2B1 and A2B2 point at the same data): identity matrix,
//               identity input and output curves of 256 entries (e * 257), a 17-point grid
//               whose node (i, j, k) holds Lab(D50) of R, G, B = i/16, j/16, k/16 in the
//               version 2 16-bit encoding (L 100 = 0xFF00, a = b = 0 at 0x8000), rounded;
//   desc        "Printer ICC Profile"; cprt "Public domain profile".
// The sizes make 39346 bytes with every tag on a 4-byte boundary; the generator checks it.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
constexpr size_t kTotal = 39346;
constexpr int kCurve = 1020, kGrid = 17, kTable = 256;

void Be32(Bytes& b, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(static_cast<uint8_t>(v >> s));
}
void Be16(Bytes& b, uint32_t v)
{
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}
void Sig(Bytes& b, const char* s)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(s[i]));
}
void S15(Bytes& b, double v) { Be32(b, static_cast<uint32_t>(static_cast<int32_t>(std::lround(v * 65536.0)))); }

using M3 = std::array<std::array<double, 3>, 3>;

M3 Mul(const M3& a, const M3& b)
{
    M3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                r[i][j] += a[i][k] * b[k][j];
    return r;
}

M3 Inverse(const M3& m)
{
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    M3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const int r1 = (j + 1) % 3, r2 = (j + 2) % 3, c1 = (i + 1) % 3, c2 = (i + 2) % 3;
            r[i][j] = (m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1]) / det;
        }
    return r;
}

std::array<double, 3> Apply(const M3& m, const std::array<double, 3>& v)
{
    return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2], m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
            m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

std::array<double, 3> XyzOf(double x, double y) { return {x / y, 1.0, (1.0 - x - y) / y}; }

double Linear(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }

double F(double t) { return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0; }

uint32_t Clamp16(double v) { return static_cast<uint32_t>(std::lround(v < 0 ? 0 : v > 65535 ? 65535 : v)); }

void Pad(Bytes& b)
{
    while (b.size() % 4)
        b.push_back(0);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.cpp\n", argv[0]);
        return 2;
    }
    const std::array<double, 3> d65 = XyzOf(0.3127, 0.3290), d50 = {0.9642, 1.0, 0.8249};
    const std::array<double, 3> prim[3] = {XyzOf(0.64, 0.33), XyzOf(0.30, 0.60), XyzOf(0.15, 0.06)};
    M3 p{};
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            p[r][c] = prim[c][r];
    const std::array<double, 3> scale = Apply(Inverse(p), d65);
    M3 rgb2xyz65{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            rgb2xyz65[r][c] = p[r][c] * scale[c];
    const M3 bradford = {{{0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}}};
    const std::array<double, 3> cs = Apply(bradford, d65), cd = Apply(bradford, d50);
    M3 diag{};
    for (int i = 0; i < 3; ++i)
        diag[i][i] = cd[i] / cs[i];
    const M3 chad = Mul(Inverse(bradford), Mul(diag, bradford));
    const M3 rgb2xyz = Mul(chad, rgb2xyz65);

    std::vector<std::pair<const char*, Bytes>> data;
    auto xyz = [](std::array<double, 3> v) {
        Bytes b;
        Sig(b, "XYZ ");
        Be32(b, 0);
        for (double x : v)
            S15(b, x);
        return b;
    };
    {
        Bytes b;
        Sig(b, "sf32");
        Be32(b, 0);
        for (const auto& row : chad)
            for (double v : row)
                S15(b, v);
        data.emplace_back("chad", b);
    }
    data.emplace_back("rXYZ", xyz({rgb2xyz[0][0], rgb2xyz[1][0], rgb2xyz[2][0]}));
    data.emplace_back("gXYZ", xyz({rgb2xyz[0][1], rgb2xyz[1][1], rgb2xyz[2][1]}));
    data.emplace_back("bXYZ", xyz({rgb2xyz[0][2], rgb2xyz[1][2], rgb2xyz[2][2]}));
    data.emplace_back("wtpt", xyz(d50));
    data.emplace_back("bkpt", xyz({0, 0, 0}));
    Bytes curve;
    Sig(curve, "curv");
    Be32(curve, 0);
    Be32(curve, kCurve);
    for (int i = 0; i < kCurve; ++i)
        Be16(curve, Clamp16(65535.0 * Linear(i / double(kCurve - 1))));
    for (const char* t : {"rTRC", "gTRC", "bTRC"})
        data.emplace_back(t, curve);
    {
        const std::string text = "Printer ICC Profile";
        Bytes b;
        Sig(b, "desc");
        Be32(b, 0);
        Be32(b, static_cast<uint32_t>(text.size() + 1));
        b.insert(b.end(), text.begin(), text.end());
        b.push_back(0);
        b.insert(b.end(), 4 + 4 + 2 + 1 + 67, 0); // no Unicode or ScriptCode description
        data.emplace_back("desc", b);
    }
    {
        Bytes b;
        Sig(b, "mft2");
        Be32(b, 0);
        b.push_back(3);
        b.push_back(3);
        b.push_back(kGrid);
        b.push_back(0);
        for (int i = 0; i < 9; ++i)
            S15(b, i % 4 == 0 ? 1.0 : 0.0);
        Be16(b, kTable);
        Be16(b, kTable);
        for (int c = 0; c < 3; ++c)
            for (int e = 0; e < kTable; ++e)
                Be16(b, static_cast<uint32_t>(e * 257));
        for (int i = 0; i < kGrid; ++i)
            for (int j = 0; j < kGrid; ++j)
                for (int k = 0; k < kGrid; ++k) {
                    const std::array<double, 3> lin = {Linear(i / 16.0), Linear(j / 16.0), Linear(k / 16.0)};
                    const std::array<double, 3> x = Apply(rgb2xyz, lin);
                    const double fx = F(x[0] / d50[0]), fy = F(x[1] / d50[1]), fz = F(x[2] / d50[2]);
                    const double L = 116.0 * fy - 16.0, a = 500.0 * (fx - fy), bb = 200.0 * (fy - fz);
                    Be16(b, Clamp16(L * 652.80));
                    Be16(b, Clamp16((a + 128.0) * 256.0));
                    Be16(b, Clamp16((bb + 128.0) * 256.0));
                }
        for (int c = 0; c < 3; ++c)
            for (int e = 0; e < kTable; ++e)
                Be16(b, static_cast<uint32_t>(e * 257));
        data.emplace_back("A2B0", b);
    }
    {
        const std::string text = "Public domain profile";
        Bytes b;
        Sig(b, "text");
        Be32(b, 0);
        b.insert(b.end(), text.begin(), text.end());
        b.push_back(0);
        data.emplace_back("cprt", b);
    }

    // Tag table: cprt, desc, chad, the colorants, the points, the curves, the three A2B entries.
    const char* order[] = {"cprt", "desc", "chad", "rXYZ", "gXYZ", "bXYZ", "wtpt", "bkpt",
                           "rTRC", "gTRC", "bTRC", "A2B0", "A2B1", "A2B2"};
    const size_t tags = sizeof order / sizeof order[0];
    Bytes body;
    const size_t start = 128 + 4 + 12 * tags;
    std::vector<std::pair<size_t, size_t>> place(data.size());
    for (size_t d = 0; d < data.size(); ++d) {
        Pad(body);
        place[d] = {start + body.size(), data[d].second.size()};
        body.insert(body.end(), data[d].second.begin(), data[d].second.end());
    }
    Bytes out;
    Be32(out, static_cast<uint32_t>(start + body.size()));
    Be32(out, 0);                // no preferred CMM
    Be32(out, 0x02400000u);      // version 2.4
    Sig(out, "scnr");
    Sig(out, "RGB ");
    Sig(out, "Lab ");
    for (int i = 0; i < 6; ++i)  // date 2000-01-01 00:00:00
        Be16(out, i == 0 ? 2000 : i < 3 ? 1 : 0);
    Sig(out, "acsp");
    out.resize(64, 0);           // platform, flags, manufacturer, model, attributes
    Be32(out, 0);                // perceptual
    for (double v : d50)
        S15(out, v);
    out.resize(128, 0);          // creator, ID, reserved
    Be32(out, static_cast<uint32_t>(tags));
    for (const char* t : order) {
        const std::string want = std::string(t).rfind("A2B", 0) == 0 ? "A2B0" : t;
        size_t d = 0;
        while (want != data[d].first)
            ++d;
        Sig(out, t);
        Be32(out, static_cast<uint32_t>(place[d].first));
        Be32(out, static_cast<uint32_t>(place[d].second));
    }
    out.insert(out.end(), body.begin(), body.end());
    if (out.size() != kTotal) {
        std::fprintf(stderr, "EmbeddedStandard would be %zu bytes, not %zu\n", out.size(), kTotal);
        return 1;
    }

    FILE* f = std::fopen(argv[1], "w");
    if (!f)
        return 1;
    std::fprintf(f, "// Generated by imaging/tables/icc_embedded_gen.cc; do not edit.\n#include \"kmv_icc.h\"\n\n"
                    "extern \"C\" const uint8_t EmbeddedStandard[EMBEDDED_STANDARD_BYTES] = {\n");
    for (size_t i = 0; i < out.size(); ++i)
        std::fprintf(f, "%u,%s", out[i], i % 24 == 23 ? "\n" : "");
    std::fprintf(f, "};\n");
    return std::fclose(f) == 0 ? 0 : 1;
}
