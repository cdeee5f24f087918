/*
 * Halftoning: the halftone stage, the screening method and its density, toner-save and
 * row-phase controls, and the built-in screen and density tables.
 */
#ifndef JOMVP_KMV_HALFTONE_H
#define JOMVP_KMV_HALFTONE_H

#include "kmvcms.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of the halftone module. */
enum {
    KMV_HT_ERR_RECORD = -1300,       /* halftone record not allocated */
    KMV_HT_ERR_CHANNELS = -1301,     /* per-channel arrays not allocated */
    KMV_HT_ERR_OUTDATA = -1302,      /* packed output line not allocated */
    KMV_HT_ERR_PLANEPTR = -1303,     /* plane pointer table not allocated */
    KMV_HT_ERR_NO_JOB = -1304,       /* the handle names no active job (or it has no halftone record) */
    KMV_HT_ERR_LAYOUT = -1305,       /* the line function would write outside its own planes of outData */
    KMV_DIFFUSION_ERR_UNAVAILABLE = -1338, /* error diffusion is not available in this build */
    KMV_SCREEN_ERR_RECORD = -1350,   /* screen record not allocated */
    KMV_SCREEN_ERR_TILES = -1351,    /* tile table not allocated */
    KMV_SCREEN_ERR_MATRICES = -1352, /* matrix pointer table not allocated */
    KMV_SCREEN_ERR_SLOTS = -1353,    /* the slot table is full */
    KMV_SCREEN_ERR_FILE_MATRIX = -1354,    /* matrix from the screen file not allocated */
    KMV_SCREEN_ERR_BUILTIN_MATRIX = -1355, /* built-in matrix copy not allocated */
    KMV_DITHER_ERR_UNAVAILABLE = -1356     /* ordered dither is not available in this build */
};

/* The screen record of a job (SourceInfo.screenRec). */
typedef struct ScreenInfo {
    int32_t rowPhase;      /* tile row of a line = rowPhase mod tile height */
    int32_t rowStep;       /* added to rowPhase after every line */
    int32_t tonerSave;     /* 1: the toner-save functions map their input first */
    int32_t objects;       /* matrix sets, one per object class (1) */
    int16_t* tileGeometry; /* width, height per (object, channel), then one shift per channel */
    uint8_t** matrices;    /* objects x channels threshold matrices, owned by the job */
    uint8_t bitCode[8];    /* output bit codes */
} ScreenInfo;
typedef ScreenInfo ScreenJobInfo;

/* Halftone methods: installers and release functions. */
KMV_EXPORT int StartScreen(int job);
KMV_EXPORT int EndScreen(int job);
KMV_EXPORT int StartDiffusion(int job);
KMV_EXPORT int EndDiffusion(int job);
KMV_EXPORT int StartDither(int job);
KMV_EXPORT int EndDither(int job);

/* Screening line functions. */
KMV_EXPORT void ScreenBit2ShiftCMYK(int job);
KMV_EXPORT void ScreenBit2CMYK(int job);
KMV_EXPORT void ScreenBit2ShiftKey(int job);
KMV_EXPORT void ScreenBit2Key(int job);
KMV_EXPORT void ScreenBit2(int job);
KMV_EXPORT void ScreenBit2Draft(int job);
KMV_EXPORT void ScreenShiftCMYK(int job);
KMV_EXPORT void ScreenShiftKey(int job);
KMV_EXPORT void ScreenCMYK(int job);
KMV_EXPORT void ScreenFixCMYK(int job);
KMV_EXPORT void ScreenBit1(int job);
KMV_EXPORT void ScreenCMYK_CM(int job);
KMV_EXPORT void ScreenPlaneN(int job);
KMV_EXPORT void ScreenBitN(int job);
KMV_EXPORT void ScreenBit8(int job);
KMV_EXPORT void ScreenObjCMYK(int job);
KMV_EXPORT void ScreenObjBit1(int job);

/* Row phase and density of a job's screens (between CreateKMVCMS and the first line).
 * UpdateScreenThread: step, or -1 for a step below 1, a negative start or an inactive handle
 * (a job without a screen record stores nothing).
 * UpdateScreenTonerTRC: job, or -1 (adj null), -2 (no screen record), -3 (inactive handle). */
KMV_EXPORT int UpdateScreenThread(int job, int step, int start);
KMV_EXPORT int UpdateScreenTonerTRC(int job, int tonerSave, const signed char* adj);
KMV_EXPORT int UpdateScreenTRC(int job, const signed char* adj);

/* Toner-save input curve of the screening functions: (7 v + 5) / 10. */
KMV_EXPORT extern const uint8_t TONERSAVECURVE[256];

/* Density delta tables: 4 rows (yellow, magenta, cyan, black) of 255 steps -127..127. */
KMV_EXPORT extern const int8_t NormalCMYKLow[4 * 255];
KMV_EXPORT extern const int8_t NormalCMYKMid[4 * 255];
KMV_EXPORT extern const int8_t NormalCMYKHigh[4 * 255];
KMV_EXPORT extern const int8_t FinenessCMYKLow[4 * 255];
KMV_EXPORT extern const int8_t FinenessCMYKMid[4 * 255];
KMV_EXPORT extern const int8_t FinenessCMYKHigh[4 * 255];

/* Built-in screen sets: (width in bytes, height, shift) for cyan, magenta, yellow, black. */
#define KMV_SCREEN_SETS(X)                                                          \
    X(NormalScreenInfo1, 96, 6, 76, 96, 6, 20, 108, 6, 93, 108, 6, 15)              \
    X(NormalLinearScreenInfo1, 96, 6, 76, 96, 6, 20, 108, 6, 93, 108, 6, 15)        \
    X(NormalScreenInfo, 96, 6, 12, 96, 6, 20, 108, 6, 21, 108, 6, 15)               \
    X(NormalLinearScreenInfo, 96, 6, 12, 96, 6, 20, 108, 6, 21, 108, 6, 15)         \
    X(InspectionScreenInfo, 96, 6, 12, 96, 6, 20, 108, 6, 21, 108, 6, 15)           \
    X(NormalScreenInfoBar, 96, 6, 12, 96, 6, 20, 108, 6, 21, 108, 6, 15)            \
    X(FinenessScreenInfo, 60, 7, 11, 60, 7, 9, 96, 8, 24, 72, 8, 12)                \
    X(FinenessLinearScreenInfo, 60, 7, 11, 60, 7, 9, 96, 8, 24, 72, 8, 12)          \
    X(GradationScreenInfo, 99, 8, 16, 99, 8, 17, 108, 6, 21, 108, 6, 15)            \
    X(GradationLinearScreenInfo, 99, 8, 16, 99, 8, 17, 108, 6, 21, 108, 6, 15)      \
    X(GradationScreenInfoMono600, 64, 16, 48, 64, 16, 48, 64, 16, 48, 64, 16, 48)   \
    X(GradationScreenInfoMono600_v3, 64, 16, 48, 64, 16, 48, 64, 16, 48, 64, 16, 48) \
    X(GradationScreenInfoMonoBar600, 64, 16, 48, 64, 16, 48, 64, 16, 48, 64, 16, 48) \
    X(FinenessScreenInfoMono600, 32, 32, 0, 32, 32, 0, 32, 32, 0, 32, 32, 0)        \
    X(FinenessScreenInfoMono600_v3, 32, 32, 0, 32, 32, 0, 32, 32, 0, 32, 32, 0)     \
    X(GradationScreenInfoMono1200, 32, 32, 0, 32, 32, 0, 32, 32, 0, 32, 32, 0)      \
    X(GradationScreenInfoMono1200_v3, 32, 32, 0, 32, 32, 0, 32, 32, 0, 32, 32, 0)   \
    X(FinenessScreenInfoMonoBar600, 32, 32, 0, 32, 32, 0, 32, 32, 0, 32, 32, 0)     \
    X(FinenessScreenInfoMono1200, 24, 24, 0, 24, 24, 0, 24, 24, 0, 24, 24, 0)       \
    X(FinenessScreenInfoMono1200_v3, 24, 24, 0, 24, 24, 0, 24, 24, 0, 24, 24, 0)

/* Built-in threshold matrices: (name, width in bytes, height, tile shift of the description,
 * thresholds per pixel, tone bow in 1/16). The bow shapes the tone response of the generator
 * (0 spreads the thresholds evenly: the Linear sets). */
#define KMV_SCREEN_MATRICES(X)                          \
    X(NormalScreenCyan1, 96, 6, 76, 1, 4)               \
    X(NormalScreenMagenta1, 96, 6, 20, 1, 4)            \
    X(NormalScreenYellow1, 108, 6, 93, 1, 4)            \
    X(NormalScreenBlack1, 108, 6, 15, 1, 4)             \
    X(NormalLinearScreenCyan1, 96, 6, 76, 1, 0)         \
    X(NormalLinearScreenMagenta1, 96, 6, 20, 1, 0)      \
    X(NormalLinearScreenYellow1, 108, 6, 93, 1, 0)      \
    X(NormalLinearScreenBlack1, 108, 6, 15, 1, 0)       \
    X(NormalScreenCyan, 96, 6, 12, 3, 4)                \
    X(NormalScreenMagenta, 96, 6, 20, 3, 4)             \
    X(NormalScreenYellow, 108, 6, 21, 3, 4)             \
    X(NormalScreenBlack, 108, 6, 15, 3, 4)              \
    X(NormalScreenMono, 108, 6, 15, 3, 3)               \
    X(NormalLinearScreenCyan, 96, 6, 12, 3, 0)          \
    X(NormalLinearScreenMagenta, 96, 6, 20, 3, 0)       \
    X(NormalLinearScreenYellow, 108, 6, 21, 3, 0)       \
    X(NormalLinearScreenBlack, 108, 6, 15, 3, 0)        \
    X(InspectionScreenCyan, 96, 6, 12, 3, 2)            \
    X(InspectionScreenMagenta, 96, 6, 20, 3, 2)         \
    X(InspectionScreenYellow, 108, 6, 21, 3, 2)         \
    X(InspectionScreenBlack, 108, 6, 15, 3, 2)          \
    X(NormalScreenBarCyan, 96, 6, 12, 3, 6)             \
    X(NormalScreenBarMagenta, 96, 6, 20, 3, 6)          \
    X(NormalScreenBarYellow, 108, 6, 21, 3, 6)          \
    X(NormalScreenBarBlack, 108, 6, 15, 3, 6)           \
    X(NormalScreenBarMono, 108, 6, 15, 3, 5)            \
    X(FinenessScreenCyan, 60, 7, 11, 3, 5)              \
    X(FinenessScreenMagenta, 60, 7, 9, 3, 5)            \
    X(FinenessScreenYellow, 96, 8, 24, 3, 5)            \
    X(FinenessScreenBlack, 72, 8, 12, 3, 5)             \
    X(FinenessScreenMono, 72, 8, 12, 3, 4)              \
    X(FinenessLinearScreenCyan, 60, 7, 11, 3, 0)        \
    X(FinenessLinearScreenMagenta, 60, 7, 9, 3, 0)      \
    X(FinenessLinearScreenYellow, 96, 8, 24, 3, 0)      \
    X(FinenessLinearScreenBlack, 72, 8, 12, 3, 0)       \
    X(GradationScreenCyan, 99, 8, 16, 3, 3)             \
    X(GradationScreenMagenta, 99, 8, 17, 3, 3)          \
    X(GradationScreenYellow, 108, 6, 21, 3, 3)          \
    X(GradationScreenBlack, 108, 6, 15, 3, 3)           \
    X(GradationScreenMono, 108, 6, 15, 3, 2)            \
    X(GradationLinearScreenCyan, 99, 8, 16, 3, 0)       \
    X(GradationLinearScreenMagenta, 99, 8, 17, 3, 0)    \
    X(GradationLinearScreenYellow, 108, 6, 21, 3, 0)    \
    X(GradationLinearScreenBlack, 108, 6, 15, 3, 0)     \
    X(GradationScreenMono600, 64, 16, 48, 1, 3)         \
    X(GradationScreenMono600_v3, 64, 16, 48, 1, 2)      \
    X(GradationScreenMonoBar600, 64, 16, 48, 1, 6)      \
    X(FinenessScreenMono600, 32, 32, 0, 1, 5)           \
    X(FinenessScreenMono600_v3, 32, 32, 0, 1, 4)        \
    X(GradationScreenMono1200, 32, 32, 0, 1, 3)         \
    X(GradationScreenMono1200_v3, 32, 32, 0, 1, 2)      \
    X(FinenessScreenMonoBar600, 32, 32, 0, 1, 6)        \
    X(FinenessScreenMono1200, 24, 24, 0, 1, 5)          \
    X(FinenessScreenMono1200_v3, 24, 24, 0, 1, 4)

#define KMV_DECLARE_SCREEN_SET(name, ...) KMV_EXPORT extern const int32_t name[12];
#define KMV_DECLARE_SCREEN_MATRIX(name, w, h, ...) KMV_EXPORT extern const uint8_t name[(w) * (h)];
KMV_SCREEN_SETS(KMV_DECLARE_SCREEN_SET)
KMV_SCREEN_MATRICES(KMV_DECLARE_SCREEN_MATRIX)
#undef KMV_DECLARE_SCREEN_SET
#undef KMV_DECLARE_SCREEN_MATRIX

#ifdef __cplusplus
}
#endif

#endif
