// The window's depth and stencil where a game meets them: draws into the frame itself (the Draw
// GUI event, or a room drawn with the application surface off) that test depth see what earlier
// draws and clears gave it, within a frame and from one frame to the next. The window has no
// depth or stencil planes; the device keeps them. Pixels are read back by the game, in the Draw
// GUI event (the frame being drawn) and in a later Step (the frame presented last).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

constexpr uint32_t EV_DRAW = 8, kDrawGui = 64;
constexpr double kRed = 0x0000FF, kLime = 0x00FF00, kBlue = 0xFF0000, kYellow = 0x00FFFF;
constexpr double kCmpLess = 2, kCmpLessEqual = 4, kCmpAlways = 8;

class BackBufferDepthRunner : public RunnerTestBase {
protected:
    BackBufferDepthRunner() : RunnerTestBase("zk_surfaces_backdepth_") {}
};

// Rectangle over the window's top-left quarter, drawn with the depth test on.
void DepthTestedRect(VMAssembler& a, const Push& colour, const Push& zfunc, const Push& zwrite)
{
    Do(a, "gpu_set_ztestenable", {D(1)});
    Do(a, "gpu_set_zwriteenable", {zwrite});
    Do(a, "gpu_set_zfunc", {zfunc});
    Do(a, "draw_set_colour", {colour});
    Do(a, "draw_rectangle", {D(0), D(0), D(31), D(31), D(0)});
    Do(a, "gpu_set_ztestenable", {D(0)});
    Do(a, "gpu_set_zwriteenable", {D(0)});
    Do(a, "gpu_set_zfunc", {D(kCmpLessEqual)});
}

void PrintPixels(VMAssembler& a, const std::string& what)
{
    // Inside the quarter, below it, and beside it: a frame flipped in rows shows at the second.
    Print(a, "T:" + what + " {0} {1} {2}",
          {Result("draw_getpixel", {D(8), D(8)}), Result("draw_getpixel", {D(8), D(40)}), Result("draw_getpixel", {D(40), D(8)})});
}

// A reader whose Steps of the fourth and fifth frames print the frame presented last, then end
// the game.
void AddStepReader(Game& g)
{
    g.Object("reader", {{EV_CREATE, 0, [](VMAssembler& a) { Do(a, "alarm_set", {D(0), D(4)}); }},
                        {EV_ALARM, 0,
                         [](VMAssembler& a) {
                             PrintPixels(a, "step");
                             Do(a, "alarm_set", {D(1), D(1)});
                         }},
                        {EV_ALARM, 1, [](VMAssembler& a) {
                             PrintPixels(a, "step");
                             Do(a, "game_end");
                         }}});
}

std::vector<std::string> Lines(const RunResult& run, const std::string& prefix)
{
    std::vector<std::string> out;
    for (const std::string& l : run.lines)
        if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
}

// Draw GUI draws straight into the frame, over the copy of the application surface (the room's
// blue with its bottom-left quarter yellow): what it draws with the depth test sees the depth it wrote and the clears it made, in
// every frame, and the frame presented is the one it drew.
TEST_F(BackBufferDepthRunner, DrawGuiDepthTestsSeeTheirOwnWritesAndClears)
{
    struct Case {
        const char* name;
        std::function<void(VMAssembler&)> gui;
        double inside, below, beside;
    };
    const Case cases[] = {
        // Red writes its depth; lime at the same depth fails "less" against it.
        {"a shape the written depth hides",
         [](VMAssembler& a) {
             DepthTestedRect(a, D(kRed), D(kCmpAlways), D(1));
             DepthTestedRect(a, D(kLime), D(kCmpLess), D(0));
         },
         kRed, kYellow, kBlue},
        // The clear gives the depth 1.0 each frame: lime passes "less" and writes its depth, red
        // then fails against it. Without the clear, lime would fail against last frame's depth.
        {"a depth clear before the depth test",
         [](VMAssembler& a) {
             Do(a, "draw_clear", {D(0)});
             DepthTestedRect(a, D(kLime), D(kCmpLess), D(1));
             DepthTestedRect(a, D(kRed), D(kCmpLess), D(0));
         },
         kLime, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Game g;
        g.header.windowWidth = 64;
        g.header.windowHeight = 64;
        g.Object("painter", {{EV_DRAW, 0,
                              [](VMAssembler& a) {
                                  Do(a, "draw_set_colour", {D(kYellow)});
                                  Do(a, "draw_rectangle", {D(0), D(32), D(31), D(63), D(0)});
                              }},
                             {EV_DRAW, kDrawGui, [&c](VMAssembler& a) {
                                  c.gui(a);
                                  PrintPixels(a, "gui");
                              }}});
        AddStepReader(g);
        datafile::RoomSpec r;
        r.width = 64;
        r.height = 64;
        r.backgroundColour = static_cast<uint32_t>(kBlue);
        r.instances = {{.objectIndex = 0, .id = 100001}, {.objectIndex = 1, .id = 100002}};
        g.rooms = {r};
        RunResult run = RunGame(g, dir, "T:", {"-noerrors"});
        ASSERT_FALSE(run.child.timedOut) << run.all;
        EXPECT_EQ(run.child.exitCode, 0) << run.all;
        const std::string px = std::to_string(static_cast<int>(c.inside)) + " " + std::to_string(static_cast<int>(c.below)) + " " +
                               std::to_string(static_cast<int>(c.beside));
        const std::vector<std::string> gui = Lines(run, "T:gui"), step = Lines(run, "T:step");
        ASSERT_GE(gui.size(), 3u) << run.all;
        for (const std::string& l : gui) EXPECT_EQ(l, "T:gui " + px) << run.all;
        EXPECT_EQ(step, (std::vector<std::string>{"T:step " + px, "T:step " + px})) << run.all;
    }
}

// With the application surface off the room is drawn into the frame itself; a room that clears
// nothing keeps the frame's depth from one frame to the next. The first two frames draw red with
// its depth written; later frames draw lime at the same depth with "less", which that depth
// hides. Every frame first paints the window blue, its bottom-left quarter yellow, without the
// depth test.
TEST_F(BackBufferDepthRunner, DepthWrittenInOneFrameHidesDrawsOfTheNextWithTheApplicationSurfaceOff)
{
    Game g;
    g.header.windowWidth = 64;
    g.header.windowHeight = 64;
    g.Object("painter", {{EV_CREATE, 0,
                          [](VMAssembler& a) {
                              Do(a, "application_surface_enable", {D(0)});
                              Set(a, -1, "colour", D(kRed));
                              Set(a, -1, "zfunc", D(kCmpAlways));
                              Set(a, -1, "zwrite", D(1));
                              Do(a, "alarm_set", {D(0), D(2)});
                          }},
                         {EV_ALARM, 0,
                          [](VMAssembler& a) {
                              Set(a, -1, "colour", D(kLime));
                              Set(a, -1, "zfunc", D(kCmpLess));
                              Set(a, -1, "zwrite", D(0));
                          }},
                         {EV_DRAW, 0,
                          [](VMAssembler& a) {
                              Do(a, "draw_set_colour", {D(kBlue)});
                              Do(a, "draw_rectangle", {D(0), D(0), D(63), D(63), D(0)});
                              Do(a, "draw_set_colour", {D(kYellow)});
                              Do(a, "draw_rectangle", {D(0), D(32), D(31), D(63), D(0)});
                              DepthTestedRect(a, V(-1, "colour"), V(-1, "zfunc"), V(-1, "zwrite"));
                          }},
                         {EV_DRAW, kDrawGui, [](VMAssembler& a) { PrintPixels(a, "gui"); }}});
    AddStepReader(g);
    datafile::RoomSpec r;
    r.width = 64;
    r.height = 64;
    r.flags = 4;  // the room does not clear the frame
    r.showBackgroundColour = false;
    r.instances = {{.objectIndex = 0, .id = 100001}, {.objectIndex = 1, .id = 100002}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "T:", {"-noerrors"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    const std::string blue = std::to_string(static_cast<int>(kBlue)), yellow = std::to_string(static_cast<int>(kYellow));
    const std::string red = "T:gui " + std::to_string(static_cast<int>(kRed)) + " " + yellow + " " + blue;
    const std::string hidden = "T:gui " + blue + " " + yellow + " " + blue;
    const std::vector<std::string> gui = Lines(run, "T:gui");
    ASSERT_GE(gui.size(), 3u) << run.all;
    EXPECT_EQ(gui[0], red) << run.all;
    size_t k = 0;
    while (k < gui.size() && gui[k] == red) ++k;
    EXPECT_LE(k, 2u) << run.all;
    EXPECT_LT(k, gui.size()) << "no frame drew lime" << run.all;
    for (; k < gui.size(); ++k) EXPECT_EQ(gui[k], hidden) << "frame " << k << "\n" << run.all;
    const std::string step = "T:step " + blue + " " + yellow + " " + blue;
    EXPECT_EQ(Lines(run, "T:step"), (std::vector<std::string>{step, step})) << run.all;
}

}  // namespace
