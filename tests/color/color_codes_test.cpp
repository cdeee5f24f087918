/*
 * Checks ChannelNumber against a fixed table of codes; 0, 13, 255 and -1 also have to give 3
 * channels.
 */
#include <gtest/gtest.h>

#include "kmvcms.h"

TEST(ChannelNumber, CountsChannelsOfEveryCode)
{
    const struct { int code, channels; } cases[] = {
        {1, 1}, {2, 3}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 4}, {9, 1},
        {10, 3}, {11, 1}, {12, 3}, {22, 4}, {0, 3}, {13, 3}, {255, 3}, {-1, 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChannelNumber(c.code), c.channels) << "code " << c.code;
}
