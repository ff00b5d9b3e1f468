// The dialog layer's own entry window in-process: its events are taken from SDL's queue while
// a modal dialog waits and the other windows' events are put back; it draws its texts with the
// built-in font.
#include <gtest/gtest.h>
#include <SDL.h>

#include <cstdlib>
#include <cstring>

#include "Files/Debug/DebugFontGlyphs.h"
#include "Files/Support/Support_ShapeTable.h"
#include "Host/Dialog/Host_DialogWindow.h"
#include "Host/Window/Host_Window.h"

namespace {

class DialogWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("ZK_DIALOG_WINDOW", "1", 1);
        ASSERT_TRUE(HostWindow_Init());
        // The debug font of the built-in image table ("RAW ", width, height, pixels).
        Particle_SetShapeTable(ParticleShapeTable_Data());
        const uint8_t* bytes = nullptr;
        int32_t size = 0;
        ASSERT_TRUE(Particle_GetShapeImage(15, &bytes, &size));
        HostDialog_SetFont(bytes + 16, DEBUG_FONT_IMAGE_WIDTH, DEBUG_FONT_IMAGE_HEIGHT);
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
        }
    }
    void TearDown() override
    {
        unsetenv("ZK_DIALOG_WINDOW");
        HostDialog_SetFont(nullptr, 0, 0);
    }
    static void Push(SDL_Event e) { SDL_PushEvent(&e); }
    static SDL_Event Key(uint32_t window, SDL_Keycode sym)
    {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.windowID = window;
        e.key.state = SDL_PRESSED;
        e.key.keysym.sym = sym;
        return e;
    }
    static SDL_Event Text(uint32_t window, const char* text)
    {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        e.text.windowID = window;
        std::strncpy(e.text.text, text, sizeof e.text.text - 1);
        return e;
    }
};

TEST_F(DialogWindowTest, AModalPumpTakesTheWindowsEventsAndKeepsTheOthers)
{
    ASSERT_TRUE(DialogWindow_Available());
    HostDialogRequest r;
    r.kind = HOSTDLG_LOGIN;
    r.title = "Login";
    r.user = "ann";
    r.password = "old";
    DialogWindow* w = DialogWindow_Open(r);
    ASSERT_NE(w, nullptr);
    const uint32_t id = DialogWindow_Id(w);
    const uint32_t other = id + 1000;  // a window of the game's
    Push(Key(other, SDLK_a));
    Push(Text(id, "y"));
    Push(Key(id, SDLK_TAB));
    Push(Key(id, SDLK_BACKSPACE));
    Push(Text(other, "q"));
    Push(Text(id, "\xc3\xa9"));
    Push(Key(id, SDLK_RETURN));
    DialogWindow_PumpModal();
    HostDialogAnswer a;
    ASSERT_EQ(DialogWindow_Poll(w, &a), 1);
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.user, "anny");
    EXPECT_EQ(a.password, "ol\xc3\xa9");
    DialogWindow_Close(w);
    // The other window's events come back in their order.
    DialogWindow_EndModal();
    std::vector<uint32_t> seen;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        if (e.type == SDL_KEYDOWN) seen.push_back(e.key.windowID == other ? 1u : 0u);
        if (e.type == SDL_TEXTINPUT) seen.push_back(e.text.windowID == other && e.text.text[0] == 'q' ? 2u : 0u);
    }
    EXPECT_EQ(seen, (std::vector<uint32_t>{1, 2}));
}

TEST_F(DialogWindowTest, ThePromptAndTheFieldAreDrawnWithTheBuiltInFont)
{
    HostDialogRequest r;
    r.kind = HOSTDLG_INPUT;
    r.title = "Name";
    r.text = "WWWWWWWW";
    r.defaultText = "MMMM";
    DialogWindow* w = DialogWindow_Open(r);
    ASSERT_NE(w, nullptr);
    HostDialogAnswer a;
    ASSERT_EQ(DialogWindow_Poll(w, &a), 0);  // open: drawn
    SDL_Window* window = SDL_GetWindowFromID(DialogWindow_Id(w));
    ASSERT_NE(window, nullptr);
    SDL_Surface* s = SDL_GetWindowSurface(window);
    ASSERT_NE(s, nullptr);
    // Dark pixels (text) in a band of the window; the background is light grey.
    auto darkIn = [&](int x0, int y0, int x1, int y1) {
        int dark = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                Uint8 red = 0, green = 0, blue = 0;
                Uint32 pixel = 0;
                std::memcpy(&pixel, static_cast<uint8_t*>(s->pixels) + y * s->pitch + x * 4, 4);
                SDL_GetRGB(pixel, s->format, &red, &green, &blue);
                if (red < 100) ++dark;
            }
        return dark;
    };
    EXPECT_GT(darkIn(12, 12, 100, 28), 40) << "the prompt";
    EXPECT_GT(darkIn(17, 39, 60, 58), 20) << "the proposed text";
    EXPECT_EQ(darkIn(150, 12, 300, 28), 0) << "beside the prompt";
    Push(Key(DialogWindow_Id(w), SDLK_ESCAPE));
    DialogWindow_PumpModal();
    EXPECT_EQ(DialogWindow_Poll(w, &a), -1);
    DialogWindow_Close(w);
    DialogWindow_EndModal();
}

}  // namespace
