// The runner with recorded input: a run recorded with -record plays back with -playback into the
// same instance state in a game that makes no input of its own, and so does one cut inside its
// last frame;
// a raw recording made here drives the mouse events (positions are not in it, and a record cut
// short is still read); a script playback of a missing file starts all the same.
#include <sys/stat.h>
#include "Platform/Sanitizers.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "Files/IO/IO_Main.h"
#include "Files/IO/InputRecorder.h"
#include "Host/Image/Host_Image.h"
#include "tests/support/RunnerGame.h"

namespace {
using namespace rungame;

class RunnerInput : public RunnerTestBase {
protected:
    RunnerInput() : RunnerTestBase("zk_input_rrec_") {}
};

// if (n == value) { body }
void IfN(VMAssembler& a, double value, const std::function<void(VMAssembler&)>& body)
{
    const int skip = a.Label();
    a.PushV(-1, "n").PushD(value).Set(3, VMT_DOUBLE, VMT_VAR).Bf(skip);
    body(a);
    a.Bind(skip);
}

// A game that counts frames, presses A in frame 3 and lets it go in frame 5 (when inject is
// set), and shows its state in frame 8 before it ends. Key Press A adds 10, Key Release A 100.
void KeyGame(Game& g, bool inject)
{
    g.header.major = 2;
    g.Object("obj_main", {
        {EV_CREATE, 0, [](VMAssembler& a) { Set(a, -1, "n", D(0)); Set(a, -1, "x", D(0)); }},
        {EV_STEP, 0, [inject](VMAssembler& a) {
             a.PushV(-1, "n").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "n");
             if (inject) {
                 IfN(a, 3, [](VMAssembler& b) { Do(b, "keyboard_key_press", {D(65)}); });
                 IfN(a, 5, [](VMAssembler& b) { Do(b, "keyboard_key_release", {D(65)}); });
             }
             IfN(a, 8, [](VMAssembler& b) {
                 Print(b, "state {0}", {V(-1, "x")});
                 Do(b, "game_end");
             });
         }},
        {9, 65, [](VMAssembler& a) { a.PushV(-1, "x").PushD(10).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "x"); }},
        {10, 65, [](VMAssembler& a) { a.PushV(-1, "x").PushD(100).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "x"); }},
    });
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
}

long FileSize(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// A shown virtual key is a white rectangle over the frame, also one shown after its deletion; a
// hidden one draws nothing.
TEST_F(RunnerInput, ShownVirtualKeysAreDrawnOverTheFrame)
{
    Game g;
    g.header.major = 2;
    g.header.windowWidth = 64;
    g.header.windowHeight = 64;
    g.Object("obj_main", {
        {EV_CREATE, 0, [](VMAssembler& a) {
             Set(a, -1, "n", D(0));
             Do(a, "virtual_key_show", {Result("virtual_key_add", {D(8), D(16), D(20), D(10), D(65)})});
             Result("virtual_key_add", {D(40), D(40), D(10), D(10), D(66)})(a);
             a.Popz(VMT_VAR);
             // A key shown after its deletion is drawn all the same: the shown bit alone counts.
             Set(a, -1, "gone", Result("virtual_key_add", {D(40), D(4), D(10), D(10), D(67)}));
             Do(a, "virtual_key_delete", {V(-1, "gone")});
             Do(a, "virtual_key_show", {V(-1, "gone")});
         }},
        {EV_STEP, 0, [](VMAssembler& a) {
             a.PushV(-1, "n").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "n");
             // The frame target still holds the previous frame, keys included.
             IfN(a, 3, [](VMAssembler& b) { Do(b, "screen_save", {S("keys.png")}); });
             IfN(a, 4, [](VMAssembler& b) { Do(b, "game_end"); });
         }},
    });
    datafile::RoomSpec r;
    r.width = 64;
    r.height = 64;
    r.backgroundColour = 0;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "keys ", {"-noerrors"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    ASSERT_EQ(run.child.exitCode, 0) << run.all;
    std::ifstream in(dir + "/xdg/" + g.header.gameName + "/keys.png", std::ios::binary);
    const std::vector<uint8_t> png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<uint8_t> rgba;
    int w = 0, h = 0;
    ASSERT_TRUE(HostImage_DecodePng(png.data(), png.size(), rgba, w, h)) << run.all;
    ASSERT_EQ(w, 64);
    ASSERT_EQ(h, 64);
    auto red = [&](int x, int y) { return static_cast<int>(rgba[(static_cast<size_t>(y) * w + x) * 4]); };
    struct Case {
        int x, y, value;
    };
    const Case cases[] = {{9, 17, 255}, {27, 25, 255}, {18, 20, 255},  // inside the shown key
                          {6, 20, 0},   {30, 20, 0},   {18, 28, 0},    // beside it
                          {45, 45, 0},                                 // the hidden key
                          {45, 8, 255}};                               // shown after its deletion
    for (const Case& c : cases) EXPECT_EQ(red(c.x, c.y), c.value) << c.x << "," << c.y;
}

// A slot is free only while its flags are 0: a deleted key that was shown afterwards holds its
// slot, and the next keys take the slots after it.
TEST_F(RunnerInput, AddTakesTheFirstSlotWhoseFlagsAreZero)
{
    Game g;
    g.header.major = 2;
    g.Object("obj_main", {
        {EV_CREATE, 0, [](VMAssembler& a) {
             Set(a, -1, "first", Result("virtual_key_add", {D(0), D(0), D(8), D(8), D(65)}));
             Do(a, "virtual_key_delete", {V(-1, "first")});
             Do(a, "virtual_key_show", {V(-1, "first")});
             Set(a, -1, "again", Result("virtual_key_add", {D(0), D(0), D(8), D(8), D(66)}));
             Set(a, -1, "next", Result("virtual_key_add", {D(0), D(0), D(8), D(8), D(67)}));
             Print(a, "keys {0} {1} {2}", {V(-1, "first"), V(-1, "again"), V(-1, "next")});
             Do(a, "game_end");
         }},
    });
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "keys ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"keys 1 2 3"})) << run.all;
}

TEST_F(RunnerInput, ARecordingPlaysBackIntoTheSameState)
{
    const std::string recording = dir + "/keys.rec";
    Game live;
    KeyGame(live, true);
    RunResult a = RunGame(live, dir, "state", {"-record", recording});
    ASSERT_EQ(a.child.exitCode, 0) << a.all;
    ASSERT_EQ(a.lines, (std::vector<std::string>{"state 110"})) << a.all;
    const long size = FileSize(recording);
    ASSERT_GT(size, 0);
    EXPECT_EQ(size % INPUT_RAW_RECORD_SIZE, 0);
    EXPECT_GE(size / INPUT_RAW_RECORD_SIZE, 8);

    // The quiet game changes state only through the recording.
    Game quiet;
    KeyGame(quiet, false);
    RunResult b = RunGame(quiet, dir, "state", {"-playback", recording});
    EXPECT_EQ(b.lines, (std::vector<std::string>{"state 110"})) << b.all;
    // A playback file that cannot be opened plays nothing, without a word.
    Game quiet2;
    KeyGame(quiet2, false);
    RunResult c = RunGame(quiet2, dir, "state", {"-playback", dir + "/none.rec"});
    EXPECT_EQ(c.lines, (std::vector<std::string>{"state 0"})) << c.all;
    EXPECT_EQ(c.all.find("none.rec"), std::string::npos) << c.all;

    // A recording cut inside its last frame replays its frames, the cut one over the frame copy.
    {
        std::ifstream in(recording, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream out(dir + "/cut.rec", std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size() - 10));
    }
    Game quiet3;
    KeyGame(quiet3, false);
    RunResult d = RunGame(quiet3, dir, "state", {"-playback", dir + "/cut.rec"});
    EXPECT_EQ(d.lines, (std::vector<std::string>{"state 110"})) << d.all;
}

// A script playback of a file that is not there still starts: each frame says it has nothing
// to play, and a recording asked for meanwhile is refused.
TEST_F(RunnerInput, AScriptPlaybackOfAMissingFileStillStarts)
{
    Game g;
    g.header.major = 2;
    g.Object("obj_main", {
        {EV_CREATE, 0, [](VMAssembler& a) {
             Set(a, -1, "n", D(0));
             Do(a, "vqp_input_playback", {S("missing.rec")});
         }},
        {EV_STEP, 0, [](VMAssembler& a) {
             a.PushV(-1, "n").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "n");
             IfN(a, 2, [](VMAssembler& b) { Do(b, "vqp_record_input_playback", {D(4)}); });
             IfN(a, 3, [](VMAssembler& b) {
                 Print(b, "done {0}", {V(-1, "n")});
                 Do(b, "game_end");
             });
         }},
    });
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult res = RunGame(g, dir, "done");
    EXPECT_EQ(res.child.exitCode, 0) << res.all;
    EXPECT_EQ(res.lines, (std::vector<std::string>{"done 3"})) << res.all;
    EXPECT_NE(res.all.find("Unable to load file unable to playback input missing.rec"), std::string::npos) << res.all;
    EXPECT_NE(res.all.find("Unable to find PlayBuffer, can't playback frame"), std::string::npos) << res.all;
    EXPECT_NE(res.all.find("Input already playing back, can't record"), std::string::npos) << res.all;
}

// A script recording keeps whatever flags it was started with; its playback reads the parts the
// flags name (here the keyboard), whatever other bits the flags carry.
TEST_F(RunnerInput, AScriptRecordingWithFurtherFlagBitsPlaysBack)
{
    for (const double flags : {4.0, 12.0, 252.0, 1028.0}) {
        Game g;
        g.header.major = 2;
        g.Object("obj_main", {
            {EV_CREATE, 0, [](VMAssembler& a) { Set(a, -1, "n", D(0)); Set(a, -1, "x", D(0)); }},
            {EV_STEP, 0, [flags](VMAssembler& a) {
                 a.PushV(-1, "n").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "n");
                 IfN(a, 1, [flags](VMAssembler& b) { Do(b, "vqp_record_input_playback", {D(flags)}); });
                 IfN(a, 3, [](VMAssembler& b) { Do(b, "keyboard_key_press", {D(65)}); });
                 IfN(a, 5, [](VMAssembler& b) { Do(b, "keyboard_key_release", {D(65)}); });
                 IfN(a, 9, [](VMAssembler& b) {
                     Print(b, "keys recorded {0}", {V(-1, "x")});
                     Do(b, "vqp_save_input_playback", {S("keys.rec")});
                     Do(b, "vqp_input_playback", {S("keys.rec")});
                 });
                 IfN(a, 30, [](VMAssembler& b) {
                     Print(b, "keys state {0}", {V(-1, "x")});
                     Do(b, "game_end");
                 });
             }},
            {9, 65, [](VMAssembler& a) { a.PushV(-1, "x").PushD(10).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "x"); }},
            {10, 65, [](VMAssembler& a) { a.PushV(-1, "x").PushD(100).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "x"); }},
        });
        datafile::RoomSpec r;
        r.instances = {{.objectIndex = 0, .id = 100001}};
        g.rooms = {r};
        RunResult res = RunGame(g, dir, "keys ");
        EXPECT_EQ(res.child.exitCode, 0) << res.all;
        // The replayed press and release count once more.
        EXPECT_EQ(res.lines, (std::vector<std::string>{"keys recorded 110", "keys state 220"})) << "flags " << flags << "\n"
                                                                                      << res.all;
        EXPECT_NE(res.all.find("Found input playback of"), std::string::npos) << res.all;
    }
}

TEST_F(RunnerInput, ARawRecordingDrivesTheMouseEvents)
{
    // Frames: nothing; left button pressed at (100, 50); the wheel turned up; nothing. The mouse
    // events run before the Step that counts the frame. The record does not hold the mouse
    // position (only the window-position copy), so the mouse stays where it was.
    std::vector<uint8_t> bytes;
    IO_Reset();
    auto frame = [&](const std::function<void(InputState&)>& set) {
        InputState saved = g_InputStep;
        std::memset(&g_InputStep, 0, sizeof g_InputStep);
        set(g_InputStep);
        uint8_t record[INPUT_RAW_RECORD_SIZE];
        InputRaw_EncodeFrame(record);
        bytes.insert(bytes.end(), record, record + sizeof record);
        g_InputStep = saved;
    };
    frame([](InputState&) {});
    frame([](InputState& f) {
        f.held[0] = f.pressed[0] = 1;
        f.currentButton[0] = f.lastButton[0] = 1;
        f.windowX = 100;
        f.windowY = 50;
    });
    frame([](InputState& f) {
        f.wheelUp[0] = 1;
        f.windowX = 100;
        f.windowY = 50;
    });
    frame([](InputState&) {});
    ASSERT_TRUE(WriteFileBytes(dir + "/mouse.rec", bytes));

    Game g;
    g.header.major = 2;
    g.Object("obj_main", {
        {EV_CREATE, 0, [](VMAssembler& a) { Set(a, -1, "n", D(0)); }},
        {EV_STEP, 0, [](VMAssembler& a) {
             a.PushV(-1, "n").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "n");
             IfN(a, 6, [](VMAssembler& b) { Do(b, "game_end"); });
         }},
        {6, 53, [](VMAssembler& a) {
             Print(a, "ev click {0} {1} {2}", {V(-1, "n"), V(-1, "mouse_x"), V(-1, "mouse_y")});
         }},
        {6, 60, [](VMAssembler& a) { Print(a, "ev wheel {0}", {V(-1, "n")}); }},
    });
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult res = RunGame(g, dir, "ev", {"-playback", dir + "/mouse.rec"});
    EXPECT_EQ(res.child.exitCode, 0) << res.all;
    EXPECT_EQ(res.lines, (std::vector<std::string>{"ev click 1 0 0", "ev wheel 2"})) << res.all;

    // Cut inside the press record: what it holds is read over the frame copy, so the press counts.
    bytes.resize(2 * INPUT_RAW_RECORD_SIZE - 10);
    ASSERT_TRUE(WriteFileBytes(dir + "/cut.rec", bytes));
    RunResult cut = RunGame(g, dir, "ev", {"-playback", dir + "/cut.rec"});
    EXPECT_EQ(cut.child.exitCode, 0) << cut.all;
    EXPECT_EQ(cut.lines, (std::vector<std::string>{"ev click 1 0 0"})) << cut.all;
}

TEST_F(RunnerInput, AClickInARecordingIsATap)
{
    // One frame with the left button down at (50, 60), the next with it released.
    std::vector<uint8_t> bytes;
    IO_Reset();
    auto frame = [&](bool down, bool released) {
        InputState saved = g_InputStep;
        std::memset(&g_InputStep, 0, sizeof g_InputStep);
        g_InputStep.held[0] = g_InputStep.pressed[0] = down;
        g_InputStep.released[0] = released;
        g_InputStep.windowX = 50;
        g_InputStep.windowY = 60;
        uint8_t record[INPUT_RAW_RECORD_SIZE];
        InputRaw_EncodeFrame(record);
        bytes.insert(bytes.end(), record, record + sizeof record);
        g_InputStep = saved;
    };
    frame(false, false);
    frame(true, false);
    frame(false, true);
    frame(false, false);
    ASSERT_TRUE(WriteFileBytes(dir + "/tap.rec", bytes));
    Game g;
    g.header.major = 2;
    g.Object("obj_main", {
        {EV_CREATE, 0, [](VMAssembler& a) { Set(a, -1, "n", D(0)); }},
        {EV_STEP, 0, [](VMAssembler& a) {
             a.PushV(-1, "n").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "n");
             IfN(a, 6, [](VMAssembler& b) { Do(b, "game_end"); });
         }},
        {13, 64, [](VMAssembler& a) {
             Print(a, "ev tap {0} at {1} {2}",
                   {Result("ds_map_find_value", {V(-1, "event_data"), S("tapcount")}),
                    Result("ds_map_find_value", {V(-1, "event_data"), S("rawposX")}),
                    Result("ds_map_find_value", {V(-1, "event_data"), S("rawposY")})});
         }},
    });
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult res = RunGame(g, dir, "ev", {"-playback", dir + "/tap.rec"});
    EXPECT_EQ(res.child.exitCode, 0) << res.all;
    // The record holds no mouse position: the tap is where the mouse was.
    EXPECT_EQ(res.lines, (std::vector<std::string>{"ev tap 1 at 0 0"})) << res.all;
}

TEST_F(RunnerInput, GamepadBuiltinsWithTheEnvironmentMapping)
{
    // No controller is attached to the child: the table still has its twelve slots, and the
    // mapping from the environment heads the database.
    setenv("SDL_GAMECONTROLLERCONFIG", "0300feed000000000000000000000000,Env Pad,a:b1,platform:Linux,", 1);
    Game g;
    g.header.major = 2;
    g.Object("obj_main", {
        {EV_CREATE, 0, [](VMAssembler& a) {
             Print(a, "pads {0} {1} {2} {3}",
                   {Result("gamepad_get_device_count", {}), Result("gamepad_is_connected", {D(0)}),
                    Result("gamepad_get_guid", {D(4)}), Result("gamepad_get_guid", {D(40)})});
             Print(a, "first {0}",
                   {Result("string_copy", {Result("gamepad_get_hardware_mappings", {}), D(1), D(41)})});
             Do(a, "game_end");
         }},
    });
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult res = RunGame(g, dir, "", {});
    unsetenv("SDL_GAMECONTROLLERCONFIG");
    EXPECT_EQ(res.child.exitCode, 0) << res.all;
    std::vector<std::string> seen;
    for (const std::string& l : res.lines)
        if (l.rfind("pads", 0) == 0 || l.rfind("first", 0) == 0) seen.push_back(l);
    EXPECT_EQ(seen, (std::vector<std::string>{"pads 12 0 none device index out of range",
                                              "first 0300feed000000000000000000000000,Env Pad,"}))
        << res.all;
}

// The two setters refuse only values below 0 or above 1: a NaN is neither, and is stored.
TEST_F(RunnerInput, GamepadSettersStoreANaN)
{
    Game g;
    g.header.major = 2;
    OneInstanceGame(g, [](VMAssembler& a) {
        const double nan = std::nan("");
        Do(a, "gamepad_set_button_threshold", {D(4), D(nan)});
        Do(a, "gamepad_set_axis_deadzone", {D(4), D(nan)});
        Print(a, "setters {0} {1}", {Result("gamepad_get_button_threshold", {D(4)}), Result("gamepad_get_axis_deadzone", {D(4)})});
        Do(a, "gamepad_set_axis_deadzone", {D(4), D(1)});
        Print(a, "setters {0}", {Result("gamepad_get_axis_deadzone", {D(4)})});
    });
    RunResult res = RunGame(g, dir, "setters ", {});
    EXPECT_EQ(res.child.exitCode, 0) << res.all;
    EXPECT_EQ(res.lines, (std::vector<std::string>{"setters NaN NaN", "setters 1"})) << res.all;
    EXPECT_EQ(res.all.find("outside the accepted range"), std::string::npos) << res.all;
}

// Without a game-controller layer the pads read as absent and the first built-in that talks to a
// pad says once that gamepad support is off; the game goes on.
TEST_F(RunnerInput, GamepadBuiltinsWithoutTheControllerLayerWarnOnce)
{
    Game g;
    g.header.major = 2;
    OneInstanceGame(g, [](VMAssembler& a) {
        Print(a, "nopad supported {0} connected {1}",
              {Result("gamepad_is_supported", {}), Result("gamepad_is_connected", {D(0)})});
        Print(a, "nopad check {0} {1} axis {2}",
              {Result("gamepad_button_check", {D(0), D(32769)}), Result("gamepad_button_check", {D(0), D(32769)}),
               Result("gamepad_axis_value", {D(0), D(32785)})});
    });
    std::string preload = ZK_NOCONTROLLERS_LIB;
    if (const char* old = std::getenv("LD_PRELOAD")) preload += std::string(":") + old;
    setenv("LD_PRELOAD", preload.c_str(), 1);
#if defined(ZK_ADDRESS_SANITIZER)
    const char* asanOld = std::getenv("ASAN_OPTIONS");
    const std::string asanKept = asanOld ? asanOld : "";
    setenv("ASAN_OPTIONS", (asanKept + ":verify_asan_link_order=0").c_str(), 1);
#endif
    RunResult res = RunGame(g, dir, "nopad ", {});
    unsetenv("LD_PRELOAD");
#if defined(ZK_ADDRESS_SANITIZER)
    if (asanOld) setenv("ASAN_OPTIONS", asanKept.c_str(), 1);
    else unsetenv("ASAN_OPTIONS");
#endif
    EXPECT_EQ(res.child.exitCode, 0) << res.all;
    EXPECT_NE(res.all.find("nopad supported 0 connected 0"), std::string::npos) << res.all;
    // The warning ends without a line feed: the game's next line follows it on the same line.
    const std::string warning = "!!!!! xinput1_3.dll not found. Gamepad support disabled";
    const size_t at = res.all.find(warning + "nopad check 0 0 axis 0");
    EXPECT_NE(at, std::string::npos) << res.all;
    EXPECT_EQ(res.all.find(warning, at == std::string::npos ? 0 : at + 1), std::string::npos) << "warned once\n" << res.all;
}

// An event pass checks each instance as it reaches it: one deactivated earlier in the step (still
// on its object's list) that an earlier event of the same pass activates gets the event in that
// pass. The "no key" Keyboard and Key Press events fire in every step without keys.
TEST_F(RunnerInput, AnInstanceActivatedEarlierInAPassGetsItsEvent)
{
    Game g;
    g.Object("obj_a", {
        {EV_CREATE, 0, [](VMAssembler& a) { Set(a, -5, "n", D(0)); }},
        {5, 0, [](VMAssembler& a) { Do(a, "instance_deactivate_object", {D(1)}); }},
        {9, 0, [](VMAssembler& a) {
             a.PushV(-5, "n").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-5, "n");
             Print(a, "pass a {0}", {G("n")});
             Do(a, "instance_activate_object", {D(1)});
             const int go = a.Label();
             a.PushV(-5, "n").PushD(4).Set(3, VMT_DOUBLE, VMT_VAR).Bf(go);
             Do(a, "game_end");
             a.Bind(go);
         }},
    });
    g.Object("obj_b", {{9, 0, [](VMAssembler& a) {
                            Print(a, "pass b {0}", {G("n")});
                            const int go = a.Label();
                            a.PushV(-5, "n").PushD(2).Set(3, VMT_DOUBLE, VMT_VAR).Bf(go);
                            Do(a, "game_end");
                            a.Bind(go);
                        }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 1, .id = 100001}, {.objectIndex = 0, .id = 100002}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "pass ", {"-noerrors"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"pass a 1", "pass b 1", "pass a 2", "pass b 2"})) << run.all;
}

TEST_F(RunnerInput, MiscellaneousBuiltinsAreRegistered)
{
    Game g;
    g.header.major = 2;
    g.header.configName = "Release";
    g.Object("obj_main", {
        {EV_CREATE, 0, [](VMAssembler& a) {
             Do(a, "display_set_gui_size", {D(1280), D(720)});
             Print(a, "misc {0} {1} {2} {3}",
                   {Result("virtual_key_add", {D(0), D(0), D(10), D(10), D(65)}), Result("display_get_gui_width", {}),
                    Result("md5_string_utf8", {S("abc")}), Result("os_get_config", {})});
             Print(a, "misc {0} {1} {2} {3}",
                   {Result("xboxlive_get_user_count", {}), Result("win8_search_disable", {}),
                    Result("cloud_synchronise", {}), Result("os_is_paused", {})});
             // A cloud request answers the id the next request takes: the counter is not advanced.
             Set(a, -1, "c1", Result("cloud_synchronise", {}));
             Set(a, -1, "c2", Result("cloud_string_save", {S("data"), S("desc")}));
             Set(a, -1, "h", Result("http_get", {S("http://127.0.0.1:1/")}));
             Print(a, "misc ids {0} {1} {2}", {V(-1, "c1"), V(-1, "c2"), V(-1, "h")});
             Do(a, "game_end");
         }},
    });
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult res = RunGame(g, dir, "misc");
    EXPECT_EQ(res.child.exitCode, 0) << res.all;
    ASSERT_EQ(res.lines.size(), 3u) << res.all;
    EXPECT_EQ(res.lines[0], "misc 1 1280 900150983cd24fb0d6963f7d28e17f72 Release") << res.all;
    // Each answers the counter's value at the call, and the request after them takes it too.
    const std::string& queries = res.lines[1];
    ASSERT_EQ(queries.rfind("misc -1 0 ", 0), 0u) << res.all;
    ASSERT_EQ(queries.substr(queries.size() - 2), " 0") << res.all;
    const std::string id = queries.substr(10, queries.size() - 12);
    EXPECT_NE(id, "-1") << res.all;
    EXPECT_EQ(res.lines[2], "misc ids " + id + " " + id + " " + id) << res.all;
}

// keyboard_lastchar set from a script keeps the text's first character, also one of two bytes;
// a number leaves it as it was.
TEST_F(RunnerInput, TheLastCharacterSetFromATextKeepsItsFirstCharacter)
{
    Game g;
    g.header.major = 2;
    g.Object("obj_main", {
        {EV_CREATE, 0, [](VMAssembler& a) {
             for (const char* text : {"Ab", "\xC3\xA9t\xC3\xA9", "\xE2\x82\xAC" "5"}) {
                 Set(a, -6, "keyboard_lastchar", S(text));
                 Print(a, "char [{0}]", {V(-6, "keyboard_lastchar")});
             }
             Set(a, -6, "keyboard_lastchar", D(66));
             Print(a, "char [{0}]", {V(-6, "keyboard_lastchar")});
             Do(a, "game_end");
         }},
    });
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult res = RunGame(g, dir, "char");
    EXPECT_EQ(res.child.exitCode, 0) << res.all;
    EXPECT_EQ(res.lines, (std::vector<std::string>{"char [A]", "char [\xC3\xA9]", "char [\xE2\x82\xAC]", "char [\xE2\x82\xAC]"}))
        << res.all;
}

// The other platform's tile and app-bar names answer 0 and say so on each call, not once.
TEST_F(RunnerInput, TheWindows8AndUwpStubsAnswerZeroAndSaySoEveryTime)
{
    Game g;
    g.header.major = 2;
    g.Object("obj_main", {
        {EV_CREATE, 0, [](VMAssembler& a) {
             Print(a, "stub {0} {1} {2}",
                   {Result("win8_device_touchscreen_available", {}), Result("win8_device_touchscreen_available", {}),
                    Result("uwp_appbar_add_element", {D(1), D(2), D(3), D(4), D(5), D(6), D(7)})});
             Do(a, "game_end");
         }},
    });
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult res = RunGame(g, dir, "stub");
    EXPECT_EQ(res.child.exitCode, 0) << res.all;
    EXPECT_EQ(res.lines, std::vector<std::string>{"stub 0 0 0"}) << res.all;
    auto count = [&](const std::string& line) {
        size_t n = 0;
        for (size_t at = res.all.find(line); at != std::string::npos; at = res.all.find(line, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("Windows8 functionality not supported\n"), 2u) << res.all;
    EXPECT_EQ(count("Windows UWP functionality not supported\n"), 1u) << res.all;
}

}  // namespace
