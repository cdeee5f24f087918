// The printer status poll: before a colour page the filter asks the printer
// for its status blob, through the CUPS side channel (a device-ID request to
// the backend) or with one SNMPv1 GetRequest to UDP port 161. Nothing of the
// poll is reported; every failure only means that there is no status.
#ifndef ZOSL_STATUS_POLL_H
#define ZOSL_STATUS_POLL_H

#include <cstddef>

#include <cups/ppd.h>

#include "device_id.h"
#include "snmp_message.h"

namespace zosl {

// The PPD attribute that holds the printer's SNMP read community.
constexpr char kSnmpCommunityAttr[] = "VelmoraSNMPCommunity";

// Room for a host name taken from a device URI, with its NUL; a longer host
// counts as none.
constexpr size_t kMaxUriHost = 256;

// What the poll reads from its environment.
struct StatusPollSource {
    const char* software;   // SOFTWARE, or null
    const char* deviceUri;  // DEVICE_URI, or null
    const char* community;  // SNMP read community, or null for the default
    // Descriptor 4 was a socket at start-up: the side channel CUPS sets up
    // between filter and backend, not a file that the filter opened.
    bool sideChannelSocket = false;
};

// The environment variable DEVICE_URI, or null.
const char* GetDeviceUri();

// The SNMP read community of the PPD's attribute, or null when it is absent
// (the query then uses the default).
const char* SnmpCommunity(ppd_file_t* ppd);

// Notes whether descriptor 4 is a socket; called at start-up, before the
// filter opens any file.
void NoteSideChannelDescriptor();

// SOFTWARE, DEVICE_URI, the community of the PPD and the side-channel
// descriptor noted at start-up.
StatusPollSource StatusSourceFromEnvironment(ppd_file_t* ppd);

// Whether the CUPS side channel can be used: SOFTWARE is set and names
// neither CUPS 1.1 nor CUPS 1.2.
bool SideChannelUsable(const char* software);

// The host of uri into host (hostSize bytes): after "://" and any user
// information up to the last '@', a bracketed IPv6 literal (without the
// brackets) or the text up to the first ':', '/', '?' or '#'. Returns 0 with
// the host, 0 with an empty host when the URI names none ("socket://:9100"),
// and 1 when it has no host part: no "://", nothing after it, a host that
// nothing ends (no port or path), an unclosed '[' or a host that does not fit.
int ParseUriHost(const char* uri, char* host, size_t hostSize);

// The first dot-separated label of the URI's host; same results as
// ParseUriHost.
int ParseUriHostLabel(const char* uri, char* label, size_t labelSize);

// One status query to UDP port 161 of host. 1 when a blob of exactly 108
// bytes was decoded into status, 0 when not, -1 when the host does not
// resolve. A host whose first address is IPv6 is queried at its IPv6
// addresses alone, as QueryStatusSnmp6 does.
int QueryStatusSnmp(const char* host, const char* community, DeviceStatus* status);
// The IPv6 query: the host's resolved IPv6 addresses, with their scope.
int QueryStatusSnmp6(const char* host, const char* community, DeviceStatus* status);
// QueryStatusSnmp to another service (port) than 161, for tests.
int QueryStatusSnmpService(const char* host, const char* service, const char* community, DeviceStatus* status);

// Handed to SnmpReceiveThread.
struct SnmpReceiveState {
    int socket;
    char reply[kMaxSnmpValueText + 1];  // value text of the reply
    int gotReply;
};

// Thread body (state is an SnmpReceiveState): receives one datagram within
// the 1-s receive time-out, parses it and keeps its value text.
void* SnmpReceiveThread(void* state);

// The device-ID request over the side channel (1-s time-out), decoded into
// status. True when a blob of exactly 108 bytes was decoded.
bool QueryStatusSideChannel(DeviceStatus* status);

// The whole poll for one colour page: the choice of source from the device
// URI and SOFTWARE (the side channel only with sideChannelSocket), the
// queries and the decoding. True with the status in
// *status; false leaves *status as it was.
bool PollPrinterStatus(const StatusPollSource& source, DeviceStatus* status);

}  // namespace zosl

#endif
