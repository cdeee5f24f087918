// Records share nothing: four planes encoded on four threads at once, as the filter does for a
// colour page, give the streams that one thread gives.
#include "t82_support.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace jomvptest;

TEST(T82Concurrent, FourThreadsGiveTheSequentialStreams)
{
    std::vector<Image> planes;
    const Content contents[] = {Content::Text, Content::Halftone, Content::White, Content::Random};
    for (int p = 0; p < 4; ++p) planes.push_back(make_image(contents[p], 2048, 300, p));
    std::vector<std::vector<uint8_t>> alone(4), together(4);
    for (int p = 0; p < 4; ++p) alone[p] = encode({planes[p]}, Settings{});
    std::vector<std::thread> threads;
    for (int p = 0; p < 4; ++p) threads.emplace_back([&, p] { together[p] = encode({planes[p]}, Settings{}); });
    for (std::thread &t : threads) t.join();
    for (int p = 0; p < 4; ++p) {
        EXPECT_FALSE(alone[p].empty());
        EXPECT_TRUE(together[p] == alone[p]) << "plane " << p;
    }
}

} // namespace
