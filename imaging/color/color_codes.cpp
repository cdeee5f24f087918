// Colour codes and the channel count of each.
#include "kmvcms.h"

// Maps a colour code to its channel count: CMYCM, CMYKCM and CMYKCMY are numerically their own
// counts, and unlisted codes give three.
extern "C" int ChannelNumber(int code)
{
    switch (code) {
    case KMV_COLOR_GRAY:
    case KMV_COLOR_KEY:
    case KMV_COLOR_GRAY16:
        return 1;
    case KMV_COLOR_CMYK:
    case KMV_COLOR_COLOR4:
    case KMV_COLOR_BGRA:
        return 4;
    case KMV_COLOR_CMYCM:
    case KMV_COLOR_CMYKCM:
    case KMV_COLOR_CMYKCMY:
        return code;
    default:
        return 3;
    }
}
