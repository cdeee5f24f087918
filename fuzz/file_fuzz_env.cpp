/*
 * Shared set-up for the fuzz targets: a private temporary directory, default job settings, and a
 * runner that takes a job from creation to release. Dir creates the directory on first use and
 * points TMPDIR and JOMVP_ROOT at it, so it has to be called before code that reads them. The
 * targets write their input there, derive settings from single input bytes, and pass them to
 * RunJob, whose output lines all land in one static buffer.
 */
#include "file_fuzz_env.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "core/kmv_internal.h"
#include "kmv_color.h"
#include "kmv_halftone.h"

namespace fuzzenv {
namespace {

std::string MakeDir()
{
    const char* t = std::getenv("TMPDIR");
    // mkdtemp replaces the six X characters in place, so templ holds the real path afterwards.
    std::string templ = std::string(t && *t ? t : "/tmp") + "/jomvp-fuzz-XXXXXX";
    if (!mkdtemp(templ.data()))
        std::abort();
    setenv("TMPDIR", templ.c_str(), 1);
    setenv("JOMVP_ROOT", templ.c_str(), 1);
    // The path outlives the static strings, which are destroyed before the atexit handlers run.
    static char removeAtExit[4096];
    std::snprintf(removeAtExit, sizeof removeAtExit, "%s", templ.c_str());
    std::atexit([] { std::filesystem::remove_all(removeAtExit); });
    return templ + "/";
}

// The one line buffer handed to every job; a job whose output line is larger gets no lines.
constexpr size_t kLineBuffer = 1 << 16;
uint8_t lineBuffer[kLineBuffer + 64];
uint8_t* GetLine() { return lineBuffer; }
void PutLine(int, int, int, int) {}
void SkipLines(int) {}

} // namespace

const std::string& Dir()
{
    static const std::string dir = MakeDir();
    return dir;
}

bool WriteInput(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    // fclose comes first in the condition so that the file is closed even after a short write; it
    // also reports errors that appear only when buffered data is flushed.
    return std::fclose(f) == 0 && ok;
}

void TrimLogs()
{
    static unsigned count;
    // Deletes the logs on every 512th call only, which bounds their growth without five unlink
    // calls per input.
    if (++count % 512 != 0)
        return;
    for (const char* name : {"TimeInfo.txt", "TrcInfo.txt", "TimeInfo0.raw", "TimeInfo1.raw", "TimeInfo2.raw"})
        unlink((Dir() + name).c_str());
}

HTSettings JobSettings(uint32_t method, uint8_t colorIn, uint8_t colorOut, const char* path)
{
    HTSettings s{};
    s.GetLineBuffer = GetLine;
    s.PutLine = PutLine;
    s.SkipLines = SkipLines;
    s.HTMethod = method;
    s.HTWidth = 16;
    s.HTScaleX = s.HTScaleY = 10000;
    s.HTMediaO = 1;
    s.HTResolute = 12;
    s.HTColorI = colorIn;
    s.HTColorO = colorOut;
    s.HTQualityX = 2;
    s.HTQualityY = 1;
    s.HTLevels = 2222;
    s.HTFormat = 2;
    s.HTPath = path;
    return s;
}

void ScreeningFromInput(HTSettings& s, const uint8_t* data, size_t size)
{
    const uint8_t bits = Param(data, size, 4);
    s.HTQualityX = static_cast<uint8_t>(bits % 3); // 0 is taken as 1
    static const int32_t kLevels[] = {2222, 3333, 4444, 2, 4, 9999};
    // Uses the bits above the lowest two: 22 gives quality 22 % 3 = 1 and index 22 >> 2 = 5, so
    // 9999 levels.
    s.HTLevels = kLevels[(bits >> 2) % 6];
    s.HTFormat = Param(data, size, 5) % 3;
    if (Param(data, size, 5) & 0x80)
        s.HTMethod |= KMV_METHOD_BYTE_PIXEL;
    // Keeps the low byte and replaces everything above it with 0 to 9: media 1 with input byte 13
    // becomes 0x301.
    s.HTMediaO = (s.HTMediaO & 0xFF) | (Param(data, size, 6) % 10) << 8;
}

void DensityFromInput(int job, const uint8_t* data, size_t size)
{
    signed char adj[12];
    // Input bytes 8 to 19 are read as signed steps, so 0xFF means -1.
    for (size_t i = 0; i < 12; ++i)
        adj[i] = static_cast<signed char>(Param(data, size, 8 + i));
    UpdateScreenTonerTRC(job, Param(data, size, 7) & 1, adj);
}

int RunJob(HTSettings& settings, int tonerSave, int lines, const std::function<void(int job)>& afterCreate)
{
    const int job = InitKMVCMS(&settings);
    // No job exists yet, so there is nothing to release.
    if (job < 0)
        return job;
    if (tonerSave)
        UpdateHaldenTonerSave(job, tonerSave);
    const int created = CreateKMVCMS(job);
    if (created >= 0 && afterCreate)
        afterCreate(job);
    const SourceInfo* s = KmvJob(job);
    // A job that fails this test skips the lines but still reaches the clean-up below.
    if (created >= 0 && s && s->halftoneRec && s->halftoneRec->outSize >= 0 &&
        static_cast<size_t>(s->halftoneRec->outSize) <= kLineBuffer) {
        std::vector<uint8_t> pixels(static_cast<size_t>(s->lineBytes > 0 ? s->lineBytes : 0));
        std::vector<uint8_t> tags(static_cast<size_t>(settings.HTWidth));
        for (int n = 0; n < lines; ++n) {
            for (size_t i = 0; i < pixels.size(); ++i)
                pixels[i] = static_cast<uint8_t>(37 * i + 91 * n);
            for (size_t i = 0; i < tags.size(); ++i)
                tags[i] = static_cast<uint8_t>((i + n) % 4);
            KMVCMS(job, pixels.data(), tags.data(), 1, n);
        }
    }
    UpdateHaldenTonerSave(job, 4); // the toner curves are process-wide: back to none
    EndKMVCMS(job);
    return created;
}

} // namespace fuzzenv
