/*
 * Turns a print stream held in a string into a ZoslStream and gives tests access to its parts.
 * ParseZoslStream moves one offset forward through the stream, checking a record's magic and
 * length before it reads the fields, and the first mismatch returns through Fail with what was
 * parsed up to then. The Le16, Le32 and Be32 readers check no bounds, so their callers must have
 * done so. PjlValue and PageBytes work on the parsed result, MaskVaryingLines on the raw text.
 */
#include "zosl_reader.h"

namespace jomvptest {


uint16_t Le16(const std::string& b, size_t o)
{
    // The casts to uint8_t matter where char is signed: a byte of 0x80 or more would otherwise
    // extend its sign over the other byte. The bytes 0x34 0x12 give 0x1234.
    return static_cast<uint16_t>(static_cast<uint8_t>(b[o]) | static_cast<uint8_t>(b[o + 1]) << 8);
}

uint32_t Le32(const std::string& b, size_t o)
{
    uint32_t v = 0;
    // Starts at the last byte, the most significant one, and shifts it up: 78 56 34 12 (hex) gives
    // 0x12345678.
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<uint8_t>(b[o + static_cast<size_t>(i)]);
    return v;
}

uint32_t Be32(const std::string& b, size_t o)
{
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i)
        v = v << 8 | static_cast<uint8_t>(b[o + i]);
    return v;
}

namespace {

bool Starts(const std::string& b, size_t at, const char* magic, size_t n)
{
    // The size test comes first because compare throws when at lies past the end. The length is
    // passed explicitly since a magic may contain zero bytes, as kKeepAlive does.
    return b.size() >= at + n && b.compare(at, n, magic, n) == 0;
}

constexpr char kJobMagic[] = {0x1B, 0x4A, 0x50, 0x04};
constexpr char kPageMagic[] = {0x1B, 0x50, 0x53, 0x3C};
constexpr char kEndMagic[] = {0x1B, 0x50, 0x45, 0x3C};
constexpr char kKeepAlive[] = {0x1B, 0x44, 0x4D, 0x04, 0, 0, 0, 0};

// Works on its own copy of the stream, so the caller gets the records parsed before the failure
// together with the error.
ZoslStream Fail(ZoslStream s, const std::string& why, size_t at)
{
    s.ok = false;
    s.error = why + " at byte " + std::to_string(at);
    return s;
}

}  // namespace

ZoslStream ParseZoslStream(const std::string& b)
{
    ZoslStream s;
    size_t at = 0;
    if (!Starts(b, 0, kUel, kUelSize))
        return Fail(s, "no universal exit sequence", 0);
    at = kUelSize;

    // The job part is optional: without it the stream is the exit sequence followed directly by
    // the end of job line, and hasJobHeader stays false.
    if (Starts(b, at, "@PJL JOB", 8)) {
        s.hasJobHeader = true;
        for (;;) {
            size_t end = b.find("\r\n", at);
            if (end == std::string::npos)
                return Fail(s, "unterminated PJL line", at);
            std::string line = b.substr(at, end - at);
            at = end + 2;
            s.pjl.push_back(line);
            if (line == "@PJL ENTER LANGUAGE=ZOSL")
                break;
            if (line.rfind("@PJL", 0) != 0)
                return Fail(s, "not a PJL line", at);
        }
        if (!Starts(b, at, kJobMagic, 4) || b.size() < at + 64)
            return Fail(s, "no job record", at);
        s.job.raw = b.substr(at, 64);
        s.job.copies = Le16(b, at + 4);
        s.job.mode = static_cast<uint8_t>(b[at + 7]);
        s.job.barcode = static_cast<uint8_t>(b[at + 8]);
        s.job.imageEnhance = static_cast<uint8_t>(b[at + 9]);
        at += 64;

        // Keep-alives seen since the last page. A page takes the count and resets it, and the rest
        // goes to keepAlivesAtEnd: keep-alive, page, two keep-alives, page, keep-alive gives 1, 2
        // and 1 at the end, with keepAlives 4.
        int pending = 0;
        for (;;) {
            if (Starts(b, at, kKeepAlive, 8)) {
                s.keepAlives += 1;
                pending += 1;
                at += 8;
            } else if (Starts(b, at, kPageMagic, 4)) {
                if (b.size() < at + 64)
                    return Fail(s, "short page header", at);
                ZoslPage p;
                p.keepAlivesBefore = pending;
                pending = 0;
                p.rawHeader = b.substr(at, 64);
                p.width = Le32(b, at + 0x04);
                p.height = Le32(b, at + 0x08);
                p.rawSize = Le32(b, at + 0x0C);
                p.totalSize = Le32(b, at + 0x10);
                p.paperCode = static_cast<uint8_t>(b[at + 0x14]);
                p.mediaCode = static_cast<uint8_t>(b[at + 0x15]);
                p.colour = static_cast<uint8_t>(b[at + 0x16]);
                p.xResolution = Le16(b, at + 0x18);
                // The header lists the plane lengths from plane 3 down to plane 0, the order in
                // which the plane data follow. These offsets are not multiples of four, which the
                // bytewise readers allow.
                p.planeLength[3] = Le32(b, at + 0x1A);
                p.planeLength[2] = Le32(b, at + 0x1E);
                p.planeLength[1] = Le32(b, at + 0x22);
                p.planeLength[0] = Le32(b, at + 0x26);
                p.paperWidth = Le16(b, at + 0x2A);
                p.paperHeight = Le16(b, at + 0x2C);
                at += 64;
                for (int plane = 3; plane >= 0; --plane) {
                    uint32_t n = p.planeLength[plane];
                    // Without this test substr would quietly return fewer bytes than the header
                    // announces. A length of 0 is accepted and gives an empty plane.
                    if (b.size() < at + n)
                        return Fail(s, "short plane data", at);
                    p.planes[plane] = b.substr(at, n);
                    at += n;
                }
                if (!Starts(b, at, kEndMagic, 4) || b.size() < at + 64)
                    return Fail(s, "no page end record", at);
                p.rawEnd = b.substr(at, 64);
                p.ended = true;
                p.cancelByte = static_cast<uint8_t>(b[at + 4]);
                at += 64;
                // A page is stored once its end record has been read, so one cut short is missing
                // from pages and those present have ended set.
                s.pages.push_back(std::move(p));
            } else {
                // Any other bytes end the record loop, and the exit sequence test below decides
                // whether they were allowed there.
                break;
            }
        }
        s.keepAlivesAtEnd = pending;
        if (!Starts(b, at, kUel, kUelSize))
            return Fail(s, "no universal exit sequence after the pages", at);
        at += kUelSize;
    }

    size_t end = b.find("\r\n", at);
    if (end == std::string::npos)
        return Fail(s, "no end of job line", at);
    s.endOfJob = b.substr(at, end - at);
    at = end + 2;
    // The end of job line must be the very last thing in the stream, so the offset after its line
    // break has to equal the size.
    if (at != b.size())
        return Fail(s, "bytes after the end of job", at);
    if (s.endOfJob != "@PJL EOJ" && s.endOfJob != "@PJL EOJ Abort")
        return Fail(s, "not an end of job line", at);
    s.ok = true;
    return s;
}

std::string PjlValue(const ZoslStream& s, const std::string& name)
{
    const std::string set = "@PJL SET " + name + "=";
    const std::string attr = "@PJL SET JOBATTR=" + name + ":";
    // The first line matching either form wins. A line present with an empty value gives the same
    // "" as a missing one.
    for (const std::string& line : s.pjl) {
        if (line.rfind(set, 0) == 0)
            return line.substr(set.size());
        if (line.rfind(attr, 0) == 0)
            return line.substr(attr.size());
    }
    return "";
}

bool ParseBihHeader(const std::string& b, BihHeader* h)
{
    // A short stream leaves h untouched. The 32-bit fields of this header are big-endian, unlike
    // those of the ZOSL records.
    if (b.size() < 20)
        return false;
    h->dl = static_cast<uint8_t>(b[0]);
    h->d = static_cast<uint8_t>(b[1]);
    h->p = static_cast<uint8_t>(b[2]);
    h->fill = static_cast<uint8_t>(b[3]);
    h->xd = Be32(b, 4);
    h->yd = Be32(b, 8);
    h->l0 = Be32(b, 12);
    h->mx = static_cast<uint8_t>(b[16]);
    h->my = static_cast<uint8_t>(b[17]);
    h->order = static_cast<uint8_t>(b[18]);
    h->options = static_cast<uint8_t>(b[19]);
    return true;
}

std::string PageBytes(const ZoslPage& page)
{
    // The 64 bytes of the page end record are not included.
    return page.rawHeader + page.planes[3] + page.planes[2] + page.planes[1] + page.planes[0];
}

std::string MaskVaryingLines(std::string out)
{
    // The first line of each name has its value replaced by one "*", whatever its length, so
    // "HOST:a" and "HOST:longer" both become "HOST:*". A missing name, or a line without its
    // "\r\n", is left as it is.
    for (const char* name : {"HOST:", "DATE:", "TIME:"}) {
        const std::string head = std::string("@PJL SET JOBATTR=") + name;
        size_t at = out.find(head);
        if (at == std::string::npos)
            continue;
        at += head.size();
        const size_t end = out.find("\r\n", at);
        if (end != std::string::npos)
            out.replace(at, end - at, "*");
    }
    return out;
}

}  // namespace jomvptest
