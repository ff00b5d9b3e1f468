// Asynchronous buffer saves and loads: files in the save area's group folders, event 72 fired by
// the next dispatch pass with {"id", "status", "error"}, in-use counts and the group rules; and
// the device-bound map saves.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Files/IO/LoadSave.h"
#include "Files/Networking/AsyncEvent.h"
#include "Files/Variable/Variable_BuiltIn_System.h"
#include "Host/Paths/Host_Paths.h"
#include "ds_fixture.h"

namespace {

struct Fired {
    int event;
    double id;
    double status;
};
// A list and not a single record, so that tests can check how many events came as well as what
// they held.
std::vector<Fired> g_fired;

// Reads the number field directly, with no conversion by kind. A missing map or key gives -999,
// which no expected id or status equals.
double MapReal(int map, const char* key) {
    CDS_Map* m = DsMap_Get(map);
    if (!m) return -999;
    Val k(key);
    CHashEntry* e = m->Find(&k.v);
    return e ? e->value.val : -999;
}

// Takes id and status out of the event's map while the dispatch is running; the tests look only at
// these copies afterwards.
void Recorder(int32_t eventNumber) {
    g_fired.push_back({eventNumber, MapReal(g_DsAsyncLoadIndex, "id"), MapReal(g_DsAsyncLoadIndex, "status")});
}

// Returns a marker text for a file that does not open, so that a missing file is told apart from
// an empty one.
std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return "<missing>";
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace

// Runs in a temporary tree with "game" as program folder and current folder, and "xdg" as the
// place of the save area. Tests queue requests through script calls, then call ProcessHttpRequests
// as one frame's dispatch, which leads to Recorder and g_fired; the results are then read from
// disk below save.
class AsyncBuffers : public DsTest {
protected:
    std::string root, save, oldCwd;

    void SetUp() override {
        DsTest::SetUp();
        std::string pattern = HostPaths_TempFolder();
        if (pattern.empty() || pattern.back() != '/') pattern += '/';
        pattern += "zkdsasyncXXXXXX";
        // mkdtemp replaces the six X characters in place, so it needs a writable buffer with a
        // terminator, which is added by hand.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back(0);
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        root = name.data();
        ASSERT_TRUE(Directory_CreatePath(root + "/game"));
        ASSERT_TRUE(Directory_CreatePath(root + "/xdg"));
        // Has to come before LoadSave_Reset and the game's name, so that the save area asked for
        // below lies in the temporary tree.
        setenv("XDG_DATA_HOME", (root + "/xdg").c_str(), 1);
        oldCwd = HostPaths_CurrentFolder();
        ASSERT_EQ(chdir((root + "/game").c_str()), 0);
        LoadSave_Reset();
        LoadSave_SetGameName("DsGame", false);
        LoadSave_SetProgramFolder((root + "/game/").c_str());
        // Used as a plain prefix by the tests, as in save + "default/slot.sav", so it has to end
        // with a separator.
        save = LoadSave_GetSavePrePend();
        g_fired.clear();
        AsyncEvent_SetFireHandler(Recorder);
    }

    void TearDown() override {
        // Runs whatever a test left queued while the recorder and the folders still exist, so that
        // nothing reaches the next test.
        ProcessHttpRequests();
        AsyncEvent_SetFireHandler(nullptr);
        LoadSave_Reset();
        // Leaves the temporary tree before it is removed, since the current folder lies inside it.
        // The odd cast silences the warning about the unused result.
        if (!oldCwd.empty()) (void)!chdir(oldCwd.c_str());
        HostPaths_RemoveTree(root.c_str());
        DsTest::TearDown();
    }

    // Makes a grow buffer (kind 1, alignment 1) and writes with type 13, text without a
    // terminator, so a saved file holds exactly the given characters.
    int TextBuffer(const std::string& text) {
        int b = (int)Num("buffer_create", {0, 1, 1});
        Call("buffer_write", {b, 13, text});
        return b;
    }
};

TEST_F(AsyncBuffers, SaveThenLoadFireEvent72NextFrame) {
    int b = TextBuffer("saved bytes");
    // Offset 0 and size -1 ask for all that was written. Outside a group the file goes to the
    // folder "default".
    int id = (int)Num("buffer_save_async", {b, "slot.sav", 0, -1});
    ASSERT_GE(id, 0);
    EXPECT_TRUE(g_fired.empty());  // nothing happens before the frame's dispatch
    ProcessHttpRequests();
    ASSERT_EQ(g_fired.size(), 1u);
    EXPECT_EQ(g_fired[0].event, 72);
    EXPECT_EQ(g_fired[0].id, id);
    EXPECT_EQ(g_fired[0].status, 1);
    EXPECT_EQ(ReadFile(save + "default/slot.sav"), "saved bytes");

    int target = (int)Num("buffer_create", {0, 1, 1});
    int loadId = (int)Num("buffer_load_async", {target, "slot.sav", 0, -1});
    ASSERT_GE(loadId, 0);
    // The queued load still has to write into this buffer, so the deletion is refused until the
    // dispatch has run.
    Call("buffer_delete", {target});
    EXPECT_TRUE(ErrorSeen("Cannot delete buffer, it's in use by 1 others"));
    ProcessHttpRequests();
    ASSERT_EQ(g_fired.size(), 2u);
    EXPECT_EQ(g_fired[1].event, 72);
    EXPECT_EQ(g_fired[1].status, 1);
    EXPECT_EQ(Call("buffer_peek", {target, 0, 11}).str(), "saved bytes");
    // Drops the refusal recorded above, so that the emptiness check after the second deletion
    // speaks of that one alone.
    Errors().clear();
    Call("buffer_delete", {target});
    EXPECT_TRUE(Errors().empty());
    EXPECT_FALSE(Call("buffer_exists", {target}).v.val != 0);
}

TEST_F(AsyncBuffers, MissingFileGivesStatusZero) {
    int target = (int)Num("buffer_create", {4, 0, 1});
    Num("buffer_load_async", {target, "nothere.sav", 0, -1});
    ProcessHttpRequests();
    ASSERT_EQ(g_fired.size(), 1u);
    EXPECT_EQ(g_fired[0].status, 0);
    // The buffer was created zeroed and the failed load leaves it so.
    EXPECT_EQ(Num("buffer_peek", {target, 0, 1}), 0);
}

// A file that is in the save area but cannot be read there (one of 4 GiB, sparse, which no
// 32-bit length holds) is not looked for in the program folder: the load finds nothing and
// reports status 0.
TEST_F(AsyncBuffers, AFileInTheSaveAreaThatCannotBeReadIsNotTakenFromTheProgramFolder) {
    ASSERT_TRUE(Directory_CreatePath(save + "default"));
    // truncate never creates a file, so the -1 proves that nothing is there yet and that the
    // stream below has to make it.
    ASSERT_EQ(truncate((save + "default/slot.sav").c_str(), 0), -1);  // not there yet
    { std::ofstream(save + "default/slot.sav"); }
    // 4294967296 is one more than the largest unsigned 32-bit number. Being sparse, the file takes
    // next to no disk space.
    ASSERT_EQ(truncate((save + "default/slot.sav").c_str(), 4294967296LL), 0);
    ASSERT_TRUE(Directory_CreatePath(root + "/game/default"));
    { std::ofstream(root + "/game/default/slot.sav") << "bundle"; }
    // Starts as zeros. A load that fell back to the program folder would put the "b" of "bundle"
    // at offset 0, and the last check would fail.
    int target = (int)Num("buffer_create", {8, 0, 1});
    Num("buffer_load_async", {target, "slot.sav", 0, -1});
    ProcessHttpRequests();
    ASSERT_EQ(g_fired.size(), 1u);
    EXPECT_EQ(g_fired[0].status, 0);
    EXPECT_EQ(Num("buffer_peek", {target, 0, 1}), 0);
}

// A group of loads of which one file lies in the program folder is refused whole; the buffers it
// held are free again.
TEST_F(AsyncBuffers, AGroupMixingBundleAndSaveFilesIsRefused) {
    { std::ofstream(root + "/game/bundled.dat") << "bundle"; }
    int a = (int)Num("buffer_create", {0, 1, 1});
    int b = (int)Num("buffer_create", {0, 1, 1});
    Call("buffer_async_group_begin", {"loads"});
    // Inside a group a call that is accepted also returns -1, since the id comes from the group's
    // end. The refusal therefore shows at the end call and not here.
    EXPECT_EQ(Num("buffer_load_async", {a, "bundled.dat", 0, -1}), -1);
    EXPECT_EQ(Num("buffer_load_async", {b, "other.sav", 0, -1}), -1);
    EXPECT_EQ(Num("buffer_async_group_end", {}), -1);
    EXPECT_TRUE(ErrorSeen("Do not mix buffer loads from bundle and savedata in one group."));
    EXPECT_TRUE(LineSeen("LOAD: numFiles 2, numBundleFiles 1"));
    // Run to show that the refused group left nothing queued that would still fire.
    ProcessHttpRequests();
    EXPECT_TRUE(g_fired.empty());
    Errors().clear();
    // Deleting works only at an in-use count of 0, so this shows that both holds were released.
    Call("buffer_delete", {a});
    Call("buffer_delete", {b});
    EXPECT_TRUE(Errors().empty());
    EXPECT_FALSE(Call("buffer_exists", {a}).v.val != 0);
    EXPECT_FALSE(Call("buffer_exists", {b}).v.val != 0);
    // The group is closed: a new one may begin.
    Call("buffer_async_group_begin", {"again"});
    EXPECT_TRUE(Errors().empty());
}

TEST_F(AsyncBuffers, GroupsCollectSavesIntoTheirFolder) {
    Call("buffer_async_group_begin", {"saves"});
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Num("buffer_save_async", {TextBuffer("n" + std::to_string(i)), "f" + std::to_string(i), 0, -1}), -1);
    int target = (int)Num("buffer_create", {0, 1, 1});
    // The load is turned away but the group survives: the three saves before it are still written
    // at the end.
    EXPECT_EQ(Num("buffer_load_async", {target, "x", 0, -1}), -1);
    EXPECT_TRUE(ErrorSeen("mixing async save and loads in the same group"));
    // One id, and below one event, stand for all three files.
    int id = (int)Num("buffer_async_group_end", {});
    ASSERT_GE(id, 0);
    ProcessHttpRequests();
    ASSERT_EQ(g_fired.size(), 1u);
    EXPECT_EQ(g_fired[0].status, 1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ReadFile(save + "saves/f" + std::to_string(i)), "n" + std::to_string(i));

    EXPECT_EQ(Num("buffer_async_group_end", {}), -1);
    EXPECT_TRUE(ErrorSeen("no matching buffer_group_begin"));
    Call("buffer_async_group_begin", {"empty"});
    EXPECT_EQ(Num("buffer_async_group_end", {}), -1);
    EXPECT_TRUE(ErrorSeen("no content in group to save"));
    // Ending an empty group fails and leaves it open, which is why this begin is refused.
    // Buffer_AsyncReset then closes it.
    Call("buffer_async_group_begin", {"again"});
    EXPECT_TRUE(ErrorSeen("only one buffer group at a time"));
    Buffer_AsyncReset();
    Errors().clear();
    // The space and the slash are two separate refusals, hence the two errors counted below.
    Call("buffer_async_group_begin", {"bad name"});
    Call("buffer_async_group_begin", {"bad/name"});
    EXPECT_EQ(Errors().size(), 2u);
    EXPECT_TRUE(ErrorSeen("Group name should not contain whitespace or slash characters."));
}

// The tag comes from the machine's identifier (Device_GetUDID): a file written under one
// identifier does not load under another. The save's result is always 0.
TEST_F(AsyncBuffers, SecureMapSaveIsBoundToTheDevice) {
    // The global is pointed at the text of local strings further down, so the old pointer is put
    // back before they go out of scope.
    const char* const savedIdPath = g_MachineIdPath;
    const std::string one = root + "/machine-one", two = root + "/machine-two";
    std::ofstream(one) << "machine-one-0123456789\n";
    std::ofstream(two) << "machine-two\n";
    g_MachineIdPath = one.c_str();
    int m = (int)Num("ds_map_create", {});
    Call("ds_map_add", {m, "name", "Hero"});
    Call("ds_map_add", {m, "level", 12});
    EXPECT_EQ(Num("ds_map_secure_save", {m, "hero.dat"}), 0);
    std::string first = ReadFile(save + "hero.dat");
    // The file starts with 80 lowercase hexadecimal digits, followed by the content; more than 80
    // characters means that there is content at all.
    ASSERT_GT(first.size(), 80u);
    for (size_t i = 0; i < 80; ++i) EXPECT_TRUE(isxdigit((unsigned char)first[i]) && !isupper((unsigned char)first[i]));
    EXPECT_EQ(Num("ds_map_secure_save", {m, "hero.dat"}), 0);
    EXPECT_EQ(ReadFile(save + "hero.dat"), first);  // identical on one machine

    int loaded = (int)Num("ds_map_secure_load", {"hero.dat"});
    ASSERT_GE(loaded, 0);
    // Loading fills a new map and leaves the one that was saved alone.
    EXPECT_NE(loaded, m);
    EXPECT_EQ(Call("ds_map_find_value", {loaded, "name"}).str(), "Hero");
    EXPECT_EQ(Num("ds_map_find_value", {loaded, "level"}), 12);

    g_MachineIdPath = two.c_str();
    EXPECT_EQ(Num("ds_map_secure_load", {"hero.dat"}), -1);
    g_MachineIdPath = one.c_str();
    std::string edited = first;
    // Changes one digit of the leading 80 into another valid one, so the load has to fail on the
    // value and not on the form.
    edited[3] = edited[3] == 'a' ? 'b' : 'a';
    std::ofstream(save + "hero.dat", std::ios::binary) << edited;
    EXPECT_EQ(Num("ds_map_secure_load", {"hero.dat"}), -1);
    EXPECT_EQ(Num("ds_map_secure_load", {"missing.dat"}), -1);

    // The buffer form.
    int b = (int)Num("buffer_create", {0, 1, 1});
    EXPECT_EQ(Num("ds_map_secure_save_buffer", {m, b}), 0);
    // Back to the start, so that the load begins where the save did.
    Call("buffer_seek", {b, 0, 0});
    int fromBuffer = (int)Num("ds_map_secure_load_buffer", {b});
    ASSERT_GE(fromBuffer, 0);
    EXPECT_EQ(Call("ds_map_find_value", {fromBuffer, "name"}).str(), "Hero");
    g_MachineIdPath = savedIdPath;
}

TEST_F(AsyncBuffers, SaveAndLoadFiles) {
    int b = TextBuffer("0123456789");
    EXPECT_EQ(Num("buffer_save", {b, "plain.bin"}), 0);
    // Ten bytes, the written part, and not the larger room that a grow buffer may hold.
    EXPECT_EQ(ReadFile(save + "plain.bin"), "0123456789");
    // Offset 2 and length 3 pick "234" out of the digits.
    Call("buffer_save_ext", {b, "part.bin", 2, 3});
    EXPECT_EQ(ReadFile(save + "part.bin"), "234");

    int loaded = (int)Num("buffer_load", {"plain.bin"});
    ASSERT_GE(loaded, 0);
    EXPECT_EQ(Num("buffer_get_size", {loaded}), 10);
    EXPECT_EQ(Num("buffer_get_type", {loaded}), 1);
    EXPECT_EQ(Num("buffer_tell", {loaded}), 0);

    EXPECT_EQ(Num("buffer_load", {"absent.bin"}), -1);
    EXPECT_TRUE(LineSeen("ERROR!!! :: Failed to open file: absent.bin for buffer_load()"));
    // An address is not fetched by this call; it is refused like a missing file.
    EXPECT_EQ(Num("buffer_load", {"http://example.invalid/x"}), -1);

    int fixed = (int)Num("buffer_create", {6, 0, 1});
    // Reads from file offset 4 to buffer offset 1. Six bytes, "456789", are left in the file, but
    // only 6 - 1 = 5 fit, so the 9 is dropped and the fixed buffer does not grow.
    Call("buffer_load_partial", {fixed, "plain.bin", 4, 100, 1});  // cut to the buffer
    EXPECT_EQ(Call("buffer_peek", {fixed, 1, 11}).str(), "45678");
    int grow = (int)Num("buffer_create", {0, 1, 1});
    Call("buffer_load_ext", {grow, "plain.bin", 0});
    EXPECT_EQ(Num("buffer_get_size", {grow}), 10);  // exactly the copied length
}
