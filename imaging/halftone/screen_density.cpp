/*
 * Screen controls a host calls between CreateKMVCMS and the first line: the row phase of
 * line-phase jobs, the toner-save input curve, and the density correction of the colour
 * screens by tone curves built from the printer's density steps or the settings file.
 */
#include <algorithm>

#include "halftone/screen_internal.h"

namespace {

// Adjusts a job's shared screen record before its lines are screened: where the rows start,
// whether samples go through the toner-save curve, and the thresholds themselves. For the density
// correction, five control points per colour come from fixed positions, density steps or settings
// values, are joined into a 256-entry curve, and the curve then shifts the thresholds of that
// colour's matrix. The matrices are overwritten in place, so a second correction starts from the
// result of the first. Row phase and toner save are only stored here; the line functions apply
// them as they run.
enum { kYellow, kMagenta, kCyan, kBlack };

const char kColumns[] = "   Y,   M,   C,   K";

// Control points of one colour: anchor, Low, Mid, High, end.
struct Points {
    int in[5];
    int out[5];
};

// Each colour has 255 table entries for steps -127 to 127, so -128 would index one entry before
// its own.
int Step(signed char s)
{
    return s < -127 ? -127 : s;
}

// A control point moved by a settings-file value: the points are bytes, so the sum is taken
// modulo 256; it is formed in 64 bits, since the value may be anything an int holds.
int PointPlus(int point, int value)
{
    // For example 250 + 10 gives 4, and 51 - 60 gives 247.
    return static_cast<uint8_t>(static_cast<int64_t>(point) + value);
}

int Clamp(int v, int lo, int hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

// Joins the points by straight lines in integer arithmetic. With Low 51 to 51 and Mid 150 to 160,
// tone 100 becomes 51 + 49 * 109 / 99 = 104.
void BuildCurve(const Points& p, uint8_t* curve)
{
    // Starting from identity leaves tones below the anchor, and those in a skipped segment,
    // unchanged.
    for (int v = 0; v < 256; ++v)
        curve[v] = static_cast<uint8_t>(v);
    for (int seg = 0; seg < 4; ++seg) {
        const int in0 = p.in[seg], in1 = p.in[seg + 1];
        const int out0 = p.out[seg], out1 = p.out[seg + 1];
        // Settings values can make points equal or descending; skipping them also keeps the
        // division below from dividing by zero.
        if (in0 >= in1)
            continue;
        for (int v = in0; v <= in1; ++v)
            curve[v] = static_cast<uint8_t>(Clamp(out0 + ((v - in0) * (out1 - out0)) / (in1 - in0), 0, 255));
    }
}

// t' = 2 t - curve[t]: a curve that raises a tone lowers its thresholds. A threshold never
// drops to 0, which would print on white paper.
void CorrectMatrix(const uint8_t* src, uint8_t* dst, size_t bytes, const uint8_t* curve)
{
    for (size_t k = 0; k < bytes; ++k) {
        const int t = src[k];
        // If the curve raises 100 to 104, the threshold 100 becomes 96 and samples from 97 up
        // exceed it.
        dst[k] = static_cast<uint8_t>(Clamp(2 * t - curve[t], 1, 255));
    }
}

void LogFour(const char* label, const int* v)
{
    WriteTrcLogFile4(label, v[kYellow], v[kMagenta], v[kCyan], v[kBlack]);
}

} // namespace

// Each screened line adds the step to the phase, so start 3 and step 4 use rows 3, 7, 11, each
// modulo the tile height. A job without a screen record still gets the step back as success.
extern "C" int UpdateScreenThread(int job, int step, int start)
{
    SourceInfo* info = KmvJob(job);
    if (info == nullptr || step < 1 || start < 0) {
        WriteIntLogFile4("UpdateScreenFail", job, step, start, step);
        return -1;
    }
    if (info->screenRec != nullptr) {
        info->screenRec->rowPhase = start;
        info->screenRec->rowStep = step;
    }
    WriteIntLogFile4("UpdateScreenThread", job, step, start, step);
    return step;
}

// Passing 0 leaves a toner-save flag that is already set as it is.
extern "C" int UpdateScreenTRC(int job, const signed char* adj)
{
    return UpdateScreenTonerTRC(job, 0, adj);
}

extern "C" int UpdateScreenTonerTRC(int job, int tonerSave, const signed char* adj)
{
    SourceInfo* info = KmvJob(job);
    if (info == nullptr)
        return -3;
    // Set ahead of the later exits, so single-channel jobs and calls without density steps get it
    // too.
    if (tonerSave == 1) {
        if (info->screenRec != nullptr)
            info->screenRec->tonerSave = 1;
        WriteStrLogFile("TonerSaveMode", "Enable");
        WriteTrcLogFile("TonerSaveMode", "Enable");
    }
    if (SingleChannelCode(info->HTColorO)) {
        WriteStrLogFile("UpdateScreenTRC", "Screen Mono");
        return job;
    }
    // Low, Mid and High offsets take four values each, one per colour; the last four are input
    // positions common to all colours.
    int values[16] = {};
    int mode = VerifySettingFile(2, values);
    // The record is looked up afresh, so no pointer from before the settings read is used after
    // it.
    info = KmvJob(job);
    if (info == nullptr)
        return -3;
    if (mode != 1 && mode != 2)
        mode = 0;
    // The steps are required in every mode, since the log below reads all twelve.
    if (adj == nullptr) {
        WriteStrLogFile("UpdateScreenTRC", "TRC NULL");
        return -1;
    }
    if (info->screenRec == nullptr || info->halftoneRec == nullptr) {
        WriteStrLogFile("UpdateScreenTRC", "Screen NULL");
        return -2;
    }
    ScreenInfo& pub = *info->screenRec;
    const int channels = info->halftoneRec->channels;

    static const int kMidIn[4] = {150, 156, 153, 135};
    static const int kHighIn[4] = {194, 199, 199, 173};
    Points pts[4];
    for (int i = 0; i < 4; ++i) {
        pts[i].in[0] = 5;
        pts[i].in[1] = 51;
        pts[i].in[2] = kMidIn[i];
        pts[i].in[3] = kHighIn[i];
        pts[i].in[4] = 255;
        for (int k = 0; k < 5; ++k)
            pts[i].out[k] = pts[i].in[k];
    }

    // The steps arrive as Mid, Low, High, each in yellow, magenta, cyan, black order. Other
    // channel counts keep the identity points here.
    if (channels == 4) {
        WriteIntLogFile4("InputTRCMid", adj[0], adj[1], adj[2], adj[3]);
        WriteIntLogFile4("InputTRCLow", adj[4], adj[5], adj[6], adj[7]);
        WriteIntLogFile4("InputTRCHign", adj[8], adj[9], adj[10], adj[11]);
        const bool fine = info->mediaQ == 2;
        const int8_t* low = fine ? FinenessCMYKLow : NormalCMYKLow;
        const int8_t* mid = fine ? FinenessCMYKMid : NormalCMYKMid;
        const int8_t* high = fine ? FinenessCMYKHigh : NormalCMYKHigh;
        for (int i = 0; i < 4; ++i) {
            pts[i].out[2] = pts[i].in[2] + mid[i * 255 + 127 + Step(adj[i])];
            pts[i].out[1] = pts[i].in[1] + low[i * 255 + 127 + Step(adj[4 + i])];
            pts[i].out[3] = pts[i].in[3] + high[i * 255 + 127 + Step(adj[8 + i])];
        }
    }

    // Identity points discard the steps and override settings offsets. The matrices still pass
    // through the correction, where 2t - t keeps every threshold except 0, which becomes 1.
    if (mode == 1 || info->mediaQ == 3 || info->mediaQ == 4) {
        for (int i = 0; i < 4; ++i)
            for (int k = 0; k < 5; ++k)
                pts[i].out[k] = pts[i].in[k];
        WriteStrLogFile("UpdateScreenTRC", "Screen Default");
        WriteTrcLogFile("TRC: Disable", kColumns);
    } else if (mode == 2) {
        for (int i = 0; i < 4; ++i) {
            // Only the first four inputs are replaced; the end point stays 255 to 255.
            for (int k = 0; k < 4; ++k)
                pts[i].in[k] = static_cast<uint8_t>(values[12 + k]);
            pts[i].out[0] = pts[i].in[0];
            pts[i].out[1] = PointPlus(pts[i].in[1], values[i]);
            pts[i].out[2] = PointPlus(pts[i].in[2], values[4 + i]);
            pts[i].out[3] = PointPlus(pts[i].in[3], values[8 + i]);
        }
        WriteTrcLogFile("TRC: User Define", kColumns);
    } else {
        WriteTrcLogFile(info->mediaQ == 2 ? "Screen: Fineness" : "Screen: Standard", kColumns);
    }

    // Here step is the offset of the row's four values in adj, and point the index into the
    // control points.
    const struct {
        const char* label[4];
        int point;
        int step;
    } kRows[3] = {
        {{"Low: Delta RADC ", "Low: Delta TRC  ", "Low: TRC_IN     ", "Low: TRC_OUT    "}, 1, 4},
        {{"Mid: Delta RADC ", "Mid: Delta TRC  ", "Mid: TRC_IN     ", "Mid: TRC_OUT    "}, 2, 0},
        {{"High:Delta RADC ", "High:Delta TRC  ", "High:TRC_IN     ", "High:TRC_OUT    "}, 3, 8},
    };
    for (const auto& row : kRows) {
        int steps[4], delta[4], in[4], out[4];
        for (int i = 0; i < 4; ++i) {
            steps[i] = adj[row.step + i];
            in[i] = pts[i].in[row.point];
            out[i] = pts[i].out[row.point];
            delta[i] = out[i] - in[i];
        }
        LogFour(row.label[0], steps);
        LogFour(row.label[1], delta);
        LogFour(row.label[2], in);
        LogFour(row.label[3], out);
    }

    uint8_t curves[4][256];
    for (int i = 0; i < 4; ++i)
        BuildCurve(pts[i], curves[i]);

    // Matrices are numbered cyan, magenta, yellow, black; curves yellow, magenta, cyan, black.
    static const int kCurveOfMatrix[4] = {kCyan, kMagenta, kYellow, kBlack};
    const int16_t* geo = pub.tileGeometry;
    for (int c = 0; c < channels; ++c) {
        const int i = c >= 4 ? c - 4 : c;
        const uint8_t* curve = curves[kCurveOfMatrix[i]];
        uint8_t* dst = pub.matrices[c];
        const uint8_t* src = pub.matrices[i];
        // A negative tile dimension counts as 0, so nothing is corrected.
        const size_t bytes = static_cast<size_t>(std::max(0, static_cast<int>(geo[2 * c]))) *
                             static_cast<size_t>(std::max(0, static_cast<int>(geo[2 * c + 1])));
        const bool sameSize = geo[2 * c] == geo[2 * i] && geo[2 * c + 1] == geo[2 * i + 1];
        if (dst == nullptr || src == nullptr || !sameSize)
            continue;
        CorrectMatrix(src, dst, bytes, curve);
    }
    return job;
}
