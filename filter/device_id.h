// The printer's status blob and its decoding from a device-ID text, whose
// field "STS:" carries the blob in Base64.
#ifndef ZOSL_DEVICE_ID_H
#define ZOSL_DEVICE_ID_H

#include <cstddef>
#include <cstdint>

namespace zosl {

constexpr size_t kDeviceStatusSize = 108;
// The 12 signed density steps that the screens take (Mid, Low, High for
// yellow, magenta, cyan, black).
constexpr size_t kDensityStepsOffset = 84;
constexpr size_t kDensityStepCount = 12;

struct DeviceStatus {
    uint8_t bytes[kDeviceStatusSize];
};

// The density steps of a status, as UpdateScreenTonerTRC takes them.
inline const signed char* DensitySteps(const DeviceStatus& status)
{
    return reinterpret_cast<const signed char*>(status.bytes + kDensityStepsOffset);
}

// Value 0..63 of a Base64 character (RFC 4648 alphabet), or -1.
int Base64Value(char c);

// Decodes one group of four characters into out (room for 3): 3 bytes, 2 or
// 1 for a group padded with one or two '=', 0 for "====" and for an invalid
// group ('=' elsewhere, or a character outside the alphabet).
int Base64DecodeQuad(const char quad[4], uint8_t out[3]);

// Decodes the Base64 text into out, at most limit bytes. Characters that are
// neither in the alphabet nor '=' are skipped; the text is read as if
// "====" followed it; decoding stops after the first group that gives fewer
// than 3 bytes. Returns the number of bytes decoded, or -1 when the text
// holds more than limit (nothing is written past limit).
long Base64Decode(const char* text, uint8_t* out, size_t limit);

// Base64Decode into the 108-byte status.
long Base64DecodeStatus(const char* text, DeviceStatus* status);

// True when the first "STS:" of text is followed by Base64 text of exactly
// 108 bytes, decoded into status. False otherwise, also for null arguments.
bool DecodeDeviceStatus(const char* text, DeviceStatus* status);

}  // namespace zosl

#endif
