// The block sink: the coded data reach it in runs, and the stream is the one the byte sink gets.
#include "t82_support.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace jomvptest;

// What the block sink received: out never grows beyond cap, and longest is the largest count
// offered in one call, including a run that was cut.
struct Runs {
    std::vector<uint8_t> out;
    size_t longest = 0;
    size_t cap = SIZE_MAX; // at this many bytes the sink fails (error 77)
};

void take_run(bienc_state *s, const uint8_t *bytes, size_t count, void *user)
{
    auto *r = static_cast<Runs *>(user);
    r->longest = std::max(r->longest, count);
    // Cannot wrap below zero, because each insert is limited to the room left. With cap 10 and 8
    // bytes stored, a run of 5 adds 2 bytes and sets error 77.
    const size_t room = r->cap - r->out.size();
    r->out.insert(r->out.end(), bytes, bytes + std::min(count, room));
    if (count > room) bienc_set_error(s, 77);
}

// The image coded with the block sink; error gets the last result.
Runs encode_blocks(const Image &im, const Settings &s, size_t cap, uint32_t *error, int *frees)
{
    Encoder e(im.w, im.h, s);
    Runs runs;
    runs.cap = cap;
    bienc_block_sink sink{take_run, &runs};
    // The byte adapter gets the block sink as its user pointer, so sink and runs must live until
    // bienc_finish returns. It is installed before the header is written so that the header bytes
    // reach runs too.
    bienc_set_sink(&e.st, bienc_block_sink_byte, &sink);
    bienc_write_header(&e.st);
    bienc_start(&e.st);
    // The results of the single lines are ignored on purpose: an error raised on the way is
    // expected to be still there when bienc_finish returns.
    for (uint32_t y = 0; y < im.h; ++y) bienc_encode_line(&e.st, im.line(y));
    *error = bienc_finish(&e.st);
    *frees = e.alloc.frees;
    return runs;
}

TEST(T82BlockSink, SameStreamAsTheByteSink)
{
    struct Case {
        Content content;
        uint32_t w, h;
        Settings settings;
    };
    Settings tp;
    tp.options = BIENC_LRLTWO | BIENC_TPBON;
    tp.l0 = 16;
    Settings three;
    three.options = 0;
    three.l0 = 50;
    const Case cases[] = {
        {Content::Random, 1000, 300, {}}, // carries, stacked 0xFF bytes, stuffing
        {Content::Halftone, 2048, 260, {}},
        {Content::Text, 803, 200, tp},
        {Content::White, 512, 129, {}},   // stripes of no coded data
        {Content::Noise, 1203, 120, three},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.content));
        const Image im = make_image(c.content, c.w, c.h, 7);
        // The error variables start at 99, so a call that stored no result could not pass for
        // success.
        uint32_t byteError = 99;
        const std::vector<uint8_t> bytes = encode({im}, c.settings, &byteError);
        ASSERT_EQ(byteError, 0u);
        uint32_t error = 99;
        int frees = 0;
        const Runs runs = encode_blocks(im, c.settings, SIZE_MAX, &error, &frees);
        EXPECT_EQ(error, 0u);
        EXPECT_EQ(runs.out, bytes);
        // White stripes have no coded data to gather, so a run of more than one byte is required
        // of the other contents only.
        if (c.content != Content::White) {
            EXPECT_GT(runs.longest, 1u);
        }
    }
}

TEST(T82BlockSink, SinkErrorStopsAllFurtherOutput)
{
    const Image im = make_image(Content::Random, 800, 20, 2);
    uint32_t byteError = 99;
    const std::vector<uint8_t> whole = encode({im}, Settings{}, &byteError);
    // Makes sure that the largest cap below, 777, cuts the stream before its end.
    ASSERT_GT(whole.size(), 1000u);
    for (size_t cap : {size_t{10}, size_t{100}, size_t{777}}) {
        uint32_t error = 0;
        int frees = 0;
        const Runs runs = encode_blocks(im, Settings{}, cap, &error, &frees);
        EXPECT_EQ(error, 77u) << cap;
        // The output must be exactly the first cap bytes: nothing lost before the failure and
        // nothing added after it. One free shows that the working memory is released in spite of
        // the error.
        EXPECT_EQ(runs.out, std::vector<uint8_t>(whole.begin(), whole.begin() + cap)) << cap;
        EXPECT_EQ(frees, 1) << cap;
    }
}

} // namespace
