/*
 * Error diffusion line functions: a serpentine scan per output plane (or several planes side
 * by side), a tone entry per sample, a threshold raised by noise, 16-bit errors on a scale where
 * a dot is 4080, split to the right, below and below-behind.
 *
 * Output is addressed by the pixel's place in the line on both directions: pixel x's bit j (of
 * m bits, left to right) is bit m x + j of the plane, most significant bit first, or with
 * one-byte pixels code j of byte x. The per-job choices (direction per line, one-byte pixels)
 * are template arguments picked once per line.
 */
#include <cstring>

#include "core/line_view.h"
#include "halftone/diffusion_internal.h"

namespace {

constexpr int kDot = 4080;

// ---- the per-pixel arithmetic -------------------------------------------------------------

// Accumulated error of a position: carry + tone + the error line's entry, in 16 bits.
inline int Accumulate(int carry, int tone, const int16_t* pos)
{
    return static_cast<int16_t>(carry + tone + *pos);
}

// Splits error e: weightRight sixteenths to the carry, weightBelow to the position's entry and
// the rest to the entry behind. live = 0 resets carry and entry and leaves the one behind.
inline void Spread(int e, int wr, int wb, int live, int& carry, int16_t* pos, int16_t* behind)
{
    const int right = (wr * e) >> 4;
    const int below = (wb * e) >> 4;
    carry = right & live;
    *pos = static_cast<int16_t>(below & live);
    *behind = static_cast<int16_t>(*behind + ((e - right - below) & live));
}

// One position of the common rule: fires when the accumulated error exceeds noise + threshold;
// a dot takes 4080 off the error before it is spread. Returns 1 for a dot.
inline int Step(const DiffusionLevel& e, int n, int live, int& carry, int16_t* pos, int16_t* behind)
{
    const int a = Accumulate(carry, e.value, pos);
    const int fire = (a > n + e.threshold) & live & 1;
    // A dot needs a > 0 (thresholds and noise are not negative): a - 4080 stays in 16 bits.
    Spread(a - (kDot & -fire), e.weightRight, e.weightBelow, live, carry, pos, behind);
    return fire;
}

// ---- the line frame -----------------------------------------------------------------------

// A diffusion function's line: the halftone and diffusion records, the output cleared, the
// line's direction and noise start. Without either record the line is passed on; without the
// channels or planes the function needs it is passed on empty.
struct DiffusionLine : kmv::LineView {
    HalftoneInfo* ht = nullptr;
    DiffusionState* st = nullptr;
    int width = 0;
    int noiseStart = 0; // noise index of the line's first pixel
    bool rightToLeft = false;

    explicit DiffusionLine(int job, int minChannels = 1, int minPlanes = 1)
        : LineView(job, &SourceInfo::halftoneRec, &SourceInfo::diffusionRec)
    {
        if (info == nullptr)
            return;
        ht = info->halftoneRec;
        st = DiffusionStateOf(info);
        std::memset(ht->outData, 0, static_cast<size_t>(ht->outSize));
        if (ht->channels < minChannels || ht->planes < minPlanes || st->states < minPlanes || ht->width <= 0) {
            Finish();
            info = nullptr;
            return;
        }
        width = ht->width;
        const uint32_t r = st->pub.lineCount;
        noiseStart = static_cast<int>(RandNoise[r & 255] & 0xFF);
        rightToLeft = (r & 1) != 0;
    }

    void Finish() const
    {
        st->pub.lineCount += 1;
        Pass();
    }
};
using Line = DiffusionLine;

// Runs f.template operator()<Dir, Bytes>() with the line's direction and the job's pixel form.
template <class F>
void Dispatch(const Line& line, F&& f)
{
    const bool bytes = line.st->bytePixels != 0;
    if (line.rightToLeft)
        bytes ? f.template operator()<-1, true>() : f.template operator()<-1, false>();
    else
        bytes ? f.template operator()<1, true>() : f.template operator()<1, false>();
}

// The tag of pixel x (pixels past the tag line count as tagged).
inline int Tagged(const uint8_t* tags, int tagCount, int x)
{
    return x >= tagCount || tags[x] != 0 ? -1 : 0;
}


// One-bit pixels of one plane: gathers the bits of a byte and stores the byte when the walk
// leaves it; with one-byte pixels stores the dot code in the pixel's byte.
template <int Dir, bool Bytes>
struct BitOut {
    uint8_t* out;
    uint8_t code;
    unsigned acc = 0;
    inline void Put(int x, int fire)
    {
        if constexpr (Bytes) {
            out[x] = static_cast<uint8_t>(code & -fire);
        } else {
            acc |= static_cast<unsigned>(fire) << (7 - (x & 7));
            if ((x & 7) == (Dir > 0 ? 7 : 0)) {
                out[x >> 3] = static_cast<uint8_t>(acc);
                acc = 0;
            }
        }
    }
    inline void End(int width)
    {
        if constexpr (!Bytes && Dir > 0) {
            if (width & 7)
                out[width >> 3] = static_cast<uint8_t>(acc);
        }
    }
};

// Writes the spatial bits of pixel x (bit j of `bits` = the pixel's j-th bit from the left).
inline void PutBits(uint8_t* out, bool bytes, const uint8_t* byteMask, int m, int x, unsigned bits)
{
    for (int j = 0; bits != 0; ++j, bits >>= 1) {
        if (!(bits & 1))
            continue;
        if (bytes) {
            out[x] = static_cast<uint8_t>(out[x] | byteMask[j]);
        } else {
            const int64_t g = static_cast<int64_t>(m) * x + j;
            out[g >> 3] = static_cast<uint8_t>(out[g >> 3] | (0x80 >> (g & 7)));
        }
    }
}

// Adds the margin entry behind a line's first position to that position and clears it.
template <int Dir>
inline void Fold(int16_t* err, int first)
{
    err[first] = static_cast<int16_t>(err[first] + err[first - Dir]);
    err[first - Dir] = 0;
}

// ---- one position per pixel, one plane at a time --------------------------------------------

struct Pass {
    const uint8_t* in;
    const DiffusionLevel* table;
    int16_t* carry;
    int16_t* err;
    uint8_t* out;
};

// What resets a position (carry and entry to 0, no dot): a tone of 0, or an untagged pixel
// (TagBounded: pixels past the tag line count as tagged).
enum class Reset { Tone, Tag, TagBounded };
// How a position decides: noise + threshold, or the noise pattern's rule.
enum class Rule { Common, LightCM, Pattern };

struct Walk {
    int width;
    int noiseStart;
    uint8_t code;            // one-byte pixels: the dot
    const uint8_t* tags;     // Reset::Tag: the tag line, `tagCount` pixels of it
    int tagCount;
    const uint8_t* pattern;  // Rule::Pattern: the pattern row of the line
};

template <int Dir, bool Bytes, Reset Z = Reset::Tone, Rule R = Rule::Common>
void OnePass(const Pass& p, const Walk& w)
{
    const int width = w.width;
    int carry = *p.carry;
    int i = w.noiseStart;
    int16_t* const err = p.err + 1; // pixel x's position is x + 1 on both directions
    // Locals, so that the byte stores need not reload them.
    const uint8_t* const in = p.in;
    const DiffusionLevel* const table = p.table;
    const uint8_t* const tags = w.tags;
    const int tagCount = w.tagCount;
    const uint8_t* const pattern = w.pattern;
    uint8_t* const out = p.out;
    // Decides pixel x and spreads its error; 1 for a dot.
    auto pixel = [&, in, table, tags, tagCount, pattern](int x) {
        int16_t* pos = err + x;
        const int n = static_cast<int>(RandNoise[i]);
        i = (i + 1) & 255;
        const DiffusionLevel& e = table[in[x]];
        bool reset;
        if constexpr (Z == Reset::Tone)
            reset = e.value == 0;
        else if constexpr (Z == Reset::Tag)
            reset = tags[x] == 0;
        else
            reset = Tagged(tags, tagCount, x) == 0;
        if (reset) {
            carry = 0;
            *pos = 0;
            return 0;
        }
        constexpr int live = -1;
        if constexpr (R == Rule::Pattern) {
            const int a = Accumulate(carry, e.value, pos);
            const int fire = (a > 4096 - e.threshold || (a > e.threshold && pattern[x & 127] != 0)) & live & 1;
            Spread(static_cast<int16_t>(a - (kDot & -fire)), e.weightRight, e.weightBelow, live, carry, pos, pos - Dir);
            return fire;
        } else {
            (void)pattern;
            return Step(e, n, live, carry, pos, pos - Dir);
        }
    };
    if constexpr (Bytes) {
        for (int k = 0; k < width; ++k) {
            const int x = Dir > 0 ? k : width - 1 - k;
            out[x] = static_cast<uint8_t>(w.code & -pixel(x));
        }
    } else if constexpr (Dir > 0) {
        for (int x = 0; x < width;) {
            const int end = (x | 7) + 1 < width ? (x | 7) + 1 : width;
            unsigned acc = 0;
            for (; x < end; ++x)
                acc |= static_cast<unsigned>(pixel(x)) << (7 - (x & 7));
            out[(x - 1) >> 3] = static_cast<uint8_t>(acc);
        }
    } else {
        for (int x = width - 1; x >= 0;) {
            const int start = x & ~7;
            unsigned acc = 0;
            for (; x >= start; --x)
                acc |= static_cast<unsigned>(pixel(x)) << (7 - (x & 7));
            out[start >> 3] = static_cast<uint8_t>(acc);
        }
    }
    *p.carry = static_cast<int16_t>(carry);
    Fold<Dir>(p.err, Dir > 0 ? 1 : width);
}

Walk LineWalk(const Line& line)
{
    const SourceInfo* info = line.info;
    Walk w{line.width, line.noiseStart, line.st->byteMask[0], info->tagLine, 0,
           KmvDiffusionPattern + 128 * (line.st->pub.lineCount & 127)};
    w.tagCount = info->tagLine == nullptr ? 0 : (info->pixelsPerLine < line.width ? info->pixelsPerLine : line.width);
    return w;
}

// Passes over every channel c and level j < levels(c): state numbered over the passes (or c
// when one level per channel is taken), the tone table and output of plane firstPlane + j.
template <class F>
void ForEachPass(const Line& line, bool allLevels, F&& f)
{
    const HalftoneInfo* ht = line.ht;
    DiffusionInfo& d = line.st->pub;
    const int m = ht->bitsPerPixel;
    int state = 0;
    for (int c = 0; c < ht->channels; ++c) {
        const int levels = allLevels ? ht->planeBits[c] : 1;
        for (int j = 0; j < levels; ++j, ++state) {
            const int plane = ht->firstPlane[c] + j;
            const int s = allLevels ? state : c;
            f(Pass{line.info->outPlanes[c], d.levelTable + 256 * plane, d.carry + m * s, d.errLine[s], ht->planePtr[plane]});
        }
    }
}

void OnePositionLine(int job, bool allLevels)
{
    const Line line(job);
    if (!line)
        return;
    const Walk w = LineWalk(line);
    Dispatch(line, [&]<int Dir, bool Bytes>() { ForEachPass(line, allLevels, [&](const Pass& p) { OnePass<Dir, Bytes>(p, w); }); });
    line.Finish();
}

// ---- several planes side by side, one noise value per pixel ---------------------------------

using Lane = Pass;

// Planes side by side, pixel by pixel with one noise value (the light cyan-magenta rule
// couples lanes 0 and 1).
template <int N, Rule R, int Dir, bool Bytes>
void SideBySide(const Line& line, const Lane (&lane)[N])
{
    const int width = line.width;
    const uint8_t* tags = line.info->tagLine;
    const int tagCount = tags != nullptr ? (line.info->pixelsPerLine < width ? line.info->pixelsPerLine : width) : 0;
    int carry[N];
    int16_t* pos[N];
    BitOut<Dir, Bytes> o[N];
    for (int l = 0; l < N; ++l) {
        carry[l] = *lane[l].carry;
        pos[l] = lane[l].err + (Dir > 0 ? 1 : width);
        o[l] = BitOut<Dir, Bytes>{lane[l].out, line.st->byteMask[0]};
    }
    int i = line.noiseStart;
    for (int k = 0; k < width; ++k) {
        const int x = Dir > 0 ? k : width - 1 - k;
        const int n = static_cast<int>(RandNoise[i]);
        i = (i + 1) & 255;
        const int live = tags != nullptr ? Tagged(tags, tagCount, x) : -1;
        int first = 0;
        if constexpr (R == Rule::LightCM) {
            // Light cyan and magenta are decided together: one dot where their summed error
            // reaches the threshold of their summed tone.
            const DiffusionLevel& ec = lane[0].table[lane[0].in[x]];
            const DiffusionLevel& em = lane[1].table[lane[1].in[x]];
            if (ec.value < 512 && em.value < 512) {
                const int ac = Accumulate(carry[0], ec.value, pos[0]);
                const int am = Accumulate(carry[1], em.value, pos[1]);
                int fc, fm;
                if (ac + am > n + InitThres[(ec.value + em.value) >> 4]) {
                    fc = ac > am && ec.value != 0;
                    fm = !fc && em.value != 0;
                } else {
                    fc = ac > n + ec.threshold;
                    fm = am > n + em.threshold;
                }
                fc &= live;
                fm &= live;
                Spread(static_cast<int16_t>(ac - (kDot & -fc)), ec.weightRight, ec.weightBelow, live, carry[0], pos[0], pos[0] - Dir);
                Spread(static_cast<int16_t>(am - (kDot & -fm)), em.weightRight, em.weightBelow, live, carry[1], pos[1], pos[1] - Dir);
                o[0].Put(x, fc);
                o[1].Put(x, fm);
                first = 2;
            }
        }
        for (int l = first; l < N; ++l) {
            const DiffusionLevel& e = lane[l].table[lane[l].in[x]];
            o[l].Put(x, Step(e, n, live, carry[l], pos[l], pos[l] - Dir));
        }
        for (int l = 0; l < N; ++l)
            pos[l] += Dir;
    }
    for (int l = 0; l < N; ++l) {
        o[l].End(width);
        *lane[l].carry = static_cast<int16_t>(carry[l]);
        Fold<Dir>(lane[l].err, Dir > 0 ? 1 : width);
    }
}

// Lane l of the four CMYK channels: input c, state c, table and output of plane `plane[c]`.
template <int N>
void MakeLanes(const Line& line, const int (&input)[N], const int (&plane)[N], Lane (&lane)[N])
{
    DiffusionInfo& d = line.st->pub;
    const int m = line.ht->bitsPerPixel;
    for (int l = 0; l < N; ++l)
        lane[l] = Lane{line.info->outPlanes[input[l]], d.levelTable + 256 * plane[l], d.carry + m * l, d.errLine[l],
                       line.ht->planePtr[plane[l]]};
}

// Planes side by side whose states do not meet: one noise value and one tag per pixel for all
// of them is the same as each plane walked in turn with the same noise and tags.
template <Rule R, int N>
void RunLanes(const Line& line, const Lane (&lane)[N])
{
    const Walk w = LineWalk(line);
    const bool whole = w.tags != nullptr && w.tagCount >= w.width;
    Dispatch(line, [&]<int Dir, bool Bytes>() {
        for (const Lane& l : lane) {
            whole ? OnePass<Dir, Bytes, Reset::Tag, R>(l, w) : OnePass<Dir, Bytes, Reset::TagBounded, R>(l, w);
        }
    });
}

template <Rule R>
void CmykLine(int job, bool ownPlanes)
{
    const Line line(job, 4, 4);
    if (!line)
        return;
    const int input[4] = {0, 1, 2, 3};
    int plane[4] = {0, 1, 2, 3};
    if (ownPlanes)
        for (int c = 0; c < 4; ++c)
            plane[c] = line.ht->firstPlane[c];
    Lane lane[4];
    MakeLanes(line, input, plane, lane);
    if constexpr (R == Rule::LightCM)
        Dispatch(line, [&]<int Dir, bool Bytes>() { SideBySide<4, R, Dir, Bytes>(line, lane); });
    else
        RunLanes<R>(line, lane);
    line.Finish();
}

// ---- several positions per pixel -----------------------------------------------------------

enum class Sub { Dep, N, Ind, Kestro, IndKestro };

// m sub-positions per pixel, each with its own error-line entry and noise value; they share the
// state's carry (Ind: each keeps its own and passes the rest m entries behind).
template <Sub K, int Dir, bool Bytes>
void SubPass(const Pass& p, int width, int m, int noiseStart, const uint8_t* byteMask)
{
    constexpr bool ind = K == Sub::Ind || K == Sub::IndKestro;
    const int base = K == Sub::N ? 1 : m;
    const int back = Dir * (ind ? m : 1);
    int carry[8];
    for (int s = 0; s < (ind ? m : 1); ++s)
        carry[s] = p.carry[s];
    int i = noiseStart;
    for (int k = 0; k < width; ++k) {
        const int x = Dir > 0 ? k : width - 1 - k;
        const DiffusionLevel& e = p.table[p.in[x]];
        const int live = e.value != 0 ? -1 : 0;
        unsigned bits = 0;
        for (int s = 0; s < m; ++s) {
            const int j = Dir > 0 ? s : m - 1 - s;
            int16_t* pos = p.err + base + static_cast<int64_t>(m) * x + j;
            const int n = static_cast<int>(RandNoise[i]);
            i = (i + 1) & 255;
            bits |= static_cast<unsigned>(Step(e, n, live, carry[ind ? s : 0], pos, pos - back)) << j;
        }
        if (m >= 2 && (bits & 1)) {
            if constexpr (K == Sub::Kestro)
                bits = (bits & 2) ? bits & ~2u : (bits & ~1u) | 2u; // the dot moves right, or the right one goes
            if constexpr (K == Sub::IndKestro)
                bits &= ~2u;
        }
        PutBits(p.out, Bytes, byteMask, m, x, bits);
    }
    for (int s = 0; s < (ind ? m : 1); ++s)
        p.carry[s] = static_cast<int16_t>(carry[s]);
    const int first = Dir > 0 ? base : base + m * (width - 1) + m - 1;
    if constexpr (ind) {
        for (int s = 0; s < m; ++s) {
            const int at = Dir > 0 ? base + s : base + m * (width - 1) + s;
            p.err[at] = static_cast<int16_t>(p.err[at] + p.err[at - back]);
            p.err[at - back] = 0;
        }
    } else {
        Fold<Dir>(p.err, first);
    }
}

template <Sub K>
void SubLine(int job, bool allLevels)
{
    const Line line(job);
    if (!line)
        return;
    const int m = line.ht->bitsPerPixel;
    Dispatch(line, [&]<int Dir, bool Bytes>() {
        ForEachPass(line, allLevels, [&](const Pass& p) {
            SubPass<K, Dir, Bytes>(p, line.width, m, line.noiseStart, line.st->byteMask);
        });
    });
    line.Finish();
}

// Two-bit sub-positions (m / 2 of them): the tone above 2032 is a large sub-position that
// diffuses twice the rest; a large one gives 10 when it fires and 01 when not, a small one 01
// when it fires.
template <int Dir, bool Bytes>
void PairPass(const Pass& p, int width, int m, int noiseStart, const uint8_t* byteMask)
{
    const int q = m / 2;
    if (q == 0)
        return;
    int carry = *p.carry;
    int i = noiseStart;
    for (int k = 0; k < width; ++k) {
        const int x = Dir > 0 ? k : width - 1 - k;
        const DiffusionLevel& e = p.table[p.in[x]];
        const int live = e.value != 0 ? -1 : 0;
        const int large = e.value > 2032;
        const int tone = 2 * (large ? e.value - 2032 : e.value);
        unsigned bits = 0;
        for (int s = 0; s < q; ++s) {
            const int j = Dir > 0 ? s : q - 1 - s;
            int16_t* pos = p.err + q + static_cast<int64_t>(q) * x + j;
            const int n = static_cast<int>(RandNoise[i]);
            i = (i + 1) & 255;
            const int a = Accumulate(carry, tone, pos);
            const int fire = (a > n + e.threshold) & live & 1;
            Spread(static_cast<int16_t>(a - (kDot & -fire)), e.weightRight, e.weightBelow, live, carry, pos, pos - Dir);
            const unsigned pair = large ? (fire ? 1u : 2u) : (fire ? 2u : 0u); // bit 0 left, bit 1 right
            bits |= pair << (2 * j);
        }
        PutBits(p.out, Bytes, byteMask, m, x, bits);
    }
    *p.carry = static_cast<int16_t>(carry);
    Fold<Dir>(p.err, Dir > 0 ? q : q + q * width - 1);
}

// Five planes side by side (C, M, Y and black twice), m / 2 two-bit sub-positions per pixel:
// an odd tone gives 10 when it fires and 01 when not, an even tone 01 when it fires.
template <int Dir, bool Bytes>
void FivePlanes(const Line& line, const Lane (&lane)[5])
{
    const int width = line.width;
    const int m = line.ht->bitsPerPixel;
    const int q = m / 2;
    if (q == 0)
        return;
    const uint8_t* tags = line.info->tagLine;
    const int tagCount = tags != nullptr ? (line.info->pixelsPerLine < width ? line.info->pixelsPerLine : width) : 0;
    int carry[5];
    for (int l = 0; l < 5; ++l)
        carry[l] = *lane[l].carry;
    int i = line.noiseStart;
    for (int k = 0; k < width; ++k) {
        const int x = Dir > 0 ? k : width - 1 - k;
        const int live = tags != nullptr ? Tagged(tags, tagCount, x) : -1;
        unsigned bits[5] = {};
        for (int s = 0; s < q; ++s) {
            const int j = Dir > 0 ? s : q - 1 - s;
            const int n = static_cast<int>(RandNoise[i]);
            i = (i + 1) & 255;
            for (int l = 0; l < 5; ++l) {
                const DiffusionLevel& e = lane[l].table[lane[l].in[x]];
                int16_t* pos = lane[l].err + q + static_cast<int64_t>(q) * x + j;
                const int fire = Step(e, n, live, carry[l], pos, pos - Dir);
                const unsigned pair = (e.value & 1) ? (fire ? 1u : 2u) : (fire ? 2u : 0u);
                bits[l] |= (pair & static_cast<unsigned>(live)) << (2 * j);
            }
        }
        for (int l = 0; l < 5; ++l)
            PutBits(lane[l].out, Bytes, line.st->byteMask, m, x, bits[l]);
    }
    for (int l = 0; l < 5; ++l) {
        *lane[l].carry = static_cast<int16_t>(carry[l]);
        Fold<Dir>(lane[l].err, Dir > 0 ? q : q + q * width - 1);
    }
}

} // namespace

extern "C" {

void DiffusionBit1(int job) { OnePositionLine(job, false); }

void DiffusionPlaneN(int job) { OnePositionLine(job, true); }

void DiffusionCMYK(int job) { CmykLine<Rule::Common>(job, false); }

void DiffusionCMYK_CM(int job) { CmykLine<Rule::LightCM>(job, true); }

void DiffusionCMYK_D(int job) { CmykLine<Rule::Pattern>(job, false); }

void DiffusionInkjet(int job)
{
    const Line line(job, 4, 7);
    if (!line)
        return;
    const int input[7] = {0, 0, 1, 1, 2, 2, 3};
    const int plane[7] = {0, 1, 2, 3, 4, 5, 6};
    Lane lane[7];
    MakeLanes(line, input, plane, lane);
    RunLanes<Rule::Common>(line, lane);
    line.Finish();
}

void DiffusionCMYKk(int job)
{
    const Line line(job, 4, 5);
    if (!line)
        return;
    const int input[5] = {0, 1, 2, 3, 3};
    const int plane[5] = {0, 1, 2, 3, 4};
    Lane lane[5];
    MakeLanes(line, input, plane, lane);
    Dispatch(line, [&]<int Dir, bool Bytes>() { FivePlanes<Dir, Bytes>(line, lane); });
    line.Finish();
}

void DiffusionBitDep(int job) { SubLine<Sub::Dep>(job, true); }

void DiffusionBitN(int job) { SubLine<Sub::N>(job, false); }

void DiffusionBitInd(int job) { SubLine<Sub::Ind>(job, true); }

void DiffusionKestro(int job) { SubLine<Sub::Kestro>(job, true); }

void DiffusionBitInd_Kestro(int job) { SubLine<Sub::IndKestro>(job, true); }

void DiffusionKestro_Std(int job)
{
    const Line line(job);
    if (!line)
        return;
    const int m = line.ht->bitsPerPixel;
    Dispatch(line, [&]<int Dir, bool Bytes>() {
        ForEachPass(line, true, [&](const Pass& p) { PairPass<Dir, Bytes>(p, line.width, m, line.noiseStart, line.st->byteMask); });
    });
    line.Finish();
}

// Left to right on every line, no noise: a dot sets the error to +N, no dot to -N, and half of
// it goes each way.
void DiffusionThres(int job)
{
    const Line line(job);
    if (!line)
        return;
    const int amplitude = line.st->pub.noiseAmplitude;
    const int width = line.width;
    auto run = [&]<bool Bytes>() {
        ForEachPass(line, false, [&](const Pass& p) {
            int carry = *p.carry;
            int16_t* pos = p.err + 1;
            BitOut<1, Bytes> o{p.out, line.st->byteMask[0]};
            for (int x = 0; x < width; ++x, ++pos) {
                const DiffusionLevel& e = p.table[p.in[x]];
                const int a = Accumulate(carry, e.value, pos);
                const int fire = a > e.threshold;
                const int half = (8 * (fire ? amplitude : -amplitude)) >> 4;
                carry = half;
                *pos = static_cast<int16_t>(half);
                o.Put(x, fire);
            }
            o.End(width);
            *p.carry = static_cast<int16_t>(carry);
        });
    };
    line.st->bytePixels ? run.template operator()<true>() : run.template operator()<false>();
    line.Finish();
}

void SpreadWeight(short level, short* carry, short** position, int direction)
{
    if (level < 0 || level > 255 || carry == nullptr || position == nullptr || *position == nullptr)
        return;
    int c = *carry;
    Spread(*carry, ErrWeight[3 * level], ErrWeight[3 * level + 1], -1, c, *position, *position + direction);
    *carry = static_cast<short>(c);
    *position -= direction;
}

} // extern "C"
