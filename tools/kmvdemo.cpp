// kmvdemo: a small host of the imaging library. It loads the library at run
// time, as the filter does, renders a few RGB lines through some chains and
// prints every output line it receives.
//
//   kmvdemo [library-path]
//
// Without a path it loads $JOMVP_ROOT/usr/lib/jomvp1kern.so, else the library
// of the build tree next to this program.
#include "fixed_paths.h"
#include "kmvcms.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using InitFn = int (*)(HTSettings*);
using CreateFn = int (*)(int);
using PushFn = int (*)(int, uint8_t*, uint8_t*, int, int);
using EndFn = int (*)(int);

struct Library {
    InitFn init;
    CreateFn create;
    PushFn push;
    EndFn end;
};

uint8_t hostLine[1 << 16];
size_t printBytes = 0;
int outputLine = 0;

uint8_t* GetLineBuffer()
{
    memset(hostLine, 0, sizeof hostLine);
    return hostLine;
}

void PutLine(int left, int right, int, int)
{
    printf("  line %d [%d,%d):", outputLine++, left, right);
    for (size_t i = 0; i < printBytes; i++)
        printf(" %02x", hostLine[i]);
    printf("\n");
}

void SkipLines(int lines)
{
    printf("  skip %d lines\n", lines);
}

std::string DefaultLibrary()
{
    char path[PATH_MAX];
    if (jomvp_root_path(path, sizeof path, JOMVP_LIBRARY_PATH) == 0 && access(path, R_OK) == 0)
        return path;
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = '\0';
        std::string dir(self);
        dir = dir.substr(0, dir.rfind('/'));
        for (const char* rel : {"/../jomvp1kern.so", "/jomvp1kern.so"}) {
            const std::string candidate = dir + rel;
            if (access(candidate.c_str(), R_OK) == 0)
                return candidate;
        }
    }
    return JOMVP_LIBRARY_PATH;
}

void Run(const Library& lib, const char* title, HTSettings s, size_t bytesPerLine, int lines = 4)
{
    printf("%s\n", title);
    printBytes = bytesPerLine;
    outputLine = 0;
    const int job = lib.init(&s);
    if (job < 0) {
        printf("  InitKMVCMS: %d\n", job);
        return;
    }
    const int built = lib.create(job);
    if (built < 0) {
        printf("  CreateKMVCMS: %d\n", built);
        lib.end(job);
        return;
    }
    const int width = s.HTWidth;
    std::vector<uint8_t> line(static_cast<size_t>(width) * 3);
    for (int y = 0; y < lines; y++) {
        for (int x = 0; x < width; x++) {
            line[x * 3 + 0] = static_cast<uint8_t>(x * 255 / (width - 1));
            line[x * 3 + 1] = static_cast<uint8_t>(y * 85);
            line[x * 3 + 2] = static_cast<uint8_t>(255 - x * 255 / (width - 1));
        }
        // Line 3 is sent as line 5: the host skips two lines.
        lib.push(job, line.data(), nullptr, 1, y < 3 ? y : y + 2);
    }
    lib.end(job);
}

HTSettings Base(int width, uint8_t colorO, uint32_t method)
{
    HTSettings s;
    memset(&s, 0, sizeof s);
    s.GetLineBuffer = GetLineBuffer;
    s.PutLine = PutLine;
    s.SkipLines = SkipLines;
    s.HTMethod = method;
    s.HTWidth = width;
    s.HTScaleX = 10000;
    s.HTScaleY = 10000;
    s.HTMediaI = 1;
    s.HTMediaO = 1;
    s.HTResolute = 12;
    s.HTColorI = KMV_COLOR_RGB;
    s.HTColorO = colorO;
    s.HTQualityX = 2;
    s.HTLevels = 2222;
    s.HTFormat = 2;
    return s;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string path = argc > 1 ? argv[1] : DefaultLibrary();
    void* handle = dlopen(path.c_str(), RTLD_NOW);
    if (handle == nullptr) {
        fprintf(stderr, "ERROR: kmvcmsmac open fail:%s\n", dlerror());
        return 1;
    }
    Library lib;
    lib.init = reinterpret_cast<InitFn>(dlsym(handle, "InitKMVCMS"));
    lib.create = reinterpret_cast<CreateFn>(dlsym(handle, "CreateKMVCMS"));
    lib.push = reinterpret_cast<PushFn>(dlsym(handle, "KMVCMS"));
    lib.end = reinterpret_cast<EndFn>(dlsym(handle, "EndKMVCMS"));
    if (!lib.init || !lib.create || !lib.push || !lib.end) {
        fprintf(stderr, "ERROR: %s lacks the job interface\n", path.c_str());
        dlclose(handle);
        return 1;
    }
    printf("library %s\n", path.c_str());
    const int width = 8;
    Run(lib, "RGB in, RGB out (plain copy):", Base(width, KMV_COLOR_RGB, 0), width * 3);
    Run(lib, "RGB in, CMYK out (default formulas, plain):", Base(width, KMV_COLOR_CMYK, 0x3), width * 4);
    Run(lib, "RGB in, CMYK out (default formulas, screened to 2 bits, 4 planes):", Base(width, KMV_COLOR_CMYK, 0x43),
        4 * width * 2 / 8);
    // Descreen at half the input resolution: its quotients are taken in float (at 400 dpi with
    // reciprocals that round below 1/I and 1/2I in float).
    HTSettings descreen = Base(width, KMV_COLOR_RGB, 0x200);
    descreen.HTResolute = 8;
    descreen.HTDescreen = 4;
    Run(lib, "RGB in, RGB out (descreened at half of 400 dpi):", descreen, width * 3, 12);
    dlclose(handle);
    return 0;
}
