// Runs reference computations in Debian's python3 with numpy and scipy (python3-scipy):
// the scan-stage tests take their expected sums from scipy.ndimage, not from the library.
#ifndef PYTHON_ORACLE_H
#define PYTHON_ORACLE_H

#include <cstdint>
#include <string>
#include <vector>

namespace jomvptest {

// True when /usr/bin/python3 imports numpy and scipy.ndimage.
bool Available();

// Runs script with the bytes of input in the file named by the variable IN, and returns
// the whitespace-separated integers the script prints. A failing script fails the test.
std::vector<int64_t> Run(const std::string& script, const std::vector<uint8_t>& input);

} // namespace jomvptest

#endif
