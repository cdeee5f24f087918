/*
 * Spatial filters for scan and copy jobs: the filter request (global or per job), the
 * preset 5x5 kernels, the filter stage's loops and the filter and sharpen line functions.
 */
#ifndef JOMVP_KMV_FILTER_H
#define JOMVP_KMV_FILTER_H

#include "kmvcms.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of the filter module. */
enum {
    KMV_FILTER_ERR_RECORD = -1400,   /* filter record not allocated */
    KMV_FILTER_ERR_NO_JOB = -1401,   /* StartFilterJob: the handle names no active job;
                                        CheckFilter: window not allocated */
    KMV_FILTER_ERR_MISSING = -1402,  /* StartFilterJob: a type above 1 lacks a size or the kernel;
                                        CheckFilter: row pointers not allocated */
    KMV_FILTER_ERR_TAP_SUM = -1403,  /* StartFilterJob: the convolution's X taps fail their sum */
    KMV_FILTER_ERR_REQUEST = -1404,  /* a request no filter can serve: a size outside 1..255 or an
                                        even one for a kernel, a preset row outside 0..19, a
                                        convolution with a gain and no kernel, a shift code outside
                                        -23..7, a negative limit, a Brennic level of 27 or less, a
                                        3x3 sharpen of another size */
    KMV_FILTER_ERR_NO_16BIT = -1405, /* CheckFilter: a 16-bit job asks for a convolution, an adjust
                                        or a one-layer filter, which have no 16-bit counterpart */
    KMV_FILTER_ERR_SCRATCH = -1406,  /* CheckFilter: the line function's work area not allocated */
    KMV_FILTER_ERR_WINDOW = -1407,   /* CheckFilter: window beyond 32 bits, or the slot table is full */
    KMV_FILTER_ERR_BUILT = -1408     /* StartFilterJob: the job's filter stage is already running */
};

/* Per-line filter function: (width in pixels, window lines, bytes per line, window, job)
 * writes the filtered centre row of the window over the job's pixelLine. */
typedef void (*KMVFilterLineFn)(uint32_t width, uint32_t ysize, uint32_t lineBytes, uint8_t* window, int job);

/* The filter request (exported object FilterSet) and a job's filter record. */
struct FilterSet {
    int32_t FilterSlot;        /* slot of the stage (set at installation) */
    int32_t FilterXSize;       /* kernel width; 0 selects the default adjust filter */
    int32_t FilterYSize;       /* kernel height = window lines; 0 selects the default adjust filter */
    int32_t FilterXYSum;       /* signed sum of the (X) taps, 1 when 0; 0 without a kernel */
    int32_t FilterGain;        /* unsharp gain; adjust divisor; 0 for the sharpens */
    int32_t FilterClamp;       /* limit, Brennic level, adjust level, or preset row */
    int32_t FilterSavedResume; /* resumeSlot saved during the flush; -1 = endSlot */
    int32_t FilterHeldLines;   /* lines held in the window */
    int8_t* FilterKernel;      /* the record's own kernel copy, or null */
    uint8_t* FilterWindow;     /* FilterYSize lines of lineBytes bytes */
    uint8_t** FilterRows;      /* FilterYSize row pointers, set by the line function */
    KMVFilterLineFn FilterFunc; /* the line function; null: no filter requested */
};

#if defined(__i386__)
KMV_STATIC_ASSERT(sizeof(struct FilterSet) == 48, "FilterSet is 48 bytes on i386");
#endif

/* The pending global request, zero at load; taken and cleared by the next CreateKMVCMS. */
KMV_EXPORT extern struct FilterSet FilterSet;

/* Preset 5x5 separable kernels, 20 rows of 13 signed bytes: X taps 0-4, Y taps 5-9,
 * X offset, Y offset, shift code. */
KMV_EXPORT extern const int8_t KMVCopyFilter[20][13];
KMV_EXPORT extern const int8_t KMVADFCopyFilter[20][13];
KMV_EXPORT extern const int8_t KMVFTPCopyFilter[20][13];
KMV_EXPORT extern const int8_t KMVMonoFaxFilter[20][13];
KMV_EXPORT extern const int8_t KMVColorFaxFilter[20][13];

/* Requests. Types: 1 convolution, 2 standard, 3 unsharp with gain and limit, 4 one-layer;
 * any other type a sharpen (gain 1 Mirel, 2 Brennic) or the default adjust filter. */
KMV_EXPORT int StartFilterSetting(int type, int gain, int clamp, int xsize, int ysize, char* kernel);
KMV_EXPORT int StartFilterJob(int job, int type, int gain, int clamp, int xsize, int ysize, char* kernel);
KMV_EXPORT int StartFilterArray(int xsize, int ysize, char* kernel);
KMV_EXPORT int StartFilterThermal(int gain, int clamp, char* kernel);
KMV_EXPORT int StartFilterQuick(int mode, int gain, int clamp);
KMV_EXPORT int StartFilter(int mode);

/* The stage's loops (installer, switch and release are declared in kmvcms.h). */
KMV_EXPORT void FilterFirstLoop(int job);
KMV_EXPORT void FilterMiddleLoop(int job);
KMV_EXPORT void FilterLastLoop(int job);

/* Line functions. */
KMV_EXPORT void Sharpen24Mirel(uint32_t width, uint32_t ysize, uint32_t lineBytes, uint8_t* window, int job);
KMV_EXPORT void Sharpen48Mirel(uint32_t width, uint32_t ysize, uint32_t lineBytes, uint8_t* window, int job);
KMV_EXPORT void Sharpen24Brennic(uint32_t width, uint32_t ysize, uint32_t lineBytes, uint8_t* window, int job);
KMV_EXPORT void Sharpen48Brennic(uint32_t width, uint32_t ysize, uint32_t lineBytes, uint8_t* window, int job);
KMV_EXPORT void Filter24Standard(uint32_t width, uint32_t ysize, uint32_t lineBytes, uint8_t* window, int job);
KMV_EXPORT void Filter48Standard(uint32_t width, uint32_t ysize, uint32_t lineBytes, uint8_t* window, int job);
KMV_EXPORT void Filter24StdClamp(uint32_t width, uint32_t ysize, uint32_t lineBytes, uint8_t* window, int job);
KMV_EXPORT void Filter48StdClamp(uint32_t width, uint32_t ysize, uint32_t lineBytes, uint8_t* window, int job);
KMV_EXPORT void Filter24Convolute(uint32_t width, uint32_t ysize, uint32_t lineBytes, uint8_t* window, int job);
KMV_EXPORT void Filter24Std1Layer(uint32_t width, uint32_t ysize, uint32_t lineBytes, uint8_t* window, int job);
KMV_EXPORT void Filter24Adjust3x3(uint32_t width, uint32_t ysize, uint32_t lineBytes, uint8_t* window, int job);
KMV_EXPORT void Filter24Adjust5x5(uint32_t width, uint32_t ysize, uint32_t lineBytes, uint8_t* window, int job);

#ifdef __cplusplus
}

/* Exported under their C++ names. */
KMV_EXPORT int StartConvolution(int xsize, int ysize, char* kernel);
KMV_EXPORT void Filter24Adjust5x5a(unsigned long width, unsigned long ysize, unsigned long lineBytes,
                                   unsigned char* window, int job);
#endif

#endif
