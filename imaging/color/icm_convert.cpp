// ICC-table converters: per-line functions of the job handle that run the
// active part of a line through the job's ICM form. Gray inputs are expanded
// to three equal samples first, gray outputs are averaged from three.
#include <algorithm>
#include <cstdint>

#include "core/line_view.h"
#include "kmv_icc.h"

namespace {

// The active part of the job's current line and its ICM form.
struct IcmLine {
    kmv::LineView view;
    SourceInfo* s = nullptr;
    void* form = nullptr;
    int left = 0, count = 0;

    explicit IcmLine(int job) : view(job, &SourceInfo::colorConvertRec), s(view.info)
    {
        if (!s)
            return;
        form = s->colorConvertRec->icmForm;
        left = view.left;
        count = view.right >= view.left ? view.right - view.left + 1 : 0;
        if (!form || !s->pixelLine || !s->convLine)
            count = 0;
    }
    uint8_t* Px(int bytes) const { return s->pixelLine + bytes * left; }
    uint8_t* Conv(int bytes) const { return s->convLine + bytes * left; }
    uint16_t* In16() const
    {
        const ColorConvertInfo* rec = s->colorConvertRec;
        return rec->in16 ? rec->in16 : reinterpret_cast<uint16_t*>(s->pixelLine);
    }
    uint16_t* Out16() const
    {
        const ColorConvertInfo* rec = s->colorConvertRec;
        return rec->out16 ? rec->out16 : reinterpret_cast<uint16_t*>(s->convLine);
    }
    void Pass() const
    {
        if (s)
            view.Pass();
    }
};

template <typename T>
inline T Average(const T* p)
{
    return static_cast<T>((2u * p[0] + 2u * p[1] + 2u * p[2] + 3u) / 6u);
}

template <typename T>
void Expand(const T* gray, T* rgb, int count)
{
    for (int x = count - 1; x >= 0; --x) // backwards: rgb may start where gray does
        rgb[3 * x] = rgb[3 * x + 1] = rgb[3 * x + 2] = gray[x];
}

template <typename T>
void Collapse(const T* rgb, T* gray, int count)
{
    for (int x = 0; x < count; ++x)
        gray[x] = Average(rgb + 3 * x);
}

// Pixels handed to the form in chunks through a buffer of the run's own.
constexpr int kChunk = 256;

// Fax Lab in the form's Lab encoding, and back.
inline void FaxLabIn(uint8_t* p, int count)
{
    for (int x = 0; x < count; ++x, p += 3) {
        p[1] = static_cast<uint8_t>(128 + (170 * p[1] - 21633) / 255);
        p[2] = static_cast<uint8_t>(128 + (200 * p[2] - 19073) / 255);
    }
}

inline uint8_t Clamp8(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

inline void FaxLabOut(uint8_t* p, int count)
{
    for (int x = 0; x < count; ++x, p += 3) {
        p[1] = Clamp8((255 * p[1] - 32555) / 170 + 128);
        p[2] = Clamp8((255 * p[2] - 32540) / 200 + 96);
    }
}

// The input and conversion lines in samples of T (the 16-bit lines of the record for
// uint16_t), and the pixel format of three such samples.
template <typename T>
struct Lines {
    T* in;
    T* out;
    static constexpr int kFormat = sizeof(T) == 1 ? ICC_FORMAT_RGB8 : ICC_FORMAT_RGB16;
    explicit Lines(const IcmLine& L)
    {
        if constexpr (sizeof(T) == 1) {
            in = L.s->pixelLine;
            out = L.s->convLine;
        } else {
            in = L.In16();
            out = L.Out16();
        }
    }
};

template <typename T>
void RGBToRGB(int job)
{
    const IcmLine L(job);
    if (L.count) {
        T* px = Lines<T>(L).in + 3 * L.left;
        IccTranslate(L.form, px, Lines<T>::kFormat, L.count, px, Lines<T>::kFormat);
    }
    L.Pass();
}

template <typename T>
void RGBToGray(int job)
{
    const IcmLine L(job);
    if (L.count) {
        const Lines<T> l(L);
        T* px = l.in + 3 * L.left;
        IccTranslate(L.form, px, l.kFormat, L.count, px, l.kFormat);
        Collapse(px, l.out + L.left, L.count);
    }
    L.Pass();
}

// Gray expanded into the conversion line and translated there; the gray result goes back
// to the input line when Back is set.
template <typename T, bool Back>
void GrayThrough(int job)
{
    const IcmLine L(job);
    if (L.count) {
        const Lines<T> l(L);
        T* rgb = l.out + 3 * L.left;
        Expand(l.in + L.left, rgb, L.count);
        IccTranslate(L.form, rgb, l.kFormat, L.count, rgb, l.kFormat);
        if (Back)
            Collapse(rgb, l.in + L.left, L.count);
    }
    L.Pass();
}

template <typename T>
void GrayToGray(int job) { GrayThrough<T, true>(job); }
template <typename T>
void GrayToRGB(int job) { GrayThrough<T, false>(job); }

// Lab input (fax Lab rescaled first) to an output of Bytes bytes a pixel; three-byte
// outputs stay in place.
template <int Bytes, int Format>
void LabIn(int job)
{
    const IcmLine L(job);
    if (L.count) {
        if (L.s->HTMediaI == 10)
            FaxLabIn(L.Px(3), L.count);
        IccTranslate(L.form, L.Px(3), ICC_FORMAT_LAB8, L.count, Bytes == 3 ? L.Px(3) : L.Conv(Bytes), Format);
    }
    L.Pass();
}

} // namespace

extern "C" {

void ICMRGB2RGB(int job) { RGBToRGB<uint8_t>(job); }
void ICMRGB2RGB16(int job) { RGBToRGB<uint16_t>(job); }
void ICMRGB2Gray(int job) { RGBToGray<uint8_t>(job); }
void ICMRGB2Gray16(int job) { RGBToGray<uint16_t>(job); }
void ICMGray2Gray(int job) { GrayToGray<uint8_t>(job); }
void ICMGray2Gray16(int job) { GrayToGray<uint16_t>(job); }
void ICMGray2RGB(int job) { GrayToRGB<uint8_t>(job); }
void ICMGray2RGB16(int job) { GrayToRGB<uint16_t>(job); }

void ICMRGB2CMYK(int job)
{
    const IcmLine L(job);
    if (L.count) {
        const uint8_t* px = L.Px(3);
        uint8_t* out = L.Conv(4);
        IccTranslate(L.form, px, ICC_FORMAT_RGB8, L.count, out, ICC_FORMAT_CMYK8);
        if (L.s->grayGuarantee && L.s->tagLine) {
            // Neutral pixels that are not image pixels print with black alone.
            const uint8_t* tags = L.s->tagLine + L.left;
            for (int x = 0; x < L.count; ++x) {
                const uint8_t* p = px + 3 * x;
                if ((tags[x] & 3) != KMV_TAG_IMAGE && p[0] == p[1] && p[1] == p[2]) {
                    uint8_t* o = out + 4 * x;
                    o[0] = o[1] = o[2] = 0;
                    o[3] = static_cast<uint8_t>(255 - p[0]);
                }
            }
        }
    }
    L.Pass();
}

void ICMGray2CMYK(int job)
{
    const IcmLine L(job);
    uint8_t rgb[3 * kChunk];
    for (int done = 0; done < L.count; done += kChunk) {
        const int n = std::min(kChunk, L.count - done);
        Expand(L.Px(1) + done, rgb, n);
        IccTranslate(L.form, rgb, ICC_FORMAT_RGB8, n, L.Conv(4) + 4 * done, ICC_FORMAT_CMYK8);
    }
    L.Pass();
}

void ICMLab2CMYK(int job) { LabIn<4, ICC_FORMAT_CMYK8>(job); }
void ICMLab2RGB(int job) { LabIn<3, ICC_FORMAT_RGB8>(job); }

void ICMRGB2Lab(int job)
{
    const IcmLine L(job);
    if (L.count) {
        IccTranslate(L.form, L.Px(3), ICC_FORMAT_RGB8, L.count, L.Px(3), ICC_FORMAT_LAB8);
        if (L.s->outputMedia == 10)
            FaxLabOut(L.Px(3), L.count);
    }
    L.Pass();
}

// Each CMYK pixel's first three samples go to the form as one pixel, so samples never
// mix across pixels; the result is three Lab bytes a pixel.
void ICMCMYK2Lab(int job)
{
    const IcmLine L(job);
    uint8_t three[3 * kChunk];
    for (int done = 0; done < L.count; done += kChunk) {
        const int n = std::min(kChunk, L.count - done);
        const uint8_t* in = L.Px(4) + 4 * done;
        for (int x = 0; x < n; ++x)
            for (int c = 0; c < 3; ++c)
                three[3 * x + c] = in[4 * x + c];
        uint8_t* out = L.Conv(3) + 3 * done;
        IccTranslate(L.form, three, ICC_FORMAT_RGB8, n, out, ICC_FORMAT_LAB8);
        if (L.s->outputMedia == 10)
            FaxLabOut(out, n);
    }
    L.Pass();
}

// One-channel forms do not exist: the one-channel variants expand their samples to
// three like the gray converters, and write one sample a pixel.
void ICMMono2Mono(int job) { ICMGray2Gray(job); }
void ICMMono2Mono16(int job) { ICMGray2Gray16(job); }
void ICMMono2RGB(int job) { ICMGray2RGB(job); }
void ICMMono2RGB16(int job) { ICMGray2RGB16(job); }

} // extern "C"
