// Writes the seed inputs of the raster stream and job option targets with
// the tests' own writers: raster streams through libcupsimage's raster
// writer (uncompressed, compressed and PWG), PPD texts from the driver's PPDs
// and the tests' PPD builder.
//   jomvp_fuzz_seed_gen TARGET OUTDIR   (raster_stream_fuzz or ppd_options_fuzz)
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "filter_ppd.h"
#include "filter_raster.h"
#include "raster_fuzz_options.h"

namespace {

using jomvptest::InkedPage;
using jomvptest::PageHeader;
using jomvptest::RasterPage;
using jomvptest::WhitePage;

// Replaces an existing file of that name, so a second run into the same directory overwrites its
// seeds. A failed open or write is thrown, which main turns into a message and exit status 1.
void Write(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string Read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    // Tests the file's stream and not s: inserting an empty file sets the fail bit of s alone, so
    // an empty file gives an empty string, while one that cannot be opened throws.
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return s.str();
}

struct RasterSeed {
    const char* name;
    std::vector<RasterPage> pages;
    // Each value becomes one byte ahead of the raster stream, and one uncompressed file; the
    // compressed forms take the front value, so the order matters.
    std::vector<int> optionSets;  // first bytes to write it with
};

// A header whose pixel format is 16 bits a colour.
cups_page_header_t SixteenBitHeader()
{
    cups_page_header_t h = PageHeader(36, 36, 600, false, 4);
    h.cupsBitsPerColor = 16;
    h.cupsBitsPerPixel = 16;
    // The line length has to follow the new pixel size, or the header would contradict itself: 300
    // pixels take 600 bytes.
    h.cupsBytesPerLine = h.cupsWidth * 2;
    return h;
}

// A line wider than the page's buffer may take.
cups_page_header_t WideLineHeader()
{
    // 36 points at 600 dpi are 300 pixels, which the page width rounds up to 512. The job host
    // allows a line buffer of at most 8 x 512 = 4096 bytes, so a line of 5000 bytes cannot fit.
    cups_page_header_t h = PageHeader(36, 36, 600, false, 2);
    h.cupsWidth = 5000;
    h.cupsBytesPerLine = 5000;
    return h;
}

// Works on its own copy of the header, so that gray and rgb in RasterSeeds keep their count for
// the other seeds. The host's check accepts 1 to 9999 copies; the seed with 10000 is the first
// value past that.
cups_page_header_t WithCopies(cups_page_header_t h, unsigned copies)
{
    h.NumCopies = copies;
    return h;
}

std::vector<RasterSeed> RasterSeeds()
{
    const std::vector<int> all = {0, 1, 2, 3, 4, 5, 6, 7};
    const cups_page_header_t gray = PageHeader(36, 36, 600, false, 8);
    const cups_page_header_t rgb = PageHeader(36, 36, 600, true, 8);
    const cups_page_header_t rgb1200 = PageHeader(24, 24, 1200, true, 12);
    const cups_page_header_t gray1200 = PageHeader(30, 20, 1200, false, 6);
    // Pages that can be printed stand beside pages that break one rule each. The refused second
    // page follows a good one, so that a job can fail with one of two pages set up, the most that
    // the host's CheckJob lets a failed job leave out.
    return {
        {"gray", {InkedPage(gray, 3)}, all},
        {"rgb", {InkedPage(rgb, 5)}, all},
        {"two-pages-three-copies", {InkedPage(WithCopies(gray, 3), 0), InkedPage(WithCopies(rgb, 3), 7)}, all},
        {"white-then-inked-1200dpi", {WhitePage(rgb1200), InkedPage(gray1200, 2)}, {0, 1, 3}},
        {"three-pages", {InkedPage(gray, 1), WhitePage(gray), InkedPage(rgb, 2)}, {0, 2, 3, 5}},
        {"no-pages", {}, {0}},
        {"sixteen-bit", {InkedPage(SixteenBitHeader(), 1)}, {0}},
        {"unoffered-resolution", {InkedPage(PageHeader(36, 36, 300, false, 4), 1)}, {0}},
        {"paper-beyond-cap", {InkedPage(PageHeader(200, 200, 600, false, 2), 1)}, {0}},
        {"lines-beyond-cap", {InkedPage(PageHeader(36, 36, 600, false, 100), 1)}, {0}},
        {"line-beyond-buffer", {InkedPage(WideLineHeader(), 1)}, {0}},
        {"copies-beyond-limit", {InkedPage(WithCopies(gray, 10000), 1)}, {0, 4}},
        {"refused-second-page", {InkedPage(gray, 1), InkedPage(SixteenBitHeader(), 1)}, {0, 2}},
        // A rotated page narrower than its mirror shift (7 points at 1200 dpi:
        // W = 512, MirrorShift 775): every mirrored line is white.
        {"rotated-narrower-than-shift", {InkedPage(PageHeader(7, 24, 1200, true, 16), 3)}, {1, 3}},
    };
}

// Pairs a writer mode with the part of the file name that tells the forms of one seed apart, as in
// gray-v3-o0 and gray-pwg-o0.
struct ModeName {
    cups_mode_t mode;
    const char* name;
};

// Writes each seed as an options byte followed by the raster stream. The gray seed, with eight
// option values, gives eight uncompressed files, two compressed ones and one cut short.
void WriteRasterSeeds(const std::string& dir)
{
    std::filesystem::create_directories(dir);
    const std::string scratch = dir + "/.scratch";
    std::filesystem::create_directories(scratch);
    const ModeName modes[] = {
        {CUPS_RASTER_WRITE, "v3"}, {CUPS_RASTER_WRITE_COMPRESSED, "v2"}, {CUPS_RASTER_WRITE_PWG, "pwg"}};
    for (const RasterSeed& seed : RasterSeeds()) {
        for (const ModeName& m : modes) {
            // Every seed uncompressed; the compressed forms with the first options only.
            const std::string bytes = jomvptest::RasterBytes(scratch, seed.pages, m.mode);
            for (int options : seed.optionSets) {
                if (m.mode != CUPS_RASTER_WRITE && options != seed.optionSets.front())
                    continue;
                Write(dir + "/" + seed.name + "-" + m.name + "-o" + std::to_string(options),
                      std::string(1, static_cast<char>(options)) + bytes);
            }
            // The size limit keeps the subtraction from wrapping and leaves more than 100 bytes of
            // stream. The cut file always carries options byte 0, even for a seed whose own values
            // leave 0 out, and it needs no mode in its name because it is made once a seed.
            if (m.mode == CUPS_RASTER_WRITE && bytes.size() > 200) {
                // The stream cut short in the middle of its last page.
                Write(dir + "/" + seed.name + "-cut", std::string(1, '\0') + bytes.substr(0, bytes.size() - 100));
            }
        }
    }
    // The scratch directory lies inside the output directory and would otherwise stay among the
    // seeds.
    std::filesystem::remove_all(scratch);
}

std::string SmallPpd()
{
    using jomvptest::PpdOption;
    // Some choices lie outside what the host accepts in a page's values, such as density 4 (limit
    // 3) and contrast 150 (limit 100), and others are words with the number in brackets. The
    // constraints name the same pair in both orders; the conflict seed asks for both of its
    // choices at once.
    return jomvptest::TestPpdText(
        {
            {"Resolution", "600dpi", {"600dpi", "1200dpi", "600x1200dpi"}},
            {"MediaType", "Plain", {"Plain", "Covers", "Thick"}},
            {"DrvDuplex", "None", {"None", "DrvDuplexNoTumble", "DrvDuplexTumble"}},
            {"TonerMode", "Off", {"Off", "1", "2", "3", "4"}},
            {"QZColorDensityBlackHigh", "0", {"0", "+3", "3", "4", "-3"}},
            {"Contrastimage", "0", {"0", "Strong (+25)", "150", "-100"}},
            {"ImageType", "TextPhoto", {"TextPhoto", "Photo", "POP", "Other"}},
            {"MMSI", "Off", {"Off", "All", "A4LTR", "FW", "Some"}},
            {"Screen", "Auto", {"Auto", "Gradation", "Fineness"}},
            {"QZSaveBlankSheet", "False", {"True", "False"}},
        },
        true,
        "*Product: \"(Lumeto 3820)\"\n*UIConstraints: *MediaType Thick *DrvDuplex DrvDuplexNoTumble\n"
        "*UIConstraints: *DrvDuplex DrvDuplexNoTumble *MediaType Thick\n");
}

// A PPD with custom page sizes and no Resolution option.
std::string CustomSizePpd()
{
    // Width and height may run from 36 to 100 points, so the Custom.50x60 that this PPD is paired
    // with lies inside the range.
    return jomvptest::TestPpdText({{"ImageRotation", "False", {"True", "False"}}}, true,
                                   "*VariablePaperSize: True\n*MaxMediaWidth: \"100\"\n*MaxMediaHeight: \"100\"\n"
                                   "*CustomPageSize True: \"pop pop pop pop pop\"\n"
                                   "*ParamCustomPageSize Width: 1 points 36 100\n"
                                   "*ParamCustomPageSize Height: 2 points 36 100\n"
                                   "*ParamCustomPageSize WidthOffset: 3 points 0 0\n"
                                   "*ParamCustomPageSize HeightOffset: 4 points 0 0\n"
                                   "*ParamCustomPageSize Orientation: 5 int 0 0\n");
}

// Each seed is the option string, a zero byte and then the PPD text.
void WritePpdSeeds(const std::string& dir, const std::string& driverDir)
{
    std::filesystem::create_directories(dir);
    const std::string mervale = Read(driverDir + "/velmora-mervale-3825.ppd");
    const std::string lumeto = Read(driverDir + "/velmora-lumeto-3820.ppd");
    // Entries 5, 6 and 11 are also used by index below, so new strings belong at the end. Some
    // values are wrong on purpose, such as a brightness of -150 or abc.
    const std::vector<std::string> options = {
        "",
        "media=Letter",
        "PageSize=A5 MediaType=Covers",
        "PageSize=Postcard1 MediaType=Plain",
        "Brightness='Brighter (+50)' BrightnessIMG=30 Brightnesstext=-150 Brightnessgraphic=abc",
        "QZColorDensityBlackHigh=+3 QZColorDensityCyanLow=-2 QZColorDensityMagentaMid=1 QZColorDensityYellowHigh=-3",
        "TonerMode=2 Screen=Gradation GrayGuarantee=ON IAM=Complementary ImageType=Photo MMSI=A4LTR",
        "DrvDuplex=DrvDuplexNoTumble Collate=True com.apple.print.PrintSettings.PMDuplexing..n.=2",
        "Contrastimage=\"Strong (+25)\" Chromatext=-100 Contrasttext=Weakest\\ (-100)",
        "ImageRotation=True QZSaveBlankSheet=True KWSaveBlankSheet=True BarcodeMode=True ImageEnh=True",
        "Resolution=1200dpi ColorModel=Gray MediaType=Transparency DrvDuplex=DrvDuplexTumble",
        "PageSize=Custom.50x60 MMSI=All Screen=Fineness",
    };
    int n = 0;
    // The zero byte is built as a string of length one, since a "\0" literal would be taken as
    // empty and add no separator.
    for (const std::string& o : options)
        Write(dir + "/mervale-" + std::to_string(n++), o + std::string(1, '\0') + mervale);
    Write(dir + "/lumeto", options[6] + std::string(1, '\0') + lumeto);
    Write(dir + "/small-ppd", options[5] + std::string(1, '\0') + SmallPpd());
    Write(dir + "/small-ppd-conflict", "MediaType=Thick DrvDuplex=DrvDuplexNoTumble" + std::string(1, '\0') + SmallPpd());
    Write(dir + "/custom-size-ppd", options[11] + std::string(1, '\0') + CustomSizePpd());
    // Has no zero byte, so nothing separates options from PPD here.
    Write(dir + "/ppd-only", SmallPpd());
}

}  // namespace

int main(int argc, char* argv[])
{
    // Any other argument count leaves the target empty, which the next check refuses, so argv[2]
    // is read only when it exists.
    const std::string target = argc == 3 ? argv[1] : "";
    if (target != "raster_stream_fuzz" && target != "ppd_options_fuzz") {
        fprintf(stderr, "usage: %s raster_stream_fuzz|ppd_options_fuzz OUTDIR\n", argv[0]);
        return 2;
    }
    try {
        if (target == "raster_stream_fuzz")
            WriteRasterSeeds(argv[2]);
        else
            WritePpdSeeds(argv[2], JOMVP_FUZZ_PPD_DIR);
    } catch (const std::exception& e) {
        fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
