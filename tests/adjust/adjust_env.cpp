#include "adjust_env.h"

#include <cstdio>
#include <cstring>

#include "core/kmv_internal.h"

namespace adjust_test {
namespace {

// Set before any test runs, so every log the tests cause goes to the private directory.
const std::string& dirAtStart = PrivateDir();

} // namespace

const std::string& PrivateDir()
{
    static const std::string dir = core_test::FreshDir();
    return dir;
}

std::string TimeLog() { return core_test::ReadFile(PrivateDir() + "/TimeInfo.txt"); }

std::string LogLabel(const char* label)
{
    char buf[64];
    snprintf(buf, sizeof buf, "->%-15s", label);
    return buf;
}

} // namespace adjust_test
