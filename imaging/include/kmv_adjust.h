/*
 * Colour adjustment of the print path: the host's adjust record and the
 * global one, the per-job set-up calls, matrix gamma, the brightness,
 * contrast and chroma adjusters, the TRC density shapers and the RGB curve
 * builders. The stage installers are declared in kmvcms.h.
 */
#ifndef JOMVP_KMV_ADJUST_H
#define JOMVP_KMV_ADJUST_H

#include "kmvcms.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The colour-adjust record a host fills in. The two profile paths are
 * pointer-sized, every other field is 32-bit; on i386 the record is 84 bytes. */
typedef struct AdjustSetRecord {
    int32_t AdjustFlag;          /* KMV_ADJ_* bits, 0 = none */
    const char* AdjProfileIn;    /* input ICC profile path (flag 2), null = default directory */
    const char* AdjProfileOut;   /* output ICC profile path (flag 2), null = default directory */
    int32_t AdjTemperature;      /* bits 0-3 temperature code (flag 1), bits 4-7 rendering intent (flag 2) */
    int32_t AdjGammaValue;       /* gamma (flag 1) or overall gamma step in 1/20 (flag 64) */
    int32_t AdjBrightness[4];    /* per object tag: background, image, graphic, text */
    int32_t AdjContrast[4];
    int32_t AdjChromat[4];
    int32_t AdjBalanceCMYK[4];   /* K, C, M, Y; 4-bit codes: bits 0-3 Low, 4-7 Mid, 8-11 High */
} AdjustSetRecord;

#if defined(__i386__)
KMV_STATIC_ASSERT(sizeof(AdjustSetRecord) == 84, "AdjustSetRecord is 84 bytes on i386");
KMV_STATIC_ASSERT(offsetof(AdjustSetRecord, AdjProfileIn) == 4, "AdjProfileIn at 4");
KMV_STATIC_ASSERT(offsetof(AdjustSetRecord, AdjTemperature) == 12, "AdjTemperature at 12");
KMV_STATIC_ASSERT(offsetof(AdjustSetRecord, AdjBrightness) == 20, "AdjBrightness at 20");
KMV_STATIC_ASSERT(offsetof(AdjustSetRecord, AdjBalanceCMYK) == 68, "AdjBalanceCMYK at 68");
#endif

/* AdjustFlag bits. */
enum {
    KMV_ADJ_TEMPERATURE = 1, /* colour temperature and gamma through matrix gamma */
    KMV_ADJ_PROFILE = 2,     /* ICC profile pair */
    KMV_ADJ_OBJECT = 4,      /* brightness, contrast, chroma per object tag */
    KMV_ADJ_BALANCE = 8,     /* density balance curves per output channel */
    KMV_ADJ_SCAN = 16,       /* one brightness, contrast, chroma setting for all pixels */
    KMV_ADJ_CURVES = 32,     /* tone curves supplied by the caller */
    KMV_ADJ_GAMMA = 64       /* tone curves computed from the record */
};

/* Result codes of the colour-adjust module. */
enum {
    KMV_ADJ_ERR_RECORD = -1600,       /* adjust record not allocated */
    KMV_ADJ_ERR_LINEAR = -1601,       /* linearisation table not allocated */
    KMV_ADJ_ERR_GAMMA = -1602,        /* gamma table not allocated */
    KMV_ADJ_ERR_NO_FORM = -1604,      /* no ICM form could be built from the profile pair */
    KMV_ADJ_ERR_NOT_RGB = -1605,      /* ICC pair on an input that is not RGB */
    KMV_ADJ_ERR_BALANCE = -1606,      /* balance curves not allocated */
    KMV_ADJ_ERR_GAMMA_CURVES = -1607, /* computed tone curves not allocated */
    KMV_ADJ_ERR_NO_JOB = -1608,       /* no job table, or the handle is not an active job */
    KMV_ADJ_ERR_CURVES = -1609,       /* caller's tone curves not allocated */
    KMV_ADJ_ERR_TEMPER_INPUT = -1610, /* matrix gamma asked for an input it cannot convert */
    KMV_ADJ_ERR_SLOTS = -1611,        /* the job's slot table is full */
    KMV_ADJ_ERR_ADJUST_INPUT = -1612  /* brightness/contrast/chroma on an input that is not gray or RGB */
};

/* Every installed adjuster: count pixels of line adjusted in place; returns count.
 * Gray forms do not read chroma; scanner-style forms read element 0 only and not tags. */
typedef int (*KMVAdjusterFn)(uint8_t* line, uint8_t* tags, int32_t count, int32_t* brightness,
                             int32_t* contrast, int32_t* chroma);

/* Profile line function: converts count pixels of line in place. gammaTable holds bytes
 * or 16-bit entries by the function; form is read by ICC profile functions only. */
typedef void (*KMVProfileLineFn)(uint8_t* line, int32_t count, int32_t* linearTable, int32_t* matrix,
                                 uint8_t* gammaTable, void* form);

/* The global adjust record: a non-zero AdjustFlag makes every later CreateKMVCMS
 * build the job's adjust record from it. */
KMV_EXPORT extern AdjustSetRecord AdjustSet;

/* Set-up. */
KMV_EXPORT int32_t StartColorAdjust(const AdjustSetRecord* record);
KMV_EXPORT int32_t StartThermalAdjust(int32_t a0, int32_t a1, int32_t a2, int32_t a3, int32_t a4, int32_t a5);
KMV_EXPORT int32_t StartAdjustJob(int32_t job, const AdjustSetRecord* record);
/* curves: 768 bytes (R, G, B curves of 256 entries), may be null. */
KMV_EXPORT int32_t StartAdjustCurveJob(int32_t job, const uint8_t* curves, const AdjustSetRecord* record);
KMV_EXPORT int AdjustSkip(uint8_t* line, uint8_t* tags, int32_t count, int32_t* brightness, int32_t* contrast,
                          int32_t* chroma);

/* Matrix gamma. linearTable: 256 (4096 for code 12) entries; matrix: 9 entries;
 * gammaTable: 256 bytes, 1024 bytes (8-bit RGB with a temperature) or 65536 x uint16 (16-bit). */
KMV_EXPORT KMVProfileLineFn MatrixGammaSetting(int32_t colorCode, int32_t temperature, int32_t gamma,
                                               int32_t* linearTable, int32_t* matrix, uint8_t* gammaTable);
KMV_EXPORT void MatrixGammaGray(uint8_t* line, int32_t count, int32_t* linearTable, int32_t* matrix,
                                uint8_t* gammaTable, void* form);
KMV_EXPORT void MatrixGammaGray16(uint8_t* line, int32_t count, int32_t* linearTable, int32_t* matrix,
                                  uint8_t* gammaTable, void* form);
KMV_EXPORT void RawGammaRGB(uint8_t* line, int32_t count, int32_t* linearTable, int32_t* matrix,
                            uint8_t* gammaTable, void* form);
KMV_EXPORT void RawGammaRGB16(uint8_t* line, int32_t count, int32_t* linearTable, int32_t* matrix,
                              uint8_t* gammaTable, void* form);
KMV_EXPORT void MatrixGammaRGB(uint8_t* line, int32_t count, int32_t* linearTable, int32_t* matrix,
                               uint8_t* gammaTable, void* form);
KMV_EXPORT void MatrixGammaRGB16(uint8_t* line, int32_t count, int32_t* linearTable, int32_t* matrix,
                                 uint8_t* gammaTable, void* form);
KMV_EXPORT void SkipProfile(uint8_t* line, int32_t count, int32_t* linearTable, int32_t* matrix,
                            uint8_t* gammaTable, void* form);

/* Adjusters installed by the set-up. */
KMV_EXPORT int ColorAdjustmentStyle(uint8_t* line, uint8_t* tags, int32_t count, int32_t* brightness,
                                    int32_t* contrast, int32_t* chroma);
KMV_EXPORT int GrayAdjustmentStyle(uint8_t* line, uint8_t* tags, int32_t count, int32_t* brightness,
                                   int32_t* contrast, int32_t* chroma);
KMV_EXPORT int ColorAdjustmentScan(uint8_t* line, uint8_t* tags, int32_t count, int32_t* brightness,
                                   int32_t* contrast, int32_t* chroma);
KMV_EXPORT int GrayAdjustmentScan(uint8_t* line, uint8_t* tags, int32_t count, int32_t* brightness,
                                  int32_t* contrast, int32_t* chroma);
KMV_EXPORT int ColorAdjustmentScan48(uint8_t* line, uint8_t* tags, int32_t count, int32_t* brightness,
                                     int32_t* contrast, int32_t* chroma);
KMV_EXPORT int GrayAdjustmentScan16(uint8_t* line, uint8_t* tags, int32_t count, int32_t* brightness,
                                    int32_t* contrast, int32_t* chroma);

/* Single-setting adjusters (settings -100..100 as signed bytes). */
KMV_EXPORT int GrayAdjustmentN(uint8_t* line, int32_t count, int8_t brightness, int8_t contrast, int8_t chroma);
KMV_EXPORT int KeyAdjustmentN(uint8_t* line, int32_t count, int8_t brightness, int8_t contrast, int8_t chroma);
KMV_EXPORT int ColorAdjustmentN(uint8_t* line, int32_t count, int8_t brightness, int8_t contrast, int8_t chroma);
KMV_EXPORT int ColorAdjustment(uint8_t* r, uint8_t* g, uint8_t* b, uint8_t brightness, uint8_t contrast,
                               uint8_t chroma);

/* TRC shapers: band codes -3..+3 for the low, mid and high densities. */
KMV_EXPORT int GrayAdjustmentTRC(uint8_t* trc, int32_t count, uint32_t tonerSave, int32_t low, int32_t mid,
                                 int32_t high);
KMV_EXPORT int KeyAdjustmentTRC(uint8_t* trc, int32_t count, uint32_t tonerSave, int32_t low, int32_t mid,
                                int32_t high);

/* Stage functions. */
KMV_EXPORT void AdjustTemper(int job);
KMV_EXPORT void AdjustProfile(int job);
KMV_EXPORT void AdjustRGB2HSL(int job);
KMV_EXPORT void AdjustGamma(int job);
KMV_EXPORT void AdjustBalanceMntr(int job);
KMV_EXPORT void AdjustBalancePrnt(int job);

/* RGB curve builders: each of the five arrays holds R, G, B values; curves are
 * 3 x 256 bytes (3 x 65536 uint16 for the 16-bit form). Flag bits: 1 start from the
 * caller's curves, 2 gamma/brightness/contrast, 4 gamma between black and white levels. */
KMV_EXPORT uint32_t CreateRGBCurve(uint32_t flags, int32_t* gamma, int32_t* brightness, int32_t* contrast,
                                   int32_t* minLevel, int32_t* maxLevel, uint8_t* curves);
KMV_EXPORT uint32_t CreateRGBCurve16(uint32_t flags, int32_t* gamma, int32_t* brightness, int32_t* contrast,
                                     int32_t* minLevel, int32_t* maxLevel, uint16_t* curves);

#ifdef __cplusplus
}
#endif

#endif
