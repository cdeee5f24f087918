// Table-driven converters: the chooser's rows and refusals, the 1D converters
// with and without a "Gamma.LUT" (8 and 16 bit), the 3D converters through
// test-written tables (tags, level orders, 9 and 17 points), the Lab and media
// tables, the fallbacks for bad files, failed allocations and the active range.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "color_test_util.h"

using namespace jomvptest;

namespace {

using Words = std::vector<uint16_t>;

// The 1D table the tests write: a different function in every column.
template <typename T>
T Col(int v, int c)
{
    // The largest value of the sample type: 255 for 8 bits, 65535 for 16 bits.
    constexpr int top = static_cast<T>(~T(0));
    // The columns differ so that a converter reading the wrong one is caught. For the 8-bit level
    // 100 they give 155, 50, 300 & 255 = 44 and 100 ^ 0x55 = 49.
    switch (c) {
    case 0: return static_cast<T>(top - v);
    case 1: return static_cast<T>(v / 2);
    case 2: return static_cast<T>((v * (top == 255 ? 3 : 7)) & top);
    default: return static_cast<T>(v ^ (top == 255 ? 0x55 : 0x5555));
    }
}
uint8_t Col8(int v, int c) { return Col<uint8_t>(v, c); }
uint16_t Col16(int v, int c) { return Col<uint16_t>(v, c); }

Bytes Gamma8()
{
    // 256 levels with four column bytes side by side; the level selects the row.
    Bytes t(1024);
    for (int v = 0; v < 256; ++v)
        for (int c = 0; c < 4; ++c)
            t[4 * v + c] = Col8(v, c);
    return t;
}
Bytes Gamma16()
{
    // 65536 levels * 4 columns * 2 bytes. The words are copied in the byte order of the machine
    // that runs the test.
    Bytes t(524288);
    for (int v = 0; v < 65536; ++v)
        for (int c = 0; c < 4; ++c) {
            const uint16_t w = Col16(v, c);
            std::memcpy(&t[8 * v + 2 * c], &w, 2);
        }
    return t;
}

// Trilinear model of a sampled table (node bytes, R outermost) in either
// level order: the level's position on the grid, its cell and fraction, the
// eight corners weighted by the products of the axis fractions; truncated.
int TrilinearModel(const uint8_t* nodes, int g, bool descending, int r, int gg, int b, int c)
{
    // The distance between nodes in levels: 16 for 17 points and 32 for 9 points.
    const double step = 256.0 / (g - 1);
    const int lv[3] = {r, gg, b};
    int at[3];
    double f[3];
    for (int a = 0; a < 3; ++a) {
        // The highest position is 255 / step, just short of the last node: 15.94 with 17 points,
        // 7.97 with 9. The cell index therefore stays at g - 2 or below, and the corner at + 1 is
        // always a valid node.
        const double p = (descending ? 255 - lv[a] : lv[a]) / step;
        at[a] = static_cast<int>(p);
        f[a] = p - at[a];
    }
    double sum = 0;
    for (int corner = 0; corner < 8; ++corner) {
        int ix[3];
        double w = 1;
        for (int a = 0; a < 3; ++a) {
            // The highest of the three bits belongs to R and the lowest to B, in the order of the
            // axes. A set bit takes the upper node of that axis, whose weight is the fraction; a
            // clear bit takes the lower node with the rest.
            const int up = (corner >> (2 - a)) & 1;
            ix[a] = at[a] + up;
            w *= up ? f[a] : 1 - f[a];
        }
        sum += w * nodes[4 * ((ix[0] * g + ix[1]) * g + ix[2]) + c];
    }
    // The small addend keeps a sum that should be whole from being cut to the level below. It
    // cannot lift a true fraction to the next level, since with 9 or 17 points the weights are
    // whole multiples of 1/32768 or 1/4096.
    return static_cast<int>(std::floor(sum + 1e-9));
}

Bytes Model(const Bytes& table, int g, bool descending, int r, int gg, int b)
{
    // Gives all four bytes of a node; tests of RGB output compare just the first three.
    Bytes o(4);
    for (int c = 0; c < 4; ++c)
        o[c] = static_cast<uint8_t>(TrilinearModel(table.data(), g, descending, r, gg, b, c));
    return o;
}

// A CMYK table whose first node has a byte sum of 128 or less when descending
// (white first) and more when ascending (black first); distinct per marker.
Bytes CmykTable(int g, bool descending, int marker)
{
    // The first three inks depend on one input channel each, but K depends on the largest of the
    // three. In a cell on the gray axis this tells trilinear from tetrahedral interpolation, which
    // weigh the corners differently. Markers above 3 make the first ink wrap: marker 6 at r = 0
    // gives 446, stored as 190. That does no harm, as Model reads the same stored bytes.
    return Table3D(g, descending, [&](int r, int gg, int b, uint8_t* o) {
        o[0] = static_cast<uint8_t>((255 - r) * (marker + 1) / 4);
        o[1] = static_cast<uint8_t>(255 - gg);
        o[2] = static_cast<uint8_t>((255 - b) / (marker + 1));
        o[3] = static_cast<uint8_t>(std::min(255, (255 - std::max({r, gg, b})) + 10 * marker) / 2);
    });
}

// An RGB-output table, descending order: first node (white) has a byte sum above 128.
Bytes RgbTable(int g, int marker)
{
    // The outputs take their values from B, R and G in that order, so a mixed-up channel shows.
    // White gives 255, 255 and (255 + 40 * marker) & 255, so the first node sums to more than 128
    // like that of an ascending CMYK table, yet the tests read this table as descending.
    return Table3D(g, true, [&](int r, int gg, int b, uint8_t* o) {
        o[0] = static_cast<uint8_t>(255 - (255 - b) / (marker + 1));
        o[1] = static_cast<uint8_t>(r);
        o[2] = static_cast<uint8_t>((gg + marker * 40) & 255);
        o[3] = 0;
    });
}

// The seed is fixed by the caller, so a failing pixel comes back at the same place in the next
// run.
Bytes RandomBytes(size_t n, uint32_t seed) { return RandomSamples<Bytes>(n, seed); }
Words RandomWords(size_t n, uint32_t seed) { return RandomSamples<Words>(n, seed); }

class LutConvert : public ColorJobTest {
protected:
    int Lut(uint8_t in, uint8_t out, int mediaO = 1, int mediaI = 0)
    {
        JobSpec r;
        r.method = 0x41;
        r.in = in;
        r.out = out;
        r.mediaO = mediaO;
        r.mediaI = mediaI;
        return Load(r);
    }
    int Refused(uint8_t in, uint8_t out, int mediaO = 1)
    {
        // Kept in a member because the recipe holds only a pointer to the characters.
        path_ = Path();
        JobSpec r;
        r.method = 0x41;
        r.in = in;
        r.out = out;
        r.mediaO = mediaO;
        r.path = path_.c_str();
        const int job = NewJob(r);
        // The job is recorded although its setup is expected to fail, so that the test can still
        // inspect it through jobs_.
        jobs_.push_back(job);
        return StartColorConvert(job);
    }
    // Has to be called before Lut, because the file is read when the job's converter is set up.
    void WriteGamma(const Bytes& table) const { WriteFile(tree_.Data() + "Gamma.LUT", Dlut({table})); }

    static Bytes Run(int job, const Bytes& in, const Bytes& tagsIn = {})
    {
        SourceInfo* s = KmvJob(job);
        // Input longer than the job's line is cut, so one random buffer can serve jobs with
        // different channel counts: a gray job of 64 pixels takes the first 64 of 192 bytes.
        Bytes line(in.begin(), in.begin() + std::min<size_t>(in.size(), s->lineBytes));
        Bytes tags = tagsIn.empty() ? Bytes(s->pixelsPerLine, KMV_TAG_IMAGE) : tagsIn;
        RunConverter(job, s->slotFn[0], line, tags);
        // Returns the conversion line at four bytes a pixel, whatever the number of output
        // channels. A converter that works in place leaves its result in the pixel line instead,
        // where the caller fetches it with Pixels.
        return Conv(job, 4 * s->pixelsPerLine);
    }
    // The count n is in samples, not pixels, so an RGB result of 64 pixels needs 3 * 64.
    static Words Run16(int job, const Words& in, bool inPlace, size_t n) { return RunConverter16(job, in, inPlace, n); }
    static Bytes Pixels(int job, size_t n) { return Bytes(KmvJob(job)->pixelLine, KmvJob(job)->pixelLine + n); }
};

} // namespace

TEST_F(LutConvert, RowsByCodesAndMedia)
{
    // The output medium can outweigh the colour codes: the pair 2 -> 2 takes LUTSPC2SPC with
    // medium 1, LUTSPC2PSC through a 3D table with medium 5, and LUTRGB2Mono with medium 7.
    struct Case {
        uint8_t in, out;
        int mediaO;
        KMVSlotFn fn;
        const char* name;
        bool lutTable; // a 3D table (else a 1D table or none)
    } cases[] = {
        {2, 2, 5, LUTSPC2PSC, "LUTSPC2PSC", true},
        {2, 10, 6, LUTSPC2PSC, "LUTSPC2PSC", true},
        {2, 4, 5, LUTRGB2CMYK, "LUTRGB2CMYK", true},
        {1, 9, 6, LUTGray2CMYK, "LUTGray2CMYK", true},
        {12, 12, 7, LUTRGB2Mono16, "LUTRGB2Mono16", false},
        {2, 2, 7, LUTRGB2Mono, "LUTRGB2Mono", false},
        {12, 11, 7, LUTRGB2Green16, "LUTRGB2Green16", false},
        {2, 1, 7, LUTRGB2Green, "LUTRGB2Green", false},
        {11, 11, 1, LUTGray2Gray16, "LUTGray2Gray16", false},
        {12, 12, 1, LUTSPC2SPC16, "LUTSPC2SPC16", false},
        {1, 1, 1, LUTGray2Gray, "LUTGray2Gray", false},
        {2, 2, 1, LUTSPC2SPC, "LUTSPC2SPC", false},
        {4, 4, 1, LUTSPC2SPC, "LUTSPC2SPC", false},
        {9, 9, 1, LUTSPC2SPC, "LUTSPC2SPC", false},
        {11, 12, 1, LUTGray2RGB16, "LUTGray2RGB16", false},
        {12, 11, 1, LUTRGB2Gray16, "LUTRGB2Gray16", false},
        {1, 2, 1, LUTGray2RGB, "LUTGray2RGB", false},
        {2, 1, 1, LUTRGB2Gray, "LUTRGB2Gray", false},
        {2, 9, 1, DEFRGB2Key, "DEFRGB2Key", false},
        {1, 9, 1, DEFGray2Key, "DEFGray2Key", false},
        {2, 10, 1, LUTSPC2PSC, "LUTSPC2PSC", true},
        {10, 2, 1, LUTSPC2PSC, "LUTSPC2PSC", true},
        {1, 4, 1, LUTGray2CMYK, "LUTGray2CMYK", true},
        {1, 3, 1, LUTGray2CMYK, "LUTGray2CMYK", true},
        {2, 4, 1, LUTRGB2CMYK, "LUTRGB2CMYK", true},
        {10, 4, 1, LUTRGB2CMYK, "LUTRGB2CMYK", true},
        {2, 7, 1, LUTRGB2CMYK, "LUTRGB2CMYK", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " " << int(c.in) << "->" << int(c.out) << " media " << c.mediaO);
        const int job = Lut(c.in, c.out, c.mediaO);
        EXPECT_EQ(KmvJob(job)->slotFn[0], c.fn);
        EXPECT_STREQ(KmvJob(job)->slotNames, c.name);
        const ColorConvertInfo* rec = KmvJob(job)->colorConvertRec;
        // The two converters to Key in this list work without a table record; all other rows must
        // have one.
        const bool key = c.fn == DEFRGB2Key || c.fn == DEFGray2Key;
        EXPECT_EQ(rec->table == nullptr, key);
        if (c.lutTable) {
            // No table file is written in this test, so the 17 points are those of the built-in
            // fallback.
            EXPECT_EQ(TableOf(job)->gridPoints, 17u);
        } else if (!key) {
            // The input codes above 10 in this list, 11 and 12, are the 16-bit gray and RGB lines.
            EXPECT_EQ(rec->table16 != nullptr, c.in > 10) << "a 1D table of the job's sample size";
        }
    }
}

// Pairs the family has no converter for: they are refused, not run through
// the CMYK rows (which would write CMYK where a gray or RGB line is read),
// and glossy or matte media refuse the pairs whose line leaves its place.
TEST_F(LutConvert, PairsWithoutARowAreRefused)
{
    // Several pairs join an 8-bit code with a 16-bit one. The pairs 2 -> 1, 1 -> 2 and 11 -> 11
    // are accepted with medium 1 in the test above, so here it is medium 5 that makes them fail.
    struct Case {
        uint8_t in, out;
        int mediaO;
    } cases[] = {{2, 12, 1}, {2, 11, 1}, {12, 1, 1}, {1, 11, 1}, {11, 1, 1}, {12, 2, 1}, {4, 10, 1},
                 {1, 10, 1}, {2, 1, 5},  {2, 12, 6}, {1, 2, 5},  {12, 4, 1}, {11, 11, 5}};
    for (const Case& c : cases) {
        EXPECT_EQ(Refused(c.in, c.out, c.mediaO), KMV_ERR_CONVERTER_FIT)
            << int(c.in) << "->" << int(c.out) << " media " << c.mediaO;
        // A refusal must not leave a converter slot behind in the job.
        EXPECT_EQ(KmvJob(jobs_.back())->slotCount, 0);
    }
}

TEST_F(LutConvert, WithoutGammaFileTheTableIsTheIdentity)
{
    const Bytes px = RandomBytes(3 * 64, 1);
    {
        const int job = Lut(1, 1);
        Run(job, px);
        EXPECT_EQ(Pixels(job, 64), Bytes(px.begin(), px.begin() + 64));
        EXPECT_TRUE(LogHasStr(tree_.Log(), "FileNameLUT", tree_.Data() + "Gamma.LUT"));
    }
    {
        const int job = Lut(2, 1);
        Bytes in = px;
        // White is set by hand to pin the top of the range: (6 * 255 + 3) / 6 has to come back as
        // 255, not lower and not wrapped.
        in[0] = in[1] = in[2] = 255;
        const Bytes o = Run(job, in);
        EXPECT_EQ(o[0], 255);
        // The gray value is the plain mean of three channels, rounded to nearest by adding half
        // the divisor: (1, 2, 2) gives (10 + 3) / 6 = 2, where truncation would give 1.
        for (int x = 1; x < 64; ++x)
            ASSERT_EQ(o[x], (2 * in[3 * x] + 2 * in[3 * x + 1] + 2 * in[3 * x + 2] + 3) / 6) << x;
    }
    {
        // Medium 7 makes a one-colour image from RGB: the green sample is copied to all three
        // channels, and red and blue are ignored.
        const int job = Lut(2, 2, 7);
        Run(job, px);
        const Bytes o = Pixels(job, 3 * 64);
        for (int x = 0; x < 64; ++x)
            ASSERT_EQ(Bytes(o.begin() + 3 * x, o.begin() + 3 * x + 3), Bytes(3, px[3 * x + 1])) << x;
    }
    {
        const int job = Lut(12, 11);
        Words w = RandomWords(3 * 64, 2);
        w[0] = w[1] = w[2] = 65535;
        const Words o = Run16(job, w, false, 64);
        EXPECT_EQ(o[0], 65535);
        // The 16-bit mean follows the same rounding; the largest sum, 6 * 65535 + 3, needs more
        // than 16 bits, so the terms are unsigned int.
        for (int x = 1; x < 64; ++x)
            ASSERT_EQ(o[x], (2u * w[3 * x] + 2u * w[3 * x + 1] + 2u * w[3 * x + 2] + 3) / 6) << x;
    }
}

TEST_F(LutConvert, EachOneDimensionalRowReadsItsColumn)
{
    WriteGamma(Gamma8());
    // Long enough for the widest input, seven channels a pixel; the other rows use the start of
    // it.
    const Bytes px = RandomBytes(7 * 64, 3);
    struct Case {
        uint8_t in, out;
        int mediaO;
        bool inPlace;
        int outChannels;
        // The expected value is computed from the input pixel, so a row can state which column a
        // channel reads. Gray, code 1, goes through column 3, while the single channel of code 9
        // goes through column 0. For gray output from RGB the columns are applied first and the
        // mean is taken afterwards.
        std::function<int(const uint8_t* p, int c)> want; // output channel c of pixel p
    } cases[] = {
        {2, 2, 1, true, 3, [](const uint8_t* p, int c) { return Col8(p[c], c); }},
        {3, 3, 1, true, 3, [](const uint8_t* p, int c) { return Col8(p[c], c); }},
        {4, 4, 1, true, 4, [](const uint8_t* p, int c) { return Col8(p[c], c); }},
        {9, 9, 1, true, 1, [](const uint8_t* p, int c) { return Col8(p[c], 0); }},
        // light inks through their dark ink's column
        {5, 5, 1, true, 5, [](const uint8_t* p, int c) { return Col8(p[c], c == 4 ? 1 : c); }},
        {6, 6, 1, true, 6, [](const uint8_t* p, int c) { return Col8(p[c], c < 4 ? c : c - 4); }},
        {7, 7, 1, true, 7, [](const uint8_t* p, int c) { return Col8(p[c], c < 4 ? c : c - 4); }},
        {1, 1, 1, true, 1, [](const uint8_t* p, int) { return Col8(p[0], 3); }},
        {1, 2, 1, false, 3, [](const uint8_t* p, int) { return Col8(p[0], 3); }},
        {2, 1, 1, false, 1,
         [](const uint8_t* p, int) { return (2 * Col8(p[0], 0) + 2 * Col8(p[1], 1) + 2 * Col8(p[2], 2) + 3) / 6; }},
        {2, 2, 7, true, 3, [](const uint8_t* p, int) { return Col8(p[1], 1); }},
        {2, 1, 7, false, 1, [](const uint8_t* p, int) { return Col8(p[1], 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.in) << "->" << int(c.out) << " media " << c.mediaO);
        const int job = Lut(c.in, c.out, c.mediaO);
        const int n = ChannelNumber(c.in);
        const Bytes in(px.begin(), px.begin() + n * 64);
        const Bytes conv = Run(job, in);
        // Rows that keep their channel count are converted inside the pixel line; the others write
        // the conversion line, since their output pixels have another size.
        const Bytes o = c.inPlace ? Pixels(job, c.outChannels * 64) : conv;
        for (int x = 0; x < 64; ++x)
            for (int ch = 0; ch < c.outChannels; ++ch)
                ASSERT_EQ(o[c.outChannels * x + ch], c.want(&in[n * x], ch)) << x << " channel " << ch;
    }
}

TEST_F(LutConvert, SixteenBitRowsReadTheirColumns)
{
    WriteGamma(Gamma16());
    // Three samples a pixel for the RGB rows; the gray rows read the first 64 samples of the same
    // buffer.
    const Words w = RandomWords(3 * 64, 4);
    {
        // The column follows the channel, which is the sample index modulo 3.
        const Words o = Run16(Lut(12, 12), w, true, 3 * 64);
        for (int i = 0; i < 3 * 64; ++i)
            ASSERT_EQ(o[i], Col16(w[i], i % 3)) << i;
    }
    {
        const Words o = Run16(Lut(11, 11), w, true, 64);
        for (int x = 0; x < 64; ++x)
            ASSERT_EQ(o[x], Col16(w[x], 3)) << x;
    }
    {
        // One gray level is looked up once, in column 3, and repeated for the three channels.
        const Words o = Run16(Lut(11, 12), w, false, 3 * 64);
        for (int x = 0; x < 64; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(o[3 * x + c], Col16(w[x], 3)) << x;
    }
    {
        // As with 8 bits, each channel passes its own column before the mean is taken; averaging
        // first would give other values, as the columns are not the same function.
        const Words o = Run16(Lut(12, 11), w, false, 64);
        for (int x = 0; x < 64; ++x)
            ASSERT_EQ(o[x], (2u * Col16(w[3 * x], 0) + 2u * Col16(w[3 * x + 1], 1) + 2u * Col16(w[3 * x + 2], 2) + 3) / 6)
                << x;
    }
    {
        // With medium 7 both the in-place form and the gray form below read green through column
        // 1.
        const Words o = Run16(Lut(12, 12, 7), w, true, 3 * 64);
        for (int x = 0; x < 64; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(o[3 * x + c], Col16(w[3 * x + 1], 1)) << x;
    }
    {
        const Words o = Run16(Lut(12, 11, 7), w, false, 64);
        for (int x = 0; x < 64; ++x)
            ASSERT_EQ(o[x], Col16(w[3 * x + 1], 1)) << x;
    }
}

TEST_F(LutConvert, CmykThroughTestWrittenTables)
{
    // Both grid sizes in both level orders. The files carry no flag written by the test for the
    // order, so the library has to find it from the table's content.
    struct Case {
        int g;
        bool descending;
    } cases[] = {{17, true}, {17, false}, {9, true}, {9, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.g << " points, " << (c.descending ? "descending" : "ascending"));
        // Plain.LUT found: selector 0 picks table 6 for image pixels, table 3 for the others.
        std::vector<Bytes> t(7, CmykTable(c.g, c.descending, 0));
        // Tables 6 and 3 get markers of their own, while the other five share marker 0, so
        // choosing a wrong table changes the output.
        t[6] = CmykTable(c.g, c.descending, 1);
        t[3] = CmykTable(c.g, c.descending, 2);
        WriteFile(tree_.Data() + "Plain.LUT", Dlut(t));
        const int rgb = Lut(2, 4);
        const int gray = Lut(1, 4);
        ASSERT_EQ(TableOf(rgb)->gridPoints, uint32_t(c.g));
        Bytes px = RandomBytes(3 * 64, 7);
        // White and black pin the two ends of the grid, (255, 255, 254) is a single step off
        // white, and gray 17 lies between nodes in both orders: 17 / 16 = 1.06 ascending and 238 /
        // 16 = 14.88 descending.
        const uint8_t fixed[4][3] = {{255, 255, 255}, {0, 0, 0}, {255, 255, 254}, {17, 17, 17}};
        for (int i = 0; i < 4; ++i)
            std::memcpy(&px[3 * i], fixed[i], 3);
        Bytes tags(64);
        // The tags run through 0 to 3, so image and other pixels alternate within one line and the
        // table has to be chosen per pixel.
        for (int x = 0; x < 64; ++x)
            tags[x] = static_cast<uint8_t>(x % 4);
        const Bytes o = Run(rgb, px, tags);
        for (int x = 0; x < 64; ++x) {
            const Bytes& table = (tags[x] & 3) == KMV_TAG_IMAGE ? t[6] : t[3];
            ASSERT_EQ(Bytes(o.begin() + 4 * x, o.begin() + 4 * x + 4),
                      Model(table, c.g, c.descending, px[3 * x], px[3 * x + 1], px[3 * x + 2]))
                << x;
        }
        // The gray job takes the first 64 bytes of the same buffer as levels. Its expected value
        // is that of an RGB pixel with three equal channels, so all lookups lie on the gray axis.
        const Bytes og = Run(gray, px, tags);
        for (int x = 0; x < 64; ++x) {
            const Bytes& table = (tags[x] & 3) == KMV_TAG_IMAGE ? t[6] : t[3];
            ASSERT_EQ(Bytes(og.begin() + 4 * x, og.begin() + 4 * x + 4), Model(table, c.g, c.descending, px[x], px[x], px[x]))
                << x;
        }
        // The jobs end within the round, because the next round replaces the file. The list is
        // then cleared so that the fixture keeps no numbers of ended jobs.
        EndKMVCMS(rgb);
        EndKMVCMS(gray);
        jobs_.clear();
    }
}

TEST_F(LutConvert, LabAndMediaTablesInPlace)
{
    struct Case {
        uint8_t in, out;
        int mediaO;
        const char* file;
    } cases[] = {{2, 10, 1, "RGB2PCS.LUT"}, {10, 2, 1, "PCS2RGB.LUT"}, {2, 2, 5, "Glossy.LUT"}, {2, 2, 6, "Matte.LUT"}};
    int marker = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // The marker grows with each file, so a table kept from the previous round would give
        // wrong values.
        const Bytes table = RgbTable(17, ++marker);
        WriteFile(tree_.Data() + c.file, Dlut({table}));
        const int job = Lut(c.in, c.out, c.mediaO);
        EXPECT_TRUE(LogHasStr(tree_.Log(), "FileNameLUT", tree_.Data() + c.file));
        const Bytes px = RandomBytes(3 * 64, 11 + marker);
        Bytes tags(64);
        for (int x = 0; x < 64; ++x)
            tags[x] = static_cast<uint8_t>(x % 4); // graphic and text pixels use the one table too
        Run(job, px, tags);
        const Bytes o = Pixels(job, 3 * 64);
        for (int x = 0; x < 64; ++x) {
            // The node has four bytes but the pixel three: the fourth must not be written, or it
            // would land on the first channel of the next pixel.
            const Bytes want = Model(table, 17, true, px[3 * x], px[3 * x + 1], px[3 * x + 2]);
            ASSERT_EQ(Bytes(o.begin() + 3 * x, o.begin() + 3 * x + 3), Bytes(want.begin(), want.begin() + 3)) << x;
        }
    }
}

// Glossy and matte media with a subtractive output write the conversion line
// (which the pixel-to-line stage reads) through the media table.
TEST_F(LutConvert, GlossyAndMatteMediaWriteTheConversionLine)
{
    for (int media : {5, 6}) {
        SCOPED_TRACE(media);
        const Bytes table = CmykTable(17, true, media);
        WriteFile(tree_.Data() + (media == 5 ? "Glossy.LUT" : "Matte.LUT"), Dlut({table}));
        const int job = Lut(2, 4, media);
        // The fill makes an unwritten conversion line visible: a converter that put its result in
        // the pixel line instead would leave 0xEE here.
        std::memset(KmvJob(job)->convLine, 0xEE, 4 * 64);
        const Bytes px = RandomBytes(3 * 64, 20 + media);
        const Bytes o = Run(job, px, Bytes(64, KMV_TAG_TEXT));
        // One table in the file: image and graphic pixels both take table 0.
        for (int x = 0; x < 64; ++x)
            ASSERT_EQ(Bytes(o.begin() + 4 * x, o.begin() + 4 * x + 4),
                      Model(table, 17, true, px[3 * x], px[3 * x + 1], px[3 * x + 2]))
                << x;
    }
}

TEST_F(LutConvert, BadFilesGiveTheFallbacks)
{
    const std::string gamma = tree_.Data() + "Gamma.LUT";
    // A 1D table shorter than 1024 bytes, a directory past the end of the file,
    // a 16-bit table of the wrong size: identity.
    struct Case {
        Bytes file;
        uint8_t in, out;
    } cases[] = {
        {Dlut({Bytes(1000, 7)}), 1, 1},
        {Bytes(30, 0), 1, 1},
        {Dlut({Bytes(4096, 9)}, {}), 11, 11},
    };
    // Byte 24 is the low byte of the table count. A directory of 200 entries would need 800 bytes
    // from offset 28 on, far beyond the end of the file.
    cases[1].file[24] = 200; // 200 tables announced in a 30-byte file
    for (const Case& c : cases) {
        WriteFile(gamma, c.file);
        tree_.ClearLogs();
        const int job = Lut(c.in, c.out);
        EXPECT_TRUE(LogHasStr(tree_.Log(), "FileNameLUT", gamma));
        if (c.in == 1) {
            // Random input also shows a bad table that was used after all: the short file holds
            // nothing but the value 7, so the output would no longer equal the input.
            const Bytes px = RandomBytes(64, 5);
            Run(job, px);
            EXPECT_EQ(Pixels(job, 64), px);
        } else {
            const Words w = RandomWords(64, 5);
            EXPECT_EQ(Run16(job, w, true, 64), w);
        }
    }
    // 3D: a table of the wrong size, a truncated file, no file: the complement
    // ramp (C, M, Y the complement of the input, no black) for CMYK output.
    const std::string plain = tree_.Data() + "Plain.LUT";
    const Bytes good = CmykTable(17, true, 1);
    std::vector<Bytes> files = {Dlut({Bytes(5000, 3)}), Dlut({good}), {}};
    // Only the end is cut off, so the directory still announces the full table and the end offset
    // points past the file.
    files[1].resize(files[1].size() / 2);
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(i);
        // The empty entry stands for no file at all, so the one written in the round before has to
        // be removed.
        if (files[i].empty())
            unlink(plain.c_str());
        else
            WriteFile(plain, files[i]);
        tree_.ClearLogs();
        const int job = Lut(2, 4);
        EXPECT_NE(tree_.Log().find("->CMYK 3DLUT="), std::string::npos) << tree_.Log();
        const Bytes px = {0, 0, 0, 255, 255, 255, 16, 128, 240};
        const Bytes o = Run(job, px);
        // The inks come out one below the exact complement, except for white: 0 gives 254 instead
        // of 255, and 16, 128 and 240 give 238, 126 and 14. The levels fall between nodes, black
        // at 255 / 16 = 15.94 instead of 16, and the lookup truncates its result.
        EXPECT_EQ(Bytes(o.begin(), o.begin() + 12), (Bytes{254, 254, 254, 0, 0, 0, 0, 0, 238, 126, 14, 0}));
    }
}

TEST_F(LutConvert, FailedAllocationsAreReported)
{
    if (!kOwnHeap)
        GTEST_SKIP() << "the sanitizer's heap takes no data limit";
    // The 16-bit 1D table (512 KiB), on a 16-bit job that holds no table yet
    // (the matrix family's gray copy).
    JobSpec mono;
    // The job and its own tables are made before the limit is set, so that the failure can come
    // from the call under test alone.
    mono.method = 0x48;
    mono.in = 11;
    mono.out = 12;
    mono.mediaO = 7;
    const int wide = Load(mono);
    // The room allowed, 64 KiB, is far below the table's 512 KiB. The error code tells which block
    // failed: the 16-bit table, the read buffer and the 8-bit table have codes of their own.
    EXPECT_EQ(WithDataLimit(64 * 1024, 524288, [&] { return Initial1DLUT("", 8, 0, wide); }), KMV_ERR_1D_TABLE16);
    // The read buffer of a 2 MiB table.
    WriteFile(tree_.Data() + "Gamma.LUT", Dlut({Bytes(2 << 20, 1)}));
    const std::string gamma = tree_.Data() + "Gamma.LUT";
    // Created without a limit after the large file was written; reading the same file again is
    // what has to fail next.
    const int narrow = Lut(1, 1);
    EXPECT_EQ(WithDataLimit(64 * 1024, 2 << 20, [&] { return Initial1DLUT(gamma.c_str(), 8, 0, narrow); }),
              KMV_ERR_1D_READ_BUFFER);
    // The 8-bit 1D table (1 KiB): no room at all (on a job that holds no table to give back).
    const int key = Lut(1, 9);
    EXPECT_EQ(WithDataLimit(0, 1024, [&] { return Initial1DLUT("", 8, 0, key); }), KMV_ERR_1D_TABLE8);
    // The 3D table record, with and without a table file to read.
    const int cmyk = Lut(2, 4);
    EXPECT_EQ(WithDataLimit(8 * 1024, 45504, [&] { return Initial3DLUT("", 1, 0, cmyk); }), KMV_ERR_LUT_TABLE);
    WriteFile(tree_.Data() + "Plain.LUT", Dlut({CmykTable(17, true, 0)}));
    const std::string plain = tree_.Data() + "Plain.LUT";
    // The size is that of one 17-point table, 17 * 17 * 17 * 4 bytes, against 8 KiB of room.
    EXPECT_EQ(WithDataLimit(8 * 1024, 19652, [&] { return Initial3DLUT(plain.c_str(), 1, 0, cmyk); }),
              KMV_ERR_LUT_TABLE);
    // With room the same calls succeed.
    EXPECT_EQ(WithDataLimit(64 << 20, 0, [&] { return Initial3DLUT(plain.c_str(), 1, 0, cmyk); }), 19652);
}

TEST_F(LutConvert, OnlyTheActivePixelsChange)
{
    // The gamma file matters for the in-place rows: with the identity table an active pixel would
    // keep its value, and a converter that did nothing could not be told from one that works.
    WriteGamma(Gamma8());
    struct Case {
        uint8_t in, out;
        // Bytes per pixel on either side. The in-place rows have equal sizes, as a pixel is
        // overwritten where it stands.
        int inBytes, outBytes;
        bool inPlace;
    } cases[] = {{2, 4, 3, 4, false}, {1, 4, 1, 4, false}, {2, 2, 3, 3, true},  {6, 6, 6, 6, true},
                 {2, 1, 3, 1, false}, {1, 2, 1, 3, false}, {2, 10, 3, 3, true}, {1, 1, 1, 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.in) << "->" << int(c.out));
        ExpectOnlyActivePixelsChange(Lut(c.in, c.out), c.inBytes, c.outBytes, c.inPlace);
    }
}
