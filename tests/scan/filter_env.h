// Filter stage tests: jobs with a filter request, windows made by hand, log reading.
#ifndef FILTER_ENV_H
#define FILTER_ENV_H

#include "scan_env.h"
#include "kmv_filter.h"
#include "scan/filter_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

class FilterJob : public ScanJob {
protected:
    void SetUp() override
    {
        ScanJob::SetUp();
        ClearGlobal();
    }
    void TearDown() override
    {
        ScanJob::TearDown();
        ClearGlobal();
    }
    // A type above 1 without a kernel leaves no request pending.
    static void ClearGlobal() { StartFilterSetting(5, 0, 0, 0, 0, nullptr); }
    // A fresh job in place of the current one; resolute in units of 50 dpi.
    void Init(int width, int code = KMV_COLOR_RGB, int resolute = 12)
    {
        End();
        ScanJob::Init(width, code, 0, resolute);
    }
    FilterInfo* Rec() const { return KmvJob(job)->filterRec; }
    // Values of the log lines with this label, in order ("->label = value").
    std::vector<int> Logged(const std::string& label) const
    {
        std::vector<int> values;
        std::istringstream in(jomvptest::ReadFile(dir + "/TimeInfo.txt"));
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("->" + label, 0) != 0)
                continue;
            const size_t eq = line.find('=');
            const std::string name = line.substr(2, line.find_last_not_of(' ', eq - 1) - 1);
            if (name == label && eq != std::string::npos)
                values.push_back(std::stoi(line.substr(eq + 1)));
        }
        return values;
    }
    // Runs line function f of the job on a window of rows (each a whole line of samples).
    template <typename T>
    std::vector<T> Run(KMVFilterLineFn f, const std::vector<std::vector<T>>& rows, int width = -1)
    {
        SourceInfo* info = KmvJob(job);
        const int w = width < 0 ? info->pixelsPerLine : width;
        const size_t rowBytes = static_cast<size_t>(info->lineBytes);
        std::vector<uint8_t> window(rows.size() * rowBytes);
        for (size_t r = 0; r < rows.size(); r++)
            memcpy(window.data() + r * rowBytes, rows[r].data(), rows[r].size() * sizeof(T));
        memset(info->pixelLine, 0xA5, rowBytes);
        f(static_cast<uint32_t>(w), static_cast<uint32_t>(rows.size()), static_cast<uint32_t>(rowBytes), window.data(),
          job);
        std::vector<T> out(static_cast<size_t>(w) * info->channelsIn);
        memcpy(out.data(), info->pixelLine, out.size() * sizeof(T));
        return out;
    }
};

inline char* K(const int8_t* k)
{
    return const_cast<char*>(reinterpret_cast<const char*>(k));
}

#endif
