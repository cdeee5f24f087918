/*
 * CIS information: the host's chip layout and colour registration data for a job
 * (StartCisInfoJob), the taps of a sub-line offset (Distance2Filter), and the installer,
 * status switch and release of the two stages they ask for: the registration window,
 * first in the chain, and the chip-gap fill right after it.
 */
#include "core/kmv_core.h"

#include "scan/cis_regist.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" {
KMV_EXPORT uint8_t CisGapSet[32];
}

namespace {

// Window rows a host may ask for; far more than any sensor offset needs.
constexpr int kMaxWindowLines = 63;

// Null for an unknown job as well as for a job without registration; the callers hand the result
// on unchecked.
KmvLineWindow* WindowOf(int job)
{
    SourceInfo* info = KmvJob(job);
    return info != nullptr && info->registRec != nullptr ? &info->registRec->window : nullptr;
}

// Also copes with a record whose set-up stopped half way, since the members not yet allocated are
// null and free ignores them. Clearing registRec makes a second call harmless.
void FreeRegist(SourceInfo* info)
{
    RegistSetting* rec = info->registRec;
    if (rec == nullptr)
        return;
    free(rec->tapSums);
    free(rec->rowPointers);
    KmvWindowFree(&rec->window);
    free(rec->taps);
    free(rec);
    info->registRec = nullptr;
}

// The widened-line entry is dropped first because it identifies the layout by its address. A later
// record could be allocated at the same address and would otherwise match the old entry.
void FreeChip(int job, SourceInfo* info)
{
    KmvCisSetWidened(job, nullptr, nullptr, 0);
    CISChipSetting* rec = info->cisChipRec;
    if (rec == nullptr)
        return;
    free(rec->cisMode);
    free(rec);
    info->cisChipRec = nullptr;
}

// Chips a mode-3 table describes: 15 when chips 12 to 14 carry any offset, else 12.
int ChipCount(const int16_t* table)
{
    // Entries 36 to 44 are the three channels of chips 12 to 14. They are read in either case, so
    // a host table must hold 45 values even when it describes 12 chips.
    int sum = 0;
    for (int i = 36; i < 45; i++)
        sum += table[i];
    return sum != 0 ? 15 : 12;
}

// Chips of the row that a line of w pixels spans, from its first chip.
int64_t ChipsSpanned(const CISChipSetting* chip, int w)
{
    // The first chip may be cut short by the offset; the rest is rounded up to whole chips. With
    // firstBoundary 100 and chipWidth 300, a line of 700 pixels spans 3 chips and one of 701 spans
    // 4.
    if (w <= chip->firstBoundary)
        return 1;
    return 1 + (static_cast<int64_t>(w) - chip->firstBoundary + chip->chipWidth - 1) / chip->chipWidth;
}

// Bytes of the widened input line of the widening gap fill.
int64_t WidenedBytes(const SourceInfo* info, int gap, int chipWidth)
{
    // Rounding up covers the worst case of a joint right at the start of the line. 1000 pixels
    // with chipWidth 300 allow for 4 joints; with 3 channels, a gap of 2 and 8-bit samples this
    // adds 24 bytes. is16Bit serves as the shift count and so has to be 0 or 1.
    const int64_t joints = (static_cast<int64_t>(info->pixelsPerLine) + chipWidth - 1) / chipWidth;
    return static_cast<int64_t>(info->lineBytes) + 1 +
           ((static_cast<int64_t>(info->channelsIn) * gap * joints) << info->is16Bit);
}

int SetChipLayout(int job, SourceInfo* info, int cisMode, int gapPixels, int chipOffset, int chipWidth)
{
    WriteIntLogFile4("CISChipSetting", gapPixels, chipOffset, chipWidth, 64);
    if (chipWidth <= 0 || chipOffset < 0)
        return KMV_CIS_ERR_CHIP_LAYOUT;
    // All arguments are checked before the old layout is freed, so a rejected request leaves the
    // job as it was.
    if (gapPixels < 0 || (gapPixels > 0 && WidenedBytes(info, gapPixels, chipWidth) > INT32_MAX))
        return KMV_CIS_ERR_GAP;
    FreeChip(job, info);
    auto* rec = static_cast<CISChipSetting*>(calloc(1, sizeof(CISChipSetting)));
    if (rec == nullptr)
        return KMV_CIS_ERR_CHIP_RECORD;
    // Attached to the job at once, so that FreeChip can release the record even if a later step
    // here fails.
    info->cisChipRec = rec;
    rec->gapPixels = gapPixels;
    rec->chipOffset = chipOffset;
    rec->chipWidth = chipWidth;
    // Lies between 1 and chipWidth, never 0: an offset of 700 with chipWidth 300 gives 200, and
    // the line starts in chip 2. An offset that is a multiple of chipWidth gives a full first
    // chip.
    rec->firstBoundary = chipWidth - chipOffset % chipWidth;
    rec->chipAtStart = chipOffset / chipWidth;
    rec->cisMode = static_cast<int32_t*>(malloc(sizeof(int32_t)));
    if (rec->cisMode == nullptr)
        return KMV_CIS_ERR_MODE_CELL;
    *rec->cisMode = cisMode;
    return 0;
}

// Checks a registration request against the job before anything is allocated.
int CheckRegist(const SourceInfo* info, int mode, int size, const void* table)
{
    // Mode 1 uses a fixed window of 3 rows and no taps, so neither size nor table is looked at.
    if (mode == 1)
        return 0;
    // The window is centred on one row: an even size would hold one line more than it delays.
    if (size <= 0 || size > kMaxWindowLines || size % 2 == 0 ||
        static_cast<int64_t>(size) * info->lineBytes > INT32_MAX)
        return KMV_CIS_ERR_WINDOW_SIZE;
    // The table holds size taps for each of three channels, one channel after the other. Their sum
    // is later kept in an int8_t by SetRegist, hence the limit of 127, and it must be positive.
    if (mode == 2) {
        const auto* taps = static_cast<const int8_t*>(table);
        for (int k = 0; k < 3; k++) {
            int sum = 0;
            for (int t = 0; t < size; t++)
                sum += taps[k * size + t];
            if (sum < 1 || sum > 127)
                return KMV_CIS_ERR_TAP_SUM;
        }
        return 0;
    }
    // The CIS mode reads five taps per chip and channel and walks the chip layout.
    if (size != 5)
        return KMV_CIS_ERR_WINDOW_SIZE;
    // The layout may come from this call or an earlier one, but it must be set before registration
    // is checked.
    const CISChipSetting* chip = info->cisChipRec;
    if (chip == nullptr || chip->chipWidth <= 0)
        return KMV_CIS_ERR_CHIP_LAYOUT;
    // Each chip the line reaches needs its own taps. Offset 700, chipWidth 300 and 3000 pixels
    // start at chip 2 and span 11 chips, 13 in all: too many for a table of 12, but enough with
    // 15.
    if (chip->chipAtStart + ChipsSpanned(chip, info->pixelsPerLine) > ChipCount(static_cast<const int16_t*>(table)))
        return KMV_CIS_ERR_CHIP_COUNT;
    return 0;
}

// Mode 3: the host's per-chip offsets, rewritten for the sensor's orientation, become five
// taps per chip and channel.
int SetChipTaps(RegistSetting* rec, int16_t* table, int cisMode)
{
    // The count is taken before the table is rewritten, because mirroring would move the entries
    // ChipCount looks at. Taps are stored by chip, then channel, then window row.
    const int chips = ChipCount(table);
    const int size = rec->window.k;
    rec->taps = static_cast<int8_t*>(calloc(static_cast<size_t>(size) * chips * 3, 1));
    if (rec->taps == nullptr)
        return KMV_CIS_ERR_CHIP_TAPS;
    for (int i = 0; i < chips; i++)
        WriteIntLogFile4("ChipInfo", i, table[i * 3], table[i * 3 + 1], table[i * 3 + 2]);
    // A last digit of 1 mirrors the chip order, chip 0 changing places with chip 11 of 12. This
    // and the next branch change the host's own table, so a host that passes it again passes the
    // rewritten offsets.
    if (cisMode % 10 == 1) {
        for (int i = 0; i < chips / 2; i++)
            for (int k = 0; k < 3; k++) {
                const int16_t t = table[i * 3 + k];
                table[i * 3 + k] = table[(chips - 1 - i) * 3 + k];
                table[(chips - 1 - i) * 3 + k] = t;
            }
    } else if (cisMode % 10 == 2) {
        // Reverses the direction relative to the middle channel: offsets 10, 4, -6 become 2, -4,
        // -14. The old middle value is saved in g because all three results need it.
        for (int i = 0; i < chips; i++) {
            int16_t* t = table + i * 3;
            const int g = t[1];
            t[0] = static_cast<int16_t>(t[0] - 2 * g);
            t[1] = static_cast<int16_t>(-g);
            t[2] = static_cast<int16_t>(t[2] - 2 * g);
        }
    }
    for (int i = 0; i < chips; i++)
        for (int k = 0; k < 3; k++)
            Distance2Filter(table[i * 3 + k], rec->taps + static_cast<size_t>(i * 3 + k) * size);
    return 0;
}

// Replaces any earlier registration. It expects arguments that CheckRegist has accepted, since
// sizes and tap sums aren't checked again here.
int SetRegist(SourceInfo* info, int cisMode, int mode, int size, void* table)
{
    FreeRegist(info);
    auto* rec = static_cast<RegistSetting*>(calloc(1, sizeof(RegistSetting)));
    if (rec == nullptr)
        return KMV_CIS_ERR_REGIST_RECORD;
    // Owned by the job from here on: every error return below leaves a partial record that
    // FreeRegist can release and InstallRegist refuses.
    info->registRec = rec;
    rec->window.savedResume = -1;
    if (mode == 1) {
        rec->window.k = 3;
        rec->registFilter = Regist24QuickCCD;
    } else if (mode == 2) {
        rec->window.k = size;
        rec->taps = static_cast<int8_t*>(malloc(static_cast<size_t>(size) * 3));
        if (rec->taps == nullptr)
            return KMV_CIS_ERR_ARRAY_TAPS;
        memcpy(rec->taps, table, static_cast<size_t>(size) * 3);
        rec->registFilter = Regist24ArrayCCD;
    } else {
        rec->window.k = size;
        if (const int rc = SetChipTaps(rec, static_cast<int16_t*>(table), cisMode); rc < 0)
            return rc;
        rec->registFilter = Regist24ArrayCIS;
    }
    const int k = rec->window.k;
    WriteIntLogFile("RegistSize", k);
    rec->rowPointers = static_cast<uint8_t**>(calloc(static_cast<size_t>(k), sizeof(uint8_t*)));
    if (rec->rowPointers == nullptr)
        return KMV_CIS_ERR_ROW_POINTERS;
    rec->tapSums = static_cast<int8_t*>(calloc(3, 1));
    if (rec->tapSums == nullptr)
        return KMV_CIS_ERR_TAP_SUMS;
    // Mode 1 has no taps and keeps the zeros from calloc. In mode 3 this adds up the taps of the
    // first chip only, which is enough because Distance2Filter makes every set sum to 64.
    if (mode != 1)
        for (int c = 0; c < 3; c++) {
            int8_t sum = 0;
            for (int t = 0; t < k; t++)
                sum = static_cast<int8_t>(sum + rec->taps[c * k + t]);
            rec->tapSums[c] = sum;
        }
    return 0;
}

// Meant for the 8-bit filters that SetRegist stores; Regist24ArrayCCD is the one that takes the
// last return.
KMVRegistFilterFn Twin16(KMVRegistFilterFn f)
{
    if (f == Regist24QuickCCD)
        return Regist48QuickCCD;
    if (f == Regist24ArrayCIS)
        return Regist48ArrayCIS;
    return Regist48ArrayCCD;
}

// A filter added to the installer needs a line here too, or it will be installed under the name in
// the last return.
const char* FilterName(KMVRegistFilterFn f)
{
    if (f == Regist24QuickCCD)
        return "Regist24QuickCCD";
    if (f == Regist48QuickCCD)
        return "Regist48QuickCCD";
    if (f == Regist24ArrayCIS)
        return "Regist24ArrayCIS";
    if (f == Regist48ArrayCIS)
        return "Regist48ArrayCIS";
    if (f == Regist24DefaultCIS)
        return "Regist24DefaultCIS";
    if (f == Regist48ArrayCCD)
        return "Regist48ArrayCCD";
    return "Regist24ArrayCCD";
}

// Keeps function and name together, so that both come from the same choice.
struct GapChoice {
    KMVSlotFn fn;
    const char* name;
};

// Modes below 11 take the widening functions, the others the in-place ones. The same limit decides
// in InstallGap whether the line is enlarged, so both must change together. A gap of 1 gives the
// same value in the N functions; the separate one just skips the general formula.
GapChoice ChooseGap(int cisMode, int gap, bool wide)
{
    if (cisMode < 11) {
        if (gap == 1)
            return wide ? GapChoice{CisGap48Normal, "CisGap48Normal"} : GapChoice{CisGap24Normal, "CisGap24Normal"};
        return wide ? GapChoice{CisGap48NormalN, "CisGap48NormalN"} : GapChoice{CisGap24NormalN, "CisGap24NormalN"};
    }
    // The Quick3 and Quick4 fills write exactly 3 and 4 pixels whatever the layout says, so they
    // may be chosen for those gaps alone. A gap of 2 goes to the general function.
    switch (gap) {
    case 1:
        return wide ? GapChoice{CisGap48Quick1, "CisGap48Quick1"} : GapChoice{CisGap24Quick1, "CisGap24Quick1"};
    case 3:
        return wide ? GapChoice{CisGap48Quick3, "CisGap48Quick3"} : GapChoice{CisGap24Quick3, "CisGap24Quick3"};
    case 4:
        return wide ? GapChoice{CisGap48Quick4, "CisGap48Quick4"} : GapChoice{CisGap24Quick4, "CisGap24Quick4"};
    default:
        return wide ? GapChoice{CisGap48QuickN, "CisGap48QuickN"} : GapChoice{CisGap24QuickN, "CisGap24QuickN"};
    }
}

int InstallRegist(SourceInfo* info)
{
    RegistSetting* rec = info->registRec;
    // A set-up that failed half way left a record without its buffers.
    if (rec->rowPointers == nullptr || rec->tapSums == nullptr)
        return KMV_CIS_ERR_ROW_POINTERS;
    // The 16-bit variant is picked only now, so SetRegist can work with the 8-bit names. For 8-bit
    // jobs the taps of mode 3 always sum to 64 over 5 rows, which leads to Regist24DefaultCIS.
    if (info->is16Bit)
        rec->registFilter = Twin16(rec->registFilter);
    else if (rec->registFilter == Regist24ArrayCIS && rec->window.k == 5 && rec->tapSums[1] == 64)
        rec->registFilter = Regist24DefaultCIS;
    static const KmvWindowLoops loops = {RegistFirstLoop, RegistMiddleLoop, RegistLastLoop};
    // The size is read before KmvWindowFree and passed in again, so the new window doesn't depend
    // on what the release leaves in the record.
    const int k = rec->window.k;
    KmvWindowFree(&rec->window);
    return KmvWindowInstall(info, &rec->window, k, info->lineBytes, rec->registFilter, nullptr, &loops,
                            FilterName(rec->registFilter), KMV_CIS_ERR_WINDOW, KMV_CIS_ERR_WINDOW_SIZE);
}

int InstallGap(int job, SourceInfo* info)
{
    CISChipSetting* chip = info->cisChipRec;
    const int mode = *chip->cisMode;
    // Only the widening fill needs a longer line; the in-place fill stays within the existing
    // width. The size is computed afresh from the job's current line data.
    if (mode < 11) {
        const int64_t bytes = WidenedBytes(info, chip->gapPixels, chip->chipWidth);
        if (bytes > INT32_MAX)
            return KMV_CIS_ERR_GAP;
        auto* line = static_cast<uint8_t*>(realloc(info->pixelLine, static_cast<size_t>(bytes)));
        // When realloc fails the old line is still valid and still owned by the job, since
        // pixelLine hasn't been overwritten.
        if (line == nullptr)
            return KMV_CIS_ERR_ARRAY_TAPS;
        info->pixelLine = line;
        // Records the new address together with the layout. The widening fill compares both, so if
        // pixelLine is later replaced it passes the line on instead of writing beyond its end.
        KmvCisSetWidened(job, chip, line, static_cast<size_t>(bytes));
    }
    const GapChoice gap = ChooseGap(mode, chip->gapPixels, info->is16Bit != 0);
    // Has to be read before the append, which changes slotCount.
    chip->gapSlot = info->slotCount;
    return KmvAppendSlot(info, gap.fn, gap.name, KMV_CIS_ERR_SLOTS);
}

} // namespace

extern "C" {

// Splits an offset in 1/64 rows between the two nearest rows of a five-row window, taps[2] being
// the centre. An offset of 40 gives 0, 40, 24, 0, 0; 96 gives 32, 32, 0, 0, 0; -20 gives 0, 0, 44,
// 20, 0. Beyond 128 either way the outermost row gets all 64. Returns the number of taps written.
int Distance2Filter(int16_t offset, int8_t* taps)
{
    int t0 = 0, t1 = 0, t3 = 0, t4 = 0;
    // Widened to int so that negating the lowest int16_t value can't overflow.
    const int d = offset;
    if (d >= 0) {
        if (d <= 64) {
            t1 = d;
        } else if (d <= 128) {
            t0 = d - 64;
            t1 = 128 - d;
        } else {
            t0 = 64;
        }
    } else {
        const int e = -d;
        if (e <= 64) {
            t3 = e;
        } else if (e <= 128) {
            t4 = e - 64;
            t3 = 128 - e;
        } else {
            t4 = 64;
        }
    }
    taps[0] = static_cast<int8_t>(t0);
    taps[1] = static_cast<int8_t>(t1);
    taps[2] = static_cast<int8_t>(64 - t0 - t1 - t3 - t4);
    taps[3] = static_cast<int8_t>(t3);
    taps[4] = static_cast<int8_t>(t4);
    return 5;
}

// Returns the job number on success and a negative code on failure. If registration is refused,
// the chip layout set just before stays in place. Nothing enters the job's chain until
// CheckCisInfo runs.
int StartCisInfoJob(int job, int cisMode, int gapPixels, int chipOffset, int chipWidth, int registMode,
                    int registSize, void* chipTable)
{
    WriteIntLogFile4("StartCisInfoJob", job, cisMode, registMode, registSize);
    if (SOURCEINF == nullptr)
        return KMV_CIS_ERR_NO_JOB_TABLE;
    SourceInfo* info = KmvJob(job);
    if (info == nullptr)
        return KMV_CIS_ERR_NO_JOB;
    // The layout comes first because CIS registration is checked against it. A cisMode of 0 leaves
    // an earlier layout untouched.
    if (cisMode != 0)
        if (const int rc = SetChipLayout(job, info, cisMode, gapPixels, chipOffset, chipWidth); rc < 0)
            return rc;
    if (registMode == 0)
        return job;
    // Registration aligns three colour channels; for other jobs the request is logged and skipped,
    // and the call still succeeds.
    if (info->channelsIn != 3) {
        WriteStrLogFile("RegistMode", "not RGB color");
        return job;
    }
    // Modes 2 and 3 read the table, so without one the request falls back to mode 1, whichever
    // mode was asked for.
    if (chipTable == nullptr) {
        registMode = 1;
        WriteIntLogFile("Null RegistMode", 1);
    }
    // Any other non-zero mode is the CIS mode.
    if (registMode != 1 && registMode != 2)
        registMode = 3;
    if (const int rc = CheckRegist(info, registMode, registSize, chipTable); rc < 0)
        return rc;
    if (const int rc = SetRegist(info, cisMode, registMode, registSize, chipTable); rc < 0)
        return rc;
    return job;
}

// These get just the job number, so each call looks the window up again instead of holding a
// pointer that FreeRegist could invalidate.
void RegistFirstLoop(int job) { KmvWindowFirst(job, WindowOf(job)); }
void RegistMiddleLoop(int job) { KmvWindowMiddle(job, WindowOf(job)); }
void RegistLastLoop(int job) { KmvWindowLast(job, WindowOf(job)); }

int UpdataCisInfoStatus(int mode, int job)
{
    return KmvWindowSwitch(mode, job, WindowOf(job));
}

// Returns the job's slot count after installing, 0 for an unknown job, or a negative code. If the
// gap stage fails, the registration stage installed before it is not taken back.
int CheckCisInfo(int job)
{
    SourceInfo* info = KmvJob(job);
    if (info == nullptr)
        return 0;
    if (info->registRec != nullptr)
        if (const int rc = InstallRegist(info); rc < 0)
            return rc;
    // A layout with gap 0 adds no stage; it then serves only the CIS registration, which needs the
    // chip bounds.
    if (info->cisChipRec != nullptr && info->cisChipRec->gapPixels != 0)
        if (const int rc = InstallGap(job, info); rc < 0)
            return rc;
    return info->slotCount;
}

// Returns how many of the two records were released, 0 to 2. A second call finds both pointers
// cleared and returns 0.
int EndCisInfo(int job)
{
    SourceInfo* info = KmvJob(job);
    if (info == nullptr)
        return 0;
    int count = 0;
    if (info->registRec != nullptr) {
        FreeRegist(info);
        count++;
    }
    if (info->cisChipRec != nullptr) {
        FreeChip(job, info);
        count++;
    }
    return count;
}

} // extern "C"
