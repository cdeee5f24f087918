/*
 * Computes expected values outside the library by handing a script and its input to Python in two
 * temporary files. Run writes both files, reads what the script prints through a pipe, and parses
 * it as integers. Tests can ask Available first and skip when the modules are absent.
 */
#include "python_oracle.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace jomvptest {
namespace {

constexpr const char* kPython = "/usr/bin/python3";

// Creates the file as well as naming it, so the caller has to unlink it. Returns an empty string
// on failure.
std::string TempName(const char* suffix)
{
    const char* dir = getenv("TMPDIR");
    std::string name = std::string(dir && *dir ? dir : "/tmp") + "/oracle-XXXXXX" + suffix;
    const int fd = mkstemps(name.data(), static_cast<int>(strlen(suffix)));
    if (fd < 0)
        return std::string();
    close(fd);
    return name;
}

} // namespace

bool Available()
{
    // The static keeps the first answer, so Python is started for this check once per process.
    static const bool ok =
        system("/usr/bin/python3 -c 'import numpy, scipy.ndimage' >/dev/null 2>&1") == 0;
    return ok;
}

std::vector<int64_t> Run(const std::string& script, const std::vector<uint8_t>& input)
{
    std::vector<int64_t> values;
    const std::string in = TempName(".bin"), code = TempName(".py");
    if (in.empty() || code.empty()) {
        ADD_FAILURE() << "no temporary file for the oracle";
        return values;
    }
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(input.data()),
                                               static_cast<std::streamsize>(input.size()));
    // The unnamed stream closes at the end of the statement, so the script is complete on disk
    // before Python opens it.
    std::ofstream(code) << "import numpy as np\nimport scipy.ndimage as ndi\nIN = '" << in << "'\n" << script;
    const std::string command = std::string(kPython) + " " + code;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return values;
    }
    std::string out;
    char buffer[65536];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;)
        out.append(buffer, n);
    const int status = pclose(p);
    unlink(in.c_str());
    unlink(code.c_str());
    EXPECT_EQ(status, 0) << "oracle script failed:\n" << script;
    std::istringstream s(out);
    // Parsing stops at the first word that is not an integer.
    for (int64_t v; s >> v;)
        values.push_back(v);
    return values;
}

} // namespace jomvptest
