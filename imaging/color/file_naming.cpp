/*
 * Names of the library's data files (colour tables, profiles, the screen-table
 * file, the light-ink table), its fixed directories, and the byte swap used by
 * the readers of little-endian table files.
 *
 * Composed names hold at most 255 characters; a name that would be longer is
 * cut at 255 characters (it then names no file that opens).
 */
#include "core/data_file.h"
#include "core/kmv_internal.h"

#include "fixed_paths.h"

#include <cstdio>
#include <cstring>

namespace {

// Buffers handed to the exported composers must hold this many bytes, terminator included, since
// they arrive as bare pointers with no length.
constexpr size_t kName = 256;

// Composes a name; one that does not fit is cut at 255 characters.
void Put(char* dst, const char* a, const char* b = "", const char* c = "")
{
    const int n = snprintf(dst, kName, "%s%s%s", a, b, c);
    if (n < 0)
        dst[0] = '\0';
}

bool Opens(const char* name)
{
    return kmv::DataFileOpens(name);
}

// The tests run in order of precedence: the low four bits of kind come first, then bit 32, then
// bit 16, and the medium counts only when none of them matched. Kind 37 (32 + 5) therefore gives
// the screen table, and kind 48 gives RGB2PCS.LUT.
const char* TableName(int mediaO, int kind)
{
    if ((kind & 15) == 5)
        return JOMVP_SCREEN_TABLE;
    if (kind & 32)
        return "RGB2PCS.LUT";
    if (kind & 16)
        return "PCS2RGB.LUT";
    switch (mediaO) {
    case 6: return "Matte.LUT";
    case 5: return "Glossy.LUT";
    case 4: return "Trans.LUT";
    case 3: return "Photo.LUT";
    case 2: return "Coated.LUT";
    case 1: return "Plain.LUT";
    default: return "SRGB.LUT";
    }
}

} // namespace

extern "C" {

int GetTablePathName(int which, char* buffer)
{
    if (buffer == nullptr)
        return 1;
    // Here buffer is input as well as output: its last four characters are overwritten in place,
    // so "abc.LUT" becomes "abc_tmp". The length and terminator stay as they were, and a name
    // shorter than four characters is left alone.
    if (which == 6) {
        const size_t len = strnlen(buffer, kName - 1);
        if (len >= 4)
            memcpy(buffer + len - 4, "_tmp", 4);
        return 1;
    }
    if (which == 3) {
        // The log and dump directory is the temporary directory; one too long is cut.
        if (jomvp_tmp_path(buffer, kName, "") != 0)
            Put(buffer, jomvp_tmpdir());
        return 1;
    }
    if (which == 2) {
        if (jomvp_root_path(buffer, kName, JOMVP_LIB_DIR) != 0)
            Put(buffer, JOMVP_LIB_DIR);
        return 1;
    }
    Put(buffer, JOMVP_PROFILE_DIR);
    return 1;
}

int GetProfilePath(char* buffer)
{
    if (buffer != nullptr)
        Put(buffer, JOMVP_PROFILE_DIR);
    return 1;
}

// Appends the table name to dir in place. No separator is inserted, so a directory given by the
// caller must end in one.
int GetOutputCMcmFile(char* dir, int)
{
    if (dir == nullptr)
        return 0;
    if (dir[0] == '\0')
        Put(dir, JOMVP_PROFILE_DIR);
    // The length is capped at 255, so at least one byte remains for the terminator in the call
    // below.
    const size_t len = strnlen(dir, kName - 1);
    snprintf(dir + len, kName - len, "%s", JOMVP_LIGHT_INK_TABLE);
    return 0;
}

// Returns a pointer into path, not a copy, so it lives only as long as path does. A path ending in
// a separator gives null, which GetColorFileName takes to mean a pure directory. A backslash
// counts as separator only when there is no '/'. path must not be null.
const char* KmvPathFileName(const char* path)
{
    const size_t len = strlen(path);
    if (len > 0 && (path[len - 1] == '/' || path[len - 1] == '\\'))
        return nullptr;
    const char* sep = strrchr(path, '/');
    if (sep == nullptr)
        sep = strrchr(path, '\\');
    return sep ? sep + 1 : path;
}

// Reverses the four bytes in place: 0x11223344 becomes 0x44332211, and a second call restores it.
void endian_swip(uint32_t* word)
{
    if (word == nullptr)
        return;
    const uint32_t w = *word;
    *word = (w >> 24) | ((w >> 8) & 0xFF00u) | ((w << 8) & 0xFF0000u) | (w << 24);
}

// The low four bits of kind choose the job: 8 names the gamma table, 2 a profile pair, other
// values a colour table. inName is written only for a profile pair.
int GetColorFileName(const char* HTPath, char* inName, char* outName, int mediaI, int mediaO, int kind)
{
    if (outName == nullptr)
        return kind == 8 ? 0 : mediaI;
    char prefix[kName] = "kwdvp3a";
    char profilePrefix[kName] = "kwdvs3a";
    char dir[kName];

    if (HTPath == nullptr) {
        GetTablePathName((kind & 15) == 2 ? 1 : 0, dir);
    } else if (const char* base = KmvPathFileName(HTPath)) {
        // A bare name has no directory part: the files are looked up by the name alone.
        Put(prefix, base);
        Put(profilePrefix, base);
        // HTPath is split after its last separator: "/x/y/abc" gives the directory "/x/y/" and
        // "abc" for both prefixes.
        const size_t dirLen = static_cast<size_t>(base - HTPath);
        snprintf(dir, kName, "%.*s", static_cast<int>(dirLen < kName ? dirLen : kName - 1), HTPath);
    } else {
        Put(dir, HTPath);
    }
    if ((kind & 15) == 8) {
        Put(outName, dir, "Gamma.LUT");
        WriteStrLogFile("FileNameLUT", outName);
        return 0;
    }

    if ((kind & 15) != 2) {
        // The search goes from the medium's own table, which returns 0, to the combined table in
        // the same directory and then in the library directory. Both combined cases return mediaI,
        // whether or not the file opened.
        Put(outName, dir, TableName(mediaO, kind));
        if (Opens(outName)) {
            WriteStrLogFile("FileNameLUT", outName);
            return 0;
        }
        Put(outName, dir, prefix, JOMVP_COMBINED_TABLE_SUFFIX);
        bool found = Opens(outName);
        if (!found) {
            char lib[kName];
            GetTablePathName(2, lib);
            Put(outName, lib, prefix, JOMVP_COMBINED_TABLE_SUFFIX);
            found = Opens(outName);
        }
        WriteStrLogFile("FileNameLUT", outName);
        if (!found)
            WriteStrLogFile("FileNameLUT", "Lut Not Exit");
        return mediaI;
    }

    // ICC profile pair.
    char in[kName];
    if (kind & 16) {
        Put(in, dir, "Lab-Profile.icc");
    } else {
        switch (mediaI) {
        case 5: Put(in, dir, profilePrefix, "N.icm"); break;
        case 6: Put(in, dir, profilePrefix, "V.icm"); break;
        case 7: Put(in, dir, "PFilmRGB.icm"); break;
        case 8: Put(in, dir, "NFilmRGB.icm"); break;
        case 9:
        case 10: Put(in, dir, profilePrefix, "RGB.icm"); break;
        default: Put(in, dir, "EmbededRGB.icm"); break;
        }
    }
    if (kind & 32) {
        Put(outName, dir, "Lab-Profile.icc");
    } else {
        switch (mediaO) {
        case 1: Put(outName, dir, prefix, "Pl.icm"); break;
        case 2: Put(outName, dir, prefix, "C.icm"); break;
        case 3: Put(outName, dir, prefix, "Ph.icm"); break;
        case 4: Put(outName, dir, prefix, "T.icm"); break;
        case 5: Put(outName, dir, "Glossy.icm"); break;
        case 6: Put(outName, dir, "Matte.icm"); break;
        default: Put(outName, dir, "sRGB Color Space Profile.icm"); break;
        }
    }
    if (!Opens(in))
        Put(in, JOMVP_PROFILE_DIR);
    // When both names share one buffer the input name is dropped, as it would overwrite the output
    // name tested next.
    if (inName != nullptr && inName != outName)
        Put(inName, in);
    if (!Opens(outName)) {
        WriteStrLogFile("FileNameOut", outName);
        WriteStrLogFile("FileNameOut", "Can not open");
        if (mediaO >= 1 && mediaO <= 6)
            Put(outName, JOMVP_PROFILE_DIR, "USWebCoatedSWOP.icc");
        else
            Put(outName, JOMVP_PROFILE_DIR);
    }
    if (!Opens(outName)) {
        WriteStrLogFile("FileNameOut1", outName);
        WriteStrLogFile("FileNameOut1", "Can not open");
        return -1175;
    }
    WriteStrLogFile("FileNameIn", in);
    WriteStrLogFile("FileNameOut", outName);
    // The codes 2, 1 and 8 are those IntentOf in icc_bridge.cpp tells apart; 4 falls to its
    // default.
    switch (mediaI) {
    case 2: return 2;
    case 3: return 1;
    case 4: return 8;
    default: return 4;
    }
}

} // extern "C"
