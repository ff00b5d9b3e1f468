// Fixtures of the surface and camera tests (see surface_fixture.h).
#include "surface_fixture.h"

#include "Files/Code/Code_Error.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_View.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/Graphics_API/WinMetro/Graphics_FrameM.h"
#include "Files/Run/GameData.h"
#include "Files/Variable/Variable_Global.h"
#include "Platform/Console.h"

namespace surftest {

// Brings the engine's graphics up on the record device before a test and takes them down after it.
// The hooks are captureless lambdas, so they reach the running test's error list and console text
// only through `current`. SetUp leaves a frame open for the test to draw in, and TearDown closes
// it before the device goes.
RecordedSurfaces* RecordedSurfaces::current = nullptr;

void RecordedSurfaces::SetUp()
{
    current = this;
    g_ErrorSuppressed = false;
    // Throwing after recording means the engine call does not run on past its error; Raises
    // catches the exception and returns the message.
    g_pRuntimeErrorHook = [](const char* m) {
        if (current) current->errors.push_back(m);
        throw RaisedError{m};
    };
    Console_SetOutputCallback([](const char* t) {
        if (current) current->console += t;
    });
    g_GpuUseRecording = true;
    g_pfnGraphicsMessage = [](const char*) {};
    ASSERT_TRUE(GR_D3D_Init(nullptr, 64, 64, 0));
    rec = static_cast<gpu::RecordDevice*>(g_GpuDevice);
    ASSERT_TRUE(Start_Frame());
    g_bMajorVersion2 = false;
    g_GameGlobals.applicationSurface = APP_SURFACE_NONE;
    CameraCache_Clear();
}

void RecordedSurfaces::TearDown()
{
    // Entries a test left on the stack are dropped first, so no surface is still a target when it
    // is freed.
    SurfaceStack_Reset();
    const std::string raised = Raises([] { GR_Surface_FreeAll(); });
    EXPECT_EQ(raised, "") << "freeing the surfaces at the end";
    g_CameraManager.Shutdown();
    g_DefaultCameraId = -1;
    g_bMajorVersion2 = false;
    End_Frame(false);
    Texture_FreeAll();
    GR_D3D_Shutdown();
    g_GpuUseRecording = false;
    g_pRuntimeErrorHook = nullptr;
    Console_SetOutputCallback(nullptr);
    current = nullptr;
}

}  // namespace surftest
