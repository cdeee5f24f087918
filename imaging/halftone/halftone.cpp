/*
 * Halftone stage: derives the levels, bits and planes of every output channel, lays out the
 * packed output line, and hands over to the installer of the job's halftone method.
 */
#include <cstdlib>

#include "halftone/screen_internal.h"

namespace {

// Bits of a channel by its levels (2..10).
int BitsOfLevels(int levels)
{
    // Each result is the number of bits that can hold levels - 1: 5 to 8 levels need 3 bits, 10
    // need 4.
    if (levels <= 2)
        return 1;
    if (levels <= 4)
        return 2;
    if (levels <= 8)
        return 3;
    return 4;
}

// Output plane of channel c for the seven-plane layout.
int SevenPlaneOf(int colorO, int c)
{
    if (SingleChannelCode(colorO))
        return 6;
    if (colorO >= KMV_COLOR_CMYCM && colorO <= KMV_COLOR_COLOR4) {
        if (c < 4)
            return c;
        if (c == 4)
            return 4;
        // Channel 4 starts at plane 4 and the next one at plane 6, so no channel starts at plane 5
        // in this layout.
        if (colorO == KMV_COLOR_CMYKCM)
            return 6;
        return c; // CMYKcmy: channel 5 plane 5, channel 6 (black) plane 6
    }
    // C, M and Y start at planes 0, 2 and 4, which leaves planes 1, 3 and 5 for a second plane of
    // the same ink; DiffusionInkjet fills them that way.
    if (c < 3)
        return 2 * c;
    return 6; // CMYK black
}

} // namespace

extern "C" int StartHalftone(int job)
{
    SourceInfo* info = KmvJob(job);
    if (info == nullptr)
        return KMV_HT_ERR_NO_JOB;
    // Without a halftone method nothing is allocated, and the unchanged slot count is reported as
    // success.
    if ((info->HTMethod & KMV_METHOD_HALFTONE_MASK) == 0)
        return info->slotCount;

    auto* ht = static_cast<HalftoneInfo*>(std::calloc(1, sizeof(HalftoneInfo)));
    if (ht == nullptr)
        return KMV_HT_ERR_RECORD;
    // Attached at once, so that EndHalftone can release a start that fails further down; members
    // not yet allocated are null from calloc.
    info->halftoneRec = ht;
    // HTScaleX counts in 1/10000. The product is formed in 64 bits because it can exceed 32, and
    // the division drops fractions: 1001 pixels at 5000 give 500.
    ht->width = static_cast<int32_t>(static_cast<int64_t>(info->pixelsPerLine) * info->HTScaleX / 10000);
    ht->channels = static_cast<uint8_t>(ChannelNumber(info->HTColorO));
    const int channels = ht->channels;

    ht->levels = static_cast<uint8_t*>(std::calloc(channels, 1));
    ht->planeBits = static_cast<uint8_t*>(std::calloc(channels, 1));
    ht->firstPlane = static_cast<uint8_t*>(std::calloc(channels, 1));
    if (ht->levels == nullptr || ht->planeBits == nullptr || ht->firstPlane == nullptr)
        return KMV_HT_ERR_CHANNELS;

    int planes = 0;
    int mask = 0;
    // HTLevels carries one decimal digit per channel, the last channel in the units place, hence
    // the loop from the end. For four channels, 2242 gives levels 2, 2, 4, 2, bits 1, 1, 2, 1,
    // five planes and mask 3.
    int digits = info->HTLevels;
    for (int c = channels - 1; c >= 0; --c) {
        int d = digits % 10;
        if (d < 0)
            d = -d;
        // The digits 0 and 1 stand for 10 levels, and so do leading digits that are absent, since
        // they read as 0.
        const int levels = d > 1 ? d : 10;
        ht->levels[c] = static_cast<uint8_t>(levels);
        ht->planeBits[c] = static_cast<uint8_t>(BitsOfLevels(levels));
        planes += ht->planeBits[c];
        mask |= 1 << (ht->planeBits[c] - 1);
        digits /= 10;
    }
    // The field changes meaning here, from digits per channel to a set of bit depths (bit n - 1
    // for n bits). The digits are gone afterwards, so a second start would misread the mask as
    // levels.
    info->HTLevels = mask;

    ht->bitsPerPixel = info->HTQualityX != 0 ? info->HTQualityX : 1;
    int64_t planeStride = ht->width;
    // Packed lines are rounded up to whole bytes: 1001 pixels of 2 bits take 251 bytes.
    if ((info->HTMethod & KMV_METHOD_BYTE_PIXEL) == 0)
        planeStride = (static_cast<int64_t>(ht->bitsPerPixel) * ht->width + 7) / 8;

    // Formats 1 and 2 have a fixed number of planes, which replaces the sum of the channel bits
    // counted above.
    if (info->HTFormat == 1) {
        planes = 7;
        for (int c = 0; c < channels; ++c)
            ht->firstPlane[c] = static_cast<uint8_t>(SevenPlaneOf(info->HTColorO, c));
    } else if (info->HTFormat == 2) {
        planes = 4;
        const bool single = SingleChannelCode(info->HTColorO);
        for (int c = 0; c < channels; ++c)
            ht->firstPlane[c] = static_cast<uint8_t>(single ? 3 : c);
    } else {
        // Here planes follow each other without gaps: bits 1, 1, 2, 1 give first planes 0, 1, 2,
        // 4.
        int next = 0;
        for (int c = 0; c < channels; ++c) {
            ht->firstPlane[c] = static_cast<uint8_t>(next);
            next += ht->planeBits[c];
        }
    }
    // A scale and pixel size whose line does not fit the record's 32-bit sizes are refused.
    if (planeStride * planes > INT32_MAX)
        return KMV_HT_ERR_LAYOUT;
    ht->planeStride = static_cast<int32_t>(planeStride);
    ht->planes = static_cast<uint8_t>(planes);
    ht->outSize = ht->planeStride * planes;

    // An empty line still gets one byte, because calloc may return null for size 0 and that would
    // look like a failed allocation.
    ht->outData = static_cast<uint8_t*>(std::calloc(ht->outSize > 0 ? ht->outSize : 1, 1));
    if (ht->outData == nullptr)
        return KMV_HT_ERR_OUTDATA;
    ht->planePtr = static_cast<uint8_t**>(std::calloc(2 * static_cast<size_t>(planes), sizeof(uint8_t*)));
    if (ht->planePtr == nullptr)
        return KMV_HT_ERR_PLANEPTR;
    // The first half of the table points to each plane's first byte. The second half, filled for
    // diffusion only, points to its last: with a stride of 100, plane 2 has 200 and 299.
    for (int p = 0; p < planes; ++p) {
        ht->planePtr[p] = ht->outData + static_cast<size_t>(p) * ht->planeStride;
        if (info->HTMethod & KMV_METHOD_DIFFUSION)
            ht->planePtr[planes + p] = ht->outData + static_cast<size_t>(p + 1) * ht->planeStride - 1;
    }

    // The installers read the finished record (StartDither takes width, channels and planes from
    // it), so they run last. Diffusion wins if several method bits are set, and EndHalftone must
    // test in the same order.
    int result;
    if (info->HTMethod & KMV_METHOD_DIFFUSION)
        result = StartDiffusion(job);
    else if (info->HTMethod & KMV_METHOD_DITHER)
        result = StartDither(job);
    else
        result = StartScreen(job);
    return result < 0 ? result : info->slotCount;
}

extern "C" int EndHalftone(int job)
{
    SourceInfo* info = KmvJob(job);
    if (info == nullptr || info->halftoneRec == nullptr)
        return 0;
    HalftoneInfo* ht = info->halftoneRec;
    std::free(ht->outData);
    ht->outData = nullptr;
    std::free(ht->planePtr);
    ht->planePtr = nullptr;
    std::free(ht->firstPlane);
    ht->firstPlane = nullptr;
    std::free(ht->levels);
    ht->levels = nullptr;
    std::free(ht->planeBits);
    ht->planeBits = nullptr;
    // The method's own record goes while ht still exists, since EndDither reads the channel count
    // from it. HTMethod must still hold the value used at the start, or the wrong branch is taken.
    if (info->HTMethod & KMV_METHOD_DIFFUSION)
        EndDiffusion(job);
    else if (info->HTMethod & KMV_METHOD_DITHER)
        EndDither(job);
    else
        EndScreen(job);
    std::free(ht);
    info->halftoneRec = nullptr;
    return 1;
}
