// The driver's PPD files: cupstestppd passes them with the built filter
// where CUPS looks for it, and they offer what the filter reads.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cups_api.h"
#include "filter_run.h"

using namespace jomvptest;

namespace {

// Output and exit status of a shell command.
std::pair<std::string, int> Shell(const std::string& command)
{
    std::string output;
    // The shell's standard error is folded into its standard output, so one read loop collects
    // both and a failed check can print the tool's complaints.
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p)
        return {"", -1};
    char buf[4096];
    size_t n;
    // Read until end of file before pclose: closing the pipe earlier could kill a command that is
    // still writing, and its exit status would be lost.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        output.append(buf, n);
    // pclose returns a wait status, not an exit code: on Linux an exit with 2 arrives as 512 and
    // is unpacked to 2. A command ended by a signal gives -1, the same value as a failed popen, so
    // neither can pass for success.
    int status = pclose(p);
    return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

}  // namespace

TEST(DriverPpd, CupsTestPpdPasses)
{
    // A root of the test's own, handed to cupstestppd with -R, so the result depends on the filter
    // placed here and not on one installed on the machine.
    TempDir root;
    const std::filesystem::path filters = root.path() + "/usr/lib/cups/filter";
    std::filesystem::create_directories(filters);
    // copy_file carries the permission bits over as well, so the copy stays executable.
    std::filesystem::copy_file(JOMVP_FILTER_PATH, filters / "rastertozosl");
    for (const char* model : {"mervale-3825", "lumeto-3820"}) {
        auto [output, status] = Shell("cupstestppd -R '" + root.path() + "' '" + DriverPpd(model) + "'");
        EXPECT_EQ(status, 0) << model << "\n" << output;
        EXPECT_NE(output.find(": PASS"), std::string::npos) << output;
    }
    // Without the filter where CUPS looks, the PPD's filter line fails the test.
    std::filesystem::remove(filters / "rastertozosl");
    // This runs after the loop because both models need the filter in place; only the removed file
    // differs from the mervale-3825 run that passed.
    auto [output, status] = Shell("cupstestppd -R '" + root.path() + "' '" + DriverPpd("mervale-3825") + "'");
    EXPECT_NE(status, 0) << output;
}

TEST(DriverPpd, ModelsAndFilterLine)
{
    // The parentheses belong to the Product value in the PPD and are compared with it.
    const std::pair<const char*, const char*> models[] = {{"mervale-3825", "(Mervale 3825)"},
                                                          {"lumeto-3820", "(Lumeto 3820)"}};
    for (const auto& [model, product] : models) {
        const std::string text = ReadFile(DriverPpd(model));
        EXPECT_NE(text.find("*Manufacturer: \"Velmora\"\n"), std::string::npos) << model;
        EXPECT_NE(text.find(std::string("*Product: \"") + product + "\"\n"), std::string::npos) << model;
        EXPECT_NE(text.find("*cupsFilter: \"application/vnd.cups-raster 0 rastertozosl\"\n"), std::string::npos);
        // The slash ends the choice name and starts its translation, so each entry matches a
        // complete name: "*ImageableArea A4/" is not satisfied by a longer name such as A4Extra.
        for (const char* line : {"*Resolution 600dpi/", "*Resolution 1200dpi/", "*ColorModel RGB/", "*ColorModel Gray/",
                                 "*MediaType Covers/", "*ImageableArea A4/", "*PaperDimension Letter/"})
            EXPECT_NE(text.find(line), std::string::npos) << model << " " << line;
    }
}

TEST(DriverPpd, OffersEveryChoiceTheFilterReads)
{
    const std::vector<std::pair<std::string, std::vector<std::string>>> options = {
        {"PageSize", {"A4", "A5", "B5", "Letter", "Legal", "FanFoldGermanLegal", "Executive", "Statement", "Env10",
                      "EnvMonarch", "EnvMonarch_LEF", "EnvC5", "EnvDL", "EnvDL_LEF", "Postcard1", "Postcard1_LEF",
                      "Postcard2", "Kakugata3", "Yougata2", "Yougata2_LEF", "Yougata3", "Yougata3_LEF", "Yougata4",
                      "Yougata6", "Younaga3", "Nagagata3", "Nagagata4"}},
        {"PageRegion", {"A4", "Letter", "EnvDL_LEF"}},
        {"MediaType", {"Plain", "Covers"}},
        {"Resolution", {"600dpi", "1200dpi"}},
        {"ColorModel", {"RGB", "Gray"}},
        {"DrvDuplex", {"None", "DrvDuplexNoTumble", "DrvDuplexTumble"}},
        {"Collate", {"True", "False"}},
        {"ImageRotation", {"True", "False"}},
        {"MMSI", {"Off", "All", "A4LTR", "FW"}},
        {"TonerMode", {"Off", "1", "2", "3"}},
        {"BarcodeMode", {"True", "False"}},
        {"ImageEnh", {"True", "False"}},
        {"QZSaveBlankSheet", {"True", "False"}},
        {"KWSaveBlankSheet", {"True", "False"}},
        {"ImageType", {"TextPhoto", "Photo", "Graphics", "WebPages", "POP"}},
        {"IAM", {"Complementary"}},
        {"GrayGuarantee", {"ON", "OFF"}},
        {"Screen", {"Auto", "Standard", "Gradation", "Fineness"}},
    };
    std::vector<std::pair<std::string, std::vector<std::string>>> all = options;
    const std::vector<std::string> levels = {"-100", "-75", "-50", "-25", "0", "25", "50", "75", "100"};
    all.push_back({"Brightness", levels});
    // Keyword and object are joined without a separator, giving for example Contrastimage and
    // Chromatext, eight keywords in all.
    for (const char* kind : {"Contrast", "Chroma"}) {
        for (const char* object : {"background", "image", "graphic", "text"})
            all.push_back({std::string(kind) + object, levels});
    }
    for (const char* colour : {"Black", "Cyan", "Magenta", "Yellow"}) {
        // Choices are compared as text, so the plus sign counts: "+1" is a choice here and "1" is
        // not.
        for (const char* step : {"High", "Mid", "Low"})
            all.push_back({std::string("QZColorDensity") + colour + step, {"-3", "-2", "-1", "0", "+1", "+2", "+3"}});
    }
    for (const char* model : {"mervale-3825", "lumeto-3820"}) {
        ppd_file_t* ppd = zosl::PpdOpen(DriverPpd(model).c_str());
        ASSERT_NE(ppd, nullptr) << model;
        zosl::PpdMarkDefaults(ppd);
        // The defaults are checked before the loop below, which replaces the marks.
        EXPECT_STREQ(zosl::PpdMarkedChoice(ppd, "PageSize"), "A4");
        EXPECT_STREQ(zosl::PpdMarkedChoice(ppd, "QZSaveBlankSheet"), "False");
        EXPECT_STREQ(zosl::PpdMarkedChoice(ppd, "DrvDuplex"), "None");
        for (const auto& [keyword, choices] : all) {
            for (const std::string& choice : choices) {
                // Each choice is read back before the next is marked, since the next one of the
                // same keyword takes its place.
                zosl::PpdMarkOption(ppd, keyword.c_str(), choice.c_str());
                EXPECT_STREQ(zosl::PpdMarkedChoice(ppd, keyword.c_str()), choice.c_str()) << model << " " << keyword;
            }
        }
        zosl::PpdClose(ppd);
    }
}
