// What the filter's page set-up gives the library for a page, and the
// planes one library job renders from the same lines with the same records:
// for the filter and end-to-end suites, which link the filter's code
// (header only, as the other suites do not).
#ifndef JOMVP_TEST_FILTER_EXPECTED_H
#define JOMVP_TEST_FILTER_EXPECTED_H

#include <string>
#include <vector>

#include "cups_api.h"
#include "filter_reference.h"
#include "filter_run.h"
#include "options.h"
#include "page_render.h"
#include "page_setup.h"

namespace jomvptest {

// The records of one page of a job with these options through this PPD.
struct ExpectedRecords {
    bool ok = false;
    HTSettings settings{};
    AdjustSetRecord adjust{};
    int tonerSave = 0;
    zosl::PageGeometry geometry{};
    std::string htPath;  // kept alive for settings.HTPath
};

inline void ExpectedRecordsFor(const cups_page_header_t& header, const std::string& ppdPath,
                               const std::string& options, ExpectedRecords* out)
{
    ppd_file_t* ppd = zosl::PpdOpen(ppdPath.c_str());
    if (!ppd)
        return;
    cups_option_t* opts = nullptr;
    int n = cupsParseOptions(options.c_str(), 0, &opts);
    zosl::PpdMarkDefaults(ppd);
    zosl::PpdMarkJobOptions(ppd, n, opts);
    if (!zosl::ComputePageGeometry(header, &out->geometry)) {
        zosl::FilterJobState state{};
        zosl::PageOptionValues values{};
        const bool colour = header.cupsBitsPerPixel != 8;
        zosl::ReadPageOptions(ppd, n, opts, colour, &values, &state);
        if (values.htPath)
            out->htPath = LibraryRoot() + values.htPath;
        zosl::PageSetup page{&header, ppd, &out->geometry, &values, colour, state.rotate != 0, 1, false};
        zosl::BuildJobSettings(page, values.htPath ? out->htPath.c_str() : nullptr, &out->settings);
        zosl::BuildAdjustSet(values, &out->adjust);
        out->tonerSave = state.options.tonerSave;
        out->ok = true;
    }
    cupsFreeOptions(n, opts);
    zosl::PpdClose(ppd);
}

// Raster lines widened (white) to the page's line width, as the filter
// hands them to the library.
inline std::vector<std::vector<uint8_t>> LibraryLines(const std::vector<std::vector<uint8_t>>& raster,
                                                      const zosl::PageGeometry& g, bool colour)
{
    std::vector<std::vector<uint8_t>> lines;
    for (const auto& r : raster) {
        std::vector<uint8_t> line(std::max<size_t>(g.width * (colour ? 3u : 1u), r.size()), 0xFF);
        std::copy(r.begin(), r.end(), line.begin());
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace jomvptest

#endif
