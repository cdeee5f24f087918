/*
 * Builds and reads SNMPv1 messages as plain byte sequences, without allocating memory. The request
 * is laid out front to back with lengths worked out beforehand. Parsing goes inward from the
 * datagram: each element is checked against the end of the one around it, and its content bounds
 * become the limits for the next step. Each binding's value goes to a callback, which
 * ParseSnmpResponse uses to collect the text.
 */
#include "snmp_message.h"

#include <cstring>

namespace zosl {

namespace {

// 1.3.6.1.4.1.41795.886.300.369.8531.1.1.0, the printer's status variable.
constexpr uint8_t kStatusOid[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0xC6, 0x43, 0x86, 0x76,
                                  0x82, 0x2C, 0x82, 0x71, 0xC2, 0x53, 0x01, 0x01, 0x00};
static_assert(sizeof kStatusOid == 19);

constexpr uint8_t kTagInteger = 0x02;
constexpr uint8_t kTagOctetString = 0x04;
constexpr uint8_t kTagOid = 0x06;
constexpr uint8_t kTagSequence = 0x30;
constexpr uint8_t kTagGetRequest = 0xA0;
constexpr uint8_t kTagGetResponse = 0xA2;

// Reads the tag (which must be tag) and length of an element at p; on
// success sets *content to its bytes, which lie before end.
bool ReadElement(const uint8_t* p, const uint8_t* end, uint8_t tag, const uint8_t** content, size_t* length)
{
    if (p >= end || *p != tag)
        return false;
    const uint8_t* q = BerReadLength(p + 1, end, length);
    // The length is compared with the bytes left rather than added to q, so a huge length cannot
    // overflow the pointer.
    if (!q || *length > static_cast<size_t>(end - q))
        return false;
    *content = q;
    return true;
}

// Like ReadElement, for an element whose content must run exactly to end.
bool ReadWholeElement(const uint8_t* p, const uint8_t* end, uint8_t tag, const uint8_t** content)
{
    size_t length;
    return ReadElement(p, end, tag, content, &length) && length == static_cast<size_t>(end - *content);
}

// Skips an INTEGER; *zero tells whether its value is 0.
bool SkipInteger(const uint8_t** p, const uint8_t* end, bool* zero)
{
    const uint8_t* content;
    size_t length;
    if (!ReadElement(*p, end, kTagInteger, &content, &length))
        return false;
    // An INTEGER without content bytes does not count as 0, so an empty error-status rejects the
    // reply.
    bool allZero = length > 0;
    for (size_t i = 0; i < length; ++i)
        allZero = allZero && content[i] == 0;
    if (zero)
        *zero = allZero;
    *p = content + length;
    return true;
}

}  // namespace

size_t BuildSnmpRequest(const char* community, uint8_t* out)
{
    if (!community || !*community)
        community = kDefaultSnmpCommunity;
    // The scan stops one byte past the limit, enough to tell that a community is too long.
    const size_t n = strnlen(community, kMaxSnmpCommunity + 1);
    if (n > kMaxSnmpCommunity)
        return 0;
    // The outer length counts all but its own tag and length bytes: 3 for the version, 2 + n for
    // the community, 38 for the PDU. With n = 6 it is 49 and the message has 51 bytes; with n = 84
    // it is 127, the largest one-byte length.
    uint8_t* p = out;
    *p++ = kTagSequence;
    *p++ = static_cast<uint8_t>(43 + n);
    const uint8_t version[] = {kTagInteger, 0x01, 0x00};
    memcpy(p, version, sizeof version);
    p += sizeof version;
    *p++ = kTagOctetString;
    *p++ = static_cast<uint8_t>(n);
    memcpy(p, community, n);
    p += n;
    // The lengths nest: OID and NULL take 21 + 2 = 23 bytes (0x17), the binding with its header 25
    // (0x19), and the three integers plus the list 9 + 27 = 36 (0x24). A status OID of another
    // size changes all three.
    const uint8_t pdu[] = {kTagGetRequest, 0x24,                  // GetRequest-PDU
                           kTagInteger, 0x01, 0x00,               // request-id
                           kTagInteger, 0x01, 0x00,               // error-status
                           kTagInteger, 0x01, 0x00,               // error-index
                           kTagSequence, 0x19, kTagSequence, 0x17,  // bindings, binding
                           kTagOid, sizeof kStatusOid};
    memcpy(p, pdu, sizeof pdu);
    p += sizeof pdu;
    memcpy(p, kStatusOid, sizeof kStatusOid);
    p += sizeof kStatusOid;
    *p++ = 0x05;  // NULL value
    *p++ = 0x00;
    return static_cast<size_t>(p - out);
}

const uint8_t* BerReadLength(const uint8_t* p, const uint8_t* end, size_t* length)
{
    if (!p || p >= end)
        return nullptr;
    const uint8_t first = *p++;
    if (first < 0x80) {
        *length = first;
        return p;
    }
    // The low seven bits give the number of length bytes: 0x82 0x01 0x2C means two bytes, 0x012C =
    // 300. Four bytes at most keep the value within 32 bits.
    const size_t count = first & 0x7F;
    if (count == 0 || count > 4 || count > static_cast<size_t>(end - p))
        return nullptr;
    size_t value = 0;
    for (size_t i = 0; i < count; ++i)
        value = (value << 8) | *p++;
    *length = value;
    return p;
}

bool ParseSnmpResponseCb(const uint8_t* datagram, size_t length, SnmpVarbindFn fn, void* ctx)
{
    if (!datagram || !fn)
        return false;
    const uint8_t* const end = datagram + length;
    const uint8_t* p;
    if (!ReadWholeElement(datagram, end, kTagSequence, &p))
        return false;
    if (!SkipInteger(&p, end, nullptr))  // version
        return false;
    const uint8_t* content;
    size_t size;
    if (!ReadElement(p, end, kTagOctetString, &content, &size))  // community
        return false;
    p = content + size;
    if (!ReadWholeElement(p, end, kTagGetResponse, &p))
        return false;
    // Of the three integers only the middle one, error-status, is tested; the request-id is not
    // compared with the request's.
    bool noError = false;
    if (!SkipInteger(&p, end, nullptr) || !SkipInteger(&p, end, &noError) || !noError ||
        !SkipInteger(&p, end, nullptr))
        return false;
    const uint8_t* list;
    if (!ReadElement(p, end, kTagSequence, &list, &size))
        return false;
    const uint8_t* const listEnd = list + size;
    // An empty list passes without a call to fn. Each pass moves on to the end of the binding,
    // which lies past p, so the loop ends.
    for (p = list; p < listEnd;) {
        const uint8_t* binding;
        if (!ReadElement(p, listEnd, kTagSequence, &binding, &size))
            return false;
        const uint8_t* const bindingEnd = binding + size;
        if (!ReadElement(binding, bindingEnd, kTagOid, &content, &size))
            return false;
        const uint8_t* value = content + size;
        if (value >= bindingEnd)
            return false;
        // The value's own tag is given to ReadElement, so a value of any type passes and only its
        // length is checked. The callback decides which types matter.
        const uint8_t tag = *value;
        if (!ReadElement(value, bindingEnd, tag, &content, &size) || !fn(ctx, tag, content, size))
            return false;
        p = bindingEnd;
    }
    return true;
}

bool SnmpStringVarbind(void* ctx, uint8_t tag, const uint8_t* value, size_t length)
{
    if (tag != kTagOctetString)
        return true;
    // The limit leaves room for the NUL in SnmpValueText.
    if (length > kMaxSnmpValueText)
        return false;
    SnmpValueText* out = static_cast<SnmpValueText*>(ctx);
    memcpy(out->text, value, length);
    out->text[length] = '\0';
    out->found = true;
    return true;
}

bool ParseSnmpResponse(const uint8_t* datagram, size_t length, char* text)
{
    SnmpValueText value;
    value.text[0] = '\0';
    value.found = false;
    // A reply can be well formed and still hold no string, hence the test of found. A NUL byte
    // inside the value ends the text there, because the copy below uses strlen.
    const bool ok = ParseSnmpResponseCb(datagram, length, SnmpStringVarbind, &value) && value.found;
    if (text) {
        if (ok)
            memcpy(text, value.text, strlen(value.text) + 1);
        else
            text[0] = '\0';
    }
    return ok;
}

}  // namespace zosl
