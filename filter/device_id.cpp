/*
 * Finds the status field in a device-ID text and unpacks its Base64 four characters at a time.
 * DecodeDeviceStatus locates the field, Base64Decode gathers groups and keeps the bound, and
 * Base64DecodeQuad checks and unpacks each group. Bytes go straight into the caller's status, so a
 * failed decode can leave it partly overwritten.
 */
#include "device_id.h"

#include <cstring>

namespace zosl {

namespace {

constexpr char kStatusField[] = "STS:";

bool IsBase64Char(char c)
{
    return Base64Value(c) >= 0 || c == '=';
}

}  // namespace

int Base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

int Base64DecodeQuad(const char quad[4], uint8_t out[3])
{
    // Characters before the padding; '=' is allowed only at the end.
    int chars = 0;
    while (chars < 4 && quad[chars] != '=')
        ++chars;
    for (int i = chars; i < 4; ++i) {
        if (quad[i] != '=')
            return 0;
    }
    // One character carries 6 bits, too few for a byte.
    if (chars == 1)
        return 0;
    int v[4] = {0, 0, 0, 0};
    for (int i = 0; i < chars; ++i) {
        v[i] = Base64Value(quad[i]);
        if (v[i] < 0)
            return 0;
    }
    // "TWFu" has the values 19, 22, 5 and 46, packed as 0x4D616E and written high byte first:
    // "Man". "TWE=" gives only "Ma".
    const uint32_t bits = (static_cast<uint32_t>(v[0]) << 18) | (static_cast<uint32_t>(v[1]) << 12) |
                          (static_cast<uint32_t>(v[2]) << 6) | static_cast<uint32_t>(v[3]);
    const int count = chars == 0 ? 0 : chars - 1;
    for (int i = 0; i < count; ++i)
        out[i] = static_cast<uint8_t>(bits >> (16 - 8 * i));
    return count;
}

long Base64Decode(const char* text, uint8_t* out, size_t limit)
{
    if (!text)
        return 0;
    size_t total = 0;
    const char* p = text;
    for (;;) {
        char quad[4];
        int n = 0;
        while (n < 4) {
            // The pointer stays on the terminator, so nothing past it is read. "TWE" becomes
            // "TWE=", and a text ending on a group boundary gets "====", whose 0 bytes end the
            // outer loop.
            if (*p == '\0') {
                quad[n++] = '=';  // the text reads as if "====" followed it
                continue;
            }
            if (IsBase64Char(*p))
                quad[n++] = *p;
            ++p;
        }
        uint8_t bytes[3];
        const int got = Base64DecodeQuad(quad, bytes);
        // total never exceeds limit, so this subtraction cannot wrap.
        if (static_cast<size_t>(got) > limit - total)
            return -1;
        memcpy(out + total, bytes, static_cast<size_t>(got));
        total += static_cast<size_t>(got);
        if (got < 3)
            return static_cast<long>(total);
    }
}

long Base64DecodeStatus(const char* text, DeviceStatus* status)
{
    if (!status)
        return 0;
    return Base64Decode(text, status->bytes, kDeviceStatusSize);
}

bool DecodeDeviceStatus(const char* text, DeviceStatus* status)
{
    if (!text || !status)
        return false;
    const char* field = strstr(text, kStatusField);
    if (!field)
        return false;
    // The size less 1 leaves out the terminating null of "STS:". 108 bytes fill 36 whole groups; a
    // further group that yields bytes turns the result into -1.
    return Base64DecodeStatus(field + sizeof kStatusField - 1, status) == static_cast<long>(kDeviceStatusSize);
}

}  // namespace zosl
