#include "core_env.h"

#include "core/kmv_internal.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace core_test {
namespace {

Capture captures[4];

template <int K>
uint8_t* GetBuffer()
{
    Capture& c = captures[K];
    c.getCalls++;
    c.buffer.assign(c.lineSize + 16, 0xA5);
    return c.buffer.data();
}

template <int K>
void PutLine(int left, int right, int left2, int right2)
{
    Capture& c = captures[K];
    c.lines.push_back({std::vector<uint8_t>(c.buffer.begin(), c.buffer.begin() + static_cast<long>(c.lineSize)),
                       left, right, left2, right2});
}

template <int K>
void SkipLines(int lines)
{
    captures[K].skips.push_back(lines);
}

const KMVGetLineBufferFn kGet[4] = {GetBuffer<0>, GetBuffer<1>, GetBuffer<2>, GetBuffer<3>};
const KMVPutLineFn kPut[4] = {PutLine<0>, PutLine<1>, PutLine<2>, PutLine<3>};
const KMVSkipLinesFn kSkip[4] = {SkipLines<0>, SkipLines<1>, SkipLines<2>, SkipLines<3>};

} // namespace

std::string FreshDir()
{
    const std::string dir = jomvptest::ProcessDir("core-test");
    setenv("TMPDIR", dir.c_str(), 1);
    setenv("JOMVP_ROOT", dir.c_str(), 1);
    return dir;
}

bool Exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

void WriteSettings(const std::string& dir, const std::string& text)
{
    std::filesystem::create_directories(dir + "/usr/lib");
    WriteFile(dir + "/usr/lib/SolvaneTempSetting.txt", text);
}

Capture& Captured(int k)
{
    return captures[k];
}

void ResetCapture(int k, size_t lineSize)
{
    captures[k] = Capture{};
    captures[k].lineSize = lineSize;
}

HTSettings Settings(int k, int width, int colorI, int colorO, uint32_t method, bool withSkip)
{
    HTSettings s;
    memset(&s, 0, sizeof s);
    s.GetLineBuffer = kGet[k];
    s.PutLine = kPut[k];
    s.SkipLines = withSkip ? kSkip[k] : nullptr;
    s.HTMethod = method;
    s.HTWidth = width;
    s.HTScaleX = 10000;
    s.HTScaleY = 10000;
    s.HTMediaI = 1;
    s.HTMediaO = 1;
    s.HTResolute = 12;
    s.HTColorI = static_cast<uint8_t>(colorI);
    s.HTColorO = static_cast<uint8_t>(colorO);
    s.HTQualityX = 2;
    s.HTLevels = 2222;
    s.HTFormat = 2;
    s.HTPath = nullptr;
    return s;
}

std::string After(const std::string& text, const std::string& marker)
{
    const size_t at = text.find(marker);
    return at == std::string::npos ? std::string() : text.substr(at + marker.size());
}

std::vector<std::string> SlotNames(int job)
{
    std::vector<std::string> names;
    SourceInfo* info = KmvJob(job);
    if (info == nullptr || info->slotNames == nullptr)
        return names;
    for (int i = 0; i < KMV_SLOTS; ++i) {
        const char* name = info->slotNames + i * KMV_SLOT_NAME;
        if (*name == '\0')
            break;
        names.emplace_back(name, strnlen(name, KMV_SLOT_NAME));
    }
    return names;
}

} // namespace core_test
