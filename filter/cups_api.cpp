/*
 * Turns the results of libcups's PPD and raster calls into plain values: null, bool, strings and
 * vectors. PpdMarkDefaults comes before PpdMarkJobOptions, so that the job's options replace the
 * defaults, and the marked-choice queries answer from the marks made so far. The strings of
 * PpdMarkedChoice and PpdAttrValue belong to the open PPD and end with PpdClose, while the vectors
 * hold copies.
 */
#include "cups_api.h"

#include <cstring>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace zosl {

ppd_file_t* PpdOpen(const char* path)
{
    // A null path, as from an unset environment variable, looks to the caller like a file that
    // failed to open.
    return path ? ppdOpenFile(path) : nullptr;
}

void PpdClose(ppd_file_t* ppd)
{
    if (ppd)
        ppdClose(ppd);
}

void PpdMarkDefaults(ppd_file_t* ppd)
{
    ppdMarkDefaults(ppd);
}

int PpdMarkJobOptions(ppd_file_t* ppd, int num_options, cups_option_t* options)
{
    return cupsMarkOptions(ppd, num_options, options);
}

int PpdMarkOption(ppd_file_t* ppd, const char* keyword, const char* choice)
{
    return ppdMarkOption(ppd, keyword, choice);
}

const char* PpdMarkedChoice(ppd_file_t* ppd, const char* keyword)
{
    if (!ppd || !keyword)
        return nullptr;
    ppd_choice_t* choice = ppdFindMarkedChoice(ppd, keyword);
    return choice ? choice->choice : nullptr;
}

bool PpdIsMarked(ppd_file_t* ppd, const char* keyword, const char* choice)
{
    return ppd && ppdIsMarked(ppd, keyword, choice) != 0;
}

const char* PpdAttrValue(ppd_file_t* ppd, const char* name)
{
    if (!ppd || !name)
        return nullptr;
    ppd_attr_t* attr = ppdFindAttr(ppd, name, nullptr);
    return attr ? attr->value : nullptr;
}

std::vector<PpdPaper> PpdPaperSizes(ppd_file_t* ppd)
{
    std::vector<PpdPaper> papers;
    if (!ppd)
        return papers;
    for (int i = 0; i < ppd->num_sizes; ++i) {
        // The "Custom" entry is no fixed paper; variable sizes are represented by their maxima
        // below.
        if (strcmp(ppd->sizes[i].name, "Custom") != 0)
            papers.push_back({ppd->sizes[i].width, ppd->sizes[i].length});
    }
    if (ppd->variable_sizes)
        papers.push_back({ppd->custom_max[0], ppd->custom_max[1]});
    return papers;
}

std::vector<std::string> PpdChoices(ppd_file_t* ppd, const char* keyword)
{
    std::vector<std::string> choices;
    ppd_option_t* option = ppd && keyword ? ppdFindOption(ppd, keyword) : nullptr;
    if (!option)
        return choices;
    for (int i = 0; i < option->num_choices; ++i)
        choices.emplace_back(option->choices[i].choice);
    return choices;
}

bool RasterReadHeader(cups_raster_t* raster, cups_page_header_t* header)
{
    return raster && cupsRasterReadHeader(raster, header) != 0;
}

unsigned RasterCollate(const cups_page_header_t& header)
{
    unsigned value;
    static_assert(sizeof value == sizeof header.Collate);
    // Copying the bytes avoids loading an out-of-range value through the enum type, which C++
    // leaves undefined; a raster value of 7 comes out as 7.
    memcpy(&value, &header.Collate, sizeof value);
    return value;
}

}  // namespace zosl

#pragma GCC diagnostic pop
