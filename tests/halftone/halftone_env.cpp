/*
 * Builds screening jobs for the halftone tests, feeds them sample lines and reads back the
 * resulting planes, log text and slot names. A Job goes through InitKMVCMS and CreateKMVCMS and
 * its output is captured per slot, while a Bare stops after StartHalftone so that one line
 * function can be called directly. Both own a job handle, which is negative when there is no job
 * to end.
 */
#include "halftone_env.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace jomvptest {
namespace {

// Set before any test runs, so every log the tests cause goes to the process tree.
const std::string& dirAtStart = ProcessTree();

} // namespace

std::string NewDir(const std::string& name)
{
    const std::string dir = ProcessTree() + "/" + name + "/";
    std::filesystem::create_directories(dir);
    return dir;
}

void WriteText(const std::string& path, const std::string& text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    WriteFile(path, text);
}

// The word at 24 is a count n, and the word 4 * n bytes after it holds the directory offset: with
// n = 3 it is read at 36. Entries follow the directory's first word, 40 bytes each, so entry 2,
// field 3 lies at dir + 96.
size_t EntryField(const std::vector<uint8_t>& file, size_t i, int k)
{
    const uint32_t n = Get32(file, 24);
    const uint32_t dir = Get32(file, 24 + 4 * n);
    return dir + 4 + 40 * i + 4 * k;
}

void Poke(std::vector<uint8_t>& file, size_t at, uint32_t value) { Put32(file, at, value); }

void Job::Push(const std::vector<uint8_t>& pixels, int n)
{
    KMVCMS(handle, const_cast<uint8_t*>(pixels.data()), nullptr, 1, n);
}

void Job::PushTagged(const std::vector<uint8_t>& pixels, const std::vector<uint8_t>& tags, int n)
{
    KMVCMS(handle, const_cast<uint8_t*>(pixels.data()), const_cast<uint8_t*>(tags.data()), 1, n);
}

void Job::End()
{
    if (handle >= 0)
        EndKMVCMS(handle);
    // Makes a second End() do nothing.
    handle = -1;
}

void MakeJob(Job& job, const JobSpec& recipe, int slot)
{
    job.slot = slot;
    // HTPath points into this copy, so it doesn't depend on the recipe's lifetime.
    job.pathStorage = recipe.path;
    HTSettings& s = job.settings;
    s = Settings(slot, recipe.width, recipe.colorIn, recipe.colorOut, recipe.method, false);
    s.HTMediaI = recipe.mediaI;
    s.HTMediaO = recipe.mediaO;
    s.HTQualityX = static_cast<uint8_t>(recipe.qualityX);
    s.HTQualityY = static_cast<uint8_t>(recipe.qualityY);
    s.HTLevels = recipe.levels;
    s.HTFormat = recipe.format;
    s.HTPath = job.pathStorage.empty() ? nullptr : job.pathStorage.c_str();
    job.handle = InitKMVCMS(&s);
    // Runs even when the job failed to start, so the slot is reset either way.
    ResetCapture(slot, 0);
    if (job.handle < 0)
        return;
    job.created = CreateKMVCMS(job.handle);
    if (job.created >= 0 && job.ht() != nullptr)
        Captured(slot).lineSize = static_cast<size_t>(job.ht()->outSize);
}

// Both colours come from colorOut; colorIn and path are not used. If InitKMVCMS fails, result
// stays 0.
Bare::Bare(const JobSpec& setup)
{
    HTSettings s{};
    s.HTMethod = setup.method;
    s.HTWidth = setup.width;
    s.HTScaleX = s.HTScaleY = 10000;
    s.HTMediaI = setup.mediaI;
    s.HTMediaO = setup.mediaO;
    s.HTColorI = s.HTColorO = static_cast<uint8_t>(setup.colorOut);
    s.HTQualityX = static_cast<uint8_t>(setup.qualityX);
    s.HTQualityY = static_cast<uint8_t>(setup.qualityY);
    s.HTLevels = setup.levels;
    s.HTFormat = setup.format;
    handle = InitKMVCMS(&s);
    if (handle >= 0)
        result = StartHalftone(handle);
}

Bare::~Bare()
{
    if (handle >= 0)
        EndKMVCMS(handle);
}

// Splits the interleaved samples into planes, so `pixels` needs width * channels bytes; with 4
// channels, pixel 2 of channel 1 is sample 9.
std::vector<uint8_t> Bare::Run(KMVSlotFn fn, const std::vector<uint8_t>& pixels)
{
    const int channels = ht()->channels;
    const int width = ht()->width;
    for (int c = 0; c < channels; ++c)
        for (int x = 0; x < width; ++x)
            info()->outPlanes[c][x] = pixels[static_cast<size_t>(x) * channels + c];
    std::fill(info()->tagLine, info()->tagLine + info()->pixelsPerLine, KMV_TAG_IMAGE);
    info()->curSlot = 0;
    fn(handle);
    return std::vector<uint8_t>(ht()->outData, ht()->outData + ht()->outSize);
}

std::string LastScreenTable()
{
    const std::string log = TimeLog();
    const std::string key = LogLabel("Screen Table") + " = ";
    const size_t at = log.rfind(key);
    if (at == std::string::npos)
        return "";
    const size_t from = at + key.size();
    // Without a closing newline the count is huge and substr stops at the end of the log.
    return log.substr(from, log.find('\n', from) - from);
}

std::string ScreeningSlot(int job)
{
    const std::vector<std::string> names = SlotNames(job);
    return names.size() >= 2 ? names[names.size() - 2] : "";
}

// Expects rising thresholds: with {50, 100, 200}, 49 gives 0, 50 gives 1, 100 gives 2 and 200
// gives 3.
int TwoBitLevel(int v, const uint8_t* t)
{
    if (v < t[0])
        return 0;
    if (v >= t[2])
        return 3;
    return v < t[1] ? 1 : 2;
}

// The leftmost pixel sits in the highest bits: x = 5 is byte 1 shifted by 4.
int Pixel2(const uint8_t* plane, int x) { return (plane[x / 4] >> (6 - 2 * (x % 4))) & 3; }
int Pixel1(const uint8_t* plane, int x) { return (plane[x / 8] >> (7 - x % 8)) & 1; }

} // namespace jomvptest
