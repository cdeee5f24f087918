// What the filter sends to the printer: the output primitives, the PJL job
// header and the ZOSL records. All multi-byte numbers of the records are
// little-endian.
#ifndef ZOSL_OUTPUT_H
#define ZOSL_OUTPUT_H

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include <cups/raster.h>

namespace zosl {

constexpr size_t kZoslRecordSize = 64;
constexpr size_t kZoslKeepAliveSize = 8;
extern const uint8_t kZoslKeepAlive[kZoslKeepAliveSize];
// The PJL universal exit sequence: escape, then %-12345X.
extern const char kPjlUel[9];
// Longest PJL line, "\r\n" included.
constexpr size_t kPjlLineMax = 255;

// Writes n bytes to standard output and adds n to the output byte count;
// returns the new count. A failed write marks the output as failed.
uint32_t WriteOut(const void* bytes, size_t n);
void WriteUEL();
void PjlEoj();
void PjlEojAbort();
void PjlComment(const char* text);
// Flushes standard output; false (and the output marked failed) on error.
bool FlushOut();

// The 64-byte job record.
void BuildJobRecord(uint16_t copies, uint8_t mode, uint8_t barcode, uint8_t out[kZoslRecordSize]);

// The fields of the 64-byte page header record; all others are 0.
struct ZoslPageHeader {
    uint32_t width;           // W
    uint32_t height;          // H
    uint32_t rawSize;         // raw plane data size
    uint32_t totalSize;       // sum of the plane lengths
    uint8_t paperCode;
    uint8_t mediaCode;
    uint8_t colour;           // 1 colour page, 0 gray page
    uint16_t xResolution;
    uint32_t planeLength[4];  // compressed length of planes 0..3
    uint16_t paperWidth;      // 0.1 mm
    uint16_t paperHeight;     // 0.1 mm
};
void EncodePageHeader(const ZoslPageHeader& header, uint8_t out[kZoslRecordSize]);
// The page end record, its cancel byte 1 when cancelled.
void BuildPageEnd(bool cancelled, uint8_t out[kZoslRecordSize]);

// Text from outside (title, user, host name, a path in the temporary
// directory) without control characters, so
// that it cannot end a PJL line or start a printer command.
std::string CleanPjlText(const char* text);

// Everything the job header depends on.
struct JobHeaderInput {
    const cups_page_header_t* header;
    uint8_t mode;        // mode byte of the job record
    const char* title;   // argument 3
    const char* user;    // argument 2
    const char* host;    // host name
    struct tm localTime; // date and time of the job
    int duplexMode;      // 0 simplex, 1 or 2 manual duplex
    int pages;           // page number of the job state at the call
    int mmsi;            // MMSI flag
    int mmty;            // MMTY code
    int barcode;         // BarcodeMode flag
};
// The job header bytes: the PJL lines and the job record.
std::string BuildJobHeader(const JobHeaderInput& input);

// Writes the job header of the running job (host name and local time of
// now, options and duplex mode of the job state) and sets the
// job-header-written flag; resets the output byte count first.
uint32_t WriteJobHeader(const cups_page_header_t* header, uint8_t mode, const char* title, const char* user);

}  // namespace zosl

#endif
