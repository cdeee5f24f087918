// Wall time of the filter printing CUPS's test page (made into 600-dpi RGB
// raster once by cupsfilter and ghostscript) in the Normal colour mode and in
// the Complementary one, the whole program as CUPS starts it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "private_dir.h"

namespace {

const std::string kPpd = std::string(JOMVP_SOURCE_DIR) + "/ppd/velmora-mervale-3825.ppd";

// A private tree: the library and the colour tables where the filter looks
// for them (under JOMVP_ROOT), and the page's raster.
struct Tree {
    jomvpbench::PrivateDir scratch{"bench-filter", false};
    const std::string& dir = scratch.path();
    std::string raster;
    bool ok = false;
    Tree()
    {
        if (dir.empty())
            return;
        raster = dir + "/testpage.ras";
        const std::string setup = "mkdir -p '" + dir + "/root/usr/lib' '" + dir + "/root/usr/share/cups' '" + dir +
                                  "/tmp' && ln -s '" JOMVP_LIBRARY_FILE "' '" + dir +
                                  "/root/usr/lib/jomvp1kern.so' && ln -s '" JOMVP_DATA_BUILD_DIR "' '" + dir +
                                  "/root/usr/share/cups/Velmora' && TMPDIR='" + dir + "/tmp' cupsfilter -p '" + kPpd +
                                  "' -m application/vnd.cups-raster -o ColorModel=RGB "
                                  "/usr/share/cups/data/default-testpage.pdf > '" + raster + "' 2>/dev/null";
        ok = std::system(setup.c_str()) == 0;
    }
    int Print(const std::string& options) const
    {
        const std::string cmd = "PPD='" + kPpd + "' TMPDIR='" + dir + "/tmp' JOMVP_ROOT='" + dir +
                                "/root' '" JOMVP_FILTER_PATH "' 1 bench 'Test page' 1 '" + options + "' < '" + raster +
                                "' > /dev/null 2> /dev/null";
        return std::system(cmd.c_str());
    }
};

const Tree& Page()
{
    static const Tree tree;
    return tree;
}

void PrintPage(benchmark::State& state, const std::string& options)
{
    const Tree& t = Page();
    if (!t.ok) {
        state.SkipWithError("no raster of the test page");
        return;
    }
    for (auto _ : state) {
        if (t.Print(options) != 0) {
            state.SkipWithError("the filter failed");
            return;
        }
    }
}

void BM_FilterNormal(benchmark::State& state) { PrintPage(state, "ColorModel=RGB"); }
void BM_FilterComplementary(benchmark::State& state) { PrintPage(state, "ColorModel=RGB IAM=Complementary"); }
BENCHMARK(BM_FilterNormal)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);
BENCHMARK(BM_FilterComplementary)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

} // namespace

BENCHMARK_MAIN();
