/*
 * Supplies core tests with directories, log text, job settings and slot names. Directories are
 * announced through TMPDIR and JOMVP_ROOT, which are process-wide, so the latest FreshDir call
 * decides both. The log readers instead stay on the tree that ProcessTree cached at its first
 * call.
 */
#include "core_env.h"

#include "core/kmv_internal.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace jomvptest {
std::string FreshDir()
{
    const std::string dir = ProcessDir("core-test");
    setenv("TMPDIR", dir.c_str(), 1);
    setenv("JOMVP_ROOT", dir.c_str(), 1);
    return dir;
}

const std::string& ProcessTree()
{
    static const std::string dir = FreshDir();
    return dir;
}

std::string TimeLog() { return ReadFile(ProcessTree() + "/TimeInfo.txt"); }
std::string TrcLog() { return ReadFile(ProcessTree() + "/TrcInfo.txt"); }

std::string LogLabel(const char* label)
{
    char buf[64];
    // Pads short labels to 15 columns: "read" gets 11 trailing spaces. Longer labels keep their
    // length until the buffer cuts the result at 63 characters.
    snprintf(buf, sizeof buf, "->%-15s", label);
    return buf;
}

void WriteSettings(const std::string& dir, const std::string& text)
{
    std::filesystem::create_directories(dir + "/usr/lib");
    WriteFile(dir + "/usr/lib/SolvaneTempSetting.txt", text);
}

HTSettings Settings(int k, int width, int colorI, int colorO, uint32_t method, bool withSkip)
{
    HTSettings s;
    // Must come before UseCapture, or it would wipe what that call stores; fields not assigned
    // below stay zero.
    memset(&s, 0, sizeof s);
    UseCapture(s, k, withSkip);
    s.HTMethod = method;
    s.HTWidth = width;
    s.HTScaleX = 10000;
    s.HTScaleY = 10000;
    s.HTMediaI = 1;
    s.HTMediaO = 1;
    s.HTResolute = 12;
    s.HTColorI = static_cast<uint8_t>(colorI);
    s.HTColorO = static_cast<uint8_t>(colorO);
    s.HTQualityX = 2;
    s.HTLevels = 2222;
    s.HTFormat = 2;
    s.HTPath = nullptr;
    return s;
}

std::string After(const std::string& text, const std::string& marker)
{
    const size_t at = text.find(marker);
    // Cuts after the first match; a missing marker and one ending the text both give an empty
    // string.
    return at == std::string::npos ? std::string() : text.substr(at + marker.size());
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
        // The bound covers a name that fills its slot without a terminator.
        names.emplace_back(name, strnlen(name, KMV_SLOT_NAME));
    }
    return names;
}

} // namespace jomvptest
