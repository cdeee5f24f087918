/*
 * The library's logs ("TimeInfo.txt", "TrcInfo.txt"), the raw dumps of input
 * and output lines, and the load and unload hooks.
 *
 * Every writer opens its file, writes one line and closes it again; a file
 * that cannot be opened loses the line silently. Files live in the temporary
 * directory and are opened the safe way (no symlinks, own regular files only).
 * A process-wide lock keeps lines of concurrent jobs whole.
 */
#include "core/kmv_core.h"

#include "fixed_paths.h"

#include <climits>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <unistd.h>

extern "C" {

KMV_EXPORT KMVDebugInputFn WriteDebugInput = WriteInputEnpty;
KMV_EXPORT KMVDebugOutputFn WriteDebugOutput = WriteOutputEnpty;
KMV_EXPORT uint8_t DebugBGRA = 0;

} // extern "C"

namespace {

pthread_mutex_t logLock = PTHREAD_MUTEX_INITIALIZER;

// The two logs; anything else goes through KmvOpenTmpFile unguarded by the retry below.
enum Log { kTimeLog, kTrcLog, kOtherLog };

void AppendLine(Log log, const char* file, const char* format, ...) __attribute__((format(printf, 3, 4)));

// A log that could not be opened is not tried again for this long: a line per
// input line must not cost a failed open each (a missing temporary directory).
// A different path (TMPDIR changed) is tried at once. Guarded by logLock.
constexpr long kRetryNanos = 1000000000L;
struct FailedLog {
    char dir[PATH_MAX]; // the temporary directory it was tried in
    long long until;    // monotonic nanoseconds
};
FailedLog failedLogs[2];

long long MonotonicNanos()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// The temporary directory as jomvp_tmpdir gives it, without searching the
// environment while the entry TMPDIR was last found in is still in its place:
// setenv and putenv put a new entry there, unsetenv moves the entries after a
// removed one, and a new environment array moves them all, so each of them is
// seen here. The value is read from the entry, so a change made in it is seen
// too. Guarded by logLock.
const char* LogTmpDir()
{
    static char** env = nullptr;
    static size_t at = 0;
    static const char* entry = nullptr;
    if (env == nullptr || environ != env || env[at] != entry) {
        env = nullptr;
        for (size_t i = 0; environ != nullptr && environ[i] != nullptr; i++) {
            if (strncmp(environ[i], "TMPDIR=", 7) == 0) {
                env = environ, at = i, entry = environ[i];
                break;
            }
        }
        if (env == nullptr)
            return jomvp_tmpdir(); // no TMPDIR: nothing to keep track of
    }
    const char* dir = entry + 7;
    return *dir != '\0' ? dir : jomvp_tmpdir();
}

// Opens a log for appending, unless the same file failed to open a moment ago.
FILE* OpenLog(Log log, const char* file)
{
    if (log == kOtherLog)
        return KmvOpenTmpFile(file, "a");
    FailedLog* failed = &failedLogs[log == kTrcLog ? 1 : 0];
    const char* dir = LogTmpDir();
    const long long now = MonotonicNanos();
    if (now < failed->until && strcmp(failed->dir, dir) == 0)
        return nullptr;
    FILE* f = KmvOpenTmpFile(file, "a");
    if (f == nullptr && strlen(dir) < sizeof failed->dir) {
        strcpy(failed->dir, dir);
        failed->until = now + kRetryNanos;
    } else {
        failed->until = 0;
    }
    return f;
}

// True while the log failed to open a moment ago in the same directory: a line
// written now would be lost.
bool Resting(Log log)
{
    if (log == kOtherLog)
        return false;
    const FailedLog* failed = &failedLogs[log == kTrcLog ? 1 : 0];
    return MonotonicNanos() < failed->until && strcmp(failed->dir, LogTmpDir()) == 0;
}

Log LogOf(const char* name)
{
    return strcmp(name, JOMVP_TRC_LOG) == 0 ? kTrcLog : strcmp(name, JOMVP_TIME_LOG) == 0 ? kTimeLog : kOtherLog;
}

void AppendLine(Log log, const char* file, const char* format, ...)
{
    pthread_mutex_lock(&logLock);
    if (FILE* f = OpenLog(log, file)) {
        va_list args;
        va_start(args, format);
        vfprintf(f, format, args);
        va_end(args);
        fclose(f);
    }
    pthread_mutex_unlock(&logLock);
}

void AppendBytes(const char* file, const void* data, size_t size)
{
    if (data == nullptr || size == 0)
        return;
    if (FILE* f = KmvOpenTmpFile(file, "ab")) {
        fwrite(data, 1, size, f);
        fclose(f);
    }
}

// Size of a file after its separator was appended, -1 when it cannot be opened.
long AppendSeparator(const char* file, const char* text)
{
    FILE* f = KmvOpenTmpFile(file, "a");
    if (f == nullptr)
        return -1;
    fputs(text, f);
    fflush(f);
    fseek(f, 0, SEEK_END);
    const long size = ftell(f);
    fclose(f);
    return size;
}

} // namespace

extern "C" {

FILE* KmvOpenTmpFile(const char* name, const char* mode)
{
    char path[PATH_MAX];
    if (jomvp_tmp_path(path, sizeof path, name) != 0)
        return nullptr;
    return jomvp_fopen_tmp(path, mode);
}

void KmvAppendText(const char* name, const char* text)
{
    AppendLine(LogOf(name), name, "%s", text ? text : "");
}

int KmvLogResting(const char* name)
{
    pthread_mutex_lock(&logLock);
    const bool resting = Resting(LogOf(name));
    pthread_mutex_unlock(&logLock);
    return resting;
}

void KmvCalendarTime(char out[64])
{
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    if (asctime_r(&local, out) == nullptr)
        snprintf(out, 64, "%s\n", "Thu Jan  1 00:00:00 1970");
}

void WriteStrLogFile(const char* label, const char* text)
{
    AppendLine(kTimeLog, JOMVP_TIME_LOG, "->%-15s = %s\n", label ? label : "", text ? text : "");
}

void WriteIntLogFile(const char* label, int value)
{
    AppendLine(kTimeLog, JOMVP_TIME_LOG, "->%-15s = %6d\n", label ? label : "", value);
}

void WriteIntLogFile4(const char* label, int a, int b, int c, int d)
{
    AppendLine(kTimeLog, JOMVP_TIME_LOG, "->%-15s = %4d,%4d,%4d,%4d\n", label ? label : "", a, b, c, d);
}

void WriteIntLogFile8(const char* label, int a, int b, int c, int d, int e, int f, int g, int h)
{
    AppendLine(kTimeLog, JOMVP_TIME_LOG, "->%-15s ,%4d,%4d,%4d,%4d,%4d,%4d,%4d,%4d\n", label ? label : "", a, b, c, d,
               e, f, g, h);
}

void WriteTrcLogFile(const char* label, const char* text)
{
    AppendLine(kTrcLog, JOMVP_TRC_LOG, "%-16s = %s\n", label ? label : "", text ? text : "");
}

void WriteTrcLogFile4(const char* label, int a, int b, int c, int d)
{
    AppendLine(kTrcLog, JOMVP_TRC_LOG, "%-15s = %4d,%4d,%4d,%4d\n", label ? label : "", a, b, c, d);
}

void CreateLogFile(int limit)
{
    pthread_mutex_lock(&logLock);
    const long size = AppendSeparator(JOMVP_TIME_LOG, "\n\n");
    if (size > limit) {
        if (FILE* f = KmvOpenTmpFile(JOMVP_TIME_LOG, "w"))
            fclose(f);
    }
    pthread_mutex_unlock(&logLock);
}

void CreateTRCLogFile(int limit)
{
    char when[64];
    KmvCalendarTime(when);
    char header[96];
    snprintf(header, sizeof header, "\nPrintJob at : %s", when);
    pthread_mutex_lock(&logLock);
    const long size = AppendSeparator(JOMVP_TRC_LOG, header);
    if (size > limit) {
        if (FILE* f = KmvOpenTmpFile(JOMVP_TRC_LOG, "w")) {
            fputs(header, f);
            fclose(f);
        }
    }
    pthread_mutex_unlock(&logLock);
}

void WriteInputEnpty(int, uint8_t*, uint8_t*, int) {}

void WriteOutputEnpty(int) {}

void WriteInputFile(int job, uint8_t* pixels, uint8_t* tags, int lines)
{
    const SourceInfo* info = KmvJob(job);
    if (info == nullptr || lines <= 0)
        return;
    size_t bytes = static_cast<size_t>(info->lineBytes) * static_cast<size_t>(lines);
    if (DebugBGRA == 1)
        bytes = bytes * 4 / 3;
    AppendBytes(JOMVP_INPUT_DUMP, pixels, bytes);
    if (tags != nullptr)
        AppendBytes(JOMVP_TAG_DUMP, tags, static_cast<size_t>(info->pixelsPerLine) * static_cast<size_t>(lines));
}

void WriteOutputFile(int job)
{
    const SourceInfo* info = KmvJob(job);
    if (info == nullptr || info->curSlot != info->endSlot - 1)
        return;
    if (const HalftoneInfo* ht = info->halftoneRec) {
        if (ht->outData != nullptr && ht->outSize > 0)
            AppendBytes(JOMVP_OUTPUT_DUMP, ht->outData, static_cast<size_t>(ht->outSize));
    } else if (const LineOutputInfo* out = info->lineOutputRec) {
        if (out->byteLineBytes > 0)
            AppendBytes(JOMVP_OUTPUT_DUMP, info->outBuffer, static_cast<size_t>(out->byteLineBytes));
    }
}

void Dll_Load(void)
{
    CreateLogFile(8000);
    CreateTRCLogFile(8000);
    WriteStrLogFile("DLL", "StartQ4415");
}

void Dll_Release(void)
{
    WriteStrLogFile("DLL", "ReleaseQ4415");
    pthread_mutex_destroy(&cs_mutex);
}

KMV_EXPORT __attribute__((constructor)) void DllLoadHook(void)
{
    Dll_Load();
}

KMV_EXPORT __attribute__((destructor)) void DllReleaseHook(void)
{
    Dll_Release();
}

} // extern "C"
