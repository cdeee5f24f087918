/*
 * A host that loads the library, unloads it and loads it again in one process:
 * reload_host LIBRARY. After each unload it asks the loader whether the library
 * is still in memory (RTLD_NOLOAD) and prints "loaded N", "unloaded N" or
 * "still loaded N". Written in C, so the host itself brings no C++ runtime.
 */
#include <dlfcn.h>
#include <stdio.h>

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: reload_host LIBRARY\n");
        return 2;
    }
    for (int round = 1; round <= 2; round++) {
        void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
        if (lib == NULL) {
            fprintf(stderr, "reload_host: %s\n", dlerror());
            return 1;
        }
        printf("loaded %d\n", round);
        if (dlclose(lib) != 0) {
            fprintf(stderr, "reload_host: %s\n", dlerror());
            return 1;
        }
        void* still = dlopen(argv[1], RTLD_NOW | RTLD_NOLOAD);
        printf("%s %d\n", still != NULL ? "still loaded" : "unloaded", round);
        if (still != NULL)
            dlclose(still);
    }
    return 0;
}
