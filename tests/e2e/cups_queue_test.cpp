// The driver in a real CUPS queue: a cupsd of the test's own (private
// ServerRoot, listening on a socket in the test's directory, a file device),
// the driver's PPD installed with lpadmin, jobs sent with lp and followed
// over IPP until they end, and the file-device output read and decoded with
// jbigkit. cupsd starts every filter through cups-exec as the user lp.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <cups/cups.h>

#include "filter_raster.h"
#include "filter_run.h"
#include "zosl_reader.h"
#include "zosl_t82.h"

using namespace jomvptest;
namespace fs = std::filesystem;

namespace {

constexpr char kCupsd[] = "/usr/sbin/cupsd";
constexpr char kTestPage[] = "/usr/share/cups/data/default-testpage.pdf";

// Whether every directory from / to path can be passed by other users (the
// filters run as lp).
bool PassableByOthers(const fs::path& path)
{
    for (fs::path p = path; !p.empty(); p = p.parent_path()) {
        struct stat st;
        if (stat(p.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH))
            return false;
        if (p == p.root_path())
            break;
    }
    return true;
}

// A directory of the test that lp can reach: in the build tree when lp can
// pass its directories, else a private one in /tmp. Removed at the end.
class QueueDir {
public:
    QueueDir()
    {
        std::string base = std::string(JOMVP_BUILD_DIR) + "/test-tmp";
        // The socket path must fit a socket address (108 bytes).
        if (!PassableByOthers(base) || base.size() > 60)
            base = "/tmp";
        std::string templ = base + "/cups-queue-XXXXXX";
        if (mkdtemp(templ.data()))
            path_ = templ;
        if (!path_.empty())
            chmod(path_.c_str(), 0755);
    }
    ~QueueDir()
    {
        std::error_code ec;
        if (!path_.empty())
            fs::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

struct JobEnd {
    int state = 0;          // ipp_jstate_t; 0 when the job could not be followed, pending or processing at the time-out
    std::string message;    // job-printer-state-message
    std::string log;        // the server's log lines of the job
};

// A cupsd on a private ServerRoot in dir, with the stock filters, cups-exec
// and the built rastertozosl in its ServerBin, and the library and colour
// tables under a root that the filters get as JOMVP_ROOT.
class CupsServer {
public:
    explicit CupsServer(const QueueDir& dir) : dir_(dir)
    {
        socket_ = dir.file("cups.sock");
        for (const char* sub : {"conf", "serverbin/filter", "serverbin/daemon", "serverbin/backend", "spool/tmp",
                                "cache", "state", "log", "out", "root/usr/lib", "root/usr/share/cups/Velmora/dlut"})
            fs::create_directories(dir.file(sub));
        for (const auto& entry : fs::directory_iterator("/usr/lib/cups/filter"))
            fs::create_symlink(entry.path(), dir.file("serverbin/filter/" + entry.path().filename().string()));
        fs::create_symlink("/usr/lib/cups/daemon/cups-exec", dir.file("serverbin/daemon/cups-exec"));
        fs::copy_file(JOMVP_FILTER_PATH, dir.file("serverbin/filter/rastertozosl"));
        fs::copy_file(JOMVP_LIBRARY_FILE, dir.file("root/usr/lib/jomvp1kern.so"));
        for (const auto& entry : fs::directory_iterator(std::string(JOMVP_BUILD_DIR) + "/share/cups/Velmora/dlut"))
            fs::copy_file(entry.path(), dir.file("root/usr/share/cups/Velmora/dlut/" + entry.path().filename().string()));
        // Everything the filters read is readable by lp; the output
        // directory is lp's.
        for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
            if (!entry.is_symlink())
                chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
        }
        chmod(dir.file("serverbin/filter/rastertozosl").c_str(), 0755);
        if (struct passwd* lp = getpwnam("lp"))
            chown(dir.file("out").c_str(), lp->pw_uid, lp->pw_gid);

        WriteFile(dir.file("conf/cupsd.conf"),
                  "Listen " + socket_ + "\nLogLevel debug\nMaxLogSize 0\nBrowsing No\nWebInterface No\nDefaultAuthType None\n"
                  "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                  "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n");
        const std::string d = dir.path();
        WriteFile(dir.file("conf/cups-files.conf"),
                  "ServerRoot " + d + "/conf\nServerBin " + d + "/serverbin\nRequestRoot " + d + "/spool\n" +
                      "TempDir " + d + "/spool/tmp\nCacheDir " + d + "/cache\nStateDir " + d + "/state\n" +
                      "ErrorLog " + d + "/log/error_log\nAccessLog " + d + "/log/access_log\nPageLog " + d +
                      "/log/page_log\nPrintcap " + d + "/state/printcap\nFileDevice Yes\nUser lp\nGroup lp\n" +
                      "SystemGroup root\nSetEnv JOMVP_ROOT " + d + "/root\n" +
                      "PassEnv ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS\n");
        chmod(dir.file("conf/cupsd.conf").c_str(), 0640);
        chmod(dir.file("conf/cups-files.conf").c_str(), 0640);

        pid_ = fork();
        if (pid_ == 0) {
            // The filters that cupsd starts get the sanitizer settings of the tests.
            SuppressLibraryLeaks(dir.file("lsan.supp"));
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            execl(kCupsd, kCupsd, "-f", "-c", dir.file("conf/cupsd.conf").c_str(), "-s",
                  dir.file("conf/cups-files.conf").c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // Ready when it answers on its socket.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                error_ = "cupsd exited at start-up: " + ReadFile(dir.file("log/error_log"));
                return;
            }
            if (http_t* http = Connect()) {
                httpClose(http);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        error_ = "cupsd did not answer on " + socket_;
    }

    ~CupsServer() { Stop(); }

    // Stops the server; true when it ended on SIGTERM within the wait.
    bool Stop()
    {
        if (pid_ <= 0)
            return true;
        kill(pid_, SIGTERM);
        int status = 0;
        for (int i = 0; i < 200; ++i) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return false;
    }

    const std::string& error() const { return error_; }
    // The server's log lines of a job, for failure messages.
    std::string Log(int id) const
    {
        std::istringstream log(ReadFile(dir_.file("log/error_log")));
        const std::string tag = "[Job " + std::to_string(id) + "]";
        std::string lines, line;
        while (std::getline(log, line))
            if (line.find(tag) != std::string::npos)
                lines += line + "\n";
        return lines;
    }

    // Runs a CUPS client command against this server; its exit status.
    int Client(const std::string& command) const
    {
        const std::string line = "CUPS_SERVER='" + socket_ + "' " + command + " > '" + dir_.file("log/client") +
                                 "' 2>&1";
        return system(line.c_str());
    }
    std::string ClientOutput() const { return ReadFile(dir_.file("log/client")); }

    // Submits a file with lp; the job id, or 0.
    int Submit(const std::string& queue, const std::string& options, const std::string& file) const
    {
        if (Client("lp -d " + queue + " " + options + " '" + file + "'") != 0)
            return 0;
        const std::string out = ClientOutput();
        const std::string key = "request id is " + queue + "-";
        const size_t at = out.find(key);
        return at == std::string::npos ? 0 : atoi(out.c_str() + at + key.size());
    }

    // Waits for the job to end (completed, aborted or cancelled) or to be
    // stopped (a filter failed).
    JobEnd WaitForJob(int id) const
    {
        JobEnd end;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            http_t* http = Connect();
            if (!http)
                return end;
            ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
            const std::string uri = "ipp://localhost/jobs/" + std::to_string(id);
            ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
            ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "root");
            ipp_t* response = cupsDoRequest(http, request, "/");
            httpClose(http);
            if (!response)
                return end;
            ipp_attribute_t* state = ippFindAttribute(response, "job-state", IPP_TAG_ENUM);
            ipp_attribute_t* message = ippFindAttribute(response, "job-printer-state-message", IPP_TAG_TEXT);
            end.state = state ? ippGetInteger(state, 0) : 0;
            end.message = message && ippGetString(message, 0, nullptr) ? ippGetString(message, 0, nullptr) : "";
            ippDelete(response);
            if (end.state >= IPP_JSTATE_STOPPED)
                return end;
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        return end;
    }

private:
    http_t* Connect() const
    {
        return httpConnect2(socket_.c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
    }

    const QueueDir& dir_;
    std::string socket_;
    pid_t pid_ = -1;
    std::string error_;
};

// A PDF of three pages: page k carries k black bars across the page.
void WriteThreePagePdf(const std::string& path)
{
    const std::string ps = path + ".ps";
    WriteFile(ps, "%!PS\n"
                  "/bar { 72 exch 451 36 rectfill } def\n"
                  "700 bar showpage\n"
                  "700 bar 400 bar showpage\n"
                  "700 bar 400 bar 100 bar showpage\n");
    const std::string command = "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sPAPERSIZE=a4 -o '" + path +
                                "' '" + ps + "' > /dev/null 2>&1";
    ASSERT_EQ(system(command.c_str()), 0) << command;
}

// Printer pixels of every plane of the page decoded with jbigkit and ORed:
// one flag per row, true when the row has ink on any plane.
std::vector<bool> InkedRows(const ZoslPage& page, std::string* error)
{
    std::vector<bool> rows(page.height, false);
    for (int p = 0; p < 4; ++p) {
        if (page.planeLength[p] == 0)
            continue;
        const BiLevelImage image = DecodeT82(page.planes[p]);
        if (!image.ok || image.height != page.height) {
            *error = "plane " + std::to_string(p) + ": " + image.error;
            return {};
        }
        const size_t stride = (image.width + 7) / 8;
        for (unsigned long y = 0; y < image.height; ++y)
            for (size_t b = 0; b < stride && !rows[y]; ++b)
                rows[y] = image.rows[y * stride + b] != 0;
    }
    return rows;
}

// Separate runs of inked rows (the bars of a page); -1 when a plane does not decode.
int InkRuns(const ZoslPage& page)
{
    std::string error;
    const std::vector<bool> rows = InkedRows(page, &error);
    if (!error.empty()) {
        ADD_FAILURE() << error;
        return -1;
    }
    int runs = 0;
    for (size_t y = 0; y < rows.size(); ++y)
        runs += rows[y] && (y == 0 || !rows[y - 1]);
    return runs;
}

// Every plane of the page decodes; the number of inked rows.
size_t InkedRowCount(const ZoslPage& page)
{
    std::string error;
    const std::vector<bool> rows = InkedRows(page, &error);
    EXPECT_EQ(error, "");
    size_t n = 0;
    for (bool r : rows)
        n += r;
    return n;
}

}  // namespace

TEST(CupsQueue, JobsThroughARealQueue)
{
    if (access(kCupsd, X_OK) != 0)
        GTEST_SKIP() << "cupsd is not installed (" << kCupsd << ")";
    if (geteuid() != 0)
        GTEST_SKIP() << "cupsd runs its filters as lp, which takes root; this test runs as uid " << geteuid();
    if (!getpwnam("lp"))
        GTEST_SKIP() << "there is no user lp for cupsd to run the filters as";

    QueueDir dir;
    ASSERT_FALSE(dir.path().empty());
    CupsServer server(dir);
    ASSERT_EQ(server.error(), "");
    const std::string out = dir.file("out/job.zosl");
    ASSERT_EQ(server.Client("lpadmin -p zosl -E -v 'file://" + out + "' -P '" + DriverPpd("mervale-3825") +
                            "'"),
              0)
        << server.ClientOutput();

    // Runs one job to its end; its output.
    auto print = [&](const std::string& options, const std::string& file, JobEnd* end) {
        fs::remove(out);
        const int id = server.Submit("zosl", options, file);
        EXPECT_GT(id, 0) << server.ClientOutput();
        *end = server.WaitForJob(id);
        end->log = server.Log(id);
        return ReadFile(out);
    };

    {
        SCOPED_TRACE("test page, 2 collated copies");
        JobEnd end;
        const ZoslStream s = ParseZoslStream(print("-n 2 -o collate=true", kTestPage, &end));
        EXPECT_EQ(end.state, IPP_JSTATE_COMPLETED) << end.message << "\n" << end.log;
        ASSERT_TRUE(s.ok) << s.error;
        // The filter makes the copies: one copy for the printer, the page twice.
        EXPECT_EQ(PjlValue(s, "QTY"), "1");
        EXPECT_EQ(s.job.copies, 1u);
        EXPECT_EQ(PjlValue(s, "RENDERMODE"), "COLOR");
        ASSERT_EQ(s.pages.size(), 2u);
        for (int p = 0; p < 4; ++p)
            EXPECT_EQ(s.pages[1].planes[p], s.pages[0].planes[p]) << p;
        EXPECT_GT(InkedRowCount(s.pages[0]), 1000u);
    }
    {
        SCOPED_TRACE("three pages, manual duplex");
        const std::string pdf = dir.file("three.pdf");
        WriteThreePagePdf(pdf);
        chmod(pdf.c_str(), 0644);
        JobEnd end;
        const ZoslStream s = ParseZoslStream(print("-o DrvDuplex=DrvDuplexNoTumble", pdf, &end));
        EXPECT_EQ(end.state, IPP_JSTATE_COMPLETED) << end.message << "\n" << end.log;
        ASSERT_TRUE(s.ok) << s.error;
        EXPECT_EQ(PjlValue(s, "DUPLEX"), "ON");
        EXPECT_EQ(PjlValue(s, "PAGES"), "4");
        EXPECT_EQ(PjlValue(s, "RYVSIDE2START"), "3");
        // A blank fourth page makes the count even; side 1 is 4, 2, side 2 is 1, 3.
        ASSERT_EQ(s.pages.size(), 4u);
        std::vector<int> bars;
        for (const ZoslPage& page : s.pages)
            bars.push_back(InkRuns(page));
        EXPECT_EQ(bars, (std::vector<int>{0, 2, 1, 3}));
    }
    {
        SCOPED_TRACE("gray test page");
        JobEnd end;
        const ZoslStream s = ParseZoslStream(print("-o ColorModel=Gray", kTestPage, &end));
        EXPECT_EQ(end.state, IPP_JSTATE_COMPLETED) << end.message << "\n" << end.log;
        ASSERT_TRUE(s.ok) << s.error;
        EXPECT_EQ(PjlValue(s, "RENDERMODE"), "GRAYSCALE");
        ASSERT_EQ(s.pages.size(), 1u);
        EXPECT_EQ(s.pages[0].colour, 0);
        EXPECT_EQ(s.pages[0].planeLength[1] + s.pages[0].planeLength[2] + s.pages[0].planeLength[3], 0u);
        EXPECT_GT(InkedRowCount(s.pages[0]), 1000u);
    }
    {
        SCOPED_TRACE("a page the filter refuses");
        // Raster at a resolution the printer does not offer: the filter's
        // error becomes the job's message, and cupsd stops the job (a
        // filter failure) rather than completing it.
        const std::string raster = dir.file("2400dpi.ras");
        WriteRaster(raster, {InkedPage(PageHeader(595, 842, 2400, false, 4))});
        chmod(raster.c_str(), 0644);
        JobEnd end;
        print("", raster, &end);
        EXPECT_TRUE(end.state == IPP_JSTATE_STOPPED || end.state == IPP_JSTATE_ABORTED) << end.state << "\n" << end.log;
        EXPECT_EQ(end.message, "Invalid page resolution.");
    }
    EXPECT_TRUE(server.Stop());
}
