// Rooms with layers of every kind run in the runner: the layers and elements built from the
// room data are what the layer built-ins find at room start, the instances stand on their
// layers, and a game save and load brings the layers back with new element ids.
#include <gtest/gtest.h>

#include "Files/Layer/Layer_Room.h"
#include "tests/support/DataFileWriter_Assets.h"
#include "tests/support/DataFileWriter_Shader.h"
#include "tests/support/ImageEncode.h"
#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

class RunnerLayers : public RunnerTestBase {
protected:
    RunnerLayers() : RunnerTestBase("zk_runner_layers_") {}
};

// A room holding a background, tile, assets, instance, effect and empty layer.
datafile::RoomSpec EveryLayerKind()
{
    datafile::RoomSpec r;
    r.entryVersion = 2;
    r.instances = {{.objectIndex = 0, .id = 100001}, {.objectIndex = 1, .id = 100002}};
    datafile::RoomLayerSpec back;
    back.name = "Back";
    back.id = 1;
    back.type = 1;
    back.depth = 300;
    back.bgSprite = 7;
    back.bgColour = 0x80FF0000;
    datafile::RoomLayerSpec tiles;
    tiles.name = "Tiles";
    tiles.id = 2;
    tiles.type = 4;
    tiles.depth = 200;
    tiles.xoffset = 100;
    tiles.tileset = 0;
    tiles.cellsWide = 4;
    tiles.cellsHigh = 2;
    tiles.tiles = {0, 1, 2, 3, TILE_MIRROR | 1, 3, 0, 0};
    datafile::RoomLayerSpec assets = datafile::AssetLayer("Assets", 3, 100);
    assets.assetTiles = {{.x = 10, .y = 20, .index = 5, .left = 0, .top = 16, .width = 32, .height = 48}};
    assets.assetSprites = {{.name = "tree", .sprite = 4, .x = 10, .y = 20, .imageIndex = 2}};
    assets.assetParticles = {{.name = "smoke", .system = 9}};
    datafile::RoomLayerSpec inst = datafile::InstanceLayer("Inst", 4, {100001, 100002});
    datafile::RoomLayerSpec fx;
    fx.name = "FX";
    fx.id = 5;
    fx.type = 6;
    fx.depth = -100;
    fx.effectType = "_filter_tint";
    fx.effectEntries = {{0, "intensity", "0.5"}, {1, "tint", "#FF0000FF"}};
    datafile::RoomLayerSpec empty;
    empty.name = "Empty";
    empty.id = 6;
    empty.type = 5;
    r.layers = {back, tiles, assets, inst, fx, empty};
    return r;
}

void AddTileSet(Game& g)
{
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        datafile::TileSetSpec ts;
        ts.name = "ts_ground";
        ts.tileCount = 4;
        ts.tileFrames = {0, 1, 2, 3};
        datafile::WriteTileSets(w, {ts});
    });
}

TEST_F(RunnerLayers, RoomDataLayersAreWhatTheBuiltinsFindAndSurviveASaveAndLoad)
{
    Game g;
    AddTileSet(g);
    g.Object("obj_ctrl", {
        {EV_CREATE, 0, [](VMAssembler& a) {
             Print(a, "L all={0}", {Result("layer_get_all", {})});
             Print(a, "L self layer={0} depth={1} named={2}",
                   {V(-1, "layer"), V(-1, "depth"), Result("layer_get_name", {V(-1, "layer")})});
             Print(a, "L inst={0} has={1}",
                   {Result("layer_get_all_elements", {S("inst")}), Result("layer_has_instance", {S("Inst"), D(100002)})});
             Print(a, "L assets={0}", {Result("layer_get_all_elements", {S("Assets")})});
             Set(a, -1, "tree", Result("layer_sprite_get_id", {S("Assets"), S("TREE")}));
             Print(a, "L tree type={0} x={1} index={2} sprite={3}",
                   {Result("layer_get_element_type", {V(-1, "tree")}), Result("layer_sprite_get_x", {V(-1, "tree")}),
                    Result("layer_sprite_get_index", {V(-1, "tree")}), Result("layer_sprite_get_sprite", {V(-1, "tree")})});
             Set(a, -1, "bg", Result("layer_background_get_id", {S("Back")}));
             Print(a, "L bg sprite={0} blend={1} alpha={2}",
                   {Result("layer_background_get_sprite", {V(-1, "bg")}), Result("layer_background_get_blend", {V(-1, "bg")}),
                    Result("layer_background_get_alpha", {V(-1, "bg")})});
             Set(a, -1, "tm", Result("layer_tilemap_get_id", {S("Tiles")}));
             Print(a, "L tm w={0} cell={1} pixel={2} outside={3}",
                   {Result("tilemap_get_width", {V(-1, "tm")}), Result("tilemap_get", {V(-1, "tm"), D(0), D(1)}),
                    Result("tilemap_get_at_pixel", {V(-1, "tm"), D(117), D(1)}),
                    Result("tilemap_get_at_pixel", {V(-1, "tm"), D(99), D(1)})});
             Set(a, -1, "frame", D(0));
         }},
        {EV_STEP, 0, [](VMAssembler& a) {
             a.PushV(-1, "frame").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "frame");
             int second = a.Label(), done = a.Label();
             a.PushV(-1, "frame").PushD(1).Set(3, VMT_DOUBLE, VMT_VAR).Bf(second);
             Do(a, "game_save", {S("layers.sav")});
             Do(a, "layer_x", {S("Tiles"), D(55)});
             Do(a, "layer_destroy", {S("Assets")});
             Do(a, "game_load", {S("layers.sav")});
             a.B(done);
             a.Bind(second);
             Print(a, "L loaded x={0} assets={1} inst={2} self={3}",
                   {Result("layer_get_x", {S("Tiles")}), Result("layer_get_all_elements", {S("Assets")}),
                    Result("layer_has_instance", {S("Inst"), D(100001)}), V(-1, "layer")});
             Do(a, "game_end");
             a.Bind(done);
         }},
    });
    g.Object("obj_other", {});
    g.rooms = {EveryLayerKind()};
    RunResult run = RunGame(g, dir, "L ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    // Layer ids by depth (equal depths in file order); element ids count from 0 in file order,
    // and the working copy holds each layer's elements in the file's order.
    const std::vector<std::string> expected = {
        "L all=[ 5,4,6,3,2,1 ]",
        "L self layer=4 depth=0 named=Inst",
        "L inst=[ 5,6 ] has=1",
        "L assets=[ 2,3,4 ]",
        "L tree type=4 x=10 index=2 sprite=4",
        "L bg sprite=7 blend=16711680 alpha=0.50",
        "L tm w=4 cell=268435457 pixel=1 outside=-1",
        // Restored: the saved offset (not the later 55), the sprite and tile with new ids (the
        // counter goes on from 7), linked to the head in save order (particle systems and
        // instance elements are not saved; instances come back onto their layer).
        "L loaded x=100 assets=[ 8,7 ] inst=1 self=4",
    };
    EXPECT_EQ(run.lines, expected) << run.all;
}

// A layer without a name is saved with the buffer's absent text, the byte 4, and a load gives it
// that text as its name (the tilemap on it is then found by that name).
TEST_F(RunnerLayers, AnUnnamedLayerAndTilemapComeBackFromALoadNamedByTheAbsentText)
{
    Game g;
    AddTileSet(g);
    auto describe = [](VMAssembler& a, const std::string& when) {
        Print(a, "L " + when + " layer={0} byte={1} tilemap={2}",
              {Result("string_length", {Result("layer_get_name", {D(1)})}),
               Result("string_byte_at", {Result("layer_get_name", {D(1)}), D(1)}),
               Result("layer_get_element_type", {Result("layer_tilemap_get_id", {S("\x04")})})});
    };
    g.Object("obj_ctrl", {
        {EV_CREATE, 0, [](VMAssembler& a) { Set(a, -1, "frame", D(0)); }},
        {EV_STEP, 0, [describe](VMAssembler& a) {
             a.PushV(-1, "frame").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "frame");
             int second = a.Label(), done = a.Label();
             a.PushV(-1, "frame").PushD(1).Set(3, VMT_DOUBLE, VMT_VAR).Bf(second);
             describe(a, "saved");
             Do(a, "game_save", {S("unnamed.sav")});
             Do(a, "game_load", {S("unnamed.sav")});
             a.B(done);
             a.Bind(second);
             describe(a, "loaded");
             Do(a, "game_end");
             a.Bind(done);
         }},
    });
    datafile::RoomSpec r;
    r.entryVersion = 2;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    datafile::RoomLayerSpec tiles;
    tiles.id = 1;  // no name
    tiles.type = 4;
    tiles.depth = 100;
    tiles.tileset = 0;
    tiles.cellsWide = 1;
    tiles.cellsHigh = 1;
    tiles.tiles = {1};
    r.layers = {tiles, datafile::InstanceLayer("Inst", 2, {100001})};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "L ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"L saved layer=0 byte=0 tilemap=-1", "L loaded layer=1 byte=4 tilemap=5"}))
        << run.all;
}

// Targeting the current room's own index edits that room's record, not the copy being run: the
// layer made through it is not in the room now and is there once the room starts again.
TEST_F(RunnerLayers, TargetingTheCurrentRoomsIndexEditsItsRecord)
{
    Game g;
    g.Object("obj_ctrl", {{EV_CREATE, 0, [](VMAssembler& a) {
                              int again = a.Label(), done = a.Label();
                              Call(a, "variable_global_exists", {S("pass")});
                              a.PushD(1).Set(3, VMT_DOUBLE, VMT_VAR).Bt(again);
                              Set(a, -5, "pass", D(1));
                              Do(a, "layer_set_target_room", {V(-1, "room")});
                              Do(a, "layer_create", {D(-50), S("Extra")});
                              Do(a, "layer_reset_target_room");
                              Print(a, "L now={0}", {Result("layer_exists", {S("Extra")})});
                              Do(a, "room_restart");
                              a.B(done);
                              a.Bind(again);
                              Print(a, "L restarted={0}", {Result("layer_exists", {S("Extra")})});
                              Do(a, "game_end");
                              a.Bind(done);
                          }}});
    datafile::RoomSpec r;
    r.entryVersion = 2;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    r.layers = {datafile::InstanceLayer("Inst", 1, {100001})};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "L ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"L now=0", "L restarted=1"})) << run.all;
}

// A layer created with the name "" has that name: it is found by it; one created without a name
// gets the made-up "_layer_<hex id>" name instead.
TEST_F(RunnerLayers, AnEmptyNameIsAName)
{
    Game g;
    g.Object("obj_ctrl", {{EV_CREATE, 0, [](VMAssembler& a) {
                              Set(a, -1, "e", Result("layer_create", {D(10), S("")}));
                              Set(a, -1, "n", Result("layer_create", {D(20)}));
                              Print(a, "L found={0} name=[{1}] other={2}",
                                    {Result("layer_get_id", {S("")}), Result("layer_get_name", {V(-1, "e")}),
                                     Result("string_copy", {Result("layer_get_name", {V(-1, "n")}), D(1), D(7)})});
                              Print(a, "L e={0}", {V(-1, "e")});
                              Do(a, "game_end");
                          }}});
    datafile::RoomSpec r;
    r.entryVersion = 2;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    r.layers = {datafile::InstanceLayer("Inst", 1, {100001})};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "L ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    ASSERT_EQ(run.lines.size(), 2u) << run.all;
    EXPECT_EQ(run.lines[0], "L found=" + run.lines[1].substr(4) + " name=[] other=_layer_") << run.all;
}

// Colour entries of an effect parameter take four floats each, in file order: one whose text
// does not begin with "#" still takes its four (as zeros), so the colours after it keep their
// places; a hex text longer than the 13 digits the reader takes is cut there.
TEST_F(RunnerLayers, EffectColourEntriesKeepTheirPlaces)
{
    Game g;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        datafile::ShaderSpec sh;
        sh.name = "_filter_cols_shader";
        sh.vertex =
            "in vec3 in_Position;\n"
            "uniform mat4 ks_Matrices[5];\n"
            "void main() { gl_Position = ks_Matrices[KS_MATRIX_WORLD_VIEW_PROJECTION] * vec4(in_Position, 1.0); }\n";
        sh.pixel =
            "uniform vec4 g_Cols[3];\n"
            "layout(location = 0) out vec4 o;\n"
            "void main() { o = g_Cols[0] + g_Cols[1] + g_Cols[2]; }\n";
        sh.attributes = {"in_Position"};
        datafile::ShaderChunk(w, {sh});
        datafile::EffectsChunk(w, {{"_filter_cols", R"({"name":"_filter_cols","type":"filter","parameters":[)"
                                                    R"({"name":"g_Cols","type":"float","elements":4,"arraysize":3}]})"}});
    });
    g.Object("obj_ctrl", {{EV_CREATE, 0, [](VMAssembler& a) {
                              Print(a, "L cols={0}", {Result("fx_get_parameter", {Result("layer_get_fx", {S("FX")}), S("g_Cols")})});
                              Do(a, "game_end");
                          }}});
    datafile::RoomSpec r;
    r.entryVersion = 2;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    datafile::RoomLayerSpec fx;
    fx.name = "FX";
    fx.id = 2;
    fx.type = 6;
    fx.depth = -100;
    fx.effectType = "_filter_cols";
    fx.effectEntries = {{1, "g_Cols", "red"}, {1, "g_Cols", "#FF00FF00"}, {1, "g_Cols", "#00000000000000FF"}};
    r.layers = {datafile::InstanceLayer("Inst", 1, {100001}), fx};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "L ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"L cols=[ 0,0,0,0,0,1,0,1,0,0,0,0 ]"})) << run.all;
}

// A tilemap made 0 cells wide keeps its height; a tile set whose tiles are 0 pixels wide makes a
// grid no position lies in: the pixel built-ins give their default and raise nothing.
// A layer's shader is selected as shader_set selects it when the layer draws: an id that names
// no shader is reported as shader_set reports it.
TEST_F(RunnerLayers, ALayerShaderThatNamesNoShaderIsReported)
{
    Game g;
    g.Object("obj_ctrl", {{EV_CREATE, 0, [](VMAssembler& a) {
                               Set(a, -5, "stepped", D(0));
                               Do(a, "layer_shader", {S("Inst"), D(99)});
                               Print(a, "L shader {0}", {Result("layer_get_shader", {S("Inst")})});
                           }},
                          {EV_STEP, 0, [](VMAssembler& a) {
                               // The first frame's drawing stops the game; a second step would end it anyway.
                               const int first = a.Label();
                               a.PushGlobal("stepped").Conv(VMT_VAR, VMT_BOOL).Bf(first);
                               Do(a, "game_end");
                               a.Bind(first);
                               Set(a, -5, "stepped", D(1));
                               Print(a, "L step");
                           }}});
    datafile::RoomSpec r;
    r.entryVersion = 2;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    r.layers = {datafile::InstanceLayer("Inst", 1, {100001})};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "L ", {"-noerrors"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.signal, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"L shader 99", "L step"})) << run.all;
    EXPECT_NE(run.all.find("Illegal shader handle"), std::string::npos) << run.all;
}

TEST_F(RunnerLayers, ZeroSizedTilemapsAndTilesAreEmptyNotErrors)
{
    Game g;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        datafile::TileSetSpec flat;
        flat.name = "ts_flat";
        flat.tileWidth = 0;
        flat.tileCount = 1;
        flat.tileFrames = {0};
        datafile::WriteTileSets(w, {flat});
    });
    g.Object("obj_ctrl", {{EV_CREATE, 0, [](VMAssembler& a) {
                              Set(a, -1, "thin", Result("layer_tilemap_create", {S("Inst"), D(0), D(0), D(0), D(0), D(5)}));
                              Print(a, "L thin {0} x {1}",
                                    {Result("tilemap_get_width", {V(-1, "thin")}), Result("tilemap_get_height", {V(-1, "thin")})});
                              Set(a, -1, "flat", Result("layer_tilemap_create", {S("Inst"), D(0), D(0), D(0), D(4), D(4)}));
                              Print(a, "L flat get={0} cell={1} set={2}",
                                    {Result("tilemap_get_at_pixel", {V(-1, "flat"), D(0), D(0)}),
                                     Result("tilemap_get_cell_x_at_pixel", {V(-1, "flat"), D(0), D(0)}),
                                     Result("tilemap_set_at_pixel", {V(-1, "flat"), D(0), D(0), D(0)})});
                              Do(a, "game_end");
                          }}});
    datafile::RoomSpec r;
    r.entryVersion = 2;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    r.layers = {datafile::InstanceLayer("Inst", 1, {100001})};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "L ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"L thin 0 x 5", "L flat get=-1 cell=-1 set=0"})) << run.all;
    EXPECT_EQ(run.all.find("could not find tileset"), std::string::npos) << run.all;
}

// A tilemap of no cells has no grid, as one of a room's data does: writing a cell reports the map
// as 0 by 0, and a save and load keeps its stated size.
TEST_F(RunnerLayers, ATilemapOfNoCellsHasNoGrid)
{
    Game g;
    AddTileSet(g);
    g.Object("obj_ctrl", {{EV_CREATE, 0, [](VMAssembler& a) { Set(a, -1, "frame", D(0)); }},
                          {EV_STEP, 0, [](VMAssembler& a) {
                               a.PushV(-1, "frame").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "frame");
                               int second = a.Label(), done = a.Label();
                               a.PushV(-1, "frame").PushD(1).Set(3, VMT_DOUBLE, VMT_VAR).Bf(second);
                               Set(a, -1, "thin", Result("layer_tilemap_create", {S("Inst"), D(0), D(0), D(0), D(0), D(5)}));
                               Print(a, "L set={0}", {Result("tilemap_set", {V(-1, "thin"), D(1), D(0), D(0)})});
                               Do(a, "game_save", {S("thin.sav")});
                               Do(a, "game_load", {S("thin.sav")});
                               a.B(done);
                               a.Bind(second);
                               // After the instance's element, the layer's other one.
                               Set(a, -1, "thin", Result("array_get", {Result("layer_get_all_elements", {S("Inst")}), D(1)}));
                               Print(a, "L loaded {0} x {1}",
                                     {Result("tilemap_get_width", {V(-1, "thin")}), Result("tilemap_get_height", {V(-1, "thin")})});
                               Do(a, "game_end");
                               a.Bind(done);
                           }}});
    datafile::RoomSpec r;
    r.entryVersion = 2;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    r.layers = {datafile::InstanceLayer("Inst", 1, {100001})};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "L ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"L set=0", "L loaded 0 x 5"})) << run.all;
    EXPECT_NE(run.all.find("tilemap_set() - tilemap is 0 by 0, not setting anything\n"), std::string::npos) << run.all;
}

// A tilemap made with a negative width or height keeps that size: one negative side gives no
// grid, two give a grid of width x height cells that no cell address reaches; a save and load
// keeps both sizes.
TEST_F(RunnerLayers, ATilemapOfNegativeSizeKeepsItsSize)
{
    Game g;
    AddTileSet(g);
    g.Object("obj_ctrl", {{EV_CREATE, 0, [](VMAssembler& a) { Set(a, -1, "frame", D(0)); }},
                          {EV_STEP, 0, [](VMAssembler& a) {
                               a.PushV(-1, "frame").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "frame");
                               int second = a.Label(), done = a.Label();
                               a.PushV(-1, "frame").PushD(1).Set(3, VMT_DOUBLE, VMT_VAR).Bf(second);
                               Set(a, -1, "one", Result("layer_tilemap_create", {S("Inst"), D(0), D(0), D(0), D(-5), D(3)}));
                               Set(a, -1, "two", Result("layer_tilemap_create", {S("Inst"), D(0), D(0), D(0), D(-2), D(-3)}));
                               Do(a, "tilemap_clear", {V(-1, "two"), D(1)});
                               Print(a, "L made {0} x {1}, {2} x {3} get={4}",
                                     {Result("tilemap_get_width", {V(-1, "one")}), Result("tilemap_get_height", {V(-1, "one")}),
                                      Result("tilemap_get_width", {V(-1, "two")}), Result("tilemap_get_height", {V(-1, "two")}),
                                      Result("tilemap_get", {V(-1, "two"), D(0), D(0)})});
                               Do(a, "game_save", {S("neg.sav")});
                               Do(a, "game_load", {S("neg.sav")});
                               a.B(done);
                               a.Bind(second);
                               Set(a, -1, "all", Result("layer_get_all_elements", {S("Inst")}));
                               Set(a, -1, "one", Result("array_get", {V(-1, "all"), D(1)}));
                               Set(a, -1, "two", Result("array_get", {V(-1, "all"), D(2)}));
                               Print(a, "L loaded {0} x {1}, {2} x {3}",
                                     {Result("tilemap_get_width", {V(-1, "one")}), Result("tilemap_get_height", {V(-1, "one")}),
                                      Result("tilemap_get_width", {V(-1, "two")}), Result("tilemap_get_height", {V(-1, "two")})});
                               Do(a, "game_end");
                               a.Bind(done);
                           }}});
    datafile::RoomSpec r;
    r.entryVersion = 2;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    r.layers = {datafile::InstanceLayer("Inst", 1, {100001})};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "L ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"L made -5 x 3, -2 x -3 get=-1", "L loaded -5 x 3, -2 x -3"})) << run.all;
    EXPECT_EQ(run.all.find("corrupted"), std::string::npos) << run.all;
}

// A grid of two negative sides under a tile set of negative tile sizes spans a positive number of
// pixels, but no cell lies under a position: clamping a column into 0..width-1 of a negative
// width would index outside the grid.
TEST_F(RunnerLayers, ANegativeGridUnderNegativeTilesHasNoCellAtAPixel)
{
    Game g;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        datafile::TileSetSpec ts;
        ts.name = "ts_neg";
        ts.tileWidth = static_cast<uint32_t>(-16);
        ts.tileHeight = static_cast<uint32_t>(-16);
        ts.tileCount = 4;
        ts.tileFrames = {0, 1, 2, 3};
        datafile::WriteTileSets(w, {ts});
    });
    g.Object("obj_ctrl", {{EV_CREATE, 0, [](VMAssembler& a) {
                              Set(a, -1, "t", Result("layer_tilemap_create", {S("Inst"), D(0), D(0), D(0), D(-2), D(-3)}));
                              Do(a, "tilemap_clear", {V(-1, "t"), D(1)});
                              Print(a, "L get={0} set={1} col={2}",
                                    {Result("tilemap_get_at_pixel", {V(-1, "t"), D(0), D(5)}),
                                     Result("tilemap_set_at_pixel", {V(-1, "t"), D(2), D(0), D(5)}),
                                     Result("tilemap_get_cell_x_at_pixel", {V(-1, "t"), D(20), D(5)})});
                              Do(a, "game_end");
                          }}});
    datafile::RoomSpec r;
    r.entryVersion = 2;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    r.layers = {datafile::InstanceLayer("Inst", 1, {100001})};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "L ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"L get=-1 set=0 col=-2"})) << run.all;
}

// A script's tilemap may have as many cells as the memory gives: one past 2^28 cells is made, one
// of more cells than the memory gives keeps its size and has no grid, and a resize the memory
// cannot give leaves the tilemap as it was without an error of its own.
TEST_F(RunnerLayers, ATilemapIsAsLargeAsTheMemoryGives)
{
    Game g;
    AddTileSet(g);
    g.Object("obj_ctrl", {{EV_CREATE, 0, [](VMAssembler& a) {
                              Set(a, -1, "big", Result("layer_tilemap_create", {S("Inst"), D(0), D(0), D(0), D(1), D(268435457)}));
                              Print(a, "L big {0} x {1} last={2}",
                                    {Result("tilemap_get_width", {V(-1, "big")}), Result("tilemap_get_height", {V(-1, "big")}),
                                     Result("tilemap_get", {V(-1, "big"), D(0), D(268435456)})});
                              Do(a, "layer_tilemap_destroy", {V(-1, "big")});
                              Set(a, -1, "wide", Result("layer_tilemap_create", {S("Inst"), D(0), D(0), D(0), D(65536), D(65536)}));
                              Print(a, "L wide {0} x {1}",
                                    {Result("tilemap_get_width", {V(-1, "wide")}), Result("tilemap_get_height", {V(-1, "wide")})});
                              Set(a, -1, "tm", Result("layer_tilemap_create", {S("Inst"), D(0), D(0), D(0), D(2), D(65536)}));
                              Do(a, "tilemap_set", {V(-1, "tm"), D(3), D(1), D(0)});
                              Do(a, "tilemap_set_width", {V(-1, "tm"), D(2147483647)});
                              Print(a, "L kept {0} x {1} cell={2}",
                                    {Result("tilemap_get_width", {V(-1, "tm")}), Result("tilemap_get_height", {V(-1, "tm")}),
                                     Result("tilemap_get", {V(-1, "tm"), D(1), D(0)})});
                              Do(a, "game_end");
                          }}});
    datafile::RoomSpec r;
    r.entryVersion = 2;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    r.layers = {datafile::InstanceLayer("Inst", 1, {100001})};
    g.rooms = {r};
    // The runner sees 4 GiB as what the system can still give: the 2^28-cell grid fits, the
    // 2^32-cell one does not, whatever this machine has.
    if (!AvailableMemoryCanBeSet()) GTEST_SKIP() << "no mount namespace to set the memory the runner sees";
    RunResult run = RunGameWithAvailableMemory(g, dir, "L ", int64_t{4} << 30);
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"L big 1 x 268435457 last=0", "L wide 65536 x 65536", "L kept 2 x 65536 cell=3"}))
        << run.all;
    EXPECT_EQ(run.all.find("too large"), std::string::npos) << run.all;
}

// An instance deactivated by object and activated again by its layer takes part in collisions
// again: the controller, standing on it, hears its collision event in every step but the one
// in which the target is away.
TEST_F(RunnerLayers, InstancesActivatedByLayerCollideAgain)
{
    Game g;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        auto pages = datafile::WritePageEntries(w, {{.srcW = 8, .srcH = 8, .dstW = 8, .dstH = 8, .boundW = 8, .boundH = 8}});
        std::vector<uint8_t> rgba(8 * 8 * 4, 255);
        datafile::TextureSpec t;
        t.blob = imagefix::EncodePNG_RGBA(8, 8, rgba);
        datafile::ChunkWriter& txtr = w.Textures({t});
        txtr.Zeros((4 - txtr.Size() % 4) % 4);
        datafile::SpriteSpec sp;
        sp.name = "spr_box";
        sp.width = sp.height = 8;
        sp.bboxRight = sp.bboxBottom = 7;
        sp.frames = {pages[0]};
        datafile::ChunkWriter& sprt = datafile::WriteSprites(w, {sp});
        sprt.Zeros((4 - sprt.Size() % 4) % 4);
    });
    g.Object("obj_ctrl", {{EV_CREATE, 0, [](VMAssembler& a) { Set(a, -1, "frame", D(0)); }},
                          {EV_STEP, 0, [](VMAssembler& a) {
                               a.PushV(-1, "frame").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "frame");
                               auto at = [&](double n, const std::function<void()>& body) {
                                   const int skip = a.Label();
                                   a.PushV(-1, "frame").PushD(n).Set(3, VMT_DOUBLE, VMT_VAR).Bf(skip);
                                   body();
                                   a.Bind(skip);
                               };
                               at(2, [&] { Do(a, "instance_deactivate_object", {D(1)}); });
                               at(3, [&] { Do(a, "instance_activate_layer", {S("Targets")}); });
                               at(6, [&] { Do(a, "game_end"); });
                           }},
                          {EV_COLLISION, 1, [](VMAssembler& a) { Print(a, "L hit {0}", {V(-1, "frame")}); }}});
    g.Object("obj_target", {});
    g.objects[0].sprite = 0;
    g.objects[1].sprite = 0;
    datafile::RoomSpec r;
    r.entryVersion = 2;
    r.instances = {{.x = 20, .y = 20, .objectIndex = 0, .id = 100001}, {.x = 20, .y = 20, .objectIndex = 1, .id = 100002}};
    r.layers = {datafile::InstanceLayer("Inst", 1, {100001}), datafile::InstanceLayer("Targets", 2, {100002})};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "L ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"L hit 1", "L hit 3", "L hit 4", "L hit 5"})) << run.all;
}

// Freeing a layer's instance elements destroys their instances as instance_destroy does: a
// deactivated instance is passed over and comes back, on no layer, when it is activated.
// Deactivating a layer's instances and activating them again in the same step brings every one
// back, although their elements have not been reordered yet; deactivating a layer whose instances
// are all deactivated already changes nothing.
TEST_F(RunnerLayers, LayerDeactivateThenActivateInOneStepKeepsEveryInstance)
{
    Game g;
    g.Object("obj_ctrl", {{EV_CREATE, 0, [](VMAssembler& a) { Set(a, -1, "frame", D(0)); }},
                          {EV_STEP, 0, [](VMAssembler& a) {
                               a.PushV(-1, "frame").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "frame");
                               auto at = [&](double n, const std::function<void()>& body) {
                                   const int skip = a.Label();
                                   a.PushV(-1, "frame").PushD(n).Set(3, VMT_DOUBLE, VMT_VAR).Bf(skip);
                                   body();
                                   a.Bind(skip);
                               };
                               at(2, [&] {
                                   Do(a, "instance_deactivate_layer", {S("Targets")});
                                   Do(a, "instance_activate_layer", {S("Targets")});
                               });
                               at(3, [&] {
                                   Print(a, "L n {0}", {Result("instance_number", {D(1)})});
                                   Do(a, "instance_deactivate_layer", {S("Targets")});
                               });
                               at(4, [&] {
                                   Print(a, "L n {0}", {Result("instance_number", {D(1)})});
                                   Do(a, "instance_deactivate_layer", {S("Targets")});
                               });
                               at(5, [&] {
                                   Print(a, "L n {0}", {Result("instance_number", {D(1)})});
                                   Do(a, "instance_activate_layer", {S("Targets")});
                               });
                               at(6, [&] {
                                   Print(a, "L n {0}", {Result("instance_number", {D(1)})});
                                   Do(a, "game_end");
                               });
                           }}});
    g.Object("obj_target", {});
    datafile::RoomSpec r;
    r.entryVersion = 2;
    r.instances = {{.objectIndex = 0, .id = 100001}, {.objectIndex = 1, .id = 100002}, {.objectIndex = 1, .id = 100003},
                   {.objectIndex = 1, .id = 100004}};
    r.layers = {datafile::InstanceLayer("Inst", 1, {100001}), datafile::InstanceLayer("Targets", 2, {100002, 100003, 100004})};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "L ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"L n 3", "L n 0", "L n 0", "L n 3"})) << run.all;
}

TEST_F(RunnerLayers, DestroyingALayersInstancesPassesOverDeactivatedOnes)
{
    for (const char* destroyer : {"layer_destroy_instances", "layer_destroy"}) {
        SCOPED_TRACE(destroyer);
        Game g;
        g.Object("obj_ctrl", {{EV_CREATE, 0, [destroyer](VMAssembler& a) {
                                   Do(a, "instance_deactivate_object", {D(100002)});
                                   Do(a, destroyer, {S("Targets")});
                                   Do(a, "instance_activate_all");
                                   Set(a, -1, "frame", D(0));
                               }},
                              {EV_STEP, 0, [](VMAssembler& a) {
                                   Print(a, "L left={0} exists={1} layer={2}",
                                         {Result("instance_number", {D(1)}), Result("instance_exists", {D(100002)}),
                                          Result("variable_instance_get", {D(100002), S("layer")})});
                                   Do(a, "game_end");
                               }}});
        g.Object("obj_target", {{EV_DESTROY, 0, [](VMAssembler& a) { Print(a, "L destroyed {0}", {Result("real", {V(-1, "id")})}); }}});
        datafile::RoomSpec r;
        r.entryVersion = 2;
        r.instances = {{.objectIndex = 0, .id = 100001}, {.objectIndex = 1, .id = 100002}, {.objectIndex = 1, .id = 100003}};
        r.layers = {datafile::InstanceLayer("Inst", 1, {100001}), datafile::InstanceLayer("Targets", 2, {100002, 100003})};
        g.rooms = {r};
        RunResult run = RunGame(g, dir, "L ");
        ASSERT_FALSE(run.child.timedOut) << run.all;
        EXPECT_EQ(run.child.exitCode, 0) << run.all;
        EXPECT_EQ(run.lines, (std::vector<std::string>{"L destroyed 100003", "L left=1 exists=1 layer=-1"})) << run.all;
    }
}

// An instance whose destroy event destroys its own layer and makes a new one ends the walk of
// layer_destroy_instances: the new layer (which may take the old one's record) keeps the
// instance put on it.
TEST_F(RunnerLayers, DestroyingALayersInstancesStopsWhenTheLayerGoes)
{
    Game g;
    g.Object("obj_ctrl", {{EV_CREATE, 0, [](VMAssembler& a) {
                               Do(a, "layer_destroy_instances", {S("Targets")});
                               Set(a, -1, "frame", D(0));
                           }},
                          {EV_STEP, 0, [](VMAssembler& a) {
                               Print(a, "L kept={0} on={1}",
                                     {Result("instance_exists", {D(100003)}),
                                      Result("layer_get_name", {Result("variable_instance_get", {D(100003), S("layer")})})});
                               Do(a, "game_end");
                           }}});
    g.Object("obj_target", {{EV_DESTROY, 0, [](VMAssembler& a) {
                                 Do(a, "layer_destroy", {S("Targets")});
                                 Do(a, "layer_add_instance", {Result("layer_create", {D(50), S("Fresh")}), D(100003)});
                             }}});
    g.Object("obj_other", {});
    datafile::RoomSpec r;
    r.entryVersion = 2;
    r.instances = {{.objectIndex = 0, .id = 100001}, {.objectIndex = 1, .id = 100002}, {.objectIndex = 2, .id = 100003}};
    r.layers = {datafile::InstanceLayer("Inst", 1, {100001}), datafile::InstanceLayer("Targets", 2, {100002}),
                datafile::InstanceLayer("Other", 3, {100003})};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "L ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, std::vector<std::string>{"L kept=1 on=Fresh"}) << run.all;
}

// Putting an instance onto the dynamic layer that it alone stands on, by layer_add_instance or by
// its layer variable, keeps that layer: the instance is still on it afterwards, and the layer is
// still in the room until it empties.
TEST_F(RunnerLayers, PuttingAnInstanceOnItsOwnDynamicLayerKeepsTheLayer)
{
    const std::vector<std::pair<const char*, std::function<void(VMAssembler&)>>> ways = {
        {"layer_add_instance", [](VMAssembler& a) { Do(a, "layer_add_instance", {D(2), V(-1, "t")}); }},
        {"layer variable", [](VMAssembler& a) { Do(a, "variable_instance_set", {V(-1, "t"), S("layer"), D(2)}); }},
    };
    for (const auto& [name, put] : ways) {
        SCOPED_TRACE(name);
        Game g;
        g.Object("obj_ctrl", {{EV_CREATE, 0, [put = put](VMAssembler& a) {
                                  Set(a, -1, "t", Result("instance_create_depth", {D(0), D(0), D(50), D(1)}));
                                  // The data's highest layer id is 1, so the depth's dynamic layer is 2.
                                  Print(a, "L before={0} depth={1}", {Result("layer_has_instance", {D(2), V(-1, "t")}),
                                                                      Result("layer_get_depth", {D(2)})});
                                  put(a);
                                  Print(a, "L after={0} exists={1} depth={2}",
                                        {Result("layer_has_instance", {D(2), V(-1, "t")}), Result("layer_exists", {D(2)}),
                                         Result("variable_instance_get", {V(-1, "t"), S("depth")})});
                                  Do(a, "instance_destroy", {V(-1, "t")});
                              }},
                              {EV_STEP, 0, [](VMAssembler& a) {
                                  // Still a dynamic layer: it goes once its instance has left.
                                  Print(a, "L emptied={0}", {Result("layer_exists", {D(2)})});
                                  Do(a, "game_end");
                              }}});
        g.Object("obj_target", {});
        datafile::RoomSpec r;
        r.entryVersion = 2;
        r.instances = {{.objectIndex = 0, .id = 100001}};
        r.layers = {datafile::InstanceLayer("Inst", 1, {100001})};
        g.rooms = {r};
        RunResult run = RunGame(g, dir, "L ");
        ASSERT_FALSE(run.child.timedOut) << run.all;
        EXPECT_EQ(run.child.exitCode, 0) << run.all;
        EXPECT_EQ(run.lines, (std::vector<std::string>{"L before=1 depth=50", "L after=1 exists=1 depth=50", "L emptied=0"}))
            << run.all;
    }
}

// A saved room whose layers hold nothing takes only the bytes those records need: many empty
// layers (65 bytes each with an empty name) load back.
TEST_F(RunnerLayers, ManyEmptyLayersLoadBackFromASave)
{
    Game g;
    g.Object("obj_ctrl", {{EV_CREATE, 0, [](VMAssembler& a) { Set(a, -1, "frame", D(0)); }},
                          {EV_STEP, 0, [](VMAssembler& a) {
                               a.PushV(-1, "frame").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "frame");
                               int second = a.Label(), done = a.Label();
                               a.PushV(-1, "frame").PushD(1).Set(3, VMT_DOUBLE, VMT_VAR).Bf(second);
                               Set(a, -1, "k", D(0));
                               int loop = a.Label(), out = a.Label();
                               a.Bind(loop);
                               a.PushV(-1, "k").PushD(2000).Set(1, VMT_DOUBLE, VMT_VAR).Bf(out);  // k < 2000
                               Do(a, "layer_create", {V(-1, "k"), S("")});
                               a.PushV(-1, "k").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "k");
                               a.B(loop);
                               a.Bind(out);
                               Do(a, "game_save", {S("empty.sav")});
                               Do(a, "layer_destroy", {Result("layer_get_id", {S("")})});
                               Print(a, "L saved={0}", {Result("array_length", {Result("layer_get_all", {})})});
                               Do(a, "game_load", {S("empty.sav")});
                               a.B(done);
                               a.Bind(second);
                               Print(a, "L loaded={0}", {Result("array_length", {Result("layer_get_all", {})})});
                               Do(a, "game_end");
                               a.Bind(done);
                           }}});
    datafile::RoomSpec r;
    r.entryVersion = 2;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    r.layers = {datafile::InstanceLayer("Inst", 1, {100001})};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "L ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"L saved=2000", "L loaded=2001"})) << run.all;
}

// The TAGS chunk's texts are taken as they are, the empty one included: an object tagged "" and
// "boss" in the data has both tags.
TEST_F(RunnerLayers, AnEmptyTagFromTheDataIsATag)
{
    Game g;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        datafile::ChunkWriter& c = w.Chunk("TAGS");
        c.U32(1).U32(2).Str("").Str("boss");
        c.U32(1);
        const uint32_t at = c.Size();
        c.U32(0);
        c.RefAt(at, c.Here());
        c.I32(0).U32(2).Str("").Str("boss");  // object 0 (type 0 in the top byte)
    });
    g.Object("obj_ctrl", {{EV_CREATE, 0, [](VMAssembler& a) {
                              Print(a, "L tags={0} empty={1}",
                                    {Result("array_length", {Result("asset_get_tags", {D(0), D(0)})}),
                                     Result("asset_has_tags", {D(0), S(""), D(0)})});
                              Do(a, "game_end");
                          }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "L ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"L tags=2 empty=1"})) << run.all;
}

// A TAGS chunk of another version is reported and read no further: no asset has a tag from it,
// and the game runs.
TEST_F(RunnerLayers, ATagsChunkOfAnotherVersionLeavesNoTags)
{
    Game g;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        datafile::ChunkWriter& c = w.Chunk("TAGS");
        c.U32(2).U32(1).Str("boss");
        c.U32(1);
        const uint32_t at = c.Size();
        c.U32(0);
        c.RefAt(at, c.Here());
        c.I32(0).U32(1).Str("boss");  // object 0
    });
    g.Object("obj_ctrl", {{EV_CREATE, 0, [](VMAssembler& a) {
                              Print(a, "L tags={0} has={1}",
                                    {Result("array_length", {Result("asset_get_tags", {D(0), D(0)})}),
                                     Result("asset_has_any_tag", {D(0), S("boss"), D(0)})});
                              Do(a, "game_end");
                          }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "L ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"L tags=0 has=0"})) << run.all;
    EXPECT_NE(run.all.find("unknown TAGS_VERSION:2 expected:1\n"), std::string::npos) << run.all;
}

// An asset that does not exist has no tags, though its index or a name no asset has would build
// the key of index 0xFFFFFF: the tags of that index stay its own.
TEST_F(RunnerLayers, AnAssetThatDoesNotExistHasNoTags)
{
    Game g;
    g.Object("obj_ctrl", {{EV_CREATE, 0, [](VMAssembler& a) {
                              Do(a, "asset_add_tags", {D(16777215), S("x"), D(0)});
                              Do(a, "asset_add_tags", {D(16777215), S("y"), D(255)});
                              Print(a, "L index={0} name={1} own={2} {3} cleared={4} has={5}",
                                    {Result("array_length", {Result("asset_get_tags", {D(-1), D(0)})}),
                                     Result("array_length", {Result("asset_get_tags", {S("no_such_asset")})}),
                                     Result("array_length", {Result("asset_get_tags", {D(16777215), D(0)})}),
                                     Result("array_length", {Result("asset_get_tags", {D(16777215), D(255)})}),
                                     Result("asset_clear_tags", {D(-1), D(0)}), Result("asset_has_any_tag", {S("no_such_asset"), S("y")})});
                              Do(a, "game_end");
                          }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "L ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"L index=0 name=0 own=1 1 cleared=0 has=0"})) << run.all;
}

}  // namespace

namespace {
void OnFrame(VMAssembler& a, double n, const std::function<void(VMAssembler&)>& body)
{
    int skip = a.Label();
    a.PushV(-1, "frame").PushD(n).Set(3, VMT_DOUBLE, VMT_VAR).Bf(skip);
    body(a);
    a.Bind(skip);
}
}  // namespace

// Methods held only by a layer live through collections (the layer's collector
// handle marks them) and are collected once the layer is destroyed.
TEST_F(RunnerLayers, ObjectsHeldOnlyByALayerLiveUntilTheLayerGoes)
{
    Game g;
    VMAssembler who("ksl_Script_who");
    who.PushD(1).Conv(VMT_DOUBLE, VMT_VAR).Ret();
    g.Script("who", who);
    g.Object("obj_ctrl", {{EV_CREATE, 0,
                           [](VMAssembler& a) {
                               Set(a, -1, "frame", D(0));
                               Set(a, -5, "L", Result("layer_create", {D(0), S("L")}));
                               Do(a, "layer_script_begin", {G("L"), Result("method", {D(-1), D(100000)})});
                               Do(a, "layer_script_end", {G("L"), Result("method", {D(-1), D(100000)})});
                               Set(a, -5, "wb", Result("weak_ref_create", {Result("layer_get_script_begin", {G("L")})}));
                               Set(a, -5, "we", Result("weak_ref_create", {Result("layer_get_script_end", {G("L")})}));
                           }},
                          {EV_STEP, 0, [](VMAssembler& a) {
                               a.PushV(-1, "frame").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "frame");
                               Do(a, "gc_collect");
                               Set(a, -7, "junk", Result("array_create", {D(64), Result("json_parse", {S("{\"a\":1}")})}));
                               OnFrame(a, 4, [](VMAssembler& b) {
                                   Print(b, "lp kept begin={0} end={1}",
                                         {Result("weak_ref_alive", {G("wb")}), Result("weak_ref_alive", {G("we")})});
                                   Do(b, "layer_destroy", {G("L")});
                               });
                               OnFrame(a, 9, [](VMAssembler& b) {
                                   Print(b, "lp gone begin={0} end={1}",
                                         {Result("weak_ref_alive", {G("wb")}), Result("weak_ref_alive", {G("we")})});
                                   Do(b, "game_end");
                               });
                           }}});
    datafile::RoomSpec r;
    r.entryVersion = 2;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "lp ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"lp kept begin=1 end=1", "lp gone begin=0 end=0"})) << run.all;
}


// An instance that the room data lists on two layers stands on the later one once the room has
// started; destroying it then takes its element off that layer too.
TEST_F(RunnerLayers, AnInstanceListedOnTwoLayersLeavesBothWhenDestroyed)
{
    Game g;
    g.Object("obj_thing", {});
    g.Object("obj_check", {{EV_CREATE, 0, [](VMAssembler& a) { Set(a, -1, "frame", D(0)); }},
                           {EV_STEP, 0, [](VMAssembler& a) {
                                a.PushV(-1, "frame").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "frame");
                                OnFrame(a, 2, [](VMAssembler& b) {
                                    Print(b, "two on A={0} B={1}", {Result("layer_has_instance", {S("A"), D(100001)}),
                                                                    Result("layer_has_instance", {S("B"), D(100001)})});
                                    Do(b, "instance_destroy", {D(100001)});
                                });
                                OnFrame(a, 4, [](VMAssembler& b) {
                                    Print(b, "two after A={0} B={1}",
                                          {Result("array_length", {Result("layer_get_all_elements", {S("A")})}),
                                           Result("array_length", {Result("layer_get_all_elements", {S("B")})})});
                                    Do(b, "game_end");
                                });
                            }}});
    datafile::RoomSpec r;
    r.entryVersion = 2;
    r.instances = {{.objectIndex = 0, .id = 100001}, {.objectIndex = 1, .id = 100002}};
    r.layers = {datafile::InstanceLayer("A", 1, {100001}, 10), datafile::InstanceLayer("B", 2, {100001}, 20),
                datafile::InstanceLayer("C", 3, {100002}, 30)};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "two ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"two on A=0 B=1", "two after A=0 B=0"})) << run.all;
}

// A persistent instance carried into a room whose instance layer lists its id takes a layer
// element of its own there: the listed element goes, the instance names the layer of its old
// layer's name, and once it is destroyed no element of the room still holds it.
TEST_F(RunnerLayers, ACarriedInstanceReplacesTheElementListedForItsId)
{
    Game g;
    const auto count = [](const std::string& layer) {
        return Result("array_length", {Result("layer_get_all_elements", {S(layer)})});
    };
    g.Object("obj_keeper", {{EV_CREATE, 0, [](VMAssembler& a) { Do(a, "room_goto_next"); }}}, -1, true);
    g.Object("obj_ctrl", {{EV_CREATE, 0, [&](VMAssembler& a) {
                               Print(a, "C on named layer={0}",
                                     {[](VMAssembler& b) {
                                         Call(b, "variable_instance_get", {D(100001), S("layer")});
                                         Call(b, "layer_get_id", {S("Instances")});
                                         b.Set(3, VMT_VAR, VMT_VAR).Conv(VMT_BOOL, VMT_VAR);
                                     }});
                               Print(a, "C elements {0} {1}", {count("Instances"), count("Other")});
                               Do(a, "instance_destroy", {D(100001)});
                               Print(a, "C after destroy {0} {1}", {count("Instances"), count("Other")});
                               // Every element left names a live instance.
                               Print(a, "C first holds {0}",
                                     {Result("layer_instance_get_instance",
                                             {Result("array_get", {Result("layer_get_all_elements", {S("Instances")}), D(0)})})});
                               Do(a, "game_end");
                           }}});
    datafile::RoomSpec r0, r1;
    r0.name = "rm_from";
    r0.entryVersion = 2;
    r0.instances = {{.objectIndex = 0, .id = 100001}};
    r0.layers = {datafile::InstanceLayer("Instances", 1, {100001})};
    r1.name = "rm_to";
    r1.entryVersion = 2;
    r1.instances = {{.objectIndex = 1, .id = 100002}};
    // The layer of another name lists the carried id: its element is the one that goes.
    r1.layers = {datafile::InstanceLayer("Instances", 2, {100002}), datafile::InstanceLayer("Other", 3, {100001})};
    g.rooms = {r0, r1};
    RunResult run = RunGame(g, dir, "C ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"C on named layer=1", "C elements 2 0", "C after destroy 1 0",
                                                   "C first holds ref 100002"}))
        << run.all;
    EXPECT_EQ(run.all.find("multiple times"), std::string::npos) << run.all;
}

// A tilemap's animation frame advances by its tile set's frame time and wraps at its frame count;
// a negative frame time runs it backwards. A frame time of 0 or a tile set without frames would
// make the frame not a number (cast to a cell index when the map is drawn): there it stays.
TEST_F(RunnerLayers, TilemapAnimationFramesStayNumbers)
{
    Game g;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        datafile::TileSetSpec still, back, none;
        still.name = "ts_still";
        still.framesPerTile = 2;
        still.tileFrames = {0, 0};
        back = still;
        back.name = "ts_back";
        back.frameLength = -500000;
        none = still;
        none.name = "ts_none";
        none.framesPerTile = 0;
        none.frameLength = 500000;
        none.tileFrames = {};
        datafile::WriteTileSets(w, {still, back, none});
    });
    g.Object("obj_ctrl", {{EV_CREATE, 0, [](VMAssembler& a) {
                               Set(a, -1, "frame", D(0));
                               for (int k = 0; k < 3; ++k)
                                   Set(a, -1, "map" + std::to_string(k),
                                       Result("layer_tilemap_create", {S("Inst"), D(0), D(0), D(k), D(2), D(2)}));
                           }},
                          {EV_STEP, 0, [](VMAssembler& a) {
                               a.PushV(-1, "frame").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "frame");
                               const int skip = a.Label();
                               a.PushV(-1, "frame").PushD(3).Set(3, VMT_DOUBLE, VMT_VAR).Bf(skip);
                               Print(a, "T {0} {1} {2}",
                                     {Result("tilemap_get_frame", {V(-1, "map0")}),
                                      Result("is_nan", {Result("tilemap_get_frame", {V(-1, "map1")})}),
                                      Result("tilemap_get_frame", {V(-1, "map2")})});
                               Print(a, "T back {0}", {Result("tilemap_get_frame", {V(-1, "map1")})});
                               Do(a, "game_end");
                               a.Bind(skip);
                           }}});
    datafile::RoomSpec r;
    r.entryVersion = 2;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    r.layers = {datafile::InstanceLayer("Inst", 1, {100001})};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "T ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"T 0 0 0", "T back -0.10"})) << run.all;
}

namespace {
// An instance whose id a data layer lists, though the room has no such instance at its start,
// takes that layer's element when it is created later: it stands on that layer, and once it is
// destroyed no element of the layer holds it.
TEST_F(RunnerLayers, ACreatedInstanceTakesTheElementListedForItsId)
{
    Game g;
    g.header.lastInstanceId = 100001;
    g.Object("obj_ctrl", {{EV_CREATE, 0, [](VMAssembler& a) {
                              Set(a, -1, "t", Result("instance_create_depth", {D(0), D(0), D(0), D(1)}));
                              Print(a, "R id={0} onA={1} depth={2} A={3}",
                                    {V(-1, "t"), Result("layer_has_instance", {S("A"), V(-1, "t")}),
                                     Result("variable_instance_get", {V(-1, "t"), S("depth")}),
                                     Result("array_length", {Result("layer_get_all_elements", {S("A")})})});
                              Do(a, "instance_destroy", {V(-1, "t")});
                              Set(a, -1, "frame", D(0));
                          }},
                          {EV_STEP, 0, [](VMAssembler& a) {
                               a.PushV(-1, "frame").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "frame");
                               OnFrame(a, 3, [](VMAssembler& b) {
                                   Print(b, "R after A={0}", {Result("array_length", {Result("layer_get_all_elements", {S("A")})})});
                                   Do(b, "game_end");
                               });
                           }}});
    g.Object("obj_thing", {});
    datafile::RoomSpec r;
    r.entryVersion = 2;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    r.layers = {datafile::InstanceLayer("Ctrl", 1, {100001}, 20), datafile::InstanceLayer("A", 2, {100002}, 10)};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "R ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"R id=ref 100002 onA=1 depth=10 A=1", "R after A=0"})) << run.all;
    EXPECT_EQ(run.all.find("integrity"), std::string::npos) << run.all;
}
}  // namespace

namespace {
// A TAGS chunk whose counts run past its end would be read past the end of the file: it leaves
// no tags, and the game runs.
TEST_F(RunnerLayers, ATagsChunkWhoseCountsRunPastItLeavesNoTags)
{
    const std::vector<std::pair<const char*, std::function<void(datafile::ChunkWriter&)>>> chunks = {
        {"tag count", [](datafile::ChunkWriter& c) { c.U32(1).U32(0x10000000); }},
        {"asset count", [](datafile::ChunkWriter& c) { c.U32(1).U32(1).Str("boss").U32(0x10000000); }},
        {"asset record", [](datafile::ChunkWriter& c) { c.U32(1).U32(1).Str("boss").U32(1).U32(0xFFFFFFF0u); }},
    };
    for (const auto& [name, body] : chunks) {
        SCOPED_TRACE(name);
        Game g;
        g.extraChunks.push_back([body = body](datafile::DataFileWriter& w) { body(w.Chunk("TAGS")); });
        g.Object("obj_ctrl", {{EV_CREATE, 0, [](VMAssembler& a) {
                                  Print(a, "T tags={0}", {Result("array_length", {Result("tag_get_asset_ids", {S("boss"), D(-1)})})});
                                  Do(a, "game_end");
                              }}});
        datafile::RoomSpec r;
        r.instances = {{.objectIndex = 0, .id = 100001}};
        g.rooms = {r};
        RunResult run = RunGame(g, dir, "T ");
        ASSERT_FALSE(run.child.timedOut) << run.all;
        EXPECT_EQ(run.child.exitCode, 0) << run.all;
        EXPECT_EQ(run.lines, (std::vector<std::string>{"T tags=0"})) << run.all;
    }
}
}  // namespace

namespace {
// An instance depth beyond the int32 range puts the instance on a dynamic layer at the nearest
// int32 depth on its own side: far behind stays behind, far in front stays in front.
TEST_F(RunnerLayers, AFarDepthSaturatesToTheLayerDepthOnItsSide)
{
    Game g;
    // An instance put on a layer takes the layer's depth.
    const auto depth = [](const char* var) { return Result("variable_instance_get", {V(-1, var), S("depth")}); };
    g.Object("obj_ctrl", {{EV_CREATE, 0, [](VMAssembler& a) {
                              Set(a, -1, "frame", D(0));
                              Set(a, -1, "f", Result("instance_create_depth", {D(0), D(0), D(0), D(1)}));
                              Set(a, -1, "n", Result("instance_create_depth", {D(0), D(0), D(0), D(1)}));
                          }},
                          {EV_STEP, 0, [&](VMAssembler& a) {
                               a.PushV(-1, "frame").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "frame");
                               OnFrame(a, 1, [](VMAssembler& b) {
                                   Do(b, "variable_instance_set", {V(-1, "f"), S("depth"), D(1e20)});
                                   Do(b, "variable_instance_set", {V(-1, "n"), S("depth"), D(-1e20)});
                               });
                               OnFrame(a, 3, [&](VMAssembler& b) {
                                   Print(b, "F {0} {1}", {depth("f"), depth("n")});
                                   Do(b, "game_end");
                               });
                           }}});
    g.Object("obj_thing", {});
    datafile::RoomSpec r;
    r.entryVersion = 2;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    r.layers = {datafile::InstanceLayer("Ctrl", 1, {100001})};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "F ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"F 2147483520 -2147483648"})) << run.all;
}
}  // namespace

namespace {
// A tile layer of a negative width or height holds a tilemap of that size and no cells: the game
// loads, the size reads back as the data gives it, and the room draws.
TEST_F(RunnerLayers, ATileLayerOfNegativeSizeIsATilemapOfNoCells)
{
    Game g;
    AddTileSet(g);
    g.Object("obj_ctrl", {{EV_CREATE, 0, [](VMAssembler& a) { Set(a, -1, "frame", D(0)); }},
                          {EV_STEP, 0, [](VMAssembler& a) {
                               a.PushV(-1, "frame").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "frame");
                               OnFrame(a, 3, [](VMAssembler& b) {
                                   Set(b, -1, "t", Result("layer_tilemap_get_id", {S("Tiles")}));
                                   Print(b, "N {0} x {1}", {Result("tilemap_get_width", {V(-1, "t")}),
                                                            Result("tilemap_get_height", {V(-1, "t")})});
                                   Do(b, "game_end");
                               });
                           }}});
    datafile::RoomSpec r;
    r.entryVersion = 2;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    datafile::RoomLayerSpec tiles;
    tiles.name = "Tiles";
    tiles.id = 2;
    tiles.type = 4;
    tiles.tileset = 0;
    tiles.cellsWide = -2;
    tiles.cellsHigh = 3;
    r.layers = {datafile::InstanceLayer("Inst", 1, {100001}), tiles};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "N ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"N -2 x 3"})) << run.all;
}
}  // namespace

namespace {
// An asset record of the TAGS chunk lists its own texts: one that the chunk's tag texts do not
// hold is listed for the asset but names no tag, so searches do not find it, and adding that text
// at run time makes a tag of its own.
TEST_F(RunnerLayers, ARecordTextThatIsNoTagIsListedButNotFound)
{
    Game g;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        datafile::ChunkWriter& c = w.Chunk("TAGS");
        c.U32(1).U32(1).Str("boss");
        c.U32(1);
        const uint32_t at = c.Size();
        c.U32(0);
        c.RefAt(at, c.Here());
        c.I32(0).U32(2).Str("boss").Str("orphan");  // object 0
    });
    g.Object("obj_ctrl", {{EV_CREATE, 0, [](VMAssembler& a) {
                              const auto ids = [](const char* tag) {
                                  return Result("array_length", {Result("tag_get_asset_ids", {S(tag), D(-1)})});
                              };
                              Print(a, "O tags={0} boss={1} orphan={2} ids={3} {4}",
                                    {Result("array_length", {Result("asset_get_tags", {D(0), D(0)})}),
                                     Result("asset_has_tags", {D(0), S("boss"), D(0)}),
                                     Result("asset_has_tags", {D(0), S("orphan"), D(0)}), ids("boss"), ids("orphan")});
                              Print(a, "O added={0}", {Result("asset_add_tags", {D(0), S("orphan"), D(0)})});
                              Print(a, "O tags={0} ids={1}",
                                    {Result("array_length", {Result("asset_get_tags", {D(0), D(0)})}), ids("orphan")});
                              Do(a, "game_end");
                          }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "O ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"O tags=2 boss=1 orphan=0 ids=1 0", "O added=1", "O tags=3 ids=1"})) << run.all;
}
}  // namespace

namespace {
// Before the first room there is no room for the layer built-ins: each one leaves its default
// and writes no line of its own.
TEST_F(RunnerLayers, WithoutARoomTheLayerBuiltinsReportNothing)
{
    Game g;
    {
        VMAssembler init("ksl_GlobalScript_init");
        Print(init, "G destroy={0} elements={1} depth={2} visible={3} get_visible={4}",
              {Result("layer_destroy", {S("Walls")}), Result("layer_get_all_elements", {S("Walls")}),
               Result("layer_get_depth", {S("Walls")}), Result("layer_set_visible", {S("Walls"), D(1)}),
               Result("layer_get_visible", {S("Walls")})});
        init.Exit();
        g.globalInit.push_back(g.Code(init));
    }
    g.Object("obj_ctrl", {{EV_CREATE, 0, [](VMAssembler& a) { Do(a, "game_end"); }}});
    datafile::RoomSpec r;
    r.entryVersion = 2;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    r.layers = {datafile::InstanceLayer("Inst", 1, {100001})};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "G ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"G destroy=-1 elements=-1 depth=-1 visible=-1 get_visible=0"})) << run.all;
    for (const char* line : {"layer_destroy()", "layer_get_all_elements()", "layer_get_depth()", "layer_set_visible()",
                             "layer_get_visible()"})
        EXPECT_EQ(run.all.find(line), std::string::npos) << line << "\n" << run.all;
}
}  // namespace

namespace {
// At room start the instances that no layer of the room lists are put on layers in the order of
// their ids, not of their creation: on their shared dynamic layer the higher id stands first.
TEST_F(RunnerLayers, InstancesNoLayerListsArePlacedInIdOrder)
{
    Game g;
    const auto at = [](int k) {
        return Result("layer_instance_get_instance", {Result("array_get", {Result("layer_get_all_elements", {D(2)}), D(k)})});
    };
    g.Object("obj_ctrl", {{EV_CREATE, 0, [&](VMAssembler& a) {
                              Print(a, "I {0} {1}", {at(0), at(1)});
                              Do(a, "game_end");
                          }}});
    g.Object("obj_thing", {});
    datafile::RoomSpec r;
    r.entryVersion = 2;
    // Created in the order the room lists them: 100005 before 100002.
    r.instances = {{.objectIndex = 1, .id = 100005}, {.objectIndex = 1, .id = 100002}, {.objectIndex = 0, .id = 100001}};
    r.layers = {datafile::InstanceLayer("Ctrl", 1, {100001}, 10)};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "I ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"I ref 100005 ref 100002"})) << run.all;
}
}  // namespace
