/*
 * Line output, the last stage of every chain: hands each finished output line
 * to the host through GetLineBuffer and PutLine, as halftoned bit planes, as
 * 8-bit preview samples expanded from them (monitor output), or as a plain
 * sample line when the job has no halftone stage. The pull-style sinks (the
 * _A twins) write the same line into the buffer of the host's current call.
 */
#include "core/kmv_core.h"
#include "core/line_view.h"

#include "fixed_paths.h"

#include <cstdlib>
#include <cstring>

namespace {

// Copies the line into the host's buffer (from GetLineBuffer, or the pull-style
// call's buffer) and, for the push-style sinks, reports it with PutLine.
void Deliver(const kmv::LineView& line, const uint8_t* data, size_t size, bool monitor, bool pull, int job)
{
    SourceInfo* info = line.info;
    const LineOutputInfo* out = info->lineOutputRec;
    // The push-style sinks ask the host for a buffer once per line, while the pull-style ones use
    // the hostBuffer of the output record, which is null after Install because calloc cleared it.
    // With a null buffer the line is neither copied nor reported, but Withhold still runs.
    uint8_t* buffer = pull ? out->hostBuffer : info->GetLineBuffer ? info->GetLineBuffer() : nullptr;
    if (buffer != nullptr && data != nullptr) {
        memcpy(buffer, data, size);
        if (monitor) {
            if (FILE* f = jomvp_fopen_tmp(JOMVP_MONITOR_DUMP, "ab")) {
                fwrite(data, 1, size, f);
                fclose(f);
            }
            // The inversion changes outData in place, so it has to follow the raw copy and the
            // dump, which take the bits as halftoned, and precede BitToLineByte, which reads
            // outData again. The test is on the last digit of HTColorO, so 11 and 12 are treated
            // like 1 and 2.
            HalftoneInfo* ht = info->halftoneRec;
            const int code = info->HTColorO % 10;
            if ((info->HTMethod & KMV_METHOD_DIFFUSION) && (code == 1 || code == 2))
                for (int i = 0; i < ht->outSize; i++)
                    ht->outData[i] = static_cast<uint8_t>(~ht->outData[i]);
            // The samples overwrite the raw planes just copied into the same buffer, so a monitor
            // buffer must hold the larger of outSize and outWidth * channelsOut bytes.
            BitToLineByte(buffer, job);
        }
        if (!pull && info->PutLine != nullptr)
            info->PutLine(out->outLeft, out->outRight, out->outLeft, out->outRight);
    }
    line.Withhold();
}

// Bits per halftoned pixel as the expanders read them.
int PixelBits(const SourceInfo* info, const HalftoneInfo* ht)
{
    return (info->HTMethod & KMV_METHOD_BYTE_PIXEL) ? 8 : ht->bitsPerPixel;
}

// Pixels are packed from the high bit down. With p = 2 and x = 5 the pixel starts at bit 10, so
// byte 1 is shifted right by 4 and masked with 3. p must be 1, 2, 4 or 8; then no pixel crosses a
// byte boundary.
unsigned PixelValue(const uint8_t* plane, int x, int p)
{
    const long bit = static_cast<long>(x) * p;
    const int shift = 8 - p - static_cast<int>(bit % 8);
    return (plane[bit / 8] >> shift) & ((1u << p) - 1u);
}

struct Sinks {
    KMVSlotFn bits, bytes, monitor;
    const char *bitsName, *bytesName, *monitorName;
};

const Sinks kPush = {BitToDevice, ByteToDevice, BitToMonitor, "BitToDevice", "ByteToDevice", "BitToMonitor"};
const Sinks kPull = {BitToDevice_A, ByteToDevice_A, BitToMonitor_A, "BitToDevice_A", "ByteToDevice_A",
                     "BitToMonitor_A"};

// Closes the chain: creates the output record, works out the line geometry and appends the one
// sink that fits the job. The halftone stage must already be installed, since the presence of its
// record decides the sink.
int Install(int job, const Sinks& sinks)
{
    SourceInfo* info = KmvJob(job);
    if (info == nullptr)
        return KMV_ERR_OUTPUT_RECORD;
    LineOutputInfo* out = static_cast<LineOutputInfo*>(calloc(1, sizeof(LineOutputInfo)));
    if (out == nullptr)
        return KMV_ERR_OUTPUT_RECORD;
    // Attached before the checks below, so that after an error return EndLineOutput can still find
    // the record and free it.
    info->lineOutputRec = out;
    const long long scale = info->HTScaleX;
    // The scale counts in ten-thousandths: 4960 pixels at 5000 give 2480. The product is formed in
    // 64 bits and range-checked before it is narrowed.
    const long long width = scale * info->pixelsPerLine / 10000;
    if (width <= 0 || width > 16LL * KMV_MAX_WIDTH)
        return KMV_ERR_OUTPUT_GEOMETRY;
    out->outWidth = static_cast<int32_t>(width);
    out->outLeft = static_cast<int32_t>(scale * info->leftPixel / 10000);
    // The right edge is exclusive: rightPixel 4959 at scale 5000 gives 2480, one past the last
    // output pixel.
    out->outRight = static_cast<int32_t>((info->rightPixel + 1LL) * scale / 10000);
    out->channelsOut = static_cast<uint8_t>(ChannelNumber(info->HTColorO));

    int r;
    if (const HalftoneInfo* ht = info->halftoneRec) {
        if (ht->outData == nullptr || ht->outSize <= 0)
            return KMV_ERR_OUTPUT_GEOMETRY;
        if (info->HTMethod & KMV_METHOD_MONITOR)
            r = KmvAppendSlot(info, sinks.monitor, sinks.monitorName, KMV_ERR_OUTPUT_SLOTS);
        else
            r = KmvAppendSlot(info, sinks.bits, sinks.bitsName, KMV_ERR_OUTPUT_SLOTS);
    } else {
        // Colour codes above 10 take two bytes per sample: 2480 pixels in 3 channels make 14880
        // bytes.
        out->byteLineBytes = (out->outWidth << (info->HTColorO > 10 ? 1 : 0)) * out->channelsOut;
        r = KmvAppendSlot(info, sinks.bytes, sinks.bytesName, KMV_ERR_OUTPUT_SLOTS);
    }
    if (r < 0)
        return r;
    // endSlot keeps the chain length and slotCount goes back to 0, so a stage appended after this
    // point would overwrite slot 0.
    info->endSlot = info->slotCount;
    info->slotCount = 0;
    return info->endSlot;
}

void SinkBits(int job, bool monitor, bool pull)
{
    if (const kmv::LineView line(job, &SourceInfo::halftoneRec, &SourceInfo::lineOutputRec); line) {
        const HalftoneInfo* ht = line.info->halftoneRec;
        Deliver(line, ht->outData, static_cast<size_t>(ht->outSize), monitor, pull, job);
    }
}

void SinkBytes(int job, bool pull)
{
    if (const kmv::LineView line(job, &SourceInfo::lineOutputRec); line)
        Deliver(line, line.info->outBuffer, static_cast<size_t>(line.info->lineOutputRec->byteLineBytes), false, pull,
                job);
}

} // namespace

extern "C" {

int StartLineOutput(int job)
{
    return Install(job, kPush);
}

int StartLineOutput_A(int job)
{
    return Install(job, kPull);
}

// Returns 1 when a record was freed and 0 when there was none, so a second call for the same job
// does nothing.
int EndLineOutput(int job)
{
    SourceInfo* info = KmvJob(job);
    if (info == nullptr || info->lineOutputRec == nullptr)
        return 0;
    free(info->lineOutputRec);
    info->lineOutputRec = nullptr;
    return 1;
}

void BitToDevice(int job) { SinkBits(job, false, false); }
void ByteToDevice(int job) { SinkBytes(job, false); }
void BitToMonitor(int job) { SinkBits(job, true, false); }
void BitToDevice_A(int job) { SinkBits(job, false, true); }
void ByteToDevice_A(int job) { SinkBytes(job, true); }
void BitToMonitor_A(int job) { SinkBits(job, true, true); }

// Expands the bit planes into interleaved 8-bit samples, one per channel and pixel. An unsupported
// pixel depth or a missing table leaves the destination untouched.
void BitToLineByte(uint8_t* destination, int job)
{
    const SourceInfo* info = KmvJob(job);
    if (info == nullptr || destination == nullptr || info->halftoneRec == nullptr || info->lineOutputRec == nullptr)
        return;
    const HalftoneInfo* ht = info->halftoneRec;
    const LineOutputInfo* out = info->lineOutputRec;
    const int p = PixelBits(info, ht);
    if (p != 1 && p != 2 && p != 4 && p != 8)
        return;
    if (ht->planeBits == nullptr || ht->levels == nullptr || ht->firstPlane == nullptr || ht->outData == nullptr)
        return;
    const int channels = out->channelsOut;
    const unsigned maxValue = (1u << p) - 1u;
    for (int c = 0; c < channels && c < ht->channels; c++) {
        const int nb = ht->planeBits[c];
        // At least two levels are assumed, which keeps the divisor levels - 1 from being zero.
        const unsigned levels = ht->levels[c] < 2 ? 2u : ht->levels[c];
        if (nb <= 0 || ht->firstPlane[c] + nb > ht->planes)
            continue;
        for (int x = 0; x < out->outWidth; x++) {
            unsigned sample = 0;
            for (int b = 0; b < nb; b++) {
                const uint8_t* plane = ht->outData + static_cast<size_t>(ht->firstPlane[c] + b) * ht->planeStride;
                // Earlier planes weigh more, each twice the next. With two 1-bit planes and 4
                // levels, bits 1 and 0 sum to 510, and 510 / 3 gives 170; both bits set give 765 /
                // 3 = 255. The result fits a byte as long as the plane code does not exceed levels
                // - 1.
                sample += PixelValue(plane, x, p) * (255u << (nb - b - 1)) / maxValue;
            }
            destination[static_cast<size_t>(x) * channels + c] = static_cast<uint8_t>(sample / (levels - 1));
        }
    }
}

// Writes four bytes per pixel, using only the first plane of each channel, and returns the pixel
// count, or 0 when the job or its records cannot be used.
int BitToFileByte(uint8_t*, int job, FILE* file)
{
    static const uint8_t kDots[4] = {0x00, 0x30, 0xC0, 0xF0};
    const SourceInfo* info = KmvJob(job);
    if (info == nullptr || file == nullptr || info->halftoneRec == nullptr || info->lineOutputRec == nullptr)
        return 0;
    const HalftoneInfo* ht = info->halftoneRec;
    const LineOutputInfo* out = info->lineOutputRec;
    const int p = PixelBits(info, ht);
    if (p != 1 && p != 2 && p != 4 && p != 8)
        return 0;
    for (int x = 0; x < out->outWidth; x++) {
        uint8_t pixel[4];
        for (int c = 0; c < 4; c++) {
            // Channels the job does not have are written as no dot.
            unsigned v = 0;
            if (c < out->channelsOut && c < ht->channels && ht->firstPlane != nullptr &&
                ht->firstPlane[c] < ht->planes) {
                const uint8_t* plane = ht->outData + static_cast<size_t>(ht->firstPlane[c]) * ht->planeStride;
                v = PixelValue(plane, x, p);
                // Deeper pixels keep their top two bits, to index the four entries of kDots: an
                // 8-bit value of 200 becomes 200 >> 6 = 3.
                if (p > 2)
                    v >>= p - 2;
            }
            pixel[c] = static_cast<uint8_t>(~kDots[v & 3]);
        }
        fwrite(pixel, 1, sizeof pixel, file);
    }
    return out->outWidth;
}

} // extern "C"
