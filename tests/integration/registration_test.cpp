// Built-in registration through the runner's groups: every family's names are findable, the
// groups run in their fixed order, the header gates close their names, no name is in the table
// twice, and a second pass (restart) builds the same table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Object.h"
#include "Files/Function/Function_Sound.h"
#include "Files/Run/GameData.h"
#include "Files/Runner/Runner.h"
#include "Files/Runner/Runner_Wiring.h"
#include "tests/support/ChildProcess.h"

namespace {

class RegistrationTest : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override
    {
        // The registration reads the highscores from the save area: keep it in a fresh folder.
        dir = MakeTempDir("zk_int_reg_");
        ASSERT_FALSE(dir.empty());
        setenv("XDG_DATA_HOME", dir.c_str(), 1);
        setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    }
    void TearDown() override
    {
        Function_Clear();
        g_GameHeader = GameHeader();
        RemoveTree(dir);
    }
    // The registration step of the first pass, as the header of a data file triggers it.
    static void RegisterAll(int major = 2, uint32_t infoFlags = 0)
    {
        Function_Clear();
        g_GameHeader = GameHeader();
        g_GameHeader.gameName = "IntegrationRegistration";
        g_GameHeader.major = major;
        g_GameHeader.infoFlags = infoFlags;
        Runner_InstallBuiltinGroups();
        Runner_RegisterFunctions();
    }
    static int Id(const char* name)
    {
        int id = -1;
        Function_Find(name, &id);
        return id;
    }
};

TEST_F(RegistrationTest, EveryFamilyIsFindable)
{
    RegisterAll();
    struct Case {
        const char* family;
        const char* name;
    };
    const Case cases[] = {
        {"runtime internal", "@@NewKSLObject@@"}, {"runtime internal", "@@try_hook@@"},
        {"runtime internal", "$PRINT"},           {"runtime internal", "exception_unhandled_handler"},
        {"script table", "debug_get_callstack"},   {"math", "sqrt"},
        {"arrays", "array_length"},                {"strings", "string_upper"},
        {"random", "random_range"},                {"types", "is_string"},
        {"methods", "method"},                     {"files", "file_text_open_read"},
        {"file names", "filename_ext"},            {"ini", "ini_open"},
        {"json", "json_stringify"},                {"highscores", "highscore_add"},
        {"misc", "show_debug_message"},            {"dates", "date_create_datetime"},
        {"variables", "variable_struct_get"},      {"collector", "gc_collect"},
        {"data structures", "ds_map_create"},      {"data structures", "ds_list_add"},
        {"secure maps", "ds_map_secure_save"},     {"buffers", "buffer_create"},
        {"time sources", "time_source_create"},    {"time sources", "call_later"},
        {"zip", "zip_unzip"},                      {"game", "instance_number"},
        {"game", "instance_create_depth"},         {"system", "device_mouse_x"},
        {"system", "url_open"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.family) + ": " + c.name);
        int id = Id(c.name);
        EXPECT_GE(id, 0);
        EXPECT_LT(id, Function_Count());  // a built-in id, not a script or extension
    }
}

TEST_F(RegistrationTest, GroupsRunInTheirFixedOrder)
{
    RegisterAll();
    // HighScore, Game (runtime internals first), Math, Graphic, File, 3D (the GPU states, then the
    // matrices and lights), Particle, Misc, Time, DS, Buffers (then the vertex buffers), Networking,
    // Shaders (then the vertex formats), Zelk.
    const char* order[] = {"highscore_add", "@@NewKSLObject@@", "instance_number", "sqrt", "draw_sprite",
                           "file_text_open_read", "gpu_set_blendmode", "matrix_get", "part_system_create",
                           "show_debug_message", "time_source_create", "ds_map_create", "buffer_create",
                           "vertex_create_buffer", "network_create_socket", "shader_set", "vertex_format_begin",
                           "url_open"};
    for (size_t i = 1; i < sizeof order / sizeof order[0]; ++i) {
        SCOPED_TRACE(std::string(order[i - 1]) + " before " + order[i]);
        EXPECT_LT(Id(order[i - 1]), Id(order[i]));
    }
}

// The file family registers its lists in one order: binary and text files, files and folders,
// file names, process, ini, HTTP, JSON, zip, then load_csv, each list in its own order.
TEST_F(RegistrationTest, TheFileFamilyRegistersItsListsInOrder)
{
    RegisterAll();
    const char* order[] = {"file_bin_open", "file_bin_write_byte", "file_text_open_from_string", "file_text_writeln",
                           "file_exists", "file_attributes", "filename_name", "filename_change_ext", "parameter_count",
                           "environment_get_variable", "ini_open_from_string", "ini_section_delete", "http_post_string",
                           "http_set_request_crossorigin", "json_encode", "json_parse", "zip_unzip", "zip_unzip_async",
                           "zip_create", "zip_add_file", "zip_save", "load_csv"};
    for (size_t i = 1; i < sizeof order / sizeof order[0]; ++i) {
        SCOPED_TRACE(std::string(order[i - 1]) + " before " + order[i]);
        EXPECT_LT(Id(order[i - 1]), Id(order[i]));
    }
    EXPECT_EQ(Id("zip_unzip"), Id("json_parse") + 1);
    EXPECT_EQ(Id("load_csv"), Id("zip_save") + 1);
}

// The miscellaneous list enters the runtime core's window and call-stack built-ins at their
// places in it, so their ids sit between their neighbours'.
TEST_F(RegistrationTest, TheMiscListHoldsTheWindowAndCallStackBuiltinsInPlace)
{
    RegisterAll();
    const char* runs[][3] = {{"window_handle", "window_device", "show_debug_message"},
                             {"debug_event", "debug_get_callstack", "gif_add_surface"}};
    for (const auto& run : runs) {
        SCOPED_TRACE(run[1]);
        EXPECT_EQ(Id(run[1]), Id(run[0]) + 1);
        EXPECT_EQ(Id(run[2]), Id(run[1]) + 1);
    }
}

TEST_F(RegistrationTest, NoNameIsInTheTableTwice)
{
    RegisterAll();
    std::map<std::string, int> seen;
    for (int i = 0; i < Function_Count(); ++i) {
        const char* name = nullptr;
        BuiltinFunctionPtr fn = nullptr;
        int argc = 0;
        Function_GetEntry(i, &name, &fn, &argc);
        ASSERT_NE(name, nullptr) << "entry " << i;
        EXPECT_NE(fn, nullptr) << name;
        auto [it, fresh] = seen.emplace(name, i);
        // The one name the stub list gives twice keeps both entries.
        if (std::string(name) == "psn_account_id_for_pad") continue;
        EXPECT_TRUE(fresh) << name << " at " << it->second << " and " << i;
    }
    int first = -1;
    ASSERT_TRUE(Function_Find("psn_account_id_for_pad", &first));
    EXPECT_EQ(first, seen["psn_account_id_for_pad"]);
    // The table is already free of copies: a second pass over it drops nothing.
    EXPECT_TRUE(Runner_DropDuplicateBuiltins().empty());
}

// In the full table the sound group's entries follow the data-structure group's last entry
// directly, as one run in the group's own order with its own functions and argument counts, so
// their ids are the group's positions counted from there.
TEST_F(RegistrationTest, TheSoundGroupFollowsTheDataStructureGroupAsOneRun)
{
    RegisterAll();
    const int first = Id("MCI_command");
    ASSERT_GE(first, 0);
    EXPECT_EQ(first, Id("ds_grid_to_mp_grid") + 1);
    EXPECT_EQ(Id("db_to_lin"), first + 115);
    struct Entry {
        std::string name;
        BuiltinFunctionPtr fn;
        int argc;
    };
    std::vector<Entry> full;
    for (int i = first; i < first + 116; ++i) {
        const char* name = nullptr;
        BuiltinFunctionPtr fn = nullptr;
        int argc = 0;
        Function_GetEntry(i, &name, &fn, &argc);
        full.push_back({name ? name : "", fn, argc});
    }
    Function_Clear();
    Function_Sound_Register();
    ASSERT_EQ(Function_Count(), 116);
    for (int i = 0; i < 116; ++i) {
        const char* name = nullptr;
        BuiltinFunctionPtr fn = nullptr;
        int argc = 0;
        Function_GetEntry(i, &name, &fn, &argc);
        SCOPED_TRACE(name);
        EXPECT_EQ(full[static_cast<size_t>(i)].name, name) << "entry " << first + i;
        EXPECT_EQ(full[static_cast<size_t>(i)].fn, fn);
        EXPECT_EQ(full[static_cast<size_t>(i)].argc, argc);
    }
}

TEST_F(RegistrationTest, ObjectSemanticsBuiltinsAreEnteredOnceWithTheSemanticsFunctions)
{
    RegisterAll();
    struct Case {
        const char* name;
        BuiltinFunctionPtr expected;
    };
    const Case cases[] = {{"@@NewKSLObject@@", F_NewKSLObject}, {"@@typeof@@", F_TypeOf}, {"@@instanceof@@", F_InstanceOf}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const char* name = nullptr;
        BuiltinFunctionPtr fn = nullptr;
        int argc = 0;
        Function_GetEntry(Id(c.name), &name, &fn, &argc);
        EXPECT_EQ(fn, c.expected);
    }
}

TEST_F(RegistrationTest, HeaderGatesCloseTheirNames)
{
    struct Case {
        int major;
        uint32_t infoFlags;
        const char* name;
        bool registered;
    };
    const Case cases[] = {
        {1, 0, "gc_collect", false},      {2, 0, "gc_collect", true},         {1, 0, "gc_get_stats", false},
        {2, 0x1000, "external_define", false}, {2, 0, "external_define", true}, {1, 0x1000, "external_call", false},
        {1, 0x1000, "sqrt", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " major " + std::to_string(c.major) + " flags " + std::to_string(c.infoFlags));
        RegisterAll(c.major, c.infoFlags);
        EXPECT_EQ(Id(c.name) >= 0, c.registered);
    }
}

TEST_F(RegistrationTest, ASecondPassBuildsTheSameTable)
{
    RegisterAll();
    const int count = Function_Count();
    const int sqrtId = Id("sqrt"), mapId = Id("ds_map_create");
    RegisterAll();
    EXPECT_EQ(Function_Count(), count);
    EXPECT_EQ(Id("sqrt"), sqrtId);
    EXPECT_EQ(Id("ds_map_create"), mapId);
}

void FnA(RValue&, CInstance*, CInstance*, int, RValue*) {}
void FnB(RValue&, CInstance*, CInstance*, int, RValue*) {}
void FnC(RValue&, CInstance*, CInstance*, int, RValue*) {}

TEST_F(RegistrationTest, DuplicatePassKeepsTheFirstEntryOfEachName)
{
    Function_Clear();
    Function_Add("dup_a", FnA, 1, false);
    Function_Add("dup_b", FnB, 2, false);
    Function_Add("dup_a", FnC, 3, false);
    Function_Add("dup_b", FnC, 0, false);
    Function_Add("dup_c", FnC, -1, false);
    EXPECT_EQ(Runner_DropDuplicateBuiltins(), (std::vector<std::string>{"dup_a", "dup_b"}));
    ASSERT_EQ(Function_Count(), 3);
    const char* names[] = {"dup_a", "dup_b", "dup_c"};
    const BuiltinFunctionPtr fns[] = {FnA, FnB, FnC};
    const int argcs[] = {1, 2, -1};
    for (int i = 0; i < 3; ++i) {
        const char* name = nullptr;
        BuiltinFunctionPtr fn = nullptr;
        int argc = 0;
        Function_GetEntry(i, &name, &fn, &argc);
        EXPECT_STREQ(name, names[i]);
        EXPECT_EQ(fn, fns[i]);
        EXPECT_EQ(argc, argcs[i]);
    }
}

}  // namespace
