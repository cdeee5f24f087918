/*
 * Writes a named wall-clock mark to standard error; the environment switch is read once, on the
 * first call, so changing it later has no effect.
 */
#include "timeline.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace zosl {

void TimelineMark(const char* name)
{
    static const bool enabled = [] {
        const char* v = getenv("JOMVP_TIMELINE");
        return v && *v;
    }();
    if (!enabled)
        return;
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    fprintf(stderr, "DEBUG: timeline %s %lld.%06ld\n", name, static_cast<long long>(now.tv_sec), now.tv_nsec / 1000);
}

}  // namespace zosl
