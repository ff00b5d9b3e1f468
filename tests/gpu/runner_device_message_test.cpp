// A failed device call met by a running game is reported in the message box (without a display,
// on the error console) whether or not "-noerrors" turned the error dialogs off.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

// The runner's own report of failed device calls (fixtures replace it with recorders).
void (*const kRunnerGraphicsMessage)(const char*) = g_pfnGraphicsMessage;

class DeviceMessage : public RunnerTestBase {
protected:
    DeviceMessage() : RunnerTestBase("zk_gpu_message_") {}
};

// Freezing a buffer that holds no vertices asks the device for a buffer of 0 bytes, which it
// refuses: the failed call is reported and the game goes on.
TEST_F(DeviceMessage, AFailedDeviceCallIsReportedEvenWithErrorDialogsOff)
{
    Game g;
    OneInstanceGame(g, [](VMAssembler& a) {
        Do(a, "vertex_format_begin");
        Do(a, "vertex_format_add_position");
        Set(a, -5, "fmt", Result("vertex_format_end", {}));
        Set(a, -5, "vb", Result("vertex_create_buffer", {}));
        Do(a, "vertex_begin", {G("vb"), G("fmt")});
        Do(a, "vertex_end", {G("vb")});
        Do(a, "vertex_freeze", {G("vb")});
        Print(a, "dm went on");
    });
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"-noerrors"}}) {
        SCOPED_TRACE(args.empty() ? "dialogs on" : "-noerrors");
        RunResult run = RunGame(g, dir, "dm ", args);
        ASSERT_FALSE(run.child.timedOut) << run.all;
        EXPECT_EQ(run.lines, (std::vector<std::string>{"dm went on"})) << run.all;
        EXPECT_NE(run.all.find("Win32 function failed: HRESULT: 0x80070057\n\nCall: GR_D3D_Device->CreateBuffer at line "), std::string::npos)
            << run.all;
        // Reported once, by the message box: the failed call writes no console line of its own.
        size_t reports = 0;
        for (size_t at = run.all.find("Win32 function failed"); at != std::string::npos; at = run.all.find("Win32 function failed", at + 1))
            ++reports;
        EXPECT_EQ(reports, 1u) << run.all;
    }
}

// While "-noerrors" holds (up to the option reset of the data file's second pass, so a failure
// of the device's start-up meets it), the failed call still reaches the message box.
TEST(DeviceMessageInProcess, TheReportIsNotGatedByTheErrorDialogFlag)
{
    void (*const saved)(const char*) = g_pfnGraphicsMessage;
    const bool dialogs = g_ErrorDialogsEnabled;
    g_pfnGraphicsMessage = kRunnerGraphicsMessage;
    g_ErrorDialogsEnabled = false;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(GR_D3D_CheckResult(gpu::Result::InvalidCall, "GR_D3D_Device->CreateTexture2D", "/x/TexturesM.cpp", 12));
    const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    g_pfnGraphicsMessage = saved;
    g_ErrorDialogsEnabled = dialogs;
    EXPECT_NE(out.find("Win32 function failed: HRESULT: 0x887a0001\n\nCall: GR_D3D_Device->CreateTexture2D at line 12 in file /TexturesM.cpp"),
              std::string::npos)
        << out;
}

}  // namespace
