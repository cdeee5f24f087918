/*
 * Scanner front end: ground search, the CIS chip layout and colour registration set-up,
 * the registration line filters and the chip-gap fill.
 */
#ifndef JOMVP_KMV_CIS_H
#define JOMVP_KMV_CIS_H

#include "kmvcms.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of the ground search module. */
enum {
    KMV_GROUND_SEARCH_ERR_RECORD = -2100, /* ground search record not allocated */
    KMV_GROUND_SEARCH_ERR_SLOTS = -2101   /* the slot table is full */
};

/* Result codes of the CIS module. */
enum {
    KMV_CIS_ERR_CHIP_RECORD = -2200,   /* CISChipSetting not allocated */
    KMV_CIS_ERR_WINDOW = -2201,        /* registration window not allocated */
    KMV_CIS_ERR_ROW_POINTERS = -2202,  /* row pointers not allocated */
    KMV_CIS_ERR_TAP_SUMS = -2203,      /* tap sums not allocated */
    KMV_CIS_ERR_REGIST_RECORD = -2204, /* RegistSetting not allocated */
    KMV_CIS_ERR_NO_JOB_TABLE = -2205,  /* no job table */
    KMV_CIS_ERR_MODE_CELL = -2206,     /* cisMode cell not allocated */
    KMV_CIS_ERR_ARRAY_TAPS = -2207,    /* mode-2 taps, or the widened input line, not allocated */
    KMV_CIS_ERR_CHIP_TAPS = -2208,     /* mode-3 taps not allocated */
    KMV_CIS_ERR_NO_JOB = -2209,        /* the handle names no active job */
    KMV_CIS_ERR_WINDOW_SIZE = -2210,   /* registSize <= 0 or too large, or not 5 in mode 3 */
    KMV_CIS_ERR_CHIP_LAYOUT = -2211,   /* mode 3 without a chip layout, or chipWidth <= 0 */
    KMV_CIS_ERR_CHIP_COUNT = -2212,    /* the line reaches past the last chip of the table */
    KMV_CIS_ERR_TAP_SUM = -2213,       /* a mode-2 channel's taps do not sum to 1..127 */
    KMV_CIS_ERR_GAP = -2214,           /* negative gap, or a widened line beyond 32 bits */
    KMV_CIS_ERR_SLOTS = -2215          /* the slot table is full */
};

/* Registration line filter: (width, window rows, row bytes, window, job) writes the
 * window's centre row, registered, into the job's pixelLine. */
typedef void (*KMVRegistFilterFn)(int width, int rows, int rowBytes, uint8_t* window, int job);

/* The job's chip layout (SourceInfo.cisChipRec). */
typedef struct CISChipSetting {
    int32_t gapSlot;       /* slot of the chip-gap stage */
    int32_t firstBoundary; /* pixels before the first chip joint of the line */
    int32_t gapPixels;     /* pixels missing at each joint; 0: no gap stage */
    int32_t chipOffset;    /* position of line pixel 0 within the chip row */
    int32_t chipWidth;     /* pixels per chip */
    int32_t chipAtStart;   /* chip under line pixel 0 */
    int32_t* cisMode;      /* cell holding the host's cisMode */
} CISChipSetting;

#if defined(__i386__)
KMV_STATIC_ASSERT(sizeof(CISChipSetting) == 28, "CISChipSetting layout");
#endif

/* Zero-filled, read and written by nothing; part of the interface. */
KMV_EXPORT extern uint8_t CisGapSet[32];

/* The job's ground search record (SourceInfo.groundSearchRec): the background sample. */
typedef struct GroundSearchInfo {
    int32_t background;
} GroundSearchInfo;

/* Ground search line functions. */
KMV_EXPORT void InputBoundary8(int job);
KMV_EXPORT void InputBoundary16(int job);

/* Chip layout and registration set-up. chipTable: mode 3, signed 16-bit (R, G, B) triples per
 * chip in 1/64 line (rewritten in place for cisMode mod 10 of 1 or 2, so a second call with the
 * same table applies that rewrite twice); mode 2, 3 x registSize signed taps, channel-major. */
KMV_EXPORT int StartCisInfoJob(int job, int cisMode, int gapPixels, int chipOffset, int chipWidth,
                               int registMode, int registSize, void* chipTable);
/* Five vertical taps (rows 0..4, row 2 the centre) summing to 64 for an offset in 1/64 line. */
KMV_EXPORT int Distance2Filter(int16_t offset, int8_t* taps);

/* Registration window loops and filters. */
KMV_EXPORT void RegistFirstLoop(int job);
KMV_EXPORT void RegistMiddleLoop(int job);
KMV_EXPORT void RegistLastLoop(int job);
KMV_EXPORT void Regist24QuickCCD(int width, int rows, int rowBytes, uint8_t* window, int job);
KMV_EXPORT void Regist48QuickCCD(int width, int rows, int rowBytes, uint8_t* window, int job);
KMV_EXPORT void Regist24ArrayCCD(int width, int rows, int rowBytes, uint8_t* window, int job);
KMV_EXPORT void Regist48ArrayCCD(int width, int rows, int rowBytes, uint8_t* window, int job);
KMV_EXPORT void Regist24ArrayCIS(int width, int rows, int rowBytes, uint8_t* window, int job);
KMV_EXPORT void Regist48ArrayCIS(int width, int rows, int rowBytes, uint8_t* window, int job);
KMV_EXPORT void Regist24DefaultCIS(int width, int rows, int rowBytes, uint8_t* window, int job);

/* Chip-gap fill: widening (Normal) and in-place (Quick) families. */
KMV_EXPORT void CisGap24Normal(int job);
KMV_EXPORT void CisGap48Normal(int job);
KMV_EXPORT void CisGap24NormalN(int job);
KMV_EXPORT void CisGap48NormalN(int job);
KMV_EXPORT void CisGap24Quick1(int job);
KMV_EXPORT void CisGap48Quick1(int job);
KMV_EXPORT void CisGap24Quick3(int job);
KMV_EXPORT void CisGap48Quick3(int job);
KMV_EXPORT void CisGap24Quick4(int job);
KMV_EXPORT void CisGap48Quick4(int job);
KMV_EXPORT void CisGap24QuickN(int job);
KMV_EXPORT void CisGap48QuickN(int job);

#ifdef __cplusplus
}
#endif

#endif
