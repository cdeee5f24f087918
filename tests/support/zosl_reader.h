// A reader of the filter's print stream, written from the record layouts:
// the PJL job header lines, the ZOSL job, page header, page end and
// keep-alive records, the plane streams, and the PJL end of job.
#ifndef JOMVP_TEST_ZOSL_READER_H
#define JOMVP_TEST_ZOSL_READER_H

#include <cstdint>
#include <string>
#include <vector>

namespace jomvptest {

// Little-endian fields at any offset.
uint16_t Le16(const std::string& bytes, size_t offset);
uint32_t Le32(const std::string& bytes, size_t offset);
// Big-endian 32-bit field.
uint32_t Be32(const std::string& bytes, size_t offset);

inline constexpr char kUel[] = "\x1b%-12345X";  // the universal exit sequence
inline constexpr size_t kUelSize = sizeof kUel - 1;

struct ZoslJob {
    uint16_t copies;
    uint8_t mode;
    uint8_t barcode;
    uint8_t imageEnhance;
    std::string raw;  // the 64 bytes
};

struct ZoslPage {
    uint32_t width, height, rawSize, totalSize;
    uint8_t paperCode, mediaCode, colour;
    uint16_t xResolution;
    uint32_t planeLength[4];  // planes 0..3
    uint16_t paperWidth, paperHeight;
    std::string planes[4];    // compressed data of planes 0..3
    int keepAlivesBefore = 0; // keep-alive records between the previous record and this page
    bool ended = false;       // its page end record followed
    uint8_t cancelByte = 0;
    std::string rawHeader;    // the 64 header bytes
    std::string rawEnd;       // the 64 end bytes
};

struct ZoslStream {
    bool ok = false;
    std::string error;              // why the stream is malformed
    bool hasJobHeader = false;
    std::vector<std::string> pjl;   // PJL lines of the job header, "\r\n" removed
    ZoslJob job{};
    std::vector<ZoslPage> pages;
    int keepAlives = 0;             // all keep-alive records
    int keepAlivesAtEnd = 0;        // those after the last page
    std::string endOfJob;           // the PJL line after the final UEL, "\r\n" removed
};

// Parses a whole stream: [UEL, PJL lines, ENTER LANGUAGE, job record,
// (page header, planes, page end | keep-alive)*], UEL, one EOJ line.
ZoslStream ParseZoslStream(const std::string& bytes);

// A page record and its planes as the printer gets them (the planes in
// stream order, 3 to 0).
std::string PageBytes(const ZoslPage& page);

// The value of a "@PJL SET NAME=value" or "@PJL SET JOBATTR=NAME:value"
// line of the header; "" when absent.
std::string PjlValue(const ZoslStream& stream, const std::string& name);

// The stream with the job header's lines that name the machine and the
// moment (HOST, DATE, TIME) blanked, so that two runs compare equal.
std::string MaskVaryingLines(std::string out);

// The 20-byte header of a T.82 plane stream.
struct BihHeader {
    uint8_t dl, d, p, fill;
    uint32_t xd, yd, l0;
    uint8_t mx, my, order, options;
};
bool ParseBihHeader(const std::string& stream, BihHeader* header);

}  // namespace jomvptest

#endif
