// Writes seed inputs of the fuzz targets with the tests' own writers:
//   fuzz_seeds TARGET OUTDIR
// The table-file targets read their job parameters from the first bytes of a
// table file, which the library does not read; each seed sets them for the
// job it is for. The status parsers get side-channel answers as libcups
// writes them.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include <cups/sidechannel.h>

#include "status_peers.h"
#include "table_files.h"

using namespace jomvptest;

namespace {

struct Seed {
    std::string name;
    Bytes bytes;
};

// The file with its first bytes replaced by the target's parameters.
Seed With(std::string name, Bytes file, const Bytes& params)
{
    std::memcpy(file.data(), params.data(), params.size());
    return {std::move(name), std::move(file)};
}

std::vector<Bytes> Marked(int n, int g, bool descending)
{
    std::vector<Bytes> t;
    for (int i = 0; i < n; ++i)
        t.push_back(MarkedCmyk(g, descending, static_cast<uint8_t>(10 + i)));
    return t;
}

// A 1D table of n entries of four columns, each entry's columns its index scaled to a byte.
Bytes Ramp1D(size_t n)
{
    Bytes t(4 * n);
    for (size_t i = 0; i < t.size(); ++i)
        t[i] = static_cast<uint8_t>(i / 4 * 256 / n);
    return t;
}

std::vector<Seed> ColorTableSeeds()
{
    // Parameters: job (0 driver CMYK, 1 trilinear CMYK, 2 CMY, 3 RGB, 6 Lab, 7 8-bit 1D,
    // 9 16-bit 1D), image type, toner save, settings-file override.
    const Bytes identity = Table3D(9, true, [](int r, int g, int b, uint8_t* o) {
        o[0] = static_cast<uint8_t>(r), o[1] = static_cast<uint8_t>(g), o[2] = static_cast<uint8_t>(b), o[3] = 0;
    });
    return {
        With("cmyk9_five_tables", Dlut(Marked(5, 9, true)), {0, 1, 0, 0}),
        With("cmyk17_one_table", Dlut(Marked(1, 17, true)), {0, 0, 0, 0}),
        With("cmyk9_toner_save", Dlut(Marked(17, 9, true)), {0, 3, 2, 0}),
        With("cmyk9_ascending_override", Dlut(Marked(3, 9, false)), {1, 3, 0, 1}),
        With("cmyk_unequal_sizes", Dlut({MarkedCmyk(17, true, 1), MarkedCmyk(9, true, 2)}), {0, 1, 0, 0}),
        With("cmy9", Dlut(Marked(1, 9, true)), {2, 0, 0, 0}),
        With("rgb9", Dlut({identity}), {3, 0, 0, 0}),
        With("lab9", Dlut({identity}), {6, 0, 0, 0}),
        With("gray_1d_256", Dlut({Ramp1D(256)}), {7, 0, 0, 0}),
        With("gray_1d_512", Dlut({Ramp1D(512), Ramp1D(256)}), {7, 0, 0, 0}),
        With("gray16_1d_short", Dlut({Ramp1D(1024)}), {9, 0, 0, 0}),
    };
}

// Screening parameters (bytes 0 to 19): output, -, -, -, bits and levels,
// layout and byte-per-pixel flag, screen type, toner save, twelve density steps.
Bytes ScreenParams(uint8_t out, uint8_t bitsLevels, uint8_t layout, uint8_t screen, uint8_t step)
{
    Bytes p = {out, 0, 0, 1, bitsLevels, layout, screen, 0};
    for (int i = 0; i < 12; ++i)
        p.push_back(static_cast<uint8_t>(i % 3 == 0 ? step : 0));
    return p;
}

std::vector<Seed> ScreenTableSeeds()
{
    return {
        With("cmyk_2bit", ScreenFileBytes({TwoBitEntry(1)}), ScreenParams(0, 2, 2, 0, 0)),
        With("cmyk_1bit", ScreenFileBytes({FlatEntry(8, 4, 128)}), ScreenParams(0, 1, 2, 2, 3)),
        With("key_2bit", ScreenFileBytes({TwoBitEntry(5)}), ScreenParams(2, 2 | 3 << 2, 0, 3, 0)),
        With("cmykcm_three_sets", ScreenFileBytes({TwoBitEntry(1), TwoBitEntry(101), TwoBitEntry(201)}, 5),
             ScreenParams(1, 2, 1, 0, 0)),
        With("cmyk_byte_pixel", ScreenFileBytes({FlatEntry(4, 4, 90)}), ScreenParams(0, 2 | 2 << 2, 0x82, 0, 0)),
    };
}

std::vector<Seed> CombinedTableSeeds()
{
    const std::vector<ScreenEntry> three = {TwoBitEntry(1), TwoBitEntry(101), TwoBitEntry(201)};
    return {
        With("colour_three_sets", CombinedFile(Marked(5, 9, true), three), {0, 1, 0, 0}),
        With("colour17_toner_save", CombinedFile(Marked(1, 17, true), {TwoBitEntry(9)}), {0, 2, 1, 0}),
        With("gray_key", CombinedFile(Marked(1, 9, true), {TwoBitEntry(3)}), {1, 0, 0, 0}),
        With("colour_screening_density", CombinedFile(Marked(2, 9, true), three),
             ScreenParams(0, 2, 2, 2, 4)),
    };
}

std::vector<Seed> SettingsSeeds()
{
    auto text = [](const char* name, const char* t) { return Seed{name, Bytes(t, t + std::strlen(t))}; };
    return {
        text("color_table", "ColorTable:1\n"),
        text("user_trc", "TrcType:2\nLow_Y:3\nLow_M:-2\nLow_C:1\nLow_K:0\nMid_Y:5\nMid_M:0\nMid_C:-4\nMid_K:2\n"
                         "High_Y:1\nHigh_M:1\nHigh_C:0\nHigh_K:-1\nLowerPoint:5\nLowPoint:51\nMidPoint:150\n"
                         "HighPoint:194\n"),
        text("switches", "! service switches\n\nInspection:1\nSaveFile:0\nTrcType:1\nColorTable: -3\n"),
        text("auto_trc", "TrcType:0\nColorTable:2\n"),
    };
}

// The bytes libcups sends for one side-channel answer.
Bytes SideChannelMessage(cups_sc_command_t command, cups_sc_status_t status, const std::string& data)
{
    int pair[2];
    if (socketpair(AF_LOCAL, SOCK_STREAM, 0, pair) != 0)
        return {};
    // libcups writes to the side-channel descriptor: put one end there for the call.
    const int saved = dup(4);
    dup2(pair[0], 4);
    cupsSideChannelWrite(command, status, data.data(), static_cast<int>(data.size()), 1.0);
    if (saved >= 0) {
        dup2(saved, 4);
        close(saved);
    } else {
        close(4);
    }
    close(pair[0]);
    Bytes out(4 + 65536);
    const ssize_t got = recv(pair[1], out.data(), out.size(), MSG_DONTWAIT);
    close(pair[1]);
    out.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return out;
}

std::vector<Seed> StatusSeeds()
{
    const std::string id = jomvptest::DeviceIdText(jomvptest::TestBlob());
    return {
        {"side_channel_device_id", SideChannelMessage(CUPS_SC_CMD_GET_DEVICE_ID, CUPS_SC_STATUS_OK, id)},
        {"side_channel_not_implemented",
         SideChannelMessage(CUPS_SC_CMD_GET_DEVICE_ID, CUPS_SC_STATUS_NOT_IMPLEMENTED, "")},
        {"side_channel_other_command", SideChannelMessage(CUPS_SC_CMD_GET_STATE, CUPS_SC_STATUS_OK, id)},
        {"side_channel_long_id",
         SideChannelMessage(CUPS_SC_CMD_GET_DEVICE_ID, CUPS_SC_STATUS_OK, std::string(2100, 'A') + id)},
        // A status byte outside libcups's list (a fuzzed answer once made the filter load it as an enum value).
        {"side_channel_unknown_status", jomvptest::Text(jomvptest::SideChannelMessage(CUPS_SC_CMD_GET_DEVICE_ID, 0x84, id))},
        {"device_uri", jomvptest::Text("socket://printer.example:9100/queue")},
        {"device_uri_literal", jomvptest::Text("ipp://user@[fe80::1%25eth0]:631/ipp/print")},
    };
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s TARGET OUTDIR\n", argv[0]);
        return 2;
    }
    const std::string target = argv[1];
    std::vector<Seed> seeds;
    if (target == "status_parsers_fuzz")
        seeds = StatusSeeds();
    else if (target == "color_table_fuzz")
        seeds = ColorTableSeeds();
    else if (target == "screen_table_fuzz")
        seeds = ScreenTableSeeds();
    else if (target == "combined_table_fuzz")
        seeds = CombinedTableSeeds();
    else if (target == "settings_file_fuzz")
        seeds = SettingsSeeds();
    else {
        std::fprintf(stderr, "%s: no seeds for %s\n", argv[0], argv[1]);
        return 2;
    }
    std::error_code ec;
    std::filesystem::create_directories(argv[2], ec);
    for (const Seed& s : seeds) {
        const std::string path = std::string(argv[2]) + "/" + s.name;
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(s.bytes.data()), static_cast<std::streamsize>(s.bytes.size()));
        if (!f) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], path.c_str());
            return 1;
        }
    }
    std::printf("%zu seeds written\n", seeds.size());
    return 0;
}
