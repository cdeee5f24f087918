// libFuzzer target for the parsers of the printer status poll: the SNMP
// GetResponse parser, the BER length reader, the device-ID status decoder,
// the side-channel exchange (the input as the backend's answer that libcups
// reads from the side-channel descriptor) and the device URI's host. Any read
// or write outside the input and the output buffers is an ASan report; a
// result outside its bounds traps.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "device_id.h"
#include "snmp_message.h"
#include "status_poll.h"

using namespace zosl;

namespace {

constexpr int kSideChannelFd = 4;   // where CUPS puts the filter's end of the side channel
constexpr size_t kSideChannelMessage = 4 + 65536; // the largest message libcups reads at once
int backendEnd = -1;

// Takes whatever waits on the descriptor (the filter's request, an answer left unread).
void Drain(int fd)
{
    char buf[4096];
    while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Both ends above the side-channel descriptor first, so that placing one
    // there closes neither.
    int pair[2];
    if (socketpair(AF_LOCAL, SOCK_STREAM, 0, pair) != 0)
        return 1;
    const int filterEnd = fcntl(pair[0], F_DUPFD_CLOEXEC, 10);
    backendEnd = fcntl(pair[1], F_DUPFD_CLOEXEC, 10);
    close(pair[0]);
    close(pair[1]);
    if (filterEnd < 0 || backendEnd < 0 || dup2(filterEnd, kSideChannelFd) < 0)
        return 1;
    close(filterEnd);
    return 0;
}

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

    // The input as the backend's answer to the device-ID request. An empty
    // answer would only wait out the time-out.
    if (size > 0 && size <= kSideChannelMessage &&
        write(backendEnd, data, size) == static_cast<ssize_t>(size)) {
        QueryStatusSideChannel(&status);
        Drain(backendEnd);
        Drain(kSideChannelFd);
    }

    // The input as the device URI.
    char host[kMaxUriHost];
    if (ParseUriHost(id.data(), host, sizeof host) == 0 && strlen(host) >= sizeof host)
        __builtin_trap();
    char label[64];
    if (ParseUriHostLabel(id.data(), label, sizeof label) == 0 && strlen(label) >= sizeof label)
        __builtin_trap();
    return 0;
}
