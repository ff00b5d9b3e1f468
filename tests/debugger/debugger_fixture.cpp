// The debugger tests' game, runner and tool.
#include "tests/debugger/debugger_fixture.h"

#include <signal.h>

#include <chrono>
#include <thread>

using namespace rungame;

namespace dbgtest {

// Emits a read of the variable, a push of 1 and an addition inside Set, which stores the result.
// The variable must already have a value; the Create event of WriteGame sets counter to 0 for
// this.
void CountUp(VMAssembler& a, const char* name)
{
    rungame::Set(a, -1, name, [name](VMAssembler& b) {
        b.PushV(-1, name);
        D(1)(b);
        b.Op(VMOP_ADD, VMT_VAR, VMT_VAR);
    });
}

namespace {

// These texts are not compiled. They must be kept in step by hand with the instructions WriteGame
// emits, because the debug information ties each statement's offset to its place in this text.
const char kWorkSource[] = "total = counter + 1;\nscr_inner();\nafter = 2;\n";
const char kInnerSource[] = "return 5;\n";

}  // namespace

// The order in which code is added here fixes the indices kInner, kWork, kCreate and kStep, 0 to
// 3; adding or moving a script or event shifts them. Write failures are reported with EXPECT,
// since ASSERT cannot be used in a function that returns a value.
GameLayout WriteGame(const std::string& dir, const std::function<void(VMAssembler&)>& stepBody, int major)
{
    GameLayout layout;
    Game g;
    g.header.major = major;
    g.header.diagnosticsOff = 0;
    VMAssembler inner("ksl_Script_scr_inner");
    layout.innerStart = inner.Here();
    inner.PushD(5).Conv(VMT_DOUBLE, VMT_VAR).Ret();
    g.Script("scr_inner", inner);

    VMAssembler work("ksl_Script_scr_work");
    // One offset is taken before each of the three statements, so workLines[i] is where source
    // line i + 1 begins.
    layout.workLines.push_back(work.Here());
    Set(work, -1, "total", [](VMAssembler& a) {
        a.PushV(-1, "counter");
        D(1)(a);
        a.Op(VMOP_ADD, VMT_VAR, VMT_VAR);
    });
    layout.workLines.push_back(work.Here());
    Do(work, "scr_inner");
    layout.workLines.push_back(work.Here());
    Set(work, -1, "after", D(2));
    work.PushD(0).Conv(VMT_DOUBLE, VMT_VAR).Ret();
    g.Script("scr_work", work);

    g.Object("obj_main",
             {{EV_CREATE, 0,
               [](VMAssembler& a) {
                   Set(a, -1, "counter", D(0));
                   // Target -5 stores into a global, which G reads back by name in the calls that
                   // follow; -1 above is the running instance.
                   Set(a, -5, "g_map", Result("ds_map_create", {}));
                   Do(a, "ds_map_add", {G("g_map"), S("k"), D(7)});
                   Do(a, "ds_map_add", {G("g_map"), S("name"), S("zk")});
                   Set(a, -5, "g_struct", Result("json_parse", {S("{\"a\":1,\"b\":\"two\"}")}));
                   Set(a, -5, "g_list", Result("ds_list_create", {}));
                   Do(a, "ds_list_add", {G("g_list"), D(1)});
                   Set(a, -5, "g_buffer", Result("buffer_create", {D(1500), D(1), D(1)}));
                   // Puts 171 at offset 1025, well inside the 1500 bytes of the buffer.
                   Do(a, "buffer_poke", {G("g_buffer"), D(1025), D(1), D(171)});
                   // Printed last, so whoever sees this line knows that the map, struct, list and
                   // buffer exist. StartRunner waits for it.
                   Print(a, "created");
               }},

              {EV_STEP, 0, [stepBody](VMAssembler& a) {
                   // A given body replaces the whole default event, counting included. A body that
                   // needs counter to advance must call CountUp itself.
                   if (stepBody) {
                       stepBody(a);
                       return;
                   }
                   // Counting comes first, so scr_work sees the new value: in the first Step
                   // counter becomes 1 and total 2.
                   CountUp(a, "counter");
                   Do(a, "scr_work");
                   // One message once frames run with the link up.
                   const int skip = a.Label();
                   a.PushV(-1, "counter");
                   D(5)(a);
                   // Comparison 3 is equality, and Bf jumps when it is false. The message
                   // therefore appears only in the Step where counter is exactly 5.
                   a.Set(3, VMT_VAR, VMT_VAR).Bf(skip);
                   Print(a, "frame five");
                   a.Bind(skip);
               }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = kInstance}};
    g.rooms = {r};
    EXPECT_TRUE(WriteFileBytes(dir + "/game.win", g.Build()));

    const std::string work_(kWorkSource);
    // The positions are 21 for "scr_inner" and 34 for "after". The text is plain ASCII, so byte
    // offsets from find equal the code-point positions the debug information uses.
    const uint32_t line2 = static_cast<uint32_t>(work_.find("scr_inner"));
    const uint32_t line3 = static_cast<uint32_t>(work_.find("after"));
    std::vector<dbg::DebugCode> codes{
        {kInner, {{0, 0}}, kInnerSource},
        {kWork, {{layout.workLines[0], 0}, {layout.workLines[1], line2}, {layout.workLines[2], line3}}, kWorkSource},
    };
    EXPECT_TRUE(WriteFileBytes(dir + "/game.zkdebug", dbg::BuildDebugInfo(codes, {"inst_main"})));
    return layout;
}

void DebuggerTest::TearDown()
{
    // SIGKILL cannot be caught, so a runner that is paused or stuck in a script loop ends too. It
    // is stopped before the base class cleans up.
    if (process.Running()) process.Stop(SIGKILL);
    RunnerTestBase::TearDown();
}

bool DebuggerTest::StartRunner(const std::vector<std::string>& extraEnv, const std::vector<std::string>& extraArgs)
{
    // The default game is written only if the test has not provided one: gameWritten marks
    // WriteOneRoomGame, and a filled workLines marks an earlier WriteGame whose result was stored
    // in layout.
    if (!gameWritten && layout.workLines.empty()) layout = WriteGame(dir);
    const std::string session = dir + "/session";
    std::vector<std::string> env{"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "XDG_DATA_HOME=" + dir + "/xdg",
                                 "XDG_CONFIG_HOME=" + dir + "/config", "ZK_DEBUGGER_SESSION=" + session};
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<std::string> args{"-game", dir + "/game.win"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    std::string program = runner;
    // May replace both the program and its arguments, so it has to run after the arguments are
    // complete and before the start.
    if (availableMemory != 0 && !rungame::WithAvailableMemory(dir, availableMemory, &program, &args)) {
        ADD_FAILURE() << "no mount namespace to set the available memory in";
        return false;
    }
    if (!process.Start(program, args, env)) return false;
    std::string rest;
    if (!process.WaitLine("Debugger listening on 127.0.0.1:", rest, 60000)) {
        ADD_FAILURE() << "the runner did not announce the debugger";
        return false;
    }
    const std::string announced = rest;
    // The session file is read only after the announcement. It supplies the port and the secret
    // that Attach uses, and its port must equal the announced one, which guards against reading
    // another session's file.
    if (!dbg::ReadSession(session, &port, &secret) || std::to_string(port) != announced) {
        ADD_FAILURE() << "session file does not match the announced port " << announced;
        return false;
    }
    if (!process.WaitLine("created", rest, 60000)) {
        ADD_FAILURE() << "the game did not start";
        return false;
    }
    createdLine = rest;
    return true;
}

void DebuggerTest::WriteOneRoomGame(rungame::Game& g)
{
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = kInstance}};
    g.rooms = {r};
    ASSERT_TRUE(WriteFileBytes(dir + "/game.win", g.Build()));
    // Set only after the file was written, since a failed ASSERT returns first. It keeps
    // StartRunner from overwriting this game.
    gameWritten = true;
}

void DebuggerTest::StartAttached(bool codeList)
{
    // A failed ASSERT leaves only this function, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    ASSERT_TRUE(StartRunner());
    ASSERT_TRUE(Attach(tool));
    if (codeList) {
        ASSERT_TRUE(ParseCodeList(Ask(tool, 2), &list));
    }
}

bool DebuggerTest::Attach(dbg::Client& client)
{
    std::string greeting;
    // The greeting is 17 characters and a terminating zero. The explicit length of 18 keeps that
    // zero in the comparison. The steps run in order and stop at the first failure.
    return client.Connect(port) && client.ReadGreeting(&greeting) &&
           greeting == std::string("KS:Vorsel-Connect\0", 18) && client.Login(secret);
}

std::vector<uint8_t> DebuggerTest::Ask(dbg::Client& client, uint32_t command, const std::vector<uint8_t>& payload)
{
    // Stays empty when no reply comes, so callers must cope with a short reply; those here start
    // reading at byte 12, behind the reply's header.
    std::vector<uint8_t> reply;
    EXPECT_TRUE(client.Send(command, payload));
    EXPECT_TRUE(client.Reply(&reply)) << "no reply to command " << command;
    return reply;
}

bool DebuggerTest::WaitPaused(dbg::Client& client, bool paused, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        std::vector<uint8_t> reply = Ask(client, 1, dbg::Bytes().U32(77).S32(0).data);
        dbg::Reader r(reply, 12);
        // Twelve header bytes and the paused word make 16. A shorter reply ends the wait at once
        // rather than at the deadline.
        if (reply.size() < 16) return false;
        if ((r.U32() != 0) == paused) return true;
    }
    return false;
}

DebuggerTest::Position DebuggerTest::PausedPosition(dbg::Client& client)
{
    std::vector<uint8_t> reply = Ask(client, 11, dbg::Bytes().U32(0).data);
    dbg::Reader r(reply, 12);
    Position p;
    EXPECT_EQ(r.U32(), 1u) << "not paused";
    r.U32();
    r.U64();  // memory figures
    // Meaningful only when the game is paused inside code. Otherwise the address is all ones and
    // no instruction offset follows it.
    p.code = r.U64();
    p.offset = r.U32();
    return p;
}

// Walks the sections in their fixed order and appends to out without clearing it, so a list should
// be filled once. On false, out may hold the entries read up to that point.
bool ParseCodeList(const std::vector<uint8_t>& reply, CodeList* out)
{
    dbg::Reader r(reply, 12);
    auto tag = [&](const char* t) {
        const uint32_t v = r.U32();
        // The first character is the highest byte: "VER_" is 0x5645525F.
        return v == (static_cast<uint32_t>(t[0]) << 24 | static_cast<uint32_t>(t[1]) << 16 |
                     static_cast<uint32_t>(t[2]) << 8 | static_cast<uint32_t>(t[3]));
    };
    if (!tag("VER_") || r.U32() != 17 || r.U32() != 0 || !tag("CODE")) return false;
    const uint32_t codes = r.U32();
    // Testing r.failed as well stops the loop when the reply ends early, however large the count
    // it claimed.
    for (uint32_t i = 0; i < codes && !r.failed; ++i) {
        const uint32_t index = r.U32();
        out->codes.emplace_back(index, r.Str());
    }
    if (!tag("OBJ_")) return false;
    const uint32_t objects = r.U32();
    for (uint32_t i = 0; i < objects && !r.failed; ++i) {
        std::array<uint32_t, 6> fields{};
        for (uint32_t& f : fields) f = r.U32();
        out->objectFields.push_back(fields);
        out->objects.push_back(r.Str());
        for (int type = 0; type < 15; ++type) {
            const uint32_t events = r.U32();
            for (uint32_t e = 0; e < events && !r.failed; ++e) {
                r.U32();
                const uint32_t code = r.U32();
                out->events.emplace_back(code, r.U64());
                r.Str();
            }
        }
    }
    if (!tag("SCRT")) return false;
    const uint32_t scripts = r.U32();
    for (uint32_t i = 0; i < scripts && !r.failed; ++i) {
        const uint32_t index = r.U32();
        uint64_t address = 0;
        // An index of 0xFFFFFFFF means that no addresses are sent. Reading them anyway would shift
        // all later fields; the script is kept with address 0.
        if (index != 0xFFFFFFFFu) {
            address = r.U64();
            r.U64();
        }
        out->scripts.emplace_back(r.Str(), address);
    }
    if (!tag("FUNC")) return false;
    const uint32_t functions = r.U32();
    for (uint32_t i = 0; i < functions && !r.failed; ++i) out->functions.push_back(r.Str());
    const uint32_t slots = r.U32();
    for (uint32_t i = 0; i < slots && !r.failed; ++i) {
        r.S32();
        r.Str();
    }
    if (!tag("CCOD")) return false;
    const uint32_t rooms = r.U32();
    for (uint32_t i = 0; i < rooms && !r.failed; ++i) {
        r.Str();
        if (r.U32() != 0xFFFFFFFFu) r.U64();
        const uint32_t n = r.U32();
        for (uint32_t k = 0; k < n && !r.failed; ++k) {
            r.U32();
            r.U64();
            r.Str();
            r.U32();
        }
    }
    if (!tag("TMLN")) return false;
    r.U32();
    // Nothing may remain after the timeline count, so a reply that lists timeline entries is
    // refused.
    return !r.failed && r.Left() == 0;
}

}  // namespace dbgtest
