// Interpreter operators, conversions and comparisons: the typed pairs per operator, the
// script-semantics modes, the conversion table and the typed and script comparisons.
#include <cmath>
#include <cstring>
#include <functional>

#include "Files/Code/Code_Operators.h"
#include "tests/interpreter/vm_fixture.h"

using namespace vm_test;

namespace {

// Pushes one operand of a type nibble holding x (strings hold text).
void PushTyped(VMAssembler& a, uint32_t type, double x, const char* text = nullptr)
{
    // The type nibble alone decides the kind of entry. x carries the value for the number kinds
    // and text is read only for strings and variables, so a row can fill both fields without harm.
    switch (type) {
    case VMT_DOUBLE: a.PushD(x); break;
    // The casts here and for VMT_LONG cut toward zero. The rows use whole numbers, and a double
    // holds 1e12 exactly, so nothing is lost on the way to the stack.
    case VMT_INT: a.PushI(static_cast<int32_t>(x)); break;
    case VMT_LONG: a.PushL(static_cast<int64_t>(x)); break;
    // A non-zero x becomes a plain true, so a bool entry holding a raw 2 cannot be built here.
    // TypedOperatorsOnBoolAndFloatEntries pushes an int32 for that.
    case VMT_BOOL: a.PushB(x != 0); break;
    case VMT_STRING: a.PushS(text ? text : ""); break;
    case VMT_VAR:
        // A variable is made by pushing a plain entry and converting it. A text that is not null
        // wins over x, which is how a row chooses between a string variable and a real one.
        if (text) a.PushS(text).Conv(VMT_STRING, VMT_VAR);
        else a.PushD(x).Conv(VMT_DOUBLE, VMT_VAR);
        break;
    default: break;
    }
}

// Size of the result entry: the type nibble to convert from (the result's own type).
struct BinCase {
    const char* name;
    uint8_t op;
    // The left operand is pushed first and so lies deeper in the stack. Op takes the type of the
    // top entry first and this one second, which is why t2 stands for the left.
    uint32_t t2;  // left
    double left;
    const char* leftText;
    uint32_t t1;  // right
    double right;
    const char* rightText;
    // This must be the type the operator really leaves, since the loop converts from it to a
    // variable: i,l leaves a long and d,i a double. A wrong nibble would make the conversion read
    // the entry as another type.
    uint32_t resultType;
    int mode;
    // Read only when expectText is null. NAN here asks for any NaN, whatever its bits.
    double expect;
    // A pointer that is not null selects the text comparison, so a row expecting an empty string
    // gives "" and not nullptr.
    const char* expectText;
};

TEST_F(VMTest, TypedBinaryOperatorsByPair)
{
    // Some rows pin down rules that are easy to break. Adding "2.9" to the double 1 gives 3, as
    // the parsed text is cut to 2, while sub keeps the fraction and gives 1 - 2.9 = -1.9. VMOP_REM
    // yields a whole quotient, so 7.9 by 2.5 gives 3, and VMOP_MOD yields the remainder with the
    // sign of the left side, so -7 by 3 gives -1. Shifting the long -16 right by 2 keeps the sign
    // and gives -4.
    const BinCase cases[] = {
        {"add d,d", VMOP_ADD, VMT_DOUBLE, 1.5, nullptr, VMT_DOUBLE, 2.25, nullptr, VMT_DOUBLE, 0, 3.75, nullptr},
        {"add i,i", VMOP_ADD, VMT_INT, 7, nullptr, VMT_INT, 8, nullptr, VMT_INT, 0, 15, nullptr},
        {"add i,l", VMOP_ADD, VMT_INT, 1, nullptr, VMT_LONG, 1e12, nullptr, VMT_LONG, 0, 1e12 + 1, nullptr},
        {"add d,s parses and truncates", VMOP_ADD, VMT_DOUBLE, 1, nullptr, VMT_STRING, 0, "2.9", VMT_DOUBLE, 0, 3, nullptr},
        {"add s,s concatenates", VMOP_ADD, VMT_STRING, 0, "ab", VMT_STRING, 0, "cd", VMT_STRING, 0, 0, "abcd"},
        {"add v,v real", VMOP_ADD, VMT_VAR, 2, nullptr, VMT_VAR, 3, nullptr, VMT_VAR, 0, 5, nullptr},
        {"add v,v strings", VMOP_ADD, VMT_VAR, 0, "x", VMT_VAR, 0, "y", VMT_VAR, 0, 0, "xy"},
        {"sub d,s parses", VMOP_SUB, VMT_DOUBLE, 1, nullptr, VMT_STRING, 0, "2.9", VMT_DOUBLE, 0, 1 - 2.9, nullptr},
        {"sub i,i", VMOP_SUB, VMT_INT, 3, nullptr, VMT_INT, 10, nullptr, VMT_INT, 0, -7, nullptr},
        {"mul i,s repeats", VMOP_MUL, VMT_INT, 3, nullptr, VMT_STRING, 0, "ab", VMT_STRING, 0, 0, "ababab"},
        {"mul d,s negative gives empty", VMOP_MUL, VMT_DOUBLE, -1, nullptr, VMT_STRING, 0, "ab", VMT_STRING, 0, 0, ""},
        {"div i,i truncates", VMOP_DIV, VMT_INT, 7, nullptr, VMT_INT, 2, nullptr, VMT_INT, 0, 3, nullptr},
        {"div d,i", VMOP_DIV, VMT_DOUBLE, 7, nullptr, VMT_INT, 2, nullptr, VMT_DOUBLE, 0, 3.5, nullptr},
        {"rem d,d integer quotient", VMOP_REM, VMT_DOUBLE, 7.9, nullptr, VMT_DOUBLE, 2.5, nullptr, VMT_DOUBLE, 0, 3, nullptr},
        {"mod d,d", VMOP_MOD, VMT_DOUBLE, 7.5, nullptr, VMT_DOUBLE, 2, nullptr, VMT_DOUBLE, 0, 1.5, nullptr},
        {"mod i,i", VMOP_MOD, VMT_INT, -7, nullptr, VMT_INT, 3, nullptr, VMT_INT, 0, -1, nullptr},
        {"and b,b", VMOP_AND, VMT_BOOL, 1, nullptr, VMT_BOOL, 0, nullptr, VMT_BOOL, 0, 0, nullptr},
        {"or d,d", VMOP_OR, VMT_DOUBLE, 4, nullptr, VMT_DOUBLE, 3, nullptr, VMT_DOUBLE, 0, 7, nullptr},
        {"xor i,i", VMOP_XOR, VMT_INT, 6, nullptr, VMT_INT, 3, nullptr, VMT_INT, 0, 5, nullptr},
        {"shl i,i", VMOP_SHL, VMT_INT, 3, nullptr, VMT_INT, 4, nullptr, VMT_INT, 0, 48, nullptr},
        {"shr l,i", VMOP_SHR, VMT_LONG, -16, nullptr, VMT_INT, 2, nullptr, VMT_LONG, 0, -4, nullptr},
        {"script add string and number", VMOP_ADD, VMT_VAR, 0, "n=", VMT_VAR, 5, nullptr, VMT_VAR, 1, 0, "n=5"},
        {"script numeric add", VMOP_ADD, VMT_VAR, 0, "2", VMT_VAR, 5, nullptr, VMT_VAR, 2, 7, nullptr},
        {"script sub of texts", VMOP_SUB, VMT_VAR, 0, "10", VMT_VAR, 0, "4", VMT_VAR, 1, 6, nullptr},
        {"script and", VMOP_AND, VMT_VAR, 12, nullptr, VMT_VAR, 10, nullptr, VMT_VAR, 1, 8, nullptr},
        {"script mod by zero is NaN", VMOP_MOD, VMT_VAR, 5, nullptr, VMT_VAR, 0, nullptr, VMT_VAR, 1, NAN, nullptr},
    };
    for (const BinCase& c : cases) {
        Errors().clear();
        VMAssembler a(c.name);
        // Left goes before right, so that the right operand ends on top. Swapping the two calls
        // would turn 3 - 10 into 10 - 3 and mismatch the types given to Op.
        PushTyped(a, c.t2, c.left, c.leftText);
        PushTyped(a, c.t1, c.right, c.rightText);
        a.Op(c.op, c.t1, c.t2, c.mode);
        // The body has to return a variable, because Run hands back an RValue. A result that
        // already is one is left alone, since a further conversion could change its kind, for
        // example from bool to real.
        if (c.resultType != VMT_VAR) a.Conv(c.resultType, VMT_VAR);
        a.Ret();
        RValue r = Run(a);
        if (c.expectText) {
            EXPECT_EQ(Text(r), c.expectText) << c.name;
        } else if (std::isnan(c.expect)) {
            // NaN compares unequal even to itself, so EXPECT_DOUBLE_EQ could not pass for this
            // row.
            EXPECT_TRUE(std::isnan(RValue_GetReal(&r))) << c.name;
        } else {
            EXPECT_DOUBLE_EQ(RValue_GetReal(&r), c.expect) << c.name;
        }
        // The text rows return a string, whose reference has to be dropped once it has been
        // compared.
        RValue_Free(&r);
    }
}

TEST_F(VMTest, TypedOperatorErrors)
{
    // The divisor rows show where zero begins. VMOP_REM refuses 0.5 although it is not zero, which
    // fits its work on whole numbers, and VMOP_MOD refuses 1e-11 as too close to zero. The integer
    // division of 1 by 0 is reported as a script error and must not reach the processor, where it
    // could stop the process.
    struct Case { const char* name; std::function<void(VMAssembler&)> body; const char* text; } cases[] = {
        {"text on the left of add", [](VMAssembler& a) { a.PushS("a").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_STRING); }, "DoAdd :: Execution Error"},
        {"integer divide by zero", [](VMAssembler& a) { a.PushI(1).PushI(0).Op(VMOP_DIV, VMT_INT, VMT_INT); }, "DoDiv :: Divide by zero"},
        {"rem by a half", [](VMAssembler& a) { a.PushD(3).PushD(0.5).Op(VMOP_REM, VMT_DOUBLE, VMT_DOUBLE); }, "DoRem :: Divide by zero"},
        {"mod by a tiny double", [](VMAssembler& a) { a.PushD(7.5).PushD(1e-11).Op(VMOP_MOD, VMT_DOUBLE, VMT_DOUBLE); }, "DoMod :: Divide by zero"},
        {"sub of a text that is no number", [](VMAssembler& a) { a.PushD(1).PushS("zz").Op(VMOP_SUB, VMT_STRING, VMT_DOUBLE); }, "unable to convert string \"zz\" to float"},
        {"array operand", [](VMAssembler& a) { a.PushD(1).Conv(VMT_DOUBLE, VMT_VAR).PushI(0).Pop(-7, "ar", VMT_VAR, VMREF_CODE_IN_WORD);
                                                // The line above stores 1 at index 0 of the local
                                                // ar, which makes it an array, and this one reads it
                                                // back as the left operand. The expected text
                                                // therefore names side 2, the lower entry.
                                                a.PushV(-7, "ar").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR); }, "DoAdd :2: illegal array use"},
    };
    for (auto& c : cases) {
        // ExpectError accepts its text anywhere in the captured list, so a message left by an
        // earlier row with the same words could hide a failure.
        Errors().clear();
        VMAssembler a(c.name);
        c.body(a);
        // The operator is expected to raise before this point, so its result is not converted
        // first as it is in the rows that succeed.
        a.Ret(VMT_VAR);
        ExpectError(a, c.text);
    }
}

// Bool entries take part only in and, or and xor; float entries in no typed operator. A bool
// entry holding 2 (pushed as an int32 and read as a bool) shows which operators read it raw.
TEST_F(VMTest, TypedOperatorsOnBoolAndFloatEntries)
{
    // The raw 2 tells the readings apart by the result. For and, 3 & 2 = 2, where a bool reduced
    // to 1 would give 1. For or, the result stays 4, where a raw read would give 4 | 2 = 6 and a 1
    // would give 5. For xor, 2 against false gives 1, so the result is a plain bool.
    struct Case {
        const char* name;
        std::function<void(VMAssembler&)> body;  // leaves the result as a variable
        const char* error;                       // the fatal text, or null
        double expect;
    } cases[] = {
        {"and d,b reads the bool raw", [](VMAssembler& a) { a.PushD(3).PushI(2).Op(VMOP_AND, VMT_BOOL, VMT_DOUBLE).Conv(VMT_DOUBLE, VMT_VAR); }, nullptr, 2},
        {"or d,b counts a 2 as 0", [](VMAssembler& a) { a.PushD(4).PushI(2).Op(VMOP_OR, VMT_BOOL, VMT_DOUBLE).Conv(VMT_DOUBLE, VMT_VAR); }, nullptr, 4},
        {"or b,d counts a 1 as 1", [](VMAssembler& a) { a.PushB(true).PushD(4).Op(VMOP_OR, VMT_DOUBLE, VMT_BOOL).Conv(VMT_DOUBLE, VMT_VAR); }, nullptr, 5},
        {"xor b,b", [](VMAssembler& a) { a.PushI(2).PushB(false).Op(VMOP_XOR, VMT_BOOL, VMT_BOOL).Conv(VMT_BOOL, VMT_VAR); }, nullptr, 1},
        {"add i,b", [](VMAssembler& a) { a.PushI(1).PushB(true).Op(VMOP_ADD, VMT_BOOL, VMT_INT).Ret(VMT_VAR); }, "DoAdd :: Execution Error", 0},
        {"sub b,d", [](VMAssembler& a) { a.PushB(true).PushD(1).Op(VMOP_SUB, VMT_DOUBLE, VMT_BOOL).Ret(VMT_VAR); }, "DoSub:: Execution Error", 0},
        {"mul b,b", [](VMAssembler& a) { a.PushB(true).PushB(true).Op(VMOP_MUL, VMT_BOOL, VMT_BOOL).Ret(VMT_VAR); }, "DoMul :: Execution Error", 0},
        {"add b,s", [](VMAssembler& a) { a.PushB(true).PushS("2").Op(VMOP_ADD, VMT_STRING, VMT_BOOL).Ret(VMT_VAR); }, "DoAdd :: Execution Error", 0},
        {"and i,b", [](VMAssembler& a) { a.PushI(1).PushB(true).Op(VMOP_AND, VMT_BOOL, VMT_INT).Ret(VMT_VAR); }, "DoAnd :: Execution Error", 0},
        {"xor d,b", [](VMAssembler& a) { a.PushD(1).PushB(true).Op(VMOP_XOR, VMT_BOOL, VMT_DOUBLE).Ret(VMT_VAR); }, "DoXor :: Execution Error", 0},
        {"shl b,i", [](VMAssembler& a) { a.PushB(true).PushI(1).Op(VMOP_SHL, VMT_INT, VMT_BOOL).Ret(VMT_VAR); }, "DoShl :: Execution Error", 0},
        {"add f,d", [](VMAssembler& a) { a.PushF(1.5f).PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_FLOAT).Ret(VMT_VAR); }, "DoAdd :: Execution Error", 0},
        {"div d,f", [](VMAssembler& a) { a.PushD(1).PushF(2).Op(VMOP_DIV, VMT_FLOAT, VMT_DOUBLE).Ret(VMT_VAR); }, "DoDiv :: Execution Error", 0},
    };
    for (auto& c : cases) {
        Errors().clear();
        VMAssembler a(c.name);
        c.body(a);
        // The bodies of the failing rows end with their own Ret, so they go straight to
        // ExpectError, and the Ret below is added only for rows that leave a value.
        if (c.error) {
            ExpectError(a, c.error);
            continue;
        }
        a.Ret();
        RValue r = Run(a);
        EXPECT_DOUBLE_EQ(RValue_GetReal(&r), c.expect) << c.name;
        RValue_Free(&r);
    }
}

TEST_F(VMTest, UnaryOperators)
{
    // The type decides what not means: a bool false turns into 1, while the int32 0 has its bits
    // inverted and gives -1. On a variable the mode decides. Mode 1 leaves a bool entry, which is
    // why that row converts it afterwards, and mode 2 leaves a variable with the bits of 5
    // inverted, -6.
    struct Case { const char* name; std::function<void(VMAssembler&)> body; double expect; } cases[] = {
        {"neg.d", [](VMAssembler& a) { a.PushD(2.5).Unary(VMOP_NEG, VMT_DOUBLE).Conv(VMT_DOUBLE, VMT_VAR); }, -2.5},
        {"neg.i", [](VMAssembler& a) { a.PushI(4).Unary(VMOP_NEG, VMT_INT).Conv(VMT_INT, VMT_VAR); }, -4},
        {"not.b", [](VMAssembler& a) { a.PushB(false).Unary(VMOP_NOT, VMT_BOOL).Conv(VMT_BOOL, VMT_VAR); }, 1},
        {"not.i", [](VMAssembler& a) { a.PushI(0).Unary(VMOP_NOT, VMT_INT).Conv(VMT_INT, VMT_VAR); }, -1},
        {"neg.v string", [](VMAssembler& a) { a.PushS("3").Conv(VMT_STRING, VMT_VAR).Unary(VMOP_NEG, VMT_VAR); }, -3},
        {"logical not mode", [](VMAssembler& a) { a.PushD(0).Conv(VMT_DOUBLE, VMT_VAR).Unary(VMOP_NOT, VMT_VAR, 1).Conv(VMT_BOOL, VMT_VAR); }, 1},
        {"bitwise not mode", [](VMAssembler& a) { a.PushD(5).Conv(VMT_DOUBLE, VMT_VAR).Unary(VMOP_NOT, VMT_VAR, 2); }, -6},
    };
    for (auto& c : cases) {
        VMAssembler a(c.name);
        c.body(a);
        a.Ret();
        EXPECT_DOUBLE_EQ(Real(Run(a)), c.expect) << c.name;
    }
}

TEST_F(VMTest, ConversionTable)
{
    // A null text means that the number is compared, and the kind is checked in both cases. An
    // int32 entry becomes a real variable, but a long one stays an int64. A double is cut toward
    // zero on its way to an int32, so -2.7 gives -2, yet 0.6 becomes true as a bool. The last row
    // gets the real 42 only through the third argument of Conv, as a plain variable to variable
    // conversion leaves a string as it is.
    struct Case { const char* name; std::function<void(VMAssembler&)> body; const char* text; double expect; uint32_t kind; } cases[] = {
        {"bool to s", [](VMAssembler& a) { a.PushB(true).Conv(VMT_BOOL, VMT_STRING).Conv(VMT_STRING, VMT_VAR); }, "true", 0, VALUE_STRING},
        {"i to s", [](VMAssembler& a) { a.PushI(-12).Conv(VMT_INT, VMT_STRING).Conv(VMT_STRING, VMT_VAR); }, "-12", 0, VALUE_STRING},
        {"d to s", [](VMAssembler& a) { a.PushD(0.5).Conv(VMT_DOUBLE, VMT_STRING).Conv(VMT_STRING, VMT_VAR); }, "0.5", 0, VALUE_STRING},
        {"l to v is int64", [](VMAssembler& a) { a.PushL(5).Conv(VMT_LONG, VMT_VAR); }, nullptr, 5, VALUE_INT64},
        {"d to i truncates", [](VMAssembler& a) { a.PushD(-2.7).Conv(VMT_DOUBLE, VMT_INT).Conv(VMT_INT, VMT_VAR); }, nullptr, -2, VALUE_REAL},
        {"d to b above a half", [](VMAssembler& a) { a.PushD(0.6).Conv(VMT_DOUBLE, VMT_BOOL).Conv(VMT_BOOL, VMT_VAR); }, nullptr, 1, VALUE_BOOL},
        {"s to d parses", [](VMAssembler& a) { a.PushS("2.25").Conv(VMT_STRING, VMT_DOUBLE).Conv(VMT_DOUBLE, VMT_VAR); }, nullptr, 2.25, VALUE_REAL},
        {"s to i binary", [](VMAssembler& a) { a.PushS("0b101").Conv(VMT_STRING, VMT_INT).Conv(VMT_INT, VMT_VAR); }, nullptr, 5, VALUE_REAL},
        {"undefined to b is false", [](VMAssembler& a) { a.PushS("x").Conv(VMT_STRING, VMT_VAR).Popz().PushArg(0).Conv(VMT_VAR, VMT_BOOL).Conv(VMT_BOOL, VMT_VAR); }, nullptr, 0, VALUE_BOOL},
        {"script to number", [](VMAssembler& a) { a.PushS("42").Conv(VMT_STRING, VMT_VAR).Conv(VMT_VAR, VMT_VAR, 0x200); }, nullptr, 42, VALUE_REAL},
    };
    for (auto& c : cases) {
        VMAssembler a(c.name);
        c.body(a);
        a.Ret();
        // Linked with one argument so that a body may read PushArg(0), which is the undefined
        // value passed to VM_Run below. Rows that push their own operand ignore it.
        int idx = a.LinkInProcess(0, 1);
        RValue undef, r;
        RValue_SetUndefined(&undef);
        RValue_SetUndefined(&r);
        // VM_Run is called directly, without Run, because the bodies need an argument but no self:
        // none of them reads an instance variable.
        VM_Run(idx, nullptr, nullptr, &r, 1, &undef);
        // The kind is checked apart from the value, since an int64 5 and a real 5 would both pass
        // the comparison of numbers.
        EXPECT_EQ(RValue_Kind(&r), c.kind) << c.name;
        if (c.text) EXPECT_EQ(Text(r), c.text) << c.name;
        else EXPECT_DOUBLE_EQ(RValue_GetReal(&r), c.expect) << c.name;
        RValue_Free(&r);
    }
    // The same undefined argument that converts to false as a bool has no value as a double, so
    // this conversion must raise.
    VMAssembler bad("undefined to d");
    bad.PushArg(0).Conv(VMT_VAR, VMT_DOUBLE).Conv(VMT_DOUBLE, VMT_VAR).Ret();
    int idx = bad.LinkInProcess(0, 1);
    RValue undef, r;
    RValue_SetUndefined(&undef);
    RValue_SetUndefined(&r);
    // SetUp turned g_ErrorThrowMode on, so the report arrives as an exception after the hook has
    // stored its text.
    EXPECT_THROW(VM_Run(idx, nullptr, nullptr, &r, 1, &undef), ZKKSLException);
    // This has to be an ASSERT: calling back() on an empty vector is undefined behaviour.
    ASSERT_FALSE(Errors().empty());
    EXPECT_NE(Errors().back().find("DoConv :1: illegal undefined/null use"), std::string::npos);
}

// conv from a variable to a variable goes through the variable's source type: bool and int32
// variables come out as reals, an object as the int64 of its address, the other kinds as they were.
TEST_F(VMTest, ConversionOfAVariableToAVariable)
{
    // NewStruct registers the struct as a permanent root, so its address stays valid for the
    // comparison after the runs.
    ZKObjectBase* object = NewStruct();
    RValue b, i, l, s, o;
    // i, l and o are filled field by field below, with no setter to write their flags, so the
    // flags are cleared here.
    b.flags = i.flags = l.flags = s.flags = o.flags = 0;
    RValue_FromBool(&b, true);
    // v32 covers only part of the value, so the whole of it is zeroed first to leave no stray bits
    // beside the -7.
    i.v64 = 0;
    i.v32 = -7;
    i.kind = VALUE_INT32;
    // Too large for 32 bits, so a conversion that went through an int32 would show, yet a power of
    // two that a double holds exactly for the comparison.
    l.v64 = 1ll << 40;
    l.kind = VALUE_INT64;
    RValue_SetUndefined(&s);
    RValue_AssignString(&s, "abc");
    o.pObj = object;
    o.kind = VALUE_OBJECT;
    // expect is not used by the string and object rows, which have their own checks in the loop.
    struct Case { const char* name; RValue* arg; uint32_t kind; double expect; } cases[] = {
        {"bool becomes real", &b, VALUE_REAL, 1},
        {"int32 becomes real", &i, VALUE_REAL, -7},
        {"int64 stays int64", &l, VALUE_INT64, static_cast<double>(1ll << 40)},
        {"string stays string", &s, VALUE_STRING, 0},
        {"object becomes the int64 of its address", &o, VALUE_INT64, 0},
    };
    for (const Case& c : cases) {
        VMAssembler a(c.name);
        a.PushArg(0).Conv(VMT_VAR, VMT_VAR).Ret();
        int idx = a.LinkInProcess(0, 1);
        RValue r;
        RValue_SetUndefined(&r);
        VM_Run(idx, nullptr, nullptr, &r, 1, c.arg);
        EXPECT_EQ(RValue_Kind(&r), c.kind) << c.name;
        // The object row compares the 64 bits exactly. EXPECT_DOUBLE_EQ tolerates a few units in
        // the last place, so it could accept an address that is slightly off.
        if (c.kind == VALUE_STRING) EXPECT_EQ(Text(r), "abc") << c.name;
        else if (c.arg == &o) EXPECT_EQ(r.v64, static_cast<int64_t>(reinterpret_cast<uintptr_t>(object))) << c.name;
        else EXPECT_DOUBLE_EQ(RValue_GetReal(&r), c.expect) << c.name;
        RValue_Free(&r);
    }
    // Only s owns a string here. The number variables have nothing to release, and the struct is
    // held by its root.
    RValue_Free(&s);
}

// The row names tell what each kind number passed to Set does, with separate numbers for the
// typed, script and strict forms. Equality allows an epsilon, as 0.1 + 0.2 is 0.30000000000000004.
// Infinity needs care there, because the difference of two infinities is NaN and not 0. The typed
// forms do not follow IEEE on NaN: NaN > NaN is expected to be true and NaN != 1 false. Undefined
// equals itself, differs from 0 and is not less than 0.
TEST_F(VMTest, ComparisonsTypedAndScript)
{
    // kind, left pusher, right pusher (right on top), expected
    struct Case { const char* name; int kind; std::function<void(VMAssembler&)> operands; uint32_t t1, t2; bool expect; } cases[] = {
        {"0.1+0.2 == 0.3 within epsilon", 3, [](VMAssembler& a) { a.PushD(0.1).PushD(0.2).Op(VMOP_ADD, VMT_DOUBLE, VMT_DOUBLE).PushD(0.3); }, VMT_DOUBLE, VMT_DOUBLE, true},
        {"NaN == NaN", 3, [](VMAssembler& a) { a.PushD(NAN).PushD(NAN); }, VMT_DOUBLE, VMT_DOUBLE, false},
        {"NaN > NaN", 6, [](VMAssembler& a) { a.PushD(NAN).PushD(NAN); }, VMT_DOUBLE, VMT_DOUBLE, true},
        {"NaN < 1", 1, [](VMAssembler& a) { a.PushD(NAN).PushD(1); }, VMT_DOUBLE, VMT_DOUBLE, false},
        {"NaN != 1", 4, [](VMAssembler& a) { a.PushD(NAN).PushD(1); }, VMT_DOUBLE, VMT_DOUBLE, false},
        {"infinity == infinity", 3, [](VMAssembler& a) { a.PushD(INFINITY).PushD(INFINITY); }, VMT_DOUBLE, VMT_DOUBLE, true},
        {"1 < 2", 1, [](VMAssembler& a) { a.PushI(1).PushI(2); }, VMT_INT, VMT_INT, true},
        {"2 <= 1", 2, [](VMAssembler& a) { a.PushI(2).PushI(1); }, VMT_INT, VMT_INT, false},
        {"2 > 1.5", 6, [](VMAssembler& a) { a.PushI(2).PushD(1.5); }, VMT_DOUBLE, VMT_INT, true},
        {"text order", 1, [](VMAssembler& a) { a.PushS("abc").PushS("abd"); }, VMT_STRING, VMT_STRING, true},
        {"text equals number", 3, [](VMAssembler& a) { a.PushS("5").PushD(5); }, VMT_DOUBLE, VMT_STRING, true},
        {"text no number != number", 4, [](VMAssembler& a) { a.PushS("x").PushD(5); }, VMT_DOUBLE, VMT_STRING, true},
        {"undefined != 0", 4, [](VMAssembler& a) { a.PushArg(0).PushD(0); }, VMT_DOUBLE, VMT_VAR, true},
        {"undefined == 0", 3, [](VMAssembler& a) { a.PushArg(0).PushD(0); }, VMT_DOUBLE, VMT_VAR, false},
        {"undefined < 0", 1, [](VMAssembler& a) { a.PushArg(0).PushD(0); }, VMT_DOUBLE, VMT_VAR, false},
        {"undefined == undefined", 3, [](VMAssembler& a) { a.PushArg(0).PushArg(0); }, VMT_VAR, VMT_VAR, true},
        {"script 1 < 2", 7, [](VMAssembler& a) { a.PushD(1).Conv(VMT_DOUBLE, VMT_VAR).PushD(2).Conv(VMT_DOUBLE, VMT_VAR); }, VMT_VAR, VMT_VAR, true},
        {"script 1 > 2", 8, [](VMAssembler& a) { a.PushD(1).Conv(VMT_DOUBLE, VMT_VAR).PushD(2).Conv(VMT_DOUBLE, VMT_VAR); }, VMT_VAR, VMT_VAR, false},
        {"script \"1\" == 1", 12, [](VMAssembler& a) { a.PushS("1").Conv(VMT_STRING, VMT_VAR).PushD(1).Conv(VMT_DOUBLE, VMT_VAR); }, VMT_VAR, VMT_VAR, true},
        {"strict \"1\" === 1", 14, [](VMAssembler& a) { a.PushS("1").Conv(VMT_STRING, VMT_VAR).PushD(1).Conv(VMT_DOUBLE, VMT_VAR); }, VMT_VAR, VMT_VAR, false},
        {"strict !==", 15, [](VMAssembler& a) { a.PushS("1").Conv(VMT_STRING, VMT_VAR).PushD(1).Conv(VMT_DOUBLE, VMT_VAR); }, VMT_VAR, VMT_VAR, true},
    };
    for (auto& c : cases) {
        VMAssembler a(c.name);
        c.operands(a);
        // t1 is the type of the top entry, the right operand, as with Op. The comparison leaves a
        // bool entry whatever the operand types, so one conversion serves every row.
        a.Set(c.kind, c.t1, c.t2).Conv(VMT_BOOL, VMT_VAR).Ret();
        int idx = a.LinkInProcess(0, 1);
        RValue undef, r;
        RValue_SetUndefined(&undef);
        RValue_SetUndefined(&r);
        VM_Run(idx, nullptr, nullptr, &r, 1, &undef);
        // The result is reduced to true or false first, so the check does not depend on the kind
        // of number that comes back.
        EXPECT_EQ(RValue_GetReal(&r) != 0, c.expect) << c.name;
    }
}

}  // namespace

TEST_F(VMTest, AComparisonThatFailsToConvertReleasesItsOperands)
{
    // "ab" < 1 reports that "ab" is no number (an exception here); the string's entry must
    // still be released, leaving the caller's reference the only one.
    RValue arg;
    RValue_SetUndefined(&arg);
    // The new string starts with arg as its single holder, which is the count the test expects to
    // find again at the end.
    RValue_AssignString(&arg, "ab");
    VMAssembler a("compare fails");
    // Everything after Set is there for a comparison that succeeds: it drops the bool and returns
    // 0. The exception is expected before that.
    a.PushArg(0).PushD(1).Set(1, VMT_DOUBLE, VMT_VAR).Popz(VMT_BOOL).PushD(0).Conv(VMT_DOUBLE, VMT_VAR).Ret();
    int code = a.LinkInProcess(0, 1);
    RValue r;
    RValue_SetUndefined(&r);
    EXPECT_THROW(VM_Run(code, nullptr, nullptr, &r, 1, &arg), ZKKSLException);
    ASSERT_FALSE(Errors().empty());
    EXPECT_NE(Errors().back().find("unable to convert string \"ab\""), std::string::npos) << Errors().back();
    // While the body runs, the pushed entry shares this string. A count of 2 here would mean that
    // the exception left that entry's reference behind.
    EXPECT_EQ(arg.pRefString->m_refCount, 1);
    RValue_Free(&arg);
}

// The script-semantics modes name the side that failed to convert, each operator in its own
// words. The operand that fails is a struct whose valueOf is no function: its conversion
// reports first, and with the reports shown rather than raised the operator goes on to report
// its own text, then leaves nothing on the stack.
TEST_F(VMTest, ScriptModeConversionFailuresNameTheirSide)
{
    RValue badValue;
    RValue_SetUndefined(&badValue);
    JS_NewObject(&badValue);  // a struct as scripts make it, its properties read through its hooks
    ZKObjectBase* bad = RValue_GetObject(&badValue);
    ASSERT_NE(bad, nullptr);
    RValue array;
    RValue_SetUndefined(&array);
    // An array can be stored as a property but not called, so the attempt to get a primitive from
    // the struct fails at valueOf.
    RValue_AssignNewArray(&array, 0);
    bad->AddRValue("valueOf", &array);
    RValue_Free(&array);
    // The struct is attached to m_self before badValue is released. m_self is a permanent root and
    // the self that Run uses by default, so the struct stays reachable and the bodies can find it
    // by name.
    m_self->AddObject("bad", bad);
    RValue_Free(&badValue);

    struct Case {
        uint8_t op;
        int mode;
        bool badOnLeft;
        // The operator's own message, which comes second, after the report of the failed
        // conversion. For add it depends on the mode: mode 1 asks for a primitive, mode 2 for a
        // number.
        const char* text;
    } cases[] = {
        {VMOP_ADD, 1, true, "Could not convert left-hand-side of add operator to a primitive"},
        {VMOP_ADD, 1, false, "Could not convert right-hand-side of add operator to a primitive"},
        {VMOP_ADD, 2, true, "Could not convert left-hand-side of add operator to a number # 2"},
        {VMOP_ADD, 2, false, "Could not convert right-hand-side of add operator to a number # 2"},
        {VMOP_SUB, 1, true, "Could not convert left-hand-side of subtraction operator to a number"},
        {VMOP_SUB, 1, false, "Could not convert right-hand-side of subtraction operator to a number"},
        {VMOP_MUL, 1, true, "Could not convert left-hand-side of '*' operator to a number"},
        {VMOP_MOD, 1, false, "Could not convert right-hand-side of '%' operator to a number"},
        {VMOP_OR, 1, true, "DoOr - could not convert lhs expr to a number"},
        {VMOP_XOR, 1, false, "DoXor - could not convert rhs expr to a number"},
    };
    // With throwing on, the first report would leave the run at once and the operator would never
    // reach its own text.
    g_ErrorThrowMode = false;
    for (const Case& c : cases) {
        Errors().clear();
        // Cleared for each row along with the messages, so that a row does not start in the
        // aborted state of the one before.
        g_ErrorAborted = false;
        VMAssembler a("script mode conversion");
        // The operand pushed first is the left one. PushV(-1, "bad") reads the struct from self,
        // which is m_self here.
        if (c.badOnLeft) a.PushV(-1, "bad").PushD(1).Conv(VMT_DOUBLE, VMT_VAR);
        else a.PushD(1).Conv(VMT_DOUBLE, VMT_VAR).PushV(-1, "bad");
        // No Ret follows, since the failed operator leaves no entry to return. The body simply
        // runs to its end.
        a.Op(c.op, VMT_VAR, VMT_VAR, c.mode);
        RValue r = Run(a);
        // Run sets the result to undefined before it starts, so undefined here shows that the body
        // stored nothing.
        EXPECT_EQ(RValue_Kind(&r), VALUE_UNDEFINED) << c.text;  // no result was left
        ASSERT_EQ(Errors().size(), 2u) << c.text;
        EXPECT_EQ(Errors().back(), c.text);
        RValue_Free(&r);
    }
    // A failed ASSERT in the loop returns before this line, but SetUp sets both flags again for
    // the next test.
    g_ErrorThrowMode = true;
    g_ErrorAborted = false;
}

// A text that is no number stops the typed operators; div and rem name the top side when the
// text is a variable there. With the reports shown rather than raised both texts are seen.
TEST_F(VMTest, TypedOperatorsNameTheSideOfATextThatIsNoNumber)
{
    // Only div and rem add the side mark, and only for a text on top: the same text below gives
    // the plain "DoDiv ::". The sub and mod rows keep the plain form even with the text on top.
    struct Case {
        uint8_t op;
        bool textOnTop;
        const char* text;
    } cases[] = {
        {VMOP_DIV, true, "DoDiv :1: Execution Engine - Cannot operate on string type"},
        {VMOP_REM, true, "DoRem :1: Execution Engine - Cannot operate on string type"},
        {VMOP_DIV, false, "DoDiv :: Execution Engine - Cannot operate on string type"},
        {VMOP_SUB, true, "DoSub :: Execution Engine - Cannot operate on string type"},
        {VMOP_MOD, true, "DoMod :: Execution Engine - Cannot operate on string type"},
    };
    g_ErrorThrowMode = false;
    for (const Case& c : cases) {
        Errors().clear();
        g_ErrorAborted = false;
        VMAssembler a("text operand");
        if (c.textOnTop) a.PushD(1).Conv(VMT_DOUBLE, VMT_VAR).PushS("zz").Conv(VMT_STRING, VMT_VAR);
        else a.PushS("zz").Conv(VMT_STRING, VMT_VAR).PushD(1).Conv(VMT_DOUBLE, VMT_VAR);
        // With no mode given, the typed operator runs on two variables. Its returned value is not
        // checked, as the test is about the messages.
        a.Op(c.op, VMT_VAR, VMT_VAR).Ret();
        RValue r = Run(a);
        RValue_Free(&r);
        // Both entries are read by index below, so a wrong count must stop the test here.
        ASSERT_EQ(Errors().size(), 2u) << c.text;
        // The order matters: the parser reports the text first, and the operator adds its own
        // message when control comes back to it.
        EXPECT_EQ(Errors()[0], "unable to convert string \"zz\" to float") << c.text;
        EXPECT_EQ(Errors()[1], c.text);
    }
    g_ErrorThrowMode = true;
    g_ErrorAborted = false;
}

// The NaN of the script-semantics remainder and negation has every bit set but the sign.
TEST_F(VMTest, ScriptModesStoreTheirNaNBits)
{
    // Both ways to a NaN are covered: 5 modulo 0, which makes a new one, and the negation of "x",
    // which has no number to begin with.
    struct Case { const char* name; std::function<void(VMAssembler&)> body; } cases[] = {
        {"mod by zero", [](VMAssembler& a) { a.PushD(5).Conv(VMT_DOUBLE, VMT_VAR).PushD(0).Conv(VMT_DOUBLE, VMT_VAR).Op(VMOP_MOD, VMT_VAR, VMT_VAR, 1); }},
        {"negated NaN", [](VMAssembler& a) { a.PushS("x").Conv(VMT_STRING, VMT_VAR).Unary(VMOP_NEG, VMT_VAR, 1); }},
    };
    for (auto& c : cases) {
        VMAssembler a(c.name);
        c.body(a);
        a.Ret();
        RValue r = Run(a);
        uint64_t bits = 0;
        // The bits are copied out because comparing the doubles cannot tell one NaN from another,
        // and memcpy reads them without breaking the aliasing rules.
        std::memcpy(&bits, &r.val, sizeof bits);
        // The usual quiet NaN is 0x7FF8000000000000, so a NaN taken straight from the processor or
        // from std::nan("") would fail here. A negation that merely flipped the sign of this
        // pattern would fail too, as it would give all ones.
        EXPECT_EQ(bits, 0x7FFFFFFFFFFFFFFFull) << c.name;
    }
}
