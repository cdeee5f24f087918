/*
 * Lets a cancel and a periodic timer act in the middle of the filter's work. Both handlers run on
 * shared state in g_filter: the cancel handler sets its flag there, and the timer handler reads
 * three fields to decide whether a record may go out. They use write(2), which may be called from
 * a handler where stdio may not.
 */
#include "signals.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/time.h>
#include <unistd.h>

#include "filter_state.h"
#include "zosl_output.h"

namespace zosl {

namespace {

constexpr char kCancelMessage[] = "INFO: Ready to print - Job canceled.\n";
constexpr int kKeepAliveSeconds = 25;

// write(2) of constant bytes, repeated after interruptions and short writes.
void WriteAll(int fd, const void* bytes, size_t n)
{
    const char* p = static_cast<const char*>(bytes);
    while (n > 0) {
        ssize_t done = write(fd, p, n);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return;
        p += done;
        n -= static_cast<size_t>(done);
    }
}

void Install(int signo, void (*handler)(int))
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // Interrupted calls such as a blocking read resume instead of failing with EINTR after each
    // timer tick.
    action.sa_flags = SA_RESTART;
    sigaction(signo, &action, nullptr);
}

}  // namespace

void OnCancelSignal(int)
{
    int saved = errno;
    WriteAll(STDERR_FILENO, kCancelMessage, sizeof kCancelMessage - 1);
    g_filter.cancel = 1;
    errno = saved;
}

void OnKeepAliveTimer(int)
{
    if (g_filter.inkedPages >= 1 && g_filter.keepAlive == 1 && g_filter.jobHeaderWritten == 1) {
        // The interrupted code may be about to read errno, which write can change.
        int saved = errno;
        WriteAll(STDOUT_FILENO, kZoslKeepAlive, sizeof kZoslKeepAlive);
        errno = saved;
    }
}

void InstallKeepAlive()
{
    Install(SIGALRM, OnKeepAliveTimer);
    // A write to a closed pipe then fails with EPIPE, and WriteAll gives up.
    Install(SIGPIPE, SIG_IGN);
    struct itimerval timer;
    memset(&timer, 0, sizeof timer);
    timer.it_value.tv_sec = kKeepAliveSeconds;
    timer.it_interval.tv_sec = kKeepAliveSeconds;
    setitimer(ITIMER_REAL, &timer, nullptr);
}

void StopKeepAlive()
{
    struct itimerval timer;
    memset(&timer, 0, sizeof timer);
    setitimer(ITIMER_REAL, &timer, nullptr);
}

void InstallCancelHandler()
{
    Install(SIGTERM, OnCancelSignal);
}

int StartFilterThread(pthread_t* thread, void* (*body)(void*), void* arg)
{
    sigset_t block;
    sigset_t previous;
    sigemptyset(&block);
    sigaddset(&block, SIGALRM);
    sigaddset(&block, SIGTERM);
    // A new thread inherits its creator's mask, so blocking must come before pthread_create.
    pthread_sigmask(SIG_BLOCK, &block, &previous);
    int result = pthread_create(thread, nullptr, body, arg);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return result;
}

}  // namespace zosl
