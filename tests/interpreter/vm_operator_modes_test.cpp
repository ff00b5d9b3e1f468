// The binary operators in every mode, run by the runner: one row per operator, mode and pair of
// operand kinds, each inside a try so that a row that fails prints its message. A mode that an
// operator does not define runs the typed operator, so its row reads exactly as mode 0's; the
// rows of the defined modes and the kind errors are checked against their values and texts.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "Files/Code/VM.h"
#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

class VMOperatorModes : public RunnerTestBase {
protected:
    VMOperatorModes() : RunnerTestBase("zk_vm_modes_") {}
};

struct Operand {
    const char* name;
    uint32_t type;  // the entry's type nibble
    void (*push)(VMAssembler&);
};

// Variables of each kind an operator meets, and two plain entries.
const Operand kOperands[] = {
    {"real", VMT_VAR, [](VMAssembler& a) { a.PushD(6).Conv(VMT_DOUBLE, VMT_VAR); }},
    {"text4", VMT_VAR, [](VMAssembler& a) { a.PushS("4").Conv(VMT_STRING, VMT_VAR); }},
    {"textab", VMT_VAR, [](VMAssembler& a) { a.PushS("ab").Conv(VMT_STRING, VMT_VAR); }},
    {"int64", VMT_VAR, [](VMAssembler& a) { a.PushL(2).Conv(VMT_LONG, VMT_VAR); }},
    {"bool", VMT_VAR, [](VMAssembler& a) { a.PushB(true).Conv(VMT_BOOL, VMT_VAR); }},
    {"undefined", VMT_VAR, [](VMAssembler& a) { a.PushV(-6, "undefined"); }},
    {"array", VMT_VAR, [](VMAssembler& a) { a.PushD(1).Conv(VMT_DOUBLE, VMT_VAR).Call("array_create", 1); }},
    {"struct", VMT_VAR, [](VMAssembler& a) { a.Call("@@NewObject@@", 0); }},
    {"pointer", VMT_VAR, [](VMAssembler& a) { a.PushV(-6, "pointer_null"); }},
    {"d", VMT_DOUBLE, [](VMAssembler& a) { a.PushD(6); }},
    {"i", VMT_INT, [](VMAssembler& a) { a.PushI(3); }},
};

struct Operator {
    const char* name;
    uint8_t opcode;
    std::set<int> modes;  // the script-semantics modes it defines
};

const Operator kOperators[] = {
    {"add", VMOP_ADD, {1, 2}}, {"sub", VMOP_SUB, {1}},        {"mul", VMOP_MUL, {1}},
    {"div", VMOP_DIV, {1}},    {"rem", VMOP_REM, {}},         {"mod", VMOP_MOD, {1}},
    {"and", VMOP_AND, {1, 2, 3}}, {"or", VMOP_OR, {1, 2, 3}}, {"xor", VMOP_XOR, {1, 2, 3}},
    {"shl", VMOP_SHL, {1, 2, 3}}, {"shr", VMOP_SHR, {1, 2, 3}},
};

const int kModes[] = {0, 1, 2, 3};

std::string RowKey(const Operator& op, int mode, const Operand& left, const Operand& right)
{
    return std::string(op.name) + " " + std::to_string(mode) + " " + left.name + "," + right.name;
}

// try { r = left op right; print "om <key> | <typeof r> <r>" } catch (e) { print "om <key> | ! <message>" }
void EmitRow(VMAssembler& a, const Operator& op, int mode, const Operand& left, const Operand& right)
{
    const std::string key = RowKey(op, mode, left, right);
    const int handler = a.Label(), end = a.Label();
    a.PushI(-1).Conv(VMT_INT, VMT_VAR).PushOffset(handler).Conv(VMT_INT, VMT_VAR).Call("@@try_hook@@", 2).Popz();
    left.push(a);
    right.push(a);
    a.Op(op.opcode, right.type, left.type, mode).Pop(-7, "r");
    Print(a, "om " + key + " | {0} {1}", {Result("typeof", {V(-7, "r")}), V(-7, "r")});
    a.Call("@@try_unhook@@", 0).Popz().B(end);
    a.Bind(handler).Pop(-7, "e").Call("@@try_unhook@@", 0).Popz().Call("@@finish_catch@@", 0).Popz();
    Print(a, "om " + key + " | ! {0}", {Result("variable_struct_get", {V(-7, "e"), S("message")})});
    a.Bind(end);
}

// Pairs with at least one variable operand: the result is then a variable whatever its type.
// A 4-byte entry is left only under a plain entry: a variable pushed on it would sit off its
// 8-byte alignment, which the interpreter reads as it lies.
bool Paired(const Operand& l, const Operand& r)
{
    if (l.type != VMT_VAR && r.type != VMT_VAR) return false;
    return !(l.type == VMT_INT && r.type == VMT_VAR);
}

TEST_F(VMOperatorModes, EveryOperatorModeAndPairOfKindsInTheRunner)
{
    std::vector<std::string> keys;
    Game g;
    OneInstanceGame(g, [&](VMAssembler& a) {
        for (const Operator& op : kOperators)
            for (int mode : kModes)
                for (const Operand& l : kOperands)
                    for (const Operand& r : kOperands) {
                        if (!Paired(l, r)) continue;
                        EmitRow(a, op, mode, l, r);
                        keys.push_back(RowKey(op, mode, l, r));
                    }
    });
    RunResult run = RunGame(g, dir, "om ", {"-headless"}, 120000);
    const std::string tail = run.all.size() > 4000 ? run.all.substr(run.all.size() - 4000) : run.all;
    ASSERT_FALSE(run.child.timedOut) << tail;
    EXPECT_EQ(run.child.exitCode, 0) << tail;
    std::map<std::string, std::string> rows;
    for (const std::string& line : run.lines) {
        const size_t bar = line.find(" | ");
        if (bar != std::string::npos) rows[line.substr(3, bar - 3)] = line.substr(bar + 3);
    }
    ASSERT_EQ(rows.size(), keys.size()) << "rows printed: " << rows.size();

    // A mode the operator does not define reads as the typed operator, row by row.
    for (const Operator& op : kOperators)
        for (int mode : kModes) {
            if (mode == 0 || op.modes.count(mode)) continue;
            for (const Operand& l : kOperands)
                for (const Operand& r : kOperands) {
                    if (!Paired(l, r)) continue;
                    EXPECT_EQ(rows[RowKey(op, mode, l, r)], rows[RowKey(op, 0, l, r)]) << RowKey(op, mode, l, r);
                }
        }

    // Results and texts of the typed operator, of the modes and of the kind errors.
    const std::map<std::string, std::string> expected = {
        // add: typed text join and text parsing on the right; mode 1 joins, mode 2 adds numbers
        {"add 0 textab,textab", "string abab"},
        {"add 3 textab,textab", "string abab"},
        {"add 1 textab,textab", "string abab"},
        {"add 2 textab,textab", "number NaN"},
        {"add 0 real,text4", "number 10"},
        {"add 3 real,text4", "number 10"},
        {"add 0 text4,real", "! DoAdd :: Execution Error"},
        {"add 1 text4,real", "string 46"},
        {"add 2 text4,real", "number 10"},
        {"add 2 int64,real", "number 8"},
        {"add 0 int64,real", "number 8"},
        // sub, mul, div and mod: mode 1 numbers, modes 2 and 3 typed
        {"sub 1 text4,real", "number -2"},
        {"sub 2 text4,real", "number -2"},
        {"sub 2 textab,real", "! unable to convert string \"ab\" to float"},
        {"sub 1 textab,real", "number NaN"},
        {"mul 0 real,textab", "string abababababab"},
        {"mul 2 real,textab", "string abababababab"},
        {"mul 1 real,textab", "number NaN"},
        {"mul 1 real,text4", "number 24"},
        {"div 0 real,i", "number 2"},
        {"div 0 text4,i", "number 1.33"},
        {"div 1 real,int64", "number 3"},
        {"div 2 int64,bool", "number 2"},
        {"mod 1 real,undefined", "number NaN"},
        // an array or a pointer has no number: NaN, or 0 as an int32
        {"sub 1 real,array", "number NaN"},
        {"add 2 pointer,real", "number NaN"},
        {"div 1 array,real", "number NaN"},
        {"and 3 real,array", "number 0"},
        {"mod 0 real,text4", "number 2"},
        {"mod 3 real,text4", "number 2"},
        {"rem 1 real,text4", "number 1"},
        // bitwise operators and shifts: every non-zero mode is the 32-bit script form
        {"and 3 real,text4", "number 4"},
        {"or 2 real,int64", "number 6"},
        {"xor 1 real,bool", "number 7"},
        {"shl 3 real,int64", "number 24"},
        {"shr 2 real,bool", "number 3"},
        // kind errors: mul words its own, shl its top side
        {"mul 0 real,array", "! illegal array use"},
        {"mul 0 real,pointer", "! illegal pointer use"},
        {"mul 0 real,undefined", "! undefined value"},
        {"mul 0 real,struct", "! Variable is malformed"},
        {"mul 0 array,real", "! Variable is malformed"},
        {"mul 0 pointer,real", "! illegal pointer use"},
        {"mul 0 undefined,real", "! undefined value"},
        {"mul 0 struct,real", "! Variable is malformed"},
        {"mul 2 real,array", "! illegal array use"},
        {"shl 0 real,array", "! DoShl :: illegal array use"},
        {"shl 0 real,pointer", "! DoShl :: illegal pointer use"},
        {"shl 0 real,undefined", "! DoShl :: undefined value"},
        {"shl 0 real,struct", "! DoShl :: Malformed variable"},
        {"shl 0 array,real", "! DoShl :2: illegal array use"},
        {"shl 0 undefined,real", "! DoShl :2: undefined value"},
        {"shr 0 real,array", "! DoShr :1: illegal array use"},
        {"add 0 struct,real", "! DoAdd :2: Malformed variable"},
        {"rem 3 real,pointer", "! DoRem :1: illegal pointer use"},
    };
    for (const auto& [key, text] : expected) {
        ASSERT_EQ(rows.count(key), 1u) << key;
        EXPECT_EQ(rows[key], text) << key;
    }
}

}  // namespace
