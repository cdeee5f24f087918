// ICC version 2 profile reader: the header fields, the LUT, XYZ and tone-curve
// tags the transform evaluates, the capability mask and the colorant matrices.
// The file is read whole into memory; every offset, size and count from it is
// checked against the file length in 64 bits before it is used, and a tag that
// does not fit is absent.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <sys/stat.h>
#include <vector>

#include "kmv_icc.h"

namespace {

// Find turns a signature into its position here, and that position is stored as deviceClass.
// Capabilities switches on 0, 1 and 2, so the order must not change.
constexpr const char* kClasses[] = {"scnr", "mntr", "prtr", "link", "spac", "abst", "nmcl"};
// The position is the number stored as colorSpace and compared with the CMS_SPACE_* values, so
// entries can't be moved. ChannelsOf also relies on "2CLR" to "FCLR" standing in one run from 11
// to 24.
constexpr const char* kSpaces[] = {"XYZ ", "Lab ", "Luv ", "YCbr", "Yxy ", "RGB ", "GRAY", "HSV ",
                                   "HLS ", "CMYK", "CMY ", "2CLR", "3CLR", "4CLR", "5CLR", "6CLR",
                                   "7CLR", "8CLR", "9CLR", "ACLR", "BCLR", "CCLR", "DCLR", "ECLR",
                                   "FCLR"};
// The position of a signature is its index into tagPresent, and the constants of the enum below
// must name the same positions.
constexpr const char* kTags[CMS_TAG_COUNT] = {
    "A2B0", "A2B1", "A2B2", "bXYZ", "bTRC", "B2A0", "B2A1", "B2A2", "calt", "targ", "cprt", "crdi",
    "dmnd", "dmdd", "devs", "gamt", "kTRC", "gXYZ", "gTRC", "lumi", "meas", "bkpt", "wtpt", "ncol",
    "ncl2", "resp", "pre0", "pre1", "pre2", "desc", "pseq", "psd0", "psd1", "psd2", "psd3", "ps2s",
    "ps2i", "rXYZ", "rTRC", "scrd", "scrn", "tech", "bfd ", "vued", "view"};

enum Tag {
    kA2B0 = 0, kA2B1 = 1, kA2B2 = 2, kBXYZ = 3, kBTRC = 4, kB2A0 = 5, kB2A1 = 6, kB2A2 = 7,
    kCprt = 10, kGamt = 15, kKTRC = 16, kGXYZ = 17, kGTRC = 18, kBkpt = 21, kWtpt = 22,
    kDesc = 29, kRXYZ = 37, kRTRC = 38
};

// A profile is never larger than this; larger files are refused before they are read.
constexpr uint64_t kMaxProfileBytes = 64ull << 20;
// Entry counts of an mft2 table and of a curve, as the format allows them.
constexpr uint64_t kMaxEntries = 4096;
// Bounding the count here also keeps the size computations in ReadCurve far from overflow.
constexpr uint64_t kMaxCurveEntries = 65536;

// Compares exactly four bytes, because signatures in the file carry no terminator. An unknown
// signature gives -1, which callers must not use as an index.
template <size_t N>
int Find(const char* const (&list)[N], const uint8_t* sig)
{
    for (size_t i = 0; i < N; ++i)
        if (std::memcmp(list[i], sig, 4) == 0)
            return static_cast<int>(i);
    return -1;
}

// Bounded big-endian view of the file.
struct Bytes {
    // The view borrows the bytes, so the vector behind it must outlive it. Only Has checks bounds;
    // the other accessors read straight away, so a successful Has for the range has to come first.
    const uint8_t* p;
    uint64_t size;
    // Written as a subtraction after testing off, so that a huge offset plus a length can't wrap
    // round and pass.
    bool Has(uint64_t off, uint64_t n) const { return off <= size && n <= size - off; }
    uint32_t U32(uint64_t o) const
    {
        return uint32_t(p[o]) << 24 | uint32_t(p[o + 1]) << 16 | uint32_t(p[o + 2]) << 8 | p[o + 3];
    }
    uint32_t U16(uint64_t o) const { return uint32_t(p[o]) << 8 | p[o + 1]; }
    // Signed fixed point with 16 fraction bits: 0x00010000 gives 1.0 and 0xFFFF8000 gives -0.5.
    double S15(uint64_t o) const { return static_cast<int32_t>(U32(o)) / 65536.0; }
    bool Sig(uint64_t o, const char* s) const { return std::memcmp(p + o, s, 4) == 0; }
};

// Gives the device channel count that the LUTs are checked against. The n-colour spaces follow
// from their position: 11 is "2CLR" and gives 2, 24 is "FCLR" and gives 15. An unknown space gives
// 0.
int ChannelsOf(int space)
{
    switch (space) {
    case CMS_SPACE_GRAY: return 1;
    case CMS_SPACE_CMYK: return 4;
    case 2: case 3: case 4: case CMS_SPACE_XYZ: case CMS_SPACE_LAB: case CMS_SPACE_RGB: case 7: case 8:
    case CMS_SPACE_CMY: return 3;
    default: return space >= 11 && space <= 24 ? space - 9 : 0;
    }
}

// The tables of one LUT tag, owned until handed to the record.
bool ReadMft(const Bytes& f, uint64_t off, uint64_t size, CMS_mft_t* mft)
{
    (void)size; // the tag's data is bounded by the file
    if (!f.Has(off, 48)) {
        std::fputs("Illegal LUT signature\n", stdout);
        return false;
    }
    const bool eight = f.Sig(off, "mft1");
    if (!eight && !f.Sig(off, "mft2")) {
        std::fputs("Illegal LUT signature\n", stdout);
        return false;
    }
    // These three counts are single bytes, so each is at most 255 before the range tests below.
    const uint64_t in = f.p[off + 8], out = f.p[off + 9], grid = f.p[off + 10];
    uint64_t inEntries = 256, outEntries = 256, pos = off + 48;
    const uint64_t width = eight ? 1 : 2;
    // The 16-bit form stores its curve lengths in four more bytes after the common 48, so its data
    // begins at 52. The 8-bit form has fixed curves of 256 entries.
    if (!eight) {
        if (!f.Has(off, 52))
            return false;
        inEntries = f.U16(off + 48);
        outEntries = f.U16(off + 50);
        pos = off + 52;
    }
    // Tables of no usable shape: no channels, a grid without a cell, curves of fewer than two
    // entries or more than the format allows.
    if (in < 1 || in > 15 || out < 1 || out > 15 || grid < 2 || inEntries < 2 || inEntries > kMaxEntries ||
        outEntries < 2 || outEntries > kMaxEntries)
        return false;
    // The product is tested after every factor. With nodes no larger than the file and grid at
    // most 255, it can't overflow 64 bits, even for 15 inputs.
    uint64_t nodes = 1;
    for (uint64_t i = 0; i < in; ++i) {
        nodes *= grid;
        if (nodes > f.size)
            return false;
    }
    // The whole payload is checked once, so the copy loops below need no tests of their own. An
    // 8-bit table with 3 inputs, 4 outputs and a grid of 9 needs 3 * 256 + 729 * 4 + 4 * 256 =
    // 4708 values.
    const uint64_t values = in * inEntries + nodes * out + out * outEntries;
    if (values > f.size || !f.Has(pos, values * width))
        return false;

    CMS_mft_t m{};
    // A nonzero range is also the mark by which Pick and apply_mft know that a table was loaded.
    m.range = eight ? 256 : 65536;
    m.inputChannels = static_cast<int32_t>(in);
    m.outputChannels = static_cast<int32_t>(out);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m.matrix[r][c] = f.S15(off + 12 + 12 * r + 4 * c);
    m.inputEntries = static_cast<int32_t>(inEntries);
    m.outputEntries = static_cast<int32_t>(outEntries);
    m.clutPoints = static_cast<int32_t>(grid);
    // Reads one value and moves the position on, so the three loops that use it must keep the
    // file's order: input curves, grid, output curves.
    auto value = [&](uint64_t& at) {
        const uint32_t v = eight ? f.p[at] : f.U16(at);
        at += width;
        return v;
    };
    // The pointer arrays are zeroed so that freeMFT can release a partly allocated table: curves
    // not yet allocated are null.
    m.inputTables = static_cast<uint32_t**>(std::calloc(in, sizeof(uint32_t*)));
    m.outputTables = static_cast<uint32_t**>(std::calloc(out, sizeof(uint32_t*)));
    m.clut = static_cast<uint32_t*>(std::malloc(nodes * out * sizeof(uint32_t)));
    m.strides = static_cast<uint32_t*>(std::malloc((in + 1) * sizeof(uint32_t)));
    bool ok = m.inputTables && m.outputTables && m.clut && m.strides;
    for (uint64_t i = 0; ok && i < in; ++i)
        ok = (m.inputTables[i] = static_cast<uint32_t*>(std::malloc(inEntries * sizeof(uint32_t)))) != nullptr;
    for (uint64_t o = 0; ok && o < out; ++o)
        ok = (m.outputTables[o] = static_cast<uint32_t*>(std::malloc(outEntries * sizeof(uint32_t)))) != nullptr;
    if (!ok) {
        freeMFT(m);
        return false;
    }
    for (uint64_t i = 0; i < in; ++i)
        for (uint64_t e = 0; e < inEntries; ++e)
            m.inputTables[i][e] = value(pos);
    for (uint64_t n = 0; n < nodes * out; ++n)
        m.clut[n] = value(pos);
    for (uint64_t o = 0; o < out; ++o)
        for (uint64_t e = 0; e < outEntries; ++e)
            m.outputTables[o][e] = value(pos);
    // strides[i] is grid to the power i, counted in nodes rather than values. The largest equals
    // nodes, which is bounded by the file size and so fits 32 bits.
    m.strides[0] = 1;
    for (uint64_t i = 0; i < in; ++i)
        m.strides[i + 1] = m.strides[i] * static_cast<uint32_t>(grid);
    // The old table is released only once the new one is complete, so a failed read leaves the
    // earlier table of the same tag in place.
    freeMFT(*mft);
    *mft = m;
    return true;
}

// The inverse of an n-entry curve sampled at n points (n >= 2).
void BuildReverse(const uint32_t* fwd, uint32_t* rev, int64_t n)
{
    // d is the direction in which the values grow: a falling curve is walked from its last entry
    // backwards.
    const int64_t d = fwd[n - 1] > fwd[0] ? 1 : -1;
    int64_t j = d > 0 ? 0 : n - 1;
    for (int64_t i = 0; i < n; ++i) {
        const double t = std::floor(static_cast<double>(i) / static_cast<double>(n - 1) * 65535.0);
        while (t - fwd[j] >= 1 && j + d >= 0 && j + d < n)
            j += d;
        double position;
        // Both sides are whole numbers, so this holds only when the walk ran out of entries: t
        // lies above the curve's maximum and gets the end position.
        if (t > fwd[j]) {
            position = static_cast<double>(j);
        } else {
            const int64_t k = j - d;
            if (k >= 0 && k < n) {
                const double a = (t - fwd[k]) * static_cast<double>(d);
                const double b = (static_cast<double>(fwd[j]) - t) * static_cast<double>(d);
                position = std::fabs(a + b) < 1e-6 ? j - 0.5 * static_cast<double>(d)
                                                   : (static_cast<double>(j) * a + static_cast<double>(k) * b) / (a + b);
            } else {
                position = static_cast<double>(j);
            }
        }
        rev[i] = static_cast<uint32_t>(std::floor(position / static_cast<double>(n - 1) * 65535.0));
    }
}

// Clears the record after freeing, so a second call on the same curve does no harm.
void FreeCurve(CMS_curve_t* c)
{
    std::free(c->forward);
    std::free(c->reverse);
    *c = CMS_curve_t{};
}

bool ReadCurve(const Bytes& f, uint64_t off, uint64_t size, CMS_curve_t* curve)
{
    (void)size;
    if (!f.Has(off, 12) || !f.Sig(off, "curv")) {
        std::fputs("Illegal curve signature\n", stdout);
        return false;
    }
    // The count selects the model: 0 entries is the identity, 1 is a plain gamma, and 2 or more is
    // a sampled curve with its inverse built here.
    const uint64_t n = f.U32(off + 8);
    if (n > kMaxCurveEntries || !f.Has(off + 12, 2 * n))
        return false;
    CMS_curve_t c{};
    c.count = static_cast<uint32_t>(n);
    if (n == 1) {
        // Fixed point with 8 fraction bits: the bytes 0x02 0x33 give 2 + 51 / 256, about 2.199.
        c.gamma = f.p[off + 12] + f.p[off + 13] / 256.0;
        if (!(c.gamma > 0))
            return false; // a zero gamma has no inverse and is no curve
        c.inverseGamma = 1.0 / c.gamma;
    } else if (n >= 2) {
        c.forward = static_cast<uint32_t*>(std::malloc(n * sizeof(uint32_t)));
        c.reverse = static_cast<uint32_t*>(std::malloc(n * sizeof(uint32_t)));
        if (!c.forward || !c.reverse) {
            FreeCurve(&c);
            return false;
        }
        for (uint64_t i = 0; i < n; ++i)
            c.forward[i] = f.U16(off + 12 + 2 * i);
        BuildReverse(c.forward, c.reverse, static_cast<int64_t>(n));
    }
    FreeCurve(curve);
    *curve = c;
    return true;
}

bool ReadXYZ(const Bytes& f, uint64_t off, uint64_t size, double** out)
{
    // size must be at least 8 before the subtraction below, which would otherwise wrap round in
    // unsigned arithmetic.
    if (!f.Has(off, 8) || size < 8 || !f.Sig(off, "XYZ ")) {
        std::fputs("Illegal XYZ signature\n", stdout);
        return false;
    }
    if ((size - 8) % 12 != 0)
        std::fputs("Not divisible by 12\n", stdout);
    // Leftover bytes after the last whole triple draw a message but don't reject the tag.
    const uint64_t triples = (size - 8) / 12;
    if (triples == 0 || !f.Has(off + 8, 12 * triples))
        return false;
    auto* v = static_cast<double*>(std::malloc(triples * 3 * sizeof(double)));
    if (!v)
        return false;
    for (uint64_t i = 0; i < 3 * triples; ++i)
        v[i] = f.S15(off + 8 + 4 * i);
    std::free(*out);
    *out = v;
    return true;
}

// desc and cprt count by their table entry; their contents are not kept.
void CheckText(const Bytes& f, uint64_t off, const char* type, const char* message)
{
    if (!f.Has(off, 4) || !f.Sig(off, type))
        std::fputs(message, stdout);
}

bool Has(const RWNCMS_PROF* p, std::initializer_list<int> tags)
{
    for (int t : tags)
        if (!p->tagPresent[t])
            return false;
    return true;
}

// A LUT that cannot serve its direction (wrong channel counts for the profile's spaces) is absent.
void DropUnfit(RWNCMS_PROF* p, int tag, CMS_mft_t* m, int in, int out)
{
    // An absent tag is skipped before its channel counts are looked at. An out of 0 leaves the
    // output count unchecked, as the gamut table needs.
    if (!p->tagPresent[tag] || (m->inputChannels == in && (out == 0 || m->outputChannels == out)))
        return;
    freeMFT(*m);
    *m = CMS_mft_t{};
    p->tagPresent[tag] = 0;
}

// Derives what the transform may use from the tags that survived, so it must run after DropUnfit.
// A display profile is offered only through its matrix here, and a printer profile needs all six
// LUTs and the gamut table for its output capability.
uint32_t Capabilities(const RWNCMS_PROF* p)
{
    const bool matrix = Has(p, {kDesc, kRXYZ, kGXYZ, kBXYZ, kRTRC, kGTRC, kBTRC, kWtpt, kCprt});
    switch (p->deviceClass) {
    case 0: {
        uint32_t c = 0;
        if (Has(p, {kDesc, kKTRC, kWtpt, kCprt})) c |= 1;
        if (Has(p, {kDesc, kA2B0, kWtpt, kCprt})) c |= CMS_CAP_INPUT_LUT;
        // For an input profile the matrix model counts only when the connection space is XYZ.
        if (matrix && p->pcs == 0) c |= CMS_CAP_INPUT_MATRIX;
        return c;
    }
    case 1: return (Has(p, {kDesc, kKTRC, kWtpt, kCprt}) ? 8u : 0u) | (matrix ? uint32_t{CMS_CAP_DISPLAY_MATRIX} : 0u);
    case 2:
        return (Has(p, {kDesc, kKTRC, kWtpt, kCprt}) ? 0x20u : 0u) |
               (Has(p, {kDesc, kA2B0, kA2B1, kA2B2, kB2A0, kB2A1, kB2A2, kGamt, kWtpt, kCprt}) ? uint32_t{CMS_CAP_OUTPUT_LUT}
                                                                                              : 0u);
    default: std::fputs("Unknown device class\n", stdout); return 0;
    }
}

// A singular matrix gives an all-zero inverse instead of a division by zero.
void Invert(const double m[3][3], double inv[3][3])
{
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            // Cofactor of (c, r): the adjugate is the transposed cofactor matrix.
            const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
            // The indices run cyclically, which already includes the alternating sign. For r = c =
            // 0 this is m11 * m22 - m12 * m21.
            const double cof = m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1];
            inv[r][c] = det != 0 ? cof / det : 0.0;
        }
}

void Signature(char dst[5], const uint8_t* src)
{
    std::memcpy(dst, src, 4);
    dst[4] = '\0';
}

} // namespace

// The record comes by value, so the caller's copy keeps its old pointers and must be cleared or
// discarded afterwards. The channel counts must match the pointer arrays. A zeroed record is fine.
extern "C" void freeMFT(CMS_mft_t mft)
{
    std::free(mft.clut);
    if (mft.inputTables)
        for (int i = 0; i < mft.inputChannels; ++i)
            std::free(mft.inputTables[i]);
    std::free(mft.inputTables);
    if (mft.outputTables)
        for (int o = 0; o < mft.outputChannels; ++o)
            std::free(mft.outputTables[o]);
    std::free(mft.outputTables);
    std::free(mft.strides);
}

// Accepts null, so callers can pass the result of a failed read, as CloseProfile does. Tags that
// were not read have null pointers, which free ignores.
extern "C" void deletePROF(RWNCMS_PROF* p)
{
    if (!p)
        return;
    for (CMS_mft_t* m : {&p->A2B0, &p->B2A0, &p->A2B1, &p->B2A1, &p->A2B2, &p->B2A2, &p->gamt})
        freeMFT(*m);
    for (double* v : {p->wtpt, p->bkpt, p->rXYZ, p->gXYZ, p->bXYZ})
        std::free(v);
    for (CMS_curve_t* c : {&p->rTRC, &p->gTRC, &p->bTRC, &p->kTRC})
        FreeCurve(c);
    std::free(p->tagPresent);
    std::free(p);
}

// Returns a record the caller must release with deletePROF, or null when the file can't be read or
// memory runs out. A wrong file signature still gives a record, with magic 0, so callers have to
// test magic too.
extern "C" RWNCMS_PROF* RWNCMS_read_profile(const char* path)
{
    FILE* file = path ? std::fopen(path, "rb") : nullptr;
    struct stat st {};
    // A directory opens as a stream on this system but is no profile; a file larger than any
    // profile is not read.
    if (file && (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode) ||
                 static_cast<uint64_t>(st.st_size) > kMaxProfileBytes)) {
        std::fclose(file);
        file = nullptr;
    }
    if (!file) {
        std::fputs("Failed to open ICM profile.", stdout);
        return nullptr;
    }
    std::vector<uint8_t> data(static_cast<size_t>(st.st_size));
    const size_t got = data.empty() ? 0 : std::fread(data.data(), 1, data.size(), file);
    readresult = static_cast<int>(got);
    std::fclose(file);
    if (got < 132) {
        // Without a whole header and tag count there is nothing to read.
        std::fputs("Failed to open ICM profile.", stdout);
        return nullptr;
    }
    // Bounds use the bytes actually read, not the size from fstat, so a short read can't expose
    // the unread tail.
    const Bytes f{data.data(), got};

    // Zeroed memory matters: the tag readers free what a field held before, and a range or count
    // of 0 means absent or identity.
    auto* p = static_cast<RWNCMS_PROF*>(std::calloc(1, sizeof(RWNCMS_PROF)));
    if (!p)
        return nullptr;
    p->tagPresent = static_cast<int32_t*>(std::calloc(CMS_TAG_COUNT, sizeof(int32_t)));
    if (!p->tagPresent) {
        std::free(p);
        return nullptr;
    }
    if (f.Sig(36, "acsp")) {
        p->magic = CMS_PROFILE_MAGIC;
    } else {
        std::fputs("Error in read_profile: wrong magic number", stdout);
        p->magic = 0;
    }
    Signature(p->manufacturer, f.p + 48);
    Signature(p->model, f.p + 52);
    Signature(p->creator, f.p + 80);
    Signature(p->platform, f.p + 40);
    Signature(p->cmmType, f.p + 4);
    p->embedded = f.p[47] & 1;
    p->independent = (f.p[47] >> 1) & 1;
    p->renderingIntent = f.p[67];
    for (int i = 0; i < 3; ++i)
        p->illuminant[i] = f.S15(68 + 4 * i);
    p->deviceClass = Find(kClasses, f.p + 12);
    p->colorSpace = Find(kSpaces, f.p + 16);
    p->pcs = std::memcmp(f.p + 20, "XYZ ", 4) == 0 ? 0 : std::memcmp(f.p + 20, "Lab ", 4) == 0 ? 1 : -1;

    // The count comes from the file and may be huge; the Has test ends the loop at the last whole
    // 12-byte entry. Entry 2, for instance, starts at 156.
    const uint64_t count = f.U32(128);
    for (uint64_t e = 0; e < count && f.Has(132 + 12 * e, 12); ++e) {
        const uint64_t entry = 132 + 12 * e;
        // An unknown signature gives -1, falls to the default case and leaves read false, so
        // tagPresent is not indexed with it.
        const int tag = Find(kTags, f.p + entry);
        const uint64_t off = f.U32(entry + 4), size = f.U32(entry + 8);
        bool read = false;
        switch (tag) {
        case kA2B0: read = ReadMft(f, off, size, &p->A2B0); break;
        case kA2B1: read = ReadMft(f, off, size, &p->A2B1); break;
        case kA2B2: read = ReadMft(f, off, size, &p->A2B2); break;
        case kB2A0: read = ReadMft(f, off, size, &p->B2A0); break;
        case kB2A1: read = ReadMft(f, off, size, &p->B2A1); break;
        case kB2A2: read = ReadMft(f, off, size, &p->B2A2); break;
        case kGamt: read = ReadMft(f, off, size, &p->gamt); break;
        case kRXYZ: read = ReadXYZ(f, off, size, &p->rXYZ); break;
        case kGXYZ: read = ReadXYZ(f, off, size, &p->gXYZ); break;
        case kBXYZ: read = ReadXYZ(f, off, size, &p->bXYZ); break;
        case kWtpt: read = ReadXYZ(f, off, size, &p->wtpt); break;
        case kBkpt: read = ReadXYZ(f, off, size, &p->bkpt); break;
        case kRTRC: read = ReadCurve(f, off, size, &p->rTRC); break;
        case kGTRC: read = ReadCurve(f, off, size, &p->gTRC); break;
        case kBTRC: read = ReadCurve(f, off, size, &p->bTRC); break;
        case kDesc: CheckText(f, off, "desc", "Illegal desc signature"); read = true; break;
        case kCprt: CheckText(f, off, "text", "Illegal text signature\n"); read = true; break;
        default: break;
        }
        // A later entry of the same signature replaces the earlier one; one that could not
        // be read leaves what an earlier one read.
        if (read)
            p->tagPresent[tag] = 1;
    }

    // LUTs take device values on their A2B side and the three PCS values on the other.
    const int device = ChannelsOf(p->colorSpace);
    for (auto [tag, m] : {std::pair{kA2B0, &p->A2B0}, {kA2B1, &p->A2B1}, {kA2B2, &p->A2B2}})
        DropUnfit(p, tag, m, device, 3);
    for (auto [tag, m] : {std::pair{kB2A0, &p->B2A0}, {kB2A1, &p->B2A1}, {kB2A2, &p->B2A2}})
        DropUnfit(p, tag, m, 3, device);
    DropUnfit(p, kGamt, &p->gamt, 3, 0);

    p->capabilities = Capabilities(p);
    // Each colorant becomes a column, so full red, green and blue together give the sum of the
    // three. Without all three, both matrices stay zero.
    if (p->tagPresent[kRXYZ] && p->tagPresent[kGXYZ] && p->tagPresent[kBXYZ]) {
        const double* col[3] = {p->rXYZ, p->gXYZ, p->bXYZ};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                p->rgbToXyz[r][c] = col[c][r];
        Invert(p->rgbToXyz, p->xyzToRgb);
    }
    return p;
}
