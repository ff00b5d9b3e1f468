// The application surface where a game meets it: resized from inside the room's drawing, and
// copied to the window whatever shader the game's drawing left selected. The runner draws frames
// on the real device (Mesa's software rasterizer); pixels are read back by the game.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/DataFileWriter_Shader.h"
#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

constexpr double kRed = 0x0000FF;

class AppSurfaceRunner : public RunnerTestBase {
protected:
    AppSurfaceRunner() : RunnerTestBase("zk_surfaces_app_") {}

    // A 64 x 64 window and room; the instance's Draw event paints the room's top-left quarter
    // red, then runs draw; the third frame's alarm runs alarm and ends the game.
    RunResult Run(const std::vector<Game::Event>& more, const std::function<void(VMAssembler&)>& alarm,
                  const std::vector<datafile::ShaderSpec>& shaders = {})
    {
        Game g;
        g.header.windowWidth = 64;
        g.header.windowHeight = 64;
        if (!shaders.empty())
            g.extraChunks.push_back([shaders](datafile::DataFileWriter& w) { datafile::ShaderChunk(w, shaders); });
        std::vector<Game::Event> events = {{EV_CREATE, 0, [](VMAssembler& a) { Do(a, "alarm_set", {D(0), D(3)}); }},
                                           {8, 0,
                                            [](VMAssembler& a) {
                                                Do(a, "draw_set_colour", {D(kRed)});
                                                Do(a, "draw_rectangle", {D(0), D(0), D(31), D(31), D(0)});
                                            }},
                                           {EV_ALARM, 0, [alarm](VMAssembler& a) {
                                                alarm(a);
                                                Do(a, "game_end");
                                            }}};
        events.insert(events.end(), more.begin(), more.end());
        g.Object("painter", events);
        datafile::RoomSpec r;
        r.width = 64;
        r.height = 64;
        r.backgroundColour = 0;
        r.instances = {{.objectIndex = 0, .id = 100001}};
        g.rooms = {r};
        return RunGame(g, dir, "T:", {"-noerrors"});
    }
};

// surface_resize on the application surface inside a Draw event (the surface is the bound
// target then) is taken for the next frame: the game keeps running and the room is drawn at the
// new size.
TEST_F(AppSurfaceRunner, ResizedFromTheDrawEventTakesEffectNextFrame)
{
    RunResult run = Run({{8, 73,
                          [](VMAssembler& a) {
                              Print(a, "T:resize {0}", {Result("surface_resize", {V(-1, "application_surface"), D(32), D(16)})});
                          }}},
                        [](VMAssembler& a) {
                            // The whole 64 x 64 room now lands on 32 x 16 pixels: its red quarter
                            // covers x < 16, y < 8.
                            Print(a, "T:size {0} x {1} pixels {2} {3} {4}",
                                  {Result("surface_get_width", {V(-1, "application_surface")}),
                                   Result("surface_get_height", {V(-1, "application_surface")}),
                                   Result("surface_getpixel", {V(-1, "application_surface"), D(4), D(4)}),
                                   Result("surface_getpixel", {V(-1, "application_surface"), D(20), D(4)}),
                                   Result("surface_getpixel", {V(-1, "application_surface"), D(4), D(12)})});
                        });
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.all.find("Surface in use"), std::string::npos) << run.all;
    ASSERT_GE(run.lines.size(), 3u) << run.all;
    for (size_t i = 0; i + 1 < run.lines.size(); ++i) EXPECT_EQ(run.lines[i], "T:resize 1") << run.all;
    EXPECT_EQ(run.lines.back(), "T:size 32 x 16 pixels 255 0 0") << run.all;
}

// A shader the game selects in Post-Draw and never resets does not draw the copy of the
// application surface into the window (that would paint the whole window green), and is
// selected again for the GUI pass.
TEST_F(AppSurfaceRunner, TheCopyToTheWindowIgnoresTheGamesShader)
{
    datafile::ShaderSpec green;
    green.name = "shGreen";
    green.vertex =
        "in vec3 in_Position;\n"
        "in vec4 in_Colour;\n"
        "out vec4 v_Colour;\n"
        "uniform mat4 ks_Matrices[5];\n"
        "void main() { gl_Position = ks_Matrices[KS_MATRIX_WORLD_VIEW_PROJECTION] * vec4(in_Position, 1.0); v_Colour = in_Colour; }\n";
    green.pixel =
        "in vec4 v_Colour;\n"
        "layout(location = 0) out vec4 out_Colour;\n"
        "void main() { out_Colour = vec4(0.0, 1.0, 0.0, 1.0) + v_Colour * 0.0; }\n";
    RunResult run = Run({{8, 77, [](VMAssembler& a) { Do(a, "shader_set", {D(0)}); }},
                         {8, 64,
                          [](VMAssembler& a) {
                              Print(a, "T:window {0} {1} shader {2}",
                                    {Result("draw_getpixel", {D(8), D(8)}), Result("draw_getpixel", {D(40), D(40)}),
                                     Result("shader_current", {})});
                          }}},
                        [](VMAssembler&) {}, {green});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    ASSERT_GE(run.lines.size(), 2u) << run.all;
    // The first frame's room was drawn before the shader was selected: red where the game
    // painted, black elsewhere. Later frames draw the room itself through the shader (green),
    // but the copy still leaves the black of the room black.
    EXPECT_EQ(run.lines[0], "T:window 255 0 shader 0") << run.all;
    for (size_t i = 1; i < run.lines.size(); ++i) EXPECT_EQ(run.lines[i], "T:window 65280 0 shader 0") << run.all;
}

// The copy of the application surface into the window is made by the device as a plain copy
// only where the game cannot tell it from the quad: a world transform or a channel mask left by
// the Draw End event, or a view moved by a Post-Draw event, reach the copy as they reach a quad.
// The window's colour is white; the room is black with its red top-left quarter.
TEST_F(AppSurfaceRunner, TheCopyToTheWindowKeepsTheStateTheGameLeft)
{
    struct Case {
        const char* name;
        int type, number;
        std::function<void(VMAssembler&)> code;
        const char* want;  // pixels (8, 8) and (40, 8) of the first frame
    };
    const std::string white = std::to_string(0xFFFFFF);
    const Case cases[] = {
        {"nothing left: the frame itself", 8, 73, [](VMAssembler&) {}, "255 0"},
        // Moved 32 to the right: the red quarter lands at x 32..63, the window's white beside it.
        {"world transform", 8, 73,
         [](VMAssembler& a) { Do(a, "matrix_set", {D(2), Result("matrix_build", {D(32), D(0), D(0), D(0), D(0), D(0), D(1), D(1), D(1)})}); },
         "16777215 255"},
        // Red not written: the window's white keeps its red, green and blue come from the room.
        {"red channel masked", 8, 73,
         [](VMAssembler& a) { Do(a, "gpu_set_colourwriteenable", {D(0), D(1), D(1), D(1)}); }, "255 255"},
        {"view moved in Post-Draw", 8, 77,
         [](VMAssembler& a) {
             Do(a, "matrix_set", {D(0), Result("matrix_build_lookat", {D(0), D(32), D(-16000), D(0), D(32), D(0), D(0), D(1), D(0)})});
         },
         "16777215 255"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunResult run = Run({{8, 72, [](VMAssembler& a) { Do(a, "window_set_colour", {D(0xFFFFFF)}); }},
                             {static_cast<uint32_t>(c.type), static_cast<uint32_t>(c.number), c.code},
                             {8, 64,
                              [](VMAssembler& a) {
                                  Print(a, "T:{0} {1}", {Result("draw_getpixel", {D(8), D(8)}), Result("draw_getpixel", {D(40), D(8)})});
                              }}},
                            [](VMAssembler&) {});
        ASSERT_FALSE(run.child.timedOut) << run.all;
        ASSERT_GE(run.lines.size(), 1u) << run.all;
        EXPECT_EQ(run.lines[0], std::string("T:") + c.want) << run.all;
    }
}

// Depth testing on the application surface: the room's clear gives the depth 1.0 each frame, a
// first instance writes its depth with "less", and a second one on the same layer (the same
// depth) fails "less" against it. The GPU layer draws the application surface without its depth
// buffer until a draw tests depth, so that is where the clear and the written depth must hold.
TEST_F(AppSurfaceRunner, DepthTestedDrawsSeeEachFramesClearAndTheDepthWrittenBefore)
{
    constexpr double kLime = 0x00FF00, kCmpLess = 2, kCmpLessEqual = 4;
    auto paint = [](double colour, double zfunc, bool write) {
        return [colour, zfunc, write](VMAssembler& a) {
            Do(a, "gpu_set_ztestenable", {D(1)});
            Do(a, "gpu_set_zwriteenable", {D(write ? 1 : 0)});
            Do(a, "gpu_set_zfunc", {D(zfunc)});
            Do(a, "draw_set_colour", {D(colour)});
            Do(a, "draw_rectangle", {D(0), D(0), D(31), D(31), D(0)});
            Do(a, "gpu_set_ztestenable", {D(0)});
            Do(a, "gpu_set_zwriteenable", {D(0)});
            Do(a, "gpu_set_zfunc", {D(kCmpLessEqual)});
        };
    };
    Game g;
    g.header.windowWidth = 64;
    g.header.windowHeight = 64;
    // "less" passes only against a depth cleared this frame: against last frame's own depth
    // (equal) the first would fail and leave the room's black; without the depth the first
    // wrote, the second would paint lime.
    g.Object("first", {{8, 0, paint(kRed, kCmpLess, true)}});
    g.Object("second", {{8, 0, paint(kLime, kCmpLess, false)}});
    // The reader looks at the last frame drawn, in the Steps of the fourth and fifth frames.
    auto read = [](VMAssembler& a) {
        Print(a, "T:pixel {0}", {Result("surface_getpixel", {V(-1, "application_surface"), D(8), D(8)})});
    };
    g.Object("reader", {{EV_CREATE, 0, [](VMAssembler& a) { Do(a, "alarm_set", {D(0), D(4)}); }},
                        {EV_ALARM, 0,
                         [read](VMAssembler& a) {
                             read(a);
                             Do(a, "alarm_set", {D(1), D(1)});
                         }},
                        {EV_ALARM, 1, [read](VMAssembler& a) {
                             read(a);
                             Do(a, "game_end");
                         }}});
    datafile::RoomSpec r;
    r.width = 64;
    r.height = 64;
    r.backgroundColour = 0;
    r.entryVersion = 2;
    r.instances = {{.objectIndex = 0, .id = 100001}, {.objectIndex = 1, .id = 100002}, {.objectIndex = 2, .id = 100003}};
    r.layers = {datafile::InstanceLayer("Instances", 1, {100001, 100002, 100003})};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "T:", {"-noerrors"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"T:pixel 255", "T:pixel 255"})) << run.all;
}

}  // namespace
