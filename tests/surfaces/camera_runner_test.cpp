// Cameras as a running game meets them: script values held only by a camera live through
// collections and go once the camera does, and a loaded save leaves the camera table as large as
// its cameras need, so the next save holds as many slots as one made before the load.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

class CameraRunner : public RunnerTestBase {
protected:
    CameraRunner() : RunnerTestBase("zk_surfaces_camera_") {}

    // The bytes of the file called name anywhere under the test folder (empty when there is none).
    std::vector<uint8_t> FileBytes(const std::string& name)
    {
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
            if (e.is_regular_file() && e.path().filename() == name) {
                std::ifstream in(e.path(), std::ios::binary);
                return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
            }
        return {};
    }

    // The slot count of the camera table in a save: the first place where a count is followed by
    // that many slot records (0, or 1 and a 448-byte camera image whose id is its slot), with the
    // default camera in slot 0; -1 when there is none.
    static int32_t CameraSlots(const std::vector<uint8_t>& b, size_t* at = nullptr)
    {
        auto s32 = [&](size_t at) {
            int32_t v;
            std::memcpy(&v, b.data() + at, 4);
            return v;
        };
        for (size_t o = 0; o + 12 <= b.size(); ++o) {
            const int32_t n = s32(o);
            if (n < 2 || n > 65536 || s32(o + 4) != 1 || s32(o + 8) != 0) continue;
            size_t pos = o + 4;
            int32_t k = 0;
            for (; k < n && pos + 4 <= b.size(); ++k) {
                const int32_t present = s32(pos);
                if (present == 0) {
                    pos += 4;
                } else if (present == 1 && pos + 8 + 448 <= b.size() && s32(pos + 4) == k) {
                    pos += 4 + 448;
                } else {
                    break;
                }
            }
            if (k == n) {
                if (at) *at = o;
                return n;
            }
        }
        return -1;
    }
};

void OnFrame(VMAssembler& a, double n, const std::function<void(VMAssembler&)>& body)
{
    int skip = a.Label();
    a.PushV(-1, "frame").PushD(n).Set(3, VMT_DOUBLE, VMT_VAR).Bf(skip);
    body(a);
    a.Bind(skip);
}

// Methods stored as a camera's begin, end and update scripts, and held by nothing else, live
// through collections (the camera's collector handle marks them) and are collected once the
// camera is destroyed.
TEST_F(CameraRunner, ScriptsHeldOnlyByACameraLiveUntilTheCameraGoes)
{
    Game g;
    g.header.major = 2;  // cameras in use
    VMAssembler who("ksl_Script_who");
    who.PushD(1).Conv(VMT_DOUBLE, VMT_VAR).Ret();
    g.Script("who", who);
    g.Object("obj_ctrl", {{EV_CREATE, 0,
                           [](VMAssembler& a) {
                               Set(a, -1, "frame", D(0));
                               Set(a, -5, "C", Result("camera_create", {}));
                               Do(a, "camera_set_begin_script", {G("C"), Result("method", {D(-1), D(100000)})});
                               Do(a, "camera_set_end_script", {G("C"), Result("method", {D(-1), D(100000)})});
                               Do(a, "camera_set_update_script", {G("C"), Result("method", {D(-1), D(100000)})});
                               Set(a, -5, "wb", Result("weak_ref_create", {Result("camera_get_begin_script", {G("C")})}));
                               Set(a, -5, "we", Result("weak_ref_create", {Result("camera_get_end_script", {G("C")})}));
                               Set(a, -5, "wu", Result("weak_ref_create", {Result("camera_get_update_script", {G("C")})}));
                           }},
                          {EV_STEP, 0, [](VMAssembler& a) {
                               a.PushV(-1, "frame").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "frame");
                               Do(a, "gc_collect");
                               Set(a, -7, "junk", Result("array_create", {D(64), Result("json_parse", {S("{\"a\":1}")})}));
                               OnFrame(a, 4, [](VMAssembler& b) {
                                   Print(b, "cp kept {0} {1} {2}",
                                         {Result("weak_ref_alive", {G("wb")}), Result("weak_ref_alive", {G("we")}),
                                          Result("weak_ref_alive", {G("wu")})});
                                   Do(b, "camera_destroy", {G("C")});
                               });
                               OnFrame(a, 9, [](VMAssembler& b) {
                                   Print(b, "cp gone {0} {1} {2}",
                                         {Result("weak_ref_alive", {G("wb")}), Result("weak_ref_alive", {G("we")}),
                                          Result("weak_ref_alive", {G("wu")})});
                                   Do(b, "game_end");
                               });
                           }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "cp ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"cp kept 1 1 1", "cp gone 0 0 0"})) << run.all;
}

// A save made while the table had grown (cameras made and destroyed again) is loaded by a fresh
// run: the table keeps its own capacity, since the saved cameras fit it, so a save made after
// the load holds as many slots as one made before it.
TEST_F(CameraRunner, ALoadedSaveLeavesTheTableAsLargeAsItsCamerasNeed)
{
    // The first run grows the table and saves; the second saves, loads that save (taking the
    // saved frame count, 1, with it) and saves again on the next frame.
    Game g;
    g.header.major = 2;  // cameras in use
    g.Object("obj_ctrl", {{EV_CREATE, 0, [](VMAssembler& a) { Set(a, -1, "frame", D(0)); }},
                          {EV_STEP, 0, [](VMAssembler& a) {
                               a.PushV(-1, "frame").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "frame");
                               OnFrame(a, 1, [](VMAssembler& b) {
                                   const int second = b.Label(), done = b.Label();
                                   Call(b, "file_exists", {S("grown.sav")}).Conv(VMT_VAR, VMT_BOOL).Bt(second);
                                   for (int k = 0; k < 40; ++k) Set(b, -5, "c" + std::to_string(k), Result("camera_create", {}));
                                   for (int k = 0; k < 40; ++k) Do(b, "camera_destroy", {G("c" + std::to_string(k))});
                                   Do(b, "game_save", {S("grown.sav")});
                                   Do(b, "game_end");
                                   b.B(done);
                                   b.Bind(second);
                                   Do(b, "game_save", {S("before.sav")});
                                   Do(b, "game_load", {S("grown.sav")});
                                   b.Bind(done);
                               });
                               OnFrame(a, 2, [](VMAssembler& b) {
                                   Print(b, "cs loaded", {});
                                   Do(b, "game_save", {S("after.sav")});
                                   Do(b, "game_end");
                               });
                           }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    for (int pass = 0; pass < 2; ++pass) {
        RunResult run = RunGame(g, dir, "cs ");
        ASSERT_FALSE(run.child.timedOut) << run.all;
        ASSERT_EQ(run.child.exitCode, 0) << run.all;
        if (pass == 1) ASSERT_EQ(run.lines, (std::vector<std::string>{"cs loaded"})) << run.all;
    }
    const int32_t grown = CameraSlots(FileBytes("grown.sav")), before = CameraSlots(FileBytes("before.sav")),
                  after = CameraSlots(FileBytes("after.sav"));
    ASSERT_GT(before, 0);
    EXPECT_GT(grown, before);
    EXPECT_EQ(after, before) << "grown " << grown;
}

// A saved camera id past the saved table loads at that id (the table grows to it); an id whose
// table the system cannot give (one near 2^31 with 512 MiB to spare) refuses the load, and the
// game goes on with its cameras as they were.
TEST_F(CameraRunner, ASavedIdPastTheTableLoadsUnlessItsTableCannotBeHad)
{
    Game g;
    g.header.major = 2;  // cameras in use
    g.Object("obj_ctrl", {{EV_CREATE, 0, [](VMAssembler& a) { Set(a, -1, "frame", D(0)); }},
                          {EV_STEP, 0, [](VMAssembler& a) {
                               a.PushV(-1, "frame").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "frame");
                               OnFrame(a, 1, [](VMAssembler& b) {
                                   const int second = b.Label(), done = b.Label();
                                   Call(b, "file_exists", {S("cams.sav")}).Conv(VMT_VAR, VMT_BOOL).Bt(second);
                                   Do(b, "game_save", {S("cams.sav")});
                                   Do(b, "game_end");
                                   b.B(done);
                                   b.Bind(second);
                                   Do(b, "game_load", {S("cams.sav")});
                                   b.Bind(done);
                               });
                               OnFrame(a, 2, [](VMAssembler& b) {
                                   Print(b, "cs {0} {1}", {Result("camera_get_view_width", {D(0)}),
                                                           Result("camera_get_view_width", {D(5000)})});
                                   Do(b, "game_end");
                               });
                           }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult first = RunGame(g, dir, "cs ");
    ASSERT_EQ(first.child.exitCode, 0) << first.all;
    std::filesystem::path save;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.is_regular_file() && e.path().filename() == "cams.sav") save = e.path();
    ASSERT_FALSE(save.empty());
    const std::vector<uint8_t> saved = FileBytes("cams.sav");
    size_t at = 0;
    ASSERT_GT(CameraSlots(saved, &at), 0);
    auto withId = [&](int32_t id) {
        std::vector<uint8_t> b = saved;
        std::memcpy(b.data() + at + 8, &id, 4);  // the camera of slot 0
        std::ofstream(save, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    };

    withId(5000);
    RunResult grown = RunGame(g, dir, "cs ");
    ASSERT_EQ(grown.child.exitCode, 0) << grown.all;
    ASSERT_EQ(grown.lines.size(), 1u) << grown.all;
    EXPECT_EQ(grown.lines[0].rfind("cs -1 ", 0), 0u) << "the camera left slot 0: " << grown.lines[0];
    EXPECT_NE(grown.lines[0], "cs -1 -1") << "the camera is at id 5000";

    if (!AvailableMemoryCanBeSet()) GTEST_SKIP() << "the runner's available memory cannot be set here";
    withId(INT32_MAX - 16);
    RunResult refused = RunGameWithAvailableMemory(g, dir, "cs ", int64_t{512} << 20);
    ASSERT_FALSE(refused.child.timedOut) << refused.all;
    ASSERT_EQ(refused.child.exitCode, 0) << refused.all;
    ASSERT_EQ(refused.lines.size(), 1u) << refused.all;
    EXPECT_NE(refused.lines[0].rfind("cs -1 ", 0), 0u) << "the load was refused: the camera at 0 stays: " << refused.lines[0];
}

}  // namespace
