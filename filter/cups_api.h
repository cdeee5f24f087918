// Thin wrappers around the PPD and raster calls of libcups and libcupsimage
// that the filter uses. The PPD interface is deprecated in libcups; its
// warnings are silenced in cups_api.cpp only, where the calls are made.
#ifndef ZOSL_CUPS_API_H
#define ZOSL_CUPS_API_H

#include <string>
#include <vector>

#include <cups/cups.h>
#include <cups/ppd.h>
#include <cups/raster.h>

namespace zosl {

ppd_file_t* PpdOpen(const char* path);
void PpdClose(ppd_file_t* ppd);
void PpdMarkDefaults(ppd_file_t* ppd);
// cupsMarkOptions: non-zero when the marking leaves conflicts.
int PpdMarkJobOptions(ppd_file_t* ppd, int num_options, cups_option_t* options);
// ppdMarkOption: the number of conflicts after marking.
int PpdMarkOption(ppd_file_t* ppd, const char* keyword, const char* choice);
// Keyword of the marked choice of an option, or null when none is marked.
const char* PpdMarkedChoice(ppd_file_t* ppd, const char* keyword);
bool PpdIsMarked(ppd_file_t* ppd, const char* keyword, const char* choice);
// Value of the first attribute of that name (any specifier), or null.
const char* PpdAttrValue(ppd_file_t* ppd, const char* name);

// Paper sizes the PPD offers, in points (portrait as listed); a PPD with
// custom sizes adds its largest custom size.
struct PpdPaper {
    float width;
    float length;
};
std::vector<PpdPaper> PpdPaperSizes(ppd_file_t* ppd);
// Choice keywords of an option, in PPD order; none when it is absent.
std::vector<std::string> PpdChoices(ppd_file_t* ppd, const char* keyword);

// Reads the next version-1 page header; false at the end of the stream.
bool RasterReadHeader(cups_raster_t* raster, cups_page_header_t* header);

// The page header's Collate field as the number the raster carries: it
// comes from outside and may hold any value, not just CUPS_FALSE or CUPS_TRUE.
unsigned RasterCollate(const cups_page_header_t& header);

}  // namespace zosl

#endif
