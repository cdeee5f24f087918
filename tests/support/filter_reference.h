// The planes that the imaging library renders for a page when one library
// job takes every line (screen rows from row 0, step 1): the reference that
// the filter's four line-phase jobs must reproduce. The library is opened
// by the tests from its built file, apart from the filter's own binding.
#ifndef JOMVP_TEST_FILTER_REFERENCE_H
#define JOMVP_TEST_FILTER_REFERENCE_H

#include <cstdint>
#include <string>
#include <vector>

#include "kmv_adjust.h"
#include "kmvcms.h"

namespace jomvptest {

struct ReferencePage {
    bool ok = false;
    std::string error;
    // planes[p]: height rows of planeLine bytes; plane 0 black, 1..3 C, M, Y
    // (colour jobs), plane 0 alone on a gray job.
    std::vector<std::vector<uint8_t>> planes;
};

// Renders lines (each at least settings.HTWidth pixels of 1 or 3 bytes)
// through one job built from settings (its callbacks are replaced) and
// adjust; tonerSave 1..3 is given to UpdateHaldenTonerSave.
ReferencePage RenderReference(const HTSettings& settings, const AdjustSetRecord& adjust, int tonerSave,
                              const std::vector<std::vector<uint8_t>>& lines);

// The planes of a decoded plane stream (T.82 image of 2W pixels a line) as
// 2-bit plane rows of planeLine bytes: the same bytes.
std::vector<uint8_t> PlaneBytes(const std::string& stream, bool* ok);

}  // namespace jomvptest

#endif
