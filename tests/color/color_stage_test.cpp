// The colour conversion stage: installation by family and codes, refusals,
// release, the toner-save set-up, the matrix set-up's refusals, and whole
// pages of four jobs on four threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <thread>

#include "color_test_util.h"
#include "core_env.h"
#include "lcms_oracle.h"

using namespace jomvptest;

namespace {

// Job opens a job with the given method, codes and media and notes its handle in jobs_. A test
// that ends such a job itself takes the handle off that list again.
class ColorStage : public ColorJobTest {
protected:
    int Job(uint32_t method, uint8_t in, uint8_t out, int mediaI = 0, int mediaO = 1)
    {
        // recipe.path below is a bare pointer into this string. As a member it outlives the call,
        // where a local string would be gone on return.
        path_ = Path();
        JobSpec recipe;
        recipe.method = method;
        recipe.in = in;
        recipe.out = out;
        recipe.mediaI = mediaI;
        recipe.mediaO = mediaO;
        recipe.path = path_.c_str();
        const int job = NewJob(recipe);
        // The ASSERT macros can only be used in functions returning void, so a failed creation is
        // reported here and the bad handle still goes into jobs_ and back to the test.
        EXPECT_GE(job, 0);
        jobs_.push_back(job);
        return job;
    }
};

} // namespace

TEST_F(ColorStage, NoFamilyNoStage)
{
    // Method 0x40 selects no converter family. The slot count is preset to 3 so that the returned
    // 3 shows that nothing was appended, whereas an installed converter would give 4. An unknown
    // handle is an error when starting but plain 0 when ending.
    const int job = Job(0x40, KMV_COLOR_RGB, KMV_COLOR_CMYK);
    KmvJob(job)->slotCount = 3;
    EXPECT_EQ(StartColorConvert(job), 3);
    EXPECT_EQ(KmvJob(job)->colorConvertRec, nullptr);
    EXPECT_EQ(KmvJob(job)->convLine, nullptr);
    EXPECT_EQ(EndColorConvert(job), 0);
    EXPECT_EQ(StartColorConvert(-1), KMV_ERR_COLOR_RECORD);
    EXPECT_EQ(EndColorConvert(12345), 0);
}

TEST_F(ColorStage, DefaultFormulaRowsByCodesAndMedia)
{
    // One row per converter choice: fn and name are the two records of the same choice in the
    // slot, and table says whether the stage must also have loaded a colour table for it.
    struct Case {
        uint32_t method;
        uint8_t in, out;
        int mediaI, mediaO;
        KMVSlotFn fn;
        const char* name;
        bool table;
    } cases[] = {
        {0x44, 2, 10, 0, 1, DEFRGB2Lab, "DEFRGB2Lab", false},
        {0x44, 2, 10, 0, 10, DEFRGB2FaxLab, "DEFRGB2FaxLab", false},
        {0x44, 10, 2, 0, 1, DEFLab2RGB, "DEFLab2RGB", false},
        {0x44, 10, 2, 10, 1, DEFFaxLab2RGB, "DEFFaxLab2RGB", false},
        {0x44, 2, 9, 0, 1, DEFRGB2Key, "DEFRGB2Key", false},
        {0x2044, 1, 9, 0, 1, DEFGray2Key, "DEFGray2Key", false},
        {0x44, 11, 11, 0, 1, DEFGray2Gray16, "DEFGray2Gray16", true},
        {0x44, 12, 12, 0, 1, DEFRGB2RGB16, "DEFRGB2RGB16", true},
        {0x44, 2, 12, 0, 1, DEFRGB8RGB16, "DEFRGB8RGB16", true},
        {0x44, 12, 2, 0, 1, DEFRGB16RGB8, "DEFRGB16RGB8", true},
        {0x44, 1, 1, 0, 1, DEFGray2Gray, "DEFGray2Gray", true},
        {0x44, 2, 2, 0, 1, DEFRGB2RGB, "DEFRGB2RGB", true},
        {0x44, 4, 4, 0, 1, DEFRGB2RGB, "DEFRGB2RGB", true},
        {0x44, 11, 12, 0, 1, DEFGray2RGB16, "DEFGray2RGB16", true},
        {0x44, 12, 11, 0, 1, DEFRGB2Gray16, "DEFRGB2Gray16", true},
        {0x44, 1, 2, 0, 1, DEFGray2RGB, "DEFGray2RGB", true},
        {0x44, 2, 1, 0, 1, DEFRGB2Gray, "DEFRGB2Gray", true},
        {0x44, 1, 4, 0, 1, DEFGray2CMYK, "DEFGray2CMYK", true},
        {0x2044, 1, 4, 0, 1, DEFGray2CMYK, "DEFGray2CMYK", true},
        {0x2044, 2, 4, 0, 1, DEFRGB2CMYK_Gray, "DEFRGB2CMYK_Gray", true},
        {0x44, 2, 4, 0, 1, DEFRGB2CMYK, "DEFRGB2CMYK", true},
        {0x03, 2, 4, 0, 1, DEFRGB2CMYK, "DEFRGB2CMYK", true},
        {0x0F, 2, 3, 0, 1, DEFRGB2CMYK, "DEFRGB2CMYK", true},
        {0x22, 2, 9, 0, 1, DEFRGB2Key, "DEFRGB2Key", false},  // ICC family, Key row
        {0x21, 1, 9, 0, 1, DEFGray2Key, "DEFGray2Key", false}, // table family, Key row
    };
    for (const Case& c : cases) {
        const int job = Job(c.method, c.in, c.out, c.mediaI, c.mediaO);
        SourceInfo* s = KmvJob(job);
        // Two slots are declared taken, so the converter has to land in slot 2 and the new count
        // is 3. Starting from 0 would not show that the stage appends after existing slots.
        s->slotCount = 2;
        EXPECT_EQ(StartColorConvert(job), 3) << c.name;
        EXPECT_EQ(s->slotFn[2], c.fn) << c.name;
        // slotNames is one character array with KMV_SLOT_NAME bytes for each slot, so the name of
        // slot 2 starts two such widths in.
        EXPECT_STREQ(s->slotNames + 2 * KMV_SLOT_NAME, c.name);
        ASSERT_NE(s->colorConvertRec, nullptr);
        EXPECT_EQ(s->colorConvertRec->table != nullptr, c.table) << c.name;
        EXPECT_EQ(s->colorConvertRec->channelsOut, ChannelNumber(c.out));
        // The codes above 10 in these rows are 11 and 12, the 16-bit forms of gray and RGB. Each
        // side gets its 16-bit buffer on its own: 2 to 12 needs only out16, 12 to 2 only in16.
        EXPECT_EQ(s->colorConvertRec->in16 != nullptr, c.in > 10) << c.name;
        EXPECT_EQ(s->colorConvertRec->out16 != nullptr, c.out > 10) << c.name;
        ASSERT_NE(s->convLine, nullptr);
        // Byte 2047 is the last one of the smallest line allowed, so reading it checks the
        // allocation as well as the zero fill.
        EXPECT_EQ(s->convLine[8 * 256 - 1], 0) << "the line holds 8 bytes per pixel, at least 256 pixels";
        // Ending releases the record and clears its pointer. The second call below then finds
        // nothing to release and must still return 0.
        EXPECT_EQ(EndColorConvert(job), 0);
        EXPECT_EQ(s->colorConvertRec, nullptr);
        EXPECT_EQ(EndColorConvert(job), 0);
    }
    // White fills the low 24 bits of a pixel word, and the image flag is bit 24, the lowest bit of
    // the byte above them.
    EXPECT_EQ(BigEndianWhite, 0x00FFFFFFu);
    EXPECT_EQ(BigEndianEnptyCharShift, 24);
    EXPECT_EQ(ImageObjectByteFlag, 1u << 24);
}

// HTMediaO beyond 16 bits or negative: the output media is its low byte, the
// screen type the byte above it, and the log shows the low byte and the whole
// value shifted right by 8 (sign kept). Converter and table follow the media.
TEST_F(ColorStage, WideAndNegativeOutputMediaWordsUseTheirLowByte)
{
    // Screen and logged differ once the word exceeds 16 bits: 0x0001000A has 0 in its second byte,
    // but shifted right by 8 it is 0x100, or 256. A null table means that the CMYK part is skipped
    // for that row.
    struct Case {
        int32_t word;
        int media, screen, logged;
        const char* table;
    };
    const Case cases[] = {
        {0x0000010A, 10, 1, 1, nullptr},
        {0x0001000A, 10, 0, 256, nullptr},
        {0x7FFFFF0A, 10, 255, 8388607, nullptr},
        {-246, 10, 255, -1, nullptr}, // 0xFFFFFF0A
        {0x00010003, 3, 0, 256, "Photo.LUT"},
        {static_cast<int32_t>(0xFFFF0203u), 3, 2, -254, "Photo.LUT"},
        {0x00020106, 6, 1, 513, "Matte.LUT"},
        {0x01000001, 1, 0, 65536, "Plain.LUT"},
        {INT32_MIN, 0, 0, -8388608, "SRGB.LUT"},
        {-1, 255, 255, -1, "SRGB.LUT"},
        {0x00010009, 9, 0, 256, nullptr},
        {-248, 8, 255, -1, nullptr}, // 0xFFFFFF08
        {0x12340208, 8, 2, 0x123402, nullptr},
    };
    // (200, 100, 50) by hand through the luma/chroma forms: YIQ for media 9,
    // the extended YIQ for 8, YCbCr for any other.
    const Bytes yiq = {124, 191, 133}, yiqE = {136, 57, 205}, yuv = {124, 86, 182};
    const char* names[] = {"Plain.LUT", "Photo.LUT", "Matte.LUT", "SRGB.LUT"};
    // Each file gets its own marker, 40 to 43 in the order of names, so the loaded data itself
    // tells which file was read.
    for (uint8_t n = 0; n < 4; ++n)
        WriteFile(tree_.Data() + names[n], Dlut({MarkedCmyk(17, true, static_cast<uint8_t>(40 + n))}));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "HTMediaO " << std::hex << c.word);
        // The log is emptied for each case; otherwise a line left by an earlier word with the same
        // media could satisfy the search below.
        tree_.ClearLogs();
        const int lab = Job(0x44, KMV_COLOR_RGB, KMV_COLOR_LAB, 0, c.word);
        EXPECT_EQ(KmvJob(lab)->outputMedia, c.media);
        EXPECT_EQ(KmvJob(lab)->mediaQ, c.screen);
        char line[64];
        snprintf(line, sizeof line, "HTMediaO   = %5d(Q=%d)\n", c.media, c.logged);
        EXPECT_NE(tree_.Log().find(line), std::string::npos) << line << tree_.Log();
        // With the count at 0 the converter goes into slot 0, which is why slotNames can be
        // compared from its start.
        KmvJob(lab)->slotCount = 0;
        ASSERT_EQ(StartColorConvert(lab), 1);
        EXPECT_STREQ(KmvJob(lab)->slotNames, c.media == 10 ? "DEFRGB2FaxLab" : "DEFRGB2Lab");
        // The same word is tried in a second family, 0x48. Here media 9 and 8 pick their own
        // converters and 10 falls in with the rest, while in family 0x44 only 10 is special.
        const int luma = Job(0x48, KMV_COLOR_RGB, KMV_COLOR_LAB, 0, c.word);
        KmvJob(luma)->slotCount = 0;
        ASSERT_EQ(StartColorConvert(luma), 1);
        EXPECT_STREQ(KmvJob(luma)->slotNames,
                     c.media == 9 ? "SPCRGB2YIQ" : c.media == 8 ? "SPCRGB2YIQ_E" : "SPCRGB2YUV");
        Bytes tags = {KMV_TAG_IMAGE};
        Active(luma, 0, 0);
        // With the usual luma weights, 0.299 * 200 + 0.587 * 100 + 0.114 * 50 = 124.2, which is
        // the 124 that opens both yiq and yuv.
        RunConverter(luma, KmvJob(luma)->slotFn[0], {200, 100, 50}, tags);
        EXPECT_EQ(Bytes(KmvJob(luma)->pixelLine, KmvJob(luma)->pixelLine + 3),
                  c.media == 9 ? yiq : c.media == 8 ? yiqE : yuv);
        if (c.table == nullptr)
            continue;
        const int cmyk = Job(0x44, KMV_COLOR_RGB, KMV_COLOR_CMYK, 0, c.word);
        ASSERT_EQ(StartColorConvert(cmyk), 1);
        EXPECT_TRUE(LogHasStr(tree_.Log(), "FileNameLUT", tree_.Data() + c.table)) << tree_.Log();
        // Turns the file name back into its marker: Photo.LUT is at index 1 of names, so its
        // marker is 41.
        const int marker = 40 + static_cast<int>(std::find_if(std::begin(names), std::end(names), [&](const char* n) {
                                                      return std::string(n) == c.table;
                                                  }) - std::begin(names));
        // The next line reads through this pointer, so a missing table has to stop the test here.
        ASSERT_NE(TableOf(cmyk), nullptr);
        // The log shows which file was asked for; the fourth byte of the first grid node shows
        // that its contents are what the job holds.
        EXPECT_EQ(LutData(TableOf(cmyk))[3], marker);
    }
}

// The ICC-table family names its profile pair from the job: without profiles the job fails.
TEST_F(ColorStage, IccFamilyWithoutProfilesIsRefused)
{
    for (const auto& [in, out] : {std::pair<uint8_t, uint8_t>{2, 4}, {1, 1}, {2, 10}}) {
        // Job itself still succeeds, as it expects a valid handle. The missing profile only comes
        // to light in CreateKMVCMS, for CMYK, gray and Lab output alike.
        const int job = Job(0x42, in, out, 0, 1);
        EXPECT_EQ(CreateKMVCMS(job), KMV_ERR_NO_OUTPUT_PROFILE) << int(in) << "->" << int(out);
    }
}

// 16-bit input into a converter of 8-bit samples (the RGB-to-subtractive rows)
// and input with fewer channels than the converter reads are refused.
TEST_F(ColorStage, ConvertersThatDoNotFitTheInputAreRefused)
{
    // Inputs 11 and 12 are the 16-bit codes. Input 9 has 8-bit samples but a single channel, too
    // few for a converter that reads RGB.
    struct Case {
        uint8_t in, out;
    } cases[] = {{12, 4}, {11, 4}, {12, 9}, {11, 9}, {12, 3}, {11, 1}, {12, 1}, {9, 4}, {9, 9}, {12, 10}};
    for (const Case& c : cases) {
        const int job = Job(0x44, c.in, c.out);
        EXPECT_EQ(StartColorConvert(job), KMV_ERR_CONVERTER_FIT) << int(c.in) << "->" << int(c.out);
        // A refusal must leave the slot list empty, so that no converter unfit for the input can
        // be run later.
        EXPECT_EQ(KmvJob(job)->slotCount, 0);
    }
}

TEST_F(ColorStage, TonerSaveLevelsAndTheirProcessWideCurves)
{
    // Two jobs are needed to tell the per-job level from the process-wide curves: only a is
    // changed, and b is looked at after each step.
    const int a = Job(0x44, KMV_COLOR_RGB, KMV_COLOR_CMYK);
    const int b = Job(0x44, KMV_COLOR_GRAY, KMV_COLOR_KEY);
    // Levels 5 and 7 are stored as 1 and 3, that is less 4, and both install TONERGRAY in place of
    // the lightening curve that 1 or 3 alone would choose.
    struct Case {
        int level, stored;
        const uint8_t *toner, *gray;
    } cases[] = {
        {1, 1, TONERSAVELIGHT, GRAYSAVELIGHT},
        {2, 2, TONERSAVELIGHTER, GRAYSAVELIGHTER},
        {3, 3, TONERSAVELIGHTEST, GRAYSAVELIGHTEST},
        {5, 1, TONERGRAY, TONERGRAY},
        {7, 3, TONERGRAY, TONERGRAY},
    };
    for (const Case& c : cases) {
        tree_.ClearLogs();
        EXPECT_EQ(UpdateHaldenTonerSave(a, c.level), a);
        EXPECT_EQ(KmvJob(a)->tonerSaveLevel, c.stored);
        EXPECT_EQ(KmvJob(b)->tonerSaveLevel, 0) << "the level is per job";
        // These compare pointers, so the very curve array has to be in force, not just one with
        // equal contents.
        EXPECT_EQ(TonerCurve, c.toner) << "the curves are for every job";
        EXPECT_EQ(GrayCurve, c.gray);
        EXPECT_TRUE(LogHasInt(tree_.Log(), "NewTonerSave", c.level));
    }
    // The loop ended on TONERGRAY. Level 2 puts a different curve in force first, so that the
    // checks below can tell an untouched curve from a reset one.
    UpdateHaldenTonerSave(a, 2);
    EXPECT_EQ(UpdateHaldenTonerSave(b, 0), b);
    EXPECT_EQ(GrayCurve, GRAYSAVELIGHTER) << "level 0 leaves the curves";
    EXPECT_EQ(KmvJob(b)->tonerSaveLevel, 0);
    // A handle that is not an active job changes nothing and is returned.
    EXPECT_EQ(UpdateHaldenTonerSave(4000, 1), 4000);
    // Level 3 on a live job would install GRAYSAVELIGHTEST, so the unchanged GRAYSAVELIGHTER below
    // proves that the call was ignored.
    EXPECT_EQ(UpdateHaldenTonerSave(-3, 3), -3);
    EXPECT_EQ(GrayCurve, GRAYSAVELIGHTER);
}

TEST_F(ColorStage, MatrixSetUpRefusals)
{
    // The refusals are met one at a time: no such job, no colour record, a family without a
    // matrix, unsuitable codes and last the gamma table size. Each job below passes the checks
    // before the one it is meant to fail.
    const double m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 0.5};
    std::vector<uint16_t> t(65536, 7);
    EXPECT_EQ(UpdateMatrixConvert(999, m, 65536, t.data(), t.data(), t.data()), KMV_ERR_MATRIX_JOB);
    const int none = Job(0x40, KMV_COLOR_RGB, KMV_COLOR_CMYK);
    // Without a family the start succeeds but makes no colour record, which is the state the next
    // call must refuse.
    StartColorConvert(none);
    EXPECT_EQ(UpdateMatrixConvert(none, m, 65536, t.data(), t.data(), t.data()), KMV_ERR_MATRIX_COLOR_REC);
    const int def = Job(0x44, KMV_COLOR_RGB, KMV_COLOR_CMYK);
    StartColorConvert(def);
    EXPECT_EQ(UpdateMatrixConvert(def, m, 65536, t.data(), t.data(), t.data()), KMV_ERR_MATRIX_NOT_MATRIX);
    const int gray = Job(0x48, KMV_COLOR_GRAY, KMV_COLOR_KEY);
    StartColorConvert(gray);
    EXPECT_EQ(UpdateMatrixConvert(gray, m, 65536, t.data(), t.data(), t.data()), KMV_ERR_MATRIX_CODES);
    const int rgb = Job(0x48, KMV_COLOR_RGB, KMV_COLOR_CMYK);
    StartColorConvert(rgb);
    tree_.ClearLogs();
    EXPECT_EQ(UpdateMatrixConvert(rgb, m, 65536, t.data(), t.data(), t.data()), KMV_ERR_MATRIX_GAMMA_SIZE);
    // The pointer leads into the job's own record, so the values written by the second
    // UpdateMatrixConvert call further down are seen through it too.
    const int32_t* coef = KmvJob(rgb)->colorConvertRec->coef;
    // Weights are held in units of 1/4096: 1 becomes 4096 and 0.5 becomes 2048. They are stored
    // although the call ends with the gamma size error.
    EXPECT_EQ(coef[0], 4096);
    EXPECT_EQ(coef[1], 0);
    EXPECT_EQ(coef[8], 2048) << "the new coefficients stay in force";
    EXPECT_TRUE(LogHasInt(tree_.Log(), "UpdateMatrix", 65536));
    EXPECT_TRUE(LogHasStr(tree_.Log(), "UpdateMatrix", "Gamma table size error"));

    // Weights without a 32-bit fixed-point form saturate; NaN gives 0.
    const double wild[9] = {1e12, -1e12, std::nan(""), INFINITY, -INFINITY, -0.25, 524287.0, -524288.0, 0};
    UpdateMatrixConvert(rgb, wild, 65536, t.data(), t.data(), t.data());
    // The finite values in range fit adding a half and cutting towards zero: -0.25 * 4096 + 0.5 =
    // -1023.5 gives -1023, and -524288 * 4096 + 0.5 gives INT32_MIN + 1.
    const int32_t expected[9] = {INT32_MAX, INT32_MIN, 0, INT32_MAX, INT32_MIN, -1023, 2147479552, INT32_MIN + 1, 0};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(coef[i], expected[i]) << i;
}

namespace {

// The four jobs of a page, as the filter has, send their lines to the four host slots.
constexpr int kW = 256, kH = 64;

// A photographic-looking page: smooth colour fields with noise, some white and
// black areas, tags by region.
void Page(std::vector<uint8_t>& px, std::vector<uint8_t>& tags)
{
    px.resize(3 * kW * kH);
    tags.resize(kW * kH);
    // The noise starts from a fixed seed, so every call builds the same page. The tests rely on
    // this when they call Page again to work out what RunPage has converted.
    uint32_t seed = 1;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            seed = seed * 1103515245u + 12345u;
            // The noise runs from -4 to 4, which keeps red between 24 and 232 before the white and
            // black areas are laid over it.
            const int n = (seed >> 16) % 9 - 4;
            uint8_t* p = &px[3 * (y * kW + x)];
            const int r = 128 + int(100 * std::sin(x / 23.0)) + n, g = 128 + int(90 * std::cos(y / 11.0 + x / 40.0)) + n,
                      b = (x * y) % 256;
            p[0] = uint8_t(std::clamp(r, 0, 255)), p[1] = uint8_t(std::clamp(g, 0, 255)), p[2] = uint8_t(b);
            if (x < 16)
                p[0] = p[1] = p[2] = 255;
            // The black rows are 3, 19, 35 and 51. All of them leave 3 when divided by 4, so in
            // RunPage they fall to job 3.
            if (y % 16 == 3 && x > 200)
                p[0] = p[1] = p[2] = 0;
            // The left half is image. In the right half even rows are graphic and odd rows text,
            // so jobs 0 and 2 meet graphic pixels and jobs 1 and 3 text.
            tags[y * kW + x] = x < 128 ? KMV_TAG_IMAGE : (y % 2 ? KMV_TAG_TEXT : KMV_TAG_GRAPHIC);
        }
}

struct PageRun {
    std::array<std::vector<std::vector<uint8_t>>, 4> lines;
};

// Creates the four jobs of a page with the filter's settings, runs line i on
// job i mod 4 (each job on its own thread when threaded) and ends them.
PageRun RunPage(const std::string& path, uint32_t method, bool threaded, int tonerSave, bool withTags = true,
                bool gray = false)
{
    std::vector<uint8_t> px, tags;
    Page(px, tags);
    if (gray) // the filter's gray pages: one byte per pixel, black-only output
        for (size_t i = 0; i < px.size() / 3; ++i)
            px[i] = px[3 * i + 1];
    // The gray samples now lie packed at the front of px. The loop above could work in place
    // because it reads at 3 * i + 1, always ahead of the byte it writes.
    const int bpp = gray ? 1 : 3;
    int jobs[4];
    for (int k = 0; k < 4; ++k) {
        // The capture of slot k is emptied before its job exists, so lines from an earlier RunPage
        // cannot mix with this run.
        ResetCapture(k, 8 * kW);
        HTSettings s = Settings(k, kW, gray ? KMV_COLOR_GRAY : KMV_COLOR_RGB, gray ? KMV_COLOR_KEY : KMV_COLOR_CMYK,
                                method, false);
        s.HTMediaI = gray ? 0 : 1;
        s.HTQualityY = 1;
        s.HTLevels = gray ? 2 : 2222;
        s.HTFormat = gray ? 0 : 2;
        s.HTPath = path.c_str();
        jobs[k] = InitKMVCMS(&s);
        EXPECT_GE(jobs[k], 0);
    }
    // The level is set on every job before any is created or run, because the curves are shared
    // and a later change would reach lines already being converted. Level 0 would leave the curves
    // alone, so it is skipped.
    for (int k = 0; k < 4; ++k)
        if (tonerSave)
            UpdateHaldenTonerSave(jobs[k], tonerSave);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(CreateKMVCMS(jobs[k]), jobs[k]);
    auto run = [&](int k) {
        for (int i = k; i < kH; i += 4)
            KMVCMS(jobs[k], &px[size_t(bpp) * kW * i], withTags ? &tags[kW * i] : nullptr, 1, i / 4);
    };
    if (threaded) {
        std::vector<std::thread> t;
        for (int k = 0; k < 4; ++k)
            t.emplace_back(run, k);
        // The threads use px, tags and jobs of this function by reference, so they must have
        // finished before the jobs are ended and the function returns.
        for (auto& th : t)
            th.join();
    } else {
        for (int k = 0; k < 4; ++k)
            run(k);
    }
    for (int k = 0; k < 4; ++k)
        EndKMVCMS(jobs[k]);
    PageRun r;
    for (int k = 0; k < 4; ++k) {
        // The lines are copied into the result, since the next RunPage resets the same four
        // captures.
        r.lines[k] = LineBytes(k);
        for (const OutLine& line : Captured(k).lines)
            EXPECT_TRUE(line.left == 0 && line.right == kW && line.left2 == 0 && line.right2 == kW)
                << line.left << ".." << line.right << ", " << line.left2 << ".." << line.right2;
    }
    UpdateHaldenTonerSave(jobs[0], 4);
    return r;
}

} // namespace

// Plain CMYK output shows the conversion itself: every line of all four jobs,
// converted on four threads at once, matches the model of its tables.
TEST_F(ColorStage, FourJobPageConvertsEveryLineOnFourThreads)
{
    std::vector<Bytes> t;
    for (int i = 0; i < 8; ++i)
        t.push_back(Table3D(17, true, [i](int r, int g, int b, uint8_t* o) {
            // Magenta grows and black shrinks with the table number, so a wrong table shows: at g
            // = 95 magenta is 100 in table 4 and 160 in table 7, and full black has K 40 against
            // 25.
            o[0] = uint8_t(255 - r), o[1] = uint8_t((255 - g) * (i + 1) / 8), o[2] = uint8_t(255 - b);
            o[3] = uint8_t(std::max(0, 200 - r - g - b / 2) / (i + 1));
        }));
    WriteFile(Combined(), Dlut(t));
    const PageRun run = RunPage(Path(), 0x04, true, 0);
    std::vector<uint8_t> px, tags;
    Page(px, tags);
    const LcmsTetra lcms7(t[7].data(), 17), lcms4(t[4].data(), 17);
    for (int k = 0; k < 4; ++k) {
        ASSERT_EQ(run.lines[k].size(), size_t(kH / 4)) << "job " << k;
        for (int n = 0; n < kH / 4; ++n) {
            const int y = 4 * n + k;
            const std::vector<uint8_t>& line = run.lines[k][n];
            for (int x = 0; x < kW; ++x) {
                const uint8_t* p = &px[3 * (y * kW + x)];
                const bool image = tags[y * kW + x] == KMV_TAG_IMAGE;
                const Bytes& table = t[image ? 7 : 4]; // image type 1: tables 7 and 4
                for (int c = 0; c < 4; ++c) {
                    int e;
                    // White, with the sum 3 * 255 = 765, must give no ink at all. Black takes the
                    // last four bytes of the table, its last grid node, and only the colours in
                    // between are interpolated.
                    if (p[0] + p[1] + p[2] == 765)
                        e = 0;
                    else if (p[0] + p[1] + p[2] == 0)
                        e = table[table.size() - 4 + c];
                    else
                        e = (image ? lcms7 : lcms4).Truncated(p[0], p[1], p[2], true)[c];
                    ASSERT_EQ(line[4 * x + c], e) << "job " << k << " line " << y << " x " << x << " c " << c;
                }
            }
        }
    }
}

// The filter's own page settings (screened output, no tags), colour and gray
// pages: four threads give what the same jobs give one after another, and
// every line comes out.
TEST_F(ColorStage, FilterPageOnFourThreadsMatchesOneThread)
{
    std::vector<Bytes> t;
    // Every table carries a different marker, from 0 to 80, so threads that mixed up their tables
    // would give different bytes.
    for (int i = 0; i < 17; ++i)
        t.push_back(MarkedCmyk(17, true, uint8_t(i * 5)));
    WriteFile(Combined(), Dlut(t));
    for (int tonerSave : {0, 2}) {
        for (bool gray : {false, true}) {
            // One thread runs all of job 0, then job 1 and so on. The threaded run gets the same
            // page and settings, so any difference comes from jobs disturbing each other.
            const PageRun one = RunPage(Path(), 0x44, false, tonerSave, false, gray);
            const PageRun four = RunPage(Path(), 0x44, true, tonerSave, false, gray);
            for (int k = 0; k < 4; ++k) {
                ASSERT_EQ(one.lines[k].size(), size_t(kH / 4));
                EXPECT_EQ(one.lines[k], four.lines[k]) << "job " << k << (gray ? " gray" : " colour");
                // Two blank pages would also compare equal, so each job must have produced at
                // least one byte that is not zero.
                bool ink = false;
                for (const auto& l : four.lines[k])
                    for (uint8_t b : l)
                        ink |= b != 0;
                EXPECT_TRUE(ink) << "job " << k;
            }
        }
    }
}

// Converting jobs while other jobs are set up: the toner-save curves and the
// byte-order globals change under running converters without a data race, and
// every neutral text pixel gets the K of one of the curves in force.
TEST_F(ColorStage, ConcurrentSetUpWhileJobsConvert)
{
    // 0x2044 with RGB to CMYK installs DEFRGB2CMYK_Gray, the converter that the worker calls
    // directly below. From then on only the worker touches this job's lines.
    const int running = Job(0x2044, KMV_COLOR_RGB, KMV_COLOR_CMYK);
    ASSERT_EQ(StartColorConvert(running), 1);
    std::atomic<bool> stop{false};
    // The worker only counts mismatches in an atomic; the verdict is given by the main thread
    // after the join.
    std::atomic<int> bad{0}, lines{0};
    std::thread worker([&] {
        SourceInfo* s = KmvJob(running);
        // At least 50 lines are converted even if the main thread gets through its set-ups before
        // the worker has properly started.
        while (!stop || lines < 50) {
            // All three channels are 100, which makes the 64 pixels neutral, and the text tag
            // sends them through a toner curve. Input, tags and slot are set afresh for each line.
            std::memset(s->pixelLine, 100, 3 * 64);
            std::memset(s->tagLine, KMV_TAG_TEXT, 64);
            s->curSlot = 0;
            DEFRGB2CMYK_Gray(running);
            const int k = s->convLine[3];
            // Level 4 leaves TONERGRAY in force, level 1 TONERSAVELIGHT and level 2
            // TONERSAVELIGHTER. Any of them may be current when the line is converted, so K is 255
            // less entry 100 of one of the three.
            if (k != 255 - TONERGRAY[100] && k != 255 - TONERSAVELIGHT[100] && k != 255 - TONERSAVELIGHTER[100])
                ++bad;
            ++lines;
        }
    });
    for (int i = 0; i < 40; ++i) {
        const int other = Job(0x44, KMV_COLOR_RGB, KMV_COLOR_CMYK);
        // The levels alternate between 1 and 2, so the shared curves really change from round to
        // round.
        UpdateHaldenTonerSave(other, 1 + i % 2);
        EXPECT_EQ(StartColorConvert(other), 1);
        // This has to come before EndKMVCMS: a handle that is no longer active changes nothing,
        // and the lighter curve would stay in force.
        UpdateHaldenTonerSave(other, 4);
        EndKMVCMS(other);
        // Job put this handle at the end of jobs_, and it has just been ended, so it is taken off
        // to keep the list to jobs still open.
        jobs_.pop_back();
    }
    // The flag must be set before the join, as the worker's loop does not end without it.
    stop = true;
    worker.join();
    EXPECT_EQ(bad, 0);
}
