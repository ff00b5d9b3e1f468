// Rooms in the game save image: the fields of a room record as a running game writes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

class RunnerRoomSave : public RunnerTestBase {
protected:
    RunnerRoomSave() : RunnerTestBase("zk_runner_roomsave_") {}

    std::vector<uint8_t> Image(const std::string& name) const
    {
        std::ifstream file(dir + "/xdg/RunnerGame/" + name, std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }
};

std::vector<uint8_t> Bytes(const std::string& text, std::initializer_list<int32_t> words)
{
    std::vector<uint8_t> out(text.begin(), text.end());
    out.push_back(0);
    for (int32_t w : words) {
        uint8_t b[4];
        std::memcpy(b, &w, 4);
        out.insert(out.end(), b, b + 4);
    }
    return out;
}

// The creation-code text that follows a room record's caption, size, speed, persistent flag and
// colours: empty ("" then its 0 byte) or the missing-text mark 0x04.
std::string CreationCodeTextAfter(const std::vector<uint8_t>& image, const std::vector<uint8_t>& head)
{
    auto at = std::search(image.begin(), image.end(), head.begin(), head.end());
    if (at == image.end()) return "<record not found>";
    const size_t from = static_cast<size_t>(at - image.begin()) + head.size() + 12;  // persistent, colour, show colour
    std::string text;
    for (size_t k = from; k < image.size() && image[k] != 0; ++k) text.push_back(static_cast<char>(image[k]));
    return text;
}

// A room of the data file carries an empty creation-code text and a caption; a room made by
// room_add carries neither, and both are written with the missing-text mark.
TEST_F(RunnerRoomSave, CreationCodeTextIsEmptyForLoadedRoomsAndMissingForAddedOnes)
{
    Game g;
    {
        VMAssembler init("ksl_GlobalScript_init");
        Set(init, -5, "entered", D(0));
        init.Exit();
        g.globalInit.push_back(g.Code(init));
    }
    g.Object("obj_ctrl", {
        {EV_CREATE, 0, [](VMAssembler& a) {
             int first = a.Label();
             a.PushV(-5, "entered").PushD(1).Set(3, VMT_DOUBLE, VMT_VAR).Bf(first);
             Do(a, "game_save", {S("added.sav")});
             Print(a, "roomsave added room={0}", {V(-6, "room")});
             Do(a, "game_end");
             a.Bind(first);
         }},
        {EV_STEP, 0, [](VMAssembler& a) {
             Do(a, "game_save", {S("loaded.sav")});
             Set(a, -5, "entered", D(1));
             Set(a, -1, "nr", Result("room_add", {}));
             Do(a, "room_instance_add", {V(-1, "nr"), D(0), D(0), D(0)});
             Do(a, "room_goto", {V(-1, "nr")});
         }},
    });
    datafile::RoomSpec r;
    r.caption = "CAPX";
    r.width = 321;
    r.height = 241;
    r.speed = 37;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "roomsave ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    EXPECT_EQ(run.lines, std::vector<std::string>{"roomsave added room=1"}) << run.all;

    EXPECT_EQ(CreationCodeTextAfter(Image("loaded.sav"), Bytes("CAPX", {321, 241, 37})), "");
    EXPECT_EQ(CreationCodeTextAfter(Image("added.sav"), Bytes("\x04", {640, 480, 30})), "\x04");
}

}  // namespace

namespace {
// A game whose one instance saves the game into a buffer in its first step, writes code into the
// image's pending room code (the fourth word of its header), loads it, and prints each later step.
void PendingCodeGame(Game& g, int32_t code)
{
    g.Object("obj_main", {{EV_CREATE, 0, [](VMAssembler& a) { Set(a, -1, "frame", D(0)); }},
                          {EV_STEP, 0, [code](VMAssembler& a) {
                               a.PushV(-1, "frame").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "frame");
                               const int later = a.Label();
                               a.PushV(-1, "frame").PushD(1).Set(3, VMT_DOUBLE, VMT_VAR).Bf(later);
                               Set(a, -1, "b", Result("buffer_create", {D(64), D(1), D(1)}));
                               Do(a, "game_save_buffer", {V(-1, "b")});
                               Do(a, "buffer_poke", {V(-1, "b"), D(12), D(6), D(code)});
                               Do(a, "game_load_buffer", {V(-1, "b")});
                               a.Bind(later);
                               Print(a, "P step {0} room {1}", {V(-1, "frame"), Result("room_get_name", {V(-1, "room")})});
                               const int end = a.Label();
                               a.PushV(-1, "frame").PushD(4).Set(3, VMT_DOUBLE, VMT_VAR).Bf(end);
                               Do(a, "game_end");
                               a.Bind(end);
                           }}});
    datafile::RoomSpec r;
    r.name = "rm_only";
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
}
}  // namespace

// A loaded image whose pending room code names no room (99, or a negative code with no meaning)
// leaves the game in its room: switching to a room that does not exist would leave the game with
// no room and no instance, running frames that nothing can end.
TEST_F(RunnerRoomSave, APendingCodeNamingNoRoomKeepsTheRoom)
{
    for (const int32_t code : {99, -7}) {
        Game g;
        PendingCodeGame(g, code);
        RunResult run = RunGame(g, dir, "P ", {}, 20000);
        ASSERT_FALSE(run.child.timedOut) << code << "\n" << run.all;
        EXPECT_EQ(run.child.exitCode, 0) << run.all;
        EXPECT_EQ(run.lines, (std::vector<std::string>{"P step 1 room rm_only", "P step 2 room rm_only",
                                                       "P step 3 room rm_only", "P step 4 room rm_only"}))
            << code << "\n" << run.all;
    }
}
