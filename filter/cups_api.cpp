#include "cups_api.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace zosl {

ppd_file_t* PpdOpen(const char* path)
{
    return path ? ppdOpenFile(path) : nullptr;
}

void PpdClose(ppd_file_t* ppd)
{
    if (ppd)
        ppdClose(ppd);
}

void PpdMarkDefaults(ppd_file_t* ppd)
{
    ppdMarkDefaults(ppd);
}

int PpdMarkJobOptions(ppd_file_t* ppd, int num_options, cups_option_t* options)
{
    return cupsMarkOptions(ppd, num_options, options);
}

int PpdMarkOption(ppd_file_t* ppd, const char* keyword, const char* choice)
{
    return ppdMarkOption(ppd, keyword, choice);
}

const char* PpdMarkedChoice(ppd_file_t* ppd, const char* keyword)
{
    if (!ppd || !keyword)
        return nullptr;
    ppd_choice_t* choice = ppdFindMarkedChoice(ppd, keyword);
    return choice ? choice->choice : nullptr;
}

bool PpdIsMarked(ppd_file_t* ppd, const char* keyword, const char* choice)
{
    return ppd && ppdIsMarked(ppd, keyword, choice) != 0;
}

const char* PpdAttrValue(ppd_file_t* ppd, const char* name)
{
    if (!ppd || !name)
        return nullptr;
    ppd_attr_t* attr = ppdFindAttr(ppd, name, nullptr);
    return attr ? attr->value : nullptr;
}

bool RasterReadHeader(cups_raster_t* raster, cups_page_header_t* header)
{
    return raster && cupsRasterReadHeader(raster, header) != 0;
}

}  // namespace zosl

#pragma GCC diagnostic pop
