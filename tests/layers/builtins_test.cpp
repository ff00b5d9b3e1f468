// The layer, element, tile and tilemap built-ins: one table per family for defaults, count
// errors, the target-room fallback and the name-versus-id rule.
#include <cmath>

#include "Files/Background/Background_Main.h"
#include "layers/LayersFixture.h"

using namespace layertest;

namespace {

// Drives the layer, element, tile and tilemap built-ins by name, the way a script would, and
// compares results, raised errors and console text with fixed expectations. The fixture adds a
// small tileset to the base set-up and keeps its index for the tilemap test. Call runs a built-in
// and swallows a raised error, so a test reads the outcome afterwards through Num, Reals,
// LastError or ConsoleText. Calls within a test share the rooms, the target-room setting, the
// global tile mask and the collected texts. Their order therefore matters: ids come from earlier
// create calls, and later checks rely on what earlier calls stored.
class LayerBuiltins : public LayersTest {
protected:
    // The base set-up runs first, then the background list is initialised before the tileset is
    // added to it.
    void SetUp() override
    {
        LayersTest::SetUp();
        Background_Init();
        CBackground ts;
        // Four tiles of 16 by 16 pixels, so the valid indexes are 0 to 3. With one frame per tile,
        // m_ownFrames needs 4 * 1 = 4 entries. The index and pixel checks in the tilemap test are
        // worked out from these numbers, so changing them changes the expected values there.
        ts.m_tileWidth = 16;
        ts.m_tileHeight = 16;
        ts.m_columns = 2;
        ts.m_framesPerTile = 1;
        ts.m_tileCount = 4;
        ts.m_ownFrames = {0, 1, 2, 3};
        tileset = Background_Add("ts", ts);
    }
    void TearDown() override
    {
        // Undone in the reverse order of SetUp: the backgrounds first, then the layers and rooms
        // of the base class.
        Background_Init();
        LayersTest::TearDown();
    }
    // Index returned by Background_Add; it stays -1 until SetUp has run.
    int32_t tileset = -1;
};

TEST_F(LayerBuiltins, LayersAreFoundByNameIgnoringCaseAndByIdByValueKind)
{
    const double walls = Num(Call("layer_create", {100.0, "Walls"}));
    // A name that looks like a number, to show that the kind of the argument decides the lookup
    // and not its text.
    const double named5 = Num(Call("layer_create", {50.0, "5"}));
    EXPECT_EQ(Num(Call("layer_get_depth", {"wALLS"})), 100);
    EXPECT_EQ(Num(Call("layer_get_depth", {walls})), 100);
    EXPECT_EQ(Num(Call("layer_get_depth", {"5"})), 50);           // a string is a name
    // Ids are handed out at run time, so the expected value allows for the layer named "5" having
    // received id 5 as well.
    EXPECT_EQ(Num(Call("layer_exists", {5.0})), named5 == 5 ? 1 : 0);  // a number is an id
    EXPECT_EQ(Num(Call("layer_get_id", {"walls"})), walls);
    // Without a name the layer is called _layer_ and its id in hexadecimal.
    const double anon = Num(Call("layer_create", {100.0}));
    char expected[32];
    // Lower-case hexadecimal without padding: an id of 26 would give _layer_1a.
    std::snprintf(expected, sizeof expected, "_layer_%x", static_cast<unsigned>(anon));
    Val name = Call("layer_get_name", {anon});
    EXPECT_EQ(std::string(RValue_GetStringText(&name.v)), expected);
    // Equal depths keep creation order; dynamic layers are left out of the lists.
    Room_CreateDynamicLayer(g_RunRoom, 100);
    // Depth 7 now holds nothing but a dynamic layer, while depth 100 holds a dynamic one beside
    // two ordinary ones.
    Room_CreateDynamicLayer(g_RunRoom, 7);
    EXPECT_EQ(Reals(Call("layer_get_id_at_depth", {100.0})), (std::vector<double>{walls, anon}));
    // No match gives an array with the single entry -1, not an empty array, so a caller can't test
    // the length for "nothing found".
    EXPECT_EQ(Reals(Call("layer_get_id_at_depth", {7.0})), (std::vector<double>{-1}));
    // The list runs from the lowest depth up: the layer at 50 comes first although it was created
    // after the one called Walls.
    EXPECT_EQ(Reals(Call("layer_get_all")), (std::vector<double>{named5, walls, anon}));
}

TEST_F(LayerBuiltins, CountErrorsInBothTextStylesLeaveTheDefault)
{
    // args is only a view of its braced list. The lists live as long as cases because the table is
    // brace-initialised in place; a Case copied somewhere that outlives the table would point at
    // destroyed values.
    struct Case {
        const char* name;
        std::initializer_list<Val> args;
        const char* error;
        double result;
    };
    // Texts are compared whole, so differences in style belong to the row: layer_tile_x quotes its
    // name, tile_get_flip reports itself as tilemap_tile_get_flip, and tilemap_set ends with a
    // line feed. The defaults differ too, for example 0 for layer_get_x but -1 for layer_depth.
    const Case cases[] = {
        {"layer_get_x", {}, "layer_get_x() - wrong number of arguments", 0},
        {"layer_create", {}, "layer_create() - must have at least 1 argument", -1},
        {"layer_get_all", {1.0}, "layer_get_all() - doesn't take any arguments", -1},
        {"layer_depth", {1.0}, "layer_depth() - wrong number of parameters", -1},
        {"layer_background_get_visible", {}, "layer_background_get_visible() - wrong number of arguments", -1},
        {"layer_sprite_get_xscale", {}, "layer_sprite_get_xscale() - wrong number of arguments", -1},
        {"layer_tile_x", {}, "\"layer_tile_x\"() - wrong number of arguments", -1},
        {"layer_tile_exists", {}, "layer_tile_exists() - takes one or two parameters", 0},
        {"tile_get_flip", {}, "tilemap_tile_get_flip() - wrong number of arguments", -1},
        {"tilemap_set", {1.0}, "tilemap_set() - wrong number of arguments\n", 0},
        {"layer_sequence_get_headdir", {}, "layer_sequence_get_headdir() - wrong number of arguments", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, a built-in that raised nothing would be judged by the text left from the
        // row before.
        objtest::Errors().clear();
        Val r = Call(c.name, c.args);
        EXPECT_EQ(LastError(), c.error);
        EXPECT_EQ(Num(r), c.result);
    }
}

TEST_F(LayerBuiltins, MissingElementsGiveEachGetterItsDefault)
{
    struct Case {
        const char* name;
        double result;
    };
    // Defaults belong to the single getter, not to the property: a missing element has x 0 for
    // sprites and tiles but -1 for sequences.
    const Case cases[] = {
        {"layer_background_get_visible", 1}, {"layer_background_get_xscale", 1}, {"layer_background_get_alpha", 0},
        {"layer_background_get_sprite", -1}, {"layer_sprite_get_xscale", 1},     {"layer_sprite_get_x", 0},
        {"layer_sprite_get_sprite", -1},     {"layer_sprite_get_index", -1},     {"layer_tile_get_region", -1},
        {"layer_tile_get_xscale", 1},        {"layer_tile_get_x", 0},            {"layer_instance_get_instance", -4},
        {"tilemap_get_width", -1},           {"layer_sequence_get_x", -1},
    };
    // 12345 is an id that no element has, as the test creates none.
    for (const Case& c : cases) EXPECT_EQ(Num(Call(c.name, {12345.0})), c.result) << c.name;
    // The list is not cleared between rows, so this one check covers them all: a missing element
    // yields a default without raising an error.
    EXPECT_TRUE(objtest::Errors().empty());
}

TEST_F(LayerBuiltins, ElementsReadBackWhatWasSetAndKindsAreChecked)
{
    Call("layer_create", {0.0, "L"});
    const double bg = Num(Call("layer_background_create", {"L", 3.0}));
    const double spr = Num(Call("layer_sprite_create", {"L", 1.0, 2.0, 6.0}));
    // After the layer come x and y, the tileset, then left, top, width and height of the region;
    // the checks below read back x 10 and the region 0, 16, 32, 48.
    const double tile = Num(Call("layer_tile_create", {"L", 10.0, 20.0, 2.0, 0.0, 16.0, 32.0, 48.0}));
    // A new element's blend has all 32 bits set and is read as unsigned, hence 4294967295 and not
    // -1.
    EXPECT_EQ(Num(Call("layer_background_get_blend", {bg})), 4294967295.0);
    Call("layer_background_blend", {bg, 255.0});
    EXPECT_EQ(Num(Call("layer_background_get_blend", {bg})), 255);
    EXPECT_EQ(Num(Call("layer_sprite_get_blend", {spr})), 4294967295.0);
    Call("layer_sprite_blend", {spr, -1.0});
    EXPECT_EQ(Num(Call("layer_sprite_get_blend", {spr})), 4294967295.0);
    EXPECT_EQ(Reals(Call("layer_tile_get_region", {tile})), (std::vector<double>{0, 16, 32, 48}));
    EXPECT_EQ(Num(Call("layer_tile_get_visible", {tile})), 1);
    Call("layer_tile_visible", {tile, 0.0});
    EXPECT_EQ(Num(Call("layer_tile_get_visible", {tile})), 0);
    Call("layer_tile_visible", {tile, 0.3});
    EXPECT_EQ(Num(Call("layer_tile_get_visible", {tile})), 1);  // any value but 0
    // Back to 0 first, so that the 1 read afterwards can only come from the NaN call.
    Call("layer_tile_visible", {tile, 0.0});
    Call("layer_tile_visible", {tile, std::nan("")});
    EXPECT_EQ(Num(Call("layer_tile_get_visible", {tile})), 1);  // a NaN is not equal to 0
    // A setter given another kind changes nothing; the one-argument exists asks for any kind.
    Call("layer_sprite_x", {tile, 99.0});
    EXPECT_EQ(Num(Call("layer_tile_get_x", {tile})), 10);
    EXPECT_EQ(Num(Call("layer_tile_exists", {spr})), 1);
    // With a layer given, the kind counts as well: the sprite is on L, yet it is not a tile, so
    // the answer is 0.
    EXPECT_EQ(Num(Call("layer_tile_exists", {"L", spr})), 0);
    EXPECT_EQ(Num(Call("layer_get_element_type", {bg})), 1);
    // Destroying by the wrong family still removes the element.
    Call("layer_sprite_destroy", {tile});
    // The one-argument form accepts other kinds too, so 0 here means the element is gone
    // altogether.
    EXPECT_EQ(Num(Call("layer_tile_exists", {tile})), 0);
    // Moving an element to another layer by id.
    const double other = Num(Call("layer_create", {5.0, "M"}));
    Call("layer_element_move", {spr, other});
    EXPECT_EQ(Num(Call("layer_get_element_layer", {spr})), other);
    // An unknown target layer is reported as a console line. The console text accumulates during a
    // test, which is why the check searches it instead of comparing it whole.
    Call("layer_element_move", {spr, 999.0});
    EXPECT_NE(ConsoleText().find("layer_element_move() - can't find target layer\n"), std::string::npos);
}

// Destroying a tile takes its layer with it only when the layer is dynamic and left empty.
TEST_F(LayerBuiltins, DestroyingTheLastTileOfADynamicLayerRemovesTheLayer)
{
    CLayer* dynamic = Room_CreateDynamicLayer(g_RunRoom, 7);
    ASSERT_NE(dynamic, nullptr);
    // The id is copied out because the layer itself is removed further down; after that the
    // pointer must not be used, and lookups go by id.
    const double dynamicId = dynamic->m_id;
    const double named = Num(Call("layer_create", {8.0, "Named"}));
    const double a = Num(Call("layer_tile_create", {dynamicId, 0.0, 0.0, 1.0, 0.0, 0.0, 8.0, 8.0}));
    const double b = Num(Call("layer_tile_create", {dynamicId, 8.0, 0.0, 1.0, 0.0, 0.0, 8.0, 8.0}));
    // The counterpart on an ordinary layer, which must survive losing its last tile.
    const double c = Num(Call("layer_tile_create", {named, 0.0, 0.0, 1.0, 0.0, 0.0, 8.0, 8.0}));
    // Stops here if a tile was not made, since destroying an invalid id would make the later layer
    // checks meaningless.
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ASSERT_GE(c, 0);
    // -1 is the result of a successful destroy as well, so it does not signal failure.
    EXPECT_EQ(Num(Call("layer_tile_destroy", {a})), -1);
    EXPECT_NE(Room_GetLayerById(g_RunRoom, static_cast<int32_t>(dynamicId)), nullptr) << "one tile is left";
    Call("layer_tile_destroy", {b});
    EXPECT_EQ(Room_GetLayerById(g_RunRoom, static_cast<int32_t>(dynamicId)), nullptr) << "the empty dynamic layer goes";
    Call("layer_tile_destroy", {c});
    EXPECT_EQ(Num(Call("layer_exists", {named})), 1) << "a layer that is not dynamic stays";
    EXPECT_EQ(Num(Call("layer_tile_exists", {c})), 0);
}

TEST_F(LayerBuiltins, TargetRoomFallsBackToTheCurrentRoom)
{
    CRoom* other = Room_Put(3);
    Room_CreateLayer(other, 0, "There");
    Room_CreateLayer(g_RunRoom, 0, "Here");
    Call("layer_set_target_room", {3.0});
    // There exists in room 3 and not in the current room, so finding it proves that the lookup
    // follows the target.
    EXPECT_EQ(Num(Call("layer_exists", {"There"})), 1);
    // Elements made in another room are not started until that room starts.
    const double e = Num(Call("layer_sprite_create", {"There", 0.0, 0.0, 0.0}));
    EXPECT_FALSE(Room_GetElementById(other, static_cast<int32_t>(e))->m_started);
    Call("layer_set_target_room", {77.0});  // names no room
    EXPECT_EQ(Num(Call("layer_exists", {"Here"})), 1);
    // The fallback happens at lookup; the stored target keeps the value 77 even though no such
    // room exists.
    EXPECT_EQ(Num(Call("layer_get_target_room")), 77);
    Call("layer_reset_target_room");
    EXPECT_EQ(Num(Call("layer_get_target_room")), -1);
    Room_FreeAll();
}

// The cases pin down the layout of a tile word: the low 19 bits (mask 524287) are the index,
// 0x10000000 is mirror, 0x20000000 flip and 0x40000000 rotate.
TEST_F(LayerBuiltins, TileWords)
{
    struct Case {
        const char* name;
        // NAN marks a missing argument and must be tested with isnan, because NaN compares unequal
        // even to itself.
        double word, arg;  // arg NAN: one argument
        double result;
    };
    // Setting an index keeps the flag bits: 0x10000000 with 7 gives 0x10000007. It does not cut
    // the index to 19 bits, so 524288 is stored as it is, and reading that word back gives index
    // 0, which counts as empty. Emptying clears the index and leaves the flags: 0x70000000 + 42
    // becomes 1879048192, which is 0x70000000. A flag argument must exceed 0.5 to count as true.
    const Case cases[] = {
        {"tile_set_index", 0, 5, 5},
        {"tile_set_index", 0x10000000, 7, 0x10000007},
        {"tile_set_index", 0, 524288, 524288},
        {"tile_set_index", 0, -1, -1},
        {"tile_get_index", 524288, NAN, 0},
        {"tile_get_empty", 524288, NAN, 1},
        {"tile_get_index", -1, NAN, 524287},
        {"tile_set_empty", 0x70000000 + 42, NAN, 1879048192},
        {"tile_get_empty", 268435456, NAN, 1},
        {"tile_set_flip", 0, 0.5, 0},
        {"tile_set_flip", 0, 0.51, 0x20000000},
        {"tile_get_mirror", 1879048195, NAN, 1},
        {"tile_get_rotate", 1879048195, NAN, 1},
        {"tile_get_index", 1879048195, NAN, 3},
        {"tile_get_index", 4294967295.0, NAN, 524287},  // a word from tilemap_get round-trips
    };
    for (const Case& c : cases) {
        Val r = std::isnan(c.arg) ? Call(c.name, {c.word}) : Call(c.name, {c.word, c.arg});
        EXPECT_EQ(Num(r), c.result) << c.name << " " << c.word << " " << c.arg;
    }
}

TEST_F(LayerBuiltins, TilemapCellsMasksAndThePixelRule)
{
    const double layer = Num(Call("layer_create", {0.0, "T"}));
    // Shifts the layer, so that the pixel checks have to add the layer offset to the tilemap's own
    // x of 32.
    Call("layer_x", {"T", 100.0});
    // A grid 4 cells wide and 2 high: columns 0 to 3, rows 0 to 1. Cells start at 0, while a
    // position outside the grid reads -1.
    const double tm = Num(Call("layer_tilemap_create", {layer, 32.0, 0.0, static_cast<double>(tileset), 4.0, 2.0}));
    EXPECT_EQ(Num(Call("tilemap_get", {tm, 3.0, 1.0})), 0);
    EXPECT_EQ(Num(Call("tilemap_get", {tm, 4.0, 0.0})), -1);
    EXPECT_EQ(Num(Call("tilemap_get", {tm, 0.0, -1.0})), -1);
    // Index test against the tile count, through the masks; the stored word is unmasked.
    EXPECT_EQ(Num(Call("tilemap_set", {tm, 5.0, 0.0, 0.0})), 0);
    EXPECT_NE(ConsoleText().find("tilemap_set() - tile index outside tile set size\n"), std::string::npos);
    // With mask 3 the index test sees 5 & 3 = 1, which is below the 4 tiles, so the word refused
    // before is now accepted and stored as 5.
    Call("tilemap_set_mask", {tm, 3.0});
    EXPECT_EQ(Num(Call("tilemap_set", {tm, 5.0, 0.0, 0.0})), 1);
    EXPECT_EQ(Num(Call("tilemap_get", {tm, 0.0, 0.0})), 5);
    EXPECT_EQ(Num(Call("tilemap_set", {tm, 268435456.0, 1.0, 0.0})), 1);  // mirror bit alone: index 0
    // The pixel rule: x0 = 32 + 100, 16-pixel tiles, 4 wide.
    struct Px {
        double x;
        double column;
    };
    // The column is the floor of (x - 132) / 16. At 195.9 that is 3.99, so column 3; 196 gives 4,
    // past the last column. 131.9 lies just left of the map and must not be rounded towards zero
    // into column 0.
    for (Px p : {Px{132, 0}, Px{195.9, 3}, Px{196, -1}, Px{131.9, -1}})
        EXPECT_EQ(Num(Call("tilemap_get_cell_x_at_pixel", {tm, p.x, 1.0})), p.column) << p.x;
    // The x alone would give column 0, but y 40 falls in row 2 of a map with rows 0 and 1, and
    // that makes the column -1 too.
    EXPECT_EQ(Num(Call("tilemap_get_cell_x_at_pixel", {tm, 140.0, 40.0})), -1);  // y outside
    EXPECT_EQ(Num(Call("tilemap_get_at_pixel", {tm, 133.0, 1.0})), 5);
    // The word comes before the position. Pixel (195.9, 17) is cell (3, 1), which the next check
    // reads directly.
    EXPECT_EQ(Num(Call("tilemap_set_at_pixel", {tm, 2.0, 195.9, 17.0})), 1);
    EXPECT_EQ(Num(Call("tilemap_get", {tm, 3.0, 1.0})), 2);
    // Resizing keeps the overlap; 0 becomes 1.
    Call("tilemap_set_width", {tm, 0.0});
    EXPECT_EQ(Num(Call("tilemap_get_width", {tm})), 1);
    EXPECT_EQ(Num(Call("tilemap_get", {tm, 0.0, 0.0})), 5);
    // A grid past what memory can give is not made, with no error of its own, and the tilemap
    // keeps its grid.
    Call("tilemap_set_height", {tm, 65536.0});
    objtest::Errors().clear();
    // 2147483647 columns by 65536 rows would be about 1.4e14 cells. The failed resize must leave
    // both dimensions and the old cells as they were.
    Call("tilemap_set_width", {tm, 2147483647.0});
    EXPECT_EQ(LastError(), "");
    EXPECT_EQ(Num(Call("tilemap_get_width", {tm})), 1);
    EXPECT_EQ(Num(Call("tilemap_get_height", {tm})), 65536);
    EXPECT_EQ(Num(Call("tilemap_get", {tm, 0.0, 0.0})), 5);
    // A grid that memory can give is made, however many cells it has (here one past 2^28).
    objtest::Errors().clear();
    Call("tilemap_set_height", {tm, 268435457.0});
    EXPECT_EQ(LastError(), "");
    EXPECT_EQ(Num(Call("tilemap_get_height", {tm})), 268435457);
    // The last row of the enlarged grid: added cells start at 0, while cell (0, 0) keeps its 5.
    EXPECT_EQ(Num(Call("tilemap_get", {tm, 0.0, 268435456.0})), 0);
    EXPECT_EQ(Num(Call("tilemap_get", {tm, 0.0, 0.0})), 5);
    Call("tilemap_set_height", {tm, 2.0});
    // The global mask.
    EXPECT_EQ(Num(Call("tilemap_get_global_mask")), 2147483647);
    Call("tilemap_set_global_mask", {-1.0});
    EXPECT_EQ(Num(Call("tilemap_get_global_mask")), 4294967295.0);
    EXPECT_EQ(Num(Call("tilemap_get_tile_width", {tm})), 16);
    // Giving the map an index without a tileset is accepted here; the error comes when something
    // needs the tile size.
    Call("tilemap_tileset", {tm, 99.0});
    objtest::Errors().clear();
    Call("tilemap_get_tile_width", {tm});
    EXPECT_EQ(LastError(), "tilemap_get_tile_width() - could not find tileset for this map");
    // Of the position built-ins only tilemap_set_at_pixel ends its errors with a line feed.
    for (const char* fn : {"tilemap_get_at_pixel", "tilemap_set_at_pixel"}) {
        SCOPED_TRACE(fn);
        objtest::Errors().clear();
        // tilemap_set_at_pixel takes the word as an extra argument. The count has to be right, or
        // the count error would be raised in place of the tileset one.
        if (std::string(fn) == "tilemap_set_at_pixel") Call(fn, {tm, 0.0, 0.0, 0.0});
        else Call(fn, {tm, 0.0, 0.0});
        EXPECT_EQ(LastError(), std::string(fn) + "() - could not find tileset for this map" + (std::string(fn) == "tilemap_set_at_pixel" ? "\n" : ""));
    }
}

TEST_F(LayerBuiltins, InstancesOnLayersThroughTheBuiltins)
{
    CObject* parent = Object_Add(0, "obj_parent");
    CObject* child = Object_Add(1, "obj_child");
    // Makes obj_parent an ancestor of obj_child, set before Object_Prepare runs; the check with
    // object index 0 depends on this link.
    child->parentIndex = 0;
    Object_Prepare();
    (void)parent;
    const double l = Num(Call("layer_create", {0.0, "I"}));
    CInstance* a = Make(1);
    Call("layer_add_instance", {"I", static_cast<double>(a->id)});
    EXPECT_EQ(Instance_State(a).layer, l);
    Val has = Call("layer_has_instance", {"I", static_cast<double>(a->id)});
    // The kind is checked separately because Num turns the value into a number and would hide a
    // real returned in place of a bool.
    EXPECT_EQ(RValue_Kind(&has.v), VALUE_BOOL);
    EXPECT_EQ(Num(Call("layer_has_instance", {"I", static_cast<double>(a->id)})), 1);
    EXPECT_EQ(Num(Call("layer_has_instance", {"I", 0.0})), 1);     // an ancestor's object index
    EXPECT_EQ(Num(Call("layer_has_instance", {"I", 99999.0})), 0);  // an object index
    // 99999 above is still taken as an object index, while 100777 is taken as an instance id; with
    // no such instance, a console line is written.
    Call("layer_has_instance", {"I", 100000.0 + 777});
    EXPECT_NE(ConsoleText().find("layer_has_instance() - could not find specified instance\n"), std::string::npos);
    // Adding the instance gave the layer an element that wraps it. at(0) throws on an empty list,
    // so a missing element fails the test instead of reading past the end.
    const double element = Reals(Call("layer_get_all_elements", {"I"})).at(0);
    Val ref = Call("layer_instance_get_instance", {element});
    EXPECT_EQ(RValue_Kind(&ref.v), VALUE_REF);
    // The low 32 bits of the reference hold the instance id; the upper half is masked off before
    // comparing.
    EXPECT_EQ(static_cast<int32_t>(ref.v.v64 & 0xFFFFFFFF), a->id);
    Call("layer_add_instance", {"nowhere", static_cast<double>(a->id)});
    // Unlike the unknown instance above, an unknown layer raises a runtime error instead of
    // writing a console line.
    EXPECT_EQ(LastError(), "layer_add_instance() - could not find specified layer in current room");
}

}  // namespace
