#include "adjust_env.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/kmv_internal.h"

namespace adjust_test {
namespace {

// Kept in plain storage so the exit handler can still read it.
char privateDir[4096];

std::string MakePrivateDir()
{
    std::string templ = std::string(JOMVP_BUILD_DIR) + "/adjust-test-XXXXXX";
    if (templ.size() >= sizeof privateDir || mkdtemp(templ.data()) == nullptr)
        std::abort();
    std::memcpy(privateDir, templ.c_str(), templ.size() + 1);
    setenv("TMPDIR", privateDir, 1);
    setenv("JOMVP_ROOT", privateDir, 1);
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(privateDir, ec);
    });
    return templ;
}

// Set before any test runs, so every log the tests cause goes to the private directory.
const std::string& dirAtStart = PrivateDir();

} // namespace

const std::string& PrivateDir()
{
    static const std::string dir = MakePrivateDir();
    return dir;
}

std::string TimeLog()
{
    std::ifstream in(PrivateDir() + "/TimeInfo.txt");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string LogLabel(const char* label)
{
    char buf[64];
    snprintf(buf, sizeof buf, "->%-15s", label);
    return buf;
}

HTSettings Settings(int width, int colorIn, int colorOut, uint32_t method)
{
    HTSettings s{};
    s.HTMethod = method;
    s.HTWidth = width;
    s.HTScaleX = 10000;
    s.HTScaleY = 10000;
    s.HTMediaO = 1;
    s.HTResolute = 12;
    s.HTColorI = static_cast<uint8_t>(colorIn);
    s.HTColorO = static_cast<uint8_t>(colorOut);
    s.HTQualityX = 2;
    s.HTQualityY = 1;
    s.HTLevels = 2222;
    return s;
}

std::vector<std::string> SlotNames(int job)
{
    std::vector<std::string> names;
    SourceInfo* info = KmvJob(job);
    if (info == nullptr || info->slotNames == nullptr)
        return names;
    for (int i = 0; i < KMV_SLOTS; ++i) {
        const char* name = info->slotNames + i * KMV_SLOT_NAME;
        if (*name == '\0')
            break;
        names.emplace_back(name, strnlen(name, KMV_SLOT_NAME));
    }
    return names;
}

} // namespace adjust_test
