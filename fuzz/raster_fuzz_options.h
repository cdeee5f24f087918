// The job option strings of the raster stream target, chosen by the first
// byte of an input; the seed generator writes seeds for each of them.
#ifndef JOMVP_FUZZ_RASTER_FUZZ_OPTIONS_H
#define JOMVP_FUZZ_RASTER_FUZZ_OPTIONS_H

#include <cstddef>
#include <string>

#include "filter_ppd.h"

namespace fuzzseed {

inline constexpr const char* kRasterJobOptions[] = {
    "",
    "QZSaveBlankSheet=True ImageRotation=True",
    "DrvDuplex=DrvDuplexNoTumble",
    "DrvDuplex=DrvDuplexTumble ImageRotation=True QZSaveBlankSheet=True",
    "Collate=True",
    "Collate=True DrvDuplex=DrvDuplexNoTumble",
    "MediaType=Covers TonerMode=2 Resolution=1200dpi ImageType=Photo",
    "ColorModel=Gray Screen=Gradation GrayGuarantee=ON IAM=Complementary QZColorDensityCyanHigh=+3",
};
inline constexpr size_t kRasterJobOptionCount = sizeof kRasterJobOptions / sizeof kRasterJobOptions[0];

// The PPD of the raster stream target: the driver's model and resolutions and
// every option the strings above name, with the driver's choices.
inline std::string RasterJobPpd()
{
    return jomvptest::TestPpdText(
        {
            {"Resolution", "600dpi", {"600dpi", "1200dpi"}},
            {"ColorModel", "RGB", {"RGB", "Gray"}},
            {"MediaType", "Plain", {"Plain", "Thick", "Covers"}},
            {"DrvDuplex", "None", {"None", "DrvDuplexNoTumble", "DrvDuplexTumble"}},
            {"Collate", "False", {"True", "False"}},
            {"ImageRotation", "False", {"True", "False"}},
            {"TonerMode", "Off", {"Off", "1", "2", "3"}},
            {"ImageType", "TextPhoto", {"TextPhoto", "Photo"}},
            {"IAM", "Normal", {"Normal", "Complementary"}},
            {"GrayGuarantee", "OFF", {"OFF", "ON"}},
            {"Screen", "Auto", {"Auto", "Gradation"}},
            {"QZSaveBlankSheet", "False", {"True", "False"}},
            {"QZColorDensityCyanHigh", "0", {"0", "+3"}},
        },
        true, "*Product: \"(Mervale 3825)\"\n");
}

}  // namespace fuzzseed

#endif
