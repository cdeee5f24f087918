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
    KMV_DIFFUSION_ERR_RECORD = -1330,   /* diffusion record not allocated */
    KMV_DIFFUSION_ERR_LAYOUT = -1331,   /* a channel level has no plane of its own in the layout,
                                           or more than 8 bits per pixel */
    KMV_DIFFUSION_ERR_CARRY = -1333,    /* carry array not allocated */
    KMV_DIFFUSION_ERR_ERRLINES = -1334, /* error-line table not allocated */
    KMV_DIFFUSION_ERR_LEVELS = -1335,   /* level tables not allocated */
    KMV_DIFFUSION_ERR_ERRLINE = -1336,  /* an error line not allocated */
    KMV_DIFFUSION_ERR_SLOTS = -1337,    /* the slot table is full */
    KMV_SCREEN_ERR_RECORD = -1350,   /* screen record not allocated */
    KMV_SCREEN_ERR_TILES = -1351,    /* tile table not allocated */
    KMV_SCREEN_ERR_MATRICES = -1352, /* matrix pointer table not allocated */
    KMV_SCREEN_ERR_SLOTS = -1353,    /* the slot table is full */
    KMV_SCREEN_ERR_FILE_MATRIX = -1354,    /* matrix from the screen file not allocated */
    KMV_SCREEN_ERR_BUILTIN_MATRIX = -1355, /* built-in matrix copy not allocated */
    /* Ordered dither shares the screen's codes: -1350 record, -1351 size table, -1352 matrix
     * pointer table, -1353 a matrix; these follow. */
    KMV_DITHER_ERR_RECORD = -1350,
    KMV_DITHER_ERR_TILES = -1351,
    KMV_DITHER_ERR_MATRICES = -1352,
    KMV_DITHER_ERR_MATRIX = -1353,
    KMV_DITHER_ERR_SLOTS = -1356,  /* the slot table is full */
    KMV_DITHER_ERR_LAYOUT = -1357, /* two channels would share a plane, or a plane lies outside the line */
    /* RET edge smoothing */
    KMV_RET_ERR_RECORD = -1800,  /* RET record not allocated */
    KMV_RET_ERR_HISTORY = -1801, /* history table not allocated */
    KMV_RET_ERR_ROWS = -1802,    /* a channel's history rows not allocated */
    KMV_RET_ERR_SLOTS = -1803,   /* the slot table is full */
    KMV_RET_ERR_LAYOUT = -1804   /* a channel's plane lies outside the halftone line */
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

/* Error diffusion: one tone entry per output plane and sample. */
typedef struct DiffusionLevel {
    int32_t value;       /* tone, 0 .. 4080 */
    int32_t threshold;
    int32_t weightRight; /* sixteenths of the error to the next pixel */
    int32_t weightBelow; /* sixteenths of the error to the next line */
} DiffusionLevel;

/* The diffusion record of a job (SourceInfo.diffusionRec). */
typedef struct DiffusionInfo {
    uint32_t lineCount;         /* lines diffused; bit 0: direction of the next line */
    DiffusionLevel* levelTable; /* planes x 256 entries */
    int32_t noiseAmplitude;     /* N of the plain-threshold mode, else 0 */
    int16_t* carry;             /* planes x bitsPerPixel errors carried along the line */
    int16_t** errLine;          /* per state bitsPerPixel x (width + 2) errors for the next line */
    uint8_t padBits;            /* bits of a plane's last byte that no pixel reaches */
    uint8_t maskMsb[8];         /* bit codes of left-to-right lines */
    uint8_t maskLsb[8];         /* bit codes of right-to-left lines */
} DiffusionInfo;

/* The ordered-dither record of a job (SourceInfo.ditherRec). */
typedef struct DitherInfo {
    uint32_t lineCount;    /* matrix row of a line = lineCount mod height */
    int16_t* tileGeometry; /* width, height of each channel's matrix */
    uint8_t** matrices;    /* one threshold matrix per channel, owned by the job */
    uint8_t bitCode[8];
} DitherInfo;
typedef DitherInfo DitherJobInfo;

/* The RET record of a job (SourceInfo.retRec). */
typedef struct RetInfo {
    int32_t slot;      /* the stage's slot in the chain */
    int32_t width;     /* bytes of one plane */
    int32_t started;   /* 1 while a line is held */
    uint8_t** history; /* per channel three rows of width bytes: oldest, being smoothed, newest */
} RetInfo;
typedef RetInfo RETInfo;

#if defined(__i386__)
KMV_STATIC_ASSERT(sizeof(DiffusionLevel) == 16, "DiffusionLevel is 16 bytes");
KMV_STATIC_ASSERT(offsetof(DiffusionInfo, carry) == 12, "carry at 12");
KMV_STATIC_ASSERT(offsetof(DiffusionInfo, padBits) == 20, "padBits at 20");
KMV_STATIC_ASSERT(offsetof(DiffusionInfo, maskLsb) == 29, "maskLsb at 29");
KMV_STATIC_ASSERT(sizeof(DitherInfo) == 20, "DitherInfo is 20 bytes on i386");
KMV_STATIC_ASSERT(sizeof(RetInfo) == 16, "RetInfo is 16 bytes on i386");
#endif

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

/* Error diffusion line functions. The first seven are chosen by StartDiffusion; the others
 * are there for hosts that put them into a chain themselves. */
KMV_EXPORT void DiffusionBit1(int job);
KMV_EXPORT void DiffusionCMYK(int job);
KMV_EXPORT void DiffusionCMYK_CM(int job);
KMV_EXPORT void DiffusionInkjet(int job);
KMV_EXPORT void DiffusionPlaneN(int job);
KMV_EXPORT void DiffusionBitDep(int job);
KMV_EXPORT void DiffusionThres(int job);
KMV_EXPORT void DiffusionBitN(int job);
KMV_EXPORT void DiffusionBitInd(int job);
KMV_EXPORT void DiffusionKestro(int job);
KMV_EXPORT void DiffusionBitInd_Kestro(int job);
KMV_EXPORT void DiffusionKestro_Std(int job);
KMV_EXPORT void DiffusionCMYKk(int job);
KMV_EXPORT void DiffusionCMYK_D(int job);
/* The error split of the line functions: level indexes ErrWeight; direction is the offset of
 * the entry behind the position, which then advances one entry away from it. */
KMV_EXPORT void SpreadWeight(short level, short* carry, short** position, int direction);

/* Diffusion tables: tone curves (rows cyan, magenta, yellow, black; 0 .. 4080), thresholds and
 * error weights by tone / 16, and the noise of the threshold. */
KMV_EXPORT extern const int32_t HalftoneTRC1[4 * 256];
KMV_EXPORT extern const int32_t HalftoneTRC2[4 * 256];
KMV_EXPORT extern const int32_t InitThres[256];
KMV_EXPORT extern const uint8_t ErrWeight[256 * 3];
KMV_EXPORT extern const uint32_t RandNoise[256];

/* Ordered dither: matrix sizes, the shared dot order (row y, column x at x * 256 + y) and the
 * order-to-threshold curves (rows cyan, magenta, yellow, black). */
KMV_EXPORT extern const uint32_t StandardDitherInfo[8];
KMV_EXPORT extern const uint32_t ScreenC[256 * 256];
KMV_EXPORT extern const uint8_t CMYKTRC1[4 * 1024];
KMV_EXPORT void OrderDither(int job);

/* RET edge smoothing: output byte of a 3 x 3 dot neighbourhood (bit 8 top-left ... bit 0
 * bottom-right). */
KMV_EXPORT extern const uint8_t RETfilter4x[512];
KMV_EXPORT void RETFirstLoop(int job);
KMV_EXPORT void RETMiddleLoop(int job);
KMV_EXPORT void RETLastLoop(int job);
KMV_EXPORT int RETech(int width, int channels, unsigned char* out, int job);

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
