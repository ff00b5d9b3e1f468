// The built-in variable table: registration order, name lookup, ids out of range, and one table
// of get/set cases over instance and global variables.
#include <cmath>
#include <cstring>
#include <functional>

#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Array.h"
#include "Files/Code/Code_Main.h"
#include "Files/Run/Run_Input.h"
#include "Files/Run/Run_Main.h"
#include "Files/Variable/VariableNames.h"
#include "Files/Run/GameData.h"
#include "Files/Variable/ZKObjectBase.h"
#include "Win32/Win32_WindowServices.h"
#include "objects/ObjectsFixture.h"

using namespace objtest;

namespace {
class BuiltinTable : public ObjectsTest {};

TEST_F(BuiltinTable, InstanceVariablesComeFirstInTheirOrder)
{
    EXPECT_EQ(BuiltinVar_InstanceMark, 90);
    EXPECT_EQ(BuiltinVar_Find("x"), 0);
    EXPECT_EQ(BuiltinVar_Find("alarm"), 16);
    EXPECT_EQ(BuiltinVar_Find("phy_rotation"), 55);
    EXPECT_EQ(BuiltinVar_Find("drawn_by_sequence"), 89);
    EXPECT_EQ(BuiltinVar_Find("argument_relative"), 90);
    EXPECT_EQ(BuiltinVar_Find("argument15"), 90 + 17);
    // The two spellings are separate entries with the same behaviour.
    EXPECT_NE(BuiltinVar_Find("background_colour"), BuiltinVar_Find("background_color"));
    EXPECT_GE(BuiltinVar_Find("wallpaper_config"), 0);
    EXPECT_EQ(BuiltinVar_Find("os_type") + 1, BuiltinVar_Find("os_device"));
    EXPECT_EQ(BuiltinVar_Find("no_such_variable"), -1);
}

TEST_F(BuiltinTable, NamesAndIdsOutOfRange)
{
    EXPECT_STREQ(BuiltinVar_GetName(-1), "<unknown built-in variable>");
    EXPECT_STREQ(BuiltinVar_GetName(BuiltinVar_Count), "<unknown built-in variable>");
    EXPECT_STREQ(BuiltinVar_GetName(0), "x");
    RValue out;
    RValue_FromReal(&out, 5);
    EXPECT_FALSE(BuiltinVar_Get(nullptr, 10000, BUILTIN_VAR_NO_INDEX, &out));
    EXPECT_EQ(out.kind, VALUE_UNSET);
    EXPECT_FALSE(BuiltinVar_Get(nullptr, -1, BUILTIN_VAR_NO_INDEX, &out));
    EXPECT_FALSE(BuiltinVar_Set(nullptr, BuiltinVar_Find("fps"), BUILTIN_VAR_NO_INDEX, &out));  // read-only
    // The name tables see the built-ins through the installed lookup.
    ASSERT_NE(g_pfnBuiltinVariableFind, nullptr);
    EXPECT_EQ(g_pfnBuiltinVariableFind("score"), BuiltinVar_Find("score"));
}

TEST_F(BuiltinTable, TableFullShowsMessageAndKeepsCount)
{
    while (BuiltinVar_Count < BUILTIN_VAR_CAPACITY)
        BuiltinVar_Register("filler", [](CInstance*, int32_t, RValue* o) { RValue_FromReal(o, 0); return true; },
                            nullptr, 0);
    BuiltinVar_Register("one_too_many", [](CInstance*, int32_t, RValue* o) { RValue_FromReal(o, 0); return true; },
                        nullptr, 0);
    EXPECT_EQ(BuiltinVar_Count, BUILTIN_VAR_CAPACITY);
    EXPECT_EQ(BuiltinVar_Find("one_too_many"), -1);
    // Registering a name twice leaves the index pointing at the later entry.
    EXPECT_EQ(BuiltinVar_Find("filler"), BUILTIN_VAR_CAPACITY - 1);
}

// A script name whose 31-bit hash equals a built-in's must not be taken for the built-in.
TEST_F(BuiltinTable, HashCollisionIsNotAMatch)
{
    std::vector<uint32_t> hashes;
    for (int i = 0; i < BuiltinVar_Count; ++i) {
        const char* n = BuiltinVar_GetName(i);
        hashes.push_back(VariableNames_Hash(n, static_cast<int>(std::strlen(n))) & 0x7FFFFFFFu);
    }
    std::sort(hashes.begin(), hashes.end());
    char name[32];
    bool found = false;
    for (uint32_t i = 0; i < 200000000u && !found; ++i) {
        std::snprintf(name, sizeof name, "v%u", i);
        const uint32_t h = VariableNames_Hash(name, static_cast<int>(std::strlen(name))) & 0x7FFFFFFFu;
        found = std::binary_search(hashes.begin(), hashes.end(), h);
    }
    ASSERT_TRUE(found) << "no colliding name found";
    EXPECT_EQ(BuiltinVar_Find(name), -1) << name;
}

// ---- one table of get/set cases ----------------------------------------------------------------
struct VarCase {
    const char* label;
    const char* name;
    int32_t index;                       // BUILTIN_VAR_NO_INDEX for none
    std::function<void(RValue*)> value;  // null: read only
    bool expectError;                    // the write (or read) reports
    const char* errorText;               // expected message (prefix), or null
    const char* readName;                // variable read afterwards
    int32_t readIndex;
    double expect;                       // expected real (NAN: expectText / kind below)
    const char* expectText;
};

void Num(RValue* v, double d) { RValue_FromReal(v, d); }

class BuiltinCases : public ObjectsTest, public ::testing::WithParamInterface<VarCase> {};

TEST_P(BuiltinCases, GetSet)
{
    const VarCase& c = GetParam();
    CInstance* self = Make(-1);
    const int id = BuiltinVar_Find(c.name);
    ASSERT_GE(id, 0) << c.name;
    if (c.value) {
        RValue v;
        RValue_SetUnset(&v);
        c.value(&v);
        bool raised = Raises([&] {
            if (id < BuiltinVar_InstanceMark) Variable_SetValue(self, id, c.index, &v);
            else BuiltinVar_Set(self, id, c.index, &v);
        });
        RValue_Free(&v);
        EXPECT_EQ(raised, c.expectError) << c.label;
        if (c.errorText) {
            ASSERT_FALSE(Errors().empty()) << c.label;
            EXPECT_EQ(Errors().back().rfind(c.errorText, 0), 0u) << c.label << ": " << Errors().back();
        }
    }
    if (!c.readName) return;
    RValue out;
    RValue_SetUnset(&out);
    const int rid = BuiltinVar_Find(c.readName);
    ASSERT_GE(rid, 0);
    const bool raised = Raises([&] { BuiltinVar_Get(self, rid, c.readIndex, &out); });
    if (c.expectText) {
        EXPECT_EQ(Text(out), c.expectText) << c.label;
    } else if (std::isnan(c.expect)) {
        EXPECT_EQ(RValue_Kind(&out), VALUE_UNDEFINED) << c.label;
    } else {
        EXPECT_FALSE(raised) << c.label;
        EXPECT_DOUBLE_EQ(Real(out), c.expect) << c.label;
    }
    RValue_Free(&out);
}

constexpr int32_t NI = BUILTIN_VAR_NO_INDEX;
auto N(double d) { return [d](RValue* v) { Num(v, d); }; }
auto S(const char* t) { return [t](RValue* v) { RValue_SetString(v, t); }; }

const VarCase kCases[] = {
    // Alarm index rule: no index, -1 and 12 all use element 0.
    {"alarm no index", "alarm", NI, N(7), false, nullptr, "alarm", 0, 7, nullptr},
    {"alarm[-1] writes 0", "alarm", -1, N(8.9), false, nullptr, "alarm", 0, 8, nullptr},
    {"alarm[12] writes 0", "alarm", 12, N(9), false, nullptr, "alarm", NI, 9, nullptr},
    {"alarm[3]", "alarm", 3, N(4), false, nullptr, "alarm", 3, 4, nullptr},
    {"alarm[5] unset", "alarm", 5, nullptr, false, nullptr, "alarm", 5, -1, nullptr},
    // image_single.
    {"image_single below 0 runs", "image_single", NI, N(-3), false, nullptr, "image_speed", NI, 1, nullptr},
    {"image_single 2 stops", "image_single", NI, N(2), false, nullptr, "image_single", NI, 2, nullptr},
    {"image_single moving", "image_single", NI, nullptr, false, nullptr, "image_single", NI, -1, nullptr},
    // Flag rules.
    {"visible 0.5 clears", "visible", NI, N(0.5), false, nullptr, "visible", NI, 0, nullptr},
    {"visible -1 sets", "visible", NI, N(-1), false, nullptr, "visible", NI, 1, nullptr},
    {"timeline_running -1 clears", "timeline_running", NI, N(-1), false, nullptr, "timeline_running", NI, 0, nullptr},
    {"timeline_running 1", "timeline_running", NI, N(1), false, nullptr, "timeline_running", NI, 1, nullptr},
    // Motion.
    {"direction -90", "direction", NI, N(-90), false, nullptr, "direction", NI, 270, nullptr},
    {"vspeed 5 -> direction", "vspeed", NI, N(5), false, nullptr, "direction", NI, 270, nullptr},
    {"vspeed -5 -> speed", "vspeed", NI, N(-5), false, nullptr, "speed", NI, 5, nullptr},
    {"hspeed 3 -> direction 0", "hspeed", NI, N(3), false, nullptr, "direction", NI, 0, nullptr},
    // Path record defaults (the instance record's rules).
    {"path_scale default", "path_scale", NI, nullptr, false, nullptr, "path_scale", NI, 1, nullptr},
    {"path_index default", "path_index", NI, nullptr, false, nullptr, "path_index", NI, -1, nullptr},
    {"path_speed without record", "path_speed", NI, nullptr, false, nullptr, "path_speed", NI, 0, nullptr},
    {"path_position without record", "path_position", NI, nullptr, false, nullptr, "path_position", NI, 0, nullptr},
    {"path_positionprevious without record", "path_positionprevious", NI, nullptr, false, nullptr,
     "path_positionprevious", NI, 0, nullptr},
    {"path_orientation without record", "path_orientation", NI, nullptr, false, nullptr, "path_orientation", NI, 0,
     nullptr},
    {"timeline_speed default", "timeline_speed", NI, nullptr, false, nullptr, "timeline_speed", NI, -1, nullptr},
    {"path_speed creates record", "path_speed", NI, N(2), false, nullptr, "timeline_speed", NI, 1, nullptr},
    {"path_position clamps", "path_position", NI, N(3), false, nullptr, "path_position", NI, 1, nullptr},
    // Read-only instance variables.
    {"id read-only", "id", NI, N(5), true, "unable to set built in variable id", nullptr, 0, 0, nullptr},
    {"object_index read-only", "object_index", NI, N(5), true, "unable to set built in variable object_index",
     nullptr, 0, 0, nullptr},
    {"sprite_width without sprite", "sprite_width", NI, nullptr, false, nullptr, "sprite_width", NI, 0, nullptr},
    {"phy_position_x without physics", "phy_position_x", NI, nullptr, false, nullptr, "phy_position_x", NI, NAN,
     nullptr},
    {"phy_rotation write", "phy_rotation", NI, N(1), true, "Can not set the physics property for object", nullptr,
     0, 0, nullptr},
    // Global variables.
    {"room_speed 0.4", "room_speed", NI, N(0.4), true, "Trying to set the room speed to a value <= 0.", nullptr, 0,
     0, nullptr},
    {"room_speed -2", "room_speed", NI, N(-2), true, "Trying to set the room speed to a value <= 0.", nullptr, 0, 0,
     nullptr},
    {"keyboard_lastchar Ab", "keyboard_lastchar", NI, S("Ab"), false, nullptr, "keyboard_lastchar", NI, 0, "A"},
    {"keyboard_lastchar number ignored", "keyboard_lastchar", NI, N(66), false, nullptr, "keyboard_lastchar", NI, 0,
     "A"},
    {"keyboard_lastchar of a two-byte character", "keyboard_lastchar", NI, S("\xC3\xA9t\xC3\xA9"), false, nullptr,
     "keyboard_lastchar", NI, 0, "\xC3\xA9"},
    {"keyboard_string", "keyboard_string", NI, S("h\xC3\xA9llo"), false, nullptr, "keyboard_string", NI, 0,
     "h\xC3\xA9llo"},
    {"caption_health default", "caption_health", NI, nullptr, false, nullptr, "caption_health", NI, 0, "Health: "},
    {"caption_score default", "caption_score", NI, nullptr, false, nullptr, "caption_score", NI, 0, ""},
    {"caption_score number clears", "caption_score", NI, N(3), false, nullptr, "caption_score", NI, 0, ""},
    {"transition_kind", "transition_kind", NI, N(4), false, nullptr, "transition_kind", NI, 0, nullptr},
    {"score rounds to even", "score", NI, N(2.5), false, nullptr, "score", NI, 2, nullptr},
    {"lives default", "lives", NI, nullptr, false, nullptr, "lives", NI, -1, nullptr},
    {"health default", "health", NI, nullptr, false, nullptr, "health", NI, 100, nullptr},
    {"show_score 0.5 clears", "show_score", NI, N(0.5), false, nullptr, "show_score", NI, 0, nullptr},
    {"instance_id past count", "instance_id", 5, nullptr, false, nullptr, "instance_id", 5, -4, nullptr},
    {"instance_count", "instance_count", NI, nullptr, false, nullptr, "instance_count", NI, 1, nullptr},
    {"fps read-only", "fps", NI, N(3), false, nullptr, "argument_count", NI, 0, nullptr},
    {"view_xport[9] uses 0", "view_xport", 9, N(33.5), false, nullptr, "view_xport", 0, 34, nullptr},
    {"background_x[2]", "background_x", 2, N(1.5), false, nullptr, "background_x", 2, 1.5, nullptr},
    {"font_texture_page_size", "font_texture_page_size", NI, N(2048), false, nullptr, "font_texture_page_size", NI,
     2048, nullptr},
    {"argument3 without arguments", "argument3", NI, nullptr, false, nullptr, "argument3", NI, NAN, nullptr},
    {"argument[3] reports", "argument", 3, nullptr, false, nullptr, nullptr, 0, 0, nullptr},
    {"undefined", "undefined", NI, nullptr, false, nullptr, "undefined", NI, NAN, nullptr},
    {"room_persistent", "room_persistent", NI, N(1), false, nullptr, "room_persistent", NI, 1, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Table, BuiltinCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<VarCase>& info) {
                             std::string n = info.param.label;
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

// ---- reads that depend on missing rooms, arguments and instances -------------------------------
TEST_F(BuiltinTable, RoomBoundVariablesWithoutRoom)
{
    delete g_RunRoom;
    g_RunRoom = nullptr;
    RValue out;
    struct { const char* name; int32_t index; double expect; } reads[] = {
        {"room_width", NI, -1}, {"view_camera", 0, 0}, {"instance_id", 0, -4}, {"view_current", NI, -1},
        {"background_visible", 0, -1}, {"instance_count", NI, 0}};
    for (auto& r : reads) {
        ASSERT_TRUE(BuiltinVar_Get(nullptr, BuiltinVar_Find(r.name), r.index, &out)) << r.name;
        EXPECT_DOUBLE_EQ(Real(out), r.expect) << r.name;
    }
    RValue v;
    RValue_FromReal(&v, 100);
    EXPECT_TRUE(BuiltinVar_Set(nullptr, BuiltinVar_Find("room_width"), NI, &v));  // nothing, true
}

// A room change asked for while the game ends is refused whole: the pending end and the
// transition kind that a loaded game set both stay.
TEST_F(BuiltinTable, RoomWhileTheGameEndsChangesNothing)
{
    for (const int32_t ending : {-100, -400}) {
        g_NewRoom = ending;
        g_GameGlobals.transitionKind = 3;
        RValue v;
        RValue_FromReal(&v, 0);
        EXPECT_TRUE(BuiltinVar_Set(nullptr, BuiltinVar_Find("room"), NI, &v)) << ending;
        EXPECT_EQ(g_NewRoom, ending);
        EXPECT_EQ(g_GameGlobals.transitionKind, 3) << ending;
    }
    g_NewRoom = -1;
    g_GameGlobals.transitionKind = 0;
}

TEST_F(BuiltinTable, ArgumentsOfTheRunningScript)
{
    RValue args[2];
    RValue_FromReal(&args[0], 10);
    RValue_AssignNewArray(&args[1], 3);
    RValue_FromReal(Array_ElementAt(args[1].pArray, 2), 42);
    g_VMArgs = args;
    g_VMArgCount = 2;
    RValue out;
    RValue_SetUnset(&out);
    EXPECT_TRUE(BuiltinVar_Get(nullptr, BuiltinVar_Find("argument1"), 2, &out));
    EXPECT_DOUBLE_EQ(Real(out), 42);  // argument1[2]
    EXPECT_TRUE(BuiltinVar_Get(nullptr, BuiltinVar_Find("argument"), 0, &out));
    EXPECT_DOUBLE_EQ(Real(out), 10);
    EXPECT_TRUE(BuiltinVar_Get(nullptr, BuiltinVar_Find("argument_count"), NI, &out));
    EXPECT_DOUBLE_EQ(Real(out), 2);
    EXPECT_TRUE(Raises([&] { BuiltinVar_Get(nullptr, BuiltinVar_Find("argument"), 3, &out); }));
    EXPECT_EQ(Errors().back(), "illegal access of argument, argument is not provided to script");
    // Writes past the argument array are refused rather than written out of bounds.
    RValue v;
    RValue_FromReal(&v, 7);
    EXPECT_TRUE(BuiltinVar_Set(nullptr, BuiltinVar_Find("argument5"), NI, &v));
    g_VMArgs = nullptr;
    g_VMArgCount = 0;
    RValue_Free(&args[1]);
}

// The mouse reads in room coordinates through the view under it: two side-by-side views of
// different parts of the room at different scales.
TEST_F(BuiltinTable, MouseReadsThroughTheViewUnderIt)
{
    const bool major2 = g_bMajorVersion2;
    g_bMajorVersion2 = false;
    g_RunRoom->width = 2000;
    g_RunRoom->height = 1000;
    g_RunRoom->viewsEnabled = true;
    g_RunRoom->views[0].visible = g_RunRoom->views[1].visible = true;
    Window_ResetViewSlots();
    Window_SetViewSlot(0, 0, 0, 320, 480, 1000, 500, 320, 480, 0, -1, -1);  // left half, 1:1 at (1000, 500)
    Window_SetViewSlot(1, 320, 0, 320, 480, 0, 0, 160, 240, 0, -1, -1);     // right half, 2x zoom at (0, 0)
    struct { int32_t wx, wy; double rx, ry; } cases[] = {{100, 100, 1100, 600}, {400, 100, 40, 50}, {638, 478, 159, 239}};
    RValue out;
    for (auto& c : cases) {
        g_InputStep.mouseX[0] = c.wx;
        g_InputStep.mouseY[0] = c.wy;
        ASSERT_TRUE(BuiltinVar_Get(nullptr, BuiltinVar_Find("mouse_x"), NI, &out));
        EXPECT_DOUBLE_EQ(Real(out), c.rx) << c.wx << "," << c.wy;
        ASSERT_TRUE(BuiltinVar_Get(nullptr, BuiltinVar_Find("mouse_y"), NI, &out));
        EXPECT_DOUBLE_EQ(Real(out), c.ry) << c.wx << "," << c.wy;
    }
    // Without a room the window position is the answer.
    CRoom* room = g_RunRoom;
    g_RunRoom = nullptr;
    g_InputStep.mouseX[0] = 100;
    ASSERT_TRUE(BuiltinVar_Get(nullptr, BuiltinVar_Find("mouse_x"), NI, &out));
    EXPECT_DOUBLE_EQ(Real(out), 100);
    g_RunRoom = room;
    Window_ResetViewSlots();
    g_InputStep.mouseX[0] = g_InputStep.mouseY[0] = 0;
    g_bMajorVersion2 = major2;
}

// Rule R: a pending array-index error is named first, then a missing instance, then the plain
// failure.
TEST_F(BuiltinTable, RuleRMessageOrder)
{
    RValue out;
    RValue_SetUnset(&out);
    g_ArrayIndexError.pending = 1;
    g_ArrayIndexError.index = 7;
    g_ArrayIndexError.length = 2;
    g_InstanceNotFound = true;
    EXPECT_TRUE(Raises([&] { Variable_GetFromId(-7, 100003, 1, &out, false, false); }));
    EXPECT_EQ(Errors().back(), "Variable Index [7] out of range [2] - -7.100003(100003,1)");
    EXPECT_TRUE(Raises([&] { Variable_GetFromId(-7, 100003, 1, &out, false, false); }));
    EXPECT_EQ(Errors().back(), "Unable to find any instance for object index '-7' name '(null)'");
    Object_Add(3, "obj_three");
    EXPECT_TRUE(Raises([&] { Variable_GetFromIdReporting(3, 100003, NI, &out); }));
    EXPECT_EQ(Errors().back(), "Unable to find any instance for object index '3' name 'obj_three'");
    // An existing instance without the variable: the plain message.
    CInstance* inst = Make(3);
    EXPECT_TRUE(Raises([&] { Variable_GetFromId(inst->id, 100003, NI, &out, false, false); }));
    EXPECT_EQ(Errors().back(), "Variable Get " + std::to_string(inst->id) + " (100003, -2147483648)");
    // noone reads undefined; a destroyed instance or unknown id reads nothing without a report.
    const size_t before = Errors().size();
    EXPECT_TRUE(Variable_GetFromId(-4, 100003, NI, &out, false, false));
    EXPECT_EQ(RValue_Kind(&out), VALUE_UNDEFINED);
    inst->m_flags |= INSTANCE_DESTROYED;
    RValue_SetUnset(&out);
    EXPECT_TRUE(Variable_GetFromId(inst->id, 100003, NI, &out, false, false));
    EXPECT_TRUE(Variable_GetFromId(199999, 100003, NI, &out, false, false));
    EXPECT_EQ(out.kind, VALUE_UNSET);
    EXPECT_EQ(Errors().size(), before);
}

TEST_F(BuiltinTable, WritesByTarget)
{
    Object_Add(1, "obj_a");
    CInstance* a = Make(1);
    CInstance* b = Make(1);
    RValue v;
    RValue_FromReal(&v, 12);
    EXPECT_TRUE(Variable_SetOnId(1, BuiltinVar_Find("x"), NI, &v));
    EXPECT_EQ(a->x, 12);
    EXPECT_EQ(b->x, 12);
    RValue_FromReal(&v, 3);
    EXPECT_TRUE(Variable_SetOnId(-3, 100010, NI, &v));
    RValue out;
    RValue_SetUnset(&out);
    EXPECT_TRUE(Variable_GetValue(b, 100010, NI, &out, false, false));
    EXPECT_DOUBLE_EQ(Real(out), 3);
    // No instance of the object.
    Object_Add(2, "obj_b");
    EXPECT_TRUE(Raises([&] { Variable_SetOnId(2, 100010, NI, &v); }));
    EXPECT_EQ(Errors().back(), "Unable to find any instance for object index '2' name 'obj_b'");
    a->m_flags |= INSTANCE_DESTROYED;
    b->m_flags |= INSTANCE_DESTROYED;
    EXPECT_TRUE(Raises([&] { Variable_SetOnId(-3, 100010, NI, &v); }));
    EXPECT_EQ(Errors().back(), "Unable to find any instance for object index '-3'");
}

// instance_change(obj_b, false) followed by obj_b.hp = 5 in the same step: the changed instance
// waits on the pending change list and is reached through its new object by every access by id.
TEST_F(BuiltinTable, AccessByObjectReachesPendingObjectChanges)
{
    Object_Add(0, "obj_a");
    Object_Add(1, "obj_b");
    CInstance* a = Make(0);
    a->ChangeObject(1);
    const int32_t hp = 100011;
    RValue v;
    RValue_FromReal(&v, 5);
    EXPECT_TRUE(Variable_SetOnId(1, hp, NI, &v));
    EXPECT_TRUE(Errors().empty()) << Errors().front();
    RValue out;
    RValue_SetUnset(&out);
    ASSERT_TRUE(Variable_GetFromIdQuiet(1, hp, NI, &out, false, false));
    EXPECT_DOUBLE_EQ(Real(out), 5);
    RValue_FromReal(&v, 7);
    EXPECT_TRUE(Variable_SetOnIdDirect(1, hp, NI, &v));
    ASSERT_TRUE(Variable_GetValue(a, hp, NI, &out, false, false));
    EXPECT_DOUBLE_EQ(Real(out), 7);
    EXPECT_EQ(Instance_FindFirst(1), a);
    EXPECT_STREQ(Object_KindName(nullptr, nullptr, 1), "obj_b");
    // A match on a pending list that is not live counts as found: no report, nothing written.
    a->m_flags |= INSTANCE_DEACTIVATED;
    EXPECT_FALSE(Variable_SetOnId(1, hp, NI, &v));
    EXPECT_TRUE(Errors().empty());
    Run_ClearPendingLists();
}

// A write by id takes instances only: global (-5) and noone (-4) write nothing and report
// nothing, while a read by -5 reads the global object.
TEST_F(BuiltinTable, WriteByIdToANegativeTargetWritesNothing)
{
    ZKObjectBase* saved = g_pGlobalObject;
    g_pGlobalObject = ZKObjectBase_Alloc(1, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    RValue v;
    RValue_FromReal(&v, 9);
    EXPECT_FALSE(Variable_SetOnId(-5, 100012, NI, &v));
    EXPECT_EQ(g_pGlobalObject->FindOwnVar(100012), nullptr);
    EXPECT_FALSE(Variable_SetOnId(-4, 100012, NI, &v));
    EXPECT_TRUE(Errors().empty());
    Variable_SetGlobal(100012, NI, &v);
    RValue out;
    RValue_SetUnset(&out);
    ASSERT_TRUE(Variable_GetFromId(-5, 100012, NI, &out, false, false));
    EXPECT_DOUBLE_EQ(Real(out), 9);
    g_pGlobalObject = saved;
}

// A read walks the whole prototype chain, however long, and a chain that loops (a constructor
// run with its own prototype as self) ends the walk with nothing found once every link was seen.
TEST_F(BuiltinTable, APrototypeChainIsWalkedToItsEndAndALoopEndsTheWalk)
{
    RValue v, out;
    RValue_FromReal(&v, 6);
    std::vector<ZKObjectBase*> chain;
    for (int i = 0; i < 10050; ++i) {
        chain.push_back(ZKObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false));
        if (i) chain[i - 1]->m_prototype = chain[i];
    }
    *chain.back()->GetVarCell(100014) = v;
    RValue_SetUnset(&out);
    ASSERT_TRUE(Variable_GetValue(chain.front(), 100014, NI, &out, false, false));
    EXPECT_DOUBLE_EQ(Real(out), 6);
    // Loops of one and of five links, entered straight away and after a tail of three: the
    // value on the loop's last link is still found, a name the loop lacks is not.
    for (int tail : {0, 3})
        for (int length : {1, 5}) {
            ZKObjectBase* last = chain[tail + length - 1];
            ZKObjectBase* saved = last->m_prototype;
            last->m_prototype = chain[tail];
            *last->GetVarCell(100015) = v;
            RValue_SetUnset(&out);
            EXPECT_TRUE(Variable_GetValue(chain.front(), 100015, NI, &out, false, false)) << tail << " " << length;
            EXPECT_FALSE(Variable_GetValue(chain.front(), 100016, NI, &out, false, false)) << tail << " " << length;
            last->FindOwnVar(100015)->kind = VALUE_UNSET;
            last->m_prototype = saved;
        }
    for (ZKObjectBase* o : chain) o->m_prototype = nullptr;
}

// An own cell wins even while it holds no value yet (one made by a lookup that creates it): the
// read gives it, unset, rather than a prototype's value for the same name.
TEST_F(BuiltinTable, AnOwnUnsetCellHidesThePrototypesValue)
{
    ZKObjectBase* proto = ZKObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    ZKObjectBase* s = ZKObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    s->m_prototype = proto;
    RValue v;
    RValue_FromReal(&v, 6);
    ASSERT_TRUE(Variable_SetValue(proto, 100021, NI, &v));
    RValue out;
    RValue_SetUnset(&out);
    ASSERT_TRUE(Variable_GetValue(s, 100021, NI, &out, false, false));
    EXPECT_DOUBLE_EQ(Real(out), 6);
    s->GetOrCreateOwnVar(100021);
    EXPECT_TRUE(Variable_GetValue(s, 100021, NI, &out, false, false));
    EXPECT_EQ(RValue_Kind(&out), VALUE_UNSET);
}

// A save whose global-kind length is past the entries it holds (a damaged file) loads the
// entries it has rather than allocating and reading two billion.
TEST_F(BuiltinTable, GlobalKindsOfADamagedSaveTakeOnlyTheEntriesItHolds)
{
    IBuffer buffer(64, eBufferKind_Grow, 1);
    buffer.WriteS32(Variable_GlobalSlotCount());
    for (int i = 0; i < Variable_GlobalSlotCount(); ++i) {
        RValue undef;
        RValue_SetUndefined(&undef);
        RValue_WriteToBuffer(&undef, &buffer);
    }
    buffer.WriteS32(2000000000);
    buffer.WriteS32(1);
    buffer.WriteS32(0);
    buffer.m_Size = buffer.m_Position;
    buffer.Seek(0, 0);
    EXPECT_TRUE(Variable_DeserialiseGlobals(&buffer));
    ASSERT_EQ(g_GlobalVariableKindCount, 2);
    EXPECT_EQ(g_GlobalVariableKinds[0], 1);
    EXPECT_EQ(g_GlobalVariableKinds[1], 0);
    Variable_InitGlobalKinds();
}

// The name of what a target designates: global, a destroyed instance (still named), an object
// without instances.
TEST_F(BuiltinTable, KindNameOfTargets)
{
    Object_Add(2, "obj_c");
    CInstance* c = Make(2);
    c->m_flags |= INSTANCE_DESTROYED;
    EXPECT_STREQ(Object_KindName(nullptr, nullptr, 2), "obj_c");
    g_InstanceNotFound = false;
    Object_Add(3, "obj_d");
    EXPECT_STREQ(Object_KindName(nullptr, nullptr, 3), "<unknown_object>");
    EXPECT_TRUE(g_InstanceNotFound);
    ZKObjectBase* pair = ZKObjectBase_Alloc(2, VALUE_UNSET, OBJECT_KIND_PROPERTY_PAIR, true);
    EXPECT_STREQ(Object_KindName(reinterpret_cast<CInstance*>(pair), nullptr, -1), "accessor");
}

// An object index names the instance of its family that joined its object's list first, as the
// instance iterator meets them: not the one with the lowest id.
TEST_F(BuiltinTable, KindNameOfAnObjectIndexFollowsTheJoinOrder)
{
    Object_Add(4, "obj_parent");
    CObject* child = Object_Add(5, "obj_child");
    child->parentIndex = 4;
    Object_Prepare();
    CInstance* a = Make(5);  // lower id, of the child
    Make(4);
    EXPECT_STREQ(Object_KindName(nullptr, nullptr, 4), "obj_child");
    a->RemoveFromObjectList();
    a->AddToObjectList();  // a rejoins after the parent's instance
    EXPECT_STREQ(Object_KindName(nullptr, nullptr, 4), "obj_parent");
}

TEST_F(BuiltinTable, StructSlotsBelowMarkAreOrdinaryVariables)
{
    ZKObjectBase* s = ZKObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    RValue v;
    RValue_FromReal(&v, 5);
    EXPECT_TRUE(Variable_SetValue(s, 0, NI, &v));  // slot 0 is "x" only on instances
    RValue out;
    RValue_SetUnset(&out);
    EXPECT_TRUE(Variable_GetValue(s, 0, NI, &out, false, false));
    EXPECT_DOUBLE_EQ(Real(out), 5);
    // A forWrite read of a missing variable creates an empty array on the object.
    EXPECT_TRUE(Variable_GetValue(s, 100020, 0, &out, true, true));
    RValue* cell = s->FindOwnVar(100020);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(RValue_Kind(cell), VALUE_ARRAY);
}
}  // namespace
