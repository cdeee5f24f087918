/*
 * Screen set-up: gives a job its own threshold matrix per channel, from the screen-table file
 * when it holds a valid entry, else from the built-in set chosen by engine and screen type;
 * sets the bit codes and tile shifts and installs one screening line function.
 */

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/data_file.h"
#include "core/line_view.h"
#include "halftone/plane_layout.h"
#include "halftone/screen_internal.h"
#include "fixed_paths.h"

namespace {

// Borrowed pointers only. info holds three numbers per source channel: tile width, tile height and
// the number CopyBuiltin takes from the final width to get the shift. matrix is indexed by the
// same source channel, 0 to 3.
struct BuiltinSet {
    const int32_t* info;
    const uint8_t* matrix[4];
    int perPixel; // thresholds per pixel of the set's matrices
    const char* label;
};

// The argument order fixes the source channel: k lands at index 3, the entry SourceChannel picks
// for single-channel jobs.
BuiltinSet Colour(const int32_t* info, const uint8_t* c, const uint8_t* m, const uint8_t* y, const uint8_t* k,
                  int perPixel, const char* label)
{
    return BuiltinSet{info, {c, m, y, k}, perPixel, label};
}

// All four entries point at the same matrix, so the source channel makes no difference to the
// thresholds. It still selects the triple in info, so that table must hold one for every source
// channel in use.
BuiltinSet Mono(const int32_t* info, const uint8_t* matrix, const char* label)
{
    return BuiltinSet{info, {matrix, matrix, matrix, matrix}, 1, label};
}

// The built-in set by engine type and screen type.
BuiltinSet ChooseBuiltin(const SourceInfo* info)
{
    const int q = info->mediaQ;
    const bool key = info->HTColorO == KMV_COLOR_KEY;
    // Engine types 1 and 3 take the colour sets, every other type the Mono ones. Within the colour
    // sets HTQualityX == 1 is tested first, because those sets carry one threshold per pixel
    // instead of three and only media code 6 has a variant of its own there.
    if (info->engineType == 1 || info->engineType == 3) {
        if (info->HTQualityX == 1) {
            if (q == 6)
                return Colour(NormalLinearScreenInfo1, NormalLinearScreenCyan1, NormalLinearScreenMagenta1,
                              NormalLinearScreenYellow1, NormalLinearScreenBlack1, 1, "Noraml 1bitLinear");
            return Colour(NormalScreenInfo1, NormalScreenCyan1, NormalScreenMagenta1, NormalScreenYellow1,
                          NormalScreenBlack1, 1, "Noraml 1bit");
        }
        switch (q) {
        case 2:
            return Colour(FinenessScreenInfo, FinenessScreenCyan, FinenessScreenMagenta, FinenessScreenYellow,
                          FinenessScreenBlack, 3, "Fineness");
        // A key job swaps only the black matrix and its label. The info table stays the same, so
        // both black matrices must have the size given at its index 3.
        case 3:
            return Colour(GradationScreenInfo, GradationScreenCyan, GradationScreenMagenta, GradationScreenYellow,
                          key ? GradationScreenMono : GradationScreenBlack, 3, key ? "GradationMono" : "Gradation");
        case 4:
            return Colour(InspectionScreenInfo, InspectionScreenCyan, InspectionScreenMagenta,
                          InspectionScreenYellow, InspectionScreenBlack, 3, "Inspection");
        case 5:
            return Colour(NormalScreenInfoBar, NormalScreenBarCyan, NormalScreenBarMagenta, NormalScreenBarYellow,
                          key ? NormalScreenBarMono : NormalScreenBarBlack, 3,
                          key ? "NoramlBarcodeMono" : "NoramlBarcode");
        case 6:
            return Colour(NormalLinearScreenInfo, NormalLinearScreenCyan, NormalLinearScreenMagenta,
                          NormalLinearScreenYellow, NormalLinearScreenBlack, 3, "Noraml Linear");
        case 7:
            return Colour(FinenessLinearScreenInfo, FinenessLinearScreenCyan, FinenessLinearScreenMagenta,
                          FinenessLinearScreenYellow, FinenessLinearScreenBlack, 3, "Fineness Linear");
        case 8:
            return Colour(GradationLinearScreenInfo, GradationLinearScreenCyan, GradationLinearScreenMagenta,
                          GradationLinearScreenYellow, GradationLinearScreenBlack, 3, "Gradation Linear");
        default:
            return Colour(NormalScreenInfo, NormalScreenCyan, NormalScreenMagenta, NormalScreenYellow,
                          NormalScreenBlack, 3, "Noraml");
        }
    }
    // Only codes 6 and 5 ignore this flag. Any engine type that gets here and is not 2 uses the
    // _v3 tables.
    const bool v2 = info->engineType == 2;
    switch (q) {
    case 6:
        return Mono(FinenessScreenInfoMonoBar600, FinenessScreenMonoBar600, "FinenessBarM600");
    case 5:
        return Mono(GradationScreenInfoMonoBar600, GradationScreenMonoBar600, "GradationBarM600");
    case 4:
        return v2 ? Mono(FinenessScreenInfoMono1200, FinenessScreenMono1200, "FinenessM1200")
                  : Mono(FinenessScreenInfoMono1200_v3, FinenessScreenMono1200_v3, "FinenessM1200_v3");
    case 3:
        return v2 ? Mono(GradationScreenInfoMono1200, GradationScreenMono1200, "GradationM1200")
                  : Mono(GradationScreenInfoMono1200_v3, GradationScreenMono1200_v3, "GradationM1200_v3");
    case 2:
        return v2 ? Mono(FinenessScreenInfoMono600, FinenessScreenMono600, "FinenessM600")
                  : Mono(FinenessScreenInfoMono600_v3, FinenessScreenMono600_v3, "FinenessM600_v3");
    default:
        return v2 ? Mono(GradationScreenInfoMono600, GradationScreenMono600, "GradationM600")
                  : Mono(GradationScreenInfoMono600_v3, GradationScreenMono600_v3, "GradationM600_v3");
    }
}

// Source channel of the file entry or built-in set for job channel c.
int SourceChannel(const SourceInfo* info, int c)
{
    // Single-channel jobs use the black entry whatever c is. Otherwise channels 4 to 7 share the
    // entries of 0 to 3, so channel 5 reads entry 1. The result indexes tables of four.
    if (SingleChannelCode(info->HTColorO))
        return 3;
    return c >= 4 ? c - 4 : c;
}

// Thresholds the line function chosen for this job reads at one column (the choice below
// depends on the shifts only between functions of the same count).
int ThresholdsPerColumn(const SourceInfo* info, const HalftoneInfo* ht)
{
    // These tests must stay in step with ChooseLine: byte pixels first, then HTFormat, then the
    // depth. If a function reading more thresholds were chosen than is counted here, the width
    // check in ReadScreenFile and the resampling in CopyBuiltin would no longer keep its reads
    // inside a tile row.
    if (info->HTMethod & KMV_METHOD_BYTE_PIXEL)
        return info->HTColorO == KMV_COLOR_CMYK && ht->bitsPerPixel == 4 ? 4 : 1;
    if (info->HTFormat == 1)
        return 1;
    return ht->bitsPerPixel == 2 ? 3 : 1;
}

// Bounds-checked little-endian reads from the table file. file has to be declared before size,
// since members are initialised in declaration order and size is taken from file.
struct ScreenFile {
    explicit ScreenFile(const char* name) : file(name), size(file.Size()) {}
    kmv::DataFile file;
    uint64_t size;
    bool U32(uint64_t offset, uint32_t* value)
    {
        // Written as a subtraction so that a huge offset cannot wrap round; the first test keeps
        // size - offset from going below zero.
        if (offset > size || size - offset < 4)
            return false;
        uint8_t b[4];
        readresult = static_cast<int>(file.ReadSome(offset, b, 4));
        if (readresult != 4)
            return false;
        *value = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
        return true;
    }
};

// Width and height are later cast to int16_t, so 32767 is the largest side that keeps its value.
constexpr uint32_t kMaxTileSide = 0x7FFF; // the tile table holds 16-bit sizes

// Reads the job's matrices from the screen-table file. Returns 1 when they were read, 0 when
// the file is absent or not usable (nothing is kept then), or a negative code.
int ReadScreenFile(const char* name, int selector, SourceInfo* info, ScreenState* st, int perColumn)
{
    // Works in two passes: the first checks the entries of all objects and returns 0 with nothing
    // allocated, the second allocates and reads. StartScreen falls back to CopyBuiltin on 0 but
    // gives up on a negative code.
    ScreenInfo& pub = st->pub;
    const int channels = info->halftoneRec->channels;
    ScreenFile file(name);
    if (!file.file.Open())
        return 0;

    uint32_t n, dir, entries;
    // The directory's position follows a list of n four-byte values: with n = 3 it is read at
    // offset 36. The directory starts with its entry count. 4ull keeps the sum in 64 bits for any
    // n.
    if (!file.U32(24, &n) || !file.U32(24 + 4ull * n, &dir) || !file.U32(dir, &entries) || entries == 0)
        return 0;
    // selector is not negative here, as StartScreen has already returned on negative values, so
    // set is 0, 1 or 2.
    const int set = selector % 3;
    const uint32_t objects = static_cast<uint32_t>(pub.objects);

    // Every entry is checked before anything is read from it.
    struct Entry {
        uint32_t w[4], h[4], data, total;
        uint64_t first; // file offset of the job's first matrix
    } entry[3];
    for (uint32_t o = 0; o < objects; ++o) {
        // Each set has one entry per object. With one object and set 2, a file of three or more
        // entries gives index 2; a shorter file falls back to the first set, index 0.
        const uint64_t index = entries >= objects * (set + 1) ? objects * set + o : o;
        if (index >= entries)
            return 0;
        Entry& e = entry[o];
        // An entry is 40 bytes after the four-byte count: four width and height pairs in bytes 0
        // to 31, the data offset at 32 and the total size at 36.
        const uint64_t at = dir + 4ull + 40ull * index;
        uint64_t sum = 0;
        for (int k = 0; k < 4; ++k) {
            if (!file.U32(at + 8 * k, &e.w[k]) || !file.U32(at + 8 * k + 4, &e.h[k]))
                return 0;
            // A zero side would leave an empty tile, and it is refused along with sides too large
            // for the tile table.
            if (e.w[k] == 0 || e.h[k] == 0 || e.w[k] > kMaxTileSide || e.h[k] > kMaxTileSide)
                return 0;
            if (e.w[k] % perColumn != 0)
                return 0; // a pixel's thresholds would run past the row
            sum += static_cast<uint64_t>(e.w[k]) * e.h[k];
        }
        // The stored total must equal the sum of all four tile areas, including those this job
        // does not use. The start of the black matrix is worked out from that total below.
        if (!file.U32(at + 32, &e.data) || !file.U32(at + 36, &e.total) || sum != e.total)
            return 0;
        uint64_t need = 0;
        // Adds up exactly the bytes the second pass will read, channel by channel, so the range
        // check below covers every one of its reads.
        for (int c = 0; c < channels; ++c) {
            const int s = SourceChannel(info, c);
            need += static_cast<uint64_t>(e.w[s]) * e.h[s];
        }
        e.first = e.data;
        // The black matrix is the last of the four, so its start is counted back from the end.
        // Four tiles of 16 x 16 give a total of 1024, and black starts 768 bytes after data.
        if (SingleChannelCode(info->HTColorO))
            e.first += static_cast<uint64_t>(e.total) - static_cast<uint64_t>(e.w[3]) * e.h[3];
        if (e.first > file.size || file.size - e.first < need)
            return 0;
    }

    WriteStrLogFile("Screen Table", "From LUT");
    for (uint32_t o = 0; o < objects; ++o) {
        const Entry& e = entry[o];
        uint64_t offset = e.first;
        for (int c = 0; c < channels; ++c) {
            const int s = SourceChannel(info, c);
            const size_t bytes = static_cast<size_t>(e.w[s]) * e.h[s];
            // Each matrix goes into pub.matrices at once, so when a later allocation fails
            // EndScreen still finds and frees the earlier ones.
            auto* m = static_cast<uint8_t*>(std::malloc(bytes));
            if (m == nullptr)
                return KMV_SCREEN_ERR_FILE_MATRIX;
            // Matrices are ordered by object, then channel. With four channels, object 1 and
            // channel 2 give slot 6, whose width and height sit at 12 and 13 in tileGeometry.
            const size_t slot = o * channels + c;
            pub.matrices[slot] = m;
            pub.tileGeometry[2 * slot] = static_cast<int16_t>(e.w[s]);
            pub.tileGeometry[2 * slot + 1] = static_cast<int16_t>(e.h[s]);
            readresult = static_cast<int>(file.file.ReadSome(offset, m, bytes));
            if (static_cast<size_t>(readresult) != bytes) {
                // A short read drops the whole file.
                for (size_t i = 0; i < objects * static_cast<size_t>(channels); ++i) {
                    // The pointers are cleared as well as freed, because CopyBuiltin fills the
                    // same array next and EndScreen frees whatever it finds there.
                    std::free(pub.matrices[i]);
                    pub.matrices[i] = nullptr;
                }
                std::memset(pub.tileGeometry, 0, sizeof(int16_t) * (2 * objects * channels + channels));
                return 0;
            }
            offset += bytes;
        }
    }
    // Tiles from the file carry no shift. ChooseLine reads these zeros and so takes the functions
    // without shifting.
    for (int c = 0; c < channels; ++c)
        pub.tileGeometry[2 * objects * channels + c] = 0;
    return 1;
}

// Copies the built-in set into the job's matrices. A set whose pixels carry another number
// of thresholds than the line function reads at one column is resampled per pixel, so every
// pixel's thresholds stay inside its row.
int CopyBuiltin(SourceInfo* info, ScreenState* st, int perColumn)
{
    // Fills one object's worth of matrices and puts the shifts right after 2 * channels sizes,
    // which matches the table layout only while pub.objects is 1, as StartScreen sets it.
    ScreenInfo& pub = st->pub;
    const int channels = info->halftoneRec->channels;
    const BuiltinSet set = ChooseBuiltin(info);
    WriteStrLogFile("Screen Table", set.label);
    const int native = set.perPixel;
    // A function reading one threshold per column leaves the set's own spacing alone; only counts
    // above one force a resampling.
    const int target = perColumn > 1 ? perColumn : native;
    for (int c = 0; c < channels; ++c) {
        const int s = SourceChannel(info, c);
        const int w = set.info[3 * s];
        const int h = set.info[3 * s + 1];
        const int shift = set.info[3 * s + 2];
        // Whole pixels per tile row. If w is not a multiple of native the remainder is dropped,
        // width differs from w, and the loop below copies the whole pixels only.
        const int period = w / native;
        const int width = period * target;
        auto* m = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(width) * h));
        if (m == nullptr)
            return KMV_SCREEN_ERR_BUILTIN_MATRIX;
        pub.matrices[c] = m;
        const uint8_t* src = set.matrix[s];
        if (target == native && width == w) {
            // Each threshold stays where it is (the usual case): one copy.
            std::memcpy(m, src, static_cast<size_t>(w) * h);
        } else {
            // Each target threshold takes the source one at the middle of its share of the pixel.
            // Going from 3 to 4, (2 * i + 1) * 3 / 8 gives sources 0, 1, 1, 2; going from 1 to 3
            // repeats source 0 three times.
            for (int r = 0; r < h; ++r)
                for (int x = 0; x < period; ++x)
                    for (int i = 0; i < target; ++i)
                        m[r * width + x * target + i] =
                            src[r * w + x * native + (2 * i + 1) * native / (2 * target)];
        }
        pub.tileGeometry[2 * c] = static_cast<int16_t>(width);
        pub.tileGeometry[2 * c + 1] = static_cast<int16_t>(h);
        // A third number equal to the final width gives 0, which ChooseLine takes as no shift.
        pub.tileGeometry[2 * channels + c] = static_cast<int16_t>(width - shift);
    }
    return 1;
}

void SetBitCodes(const SourceInfo* info, const HalftoneInfo* ht, ScreenInfo& pub)
{
    // Packed pixels use these single-bit codes as they are. The byte-pixel cases below overwrite
    // only the first bitsPerPixel entries, and the rest keep their values from here.
    for (int k = 0; k < 8; ++k)
        pub.bitCode[k] = static_cast<uint8_t>(0x80 >> k);
    if ((info->HTMethod & KMV_METHOD_BYTE_PIXEL) == 0)
        return;
    switch (ht->bitsPerPixel) {
    case 1:
        pub.bitCode[0] = 0x01;
        break;
    case 2:
        pub.bitCode[0] = 0xF0;
        pub.bitCode[1] = 0x0F;
        break;
    case 4:
        pub.bitCode[0] = 0xC0;
        pub.bitCode[1] = 0x30;
        pub.bitCode[2] = 0x0C;
        pub.bitCode[3] = 0x03;
        // Here each code contains the ones before it: 0xC0, then 0xF0 with 0x30 added, 0xFC with
        // 0x0C, 0xFF with 0x03. The same job gets ScreenBit8 from ChooseLine.
        if (info->HTColorO == KMV_COLOR_CMYK) {
            pub.bitCode[1] = 0xF0;
            pub.bitCode[2] = 0xFC;
            pub.bitCode[3] = 0xFF;
        }
        break;
    default:
        break;
    }
}


// What the screening chooser picked: the line function and its name, the planes it
// writes, and how many thresholds one step of its tile shift covers (the two-bit shifting
// functions read three thresholds a pixel, so their shifts are given in pixels and the
// installer scales them).
struct ScreenChoice {
    kmv::SlotChoice slot;
    // Must describe what the function really writes: StartScreen hands it to LayoutFits, the one
    // check of the planes before the function is installed.
    Writes writes;
    int shiftUnit;
};

// The logged or stored name is made from the function's own identifier, so the two cannot drift
// apart.
#define KMV_CHOICE(fn, writes) ScreenChoice{{fn, #fn}, Writes::writes, 1}
#define KMV_SHIFT2_CHOICE(fn, writes) ScreenChoice{{fn, #fn}, Writes::writes, 3}

// Needs the tile sizes and shifts already filled in by ReadScreenFile or CopyBuiltin. The
// byte-pixel flag outranks HTFormat, and HTFormat outranks the depth.
ScreenChoice ChooseLine(const SourceInfo* info, const HalftoneInfo* ht, const ScreenState* st)
{
    const ScreenInfo& pub = st->pub;
    const int channels = ht->channels;
    // The shifts, one per channel, follow the width and height pairs of all objects.
    const int16_t* shift = pub.tileGeometry + 2 * pub.objects * channels;
    const int bits = ht->bitsPerPixel;
    const bool fileObjects = st->fromFile && pub.objects == 3;
    if (info->HTMethod & KMV_METHOD_BYTE_PIXEL) {
        if (info->HTColorO == KMV_COLOR_CMYK && bits == 4)
            return KMV_CHOICE(ScreenBit8, PlaneAll);
        return KMV_CHOICE(ScreenBitN, FirstAll);
    }
    if (info->HTColorO == KMV_COLOR_CMYK) {
        if (info->HTFormat == 1)
            return info->HTLevels == 1 ? KMV_CHOICE(ScreenCMYK_CM, CmykFirst) : KMV_CHOICE(ScreenPlaneN, PlaneN);
        const bool anyShift = shift[0] != 0 || shift[1] != 0 || shift[2] != 0 || shift[3] != 0;
        if (bits == 1) {
            if (anyShift)
                return KMV_CHOICE(ScreenShiftCMYK, Cmyk);
            if (fileObjects)
                return KMV_CHOICE(ScreenObjCMYK, Cmyk);
            // Even entries are the widths of the four channels. Heights are not compared, so
            // ScreenFixCMYK can be given tiles of equal width but different height.
            const int16_t* g = pub.tileGeometry;
            if (g[0] == g[2] && g[0] == g[4] && g[0] == g[6])
                return KMV_CHOICE(ScreenFixCMYK, Cmyk);
            return KMV_CHOICE(ScreenCMYK, Cmyk);
        }
        if (bits == 2) {
            if (anyShift)
                return KMV_SHIFT2_CHOICE(ScreenBit2ShiftCMYK, Cmyk);
            return KMV_CHOICE(ScreenBit2CMYK, Cmyk);
        }
        return KMV_CHOICE(ScreenBitN, FirstAll);
    }
    if (info->HTFormat == 1)
        return KMV_CHOICE(ScreenPlaneN, PlaneN);
    if (bits == 1) {
        if (info->HTColorO == KMV_COLOR_KEY && shift[0] == 0)
            return KMV_CHOICE(ScreenBit1, FirstAll);
        if (fileObjects)
            return KMV_CHOICE(ScreenObjBit1, Key);
        return KMV_CHOICE(ScreenShiftKey, Key);
    }
    // Shifts count only for a key job here; other colour codes get ScreenBit2 whatever their
    // shift.
    if (bits == 2) {
        if (info->HTColorO != KMV_COLOR_KEY)
            return KMV_CHOICE(ScreenBit2, FirstAll);
        if (shift[0] != 0)
            return KMV_SHIFT2_CHOICE(ScreenBit2ShiftKey, Key);
        return KMV_CHOICE(ScreenBit2Key, Key);
    }
    return KMV_CHOICE(ScreenBitN, FirstAll);
}


} // namespace

// Builds the job's screen record in dependent steps: tables, matrices, bit codes, line function,
// buffers, slot. The record is hung on the job as soon as it exists, so after a failure further
// on, what was allocated stays there for EndScreen to release.
extern "C" int StartScreen(int job)
{
    SourceInfo* info = KmvJob(job);
    if (info == nullptr || info->halftoneRec == nullptr)
        return KMV_HT_ERR_NO_JOB;
    HalftoneInfo* ht = info->halftoneRec;
    const int channels = ht->channels;

    // Zeroed memory, so members not yet allocated are null when EndScreen runs after an early
    // return.
    auto* st = static_cast<ScreenState*>(std::calloc(1, sizeof(ScreenState)));
    if (st == nullptr)
        return KMV_SCREEN_ERR_RECORD;
    info->screenRec = &st->pub;
    ScreenInfo& pub = st->pub;
    pub.rowPhase = 0;
    pub.rowStep = 1;
    pub.tonerSave = 0;
    pub.objects = 1;
    // Two sizes per object and channel plus one shift per channel: 12 values for one object and
    // four channels.
    pub.tileGeometry = static_cast<int16_t*>(std::calloc(2 * pub.objects * channels + channels, sizeof(int16_t)));
    if (pub.tileGeometry == nullptr)
        return KMV_SCREEN_ERR_TILES;
    pub.matrices = static_cast<uint8_t**>(std::calloc(static_cast<size_t>(pub.objects) * channels, sizeof(uint8_t*)));
    if (pub.matrices == nullptr)
        return KMV_SCREEN_ERR_MATRICES;

    char name[256] = {};
    const int selector = GetColorFileName(info->HTPath, name, name, info->HTMediaI, info->outputMedia, 5);
    if (selector < 0)
        return selector;

    // Worked out before the line function is chosen, because the matrices must be laid out for it,
    // while the choice itself needs the shifts and widths that come with the matrices.
    const int perColumn = ThresholdsPerColumn(info, ht);
    const int read = ReadScreenFile(name, selector, info, st, perColumn);
    if (read < 0)
        return read;
    st->fromFile = read;
    if (read == 0) {
        const int copied = CopyBuiltin(info, st, perColumn);
        if (copied < 0)
            return copied;
    }
    SetBitCodes(info, ht, pub);

    const ScreenChoice choice = ChooseLine(info, ht, st);
    // Refused before the line buffers and the slot exist, so no line function is ever installed
    // for planes outside the halftone line. A negative width would also spoil the stride computed
    // below.
    if (ht->width < 0 || ht->bitsPerPixel > 8 || !LayoutFits(ht, choice.writes)) {
        WriteStrLogFile("Screen Layout", "Refused");
        return KMV_HT_ERR_LAYOUT;
    }
    // Room for a whole line of thresholds, or for a tile row of pixels and its repeat.
    int widest = 0;
    for (int i = 0; i < pub.objects * channels; ++i)
        widest = std::max(widest, static_cast<int>(pub.tileGeometry[2 * i]));
    // A width of 5000 with a widest tile of 64 gives max(5024, 144) = 5024; a width of 100 with a
    // tile of 256 gives max(128, 336) = 336.
    st->stride = std::max(((ht->width + 15) / 16) * 16 + 16, widest + 64 + 16);
    st->thresholds = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(st->stride) * 4, 1));
    if (st->thresholds == nullptr)
        return KMV_SCREEN_ERR_RECORD;
    st->rows = NewScreenRowCache(channels, widest);
    int16_t* shift = pub.tileGeometry + 2 * pub.objects * channels;
    // Scaling has to wait until the choice is made, since the unit comes with it, and must happen
    // once only: with unit 3 a shift of 5 becomes 15.
    for (int c = 0; c < channels; ++c)
        shift[c] = static_cast<int16_t>(shift[c] * choice.shiftUnit);
    // Appending comes last, so a job whose set-up failed earlier has no screening slot.
    return KmvAppendSlot(info, choice.slot.fn, choice.slot.name, KMV_SCREEN_ERR_SLOTS);
}

// Call it while the halftone record is still attached: the channel count comes from there, and
// without it the loop frees none of the matrices. Clearing screenRec at the end makes a second
// call return at once.
extern "C" int EndScreen(int job)
{
    SourceInfo* info = KmvJob(job);
    if (info == nullptr || info->screenRec == nullptr)
        return 1;
    ScreenState* st = ScreenStateOf(info);
    const int channels = info->halftoneRec != nullptr ? info->halftoneRec->channels : 0;
    if (st->pub.matrices != nullptr) {
        for (int i = 0; i < st->pub.objects * channels; ++i)
            std::free(st->pub.matrices[i]);
        std::free(st->pub.matrices);
    }
    std::free(st->pub.tileGeometry);
    std::free(st->thresholds);
    FreeScreenRowCache(st->rows);
    std::free(st);
    info->screenRec = nullptr;
    return 1;
}
