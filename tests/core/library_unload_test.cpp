// The library unloads: a host that loads it, unloads it and loads it again in
// one process sees both hook lines of each load, and the loader no longer has
// the library after each unload.
#include "core_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace jomvptest;

namespace {

std::vector<std::string> DllLines(const std::string& log)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while ((at = log.find("->DLL ", at)) != std::string::npos) {
        const size_t end = log.find('\n', at);
        lines.push_back(log.substr(at, end - at));
        at = end;
    }
    return lines;
}

TEST(LibraryUnload, LoadUnloadLoadInOneProcess)
{
    const std::string dir = FreshDir();
    const std::string cmd = "TMPDIR='" + dir + "' " + JOMVP_BUILD_DIR + "/tests/reload_host " + JOMVP_LIBRARY_FILE +
                            " > '" + dir + "/out.txt'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(ReadFile(dir + "/out.txt"), "loaded 1\nunloaded 1\nloaded 2\nunloaded 2\n");
    const std::string start = "->DLL             = StartQ4415";
    const std::string release = "->DLL             = ReleaseQ4415";
    EXPECT_EQ(DllLines(ReadFile(dir + "/TimeInfo.txt")), (std::vector<std::string>{start, release, start, release}));
}

} // namespace
