// How breakpoints reach the interpreter: the handler entry of the instruction is replaced, a
// fused run that covers it goes back to plain handlers, and removal restores every entry.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "Files/Code/VM_Assembler.h"
#include "Files/Code/VM_Internal.h"
#include "Files/Debug/Debugger_Internal.h"
#include "tests/support/DebuggerClient.h"
#include "tests/support/RunnerGame.h"

namespace {

TEST(DebuggerPatch, BreakpointInsideAFusedRunUnfusesItAndRemovalRestores)
{
    using namespace rungame;
    // The programs made here go with the test.
    struct FreePrograms {
        ~FreePrograms() { VM_Free(); }
    } freePrograms;
    // Each program holds one fused run from head; the breakpoint goes on a later instruction
    // of the run (at), whose own entry must stop while the run's head runs plainly.
    struct Case {
        const char* name;
        std::function<void(VMAssembler&, uint32_t& head, uint32_t& at)> build;
        int args;
    };
    // A counted loop, x from 0 to 10 accumulating into s: its run is its step (head), which runs
    // the comparison at its top and the body too; where says which of those instructions holds
    // the breakpoint (0 the top, 1 the bound's push, 2 the body's first, 3 the body's store).
    auto loop = [](int where) {
        return [where](VMAssembler& a, uint32_t& head, uint32_t& at) {
            Set(a, -7, "x", D(0));
            Set(a, -7, "s", D(0));
            const int top = a.Label(), end = a.Label();
            a.Bind(top);
            if (where == 0) at = a.Here();
            a.PushV(-7, "x");
            if (where == 1) at = a.Here();
            a.PushD(10).Set(1, VMT_DOUBLE, VMT_VAR).Bf(end);
            if (where == 2) at = a.Here();
            a.PushV(-7, "s").PushV(-7, "x").PushD(0.5).Op(VMOP_MUL, VMT_DOUBLE, VMT_VAR).Op(VMOP_ADD, VMT_VAR, VMT_VAR);
            if (where == 3) at = a.Here();
            a.Pop(-7, "s");
            head = a.Here();
            a.PushV(-7, "x").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-7, "x").B(top);
            a.Bind(end);
        };
    };
    const Case cases[] = {
        {"counted loop, at its top", loop(0), 0},
        {"counted loop, at its bound", loop(1), 0},
        {"counted loop, at its body", loop(2), 0},
        {"counted loop, at its body's store", loop(3), 0},
        {"l2 = l1 + 2", [](VMAssembler& a, uint32_t& head, uint32_t& at) {
             Set(a, -7, "l1", D(1));
             head = a.Here();
             a.PushV(-7, "l1").PushD(2);
             at = a.Here();
             a.Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-7, "l2");
         }, 0},
        {"return of an argument", [](VMAssembler& a, uint32_t& head, uint32_t& at) {
             head = a.Here();
             a.PushArg(0);
             at = a.Here();
             a.Ret();
         }, 1},
        {"comparison whose branch returns the argument", [](VMAssembler& a, uint32_t& head, uint32_t& at) {
             // if (argument < 2) return argument: the comparison returns it itself, so a
             // breakpoint on that return, further on than any run reaches, unfuses it too
             const int small = a.Label();
             head = a.Here();
             a.PushArg(0).PushD(2).Set(1, VMT_DOUBLE, VMT_VAR).Bt(small);
             for (int k = 0; k < 4; ++k) a.PushD(k).Conv(VMT_DOUBLE, VMT_VAR).Popz();
             a.PushD(0).Conv(VMT_DOUBLE, VMT_VAR).Ret();
             a.Bind(small);
             at = a.Here();
             a.PushArg(0).Ret();
         }, 1},
        {"return of a sum", [](VMAssembler& a, uint32_t& head, uint32_t& at) {
             a.PushArg(0).Break(0).PushArg(0);
             head = a.Here();
             a.Op(VMOP_ADD, VMT_VAR, VMT_VAR);
             at = a.Here();
             a.Ret();
         }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VMAssembler a(c.name);
        uint32_t head = 0, at = 0;
        c.build(a, head, at);
        std::string error;
        ASSERT_TRUE(a.Finish(error));
        const int index = a.LinkInProcess(0, c.args);
        ASSERT_GE(index, 0);
        VMProgram* program = VM_Program(index);
        VMPrepared* p = VM_Prepared(program);
        const std::vector<uint16_t> before(p->wordInfo, p->wordInfo + p->size / 4 + 1);
        ASSERT_NE(before[head / 4] & 0xFF, VM_PlainHandler(p->words, static_cast<int32_t>(head))) << "the run is fused";

        const uint64_t address = reinterpret_cast<uintptr_t>(program->words) + at;
        // A generation-1 breakpoint list: {address, enable} per entry.
        const std::vector<uint8_t> packet =
            dbg::Bytes().U32(dbg::kMagic).U32(44).U32(32).U32(9).U32(1).U64(address).U32(1).data;
        Debug_SetBreakpoints(packet.data(), packet.size());
        VM_InsertBreakpoints();
        EXPECT_EQ(p->wordInfo[at / 4] & 0xFF, VMH_BREAK);
        EXPECT_EQ(p->wordInfo[head / 4] & 0xFF, VM_PlainHandler(p->words, static_cast<int32_t>(head)));
        EXPECT_EQ(p->wordInfo[at / 4] >> 8, before[at / 4] >> 8);  // lengths stay

        VM_RemoveBreakpoints();
        EXPECT_EQ(std::vector<uint16_t>(p->wordInfo, p->wordInfo + p->size / 4 + 1), before);
        Debug_ClearBreakpoints();
    }
}

}  // namespace
