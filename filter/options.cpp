/*
 * Turns the marked choices of the PPD and the job option string into the numbers that the
 * rendering and the page set-up use. ReadPageOptions drives the parsers for one page: it clears
 * the page's values, then calls each parser with an option name and ignores the return codes,
 * since a missing option leaves a usable value behind. Page values start again from zero, while
 * the values in the job state carry over from page to page when nothing is marked. The code
 * functions for paper, media and density are plain mappings without state.
 */
#include "options.h"

#include "fixed_paths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace zosl {

namespace {

// Both strings must be non-null, so the parsers test the looked-up choice before they compare it.
bool Same(const char* a, const char* b)
{
    return strcasecmp(a, b) == 0;
}

struct NamedValue {
    const char* name;
    int32_t value;
};

// The number inside a label is only text: strtol stops at the first letter and gives 0, so
// "Brighter (+50)" gets its 50 from the value beside it.
constexpr NamedValue kBrightnessLevels[] = {
    {"Darkeset (-100)", -100}, {"Darker (-75)", -75},    {"Darker (-50)", -50},     {"Dark (-25)", -25},
    {"Bright (+25)", 25},      {"Brighter (+50)", 50},   {"Brighter (+75)", 75},    {"Brightest (+100)", 100},
};

constexpr NamedValue kStrengthLevels[] = {
    {"Weakest (-100)", -100}, {"Weaker (-75)", -75},    {"Weaker (-50)", -50},     {"Weak (-25)", -25},
    {"Strong (+25)", 25},     {"Stronger (+50)", 50},   {"Stronger (+75)", 75},    {"Strongest (+100)", 100},
};

// A decimal number from -100 to 100 (leading blanks and a sign allowed, the
// conversion stops at the first non-digit), else 0; then a named level
// replaces it.
template <size_t N>
int32_t LevelValue(const char* text, const NamedValue (&names)[N])
{
    int32_t result = 0;
    // strtol sets errno on overflow but does not clear it on success; a value left by an earlier
    // call would make a good number look out of range.
    errno = 0;
    long number = strtol(text, nullptr, 10);
    // A number out of range is dropped, not clamped: "50" gives 50, "150" gives 0.
    if (errno == 0 && number >= -100 && number <= 100)
        result = static_cast<int32_t>(number);
    for (const NamedValue& level : names) {
        if (Same(text, level.name))
            result = level.value;
    }
    return result;
}

}  // namespace

// An unknown choice counts as found: it returns 0 with level 0, and only a missing choice returns
// -1.
int ParseDensityLevel(const char* name, int, cups_option_t*, int8_t* level, ppd_file_t* ppd)
{
    *level = 0;
    const char* choice = PpdMarkedChoice(ppd, name);
    if (!choice)
        return -1;
    // The comparison is by text, so a positive level needs both spellings: "+2" and "2" each give
    // 2, while "02" matches nothing and gives 0.
    static constexpr NamedValue kLevels[] = {
        {"+3", 3}, {"3", 3}, {"+2", 2}, {"2", 2}, {"+1", 1}, {"1", 1}, {"0", 0}, {"-3", -3}, {"-2", -2}, {"-1", -1},
    };
    for (const NamedValue& known : kLevels) {
        if (Same(choice, known.name)) {
            *level = static_cast<int8_t>(known.value);
            break;
        }
    }
    return 0;
}

// Looks in the job options rather than among the marked choices, which is why it takes no PPD.
int ParseBrightnessOption(const char* name, int num_options, cups_option_t* options, int32_t* value)
{
    *value = 0;
    const char* text = cupsGetOption(name, num_options, options);
    if (!text)
        return -1;
    *value = LevelValue(text, kBrightnessLevels);
    return 0;
}

int ParseContrastOption(const char* name, int, cups_option_t*, int32_t* value, ppd_file_t* ppd)
{
    *value = 0;
    const char* choice = PpdMarkedChoice(ppd, name);
    if (!choice)
        return -1;
    *value = LevelValue(choice, kStrengthLevels);
    return 0;
}

int ParseChromaOption(const char* name, int num_options, cups_option_t* options, int32_t* value, ppd_file_t* ppd)
{
    // Chroma shares the labels and range of contrast, so a change to kStrengthLevels affects both.
    return ParseContrastOption(name, num_options, options, value, ppd);
}

int ParseImageTypeOption(const char* name, int, cups_option_t*, int32_t pair[2], ppd_file_t* ppd)
{
    pair[0] = 0;
    pair[1] = 0;
    const char* choice = PpdMarkedChoice(ppd, name);
    if (!choice)
        return -1;
    static constexpr NamedValue kTypes[] = {
        {"TextPhoto", 0}, {"Photo", 1}, {"Graphics", 3}, {"WebPages", 2}, {"POP", 4},
    };
    for (const NamedValue& type : kTypes) {
        if (Same(choice, type.name)) {
            pair[0] = type.value;
            // Set for every known type, so TextPhoto gives {0, 4} and stays distinct from the {0,
            // 0} of an unknown choice.
            pair[1] = 4;
            break;
        }
    }
    return 0;
}

namespace {

int ParseKeywordFlag(const char* name, const char* keyword, int32_t* value, ppd_file_t* ppd)
{
    *value = 0;
    const char* choice = PpdMarkedChoice(ppd, name);
    if (!choice)
        return -1;
    *value = Same(choice, keyword) ? 1 : 0;
    return 0;
}

}  // namespace

int ParseIamOption(const char* name, int, cups_option_t*, int32_t* value, ppd_file_t* ppd)
{
    return ParseKeywordFlag(name, "Complementary", value, ppd);
}

int ParseOnOffOption(const char* name, int, cups_option_t*, int32_t* value, ppd_file_t* ppd)
{
    return ParseKeywordFlag(name, "ON", value, ppd);
}

// The caller must fill in *mmty beforehand: with Off or no choice it is left as it was, so a 1
// from A4LTR survives a later Off.
int ParseMmsiOption(const char* name, int, cups_option_t*, int32_t* flag, int32_t* mmty, ppd_file_t* ppd)
{
    const char* choice = PpdMarkedChoice(ppd, name);
    if (!choice) {
        *flag = 0;
        return -1;
    }
    if (Same(choice, "Off")) {
        *flag = 0;
    } else if (Same(choice, "All")) {
        *flag = 1;
        *mmty = 0;
    } else if (Same(choice, "A4LTR")) {
        *flag = 0;
        *mmty = 1;
    } else if (Same(choice, "FW")) {
        *flag = 0;
        *mmty = 2;
    }
    return 0;
}

int ParseScreenOption(const char* name, int, cups_option_t*, int32_t* value, ppd_file_t* ppd)
{
    *value = 0;
    const char* choice = PpdMarkedChoice(ppd, name);
    if (!choice)
        return -1;
    // BuildJobSettings ORs the value with 1, so these codes keep the low byte clear: Gradation
    // ends up as 0x301.
    if (Same(choice, "Gradation"))
        *value = 0x300;
    else if (Same(choice, "Fineness"))
        *value = 0x200;
    return 0;
}

// Level 0 lies outside the 1 to 3 for which Begin calls UpdateHaldenTonerSave.
void ReadTonerMode(ppd_file_t* ppd, int* level)
{
    const char* choice = PpdMarkedChoice(ppd, "TonerMode");
    if (!choice)
        return;
    if (Same(choice, "3"))
        *level = 3;
    else if (Same(choice, "2"))
        *level = 2;
    else if (Same(choice, "1"))
        *level = 1;
    else
        *level = 0;
}

void ReadTrueFlag(ppd_file_t* ppd, const char* keyword, int* flag)
{
    const char* choice = PpdMarkedChoice(ppd, keyword);
    if (choice)
        *flag = Same(choice, "true") ? 1 : 0;
}

int PaperCode(const char* keyword)
{
    if (!keyword)
        return 0;
    if (keyword[0] == 'A') {
        if (strcmp(keyword, "A4") == 0)
            return 1;
        if (strcmp(keyword, "A5") == 0)
            return 3;
    }
    // A keyword ending in _LEF has the same code as its plain form, so the code does not tell the
    // two apart.
    static constexpr NamedValue kPapers[] = {
        {"Postcard2", 14},     {"B5", 2},
        {"Letter", 4},         {"Legal", 7},
        {"FanFoldGermanLegal", 6}, {"Kakugata3", 22},
        {"Env10", 9},          {"Executive", 5},
        {"Statement", 8},      {"Postcard1", 13},
        {"Postcard1_LEF", 13}, {"EnvMonarch", 10},
        {"EnvMonarch_LEF", 10}, {"EnvC5", 11},
        {"EnvDL", 12},         {"EnvDL_LEF", 12},
        {"Yougata2", 15},      {"Yougata2_LEF", 15},
        {"Yougata3", 16},      {"Yougata3_LEF", 16},
        {"Yougata6", 18},      {"Yougata4", 17},
        {"Younaga3", 19},      {"Nagagata3", 20},
        {"Nagagata4", 21},
    };
    for (const NamedValue& paper : kPapers) {
        if (strcmp(keyword, paper.name) == 0)
            return paper.value;
    }
    return 0;
}

int MediaCode(bool coversMarked, unsigned cupsMediaType)
{
    // The covers marking wins over whatever media type the header carries.
    if (coversMarked)
        return 3;
    if (cupsMediaType == 0)
        return 1;
    // Types 1 to 11 become 2 to 12, and 12 to 15 become 14 to 17, so 13 is not produced.
    if (cupsMediaType <= 11)
        return static_cast<int>(cupsMediaType) + 1;
    if (cupsMediaType <= 15)
        return static_cast<int>(cupsMediaType) + 2;
    return 1;
}

int DensityCode(int level)
{
    // Indexed by level + 3: -3 gives 1, -1 gives 3, 0 gives 0 and +2 gives 5. BuildAdjustSet packs
    // three codes into one value, so high +2, mid 0, low -1 become 0x503.
    static constexpr int kCodes[7] = {1, 2, 3, 0, 4, 5, 6};
    if (level < -3 || level > 3)
        return 0;
    return kCodes[level + 3];
}

// The match is exact, parentheses included. With a null result BuildJobSettings gets no path.
const char* HtPathForProduct(const char* product)
{
    if (!product)
        return nullptr;
    if (strcmp(product, "(Mervale 3825)") == 0)
        return JOMVP_DATA_SET(JOMVP_SET_3M);
    if (strcmp(product, "(Lumeto 3820)") == 0)
        return JOMVP_DATA_SET(JOMVP_SET_1M);
    return nullptr;
}

void ReadPageOptions(ppd_file_t* ppd, int num_options, cups_option_t* options, bool colourPage,
                     PageOptionValues* page, FilterJobState* state)
{
    *page = PageOptionValues{};

    ReadTonerMode(ppd, &state->options.tonerSave);
    ReadTrueFlag(ppd, "BarcodeMode", &state->options.barcode);
    ReadTrueFlag(ppd, "ImageEnh", &state->options.imageEnhance);

    // Rows follow DensityColour and columns DensityStep, because c and s also index page->density;
    // reorder them only together.
    static const char* const kDensityNames[4][3] = {
        {"QZColorDensityBlackHigh", "QZColorDensityBlackMid", "QZColorDensityBlackLow"},
        {"QZColorDensityCyanHigh", "QZColorDensityCyanMid", "QZColorDensityCyanLow"},
        {"QZColorDensityMagentaHigh", "QZColorDensityMagentaMid", "QZColorDensityMagentaLow"},
        {"QZColorDensityYellowHigh", "QZColorDensityYellowMid", "QZColorDensityYellowLow"},
    };
    // Black is row 0, so the single pass of a gray page reads the black densities.
    const int colours = colourPage ? 4 : 1;
    for (int c = 0; c < colours; ++c) {
        for (int s = 0; s < 3; ++s)
            ParseDensityLevel(kDensityNames[c][s], num_options, options, &page->density[c][s], ppd);
    }

    ParseBrightnessOption("Brightness", num_options, options, &page->brightness);
    ParseBrightnessOption("BrightnessIMG", num_options, options, &page->brightnessImage);
    ParseBrightnessOption("Brightnessgraphic", num_options, options, &page->brightnessGraphic);
    ParseBrightnessOption("Brightnesstext", num_options, options, &page->brightnessText);

    // Same order as ObjectKind, which indexes contrast and chroma.
    static const char* const kObjects[4] = {"background", "image", "graphic", "text"};
    for (int k = 0; k < 4; ++k) {
        // The longest name, "Contrastbackground", takes 19 bytes with its terminator.
        char name[32];
        snprintf(name, sizeof name, "Contrast%s", kObjects[k]);
        ParseContrastOption(name, num_options, options, &page->contrast[k], ppd);
        snprintf(name, sizeof name, "Chroma%s", kObjects[k]);
        ParseChromaOption(name, num_options, options, &page->chroma[k], ppd);
    }

    if (colourPage) {
        ParseImageTypeOption("ImageType", num_options, options, page->imageType, ppd);
        ParseIamOption("IAM", num_options, options, &page->iam, ppd);
    }
    ParseOnOffOption("GrayGuarantee", num_options, options, &page->grayGuarantee, ppd);
    page->htPath = HtPathForProduct(PpdAttrValue(ppd, "Product"));
    // Seeded with the job's current values, because ParseMmsiOption may leave either one
    // unwritten; starting from 0 would lose the earlier setting.
    int32_t mmsi = state->options.mmsi;
    int32_t mmty = state->options.mmty;
    ParseMmsiOption("MMSI", num_options, options, &mmsi, &mmty, ppd);
    state->options.mmsi = mmsi;
    state->options.mmty = mmty;
    ParseScreenOption("Screen", num_options, options, &page->screen, ppd);
    ReadTrueFlag(ppd, "ImageRotation", &state->rotate);
}

}  // namespace zosl
