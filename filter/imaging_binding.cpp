/*
 * Opens the imaging library at run time and fills a table of function pointers from it. Loading is
 * all or nothing for the entry points the filter needs: if one is missing, the library is closed
 * again and the table emptied. The pointers are valid only until UnloadImagingLibrary.
 */
#include "imaging_binding.h"

#include <cstdio>
#include <dlfcn.h>

#include "fixed_paths.h"

namespace zosl {

namespace {

// Static because *error points here after the load returns; the next failed load overwrites it.
char g_loadError[512];

void* OpenLibrary(const char* absolute)
{
    char path[4096];
    if (jomvp_root_path(path, sizeof path, absolute) != 0)
        return nullptr;
    return dlopen(path, RTLD_LAZY);
}

// Fn is deduced from the slot, so the cast follows the signature declared in ImagingEntryPoints;
// dlsym itself checks only the name.
template <typename Fn>
bool Bind(void* handle, const char* name, Fn*& slot)
{
    slot = reinterpret_cast<Fn*>(dlsym(handle, name));
    return slot != nullptr;
}

}  // namespace

int LoadImagingLibrary(ImagingLibrary* library, const char** error)
{
    UnloadImagingLibrary(library);
    void* handle = OpenLibrary(JOMVP_LIBRARY_PATH);
    if (!handle)
        handle = OpenLibrary(JOMVP_LIBRARY_PATH_ALT);
    if (!handle) {
        // dlerror describes the latest failure, so when both paths were tried the text concerns
        // the alternative one. It may be null if no path fitted the buffer and dlopen was not
        // reached.
        const char* why = dlerror();
        snprintf(g_loadError, sizeof g_loadError, "ERROR: kmvcmsmac open fail:%s\n", why ? why : "");
        *error = g_loadError;
        return 1;
    }
    library->handle = handle;
    dlerror();

    ImagingEntryPoints& fn = library->fn;
    const char* missing = nullptr;
    // Keeps the first missing name for the message while the remaining entry points are still
    // looked up.
    auto need = [&](bool bound, const char* name) {
        if (!bound && !missing)
            missing = name;
    };
    need(Bind(handle, "KMVCMS", fn.KMVCMS), "KMVCMS");
    need(Bind(handle, "InitKMVCMS", fn.InitKMVCMS), "InitKMVCMS");
    need(Bind(handle, "CreateKMVCMS", fn.CreateKMVCMS), "CreateKMVCMS");
    need(Bind(handle, "EndKMVCMS", fn.EndKMVCMS), "EndKMVCMS");
    // Bound for other hosts' use; the filter does not call these two.
    Bind(handle, "StartColorAdjust", fn.StartColorAdjust);
    need(Bind(handle, "StartAdjustJob", fn.StartAdjustJob), "StartAdjustJob");
    if (!Bind(handle, "UpdateScreenThread", fn.UpdateScreenThread)) {
        fputs("INFO: pfUpdateScreenThread = NULL\n", stderr);
        need(false, "UpdateScreenThread");
    }
    Bind(handle, "UpdateScreenTRC", fn.UpdateScreenTRC);
    need(Bind(handle, "UpdateScreenTonerTRC", fn.UpdateScreenTonerTRC), "UpdateScreenTonerTRC");
    need(Bind(handle, "UpdateHaldenTonerSave", fn.UpdateHaldenTonerSave), "UpdateHaldenTonerSave");

    if (missing) {
        snprintf(g_loadError, sizeof g_loadError, "ERROR: The imaging library lacks %s.\n", missing);
        *error = g_loadError;
        UnloadImagingLibrary(library);
        return 1;
    }
    return 0;
}

void UnloadImagingLibrary(ImagingLibrary* library)
{
    if (library->handle)
        dlclose(library->handle);
    library->handle = nullptr;
    // With the handle and pointers cleared, a second unload does nothing and no pointer into the
    // closed library remains.
    library->fn = ImagingEntryPoints{};
}

}  // namespace zosl
