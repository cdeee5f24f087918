// The QM coder's byte output where a decoder alone would not tell: carries into stacked 0xFF
// bytes, stuffing, held-back zeros at a stripe end, white stripes, and the probability table.
#include "qm_coder.h"
#include "t82_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace {

using namespace jomvptest;
using bienc_qm::Coder;
using Bytes = std::vector<uint8_t>;

// A coder whose bytes go to out.
struct Rig {
    bienc_state st{};
    Bytes out;
    Coder k{};
    Rig()
    {
        bienc_init(&st, 0, BIENC_IFACE_A, BIENC_IFACE_B, sizeof st);
        bienc_set_sink(&st, collect, &out);
        k.st = &st;
        k.restart();
    }
};

TEST(T82Coder, CarryTurnsStackedFFsIntoZerosAfterTheIncrementedByte)
{
    Rig r;
    r.k.buffer = 0x12;
    r.k.sc = 3;
    r.k.c = 0x134u << 19; // carry out of the byte being formed
    r.k.byte_out();
    EXPECT_EQ(r.out, (Bytes{0x13}));
    EXPECT_EQ(r.k.buffer, 0x34u);
    EXPECT_EQ(r.k.sc, 0u);
    // The three zeros wait for the next non-zero byte.
    r.k.emit(0x55);
    EXPECT_EQ(r.out, (Bytes{0x13, 0x00, 0x00, 0x00, 0x55}));
}

TEST(T82Coder, StackedFFsWithoutCarryAreWrittenWithStuffing)
{
    Rig r;
    r.k.buffer = 0x12;
    r.k.c = 0xFFu << 19;
    r.k.byte_out();
    r.k.c = 0xFFu << 19;
    r.k.byte_out();
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(r.k.sc, 2u);
    r.k.c = 0x34u << 19;
    r.k.byte_out();
    EXPECT_EQ(r.out, (Bytes{0x12, 0xFF, 0x00, 0xFF, 0x00}));
    EXPECT_EQ(r.k.buffer, 0x34u);
}

TEST(T82Coder, BufferedFEReceivingACarryIsWrittenAsStuffedFF)
{
    Rig r;
    r.k.buffer = 0xFE;
    r.k.c = 0x101u << 19;
    r.k.byte_out();
    EXPECT_EQ(r.out, (Bytes{0xFF, 0x00}));
    EXPECT_EQ(r.k.buffer, 0x01u);
}

TEST(T82Coder, CarryWithNoBufferedByteWritesNothing)
{
    Rig r; // BUFFER 0x100: nothing buffered yet
    r.k.c = 0x142u << 19;
    r.k.byte_out();
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(r.k.buffer, 0x42u);
    EXPECT_EQ(r.k.c, 0u);
    EXPECT_EQ(r.k.ct, 8u);
}

TEST(T82Coder, ZerosAreHeldUntilANonZeroByteAndFFIsStuffed)
{
    Rig r;
    r.k.emit(0x00);
    r.k.emit(0x00);
    EXPECT_TRUE(r.out.empty());
    r.k.emit(0xFF);
    r.k.emit(0x100); // not a byte: ignored
    r.k.emit(0x07);
    EXPECT_EQ(r.out, (Bytes{0x00, 0x00, 0xFF, 0x00, 0x07}));
}

// Flush registers chosen so that the last non-zero flush byte is 0xFF: its stuffing byte is
// written, the zero byte after it is held, and the marker follows at once.
TEST(T82Coder, FFStuffingRightBeforeTheStripeEnd)
{
    Rig r;
    r.k.buffer = 0x12;
    r.k.c = 0x7F0001;
    r.k.a = 0x8000;
    r.k.ct = 4;
    r.k.flush();
    EXPECT_EQ(r.out, (Bytes{0x12, 0xFF, 0x00}));
    EXPECT_EQ(r.k.held, 1u);
}

TEST(T82Coder, FlushCarryIncrementsTheBufferAndZeroesTheStack)
{
    Rig r;
    r.k.buffer = 0x20;
    r.k.sc = 2;
    r.k.c = 0x3FF8001; // the flush rounds C up to bit 27
    r.k.a = 0x8000;
    r.k.ct = 1;
    r.k.flush();
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out[0], 0x21);
    EXPECT_EQ(r.out.size(), 1u) << "the stacked bytes became held zeros";
    EXPECT_EQ(r.k.held, 4u);
}

// Zeros held before the stripe end and the zero flush bytes never reach the output.
TEST(T82Coder, HeldZerosAreDroppedAtTheStripeEnd)
{
    const Image white = make_image(Content::White, 64, 6, 0);
    Settings s;
    s.l0 = 2;
    Encoder e(white.w, white.h, s);
    bienc_write_header(&e.st);
    bienc_start(&e.st);
    for (uint32_t y = 0; y < white.h; ++y) bienc_encode_line(&e.st, white.line(y));
    ASSERT_EQ(bienc_finish(&e.st), 0u);
    // Three identical white stripes, each its data (no trailing zero) and SDRST.
    const Bytes data(e.out.begin() + 20, e.out.end());
    ASSERT_EQ(data.size() % 3, 0u);
    const size_t per = data.size() / 3;
    ASSERT_GE(per, 2u);
    const Bytes first(data.begin(), data.begin() + per);
    for (int i = 1; i < 3; ++i) EXPECT_TRUE(Bytes(data.begin() + i * per, data.begin() + (i + 1) * per) == first);
    EXPECT_EQ(first[per - 2], 0xFF);
    EXPECT_EQ(first[per - 1], 0x03);
    if (per > 2) {
        EXPECT_NE(first[per - 3], 0x00);
    }
    const Decoded d = decode(e.out);
    ASSERT_EQ(d.result, JBG_EOK) << d.message();
    EXPECT_TRUE(d.planes[0].bits == white.bits);

    Rig r;
    r.k.held = 3;
    r.k.c = 0;
    r.k.a = 0x8000;
    r.k.buffer = 0x100;
    r.k.flush();
    EXPECT_TRUE(r.out.empty());
}

TEST(T82Coder, MpsLeavingALargeIntervalChangesNothingElse)
{
    Rig r;
    uint8_t cx = 14; // state 14, MPS 0: LSZ 0x5A7F
    r.k.a = 0x10000;
    r.k.c = 0x1234;
    r.k.ct = 5;
    r.k.code(&cx, 0);
    EXPECT_EQ(r.k.a, 0x10000u - 0x5A7Fu);
    EXPECT_EQ(r.k.c, 0x1234u);
    EXPECT_EQ(r.k.ct, 5u);
    EXPECT_EQ(cx, 14);
    EXPECT_TRUE(r.out.empty());
}

TEST(T82Coder, LpsSwitchesTheMpsOnlyWhereTheTableSays)
{
    Rig r;
    uint8_t cx = 0x00; // state 0, MPS 0: an LPS flips the MPS and moves to state 1
    r.k.code(&cx, 1);
    EXPECT_EQ(cx, 0x81);
    r.k.code(&cx, 0); // state 1, MPS 1, pixel 0 is the LPS: MPS kept, state 14
    EXPECT_EQ(cx, 0x8E);
}

// The white and black fast paths code a run in one step; they must leave the same registers,
// context and bytes as coding each decision on its own, whether the pixel is the MPS or the LPS
// of the starting context.
TEST(T82Coder, RunEqualsSingleDecisions)
{
    for (uint32_t pix : {0u, 1u})
        for (uint8_t start : {uint8_t{0x00}, uint8_t{0x0D}, uint8_t{0x2C}, uint8_t{0x80}, uint8_t{0x8E}, uint8_t{0x40},
                              uint8_t{0xC0}})
            for (uint64_t n : {1ull, 7ull, 8ull, 100ull, 5000ull, 300000ull}) {
                Rig one, run;
                uint8_t cx1 = start, cx2 = start;
                for (uint64_t i = 0; i < n; ++i) one.k.code(&cx1, pix);
                if (pix == 0)
                    run.k.code_zeros(&cx2, n);
                else
                    run.k.code_run(&cx2, pix, n);
                one.k.flush();
                run.k.flush();
                EXPECT_EQ(cx1, cx2) << pix << " " << int(start) << " " << n;
                EXPECT_EQ(one.k.a, run.k.a);
                EXPECT_EQ(one.out, run.out) << pix << " " << int(start) << " " << n;
            }
}

TEST(T82ProbabilityTable, MatchesTheDataFileWithSwitchInBit7)
{
    using bienc_qm::kLsz;
    using bienc_qm::kNlps;
    using bienc_qm::kNmps;
    EXPECT_EQ(kNlps[0], 0x01);
    EXPECT_EQ(kNlps[1], 0x8E);
    EXPECT_EQ(kLsz[0], 0x5A1D);
    for (size_t i = 0; i < bienc_qm::kStates; ++i) {
        EXPECT_LE(kNmps[i], 112);
        EXPECT_LE(kNlps[i] & 0x7F, 112);
    }
    // The published table, kept with the test fixtures.
    std::ifstream csv(JOMVP_SOURCE_DIR "/tests/fixtures/qm-probability-table.csv");
    ASSERT_TRUE(csv) << "tests/fixtures/qm-probability-table.csv missing";
    std::string row;
    size_t rows = 0;
    while (std::getline(csv, row)) {
        if (row.empty() || row[0] < '0' || row[0] > '9') continue;
        std::replace(row.begin(), row.end(), ',', ' ');
        std::istringstream in(row);
        unsigned state, nmps, nlps, sw;
        std::string lsz;
        ASSERT_TRUE(in >> state >> lsz >> nmps >> nlps >> sw) << row;
        ASSERT_LT(state, bienc_qm::kStates);
        EXPECT_EQ(kLsz[state], std::stoul(lsz, nullptr, 16)) << state;
        EXPECT_EQ(kNmps[state], nmps) << state;
        EXPECT_EQ(kNlps[state], (sw ? 0x00 : 0x80) | nlps) << state;
        ++rows;
    }
    EXPECT_EQ(rows, bienc_qm::kStates);
}

} // namespace
