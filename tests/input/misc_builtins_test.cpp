// The miscellaneous built-ins: GUI coordinates and size, virtual keys, digests and Base64, URLs
// (through a stand-in opener), cloud requests, system queries, the other platforms' stubs, file
// dialogs and their grants, the script-driven input recorder, the virtual keys in a save image
// and the built-in image table.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Random.h"
#include "Files/Function/Function_Win8.h"
#include "Files/Function/Zelk_Functions.h"
#include "Files/IO/IO_Gui.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/InputRecorder.h"
#include "Files/IO/LoadSave.h"
#include "Files/Networking/AsyncEvent.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_ShapeTable.h"
#include "Files/Variable/Variable_BuiltIn_System.h"
#include "Host/Dialog/Host_Dialog.h"
#include "Host/Image/Host_Image.h"
#include "Win32/Win32_WindowServices.h"
#include "input_fixture.h"
#include "tests/support/ChildProcess.h"

namespace {

// Calls the built-ins by name, as a game script would, and checks their results, the error and log
// lines they leave and the engine globals they change. SetUp registers the functions, clears the
// input, GUI and window state, which is global, and points the save area into a fresh temporary
// folder; the tests then reach files there by bare name. Tests drive input and playback frames by
// hand and collect fired events with Dispatch. TearDown puts the globals back so that the next
// test starts from the same state.
class MiscBuiltins : public InputTest {
protected:
    void SetUp() override
    {
        InputTest::SetUp();
        Zelk_Functions_Register();
        Win8_Register();
        Buffer_Manager_Register();
        IO_Reset();
        VirtualKey_Init();
        GUI_ResetSize();
        WindowServices_Reset();
        dir = MakeTempDir("zk_input_misc_");
        ASSERT_FALSE(dir.empty());
        mkdir((dir + "/game").c_str(), 0755);
        // Set before LoadSave_Reset and the two setters, so that the save path worked out from
        // them lands in the temporary folder and not in the user's own data folder.
        setenv("XDG_DATA_HOME", (dir + "/xdg").c_str(), 1);
        LoadSave_Reset();
        LoadSave_SetGameName("InputGame", false);
        LoadSave_SetProgramFolder((dir + "/game/").c_str());
        saveArea = LoadSave_GetSavePrePend();
    }
    void TearDown() override
    {
        InputRecorder_Reset();
        LoadSave_Reset();
        // The opener is a global. Without this, later tests would still point at a script in a
        // folder that is about to be removed.
        g_OpenURLProgram = "xdg-open";
        GUI_ResetSize();
        WindowServices_Reset();
        InputTest::TearDown();
        Buffer_FreeAll();
        // A failed test keeps its folder, so the files it wrote can be looked at.
        if (!HasFailure()) RemoveTree(dir);
    }
    std::string dir, saveArea;
};

// Mouse positions are scaled from output pixels to GUI units, and the GUI size follows either a
// fixed size or a scale of the output.
TEST_F(MiscBuiltins, GuiCoordinates)
{
    g_GraphicsOutputWidth = 2560;
    g_GraphicsOutputHeight = 1440;
    g_KeepAspectRatio = false;
    // Odd positions, so that halving leaves a fraction: 1001 * 1280 / 2560 is 500.5 and reads as
    // 500, and 501 * 720 / 1440 is 250.5 and reads as 250.
    g_InputStep.mouseX[0] = 1001;
    g_InputStep.mouseY[0] = 501;
    Call("display_set_gui_size", {Val(1280), Val(720)});
    EXPECT_EQ(Num("device_mouse_x_to_gui", {Val(0)}), 500);
    EXPECT_EQ(Num("device_mouse_y_to_gui", {Val(0)}), 250);
    EXPECT_EQ(Num("display_get_gui_width"), 1280);
    // A device outside 0-9 leaves the result as it was; the raw position reads 0.
    EXPECT_EQ(Call("device_mouse_x_to_gui", {Val(10)}).kind(), static_cast<uint32_t>(VALUE_UNDEFINED));
    EXPECT_EQ(Num("device_mouse_raw_x", {Val(10)}), 0);
    EXPECT_EQ(Num("device_mouse_raw_x", {Val(0)}), 1001);

    // The later widths derive from this new output width: a scale of 2 gives 1920 / 2 = 960, and a
    // scale of 1 gives the full 1920.
    g_GraphicsOutputWidth = 1920;
    // The size setter gives 0, the maximise setter no result.
    EXPECT_EQ(Num("display_set_gui_size", {Val(1280), Val(720)}), 0);
    EXPECT_EQ(Call("display_set_gui_maximise", {Val(2), Val(2)}).kind(), static_cast<uint32_t>(VALUE_UNDEFINED));
    EXPECT_EQ(Num("display_get_gui_width"), 960);
    // -1 for both scales puts them back to 1, which the two scale checks confirm. This is also the
    // other spelling of the name used above.
    Call("display_set_gui_maximize", {Val(-1), Val(-1)});
    EXPECT_EQ(g_GuiSize.scaleX, 1.0f);
    EXPECT_EQ(g_GuiSize.scaleY, 1.0f);
    EXPECT_EQ(Num("display_get_gui_width"), 1920);
}

// Handles count from 1 while the table counts from 0, so handle 1 is g_VirtualKeys[0].
TEST_F(MiscBuiltins, VirtualKeyHandles)
{
    EXPECT_EQ(Num("virtual_key_add", {Val(10), Val(20), Val(30), Val(40), Val(65)}), 1);
    EXPECT_EQ(Num("Zelk_AddVirtualKey", {Val(0), Val(0), Val(5), Val(5), Val(66)}), 2);
    // The arguments are left, top, width and height, but the slot also holds the far edges: 10 +
    // 30 = 40 and 20 + 40 = 60.
    EXPECT_EQ(g_VirtualKeys[0].right, 40);
    EXPECT_EQ(g_VirtualKeys[0].bottom, 60);
    Call("virtual_key_show", {Val(1)});
    // Showing sets the bit of value 2 and hiding clears it, while the bit of value 1 stays on for
    // as long as the key exists. Deleting clears both, which frees the slot.
    EXPECT_EQ(g_VirtualKeys[0].flags, 3);
    Call("virtual_key_hide", {Val(1)});
    EXPECT_EQ(g_VirtualKeys[0].flags, 1);
    Call("virtual_key_delete", {Val(1)});
    EXPECT_EQ(g_VirtualKeys[0].flags, 0);
    EXPECT_TRUE(Errors().empty());
    // Handles are checked at both ends: 0 and -3 lie below the first handle, 129 above the last.
    for (double bad : {0.0, 129.0, -3.0}) {
        Call("virtual_key_show", {Val(bad)});
        EXPECT_EQ(Errors().back(), "Illegal virtual key handle");
    }
    // A full table answers -1.
    for (int i = 0; i < IO_VIRTUAL_KEY_SLOTS; ++i) Call("virtual_key_add", {Val(0), Val(0), Val(1), Val(1), Val(65)});
    EXPECT_EQ(Num("virtual_key_add", {Val(0), Val(0), Val(1), Val(1), Val(65)}), -1);
}

// The utf8 and unicode forms hash different bytes for the same text, so "abc" has two digests.
// Empty text has no bytes in either encoding and gives the same digest in both.
TEST_F(MiscBuiltins, DigestsAndBase64)
{
    struct Case {
        const char* builtin;
        const char* text;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"md5_string_utf8", "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"sha1_string_utf8", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"md5_string_unicode", "abc", "ce1473cf80c6b3fda8e3dfc006adc315"},
        {"sha1_string_unicode", "abc", "9f04f41a848514162050e3d68c1a7abb441dc2b5"},
        {"md5_string_unicode", "\xF0\x9F\x98\x80", "3a027bf5e5541e10f98dc576cc42b991"},  // low half first
        {"md5_string_unicode", "", "d41d8cd98f00b204e9800998ecf8427e"},
        {"md5_string_utf8", "", "d41d8cd98f00b204e9800998ecf8427e"},
        {"base64_encode", "hello", "aGVsbG8="},
        {"base64_decode", "aGVsbG8=", "hello"},
        {"base64_decode", "aGkAdGhlcmU=", "hi"},  // up to the first zero byte
        {"md5_file", "missing.txt", ""},
    };
    for (const Case& c : cases) {
        // Names the built-in and its text in a failure message, since the cases share one check.
        SCOPED_TRACE(std::string(c.builtin) + " " + c.text);
        EXPECT_EQ(Call(c.builtin, {Val(c.text)}).str(), c.expected);
    }
    // The file holds the same three bytes as the "abc" cases, so the file digests must equal the
    // utf8 string digests.
    ASSERT_TRUE(LoadSave_WriteSaveFile("data.txt", "abc", 3));
    EXPECT_EQ(Call("md5_file", {Val("data.txt")}).str(), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(Call("sha1_file", {Val("data.txt")}).str(), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

// A shell script takes the place of the desktop's opener and appends its first argument to
// opened.txt, which shows what would have been opened.
TEST_F(MiscBuiltins, UrlsThroughTheOpener)
{
    const std::string opener = dir + "/opener";
    {
        // The inner block closes the stream, so the script is completely written before it is made
        // executable and run.
        std::ofstream f(opener);
        f << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << dir << "/opened.txt'\n";
    }
    chmod(opener.c_str(), 0755);
    g_OpenURLProgram = opener.c_str();
    ASSERT_TRUE(LoadSave_WriteSaveFile("report.html", "<p>", 3));
    EXPECT_EQ(Num("url_open", {Val("https://example.com/a")}), 1);
    EXPECT_EQ(Num("url_open", {Val("report.html")}), 1);
    EXPECT_EQ(Num("url_open_ext", {Val("http://example.com"), Val("_blank")}), 1);
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(Num("url_open", {Val("nowhere.html")}), 0);
    EXPECT_EQ(Errors().back(),
              "Protocol missing from URL. Should start with http, https, mailto etc or reference a saved or included file.");
    EXPECT_EQ(Num("url_open", {Val("JavaScript:alert(1)")}), 0);
    EXPECT_EQ(Errors().back(), "Requested URI protocol is not supported.");
    EXPECT_EQ(Num("url_open", {Val("file:///etc/passwd")}), 0);
    EXPECT_EQ(Errors().back(), "Requested URI protocol is not supported.");
    // url_open takes exactly one argument (its _ext and _full forms pass on only their first).
    EXPECT_EQ(Num("url_open", {Val("https://example.com/b"), Val("_blank")}), 0);
    EXPECT_EQ(Errors().back(), "Illegal argument count");
    EXPECT_EQ(Num("url_open", {}), 0);
    EXPECT_EQ(Errors().back(), "Illegal argument count");
    // The openers run on their own: wait for all three to have written.
    std::vector<std::string> opened;
    // Waits at most 1000 * 10 ms, about ten seconds, and stops as soon as three lines are there.
    for (int i = 0; i < 1000 && opened.size() < 3; ++i) {
        usleep(10000);
        // Each round reads the file again from its start, so lines from the round before must go
        // or they would be counted twice.
        opened.clear();
        std::ifstream in(dir + "/opened.txt");
        for (std::string l; std::getline(in, l);) opened.push_back(l);
    }
    // The three openers may finish in any order; sorting makes the comparison independent of it.
    std::sort(opened.begin(), opened.end());
    EXPECT_EQ(opened, (std::vector<std::string>{"file://" + saveArea + "report.html", "http://example.com",
                                                "https://example.com/a"}));
}

TEST_F(MiscBuiltins, CloudRequestsAnswerTheNextIdAndSystemQueries)
{
    // The id the next request takes; the counter is not advanced, so the next request takes it.
    const double next = *AsyncEvent_NextIdAddress();
    EXPECT_EQ(Num("cloud_synchronise"), next);
    EXPECT_EQ(Num("cloud_string_save", {Val("data"), Val("desc")}), next);
    EXPECT_EQ(Num("show_message_async", {Val("after")}), next);
    // A number where the text belongs is refused with 0 and an error, not converted.
    EXPECT_EQ(Num("cloud_string_save", {Val(3), Val("desc")}), 0);
    EXPECT_EQ(Errors().back(), "Illegal argument type");
    EXPECT_EQ(Num("cloud_file_save", {Val("missing.sav"), Val("desc")}), 0);
    EXPECT_TRUE(LineSeen("ERROR!!! :: Failed to open file: missing.sav"));

    EXPECT_EQ(Num("os_is_network_connected", {Val(7)}), 0);
    EXPECT_EQ(Errors().back(), "os_is_network_connected called with unsupported attempt_connection parameter (7)\n");
    const int map = static_cast<int>(Num("os_get_info"));
    // os_get_info returns the id of a map, which has to be looked up before its keys can be
    // tested.
    CDS_Map* m = DsMap_Get(map);
    ASSERT_NE(m, nullptr);
    for (const char* key : {"video_adapter_description", "video_adapter_vendorid", "video_d3d11_device", "is64bit", "udid"}) {
        Val k(key);
        EXPECT_NE(m->Find(&k.v), nullptr) << key;
    }
    Call("analytics_event_ext", {Val("level"), Val("score"), Val(3)});
    // The two errors are those for the wrong argument type and for the connection parameter. The
    // failed file open went to the log and is not counted here.
    EXPECT_EQ(Errors().size(), 2u);  // a name and a number: no complaint
    Call("analytics_event_ext", {Val("level"), Val(3), Val("score")});
    EXPECT_EQ(Errors().back(), "malformed analytics parameter must be string, number pair");
    EXPECT_EQ(Num("code_is_compiled"), 1);
    EXPECT_GT(Num("display_get_dpi_x"), 0);
}

// Functions for other platforms still exist and answer with fixed values such as -1 or 0, so a
// game that calls them keeps running.
TEST_F(MiscBuiltins, OtherPlatformsStubs)
{
    EXPECT_EQ(Num("xboxlive_get_user_count"), -1);
    EXPECT_EQ(Num("achievement_available"), 0);
    EXPECT_EQ(Num("vqp_rewarded_ad"), 0);
    EXPECT_EQ(Num("switch_mask_profanity", {Val("x")}), -1);
    EXPECT_EQ(Num("win8_device_touchscreen_available"), 0);
    EXPECT_TRUE(LineSeen("Windows8 functionality not supported"));
    EXPECT_EQ(Num("uwp_appbar_enable", {Val(1)}), 0);
    EXPECT_TRUE(LineSeen("Windows UWP functionality not supported"));
    int count = 0;
    for (int i = 0; i < Function_Count(); ++i)
        if (std::string(Function_Entry(i)->name) == "psn_account_id_for_pad") ++count;
    EXPECT_EQ(count, 2);  // the stub list names it twice, and the table keeps both entries
    // The older names are the same functions as the current ones.
    auto body = [](const std::string& name) {
        // Returns the first entry of that name, so for a name listed twice the later entry is not
        // looked at.
        for (int i = 0; i < Function_Count(); ++i)
            if (name == Function_Entry(i)->name) return Function_Entry(i)->function;
        return static_cast<decltype(Function_Entry(0)->function)>(nullptr);
    };
    for (const auto& [older, current] : {std::pair{"Zelk_OpenURL", "url_open"}, std::pair{"Zelk_GetTimer", "get_timer"}}) {
        // Needed beside the comparison below: if both names were missing, two null pointers would
        // compare equal and the check would pass.
        EXPECT_NE(body(current), nullptr) << current;
        EXPECT_EQ(body(older), body(current)) << older;
    }
}

// Dialog answers are queued in advance with HostDialog_ScriptPush. A save dialog grants writing to
// the chosen path and an open dialog grants reading, neither granting the other.
TEST_F(MiscBuiltins, FileDialogsGrantTheChosenFile)
{
    HostDialogScriptStep save;
    // Given without an extension, so the .txt in the result has to come from the filter.
    save.text = dir + "/out/report";
    HostDialog_ScriptPush(save);
    const std::string chosen = Call("get_save_filename", {Val("Text files|*.txt|All|*.*"), Val("report")}).str();
    EXPECT_EQ(chosen, dir + "/out/report.txt");
    EXPECT_TRUE(AllowedPaths_ContainsPrefix(g_AllowedWritePaths, chosen.c_str()));
    EXPECT_FALSE(AllowedPaths_ContainsPrefix(g_AllowedReadPaths, chosen.c_str()));
    // The dialog proposes the name with the filter's extension.
    EXPECT_EQ(HostDialog_ScriptShown().back().defaultText, "report.txt");
    // The extension is the text after the first '.' past the first '|', to the end of that
    // pattern, also when the first pattern has none; without a '.' there is none.
    struct ExtCase {
        const char* filter;
        const char* chosen;
    };
    // In the first case "*" has no '.', so the search runs on into "*.txt". In the second the text
    // runs from ".png" to the end of the pattern and takes ";*.jpg" along.
    const ExtCase extCases[] = {
        {"All|*|Text files|*.txt", "/out/notes.txt"},
        {"Images|*.png;*.jpg", "/out/notes.png;*.jpg"},
        {"All files|*.*", "/out/notes.*"},
        {"All files|*", "/out/notes"},
    };
    for (const ExtCase& c : extCases) {
        SCOPED_TRACE(c.filter);
        HostDialogScriptStep step;
        step.text = dir + "/out/notes";
        HostDialog_ScriptPush(step);
        EXPECT_EQ(Call("get_save_filename", {Val(c.filter), Val("")}).str(), dir + c.chosen);
    }

    HostDialogScriptStep open;
    open.text = dir + "/in.png";
    HostDialog_ScriptPush(open);
    char before[4096];
    // The call below passes a start folder. The working directory is compared before and after
    // because relative paths in the whole process depend on it.
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    EXPECT_EQ(Call("get_open_filename_ext", {Val("Images|*.png;*.jpg"), Val(""), Val(dir), Val("Pick")}).str(),
              dir + "/in.png");
    EXPECT_TRUE(AllowedPaths_ContainsPrefix(g_AllowedReadPaths, (dir + "/in.png").c_str()));
    EXPECT_FALSE(AllowedPaths_ContainsPrefix(g_AllowedWritePaths, (dir + "/in.png").c_str()));
    char after[4096];
    ASSERT_NE(getcwd(after, sizeof after), nullptr);
    EXPECT_STREQ(before, after);

    HostDialogScriptStep cancel;
    cancel.ok = false;
    HostDialog_ScriptPush(cancel);
    // A cancelled dialog gives an empty name, which is how a script tells it from a choice.
    EXPECT_EQ(Call("get_open_filename", {Val("*.txt"), Val("")}).str(), "");
}

// Records 100 frames with one key press, then replays them from a different random seed and
// cleared input, so what matches must come from the recording.
TEST_F(MiscBuiltins, TheRecorderReplaysKeysAndTheRandomState)
{
    Random_SetSeed(1234);
    Call("vqp_record_input_playback", {Val(INPUT_RECORD_KEYBOARD)});
    // Drawn after recording began, this number moves the generator on. The replay must put back
    // the state from the start of the recording to draw it again.
    const uint32_t first = Random_Next();
    for (int frame = 0; frame < 100; ++frame) {
        if (frame == 10) IO_OnKeyDown('K', 0, false);
        if (frame == 12) IO_OnKeyUp('K', 0);
        InputPlayback_Frame();
    }
    Call("vqp_save_input_playback", {Val("run.rec")});
    Random_SetSeed(99);
    IO_Reset();
    Call("vqp_input_playback", {Val("run.rec")});
    EXPECT_TRUE(LineSeen("Found input playback of 100 frames"));
    EXPECT_EQ(Random_Next(), first);
    int pressedAt = -1, frames = 0;
    bool stopped = false;
    for (int frame = 0; frame < 120 && !stopped; ++frame) {
        InputPlayback_Frame();
        ++frames;
        // Keeps the last frame on which the key counts as pressed. The key is held through frame
        // 11, so a result of 10 also shows that a press is reported for one frame alone.
        if (IO_KeyPressed('K')) pressedAt = frame;
        for (const FiredEvent& e : Dispatch())
            if (e.number == 75 && e["type"] == "ReplayPlaybackStopped") stopped = true;
    }
    EXPECT_EQ(pressedAt, 10);
    EXPECT_TRUE(stopped);
    // The 100 recorded frames, plus the one that finds the end and fires the stop event.
    EXPECT_EQ(frames, 101);

}

// A recording that cannot be read still starts a playback. A missing file leaves the earlier
// recording in place, which goes on from where it stands (here its end, so it stops at once with
// its event); a damaged one leaves none, and every frame says so until a good one is loaded.
TEST_F(MiscBuiltins, APlaybackThatCannotBeReadStillStarts)
{
    Call("vqp_record_input_playback", {Val(INPUT_RECORD_KEYBOARD)});
    for (int frame = 0; frame < 3; ++frame) InputPlayback_Frame();
    Call("vqp_save_input_playback", {Val("short.rec")});
    Call("vqp_input_playback", {Val("short.rec")});
    auto stopEvents = [this] {
        int n = 0;
        for (const FiredEvent& e : Dispatch())
            if (e.number == 75 && e["type"] == "ReplayPlaybackStopped") ++n;
        return n;
    };
    // Three frames were recorded, so the fourth call ends the playback and the fifth shows that a
    // further call does not fire a second event.
    for (int frame = 0; frame < 5; ++frame) InputPlayback_Frame();
    ASSERT_FALSE(g_InputRecorder.playing);
    ASSERT_EQ(stopEvents(), 1);

    // Cleared before each step, so a log line found afterwards belongs to that step.
    Lines().clear();
    Call("vqp_input_playback", {Val("nothing.rec")});
    EXPECT_TRUE(LineSeen("Unable to load file unable to playback input nothing.rec"));
    EXPECT_TRUE(g_InputRecorder.playing);
    InputPlayback_Frame();
    EXPECT_TRUE(LineSeen("Ending playback as we have reached the end of the buffer"));
    EXPECT_FALSE(g_InputRecorder.playing);
    EXPECT_EQ(stopEvents(), 1);

    // Eight bytes that do not unpack. The version then reads as 0, hence the "0 to 20817" in the
    // message.
    ASSERT_TRUE(LoadSave_WriteSaveFile("bad.rec", "not zlib", 8));
    Lines().clear();
    Call("vqp_input_playback", {Val("bad.rec")});
    EXPECT_TRUE(LineSeen("Version mismatch in input playback 0 to 20817"));
    EXPECT_TRUE(g_InputRecorder.playing);
    // Two frames must give the message twice: without a buffer the playback neither stops nor
    // falls silent.
    InputPlayback_Frame();
    InputPlayback_Frame();
    EXPECT_EQ(std::count_if(Lines().begin(), Lines().end(),
                            [](const std::string& l) { return l.find("Unable to find PlayBuffer, can't playback frame") != std::string::npos; }),
              2);
    // Playing still counts as active although there is nothing to play, and recording is refused
    // for that long.
    Call("vqp_record_input_playback", {Val(INPUT_RECORD_KEYBOARD)});
    EXPECT_TRUE(LineSeen("Input already playing back, can't record"));
    EXPECT_FALSE(g_InputRecorder.recording);

    // A good recording takes over the running playback and ends it.
    Lines().clear();
    Call("vqp_input_playback", {Val("short.rec")});
    EXPECT_TRUE(LineSeen("Found input playback of 3 frames"));
    // The limit of 5 leaves room for the three frames and the one that ends the playback, and
    // keeps a playback that fails to stop from looping forever.
    for (int frame = 0; frame < 5 && g_InputRecorder.playing; ++frame) InputPlayback_Frame();
    EXPECT_FALSE(g_InputRecorder.playing);
    EXPECT_FALSE(LineSeen("Unable to find PlayBuffer"));
}

// A save the path rules refuse loses nothing: the recording stays and is saved under a name
// they allow; only then may a new recording start.
TEST_F(MiscBuiltins, ARefusedRecordingSaveKeepsTheRecording)
{
    Call("vqp_record_input_playback", {Val(INPUT_RECORD_KEYBOARD)});
    for (int frame = 0; frame < 5; ++frame) InputPlayback_Frame();
    Lines().clear();
    Call("vqp_save_input_playback", {Val("/outside/the/game/run.rec")});
    EXPECT_TRUE(LineSeen("Error! not allowing file operation with filename '/outside/the/game/run.rec'."));
    // Even a refused save ends the recording; what is kept is the recorded buffer, and that buffer
    // blocks a new recording until it is saved.
    EXPECT_FALSE(g_InputRecorder.recording);
    Call("vqp_record_input_playback", {Val(INPUT_RECORD_KEYBOARD)});
    EXPECT_TRUE(LineSeen("Record buffer already set, can't record"));
    Lines().clear();
    Call("vqp_save_input_playback", {Val("kept.rec")});
    EXPECT_FALSE(LineSeen("Unable to find RecordBuffer"));
    EXPECT_TRUE(LoadSave_SaveFileExists("kept.rec"));
    Call("vqp_input_playback", {Val("kept.rec")});
    EXPECT_TRUE(LineSeen("Found input playback of 5 frames"));
    // Stops the playback by hand, since a running playback would itself refuse the new recording.
    g_InputRecorder.playing = false;
    Lines().clear();
    Call("vqp_record_input_playback", {Val(INPUT_RECORD_KEYBOARD)});
    EXPECT_FALSE(LineSeen("can't record"));
    EXPECT_TRUE(g_InputRecorder.recording);
}

// Writes the virtual key table to a buffer, wipes the table and reads it back, then offers two
// images that must be refused.
TEST_F(MiscBuiltins, VirtualKeysInASaveImage)
{
    // The edges agree with the size: 1 + 10 = 11 and 2 + 20 = 22. Slot 3 rather than 0 shows that
    // a key returns to its own place in the table.
    g_VirtualKeys[3] = VirtualKey{3, 3, 1, 2, 11, 22, 10, 20, {0, 0}, 65, 0};
    const int index = Buffer_Create(64, eBufferKind_Grow, 1);
    IBuffer* b = Buffer_Get(index);
    ASSERT_NE(b, nullptr);
    InputPlayback_WriteState(b);
    // Without this wipe the checks would pass on the old contents even if nothing were read.
    VirtualKey_Init();
    // Writing leaves the position at the end of the data, so it goes back to the start before
    // reading.
    b->Seek(0, 0);
    ASSERT_TRUE(InputPlayback_ReadState(b));
    EXPECT_EQ(g_VirtualKeys[3].keyCode, 65);
    EXPECT_EQ(g_VirtualKeys[3].bottom, 22);
    // An image whose slot count exceeds the table is refused before any slot is read.
    IBuffer* bad = Buffer_Get(Buffer_Create(64, eBufferKind_Grow, 1));
    // The image consists of a first number and a slot count, with no slots behind them.
    bad->WriteS32(852);
    bad->WriteS32(129);
    bad->Seek(0, 0);
    EXPECT_FALSE(InputPlayback_ReadState(bad));
    IBuffer* wrong = Buffer_Get(Buffer_Create(64, eBufferKind_Grow, 1));
    // One less than the first number used above, and enough to have the image refused.
    wrong->WriteS32(851);
    wrong->Seek(0, 0);
    EXPECT_FALSE(InputPlayback_ReadState(wrong));
}

// Walks the built-in images and compares the table's reported span with the sum of their sizes.
TEST(ShapeTable, LayoutAndExtent)
{
    const uint8_t* t = ParticleShapeTable_Data();
    Particle_SetShapeTable(t);
    int32_t sum = 0;
    for (int i = 0; i < SHAPE_TABLE_IMAGES; ++i) {
        const uint8_t* bytes = nullptr;
        int32_t size = 0;
        ASSERT_TRUE(Particle_GetShapeImage(i, &bytes, &size));
        sum += size;
        // Images start on 128-byte boundaries, which leaves gaps the sizes do not count. An image
        // of 16400 bytes is 16 over 128 * 128, so the next can start 16512 bytes on, after a gap
        // of 112.
        EXPECT_EQ((bytes - t) % 128, 0) << i;
        if (i < 15) {
            EXPECT_EQ(size, 16400) << i;
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 4), "RAW ");
        }
    }
    // The span is the plain sum without the gaps, so it is shorter than the stretch the images
    // really occupy, and late images start beyond it.
    EXPECT_EQ(Particle_GetShapeTableSpan(), sum);
    const uint8_t* png = nullptr;
    int32_t pngSize = 0;
    ASSERT_TRUE(Particle_GetShapeImage(16, &png, &pngSize));
    EXPECT_TRUE(Particle_IsShapeTableData(png));  // inside the extent although it lies beyond it
    std::vector<uint8_t> rgba;
    int w = 0, h = 0;
    ASSERT_TRUE(HostImage_DecodePng(png, static_cast<size_t>(pngSize), rgba, w, h));
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 64);
    // Four bytes per pixel, row by row: pixel (30, 30) starts at (30 * 64 + 30) * 4 = 7800, and
    // the 3 added selects its alpha, which is fully opaque.
    EXPECT_EQ(rgba[(30 * 64 + 30) * 4 + 3], 255);  // the arrow's tip
    // The end of the span is exclusive: the byte just past it does not belong to the table unless
    // it is the start of an image.
    EXPECT_FALSE(Particle_IsShapeTableData(t + sum));
}

}  // namespace
