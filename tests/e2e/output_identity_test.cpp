// The filter's output, messages and settings log stay byte for byte what
// they were when the fixture was recorded: CUPS's test page in colour, in
// gray, rotated and at 1200 dpi (raster made by cupsfilter and
// ghostscript), and a job of noise pages written with libcupsimage from a
// fixed generator (colour and gray, 600 and 1200 dpi, a short page that
// lowers the stripe height for the pages after it, a height that is not a
// multiple of four); the test page with a brightness and with density changes,
// and the noise job with brightness, contrast, chroma and toner save.
//
// The fixture tests/fixtures/output_identity.txt holds, per case, the
// SHA-256 of the raster (a raster that differs, as another ghostscript may
// make, skips the case), of the whole output with the job header's host,
// date and time lines blanked, of every compressed plane, of the settings
// log, and the standard error lines. JOMVP_RECORD_IDENTITY=1 rewrites it
// from the filter under test (done once, on the build the others are held to).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "filter_raster.h"
#include "filter_run.h"
#include "zosl_reader.h"

using namespace jomvptest;

namespace {

const std::string kPpd = DriverPpd("mervale-3825");
const std::string kFixture = std::string(JOMVP_SOURCE_DIR) + "/tests/fixtures/output_identity.txt";
const char kTestPage[] = "/usr/share/cups/data/default-testpage.pdf";

// SHA-256 by coreutils' sha256sum, through a file in dir.
std::string Sha256(const TempDir& dir, const std::string& bytes)
{
    const std::string path = dir.file("sha-input");
    WriteFile(path, bytes);
    const std::string command = "sha256sum '" + path + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return "popen-failed";
    char hex[65] = {0};
    const bool got = fscanf(pipe, "%64s", hex) == 1;
    pclose(pipe);
    std::remove(path.c_str());
    return got ? std::string(hex) : "sha256sum-failed";
}

std::string Sha256OfFile(const std::string& path)
{
    FILE* pipe = popen(("sha256sum '" + path + "'").c_str(), "r");
    if (!pipe)
        return "popen-failed";
    char hex[65] = {0};
    const bool got = fscanf(pipe, "%64s", hex) == 1;
    pclose(pipe);
    return got ? std::string(hex) : "sha256sum-failed";
}

// A noise page: every byte from a fixed 64-bit xorshift generator.
RasterPage NoisePage(unsigned widthPt, unsigned dpi, bool colour, int lines, uint64_t seed)
{
    RasterPage page{PageHeader(widthPt, 72, dpi, colour, lines), {}};
    uint64_t x = seed;
    for (int y = 0; y < lines; ++y) {
        std::vector<uint8_t> line(page.header.cupsBytesPerLine);
        for (uint8_t& b : line) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            b = static_cast<uint8_t>(x >> 32);
        }
        page.lines.push_back(std::move(line));
    }
    return page;
}

struct Case {
    const char* name;
    const char* rasterOptions;  // cupsfilter's options; null: the noise job
    const char* filterOptions;
    bool tables = false;        // the colour tables installed, as the driver prints
};

const Case kCases[] = {
    {"testpage-colour", "ColorModel=RGB", "ColorModel=RGB"},
    {"testpage-gray", "ColorModel=Gray", "ColorModel=Gray"},
    {"testpage-rotated", "ColorModel=RGB", "ColorModel=RGB ImageRotation=True"},
    {"testpage-gray-1200", "ColorModel=Gray Resolution=1200dpi", "ColorModel=Gray Resolution=1200dpi"},
    {"noise", nullptr, "ColorModel=RGB"},
    {"noise-blank-skipped", nullptr, "ColorModel=RGB QZSaveBlankSheet=True"},
    // The colour adjustments, the density curves and toner save.
    {"testpage-brightness", "ColorModel=RGB", "ColorModel=RGB Brightness=50"},
    {"testpage-density", "ColorModel=RGB", "ColorModel=RGB QZColorDensityBlackMid=+2 QZColorDensityCyanLow=-1"},
    {"noise-adjusted", nullptr, "ColorModel=RGB Brightness=-25 Contrastimage=50 Chromaimage=75 TonerMode=1"},
    {"tables-testpage-colour", "ColorModel=RGB", "ColorModel=RGB", true},
    {"tables-testpage-gray", "ColorModel=Gray", "ColorModel=Gray", true},
    {"tables-testpage-rotated", "ColorModel=RGB", "ColorModel=RGB ImageRotation=True", true},
    {"tables-noise", nullptr, "ColorModel=RGB", true},
};

// A root of the fixed paths with the built library and the built colour
// tables, made once for the process.
const std::string& TablesRoot()
{
    static const TempDir root;
    static const std::string path = [] {
        const std::string data = "/usr/share/cups/Velmora/dlut";
        std::filesystem::create_directories(root.path() + "/usr/lib");
        std::filesystem::create_directories(root.path() + data);
        std::filesystem::create_symlink(JOMVP_LIBRARY_FILE, root.path() + "/usr/lib/jomvp1kern.so");
        for (const auto& entry : std::filesystem::directory_iterator(std::string(JOMVP_BUILD_DIR) + "/share" +
                                                                     data.substr(strlen("/usr/share"))))
            std::filesystem::create_symlink(entry.path(), root.path() + data + "/" + entry.path().filename().string());
        return root.path();
    }();
    return path;
}

// What a case records: "key value" lines, and the standard error lines.
struct Record {
    std::map<std::string, std::string> values;
    std::vector<std::string> messages;
};

std::map<std::string, Record> ReadFixture()
{
    std::map<std::string, Record> cases;
    std::ifstream in(kFixture);
    std::string line;
    Record* current = nullptr;
    while (std::getline(in, line)) {
        if (line.rfind("case ", 0) == 0) {
            current = &cases[line.substr(5)];
        } else if (current && line.rfind("| ", 0) == 0) {
            current->messages.push_back(line.substr(2));
        } else if (current && !line.empty()) {
            const size_t space = line.find(' ');
            current->values[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
        }
    }
    return cases;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The raster of a case, made into work; "" when it could not be made.
std::string MakeRaster(const Case& c, const TempDir& work)
{
    const std::string raster = work.file("input.ras");
    if (!c.rasterOptions && (strcmp(c.name, "noise") == 0 || strcmp(c.name, "tables-noise") == 0)) {
        // Colour 600 dpi; gray 100 lines (the stripe height falls to 100
        // for the rest of the job); colour 1200 dpi of 301 lines.
        WriteRaster(raster, {NoisePage(288, 600, true, 1000, 0x9E3779B97F4A7C15ull),
                             NoisePage(288, 600, false, 100, 0x2545F4914F6CDD1Dull),
                             NoisePage(144, 1200, true, 301, 0xD1B54A32D192ED03ull)});
        return raster;
    }
    if (!c.rasterOptions) {
        // A blank page of 50 lines between two inked ones: it is skipped
        // and leaves the stripe height at 128 for the page of 130 lines.
        WriteRaster(raster, {NoisePage(144, 600, true, 200, 0x9E3779B97F4A7C15ull),
                             WhitePage(PageHeader(144, 72, 600, true, 50)),
                             NoisePage(144, 600, true, 130, 0xD1B54A32D192ED03ull)});
        return raster;
    }
    const std::string command = "TMPDIR='" + work.path() + "' cupsfilter -p '" + kPpd +
                                "' -m application/vnd.cups-raster -o '" + c.rasterOptions + "' " + kTestPage +
                                " > '" + raster + "' 2>/dev/null";
    return system(command.c_str()) == 0 ? raster : "";
}

Record RunCase(const Case& c, const std::string& raster)
{
    Record got;
    TempDir dir;
    RunSpec recipe;
    recipe.args = FilterArgs(c.filterOptions);
    recipe.env = FilterEnv(dir, kPpd);
    if (c.tables)
        recipe.env["JOMVP_ROOT"] = TablesRoot();
    recipe.stdinFile = raster;
    const RunResult r = RunFilterProgram(recipe, dir);
    got.values["status"] = std::to_string(r.status);
    got.values["output"] = Sha256(dir, MaskVaryingLines(r.out));
    got.values["settings-log"] = Sha256OfFile(dir.file("QZLog.txt"));
    const ZoslStream s = ParseZoslStream(r.out);
    got.values["pages"] = s.ok ? std::to_string(s.pages.size()) : "unreadable: " + s.error;
    for (size_t n = 0; s.ok && n < s.pages.size(); ++n) {
        for (int p = 0; p < 4; ++p) {
            if (!s.pages[n].planes[p].empty())
                got.values["plane-" + std::to_string(n + 1) + "." + std::to_string(p)] =
                    Sha256(dir, s.pages[n].planes[p]);
        }
    }
    got.messages = Lines(r.err);
    return got;
}

void WriteRecord(std::ostream& out, const std::string& name, const Record& r)
{
    out << "case " << name << "\n";
    for (const auto& [key, value] : r.values)
        out << key << " " << value << "\n";
    for (const std::string& m : r.messages)
        out << "| " << m << "\n";
    out << "\n";
}

bool Recording()
{
    const char* v = getenv("JOMVP_RECORD_IDENTITY");
    return v && *v == '1';
}

class OutputIdentity : public ::testing::TestWithParam<Case> {};

TEST_P(OutputIdentity, OutputMessagesAndLogAsRecorded)
{
    const Case& c = GetParam();
    TempDir work;
    const std::string raster = MakeRaster(c, work);
    ASSERT_FALSE(raster.empty()) << "cupsfilter could not make the raster of " << c.name;
    const std::string rasterSha = Sha256OfFile(raster);
    Record got = RunCase(c, raster);
    got.values["raster"] = rasterSha;

    if (Recording()) {
        std::map<std::string, Record> all = ReadFixture();
        all[c.name] = got;
        std::ofstream out(kFixture);
        out << "# Recorded by output_identity_test (JOMVP_RECORD_IDENTITY=1); see the test.\n\n";
        for (const auto& [name, record] : all)
            WriteRecord(out, name, record);
        GTEST_SKIP() << "recorded " << c.name;
    }

    const std::map<std::string, Record> fixture = ReadFixture();
    const auto found = fixture.find(c.name);
    ASSERT_NE(found, fixture.end()) << "no record of " << c.name << " in " << kFixture;
    const Record& want = found->second;
    if (want.values.at("raster") != rasterSha)
        GTEST_SKIP() << "the raster of " << c.name << " differs from the recorded one (another ghostscript or "
                     << "CUPS makes other pixels): " << rasterSha << " vs " << want.values.at("raster");
    // Planes first: a difference there names the page and plane.
    for (const auto& [key, value] : want.values) {
        const auto it = got.values.find(key);
        EXPECT_TRUE(it != got.values.end() && it->second == value)
            << key << ": recorded " << value << ", now " << (it == got.values.end() ? "absent" : it->second);
    }
    for (const auto& [key, value] : got.values)
        EXPECT_TRUE(want.values.count(key)) << "not recorded: " << key << " " << value;
    EXPECT_EQ(got.messages, want.messages);
}

INSTANTIATE_TEST_SUITE_P(Pages, OutputIdentity, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (ch == '-')
                                     ch = '_';
                             return name;
                         });

}  // namespace
