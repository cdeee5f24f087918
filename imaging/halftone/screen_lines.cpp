/*
 * Screening line functions: compare every sample of a line with the thresholds of the job's
 * matrix at the pixel's tile position and pack the results into the output planes.
 *
 * Each function first lays the thresholds of the line out flat (one plane per threshold of a
 * pixel, repeated over the line width from one tile period), then runs a branch-free kernel
 * over the samples; the per-job choices are made by picking the function at set-up.
 */
#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/line_view.h"
#include "halftone/screen_internal.h"

namespace {

// A screening function's line: the halftone and screen records of the job, the output
// width, and the output line cleared. Without either record the line is passed on.
struct ScreenLine : kmv::LineView {
    HalftoneInfo* ht = nullptr;
    ScreenState* st = nullptr;
    int width = 0;

    explicit ScreenLine(int job) : LineView(job, &SourceInfo::halftoneRec, &SourceInfo::screenRec)
    {
        if (info == nullptr)
            return;
        ht = info->halftoneRec;
        st = ScreenStateOf(info);
        width = ht->width;
        std::memset(ht->outData, 0, static_cast<size_t>(ht->outSize));
    }

    // Passes the line on and moves the row phase to the next line.
    void Finish() const
    {
        Pass();
        // The phase wraps as a 32-bit number: a host may give any positive step.
        ScreenInfo& pub = st->pub;
        pub.rowPhase = static_cast<int32_t>(static_cast<uint32_t>(pub.rowPhase) + static_cast<uint32_t>(pub.rowStep));
    }
};

int Mod(int64_t a, int m)
{
    const int64_t r = a % m;
    return static_cast<int>(r < 0 ? r + m : r);
}

// Tile row of channel c (first matrix set) for this line, and its start column.
const uint8_t* TileRow(const ScreenInfo& pub, int channels, int c, bool shifted, int* w, int* start)
{
    const int width = pub.tileGeometry[2 * c];
    const int height = pub.tileGeometry[2 * c + 1];
    *w = width;
    *start = 0;
    if (width <= 0 || height <= 0)
        return nullptr;
    const int r = Mod(pub.rowPhase, height);
    if (shifted) {
        const int64_t band = (static_cast<int64_t>(pub.rowPhase) - r) / height;
        *start = Mod(band * pub.tileGeometry[2 * pub.objects * channels + c], width);
    }
    return pub.matrices[c] + static_cast<size_t>(r) * width;
}

// Lays the thresholds of one channel's line out flat: plane i holds threshold i of every pixel.
// The column walks the tile row by `per` thresholds a pixel and wraps before it would leave it.
void Expand(const uint8_t* row, int w, int start, int per, int width, uint8_t* planes, int stride)
{
    if (row == nullptr || w < per) {
        for (int i = 0; i < per; ++i)
            std::memset(planes + static_cast<size_t>(i) * stride, 255, static_cast<size_t>(stride));
        return;
    }
    int col = start < w ? start : 0;
    const bool periodic = w % per == 0 && col % per == 0;
    const int first = periodic ? std::min(width, w / per) : width;
    for (int x = 0; x < first; ++x) {
        if (col + per > w)
            col = 0;
        for (int i = 0; i < per; ++i)
            planes[static_cast<size_t>(i) * stride + x] = row[col + i];
        col += per;
    }
    for (int i = 0; i < per; ++i) {
        uint8_t* p = planes + static_cast<size_t>(i) * stride;
        for (int done = first; done < width;) {
            const int n = std::min(done, width - done);
            std::memcpy(p + done, p, static_cast<size_t>(n));
            done += n;
        }
    }
}

void TonerSave(uint8_t* in, int width)
{
    for (int x = 0; x < width; ++x)
        in[x] = TONERSAVECURVE[in[x]];
}

bool DefaultCodes(const uint8_t* code)
{
    for (int k = 0; k < 8; ++k)
        if (code[k] != (0x80 >> k))
            return false;
    return true;
}

// Two-bit rule: below t0 nothing; from t2 both codes; below t1 the low code (01); else the
// high code (10). Swap exchanges the two middle levels.
template <bool Swap>
inline int Level2(int v, int t0, int t1, int t2)
{
    const int a = v >= t0, b = v >= t1, c = v >= t2;
    const int hi = a & (b | c);
    const int lo = a & (c | (b ^ 1));
    return Swap ? (lo << 1) | hi : (hi << 1) | lo;
}

// Thresholds of a two-bit line: plane i holds threshold i of tile pixel j (j < period), the
// period repeated once more behind it, so 16 pixels from any j < period load in one go.
struct PixelRow {
    const uint8_t* t[3];
    int period;
    int first;    // tile pixel of line pixel 0
    bool ordered; // every pixel's thresholds rise: the level is the count of those reached
};

constexpr int kRowTail = 64;

// Lays out the row for `per`-threshold pixels; a row that is not whole pixels, or a start
// inside a pixel, is laid out over the full line instead (period = the line).
PixelRow LayOutRow(const uint8_t* row, int w, int start, int per, int width, uint8_t* planes, int stride)
{
    PixelRow r{};
    for (int i = 0; i < 3; ++i)
        r.t[i] = planes + static_cast<size_t>(i) * stride;
    if (row != nullptr && w % per == 0 && start < w && start % per == 0 && w / per + kRowTail <= stride) {
        r.period = w / per;
        r.first = start / per;
        for (int i = 0; i < per; ++i) {
            uint8_t* p = planes + static_cast<size_t>(i) * stride;
            for (int j = 0; j < r.period; ++j)
                p[j] = row[j * per + i];
            for (int j = r.period; j < r.period + kRowTail; ++j)
                p[j] = p[j - r.period];
        }
        r.ordered = per == 3;
        for (int j = 0; j < r.period && r.ordered; ++j)
            r.ordered = r.t[0][j] <= r.t[1][j] && r.t[1][j] <= r.t[2][j];
        return r;
    }
    Expand(row, w, start, per, width, planes, stride);
    r.period = stride; // never wraps inside the line
    r.first = 0;
    return r;
}

template <bool Swap, bool Ordered>
void Screen2Rows(const uint8_t* in, const PixelRow& row, int width, const uint8_t* code, uint8_t* out)
{
    const uint8_t* t0 = row.t[0];
    const uint8_t* t1 = row.t[1];
    const uint8_t* t2 = row.t[2];
    const int period = row.period;
    int j = row.first; // tile pixel of line pixel x
    int x = 0;
    auto advance = [&](int n) {
        j += n;
        while (j >= period)
            j -= period;
    };
    if (!DefaultCodes(code)) {
        for (; x < width; ++x, advance(1)) {
            const int l = Level2<Swap>(in[x], t0[j], t1[j], t2[j]);
            const int k = x & 3;
            out[x >> 2] = static_cast<uint8_t>(out[x >> 2] + ((l & 2) ? code[2 * k] : 0) + ((l & 1) ? code[2 * k + 1] : 0));
        }
        return;
    }
#if defined(__SSE2__)
    const __m128i two = _mm_set1_epi8(2), one = _mm_set1_epi8(1);
    const __m128i m0 = _mm_set1_epi32(0xC0), m1 = _mm_set1_epi32(0x30), m2 = _mm_set1_epi32(0x0C),
                  m3 = _mm_set1_epi32(0x03);
    auto block = [&](int at, int tj) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at));
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t0 + tj));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t1 + tj));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t2 + tj));
        const __m128i ga = _mm_cmpeq_epi8(_mm_max_epu8(v, a), v);
        const __m128i gb = _mm_cmpeq_epi8(_mm_max_epu8(v, b), v);
        const __m128i gc = _mm_cmpeq_epi8(_mm_max_epu8(v, c), v);
        __m128i l;
        if constexpr (Ordered && !Swap) {
            // t0 <= t1 <= t2: the level is the number of thresholds reached (masks are -1).
            l = _mm_sub_epi8(_mm_setzero_si128(), _mm_add_epi8(_mm_add_epi8(ga, gb), gc));
        } else {
            const __m128i p = _mm_and_si128(ga, _mm_or_si128(gb, gc));                      // a & (b | c)
            const __m128i q = _mm_or_si128(_mm_and_si128(ga, gc), _mm_andnot_si128(gb, ga)); // a & (c | !b)
            const __m128i hi = Swap ? q : p;
            const __m128i lo = Swap ? p : q;
            l = _mm_or_si128(_mm_and_si128(hi, two), _mm_and_si128(lo, one));
        }
        // Bytes l0 l1 l2 l3 of each 32-bit lane become l0 << 6 | l1 << 4 | l2 << 2 | l3.
        __m128i r = _mm_and_si128(_mm_slli_epi32(l, 6), m0);
        r = _mm_or_si128(r, _mm_and_si128(_mm_srli_epi32(l, 4), m1));
        r = _mm_or_si128(r, _mm_and_si128(_mm_srli_epi32(l, 14), m2));
        r = _mm_or_si128(r, _mm_and_si128(_mm_srli_epi32(l, 24), m3));
        return r;
    };
    for (; x + 64 <= width; x += 64) {
        _mm_prefetch(reinterpret_cast<const char*>(in + x + 2048), _MM_HINT_T0);
        const int j0 = j;
        advance(16);
        const int j1 = j;
        advance(16);
        const int j2 = j;
        advance(16);
        const int j3 = j;
        advance(16);
        const __m128i r0 = block(x, j0), r1 = block(x + 16, j1), r2 = block(x + 32, j2), r3 = block(x + 48, j3);
        const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(r0, r1), _mm_packs_epi32(r2, r3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x / 4), packed);
    }
    for (; x + 16 <= width; x += 16) {
        const __m128i r = block(x, j);
        advance(16);
        const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(r, r), _mm_packs_epi32(r, r));
        const int bytes = _mm_cvtsi128_si32(packed);
        std::memcpy(out + x / 4, &bytes, 4);
    }
#endif
    for (; x < width; ++x, advance(1))
        out[x >> 2] = static_cast<uint8_t>(out[x >> 2] | (Level2<Swap>(in[x], t0[j], t1[j], t2[j]) << (6 - 2 * (x & 3))));
}

template <bool Swap>
void Screen2(const uint8_t* in, const PixelRow& row, int width, const uint8_t* code, uint8_t* out)
{
    if (row.ordered)
        Screen2Rows<Swap, true>(in, row, width, code, out);
    else
        Screen2Rows<Swap, false>(in, row, width, code, out);
}

// One-bit rule: v >= t (Inclusive) or v > t.
template <bool Inclusive>
void Screen1(const uint8_t* in, const uint8_t* t, int width, const uint8_t* code, uint8_t* out)
{
    for (int x = 0; x < width; ++x) {
        const bool on = Inclusive ? in[x] >= t[x] : in[x] > t[x];
        out[x >> 3] = static_cast<uint8_t>(out[x >> 3] + (on ? code[x & 7] : 0));
    }
}

// Screens channel c (matrix slot, input plane) into `out` with the two- or one-bit rule.
enum class Rule { Two, TwoSwapped, OneInclusive, OneStrict };

template <Rule R>
void ScreenChannel(const ScreenLine& line, int c, bool shifted, bool tonerSave, uint8_t* out)
{
    ScreenInfo& pub = line.st->pub;
    const int channels = line.ht->channels;
    uint8_t* in = line.info->outPlanes[c];
    if (tonerSave && pub.tonerSave == 1)
        TonerSave(in, line.width);
    int w, start;
    const uint8_t* row = TileRow(pub, channels, c, shifted, &w, &start);
    if constexpr (R == Rule::Two || R == Rule::TwoSwapped) {
        const PixelRow pixels = LayOutRow(row, w, start, 3, line.width, line.st->thresholds, line.st->stride);
        Screen2<R == Rule::TwoSwapped>(in, pixels, line.width, pub.bitCode, out);
    } else {
        Expand(row, w, start, 1, line.width, line.st->thresholds, line.st->stride);
        Screen1<R == Rule::OneInclusive>(in, line.st->thresholds, line.width, pub.bitCode, out);
    }
}

template <Rule R>
void ScreenCmykPlanes(int job, bool shifted, bool tonerSave)
{
    const ScreenLine line(job);
    if (!line)
        return;
    for (int c = 0; c < 4; ++c)
        ScreenChannel<R>(line, c, shifted, tonerSave, line.ht->planePtr[c]);
    line.Finish();
}

template <Rule R>
void ScreenKeyPlane(int job, bool shifted, bool tonerSave)
{
    const ScreenLine line(job);
    if (!line)
        return;
    ScreenChannel<R>(line, 0, shifted, tonerSave, line.ht->planePtr[line.ht->firstPlane[0]]);
    line.Finish();
}

// Every channel into its own first plane, with its own matrix and input.
template <Rule R>
void ScreenEveryChannel(int job)
{
    const ScreenLine line(job);
    if (!line)
        return;
    for (int c = 0; c < line.ht->channels; ++c)
        ScreenChannel<R>(line, c, false, false, line.ht->planePtr[line.ht->firstPlane[c]]);
    line.Finish();
}

// Per-object matrix set of a pixel's tag: 1 set 1, 2 set 2, 3 set 0, 0 none; a set the job
// does not have falls back to set 0.
int ObjectSet(uint8_t tag, int objects)
{
    static const int kSet[4] = {-1, 1, 2, 0};
    const int set = kSet[tag & 3];
    return set >= objects ? 0 : set;
}

void ScreenObjects(int job, int channelCount, bool key)
{
    const ScreenLine line(job);
    if (!line)
        return;
    ScreenInfo& pub = line.st->pub;
    const int channels = line.ht->channels;
    const uint8_t* tags = line.info->tagLine;
    for (int c = 0; c < channelCount && c < channels; ++c) {
        const uint8_t* in = line.info->outPlanes[c];
        uint8_t* out = line.ht->planePtr[key ? line.ht->firstPlane[0] : c];
        for (int x = 0; x < line.width; ++x) {
            const int set = ObjectSet(tags != nullptr && x < line.info->pixelsPerLine ? tags[x] : 0, pub.objects);
            if (set < 0)
                continue;
            const int slot = set * channels + c;
            const int w = pub.tileGeometry[2 * slot], h = pub.tileGeometry[2 * slot + 1];
            if (w <= 0 || h <= 0)
                continue;
            const uint8_t t = pub.matrices[slot][static_cast<size_t>(Mod(pub.rowPhase, h)) * w + x % w];
            if (in[x] > t)
                out[x >> 3] = static_cast<uint8_t>(out[x >> 3] + pub.bitCode[x & 7]);
        }
    }
    line.Finish();
}

} // namespace

extern "C" {

void ScreenBit2ShiftCMYK(int job) { ScreenCmykPlanes<Rule::Two>(job, true, true); }
void ScreenBit2CMYK(int job) { ScreenCmykPlanes<Rule::Two>(job, false, false); }
void ScreenBit2ShiftKey(int job) { ScreenKeyPlane<Rule::Two>(job, true, true); }
void ScreenBit2Key(int job) { ScreenKeyPlane<Rule::Two>(job, false, false); }
void ScreenBit2(int job) { ScreenEveryChannel<Rule::TwoSwapped>(job); }
void ScreenShiftCMYK(int job) { ScreenCmykPlanes<Rule::OneInclusive>(job, true, false); }
void ScreenShiftKey(int job) { ScreenKeyPlane<Rule::OneInclusive>(job, true, true); }
void ScreenCMYK(int job) { ScreenCmykPlanes<Rule::OneStrict>(job, false, false); }
// Equal tile widths: one shared column counter walks exactly like four separate ones.
void ScreenFixCMYK(int job) { ScreenCmykPlanes<Rule::OneStrict>(job, false, false); }
void ScreenBit1(int job) { ScreenEveryChannel<Rule::OneStrict>(job); }
void ScreenObjCMYK(int job) { ScreenObjects(job, 4, false); }
void ScreenObjBit1(int job) { ScreenObjects(job, 1, true); }

void ScreenBit2Draft(int job)
{
    const ScreenLine line(job);
    if (!line)
        return;
    ScreenInfo& pub = line.st->pub;
    const uint8_t* code = pub.bitCode;
    for (int c = 0; c < line.ht->channels; ++c) {
        const uint8_t* in = line.info->outPlanes[c];
        int w, start;
        const uint8_t* row = TileRow(pub, line.ht->channels, c, false, &w, &start);
        Expand(row, w, start, 2, line.width, line.st->thresholds, line.st->stride);
        const uint8_t* t0 = line.st->thresholds;
        const uint8_t* t1 = t0 + line.st->stride;
        uint8_t* out = line.ht->planePtr[line.ht->firstPlane[c]];
        for (int x = 0; x < line.width; ++x) {
            const int k = x & 3;
            const int add = in[x] > t1[x] ? code[2 * k + 1] : (in[x] > t0[x] ? code[2 * k] : 0);
            out[x >> 2] = static_cast<uint8_t>(out[x >> 2] + add);
        }
    }
    line.Finish();
}

void ScreenPlaneN(int job)
{
    const ScreenLine line(job);
    if (!line)
        return;
    HalftoneInfo* ht = line.ht;
    for (int c = 0; c < ht->channels; ++c) {
        uint8_t* first = ht->planePtr[ht->firstPlane[c]];
        ScreenChannel<Rule::OneStrict>(line, c, false, false, first);
        for (int j = 1; j < ht->planeBits[c]; ++j)
            std::memcpy(ht->planePtr[ht->firstPlane[c] + j], first, static_cast<size_t>(ht->planeStride));
    }
    line.Finish();
}

void ScreenCMYK_CM(int job)
{
    const ScreenLine line(job);
    if (!line)
        return;
    ScreenInfo& pub = line.st->pub;
    HalftoneInfo* ht = line.ht;
    const uint8_t* code = pub.bitCode;
    const int stride = line.st->stride;
    // Thresholds of the four channels side by side (the buffer holds four planes).
    for (int c = 0; c < 4; ++c) {
        int w, start;
        const uint8_t* row = TileRow(pub, ht->channels, c, false, &w, &start);
        Expand(row, w, start, 1, line.width, line.st->thresholds + static_cast<size_t>(c) * stride, stride);
    }
    const uint8_t* tc = line.st->thresholds;
    const uint8_t* tm = tc + stride;
    const uint8_t* cy = line.info->outPlanes[0];
    const uint8_t* mg = line.info->outPlanes[1];
    uint8_t* oc = ht->planePtr[ht->firstPlane[0]];
    uint8_t* om = ht->planePtr[ht->firstPlane[1]];
    int counter = 0;
    for (int x = 0; x < line.width; ++x) {
        const uint8_t bit = code[x & 7];
        bool magentaDone = false;
        if (cy[x] < 32 && mg[x] < 32 && cy[x] > tc[x]) {
            if (mg[x] > tm[x]) {
                if (counter & 1)
                    oc[x >> 3] = static_cast<uint8_t>(oc[x >> 3] + bit);
                else
                    om[x >> 3] = static_cast<uint8_t>(om[x >> 3] + bit);
                ++counter;
            } else {
                oc[x >> 3] = static_cast<uint8_t>(oc[x >> 3] + bit);
            }
            magentaDone = true;
        } else if (cy[x] > tc[x]) {
            oc[x >> 3] = static_cast<uint8_t>(oc[x >> 3] + bit);
        }
        if (!magentaDone && mg[x] > tm[x])
            om[x >> 3] = static_cast<uint8_t>(om[x >> 3] + bit);
    }
    for (int c = 2; c < 4; ++c)
        Screen1<false>(line.info->outPlanes[c], line.st->thresholds + static_cast<size_t>(c) * stride, line.width,
                       code, ht->planePtr[ht->firstPlane[c]]);
    line.Finish();
}

void ScreenBitN(int job)
{
    const ScreenLine line(job);
    if (!line)
        return;
    ScreenInfo& pub = line.st->pub;
    HalftoneInfo* ht = line.ht;
    const int bits = ht->bitsPerPixel;
    const int limit = (line.info->HTMethod & KMV_METHOD_BYTE_PIXEL) ? bits : 8;
    for (int c = 0; c < ht->channels; ++c) {
        int w, start;
        const uint8_t* row = TileRow(pub, ht->channels, c, false, &w, &start);
        if (row == nullptr)
            continue;
        const uint8_t* in = line.info->outPlanes[c];
        uint8_t* out = ht->planePtr[ht->firstPlane[c]];
        int col = 0, byte = 0, k = 0;
        for (int x = 0; x < line.width; ++x) {
            for (int i = 0; i < bits; ++i) {
                if (col >= w)
                    col = 0;
                if (in[x] > row[col])
                    out[byte] = static_cast<uint8_t>(out[byte] + pub.bitCode[k]);
                ++col;
                if (++k == limit) {
                    k = 0;
                    ++byte;
                }
            }
        }
    }
    line.Finish();
}

void ScreenBit8(int job)
{
    const ScreenLine line(job);
    if (!line)
        return;
    ScreenInfo& pub = line.st->pub;
    HalftoneInfo* ht = line.ht;
    const int stride = line.st->stride;
    for (int c = 0; c < ht->channels; ++c) {
        int w, start;
        const uint8_t* row = TileRow(pub, ht->channels, c, false, &w, &start);
        Expand(row, w, start, 4, line.width, line.st->thresholds, stride);
        const uint8_t* t = line.st->thresholds;
        const uint8_t* in = line.info->outPlanes[c];
        uint8_t* out = ht->planePtr[c];
        for (int x = 0; x < line.width; ++x) {
            const uint8_t v = in[x];
            uint8_t value = 0;
            if (v != 0) {
                for (int i = 3; i >= 0; --i) {
                    if (v > t[static_cast<size_t>(i) * stride + x]) {
                        value = pub.bitCode[i];
                        break;
                    }
                }
            }
            out[x] = value;
        }
    }
    line.Finish();
}

} // extern "C"
