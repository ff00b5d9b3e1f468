// The runner playing a game that calls a web API: the create event posts JSON with
// http_request, the HTTP async event (Other 62) reads async_load and ends the game. Progress
// events (status 1) are passed over by the game's code.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/BytecodeAssembler.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/RunnerGame.h"

using testpeer::HttpConnection;
using testpeer::HttpExchange;
using testpeer::HttpResponse;
using testpeer::LoopbackHttpServer;

namespace {

// The base class supplies the dir and runner used below. Env keeps the child off the real display
// and sound device and puts its data and settings folders under dir.
class HttpRunnerTest : public RunnerTestBase {
protected:
    HttpRunnerTest() : RunnerTestBase("zk_http_runner_") {}
    std::vector<std::string> Env() const {
        return {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "XDG_DATA_HOME=" + dir + "/xdg",
                "XDG_CONFIG_HOME=" + dir + "/cfg"};
    }
};

// The assembled calls take their arguments as VAR values, so a string constant is converted right
// after it is pushed.
VMAssembler& Str(VMAssembler& a, const std::string& text) { return a.PushS(text).Conv(VMT_STRING, VMT_VAR); }

// ds_map_find_value(<map on the stack below>, key)
VMAssembler& Find(VMAssembler& a, const char* key, void (*map)(VMAssembler&)) {
    // Arguments are pushed last first: the key, then the map, which ends on top as the first
    // argument. The map comes as a function so that its code is emitted at just this point.
    Str(a, key);
    map(a);
    return a.Call("ds_map_find_value", 2);
}

void AsyncLoad(VMAssembler& a) { a.PushV(-1, "async_load"); }

// show_debug_message(label + string(<value>))
void Show(VMAssembler& a, const char* label, void (*value)(VMAssembler&)) {
    // The label waits on the stack while the value is turned into a string, so the addition joins
    // them in reading order, as in "status=0".
    Str(a, label);
    value(a);
    a.Call("string", 1).Op(VMOP_ADD, VMT_VAR, VMT_VAR).Call("show_debug_message", 1).Popz();
}

}  // namespace

TEST_F(HttpRunnerTest, GamePostsJsonAndReadsTheAnswerInTheHttpEvent) {
    LoopbackHttpServer server([](const HttpExchange& q, HttpConnection& c) {
        // The posted body is wrapped, so {"score":12} comes back as {"echo":{"score":12}}; the
        // game can show that text only if both directions worked.
        c.Send(HttpResponse(201, R"({"echo":)" + q.body + "}", {{"X-Reply", "yes"}, {"Content-Type", "application/json"}}));
    });
    ASSERT_TRUE(server.Ok());

    datafile::DataFileWriter w;
    datafile::HeaderSpec h;
    h.gameName = "HttpRunnerGame";
    h.roomOrder = {0};
    w.Header(h);
    datafile::ObjectSpec o;
    o.name = "obj_web";
    // The last number is the index of the event's code entry. Create uses 0 and the HTTP event 1,
    // so the code has to be added in that order, which the ASSERTs on AddCode check.
    o.events.push_back(datafile::EventSpec{0, 0, 0});
    o.events.push_back(datafile::EventSpec{7, 62, 1});
    w.Objects({o});
    datafile::RoomSpec r;
    r.name = "rm_web";
    // One instance of object 0 in the only room is what makes the create event run when the game
    // starts.
    r.instances = {{.x = 0, .y = 0, .objectIndex = 0, .id = 100001}};
    w.Rooms({r});

    // Create: m = ds_map_create(); ds_map_add(m, "Content-Type", "application/json");
    //         req = http_request(url, "POST", m, "{\"score\":12}")
    VMAssembler create("ksl_Object_obj_web_Create_0");
    create.Call("ds_map_create", 0).Pop(-1, "m");
    // Pushed last first: the value, the key and then the map, for ds_map_add(m, key, value).
    Str(create, "application/json");
    Str(create, "Content-Type");
    create.PushV(-1, "m").Call("ds_map_add", 3).Popz();
    // The same order for http_request: body, header map, verb and finally the URL on top.
    Str(create, R"({"score":12})");
    create.PushV(-1, "m");
    Str(create, "POST");
    Str(create, server.Url("/api/score"));
    // The id is kept in a variable of the instance, because the HTTP event runs later and compares
    // its own id with it.
    create.Call("http_request", 4).Pop(-1, "req");
    create.Exit();
    ASSERT_EQ(bytecode::AddCode(w, create), 0);

    // Other 62: progress (status 1) is passed over; the completion is shown and ends the game.
    VMAssembler event("ksl_Object_obj_web_Other_62_0");
    int done = event.Label();
    Find(event, "status", AsyncLoad).Pop(-1, "st");
    // If the status is not 1 the branch goes to the label; otherwise Exit leaves the event and the
    // game goes on waiting for the completion.
    event.PushV(-1, "st").PushD(1).Set(3, VMT_DOUBLE, VMT_VAR).Bf(done).Exit();
    event.Bind(done);
    Show(event, "same id=", [](VMAssembler& a) {
        // The comparison leaves a boolean, which is converted to VAR for string(); equal ids
        // therefore print as "same id=1".
        Find(a, "id", AsyncLoad).PushV(-1, "req").Set(3, VMT_VAR, VMT_VAR).Conv(VMT_BOOL, VMT_VAR);
    });
    Show(event, "status=", [](VMAssembler& a) { a.PushV(-1, "st"); });
    Show(event, "http_status=", [](VMAssembler& a) { Find(a, "http_status", AsyncLoad); });
    Show(event, "result=", [](VMAssembler& a) { Find(a, "result", AsyncLoad); });
    Show(event, "reply header=", [](VMAssembler& a) {
        // Two lookups in a row: "response_headers" in async_load gives the index of another map,
        // and the reply header is looked up in that one.
        Find(a, "X-Reply", [](VMAssembler& b) { Find(b, "response_headers", AsyncLoad); });
    });
    // Ending the game here is what lets the child process exit; without a completion event it
    // would run into the time limit below.
    event.Call("game_end", 0).Popz().Exit();
    ASSERT_EQ(bytecode::AddCode(w, event), 1);

    std::string game = dir + "/web.win";
    ASSERT_TRUE(WriteFileBytes(game, w.Build()));
    ChildResult run = RunChild(runner, {"-game", game}, Env(), 30000);
    ASSERT_FALSE(run.timedOut) << run.out << run.err;
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    // Both streams are joined, so the checks do not depend on which of them carries the debug
    // messages.
    const std::string all = run.out + run.err;
    for (const char* line : {"same id=1", "status=0", "http_status=201", R"(result={"echo":{"score":12}})",
                             "reply header=yes"})
        EXPECT_NE(all.find(line), std::string::npos) << line << "\n" << all;
    ASSERT_EQ(server.RequestCount(), 1);
    HttpExchange q = server.Received()[0];
    EXPECT_EQ(q.method, "POST");
    EXPECT_EQ(q.Header("Content-Type"), "application/json");
    EXPECT_EQ(q.body, R"({"score":12})");
}

namespace {

// Reads one length-prefixed message from a blocking socket; "" on an error or timeout.
std::string ReadFrame(int fd) {
    // recv may return fewer bytes than asked for, so it is repeated until n have arrived. A closed
    // connection gives 0 and an error or timeout -1; both end the read.
    auto readAll = [fd](char* into, size_t n) {
        size_t done = 0;
        while (done < n) {
            ssize_t got = recv(fd, into + done, n - done, 0);
            if (got <= 0) return false;
            done += (size_t)got;
        }
        return true;
    };
    unsigned char prefix[4];
    if (!readAll(reinterpret_cast<char*>(prefix), 4)) return "";
    // The lowest byte comes first: 5, 1, 0, 0 means 5 + 256 = 261 bytes. The cast keeps the top
    // byte's shift out of the sign bit of an int.
    uint32_t n = prefix[0] | (prefix[1] << 8) | (prefix[2] << 16) | ((uint32_t)prefix[3] << 24);
    // Lengths above 1 MiB are refused before the string is allocated, so a misread prefix cannot
    // ask for gigabytes.
    if (n > (1u << 20)) return "";
    std::string text(n, '\0');
    return readAll(text.data(), n) ? text : "";
}

void SendFrame(int fd, const std::string& text) {
    uint32_t n = (uint32_t)text.size();
    // The same four-byte prefix that ReadFrame takes apart, lowest byte first; 261 is written as
    // 5, 1, 0, 0.
    std::string out = {(char)(n & 255), (char)((n >> 8) & 255), (char)((n >> 16) & 255), (char)(n >> 24)};
    out += text;
    send(fd, out.data(), out.size(), MSG_NOSIGNAL);
}

}  // namespace

// Wallpaper mode: the game declares its settings, the host link carries them to a loopback
// host, and the host's values reach the game through Other event 79.
TEST_F(HttpRunnerTest, WallpaperHostChangesTheGamesConfiguration) {
    // The host listens where the link connects: the standard port.
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    const int reuse = 1;
    // Lets the fixed port be bound again while connections of a recent run are still in TIME_WAIT.
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(38183);
    if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 1) != 0) {
        close(listener);
        // The port cannot be chosen freely, so another program holding it skips the test instead
        // of failing it.
        GTEST_SKIP() << "the wallpaper host's port 38183 is taken";
    }
    std::vector<std::string> fromGame;
    std::thread host([&] {
        // The limit covers the accept as well as the reads, so this thread ends and the join below
        // returns even if the game never connects.
        timeval limit{20, 0};
        setsockopt(listener, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        int fd = accept(listener, nullptr, nullptr);
        if (fd < 0) return;
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        fromGame.push_back(ReadFrame(fd));  // config_definition
        fromGame.push_back(ReadFrame(fd));  // config
        // Sent only after the game's first two messages have been read, so the game has already
        // reported its own value 5 before the host changes it to 7.
        SendFrame(fd, R"({"type": "connected", "value": {"volume": 7}})");
        fromGame.push_back(ReadFrame(fd));  // definition again, answering "connected"
        fromGame.push_back(ReadFrame(fd));  // config with the host's value
        close(fd);
    });

    datafile::DataFileWriter w;
    datafile::HeaderSpec h;
    h.gameName = "WallpaperGame";
    h.roomOrder = {0};
    w.Header(h);
    datafile::ObjectSpec o;
    o.name = "obj_wall";
    o.events.push_back(datafile::EventSpec{0, 0, 0});
    // Other event 79 runs code entry 1, again the second one added.
    o.events.push_back(datafile::EventSpec{7, 79, 1});
    w.Objects({o});
    datafile::RoomSpec r;
    r.name = "rm_wall";
    r.instances = {{.x = 0, .y = 0, .objectIndex = 0, .id = 100001}};
    w.Rooms({r});

    // Create: wallpaper_set_config(json_parse(definition))
    VMAssembler create("ksl_Object_obj_wall_Create_0");
    Str(create, R"([{"type": "slider", "name": "volume", "value": 5}])");
    create.Call("json_parse", 1).Call("wallpaper_set_config", 1).Popz().Exit();
    ASSERT_EQ(bytecode::AddCode(w, create), 0);

    // Other 79: v = variable_struct_get(wallpaper_config, "volume"); show it; end at 7.
    VMAssembler changed("ksl_Object_obj_wall_Other_79_0");
    int end = changed.Label();
    Str(changed, "volume");
    changed.PushV(-1, "wallpaper_config").Call("variable_struct_get", 2).Pop(-1, "v");
    Show(changed, "volume=", [](VMAssembler& x) { x.PushV(-1, "v"); });
    // At 7 the branch goes to the end of the game; with another value, such as the declared 5,
    // Exit leaves the event and the game waits for the next change.
    changed.PushV(-1, "v").PushD(7).Set(3, VMT_DOUBLE, VMT_VAR).Bt(end).Exit();
    changed.Bind(end).Call("game_end", 0).Popz().Exit();
    ASSERT_EQ(bytecode::AddCode(w, changed), 1);

    std::string game = dir + "/wall.win";
    ASSERT_TRUE(WriteFileBytes(game, w.Build()));
    std::vector<std::string> env = Env();
    ChildResult run = RunChild(runner, {"-game", game, "-wallpaper"}, env, 30000);
    // Joined before fromGame is read, since the thread fills it, and before the listener is
    // closed, since the thread accepts on it.
    host.join();
    close(listener);
    ASSERT_FALSE(run.timedOut) << run.out << run.err;
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    const std::string all = run.out + run.err;
    // The event has to run at least twice: with the declared value, then with the host's. The
    // order check below would fail if the host's value were shown first.
    size_t first = all.find("volume=5"), second = all.find("volume=7");
    EXPECT_NE(first, std::string::npos) << all;
    EXPECT_NE(second, std::string::npos) << all;
    EXPECT_LT(first, second);
    // A host that never got a connection leaves the list empty. A read that failed still adds an
    // empty string, which the content checks below then catch.
    ASSERT_EQ(fromGame.size(), 4u) << all;
    EXPECT_NE(fromGame[0].find("\"config_definition\""), std::string::npos) << fromGame[0];
    EXPECT_NE(fromGame[1].find("\"volume\":5"), std::string::npos) << fromGame[1];
    // The answer to "connected" repeats the definition unchanged; the host's value appears only in
    // the config message after it.
    EXPECT_EQ(fromGame[2], fromGame[0]);
    EXPECT_NE(fromGame[3].find("\"volume\":7"), std::string::npos) << fromGame[3];
}

// A download to a name the writing rule refuses still runs and completes in the HTTP event with
// "status" -1 and the name as given; nothing is written.
TEST_F(HttpRunnerTest, DownloadToARefusedNameCompletesWithAnError) {
    using namespace rungame;
    LoopbackHttpServer server([](const HttpExchange&, HttpConnection& c) { c.Send(HttpResponse(200, "payload")); });
    ASSERT_TRUE(server.Ok());
    // Beside the game's folder: outside every folder the game may write to.
    const std::filesystem::path folder(dir);
    // The name is built from the test folder's own, so /tmp/a gives /tmp/a_outside.bin and runs
    // with different folders do not share a file.
    const std::string outside = (folder.parent_path() / (folder.filename().string() + "_outside.bin")).string();
    Game g;
    g.Object("obj_dl", {{EV_CREATE, 0,
                         [&](VMAssembler& a) {
                             // The id is kept on the instance so that the event can print it next
                             // to the id it receives in async_load.
                             Set(a, -1, "req", Result("http_get_file", {S(server.Url("/f")), S(outside)}));
                         }},
                        {EV_OTHER, 62, [](VMAssembler& a) {
                             const int done = a.Label();
                             Set(a, -1, "st", Result("ds_map_find_value", {V(-1, "async_load"), S("status")}));
                             // Progress events leave here, so exactly two lines are printed, both
                             // by the completion.
                             a.PushV(-1, "st").PushD(1).Set(3, VMT_DOUBLE, VMT_VAR).Bf(done).Exit();
                             a.Bind(done);
                             // The "hf " at the start is the prefix handed to RunGame, which picks
                             // the test's own lines out of the runner's output.
                             Print(a, "hf id {0} status {1} result {2}",
                                   {Result("ds_map_find_value", {V(-1, "async_load"), S("id")}), V(-1, "st"),
                                    Result("ds_map_find_value", {V(-1, "async_load"), S("result")})});
                             Print(a, "hf req {0}", {V(-1, "req")});
                             Do(a, "game_end");
                         }}});
    datafile::RoomSpec r;
    r.name = "rm_dl";
    r.instances = {{.x = 0, .y = 0, .objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "hf ");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
    ASSERT_EQ(run.lines.size(), 2u) << run.all;
    // Seven characters are the length of "hf req ", so "hf req 1" leaves "1". The first line is
    // then compared with that id instead of a fixed number.
    const std::string req = run.lines[1].substr(7);
    // -1 would mean that the call turned the request down at once, as it does for an unusable URL.
    EXPECT_NE(req, "-1");
    EXPECT_EQ(run.lines[0], "hf id " + req + " status -1 result " + outside) << run.all;
    // The request did reach the server, so the -1 in the event comes from the writing and not from
    // the transfer.
    EXPECT_EQ(server.RequestCount(), 1);
    EXPECT_FALSE(std::filesystem::exists(outside));
}
