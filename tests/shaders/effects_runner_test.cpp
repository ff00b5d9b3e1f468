// Layer filters where a game meets them: a room whose "filter_" layer runs the game's shader over
// what the layers below it drew, read back from the application surface by the runner.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/DataFileWriter_Shader.h"
#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

const char* kFilterVS =
    "in vec3 in_Position;\n"
    "in vec4 in_Colour;\n"
    "in vec2 in_TextureCoord;\n"
    "out vec2 v_Uv;\n"
    "uniform mat4 ks_Matrices[5];\n"
    "void main() { gl_Position = ks_Matrices[KS_MATRIX_WORLD_VIEW_PROJECTION] * vec4(in_Position, 1.0); v_Uv = in_TextureCoord; }\n";
// Inverts the colour and keeps the alpha, premultiplied (a single-layer capture is premultiplied).
const char* kInvertPS =
    "in vec2 v_Uv;\n"
    "uniform sampler2D ks_BaseTexture;\n"
    "uniform vec2 ks_pSurfaceDimensions;\n"
    "layout(location = 0) out vec4 o;\n"
    "void main() { vec4 c = texture(ks_BaseTexture, v_Uv); o = vec4((vec3(1.0) - c.rgb) * c.a, c.a) + 0.0 * ks_pSurfaceDimensions.x; }\n";

class EffectsRunner : public RunnerTestBase {
protected:
    EffectsRunner() : RunnerTestBase("zk_shaders_effects_") {}
};

// A room whose "filter_invert" layer holds one instance that draws a red rectangle over the left
// half; create runs first in the instance's Create event, and the Alarm event prints what print
// gives, reading the application surface after two frames.
RunResult RunFilterRoom(const std::string& dir, const std::function<void(VMAssembler&)>& create,
                        const std::function<void(VMAssembler&)>& print)
{
    Game g;
    g.header.windowWidth = 32;
    g.header.windowHeight = 32;
    datafile::ShaderSpec invert;
    invert.name = "_filter_invert_shader";
    invert.vertex = kFilterVS;
    invert.pixel = kInvertPS;
    invert.attributes = {"in_Position", "in_Colour", "in_TextureCoord"};
    g.extraChunks.push_back([invert](datafile::DataFileWriter& w) { datafile::ShaderChunk(w, {invert}); });
    g.Object("probe", {{EV_CREATE, 0,
                        [&](VMAssembler& a) {
                            create(a);
                            Do(a, "alarm_set", {D(0), D(3)});
                        }},
                       {8, 0,
                        [](VMAssembler& a) {
                            Do(a, "draw_set_colour", {D(0x0000FF)});
                            Do(a, "draw_rectangle", {D(0), D(0), D(15), D(31), D(0)});
                        }},
                       {EV_ALARM, 0, [&](VMAssembler& a) {
                            print(a);
                            Do(a, "game_end");
                        }}});
    datafile::RoomSpec r;
    r.width = 32;
    r.height = 32;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    datafile::RoomLayerSpec filter;
    filter.name = "filter_invert";
    filter.id = 1;
    filter.depth = 0;
    filter.effectEnabled = true;
    filter.instanceIds = {100001};
    r.entryVersion = 2;
    r.layers = {filter};
    g.rooms = {r};
    return RunGame(g, dir, "T:", {"-noerrors"});
}

void PrintPixels(VMAssembler& a)
{
    // The application surface still holds the frame drawn last.
    Print(a, "T:pixels {0} {1}", {Result("surface_getpixel", {V(-1, "application_surface"), D(4), D(4)}),
                                  Result("surface_getpixel", {V(-1, "application_surface"), D(24), D(4)})});
}

TEST_F(EffectsRunner, AFilterLayerRunsItsShaderOverTheTargetOrItsOwnLayer)
{
    constexpr uint32_t CYAN = 0xFFFF00, GREY = 0xC0C0C0, DARK = 0x3F3F3F;  // grey: the window colour
    struct Row {
        const char* what;
        double singleLayer;
        uint32_t left, right;
    } rows[] = {
        {"the whole target: red and the background inverted", 0, CYAN, DARK},
        {"its own layer: the red rectangle inverted over the untouched background", 1, CYAN, GREY},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        RunResult run = RunFilterRoom(
            dir, [&](VMAssembler& a) { Do(a, "fx_set_single_layer", {Result("layer_get_fx", {S("filter_invert")}), D(row.singleLayer)}); },
            PrintPixels);
        ASSERT_FALSE(run.child.timedOut) << run.all;
        EXPECT_EQ(run.lines, (std::vector<std::string>{"T:pixels " + std::to_string(row.left) + " " + std::to_string(row.right)}))
            << run.all;
    }
}

TEST_F(EffectsRunner, ScriptsReadAndChangeTheLayersEffect)
{
    RunResult run = RunFilterRoom(
        dir,
        [](VMAssembler& a) {
            Set(a, -1, "fx", Result("layer_get_fx", {S("filter_invert")}));
            Print(a, "T:name {0} single {1} enabled {2}", {Result("fx_get_name", {V(-1, "fx")}), Result("fx_get_single_layer", {V(-1, "fx")}),
                                                           Result("layer_fx_is_enabled", {S("filter_invert")})});
            Print(a, "T:unknown {0} {1} {2}", {Result("fx_create", {S("_filter_missing")}), Result("layer_get_fx", {S("nope")}),
                                               Result("layer_fx_is_enabled", {S("nope")})});
            // Switched off, the layer draws unfiltered from the next step on.
            Do(a, "layer_enable_fx", {S("filter_invert"), D(0)});
        },
        [](VMAssembler& a) {
            PrintPixels(a);
            Do(a, "layer_clear_fx", {S("filter_invert")});
            Print(a, "T:cleared {0}", {Result("layer_get_fx", {S("filter_invert")})});
            Do(a, "layer_set_fx", {S("nope"), D(5)});
            Print(a, "T:not reached");
        });
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"T:name _filter_invert single 0 enabled 1", "T:unknown -1 -1 1",
                                                   "T:pixels 255 12632256", "T:cleared -1"}))
        << run.all;
    EXPECT_NE(run.all.find("layer_set_fx() - second parameter should be an FX object"), std::string::npos) << run.all;
}

}  // namespace
