// Test helpers of the colour-adjust suite: a private TMPDIR and JOMVP_ROOT for
// the process, the log text, and a small job built from settings.
#ifndef JOMVP_TEST_ADJUST_ENV_H
#define JOMVP_TEST_ADJUST_ENV_H

#include <cstdint>
#include <string>
#include <vector>

#include "kmv_adjust.h"

namespace adjust_test {

// The process's private directory (TMPDIR and JOMVP_ROOT point at it).
const std::string& PrivateDir();

// Contents of "TimeInfo.txt" in the private log directory ("" when absent).
std::string TimeLog();

// The label column of the library's log lines: "->%-15s".
std::string LogLabel(const char* label);

// Settings of a job of the given width and colour codes; no callbacks, no halftone.
HTSettings Settings(int width, int colorIn, int colorOut, uint32_t method = 0);

// The job's slot names, in order, up to the first empty one.
std::vector<std::string> SlotNames(int job);

} // namespace adjust_test

#endif
