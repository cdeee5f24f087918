// Timestamps of the filter's phases for whoever measures it: with the
// environment variable JOMVP_TIMELINE set (not empty), every mark writes
// "DEBUG: timeline NAME SECONDS.MICROSECONDS" (wall clock) to standard
// error; unset, a mark costs one test of a flag and writes nothing.
#ifndef ZOSL_TIMELINE_H
#define ZOSL_TIMELINE_H

namespace zosl {

void TimelineMark(const char* name);

}  // namespace zosl

#endif
