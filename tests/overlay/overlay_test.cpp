// The Dear ImGui overlay on the record backend: its draw lists arrive at the device as the
// vertices of their commands, a frame begun while it is off waits for it, the windows follow
// their bits of the switch word, the frame-rate window warms up and scales its plot, console text arrives
// from any thread, and synthetic SDL input reaches the overlay through the input module.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>

#include "Files/Code/RValue.h"
#include "Files/Debug/DebugOverlay.h"
#include "Files/Debug/DebugOverlayWindows.h"
#include "Files/Function/Function_Debug.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics_API/WinMetro/Graphics_FrameM.h"
#include "Files/Graphics_API/WinMetro/StateManagerM.h"
#include "Files/Graphics_API/WinMetro/TexturesM.h"
#include "Files/Run/Run_Main.h"
#include "Files/Sound/Audio_Voice.h"
#include "Files/Sound/VIZedeRE/AL.h"
#include "Platform/Console.h"
#include "overlay_fixture.h"

using namespace overlaytest;

namespace {

class Overlay : public OverlayTest {
protected:
    explicit Overlay(bool window = false) : OverlayTest(window) {}
    void SetUp() override
    {
        OverlayTest::SetUp();
        // Window placement stays in memory: no settings file is read or written by tests.
        ImGui::GetIO().IniFilename = nullptr;
    }
    static void ShowDebugOverlay(bool on)
    {
        RValue result{}, arg{};
        RValue_AssignReal(&arg, on ? 1.0 : 0.0);
        F_ShowDebugOverlay(result, nullptr, nullptr, 1, &arg);
    }
    // Whether the window was begun in the last rendered frame.
    static bool WindowShown(const char* name)
    {
        ImGuiWindow* w = ImGui::FindWindowByName(name);
        return w && w->Active;
    }
};

TEST_F(Overlay, DrawListsArriveOnTheDeviceAsTheVerticesOfTheirCommands)
{
    DebugOverlay_Flags() = 0x40000002u;  // the menu bar and, after its warm-up, the frame-rate window
    for (int i = 0; i < 7; ++i) Frame();
    float view[16], projection[16];
    GR_GetMatrix(MATRIX_VIEW, view);
    GR_GetMatrix(MATRIX_PROJECTION, projection);
    // The game's own state differs from the overlay's: none of it may reach the overlay's draws.
    g_RenderStateManager.SetRenderState(RS_CULLMODE, 2);
    g_RenderStateManager.SetRenderState(RS_ZTESTENABLE, 1);
    Draws();
    Frame();
    const std::vector<Draw> draws = Draws();

    ImDrawData* dd = ImGui::GetDrawData();
    ASSERT_NE(dd, nullptr);
    ASSERT_GE(dd->CmdListsCount, 2) << "menu bar and frame-rate window";
    ASSERT_NE(DebugOverlay_AtlasTexture(), nullptr);
    size_t d = 0;
    for (int n = 0; n < dd->CmdListsCount; ++n) {
        const ImDrawList* list = dd->CmdLists[n];
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            if (cmd.UserCallback || cmd.ElemCount == 0 || cmd.ClipRect.x >= cmd.ClipRect.z || cmd.ClipRect.y >= cmd.ClipRect.w) continue;
            SCOPED_TRACE("list " + std::to_string(n) + " command at index " + std::to_string(cmd.IdxOffset));
            ASSERT_LT(d, draws.size());
            const Draw& got = draws[d++];
            EXPECT_EQ(got.topology, gpu::Topology::Triangles);
            EXPECT_FALSE(got.depthTest);
            EXPECT_EQ(got.cull, gpu::Cull::None);
            EXPECT_EQ(got.texture, DebugOverlay_AtlasTexture()->device);
            const gpu::Rect clip{static_cast<int32_t>(cmd.ClipRect.x), static_cast<int32_t>(cmd.ClipRect.y),
                                 static_cast<int32_t>(cmd.ClipRect.z - cmd.ClipRect.x), static_cast<int32_t>(cmd.ClipRect.w - cmd.ClipRect.y)};
            EXPECT_EQ(std::memcmp(&got.scissor, &clip, sizeof clip), 0);
            ASSERT_EQ(got.verts.size(), cmd.ElemCount);
            for (unsigned k = 0; k < cmd.ElemCount; ++k) {
                const ImDrawVert& src = list->VtxBuffer[list->IdxBuffer[cmd.IdxOffset + k] + cmd.VtxOffset];
                const Vert want{src.uv.x, src.uv.y, src.col, src.pos.x, src.pos.y, 0.0f};
                ASSERT_EQ(std::memcmp(&got.verts[k], &want, sizeof want), 0) << "vertex " << k;
                ASSERT_TRUE(std::isfinite(want.x) && std::isfinite(want.y)) << "vertex " << k;
            }
        }
    }
    EXPECT_EQ(d, draws.size()) << "draws beyond the overlay's commands";

    // The overlay leaves the matrices as they were and the scissor over the whole target.
    float after[16];
    GR_GetMatrix(MATRIX_VIEW, after);
    EXPECT_EQ(std::memcmp(after, view, sizeof after), 0);
    GR_GetMatrix(MATRIX_PROJECTION, after);
    EXPECT_EQ(std::memcmp(after, projection, sizeof after), 0);
    ASSERT_TRUE(Start_Frame());
    Debug_DrawRect(0, 0, 4, 4, 0xFFFFFFFFu);
    const std::vector<Draw> later = Draws();
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(later[0].scissor.x, 0);
    EXPECT_EQ(later[0].scissor.y, 0);
    EXPECT_EQ(later[0].scissor.w, kWidth);
    EXPECT_EQ(later[0].scissor.h, kHeight);
    EXPECT_EQ(later[0].cull, gpu::Cull::CounterClockwise) << "the game's state is back after the overlay";
    EXPECT_TRUE(later[0].depthTest);
}

// A Dear ImGui frame is begun at every scene's start when none is open, whether the overlay is on
// or off. While it is off the frame stays open and takes no further input; the first draw after
// it is switched on completes that frame, with the frame time of the scene that began it.
TEST_F(Overlay, AFrameBegunWhileTheOverlayIsOffStaysOpenUntilItIsDrawn)
{
    ImGuiContext& g = *ImGui::GetCurrentContext();
    struct Step {
        const char* name;
        uint32_t atBegin, atEnd;  // the switch word at the scene's begin and before its end
        int64_t frameTime;        // microseconds, at the scene's begin
        bool begun, rendered;
        float renderedTime;       // the frame time of the rendered frame, seconds
    } steps[] = {
        {"on", 0x40000000u, 0x40000000u, 1000, true, true, 0.001f},
        {"off: a frame is begun", 0, 0, 2000, true, false, 0},
        {"off: it stays open", 0, 0, 3000, false, false, 0},
        {"switched on inside the frame: the open frame is drawn", 0, 0x40000002u, 4000, false, true, 0.002f},
        {"switched off inside the frame", 0x40000000u, 0, 5000, true, false, 0},
        {"on again: the frame begun before is drawn", 0x40000000u, 0x40000000u, 6000, false, true, 0.005f},
        {"on: input goes on with this frame", 0x40000000u, 0x40000000u, 7000, true, true, 0.007f},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        const int begun = g.FrameCount, rendered = g.FrameCountRendered;
        Draws();
        g_DeltaTime = s.frameTime;
        DebugOverlay_Flags() = s.atBegin;
        ASSERT_TRUE(Start_Frame());
        EXPECT_TRUE(DebugOverlay_ImGuiFrameOpen());
        EXPECT_EQ(g.FrameCount != begun, s.begun);
        DebugOverlay_Flags() = s.atEnd;
        ASSERT_TRUE(End_Frame(false));
        EXPECT_EQ(DebugOverlay_ImGuiFrameOpen(), !s.rendered);
        EXPECT_EQ(g.FrameCountRendered != rendered, s.rendered);
        EXPECT_EQ(!Draws().empty(), s.rendered);
        if (s.rendered) EXPECT_FLOAT_EQ(ImGui::GetIO().DeltaTime, s.renderedTime);
    }
}

TEST_F(Overlay, WindowsFollowTheirBitsAndWriteThemBack)
{
    KSFPSWindow* fps = DebugOverlay_FPSWindow();
    KSLogWindow* log = DebugOverlay_LogWindow();
    ASSERT_NE(fps, nullptr);
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(DebugOverlay_FirstWindow(), fps);
    EXPECT_EQ(fps->next, log);
    EXPECT_EQ(log->next, DebugOverlay_AudioWindow());

    DebugOverlay_Flags() = 0xFFFFFFFFu & ~0x2u;
    ShowDebugOverlay(true);
    EXPECT_EQ(DebugOverlay_Flags() & 0x40000002u, 0x40000002u);
    Frame();
    EXPECT_TRUE(fps->open);
    EXPECT_FALSE(log->open) << "the console follows no bit";

    // The close button writes the window's bit back, keeping the overlay on.
    DebugOverlay_Flags() = 0x40000002u;
    Frame();
    fps->open = false;
    Frame();  // the next pass reads the flag word first: re-open from it ...
    EXPECT_TRUE(fps->open);
    DebugOverlay_Flags() = 0x40000002u;
    ASSERT_TRUE(Start_Frame());
    fps->open = false;  // ... so close it inside the pass, as its close button does
    KSDebugWindowBase* w = fps;
    w->StoreOpenToFlags();
    ASSERT_TRUE(End_Frame(false));
    EXPECT_EQ(DebugOverlay_Flags() & 0x40000002u, 0x40000000u);

    // show_debug_overlay(false) clears only the window's bit: the menu bar stays.
    DebugOverlay_Flags() = 0x40000002u;
    ShowDebugOverlay(false);
    EXPECT_EQ(DebugOverlay_Flags(), 0x40000000u);
    Frame();
    EXPECT_FALSE(fps->open);
    EXPECT_TRUE(WindowShown("##MainMenuBar"));
}

int64_t g_now = 0;
int64_t FakeClock() { return g_now; }

TEST_F(Overlay, FrameRateWindowWarmsUpThenRaisesItsPlotTop)
{
    KSFPSWindow* fps = DebugOverlay_FPSWindow();
    DebugOverlay_Flags() = 0x40000002u;
    DebugTimer_SetClock(FakeClock);
    // One frame whose only marker lasts the given microseconds.
    auto frame = [&](int64_t micros) {
        g_now += 1000;
        ASSERT_TRUE(Start_Frame());
        DebugTimer_Push(0xFF0000FFu, "Update");
        g_now += micros;
        DebugTimer_Pop();
        ASSERT_TRUE(End_Frame(false));
    };
    for (int i = 0; i < 5; ++i) {
        frame(1000);
        EXPECT_FALSE(WindowShown("###FPS")) << "warm-up drawing " << i;
    }
    EXPECT_EQ(fps->plotTop, 0.0);
    struct Case {
        int64_t micros;
        double top;
    } cases[] = {{5000, 0.01}, {20000, 0.1}, {40000, 0.1}, {2000, 0.1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.micros);
        frame(c.micros);
        EXPECT_TRUE(WindowShown("###FPS"));
        EXPECT_NEAR(fps->plotTop, c.top, 1e-6);
    }
    EXPECT_EQ(fps->historyCount, 2);
    EXPECT_EQ(fps->history[1].Count(), 4);
    // A second marker changes the record count: the histories start again, empty.
    g_now += 1000;
    ASSERT_TRUE(Start_Frame());
    DebugTimer_Push(0xFF0000FFu, "Update");
    DebugTimer_Pop();
    DebugTimer_Push(0xFF00FFFFu, "Draw");
    DebugTimer_Pop();
    ASSERT_TRUE(End_Frame(false));
    EXPECT_EQ(fps->historyCount, 3);
    EXPECT_EQ(fps->history[0].Count(), 1);
    DebugTimer_SetClock(nullptr);
}

TEST_F(Overlay, ConsoleTextArrivesFromEveryThreadWhileTheWindowDraws)
{
    const size_t before = DebugOverlay_LogText().size();
    DebugConsole.Output("overlay console line\n");
    EXPECT_NE(DebugOverlay_LogText().find("overlay console line\n", before > 0 ? before - 1 : 0), std::string::npos);

    DebugOverlay_Flags() = 0x40000000u;
    DebugOverlay_LogWindow()->open = true;
    std::atomic<bool> stop{false};
    std::thread printer([&] {
        for (int i = 0; i < 2000 && !stop; ++i) DebugOverlay_LogSink("from another thread\n");
    });
    for (int i = 0; i < 20; ++i) Frame();
    stop = true;
    printer.join();
    EXPECT_TRUE(WindowShown("console"));
    EXPECT_NE(DebugOverlay_LogText().find("from another thread\n"), std::string::npos);
}

TEST(OverlayKeys, EngineKeyCodesMapToTheOverlaysKeys)
{
    struct Case {
        int32_t code;
        int32_t key;
    } cases[] = {
        {8, OVERLAY_KEY_BACKSPACE}, {9, OVERLAY_KEY_TAB}, {13, OVERLAY_KEY_ENTER}, {19, OVERLAY_KEY_PAUSE},
        {27, OVERLAY_KEY_ESCAPE}, {32, OVERLAY_KEY_SPACE}, {33, OVERLAY_KEY_PAGEUP}, {36, OVERLAY_KEY_HOME},
        {37, OVERLAY_KEY_LEFTARROW}, {40, OVERLAY_KEY_DOWNARROW}, {44, OVERLAY_KEY_PRINTSCREEN}, {46, OVERLAY_KEY_DELETE},
        {48, OVERLAY_KEY_0}, {57, OVERLAY_KEY_0 + 9}, {65, OVERLAY_KEY_A}, {90, OVERLAY_KEY_A + 25},
        {91, OVERLAY_KEY_LEFTSUPER}, {96, OVERLAY_KEY_KEYPAD0}, {105, OVERLAY_KEY_KEYPAD0 + 9},
        {106, OVERLAY_KEY_KEYPADMULTIPLY}, {109, OVERLAY_KEY_KEYPADSUBTRACT}, {111, OVERLAY_KEY_KEYPADDIVIDE},
        {112, OVERLAY_KEY_F1}, {123, OVERLAY_KEY_F1 + 11}, {160, OVERLAY_KEY_LEFTSHIFT}, {163, OVERLAY_KEY_RIGHTCTRL},
        {165, OVERLAY_KEY_RIGHTALT}, {186, OVERLAY_KEY_SEMICOLON}, {192, OVERLAY_KEY_GRAVEACCENT},
        {219, OVERLAY_KEY_LEFTBRACKET}, {222, OVERLAY_KEY_APOSTROPHE},
        // Side-less modifiers, Caps Lock, the menu key, the keypad separator and the locks have none.
        {16, OVERLAY_KEY_NONE}, {17, OVERLAY_KEY_NONE}, {18, OVERLAY_KEY_NONE}, {20, OVERLAY_KEY_NONE},
        {93, OVERLAY_KEY_NONE}, {108, OVERLAY_KEY_NONE}, {144, OVERLAY_KEY_NONE}, {145, OVERLAY_KEY_NONE},
        {0, OVERLAY_KEY_NONE}, {255, OVERLAY_KEY_NONE},
    };
    for (const Case& c : cases) EXPECT_EQ(DebugOverlay_KeyFromKeyCode(c.code), c.key) << c.code;
}

class OverlayInput : public Overlay {
protected:
    OverlayInput() : Overlay(true) {}
    // A left click: the pointer moves there in one frame, the button goes down and up in the next two.
    void Click(float x, float y)
    {
        const int ix = static_cast<int>(x), iy = static_cast<int>(y);
        MouseMove(ix, iy);
        Frame();
        MouseButton(true, ix, iy);
        Frame();
        MouseButton(false, ix, iy);
        Frame();
    }
};

TEST_F(OverlayInput, SyntheticInputOpensTheDebugMenuAndTheConsoleWhichCopiesItsText)
{
    DebugOverlay_Flags() = 0x40000000u;
    Frame();
    ASSERT_TRUE(WindowShown("##MainMenuBar"));

    // The pointer and keys reach the overlay through the input module.
    MouseMove(123, 45);
    Key(true, SDLK_a);
    Frame();
    EXPECT_EQ(ImGui::GetIO().MousePos.x, 123.0f);
    EXPECT_EQ(ImGui::GetIO().MousePos.y, 45.0f);
    EXPECT_TRUE(ImGui::GetIO().KeysDown['A']);
    Key(false, SDLK_a);
    Frame();
    EXPECT_FALSE(ImGui::GetIO().KeysDown['A']);
    // The left Shift reaches the overlay as its own key; the side-less code and the modifier
    // state are not sent.
    Key(true, SDLK_LSHIFT);
    Frame();
    EXPECT_TRUE(ImGui::GetIO().KeysDown[160]);
    EXPECT_FALSE(ImGui::GetIO().KeysDown[16]);
    EXPECT_FALSE(ImGui::GetIO().KeyShift);
    Key(false, SDLK_LSHIFT);
    Frame();
    EXPECT_FALSE(ImGui::GetIO().KeysDown[160]);

    // "Debug" sits first in the menu bar.
    Click(20, ImGui::GetFrameHeight() / 2);
    ImGuiWindow* menu = ImGui::FindWindowByName("##Menu_00");
    ASSERT_TRUE(menu && menu->Active) << "the Debug menu did not open";

    // Its items are the three windows in list order: the second opens the console.
    const float top = menu->Pos.y + ImGui::GetStyle().WindowPadding.y;
    const float itemHeight = (menu->Size.y - 2 * ImGui::GetStyle().WindowPadding.y) / 3;
    DebugConsole.Output("text for the console window\n");
    Click(menu->Pos.x + menu->Size.x / 2, top + 1.5f * itemHeight);
    ASSERT_TRUE(DebugOverlay_LogWindow()->open);
    Frame();
    ImGuiWindow* console = ImGui::FindWindowByName("console");
    ASSERT_TRUE(console && console->Active);

    // "Copy" puts the text the window shows on the clipboard.
    const ImGuiStyle& style = ImGui::GetStyle();
    const float clear = ImGui::CalcTextSize("Clear").x + 2 * style.FramePadding.x;
    const float copy = ImGui::CalcTextSize("Copy").x + 2 * style.FramePadding.x;
    const float x = console->Pos.x + style.WindowPadding.x + clear + style.ItemSpacing.x + copy / 2;
    const float y = console->Pos.y + console->TitleBarHeight() + style.WindowPadding.y + ImGui::GetFrameHeight() / 2;
    ImGui::SetClipboardText("");
    Click(x, y);
    const char* clip = ImGui::GetClipboardText();
    ASSERT_NE(clip, nullptr);
    EXPECT_NE(std::string(clip).find("text for the console window"), std::string::npos) << clip;
}

}  // namespace

namespace {

TEST(AudioWindow, SourceRowsShowStateGainBufferAndPosition)
{
    ALBuffer named, unnamed;
    named.id = 7;
    char name[] = "sfx";
    named.name = name;
    unnamed.id = 8;
    CNoise active, idle;
    active.active = 1;
    const std::vector<CNoise*> savedVoices = g_AudioVoices;
    g_AudioVoices = {&active, &idle};

    struct Case {
        const char* name;
        uint32_t id;
        int32_t state;
        float gain;
        ALBuffer* buffer;
        bool row;
        float red, green, blue;
        std::vector<std::string> cells;
    } cases[] = {
        {"playing, active voice, named buffer", 1, AL_PLAYING, 1.0f, &named, true, 1, 1, 1,
         {"1", "7", "2", "3", "65536", "sfx       ", "0000012c"}},
        {"paused, half gain, unnamed buffer", 1, AL_PAUSED, 0.5f, &unnamed, true, 1, 1, 0,
         {"1", "8", "2", "3", "32768", "none      ", "0000012c"}},
        {"stopped, voice not active", 2, AL_STOPPED, 1.0f, &named, true, 1, 0, 0,
         {"2", "-1", "2", "3", "65536", "none      ", "0000012c"}},
        {"no voice in that slot", 9, AL_PLAYING, 1.0f, &named, true, 1, 1, 1,
         {"9", "-1", "2", "3", "65536", "none      ", "0000012c"}},
        {"initial state: no row", 1, AL_INITIAL, 1.0f, &named, false, 0, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ALSource s;
        s.id = c.id;
        s.state = c.state;
        s.gain = c.gain;
        s.currentBuffer = c.buffer;
        s.buffersProcessed = 2;
        s.buffersQueued = 3;
        s.offset = 300;
        AudioSourceRow row;
        ASSERT_EQ(AudioWindow_SourceRow(s, row), c.row);
        if (!c.row) continue;
        EXPECT_EQ(std::vector<std::string>(std::begin(row.cells), std::end(row.cells)), c.cells);
        EXPECT_EQ(row.colour[0], c.red);
        EXPECT_EQ(row.colour[1], c.green);
        EXPECT_EQ(row.colour[2], c.blue);
    }
    g_AudioVoices = savedVoices;
    named.name = nullptr;
}

TEST(AudioWindow, SamplePointsReadTheirChannelAndWidenTheRange)
{
    // A stereo block of 512 frames of 16-bit samples: left = frame index, right = -frame index.
    AudioMixBlockCopy b;
    b.frames = 512;
    b.channels = 2;
    b.bytesPerSample = 2;
    for (int f = 0; f < 512; ++f)
        for (int16_t v : {static_cast<int16_t>(f * 8), static_cast<int16_t>(-f * 8)}) {
            b.samples.push_back(static_cast<uint8_t>(v & 0xFF));
            b.samples.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
        }
    g_AudioSampleMin = 3.4028235e38f;
    g_AudioSampleMax = 1.1754944e-38f;
    g_AudioPlotChannel = 1;
    const AudioSamplePoint p = AudioWindow_GetSamplePoint(255, b);
    EXPECT_EQ(p.x, 255.0);
    EXPECT_DOUBLE_EQ(p.y, -255 * 8 / 32768.0);
    EXPECT_FLOAT_EQ(g_AudioSampleMin, static_cast<float>(-255 * 8 / 32768.0));
    EXPECT_FLOAT_EQ(g_AudioSampleMax, 1.1754944e-38f) << "only widened by larger samples";
    g_AudioPlotChannel = 0;
    EXPECT_DOUBLE_EQ(AudioWindow_GetSamplePoint(10, b).y, 80 / 32768.0);
    EXPECT_FLOAT_EQ(g_AudioSampleMax, static_cast<float>(80 / 32768.0));

    // Other sample widths plot zeros; a point past the copied samples reads as zero.
    b.bytesPerSample = 3;
    EXPECT_EQ(AudioWindow_GetSamplePoint(1, b).y, 0.0);
    b.bytesPerSample = 4;
    EXPECT_EQ(AudioWindow_GetSamplePoint(100000, b).y, 0.0);
}

}  // namespace
