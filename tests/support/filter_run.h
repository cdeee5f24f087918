// Test helpers that run the filter the way CUPS runs it: a private
// temporary directory, the argument vector, the environment, standard input
// from a file, and standard output and error captured to files.
#ifndef JOMVP_TEST_FILTER_RUN_H
#define JOMVP_TEST_FILTER_RUN_H

#include <functional>
#include <map>
#include <optional>
#include <sys/types.h>
#include <string>
#include <vector>

#include "filter_raster.h"
#include "test_files.h"

namespace jomvptest {

using jomvptest::TempDir;

struct RunResult {
    int status = -1;      // exit status, or -1 when the process did not exit
    int signal = 0;       // terminating signal
    std::string out;      // standard output
    std::string err;      // standard error
};

struct RunSpec {
    std::vector<std::string> args;  // argv[1..]
    // Environment changes: a value sets the variable, nullopt removes it.
    std::map<std::string, std::optional<std::string>> env;
    std::string stdinFile;          // standard input from this file ("" for /dev/null)
    off_t stdinOffset = 0;          // where standard input starts in it
    std::string stdoutFile;         // standard output to this file ("" to capture)
    // Standard descriptors (0, 1, 2) the program starts with closed.
    std::vector<int> closedStandard;
    // When set, the program gets exactly these descriptors from 3 on: each
    // opened read-write on its path (created), every other one closed.
    std::optional<std::map<int, std::string>> descriptors;
    // A program still running after this many seconds (0: no limit) is
    // killed; its result then has signal SIGKILL.
    int timeoutSeconds = 0;
};

// The usual arguments: job id, user, title, copies, options[, file].
std::vector<std::string> FilterArgs(const std::string& options, const std::string& file = "",
                                    const std::string& title = "Test job", const std::string& user = "tester");

// A root of the fixed paths for the tests of this process: usr/lib holds
// the built library as jomvp1kern.so.
const std::string& LibraryRoot();

// The CUPS environment of a job in dir: PPD and TMPDIR (dir) and JOMVP_ROOT
// (LibraryRoot) set, DEVICE_URI and SOFTWARE removed.
std::map<std::string, std::optional<std::string>> FilterEnv(const TempDir& dir, const std::string& ppd);

// A job of the pages as CUPS starts it in dir: the pages written as a
// raster file to rasterPath (outside dir) for standard input, the options,
// and the environment of FilterEnv with the PPD.
RunSpec RasterJobSpec(const TempDir& dir, const std::string& rasterPath, const std::vector<RasterPage>& pages,
                      const std::string& options, const std::string& ppd);

// For a filter built with the sanitizers, run from this process: leak
// checks leave out the block libcups keeps of its PPD cache (suppressions
// written to path, LSAN_OPTIONS and ASAN_OPTIONS set in the environment).
void SuppressLibraryLeaks(const std::string& path);

// Runs the built rastertozosl.
RunResult RunFilterProgram(const RunSpec& recipe, const TempDir& dir);

// Runs body in a child process as if it were the program's main, with
// argv[0] "rastertozosl" and the job's arguments, environment and streams.
RunResult RunInChild(const RunSpec& recipe, const TempDir& dir, const std::function<int(int, char**)>& body);

// RunInChild with standard output on a pipe of one page: watch is called
// with the child's pid and all output so far whenever more has arrived, so
// that a test can act (send a signal) at a known point of the stream. The
// child is at most the pipe and its stdio buffer ahead of what watch saw.
RunResult RunInChildWatched(const RunSpec& recipe, const TempDir& dir, const std::function<int(int, char**)>& body,
                            const std::function<void(pid_t, const std::string&)>& watch);

// The built rastertozosl with its standard input and error on pipes, so
// that a test can feed the raster in parts and act on the messages (send a
// signal while a page is read). Standard output goes to outPath.
class FeedingRun {
public:
    FeedingRun(const RunSpec& recipe, const TempDir& dir, const std::string& outPath);
    ~FeedingRun();
    FeedingRun(const FeedingRun&) = delete;
    FeedingRun& operator=(const FeedingRun&) = delete;
    pid_t pid() const { return pid_; }
    // Writes bytes to standard input; false when not all could be written.
    bool Feed(const std::string& bytes);
    // Reads standard error until it holds text; false at its end.
    bool WaitFor(const std::string& text);
    // Closes standard input, reads the rest of standard error, waits.
    RunResult Finish();
    const std::string& messages() const { return messages_; }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int err_ = -1;
    std::string messages_;
};

// The installed-form PPD of a model of the driver ("mervale-3825", "lumeto-3820").
std::string DriverPpd(const std::string& model);

}  // namespace jomvptest

#endif
