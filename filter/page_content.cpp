/*
 * Provides a PageContent that accepts a page's lines without using them and reports the error only
 * when compressed planes are requested.
 */
#include "page_content.h"

namespace zosl {

namespace {

int BeginNothing(void*, const PageSetup&, const char**)
{
    return 0;
}

void IgnoreLine(void*, int, const uint8_t*, uint32_t) {}

void Nothing(void*) {}

int RefuseCompress(void*, ZoslPageHeader*, const uint8_t*[4], const char** error)
{
    *error = "ERROR: Page rendering is not available.\n";
    return 1;
}

}  // namespace

PageContent UnrenderedPageContent()
{
    // The remaining callbacks stay null, which PageContent permits.
    return PageContent{nullptr, BeginNothing, IgnoreLine, Nothing, RefuseCompress, Nothing};
}

}  // namespace zosl
