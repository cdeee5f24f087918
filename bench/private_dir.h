// A fresh directory for one benchmark under TMPDIR (or /tmp), removed with what
// it holds. With tmp set, TMPDIR names it while it lives (the library's logs go
// there) and is put back as it was afterwards.
#ifndef JOMVP_BENCH_PRIVATE_DIR_H
#define JOMVP_BENCH_PRIVATE_DIR_H

#include <cstdlib>
#include <filesystem>
#include <string>

namespace jomvpbench {

class PrivateDir {
public:
    PrivateDir(const char* prefix, bool tmp)
    {
        const char* t = getenv("TMPDIR");
        hadTmp_ = t != nullptr;
        savedTmp_ = t ? t : "";
        std::string templ = std::string(t && *t ? t : "/tmp") + "/" + prefix + "-XXXXXX";
        if (!mkdtemp(templ.data()))
            return;
        path_ = templ;
        if (tmp) {
            setenv("TMPDIR", path_.c_str(), 1);
            restore_ = true;
        }
    }
    ~PrivateDir()
    {
        if (restore_) {
            if (hadTmp_)
                setenv("TMPDIR", savedTmp_.c_str(), 1);
            else
                unsetenv("TMPDIR");
        }
        std::error_code ec;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ec);
    }
    PrivateDir(const PrivateDir&) = delete;
    PrivateDir& operator=(const PrivateDir&) = delete;

    // Empty when the directory could not be made.
    const std::string& path() const { return path_; }

private:
    std::string path_, savedTmp_;
    bool hadTmp_ = false, restore_ = false;
};

} // namespace jomvpbench

#endif
