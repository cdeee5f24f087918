// Writers of the library's table files, shared by the tests and the fuzz seed
// writer: DLUT colour-table files (a directory of tables), 3D tables sampled
// from a function of the node levels, and screen-table files ("Screen.dat",
// and the combined file: colour tables followed by the screen directory).
#ifndef JOMVP_TEST_TABLE_FILES_H
#define JOMVP_TEST_TABLE_FILES_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace jomvptest {

using Bytes = std::vector<uint8_t>;

// Little-endian words of the files.
void Put32(Bytes& b, size_t at, uint32_t v);
uint32_t Get32(const Bytes& b, size_t at);

// A DLUT file: 24 bytes of header, the count, the end offsets, the tables,
// then any trailing bytes.
Bytes Dlut(const std::vector<Bytes>& tables, const Bytes& trailer = {});

// The input level a grid node stands for in either level order (clamped at 255).
int NodeLevel(int t, int g, bool descending);

// A sampled table of g^3 nodes, R outermost: f(r, g, b levels) gives 4 bytes.
using NodeFn = std::function<void(int r, int g, int b, uint8_t* out)>;
Bytes Table3D(int g, bool descending, const NodeFn& f);

// CMYK table: C, M, Y the complements of the levels, K a marker byte. The
// descending form starts with (0, 0, 0, marker) and the ascending one with
// (255, 255, 255, marker), as the level-order rule of the files needs.
Bytes MarkedCmyk(int g, bool descending, uint8_t marker);

// One screen entry: widths (bytes) and heights of cyan, magenta, yellow, black and their rows.
struct ScreenEntry {
    uint32_t w[4];
    uint32_t h[4];
    Bytes m[4];
};
// A flat matrix of w x h bytes of value v in every channel.
ScreenEntry FlatEntry(uint32_t w, uint32_t h, uint8_t v);
// A 2-bit entry (width 6 = two pixels, heights 2 and 3) whose four matrices
// are distinct: byte i of channel k is base + 16 k + i.
ScreenEntry TwoBitEntry(uint8_t base);

// A DLUT file of the colour tables followed by the screen directory of the
// entries and their matrices (the combined table file).
Bytes CombinedFile(const std::vector<Bytes>& tables, const std::vector<ScreenEntry>& entries);
// The bytes of a screen-table file: `tables` colour tables of 8 zero bytes,
// then the directory of entries and their matrices.
Bytes ScreenFileBytes(const std::vector<ScreenEntry>& entries, uint32_t tables = 2);

} // namespace jomvptest

#endif
