// Test helpers of the colour-adjust suite: the process's private directory
// (TMPDIR and JOMVP_ROOT), the log text and the slot names of a job.
#ifndef JOMVP_TEST_ADJUST_ENV_H
#define JOMVP_TEST_ADJUST_ENV_H

#include <string>
#include <vector>

#include "core_env.h"
#include "kmv_adjust.h"

namespace adjust_test {

// The process's private directory, made before any test runs.
const std::string& PrivateDir();

// Contents of "TimeInfo.txt" in the private log directory ("" when absent).
std::string TimeLog();

// The label column of the library's log lines: "->%-15s".
std::string LogLabel(const char* label);

// Settings of a job on host slot 0 (core_test's callbacks).
inline HTSettings Settings(int width, int colorIn, int colorOut, uint32_t method = 0)
{
    return core_test::Settings(0, width, colorIn, colorOut, method);
}

// The job's slot names, in order, up to the first empty one.
using core_test::SlotNames;

} // namespace adjust_test

#endif
