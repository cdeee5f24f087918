// Black-only corrections of a line already converted from 8-bit RGB to CMYK:
// neutral and near-neutral colours move onto black ink, near-yellow colours
// lose their cyan, magenta and black. They have the form of the conversion
// record's follow-up step and leave curSlot alone.
#include <cstdlib>

#include "core/line_view.h"
#include "kmv_icc.h"

namespace {

constexpr int kW64[64] = {0,   5,   10,  15,  21,  26,  32,  37,  43,  48,  54,  60,  66,  72,  78,  84,
                          90,  95,  100, 105, 110, 115, 120, 125, 130, 134, 139, 143, 148, 152, 157, 161,
                          165, 170, 174, 178, 182, 186, 190, 193, 197, 201, 204, 208, 211, 215, 218, 221,
                          224, 227, 230, 233, 235, 238, 240, 242, 245, 247, 249, 250, 252, 253, 254, 255};

inline int Darkness(int r, int g, int b) { return (65535 - 77 * r - 150 * g - 29 * b) >> 8; }

inline void Blend(uint8_t* o, int w, int k)
{
    o[0] = static_cast<uint8_t>((o[0] * w) >> 8);
    o[1] = static_cast<uint8_t>((o[1] * w) >> 8);
    o[2] = static_cast<uint8_t>((o[2] * w) >> 8);
    o[3] = static_cast<uint8_t>((((k - o[3]) * (256 - w)) >> 8) + o[3]);
}

inline void Black(uint8_t* o, int r)
{
    o[0] = o[1] = o[2] = 0;
    o[3] = static_cast<uint8_t>(255 - r);
}

// Graphic pixels close to neutral blend toward black by their chroma spread.
inline void NeutralGraphic(const uint8_t* p, uint8_t* o)
{
    const int r = p[0], g = p[1], b = p[2];
    const int rg = std::abs(r - g), gb = std::abs(g - b), br = std::abs(b - r);
    if (rg >= 64 || gb >= 64)
        return;
    if (r == g && g == b) {
        Black(o, r);
        return;
    }
    if (br >= 64)
        return;
    const int m = rg > gb ? (rg > br ? rg : br) : (gb > br ? gb : br);
    const int k = Darkness(r, g, b);
    int w;
    if (k > 63) {
        w = kW64[m];
    } else {
        const int q = (64 * m) / k;
        w = q < 64 ? kW64[q] : 256;
    }
    Blend(o, w, k);
}

inline void Yellow(const uint8_t* p, uint8_t* o)
{
    const int r = p[0], g = p[1], b = p[2];
    const int s = 510 - r - g;
    if (s < 8 && (r < g ? r : g) > b) {
        const int d = std::abs(r - g) > s ? std::abs(r - g) : s;
        const int w2 = 32 * d;
        o[0] = static_cast<uint8_t>((o[0] * w2) >> 8);
        o[1] = static_cast<uint8_t>((o[1] * w2) >> 8);
        o[3] = static_cast<uint8_t>((o[3] * w2) >> 8);
    }
}

enum class Style { TextPhoto, Graphic, Photo };

template <Style S>
int Correct(int32_t job)
{
    const kmv::LineView line(job); // the range only: the corrections never pass the line on
    SourceInfo* s = line.info;
    // Only a line converted from 8-bit RGB to four-byte CMYK has the samples read here.
    if (!s || s->HTColorI != KMV_COLOR_RGB || s->is16Bit || s->channelsIn < 3 || s->HTColorO != KMV_COLOR_CMYK ||
        !s->pixelLine || !s->convLine || !s->tagLine)
        return 0;
    void* form2 = S == Style::Graphic && s->colorConvertRec ? s->colorConvertRec->icmForm2 : nullptr;
    for (int x = line.left; x <= line.right; ++x) {
        const int t = s->tagLine[x] & 3;
        if (t == KMV_TAG_BACKGROUND)
            continue;
        const uint8_t* p = s->pixelLine + 3 * x;
        uint8_t* o = s->convLine + 4 * x;
        if (S == Style::Photo) {
            if (t != KMV_TAG_IMAGE && p[0] < 32 && p[1] < 32 && p[2] < 32) {
                const int m = p[0] > p[1] ? (p[0] > p[2] ? p[0] : p[2]) : (p[1] > p[2] ? p[1] : p[2]);
                if (m == 0) {
                    o[0] = o[1] = o[2] = 0;
                    o[3] = 255;
                } else {
                    Blend(o, 8 * m, Darkness(p[0], p[1], p[2]));
                }
            }
        } else if (t == KMV_TAG_GRAPHIC) {
            NeutralGraphic(p, o);
        } else if (t == KMV_TAG_TEXT) {
            if (p[0] == p[1] && p[1] == p[2])
                Black(o, p[0]);
        } else if (S == Style::Graphic && form2) {
            IccTranslate(form2, p, ICC_FORMAT_RGB8, 1, o, ICC_FORMAT_CMYK8);
        }
        Yellow(p, o);
    }
    return 0;
}

} // namespace

extern "C" int BlackOnlyTextPhoto(int32_t job) { return Correct<Style::TextPhoto>(job); }
extern "C" int BlackOnlyGraphic(int32_t job) { return Correct<Style::Graphic>(job); }
extern "C" int BlackOnlyPhoto(int32_t job) { return Correct<Style::Photo>(job); }
