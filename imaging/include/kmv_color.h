/*
 * Colour conversion: the 3D colour table record, the table files, the
 * conversion stage with its choosers, the default-formula converters and the
 * pixel colour-space formulas. C interface, exported by the library.
 *
 * Codes of the colour-conversion module (-1100 range):
 *   -1100 stage record not allocated (also: job handle not active)
 *   -1101 conversion line not allocated
 *   -1121 ICM form not built
 *   -1133 SPC gamma table not allocated
 *   -1140 to -1144 UpdateMatrixConvert refusals
 *   -1145 UpdateMatrixConvert given a null gamma table
 *   -1150, -1151, -1152 1D table buffers not allocated
 *   -1153 LutTable not allocated
 *   -1160 the chosen converter belongs to a family this library does not carry
 *   -1161 the chosen converter does not fit the job's input samples
 *         (16-bit input into an 8-bit converter, or fewer input channels
 *         than the converter reads), or the table family has no converter
 *         for the pair (gray or RGB outputs it has no row for)
 *   -1162 the job's slot table is full
 *   -1175 no output profile for the ICM family
 */
#ifndef JOMVP_KMV_COLOR_H
#define JOMVP_KMV_COLOR_H

#include "kmvcms.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    KMV_ERR_COLOR_RECORD = -1100,
    KMV_ERR_COLOR_LINE = -1101,
    KMV_ERR_ICM_FORM = -1121,
    KMV_ERR_SPC_GAMMA = -1133,
    KMV_ERR_MATRIX_JOB = -1140,
    KMV_ERR_MATRIX_COLOR_REC = -1141,
    KMV_ERR_MATRIX_NOT_MATRIX = -1142,
    KMV_ERR_MATRIX_CODES = -1143,
    KMV_ERR_MATRIX_GAMMA_SIZE = -1144,
    KMV_ERR_MATRIX_GAMMA_NULL = -1145,
    KMV_ERR_1D_READ_BUFFER = -1150,
    KMV_ERR_1D_TABLE16 = -1151,
    KMV_ERR_1D_TABLE8 = -1152,
    KMV_ERR_LUT_TABLE = -1153,
    KMV_ERR_FAMILY_ABSENT = -1160,
    KMV_ERR_CONVERTER_FIT = -1161,
    KMV_ERR_COLOR_SLOTS = -1162,
    KMV_ERR_NO_OUTPUT_PROFILE = -1175
};

/* Table kinds a chooser returns. */
enum {
    KMV_TABLE_NONE = 0,
    KMV_TABLE_TRILINEAR = 1,
    KMV_TABLE_ICM = 2,
    KMV_TABLE_TETRA = 4,
    KMV_TABLE_SCREEN = 5,
    KMV_TABLE_1D = 8,
    KMV_TABLE_PCS2RGB = 16,
    KMV_TABLE_RGB2PCS = 32
};

/* One input level's contribution to node and weight-record offsets. */
typedef struct LutLevel {
    uint32_t rBase, gBase, bBase;
    uint32_t rWeightPart, gWeightPart, bWeightPart;
} LutLevel;

/* Tetrahedral weights of one position inside a cell (sum 128). */
typedef struct TetraWeights {
    uint8_t w0, wA, wB, w7;
    uint8_t cornerA, cornerB; /* corner indices 1..6 */
} TetraWeights;

/*
 * The in-memory 3D colour table: this header, the level table, the weight
 * records (from byte KMV_LUT_WEIGHTS) and one or two sampled tables at
 * dataOffset, all in one block of 32-bit words. Offsets are bytes from the
 * start of the block. Corner i (bit 0 +B, bit 1 +G, bit 2 +R) lies
 * cornerOffset[i - 1] bytes from a cell's base node.
 */
typedef struct LutTable {
    uint32_t gridPoints;
    uint32_t cornerOffset[7];
    uint32_t tableBytes;
    uint32_t gridStep;
    uint32_t gridShift;
    uint32_t dataOffset;
    uint8_t imageBlack[4];
    uint8_t graphicBlack[4];
    LutLevel level[256];
} LutTable;

enum { KMV_LUT_WEIGHTS = 6200 };

#if defined(__cplusplus)
static_assert(sizeof(LutTable) == KMV_LUT_WEIGHTS, "level table ends where the weights start");
#else
KMV_STATIC_ASSERT(sizeof(LutTable) == KMV_LUT_WEIGHTS, "level table ends where the weights start");
#endif

static inline uint32_t LutCorner(const LutTable* t, int i) { return t->cornerOffset[i - 1]; }
static inline uint8_t* LutData(LutTable* t) { return (uint8_t*)t + t->dataOffset; }
static inline const TetraWeights* LutWeights(const LutTable* t, uint32_t offset)
{
    return (const TetraWeights*)((const uint8_t*)t + offset);
}

/* The stage record of a job (colorConvertRec). */
typedef struct ColorConvertInfo {
    uint8_t channelsOut;
    void* table;
    int32_t coef[9];
    int32_t customGamma;
    uint16_t* in16;
    uint16_t* out16;
    uint16_t* table16;
    void* icmForm;
    void* icmForm2;
    KMVSlotFn postConvert;
    /* Offset of the table that serves non-image pixels: tableBytes for a
     * two-table record, 0 when the record holds one table. */
    uint32_t graphicOffset;
} ColorConvertInfo;

/* Process-wide curves and byte-order globals. Read and written only with
 * atomic loads and stores (jobs on other threads may be converting). */
KMV_EXPORT extern const uint8_t* TonerCurve;
KMV_EXPORT extern const uint8_t* GrayCurve;
KMV_EXPORT extern uint32_t BigEndianWhite;
KMV_EXPORT extern uint8_t BigEndianEnptyCharShift;
KMV_EXPORT extern uint32_t ImageObjectByteFlag;

/* Built-in tables. */
KMV_EXPORT extern const uint8_t TONERGRAY[256];
KMV_EXPORT extern const uint8_t TONERSAVELIGHT[256];
KMV_EXPORT extern const uint8_t TONERSAVELIGHTER[256];
KMV_EXPORT extern const uint8_t TONERSAVELIGHTEST[256];
KMV_EXPORT extern const uint8_t GRAYSAVELIGHT[256];
KMV_EXPORT extern const uint8_t GRAYSAVELIGHTER[256];
KMV_EXPORT extern const uint8_t GRAYSAVELIGHTEST[256];
KMV_EXPORT extern const uint8_t ucrKCurve[256];
KMV_EXPORT extern const uint8_t Solvane3DTable[14739];
KMV_EXPORT extern const uint8_t grayCurveEngine1[256];
KMV_EXPORT extern const uint8_t grayCurveEngine2[256];

/* 3D table record and interpolators. */
KMV_EXPORT LutTable* LutTableInfo(int grid, int twoTables, int tetrahedral, int descending);
KMV_EXPORT void TriRGB2CMYK8(LutTable* table, const uint8_t* in, uint8_t* out, int count);
KMV_EXPORT void TriRGB2RGB8(LutTable* table, const uint8_t* in, uint8_t* out, int count);
KMV_EXPORT void TriRGB2RGB16(LutTable* table, const uint16_t* in, uint16_t* out, int count);

/* Table files. */
KMV_EXPORT int Initial3DLUT(const char* name, int kind, int selector, int job);
KMV_EXPORT int Initial1DLUT(const char* name, int kind, int selector, int job);
KMV_EXPORT void UpdateCMYKUcr(LutTable* table, int mediaI, int descending);
KMV_EXPORT void LUTCubicCMYK(int r, int g, int b, uint8_t* out, const uint8_t* tag, int job);

/* Conversion stage. */
KMV_EXPORT int InportLutFunction(int job);
KMV_EXPORT int InportIcmFunction(int job);
KMV_EXPORT int InportDefFunction(int job);
KMV_EXPORT int InportSpcFunction(int job);
KMV_EXPORT int InportColorTable(int kind, int job);
KMV_EXPORT int UpdateHaldenTonerSave(int job, int level);
KMV_EXPORT int UpdateMatrixConvert(int job, const double* matrix, int n, const uint16_t* t0,
                                   const uint16_t* t1, const uint16_t* t2);

/* Default-formula converters (line functions of the job handle). */
KMV_EXPORT void DEFRGB2CMYK(int job);
KMV_EXPORT void DEFRGB2CMYK_Gray(int job);
KMV_EXPORT void DEFRGB2CMYK_Original(int job);
KMV_EXPORT void DEFGray2Key(int job);
KMV_EXPORT void DEFRGB2Key(int job);
KMV_EXPORT void DEFGray2CMYK(int job);
KMV_EXPORT void DEFGray2RGB(int job);
KMV_EXPORT void DEFGray2RGB16(int job);
KMV_EXPORT void DEFGray2Gray(int job);
KMV_EXPORT void DEFGray2Gray16(int job);
KMV_EXPORT void DEFRGB2RGB(int job);
KMV_EXPORT void DEFRGB2RGB16(int job);
KMV_EXPORT void DEFRGB8RGB16(int job);
KMV_EXPORT void DEFRGB16RGB8(int job);
KMV_EXPORT void DEFRGB2Gray(int job);
KMV_EXPORT void DEFRGB2Gray16(int job);
KMV_EXPORT void DEFRGB2Lab(int job);
KMV_EXPORT void DEFLab2RGB(int job);
KMV_EXPORT void DEFRGB2FaxLab(int job);
KMV_EXPORT void DEFFaxLab2RGB(int job);

/* Table-driven converters (line functions of the job handle). */
KMV_EXPORT void LUTSPC2SPC(int job);
KMV_EXPORT void LUTSPC2SPC16(int job);
KMV_EXPORT void LUTGray2Gray(int job);
KMV_EXPORT void LUTGray2Gray16(int job);
KMV_EXPORT void LUTGray2RGB(int job);
KMV_EXPORT void LUTGray2RGB16(int job);
KMV_EXPORT void LUTRGB2Gray(int job);
KMV_EXPORT void LUTRGB2Gray16(int job);
KMV_EXPORT void LUTRGB2Mono(int job);
KMV_EXPORT void LUTRGB2Mono16(int job);
KMV_EXPORT void LUTRGB2Green(int job);
KMV_EXPORT void LUTRGB2Green16(int job);
KMV_EXPORT void LUTRGB2CMYK(int job);
KMV_EXPORT void LUTGray2CMYK(int job);
KMV_EXPORT void LUTSPC2PSC(int job);

/* Matrix-and-companding converters (line functions of the job handle). */
KMV_EXPORT void SPCRGB2RGB(int job);
KMV_EXPORT void SPCRGB2RGB16(int job);
KMV_EXPORT void SPCRGB8RGB16(int job);
KMV_EXPORT void SPCRGB16RGB8(int job);
KMV_EXPORT void SPCRGB2Gray(int job);
KMV_EXPORT void SPCRGB2Gray16(int job);
KMV_EXPORT void SPCRGB8Gray16(int job);
KMV_EXPORT void SPCRGB16Gray8(int job);
KMV_EXPORT void SPCRGB16Key8(int job);
KMV_EXPORT void SPCRGB2Key(int job);
KMV_EXPORT void SPCGray2Gray(int job);
KMV_EXPORT void SPCGray2Gray16(int job);
KMV_EXPORT void SPCGray2RGB(int job);
KMV_EXPORT void SPCGray2RGB16(int job);
KMV_EXPORT void SPCGray2Key(int job);
KMV_EXPORT void SPCGray2CMYK(int job);
KMV_EXPORT void SPCRGB2CMYK(int job);
KMV_EXPORT void SPCRGB2YUV(int job);
KMV_EXPORT void SPCYUV2RGB(int job);
KMV_EXPORT void SPCRGB2Mono(int job);
KMV_EXPORT void SPCRGB2Mono16(int job);
KMV_EXPORT void SPCRGB2Green(int job);
KMV_EXPORT void SPCRGB2Green16(int job);
KMV_EXPORT void SPCGray2Mono(int job);
KMV_EXPORT void SPCGray2Mono16(int job);
KMV_EXPORT void CMYK2Buffer(int job);

/* Pixel colour-space formulas: one pixel in, one pixel out; in may equal out
 * (except for RGB2CMYK). */
KMV_EXPORT void RGB2YUV(uint8_t* in, uint8_t* out);
KMV_EXPORT void YUV2RGB(uint8_t* in, uint8_t* out);
KMV_EXPORT void RGB2YIQ(uint8_t* in, uint8_t* out);
KMV_EXPORT void YIQ2RGB(uint8_t* in, uint8_t* out);
KMV_EXPORT void RGB2YIQ_E(uint8_t* in, uint8_t* out);
KMV_EXPORT void YIQ2RGB_E(uint8_t* in, uint8_t* out);
KMV_EXPORT void RGB2YUVFloat(uint8_t* in, uint8_t* out);
KMV_EXPORT void YUV2RGBFloat(uint8_t* in, uint8_t* out);
KMV_EXPORT void RGB2CMYK(uint8_t* in, uint8_t* out);
KMV_EXPORT void sRGB2LAB(uint8_t* in, uint8_t* out);
KMV_EXPORT void LAB2sRGB(uint8_t* in, uint8_t* out);
KMV_EXPORT void sRGB2FaxLAB(uint8_t* in, uint8_t* out);
KMV_EXPORT void FaxLAB2sRGB(uint8_t* in, uint8_t* out);

#ifdef __cplusplus
}
#endif

#endif
