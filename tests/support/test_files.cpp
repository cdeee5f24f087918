/*
 * Makes scratch directories, moves whole files in and out of memory, and captures what a
 * descriptor receives. The TempDir constructor and ProcessDir both get their directory from
 * MakeDir and differ in who removes it: the destructor, or a handler run at process exit. The
 * byte-vector versions of reading and writing go through the string ones, and CaptureFd drains its
 * pipe with ReadUntilEnd.
 */
#include "test_files.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace jomvptest {

namespace {

// mkdtemp of base/prefix-XXXXXX; throws when it cannot be made.
std::string MakeDir(const std::string& prefix)
{
    const std::string base = std::string(JOMVP_BUILD_DIR) + "/test-tmp";
    std::filesystem::create_directories(base);
    std::string templ = base + "/" + prefix + "-XXXXXX";
    // mkdtemp replaces the six X characters in place, so templ has to be writable and holds the
    // real directory name afterwards.
    if (!mkdtemp(templ.data()))
        throw std::runtime_error("mkdtemp failed for " + templ);
    return templ;
}

}  // namespace

TempDir::TempDir(const std::string& prefix) : path_(MakeDir(prefix)) {}

TempDir::~TempDir()
{
    // The error_code overload reports a failed removal here instead of throwing, which a
    // destructor must not do.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> TempDir::entries() const
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string ProcessDir(const std::string& prefix)
{
    // Never freed: the removal at exit runs after static objects are gone.
    static std::vector<std::string>* dirs = nullptr;
    if (!dirs) {
        dirs = new std::vector<std::string>;
        // One handler, registered with the first directory, is enough: it walks the list at exit
        // and so finds the directories added later too.
        std::atexit([] {
            for (const std::string& d : *dirs) {
                std::error_code ec;
                std::filesystem::remove_all(d, ec);
            }
        });
    }
    dirs->push_back(MakeDir(prefix));
    return dirs->back();
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<uint8_t> ReadBytes(const std::string& path)
{
    const std::string bytes = ReadFile(path);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

bool Exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

std::string ReadUntilEnd(int fd)
{
    std::string data;
    char buf[1024];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        // A read interrupted by a signal is retried. Other errors end the loop like end of file,
        // including EAGAIN from the non-blocking pipe of CaptureFd.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return data;
        data.append(buf, static_cast<size_t>(n));
    }
}

std::string CaptureFd(int fd, const std::function<void()>& fn)
{
    int pipefd[2];
    if (pipe(pipefd) != 0)
        return "<pipe failed>";
    // Text already buffered by stdio must leave for the real target before fd is redirected, or it
    // would be counted as output of fn.
    fflush(nullptr);
    const int saved = dup(fd);
    dup2(pipefd[1], fd);
    // fd itself is now a write end of the pipe, so restoring it later with dup2 closes this one as
    // well.
    close(pipefd[1]);
    fn();
    fflush(nullptr);
    dup2(saved, fd);
    close(saved);
    // Whatever fn wrote is in the pipe now; a copy of its write end kept
    // elsewhere (a thread's descriptor) must not make the read wait.
    fcntl(pipefd[0], F_SETFL, O_NONBLOCK);
    std::string data = ReadUntilEnd(pipefd[0]);
    close(pipefd[0]);
    return data;
}

}  // namespace jomvptest
