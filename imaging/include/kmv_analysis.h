/*
 * Image analysis for scanner hosts, outside any job: the colour-removal range
 * of a sample image and the two-class histogram thresholds, the crop
 * primitives (gray conversion, binarisation, contour following, edge search),
 * auto-crop of documents on a prescan and film-frame detection.
 *
 * Images are row-major without padding. A crop colour type gives the layout:
 * type mod 10 = 1 one channel, 4 four channels, anything else three; a type
 * above 9 marks 16-bit samples in the host's byte order. Bad input (a null
 * image or record, a width or height of 0 or less, or a W x H image whose byte
 * size does not fit in memory or whose pixel count does not fit in 32 bits)
 * makes a function return 0 without writing anything.
 */
#ifndef JOMVP_KMV_ANALYSIS_H
#define JOMVP_KMV_ANALYSIS_H

#include "kmvcms.h"

#ifdef __cplusplus
extern "C" {
#endif

/* An inclusive rectangle. */
typedef struct CRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} CRect;

/* A region being searched: its bounds and the points where the object touches
 * each edge (row on the left edge, column on the top edge, row on the right
 * edge, column on the bottom edge); -1 means that edge is still to be searched. */
typedef struct CropCandidate {
    CRect bounds;
    int32_t touchLeft;
    int32_t touchTop;
    int32_t touchRight;
    int32_t touchBottom;
} CropCandidate;

/* One document found by AutoCrop: bounding box and the two skew offsets (the
 * distance from x to the column where the top corner touches the top of the
 * box, from y to the row where the left corner touches its left side; 0, 0
 * for an upright document). */
typedef struct _FILTER_IMAGE {
    double x;
    double y;
    double width;
    double height;
    double offsetX;
    double offsetY;
} _FILTER_IMAGE;

#if defined(__i386__)
KMV_STATIC_ASSERT(sizeof(CRect) == 16, "CRect is 16 bytes on i386");
KMV_STATIC_ASSERT(sizeof(CropCandidate) == 32, "CropCandidate is 32 bytes on i386");
KMV_STATIC_ASSERT(offsetof(CropCandidate, touchLeft) == 16, "touchLeft at 16");
KMV_STATIC_ASSERT(sizeof(_FILTER_IMAGE) == 48, "_FILTER_IMAGE is 48 bytes on i386");
#endif

/* Result of WeightMinWithinGroup when no split has a cost below the weighted
 * total (one populated level, an empty histogram): above every level, so a
 * threshold search that wants a split can tell it from one. */
enum { KMV_NO_SPLIT = 256 };

/* Colour-removal range of a sample image (type 1 8-bit gray, 11 16-bit gray,
 * other types below 11 8-bit RGB, from 11 up 16-bit RGB; of a 16-bit sample
 * its high byte is counted). Writes the reference colour and tolerance on the
 * x16 scale of StartColorRemoveJob; returns 1 when the result rests on the
 * analysis, 0 when it fell back to the strongest peak (or on bad input). */
KMV_EXPORT int ColorRemoveRange(const uint8_t* image, int32_t width, int32_t height, int32_t type,
                                int32_t* refR, int32_t* refG, int32_t* refB, int32_t* tolerance);

/* Two-class splits of a 256-bin histogram. Each writes what it finds and returns
 * the value the output then holds; an output is left as it was when no split
 * qualifies. total is the number of samples (OTUS1, OTUS2), logged by Orrin,
 * not read by OTUS_Range and OTUS_Weight. A null histogram or output gives 0. */
KMV_EXPORT int MinWithinGroup_OTUS_Range(const int32_t* histogram, int32_t total, int32_t* mean16, int32_t* spread16);
KMV_EXPORT int MinWithinGroup_OTUS1(const int32_t* histogram, int32_t total, int32_t* threshold);
KMV_EXPORT int MinWithinGroup_OTUS2(const int32_t* histogram, int32_t total, int32_t* threshold);
KMV_EXPORT int MinWithinGroup_OTUS_Orrin(const int32_t* histogram, int32_t total, int32_t* threshold);
KMV_EXPORT int MinWithinGroup_OTUS_Weight(const int32_t* histogram, int32_t total, int32_t* threshold);

/* Weighted two-class threshold (weight in per cent on the group with the larger
 * mean square deviation): samples at or below the result form the lower group.
 * KMV_NO_SPLIT when no split qualifies or the histogram is null. */
KMV_EXPORT int WeightMinWithinGroup(const int32_t* histogram, int32_t unused, int32_t weight);

/* Crop primitives. The interior is the image without 5 rows at the top and
 * bottom and 10 columns at the left and right. */
KMV_EXPORT int HistogramConvert(const uint8_t* image, uint8_t* gray, int32_t width, int32_t height, int32_t type,
                                int32_t* histogram);
KMV_EXPORT int BinaryImage(uint8_t* work, int32_t width, int32_t height, int32_t type, CRect rect, int32_t threshold);
KMV_EXPORT int ObjectPoint(int32_t x, int32_t y, int32_t direction, uint8_t* work, int32_t width, int32_t height);
KMV_EXPORT int CropOneBoundary(uint8_t* work, int32_t width, int32_t height, CropCandidate* candidate);

/* Auto-crop. out holds maxCount entries (maxCount 1 or more). */
KMV_EXPORT int AutoCrop(const uint8_t* image, int32_t width, int32_t height, int32_t type, int32_t maxCount,
                        _FILTER_IMAGE* out, int32_t threshold);
KMV_EXPORT int RGB_Crop(const uint8_t* image, int32_t width, int32_t height, int32_t type, CRect* out,
                        int32_t threshold);
KMV_EXPORT int withingroup(const uint8_t* image, const void* unused, int32_t width, int32_t height, int32_t type);
KMV_EXPORT int Draw_CropArea(uint8_t* image, int32_t width, int32_t height, int32_t type, double x, double y,
                             double w, double h, double offsetX, double offsetY);
KMV_EXPORT int Draw_CropLine(uint8_t* image, int32_t width, int32_t height, int32_t type, CRect rect);
KMV_EXPORT int CheckCropSize(const CropCandidate* candidates, int32_t count, int32_t minArea);
KMV_EXPORT int SeparateBoundary(const uint8_t* work, int32_t width, int32_t height, int32_t maxCount,
                                CropCandidate* candidate, CropCandidate* newCandidate);
KMV_EXPORT void CropAreaCheck(int32_t width, int32_t height, _FILTER_IMAGE* out, const CRect* bounds,
                              const int32_t* touch);

/* Film frames. filmType: 0 unknown, 1 bright side margins, 2 dark side margins,
 * plus 10 for 16-bit samples; detection writes 1 or 2. frames must hold 6
 * entries (KMV_FILM_FRAMES). lower 0 lets Film_Crop choose it. */
enum { KMV_FILM_FRAMES = 6 };
KMV_EXPORT int Film_Crop(const uint8_t* image, int32_t width, int32_t height, int32_t type, int32_t* filmType,
                         CRect* frames, int32_t lower);
KMV_EXPORT int FilmTypeCheck(const uint8_t* work, int32_t width, int32_t height, int32_t* filmType);
KMV_EXPORT int FilmThreshold(int32_t* histogram, int32_t samples, int32_t filmType, int32_t* lower, int32_t* upper);
KMV_EXPORT int FilmClip(uint8_t* work, int32_t width, int32_t height, int32_t filmType, int32_t lower, int32_t upper);
KMV_EXPORT int FilmMultyCrop(uint8_t* work, int32_t width, int32_t height, CRect* frames);
KMV_EXPORT int CropSideBoundary(uint8_t* work, int32_t width, int32_t height, CRect* frame);

#ifdef __cplusplus
}
#endif

#endif
