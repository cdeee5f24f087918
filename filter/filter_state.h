// The job-wide state of the filter: one per process, shared by the main
// thread, the render threads and the two signal handlers.
#ifndef ZOSL_FILTER_STATE_H
#define ZOSL_FILTER_STATE_H

#include <csignal>
#include <cstdint>

#include "device_id.h"

namespace zosl {

// Values of the job options (see options.h) that outlive one page.
struct JobOptionValues {
    int tonerSave;     // toner-save level 0..3
    int barcode;       // BarcodeMode flag
    int imageEnhance;  // ImageEnh flag
    int mmsi;          // MMSI flag
    int mmty;          // MMTY code
};

struct FilterJobState {
    // Words the signal handlers read or write: the cancel flag is written
    // only by the SIGTERM handler, the others only by the main thread.
    volatile sig_atomic_t cancel;
    volatile sig_atomic_t keepAlive;
    volatile sig_atomic_t jobHeaderWritten;
    volatile sig_atomic_t inkedPages;

    int pageNumber;   // number of the current page among the inked pages
    int duplexMode;   // 0 simplex, 1 long edge, 2 short edge
    int rotate;       // ImageRotation
    JobOptionValues options;

    // The printer's status blob, zeroed at start-up and read again for
    // every colour page (status_poll.h).
    DeviceStatus deviceStatus;

    uint32_t outCount;  // bytes written since the job header began
    bool outFailed;     // a write to standard output failed
};

extern FilterJobState g_filter;

// Clears the whole state (start-up; tests between runs).
void ResetFilterState();

}  // namespace zosl

#endif
