// Set-up of the matrix-and-companding family after its chooser.
#ifndef JOMVP_SPC_CONVERT_H
#define JOMVP_SPC_CONVERT_H

#include "kmv_color.h"

namespace kmv {

// Whether the chosen converter works with the matrix and tables (the gray and
// green copies of the monochrome media do not).
bool SpcNeedsTables(KMVSlotFn fn);

// The matrix by the output code and the companding table 0 (1024 entries when
// both codes are 8-bit, else 65536; three such tables are allocated).
// 0, or -1133 when the tables cannot be allocated.
int SpcSetUp(int job);

} // namespace kmv

#endif
