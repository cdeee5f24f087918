#include "plane_compress.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>

#include "bienc.h"
#include "signals.h"

namespace zosl {

namespace {

std::atomic<uint32_t> g_stripeL0{128};

bool Grow(CompressedPlane* out)
{
    size_t capacity = out->capacity ? out->capacity * 2 : 64 * 1024;
    void* bigger = realloc(out->data, capacity);
    if (!bigger)
        return false;
    out->data = static_cast<uint8_t*>(bigger);
    out->capacity = capacity;
    return true;
}

// The plane's byte sink, taking the coded bytes in runs.
void PutPlaneBytes(bienc_state* state, const uint8_t* bytes, size_t count, void* user)
{
    auto* out = static_cast<CompressedPlane*>(user);
    while (out->capacity - out->size < count) {
        if (!Grow(out)) {
            bienc_set_error(state, kPlaneNoMemory);
            return;
        }
    }
    memcpy(out->data + out->size, bytes, count);
    out->size += count;
}

void* PlaneAlloc(size_t size, void*)
{
    return malloc(size);
}

void PlaneFree(void* block, void*)
{
    free(block);
}

struct EncodeJob {
    const uint8_t* plane;
    uint32_t xd, yd;
    CompressedPlane* out;
    uint32_t error;
};

void* EncodePlaneThread(void* arg)
{
    auto* job = static_cast<EncodeJob*>(arg);
    job->error = EncodePlane(job->xd, job->yd, job->plane, job->out);
    return nullptr;
}

}  // namespace

void ReleaseCompressedPlane(CompressedPlane* plane)
{
    free(plane->data);
    *plane = CompressedPlane{};
}

uint32_t StripeL0()
{
    return g_stripeL0.load();
}

void LowerStripeL0(uint32_t height)
{
    if (height == 0)
        return;
    uint32_t current = g_stripeL0.load();
    while (height < current && !g_stripeL0.compare_exchange_weak(current, height)) {
    }
}

uint32_t StripeL0For(uint32_t height)
{
    const uint32_t current = g_stripeL0.load();
    return height != 0 && height < current ? height : current;
}

uint32_t EncodePlane(uint32_t xd, uint32_t yd, const uint8_t* plane, CompressedPlane* out)
{
    LowerStripeL0(yd);
    return EncodePlaneAsRendered(xd, yd, plane, out, StripeL0(), nullptr);
}

namespace {

// One plane's encoder: the stream into out, the stripe height l0 given.
// Not cleared when made: the record is large (a plane's contexts for every
// plane the coder takes), and bienc_init gives all of it its contents in
// Begin, which only the encoders in use run.
struct PlaneEncoder {
    bienc_state state;
    bienc_block_sink sink{};

    // The sink is handed over by address: an encoder stays where it was begun.
    void Begin(uint32_t xd, uint32_t yd, CompressedPlane* out, uint32_t l0)
    {
        out->size = 0;
        bienc_init(&state, 0, BIENC_IFACE_A, BIENC_IFACE_B, sizeof(bienc_state));
        bienc_set_size(&state, xd, yd);
        bienc_set_planes(&state, 1);
        bienc_set_l0(&state, l0);
        bienc_set_order(&state, 0);
        bienc_set_options(&state, BIENC_LRLTWO);
        bienc_set_alloc(&state, PlaneAlloc, nullptr);
        bienc_set_free(&state, PlaneFree, nullptr);
        sink = bienc_block_sink{PutPlaneBytes, out};
        bienc_set_sink(&state, bienc_block_sink_byte, &sink);
        bienc_write_header(&state);
        bienc_start(&state);
    }
    bool Ok() const { return bienc_get_error(&state) == BIENC_OK; }
    uint32_t Finish()
    {
        bienc_finish(&state);
        return bienc_get_error(&state);
    }
};

// Whether the coder tells of its coded lines after line i (0-based) of yd.
bool CodedStepAfter(uint32_t i, uint32_t yd)
{
    return (i + 1) % kCodedStep == 0 || i + 1 == yd;
}

}  // namespace

void EncodePlanesAsRendered(int count, uint32_t xd, uint32_t yd, CompressedPlane* out, uint32_t l0,
                            const ReadyPlanes* rows, uint32_t* errors)
{
    PlaneEncoder encoders[kMaxSteppedPlanes];
    count = count < kMaxSteppedPlanes ? count : kMaxSteppedPlanes;
    for (int c = 0; c < count; ++c)
        encoders[c].Begin(xd, yd, &out[c], l0);
    auto anyCoding = [&] {
        for (int c = 0; c < count; ++c) {
            if (encoders[c].Ok())
                return true;
        }
        return false;
    };
    uint32_t ready = 0;
    for (uint32_t i = 0; i < yd && anyCoding(); ++i) {
        if (i >= ready) {
            ready = rows->wait(rows->self, i + 1);
            if (ready <= i) {
                // Abandoned: the line blocks go back, the streams are not used; a plane
                // that failed before keeps its own error.
                for (int c = 0; c < count; ++c)
                    errors[c] = encoders[c].Ok() ? (encoders[c].Finish(), kPlaneAbandoned) : encoders[c].Finish();
                return;
            }
        }
        for (int c = 0; c < count; ++c) {
            if (encoders[c].Ok())
                bienc_encode_line(&encoders[c].state, rows->line(rows->self, c, i));
        }
        // The encoders keep the lines they still read in buffers of their own.
        if (rows->coded && CodedStepAfter(i, yd))
            rows->coded(rows->self, i + 1);
    }
    for (int c = 0; c < count; ++c)
        errors[c] = encoders[c].Finish();
}

namespace {

// One plane's rows as the stepped coder asks for them: from rows, or all of
// a whole plane at once.
struct OnePlane {
    const ReadyRows* rows;
    const uint8_t* plane;
    size_t lineBytes;
    uint32_t yd;
};

uint32_t OnePlaneWait(void* self, uint32_t need)
{
    const OnePlane& p = *static_cast<OnePlane*>(self);
    return p.rows ? p.rows->wait(p.rows->self, need) : p.yd;
}

const uint8_t* OnePlaneLine(void* self, int, uint32_t i)
{
    const OnePlane& p = *static_cast<OnePlane*>(self);
    return p.rows ? p.rows->line(p.rows->self, i) : p.plane + i * p.lineBytes;
}

void OnePlaneCoded(void* self, uint32_t lines)
{
    const OnePlane& p = *static_cast<OnePlane*>(self);
    p.rows->coded(p.rows->self, lines);
}

}  // namespace

uint32_t EncodePlaneAsRendered(uint32_t xd, uint32_t yd, const uint8_t* plane, CompressedPlane* out, uint32_t l0,
                               const ReadyRows* rows)
{
    OnePlane one{rows, plane, xd / 8, yd};
    const ReadyPlanes planes{OnePlaneWait, &one, OnePlaneLine, rows && rows->coded ? OnePlaneCoded : nullptr};
    uint32_t error = 0;
    EncodePlanesAsRendered(1, xd, yd, out, l0, &planes, &error);
    return error;
}

uint32_t CompressPlanes(const uint8_t* const* planes, int count, uint32_t planeLine, uint32_t height,
                        CompressedPlane* out, int* failedPlane)
{
    EncodeJob jobs[4];
    pthread_t threads[4] = {};
    bool started[4] = {false, false, false, false};
    for (int p = 0; p < count; ++p) {
        jobs[p] = EncodeJob{planes[p], planeLine * 8, height, &out[p], 0};
        // A gray page codes its one plane here, and so does a build that
        // keeps every page on the main thread; a thread that cannot be
        // started has its plane coded here too.
        started[p] = kPageThreads && count > 1 && StartFilterThread(&threads[p], EncodePlaneThread, &jobs[p]) == 0;
        if (!started[p])
            EncodePlaneThread(&jobs[p]);
    }
    uint32_t error = 0;
    for (int p = 0; p < count; ++p) {
        if (started[p])
            pthread_join(threads[p], nullptr);
        if (jobs[p].error && !error) {
            error = jobs[p].error;
            *failedPlane = p;
        }
    }
    return error;
}

const char* CompressionErrorMessage(uint32_t error)
{
    static thread_local char message[96];
    if (error == kPlaneNoMemory)
        return "ERROR: Not enough memory for a compressed plane.\n";
    snprintf(message, sizeof message, "ERROR: Plane compression failed (encoder error %u).\n", error);
    return message;
}

}  // namespace zosl
