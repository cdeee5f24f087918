// The line a converter works on: the job, its stage record, the active pixels
// (leftPixel..rightPixel cut to the line) and its 16-bit views.
#ifndef JOMVP_CONVERT_LINE_H
#define JOMVP_CONVERT_LINE_H

#include <algorithm>

#include "core/kmv_internal.h"
#include "kmv_color.h"

namespace kmv {

struct ConvertLine {
    SourceInfo* s = nullptr;
    ColorConvertInfo* rec = nullptr;
    int left = 0, right = -1;

    explicit ConvertLine(int job)
    {
        s = KmvJob(job);
        if (!s)
            return;
        rec = s->colorConvertRec;
        left = std::max(s->leftPixel, 0);
        right = std::min(s->rightPixel, s->pixelsPerLine - 1);
    }
    // The chain protocol: the line goes on to the next slot, once per call.
    void Pass() const
    {
        if (s)
            ++s->curSlot;
    }
    uint16_t* In16() const { return rec && rec->in16 ? rec->in16 : reinterpret_cast<uint16_t*>(s->pixelLine); }
    uint16_t* Out16() const { return rec && rec->out16 ? rec->out16 : reinterpret_cast<uint16_t*>(s->convLine); }
};

// Runs body(L) when the job is active and ready(L) holds, then passes the line on.
template <typename L, typename Ready, typename Body>
void RunLine(int job, Ready ready, Body body)
{
    const L line(job);
    if (!line.s)
        return;
    if (ready(line))
        body(line);
    line.Pass();
}

} // namespace kmv

#endif
