// Safe opening of the files at fixed names: the temporary-directory files
// (logs, dumps) and the data files (tables, settings file). Whatever stands
// at the name, the open returns at once, and only a regular file is used.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "filter_run.h"
#include "fixed_paths.h"

using jomvptest::ReadFile;
using jomvptest::TempDir;
using jomvptest::WriteFile;

namespace {

// What stands at the name before the open.
enum class Kind { Missing, Regular, Fifo, HardLink, Symlink, Directory, Device, OtherOwner };

const char* Name(Kind k)
{
    switch (k) {
    case Kind::Missing: return "missing";
    case Kind::Regular: return "regular";
    case Kind::Fifo: return "fifo";
    case Kind::HardLink: return "hard link";
    case Kind::Symlink: return "symlink";
    case Kind::Directory: return "directory";
    case Kind::Device: return "device";
    case Kind::OtherOwner: return "other owner";
    }
    return "?";
}

// Makes the kind at dir/name; false when it cannot be made here (another
// owner needs root). Linked and pointed-to files hold "outside\n".
bool Make(Kind k, const TempDir& dir, const TempDir& elsewhere, const std::string& name)
{
    const std::string path = dir.file(name);
    const std::string target = elsewhere.file("target");
    WriteFile(target, "outside\n");
    switch (k) {
    case Kind::Missing: return true;
    case Kind::Regular: WriteFile(path, "inside\n"); return true;
    case Kind::Fifo: return mkfifo(path.c_str(), 0600) == 0;
    case Kind::HardLink: return link(target.c_str(), path.c_str()) == 0;
    case Kind::Symlink: return symlink(target.c_str(), path.c_str()) == 0;
    case Kind::Directory: return mkdir(path.c_str(), 0700) == 0;
    case Kind::Device: return symlink("/dev/zero", path.c_str()) == 0;
    case Kind::OtherOwner:
        WriteFile(path, "inside\n");
        return geteuid() == 0 && chown(path.c_str(), 1, 1) == 0;
    }
    return false;
}

}  // namespace

TEST(FixedFiles, TemporaryFilesAreOpenedOnlyWhenRegularOwnAndSingle)
{
    struct Case {
        Kind kind;
        bool opens;
    };
    const Case cases[] = {
        {Kind::Missing, true},   {Kind::Regular, true},    {Kind::Fifo, false},   {Kind::HardLink, false},
        {Kind::Symlink, false},  {Kind::Directory, false}, {Kind::Device, false}, {Kind::OtherOwner, false},
    };
    const int modes[] = {O_WRONLY | O_CREAT | O_APPEND, O_RDWR | O_CREAT | O_APPEND, O_RDWR | O_CREAT | O_TRUNC,
                         O_WRONLY | O_CREAT | O_TRUNC};
    for (const Case& c : cases) {
        for (int flags : modes) {
            SCOPED_TRACE(std::string(Name(c.kind)) + " flags " + std::to_string(flags));
            TempDir dir, elsewhere;
            if (!Make(c.kind, dir, elsewhere, "log.txt")) {
                ASSERT_EQ(c.kind, Kind::OtherOwner) << "cannot make the case";
                continue;  // not root: no file of another owner
            }
            const int fd = jomvp_open_tmp(dir.file("log.txt").c_str(), flags);
            EXPECT_EQ(fd >= 0, c.opens);
            if (fd >= 0) {
                // Blocking again, and written where the name is.
                EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
                EXPECT_EQ(write(fd, "x", 1), 1);
                close(fd);
                const std::string before = c.kind == Kind::Regular && !(flags & O_TRUNC) ? "inside\n" : "";
                EXPECT_EQ(ReadFile(dir.file("log.txt")), before + "x");
            }
            // Nothing reached a file outside through a link, truncation included.
            EXPECT_EQ(ReadFile(elsewhere.file("target")), "outside\n");
            if (c.kind == Kind::OtherOwner) {
                EXPECT_EQ(ReadFile(dir.file("log.txt")), "inside\n");
            }
        }
    }
}

TEST(FixedFiles, DataFilesAreOpenedOnlyWhenRegular)
{
    struct Case {
        Kind kind;
        bool opens;
        uint64_t size;
    };
    // Data files may be links (an installation may place them so); what
    // counts is the file reached.
    const Case cases[] = {
        {Kind::Missing, false, 0},  {Kind::Regular, true, 7},    {Kind::HardLink, true, 8}, {Kind::Symlink, true, 8},
        {Kind::Fifo, false, 0},     {Kind::Directory, false, 0}, {Kind::Device, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Name(c.kind));
        TempDir dir, elsewhere;
        ASSERT_TRUE(Make(c.kind, dir, elsewhere, "table.dat"));
        uint64_t size = 99;
        FILE* f = jomvp_fopen_data(dir.file("table.dat").c_str(), &size);
        EXPECT_EQ(f != nullptr, c.opens);
        EXPECT_EQ(size, c.size);
        if (f) {
            EXPECT_EQ(fcntl(fileno(f), F_GETFL) & O_NONBLOCK, 0);
            char buf[16] = {};
            EXPECT_EQ(fread(buf, 1, sizeof buf, f), c.size);
            fclose(f);
        }
    }
    EXPECT_EQ(jomvp_fopen_data(nullptr, nullptr), nullptr);
    EXPECT_EQ(jomvp_fopen_data("", nullptr), nullptr);
}
