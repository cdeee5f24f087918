// A converter's view of the line: the line view of the job with its colour
// record and the 16-bit views of the input and conversion lines.
#ifndef JOMVP_CONVERT_LINE_H
#define JOMVP_CONVERT_LINE_H

#include "core/line_view.h"
#include "kmv_color.h"

namespace kmv {

struct ColorLine : LineView {
    ColorConvertInfo* rec = nullptr;

    explicit ColorLine(int job) : LineView(job)
    {
        if (info != nullptr)
            rec = info->colorConvertRec;
    }
    uint16_t* In16() const { return rec && rec->in16 ? rec->in16 : reinterpret_cast<uint16_t*>(info->pixelLine); }
    uint16_t* Out16() const { return rec && rec->out16 ? rec->out16 : reinterpret_cast<uint16_t*>(info->convLine); }
};

// Runs body(line) when the job is active and ready(line) holds, then passes
// the line on.
template <typename L, typename Ready, typename Body>
void RunLine(int job, Ready ready, Body body)
{
    const L line(job);
    if (!line)
        return;
    if (ready(line))
        body(line);
    line.Pass();
}

} // namespace kmv

#endif
