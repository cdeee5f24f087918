// The SNMPv1 messages of the status poll: the GetRequest for the printer's
// status variable and the parsing of its GetResponse (BER).
#ifndef ZOSL_SNMP_MESSAGE_H
#define ZOSL_SNMP_MESSAGE_H

#include <cstddef>
#include <cstdint>

namespace zosl {

// The read community used when none is configured.
constexpr char kDefaultSnmpCommunity[] = "quimbo";
// Longest community: every length of the request keeps the one-byte form.
constexpr size_t kMaxSnmpCommunity = 84;
// The request without the community.
constexpr size_t kSnmpRequestBase = 45;
constexpr size_t kMaxSnmpRequest = kSnmpRequestBase + kMaxSnmpCommunity;
// Longest value text a reply may carry, without its NUL.
constexpr size_t kMaxSnmpValueText = 2048;

// Writes the GetRequest for the status variable with the community (the
// default for a null or empty one) into out (room for kMaxSnmpRequest).
// Returns its length, 45 + the community's, or 0 for a community longer
// than kMaxSnmpCommunity.
size_t BuildSnmpRequest(const char* community, uint8_t* out);

// Reads the BER length at p, which must lie before end: the short form, or
// 0x81..0x84 followed by that many big-endian bytes. Returns the position
// after it, or null for the indefinite form (0x80), a longer form, or bytes
// beyond end.
const uint8_t* BerReadLength(const uint8_t* p, const uint8_t* end, size_t* length);

// Called for each variable binding of a reply with the value's tag and bytes;
// returns false to reject the reply.
using SnmpVarbindFn = bool (*)(void* ctx, uint8_t tag, const uint8_t* value, size_t length);

// Walks a GetResponse: message SEQUENCE (its length exactly the bytes that
// follow), version, community, GetResponse-PDU (its length exactly the bytes
// that follow), request-id, error-status (must be 0), error-index, and each
// binding of the variable-bindings list, whose value is handed to fn. Every
// length must lie within the datagram. Returns false for a reply it rejects.
bool ParseSnmpResponseCb(const uint8_t* datagram, size_t length, SnmpVarbindFn fn, void* ctx);

// Value text collected by SnmpStringVarbind.
struct SnmpValueText {
    char text[kMaxSnmpValueText + 1];
    bool found;
};

// Binding callback that keeps the bytes of an OCTET STRING value (the last
// one of a reply) as NUL-terminated text; rejects a value longer than
// kMaxSnmpValueText. ctx is an SnmpValueText.
bool SnmpStringVarbind(void* ctx, uint8_t tag, const uint8_t* value, size_t length);

// The value text of a GetResponse into text (room for kMaxSnmpValueText + 1).
// False for a rejected reply and for one without an OCTET STRING value;
// text is then empty.
bool ParseSnmpResponse(const uint8_t* datagram, size_t length, char* text);

}  // namespace zosl

#endif
