// The driver's PPD files: cupstestppd passes them with the built filter
// where CUPS looks for it, and they offer what the filter reads.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "filter_run.h"

using namespace filtertest;

namespace {

// Output and exit status of a shell command.
std::pair<std::string, int> Shell(const std::string& command)
{
    std::string output;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p)
        return {"", -1};
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        output.append(buf, n);
    int status = pclose(p);
    return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

}  // namespace

TEST(DriverPpd, CupsTestPpdPasses)
{
    TempDir root;
    const std::filesystem::path filters = root.path() + "/usr/lib/cups/filter";
    std::filesystem::create_directories(filters);
    std::filesystem::copy_file(JOMVP_FILTER_PATH, filters / "rastertozosl");
    for (const char* model : {"mervale-3825", "lumeto-3820"}) {
        auto [output, status] = Shell("cupstestppd -R '" + root.path() + "' '" + DriverPpd(model) + "'");
        EXPECT_EQ(status, 0) << model << "\n" << output;
        EXPECT_NE(output.find(": PASS"), std::string::npos) << output;
    }
    // Without the filter where CUPS looks, the PPD's filter line fails the test.
    std::filesystem::remove(filters / "rastertozosl");
    auto [output, status] = Shell("cupstestppd -R '" + root.path() + "' '" + DriverPpd("mervale-3825") + "'");
    EXPECT_NE(status, 0) << output;
}

TEST(DriverPpd, ModelsAndFilterLine)
{
    const std::pair<const char*, const char*> models[] = {{"mervale-3825", "(Mervale 3825)"},
                                                          {"lumeto-3820", "(Lumeto 3820)"}};
    for (const auto& [model, product] : models) {
        const std::string text = ReadFile(DriverPpd(model));
        EXPECT_NE(text.find("*Manufacturer: \"Velmora\"\n"), std::string::npos) << model;
        EXPECT_NE(text.find(std::string("*Product: \"") + product + "\"\n"), std::string::npos) << model;
        EXPECT_NE(text.find("*cupsFilter: \"application/vnd.cups-raster 0 rastertozosl\"\n"), std::string::npos);
        for (const char* line : {"*Resolution 600dpi/", "*Resolution 1200dpi/", "*ColorModel RGB/", "*ColorModel Gray/",
                                 "*MediaType Covers/", "*ImageableArea A4/", "*PaperDimension Letter/"})
            EXPECT_NE(text.find(line), std::string::npos) << model << " " << line;
    }
}
