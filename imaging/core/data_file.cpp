#include "core/data_file.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <string>
#include <vector>
#include <pthread.h>
#include <sys/stat.h>

#include "fixed_paths.h"

namespace kmv {

namespace {

// Files up to this size are kept, and this many of them (the filter reads
// one combined table file per data set, each some hundred kilobytes).
constexpr uint64_t kKeptBytesMax = 4u << 20;
constexpr size_t kKeptFilesMax = 8;
// A file modified or changed this recently when read is read again next time.
constexpr time_t kSettleSeconds = 2;

struct Identity {
    dev_t dev;
    ino_t ino;
    off_t size;
    timespec mtime, ctime;
};

Identity IdentityOf(const struct stat& st)
{
    return Identity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool Same(const Identity& a, const Identity& b)
{
    return a.dev == b.dev && a.ino == b.ino && a.size == b.size && SameTime(a.mtime, b.mtime) &&
           SameTime(a.ctime, b.ctime);
}

// True when neither time lies within the last kSettleSeconds (nor ahead).
bool Settled(const Identity& id)
{
    timespec now{};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0)
        return false;
    const time_t latest = std::max(id.mtime.tv_sec, id.ctime.tv_sec);
    return latest + kSettleSeconds < now.tv_sec;
}

struct Kept {
    std::string path;
    Identity id;
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    uint64_t lastUse;
};

std::mutex keptLock;
std::vector<Kept> kept; // kKeptFilesMax at most
uint64_t useCount = 0;

std::shared_ptr<const std::vector<uint8_t>> Find(const char* path, const Identity& id)
{
    std::lock_guard<std::mutex> hold(keptLock);
    for (Kept& k : kept) {
        if (k.path == path && Same(k.id, id)) {
            k.lastUse = ++useCount;
            return k.bytes;
        }
    }
    return nullptr;
}

// Keeps the bytes read of path, in place of what was kept of it before, else of
// the least recently used file when the list is full.
void Keep(const char* path, const Identity& id, const std::shared_ptr<const std::vector<uint8_t>>& bytes)
{
    std::lock_guard<std::mutex> hold(keptLock);
    Kept* slot = nullptr;
    for (Kept& k : kept) {
        if (k.path == path)
            slot = &k;
    }
    try {
        if (!slot && kept.size() < kKeptFilesMax) {
            kept.push_back(Kept{path, id, nullptr, 0});
            slot = &kept.back();
        }
        if (!slot) {
            slot = &*std::min_element(kept.begin(), kept.end(),
                                      [](const Kept& a, const Kept& b) { return a.lastUse < b.lastUse; });
            slot->path = path;
        }
    } catch (const std::bad_alloc&) {
        return; // not kept: read again next time
    }
    slot->id = id;
    slot->bytes = bytes;
    slot->lastUse = ++useCount;
}

// What the scopes of one thread have looked up: each path's stat result, or
// that it had none. One thread's scopes are active at a time (the filter
// builds its jobs on one thread); another thread's scope meanwhile looks
// every file up. Kept without thread-local storage, which a library loaded
// with dlopen gets as dynamic TLS: LeakSanitizer's scan of the threads at
// exit failed on it.
struct Looked {
    std::string path;
    bool found;
    struct stat st;
};
constexpr size_t kLookedMax = 16;
struct ScopeState {
    std::mutex lock;
    bool active = false;
    pthread_t owner{};
    int depth = 0;
    std::vector<Looked> looked; // kLookedMax at most
};
ScopeState scope;

// Under scope.lock: whether the calling thread's scope is the active one.
bool Mine()
{
    return scope.active && pthread_equal(scope.owner, pthread_self());
}

// What the calling thread's scope found of path before: 1 found (st
// filled), 0 missing, -1 not looked up there (or no scope of this thread).
int LookedUp(const char* path, struct stat* st)
{
    std::lock_guard<std::mutex> hold(scope.lock);
    if (!Mine())
        return -1;
    for (const Looked& l : scope.looked) {
        if (l.path == path) {
            if (st)
                *st = l.st;
            return l.found ? 1 : 0;
        }
    }
    return -1;
}

void Remember(const char* path, bool found, const struct stat& st)
{
    std::lock_guard<std::mutex> hold(scope.lock);
    if (!Mine() || scope.looked.size() >= kLookedMax)
        return;
    for (const Looked& l : scope.looked) {
        if (l.path == path)
            return;
    }
    try {
        scope.looked.push_back(Looked{path, found, st});
    } catch (const std::bad_alloc&) {
    }
}

// stat(), or within a scope what the scope found of the path before.
bool StatOf(const char* path, struct stat* st)
{
    const int before = LookedUp(path, st);
    if (before >= 0)
        return before == 1;
    const bool found = stat(path, st) == 0;
    Remember(path, found, *st);
    return found;
}

} // namespace

DataFileScope::DataFileScope()
{
    std::lock_guard<std::mutex> hold(scope.lock);
    if (!scope.active) {
        scope.active = true;
        scope.owner = pthread_self();
        scope.depth = 1;
        counted_ = true;
    } else if (pthread_equal(scope.owner, pthread_self())) {
        scope.depth += 1;
        counted_ = true;
    }
}

DataFileScope::~DataFileScope()
{
    if (!counted_)
        return;
    std::lock_guard<std::mutex> hold(scope.lock);
    if (--scope.depth == 0) {
        scope.active = false;
        scope.looked.clear();
    }
}

bool DataFileMissingInScope(const char* path)
{
    return LookedUp(path, nullptr) == 0;
}

void NoteDataFileMissing(const char* path)
{
    struct stat none{};
    Remember(path, false, none);
}

DataFile::DataFile(const char* path)
{
    if (!path || !*path)
        return;
    struct stat st;
    if (!StatOf(path, &st) || !S_ISREG(st.st_mode) || st.st_size < 0)
        return;
    if ((bytes_ = Find(path, IdentityOf(st)))) {
        size_ = bytes_->size();
        return;
    }
    uint64_t size = 0;
    std::FILE* f = jomvp_fopen_data(path, &size);
    if (!f)
        return;
    // A settled file small enough is read whole and kept; any other is read
    // from the file as asked.
    struct stat opened;
    if (size <= kKeptBytesMax && fstat(fileno(f), &opened) == 0 && Settled(IdentityOf(opened))) {
        std::shared_ptr<std::vector<uint8_t>> bytes;
        try {
            bytes = std::make_shared<std::vector<uint8_t>>(size);
        } catch (const std::bad_alloc&) {
            bytes = nullptr;
        }
        if (bytes && std::fread(bytes->data(), 1, size, f) == size) {
            std::fclose(f);
            Keep(path, IdentityOf(opened), bytes);
            bytes_ = std::move(bytes);
            size_ = size;
            return;
        }
        std::rewind(f);
    }
    file_ = f;
    size_ = size;
}

DataFile::~DataFile()
{
    if (file_)
        std::fclose(file_);
}

uint64_t DataFile::ReadSome(uint64_t offset, void* buf, uint64_t len)
{
    if (offset > size_)
        return 0;
    const uint64_t n = std::min(len, size_ - offset);
    if (bytes_) {
        if (n > 0)
            std::memcpy(buf, bytes_->data() + offset, n);
        return n;
    }
    if (!file_ || n == 0 || offset > static_cast<uint64_t>(LONG_MAX) ||
        std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0)
        return 0;
    return std::fread(buf, 1, n, file_);
}

bool DataFileOpens(const char* path)
{
    if (!path || !*path)
        return false;
    struct stat st;
    if (!StatOf(path, &st) || !S_ISREG(st.st_mode))
        return false;
    if (Find(path, IdentityOf(st)))
        return true;
    // Not kept: opened and closed, without reading it.
    std::FILE* f = jomvp_fopen_data(path, nullptr);
    if (!f)
        return false;
    std::fclose(f);
    return true;
}

} // namespace kmv
