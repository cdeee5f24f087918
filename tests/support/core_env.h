// Test helpers for the imaging core: a private temporary tree per test, file
// reading, settings records and host callbacks that capture output lines.
#ifndef CORE_ENV_H
#define CORE_ENV_H

#include "kmvcms.h"
#include "test_files.h"

#include <cstdint>
#include <string>
#include <vector>
#include <vector>

namespace core_test {

// Makes a fresh private directory, points TMPDIR and JOMVP_ROOT at it and
// returns its path.
std::string FreshDir();

using jomvptest::ReadFile;
using jomvptest::WriteFile;
bool Exists(const std::string& path);

// Writes the settings file under JOMVP_ROOT of the given private tree.
void WriteSettings(const std::string& dir, const std::string& text);

struct OutLine {
    std::vector<uint8_t> data;
    int left, right, left2, right2;
};

// Output captured from the host callbacks of slot k (0..3).
struct Capture {
    size_t lineSize = 0;             // bytes of one output line the host keeps
    std::vector<uint8_t> buffer;     // the buffer handed out by GetLineBuffer
    std::vector<OutLine> lines;
    std::vector<int> skips;
    int getCalls = 0;
};

Capture& Captured(int k);
void ResetCapture(int k, size_t lineSize);

// A settings record with the callbacks of slot k.
HTSettings Settings(int k, int width, int colorI, int colorO, uint32_t method = 0, bool withSkip = true);

// Everything after the first occurrence of marker in text ("" when absent).
std::string After(const std::string& text, const std::string& marker);

// Names in a job's slot table, up to the first empty one.
std::vector<std::string> SlotNames(int job);

} // namespace core_test

#endif
