// The dialog layer's own entry window in-process: its events are taken from SDL's queue while
// a modal dialog waits and the other windows' events are put back; the line is edited at a caret
// that moves; it draws its texts, non-ASCII ones included, with a TrueType font.
#include <gtest/gtest.h>
#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

// The window is as tall as its prompt's lines: each piece ending with a line feed is one line,
// the last piece its wrapped lines and one more. So a prompt of two lines is three lines tall,
// and one long line wraps.
TEST_F(DialogWindowTest, ThePromptTakesItsLinesAndOneMore)
{
    ASSERT_TRUE(DialogWindow_Available());
    auto height = [](const std::string& prompt) {
        HostDialogRequest r;
        r.kind = HOSTDLG_INPUT;
        r.title = "Kestrune";
        r.text = prompt;
        DialogWindow* w = DialogWindow_Open(r);
        if (!w) return -1;
        int width = 0, h = 0;
        SDL_GetWindowSize(SDL_GetWindowFromID(DialogWindow_Id(w)), &width, &h);
        DialogWindow_Close(w);
        return h;
    };
    const int none = height("");
    ASSERT_GT(none, 0);
    const int line = height("Name?") - none;
    EXPECT_GT(line, 0) << "one line of text is two lines tall";
    EXPECT_EQ(height("First\nSecond"), none + 2 * line);
    EXPECT_EQ(height("First\n"), none + line);
    std::string words;
    for (int i = 0; i < 40; ++i) words += "word ";
    EXPECT_GT(height(words), none + line) << "a line wider than the window wraps";
    std::string many;
    for (int i = 0; i < 12; ++i) many += "x\n";
    EXPECT_EQ(height(many), none + 12 * line);
}

// The editing of one line: the caret moves by whole characters, text goes in and out at the
// caret, and the byte limit never splits a character.
TEST(DialogTextField, TheCaretMovesByCharactersAndEditsHappenAtIt)
{
    struct Case {
        const char* name;
        const char* start;  // the caret at its end
        const char* keys;   // L R H E B D, or "+text" to insert (one step per '|')
        size_t limit;
        const char* text;
        size_t caretChars;
    };
    const Case cases[] = {
        {"insert in the middle", "ace", "L|L|+b|R|+d", 1024, "abcde", 4},
        {"backspace in the middle of two-byte letters", "\xc3\xa9t\xc3\xa9", "L|B", 1024, "\xc3\xa9\xc3\xa9", 1},
        {"delete after the caret", "Zo\xc3\xab!", "H|R|R|D", 1024, "Zo!", 2},
        {"home and end", "bcd", "H|+a|E|+e", 1024, "abcde", 5},
        {"left at the start and right at the end stop there", "\xe2\x82\xac", "L|L|L|B|R|R|D", 1024, "\xe2\x82\xac", 1},
        {"backspace at the start and delete at the end do nothing", "ab", "D|H|B", 1024, "ab", 0},
        {"a four-byte character is one step", "a\xf0\x9f\x98\x80" "b", "L|L|D", 1024, "ab", 1},
        {"the limit keeps whole characters", "ab", "H|+\xc3\xa9\xc3\xa9", 5, "\xc3\xa9" "ab", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DialogTextField f;
        DialogText_Set(f, c.start, c.limit);
        std::string keys = c.keys;
        size_t at = 0;
        while (at <= keys.size()) {
            size_t end = keys.find('|', at);
            if (end == std::string::npos) end = keys.size();
            const std::string step = keys.substr(at, end - at);
            if (!step.empty() && step[0] == '+') DialogText_Insert(f, step.substr(1), c.limit);
            else if (step == "L") DialogText_Left(f);
            else if (step == "R") DialogText_Right(f);
            else if (step == "H") DialogText_Home(f);
            else if (step == "E") DialogText_End(f);
            else if (step == "B") DialogText_Backspace(f);
            else if (step == "D") DialogText_Delete(f);
            at = end + 1;
        }
        EXPECT_EQ(f.text, c.text);
        EXPECT_EQ(DialogText_CaretChars(f), c.caretChars);
    }
}

// The editing keys reach the window's line: the answer is the line as edited at the caret.
TEST_F(DialogWindowTest, TheArrowHomeEndAndDeleteKeysEditAtTheCaret)
{
    HostDialogRequest r;
    r.kind = HOSTDLG_INPUT;
    r.title = "Name";
    r.text = "Name?";
    r.defaultText = "J\xc3\xb6rg";  // Home, Delete, "\xc3\x9c", End, Left, Backspace, Right, "!"
    DialogWindow* w = DialogWindow_Open(r);
    ASSERT_NE(w, nullptr);
    const uint32_t id = DialogWindow_Id(w);
    for (SDL_Keycode k : {SDLK_HOME, SDLK_DELETE}) Push(Key(id, k));
    Push(Text(id, "\xc3\x9c"));
    for (SDL_Keycode k : {SDLK_END, SDLK_LEFT, SDLK_BACKSPACE, SDLK_RIGHT}) Push(Key(id, k));
    Push(Text(id, "!"));
    Push(Key(id, SDLK_RETURN));
    DialogWindow_PumpModal();
    HostDialogAnswer a;
    ASSERT_EQ(DialogWindow_Poll(w, &a), 1);
    EXPECT_EQ(a.text, "\xc3\x9c\xc3\xb6g!");
    DialogWindow_Close(w);
    DialogWindow_EndModal();
}

// The window's pixels in a band: how many are dark (text) and their pattern.
struct Band {
    int dark = 0;
    std::vector<bool> pixels;
};

Band Read(DialogWindow* w, int x0, int y0, int x1, int y1)
{
    Band b;
    SDL_Window* window = SDL_GetWindowFromID(DialogWindow_Id(w));
    SDL_Surface* s = window ? SDL_GetWindowSurface(window) : nullptr;
    if (!s) return b;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            Uint8 red = 0, green = 0, blue = 0;
            Uint32 pixel = 0;
            std::memcpy(&pixel, static_cast<uint8_t*>(s->pixels) + y * s->pitch + x * 4, 4);
            SDL_GetRGB(pixel, s->format, &red, &green, &blue);
            b.pixels.push_back(red < 100);
            b.dark += red < 100;
        }
    return b;
}

// The prompt and the line are drawn with a TrueType font that has the letters: Cyrillic and
// Greek text is drawn as itself, not as question marks.
TEST_F(DialogWindowTest, NonAsciiPromptsAndAnswersAreDrawnWithATrueTypeFont)
{
    ASSERT_TRUE(DialogWindow_HasTrueTypeFont()) << "no TrueType font found through fontconfig";
    auto open = [](const char* prompt, const char* answer) {
        HostDialogRequest r;
        r.kind = HOSTDLG_INPUT;
        r.title = "Name";
        r.text = prompt;
        r.defaultText = answer;
        DialogWindow* w = DialogWindow_Open(r);
        HostDialogAnswer a;
        if (w) {
            EXPECT_EQ(DialogWindow_Poll(w, &a), 0);  // open: drawn
        }
        return w;
    };
    DialogWindow* letters = open("\xd0\x96\xd0\xb8\xd0\xb7\xd0\xbd\xd1\x8c \xce\xa9", "\xce\x9b\xce\xb1\xce\xbc");
    DialogWindow* marks = open("????? ?", "???");
    ASSERT_NE(letters, nullptr);
    ASSERT_NE(marks, nullptr);
    const Band prompt = Read(letters, 12, 12, 150, 30), promptMarks = Read(marks, 12, 12, 150, 30);
    // The field sits below the prompt's two lines (its text and the one more a prompt takes).
    const Band line = Read(letters, 14, 57, 120, 76), lineMarks = Read(marks, 14, 57, 120, 76);
    EXPECT_GT(prompt.dark, 30) << "the prompt";
    EXPECT_GT(line.dark, 40) << "the proposed text";
    EXPECT_NE(prompt.pixels, promptMarks.pixels) << "the letters are drawn as question marks";
    EXPECT_NE(line.pixels, lineMarks.pixels) << "the letters are drawn as question marks";
    EXPECT_EQ(Read(letters, 200, 12, 360, 30).dark, 0) << "beside the prompt";
    for (DialogWindow* w : {letters, marks}) {
        Push(Key(DialogWindow_Id(w), SDLK_ESCAPE));
        DialogWindow_PumpModal();
        HostDialogAnswer a;
        EXPECT_EQ(DialogWindow_Poll(w, &a), -1);
        DialogWindow_Close(w);
    }
    DialogWindow_EndModal();
}

}  // namespace
