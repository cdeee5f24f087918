// rastertozosl: CUPS raster filter writing PJL and ZOSL print jobs.
#include "job_flow.h"

int main(int argc, char* argv[])
{
    return zosl::RunFilter(argc, argv, zosl::UnrenderedPageContent());
}
