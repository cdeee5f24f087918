// lcms2 as the oracle of the tetrahedral lookup: the same sampled table as a
// floating-point CLUT stage of an lcms2 pipeline, evaluated at the grid
// position of a pixel. lcms2 interpolates three-input tables tetrahedrally and
// keeps the fraction (its integer paths round to nearest); the library
// truncates its weighted sum, whose weights are whole 128ths. So the library's
// level is the floor of lcms2's value: equal to lcms2's rounded level or one
// below it, never above.
#ifndef JOMVP_COLOR_LCMS_ORACLE_H
#define JOMVP_COLOR_LCMS_ORACLE_H

#include <lcms2.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace jomvptest {

class LcmsTetra {
public:
    // nodes: g^3 entries of 4 bytes, R outermost and B innermost (lcms2's
    // order too: the first input varies slowest); all four bytes are outputs.
    LcmsTetra(const uint8_t* nodes, int g) : grid_(g)
    {
        std::vector<cmsFloat32Number> clut(4u * g * g * g);
        for (size_t i = 0; i < clut.size(); ++i)
            clut[i] = static_cast<cmsFloat32Number>(nodes[i] / 255.0);
        pipe_ = cmsPipelineAlloc(nullptr, 3, 4);
        cmsPipelineInsertStage(pipe_, cmsAT_END,
                               cmsStageAllocCLutFloat(nullptr, static_cast<cmsUInt32Number>(g), 3, 4, clut.data()));
    }
    ~LcmsTetra() { cmsPipelineFree(pipe_); }
    LcmsTetra(const LcmsTetra&) = delete;
    LcmsTetra& operator=(const LcmsTetra&) = delete;

    // lcms2's value, in levels, of the four channels at pixel (r, g, b). Grid
    // node t stands for level t * 256 / (g - 1) (ascending) or 255 minus that
    // (descending); lcms2 spreads its input 0..1 over nodes 0..g-1, so the
    // level v sits at lcms2 input v / 256.
    std::array<double, 4> At(int r, int g, int b, bool descending) const
    {
        auto in = [&](int v) { return static_cast<cmsFloat32Number>((descending ? 255 - v : v) / 256.0); };
        const cmsFloat32Number input[3] = {in(r), in(g), in(b)};
        cmsFloat32Number out[4];
        cmsPipelineEvalFloat(input, out, pipe_);
        std::array<double, 4> v;
        for (int c = 0; c < 4; ++c)
            v[c] = out[c] * 255.0;
        return v;
    }

    // The library's 8-bit result: lcms2's value truncated. The exact value is
    // a whole number of 128ths, so lcms2's float error (far below 1/256) is
    // taken up before truncating.
    std::array<int, 4> Truncated(int r, int g, int b, bool descending) const
    {
        const std::array<double, 4> v = At(r, g, b, descending);
        std::array<int, 4> t;
        for (int c = 0; c < 4; ++c)
            t[c] = static_cast<int>(std::floor(v[c] + 1.0 / 256));
        return t;
    }

    int Grid() const { return grid_; }

private:
    int grid_;
    cmsPipeline* pipe_;
};

} // namespace jomvptest

#endif
