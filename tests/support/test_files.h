// Files and private directories of the tests, shared by every suite: one
// directory class removed with its contents, directories that live as long
// as the test process, and whole-file reading and writing.
#ifndef JOMVP_TEST_FILES_H
#define JOMVP_TEST_FILES_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace jomvptest {

// A private directory under the build tree, removed with its files.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Names of the entries in the directory, sorted.
    std::vector<std::string> entries() const;

private:
    std::string path_;
};

// A fresh directory under the build tree named from prefix, removed when
// the process exits (for state the library keeps for the whole process).
std::string ProcessDir(const std::string& prefix);

// The whole file; "" (no bytes) when it cannot be read.
std::string ReadFile(const std::string& path);
std::vector<uint8_t> ReadBytes(const std::string& path);
// Whether anything (a link too) is at the path.
bool Exists(const std::string& path);
// Replaces the file with the bytes (text or binary alike).
void WriteFile(const std::string& path, const std::string& bytes);
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

// Everything that can be read from fd until its end (or an error).
std::string ReadUntilEnd(int fd);
// What fd receives while fn runs (stdio flushed before and after).
std::string CaptureFd(int fd, const std::function<void()>& fn);

}  // namespace jomvptest

#endif
