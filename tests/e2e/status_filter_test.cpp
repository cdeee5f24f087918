// The whole filter with the printer status poll: the built rastertozosl and
// net-snmp's snmpd in a private network namespace, DEVICE_URI naming
// 127.0.0.1. The density steps of the status blob reach the screens of the
// colour pages: the library's "TrcInfo.txt" shows them and the planes come
// out lighter than without a status (a positive step lightens).
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

#include "filter_raster.h"
#include "filter_reference.h"
#include "filter_run.h"
#include "status_peers.h"
#include "zosl_reader.h"

using namespace jomvptest;

namespace {

constexpr char kCommunity[] = "quimbo";  // the driver PPD's

// A colour page of colour ramps, so that every plane carries mid tones
// that the density correction moves, and a gray page after it.
std::vector<jomvptest::RasterPage> Pages()
{
    const cups_page_header_t colour = jomvptest::PageHeader(595, 842, 600, true, 48);
    jomvptest::RasterPage page = jomvptest::WhitePage(colour);
    page.lines.resize(colour.cupsHeight);
    for (unsigned y = 0; y < colour.cupsHeight; ++y) {
        std::vector<uint8_t>& line = page.lines[y];
        line.assign(colour.cupsBytesPerLine, 0xFF);
        for (unsigned x = 0; x < colour.cupsWidth; ++x) {
            line[3 * x] = static_cast<uint8_t>(x * 255 / colour.cupsWidth);
            line[3 * x + 1] = static_cast<uint8_t>(255 - x * 255 / colour.cupsWidth);
            line[3 * x + 2] = static_cast<uint8_t>((x / 2 + y * 3) & 0xFF);
        }
    }
    const cups_page_header_t gray = jomvptest::PageHeader(595, 842, 600, false, 16);
    return {page, jomvptest::InkedPage(gray)};
}

// The test blob with every density step +40.
Bytes LighterBlob()
{
    Bytes blob = TestBlob();
    for (size_t i = 84; i < 96; ++i)
        blob[i] = 40;
    return blob;
}

struct FilterRun {
    std::string out;
    std::string trc;     // TrcInfo.txt of the run's TMPDIR
};

// Runs the filter on the raster with DEVICE_URI (unset when empty); call
// inside the namespace. The output and the library's log stay in dir.
std::string RunFilterIn(const jomvptest::TempDir& dir, const std::string& raster, const std::string& uri)
{
    jomvptest::RunSpec recipe;
    recipe.args = jomvptest::FilterArgs("PageSize=A4");
    recipe.env = jomvptest::FilterEnv(dir, jomvptest::DriverPpd("mervale-3825"));
    if (!uri.empty())
        recipe.env["DEVICE_URI"] = uri;
    recipe.stdinFile = raster;
    recipe.stdoutFile = dir.path() + ".stream";
    const jomvptest::RunResult result = jomvptest::RunFilterProgram(recipe, dir);
    return "exit " + std::to_string(result.status);
}

FilterRun Collected(const jomvptest::TempDir& dir)
{
    FilterRun run{jomvptest::ReadFile(dir.path() + ".stream"), jomvptest::ReadFile(dir.file("TrcInfo.txt"))};
    unlink((dir.path() + ".stream").c_str());
    return run;
}

// Sum of the 2-bit pixel values of each plane of the first page.
std::vector<long> Ink(const std::string& out)
{
    const jomvptest::ZoslStream stream = jomvptest::ParseZoslStream(out);
    std::vector<long> ink;
    if (!stream.ok || stream.pages.empty())
        return ink;
    for (int p = 0; p < 4; ++p) {
        bool ok = false;
        const std::vector<uint8_t> bytes = jomvptest::PlaneBytes(stream.pages[0].planes[p], &ok);
        if (!ok)
            return {};
        long sum = 0;
        for (uint8_t b : bytes)
            sum += (b >> 6) + ((b >> 4) & 3) + ((b >> 2) & 3) + (b & 3);
        ink.push_back(sum);
    }
    return ink;
}

// In a private network namespace with an agent of the community serving
// the lighter blob: the filter once with DEVICE_URI naming 127.0.0.1 (its
// TMPDIR polled), once without (plain). "exit A;exit B;requests N", or
// nullopt with *skipReason where no namespace can be made.
std::optional<std::string> RunBoth(const std::string& community, const jomvptest::TempDir& polled,
                                   const jomvptest::TempDir& plain, std::string* skipReason)
{
    jomvptest::TempDir agentDir, input;
    const std::string raster = input.file("job.ras");
    jomvptest::WriteRaster(raster, Pages());
    return RunInNetworkNamespace(
        [&] {
            SnmpAgent agent(agentDir.path(), community, DeviceIdText(LighterBlob()));
            if (!agent.error().empty())
                return "agent: " + agent.error();
            std::string out = RunFilterIn(polled, raster, "socket://127.0.0.1:9100") + ";";
            out += RunFilterIn(plain, raster, "") + ";";
            return out + "requests " + std::to_string(agent.Stop());
        },
        skipReason);
}

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

}  // namespace

TEST(StatusInTheFilter, DensityStepsOfTheAgentLightenTheColourPage)
{
    jomvptest::TempDir withStatus, without;
    std::string skipReason;
    // One request: the colour page polls, the gray page does not.
    const std::optional<std::string> report = RunBoth(kCommunity, withStatus, without, &skipReason);
    if (!report)
        GTEST_SKIP() << skipReason;
    ASSERT_EQ(*report, "exit 0;exit 0;requests 1");
    const FilterRun a = Collected(withStatus);
    const FilterRun b = Collected(without);

    // The steps as the library logged them (yellow, magenta, cyan, black).
    EXPECT_TRUE(Has(a.trc, "Mid: Delta RADC  =   40,  40,  40,  40\n")) << a.trc;
    EXPECT_TRUE(Has(a.trc, "Low: Delta RADC  =   40,  40,  40,  40\n")) << a.trc;
    EXPECT_TRUE(Has(a.trc, "High:Delta RADC  =   40,  40,  40,  40\n")) << a.trc;
    EXPECT_FALSE(Has(b.trc, "Delta RADC")) << b.trc;

    const std::vector<long> inkWith = Ink(a.out);
    const std::vector<long> inkWithout = Ink(b.out);
    ASSERT_EQ(inkWith.size(), 4u);
    ASSERT_EQ(inkWithout.size(), 4u);
    // Cyan, magenta and yellow (planes 1 to 3) all print lighter.
    for (int p = 1; p < 4; ++p)
        EXPECT_LT(inkWith[p], inkWithout[p]) << "plane " << p;
    // The gray page is screened the same either way.
    const jomvptest::ZoslStream sa = jomvptest::ParseZoslStream(a.out);
    const jomvptest::ZoslStream sb = jomvptest::ParseZoslStream(b.out);
    ASSERT_EQ(sa.pages.size(), 2u);
    ASSERT_EQ(sb.pages.size(), 2u);
    EXPECT_EQ(sa.pages[1].planes[0], sb.pages[1].planes[0]);
}

TEST(StatusInTheFilter, PrinterThatDoesNotAnswer)
{
    // The agent drops requests of a community it does not know: one request
    // per colour page, one receive wait each, and the page is screened as
    // with no status at all.
    jomvptest::TempDir silent, without;
    std::string skipReason;
    const std::optional<std::string> report = RunBoth("other", silent, without, &skipReason);
    if (!report)
        GTEST_SKIP() << skipReason;
    ASSERT_EQ(*report, "exit 0;exit 0;requests 1");
    const FilterRun a = Collected(silent);
    const FilterRun b = Collected(without);
    EXPECT_FALSE(Has(a.trc, "Delta RADC")) << a.trc;
    const jomvptest::ZoslStream sa = jomvptest::ParseZoslStream(a.out);
    const jomvptest::ZoslStream sb = jomvptest::ParseZoslStream(b.out);
    ASSERT_TRUE(sa.ok) << sa.error;
    ASSERT_EQ(sa.pages.size(), 2u);
    ASSERT_EQ(sb.pages.size(), 2u);
    for (int p = 0; p < 4; ++p)
        EXPECT_EQ(sa.pages[0].planes[p], sb.pages[0].planes[p]) << "plane " << p;
}
