// The cancel and keep-alive signal handlers and the signal masks of threads.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <pthread.h>
#include <string>
#include <unistd.h>

#include "filter_state.h"
#include "signals.h"
#include "test_files.h"

using namespace zosl;

namespace {

}  // namespace

TEST(FilterSignals, KeepAliveOnlyBetweenPagesOfAStartedJob)
{
    struct Case {
        int inked, keepAlive, header;
        bool writes;
    };
    // The first two rows meet all three conditions, with one and with several inked pages; the
    // next three each set just one field to zero, so each condition is shown to stop the write by
    // itself.
    const Case cases[] = {
        {1, 1, 1, true}, {3, 1, 1, true}, {0, 1, 1, false}, {1, 0, 1, false}, {1, 1, 0, false}, {0, 0, 0, false},
    };
    for (const Case& c : cases) {
        ResetFilterState();
        g_filter.inkedPages = c.inked;
        g_filter.keepAlive = c.keepAlive;
        g_filter.jobHeaderWritten = c.header;
        // The handler is called as a plain function, so this case depends on no timer or installed
        // handler.
        const std::string out = jomvptest::CaptureFd(STDOUT_FILENO, [] { OnKeepAliveTimer(SIGALRM); });
        // The length 8 is needed because the message ends in four zero bytes; without it the
        // string would stop at the first zero and hold 4 bytes.
        EXPECT_EQ(out, c.writes ? std::string("\x1b\x44\x4d\x04\0\0\0\0", 8) : std::string())
            << c.inked << c.keepAlive << c.header;
        EXPECT_EQ(g_filter.outCount, 0u);
    }
    ResetFilterState();
}

TEST(FilterSignals, KeepAliveTimerSignalRunsTheHandler)
{
    InstallKeepAlive();
    // The handler must stay installed after this call, since the raise below still expects its 8
    // bytes.
    StopKeepAlive();
    ResetFilterState();
    g_filter.inkedPages = 1;
    g_filter.keepAlive = 1;
    g_filter.jobHeaderWritten = 1;
    const std::string out = jomvptest::CaptureFd(STDOUT_FILENO, [] { raise(SIGALRM); });
    EXPECT_EQ(out.size(), 8u);
    ResetFilterState();
    // Signal handlers belong to the whole process, so they are put back for the tests that follow.
    signal(SIGALRM, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
}

TEST(FilterSignals, CancelSetsTheFlagWithItsMessage)
{
    ResetFilterState();
    InstallCancelHandler();
    const std::string err = jomvptest::CaptureFd(STDERR_FILENO, [] { raise(SIGTERM); });
    EXPECT_EQ(err, "INFO: Ready to print - Job canceled.\n");
    EXPECT_EQ(g_filter.cancel, 1);
    // A second signal keeps the flag set.
    jomvptest::CaptureFd(STDERR_FILENO, [] { raise(SIGTERM); });
    EXPECT_EQ(g_filter.cancel, 1);
    struct sigaction action;
    sigaction(SIGTERM, nullptr, &action);
    // With SA_RESTART, system calls such as a blocked read resume after the handler instead of
    // failing with EINTR.
    EXPECT_TRUE(action.sa_flags & SA_RESTART);
    EXPECT_EQ(action.sa_handler, &OnCancelSignal);
    signal(SIGTERM, SIG_DFL);
    ResetFilterState();
}

namespace {

void* ReportMask(void* arg)
{
    sigset_t* mask = static_cast<sigset_t*>(arg);
    // With a null new set the first argument is ignored and the call only reads the calling
    // thread's mask.
    pthread_sigmask(SIG_BLOCK, nullptr, mask);
    return nullptr;
}

}  // namespace

TEST(FilterSignals, HelperThreadsBlockTheJobSignals)
{
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, nullptr, &before);
    sigset_t childMask;
    // Starting empty makes the checks below fail if the thread never stores its mask.
    sigemptyset(&childMask);
    pthread_t thread;
    ASSERT_EQ(StartFilterThread(&thread, ReportMask, &childMask), 0);
    // The join must precede the checks, because the thread writes into this function's local
    // variable.
    pthread_join(thread, nullptr);
    EXPECT_TRUE(sigismember(&childMask, SIGALRM));
    EXPECT_TRUE(sigismember(&childMask, SIGTERM));
    // The starting (main) thread takes them as before.
    sigset_t after;
    pthread_sigmask(SIG_BLOCK, nullptr, &after);
    EXPECT_EQ(sigismember(&after, SIGALRM), sigismember(&before, SIGALRM));
    EXPECT_EQ(sigismember(&after, SIGTERM), sigismember(&before, SIGTERM));
    EXPECT_FALSE(sigismember(&after, SIGTERM));
}
