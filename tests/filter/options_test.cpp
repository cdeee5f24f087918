// The job option parsers and the codes derived from options and page header.
#include <gtest/gtest.h>

#include <memory>

#include "cups_api.h"
#include "filter_ppd.h"
#include "filter_run.h"
#include "options.h"

using namespace zosl;
using jomvptest::PpdOption;

namespace {

// Lets a unique_ptr own a ppd_file_t and close it through PpdClose when a test ends, also when an
// ASSERT leaves the test early. unique_ptr doesn't call its deleter on a null pointer, so a failed
// open needs no special case.
struct PpdCloser {
    void operator()(ppd_file_t* ppd) const { PpdClose(ppd); }
};
using PpdPtr = std::unique_ptr<ppd_file_t, PpdCloser>;

// Goes through a real file because PpdOpen takes a path. The name is fixed, so a second call with
// the same directory writes to the same test.ppd. The result is empty when the open fails, which
// is why callers assert on it before marking options.
PpdPtr OpenPpd(const jomvptest::TempDir& dir, const std::string& text)
{
    const std::string path = dir.file("test.ppd");
    jomvptest::WriteFile(path, text);
    PpdPtr ppd(PpdOpen(path.c_str()));
    if (ppd)
        PpdMarkDefaults(ppd.get());
    return ppd;
}

// A PPD with one option offering every choice of the cases, "None" its default.
PpdPtr PpdWith(const jomvptest::TempDir& dir, const std::string& keyword, const std::vector<std::string>& choices)
{
    // Works on a copy, since the caller still walks its own list of choices. "None" is appended
    // here so that the default named in the PPD is also one of its choices; a test may mark it
    // without listing it.
    std::vector<std::string> all = choices;
    all.push_back("None");
    return OpenPpd(dir, jomvptest::TestPpdText({PpdOption{keyword, "None", all}}));
}

}  // namespace

TEST(JobOptions, DensityLevelsByKeyword)
{
    jomvptest::TempDir dir;
    // Each pair is a choice and its expected level. The plus sign is optional, and anything
    // outside -3 to 3 ("4", "-4") or not a number ("High") gives level 0 while the parser still
    // returns 0.
    const std::vector<std::pair<std::string, int>> cases = {
        {"+3", 3}, {"3", 3}, {"+2", 2}, {"2", 2}, {"+1", 1}, {"1", 1}, {"0", 0},
        {"-1", -1}, {"-2", -2}, {"-3", -3}, {"4", 0}, {"-4", 0}, {"High", 0},
    };
    std::vector<std::string> choices;
    for (const auto& c : cases)
        choices.push_back(c.first);
    PpdPtr ppd = PpdWith(dir, "QZColorDensityBlackHigh", choices);
    ASSERT_TRUE(ppd);
    for (const auto& [choice, level] : cases) {
        PpdMarkOption(ppd.get(), "QZColorDensityBlackHigh", choice.c_str());
        // 99 is no valid level, so a parser that left the result unwritten would fail even the
        // cases that expect 0.
        int8_t result = 99;
        EXPECT_EQ(ParseDensityLevel("QZColorDensityBlackHigh", 0, nullptr, &result, ppd.get()), 0) << choice;
        EXPECT_EQ(result, level) << choice;
    }
    // A keyword the PPD doesn't have is told apart by the return value of -1; the result is still
    // written, going from 99 to 0.
    int8_t result = 99;
    EXPECT_EQ(ParseDensityLevel("QZColorDensityCyanLow", 0, nullptr, &result, ppd.get()), -1);
    EXPECT_EQ(result, 0);
}

TEST(JobOptions, BrightnessFromJobOptions)
{
    // The number may stand alone, after spaces, in parentheses after a word, or before other text:
    // "25px" gives 25. The range is -100 to 100 with both ends included, and a value beyond it
    // becomes 0 instead of being clamped, so "150" gives 0, as does a number too long for 32 bits.
    const std::vector<std::pair<std::string, int>> cases = {
        {"Brighter (+50)", 50}, {"+30", 30}, {"  -30", -30}, {"150", 0}, {"-101", 0}, {"abc", 0},
        {"100", 100}, {"-100", -100}, {"25px", 25}, {"Darkeset (-100)", -100}, {"darker (-75)", -75},
        {"Brightest (+100)", 100}, {"99999999999999999999", 0}, {"Dark (-25)", -25},
    };
    for (const auto& [text, value] : cases) {
        // Each case starts from an empty list, so that the parser can only find the value added in
        // this round. The checks are EXPECTs, which carry on after a failure, so the list is freed
        // in either case.
        cups_option_t* options = nullptr;
        int n = cupsAddOption("Brightness", text.c_str(), 0, &options);
        int32_t result = 7;
        EXPECT_EQ(ParseBrightnessOption("Brightness", n, options, &result), 0) << text;
        EXPECT_EQ(result, value) << text;
        cupsFreeOptions(n, options);
    }
    int32_t result = 7;
    EXPECT_EQ(ParseBrightnessOption("Brightness", 0, nullptr, &result), -1);
    EXPECT_EQ(result, 0);
}

TEST(JobOptions, ContrastAndChromaFromPpd)
{
    jomvptest::TempDir dir;
    // The same table serves both parsers: the keyword is an argument, so the chroma parser can
    // read the contrast option too. "101" and "Strong" give 0 with a return value of 0, unlike the
    // missing option at the end, which returns -1.
    const std::vector<std::pair<std::string, int>> cases = {
        {"-100", -100}, {"-25", -25}, {"0", 0}, {"75", 75}, {"101", 0}, {"Strong", 0},
    };
    std::vector<std::string> choices;
    for (const auto& c : cases)
        choices.push_back(c.first);
    PpdPtr ppd = PpdWith(dir, "Contrastimage", choices);
    ASSERT_TRUE(ppd);
    for (const auto& [choice, value] : cases) {
        PpdMarkOption(ppd.get(), "Contrastimage", choice.c_str());
        int32_t contrast = 7;
        int32_t chroma = 7;
        EXPECT_EQ(ParseContrastOption("Contrastimage", 0, nullptr, &contrast, ppd.get()), 0);
        EXPECT_EQ(ParseChromaOption("Contrastimage", 0, nullptr, &chroma, ppd.get()), 0);
        EXPECT_EQ(contrast, value) << choice;
        EXPECT_EQ(chroma, value) << choice;
    }
    int32_t value = 7;
    EXPECT_EQ(ParseChromaOption("Chromatext", 0, nullptr, &value, ppd.get()), -1);
    EXPECT_EQ(value, 0);
}

TEST(JobOptions, NamedStrengthLevelsOfTheDriverPpd)
{
    // The driver's PPD offers numeric choices; their names are what the
    // parser also understands when a job option carries them.
    jomvptest::TempDir dir;
    PpdPtr ppd(PpdOpen(jomvptest::DriverPpd("mervale-3825").c_str()));
    ASSERT_TRUE(ppd);
    PpdMarkDefaults(ppd.get());
    // The expected value is taken from the choice itself with atoi. The starting 7 is none of the
    // four, so a value left unwritten shows up.
    for (const char* choice : {"-100", "-50", "25", "100"}) {
        PpdMarkOption(ppd.get(), "Chromagraphic", choice);
        int32_t value = 7;
        ParseChromaOption("Chromagraphic", 0, nullptr, &value, ppd.get());
        EXPECT_EQ(value, atoi(choice));
    }
}

TEST(JobOptions, KeywordParsers)
{
    jomvptest::TempDir dir;
    // a and b are the two values expected after parsing. Only ImageType fills both; for the other
    // keywords b is 0.
    struct Case {
        std::string keyword, choice;
        int32_t a, b;
    };
    // "graphics" and "FINENESS" show that letter case doesn't matter. For ImageType the second
    // value separates a known choice from an unknown one: TextPhoto gives 0 and 4, Poster gives 0
    // and 0.
    const std::vector<Case> cases = {
        {"ImageType", "TextPhoto", 0, 4}, {"ImageType", "Photo", 1, 4},  {"ImageType", "graphics", 3, 4},
        {"ImageType", "WebPages", 2, 4},  {"ImageType", "POP", 4, 4},    {"ImageType", "Poster", 0, 0},
        {"IAM", "Complementary", 1, 0},   {"IAM", "complementary", 1, 0}, {"IAM", "Normal", 0, 0},
        {"GrayGuarantee", "ON", 1, 0},    {"GrayGuarantee", "on", 1, 0}, {"GrayGuarantee", "OFF", 0, 0},
        {"Screen", "Auto", 0, 0},         {"Screen", "Standard", 0, 0},  {"Screen", "Gradation", 0x300, 0},
        {"Screen", "FINENESS", 0x200, 0}, {"Screen", "Coarse", 0, 0},
    };
    std::vector<PpdOption> options;
    // Gathers the choices of one keyword from the table into one option, so a new case is offered
    // by the PPD without a second list to maintain.
    for (const char* keyword : {"ImageType", "IAM", "GrayGuarantee", "Screen"}) {
        PpdOption o{keyword, "None", {"None"}};
        for (const Case& c : cases) {
            if (c.keyword == keyword)
                o.choices.push_back(c.choice);
        }
        options.push_back(o);
    }
    PpdPtr ppd = OpenPpd(dir, jomvptest::TestPpdText(options));
    ASSERT_TRUE(ppd);
    for (const Case& c : cases) {
        PpdMarkOption(ppd.get(), c.keyword.c_str(), c.choice.c_str());
        int32_t pair[2] = {9, 9};
        if (c.keyword == "ImageType") {
            ParseImageTypeOption("ImageType", 0, nullptr, pair, ppd.get());
        } else if (c.keyword == "IAM") {
            ParseIamOption("IAM", 0, nullptr, pair, ppd.get());
            // Only the first value is under test here. The second is set to the table's 0, as
            // otherwise the starting 9 could fail the shared check below.
            pair[1] = 0;
        } else if (c.keyword == "GrayGuarantee") {
            ParseOnOffOption("GrayGuarantee", 0, nullptr, pair, ppd.get());
            pair[1] = 0;
        } else {
            ParseScreenOption("Screen", 0, nullptr, pair, ppd.get());
            pair[1] = 0;
        }
        EXPECT_EQ(pair[0], c.a) << c.keyword << " " << c.choice;
        EXPECT_EQ(pair[1], c.b) << c.keyword << " " << c.choice;
    }
}

TEST(JobOptions, MmsiFlagAndMmtyCode)
{
    jomvptest::TempDir dir;
    PpdPtr ppd = PpdWith(dir, "MMSI", {"Off", "All", "A4LTR", "FW", "Half"});
    ASSERT_TRUE(ppd);
    struct Case {
        const char* choice;
        int32_t flagBefore, mmtyBefore, flag, mmty;
    };
    // Off changes only the flag, while All, A4LTR and FW set both values. The starting values
    // differ from the results wherever a write is expected: "FW" goes from 0 and 1 to 0 and 2.
    // "Half" and "None" are offered but not understood, and leave both as they were.
    const Case cases[] = {
        {"Off", 1, 2, 0, 2},   {"All", 0, 2, 1, 0},  {"a4ltr", 1, 0, 0, 1},
        {"FW", 0, 1, 0, 2},    {"Half", 1, 2, 1, 2}, {"None", 1, 2, 1, 2},
    };
    for (const Case& c : cases) {
        PpdMarkOption(ppd.get(), "MMSI", c.choice);
        int32_t flag = c.flagBefore;
        int32_t mmty = c.mmtyBefore;
        EXPECT_EQ(ParseMmsiOption("MMSI", 0, nullptr, &flag, &mmty, ppd.get()), 0);
        EXPECT_EQ(flag, c.flag) << c.choice;
        EXPECT_EQ(mmty, c.mmty) << c.choice;
    }
    int32_t flag = 1;
    int32_t mmty = 2;
    // A missing option isn't treated like an unknown choice: it returns -1 and clears the flag
    // from 1 to 0, but still leaves the second value at 2.
    EXPECT_EQ(ParseMmsiOption("NoSuchOption", 0, nullptr, &flag, &mmty, ppd.get()), -1);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(mmty, 2);
}

TEST(JobOptions, TonerModeAndTrueFlags)
{
    jomvptest::TempDir dir;
    PpdPtr ppd = OpenPpd(dir, jomvptest::TestPpdText({
                                  PpdOption{"TonerMode", "Off", {"Off", "1", "2", "3", "4"}},
                                  PpdOption{"BarcodeMode", "False", {"False", "True", "TRUE", "Yes"}},
                              }));
    ASSERT_TRUE(ppd);
    // Only 1 to 3 are levels; "4" is offered by the PPD and still reads as 0, the same as "Off".
    const std::pair<const char*, int> toner[] = {{"1", 1}, {"2", 2}, {"3", 3}, {"4", 0}, {"Off", 0}};
    for (const auto& [choice, level] : toner) {
        PpdMarkOption(ppd.get(), "TonerMode", choice);
        int result = 7;
        ReadTonerMode(ppd.get(), &result);
        EXPECT_EQ(result, level) << choice;
    }
    const std::pair<const char*, int> flags[] = {{"True", 1}, {"TRUE", 1}, {"Yes", 0}, {"False", 0}};
    for (const auto& [choice, value] : flags) {
        PpdMarkOption(ppd.get(), "BarcodeMode", choice);
        int result = 7;
        ReadTrueFlag(ppd.get(), "BarcodeMode", &result);
        EXPECT_EQ(result, value) << choice;
    }
    // Not offered: the value stays as it was.
    int level = 2;
    // A null PPD counts as not offering the option. Unlike the Parse functions, which reset their
    // result when the keyword is missing, these two readers leave it alone, so the caller's
    // starting value acts as the default.
    ReadTonerMode(nullptr, &level);
    EXPECT_EQ(level, 2);
    int flag = 1;
    ReadTrueFlag(ppd.get(), "ImageRotation", &flag);
    EXPECT_EQ(flag, 1);
}

TEST(JobOptions, PaperCodes)
{
    // Names must match exactly, including case: "a4" and "letter" give 0, the code for an unknown
    // paper. An _LEF name shares the code of its plain form only where listed, so Postcard2 is 14
    // but Postcard2_LEF is 0.
    const std::pair<const char*, int> cases[] = {
        {"A4", 1},           {"A5", 3},           {"A4.Transverse", 0}, {"A3", 0},          {"a4", 0},
        {"B5", 2},           {"Letter", 4},       {"Legal", 7},         {"FanFoldGermanLegal", 6},
        {"Executive", 5},    {"Statement", 8},    {"Env10", 9},         {"EnvMonarch", 10}, {"EnvMonarch_LEF", 10},
        {"EnvC5", 11},       {"EnvDL", 12},       {"EnvDL_LEF", 12},    {"Postcard1", 13},  {"Postcard1_LEF", 13},
        {"Postcard2", 14},   {"Yougata2", 15},    {"Yougata2_LEF", 15}, {"Yougata3", 16},   {"Yougata3_LEF", 16},
        {"Yougata4", 17},    {"Yougata6", 18},    {"Younaga3", 19},     {"Nagagata3", 20},  {"Nagagata4", 21},
        {"Kakugata3", 22},   {"letter", 0},       {"", 0},              {"Postcard2_LEF", 0},
    };
    for (const auto& [keyword, code] : cases)
        EXPECT_EQ(PaperCode(keyword), code) << keyword;
    EXPECT_EQ(PaperCode(nullptr), 0);
}

TEST(JobOptions, MediaCodes)
{
    // The code is the type plus one up to type 11; from 12 on it is the type plus two, so 13 is
    // not produced in these cases. Type 16 and the largest unsigned value fall back to 1. With
    // true as the first argument the code is 3 whatever the type.
    const std::pair<unsigned, int> cases[] = {
        {0, 1}, {1, 2}, {2, 3}, {11, 12}, {12, 14}, {13, 15}, {15, 17}, {16, 1}, {0xFFFFFFFFu, 1},
    };
    for (const auto& [type, code] : cases) {
        EXPECT_EQ(MediaCode(false, type), code) << type;
        EXPECT_EQ(MediaCode(true, type), 3) << type;
    }
}

TEST(JobOptions, DensityCodes)
{
    // Indexed by level + 3, so level -3 reads entry 0 and expects 1. The codes don't rise with the
    // level: 0 sits in the middle for level 0, and levels outside the range share it.
    const int expected[] = {1, 2, 3, 0, 4, 5, 6};
    for (int level = -3; level <= 3; ++level)
        EXPECT_EQ(DensityCode(level), expected[level + 3]) << level;
    EXPECT_EQ(DensityCode(4), 0);
    EXPECT_EQ(DensityCode(-4), 0);
    EXPECT_EQ(DensityCode(127), 0);
}

TEST(JobOptions, ProductChoosesTheColourDataSet)
{
    // The product string is compared whole, parentheses and case included; one trailing space is
    // enough to get a null pointer instead of a path.
    EXPECT_STREQ(HtPathForProduct("(Mervale 3825)"), "/usr/share/cups/Velmora/dlut/jomvp3m");
    EXPECT_STREQ(HtPathForProduct("(Lumeto 3820)"), "/usr/share/cups/Velmora/dlut/jomvp1m");
    EXPECT_EQ(HtPathForProduct("(Mervale 3825) "), nullptr);
    EXPECT_EQ(HtPathForProduct("(lumeto 3820)"), nullptr);
    EXPECT_EQ(HtPathForProduct(nullptr), nullptr);
}

TEST(JobOptions, PageOptionsOfGrayAndColourPages)
{
    PpdPtr ppd(PpdOpen(jomvptest::DriverPpd("lumeto-3820").c_str()));
    ASSERT_TRUE(ppd);
    PpdMarkDefaults(ppd.get());
    cups_option_t* options = nullptr;
    int n = cupsParseOptions("QZColorDensityCyanHigh=+3 QZColorDensityBlackLow=-2 ImageType=Photo IAM=Complementary "
                             "GrayGuarantee=ON Screen=Gradation MMSI=A4LTR TonerMode=2 ImageRotation=True "
                             "Contrasttext=-75 Chromabackground=50 Brightness=25 BrightnessIMG=abc",
                             0, &options);
    // The options have to be marked before ReadPageOptions runs. It also gets the list itself,
    // since the brightness parser takes no PPD and reads from the list alone.
    ASSERT_EQ(PpdMarkJobOptions(ppd.get(), n, options), 0);

    // The same job is read once as a colour page and once as a gray one. On the gray page the cyan
    // density, image type and IAM values are 0 although the job sets them; the other values
    // checked are the same for both.
    for (bool colour : {true, false}) {
        // A new zeroed state for each round, so the gray page can't pass on values left by the
        // colour page.
        FilterJobState state{};
        PageOptionValues page;
        ReadPageOptions(ppd.get(), n, options, colour, &page, &state);
        EXPECT_EQ(page.density[kDensityCyan][kDensityHigh], colour ? 3 : 0);
        EXPECT_EQ(page.density[kDensityBlack][kDensityLow], -2);
        EXPECT_EQ(page.imageType[0], colour ? 1 : 0);
        EXPECT_EQ(page.imageType[1], colour ? 4 : 0);
        EXPECT_EQ(page.iam, colour ? 1 : 0);
        EXPECT_EQ(page.grayGuarantee, 1);
        EXPECT_EQ(page.screen, 0x300);
        EXPECT_EQ(page.contrast[kObjectText], -75);
        EXPECT_EQ(page.chroma[kObjectBackground], 50);
        EXPECT_EQ(page.brightness, 25);
        // "abc" is no number and reads as 0, without disturbing the valid Brightness of 25 beside
        // it.
        EXPECT_EQ(page.brightnessImage, 0);
        EXPECT_STREQ(page.htPath, "/usr/share/cups/Velmora/dlut/jomvp1m");
        EXPECT_EQ(state.options.tonerSave, 2);
        EXPECT_EQ(state.options.mmsi, 0);
        EXPECT_EQ(state.options.mmty, 1);
        EXPECT_EQ(state.rotate, 1);
    }
    cupsFreeOptions(n, options);
}
