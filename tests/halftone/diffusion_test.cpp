// Error diffusion: its tables, the set-up (choice of the line function, tone tables, error
// lines, refused layouts) and the line functions, checked against a model of the documented
// walk written here, hand-worked lines and dot densities.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "halftone/diffusion_internal.h"
#include "halftone_env.h"

using namespace jomvptest;

namespace {

// ---- tables ---------------------------------------------------------------------------------

TEST(DiffusionTables, ToneCurvesFollowTheirFormulas)
{
    // Each table has four rows of 256 tones, on a scale where 4080 (16 x 255) is a full dot. The
    // first three rows share one formula; in the second table it is a square curve, so 128 gives
    // 1028 where the first gives 2048.
    for (int v = 0; v < 256; ++v) {
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(HalftoneTRC1[k * 256 + v], 16 * v) << k << " " << v;
            EXPECT_EQ(HalftoneTRC2[k * 256 + v], static_cast<int>(std::floor(16.0 * v * v / 255.0 + 0.5))) << k << " " << v;
        }
        // Black stays empty up to 96 and is then stretched over the remaining 159 steps, cutting
        // the fraction: 97 gives 25 and 213 gives 3002.
        EXPECT_EQ(HalftoneTRC1[3 * 256 + v], v <= 96 ? 0 : static_cast<int>((v - 96) * 4080.0 / 159.0)) << v;
        EXPECT_EQ(HalftoneTRC2[3 * 256 + v], 16 * v) << v;
    }
    EXPECT_EQ(HalftoneTRC1[3 * 256 + 255], 4080);
    EXPECT_EQ(HalftoneTRC1[3 * 256 + 96], 0);
    EXPECT_GT(HalftoneTRC1[3 * 256 + 97], 0);
}

TEST(DiffusionTables, ThresholdsKeepTheGivenValuesAndRise)
{
    // The index is the tone divided by 16. At index 0 a dot needs a sum above 4080, more than a
    // full tone; at index 255 only the noise has to be passed.
    EXPECT_EQ(InitThres[0], 4080);
    EXPECT_EQ(InitThres[255], 0);
    const int given[] = {248, 269, 448, 413};
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(InitThres[i], given[i - 1]) << i;
    for (int i = 1; i <= 254; ++i) {
        EXPECT_GE(InitThres[i], 248) << i;
        EXPECT_LE(InitThres[i], 3575) << i;
    }
    // They rise with the tone, unevenly: never falling from index 4 on, in steps of more than
    // one size.
    std::set<int> steps;
    // The check begins at 5 against 4 because the given start values themselves fall, from 448 at
    // index 3 to 413 at index 4.
    for (int i = 5; i <= 254; ++i) {
        EXPECT_GE(InitThres[i], InitThres[i - 1]) << i;
        steps.insert(InitThres[i] - InitThres[i - 1]);
    }
    EXPECT_GT(steps.size(), 2u);
    EXPECT_GT(InitThres[254] - InitThres[4], 2500);
}

TEST(DiffusionTables, ErrorWeightsHaveTwelveRowsOfSixteen)
{
    // Maps each distinct weight triple to the number of tone indices that use it. The three
    // weights are sixteenths, so a sum of 16 passes the whole error of a pixel on.
    std::map<std::vector<int>, int> rows;
    for (int i = 0; i < 256; ++i) {
        const std::vector<int> row = {ErrWeight[3 * i], ErrWeight[3 * i + 1], ErrWeight[3 * i + 2]};
        EXPECT_EQ(row[0] + row[1] + row[2], 16) << i;
        rows[row] += 1;
    }
    EXPECT_EQ(rows.size(), 12u);
    EXPECT_EQ((std::vector<int>{ErrWeight[0], ErrWeight[1], ErrWeight[2]}), (std::vector<int>{12, 2, 2}));
    // The three most frequent rows are 8,4,4 / 7,3,6 / 6,3,7.
    std::vector<std::pair<int, std::vector<int>>> byCount;
    for (const auto& [row, n] : rows)
        byCount.push_back({n, row});
    // Sorting through reverse iterators puts the largest count first. The fourth count must be
    // strictly smaller than the third, otherwise a tie would let the order of the triples decide
    // who is in the top three.
    std::sort(byCount.rbegin(), byCount.rend());
    std::set<std::vector<int>> top = {byCount[0].second, byCount[1].second, byCount[2].second};
    EXPECT_EQ(top, (std::set<std::vector<int>>{{8, 4, 4}, {7, 3, 6}, {6, 3, 7}}));
    EXPECT_GT(byCount[2].first, byCount[3].first);
}

TEST(DiffusionTables, NoiseBeginsAsGivenAndStaysInRange)
{
    const uint32_t given[] = {90, 130, 230, 66, 136, 205};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(RandNoise[i], given[i]) << i;
    std::set<uint32_t> values;
    // The values serve twice in the walk: as noise added to a threshold and as the index at which
    // a line starts reading this same table. Below 256 they are valid indices as they are.
    for (int i = 0; i < 256; ++i) {
        EXPECT_GE(RandNoise[i], 1u) << i;
        EXPECT_LE(RandNoise[i], 254u) << i;
        values.insert(RandNoise[i]);
    }
    EXPECT_GT(values.size(), 100u); // irregular, not a few repeated values
    EXPECT_FALSE(std::is_sorted(RandNoise, RandNoise + 256));
}

TEST(DiffusionTables, PatternIsHalfSetWithoutRepeatingRows)
{
    int set = 0;
    for (int i = 0; i < 128 * 128; ++i) {
        ASSERT_LE(KmvDiffusionPattern[i], 1) << i;
        set += KmvDiffusionPattern[i];
    }
    // The tolerance is 819 around 8192, so between 7373 and 9011 of the 16384 cells may be set.
    EXPECT_NEAR(set, 128 * 128 / 2, 128 * 128 / 20);
    for (int y = 1; y < 128; ++y)
        EXPECT_FALSE(std::equal(KmvDiffusionPattern + 128 * y, KmvDiffusionPattern + 128 * y + 128,
                                KmvDiffusionPattern + 128 * (y - 1)))
            << y;
}

// ---- jobs -----------------------------------------------------------------------------------

JobSpec Spec(int colour, int levels, int format, int qualityX, uint32_t method = 0x10, int width = 16)
{
    // Input and output colour are the same in these jobs. The default width of 16 fills whole
    // bytes, so a test about spare bits must pass another width.
    JobSpec s;
    s.colorIn = s.colorOut = colour;
    s.levels = levels;
    s.format = format;
    s.qualityX = qualityX;
    s.method = method;
    s.width = width;
    return s;
}

// The record belongs to the job and is null where the layout was refused. Read it before End,
// since that frees it.
const DiffusionInfo* Rec(const Job& job) { return job.info()->diffusionRec; }
const DiffusionInfo* Rec(const Bare& job) { return job.info()->diffusionRec; }

// The tone entry the documented rule gives for curve row k, level j and sample v.
DiffusionLevel Expected(int k, int j, int v, bool additive, int shift = 0)
{
    // Additive samples are inverted first because there 255 is white. The shifted tone then
    // selects threshold and weights, so all three belong to the reduced value: black 255 with
    // shift 2 is 4080 >> 2 = 1020, index 63. The third weight is left out of the entry because the
    // walk hands on the remainder instead.
    const int tone = additive ? 255 - v : v;
    const int value = (j == 0 ? HalftoneTRC1 : HalftoneTRC2)[k * 256 + tone] >> shift;
    return DiffusionLevel{value, InitThres[value >> 4], ErrWeight[3 * (value >> 4)], ErrWeight[3 * (value >> 4) + 1]};
}

void ExpectEntry(const DiffusionLevel& got, const DiffusionLevel& want, const std::string& where)
{
    EXPECT_EQ(got.value, want.value) << where;
    EXPECT_EQ(got.threshold, want.threshold) << where;
    EXPECT_EQ(got.weightRight, want.weightRight) << where;
    EXPECT_EQ(got.weightBelow, want.weightBelow) << where;
}

// One row of the choice table: the recipe fields that steer it and the name of the line function
// expected in the screening slot. The name also makes the test's name.
struct ChoiceCase {
    const char* name;
    int colour, levels, format, qualityX;
    int mediaI, mediaO, qualityY;
    const char* slot;
};

void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class DiffusionChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(DiffusionChoice, EveryRowOfTheChooser)
{
    const ChoiceCase& c = GetParam();
    JobSpec s = Spec(c.colour, c.levels, c.format, c.qualityX);
    // These three fields separate the plain threshold from ordinary diffusion. The rows with input
    // media 5 differ in output media or qualityY alone, and changing either one leads back to
    // DiffusionBit1.
    s.mediaI = c.mediaI;
    s.mediaO = c.mediaO;
    s.qualityY = c.qualityY;
    Job job;
    MakeJob(job, s);
    ASSERT_GE(job.created, 0) << c.name;
    EXPECT_EQ(ScreeningSlot(job.handle), c.slot);
    job.End();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DiffusionChoice,
    ::testing::Values(ChoiceCase{"cmyk seven planes one bit", 4, 2222, 1, 1, 0, 1, 1, "DiffusionCMYK_CM"},
                      ChoiceCase{"cmyk seven planes two bits", 4, 3332, 1, 1, 0, 1, 1, "DiffusionInkjet"},
                      ChoiceCase{"cmyk four planes one bit", 4, 2222, 2, 1, 0, 1, 1, "DiffusionCMYK"},
                      ChoiceCase{"cmyk four planes two bits", 4, 2222, 2, 2, 0, 1, 1, "DiffusionBitDep"},
                      ChoiceCase{"cmyk packed one bit", 4, 2222, 0, 1, 0, 1, 1, "DiffusionBitDep"},
                      ChoiceCase{"gray seven planes", 9, 2, 1, 1, 0, 1, 1, "DiffusionPlaneN"},
                      ChoiceCase{"rgb seven planes", 3, 222, 1, 1, 0, 1, 1, "DiffusionPlaneN"},
                      ChoiceCase{"key one bit", 9, 2, 0, 1, 0, 1, 1, "DiffusionBit1"},
                      ChoiceCase{"key plain threshold", 9, 2, 0, 1, 5, 0, 128, "DiffusionThres"},
                      ChoiceCase{"plain threshold needs output media 0", 9, 2, 0, 1, 5, 1, 128, "DiffusionBit1"},
                      ChoiceCase{"plain threshold needs a threshold", 9, 2, 0, 1, 5, 0, 0, "DiffusionBit1"},
                      ChoiceCase{"key two bits", 9, 2, 0, 2, 0, 1, 1, "DiffusionBitDep"},
                      ChoiceCase{"gray four planes one bit", 1, 2, 2, 1, 0, 1, 1, "DiffusionBit1"}),
    [](const auto& info) { return ParamName(info); });

TEST(DiffusionSetup, LevelTablesFromTheFirstAndFurtherCurves)
{
    // CMYK packed with 4 levels per colour (2 bits: planes 0-1, 2-3, 4-5) and 2 for black.
    Job job;
    // The digits read cyan, magenta, yellow, black. Four levels take two planes and two levels
    // take one, so 2 + 2 + 2 + 1 gives the seven planes asserted below.
    MakeJob(job, Spec(KMV_COLOR_CMYK, 4442, 0, 1));
    ASSERT_GE(job.created, 0);
    const DiffusionInfo* d = Rec(job);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(job.ht()->planes, 7);
    // A level table is one block of 256 entries per plane. The second plane of magenta is plane 3,
    // so its entries start at 768, and being a further level (j = 1) they come from the second
    // curve.
    for (int c = 0; c < 4; ++c)
        for (int j = 0; j < job.ht()->planeBits[c]; ++j)
            for (int v = 0; v < 256; ++v)
                ExpectEntry(d->levelTable[256 * (job.ht()->firstPlane[c] + j) + v], Expected(c, j, v, false),
                            "c " + std::to_string(c) + " j " + std::to_string(j) + " v " + std::to_string(v));
    job.End();
}

TEST(DiffusionSetup, AdditiveCodesAreInverted)
{
    Job job;
    MakeJob(job, Spec(KMV_COLOR_GRAY, 2, 0, 1));
    ASSERT_GE(job.created, 0);
    const DiffusionLevel* t = Rec(job)->levelTable + 256 * job.ht()->firstPlane[0];
    // Sample 255 is white and must carry no tone, while 0 is full black. Gray uses the curve row
    // of black, hence row 3 below.
    EXPECT_EQ(t[255].value, 0);
    EXPECT_EQ(t[0].value, 4080);
    for (int v = 0; v < 256; ++v)
        ExpectEntry(t[v], Expected(3, 0, v, true), std::to_string(v));
    job.End();
}

TEST(DiffusionSetup, SevenPlanesShiftTheToneByTheDotArea)
{
    JobSpec s = Spec(KMV_COLOR_KEY, 2, 1, 2);
    s.qualityY = 2; // 2 x 2: shift 2
    Job job;
    MakeJob(job, s);
    ASSERT_GE(job.created, 0);
    // With seven planes black sits on the last one, plane 6, even when it is the sole colour.
    const DiffusionLevel* t = Rec(job)->levelTable + 256 * 6;
    EXPECT_EQ(t[255].value, 1020);
    for (int v = 0; v < 256; ++v)
        ExpectEntry(t[v], Expected(3, 0, v, false, 2), std::to_string(v));
    job.End();
    // Another product: no shift.
    s.qualityY = 3;
    // The product is now 2 x 3 = 6, and full tone stays at 4080.
    MakeJob(job, s);
    ASSERT_GE(job.created, 0);
    EXPECT_EQ(Rec(job)->levelTable[256 * 6 + 255].value, 4080);
    job.End();
}

TEST(DiffusionSetup, PlainThresholdUsesJobOwnValues)
{
    // The threshold is 16 x (255 - y): 200 gives 16 x 55 = 880. The amplitude is 128 for the two
    // middle values and shrinks towards both ends, to 64 at 16 and 24 at 250.
    const struct {
        int y, threshold, amplitude;
    } cases[] = {{128, 2032, 128}, {16, 3824, 64}, {200, 880, 128}, {250, 80, 24}};
    for (const auto& c : cases) {
        JobSpec s = Spec(KMV_COLOR_KEY, 2, 0, 1);
        s.mediaI = 5;
        s.mediaO = 0;
        s.qualityY = c.y;
        Job job;
        MakeJob(job, s);
        ASSERT_GE(job.created, 0);
        const DiffusionInfo* d = Rec(job);
        EXPECT_EQ(d->noiseAmplitude, c.amplitude) << c.y;
        for (int v = 0; v < 256; ++v) {
            // The tone is linear here. The black curve with its empty range up to 96 does not
            // apply, and one threshold serves all tones.
            EXPECT_EQ(d->levelTable[v].value, 16 * v) << v;
            EXPECT_EQ(d->levelTable[v].threshold, c.threshold) << v;
        }
        job.End();
    }
    // A later job of the same process gets the table's own values.
    Job job;
    MakeJob(job, Spec(KMV_COLOR_KEY, 2, 0, 1));
    ASSERT_GE(job.created, 0);
    EXPECT_EQ(Rec(job)->noiseAmplitude, 0);
    for (int v = 0; v < 256; ++v)
        ExpectEntry(Rec(job)->levelTable[v], Expected(3, 0, v, false), std::to_string(v));
    job.End();
}

TEST(DiffusionSetup, RecordGeometry)
{
    Job job;
    MakeJob(job, Spec(KMV_COLOR_KEY, 2, 0, 1, 0x10, 13));
    ASSERT_GE(job.created, 0);
    const DiffusionInfo* d = Rec(job);
    // 13 one-bit pixels take two bytes and leave 16 - 13 = 3 bits over. A right-to-left line
    // starts in the last byte and has to skip them.
    EXPECT_EQ(d->padBits, 3);
    EXPECT_EQ(d->lineCount, 0u);
    // The first mask set counts pixels from the left edge of a byte, the second from the right.
    // Entering the second at padBits gives 1 << 3 = 0x08, the bit of pixel 12 in a line of 13.
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(d->maskMsb[k], 0x80 >> k);
        EXPECT_EQ(d->maskLsb[k], 1 << k);
    }
    // The last-byte half of the plane table is filled for diffusion.
    const HalftoneInfo* ht = job.ht();
    // The first half of the table points to where the planes begin and the second half, from index
    // planes on, to their last bytes, where right-to-left lines start writing.
    EXPECT_EQ(ht->planePtr[ht->planes], ht->outData + ht->planeStride - 1);
    job.End();

    // Two bits, width 13: 26 bits, 6 left over. One-byte pixels leave none and merge the masks.
    MakeJob(job, Spec(KMV_COLOR_KEY, 2, 0, 2, 0x10, 13));
    ASSERT_GE(job.created, 0);
    EXPECT_EQ(Rec(job)->padBits, 6);
    job.End();
    MakeJob(job, Spec(KMV_COLOR_KEY, 2, 0, 2, 0x810, 13));
    ASSERT_GE(job.created, 0);
    EXPECT_EQ(Rec(job)->padBits, 0);
    // A pixel that owns a byte gives half of it to each of its two dots. The second set has the
    // halves swapped because a right-to-left line meets the right dot first.
    EXPECT_EQ(Rec(job)->maskMsb[0], 0xF0);
    EXPECT_EQ(Rec(job)->maskMsb[1], 0x0F);
    EXPECT_EQ(Rec(job)->maskLsb[0], 0x0F);
    EXPECT_EQ(Rec(job)->maskLsb[1], 0xF0);
    job.End();
    MakeJob(job, Spec(KMV_COLOR_KEY, 2, 0, 4, 0x810, 13));
    ASSERT_GE(job.created, 0);
    // Four dots share the byte in the same way, with two bits for each.
    EXPECT_EQ((std::vector<int>(Rec(job)->maskMsb, Rec(job)->maskMsb + 4)), (std::vector<int>{0xC0, 0x30, 0x0C, 0x03}));
    EXPECT_EQ((std::vector<int>(Rec(job)->maskLsb, Rec(job)->maskLsb + 4)), (std::vector<int>{0x03, 0x0C, 0x30, 0xC0}));
    job.End();
    // One bit in a byte: a dot is 0x01 on both directions.
    Bare bare(Spec(KMV_COLOR_KEY, 2, 0, 1, 0x810, 13));
    ASSERT_GT(bare.result, 0);
    EXPECT_EQ(Rec(bare)->maskMsb[0], 0x01);
    EXPECT_EQ(Rec(bare)->maskLsb[0], 0x01);
}

TEST(DiffusionSetup, LayoutsWithoutAPlanePerLevelAreRefused)
{
    const struct {
        const char* name;
        int colour, levels, format, qualityX;
        bool refused;
    } cases[] = {
        {"four planes, two-bit colours", KMV_COLOR_CMYK, 3333, 2, 1, true},
        {"four planes, gray of two bits", KMV_COLOR_GRAY, 3, 2, 1, true},
        {"seven planes, black of two bits", KMV_COLOR_CMYK, 2223, 1, 1, true},
        {"seven planes, cyan of three bits", KMV_COLOR_CMYK, 5222, 1, 1, true},
        {"seven planes, key of two bits", KMV_COLOR_KEY, 3, 1, 1, true},
        {"six channels on four planes", KMV_COLOR_CMYKCM, 222222, 2, 1, true},
        {"more than eight bits a pixel", KMV_COLOR_KEY, 2, 0, 9, true},
        {"seven planes, two-bit colours", KMV_COLOR_CMYK, 3332, 1, 1, false},
        {"packed, any levels", KMV_COLOR_CMYK, 9352, 0, 1, false},
    };
    // A layout has a fixed number of planes for a colour, while three levels need two planes and
    // five need three. With seven planes the colours may take two but black one, so 3332 passes
    // and 2223 does not; the packed form has no such limit.
    for (const auto& c : cases) {
        Job job;
        MakeJob(job, Spec(c.colour, c.levels, c.format, c.qualityX));
        // The job itself opens even for a refused layout. The refusal shows in the result of the
        // creation, and no record may be left behind.
        ASSERT_GE(job.handle, 0) << c.name;
        if (c.refused) {
            EXPECT_EQ(job.created, KMV_DIFFUSION_ERR_LAYOUT) << c.name;
            EXPECT_EQ(job.info()->diffusionRec, nullptr) << c.name;
        } else {
            EXPECT_GE(job.created, 0) << c.name;
        }
        // Whatever was made is freed by the job's end (the sanitizer run checks the leaks).
        job.End();
    }
}

// ---- a model of the documented walk ---------------------------------------------------------

// One diffusion state of the model.
struct State {
    // One entry per sub-position plus one pixel of margin at both ends, m x (width + 2) in all.
    // Sub-position s of pixel x lies at m x (x + 1) + s. The entries hold what the line above
    // passed down.
    std::vector<int16_t> err;
    // Error going to the next pixel of the walk. It is not cleared between lines, so the last
    // pixel of one line feeds the first of the next.
    int16_t carry = 0;
};

// The specified walk of one state over one plane: m sub-positions a pixel (1 for the one-bit
// functions), bytes walked from the plane's first byte or from its last byte after padBits, bit
// codes from the record's masks. Returns nothing; writes `plane`.
void ModelPass(const uint8_t* in, int width, int m, bool bytes, const DiffusionLevel* table, const DiffusionInfo& d, uint32_t r,
               State& s, uint8_t* plane, int planeStride, bool resetOnTone, const uint8_t* tags = nullptr)
{
    // Even lines run left to right and odd lines back. dir is the step for pixel, error slot and
    // output byte alike.
    const bool ltr = (r & 1) == 0;
    const int dir = ltr ? 1 : -1;
    int i = RandNoise[r % 256] & 0xFF;
    // Starts on the first real slot after the margin. With two sub-positions and width 13 that is
    // 2 going right, and 2 x 14 - 1 = 27, the right dot of pixel 12, going left.
    int pos = ltr ? m : (m == 1 ? width : m * (width + 1) - 1);
    uint8_t* byte = ltr ? plane : plane + planeStride - 1;
    const uint8_t* mask = ltr ? d.maskMsb : d.maskLsb;
    int bit = ltr ? 0 : d.padBits;
    for (int k = 0; k < width; ++k) {
        const int x = ltr ? k : width - 1 - k;
        // One table entry serves all sub-positions of the pixel, whereas noise is drawn anew for
        // each of them.
        const DiffusionLevel& e = table[in[x]];
        for (int sub = 0; sub < m; ++sub) {
            const int n = static_cast<int>(RandNoise[i]);
            // The index moves on before the reset test, so blank pixels use up noise too. Planes
            // with different blank pixels therefore stay in step and can be run one after another.
            i = (i + 1) % 256;
            const bool reset = resetOnTone ? e.value == 0 : (tags != nullptr && tags[x] == 0);
            if (reset) {
                // A blank pixel drops the error that reaches it from the side and from above.
                // Passing it on would let stray dots appear beyond white gaps.
                s.carry = 0;
                s.err[pos] = 0;
            } else {
                // The sum is cut to 16 bits because the error line and the carry are 16-bit as
                // well; the model has to keep the same width to match.
                int16_t a = static_cast<int16_t>(s.carry + e.value + s.err[pos]);
                if (a > n + e.threshold) {
                    *byte = static_cast<uint8_t>(*byte + mask[bit + sub]);
                    // A dot stands for a full 4080, so a pixel that prints usually owes the
                    // difference: tone 3002 with no error before it leaves -1078 for its
                    // neighbours.
                    a = static_cast<int16_t>(a - 4080);
                }
                const int16_t E = a;
                // The shift rounds down, also for negative errors. The third share is therefore
                // the remainder, not a product, so that nothing is lost: -7 with weights 8, 4, 4
                // splits into -4, -2 and -1.
                s.carry = static_cast<int16_t>((e.weightRight * E) >> 4);
                s.err[pos] = static_cast<int16_t>((e.weightBelow * E) >> 4);
                // This slot already holds the share the previous pixel left for the next line, so
                // it is added to. The pixel's own slot was consumed in the sum above and is
                // overwritten.
                s.err[pos - dir] = static_cast<int16_t>(s.err[pos - dir] + E - s.carry - s.err[pos]);
            }
            pos += dir;
        }
        if (bytes) {
            byte += dir;
            bit = 0;
        } else if (m == 1) {
            if (++bit == 8) {
                byte += dir;
                bit = 0;
            }
        } else if (bit >= 8 - m) {
            byte += dir;
            bit = 0;
        } else {
            bit += m;
        }
    }
    // The first pixel of the walk has no neighbour behind it and sent that share into the margin.
    // It is folded back onto the edge pixel and the margin cleared, so the tone at the edge is
    // kept.
    const int first = ltr ? m : (m == 1 ? width : m * (width + 1) - 1);
    s.err[first] = static_cast<int16_t>(s.err[first] + s.err[first - dir]);
    s.err[first - dir] = 0;
}

// A page of `lines` lines of `channels` interleaved samples: a ramp with some texture.
std::vector<std::vector<uint8_t>> Page(int width, int channels, int lines, uint32_t seed)
{
    // The generator starts from a given seed, so a page is the same on every run and two functions
    // can be compared on it.
    std::vector<std::vector<uint8_t>> page(lines, std::vector<uint8_t>(static_cast<size_t>(width) * channels));
    for (int y = 0; y < lines; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c) {
                seed = seed * 1103515245u + 12345u;
                // A ramp from 0 to 255 across the line plus 0 to 31 of texture, shifted by 40 per
                // channel and wrapped to a byte. The wrap places light samples next to dark ones.
                // The max keeps a width of 1 from dividing by zero.
                page[y][x * channels + c] = static_cast<uint8_t>((x * 255 / std::max(1, width - 1) + (seed >> 27) + 40 * c) & 0xFF);
            }
    return page;
}

TEST(DiffusionBit1, MatchesTheModelOnBothDirections)
{
    // Widths 13 and 37 leave 3 spare bits in the last byte and 64 leaves none, so right-to-left
    // lines are tried both with and without bits to skip.
    for (int width : {13, 37, 64}) {
        Job job;
        MakeJob(job, Spec(KMV_COLOR_KEY, 2, 0, 1, 0x10, width));
        ASSERT_GE(job.created, 0);
        ASSERT_EQ(ScreeningSlot(job.handle), "DiffusionBit1");
        const DiffusionInfo d = *Rec(job);
        std::vector<DiffusionLevel> table(d.levelTable, d.levelTable + 256);
        State s;
        s.err.assign(width + 2, 0);
        const auto page = Page(width, 1, 8, 7u + width);
        for (int y = 0; y < 8; ++y) {
            job.Push(page[y], y);
            // The buffer must start at zero, since the model adds its dot masks to what is there.
            std::vector<uint8_t> want(job.ht()->outSize, 0);
            ModelPass(page[y].data(), width, 1, false, table.data(), d, y, s, want.data(), job.ht()->planeStride, true);
            ASSERT_EQ(Lines(0).size(), static_cast<size_t>(y + 1));
            EXPECT_EQ(Lines(0)[y].data, want) << "width " << width << " line " << y;
        }
        // Comparing the inner state after eight lines also catches a wrong error that has not yet
        // changed a dot.
        EXPECT_EQ(Rec(job)->carry[0], s.carry);
        EXPECT_EQ(std::vector<int16_t>(Rec(job)->errLine[0], Rec(job)->errLine[0] + width + 2), s.err);
        EXPECT_EQ(Rec(job)->lineCount, 8u);
        job.End();
    }
}

TEST(DiffusionBit1, OddLinesStartAtTheLastPixel)
{
    // Sample 213 is tone 3002: the first pixel a line takes (no carry, no error) fires and the
    // one after it, with the dot's error carried in, does not.
    constexpr int kWidth = 13;
    // 117 x 4080 / 159 is 3002, threshold index 187. A dot there leaves -1078, of which the first
    // weight passes its share to the next pixel.
    const int value = (213 - 96) * 4080 / 159;
    const int t = InitThres[value >> 4];
    const int carried = (ErrWeight[3 * (value >> 4)] * (value - 4080)) >> 4;
    for (uint32_t r : {0u, 1u}) {
        const int i = RandNoise[r] & 0xFF;
        ASSERT_GT(value, static_cast<int>(RandNoise[i]) + t);
        ASSERT_LE(carried + value, static_cast<int>(RandNoise[(i + 1) & 255]) + t);
    }
    Job job;
    MakeJob(job, Spec(KMV_COLOR_KEY, 2, 0, 1, 0x10, kWidth));
    ASSERT_GE(job.created, 0);
    job.Push(std::vector<uint8_t>(kWidth, 213), 0);
    ASSERT_EQ(Lines(0).size(), 1u);
    EXPECT_EQ(Pixel1(Lines(0)[0].data.data(), 0), 1);
    EXPECT_EQ(Pixel1(Lines(0)[0].data.data(), 1), 0);
    job.End();
    // After a white line (which leaves no error), the right-to-left line starts at x = 12:
    // bit 3 of the last byte, after the 3 bits no pixel reaches.
    MakeJob(job, Spec(KMV_COLOR_KEY, 2, 0, 1, 0x10, kWidth));
    ASSERT_GE(job.created, 0);
    job.Push(std::vector<uint8_t>(kWidth, 0), 0);
    job.Push(std::vector<uint8_t>(kWidth, 213), 1);
    ASSERT_EQ(Lines(0).size(), 2u);
    // The second byte holds pixels 8 to 12 in bits 7 to 3. The low half therefore shows pixel 12
    // and the three spare bits, which must stay 0.
    EXPECT_EQ(Lines(0)[1].data[1] & 0x0F, 0x08);
    EXPECT_EQ(Pixel1(Lines(0)[1].data.data(), 11), 0);
    job.End();
}

TEST(DiffusionBit1, WhiteAndFullTone)
{
    Job job;
    MakeJob(job, Spec(KMV_COLOR_KEY, 2, 0, 1, 0x10, 21));
    ASSERT_GE(job.created, 0);
    for (int y = 0; y < 4; ++y)
        job.Push(std::vector<uint8_t>(21, 0), y);
    for (const auto& l : LineBytes(0))
        EXPECT_EQ(l, std::vector<uint8_t>(3, 0));
    EXPECT_EQ(Rec(job)->carry[0], 0);
    EXPECT_EQ(std::vector<int16_t>(Rec(job)->errLine[0], Rec(job)->errLine[0] + 23), std::vector<int16_t>(23, 0));
    Lines(0).clear();
    for (int y = 4; y < 8; ++y)
        job.Push(std::vector<uint8_t>(21, 255), y);
    // Full tone passes the threshold of 0 plus at most 254 of noise, and the dot uses up exactly
    // 4080, so no error builds up. 21 pixels end in 0xF8 because the last three bits belong to no
    // pixel.
    for (const auto& l : LineBytes(0))
        EXPECT_EQ(l, (std::vector<uint8_t>{0xFF, 0xFF, 0xF8}));
    for (int i = 0; i < 23; ++i)
        EXPECT_LE(std::abs(Rec(job)->errLine[0][i]), 4080) << i;
    job.End();
}

// Counts pixels from the high bit of each byte and stops at width, so spare bits do not count.
int CountBits(const std::vector<uint8_t>& bytes, int width)
{
    int n = 0;
    for (int x = 0; x < width; ++x)
        n += (bytes[x / 8] >> (7 - x % 8)) & 1;
    return n;
}

TEST(DiffusionBit1, FlatFieldsPrintTheirToneShare)
{
    constexpr int kSize = 512;
    for (int sample : {110, 150, 200, 240}) {
        Job job;
        MakeJob(job, Spec(KMV_COLOR_KEY, 2, 0, 1, 0x10, kSize));
        ASSERT_GE(job.created, 0);
        const std::vector<uint8_t> line(kSize, static_cast<uint8_t>(sample));
        long dots = 0;
        for (int y = 0; y < kSize; ++y) {
            job.Push(line, y);
            dots += CountBits(Lines(0).back().data, kSize);
            Lines(0).clear();
        }
        // The division is done in integers on purpose, to cut the fraction as the table does: 110
        // gives 359, a share of 0.088.
        const double tone = (sample - 96) * 4080 / 159; // the black curve, truncated
        EXPECT_NEAR(static_cast<double>(dots) / (kSize * kSize), tone / 4080.0, 0.01) << sample;
        job.End();
    }
}

// ---- the other chosen functions ---------------------------------------------------------------

TEST(DiffusionCMYK, MatchesTheModelAndNeverPrintsUntaggedPixels)
{
    constexpr int kWidth = 29;
    Job job;
    MakeJob(job, Spec(KMV_COLOR_CMYK, 2222, 2, 1, 0x10, kWidth));
    ASSERT_GE(job.created, 0);
    ASSERT_EQ(ScreeningSlot(job.handle), "DiffusionCMYK");
    const DiffusionInfo d = *Rec(job);
    const auto page = Page(kWidth, 4, 6, 99);
    State s[4];
    for (auto& st : s)
        st.err.assign(kWidth + 2, 0);
    for (int y = 0; y < 6; ++y) {
        std::vector<uint8_t> tags(kWidth);
        // About every fifth pixel is untagged, and the gap moves from line to line, so errors left
        // above a gap are met as well. The other tags run from 1 to 3.
        for (int x = 0; x < kWidth; ++x)
            tags[x] = (x * 7 + y) % 5 == 0 ? 0 : 1 + x % 3;
        job.PushTagged(page[y], tags, y);
        // The four planes side by side, one noise value per pixel: the model runs each plane
        // with the same noise walk, so plane by plane gives the same result.
        std::vector<uint8_t> want(job.ht()->outSize, 0);
        // The planes keep separate errors but share the line number and with it the noise. Reset
        // depends on the tag here, not on the tone, so a tagged pixel of tone 0 still takes and
        // passes on error.
        for (int c = 0; c < 4; ++c) {
            std::vector<uint8_t> in(kWidth);
            for (int x = 0; x < kWidth; ++x)
                in[x] = page[y][4 * x + c];
            ModelPass(in.data(), kWidth, 1, false, d.levelTable + 256 * c, d, y, s[c], want.data() + c * job.ht()->planeStride,
                      job.ht()->planeStride, false, tags.data());
        }
        ASSERT_EQ(Lines(0).size(), static_cast<size_t>(y + 1));
        EXPECT_EQ(Lines(0)[y].data, want) << "line " << y;
        for (int c = 0; c < 4; ++c)
            for (int x = 0; x < kWidth; ++x) {
                if (tags[x] == 0) {
                    EXPECT_EQ(Pixel1(Lines(0)[y].data.data() + c * job.ht()->planeStride, x), 0) << c << " " << x;
                }
            }
    }
    job.End();
}

TEST(DiffusionBitDep, MatchesTheModelWithTwoBits)
{
    constexpr int kWidth = 19;
    Job job;
    MakeJob(job, Spec(KMV_COLOR_KEY, 3, 0, 2, 0x10, kWidth)); // 3 levels: two planes
    ASSERT_GE(job.created, 0);
    ASSERT_EQ(ScreeningSlot(job.handle), "DiffusionBitDep");
    ASSERT_EQ(job.ht()->planes, 2);
    const DiffusionInfo d = *Rec(job);
    const auto page = Page(kWidth, 1, 6, 5);
    State s[2];
    for (auto& st : s)
        st.err.assign(2 * (kWidth + 2), 0);
    for (int y = 0; y < 6; ++y) {
        job.Push(page[y], y);
        std::vector<uint8_t> want(job.ht()->outSize, 0);
        // Each level is a diffusion of its own with its own table and error state over the same
        // samples, and both start at the same noise index.
        for (int j = 0; j < 2; ++j)
            ModelPass(page[y].data(), kWidth, 2, false, d.levelTable + 256 * j, d, y, s[j], want.data() + j * job.ht()->planeStride,
                      job.ht()->planeStride, true);
        EXPECT_EQ(Lines(0)[y].data, want) << "line " << y;
    }
    job.End();
}

TEST(DiffusionBitDep, OneBytePixelsOfTwoBits)
{
    constexpr int kWidth = 23;
    Job job;
    MakeJob(job, Spec(KMV_COLOR_KEY, 2, 0, 2, 0x810, kWidth));
    ASSERT_GE(job.created, 0);
    ASSERT_EQ(ScreeningSlot(job.handle), "DiffusionBitDep");
    const DiffusionInfo d = *Rec(job);
    const auto page = Page(kWidth, 1, 6, 3);
    State s;
    s.err.assign(2 * (kWidth + 2), 0);
    std::set<int> seen;
    for (int y = 0; y < 6; ++y) {
        job.Push(page[y], y);
        std::vector<uint8_t> want(job.ht()->outSize, 0);
        // A plane is as long as the line has pixels here, so the stride is the width and there are
        // no spare bits.
        ModelPass(page[y].data(), kWidth, 2, true, d.levelTable, d, y, s, want.data(), kWidth, true);
        EXPECT_EQ(Lines(0)[y].data, want) << "line " << y;
        for (uint8_t b : Lines(0)[y].data) {
            EXPECT_TRUE(b == 0x00 || b == 0xF0 || b == 0x0F || b == 0xFF) << int(b);
            seen.insert(b);
        }
    }
    // All four patterns must turn up, which shows that the two dots of a pixel are decided
    // separately.
    EXPECT_EQ(seen.size(), 4u);
    job.End();
}

// Hand-worked: threshold 16 x (255 - 128) = 2032, N = 128, half (64) each way, strict >.
TEST(DiffusionThres, HandWorkedLines)
{
    JobSpec s = Spec(KMV_COLOR_KEY, 2, 0, 1, 0x10, 8);
    s.mediaI = 5;
    s.mediaO = 0;
    s.qualityY = 128;
    Job job;
    MakeJob(job, s);
    ASSERT_GE(job.created, 0);
    ASSERT_EQ(ScreeningSlot(job.handle), "DiffusionThres");
    // 3200 fires (+64); 1600, 2032 (1968), 2048 (1984) and 0 do not (-64); 4080 and 2080 fire;
    // 1968 with +64 is exactly 2032: no dot.
    job.Push({200, 100, 127, 128, 0, 255, 130, 123}, 0);
    // 0x86 has bits 7, 2 and 1 set: pixels 0, 5 and 6.
    EXPECT_EQ(Lines(0)[0].data, (std::vector<uint8_t>{0x86}));
    // Slot 0 is the margin, so pixel x is read at x + 1. What is stored is the fixed half of the
    // amplitude, positive after a dot and negative without one, not a measured error.
    EXPECT_EQ(std::vector<int16_t>(Rec(job)->errLine[0] + 1, Rec(job)->errLine[0] + 9),
              (std::vector<int16_t>{64, -64, -64, -64, -64, 64, 64, -64}));
    EXPECT_EQ(Rec(job)->carry[0], -64);
    // The next line runs left to right too, from the carry of the last pixel: 2048 - 64 + 64
    // fires; then 2032 + 64 - 64 = 2032 does not, and the rest stay below.
    job.Push({128, 127, 127, 126, 130, 127, 125, 129}, 1);
    EXPECT_EQ(Lines(0)[1].data, (std::vector<uint8_t>{0x80}));
    job.End();

    // Threshold 16 x (255 - 16) = 3824 and N = 64 (32 each way).
    s.qualityY = 16;
    s.width = 3;
    MakeJob(job, s);
    ASSERT_GE(job.created, 0);
    job.Push({255, 255, 0}, 0);
    EXPECT_EQ(Lines(0)[0].data, (std::vector<uint8_t>{0xC0}));
    // 4080 and then 4080 + 32 pass 3824, while 0 + 32 does not, which gives the signs +, + and -.
    EXPECT_EQ(std::vector<int16_t>(Rec(job)->errLine[0] + 1, Rec(job)->errLine[0] + 4), (std::vector<int16_t>{32, 32, -32}));
    job.End();
}

TEST(SpreadWeight, SplitsTheCarryAndMovesOn)
{
    // Level 0 (12, 2, 2): 100 gives 75 to the right, 12 below and 13 below-behind.
    short err[4] = {0, 5, 7, 9};
    short carry = 100;
    short* pos = err + 2;
    // The last argument is the offset of the slot behind; the position moves the other way. Going
    // right it is -1: the remainder 100 - 75 - 12 = 13 joins the 5 already in err[1], and the old
    // 7 in err[2] is replaced.
    SpreadWeight(0, &carry, &pos, -1);
    EXPECT_EQ(carry, 75);
    EXPECT_EQ(err[2], 12);
    EXPECT_EQ(err[1], 18);
    EXPECT_EQ(pos, err + 3);
    // Level 24 (8, 4, 4), right to left: -7 gives -4 and -2 (rounded down) and -1 behind.
    short line[4] = {0, 0, 3, 0};
    carry = -7;
    pos = line + 1;
    SpreadWeight(24, &carry, &pos, 1);
    EXPECT_EQ(carry, -4);
    EXPECT_EQ(line[1], -2);
    EXPECT_EQ(line[2], 2);
    EXPECT_EQ(pos, line);
    // Levels outside the table change nothing.
    carry = 50;
    pos = line + 1;
    // A level outside 0 to 255 must leave the position as well as the carry alone, so a caller
    // cannot count on the step to the next pixel.
    SpreadWeight(256, &carry, &pos, 1);
    SpreadWeight(-1, &carry, &pos, 1);
    EXPECT_EQ(carry, 50);
    EXPECT_EQ(pos, line + 1);
}

// ---- every function with one-byte pixels ------------------------------------------------------

struct ByteCase {
    // A line function, a recipe that gives it the planes and depth it works on, and the byte
    // values a pixel may take in the one-byte form.
    const char* name;
    KMVSlotFn fn;
    int colour, levels, format, bits;
    std::set<int> allowed;
};

TEST(DiffusionLines, EveryFunctionWritesOneBytePixels)
{
    const std::set<int> one = {0x00, 0x01};
    const std::set<int> two = {0x00, 0xF0, 0x0F, 0xFF};
    const ByteCase cases[] = {
        {"Bit1", DiffusionBit1, KMV_COLOR_KEY, 2, 0, 1, one},
        {"PlaneN", DiffusionPlaneN, KMV_COLOR_KEY, 2, 1, 1, one},
        {"Thres", DiffusionThres, KMV_COLOR_KEY, 2, 0, 1, one},
        {"CMYK", DiffusionCMYK, KMV_COLOR_CMYK, 2222, 2, 1, one},
        {"CMYK_CM", DiffusionCMYK_CM, KMV_COLOR_CMYK, 2222, 1, 1, one},
        {"CMYK_D", DiffusionCMYK_D, KMV_COLOR_CMYK, 2222, 2, 1, one},
        {"Inkjet", DiffusionInkjet, KMV_COLOR_CMYK, 3332, 1, 1, one},
        {"BitDep", DiffusionBitDep, KMV_COLOR_KEY, 2, 0, 2, two},
        {"BitN", DiffusionBitN, KMV_COLOR_KEY, 2, 0, 2, two},
        {"BitInd", DiffusionBitInd, KMV_COLOR_KEY, 2, 0, 2, two},
        {"Kestro", DiffusionKestro, KMV_COLOR_KEY, 2, 0, 2, two},
        {"BitInd_Kestro", DiffusionBitInd_Kestro, KMV_COLOR_KEY, 2, 0, 2, two},
        {"Kestro_Std", DiffusionKestro_Std, KMV_COLOR_KEY, 2, 0, 2, two},
        {"CMYKk", DiffusionCMYKk, KMV_COLOR_CMYK, 2223, 0, 2, two},
    };
    constexpr int kWidth = 33;
    for (const ByteCase& c : cases) {
        // The function is called directly on a bare job, so those the chooser does not pick for
        // this recipe can be run too.
        Bare job(Spec(c.colour, c.levels, c.format, c.bits, 0x810, kWidth));
        ASSERT_GT(job.result, 0) << c.name;
        const auto page = Page(kWidth, job.ht()->channels, 6, 11);
        int dots = 0;
        for (int y = 0; y < 6; ++y) {
            const std::vector<uint8_t> out = job.Run(c.fn, page[y]);
            EXPECT_EQ(job.info()->curSlot, 1) << c.name;
            // One byte per pixel in every plane, the planes one after another.
            ASSERT_EQ(out.size(), static_cast<size_t>(kWidth) * job.ht()->planes) << c.name;
            for (uint8_t b : out) {
                EXPECT_TRUE(c.allowed.count(b)) << c.name << " line " << y << " byte " << int(b);
                dots += b != 0;
            }
        }
        // An empty line would pass the value check above, since 0x00 is allowed; this makes sure
        // something was printed.
        EXPECT_GT(dots, 0) << c.name;
        EXPECT_EQ(Rec(job)->lineCount, 6u) << c.name;
    }
}

// The functions that keep the tone: flat fields print their share whatever the line function.
TEST(DiffusionLines, FlatFieldDensities)
{
    struct Case {
        const char* name;
        KMVSlotFn fn;
        int colour, levels, format, bits;
    } cases[] = {
        {"CMYK_D", DiffusionCMYK_D, KMV_COLOR_CMYK, 2222, 2, 1}, {"Inkjet", DiffusionInkjet, KMV_COLOR_CMYK, 2222, 1, 1},
        {"CMYK_CM", DiffusionCMYK_CM, KMV_COLOR_CMYK, 2222, 1, 1}, {"BitN", DiffusionBitN, KMV_COLOR_KEY, 2, 0, 2},
        {"BitInd", DiffusionBitInd, KMV_COLOR_KEY, 2, 0, 2},       {"PlaneN", DiffusionPlaneN, KMV_COLOR_KEY, 2, 1, 1},
    };
    constexpr int kSize = 256;
    for (const Case& c : cases) {
        Job job;
        MakeJob(job, Spec(c.colour, c.levels, c.format, c.bits, 0x10, kSize));
        ASSERT_GE(job.created, 0) << c.name;
        SourceInfo* info = job.info();
        // Replaces the screening function after the job is made. The set-up, the tables and the
        // rest of the chain stay those of the recipe, and the tested function runs inside a real
        // job.
        info->slotFn[info->endSlot - 2] = c.fn;
        const HalftoneInfo* ht = job.ht();
        const int channels = ht->channels;
        // Colour samples 128 (tone 2048 on cyan..yellow, 1634 on black); key 200.
        const int sample = c.colour == KMV_COLOR_KEY ? 200 : 128;
        const std::vector<uint8_t> line(static_cast<size_t>(kSize) * channels, static_cast<uint8_t>(sample));
        std::vector<long> dots(channels, 0);
        for (int y = 0; y < kSize; ++y) {
            job.Push(line, y);
            const std::vector<uint8_t>& out = Lines(0).back().data;
            for (int ch = 0; ch < channels; ++ch) {
                // Counts the first plane of the channel, which the first curve drives. Planes of
                // further levels are not looked at.
                const uint8_t* plane = out.data() + ht->firstPlane[ch] * ht->planeStride;
                for (int bit = 0; bit < kSize * ht->bitsPerPixel; ++bit)
                    dots[ch] += (plane[bit / 8] >> (7 - bit % 8)) & 1;
            }
            Lines(0).clear();
        }
        for (int ch = 0; ch < channels; ++ch) {
            // Key has a single channel with index 0 but uses the black curve in row 3. Its sample
            // 200 gives tone 2668, a share of 0.654.
            const int k = c.colour == KMV_COLOR_KEY ? 3 : ch;
            const double want = HalftoneTRC1[k * 256 + sample] / 4080.0;
            EXPECT_NEAR(static_cast<double>(dots[ch]) / (kSize * kSize * ht->bitsPerPixel), want, 0.02) << c.name << " " << ch;
        }
        job.End();
    }
}

} // namespace

namespace {

// ---- the not-chosen functions, against the chosen ones they vary ------------------------------

// Runs fn over `lines` lines of a page on a fresh job; returns the halftone lines.
std::vector<std::vector<uint8_t>> RunLines(const JobSpec& setup, KMVSlotFn fn, const std::vector<std::vector<uint8_t>>& page)
{
    Bare job(setup);
    // ASSERT cannot be used in a function that returns a value. A failed set-up returns no lines,
    // which the callers catch by checking the size.
    EXPECT_GT(job.result, 0);
    std::vector<std::vector<uint8_t>> out;
    if (job.result <= 0)
        return out;
    for (const auto& line : page)
        out.push_back(job.Run(fn, line));
    return out;
}

// Pair of bits of two-bit pixel x: bit 1 the left one.
int PairAt(const uint8_t* plane, int x) { return (plane[x / 4] >> (6 - 2 * (x % 4))) & 3; }

TEST(DiffusionVariants, KestroRulesAfterTheSameDiffusion)
{
    // The dot moves only after the pixel is decided: the errors are those of BitDep (BitInd),
    // so each pixel is the rule applied to theirs.
    constexpr int kWidth = 45;
    const JobSpec setup = Spec(KMV_COLOR_KEY, 2, 0, 2, 0x10, kWidth);
    const auto page = Page(kWidth, 1, 6, 21);
    const auto dep = RunLines(setup, DiffusionBitDep, page);
    const auto kestro = RunLines(setup, DiffusionKestro, page);
    const auto ind = RunLines(setup, DiffusionBitInd, page);
    const auto indKestro = RunLines(setup, DiffusionBitInd_Kestro, page);
    ASSERT_EQ(dep.size(), 6u);
    int moved = 0;
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const int a = PairAt(dep[y].data(), x);
            // A single left dot moves to the right and a full pair loses its right dot. The other
            // two patterns stay, so 01 in the result may come from 01 or from 10.
            const int kestroWant = a == 2 ? 1 : a == 3 ? 2 : a; // 10 -> 01, 11 -> 10
            EXPECT_EQ(PairAt(kestro[y].data(), x), kestroWant) << y << " " << x;
            moved += a == 2;
            const int b = PairAt(ind[y].data(), x);
            // The version with independent dots changes the full pair alone; a single left dot
            // stays where it is.
            EXPECT_EQ(PairAt(indKestro[y].data(), x), b == 3 ? 2 : b) << y << " " << x;
        }
    // Without a single left dot on the page the first rule would not have been tried.
    EXPECT_GT(moved, 0);
    // Independent sub-positions differ from a shared carry somewhere.
    EXPECT_NE(dep, ind);
}

TEST(DiffusionVariants, BitNIsTheFirstLevelOfBitDep)
{
    constexpr int kWidth = 30;
    const JobSpec setup = Spec(KMV_COLOR_KEY, 3, 0, 2, 0x10, kWidth); // two levels: planes 0 and 1
    const auto page = Page(kWidth, 1, 5, 4);
    const auto dep = RunLines(setup, DiffusionBitDep, page);
    const auto n = RunLines(setup, DiffusionBitN, page);
    const size_t stride = (2 * kWidth + 7) / 8;
    ASSERT_EQ(dep.size(), 5u);
    for (int y = 0; y < 5; ++y) {
        // 30 pixels of two bits take 8 bytes. The first 8 are the plane of the first level and
        // must agree with DiffusionBitDep byte for byte.
        EXPECT_EQ(std::vector<uint8_t>(n[y].begin(), n[y].begin() + stride), std::vector<uint8_t>(dep[y].begin(), dep[y].begin() + stride))
            << y;
        // The plane of the second level is there in the output but stays empty, because this
        // function handles the first level alone.
        EXPECT_EQ(std::vector<uint8_t>(n[y].begin() + stride, n[y].end()), std::vector<uint8_t>(stride, 0)) << y;
    }
}

TEST(DiffusionVariants, KestroStdPairsByToneSize)
{
    constexpr int kWidth = 64;
    const JobSpec setup = Spec(KMV_COLOR_KEY, 2, 0, 2, 0x10, kWidth);
    // Key sample 230 is tone 3438 (large), 120 is 615 (small), 96 is 0.
    for (int sample : {230, 120, 96}) {
        const int value = sample > 96 ? (sample - 96) * 4080 / 159 : 0;
        const auto out = RunLines(setup, DiffusionKestro_Std, std::vector<std::vector<uint8_t>>(8, std::vector<uint8_t>(kWidth, sample)));
        std::set<int> pairs;
        for (const auto& line : out)
            for (int x = 0; x < kWidth; ++x)
                pairs.insert(PairAt(line.data(), x));
        // The tone chooses between two pairs and the diffusion decides which of the two appears. A
        // large tone gives 10 or 01, so no pixel is blank; a small one gives 01 or 00. Requiring
        // the whole set shows that both outcomes occur.
        if (value > 2032)
            EXPECT_EQ(pairs, (std::set<int>{1, 2})) << sample; // 10 fired, 01 did not
        else if (value > 0)
            EXPECT_EQ(pairs, (std::set<int>{0, 1})) << sample; // 01 fired, 00 did not
        else
            EXPECT_EQ(pairs, (std::set<int>{0})) << sample;
    }
}

TEST(DiffusionVariants, CMYKkPairsByToneParity)
{
    constexpr int kWidth = 40;
    // Black of two levels: planes 3 and 4 (its second level's tones 16 v are all even).
    const JobSpec setup = Spec(KMV_COLOR_CMYK, 2223, 0, 2, 0x10, kWidth);
    const auto page = Page(kWidth, 4, 6, 8);
    const auto out = RunLines(setup, DiffusionCMYKk, page);
    ASSERT_EQ(out.size(), 6u);
    const size_t stride = (2 * kWidth + 7) / 8;
    int odd = 0;
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < kWidth; ++x)
            for (int plane = 0; plane < 5; ++plane) {
                // Black fills planes 3 and 4 from one sample, so both read input 3 and curve row
                // 3; they differ in the curve table alone.
                const int input = plane < 3 ? plane : 3;
                const int k = plane < 3 ? plane : 3;
                const int v = page[y][4 * x + input];
                const int tone = (plane == 4 ? HalftoneTRC2 : HalftoneTRC1)[k * 256 + v];
                const int pair = PairAt(out[y].data() + plane * stride, x);
                // The lowest bit of the tone selects the pair of patterns. The colours and plane 4
                // have tones of 16 x v, which are even, so odd ones come from the first black
                // plane: sample 97 gives 25.
                if (tone & 1) {
                    EXPECT_TRUE(pair == 2 || pair == 1) << y << " " << x << " " << plane;
                    ++odd;
                } else {
                    EXPECT_TRUE(pair == 1 || pair == 0) << y << " " << x << " " << plane;
                }
            }
    EXPECT_GT(odd, 0);
}

} // namespace

namespace {

TEST(DiffusionVariants, LightCyanAndMagentaShareTheirDots)
{
    // Cyan 20 (tone 320) and magenta 15 (240) are both light: decided together. Where their
    // summed error reaches the threshold of the summed tone, one of them prints; below it,
    // both firing alone would need more than that sum (their own thresholds add up to more):
    // so never both on one pixel. Each keeps its tone share.
    ASSERT_GE(InitThres[320 >> 4] + InitThres[240 >> 4], InitThres[(320 + 240) >> 4]);
    constexpr int kSize = 128;
    const JobSpec setup = Spec(KMV_COLOR_CMYK, 2222, 1, 1, 0x10, kSize);
    // Filled with zeros, so yellow and black carry no tone and their planes must come out empty.
    std::vector<uint8_t> line(4 * kSize);
    for (int x = 0; x < kSize; ++x) {
        line[4 * x] = 20;
        line[4 * x + 1] = 15;
    }
    const auto out = RunLines(setup, DiffusionCMYK_CM, std::vector<std::vector<uint8_t>>(kSize, line));
    ASSERT_EQ(out.size(), static_cast<size_t>(kSize));
    const int stride = kSize / 8;
    long cyan = 0, magenta = 0, both = 0, other = 0;
    for (const auto& l : out)
        for (int x = 0; x < kSize; ++x) {
            // Cyan starts at plane 0 and magenta at plane 2, because each of them has two planes
            // in this layout.
            const int c = Pixel1(l.data() + 0 * stride, x), m = Pixel1(l.data() + 2 * stride, x);
            cyan += c;
            magenta += m;
            both += c & m;
            other += Pixel1(l.data() + 1 * stride, x) + Pixel1(l.data() + 3 * stride, x) + Pixel1(l.data() + 4 * stride, x) +
                     Pixel1(l.data() + 5 * stride, x) + Pixel1(l.data() + 6 * stride, x);
        }
    const double n = kSize * kSize;
    // The shares are 0.078 for cyan and 0.059 for magenta. Sharing the decision must not move tone
    // from one colour to the other.
    EXPECT_NEAR(cyan / n, 320 / 4080.0, 0.015);
    EXPECT_NEAR(magenta / n, 240 / 4080.0, 0.015);
    EXPECT_EQ(both, 0);
    EXPECT_EQ(other, 0); // yellow and black empty, the light planes unwritten
}

} // namespace
