// Window and input: synthetic SDL events through the real window layer and window procedure
// into the key and button state, the mouse-button accessors and clearing, virtual-key slots, and
// the window services' mapping from window points to room coordinates.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>
#include <functional>

#include <unistd.h>

#include <array>

#include "Files/Option/Options.h"
#include "Files/Runner/CommandLine.h"
#include "Host/Image/Host_Image.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/Graphics_API/WinMetro/Graphics_FrameM.h"
#include "Win32/Win32_Splash.h"
#include "tests/support/ChildProcess.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/GameData.h"
#include "Files/Run/Run_Input.h"
#include "Files/Run/Run_Graphics.h"
#include "Files/Run/Run_Main.h"
#include "Host/Window/Host_Window.h"
#include "Win32/Win32_Window.h"
#include "Win32/Win32_WindowServices.h"

namespace {

// Input takes two hops here. Key and Button queue SDL events, and Drain passes them through the
// window procedure into the incoming state. IO_StartStep, or the Run_Frame that stands in for it,
// then brings them into g_InputStep, which the checks read. A test that skips a hop sees the state
// of the step before.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(HostWindow_Init()) << SDL_GetError();
        ASSERT_TRUE(HostWindow_Create("test", -1, -1, 320, 240, 0)) << SDL_GetError();
        WindowServices_Reset();
        WindowServices_OnCreate(320, 240, false, false);
        IO_Reset();
        g_GameOptions = GameOptions();
        g_bRunning = true;
        g_bQuit = false;
        // Takes in whatever creating the window queued, so a test starts with only its own events
        // ahead of it.
        Drain();
    }
    void TearDown() override
    {
        // Events a test left queued are handled while the window still exists, before it is
        // destroyed.
        Drain();
        Window_Destroy();
        g_bRunning = false;
        // The countdown is a global that outlives the fixture; a value left running would reach
        // into the next test.
        g_DisplayResetCountdown = 0;
    }
    static void Drain()
    {
        SDL_PumpEvents();
        ProcessMessages();
    }
    // sym and mod are independent: a modifier counts as held only if the caller passes it in mod,
    // as the Alt+Enter and Alt+F4 tests do without sending an Alt key press first. The event
    // carries the id of the fixture's window.
    static void Key(Uint32 type, SDL_Keycode sym, Uint16 mod, bool repeat = false)
    {
        SDL_Event e{};
        e.type = type;
        e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.key.repeat = repeat;
        e.key.keysym.sym = sym;
        e.key.keysym.mod = mod;
        e.key.windowID = SDL_GetWindowID(static_cast<SDL_Window*>(HostWindow_Handle()));
        HostWindow_PushSdlEvent(&e);
    }
    static void Button(Uint32 type, Uint8 button, int x, int y)
    {
        SDL_Event e{};
        e.type = type;
        e.button.button = button;
        e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.button.x = x;
        e.button.y = y;
        e.button.windowID = SDL_GetWindowID(static_cast<SDL_Window*>(HostWindow_Handle()));
        HostWindow_PushSdlEvent(&e);
    }
};

// One physical key fills two slots, the general CONTROL and the sided RCONTROL, and leaves the
// left one alone. The release has to clear and report both.
TEST_F(WindowTest, RightControlGivesControlAndRightControl)
{
    Key(SDL_KEYDOWN, SDLK_RCTRL, KMOD_RCTRL);
    Drain();
    IO_StartStep();
    EXPECT_TRUE(g_InputStep.keyHeld[vk::CONTROL]);
    EXPECT_TRUE(g_InputStep.keyHeld[vk::RCONTROL]);
    EXPECT_FALSE(g_InputStep.keyHeld[vk::LCONTROL]);
    EXPECT_TRUE(g_InputStep.keyPressed[vk::RCONTROL]);
    EXPECT_EQ(g_LastKeyModifiers, HOST_MOD_CTRL);
    Key(SDL_KEYUP, SDLK_RCTRL, 0);
    Drain();
    IO_StartStep();
    EXPECT_FALSE(g_InputStep.keyHeld[vk::RCONTROL]);
    EXPECT_TRUE(g_InputStep.keyReleased[vk::CONTROL]);
    EXPECT_TRUE(g_InputStep.keyReleased[vk::RCONTROL]);
}

// Run_Frame moves the input on by itself, so there is no IO_StartStep. No event arrives before the
// second frame: the press is gone while the hold stays until a key-up.
TEST_F(WindowTest, AKeyPressedBetweenFramesIsPressedForOneFrame)
{
    Key(SDL_KEYDOWN, SDLK_SPACE, 0);
    Drain();
    Run_Frame();
    EXPECT_TRUE(g_InputStep.keyPressed[vk::SPACE]);
    EXPECT_TRUE(g_InputStep.keyHeld[vk::SPACE]);
    Run_Frame();
    EXPECT_FALSE(g_InputStep.keyPressed[vk::SPACE]);
    EXPECT_TRUE(g_InputStep.keyHeld[vk::SPACE]);
}

TEST_F(WindowTest, LeftAltAndLettersAndRepeats)
{
    Key(SDL_KEYDOWN, SDLK_LALT, KMOD_LALT);
    Key(SDL_KEYDOWN, SDLK_a, 0);
    // An auto-repeat of a key already down; it must leave 'A' held and still the last key.
    Key(SDL_KEYDOWN, SDLK_a, 0, true);
    Drain();
    IO_StartStep();
    EXPECT_TRUE(g_InputStep.keyHeld[vk::MENU]);
    EXPECT_TRUE(g_InputStep.keyHeld[vk::LMENU]);
    EXPECT_FALSE(g_InputStep.keyHeld[vk::RMENU]);
    EXPECT_TRUE(g_InputStep.keyHeld['A']);
    EXPECT_EQ(g_InputStep.lastKey, 'A');
}

// Dragging the frame sends size after size: the device is resized once, ten ticks after the
// last one, to the last size.
TEST_F(WindowTest, AFrameDragResizesOnceToTheLastSize)
{
    // Packs the size as the window procedure expects it, height above the low 16 bits and width
    // within them: 300 x 200 gives 200 * 65536 + 300 = 13107500. A width over 65535 would spill
    // into the height.
    auto size = [](int w, int h) {
        HostMessage m;
        m.kind = HOSTMSG_SIZE;
        m.wparam = 0;
        m.lparam = (static_cast<int64_t>(h) << 16) | w;
        MainWindowProc(m);
    };
    size(1, 1);  // takes in a full-screen change an earlier test may have left unrecorded
    g_DisplayResetCountdown = 0;
    size(300, 200);
    EXPECT_EQ(g_DisplayResetCountdown, 10);
    // Ten less the six ticks gone by. The next size has to wind the countdown back to 10 rather
    // than let it run out in the middle of the drag.
    g_DisplayResetCountdown = 4;  // six ticks later the drag goes on
    size(310, 210);
    size(320, 220);
    EXPECT_EQ(g_DisplayResetCountdown, 10);
    EXPECT_EQ(g_PendingClientWidth, 320);
    EXPECT_EQ(g_PendingClientHeight, 220);
    g_DisplayResetCountdown = 0;
}

// The three presses build on each other: on, off, then a press with the option cleared. The last
// check holds only because the second press brought the window back out of full screen.
TEST_F(WindowTest, AltEnterTogglesFullScreenOnlyWhenTheOptionAllowsIt)
{
    g_GameOptions.altEnterToggles = true;
    Key(SDL_KEYDOWN, SDLK_RETURN, KMOD_LALT);
    Drain();
    EXPECT_TRUE(Window_GetFullscreen());
    EXPECT_EQ(g_DisplayResetCountdown, 10);
    Key(SDL_KEYDOWN, SDLK_RETURN, KMOD_LALT);
    Drain();
    EXPECT_FALSE(Window_GetFullscreen());

    g_GameOptions.altEnterToggles = false;
    Key(SDL_KEYDOWN, SDLK_RETURN, KMOD_LALT);
    Drain();
    EXPECT_FALSE(Window_GetFullscreen());
}

TEST_F(WindowTest, AltF4ClosesAndEndsTheMainLoop)
{
    Key(SDL_KEYDOWN, SDLK_F4, KMOD_LALT);
    Drain();
    // Gives any message queued while the key was being handled a pass of its own before the flags
    // are read.
    Drain();
    // SetUp left g_bRunning true and g_bQuit false, so both checks need an actual change.
    EXPECT_FALSE(g_bRunning);
    EXPECT_TRUE(g_bQuit);
}

TEST_F(WindowTest, MouseButtonsReachTheButtonState)
{
    Button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, 10, 20);
    Drain();
    IO_StartStep();
    // The game's numbering differs from SDL's: the right button is 2 here, while SDL_BUTTON_RIGHT
    // is 3.
    EXPECT_TRUE(IO_MouseButtonDown(2, 0));
    EXPECT_TRUE(IO_MouseButtonPressed(2, 0));
    EXPECT_EQ(IO_GetMouseButton(0), 2);
    EXPECT_EQ(IO_GetMouseLastButton(0), 2);
    EXPECT_EQ(IO_GetRawMouseX(), 10);
    EXPECT_EQ(IO_GetRawMouseY(), 20);
    // The press takes one mouse capture and the release gives it back; the count must return to 0
    // at the end.
    EXPECT_EQ(g_WindowCaptureCount, 1);
    IO_StartStep();
    EXPECT_FALSE(IO_MouseButtonPressed(2, 0));  // pressed counts for one step
    EXPECT_TRUE(IO_MouseButtonDown(2, 0));
    Button(SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT, 12, 22);
    Drain();
    IO_StartStep();
    EXPECT_FALSE(IO_MouseButtonDown(2, 0));
    EXPECT_TRUE(IO_MouseButtonReleased(2, 0));
    EXPECT_EQ(IO_GetMouseButton(0), 0);
    EXPECT_EQ(g_WindowCaptureCount, 0);
}

TEST_F(WindowTest, TextInputBecomesCharacters)
{
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    // Three UTF-8 bytes but two characters: c3 a9 decodes to (3 << 6) | 0x29 = 0xE9, so the string
    // count is 2 and each entry is a code point.
    std::strcpy(e.text.text, "h\xc3\xa9");
    HostWindow_PushSdlEvent(&e);
    Drain();
    IO_StartStep();
    EXPECT_EQ(g_KeyboardStringCount, 2);
    EXPECT_EQ(g_InputStep.keyboardString[0], static_cast<uint32_t>('h'));
    EXPECT_EQ(g_InputStep.keyboardString[1], 0xE9u);
    EXPECT_EQ(g_InputStep.lastChar, 0xE9);
}

TEST(KeyTable, SdlKeysToVirtualKeys)
{
    struct Case { SDL_Keycode sym; int vk; bool extended; };
    // The extended flag tells apart keys that share a virtual key: both Enter keys give RETURN,
    // and only the keypad's is extended.
    const Case cases[] = {
        {SDLK_a, 'A', false}, {SDLK_z, 'Z', false}, {SDLK_0, '0', false}, {SDLK_F1, vk::F1, false},
        {SDLK_F12, 0x7B, false}, {SDLK_LEFT, vk::LEFT, true}, {SDLK_RETURN, vk::RETURN, false},
        {SDLK_KP_ENTER, vk::RETURN, true}, {SDLK_RCTRL, vk::CONTROL, true}, {SDLK_LCTRL, vk::CONTROL, false},
        {SDLK_RALT, vk::MENU, true}, {SDLK_ESCAPE, vk::ESCAPE, false}, {SDLK_KP_5, 0x65, false},
        {SDLK_DELETE, vk::DELETE_, true}, {SDLK_SEMICOLON, vk::OEM_1, false}, {SDLK_UNKNOWN, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sym);
        // Starts as the opposite of the expected flag, so a call that leaves it unwritten fails,
        // for the unknown key too.
        bool ext = !c.extended;
        EXPECT_EQ(HostWindow_VirtualKey(c.sym, &ext), c.vk);
        EXPECT_EQ(ext, c.extended);
    }
}

TEST(InputState, ButtonAccessorsAndClearing)
{
    IO_Reset();
    // Buttons run from 1 to 5 and devices from 0 to 9. Numbers outside, such as buttons 0 and 6 or
    // device 10, read as nothing pressed.
    EXPECT_FALSE(IO_MouseButtonDown(0, 0));
    EXPECT_FALSE(IO_MouseButtonDown(6, 0));
    EXPECT_EQ(IO_GetMouseButton(10), 0);
    IO_SetMouseButton(3, 1);
    IO_SetMouseButton(0, 1);  // not a button: unchanged
    EXPECT_EQ(IO_GetMouseButton(1), 3);

    // Button 1 held on device 3 (step state) and on device 0 (both states).
    g_InputStep.held[3 * 5 + 0] = 1;
    // The held table is flat, five buttons to a device: device * 5 + button - 1. Button 1 of
    // device 3 is entry 15, and that of device 0 is entry 0.
    g_InputStep.held[0] = g_InputIncoming.held[0] = 1;
    // Device 2 stays held through both button clears and IO_Clear, for the check further down.
    g_InputStep.held[2 * 5 + 0] = 1;
    IO_ClearMouseButton(1, 3);
    EXPECT_FALSE(IO_MouseButtonDown(1, 3));
    IO_ClearMouseButton(1, 0);
    EXPECT_FALSE(IO_MouseButtonDown(1, 0));
    EXPECT_EQ(g_InputIncoming.held[0], 0);

    // Set in both states, since a key left in the incoming one could come back with the next step.
    g_InputStep.keyHeld['W'] = g_InputIncoming.keyHeld['W'] = 1;
    g_KeyboardStringCount = 3;
    IO_Clear();
    EXPECT_FALSE(g_InputStep.keyHeld['W']);
    EXPECT_FALSE(g_InputIncoming.keyHeld['W']);
    EXPECT_EQ(g_KeyboardStringCount, 0);
    EXPECT_TRUE(IO_MouseButtonDown(1, 2));  // devices 1-9 are left alone

    // The last character is a character (code point), never a byte sign-extended.
    IO_SetLastChar(0xE9);
    // 0xE9 is 233; taken as a signed byte it would read back as -23.
    EXPECT_EQ(IO_GetLastChar(), 0xE9);
}

TEST(InputState, VirtualKeySlots)
{
    VirtualKey_Init();
    for (int i = 0; i < IO_VIRTUAL_KEY_SLOTS; ++i) {
        VirtualKey* s = VirtualKey_FindFree();
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->slotIndex, i);
        // Finding a slot does not claim it; non-zero flags do. Without this line the next search
        // would return the same slot again.
        s->flags = 1;
    }
    EXPECT_EQ(VirtualKey_FindFree(), nullptr);
    VirtualKey_Clear(200);  // outside the table: ignored
    VirtualKey_Clear(5);
    // The search gives the lowest free slot. With the table full but for slot 5 that is 5, and
    // after clearing everything it is 0.
    EXPECT_EQ(VirtualKey_FindFree()->slotIndex, 5);
    VirtualKey_ClearAll();
    EXPECT_EQ(VirtualKey_FindFree()->slotIndex, 0);
}

// The mapping works from globals alone, so no window is opened: the fixture sets the client and
// surface sizes, the view slots and a room of its own. The members are public because the case
// lambdas call them through a MappingTest reference, which protected access would refuse.
class MappingTest : public ::testing::Test {
public:
    void SetUp() override
    {
        Window_ResetViewSlots();
        g_bMajorVersion2 = false;
        g_KeepAspectRatio = false;
        g_PortScaleX = g_PortScaleY = 1;
        // The fixture owns this room. View writes into it, so it must exist before a case's setup
        // runs.
        g_RunRoom = new CRoom();
    }
    void TearDown() override
    {
        delete g_RunRoom;
        g_RunRoom = nullptr;
        Window_ResetViewSlots();
    }
    // cw and ch are the window's client size, aw and ah the application surface's. The graphics
    // output is kept equal to the client.
    void Client(int cw, int ch, int aw, int ah)
    {
        g_TrackedClientWidth = cw;
        g_TrackedClientHeight = ch;
        g_AppSurfaceWidth = aw;
        g_AppSurfaceHeight = ah;
        g_GraphicsOutputWidth = cw;
        g_GraphicsOutputHeight = ch;
    }
    // The port rectangle (px, py, pw, ph) lies in the window and the view rectangle (vx, vy, vw,
    // vh) in the room. A surface of -1 means the view draws to the window.
    void View(int n, float px, float py, float pw, float ph, float vx, float vy, float vw, float vh, float angle = 0,
              int surface = -1)
    {
        g_RunRoom->views[n].visible = true;
        Window_SetViewSlot(n, px, py, pw, ph, vx, vy, vw, vh, angle, surface, -1);
    }
};

TEST_F(MappingTest, WindowPointsToRoomCoordinates)
{
    struct Case {
        const char* name;
        std::function<void(MappingTest&)> setup;
        int wx, wy;
        int rx, ry;
        int viewAt;
    };
    // With views off, x is 640 * 640 / 1280 = 320. The scaled view gives 100 + 320 * 320 / 640 =
    // 260 and 50 + 240 * 240 / 480 = 170. The rotated view turns about its centre, so the port's
    // centre lands on 100 + 200 / 2 = 200 and 100 + 100 / 2 = 150.
    const Case cases[] = {
        {"views_off_scale_by_room_over_client",
         [](MappingTest& t) { t.Client(1280, 720, 1280, 720); g_RunRoom->width = 640; g_RunRoom->height = 360; },
         640, 360, 320, 180, -1},
        {"single_view_scaled",
         [](MappingTest& t) { t.Client(640, 480, 640, 480); t.View(0, 0, 0, 640, 480, 100, 50, 320, 240); },
         320, 240, 260, 170, 0},
        {"overlap_maps_through_the_higher_view",
         [](MappingTest& t) {
             // The point (300, 300) lies in both ports. View 1 gives 1000 + (300 - 200) = 1100 on
             // each axis; view 0 would have given 300.
             t.Client(640, 480, 640, 480);
             t.View(0, 0, 0, 400, 400, 0, 0, 400, 400);
             t.View(1, 200, 200, 400, 200, 1000, 1000, 400, 200);
         },
         300, 300, 1100, 1100, 1},
        {"outside_every_view_maps_through_the_lowest",
         [](MappingTest& t) {
             // The point is in neither port, so no view is found, yet it still maps: view 2
             // carries it on at scale 1 to (300, 300), where view 3 would give x = 500 + 200 =
             // 700.
             t.Client(640, 480, 640, 480);
             t.View(2, 0, 0, 100, 100, 0, 0, 100, 100);
             t.View(3, 100, 0, 100, 100, 500, 0, 100, 100);
         },
         300, 300, 300, 300, -1},
        {"view_on_a_surface_takes_no_part",
         [](MappingTest& t) {
             // The port covers the point, but surface 7 rules the view out. The room's own scale
             // of 1 applies and gives (10, 20) instead of (1010, 1020).
             t.Client(640, 480, 640, 480);
             g_RunRoom->width = 640; g_RunRoom->height = 480;
             t.View(0, 0, 0, 640, 480, 1000, 1000, 640, 480, 0, 7);
         },
         10, 20, 10, 20, -1},
        {"view_rotated_90_maps_port_centre_to_view_centre",
         [](MappingTest& t) { t.Client(640, 480, 640, 480); t.View(0, 0, 0, 640, 480, 100, 100, 200, 100, 90); },
         320, 240, 200, 150, 0},
        {"letterbox_bars_are_left_out",
         [](MappingTest& t) {
             // The 400-wide picture sits centred in the 800-wide client and starts at 200, so
             // window x 400 becomes room x 200.
             t.Client(800, 400, 400, 400);
             g_KeepAspectRatio = true;
             g_RunRoom->width = 400; g_RunRoom->height = 400;
         },
         400, 200, 200, 200, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework runs these once per test, not per case. TearDown goes first because SetUp
        // allocates a room without freeing the one before.
        TearDown();
        SetUp();
        c.setup(*this);
        // No case expects -999, so an output left unwritten shows up as a failure.
        int rx = -999, ry = -999;
        Window_ToRoomCoords(c.wx, c.wy, &rx, &ry);
        EXPECT_EQ(rx, c.rx);
        EXPECT_EQ(ry, c.ry);
        EXPECT_EQ(Window_FindViewAt(c.wx, c.wy), c.viewAt);
    }
}

TEST_F(MappingTest, RoomToWindowIsTheReverseForLegacyViews)
{
    Client(640, 480, 640, 480);
    // The view of the single_view_scaled case, taken backwards: (260 - 100) * 640 / 320 = 320 and
    // (170 - 50) * 480 / 240 = 240.
    View(0, 0, 0, 640, 480, 100, 50, 320, 240);
    int px, py;
    Window_FromRoomCoordsInView(0, 260, 170, &px, &py);
    EXPECT_EQ(px, 320);
    EXPECT_EQ(py, 240);
    Window_FromRoomCoordsInView(40, 260, 170, &px, &py);  // no such slot: the point rounded
    EXPECT_EQ(px, 260);
}

TEST_F(MappingTest, AppSurfacePlacement)
{
    Client(800, 400, 400, 400);
    g_KeepAspectRatio = true;
    int l, t, r, b;
    // The results are edges, not sizes. The surface fits at scale 1, leaving (800 - 400) / 2 = 200
    // on each side, hence 200 to 600. Without the aspect kept it fills the client, up to 800.
    Window_GetAppSurfacePlacement(&l, &t, &r, &b);
    EXPECT_EQ(l, 200);
    EXPECT_EQ(t, 0);
    EXPECT_EQ(r, 600);
    EXPECT_EQ(b, 400);
    g_KeepAspectRatio = false;
    Window_GetAppSurfacePlacement(&l, &t, &r, &b);
    EXPECT_EQ(r, 800);
}

TEST(WindowServices, CursorConstantsAndStoredValues)
{
    struct Case { int32_t constant; int32_t slot; };
    // Several constants may share a slot, as -2 does with 0 and -21 with -12. Those without one,
    // here -20 and 5, give -1.
    const Case cases[] = {{0, 0}, {-2, 0}, {-1, 1}, {-5, 1}, {-3, 2}, {-4, 3}, {-12, 10}, {-21, 10}, {-13, 11},
                          {-18, 11}, {-19, 12}, {-22, 14}, {-20, -1}, {5, -1}};
    for (const Case& c : cases) EXPECT_EQ(Window_CursorSlotFor(c.constant), c.slot) << c.constant;
    // A constant without a slot is still stored and handed back unchanged.
    Window_SetCursor(-20);
    EXPECT_EQ(Window_GetCursor(), -20);
    Window_SetColour(0x123456);
    EXPECT_EQ(Window_GetColour(), 0x123456);
    Window_SetCaption(nullptr);
    EXPECT_STREQ(Window_GetCaption(), "");
}

TEST(WindowServices, SizeAndBorderRequests)
{
    WindowServices_Reset();
    g_DisplayResetCountdown = 0;
    // A zero side refuses the whole request: the base width keeps its 640 and no device reset is
    // scheduled.
    Window_SetSize(0, 200);
    EXPECT_EQ(Window_GetBaseWidth(), 640);
    EXPECT_EQ(g_DisplayResetCountdown, 0);
    Window_SetShowBorder(true);  // already bordered: nothing happens
    EXPECT_EQ(g_DisplayResetCountdown, 0);
    Window_SetShowBorder(false);
    EXPECT_FALSE(Window_GetShowBorder());
    EXPECT_EQ(g_DisplayResetCountdown, 10);
    g_DisplayResetCountdown = 0;
}

TEST(WindowServices, FitToScreen)
{
    int w = 1920, h = 1080;
    // The width limits the fit: 1280 / 1920 is 2/3, and 1080 * 2/3 = 720, so the proportions hold.
    Window_FitToScreen(w, h, 1280, 1024, 0x10, 30);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 720);
    w = 1920, h = 1080;
    // Here each side is cut on its own: the width to 1280, the height to 1024 - 30 = 994. Both are
    // passed by reference, so they are set afresh before the call.
    Window_FitToScreen(w, h, 1280, 1024, 0, 30);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 994);
}

TEST(WindowServices, DisplayChoice)
{
    // Eight numbers to a display, the last four being its left, top, right and bottom edges. The
    // first spans x 0 to 1920 and the second 1920 to 3840.
    const double displays[] = {0, 0, 0, 0, 0, 0, 1920, 1080, 0, 0, 0, 0, 1920, 0, 3840, 1080};
    // The window spans x 1800 to 2200: 120 of it on the first display, 280 on the second.
    EXPECT_EQ(Display_FindBest(1800, 100, 400, 300, 2, displays, false), 1);   // more of it on the second
    EXPECT_EQ(Display_FindBest(5000, 100, 100, 100, 2, displays, false), -1);  // on none
    EXPECT_EQ(Display_FindBest(5000, 100, 100, 100, 2, displays, true), 1);    // nearest
    // With no displays there is no nearest one either, even when it is asked for.
    EXPECT_EQ(Display_FindBest(0, 0, 10, 10, 0, displays, true), -1);
}

}  // namespace

namespace {

TEST(Splash, LetterboxBars)
{
    struct Case { int ww, wh, iw, ih, x, y, w, h; };
    // The smaller of the two scales wins and the rest is split evenly. For 200 x 100 and a 10 x 10
    // image it is 10, giving a 100 x 100 picture at x = (200 - 100) / 2 = 50.
    const Case cases[] = {
        {200, 100, 10, 10, 50, 0, 100, 100},   // wider window: bars left and right
        {100, 200, 10, 10, 0, 50, 100, 100},   // taller window: bars above and below
        {640, 480, 320, 240, 0, 0, 640, 480},  // same aspect: no bars
    };
    for (const Case& c : cases) {
        int x, y, w, h;
        Splash_Letterbox(c.ww, c.wh, c.iw, c.ih, &x, &y, &w, &h);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
    }
}

TEST(Splash, DrawsTheGamesSplashImageLetterboxed)
{
    std::string dir = MakeTempDir("zk_splash_");
    ASSERT_FALSE(dir.empty());
    std::vector<uint8_t> red(10 * 10 * 4);
    for (size_t i = 0; i < red.size(); i += 4) red[i] = 255, red[i + 3] = 255;
    ASSERT_TRUE(HostImage_WritePng((dir + "/splash.png").c_str(), red.data(), 10, 10));
    // No data.win is written: only its folder matters, as that is where splash.png is looked for.
    g_DataFilePath = dir + "/data.win";
    ASSERT_TRUE(HostWindow_Init());
    ASSERT_TRUE(HostWindow_Create("splash", -1, -1, 200, 100, 0));
    // The splash draws into the frame through the graphics device; the frame is read back.
    ASSERT_TRUE(GR_D3D_Init(HostWindow_Handle(), 200, 100, 0));
    EXPECT_TRUE(Splash_Available());
    // The counter runs on across draws, so the checks compare against its value here.
    const int before = Splash_FramesDrawn();
    ASSERT_TRUE(Splash_Draw(0));
    EXPECT_EQ(Splash_FramesDrawn(), before + 1);
    // A failed read gives -1 for each colour, so it can't pass for the black of a bar. The caller
    // owns the buffer and frees it.
    auto pixel = [&](int x, int y) {
        int32_t format = 0;
        uint8_t* p = GR_D3D_ReadScreen(x, y, 1, 1, &format);
        std::array<int, 3> rgb{-1, -1, -1};
        if (p) rgb = {p[0], p[1], p[2]};
        delete[] p;
        return rgb;
    };
    // The picture covers x 50 to 150 of the 200-wide window: 100 falls inside it, 10 in the left
    // bar.
    EXPECT_EQ(pixel(100, 50), (std::array<int, 3>{255, 0, 0}));
    EXPECT_EQ(pixel(10, 50), (std::array<int, 3>{0, 0, 0}));
    End_Frame(false);
    Splash_Draw(-1);
    // The start-up's splash presents each of its five frames, the first one included.
    const int32_t presented = g_PresentCount;
    Splash_Show();
    EXPECT_EQ(g_PresentCount, presented + 5);
    // One from the first draw and five from Splash_Show make 6, so Splash_Draw(-1) in between
    // counts for nothing.
    EXPECT_EQ(Splash_FramesDrawn(), before + 6);
    // The device was made on this window's handle, so it goes before the window does.
    GR_D3D_Shutdown();
    Window_Destroy();
    g_DataFilePath.clear();
    // rmdir removes only an empty folder, so the image has to go first.
    std::remove((dir + "/splash.png").c_str());
    rmdir(dir.c_str());
}

}  // namespace
