/*
 * The push-style job interface and the chain driver: job creation, chain
 * building, line pushing with gap handling, flushing, and job release with
 * its timing report.
 */
#include "core/kmv_core.h"
#include "core/data_file.h"

#include "fixed_paths.h"

#include <cstdarg>
#include <cstring>
#include <iterator>
#include <string>
#include <sys/time.h>

extern "C" {

KMV_EXPORT uint32_t TimeInfo[5][25];
KMV_EXPORT uint32_t time1 = 0;
KMV_EXPORT pthread_mutex_t cs_mutex = PTHREAD_MUTEX_INITIALIZER;
KmvChainTraceFn KmvChainTrace = nullptr;

} // extern "C"

namespace {

// The stage chain in installation order, one line per stage: its installer, the status
// switch of a stage that holds lines back (null for one that does not), and its release
// (null where another entry releases it). CreateKMVCMS calls the installers from the top,
// CloseKMVCMS flushes the switched stages from the top, EndKMVCMS calls the releases from
// the bottom. A stage whose flush also counts the output lines of a skipped gap sets
// countsSkip: its switch-back takes the skip count and its result is the flush result.
struct Stage {
    int (*install)(int job);
    int (*status)(int mode, int job);
    int (*release)(int job);
    bool countsSkip = false;
};

constexpr Stage kChain[] = {
    {CheckCisInfo, UpdataCisInfoStatus, EndCisInfo},
    {StartDscrnScale, UpdataDscrnScaleStatus, EndDscrnScale},
    {CheckColorRemove, UpdataColorRemoveStatus, EndColorRemove},
    {CheckAdjustInput, nullptr, EndAdjustInOut}, // releases the output adjust stage too
    {StartGroundSearch, nullptr, EndGroundSearch},
    {CheckFilter, UpdataFilterStatus, EndFilter},
    {StartColorConvert, nullptr, EndColorConvert},
    {StartPixelToLine, nullptr, EndPixelToLine},
    {CheckAdjustOutput, nullptr, nullptr},
    {StartScaleOutput, UpdataScaleOutputStatus, EndScaleOutput, true},
    {StartGroundRemove, nullptr, EndGroundRemove},
    {StartHalftone, nullptr, EndHalftone},
    {StartRET, UpdataRETStatus, EndRET},
    {StartLineOutput, nullptr, EndLineOutput}, // closes the chain
};

template <typename Fn>
void Trace(Fn fn, int mode)
{
    if (KmvChainTraceFn trace = kmv::LoadShared(KmvChainTrace, std::memory_order_relaxed))
        trace(reinterpret_cast<const void*>(fn), mode);
}

enum { kOtherTime = 20, kInitialTime = 21, kFunctionTime = 22, kReleaseTime = 23, kTotalTime = 24 };

uint32_t* TimeRow(int job)
{
    return TimeInfo[job % 5];
}

void Appendf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

void Appendf(std::string& out, const char* format, ...)
{
    char line[256];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    out += line;
}

void LogParameters(const HTSettings* s)
{
    if (KmvLogResting(JOMVP_TIME_LOG))
        return;
    char when[64];
    KmvCalendarTime(when);
    std::string text;
    Appendf(text, "InitKMVCMS at %s", when);
    Appendf(text, "HTMethod   = %5d\n", static_cast<int>(s->HTMethod));
    Appendf(text, "HTWidth    = %5d\n", s->HTWidth);
    Appendf(text, "HTScaleX   = %5d\n", s->HTScaleX);
    Appendf(text, "HTScaleY   = %5d\n", s->HTScaleY);
    Appendf(text, "HTMediaI   = %5d\n", s->HTMediaI);
    Appendf(text, "HTMediaO   = %5d(Q=%d)\n", s->HTMediaO & 0xFF, s->HTMediaO >> 8);
    Appendf(text, "HTResolute = %5d\n", s->HTResolute);
    Appendf(text, "HTDescreen = %5d\n", s->HTDescreen);
    Appendf(text, "HTColorI   = %5d\n", s->HTColorI);
    Appendf(text, "HTColorO   = %5d\n", s->HTColorO);
    Appendf(text, "HTQualityX = %5d\n", s->HTQualityX);
    Appendf(text, "HTQualityY = %5d\n", s->HTQualityY);
    Appendf(text, "HTLevels   = %5d\n", s->HTLevels);
    Appendf(text, "HTFormat   = %5d\n", s->HTFormat);
    // A path may be long; it is written whole, and a missing one as "(null)".
    text += "HTPath     = ";
    text += s->HTPath ? s->HTPath : "(null)";
    text += "\n";
    text += "------------------------------------\n";
    Appendf(text, "ModelType  = %6d\n", 2);
    KmvAppendText(JOMVP_TIME_LOG, text.c_str());
}

void CreateDumpFiles()
{
    for (const char* name : {JOMVP_INPUT_DUMP, JOMVP_TAG_DUMP, JOMVP_OUTPUT_DUMP})
        if (FILE* f = KmvOpenTmpFile(name, "wb"))
            fclose(f);
}

void WriteReport(int job, const SourceInfo* info, int remain, int search)
{
    if (KmvLogResting(JOMVP_TIME_LOG))
        return;
    const uint32_t* row = TimeRow(job);
    std::string text;
    Appendf(text, "HTMethod   = %6d\n", static_cast<int>(info->HTMethod));
    Appendf(text, "Release Job= %6d\n", job);
    Appendf(text, "Remain  Job= %6d\n", remain);
    Appendf(text, "Search  Job= %6d\n", search);
    text += "====================================\n";
    int32_t other = static_cast<int32_t>(row[kFunctionTime]);
    for (int i = 0; i < KMV_SLOTS && info->slotNames != nullptr; i++) {
        const char* name = info->slotNames + i * KMV_SLOT_NAME;
        if (name[0] == '\0')
            break;
        char bounded[KMV_SLOT_NAME];
        memcpy(bounded, name, KMV_SLOT_NAME);
        bounded[KMV_SLOT_NAME - 1] = '\0';
        Appendf(text, "%d.%-20s=%6d\n", i, bounded, static_cast<int>(row[i]));
        other -= static_cast<int32_t>(row[i]);
    }
    Appendf(text, "Allocate(other)       =%6d\n", other);
    text += "------------------------------------\n";
    Appendf(text, "Function Time         =%6d\n", static_cast<int>(row[kFunctionTime]));
    Appendf(text, "Initial Time          =%6d\n", static_cast<int>(row[kInitialTime]));
    Appendf(text, "Release Time          =%6d\n", static_cast<int>(row[kReleaseTime]));
    text += "------------------------------------\n";
    const uint32_t kmv = row[kInitialTime] + row[kFunctionTime] + row[kReleaseTime];
    Appendf(text, "KMVCMS  Time          =%6d<===\n", static_cast<int>(kmv));
    Appendf(text, "Systen Loop Time      =%6d\n", static_cast<int>(row[kTotalTime] - kmv));
    text += "------------------------------------\n";
    Appendf(text, "Total time            =%6d\n", static_cast<int>(row[kTotalTime]));
    KmvAppendText(JOMVP_TIME_LOG, text.c_str());
}

} // namespace

extern "C" {

uint32_t GetTime(void)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<uint32_t>(static_cast<uint64_t>(tv.tv_sec) * 1000u + static_cast<uint64_t>(tv.tv_usec) / 1000u);
}

int KmvRunChainTimed(int job, SourceInfo* info, int stopAtSink)
{
    uint32_t* row = TimeRow(job);
    // The clock read that ends a slot's time starts the next slot's, unless a
    // dump hook runs between them: then the next slot's time starts after it.
    // The empty hook is not called.
    uint32_t start = 0;
    bool started = false;
    while (info->curSlot >= 0 && info->curSlot < info->endSlot) {
        const KMVDebugOutputFn hook = kmv::LoadShared(WriteDebugOutput, std::memory_order_relaxed);
        const bool dumping = hook != &WriteOutputEnpty;
        if (dumping)
            hook(job);
        const int s = info->curSlot;
        KMVSlotFn fn = info->slotFn[s];
        if (fn == nullptr)
            break;
        if (!started || dumping)
            start = GetTime();
        fn(job);
        const uint32_t end = GetTime();
        row[s] += end - start;
        start = end;
        started = true;
        if (stopAtSink && s == info->endSlot - 1)
            return 1;
    }
    return 0;
}

void KmvRunChain(int job, SourceInfo* info)
{
    KmvRunChainTimed(job, info, 0);
}

int InitKMVCMS(HTSettings* settings)
{
    if (settings == nullptr)
        return KMV_ERR_PIXEL_LINE;
    pthread_mutex_lock(&cs_mutex);
    const kmv::DataFileScope files;
    LogParameters(settings);
    kmv::StoreShared(WriteDebugInput, &WriteInputEnpty, std::memory_order_relaxed);
    kmv::StoreShared(WriteDebugOutput, &WriteOutputEnpty, std::memory_order_relaxed);
    if (VerifySettingFile(3, nullptr) == 1) {
        DebugBGRA = settings->HTColorI == KMV_COLOR_BGRA ? 1 : 0;
        kmv::StoreShared(WriteDebugInput, &WriteInputFile, std::memory_order_relaxed);
        kmv::StoreShared(WriteDebugOutput, &WriteOutputFile, std::memory_order_relaxed);
        CreateDumpFiles();
    }
    if (VerifySettingFile(1, nullptr) == 1)
        settings->HTMediaO = (settings->HTMediaO & 0xFF) + 0x400;
    time1 = GetTime();
    memcpy(&IMAGESET, settings, sizeof IMAGESET);
    const int result = StartLineAlloc(0);
    pthread_mutex_unlock(&cs_mutex);
    return result;
}

int KmvBuildChain(int job, int (*lineOutput)(int job))
{
    SourceInfo* info = KmvJob(job);
    if (info == nullptr)
        return KMV_ERR_PIXEL_LINE;
    const kmv::DataFileScope files;
    for (const Stage& stage : kChain) {
        int (*install)(int) = stage.install == StartLineOutput ? lineOutput : stage.install;
        Trace(install, 0);
        const int r = install(job);
        if (r < 0)
            return r;
    }
    uint32_t* row = TimeRow(job);
    memset(row, 0, sizeof TimeInfo[0]);
    row[kTotalTime] = time1;
    row[kInitialTime] = GetTime() - time1;
    // Nothing runs before the first line is taken.
    info->curSlot = info->resumeSlot = info->endSlot;
    return job;
}

int CreateKMVCMS(int job)
{
    return KmvBuildChain(job, StartLineOutput);
}

int StartKMVCMS(HTSettings* settings)
{
    const int job = InitKMVCMS(settings);
    if (job < 0)
        return job;
    const int r = CreateKMVCMS(job);
    return r < 0 ? r : job;
}

int KMVCMS(int job, uint8_t* pixels, uint8_t* tags, int lines, int firstLine)
{
    SourceInfo* info = KmvJob(job);
    if (info == nullptr || lines < 0 || (lines > 0 && pixels == nullptr))
        return 0;
    kmv::LoadShared(WriteDebugInput, std::memory_order_relaxed)(job, pixels, tags, lines);
    const uint32_t start = GetTime();

    if (info->slotCount < firstLine) {
        const int gap = firstLine - info->slotCount;
        if (gap <= info->lineDelay) {
            for (int i = 0; i < gap; i++) {
                WhiteAllocFunction(&pixels, &tags, job);
                KmvRunChain(job, info);
            }
        } else {
            const int outputLines = CloseKMVCMS(gap, job);
            if (info->SkipLines != nullptr)
                info->SkipLines(outputLines);
        }
    }
    for (int i = 0; i < lines; i++) {
        LineAllocFunction(&pixels, &tags, job);
        KmvRunChain(job, info);
    }
    info->slotCount = firstLine + lines;
    TimeRow(job)[kFunctionTime] += GetTime() - start;
    return lines;
}

int KmvFlushChain(int job, SourceInfo* info, int skipLines, int* phase, int stopAtSink, int* lines)
{
    *lines = info->endSlot;
    int k = 0;
    for (const Stage& stage : kChain)
        if (stage.status != nullptr)
            k++;
    if (*phase < 0 || *phase > k)
        return 0; // a phase no drain has: the drain is over
    k = 0;
    for (const Stage& stage : kChain) {
        if (stage.status == nullptr)
            continue;
        k++;
        if (*phase == k - 1) {
            Trace(stage.status, -3);
            KmvStartDrain(job, info, stage.status);
            *phase = k;
        }
        // A drain interrupted after a delivered line goes on from curSlot here;
        // the switch-back of the stages drained before repeats without effect.
        if (KmvRunDrain(job, info, stopAtSink))
            return 1;
        const int back = stage.countsSkip ? skipLines : -1;
        Trace(stage.status, back);
        const int r = stage.status(back, job);
        if (stage.countsSkip)
            *lines = r;
    }
    return 0;
}

int CloseKMVCMS(int skipLines, int job)
{
    SourceInfo* info = KmvJob(job);
    if (info == nullptr)
        return 0;
    int phase = 0, lines = 0;
    KmvFlushChain(job, info, skipLines, &phase, 0, &lines);
    return lines;
}

int KmvReleaseChain(int job, SourceInfo* info, int remain, int search)
{
    int count = 1;
    for (size_t i = std::size(kChain); i-- > 0;) {
        if (kChain[i].release == nullptr)
            continue;
        Trace(kChain[i].release, 0);
        count += kChain[i].release(job);
    }
    uint32_t* row = TimeRow(job);
    const uint32_t now = GetTime();
    row[kReleaseTime] = now - row[kReleaseTime];
    row[kTotalTime] = now - row[kTotalTime];
    WriteReport(job, info, remain, search);
    return count;
}

int EndKMVCMS(int job)
{
    // The handle is checked before anything is written.
    SourceInfo* info = KmvJob(job);
    if (info == nullptr)
        return 0;
    uint32_t* row = TimeRow(job);
    row[kReleaseTime] = GetTime();

    pthread_mutex_lock(&cs_mutex);
    const int remain = KmvCountActiveJobs() - 1;
    const int search = remain == 0 ? 0 : KMVJOBCOUNTER;
    pthread_mutex_unlock(&cs_mutex);

    CloseKMVCMS(0, job);

    // The record stays reachable through its handle while its stages release.
    int count = KmvReleaseChain(job, info, remain, search);

    pthread_mutex_lock(&cs_mutex);
    kmv::StoreShared(info->jobIndex, -1);
    if (KmvCountActiveJobs() == 0)
        kmv::StoreShared(KMVJOBCOUNTER, 0);
    count += EndLineAlloc(job) - 1;
    pthread_mutex_unlock(&cs_mutex);
    return count;
}

} // extern "C"
