/*
 * Output scaling set-up, status switch and release. The stage installs up to
 * two slots, horizontal first, then vertical; HTMethod bit 0x100 picks the
 * interpolating scalers (linear up, area down) over the repeating and dropping
 * ones. Planar jobs (any halftone method bit) scale outPlanes, the others the
 * interleaved outBuffer (16-bit samples for output codes above 10).
 */
#include "scan/scale_internal.h"

#include "core/kmv_core.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// Half an output pitch in 1/65536 of an input pixel or line, computed in
// extended precision (long double) and truncated after adding one half.
int32_t HalfPitch(int32_t scale)
{
    // For a factor of 20000 (double size) this gives 16384, a quarter of 65536, so the full pitch
    // is half an input pixel. For 30000 it gives 10922.67 + 0.5, truncated to 10923.
    const long double half = 32768.0L / static_cast<long double>(scale) * 10000.0L + 0.5L;
    return static_cast<int32_t>(half);
}

// Bytes the job's output buffer holds now (as the job record allocated it, or
// as a horizontal up-scaler enlarged it).
size_t OutBufferBytes(const SourceInfo* info)
{
    const size_t wide = (info->is16Bit || info->HTColorO > 10) ? 1 : 0;
    // The factor 4 leaves room for a line four times as wide before Enlarge has to reallocate.
    return static_cast<size_t>(ChannelNumber(info->HTColorO)) * (static_cast<size_t>(info->pixelsPerLine) << wide) * 4;
}

// Allocates a zeroed array of count line pointers and a zeroed line for each. *code is written
// only on failure, so the caller must set it to 0 first. If a line fails, the partly filled array
// is still returned with null entries after the last good line; the caller stores it in the record
// and FreeLines can release it.
template <typename T>
T** LineArray(int count, size_t bytes, int arrayCode, int lineCode, int* code)
{
    T** lines = static_cast<T**>(calloc(static_cast<size_t>(count > 0 ? count : 1), sizeof(T*)));
    if (lines == nullptr) {
        *code = arrayCode;
        return nullptr;
    }
    for (int c = 0; c < count; c++) {
        // Asking for at least one byte makes a null result mean failure, since calloc may return
        // null for a size of zero.
        lines[c] = static_cast<T*>(calloc(bytes > 0 ? bytes : 1, 1));
        if (lines[c] == nullptr) {
            *code = lineCode;
            return lines;
        }
    }
    return lines;
}

// Takes the pointer by reference and clears it. The count must be the one given to LineArray; null
// entries of a partly built array are harmless to free().
template <typename T>
void FreeLines(T**& lines, int count)
{
    if (lines == nullptr)
        return;
    for (int c = 0; c < count; c++)
        free(lines[c]);
    free(lines);
    lines = nullptr;
}

// A slot function paired with the name that KmvAppendSlot is given for it. The tables below are
// indexed by Layout(), so their entries must stay in the order planar, interleaved, interleaved
// 16-bit.
struct Horizontal {
    KMVSlotFn fn;
    const char* name;
};

// Horizontal scalers by layout (planar, interleaved, interleaved 16-bit).
const Horizontal kNearestDown[3] = {
    {DownScaleXInt, "DownScaleXInt"}, {DownScaleInXInt, "DownScaleInXInt"}, {DownScaleInXInt16, "DownScaleInXInt16"}};
const Horizontal kRepeatUp[3] = {
    {UpScaleXInt, "UpScaleXInt"}, {UpScaleInXInt, "UpScaleInXInt"}, {UpScaleInXInt16, "UpScaleInXInt16"}};
const Horizontal kAreaDown[3] = {{DownScaleXFloat, "DownScaleXFloat"},
                                 {DownScaleInXFloat, "DownScaleInXFloat"},
                                 {DownScaleInXFloat16, "DownScaleInXFloat16"}};
const Horizontal kLinearUp[3] = {
    {UpScaleXFloat, "UpScaleXFloat"}, {UpScaleInXFloat, "UpScaleInXFloat"}, {UpScaleInXFloat16, "UpScaleInXFloat16"}};

int Layout(const ScaleState* st)
{
    // StartScaleOutput sets wide only for jobs that are not planar, so the two flags select
    // exactly one of the three table columns.
    return st->planar ? 0 : st->wide ? 2 : 1;
}

// Enlarges the output buffer and the tag line for a wider output line and
// puts the plane pointers at the new plane pitch. Nothing shrinks.
int Enlarge(SourceInfo* info, ScaleState* st)
{
    const ScaleOutputInfo& p = st->pub;
    const size_t wide = (info->is16Bit || info->HTColorO > 10) ? 1 : 0;
    const size_t planeBytes = static_cast<size_t>(p.widthOut) << wide;
    const size_t channels = static_cast<size_t>(ChannelNumber(info->HTColorO));
    size_t need = channels * planeBytes;
    if (need < static_cast<size_t>(p.lineBytesOut))
        need = static_cast<size_t>(p.lineBytesOut);
    // With 3 channels of 8 bits and 1000 input pixels the buffer holds 12000 bytes: an output
    // width of 3000 needs 9000 and keeps it, a width of 5000 needs 15000 and grows it by 3000
    // zeroed bytes.
    const size_t have = OutBufferBytes(info);
    if (need > have) {
        // The result goes into a separate pointer because a failed realloc leaves the old block
        // allocated, and info->outBuffer must go on owning it.
        uint8_t* grown = static_cast<uint8_t*>(realloc(info->outBuffer, need));
        if (grown == nullptr)
            return KMV_ERR_SCALE_OUT_BUFFER;
        memset(grown + have, 0, need - have);
        info->outBuffer = grown;
    }
    // The tag line takes one byte per output pixel, without the spare room of the output buffer,
    // so a wider line makes it grow.
    if (p.widthOut > info->pixelsPerLine) {
        uint8_t* tags = static_cast<uint8_t*>(realloc(info->tagLine, static_cast<size_t>(p.widthOut)));
        if (tags == nullptr)
            return KMV_ERR_SCALE_TAG_LINE;
        memset(tags + info->pixelsPerLine, 0, static_cast<size_t>(p.widthOut - info->pixelsPerLine));
        info->tagLine = tags;
    }
    // Needed even when nothing was reallocated: the plane pitch is now the output width, and a
    // realloc may have moved the buffer.
    for (size_t c = 0; c < channels; c++)
        info->outPlanes[c] = info->outBuffer + c * planeBytes;
    return 0;
}

// Picks the vertical scaler, allocates the lines it keeps between calls, sets its phase constants
// and appends its slot. Buffers are stored in the record at once, so EndScaleOutput releases them
// after an error too. Returns a negative code on failure, otherwise the result of KmvAppendSlot.
int InstallVertical(SourceInfo* info, ScaleState* st)
{
    ScaleOutputInfo& p = st->pub;
    const int scale = info->HTScaleY;
    const int channels = p.channels;
    const size_t planeBytes = static_cast<size_t>(p.widthOut);
    const size_t lineBytes = static_cast<size_t>(p.lineBytesOut);
    int code = 0;
    KMVSlotFn fn = nullptr;
    const char* name = nullptr;
    // Read before the append. A value of 0 or more later tells UpdataScaleOutputStatus that a
    // vertical stage was set up.
    st->vSlot = info->slotCount;
    if (scale < 10000) {
        if (p.interpolate) {
            if (st->planar) {
                p.planeSums = LineArray<uint32_t>(channels, planeBytes * sizeof(uint32_t), KMV_ERR_SCALE_PLANE_SUMS,
                                                  KMV_ERR_SCALE_PLANE_SUM, &code);
                fn = DownScaleYLoop, name = "DownScaleYLoop";
            } else {
                p.lineSums = static_cast<uint32_t*>(calloc(lineBytes > 0 ? lineBytes : 1, sizeof(uint32_t)));
                if (p.lineSums == nullptr)
                    code = KMV_ERR_SCALE_LINE_SUMS;
                if (st->wide)
                    fn = DownScaleInYLoop16, name = "DownScaleInYLoop16";
                else
                    fn = DownScaleInYLoop, name = "DownScaleInYLoop";
            }
        } else if (st->planar) {
            fn = DownScaleYQuickLoop, name = "DownScaleYQuickLoop";
        } else {
            fn = DownScaleInYQuickLoop, name = "DownScaleInYQuickLp";
        }
        if (code != 0)
            return code;
        p.yHalf = scale;
        p.yUnit = 2 * scale;
        p.yStep = 10000;
        p.yPitch = 20000;
        const int r = KmvAppendSlot(info, fn, name, KMV_ERR_SCALE_SLOTS);
        if (r < 0)
            return r;
        // Adds 10000 / scale rounded up, less one: the input lines that pass before the one
        // completing an output line. Scale 5000 adds 2 - 1 = 1, scale 3000 adds 3.
        info->lineDelay += 10000 / scale - (10000 % scale == 0 ? 1 : 0);
        return r;
    }

    if (st->planar) {
        p.olderPlanes = LineArray<uint8_t>(channels, planeBytes, KMV_ERR_SCALE_OLDER_PLANES, KMV_ERR_SCALE_OLDER_PLANE,
                                           &code);
        // Repeating needs one stored line per channel; interpolating needs two, the older and the
        // newer. The second is skipped if the first failed, so the first error code is kept.
        if (code == 0 && p.interpolate)
            p.newerPlanes = LineArray<uint8_t>(channels, planeBytes, KMV_ERR_SCALE_NEWER_PLANES,
                                               KMV_ERR_SCALE_NEWER_PLANE, &code);
    } else {
        p.olderLine = static_cast<uint8_t*>(calloc(lineBytes > 0 ? lineBytes : 1, 1));
        if (p.olderLine == nullptr)
            code = KMV_ERR_SCALE_OLDER_LINE;
        if (code == 0 && p.interpolate) {
            p.newerLine = static_cast<uint8_t*>(calloc(lineBytes > 0 ? lineBytes : 1, 1));
            if (p.newerLine == nullptr)
                code = KMV_ERR_SCALE_NEWER_LINE;
        }
    }
    if (code != 0)
        return code;
    if (p.interpolate) {
        if (st->planar) {
            st->yFirst = UpScaleYFirstLoop, st->yMiddle = UpScaleYMiddleLoop;
            st->yLast = UpScaleYLastLoop, st->yRepeat = UpScaleYRepeatLoop;
            name = "UpScaleYFirstLoop";
        } else if (st->wide) {
            st->yFirst = UpScaleInYFirstLoop16, st->yMiddle = UpScaleInYMiddleLoop16;
            st->yLast = UpScaleInYLastLoop16, st->yRepeat = UpScaleInYRepeatLoop16;
            name = "UpScaleInYFirstLp16";
        } else {
            st->yFirst = UpScaleInYFirstLoop, st->yMiddle = UpScaleInYMiddleLoop;
            st->yLast = UpScaleInYLastLoop, st->yRepeat = UpScaleInYRepeatLoop;
            name = "UpScaleInYFirstLoop";
        }
        // Kept because UpdataScaleOutputStatus later replaces the function in this slot with
        // yFirst, yMiddle or yLast.
        p.ySlot = info->slotCount;
        // Phases are in 1/65536 of an input line here. At scale 20000 yStep is 16384 and yPitch
        // 32768, so two output lines fit in one input line.
        p.yStep = HalfPitch(scale);
        p.yPitch = 2 * p.yStep;
        p.yHalf = 32768;
        p.yUnit = 65536;
        p.yShift = 16;
        return KmvAppendSlot(info, st->yFirst, name, KMV_ERR_SCALE_SLOTS);
    }
    if (st->planar) {
        st->yFirst = UpScaleYQuickLoop, st->yRepeat = UpScaleYQuickRepeatLoop;
        name = "UpScaleYQuickLoop";
    } else {
        st->yFirst = UpScaleInYQuickLoop, st->yRepeat = UpScaleInYQuickRepeatLoop;
        name = "UpScaleInYQuickLoop";
    }
    // Same doubled units as in down-scaling: at scale 15000 an input line counts 30000 against an
    // output pitch of 20000, which makes three output lines from two input lines.
    p.yStep = 10000;
    p.yPitch = 20000;
    p.yHalf = scale;
    p.yUnit = 2 * scale;
    return KmvAppendSlot(info, st->yFirst, name, KMV_ERR_SCALE_SLOTS);
}

// The factors a job can be scaled by: positive, an output line no wider than
// the widest one the line output takes, and a vertical phase step that fits
// (an interpolating up-scaler needs a pitch of at least one unit).
int CheckFactors(const SourceInfo* info, int64_t* widthOut, int64_t* lineBytesOut)
{
    const int sx = info->HTScaleX, sy = info->HTScaleY;
    // Must come first: HalfPitch and the step computations divide by these factors.
    if (sx <= 0 || sy <= 0)
        return KMV_ERR_SCALE_FACTOR;
    if (ChannelNumber(info->HTColorO) > 8)
        return KMV_ERR_SCALE_WIDTH;
    // The product is formed in 64 bits and truncated: 2481 pixels at 15000 give 3721, not 3721.5.
    // The limits below let StartScaleOutput narrow both results to int32_t.
    const int64_t w = static_cast<int64_t>(sx) * info->pixelsPerLine / 10000;
    if (w > 16LL * KMV_MAX_WIDTH)
        return KMV_ERR_SCALE_WIDTH;
    const int64_t bytes = (static_cast<int64_t>(ChannelNumber(info->HTColorO)) * w) << (info->HTColorO > 10 ? 1 : 0);
    if (bytes > INT32_MAX)
        return KMV_ERR_SCALE_WIDTH;
    if (sy > 10000) {
        // Without interpolation yUnit is 2 * sy; this bound leaves room for one more pitch of
        // 20000 within int32_t.
        if ((info->HTMethod & KMV_METHOD_INTERP_SCALE) ? HalfPitch(sy) < 1 : sy > (INT32_MAX - 20000) / 2)
            return KMV_ERR_SCALE_WIDTH;
    }
    *widthOut = w;
    *lineBytesOut = bytes;
    return 0;
}

} // namespace

extern "C" {

// Validates the factors, attaches a zeroed record to the job and appends the horizontal slot
// before the vertical one. Returns a negative code on failure. When both factors are 10000 it adds
// nothing and returns the present slot count.
int StartScaleOutput(int job)
{
    SourceInfo* info = KmvJob(job);
    if (info == nullptr)
        return KMV_ERR_SCALE_RECORD;
    if (info->HTScaleX == 10000 && info->HTScaleY == 10000)
        return info->slotCount;
    int64_t widthOut = 0, lineBytesOut = 0;
    if (const int bad = CheckFactors(info, &widthOut, &lineBytesOut))
        return bad;

    ScaleState* st = static_cast<ScaleState*>(calloc(1, sizeof(ScaleState)));
    if (st == nullptr)
        return KMV_ERR_SCALE_RECORD;
    // Attached before the remaining allocations, so that after an error below EndScaleOutput can
    // find the record and free what was obtained. The calloc above made the pointers not yet set
    // null.
    info->scaleOutputRec = &st->pub;
    ScaleOutputInfo& p = st->pub;
    // Zero would be a valid slot index, so the absence of a vertical stage needs its own value.
    st->vSlot = -1;
    st->planar = (info->HTMethod & KMV_METHOD_HALFTONE_MASK) ? 1 : 0;
    st->wide = (!st->planar && info->HTColorO > 10) ? 1 : 0;
    p.widthOut = static_cast<int32_t>(widthOut);
    p.channels = static_cast<uint8_t>(ChannelNumber(info->HTColorO));
    p.lineBytesOut = static_cast<int32_t>(lineBytesOut);
    p.interpolate = (info->HTMethod & KMV_METHOD_INTERP_SCALE) ? 1 : 0;
    const int code = info->HTColorO % 10;
    // The value that skipped lines count as. Output codes above 10 are tested first, so 11 gives
    // 65535 although its last digit is 1.
    p.fillValue = info->HTColorO > 10 ? 65535 : (code == 1 || code == 2) ? 255 : 0;
    p.savedResumeSlot = -1;

    const int sx = info->HTScaleX;
    const int layout = Layout(st);
    if (sx != 10000) {
        const Horizontal* h;
        if (sx < 10000) {
            h = p.interpolate ? &kAreaDown[layout] : &kNearestDown[layout];
            // The output pitch in 1/32 of an input pixel, truncated: 5000 gives 64, two pixels;
            // 3000 gives 106.
            if (!p.interpolate)
                p.xStep = 320000 / sx;
        } else {
            h = p.interpolate ? &kLinearUp[layout] : &kRepeatUp[layout];
            if (p.interpolate) {
                p.xStep = HalfPitch(sx);
                p.xPitch = 2 * p.xStep;
                p.xHalf = 32768;
                p.xUnit = 65536;
                p.xShift = 16;
            }
        }
        // A copy of the input line that the scalers read from.
        const size_t copy = static_cast<size_t>(info->pixelsPerLine) * (p.channels ? p.channels : 1) << st->wide;
        // The extra byte keeps the request above zero for an empty line, so a null result means
        // failure.
        st->scratch = static_cast<uint8_t*>(malloc(copy + 1));
        if (st->scratch == nullptr)
            return KMV_ERR_SCALE_SCRATCH;
        if (const int e = ScalePrepareHorizontal(info, st))
            return e;
        // The horizontal slot goes in first because InstallVertical sizes its buffers by the
        // scaled width and line bytes.
        const int r = KmvAppendSlot(info, h->fn, h->name, KMV_ERR_SCALE_SLOTS);
        if (r < 0)
            return r;
        // A narrowed line fits the buffers as they are.
        if (sx > 10000)
            if (const int e = Enlarge(info, st))
                return e;
    }
    if (info->HTScaleY == 10000) {
        p.savedResumeSlot = -1;
        return info->slotCount;
    }
    if (const int e = ScalePrepareVertical(info, st))
        return e;
    const int r = InstallVertical(info, st);
    p.savedResumeSlot = -1;
    return r;
}

// For a positive mode, the number of input lines skipped, returns how many output lines they make,
// limited to INT_MAX. Negative modes return a slot index, and for an interpolating up-scaler they
// also choose the function in its slot: -3 last, -2 middle, other negative values first. Callers
// must tell a count from a slot by the mode they passed.
int UpdataScaleOutputStatus(int mode, int job)
{
    SourceInfo* info = KmvJob(job);
    if (info == nullptr)
        return 0;
    ScaleState* st = ScaleStateOf(info);
    const int sy = info->HTScaleY;
    if (st == nullptr || sy == 10000 || st->vSlot < 0)
        return mode > 0 ? mode : info->endSlot;
    ScaleOutputInfo& p = st->pub;
    if (!p.interpolate) {
        if (mode < 1)
            return info->endSlot;
        // Computed from this call alone, with the fraction dropped and no phase carried over: 7
        // lines at 5000 give 3.
        const int64_t lines = static_cast<int64_t>(sy) * mode / 10000;
        return lines > INT_MAX ? INT_MAX : static_cast<int>(lines);
    }
    if (sy < 10000) {
        if (mode < 0)
            return info->endSlot;
        // The skipped lines count as lines of the fill value in the running sums.
        const int64_t acc = static_cast<int64_t>(p.yAccumulator) + static_cast<int64_t>(sy) * mode;
        // At 3000 with an empty accumulator, 5 skipped lines give 15000: one output line, and 5000
        // is left as the weight of the unfinished one.
        const int64_t lines = acc / 10000;
        p.yAccumulator = static_cast<int32_t>(acc % 10000);
        // Replaces the running sums, including lines summed before the skip. The weight is at most
        // 9999, so even 65535 * 9999 fits in 32 bits.
        const uint32_t fill = static_cast<uint32_t>(p.fillValue) * static_cast<uint32_t>(p.yAccumulator);
        if (p.planeSums != nullptr) {
            for (int c = 0; c < p.channels; c++)
                for (int x = 0; x < p.widthOut; x++)
                    p.planeSums[c][x] = fill;
        } else if (p.lineSums != nullptr) {
            // lineSums has one entry per output byte, so the loop stays inside it for 16-bit
            // samples as well, which use half as many.
            for (int i = 0; i < p.lineBytesOut; i++)
                p.lineSums[i] = fill;
        }
        // Halving keeps its sum as one line in units of the factor: the fill value
        // when half a line is summed (none is summed otherwise).
        if (st->pairs && p.yAccumulator == sy) {
            // Counts samples, not bytes, because the 16-bit fill below writes whole samples.
            const size_t n = st->planar ? static_cast<size_t>(p.channels) * static_cast<size_t>(p.widthOut)
                                        : static_cast<size_t>(p.lineBytesOut) >> st->wide;
            if (st->wide)
                std::fill_n(reinterpret_cast<uint16_t*>(st->heldLine), n, static_cast<uint16_t>(p.fillValue));
            else
                memset(st->heldLine, p.fillValue, n);
        }
        return lines > INT_MAX ? INT_MAX : static_cast<int>(lines);
    }
    if (mode == -3) {
        info->slotFn[p.ySlot] = st->yLast;
        return p.ySlot;
    }
    if (mode == -2) {
        info->slotFn[p.ySlot] = st->yMiddle;
        return p.ySlot;
    }
    // Reached for a skip count as well, so the line after a skip is handled as a first line.
    info->slotFn[p.ySlot] = st->yFirst;
    if (mode < 0)
        return p.ySlot;
    const int64_t acc = static_cast<int64_t>(p.yAccumulator) + static_cast<int64_t>(p.yUnit) * mode - p.yStep;
    // The pitch is at least 2, because CheckFactors rejects an interpolating factor whose half
    // pitch is below 1.
    const int64_t lines = acc / p.yPitch;
    // The accumulator is kept offset by yStep, which is taken off above and put back here. With
    // yStep 16384, yPitch 32768 and an accumulator of 16384, 3 skipped lines give 196608 / 32768 =
    // 6 output lines and leave 16384 again.
    p.yAccumulator = static_cast<int32_t>(acc % p.yPitch + p.yStep);
    return lines > INT_MAX ? INT_MAX : static_cast<int>(lines);
}

// Frees the record and all it owns, also after a start that failed part way. Returns 1 if there
// was a record, otherwise 0. The output buffer and tag line belong to the job and keep their
// enlarged size.
int EndScaleOutput(int job)
{
    SourceInfo* info = KmvJob(job);
    if (info == nullptr || info->scaleOutputRec == nullptr)
        return 0;
    ScaleState* st = ScaleStateOf(info);
    ScaleOutputInfo& p = st->pub;
    // The plane arrays go before the record itself, since p.channels lives in it and gives the
    // number of lines to free.
    FreeLines(p.olderPlanes, p.channels);
    FreeLines(p.newerPlanes, p.channels);
    FreeLines(p.planeSums, p.channels);
    free(p.olderLine);
    free(p.newerLine);
    free(p.lineSums);
    free(st->scratch);
    free(st->xFrom);
    free(st->heldLine);
    free(st);
    // Makes a second call return 0 instead of freeing the record again.
    info->scaleOutputRec = nullptr;
    return 1;
}

} // extern "C"
