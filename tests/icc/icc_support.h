// Helpers of the ICC tests: the real profiles the set-up installs, a writer
// of small version 2 profiles made by the tests themselves, lcms2 as the
// oracle, and a private working directory.
#ifndef JOMVP_TESTS_ICC_SUPPORT_H
#define JOMVP_TESTS_ICC_SUPPORT_H

#include <gtest/gtest.h>
#include <lcms2.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "kmv_icc.h"
#include "test_files.h"

namespace jomvptest {

using Bytes = std::vector<uint8_t>;

inline const std::string kFree = "/usr/share/color/icc/";
inline const std::string kGs = "/usr/share/color/icc/ghostscript/";
inline const std::string kColord = "/usr/share/color/icc/colord/";
inline const std::string kSRGB = kFree + "sRGB.icc";
inline const std::string kAdobe = kFree + "compatibleWithAdobeRGB1998.icc";
inline const std::string kITULab = kFree + "ITULab.icc";
inline const std::string kGsSRGB = kGs + "srgb.icc";
inline const std::string kGsA98 = kGs + "a98.icc";
inline const std::string kGsCmyk = kGs + "default_cmyk.icc";

// ---- A writer of version 2 profiles (big-endian, tags 4-byte aligned). ----

inline void Be32(Bytes& b, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(static_cast<uint8_t>(v >> s));
}
inline void Be16(Bytes& b, uint32_t v)
{
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}
inline void Sig(Bytes& b, const char* s)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(s[i]));
}
inline void S15(Bytes& b, double v) { Be32(b, static_cast<uint32_t>(static_cast<int32_t>(std::lround(v * 65536)))); }

inline Bytes Curv(const std::vector<uint16_t>& entries)
{
    Bytes b;
    Sig(b, "curv");
    Be32(b, 0);
    Be32(b, static_cast<uint32_t>(entries.size()));
    for (uint16_t e : entries)
        Be16(b, e);
    return b;
}

inline Bytes Gamma(uint8_t hi, uint8_t lo)
{
    Bytes b;
    Sig(b, "curv");
    Be32(b, 0);
    Be32(b, 1);
    b.push_back(hi);
    b.push_back(lo);
    return b;
}

inline Bytes Xyz(std::initializer_list<double> v)
{
    Bytes b;
    Sig(b, "XYZ ");
    Be32(b, 0);
    for (double x : v)
        S15(b, x);
    return b;
}

inline Bytes TextTag(const std::string& s)
{
    Bytes b;
    Sig(b, "text");
    Be32(b, 0);
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
    return b;
}

inline Bytes Desc(const std::string& s)
{
    Bytes b;
    Sig(b, "desc");
    Be32(b, 0);
    Be32(b, static_cast<uint32_t>(s.size() + 1));
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
    b.insert(b.end(), 4 + 4 + 2 + 1 + 67, 0);
    return b;
}

// One LUT tag; value(i) gives the stored CLUT numbers in file order, identity curves.
struct Mft {
    bool sixteen = true;
    int in = 3, out = 3, grid = 2;
    double matrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::vector<uint32_t> clut;     // grid^in * out values in file order
    std::vector<uint8_t> rawMatrix; // 36 bytes, replaces matrix when set
};

inline Bytes MftTag(const Mft& m)
{
    Bytes b;
    Sig(b, m.sixteen ? "mft2" : "mft1");
    Be32(b, 0);
    b.push_back(static_cast<uint8_t>(m.in));
    b.push_back(static_cast<uint8_t>(m.out));
    b.push_back(static_cast<uint8_t>(m.grid));
    b.push_back(0);
    if (!m.rawMatrix.empty())
        b.insert(b.end(), m.rawMatrix.begin(), m.rawMatrix.end());
    else
        for (double v : m.matrix)
            S15(b, v);
    auto put = [&](uint32_t v) { m.sixteen ? Be16(b, v) : b.push_back(static_cast<uint8_t>(v)); };
    const int entries = m.sixteen ? 2 : 256;
    if (m.sixteen) {
        Be16(b, 2);
        Be16(b, 2);
    }
    const uint32_t top = m.sixteen ? 65535 : 255;
    for (int i = 0; i < m.in; ++i)
        for (int e = 0; e < entries; ++e)
            put(entries == 2 ? e * top : static_cast<uint32_t>(e));
    for (uint32_t v : m.clut)
        put(v);
    for (int o = 0; o < m.out; ++o)
        for (int e = 0; e < entries; ++e)
            put(entries == 2 ? e * top : static_cast<uint32_t>(e));
    return b;
}

// The identity CLUT over a grid of 2 (corner values 0 or top), in file order.
inline std::vector<uint32_t> IdentityClut(int out, uint32_t top)
{
    std::vector<uint32_t> v;
    for (int i = 0; i < 8; ++i)
        for (int o = 0; o < out; ++o)
            v.push_back(o < 3 && (i >> (2 - o) & 1) ? top : 0);
    return v;
}

// A CLUT that gives the same output everywhere.
inline std::vector<uint32_t> ConstClut(int in, int grid, std::vector<uint32_t> value)
{
    std::vector<uint32_t> v;
    int nodes = 1;
    for (int i = 0; i < in; ++i)
        nodes *= grid;
    for (int n = 0; n < nodes; ++n)
        v.insert(v.end(), value.begin(), value.end());
    return v;
}

struct Profile {
    const char* cls = "mntr";
    const char* space = "RGB ";
    const char* pcs = "XYZ ";
    const char* magic = "acsp";
    double illuminant[3] = {0.9642, 1.0, 0.8249};
    std::vector<std::pair<std::string, Bytes>> tags;

    Profile& Add(const std::string& sig, const Bytes& data)
    {
        tags.emplace_back(sig, data);
        return *this;
    }
    Bytes Build() const
    {
        Bytes b(128, 0);
        std::memcpy(&b[12], cls, 4);
        std::memcpy(&b[16], space, 4);
        std::memcpy(&b[20], pcs, 4);
        std::memcpy(&b[36], magic, 4);
        b[8] = 2;
        b[9] = 0x20;
        for (int i = 0; i < 3; ++i) {
            const uint32_t v = static_cast<uint32_t>(static_cast<int32_t>(std::lround(illuminant[i] * 65536)));
            for (int k = 0; k < 4; ++k)
                b[68 + 4 * i + k] = static_cast<uint8_t>(v >> (24 - 8 * k));
        }
        Be32(b, static_cast<uint32_t>(tags.size()));
        size_t at = 132 + 12 * tags.size();
        Bytes table, data;
        for (const auto& [sig, bytes] : tags) {
            while ((at + data.size()) % 4)
                data.push_back(0);
            Sig(table, sig.c_str());
            Be32(table, static_cast<uint32_t>(at + data.size()));
            Be32(table, static_cast<uint32_t>(bytes.size()));
            data.insert(data.end(), bytes.begin(), bytes.end());
        }
        b.insert(b.end(), table.begin(), table.end());
        b.insert(b.end(), data.begin(), data.end());
        const uint32_t size = static_cast<uint32_t>(b.size());
        for (int k = 0; k < 4; ++k)
            b[k] = static_cast<uint8_t>(size >> (24 - 8 * k));
        return b;
    }
};

// The tags every usable profile has.
inline Profile& Common(Profile& p)
{
    return p.Add("desc", Desc("test")).Add("cprt", TextTag("none")).Add("wtpt", Xyz({0.9642, 1.0, 0.8249}));
}

// A display matrix profile: colorants given, curves identity (count 0) unless given.
inline Profile MatrixProfile(const double r[3], const double g[3], const double b[3], const Bytes& curve = Curv({}))
{
    Profile p;
    Common(p);
    p.Add("rXYZ", Xyz({r[0], r[1], r[2]})).Add("gXYZ", Xyz({g[0], g[1], g[2]})).Add("bXYZ", Xyz({b[0], b[1], b[2]}));
    p.Add("rTRC", curve).Add("gTRC", curve).Add("bTRC", curve);
    return p;
}

// A LUT profile of a class and data space, Lab connection space, the common tags.
inline Profile LutProfile(const char* cls, const char* space = "RGB ")
{
    Profile p;
    p.cls = cls;
    p.space = space;
    p.pcs = "Lab ";
    Common(p);
    return p;
}

// The gamut tag a printer LUT profile needs: three inputs, one output.
inline Bytes GamutTag()
{
    Mft gamt;
    gamt.out = 1;
    gamt.clut = ConstClut(3, 2, {0});
    return MftTag(gamt);
}

// A printer-class RGB profile whose six tables are the identity: the connection-space values
// come out as RGB values.
inline Profile IdentityRgbPrinter(bool sixteen = true, bool withGamt = true)
{
    Profile p = LutProfile("prtr");
    Mft m;
    m.sixteen = sixteen;
    m.clut = IdentityClut(3, sixteen ? 65535 : 255);
    for (const char* t : {"A2B0", "A2B1", "A2B2", "B2A0", "B2A1", "B2A2"})
        p.Add(t, MftTag(m));
    if (withGamt)
        p.Add("gamt", GamutTag());
    return p;
}

// A printer-class CMYK profile whose B2A table i gives the constant CMYK (i + 1) * 0x1000.
inline Profile MarkedCmykPrinter()
{
    Profile p = LutProfile("prtr", "CMYK");
    Mft a2b;
    a2b.in = 4;
    a2b.clut = ConstClut(4, 2, {0, 0, 0});
    for (const char* t : {"A2B0", "A2B1", "A2B2"})
        p.Add(t, MftTag(a2b));
    const char* names[3] = {"B2A0", "B2A1", "B2A2"};
    for (int i = 0; i < 3; ++i) {
        Mft m;
        m.out = 4;
        const uint32_t v = 0x1000u * static_cast<uint32_t>(i + 1);
        m.clut = ConstClut(3, 2, {v, v, v, v});
        p.Add(names[i], MftTag(m));
    }
    return p.Add("gamt", GamutTag());
}

// ---- Working directory and output capture. ----

// A private directory that is the current directory while the object lives.
class WorkDir {
public:
    WorkDir()
    {
        char cwd[4096];
        old_ = getcwd(cwd, sizeof cwd) ? cwd : "/";
        if (chdir(dir_.path().c_str()) != 0)
            ADD_FAILURE() << "chdir failed";
    }
    ~WorkDir()
    {
        if (chdir(old_.c_str()) != 0)
            ADD_FAILURE() << "chdir back failed";
    }
    std::string operator/(const std::string& name) const { return dir_.file(name); }
    const std::string& Dir() const { return dir_.path(); }

private:
    TempDir dir_{"icc"};
    std::string old_;
};

// ---- lcms2 as the oracle: doubles, no optimisation, no black-point compensation. ----

class Lcms {
public:
    Lcms(const std::string& src, const std::string& dst, int intent, bool cmyk)
        : cmyk_(cmyk)
    {
        s_ = cmsOpenProfileFromFile(src.c_str(), "r");
        d_ = cmsOpenProfileFromFile(dst.c_str(), "r");
        if (s_ && d_)
            t_ = cmsCreateTransform(s_, TYPE_RGB_DBL, d_, cmyk ? TYPE_CMYK_DBL : TYPE_RGB_DBL,
                                    static_cast<cmsUInt32Number>(intent), cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
    }
    ~Lcms()
    {
        if (t_)
            cmsDeleteTransform(t_);
        if (s_)
            cmsCloseProfile(s_);
        if (d_)
            cmsCloseProfile(d_);
    }
    bool Ok() const { return t_ != nullptr; }
    // round(255 x value) of each output channel (lcms2 gives CMYK in percent).
    std::array<int, 4> Convert(int r, int g, int b) const
    {
        const double in[3] = {r / 255.0, g / 255.0, b / 255.0};
        double out[4] = {};
        cmsDoTransform(t_, in, out, 1);
        std::array<int, 4> v{};
        for (int c = 0; c < (cmyk_ ? 4 : 3); ++c) {
            const double x = cmyk_ ? out[c] / 100.0 : out[c];
            v[c] = static_cast<int>(std::lround(255.0 * std::clamp(x, 0.0, 1.0)));
        }
        return v;
    }

private:
    bool cmyk_;
    cmsHPROFILE s_ = nullptr, d_ = nullptr;
    cmsHTRANSFORM t_ = nullptr;
};

// default_cmyk with a gamt tag linked to its B2A1 (the printer LUT capability needs one).
inline std::string CmykWithGamut(const std::string& dir)
{
    const std::string out = dir + "/cmyk_gamt.icc";
    cmsHPROFILE h = cmsOpenProfileFromFile(kGsCmyk.c_str(), "r");
    EXPECT_NE(h, nullptr);
    EXPECT_TRUE(cmsLinkTag(h, cmsSigGamutTag, cmsSigBToA1Tag));
    EXPECT_TRUE(cmsSaveProfileToFile(h, out.c_str()));
    cmsCloseProfile(h);
    return out;
}

struct Profiles {
    RWNCMS_PROF* src;
    RWNCMS_PROF* dst;
    Profiles(const std::string& s, const std::string& d)
        : src(RWNCMS_read_profile(s.c_str())), dst(RWNCMS_read_profile(d.c_str()))
    {
    }
    ~Profiles()
    {
        deletePROF(src);
        deletePROF(dst);
    }
    CMS_transform T() { return {src, dst}; }
};

} // namespace jomvptest

#endif
