#include "test_files.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>

namespace jomvptest {

namespace {

// mkdtemp of base/prefix-XXXXXX; throws when it cannot be made.
std::string MakeDir(const std::string& prefix)
{
    const std::string base = std::string(JOMVP_BUILD_DIR) + "/test-tmp";
    std::filesystem::create_directories(base);
    std::string templ = base + "/" + prefix + "-XXXXXX";
    if (!mkdtemp(templ.data()))
        throw std::runtime_error("mkdtemp failed for " + templ);
    return templ;
}

}  // namespace

TempDir::TempDir(const std::string& prefix) : path_(MakeDir(prefix)) {}

TempDir::~TempDir()
{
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

}  // namespace jomvptest
