// Keyboard, mouse and touch input through the real window layer: synthetic SDL events pass the
// window procedure's hooks into the raw copy, the per-frame update makes the frame copy, and the
// built-ins read it. One table of frames per family.
#include <SDL.h>

#include <cstring>
#include <functional>

#include "Files/IO/IO_Gui.h"
#include "Files/IO/IO_Main.h"
#include "Files/Run/Run_Main.h"
#include "Host/Window/Host_Window.h"
#include "Win32/Win32_Window.h"
#include "Win32/Win32_WindowServices.h"
#include "input_fixture.h"

namespace {

// Owns a hidden 640 by 480 window for each test and feeds it made-up SDL events. The helpers only
// queue an event; nothing reaches the input state until Frame drains the queue and runs the
// update.
class WindowInput : public InputTest {
protected:
    void SetUp() override
    {
        InputTest::SetUp();
        // A fatal assertion leaves SetUp at once and the test body is skipped, but TearDown still
        // runs, so it has to cope with a window that was not created.
        ASSERT_TRUE(HostWindow_Init()) << SDL_GetError();
        ASSERT_TRUE(HostWindow_Create("input", -1, -1, 640, 480, HOSTWIN_HIDDEN)) << SDL_GetError();
        WindowServices_Reset();
        WindowServices_OnCreate(640, 480, false, false);
        GUI_ResetSize();
        IO_Reset();
        IO_Init();
        g_bRunning = true;
        Drain();
        Frame();  // the first update drops what came before it
    }
    void TearDown() override
    {
        // Pending events are delivered while their window still exists, so none carry over into
        // the next test.
        Drain();
        Window_Destroy();
        VirtualKey_ClearAll();
        g_bRunning = false;
        InputTest::TearDown();
    }
    static void Drain()
    {
        // Pumping first moves the system's own events into SDL's queue, so that they are handled
        // in this pass together with the pushed ones.
        SDL_PumpEvents();
        ProcessMessages();
    }
    // Delivers the pending events, then runs one input update.
    static void Frame()
    {
        // Delivery must come before the update: an event drained after IO_StartStep would show up
        // one frame late.
        Drain();
        IO_StartStep();
    }
    static Uint32 WindowId() { return SDL_GetWindowID(static_cast<SDL_Window*>(HostWindow_Handle())); }
    // Takes an SDL key code, while the built-ins are asked by virtual key code: SDLK_a is 97, yet
    // the tests look for 65, which is 'A'.
    static void Key(bool down, SDL_Keycode sym, bool repeat = false, Uint16 mod = 0)
    {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.key.repeat = repeat;
        e.key.keysym.sym = sym;
        e.key.keysym.mod = mod;
        e.key.windowID = WindowId();
        HostWindow_PushSdlEvent(&e);
    }
    static void Text(const char* utf8)
    {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        // The event was zeroed, so copying at most one byte less than the field size leaves a
        // terminator; longer text is cut, possibly inside a UTF-8 sequence.
        std::strncpy(e.text.text, utf8, sizeof e.text.text - 1);
        e.text.windowID = WindowId();
        HostWindow_PushSdlEvent(&e);
    }
    static void Button(bool down, Uint8 button, int x = 5, int y = 5)
    {
        SDL_Event e{};
        e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.button = button;
        e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.button.x = x;
        e.button.y = y;
        e.button.windowID = WindowId();
        HostWindow_PushSdlEvent(&e);
    }
    static void Wheel(int y)
    {
        SDL_Event e{};
        e.type = SDL_MOUSEWHEEL;
        e.wheel.y = y;
        e.wheel.windowID = WindowId();
        HostWindow_PushSdlEvent(&e);
    }
    // Positions are fractions of the window size, as SDL reports touches, not pixels.
    static void Finger(Uint32 type, SDL_FingerID id, float x, float y)
    {
        SDL_Event e{};
        e.type = type;
        e.tfinger.fingerId = id;
        e.tfinger.x = x;
        e.tfinger.y = y;
        e.tfinger.windowID = WindowId();
        HostWindow_PushSdlEvent(&e);
    }
    static void Focus(bool gained)
    {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.event = gained ? SDL_WINDOWEVENT_FOCUS_GAINED : SDL_WINDOWEVENT_FOCUS_LOST;
        e.window.windowID = WindowId();
        HostWindow_PushSdlEvent(&e);
    }
    static double Check(const char* builtin, double arg) { return Num(builtin, {Val(arg)}); }
};

// One frame of a table: the events before it and what the built-ins read after it.
struct FrameCase {
    // May be null for a frame without new input, which shows whether an edge has gone while a held
    // state stays.
    std::function<void()> events;
    std::vector<std::pair<std::string, double>> expect;  // "builtin(arg)" -> result
};

class KeyboardMouse : public WindowInput {
public:
    // Splits a call text into name and argument. For "keyboard_check(65)" the bracket is at 14 and
    // the length is 18, so the argument takes 18 - 14 - 2 = 2 characters, "65". Empty brackets
    // call the built-in without arguments; otherwise the argument must be a number, or std::stod
    // throws.
    static double Evaluate(const std::string& call)
    {
        const size_t open = call.find('(');
        const std::string name = call.substr(0, open);
        const std::string arg = call.substr(open + 1, call.size() - open - 2);
        if (arg.empty()) return Num(name.c_str());
        return Num(name.c_str(), {Val(std::stod(arg))});
    }
    // Plays the frames in order on the same input state, so a row relies on the keys and buttons
    // left held by the rows before it. The trace names the family and the frame index when an
    // expectation fails.
    void Run(const char* family, const std::vector<FrameCase>& frames)
    {
        for (size_t i = 0; i < frames.size(); ++i) {
            SCOPED_TRACE(std::string(family) + " frame " + std::to_string(i));
            if (frames[i].events) frames[i].events();
            Frame();
            for (const auto& [call, want] : frames[i].expect) EXPECT_EQ(Evaluate(call), want) << call;
        }
    }
};

// Code 0 stands for no key and code 1 for any key: while B is held, code 1 reads 1 and code 0
// reads 0. The idle second frame checks that both edges of A are gone after one update.
TEST_F(KeyboardMouse, KeyEdgesLastOneFrame)
{
    Run("keys", {
        // A press and a release between two frames: pressed and released, never down.
        {[] { Key(true, SDLK_a); Key(false, SDLK_a); },
         {{"keyboard_check(65)", 0}, {"keyboard_check_pressed(65)", 1}, {"keyboard_check_released(65)", 1}}},
        {nullptr, {{"keyboard_check_pressed(65)", 0}, {"keyboard_check_released(65)", 0}, {"keyboard_check(0)", 1}}},
        // Held with auto-repeat: one pressed edge, down every frame.
        {[] { Key(true, SDLK_b); }, {{"keyboard_check(66)", 1}, {"keyboard_check_pressed(66)", 1}, {"keyboard_check(1)", 1}}},
        {[] { Key(true, SDLK_b, true); Key(true, SDLK_b, true); },
         {{"keyboard_check(66)", 1}, {"keyboard_check_pressed(66)", 0}, {"keyboard_check(0)", 0}}},
        {[] { Key(false, SDLK_b); }, {{"keyboard_check(66)", 0}, {"keyboard_check_released(66)", 1}, {"keyboard_check_released(1)", 1}}},
        // Codes outside the table.
        {nullptr, {{"keyboard_check(256)", 0}, {"keyboard_check(-1)", 0}, {"keyboard_check_pressed(0)", 1}}},
    });
}

TEST_F(KeyboardMouse, CurrentAndLastKeyFollowTheHeldKeys)
{
    // All three events fall into one frame, so the current key has to be worked out from their
    // order: B takes over from A, and its release hands back to A. The last key remembers the
    // latest press and stays B.
    Key(true, SDLK_a);
    Key(true, SDLK_b);
    Key(false, SDLK_b);
    Frame();
    EXPECT_EQ(IO_GetKeyboardKey(), 'A');  // back to A, still held
    EXPECT_EQ(IO_GetLastKey(), 'B');
    Key(true, SDLK_b);
    Key(false, SDLK_a);
    Frame();
    EXPECT_EQ(IO_GetKeyboardKey(), 'B');  // releasing A leaves B
    Key(true, SDLK_c, false);
    Key(true, SDLK_c, true);
    Frame();
    EXPECT_EQ(IO_GetLastKey(), 'C');
    // With A released earlier, these two releases leave no key held, and the current key falls to
    // 0.
    Key(false, SDLK_c);
    Key(false, SDLK_b);
    Frame();
    EXPECT_EQ(IO_GetKeyboardKey(), 0);
}

TEST_F(KeyboardMouse, KeyboardString)
{
    // The bytes C3 A9 are one code point, U+00E9, so the last character must read 0xE9 and not the
    // final byte.
    Text("h\xC3\xA9");
    Frame();
    EXPECT_STREQ(IO_GetKeyboardString(), "h\xC3\xA9");
    EXPECT_EQ(IO_GetLastChar(), 0xE9);
    // Backspace removes one code point; on an empty string it changes nothing.
    IO_OnChar(8);
    Frame();
    EXPECT_STREQ(IO_GetKeyboardString(), "h");
    // Only "h" is left, so the first backspace empties the string and the second one meets it
    // empty.
    IO_OnChar(8);
    IO_OnChar(8);
    Frame();
    EXPECT_STREQ(IO_GetKeyboardString(), "");
    // Other control characters are remembered but not stored.
    IO_OnChar(13);
    Frame();
    EXPECT_EQ(IO_GetLastChar(), 13);
    EXPECT_STREQ(IO_GetKeyboardString(), "");
    // 1023 characters and one more restart the buffer with the last and the new one.
    for (int i = 0; i < 1022; ++i) IO_OnChar('a');
    // The string was empty, so 1022 letters and this one make 1023 characters; the '!' is the one
    // that restarts the buffer.
    IO_OnChar('Z');
    IO_OnChar('!');
    Frame();
    EXPECT_STREQ(IO_GetKeyboardString(), "Z!");
    // Set from a script: at most 1024 code points kept.
    IO_SetKeyboardString(std::string(2000, 'x').c_str());
    // Each 'x' is a single byte, so strlen counts code points here. The setter takes effect at
    // once, without a Frame.
    EXPECT_EQ(std::strlen(IO_GetKeyboardString()), 1024u);
    IO_SetKeyboardString(nullptr);
    EXPECT_STREQ(IO_GetKeyboardString(), "");
}

// Button 0 stands for none and -1 for any, unlike the 0 and 1 of the keyboard. A wheel flag gives
// the direction and not the amount: -2 reads as 1, and it is gone in the next frame.
TEST_F(KeyboardMouse, MouseButtonsWheelAndX)
{
    Run("mouse", {
        {[] { Button(true, SDL_BUTTON_X1); },
         {{"mouse_check_button(4)", 1}, {"mouse_check_button(0)", 0}, {"mouse_check_button(-1)", 1},
          {"mouse_check_button_pressed(-1)", 1}}},
        {[] { Button(false, SDL_BUTTON_X1); Button(true, SDL_BUTTON_X2); },
         {{"mouse_check_button_released(4)", 1}, {"mouse_check_button(5)", 1}, {"mouse_check_button(4)", 0}}},
        // A press and a release between two frames show only as released.
        {[] { Button(false, SDL_BUTTON_X2); Button(true, SDL_BUTTON_LEFT); Button(false, SDL_BUTTON_LEFT); },
         {{"mouse_check_button_pressed(1)", 0}, {"mouse_check_button_released(1)", 1}, {"mouse_check_button(0)", 1}}},
        {[] { Wheel(1); }, {{"mouse_wheel_up()", 1}, {"mouse_wheel_down()", 0}}},
        {[] { Wheel(-2); }, {{"mouse_wheel_up()", 0}, {"mouse_wheel_down()", 1}}},
        {nullptr, {{"mouse_wheel_down()", 0}, {"mouse_check_button(6)", 0}}},
    });
    // The left button was the last one pressed; the wheel frames and the idle frame after it leave
    // the record alone.
    EXPECT_EQ(IO_GetMouseLastButton(0), 1);
}

TEST_F(KeyboardMouse, FocusLossClearsKeysAndPausesForOneFrame)
{
    Key(true, SDLK_a);
    Frame();
    // Makes sure A was really down, since otherwise the check after the focus loss would pass
    // without proving anything.
    ASSERT_TRUE(IO_KeyDown('A'));
    // No key-up for A is sent, so the focus loss alone has to clear it.
    Focus(false);
    Frame();
    EXPECT_FALSE(IO_KeyDown('A'));
    EXPECT_TRUE(PauseEvent_IsRegistered());
    // A second update without events ends the pause; the console lines checked below show that
    // both changes were reported.
    Frame();
    EXPECT_FALSE(PauseEvent_IsRegistered());
    EXPECT_TRUE(LineSeen("Pause event has been registered for this frame"));
    EXPECT_TRUE(LineSeen("Pause event has been unregistered"));
}

TEST_F(KeyboardMouse, KeyMapAndSentKeys)
{
    // A character literal promotes to int, so Val holds the number 65 and not a text.
    Call("keyboard_set_map", {Val('A'), Val('B')});
    EXPECT_EQ(Num("keyboard_get_map", {Val('A')}), 'B');
    Key(true, SDLK_a);
    Frame();
    // The pressed A must count as B only; the mapping replaces the key and does not add a second
    // one.
    EXPECT_EQ(Check("keyboard_check", 'B'), 1);
    EXPECT_EQ(Check("keyboard_check", 'A'), 0);
    Call("keyboard_unset_map");
    Key(false, SDLK_a);
    Frame();
    // keyboard_key_press goes round through the window like a real key.
    Call("keyboard_key_press", {Val('Q')});
    // The sent key waits as a window message, so it can be read only after Frame has delivered it.
    Frame();
    EXPECT_EQ(Check("keyboard_check_pressed", 'Q'), 1);
    Call("keyboard_key_release", {Val('Q')});
    Frame();
    EXPECT_EQ(Check("keyboard_check_released", 'Q'), 1);
}

// One right shift press must show under two codes, 16 for either shift and 161 for the right one,
// while 160, the left one, stays up.
TEST_F(KeyboardMouse, LeftAndRightShiftFromTheSystemState)
{
    Key(true, SDLK_RSHIFT);
    Frame();
    EXPECT_TRUE(IO_KeyDown(16));
    EXPECT_TRUE(IO_KeyDown(161));
    EXPECT_TRUE(IO_KeyPressed(161));
    EXPECT_FALSE(IO_KeyDown(160));
    // A frame without events: the pressed edge of 161 must end although the key is still held.
    Frame();
    EXPECT_TRUE(IO_KeyDown(161));
    EXPECT_FALSE(IO_KeyPressed(161));
    Key(false, SDLK_RSHIFT);
    Frame();
    EXPECT_FALSE(IO_KeyDown(161));
    EXPECT_TRUE(IO_KeyReleased(161));
    EXPECT_TRUE(IO_KeyReleased(16));
}

TEST_F(KeyboardMouse, FingerTouchesAreFurtherDevices)
{
    // The first contact takes pointer record 0 (device 0 follows the mouse); the second is device 1.
    Finger(SDL_FINGERDOWN, 7, 0.5f, 0.5f);
    // At 640 by 480 this contact lies at 0.25 * 640 = 160 and 0.75 * 480 = 360, the raw position
    // expected of device 1 below.
    Finger(SDL_FINGERDOWN, 8, 0.25f, 0.75f);
    Frame();
    EXPECT_TRUE(IO_MouseButtonDown(1, 1));
    EXPECT_TRUE(IO_MouseButtonPressed(1, 1));
    EXPECT_EQ(Num("device_mouse_check_button_pressed", {Val(1), Val(1)}), 1);
    EXPECT_EQ(Device_GetRawMouseX(1), 160);
    EXPECT_EQ(Device_GetRawMouseY(1), 360);
    // Moves to (320, 120). The button stays held, so the motion must not give a second pressed
    // edge.
    Finger(SDL_FINGERMOTION, 8, 0.5f, 0.25f);
    Frame();
    EXPECT_EQ(Device_GetRawMouseX(1), 320);
    EXPECT_EQ(Device_GetRawMouseY(1), 120);
    EXPECT_FALSE(IO_MouseButtonPressed(1, 1));
    Finger(SDL_FINGERUP, 8, 0.5f, 0.25f);
    Finger(SDL_FINGERUP, 7, 0.5f, 0.5f);
    Frame();
    EXPECT_FALSE(IO_MouseButtonDown(1, 1));
    EXPECT_TRUE(IO_MouseButtonReleased(1, 1));
}

TEST_F(KeyboardMouse, ATouchOnAVirtualKeyPressesItsKey)
{
    // Takes a free slot and keeps its slotIndex when the record is filled in; TearDown clears all
    // virtual keys again.
    VirtualKey* k = VirtualKey_FindFree();
    ASSERT_NE(k, nullptr);
    *k = VirtualKey{1, k->slotIndex, 100, 100, 200, 150, 100, 50, {0, 0}, 'K', 0};
    // The point (120, 120) lies within the key's area from (100, 100) to (200, 150).
    Button(true, SDL_BUTTON_LEFT, 120, 120);
    Frame();
    EXPECT_TRUE(IO_KeyPressed('K'));
    // A virtual key reads as pressed one frame before it reads as down, whereas a real key that is
    // held shows both in the same frame.
    EXPECT_FALSE(IO_KeyDown('K'));
    Frame();
    EXPECT_TRUE(IO_KeyDown('K'));
    EXPECT_FALSE(IO_KeyPressed('K'));
    // Releasing over the same point ends the hold, and the released edge and the cleared down
    // state arrive in one frame.
    Button(false, SDL_BUTTON_LEFT, 120, 120);
    Frame();
    EXPECT_TRUE(IO_KeyReleased('K'));
    EXPECT_FALSE(IO_KeyDown('K'));
}

}  // namespace
