// Colour conversion stage: installer, release, the converter choosers of the
// four families, the table loading, the toner-save set-up and the process-wide
// curves and byte-order globals.
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "color/color_globals.h"
#include "color/spc_convert.h"
#include "core/line_view.h"
#include "kmv_icc.h"

extern "C" {
// Sets up and releases the colour conversion stage of a job. StartColorConvert allocates the job's
// record and converted line, then the family bits of HTMethod pick an installer, whose chooser
// turns colour and media codes into a converter, a table kind and the samples it reads. The
// converter is placed in the slot at slotCount, InportColorTable loads what the kind asks for, and
// after that the slot is counted. EndColorConvert frees the record. UpdateMatrixConvert needs a
// started matrix job, while UpdateHaldenTonerSave swaps curves shared by the whole process.
const uint8_t* TonerCurve = TONERGRAY;
const uint8_t* GrayCurve = TONERGRAY;
uint32_t BigEndianWhite = std::endian::native == std::endian::big ? 0xFFFFFF00u : 0x00FFFFFFu;
// This and the flag below start with little-endian values, where the fourth byte in memory is the
// top byte of the word. SetByteOrderGlobals stores the values of the host when a DEF converter is
// installed.
uint8_t BigEndianEnptyCharShift = 24;
uint32_t ImageObjectByteFlag = 1u << 24;
}

namespace {

constexpr int kSlotTableFull = KMV_ERR_COLOR_SLOTS;

// A host's matrix weight in 12 fraction bits, trunc(4096 m + 0.5); weights beyond the 32-bit
// range saturate and NaN gives 0, so no value of the host's array is out of range.
int32_t FixedCoefficient(double m)
{
    // A weight of 0.299 gives 1225.204 and is stored as 1225. The cast cuts toward zero, so -1.0
    // gives -4095.5 and is stored as -4095.
    const double v = m * 4096 + 0.5;
    // NaN has to be caught first: both range tests below are false for it, and casting it to an
    // integer is undefined.
    if (std::isnan(v))
        return 0;
    if (v >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (v <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

bool BigEndianHost() { return std::endian::native == std::endian::big; }

// What a converter chooser picked: the converter and its slot name (no function when
// its family is not part of this library), its table kind and the input samples it reads.
enum class Reads { Gray8, Rgb8, Gray16, Rgb16 };

struct ConverterChoice {
    kmv::SlotChoice slot;
    // A negative kind is an error code. Otherwise the low four bits select the loader in
    // InportColorTable, and the full value is passed on to that loader.
    int kind;
    Reads reads;
};

// The job fields a chooser decides on, copied out so that a choice depends on these five numbers
// alone and changes nothing in the job.
struct Codes {
    int I, O, mediaI, mediaO, grayGuarantee;
};

Codes CodesOf(const SourceInfo* s)
{
    return {s->HTColorI, s->HTColorO, s->HTMediaI, s->outputMedia, s->grayGuarantee};
}

// A pair the family has no converter for.
ConverterChoice Refused(const char* name) { return {{nullptr, name}, KMV_ERR_CONVERTER_FIT, Reads::Rgb8}; }

// A range test, so it relies on the numeric order of the colour codes: whatever lies from
// KMV_COLOR_CMY through KMV_COLOR_KEY counts as subtractive.
bool Subtractive(int code) { return code >= KMV_COLOR_CMY && code <= KMV_COLOR_KEY; }

// Rows of the table-driven family. The glossy and matte media convert in place
// only where the line stays in place (equal codes, RGB to and from Lab); their
// subtractive outputs take the media table through the CMYK rows, and other
// pairs are refused. The CMYK rows serve subtractive outputs only.
ConverterChoice ChooseLut(const Codes& c)
{
    const int I = c.I, O = c.O;
    using R = Reads;
    if (c.mediaO == 5 || c.mediaO == 6) {
        if (I == O || (I == 2 && O == 10) || (I == 10 && O == 2))
            return {LUTSPC2PSC, "LUTSPC2PSC", 1, R::Rgb8};
        if (!Subtractive(O))
            return Refused("LUTSPC2PSC");
        if (I == 1)
            return {LUTGray2CMYK, "LUTGray2CMYK", 1, R::Gray8};
        // Any input code other than 1 lands here. Fits later refuses the job if its line is not
        // 8-bit with at least three channels.
        return {LUTRGB2CMYK, "LUTRGB2CMYK", 1, R::Rgb8};
    }
    // Output medium 7 has its own converters for these four pairs; other pairs fall through to the
    // general rows.
    if (c.mediaO == 7) {
        if (I == 12 && O == 12) return {LUTRGB2Mono16, "LUTRGB2Mono16", 8, R::Rgb16};
        if (I == 2 && O == 2) return {LUTRGB2Mono, "LUTRGB2Mono", 8, R::Rgb8};
        if (I == 12 && O == 11) return {LUTRGB2Green16, "LUTRGB2Green16", 8, R::Rgb16};
        if (I == 2 && O == 1) return {LUTRGB2Green, "LUTRGB2Green", 8, R::Rgb8};
    }
    if (I == 11 && O == 11) return {LUTGray2Gray16, "LUTGray2Gray16", 8, R::Gray16};
    if (I == 12 && O == 12) return {LUTSPC2SPC16, "LUTSPC2SPC16", 8, R::Rgb16};
    if (I == 1 && O == 1) return {LUTGray2Gray, "LUTGray2Gray", 8, R::Gray8};
    // Takes the equal pairs left over by the rows above, so 11, 12 and 1 must be tested before it.
    // Asking for Gray8 lets any 8-bit line with at least one channel pass.
    if (I == O) return {LUTSPC2SPC, "LUTSPC2SPC", 8, R::Gray8};
    if (I == 11 && O == 12) return {LUTGray2RGB16, "LUTGray2RGB16", 8, R::Gray16};
    if (I == 12 && O == 11) return {LUTRGB2Gray16, "LUTRGB2Gray16", 8, R::Rgb16};
    if (I == 1 && O == 2) return {LUTGray2RGB, "LUTGray2RGB", 8, R::Gray8};
    if (I == 2 && O == 1) return {LUTRGB2Gray, "LUTRGB2Gray", 8, R::Rgb8};
    if (I == 2 && O == 9) return {DEFRGB2Key, "DEFRGB2Key", 0, R::Rgb8};
    if (I == 1 && O == 9) return {DEFGray2Key, "DEFGray2Key", 0, R::Gray8};
    // 33 & 15 and 17 & 15 are both 1, so these two rows take the same branch of InportColorTable
    // as kind 1, while the higher bits still reach GetColorFileName and the loader.
    if (I == 2 && O == 10) return {LUTSPC2PSC, "LUTSPC2PSC", 33, R::Rgb8};
    if (I == 10 && O == 2) return {LUTSPC2PSC, "LUTSPC2PSC", 17, R::Rgb8};
    if (!Subtractive(O)) return Refused(I == 1 ? "LUTGray2CMYK" : "LUTRGB2CMYK");
    if (I == 1) return {LUTGray2CMYK, "LUTGray2CMYK", 1, R::Gray8};
    return {LUTRGB2CMYK, "LUTRGB2CMYK", 1, R::Rgb8};
}

// Refuses no pair, unlike ChooseLut: what matches no row ends at the last one, and Fits is then
// the only check. Rows for exact pairs must therefore stay above the broader ones.
ConverterChoice ChooseIcm(const Codes& c)
{
    const int I = c.I, O = c.O;
    if (I == 11 && O == 11) return {ICMGray2Gray16, "ICMGray2Gray16", 2, Reads::Gray16};
    if (I == 12 && O == 12) return {ICMRGB2RGB16, "ICMRGB2RGB16", 2, Reads::Rgb16};
    if (I == 1 && O == 1) return {ICMGray2Gray, "ICMGray2Gray", 2, Reads::Gray8};
    if (I == O) return {ICMRGB2RGB, "ICMRGB2RGB", 2, Reads::Rgb8};
    if (I == 11 && O == 12) return {ICMGray2RGB16, "ICMGray2RGB16", 2, Reads::Gray16};
    if (I == 12 && O == 11) return {ICMRGB2Gray16, "ICMRGB2Gray16", 2, Reads::Rgb16};
    if (I == 1 && O == 2) return {ICMGray2RGB, "ICMGray2RGB", 2, Reads::Gray8};
    if (I == 2 && O == 1) return {ICMRGB2Gray, "ICMRGB2Gray", 2, Reads::Rgb8};
    if (I == 2 && O == 9) return {DEFRGB2Key, "DEFRGB2Key", 0, Reads::Rgb8};
    if (I == 1 && O == 9) return {DEFGray2Key, "DEFGray2Key", 0, Reads::Gray8};
    if (I == 2 && O == 10) return {ICMRGB2Lab, "ICMRGB2Lab", 2, Reads::Rgb8};
    if (I == 10 && O == 2) return {ICMLab2RGB, "ICMLab2RGB", 2, Reads::Rgb8};
    if (I == 4 && O == 10) return {ICMCMYK2Lab, "ICMCMYK2Lab", 2, Reads::Rgb8};
    // Serves input 10 with any output except 2 and 10, which have returned above; moved higher,
    // this row would swallow both pairs.
    if (I == 10) return {ICMLab2CMYK, "ICMLab2CMYK", 2, Reads::Rgb8};
    if (I == 1) return {ICMGray2CMYK, "ICMGray2CMYK", 2, Reads::Gray8};
    return {ICMRGB2CMYK, "ICMRGB2CMYK", 2, Reads::Rgb8};
}

// Every row has kind 0, because this family's tables do not depend on the row: InportSpcFunction
// asks about the chosen converter and sets them up itself. No pair is refused here either.
ConverterChoice ChooseSpc(const Codes& c)
{
    const int I = c.I, O = c.O;
    using R = Reads;
    if (c.mediaO == 7) {
        if (I == 12 && O == 12) return {SPCRGB2Mono16, "SPCRGB2Mono16", 0, R::Rgb16};
        if (I == 2 && O == 2) return {SPCRGB2Mono, "SPCRGB2Mono", 0, R::Rgb8};
        if (I == 12 && O == 11) return {SPCRGB2Green16, "SPCRGB2Green16", 0, R::Rgb16};
        if (I == 2 && O == 1) return {SPCRGB2Green, "SPCRGB2Green", 0, R::Rgb8};
        if (I == 11 && O == 12) return {SPCGray2Mono16, "SPCGray2Mono16", 0, R::Gray16};
        if (I == 1 && O == 2) return {SPCGray2Mono, "SPCGray2Mono", 0, R::Gray8};
    }
    if (I == 11 && O == 11) return {SPCGray2Gray16, "SPCGray2Gray16", 0, R::Gray16};
    if (I == 12 && O == 12) return {SPCRGB2RGB16, "SPCRGB2RGB16", 0, R::Rgb16};
    if (I == 12 && O == 2) return {SPCRGB16RGB8, "SPCRGB16RGB8", 0, R::Rgb16};
    if (I == 2 && O == 12) return {SPCRGB8RGB16, "SPCRGB8RGB16", 0, R::Rgb8};
    if (I == 1 && O == 1) return {SPCGray2Gray, "SPCGray2Gray", 0, R::Gray8};
    if (I == O) return {SPCRGB2RGB, "SPCRGB2RGB", 0, R::Rgb8};
    if (I == 11 && O == 12) return {SPCGray2RGB16, "SPCGray2RGB16", 0, R::Gray16};
    if (I == 12 && O == 11) return {SPCRGB2Gray16, "SPCRGB2Gray16", 0, R::Rgb16};
    if (I == 2 && O == 11) return {SPCRGB8Gray16, "SPCRGB8Gray16", 0, R::Rgb8};
    if (I == 12 && O == 1) return {SPCRGB16Gray8, "SPCRGB16Gray8", 0, R::Rgb16};
    if (I == 12 && O == 9) return {SPCRGB16Key8, "SPCRGB16Key8", 0, R::Rgb16};
    if (I == 1 && O == 2) return {SPCGray2RGB, "SPCGray2RGB", 0, R::Gray8};
    if (I == 2 && O == 1) return {SPCRGB2Gray, "SPCRGB2Gray", 0, R::Rgb8};
    if (I == 2 && O == 9) return {SPCRGB2Key, "SPCRGB2Key", 0, R::Rgb8};
    if (I == 1 && O == 9) return {SPCGray2Key, "SPCGray2Key", 0, R::Gray8};
    if (I == 2 && O == 10)
        return {SPCRGB2YUV, c.mediaO == 9 ? "SPCRGB2YIQ" : c.mediaO == 8 ? "SPCRGB2YIQ_E" : "SPCRGB2YUV", 0, R::Rgb8};
    if (I == 10 && O == 2)
        return {SPCYUV2RGB, c.mediaO == 9 ? "SPCYIQ2RGB" : c.mediaO == 8 ? "SPCYIQ2RGB_E" : "SPCYUV2RGB", 0, R::Rgb8};
    if (I == 1) return {SPCGray2CMYK, "SPCGray2CMYK", 0, R::Gray8};
    return {SPCRGB2CMYK, "SPCRGB2CMYK", 0, R::Rgb8};
}

void SetByteOrderGlobals()
{
    // Read as one native word, these bytes give 0x00FFFFFF on a little-endian host, hence shift 24
    // and flag 0x01000000. A big-endian host reads 0xFFFFFF00, hence shift 0 and flag 1. Either
    // way the shift reaches the fourth byte in memory.
    const uint8_t bytes[4] = {0xFF, 0xFF, 0xFF, 0x00};
    uint32_t white;
    std::memcpy(&white, bytes, 4);
    const uint8_t shift = white == 0xFFFFFF00u ? 0 : 24;
    // Every installation computes the same values; store only a change, so
    // that jobs converting on other threads see no writes at all.
    if (kmv::LoadShared(BigEndianWhite) != white)
        kmv::StoreShared(BigEndianWhite, white);
    if (kmv::LoadShared(BigEndianEnptyCharShift) != shift)
        kmv::StoreShared(BigEndianEnptyCharShift, shift);
    if (kmv::LoadShared(ImageObjectByteFlag) != (1u << shift))
        kmv::StoreShared(ImageObjectByteFlag, 1u << shift);
}

ConverterChoice ChooseDef(const Codes& c)
{
    const int I = c.I, O = c.O;
    // Medium 10 selects the FaxLab converters. It is tested on the side that holds colour code 10:
    // the output medium here, the input medium for the reverse pair.
    if (I == 2 && O == 10)
        return c.mediaO == 10 ? ConverterChoice{{DEFRGB2FaxLab, "DEFRGB2FaxLab"}, 0, Reads::Rgb8}
                              : ConverterChoice{{DEFRGB2Lab, "DEFRGB2Lab"}, 0, Reads::Rgb8};
    if (I == 10 && O == 2)
        return c.mediaI == 10 ? ConverterChoice{{DEFFaxLab2RGB, "DEFFaxLab2RGB"}, 0, Reads::Rgb8}
                              : ConverterChoice{{DEFLab2RGB, "DEFLab2RGB"}, 0, Reads::Rgb8};
    if (I == 2 && O == 9) return {{DEFRGB2Key, "DEFRGB2Key"}, 0, Reads::Rgb8};
    if (I == 1 && O == 9) return {{DEFGray2Key, "DEFGray2Key"}, 0, Reads::Gray8};
    if (I == 11 && O == 11) return {{DEFGray2Gray16, "DEFGray2Gray16"}, 4, Reads::Gray16};
    if (I == 12 && O == 12) return {{DEFRGB2RGB16, "DEFRGB2RGB16"}, 4, Reads::Rgb16};
    if (I == 2 && O == 12) return {{DEFRGB8RGB16, "DEFRGB8RGB16"}, 4, Reads::Rgb8};
    if (I == 12 && O == 2) return {{DEFRGB16RGB8, "DEFRGB16RGB8"}, 4, Reads::Rgb16};
    if (I == 1 && O == 1) return {{DEFGray2Gray, "DEFGray2Gray"}, 4, Reads::Gray8};
    if (I == O) return {{DEFRGB2RGB, "DEFRGB2RGB"}, 4, Reads::Rgb8};
    if (I == 11 && O == 12) return {{DEFGray2RGB16, "DEFGray2RGB16"}, 4, Reads::Gray16};
    if (I == 12 && O == 11) return {{DEFRGB2Gray16, "DEFRGB2Gray16"}, 4, Reads::Rgb16};
    if (I == 1 && O == 2) return {{DEFGray2RGB, "DEFGray2RGB"}, 4, Reads::Gray8};
    if (I == 2 && O == 1) return {{DEFRGB2Gray, "DEFRGB2Gray"}, 4, Reads::Rgb8};
    if (I == 1) return {{DEFGray2CMYK, "DEFGray2CMYK"}, 4, Reads::Gray8};
    // The gray guarantee matters for this last group alone, and it picks another function. The
    // host's byte order changes just the slot name.
    if (c.grayGuarantee)
        return {{DEFRGB2CMYK_Gray, BigEndianHost() ? "DEFRGB2CMYK_MacG" : "DEFRGB2CMYK_Gray"}, 4, Reads::Rgb8};
    return {{DEFRGB2CMYK, BigEndianHost() ? "DEFRGB2CMYK_Mac" : "DEFRGB2CMYK"}, 4, Reads::Rgb8};
}

// A converter reads its samples at fixed widths: refuse a job whose input line
// is narrower (fewer channels) or of the other sample size.
bool Fits(const SourceInfo* s, Reads r)
{
    // Extra channels are accepted: a four-channel 8-bit line fits Rgb8.
    switch (r) {
    case Reads::Gray8: return !s->is16Bit && s->channelsIn >= 1;
    case Reads::Rgb8: return !s->is16Bit && s->channelsIn >= 3;
    case Reads::Gray16: return s->is16Bit && s->channelsIn >= 1;
    case Reads::Rgb16: return s->is16Bit && s->channelsIn >= 3;
    }
    return false;
}

// The chosen converter goes into the slot at slotCount, which is not counted yet
// (StartColorConvert counts it once the table is in); the result is the table kind
// or a negative code.
int InstallConverter(int job, ConverterChoice (*choose)(const Codes&))
{
    SourceInfo* s = KmvJob(job);
    if (!s)
        return KMV_ERR_COLOR_RECORD;
    const ConverterChoice c = choose(CodesOf(s));
    // A missing function has two meanings: a negative kind is the chooser's refusal and is
    // returned as it is, any other kind means the family is absent.
    if (!c.slot.fn)
        return c.kind < 0 ? c.kind : KMV_ERR_FAMILY_ABSENT;
    // Tested before the slot is filled, so a job that does not fit keeps its slot table unchanged.
    if (!Fits(s, c.reads))
        return KMV_ERR_CONVERTER_FIT;
    if (!kmv::FillSlot(s, c.slot))
        return kSlotTableFull;
    return c.kind;
}

} // namespace

extern "C" int InportLutFunction(int job) { return InstallConverter(job, ChooseLut); }
extern "C" int InportIcmFunction(int job) { return InstallConverter(job, ChooseIcm); }

extern "C" int InportSpcFunction(int job)
{
    const int r = InstallConverter(job, ChooseSpc);
    if (r < 0)
        return r;
    const SourceInfo* s = KmvJob(job);
    // The converter just installed is still at slotCount, since StartColorConvert has not counted
    // it yet. The result of SpcSetUp then replaces the kind, so a negative one stops the start.
    return kmv::SpcNeedsTables(s->slotFn[s->slotCount]) ? kmv::SpcSetUp(job) : r;
}

// Every DEF installation sets the byte-order globals its converters read.
extern "C" int InportDefFunction(int job)
{
    SetByteOrderGlobals();
    return InstallConverter(job, ChooseDef);
}

extern "C" int InportColorTable(int kind, int job)
{
    // An installer's error passes straight through, which lets StartColorConvert hand over the
    // result without testing it first.
    if (kind < 0)
        return kind;
    SourceInfo* s = KmvJob(job);
    if (!s)
        return KMV_ERR_COLOR_RECORD;
    const int k = kind & 15;
    if (k == KMV_TABLE_TRILINEAR || k == KMV_TABLE_TETRA || k == KMV_TABLE_1D) {
        char name[256] = {};
        // One buffer serves as both names because these kinds load a single file; the ICM branch
        // below needs an input and an output name.
        const int selector = GetColorFileName(s->HTPath, name, name, s->HTMediaI, s->outputMedia, kind);
        if (selector < 0)
            return selector;
        const int r = k == KMV_TABLE_1D ? Initial1DLUT(name, kind, selector, job)
                                        : Initial3DLUT(name, kind, selector, job);
        // The loaders return a byte count, for example 19652 for a 17-point table, which is
        // replaced by the kind. A missing file is no error here: both loaders then build a default
        // table.
        return r < 0 ? r : kind;
    }
    if (k == KMV_TABLE_ICM) {
        if (!s->colorConvertRec)
            return KMV_ERR_COLOR_RECORD;
        char inName[256] = {}, outName[256] = {};
        const int code = GetColorFileName(s->HTPath, inName, outName, s->HTMediaI, s->outputMedia, kind);
        if (code < 0)
            return code;
        const int32_t flags = 1;
        // The old form is released before the new one is stored. If InitialICMForm fails, the null
        // it returns overwrites the old pointer, so EndColorConvert cannot release that form
        // twice.
        ReleaseICMForm(s->colorConvertRec->icmForm);
        s->colorConvertRec->icmForm = InitialICMForm(outName, inName, code, &flags);
        return s->colorConvertRec->icmForm ? kind : KMV_ERR_ICM_FORM;
    }
    return kind;
}

extern "C" int StartColorConvert(int job)
{
    SourceInfo* s = KmvJob(job);
    if (!s)
        return KMV_ERR_COLOR_RECORD;
    const int family = static_cast<int>(s->HTMethod & KMV_METHOD_FAMILY_MASK);
    // Family 0 means no conversion stage: the slot count is returned unchanged and nothing is
    // allocated.
    if (family == 0)
        return s->slotCount;
    // A repeated start drops the earlier record first, or its tables and forms would leak.
    if (s->colorConvertRec)
        EndColorConvert(job);
    auto* rec = static_cast<ColorConvertInfo*>(std::calloc(1, sizeof(ColorConvertInfo)));
    if (!rec)
        return KMV_ERR_COLOR_RECORD;
    // Attached before anything else can fail. The error returns below free nothing, so the record
    // waits for EndColorConvert or the next start.
    s->colorConvertRec = rec;
    std::free(s->convLine);
    // Eight bytes per pixel hold four 16-bit or eight 8-bit samples, and the line never has fewer
    // than 256 pixels: a width of 100 gets 2048 bytes, a width of 2480 gets 19840.
    const size_t pixels = s->pixelsPerLine > 256 ? static_cast<size_t>(s->pixelsPerLine) : 256;
    s->convLine = static_cast<uint8_t*>(std::calloc(pixels, 8));
    if (!s->convLine)
        return KMV_ERR_COLOR_LINE;
    rec->channelsOut = static_cast<uint8_t>(ChannelNumber(s->HTColorO));

    int kind;
    switch (family) {
    case 1: kind = InportLutFunction(job); break;
    case 2: kind = InportIcmFunction(job); break;
    case 8: kind = InportSpcFunction(job); break;
    // Any other non-zero family value uses the DEF converters.
    default: kind = InportDefFunction(job); break;
    }
    const int r = InportColorTable(kind, job);
    // Returning before the count leaves the filled slot outside slotCount, and a later start
    // overwrites it.
    if (r < 0)
        return r;
    // Codes above 10 are the 16-bit ones. Both pointers are views of the job's line buffers, not
    // owned by the record, so they go stale if either buffer is reallocated.
    if (s->HTColorI > 10)
        rec->in16 = reinterpret_cast<uint16_t*>(s->pixelLine);
    if (s->HTColorO > 10)
        rec->out16 = reinterpret_cast<uint16_t*>(s->convLine);
    // The installer filled the slot at slotCount (function and name) and checked it lies inside
    // the table: the conversion keeps it.
    return ++s->slotCount;
}

extern "C" int EndColorConvert(int job)
{
    SourceInfo* s = KmvJob(job);
    // Without a record there is nothing to free, so calling this twice, or for a job that never
    // started, returns 0.
    if (!s || !s->colorConvertRec)
        return 0;
    ColorConvertInfo* rec = s->colorConvertRec;
    // table16 is not freed separately: after Initial1DLUT it points to the same block as table.
    // The converted line belongs to the job and stays allocated.
    std::free(rec->table);
    ReleaseICMForm(rec->icmForm);
    ReleaseICMForm(rec->icmForm2);
    std::free(rec);
    s->colorConvertRec = nullptr;
    return 0;
}

extern "C" int UpdateHaldenTonerSave(int job, int level)
{
    // Returns the job handle on every path, so the result does not tell whether anything was set.
    // A level below 1 leaves the current curves in place; it does not restore the plain ones.
    if (level < 1)
        return job;
    SourceInfo* s = KmvJob(job);
    if (!s)
        return job; // not an active job: nothing to set
    // Initial3DLUT reads this level when it chooses the CMYK tables, so it must be set before
    // StartColorConvert. A job already started keeps the tables it has loaded.
    s->tonerSaveLevel = level & 3;
    WriteIntLogFile("NewTonerSave", level);
    const uint8_t* toner = TONERGRAY;
    const uint8_t* gray = TONERGRAY;
    switch (level) {
    case 1: toner = TONERSAVELIGHT, gray = GRAYSAVELIGHT; break;
    case 2: toner = TONERSAVELIGHTER, gray = GRAYSAVELIGHTER; break;
    case 3: toner = TONERSAVELIGHTEST, gray = GRAYSAVELIGHTEST; break;
    default: break;
    }
    // Process-wide on purpose: the curves of every job change.
    kmv::StoreShared(TonerCurve, toner);
    kmv::StoreShared(GrayCurve, gray);
    return job;
}

extern "C" int UpdateMatrixConvert(int job, const double* matrix, int n, const uint16_t* t0, const uint16_t* t1,
                                   const uint16_t* t2)
{
    WriteIntLogFile("UpdateMatrix", n);
    SourceInfo* s = KmvJob(job);
    if (!s) {
        WriteStrLogFile("UpdateMatrix", "Job initial error");
        return KMV_ERR_MATRIX_JOB;
    }
    ColorConvertInfo* rec = s->colorConvertRec;
    // The record comes from StartColorConvert, which therefore has to run first; a later restart
    // allocates a new record and loses the weights and tables set here.
    if (!rec) {
        WriteStrLogFile("UpdateMatrix", "Color initial error");
        return KMV_ERR_MATRIX_COLOR_REC;
    }
    if ((s->HTMethod & KMV_METHOD_FAMILY_MASK) != 8) {
        WriteStrLogFile("UpdateMatrix", "Not matrix convert");
        return KMV_ERR_MATRIX_NOT_MATRIX;
    }
    // Accepts code 2 and its 16-bit counterpart 12, since 12 % 10 is 2.
    if (s->HTColorI % 10 != 2) {
        WriteStrLogFile("UpdateMatrix", "Matrix color error");
        return KMV_ERR_MATRIX_CODES;
    }
    // A null matrix keeps the current weights. They are stored before the gamma tables are
    // checked, so a call that returns a gamma error below has still changed the matrix.
    if (matrix)
        for (int i = 0; i < 9; ++i)
            rec->coef[i] = FixedCoefficient(matrix[i]);
    // The matrix family's 16-bit jobs hold three tables of 65536 entries; an
    // 8-bit job's 1024-entry tables (or a job without tables) cannot take them.
    constexpr int kEntries = 65536;
    const bool wide = rec->table16 && (s->HTColorI > 10 || s->HTColorO > 10);
    if (n != kEntries || !wide) {
        WriteStrLogFile("UpdateMatrix", "Gamma table size error");
        return KMV_ERR_MATRIX_GAMMA_SIZE;
    }
    // All three are checked before the first copy, so a missing table never leaves a mix of old
    // and new curves.
    if (!t0 || !t1 || !t2) {
        WriteStrLogFile("UpdateMatrix", "Gamma table missing");
        return KMV_ERR_MATRIX_GAMMA_NULL;
    }
    // The three tables lie back to back in table16, starting at entries 0, 65536 and 131072, so
    // the block must hold 196608 entries.
    std::memcpy(rec->table16, t0, kEntries * sizeof(uint16_t));
    std::memcpy(rec->table16 + kEntries, t1, kEntries * sizeof(uint16_t));
    std::memcpy(rec->table16 + 2 * kEntries, t2, kEntries * sizeof(uint16_t));
    rec->customGamma = 1;
    // Logs the middle entry of each table, read back from the record, to show what was stored.
    WriteIntLogFile4("UpdateForTavrin", rec->customGamma, rec->table16[32768], rec->table16[kEntries + 32768],
                     rec->table16[2 * kEntries + 32768]);
    return 0;
}
