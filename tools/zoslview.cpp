// zoslview: shows what the printer will be sent. Lists the PJL lines and
// the ZOSL records of a print job written by rastertozosl, decodes every
// plane with jbigkit and writes each page as a PNG preview (the 2-bit C, M,
// Y, K planes mixed as inks on white paper).
//
//   zoslview [-s SCALE] JOB-FILE [OUTPUT-DIRECTORY]
//
// SCALE (default 4) is the number of printer pixels that one preview pixel
// stands for in each direction; page N goes to OUTPUT-DIRECTORY/page-N.png
// (no PNG without an output directory).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <png.h>
#include <string>
#include <vector>

#include "zosl_reader.h"
#include "zosl_t82.h"

using namespace jomvptest;

namespace {

// Indexed by plane number. InspectPage relies on the same order when it mixes inks: plane 0
// darkens all three channels, planes 1, 2 and 3 take from red, green and blue. A gray page uses
// plane 0 alone.
const char* const kPlaneNames[4] = {"K", "C", "M", "Y"};

// Keeps bytes 0x20 to 0x7E and turns the others into a four-character escape, so an ESC byte shows
// as \x1B instead of acting on the terminal. A backslash in the input passes through as it is.
std::string Printable(const std::string& text)
{
    std::string out;
    // Taking each byte as unsigned char keeps 0x80 and above positive, so they fail the range test
    // from above and print as two hex digits.
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

// Needs width * height * 3 bytes in rgb, rows from top to bottom without padding. After a failure
// past the open, the incomplete file stays on disk.
bool WritePng(const std::string& path, unsigned width, unsigned height, const std::vector<uint8_t>& rgb)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // With the default handlers, libpng reports an error by jumping back to this setjmp, which
    // then returns nonzero, so one cleanup branch serves creation failures and errors in every
    // later png call. The null tests must come first because png_jmpbuf needs a valid struct.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (unsigned y = 0; y < height; ++y)
        png_write_row(png, const_cast<png_bytep>(rgb.data() + static_cast<size_t>(y) * width * 3));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Closing flushes buffered data, so a full disk may show up only here.
    return fclose(f) == 0;
}

// Level 0..3 of printer pixel x of a decoded plane row (2 bits a pixel).
unsigned PixelLevel(const uint8_t* row, unsigned long x)
{
    // The leftmost pixel sits in the top two bits. Pixel 5 starts at bit 10: byte 1, shift 6 - 2 =
    // 4. The offset is even, so a pixel never straddles two bytes. Callers keep 2 * x + 1 below
    // the image width.
    const unsigned long bit = 2 * x;
    return (row[bit / 8] >> (6 - bit % 8)) & 3;
}

// Ink coverage of every preview pixel of one decoded plane, 0..1.
std::vector<float> Coverage(const BiLevelImage& image, unsigned width, unsigned height, unsigned scale,
                            unsigned previewW, unsigned previewH)
{
    std::vector<float> sum(static_cast<size_t>(previewW) * previewH, 0.0f);
    const size_t rowBytes = (image.width + 7) / 8;
    for (unsigned y = 0; y < height && y < image.height; ++y) {
        const uint8_t* row = image.rows.data() + y * rowBytes;
        float* out = sum.data() + static_cast<size_t>(y / scale) * previewW;
        // image.width counts bits, two for each printer pixel, and both must exist. Pixels that
        // the page has but the image lacks add nothing and so count as white.
        for (unsigned x = 0; x < width && 2 * x + 1 < image.width; ++x)
            out[x / scale] += static_cast<float>(PixelLevel(row, x));
    }
    // The sum of a full cell with every pixel at level 3: 48 at scale 4. Cells cut off by the page
    // edge use the same divisor, so with width 10 the last column covers 2 of 4 pixels and reaches
    // at most 0.5.
    const float full = 3.0f * static_cast<float>(scale * scale);
    for (float& v : sum)
        v /= full;
    return sum;
}

// Counts of printer pixels at each of the four levels.
void LevelCounts(const BiLevelImage& image, unsigned long counts[4])
{
    counts[0] = counts[1] = counts[2] = counts[3] = 0;
    const size_t rowBytes = (image.width + 7) / 8;
    for (unsigned long y = 0; y < image.height; ++y) {
        const uint8_t* row = image.rows.data() + y * rowBytes;
        // Runs over the decoded image's own size, not the page's, so the counts can include pixels
        // outside the page dimensions.
        for (unsigned long x = 0; 2 * x + 1 < image.width; ++x)
            counts[PixelLevel(row, x)] += 1;
    }
}

// Returns 0, or 1 when a plane fails or the PNG cannot be written. A bad plane does not stop the
// others, and the preview is still made with that ink left blank.
int InspectPage(const ZoslPage& page, int number, const std::string& outDir, unsigned scale)
{
    printf("Page %d: %u x %u pixels, %s, %u dpi, paper code %u, media code %u, paper %u x %u (0.1 mm)\n", number,
           page.width, page.height, page.colour ? "colour" : "gray", page.xResolution, page.paperCode,
           page.mediaCode, page.paperWidth, page.paperHeight);
    printf("  raw size %u, compressed total %u, planes 3 2 1 0: %u %u %u %u; keep-alives before %d; "
           "page end %s, cancel byte %u\n",
           page.rawSize, page.totalSize, page.planeLength[3], page.planeLength[2], page.planeLength[1],
           page.planeLength[0], page.keepAlivesBefore, page.ended ? "present" : "MISSING", page.cancelByte);

    const int planes = page.colour ? 4 : 1;
    std::vector<BiLevelImage> images(4);
    int status = 0;
    for (int p = 0; p < planes; ++p) {
        BihHeader bih{};
        if (!ParseBihHeader(page.planes[p], &bih)) {
            printf("  plane %d (%s): no T.82 header (%zu bytes)\n", p, kPlaneNames[p], page.planes[p].size());
            status = 1;
            continue;
        }
        images[p] = DecodeT82(page.planes[p]);
        // Ends without a newline; the decode error or the level counts below finish the line.
        printf("  plane %d (%s): T.82 %u x %u, L0 %u, options 0x%02X, %zu bytes: ", p, kPlaneNames[p], bih.xd, bih.yd,
               bih.l0, bih.options, page.planes[p].size());
        if (!images[p].ok) {
            printf("does not decode: %s\n", images[p].error.c_str());
            status = 1;
            continue;
        }
        unsigned long counts[4];
        LevelCounts(images[p], counts);
        printf("levels 0..3: %lu %lu %lu %lu\n", counts[0], counts[1], counts[2], counts[3]);
    }
    if (outDir.empty())
        return status;

    // Rounds up so that a partial last cell gets its own pixel: 10 printer pixels at scale 4 give
    // 3. Coverage relies on this to keep x / scale inside its row.
    const unsigned previewW = (page.width + scale - 1) / scale;
    const unsigned previewH = (page.height + scale - 1) / scale;
    if (previewW == 0 || previewH == 0)
        return status;
    std::vector<float> ink[4];
    for (int p = 0; p < 4; ++p) {
        if (p < planes && images[p].ok)
            ink[p] = Coverage(images[p], page.width, page.height, scale, previewW, previewH);
        else
            ink[p].assign(static_cast<size_t>(previewW) * previewH, 0.0f);
    }
    std::vector<uint8_t> rgb(static_cast<size_t>(previewW) * previewH * 3);
    for (size_t i = 0; i < static_cast<size_t>(previewW) * previewH; ++i) {
        // Black scales what the colour inks leave. With cyan 0.5 and black 0.25, red is 255 * 0.5
        // * 0.75 + 0.5 = 96.125, stored as 96; the added 0.5 makes the truncation round to
        // nearest.
        const float k = 1.0f - ink[0][i];
        rgb[3 * i + 0] = static_cast<uint8_t>(255.0f * (1.0f - ink[1][i]) * k + 0.5f);
        rgb[3 * i + 1] = static_cast<uint8_t>(255.0f * (1.0f - ink[2][i]) * k + 0.5f);
        rgb[3 * i + 2] = static_cast<uint8_t>(255.0f * (1.0f - ink[3][i]) * k + 0.5f);
    }
    const std::string path = outDir + "/page-" + std::to_string(number) + ".png";
    if (!WritePng(path, previewW, previewH, rgb)) {
        fprintf(stderr, "zoslview: cannot write %s\n", path.c_str());
        return 1;
    }
    printf("  preview %s: %u x %u (1/%u)\n", path.c_str(), previewW, previewH, scale);
    return status;
}

}  // namespace

// Exits with 2 for bad usage or a job file that cannot be opened, 1 for a malformed stream, a bad
// plane or an unwritten preview, and 0 otherwise.
int main(int argc, char* argv[])
{
    unsigned scale = 4;
    int arg = 1;
    if (arg + 1 < argc && strcmp(argv[arg], "-s") == 0) {
        // Text that is not a number gives 0 and a negative number wraps to a huge unsigned value,
        // so the range check below rejects both.
        scale = static_cast<unsigned>(atoi(argv[arg + 1]));
        arg += 2;
    }
    if (scale < 1 || scale > 64 || argc - arg < 1 || argc - arg > 2) {
        fprintf(stderr, "usage: zoslview [-s SCALE 1..64] JOB-FILE [OUTPUT-DIRECTORY]\n");
        return 2;
    }
    FILE* f = fopen(argv[arg], "rb");
    if (!f) {
        fprintf(stderr, "zoslview: cannot open %s\n", argv[arg]);
        return 2;
    }
    std::string bytes;
    char buf[65536];
    size_t n;
    // Appending with an explicit length keeps the zero bytes of the binary job.
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        bytes.append(buf, n);
    fclose(f);
    const std::string outDir = argc - arg == 2 ? argv[arg + 1] : "";

    const ZoslStream stream = ParseZoslStream(bytes);
    printf("Job file %s: %zu bytes\n", argv[arg], bytes.size());
    if (stream.hasJobHeader) {
        for (const std::string& line : stream.pjl)
            printf("PJL  %s\n", Printable(line).c_str());
        printf("Job record: copies %u, mode %u, barcode %u, image enhance %u\n", stream.job.copies, stream.job.mode,
               stream.job.barcode, stream.job.imageEnhance);
    } else {
        printf("No job header\n");
    }
    int status = 0;
    // Pages are shown before stream.ok is looked at, so a malformed job still lists the pages the
    // parser returned. The OR keeps an earlier page's failure when later pages succeed.
    for (size_t i = 0; i < stream.pages.size(); ++i)
        status |= InspectPage(stream.pages[i], static_cast<int>(i + 1), outDir, scale);
    printf("Keep-alive records: %d (%d after the last page)\n", stream.keepAlives, stream.keepAlivesAtEnd);
    printf("End of job: %s\n", Printable(stream.endOfJob).c_str());
    if (!stream.ok) {
        printf("MALFORMED STREAM: %s\n", stream.error.c_str());
        status = 1;
    }
    return status;
}
