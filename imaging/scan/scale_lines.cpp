/*
 * Output scaling line functions. Horizontal scalers resample the current
 * output line in place (down-scalers left to right, up-scalers from the right
 * end) and resample the tag line the same way, so every output pixel keeps a
 * tag. Vertical scalers drop, repeat, average or interpolate whole lines with
 * the chain protocol: a withheld line ends the pass, and a scaler that emits
 * several lines points resumeSlot at its own slot until it has emitted them.
 *
 * Each family has a planar form (every plane of outPlanes, 8-bit samples) and
 * an interleaved one (outBuffer), the interleaved ones with 16-bit twins.
 * Positions and weights of the interpolating scalers are in 1/65536 of a pixel
 * or line, area weights in 1/10000.
 */
#include "scan/scale_internal.h"

#include "core/line_view.h"
#include "scan/scale_halve.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

struct Job {
    SourceInfo* info;
    ScaleState* st;
    ScaleOutputInfo* p;
};

// Starts a line; a job without the stage passes the line on untouched.
bool Begin(int job, Job& j)
{
    const kmv::LineView line(job, &SourceInfo::scaleOutputRec);
    if (!line)
        return false;
    j.info = line.info;
    j.st = ScaleStateOf(j.info);
    j.p = &j.st->pub;
    return true;
}

// Products of an interpolation: a sample times a weight of up to 65536.
using Wide = uint32_t; // 65535 * 65536 still fits in 32 unsigned bits

constexpr int kMaxChannels = 8;

using HLoop = void (*)(const ScaleState*, uint8_t*, int, int);

// ---- horizontal loops over one line of 8-bit samples (a plane or the tag line)

// Down by exactly one half (scan/scale_halve.h): the AVX2 loop where the processor
// runs it, else the SSE2 one (the plain loop without SSE2).
template <typename Lane>
void HalveU8(const ScaleState*, uint8_t* line, int, int wOut)
{
    kmv::HalveSse2<Lane>(line, wOut);
}

#if JOMVP_HALVE_AVX2
template <typename Lane>
JOMVP_AVX2 void HalveU8Avx2(const ScaleState*, uint8_t* line, int, int wOut)
{
    kmv::HalveAvx2<Lane>(line, wOut);
}
#endif

// The halving loop of a lane, chosen once a process.
template <typename Lane>
HLoop Halving()
{
#if JOMVP_HALVE_AVX2
    if (kmv::HalveHasAvx2())
        return HalveU8Avx2<Lane>;
#endif
    return HalveU8<Lane>;
}

// Repeat up by exactly two, from the right end: pixel i to 2i and 2i + 1.
void DoubleU8(const ScaleState*, uint8_t* line, int wIn, int)
{
    int i = wIn;
    for (; i % 16 != 0; ) {
        i--;
        line[2 * i] = line[2 * i + 1] = line[i];
    }
#ifdef __SSE2__
    for (; i > 0; i -= 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + i - 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(line + 2 * i - 32), _mm_unpacklo_epi8(a, a));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(line + 2 * i - 16), _mm_unpackhi_epi8(a, a));
    }
#else
    for (; i > 0;) {
        i--;
        line[2 * i] = line[2 * i + 1] = line[i];
    }
#endif
}

// Linear up by exactly two (xStep 16384, xPitch 32768): the end pixels are
// copied, and between pixels x and x + 1 the weights are 3/4 and 1/4, so
// output 2x + 1 is (3 in[x] + in[x + 1]) / 4 and output 2x + 2 is
// (in[x] + 3 in[x + 1]) / 4, truncated; their tags are both tags.
template <bool Tags>
void LinearDoubleU8(const ScaleState* st, uint8_t* line, int wIn, int)
{
    uint8_t* in = st->scratch;
    memcpy(in, line, static_cast<size_t>(wIn));
    line[0] = in[0];
    line[2 * wIn - 1] = in[wIn - 1];
    int x = 0;
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    for (; x + 17 <= wIn; x += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x + 1));
        if constexpr (Tags) {
            const __m128i t = _mm_or_si128(a, b);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(line + 2 * x + 1), _mm_unpacklo_epi8(t, t));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(line + 2 * x + 17), _mm_unpackhi_epi8(t, t));
        } else {
            const __m128i halves[2][2] = {{_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero)},
                                          {_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero)}};
            for (int h = 0; h < 2; h++) {
                const __m128i l = halves[h][0], r = halves[h][1];
                const __m128i sum = _mm_add_epi16(l, r);
                const __m128i left = _mm_srli_epi16(_mm_add_epi16(sum, _mm_add_epi16(l, l)), 2);
                const __m128i right = _mm_srli_epi16(_mm_add_epi16(sum, _mm_add_epi16(r, r)), 2);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(line + 2 * x + 1 + 16 * h),
                                 _mm_or_si128(left, _mm_slli_epi16(right, 8)));
            }
        }
    }
#endif
    for (; x + 1 < wIn; x++) {
        const unsigned l = in[x], r = in[x + 1];
        if constexpr (Tags) {
            line[2 * x + 1] = line[2 * x + 2] = static_cast<uint8_t>(l | r);
        } else {
            line[2 * x + 1] = static_cast<uint8_t>((3 * l + r) >> 2);
            line[2 * x + 2] = static_cast<uint8_t>((l + 3 * r) >> 2);
        }
    }
}

// ---- horizontal loops over ch samples a pixel (C, when not 0, fixes it at compile time)

// Nearest down and repeat up: every output pixel copies the input pixel of the
// table, read from a copy of the input line (stores into the line being read
// would hold up the loads that follow them).
template <typename T, int C>
void Gather(const ScaleState* st, uint8_t* bytes, int wIn, int wOut)
{
    T* line = reinterpret_cast<T*>(bytes);
    const int ch = C ? C : st->pub.channels;
    memcpy(st->scratch, line, static_cast<size_t>(wIn) * ch * sizeof(T));
    const T* in = reinterpret_cast<const T*>(st->scratch);
    const int32_t* from = st->xFrom;
    for (int j = 0; j < wOut; j++) {
        const T* src = in + static_cast<ptrdiff_t>(from[j]) * ch;
        T* dst = line + static_cast<ptrdiff_t>(j) * ch;
        for (int c = 0; c < ch; c++)
            dst[c] = src[c];
    }
}

template <typename T, int C>
void AreaDown(const ScaleState* st, uint8_t* bytes, int wIn, int wOut)
{
    T* line = reinterpret_cast<T*>(bytes);
    const int ch = C ? C : st->pub.channels;
    const int s = st->scaleX;
    uint32_t sum[kMaxChannels] = {};
    int counter = s;
    int o = 0;
    const uint32_t us = static_cast<uint32_t>(s);
    for (int x = 0; x < wIn; x++) {
        const T* in = line + static_cast<ptrdiff_t>(x) * ch;
        if (counter >= 10000) {
            counter -= 10000;
            const uint32_t a = static_cast<uint32_t>(counter);
            if (o < wOut) {
                T* dst = line + static_cast<ptrdiff_t>(o) * ch;
                for (int c = 0; c < ch; c++) {
                    const uint32_t v = in[c];
                    dst[c] = static_cast<T>((v * (us - a) + sum[c]) / 10000u);
                    sum[c] = v * a;
                }
            }
            o++;
        } else {
            for (int c = 0; c < ch; c++)
                sum[c] += static_cast<uint32_t>(in[c]) * us;
        }
        counter += s;
    }
}

// Tags of the area down-scaler: every input pixel that adds to an output pixel adds its tag bits.
void TagAreaDown(const ScaleState* st, uint8_t* tags, int wIn, int wOut)
{
    const int s = st->scaleX;
    int counter = s;
    int o = 0;
    uint8_t acc = 0;
    for (int x = 0; x < wIn; x++) {
        const uint8_t t = tags[x];
        if (counter >= 10000) {
            counter -= 10000;
            if (o < wOut)
                tags[o] = static_cast<uint8_t>(acc | t);
            o++;
            acc = counter > 0 ? t : 0;
        } else {
            acc = static_cast<uint8_t>(acc | t);
        }
        counter += s;
    }
}

// Linear up from a copy of the input line: output pixel j mixes the two input
// pixels of the tables (one pixel at full weight at the ends).
template <typename T, int C>
void MixTable(const ScaleState* st, uint8_t* bytes, int wIn, int wOut)
{
    T* line = reinterpret_cast<T*>(bytes);
    const int ch = C ? C : st->pub.channels;
    memcpy(st->scratch, line, static_cast<size_t>(wIn) * ch * sizeof(T));
    const T* in = reinterpret_cast<const T*>(st->scratch);
    const int32_t* from = st->xFrom;
    const int32_t* from2 = st->xFrom2;
    const uint32_t* weight = st->xWeight;
    for (int j = 0; j < wOut; j++) {
        const T* a = in + static_cast<ptrdiff_t>(from[j]) * ch;
        const T* b = in + static_cast<ptrdiff_t>(from2[j]) * ch;
        const Wide w = weight[j];
        T* dst = line + static_cast<ptrdiff_t>(j) * ch;
        for (int c = 0; c < ch; c++)
            dst[c] = static_cast<T>((a[c] * w + b[c] * (65536u - w)) >> 16);
    }
}

void TagMixTable(const ScaleState* st, uint8_t* tags, int wIn, int wOut)
{
    memcpy(st->scratch, tags, static_cast<size_t>(wIn));
    const uint8_t* in = st->scratch;
    for (int j = 0; j < wOut; j++)
        tags[j] = static_cast<uint8_t>(in[st->xFrom[j]] | in[st->xFrom2[j]]);
}

// ---- horizontal line functions

template <bool Planar>
void Horizontal(int job)
{
    Job j;
    if (!Begin(job, j))
        return;
    const ScaleState* st = j.st;
    const int wIn = j.info->pixelsPerLine, wOut = st->pub.widthOut;
    if (wOut > 0 && wIn > 0 && st->pub.channels > 0) {
        if constexpr (Planar) {
            for (int c = 0; c < st->pub.channels; c++)
                st->hPlane(st, j.info->outPlanes[c], wIn, wOut);
        } else {
            st->hLine(st, j.info->outBuffer, wIn, wOut);
        }
        st->hTags(st, j.info->tagLine, wIn, wOut);
    }
    j.info->curSlot += 1;
}

// The interleaved loop of a family for the job's sample size and channel count.
template <typename T, template <typename, int> class Loop>
HLoop ForChannels(int ch)
{
    switch (ch) {
    case 1: return Loop<T, 1>::fn;
    case 3: return Loop<T, 3>::fn;
    case 4: return Loop<T, 4>::fn;
    default: return Loop<T, 0>::fn;
    }
}

template <typename T, int C> struct GatherLoop { static constexpr HLoop fn = Gather<T, C>; };
template <typename T, int C> struct AreaDownLoop { static constexpr HLoop fn = AreaDown<T, C>; };
template <typename T, int C> struct MixTableLoop { static constexpr HLoop fn = MixTable<T, C>; };

template <template <typename, int> class Loop>
HLoop Interleaved(const ScaleState* st)
{
    return st->wide ? ForChannels<uint16_t, Loop>(st->pub.channels) : ForChannels<uint8_t, Loop>(st->pub.channels);
}

// ---- vertical line functions

void TagText(Job& j)
{
    if (j.st->planar && j.p->widthOut > 0)
        memset(j.info->tagLine, KMV_TAG_TEXT, static_cast<size_t>(j.p->widthOut));
}

void Pass(Job& j)
{
    TagText(j);
    j.info->curSlot += 1;
}

void Withhold(Job& j)
{
    j.info->curSlot = j.info->resumeSlot;
}

// Copies the current output line into saved lines, or back.
void SaveLine(Job& j, uint8_t** planes, uint8_t* line)
{
    if (j.st->planar) {
        for (int c = 0; c < j.p->channels; c++)
            memcpy(planes[c], j.info->outPlanes[c], static_cast<size_t>(j.p->widthOut));
    } else {
        memcpy(line, j.info->outBuffer, static_cast<size_t>(j.p->lineBytesOut));
    }
}

void RestoreLine(Job& j, uint8_t* const* planes, const uint8_t* line)
{
    if (j.st->planar) {
        for (int c = 0; c < j.p->channels; c++)
            memcpy(j.info->outPlanes[c], planes[c], static_cast<size_t>(j.p->widthOut));
    } else {
        memcpy(j.info->outBuffer, line, static_cast<size_t>(j.p->lineBytesOut));
    }
}

// Starts emitting lines from the vertical slot: later passes come back to it.
void EmitFromHere(Job& j, int slot, KMVSlotFn repeat, int job)
{
    SourceInfo* info = j.info;
    info->slotFn[slot] = repeat;
    j.p->savedResumeSlot = info->resumeSlot == info->endSlot ? -1 : info->resumeSlot;
    info->resumeSlot = slot;
    repeat(job);
}

// The input line is finished: control goes back to where the pass started.
void EndEmitting(Job& j, int slot, KMVSlotFn next)
{
    SourceInfo* info = j.info;
    info->slotFn[slot] = next;
    const int saved = j.p->savedResumeSlot;
    info->resumeSlot = info->curSlot = saved == -1 ? info->endSlot : saved;
    j.p->savedResumeSlot = -1;
}

void Drop(int job)
{
    Job j;
    if (!Begin(job, j))
        return;
    j.p->yAccumulator += j.info->HTScaleY;
    if (j.p->yAccumulator < 10000) {
        Withhold(j);
        return;
    }
    j.p->yAccumulator -= 10000;
    Pass(j);
}

template <typename T>
void AreaDownLine(T* line, uint32_t* sums, int n, bool emit, uint32_t s, uint32_t a)
{
    if (!emit) {
        for (int i = 0; i < n; i++)
            sums[i] += static_cast<uint32_t>(line[i]) * s;
        return;
    }
    for (int i = 0; i < n; i++) {
        const uint32_t v = line[i];
        line[i] = static_cast<T>((v * (s - a) + sums[i]) / 10000u);
        sums[i] = v * a;
    }
}

// Truncated mean of two lines of samples into the first: (a & b) + ((a ^ b) >> 1),
// as the rounded-up mean less the odd bit.
template <typename T>
void FloorMean(T* line, const T* held, int n)
{
    int i = 0;
#ifdef __SSE2__
    const __m128i one = sizeof(T) == 1 ? _mm_set1_epi8(1) : _mm_set1_epi16(1);
    constexpr int step = 16 / sizeof(T);
    for (; i + step <= n; i += step) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(held + i));
        const __m128i odd = _mm_and_si128(_mm_xor_si128(a, b), one);
        const __m128i up = sizeof(T) == 1 ? _mm_avg_epu8(a, b) : _mm_avg_epu16(a, b);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(line + i),
                         sizeof(T) == 1 ? _mm_sub_epi8(up, odd) : _mm_sub_epi16(up, odd));
    }
#endif
    for (; i < n; i++)
        line[i] = static_cast<T>((line[i] & held[i]) + ((line[i] ^ held[i]) >> 1));
}

// Area down by exactly one half: the accumulator is 0 or 5000, the running sum
// in units of 5000 is 0 when it is 0 and one line of samples when it is 5000 (the
// upper line, or the fill value after a gap); so the upper line is kept as it
// is, and the lower one becomes the truncated mean of the two.
template <typename T>
void AreaPairs(Job& j)
{
    ScaleOutputInfo& p = *j.p;
    p.yAccumulator += j.info->HTScaleY;
    const bool emit = p.yAccumulator >= 10000;
    if (emit)
        p.yAccumulator -= 10000;
    if (j.st->planar) {
        const size_t n = static_cast<size_t>(p.widthOut);
        for (int c = 0; c < p.channels; c++) {
            uint8_t* held = j.st->heldLine + c * n;
            if (emit)
                FloorMean<uint8_t>(j.info->outPlanes[c], held, p.widthOut);
            else
                memcpy(held, j.info->outPlanes[c], n);
        }
    } else if (emit) {
        FloorMean<T>(reinterpret_cast<T*>(j.info->outBuffer), reinterpret_cast<const T*>(j.st->heldLine),
                     p.lineBytesOut / static_cast<int>(sizeof(T)));
    } else {
        memcpy(j.st->heldLine, j.info->outBuffer, static_cast<size_t>(p.lineBytesOut));
    }
    if (emit)
        Pass(j);
    else
        Withhold(j);
}

template <typename T>
void AreaDownY(int job)
{
    Job j;
    if (!Begin(job, j))
        return;
    if (j.st->pairs) {
        AreaPairs<T>(j);
        return;
    }
    ScaleOutputInfo& p = *j.p;
    const uint32_t s = static_cast<uint32_t>(j.info->HTScaleY);
    p.yAccumulator += j.info->HTScaleY;
    const bool emit = p.yAccumulator >= 10000;
    if (emit)
        p.yAccumulator -= 10000;
    const uint32_t a = static_cast<uint32_t>(p.yAccumulator);
    if (j.st->planar) {
        for (int c = 0; c < p.channels; c++)
            AreaDownLine<uint8_t>(j.info->outPlanes[c], p.planeSums[c], p.widthOut, emit, s, a);
    } else {
        const int n = p.lineBytesOut / static_cast<int>(sizeof(T));
        AreaDownLine<T>(reinterpret_cast<T*>(j.info->outBuffer), p.lineSums, n, emit, s, a);
    }
    if (emit)
        Pass(j);
    else
        Withhold(j);
}

void QuickUpFirst(int job)
{
    Job j;
    if (!Begin(job, j))
        return;
    // Every line it passes on gets the text tags (Pass); the saved line holds samples only.
    SaveLine(j, j.p->olderPlanes, j.p->olderLine);
    j.st->lineInPlace = 1;
    j.p->yAccumulator += j.p->yUnit;
    EmitFromHere(j, j.st->vSlot, j.st->yRepeat, job);
}

void QuickUpRepeat(int job)
{
    Job j;
    if (!Begin(job, j))
        return;
    // The first line out is the one just saved, still in place; later stages may
    // change it, so every later one is copied back from the saved line.
    const bool inPlace = j.st->lineInPlace;
    j.st->lineInPlace = 0;
    if (j.p->yAccumulator < j.p->yPitch) {
        EndEmitting(j, j.st->vSlot, j.st->yFirst);
        return;
    }
    j.p->yAccumulator -= j.p->yPitch;
    if (!inPlace)
        RestoreLine(j, j.p->olderPlanes, j.p->olderLine);
    Pass(j);
}

enum class Entry { First, Middle, Last };

template <Entry E>
void LinearUpEnter(int job)
{
    Job j;
    if (!Begin(job, j))
        return;
    ScaleOutputInfo& p = *j.p;
    if constexpr (E == Entry::First) {
        p.yAccumulator += p.yStep + 32768;
        SaveLine(j, p.newerPlanes, p.newerLine);
        SaveLine(j, p.olderPlanes, p.olderLine);
    } else if constexpr (E == Entry::Middle) {
        p.yAccumulator += 65536;
        SaveLine(j, p.newerPlanes, p.newerLine);
    } else {
        p.yAccumulator += 32768 - p.yStep;
        // The last line is mixed with itself.
        if (j.st->planar) {
            for (int c = 0; c < p.channels; c++)
                memcpy(p.newerPlanes[c], p.olderPlanes[c], static_cast<size_t>(p.widthOut));
        } else {
            memcpy(p.newerLine, p.olderLine, static_cast<size_t>(p.lineBytesOut));
        }
    }
    TagText(j);
    EmitFromHere(j, p.ySlot, j.st->yRepeat, job);
}

template <typename T>
void MixLine(T* out, const T* older, const T* newer, int n, uint32_t a)
{
    for (int i = 0; i < n; i++)
        out[i] = static_cast<T>((older[i] * a + newer[i] * (65536u - a)) >> 16);
}

#ifdef __SSE2__
// 8-bit samples, weight a of the older line below 65536: older a + newer
// (65536 - a) is newer 65536 + d a with d = older - newer, so the result is
// newer + floor(d a / 65536), the high half of a signed 16-bit product when a
// is below 32768. From 32768 on, a - 65536 fits: floor(d a / 65536) =
// floor(d (a - 65536) / 65536) + d, so the result is older + that product.
template <bool High>
int MixLineU8(uint8_t* out, const uint8_t* older, const uint8_t* newer, int n, uint32_t a)
{
    const __m128i w = _mm_set1_epi16(static_cast<int16_t>(static_cast<uint16_t>(a)));
    const __m128i zero = _mm_setzero_si128();
    auto mix = [&](int i) {
        const __m128i o = _mm_loadu_si128(reinterpret_cast<const __m128i*>(older + i));
        const __m128i nw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(newer + i));
        const __m128i ol = _mm_unpacklo_epi8(o, zero), oh = _mm_unpackhi_epi8(o, zero);
        const __m128i nl = _mm_unpacklo_epi8(nw, zero), nh = _mm_unpackhi_epi8(nw, zero);
        const __m128i ml = _mm_mulhi_epi16(_mm_sub_epi16(ol, nl), w);
        const __m128i mh = _mm_mulhi_epi16(_mm_sub_epi16(oh, nh), w);
        const __m128i rl = _mm_add_epi16(High ? ol : nl, ml), rh = _mm_add_epi16(High ? oh : nh, mh);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(rl, rh));
    };
    int i = 0;
    for (; i + 32 <= n; i += 32) {
        mix(i);
        mix(i + 16);
    }
    for (; i + 16 <= n; i += 16)
        mix(i);
    return i;
}
#endif

void MixLine8(uint8_t* out, const uint8_t* older, const uint8_t* newer, int n, uint32_t a)
{
    int done = 0;
#ifdef __SSE2__
    if (a < 65536)
        done = a >= 32768 ? MixLineU8<true>(out, older, newer, n, a) : MixLineU8<false>(out, older, newer, n, a);
#endif
    MixLine<uint8_t>(out + done, older + done, newer + done, n - done, a);
}

template <typename T>
void Mix(T* out, const T* older, const T* newer, int n, uint32_t a)
{
    if constexpr (sizeof(T) == 1)
        MixLine8(out, older, newer, n, a);
    else
        MixLine<T>(out, older, newer, n, a);
}

template <typename T>
void LinearUpRepeat(int job)
{
    Job j;
    if (!Begin(job, j))
        return;
    ScaleOutputInfo& p = *j.p;
    if (p.yAccumulator < p.yPitch) {
        // The newer line becomes the older one of the next input line: the two
        // saved lines change places, and the next input line is saved over the
        // other (the flush first copies the older line into it).
        std::swap(p.olderPlanes, p.newerPlanes);
        std::swap(p.olderLine, p.newerLine);
        EndEmitting(j, p.ySlot, j.st->yMiddle);
        return;
    }
    p.yAccumulator -= p.yPitch;
    const uint32_t a = static_cast<uint32_t>(p.yAccumulator);
    if (j.st->planar) {
        for (int c = 0; c < p.channels; c++)
            Mix<uint8_t>(j.info->outPlanes[c], p.olderPlanes[c], p.newerPlanes[c], p.widthOut, a);
    } else {
        const int n = p.lineBytesOut / static_cast<int>(sizeof(T));
        Mix<T>(reinterpret_cast<T*>(j.info->outBuffer), reinterpret_cast<const T*>(p.olderLine),
                   reinterpret_cast<const T*>(p.newerLine), n, a);
    }
    Pass(j);
}

} // namespace

int ScalePrepareVertical(const SourceInfo* info, ScaleState* st)
{
    const ScaleOutputInfo& p = st->pub;
    // Planar samples are 8-bit: a fill value above 255 takes the general sums.
    if (!p.interpolate || info->HTScaleY != 5000 || (st->planar && p.fillValue > 255))
        return 0;
    const size_t bytes = st->planar ? static_cast<size_t>(p.channels) * static_cast<size_t>(p.widthOut)
                                    : static_cast<size_t>(p.lineBytesOut);
    st->heldLine = static_cast<uint8_t*>(calloc(bytes > 0 ? bytes : 1, 1));
    if (st->heldLine == nullptr)
        return KMV_ERR_SCALE_SCRATCH;
    st->pairs = 1;
    return 0;
}

int ScalePrepareHorizontal(const SourceInfo* info, ScaleState* st)
{
    const ScaleOutputInfo& p = st->pub;
    const int s = info->HTScaleX, wIn = info->pixelsPerLine, wOut = p.widthOut;
    st->scaleX = s;
    // Every family but the area down-scaler works from per-pixel tables.
    const bool tables = !p.interpolate || s > 10000;
    if (tables && wOut > 0) {
        const size_t n = static_cast<size_t>(wOut);
        st->xFrom = static_cast<int32_t*>(malloc(n * sizeof(int32_t) * (p.interpolate ? 3 : 1)));
        if (st->xFrom == nullptr)
            return KMV_ERR_SCALE_SCRATCH;
        if (p.interpolate) {
            st->xFrom2 = st->xFrom + n;
            st->xWeight = reinterpret_cast<uint32_t*>(st->xFrom + 2 * n);
        }
    }
    if (!p.interpolate && s < 10000) {
        for (int j = 0; j < wOut; j++)
            st->xFrom[j] = static_cast<int32_t>((static_cast<int64_t>(j) * p.xStep) >> 5);
        st->hPlane = st->hTags = p.xStep == 64 ? Halving<kmv::FirstOfPair>() : Gather<uint8_t, 1>;
        st->hLine = Interleaved<GatherLoop>(st);
    } else if (!p.interpolate) {
        // Whole factors repeat every pixel r times (pixel j / r); any other factor
        // takes for each output pixel the input pixel it falls on, so the line is
        // filled exactly.
        if (s == 20000) {
            st->hPlane = st->hTags = DoubleU8;
        } else {
            st->hPlane = st->hTags = Gather<uint8_t, 1>;
        }
        for (int j = 0; j < wOut; j++)
            st->xFrom[j] = static_cast<int32_t>(static_cast<int64_t>(j) * 10000 / s);
        st->hLine = Interleaved<GatherLoop>(st);
    } else if (s < 10000) {
        st->hPlane = s == 5000 ? Halving<kmv::MeanOfPair>() : AreaDown<uint8_t, 1>;
        st->hTags = s == 5000 ? Halving<kmv::TagsOfPair>() : TagAreaDown;
        st->hLine = Interleaved<AreaDownLoop>(st);
    } else {
        {
            // Positions from the right end in 1/65536 input pixel: output pixel j
            // (from the right) at xStep + j xPitch, input pixel i at 32768 + 65536 i.
            int64_t pos = p.xStep;
            int j = 0;
            auto put = [&](int from, int from2, int64_t w) {
                const size_t k = static_cast<size_t>(wOut - 1 - j);
                st->xFrom[k] = from, st->xFrom2[k] = from2, st->xWeight[k] = static_cast<uint32_t>(w);
            };
            for (; j < wOut && pos <= 32768; j++, pos += p.xPitch)
                put(wIn - 1, wIn - 1, 65536);
            for (int i = 0; i + 1 < wIn && j < wOut; i++) {
                const int64_t base = 32768 + 65536LL * i;
                for (; j < wOut && pos <= base + 65536; j++, pos += p.xPitch)
                    put(wIn - 2 - i, wIn - 1 - i, pos - base);
            }
            for (; j < wOut; j++)
                put(0, 0, 65536);
        }
        const bool doubled = s == 20000 && p.xStep == 16384 && p.xPitch == 32768;
        st->hPlane = doubled ? LinearDoubleU8<false> : MixTable<uint8_t, 1>;
        st->hTags = doubled ? LinearDoubleU8<true> : TagMixTable;
        st->hLine = Interleaved<MixTableLoop>(st);
    }
    return 0;
}

extern "C" {

void DownScaleXInt(int job) { Horizontal<true>(job); }
void DownScaleInXInt(int job) { Horizontal<false>(job); }
void DownScaleInXInt16(int job) { Horizontal<false>(job); }
void UpScaleXInt(int job) { Horizontal<true>(job); }
void UpScaleInXInt(int job) { Horizontal<false>(job); }
void UpScaleInXInt16(int job) { Horizontal<false>(job); }
void DownScaleXFloat(int job) { Horizontal<true>(job); }
void DownScaleInXFloat(int job) { Horizontal<false>(job); }
void DownScaleInXFloat16(int job) { Horizontal<false>(job); }
void UpScaleXFloat(int job) { Horizontal<true>(job); }
void UpScaleInXFloat(int job) { Horizontal<false>(job); }
void UpScaleInXFloat16(int job) { Horizontal<false>(job); }

void DownScaleYQuickLoop(int job) { Drop(job); }
void DownScaleInYQuickLoop(int job) { Drop(job); }
void UpScaleYQuickLoop(int job) { QuickUpFirst(job); }
void UpScaleInYQuickLoop(int job) { QuickUpFirst(job); }
void UpScaleYQuickRepeatLoop(int job) { QuickUpRepeat(job); }
void UpScaleInYQuickRepeatLoop(int job) { QuickUpRepeat(job); }
void DownScaleYLoop(int job) { AreaDownY<uint8_t>(job); }
void DownScaleInYLoop(int job) { AreaDownY<uint8_t>(job); }
void DownScaleInYLoop16(int job) { AreaDownY<uint16_t>(job); }
void UpScaleYFirstLoop(int job) { LinearUpEnter<Entry::First>(job); }
void UpScaleInYFirstLoop(int job) { LinearUpEnter<Entry::First>(job); }
void UpScaleInYFirstLoop16(int job) { LinearUpEnter<Entry::First>(job); }
void UpScaleYMiddleLoop(int job) { LinearUpEnter<Entry::Middle>(job); }
void UpScaleInYMiddleLoop(int job) { LinearUpEnter<Entry::Middle>(job); }
void UpScaleInYMiddleLoop16(int job) { LinearUpEnter<Entry::Middle>(job); }
void UpScaleYLastLoop(int job) { LinearUpEnter<Entry::Last>(job); }
void UpScaleInYLastLoop(int job) { LinearUpEnter<Entry::Last>(job); }
void UpScaleInYLastLoop16(int job) { LinearUpEnter<Entry::Last>(job); }
void UpScaleYRepeatLoop(int job) { LinearUpRepeat<uint8_t>(job); }
void UpScaleInYRepeatLoop(int job) { LinearUpRepeat<uint8_t>(job); }
void UpScaleInYRepeatLoop16(int job) { LinearUpRepeat<uint16_t>(job); }

} // extern "C"
