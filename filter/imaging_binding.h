// The imaging library as the filter uses it: loaded at start-up with the
// dynamic loader from its fixed paths, ten entry points bound by name. The
// filter never links the library; its headers give only the record types.
#ifndef ZOSL_IMAGING_BINDING_H
#define ZOSL_IMAGING_BINDING_H

#include "kmv_adjust.h"
#include "kmvcms.h"

namespace zosl {

struct ImagingEntryPoints {
    int (*KMVCMS)(int job, uint8_t* pixels, uint8_t* tags, int lines, int firstLine);
    int (*InitKMVCMS)(HTSettings* settings);
    int (*CreateKMVCMS)(int job);
    int (*EndKMVCMS)(int job);
    int32_t (*StartColorAdjust)(const AdjustSetRecord* record);
    int32_t (*StartAdjustJob)(int32_t job, const AdjustSetRecord* record);
    int (*UpdateScreenThread)(int job, int step, int start);
    int (*UpdateScreenTRC)(int job, const signed char* adj);
    int (*UpdateScreenTonerTRC)(int job, int tonerSave, const signed char* adj);
    int (*UpdateHaldenTonerSave)(int job, int level);
};

struct ImagingLibrary {
    void* handle = nullptr;
    ImagingEntryPoints fn{};
};

// Loads the library (unloading a held one first) and binds the entry
// points. Returns 0, or the exit status 1 with *error set to the line for
// standard error: the library cannot be loaded, or it lacks an entry point
// that the filter calls. A missing UpdateScreenThread is also reported with
// its INFO line first.
int LoadImagingLibrary(ImagingLibrary* library, const char** error);
void UnloadImagingLibrary(ImagingLibrary* library);

}  // namespace zosl

#endif
