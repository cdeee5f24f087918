/*
 * Runs the filter for tests and returns its exit status or signal together with its output and
 * messages. A run either executes the built program or calls a given function in a forked child,
 * which exercises the same code without an exec. Most runs send the streams to capture files,
 * which are read back once the child has been reaped. The feeding run instead keeps pipes to the
 * child's input and messages, so a test can act in the middle of a job, and the watched run pipes
 * the output for the same purpose.
 */
#include "filter_run.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace jomvptest {

// Follows the CUPS filter order: job id, user, title, copies, options, file. Without a file there
// are five arguments, and the raster is expected on standard input.
std::vector<std::string> FilterArgs(const std::string& options, const std::string& file, const std::string& title,
                                    const std::string& user)
{
    std::vector<std::string> args = {"42", user, title, "1", options};
    if (!file.empty())
        args.push_back(file);
    return args;
}

const std::string& LibraryRoot()
{
    static const TempDir root;
    // The tree is made on the first call and shared by later ones. The directory is declared
    // before the path because the initialiser uses it.
    static const std::string path = [] {
        std::filesystem::create_directories(root.path() + "/usr/lib");
        std::filesystem::create_symlink(JOMVP_LIBRARY_FILE, root.path() + "/usr/lib/jomvp1kern.so");
        return root.path();
    }();
    return path;
}

// An entry without a value is removed from the child's environment, so a setting of the calling
// shell does not reach the filter.
std::map<std::string, std::optional<std::string>> FilterEnv(const TempDir& dir, const std::string& ppd)
{
    return {
        {"PPD", ppd},
        {"TMPDIR", dir.path()},
        {"JOMVP_ROOT", LibraryRoot()},
        {"DEVICE_URI", std::nullopt},
        {"SOFTWARE", std::nullopt},
    };
}

RunSpec RasterJobSpec(const TempDir& dir, const std::string& rasterPath, const std::vector<RasterPage>& pages,
                      const std::string& options, const std::string& ppd)
{
    WriteRaster(rasterPath, pages);
    RunSpec recipe;
    recipe.args = FilterArgs(options);
    recipe.env = FilterEnv(dir, ppd);
    recipe.stdinFile = rasterPath;
    return recipe;
}

std::string DriverPpd(const std::string& model)
{
    return std::string(JOMVP_SOURCE_DIR) + "/ppd/velmora-" + model + ".ppd";
}

// libcups keeps a 16-byte block of the PPD cache that cupsMarkOptions
// builds for a "media" option after ppdClose; leak checks of the filter
// under the sanitizers leave that one block out.
void SuppressLibraryLeaks(const std::string& path)
{
    WriteFile(path, "leak:_ppdCacheCreateWithPPD\n");
    // Options already set are kept and the new one is joined with a colon: "a=1" becomes
    // "a=1:suppressions=PATH".
    std::string options = getenv("LSAN_OPTIONS") ? getenv("LSAN_OPTIONS") : "";
    if (!options.empty())
        options += ":";
    options += "suppressions=" + path;
    setenv("LSAN_OPTIONS", options.c_str(), 1);
    // libcups has no frame pointers: the full unwinder finds the cache frame.
    std::string asan = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
    setenv("ASAN_OPTIONS", (asan.empty() ? asan : asan + ":").append("fast_unwind_on_malloc=0").c_str(), 1);
}

namespace {

// In the child: environment, streams; returns false when a stream fails.
bool PrepareChild(const RunSpec& recipe, const std::string& outPath, const std::string& errPath)
{
    // Done before the recipe's variables are applied, so a recipe that sets the sanitizer options
    // itself has the last word.
    SuppressLibraryLeaks(errPath + ".supp");
    for (const auto& [name, value] : recipe.env) {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
    int in = open(recipe.stdinFile.empty() ? "/dev/null" : recipe.stdinFile.c_str(), O_RDONLY);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || lseek(in, recipe.stdinOffset, SEEK_SET) < 0)
        return false;
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    close(in);
    close(out);
    close(err);
    // With a descriptor map, inherited descriptors from 3 to 1023 that the map does not name are
    // closed. Then each named number gets its file: if 5 is wanted and the open returns 3, 3 is
    // duplicated onto 5 and closed. When the open already returns the wanted number, it must stay
    // open.
    if (recipe.descriptors) {
        for (int fd = 3; fd < 1024; ++fd) {
            if (!recipe.descriptors->count(fd))
                close(fd);
        }
        for (const auto& [fd, path] : *recipe.descriptors) {
            const int opened = open(path.c_str(), O_RDWR | O_CREAT, 0600);
            if (opened < 0)
                return false;
            if (opened != fd) {
                dup2(opened, fd);
                close(opened);
            }
        }
    }
    // This comes last because an open takes the lowest free number: with 0 closed earlier, one of
    // the files above would land on standard input.
    for (int fd : recipe.closedStandard)
        close(fd);
    return true;
}

RunResult Collect(pid_t pid, const RunSpec& recipe, const std::string& outPath, const std::string& errPath)
{
    RunResult result;
    int status = 0;
    if (recipe.timeoutSeconds > 0) {
        // Polled, so that a program that hangs is killed at the limit.
        for (int waited = 0;; waited += 10) {
            const pid_t done = waitpid(pid, &status, WNOHANG);
            if (done == pid || (done < 0 && errno != EINTR))
                break;
            // Each round adds 10 ms, so a limit of 2 seconds is reached after about 200 rounds.
            // The loop goes on after the kill so that the child is still reaped, and the result
            // then shows SIGKILL.
            if (waited >= recipe.timeoutSeconds * 1000)
                kill(pid, SIGKILL);
            usleep(10000);
        }
    } else {
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    // Output sent to a file of the caller's choosing is neither read back nor removed; the caller
    // looks at it there.
    if (recipe.stdoutFile.empty())
        result.out = ReadFile(outPath);
    result.err = ReadFile(errPath);
    unlink(errPath.c_str());
    unlink((errPath + ".supp").c_str());
    if (recipe.stdoutFile.empty())
        unlink(outPath.c_str());
    return result;
}

// The returned pointers lead into the strings of storage, which must therefore outlive them and
// stay unchanged. All strings are added before the first pointer is taken, since a growing vector
// would move them.
std::vector<char*> Argv(const std::string& program, const RunSpec& recipe, std::vector<std::string>& storage)
{
    storage.clear();
    storage.push_back(program);
    storage.insert(storage.end(), recipe.args.begin(), recipe.args.end());
    std::vector<char*> argv;
    for (auto& s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    return argv;
}

// Capture files live beside the private directory, not in it, so that the
// directory holds only what the filter made.
std::string CapturePath(const TempDir& dir, const char* what)
{
    return dir.path() + "." + what;
}

}  // namespace

RunResult RunFilterProgram(const RunSpec& recipe, const TempDir& dir)
{
    const std::string outPath = recipe.stdoutFile.empty() ? CapturePath(dir, "out") : recipe.stdoutFile;
    const std::string errPath = CapturePath(dir, "err");
    std::vector<std::string> storage;
    std::vector<char*> argv = Argv(JOMVP_FILTER_PATH, recipe, storage);
    pid_t pid = fork();
    if (pid == 0) {
        // Status 126 means that the child's set-up failed and 127 that the program could not be
        // executed. The child leaves with _exit so that it does not run the test program's exit
        // handlers.
        if (!PrepareChild(recipe, outPath, errPath))
            _exit(126);
        execv(JOMVP_FILTER_PATH, argv.data());
        _exit(127);
    }
    return Collect(pid, recipe, outPath, errPath);
}

FeedingRun::FeedingRun(const RunSpec& recipe, const TempDir&, const std::string& outPath)
{
    int in[2];
    int err[2];
    if (pipe(in) != 0)
        return;
    if (pipe(err) != 0) {
        close(in[0]);
        close(in[1]);
        return;
    }
    std::vector<std::string> storage;
    std::vector<char*> argv = Argv(JOMVP_FILTER_PATH, recipe, storage);
    pid_ = fork();
    if (pid_ == 0) {
        for (const auto& [name, value] : recipe.env) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in[0], 0);
        dup2(err[1], 2);
        dup2(out, 1);
        // The child must drop its copy of the writing end, or its standard input would never come
        // to an end.
        close(in[1]);
        close(err[0]);
        execv(JOMVP_FILTER_PATH, argv.data());
        _exit(127);
    }
    close(in[0]);
    // While the parent held this writing end, reading the messages would not end when the filter
    // exits.
    close(err[1]);
    in_ = in[1];
    err_ = err[0];
    // Set after the fork, because an ignored signal stays ignored across exec and the filter would
    // inherit it. Writing to a filter that has gone then returns an error instead of ending the
    // test program.
    signal(SIGPIPE, SIG_IGN);
}

FeedingRun::~FeedingRun()
{
    // Finish resets the process id, so a run that was already finished is not waited for twice.
    if (pid_ > 0)
        Finish();
}

bool FeedingRun::Feed(const std::string& bytes)
{
    size_t at = 0;
    while (in_ >= 0 && at < bytes.size()) {
        // A pipe may accept part of the data, so the rest is offered again. The call blocks while
        // the pipe is full and the filter is not reading.
        ssize_t n = write(in_, bytes.data() + at, bytes.size() - at);
        if (n <= 0)
            return false;
        at += static_cast<size_t>(n);
    }
    return at == bytes.size();
}

bool FeedingRun::WaitFor(const std::string& text)
{
    char buf[512];
    // The search covers all messages since the start, so text that arrived earlier matches at once
    // and text split between two reads is still found. The end of the messages gives false.
    while (messages_.find(text) == std::string::npos) {
        ssize_t n = err_ >= 0 ? read(err_, buf, sizeof buf) : 0;
        if (n <= 0)
            return false;
        messages_.append(buf, static_cast<size_t>(n));
    }
    return true;
}

RunResult FeedingRun::Finish()
{
    RunResult result;
    // The order matters: closing the input lets the filter see its end, and the messages are
    // drained before the wait, since a filter blocked on a full message pipe would never exit.
    if (in_ >= 0)
        close(in_);
    in_ = -1;
    if (err_ >= 0) {
        messages_ += ReadUntilEnd(err_);
        close(err_);
    }
    err_ = -1;
    int status = 0;
    if (pid_ > 0) {
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFEXITED(status))
            result.status = WEXITSTATUS(status);
        if (WIFSIGNALED(status))
            result.signal = WTERMSIG(status);
    }
    pid_ = -1;
    signal(SIGPIPE, SIG_DFL);
    result.err = messages_;
    return result;
}

RunResult RunInChild(const RunSpec& recipe, const TempDir& dir, const std::function<int(int, char**)>& body)
{
    const std::string outPath = recipe.stdoutFile.empty() ? CapturePath(dir, "out") : recipe.stdoutFile;
    const std::string errPath = CapturePath(dir, "err");
    std::vector<std::string> storage;
    std::vector<char*> argv = Argv("rastertozosl", recipe, storage);
    // Anything still buffered would be copied by the fork and written a second time by the child's
    // own flush.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (!PrepareChild(recipe, outPath, errPath))
            _exit(126);
        // The argument count leaves out the closing null pointer.
        int status = body(static_cast<int>(argv.size()) - 1, argv.data());
        fflush(nullptr);
        _exit(status);
    }
    return Collect(pid, recipe, outPath, errPath);
}

RunResult RunInChildWatched(const RunSpec& recipe, const TempDir& dir, const std::function<int(int, char**)>& body,
                            const std::function<void(pid_t, const std::string&)>& watch)
{
    const std::string errPath = CapturePath(dir, "err");
    std::vector<std::string> storage;
    std::vector<char*> argv = Argv("rastertozosl", recipe, storage);
    int out[2];
    if (pipe(out) != 0)
        return RunResult{};
    // A small pipe makes the child block soon when its output is not read, so the watcher sees the
    // job while it is still under way.
    fcntl(out[0], F_SETPIPE_SZ, 4096);
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(out[0]);
        if (!PrepareChild(recipe, "/dev/null", errPath))
            _exit(126);
        // The set-up has just sent standard output to /dev/null; this puts the pipe in its place.
        dup2(out[1], 1);
        close(out[1]);
        int status = body(static_cast<int>(argv.size()) - 1, argv.data());
        fflush(nullptr);
        _exit(status);
    }
    // Without this the loop would wait for ever, as the pipe ends once no writing end is left.
    close(out[1]);
    std::string output;
    char buf[1024];
    for (;;) {
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        output.append(buf, static_cast<size_t>(n));
        // The watcher gets all the output so far, not just the new piece, and the next read waits
        // until it returns.
        watch(pid, output);
    }
    close(out[0]);
    RunSpec collected = recipe;
    // It also keeps Collect from unlinking the output path it is given, here /dev/null. The
    // recipe's time limit starts with that call, after the output has ended.
    collected.stdoutFile = "/dev/null";  // nothing to read back from a file
    RunResult result = Collect(pid, collected, "/dev/null", errPath);
    result.out = output;
    return result;
}

}  // namespace jomvptest
