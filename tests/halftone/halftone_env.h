// Test helpers of the halftone suite: screen-table files written in the documented format,
// and small jobs whose output lines are captured through the host callbacks.
#ifndef JOMVP_TEST_HALFTONE_ENV_H
#define JOMVP_TEST_HALFTONE_ENV_H

#include <cstdint>
#include <string>
#include <vector>

#include "core/kmv_internal.h"
#include "core_env.h"
#include "table_files.h"
#include "kmv_halftone.h"

namespace jomvptest {

// The suite's tests share ProcessTree() (TMPDIR and JOMVP_ROOT), made before any test runs.

// A fresh directory below the process tree (ends in '/').
std::string NewDir(const std::string& name);

// Writes the text, making the file's directories first.
void WriteText(const std::string& path, const std::string& text);

// Screen entries and screen-table files, written by the shared table-file writers.
using Entry = ScreenEntry;
// Offset of entry i's field k (0..9) in a file made by ScreenFileBytes.
size_t EntryField(const std::vector<uint8_t>& file, size_t i, int k);
void Poke(std::vector<uint8_t>& file, size_t at, uint32_t value);

// Settings of a screening job; the path may be empty (null HTPath).
struct JobSpec {
    int width = 16;
    int colorIn = KMV_COLOR_CMYK;
    int colorOut = KMV_COLOR_CMYK;
    uint32_t method = 0x40;
    int qualityX = 2;
    int levels = 2222;
    int format = 2;
    int mediaO = 1;
    int mediaI = 0;
    int qualityY = 1;
    std::string path;
};

// A job made with InitKMVCMS and CreateKMVCMS; capture slot k (0..3) receives its lines.
struct Job {
    int handle = -1;
    int created = 0; // CreateKMVCMS result
    int slot = 0;
    std::string pathStorage;
    HTSettings settings{};
    SourceInfo* info() const { return KmvJob(handle); }
    ScreenInfo* screen() const { return KmvJob(handle)->screenRec; }
    HalftoneInfo* ht() const { return KmvJob(handle)->halftoneRec; }
    // Pushes one line (interleaved samples) as line number `n`.
    void Push(const std::vector<uint8_t>& pixels, int n);
    // Pushes one line with its object tags (one byte per pixel).
    void PushTagged(const std::vector<uint8_t>& pixels, const std::vector<uint8_t>& tags, int n);
    void End();
};

// Creates the job; its lines go to capture slot `slot`.
void MakeJob(Job& job, const JobSpec& recipe, int slot = 0);

// A job with only its halftone stage built (StartHalftone called as CreateKMVCMS calls it):
// its line functions are run directly on samples put into its planes. Ended by its destructor.
struct Bare {
    int handle = -1;
    int result = 0; // StartHalftone's result
    explicit Bare(const JobSpec& setup);
    ~Bare();
    Bare(const Bare&) = delete;
    Bare& operator=(const Bare&) = delete;
    SourceInfo* info() const { return KmvJob(handle); }
    HalftoneInfo* ht() const { return info()->halftoneRec; }
    // Runs fn on one line of interleaved samples (every pixel tagged image); returns the
    // halftone line.
    std::vector<uint8_t> Run(KMVSlotFn fn, const std::vector<uint8_t>& pixels);
};

// Lines delivered to capture slot k (outSize bytes each), cleared by MakeJob.
inline std::vector<OutLine>& Lines(int slot) { return Captured(slot).lines; }

// Value of the last "Screen Table" line of "TimeInfo.txt".
std::string LastScreenTable();

// Name of the screening slot: the one before the line-output sink.
std::string ScreeningSlot(int job);

// Test-case name of a parameter with a `name` field: its letters and digits, '_' for the rest.
template <class ParamInfo>
std::string ParamName(const ParamInfo& info)
{
    std::string n = info.param.name;
    for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return n;
}

// Level of the two-bit rule for sample v and the thresholds t[0..2].
int TwoBitLevel(int v, const uint8_t* t);

// Two-bit value of pixel x in a packed plane.
int Pixel2(const uint8_t* plane, int x);
int Pixel1(const uint8_t* plane, int x);

} // namespace jomvptest

#endif
