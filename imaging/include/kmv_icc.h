/*
 * ICC profiles: the version 2 profile reader, the per-pixel profile transform,
 * the ICM forms (3D tables sampled from a profile pair) with their line
 * converters, the RGB-profile interface, the profile test entry and the
 * black-only corrections. C interface, exported by the library.
 *
 * The reader and the transform write their diagnostics to standard output.
 * Codes of the RGB-profile interface are those of the colour-adjust module
 * (kmv_adjust.h): -1601, -1602, -1604, -1605, and -1610 for a matrix-gamma
 * set-up asked for a colour code other than 1, 2, 11 or 12.
 */
#ifndef JOMVP_KMV_ICC_H
#define JOMVP_KMV_ICC_H

#include "kmv_adjust.h"
#include "kmv_color.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Colour spaces (list position of the ICC data colour-space signature). */
enum {
    CMS_SPACE_XYZ = 0,
    CMS_SPACE_LAB = 1,
    CMS_SPACE_RGB = 5,
    CMS_SPACE_GRAY = 6,
    CMS_SPACE_CMYK = 9,
    CMS_SPACE_CMY = 10
};

/* Capability bits of a profile. */
enum {
    CMS_CAP_INPUT_MATRIX = 0x02,
    CMS_CAP_INPUT_LUT = 0x04,
    CMS_CAP_DISPLAY_MATRIX = 0x10,
    CMS_CAP_OUTPUT_LUT = 0x40
};

enum { CMS_PROFILE_MAGIC = 0x61637370u, CMS_TAG_COUNT = 45 };

/* Pixel formats of IccTranslate. */
enum {
    ICC_FORMAT_RGB8 = 4,
    ICC_FORMAT_LAB8 = 515,
    ICC_FORMAT_GRAY8 = 521,
    ICC_FORMAT_CMYK8 = 773,
    ICC_FORMAT_RGB16 = 1284,
    ICC_FORMAT_GRAY16 = 1285
};

/* One LUT tag (mft1 or mft2). Table values are the stored numbers, unscaled. */
typedef struct CMS_mft_t {
    uint32_t range; /* 256 (mft1) or 65536 (mft2); 0 when the tag was not read */
    int32_t inputChannels;
    int32_t outputChannels;
    double matrix[3][3];
    uint32_t** inputTables;
    int32_t inputEntries;
    uint32_t* clut;
    int32_t clutPoints;
    uint32_t** outputTables;
    int32_t outputEntries;
    uint32_t* strides;
} CMS_mft_t;

/* One tone curve: count 0 is the identity, 1 a pure gamma. */
typedef struct CMS_curve_t {
    uint32_t count;
    uint32_t* forward;
    uint32_t* reverse;
    double gamma;
    double inverseGamma;
} CMS_curve_t;

typedef struct RWNCMS_PROF {
    int32_t deviceClass;
    int32_t colorSpace;
    int32_t pcs;
    uint32_t magic;
    int32_t renderingIntent;
    double illuminant[3];
    char manufacturer[5], model[5], creator[5], platform[5], cmmType[5];
    int32_t embedded, independent;
    uint32_t capabilities;
    CMS_mft_t A2B0, B2A0, A2B1, B2A1, A2B2, B2A2, gamt;
    double* wtpt;
    double* bkpt;
    double* rXYZ;
    double* gXYZ;
    double* bXYZ;
    CMS_curve_t rTRC, gTRC, bTRC, kTRC;
    int32_t* tagPresent; /* CMS_TAG_COUNT flags */
    double rgbToXyz[3][3];
    double xyzToRgb[3][3];
} RWNCMS_PROF;

typedef struct CMS_transform {
    RWNCMS_PROF* source;
    RWNCMS_PROF* destination;
} CMS_transform;

typedef struct CMS_pixel {
    int32_t space;
    double rgb[3];
    double cmyk[4];
    double xyz[3];
    double lab[3];
} CMS_pixel;

/* A version 2.4 input-device RGB profile with Lab connection space. */
enum { EMBEDDED_STANDARD_BYTES = 39346 };
KMV_EXPORT extern const uint8_t EmbeddedStandard[EMBEDDED_STANDARD_BYTES];

/* Reader. */
KMV_EXPORT RWNCMS_PROF* RWNCMS_read_profile(const char* path);
KMV_EXPORT void deletePROF(RWNCMS_PROF* profile);
KMV_EXPORT void freeMFT(CMS_mft_t mft);

/* Transform. */
KMV_EXPORT void CMS_transform_pixel(CMS_transform* transform, const uint8_t* in, uint8_t* out, int srcSpace,
                                    int dstSpace, int intent);
KMV_EXPORT void apply_mft(const CMS_mft_t* mft, const CMS_pixel* in, CMS_pixel* out);
KMV_EXPORT void matrix_rgb2xyz(const RWNCMS_PROF* profile, const CMS_pixel* in, CMS_pixel* out);
KMV_EXPORT void matrix_xyz2rgb(const RWNCMS_PROF* profile, const CMS_pixel* in, CMS_pixel* out);
KMV_EXPORT double lookup_curve(const CMS_curve_t* curve, double x, int direction);
/* table: 17 x 17 x 17 entries of 4 bytes; also written to "link_LUT.raw". */
KMV_EXPORT int CMS_device_link(CMS_transform* transform, int srcSpace, int dstSpace, uint8_t* table);

/* ICM forms. */
KMV_EXPORT LutTable* InitialICMForm(const char* outProfile, const char* inProfile, int code, const int32_t* flags);
KMV_EXPORT void ReleaseICMForm(void* form);
KMV_EXPORT void CloseProfile(RWNCMS_PROF* source, RWNCMS_PROF* destination, const char* inProfile);
KMV_EXPORT void IccTranslate(void* form, const void* in, int inFormat, int count, void* out, int outFormat);
KMV_EXPORT int IsCorrectProfile(const char* path, int kind);
KMV_EXPORT uint8_t IsCorrectICCProfile(const char* path);
KMV_EXPORT uint8_t IsCorrectScnrProfile(const char* path);
KMV_EXPORT uint8_t IsCorrectMntrProfile(const char* path);

/* ICM converters (line functions of the job handle). */
KMV_EXPORT void ICMRGB2RGB(int job);
KMV_EXPORT void ICMRGB2RGB16(int job);
KMV_EXPORT void ICMRGB2Gray(int job);
KMV_EXPORT void ICMRGB2Gray16(int job);
KMV_EXPORT void ICMGray2Gray(int job);
KMV_EXPORT void ICMGray2Gray16(int job);
KMV_EXPORT void ICMGray2RGB(int job);
KMV_EXPORT void ICMGray2RGB16(int job);
KMV_EXPORT void ICMRGB2CMYK(int job);
KMV_EXPORT void ICMGray2CMYK(int job);
KMV_EXPORT void ICMLab2CMYK(int job);
KMV_EXPORT void ICMLab2RGB(int job);
KMV_EXPORT void ICMRGB2Lab(int job);
KMV_EXPORT void ICMCMYK2Lab(int job);
KMV_EXPORT void ICMMono2Mono(int job);
KMV_EXPORT void ICMMono2Mono16(int job);
KMV_EXPORT void ICMMono2RGB(int job);
KMV_EXPORT void ICMMono2RGB16(int job);

/* RGB-profile interface. */
typedef struct RGBProfileState {
    uint8_t* gammaTable;
    int32_t* linearTable;
    int32_t matrix[9];
    void* icmForm;
    KMVProfileLineFn profileFunction;
} RGBProfileState;

KMV_EXPORT extern RGBProfileState RGBProfile;

KMV_EXPORT int StartRGBProfile(uint8_t flags, uint8_t temperature, uint8_t gamma, const char* monitorProfile,
                               const char* inputProfile, int32_t logValue, uint8_t colorCode);
KMV_EXPORT void ApplyRGBProfile(uint8_t* line, int32_t count);
KMV_EXPORT int EndRGBProfile(void);
KMV_EXPORT KMVProfileLineFn IccProfileSetting(int32_t colorCode, int32_t intent, const char* inputProfile,
                                              const char* outputProfile, void** form);
KMV_EXPORT void ICMProfile(uint8_t* line, int32_t count, int32_t* linearTable, int32_t* matrix,
                           uint8_t* gammaTable, void* form);
KMV_EXPORT void ICMProfile16(uint8_t* line, int32_t count, int32_t* linearTable, int32_t* matrix,
                             uint8_t* gammaTable, void* form);

/* Profile test entry: fixed file names in the current directory. */
KMV_EXPORT int main_tolliver(int argc, char** argv);

/* Black-only corrections of a line already converted from RGB to CMYK. */
KMV_EXPORT int BlackOnlyTextPhoto(int32_t job);
KMV_EXPORT int BlackOnlyGraphic(int32_t job);
KMV_EXPORT int BlackOnlyPhoto(int32_t job);

#ifdef __cplusplus
}
#endif

#endif
