// Plane compression: the T.82 streams of the planes, their growing
// buffers, the process-wide stripe height and the reporting of failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "plane_compress.h"
#include "zosl_reader.h"
#include "zosl_t82.h"

using namespace zosl;
using jomvptest::BihHeader;
using jomvptest::DecodeT82;
using jomvptest::ParseBihHeader;

namespace {

std::vector<uint8_t> NoisePlane(size_t bytes, uint32_t seed)
{
    std::vector<uint8_t> plane(bytes);
    uint32_t x = seed;
    for (auto& b : plane) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return plane;
}

std::string Stream(const CompressedPlane& c)
{
    return std::string(reinterpret_cast<const char*>(c.data), c.size);
}

}  // namespace

TEST(PlaneCompression, NoisyPlaneOutgrowsItsRawSizeAndDecodes)
{
    // 1024 printer pixels (256 bytes) a line, 300 lines of noise: the
    // stream is larger than the raw plane, and the buffer grows to hold it.
    const uint32_t planeLine = 256, height = 300;
    const std::vector<uint8_t> plane = NoisePlane(planeLine * height, 5);
    CompressedPlane out;
    ASSERT_EQ(EncodePlane(planeLine * 8, height, plane.data(), &out), 0u);
    EXPECT_GT(out.size, plane.size());
    EXPECT_LE(out.size, out.capacity);
    const std::string stream = Stream(out);
    jomvptest::BiLevelImage image = DecodeT82(stream);
    ASSERT_TRUE(image.ok) << image.error;
    EXPECT_EQ(image.width, planeLine * 8);
    EXPECT_EQ(image.height, height);
    EXPECT_EQ(image.rows, plane);
    BihHeader bih;
    ASSERT_TRUE(ParseBihHeader(stream, &bih));
    EXPECT_EQ(bih.options, 0x40);
    EXPECT_EQ(bih.order, 0);
    EXPECT_EQ(stream.substr(stream.size() - 2), "\xFF\x03");
    ReleaseCompressedPlane(&out);
}

TEST(PlaneCompression, PlaneOfHeightZeroKeepsTheStripeHeight)
{
    const uint32_t before = StripeL0();
    ASSERT_GT(before, 0u);
    const std::vector<uint8_t> plane = NoisePlane(64 * 200, 9);
    CompressedPlane out;
    // The encoder refuses an image without lines; that is reported.
    EXPECT_NE(EncodePlane(64 * 8, 0, plane.data(), &out), 0u);
    EXPECT_EQ(StripeL0(), before);
    // A later plane is still coded, in stripes of the height it had.
    ASSERT_EQ(EncodePlane(64 * 8, 200, plane.data(), &out), 0u);
    BihHeader bih;
    ASSERT_TRUE(ParseBihHeader(Stream(out), &bih));
    EXPECT_EQ(bih.l0, std::min(before, 200u));
    jomvptest::BiLevelImage image = DecodeT82(Stream(out));
    ASSERT_TRUE(image.ok) << image.error;
    EXPECT_EQ(image.rows, plane);
    ReleaseCompressedPlane(&out);
}

TEST(PlaneCompression, ShortPlaneLowersTheStripeHeightForTheProcess)
{
    const std::vector<uint8_t> plane = NoisePlane(64 * 300, 2);
    CompressedPlane out;
    ASSERT_EQ(EncodePlane(512, 100, plane.data(), &out), 0u);
    BihHeader bih;
    ASSERT_TRUE(ParseBihHeader(Stream(out), &bih));
    EXPECT_EQ(bih.l0, std::min(StripeL0(), 100u));
    EXPECT_LE(StripeL0(), 100u);
    // A taller plane afterwards keeps the lower height.
    ASSERT_EQ(EncodePlane(512, 300, plane.data(), &out), 0u);
    ASSERT_TRUE(ParseBihHeader(Stream(out), &bih));
    EXPECT_LE(bih.l0, 100u);
    EXPECT_TRUE(DecodeT82(Stream(out)).ok);
    ReleaseCompressedPlane(&out);
}

TEST(PlaneCompression, EncoderErrorsAreReportedNotSentEmpty)
{
    // A line of no pixels is refused by the encoder: the page cannot be
    // compressed, and the error comes with its message.
    const uint8_t plane[16] = {};
    const uint8_t* planes[1] = {plane};
    CompressedPlane out[1];
    int failed = -1;
    const uint32_t error = CompressPlanes(planes, 1, 0, 4, out, &failed);
    EXPECT_NE(error, 0u);
    EXPECT_EQ(failed, 0);
    const std::string message = CompressionErrorMessage(error);
    EXPECT_EQ(message.rfind("ERROR: ", 0), 0u) << message;
    EXPECT_EQ(message.back(), '\n');
    EXPECT_EQ(std::string(CompressionErrorMessage(kPlaneNoMemory)).rfind("ERROR: ", 0), 0u);
    ReleaseCompressedPlane(&out[0]);
}

TEST(PlaneCompression, FourPlanesOnFourThreadsAsOneByOne)
{
    const uint32_t planeLine = 128, height = 130;
    std::vector<uint8_t> raw[4];
    const uint8_t* planes[4];
    for (int p = 0; p < 4; ++p) {
        raw[p] = NoisePlane(planeLine * height, 100 + p);
        // Some white and some solid lines, as on a printed page.
        memset(raw[p].data(), 0, planeLine * 20 * p);
        planes[p] = raw[p].data();
    }
    CompressedPlane together[4];
    int failed = -1;
    ASSERT_EQ(CompressPlanes(planes, 4, planeLine, height, together, &failed), 0u);
    for (int p = 0; p < 4; ++p) {
        CompressedPlane alone;
        ASSERT_EQ(EncodePlane(planeLine * 8, height, planes[p], &alone), 0u);
        EXPECT_EQ(Stream(together[p]), Stream(alone)) << p;
        jomvptest::BiLevelImage image = DecodeT82(Stream(together[p]));
        ASSERT_TRUE(image.ok) << image.error;
        EXPECT_EQ(image.rows, raw[p]) << p;
        ReleaseCompressedPlane(&alone);
        ReleaseCompressedPlane(&together[p]);
    }
}

namespace {

// Rows handed out as a renderer would: at most `step` more complete rows at a
// time, until `stop` (fewer than the height: the coding is then given up).
struct SteppedSource {
    SteppedSource(const std::vector<uint8_t>* p, uint32_t line, uint32_t n, uint32_t last)
        : planes(p), planeLine(line), step(n), stop(last)
    {
    }
    const std::vector<uint8_t>* planes;
    uint32_t planeLine;
    uint32_t step;
    uint32_t stop;
    uint32_t given = 0;
    std::vector<uint32_t> waits;  // the need of every wait
    std::vector<uint32_t> coded;  // every report of coded lines

    static uint32_t Wait(void* self, uint32_t need)
    {
        auto& s = *static_cast<SteppedSource*>(self);
        s.waits.push_back(need);
        s.given = std::min(std::max(s.given, need - 1) + s.step, s.stop);
        return s.given;
    }
    static const uint8_t* Line(void* self, int plane, uint32_t i)
    {
        auto& s = *static_cast<SteppedSource*>(self);
        EXPECT_LT(i, s.given) << "a line read before it was complete";
        return s.planes[plane].data() + static_cast<size_t>(i) * s.planeLine;
    }
    static void Coded(void* self, uint32_t lines) { static_cast<SteppedSource*>(self)->coded.push_back(lines); }
};

}  // namespace

TEST(PlaneCompression, PlanesCodedInStepAsEachAlone)
{
    const uint32_t planeLine = 96, height = 75, l0 = 32;
    std::vector<uint8_t> raw[4];
    for (int p = 0; p < 4; ++p) {
        raw[p] = NoisePlane(planeLine * height, 40 + p);
        memset(raw[p].data() + planeLine * 10 * p, 0, planeLine * 15);  // white bands
    }
    for (int count : {1, 2, 4}) {
        SteppedSource source(raw, planeLine, 7, height);
        const ReadyPlanes rows{SteppedSource::Wait, &source, SteppedSource::Line, SteppedSource::Coded};
        CompressedPlane out[4];
        uint32_t errors[5] = {9, 9, 9, 9, 9};
        EncodePlanesAsRendered(count, planeLine * 8, height, out, l0, &rows, errors);
        for (int p = 0; p < count; ++p) {
            EXPECT_EQ(errors[p], 0u) << p;
            CompressedPlane alone;
            ASSERT_EQ(EncodePlaneAsRendered(planeLine * 8, height, raw[p].data(), &alone, l0, nullptr), 0u);
            EXPECT_EQ(Stream(out[p]), Stream(alone)) << count << " planes, plane " << p;
            jomvptest::BiLevelImage image = DecodeT82(Stream(out[p]));
            ASSERT_TRUE(image.ok) << image.error;
            EXPECT_EQ(image.rows, raw[p]) << p;
            BihHeader bih;
            ASSERT_TRUE(ParseBihHeader(Stream(out[p]), &bih));
            EXPECT_EQ(bih.l0, l0);
            ReleaseCompressedPlane(&alone);
            ReleaseCompressedPlane(&out[p]);
        }
        EXPECT_EQ(errors[count], 9u) << "a plane past the count was touched";
        // Coded lines are told every 16 lines and after the last, once for all the planes.
        EXPECT_EQ(source.coded, (std::vector<uint32_t>{16, 32, 48, 64, 75})) << count;
        // A wait only when the lines given are used up: 7 at a time.
        EXPECT_EQ(source.waits.size(), (height + 6) / 7) << count;
    }
}

TEST(PlaneCompression, PlanesCodedInStepAreAbandonedTogether)
{
    const uint32_t planeLine = 32, height = 60;
    std::vector<uint8_t> raw[2] = {NoisePlane(planeLine * height, 1), NoisePlane(planeLine * height, 2)};
    SteppedSource source(raw, planeLine, 10, 25);
    const ReadyPlanes rows{SteppedSource::Wait, &source, SteppedSource::Line, SteppedSource::Coded};
    CompressedPlane out[2];
    uint32_t errors[2] = {};
    EncodePlanesAsRendered(2, planeLine * 8, height, out, 16, &rows, errors);
    EXPECT_EQ(errors[0], kPlaneAbandoned);
    EXPECT_EQ(errors[1], kPlaneAbandoned);
    EXPECT_EQ(source.coded, (std::vector<uint32_t>{16}));
    ReleaseCompressedPlane(&out[0]);
    ReleaseCompressedPlane(&out[1]);
}
