// Table-driven converters: gray and RGB lines through the 1D table (columns
// R, G, B and gray), and subtractive outputs, the Lab tables and the glossy and
// matte media tables through trilinear lookup in the 3D table.
#include <cstring>

#include "color/convert_line.h"
#include "color/lut_interp.h"

namespace {

using kmv::ColorLine;

// The line with the job's 1D table: 8-bit entries at 4 v + c, or 16-bit ones.
struct Line1D : ColorLine {
    const uint8_t* t8 = nullptr;
    const uint16_t* t16 = nullptr;
    explicit Line1D(int job) : ColorLine(job)
    {
        if (!rec)
            return;
        t16 = rec->table16;
        t8 = t16 ? nullptr : static_cast<const uint8_t*>(rec->table);
    }
    uint32_t T(uint32_t v, int c) const { return t8[4 * v + c]; }
    uint32_t T16(uint32_t v, int c) const { return t16[4 * v + c]; }
};

inline uint32_t Average(uint32_t r, uint32_t g, uint32_t b) { return (2 * r + 2 * g + 2 * b + 3) / 6; }

template <typename Body>
void With8(int job, Body body)
{
    kmv::RunLine<Line1D>(job, [](const Line1D& L) { return L.t8 && L.info->convLine; }, body);
}

template <typename Body>
void With16(int job, Body body)
{
    kmv::RunLine<Line1D>(job, [](const Line1D& L) { return L.t16 && L.info->convLine; }, body);
}

// The line with the job's 3D table: the table of a pixel by its tag (a record
// of one table serves every tag from it).
struct Line3D : ColorLine {
    LutTable* t = nullptr;
    explicit Line3D(int job) : ColorLine(job)
    {
        if (rec)
            t = static_cast<LutTable*>(rec->table);
    }
};

// Four bytes a pixel at 4 x from the three levels of level(x). The cell
// fractions of the 256 levels are taken once a line.
template <typename Levels>
void Cubic(int job, Levels level)
{
    kmv::RunLine<Line3D>(job, [](const Line3D& L) { return L.t && L.info->convLine; }, [&](const Line3D& L) {
        const kmv::TrilinearTable image(L.t, 0), graphic(L.t, L.rec->graphicOffset);
        uint8_t f[256];
        for (uint32_t v = 0; v < 256; ++v)
            f[v] = static_cast<uint8_t>(image.Fraction(v));
        const uint8_t* tags = L.info->tagLine;
        uint8_t* out = L.info->convLine;
        for (int x = L.left; x <= L.right; ++x) {
            uint32_t r, g, b;
            level(L.info->pixelLine, x, r, g, b);
            const kmv::TrilinearTable& table = (tags[x] & 3) == KMV_TAG_IMAGE ? image : graphic;
            kmv::StoreWord(out + 4 * x, table.Lookup(r, g, b, f[r], f[g], f[b]));
        }
    });
}

} // namespace

extern "C" {

// Equal codes: every sample through its channel's column. Channels past the
// fourth (the light inks of codes 5 to 7) have no column of their own and go
// through the column of their dark ink.
void LUTSPC2SPC(int job)
{
    With8(job, [](const Line1D& L) {
        const int n = L.info->channelsIn;
        int column[7] = {0, 1, 2, 3, 0, 1, 2}; // ..., light cyan, light magenta, light yellow
        if (L.info->HTColorI == KMV_COLOR_CMYCM)
            column[4] = 1; // C, M, Y, light cyan, light magenta
        uint8_t* px = L.info->pixelLine;
        for (int x = L.left; x <= L.right; ++x)
            for (int c = 0; c < n; ++c)
                px[n * x + c] = static_cast<uint8_t>(L.T(px[n * x + c], column[c]));
    });
}

void LUTSPC2SPC16(int job)
{
    With16(job, [](const Line1D& L) {
        uint16_t* px = L.In16();
        for (int x = L.left; x <= L.right; ++x)
            for (int c = 0; c < 3; ++c)
                px[3 * x + c] = static_cast<uint16_t>(L.T16(px[3 * x + c], c));
    });
}

void LUTGray2Gray(int job)
{
    With8(job, [](const Line1D& L) {
        uint8_t* px = L.info->pixelLine;
        for (int x = L.left; x <= L.right; ++x)
            px[x] = static_cast<uint8_t>(L.T(px[x], 3));
    });
}

void LUTGray2Gray16(int job)
{
    With16(job, [](const Line1D& L) {
        uint16_t* px = L.In16();
        for (int x = L.left; x <= L.right; ++x)
            px[x] = static_cast<uint16_t>(L.T16(px[x], 3));
    });
}

void LUTGray2RGB(int job)
{
    With8(job, [](const Line1D& L) {
        const uint8_t* px = L.info->pixelLine;
        uint8_t* out = L.info->convLine;
        for (int x = L.left; x <= L.right; ++x)
            out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = static_cast<uint8_t>(L.T(px[x], 3));
    });
}

void LUTGray2RGB16(int job)
{
    With16(job, [](const Line1D& L) {
        const uint16_t* px = L.In16();
        uint16_t* out = L.Out16();
        for (int x = L.left; x <= L.right; ++x)
            out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = static_cast<uint16_t>(L.T16(px[x], 3));
    });
}

void LUTRGB2Gray(int job)
{
    With8(job, [](const Line1D& L) {
        const uint8_t* px = L.info->pixelLine;
        for (int x = L.left; x <= L.right; ++x) {
            const uint8_t* p = px + 3 * x;
            L.info->convLine[x] = static_cast<uint8_t>(Average(L.T(p[0], 0), L.T(p[1], 1), L.T(p[2], 2)));
        }
    });
}

void LUTRGB2Gray16(int job)
{
    With16(job, [](const Line1D& L) {
        const uint16_t* px = L.In16();
        uint16_t* out = L.Out16();
        for (int x = L.left; x <= L.right; ++x) {
            const uint16_t* p = px + 3 * x;
            out[x] = static_cast<uint16_t>(Average(L.T16(p[0], 0), L.T16(p[1], 1), L.T16(p[2], 2)));
        }
    });
}

void LUTRGB2Mono(int job)
{
    With8(job, [](const Line1D& L) {
        uint8_t* px = L.info->pixelLine;
        for (int x = L.left; x <= L.right; ++x) {
            uint8_t* p = px + 3 * x;
            p[0] = p[2] = p[1] = static_cast<uint8_t>(L.T(p[1], 1));
        }
    });
}

void LUTRGB2Mono16(int job)
{
    With16(job, [](const Line1D& L) {
        uint16_t* px = L.In16();
        for (int x = L.left; x <= L.right; ++x) {
            uint16_t* p = px + 3 * x;
            p[0] = p[2] = p[1] = static_cast<uint16_t>(L.T16(p[1], 1));
        }
    });
}

void LUTRGB2Green(int job)
{
    With8(job, [](const Line1D& L) {
        const uint8_t* px = L.info->pixelLine;
        for (int x = L.left; x <= L.right; ++x)
            L.info->convLine[x] = static_cast<uint8_t>(L.T(px[3 * x + 1], 1));
    });
}

void LUTRGB2Green16(int job)
{
    With16(job, [](const Line1D& L) {
        const uint16_t* px = L.In16();
        uint16_t* out = L.Out16();
        for (int x = L.left; x <= L.right; ++x)
            out[x] = static_cast<uint16_t>(L.T16(px[3 * x + 1], 1));
    });
}

void LUTRGB2CMYK(int job)
{
    Cubic(job, [](const uint8_t* px, int x, uint32_t& r, uint32_t& g, uint32_t& b) {
        r = px[3 * x], g = px[3 * x + 1], b = px[3 * x + 2];
    });
}

void LUTGray2CMYK(int job)
{
    Cubic(job, [](const uint8_t* px, int x, uint32_t& r, uint32_t& g, uint32_t& b) { r = g = b = px[x]; });
}

// In place: the first three result bytes of the pixel's lookup.
void LUTSPC2PSC(int job)
{
    kmv::RunLine<Line3D>(job, [](const Line3D& L) { return L.t != nullptr; }, [](const Line3D& L) {
        const kmv::TrilinearTable image(L.t, 0), graphic(L.t, L.rec->graphicOffset);
        const uint8_t* tags = L.info->tagLine;
        uint8_t* px = L.info->pixelLine;
        for (int x = L.left; x <= L.right; ++x) {
            uint8_t* p = px + 3 * x;
            const kmv::TrilinearTable& table = (tags[x] & 3) == KMV_TAG_IMAGE ? image : graphic;
            uint8_t v[4];
            kmv::StoreWord(v, table.Lookup(p[0], p[1], p[2]));
            std::memcpy(p, v, 3);
        }
    });
}

} // extern "C"
