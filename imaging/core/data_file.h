// The library's data files (colour tables, screen tables) as its readers see
// them. A file's bytes are read once and kept for the process while the file
// stays the same (device, inode, size, modification and change times), so the
// jobs of every page (four of them a page in the filter) do not open and read
// it again. A file changed in the last seconds before it was read is not kept:
// file times are coarse, and a rewrite within the same tick would not show.
// Files too large to keep are read from the file as asked. Thread-safe.
#ifndef KMV_CORE_DATA_FILE_H
#define KMV_CORE_DATA_FILE_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace kmv {

class DataFile {
public:
    // Opens the file the way jomvp_fopen_data does (regular files only).
    explicit DataFile(const char* path);
    ~DataFile();
    DataFile(const DataFile&) = delete;
    DataFile& operator=(const DataFile&) = delete;

    bool Open() const { return bytes_ != nullptr || file_ != nullptr; }
    // The size when opened: all a reader may take from the file.
    uint64_t Size() const { return size_; }
    // Copies up to len bytes from offset (none from beyond the size when
    // opened); returns how many it copied.
    uint64_t ReadSome(uint64_t offset, void* buf, uint64_t len);
    // The same, true when all len bytes were copied.
    bool Read(uint64_t offset, void* buf, uint64_t len) { return ReadSome(offset, buf, len) == len; }

private:
    std::shared_ptr<const std::vector<uint8_t>> bytes_;
    std::FILE* file_ = nullptr;
    uint64_t size_ = 0;
};

// Whether the file opens as a data file (what jomvp_fopen_data takes); a kept
// file that is still the same is not opened again.
bool DataFileOpens(const char* path);

// While one is alive on a thread (the building of one job's chain, some
// microseconds), a data file is looked up on the disk once: its stage
// installers ask for the same few files several times, and each asking
// would otherwise look the file up again. Scopes on one thread nest; the
// outermost one ends what they remember. While one thread has a scope, the
// scopes of others look every file up as if they had none.
class DataFileScope {
public:
    DataFileScope();
    ~DataFileScope();
    DataFileScope(const DataFileScope&) = delete;
    DataFileScope& operator=(const DataFileScope&) = delete;

private:
    bool counted_ = false; // this scope is (nested in) the active one
};

// Within a scope: whether the path was found missing there before, and
// telling it so (for files the library opens without DataFile, as the
// settings file).
bool DataFileMissingInScope(const char* path);
void NoteDataFileMissing(const char* path);

} // namespace kmv

#endif
