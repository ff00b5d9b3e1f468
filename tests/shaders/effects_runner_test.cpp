// Layer filters where a game meets them: a room whose "filter_" layer runs the game's shader over
// what the layers below it drew, read back from the application surface by the runner.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/DataFileWriter_Assets.h"
#include "tests/support/DataFileWriter_Shader.h"
#include "tests/support/ImageEncode.h"
#include "tests/support/RunnerGame.h"
#include "tests/support/SequenceGame.h"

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
                        const std::function<void(VMAssembler&)>& print,
                        const std::function<void(datafile::RoomLayerSpec&)>& layer = nullptr)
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
    if (layer) layer(filter);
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

// The layer's effect description decides its effect; only a layer without one takes the effect
// its "filter_" name gives. A description naming no effect type leaves the layer without an effect.
TEST_F(EffectsRunner, ALayersEffectDescriptionOverridesItsName)
{
    constexpr uint32_t RED = 0x0000FF, CYAN = 0xFFFF00, GREY = 0xC0C0C0, DARK = 0x3F3F3F;
    struct Row {
        const char* what;
        bool record;
        const char* type;
        uint32_t left, right;
    } rows[] = {
        {"no description: the name's filter over the whole target", false, "", CYAN, DARK},
        {"a description naming the filter: its own layer", true, "_filter_invert", CYAN, GREY},
        {"a description with an empty type: no effect", true, "", RED, GREY},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        RunResult run = RunFilterRoom(
            dir, [](VMAssembler&) {}, PrintPixels,
            [&](datafile::RoomLayerSpec& l) {
                l.effectRecord = row.record;
                l.effectType = row.type;
            });
        ASSERT_FALSE(run.child.timedOut) << run.all;
        EXPECT_EQ(run.lines, (std::vector<std::string>{"T:pixels " + std::to_string(row.left) + " " + std::to_string(row.right)}))
            << run.all;
    }
}

// A single-layer capture draws the layer through the view it had on the target, culling rectangle
// included: a sprite tiled over a view scrolled to x 100 fills the capture, and the filter inverts
// it (green becomes magenta) over the untouched background.
TEST_F(EffectsRunner, ASingleLayerCaptureDrawsThroughTheScrolledView)
{
    Game g;
    g.header.windowWidth = 32;
    g.header.windowHeight = 32;
    datafile::ShaderSpec invert;
    invert.name = "_filter_invert_shader";
    invert.vertex = kFilterVS;
    invert.pixel = kInvertPS;
    invert.attributes = {"in_Position", "in_Colour", "in_TextureCoord"};
    g.extraChunks.push_back([invert](datafile::DataFileWriter& w) {
        datafile::ShaderChunk(w, {invert});
        auto pages = datafile::WritePageEntries(w, {{.srcW = 4, .srcH = 2, .dstW = 4, .dstH = 2, .boundW = 4, .boundH = 2}});
        datafile::SpriteSpec s;
        s.name = "spr_green";
        s.width = 4;
        s.height = 2;
        s.bboxRight = 3;
        s.bboxBottom = 1;
        s.frames = pages;
        datafile::WriteSprites(w, {s});
        imagefix::Bytes rgba(4 * 2 * 4);
        for (size_t i = 0; i < rgba.size(); i += 4) {
            rgba[i + 1] = 255;
            rgba[i + 3] = 255;
        }
        datafile::TextureSpec t;
        t.blob = imagefix::EncodePNG_RGBA(4, 2, rgba);
        w.Textures({t});
    });
    g.Object("probe", {{EV_CREATE, 0,
                        [](VMAssembler& a) {
                            Do(a, "fx_set_single_layer", {Result("layer_get_fx", {S("filter_invert")}), D(1)});
                            Do(a, "alarm_set", {D(0), D(3)});
                        }},
                       {8, 0, [](VMAssembler& a) { Do(a, "draw_sprite_tiled", {D(0), D(0), D(0), D(0)}); }},
                       {EV_ALARM, 0, [](VMAssembler& a) {
                            PrintPixels(a);
                            Do(a, "game_end");
                        }}});
    datafile::RoomSpec r;
    r.width = 200;
    r.height = 32;
    r.flags = 1;  // views enabled
    datafile::RoomViewSpec v;
    v.visible = true;
    v.viewX = 100;
    v.viewW = v.viewH = v.portW = v.portH = 32;
    r.views = {v};
    r.instances = {{.objectIndex = 0, .id = 100001}};
    datafile::RoomLayerSpec filter;
    filter.name = "filter_invert";
    filter.id = 1;
    filter.effectEnabled = true;
    filter.instanceIds = {100001};
    r.entryVersion = 2;
    r.layers = {filter};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "T:", {"-noerrors"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"T:pixels 16711935 16711935"})) << run.all;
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
            // The filter declares no parameters: no names array, and no parameter struct.
            Print(a, "T:parameters {0} {1}", {Result("fx_get_parameter_names", {V(-1, "fx")}), Result("fx_get_parameters", {V(-1, "fx")})});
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
                                                   "T:parameters -1 -1",
                                                   "T:pixels 255 12632256", "T:cleared -1"}))
        << run.all;
    EXPECT_NE(run.all.find("layer_set_fx() - second parameter should be an FX object"), std::string::npos) << run.all;
}

// A filter whose sampler parameter names a sprite: the host binds the sprite's texture to the
// parameter's sampler and sets its Dimensions and TexelSize uniforms. The shader shows the
// sprite's colour only when all three arrived, magenta otherwise.
// The second shader never samples g_Tex, so it has no sampler slot: its Dimensions and TexelSize
// uniforms are set all the same.
TEST_F(EffectsRunner, AFilterSamplerParameterSamplesItsSprite)
{
    const char* dimsPS =
        "in vec2 v_Uv;\n"
        "uniform vec2 g_TexDimensions;\n"
        "uniform vec2 g_TexTexelSize;\n"
        "layout(location = 0) out vec4 o;\n"
        "void main() {\n"
        "  bool sized = g_TexDimensions == vec2(4.0, 2.0) && abs(g_TexTexelSize.y - 0.5) < 0.001;\n"
        "  o = sized ? vec4(0.0, 1.0, 0.0, 1.0) : vec4(1.0, 0.0, 1.0, 1.0);\n"
        "}\n";
    for (bool sampled : {true, false}) {
        SCOPED_TRACE(sampled ? "sampled" : "not sampled");
        const char* tintPS =
            "in vec2 v_Uv;\n"
            "uniform sampler2D g_Tex;\n"
            "uniform vec2 g_TexDimensions;\n"
            "uniform vec2 g_TexTexelSize;\n"
            "layout(location = 0) out vec4 o;\n"
            "void main() {\n"
            "  bool sized = g_TexDimensions == vec2(4.0, 2.0) && abs(g_TexTexelSize.y - 0.5) < 0.001;\n"
            "  o = sized ? texture(g_Tex, vec2(0.5)) : vec4(1.0, 0.0, 1.0, 1.0);\n"
            "}\n";
        Game g;
        g.header.windowWidth = 32;
        g.header.windowHeight = 32;
        datafile::ShaderSpec tint;
        tint.name = "_filter_tint_shader";
        tint.vertex = kFilterVS;
        tint.pixel = sampled ? tintPS : dimsPS;
        tint.attributes = {"in_Position", "in_Colour", "in_TextureCoord"};
        g.extraChunks.push_back([tint](datafile::DataFileWriter& w) {
            datafile::ShaderChunk(w, {tint});
            datafile::EffectsChunk(w, {{"_filter_tint", R"({"name":"_filter_tint","type":"filter","parameters":[)"
                                                        R"({"name":"g_Tex","type":"sampler","elements":1,"default":"spr_green"}]})"}});
            auto pages = datafile::WritePageEntries(w, {{.srcW = 4, .srcH = 2, .dstW = 4, .dstH = 2, .boundW = 4, .boundH = 2}});
            datafile::SpriteSpec s;
            s.name = "spr_green";
            s.width = 4;
            s.height = 2;
            s.bboxRight = 3;
            s.bboxBottom = 1;
            s.frames = pages;
            datafile::WriteSprites(w, {s});
            imagefix::Bytes rgba(4 * 2 * 4);
            for (size_t i = 0; i < rgba.size(); i += 4) {
                rgba[i + 1] = 255;
                rgba[i + 3] = 255;
            }
            datafile::TextureSpec t;
            t.blob = imagefix::EncodePNG_RGBA(4, 2, rgba);
            w.Textures({t});
        });
        g.Object("probe", {{EV_CREATE, 0,
                            [](VMAssembler& a) {
                                // The parameter struct prints through its prototype's toString.
                                Print(a, "T:params {0}",
                                      {Result("string", {Result("fx_get_parameters", {Result("layer_get_fx", {S("filter_tint")})})})});
                                // A sampler parameter holds the sprite's index as an int32.
                                Print(a, "T:kind {0}", {Result("typeof", {Result("fx_get_parameter", {Result("layer_get_fx", {S("filter_tint")}), S("g_Tex")})})});
                                Do(a, "alarm_set", {D(0), D(3)});
                            }},
                           {EV_ALARM, 0, [](VMAssembler& a) {
                                Print(a, "T:pixel {0}", {Result("surface_getpixel", {V(-1, "application_surface"), D(4), D(4)})});
                                Do(a, "game_end");
                            }}});
        datafile::RoomSpec r;
        r.width = 32;
        r.height = 32;
        r.instances = {{.objectIndex = 0, .id = 100001}};
        datafile::RoomLayerSpec filter;
        filter.name = "filter_tint";
        filter.id = 1;
        filter.effectEnabled = true;
        filter.instanceIds = {100001};
        r.entryVersion = 2;
        r.layers = {filter};
        g.rooms = {r};
        RunResult run = RunGame(g, dir, "T:", {"-noerrors"});
        ASSERT_FALSE(run.child.timedOut) << run.all;
        EXPECT_EQ(run.lines, (std::vector<std::string>{"T:params { g_Tex : 0 }", "T:kind int32", "T:pixel 65280"})) << run.all;
    }
}

// A sampler parameter whose sprite's page names a texture that cannot be loaded leaves its stage
// as it was: the red surface the draw event put there is what the filter samples.
TEST_F(EffectsRunner, ASamplerWhoseTextureCannotLoadLeavesTheStage)
{
    const char* samplePS =
        "in vec2 v_Uv;\n"
        "uniform sampler2D g_Tex;\n"
        "layout(location = 0) out vec4 o;\n"
        "void main() { o = texture(g_Tex, vec2(0.5)); }\n";
    Game g;
    g.header.windowWidth = 32;
    g.header.windowHeight = 32;
    datafile::ShaderSpec tint;
    tint.name = "_filter_tint_shader";
    tint.vertex = kFilterVS;
    tint.pixel = samplePS;
    tint.attributes = {"in_Position", "in_Colour", "in_TextureCoord"};
    g.extraChunks.push_back([tint](datafile::DataFileWriter& w) {
        datafile::ShaderChunk(w, {tint});
        datafile::EffectsChunk(w, {{"_filter_tint", R"({"name":"_filter_tint","type":"filter","parameters":[)"
                                                    R"({"name":"g_Tex","type":"sampler","elements":1,"default":"spr_lost"}]})"}});
        // The page names texture 5 of a table that has none.
        auto pages = datafile::WritePageEntries(w, {{.srcW = 4, .srcH = 2, .dstW = 4, .dstH = 2, .boundW = 4, .boundH = 2, .texture = 5}});
        datafile::SpriteSpec s;
        s.name = "spr_lost";
        s.width = 4;
        s.height = 2;
        s.bboxRight = 3;
        s.bboxBottom = 1;
        s.frames = pages;
        datafile::WriteSprites(w, {s});
    });
    g.Object("probe", {{EV_CREATE, 0,
                        [](VMAssembler& a) {
                            Set(a, -1, "red", Result("surface_create", {D(4), D(4)}));
                            Do(a, "surface_set_target", {V(-1, "red")});
                            Do(a, "draw_clear", {D(0x0000FF)});
                            Do(a, "surface_reset_target");
                            Do(a, "alarm_set", {D(0), D(3)});
                        }},
                       {8, 0,
                        [](VMAssembler& a) {
                            Do(a, "draw_rectangle", {D(0), D(0), D(15), D(31), D(0)});
                            Do(a, "texture_set_stage", {D(0), Result("surface_get_texture", {V(-1, "red")})});
                        }},
                       {EV_ALARM, 0, [](VMAssembler& a) {
                            Print(a, "T:pixel {0}", {Result("surface_getpixel", {V(-1, "application_surface"), D(24), D(4)})});
                            Do(a, "game_end");
                        }}});
    datafile::RoomSpec r;
    r.width = 32;
    r.height = 32;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    datafile::RoomLayerSpec filter;
    filter.name = "filter_tint";
    filter.id = 1;
    filter.effectEnabled = true;
    filter.instanceIds = {100001};
    r.entryVersion = 2;
    r.layers = {filter};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "T:", {"-noerrors"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"T:pixel 255"})) << run.all;
}

// The parameter built-ins on an effect a script made: each case runs under a try block and
// prints what it gives or the error caught. Only declared names are read and written; several
// values are stored as one array.
TEST_F(EffectsRunner, ScriptsReadAndWriteAnEffectsParameters)
{
    Game g;
    datafile::ShaderSpec probe;
    probe.name = "_filter_probe_shader";
    probe.vertex = kFilterVS;
    probe.pixel = kInvertPS;
    probe.attributes = {"in_Position", "in_Colour", "in_TextureCoord"};
    g.extraChunks.push_back([probe](datafile::DataFileWriter& w) {
        datafile::ShaderChunk(w, {probe});
        datafile::EffectsChunk(w, {{"_filter_probe", R"({"name":"_filter_probe","type":"filter","parameters":[)"
                                                     R"({"name":"g_F","type":"float","elements":1,"default":0.5},)"
                                                     R"({"name":"g_Fs","type":"float","elements":2,"defaults":[1,2]}]})"}});
    });
    const Push fx = V(-1, "fx");
    auto get = [&fx](const char* name) { return Result("fx_get_parameter", {fx, S(name)}); };
    struct Case {
        const char* label;
        std::string function;
        std::vector<Push> args;
    };
    const std::vector<Case> cases = {
        {"names", "fx_get_parameter_names", {fx}},
        {"set one", "fx_set_parameter", {fx, S("g_F"), D(0.25)}},
        {"read one", "string", {get("g_F")}},
        {"set three", "fx_set_parameter", {fx, S("g_Fs"), D(1), D(2), D(3)}},
        {"read three", "string", {get("g_Fs")}},
        {"set undeclared", "fx_set_parameter", {fx, S("g_Nope"), D(1)}},
        {"read undeclared", "string", {get("g_Nope")}},
        {"set too few", "fx_set_parameter", {fx, S("g_F")}},
        {"set not fx", "fx_set_parameter", {D(5), S("g_F"), D(1)}},
        {"get not fx", "fx_get_parameter", {D(5), S("g_F")}},
        {"get count", "fx_get_parameter", {fx}},
        {"struct", "variable_struct_get", {Result("fx_get_parameters", {fx}), S("g_F")}},
        {"set struct", "fx_set_parameters", {fx, Result("fx_get_parameters", {fx})}},
        {"set struct not struct", "fx_set_parameters", {fx, D(5)}},
        {"set struct not fx", "fx_set_parameters", {D(5), Result("fx_get_parameters", {fx})}},
        {"single before", "fx_get_single_layer", {fx}},
        {"single set", "fx_set_single_layer", {fx, D(1)}},
        {"single after", "fx_get_single_layer", {fx}},
        {"single not fx", "fx_set_single_layer", {D(5), D(1)}},
        {"name not fx", "fx_get_name", {D(5)}},
        {"create count", "fx_create", {}},
    };
    g.Object("probe", {{EV_CREATE, 0, [&](VMAssembler& a) {
                            Set(a, -1, "fx", Result("fx_create", {S("_filter_probe")}));
                            for (const Case& c : cases)
                                Caught(a, std::string("T:") + c.label,
                                       [&c](VMAssembler& b) { Print(b, std::string("T:") + c.label + " = {0}", {Result(c.function, c.args)}); });
                            Do(a, "game_end");
                        }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{
                             "T:names = [ \"g_F\",\"g_Fs\" ]",
                             "T:set one = -1",
                             "T:read one = 0.25",
                             "T:set three = -1",
                             "T:read three = [ 1,2,3 ]",
                             "T:set undeclared = -1",
                             "T:read undeclared = -1",
                             "T:set too few err fx_set_parameter() - wrong number of arguments",
                             "T:set not fx err fx_set_parameter() - first parameter should be an FX object",
                             "T:get not fx err fx_get_parameter() - first parameter should be an FX object",
                             "T:get count err fx_get_parameter() - wrong number of arguments",
                             "T:struct = 0.25",
                             "T:set struct = -1",
                             "T:set struct not struct err fx_set_parameters() - second parameter should be a parameter struct",
                             "T:set struct not fx err fx_set_parameters() - first parameter should be an FX object",
                             "T:single before = 0",
                             "T:single set = -1",
                             "T:single after = 1",
                             "T:single not fx err fx_set_single_layer() - first parameter should be an FX object",
                             "T:name not fx err fx_get_name() - parameter should be an FX object",
                             "T:create count err fx_create() - wrong number of arguments",
                         }))
        << run.all;
}

// The defaults of an info text reach the effect as the values a built-in would take them as: a
// float in single precision, an int by its low 32 bits, a bool true only above 0.5.
TEST_F(EffectsRunner, InfoTextDefaultsAreReadAsBuiltinArguments)
{
    Game g;
    g.header.windowWidth = 32;
    g.header.windowHeight = 32;
    datafile::ShaderSpec invert;
    invert.name = "_filter_probe_shader";
    invert.vertex = kFilterVS;
    invert.pixel = kInvertPS;
    invert.attributes = {"in_Position", "in_Colour", "in_TextureCoord"};
    g.extraChunks.push_back([invert](datafile::DataFileWriter& w) {
        datafile::ShaderChunk(w, {invert});
        datafile::EffectsChunk(w, {{"_filter_probe", R"({"name":"_filter_probe","type":"filter","parameters":[)"
                                                     R"({"name":"g_F","type":"float","elements":1,"default":0.1},)"
                                                     R"({"name":"g_Fs","type":"float","elements":2,"defaults":[0.1,2]},)"
                                                     R"({"name":"g_I","type":"int","elements":1,"default":4294967297},)"
                                                     R"({"name":"g_Neg","type":"int","elements":1,"default":-2.7},)"
                                                     R"({"name":"g_B","type":"bool","elements":1,"default":0.3},)"
                                                     R"({"name":"g_T","type":"bool","elements":1,"default":true}]})"}});
    });
    auto param = [](const char* name) { return Result("fx_get_parameter", {Result("layer_get_fx", {S("filter_probe")}), S(name)}); };
    g.Object("probe", {{EV_CREATE, 0, [&](VMAssembler& a) {
                            // Twelve decimals show the single-precision 0.1.
                            auto digits = [](const Push& v) { return Result("string_format", {v, D(1), D(12)}); };
                            Set(a, -1, "fs", param("g_Fs"));
                            Print(a, "T:float {0} {1} {2}",
                                  {digits(param("g_F")), digits(Result("array_get", {V(-1, "fs"), D(0)})),
                                   Result("array_get", {V(-1, "fs"), D(1)})});
                            Print(a, "T:int {0} {1} bool {2} {3}", {param("g_I"), param("g_Neg"), param("g_B"), param("g_T")});
                            Do(a, "game_end");
                        }}});
    datafile::RoomSpec r;
    r.width = 32;
    r.height = 32;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    datafile::RoomLayerSpec filter;
    filter.name = "filter_probe";
    filter.id = 1;
    filter.effectEnabled = true;
    filter.instanceIds = {100001};
    r.entryVersion = 2;
    r.layers = {filter};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "T:", {"-noerrors"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"T:float 0.100000001490 0.100000001490 2", "T:int 1 -2 bool 0 1"})) << run.all;
}

// An effect that no FEDS entry defines takes its definition from a global named after it with
// "_info", whatever that global holds: its value read as text is the info text.
TEST_F(EffectsRunner, AGlobalInfoVariableDefinesAnEffectByItsText)
{
    Game g;
    const std::string info =
        R"({"name":"_effect_g","type":"effect","parameters":[{"name":"speed","type":"float","elements":1,"default":2.5}]})";
    for (const char* name : {"_effect_g", "_effect_n", "_effect_u"}) {
        VMAssembler ctor(std::string("ksl_Script_") + name);
        ctor.Exit();
        g.ScriptEntry(name, static_cast<uint32_t>(g.Code(ctor)) | 0x80000000u);
    }
    g.Object("probe", {{EV_CREATE, 0, [&](VMAssembler& a) {
                            Set(a, -5, "_effect_g_info", S(info));
                            // A number reads as the text "5": JSON, but no object, so no kind of effect.
                            Set(a, -5, "_effect_n_info", D(5));
                            Set(a, -1, "fx", Result("fx_create", {S("_effect_g")}));
                            Print(a, "T:text {0} {1}", {Result("is_struct", {V(-1, "fx")}), Result("fx_get_parameter", {V(-1, "fx"), S("speed")})});
                            Print(a, "T:number {0}", {Result("is_struct", {Result("fx_create", {S("_effect_n")})})});
                            Print(a, "T:none {0}", {Result("is_struct", {Result("fx_create", {S("_effect_u")})})});
                            Do(a, "game_end");
                        }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "T:", {"-noerrors"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"T:text 1 2.50", "T:number 0", "T:none 1"})) << run.all;
    EXPECT_NE(run.all.find("Info string found for filter/effect \"_effect_g\":\n" + info + "\n"), std::string::npos) << run.all;
    EXPECT_NE(run.all.find("Info string found for filter/effect \"_effect_n\":\n5\n"), std::string::npos) << run.all;
    EXPECT_EQ(run.all.find("Info string found for filter/effect \"_effect_u\""), std::string::npos) << run.all;
}

// An info global that holds an accessor (a weak reference's "ref", handed over as it is by
// struct_foreach) is read through its getter: the info text is the text of the struct the
// reference points at, here its toString's JSON. Every frame makes a new effect name, so the
// accessor is read once a frame; each read is the whole info and leaves nothing behind.
TEST_F(EffectsRunner, AnInfoGlobalHoldingAnAccessorIsReadThroughItsGetter)
{
    Game g;
    const std::string info =
        R"({"name":"_effect_w","type":"effect","parameters":[{"name":"speed","type":"float","elements":1,"default":2.5},)"
        R"({"name":"g_V","type":"int","elements":2,"arraysize":0,"defaults":[3,4]}]})";
    VMAssembler ctor("ksl_Script__effect_w");
    ctor.Exit();
    g.ScriptEntry("_effect_w", static_cast<uint32_t>(g.Code(ctor)) | 0x80000000u);
    VMAssembler text("ksl_Script_scr_info");
    text.PushS(info).Conv(VMT_STRING, VMT_VAR).Ret();
    g.Script("scr_info", text, 0);
    // struct_foreach's callback: the member's value (the accessor) goes into the global named by
    // global.want.
    VMAssembler keep("ksl_Script_scr_keep");
    Do(keep, "variable_global_set", {G("want"), V(-6, "argument1")});
    keep.Exit();
    g.Script("scr_keep", keep, 2);
    const Push fx = V(-1, "fx");
    g.Object("probe", {{EV_CREATE, 0,
                        [&](VMAssembler& a) {
                            Set(a, -1, "frames", Result("ds_list_create", {}));
                            Set(a, -1, "target", Result("json_parse", {S("{}")}));
                            Do(a, "variable_struct_set",
                               {V(-1, "target"), S("toString"), Result("method", {D(-1), Result("asset_get_index", {S("scr_info")})})});
                            Set(a, -1, "ref", Result("weak_ref_create", {V(-1, "target")}));
                            Do(a, "alarm_set", {D(0), D(30)});
                        }},
                       {EV_STEP, 0,
                        [&](VMAssembler& a) {
                            Do(a, "ds_list_add", {V(-1, "frames"), D(0)});
                            Set(a, -1, "name", Result("string_concat", {S("_effect_w"), Result("ds_list_size", {V(-1, "frames")})}));
                            Set(a, -5, "want", Result("string_concat", {V(-1, "name"), S("_info")}));
                            Do(a, "struct_foreach", {V(-1, "ref"), Result("method", {D(-1), Result("asset_get_index", {S("scr_keep")})})});
                            Set(a, -1, "fx", Result("fx_create", {V(-1, "name")}));
                            Print(a, "T:fx {0} speed {1} v {2}",
                                  {Result("is_struct", {fx}), Result("fx_get_parameter", {fx, S("speed")}), Result("fx_get_parameter", {fx, S("g_V")})});
                        }},
                       {EV_ALARM, 0, [](VMAssembler& a) { Do(a, "game_end"); }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "T:", {"-noerrors"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    ASSERT_GE(run.lines.size(), 20u) << run.all;
    for (const std::string& line : run.lines) EXPECT_EQ(line, "T:fx 1 speed 2.50 v [ 3,4 ]") << run.all;
    EXPECT_NE(run.all.find("Info string found for filter/effect \"_effect_w1\":\n" + info + "\n"), std::string::npos) << run.all;
    EXPECT_NE(run.all.find("Info string found for filter/effect \"_effect_w20\":\n" + info + "\n"), std::string::npos) << run.all;
}

// fx_set_parameters copies only the parameters the struct has as its own variables: the others
// keep their values, and the struct gains nothing.
TEST_F(EffectsRunner, SettingParametersFromAStructLeavesTheOnesItLacks)
{
    Game g;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        datafile::EffectsChunk(w, {{"_effect_p", R"({"name":"_effect_p","type":"effect","parameters":[)"
                                                 R"({"name":"g_A","type":"float","elements":1,"default":0.5},)"
                                                 R"({"name":"g_B","type":"int","elements":1,"default":3}]})"}});
    });
    VMAssembler ctor("ksl_Script__effect_p");
    ctor.Exit();
    g.ScriptEntry("_effect_p", static_cast<uint32_t>(g.Code(ctor)) | 0x80000000u);
    const Push fx = V(-1, "fx");
    const Push s = V(-1, "s");
    g.Object("probe", {{EV_CREATE, 0, [&](VMAssembler& a) {
                            Set(a, -1, "fx", Result("fx_create", {S("_effect_p")}));
                            Set(a, -1, "s", Result("fx_get_parameters", {fx}));
                            Do(a, "variable_struct_remove", {s, S("g_A")});
                            Do(a, "variable_struct_set", {s, S("g_B"), D(7)});
                            Do(a, "fx_set_parameters", {fx, s});
                            Print(a, "T:A {0} B {1} names {2}", {Result("fx_get_parameter", {fx, S("g_A")}),
                                                                 Result("fx_get_parameter", {fx, S("g_B")}),
                                                                 Result("variable_struct_names_count", {s})});
                            Do(a, "game_end");
                        }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "T:", {"-noerrors"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"T:A 0.50 B 7 names 1"})) << run.all;
}

// The single-layer switch reads as a truth-value argument does: an effect that declares it as a
// parameter and is given a text there reports the text as the wrong kind of argument.
TEST_F(EffectsRunner, TheSingleLayerSwitchIsReadAsATruthValueArgument)
{
    Game g;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        datafile::EffectsChunk(w, {{"_effect_s", R"({"name":"_effect_s","type":"effect","parameters":[)"
                                                 R"({"name":"ksAffectsSingleLayerOnly","type":"float","elements":1,"default":0}]})"}});
    });
    VMAssembler ctor("ksl_Script__effect_s");
    ctor.Exit();
    g.ScriptEntry("_effect_s", static_cast<uint32_t>(g.Code(ctor)) | 0x80000000u);
    const Push fx = V(-1, "fx");
    g.Object("probe", {{EV_CREATE, 0, [&](VMAssembler& a) {
                            Set(a, -1, "fx", Result("fx_create", {S("_effect_s")}));
                            Do(a, "fx_set_parameter", {fx, S("ksAffectsSingleLayerOnly"), D(1)});
                            Print(a, "T:number {0}", {Result("fx_get_single_layer", {fx})});
                            Do(a, "fx_set_parameter", {fx, S("ksAffectsSingleLayerOnly"), S("true")});
                            Caught(a, "T:text", [&](VMAssembler& b) { Print(b, "T:text = {0}", {Result("fx_get_single_layer", {fx})}); });
                            Do(a, "game_end");
                        }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "T:", {"-noerrors"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{
                             "T:number 1",
                             "T:text err fx_get_single_layer argument 1 incorrect type (string) expecting a Boolean (ZKGB)"}))
        << run.all;
}

// A script effect: a layer named "effect_..." gets the struct its constructor script makes, and
// the engine calls the struct's methods: room_start once, step every frame, layer_begin and
// layer_end (with the layer id) around each draw event's pass over the layer.
TEST_F(EffectsRunner, AScriptEffectGetsItsStepAndLayerCalls)
{
    Game g;
    auto method = [](const char* script) { return Result("method", {D(-1), Result("asset_get_index", {S(script)})}); };
    VMAssembler ctor("ksl_Script__effect_probe");
    Set(ctor, -1, "room_start", method("scr_fx_room"));
    Set(ctor, -1, "step", method("scr_fx_step"));
    Set(ctor, -1, "layer_begin", method("scr_fx_begin"));
    Set(ctor, -1, "layer_end", method("scr_fx_end"));
    ctor.Exit();
    g.ScriptEntry("_effect_probe", static_cast<uint32_t>(g.Code(ctor)) | 0x80000000u);
    struct Body {
        const char* name;
        const char* line;
    } bodies[] = {{"scr_fx_room", "T:room_start"},
                  {"scr_fx_step", "T:step"},
                  {"scr_fx_begin", "T:layer_begin layer={0}"},
                  {"scr_fx_end", "T:layer_end layer={0}"}};
    for (const Body& b : bodies) {
        VMAssembler a(std::string("ksl_Script_") + b.name);
        Print(a, b.line, {V(-6, "argument0")});
        a.Exit();
        g.Script(b.name, a, 1);
    }
    g.Object("probe", {{EV_CREATE, 0, [](VMAssembler& a) { Do(a, "alarm_set", {D(0), D(3)}); }},
                       {8, 0, [](VMAssembler& a) { Print(a, "T:draw"); }},
                       {EV_ALARM, 0, [](VMAssembler& a) { Do(a, "game_end"); }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    datafile::RoomLayerSpec layer;
    layer.name = "effect_probe";
    layer.id = 7;
    layer.effectEnabled = true;
    layer.instanceIds = {100001};
    r.entryVersion = 2;
    r.layers = {layer};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "T:", {"-noerrors"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    // Every draw event of a frame passes over the layer (Pre-Draw, Draw Begin, Draw, Draw End,
    // Post-Draw and the three GUI events); only the Draw has the instance's own line between.
    std::vector<std::string> expected = {"T:room_start"};
    for (int frame = 0; frame < 2; ++frame) {
        expected.push_back("T:step");
        for (int number : {76, 72, 0, 73, 77, 74, 64, 75}) {
            expected.push_back("T:layer_begin layer=7");
            if (number == 0) expected.push_back("T:draw");
            expected.push_back("T:layer_end layer=7");
        }
    }
    EXPECT_EQ(run.lines, expected) << run.all;
}

// The engine calls a script effect's methods only when the struct holds them itself; asking for
// one it lacks leaves the struct as it was.
TEST_F(EffectsRunner, AScriptEffectKeepsOnlyTheVariablesItMade)
{
    Game g;
    VMAssembler ctor("ksl_Script__effect_probe");
    Set(ctor, -1, "step", Result("method", {D(-1), Result("asset_get_index", {S("scr_fx_step")})}));
    ctor.Exit();
    g.ScriptEntry("_effect_probe", static_cast<uint32_t>(g.Code(ctor)) | 0x80000000u);
    VMAssembler step("ksl_Script_scr_fx_step");
    Print(step, "T:names {0}", {Result("variable_struct_get_names", {D(-1)})});
    step.Exit();
    g.Script("scr_fx_step", step, 0);
    g.Object("probe", {{EV_CREATE, 0, [](VMAssembler& a) {
                            // Other code of the game uses the method names, so the names are known.
                            for (const char* name : {"room_start", "room_end", "layer_begin", "layer_end", "cleanup"})
                                Set(a, -1, name, D(0));
                            Do(a, "alarm_set", {D(0), D(3)});
                        }},
                       {EV_ALARM, 0, [](VMAssembler& a) { Do(a, "game_end"); }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    datafile::RoomLayerSpec layer;
    layer.name = "effect_probe";
    layer.id = 7;
    layer.effectEnabled = true;
    layer.instanceIds = {100001};
    r.entryVersion = 2;
    r.layers = {layer};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "T:", {"-noerrors"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    // The second step follows a room start and a frame of drawing that asked for the others.
    ASSERT_GE(run.lines.size(), 2u) << run.all;
    for (const char* absent : {"room_start", "room_end", "layer_begin", "layer_end", "cleanup"})
        EXPECT_EQ(run.lines[1].find(absent), std::string::npos) << absent << ": " << run.lines[1];
    EXPECT_NE(run.lines[1].find("\"step\""), std::string::npos) << run.lines[1];
}

// Layer effects step in the order the room keeps their layers: a layer given an effect joins
// the end (once, however often it is given one), and a cleared layer's place goes to the last.
TEST_F(EffectsRunner, ClearingALayersEffectHandsItsPlaceToTheLastEffectLayer)
{
    Game g;
    auto method = [](const std::string& script) { return Result("method", {D(-1), Result("asset_get_index", {S(script)})}); };
    const std::vector<std::string> letters = {"a", "b", "c", "d"};
    for (const std::string& x : letters) {
        VMAssembler ctor("ksl_Script__effect_" + x);
        Set(ctor, -1, "step", method("scr_step_" + x));
        ctor.Exit();
        g.ScriptEntry("_effect_" + x, static_cast<uint32_t>(g.Code(ctor)) | 0x80000000u);
        VMAssembler step("ksl_Script_scr_step_" + x);
        Print(step, "T:step " + x);
        step.Exit();
        g.Script("scr_step_" + x, step);
    }
    g.Object("probe", {{EV_CREATE, 0,
                        [&letters](VMAssembler& a) {
                            for (const std::string& x : letters) Do(a, "layer_set_fx", {S("l" + x), Result("fx_create", {S("_effect_" + x)})});
                            Do(a, "layer_set_fx", {S("la"), Result("fx_create", {S("_effect_a")})});
                            Do(a, "layer_clear_fx", {S("lb")});
                            // One frame's effect steps before the alarm ends the game.
                            Do(a, "alarm_set", {D(0), D(2)});
                        }},
                       {EV_ALARM, 0, [](VMAssembler& a) { Do(a, "game_end"); }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    r.entryVersion = 2;
    for (int i = 0; i < 4; ++i) {
        datafile::RoomLayerSpec layer;
        layer.name = "l" + letters[static_cast<size_t>(i)];
        layer.id = i + 1;
        layer.depth = 100 * i;
        layer.effectEnabled = true;
        if (i == 0) layer.instanceIds = {100001};
        r.layers.push_back(layer);
    }
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "T:", {"-noerrors"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"T:step a", "T:step d", "T:step c"})) << run.all;
}

// A script effect hears layer_begin and layer_end around every draw event's pass over its
// layer, with event_type and event_number telling which; drawing in them lands where that event
// draws (here the GUI pass, over the window).
TEST_F(EffectsRunner, AScriptEffectHearsEveryDrawEvent)
{
    Game g;
    g.header.windowWidth = 32;
    g.header.windowHeight = 32;
    auto method = [](const char* script) { return Result("method", {D(-1), Result("asset_get_index", {S(script)})}); };
    VMAssembler ctor("ksl_Script__effect_probe");
    Set(ctor, -1, "layer_begin", method("scr_fx_begin"));
    Set(ctor, -1, "layer_end", method("scr_fx_end"));
    ctor.Exit();
    g.ScriptEntry("_effect_probe", static_cast<uint32_t>(g.Code(ctor)) | 0x80000000u);
    {
        // Each begin paints the top-left corner blue; the instance's Draw paints the whole
        // room red afterwards, so only a begin in the GUI pass leaves blue in the window.
        VMAssembler a("ksl_Script_scr_fx_begin");
        Print(a, "T:begin {0} {1} layer={2}", {V(-1, "event_type"), V(-1, "event_number"), V(-6, "argument0")});
        Do(a, "draw_set_colour", {D(0xFF0000)});
        Do(a, "draw_rectangle", {D(0), D(0), D(7), D(7), D(0)});
        a.Exit();
        g.Script("scr_fx_begin", a, 1);
        VMAssembler e("ksl_Script_scr_fx_end");
        Print(e, "T:end {0}", {V(-1, "event_number")});
        e.Exit();
        g.Script("scr_fx_end", e, 1);
    }
    auto quiet = [](VMAssembler&) {};
    g.Object("probe", {{8, 76, quiet},
                       {8, 0,
                        [](VMAssembler& a) {
                            Do(a, "draw_set_colour", {D(0x0000FF)});
                            Do(a, "draw_rectangle", {D(0), D(0), D(31), D(31), D(0)});
                        }},
                       {8, 77, quiet},
                       {8, 64, quiet},
                       {8, 75, [](VMAssembler& a) {
                            Print(a, "T:window {0}", {Result("draw_getpixel", {D(2), D(2)})});
                            Do(a, "game_end");
                        }}});
    datafile::RoomSpec r;
    r.width = 32;
    r.height = 32;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    datafile::RoomLayerSpec layer;
    layer.name = "effect_probe";
    layer.id = 7;
    layer.effectEnabled = true;
    layer.instanceIds = {100001};
    r.entryVersion = 2;
    r.layers = {layer};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "T:", {"-noerrors"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    std::vector<std::string> expected;
    for (int number : {76, 72, 0, 73, 77, 74, 64, 75}) {
        expected.push_back("T:begin 8 " + std::to_string(number) + " layer=7");
        if (number == 75) expected.push_back("T:window 16711680");
        expected.push_back("T:end " + std::to_string(number));
    }
    ASSERT_GE(run.lines.size(), expected.size()) << run.all;
    EXPECT_EQ(std::vector<std::string>(run.lines.begin(), run.lines.begin() + static_cast<std::ptrdiff_t>(expected.size())), expected)
        << run.all;
}

// A script effect's struct hears "cleanup" once, when the collector finds it unreachable: a
// struct fx_create made and the script dropped, or one a layer held until layer_clear_fx. The
// new operator leaves the constructor bound to the last struct it made, so a second effect is
// made (and kept) first; the game drops the first on frame 2 and asks for a collection every
// frame. The kept one is never cleaned up while the game runs.
TEST_F(EffectsRunner, ADroppedScriptEffectIsCleanedUpOnce)
{
    struct Row {
        const char* what;
        std::function<void(VMAssembler&)> make, drop;
    } rows[] = {
        {"made by fx_create and dropped", [](VMAssembler& a) { Set(a, -1, "fx", Result("fx_create", {S("_effect_probe")})); },
         [](VMAssembler& a) { Set(a, -1, "fx", D(0)); }},
        {"set on a layer and cleared",
         [](VMAssembler& a) { Do(a, "layer_set_fx", {S("plain"), Result("fx_create", {S("_effect_probe")})}); },
         [](VMAssembler& a) { Do(a, "layer_clear_fx", {S("plain")}); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Game g;
        VMAssembler ctor("ksl_Script__effect_probe");
        // Each struct is tagged with the number of structs made before it.
        Set(ctor, -1, "tag", G("made"));
        ctor.PushV(-5, "made").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-5, "made");
        Set(ctor, -1, "cleanup", Result("method", {D(-1), Result("asset_get_index", {S("scr_fx_cleanup")})}));
        ctor.Exit();
        g.ScriptEntry("_effect_probe", static_cast<uint32_t>(g.Code(ctor)) | 0x80000000u);
        VMAssembler cleanup("ksl_Script_scr_fx_cleanup");
        Print(cleanup, "T:cleanup {0}", {V(-1, "tag")});
        cleanup.Exit();
        g.Script("scr_fx_cleanup", cleanup);
        auto onFrame = [](VMAssembler& a, double n, const std::function<void(VMAssembler&)>& body) {
            int skip = a.Label();
            a.PushV(-1, "frame").PushD(n).Set(3, VMT_DOUBLE, VMT_VAR).Bf(skip);
            body(a);
            a.Bind(skip);
        };
        g.Object("probe", {{EV_CREATE, 0,
                            [&](VMAssembler& a) {
                                Set(a, -1, "frame", D(0));
                                Set(a, -5, "made", D(0));
                                row.make(a);
                                Set(a, -1, "kept", Result("fx_create", {S("_effect_probe")}));
                            }},
                           {EV_STEP, 0, [&](VMAssembler& a) {
                                a.PushV(-1, "frame").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "frame");
                                onFrame(a, 2, [&](VMAssembler& b) {
                                    row.drop(b);
                                    Print(b, "T:dropped");
                                });
                                Do(a, "gc_collect");
                                onFrame(a, 12, [](VMAssembler& b) { Do(b, "game_end"); });
                            }}});
        datafile::RoomSpec r;
        r.instances = {{.objectIndex = 0, .id = 100001}};
        datafile::RoomLayerSpec layer;
        layer.name = "plain";
        layer.id = 3;
        layer.instanceIds = {100001};
        r.entryVersion = 2;
        r.layers = {layer};
        g.rooms = {r};
        RunResult run = RunGame(g, dir, "T:", {"-noerrors"});
        ASSERT_FALSE(run.child.timedOut) << run.all;
        EXPECT_EQ(run.lines, (std::vector<std::string>{"T:dropped", "T:cleanup 0"})) << run.all;
    }
}

// The effect built-ins belong to data files of major version 2 and later.
TEST_F(EffectsRunner, EffectBuiltinsAreNamedOnlyForMajorVersionTwo)
{
    for (int32_t major : {1, 2}) {
        SCOPED_TRACE(major);
        Game g;
        g.header.major = major;
        g.Object("probe", {{EV_CREATE, 0, [](VMAssembler& a) {
                                Print(a, "T:fx {0}", {Result("fx_create", {S("_filter_missing")})});
                                Do(a, "game_end");
                            }}});
        datafile::RoomSpec r;
        r.instances = {{.objectIndex = 0, .id = 100001}};
        g.rooms = {r};
        RunResult run = RunGame(g, dir, "T:", {"-noerrors"});
        ASSERT_FALSE(run.child.timedOut) << run.all;
        if (major == 1) {
            EXPECT_TRUE(run.lines.empty()) << run.all;
            EXPECT_NE(run.all.find("Unable to find function fx_create"), std::string::npos) << run.all;
        } else {
            EXPECT_EQ(run.lines, (std::vector<std::string>{"T:fx -1"})) << run.all;
        }
    }
}

}  // namespace

// A parameter of many values is read whole, as far as memory allows: 20,000 defaults (two given,
// the rest zero) make a host array of 20,000 reals.
TEST_F(EffectsRunner, AParameterOfManyValuesIsReadWhole)
{
    Game g;
    g.header.windowWidth = 32;
    g.header.windowHeight = 32;
    datafile::ShaderSpec invert;
    invert.name = "_filter_big_shader";
    invert.vertex = kFilterVS;
    invert.pixel = kInvertPS;
    invert.attributes = {"in_Position", "in_Colour", "in_TextureCoord"};
    g.extraChunks.push_back([invert](datafile::DataFileWriter& w) {
        datafile::ShaderChunk(w, {invert});
        datafile::EffectsChunk(w, {{"_filter_big", R"({"name":"_filter_big","type":"filter","parameters":[)"
                                                   R"({"name":"g_Many","type":"float","elements":1,"arraysize":20000,"defaults":[1.5,2.5]}]})"}});
    });
    g.Object("probe", {{EV_CREATE, 0, [](VMAssembler& a) {
                            Set(a, -1, "v", Result("fx_get_parameter", {Result("layer_get_fx", {S("filter_big")}), S("g_Many")}));
                            Print(a, "T:length {0} first {1} last {2}",
                                  {Result("array_length", {V(-1, "v")}), Result("array_get", {V(-1, "v"), D(1)}),
                                   Result("array_get", {V(-1, "v"), D(19999)})});
                            Do(a, "game_end");
                        }}});
    datafile::RoomSpec r;
    r.width = 32;
    r.height = 32;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    datafile::RoomLayerSpec big;
    big.name = "filter_big";
    big.id = 1;
    big.effectEnabled = true;
    big.instanceIds = {100001};
    r.entryVersion = 2;
    r.layers = {big};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "T:", {"-noerrors"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"T:length 20000 first 2.50 last 0"})) << run.all;
    EXPECT_EQ(run.all.find("Malformed parameter"), std::string::npos) << run.all;
}

// A FEDS entry whose info text is damaged (not JSON, or a parameter claiming more values than an
// int32 counts or memory holds) is reported on the console: the game still starts, the other entries load, and a layer asking
// for the damaged one keeps no effect.
TEST_F(EffectsRunner, ADamagedInfoTextIsReportedAndTheGameRuns)
{
    struct Row {
        const char* what;
        const char* info;
        const char* console;
    } rows[] = {
        {"not JSON", R"({"name":"_filter_bad","type":"filter",)", "JSON parse error"},
        {"an absurd value count",
         R"({"name":"_filter_bad","type":"filter","parameters":[{"name":"g_Huge","type":"float","elements":100000,"arraysize":100000,"defaults":[1]}]})",
         "Malformed parameter in filter/effect _filter_bad"},
        {"a negative element count",
         R"({"name":"_filter_bad","type":"filter","parameters":[{"name":"g_Neg","type":"float","elements":-100000,"arraysize":30000,"defaults":[1]}]})",
         "Malformed parameter in filter/effect _filter_bad"},
        {"an absurd element count",
         R"({"name":"_filter_bad","type":"filter","parameters":[{"name":"g_Huge","type":"int","elements":2000000000,"defaults":[1]}]})",
         "Malformed parameter in filter/effect _filter_bad"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Game g;
        g.header.windowWidth = 32;
        g.header.windowHeight = 32;
        datafile::ShaderSpec invert;
        invert.name = "_filter_good_shader";
        invert.vertex = kFilterVS;
        invert.pixel = kInvertPS;
        invert.attributes = {"in_Position", "in_Colour", "in_TextureCoord"};
        const std::string info = row.info;
        g.extraChunks.push_back([invert, info](datafile::DataFileWriter& w) {
            datafile::ShaderChunk(w, {invert});
            datafile::EffectsChunk(w, {{"_filter_bad", info}, {"_filter_good", R"({"name":"_filter_good","type":"filter"})"}});
        });
        g.Object("probe", {{EV_CREATE, 0, [](VMAssembler& a) {
                                Print(a, "T:fx {0} {1}",
                                      {Result("layer_get_fx", {S("filter_bad")}), Result("is_struct", {Result("layer_get_fx", {S("filter_good")})})});
                                Do(a, "game_end");
                            }}});
        datafile::RoomSpec r;
        r.width = 32;
        r.height = 32;
        r.instances = {{.objectIndex = 0, .id = 100001}};
        datafile::RoomLayerSpec bad;
        bad.name = "filter_bad";
        bad.id = 1;
        bad.effectEnabled = true;
        bad.instanceIds = {100001};
        datafile::RoomLayerSpec good;
        good.name = "filter_good";
        good.id = 2;
        good.depth = 10;
        good.effectEnabled = true;
        r.entryVersion = 2;
        r.layers = {bad, good};
        g.rooms = {r};
        RunResult run = RunGameMemoryLimited(g, dir, "T:", 2048, {"-noerrors"});
        ASSERT_FALSE(run.child.timedOut) << run.all;
        EXPECT_EQ(run.child.exitCode, 0) << run.all;
        EXPECT_EQ(run.lines, (std::vector<std::string>{"T:fx -1 1"})) << run.all;
        EXPECT_NE(run.all.find(row.console), std::string::npos) << run.all;
    }
}
