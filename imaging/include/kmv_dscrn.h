/*
 * Descreen with working-resolution scaling: the stage that removes the halftone screen
 * from scans of printed matter, its scaling and window loops and its line functions.
 */
#ifndef JOMVP_KMV_DSCRN_H
#define JOMVP_KMV_DSCRN_H

#include "kmvcms.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of the descreen module. */
enum {
    KMV_DSCRN_ERR_RECORD = -1900,       /* DscrnScaleInfo not allocated */
    KMV_DSCRN_ERR_ACCUM = -1901,        /* vertical down-scale accumulator not allocated */
    KMV_DSCRN_ERR_UP_LINE_A = -1902,    /* previous up-scaled line not allocated */
    KMV_DSCRN_ERR_UP_LINE_B = -1903,    /* current up-scaled line not allocated */
    KMV_DSCRN_ERR_COPY_WINDOW = -1904,  /* full-resolution window not allocated */
    KMV_DSCRN_ERR_FIRST_PASS = -1905,   /* first-pass lines not allocated */
    KMV_DSCRN_ERR_WINDOW = -1906,       /* smoothing window not allocated */
    KMV_DSCRN_ERR_EDGE_TABLE = -1907,   /* edge table not allocated */
    KMV_DSCRN_ERR_WORK_DPI = -1908,     /* the mode gives no positive working resolution (m mod 10 of 7 to 9) */
    KMV_DSCRN_ERR_DEPTH = -1909,        /* full-resolution methods on 16-bit input (8-bit filters only) */
    KMV_DSCRN_ERR_RESOLUTION = -1910,   /* negative resolution, or one whose products overflow 32 bits */
    KMV_DSCRN_ERR_WORK_WIDTH = -1911,   /* the working line has no pixel */
    KMV_DSCRN_ERR_SLOTS = -1912,        /* the slot table is full */
    KMV_DSCRN_ERR_TABLES = -1913        /* resampling tables or luma mask not allocated */
};

/* Line function of the windows: (working width, working line bytes, window, job) writes the
 * descreened line over the job's current line. */
typedef void (*KMVDscrnFn)(int width, int stride, uint8_t* window, int job);

/* Scaling loops (slots) and horizontal scalers. */
KMV_EXPORT void DownDscrnXFloat8(int job);
KMV_EXPORT void DownDscrnXFloat16(int job);
KMV_EXPORT void DownDscrnYLoop8(int job);
KMV_EXPORT void DownDscrnYLoop16(int job);
KMV_EXPORT void UpDscrnXFloat8(int job);
KMV_EXPORT void UpDscrnXFloat16(int job);
KMV_EXPORT void UpDscrnYFirstLoop(int job);
KMV_EXPORT void UpDscrnYMiddleLoop(int job);
KMV_EXPORT void UpDscrnYLastLoop(int job);
KMV_EXPORT void UpDscrnYRepeatLoop8(int job);
KMV_EXPORT void UpDscrnYRepeatLoop16(int job);

/* Window loops of the smoothing and of the full-resolution methods. */
KMV_EXPORT void DscrnFilterFirstLoop(int job);
KMV_EXPORT void DscrnFilterMiddleLoop(int job);
KMV_EXPORT void DscrnFilterLastLoop(int job);
KMV_EXPORT void DscrnPcCopyFirstLoop(int job);
KMV_EXPORT void DscrnPcCopyMiddleLoop(int job);
KMV_EXPORT void DscrnPcCopyLastLoop(int job);

/* RGB to luma/chroma and back around the full-resolution methods. */
KMV_EXPORT void DscrnRGB2YCC(int job);
KMV_EXPORT void DscrnYCC2RGB(int job);

#ifdef __cplusplus
}

/* The descreen line functions, exported under their C++ names (int, int, unsigned char*, int). */
KMV_EXPORT void Descreen24Smooth5(int width, int stride, unsigned char* window, int job);
KMV_EXPORT void Descreen48Smooth5(int width, int stride, unsigned char* window, int job);
KMV_EXPORT void Descreen24Smooth3(int width, int stride, unsigned char* window, int job);
KMV_EXPORT void Descreen48Smooth3(int width, int stride, unsigned char* window, int job);
KMV_EXPORT void Descreen24Smooth5YCC(int width, int stride, unsigned char* window, int job);
KMV_EXPORT void Descreen24Gradin5RGB(int width, int stride, unsigned char* window, int job);
KMV_EXPORT void Descreen24Gradin5YCC(int width, int stride, unsigned char* window, int job);
KMV_EXPORT void Descreen24Sharp3YCC(int width, int stride, unsigned char* window, int job);
KMV_EXPORT void Descreen24Sharp5YCC(int width, int stride, unsigned char* window, int job);
KMV_EXPORT void Descreen24PcCopy3(int width, int stride, unsigned char* window, int job);
KMV_EXPORT void Descreen24PcCopy5(int width, int stride, unsigned char* window, int job);
KMV_EXPORT void Descreen24DspCopy5(int width, int stride, unsigned char* window, int job);
KMV_EXPORT void Descreen24PcCopy_lut(int width, int stride, unsigned char* window, int job);
#endif

#endif
