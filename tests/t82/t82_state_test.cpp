// The encoder's states and error words: calls outside their state, the interface check,
// parameter checks, allocation failure, sticky errors, and the refused sizes and moves.
#include "t82_support.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace jomvptest;

// One setter to try and a reader for the field it would change. The reader widens to uint32_t, so
// fields of different types can share one comparison.
struct SetterCase {
    const char *name;
    std::function<uint32_t(bienc_state *)> call;
    std::function<uint32_t(const bienc_state *)> field;
};

// Pointer fields are read as a yes or no: the sink row gives 1 while collect is still installed,
// the source row gives 1 while line_user is still null. Passing s as the user pointer there would
// turn that 1 into 0 if the setter took effect.
const SetterCase kSetters[] = {
    {"size", [](bienc_state *s) { return bienc_set_size(s, 99, 77); }, [](const bienc_state *s) { return s->xd; }},
    {"planes", [](bienc_state *s) { return bienc_set_planes(s, 3); }, [](const bienc_state *s) { return uint32_t{s->p}; }},
    {"l0", [](bienc_state *s) { return bienc_set_l0(s, 5); }, [](const bienc_state *s) { return s->l0; }},
    {"order", [](bienc_state *s) { return bienc_set_order(s, 2); }, [](const bienc_state *s) { return uint32_t{s->order}; }},
    {"options", [](bienc_state *s) { return bienc_set_options(s, 0); },
     [](const bienc_state *s) { return uint32_t{s->options}; }},
    {"mx", [](bienc_state *s) { return bienc_set_mx(s, 9); }, [](const bienc_state *s) { return uint32_t{s->mx}; }},
    {"negotiate", [](bienc_state *s) { return bienc_set_negotiate(s, 1); },
     [](const bienc_state *s) { return uint32_t{s->negotiate}; }},
    {"sink", [](bienc_state *s) { return bienc_set_sink(s, nullptr, nullptr); },
     [](const bienc_state *s) { return uint32_t{s->byte_cb == collect}; }},
    {"source", [](bienc_state *s) { return bienc_set_source(s, nullptr, s); },
     [](const bienc_state *s) { return uint32_t{s->line_user == nullptr}; }},
};

// Each setter of a header field, the sink or the source after the header, after the start and
// after the end: error 3, the field keeps its value, nothing more is written.
TEST(T82State, SettersOutsideTheInitialStateAreError3)
{
    for (const SetterCase &c : kSetters)
        for (int stage = 0; stage < 3; ++stage) {
            // A fresh encoder for each setter and stage, because the first error sticks and would
            // hide the result of the next call.
            Encoder e(40, 4);
            bienc_write_header(&e.st);
            if (stage >= 1) bienc_start(&e.st);
            // Four null lines match the height of 4, so the encoder reaches its end without an
            // error of its own and the setter is the first call to fail.
            if (stage >= 2) {
                for (int y = 0; y < 4; ++y) bienc_encode_line(&e.st, nullptr);
                bienc_finish(&e.st);
            }
            const uint32_t before = c.field(&e.st);
            const size_t written = e.out.size();
            EXPECT_EQ(c.call(&e.st), BIENC_E_STATE) << c.name << " stage " << stage;
            EXPECT_EQ(c.field(&e.st), before) << c.name;
            EXPECT_EQ(bienc_get_error(&e.st), BIENC_E_STATE);
            EXPECT_EQ(e.out.size(), written);
        }
}

// The block taken at the start through e.alloc is returned through the callback installed later:
// the end uses the release callback in force at that moment. A caller who swaps it must therefore
// be able to release blocks from the earlier allocator.
TEST(T82State, AllocAndFreeCallbacksMayChangeInAnyState)
{
    Encoder e(40, 4);
    bienc_write_header(&e.st);
    bienc_start(&e.st);
    AllocCount other;
    EXPECT_EQ(bienc_set_free(&e.st, counting_free, &other), 0u);
    EXPECT_EQ(bienc_set_alloc(&e.st, counting_alloc, &other), 0u);
    for (int y = 0; y < 4; ++y) bienc_encode_line(&e.st, nullptr);
    EXPECT_EQ(bienc_finish(&e.st), 0u);
    EXPECT_EQ(other.frees, 1);
    EXPECT_EQ(e.alloc.frees, 0);
}

// Each block below builds its own encoder, since an error from one misuse would be returned again
// by the next call.
TEST(T82State, CallsOutOfOrderAreError3)
{
    const uint8_t line[8] = {};
    {
        Encoder e(64, 2);
        EXPECT_EQ(bienc_encode_line(&e.st, line), BIENC_E_STATE); // before the start
        EXPECT_TRUE(e.out.empty());
    }
    {
        Encoder e(64, 2);
        bienc_write_header(&e.st);
        EXPECT_EQ(bienc_write_header(&e.st), BIENC_E_STATE); // twice
        // The size is that of one header, so the second call added no bytes.
        EXPECT_EQ(e.out.size(), 20u);
    }
    {
        Encoder e(64, 2);
        bienc_write_header(&e.st);
        EXPECT_EQ(bienc_finish(&e.st), BIENC_E_STATE); // before the start
    }
    {
        Encoder e(64, 2);
        bienc_start(&e.st);
        EXPECT_EQ(bienc_start(&e.st), BIENC_E_STATE);
        EXPECT_EQ(e.alloc.allocs, 1) << "the held block is kept, not replaced";
        // The end reports the error left by the second start but still returns the block, so a
        // misused encoder does not leak.
        EXPECT_EQ(bienc_finish(&e.st), BIENC_E_STATE);
        EXPECT_EQ(e.alloc.frees, 1);
    }
}

// The header is not a precondition of the start: without bienc_write_header the encoder becomes
// ready with nothing in the sink.
TEST(T82State, StartFromTheInitialStateChecksWithoutWritingTheHeader)
{
    Encoder e(64, 2);
    EXPECT_EQ(bienc_start(&e.st), 0u);
    EXPECT_EQ(e.st.state, BIENC_S_READY);
    EXPECT_TRUE(e.out.empty());
}

TEST(T82State, BadInterfaceTripleIsError1AndTouchesNothingElse)
{
    const uint32_t size = sizeof(bienc_state);
    // In each row one number departs from 1, 5, size: the first in two rows, the second in one,
    // and the size in three, including one byte too few and one too many.
    const uint32_t triples[][3] = {{0, 5, size}, {2, 5, size}, {1, 4, size}, {1, 5, size - 1}, {1, 5, size + 1}, {1, 5, 52815}};
    for (const auto &t : triples) {
        bienc_state st{};
        // A non-zero fill makes a stray write visible. The error word is then cleared, because
        // bienc_init returns an error it finds there instead of checking the triple.
        std::memset(&st, 0x5A, sizeof st);
        st.error = 0;
        bienc_state before;
        // Copied as bytes rather than assigned, so that padding matches too and the memcmp below
        // is meaningful.
        std::memcpy(&before, &st, sizeof st);
        EXPECT_EQ(bienc_init(&st, 0, t[0], t[1], t[2]), BIENC_E_IFACE);
        EXPECT_EQ(st.error, BIENC_E_IFACE);
        // The first four bytes are skipped because the error word lies there and is meant to
        // change. A field placed before it would break this comparison.
        EXPECT_EQ(std::memcmp(reinterpret_cast<uint8_t *>(&st) + 4, reinterpret_cast<uint8_t *>(&before) + 4,
                              sizeof st - 4),
                  0);
    }
    bienc_state st{};
    st.error = BIENC_E_L0;
    // The triple is wrong as well, yet the earlier code wins over BIENC_E_IFACE.
    EXPECT_EQ(bienc_init(&st, 0, 0, 0, 0), BIENC_E_L0) << "an error already set stays";
}

// bienc_init gives the whole record defined contents, whatever the caller's memory held.
TEST(T82State, InitDefinesTheWholeRecord)
{
    bienc_state a{}, b;
    std::memset(&b, 0xA5, sizeof b);
    // Without this the fill would count as an error already set, and bienc_init would return it.
    b.error = 0;
    ASSERT_EQ(bienc_init(&a, 0, BIENC_IFACE_A, BIENC_IFACE_B, sizeof a), 0u);
    ASSERT_EQ(bienc_init(&b, 0, BIENC_IFACE_A, BIENC_IFACE_B, sizeof b), 0u);
    // One record began as zeros and the other as 0xA5, so equal bytes mean that no byte, padding
    // included, kept its old value.
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
    EXPECT_EQ(a.state, BIENC_S_INIT);
    EXPECT_EQ(bienc_get_xd(&a), 1u);
    EXPECT_EQ(bienc_get_yd(&a), 1u);
    EXPECT_EQ(bienc_get_l0(&a), 128u);
    EXPECT_EQ(bienc_get_planes(&a), 1u);
    EXPECT_EQ(bienc_get_options(&a), 0u);
    // Up to 35 planes are accepted, which use entries 0 to 34, so entry 35 shows that the defaults
    // reach beyond the planes an image can have.
    EXPECT_EQ(a.planes[35].reset, 1);
    EXPECT_EQ(a.planes[35].tp_prev, 0x80);
    EXPECT_EQ(a.lines, nullptr);
}

// The header fields to set and the code expected back, where 0 means the fields are accepted.
struct ParamCase {
    const char *name;
    uint32_t mode;
    uint32_t xd, yd, l0;
    uint8_t planes, mx, order;
    uint32_t error;
};

class T82Params : public ::testing::TestWithParam<ParamCase> {};

// The header check refuses bad fields before any byte is written.
TEST_P(T82Params, HeaderCheck)
{
    const ParamCase &c = GetParam();
    Settings s;
    s.mode = c.mode;
    s.planes = c.planes;
    s.l0 = c.l0;
    s.mx = c.mx;
    s.order = c.order;
    {
        Encoder e(c.xd, c.yd, s);
        EXPECT_EQ(bienc_write_header(&e.st), c.error);
        EXPECT_EQ(e.out.size(), c.error ? 0u : 20u);
    }
    {
        // The same check through bienc_start; a refused size never reaches the allocator.
        Encoder e(c.xd, c.yd, s);
        EXPECT_EQ(bienc_start(&e.st), c.error);
        // This picks the block_overflow row and leaves out xd0, which has the same error. A line
        // of 0xFFFFFFF0 pixels takes 536870910 bytes, so even one line for each of 35 planes is
        // far more than 32 bits can count.
        if (c.error == BIENC_E_SIZE && c.xd > 0xFFFF0000u) {
            EXPECT_EQ(e.alloc.allocs, 0);
        }
        // No line was coded, so an accepted image ends as too short, while a refused one repeats
        // its first error.
        EXPECT_EQ(bienc_finish(&e.st), c.error ? c.error : BIENC_E_SHORT);
        // Holds whether the start took a block before failing or none at all: whatever was
        // allocated has been returned.
        EXPECT_EQ(e.alloc.allocs, e.alloc.frees);
    }
}

// Several rows sit in pairs around a limit: MX 127 and 128, or 35 and 36 planes. For the height,
// 0xFFFFFF80 passes with stripes of 128, as yd + l0 - 1 is then exactly 0xFFFFFFFF; 0xFFFFFFFF
// would wrap there but passes with l0 = 1, where nothing is added.
INSTANTIATE_TEST_SUITE_P(
    Fields, T82Params,
    ::testing::Values(ParamCase{"filter", 0, 9920, 7016, 128, 1, 0, 0, 0},
                      ParamCase{"xd0", 0, 0, 10, 128, 1, 0, 0, BIENC_E_SIZE},
                      ParamCase{"block_overflow", 3, 0xFFFFFFF0u, 10, 128, 35, 0, 0, BIENC_E_SIZE},
                      ParamCase{"stripe_counter_overflow", 0, 16, 0xFFFFFFFFu, 128, 1, 0, 0, BIENC_E_SIZE},
                      ParamCase{"largest_yd_l0_1", 0, 16, 0xFFFFFFFFu, 1, 1, 0, 0, 0},
                      ParamCase{"largest_yd_l0_128", 0, 16, 0xFFFFFF80u, 128, 1, 0, 0, 0},
                      ParamCase{"yd0", 0, 16, 0, 128, 1, 0, 0, BIENC_E_YD},
                      ParamCase{"l0_0", 0, 16, 10, 0, 1, 0, 0, BIENC_E_L0},
                      ParamCase{"two_planes_mode0", 0, 16, 10, 128, 2, 0, 0, BIENC_E_PLANES},
                      ParamCase{"no_plane_mode3", 3, 16, 10, 128, 0, 0, 2, BIENC_E_PLANES},
                      ParamCase{"36_planes_mode3", 3, 16, 10, 128, 36, 0, 2, BIENC_E_PLANES},
                      ParamCase{"35_planes_mode3", 3, 16, 10, 128, 35, 0, 2, 0},
                      ParamCase{"mx128", 0, 16, 10, 128, 1, 128, 0, BIENC_E_MX},
                      ParamCase{"mx127", 0, 16, 10, 128, 1, 127, 0, 0},
                      ParamCase{"order_smid_alone", 0, 16, 10, 128, 1, 0, BIENC_SMID, BIENC_E_ORDER},
                      ParamCase{"order_reserved", 0, 16, 10, 128, 1, 0, 0x20, BIENC_E_ORDER}),
    [](const auto &info) { return std::string(info.param.name); });

// The one field number whose proposal the callback overrides, and the value it puts there.
struct Negotiation {
    uint32_t field, value;
};

// Fields that do not match are left untouched, so the proposal already stored in *proposal stands
// for them.
void propose(bienc_state *, uint32_t field, uint32_t, uint32_t *proposal, void *user)
{
    const auto *n = static_cast<const Negotiation *>(user);
    if (field == n->field) *proposal = n->value;
}

TEST(T82Params, NegotiatedFieldsAreCheckedAfterTheCallback)
{
    // Read together with errors by index. The first three override a field with a value that is
    // refused; field 5 changes L0 to 64 and field 8 turns BIENC_VLENGTH off, and both are
    // accepted. A new row needs an entry in both arrays and a higher loop bound.
    const Negotiation cases[] = {{0, 1}, {1, 1}, {7, 1}, {5, 64}, {8, 0}};
    const uint32_t errors[] = {BIENC_E_DL, BIENC_E_D, BIENC_E_MY, 0, 0};
    for (size_t i = 0; i < 5; ++i) {
        Encoder e(16, 10);
        bienc_set_negotiate(&e.st, 1);
        // The cast only fits the void pointer of the callback; propose casts back to const and
        // never writes through it.
        bienc_set_param_callback(&e.st, propose, const_cast<Negotiation *>(&cases[i]));
        EXPECT_EQ(bienc_write_header(&e.st), errors[i]) << "field " << cases[i].field;
        if (errors[i] == 0) {
            // Neither accepted case overrides MX, so the encoder's own proposal applies. In the
            // same way BIENC_VLENGTH is on unless field 8 was answered with 0.
            EXPECT_EQ(bienc_get_mx(&e.st), 127u) << "MX takes its proposal";
            EXPECT_EQ(bienc_get_l0(&e.st), cases[i].field == 5 ? 64u : 128u);
            EXPECT_EQ((bienc_get_options(&e.st) & BIENC_VLENGTH) != 0, cases[i].field != 8);
        }
    }
}

// A failed allocation: the header already reached the sink, then error 5 and nothing more.
TEST(T82State, AllocationFailureAfterTheHeaderIsError5)
{
    Encoder e(9920, 300);
    e.alloc.fail = true;
    ASSERT_EQ(bienc_write_header(&e.st), 0u);
    EXPECT_EQ(bienc_start(&e.st), BIENC_E_LINES);
    EXPECT_EQ(e.alloc.allocs, 1);
    // Three line slots of 1240 bytes with 20 more each, and 20 at the end: 1260 * 3 + 20 = 3800
    // bytes.
    EXPECT_EQ(e.alloc.last_size, (9920u / 8 + 20) * 3 + 20);
    const std::vector<uint8_t> line(9920 / 8, 0xAA);
    EXPECT_EQ(bienc_encode_line(&e.st, line.data()), BIENC_E_LINES);
    EXPECT_EQ(bienc_finish(&e.st), BIENC_E_LINES);
    EXPECT_EQ(e.out.size(), 20u);
    // No block was obtained, so the end must not call the release callback.
    EXPECT_EQ(e.alloc.frees, 0);
}

TEST(T82State, NoAllocatorIsError5)
{
    Encoder e(64, 2);
    bienc_set_alloc(&e.st, nullptr, nullptr);
    EXPECT_EQ(bienc_start(&e.st), BIENC_E_LINES);
}

TEST(T82State, HeldBlockWithoutReleaseCallbackIsError5)
{
    Encoder e(64, 1);
    bienc_start(&e.st);
    // The single line is coded first, so the error at the end cannot come from a short image.
    bienc_encode_line(&e.st, nullptr);
    bienc_set_free(&e.st, nullptr, nullptr);
    // Remembered because the failed end leaves the block with the encoder. The test then frees it
    // itself and clears the field so that no dangling pointer stays behind.
    uint8_t *block = e.st.lines;
    EXPECT_EQ(bienc_finish(&e.st), BIENC_E_LINES);
    EXPECT_EQ(e.st.lines, block);
    std::free(block);
    e.st.lines = nullptr;
}

// L0 = 0 is refused at the header; the error sticks through every later call, the start still
// takes the line block and the end returns it, and nothing is written.
TEST(T82State, FirstErrorSticks)
{
    Settings s;
    s.l0 = 0;
    Encoder e(64, 2, s);
    EXPECT_EQ(bienc_write_header(&e.st), BIENC_E_L0);
    EXPECT_EQ(bienc_set_size(&e.st, 8, 8), BIENC_E_L0);
    // Even an explicit bienc_set_error cannot replace the first code; it returns the one already
    // held.
    EXPECT_EQ(bienc_set_error(&e.st, BIENC_E_ATCOUNT), BIENC_E_L0);
    EXPECT_EQ(bienc_atmove(&e.st, 0, 0), BIENC_E_L0);
    EXPECT_EQ(bienc_get_xd(&e.st), 0u) << "getters give 0 while an error is set";
    EXPECT_EQ(bienc_start(&e.st), BIENC_E_L0);
    EXPECT_EQ(e.alloc.allocs, 1);
    const uint8_t line[8] = {0xFF};
    EXPECT_EQ(bienc_encode_line(&e.st, line), BIENC_E_L0);
    EXPECT_EQ(bienc_finish(&e.st), BIENC_E_L0);
    EXPECT_EQ(e.alloc.frees, 1);
    EXPECT_TRUE(e.out.empty());
    // Read from the record, as the getter would give 0. It still has 64, so the bienc_set_size
    // call above changed nothing.
    EXPECT_EQ(e.st.xd, 64u);
}

// The code is the caller's own and is stored as given; from then on it is returned like an error
// found by the encoder.
TEST(T82State, CallerAbortStoresItsCode)
{
    Encoder e(64, 2);
    EXPECT_EQ(bienc_set_error(&e.st, 42), 42u);
    EXPECT_EQ(bienc_write_header(&e.st), 42u);
    EXPECT_TRUE(e.out.empty());
}

TEST(T82State, LinesAfterTheLastAreIgnored)
{
    const Image im = make_image(Content::Random, 30, 3, 1);
    Settings s;
    s.l0 = 2;
    Encoder e(im.w, im.h, s);
    bienc_write_header(&e.st);
    bienc_start(&e.st);
    for (uint32_t y = 0; y < im.h; ++y) ASSERT_EQ(bienc_encode_line(&e.st, im.line(y)), 0u);
    // Taken right after the third line, which already closes the last stripe, so neither the extra
    // lines nor the end may add to it.
    const std::vector<uint8_t> done = e.out;
    EXPECT_EQ(bienc_get_line_index(&e.st), 3u);
    // Three lines with L0 = 2 make stripes of 2 and 1. Although the last stripe held one line, its
    // line counter reads the full L0, and the stripe index has moved past stripes 0 and 1.
    EXPECT_EQ(bienc_get_stripe_line(&e.st), 2u);
    EXPECT_EQ(bienc_get_stripe_index(&e.st), 2u);
    EXPECT_EQ(bienc_encode_line(&e.st, im.line(0)), 0u);
    EXPECT_EQ(bienc_encode_line(&e.st, im.line(1)), 0u);
    EXPECT_EQ(e.out, done);
    EXPECT_EQ(bienc_finish(&e.st), 0u);
    EXPECT_EQ(e.out, done) << "nothing after the last SDRST";
    EXPECT_EQ(e.st.state, BIENC_S_DONE);
    // Extra lines are ignored only until bienc_finish; afterwards the same call is an error.
    EXPECT_EQ(bienc_encode_line(&e.st, im.line(0)), BIENC_E_STATE);
}

TEST(T82State, CountersFollowTheLines)
{
    Settings s;
    s.l0 = 4;
    Encoder e(16, 10, s);
    bienc_start(&e.st);
    const uint8_t line[2] = {};
    for (uint32_t y = 0; y < 6; ++y) bienc_encode_line(&e.st, line);
    // Six lines with L0 = 4 fill stripe 0 and put two lines into stripe 1. The image needs ten, so
    // no end-of-image handling affects these counters.
    EXPECT_EQ(bienc_get_line_index(&e.st), 6u);
    EXPECT_EQ(bienc_get_stripe_line(&e.st), 2u);
    EXPECT_EQ(bienc_get_stripe_index(&e.st), 1u);
    EXPECT_EQ(bienc_get_plane_index(&e.st), 0u);
    EXPECT_EQ(bienc_get_line_bytes(&e.st), 2u);
}

// ATMOVE: only between stripes once the header is written, at most four pending, and only
// offsets outside the fixed template and within MX.
TEST(T82AtMoveChecks, BeforeTheHeaderIsRefusedAndWritesNothing)
{
    Settings s;
    // Makes offset 8 valid, so the refusal can come only from the missing header.
    s.mx = 20;
    Encoder e(64, 10, s);
    EXPECT_EQ(bienc_atmove(&e.st, 0, 8), BIENC_E_STATE);
    EXPECT_TRUE(e.out.empty());
}

TEST(T82AtMoveChecks, InsideAStripeOrAfterTheImageIsError3)
{
    Settings s;
    s.mx = 20;
    s.l0 = 4;
    // One stripe covers the whole image: e stops inside it, while f codes all four lines and
    // stands after the last stripe. Two encoders are needed because the first refusal sticks.
    Encoder e(64, 4, s);
    bienc_write_header(&e.st);
    bienc_start(&e.st);
    const uint8_t line[8] = {};
    bienc_encode_line(&e.st, line);
    EXPECT_EQ(bienc_atmove(&e.st, 0, 8), BIENC_E_STATE);
    Encoder f(64, 4, s);
    bienc_write_header(&f.st);
    bienc_start(&f.st);
    for (int y = 0; y < 4; ++y) bienc_encode_line(&f.st, line);
    const size_t written = f.out.size();
    EXPECT_EQ(bienc_atmove(&f.st, 0, 8), BIENC_E_STATE) << "no marker after the last stripe";
    EXPECT_EQ(f.out.size(), written);
}

TEST(T82AtMoveChecks, FifthPendingRequestIsError9)
{
    Settings s;
    s.mx = 20;
    Encoder e(64, 10, s);
    bienc_write_header(&e.st);
    // Each accepted request writes its 8-byte segment at once, so four bring the output to 20 + 32
    // = 52 bytes, and the refused fifth leaves it there.
    for (uint32_t i = 0; i < 4; ++i) ASSERT_EQ(bienc_atmove(&e.st, i, 8), 0u);
    EXPECT_EQ(e.out.size(), 20u + 4 * 8);
    EXPECT_EQ(bienc_atmove(&e.st, 5, 8), BIENC_E_ATCOUNT);
    EXPECT_EQ(e.out.size(), 20u + 4 * 8);
    // Kept from the latest line to the earliest.
    EXPECT_EQ(e.st.pending.line[0], 3u);
    EXPECT_EQ(e.st.pending.line[3], 0u);
}

TEST(T82AtMoveChecks, OffsetsInsideTheTemplateOrBeyondMxAreError19)
{
    struct Case {
        uint8_t options;
        int tx;
        uint32_t error;
    };
    // With the two-line template 4 is refused and 5 accepted, with the three-line one 2 and 3. MX
    // is 10, so 10 passes and 11 fails. Offset 0 passes although it lies below the first allowed
    // distance.
    const Case cases[] = {{BIENC_LRLTWO, 5, 0},  {BIENC_LRLTWO, 4, BIENC_E_ATX}, {BIENC_LRLTWO, 1, BIENC_E_ATX},
                          {BIENC_LRLTWO, 0, 0},  {BIENC_LRLTWO, 11, BIENC_E_ATX}, {BIENC_LRLTWO, -1, BIENC_E_ATX},
                          {BIENC_LRLTWO, 200, BIENC_E_ATX}, {0, 3, 0}, {0, 2, BIENC_E_ATX}, {0, 10, 0}};
    for (const Case &c : cases) {
        Settings s;
        s.mx = 10;
        s.options = c.options;
        Encoder e(64, 10, s);
        bienc_write_header(&e.st);
        EXPECT_EQ(bienc_atmove(&e.st, 0, c.tx), c.error) << int(c.options) << " tx " << c.tx;
        EXPECT_EQ(e.out.size(), c.error ? 20u : 28u);
    }
}

TEST(T82AtMoveChecks, MarkerSegmentLayout)
{
    Settings s;
    s.mx = 127;
    Encoder e(64, 10, s);
    bienc_write_header(&e.st);
    // The line number is far beyond the 10 lines of the image and is still accepted: the request
    // is not checked against the height. Its four different bytes reveal the order in which they
    // are written.
    ASSERT_EQ(bienc_atmove(&e.st, 0x01020304, 100), 0u);
    const std::vector<uint8_t> seg(e.out.begin() + 20, e.out.end());
    // Marker FF 06, the line number with its highest byte first, then the two offsets: 100 across
    // and 0.
    EXPECT_EQ(seg, (std::vector<uint8_t>{0xFF, 0x06, 1, 2, 3, 4, 100, 0}));
}

} // namespace

namespace {

// The bytes to hand out and the index of the next one; the index moves on with each read.
struct ByteSource {
    std::vector<uint8_t> bytes;
    size_t next = 0;
};

// Has the form of a sink callback but ignores the byte passed in. Bytes are unsigned, so 0xFF
// comes back as 255 and cannot be confused with the -1 that marks the end.
int read_source(bienc_state *, int, void *user)
{
    auto *src = static_cast<ByteSource *>(user);
    return src->next < src->bytes.size() ? src->bytes[src->next++] : -1;
}

// The header reader takes back what bienc_write_header wrote, and refuses a short header.
TEST(T82HeaderReader, ReadsBackTheWrittenHeader)
{
    Settings s;
    s.l0 = 77;
    s.mx = 9;
    s.options = BIENC_LRLTWO | BIENC_VLENGTH;
    Encoder e(1234, 5678, s);
    ASSERT_EQ(bienc_write_header(&e.st), 0u);
    ByteSource src{e.out};
    bienc_state r{};
    bienc_init(&r, 0, BIENC_IFACE_A, BIENC_IFACE_B, sizeof r);
    // The reader fetches its bytes through the sink callback, so the same setter installs a source
    // here. src must stay alive as long as r reads from it.
    bienc_set_sink(&r, read_source, &src);
    ASSERT_EQ(bienc_read_bih(&r), 0u);
    EXPECT_EQ(bienc_get_xd(&r), 1234u);
    EXPECT_EQ(bienc_get_yd(&r), 5678u);
    EXPECT_EQ(bienc_get_l0(&r), 77u);
    EXPECT_EQ(bienc_get_mx(&r), 9u);
    EXPECT_EQ(bienc_get_options(&r), uint32_t{s.options});
    // Accepted because the header just read carries BIENC_VLENGTH; the height then drops from 5678
    // to 100.
    EXPECT_EQ(bienc_newlen_received(&r, 100), 0u);
    EXPECT_EQ(bienc_get_yd(&r), 100u);

    // 13 of the 20 header bytes, so the source returns -1 in the middle of a field list that has
    // not been completed.
    ByteSource shortsrc{std::vector<uint8_t>(e.out.begin(), e.out.begin() + 13)};
    bienc_state t{};
    bienc_init(&t, 0, BIENC_IFACE_A, BIENC_IFACE_B, sizeof t);
    bienc_set_sink(&t, read_source, &shortsrc);
    EXPECT_EQ(bienc_read_bih(&t), BIENC_E_HEADER);
}

TEST(T82HeaderReader, NewlenWithoutVlengthIsError10)
{
    bienc_state r{};
    bienc_init(&r, 0, BIENC_IFACE_A, BIENC_IFACE_B, sizeof r);
    // A fresh record has no option bits set, so a new height is refused.
    EXPECT_EQ(bienc_newlen_received(&r, 5), BIENC_E_SHORT);
}

// Repeating the line above codes the same line again; the last coded line can be copied out.
TEST(T82HeaderReader, RepeatAndCopyOutTheLastLine)
{
    const Image im = make_image(Content::Text, 100, 40, 3);
    Image twice(im.w, im.h);
    for (uint32_t y = 0; y < im.h; ++y)
        std::memcpy(twice.line(y), im.line(y & ~1u), im.stride());
    Settings s;
    s.l0 = 10;
    Encoder e(im.w, im.h, s);
    bienc_write_header(&e.st);
    bienc_start(&e.st);
    std::vector<uint8_t> last(im.stride());
    // Each round codes two lines, one given and one repeated, so the even height of 40 is met
    // exactly. With L0 = 10 a pair never straddles two stripes.
    for (uint32_t y = 0; y < im.h; y += 2) {
        ASSERT_EQ(bienc_encode_line(&e.st, im.line(y)), 0u);
        ASSERT_EQ(bienc_copy_line_out(&e.st, last.data()), 0u);
        EXPECT_EQ(std::memcmp(last.data(), twice.line(y), im.stride()), 0);
        ASSERT_EQ(bienc_repeat_line(&e.st), 0u);
    }
    ASSERT_EQ(bienc_finish(&e.st), 0u);
    // Repeating must give the same stream, byte for byte, as passing the doubled lines in one by
    // one.
    EXPECT_TRUE(e.out == encode({twice}, s));
}

} // namespace

namespace {

struct Capped {
    std::vector<uint8_t> out;
    size_t cap;
};

// A sink with a fixed capacity that aborts the encoder when it is full.
int capped_sink(bienc_state *s, int byte, void *user)
{
    auto *c = static_cast<Capped *>(user);
    // Checked before storing, so out never grows past cap: with 100, the 101st byte sets the
    // error. The code is also returned to the encoder as a non-zero result.
    if (c->out.size() == c->cap) return static_cast<int>(bienc_set_error(s, 77));
    c->out.push_back(static_cast<uint8_t>(byte));
    return 0;
}

TEST(T82State, SinkAbortStopsAllFurtherOutput)
{
    const Image im = make_image(Content::Random, 800, 20, 2);
    Encoder e(im.w, im.h);
    // The 20 header bytes count towards the 100, so the abort comes while lines are being coded.
    Capped cap{{}, 100};
    bienc_set_sink(&e.st, capped_sink, &cap);
    bienc_write_header(&e.st);
    bienc_start(&e.st);
    uint32_t last = 0;
    // Later calls keep returning the sink's code, so looking at the last result is enough.
    for (uint32_t y = 0; y < im.h; ++y) last = bienc_encode_line(&e.st, im.line(y));
    EXPECT_EQ(last, 77u);
    EXPECT_EQ(bienc_finish(&e.st), 77u);
    EXPECT_EQ(cap.out.size(), 100u);
    // An abort from inside the sink does not keep bienc_finish from returning the line block.
    EXPECT_EQ(e.alloc.frees, 1);
}

} // namespace
