// Filter requests: their results, the pending global record, per-job records, refusals,
// log lines, and the exported preset tables.
#include "filter_env.h"

#include <cstdio>
#include <map>
#include <set>

using namespace jomvptest;

namespace {

// Checks how filter requests are turned into records, either the pending global FilterSet or the
// record of one job, and what each request returns. The wrappers such as StartFilter and
// StartConvolution end in StartFilterSetting, which replaces the pending record, while
// StartFilterJob works on a job and is accepted only until Create builds the chain. A global
// request returns its filter type, a job request the job number, and negative values report a
// problem, though a wrong tap sum is reported and the record kept. The later tests compare the
// preset tables with their documented rows and read the library's exported symbols.
const int8_t kIdentity3[9] = {0, 0, 0, 0, 1, 0, 0, 0, 0};

// A convolution kernel: X taps, Y taps, offsets 0, shift code.
std::vector<int8_t> Separable(std::vector<int8_t> x, std::vector<int8_t> y, int8_t shift)
{
    // The layout is X taps, Y taps, X offset, Y offset, shift code, so with 5 + 5 taps the code is
    // byte 12. A code s stands for a shift of 7 - s bits.
    std::vector<int8_t> k = x;
    k.insert(k.end(), y.begin(), y.end());
    k.insert(k.end(), {0, 0, shift});
    return k;
}

// Adds nothing to the fixture but a suite name; the fixture clears the global request before and
// after each test, so no test inherits a pending one.
class Requests : public FilterJob {};

TEST_F(Requests, ResultsOfTheSpecifiedCalls)
{
    // Mode 3 is a convolution, and the type, 1, is the result. Its taps are those of row 2 of
    // KMVCopyFilter, and FilterXYSum holds the X taps alone: 64, which is 2^(7 - 1) for shift code
    // 1.
    EXPECT_EQ(StartFilter(3), 1);
    EXPECT_EQ(FilterSet.FilterFunc, Filter24Convolute);
    EXPECT_EQ(FilterSet.FilterXSize, 5);
    EXPECT_EQ(FilterSet.FilterYSize, 5);
    ASSERT_NE(FilterSet.FilterKernel, nullptr);
    const int8_t row2[13] = {0, 0, 64, 0, 0, 0, 0, 64, 0, 0, 0, 0, 1};
    EXPECT_EQ(memcmp(FilterSet.FilterKernel, row2, 13), 0);
    EXPECT_EQ(FilterSet.FilterXYSum, 64);

    // The X taps are 21 + 21 + 46 + 21 + 21 = 130, where shift code 0 asks for 2^7 = 128. The -1
    // is therefore a warning: the request stays pending and will run.
    EXPECT_EQ(StartConvolution(5, 5, K(KMVFTPCopyFilter[5])), -1);
    EXPECT_EQ(FilterSet.FilterXYSum, 130); // kept, with the actual tap sum
    EXPECT_EQ(FilterSet.FilterFunc, Filter24Convolute);
    EXPECT_EQ(StartConvolution(5, 5, K(KMVFTPCopyFilter[0])), 1);

    // A type above 1 needs a kernel. Without one the call returns 0 and also empties the pending
    // record, which is how the fixture clears it.
    EXPECT_EQ(StartFilterSetting(7, 2, 40, 3, 3, nullptr), 0);
    EXPECT_EQ(FilterSet.FilterFunc, nullptr);
    EXPECT_EQ(FilterSet.FilterKernel, nullptr);
    // The contents do not matter here, only that the pointer is not null: that alone turns the
    // same request from "nothing" into a sharpen.
    const int8_t any[9] = {9, 9, 9, 9, 9, 9, 9, 9, 9};
    EXPECT_EQ(StartFilterSetting(7, 2, 40, 3, 3, K(any)), 7);
    EXPECT_EQ(FilterSet.FilterFunc, Sharpen24Brennic);
    EXPECT_EQ(FilterSet.FilterKernel, nullptr); // the kernel is ignored
    EXPECT_EQ(FilterSet.FilterGain, 0);
    EXPECT_EQ(FilterSet.FilterClamp, 40);

    // Modes without a filter request nothing and leave the pending request alone.
    EXPECT_EQ(StartFilterQuick(9, 0, 0), 0);
    EXPECT_EQ(StartFilter(0), 0);
    EXPECT_EQ(FilterSet.FilterFunc, Sharpen24Brennic);

    // The taps add up to -1 + 2 - 1 = 0, and the record stores 1 in place of 0. A stored sum of 0
    // is thus left to mean that there is no kernel.
    const int8_t zeroSum[9] = {-1, 0, 0, 0, 2, 0, 0, 0, -1};
    EXPECT_EQ(StartFilterArray(3, 3, K(zeroSum)), 2);
    EXPECT_EQ(FilterSet.FilterXYSum, 1);
    EXPECT_EQ(FilterSet.FilterFunc, Filter24Standard);

    // Wrappers and their records (a sharpen or adjust request returns its type, 0).
    int8_t box[25];
    memset(box, 1, sizeof box);
    // The calls are lambdas without captures, since only those convert to a plain function
    // pointer; the box kernel therefore comes in as a parameter.
    struct Case {
        const char* name;
        int (*call)(int8_t* box);
        int result;
        KMVFilterLineFn fn;
        int xsize, gain, clamp, sum;
    };
    const Case cases[] = {
        {"StartFilter(1)", [](int8_t*) { return StartFilter(1); }, 0, Sharpen24Mirel, 3, 0, 20, 0},
        {"StartFilter(2)", [](int8_t*) { return StartFilter(2); }, 0, Sharpen24Mirel, 3, 0, 50, 0},
        {"StartFilter(4)", [](int8_t*) { return StartFilter(4); }, 2, Filter24Standard, 5, 1, 255, 256},
        {"StartFilter(5)", [](int8_t*) { return StartFilter(5); }, 2, Filter24Standard, 5, 1, 255, 25},
        {"StartFilterQuick(1)", [](int8_t*) { return StartFilterQuick(1, 7, 30); }, 0, Sharpen24Mirel, 3, 0, 30, 0},
        {"StartFilterQuick(2)", [](int8_t*) { return StartFilterQuick(2, 7, 60); }, 0, Sharpen24Brennic, 3, 0, 60, 0},
        {"StartFilterQuick(3)", [](int8_t*) { return StartFilterQuick(3, 4, 30); }, 3, Filter24StdClamp, 5, 4, 30, 512},
        {"StartFilterThermal", [](int8_t* b) { return StartFilterThermal(2, 9, K(b)); }, 3, Filter24StdClamp, 5, 2, 9,
         25},
        {"adjust without sizes", [](int8_t*) { return StartFilterSetting(0, 9, 20, 0, 0, nullptr); }, 0,
         Filter24StdClamp, 0, 0, 20, 0},
    };
    // Each call replaces the record of the one before. A case without a kernel that follows one
    // with a kernel, such as StartFilterQuick(1) after StartFilter(5), also shows that the old
    // kernel is dropped.
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(box), c.result) << c.name;
        EXPECT_EQ(FilterSet.FilterFunc, c.fn) << c.name;
        // For the sharpen cases the gain is recorded as 0 whatever was passed: StartFilterQuick(1,
        // 7, 30) keeps the 30 as clamp and loses the 7.
        EXPECT_EQ(FilterSet.FilterXSize, c.xsize) << c.name;
        EXPECT_EQ(FilterSet.FilterGain, c.gain) << c.name;
        EXPECT_EQ(FilterSet.FilterClamp, c.clamp) << c.name;
        EXPECT_EQ(FilterSet.FilterXYSum, c.sum) << c.name;
        // The sum doubles as the kernel flag, which works because a zero-sum kernel is recorded as
        // 1.
        EXPECT_EQ(FilterSet.FilterKernel != nullptr, c.sum != 0) << c.name;
    }
}

TEST_F(Requests, PerJobRecordsAndTheirCodes)
{
    Init(8);
    // The job number is checked first: a number next to the real one and a negative one both give
    // the no-job code, although the rest of the request is valid.
    EXPECT_EQ(StartFilterJob(job + 1, 2, 1, 255, 3, 3, K(kIdentity3)), KMV_FILTER_ERR_NO_JOB);
    EXPECT_EQ(StartFilterJob(-1, 2, 1, 255, 3, 3, K(kIdentity3)), KMV_FILTER_ERR_NO_JOB);
    // A size of 0 and a null kernel both count as missing for these types, and neither leaves a
    // record behind.
    EXPECT_EQ(StartFilterJob(job, 2, 1, 255, 3, 0, K(kIdentity3)), KMV_FILTER_ERR_MISSING);
    EXPECT_EQ(StartFilterJob(job, 3, 1, 255, 3, 3, nullptr), KMV_FILTER_ERR_MISSING);
    EXPECT_EQ(Rec(), nullptr);
    // Row 0 sums to 6 + 6 + 24 + 6 + 6 = 48, but shift code 2 asks for 2^5 = 32.
    EXPECT_EQ(StartFilterJob(job, 1, 1, 255, 5, 5, K(KMVMonoFaxFilter[0])), KMV_FILTER_ERR_TAP_SUM);
    ASSERT_NE(Rec(), nullptr); // kept: the chain installs it anyway
    EXPECT_EQ(Rec()->set.FilterXYSum, 48);
    // A second request replaces the record and its kernel (the leak check sees the old one).
    const FilterInfo* first = Rec();
    // Success returns the job number, not the filter type. The old pointer is afterwards compared
    // as an address only and must not be read, as its record has been replaced.
    EXPECT_EQ(StartFilterJob(job, 2, 1, 255, 3, 3, K(kIdentity3)), job);
    EXPECT_NE(Rec(), first);
    EXPECT_EQ(Rec()->set.FilterFunc, Filter24Standard);
    EXPECT_EQ(Rec()->set.FilterXYSum, 1);
    // Type 0 does without a kernel, so null is accepted here although type 3 was refused for it
    // above.
    EXPECT_EQ(StartFilterJob(job, 0, 2, 40, 3, 3, nullptr), job);
    EXPECT_EQ(Rec()->set.FilterFunc, Sharpen24Brennic);
    EXPECT_EQ(Rec()->set.FilterKernel, nullptr);
    // Building the chain is the turning point: from here on the filter occupies the first slot and
    // new requests for this job are turned away.
    Create();
    EXPECT_EQ(SlotNames(job).front(), "Sharpen24Brennic");
    // The running stage keeps its record.
    const FilterInfo* running = Rec();
    EXPECT_EQ(StartFilterJob(job, 2, 1, 255, 3, 3, K(kIdentity3)), KMV_FILTER_ERR_BUILT);
    EXPECT_EQ(Rec(), running);
    // The first call removes the record and returns 1; the second finds none and returns 0, so
    // ending twice does no harm.
    EXPECT_EQ(EndFilter(job), 1);
    EXPECT_EQ(EndFilter(job), 0);
}

// Requests no line function can serve are refused before anything is kept.
TEST_F(Requests, UnservableRequestsAreRefused)
{
    int8_t k25[25];
    memset(k25, 1, sizeof k25);
    // Code 8 would mean a shift of 7 - 8 = -1 bits. Code 7 gives a shift of 0, and its tap sum of
    // 1 equals 2^0, so that kernel passes every rule.
    const std::vector<int8_t> shift8 = Separable({0, 0, 1, 0, 0}, {0, 0, 1, 0, 0}, 8);
    const std::vector<int8_t> shift7 = Separable({0, 0, 1, 0, 0}, {0, 0, 1, 0, 0}, 7);
    // The X taps sum to 128 = 2^7, as shift code 0 demands, which leaves the even width as the
    // sole ground for refusal.
    const std::vector<int8_t> even = Separable({0, 64, 64, 0}, {0, 0, 64, 0, 0}, 0);
    struct Case {
        const char* what;
        int type, gain, clamp, xsize, ysize;
        const int8_t* kernel;
        bool refused;
    };
    // The meaning of clamp depends on type and gain: for type 1 with gain 0 and no kernel it picks
    // a preset row, 0..19, for Brennic it is a level of at least 28 and for Mirel a limit of at
    // least 0. The cases sit on both sides of these borders. Kernels of 25 bytes also go with
    // sizes of 257, so sizes must be refused before any tap is read.
    const Case cases[] = {
        {"Brennic level 27", 0, 2, 27, 3, 3, nullptr, true},
        {"Brennic level 0", 0, 2, 0, 3, 3, nullptr, true},
        {"Brennic level 28", 0, 2, 28, 3, 3, nullptr, false},
        {"preset row 20", 1, 0, 20, 5, 5, nullptr, true},
        {"preset row -1", 1, 0, -1, 5, 5, nullptr, true},
        {"preset row 19", 1, 0, 19, 5, 5, nullptr, false},
        {"convolution with gain, no kernel", 1, 1, 255, 5, 5, nullptr, true},
        {"shift code 8", 1, 1, 255, 5, 5, shift8.data(), true},
        {"shift code 7", 1, 1, 255, 5, 5, shift7.data(), false},
        {"convolution of even width", 1, 1, 255, 4, 5, even.data(), true},
        {"standard of even width", 2, 1, 255, 4, 5, k25, true},
        {"unsharp of even width", 3, 1, 9, 2, 5, k25, true},
        {"one layer of even width", 4, 1, 9, 4, 3, k25, true},
        {"even window", 2, 1, 255, 5, 4, k25, true},
        {"negative width", 2, 1, 255, -5, 5, k25, true},
        {"width beyond 255", 2, 1, 255, 257, 1, k25, true},
        {"window beyond 255", 1, 1, 255, 1, 257, k25, true},
        {"negative Mirel limit", 0, 1, -1, 3, 3, nullptr, true},
        {"Mirel limit 0", 0, 1, 0, 3, 3, nullptr, false},
        {"Mirel of 5x5", 0, 1, 20, 5, 5, nullptr, true},
        {"negative unsharp limit", 3, 1, -1, 5, 5, k25, true},
        {"smoothing adjust level", 0, 7, -100, 3, 3, nullptr, false},
    };
    Init(8);
    for (const Case& c : cases) {
        ASSERT_EQ(StartFilter(4), 2); // something pending that the request replaces
        // K only casts, so a null kernel in the table reaches the request as null.
        char* kernel = K(c.kernel);
        const int global = StartFilterSetting(c.type, c.gain, c.clamp, c.xsize, c.ysize, kernel);
        if (c.refused) {
            // A refusal does not fall back to the earlier request: the StartFilter(4) record is
            // gone too, and nothing is pending.
            EXPECT_EQ(global, KMV_FILTER_ERR_REQUEST) << c.what;
            EXPECT_EQ(FilterSet.FilterFunc, nullptr) << c.what;
            EXPECT_EQ(FilterSet.FilterKernel, nullptr) << c.what;
        } else {
            // The accepted cases are of type 0 or 1, and type 0 returns 0, so the test cannot ask
            // for a positive result.
            EXPECT_GE(global, 0) << c.what;
            EXPECT_NE(FilterSet.FilterFunc, nullptr) << c.what;
        }
        // Both records are emptied first, so that what Rec() shows below comes from this case's
        // job request and not from the previous round.
        ClearGlobal();
        EndFilter(job);
        const int own = StartFilterJob(job, c.type, c.gain, c.clamp, c.xsize, c.ysize, kernel);
        EXPECT_EQ(own, c.refused ? KMV_FILTER_ERR_REQUEST : job) << c.what;
        EXPECT_EQ(Rec() == nullptr, c.refused) << c.what;
    }
}

TEST_F(Requests, EveryCallLogsItsNameAndFirstArgument)
{
    int8_t k25[25];
    memset(k25, 1, sizeof k25);
    Init(8);
    StartFilterSetting(7, 2, 40, 3, 3, nullptr);
    // This request writes its own log line but none for StartFilterSetting, so its type 2 is
    // absent from the list checked at the end.
    StartFilterJob(job, 2, 1, 255, 3, 3, K(kIdentity3));
    StartFilterArray(3, 3, K(kIdentity3));
    StartConvolution(5, 5, K(KMVCopyFilter[0]));
    StartFilterQuick(9, 0, 0);
    // The arguments are gain and clamp. The log takes the second, which is why they differ here.
    StartFilterThermal(1, 33, K(k25));
    StartFilter(4);
    EXPECT_EQ(Logged("StartFilterJob"), (std::vector<int>{job}));
    EXPECT_EQ(Logged("StartFilterArray"), (std::vector<int>{3}));
    EXPECT_EQ(Logged("StartConvolution"), (std::vector<int>{5}));
    EXPECT_EQ(Logged("StartFilterQuick"), (std::vector<int>{9}));
    EXPECT_EQ(Logged("StartFilterThermal"), (std::vector<int>{33})); // its clamp
    EXPECT_EQ(Logged("StartFilter"), (std::vector<int>{4}));
    // The wrappers go through StartFilterSetting with their types (mode 9 requests nothing);
    // the first 5 is the fixture's clearing request.
    EXPECT_EQ(Logged("StartFilterSetting"), (std::vector<int>{5, 7, 2, 1, 3, 2}));
}

// The preset tables as the documentation lists them, row groups of equal rows.
struct Group {
    std::vector<int> rows;
    std::vector<int> x, y;
    int shift;
};

std::vector<std::vector<int>> Expand(const std::vector<Group>& groups)
{
    // Twenty empty rows to begin with: one that no group names stays empty, and the size check in
    // the table test reports it.
    std::vector<std::vector<int>> t(20);
    for (const Group& g : groups)
        for (int r : g.rows) {
            std::vector<int> row = g.x;
            const std::vector<int>& y = g.y.empty() ? g.x : g.y;
            row.insert(row.end(), y.begin(), y.end());
            // Completes the 13 bytes: 5 X taps, 5 Y taps, two offsets and the shift code.
            row.insert(row.end(), {0, 0, g.shift});
            t[r] = row;
        }
    return t;
}

struct Table {
    // Used in failure messages and, together with the row number, as the key of the tap-rule
    // exceptions.
    const char* name;
    // Points at the first 13-byte row, so data[r][b] addresses the library's own table without a
    // copy.
    const int8_t (*data)[13];
    std::vector<Group> groups;
};

std::vector<Table> Tables()
{
    return {
        {"KMVCopyFilter",
         KMVCopyFilter,
         {{{0, 5, 15}, {16, 16, 64, 16, 16}, {}, 0},
          {{1, 6, 16}, {8, 8, 96, 8, 8}, {}, 0},
          {{2, 7, 10, 17}, {0, 0, 64, 0, 0}, {}, 1},
          {{3, 8, 18}, {-4, -4, 80, -4, -4}, {}, 1},
          {{4, 9, 19}, {-8, -8, 96, -8, -8}, {}, 1},
          {{11}, {-1, -1, 68, -1, -1}, {-4, -4, 80, -4, -4}, 1},
          {{12}, {-2, -2, 72, -2, -2}, {-8, -8, 96, -8, -8}, 1},
          {{13}, {-3, -3, 76, -3, -3}, {-12, -12, 112, -12, -12}, 1},
          {{14}, {-2, -2, 40, -2, -2}, {-8, -8, 64, -8, -8}, 2}}},
        {"KMVADFCopyFilter",
         KMVADFCopyFilter,
         {{{0, 5, 19}, {-24, 0, 80, 0, -24}, {}, 2},
          {{1, 6}, {-28, 0, 88, 0, -28}, {}, 2},
          {{2, 7}, {-32, 0, 96, 0, -32}, {}, 2},
          {{3, 8}, {-36, 0, 104, 0, -36}, {}, 2},
          {{4, 9}, {-40, 0, 112, 0, -40}, {}, 2},
          {{10}, {0, 0, 64, 0, 0}, {}, 1},
          {{11}, {-2, -2, 72, -2, -2}, {-8, -8, 96, -8, -8}, 1},
          {{12}, {-2, -2, 40, -2, -2}, {-8, -8, 64, -8, -8}, 2},
          {{13}, {-3, -3, 44, -3, -3}, {-12, -12, 80, -12, -12}, 2},
          {{14}, {-4, -4, 48, -4, -4}, {-16, -16, 96, -16, -16}, 2},
          {{15}, {-16, 0, 96, 0, -16}, {}, 1},
          {{16}, {-24, 0, 112, 0, -24}, {}, 1},
          {{17}, {-16, 0, 64, 0, -16}, {}, 2},
          {{18}, {-20, 0, 72, 0, -20}, {}, 2}}},
        {"KMVFTPCopyFilter",
         KMVFTPCopyFilter,
         {{{0, 6, 13}, {17, 18, 58, 18, 17}, {}, 0},
          {{1, 7, 14, 18}, {16, 16, 64, 16, 16}, {}, 0},
          {{2}, {13, 13, 76, 13, 13}, {}, 0},
          {{3}, {9, 10, 90, 10, 9}, {}, 0},
          {{4}, {6, 7, 102, 7, 6}, {}, 0},
          {{5, 11}, {21, 21, 46, 21, 21}, {}, 0},
          {{8, 19}, {14, 15, 70, 15, 14}, {}, 0},
          {{9}, {11, 11, 84, 11, 11}, {}, 0},
          {{10, 16}, {22, 23, 38, 23, 22}, {}, 0},
          {{12, 17}, {19, 19, 52, 19, 19}, {}, 0},
          {{15}, {25, 26, 26, 26, 25}, {}, 0}}},
        {"KMVMonoFaxFilter",
         KMVMonoFaxFilter,
         {{{0, 2, 4, 5, 6, 7, 9, 10, 12, 14, 15, 16, 17, 19}, {6, 6, 24, 6, 6}, {}, 2},
          {{1, 11}, {0, 0, 64, 0, 0}, {}, 1},
          {{3, 8, 13, 18}, {-1, -1, 36, -1, -1}, {}, 2}}},
        {"KMVColorFaxFilter",
         KMVColorFaxFilter,
         {{{0}, {21, 21, 44, 21, 21}, {}, 0},
          {{1, 5}, {16, 16, 64, 16, 16}, {}, 0},
          {{2, 7}, {6, 6, 104, 6, 6}, {}, 0},
          {{3, 8}, {0, 0, 64, 0, 0}, {}, 1},
          {{4}, {-6, -10, 64, -10, -6}, {}, 2},
          {{6}, {13, 13, 76, 13, 13}, {}, 0},
          {{9, 12, 17}, {-12, -12, 112, -12, -12}, {}, 1},
          {{10, 15}, {-4, -4, 80, -4, -4}, {}, 1},
          {{11, 16}, {-8, -8, 96, -8, -8}, {}, 1},
          {{13, 18}, {-8, -8, 64, -8, -8}, {}, 2},
          {{14, 19}, {-10, -10, 72, -10, -10}, {}, 2}}},
    };
}

TEST_F(Requests, PresetTablesHoldTheDocumentedRows)
{
    for (const Table& t : Tables()) {
        const std::vector<std::vector<int>> rows = Expand(t.groups);
        for (int r = 0; r < 20; r++) {
            // This must be fatal: the loop below indexes 13 values, and a row left empty would be
            // read out of bounds.
            ASSERT_EQ(rows[r].size(), 13u) << t.name << " row " << r << " not documented";
            for (int b = 0; b < 13; b++)
                EXPECT_EQ(t.data[r][b], rows[r][b]) << t.name << " row " << r << " byte " << b;
        }
    }
}

// Every row passes the tap rule (X taps sum to 2^(7 - shift)) but the documented
// exceptions, and a convolution request with the row says so.
TEST_F(Requests, TapRuleOfEveryPresetRow)
{
    // Failures are collected by name and compared as a set at the end, so an exception that starts
    // to pass is noticed as well as a new failure.
    std::set<std::string> failing;
    for (const Table& t : Tables())
        for (int r = 0; r < 20; r++) {
            const int8_t* row = t.data[r];
            // The rule looks at the five X taps only. Row 14 of KMVCopyFilter gives -2 - 2 + 40 -
            // 2 - 2 = 32 = 2^(7 - 2) and passes, although its Y taps differ.
            const int sum = row[0] + row[1] + row[2] + row[3] + row[4];
            const bool passes = sum == (1 << (7 - row[12]));
            const int result = StartConvolution(5, 5, K(row));
            EXPECT_EQ(result, passes ? 1 : -1) << t.name << " row " << r;
            if (!passes)
                failing.insert(std::string(t.name) + " " + std::to_string(r));
        }
    // Both rows sum to 130 instead of 128. The KMVMonoFaxFilter rows added below sum to 48 instead
    // of 32.
    std::set<std::string> expected = {"KMVFTPCopyFilter 5", "KMVFTPCopyFilter 11"};
    for (int r : {0, 2, 4, 5, 6, 7, 9, 10, 12, 14, 15, 16, 17, 19})
        expected.insert("KMVMonoFaxFilter " + std::to_string(r));
    EXPECT_EQ(failing, expected);
}

// The dynamic symbols: five 260-byte tables, and the two entry points with C++ names.
TEST_F(Requests, ExportedSymbols)
{
    const std::string command = std::string("nm -D --defined-only -S ") + JOMVP_LIBRARY_FILE;
    FILE* p = popen(command.c_str(), "r");
    // The command runs through a shell, so a pointer comes back even when nm cannot be started;
    // the exit status from pclose is what reveals that.
    ASSERT_NE(p, nullptr);
    std::map<std::string, std::string> sizes;
    char line[512];
    while (fgets(line, sizeof line, p) != nullptr) {
        char address[64], size[64], kind[8], name[256];
        // With -S a symbol that has a size prints four fields, one without prints three. The
        // four-field form is tried first, because the shorter pattern would also match such a line
        // and take the size for the kind. The widths leave one byte for the terminator.
        if (sscanf(line, "%63s %63s %7s %255s", address, size, kind, name) == 4)
            sizes[name] = size;
        else if (sscanf(line, "%63s %7s %255s", address, kind, name) == 3)
            sizes[name] = "";
    }
    ASSERT_EQ(pclose(p), 0);
    for (const char* t : {"KMVCopyFilter", "KMVADFCopyFilter", "KMVFTPCopyFilter", "KMVMonoFaxFilter",
                          "KMVColorFaxFilter"}) {
        // Fatal, because std::stoul would throw on the empty string that a missing name yields.
        ASSERT_TRUE(sizes.count(t)) << t;
        // The sizes are printed in hexadecimal: 104 is 260, that is 20 rows of 13 bytes.
        EXPECT_EQ(std::stoul(sizes[t], nullptr, 16), 260u) << t;
    }
    // These are mangled names, so the parameter types are part of the symbol: changing int, int,
    // char* here would break programs already linked against it.
    EXPECT_TRUE(sizes.count("_Z16StartConvolutioniiPc"));
    EXPECT_TRUE(sizes.count("_Z18Filter24Adjust5x5ammmPhi"));
    EXPECT_FALSE(sizes.count("StartConvolution"));
    EXPECT_FALSE(sizes.count("Filter24Adjust5x5a"));
    // These names must appear unmangled, so their declarations need C linkage.
    for (const char* f : {"FilterSet", "StartFilterSetting", "StartFilterJob", "StartFilterArray", "StartFilterQuick",
                          "StartFilterThermal", "StartFilter", "Filter24Adjust5x5", "Sharpen48Brennic"})
        EXPECT_TRUE(sizes.count(f)) << f;
    // The struct keyword is required, since the variable of the same name hides the type. The
    // comparison ties the exported object to the layout in the header.
    EXPECT_EQ(std::stoul(sizes["FilterSet"], nullptr, 16), sizeof(struct FilterSet));
}

} // namespace
