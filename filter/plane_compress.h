// Plane compression: every 2-bit plane of a page is coded on its own as a
// T.82 bi-level image of twice its pixel width, into a buffer that grows
// with the stream (noise-like planes code to more bytes than they hold).
#ifndef ZOSL_PLANE_COMPRESS_H
#define ZOSL_PLANE_COMPRESS_H

#include <cstddef>
#include <cstdint>

namespace zosl {

// A build may render and code every page on the main thread, as when no
// render or coder thread can be started (the fuzz targets do: starting the
// threads of a page would cost them more than the page).
#ifdef ZOSL_PAGE_ON_MAIN_THREAD
constexpr bool kPageThreads = false;
#else
constexpr bool kPageThreads = true;
#endif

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

// Error word of a plane whose coding was abandoned before its last line
// was ready (its page turned out blank or failed).
constexpr uint32_t kPlaneAbandoned = 0x101;

// The stripe height given to every plane of the process: 128, lowered to
// the height of any shorter plane encoded so far, never to 0.
uint32_t StripeL0();
// Lowers it to height (0 leaves it).
void LowerStripeL0(uint32_t height);
// What it becomes when a plane of that height is encoded, without lowering
// it: a page that may still turn out blank (and then encodes nothing) must
// not change the stripe height of the pages after it.
uint32_t StripeL0For(uint32_t height);

// The rows of a plane that is coded while it is being rendered: wait blocks
// until at least need rows from the top are complete and returns how many
// are; fewer than need means the coding is abandoned. Line i lies at
// line(self, i), or is white when that is null (the coder then reads
// nothing for it); coded(self, n) tells that the first n lines are coded and
// their buffers may be reused (may be null), every kCodedStep lines and
// after the last.
constexpr uint32_t kCodedStep = 16;
struct ReadyRows {
    uint32_t (*wait)(void* self, uint32_t need);
    void* self;
    const uint8_t* (*line)(void* self, uint32_t i);
    void (*coded)(void* self, uint32_t lines);
};

// Codes a plane of yd lines of xd bi-level pixels (xd / 8 bytes a line,
// line i at plane + i * xd / 8) into out, which is emptied first. Returns
// 0, or the encoder's error word (kPlaneNoMemory when the stream could not
// grow). A plane of height 0 leaves the stripe height as it is.
uint32_t EncodePlane(uint32_t xd, uint32_t yd, const uint8_t* plane, CompressedPlane* out);
// The same with the stripe height l0 given (the stripe height is not
// lowered), each line coded as soon as rows says it is complete and taken
// where rows says (null: all are complete, in plane). kPlaneAbandoned when
// rows gave up.
uint32_t EncodePlaneAsRendered(uint32_t xd, uint32_t yd, const uint8_t* plane, CompressedPlane* out, uint32_t l0,
                               const ReadyRows* rows);

// Planes of one page coded line by line in step, each as EncodePlaneAsRendered codes it:
// line i of every plane before line i + 1 of any, line i of plane c at line(self, c, i).
// wait and coded are as in ReadyRows and count for all the planes.
// A plane that fails is left while the others go on.
constexpr int kMaxSteppedPlanes = 4;
struct ReadyPlanes {
    uint32_t (*wait)(void* self, uint32_t need);
    void* self;
    const uint8_t* (*line)(void* self, int plane, uint32_t i);
    void (*coded)(void* self, uint32_t lines);
};
// Codes count planes (at most kMaxSteppedPlanes) into out[0..count-1]; errors[c] gets plane
// c's result as EncodePlaneAsRendered would return it.
void EncodePlanesAsRendered(int count, uint32_t xd, uint32_t yd, CompressedPlane* out, uint32_t l0,
                            const ReadyPlanes* rows, uint32_t* errors);

// Codes planes[0..count-1] (each height lines of planeLine bytes), four
// planes on four threads. Returns 0, or the first failing plane's error
// word; *failedPlane tells which.
uint32_t CompressPlanes(const uint8_t* const* planes, int count, uint32_t planeLine, uint32_t height,
                        CompressedPlane* out, int* failedPlane);

// The "ERROR: ..." line for an error word of EncodePlane.
const char* CompressionErrorMessage(uint32_t error);

}  // namespace zosl

#endif
