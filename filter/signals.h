// Signal handling of the filter: the SIGTERM cancel handler, the SIGALRM
// keep-alive handler with its 25-second timer, and the start of helper
// threads, which never take these signals.
#ifndef ZOSL_SIGNALS_H
#define ZOSL_SIGNALS_H

#include <pthread.h>

namespace zosl {

// SIGTERM: reports the cancel and sets the cancel flag.
void OnCancelSignal(int signo);
// SIGALRM: writes a keep-alive record to standard output, only between the
// pages of a simplex job whose header has been written.
void OnKeepAliveTimer(int signo);

// SIGALRM to OnKeepAliveTimer, SIGPIPE ignored, the 25-second interval timer.
void InstallKeepAlive();
// Stops the interval timer.
void StopKeepAlive();
// SIGTERM to OnCancelSignal.
void InstallCancelHandler();

// pthread_create for a thread that has SIGALRM and SIGTERM blocked, so that
// only the main thread runs the handlers. Returns pthread_create's result.
int StartFilterThread(pthread_t* thread, void* (*body)(void*), void* arg);

}  // namespace zosl

#endif
