// A job for the scanner front-end tests: a private tree, a plain job of one colour code.
#ifndef SCAN_ENV_H
#define SCAN_ENV_H

#include "core_env.h"
#include "core/kmv_internal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class ScanJob : public ::testing::Test {
protected:
    void SetUp() override { dir = jomvptest::FreshDir(); }
    void TearDown() override { End(); }
    // InitKMVCMS of a plain job (input and output code alike).
    void Init(int width, int code = KMV_COLOR_RGB, uint32_t method = 0, int resolute = 12)
    {
        HTSettings s = jomvptest::Settings(0, width, code, code, method);
        s.HTResolute = resolute;
        job = InitKMVCMS(&s);
        ASSERT_GE(job, 0);
    }
    // CreateKMVCMS, and the capture of whole input-sized output lines.
    void Create()
    {
        ASSERT_EQ(CreateKMVCMS(job), job);
        jomvptest::ResetCapture(0, static_cast<size_t>(KmvJob(job)->lineBytes));
    }
    // Pushes the lines through the job as one page and flushes it; returns the lines that
    // left the chain (outAfterEach: how many had left after each line).
    std::vector<std::vector<uint8_t>> Page(const std::vector<std::vector<uint8_t>>& lines,
                                           std::vector<size_t>* outAfterEach = nullptr)
    {
        for (size_t n = 0; n < lines.size(); n++) {
            std::vector<uint8_t> l = lines[n];
            EXPECT_EQ(KMVCMS(job, l.data(), nullptr, 1, static_cast<int>(n)), 1);
            if (outAfterEach)
                outAfterEach->push_back(jomvptest::Captured(0).lines.size());
        }
        CloseKMVCMS(0, job);
        std::vector<std::vector<uint8_t>> out;
        for (const jomvptest::OutLine& o : jomvptest::Captured(0).lines)
            out.push_back(o.data);
        return out;
    }
    void End()
    {
        if (job >= 0)
            EndKMVCMS(job);
        job = -1;
    }
    std::string dir;
    int job = -1;
};

#endif
