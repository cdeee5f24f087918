/*
 * Keeps finished pages in one unnamed temporary file and hands them back by page number. Create
 * must succeed before Append; each Append writes at end_ and records the page's offset and size in
 * pages_, which Has and Read look up. Reads and writes give explicit offsets, so the descriptor's
 * file position plays no part.
 */
#include "page_spool.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <unistd.h>

#include "fixed_paths.h"

namespace zosl {

namespace {

bool WriteAllAt(int fd, const uint8_t* bytes, size_t n, uint64_t offset)
{
    while (n > 0) {
        const ssize_t done = pwrite(fd, bytes, n, static_cast<off_t>(offset));
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0)
            return false;
        // A write that takes nothing sets no errno and would loop forever, so it is reported as a
        // full disk.
        if (done == 0) {
            errno = ENOSPC;
            return false;
        }
        bytes += done;
        n -= static_cast<size_t>(done);
        offset += static_cast<uint64_t>(done);
    }
    return true;
}

}  // namespace

PageSpool::~PageSpool()
{
    Close();
}

void PageSpool::Close()
{
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
    end_ = 0;
    pages_.clear();
}

bool PageSpool::Create(const char* prefix, int page, std::string* name)
{
    // Drops any earlier file and its page index, so one object can be used again.
    Close();
    char leaf[64];
    snprintf(leaf, sizeof leaf, "%s-%d-XXXXXX", prefix, page);
    char path[4096];
    if (jomvp_tmp_path(path, sizeof path, leaf) != 0) {
        *name = leaf;
        errno = ENAMETOOLONG;
        return false;
    }
    *name = path;
    // *name was copied before this call, so it keeps the XXXXXX of the template.
    fd_ = jomvp_mkstemp(path);
    if (fd_ < 0)
        return false;
    // Only the descriptor is used from here on.
    unlink(path);
    return true;
}

bool PageSpool::Append(int page, const ZoslPageHeader& record, const uint8_t* const planes[4])
{
    if (fd_ < 0 || page < 1) {
        errno = EBADF;
        return false;
    }
    uint8_t bytes[kZoslRecordSize];
    EncodePageHeader(record, bytes);
    // end_ moves only after the whole page is written. After a failure it still marks the old end,
    // and the next Append overwrites the partial bytes.
    uint64_t at = end_;
    if (!WriteAllAt(fd_, bytes, sizeof bytes, at))
        return false;
    at += sizeof bytes;
    for (int p = 3; p >= 0; --p) {
        const uint32_t n = record.planeLength[p];
        if (n == 0)
            continue;
        if (!planes[p]) {
            errno = EINVAL;
            return false;
        }
        if (!WriteAllAt(fd_, planes[p], n, at))
            return false;
        at += n;
    }
    // Pages may arrive in any order: if page 3 comes first, entries 1 and 2 are created with kept
    // false, and Has denies them.
    if (pages_.size() < static_cast<size_t>(page))
        pages_.resize(static_cast<size_t>(page));
    // A first page with a 64-byte record and one plane of 1000 bytes gets offset 0 and size 1064;
    // the next starts at 1064.
    pages_[static_cast<size_t>(page) - 1] = Entry{end_, at - end_, true};
    end_ = at;
    return true;
}

bool PageSpool::Has(int page) const
{
    return page >= 1 && static_cast<size_t>(page) <= pages_.size() && pages_[static_cast<size_t>(page) - 1].kept;
}

bool PageSpool::Read(int page, std::vector<uint8_t>* bytes) const
{
    if (fd_ < 0 || !Has(page)) {
        errno = ENOENT;
        return false;
    }
    const Entry& e = pages_[static_cast<size_t>(page) - 1];
    bytes->resize(static_cast<size_t>(e.size));
    // In chunks of up to 16 KiB, as the page is replayed.
    constexpr size_t kChunk = 16384;
    size_t got = 0;
    while (got < e.size) {
        const size_t want = std::min<size_t>(kChunk, static_cast<size_t>(e.size) - got);
        const ssize_t n = pread(fd_, bytes->data() + got, want, static_cast<off_t>(e.offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // End of file sets no errno, so a page cut short is given one here. On this failure
            // *bytes already has its full size but is only partly filled.
            if (n == 0)
                errno = EIO;
            return false;
        }
        got += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace zosl
