/*
 * Holds the job-wide state and clears it field by field, so a field added to the struct needs its
 * own line here.
 */
#include "filter_state.h"

namespace zosl {

FilterJobState g_filter;

void ResetFilterState()
{
    g_filter.cancel = 0;
    g_filter.keepAlive = 0;
    g_filter.jobHeaderWritten = 0;
    g_filter.inkedPages = 0;
    g_filter.pageNumber = 0;
    g_filter.duplexMode = 0;
    g_filter.rotate = 0;
    g_filter.options = JobOptionValues{};
    g_filter.deviceStatus = DeviceStatus{};
    g_filter.outCount = 0;
    g_filter.outFailed = false;
}

}  // namespace zosl
