// Small PPD files for filter tests: a page size option and any options with
// any choices, so that tests can mark values the driver's PPDs do not offer.
#ifndef JOMVP_TEST_FILTER_PPD_H
#define JOMVP_TEST_FILTER_PPD_H

#include <string>
#include <vector>

namespace jomvptest {

struct PpdOption {
    std::string keyword;
    std::string defaultChoice;
    std::vector<std::string> choices;
};

// A PPD text with PageSize, PageRegion (A4 default, Letter) unless
// withPageSize is false, the options, and extra lines at the end of the
// header (for example *UIConstraints or *Product).
std::string TestPpdText(const std::vector<PpdOption>& options, bool withPageSize = true,
                        const std::string& extra = "");

}  // namespace jomvptest

#endif
