// Test helpers for the imaging core: private temporary trees, the library's
// logs, settings records with the capturing host callbacks, slot names.
#ifndef CORE_ENV_H
#define CORE_ENV_H

#include "host_lines.h"
#include "kmvcms.h"
#include "test_files.h"

#include <cstdint>
#include <string>
#include <vector>

namespace jomvptest {

// Makes a fresh private directory, points TMPDIR and JOMVP_ROOT at it and
// returns its path.
std::string FreshDir();

// The one private directory of a test program whose tests share the
// library's logs: made by the first call (as FreshDir), the same after.
const std::string& ProcessTree();
// "TimeInfo.txt" and "TrcInfo.txt" of the process tree ("" when absent).
std::string TimeLog();
std::string TrcLog();
// The label column of the library's log lines: "->%-15s".
std::string LogLabel(const char* label);


// Writes the settings file under JOMVP_ROOT of the given private tree.
void WriteSettings(const std::string& dir, const std::string& text);

// A settings record with the callbacks of slot k.
HTSettings Settings(int k, int width, int colorI, int colorO, uint32_t method = 0, bool withSkip = true);

// Everything after the first occurrence of marker in text ("" when absent).
std::string After(const std::string& text, const std::string& marker);

// Names in a job's slot table, up to the first empty one.
std::vector<std::string> SlotNames(int job);

} // namespace jomvptest

#endif
