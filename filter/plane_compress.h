// Plane compression: every 2-bit plane of a page is coded on its own as a
// T.82 bi-level image of twice its pixel width, into a buffer that grows
// with the stream (noise-like planes code to more bytes than they hold).
#ifndef ZOSL_PLANE_COMPRESS_H
#define ZOSL_PLANE_COMPRESS_H

#include <cstddef>
#include <cstdint>

namespace zosl {

// One plane's compressed stream.
struct CompressedPlane {
    uint8_t* data = nullptr;
    size_t size = 0;
    size_t capacity = 0;
};
void ReleaseCompressedPlane(CompressedPlane* plane);

// Error word of a stream that could not grow; the encoder's own words are
// below 0x100.
constexpr uint32_t kPlaneNoMemory = 0x100;

// The stripe height given to every plane of the process: 128, lowered to
// the height of any shorter plane encoded so far, never to 0.
uint32_t StripeL0();

// Codes a plane of yd lines of xd bi-level pixels (xd / 8 bytes a line,
// line i at plane + i * xd / 8) into out, which is emptied first. Returns
// 0, or the encoder's error word (kPlaneNoMemory when the stream could not
// grow). A plane of height 0 leaves the stripe height as it is.
uint32_t EncodePlane(uint32_t xd, uint32_t yd, const uint8_t* plane, CompressedPlane* out);

// Codes planes[0..count-1] (each height lines of planeLine bytes), four
// planes on four threads. Returns 0, or the first failing plane's error
// word; *failedPlane tells which.
uint32_t CompressPlanes(const uint8_t* const* planes, int count, uint32_t planeLine, uint32_t height,
                        CompressedPlane* out, int* failedPlane);

// The "ERROR: ..." line for an error word of EncodePlane.
const char* CompressionErrorMessage(uint32_t error);

}  // namespace zosl

#endif
