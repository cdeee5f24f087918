// The mapping of a page's bytes from a regular raster file: the bytes at an
// offset that is not on a page boundary, a page longer than the file, chunks
// let go of behind the reading, and a file cut short under the mapping,
// which is recorded instead of ending the program.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "mapped_input.h"
#include "test_files.h"

using jomvptest::TempDir;

namespace {

// A file of n bytes, byte i being i * 7 + (i >> 13) mod 256.
std::string Pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(i * 7 + (i >> 13));
    return s;
}

}  // namespace

TEST(MappedInput, BytesFromAnOffsetUpToTheFileEnd)
{
    TempDir dir;
    const std::string bytes = Pattern(3 * 1024 * 1024 + 123);
    jomvptest::WriteFile(dir.file("f"), bytes);
    const int fd = open(dir.file("f").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    struct Case {
        off_t offset;
        uint64_t asked;
        uint64_t held;
    };
    const Case cases[] = {
        {1800, 100000, 100000},                                  // inside a page
        {4096, 2 * 1024 * 1024, 2 * 1024 * 1024},                 // on a boundary
        {1800, 8 * 1024 * 1024, bytes.size() - 1800},           // past the end: what the file holds
        {static_cast<off_t>(bytes.size()) - 5, 100, 5},          // the last bytes
    };
    for (const Case& c : cases) {
        zosl::MappedPage page;
        ASSERT_TRUE(page.Map(fd, c.offset, c.asked)) << c.offset;
        ASSERT_EQ(page.Bytes(), c.held) << c.offset;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(page.At(0)), c.held),
                  bytes.substr(static_cast<size_t>(c.offset), c.held))
            << c.offset;
        EXPECT_FALSE(page.Lost());
    }
    zosl::MappedPage none;
    EXPECT_FALSE(none.Map(fd, static_cast<off_t>(bytes.size()), 10));  // nothing left
    EXPECT_FALSE(none.Map(fd, -1, 10));
    EXPECT_EQ(none.Bytes(), 0u);
    close(fd);

    // A pipe is not mapped.
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    EXPECT_FALSE(none.Map(p[0], 0, 10));
    close(p[0]);
    close(p[1]);
}

TEST(MappedInput, ReleasedChunksAreUnmappedAndTheRestStays)
{
    TempDir dir;
    const std::string bytes = Pattern(9 * 1024 * 1024);
    jomvptest::WriteFile(dir.file("f"), bytes);
    const int fd = open(dir.file("f").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    zosl::MappedPage page;
    ASSERT_TRUE(page.Map(fd, 100, bytes.size() - 100));
    const size_t released = 6 * 1024 * 1024 + 5;
    // Whether the page of byte n is mapped: mincore reports ENOMEM for an
    // address that is not. Asked before anything is allocated, which could
    // take the addresses let go of.
    const uintptr_t pageSize = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    auto mapped = [&](uint64_t n) {
        unsigned char v;
        void* at = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(page.At(n)) / pageSize * pageSize);
        return mincore(at, 1, &v) == 0;
    };
    page.Release(released);
    const bool first = mapped(0);
    const bool middle = mapped(4 * 1024 * 1024);
    const bool kept = mapped(released);
    EXPECT_FALSE(first);
    EXPECT_FALSE(middle);
    EXPECT_TRUE(kept);
    // The bytes after the released ones read as the file's.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(page.At(released)), bytes.size() - 100 - released),
              bytes.substr(100 + released));
    // Releasing less than before, or less than a chunk more, unmaps nothing.
    page.Release(1000);
    page.Release(released + 4096);
    EXPECT_TRUE(mapped(released));
    close(fd);
}

TEST(MappedInput, ALargerPageIsReleasedInLargerChunks)
{
    // A sixteenth of a 64 MB page, 4 MB, is let go of at once, up to a 2 MB
    // boundary of the address: 3 MB done unmap nothing yet, 6 MB unmap at
    // least 4 MB. The file has no blocks: its bytes read as zeros.
    TempDir dir;
    const off_t size = off_t{64} << 20;
    const int fd = open(dir.file("f").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, size), 0);
    zosl::MappedPage page;
    ASSERT_TRUE(page.Map(fd, 0, static_cast<uint64_t>(size)));
    unsigned char v;
    void* first = const_cast<uint8_t*>(page.At(0));
    page.Release(3 * 1024 * 1024);
    const bool afterThree = mincore(first, 1, &v) == 0;
    page.Release(6 * 1024 * 1024);
    const bool afterSix = mincore(first, 1, &v) == 0;
    // The unmapped part ends on the 2 MB boundary below the 6 MB.
    const uintptr_t boundary = (reinterpret_cast<uintptr_t>(first) + (6u << 20)) & ~((uintptr_t{2} << 20) - 1);
    const bool belowMapped = mincore(reinterpret_cast<void*>(boundary - 4096), 1, &v) == 0;
    const bool atMapped = mincore(reinterpret_cast<void*>(boundary), 1, &v) == 0;
    EXPECT_TRUE(afterThree);
    EXPECT_FALSE(afterSix);
    EXPECT_FALSE(belowMapped);
    EXPECT_TRUE(atMapped);
    close(fd);
}

TEST(MappedInput, AFileCutShortUnderTheMappingIsRecorded)
{
    // Run in a child: without the handling, reading past the new end of the
    // file ends the process with SIGBUS.
    TempDir dir;
    const size_t size = 512 * 1024;
    jomvptest::WriteFile(dir.file("f"), Pattern(size));
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(dir.file("f").c_str(), O_RDWR);
        zosl::MappedPage page;
        if (fd < 0 || !page.Map(fd, 0, size) || page.Lost())
            _exit(2);
        if (ftruncate(fd, 4096) != 0)
            _exit(3);
        volatile uint8_t sum = 0;
        for (size_t i = 0; i < size; i += 512)
            sum = sum + *page.At(i);
        const bool kept = *page.At(100) == static_cast<uint8_t>(100 * 7);  // before the cut
        if (!page.Lost() || !kept)
            _exit(4);
        page.Unmap();
        // A later mapping starts with nothing lost.
        zosl::MappedPage next;
        if (!next.Map(fd, 0, 4096) || next.Lost())
            _exit(5);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(MappedInput, ABusErrorElsewhereStillEndsTheProgram)
{
    // A fault outside the mapping is not taken for a cut input.
    TempDir dir;
    jomvptest::WriteFile(dir.file("f"), Pattern(8192));
    jomvptest::WriteFile(dir.file("g"), Pattern(8192));
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(dir.file("f").c_str(), O_RDONLY);
        const int other = open(dir.file("g").c_str(), O_RDWR);
        zosl::MappedPage page;
        if (fd < 0 || other < 0 || !page.Map(fd, 0, 8192))
            _exit(90);
        void* q = mmap(nullptr, 8192, PROT_READ, MAP_SHARED, other, 0);
        if (q == MAP_FAILED || ftruncate(other, 0) != 0)
            _exit(91);
        volatile uint8_t v = *static_cast<const uint8_t*>(q);
        (void)v;
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // SIGBUS itself, or, under the sanitizers, their report of it and their
    // exit status (never 0, nor the set-up's 90 and 91).
    if (WIFSIGNALED(status)) {
        EXPECT_TRUE(WTERMSIG(status) == SIGBUS || WTERMSIG(status) == SIGABRT) << WTERMSIG(status);
    } else {
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_NE(WEXITSTATUS(status), 0);
        EXPECT_NE(WEXITSTATUS(status), 90);
        EXPECT_NE(WEXITSTATUS(status), 91);
    }
}
