// The pixel bytes of a page read from a regular raster file by mapping them
// rather than copying them: the render threads take each line where it lies
// in the file's cached pages, and the mapping is let go of in chunks behind
// them, so the filter holds a few megabytes of the file at a time.
#ifndef ZOSL_MAPPED_INPUT_H
#define ZOSL_MAPPED_INPUT_H

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace zosl {

class MappedPage {
public:
    MappedPage() = default;
    MappedPage(const MappedPage&) = delete;
    MappedPage& operator=(const MappedPage&) = delete;
    ~MappedPage() { Unmap(); }

    // Maps up to bytes bytes of the file fd from offset: as many as the file
    // holds. False when none can be mapped (nothing is then held).
    bool Map(int fd, off_t offset, uint64_t bytes);
    // The bytes of the page that were mapped.
    uint64_t Bytes() const { return bytes_; }
    // The byte at offset n of the page, n below Bytes().
    const uint8_t* At(uint64_t n) const { return data_ + lead_ + n; }
    // The page's first n bytes are no longer read: once they reach a chunk
    // (a sixteenth of the page, 2 to 16 MB) past what was unmapped before,
    // they are unmapped up to a 2 MB boundary of the address.
    void Release(uint64_t n);
    // Unmaps what is left.
    void Unmap();
    // Whether a mapped byte could not be read because the file was cut
    // short after it was mapped: the pages concerned read as zeros since,
    // and what was read from this mapping is not to be trusted.
    bool Lost() const;

private:
    uint8_t* data_ = nullptr;  // the mapping, from a page boundary
    size_t lead_ = 0;          // bytes before the offset asked for
    size_t length_ = 0;        // of the mapping
    size_t released_ = 0;      // bytes from data_ already unmapped
    size_t chunk_ = 0;         // bytes unmapped at once
    uint64_t bytes_ = 0;
};

}  // namespace zosl

#endif
