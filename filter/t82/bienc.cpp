// bienc: states, parameters, line buffering and marker output of the T.82 encoder.
#include "bienc.h"
#include "qm_coder.h"

#include <cstring>

namespace {

// Pixel data starts this many bytes after a slot's pointer, so code that uses a slot pointer has
// to add the margin first.
constexpr uint32_t kSlotMargin = 20; // zero bytes left of every line slot, and after the last
// Mask of the state bits in which lines may be coded and the image finished; a state with a bit
// outside it is refused.
constexpr uint32_t kAllowedCoding = 0x801Cu;
// Index into a plane's contexts for the typical-prediction decision, one for the two-line template
// and one for the three-line template.
constexpr uint32_t kTpContextTwo = 0x195;
constexpr uint32_t kTpContextThree = 0x0E5;

// The first error stays: a later failure returns the earlier code, so the caller sees the original
// cause.
uint32_t fail(bienc_state *s, uint32_t code)
{
    if (s->error == 0) s->error = code;
    return s->error;
}

// Setters of header fields and of the sink and source: only right after bienc_init.
template <typename Assign>
uint32_t set_field(bienc_state *s, Assign assign)
{
    if (s->error) return s->error;
    if (s->state != BIENC_S_INIT) return fail(s, BIENC_E_STATE);
    assign();
    return s->error;
}

// Rounds up to whole bytes, so 13 pixels take (13 + 7) / 8 = 2. The 64-bit sum keeps a width near
// 2^32 from wrapping to a tiny line.
uint32_t line_bytes(uint32_t xd) { return static_cast<uint32_t>((uint64_t{xd} + 7) / 8); }

// T.82's orders of planes and stripes: ILEAVE with SMID and SEQ with ILEAVE and SMID are not
// orders; bits above HITOLO are reserved.
bool order_valid(uint8_t order)
{
    const unsigned low = order & 0x07u;
    return (order & 0xF0u) == 0 && low != BIENC_SMID && low != (BIENC_SEQ | BIENC_ILEAVE | BIENC_SMID);
}

// With one resolution layer the stripe loop runs outside the plane loop for SEQ, for
// ILEAVE with SMID, and for SEQ with ILEAVE; otherwise all stripes of a plane come first.
bool stripes_outside_planes(uint8_t order)
{
    const unsigned low = order & 0x07u;
    return low == (BIENC_ILEAVE | BIENC_SMID) || low == BIENC_SEQ || low == (BIENC_SEQ | BIENC_ILEAVE);
}

// Block size of the line slots, 0 when it does not fit in 32 bits.
uint32_t block_size(const bienc_state *s)
{
    // One slot for the line being coded, shared by the planes, and two history slots per plane. A
    // width of 4961 and one plane give 621 bytes a line and (621 + 20) * 3 + 20 = 1943 in all.
    const uint64_t size = (uint64_t{line_bytes(s->xd)} + kSlotMargin) * (2u * uint64_t{s->p} + 1) + kSlotMargin;
    return size > UINT32_MAX ? 0 : static_cast<uint32_t>(size);
}

void write_marker(bienc_state *s, uint8_t code)
{
    bienc_put_byte(s, 0xFF);
    bienc_put_byte(s, code);
}

uint8_t *slot(bienc_state *s, uint32_t index)
{
    return s->lines + uint64_t{index} * (line_bytes(s->xd) + kSlotMargin);
}

void hand_out_slots(bienc_state *s)
{
    // Clearing the block makes the margins zero and the lines above the image white. Slot 0 is the
    // current line; plane 0 gets slots 1 and 2, plane 1 slots 3 and 4.
    std::memset(s->lines, 0, block_size(s));
    s->slot_cur = slot(s, 0);
    for (uint32_t p = 0; p < s->p && p < BIENC_MAX_PLANES; ++p) {
        s->planes[p].saved_above = slot(s, 2 * p + 1);
        s->planes[p].saved_two_above = slot(s, 2 * p + 2);
    }
}

// Ends the current plane's stripe: the coder's last bytes, then SDRST.
void stripe_end(bienc_state *s)
{
    // The coder's remaining bytes belong to the stripe, so they must go out before the marker. The
    // READY state set here is what next_line reads to give the plane a fresh start in its next
    // stripe.
    bienc_flush(s);
    write_marker(s, 0x03);
    s->state = BIENC_S_READY;
}

// Points the encoder at the current plane's history, which changes whenever the plane does, and
// brings its adaptive pixel up to date. It has to run before the line above is compared or any
// pixel coded.
void setup_line(bienc_state *s, bienc_plane &pl, bool stripe_start)
{
    const uint32_t nb = line_bytes(s->xd);
    s->slot_above = pl.saved_above;
    s->slot_two_above = pl.saved_two_above;
    // After a reset the stripe must not depend on the one before it, so its first line is coded as
    // if white lines lay above.
    if (stripe_start && pl.reset) {
        std::memset(s->slot_above + kSlotMargin, 0, nb);
        std::memset(s->slot_two_above + kSlotMargin, 0, nb);
    }
    // The moves queued by bienc_atmove replace what the plane had left, and the queue is empty for
    // the next stripe.
    if (stripe_start) {
        pl.at = s->pending;
        s->pending.count = 0;
    }
    const uint32_t in_stripe = s->line_index % s->l0;
    while (pl.at.count && pl.at.line[pl.at.count - 1] == in_stripe) {
        --pl.at.count;
        pl.tx = pl.at.tx[pl.at.count];
        pl.ty = pl.at.ty[pl.at.count];
    }
    const uint8_t tx = static_cast<uint8_t>(pl.tx);
    const uint8_t base = (s->options & BIENC_LRLTWO) ? 0 : 3;
    // Cases 0 to 2 belong to the two-line template and 3 to 5 to the three-line one. Within each,
    // the adaptive pixel is at its default place, less than 25 away, or further: an offset of 30
    // with three lines gives case 5.
    s->template_case = static_cast<uint8_t>(base + (tx == 0 ? 0 : tx < 25 ? 1 : 2));
}

void load_line(bienc_state *s, const uint8_t *line)
{
    const uint32_t nb = line_bytes(s->xd);
    uint8_t *dst = s->slot_cur + kSlotMargin;
    if (line)
        std::memcpy(dst, line, nb);
    else
        std::memset(dst, 0, nb);
    // Clears the unused low bits of the last byte. At 13 pixels, 0xFF00 >> 5 cut to a byte is
    // 0xF8, which keeps five bits. Stray bits there would make equal lines differ in the memcmp
    // calls of bienc_encode_line. Only the copy changes, not the caller's line.
    if (s->xd & 7u) dst[nb - 1] &= static_cast<uint8_t>(0xFF00u >> (s->xd & 7u));
}

// Moves on after a coded line without copying pixels: the three slots rotate, and the oldest
// becomes the buffer for the next line. At the end of a stripe it also chooses the next plane and
// stripe.
void next_line(bienc_state *s, bienc_plane &pl)
{
    uint8_t *const coded = s->slot_cur;
    uint8_t *const old_above = s->slot_above;
    s->slot_cur = s->slot_two_above;
    pl.saved_above = coded;
    pl.saved_two_above = old_above;
    s->slot_above = coded;
    s->slot_two_above = old_above;

    ++s->line_index;
    // With 300 lines and stripes of 128, the code below runs at line counts 128, 256 and 300.
    if (s->line_index % s->l0 != 0 && s->line_index < s->yd) return;
    // Must come before plane_index changes, since pl is the plane whose stripe has just ended.
    pl.reset = s->state == BIENC_S_READY ? 1 : 0;
    // Here every plane codes this stripe before the next stripe begins.
    if (stripes_outside_planes(s->order)) {
        if (++s->plane_index >= s->p) {
            s->plane_index = 0;
            ++s->stripe_index;
        }
    } else if (uint64_t{s->stripe_index + 1} * s->l0 >= s->yd) {
        // The plane is complete, so the next one starts again at stripe 0. With 300 lines and L0 =
        // 128 this happens after stripe 2, as 3 * 128 = 384 reaches 300.
        s->stripe_index = 0;
        ++s->plane_index;
    } else {
        ++s->stripe_index;
    }
    const uint64_t next = uint64_t{s->l0} * s->stripe_index;
    // The line number counts within the plane, so a change of plane takes it back to the first
    // line of the stripe, for example to 128 in stripe 1.
    s->line_index = static_cast<uint32_t>(next);
    // At the end of the image the counters rest just past their last values. line_index equal to
    // yd is what makes bienc_encode_line ignore further lines and bienc_encode_image stop.
    if (next >= s->yd || s->plane_index >= s->p) {
        s->line_index = s->yd;
        s->plane_index = s->p;
        s->stripe_index = (s->yd - 1) / s->l0 + 1;
    }
}

// One header byte through the byte callback; false (error 7 set) when the source has ended.
bool read_header_byte(bienc_state *s, uint8_t *out)
{
    const int b = bienc_read_byte(s);
    if (b < 0 || b > 0xFF) {
        fail(s, BIENC_E_HEADER);
        return false;
    }
    *out = static_cast<uint8_t>(b);
    return true;
}

} // namespace

extern "C" {

// Drops output bytes; asked for input through bienc_read_byte, it delivers 0.
int bienc_null_sink(bienc_state *, int, void *) { return 0; }

const uint8_t *bienc_null_source(bienc_state *s, void *)
{
    fail(s, BIENC_E_NOSOURCE);
    return nullptr;
}

// Leaves the error and the state alone. The line block and its free callback are forgotten without
// a release, so a held block has to be freed before this call.
void bienc_reset_defaults(bienc_state *s, uint32_t mode)
{
    s->mode = mode;
    s->negotiate = 0;
    s->param_cb = nullptr;
    s->alloc_cb = nullptr;
    s->free_cb = nullptr;
    s->lines = nullptr;
    s->dl = 0;
    s->d = 0;
    s->p = 1;
    s->xd = 1;
    s->yd = 1;
    s->l0 = 128;
    s->mx = 0;
    s->my = 0;
    if (mode <= 2)
        s->order = 0;
    else if (mode == 3)
        s->order = BIENC_ILEAVE;
    s->options = 0;
    s->pending.count = 0;
    s->plane_index = 0;
    s->stripe_index = 0;
    s->line_index = 0;
    for (bienc_plane &p : s->planes) {
        p.reset = 1;
        // 0x80 stands for a previous line that differed from the one above it, the same value
        // bienc_encode_line stores.
        p.tp_prev = 0x80;
        p.at.count = 0;
        p.tx = 0;
        p.ty = 0;
        p.saved_above = nullptr;
        p.saved_two_above = nullptr;
    }
}

uint32_t bienc_init(bienc_state *s, uint32_t mode, uint32_t a, uint32_t b, uint32_t size)
{
    // The size is compared before the memset, which would otherwise write past the end of a
    // caller's smaller record.
    if (a != BIENC_IFACE_A || b != BIENC_IFACE_B || size != sizeof(bienc_state)) return fail(s, BIENC_E_IFACE);
    // The whole record gets defined contents, not only the fields the defaults name.
    std::memset(static_cast<void *>(s), 0, sizeof *s);
    s->error = 0;
    s->state = BIENC_S_INIT;
    s->pushback_count = 0;
    bienc_reset_defaults(s, mode);
    s->line_cb = bienc_null_source;
    s->byte_cb = bienc_null_sink;
    return 0;
}

// The setters store values as given. Whether they fit together is decided in bienc_check_params,
// when the header is written or coding starts, so they can be called in any order.
uint32_t bienc_set_size(bienc_state *s, uint32_t xd, uint32_t yd)
{
    return set_field(s, [&] { s->xd = xd; s->yd = yd; });
}
uint32_t bienc_set_planes(bienc_state *s, uint8_t p) { return set_field(s, [&] { s->p = p; }); }
uint32_t bienc_set_l0(bienc_state *s, uint32_t l0) { return set_field(s, [&] { s->l0 = l0; }); }
uint32_t bienc_set_order(bienc_state *s, uint8_t order) { return set_field(s, [&] { s->order = order; }); }
uint32_t bienc_set_options(bienc_state *s, uint8_t options) { return set_field(s, [&] { s->options = options; }); }
uint32_t bienc_set_mx(bienc_state *s, uint8_t mx) { return set_field(s, [&] { s->mx = mx; }); }
uint32_t bienc_set_negotiate(bienc_state *s, uint8_t on) { return set_field(s, [&] { s->negotiate = on; }); }
uint32_t bienc_set_sink(bienc_state *s, bienc_byte_fn fn, void *user)
{
    return set_field(s, [&] { bienc_sink_slot(s, fn, user); });
}
uint32_t bienc_set_source(bienc_state *s, bienc_line_fn fn, void *user)
{
    return set_field(s, [&] { bienc_source_slot(s, fn, user); });
}

// Callbacks that may change in any state.
uint32_t bienc_set_alloc(bienc_state *s, bienc_alloc_fn fn, void *user)
{
    if (!s->error) bienc_slot_alloc(s, fn, user);
    return s->error;
}
uint32_t bienc_set_free(bienc_state *s, bienc_free_fn fn, void *user)
{
    if (!s->error) bienc_slot_free(s, fn, user);
    return s->error;
}
uint32_t bienc_set_param_callback(bienc_state *s, bienc_param_fn fn, void *user)
{
    if (!s->error) bienc_slot_param_callback(s, fn, user);
    return s->error;
}

uint32_t bienc_set_error(bienc_state *s, uint32_t code) { return fail(s, code); }

void bienc_sink_slot(bienc_state *s, bienc_byte_fn fn, void *user)
{
    // A null function selects the null sink, so bienc_put_byte can call byte_cb without a test.
    s->byte_cb = fn ? fn : bienc_null_sink;
    s->byte_user = user;
}

void bienc_source_slot(bienc_state *s, bienc_line_fn fn, void *user)
{
    s->line_cb = fn ? fn : bienc_null_source;
    s->line_user = user;
}

void bienc_sink_slot_alt(bienc_state *s, bienc_byte_fn fn, void *user) { bienc_sink_slot(s, fn, user); }

void bienc_source_slot_alt(bienc_state *s, bienc_line_fn fn, void *user) { bienc_source_slot(s, fn, user); }

void bienc_slot_alloc(bienc_state *s, bienc_alloc_fn fn, void *user)
{
    s->alloc_cb = fn;
    s->alloc_user = user;
}

void bienc_slot_free(bienc_state *s, bienc_free_fn fn, void *user)
{
    s->free_cb = fn;
    s->free_user = user;
}

void bienc_slot_param_callback(bienc_state *s, bienc_param_fn fn, void *user)
{
    s->param_cb = fn;
    s->param_user = user;
}

void bienc_clear_pushback(bienc_state *s) { s->pushback_count = 0; }

// Nothing reaches the sink once an error is set, also when the sink itself set it (an abort).
void bienc_put_byte(bienc_state *s, uint8_t byte)
{
    if (!s->error) s->byte_cb(s, byte, s->byte_user);
}

// Adapter that lets a block sink stand in the byte callback slot, with the bienc_block_sink as
// user data. Its address also serves as the mark by which bienc_put_bytes recognises such a sink.
int bienc_block_sink_byte(bienc_state *s, int byte, void *user)
{
    const uint8_t b = static_cast<uint8_t>(byte);
    auto *sink = static_cast<bienc_block_sink *>(user);
    sink->write(s, &b, 1, sink->user);
    return 0;
}

void bienc_put_bytes(bienc_state *s, const uint8_t *bytes, size_t count)
{
    // A block sink gets the bytes in one call. Other sinks get them singly, and bienc_put_byte
    // stops passing them on once the sink sets an error.
    if (s->byte_cb == bienc_block_sink_byte) {
        if (!s->error && count) {
            auto *sink = static_cast<bienc_block_sink *>(s->byte_user);
            sink->write(s, bytes, count, sink->user);
        }
        return;
    }
    for (size_t i = 0; i < count; ++i) bienc_put_byte(s, bytes[i]);
}

void bienc_put_u32be(bienc_state *s, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) bienc_put_byte(s, static_cast<uint8_t>(value >> shift));
}

// Emits the 20 header bytes in the order bienc_read_bih reads them: four single bytes, three
// big-endian numbers, four single bytes. The fourth byte is a fixed 0, which the reader skips.
void bienc_write_bih(bienc_state *s)
{
    bienc_put_byte(s, s->dl);
    bienc_put_byte(s, s->d);
    bienc_put_byte(s, s->p);
    bienc_put_byte(s, 0);
    bienc_put_u32be(s, s->xd);
    bienc_put_u32be(s, s->yd);
    bienc_put_u32be(s, s->l0);
    bienc_put_byte(s, s->mx);
    bienc_put_byte(s, s->my);
    bienc_put_byte(s, s->order);
    bienc_put_byte(s, s->options);
}

uint32_t bienc_check_params(bienc_state *s)
{
    // Negotiation starts from a proposal for each of nine fields and lets the callback change it.
    // The results replace the current fields even without a callback, for instance MX becomes 127.
    // They then go through the same checks as values set directly.
    if (s->negotiate) {
        const bool mode3 = s->mode == 3;
        uint32_t proposals[9] = {
            0,
            0,
            mode3 ? s->p : 1u,
            s->xd,
            s->yd ? s->yd : 0xFFFFFFFFu,
            s->mode == 1 ? 128u : (s->l0 ? s->l0 : 0xFFFFFFFFu),
            127,
            0,
            1,
        };
        // Both arrays use the same field numbers, which are also the callback's second argument; a
        // field added to one must be added to the other and to the assignments below.
        const uint32_t current[9] = {s->dl, s->d, s->p, s->xd, s->yd, s->l0, s->mx, s->my,
                                     (s->options & BIENC_VLENGTH) ? 1u : 0u};
        for (uint32_t f = 0; f < 9; ++f)
            if (s->param_cb) s->param_cb(s, f, current[f], &proposals[f], s->param_user);
        s->dl = static_cast<uint8_t>(proposals[0]);
        s->d = static_cast<uint8_t>(proposals[1]);
        s->p = static_cast<uint8_t>(proposals[2]);
        s->xd = proposals[3];
        s->yd = proposals[4];
        s->l0 = proposals[5];
        s->mx = static_cast<uint8_t>(proposals[6]);
        s->my = static_cast<uint8_t>(proposals[7]);
        s->options = static_cast<uint8_t>(proposals[8] ? (s->options | BIENC_VLENGTH) : (s->options & ~BIENC_VLENGTH));
    }
    if (s->dl != 0) return fail(s, BIENC_E_DL);
    if (s->d != 0) return fail(s, BIENC_E_D);
    if (s->mode == 3 ? (s->p < 1 || s->p > 35) : s->p != 1) return fail(s, BIENC_E_PLANES);
    if (s->xd == 0 || block_size(s) == 0) return fail(s, BIENC_E_SIZE);
    if (s->yd == 0) return fail(s, BIENC_E_YD);
    // Zero heights and stripe lengths must be refused before the next check, which subtracts 1
    // from yd and divides by L0.
    if (s->l0 == 0) return fail(s, BIENC_E_L0);
    // The line counter reaches L0 times the stripe count; it must stay a 32-bit number.
    if (uint64_t{s->l0} * ((s->yd - 1) / s->l0 + 1) > UINT32_MAX) return fail(s, BIENC_E_SIZE);
    if (s->mx > 127) return fail(s, BIENC_E_MX);
    if (s->my != 0) return fail(s, BIENC_E_MY);
    if (!order_valid(s->order)) return fail(s, BIENC_E_ORDER);
    return s->error;
}

uint32_t bienc_alloc_lines(bienc_state *s)
{
    // bienc_start calls this before the parameters are checked, so the plane count is tested here
    // against the size of the planes array. Mode 3 allows up to 35 planes by itself.
    if (s->p > BIENC_MAX_PLANES) return fail(s, BIENC_E_PLANES);
    const uint32_t size = block_size(s);
    if (size == 0) return fail(s, BIENC_E_SIZE);
    if (s->lines) {
        // A held block is handed out again only before coding has begun.
        if (s->state == BIENC_S_INIT || s->state == BIENC_S_HEADER) hand_out_slots(s);
        return s->error;
    }
    if (!s->alloc_cb) return fail(s, BIENC_E_LINES);
    s->lines = static_cast<uint8_t *>(s->alloc_cb(size, s->alloc_user));
    if (!s->lines) return fail(s, BIENC_E_LINES);
    hand_out_slots(s);
    return s->error;
}

uint32_t bienc_free_lines(bienc_state *s)
{
    // Having no block is no error, so a second call does nothing. After the release the slot
    // pointers become null, which bienc_copy_line_out and bienc_repeat_line test for.
    if (!s->lines) return s->error;
    if (!s->free_cb) return fail(s, BIENC_E_LINES);
    s->free_cb(s->lines, s->free_user);
    s->lines = nullptr;
    s->slot_cur = s->slot_above = s->slot_two_above = nullptr;
    for (bienc_plane &p : s->planes) p.saved_above = p.saved_two_above = nullptr;
    return s->error;
}

uint32_t bienc_write_header(bienc_state *s)
{
    if (s->error) return s->error;
    if (s->state != BIENC_S_INIT) return fail(s, BIENC_E_STATE);
    if (bienc_check_params(s)) return s->error;
    bienc_write_bih(s);
    s->state = BIENC_S_HEADER;
    return s->error;
}

// Makes the state ready for lines. From the initial state it checks the parameters but writes no
// header bytes; a stream with a header needs bienc_write_header first.
uint32_t bienc_start(bienc_state *s)
{
    bienc_alloc_lines(s);
    if (s->error) return s->error;
    if (s->state == BIENC_S_INIT) {
        if (bienc_check_params(s)) return s->error;
        s->state = BIENC_S_HEADER;
    }
    if (s->state != BIENC_S_HEADER) return fail(s, BIENC_E_STATE);
    s->state = BIENC_S_READY;
    return s->error;
}

// Codes one line of the current plane. The coder's registers are loaded from the state, the line
// is copied into its slot, typical prediction may settle it with a single decision, and otherwise
// its pixels are coded. Then the coder is stored, a full stripe is closed, and the counters move
// on. A null line is coded as white.
uint32_t bienc_encode_line(bienc_state *s, const uint8_t *line)
{
    if (s->error) return s->error;
    if (s->state & ~kAllowedCoding) return fail(s, BIENC_E_STATE);
    // Lines past the end of the image are ignored without an error.
    if (s->line_index >= s->yd) return 0;
    if (s->line_index == 0) s->state = BIENC_S_READY;
    bienc_plane &pl = s->planes[s->plane_index];
    const bool stripe_start = s->line_index % s->l0 == 0;
    bienc_qm::Coder k;
    k.load(s, pl);
    if (stripe_start) {
        // A stripe after a reset also forgets the learned probabilities, the typical-prediction
        // state and the adaptive pixel's place.
        if (pl.reset) {
            pl.tp_prev = 0x80;
            pl.tx = 0;
            pl.ty = 0;
            std::memset(pl.cx, 0, sizeof pl.cx);
        }
        s->state = BIENC_S_STRIPE;
        k.restart();
    }
    setup_line(s, pl, stripe_start);
    load_line(s, line);
    const uint32_t nb = line_bytes(s->xd);
    uint8_t *cur = s->slot_cur + kSlotMargin;
    const uint8_t *above = s->slot_above + kSlotMargin;
    bool code_pixels = true;
    if (s->options & BIENC_TPBON) {
        // The coded bit tells whether this line matches the previous one in being equal or unequal
        // to the line above. After a reset, two white lines and a black one give 0, 1, 0, and only
        // the black line's pixels are coded.
        const uint8_t differs = std::memcmp(cur, above, nb) ? 0x80 : 0;
        const uint32_t tp_cx = (s->options & BIENC_LRLTWO) ? kTpContextTwo : kTpContextThree;
        k.code(pl.cx + tp_cx, differs == pl.tp_prev ? 1u : 0u);
        pl.tp_prev = differs;
        code_pixels = differs != 0;
    }
    if (code_pixels) {
        // A white line under white lines (a null line is white): every context is 0 and every
        // pixel white, the line's decisions one run.
        const uint8_t *two_above = s->slot_two_above + kSlotMargin;
        // With a null line cur is all zero, so equality with it means white. The two-line template
        // does not use the line two above, so that one may hold anything.
        if (!line && std::memcmp(above, cur, nb) == 0 &&
            ((s->options & BIENC_LRLTWO) || std::memcmp(two_above, cur, nb) == 0))
            k.code_zeros(pl.cx, s->xd);
        else
            bienc_qm::code_line(s, k, pl.cx, cur, above, two_above);
    }
    // Must precede stripe_end, whose flush works on the stored state and not on k.
    k.store(pl);
    const uint32_t in_stripe = s->line_index % s->l0;
    if ((in_stripe == s->l0 - 1 || s->line_index == s->yd - 1) && s->state == BIENC_S_STRIPE) stripe_end(s);
    next_line(s, pl);
    return s->error;
}

// Queues a move of the adaptive pixel for the coming stripe and writes its marker at once. line
// counts from the start of the stripe, as setup_line compares it with the line's place in the
// stripe.
uint32_t bienc_atmove(bienc_state *s, uint32_t line, int tx)
{
    if (s->error) return s->error;
    // Only between stripes once the header is out: the marker belongs before the next stripe.
    if ((s->state != BIENC_S_HEADER && s->state != BIENC_S_READY) || s->line_index >= s->yd ||
        s->line_index % s->l0 != 0)
        return fail(s, BIENC_E_STATE);
    if (s->pending.count >= BIENC_PENDING_ATMOVES) return fail(s, BIENC_E_ATCOUNT);
    const int8_t stx = static_cast<int8_t>(tx);
    const int fixed_max = (s->options & BIENC_LRLTWO) ? 4 : 2;
    // Offsets from 1 to fixed_max are places the template's fixed pixels already use. Zero puts
    // the adaptive pixel back at its default place. MX is 0 by default, so other offsets need a
    // larger MX first.
    if (stx < 0 || stx > s->mx || (stx >= 1 && stx <= fixed_max)) return fail(s, BIENC_E_ATX);
    const uint8_t ty = 0;
    if (ty > s->my) return fail(s, BIENC_E_ATY);
    bienc_atmove_list &l = s->pending;
    // Insertion keeps the descending order that setup_line relies on. A move for a line already
    // listed goes before the older one, is taken after it, and so wins.
    uint32_t pos = 0;
    while (pos < l.count && l.line[pos] > line) ++pos;
    for (uint32_t i = l.count; i > pos; --i) {
        l.line[i] = l.line[i - 1];
        l.tx[i] = l.tx[i - 1];
        l.ty[i] = l.ty[i - 1];
    }
    l.line[pos] = line;
    l.tx[pos] = stx;
    l.ty[pos] = ty;
    ++l.count;
    write_marker(s, 0x06);
    bienc_put_u32be(s, line);
    bienc_put_byte(s, static_cast<uint8_t>(stx));
    bienc_put_byte(s, ty);
    return s->error;
}

uint32_t bienc_finish(bienc_state *s)
{
    // The line block is released on the error path too, so a caller ends every started image here.
    if (s->error || (s->state & ~kAllowedCoding)) {
        if (!s->error) fail(s, BIENC_E_STATE);
        bienc_free_lines(s);
        return s->error;
    }
    // An image that ends early is valid only if its options announced a variable length. If 200 of
    // 300 lines came, the open stripe is closed first, then FF 05 00 00 00 C8 gives the real
    // height. Written before the stripe's end, that marker would fall inside coded data.
    if (s->line_index < s->yd) {
        if (s->state == BIENC_S_STRIPE) stripe_end(s);
        if (!(s->options & BIENC_VLENGTH)) {
            fail(s, BIENC_E_SHORT);
        } else {
            write_marker(s, 0x05);
            bienc_put_u32be(s, s->line_index);
        }
    }
    s->state = BIENC_S_DONE;
    return bienc_free_lines(s);
}

const uint8_t *bienc_pull_line(bienc_state *s) { return s->line_cb(s, s->line_user); }

const uint8_t *bienc_pull_line_alt(bienc_state *s) { return bienc_pull_line(s); }

// Pulls the whole image from the line source. The source is asked once per line and plane, in
// coding order, so with interleaved stripes it has to follow the plane and stripe getters. A null
// line ends the image here, whereas bienc_encode_line takes it as white.
uint32_t bienc_encode_image(bienc_state *s)
{
    if (bienc_start(s)) {
        bienc_free_lines(s);
        return s->error;
    }
    while (!s->error && s->line_index < s->yd) {
        const uint8_t *line = bienc_pull_line(s);
        if (!line) break;
        bienc_encode_line(s, line);
    }
    return bienc_finish(s);
}

// Getters.
#define BIENC_GETTER(name, expr) \
    uint32_t name(const bienc_state *s) { return s->error ? 0 : static_cast<uint32_t>(expr); }
// After an error these getters return 0, which can also be a real value; bienc_get_error tells the
// two apart.
BIENC_GETTER(bienc_get_xd, s->xd)
BIENC_GETTER(bienc_get_yd, s->yd)
BIENC_GETTER(bienc_get_l0, s->l0)
BIENC_GETTER(bienc_get_planes, s->p)
BIENC_GETTER(bienc_get_mx, s->mx)
BIENC_GETTER(bienc_get_order, s->order)
BIENC_GETTER(bienc_get_options, s->options)
BIENC_GETTER(bienc_get_line_bytes, line_bytes(s->xd))
BIENC_GETTER(bienc_get_plane_index, s->plane_index)
BIENC_GETTER(bienc_get_stripe_index, s->stripe_index)
BIENC_GETTER(bienc_get_stripe_line, s->line_index >= s->yd ? s->l0 : (s->l0 ? s->line_index % s->l0 : 0))
BIENC_GETTER(bienc_get_line_index, s->line_index < s->yd ? s->line_index : s->yd)
#undef BIENC_GETTER

uint32_t bienc_get_error(const bienc_state *s) { return s->error; }

// Reader side.
int bienc_read_byte(bienc_state *s)
{
    // Pushed-back bytes come out last in, first out. A count beyond the buffer is dropped rather
    // than used as an index.
    if (s->pushback_count > 0 && s->pushback_count <= sizeof s->pushback) return s->pushback[--s->pushback_count];
    s->pushback_count = 0;
    // A byte of -1 asks the callback for input; reading and writing share one callback slot.
    return s->byte_cb(s, -1, s->byte_user);
}

uint32_t bienc_read_u32be(bienc_state *s, uint32_t *value)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        uint8_t b;
        if (!read_header_byte(s, &b)) return s->error;
        v = (v << 8) | b;
    }
    *value = v;
    return s->error;
}

uint32_t bienc_read_bih(bienc_state *s)
{
    if (s->error) return s->error;
    if (s->state != BIENC_S_INIT) return fail(s, BIENC_E_STATE);
    // The header is collected in locals first, so one that breaks off leaves the parameters as
    // they were.
    uint8_t head[4], tail[4];
    uint32_t xd = 0, yd = 0, l0 = 0;
    for (uint8_t &b : head)
        if (!read_header_byte(s, &b)) return s->error;
    if (bienc_read_u32be(s, &xd) || bienc_read_u32be(s, &yd) || bienc_read_u32be(s, &l0)) return s->error;
    for (uint8_t &b : tail)
        if (!read_header_byte(s, &b)) return s->error;
    s->dl = head[0];
    s->d = head[1];
    s->p = head[2];
    s->xd = xd;
    s->yd = yd;
    s->l0 = l0;
    s->mx = tail[0];
    s->my = tail[1];
    s->order = tail[2];
    s->options = tail[3];
    return bienc_check_params(s);
}

// Takes over the height from a new-length marker, which is allowed only when the options announced
// a variable length.
uint32_t bienc_newlen_received(bienc_state *s, uint32_t yd)
{
    if (s->error) return s->error;
    if (!(s->options & BIENC_VLENGTH)) return fail(s, BIENC_E_SHORT);
    if (yd == 0) return fail(s, BIENC_E_YD);
    s->yd = yd;
    return s->error;
}

uint32_t bienc_copy_line_out(const bienc_state *s, uint8_t *out)
{
    if (s->error) return s->error;
    // After the last plane plane_index equals p, and plane 0 is used instead. A missing block is
    // returned as an error but not recorded, since the state is const.
    const bienc_plane &pl = s->planes[s->plane_index < s->p ? s->plane_index : 0];
    if (!pl.saved_above) return BIENC_E_LINES;
    std::memcpy(out, pl.saved_above + kSlotMargin, line_bytes(s->xd));
    return 0;
}

uint32_t bienc_repeat_line(bienc_state *s)
{
    if (s->error) return s->error;
    if ((s->state & ~kAllowedCoding) || s->plane_index >= s->p) return fail(s, BIENC_E_STATE);
    const bienc_plane &pl = s->planes[s->plane_index];
    if (!pl.saved_above) return fail(s, BIENC_E_LINES);
    return bienc_encode_line(s, pl.saved_above + kSlotMargin);
}

} // extern "C"
