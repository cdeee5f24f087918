// The library as a host loads it: names found with dlsym, and the load and
// unload hooks seen from a fresh process.
#include "core_env.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <string>

using namespace jomvptest;

namespace {

// dlsym looks for the exact symbol name, so a function compiled with C++ name mangling would not
// be found under these names.
TEST(LibraryLoad, EveryCoreNameIsExported)
{
    // RTLD_NOW resolves all function references at once, so an undefined one fails here with the
    // text from dlerror and not at its first call.
    void* lib = dlopen(JOMVP_LIBRARY_FILE, RTLD_NOW);
    ASSERT_NE(lib, nullptr) << dlerror();
    // The list mixes functions and variables. For a variable such as SOURCEINF, dlsym returns its
    // address and not its value, so the check holds even while the pointer itself is null.
    const char* names[] = {
        "InitKMVCMS", "CreateKMVCMS", "StartKMVCMS", "KMVCMS", "EndKMVCMS", "CloseKMVCMS", "GetTime",
        "SOURCEINF", "KMVJOBCOUNTER", "IMAGESET", "LineInAlign", "TimeInfo", "time1", "cs_mutex",
        "StartLineAlloc", "EndLineAlloc", "LineAlloc", "LineAllocFunction", "WhiteAllocFunction",
        "SelectLineAlloc", "ObjectLineAlloc", "ImageLineAlloc", "GraphicLineAlloc", "RGBA2RGBLineAlloc",
        "StartLineOutput", "EndLineOutput", "BitToDevice", "ByteToDevice", "BitToMonitor", "BitToLineByte",
        "BitToFileByte", "StartPixelToLine", "EndPixelToLine", "readresult", "Color2LineColor",
        "Color2LineColor16", "Buffer2LineColor", "Buffer2LineColor16", "Buffer2LineKey", "Buffer2LineCMY",
        "Buffer2LineCMYK", "Buffer2LineCMYcm", "Buffer2LineCMYcmy", "Buffer2LineCMYKcm", "Buffer2LineCMYKcmy",
        "Color2Color", "Buffer2Color", "Buffer2Color16", "Buffer2Key", "Buffer2CMYcm", "Buffer2CMYcmy",
        "Buffer2CMYKcm", "Buffer2CMYKcmy", "WriteStrLogFile", "WriteIntLogFile", "WriteIntLogFile4",
        "WriteIntLogFile8", "WriteTrcLogFile", "WriteTrcLogFile4", "VerifySettingFile", "CreateLogFile",
        "CreateTRCLogFile", "WriteInputFile", "WriteOutputFile", "WriteInputEnpty", "WriteOutputEnpty",
        "WriteDebugInput", "WriteDebugOutput", "DebugBGRA", "Dll_Load", "Dll_Release", "DllLoadHook",
        "DllReleaseHook", "ChannelNumber", "GetColorFileName", "GetTablePathName", "GetOutputCMcmFile",
        "GetProfilePath", "endian_swip",
        // The installers, switches and releases of every stage the chain calls.
        "CheckCisInfo", "UpdataCisInfoStatus", "EndCisInfo", "StartDscrnScale", "UpdataDscrnScaleStatus",
        "EndDscrnScale", "CheckColorRemove", "UpdataColorRemoveStatus", "EndColorRemove", "CheckAdjustInput",
        "StartGroundSearch", "EndGroundSearch", "CheckFilter", "UpdataFilterStatus", "EndFilter",
        "StartColorConvert", "EndColorConvert", "CheckAdjustOutput", "EndAdjustInOut", "StartScaleOutput",
        "UpdataScaleOutputStatus", "EndScaleOutput", "StartGroundRemove", "EndGroundRemove", "StartHalftone",
        "EndHalftone", "StartRET", "UpdataRETStatus", "EndRET",
    };
    // EXPECT rather than ASSERT, so one run reports every missing name.
    for (const char* name : names)
        EXPECT_NE(dlsym(lib, name), nullptr) << name;
    dlclose(lib);
}

// The hooks run when a process loads or unloads the library, so each test starts a separate host
// process and judges it by the files it leaves behind.
class FreshProcess : public ::testing::Test {
protected:
    void SetUp() override { dir = FreshDir(); }
    // Runs the demo host, which loads the library with dlopen and unloads it.
    int RunHost(const std::string& library)
    {
        // The shell sends the host's standard output to out.txt. A result of 0 from std::system
        // means that the host started and also exited with 0.
        const std::string cmd = std::string(JOMVP_BUILD_DIR) + "/tools/kmvdemo " + library + " > " + dir + "/out.txt";
        return std::system(cmd.c_str());
    }
    std::string dir;
};

TEST_F(FreshProcess, LoadAndUnloadHooksFrameTheLog)
{
    ASSERT_EQ(RunHost(JOMVP_LIBRARY_FILE), 0);
    const std::string log = ReadFile(dir + "/TimeInfo.txt");
    // The expected start runs straight on into the InitKMVCMS line, so nothing may be logged
    // between the load hook and the first job. The release line in turn has to be the very last
    // text.
    const std::string start = "\n\n->DLL             = StartQ4415\nInitKMVCMS at ";
    const std::string end = "->DLL             = ReleaseQ4415\n";
    EXPECT_EQ(log.substr(0, start.size()), start);
    // Sizes are unsigned: with a log shorter than the expected end, the subtraction below would
    // wrap round and substr would throw.
    ASSERT_GE(log.size(), end.size());
    EXPECT_EQ(log.substr(log.size() - end.size()), end);
    EXPECT_EQ(ReadFile(dir + "/TrcInfo.txt").substr(0, 15), "\nPrintJob at : ");
    EXPECT_NE(ReadFile(dir + "/out.txt").find("line 0 [0,8):"), std::string::npos);
}

TEST_F(FreshProcess, LoadTrimsALogThatOutgrewItsLimit)
{
    // 7999 old bytes are too many, so the log starts over and the hook line stands at offset 0,
    // without the two newlines that precede it in a log that was kept.
    WriteFile(dir + "/TimeInfo.txt", std::string(7999, 'x'));
    WriteFile(dir + "/TrcInfo.txt", std::string(7990, 'y'));
    ASSERT_EQ(RunHost(std::string(JOMVP_BUILD_DIR) + "/jomvp3kern.so"), 0);
    const std::string log = ReadFile(dir + "/TimeInfo.txt");
    EXPECT_EQ(log.substr(0, 31), "->DLL             = StartQ4415\n");
    const std::string trc = ReadFile(dir + "/TrcInfo.txt");
    // 40 bytes are far fewer than the 7990 written above, so none of the old text is left.
    // TimeInfo.txt at that same size is kept, as the next test shows.
    EXPECT_EQ(trc.size(), 40u);
    EXPECT_EQ(trc.substr(0, 15), "\nPrintJob at : ");
}

TEST_F(FreshProcess, LoadKeepsALogBelowTheLimit)
{
    WriteFile(dir + "/TimeInfo.txt", std::string(7990, 'x'));
    ASSERT_EQ(RunHost(JOMVP_LIBRARY_FILE), 0);
    const std::string log = ReadFile(dir + "/TimeInfo.txt");
    // The old text, two newlines and the 31 characters of the hook line make 8023 bytes. The size
    // is judged at load, and the log may grow past it afterwards.
    EXPECT_EQ(log.substr(0, 7992 + 31), std::string(7990, 'x') + "\n\n->DLL             = StartQ4415\n");
}

} // namespace
