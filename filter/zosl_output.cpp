/*
 * Turns job and page data into the bytes sent to standard output. The Build and Encode functions
 * only fill memory and leave the writing to their caller, while the Pjl writers and WriteJobHeader
 * send their bytes through WriteOut. WriteOut keeps the byte count and a failure flag in g_filter;
 * its return value is the count, so a failed write shows only in that flag, which FlushOut also
 * reports. WriteJobHeader gathers the job state, has BuildJobHeader format it, and writes the
 * result in one piece.
 */
#include "zosl_output.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "cups_api.h"
#include "filter_state.h"

namespace zosl {

const uint8_t kZoslKeepAlive[kZoslKeepAliveSize] = {0x1B, 0x44, 0x4D, 0x04, 0x00, 0x00, 0x00, 0x00};
// Holds exactly nine characters with no terminating zero, so its length must come from sizeof,
// never strlen.
const char kPjlUel[9] = {0x1B, '%', '-', '1', '2', '3', '4', '5', 'X'};

uint32_t WriteOut(const void* bytes, size_t n)
{
    // The flag is only ever set here, never cleared, so one short write marks the output as failed
    // even if later writes succeed.
    if (n > 0 && fwrite(bytes, 1, n, stdout) != n)
        g_filter.outFailed = true;
    // Counts the bytes handed over, also when the write failed.
    g_filter.outCount += static_cast<uint32_t>(n);
    return g_filter.outCount;
}

static void WriteText(const char* text)
{
    WriteOut(text, strlen(text));
}

void WriteUEL()
{
    WriteOut(kPjlUel, sizeof kPjlUel);
}

void PjlEoj()
{
    WriteText("@PJL EOJ\r\n");
}

void PjlEojAbort()
{
    WriteText("@PJL EOJ Abort\r\n");
}

namespace {

// Appends head + value + "\r\n", the value shortened so that the line fits.
void AppendLine(std::string& out, const std::string& head, const std::string& value)
{
    // Two bytes are kept for the line end. "@PJL SET JOBATTR=HOST:" has 22 characters, which
    // leaves 255 - 2 - 22 = 231 for the value. The comparison comes first because the unsigned
    // subtraction would wrap for an overlong head.
    size_t room = kPjlLineMax - 2 > head.size() ? kPjlLineMax - 2 - head.size() : 0;
    out += head.substr(0, kPjlLineMax - 2);
    out += value.substr(0, room);
    out += "\r\n";
}

void AppendAttr(std::string& out, const char* name, const std::string& value)
{
    AppendLine(out, std::string("@PJL SET JOBATTR=") + name + ":", value);
}

void AppendSetInt(std::string& out, const char* name, long long value)
{
    AppendLine(out, std::string("@PJL SET ") + name + "=", std::to_string(value));
}

void PutLe16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void PutLe32(uint8_t* p, uint32_t v)
{
    // Storing byte by byte gives the same order on every host and needs no alignment: 0x12345678
    // becomes 78 56 34 12.
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

void PjlComment(const char* text)
{
    std::string line;
    AppendLine(line, "@PJL COMMENT ", CleanPjlText(text));
    WriteOut(line.data(), line.size());
}

bool FlushOut()
{
    if (fflush(stdout) != 0) {
        g_filter.outFailed = true;
        return false;
    }
    // A successful flush still returns false if an earlier write failed.
    return !g_filter.outFailed;
}

void BuildJobRecord(uint16_t copies, uint8_t mode, uint8_t barcode, uint8_t out[kZoslRecordSize])
{
    memset(out, 0, kZoslRecordSize);
    out[0] = 0x1B;
    out[1] = 0x4A;
    out[2] = 0x50;
    out[3] = 0x04;
    PutLe16(out + 4, copies);
    out[7] = mode;
    out[8] = barcode;
}

void EncodePageHeader(const ZoslPageHeader& h, uint8_t out[kZoslRecordSize])
{
    memset(out, 0, kZoslRecordSize);
    out[0] = 0x1B;
    out[1] = 0x50;
    out[2] = 0x53;
    out[3] = 0x3C;
    PutLe32(out + 0x04, h.width);
    PutLe32(out + 0x08, h.height);
    PutLe32(out + 0x0C, h.rawSize);
    PutLe32(out + 0x10, h.totalSize);
    out[0x14] = h.paperCode;
    out[0x15] = h.mediaCode;
    out[0x16] = h.colour;
    PutLe16(out + 0x18, h.xResolution);
    // The plane lengths are stored in reverse, plane 3 first and plane 0 last. They start at 0x1A,
    // which is not a multiple of four, so a plain struct copy would not give this layout.
    PutLe32(out + 0x1A, h.planeLength[3]);
    PutLe32(out + 0x1E, h.planeLength[2]);
    PutLe32(out + 0x22, h.planeLength[1]);
    PutLe32(out + 0x26, h.planeLength[0]);
    PutLe16(out + 0x2A, h.paperWidth);
    PutLe16(out + 0x2C, h.paperHeight);
}

void BuildPageEnd(bool cancelled, uint8_t out[kZoslRecordSize])
{
    memset(out, 0, kZoslRecordSize);
    out[0] = 0x1B;
    out[1] = 0x50;
    out[2] = 0x45;
    out[3] = 0x3C;
    out[4] = cancelled ? 1 : 0;
}

std::string CleanPjlText(const char* text)
{
    std::string clean;
    if (!text)
        return clean;
    for (const char* p = text; *p; ++p) {
        // Through unsigned char, bytes from 0x80 up pass the test and UTF-8 text survives; as
        // signed values they would count as below 0x20 and be dropped.
        unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != 0x7F)
            clean += static_cast<char>(c);
    }
    return clean;
}

std::string BuildJobHeader(const JobHeaderInput& in)
{
    const cups_page_header_t& page = *in.header;
    const bool collate = RasterCollate(page) == 1;
    // A page header with zero copies counts as one copy.
    const unsigned copies = page.NumCopies == 0 ? 1 : page.NumCopies;

    std::string out(kPjlUel, sizeof kPjlUel);
    out += "@PJL JOB NAME=PRINTER\r\n";
    char date[32] = "";
    char time[32] = "";
    strftime(date, sizeof date, "%m/%d/%Y", &in.localTime);
    strftime(time, sizeof time, "%T", &in.localTime);
    AppendAttr(out, "HOST", CleanPjlText(in.host));
    AppendAttr(out, "USER", CleanPjlText(in.user));
    AppendAttr(out, "DOCU", CleanPjlText(in.title));
    AppendAttr(out, "OWNR", CleanPjlText(in.user));
    AppendAttr(out, "DATE", date);
    AppendAttr(out, "TIME", time);

    if (in.duplexMode != 0) {
        out += "@PJL SET DUPLEX=ON\r\n";
        long long pages = in.pages;
        // Half of the sheets' sides, rounded down, plus one. With 5 pages and 3 copies, collated
        // output gives 15 / 2 + 1 = 8, uncollated 5 / 2 + 1 = 3.
        long long side2 = collate ? pages * copies / 2 + 1 : pages / 2 + 1;
        AppendSetInt(out, "RYVSIDE2START", side2);
        out += "@PJL SET RYVMANUALDUP=ON\r\n";
        AppendSetInt(out, "PAGES", pages);
    } else {
        out += "@PJL SET DUPLEX=OFF\r\n";
    }
    out += "@PJL SET MEDIASOURCE=0\r\n";
    out += page.cupsBitsPerPixel == 8 ? "@PJL SET RENDERMODE=GRAYSCALE\r\n" : "@PJL SET RENDERMODE=COLOR\r\n";
    AppendSetInt(out, "RESOLUTION", page.HWResolution[0]);
    AppendSetInt(out, "BITSPERPIXEL", 2);
    // Collated jobs announce a quantity of 1 here and one copy in the job record below; otherwise
    // both places carry the real copy count.
    if (collate)
        AppendSetInt(out, "QTY", 1);
    else
        AppendSetInt(out, "COPIES", copies);
    if (in.mmsi == 1) {
        AppendAttr(out, "MMSI", "ON");
    } else {
        AppendAttr(out, "MMSI", "OFF");
        // Any code other than 1 or 2 is sent as 0.
        AppendAttr(out, "MMTY", in.mmty == 1 ? "1" : in.mmty == 2 ? "2" : "0");
    }
    out += "@PJL ENTER LANGUAGE=ZOSL\r\n";

    uint8_t record[kZoslRecordSize];
    BuildJobRecord(collate ? 1 : static_cast<uint16_t>(copies), in.mode, static_cast<uint8_t>(in.barcode), record);
    // The binary record must follow the ENTER LANGUAGE line directly, and it contains zero bytes,
    // so it is appended with an explicit length.
    out.append(reinterpret_cast<const char*>(record), sizeof record);
    return out;
}

uint32_t WriteJobHeader(const cups_page_header_t* header, uint8_t mode, const char* title, const char* user)
{
    JobHeaderInput in{};
    in.header = header;
    in.mode = mode;
    in.title = title;
    in.user = user;
    char host[256];
    // With the buffer zeroed and one byte withheld from gethostname, a name that is cut off still
    // ends in a zero.
    memset(host, 0, sizeof host);
    if (gethostname(host, sizeof host - 1) != 0)
        host[0] = '\0';
    in.host = host;
    time_t now = time(nullptr);
    localtime_r(&now, &in.localTime);
    in.duplexMode = g_filter.duplexMode;
    in.pages = g_filter.pageNumber;
    in.mmsi = g_filter.options.mmsi;
    in.mmty = g_filter.options.mmty;
    in.barcode = g_filter.options.barcode;

    // Starting from zero makes the returned count the size of this header alone.
    g_filter.outCount = 0;
    std::string bytes = BuildJobHeader(in);
    uint32_t count = WriteOut(bytes.data(), bytes.size());
    g_filter.jobHeaderWritten = 1;
    return count;
}

}  // namespace zosl
