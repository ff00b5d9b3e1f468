// The debugger link as the authoring tool meets it: a runner started with the test-only
// set-up on loopback, greeted with the session secret, answering commands, stopping at a
// breakpoint, stepping, dumping data and resuming; and refusing what it must refuse.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "Platform/Sanitizers.h"
#include "tests/debugger/debugger_fixture.h"
#include "tests/support/DataFileWriter_Sequences.h"
#include "tests/support/SequenceGame.h"

using namespace dbgtest;

namespace {

bool ReadFileBytes(const std::string& path, std::vector<uint8_t>* out)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    uint8_t chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out->insert(out->end(), chunk, chunk + n);
    std::fclose(f);
    return true;
}

std::vector<uint8_t> BreakpointList(uint64_t address, uint32_t enable)
{
    // Data-format generation 2: each entry carries a condition size (0: none).
    return dbg::Bytes().U32(1).U64(address).U32(enable).U32(0).data;
}

uint64_t ScriptAddress(const CodeList& list, const std::string& name)
{
    for (const auto& [n, address] : list.scripts)
        if (n == name) return address;
    return 0;
}

// A watch of self.<name>: push.v self.<name>, the variable linked by name.
std::vector<uint8_t> WatchOfSelfVariable(uint32_t id, const std::string& name)
{
    VMAssembler a("watch");
    a.PushV(-1, name);
    std::string error;
    EXPECT_TRUE(a.Finish(error));
    dbg::Bytes b;
    b.U32(id).Counted(name).U32(static_cast<uint32_t>(a.Words().size() * 4));
    b.Put(a.Words().data(), a.Words().size() * 4);
    b.U32(1).Counted(name).U32(1).U32(0).U32(a.VariableRefs()[0].word * 4);
    b.U32(0).U32(0).U32(0);  // no functions, no strings, no string links
    return b.data;
}

// A watch that calls a function the game does not have.
std::vector<uint8_t> WatchOfMissingFunction(uint32_t id)
{
    VMAssembler a("watch");
    a.CallId(0, 0);
    std::string error;
    EXPECT_TRUE(a.Finish(error));
    dbg::Bytes b;
    b.U32(id).Counted("no_such_function()").U32(static_cast<uint32_t>(a.Words().size() * 4));
    b.Put(a.Words().data(), a.Words().size() * 4);
    b.U32(0);
    b.U32(1).Counted("no_such_function").U32(1).U32(0);
    b.U32(0).U32(0);
    return b.data;
}

// A watch pushing entry 1 of its own two-entry string list.
std::vector<uint8_t> WatchOfString(uint32_t id)
{
    VMAssembler a("watch");
    a.Raw(0xC0070000u).Raw(1).Conv(VMT_STRING, VMT_VAR);
    std::string error;
    EXPECT_TRUE(a.Finish(error));
    dbg::Bytes b;
    b.U32(id).Counted("\"second\"").U32(static_cast<uint32_t>(a.Words().size() * 4));
    b.Put(a.Words().data(), a.Words().size() * 4);
    b.U32(0).U32(0);
    b.U32(2).Counted("first").Counted("second");
    b.U32(1).U32(4);
    return b.data;
}

}  // namespace

TEST_F(DebuggerTest, GreetingCommandsAndCodeBufferList)
{
    ASSERT_NO_FATAL_FAILURE(StartAttached(false));

    // The picked instance: exactly 16 bytes, none picked.
    std::vector<uint8_t> picked = Ask(tool, 15);
    const std::vector<uint8_t> golden{0xDE, 0xC0, 0x11, 0xBE, 0x10, 0, 0, 0, 0x0F, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(picked, golden);

    // Before any code-buffer list, instance variables go with their names.
    std::vector<uint8_t> inst = Ask(tool, 7, dbg::Bytes().U32(2).U32(kInstance).U32(0xFFFFFFFFu).data);
    {
        dbg::Reader r(inst, 12);
        EXPECT_EQ(r.U32(), 2u);
        EXPECT_EQ(r.U32(), static_cast<uint32_t>(kInstance));
        EXPECT_EQ(r.U32(), 1u);
        EXPECT_EQ(r.U32(), static_cast<uint32_t>(kInstance));  // field 1: id
        EXPECT_EQ(r.U32(), 0u);                                 // field 2: object_index
        r.Skip(77 * 4 + 4);                                     // fields 3 to 79 and the layer
        EXPECT_EQ(r.U32(), 5u);                                 // sequence_instance: undefined
        const uint32_t vars = r.U32();
        bool sawCounter = false;
        for (uint32_t i = 0; i < vars && !r.failed; ++i) {
            ASSERT_EQ(r.S32(), -1);
            const std::string name = r.Str();
            const dbg::Value v = dbg::ReadValue(r);
            if (name == "counter") sawCounter = v.kind == 0 && v.real >= 0;
        }
        EXPECT_TRUE(sawCounter);
        // A negative id is answered as not found.
        EXPECT_EQ(r.U32(), 0xFFFFFFFFu);
        EXPECT_EQ(r.U32(), 0u);
        EXPECT_EQ(r.Left(), 0u);
    }

    // The code-buffer list: every section, the scripts with their code addresses.
    std::vector<uint8_t> list = Ask(tool, 2);
    ASSERT_GE(list.size(), 24u);
    const std::vector<uint8_t> head{0x5F, 0x52, 0x45, 0x56, 17, 0, 0, 0, 0, 0, 0, 0, 0x45, 0x44, 0x4F, 0x43};
    EXPECT_EQ(std::vector<uint8_t>(list.begin() + 12, list.begin() + 28), head);
    CodeList parsed;
    ASSERT_TRUE(ParseCodeList(list, &parsed));
    EXPECT_EQ(parsed.codes.size(), 4u);
    // The internal object registered after the game's objects is listed like any other.
    EXPECT_EQ(parsed.objects, (std::vector<std::string>{"obj_main", "__ZKInternalObject__1"}));
    // Each object's header: index, flags word, sprite, mask, depth, parent (-1 for none). The
    // word is the whole of it: visible and collidable from creation, prepared once loaded.
    ASSERT_EQ(parsed.objectFields.size(), 2u);
    EXPECT_EQ(parsed.objectFields[0], (std::array<uint32_t, 6>{0, 0x52, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0xFFFFFFFFu}));
    EXPECT_EQ(parsed.objectFields[1][0], 1u);
    EXPECT_EQ(parsed.objectFields[1][1] & ~0x40u, 0x12u);
    EXPECT_NE(ScriptAddress(parsed, "scr_work"), 0u);
    EXPECT_NE(ScriptAddress(parsed, "scr_inner"), 0u);
    EXPECT_FALSE(parsed.functions.empty());

    // The debug-information file comes back whole.
    std::vector<uint8_t> file = Ask(tool, 21);
    std::vector<uint8_t> expected;
    ASSERT_TRUE(ReadFileBytes(dir + "/game.zkdebug", &expected));
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 8, file.end()), expected);

    // An unknown command answers nothing and keeps the connection: the next one is answered.
    EXPECT_TRUE(tool.Send(5));
    EXPECT_EQ(Ask(tool, 15), golden);
}

TEST_F(DebuggerTest, BreakpointStepDumpsWatchesAndResume)
{
    ASSERT_NO_FATAL_FAILURE(StartAttached());
    const uint64_t work = ScriptAddress(list, "scr_work");
    const uint64_t inner = ScriptAddress(list, "scr_inner");
    ASSERT_NE(work, 0u);

    // A breakpoint on the second line of scr_work stops the game there.
    ASSERT_TRUE(tool.Send(9, BreakpointList(work + layout.workLines[1], 1)));
    ASSERT_TRUE(WaitPaused(tool, true));
    Position at = PausedPosition(tool);
    EXPECT_EQ(at.code, work);
    EXPECT_EQ(at.offset, layout.workLines[1]);

    // The call stack: the Step event that called scr_work, self the instance.
    {
        std::vector<uint8_t> state = Ask(tool, 11, dbg::Bytes().U32(0x40).data);
        dbg::Reader r(state, 12);
        EXPECT_EQ(r.U32(), 1u);
        r.Skip(12);
        EXPECT_EQ(r.U64(), work);
        EXPECT_EQ(r.U32(), layout.workLines[1]);
        EXPECT_EQ(r.U32(), static_cast<uint32_t>(kInstance));  // self
        EXPECT_EQ(r.U32(), static_cast<uint32_t>(kInstance));  // other
        EXPECT_EQ(r.U32(), 0u);                                 // locals not asked for
        EXPECT_EQ(r.U32(), 0u);                                 // no self record
        EXPECT_EQ(r.U32(), 0u);                                 // arguments of scr_work
        const uint32_t frames = r.U32();
        ASSERT_EQ(frames, 1u);
        const uint64_t caller = r.U64();
        EXPECT_NE(caller, 0u);
        EXPECT_NE(caller, work);
        r.U32();
        EXPECT_EQ(r.U32(), static_cast<uint32_t>(kInstance));
    }

    // A watch reads the stopped code's self; a failing one answers "Unable to evaluate"; a
    // string of the block's own list comes back as a string.
    {
        dbg::Bytes watches;
        watches.U32(3).Raw(WatchOfSelfVariable(11, "counter")).Raw(WatchOfMissingFunction(12)).Raw(WatchOfString(13));
        std::vector<uint8_t> reply = Ask(tool, 10, watches.data);
        dbg::Reader r(reply, 12);
        EXPECT_EQ(r.U32(), 3u);
        EXPECT_EQ(r.U32(), 11u);
        const dbg::Value counter = dbg::ReadValue(r);
        EXPECT_EQ(counter.kind, 0u);
        EXPECT_GE(counter.real, 1.0);
        EXPECT_EQ(r.U32(), 12u);
        const dbg::Value failed = dbg::ReadValue(r);
        EXPECT_EQ(failed.kind, 1u);
        EXPECT_EQ(failed.text, "Unable to evaluate");
        EXPECT_EQ(r.U32(), 13u);
        const dbg::Value text = dbg::ReadValue(r);
        EXPECT_EQ(text.kind, 1u);
        EXPECT_EQ(text.text, "second");
        EXPECT_EQ(r.Left(), 0u);
    }

    // Step into: the call enters scr_inner.
    ASSERT_TRUE(tool.Send(6, dbg::Bytes().U32(0).data));
    ASSERT_TRUE(WaitPaused(tool, true));
    at = PausedPosition(tool);
    EXPECT_EQ(at.code, inner);
    // Step out: back in scr_work after the call, still on its second line.
    ASSERT_TRUE(tool.Send(6, dbg::Bytes().U32(2).data));
    ASSERT_TRUE(WaitPaused(tool, true));
    at = PausedPosition(tool);
    EXPECT_EQ(at.code, work);
    EXPECT_GT(at.offset, layout.workLines[1]);
    EXPECT_LT(at.offset, layout.workLines[2]);
    // Step over: the third line.
    ASSERT_TRUE(tool.Send(6, dbg::Bytes().U32(1).data));
    ASSERT_TRUE(WaitPaused(tool, true));
    at = PausedPosition(tool);
    EXPECT_EQ(at.code, work);
    EXPECT_EQ(at.offset, layout.workLines[2]);

    // Removing the breakpoint and resuming lets the game run on.
    ASSERT_TRUE(tool.Send(9, BreakpointList(work + layout.workLines[1], 0)));
    ASSERT_TRUE(tool.Send(4));
    EXPECT_TRUE(WaitPaused(tool, false));
}

// A batch answers its entries in order; an empty batch is the count alone, and a number that is
// no sub-command adds only its echo, its payload (none) left for the next entry.
TEST_F(DebuggerTest, BatchesOfSubCommands)
{
    ASSERT_NO_FATAL_FAILURE(StartAttached(false));
    struct Case {
        const char* what;
        std::vector<uint8_t> request;
        std::vector<uint32_t> reply;  // the words after the header
    };
    const Case cases[] = {
        {"empty", dbg::Bytes().S32(0).data, {0}},
        {"negative count", dbg::Bytes().S32(-2).S32(15).data, {0xFFFFFFFEu}},
        {"unknown numbers", dbg::Bytes().S32(3).S32(9).S32(14).S32(15).data, {3, 9, 14, 15, 0xFFFFFFFFu}},
        {"instances", dbg::Bytes().S32(2).S32(7).U32(1).U32(0xFFFFFFFFu).S32(15).data,
         {2, 7, 1, 0xFFFFFFFFu, 0, 15, 0xFFFFFFFFu}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> reply = Ask(tool, 19, c.request);
        dbg::Reader r(reply, 4);
        EXPECT_EQ(r.U32(), reply.size()) << c.what;
        EXPECT_EQ(r.U32(), 19u) << c.what;
        std::vector<uint32_t> words;
        while (r.Left() >= 4) words.push_back(r.U32());
        EXPECT_EQ(words, c.reply) << c.what;
    }
}

// A request that ends before its entries do is answered entry by entry up to its count, each
// missing field read as -3 (a not-found answer).
TEST_F(DebuggerTest, RequestsThatEndEarlyAreAnsweredUpToTheirCount)
{
    ASSERT_NO_FATAL_FAILURE(StartAttached(false));
    const uint32_t m3 = 0xFFFFFFFDu, none = 0xFFFFFFFFu;
    struct Case {
        const char* what;
        uint32_t command;
        std::vector<uint8_t> request;
        std::vector<uint32_t> reply;  // the words after the header
    };
    const Case cases[] = {
        {"instances", 7, dbg::Bytes().U32(3).U32(kInstance + 5).data, {3, kInstance + 5, 0, m3, 0, m3, 0}},
        {"buffer pages", 16, dbg::Bytes().S32(2).S32(3).data, {2, 3, none, m3, none}},
        {"data structures", 13, dbg::Bytes().U32(2).U32(7).U32(0).U32(0).data, {2, 7, 0, 0, m3, m3, 0}},
        {"batch", 19, dbg::Bytes().S32(3).S32(15).data, {3, 15, none, m3, m3}},
        {"batch and pages", 19, dbg::Bytes().S32(2).S32(16).S32(2).data, {2, 16, 2, m3, none, m3, none, m3}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> reply = Ask(tool, c.command, c.request);
        dbg::Reader r(reply, 12);
        std::vector<uint32_t> words;
        while (r.Left() >= 4) words.push_back(r.U32());
        EXPECT_EQ(words, c.reply) << c.what;
    }
    // Watches: a whole watch is evaluated; one cut short and one missing answer id -3 and
    // "Unable to evaluate", so the reply carries every entry its count claims.
    {
        std::vector<uint8_t> whole = WatchOfString(13);
        std::vector<uint8_t> cut = WatchOfString(14);
        cut.resize(cut.size() - 6);
        dbg::Bytes watches;
        watches.U32(4).Raw(whole).Raw(cut);
        std::vector<uint8_t> reply = Ask(tool, 10, watches.data);
        dbg::Reader r(reply, 12);
        EXPECT_EQ(r.U32(), 4u);
        EXPECT_EQ(r.U32(), 13u);
        EXPECT_EQ(dbg::ReadValue(r).text, "second");
        EXPECT_EQ(r.U32(), 14u);
        EXPECT_EQ(dbg::ReadValue(r).text, "Unable to evaluate");
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(r.U32(), m3);
            const dbg::Value v = dbg::ReadValue(r);
            EXPECT_EQ(v.kind, 1u);
            EXPECT_EQ(v.text, "Unable to evaluate");
        }
        EXPECT_EQ(r.Left(), 0u);
        EXPECT_FALSE(r.failed);
    }
}

// A count of 2^31 - 1 with no entries is answered until the reply cannot grow within the memory
// the system can still give (64 MiB here: millions of not-found answers), the count cut to the
// entries it carries; the link goes on answering.
TEST_F(DebuggerTest, ACountFarBeyondTheRequestIsAnsweredWhileTheReplyCanGrow)
{
    if (!rungame::AvailableMemoryCanBeSet()) GTEST_SKIP() << "no mount namespace to set the available memory in";
    availableMemory = 64ll << 20;
    ASSERT_NO_FATAL_FAILURE(StartAttached(false));
    std::vector<uint8_t> reply;
    ASSERT_TRUE(tool.Send(7, dbg::Bytes().U32(0x7FFFFFFFu).data));
    ASSERT_TRUE(tool.Reply(&reply, 60000, 64u << 20));
    dbg::Reader r(reply, 12);
    const uint32_t n = r.U32();
#if defined(ZK_ADDRESS_SANITIZER) || defined(ZK_THREAD_SANITIZER)
    // The sanitizers slow the answers until the half-second cut comes before the memory's.
    EXPECT_GT(n, 65536u);
#else
    EXPECT_GT(n, 1u << 20);
#endif
    ASSERT_EQ(reply.size(), 16u + 8u * static_cast<size_t>(n));
    for (uint32_t i = 0; i < n; ++i) {
        ASSERT_EQ(r.U32(), 0xFFFFFFFDu) << i;
        ASSERT_EQ(r.U32(), 0u) << i;
    }
    std::vector<uint8_t> picked = Ask(tool, 15);
    EXPECT_EQ(picked.size(), 16u);
}

// With memory to spare, a count of 2^31 - 1 with no entries is answered for half a second and the
// count cut there: the reply comes at once and parses, and the game goes on.
TEST_F(DebuggerTest, ACountFarBeyondTheRequestHoldsTheFrameForHalfASecondAtMost)
{
    ASSERT_NO_FATAL_FAILURE(StartAttached(false));
    std::vector<uint8_t> reply;
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(tool.Send(7, dbg::Bytes().U32(0x7FFFFFFFu).data));
    ASSERT_TRUE(tool.Reply(&reply, 60000, 0xFFFFFFFFu));
    const auto took = std::chrono::steady_clock::now() - asked;
    dbg::Reader r(reply, 12);
    const uint32_t n = r.U32();
    EXPECT_GT(n, 1u << 16);
    EXPECT_LT(n, 0x7FFFFFFFu);
    ASSERT_EQ(reply.size(), 16u + 8u * static_cast<size_t>(n));
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 20000);
    std::vector<uint8_t> picked = Ask(tool, 15);
    EXPECT_EQ(picked.size(), 16u);
}

TEST_F(DebuggerTest, StructMapAndIdentitiesFromTheObjectTable)
{
    ASSERT_NO_FATAL_FAILURE(StartAttached(false));

    // The brief game state while running: the global variables hold the map index and the
    // struct, whose identity the tool then asks for.
    uint64_t structId = 0;
    {
        std::vector<uint8_t> state = Ask(tool, 11, dbg::Bytes().U32(0x08 | 0x01).data);
        dbg::Reader r(state, 12);
        EXPECT_EQ(r.U32(), 0u);
        const uint32_t globals = r.U32();
        for (uint32_t i = 0; i < globals && !r.failed; ++i) {
            r.S32();
            const dbg::Value v = dbg::ReadValue(r);
            if (v.kind == 6 && v.objectKind == 0) structId = v.address;
        }
        r.Skip(24);  // table counts
        EXPECT_EQ(r.U32(), 1u);  // one instance
        EXPECT_EQ(r.U32(), static_cast<uint32_t>(kInstance));
        EXPECT_EQ(r.U32(), 0u);
        EXPECT_EQ(r.Left(), 0u);
    }
    ASSERT_NE(structId, 0u);

    // The struct's variables; a forged identity (inside the struct, or nowhere) is answered
    // as a missing object, and so is zero.
    {
        std::vector<uint8_t> reply =
            Ask(tool, 8, dbg::Bytes().U32(4).U64(structId).U64(structId + 8).U64(0x10).U64(0).data);
        dbg::Reader r(reply, 12);
        EXPECT_EQ(r.U32(), 4u);
        EXPECT_EQ(r.U64(), structId);
        EXPECT_EQ(r.U32(), 1u);
        const uint32_t n = r.U32();
        std::map<std::string, dbg::Value> vars;
        for (uint32_t i = 0; i < n && !r.failed; ++i) {
            const std::string name = r.Str();
            vars[name] = dbg::ReadValue(r);
        }
        // Its own variables, then those of its prototype.
        ASSERT_EQ(vars.size(), 3u);
        EXPECT_EQ(vars.count("toString"), 1u);
        EXPECT_EQ(vars["a"].real, 1.0);
        EXPECT_EQ(vars["b"].text, "two");
        for (uint64_t forged : {structId + 8, uint64_t{0x10}, uint64_t{0}}) {
            EXPECT_EQ(r.U64(), forged);
            EXPECT_EQ(r.U32(), 0u);
        }
        EXPECT_EQ(r.Left(), 0u);
        // An array request for the struct's identity is refused as well: it is no array.
        std::vector<uint8_t> arrays = Ask(tool, 12, dbg::Bytes().U32(1).U64(structId).S32(0).data);
        dbg::Reader a(arrays, 12);
        EXPECT_EQ(a.U32(), 1u);
        EXPECT_EQ(a.U64(), structId);
        EXPECT_EQ(a.U32(), 0u);
        EXPECT_EQ(a.U32(), 0u);
        EXPECT_EQ(a.U32(), 0u);
    }

    // The map, whole (start -1), and a kind that does not exist (echoed only), in one batch.
    {
        dbg::Bytes batch;
        batch.U32(2).U32(13).U32(2).U32(1).U32(0).S32(-1).U32(7).U32(0).S32(-5).U32(15);
        std::vector<uint8_t> reply = Ask(tool, 19, batch.data);
        dbg::Reader r(reply, 12);
        EXPECT_EQ(r.U32(), 2u);
        EXPECT_EQ(r.U32(), 13u);
        EXPECT_EQ(r.U32(), 2u);
        EXPECT_EQ(r.U32(), 1u);
        EXPECT_EQ(r.U32(), 0u);
        EXPECT_EQ(r.U32(), 0u);
        EXPECT_EQ(r.U32(), 2u);  // total
        EXPECT_EQ(r.U32(), 2u);  // count
        std::map<std::string, dbg::Value> entries;
        for (int i = 0; i < 2; ++i) {
            const dbg::Value key = dbg::ReadValue(r);
            entries[key.text] = dbg::ReadValue(r);
        }
        EXPECT_EQ(entries["k"].real, 7.0);
        EXPECT_EQ(entries["name"].text, "zk");
        EXPECT_EQ(r.U32(), 7u);
        EXPECT_EQ(r.U32(), 0u);
        EXPECT_EQ(r.U32(), 0u);  // start -5 echoed as 0
        EXPECT_EQ(r.U32(), 15u);
        EXPECT_EQ(r.U32(), 0xFFFFFFFFu);
        EXPECT_EQ(r.Left(), 0u);
    }

    // Frame status with no samples since the last one still answers; its tag is echoed.
    {
        std::vector<uint8_t> status = Ask(tool, 1, dbg::Bytes().U32(0xABCD).S32(0).data);
        dbg::Reader r(status, 12);
        EXPECT_EQ(r.U32(), 0u);
        EXPECT_EQ(r.U32(), 0xABCDu);
    }
}

// A struct's dump walks its whole prototype chain, however long: 70 structs chained through
// static_set each list their own "x".
TEST_F(DebuggerTest, StructDumpWalksTheWholePrototypeChain)
{
    constexpr int kChain = 70;
    layout = WriteGame(dir, [](VMAssembler& a) {
        CountUp(a, "counter");
        const int skip = a.Label();
        a.PushV(-1, "counter");
        rungame::D(1)(a);
        a.Set(3, VMT_VAR, VMT_VAR).Bf(skip);
        for (int i = 0; i < kChain; ++i) {
            rungame::Set(a, -5, "g_link", rungame::Result("json_parse", {rungame::S("{\"x\":1}")}));
            if (i > 0) rungame::Do(a, "static_set", {rungame::G("g_link"), rungame::G("g_chain")});
            rungame::Set(a, -5, "g_chain", rungame::G("g_link"));
        }
        rungame::Print(a, "chained");
        a.Bind(skip);
    });
    ASSERT_NO_FATAL_FAILURE(StartAttached(false));
    std::string rest;
    ASSERT_TRUE(process.WaitLine("chained", rest));

    std::vector<uint64_t> structs;
    {
        std::vector<uint8_t> state = Ask(tool, 11, dbg::Bytes().U32(0x08 | 0x01).data);
        dbg::Reader r(state, 12);
        r.U32();
        const uint32_t globals = r.U32();
        for (uint32_t i = 0; i < globals && !r.failed; ++i) {
            r.S32();
            const dbg::Value v = dbg::ReadValue(r);
            if (v.kind == 6 && v.objectKind == 0) structs.push_back(v.address);
        }
    }
    ASSERT_FALSE(structs.empty());
    int most = 0;
    for (uint64_t identity : structs) {
        std::vector<uint8_t> reply = Ask(tool, 8, dbg::Bytes().U32(1).U64(identity).data);
        dbg::Reader r(reply, 12);
        EXPECT_EQ(r.U32(), 1u);
        EXPECT_EQ(r.U64(), identity);
        EXPECT_EQ(r.U32(), 1u);
        const uint32_t n = r.U32();
        int xs = 0;
        for (uint32_t i = 0; i < n && !r.failed; ++i) {
            if (r.Str() == "x") ++xs;
            dbg::ReadValue(r);
        }
        EXPECT_FALSE(r.failed);
        EXPECT_EQ(r.Left(), 0u);
        most = std::max(most, xs);
    }
    EXPECT_EQ(most, kChain);
}

// A data-structure write whose request ends before its value reads the missing f64 as -3,
// like every missing field, and writes it.
TEST_F(DebuggerTest, ASetElementCutShortWritesMinusThree)
{
    ASSERT_NO_FATAL_FAILURE(StartAttached(false));
    // List 0, element 0, row 0, value type 0, and no f64.
    std::vector<uint8_t> set = Ask(tool, 17, dbg::Bytes().U32(0).U32(0).U32(0).U32(0).U32(0).data);
    dbg::Reader s(set, 12);
    EXPECT_EQ(s.U32(), 1u);
    std::vector<uint8_t> dump = Ask(tool, 13, dbg::Bytes().U32(1).U32(0).U32(0).S32(-1).data);
    dbg::Reader r(dump, 12);
    EXPECT_EQ(r.U32(), 1u);
    EXPECT_EQ(r.U32(), 0u);  // kind
    EXPECT_EQ(r.U32(), 0u);  // index
    EXPECT_EQ(r.U32(), 0u);  // start
    EXPECT_EQ(r.U32(), 1u);  // total
    ASSERT_EQ(r.U32(), 1u);  // count
    const dbg::Value v = dbg::ReadValue(r);
    EXPECT_EQ(v.kind, 0u);
    EXPECT_EQ(v.real, -3.0);
    EXPECT_EQ(r.Left(), 0u);
}

// While a request is handled its packet occupies a slot of the buffer table (the game's buffer
// has slot 0, so the request takes 1): a watch sees the slot in use, and a page request for it
// is refused like a missing buffer.
TEST_F(DebuggerTest, TheRequestOccupiesABufferSlotWhileItIsHandled)
{
    ASSERT_NO_FATAL_FAILURE(StartAttached(false));
    VMAssembler a("watch");
    a.PushD(1).Conv(VMT_DOUBLE, VMT_VAR);
    const uint32_t call = a.Here();
    a.CallId(0, 1);
    std::string error;
    ASSERT_TRUE(a.Finish(error)) << error;
    dbg::Bytes watch;
    watch.U32(42).Counted("buffer_exists(1)").U32(static_cast<uint32_t>(a.Words().size() * 4));
    watch.Put(a.Words().data(), a.Words().size() * 4);
    watch.U32(0);
    watch.U32(1).Counted("buffer_exists").U32(1).U32(call + 4);
    watch.U32(0).U32(0);

    dbg::Bytes batch;
    batch.U32(3).U32(10).U32(1).Put(watch.data.data(), watch.data.size());
    batch.U32(16).S32(2).S32(1).U32(0).S32(0).U32(0);
    batch.U32(10).U32(0);
    std::vector<uint8_t> reply = Ask(tool, 19, batch.data);
    dbg::Reader r(reply, 12);
    EXPECT_EQ(r.U32(), 3u);
    EXPECT_EQ(r.U32(), 10u);
    EXPECT_EQ(r.U32(), 1u);
    EXPECT_EQ(r.U32(), 42u);
    const dbg::Value exists = dbg::ReadValue(r);
    EXPECT_EQ(exists.real, 1.0) << "kind " << exists.kind;
    EXPECT_EQ(r.U32(), 16u);
    EXPECT_EQ(r.U32(), 2u);
    EXPECT_EQ(r.U32(), 1u);
    EXPECT_EQ(r.U32(), 0xFFFFFFFFu);
    EXPECT_EQ(r.U32(), 0u);     // the game's own buffer is dumped
    EXPECT_EQ(r.U32(), 1500u);  // its size
    r.Skip(12 + 8 + 1024);
    EXPECT_EQ(r.U32(), 10u);
    EXPECT_EQ(r.U32(), 0u);
    EXPECT_FALSE(r.failed);
    EXPECT_EQ(r.Left(), 0u);
}

TEST_F(DebuggerTest, RefusesWrongSecretAndBreakpointsOutsideLoadedCode)
{
    ASSERT_TRUE(StartRunner());
    // A tool without the secret is dropped after the greeting, and another may still log in.
    {
        dbg::Client stranger;
        ASSERT_TRUE(stranger.Connect(port));
        ASSERT_TRUE(stranger.ReadGreeting(nullptr));
        EXPECT_FALSE(stranger.Login(secret ^ 1));
        EXPECT_TRUE(stranger.WaitClosed());
        std::string rest;
        EXPECT_TRUE(process.WaitLine("ERROR: login failed", rest));
    }
    {
        dbg::Client wrongWord;
        ASSERT_TRUE(wrongWord.Connect(port));
        ASSERT_TRUE(wrongWord.ReadGreeting(nullptr));
        EXPECT_FALSE(wrongWord.Login(secret, 0x12345678u));
        EXPECT_TRUE(wrongWord.WaitClosed());
    }
    ASSERT_TRUE(Attach(tool));
    ASSERT_TRUE(ParseCodeList(Ask(tool, 2), &list));
    const uint64_t work = ScriptAddress(list, "scr_work");
    ASSERT_NE(work, 0u);
    // Inside an instruction's operand, off a word, past the code, and nowhere at all.
    const uint64_t refused[] = {work + layout.workLines[0] + 4, work + 2, work + 0x100000, 0x1000};
    for (uint64_t address : refused) ASSERT_TRUE(tool.Send(9, BreakpointList(address, 1))) << std::hex << address;
    // None is recorded (no code word is touched) and nothing stops the
    // game: it keeps running frames while the tool asks.
    for (int i = 0; i < 5; ++i) {
        std::vector<uint8_t> status = Ask(tool, 1, dbg::Bytes().U32(1).S32(0).data);
        dbg::Reader r(status, 12);
        EXPECT_EQ(r.U32(), 0u);
    }
}

TEST_F(DebuggerTest, BufferPagesConsoleTextAndRestart)
{
    ASSERT_NO_FATAL_FAILURE(StartAttached(false));

    // Page 5 of a 1500-byte buffer is its last page: offset 1024, 476 bytes; a missing buffer
    // is answered with 0xFFFFFFFF.
    {
        std::vector<uint8_t> reply = Ask(tool, 16, dbg::Bytes().S32(2).S32(0).U32(5).S32(99).U32(0).data);
        dbg::Reader r(reply, 12);
        EXPECT_EQ(r.U32(), 2u);
        EXPECT_EQ(r.U32(), 0u);
        EXPECT_EQ(r.U32(), 1500u);
        EXPECT_EQ(r.U32(), 1u);  // grow
        EXPECT_EQ(r.U32(), 1u);  // alignment
        r.U32();                 // position
        EXPECT_EQ(r.U32(), 1024u);
        ASSERT_EQ(r.U32(), 476u);
        EXPECT_EQ(r.U8(), 0u);
        EXPECT_EQ(r.U8(), 171u);  // byte 1025
        r.Skip(474);
        EXPECT_EQ(r.U32(), 99u);
        EXPECT_EQ(r.U32(), 0xFFFFFFFFu);
        EXPECT_EQ(r.Left(), 0u);
    }

    // What the consoles printed since the link came up, and the messages the game queued,
    // reach the tool once each.
    {
        std::string console;
        std::vector<std::pair<uint16_t, std::string>> messages;
        auto poll = [&]() {
            std::vector<uint8_t> status = Ask(tool, 1, dbg::Bytes().U32(1).S32(0).data);
            dbg::Reader r(status, 12);
            r.U32();
            r.U32();
            r.Skip(4 * r.U32() + 4);  // samples and fps
            r.Skip(12);               // memory figures
            const uint16_t n = r.U16();
            for (uint16_t i = 0; i < n; ++i) {
                const uint16_t kind = r.U16();
                messages.emplace_back(kind, r.Str());
            }
            console += r.Str();
            EXPECT_FALSE(r.failed);
        };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        auto seen = [&](const std::string& text) {
            for (const auto& m : messages)
                if (m.first == 1 && m.second == text) return true;
            return false;
        };
        while (!seen("frame five") && std::chrono::steady_clock::now() < deadline) poll();
        EXPECT_TRUE(seen("frame five"));
        EXPECT_NE(console.find("Debugger connected"), std::string::npos) << console;
        EXPECT_NE(console.find("frame five"), std::string::npos) << console;
        console.clear();
        messages.clear();
        poll();
        EXPECT_EQ(console.find("Debugger connected"), std::string::npos);
        EXPECT_FALSE(seen("frame five"));
    }

    // Restart while stopped at a breakpoint: the game starts again and the breakpoint stops the
    // new game too.
    ASSERT_TRUE(ParseCodeList(Ask(tool, 2), &list));
    const uint64_t work = ScriptAddress(list, "scr_work");
    ASSERT_TRUE(tool.Send(9, BreakpointList(work + layout.workLines[2], 1)));
    ASSERT_TRUE(WaitPaused(tool, true));
    ASSERT_TRUE(tool.Send(14));
    std::string rest;
    ASSERT_TRUE(process.WaitLine("created", rest));
    ASSERT_TRUE(WaitPaused(tool, true));
    const Position at = PausedPosition(tool);
    EXPECT_EQ(at.code, work);
    EXPECT_EQ(at.offset, layout.workLines[2]);
}

// A buffer loaded from an empty file has no storage at all; the tool still gets its header and
// an empty page, not the answer for a missing buffer.
TEST_F(DebuggerTest, ABufferWithoutStorageAnswersAnEmptyPage)
{
    layout = WriteGame(dir, [](VMAssembler& a) {
        using namespace rungame;
        const int skip = a.Label();
        a.PushV(-1, "counter");
        D(0)(a);
        a.Set(3, VMT_VAR, VMT_VAR).Bf(skip);
        Set(a, -7, "file", Result("file_text_open_write", {S("empty.bin")}));
        Do(a, "file_text_close", {V(-7, "file")});
        Set(a, -5, "g_empty", Result("buffer_load", {S("empty.bin")}));
        Do(a, "show_debug_message", {[](VMAssembler& b) {
               S("loaded ")(b);
               Result("string", {G("g_empty")})(b);
               b.Op(VMOP_ADD, VMT_VAR, VMT_VAR);
           }});
        a.Bind(skip);
        CountUp(a, "counter");
    });
    ASSERT_NO_FATAL_FAILURE(StartAttached(false));
    std::string rest;
    ASSERT_TRUE(process.WaitLine("loaded ", rest));
    ASSERT_EQ(rest, "1");  // buffer 0 is the game's own

    std::vector<uint8_t> reply = Ask(tool, 16, dbg::Bytes().S32(1).S32(1).U32(3).data);
    dbg::Reader r(reply, 12);
    EXPECT_EQ(r.U32(), 1u);
    EXPECT_EQ(r.U32(), 1u);
    EXPECT_EQ(r.U32(), 0u);  // size
    EXPECT_EQ(r.U32(), 1u);  // grow
    EXPECT_EQ(r.U32(), 1u);  // alignment
    EXPECT_EQ(r.U32(), 0u);  // position
    EXPECT_EQ(r.U32(), 0u);  // page offset
    EXPECT_EQ(r.U32(), 0u);  // count
    EXPECT_EQ(r.Left(), 0u);
    EXPECT_FALSE(r.failed);
}

TEST_F(DebuggerTest, BreakpointConditionsDecideTheStop)
{
    ASSERT_NO_FATAL_FAILURE(StartAttached());
    const uint64_t work = ScriptAddress(list, "scr_work");
    auto condition = [](double value) {
        VMAssembler a("condition");
        a.PushD(value).Conv(VMT_DOUBLE, VMT_VAR);
        std::string error;
        EXPECT_TRUE(a.Finish(error));
        dbg::Bytes c;
        c.Counted("value").U32(static_cast<uint32_t>(a.Words().size() * 4));
        c.Put(a.Words().data(), a.Words().size() * 4);
        c.U32(0).U32(0).U32(0).U32(0);
        return c.data;
    };
    // Line 2 runs before line 3 in every frame: a condition of 0.5 lets it pass, 0.51 stops.
    const std::vector<uint8_t> pass = condition(0.5), stop = condition(0.51);
    dbg::Bytes bps;
    bps.U32(2);
    bps.U64(work + layout.workLines[1]).U32(1).U32(static_cast<uint32_t>(pass.size())).Raw(pass);
    bps.U64(work + layout.workLines[2]).U32(1).U32(static_cast<uint32_t>(stop.size())).Raw(stop);
    ASSERT_TRUE(tool.Send(9, bps.data));
    ASSERT_TRUE(WaitPaused(tool, true));
    const Position at = PausedPosition(tool);
    EXPECT_EQ(at.code, work);
    EXPECT_EQ(at.offset, layout.workLines[2]);
    // A step with mode -1 only resumes.
    ASSERT_TRUE(tool.Send(9, BreakpointList(work + layout.workLines[2], 0)));
    ASSERT_TRUE(tool.Send(6, dbg::Bytes().S32(-1).data));
    EXPECT_TRUE(WaitPaused(tool, false));
}

TEST_F(DebuggerTest, BreakpointInsideAFusedRunStops)
{
    // l2 = l1 + 2 over locals runs as one fused handler; a breakpoint on its add still stops.
    uint32_t add = 0;
    layout = WriteGame(dir, [&add](VMAssembler& a) {
        using namespace rungame;
        Set(a, -7, "l1", D(1));
        a.PushV(-7, "l1").PushD(2);
        add = a.Here();
        a.Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-7, "l2");
        Set(a, -1, "seen", V(-7, "l2"));
    });
    ASSERT_NO_FATAL_FAILURE(StartAttached());
    uint64_t step = 0;
    for (const auto& [code, address] : list.events)
        if (code == static_cast<uint32_t>(kStep)) step = address;
    ASSERT_NE(step, 0u);
    ASSERT_TRUE(tool.Send(9, BreakpointList(step + add, 1)));
    ASSERT_TRUE(WaitPaused(tool, true));
    const Position at = PausedPosition(tool);
    EXPECT_EQ(at.code, step);
    EXPECT_EQ(at.offset, add);
    // The run goes on with the right value once resumed.
    ASSERT_TRUE(tool.Send(9, BreakpointList(step + add, 0)));
    ASSERT_TRUE(tool.Send(4));
    ASSERT_TRUE(WaitPaused(tool, false));
}

TEST_F(DebuggerTest, StepFromAPauseBetweenFramesStopsInTheFirstCodeWithSource)
{
    ASSERT_NO_FATAL_FAILURE(StartAttached());
    const uint64_t work = ScriptAddress(list, "scr_work");
    ASSERT_TRUE(tool.Send(3));
    ASSERT_TRUE(WaitPaused(tool, true));
    // Between frames no code runs: the position is all ones.
    {
        std::vector<uint8_t> state = Ask(tool, 11, dbg::Bytes().U32(0).data);
        dbg::Reader r(state, 12);
        EXPECT_EQ(r.U32(), 1u);
        r.Skip(12);
        EXPECT_EQ(r.U64(), 0xFFFFFFFFFFFFFFFFull);
    }
    // Step into: the Step event has no source, so the stop is at the start of scr_work.
    ASSERT_TRUE(tool.Send(6, dbg::Bytes().U32(0).data));
    ASSERT_TRUE(WaitPaused(tool, true));
    Position at = PausedPosition(tool);
    EXPECT_EQ(at.code, work);
    EXPECT_EQ(at.offset, layout.workLines[0]);
    ASSERT_TRUE(tool.Send(4));
    EXPECT_TRUE(WaitPaused(tool, false));
}

// A resume that follows a step leaves the step in force: it still stops at the next line with
// source.
TEST_F(DebuggerTest, AStepOutlivesAResume)
{
    ASSERT_NO_FATAL_FAILURE(StartAttached());
    const uint64_t work = ScriptAddress(list, "scr_work");
    auto packet = [](uint32_t command, const std::vector<uint8_t>& payload) {
        return dbg::Bytes().U32(dbg::kMagic).U32(44).U32(static_cast<uint32_t>(16 + payload.size())).U32(command).Raw(payload);
    };
    ASSERT_TRUE(tool.Send(3));
    ASSERT_TRUE(WaitPaused(tool, true));
    // Step into and resume in one read, before any frame runs.
    ASSERT_TRUE(tool.SendRaw(packet(6, dbg::Bytes().U32(0).data).Raw(packet(4, {}).data).data));
    ASSERT_TRUE(WaitPaused(tool, true, 10000));
    const Position at = PausedPosition(tool);
    EXPECT_EQ(at.code, work);
    EXPECT_EQ(at.offset, layout.workLines[0]);
    ASSERT_TRUE(tool.Send(4));
    EXPECT_TRUE(WaitPaused(tool, false));
}

TEST_F(DebuggerTest, PingAnnouncesTheRunnerUntilAToolConnects)
{
    // The tool's end: a datagram socket on loopback, port chosen by the system.
    const int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(udp, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    ASSERT_EQ(bind(udp, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(getsockname(udp, reinterpret_cast<sockaddr*>(&at), &size), 0);
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{udp};

    // The link's state lines go to the output console ("-output"), the ping's send count to the
    // debug-output console ("-debugoutput").
    const std::string output = dir + "/output.log", debugOutput = dir + "/debugoutput.log";
    ASSERT_TRUE(StartRunner({"ZK_DEBUGGER_PING=" + std::to_string(ntohs(at.sin_port))},
                            {"-output", output, "-debugoutput", debugOutput}));
    pollfd p{udp, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 30000), 1);
    uint8_t datagram[64];
    const ssize_t n = recv(udp, datagram, sizeof datagram, 0);
    const std::vector<uint8_t> golden{0xDE, 0xC0, 0xAD, 0xDE, 12, 0, 0, 0, 8, 0, 0, 0, 'K', 'S', 'S', ':', 'P', 'i', 'n', 'g'};
    ASSERT_EQ(n, 20);
    EXPECT_EQ(std::vector<uint8_t>(datagram, datagram + n), golden);
    std::string rest;
    EXPECT_TRUE(process.WaitLine("---sent= ", rest));
    EXPECT_EQ(rest, "20");

    // The greeting of a tool ends the pings.
    ASSERT_TRUE(Attach(tool));
    EXPECT_TRUE(process.WaitLine("DebuggerDestroyIPSocket ", rest));
    EXPECT_TRUE(process.WaitLine("Debugger connected", rest));

    // Quit, then the connection closes: the server goes once the tool is gone.
    ASSERT_TRUE(tool.Send(20));
    EXPECT_TRUE(process.WaitLine("Got Debugger quit command", rest));
    tool.Close();
    EXPECT_TRUE(process.WaitLine("Debugger disconnected", rest));
    EXPECT_TRUE(process.WaitLine("Killing debug server", rest));
    auto read = [](const std::string& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    const std::string out = read(output), debug = read(debugOutput);
    for (const char* line : {"PingIP 127.0.0.1 Port:", "DebuggerDestroyIPSocket ", "Debugger connected\n",
                             "Got Debugger quit command\n", "Debugger disconnected\n", "Killing debug server\n"}) {
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
        EXPECT_EQ(debug.find(line), std::string::npos) << line << "\n" << debug;
    }
    EXPECT_NE(debug.find("---sent= 20\n"), std::string::npos) << debug;
    EXPECT_EQ(out.find("---sent="), std::string::npos) << out;
}

// While no interpreted code runs, a watch runs on the evaluation instance, at (0, 0) with id 0 of
// object 0: its built-in variables read, a variable it does not have fails as any error does.
// No script meets that instance: id 0 names what it named before.
TEST_F(DebuggerTest, WatchesWithoutRunningCodeUseTheEvaluationInstance)
{
    ASSERT_NO_FATAL_FAILURE(StartAttached(false));
    struct Case {
        const char* name;
        uint32_t kind;
        double real;
        const char* text;
    };
    const Case cases[] = {
        {"x", 0, 0.0, ""},
        {"y", 0, 0.0, ""},
        {"object_index", 0, 0.0, ""},
        {"counter", 1, 0.0, "Unable to evaluate"},
    };
    const std::vector<uint8_t> before = Ask(tool, 7, dbg::Bytes().U32(1).U32(0).data);
    dbg::Bytes watches;
    watches.U32(std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) watches.Raw(WatchOfSelfVariable(static_cast<uint32_t>(i), cases[i].name));
    for (int round = 0; round < 2; ++round) {
        std::vector<uint8_t> reply = Ask(tool, 10, watches.data);
        dbg::Reader r(reply, 12);
        ASSERT_EQ(r.U32(), std::size(cases));
        for (size_t i = 0; i < std::size(cases); ++i) {
            EXPECT_EQ(r.U32(), i);
            const dbg::Value v = dbg::ReadValue(r);
            EXPECT_EQ(v.kind, cases[i].kind) << cases[i].name;
            EXPECT_EQ(v.real, cases[i].real) << cases[i].name;
            EXPECT_EQ(v.text, cases[i].text) << cases[i].name;
        }
        EXPECT_EQ(r.Left(), 0u);
    }
    const std::vector<uint8_t> after = Ask(tool, 7, dbg::Bytes().U32(1).U32(0).data);
    EXPECT_EQ(after, before) << "the evaluation instance took over id 0";
}

// An instance that a sequence's instance track made is sent with the sequence instance that
// drives it (an object value); one that no sequence drives with undefined.
TEST_F(DebuggerTest, InstanceRecordsCarryTheSequenceInstanceThatDrivesThem)
{
    using namespace rungame;
    Game g;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        datafile::TrackSpec puppet;
        puppet.model = "KSInstanceTrack";
        puppet.name = "puppet";
        puppet.keyframes = {{0, 1000, false, false, {datafile::WordKey(1)}}};
        datafile::SequenceSpec s;
        s.name = "seq_puppet";
        s.length = 1000;
        s.tracks = {puppet};
        datafile::SequenceChunk(w, {s});
    });
    g.Object("obj_main", {{EV_CREATE, 0, [](VMAssembler& a) { Print(a, "created"); }}});
    g.Object("obj_puppet", {});
    SequenceRoom(g, "rm_seq", {{.name = "p", .sequence = 0}}, {{.objectIndex = 0, .id = kInstance}});
    ASSERT_TRUE(WriteFileBytes(dir + "/game.win", g.Build()));
    gameWritten = true;
    ASSERT_NO_FATAL_FAILURE(StartAttached(false));

    std::map<uint32_t, dbg::Value> sequenceOf;  // object index -> sequence_instance
    for (int attempt = 0; attempt < 50 && sequenceOf.size() < 2; ++attempt) {
        dbg::Bytes ids;
        ids.U32(4);
        for (uint32_t id = kInstance; id < kInstance + 4; ++id) ids.U32(id);
        std::vector<uint8_t> reply = Ask(tool, 7, ids.data);
        dbg::Reader r(reply, 12);
        const uint32_t n = r.U32();
        for (uint32_t i = 0; i < n && !r.failed; ++i) {
            r.U32();
            if (r.U32() == 0) continue;
            r.U32();                                   // id
            const uint32_t object = r.U32();           // object_index
            r.Skip(77 * 4 + 4);                        // fields 3 to 79 and the layer
            sequenceOf[object] = dbg::ReadValue(r);
            const uint32_t vars = r.U32();
            for (uint32_t v = 0; v < vars && !r.failed; ++v) {
                if (r.S32() == -1) r.Str();
                dbg::ReadValue(r);
            }
        }
        ASSERT_FALSE(r.failed);
    }
    ASSERT_EQ(sequenceOf.count(0), 1u);
    ASSERT_EQ(sequenceOf.count(1), 1u) << "the sequence made no instance";
    EXPECT_EQ(sequenceOf[0].kind, 5u);
    EXPECT_EQ(sequenceOf[1].kind, 6u);
    EXPECT_NE(sequenceOf[1].address, 0u);
    EXPECT_EQ(sequenceOf[1].objectKind, 9);
}

// A runtime error while a step is in force ends the step: the game waits for the tool at the
// error instead of running on.
TEST_F(DebuggerTest, AnErrorWhileSteppingHoldsTheGame)
{
    // The Step event has no source, so the step is still in force when its error is raised.
    // The error comes in the 300th frame, once the tool has attached and asked for the step.
    layout = WriteGame(dir, [](VMAssembler& a) {
        CountUp(a, "counter");
        const int skip = a.Label();
        a.PushV(-1, "counter").PushD(300).Set(3, VMT_DOUBLE, VMT_VAR).Bf(skip);
        a.PushD(0).Conv(VMT_DOUBLE, VMT_VAR).PushS("abc").Conv(VMT_STRING, VMT_VAR).Call("part_system_depth", 2).Popz();
        a.Bind(skip);
    });
    ASSERT_NO_FATAL_FAILURE(StartAttached());
    ASSERT_TRUE(tool.Send(3));
    ASSERT_TRUE(WaitPaused(tool, true));
    ASSERT_TRUE(tool.Send(6, dbg::Bytes().U32(0).data));
    ASSERT_TRUE(WaitPaused(tool, false));
    ASSERT_TRUE(WaitPaused(tool, true, 20000));
    // Held in the Step event, which has no source: no step stopped there.
    const Position at = PausedPosition(tool);
    EXPECT_NE(at.code, 0u);
    EXPECT_NE(at.code, ScriptAddress(list, "scr_work"));
    EXPECT_NE(at.code, ScriptAddress(list, "scr_inner"));
    ASSERT_TRUE(tool.Send(4));
}

// A packet is kept until its declared length has arrived, however long, as long as the memory the
// system can still give holds it and the copy handed to its handler: with 64 MiB left a 20 MiB
// packet is answered, and a header declaring 40 MiB drops the connection before its bytes come.
TEST_F(DebuggerTest, APacketIsKeptWholeWhileTheMemoryLeftHoldsIt)
{
    if (!rungame::AvailableMemoryCanBeSet()) GTEST_SKIP() << "no mount namespace to set the available memory in";
    availableMemory = 64ll << 20;
    ASSERT_NO_FATAL_FAILURE(StartAttached(false));
    const auto header = [](uint32_t length, uint32_t command) {
        return dbg::Bytes().U32(0xBE11C0DEu).U32(44).U32(length).U32(command);
    };
    const uint32_t large = 20u << 20;
    dbg::Bytes packet = header(large, 15);
    packet.data.resize(large);
    ASSERT_TRUE(tool.SendRaw(packet.data));
    std::vector<uint8_t> reply;
    ASSERT_TRUE(tool.Reply(&reply, 60000));
    dbg::Reader r(reply, 0);
    EXPECT_EQ(r.U32(), 0xBE11C0DEu);
    EXPECT_EQ(r.U32(), 16u);
    EXPECT_EQ(r.U32(), 15u);
    EXPECT_EQ(reply.size(), 16u);

    ASSERT_TRUE(tool.SendRaw(header(40u << 20, 15).data));
    EXPECT_TRUE(tool.WaitClosed());
    // Another tool may log in afterwards.
    dbg::Client next;
    ASSERT_TRUE(Attach(next));
    EXPECT_EQ(Ask(next, 15).size(), 16u);
}

namespace {

// The objects section lists an object's events in the slots of its event map: six keys grow the
// map to 16 slots, where the alarms 0 to 3 sit in the order 1, 3, 0, 2 (not ascending).
TEST_F(DebuggerTest, ObjectEventsComeInTheOrderOfTheEventMapsSlots)
{
    using namespace rungame;
    Game g;
    std::vector<Game::Event> events = {{EV_CREATE, 0, [](VMAssembler& a) { Print(a, "created"); }}};
    for (uint32_t n = 0; n < 4; ++n) events.push_back({EV_ALARM, n, [](VMAssembler& a) { Set(a, -1, "rang", D(1)); }});
    events.push_back({EV_STEP, 0, [](VMAssembler& a) { Set(a, -1, "stepped", D(1)); }});
    g.Object("obj_main", events);  // code indices 0 (create), 1 to 4 (alarms 0 to 3), 5 (step)
    ASSERT_NO_FATAL_FAILURE(WriteOneRoomGame(g));
    ASSERT_NO_FATAL_FAILURE(StartAttached());
    std::vector<uint32_t> codes;
    for (const auto& [code, address] : list.events) codes.push_back(code);
    EXPECT_EQ(codes, (std::vector<uint32_t>{0, 2, 4, 1, 3, 5}));
}

// Objects come in the registry's order, bucket by bucket (index & 511): with 514 objects, 512
// follows 0 and 513 follows 1.
TEST_F(DebuggerTest, ObjectsComeBucketByBucket)
{
    using namespace rungame;
    Game g;
    g.Object("obj_0", {{EV_CREATE, 0, [](VMAssembler& a) { Print(a, "created"); }}});
    for (int i = 1; i < 514; ++i) g.Object("obj_" + std::to_string(i), {});
    ASSERT_NO_FATAL_FAILURE(WriteOneRoomGame(g));
    ASSERT_NO_FATAL_FAILURE(StartAttached());
    ASSERT_GE(list.objects.size(), 514u);
    EXPECT_EQ(std::vector<std::string>(list.objects.begin(), list.objects.begin() + 5),
              (std::vector<std::string>{"obj_0", "obj_512", "obj_1", "obj_513", "obj_2"}));
}

}  // namespace
