/* bienc: the filter's ITU-T T.82 (JBIG) bi-level image encoder.
 *
 * Lowest resolution layer only (DL = D = 0), one or more bit planes, stripes of L0 lines each
 * ended by SDRST, the two-line or three-line template, optional typical prediction, adaptive
 * template moves and NEWLEN. A push encoder: set the parameters, write the header, start, hand
 * over one line at a time, finish. Every output byte leaves through the byte sink; all state is
 * in one caller-owned record. Every call returns the record's error word.
 *
 * Typical use (one plane, two-line template, reset after every stripe):
 *
 *     bienc_state st{};                       // value-initialised: bienc_init reads its error word
 *     bienc_init(&st, 0, BIENC_IFACE_A, BIENC_IFACE_B, sizeof(bienc_state));
 *     bienc_set_size(&st, xd, yd); bienc_set_planes(&st, 1); bienc_set_l0(&st, l0);
 *     bienc_set_order(&st, 0); bienc_set_options(&st, BIENC_LRLTWO);
 *     bienc_set_alloc(&st, alloc, user); bienc_set_free(&st, release, user);
 *     bienc_set_sink(&st, sink, user);
 *     bienc_write_header(&st); bienc_start(&st);
 *     for (y = 0; y < yd; ++y) bienc_encode_line(&st, line[y]);
 *     bienc_finish(&st);
 */
#ifndef ZOSL_T82_BIENC_H
#define ZOSL_T82_BIENC_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Interface version numbers that bienc_init requires next to the record size. */
#define BIENC_IFACE_A 1u
#define BIENC_IFACE_B 5u

/* Error words. */
#define BIENC_OK 0u
#define BIENC_E_IFACE 1u      /* bienc_init got another version triple or record size */
#define BIENC_E_STATE 3u      /* call not allowed in the current state */
#define BIENC_E_NOSOURCE 4u   /* the default line source was asked for a line */
#define BIENC_E_LINES 5u      /* no line block obtained, or a held block cannot be returned */
#define BIENC_E_ORDER 6u      /* ORDER is not one of T.82's plane and stripe orders */
#define BIENC_E_HEADER 7u     /* the byte source ended inside the 20 header bytes */
#define BIENC_E_ATCOUNT 9u    /* more than 4 ATMOVE requests pending */
#define BIENC_E_SHORT 10u     /* the image ended short and VLENGTH is not set */
#define BIENC_E_DL 11u        /* DL != 0 */
#define BIENC_E_D 12u         /* D != 0 */
#define BIENC_E_PLANES 13u    /* P out of range */
#define BIENC_E_SIZE 14u      /* XD = 0, or XD, YD and L0 too large for the line block or stripes */
#define BIENC_E_YD 15u        /* YD = 0 */
#define BIENC_E_L0 16u        /* L0 = 0 */
#define BIENC_E_MX 17u        /* MX > 127 */
#define BIENC_E_MY 18u        /* MY != 0 */
#define BIENC_E_ATX 19u       /* ATMOVE tx out of range */
#define BIENC_E_ATY 20u       /* ATMOVE ty greater than MY */

/* State words. */
#define BIENC_S_INIT 0x8001u
#define BIENC_S_HEADER 0x8002u
#define BIENC_S_READY 0x8008u
#define BIENC_S_STRIPE 0x8010u
#define BIENC_S_DONE 0x8020u

/* OPTIONS bits read by the encoder (the others go to the header only). */
#define BIENC_LRLTWO 0x40u
#define BIENC_VLENGTH 0x20u
#define BIENC_TPBON 0x08u
/* ORDER bits. */
#define BIENC_HITOLO 0x08u
#define BIENC_SEQ 0x04u
#define BIENC_ILEAVE 0x02u
#define BIENC_SMID 0x01u

#define BIENC_MAX_PLANES 36
#define BIENC_MAX_ATMOVES 64
#define BIENC_PENDING_ATMOVES 4
#define BIENC_CONTEXTS 1024

typedef struct bienc_state bienc_state;

/* Byte callback: as the sink, called with every output byte (0..255), result ignored; as the
 * header reader's source, called with -1 and returns the next byte or a negative value. */
typedef int (*bienc_byte_fn)(bienc_state *state, int byte, void *user);
/* A sink that takes whole runs of bytes: given to bienc_set_sink as the byte callback
 * bienc_block_sink_byte with a bienc_block_sink as its user word. The coded data of a line then
 * reach write in runs (the same bytes in the same order); header and marker bytes come one at a
 * time. write may set an error (bienc_set_error); nothing reaches it after that. */
typedef void (*bienc_block_fn)(bienc_state *state, const uint8_t *bytes, size_t count, void *user);
typedef struct bienc_block_sink {
    bienc_block_fn write;
    void *user;
} bienc_block_sink;
/* Line source of the pull variant: returns the next line of the image, or null for none. */
typedef const uint8_t *(*bienc_line_fn)(bienc_state *state, void *user);
/* Parameter callback of the negotiation: may change *proposal. */
typedef void (*bienc_param_fn)(bienc_state *state, uint32_t field, uint32_t current, uint32_t *proposal,
                               void *user);
typedef void *(*bienc_alloc_fn)(size_t size, void *user);
typedef void (*bienc_free_fn)(void *block, void *user);

typedef struct bienc_atmove_list {
    uint8_t count;
    uint32_t line[BIENC_MAX_ATMOVES]; /* line within the stripe, latest first */
    int8_t tx[BIENC_MAX_ATMOVES];
    uint8_t ty[BIENC_MAX_ATMOVES];
} bienc_atmove_list;

typedef struct bienc_plane {
    uint8_t reset;   /* 1: the next stripe restarts the contexts and sees white above */
    uint8_t tp_prev; /* 0x80 when the previous line differed from its predecessor */
    bienc_atmove_list at;
    int8_t tx; /* current adaptive-template offsets; 0, 0 = default position */
    uint8_t ty;
    uint8_t *saved_above;
    uint8_t *saved_two_above;
    uint32_t a, c, ct, held_zeros, sc, buffer; /* coder registers */
    uint8_t cx[BIENC_CONTEXTS];                /* bit 7 MPS, bits 0..6 probability state */
} bienc_plane;

struct bienc_state {
    uint32_t error;
    uint32_t mode;
    uint8_t negotiate;
    bienc_param_fn param_cb;
    void *param_user;
    bienc_alloc_fn alloc_cb;
    void *alloc_user;
    bienc_free_fn free_cb;
    void *free_user;
    uint8_t template_case; /* 0..2 two-line, 3..5 three-line; 0 and 3 default AT pixel */
    const uint8_t *cur_ptr;
    const uint8_t *above_ptr;
    const uint8_t *two_above_ptr;
    uint32_t win_cur, win_above, win_two_above;
    const uint8_t *at_ptr;
    uint32_t at_window;
    uint32_t at_shift;
    bienc_atmove_list pending;
    uint8_t dl, d, p, reserved;
    uint32_t xd, yd, l0;
    uint8_t mx, my, order, options;
    uint8_t *lines;
    uint8_t *slot_cur;
    uint8_t *slot_above;
    uint8_t *slot_two_above;
    uint32_t plane_index, stripe_index, line_index;
    bienc_plane planes[BIENC_MAX_PLANES];
    uint32_t state;
    uint8_t pushback[8];
    uint32_t pushback_count;
    bienc_byte_fn byte_cb;
    bienc_line_fn line_cb;
    void *byte_user;
    void *line_user;
};

#if defined(__i386__) && defined(__cplusplus)
static_assert(sizeof(bienc_plane) == 1452, "bienc_plane layout");
static_assert(sizeof(bienc_state) == 52816, "bienc_state layout");
#endif

/* Set-up and coding. bienc_init requires a = BIENC_IFACE_A, b = BIENC_IFACE_B and
 * size = sizeof(bienc_state); otherwise it only sets error 1 (when none is set), so the caller's
 * record must be value-initialised before the call. */
uint32_t bienc_init(bienc_state *s, uint32_t mode, uint32_t a, uint32_t b, uint32_t size);
uint32_t bienc_set_size(bienc_state *s, uint32_t xd, uint32_t yd);
uint32_t bienc_set_planes(bienc_state *s, uint8_t p);
uint32_t bienc_set_l0(bienc_state *s, uint32_t l0);
uint32_t bienc_set_order(bienc_state *s, uint8_t order);
uint32_t bienc_set_options(bienc_state *s, uint8_t options);
uint32_t bienc_set_mx(bienc_state *s, uint8_t mx);
uint32_t bienc_set_negotiate(bienc_state *s, uint8_t on);
uint32_t bienc_set_alloc(bienc_state *s, bienc_alloc_fn fn, void *user);
uint32_t bienc_set_free(bienc_state *s, bienc_free_fn fn, void *user);
uint32_t bienc_set_sink(bienc_state *s, bienc_byte_fn fn, void *user);
uint32_t bienc_set_source(bienc_state *s, bienc_line_fn fn, void *user);
uint32_t bienc_set_param_callback(bienc_state *s, bienc_param_fn fn, void *user);
uint32_t bienc_set_error(bienc_state *s, uint32_t code);
uint32_t bienc_write_header(bienc_state *s);
uint32_t bienc_start(bienc_state *s);
/* One line of ceil(XD / 8) bytes of the current plane; a null line is coded as white. Lines after
 * the last are ignored. With several planes, lines come in the stripe order that ORDER gives. */
uint32_t bienc_encode_line(bienc_state *s, const uint8_t *line);
/* Adaptive-template move for the next stripe: only once the header is written, between stripes
 * and before the last line (else error 3); the ATMOVE marker segment is written at once. */
uint32_t bienc_atmove(bienc_state *s, uint32_t line, int tx);
/* Ends the image and returns the line block. An image ended short gets NEWLEN (with VLENGTH)
 * after its last SDRST and nothing more. */
uint32_t bienc_finish(bienc_state *s);
uint32_t bienc_encode_image(bienc_state *s);

/* Getters: the field, or 0 while an error is set. */
uint32_t bienc_get_error(const bienc_state *s);
uint32_t bienc_get_xd(const bienc_state *s);
uint32_t bienc_get_yd(const bienc_state *s);
uint32_t bienc_get_l0(const bienc_state *s);
uint32_t bienc_get_planes(const bienc_state *s);
uint32_t bienc_get_mx(const bienc_state *s);
uint32_t bienc_get_order(const bienc_state *s);
uint32_t bienc_get_options(const bienc_state *s);
uint32_t bienc_get_line_bytes(const bienc_state *s);
uint32_t bienc_get_plane_index(const bienc_state *s);
uint32_t bienc_get_stripe_index(const bienc_state *s);
uint32_t bienc_get_stripe_line(const bienc_state *s);
uint32_t bienc_get_line_index(const bienc_state *s);

/* Internal steps, exported for the reader side and for tests. */
void bienc_reset_defaults(bienc_state *s, uint32_t mode);
uint32_t bienc_check_params(bienc_state *s);
uint32_t bienc_alloc_lines(bienc_state *s);
uint32_t bienc_free_lines(bienc_state *s);
void bienc_write_bih(bienc_state *s);
void bienc_put_byte(bienc_state *s, uint8_t byte);
void bienc_put_u32be(bienc_state *s, uint32_t value);
int bienc_null_sink(bienc_state *s, int byte, void *user);
/* The byte callback of a bienc_block_sink (user): one byte as a run of one. */
int bienc_block_sink_byte(bienc_state *s, int byte, void *user);
/* Bytes to the sink in order, as a run to a block sink (nothing while an error is set). */
void bienc_put_bytes(bienc_state *s, const uint8_t *bytes, size_t count);
const uint8_t *bienc_null_source(bienc_state *s, void *user);
void bienc_clear_pushback(bienc_state *s);
void bienc_sink_slot(bienc_state *s, bienc_byte_fn fn, void *user);
void bienc_source_slot(bienc_state *s, bienc_line_fn fn, void *user);
void bienc_sink_slot_alt(bienc_state *s, bienc_byte_fn fn, void *user);
void bienc_source_slot_alt(bienc_state *s, bienc_line_fn fn, void *user);
void bienc_slot_alloc(bienc_state *s, bienc_alloc_fn fn, void *user);
void bienc_slot_free(bienc_state *s, bienc_free_fn fn, void *user);
void bienc_slot_param_callback(bienc_state *s, bienc_param_fn fn, void *user);
const uint8_t *bienc_pull_line(bienc_state *s);
const uint8_t *bienc_pull_line_alt(bienc_state *s);

/* Reader side: read the 20 header bytes back through the byte callback. */
int bienc_read_byte(bienc_state *s);
uint32_t bienc_read_u32be(bienc_state *s, uint32_t *value);
uint32_t bienc_read_bih(bienc_state *s);
uint32_t bienc_newlen_received(bienc_state *s, uint32_t yd);
uint32_t bienc_copy_line_out(const bienc_state *s, uint8_t *out);
uint32_t bienc_repeat_line(bienc_state *s);

/* QM coder of the current plane. */
void bienc_encode_decision(bienc_state *s, uint32_t cx, uint8_t pixel);
void bienc_emit_byte(bienc_state *s, uint32_t value);
void bienc_flush(bienc_state *s);

#ifdef __cplusplus
}
#endif

#endif
