/*
 * Builds paths under the temporary directory or an optional root prefix, and opens files so that
 * the checks run on the open descriptor, not on the path. jomvp_fopen_tmp turns a stdio mode into
 * flags and leaves the opening to jomvp_open_tmp. A failed check closes the descriptor; on success
 * the caller owns the result.
 */
#include "fixed_paths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {

const char* jomvp_tmpdir(void)
{
    const char* dir = getenv("TMPDIR");
    return (dir && *dir) ? dir : "/tmp";
}

static int join(char* buf, size_t size, const char* a, const char* sep, const char* b)
{
    if (!buf || size == 0)
        return -1;
    int n = snprintf(buf, size, "%s%s%s", a, sep, b);
    // snprintf returns the full length it needed, without the terminator: 8 characters do not fit
    // a size of 8. The cut path is emptied so that it cannot be used.
    if (n < 0 || static_cast<size_t>(n) >= size) {
        buf[0] = '\0';
        return -1;
    }
    return 0;
}

int jomvp_tmp_path(char* buf, size_t size, const char* name)
{
    const char* dir = jomvp_tmpdir();
    size_t len = strlen(dir);
    const char* sep = (len > 0 && dir[len - 1] == '/') ? "" : "/";
    return join(buf, size, dir, sep, name ? name : "");
}

int jomvp_root_path(char* buf, size_t size, const char* absolute)
{
    const char* root = getenv("JOMVP_ROOT");
    if (!root)
        root = "";
    // No separator is added: /srv and /etc/x give /srv/etc/x.
    return join(buf, size, root, "", absolute ? absolute : "");
}

// Makes a descriptor opened with O_NONBLOCK blocking again; false when that fails.
static bool make_blocking(int fd)
{
    const int fl = fcntl(fd, F_GETFL);
    return fl >= 0 && fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) == 0;
}

int jomvp_open_tmp(const char* path, int flags)
{
    if (!path)
        return -1;
    const bool truncate = (flags & O_TRUNC) != 0;
    // O_TRUNC is held back until the checks pass, so a rejected file keeps its contents.
    // O_NONBLOCK keeps the open from waiting on a FIFO.
    int fd = open(path, (flags & ~O_TRUNC) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0)
        return -1;
    struct stat st;
    // A link count other than 1 means the file has another name or none.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1 ||
        !make_blocking(fd)) {
        close(fd);
        return -1;
    }
    if (truncate && ftruncate(fd, 0) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

FILE* jomvp_fopen_data(const char* path, uint64_t* size)
{
    if (size)
        *size = 0;
    if (!path || !*path)
        return nullptr;
    // Unlike for temporary files, symbolic links and other owners are accepted here.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 || !make_blocking(fd)) {
        close(fd);
        return nullptr;
    }
    FILE* f = fdopen(fd, "rb");
    // fdopen takes over the descriptor only on success, so it is still ours to close here.
    if (!f) {
        close(fd);
        return nullptr;
    }
    if (size)
        *size = static_cast<uint64_t>(st.st_size);
    return f;
}

FILE* jomvp_fopen_tmp(const char* path, const char* mode)
{
    if (!mode)
        return nullptr;
    int flags;
    const bool plus = strchr(mode, '+') != nullptr;
    switch (mode[0]) {
    case 'a':
        flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
        break;
    case 'w':
        flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
        break;
    case 'r':
        flags = plus ? O_RDWR : O_RDONLY;
        break;
    default:
        return nullptr;
    }
    int fd = jomvp_open_tmp(path, flags);
    if (fd < 0)
        return nullptr;
    FILE* f = fdopen(fd, mode);
    if (!f)
        close(fd);
    return f;
}

int jomvp_mkstemp(char* templ)
{
    if (!templ)
        return -1;
    mode_t old = umask(077);
    // Replaces the XXXXXX at the end of templ with the chosen name, so templ must be writable.
    int fd = mkostemp(templ, O_CLOEXEC);
    umask(old);
    return fd;
}

}
