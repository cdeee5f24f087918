/*
 * Checks how an AdjustSetRecord becomes the AdjustInfo attached to a job, through StartAdjustJob,
 * StartAdjustCurveJob and the global AdjustSet. The fixture opens a job, a test fills a record and
 * starts the set-up, and the flags, factors, tables and function pointers behind Adj() are
 * compared with values worked out here or by the density curve model. The text of TimeLog() is
 * tested as a second output, so its spacing matters too. A refused set-up returns an error code
 * and leaves a record whose later steps did not run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core_env.h"
#include "kmv_adjust.h"
#include "density_curve_model.h"
#include "color/color_adjust.h"
#include "core/kmv_internal.h"

using namespace jomvptest;

namespace {


// One job for a set-up, released at the end of the test.
class AdjustSetup : public ::testing::Test {
protected:
    // -1 means no job is open. A test that ends its job itself must put this value back, or
    // TearDown would end the same handle twice.
    int job = -1;
    // A failed ASSERT returns from Make alone, so the test body would go on with a negative
    // handle.
    void Make(int colorIn = KMV_COLOR_RGB, int colorOut = KMV_COLOR_CMYK)
    {
        HTSettings s = Settings(0, 16, colorIn, colorOut);
        job = InitKMVCMS(&s);
        ASSERT_GE(job, 0);
    }
    void TearDown() override
    {
        if (job >= 0)
            EndKMVCMS(job);
    }
    // Call this again after a new set-up: the old record is freed then, and a pointer kept from
    // before would dangle. It is null while the job has no record.
    AdjustInfo* Adj() { return KmvJob(job)->adjustRec; }
};

TEST_F(AdjustSetup, NothingToDoCreatesNoRecordAndLogsNothing)
{
    Make();
    AdjustSetRecord none{};
    EXPECT_EQ(StartAdjustCurveJob(job, nullptr, &none), job);
    EXPECT_EQ(StartAdjustCurveJob(job, nullptr, nullptr), job);
    EXPECT_EQ(Adj(), nullptr);
    // The two calls differ in the log: StartAdjustCurveJob stays silent when there is nothing to
    // do, while StartAdjustJob writes its result line even for an empty record.
    EXPECT_EQ(TimeLog().find(LogLabel("AdjustCurveJob")), std::string::npos);
    EXPECT_EQ(StartAdjustJob(job, &none), job);
    EXPECT_NE(TimeLog().find(LogLabel("StartAdjustJob") + " = " + std::string(5, ' ') + std::to_string(job)),
              std::string::npos);
    EXPECT_EQ(Adj(), nullptr);
}

TEST_F(AdjustSetup, GivenCurvesKeepProfileObjectAndBalanceAndAddCallerCurves)
{
    Make();
    std::vector<uint8_t> curves(768);
    // A falling ramp in each of the three 256-entry tables. It meets the neutral ramp at no level,
    // so a neutral table could not pass for it.
    for (int i = 0; i < 768; ++i)
        curves[i] = static_cast<uint8_t>(255 - (i & 255));
    AdjustSetRecord r{};
    // Of these flags just 4 survives: the caller's curves bring in flag 32 and displace 1, 16 and
    // 64, which gives 4 + 32 = 36, the number in the log.
    r.AdjustFlag = 1 | 4 | 16 | 64;
    EXPECT_EQ(StartAdjustCurveJob(job, curves.data(), &r), job);
    EXPECT_EQ(Adj()->adjustFlags, 4u | 32u);
    ASSERT_NE(Adj()->toneCurves, nullptr);
    for (int i = 0; i < 768; ++i)
        ASSERT_EQ(Adj()->toneCurves[i], curves[i]);
    EXPECT_EQ(Adj()->matrixGammaFunction, nullptr);
    EXPECT_EQ(Adj()->adjuster, ColorAdjustmentStyle);
    EXPECT_NE(TimeLog().find(LogLabel("AdjustFlag") + " =     36"), std::string::npos);

    // The curves are enough without a record, and flag 4 of the earlier set-up does not carry
    // over.
    EXPECT_EQ(StartAdjustCurveJob(job, curves.data(), nullptr), job);
    EXPECT_EQ(Adj()->adjustFlags, 32u);
}

TEST_F(AdjustSetup, PerObjectFactorsFromTheRecord)
{
    Make();
    AdjustSetRecord r{};
    r.AdjustFlag = 4 | 16; // flag 4 wins
    const int32_t b[4] = {0, 25, -100, 100}, q[4] = {-100, 100, 0, -1}, h[4] = {-100, 100, 0, 1};
    for (int k = 0; k < 4; ++k) {
        r.AdjBrightness[k] = b[k];
        r.AdjContrast[k] = q[k];
        r.AdjChromat[k] = h[k];
    }
    EXPECT_EQ(StartAdjustJob(job, &r), job);
    const AdjustInfo* a = Adj();
    // The values fit 300 + q for a positive setting and 90000 / (300 - q) for a negative one: 100
    // gives 400 and -100 gives 90000 / 400 = 225.
    const int32_t contrast[4] = {225, 400, 300, 90000 / 301};
    // The same pattern around 200, with the positive side doubled: 1 gives 200 + 2 = 202, and -100
    // gives 40000 / 300 = 133 with the fraction cut off.
    const int32_t chroma[4] = {133, 400, 200, 202};
    for (int k = 0; k < 4; ++k) {
        // A neutral brightness of 0 is stored as -510, so a stored zero does not mean "no change".
        EXPECT_EQ(a->brightness[k], b[k] - 510) << k;
        EXPECT_EQ(a->contrast[k], contrast[k]) << k;
        EXPECT_EQ(a->chroma[k], chroma[k]) << k;
    }
    EXPECT_EQ(a->adjuster, ColorAdjustmentStyle);
    const std::string log = TimeLog();
    EXPECT_NE(log.find(LogLabel("ADJOBJTYPE") + " =      4"), std::string::npos);
    EXPECT_NE(log.find(LogLabel("AdjBrightness") + " =    0,  25,-100, 100"), std::string::npos);
    EXPECT_NE(log.find(LogLabel("AdjContrast") + " = -100, 100,   0,  -1"), std::string::npos);
    EXPECT_NE(log.find(LogLabel("AdjChromat") + " = -100, 100,   0,   1"), std::string::npos);
}

TEST_F(AdjustSetup, ScannerStyleFillsElementZeroFromTheImageSettings)
{
    Make();
    AdjustSetRecord r{};
    // With flag 16 the settings are read from element 1 and the factors go to element 0;
    // contrast[1] is still 0 afterwards.
    r.AdjustFlag = 16;
    r.AdjBrightness[1] = 7;
    r.AdjContrast[1] = -100;
    r.AdjChromat[1] = 50;
    EXPECT_EQ(StartAdjustJob(job, &r), job);
    // Brightness is scaled here instead of shifted: 7 * 600 = 4200.
    EXPECT_EQ(Adj()->brightness[0], 4200);
    // Contrast counts double compared with flag 4: -100 gives 90000 / (300 + 200) = 180, and 100
    // further down gives 300 + 200 = 500.
    EXPECT_EQ(Adj()->contrast[0], 90000 / 500);
    EXPECT_EQ(Adj()->chroma[0], 300);
    EXPECT_EQ(Adj()->contrast[1], 0);
    EXPECT_EQ(Adj()->adjuster, ColorAdjustmentScan);
    r.AdjContrast[1] = 100;
    EXPECT_EQ(StartAdjustJob(job, &r), job);
    EXPECT_EQ(Adj()->contrast[0], 500);
}

TEST_F(AdjustSetup, GrayInputGetsTheGrayAdjusters)
{
    Make(KMV_COLOR_GRAY, KMV_COLOR_KEY);
    AdjustSetRecord r{};
    r.AdjustFlag = 4;
    // On RGB input these flags pick the Color functions, so the choice rests on the job's input
    // colour as well as on the flag.
    StartAdjustJob(job, &r);
    EXPECT_EQ(Adj()->adjuster, GrayAdjustmentStyle);
    r.AdjustFlag = 16;
    StartAdjustJob(job, &r);
    EXPECT_EQ(Adj()->adjuster, GrayAdjustmentScan);
}

TEST_F(AdjustSetup, FactorsOfExtremeSettingsAreDefined)
{
    Make();
    AdjustSetRecord r{};
    // Plain 32-bit arithmetic would overflow on these settings: INT32_MIN - 510 and 300 +
    // INT32_MAX do not fit. The factors must stop at the limits of the type, while a huge negative
    // contrast or chroma becomes a huge divisor and so gives 0.
    r.AdjustFlag = 4;
    r.AdjBrightness[0] = INT32_MIN;
    r.AdjContrast[0] = INT32_MIN;
    r.AdjContrast[1] = INT32_MAX;
    r.AdjChromat[0] = INT32_MIN;
    r.AdjChromat[1] = INT32_MAX;
    StartAdjustJob(job, &r);
    EXPECT_EQ(Adj()->brightness[0], INT32_MIN);
    EXPECT_EQ(Adj()->contrast[0], 0);
    EXPECT_EQ(Adj()->contrast[1], INT32_MAX);
    EXPECT_EQ(Adj()->chroma[0], 0);
    EXPECT_EQ(Adj()->chroma[1], INT32_MAX);
    r.AdjustFlag = 16;
    r.AdjBrightness[1] = INT32_MAX;
    r.AdjContrast[1] = INT32_MIN;
    StartAdjustJob(job, &r);
    EXPECT_EQ(Adj()->brightness[0], INT32_MAX);
    EXPECT_EQ(Adj()->contrast[0], 0);
    // and the adjuster runs on them without overflow
    uint8_t line[6] = {0, 128, 255, 10, 20, 30}, tags[2] = {1, 3};
    // Two RGB pixels with tags 1 and 3. No output is compared; the arithmetic just has to stay
    // defined, which a build with an overflow sanitizer can show.
    Adj()->adjuster(line, tags, 2, Adj()->brightness, Adj()->contrast, Adj()->chroma);
}

// The curve of one balance word: Low code in bits 0-3, Mid in 4-7, High in 8-11.
jomvptest::Curve WordCurve(int32_t word)
{
    // The reference side of the balance tests. For 0x421 the arguments are the shifts of code 1
    // for Low, 2 for Mid and 4 for High.
    return jomvptest::Model(jomvptest::BalanceCodeShift(word & 15),
                                jomvptest::BalanceCodeShift((word >> 4) & 15),
                                jomvptest::BalanceCodeShift((word >> 8) & 15));
}

TEST_F(AdjustSetup, BalanceCurvesPerOutputChannel)
{
    Make();
    // The record's words are K, C, M, Y; the curves are in channel order C, M, Y, K.
    // Every combination of the codes 0..6 and two unused codes (7 and 15) runs
    // through all four words.
    const int codes[] = {0, 1, 2, 3, 4, 5, 6, 7, 15};
    std::vector<int32_t> words;
    for (int l : codes)
        for (int m : codes)
            for (int h : codes)
                words.push_back(l | m << 4 | h << 8);
    // Nine codes in three positions make 729 words, taken four at a time in 183 set-ups. The last
    // one starts at word 728 and wraps round to words 0, 1 and 2, which is why the modulo is
    // needed.
    for (size_t n = 0; n < words.size(); n += 4) {
        AdjustSetRecord r{};
        r.AdjustFlag = 8;
        const int32_t word[4] = {words[n], words[(n + 1) % words.size()], words[(n + 2) % words.size()],
                                 words[(n + 3) % words.size()]};
        for (int k = 0; k < 4; ++k)
            r.AdjBalanceCMYK[k] = word[k];
        ASSERT_EQ(StartAdjustJob(job, &r), job);
        const AdjustInfo* a = Adj();
        ASSERT_EQ(a->outChannels, 4);
        for (int c = 0; c < 4; ++c) {
            // Turns record order into channel order: channel 0 (C) reads word 1, and channel 3 (K)
            // reads word (3 + 1) % 4 = 0.
            const jomvptest::Curve t = WordCurve(word[(c + 1) % 4]);
            for (int i = 0; i < 256; ++i)
                ASSERT_EQ(a->balanceCurves[256 * c + i], t[i])
                    << "channel " << c << " word " << std::hex << word[(c + 1) % 4] << std::dec << " at " << i;
        }
    }
    AdjustSetRecord r{};
    r.AdjustFlag = 8;
    r.AdjBalanceCMYK[1] = 0x111;
    r.AdjBalanceCMYK[2] = 0x600;
    StartAdjustJob(job, &r);
    // The log shows the words in decimal and starts with element 1, not 0: 0x111 is 273 and 0x600
    // is 1536.
    EXPECT_NE(TimeLog().find(LogLabel("AdjBalanceCMYK") + " =  273,1536,   0,   0"), std::string::npos);
}

TEST_F(AdjustSetup, KeyAndGrayOutputTakeAllCurvesFromTheBlackWord)
{
    for (int out : {KMV_COLOR_KEY, KMV_COLOR_GRAY}) {
        Make(KMV_COLOR_GRAY, out);
        AdjustSetRecord r{};
        r.AdjustFlag = 8;
        // Four different words, so a table built from a word other than element 0 fails the
        // comparison.
        r.AdjBalanceCMYK[0] = 0x421;
        r.AdjBalanceCMYK[1] = 0x666;
        r.AdjBalanceCMYK[2] = 0x333;
        r.AdjBalanceCMYK[3] = 0x555;
        StartAdjustJob(job, &r);
        EXPECT_EQ(Adj()->outChannels, 1);
        const jomvptest::Curve t = WordCurve(0x421);
        // All four tables are filled although the job has one output channel.
        for (int c = 0; c < 4; ++c)
            for (int i = 0; i < 256; ++i)
                ASSERT_EQ(Adj()->balanceCurves[256 * c + i], t[i]) << out << "/" << c << " at " << i;
        EndKMVCMS(job);
        job = -1;
    }
}

TEST_F(AdjustSetup, ComputedGammaCurves)
{
    Make();
    AdjustSetRecord r{};
    r.AdjustFlag = 64;
    EXPECT_EQ(StartAdjustJob(job, &r), job);
    for (int i = 0; i < 768; ++i)
        ASSERT_EQ(Adj()->toneCurves[i], i & 255);

    r.AdjGammaValue = 10;    // overall exponent factor 1/2
    r.AdjBrightness[0] = -5; // level offset
    r.AdjBrightness[1] = 20; // R exponent factor 1/2
    r.AdjBrightness[3] = -40; // B exponent factor 2
    r.AdjContrast[0] = 4;    // gain 1.1
    StartAdjustJob(job, &r);
    // The exponent is the overall factor times the channel's own: R 1/2 * 1/2 = 0.25, G 1/2 * 1 =
    // 0.5, B 1/2 * 2 = 1.0.
    const double exponent[3] = {0.25, 0.5, 1.0};
    for (int n = 0; n < 3; ++n)
        for (int i = 0; i < 256; ++i) {
            // The offset comes after the gain, and 0.5 makes the later cast round to nearest.
            // Level 0 gives -4.5 and level 255 gives 276, so both ends need the clamp before the
            // cast.
            double v = std::pow(i / 255.0, exponent[n]) * 255 * 1.1 - 5 + 0.5;
            v = std::clamp(v, 0.0, 255.0);
            ASSERT_EQ(Adj()->toneCurves[256 * n + i], static_cast<int>(v)) << n << "/" << i;
        }
    EXPECT_NE(TimeLog().find(LogLabel("GammaBrightness") + " =   -5,  20,   0,   0"), std::string::npos);
    EXPECT_NE(TimeLog().find(LogLabel("GammaContrast") + " =    4,   0,   0,   0"), std::string::npos);
}

TEST_F(AdjustSetup, GammaCurvesWithoutAFiniteValueStayDefined)
{
    Make();
    AdjustSetRecord r{};
    r.AdjustFlag = 64;
    r.AdjGammaValue = 40;   // exponent -1: infinite at level 0
    r.AdjContrast[0] = -40; // gain 0: infinity times zero
    StartAdjustJob(job, &r);
    // Level 0 is not a number here, and the answer is a neutral ramp for the whole table, not a
    // patch of one entry: level 100 alone would come to 0, yet 100 is expected.
    for (int i = 0; i < 768; ++i)
        ASSERT_EQ(Adj()->toneCurves[i], i & 255) << i;
    r.AdjContrast[0] = 0; // infinite foot alone clamps to white
    StartAdjustJob(job, &r);
    // With gain 1 the curve is 65025 / i, which is at least 255 for levels 1 to 255, so the clamp
    // makes the whole table white.
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(Adj()->toneCurves[i], 255) << i;
}

TEST_F(AdjustSetup, MatrixGammaTablesBySampleSize)
{
    for (int code : {KMV_COLOR_RGB, KMV_COLOR_RGB16, KMV_COLOR_GRAY, KMV_COLOR_GRAY16}) {
        Make(code, KMV_COLOR_CMYK);
        AdjustSetRecord r{};
        r.AdjustFlag = 1;
        r.AdjTemperature = 0x21; // temperature 1; the intent nibble is not the temperature's
        r.AdjGammaValue = 3;
        EXPECT_EQ(StartAdjustJob(job, &r), job) << code;
        const AdjustInfo* a = Adj();
        // The RGB codes end in 2 at both sample sizes. They get a linear table as well, while the
        // gray codes get the gamma table alone.
        const bool rgb = code % 10 == 2;
        EXPECT_EQ(a->linearTable != nullptr, rgb) << code;
        ASSERT_NE(a->gammaTable, nullptr);
        // Indexed by the colour code, 1 for gray and 2 for RGB, so entry 0 is a filler. The 16-bit
        // codes 11 and 12 would run past the end and are compared separately.
        const KMVProfileLineFn expected[] = {nullptr, MatrixGammaGray, MatrixGammaRGB};
        if (code < 10)
            EXPECT_EQ(a->matrixGammaFunction, expected[code]) << code;
        else
            EXPECT_EQ(a->matrixGammaFunction, code == 11 ? MatrixGammaGray16 : MatrixGammaRGB16);
        EndKMVCMS(job);
        job = -1;
    }
    const std::string log = TimeLog();
    EXPECT_NE(log.find(LogLabel("AdjTemperature") + " =     33"), std::string::npos);
    EXPECT_NE(log.find(LogLabel("AdjGammaValue") + " =      3"), std::string::npos);
}

TEST_F(AdjustSetup, MatrixGammaOnInputItCannotConvertIsRefused)
{
    // A result of 0 marks an accepted case; the call then returns the job handle, not 0.
    struct Case { int code, temperature, result; };
    const Case cases[] = {
        {KMV_COLOR_CMYK, 1, KMV_ADJ_ERR_TEMPER_INPUT}, // would need RGB tables
        {KMV_COLOR_CMY, 3, KMV_ADJ_ERR_TEMPER_INPUT},
        {KMV_COLOR_KEY, 0, KMV_ADJ_ERR_TEMPER_INPUT},  // one sample a pixel, not gray
        {KMV_COLOR_CMYK, 0, KMV_ADJ_ERR_TEMPER_INPUT}, // four samples a pixel
        {KMV_COLOR_CMY, 0, 0},                         // three samples through the gamma table
        {13, 0, KMV_ADJ_ERR_TEMPER_INPUT},             // 8-bit samples, but a 16-bit table code
        {32, 0, KMV_ADJ_ERR_TEMPER_INPUT},
    };
    for (const Case& c : cases) {
        Make(c.code, KMV_COLOR_CMYK);
        AdjustSetRecord r{};
        r.AdjustFlag = 1 | 8;
        r.AdjTemperature = c.temperature;
        r.AdjGammaValue = 120;
        const int result = StartAdjustJob(job, &r);
        if (c.result < 0) {
            EXPECT_EQ(result, c.result) << c.code << "/" << c.temperature;
            // The record stays attached after a refusal, so Adj() can still be read here.
            EXPECT_EQ(Adj()->gammaTable, nullptr);
            EXPECT_EQ(Adj()->balanceCurves, nullptr); // later steps not performed
        } else {
            EXPECT_EQ(result, job);
            EXPECT_EQ(Adj()->matrixGammaFunction, RawGammaRGB);
        }
        EndKMVCMS(job);
        job = -1;
    }
}

TEST_F(AdjustSetup, AdjustersOnInputThatIsNeitherGrayNorRgbAreRefused)
{
    for (int code : {KMV_COLOR_CMYK, KMV_COLOR_CMYKCM}) {
        Make(code, KMV_COLOR_CMYK);
        AdjustSetRecord r{};
        r.AdjustFlag = 4 | 8;
        EXPECT_EQ(StartAdjustJob(job, &r), KMV_ADJ_ERR_ADJUST_INPUT) << code;
        EXPECT_EQ(Adj()->adjuster, nullptr);
        r.AdjustFlag = 16;
        EXPECT_EQ(StartAdjustJob(job, &r), KMV_ADJ_ERR_ADJUST_INPUT) << code;
        EndKMVCMS(job);
        job = -1;
    }
    Make(KMV_COLOR_CMY, KMV_COLOR_CMYK); // three samples a pixel
    AdjustSetRecord r{};
    r.AdjustFlag = 4;
    EXPECT_EQ(StartAdjustJob(job, &r), job);
    EXPECT_EQ(Adj()->adjuster, ColorAdjustmentStyle);
}

TEST_F(AdjustSetup, ProfilePairOnGrayInputIsRefusedAfterThePathLogs)
{
    Make(KMV_COLOR_GRAY, KMV_COLOR_KEY);
    AdjustSetRecord r{};
    r.AdjustFlag = 2 | 4;
    r.AdjProfileOut = "/profiles/out.icm";
    EXPECT_EQ(StartAdjustJob(job, &r), KMV_ADJ_ERR_NOT_RGB);
    const std::string log = TimeLog();
    // The given output path is logged as it stands and the missing input path appears as
    // ../Profile/; both lines are written before the refusal.
    EXPECT_NE(log.find(LogLabel("AdjProfileOut") + " = /profiles/out.icm"), std::string::npos);
    EXPECT_NE(log.find(LogLabel("UpdateProfileIn") + " = ../Profile/"), std::string::npos);
    EXPECT_EQ(log.find(LogLabel("UpdateProfileOut")), std::string::npos);
    EXPECT_EQ(Adj()->adjuster, nullptr); // the object step did not run
}

TEST_F(AdjustSetup, ProfilePairWithoutAFormIsDroppedAndLogged)
{
    Make();
    AdjustSetRecord r{};
    r.AdjustFlag = 2 | 8;
    EXPECT_EQ(StartAdjustJob(job, &r), job);
    // Flag 2 is cleared and the set-up goes on, so 2 + 8 becomes 8. On gray input the same flag
    // makes the whole set-up fail.
    EXPECT_EQ(Adj()->adjustFlags, 8u);
    EXPECT_EQ(Adj()->profileFunction, nullptr);
    EXPECT_NE(Adj()->balanceCurves, nullptr);
    EXPECT_NE(TimeLog().find(LogLabel("AdjFlagUpdate") + " =      8"), std::string::npos);
    EXPECT_EQ(r.AdjProfileIn, nullptr); // the caller's record is left as it was
}

TEST_F(AdjustSetup, CallerCurvesFlagWithoutCurvesIsDropped)
{
    Make();
    AdjustSetRecord r{};
    r.AdjustFlag = 32 | 4;
    EXPECT_EQ(StartAdjustJob(job, &r), job);
    // 32 + 4 becomes 4: a flag left set would promise tone curves that do not exist.
    EXPECT_EQ(Adj()->adjustFlags, 4u);
    EXPECT_EQ(Adj()->toneCurves, nullptr);
    EXPECT_NE(TimeLog().find(LogLabel("AdjFlagUpdate") + " =      4"), std::string::npos);
}

TEST_F(AdjustSetup, SecondSetUpReplacesAndFreesTheFirst)
{
    Make();
    AdjustSetRecord first{};
    // The first record has three kinds of tables and the second needs none of them, so a leftover
    // pointer shows in the checks below.
    first.AdjustFlag = 1 | 8 | 64;
    first.AdjGammaValue = 3;
    first.AdjTemperature = 1;
    StartAdjustJob(job, &first);
    ASSERT_NE(Adj()->balanceCurves, nullptr);
    AdjustSetRecord second{};
    second.AdjustFlag = 4;
    StartAdjustJob(job, &second);
    EXPECT_EQ(Adj()->adjustFlags, 4u);
    EXPECT_EQ(Adj()->balanceCurves, nullptr);
    EXPECT_EQ(Adj()->gammaTable, nullptr);
    EXPECT_EQ(Adj()->toneCurves, nullptr);
    // (the sanitizer build's leak check fails this test if the first record is not freed)
    EXPECT_EQ(EndAdjustInOut(job), 1);
    // 0 reports that no record was left to free.
    EXPECT_EQ(EndAdjustInOut(job), 0);
}

// No fixture is used, because an open job could hold handle 0. The test counts on the other tests
// having ended their jobs.
TEST(AdjustSetupNoJob, HandleWithoutAJobIsRefused)
{
    AdjustSetRecord r{};
    r.AdjustFlag = 4;
    EXPECT_EQ(StartAdjustJob(0, &r), KMV_ADJ_ERR_NO_JOB);
    EXPECT_EQ(StartAdjustJob(-3, &r), KMV_ADJ_ERR_NO_JOB);
    EXPECT_EQ(StartAdjustJob(1000, &r), KMV_ADJ_ERR_NO_JOB);
    EXPECT_EQ(EndAdjustInOut(0), 0);
}

TEST(AdjustGlobal, StartColorAdjustCopiesTheRecordAndReportsItsFlag)
{
    AdjustSetRecord r{};
    r.AdjustFlag = 4 | 8;
    r.AdjProfileIn = "in.icm";
    r.AdjBalanceCMYK[3] = 0x123;
    // The return value is the flag now held in AdjustSet. Null changes nothing, so the call
    // further down works as a query and gives 12 again.
    EXPECT_EQ(StartColorAdjust(&r), 12);
    EXPECT_EQ(AdjustSet.AdjustFlag, 12);
    EXPECT_STREQ(AdjustSet.AdjProfileIn, "in.icm");
    EXPECT_EQ(AdjustSet.AdjBalanceCMYK[3], 0x123);
    EXPECT_EQ(StartColorAdjust(nullptr), 12);
    EXPECT_NE(TimeLog().find(LogLabel("StartColorAdjust") + " =     12"), std::string::npos);

    // Six different arguments tell the targets apart: the first three go to brightness 1 to 3, the
    // fourth to gamma, the fifth to brightness 0 and the sixth to contrast 0.
    EXPECT_EQ(StartThermalAdjust(1, 2, 3, 4, 5, 6), 16);
    EXPECT_EQ(AdjustSet.AdjustFlag, 16);
    EXPECT_EQ(AdjustSet.AdjGammaValue, 4);
    EXPECT_EQ(AdjustSet.AdjBrightness[0], 5);
    EXPECT_EQ(AdjustSet.AdjBrightness[1], 1);
    EXPECT_EQ(AdjustSet.AdjBrightness[2], 2);
    EXPECT_EQ(AdjustSet.AdjBrightness[3], 3);
    EXPECT_EQ(AdjustSet.AdjContrast[0], 6);
    EXPECT_EQ(AdjustSet.AdjBalanceCMYK[3], 0x123); // kept
    EXPECT_NE(TimeLog().find(LogLabel("StartThermalAdjust") + " =     16"), std::string::npos);
    // AdjustSet outlives this test and would replace the records of later jobs, so it has to go
    // back to zero.
    AdjustSetRecord zero{};
    StartColorAdjust(&zero);
}

} // namespace
