/*
 * Builds the PPD text by appending to one string in a fixed order: header lines, the caller's
 * extra lines, the page size groups with their areas and dimensions, then a PickOne group for each
 * option.
 */
#include "filter_ppd.h"

namespace jomvptest {

std::string TestPpdText(const std::vector<PpdOption>& options, bool withPageSize, const std::string& extra)
{
    std::string t;
    t += "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n";
    t += "*LanguageVersion: English\n*LanguageEncoding: ISOLatin1\n*PCFileName: \"TEST.PPD\"\n";
    t += "*Manufacturer: \"Test\"\n*ModelName: \"Test\"\n*NickName: \"Test\"\n*ShortNickName: \"Test\"\n";
    t += "*ColorDevice: True\n*cupsFilter: \"application/vnd.cups-raster 0 rastertozosl\"\n";
    t += extra;
    if (withPageSize) {
        // Both keywords get the same choices and sizes in points, 595 x 842 for A4 and 612 x 792
        // for Letter. The PaperDimension lines below repeat these numbers, so the two places must
        // change together.
        for (const char* key : {"PageSize", "PageRegion"}) {
            t += std::string("*OpenUI *") + key + ": PickOne\n*Default" + key + ": A4\n";
            t += std::string("*") + key + " A4: \"<</PageSize[595 842]>>setpagedevice\"\n";
            t += std::string("*") + key + " Letter: \"<</PageSize[612 792]>>setpagedevice\"\n";
            t += std::string("*CloseUI: *") + key + "\n";
        }
        t += "*DefaultImageableArea: A4\n*ImageableArea A4: \"12 12 583 830\"\n";
        t += "*ImageableArea Letter: \"12 12 600 780\"\n";
        t += "*DefaultPaperDimension: A4\n*PaperDimension A4: \"595 842\"\n*PaperDimension Letter: \"612 792\"\n";
    }
    for (const PpdOption& o : options) {
        // The default is written without looking it up among the choices, so a test can name one
        // that has no choice line.
        t += "*OpenUI *" + o.keyword + ": PickOne\n*Default" + o.keyword + ": " + o.defaultChoice + "\n";
        for (const std::string& c : o.choices)
            t += "*" + o.keyword + " " + c + ": \"\"\n";
        t += "*CloseUI: *" + o.keyword + "\n";
    }
    return t;
}

}  // namespace jomvptest
