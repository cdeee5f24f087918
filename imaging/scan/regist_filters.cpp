/*
 * Registration line filters: each output sample is a weighted sum of the samples of the
 * same column in the registration window, so that the red, green and blue lines of a line
 * sensor, read at different positions along the paper, line up again. The filters write
 * the window's centre row into the job's pixelLine; 8-bit (24) and 16-bit (48) twins.
 */
#include "core/kmv_core.h"

#include "scan/cis_regist.h"

#include <algorithm>
#include <type_traits>

namespace {

// The job whose pixelLine a filter of sample type T may write: three channels, and 16-bit
// samples only in a 16-bit job (the line is sized by the job's own samples).
template <typename T>
SourceInfo* LineJob(int job)
{
    SourceInfo* info = KmvJob(job);
    if (info == nullptr || info->channelsIn != 3 || (sizeof(T) == 2) != (info->is16Bit != 0))
        return nullptr;
    return info;
}

// The rows of the window, walked sample by sample.
template <typename T>
const T* Row(const uint8_t* window, int rowBytes, int row)
{
    return reinterpret_cast<const T*>(window + static_cast<size_t>(row) * rowBytes);
}

template <typename T>
void QuickCCD(int width, int rowBytes, const uint8_t* window, int job)
{
    SourceInfo* info = LineJob<T>(job);
    if (info == nullptr || window == nullptr)
        return;
    const T* r0 = Row<T>(window, rowBytes, 0);
    const T* r1 = Row<T>(window, rowBytes, 1);
    const T* r2 = Row<T>(window, rowBytes, 2);
    T* out = reinterpret_cast<T*>(info->pixelLine);
    for (int x = 0; x < width; x++) {
        const size_t i = static_cast<size_t>(x) * 3;
        out[i] = static_cast<T>((2u * r1[i] + r2[i]) / 3);
        out[i + 1] = r1[i + 1];
        out[i + 2] = static_cast<T>((r0[i + 2] + 2u * r1[i + 2]) / 3);
    }
}

// Host taps per channel ([channel][row]) divided by the channel's sum, signed.
template <typename T>
void ArrayCCD(int width, int rows, int rowBytes, const uint8_t* window, int job)
{
    SourceInfo* info = LineJob<T>(job);
    if (info == nullptr || info->registRec == nullptr || window == nullptr)
        return;
    const RegistSetting* rec = info->registRec;
    const int8_t* taps = rec->taps;
    const int8_t* sums = rec->tapSums;
    if (taps == nullptr || sums == nullptr || rows != rec->window.k)
        return;
    constexpr int kMax = sizeof(T) == 1 ? 255 : 65535;
    T* out = reinterpret_cast<T*>(info->pixelLine);
    for (int k = 0; k < 3; k++) {
        const int divisor = sums[k];
        if (divisor == 0)
            continue; // refused at set-up; a host that zeroes it keeps the line
        const int8_t* t = taps + static_cast<size_t>(k) * rows;
        for (int x = 0; x < width; x++) {
            const size_t i = static_cast<size_t>(x) * 3 + k;
            int64_t s = 0;
            for (int r = 0; r < rows; r++)
                s += static_cast<int64_t>(Row<T>(window, rowBytes, r)[i]) * t[r];
            out[i] = static_cast<T>(std::clamp<int64_t>(s / divisor, 0, kMax));
        }
    }
}

// One block of samples, sum of five rows by their taps shifted by 6; plain arrays without
// aliasing, so the compiler turns it into vector code.
template <typename T, typename Acc, int N>
inline void ShiftBlock(T* __restrict out, const T* __restrict r0, const T* __restrict r1, const T* __restrict r2,
                       const T* __restrict r3, const T* __restrict r4, const Acc (*__restrict t)[N])
{
#pragma GCC ivdep
    for (int j = 0; j < N; j++)
        out[j] = static_cast<T>(static_cast<Acc>(static_cast<Acc>(r0[j]) * t[0][j] + static_cast<Acc>(r1[j]) * t[1][j] +
                                                 static_cast<Acc>(r2[j]) * t[2][j] + static_cast<Acc>(r3[j]) * t[3][j] +
                                                 static_cast<Acc>(r4[j]) * t[4][j]) >>
                                6);
}

// Five taps per chip and channel ([chip][channel][row]); the line is walked in chip
// segments, the first ending at firstBoundary, the others chipWidth wide. The taps come
// from Distance2Filter: non-negative and summing to 64, so a sum of 8-bit samples fits 16
// bits. Within a segment the taps repeat every pixel (3 samples); they are laid out over a
// block of 48 samples so that the inner loop runs over plain arrays.
template <typename T, bool Shift>
void ArrayCIS(int width, int rows, int rowBytes, const uint8_t* window, int job)
{
    SourceInfo* info = LineJob<T>(job);
    if (info == nullptr || info->registRec == nullptr || info->cisChipRec == nullptr || window == nullptr ||
        rows != 5)
        return;
    const RegistSetting* rec = info->registRec;
    const CISChipSetting* chip = info->cisChipRec;
    if (rec->taps == nullptr || rec->tapSums == nullptr || chip->chipWidth <= 0)
        return;
    using Acc = std::conditional_t<sizeof(T) == 1, uint16_t, uint32_t>;
    constexpr int kBlock = 48;
    const T* row[5];
    for (int r = 0; r < 5; r++)
        row[r] = Row<T>(window, rowBytes, r);
    unsigned div[3];
    for (int k = 0; k < 3; k++)
        div[k] = rec->tapSums[k] > 0 ? static_cast<unsigned>(rec->tapSums[k]) : 64u;
    T* out = reinterpret_cast<T*>(info->pixelLine);
    int q = chip->chipAtStart;
    for (int start = 0, end = std::min(width, chip->firstBoundary); start < width;
         start = end, end = std::min(width, end + chip->chipWidth), q++) {
        const int8_t* taps = rec->taps + static_cast<size_t>(q) * 15;
        Acc t[5][kBlock];
        for (int j = 0; j < kBlock; j++)
            for (int r = 0; r < 5; r++)
                t[r][j] = static_cast<Acc>(taps[(j % 3) * 5 + r]);
        size_t i = static_cast<size_t>(start) * 3;
        const size_t stop = static_cast<size_t>(end) * 3;
        auto one = [&](size_t at, int j) {
            const Acc s = static_cast<Acc>(row[0][at] * t[0][j] + row[1][at] * t[1][j] + row[2][at] * t[2][j] +
                                           row[3][at] * t[3][j] + row[4][at] * t[4][j]);
            if constexpr (Shift)
                out[at] = static_cast<T>(s >> 6);
            else
                out[at] = static_cast<T>(s / div[j % 3]);
        };
        if constexpr (Shift) {
            for (; i + kBlock <= stop; i += kBlock)
                ShiftBlock<T, Acc, kBlock>(out + i, row[0] + i, row[1] + i, row[2] + i, row[3] + i, row[4] + i, t);
        } else {
            for (; i + kBlock <= stop; i += kBlock)
                for (int j = 0; j < kBlock; j++)
                    one(i + j, j);
        }
        for (int j = 0; i < stop; i++, j++)
            one(i, j);
    }
}

} // namespace

extern "C" {

void Regist24QuickCCD(int width, int, int rowBytes, uint8_t* window, int job)
{
    QuickCCD<uint8_t>(width, rowBytes, window, job);
}

void Regist48QuickCCD(int width, int, int rowBytes, uint8_t* window, int job)
{
    QuickCCD<uint16_t>(width, rowBytes, window, job);
}

void Regist24ArrayCCD(int width, int rows, int rowBytes, uint8_t* window, int job)
{
    ArrayCCD<uint8_t>(width, rows, rowBytes, window, job);
}

void Regist48ArrayCCD(int width, int rows, int rowBytes, uint8_t* window, int job)
{
    ArrayCCD<uint16_t>(width, rows, rowBytes, window, job);
}

void Regist24ArrayCIS(int width, int rows, int rowBytes, uint8_t* window, int job)
{
    ArrayCIS<uint8_t, false>(width, rows, rowBytes, window, job);
}

void Regist48ArrayCIS(int width, int rows, int rowBytes, uint8_t* window, int job)
{
    ArrayCIS<uint16_t, false>(width, rows, rowBytes, window, job);
}

void Regist24DefaultCIS(int width, int rows, int rowBytes, uint8_t* window, int job)
{
    ArrayCIS<uint8_t, true>(width, rows, rowBytes, window, job);
}

} // extern "C"
