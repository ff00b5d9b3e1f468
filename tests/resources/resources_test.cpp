// The resource built-ins called through the built-in table: their registration order, asset
// lookup across families, object, room, script and path queries and changes, with the errors
// they report.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>

#include "resources_fixture.h"

#include "Files/Background/Background_Main.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Asset.h"
#include "Files/Function/Function_Effects.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Path/Path_Class.h"
#include "Files/Path/Path_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/GameData.h"
#include "Files/Runner/Runner.h"
#include "Files/Runner/Runner_Wiring.h"
#include "Files/Script/Script_Main.h"
#include "tests/support/ChildProcess.h"

using namespace restest;

namespace {

// ---- registration ------------------------------------------------------------------------------

// The resource registration list in its order, with the registered counts (-1: any).
const char* const kResourceList =
    "sprite_exists 1; sprite_get_name 1; sprite_get_number 1; sprite_get_width 1; sprite_get_height 1; "
    "sprite_get_xoffset 1; sprite_get_yoffset 1; sprite_get_bbox_mode 1; sprite_get_bbox_left 1; "
    "sprite_get_bbox_right 1; sprite_get_bbox_top 1; sprite_get_bbox_bottom 1; sprite_collision_mask 9; "
    "sprite_set_cache_size 2; sprite_set_cache_size_ext 3; font_set_cache_size 2; sprite_get_tpe 2; "
    "sprite_set_offset 3; sprite_set_bbox_mode 2; sprite_set_bbox 5; sprite_set_alpha_from_sprite 2; "
    "sprite_add 6; sprite_add_ext 5; sprite_create_from_surface 9; sprite_add_from_surface 8; "
    "sprite_replace 7; sprite_save_strip 2; sprite_delete 1; sprite_duplicate 1; sprite_assign 2; "
    "sprite_merge 2; sprite_save 3; sprite_prefetch 1; sprite_prefetch_multi 1; sprite_flush 1; "
    "sprite_flush_multi 1; sprite_set_speed 3; sprite_get_speed_type 1; sprite_get_speed 1; "
    "sprite_get_nineslice 1; sprite_set_nineslice 2; sprite_nineslice_create 0; texture_is_ready 1; "
    "texture_prefetch 1; texture_flush 1; texturegroup_get_textures 1; texturegroup_get_sprites 1; "
    "texturegroup_get_fonts 1; texturegroup_get_tilesets 1; texturegroup_load -1; texturegroup_unload 1; "
    "texturegroup_get_status 1; texturegroup_set_mode -1; texture_debug_messages 1; font_exists 1; "
    "font_get_name 1; font_get_fontname 1; font_get_size 1; font_get_bold 1; font_get_italic 1; "
    "font_get_first 1; font_get_last 1; font_add_enable_aa 1; font_add_get_enable_aa 0; font_add 6; "
    "font_add_sprite 4; font_add_sprite_ext 4; font_replace_sprite 5; font_replace_sprite_ext 5; "
    "font_delete 1; script_exists 1; script_get_name 1; script_execute -1; script_execute_ext -1; "
    "path_exists 1; path_get_name 1; path_get_length 1; path_get_kind 1; path_get_closed 1; "
    "path_get_precision 1; path_get_number 1; path_get_point_x 2; path_get_point_y 2; "
    "path_get_point_speed 2; path_get_x 2; path_get_y 2; path_get_speed 2; path_set_kind 2; "
    "path_set_closed 2; path_set_precision 2; path_add 0; path_duplicate 1; path_assign 2; path_append 2; "
    "path_delete 1; path_add_point 4; path_insert_point 5; path_change_point 5; path_delete_point 2; "
    "path_clear_points 1; path_reverse 1; path_mirror 1; path_flip 1; path_rotate 2; path_rescale 3; "
    "path_shift 3; timeline_exists 1; timeline_get_name 1; timeline_add 0; timeline_delete 1; "
    "timeline_moment_clear 2; timeline_clear 1; timeline_moment_add 3; timeline_moment_add_script 3; "
    "timeline_size 1; timeline_max_moment 1; object_exists 1; object_get_name 1; object_get_sprite 1; "
    "object_get_solid 1; object_get_visible 1; object_get_persistent 1; object_get_mask 1; "
    "object_get_parent 1; object_get_physics 1; object_is_ancestor 2; object_set_sprite 2; "
    "object_set_solid 2; object_set_visible 2; object_set_persistent 2; object_set_mask 2; "
    "object_set_parent 2; object_add 0; object_delete 1; object_event_clear 3; object_event_add 4; "
    "room_exists 1; room_get_name 1; room_set_width 2; room_set_height 2; room_set_caption 2; "
    "room_set_persistent 2; room_set_background_color 3; room_set_background_colour 3; room_set_viewport 7; "
    "room_get_viewport 2; room_set_view_enabled 2; room_add 0; room_duplicate 1; room_assign 2; "
    "room_instance_add 4; room_instance_clear 1; room_get_camera 2; room_set_camera 3; asset_get_index 1; "
    "asset_get_type 1; sequence_length 2; sequence_fps 2; sequence_loopmode 2; sequence_name 2; "
    "sequence_get_length 1; sequence_get_fps 1; sequence_get_loopmode 1; sequence_get_name 1; "
    "sequence_get_tracks 1; sequence_track_get_name 1; sequence_track_get_type 1; "
    "sequence_track_get_animcurves 1; sequence_track_get_numkeyframes 1; sequence_track_get_keyframe 2; "
    "sequence_track_get_tracks 1; animcurve_get 1; animcurve_get_channel 2; animcurve_get_channel_index 2; "
    "animcurve_channel_evaluate 2; sequence_create 0; sequence_destroy 1; sequence_get 1; sequence_exists 1; "
    "animcurve_create 0; animcurve_destroy 1; animcurve_exists 1; animcurve_channel_new 0; "
    "animcurve_point_new 0; sequence_keyframe_new 1; sequence_keyframedata_new 1; sequence_track_new 1; "
    "sequence_get_objects 1; sequence_instance_override_object 3; fx_create 1; fx_get_name 1; "
    "fx_get_parameter_names 1; fx_get_parameter 2; fx_get_parameters 1; fx_get_single_layer 1; "
    "fx_set_parameter -1; fx_set_parameters 2; fx_set_single_layer 2; layer_set_fx 2; layer_get_fx 1; "
    "layer_clear_fx 1; layer_enable_fx 2; layer_fx_is_enabled 1; tag_get_asset_ids 2; tag_get_assets 1; "
    "asset_get_tags 1; asset_add_tags 2; asset_remove_tags 2; asset_has_tags 2; asset_has_any_tag 2; "
    "asset_clear_tags 1;";

// Splits the list at each semicolon and reads a name and a count from every piece; the stream
// extraction skips the blank that follows a semicolon. Nothing stands after the last semicolon, so
// the final getline fails and ends the loop without an empty entry.
std::vector<std::pair<std::string, int>> ResourceList()
{
    std::vector<std::pair<std::string, int>> out;
    std::stringstream in(kResourceList);
    std::string item;
    while (std::getline(in, item, ';')) {
        std::stringstream one(item);
        std::string name;
        int argc = 0;
        // A piece lacking a name or a number is dropped silently. The size check of 211 in the
        // registration test is what brings a mistyped entry to light.
        if (one >> name >> argc) out.emplace_back(name, argc);
    }
    return out;
}

// Names only data files of major version 2 and later know: three sprite speed names, the twelve
// texture names, the room viewport and camera names, and sequence_length to layer_fx_is_enabled.
std::set<std::string> Version2Only()
{
    // These seven share no prefix and no unbroken stretch of the list, so they are written out.
    // With the 12 texture names and the 47 of the sequence range they make the 66 that the
    // registration test expects.
    std::set<std::string> only = {"sprite_set_speed", "sprite_get_speed_type", "sprite_get_speed",
                                  "room_set_viewport", "room_get_viewport", "room_get_camera", "room_set_camera"};
    const auto list = ResourceList();
    bool inRange = false;
    for (const auto& [name, argc] : list) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test; it takes in the texturegroup names as well.
        if (name.rfind("texture", 0) == 0) only.insert(name);
        // The range is opened before the insert and closed after it, so both end names belong to
        // it. It follows list order: a name put between the two ends in kResourceList becomes a
        // version 2 name without any change here.
        if (name == "sequence_length") inRange = true;
        if (inRange) only.insert(name);
        if (name == "layer_fx_is_enabled") inRange = false;
    }
    return only;
}

// Filters without reordering, so position i in the result is also the expected offset in the
// built-in table. Major version 2 gets all 211 entries, older data files 211 - 66 = 145.
std::vector<std::pair<std::string, int>> Expected(bool v2)
{
    const std::set<std::string> only = Version2Only();
    std::vector<std::pair<std::string, int>> out;
    for (const auto& e : ResourceList())
        if (v2 || !only.count(e.first)) out.push_back(e);
    return out;
}

TEST_F(ResourcesTest, RegistrationFollowsTheResourceListOrderAndTheVersionGate)
{
    // Both sizes are checked first, because the expectations below are derived from this list: an
    // entry lost in parsing would otherwise shift every later comparison. Adding a built-in means
    // changing the list and these numbers together.
    ASSERT_EQ(ResourceList().size(), 211u);
    ASSERT_EQ(Version2Only().size(), 66u);
    for (bool v2 : {true, false}) {
        SCOPED_TRACE(v2 ? "major version 2" : "major version 1");
        // The effect built-ins are registered through this hook, so it has to be set before
        // Register runs. It goes back to null right after the call, before a failing ASSERT could
        // leave the test with the hook still installed.
        g_pfnResourceRegisterEffects = Effects_RegisterBuiltins;
        Register(v2);
        g_pfnResourceRegisterEffects = nullptr;
        // The list first; without the graphics table the font family adds the text names it
        // stands in for after it.
        const auto want = Expected(v2);
        // Strictly greater, since Register puts at least the recorder after the list. It also
        // keeps the indices used in the loop inside the table.
        ASSERT_GT(Function_Count(), static_cast<int>(want.size()));
        for (int i = 0; i < static_cast<int>(want.size()); ++i) {
            const char* name = nullptr;
            BuiltinFunctionPtr fn = nullptr;
            // No entry of the list has the count -99, so a count that was not filled in shows up
            // as a mismatch.
            int argc = -99;
            Function_GetEntry(i, &name, &fn, &argc);
            ASSERT_NE(name, nullptr) << i;
            EXPECT_EQ(name, want[static_cast<size_t>(i)].first) << "entry " << i;
            EXPECT_EQ(argc, want[static_cast<size_t>(i)].second) << name;
            EXPECT_NE(fn, nullptr) << name;
        }
    }
}

// The runner registers every group: the resource list comes through whole, contiguous and in its
// order, so its built-ins take consecutive ids (no other group holds one of its names).
TEST(ResourceListInRunner, IsContiguousAndInOrderAfterEveryGroup)
{
    // Points the user data and config directories at a fresh temporary directory before any runner
    // code is called, so that the test does not depend on what the real ones hold.
    const std::string home = MakeTempDir("zk_resources_reg_");
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    for (int major : {2, 1}) {
        SCOPED_TRACE(major);
        // Each round starts from an empty table and a default header. The major version is then
        // set both in the header and in the global flag, so the two agree while the groups
        // register.
        Function_Clear();
        g_GameHeader = GameHeader();
        g_GameHeader.gameName = "ResourceRegistration";
        g_GameHeader.major = major;
        g_bMajorVersion2 = major >= 2;
        // The groups have to be installed before the registration call that runs them.
        Runner_InstallBuiltinGroups();
        Runner_RegisterFunctions();
        const auto want = Expected(major >= 2);
        // Other groups share the table here, so the list need not start at index 0 as it does in
        // the fixture. Its first name is looked up, and each further entry must then sit exactly i
        // places after it.
        int first = -1;
        ASSERT_TRUE(Function_Find(want[0].first.c_str(), &first));
        for (size_t i = 0; i < want.size(); ++i) {
            const char* name = nullptr;
            int argc = -99;
            Function_GetEntry(first + static_cast<int>(i), &name, nullptr, &argc);
            ASSERT_NE(name, nullptr);
            EXPECT_EQ(name, want[i].first) << "entry " << i;
            EXPECT_EQ(argc, want[i].second) << want[i].first;
        }
        // Names gated on major version 2 are not entered at all for older data files.
        int id = -1;
        EXPECT_EQ(Function_Find("sequence_create", &id), major >= 2);
        EXPECT_EQ(Function_Find("texture_flush", &id), major >= 2);
        // This name stands between gated ones in the list but is not gated itself, so it must be
        // found for both versions. It guards against a gate that swallows its neighbours.
        EXPECT_TRUE(Function_Find("sprite_get_nineslice", &id));
        Function_Clear();
    }
    g_GameHeader = GameHeader();
    g_bMajorVersion2 = false;
    RemoveTree(home);
}

// ---- asset lookup ------------------------------------------------------------------------------


class AssetLookup : public ResourcesTest {
protected:
    // The base SetUp has to come first, because it empties the asset tables that are filled here.
    // The name "shared" is given to both an object and a room on purpose, to see which family the
    // lookup prefers.
    void SetUp() override
    {
        ResourcesTest::SetUp();
        Object_Add(0, "obj_player");
        Object_Add(1, "shared");
        Room_Put(0)->name = "rm_start";
        Room_Put(1)->name = "shared";
        Script_Add("ksl_Script_scr_move", 0);
        Script_Add("scr_plain", 1);
        Path_Add();
        TimeLine_Add("tl_intro");
        Background_Add("bg_sky", CBackground());
    }
};

TEST_F(AssetLookup, NamesGiveIndexAndTypeAcrossFamilies)
{
    struct Case {
        const char* name;
        bool v2;
        double index, type;
    };
    // A script's expected index is its position plus 100000, so the second script, scr_plain,
    // gives 100001. The other families give their plain table index. An unknown name and an empty
    // one both give -1 for index and type, without an error.
    const Case cases[] = {
        {"obj_player", true, 0, 0},
        {"shared", true, 1, 0},  // an object and a room share the name: the object wins
        {"rm_start", true, 0, 3},
        {"scr_move", true, 100000, 6},  // found without the compiled-script prefix, as a script id
        {"ksl_Script_scr_move", true, 100000, 6},
        {"scr_plain", true, 100001, 6},
        {"__newpath0", true, 0, 5},
        {"tl_intro", true, 0, 8},
        {"bg_sky", true, 0, 9},
        {"bg_sky", false, 0, 4},  // older data files report backgrounds as type 4
        {"nothing_here", true, -1, -1},
        {"", true, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.v2 ? " (v2)" : " (v1)"));
        // Only the flag changes; the table stays the one SetUp registered. That is enough because
        // the type is worked out at call time, as the two bg_sky rows show: 9 with the flag set, 4
        // without.
        g_bMajorVersion2 = c.v2;
        EXPECT_EQ(Num(Call("asset_get_index", {Str(c.name)})), c.index);
        EXPECT_EQ(Num(Call("asset_get_type", {Str(c.name)})), c.type);
    }
    EXPECT_TRUE(errors.empty());
}

TEST_F(AssetLookup, IndexAndTypeGiveTheNameOrNothing)
{
    struct Case {
        int32_t index, type;
        const char* name;  // null: no asset
    };
    // Scripts are accepted both as an id and as a bare index: 100000 gives the first script and 1
    // the second. The prefix is gone from the name that comes back. Background and tileset types
    // lead to the same record, bg_sky.
    const Case cases[] = {
        {0, ASSET_OBJECT, "obj_player"}, {7, ASSET_OBJECT, nullptr},    {1, ASSET_ROOM, "shared"},
        {0, ASSET_BACKGROUND, "bg_sky"}, {0, ASSET_TILESET, "bg_sky"},   {100000, ASSET_SCRIPT, "scr_move"},
        {1, ASSET_SCRIPT, "scr_plain"},  {0, ASSET_PATH, "__newpath0"}, {0, ASSET_TIMELINE, "tl_intro"},
        {0, ASSET_SEQUENCE, nullptr},  {0, 14, nullptr},
        {0, -1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.index) + " of type " + std::to_string(c.type));
        const char* name = Asset_GetName(c.index, c.type);
        // The null case needs its own branch: a missing asset must give a null pointer, not an
        // empty string, while a name is compared by its text and not by its address.
        if (c.name)
            EXPECT_STREQ(name, c.name);
        else
            EXPECT_EQ(name, nullptr);
    }
}

// ---- objects -----------------------------------------------------------------------------------

class ObjectBuiltins : public ResourcesTest {
protected:
    // a -> b -> c (a's parent is b), and a lone object d; a defines Create, b Step, c Draw and Step.
    void SetUp() override
    {
        ResourcesTest::SetUp();
        CObject* a = Object_Add(0, "obj_a");
        CObject* b = Object_Add(1, "obj_b");
        CObject* c = Object_Add(2, "obj_c");
        Object_Add(3, "obj_d");
        // Parents and events are written straight into the records here, without the checks that
        // object_set_parent makes, so this code must itself keep the chain free of cycles.
        a->parentIndex = 1;
        b->parentIndex = 2;
        a->spriteIndex = 4;
        a->flags = OBJECT_SOLID | OBJECT_PERSISTENT;
        a->usesPhysics = true;
        Own(a, EVENT_CREATE);
        Own(b, EVENT_STEP);
        Own(c, EVENT_DRAW);
        Own(c, EVENT_STEP);
        // Has to come after the parents and the own events are in place, since the inherited
        // events that the tests expect are worked out from them.
        Object_Prepare();
    }
    static void Own(CObject* o, int type)
    {
        CEvent e;
        // The owner is what tells own events from inherited ones later: an inherited entry keeps
        // the index of the ancestor that defined it. After Object_Prepare, a's Step entry
        // therefore has owner 1, not 0.
        e.owner = o->index;
        o->events[MakeEventKey(type, 0)] = e;
    }
    // Event type -> owner index of object o's table.
    static std::map<int, int> Events(int o)
    {
        std::map<int, int> out;
        // The event type is the upper half of the key. Entries that differ only in the lower half
        // would overwrite each other in the result, which does not matter here because Own uses 0
        // for that half throughout.
        for (const auto& [key, e] : Object_Find(o)->events) out[static_cast<int>(key >> 32)] = e.owner;
        return out;
    }
};

TEST_F(ObjectBuiltins, QueriesReadTheRecordAndGiveNeutralValuesForMissingObjects)
{
    struct Case {
        const char* builtin;
        double object;
        double want;
    };
    // Object 9 does not exist: index queries on it give -1 and yes/no queries give 0. Object 2
    // shows that an existing object without a parent gives -1 too. Object 0 is not visible because
    // SetUp replaced its flags with solid and persistent only.
    const Case cases[] = {
        {"object_exists", 0, 1},        {"object_exists", 9, 0},        {"object_get_sprite", 0, 4},
        {"object_get_sprite", 9, -1},   {"object_get_mask", 9, -1},     {"object_get_parent", 0, 1},
        {"object_get_parent", 2, -1},   {"object_get_solid", 0, 1},     {"object_get_visible", 0, 0},
        {"object_get_persistent", 0, 1}, {"object_get_physics", 0, 1},   {"object_get_physics", 1, 0},
        {"object_get_solid", 9, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.builtin) + "(" + std::to_string(c.object) + ")");
        EXPECT_EQ(Num(Call(c.builtin, {Real(c.object)})), c.want);
    }
    EXPECT_EQ(StrOf(Call("object_get_name", {Real(2)})), "obj_c");
    EXPECT_EQ(StrOf(Call("object_get_name", {Real(-3)})), "<undefined>");
    // Takes two steps, from a over b to c, so looking at the direct parent alone would not be
    // enough.
    EXPECT_EQ(Num(Call("object_is_ancestor", {Real(0), Real(2)})), 1);
    EXPECT_EQ(Num(Call("object_is_ancestor", {Real(0), Real(0)})), 0) << "an object is not its own ancestor";
    EXPECT_EQ(Num(Call("object_is_ancestor", {Real(2), Real(0)})), 0);
    EXPECT_EQ(Num(Call("object_is_ancestor", {Real(9), Real(0)})), 0);
    EXPECT_TRUE(errors.empty());
}

TEST_F(ObjectBuiltins, SettersChangeTheRecordAndIgnoreMissingObjects)
{
    // Object 3 is used because SetUp leaves its record as Object_Add made it, so the values
    // checked below come from these calls.
    Call("object_set_sprite", {Real(3), Real(12)});
    Call("object_set_mask", {Real(3), Real(5)});
    Call("object_set_visible", {Real(3), Real(1)});
    Call("object_set_solid", {Real(0), Real(0)});
    // No object 42 exists; the call must neither report an error nor create a record.
    Call("object_set_sprite", {Real(42), Real(1)});
    CObject* d = Object_Find(3);
    EXPECT_EQ(d->spriteIndex, 12);
    EXPECT_EQ(d->maskIndex, 5);
    EXPECT_EQ(d->flags & OBJECT_VISIBLE, OBJECT_VISIBLE);
    // Solid and persistent were both set in SetUp. Clearing the one and finding the other still
    // set shows that the setter changes a single bit instead of writing the whole flags field.
    EXPECT_EQ(Object_Find(0)->flags & OBJECT_SOLID, 0u);
    EXPECT_EQ(Object_Find(0)->flags & OBJECT_PERSISTENT, OBJECT_PERSISTENT) << "other flags stay";
    EXPECT_TRUE(errors.empty());
}

TEST_F(ObjectBuiltins, SetParentRebuildsInheritedEventsAndRefusesCycles)
{
    // Inherited: a has Create (own), Step (from b, nearest), Draw (from c).
    EXPECT_EQ(Events(0), (std::map<int, int>{{EVENT_CREATE, 0}, {EVENT_STEP, 1}, {EVENT_DRAW, 2}}));

    Call("object_set_parent", {Real(2), Real(0)});  // c under a would close a loop
    EXPECT_EQ(errors, std::vector<std::string>{"Creating a cycle in the parent relation."});
    // The refusal must leave the record untouched: c had no parent before and still has none.
    // Since a reaches c over b, accepting the call would have made the walk up the parents
    // endless.
    EXPECT_EQ(Object_Find(2)->parentIndex, -1);

    errors.clear();
    Call("object_set_parent", {Real(0), Real(3)});  // a moves under d, which has no events
    EXPECT_EQ(Object_Find(0)->parentIndex, 3);
    EXPECT_EQ(Events(0), (std::map<int, int>{{EVENT_CREATE, 0}}));
    EXPECT_EQ(Num(Call("object_is_ancestor", {Real(0), Real(2)})), 0);
    // A change of parent touches three records: the child's parent index, the old parent's list of
    // children and the new parent's list. The lists are checked on both sides, so a stale or
    // missing entry is noticed.
    EXPECT_EQ(Object_Find(1)->children, std::vector<int32_t>{}) << "a left b's children";
    EXPECT_EQ(Object_Find(3)->children, std::vector<int32_t>{0});

    Call("object_set_parent", {Real(0), Real(77)});
    EXPECT_EQ(errors, std::vector<std::string>{"Setting a non-existing parent."});
    EXPECT_EQ(Object_Find(0)->parentIndex, 3) << "the parent stays as it was";

    Call("object_set_parent", {Real(3), Real(1)});  // d under b: a now inherits through d
    // Here d has no events of its own, so both entries come from above: Step from b, which is
    // nearer than c's own Step, and Draw from c, two levels up.
    EXPECT_EQ(Events(3), (std::map<int, int>{{EVENT_STEP, 1}, {EVENT_DRAW, 2}}));
    // The parent of a is already 3. Setting it again rebuilds its table from what d now inherits,
    // and the comparison is made after that.
    Call("object_set_parent", {Real(0), Real(3)});
    EXPECT_EQ(Events(0), (std::map<int, int>{{EVENT_CREATE, 0}, {EVENT_STEP, 1}, {EVENT_DRAW, 2}}));

    // A negative index detaches the object. It differs from 77 above, which names a record that
    // does not exist and leaves the old parent in place.
    Call("object_set_parent", {Real(0), Real(-5)});
    EXPECT_EQ(Object_Find(0)->parentIndex, -1);
    EXPECT_EQ(Events(0), (std::map<int, int>{{EVENT_CREATE, 0}})) << "a keeps only its own events";
}

TEST_F(ObjectBuiltins, AddAndDeleteObjects)
{
    // Objects 0 to 3 come from SetUp, so the new one takes index 4, and its generated name ends in
    // that index.
    const double added = Num(Call("object_add", {}));
    EXPECT_EQ(added, 4);
    EXPECT_EQ(StrOf(Call("object_get_name", {Real(added)})), "__ZKInternalObject__4");
    EXPECT_EQ(Num(Call("object_delete", {Real(added)})), 1);
    EXPECT_EQ(Num(Call("object_exists", {Real(added)})), 0);
    // Deleting the same index twice must be harmless: the second call gives 0 and one error, and
    // it is the first error of this test.
    EXPECT_EQ(Num(Call("object_delete", {Real(added)})), 0);
    EXPECT_EQ(errors, std::vector<std::string>{"Trying to delete non-existing object."});

    // An object that still has an instance is not deleted: the instance would keep a freed record.
    auto* live = new CInstance(0, 0, 100001, 3);
    // The refusal is visible in the result 0, and the record must still be the very one the
    // instance points to, hence the comparison of pointers rather than of contents.
    EXPECT_EQ(Num(Call("object_delete", {Real(3)})), 0);
    EXPECT_EQ(Object_Find(3), live->m_pObject);
    // The instance has to go first; only then does the same delete call succeed. It also leaves no
    // instance behind for TearDown, which frees the objects.
    delete live;
    EXPECT_EQ(Num(Call("object_delete", {Real(3)})), 1);

    // Deleting a parent leaves its children without a dangling parent record.
    EXPECT_EQ(Num(Call("object_delete", {Real(1)})), 1);
    // Here b is gone while a remains. The pointer has to be cleared, because a later walk up a's
    // parents would follow it into freed memory. With the link cut, c no longer counts as an
    // ancestor of a.
    EXPECT_EQ(Object_Find(0)->parent, nullptr);
    EXPECT_EQ(Num(Call("object_is_ancestor", {Real(0), Real(2)})), 0);
}

// ---- rooms -------------------------------------------------------------------------------------

TEST_F(ResourcesTest, RoomSettersViewportsAndCameras)
{
    // The pointer is kept over all the calls below, so the setters are checked in the record
    // itself and not through getters. This relies on no room being added or replaced meanwhile.
    CRoom* r = Room_Put(0);
    r->name = "rm_a";
    // Written directly, to test room_get_camera without room_set_camera; view 3 takes the way
    // through the setter.
    r->views[2].cameraId = 7;
    Call("room_set_width", {Real(0), Real(320)});
    Call("room_set_height", {Real(0), Real(200)});
    Call("room_set_caption", {Real(0), Str("Hello")});
    Call("room_set_persistent", {Real(0), Real(1)});
    // The colour and the flag for showing it are separate arguments: 255 must be stored even
    // though the flag is 0.
    Call("room_set_background_colour", {Real(0), Real(255), Real(0)});
    Call("room_set_view_enabled", {Real(0), Real(1)});
    Call("room_set_viewport", {Real(0), Real(1), Real(1), Real(10), Real(20), Real(30), Real(40)});
    Call("room_set_camera", {Real(0), Real(3), Real(9)});
    Call("room_set_width", {Real(5), Real(1)});  // no such room: nothing
    EXPECT_EQ(r->width, 320);
    EXPECT_EQ(r->height, 200);
    EXPECT_EQ(r->caption, "Hello");
    EXPECT_TRUE(r->persistent);
    EXPECT_EQ(r->backgroundColour, 255u);
    EXPECT_FALSE(r->showBackgroundColour);
    EXPECT_TRUE(r->viewsEnabled);
    // The getter gives back the five values in the order in which room_set_viewport took them
    // after the room and the view.
    EXPECT_EQ(RealsOf(Call("room_get_viewport", {Real(0), Real(1)})), (std::vector<double>{1, 10, 20, 30, 40}));
    // Both views lie outside the range a room has, one at each end. The viewport query still gives
    // an array of five numbers, all zero, so a script can index it without a check, and the camera
    // query gives -1.
    for (double view : {8.0, -1.0}) {
        SCOPED_TRACE(view);
        EXPECT_EQ(RealsOf(Call("room_get_viewport", {Real(0), Real(view)})), (std::vector<double>{0, 0, 0, 0, 0}));
        EXPECT_EQ(Num(Call("room_get_camera", {Real(0), Real(view)})), -1);
    }
    EXPECT_EQ(RealsOf(Call("room_get_viewport", {Real(4), Real(0)})), (std::vector<double>{0, 0, 0, 0, 0}));
    EXPECT_EQ(Num(Call("room_get_camera", {Real(0), Real(2)})), 7);
    EXPECT_EQ(Num(Call("room_get_camera", {Real(0), Real(3)})), 9);
    EXPECT_EQ(StrOf(Call("room_get_name", {Real(0)})), "rm_a");
    EXPECT_EQ(StrOf(Call("room_get_name", {Real(3)})), "<undefined>");
    EXPECT_TRUE(errors.empty());
}

TEST_F(ResourcesTest, RoomsMadeAtRunTimeAndTheirInstanceLists)
{
    Room_Put(0)->name = "rm_a";
    const double added = Num(Call("room_add", {}));
    // Room 0 is taken, so the new room gets index 1, which also ends its generated name.
    EXPECT_EQ(added, 1);
    EXPECT_EQ(StrOf(Call("room_get_name", {Real(added)})), "__newroom1");
    EXPECT_EQ(Num(Call("room_exists", {Real(added)})), 1);

    // The x of 12.7 is there to show that the fraction is cut off: the record must hold 12, where
    // rounding would give 13.
    Value ref = Call("room_instance_add", {Real(added), Real(12.7), Real(30), Real(0)});
    ASSERT_EQ(RValue_Kind(&ref.v), static_cast<uint32_t>(VALUE_REF));
    // The result is a reference and not a plain number: its low 32 bits hold the instance id, and
    // the upper 32 are a fixed pattern checked on the next line. The cast to unsigned there keeps
    // the shift free of sign bits.
    const int32_t id = static_cast<int32_t>(ref.v.v64 & 0xFFFFFFFF);
    EXPECT_EQ(static_cast<uint64_t>(ref.v.v64) >> 32, 0x7FF80000u);
    // An ASSERT, because the lines below index element 0 and must not run on an empty list.
    ASSERT_EQ(Room_Data(1)->instanceRecords.size(), 1u);
    EXPECT_EQ(Room_Data(1)->instanceRecords[0].id, id);
    EXPECT_EQ(Room_Data(1)->instanceRecords[0].x, 12);
    EXPECT_EQ(Room_Data(1)->instanceRecords[0].y, 30);

    Value none = Call("room_instance_add", {Real(40), Real(0), Real(0), Real(0)});
    EXPECT_EQ(RValue_Kind(&none.v), static_cast<uint32_t>(VALUE_REF));
    // The low half still reads as -1, but the upper half is all ones instead of the pattern of a
    // valid reference. Code that tells references apart by their upper half has to expect both
    // forms.
    EXPECT_EQ(static_cast<uint64_t>(none.v.v64), ~0ull) << "a missing room gives the id -1 with every bit set";

    const double copy = Num(Call("room_duplicate", {Real(added)}));
    EXPECT_EQ(copy, 2);
    EXPECT_EQ(Room_Data(2)->instanceRecords.size(), 1u);
    // Duplicating a missing room gives -1 and reports nothing, unlike path_duplicate, which
    // reports an error; the check for no errors further down covers this.
    EXPECT_EQ(Num(Call("room_duplicate", {Real(9)})), -1);

    Call("room_instance_clear", {Real(added)});
    EXPECT_TRUE(Room_Data(1)->instanceRecords.empty());
    EXPECT_EQ(Room_Data(2)->instanceRecords.size(), 1u) << "the copy keeps its own records";

    // The destination comes first. Room 0 had no instance records, so the one it has afterwards
    // comes from room 2; room 1 was emptied just above and could not have supplied it.
    Call("room_assign", {Real(0), Real(2)});
    EXPECT_EQ(Room_Data(0)->instanceRecords.size(), 1u);
    EXPECT_TRUE(errors.empty());
    // A missing source is reported, unlike the other room calls of this test, which stay silent.
    // The errors were checked to be empty just before, so this message can come from this call
    // only.
    Call("room_assign", {Real(0), Real(17)});
    EXPECT_EQ(errors, std::vector<std::string>{"Error assigning a room."});
}

// ---- scripts -----------------------------------------------------------------------------------

TEST_F(ResourcesTest, ScriptNamesAndExistence)
{
    Script_Add("ksl_Script_scr_first", 0);
    struct Case {
        double id;
        const char* name;
    };
    // Ids below 100000 name built-ins, so 0 gives the first entry of the table, sprite_exists. One
    // script exists, which makes 100001 the first id past the end. Note the two texts: a negative
    // id or one past the scripts gives "<undefined>", an unused one in the built-in range
    // "<unknown>".
    const Case cases[] = {
        {100000, "scr_first"}, {0, "sprite_exists"}, {-1, "<undefined>"}, {100001, "<undefined>"}, {99999, "<unknown>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(StrOf(Call("script_get_name", {Real(c.id)})), c.name);
    }
    EXPECT_EQ(Num(Call("script_exists", {Real(100000)})), 1);
    EXPECT_EQ(Num(Call("script_exists", {Real(0)})), 1) << "a bare script index is accepted";
    // The fraction must not make the id valid: cut off it is 100001, rounded it is 100002, and
    // both lie past the only script.
    EXPECT_EQ(Num(Call("script_exists", {Real(100001.9)})), 0);
}

TEST_F(ResourcesTest, ScriptExecuteCallsBuiltinsWithTheArgumentsAfterTheId)
{
    // The id is consumed by script_execute and not handed on: three arguments go in and the
    // recorder sees two. Its result, 1000 + 2, must come back unchanged as the result of the outer
    // call.
    Value r = Call("script_execute", {Real(recorderId), Real(5), Real(6)});
    EXPECT_EQ(Num(r), 1002);
    EXPECT_EQ(LastRecord().args, (std::vector<double>{5, 6}));
    r = Call("script_execute", {Real(recorderId)});
    EXPECT_EQ(LastRecord().argc, 0);
    EXPECT_TRUE(errors.empty());

    // Three ways to name no script: no arguments at all, a negative id, and an id past the script
    // table, which is empty in this test.
    for (std::vector<Value> args : {std::vector<Value>{}, std::vector<Value>{Real(-4)}, std::vector<Value>{Real(100050)}}) {
        SCOPED_TRACE(args.size());
        errors.clear();
        // The recorder keeps what it saw on its last successful call, so its arguments cannot show
        // that it was not called. The count of calls can.
        const int calls = LastRecord().calls;
        CallV("script_execute", args);
        EXPECT_EQ(errors, std::vector<std::string>{"Trying to execute non-existing script."});
        EXPECT_EQ(LastRecord().calls, calls);
    }
}

TEST_F(ResourcesTest, ScriptExecuteExtTakesArgumentsFromAnArrayRange)
{
    struct Case {
        const char* what;
        std::vector<double> extra;  // offset [, count]
        std::vector<double> want;
    };
    // The array has three items. Offset 2 with count 10 is cut to the one item left, giving {3}.
    // Offset 3, equal to the length, is still valid and gives a call without arguments, as a
    // negative count does; in both cases the recorder must run.
    const Case cases[] = {
        {"whole array", {}, {1, 2, 3}},
        {"from an offset", {1}, {2, 3}},
        {"offset and count", {1, 1}, {2}},
        {"count past the end", {2, 10}, {3}},
        {"offset at the length: no arguments", {3}, {}},
        {"negative count: no arguments", {0, -2}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The optional offset and count follow the array only when the case has them, so a
        // left-out argument is tested as truly absent and not as a zero.
        std::vector<Value> args{Real(recorderId), Reals({1, 2, 3})};
        for (double e : c.extra) args.push_back(Real(e));
        Value r = CallV("script_execute_ext", args);
        EXPECT_EQ(LastRecord().args, c.want);
        EXPECT_EQ(LastRecord().argc, static_cast<int>(c.want.size()));
        EXPECT_EQ(Num(r), 1000 + c.want.size());
    }
    EXPECT_TRUE(errors.empty());

    struct Bad {
        std::vector<Value> args;
        const char* error;
    };
    // The allowed range includes the length itself, so for three items 4 is the first offset
    // refused. A missing array and a number in its place give the same message. None of these may
    // reach the recorder, unlike a negative count, which is no error.
    const Bad bad[] = {
        {{Real(recorderId), Reals({1, 2, 3}), Real(4)}, "array base offset 4 is out of range 0..3"},
        {{Real(recorderId), Reals({1, 2, 3}), Real(-1)}, "array base offset -1 is out of range 0..3"},
        {{Real(recorderId), Real(5)}, "script_execute_ext : argument 2 is not an array"},
        {{Real(recorderId)}, "script_execute_ext : argument 2 is not an array"},
        {{Real(100077), Reals({1})}, "Trying to execute non-existing script."},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.error);
        errors.clear();
        const int calls = LastRecord().calls;
        CallV("script_execute_ext", b.args);
        EXPECT_EQ(errors, std::vector<std::string>{b.error});
        EXPECT_EQ(LastRecord().calls, calls);
    }
}

// ---- paths -------------------------------------------------------------------------------------

TEST_F(ResourcesTest, PathsAreBuiltQueriedAndTransformed)
{
    const double p = Num(Call("path_add", {}));
    EXPECT_EQ(StrOf(Call("path_get_name", {Real(p)})), "__newpath0");
    // Kind 0 and an open path make the numbers below easy to follow: the segments are straight,
    // and the way back to the first point is not counted. The length is then 100 + 50 = 150.
    Call("path_set_kind", {Real(p), Real(0)});
    Call("path_set_closed", {Real(p), Real(0)});
    Call("path_add_point", {Real(p), Real(0), Real(0), Real(100)});
    Call("path_add_point", {Real(p), Real(100), Real(0), Real(50)});
    Call("path_add_point", {Real(p), Real(100), Real(50), Real(100)});
    EXPECT_EQ(Num(Call("path_get_number", {Real(p)})), 3);
    EXPECT_NEAR(Num(Call("path_get_length", {Real(p)})), 150, 1e-4);
    // Positions run from 0 to 1 along the length, not from point to point: 0.5 is 75 of the 150
    // units, still on the first segment, so x is 75.
    EXPECT_NEAR(Num(Call("path_get_x", {Real(p), Real(0.5)})), 75, 1e-3);
    EXPECT_NEAR(Num(Call("path_get_y", {Real(p), Real(1)})), 50, 1e-3);
    // 100 of 150 units is exactly the second point, so its own speed of 50 is expected there.
    EXPECT_NEAR(Num(Call("path_get_speed", {Real(p), Real(100.0 / 150)})), 50, 1e-3);
    // A point index out of range on an existing path gives default values, while the same query on
    // a missing path gives -1, as the next test shows.
    EXPECT_EQ(Num(Call("path_get_point_speed", {Real(p), Real(1000)})), 1) << "the default point";
    EXPECT_EQ(Num(Call("path_get_point_x", {Real(p), Real(-1)})), 0);

    // The insert pushes the old points 1 and 2 up to 2 and 3, so the delete below removes
    // (100,50), the former last point. The order of these three calls matters for the indices they
    // use.
    Call("path_insert_point", {Real(p), Real(1), Real(50), Real(0), Real(100)});
    Call("path_change_point", {Real(p), Real(0), Real(0), Real(10), Real(100)});
    Call("path_delete_point", {Real(p), Real(3)});
    EXPECT_EQ(Num(Call("path_get_number", {Real(p)})), 3);
    EXPECT_EQ(Num(Call("path_get_point_x", {Real(p), Real(1)})), 50);
    EXPECT_EQ(Num(Call("path_get_point_y", {Real(p), Real(0)})), 10);

    // Points now (0,10) (50,0) (100,0); centre (50,5).
    Call("path_shift", {Real(p), Real(10), Real(-5)});
    // After the shift the points are (10,5) (60,-5) (110,-5). The centre is the middle of the
    // extremes, (60,0), and not the average of the points, whose y would be about -1.7.
    EXPECT_EQ(Num(Call("path_get_point_x", {Real(p), Real(0)})), 10);
    EXPECT_EQ(Num(Call("path_get_point_y", {Real(p), Real(0)})), 5);
    Call("path_mirror", {Real(p)});  // x about the centre 60
    // Mirroring about x = 60 turns 10 into 2 * 60 - 10 = 110.
    EXPECT_EQ(Num(Call("path_get_point_x", {Real(p), Real(0)})), 110);
    Call("path_flip", {Real(p)});  // y about the centre 0
    EXPECT_EQ(Num(Call("path_get_point_y", {Real(p), Real(0)})), -5);
    Call("path_reverse", {Real(p)});
    // The point at x = 110 was the first and is now the last; the coordinates themselves do not
    // change.
    EXPECT_EQ(Num(Call("path_get_point_x", {Real(p), Real(2)})), 110);
    Call("path_rescale", {Real(p), Real(2), Real(1)});
    // Scaling works from the centre too: the point lies 50 to the right of 60, so doubling puts it
    // at 60 + 100 = 160. Scaling from the origin would give 220.
    EXPECT_EQ(Num(Call("path_get_point_x", {Real(p), Real(2)})), 160);

    struct SetCase {
        const char* setter;
        const char* getter;
        double value, want;
    };
    // Values out of range are corrected without an error: a precision of 20 becomes 8, one of -3
    // becomes 0, and kind 5 reads back as 0. The first row sets kind 1 so that the 0 after it is a
    // real change.
    const SetCase sets[] = {
        {"path_set_kind", "path_get_kind", 1, 1},          {"path_set_kind", "path_get_kind", 5, 0},
        {"path_set_precision", "path_get_precision", 20, 8}, {"path_set_precision", "path_get_precision", -3, 0},
        {"path_set_closed", "path_get_closed", 1, 1},
    };
    for (const SetCase& s : sets) {
        SCOPED_TRACE(std::string(s.setter) + " " + std::to_string(s.value));
        Call(s.setter, {Real(p), Real(s.value)});
        EXPECT_EQ(Num(Call(s.getter, {Real(p)})), s.want);
    }
    EXPECT_TRUE(errors.empty());
}

TEST_F(ResourcesTest, PathCopiesAppendsAndDeletesWithTheirErrors)
{
    const double a = Num(Call("path_add", {}));
    const double b = Num(Call("path_add", {}));
    Call("path_add_point", {Real(a), Real(0), Real(0), Real(100)});
    Call("path_add_point", {Real(b), Real(5), Real(5), Real(100)});
    Call("path_add_point", {Real(b), Real(9), Real(9), Real(100)});
    // The destination comes first: a has one point and takes over the two of b.
    Call("path_append", {Real(a), Real(b)});
    EXPECT_EQ(Num(Call("path_get_number", {Real(a)})), 3);
    const double c = Num(Call("path_duplicate", {Real(a)}));
    EXPECT_EQ(Num(Call("path_get_number", {Real(c)})), 3);
    Call("path_clear_points", {Real(c)});
    EXPECT_EQ(Num(Call("path_get_number", {Real(c)})), 0);
    // The copy was emptied just before, so the two points must come from b.
    Call("path_assign", {Real(c), Real(b)});
    EXPECT_EQ(Num(Call("path_get_number", {Real(c)})), 2);
    EXPECT_TRUE(errors.empty());

    // From here on, b serves as the index of a path that existed once; the cases below use it as
    // the missing path.
    EXPECT_EQ(Num(Call("path_delete", {Real(b)})), 1);
    struct Case {
        const char* builtin;
        std::vector<double> args;
        const char* error;
        double result;  // NAN: no result set
    };
    // Append has a separate message for a missing destination and a missing source, while assign
    // uses one for both. Index 50 has no slot at all; that is a different case from b, whose
    // emptied slot can be assigned into, as the end of the test shows.
    const Case cases[] = {
        {"path_delete", {b}, "Trying to delete non-existing path.", 0},
        {"path_duplicate", {b}, "Trying to duplicate non-existing path.", 0},
        {"path_append", {b, a}, "Appending to non-existing path.", NAN},
        {"path_append", {a, b}, "Appending a non-existing path.", NAN},
        {"path_assign", {a, b}, "Error assigning a path.", NAN},
        {"path_assign", {50, a}, "Error assigning a path.", NAN},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.error);
        errors.clear();
        std::vector<Value> args;
        for (double d : k.args) args.push_back(Real(d));
        Value r = CallV(k.builtin, args);
        EXPECT_EQ(errors, std::vector<std::string>{k.error});
        // NAN never compares equal, not even to itself, so it cannot be passed to EXPECT_EQ and
        // serves as the mark for skipping the check.
        if (!std::isnan(k.result)) {
            EXPECT_EQ(Num(r), k.result);
        }
    }
    EXPECT_EQ(Num(Call("path_get_number", {Real(a)})), 3) << "failed appends leave the destination";

    struct Missing {
        const char* getter;
        double want;
    };
    // Number queries give -1 for a missing path, but path_get_closed gives 0, like path_exists, so
    // it cannot tell an open path from a missing one.
    const Missing missing[] = {{"path_get_length", -1}, {"path_get_kind", -1},   {"path_get_closed", 0},
                               {"path_get_number", -1}, {"path_get_precision", -1}, {"path_exists", 0}};
    for (const Missing& m : missing) {
        SCOPED_TRACE(m.getter);
        EXPECT_EQ(Num(Call(m.getter, {Real(b)})), m.want);
    }
    EXPECT_EQ(Num(Call("path_get_point_x", {Real(b), Real(0)})), -1);
    EXPECT_EQ(StrOf(Call("path_get_name", {Real(b)})), "<undefined>");
    // Assigned into its emptied slot the path is back without a name: a string holding no text.
    Call("path_assign", {Real(b), Real(a)});
    // StrOf would turn the missing text into its marker and so hide the difference between a
    // string without text and no string at all. The value is kept to check its kind and its text
    // pointer separately.
    const Value unnamed = Call("path_get_name", {Real(b)});
    EXPECT_EQ(RValue_Kind(&unnamed.v), VALUE_STRING);
    EXPECT_EQ(RValue_GetStringText(&unnamed.v), nullptr);
}

}  // namespace
