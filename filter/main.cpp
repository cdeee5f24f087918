// rastertozosl: CUPS raster filter writing PJL and ZOSL print jobs.
#include "job_flow.h"
#include "page_render.h"

int main(int argc, char* argv[])
{
    static zosl::ImagingLibrary library;
    return zosl::RunFilter(argc, argv, zosl::LibraryPageContent(&library));
}
