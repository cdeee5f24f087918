// Decoding of the filter's plane streams (T.82 bi-level images) with
// jbigkit, for tests that link libjbig.
#ifndef JOMVP_TEST_ZOSL_T82_H
#define JOMVP_TEST_ZOSL_T82_H

#include <cstdint>
#include <string>
#include <vector>

namespace jomvptest {

struct BiLevelImage {
    bool ok = false;
    std::string error;
    unsigned long width = 0;   // image pixels (twice the printer pixels of a plane line)
    unsigned long height = 0;
    std::vector<uint8_t> rows; // height rows of (width + 7) / 8 bytes, most significant bit first
};

// Decodes one complete T.82 stream; anything after the image is an error.
BiLevelImage DecodeT82(const std::string& stream);

}  // namespace jomvptest

#endif
