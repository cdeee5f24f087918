/*
 * Feeds a whole plane stream to jbigkit's decoder in one call and copies the image out before the
 * decoder state that owns it is freed. Every outcome passes through the single jbg_dec_free, and a
 * failure leaves ok false with the reason in error.
 */
#include "zosl_t82.h"

#include <cstring>

extern "C" {
#include <jbig.h>
}

namespace jomvptest {

BiLevelImage DecodeT82(const std::string& stream)
{
    BiLevelImage image;
    struct jbg_dec_state state;
    jbg_dec_init(&state);
    std::vector<unsigned char> data(stream.begin(), stream.end());
    size_t used = 0;
    // Empty input skips the decoder and is reported like a stream that ends early.
    int result = data.empty() ? JBG_EAGAIN : jbg_dec_in(&state, data.data(), data.size(), &used);
    if (result != JBG_EOK) {
        image.error = result == JBG_EAGAIN ? "stream ends before the image" : jbg_strerror(result);
    } else if (used != data.size()) {
        image.error = "bytes after the image";
    } else {
        image.ok = true;
        image.width = jbg_dec_getwidth(&state);
        image.height = jbg_dec_getheight(&state);
        const unsigned char* bits = jbg_dec_getimage(&state, 0);
        image.rows.assign(bits, bits + jbg_dec_getsize(&state));
    }
    jbg_dec_free(&state);
    return image;
}

}  // namespace jomvptest
