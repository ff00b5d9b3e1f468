// How breakpoints reach the interpreter: the handler entry of the instruction is replaced, a
// fused run that covers it goes back to plain handlers, and removal restores every entry.
#include <gtest/gtest.h>

#include <cstring>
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
    // The program made here goes with the test.
    struct FreePrograms {
        ~FreePrograms() { VM_Free(); }
    } freePrograms;
    VMAssembler a("fused");
    Set(a, -7, "l1", D(1));
    const uint32_t head = a.Here();
    a.PushV(-7, "l1").PushD(2);
    const uint32_t add = a.Here();
    a.Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-7, "l2");
    std::string error;
    ASSERT_TRUE(a.Finish(error));
    const int index = a.LinkInProcess();
    ASSERT_GE(index, 0);
    VMProgram* program = VM_Program(index);
    VMPrepared* p = VM_Prepared(program);
    const std::vector<uint16_t> before(p->wordInfo, p->wordInfo + p->size / 4 + 1);
    ASSERT_GE(before[head / 4] & 0xFF, VMH_FUSE_CMP) << "the run is fused";

    const uint64_t address = reinterpret_cast<uintptr_t>(program->words) + add;
    // A generation-1 breakpoint list: {address, enable} per entry.
    const std::vector<uint8_t> packet =
        dbg::Bytes().U32(dbg::kMagic).U32(44).U32(32).U32(9).U32(1).U64(address).U32(1).data;
    Debug_SetBreakpoints(packet.data(), packet.size());
    VM_InsertBreakpoints();
    EXPECT_EQ(p->wordInfo[add / 4] & 0xFF, VMH_BREAK);
    EXPECT_EQ(p->wordInfo[head / 4] & 0xFF, VM_PlainHandler(p->words, static_cast<int32_t>(head)));
    EXPECT_EQ(p->wordInfo[add / 4] >> 8, before[add / 4] >> 8);  // lengths stay

    VM_RemoveBreakpoints();
    EXPECT_EQ(std::vector<uint16_t>(p->wordInfo, p->wordInfo + p->size / 4 + 1), before);
    Debug_ClearBreakpoints();
}

}  // namespace
