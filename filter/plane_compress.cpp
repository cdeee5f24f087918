#include "plane_compress.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>

#include "bienc.h"
#include "signals.h"

namespace zosl {

namespace {

std::atomic<uint32_t> g_stripeL0{128};

void LowerStripeL0(uint32_t height)
{
    if (height == 0)
        return;
    uint32_t current = g_stripeL0.load();
    while (height < current && !g_stripeL0.compare_exchange_weak(current, height)) {
    }
}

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

int PutPlaneByte(bienc_state* state, int byte, void* user)
{
    auto* out = static_cast<CompressedPlane*>(user);
    if (out->size == out->capacity && !Grow(out)) {
        bienc_set_error(state, kPlaneNoMemory);
        return static_cast<int>(out->size);
    }
    out->data[out->size++] = static_cast<uint8_t>(byte);
    return static_cast<int>(out->size);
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

uint32_t EncodePlane(uint32_t xd, uint32_t yd, const uint8_t* plane, CompressedPlane* out)
{
    out->size = 0;
    LowerStripeL0(yd);
    bienc_state state{};
    bienc_init(&state, 0, BIENC_IFACE_A, BIENC_IFACE_B, sizeof(bienc_state));
    bienc_set_size(&state, xd, yd);
    bienc_set_planes(&state, 1);
    bienc_set_l0(&state, StripeL0());
    bienc_set_order(&state, 0);
    bienc_set_options(&state, BIENC_LRLTWO);
    bienc_set_alloc(&state, PlaneAlloc, nullptr);
    bienc_set_free(&state, PlaneFree, nullptr);
    bienc_set_sink(&state, PutPlaneByte, out);
    bienc_write_header(&state);
    bienc_start(&state);
    const size_t lineBytes = xd / 8;
    for (uint32_t i = 0; i < yd && bienc_get_error(&state) == BIENC_OK; ++i)
        bienc_encode_line(&state, plane + i * lineBytes);
    bienc_finish(&state);
    return bienc_get_error(&state);
}

uint32_t CompressPlanes(const uint8_t* const* planes, int count, uint32_t planeLine, uint32_t height,
                        CompressedPlane* out, int* failedPlane)
{
    EncodeJob jobs[4];
    pthread_t threads[4];
    bool started[4] = {false, false, false, false};
    for (int p = 0; p < count; ++p) {
        jobs[p] = EncodeJob{planes[p], planeLine * 8, height, &out[p], 0};
        // A gray page codes its one plane here; a thread that cannot be
        // started has its plane coded here too.
        started[p] = count > 1 && StartFilterThread(&threads[p], EncodePlaneThread, &jobs[p]) == 0;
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
