// libFuzzer target for the parsers of the printer status poll: the SNMP
// GetResponse parser, the BER length reader, and the device-ID status
// decoder. Any read or write outside the input and the output buffers is an
// ASan report; a result outside its bounds traps.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "device_id.h"
#include "snmp_message.h"

using namespace zosl;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The datagram in a buffer of its own size, so an over-read is caught.
    std::vector<uint8_t> datagram(data, data + size);
    char text[kMaxSnmpValueText + 1];
    if (ParseSnmpResponse(datagram.data(), datagram.size(), text)) {
        if (strlen(text) > kMaxSnmpValueText)
            __builtin_trap();
    } else if (text[0] != '\0') {
        __builtin_trap();
    }
    size_t length = 0;
    if (const uint8_t* after = BerReadLength(datagram.data(), datagram.data() + datagram.size(), &length)) {
        if (after > datagram.data() + datagram.size())
            __builtin_trap();
    }

    // The input as a device-ID text, and as the value text of a reply.
    std::vector<char> id(data, data + size);
    id.push_back('\0');
    DeviceStatus status;
    DecodeDeviceStatus(id.data(), &status);
    if (Base64DecodeStatus(id.data(), &status) > static_cast<long>(kDeviceStatusSize))
        __builtin_trap();
    if (ParseSnmpResponse(datagram.data(), datagram.size(), text))
        DecodeDeviceStatus(text, &status);
    return 0;
}
