/*
 * Output scaling: resamples the job's output line by HTScaleX and HTScaleY
 * (1/10000, 10000 = 1:1), horizontally in place and vertically by dropping,
 * repeating, averaging or interpolating whole lines.
 */
#ifndef JOMVP_KMV_SCALE_H
#define JOMVP_KMV_SCALE_H

#include "kmvcms.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The stage record (the job's scaleOutputRec). */
typedef struct ScaleOutputInfo {
    int32_t lineBytesOut;    /* bytes of one interleaved output line */
    int32_t ySlot;           /* slot of the interpolating vertical up-scaler */
    int32_t yAccumulator;    /* vertical phase, carried from line to line */
    int32_t widthOut;        /* output pixels per line */
    int32_t fillValue;       /* white of the output code */
    int32_t savedResumeSlot; /* -1 = endSlot */
    uint32_t** planeSums;    /* planar area down-scaler: one sum line per channel */
    uint32_t* lineSums;      /* interleaved area down-scaler */
    int32_t xStep;
    int32_t xPitch;
    int32_t xHalf;
    int32_t xUnit;
    int32_t xShift;
    int32_t yStep;
    int32_t yPitch;
    int32_t yHalf;
    int32_t yUnit;
    int32_t yShift;
    uint8_t interpolate;     /* HTMethod bit 0x100 */
    uint8_t channels;        /* ChannelNumber(HTColorO) */
    uint8_t** olderPlanes;   /* saved planar lines of the vertical up-scalers */
    uint8_t** newerPlanes;
    uint8_t* olderLine;      /* saved interleaved lines of the vertical up-scalers */
    uint8_t* newerLine;
} ScaleOutputInfo;

/* Horizontal scalers: planar, interleaved 8-bit, interleaved 16-bit. */
KMV_EXPORT void DownScaleXInt(int job);
KMV_EXPORT void DownScaleInXInt(int job);
KMV_EXPORT void DownScaleInXInt16(int job);
KMV_EXPORT void UpScaleXInt(int job);
KMV_EXPORT void UpScaleInXInt(int job);
KMV_EXPORT void UpScaleInXInt16(int job);
KMV_EXPORT void DownScaleXFloat(int job);
KMV_EXPORT void DownScaleInXFloat(int job);
KMV_EXPORT void DownScaleInXFloat16(int job);
KMV_EXPORT void UpScaleXFloat(int job);
KMV_EXPORT void UpScaleInXFloat(int job);
KMV_EXPORT void UpScaleInXFloat16(int job);

/* Vertical scalers. */
KMV_EXPORT void DownScaleYQuickLoop(int job);
KMV_EXPORT void DownScaleInYQuickLoop(int job);
KMV_EXPORT void UpScaleYQuickLoop(int job);
KMV_EXPORT void UpScaleInYQuickLoop(int job);
KMV_EXPORT void UpScaleYQuickRepeatLoop(int job);
KMV_EXPORT void UpScaleInYQuickRepeatLoop(int job);
KMV_EXPORT void DownScaleYLoop(int job);
KMV_EXPORT void DownScaleInYLoop(int job);
KMV_EXPORT void DownScaleInYLoop16(int job);
KMV_EXPORT void UpScaleYFirstLoop(int job);
KMV_EXPORT void UpScaleInYFirstLoop(int job);
KMV_EXPORT void UpScaleInYFirstLoop16(int job);
KMV_EXPORT void UpScaleYMiddleLoop(int job);
KMV_EXPORT void UpScaleInYMiddleLoop(int job);
KMV_EXPORT void UpScaleInYMiddleLoop16(int job);
KMV_EXPORT void UpScaleYLastLoop(int job);
KMV_EXPORT void UpScaleInYLastLoop(int job);
KMV_EXPORT void UpScaleInYLastLoop16(int job);
KMV_EXPORT void UpScaleYRepeatLoop(int job);
KMV_EXPORT void UpScaleInYRepeatLoop(int job);
KMV_EXPORT void UpScaleInYRepeatLoop16(int job);

#ifdef __cplusplus
}
#endif

#endif
