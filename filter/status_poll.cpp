#include "status_poll.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cups/sidechannel.h>

#include "cups_api.h"
#include "signals.h"

namespace zosl {

namespace {

constexpr char kSnmpService[] = "161";
constexpr int kSideChannelReplyMax = 2048;
constexpr double kSideChannelTimeout = 1.0;
// Largest reply datagram taken.
constexpr size_t kMaxSnmpDatagram = 512;

void SetReceiveTimeout(int fd)
{
    struct timeval timeout;
    timeout.tv_sec = 1;
    timeout.tv_usec = 0;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

// Sends the request from a socket of the first address's family, connected
// to the first address of that family in list that accepts it, and takes one
// reply on the receive thread. True with a non-empty value text in
// state->reply. The wait is one receive time-out.
bool ExchangeRequest(const addrinfo* list, const uint8_t* request, size_t length, SnmpReceiveState* state)
{
    state->gotReply = 0;
    state->reply[0] = '\0';
    const int fd = socket(list->ai_family, list->ai_socktype | SOCK_CLOEXEC, list->ai_protocol);
    if (fd < 0)
        return false;
    bool connected = false;
    for (const addrinfo* a = list; a && !connected; a = a->ai_next)
        connected = a->ai_family == list->ai_family && connect(fd, a->ai_addr, a->ai_addrlen) == 0;
    if (!connected) {
        close(fd);
        return false;
    }
    const ssize_t sent = send(fd, request, length, MSG_NOSIGNAL);
    if (sent < 0 || static_cast<size_t>(sent) != length) {
        close(fd);
        return false;
    }
    state->socket = fd;
    // The receive thread sets the receive time-out and has SIGALRM blocked:
    // the keep-alive timer cannot cut its wait short.
    pthread_t thread;
    if (StartFilterThread(&thread, SnmpReceiveThread, state) != 0) {
        close(fd);
        return false;
    }
    pthread_join(thread, nullptr);
    close(fd);
    return state->gotReply != 0 && state->reply[0] != '\0';
}

// The query over the resolved addresses: 1 with a status, else 0.
int QueryAddresses(const addrinfo* list, const char* community, DeviceStatus* status)
{
    uint8_t request[kMaxSnmpRequest];
    const size_t length = BuildSnmpRequest(community, request);
    if (length == 0)
        return 0;
    SnmpReceiveState state;
    if (!ExchangeRequest(list, request, length, &state))
        return 0;
    DeviceStatus decoded;
    if (!DecodeDeviceStatus(state.reply, &decoded))
        return 0;
    *status = decoded;
    return 1;
}

int Resolve(const char* host, const char* service, int family, addrinfo** list)
{
    if (!host || !*host)
        return EAI_NONAME;
    addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = family;
    hints.ai_socktype = SOCK_DGRAM;
    return getaddrinfo(host, service, &hints, list);
}

int QueryStatusSnmp6Service(const char* host, const char* service, const char* community, DeviceStatus* status)
{
    if (!host || !status)
        return 0;
    addrinfo* list = nullptr;
    if (Resolve(host, service, AF_INET6, &list) != 0)
        return 0;
    const int result = QueryAddresses(list, community, status);
    freeaddrinfo(list);
    return result;
}

bool Contains(const char* text, const char* part)
{
    return strstr(text, part) != nullptr;
}

}  // namespace

const char* GetDeviceUri()
{
    return getenv("DEVICE_URI");
}

const char* SnmpCommunity(ppd_file_t* ppd)
{
    return PpdAttrValue(ppd, kSnmpCommunityAttr);
}

namespace {
bool g_sideChannelSocket = false;
}  // namespace

void NoteSideChannelDescriptor()
{
    struct stat st;
    g_sideChannelSocket = fstat(CUPS_SC_FD, &st) == 0 && S_ISSOCK(st.st_mode);
}

StatusPollSource StatusSourceFromEnvironment(ppd_file_t* ppd)
{
    return StatusPollSource{getenv("SOFTWARE"), GetDeviceUri(), SnmpCommunity(ppd), g_sideChannelSocket};
}

bool SideChannelUsable(const char* software)
{
    return software && strncmp(software, "CUPS/1.1", 8) != 0 && strncmp(software, "CUPS/1.2", 8) != 0;
}

int ParseUriHost(const char* uri, char* host, size_t hostSize)
{
    if (!host || hostSize == 0)
        return 1;
    host[0] = '\0';
    const char* start = uri ? strstr(uri, "://") : nullptr;
    if (!start || start[3] == '\0')
        return 1;
    start += 3;
    // User information ends at the last '@' before the path.
    const size_t authority = strcspn(start, "/?#");
    for (size_t i = authority; i > 0; --i) {
        if (start[i - 1] == '@') {
            start += i;
            break;
        }
    }
    const char* end;
    const char* after;
    if (*start == '[') {
        ++start;
        end = strchr(start, ']');
        if (!end || end > start + strcspn(start, "/?#"))
            return 1;
        after = end + 1;
    } else {
        end = start + strcspn(start, ":/?#");
        after = end;
    }
    // A host that nothing ends (no port or path) counts as no host part.
    if (*after == '\0')
        return 1;
    if (!strchr(":/?#", *after))
        return 1;
    const size_t length = static_cast<size_t>(end - start);
    if (length >= hostSize)
        return 1;
    memcpy(host, start, length);
    host[length] = '\0';
    // A zone in a literal is written "%25" in a URI.
    if (char* zone = strstr(host, "%25"))
        memmove(zone + 1, zone + 3, strlen(zone + 3) + 1);
    return 0;
}

int ParseUriHostLabel(const char* uri, char* label, size_t labelSize)
{
    char host[kMaxUriHost];
    const int result = ParseUriHost(uri, host, sizeof host);
    if (!label || labelSize == 0)
        return 1;
    label[0] = '\0';
    if (result != 0)
        return result;
    const size_t length = strcspn(host, ".");
    if (length >= labelSize)
        return 1;
    memcpy(label, host, length);
    label[length] = '\0';
    return 0;
}

void* SnmpReceiveThread(void* arg)
{
    SnmpReceiveState* state = static_cast<SnmpReceiveState*>(arg);
    state->gotReply = 0;
    SetReceiveTimeout(state->socket);
    uint8_t datagram[kMaxSnmpDatagram];
    const ssize_t got = recv(state->socket, datagram, sizeof datagram, 0);
    if (got <= 0)
        return nullptr;
    if (!ParseSnmpResponse(datagram, static_cast<size_t>(got), state->reply))
        return nullptr;
    state->gotReply = 1;
    return nullptr;
}

int QueryStatusSnmpService(const char* host, const char* service, const char* community, DeviceStatus* status)
{
    addrinfo* list = nullptr;
    if (Resolve(host, service, AF_UNSPEC, &list) != 0)
        return -1;
    // A host whose first address is IPv6 is queried at its IPv6 addresses
    // alone: the exchange takes the first address's family only.
    const int result = status ? QueryAddresses(list, community, status) : 0;
    freeaddrinfo(list);
    return result;
}

int QueryStatusSnmp(const char* host, const char* community, DeviceStatus* status)
{
    return QueryStatusSnmpService(host, kSnmpService, community, status);
}

int QueryStatusSnmp6(const char* host, const char* community, DeviceStatus* status)
{
    return QueryStatusSnmp6Service(host, kSnmpService, community, status);
}

bool QueryStatusSideChannel(DeviceStatus* status)
{
    if (!status)
        return false;
    char reply[kSideChannelReplyMax + 1];
    int length = kSideChannelReplyMax;
    // The status is the backend's byte, which need not be one of the enum's
    // values: it is compared as a number.
    const int result = cupsSideChannelDoRequest(CUPS_SC_CMD_GET_DEVICE_ID, reply, &length, kSideChannelTimeout);
    if (result != CUPS_SC_STATUS_OK || length < 1 || length > kSideChannelReplyMax)
        return false;
    reply[length] = '\0';
    DeviceStatus decoded;
    if (!DecodeDeviceStatus(reply, &decoded))
        return false;
    *status = decoded;
    return true;
}

bool PollPrinterStatus(const StatusPollSource& source, DeviceStatus* status)
{
    const bool sideChannel = source.sideChannelSocket && SideChannelUsable(source.software);
    const char* uri = source.deviceUri;
    if (!uri || !status)
        return false;
    if (Contains(uri, "usb://") || Contains(uri, "hal://") || Contains(uri, "mdns://") || Contains(uri, "dnssd://"))
        return sideChannel && QueryStatusSideChannel(status);
    char host[kMaxUriHost];
    if (ParseUriHost(uri, host, sizeof host) == 0 && host[0] != '\0' &&
        QueryStatusSnmp(host, source.community, status) == 1)
        return true;
    return sideChannel && QueryStatusSideChannel(status);
}

}  // namespace zosl
