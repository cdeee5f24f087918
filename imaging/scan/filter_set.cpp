/*
 * Filter requests: the global request in FilterSet (taken by the next chain built) and
 * the per-job record of StartFilterJob, with their wrappers. A request is checked whole
 * before anything is changed or allocated; what no line function can serve is refused.
 */
#include "core/kmv_core.h"

#include "scan/filter_info.h"

#include <cstdlib>
#include <cstring>

extern "C" {
KMV_EXPORT struct FilterSet FilterSet;
}

namespace {

// Widest kernel accepted in either direction (a window of at most this many lines).
constexpr int kMaxSize = KMV_WINDOW_MAX_LINES;

enum class Kind { Convolution, Kernel, Sharpen };

struct Request {
    int type, gain, clamp, xsize, ysize;
    const int8_t* kernel;
};

Kind KindOf(const Request& r)
{
    if (r.type == 1)
        return Kind::Convolution;
    if (r.type >= 2 && r.type <= 4)
        return Kind::Kernel;
    return Kind::Sharpen;
}

bool Missing(const Request& r)
{
    return r.type > 1 && (r.xsize == 0 || r.ysize == 0 || r.kernel == nullptr);
}

bool OddSize(int v)
{
    return v >= 1 && v <= kMaxSize && v % 2 == 1;
}

// Checks what the line functions need of a request that is not missing anything.
bool Servable(const Request& r)
{
    switch (KindOf(r)) {
    case Kind::Convolution:
        if (r.kernel == nullptr)
            return r.gain == 0 && r.clamp >= 0 && r.clamp < 20; // a preset row
        if (!OddSize(r.xsize) || !OddSize(r.ysize))
            return false;
        {
            // A negative shift, or one beyond what a 32-bit sum holds, has no meaning.
            const int s = r.kernel[r.xsize + r.ysize + 2];
            return s <= 7 && s >= -23;
        }
    case Kind::Kernel:
        if (!OddSize(r.xsize) || !OddSize(r.ysize))
            return false;
        return r.type != 3 || r.clamp >= 0;
    case Kind::Sharpen:
        if (r.gain != 1 && r.gain != 2)
            return true; // the adjust filter takes any signed level
        if (r.xsize == 0 || r.ysize == 0)
            return true; // zero sizes give the adjust filter at installation
        if (r.xsize != 3 || r.ysize != 3)
            return false;
        return r.gain == 1 ? r.clamp >= 0 : r.clamp > 27;
    }
    return false;
}

int RequiredSum(int shift)
{
    return shift >= 7 ? 1 : 1 << (7 - shift);
}

void Clear(struct FilterSet* set)
{
    free(set->FilterKernel);
    *set = {};
}

// Fills the request fields of set (which holds no kernel). Returns false when the
// convolution's X taps fail their sum, or the kernel copy cannot be made (then the
// set has no function). The result is the record's type: 1 for a convolution.
bool Fill(struct FilterSet* set, const Request& r, bool* allocated)
{
    *allocated = true;
    set->FilterXYSum = 0;
    set->FilterXSize = r.xsize;
    set->FilterYSize = r.ysize;
    set->FilterClamp = r.clamp;
    set->FilterGain = r.gain;
    set->FilterKernel = nullptr;
    const auto copy = [&](const int8_t* from, size_t bytes) {
        set->FilterKernel = static_cast<int8_t*>(malloc(bytes));
        if (set->FilterKernel == nullptr) {
            *allocated = false;
            return false;
        }
        memcpy(set->FilterKernel, from, bytes);
        return true;
    };
    switch (KindOf(r)) {
    case Kind::Convolution: {
        const int8_t* from = r.kernel;
        if (from == nullptr) {
            set->FilterXSize = set->FilterYSize = 5;
            from = KMVCopyFilter[r.clamp];
        }
        if (!copy(from, static_cast<size_t>(set->FilterXSize + set->FilterYSize + 3)))
            return false;
        set->FilterFunc = Filter24Convolute;
        int sum = 0;
        for (int j = 0; j < set->FilterXSize; j++)
            sum += set->FilterKernel[j];
        set->FilterXYSum = sum == 0 ? 1 : sum;
        return set->FilterXYSum == RequiredSum(set->FilterKernel[set->FilterXSize + set->FilterYSize + 2]);
    }
    case Kind::Kernel: {
        const size_t bytes = static_cast<size_t>(r.xsize) * static_cast<size_t>(r.ysize);
        if (!copy(r.kernel, bytes))
            return false;
        static constexpr KMVFilterLineFn kByType[3] = {Filter24Standard, Filter24StdClamp, Filter24Std1Layer};
        set->FilterFunc = kByType[r.type - 2];
        int sum = 0;
        for (size_t i = 0; i < bytes; i++)
            sum += set->FilterKernel[i];
        set->FilterXYSum = sum == 0 ? 1 : sum;
        return true;
    }
    case Kind::Sharpen:
        set->FilterGain = 0;
        if (r.gain == 1) {
            set->FilterFunc = Sharpen24Mirel;
        } else if (r.gain == 2) {
            set->FilterFunc = Sharpen24Brennic;
        } else {
            // Placeholder: zero sizes make the installer choose the adjust filter.
            set->FilterXSize = set->FilterYSize = 0;
            set->FilterFunc = Filter24StdClamp;
        }
        return true;
    }
    return true;
}

Request Make(int type, int gain, int clamp, int xsize, int ysize, const char* kernel)
{
    return Request{type, gain, clamp, xsize, ysize, reinterpret_cast<const int8_t*>(kernel)};
}

// The wrappers pass their built-in kernels, which a request only reads.
char* Kernel(const int8_t* k)
{
    return const_cast<char*>(reinterpret_cast<const char*>(k));
}

int Setting(const Request& r)
{
    // A new request replaces the pending one whatever comes of it.
    Clear(&FilterSet);
    if (Missing(r))
        return 0;
    if (!Servable(r))
        return KMV_FILTER_ERR_REQUEST;
    bool allocated = true;
    const bool sumOk = Fill(&FilterSet, r, &allocated);
    if (!allocated) {
        Clear(&FilterSet);
        return KMV_FILTER_ERR_RECORD;
    }
    if (!sumOk)
        return -1; // the request stays: the chain built next installs it anyway
    return r.type == 1 ? 1 : r.type;
}

} // namespace

void KmvFreeFilterInfo(FilterInfo* rec)
{
    if (rec == nullptr)
        return;
    KmvWindowFree(&rec->window);
    free(rec->set.FilterRows);
    free(rec->set.FilterKernel);
    free(rec->scratch);
    free(rec->correction);
    free(rec->rowCache);
    free(rec);
}

extern "C" {

int StartFilterSetting(int type, int gain, int clamp, int xsize, int ysize, char* kernel)
{
    WriteIntLogFile("StartFilterSetting", type);
    return Setting(Make(type, gain, clamp, xsize, ysize, kernel));
}

int StartFilterJob(int job, int type, int gain, int clamp, int xsize, int ysize, char* kernel)
{
    WriteIntLogFile("StartFilterJob", job);
    SourceInfo* info = KmvJob(job);
    if (info == nullptr)
        return KMV_FILTER_ERR_NO_JOB;
    // The installed stage's window belongs to the record: it cannot be replaced under it.
    if (info->filterRec != nullptr && info->filterRec->window.window != nullptr)
        return KMV_FILTER_ERR_BUILT;
    const Request r = Make(type, gain, clamp, xsize, ysize, kernel);
    if (Missing(r))
        return KMV_FILTER_ERR_MISSING;
    if (!Servable(r))
        return KMV_FILTER_ERR_REQUEST;
    auto* rec = static_cast<FilterInfo*>(calloc(1, sizeof(FilterInfo)));
    if (rec == nullptr)
        return KMV_FILTER_ERR_RECORD;
    bool allocated = true;
    const bool sumOk = Fill(&rec->set, r, &allocated);
    if (!allocated) {
        KmvFreeFilterInfo(rec);
        return KMV_FILTER_ERR_RECORD;
    }
    // The new record replaces the job's earlier one, and everything that one owned.
    KmvFreeFilterInfo(info->filterRec);
    info->filterRec = rec;
    return sumOk ? job : KMV_FILTER_ERR_TAP_SUM;
}

int StartFilterArray(int xsize, int ysize, char* kernel)
{
    WriteIntLogFile("StartFilterArray", xsize);
    return StartFilterSetting(2, 1, 255, xsize, ysize, kernel);
}

int StartFilterThermal(int gain, int clamp, char* kernel)
{
    WriteIntLogFile("StartFilterThermal", clamp);
    return StartFilterSetting(3, gain, clamp, 5, 5, kernel);
}

int StartFilterQuick(int mode, int gain, int clamp)
{
    WriteIntLogFile("StartFilterQuick", mode);
    switch (mode) {
    case 1:
        return StartFilterSetting(0, 1, clamp, 3, 3, nullptr);
    case 2:
        return StartFilterSetting(0, 2, clamp, 3, 3, nullptr);
    case 3:
        return StartFilterSetting(3, gain, clamp, 5, 5, Kernel(KmvUnsharpKernel));
    default:
        return 0;
    }
}

int StartFilter(int mode)
{
    WriteIntLogFile("StartFilter", mode);
    switch (mode) {
    case 1:
        return StartFilterSetting(0, 1, 20, 3, 3, nullptr);
    case 2:
        return StartFilterSetting(0, 1, 50, 3, 3, nullptr);
    case 3:
        return StartFilterSetting(1, 0, 2, 5, 5, nullptr);
    case 4:
        return StartFilterSetting(2, 1, 255, 5, 5, Kernel(KmvSmoothKernel));
    case 5:
        return StartFilterSetting(2, 1, 255, 5, 5, Kernel(KmvBoxKernel));
    default:
        return 0;
    }
}

} // extern "C"

int StartConvolution(int xsize, int ysize, char* kernel)
{
    WriteIntLogFile("StartConvolution", xsize);
    return StartFilterSetting(1, 1, 255, xsize, ysize, kernel);
}
