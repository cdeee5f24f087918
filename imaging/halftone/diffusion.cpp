/*
 * Error diffusion method. Not available in this build: a job that asks for it is refused
 * when its chain is built, so it never delivers unscreened lines as if they were halftoned.
 */
#include "core/kmv_internal.h"
#include "kmv_halftone.h"

extern "C" int StartDiffusion(int job)
{
    if (KmvJob(job) == nullptr)
        return KMV_HT_ERR_NO_JOB;
    WriteStrLogFile("StartDiffusion", "Not available");
    return KMV_DIFFUSION_ERR_UNAVAILABLE;
}

extern "C" int EndDiffusion(int job)
{
    // Nothing is ever allocated for the method.
    (void)job;
    return 0;
}
