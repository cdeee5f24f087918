/*
 * Pixel-to-line stage: moves the job's current line from its pixel layout into
 * the output buffer, as one plane per output channel (planar output for the
 * halftone stage) or as one interleaved line, splitting cyan, magenta and
 * yellow into dark and light ink by the light-ink table on the way.
 */
#include "core/kmv_core.h"
#include "core/line_view.h"
#include "core/plane_split.h"
#include "fixed_paths.h"

#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

enum { kLightInkBytes = 2048 };

// The plane split's AVX2 form runs where the processor has AVX2, chosen once when the
// library is loaded.
const bool g_avx2 = kmv::CpuHasAvx2();

template <int First, int N>
void Split(const uint8_t* px, uint8_t* const* planes, int count)
{
#if JOMVP_HAS_AVX2_FORMS
    if (g_avx2) {
        kmv::SplitWordsAvx2<First, N>(px, planes, count);
        return;
    }
#endif
    kmv::SplitWords<First, N>(px, planes, count);
}

// Every packer needs the stage record; without it the line is passed on.
struct PackerLine : kmv::LineView {
    explicit PackerLine(int job) : LineView(job, &SourceInfo::pixelToLineRec) {}
};

// One output sample of a converted 4-byte pixel (C, M, Y, K): a channel taken
// straight (ink 0..3) or split through the light-ink table.
struct Src {
    int channel; // 0 C, 1 M, 2 Y, 3 K
    int ink;     // -1 straight, else light-ink table column
};

constexpr Src kCMY[] = {{0, -1}, {1, -1}, {2, -1}};
constexpr Src kCMYK[] = {{0, -1}, {1, -1}, {2, -1}, {3, -1}};
constexpr Src kKey[] = {{3, -1}};
constexpr Src kCMYcm[] = {{0, 0}, {0, 1}, {1, 2}, {1, 3}, {2, -1}};
constexpr Src kCMYcmy[] = {{0, 0}, {0, 1}, {1, 2}, {1, 3}, {2, 4}, {2, 5}};
constexpr Src kCMYKcm[] = {{0, 0}, {0, 1}, {1, 2}, {1, 3}, {2, -1}, {3, -1}};
constexpr Src kCMYKcmy[] = {{0, 0}, {0, 1}, {1, 2}, {1, 3}, {2, 4}, {2, 5}, {3, -1}};

inline uint8_t Sample(const uint8_t* px, const uint8_t* table, Src s)
{
    const uint8_t v = px[s.channel];
    return s.ink < 0 ? v : table[v * 8 + s.ink];
}

// True when the map takes channels First, First + 1, ... straight.
template <const auto& Map>
constexpr bool Consecutive()
{
    for (size_t c = 0; c < std::size(Map); c++)
        if (Map[c].ink >= 0 || Map[c].channel != Map[0].channel + static_cast<int>(c))
            return false;
    return true;
}

// Planar (plane c, sample x) or interleaved (x * N + c) from the converted line.
// The channel map is a template argument: its loop unrolls and the straight or
// split choice of each channel is made at compile time, not per pixel.
template <const auto& Map, bool Planar>
void FromConverted(int job)
{
    constexpr size_t N = std::size(Map);
    constexpr bool split = [] {
        for (const Src& s : Map)
            if (s.ink >= 0)
                return true;
        return false;
    }();
    const PackerLine j(job);
    if (!j)
        return;
    const uint8_t* conv = j.info->convLine;
    const uint8_t* table = j.info->pixelToLineRec->lightInk;
    if (conv != nullptr && (!split || table != nullptr)) {
        // Locals only: byte stores could alias anything reached through memory.
        uint8_t* out[N];
        for (size_t c = 0; c < N; c++)
            out[c] = Planar ? j.info->outPlanes[c] : j.info->outBuffer + c;
        // Straight planes of consecutive channels: split whole runs of pixels.
        if constexpr (Planar && !split && Consecutive<Map>()) {
            for (size_t c = 0; c < N; c++)
                out[c] += j.left;
            Split<Map[0].channel, N>(conv + static_cast<size_t>(j.left) * 4, out, j.right - j.left + 1);
            j.Pass();
            return;
        }
        for (int x = j.left; x <= j.right; x++) {
            const uint8_t* px = conv + static_cast<size_t>(x) * 4;
            const size_t at = Planar ? static_cast<size_t>(x) : static_cast<size_t>(x) * N;
#pragma GCC unroll 8
            for (size_t c = 0; c < N; c++)
                out[c][at] = Sample(px, table, Map[c]);
        }
    }
    j.Pass();
}

// Planar copy of an interleaved line of n samples per pixel (N fixed when known).
template <typename T, int N>
[[gnu::always_inline]] inline void SplitPlanes(const PackerLine& j, const T* src, int n)
{
    if constexpr (N > 0) {
        // Locals only: byte stores could alias anything reached through memory.
        T* planes[N];
        for (int c = 0; c < N; c++)
            planes[c] = reinterpret_cast<T*>(j.info->outPlanes[c]);
        const int left = j.left;
        const int count = j.right - j.left + 1;
        const T* px = src + static_cast<size_t>(left) * N;
        for (int c = 0; c < N; c++) {
            T* __restrict plane = planes[c] + left;
            const T* __restrict in = px + c;
            for (int x = 0; x < count; x++)
                plane[x] = in[static_cast<size_t>(x) * N];
        }
        return;
    }
    for (int c = 0; c < n; c++) {
        T* plane = reinterpret_cast<T*>(j.info->outPlanes[c]);
        for (int x = j.left; x <= j.right; x++)
            plane[x] = src[static_cast<size_t>(x) * n + c];
    }
}

// Planar copy of the pixel line (FromPixels) or of the converted line.
template <typename T, bool FromPixels>
void ToPlanes(int job)
{
    const PackerLine j(job);
    if (!j)
        return;
    if (const uint8_t* source = FromPixels ? j.info->pixelLine : j.info->convLine) {
        const T* src = reinterpret_cast<const T*>(source);
        const int n = j.info->pixelToLineRec->channelsOut;
        switch (n) {
        case 1: SplitPlanes<T, 1>(j, src, 1); break;
        case 3: SplitPlanes<T, 3>(j, src, 3); break;
        case 4: SplitPlanes<T, 4>(j, src, 4); break;
        default: SplitPlanes<T, 0>(j, src, n); break;
        }
    }
    j.Pass();
}

// Interleaved output: the whole line copied as it is, `bytes` bytes.
void CopyWhole(const kmv::LineView& line, const uint8_t* source, size_t bytes)
{
    if (source != nullptr)
        memcpy(line.info->outBuffer, source, bytes);
    line.Pass();
}

bool ReadsConverted(KMVSlotFn fn)
{
    return fn != Color2Color && fn != Color2LineColor && fn != Color2LineColor16;
}

void LoadLightInk(const SourceInfo* info, uint8_t* table)
{
    char name[256] = "";
    if (info->HTPath != nullptr) {
        if (strlen(info->HTPath) >= sizeof name - strlen(JOMVP_LIGHT_INK_TABLE))
            name[0] = '\0';
        else
            strcpy(name, info->HTPath);
    }
    FILE* f = nullptr;
    if (info->HTPath == nullptr || name[0] != '\0') {
        GetOutputCMcmFile(name, 0);
        f = jomvp_fopen_data(name, nullptr);
    }
    if (f != nullptr) {
        readresult = static_cast<int>(fread(table, 1, kLightInkBytes, f));
        fclose(f);
        return;
    }
    for (int v = 0; v < 256; v++)
        memset(table + v * 8, v >> 1, 8);
}

using kmv::SlotChoice;

SlotChoice ChoosePacker(const SourceInfo* info)
{
    const int in = info->HTColorI;
    const int out = info->HTColorO;
    if ((info->HTMethod & KMV_METHOD_HALFTONE_MASK) == 0) {
        if (in == out || (in == KMV_COLOR_RGB && out == KMV_COLOR_LAB) || (in == KMV_COLOR_LAB && out == KMV_COLOR_RGB))
            return {Color2Color, "Color2Color"};
        switch (out) {
        case KMV_COLOR_KEY: return {Buffer2Key, "Buffer2Key"};
        case KMV_COLOR_CMYCM: return {Buffer2CMYcm, "Buffer2CMYcm"};
        case KMV_COLOR_CMYKCM: return {Buffer2CMYKcm, "Buffer2CMYKcm"};
        case KMV_COLOR_CMYKCMY: return {Buffer2CMYKcmy, "Buffer2CMYKcmy"};
        default: break;
        }
        return out < 11 ? SlotChoice{Buffer2Color, "Buffer2Color"} : SlotChoice{Buffer2Color16, "Buffer2Color16"};
    }
    if (in == out)
        return out < 11 ? SlotChoice{Color2LineColor, "Color2LineColor"} : SlotChoice{Color2LineColor16, "Color2LineColor16"};
    switch (out) {
    case KMV_COLOR_KEY: return {Buffer2LineKey, "Buffer2LineKey"};
    case KMV_COLOR_CMY: return {Buffer2LineCMY, "Buffer2LineCMY"};
    case KMV_COLOR_CMYK: return {Buffer2LineCMYK, "Buffer2LineCMYK"};
    case KMV_COLOR_CMYCM: return {Buffer2LineCMYcm, "Buffer2LineCMYcm"};
    case KMV_COLOR_CMYKCM: return {Buffer2LineCMYKcm, "Buffer2LineCMYKcm"};
    case KMV_COLOR_CMYKCMY: return {Buffer2LineCMYKcmy, "Buffer2LineCMYKcmy"};
    default: break;
    }
    return out < 11 ? SlotChoice{Buffer2LineColor, "Buffer2LineColor"} : SlotChoice{Buffer2LineColor16, "Buffer2LineColor16"};
}

} // namespace

extern "C" {

KMV_EXPORT int readresult = 0;

int StartPixelToLine(int job)
{
    SourceInfo* info = KmvJob(job);
    if (info == nullptr)
        return KMV_ERR_P2L_RECORD;
    PixelToLineInfo* rec = static_cast<PixelToLineInfo*>(calloc(1, sizeof(PixelToLineInfo)));
    if (rec == nullptr)
        return KMV_ERR_P2L_RECORD;
    info->pixelToLineRec = rec;
    rec->channelsOut = static_cast<uint8_t>(ChannelNumber(info->HTColorO));
    if (info->HTColorO >= KMV_COLOR_CMYCM && info->HTColorO <= KMV_COLOR_COLOR4) {
        rec->lightInk = static_cast<uint8_t*>(calloc(kLightInkBytes, 1));
        if (rec->lightInk == nullptr)
            return KMV_ERR_P2L_RECORD;
        LoadLightInk(info, rec->lightInk);
    }
    const SlotChoice choice = ChoosePacker(info);
    // Functions that read the converted line need the converter that writes it.
    if (ReadsConverted(choice.fn) && info->convLine == nullptr)
        return KMV_ERR_P2L_NO_CONVERTER;
    const int r = KmvAppendSlot(info, choice.fn, choice.name, KMV_ERR_P2L_SLOTS);
    if (r < 0)
        return r;
    rec->pixelLine16 = reinterpret_cast<uint16_t*>(info->pixelLine);
    rec->outPlanes16 = reinterpret_cast<uint16_t**>(info->outPlanes);
    rec->convLine16 = reinterpret_cast<uint16_t*>(info->convLine);
    return r;
}

int EndPixelToLine(int job)
{
    SourceInfo* info = KmvJob(job);
    if (info == nullptr)
        return 1;
    if (PixelToLineInfo* rec = info->pixelToLineRec) {
        free(rec->lightInk);
        free(rec);
        info->pixelToLineRec = nullptr;
    }
    free(info->convLine);
    info->convLine = nullptr;
    return 1;
}

void Color2LineColor(int job) { ToPlanes<uint8_t, true>(job); }
void Color2LineColor16(int job) { ToPlanes<uint16_t, true>(job); }
void Buffer2LineColor(int job) { ToPlanes<uint8_t, false>(job); }
void Buffer2LineColor16(int job) { ToPlanes<uint16_t, false>(job); }

void Buffer2LineKey(int job) { FromConverted<kKey, true>(job); }
void Buffer2LineCMY(int job) { FromConverted<kCMY, true>(job); }
void Buffer2LineCMYK(int job) { FromConverted<kCMYK, true>(job); }
void Buffer2LineCMYcm(int job) { FromConverted<kCMYcm, true>(job); }
void Buffer2LineCMYcmy(int job) { FromConverted<kCMYcmy, true>(job); }
void Buffer2LineCMYKcm(int job) { FromConverted<kCMYKcm, true>(job); }
void Buffer2LineCMYKcmy(int job) { FromConverted<kCMYKcmy, true>(job); }
void Buffer2Key(int job) { FromConverted<kKey, false>(job); }
void Buffer2CMYcm(int job) { FromConverted<kCMYcm, false>(job); }
void Buffer2CMYcmy(int job) { FromConverted<kCMYcmy, false>(job); }
void Buffer2CMYKcm(int job) { FromConverted<kCMYKcm, false>(job); }
void Buffer2CMYKcmy(int job) { FromConverted<kCMYKcmy, false>(job); }

// The interleaved copies need no stage record.
void Color2Color(int job)
{
    if (const kmv::LineView line(job); line)
        CopyWhole(line, line.info->pixelLine, static_cast<size_t>(line.info->lineBytes));
}

void Buffer2Color(int job)
{
    const kmv::LineView line(job);
    if (!line)
        return;
    // CMY output comes from converted pixels of four bytes (C, M, Y, K).
    if (line.info->HTColorO == KMV_COLOR_CMY) {
        FromConverted<kCMY, false>(job);
        return;
    }
    const size_t n = static_cast<size_t>(ChannelNumber(line.info->HTColorO));
    CopyWhole(line, line.info->convLine, n * static_cast<size_t>(line.info->pixelsPerLine));
}

void Buffer2Color16(int job)
{
    const kmv::LineView line(job);
    if (!line)
        return;
    const size_t n = static_cast<size_t>(ChannelNumber(line.info->HTColorO));
    CopyWhole(line, line.info->convLine, 2 * n * static_cast<size_t>(line.info->pixelsPerLine));
}

} // extern "C"
