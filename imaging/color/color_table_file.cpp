// Colour table files (DLUT): choice of the image and graphic tables, loading
// into a LutTable or a 1D table, the built-in fallbacks, the under-colour
// removal of the graphic table and the trilinear one-pixel lookup.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "color/lut_interp.h"
#include "core/data_file.h"
#include "core/kmv_internal.h"
#include "fixed_paths.h"

namespace {

constexpr uint32_t kTable17 = 19652;
constexpr uint32_t kTable9 = 2916;

// A table file opened for reading; every offset is checked against its size.
class DlutFile {
public:
    explicit DlutFile(const char* name) : file_(name), size_(file_.Size()) {}

    bool Open() const { return file_.Open(); }

    bool Read(uint64_t offset, void* buf, uint64_t len)
    {
        return file_.Open() && offset <= size_ && len <= size_ - offset && file_.Read(offset, buf, len);
    }

    // A little-endian word of the file.
    bool Word(uint64_t offset, uint32_t& v)
    {
        uint8_t b[4];
        if (!Read(offset, b, 4))
            return false;
        v = b[0] | (b[1] << 8) | (b[2] << 16) | (uint32_t(b[3]) << 24);
        return true;
    }

    // The table count; false when the directory does not fit in the file.
    bool Count(uint32_t& n)
    {
        if (!Word(24, n))
            return false;
        return 28 + 4 * uint64_t(n) <= size_;
    }

    // Start and length of table index (0, or n and above, mean table 0).
    bool Range(uint32_t n, int index, uint64_t& start, uint64_t& len)
    {
        uint32_t s, e;
        if (index <= 0 || uint32_t(index) >= n) {
            s = 28 + 4 * n; // fits: checked by Count
            if (n == 0 || !Word(28, e))
                return false;
        } else if (!Word(24 + 4 * uint64_t(index), s) || !Word(28 + 4 * uint64_t(index), e)) {
            return false;
        }
        if (e <= s || e > size_)
            return false;
        start = s;
        len = e - s;
        return true;
    }

private:
    kmv::DataFile file_;
    uint64_t size_;
};

ColorConvertInfo* Record(int job, SourceInfo** info)
{
    SourceInfo* s = KmvJob(job);
    if (info)
        *info = s;
    return s ? s->colorConvertRec : nullptr;
}

int ColorTableSetting()
{
    int values[16] = {};
    return VerifySettingFile(4, values);
}

struct TableChoice {
    int image, graphic;
};

TableChoice ChooseCmykTables(int selector, int tonerSave)
{
    if (ColorTableSetting() != 0) {
        WriteTrcLogFile("TempSetting", "Update Color by Setting");
        WriteStrLogFile("TempSetting", "Update Color by Setting");
        switch (selector) {
        case 1: return {1, 0};
        case 2: return {9, 9};
        case 3: return {1, 2};
        case 4: return {10, 10};
        default: return {0, 0};
        }
    }
    switch (tonerSave) {
    case 1: return {14, 11};
    case 2: return {15, 12};
    case 3: return {16, 13};
    default: break;
    }
    switch (selector) {
    case 1: return {7, 4};
    case 2: return {9, 9};
    case 3: return {8, 5};
    case 4: return {10, 10};
    default: return {6, 3};
    }
}

// Node (i, j, k) of the complement ramp: C, M, Y the complement of the
// input in descending order, no black.
void FillComplementRamp(uint8_t* t, uint32_t g)
{
    auto c = [](uint32_t idx) { return static_cast<uint8_t>(255 - std::min<uint32_t>(16 * (16 - idx), 255)); };
    for (uint32_t i = 0; i < g; ++i)
        for (uint32_t j = 0; j < g; ++j)
            for (uint32_t k = 0; k < g; ++k) {
                uint8_t* e = t + 4 * ((i * g + j) * g + k);
                e[0] = c(i), e[1] = c(j), e[2] = c(k), e[3] = 0;
            }
}

bool Resize(std::vector<uint8_t>& v, uint64_t len)
{
    try {
        v.resize(len);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool SubtractiveTableOutput(int code) { return code == KMV_COLOR_CMYK || code == KMV_COLOR_CMY; }

// The 3D table each job's stage record got from Initial3DLUT, with its layout words as
// built. The stage record's table may as well be a 1D or a gamma table, and the record
// does not say which, so the 3D lookups and the under-colour removal use a table only
// when it is the one recorded here, still the job's table, its layout unchanged.
constexpr size_t kLayoutBytes = offsetof(LutTable, imageBlack);
struct Loaded3D {
    const LutTable* table;
    uint32_t tables; // 1, or 2 with the graphic table
    uint8_t layout[kLayoutBytes];
};
Loaded3D loaded[KMV_MAX_JOBS];
std::mutex loadedLock; // for the writers and the search by table

void Remember3D(int job, const LutTable* t, uint32_t tables)
{
    std::lock_guard<std::mutex> hold(loadedLock);
    Loaded3D& l = loaded[job];
    l.table = t;
    l.tables = t ? tables : 0;
    if (t)
        std::memcpy(l.layout, t, kLayoutBytes);
}

// The job's 3D table and its table count, or null when its stage record holds none.
const LutTable* Known3D(int job, const ColorConvertInfo* rec, uint32_t* tables)
{
    const Loaded3D& l = loaded[job];
    if (!rec || !l.table || rec->table != l.table || rec->table16 ||
        std::memcmp(l.layout, l.table, kLayoutBytes) != 0)
        return nullptr;
    *tables = l.tables;
    return l.table;
}

// The under-colour removal of a two-table record's graphic table, and its graphicBlack.
void CompleteUcr(LutTable* t, int mediaI, int descending)
{
    const uint32_t g = t->gridPoints, s = t->gridStep;
    uint8_t* graphic = LutData(t) + t->tableBytes;
    if (ColorTableSetting() != 0) {
        WriteStrLogFile("TempSetting", "Enable UCR by Setting");
        if (mediaI != 1) {
            for (uint32_t n = 0; n < g; ++n) {
                const uint32_t lv = std::min<uint32_t>(n * s, 255);
                uint8_t* e = graphic + 4 * ((n * g + n) * g + n);
                e[0] = e[1] = e[2] = 0;
                e[3] = ucrKCurve[descending ? 255 - lv : lv];
            }
        } else {
            uint8_t* e = graphic + t->tableBytes - 4;
            e[0] = e[1] = e[2] = 0;
            e[3] = 255;
        }
    }
    std::memcpy(t->graphicBlack, descending ? graphic + t->tableBytes - 4 : graphic, 4);
}

} // namespace

// Only a two-table record that Initial3DLUT loaded for a job, and that is still that job's
// table, has a graphic table to change.
extern "C" void UpdateCMYKUcr(LutTable* t, int mediaI, int descending)
{
    if (!t)
        return;
    bool known = false;
    {
        std::lock_guard<std::mutex> hold(loadedLock);
        for (int job = 0; job < KMV_MAX_JOBS && !known; ++job) {
            if (loaded[job].table != t)
                continue;
            const SourceInfo* s = KmvJob(job);
            uint32_t tables = 0;
            known = s && Known3D(job, s->colorConvertRec, &tables) == t && tables == 2;
        }
    }
    if (!known) {
        WriteStrLogFile("UpdateCMYKUcr", "not a loaded CMYK table");
        return;
    }
    CompleteUcr(t, mediaI, descending);
}

extern "C" int Initial3DLUT(const char* name, int kind, int selector, int job)
{
    SourceInfo* info;
    ColorConvertInfo* rec = Record(job, &info);
    if (!rec)
        return KMV_ERR_COLOR_RECORD;
    const int out = info->HTColorO;
    const bool cmyk = out == KMV_COLOR_CMYK;
    const TableChoice ix = cmyk ? ChooseCmykTables(selector, info->tonerSaveLevel) : TableChoice{selector, 0};

    // Find and read the tables. Anything that does not add up (a directory or
    // table beyond the end of the file, a short read, an unsupported or
    // unequal size) counts as a missing table.
    std::vector<uint8_t> image, graphic;
    bool descending = true;
    {
        DlutFile f(name);
        uint32_t n;
        uint64_t start, len, gstart, glen;
        if (f.Open() && f.Count(n)) {
            if (ix.image <= 0 || uint32_t(ix.image) >= n)
                WriteIntLogFile("TableNum", static_cast<int>(n));
            // The read buffers are refused like the table they fill.
            if (f.Range(n, ix.image, start, len) && (len == kTable17 || len == kTable9)) {
                if (!Resize(image, len))
                    return KMV_ERR_LUT_TABLE;
                if (!f.Read(start, image.data(), len))
                    image.clear();
            }
            if (!image.empty() && cmyk) {
                if (f.Range(n, ix.graphic, gstart, glen) && glen == len) {
                    if (!Resize(graphic, glen))
                        return KMV_ERR_LUT_TABLE;
                    if (!f.Read(gstart, graphic.data(), glen))
                        graphic.clear();
                }
                if (graphic.empty())
                    image.clear();
            }
            if (!image.empty()) {
                const int b = image[0] + image[1] + image[2] + image[3];
                const bool sub = SubtractiveTableOutput(out);
                descending = (b <= 128 && sub) || (b > 128 && !sub);
            }
        }
    }

    const uint32_t size = image.empty() ? kTable17 : static_cast<uint32_t>(image.size());
    // A rejected or missing file leaves the built-in tables, which are
    // descending whatever the file's first node said.
    // Tables read from the file are copied in whole: they need no clearing first.
    LutTable* t = kmv::NewLutTable(size == kTable9 ? 9 : 17, cmyk, (kind & 15) == KMV_TABLE_TETRA, descending,
                                   image.empty());
    if (!t)
        return KMV_ERR_LUT_TABLE;
    std::free(rec->table);
    rec->table = t;
    rec->table16 = nullptr; // a 16-bit 1D table it replaces was also the 16-bit table
    rec->graphicOffset = cmyk ? t->tableBytes : 0;
    uint8_t* data = LutData(t);
    const uint32_t g = t->gridPoints;

    if (!image.empty()) {
        std::memcpy(data, image.data(), image.size());
        WriteIntLogFile("Image DLUT", ix.image);
        if (cmyk) {
            std::memcpy(data + t->tableBytes, graphic.data(), graphic.size());
            CompleteUcr(t, info->HTMediaI, descending);
            WriteIntLogFile("Graphic DLUT", ix.graphic);
        }
    } else if (cmyk) {
        FillComplementRamp(data, g);
        FillComplementRamp(data + t->tableBytes, g);
        CompleteUcr(t, info->HTMediaI, 1);
        WriteIntLogFile("CMYK 3DLUT=", ix.image);
    } else {
        // CMY output takes the complement ramp too: the RGB identity would
        // print black input without ink.
        if (out == KMV_COLOR_CMY) {
            FillComplementRamp(data, g);
        } else {
            for (uint32_t i = 0; i < g * g * g; ++i)
                std::memcpy(data + 4 * i, Solvane3DTable + 3 * i, 3);
        }
        WriteIntLogFile("RGB 3DLUT=", ix.image);
    }
    std::memcpy(t->imageBlack, descending ? data + t->tableBytes - 4 : data, 4);
    if (!cmyk)
        std::memcpy(t->graphicBlack, t->imageBlack, 4); // the one table serves every tag
    Remember3D(job, t, cmyk ? 2 : 1);
    return static_cast<int>(size);
}

extern "C" int Initial1DLUT(const char* name, int kind, int selector, int job)
{
    (void)kind;
    SourceInfo* info;
    ColorConvertInfo* rec = Record(job, &info);
    if (!rec)
        return KMV_ERR_COLOR_RECORD;
    std::vector<uint8_t> buf;
    {
        DlutFile f(name);
        uint32_t n;
        uint64_t start = 0, len = 0;
        if (f.Open() && f.Count(n) && n > 0) {
            const int index = (selector >= 1 && uint32_t(selector) < n) ? selector : 0;
            if (f.Range(n, index, start, len)) {
                if (!Resize(buf, len))
                    return KMV_ERR_1D_READ_BUFFER;
                if (!f.Read(start, buf.data(), len))
                    buf.clear();
            }
        }
    }
    std::free(rec->table);
    rec->table = nullptr;
    rec->table16 = nullptr;
    Remember3D(job, nullptr, 0);
    if (!info->is16Bit) {
        auto* t = static_cast<uint8_t*>(std::calloc(1024, 1));
        if (!t)
            return KMV_ERR_1D_TABLE8;
        const size_t k = buf.size() / 1024;
        for (size_t i = 0; i < 256; ++i) {
            if (k >= 1)
                std::memcpy(t + 4 * i, buf.data() + 4 * i * k, 4);
            else
                std::memset(t + 4 * i, static_cast<int>(i), 4);
        }
        rec->table = t;
    } else {
        constexpr size_t kBytes = 65536 * 4 * sizeof(uint16_t);
        auto* t = static_cast<uint16_t*>(std::calloc(kBytes, 1));
        if (!t)
            return KMV_ERR_1D_TABLE16;
        if (buf.size() == kBytes) {
            std::memcpy(t, buf.data(), kBytes);
        } else {
            for (size_t i = 0; i < 65536; ++i)
                for (int c = 0; c < 4; ++c)
                    t[4 * i + c] = static_cast<uint16_t>(i);
        }
        rec->table = t;
        rec->table16 = t;
    }
    return static_cast<int>(buf.size());
}

extern "C" void LUTCubicCMYK(int r, int g, int b, uint8_t* out, const uint8_t* tag, int job)
{
    ColorConvertInfo* rec = Record(job, nullptr);
    if (!out)
        return;
    // Without a 3D table (none, or a 1D or gamma table) the pixel is white.
    uint32_t tables = 0;
    LutTable* t = rec ? const_cast<LutTable*>(Known3D(job, rec, &tables)) : nullptr;
    if (!t) {
        std::memset(out, 0, 4);
        return;
    }
    const uint32_t tableOffset = (tables == 2 && tag && (*tag & 3) != KMV_TAG_IMAGE) ? t->tableBytes : 0;
    kmv::StoreWord(out, kmv::TrilinearTable(t, tableOffset).Lookup(r & 255, g & 255, b & 255));
}
