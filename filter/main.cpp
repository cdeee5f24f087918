// rastertozosl: CUPS raster filter. Its job flow is not built yet.
#include <cstdio>

int main()
{
    fputs("ERROR: rastertozosl is not built yet\n", stderr);
    return 1;
}
