// Spooled pages of a job, for collated copies and manual duplex: every page
// exactly as it goes to the printer without its end record (page header
// record, then the compressed planes), kept in one temporary file per job.
// The file is unlinked as soon as it has been created and read back through
// its descriptor, so no way out of the filter leaves it behind, and a job of
// any page count needs a single descriptor.
#ifndef ZOSL_PAGE_SPOOL_H
#define ZOSL_PAGE_SPOOL_H

#include <cstdint>
#include <string>
#include <vector>

#include "zosl_output.h"

namespace zosl {

class PageSpool {
public:
    PageSpool() = default;
    ~PageSpool();
    PageSpool(const PageSpool&) = delete;
    PageSpool& operator=(const PageSpool&) = delete;

    bool IsOpen() const { return fd_ >= 0; }

    // Creates the file "<tmpdir>/<prefix>-<page>-XXXXXX" and unlinks it at
    // once. *name receives the name tried. False with errno set.
    bool Create(const char* prefix, int page, std::string* name);

    // Appends page number page (1, 2, ...; each number once): the 64-byte
    // header record, then planes 3, 2, 1, 0 of their record lengths (a
    // length of 0 writes nothing). False with errno set when the file could
    // not take it all; the page is then not kept.
    bool Append(int page, const ZoslPageHeader& record, const uint8_t* const planes[4]);

    // Whether the page was spooled.
    bool Has(int page) const;

    // Reads the spooled bytes of the page into *bytes. False with errno set
    // when the page is not there or cannot be read whole.
    bool Read(int page, std::vector<uint8_t>* bytes) const;

    // Closes the file (the space it took is freed).
    void Close();

private:
    struct Entry {
        uint64_t offset = 0;
        uint64_t size = 0;
        bool kept = false;
    };
    int fd_ = -1;
    uint64_t end_ = 0;
    std::vector<Entry> pages_;  // page n at index n - 1
};

}  // namespace zosl

#endif
