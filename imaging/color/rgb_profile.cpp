// RGB-profile interface: a job-independent correction of a host's own RGB or
// gray lines by matrix gamma or an ICC profile pair, held in one process-wide
// state, and the ICC profile line functions the colour-adjust stage runs too.
#include <cstdlib>

#include "kmv_icc.h"

extern "C" {
// Starting with SkipProfile makes ApplyRGBProfile leave lines unchanged until a set-up succeeds.
RGBProfileState RGBProfile = {nullptr, nullptr, {}, nullptr, SkipProfile};
}

namespace {

// Frees what the state owns and resets it, so no pointer to freed memory remains and a repeated
// call has nothing left to free.
void Release()
{
    std::free(RGBProfile.gammaTable);
    std::free(RGBProfile.linearTable);
    ReleaseICMForm(RGBProfile.icmForm);
    RGBProfile = RGBProfileState{nullptr, nullptr, {}, nullptr, SkipProfile};
}

// Any intent other than 2, 3 or 4 gets code 4.
int FormCode(int intent)
{
    switch (intent) {
    case 2: return 2;
    case 3: return 1;
    case 4: return 8;
    default: return 4;
    }
}

} // namespace

extern "C" {

// Converts in place, with the same buffer and format on both sides. The unnamed parameters are
// there only to match KMVProfileLineFn.
void ICMProfile(uint8_t* line, int32_t count, int32_t*, int32_t*, uint8_t*, void* form)
{
    IccTranslate(form, line, ICC_FORMAT_RGB8, count, line, ICC_FORMAT_RGB8);
}

void ICMProfile16(uint8_t* line, int32_t count, int32_t*, int32_t*, uint8_t*, void* form)
{
    IccTranslate(form, line, ICC_FORMAT_RGB16, count, line, ICC_FORMAT_RGB16);
}

KMVProfileLineFn IccProfileSetting(int32_t colorCode, int32_t intent, const char* inputProfile,
                                   const char* outputProfile, void** form)
{
    const int32_t flags = 1;
    // InitialICMForm takes the output profile first, the reverse of this function's own parameter
    // order.
    LutTable* f = InitialICMForm(outputProfile, inputProfile, FormCode(intent), &flags);
    // Stored before the failure test, so the caller's pointer is null after a failed set-up. On
    // success the caller owns the form and must release it.
    if (form)
        *form = f;
    if (!f)
        return nullptr;
    if (!form) {
        ReleaseICMForm(f); // nowhere to keep it
        return nullptr;
    }
    if (colorCode == KMV_COLOR_RGB16) {
        WriteStrLogFile("ApplyRGBProfile", "ICMProfile16");
        return ICMProfile16;
    }
    WriteStrLogFile("ApplyRGBProfile", "ICMProfile");
    return ICMProfile;
}

// Bit 0 of flags sets up matrix gamma and bit 1 the ICC pair; if both succeed, the ICC function
// replaces the matrix one. The temperature byte holds two values: 0x31 means matrix temperature 1
// and intent 3. On an error return, whatever was already allocated stays in RGBProfile until the
// next start or EndRGBProfile.
int StartRGBProfile(uint8_t flags, uint8_t temperature, uint8_t gamma, const char* monitorProfile,
                    const char* inputProfile, int32_t logValue, uint8_t colorCode)
{
    WriteIntLogFile4("StartRGBProfile", flags, temperature, gamma, logValue);
    WriteStrLogFile(" MonitorProfile", monitorProfile ? monitorProfile : "");
    WriteStrLogFile(" InputProfile", inputProfile ? inputProfile : "");
    // A set-up replaces the one before: what that one held is released, not lost.
    Release();

    if (flags & 1) {
        if (colorCode != KMV_COLOR_GRAY && colorCode != KMV_COLOR_RGB && colorCode != KMV_COLOR_GRAY16 &&
            colorCode != KMV_COLOR_RGB16)
            return KMV_ADJ_ERR_TEMPER_INPUT;
        // Only the RGB codes end in 2, and only they use a linear table.
        if (colorCode % 10 == 2) {
            RGBProfile.linearTable =
                static_cast<int32_t*>(std::calloc(colorCode == KMV_COLOR_RGB16 ? 4096 : 256, sizeof(int32_t)));
            if (!RGBProfile.linearTable)
                return KMV_ADJ_ERR_LINEAR;
        }
        // 16-bit samples need 65536 entries of two bytes; 8-bit RGB needs 1024 because with a
        // temperature the table is indexed by a 10-bit level.
        const size_t bytes = colorCode >= 11 ? 131072 : colorCode == KMV_COLOR_RGB ? 1024 : 256;
        RGBProfile.gammaTable = static_cast<uint8_t*>(std::calloc(bytes, 1));
        if (!RGBProfile.gammaTable)
            return KMV_ADJ_ERR_GAMMA;
        RGBProfile.profileFunction = MatrixGammaSetting(colorCode, temperature & 15, gamma, RGBProfile.linearTable,
                                                        RGBProfile.matrix, RGBProfile.gammaTable);
        if (!RGBProfile.profileFunction)
            RGBProfile.profileFunction = SkipProfile;
    }

    if (flags & 2) {
        char defaultDir[256] = "";
        // One buffer stands in for whichever name is missing, so if both are missing the two
        // profiles get the same path.
        if (!inputProfile || !monitorProfile)
            GetTablePathName(5, defaultDir);
        if (!inputProfile) {
            inputProfile = defaultDir;
            WriteStrLogFile("StartRGBProfileI", inputProfile);
        }
        if (!monitorProfile) {
            monitorProfile = defaultDir;
            WriteStrLogFile("StartRGBProfileO", monitorProfile);
        }
        if (colorCode % 10 != 2) {
            WriteStrLogFile("StartRGBProfile", "Color not RGB");
            return KMV_ADJ_ERR_NOT_RGB;
        }
        KMVProfileLineFn fn = IccProfileSetting(colorCode, temperature >> 4, inputProfile, monitorProfile,
                                                &RGBProfile.icmForm);
        if (!fn) {
            // A failed form turns the correction off altogether, including matrix gamma set up
            // just above.
            RGBProfile.profileFunction = SkipProfile;
            WriteStrLogFile("StartRGBProfile", "Profile Creat Error");
            return KMV_ADJ_ERR_NO_FORM;
        }
        RGBProfile.profileFunction = fn;
    }
    return 0;
}

// For RGB set-ups count is in pixels, for gray in samples; the line is changed in place.
void ApplyRGBProfile(uint8_t* line, int32_t count)
{
    KMVProfileLineFn fn = RGBProfile.profileFunction ? RGBProfile.profileFunction : SkipProfile;
    fn(line, count, RGBProfile.linearTable, RGBProfile.matrix, RGBProfile.gammaTable, RGBProfile.icmForm);
}

int EndRGBProfile(void)
{
    WriteStrLogFile("EndRGBProfile", "Called");
    Release();
    return 0;
}

} // extern "C"
