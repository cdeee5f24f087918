/*
 * The optional settings file "SolvaneTempSetting.txt" in the library
 * directory: service switches read by job creation and the tone-curve and
 * colour-table set-ups.
 *
 * Grammar: lines of at most 255 characters (longer ones are read as several);
 * lines starting with '!' or empty lines are skipped; the key is the text
 * before the last ':' (compared exactly), the value the decimal integer after
 * it (leading blanks and a sign allowed).
 */
#include "core/kmv_core.h"
#include "core/data_file.h"

#include "fixed_paths.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// Curve keys of mode 2 in the order of their value slots.
const char* const kCurveKeys[16] = {
    "Low_Y", "Low_M", "Low_C", "Low_K", "Mid_Y", "Mid_M", "Mid_C", "Mid_K",
    "High_Y", "High_M", "High_C", "High_K", "LowerPoint", "LowPoint", "MidPoint", "HighPoint",
};

int ParseValue(const char* text)
{
    while (*text == ' ' || *text == '\t')
        text++;
    const long v = strtol(text, nullptr, 10);
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

void LogBoth(const char* text)
{
    WriteTrcLogFile("TempSetting", text);
    WriteStrLogFile("TempSetting", text);
}

} // namespace

extern "C" int VerifySettingFile(int mode, int* values)
{
    char path[4096];
    if (jomvp_root_path(path, sizeof path, JOMVP_LIB_DIR JOMVP_SETTINGS_FILE) != 0)
        return 0;
    if (kmv::DataFileMissingInScope(path))
        return 0;
    uint64_t size = 0;
    FILE* f = jomvp_fopen_data(path, &size);
    if (f == nullptr) {
        kmv::NoteDataFileMissing(path);
        return 0;
    }

    int result = 0;
    char line[256];
    // No more than the file's size at opening is read, whatever it grows to.
    for (uint64_t left = size; left > 0;) {
        const int room = static_cast<int>(std::min<uint64_t>(sizeof line, left + 1));
        if (fgets(line, room, f) == nullptr)
            break;
        const long at = ftell(f);
        left = at < 0 || static_cast<uint64_t>(at) >= size ? 0 : size - static_cast<uint64_t>(at);
        if (line[0] == '!' || line[0] == '\n')
            continue;
        char* colon = strrchr(line, ':');
        if (colon == nullptr)
            continue;
        *colon = '\0';
        const char* key = line;
        const int value = ParseValue(colon + 1);

        if (mode == 1 && strcmp(key, "Inspection") == 0) {
            result = value;
            if (value == 1)
                LogBoth("Inspection by Setting");
            fclose(f);
            return result;
        }
        if (mode == 2) {
            if (strcmp(key, "TrcType") == 0) {
                result = value;
                if (value == 0) {
                    LogBoth("Auto TRC by Setting");
                    fclose(f);
                    return 0;
                }
                if (value == 1) {
                    LogBoth("Disable TRC by Setting");
                    fclose(f);
                    return 1;
                }
                LogBoth("User TRC by Setting");
                continue;
            }
            for (int i = 0; i < 16; i++) {
                if (strcmp(key, kCurveKeys[i]) != 0)
                    continue;
                if (values != nullptr)
                    values[i] = value;
                if (i == 15 && result == 2 && values != nullptr)
                    WriteTrcLogFile4("Coverage(TRC-IN)", values[12], values[13], values[14], values[15]);
                break;
            }
            continue;
        }
        if (mode == 3 && strcmp(key, "SaveFile") == 0) {
            result = value;
            if (value == 1)
                WriteStrLogFile("TempSetting", "SaveFile by Setting");
            fclose(f);
            return result;
        }
        if (mode == 4 && strcmp(key, "ColorTable") == 0) {
            fclose(f);
            return value;
        }
    }
    fclose(f);
    return result;
}
