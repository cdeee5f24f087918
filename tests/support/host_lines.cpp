/*
 * Records what the library sends through its line callbacks. The callbacks carry no context
 * argument, so one template instance per slot number ties each function pointer to its own
 * Capture. UseCapture puts a slot's pointers into the settings, and Captured and LineBytes read
 * the record afterwards. ResetCapture has to set the line size before the job starts, because the
 * buffer and the kept lines are both sized by it.
 */
#include "host_lines.h"

namespace jomvptest {
namespace {

Capture captures[4];

// Each buffer is filled with 0xA5 and has room behind the line, so that
// bytes the library leaves alone and writes past the line show.
template <int K>
uint8_t* GetBuffer()
{
    Capture& c = captures[K];
    c.getCalls++;
    c.buffer.assign(c.lineSize + 64, 0xA5);
    return c.buffer.data();
}

template <int K>
void PutLine(int left, int right, int left2, int right2)
{
    Capture& c = captures[K];
    // Copies the line, since the next GetBuffer call refills the same buffer. A buffer must have
    // been handed out first.
    c.lines.push_back({std::vector<uint8_t>(c.buffer.begin(), c.buffer.begin() + static_cast<long>(c.lineSize)),
                       left, right, left2, right2});
}

template <int K>
void SkipLines(int lines)
{
    captures[K].skips.push_back(lines);
}

const KMVGetLineBufferFn kGet[4] = {GetBuffer<0>, GetBuffer<1>, GetBuffer<2>, GetBuffer<3>};
const KMVPutLineFn kPut[4] = {PutLine<0>, PutLine<1>, PutLine<2>, PutLine<3>};
const KMVSkipLinesFn kSkip[4] = {SkipLines<0>, SkipLines<1>, SkipLines<2>, SkipLines<3>};

}  // namespace

Capture& Captured(int k)
{
    return captures[k];
}

void ResetCapture(int k, size_t lineSize)
{
    captures[k] = Capture{};
    captures[k].lineSize = lineSize;
}

std::vector<std::vector<uint8_t>> LineBytes(int k)
{
    std::vector<std::vector<uint8_t>> bytes;
    for (const OutLine& line : captures[k].lines)
        bytes.push_back(line.data);
    return bytes;
}

void UseCapture(HTSettings& settings, int k, bool withSkip)
{
    settings.GetLineBuffer = kGet[k];
    settings.PutLine = kPut[k];
    settings.SkipLines = withSkip ? kSkip[k] : nullptr;
}

}  // namespace jomvptest
