// The miscellaneous built-ins: registration order and gates, debug output on standard output,
// collector control, game speed and alarms, extension options and native functions.
#include <cmath>
#include <string>
#include <vector>

#include "builtins_fixture.h"
#include "Files/Function/Function_Event.h"
#include "Files/Function/Function_Extension.h"
#include "Files/Function/Function_Misc.h"

namespace {

// Only needs to be a non-null handler for the gif_ names: registration leaves them out while their
// handlers are null. No test calls it.
void Dummy(RValue&, CInstance*, CInstance*, int, RValue*) {}

// The runtime core's window_device and debug_get_callstack are entered here, among the others.
const char* const kMiscOrder[] = {
    "event_inherited", "event_perform", "event_perform_async", "event_user", "event_perform_object",
    "external_define", "external_call", "external_free", "window_handle", "window_device",
    "show_debug_message", "show_debug_message_ext", "show_debug_overlay", "debug_event", "debug_get_callstack",
    "gif_add_surface", "gif_save", "gif_save_buffer", "gif_open", "alarm_set", "alarm_get",
    "variable_global_exists", "variable_global_get", "variable_global_set", "variable_instance_exists",
    "variable_instance_get", "variable_instance_set", "variable_instance_get_names", "variable_instance_names_count",
    "variable_struct_exists", "variable_struct_get", "variable_struct_set", "variable_struct_set_pre",
    "variable_struct_set_post", "variable_struct_get_names", "variable_struct_names_count", "variable_struct_remove",
    "variable_clone", "variable_get_hash", "struct_exists", "struct_get", "struct_get_from_hash", "struct_set",
    "struct_set_from_hash", "struct_get_names", "struct_names_count", "struct_remove", "struct_foreach", "static_get",
    "static_set", "gc_collect", "gc_enable", "gc_is_enabled", "gc_get_stats", "gc_target_frame_time",
    "gc_get_target_frame_time", "clipboard_has_text", "clipboard_set_text", "clipboard_get_text",
    "date_current_datetime", "date_create_datetime", "date_valid_datetime", "date_inc_year", "date_inc_month",
    "date_inc_week", "date_inc_day", "date_inc_hour", "date_inc_minute", "date_inc_second", "date_get_year",
    "date_get_month", "date_get_week", "date_get_day", "date_get_hour", "date_get_minute", "date_get_second",
    "date_get_weekday", "date_get_day_of_year", "date_get_hour_of_year", "date_get_minute_of_year",
    "date_get_second_of_year", "date_year_span", "date_month_span", "date_week_span", "date_day_span",
    "date_hour_span", "date_minute_span", "date_second_span", "date_compare_datetime", "date_compare_date",
    "date_compare_time", "date_date_of", "date_time_of", "date_datetime_string", "date_date_string",
    "date_time_string", "date_days_in_month", "date_days_in_year", "date_leap_year", "date_is_today",
    "date_set_timezone", "date_get_timezone", "game_set_speed", "game_get_speed", "extension_exists",
    "extension_get_version", "extension_get_options", "extension_get_option_count", "extension_get_option_names",
    "extension_get_option_value"};

// The names a registration adds to the table.
std::vector<std::string> Registered() {
    // Entries are appended to one table, and registering again adds the names again. Taking the
    // count first therefore leaves out what the fixture or an earlier call in the same test
    // entered.
    int before = Function_Count();
    Function_Misc_Register();
    std::vector<std::string> names;
    for (int i = before; i < Function_Count(); ++i) names.push_back(Function_Entry(i)->name);
    return names;
}

// rfind with start 0 can match only at the beginning, so this is a prefix test. In kMiscOrder it
// picks out 4 gif_, 6 gc_ and 3 external_ names, 13 in all.
bool IsGated(const std::string& n) {
    return n.rfind("gif_", 0) == 0 || n.rfind("gc_", 0) == 0 || n.rfind("external_", 0) == 0;
}

}  // namespace

// Adds nothing to the shared fixture; it only gives these tests a suite name of their own.
class MiscTest : public BuiltinsTest {};

TEST_F(MiscTest, RegistrationEntersTheNamesInOrderAndHonoursTheGates) {
    // The handlers have to be set before registering, since registration decides then whether the
    // gif_ names go in.
    Function_Misc_SetGifBuiltins(Dummy, Dummy, Dummy, Dummy);
    std::vector<std::string> all = Registered();
    EXPECT_EQ(all.size(), 110u);
    // Comparing whole vectors checks the order as well as the names, so a new built-in must be put
    // at its own place in kMiscOrder and raise the three counts in this test.
    EXPECT_EQ(all, std::vector<std::string>(std::begin(kMiscOrder), std::end(kMiscOrder)));
    // The names of one family share one function.
    const std::vector<std::vector<const char*>> shared = {
        {"variable_instance_exists", "variable_struct_exists", "struct_exists"},
        {"variable_instance_get", "variable_struct_get", "struct_get"},
        {"variable_instance_set", "variable_struct_set", "struct_set"},
        {"variable_instance_get_names", "variable_struct_get_names", "struct_get_names"},
        {"variable_instance_names_count", "variable_struct_names_count", "struct_names_count"},
        {"variable_struct_remove", "struct_remove"}};
    // A name that is not in the table gives null instead of reading an entry with id -1.
    auto functionOf = [](const char* name) {
        int id = -1;
        return Function_Find(name, &id) ? Function_Entry(id)->function : nullptr;
    };
    for (const auto& family : shared)
        for (const char* name : family) {
            // Without this check a family whose names were all missing would pass, because null
            // equals null in the comparison that follows.
            EXPECT_NE(functionOf(name), nullptr) << name;
            EXPECT_EQ(functionOf(name), functionOf(family[0])) << name;
        }
    // These values close all three gated families at once. The other names must keep their
    // relative order, and 110 - 13 leaves 97.
    Function_Misc_SetGates(1, 0x1000);
    std::vector<std::string> closed = Registered();
    std::vector<std::string> expect;
    for (const char* n : kMiscOrder)
        if (!IsGated(n)) expect.push_back(n);
    EXPECT_EQ(closed, expect);
    EXPECT_EQ(closed.size(), 97u);
    // Opens the gates again but takes the GIF handlers away, so the gc_ and external_ names return
    // and the gif_ ones do not: 110 - 4 = 106.
    Function_Misc_SetGates(2, 0);
    Function_Misc_SetGifBuiltins(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(Registered().size(), 106u);
}

TEST_F(MiscTest, ShowDebugMessageWritesToStandardOutput) {
    testing::internal::CaptureStdout();
    // With a single argument the text is printed as it stands, so "{0}" survives. Placeholders are
    // filled only when values follow, as in the next call.
    Call("show_debug_message", {Str("a {0}")});
    Call("show_debug_message", {Str("{0} + {1}!"), Real(2), Str("x")});
    Call("show_debug_message", {Reals({1, 2})});
    // The _ext form takes its values from an array: {1} is "b" and {0} is "a", which gives "ba".
    // Each message ends with one newline.
    Call("show_debug_message_ext", {Str("{1}{0}"), Arr({Str("a"), Str("b")})});
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "a {0}\n2 + x!\n[ 1,2 ]\nba\n");
    // A long message must come out whole. The marks at indexes 1022 and 2999 make a lost or
    // shifted character visible in what would otherwise be a uniform run.
    std::string big(3000, 'q');
    big[1022] = 'A';
    big[2999] = 'Z';
    testing::internal::CaptureStdout();
    Call("show_debug_message", {Str(big.c_str())});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), big + "\n");
    // The error names string_build_ext and not the built-in that was called; the check holds the
    // text exactly as reported.
    Call("show_debug_message_ext", {Real(1), Arr({})});
    EXPECT_EQ(OnlyError(), "string_build_ext :: argument 0 is not a string");
}

TEST_F(MiscTest, CollectorControl) {
    Call("gc_target_frame_time", {Real(-5)});
    Value t = Call("gc_get_target_frame_time", {});
    // The kind is checked because v.v64 is the member to read only when the value is an int64. The
    // -5 set above is stored as 0.
    EXPECT_EQ(KindOf(t), VALUE_INT64);
    EXPECT_EQ(t.v.v64, 0);
    Call("gc_target_frame_time", {Real(100)});
    // The flag is read after each change, so both of its states are seen, and the collector ends
    // the test enabled.
    Call("gc_enable", {Bool(false)});
    EXPECT_EQ(Num(Call("gc_is_enabled", {})), 0);
    Call("gc_enable", {Bool(true)});
    EXPECT_EQ(Num(Call("gc_is_enabled", {})), 1);
    Value stats = Call("gc_get_stats", {});
    // An assertion that stops the test, since the lookups below make sense only on a struct.
    ASSERT_EQ(KindOf(stats), VALUE_OBJECT);
    EXPECT_EQ(Num(Call("struct_get", {stats, Str("num_generations")})), 5);
    // The array has one entry for each generation, so its length has to agree with
    // num_generations.
    EXPECT_EQ(ArrayOf(Call("struct_get", {stats, Str("num_objects_in_generation")}))->m_length, 5);
    // The true second argument asks for quiet counts: they come back in a struct and the captured
    // output stays empty.
    testing::internal::CaptureStdout();
    Value counts = Call("debug_event", {Str("ResourceCounts"), Bool(true)});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Every kind's counts are there, the audio emitters' too, whoever fills them in.
    for (const char* key : {"listCount", "bufferArrayAllocatedSize", "surfaceCount", "audioEmitterCount",
                            "audioEmitterMaxIndex", "audioEmitterArrayAllocatedSize", "partTypeMaxIndex", "timelineCount"})
        EXPECT_EQ(Num(Call("struct_exists", {counts, Str(key)})), 1) << key;
    Value mem = Call("debug_event", {Str("GetUsedMem")});
    // The amount differs from run to run, so only its being above zero can be checked.
    EXPECT_GT(Num(Call("struct_get", {mem, Str("usedMem")})), 0);
}

TEST_F(MiscTest, GameSpeedAndAlarms) {
    // The second argument picks the unit: 0 is frames per second, 1 is microseconds per frame.
    // Setting 30 in one and reading the other gives 1000000 / 30 = 33333.333.
    Call("game_set_speed", {Real(30), Real(0)});
    EXPECT_NEAR(Num(Call("game_get_speed", {Real(1)})), 33333.333, 0.001);
    Call("game_set_speed", {Real(16667), Real(1)});
    // The same conversion the other way: 1000000 / 16667 is about 59.9988, within the 0.001
    // allowed.
    EXPECT_NEAR(Num(Call("game_get_speed", {Real(0)})), 59.998, 0.001);
    Call("game_set_speed", {Real(-1), Real(0)});
    EXPECT_EQ(OnlyError(), "game_set_speed() - game time can't run backwards");
    // The speed is kept between calls, so the test ends by setting an ordinary one.
    Call("game_set_speed", {Real(60), Real(0)});
    EXPECT_EQ(Num(Call("alarm_get", {Real(12)})), -1);
}

TEST_F(MiscTest, ExtensionOptions) {
    // An unknown extension is a plain 0 and not an error, so a game may ask before using one.
    EXPECT_EQ(Num(Call("extension_exists", {Str("nope")})), 0);
    EXPECT_TRUE(Errors().empty());
    // Option values are handed over as text and converted when read: "True" comes back as a
    // VALUE_BOOL and "2.5" as the number 2.5.
    int pkg = Extension_AddPackage("pkg", "1.2.0", {{"flag", 0, "True"}, {"speed", 1, "2.5"}, {"name", 2, "zk"}});
    EXPECT_GE(pkg, 0);
    EXPECT_EQ(Num(Call("extension_exists", {Str("pkg")})), 1);
    EXPECT_EQ(StrOf(Call("extension_get_version", {Str("pkg")})), "1.2.0");
    EXPECT_EQ(Num(Call("extension_get_option_count", {Str("pkg")})), 3);
    Value flag = Call("extension_get_option_value", {Str("pkg"), Str("flag")});
    EXPECT_EQ(KindOf(flag), VALUE_BOOL);
    // These two are called directly from C++ and must see the same packages as the built-ins do.
    EXPECT_EQ(Extension_GetOptionReal("pkg", "speed"), 2.5);
    EXPECT_EQ(Extension_GetOptionString("pkg", "name"), "zk");
    Value opts = Call("extension_get_options", {Str("pkg")});
    EXPECT_EQ(StrOf(Call("struct_get", {opts, Str("name")})), "zk");
    // The package "pkg" is still present here, so the undefined result comes from the unknown name
    // and not from an empty table.
    EXPECT_EQ(KindOf(Call("extension_get_option_value", {Str("none"), Str("flag")})), VALUE_UNDEFINED);
    // Packages stay until they are cleared; without this "pkg" would outlast the test.
    Extension_ClearPackages();
    Call("extension_exists", {Str("a"), Str("b")});
    EXPECT_EQ(OnlyError(), "extension_exists() - requires one argument to be passed in");
}

TEST_F(MiscTest, NativeFunctions) {
    // The arguments are library, function, calling convention, result type, argument count and
    // then one type for each argument, 0 for a number and 1 for a string. The first case announces
    // 1 argument but gives no type; the second gives all 5 types, the third being a string; the
    // last is consistent and fails only when the function is defined.
    struct Case { std::vector<Value> args; const char* error; };
    const std::vector<Case> cases = {
        {{Str("libm.so.6"), Str("hypot"), Real(0), Real(0), Real(1)}, "Wrong number of arguments to external_define()"},
        {{Str("libm.so.6"), Str("f"), Real(0), Real(0), Real(5), Real(0), Real(0), Real(1), Real(0), Real(0)},
         "DLL functions with more than 4 arguments cannot have string arguments"},
        {{Str("libm.so.6"), Str("no_such_function"), Real(0), Real(0), Real(0)}, "Error defining an external function."},
    };
    for (const Case& c : cases) {
        // Each case must report exactly its own error, so those of the case before are dropped.
        Errors().clear();
        EXPECT_EQ(Num(CallV("external_define", c.args)), -1);
        EXPECT_EQ(OnlyError(), c.error);
    }
    // Libraries load only from the program folder: a system library named for the platform's
    // search is refused (the extension tests load a library of their own).
    Errors().clear();
    // Two arguments are announced and two types given, so the call passes the argument checks and
    // the refusal comes from loading the library.
    Value hypot = Call("external_define", {Str("libm.so.6"), Str("hypot"), Real(0), Real(0), Real(2), Real(0), Real(0)});
    EXPECT_EQ(Num(hypot), -1);
    EXPECT_EQ(OnlyError(), "Error defining an external function.");
    // The id -1 is what a failed external_define returns, and calling it gives -1 again. An id
    // that no definition has, such as 100000, gives 0.
    EXPECT_EQ(Num(Call("external_call", {Real(-1)})), -1);
    EXPECT_EQ(Num(Call("external_call", {Real(100000), Real(3)})), 0);
    // The id is read like any argument: a call without one reports it, and id 0 names nothing.
    Errors().clear();
    EXPECT_EQ(Num(Call("external_call", {})), 0);
    EXPECT_EQ(OnlyError(), "external_call argument 1 incorrect type (undefined) expecting a Number (ZKGI32)");
}

namespace {
// Both recorders write to this one list, so its order is the order in which the events were
// dispatched.
std::vector<std::string> g_events;
// Takes the place of the game loop's dispatch to an instance's own event. The instances are
// ignored; only the event's type and number are logged, as "own 7,13".
void RecordOwn(CInstance*, CInstance*, int type, int number) {
    g_events.push_back("own " + std::to_string(type) + "," + std::to_string(number));
}
// Logs a dispatch to a named object's event as "object 9:1,2", which keeps it apart from the "own"
// entries.
void RecordObject(CInstance*, CInstance*, int object, int type, int number) {
    g_events.push_back("object " + std::to_string(object) + ":" + std::to_string(type) + "," + std::to_string(number));
}
// Reports that event 3,0 of object 5 is running. event_inherited needs this to know which event to
// pass on and whose parent to look up.
bool CurrentEvent(int* object, int* type, int* number) {
    *object = 5;
    *type = 3;
    *number = 0;
    return true;
}
// Object 5 is the only one that exists, matching CurrentEvent, and its parent is 2.
bool ObjectExists(int object) { return object == 5; }
int ObjectParent(int) { return 2; }
}  // namespace

TEST_F(MiscTest, EventsGoThroughTheGameLoopServices) {
    // The services are global function pointers, so they must be set before the built-ins that
    // dispatch through them are called.
    g_pfnEventPerformOwn = RecordOwn;
    g_pfnEventPerformObject = RecordObject;
    g_events.clear();
    // User events are numbered from 10 within type 7, so user event 3 is logged as 7,13.
    // event_perform passes its numbers on unchanged.
    Call("event_user", {Real(3)});
    Call("event_perform", {Real(7), Real(4)});
    Call("event_perform_object", {Real(9), Real(1), Real(2)});
    // Called before the current-event service is set, so there is no event to inherit from: it
    // reports an error and logs nothing.
    Call("event_inherited", {});
    EXPECT_EQ(OnlyError(), "Attempt to dispatch event on non-instance object");
    g_pfnEventCurrent = CurrentEvent;
    g_pfnObjectExists = ObjectExists;
    g_pfnObjectParent = ObjectParent;
    // The running event is 3,0 of object 5, whose parent is 2, so the log gets "object 2:3,0".
    Call("event_inherited", {});
    EXPECT_EQ(g_events, (std::vector<std::string>{"own 7,13", "own 7,4", "object 9:1,2", "object 2:3,0"}));
    // Pointers left set would send the events of later tests to these recorders.
    g_pfnEventPerformOwn = nullptr;
    g_pfnEventPerformObject = nullptr;
    g_pfnEventCurrent = nullptr;
    g_pfnObjectExists = nullptr;
    g_pfnObjectParent = nullptr;
}
