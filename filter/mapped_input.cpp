#include "mapped_input.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <csignal>
#include <cstring>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zosl {

namespace {

// Bytes unmapped at once behind the rendering: a sixteenth of the page, at
// least 2 MB and at most 16 MB. Each unmapping has every core that runs the
// filter's threads drop its address translations, and on a virtual machine
// whose host is busy that interrupt waits for cores the host has stopped:
// unmapping a colour page 2 MB at a time (with the splits of large pages
// that the boundaries then made) cost more than the copy it saves. Sixteen
// times a page, on 2 MB boundaries, it costs little, and the filter holds
// no more than a sixteenth of the page besides the lines being rendered.
constexpr size_t kLargePage = size_t{2} << 20;
constexpr size_t kLeastChunk = size_t{2} << 20;
constexpr size_t kMostChunk = size_t{16} << 20;

// The mapping being read. A file cut short under it turns a read of a page
// past its new end into SIGBUS; that page is replaced by a zero page and
// the loss recorded, so that the job ends with an error instead.
std::atomic<uintptr_t> g_low{0};
std::atomic<uintptr_t> g_high{0};
std::atomic<bool> g_lost{false};
struct sigaction g_previous;
bool g_installed = false;
uintptr_t g_pageSize = 4096;  // read once, outside the handler

void OnBusError(int signo, siginfo_t* info, void* context)
{
    const uintptr_t at = reinterpret_cast<uintptr_t>(info->si_addr);
    if (at >= g_low.load() && at < g_high.load()) {
        void* start = reinterpret_cast<void*>(at & ~(g_pageSize - 1));
        if (mmap(start, g_pageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
            g_lost.store(true);
            return;
        }
    }
    // Not ours: what the fault would have done without this handler.
    if (g_previous.sa_flags & SA_SIGINFO) {
        g_previous.sa_sigaction(signo, info, context);
        return;
    }
    if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
        g_previous.sa_handler(signo);
        return;
    }
    signal(SIGBUS, SIG_DFL);  // the fault comes again and ends the program
}

void InstallBusHandler()
{
    if (g_installed)
        return;
    g_pageSize = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = OnBusError;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO;
    g_installed = sigaction(SIGBUS, &action, &g_previous) == 0;
}

}  // namespace

bool MappedPage::Map(int fd, off_t offset, uint64_t bytes)
{
    Unmap();
    struct stat st;
    if (offset < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= offset)
        return false;
    const uint64_t held = std::min<uint64_t>(bytes, static_cast<uint64_t>(st.st_size - offset));
    const off_t page = static_cast<off_t>(sysconf(_SC_PAGESIZE));
    const off_t from = offset / page * page;
    const uint64_t length = held + static_cast<uint64_t>(offset - from);
    // A 32-bit process maps no more than a quarter of its address space.
    if (held == 0 || length > SIZE_MAX / 4)
        return false;
    InstallBusHandler();
    if (!g_installed)
        return false;
    // Private and writable: a stage that wrote into its input line would
    // write into its own copy of the page, never into the file.
    void* p = mmap(nullptr, static_cast<size_t>(length), PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, from);
    if (p == MAP_FAILED)
        return false;
    data_ = static_cast<uint8_t*>(p);
    lead_ = static_cast<size_t>(offset - from);
    length_ = static_cast<size_t>(length);
    released_ = 0;
    bytes_ = held;
    chunk_ = std::clamp(static_cast<size_t>(held / 16), kLeastChunk, kMostChunk);
    g_lost.store(false);
    g_low.store(reinterpret_cast<uintptr_t>(data_));
    g_high.store(reinterpret_cast<uintptr_t>(data_) + length_);
    return true;
}

void MappedPage::Release(uint64_t n)
{
    if (!data_)
        return;
    // Up to a 2 MB boundary of the address: the system maps the file's
    // large cached pages whole where it can, and unmapping part of one
    // first splits it, which costs the cores' translations once more.
    const uintptr_t base = reinterpret_cast<uintptr_t>(data_);
    const uintptr_t end = (base + static_cast<size_t>(std::min<uint64_t>(n + lead_, length_))) & ~(kLargePage - 1);
    if (end <= base || end - base < released_ + chunk_)
        return;
    const size_t done = end - base;
    munmap(data_ + released_, done - released_);
    released_ = done;
}

void MappedPage::Unmap()
{
    if (!data_)
        return;
    g_low.store(0);
    g_high.store(0);
    if (released_ < length_)
        munmap(data_ + released_, length_ - released_);
    data_ = nullptr;
    lead_ = length_ = released_ = 0;
    bytes_ = 0;
}

bool MappedPage::Lost() const
{
    return g_lost.load();
}

}  // namespace zosl
