/*
 * Error diffusion set-up: the diffusion record, the tone table of every output plane, the
 * error lines, and the choice of the line function.
 */
#include <cstdlib>
#include <cstring>

#include "core/line_view.h"
#include "halftone/diffusion_internal.h"
#include "halftone/plane_layout.h"
#include "halftone/screen_internal.h"

namespace {

using kmv::SlotChoice;

#define KMV_DIFFUSION_CHOICE(fn) SlotChoice{fn, #fn}

// The plain-threshold mode of a one-bit job: a fixed threshold from HTQualityY.
bool PlainThreshold(const SourceInfo* info)
{
    return info->HTMediaI == 5 && info->outputMedia == 0 && info->HTQualityY > 0;
}

// Tests run from the most specific job to the plainest, and the order matters: HTFormat 1 wins
// over the one-bit test, so a one-bit job with HTFormat 1 gets DiffusionPlaneN even where
// PlainThreshold would hold.
SlotChoice ChooseLine(const SourceInfo* info, const HalftoneInfo* ht)
{
    const int bits = ht->bitsPerPixel;
    if (info->HTColorO == KMV_COLOR_CMYK) {
        if (info->HTFormat == 1)
            return info->HTLevels == 1 ? KMV_DIFFUSION_CHOICE(DiffusionCMYK_CM) : KMV_DIFFUSION_CHOICE(DiffusionInkjet);
        if (info->HTFormat == 2 && bits == 1)
            return KMV_DIFFUSION_CHOICE(DiffusionCMYK);
        return KMV_DIFFUSION_CHOICE(DiffusionBitDep);
    }
    if (info->HTFormat == 1)
        return KMV_DIFFUSION_CHOICE(DiffusionPlaneN);
    if (bits == 1)
        return PlainThreshold(info) ? KMV_DIFFUSION_CHOICE(DiffusionThres) : KMV_DIFFUSION_CHOICE(DiffusionBit1);
    return KMV_DIFFUSION_CHOICE(DiffusionBitDep);
}

// Base-two logarithm of HTQualityX times HTQualityY, for HTFormat 1 only. A 2 by 4 setting gives 8
// and so a shift of 3; a product outside the list, such as 6, leaves the tone unshifted.
int ToneShift(const SourceInfo* info)
{
    if (info->HTFormat != 1)
        return 0;
    switch (info->HTQualityX * info->HTQualityY) {
    case 2:
        return 1;
    case 4:
        return 2;
    case 8:
        return 3;
    case 16:
        return 4;
    default:
        return 0;
    }
}

// The value carries four fraction bits, so value >> 4 picks the row in InitThres and ErrWeight.
// ErrWeight is stepped in threes and the first two numbers are taken: 2040 gives index 127 and
// reads entries 381 and 382.
DiffusionLevel Entry(int value)
{
    const int index = value >> 4;
    return DiffusionLevel{value, InitThres[index], ErrWeight[3 * index], ErrWeight[3 * index + 1]};
}

void BuildLevelTables(const SourceInfo* info, const HalftoneInfo* ht, DiffusionInfo& d, bool plain)
{
    const int shift = ToneShift(info);
    // For colour codes ending in 1 or 2 the input runs the other way, so v = 0 takes the tone of
    // 255.
    const bool additive = info->HTColorO % 10 == 1 || info->HTColorO % 10 == 2;
    const bool single = SingleChannelCode(info->HTColorO);
    for (int c = 0; c < ht->channels; ++c) {
        // A single-channel job uses the fourth curve; channels from 4 up reuse the curves of the
        // first ones, so channel 5 takes curve 1.
        const int k = single ? 3 : (c >= 4 ? c - 4 : c);
        for (int j = 0; j < ht->planeBits[c]; ++j) {
            DiffusionLevel* table = d.levelTable + 256 * (ht->firstPlane[c] + j);
            const int32_t* curve = (j == 0 ? HalftoneTRC1 : HalftoneTRC2) + 256 * k;
            for (int v = 0; v < 256; ++v) {
                const int tone = additive ? 255 - v : v;
                if (plain) {
                    table[v] = Entry(16 * tone);
                    // Replaces the InitThres threshold with one that is the same for all 256
                    // tones, while the error weights stay. HTQualityY = 100 gives 16 * 155 = 2480.
                    table[v].threshold = 16 * (255 - info->HTQualityY);
                } else {
                    table[v] = Entry(curve[tone] >> shift);
                }
            }
        }
    }
}

} // namespace

extern "C" int StartDiffusion(int job)
{
    SourceInfo* info = KmvJob(job);
    if (info == nullptr || info->halftoneRec == nullptr)
        return KMV_HT_ERR_NO_JOB;
    const HalftoneInfo* ht = info->halftoneRec;
    const int bits = ht->bitsPerPixel;
    const int planes = ht->planes;

    // Every level of every channel needs a plane of its own inside the line: the level tables
    // and the line functions are indexed by it.
    if (ht->width < 0 || bits > 8 || !LayoutFits(ht, Writes::PlaneN)) {
        WriteStrLogFile("Diffusion Layout", "Refused");
        return KMV_DIFFUSION_ERR_LAYOUT;
    }

    auto* st = static_cast<DiffusionState*>(std::calloc(1, sizeof(DiffusionState)));
    if (st == nullptr)
        return KMV_DIFFUSION_ERR_RECORD;
    // Attached before the remaining allocations, so that after a failed return EndDiffusion can
    // still find and free what was already made.
    info->diffusionRec = &st->pub;
    DiffusionInfo& d = st->pub;
    d.lineCount = 0;

    d.carry = static_cast<int16_t*>(std::calloc(static_cast<size_t>(planes) * bits, sizeof(int16_t)));
    if (d.carry == nullptr)
        return KMV_DIFFUSION_ERR_CARRY;
    d.errLine = static_cast<int16_t**>(std::calloc(planes, sizeof(int16_t*)));
    if (d.errLine == nullptr)
        return KMV_DIFFUSION_ERR_ERRLINES;
    st->states = planes;
    d.levelTable = static_cast<DiffusionLevel*>(std::calloc(static_cast<size_t>(planes) * 256, sizeof(DiffusionLevel)));
    if (d.levelTable == nullptr)
        return KMV_DIFFUSION_ERR_LEVELS;

    // One-byte pixels have no bits left over at the end of a plane.
    st->bytePixels = (info->HTMethod & KMV_METHOD_BYTE_PIXEL) != 0;
    // Example: 1001 pixels of 2 bits make 2002 bits, 2 over a full byte, so padBits is 6. The
    // outer modulo turns 8 into 0 when the line ends on a byte boundary.
    const int64_t lineBits = static_cast<int64_t>(st->bytePixels ? 8 : bits) * ht->width;
    d.padBits = static_cast<uint8_t>((8 - lineBits % 8) % 8);
    for (int k = 0; k < 8; ++k) {
        d.maskMsb[k] = static_cast<uint8_t>(0x80 >> k);
        d.maskLsb[k] = static_cast<uint8_t>(1 << k);
    }
    if (st->bytePixels) {
        // A pixel's bits share its byte; a one-bit dot is 0x01 on both line directions.
        for (int k = 0; k < 8; ++k) {
            st->byteMask[k] = k < bits ? BytePixelCode(bits, k) : 0;
            d.maskMsb[k] = st->byteMask[k];
            d.maskLsb[k] = k < bits ? BytePixelCode(bits, bits - 1 - k) : 0;
        }
    }

    const size_t entries = static_cast<size_t>(bits) * (static_cast<size_t>(ht->width) + 2);
    for (int p = 0; p < planes; ++p) {
        d.errLine[p] = static_cast<int16_t*>(std::calloc(entries, sizeof(int16_t)));
        if (d.errLine[p] == nullptr)
            return KMV_DIFFUSION_ERR_ERRLINE;
    }

    const SlotChoice choice = ChooseLine(info, ht);
    // Taken from the chosen function, not from PlainThreshold again, so the tables always match
    // the function that reads them.
    const bool plain = choice.fn == DiffusionThres;
    d.noiseAmplitude = 0;
    if (plain) {
        const int y = info->HTQualityY;
        // A tent over HTQualityY with its peak at 128, cut off at 128: a setting of 10 gives 40,
        // 250 gives 24, and 32 to 224 all give 128.
        const int n = 512 - std::abs(4 * y - 512);
        d.noiseAmplitude = n < 128 ? n : 128;
    }
    BuildLevelTables(info, ht, d, plain);
    return KmvAppendSlot(info, choice.fn, choice.name, KMV_DIFFUSION_ERR_SLOTS);
}

// Also releases a record that StartDiffusion left half built: calloc made its unset pointers null,
// which free ignores. Returns 1 even when there is nothing to release, and a second call finds the
// pointer cleared.
extern "C" int EndDiffusion(int job)
{
    SourceInfo* info = KmvJob(job);
    if (info == nullptr || info->diffusionRec == nullptr)
        return 1;
    DiffusionState* st = DiffusionStateOf(info);
    DiffusionInfo& d = st->pub;
    std::free(d.levelTable);
    if (d.errLine != nullptr) {
        for (int p = 0; p < st->states; ++p)
            std::free(d.errLine[p]);
        std::free(d.errLine);
    }
    std::free(d.carry);
    // Must come last, because d is a reference into this block.
    std::free(st);
    info->diffusionRec = nullptr;
    return 1;
}
