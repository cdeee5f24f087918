/*
 * Colour-removal range analysis: the reference colour and tolerance of the
 * dominant colour of a sample image, on the x16 scale of the colour removal
 * stage, and the two-class histogram thresholds of the same family.
 *
 * The per-pixel work is counting; the statistics come from 256-bin histograms.
 */
#include "scan/crop_image.h"

#include <algorithm>
#include <cmath>

using namespace kmv_scan;

namespace {

// Mean and spread (standard deviation) of a histogram over a given count.
struct Stat {
    double mean;
    double spread;
};

Stat Stats(const int32_t* h, double count)
{
    double s = 0;
    for (int i = 0; i < 256; i++)
        s += static_cast<double>(i + 1) * h[i];
    const double mean = s / count - 1;
    double v = 0;
    for (int i = 0; i < 256; i++)
        v += h[i] * (i - mean) * (i - mean);
    return Stat{mean, std::sqrt(v / count)};
}

int32_t Scale16(double v)
{
    return static_cast<int32_t>(v * 16 + 0.5);
}

// The sample image: n channels of 8 or 16 bits; a 16-bit sample counts by its high byte.
struct Sample {
    const uint8_t* image;
    size_t pixels;
    int channels;
    bool wide;

    template <typename Fn>
    void ForEach(Fn fn) const
    {
        const size_t pixelBytes = static_cast<size_t>(channels) * (wide ? 2 : 1);
        const uint8_t* p = image;
        for (size_t i = 0; i < pixels; i++, p += pixelBytes) {
            int v[3];
            for (int c = 0; c < channels; c++)
                v[c] = wide ? Sample16(p + 2 * c) >> 8 : p[c];
            fn(v);
        }
    }
};

double Sq(double v)
{
    return v * v;
}

// max(s, 1) squared: a spread that enters a bound alone counts as at least 1.
double Q(double s)
{
    return Sq(std::max(s, 1.0));
}

double Max(double a, double b)
{
    return std::max(a, b);
}

} // namespace

extern "C" {

int MinWithinGroup_OTUS_Range(const int32_t* histogram, int32_t total, int32_t* mean16, int32_t* spread16)
{
    (void)total;
    if (histogram == nullptr || mean16 == nullptr || spread16 == nullptr)
        return 0;
    Group lower{}, upper{};
    if (WeightedSplit(histogram, 0.5, &lower, &upper) >= 0) {
        // The upper class's sum of squares over the whole count.
        *mean16 = Scale16(upper.mean);
        *spread16 = static_cast<int32_t>(16 * std::sqrt(upper.ss / (lower.n + upper.n)) + 0.5);
    }
    WriteIntLogFile4("Gray Value*16", *mean16, *mean16 / 16, *spread16, *spread16 / 16);
    return *mean16;
}

int MinWithinGroup_OTUS_Orrin(const int32_t* histogram, int32_t total, int32_t* threshold)
{
    if (histogram == nullptr || threshold == nullptr)
        return 0;
    WriteIntLogFile4("ImageSize", total, total, total, total);
    const int t = WeightedSplit(histogram, 0.5, nullptr, nullptr);
    if (t >= 0)
        *threshold = t;
    return *threshold;
}

int MinWithinGroup_OTUS_Weight(const int32_t* histogram, int32_t total, int32_t* threshold)
{
    (void)total;
    if (histogram == nullptr || threshold == nullptr)
        return 0;
    const int t = WeightedSplit(histogram, 0.95, nullptr, nullptr);
    if (t >= 0)
        *threshold = t;
    return *threshold;
}

int MinWithinGroup_OTUS1(const int32_t* histogram, int32_t total, int32_t* threshold)
{
    if (histogram == nullptr || threshold == nullptr)
        return 0;
    if (total <= 0)
        return *threshold; // no probabilities without samples
    double p[256];
    for (int i = 0; i < 256; i++)
        p[i] = static_cast<double>(histogram[i]) / total;
    double muAll = 0;
    for (int i = 0; i < 256; i++)
        muAll += i * p[i];
    double best = 65535.0, w = p[0], mu = 0;
    for (int t = 1; t <= 254; t++) {
        w += p[t];
        mu += t * p[t];
        const double w2 = 1 - w;
        if (!(w > 0) || !(w2 > 0))
            continue;
        const double m1 = mu / w, m2 = (muAll - mu) / w2;
        double v1 = 0, v2 = 0;
        for (int i = 0; i <= t; i++)
            v1 += Sq(i - m1) * p[i];
        for (int i = t + 1; i < 256; i++)
            v2 += Sq(i - m2) * p[i];
        const double score = w * (v1 / w) + w2 * (v2 / w2);
        if (score < best) {
            best = score;
            *threshold = t;
        }
    }
    return *threshold;
}

int MinWithinGroup_OTUS2(const int32_t* histogram, int32_t total, int32_t* threshold)
{
    if (histogram == nullptr || threshold == nullptr)
        return 0;
    if (total <= 0)
        return *threshold;
    // Cumulative counts are kept as integers, so that the splits with an empty
    // class are exactly those whose weight is 0 or 1.
    int64_t countAll = 0, levelSumAll = 0;
    for (int i = 0; i < 256; i++) {
        countAll += histogram[i];
        levelSumAll += static_cast<int64_t>(i) * histogram[i];
    }
    const double muT = static_cast<double>(levelSumAll) / total;
    double best = 0;
    int64_t count = 0, levelSum = 0;
    for (int t = 0; t < 256; t++) {
        count += histogram[t];
        levelSum += static_cast<int64_t>(t) * histogram[t];
        if (count == 0 || count == countAll)
            continue; // one class empty: no number
        const double w = static_cast<double>(count) / total, mu = static_cast<double>(levelSum) / total;
        const double sigma = Sq(muT * w - mu) / (w * (1 - w));
        if (std::isfinite(sigma) && sigma >= best) {
            best = sigma;
            *threshold = t;
        }
    }
    return *threshold;
}

int ColorRemoveRange(const uint8_t* image, int32_t width, int32_t height, int32_t type, int32_t* refR,
                     int32_t* refG, int32_t* refB, int32_t* tolerance)
{
    const bool gray = type == 1 || type == 11;
    const Sample sample{image, 0, gray ? 1 : 3, type >= 11};
    if (image == nullptr || refR == nullptr || refG == nullptr || refB == nullptr || tolerance == nullptr ||
        !ImageFits(width, height, static_cast<size_t>(sample.channels) * (sample.wide ? 2 : 1)))
        return 0;
    Sample s = sample;
    s.pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    const int n = s.channels;

    // Channel histograms, modes (the highest level on ties) and peak heights.
    int32_t h[3][256] = {};
    s.ForEach([&](const int* v) {
        for (int c = 0; c < n; c++)
            h[c][v[c]]++;
    });
    int mode[3] = {}, peak[3] = {};
    int strongest = 0;
    for (int c = 0; c < n; c++) {
        for (int i = 0; i < 256; i++)
            if (h[c][i] >= peak[c]) {
                peak[c] = h[c][i];
                mode[c] = i;
            }
        if (peak[c] >= peak[strongest])
            strongest = c;
    }
    if (gray) {
        MinWithinGroup_OTUS_Range(h[0], width * height, refR, tolerance);
        *refG = *refR;
        *refB = *refR;
        return 1;
    }

    // Conditional histograms: k = 0..5 for R|G, R|B, G|R, G|B, B|R, B|G.
    enum { R = 0, G = 1, B = 2 };
    static const int kChannel[6] = {R, R, G, G, B, B};
    static const int kCondition[6] = {G, B, R, B, R, G};
    int32_t ch[6][256] = {};
    s.ForEach([&](const int* v) {
        for (int k = 0; k < 6; k++)
            if (v[kCondition[k]] == mode[kCondition[k]])
                ch[k][v[kChannel[k]]]++;
    });
    double M[6], S[6];
    for (int k = 0; k < 6; k++) {
        const Stat st = Stats(ch[k], peak[kCondition[k]]);
        M[k] = st.mean;
        S[k] = st.spread;
        WriteIntLogFile4("RGB max value", mode[kChannel[k]], static_cast<int>(M[k] * 100), peak[kCondition[k]],
                         static_cast<int>(S[k] * 100));
    }

    // Which channels' peaks belong to one colour cluster.
    const double mR = mode[R], mG = mode[G], mB = mode[B];
    int flag = 0;
    if (Sq(mR - M[0]) + Sq(M[2] - mG) + Sq(M[4] - M[5]) < Q(S[0]) + Q(S[2]) + Sq(Max(S[4], S[5])))
        flag = 6;
    if (Sq(mR - M[1]) + Sq(M[2] - M[3]) + Sq(M[4] - mB) < Q(S[1]) + Sq(Max(S[2], S[3])) + Q(S[4]))
        flag |= 5;
    if (Sq(M[0] - M[1]) + Sq(mG - M[3]) + Sq(M[5] - mB) < Sq(Max(S[0], S[1])) + Q(S[3]) + Q(S[5]))
        flag |= 3;

    // First estimate of the reference and its spreads.
    double est[3], sp[3];
    auto set = [&](double r, double g, double b, double sr, double sg, double sb) {
        est[R] = r, est[G] = g, est[B] = b;
        sp[R] = sr, sp[G] = sg, sp[B] = sb;
    };
    switch (flag) {
    case 7:
        set((M[0] + M[1]) / 2, (M[2] + M[3]) / 2, (M[4] + M[5]) / 2, Max(S[0], S[1]), Max(S[2], S[3]),
            Max(S[4], S[5]));
        break;
    case 6:
        set(M[0], M[2], (M[4] + M[5]) / 2, S[0], S[2], Max(S[4], S[5]));
        break;
    case 5:
        set(M[1], (M[2] + M[3]) / 2, M[4], S[1], Max(S[2], S[3]), S[4]);
        break;
    case 3:
        set((M[0] + M[1]) / 2, M[3], M[5], Max(S[0], S[1]), S[3], S[5]);
        break;
    default:
        WriteStrLogFile("ColorRemoveRange", "Background at max pixels");
        if (strongest == R)
            set(mR, M[2], M[4], Max(S[0], S[1]), S[2], S[4]);
        else if (strongest == G)
            set(M[0], mG, M[5], S[0], Max(S[2], S[3]), S[5]);
        else
            set(M[1], M[3], mB, S[1], S[3], Max(S[4], S[5]));
        break;
    }

    // Refinement: each channel among the pixels whose other two channels lie inside their ranges.
    int32_t rh[3][256] = {};
    s.ForEach([&](const int* v) {
        bool in[3];
        for (int c = 0; c < 3; c++)
            in[c] = v[c] > est[c] - sp[c] && v[c] < est[c] + sp[c];
        if (in[R] && in[G])
            rh[B][v[B]]++;
        if (in[R] && in[B])
            rh[G][v[G]]++;
        if (in[G] && in[B])
            rh[R][v[R]]++;
    });
    double mean[3], spread[3];
    for (int c = 0; c < 3; c++) {
        int32_t total = 0;
        for (int i = 0; i < 256; i++)
            total += rh[c][i];
        if (total > 0) {
            const Stat st = Stats(rh[c], total);
            mean[c] = st.mean;
            spread[c] = st.spread;
        } else {
            // No pixel inside the range (a flat colour has spread 0): the first estimate stands.
            mean[c] = est[c];
            spread[c] = sp[c];
        }
        WriteIntLogFile4("RGB_Range", c, static_cast<int>(mean[c] * 100), total, static_cast<int>(spread[c] * 100));
    }
    *refR = Scale16(mean[R]);
    *refG = Scale16(mean[G]);
    *refB = Scale16(mean[B]);
    *tolerance = static_cast<int32_t>(16 * std::sqrt(Sq(spread[R]) + Sq(spread[G]) + Sq(spread[B])) + 0.5);
    WriteIntLogFile4("RGB Value", *refR / 16, *refG / 16, *refB / 16, *tolerance / 16);
    WriteIntLogFile4("RGB Value*16", *refR, *refG, *refB, *tolerance);
    return flag != 0 ? 1 : 0;
}

} // extern "C"
