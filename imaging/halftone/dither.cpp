/*
 * Ordered dither: one 256 x 256 threshold matrix per channel, from the shared dot order and the
 * channel's order-to-threshold curve; a pixel prints where its sample reaches the threshold.
 */
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/kmv_internal.h"
#include "core/line_view.h"
#include "halftone/plane_layout.h"
#include "halftone/screen_internal.h"

namespace {

// One channel's line: the row's thresholds repeat every `w` pixels from column 0.
// Packed: pixel x is bit 7 - x mod 8 of byte x / 8; one-byte pixels: byte x holds `code`.
void DitherRow(const uint8_t* in, const uint8_t* row, int w, int width, bool bytes, uint8_t code, uint8_t* out)
{
    int x = 0;
#if defined(__SSE2__)
    // A width that is a multiple of 16 keeps each 16-byte load at row + x % w inside the row's w
    // thresholds. Other widths would need loads that wrap around the end of the row, so they go
    // through the scalar loop alone.
    if (w % 16 == 0) {
        const __m128i codes = _mm_set1_epi8(static_cast<char>(code));
        for (; x + 16 <= width; x += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
            const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x % w));
            // SSE2 has no unsigned byte "greater or equal", so the larger of v and t is compared
            // with v: they match exactly where v >= t, and the byte becomes 0xFF.
            const __m128i on = _mm_cmpeq_epi8(_mm_max_epu8(v, t), v); // v >= t
            if (bytes) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_and_si128(on, codes));
            } else {
                const unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(on)); // bit i: pixel x + i
                // Pixel x + i goes to bit 7 - i of its byte: reverse each byte's bit order.
                unsigned lo = bits & 0xFF, hi = bits >> 8;
                // The multiplications copy the byte so that the masks can pick its bits in
                // reversed places, and the last product gathers them in bits 16 to 23. For lo =
                // 0x01 the masks leave 0x8000, the product is 0x80808000, the shift gives 0x8080,
                // and the cast on storing keeps 0x80, the leftmost pixel.
                lo = ((lo * 0x0802u & 0x22110u) | (lo * 0x8020u & 0x88440u)) * 0x10101u >> 16;
                hi = ((hi * 0x0802u & 0x22110u) | (hi * 0x8020u & 0x88440u)) * 0x10101u >> 16;
                out[x >> 3] = static_cast<uint8_t>(lo);
                out[(x >> 3) + 1] = static_cast<uint8_t>(hi);
            }
        }
    }
#endif
    // Picks up where the vector loop stopped, or at 0 if it did not run. With width 40 and w = 48
    // that is pixel 32 and column 32.
    int col = x % w;
    // Packed bits are ORed into the output here, so the bytes must be zero on entry; OrderDither
    // clears the whole output line first. The vector loop ends on a multiple of 16 pixels, so no
    // byte is shared between the two loops.
    for (; x < width; ++x) {
        // StartDither stores no threshold below 1, so a sample of 0 stays blank and a sample equal
        // to its threshold prints.
        const int on = in[x] >= row[col];
        if (bytes)
            out[x] = static_cast<uint8_t>(on ? code : 0);
        else
            out[x >> 3] = static_cast<uint8_t>(out[x >> 3] | (on << (7 - (x & 7))));
        if (++col == w)
            col = 0;
    }
}

} // namespace

extern "C" int StartDither(int job)
{
    SourceInfo* info = KmvJob(job);
    if (info == nullptr || info->halftoneRec == nullptr)
        return KMV_HT_ERR_NO_JOB;
    const HalftoneInfo* ht = info->halftoneRec;
    const int channels = ht->channels;
    // Every channel writes its own plane.
    if (ht->width < 0 || !LayoutFits(ht, Writes::FirstAll)) {
        // The refusal comes before anything is allocated, so ditherRec is left as it was.
        WriteStrLogFile("Dither Layout", "Refused");
        return KMV_DITHER_ERR_LAYOUT;
    }

    auto* d = static_cast<DitherInfo*>(std::calloc(1, sizeof(DitherInfo)));
    if (d == nullptr)
        return KMV_DITHER_ERR_RECORD;
    // The record is attached before its tables are allocated. If a later step fails, EndDither can
    // still find it and free what exists, as calloc left the remaining pointers null.
    info->ditherRec = d;
    d->lineCount = 0;
    d->tileGeometry = static_cast<int16_t*>(std::calloc(2 * static_cast<size_t>(channels), sizeof(int16_t)));
    if (d->tileGeometry == nullptr)
        return KMV_DITHER_ERR_TILES;
    d->matrices = static_cast<uint8_t**>(std::calloc(channels, sizeof(uint8_t*)));
    if (d->matrices == nullptr)
        return KMV_DITHER_ERR_MATRICES;

    const bool single = SingleChannelCode(info->HTColorO);
    // In the plain case the whole matrix holds HTQualityY, which turns the dither into one fixed
    // threshold for the page.
    const bool plain = single && info->HTMediaI == 5 && info->outputMedia == 0 && info->HTQualityY > 0;
    for (int c = 0; c < channels; ++c) {
        // k selects both the tile size and the curve. A single channel takes entry 3; otherwise
        // the four entries repeat, so channel 4 uses entry 0 again.
        const int k = single ? 3 : c % 4;
        const int w = static_cast<int>(StandardDitherInfo[2 * k]);
        const int h = static_cast<int>(StandardDitherInfo[2 * k + 1]);
        auto* m = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(w) * h));
        if (m == nullptr)
            return KMV_DITHER_ERR_MATRIX;
        d->matrices[c] = m;
        d->tileGeometry[2 * c] = static_cast<int16_t>(w);
        d->tileGeometry[2 * c + 1] = static_cast<int16_t>(h);
        // The dot order is read with x as the major index, but the matrix is stored by rows (y * w
        // + x), because DitherRow needs the thresholds of one line next to each other.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // A threshold of 0 would print white; 1 prints every other sample alike.
                const uint8_t t = plain ? info->HTQualityY : CMYKTRC1[k * 1024 + ScreenC[x * 256 + y]];
                m[y * w + x] = t != 0 ? t : 1;
            }
    }
    for (int k = 0; k < 8; ++k)
        d->bitCode[k] = static_cast<uint8_t>(0x80 >> k);
    // The line function is added last, when every matrix is filled, so a failed start never leaves
    // it in the job's slots with half-built tables.
    return KmvAppendSlot(info, OrderDither, "OrderDither", KMV_DITHER_ERR_SLOTS);
}

extern "C" void OrderDither(int job)
{
    const kmv::LineView line(job, &SourceInfo::halftoneRec, &SourceInfo::ditherRec);
    if (!line)
        return;
    SourceInfo* info = line.info;
    HalftoneInfo* ht = info->halftoneRec;
    DitherInfo* d = info->ditherRec;
    // Besides preparing the ORs of DitherRow, this keeps planes blank that no channel writes, such
    // as the further planes of a channel with several bits.
    std::memset(ht->outData, 0, static_cast<size_t>(ht->outSize));
    const bool bytes = (info->HTMethod & KMV_METHOD_BYTE_PIXEL) != 0;
    const uint8_t code = BytePixelCode(ht->bitsPerPixel, 0);
    for (int c = 0; c < ht->channels; ++c) {
        const int w = d->tileGeometry[2 * c];
        const int h = d->tileGeometry[2 * c + 1];
        // A channel without a usable tile is skipped and its plane stays blank; the check also
        // keeps the modulo below from dividing by zero.
        if (w <= 0 || h <= 0 || d->matrices[c] == nullptr)
            continue;
        const uint8_t* row = d->matrices[c] + static_cast<size_t>(d->lineCount % static_cast<uint32_t>(h)) * w;
        DitherRow(info->outPlanes[c], row, w, ht->width, bytes, code, ht->planePtr[ht->firstPlane[c]]);
    }
    // Advanced once per line, after the loop, so that all channels of a line read their matrices
    // at the same line number.
    d->lineCount += 1;
    line.Pass();
}

extern "C" int EndDither(int job)
{
    SourceInfo* info = KmvJob(job);
    if (info == nullptr || info->ditherRec == nullptr)
        return 1;
    DitherInfo* d = info->ditherRec;
    // The number of matrices is known only from the halftone record, which is why EndHalftone
    // calls this before it frees that record.
    const int channels = info->halftoneRec != nullptr ? info->halftoneRec->channels : 0;
    if (d->matrices != nullptr) {
        for (int c = 0; c < channels; ++c)
            std::free(d->matrices[c]);
        std::free(d->matrices);
    }
    std::free(d->tileGeometry);
    std::free(d);
    // With the pointer cleared, a second call stops at the check above instead of freeing twice.
    info->ditherRec = nullptr;
    return 1;
}
