/*
 * RET edge smoothing of a one-bit halftone with one byte per pixel: every pixel becomes the
 * byte RETfilter4x gives for the 3 x 3 dots around it. A window stage of three rows per plane
 * that holds one line back: the first line is taken and held, each later line lets the one
 * before it out smoothed, the flush lets the last one out.
 */
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/line_view.h"
#include "core/line_window.h"
#include "kmv_halftone.h"

namespace {

// The job's RET record with one three-row window per channel behind it; history[c] is the
// window of channel c. The held line and the flush's bookkeeping are counted once for all
// channels, in flush (which has no rows of its own); pub.started mirrors flush.held.
struct RetState {
    RetInfo pub;
    int32_t channels;
    KmvLineWindow* rows;
    KmvLineWindow flush;
};

RetState* RetOf(SourceInfo* info) { return reinterpret_cast<RetState*>(info->retRec); }

// The plane of channel c in the halftone line: where the halftone stage put it.
uint8_t* PlaneOf(SourceInfo* info, int c)
{
    HalftoneInfo* ht = info->halftoneRec;
    return ht->outData + static_cast<size_t>(ht->firstPlane[c]) * ht->planeStride;
}

// Smooths row 1 of a channel's rows (stride bytes apart) into out, width bytes. Any byte other
// than 0 is a dot.
void Smooth(const uint8_t* rows, int stride, int width, uint8_t* out)
{
    if (width <= 0)
        return;
    const uint8_t* top = rows;
    const uint8_t* mid = rows + stride;
    const uint8_t* bot = rows + 2 * static_cast<size_t>(stride);
    const uint8_t first = static_cast<uint8_t>(-mid[0]);
    const uint8_t last = static_cast<uint8_t>(-mid[width - 1]);
    int x = 1;
#if defined(__SSE2__)
    // Sixteen pixels at a time: the nine neighbours' dots make each pixel's table index.
    const __m128i zero = _mm_setzero_si128();
    auto dot = [&](const uint8_t* p, int bit) {
        const __m128i none = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), zero);
        return _mm_andnot_si128(none, _mm_set1_epi8(static_cast<char>(bit)));
    };
    alignas(16) uint16_t index[16];
    for (; x + 17 <= width; x += 16) {
        const __m128i lo = _mm_or_si128(
            _mm_or_si128(_mm_or_si128(dot(top + x, 0x80), dot(top + x + 1, 0x40)), _mm_or_si128(dot(mid + x - 1, 0x20), dot(mid + x, 0x10))),
            _mm_or_si128(_mm_or_si128(dot(mid + x + 1, 0x08), dot(bot + x - 1, 0x04)), _mm_or_si128(dot(bot + x, 0x02), dot(bot + x + 1, 0x01))));
        const __m128i hi = dot(top + x - 1, 0x01);
        // Without a dot in the centre a pixel is 0, with all nine dots 255: only the others
        // are looked up.
        const __m128i centre = _mm_cmpeq_epi8(_mm_and_si128(lo, _mm_set1_epi8(0x10)), zero); // no dot
        const __m128i full = _mm_and_si128(_mm_cmpeq_epi8(lo, _mm_set1_epi8(static_cast<char>(0xFF))), _mm_cmpeq_epi8(hi, _mm_set1_epi8(1)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_andnot_si128(centre, _mm_set1_epi8(static_cast<char>(0xFF))));
        unsigned look = static_cast<unsigned>(_mm_movemask_epi8(_mm_andnot_si128(_mm_or_si128(centre, full), _mm_set1_epi8(static_cast<char>(0xFF)))));
        if (look != 0) {
            _mm_store_si128(reinterpret_cast<__m128i*>(index), _mm_unpacklo_epi8(lo, hi));
            _mm_store_si128(reinterpret_cast<__m128i*>(index + 8), _mm_unpackhi_epi8(lo, hi));
            for (; look != 0; look &= look - 1) {
                const int i = __builtin_ctz(look);
                out[x + i] = RETfilter4x[index[i]];
            }
        }
    }
#endif
    if (x < width - 1) {
        // Three-bit codes of each row at x - 1, x, x + 1, shifted on by one pixel at a time.
        unsigned t = (top[x - 1] != 0) << 1 | (top[x] != 0);
        unsigned m = (mid[x - 1] != 0) << 1 | (mid[x] != 0);
        unsigned b = (bot[x - 1] != 0) << 1 | (bot[x] != 0);
        for (; x < width - 1; ++x) {
            t = (t << 1 | (top[x + 1] != 0)) & 7;
            m = (m << 1 | (mid[x + 1] != 0)) & 7;
            b = (b << 1 | (bot[x + 1] != 0)) & 7;
            out[x] = RETfilter4x[t << 6 | m << 3 | b];
        }
    }
    out[0] = first;
    out[width - 1] = last;
}

void SmoothAll(SourceInfo* info, RetState* st)
{
    for (int c = 0; c < st->channels; ++c)
        Smooth(st->rows[c].window, st->pub.width, st->pub.width, PlaneOf(info, c));
}

// The flush step: the held line comes to the middle row, its last row repeated below it.
void RetFlushStep(int job, KmvLineWindow*, int)
{
    SourceInfo* info = KmvJob(job);
    RetState* st = RetOf(info);
    for (int c = 0; c < st->channels; ++c)
        KmvWindowShift(&st->rows[c]);
    SmoothAll(info, st);
}

} // namespace

extern "C" {

int StartRET(int job)
{
    SourceInfo* info = KmvJob(job);
    if (info == nullptr)
        return KMV_HT_ERR_NO_JOB;
    HalftoneInfo* ht = info->halftoneRec;
    if ((info->HTMethod & KMV_METHOD_BYTE_PIXEL) == 0 || ht == nullptr || ht->bitsPerPixel != 1)
        return info->slotCount;
    for (int c = 0; c < ht->channels; ++c)
        if (ht->firstPlane[c] >= ht->planes || ht->width < 0)
            return KMV_RET_ERR_LAYOUT;

    auto* st = static_cast<RetState*>(std::calloc(1, sizeof(RetState)));
    if (st == nullptr)
        return KMV_RET_ERR_RECORD;
    info->retRec = &st->pub;
    st->pub.width = ht->width;
    st->pub.started = 0;
    st->pub.history = static_cast<uint8_t**>(std::calloc(ht->channels, sizeof(uint8_t*)));
    st->rows = static_cast<KmvLineWindow*>(std::calloc(ht->channels, sizeof(KmvLineWindow)));
    if (st->pub.history == nullptr || st->rows == nullptr)
        return KMV_RET_ERR_HISTORY;
    st->channels = ht->channels;
    const size_t bytes = 3 * static_cast<size_t>(ht->width);
    for (int c = 0; c < ht->channels; ++c) {
        KmvLineWindow& w = st->rows[c];
        w.k = 3;
        w.rowBytes = ht->width;
        w.window = static_cast<uint8_t*>(std::calloc(bytes > 0 ? bytes : 1, 1));
        if (w.window == nullptr)
            return KMV_RET_ERR_ROWS;
        st->pub.history[c] = w.window;
    }
    st->pub.slot = -1; // no slot until the stage has one
    const int slot = info->slotCount;
    const int count = KmvAppendSlot(info, RETFirstLoop, "RETFirstLoop", KMV_RET_ERR_SLOTS);
    if (count < 0)
        return count;
    st->pub.slot = slot;
    st->flush.slot = slot;
    st->flush.savedResume = -1;
    info->lineDelay += 1;
    return count;
}

// The first line of a page fills the rows being smoothed and the newest, and is held.
void RETFirstLoop(int job)
{
    const kmv::LineView line(job, &SourceInfo::retRec, &SourceInfo::halftoneRec);
    if (!line)
        return;
    SourceInfo* info = line.info;
    RetState* st = RetOf(info);
    for (int c = 0; c < st->channels; ++c) {
        KmvWindowPut(&st->rows[c], 1, PlaneOf(info, c));
        KmvWindowPut(&st->rows[c], 2, PlaneOf(info, c));
    }
    st->flush.held = 1;
    st->pub.started = 1;
    info->slotFn[st->pub.slot] = RETMiddleLoop;
    line.Withhold();
}

// Each further line comes in as the newest row; the line before it leaves smoothed.
void RETMiddleLoop(int job)
{
    const kmv::LineView line(job, &SourceInfo::retRec, &SourceInfo::halftoneRec);
    if (!line)
        return;
    SourceInfo* info = line.info;
    RetState* st = RetOf(info);
    for (int c = 0; c < st->channels; ++c) {
        KmvWindowShift(&st->rows[c]);
        KmvWindowPut(&st->rows[c], 2, PlaneOf(info, c));
    }
    SmoothAll(info, st);
    line.Pass();
}

// The flush: the held line leaves, once and without coming back to the stage: a second
// flush with no new line has nothing held.
void RETLastLoop(int job)
{
    const kmv::LineView line(job, &SourceInfo::retRec, &SourceInfo::halftoneRec);
    if (!line)
        return;
    RetState* st = RetOf(line.info);
    KmvWindowFlush(job, &st->flush, RetFlushStep, KMV_FLUSH_LEAVE);
    st->pub.started = st->flush.held;
}

int RETech(int width, int channels, unsigned char* out, int job)
{
    SourceInfo* info = KmvJob(job);
    if (info == nullptr || info->retRec == nullptr || out == nullptr)
        return 0;
    RetState* st = RetOf(info);
    // The rows hold the record's width and channels: no more is read.
    if (width > st->pub.width)
        width = st->pub.width;
    if (channels > st->channels)
        channels = st->channels;
    for (int c = 0; c < channels; ++c)
        Smooth(st->rows[c].window, st->pub.width, width, out + static_cast<size_t>(c) * width);
    return 0;
}

int UpdataRETStatus(int mode, int job)
{
    SourceInfo* info = KmvJob(job);
    if (info == nullptr)
        return 0;
    if (info->retRec == nullptr || info->retRec->slot < 0 || info->retRec->slot >= KMV_SLOTS)
        return info->endSlot;
    RetState* st = RetOf(info);
    info->slotFn[st->pub.slot] = mode == -1 ? RETFirstLoop : mode == -2 ? RETMiddleLoop : RETLastLoop;
    return st->pub.slot;
}

int EndRET(int job)
{
    SourceInfo* info = KmvJob(job);
    if (info == nullptr || info->retRec == nullptr)
        return 0;
    RetState* st = RetOf(info);
    if (st->rows != nullptr) {
        for (int c = 0; c < st->channels; ++c)
            std::free(st->rows[c].window);
        std::free(st->rows);
    }
    std::free(st->pub.history);
    std::free(st);
    info->retRec = nullptr;
    return 1;
}

} // extern "C"
