/*
 * Builds a readable record of a job's settings and opens the two log files in the temporary
 * directory. SettingsLogText only composes the text, and WriteSettingsLog puts it on disk, so the
 * caller joins the two. Logging is best effort: a path that cannot be built or a file that cannot
 * be opened yields no message, just an early return or a null.
 */
#include "settings_log.h"

#include "fixed_paths.h"

namespace zosl {

std::string SettingsLogText(const char* title, const char* jobId, const char* optionString, ppd_file_t* ppd,
                            int num_options, cups_option_t* options)
{
    std::string text;
    text += "[Job name]\n";
    // A null title, job ID or option string leaves an empty line under its heading, so the layout
    // stays the same.
    text += title ? title : "";
    text += "\n[Job ID]\n";
    text += jobId ? jobId : "";
    text += "\n[Driver recived argument vector]\n";
    text += optionString ? optionString : "";
    text += "\n";
    text += "-----------------------------------\n";
    text += "[Driver final settings]\n";

    struct Entry {
        const char* keyword;  // PPD option, or the job option when jobOption
        const char* label;
        bool jobOption;
    };
    // Lines come out in table order, with each label copied as it stands, uneven spacing included.
    // DrvResolution and Resolution share a label, so the log can hold two "Resolution : " lines,
    // the DrvResolution one first.
    static constexpr Entry kEntries[] = {
        {"PageSize", "PageSize : ", false},
        {"DrvResolution", "Resolution : ", false},
        {"PageRegion", "PageRegion : ", false},
        {"ImageableArea", "ImageableArea : ", false},
        {"PaperDimension", "PaperDimension : ", false},
        {"Resolution", "Resolution : ", false},
        {"ColorModel", "ColorModel : ", false},
        {"ImageRotation", "ImageRotation : ", false},
        {"TonerMode", "Toner Saving Mode : ", false},
        {"ImageEnh", "ImageEnh : ", false},
        {"QZColorDensityBlackLow", "QZColorDensityBlackLow : ", false},
        {"QZColorDensityBlackMid", "QZColorDensityBlackMid : ", false},
        {"QZColorDensityBlackHigh", "QZColorDensityBlackHigh : ", false},
        {"QZColorDensityMagentaLow", "QZColorDensityMagentaLow : ", false},
        {"QZColorDensityMagentaMid", "QZColorDensityMagentaMid : ", false},
        {"QZColorDensityMagentaHigh", "QZColorDensityMagentaHigh : ", false},
        {"QZColorDensityYellowLow", "QZColorDensityYellowLow : ", false},
        {"QZColorDensityYellowMid", "QZColorDensityYellowMid : ", false},
        {"QZColorDensityYellowHigh", "QZColorDensityYellowHigh : ", false},
        {"KWSaveBlankSheet", "KWSaveBlankSheet  : ", false},
        {"Collate", "Collate : ", false},
        {"MediaType", "MediaType : ", false},
        {"DrvDuplex", "DrvDuplex  : ", false},
        {"com.apple.print.PrintSettings.PMDuplexing..n.", "nDuplex  : ", true},
        {"MMSI", "MMSI  : ", false},
        {"Brightness", "Brightness  : ", true},
    };
    for (const Entry& entry : kEntries) {
        // Entries with jobOption set are looked up among the options passed with the job, the
        // others among the choices marked in the PPD, so the marking has to be done before this
        // call.
        const char* value = entry.jobOption ? cupsGetOption(entry.keyword, num_options, options)
                                            : PpdMarkedChoice(ppd, entry.keyword);
        // Without a value the label is left out too, so a missing line means the setting was not
        // found.
        if (!value)
            continue;
        text += entry.label;
        text += value;
        text += "\n";
    }
    return text;
}

void WriteSettingsLog(const std::string& text)
{
    char path[4096];
    if (jomvp_tmp_path(path, sizeof path, JOMVP_SETTINGS_LOG) != 0)
        return;
    // Append mode, so the settings of successive jobs gather in one file; the duplex log below is
    // opened with "w+" and starts empty.
    FILE* log = jomvp_fopen_tmp(path, "a+");
    if (!log)
        return;
    fwrite(text.data(), 1, text.size(), log);
    fclose(log);
}

// The caller owns the returned stream and must close it, and must also expect null.
FILE* OpenDuplexLog()
{
    char path[4096];
    if (jomvp_tmp_path(path, sizeof path, JOMVP_DUPLEX_LOG) != 0)
        return nullptr;
    return jomvp_fopen_tmp(path, "w+");
}

}  // namespace zosl
