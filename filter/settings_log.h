// The filter's two logs in the temporary directory: the settings log,
// appended per job, and the duplex log, emptied per job.
#ifndef ZOSL_SETTINGS_LOG_H
#define ZOSL_SETTINGS_LOG_H

#include <cstdio>
#include <string>

#include "cups_api.h"

namespace zosl {

// The settings log text of a job: title, job id, option string and the
// marked choices; only entries with a value give a line.
std::string SettingsLogText(const char* title, const char* jobId, const char* optionString, ppd_file_t* ppd,
                            int num_options, cups_option_t* options);

// Appends the text to "QZLog.txt"; a log that cannot be opened is skipped.
void WriteSettingsLog(const std::string& text);

// Opens "DupLog.txt" emptied, or null.
FILE* OpenDuplexLog();

}  // namespace zosl

#endif
