// The colour-adjust suite's tests share one private directory, the process
// tree (TMPDIR and JOMVP_ROOT), made before any test runs so that every log
// the tests cause goes there.
#include "core_env.h"

namespace {

const std::string& dirAtStart = jomvptest::ProcessTree();

} // namespace
