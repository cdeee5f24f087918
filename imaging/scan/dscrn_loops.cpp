/*
 * Descreen loops: the vertical down-scale slot with its horizontal down-scaler, the window
 * loops of the smoothing and of the full-resolution methods, and the vertical up-scale slot
 * with its horizontal up-scaler. Resampling is integer arithmetic with weights in dpi units;
 * every loop works on the job's current line.
 */
#include "core/kmv_core.h"

#include "color/pixel_formulas.h"
#include "scan/dscrn_internal.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

struct Line {
    SourceInfo* info;
    DscrnScaleInfo* rec;
};

bool Open(int job, Line& l)
{
    l.info = KmvJob(job);
    if (l.info == nullptr)
        return false;
    l.rec = l.info->dscrnScaleRec;
    if (l.rec == nullptr || l.rec->window.window == nullptr) {
        l.info->curSlot++;
        return false;
    }
    return true;
}

template <typename T>
T* Samples(uint8_t* p)
{
    return reinterpret_cast<T*>(p);
}

// Resampling divides sums of samples times weights in dpi units by I or 2I, truncating. The
// sums are whole numbers held exactly in F; multiplied by 1/d rounded up, they truncate to the
// exact quotient: the product lies in [q, q + 1 - 1/d + s 2^-p) for a sum s below 2^p d, which
// stays below q + 1 when d is small against 2^p (float: sums below 2^24 and d <= 21844; double:
// any 32-bit sum of 16-bit samples).
template <typename F>
F Reciprocal(const DscrnScaleInfo* rec, int which);
template <>
float Reciprocal<float>(const DscrnScaleInfo* rec, int which)
{
    return rec->rcpF[which];
}
template <>
double Reciprocal<double>(const DscrnScaleInfo* rec, int which)
{
    return rec->rcpD[which];
}

template <typename T, typename F>
inline T Quotient(F sum, F rcp)
{
    return static_cast<T>(static_cast<int32_t>(sum * rcp));
}

// A linear mix of two 8-bit samples, (a wa + b (d - wa)) / d truncated, is the smaller sample
// plus the difference times the larger one's share: b + (a - b) wa / d when a >= b, else
// a + (b - a) (d - wa) / d. Share / d is taken as the 16-bit fraction ceil(share 2^16 / d),
// which truncates exactly for every difference 0..255 when the fractions of share / d are
// coarse enough (denominators up to 256); Fraction checks that and returns -1 otherwise.
int32_t Fraction(uint32_t share, uint32_t d)
{
    const uint64_t f = (static_cast<uint64_t>(share) * 65536u + d - 1) / d;
    if (f > 65535)
        return -1;
    const uint64_t step = share / d, rest = share % d;
    uint64_t whole = 0, part = 0; // diff x share / d and its remainder
    for (uint64_t diff = 0; diff < 256; diff++) {
        if (((diff * f) >> 16) != whole)
            return -1;
        whole += step;
        part += rest;
        if (part >= d) {
            whole++;
            part -= d;
        }
    }
    return static_cast<int32_t>(f);
}

void Mix8(const uint8_t* __restrict a, const uint8_t* __restrict b, const uint16_t* __restrict fa,
          const uint16_t* __restrict fb, size_t n, uint8_t* __restrict out)
{
    for (size_t i = 0; i < n; i++) {
        const uint8_t lo = std::min(a[i], b[i]);
        const uint8_t diff = static_cast<uint8_t>(std::max(a[i], b[i]) - lo);
        const uint16_t pick = static_cast<uint16_t>(-static_cast<int>(a[i] >= b[i]));
        const uint16_t f = static_cast<uint16_t>((fa[i] & pick) | (fb[i] & ~pick));
        out[i] = static_cast<uint8_t>(lo + ((static_cast<uint32_t>(diff) * f) >> 16));
    }
}

// As Mix8 with one pair of fractions for the whole line.
void Mix8Line(const uint8_t* __restrict a, const uint8_t* __restrict b, uint16_t fa, uint16_t fb, size_t n,
              uint8_t* __restrict out)
{
    for (size_t i = 0; i < n; i++) {
        const uint8_t lo = std::min(a[i], b[i]);
        const uint8_t diff = static_cast<uint8_t>(std::max(a[i], b[i]) - lo);
        const uint16_t f = a[i] >= b[i] ? fa : fb;
        out[i] = static_cast<uint8_t>(lo + ((static_cast<uint32_t>(diff) * f) >> 16));
    }
}

// Copies the samples of the listed pixels one after the other: dst pixel i = src pixel index[i].
template <typename T, int CH>
void GatherFixed(const T* __restrict src, const int32_t* __restrict index, int count, T* __restrict dst)
{
    for (int i = 0; i < count; i++) {
        const T* p = src + static_cast<size_t>(index[i]) * CH;
        T v[CH];
        for (int h = 0; h < CH; h++)
            v[h] = p[h];
        for (int h = 0; h < CH; h++)
            dst[i * CH + h] = v[h];
    }
}

// Three-byte pixels moved as four bytes (the fourth rewritten by the next pixel), as long as the
// source pixel is not the last of its line (the indices do not decrease).
void Gather3(const uint8_t* __restrict src, const int32_t* __restrict index, int count, int srcPixels,
             uint8_t* __restrict dst)
{
    int i = 0;
    for (; i < count - 1 && index[i] < srcPixels - 1; i++) {
        uint32_t v;
        memcpy(&v, src + static_cast<size_t>(index[i]) * 3, 4);
        memcpy(dst + static_cast<size_t>(i) * 3, &v, 4);
    }
    GatherFixed<uint8_t, 3>(src, index + i, count - i, dst + static_cast<size_t>(i) * 3);
}

template <typename T>
void Gather(const T* __restrict src, const int32_t* __restrict index, int count, int ch, T* __restrict dst,
            int srcPixels)
{
    if constexpr (sizeof(T) == 1)
        if (ch == 3)
            return Gather3(src, index, count, srcPixels, dst);
    if (ch == 3)
        return GatherFixed<T, 3>(src, index, count, dst);
    if (ch == 1)
        return GatherFixed<T, 1>(src, index, count, dst);
    for (int i = 0; i < count; i++)
        for (int h = 0; h < ch; h++)
            dst[static_cast<size_t>(i) * ch + h] = src[static_cast<size_t>(index[i]) * ch + h];
}

// Moves pixel src[k x step] to dst[k] for k < count (three-byte pixels as four-byte moves;
// dst and src have a byte to spare after their last pixel).
void Pick(const uint8_t* __restrict src, int step, int count, int ch, uint8_t* __restrict dst)
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (ch == 3 && step == 2) {
        // Two picked pixels (source pixels 2k and 2k + 2) joined in one eight-byte word.
        int k = 0;
        for (; k + 2 <= count; k += 2) {
            uint64_t a;
            uint32_t c;
            memcpy(&a, src + static_cast<size_t>(k) * 6, 8);
            memcpy(&c, src + static_cast<size_t>(k) * 6 + 6, 4);
            const uint64_t word = (a & 0xFFFFFF) | static_cast<uint64_t>(c & 0xFFFFFF) << 24;
            memcpy(dst + static_cast<size_t>(k) * 3, &word, 8);
        }
        src += static_cast<size_t>(k) * 6;
        dst += static_cast<size_t>(k) * 3;
        count -= k;
    }
#endif
    if (ch == 3) {
        for (int k = 0; k < count; k++) {
            uint32_t v;
            memcpy(&v, src + static_cast<size_t>(k) * step * 3, 4);
            memcpy(dst + static_cast<size_t>(k) * 3, &v, 4);
        }
        return;
    }
    for (int k = 0; k < count; k++)
        for (int h = 0; h < ch; h++)
            dst[static_cast<size_t>(k) * ch + h] = src[static_cast<size_t>(k) * step * ch + h];
}

// I a multiple R of W: every working pixel covers R whole input pixels at weight W, so it is
// their sum over R (W sum / I = sum / R). The sums at every sample, divided as the high half of
// sum x ceil(2^16 / R), then every R-th pixel picked.
void DownBox(const DscrnScaleInfo* rec, uint8_t* line, int ww, int ch)
{
    const int R = rec->downBox;
    const size_t span = (static_cast<size_t>(ww - 1) * R + 1) * ch; // the samples of the picked pixels
    uint8_t* __restrict mean = rec->gather;
    const uint32_t share = rec->downBoxShare;
    size_t i = 0;
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128(), fraction = _mm_set1_epi16(static_cast<int16_t>(share));
    for (; i + 8 <= span; i += 8) {
        __m128i sum = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(line + i)), zero);
        for (int t = 1; t < R; t++)
            sum = _mm_add_epi16(sum, _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(line + i + static_cast<size_t>(t) * ch)), zero));
        const __m128i q = _mm_mulhi_epu16(sum, fraction);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(mean + i), _mm_packus_epi16(q, q));
    }
#endif
    for (; i < span; i++) {
        uint32_t sum = 0;
        for (int t = 0; t < R; t++)
            sum += line[i + static_cast<size_t>(t) * ch];
        mean[i] = static_cast<uint8_t>((sum * share) >> 16);
    }
    Pick(mean, R, ww, ch, line);
}

// Horizontal area down-scale of the current line from pixelsPerLine to workWidth pixels, in
// place: a working pixel is the overlap-weighted sum of the input pixels it covers, over I
// (an input pixel straddling two working pixels shares its weight W between them). The taps
// are gathered into whole lines first, so that the sums run over contiguous samples.
template <typename T, typename F>
void DownX(const Line& l)
{
    const DscrnScaleInfo* rec = l.rec;
    if (rec->downIndex == nullptr)
        return; // W = I: every pixel stays as it is
    const int ch = l.info->channelsIn, ww = rec->workWidth, taps = rec->downTaps;
    const size_t n = static_cast<size_t>(ww) * ch;
    T* line = Samples<T>(l.info->pixelLine);
    if constexpr (sizeof(T) == 1)
        if (rec->downBox > 0)
            return DownBox(rec, line, ww, ch);
    T* g = Samples<T>(rec->gather);
    F* sum = reinterpret_cast<F*>(rec->partial);
    for (int t = 0; t < taps; t++)
        Gather(line, rec->downIndex + static_cast<size_t>(t) * ww, ww, ch, g + t * n, l.info->pixelsPerLine);
    const int32_t* w0 = rec->downWeight;
    for (size_t i = 0; i < n; i++)
        sum[i] = static_cast<F>(g[i]) * static_cast<F>(w0[i]);
    for (int t = 1; t < taps; t++) {
        const T* gt = g + t * n;
        const int32_t* wt = rec->downWeight + t * n;
        for (size_t i = 0; i < n; i++)
            sum[i] += static_cast<F>(gt[i]) * static_cast<F>(wt[i]);
    }
    const F rcp = Reciprocal<F>(rec, 0);
    for (size_t i = 0; i < n; i++)
        line[i] = Quotient<T>(sum[i], rcp);
}

// acc += line x w, 16 x 16-bit products.
template <typename T>
void Accumulate(const T* __restrict line, uint16_t w, size_t n, uint32_t* __restrict acc)
{
    size_t i = 0;
#ifdef __SSE2__
    if constexpr (sizeof(T) == 1) {
        const __m128i zero = _mm_setzero_si128(), weight = _mm_set1_epi16(static_cast<int16_t>(w));
        for (; i + 8 <= n; i += 8) {
            const __m128i v = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(line + i)), zero);
            const __m128i lo = _mm_mullo_epi16(v, weight), hi = _mm_mulhi_epu16(v, weight);
            __m128i* a = reinterpret_cast<__m128i*>(acc + i);
            _mm_storeu_si128(a, _mm_add_epi32(_mm_loadu_si128(a), _mm_unpacklo_epi16(lo, hi)));
            _mm_storeu_si128(a + 1, _mm_add_epi32(_mm_loadu_si128(a + 1), _mm_unpackhi_epi16(lo, hi)));
        }
    }
#endif
    for (; i < n; i++)
        acc[i] += static_cast<uint32_t>(line[i]) * w;
}

// The working line (v rest + acc) / I in float (sums below 2^24), then acc = v p.
template <typename T>
void EmitWorking(T* __restrict line, float rest, float rcp, uint16_t p, size_t n, uint32_t* __restrict acc)
{
    size_t i = 0;
#ifdef __SSE2__
    if constexpr (sizeof(T) == 1) {
        const __m128i zero = _mm_setzero_si128(), phase = _mm_set1_epi16(static_cast<int16_t>(p));
        const __m128 r = _mm_set1_ps(rest), q = _mm_set1_ps(rcp);
        for (; i + 8 <= n; i += 8) {
            const __m128i v = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(line + i)), zero);
            __m128i* a = reinterpret_cast<__m128i*>(acc + i);
            const __m128 s0 = _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(v, zero)), r), _mm_cvtepi32_ps(_mm_loadu_si128(a)));
            const __m128 s1 = _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(v, zero)), r), _mm_cvtepi32_ps(_mm_loadu_si128(a + 1)));
            const __m128i o = _mm_packs_epi32(_mm_cvttps_epi32(_mm_mul_ps(s0, q)), _mm_cvttps_epi32(_mm_mul_ps(s1, q)));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(line + i), _mm_packus_epi16(o, o));
            const __m128i lo = _mm_mullo_epi16(v, phase), hi = _mm_mulhi_epu16(v, phase);
            _mm_storeu_si128(a, _mm_unpacklo_epi16(lo, hi));
            _mm_storeu_si128(a + 1, _mm_unpackhi_epi16(lo, hi));
        }
    }
#endif
    for (; i < n; i++) {
        const uint32_t v = line[i];
        line[i] = Quotient<T>(static_cast<float>(v) * rest + static_cast<float>(static_cast<int32_t>(acc[i])), rcp);
        acc[i] = v * p;
    }
}

// One more input line: horizontal down-scale, then vertical area accumulation; a working
// line leaves once the input lines cover it.
template <typename T, typename F>
void DownY(const Line& l)
{
    DownX<T, F>(l);
    DscrnScaleInfo* rec = l.rec;
    const uint32_t I = static_cast<uint32_t>(rec->inputDpi), W = static_cast<uint32_t>(rec->workDpi);
    const size_t n = static_cast<size_t>(rec->workWidth) * l.info->channelsIn;
    T* line = Samples<T>(l.info->pixelLine);
    uint32_t* acc = rec->downAccum;
    rec->savedResume++;
    rec->downPhase += static_cast<int32_t>(W);
    const bool narrow = W <= 65535; // weights as 16-bit factors: 16 x 16-bit products
    if (rec->downPhase < static_cast<int32_t>(I)) {
        if (narrow)
            Accumulate(line, static_cast<uint16_t>(W), n, acc);
        else
            for (size_t i = 0; i < n; i++)
                acc[i] += line[i] * W;
        l.info->curSlot = l.info->resumeSlot;
        return;
    }
    rec->downPhase -= static_cast<int32_t>(I);
    const uint32_t p = static_cast<uint32_t>(rec->downPhase);
    const F rest = static_cast<F>(W - p), rcp = Reciprocal<F>(rec, 0);
    if constexpr (std::is_same_v<F, float>) {
        // Float sums stay below 2^24: the accumulator fits a signed 32-bit conversion.
        if (narrow) {
            EmitWorking(line, rest, rcp, static_cast<uint16_t>(p), n, acc);
            l.info->curSlot++;
            return;
        }
    }
    {
        for (size_t i = 0; i < n; i++) {
            const uint32_t v = line[i];
            line[i] = Quotient<T>(static_cast<F>(v) * rest + static_cast<F>(acc[i]), rcp);
            acc[i] = v * p;
        }
    }
    l.info->curSlot++;
}

template <typename T>
void DownYLoop(int job)
{
    Line l;
    if (!Open(job, l))
        return;
    if (l.rec->floatDivide)
        DownY<T, float>(l);
    else
        DownY<T, double>(l);
}

// I a multiple R of W: output pixel upFirst + k + R m mixes working pixels j0 + m and j1 + m
// of phase k with its shares. Each phase is mixed over whole runs of working pixels, then the
// phases are interleaved into the output; the pixels outside the run copy their end pixel.
void UpPhases(const DscrnScaleInfo* rec, const uint8_t* in, int w, int ch, uint8_t* out)
{
    const int R = rec->upPhases, first = rec->upFirst, end = rec->upEnd;
    const size_t nUp = static_cast<size_t>(w) * ch;
    uint8_t* mixed[KMV_DSCRN_MAX_PHASES];
    uint8_t* next = rec->gather;
    for (int k = 0; k < R; k++) {
        const int x = first + k;
        const int count = (end - x + R - 1) / R;
        const size_t i = static_cast<size_t>(x) * ch;
        mixed[k] = next;
        Mix8Line(in + static_cast<size_t>(rec->upIndex[x]) * ch, in + static_cast<size_t>(rec->upIndex[w + x]) * ch,
                 rec->upShare[i], rec->upShare[nUp + i], static_cast<size_t>(count) * ch, mixed[k]);
        next += static_cast<size_t>(count) * ch + 4;
    }
    int m = 0, x = first;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (R == 2 && ch == 3) {
        // Two pixels of each phase a time, woven into twelve bytes.
        const uint8_t* a = mixed[0];
        const uint8_t* b = mixed[1];
        for (; x + 4 <= end; m += 2, x += 4) {
            uint64_t pa, pb;
            memcpy(&pa, a + static_cast<size_t>(m) * 3, 8);
            memcpy(&pb, b + static_cast<size_t>(m) * 3, 8);
            const uint64_t w0 = (pa & 0xFFFFFF) | (pb & 0xFFFFFF) << 24 | (pa >> 24 & 0xFFFF) << 48;
            const uint32_t w1 = static_cast<uint32_t>((pa >> 40 & 0xFF) | (pb >> 24 & 0xFFFFFF) << 8);
            uint8_t* o = out + static_cast<size_t>(x) * 3;
            memcpy(o, &w0, 8);
            memcpy(o + 8, &w1, 4);
        }
    } else if (R == 2 && ch == 1) {
        const uint8_t* a = mixed[0];
        const uint8_t* b = mixed[1];
        uint8_t* o = out + first;
        const int pairs = (end - first) / 2;
        for (int k = 0; k < pairs; k++) {
            o[2 * k] = a[k];
            o[2 * k + 1] = b[k];
        }
        m = pairs;
        x = first + 2 * pairs;
    }
#endif
    if (ch == 3) {
        for (; x < end; m++)
            for (int k = 0; k < R && x < end; k++, x++) {
                uint32_t v;
                memcpy(&v, mixed[k] + static_cast<size_t>(m) * 3, 4);
                memcpy(out + static_cast<size_t>(x) * 3, &v, 4);
            }
    } else {
        for (; x < end; m++)
            for (int k = 0; k < R && x < end; k++, x++)
                memcpy(out + static_cast<size_t>(x) * ch, mixed[k] + static_cast<size_t>(m) * ch, static_cast<size_t>(ch));
    }
    for (int x = 0; x < w; x++) {
        if (x == first)
            x = end;
        if (x < w)
            memcpy(out + static_cast<size_t>(x) * ch, in + static_cast<size_t>(rec->upIndex[x]) * ch, static_cast<size_t>(ch));
    }
}

// Horizontal linear up-scale of the working line into upLineB, pixel centres aligned:
// working pixel j at (2j + 1) I, output pixel x at (2x + 1) W; an output pixel between the
// centres of j and j + 1 at distance t from the first takes (p[j] (2I - t) + p[j+1] t) / 2I,
// one outside them copies the nearest end pixel (both taps on it).
template <typename T, typename F>
void UpX(const Line& l)
{
    const DscrnScaleInfo* rec = l.rec;
    if (rec->upIndex == nullptr || rec->upLineB == nullptr)
        return;
    const int ch = l.info->channelsIn, w = l.info->pixelsPerLine;
    const size_t n = static_cast<size_t>(w) * ch;
    const T* in = Samples<T>(l.info->pixelLine);
    if constexpr (sizeof(T) == 1)
        if (rec->upPhases > 0)
            return UpPhases(rec, in, w, ch, rec->upLineB);
    T* left = Samples<T>(rec->gather);
    T* right = left + n;
    Gather(in, rec->upIndex, w, ch, left, rec->workWidth);
    Gather(in, rec->upIndex + w, w, ch, right, rec->workWidth);
    T* out = Samples<T>(rec->upLineB);
    if constexpr (sizeof(T) == 1)
        if (rec->upShare != nullptr)
            return Mix8(left, right, rec->upShare, rec->upShare + n, n, out);
    const int32_t* t = rec->upWeight;
    const int32_t I2 = 2 * rec->inputDpi;
    const F rcp = Reciprocal<F>(rec, 1);
    for (size_t i = 0; i < n; i++)
        out[i] = Quotient<T>(static_cast<F>(left[i]) * static_cast<F>(I2 - t[i]) + static_cast<F>(right[i]) * static_cast<F>(t[i]), rcp);
}

template <typename T>
void UpXLine(int job)
{
    Line l;
    if (!Open(job, l))
        return;
    if (l.rec->floatDivide)
        UpX<T, float>(l);
    else
        UpX<T, double>(l);
}

// The up-scaler joins the run that brought its working line; the run goes on from where it
// would have gone on without the stage once the up-scaler has emitted its lines.
void JoinRun(Line& l)
{
    l.rec->incomingResume = l.info->resumeSlot;
    l.info->slotFn[l.rec->dscrnSlot] = l.rec->upYRepeatFunc;
    l.info->resumeSlot = l.info->curSlot;
    l.rec->upYRepeatFunc(l.info->jobIndex);
}

// The window slot once the page's last working line has left it: lines that reach it
// are withheld until the page-start switch puts the first-line loop back.
void Finished(int job)
{
    if (SourceInfo* info = KmvJob(job))
        info->curSlot = info->resumeSlot;
}

void LeaveRun(Line& l)
{
    const int back = l.rec->incomingResume >= 0 ? l.rec->incomingResume : l.info->endSlot;
    l.info->resumeSlot = l.info->curSlot = back;
}

// The 16-bit fraction of share / 2I for the vertical mix (Fraction), each share worked out once
// per job; -1 where there is none.
int32_t RowShare(DscrnScaleInfo* rec, uint32_t share)
{
    const uint32_t d = 2u * static_cast<uint32_t>(rec->inputDpi);
    if (rec->rowShare == nullptr || share > d)
        return -1;
    if (rec->rowShare[share] == -2)
        rec->rowShare[share] = Fraction(share, d);
    return rec->rowShare[share];
}

// One interpolated output line per call while the phase allows it, then the next working line
// is awaited (or, while the window flushes, the owed lines are emitted).
template <typename T, typename F>
void Emit(const Line& l, uint32_t ph, uint32_t I2)
{
    const size_t n = static_cast<size_t>(l.info->pixelsPerLine) * l.info->channelsIn;
    const T* a = Samples<T>(l.rec->upLineA);
    const T* b = Samples<T>(l.rec->upLineB);
    T* out = Samples<T>(l.info->pixelLine);
    const F wa = static_cast<F>(ph), wb = static_cast<F>(I2 - ph), rcp = Reciprocal<F>(l.rec, 1);
    for (size_t i = 0; i < n; i++)
        out[i] = Quotient<T>(static_cast<F>(a[i]) * wa + static_cast<F>(b[i]) * wb, rcp);
}

template <typename T>
void Repeat(int job)
{
    Line l;
    if (!Open(job, l))
        return;
    DscrnScaleInfo* rec = l.rec;
    if (rec->upLineA == nullptr) {
        l.info->curSlot++;
        return;
    }
    const uint32_t I2 = 2u * static_cast<uint32_t>(rec->inputDpi), W2 = 2u * static_cast<uint32_t>(rec->workDpi);
    if (static_cast<uint32_t>(rec->heldLines) >= W2 && rec->savedResume > 0) {
        rec->heldLines -= static_cast<int32_t>(W2);
        // Past the working lines (the owed lines at the page end) A equals B: the weight is capped.
        const uint32_t ph = std::min(static_cast<uint32_t>(rec->heldLines), I2);
        const int32_t fa = sizeof(T) == 1 ? RowShare(rec, ph) : -1, fb = fa < 0 ? -1 : RowShare(rec, I2 - ph);
        if (fb >= 0)
            Mix8Line(rec->upLineA, rec->upLineB, static_cast<uint16_t>(fa), static_cast<uint16_t>(fb),
                     static_cast<size_t>(l.info->lineBytes), l.info->pixelLine);
        else if (rec->floatDivide)
            Emit<T, float>(l, ph, I2);
        else
            Emit<T, double>(l, ph, I2);
        rec->savedResume--;
        l.info->curSlot++;
        return;
    }
    const int windowSlot = rec->dscrnSlot - 1;
    if (l.info->slotFn[windowSlot] != DscrnFilterLastLoop) {
        // A = B: the next working line is up-scaled into the whole of the other line.
        std::swap(rec->upLineA, rec->upLineB);
        l.info->slotFn[rec->dscrnSlot] = UpDscrnYMiddleLoop;
        LeaveRun(l);
        return;
    }
    memcpy(rec->upLineA, rec->upLineB, static_cast<size_t>(l.info->lineBytes));
    // The window has given its last line: the page ends with the owed lines.
    l.info->slotFn[rec->dscrnSlot] = UpDscrnYLastLoop;
    l.info->slotFn[windowSlot] = Finished;
    UpDscrnYLastLoop(job);
}

// The flush of the scaling window: the line of a page whose lines all stayed in the
// down-scale accumulator is their mean.
template <typename T>
void FlushWorkingLine(Line& l)
{
    DscrnScaleInfo* rec = l.rec;
    const size_t n = static_cast<size_t>(rec->workWidth) * l.info->channelsIn;
    T* line = Samples<T>(l.info->pixelLine);
    const uint32_t covered = static_cast<uint32_t>(rec->downPhase);
    for (size_t i = 0; i < n; i++)
        line[i] = static_cast<T>(covered ? rec->downAccum[i] / covered : 0);
    for (int r = 0; r < rec->window.k; r++)
        KmvWindowPut(&rec->window, r, l.info->pixelLine);
}

// Full-resolution window: the window (3k - 1) / 2 lines, firstPass k lines.
void CopyFirstPass(DscrnScaleInfo* rec)
{
    for (int r = 0; r < rec->firstPass.k; r++)
        KmvWindowPut(&rec->firstPass, r, rec->window.window + static_cast<size_t>(r) * rec->window.rowBytes);
}

void CallFilter(Line& l, int job)
{
    l.rec->dscrnFunc(l.rec->workWidth, l.rec->workLineBytes, l.rec->window.window, job);
}

// The full-resolution flush step: both windows move on by a row, the last line repeating
// downwards. A page shorter than the hold first has its oldest line brought to the output
// row, and the first pass starts again from the raw lines as at the top of a page.
void CopyFlushStep(int job, KmvLineWindow* w, int first)
{
    // Called from DscrnPcCopyLastLoop, which has found the job and its record.
    Line l{KmvJob(job), KmvDscrnRecord(job)};
    DscrnScaleInfo* rec = l.rec;
    const int hold = rec->kernelSize - 1;
    if (first && w->held < hold) {
        for (int s = w->held; s < hold; s++)
            KmvWindowShift(w);
        CopyFirstPass(rec);
    }
    KmvWindowShift(w);
    KmvWindowShift(&rec->firstPass);
    CallFilter(l, job);
}

} // namespace

// The up-scale phases of an integer ratio R, when the taps bear them out: the run from the
// first pixel that mixes two working pixels to the last, in which every pixel repeats the taps
// of the pixel R before it shifted by one working pixel, with its shares; outside it every
// pixel copies one working pixel.
static void PlanPhases(DscrnScaleInfo* rec, int w, int ch, int R)
{
    const int32_t* j0 = rec->upIndex;
    const int32_t* j1 = rec->upIndex + w;
    int first = 0, end = w;
    while (first < w && j0[first] == j1[first])
        first++;
    while (end > first && j0[end - 1] == j1[end - 1])
        end--;
    if (end - first < R)
        return;
    const size_t nUp = static_cast<size_t>(w) * ch;
    for (int x = first + R; x < end; x++) {
        const size_t i = static_cast<size_t>(x) * ch, before = static_cast<size_t>(x - R) * ch;
        for (int h = 0; h < ch; h++)
            if (rec->upShare[i + h] != rec->upShare[before] || rec->upShare[nUp + i + h] != rec->upShare[nUp + before])
                return;
        if (j0[x] != j0[x - R] + 1 || j1[x] != j1[x - R] + 1)
            return;
    }
    rec->upPhases = R;
    rec->upFirst = first;
    rec->upEnd = end;
}

// Reciprocals rounded up, the down-scale taps (each working pixel's input pixels and their
// overlaps) and the up-scale taps (each output pixel's working pixels and the share t).
int KmvDscrnPlan(const SourceInfo* info, DscrnScaleInfo* rec)
{
    const int64_t I = rec->inputDpi, W = rec->workDpi;
    const int ch = info->channelsIn, w = info->pixelsPerLine, ww = rec->workWidth;
    rec->floatDivide = !info->is16Bit && 2 * I <= 21844;
    for (int which = 0; which < 2; which++) {
        const int64_t d = which ? 2 * I : I;
        // Stored through volatile, so that hosts that compute in wider registers (x87) check
        // and keep the value of the type itself.
        volatile float f = 1.0f / static_cast<float>(d);
        if (static_cast<double>(f) * static_cast<double>(d) < 1.0)
            f = std::nextafter(static_cast<float>(f), 1.0f);
        volatile double r = 1.0 / static_cast<double>(d);
        if (std::fma(static_cast<double>(r), static_cast<double>(d), -1.0) < 0)
            r = std::nextafter(static_cast<double>(r), 1.0);
        rec->rcpF[which] = f;
        rec->rcpD[which] = r;
    }
    int taps = 1;
    for (int64_t j = 0; j < ww; j++)
        taps = std::max(taps, static_cast<int>(((j + 1) * I - 1) / W - j * I / W + 1));
    rec->downTaps = taps;
    const size_t nDown = static_cast<size_t>(ww) * ch, nUp = static_cast<size_t>(w) * ch;
    const size_t bytes = info->is16Bit ? 2 : 1;
    rec->downIndex = static_cast<int32_t*>(calloc(static_cast<size_t>(taps) * ww, sizeof(int32_t)));
    rec->downWeight = static_cast<int32_t*>(calloc(static_cast<size_t>(taps) * nDown, sizeof(int32_t)));
    rec->upIndex = static_cast<int32_t*>(calloc(2 * static_cast<size_t>(w), sizeof(int32_t)));
    rec->upWeight = static_cast<int32_t*>(calloc(nUp, sizeof(int32_t)));
    rec->gather = static_cast<uint8_t*>(calloc(std::max(static_cast<size_t>(taps) * nDown, 2 * nUp) + 4 * KMV_DSCRN_MAX_PHASES, bytes));
    rec->partial = static_cast<double*>(calloc(nDown, sizeof(double)));
    if (rec->downIndex == nullptr || rec->downWeight == nullptr || rec->upIndex == nullptr ||
        rec->upWeight == nullptr || rec->gather == nullptr || rec->partial == nullptr)
        return KMV_DSCRN_ERR_TABLES;
    for (int64_t j = 0; j < ww; j++) {
        const int64_t x0 = j * I / W, x1 = ((j + 1) * I - 1) / W;
        for (int t = 0; t < taps; t++) {
            const int64_t x = std::min(x0 + t, x1);
            const int64_t overlap = x0 + t <= x1 ? std::min((j + 1) * I, (x + 1) * W) - std::max(j * I, x * W) : 0;
            rec->downIndex[t * ww + j] = static_cast<int32_t>(x);
            for (int h = 0; h < ch; h++)
                rec->downWeight[t * nDown + static_cast<size_t>(j) * ch + h] = static_cast<int32_t>(overlap);
        }
    }
    for (int64_t x = 0; x < w; x++) {
        const int64_t q = (2 * x + 1) * W;
        int64_t j0 = 0, j1 = 0, t = 0;
        if (q > I) {
            const int64_t j = (q - I - 1) / (2 * I);
            if (j >= ww - 1) {
                j0 = j1 = ww - 1;
            } else {
                t = q - (2 * j + 1) * I;
                j0 = t == 2 * I ? j + 1 : j; // on the right centre: that pixel alone
                j1 = j + 1;
                t = t == 2 * I ? 0 : t;
            }
        }
        rec->upIndex[x] = static_cast<int32_t>(j0);
        rec->upIndex[w + x] = static_cast<int32_t>(j1);
        for (int h = 0; h < ch; h++)
            rec->upWeight[static_cast<size_t>(x) * ch + h] = static_cast<int32_t>(t);
    }
    // Whole-pixel means when W divides I.
    if (!info->is16Bit && I % W == 0 && I / W >= 2 && I / W <= 256) {
        const uint32_t R = static_cast<uint32_t>(I / W), share = (65536u + R - 1) / R;
        bool exact = true;
        for (uint32_t sum = 0; sum <= 255 * R && exact; sum++)
            exact = ((sum * share) >> 16) == sum / R;
        if (exact) {
            rec->downBox = static_cast<int32_t>(R);
            rec->downBoxShare = static_cast<uint16_t>(share);
        }
    }
    if (!info->is16Bit && 2 * I <= UINT32_MAX / 65536) {
        rec->upShare = static_cast<uint16_t*>(calloc(2 * nUp, sizeof(uint16_t)));
        if (rec->upShare == nullptr)
            return KMV_DSCRN_ERR_TABLES;
        // The shares of each t once (t = 0..2I): -2 not yet known.
        const uint32_t d = static_cast<uint32_t>(2 * I);
        int32_t* known = static_cast<int32_t*>(malloc((d + 1) * sizeof(int32_t)));
        if (known == nullptr)
            return KMV_DSCRN_ERR_TABLES;
        for (uint32_t t = 0; t <= d; t++)
            known[t] = -2;
        auto fraction = [&](uint32_t share) {
            if (known[share] == -2)
                known[share] = Fraction(share, d);
            return known[share];
        };
        for (size_t i = 0; i < nUp; i++) {
            const uint32_t t = static_cast<uint32_t>(rec->upWeight[i]);
            // A pixel on one centre (t 0) has both taps on it: any fraction of the difference 0.
            const int32_t fl = t == 0 ? 0 : fraction(d - t), fr = fraction(t);
            if (fl < 0 || fr < 0) {
                free(rec->upShare);
                rec->upShare = nullptr;
                break;
            }
            rec->upShare[i] = static_cast<uint16_t>(fl);
            rec->upShare[nUp + i] = static_cast<uint16_t>(fr);
        }
        free(known);
    }
    if (!info->is16Bit && 2 * I <= UINT32_MAX / 65536) {
        rec->rowShare = static_cast<int32_t*>(malloc((2 * static_cast<size_t>(I) + 1) * sizeof(int32_t)));
        if (rec->rowShare == nullptr)
            return KMV_DSCRN_ERR_TABLES;
        for (int64_t t = 0; t <= 2 * I; t++)
            rec->rowShare[t] = -2; // not yet worked out
    }
    if (rec->upShare != nullptr && I % W == 0 && I / W <= KMV_DSCRN_MAX_PHASES)
        PlanPhases(rec, w, ch, static_cast<int>(I / W));
    return 0;
}

extern "C" {

void DownDscrnXFloat8(int job)
{
    Line l{KmvJob(job), KmvDscrnRecord(job)};
    if (l.rec == nullptr)
        return;
    if (l.rec->floatDivide)
        DownX<uint8_t, float>(l);
    else
        DownX<uint8_t, double>(l);
}

void DownDscrnXFloat16(int job)
{
    Line l{KmvJob(job), KmvDscrnRecord(job)};
    if (l.rec != nullptr)
        DownX<uint16_t, double>(l);
}

void DownDscrnYLoop8(int job) { DownYLoop<uint8_t>(job); }
void DownDscrnYLoop16(int job) { DownYLoop<uint16_t>(job); }
void UpDscrnXFloat8(int job) { UpXLine<uint8_t>(job); }
void UpDscrnXFloat16(int job) { UpXLine<uint16_t>(job); }
void UpDscrnYRepeatLoop8(int job) { Repeat<uint8_t>(job); }
void UpDscrnYRepeatLoop16(int job) { Repeat<uint16_t>(job); }

void UpDscrnYFirstLoop(int job)
{
    Line l;
    if (!Open(job, l) || l.rec->upXFunc == nullptr)
        return;
    l.rec->upXFunc(job);
    l.rec->heldLines = l.rec->workDpi + l.rec->inputDpi;
    memcpy(l.rec->upLineA, l.rec->upLineB, static_cast<size_t>(l.info->lineBytes));
    JoinRun(l);
}

void UpDscrnYMiddleLoop(int job)
{
    Line l;
    if (!Open(job, l) || l.rec->upXFunc == nullptr)
        return;
    l.rec->upXFunc(job);
    l.rec->heldLines += 2 * l.rec->inputDpi;
    JoinRun(l);
}

void UpDscrnYLastLoop(int job)
{
    Line l;
    if (!Open(job, l))
        return;
    if (l.rec->savedResume <= 0) {
        l.info->slotFn[l.rec->dscrnSlot] = UpDscrnYMiddleLoop;
        LeaveRun(l);
        return;
    }
    l.rec->heldLines += 2 * l.rec->workDpi * l.rec->savedResume;
    l.info->slotFn[l.rec->dscrnSlot] = l.rec->upYRepeatFunc;
    l.info->resumeSlot = l.info->curSlot;
    l.rec->upYRepeatFunc(job);
}

void DscrnFilterFirstLoop(int job)
{
    if (DscrnScaleInfo* rec = KmvDscrnRecord(job)) {
        rec->windowFed = 1;
        KmvWindowFirst(job, &rec->window);
    }
}

void DscrnFilterMiddleLoop(int job)
{
    if (DscrnScaleInfo* rec = KmvDscrnRecord(job))
        KmvWindowMiddle(job, &rec->window);
}

void DscrnFilterLastLoop(int job)
{
    Line l;
    if (!Open(job, l))
        return;
    if (!l.rec->scales) {
        KmvWindowLast(job, &l.rec->window);
        return;
    }
    // A scaling window gives one more line and lets the up-scaler finish the page.
    if (l.rec->savedResume <= 0) {
        l.info->slotFn[l.rec->dscrnSlot - 1] = Finished;
        l.info->curSlot = l.info->resumeSlot;
        return;
    }
    if (!l.rec->windowFed) {
        if (l.info->is16Bit)
            FlushWorkingLine<uint16_t>(l);
        else
            FlushWorkingLine<uint8_t>(l);
    } else {
        KmvWindowShift(&l.rec->window);
    }
    CallFilter(l, job);
    l.info->curSlot++;
}

void DscrnPcCopyFirstLoop(int job)
{
    Line l;
    if (!Open(job, l))
        return;
    DscrnScaleInfo* rec = l.rec;
    KmvLineWindow* w = &rec->window;
    if (w->held == 0) {
        for (int r = 1; r < w->k; r++)
            KmvWindowPut(w, r, l.info->pixelLine);
    } else {
        KmvWindowShift(w);
        KmvWindowPut(w, w->k - 1, l.info->pixelLine);
        CopyFirstPass(rec);
    }
    w->held++;
    if (w->held >= rec->kernelSize - 1)
        l.info->slotFn[rec->dscrnSlot] = DscrnPcCopyMiddleLoop;
    l.info->curSlot = l.info->resumeSlot;
}

void DscrnPcCopyMiddleLoop(int job)
{
    Line l;
    if (!Open(job, l))
        return;
    KmvWindowShift(&l.rec->window);
    KmvWindowPut(&l.rec->window, l.rec->window.k - 1, l.info->pixelLine);
    KmvWindowShift(&l.rec->firstPass);
    CallFilter(l, job);
    l.info->curSlot++;
}

void DscrnPcCopyLastLoop(int job)
{
    Line l;
    if (Open(job, l))
        KmvWindowFlush(job, &l.rec->window, CopyFlushStep, KMV_FLUSH_COME_BACK);
}

void DscrnRGB2YCC(int job)
{
    SourceInfo* info = KmvJob(job);
    if (info == nullptr)
        return;
    if (info->channelsIn == 3 && !info->is16Bit)
        KmvRGB2YUVLine(info->pixelLine, info->pixelsPerLine);
    info->curSlot++;
}

void DscrnYCC2RGB(int job)
{
    SourceInfo* info = KmvJob(job);
    if (info == nullptr)
        return;
    if (info->channelsIn == 3 && !info->is16Bit)
        KmvYUV2RGBLine(info->pixelLine, info->pixelsPerLine);
    info->curSlot++;
}

} // extern "C"
