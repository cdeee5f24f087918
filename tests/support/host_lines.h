// The host's line callbacks as the tests give them to the library: four
// slots, one per job that runs at a time, each keeping the lines that its
// job sends out (bytes and ranges), the skips and the buffer requests.
#ifndef JOMVP_TEST_HOST_LINES_H
#define JOMVP_TEST_HOST_LINES_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kmvcms.h"

namespace jomvptest {

struct OutLine {
    std::vector<uint8_t> data;
    int left, right, left2, right2;
};

// What the callbacks of slot k (0..3) received.
struct Capture {
    size_t lineSize = 0;             // bytes of one output line the host keeps
    std::vector<uint8_t> buffer;     // the buffer handed out by GetLineBuffer
    std::vector<OutLine> lines;
    std::vector<int> skips;
    int getCalls = 0;
};

Capture& Captured(int k);
// Empties slot k; its lines are then kept with lineSize bytes each.
void ResetCapture(int k, size_t lineSize);
// The bytes of the lines slot k received.
std::vector<std::vector<uint8_t>> LineBytes(int k);

// Points the settings' callbacks at slot k (SkipLines left null without withSkip).
void UseCapture(HTSettings& settings, int k, bool withSkip = true);

}  // namespace jomvptest

#endif
