// Library logs, the timing report, the settings file and the raw dumps.
#include "core_env.h"
#include "core/kmv_internal.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

using namespace jomvptest;

namespace {

// Pins the exact text and bytes the library leaves in its side files. Each test starts in a fresh
// temporary directory, calls the log writers or runs a job from InitKMVCMS to EndKMVCMS, then
// reads the files back. A job logs its parameters at init and its report at the end, so tests that
// want only the report empty the log in between. The timing test lets sleeping host callbacks
// record the clock in `seen` and derives from those notes the range each reported figure must fall
// in.
class Logs : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = FreshDir();
        log = dir + "/TimeInfo.txt";
        trc = dir + "/TrcInfo.txt";
    }
    std::string dir, log, trc;
};

// Cuts out 25 characters, the 24 of a ctime-style stamp plus its newline. Callers resume comparing
// at head.size() + 25 for the same reason.
std::string Calendar(const std::string& text, size_t at)
{
    return text.substr(at, 25);
}

bool LooksLikeCalendar(const std::string& s)
{
    // Only the shape is checked, not whether the date exists. The day may be padded with a blank,
    // as in " 5", hence the blank in its first class.
    static const std::regex form("[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}\n");
    return std::regex_match(s, form);
}

TEST_F(Logs, WriterFormats)
{
    WriteStrLogFile("Label", "text");
    WriteIntLogFile("Int", -42);
    WriteIntLogFile4("Four", 1, -2, 333, 4444);
    WriteIntLogFile8("Eight", 1, 2, 3, 4, 5, 6, 7, 8);
    WriteIntLogFile("ALabelLongerThanFifteen", 7);
    WriteTrcLogFile("Trc", "value");
    WriteTrcLogFile4("Trc4", 10, 20, 30, 40);
    // Widths are minimums, not limits: 4444 fills its four columns and touches the comma before
    // it, and the 23-character label is printed whole, pushing its equals sign to the right.
    EXPECT_EQ(ReadFile(log), "->Label           = text\n"
                             "->Int             =    -42\n"
                             "->Four            =    1,  -2, 333,4444\n"
                             "->Eight           ,   1,   2,   3,   4,   5,   6,   7,   8\n"
                             "->ALabelLongerThanFifteen =      7\n");
    EXPECT_EQ(ReadFile(trc), "Trc              = value\n"
                             "Trc4            =   10,  20,  30,  40\n");
}

TEST_F(Logs, ParameterBlockOfInitKMVCMS)
{
    HTSettings s = Settings(0, 4960, KMV_COLOR_RGB, KMV_COLOR_CMYK, 0x41);
    // Two values share this field: 0x301 is logged as 1(Q=3), the low byte and the part above it.
    s.HTMediaO = 0x301;
    s.HTPath = "/usr/share/cups/Velmora/dlut/jomvp3m";
    const int job = InitKMVCMS(&s);
    ASSERT_EQ(job, 0);
    const std::string text = ReadFile(log);
    const std::string head = "InitKMVCMS at ";
    ASSERT_EQ(text.substr(0, head.size()), head);
    EXPECT_TRUE(LooksLikeCalendar(Calendar(text, head.size()))) << text;
    // With the time stamp cut away nothing in the block varies between runs, so the rest is
    // compared as one string. That also fixes the order of the lines.
    EXPECT_EQ(text.substr(head.size() + 25), "HTMethod   =    65\n"
                                             "HTWidth    =  4960\n"
                                             "HTScaleX   = 10000\n"
                                             "HTScaleY   = 10000\n"
                                             "HTMediaI   =     1\n"
                                             "HTMediaO   =     1(Q=3)\n"
                                             "HTResolute =    12\n"
                                             "HTDescreen =     0\n"
                                             "HTColorI   =     2\n"
                                             "HTColorO   =     4\n"
                                             "HTQualityX =     2\n"
                                             "HTQualityY =     0\n"
                                             "HTLevels   =  2222\n"
                                             "HTFormat   =     2\n"
                                             "HTPath     = /usr/share/cups/Velmora/dlut/jomvp3m\n"
                                             "------------------------------------\n"
                                             "ModelType  =      2\n"
                                             "->jomvp3m         =      3\n");
    EndKMVCMS(job);
}

TEST_F(Logs, MissingDataPathIsLoggedAsNull)
{
    HTSettings s = Settings(0, 8, KMV_COLOR_GRAY, KMV_COLOR_GRAY);
    const int job = InitKMVCMS(&s);
    ASSERT_GE(job, 0);
    // The dashes at the end of the pattern pin the path as the last line before the rule.
    EXPECT_NE(ReadFile(log).find("HTFormat   =     2\nHTPath     = (null)\n---"), std::string::npos);
    EndKMVCMS(job);
}

// Host callbacks that take known times: the sink's PutLine and the gap's
// SkipLines sleep, so their time must show up in the sink's slot and in the
// time of the call that is no slot's ("other"). Every callback and every
// library call notes the wall clock in milliseconds (the clock the library
// reads), so each figure of the report has a lower and an upper bound from
// what the test saw happen around it, whatever the machine's load.
constexpr int kPutLineMs = 45;
constexpr int kSkipLinesMs = 30;
// One buffer serves all lines, since the test looks at times and not at pixels. A line of the
// timing job needs 32 * 3 = 96 bytes.
uint8_t slowBuffer[256];

enum Event { kCallStart, kCallEnd, kGetBuffer, kPutDone, kSkipStart, kSkipEnd };
struct Seen {
    Event event;
    uint32_t ms;
};
// Filled in call order by the callbacks and by Noted. The bounds are worked out from neighbouring
// entries, so a test must clear it before its first call.
std::vector<Seen> seen;

uint32_t NowMs()
{
    timeval tv;
    gettimeofday(&tv, nullptr);
    // The sum is formed in 64 bits because seconds times 1000 no longer fit in 32. Only the low 32
    // bits are kept, which is enough for the differences the test takes.
    return static_cast<uint32_t>(static_cast<uint64_t>(tv.tv_sec) * 1000u + static_cast<uint64_t>(tv.tv_usec) / 1000u);
}

void Note(Event e)
{
    seen.push_back({e, NowMs()});
}

void SleepMs(int ms)
{
    // usleep may take longer than asked on a busy machine, which is why the bounds come from
    // recorded times and not from the constants alone.
    usleep(static_cast<useconds_t>(ms) * 1000u);
}

uint8_t* SlowGetBuffer()
{
    Note(kGetBuffer);
    return slowBuffer;
}

void SlowPutLine(int, int, int, int)
{
    // Sleeping before the note places the delay between kGetBuffer and kPutDone, the span that is
    // counted as the sink's.
    SleepMs(kPutLineMs);
    Note(kPutDone);
}

void SlowSkipLines(int)
{
    // Noted on both sides of the sleep, so kSkipEnd is the last note before the next line's
    // kGetBuffer and the skip does not widen the bound of the colour copy.
    Note(kSkipStart);
    SleepMs(kSkipLinesMs);
    Note(kSkipEnd);
}

// The figure after "label" and "=" on its own line of the report.
int Figure(const std::string& text, const std::string& label)
{
    // The newline in the pattern ties the label to the start of a line. A label on the very first
    // line is found only if the caller puts a newline in front of the text.
    const size_t at = text.find("\n" + label);
    // A missing label yields a number far below the bounds, so the range check fails and prints
    // the report.
    if (at == std::string::npos)
        return -1000000;
    const size_t eq = text.find('=', at + 1);
    // atoi skips the padding and stops at the first non-digit, so the "<===" after the KMVCMS
    // figure does no harm.
    return std::atoi(text.c_str() + eq + 1);
}

// Notes of one library call: the indexes of its start and end in `seen`.
struct Call {
    size_t start, end;
};

// Runs f between two notes and returns their positions. Indexes are kept instead of pointers
// because the callbacks inside f append to `seen`, which may move its storage. If f triggers no
// callback, end is start + 1.
template <typename F>
Call Noted(F f)
{
    Call c;
    c.start = seen.size();
    Note(kCallStart);
    f();
    c.end = seen.size();
    Note(kCallEnd);
    return c;
}

// Lowest and highest time in milliseconds that a figure may show. Sums add end to end; a
// difference takes the other interval's opposite end, so its lower bound subtracts the higher
// value.
struct Bounds {
    long lo = 0, hi = 0;
};

TEST_F(Logs, TimingReportOfAJob)
{
    constexpr int kInitGapMs = 80; // between InitKMVCMS and CreateKMVCMS
    constexpr int kIdleMs = 100;   // host time between the calls, twice
    seen.clear();
    HTSettings s = Settings(0, 32, KMV_COLOR_RGB, KMV_COLOR_RGB, 0x8000);
    s.GetLineBuffer = SlowGetBuffer;
    s.PutLine = SlowPutLine;
    s.SkipLines = SlowSkipLines;
    int job = -1, created = -1;
    const Call init = Noted([&] { job = InitKMVCMS(&s); });
    ASSERT_EQ(job, 0);
    SleepMs(kInitGapMs);
    const Call create = Noted([&] { created = CreateKMVCMS(job); });
    ASSERT_EQ(created, 0);
    // Room for two RGB lines of 32 pixels, which the second call sends at once.
    std::vector<uint8_t> lines(32 * 3 * 2, 9);
    const Call first = Noted([&] { KMVCMS(job, lines.data(), nullptr, 1, 0); });
    // The library is not running during this pause, so it must show up in the loop time and the
    // total but not in the function time.
    SleepMs(kIdleMs);
    // Lines 1..4 are skipped: the gap goes to SkipLines, then two lines run.
    const Call second = Noted([&] { KMVCMS(job, lines.data(), nullptr, 2, 5); });
    SleepMs(kIdleMs);
    // Emptied just before the job ends, so that the labels are looked up in the closing report
    // alone and not in the parameter block written at init.
    WriteFile(log, "");
    int ended = -1;
    const Call end = Noted([&] { ended = EndKMVCMS(job); });
    EXPECT_EQ(ended, 3);
    // The added newline lets Figure and the patterns below match the first line too.
    const std::string text = "\n" + ReadFile(log);
    auto ms = [](size_t i) { return static_cast<long>(seen[i].ms); };

    // The initial time runs from InitKMVCMS into CreateKMVCMS, the total time
    // from InitKMVCMS into EndKMVCMS, the release time inside EndKMVCMS.
    const Bounds initial{ms(create.start) - ms(init.end), ms(create.end) - ms(init.start)};
    // The library reads its clock somewhere inside each of the two calls. The shortest span
    // therefore runs from the end of the first to the start of the last, the longest from start to
    // end: with init noted at 8 and 10 and the end at 500 and 503, the total lies in 490..495.
    const Bounds total{ms(end.start) - ms(init.end), ms(end.end) - ms(init.start)};
    // Nothing is noted inside EndKMVCMS, so zero is the only lower bound the test can give.
    const Bounds release{0, ms(end.end) - ms(end.start)};
    // The function time of a call covers what happened inside it.
    Bounds function;
    for (const Call& c : {first, second}) {
        // Notes made by callbacks lie strictly between the call's own two. Without one there is no
        // inner span to measure and the lower bound gains nothing.
        if (c.end > c.start + 1)
            function.lo += ms(c.end - 1) - ms(c.start + 1);
        function.hi += ms(c.end) - ms(c.start);
    }
    // The sink of a line runs from its GetLineBuffer to its PutLine; the
    // colour copy before it, after whatever was seen last.
    Bounds sink, copy;
    int sinks = 0;
    for (size_t i = 0; i < seen.size(); ++i) {
        if (seen[i].event != kGetBuffer)
            continue;
        ASSERT_EQ(seen[i + 1].event, kPutDone);
        sink.lo += ms(i + 1) - ms(i);
        // Both neighbours exist because callbacks run inside a noted call: i - 1 is at worst its
        // kCallStart and i + 2 at worst its kCallEnd.
        sink.hi += ms(i + 2) - ms(i - 1);
        copy.hi += ms(i) - ms(i - 1);
        ++sinks;
    }
    ASSERT_EQ(sinks, 3);
    // What is left of the function time after the two slots. It is smallest when both slots took
    // their longest, so the bounds are crossed; the loop time below follows the same rule.
    const Bounds other{function.lo - copy.hi - sink.hi, function.hi - copy.lo - sink.lo};
    const Bounds loop{total.lo - initial.hi - function.hi - release.hi,
                      total.hi - initial.lo - function.lo - release.lo};
    // The sleeps put the time where it is asked for.
    ASSERT_GE(sink.lo, 3 * kPutLineMs);
    ASSERT_GE(initial.lo, kInitGapMs);

    EXPECT_NE(text.find("\nHTMethod   =  32768\nRelease Job=      0\nRemain  Job=      0\nSearch  Job=      0\n"
                        "====================================\n0.Color2Color         ="),
              std::string::npos)
        << text;
    struct Expect {
        const char* label;
        Bounds b;
    };
    const Expect expects[] = {
        {"0.Color2Color", copy},          {"1.ByteToDevice", sink},
        {"Allocate(other)", other},       {"Function Time", function},
        {"Initial Time", initial},        {"Release Time", release},
        {"Systen Loop Time", loop},       {"Total time", total},
        {"KMVCMS  Time", {initial.lo + function.lo + release.lo, initial.hi + function.hi + release.hi}},
    };
    // Each figure must lie within its bounds, ends included; a failure prints the whole report for
    // comparison.
    for (const Expect& e : expects) {
        const int got = Figure(text, e.label);
        EXPECT_GE(got, e.b.lo) << e.label << "\n" << text;
        EXPECT_LE(got, e.b.hi) << e.label << "\n" << text;
    }
    // The derived figures add up exactly as the report defines them.
    EXPECT_EQ(Figure(text, "Allocate(other)"),
              Figure(text, "Function Time") - Figure(text, "0.Color2Color") - Figure(text, "1.ByteToDevice"));
    EXPECT_EQ(Figure(text, "KMVCMS  Time"),
              Figure(text, "Initial Time") + Figure(text, "Function Time") + Figure(text, "Release Time"));
    EXPECT_EQ(Figure(text, "Total time"), Figure(text, "KMVCMS  Time") + Figure(text, "Systen Loop Time"));
    // Every figure in its six-wide field, in the report's order, nothing more.
    static const std::regex form("\n0\\.Color2Color         =[ 0-9]{6}\n"
                                 "1\\.ByteToDevice        =[ 0-9]{6}\n"
                                 "Allocate\\(other\\)       =[ 0-9]{6}\n"
                                 "-{36}\n"
                                 "Function Time         =[ 0-9]{6}\n"
                                 "Initial Time          =[ 0-9]{6}\n"
                                 "Release Time          =[ 0-9]{6}\n"
                                 "-{36}\n"
                                 "KMVCMS  Time          =[ 0-9]{6}<===\n"
                                 "Systen Loop Time      =[ 0-9]{6}\n"
                                 "-{36}\n"
                                 "Total time            =[ 0-9]{6}\n$");
    EXPECT_TRUE(std::regex_search(text, form)) << text;
}

TEST_F(Logs, ReportCountsTheJobsLeftAndPrintsLongNamesInFull)
{
    HTSettings s = Settings(0, 8, KMV_COLOR_RGB, KMV_COLOR_RGB);
    const int a = InitKMVCMS(&s);
    const int b = InitKMVCMS(&s);
    const int c = InitKMVCMS(&s);
    ASSERT_EQ(c, 2);
    SourceInfo* info = KmvJob(b);
    // A name of 19 characters is kept whole; a longer one is cut to 19.
    EXPECT_EQ(KmvAppendSlot(info, [](int) {}, "ABCDEFGHIJKLMNOPQRS", -9), 1);
    // The return value is the slot count after the append. Both names end at S in the report, and
    // the two slots still get a line each.
    EXPECT_EQ(KmvAppendSlot(info, [](int) {}, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", -9), 2);
    WriteFile(log, "");
    // Ending the middle job leaves a and c running, which is the 2 in "Remain  Job".
    EndKMVCMS(b);
    const std::string text = ReadFile(log);
    EXPECT_NE(text.find("Release Job=      1\nRemain  Job=      2\nSearch  Job=      3\n"), std::string::npos);
    EXPECT_NE(text.find("\n0.ABCDEFGHIJKLMNOPQRS =     0\n1.ABCDEFGHIJKLMNOPQRS =     0\nAllocate(other)"),
              std::string::npos)
        << text;
    EndKMVCMS(a);
    EndKMVCMS(c);
}

TEST_F(Logs, SlotTableIsBounded)
{
    HTSettings s = Settings(0, 8, KMV_COLOR_RGB, KMV_COLOR_RGB);
    const int job = InitKMVCMS(&s);
    SourceInfo* info = KmvJob(job);
    // The job has not been through CreateKMVCMS, so its table starts empty and takes exactly
    // KMV_SLOTS entries.
    for (int i = 0; i < KMV_SLOTS; i++)
        ASSERT_EQ(KmvAppendSlot(info, [](int) {}, "Twenty-character-nm", -77), i + 1);
    // A full table gives back the caller's own error code and leaves the count as it was.
    EXPECT_EQ(KmvAppendSlot(info, [](int) {}, "one too many", -77), -77);
    EXPECT_EQ(info->slotCount, KMV_SLOTS);
    // The line output cannot close a full chain.
    EXPECT_EQ(StartLineOutput(job), KMV_ERR_OUTPUT_SLOTS);
    EndKMVCMS(job);
}

TEST_F(Logs, LoadTimeSeparatorsAndTrimming)
{
    struct Case {
        size_t before;
        bool emptied;
    };
    // The two separator newlines count towards the limit: 7998 + 2 is exactly 8000 and the text
    // stays, while 7999 + 2 is over it and the file ends up empty, without separators.
    for (const Case c : {Case{7990, false}, Case{7998, false}, Case{7999, true}, Case{20000, true}}) {
        WriteFile(log, std::string(c.before, 'x'));
        CreateLogFile(8000);
        const std::string text = ReadFile(log);
        if (c.emptied)
            EXPECT_EQ(text, "") << c.before;
        else
            EXPECT_EQ(text, std::string(c.before, 'x') + "\n\n") << c.before;
    }
    std::remove(trc.c_str());
    CreateTRCLogFile(8000);
    std::string text = ReadFile(trc);
    // The header is 15 characters of label, its leading newline included, and 25 of time stamp.
    ASSERT_EQ(text.size(), 40u);
    EXPECT_EQ(text.substr(0, 15), "\nPrintJob at : ");
    EXPECT_TRUE(LooksLikeCalendar(text.substr(15)));
    // 7980 bytes plus a 40-byte header would make 8020, over the limit. Unlike the other log, this
    // one gets its header again after being emptied.
    WriteFile(trc, std::string(7980, 'y'));
    CreateTRCLogFile(8000);
    text = ReadFile(trc);
    EXPECT_EQ(text.size(), 40u) << "emptied, then the header again";
    EXPECT_EQ(text.substr(0, 15), "\nPrintJob at : ");
}

TEST_F(Logs, LoadHookWritesItsStartLine)
{
    WriteFile(log, "old\n");
    Dll_Load();
    // Loading adds the same two newlines as CreateLogFile after the old text, then its own line.
    EXPECT_EQ(ReadFile(log), "old\n\n\n->DLL             = StartQ4415\n");
}

TEST_F(Logs, UnopenableLogsAreSkippedSilently)
{
    // A directory under the log's name makes opening it for writing fail whatever the user's
    // permissions are.
    std::filesystem::create_directory(log);
    std::filesystem::create_directory(trc);
    WriteStrLogFile("a", "b");
    WriteTrcLogFile("a", "b");
    CreateLogFile(8000);
    CreateTRCLogFile(8000);
    HTSettings s = Settings(0, 8, KMV_COLOR_RGB, KMV_COLOR_RGB);
    // The return codes of a job must not depend on whether its logs could be written.
    const int job = InitKMVCMS(&s);
    ASSERT_GE(job, 0);
    EXPECT_EQ(CreateKMVCMS(job), job);
    EXPECT_GT(EndKMVCMS(job), 0);
    EXPECT_TRUE(std::filesystem::is_directory(log));
}

// A log that failed to open is not retried line by line, but that memory is the one
// file's in the one directory: the other log still takes its lines, and a new
// temporary directory gets the next line at once.
TEST_F(Logs, AFailedLogHoldsBackNeitherTheOtherLogNorANewDirectory)
{
    std::filesystem::create_directory(trc); // TrcInfo.txt cannot be opened
    WriteTrcLogFile("a", "lost");
    WriteStrLogFile("Time", "kept");
    EXPECT_EQ(ReadFile(log), "->Time            = kept\n");

    // The directory does not exist, so this line has nowhere to go. The final check shows that it
    // did not land in the earlier directory either.
    setenv("TMPDIR", (dir + "/missing").c_str(), 1);
    WriteStrLogFile("Time", "lost");
    const std::string next = FreshDir();
    WriteStrLogFile("Time", "next");
    WriteTrcLogFile("Trc", "next");
    EXPECT_EQ(ReadFile(next + "/TimeInfo.txt"), "->Time            = next\n");
    EXPECT_EQ(ReadFile(next + "/TrcInfo.txt"), "Trc              = next\n");
    EXPECT_EQ(ReadFile(log), "->Time            = kept\n");
}

// The memory of a failed log follows the temporary directory through every
// way the environment changes: a putenv string edited in place, and an entry
// before TMPDIR's removed (the entries after it move) with another added.
TEST_F(Logs, AFailedLogFollowsTheTemporaryDirectoryThroughEnvironmentChanges)
{
    const std::string missing = dir + "/a", present = dir + "/b"; // names of one length
    std::filesystem::create_directory(present);
    // putenv stores the pointer and not a copy, so the string has to outlive the test; a local one
    // would leave the environment pointing at freed memory.
    static std::string entry;
    entry = "TMPDIR=" + missing;
    ASSERT_EQ(putenv(entry.data()), 0);
    WriteStrLogFile("Time", "lost");
    // Turns the path from /a into /b inside the environment's own string. The equal length keeps
    // the buffer where it is, so the pointer stays valid and no environment function is called.
    entry.back() = 'b';
    WriteStrLogFile("Time", "edited");
    EXPECT_EQ(ReadFile(present + "/TimeInfo.txt"), "->Time            = edited\n");

    const std::string other = FreshDir();
    setenv("JOMVP_TEST_BEFORE", "1", 1);
    // Removing and adding TMPDIR again puts its entry behind JOMVP_TEST_BEFORE, so that removing
    // that one later shifts it.
    unsetenv("TMPDIR");
    setenv("TMPDIR", missing.c_str(), 1); // now after JOMVP_TEST_BEFORE
    WriteStrLogFile("Time", "lost");
    unsetenv("JOMVP_TEST_BEFORE");
    // One entry out and one in leaves the number of entries the same, so a count alone would not
    // reveal the change.
    setenv("JOMVP_TEST_AFTER", "1", 1);
    setenv("TMPDIR", other.c_str(), 1);
    WriteStrLogFile("Time", "moved");
    unsetenv("JOMVP_TEST_AFTER");
    EXPECT_EQ(ReadFile(other + "/TimeInfo.txt"), "->Time            = moved\n");
    EXPECT_EQ(ReadFile(present + "/TimeInfo.txt"), "->Time            = edited\n");
}

TEST_F(Logs, LogsAreNotWrittenThroughSymlinks)
{
    const std::string target = dir + "/victim";
    WriteFile(target, "keep");
    ASSERT_EQ(symlink(target.c_str(), log.c_str()), 0);
    WriteStrLogFile("DLL", "x");
    // The target's four bytes exceed the limit of 1, so following the link would empty the file.
    // Together with the write above, this covers both appending and trimming.
    CreateLogFile(1);
    EXPECT_EQ(ReadFile(target), "keep");
}

// ---- settings file ----

TEST_F(Logs, SettingsFileGrammar)
{
    // The mode picks the key to look for: 1 Inspection, 3 SaveFile, 4 ColorTable. The result is
    // the number after the last colon, or 0 when no line has exactly that key.
    struct Case {
        const char* text;
        int mode;
        int result;
    };
    // The 255 filler characters use up one read, so the next one starts at "SaveFile:1" and
    // matches. With 254, below, the first read also takes the S and the rest no longer matches the
    // key.
    const std::string longLine = std::string(255, 'z') + "SaveFile:1\n";
    const Case cases[] = {
        {"Inspection:1\n", 1, 1},
        {"Inspection:0\n", 1, 0},
        {"Inspection: 7abc\n", 1, 7},
        {"Inspection:junk:1\n", 1, 0},  // the key is everything before the last colon
        {"a:b:ColorTable:5\n", 4, 0},
        {"ColorTable:x:5\n", 4, 0},
        {"ColorTable:  -3\n", 4, -3},
        {"ColorTable:+12\n", 4, 12},
        {" ColorTable:4\n", 4, 0},       // spaces belong to the key
        {"!ColorTable:4\nColorTable:6\n", 4, 6},
        {"\nColorTable 9\nColorTable:2", 4, 2},
        {"SaveFile:1\n", 3, 1},
        {"SaveFile:2\n", 3, 2},
        {"SaveFile:1\n", 1, 0},
        {"Inspection:1\n", 3, 0},
        {"", 3, 0},
    };
    for (const Case& c : cases) {
        WriteSettings(dir, c.text);
        int values[16] = {};
        EXPECT_EQ(VerifySettingFile(c.mode, values), c.result) << c.text;
    }
    // A line longer than 255 characters is read as several.
    WriteSettings(dir, longLine);
    EXPECT_EQ(VerifySettingFile(3, nullptr), 1);
    WriteSettings(dir, std::string(254, 'z') + "SaveFile:1\n");
    EXPECT_EQ(VerifySettingFile(3, nullptr), 0);
}

TEST_F(Logs, InspectionIsLoggedToBothLogs)
{
    WriteSettings(dir, "Inspection:1\n");
    EXPECT_EQ(VerifySettingFile(1, nullptr), 1);
    EXPECT_EQ(ReadFile(trc), "TempSetting      = Inspection by Setting\n");
    EXPECT_EQ(ReadFile(log), "->TempSetting     = Inspection by Setting\n");
}

TEST_F(Logs, InspectionRewritesTheCallersMedia)
{
    WriteSettings(dir, "Inspection:1\n");
    HTSettings s = Settings(0, 8, KMV_COLOR_RGB, KMV_COLOR_RGB);
    s.HTMediaO = 0x203;
    const int job = InitKMVCMS(&s);
    ASSERT_GE(job, 0);
    // Inspection replaces the part above the low byte with 4 and keeps the medium: 0x203 becomes
    // 0x403. The change is written into the caller's own structure as well as the library's copy.
    EXPECT_EQ(s.HTMediaO, 0x403);
    EXPECT_EQ(IMAGESET.HTMediaO, 0x403);
    EXPECT_EQ(KmvJob(job)->mediaQ, 4);
    EXPECT_EQ(KmvJob(job)->outputMedia, 3);
    EndKMVCMS(job);
}

TEST_F(Logs, ToneCurveSettings)
{
    WriteSettings(dir, "TrcType:2\nLow_C:-3\nMid_K:4\nLowerPoint:10\nLowPoint:20\nMidPoint:30\nHighPoint:200\n");
    int values[16] = {};
    EXPECT_EQ(VerifySettingFile(2, values), 2);
    // The array has fixed places for the keys: Low_C goes to 2, Mid_K to 7, and the four points,
    // LowerPoint to HighPoint, to 12 through 15.
    EXPECT_EQ(values[2], -3);
    EXPECT_EQ(values[7], 4);
    EXPECT_EQ(values[12], 10);
    EXPECT_EQ(values[15], 200);
    EXPECT_EQ(ReadFile(trc), "TempSetting      = User TRC by Setting\n"
                             "Coverage(TRC-IN) =   10,  20,  30, 200\n");
    EXPECT_EQ(ReadFile(log), "->TempSetting     = User TRC by Setting\n");

    WriteFile(trc, "");
    WriteSettings(dir, "TrcType:0\nLow_C:-3\n");
    // With type 0 the remaining keys are not applied: Low_C is in the file, but its place in the
    // array stays 0.
    int untouched[16] = {};
    EXPECT_EQ(VerifySettingFile(2, untouched), 0);
    EXPECT_EQ(untouched[2], 0);
    EXPECT_EQ(ReadFile(trc), "TempSetting      = Auto TRC by Setting\n");

    WriteSettings(dir, "TrcType:1\n");
    EXPECT_EQ(VerifySettingFile(2, values), 1);
    WriteSettings(dir, "TrcType:5\nHighPoint:9\n");
    WriteFile(trc, "");
    EXPECT_EQ(VerifySettingFile(2, values), 5);
    EXPECT_EQ(values[15], 9);
    // Type 5 still reads the points, as the 9 in the last place shows, but the coverage line that
    // type 2 writes is absent.
    EXPECT_EQ(ReadFile(trc).find("Coverage"), std::string::npos);
}

TEST_F(Logs, UnreadableSettingsFileMeansNoFeatures)
{
    // First a directory stands where the file belongs, then the whole path is gone. Either way the
    // result is 0, the same as a file without the key.
    std::filesystem::create_directories(dir + "/usr/lib/SolvaneTempSetting.txt");
    for (int mode = 1; mode <= 4; mode++)
        EXPECT_EQ(VerifySettingFile(mode, nullptr), 0);
    std::filesystem::remove_all(dir + "/usr");
    EXPECT_EQ(VerifySettingFile(3, nullptr), 0);
}

// ---- raw dumps ----

TEST_F(Logs, RawDumpsWhenTheSettingsFileAsksForThem)
{
    // Leftover content must be gone after InitKMVCMS, before any line is sent; later lines are
    // then appended.
    WriteFile(dir + "/TimeInfo0.raw", "stale");
    WriteSettings(dir, "SaveFile:1\n");
    HTSettings s = Settings(0, 100, KMV_COLOR_RGB, KMV_COLOR_RGB);
    const int job = InitKMVCMS(&s);
    ASSERT_GE(job, 0);
    for (const char* name : {"/TimeInfo0.raw", "/TimeInfo1.raw", "/TimeInfo2.raw"})
        EXPECT_EQ(ReadFile(dir + name), "") << name;
    EXPECT_NE(ReadFile(log).find("->TempSetting     = SaveFile by Setting\n"), std::string::npos);
    ASSERT_EQ(CreateKMVCMS(job), job);
    ResetCapture(0, 300);
    std::vector<uint8_t> a(300, 1), b(300, 2), tags(100, 3);
    KMVCMS(job, a.data(), nullptr, 1, 0);
    KMVCMS(job, b.data(), tags.data(), 1, 1);
    // The three dumps hold the input, the tags and the output. The first call passes no tags, so
    // the tag dump has only the second line's 100 bytes, and the output equals the input because
    // RGB goes to RGB.
    EXPECT_EQ(ReadFile(dir + "/TimeInfo0.raw"), std::string(300, '\1') + std::string(300, '\2'));
    EXPECT_EQ(ReadFile(dir + "/TimeInfo1.raw"), std::string(100, '\3'));
    EXPECT_EQ(ReadFile(dir + "/TimeInfo2.raw"), std::string(300, '\1') + std::string(300, '\2'));
    EndKMVCMS(job);

    // Without the setting the hooks are empty again.
    WriteSettings(dir, "SaveFile:0\n");
    const int next = InitKMVCMS(&s);
    ASSERT_EQ(CreateKMVCMS(next), next);
    KMVCMS(next, a.data(), nullptr, 1, 0);
    // Still the 600 bytes of the first job: with the setting off, the new job neither empties the
    // dump nor adds to it.
    EXPECT_EQ(ReadFile(dir + "/TimeInfo0.raw").size(), 600u);
    EndKMVCMS(next);
}

TEST_F(Logs, BgraInputDumpHasFourBytesAPixel)
{
    WriteSettings(dir, "SaveFile:1\n");
    HTSettings s = Settings(0, 3, KMV_COLOR_BGRA, KMV_COLOR_RGB);
    const int job = InitKMVCMS(&s);
    ASSERT_EQ(CreateKMVCMS(job), job);
    EXPECT_EQ(DebugBGRA, 1);
    ResetCapture(0, 9);
    std::vector<uint8_t> px(12, 0xFF), tags(3, 1);
    KMVCMS(job, px.data(), tags.data(), 1, 0);
    // Three pixels of four bytes make 12, although the output line has only 9.
    EXPECT_EQ(ReadFile(dir + "/TimeInfo0.raw").size(), 12u);
    EndKMVCMS(job);
}

TEST_F(Logs, DumpsAreNotWrittenThroughSymlinks)
{
    const std::string target = dir + "/victim";
    WriteFile(target, "keep");
    // Init would empty the dump and the line would be appended to it, so the unchanged target
    // covers both steps.
    ASSERT_EQ(symlink(target.c_str(), (dir + "/TimeInfo0.raw").c_str()), 0);
    WriteSettings(dir, "SaveFile:1\n");
    HTSettings s = Settings(0, 4, KMV_COLOR_RGB, KMV_COLOR_RGB);
    const int job = InitKMVCMS(&s);
    ASSERT_EQ(CreateKMVCMS(job), job);
    ResetCapture(0, 12);
    std::vector<uint8_t> px(12, 7);
    KMVCMS(job, px.data(), nullptr, 1, 0);
    EXPECT_EQ(ReadFile(target), "keep");
    // Refusing the dump must not cost the page its line.
    EXPECT_EQ(Captured(0).lines.size(), 1u);
    EndKMVCMS(job);
}

} // namespace
