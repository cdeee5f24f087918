// Line output: bit planes, monitor preview and plain lines handed to the host.
#include "core_env.h"
#include "core/kmv_internal.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

using namespace jomvptest;

namespace {

// A halftone record as the halftone stage would leave it, owned by the test.
struct Halftone {
    // The pointers in rec lead into the vectors of this same object. It has to outlive every use
    // by a job, and a copy would still point at the vectors of the original.
    HalftoneInfo rec{};
    std::vector<uint8_t> data, levels, planeBits, firstPlane;
    std::vector<uint8_t*> planes;

    // A plane row is rounded up to whole bytes: 3 pixels of 4 bits are 12 bits, so 2 bytes. All
    // planes lie back to back in data, and channel c begins at plane c * planesPerChannel.
    Halftone(int width, int channels, int bits, int levelsPerChannel, int planesPerChannel)
    {
        const int planeCount = channels * planesPerChannel;
        const int stride = (width * bits + 7) / 8;
        data.assign(static_cast<size_t>(stride * planeCount), 0);
        for (int c = 0; c < channels; c++) {
            levels.push_back(static_cast<uint8_t>(levelsPerChannel));
            planeBits.push_back(static_cast<uint8_t>(planesPerChannel));
            firstPlane.push_back(static_cast<uint8_t>(c * planesPerChannel));
        }
        // data has its final size by now; growing it later could move the bytes and leave these
        // pointers behind.
        for (int p = 0; p < planeCount; p++)
            planes.push_back(data.data() + p * stride);
        rec.width = width;
        rec.planeStride = stride;
        rec.outSize = stride * planeCount;
        rec.channels = static_cast<uint8_t>(channels);
        rec.planes = static_cast<uint8_t>(planeCount);
        rec.bitsPerPixel = static_cast<uint8_t>(bits);
        rec.levels = levels.data();
        rec.planeBits = planeBits.data();
        rec.firstPlane = firstPlane.data();
        rec.outData = data.data();
        rec.planePtr = planes.data();
    }
};

// These tests run the sink alone: Make installs StartLineOutput on a job that never goes through
// CreateKMVCMS, and Push sends single lines through it. The halftone record is lent by the test
// and never belongs to the job.
class LineOutput : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = FreshDir();
        // The monitor sink writes print.raw to the current directory, so the process has to stand
        // in the test's own directory for the file to be found there.
        ASSERT_EQ(chdir(dir.c_str()), 0);
    }
    void TearDown() override
    {
        if (job >= 0) {
            // The record is a local of the test body and is already destroyed when TearDown runs,
            // so the job must let go of it before EndKMVCMS.
            KmvJob(job)->halftoneRec = nullptr;
            EndKMVCMS(job);
        }
    }
    // A job whose chain is only the sink, over the given halftone record (or none).
    SourceInfo* Make(HTSettings s, Halftone* ht)
    {
        job = InitKMVCMS(&s);
        if (job < 0)
            return nullptr;
        SourceInfo* info = KmvJob(job);
        // The record has to be in place before StartLineOutput, which picks the sink by it:
        // BitToDevice with a record, ByteToDevice without one.
        info->halftoneRec = ht ? &ht->rec : nullptr;
        EXPECT_EQ(StartLineOutput(job), 1);
        return info;
    }
    // The line is all zero, so with a halftone record any other bytes in the capture must come
    // from the record's planes.
    void Push()
    {
        std::vector<uint8_t> line(static_cast<size_t>(KmvJob(job)->lineBytes), 0);
        KMVCMS(job, line.data(), nullptr, 1, KmvJob(job)->slotCount);
    }
    std::string dir;
    int job = -1;
};

TEST_F(LineOutput, DriverPlanesAreCopiedWithTheFullRange)
{
    // 512 pixels of 2 bits take 128 bytes per plane, and four planes make the 512 bytes that the
    // capture is set up for.
    Halftone ht(512, 4, 2, 2, 1);
    for (size_t i = 0; i < ht.data.size(); i++)
        ht.data[i] = static_cast<uint8_t>(i * 13 + 1);
    SourceInfo* info = Make(Settings(0, 512, KMV_COLOR_RGB, KMV_COLOR_CMYK, 0x40), &ht);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->slotNames, "BitToDevice");
    ResetCapture(0, 512);
    Push();
    Push();
    const Capture& c = Captured(0);
    ASSERT_EQ(c.lines.size(), 2u);
    EXPECT_EQ(c.getCalls, 2);
    EXPECT_EQ(c.lines[0].data, ht.data);
    EXPECT_EQ(c.lines[0].left, 0);
    // The range given to the host ends at the width itself, 512, unlike rightPixel in the job
    // record, which names the last pixel.
    EXPECT_EQ(c.lines[0].right, 512);
    EXPECT_EQ(c.lines[0].left2, 0);
    EXPECT_EQ(c.lines[0].right2, 512);
}

TEST_F(LineOutput, HorizontalScaleSetsTheReportedRange)
{
    HTSettings s = Settings(0, 1001, KMV_COLOR_RGB, KMV_COLOR_RGB);
    // 10000 is full size, so 1001 * 5000 / 10000 = 500.5 is truncated to 500 pixels, or 1500 bytes
    // of RGB.
    s.HTScaleX = 5000;
    SourceInfo* info = Make(s, nullptr);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->lineOutputRec->outWidth, 500);
    EXPECT_EQ(info->lineOutputRec->byteLineBytes, 1500);
    ResetCapture(0, 1500);
    Push();
    ASSERT_EQ(Captured(0).lines.size(), 1u);
    EXPECT_EQ(Captured(0).lines[0].left, 0);
    EXPECT_EQ(Captured(0).lines[0].right, 500);
    EXPECT_EQ(Captured(0).lines[0].right2, 500);
}

TEST_F(LineOutput, OutputGeometryThatMakesNoSenseIsRefused)
{
    // A scale of 1 is positive but still refused, because 100 * 1 / 10000 truncates to a width of
    // 0.
    for (int scale : {0, -5000, 1}) {
        HTSettings s = Settings(0, 100, KMV_COLOR_RGB, KMV_COLOR_RGB);
        s.HTScaleX = scale;
        const int j = InitKMVCMS(&s);
        ASSERT_GE(j, 0);
        EXPECT_EQ(StartLineOutput(j), KMV_ERR_OUTPUT_GEOMETRY) << scale;
        // A refused StartLineOutput does not release the job. The handle is kept out of the
        // fixture's job member, so it has to be ended here.
        EXPECT_GT(EndKMVCMS(j), 0);
    }
}

TEST_F(LineOutput, PlainSixteenBitLine)
{
    SourceInfo* info = Make(Settings(0, 7, KMV_COLOR_RGB16, KMV_COLOR_RGB16), nullptr);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->slotNames, "ByteToDevice");
    // 7 pixels with 3 channels of 2 bytes each make 42.
    EXPECT_EQ(info->lineOutputRec->byteLineBytes, 42);
}

TEST_F(LineOutput, MonitorExpandsBitsToSamples)
{
    struct Case {
        int bits;
        uint8_t byte;
        std::vector<uint8_t> samples;
    };
    // Pixels are read from the high bits down and scaled to 255. 0xA5 is 1010 0101, where each set
    // bit becomes 255; 0x1B is 00 01 10 11, and each value times 255 / 3 gives 0, 85, 170, 255.
    const Case cases[] = {
        {1, 0xA5, {255, 0, 255, 0, 0, 255, 0, 255}},
        {2, 0x1B, {0, 85, 170, 255}},
    };
    for (const Case& k : cases) {
        // The width is chosen so that the pixels fill exactly one byte: 8 of 1 bit or 4 of 2 bits.
        const int width = 8 / k.bits;
        Halftone ht(width, 1, k.bits, 2, 1);
        ht.data[0] = k.byte;
        SourceInfo* info = Make(Settings(0, width, KMV_COLOR_GRAY, KMV_COLOR_KEY, 0x40 | KMV_METHOD_MONITOR), &ht);
        ASSERT_NE(info, nullptr);
        EXPECT_STREQ(info->slotNames, "BitToMonitor");
        ResetCapture(0, static_cast<size_t>(width));
        Push();
        ASSERT_EQ(Captured(0).lines.size(), 1u);
        EXPECT_EQ(Captured(0).lines[0].data, k.samples) << k.bits;
        // The record dies at the end of this round, so the job is ended now, and -1 tells TearDown
        // that nothing is left to release.
        info->halftoneRec = nullptr;
        EndKMVCMS(job);
        job = -1;
    }
    // The file holds the packed bytes, not the expanded samples. The second job adds to what the
    // first one wrote, so both bytes are there in order.
    EXPECT_EQ(ReadFile(dir + "/print.raw"), std::string("\xA5\x1B", 2));
}

TEST_F(LineOutput, MonitorOfDiffusedAdditiveOutputShowsComplementedBits)
{
    Halftone ht(8, 1, 1, 2, 1);
    ht.data[0] = 0xF0;
    SourceInfo* info = Make(Settings(0, 8, KMV_COLOR_GRAY, KMV_COLOR_GRAY, KMV_METHOD_DIFFUSION | KMV_METHOD_MONITOR), &ht);
    ASSERT_NE(info, nullptr);
    ResetCapture(0, 8);
    Push();
    ASSERT_EQ(Captured(0).lines.size(), 1u);
    // 0xF0 has its four high bits set, yet the first four samples are 0 and the rest 255. Only the
    // preview is complemented; print.raw still receives 0xF0.
    EXPECT_EQ(Captured(0).lines[0].data, (std::vector<uint8_t>{0, 0, 0, 0, 255, 255, 255, 255}));
    EXPECT_EQ(ReadFile(dir + "/print.raw"), "\xF0");
}

TEST_F(LineOutput, MonitorWithSeveralPlanesAndLevels)
{
    // One channel of two bit planes, 1 bit each, 4 levels: sample = (v0*510 + v1*255) / 3.
    Halftone ht(4, 1, 1, 4, 2);
    ht.data[0] = 0x50; // plane 0: 0 1 0 1
    ht.data[1] = 0x30; // plane 1: 0 0 1 1
    SourceInfo* info = Make(Settings(0, 4, KMV_COLOR_GRAY, KMV_COLOR_KEY, 0x40 | KMV_METHOD_MONITOR), &ht);
    ASSERT_NE(info, nullptr);
    // The fill value differs from all expected samples, so even the sample that should be 0 must
    // really have been written.
    std::vector<uint8_t> out(4, 0xEE);
    BitToLineByte(out.data(), job);
    // Plane 0 weighs twice as much as plane 1: the pixels (1,0), (0,1) and (1,1) give 510 / 3 =
    // 170, 255 / 3 = 85 and 765 / 3 = 255.
    EXPECT_EQ(out, (std::vector<uint8_t>{0, 170, 85, 255}));
}

// Samples worked out by hand from the rule: per channel, the sum over its planes
// b of v_b * (255 << (nb - b - 1)) / (2^p - 1), each term truncated, then divided
// by levels - 1; written interleaved, channel c at x * channels + c.
TEST_F(LineOutput, LineBytesOfWiderPixelsAndInterleavedChannels)
{
    struct Channel {
        int levels, planes;
    };
    struct Case {
        const char* what;
        int colorO;
        uint32_t method;
        int bits, width;
        std::vector<Channel> channels;
        std::vector<std::vector<uint8_t>> planes; // every plane, planeStride bytes
        std::vector<uint8_t> samples;
    };
    // In the first row the bytes 0x0F 0x58 hold the pixels 0, 15, 5 and 8, and with 4 bits each is
    // scaled by 255 / 15 = 17, giving 0, 255, 85 and 136. The rows with an odd width leave the low
    // half of the last byte unused.
    const Case cases[] = {
        {"4 bits, one channel", KMV_COLOR_KEY, 0, 4, 4, {{2, 1}}, {{0x0F, 0x58}}, {0, 255, 85, 136}},
        // x0: 15 * 510 / 15 = 510, / 3; x1: 3 * 510 / 15 + 10 * 255 / 15 = 102 + 170, / 3
        {"4 bits, two planes of four levels", KMV_COLOR_KEY, 0, 4, 2, {{4, 2}}, {{0xF3}, {0x0A}}, {170, 90}},
        {"4 bits, four channels, pixels across bytes", KMV_COLOR_CMYK, 0, 4, 3, {{2, 1}, {2, 1}, {2, 1}, {2, 1}},
         {{0x12, 0x30}, {0xFE, 0xD0}, {0x00, 0xF0}, {0x9A, 0xB0}},
         {17, 255, 0, 153, 34, 238, 0, 170, 51, 221, 255, 187}},
        {"whole bytes by the method bit over a 2-bit record", KMV_COLOR_CMYK, KMV_METHOD_BYTE_PIXEL, 2, 2,
         {{2, 1}, {2, 1}, {2, 1}, {2, 1}}, {{0x00, 0xFF}, {0x80, 0x01}, {0x7F, 0x40}, {0xC3, 0x3C}},
         {0, 128, 127, 195, 255, 1, 64, 60}},
        // blue: (100 * 510 / 255 + 30) / 3 = 76 and (510 + 255) / 3 = 255
        {"8 bits, three channels of 2, 3 and 4 levels", KMV_COLOR_RGB, 0, 8, 2, {{2, 1}, {3, 1}, {4, 2}},
         {{10, 200}, {90, 255}, {100, 255}, {30, 255}}, {10, 45, 76, 200, 127, 255}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // The levels and planes passed here only size the vectors, one entry per channel; the
        // loops below put in the real values of the row.
        Halftone ht(k.width, static_cast<int>(k.channels.size()), k.bits, 2, 1);
        const size_t stride = k.planes[0].size();
        ht.data.clear();
        for (const auto& plane : k.planes)
            ht.data.insert(ht.data.end(), plane.begin(), plane.end());
        // first is the running sum of planes. Channels with 1, 1 and 2 planes start at planes 0, 1
        // and 2, and the sum ends at 4, the total that the record needs.
        int first = 0;
        for (size_t c = 0; c < k.channels.size(); ++c) {
            ht.levels[c] = static_cast<uint8_t>(k.channels[c].levels);
            ht.planeBits[c] = static_cast<uint8_t>(k.channels[c].planes);
            ht.firstPlane[c] = static_cast<uint8_t>(first);
            first += k.channels[c].planes;
        }
        // This checks the table row itself: the planes claimed by its channels must match the
        // plane bytes listed, or the pointers made below would run past the data.
        ASSERT_EQ(static_cast<size_t>(first), k.planes.size());
        ht.rec.planeStride = static_cast<int>(stride);
        ht.rec.outSize = static_cast<int>(ht.data.size());
        ht.rec.planes = static_cast<uint8_t>(first);
        // Refilling data may have moved its storage, so outData and every plane pointer are set
        // anew. The levels, planeBits and firstPlane vectors were changed in place, so their
        // pointers in the record still hold.
        ht.rec.outData = ht.data.data();
        ht.planes.clear();
        for (int p = 0; p < first; ++p)
            ht.planes.push_back(ht.data.data() + p * stride);
        ht.rec.planePtr = ht.planes.data();
        SourceInfo* info = Make(Settings(0, k.width, KMV_COLOR_RGB, k.colorO, 0x40 | KMV_METHOD_MONITOR | k.method), &ht);
        ASSERT_NE(info, nullptr);
        // Four extra bytes follow the line and must keep 0xEE, which catches a write past the last
        // sample.
        std::vector<uint8_t> out(k.samples.size() + 4, 0xEE);
        BitToLineByte(out.data(), job);
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + static_cast<long>(k.samples.size())), k.samples);
        EXPECT_EQ(std::vector<uint8_t>(out.begin() + static_cast<long>(k.samples.size()), out.end()),
                  std::vector<uint8_t>(4, 0xEE))
            << "nothing beyond the line";
        info->halftoneRec = nullptr;
        EndKMVCMS(job);
        job = -1;
    }
}

TEST_F(LineOutput, FileWriterMapsDotsOfFourChannels)
{
    // At 2 bits, two pixels fit in one byte per plane, so data[c] holds the whole row of channel
    // c. Channels 2 and 3 stay at zero.
    Halftone ht(2, 4, 2, 2, 1);
    ht.data[0] = 0x40; // channel 0: 1, 0
    ht.data[1] = 0xB0; // channel 1: 2, 3
    SourceInfo* info = Make(Settings(0, 2, KMV_COLOR_RGB, KMV_COLOR_CMYK, 0x40), &ht);
    ASSERT_NE(info, nullptr);
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(BitToFileByte(nullptr, job, f), 2);
    // The same stream is written and then read, which C allows only after a repositioning call
    // such as this one.
    rewind(f);
    uint8_t got[8] = {};
    ASSERT_EQ(fread(got, 1, 8, f), 8u);
    fclose(f);
    // Each pixel takes four bytes, one per channel, and the dot values 0, 1, 2 and 3 become 0xFF,
    // 0xCF, 0x3F and 0x0F. Pixel 0 has dots 1 and 2 and gives CF 3F FF FF; pixel 1 has 0 and 3 and
    // gives FF 0F FF FF.
    const uint8_t want[8] = {0xCF, 0x3F, 0xFF, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF};
    EXPECT_EQ(std::vector<uint8_t>(got, got + 8), std::vector<uint8_t>(want, want + 8));
}

} // namespace

namespace {

TEST_F(LineOutput, OutputDumpHoldsThePackedPlanes)
{
    // The settings file is written before Make creates the job, so that it is already there when
    // the setting is read.
    WriteSettings(dir, "SaveFile:1\n");
    // 16 pixels of 2 bits are 4 bytes per plane, so the two planes hold 8 bytes, 0x10 to 0x17, all
    // different so that a wrong order would show.
    Halftone ht(16, 2, 2, 2, 1);
    for (size_t i = 0; i < ht.data.size(); i++)
        ht.data[i] = static_cast<uint8_t>(0x10 + i);
    SourceInfo* info = Make(Settings(0, 16, KMV_COLOR_RGB, KMV_COLOR_RGB, 0x40), &ht);
    ASSERT_NE(info, nullptr);
    ResetCapture(0, ht.data.size());
    Push();
    Push();
    const std::string once(ht.data.begin(), ht.data.end());
    // Each pushed line is added to the dump, so two pushes of the same planes give the 8 bytes
    // twice.
    EXPECT_EQ(ReadFile(dir + "/TimeInfo2.raw"), once + once);
    // The input dump holds the unpacked RGB lines as they came in: 2 lines of 16 * 3 bytes, 96 in
    // all.
    EXPECT_EQ(ReadFile(dir + "/TimeInfo0.raw").size(), 2u * 16 * 3);
}

} // namespace
