// What the tool reads of a stopped or running game: the game state's call stack (a run that a
// built-in started inside another run, a deep recursion, a struct as self) and the pages of the
// data structures with the table counts.
#include "tests/debugger/debugger_fixture.h"

#include <functional>
#include <iterator>
#include <utility>

using namespace dbgtest;
using rungame::D;
using rungame::Do;
using rungame::G;
using rungame::Result;
using rungame::Set;

namespace {

uint64_t EventAddress(const CodeList& list, uint32_t codeIndex)
{
    for (const auto& [index, address] : list.events)
        if (index == codeIndex) return address;
    return 0;
}

void SkipLocals(dbg::Reader& r)
{
    const uint32_t n = r.U32();
    for (uint32_t i = 0; i < n && !r.failed; ++i) {
        r.U32();
        dbg::ReadValue(r);
    }
}

}  // namespace

// The Step event runs scr_work through script_execute, which starts a run of its own; a
// breakpoint on scr_work's second line stops the game there. The outer run's record names the
// Step event's code at the offset of the call instruction it is executing, not the one after.
TEST_F(DebuggerTest, AnOuterRunStandsAtTheCallItIsExecuting)
{
    uint32_t callAt = 0;
    layout = WriteGame(dir, [&callAt](VMAssembler& a) {
        rungame::D(100001)(a);   // scr_work's script id
        callAt = a.Here();
        a.Call("script_execute", 1).Popz();
    });
    gameWritten = true;
    ASSERT_NO_FATAL_FAILURE(StartAttached());
    const uint64_t work = [&] {
        for (const auto& [n, address] : list.scripts)
            if (n == "scr_work") return address;
        return uint64_t{0};
    }();
    const uint64_t step = EventAddress(list, kStep);
    ASSERT_NE(work, 0u);
    ASSERT_NE(step, 0u);

    ASSERT_TRUE(tool.Send(9, dbg::Bytes().U32(1).U64(work + layout.workLines[1]).U32(1).U32(0).data));
    ASSERT_TRUE(WaitPaused(tool, true));

    std::vector<uint8_t> state = Ask(tool, 11, dbg::Bytes().U32(0x40).data);
    dbg::Reader r(state, 12);
    ASSERT_EQ(r.U32(), 1u);
    r.Skip(12);
    EXPECT_EQ(r.U64(), work);
    EXPECT_EQ(r.U32(), layout.workLines[1]);
    EXPECT_EQ(r.U32(), static_cast<uint32_t>(kInstance));
    EXPECT_EQ(r.U32(), static_cast<uint32_t>(kInstance));
    EXPECT_EQ(r.U32(), 0u);   // locals not asked for
    EXPECT_EQ(r.U32(), 0u);   // no self record
    EXPECT_EQ(r.U32(), 0u);   // scr_work's arguments
    ASSERT_EQ(r.U32(), 1u);   // one record: the Step event's run
    EXPECT_EQ(r.U64(), step);
    EXPECT_EQ(r.U32(), callAt);
    EXPECT_EQ(r.U32(), static_cast<uint32_t>(kInstance));
    EXPECT_EQ(r.U32(), static_cast<uint32_t>(kInstance));
    EXPECT_EQ(r.U32(), 0u);   // the event's arguments
    SkipLocals(r);
    EXPECT_FALSE(r.failed);

    ASSERT_TRUE(tool.Send(9, dbg::Bytes().U32(1).U64(work + layout.workLines[1]).U32(0).U32(0).data));
    ASSERT_TRUE(tool.Send(4));
    EXPECT_TRUE(WaitPaused(tool, false));
}

// scr_work bound to a struct and run through script_execute: stopped on its first line, the
// game state's self is no instance but the struct, sent as 0xFFFFFFFF and its value record
// (kind 6, its address, object kind 0); other stays the instance.
TEST_F(DebuggerTest, AStructAsSelfIsSentAsItsValueRecord)
{
    // Once the tool sets element 0 of the Create event's list to 0.
    layout = WriteGame(dir, [](VMAssembler& a) {
        const int skip = a.Label();
        rungame::Call(a, "ds_list_find_value", {G("g_list"), D(0)});
        D(0)(a);
        a.Set(3, VMT_VAR, VMT_VAR).Bf(skip);
        Do(a, "ds_list_set", {G("g_list"), D(0), D(1)});
        Set(a, -5, "bound_to", rungame::Result("json_parse", {rungame::S("{}")}));
        Do(a, "script_execute", {rungame::Result("method", {rungame::G("bound_to"), D(100001)})});
        a.Bind(skip);
    });
    gameWritten = true;
    ASSERT_NO_FATAL_FAILURE(StartAttached());
    uint64_t work = 0;
    for (const auto& [n, address] : list.scripts)
        if (n == "scr_work") work = address;
    ASSERT_NE(work, 0u);
    ASSERT_TRUE(tool.Send(9, dbg::Bytes().U32(1).U64(work + layout.workLines[0]).U32(1).U32(0).data));
    std::vector<uint8_t> set = Ask(tool, 17, dbg::Bytes().U32(0).U32(0).U32(0).U32(0).U32(0).F64(0).data);
    ASSERT_EQ(set.size(), 16u);
    ASSERT_TRUE(WaitPaused(tool, true));

    std::vector<uint8_t> state = Ask(tool, 11, dbg::Bytes().U32(0x20).data);
    dbg::Reader r(state, 12);
    ASSERT_EQ(r.U32(), 1u);
    r.Skip(12);
    EXPECT_EQ(r.U64(), work);
    EXPECT_EQ(r.U32(), layout.workLines[0]);
    EXPECT_EQ(r.U32(), 0xFFFFFFFFu);
    const dbg::Value self = dbg::ReadValue(r);
    EXPECT_EQ(self.kind, 6u);
    EXPECT_NE(self.address, 0u);
    EXPECT_EQ(self.objectKind, 0);
    EXPECT_EQ(r.U32(), static_cast<uint32_t>(kInstance));   // other
    EXPECT_EQ(r.U32(), 0u);            // locals not asked for
    EXPECT_EQ(r.U32(), 0u);            // self is no instance: no instance record
    EXPECT_EQ(r.U32(), 0xFFFFFFFFu);   // no call stack
    EXPECT_FALSE(r.failed);
}

// ---- data-structure pages ----

namespace {

// for (i = 0; i < n; i += 1) body(i)
void Loop(VMAssembler& a, int n, const std::function<void(VMAssembler&)>& body)
{
    Set(a, -1, "i", D(0));
    const int top = a.Label(), end = a.Label();
    a.Bind(top);
    a.PushV(-1, "i");
    D(n)(a);
    a.Set(1, VMT_VAR, VMT_VAR).Bf(end);
    body(a);
    CountUp(a, "i");
    a.B(top);
    a.Bind(end);
}

void ListOf(VMAssembler& a, const char* name, int n)
{
    Set(a, -5, name, Result("ds_list_create", {}));
    Loop(a, n, [name](VMAssembler& b) { Do(b, "ds_list_add", {G(name), rungame::V(-1, "i")}); });
}

// On the first frame: lists 1 to 3 of 51, 100 and 50 elements counting from 0, list 4 made
// and destroyed; stack 0 with 1, 2, 3 pushed; queue 0 with 10, 20, 30 queued and one taken
// out; priority queue 0 with "a" 5, "b" 1, "c" 3; grid 0 of 20 x 20 whose column 3 holds its
// row numbers, and grid 1 of 21 x 20. (Map 0 and list 0 are the Create event's.)
void BuildStructures(VMAssembler& a)
{
    CountUp(a, "counter");
    const int skip = a.Label();
    a.PushV(-1, "counter");
    D(1)(a);
    a.Set(3, VMT_VAR, VMT_VAR).Bf(skip);
    ListOf(a, "l51", 51);
    ListOf(a, "l100", 100);
    ListOf(a, "l50", 50);
    Set(a, -5, "dead", Result("ds_list_create", {}));
    Do(a, "ds_list_destroy", {G("dead")});
    Set(a, -5, "st", Result("ds_stack_create", {}));
    for (int v : {1, 2, 3}) Do(a, "ds_stack_push", {G("st"), D(v)});
    Set(a, -5, "qu", Result("ds_queue_create", {}));
    for (int v : {10, 20, 30}) Do(a, "ds_queue_enqueue", {G("qu"), D(v)});
    Do(a, "ds_queue_dequeue", {G("qu")});
    Set(a, -5, "pq", Result("ds_priority_create", {}));
    Do(a, "ds_priority_add", {G("pq"), rungame::S("a"), D(5)});
    Do(a, "ds_priority_add", {G("pq"), rungame::S("b"), D(1)});
    Do(a, "ds_priority_add", {G("pq"), rungame::S("c"), D(3)});
    Set(a, -5, "g20", Result("ds_grid_create", {D(20), D(20)}));
    Loop(a, 20, [](VMAssembler& b) { Do(b, "ds_grid_set", {G("g20"), D(3), rungame::V(-1, "i"), rungame::V(-1, "i")}); });
    Set(a, -5, "g21", Result("ds_grid_create", {D(21), D(20)}));
    rungame::Print(a, "built");
    a.Bind(skip);
}

struct Page {
    const char* what;
    uint32_t kind;
    int32_t index, start;
    int32_t total, count;      // list-like pages; count -1 with total -1: the missing answer
    std::vector<double> reals; // the elements (of a list, stack or queue)
};

}  // namespace

TEST_F(DebuggerTest, DataStructurePagesByKindIndexAndStart)
{
    layout = WriteGame(dir, BuildStructures);
    gameWritten = true;
    ASSERT_NO_FATAL_FAILURE(StartAttached(false));
    std::string rest;
    ASSERT_TRUE(process.WaitLine("built", rest, 30000));

    auto range = [](int from, int to) {
        std::vector<double> v;
        for (int i = from; i < to; ++i) v.push_back(i);
        return v;
    };
    const Page pages[] = {
        {"a list of 50, whole", 0, 3, -1, 50, 50, range(0, 50)},
        {"a list of 51 is not sent whole", 0, 1, -1, 51, 0, {}},
        {"a page from 40", 0, 2, 40, 100, 50, range(40, 90)},
        {"the last page", 0, 2, 90, 100, 10, range(90, 100)},
        {"a start at the end", 0, 2, 100, 100, 0, {}},
        {"a start past the end", 0, 2, 120, 100, -20, {}},
        {"a destroyed list", 0, 4, 0, -1, -1, {}},
        {"a list never made", 0, 40, 0, -1, -1, {}},
        {"a negative index", 0, -1, 0, -1, -1, {}},
        {"a stack from the top", 2, 0, 0, 3, 3, {3, 2, 1}},
        {"a stack from depth 1", 2, 0, 1, 3, 2, {2, 1}},
        {"a queue from its head", 3, 0, 0, 2, 2, {20, 30}},
        {"a queue from position 1", 3, 0, 1, 2, 1, {30}},
        {"a stack never made", 2, 1, 0, -1, -1, {}},
    };
    dbg::Bytes request;
    request.U32(static_cast<uint32_t>(std::size(pages)));
    for (const Page& p : pages) request.U32(p.kind).S32(p.index).S32(p.start);
    std::vector<uint8_t> reply = Ask(tool, 13, request.data);
    dbg::Reader r(reply, 12);
    ASSERT_EQ(r.U32(), std::size(pages));
    for (const Page& p : pages) {
        EXPECT_EQ(r.U32(), p.kind) << p.what;
        EXPECT_EQ(r.S32(), p.index) << p.what;
        EXPECT_EQ(r.S32(), p.start < 0 ? 0 : p.start) << p.what;
        EXPECT_EQ(r.S32(), p.total) << p.what;
        if (p.total < 0) continue;
        EXPECT_EQ(r.S32(), p.count) << p.what;
        std::vector<double> got;
        for (int32_t i = 0; i < p.count && !r.failed; ++i) got.push_back(dbg::ReadValue(r).real);
        EXPECT_EQ(got, p.reals) << p.what;
    }
    EXPECT_EQ(r.Left(), 0u);

    // A priority queue's elements in the order they are stored, each with its priority.
    {
        std::vector<uint8_t> q = Ask(tool, 13, dbg::Bytes().U32(1).U32(4).S32(0).S32(0).data);
        dbg::Reader pr(q, 28);
        EXPECT_EQ(pr.U32(), 3u);
        ASSERT_EQ(pr.U32(), 3u);
        std::vector<std::pair<std::string, double>> got;
        for (int i = 0; i < 3; ++i) {
            const std::string text = dbg::ReadValue(pr).text;
            got.emplace_back(text, pr.F64());
        }
        EXPECT_EQ(got, (std::vector<std::pair<std::string, double>>{{"a", 5}, {"b", 1}, {"c", 3}}));
        EXPECT_EQ(pr.Left(), 0u);
    }

    // Grids: the whole grid up to 400 cells, else no column; a start names one column.
    {
        struct GridCase {
            const char* what;
            int32_t index, start;
            uint32_t width, columns;
        };
        const GridCase grids[] = {
            {"20 x 20 whole", 0, -1, 20, 20},
            {"21 x 20 not whole", 1, -1, 21, 0},
            {"column 3", 0, 3, 20, 1},
        };
        for (const GridCase& c : grids) {
            std::vector<uint8_t> g = Ask(tool, 13, dbg::Bytes().U32(1).U32(5).S32(c.index).S32(c.start).data);
            dbg::Reader gr(g, 28);
            EXPECT_EQ(gr.U32(), c.width) << c.what;
            EXPECT_EQ(gr.U32(), 20u) << c.what;
            ASSERT_EQ(gr.U32(), c.columns) << c.what;
            for (uint32_t col = 0; col < c.columns; ++col) {
                const uint32_t x = c.start < 0 ? col : static_cast<uint32_t>(c.start) + col;
                for (uint32_t y = 0; y < 20; ++y) {
                    const dbg::Value v = dbg::ReadValue(gr);
                    EXPECT_EQ(v.real, x == 3 ? static_cast<double>(y) : 0.0) << c.what << " " << x << "," << y;
                }
            }
            EXPECT_EQ(gr.Left(), 0u) << c.what;
        }
    }

    // The table counts of the running game's brief state: lists, stacks, maps, queues,
    // priority queues, grids; the destroyed list still counts.
    {
        std::vector<uint8_t> state = Ask(tool, 11, dbg::Bytes().U32(0).data);
        dbg::Reader sr(state, 12);
        EXPECT_EQ(sr.U32(), 0u);   // running
        EXPECT_EQ(sr.U32(), 0u);   // no globals asked for
        std::vector<uint32_t> counts;
        for (int i = 0; i < 6; ++i) counts.push_back(sr.U32());
        // (The runner makes maps of its own, for async events, beside the game's map 0.)
        ASSERT_GE(counts[2], 1u);
        counts[2] = 1;
        EXPECT_EQ(counts, (std::vector<uint32_t>{5, 1, 1, 1, 1, 2}));
        EXPECT_EQ(sr.U32(), 0u);   // no instances asked for
        EXPECT_EQ(sr.Left(), 0u);
    }
}

// ---- a deep call stack ----

namespace {

// scr_rec(n): n == 0 returns 0 (the base, at *baseAt), otherwise returns scr_rec(n - 1). The
// Step event calls scr_rec(150) once the tool has set element 0 of the Create event's list
// to 0.
void WriteRecursionGame(const std::string& dir, uint32_t* baseAt)
{
    rungame::Game g;
    g.header.major = 2;
    g.header.diagnosticsOff = 0;
    VMAssembler rec("ksl_Script_scr_rec");
    const int base = rec.Label();
    rec.PushArg(0);
    D(0)(rec);
    rec.Set(3, VMT_VAR, VMT_VAR).Bt(base);
    rec.PushArg(0);
    D(1)(rec);
    rec.Op(VMOP_SUB, VMT_VAR, VMT_VAR).Call("scr_rec", 1).Ret();
    rec.Bind(base);
    *baseAt = rec.Here();
    D(0)(rec);
    rec.Ret();
    g.Script("scr_rec", rec, 1);
    g.Object("obj_main", {{rungame::EV_CREATE, 0,
                           [](VMAssembler& a) {
                               Set(a, -5, "g_list", Result("ds_list_create", {}));
                               Do(a, "ds_list_add", {G("g_list"), D(1)});
                               rungame::Print(a, "created");
                           }},
                          {rungame::EV_STEP, 0, [](VMAssembler& a) {
                               const int skip = a.Label();
                               rungame::Call(a, "ds_list_find_value", {G("g_list"), D(0)});
                               D(0)(a);
                               a.Set(3, VMT_VAR, VMT_VAR).Bf(skip);
                               Do(a, "ds_list_set", {G("g_list"), D(0), D(1)});
                               Do(a, "scr_rec", {D(150)});
                               a.Bind(skip);
                           }}});
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = 0, .id = kInstance}};
    g.rooms = {r};
    EXPECT_TRUE(WriteFileBytes(dir + "/game.win", g.Build()));
}

}  // namespace

// 151 script calls deep, the call stack carries the 100 innermost callers: scr_rec with the
// arguments 1 to 100, each at the offset its call returns to.
TEST_F(DebuggerTest, ADeepCallStackSendsItsHundredInnermostCallers)
{
    uint32_t baseAt = 0;
    WriteRecursionGame(dir, &baseAt);
    gameWritten = true;
    layout.workLines = {0};
    ASSERT_NO_FATAL_FAILURE(StartAttached());
    uint64_t rec = 0;
    for (const auto& [n, address] : list.scripts)
        if (n == "scr_rec") rec = address;
    ASSERT_NE(rec, 0u);
    ASSERT_TRUE(tool.Send(9, dbg::Bytes().U32(1).U64(rec + baseAt).U32(1).U32(0).data));
    std::vector<uint8_t> set = Ask(tool, 17, dbg::Bytes().U32(0).U32(0).U32(0).U32(0).U32(0).F64(0).data);
    ASSERT_EQ(set.size(), 16u);
    ASSERT_TRUE(WaitPaused(tool, true));

    std::vector<uint8_t> state = Ask(tool, 11, dbg::Bytes().U32(0x40).data);
    dbg::Reader r(state, 12);
    ASSERT_EQ(r.U32(), 1u);
    r.Skip(12);
    EXPECT_EQ(r.U64(), rec);
    EXPECT_EQ(r.U32(), baseAt);
    r.Skip(8);                  // self and other: the instance
    EXPECT_EQ(r.U32(), 0u);     // locals not asked for
    EXPECT_EQ(r.U32(), 0u);     // no self record
    ASSERT_EQ(r.U32(), 1u);     // the running call's one argument: 0
    EXPECT_EQ(dbg::ReadValue(r).real, 0.0);
    ASSERT_EQ(r.U32(), 100u);
    uint32_t resume = 0;
    for (int depth = 1; depth <= 100 && !r.failed; ++depth) {
        EXPECT_EQ(r.U64(), rec) << depth;
        const uint32_t at = r.U32();
        if (depth == 1) resume = at;
        EXPECT_EQ(at, resume) << depth;
        EXPECT_EQ(r.U32(), static_cast<uint32_t>(kInstance)) << depth;
        EXPECT_EQ(r.U32(), static_cast<uint32_t>(kInstance)) << depth;
        ASSERT_EQ(r.U32(), 1u) << depth;
        EXPECT_EQ(dbg::ReadValue(r).real, static_cast<double>(depth)) << depth;
        SkipLocals(r);
    }
    EXPECT_GT(resume, 0u);
    EXPECT_LT(resume, baseAt);
    EXPECT_FALSE(r.failed);
    EXPECT_EQ(r.U32(), 0u);     // no globals asked for
}
