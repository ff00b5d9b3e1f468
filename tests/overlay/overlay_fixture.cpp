// Fixture of the overlay tests (see overlay_fixture.h).
#include "overlay_fixture.h"

#include <cstring>

#include "Files/Debug/DebugOverlay.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/Graphics_API/WinMetro/Graphics_FrameM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Files/IO/IO_Gui.h"
#include "Files/IO/IO_Main.h"
#include "Files/Run/Run_Main.h"
#include "Host/Window/Host_Window.h"
#include "Win32/Win32_Window.h"
#include "Win32/Win32_WindowServices.h"

namespace overlaytest {

namespace {

// Sets up and takes down what an overlay test runs on, and turns recorded draws back into plain
// vertices. The optional window comes before the graphics device, and shutdown goes the other way
// round. Synthetic mouse and key events are only queued when sent; the next Frame() delivers them
// before it updates the input and runs a scene.
std::vector<Vert> Decode(const uint8_t* bytes, size_t count)
{
    std::vector<Vert> out(count);
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (count) std::memcpy(out.data(), bytes, count * sizeof(Vert));
    return out;
}

Uint32 WindowId() { return SDL_GetWindowID(static_cast<SDL_Window*>(HostWindow_Handle())); }

void Pump()
{
    SDL_PumpEvents();
    ProcessMessages();
}

}  // namespace

void OverlayTest::SetUp()
{
    m_savedFlags = DebugOverlay_Flags();
    // Flags() gives a reference to the switch word, so each test starts with all bits off and
    // TearDown can write the old value back.
    DebugOverlay_Flags() = 0;
    if (m_window) {
        ASSERT_TRUE(HostWindow_Init()) << SDL_GetError();
        ASSERT_TRUE(HostWindow_Create("overlay", -1, -1, kWidth, kHeight, HOSTWIN_HIDDEN)) << SDL_GetError();
        WindowServices_Reset();
        WindowServices_OnCreate(kWidth, kHeight, false, false);
        GUI_ResetSize();
        IO_Reset();
        IO_Init();
        g_bRunning = true;
        Pump();
    }
    // Must be set before the device is created: the unchecked cast below is valid only for a
    // recording device.
    g_GpuUseRecording = true;
    ASSERT_TRUE(GR_D3D_Init(nullptr, kWidth, kHeight, 0));
    rec = static_cast<gpu::RecordDevice*>(g_GpuDevice);
    // Drops the draws made during start-up.
    rec->draws.clear();
}

void OverlayTest::TearDown()
{
    // A test may leave its scene open, and it has to end while the textures and device still
    // exist.
    if (g_SceneOpen) End_Frame(false);
    Texture_FreeAll();
    GR_D3D_Shutdown();
    g_GpuUseRecording = false;
    if (m_window) {
        Pump();
        Window_Destroy();
        g_bRunning = false;
    }
    DebugOverlay_Flags() = m_savedFlags;
}

void OverlayTest::Frame()
{
    if (m_window) {
        Pump();
        IO_StartStep();
    }
    // Frames in tests follow each other faster than a real frame rate: a fixed frame time.
    g_DeltaTime = 16667;
    ASSERT_TRUE(Start_Frame());
    ASSERT_TRUE(End_Frame(false));
}

std::vector<Draw> OverlayTest::Draws()
{
    // Vertices still in the open batch are not recorded until it is flushed.
    VertexBuilder_Flush();
    std::vector<Draw> out;
    for (const gpu::RecordedDraw& d : rec->draws) {
        Draw draw{d.topology, {}, d.scissor, d.textures[0], d.depth.test, d.raster.cull};
        // Draws with another vertex size keep an empty list but still count as draws.
        if (d.stride == sizeof(Vert)) draw.verts = Decode(d.vertices.data(), d.count);
        out.push_back(std::move(draw));
    }
    rec->draws.clear();
    return out;
}

void OverlayTest::MouseMove(int x, int y)
{
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = x;
    e.motion.y = y;
    e.motion.windowID = WindowId();
    HostWindow_PushSdlEvent(&e);
}

void OverlayTest::MouseButton(bool down, int x, int y)
{
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.button.x = x;
    e.button.y = y;
    e.button.windowID = WindowId();
    HostWindow_PushSdlEvent(&e);
}

void OverlayTest::Key(bool down, SDL_Keycode sym)
{
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    // Only the key symbol is filled in; the scancode and repeat count stay zero, so this is a
    // first press, not a repeat.
    e.key.keysym.sym = sym;
    e.key.windowID = WindowId();
    HostWindow_PushSdlEvent(&e);
}

}  // namespace overlaytest
