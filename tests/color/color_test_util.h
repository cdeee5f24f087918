// Helpers of the colour tests: a private temporary tree, DLUT table files
// written by the tests themselves, jobs built for the colour stage, and the
// library log.
#ifndef JOMVP_COLOR_TEST_UTIL_H
#define JOMVP_COLOR_TEST_UTIL_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <climits>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "core/kmv_internal.h"
#include "kmv_color.h"
#include "table_files.h"
#include "test_files.h"

namespace jomvptest {

using Bytes = std::vector<uint8_t>;

// A private TMPDIR and JOMVP_ROOT for one test, removed at the end.
class PrivateTree {
public:
    PrivateTree()
    {
        dir_ = tree_.path();
        tmp_ = dir_ + "/tmp";
        root_ = dir_ + "/root";
        data_ = dir_ + "/data/dlut/";
        mkdir(tmp_.c_str(), 0700);
        std::filesystem::create_directories(root_ + "/usr/lib");
        std::filesystem::create_directories(data_);
        setenv("TMPDIR", tmp_.c_str(), 1);
        setenv("JOMVP_ROOT", root_.c_str(), 1);
    }
    ~PrivateTree() { unsetenv("JOMVP_ROOT"); }
    // Directory of the data files (what HTPath points into), with a slash.
    const std::string& Data() const { return data_; }
    // "/usr/lib/" under JOMVP_ROOT.
    std::string UsrLib() const { return root_ + "/usr/lib/"; }
    std::string Log() const { return ReadFile(tmp_ + "/TimeInfo.txt"); }
    std::string TrcLog() const { return ReadFile(tmp_ + "/TrcInfo.txt"); }
    void ClearLogs() const
    {
        unlink((tmp_ + "/TimeInfo.txt").c_str());
        unlink((tmp_ + "/TrcInfo.txt").c_str());
    }
    void Settings(const std::string& text) const { WriteFile(UsrLib() + "SolvaneTempSetting.txt", text); }

private:
    jomvptest::TempDir tree_;
    std::string dir_, tmp_, root_, data_;
};

// The table files are written by the shared table-file writers (table_files.h).


// A job for the colour stage alone (InitKMVCMS, then StartColorConvert by the test).
struct JobSpec {
    uint32_t method = 0x04;
    int width = 64;
    uint8_t in = KMV_COLOR_RGB, out = KMV_COLOR_CMYK;
    int mediaI = 0, mediaO = 1;
    const char* path = nullptr;
};

inline int NewJob(const JobSpec& j)
{
    HTSettings s{};
    s.HTMethod = j.method;
    s.HTWidth = j.width;
    s.HTScaleX = s.HTScaleY = 10000;
    s.HTMediaI = j.mediaI;
    s.HTMediaO = j.mediaO;
    s.HTResolute = 12;
    s.HTColorI = j.in;
    s.HTColorO = j.out;
    s.HTQualityX = 2;
    s.HTQualityY = 1;
    s.HTLevels = 2222;
    s.HTFormat = 2;
    s.HTPath = j.path;
    return InitKMVCMS(&s);
}

inline LutTable* TableOf(int job)
{
    SourceInfo* s = KmvJob(job);
    return s && s->colorConvertRec ? static_cast<LutTable*>(s->colorConvertRec->table) : nullptr;
}

// Runs the converter in the job's colour slot on one line of pixels and tags.
inline void RunConverter(int job, KMVSlotFn fn, const Bytes& pixels, Bytes& tags)
{
    SourceInfo* s = KmvJob(job);
    ASSERT_NE(s, nullptr);
    std::memcpy(s->pixelLine, pixels.data(), pixels.size());
    std::memcpy(s->tagLine, tags.data(), tags.size());
    s->curSlot = 0;
    fn(job);
    EXPECT_EQ(s->curSlot, 1) << "a converter passes the line on exactly once";
    std::memcpy(tags.data(), s->tagLine, tags.size());
}

// n samples of a seeded random sequence.
template <typename V>
V RandomSamples(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    V v(n);
    for (auto& e : v)
        e = static_cast<typename V::value_type>(rng());
    return v;
}

// Runs the converter in the job's slot 0 on 16-bit samples (as many as the
// input line holds); returns the first n samples of the result, read in place
// or from the conversion line.
inline std::vector<uint16_t> RunConverter16(int job, const std::vector<uint16_t>& in, bool inPlace, size_t n)
{
    SourceInfo* s = KmvJob(job);
    std::memcpy(s->pixelLine, in.data(), std::min<size_t>(2 * in.size(), s->lineBytes));
    s->curSlot = 0;
    s->slotFn[0](job);
    EXPECT_EQ(s->curSlot, 1) << "a converter passes the line on exactly once";
    const uint16_t* o = reinterpret_cast<uint16_t*>(inPlace ? s->pixelLine : s->convLine);
    return std::vector<uint16_t>(o, o + n);
}

// With pixels 10 to 20 active, the converter in slot 0 leaves the other
// pixels of its output (inPlace: the input line) as they were; a range
// beyond the line is cut to it.
inline void ExpectOnlyActivePixelsChange(int job, int inBytes, int outBytes, bool inPlace)
{
    SourceInfo* s = KmvJob(job);
    s->leftPixel = 10;
    s->rightPixel = 20;
    const auto in = RandomSamples<Bytes>(static_cast<size_t>(inBytes) * s->pixelsPerLine, 21);
    std::memset(s->convLine, 0xA5, 8 * 256);
    Bytes tags(s->pixelsPerLine, KMV_TAG_IMAGE);
    RunConverter(job, s->slotFn[0], in, tags);
    const uint8_t* out = inPlace ? s->pixelLine : s->convLine;
    const int n = inPlace ? inBytes : outBytes;
    for (int x = 0; x < s->pixelsPerLine; ++x) {
        if (x >= 10 && x <= 20)
            continue;
        for (int b = 0; b < n; ++b)
            ASSERT_EQ(out[n * x + b], inPlace ? in[n * x + b] : 0xA5) << x;
    }
    s->leftPixel = -5;
    s->rightPixel = 1000;
    RunConverter(job, s->slotFn[0], in, tags);
}

inline Bytes Conv(int job, size_t bytes)
{
    SourceInfo* s = KmvJob(job);
    return Bytes(s->convLine, s->convLine + bytes);
}

// Number of log lines "->label = value" for an integer label.
inline bool LogHasInt(const std::string& log, const char* label, int value)
{
    char line[128];
    std::snprintf(line, sizeof line, "->%-15s = %6d\n", label, value);
    return log.find(line) != std::string::npos;
}

inline bool LogHasStr(const std::string& log, const char* label, const std::string& text)
{
    char line[512];
    std::snprintf(line, sizeof line, "->%-15s = %s\n", label, text.c_str());
    return log.find(line) != std::string::npos;
}


// Jobs with an installed colour stage in a private tree; ended at tear-down.
class ColorJobTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (int j : jobs_)
            EndKMVCMS(j);
        UpdateHaldenTonerSave(0, 4); // curves back to the identity
    }

    std::string Path() const { return tree_.Data() + "jomvp3m"; }
    std::string Combined() const { return tree_.Data() + "jomvp3mlut.dat"; }

    // A job whose colour stage is installed; returns the handle.
    int Load(JobSpec recipe, int tonerSave = 0)
    {
        path_ = Path();
        if (!recipe.path)
            recipe.path = path_.c_str();
        const int job = NewJob(recipe);
        EXPECT_GE(job, 0);
        jobs_.push_back(job);
        if (tonerSave)
            UpdateHaldenTonerSave(job, tonerSave);
        EXPECT_EQ(StartColorConvert(job), 1);
        return job;
    }

    static void Active(int job, int left, int right)
    {
        KmvJob(job)->leftPixel = left;
        KmvJob(job)->rightPixel = right;
    }

    PrivateTree tree_;
    std::string path_;
    std::vector<int> jobs_;
};

inline long VmDataKb()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmData:", 0) == 0)
            return std::strtol(line.c_str() + 7, nullptr, 10);
    return -1;
}

// Runs body in a child process in which the heap may grow by little more
// than headroom bytes and no block of block bytes is left, so that an
// allocation of that size fails: blocks of 16 KiB and more are mapped on
// their own, and what the heap still holds is used up by blocks of that size.
// Block 0 uses nothing up. Returns body's result, or INT_MIN when the child
// did not report one.
// Sanitizer builds map their own heaps and cannot run this.
inline int WithDataLimit(size_t headroom, size_t block, const std::function<int()>& body)
{
    int fd[2];
    if (pipe(fd) != 0)
        return INT_MIN;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fd[0]);
        mallopt(M_MMAP_THRESHOLD, 16 * 1024);
        mallopt(M_TOP_PAD, 0);
        const long kb = VmDataKb();
        const rlimit lim{static_cast<rlim_t>(kb) * 1024 + headroom, RLIM_INFINITY};
        int r = INT_MIN;
        if (kb > 0 && setrlimit(RLIMIT_DATA, &lim) == 0) {
            // Called through a volatile pointer, so that the compiler cannot
            // take these unused blocks for granted.
            void* (*volatile allocate)(size_t) = malloc;
            for (long i = 0; block && i < 10000000 && allocate(block); ++i) {
            }
            r = body();
        }
        if (write(fd[1], &r, sizeof r) != static_cast<ssize_t>(sizeof r))
            _exit(2);
        _exit(0);
    }
    close(fd[1]);
    int r = INT_MIN;
    if (pid < 0 || read(fd[0], &r, sizeof r) != static_cast<ssize_t>(sizeof r))
        r = INT_MIN;
    close(fd[0]);
    if (pid > 0)
        waitpid(pid, nullptr, 0);
    return r;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kOwnHeap = false;
#else
constexpr bool kOwnHeap = true;
#endif

} // namespace jomvptest

#endif
