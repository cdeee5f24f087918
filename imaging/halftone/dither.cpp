/*
 * Ordered dither method. Not available in this build: a job that asks for it is refused
 * when its chain is built, so it never delivers unscreened lines as if they were halftoned.
 */
#include "core/kmv_internal.h"
#include "kmv_halftone.h"

extern "C" int StartDither(int job)
{
    if (KmvJob(job) == nullptr)
        return KMV_HT_ERR_NO_JOB;
    WriteStrLogFile("StartDither", "Not available");
    return KMV_DITHER_ERR_UNAVAILABLE;
}

extern "C" int EndDither(int job)
{
    // Nothing is ever allocated for the method.
    (void)job;
    return 0;
}
