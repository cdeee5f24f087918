// The job options the filter reads: the marked choices of the PPD and the
// job option string, their parsers and the codes derived from them.
#ifndef ZOSL_OPTIONS_H
#define ZOSL_OPTIONS_H

#include <cstdint>

#include "cups_api.h"
#include "filter_state.h"

namespace zosl {

// Every parser takes (option name, number of job options, job options,
// result, PPD) and returns 0 when the option was found (a marked choice or a
// job option) and -1 otherwise; the result keeps its fallback then.
int ParseDensityLevel(const char* name, int num_options, cups_option_t* options, int8_t* level, ppd_file_t* ppd);
int ParseBrightnessOption(const char* name, int num_options, cups_option_t* options, int32_t* value);
int ParseContrastOption(const char* name, int num_options, cups_option_t* options, int32_t* value, ppd_file_t* ppd);
int ParseChromaOption(const char* name, int num_options, cups_option_t* options, int32_t* value, ppd_file_t* ppd);
// pair[0] the image-type code, pair[1] its flag.
int ParseImageTypeOption(const char* name, int num_options, cups_option_t* options, int32_t pair[2], ppd_file_t* ppd);
int ParseIamOption(const char* name, int num_options, cups_option_t* options, int32_t* value, ppd_file_t* ppd);
int ParseOnOffOption(const char* name, int num_options, cups_option_t* options, int32_t* value, ppd_file_t* ppd);
// The MMSI flag goes to *flag and the MMTY code to *mmty; no marked choice
// clears the flag, a choice other than Off, All, A4LTR and FW changes neither.
int ParseMmsiOption(const char* name, int num_options, cups_option_t* options, int32_t* flag, int32_t* mmty,
                    ppd_file_t* ppd);
int ParseScreenOption(const char* name, int num_options, cups_option_t* options, int32_t* value, ppd_file_t* ppd);

// TonerMode: "1".."3" give the level, any other choice 0, no choice keeps it.
void ReadTonerMode(ppd_file_t* ppd, int* level);
// A flag option: "true" (any case) 1, any other choice 0, no choice keeps it.
void ReadTrueFlag(ppd_file_t* ppd, const char* keyword, int* flag);

// Paper code of a PageSize keyword (case matters); 0 for unknown keywords.
int PaperCode(const char* keyword);
// Media code from the Covers marking and the page header's cupsMediaType.
int MediaCode(bool coversMarked, unsigned cupsMediaType);
// 4-bit code of a density level -3..+3; 0 for anything else.
int DensityCode(int level);
// Colour data set path chosen by the PPD attribute Product, or null.
const char* HtPathForProduct(const char* product);

enum DensityColour { kDensityBlack, kDensityCyan, kDensityMagenta, kDensityYellow };
enum DensityStep { kDensityHigh, kDensityMid, kDensityLow };
enum ObjectKind { kObjectBackground, kObjectImage, kObjectGraphic, kObjectText };

// What one page's set-up reads.
struct PageOptionValues {
    int8_t density[4][3];  // [DensityColour][DensityStep]
    int32_t brightness;
    int32_t brightnessImage, brightnessGraphic, brightnessText;
    int32_t contrast[4];   // [ObjectKind]
    int32_t chroma[4];     // [ObjectKind]
    int32_t imageType[2];  // code, flag
    int32_t iam;
    int32_t grayGuarantee;
    int32_t screen;
    const char* htPath;
};

// Reads the options of a page; job-wide values go to state.options and
// state.rotate. On a gray page the colour densities, ImageType and IAM are
// not read (they stay 0).
void ReadPageOptions(ppd_file_t* ppd, int num_options, cups_option_t* options, bool colourPage,
                     PageOptionValues* page, FilterJobState* state);

}  // namespace zosl

#endif
