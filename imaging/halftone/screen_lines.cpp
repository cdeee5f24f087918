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
#include <new>
#include <vector>

#include "core/line_view.h"
#include "halftone/screen_internal.h"
#include "halftone/screen_two_bit.h"

namespace {

using namespace kmv;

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

// The two-bit kernels of this processor, chosen once when the library is loaded.
const bool g_avx2 = kmv::CpuHasAvx2();
const kmv::TwoBitKernel g_twoBit[2] = {kmv::TwoBitKernelOf<false>(g_avx2), kmv::TwoBitKernelOf<true>(g_avx2)};

} // namespace

// A tile row of three thresholds a pixel, laid out for the two-bit kernels (LayOutRow, from
// tile pixel 0) once and kept with a copy of the row it came from: a line takes the layout
// when its row still holds those thresholds, which every line of a page but the first few
// does, as tiles are a few rows high. A host that changes a matrix between lines gets its
// changed rows laid out again. Rows are kept by tile row, kRowSlots a channel; a taller
// tile shares slots and lays out rows again as they come round.
struct ScreenRowCache {
    static constexpr int kRowSlots = 16;
    // Tiles wider than this (in thresholds) are laid out every line, as before.
    static constexpr int kWidest = 3 * 128;
    struct Slot {
        const uint8_t* row = nullptr; // the row laid out, null before the first
        int w = 0;
        kmv::PixelRow pixels{};
        std::vector<uint8_t> raw;    // its w thresholds as they were
        std::vector<uint8_t> planes; // three planes of stride bytes
    };
    int channels = 0;
    int stride = 0; // a plane: the widest tile's pixels and their repeat
    std::vector<Slot> slots;
};

ScreenRowCache* NewScreenRowCache(int channels, int widest)
{
    if (channels <= 0 || widest <= 0 || widest > ScreenRowCache::kWidest)
        return nullptr;
    auto* cache = new (std::nothrow) ScreenRowCache;
    if (cache == nullptr)
        return nullptr;
    try {
        cache->channels = channels;
        cache->stride = widest / 3 + kmv::kRowTail;
        cache->slots.resize(static_cast<size_t>(channels) * ScreenRowCache::kRowSlots);
        for (ScreenRowCache::Slot& slot : cache->slots) {
            slot.raw.resize(static_cast<size_t>(widest));
            slot.planes.resize(static_cast<size_t>(cache->stride) * 3);
        }
    } catch (const std::bad_alloc&) {
        delete cache;
        return nullptr;
    }
    return cache;
}

void FreeScreenRowCache(ScreenRowCache* cache)
{
    delete cache;
}

namespace {

// The two-bit layout of channel c's tile row `row` (tile row r of the matrix at base) from
// tile column start: kept in the cache where the row is whole pixels and fits, else laid
// out over the line's threshold planes as every line did.
kmv::PixelRow TwoBitRow(ScreenState* st, int c, const uint8_t* base, const uint8_t* row, int w, int start, int width)
{
    ScreenRowCache* cache = st->rows;
    if (cache == nullptr || row == nullptr || base == nullptr || row < base || c >= cache->channels || w <= 0 ||
        w % 3 != 0 || w / 3 + kmv::kRowTail > cache->stride || start >= w || start % 3 != 0)
        return kmv::LayOutRow(row, w, start, 3, width, st->thresholds, st->stride);
    const size_t r = static_cast<size_t>(row - base) / static_cast<size_t>(w);
    ScreenRowCache::Slot& slot =
        cache->slots[static_cast<size_t>(c) * ScreenRowCache::kRowSlots + r % ScreenRowCache::kRowSlots];
    if (slot.row != row || slot.w != w || std::memcmp(slot.raw.data(), row, static_cast<size_t>(w)) != 0) {
        slot.row = row;
        slot.w = w;
        std::memcpy(slot.raw.data(), row, static_cast<size_t>(w));
        slot.pixels = kmv::LayOutRow(row, w, 0, 3, width, slot.planes.data(), cache->stride);
    }
    kmv::PixelRow pixels = slot.pixels;
    pixels.first = start / 3;
    return pixels;
}

template <Rule R>
void ScreenChannel(const ScreenLine& line, int c, bool shifted, bool tonerSave, uint8_t* out)
{
    ScreenInfo& pub = line.st->pub;
    const int channels = line.ht->channels;
    uint8_t* in = line.info->outPlanes[c];
    const bool save = tonerSave && pub.tonerSave == 1;
    int w, start;
    const uint8_t* row = TileRow(pub, channels, c, shifted, &w, &start);
    if constexpr (R == Rule::Two || R == Rule::TwoSwapped) {
        constexpr bool swap = R == Rule::TwoSwapped;
        if (save)
            TonerSave(in, line.width);
        const PixelRow pixels = TwoBitRow(line.st, c, pub.matrices[c], row, w, start, line.width);
        g_twoBit[swap](in, pixels, line.width, pub.bitCode, out);
    } else {
        if (save)
            TonerSave(in, line.width);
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
