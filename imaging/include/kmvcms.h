/*
 * Public C interface of the imaging library jomvp1kern: the job settings
 * record a host fills in, the per-job record the stages share, the job-table
 * globals and the job interface entry points.
 *
 * Layout rules: pointer fields are pointer-sized, every other field has its
 * stated width; on i386 the host-built records have the fixed byte layouts
 * asserted below. Code sizes records with sizeof, never with a number.
 */
#ifndef JOMVP_KMVCMS_H
#define JOMVP_KMVCMS_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <pthread.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Compile-time layout checks, in C and in C++. */
#ifdef __cplusplus
#define KMV_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define KMV_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* Marks an exported name. C names are exported; a C++ name is exported only when
 * it is also listed in the library's version script (imaging/exports.map). */
#if defined(__GNUC__)
#define KMV_EXPORT __attribute__((visibility("default")))
#else
#define KMV_EXPORT
#endif

/* Host callbacks. */
typedef uint8_t* (*KMVGetLineBufferFn)(void);
typedef void (*KMVPutLineFn)(int left, int right, int left2, int right2);
typedef void (*KMVSkipLinesFn)(int outputLines);

/* Job settings record, built by the host and handed to InitKMVCMS. */
typedef struct HTSettings {
    KMVGetLineBufferFn GetLineBuffer;
    KMVPutLineFn PutLine;
    KMVSkipLinesFn SkipLines;
    uint32_t HTMethod;   /* flag word */
    int32_t HTWidth;     /* pixels per input line */
    int32_t HTScaleX;    /* output scale, 1/10000 */
    int32_t HTScaleY;
    int32_t HTMediaI;    /* input mode */
    int32_t HTMediaO;    /* bits 0-7 output media, bits 8-15 screen type */
    int32_t HTResolute;  /* input resolution in units of 50 dpi */
    int32_t HTDescreen;  /* descreen mode, 0 none */
    uint8_t HTColorI;    /* input colour code */
    uint8_t HTColorO;    /* output colour code */
    uint8_t HTQualityX;  /* halftone bits per output pixel (0 taken as 1) */
    uint8_t HTQualityY;  /* fixed threshold of the plain-threshold mode */
    int32_t HTLevels;    /* output levels per channel, one decimal digit each */
    int32_t HTFormat;    /* halftone plane layout */
    const char* HTPath;  /* colour data file set, may be null */
} HTSettings;

#if defined(__i386__)
KMV_STATIC_ASSERT(sizeof(HTSettings) == 60, "HTSettings is 60 bytes on i386");
KMV_STATIC_ASSERT(offsetof(HTSettings, HTMethod) == 12, "HTMethod at 12");
KMV_STATIC_ASSERT(offsetof(HTSettings, HTColorI) == 44, "HTColorI at 44");
KMV_STATIC_ASSERT(offsetof(HTSettings, HTLevels) == 48, "HTLevels at 48");
KMV_STATIC_ASSERT(offsetof(HTSettings, HTPath) == 56, "HTPath at 56");
#endif

/* HTMethod flag bits. */
enum {
    KMV_METHOD_FAMILY_MASK = 0x000F, /* 1 table, 2 ICC, 8 matrix, other default formulas */
    KMV_METHOD_DIFFUSION = 0x0010,
    KMV_METHOD_DITHER = 0x0020,
    KMV_METHOD_HALFTONE_MASK = 0x0070,
    KMV_METHOD_MONITOR = 0x0080,
    KMV_METHOD_INTERP_SCALE = 0x0100,
    KMV_METHOD_DESCREEN = 0x0200,
    KMV_METHOD_GROUND_SEARCH = 0x0400,
    KMV_METHOD_BYTE_PIXEL = 0x0800,
    KMV_METHOD_GROUND_REMOVE = 0x1000,
    KMV_METHOD_GRAY_GUARANTEE = 0x2000,
    KMV_METHOD_ALIGN32 = 0x8000
};

/* Colour codes. */
enum {
    KMV_COLOR_GRAY = 1,
    KMV_COLOR_RGB = 2,
    KMV_COLOR_CMY = 3,
    KMV_COLOR_CMYK = 4,
    KMV_COLOR_CMYCM = 5,
    KMV_COLOR_CMYKCM = 6,
    KMV_COLOR_CMYKCMY = 7,
    KMV_COLOR_COLOR4 = 8,
    KMV_COLOR_KEY = 9,
    KMV_COLOR_LAB = 10,
    KMV_COLOR_GRAY16 = 11,
    KMV_COLOR_RGB16 = 12,
    KMV_COLOR_BGRA = 22
};

/* Object tags travelling with each pixel. */
enum { KMV_TAG_BACKGROUND = 0, KMV_TAG_IMAGE = 1, KMV_TAG_GRAPHIC = 2, KMV_TAG_TEXT = 3 };

enum { KMV_SLOTS = 20, KMV_SLOT_NAME = 20 };

typedef void (*KMVSlotFn)(int job);

/* Stage state records, each defined by its stage. */
struct CISChipSetting;
struct RegistSetting;
struct ColorRemoveInfo;
struct AdjustInfo;
struct ColorConvertInfo;
struct DiffusionInfo;
struct DitherInfo;
struct DscrnScaleInfo;
struct FilterInfo;
struct GroundRemoveInfo;
struct GroundSearchInfo;
struct HalftoneInfo;
struct LineOutputInfo;
struct PixelToLineInfo;
struct RetInfo;
struct ScaleOutputInfo;
struct ScreenInfo;

/* The per-job record. All fields start at zero. */
typedef struct SourceInfo {
    int32_t jobIndex;      /* own index; -1 once released */
    int32_t pixelsPerLine; /* HTWidth */
    int32_t whiteByte;     /* 255 additive input, else 0 */
    int32_t lineDelay;     /* input lines held inside the chain */
    int32_t lineBytes;     /* bytes of one input line */
    int32_t curSlot;
    int32_t resumeSlot;
    int32_t slotCount;     /* next free slot while building, then lines taken */
    int32_t endSlot;
    int32_t leftPixel;
    int32_t rightPixel;
    int32_t engineType;
    uint32_t HTMethod;
    int32_t HTScaleX;
    int32_t HTScaleY;
    int32_t HTMediaI;
    int32_t outputMedia;   /* low byte of HTMediaO */
    int32_t HTResolute;
    int32_t HTDescreen;
    int32_t HTLevels;      /* replaced by the level mask at chain build */
    int32_t HTFormat;
    int32_t tonerSaveLevel;
    int32_t grayGuarantee;
    const char* HTPath;    /* the host's string, not copied */
    char* slotNames;       /* KMV_SLOTS names of KMV_SLOT_NAME bytes */
    uint8_t channelsIn;
    uint8_t HTColorI;      /* BGRA input stored as RGB */
    uint8_t HTColorO;
    uint8_t HTQualityX;
    uint8_t HTQualityY;
    uint8_t mediaQ;        /* screen type, bits 8-15 of HTMediaO */
    uint8_t is16Bit;
    uint8_t* tagLine;
    uint8_t* pixelLine;
    uint8_t* convLine;
    uint8_t* outBuffer;
    uint8_t** outPlanes;
    struct CISChipSetting* cisChipRec;
    struct RegistSetting* registRec;
    struct ColorRemoveInfo* colorRemoveRec;
    struct AdjustInfo* adjustRec;
    struct ColorConvertInfo* colorConvertRec;
    struct DiffusionInfo* diffusionRec;
    struct DitherInfo* ditherRec;
    struct DscrnScaleInfo* dscrnScaleRec;
    struct FilterInfo* filterRec;
    struct GroundRemoveInfo* groundRemoveRec;
    struct GroundSearchInfo* groundSearchRec;
    struct HalftoneInfo* halftoneRec;
    struct LineOutputInfo* lineOutputRec;
    struct PixelToLineInfo* pixelToLineRec;
    struct RetInfo* retRec;
    struct ScaleOutputInfo* scaleOutputRec;
    struct ScreenInfo* screenRec;
    KMVGetLineBufferFn GetLineBuffer;
    KMVPutLineFn PutLine;
    KMVSkipLinesFn SkipLines;
    KMVSlotFn slotFn[KMV_SLOTS];
} SourceInfo;

/* Host line strides of one job. */
typedef struct LineAlign {
    int32_t tagStride;
    int32_t pixelStride;
} LineAlign;

/* The halftone record of a job; read by the line-output sinks and scaling. */
typedef struct HalftoneInfo {
    int32_t width;
    int32_t planeStride;
    int32_t outSize;
    uint8_t channels;
    uint8_t planes;
    uint8_t bitsPerPixel;
    uint8_t* levels;
    uint8_t* planeBits;
    uint8_t* firstPlane;
    uint8_t* outData;
    uint8_t** planePtr;
} HalftoneInfo;

/* Job-table globals. */
KMV_EXPORT extern SourceInfo* SOURCEINF;
KMV_EXPORT extern int32_t KMVJOBCOUNTER;
KMV_EXPORT extern HTSettings IMAGESET;
KMV_EXPORT extern LineAlign* LineInAlign;
KMV_EXPORT extern pthread_mutex_t cs_mutex;

/* Job interface. */
KMV_EXPORT int InitKMVCMS(HTSettings* settings);
KMV_EXPORT int CreateKMVCMS(int job);
KMV_EXPORT int StartKMVCMS(HTSettings* settings);
KMV_EXPORT int KMVCMS(int job, uint8_t* pixels, uint8_t* tags, int lines, int firstLine);
KMV_EXPORT int EndKMVCMS(int job);
KMV_EXPORT int CloseKMVCMS(int skipLines, int job);
KMV_EXPORT uint32_t GetTime(void);

/* Pull-style job interface: the host feeds one line (KMVCMS_IN), then takes
 * output lines into its own buffer (KMVCMS_OUT, 1 per line, 0 when the chain
 * wants the next input), and at the end releases the job (EndKMVCMS_IN) and
 * drains the held lines one call at a time (EndKMVCMS_OUT with a phase
 * variable that starts at 0, until it returns 0). */
KMV_EXPORT int InitKMVCMS_A(HTSettings settings);
KMV_EXPORT int CreateKMVCMS_A(int job);
KMV_EXPORT int KMVCMS_IN(int job, uint8_t* pixels, uint8_t* tags, int lines, int firstLine);
KMV_EXPORT int KMVCMS_OUT(int job, uint8_t* buffer);
KMV_EXPORT int EndKMVCMS_IN(int job);
KMV_EXPORT int EndKMVCMS_OUT(int job, uint8_t* buffer, int* phase);
KMV_EXPORT int CloseKMVCMS_OUT(int skipLines, int job, uint8_t* buffer, int* phase);

/* Colour codes. */
KMV_EXPORT int ChannelNumber(int code);

/* Stage installers (job handle in, new slot count or a negative code out),
 * status switches of the stages that hold lines back (mode, job), and
 * release functions (1 freed, 0 absent), in chain order. */
KMV_EXPORT int CheckCisInfo(int job);
KMV_EXPORT int UpdataCisInfoStatus(int mode, int job);
KMV_EXPORT int EndCisInfo(int job);
KMV_EXPORT int StartDscrnScale(int job);
KMV_EXPORT int UpdataDscrnScaleStatus(int mode, int job);
KMV_EXPORT int EndDscrnScale(int job);
KMV_EXPORT int CheckColorRemove(int job);
KMV_EXPORT int UpdataColorRemoveStatus(int mode, int job);
KMV_EXPORT int EndColorRemove(int job);
KMV_EXPORT int CheckAdjustInput(int job);
KMV_EXPORT int StartGroundSearch(int job);
KMV_EXPORT int EndGroundSearch(int job);
KMV_EXPORT int CheckFilter(int job);
KMV_EXPORT int UpdataFilterStatus(int mode, int job);
KMV_EXPORT int EndFilter(int job);
KMV_EXPORT int StartColorConvert(int job);
KMV_EXPORT int EndColorConvert(int job);
KMV_EXPORT int StartPixelToLine(int job);
KMV_EXPORT int EndPixelToLine(int job);
KMV_EXPORT int CheckAdjustOutput(int job);
KMV_EXPORT int EndAdjustInOut(int job);
KMV_EXPORT int StartScaleOutput(int job);
KMV_EXPORT int UpdataScaleOutputStatus(int mode, int job);
KMV_EXPORT int EndScaleOutput(int job);
KMV_EXPORT int StartGroundRemove(int job);
KMV_EXPORT int EndGroundRemove(int job);
KMV_EXPORT int StartHalftone(int job);
KMV_EXPORT int EndHalftone(int job);
KMV_EXPORT int StartRET(int job);
KMV_EXPORT int UpdataRETStatus(int mode, int job);
KMV_EXPORT int EndRET(int job);
KMV_EXPORT int StartLineOutput(int job);
KMV_EXPORT int StartLineOutput_A(int job);
KMV_EXPORT int EndLineOutput(int job);

/* Library logs ("TimeInfo.txt", "TrcInfo.txt" in the log directory). */
KMV_EXPORT void WriteStrLogFile(const char* label, const char* text);
KMV_EXPORT void WriteIntLogFile(const char* label, int value);
KMV_EXPORT void WriteIntLogFile4(const char* label, int a, int b, int c, int d);
KMV_EXPORT void WriteIntLogFile8(const char* label, int a, int b, int c, int d, int e, int f, int g, int h);
KMV_EXPORT void WriteTrcLogFile(const char* label, const char* text);
KMV_EXPORT void WriteTrcLogFile4(const char* label, int a, int b, int c, int d);

/* Optional settings file: the value of one key class (mode 1 to 4), 0 when absent. */
KMV_EXPORT int VerifySettingFile(int mode, int* values);

/* Data file naming. Buffers hold 256 bytes. */
KMV_EXPORT int GetColorFileName(const char* HTPath, char* inName, char* outName, int mediaI, int mediaO, int kind);
KMV_EXPORT int GetTablePathName(int which, char* buffer);
KMV_EXPORT int GetOutputCMcmFile(char* dir, int mode);
KMV_EXPORT int GetProfilePath(char* buffer);
KMV_EXPORT void endian_swip(uint32_t* word);


/* Result codes of the core modules (negative; grouped in hundreds by module).
 *   -1000 .. -1005  job buffers: pixel line, tag line, output buffer, plane pointers,
 *                   slot names, line strides (also -1000: a width that makes no sense)
 *   -1006           the job table is full (KMV_MAX_JOBS active jobs)
 *   -1500           pixel-to-line record
 *   -1501           input and output codes differ but no converter provides the conversion line
 *   -1502           pixel-to-line slot table full
 *   -1200 .. -1211  output scaling: the record, the enlarged output buffer (-1201) and tag
 *                   line (-1211), the saved planes (-1202 .. -1205) and lines (-1206, -1207),
 *                   the running sums (-1208 .. -1210)
 *   -1212           output scale factor of 0 or below
 *   -1213           scaled line wider than the widest output line, or a vertical factor
 *                   whose phase step cannot be carried
 *   -1214           the working lines and position tables of the scalers
 *   -1215           output-scaling slot table full
 *   -2000           line-output record
 *   -2001           output line geometry that makes no sense (width, scale, halftone record)
 *   -2002           line-output slot table full */
enum {
    KMV_ERR_PIXEL_LINE = -1000,
    KMV_ERR_TAG_LINE = -1001,
    KMV_ERR_OUT_BUFFER = -1002,
    KMV_ERR_OUT_PLANES = -1003,
    KMV_ERR_SLOT_NAMES = -1004,
    KMV_ERR_LINE_ALIGN = -1005,
    KMV_ERR_TABLE_FULL = -1006,
    KMV_ERR_P2L_RECORD = -1500,
    KMV_ERR_P2L_NO_CONVERTER = -1501,
    KMV_ERR_P2L_SLOTS = -1502,
    KMV_ERR_OUTPUT_RECORD = -2000,
    KMV_ERR_OUTPUT_GEOMETRY = -2001,
    KMV_ERR_OUTPUT_SLOTS = -2002,
    KMV_ERR_SCALE_RECORD = -1200,
    KMV_ERR_SCALE_OUT_BUFFER = -1201,
    KMV_ERR_SCALE_OLDER_PLANES = -1202,
    KMV_ERR_SCALE_OLDER_PLANE = -1203,
    KMV_ERR_SCALE_NEWER_PLANES = -1204,
    KMV_ERR_SCALE_NEWER_PLANE = -1205,
    KMV_ERR_SCALE_OLDER_LINE = -1206,
    KMV_ERR_SCALE_NEWER_LINE = -1207,
    KMV_ERR_SCALE_PLANE_SUMS = -1208,
    KMV_ERR_SCALE_PLANE_SUM = -1209,
    KMV_ERR_SCALE_LINE_SUMS = -1210,
    KMV_ERR_SCALE_TAG_LINE = -1211,
    KMV_ERR_SCALE_FACTOR = -1212,
    KMV_ERR_SCALE_WIDTH = -1213,
    KMV_ERR_SCALE_SCRATCH = -1214,
    KMV_ERR_SCALE_SLOTS = -1215
};

/* Capacity of the job table (reserved once, never moved) and the widest line accepted. */
enum { KMV_MAX_JOBS = 256, KMV_MAX_WIDTH = 131072 };

/* Line-output stage record. */
typedef struct LineOutputInfo {
    int32_t outWidth;
    int32_t byteLineBytes;
    int32_t outLeft;
    int32_t outRight;
    uint8_t channelsOut;
    uint8_t* hostBuffer;
} LineOutputInfo;

/* Pixel-to-line stage record. */
typedef struct PixelToLineInfo {
    uint8_t channelsOut;
    uint8_t* lightInk;      /* 256 entries of 8 bytes, output codes 5 to 8 */
    uint16_t* pixelLine16;
    uint16_t** outPlanes16;
    uint16_t* convLine16;
} PixelToLineInfo;

/* Line intake: (host pixel pointer, host tag pointer, job). */
typedef void (*KMVLineAllocFn)(uint8_t** pixels, uint8_t** tags, int job);
typedef void (*KMVDebugInputFn)(int job, uint8_t* pixels, uint8_t* tags, int lines);
typedef void (*KMVDebugOutputFn)(int job);

KMV_EXPORT extern KMVLineAllocFn LineAlloc;
KMV_EXPORT extern KMVDebugInputFn WriteDebugInput;
KMV_EXPORT extern KMVDebugOutputFn WriteDebugOutput;
KMV_EXPORT extern uint8_t DebugBGRA;
KMV_EXPORT extern uint32_t TimeInfo[5][25];
KMV_EXPORT extern uint32_t time1;
KMV_EXPORT extern int readresult;

/* Job table. */
KMV_EXPORT int StartLineAlloc(int first);
KMV_EXPORT int EndLineAlloc(int job);

/* Line intake. */
KMV_EXPORT void LineAllocFunction(uint8_t** pixels, uint8_t** tags, int job);
KMV_EXPORT void WhiteAllocFunction(uint8_t** pixels, uint8_t** tags, int job);
KMV_EXPORT void SelectLineAlloc(uint8_t** pixels, uint8_t** tags, int job);
KMV_EXPORT void ObjectLineAlloc(uint8_t** pixels, uint8_t** tags, int job);
KMV_EXPORT void ImageLineAlloc(uint8_t** pixels, uint8_t** tags, int job);
KMV_EXPORT void GraphicLineAlloc(uint8_t** pixels, uint8_t** tags, int job);
KMV_EXPORT void RGBA2RGBLineAlloc(uint8_t** pixels, uint8_t** tags, int job);

/* Line output sinks. */
KMV_EXPORT void BitToDevice(int job);
KMV_EXPORT void ByteToDevice(int job);
KMV_EXPORT void BitToMonitor(int job);
KMV_EXPORT void BitToDevice_A(int job);
KMV_EXPORT void ByteToDevice_A(int job);
KMV_EXPORT void BitToMonitor_A(int job);
KMV_EXPORT void BitToLineByte(uint8_t* destination, int job);
KMV_EXPORT int BitToFileByte(uint8_t* ignored, int job, FILE* file);

/* Pixel-to-line functions. */
KMV_EXPORT void Color2LineColor(int job);
KMV_EXPORT void Color2LineColor16(int job);
KMV_EXPORT void Buffer2LineColor(int job);
KMV_EXPORT void Buffer2LineColor16(int job);
KMV_EXPORT void Buffer2LineKey(int job);
KMV_EXPORT void Buffer2LineCMY(int job);
KMV_EXPORT void Buffer2LineCMYK(int job);
KMV_EXPORT void Buffer2LineCMYcm(int job);
KMV_EXPORT void Buffer2LineCMYcmy(int job);
KMV_EXPORT void Buffer2LineCMYKcm(int job);
KMV_EXPORT void Buffer2LineCMYKcmy(int job);
KMV_EXPORT void Color2Color(int job);
KMV_EXPORT void Buffer2Color(int job);
KMV_EXPORT void Buffer2Color16(int job);
KMV_EXPORT void Buffer2Key(int job);
KMV_EXPORT void Buffer2CMYcm(int job);
KMV_EXPORT void Buffer2CMYcmy(int job);
KMV_EXPORT void Buffer2CMYKcm(int job);
KMV_EXPORT void Buffer2CMYKcmy(int job);

/* Logs, dumps and load hooks. */
KMV_EXPORT void CreateLogFile(int limit);
KMV_EXPORT void CreateTRCLogFile(int limit);
KMV_EXPORT void WriteInputFile(int job, uint8_t* pixels, uint8_t* tags, int lines);
KMV_EXPORT void WriteOutputFile(int job);
KMV_EXPORT void WriteInputEnpty(int job, uint8_t* pixels, uint8_t* tags, int lines);
KMV_EXPORT void WriteOutputEnpty(int job);
KMV_EXPORT void Dll_Load(void);
KMV_EXPORT void Dll_Release(void);

#ifdef __cplusplus
}
#endif

#endif
