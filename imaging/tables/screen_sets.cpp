/*
 * Description tables of the built-in screen sets: (width in bytes, height, shift) for cyan,
 * magenta, yellow and black. The matrices themselves come from imaging/tables/screen_gen.cc.
 */
#include "kmv_halftone.h"

extern "C" {
#define KMV_DEFINE_SCREEN_SET(name, ...) const int32_t name[12] = {__VA_ARGS__};
KMV_SCREEN_SETS(KMV_DEFINE_SCREEN_SET)
#undef KMV_DEFINE_SCREEN_SET
}
