// Value operators: arithmetic by the pair of kinds, increments, constant forms and the
// three-way comparison with its tolerance.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Code/Array.h"
#include "Files/Code/Code_Operators.h"
#include "semantics_fixture.h"

namespace {

// Shape shared by the compound operators: the left operand is changed in place and the right one
// is only read. This lets one table drive addition, subtraction, multiplication, division and
// remainder.
typedef RValue* (*CompoundOp)(RValue*, const RValue*);

// One row of the arithmetic table. The operands are factories rather than values because a row may
// create strings, which the test frees after use. In an error row number is not looked at, and
// text holds the start of the message.
struct ArithCase {
    const char* name;
    CompoundOp op;
    RValue (*left)();
    RValue (*right)();
    uint32_t kind;       // expected kind of left afterwards
    double number;       // expected number (reals and bools: payload; ints: value)
    const char* text;    // expected text for strings, or the expected error text
    bool error;          // an error is expected (left unchanged)
};

// Turns an expression into a captureless lambda that fits the function pointer fields, so the
// value is built when the row runs and not when the table is initialised. A comma outside
// parentheses would split the macro argument.
#define V(expr) [] { return expr; }

// The left operand mostly decides the resulting kind. A bool keeps its kind while its payload
// leaves 0 and 1: true + 2 is a bool holding 3. An int32 widens to real or int64 to match the
// right side, but int32 with int32 stays and wraps, so 2147483647 + 1 gives -2147483648. Integer
// division truncates, 7 / 2 = 3, and the remainder follows the dividend, -7 % 2 = -1. A string on
// the left converts for -, / and %, but not for + or * with a number.
const ArithCase kArith[] = {
    // addition
    {"real + string converts the string", RValue_AddAssign, V(MakeReal(3)), V(MakeString("4")), VALUE_REAL, 7, nullptr, false},
    {"string + real is refused", RValue_AddAssign, V(MakeString("4")), V(MakeReal(3)), VALUE_STRING, 0, "unable to add a number to string", true},
    {"string + string concatenates", RValue_AddAssign, V(MakeString("ab")), V(MakeString("cd")), VALUE_STRING, 0, "abcd", false},
    {"bool + real keeps the bool kind", RValue_AddAssign, V(MakeBool(true)), V(MakeReal(2)), VALUE_BOOL, 3, nullptr, false},
    {"int32 + real becomes real", RValue_AddAssign, V(MakeInt32(5)), V(MakeReal(0.5)), VALUE_REAL, 5.5, nullptr, false},
    {"int32 + int64 becomes int64", RValue_AddAssign, V(MakeInt32(5)), V(MakeInt64(10)), VALUE_INT64, 15, nullptr, false},
    {"int32 + int32 wraps", RValue_AddAssign, V(MakeInt32(2147483647)), V(MakeInt32(1)), VALUE_INT32, -2147483648.0, nullptr, false},
    {"int32 + bool stays int32", RValue_AddAssign, V(MakeInt32(5)), V(MakeBool(true)), VALUE_INT32, 6, nullptr, false},
    {"int64 + real becomes real", RValue_AddAssign, V(MakeInt64(4)), V(MakeReal(0.25)), VALUE_REAL, 4.25, nullptr, false},
    {"int64 + int32 stays int64", RValue_AddAssign, V(MakeInt64(1LL << 40)), V(MakeInt32(1)), VALUE_INT64, (double)((1LL << 40) + 1), nullptr, false},
    {"undefined + real is a type error", RValue_AddAssign, V(MakeUndefined()), V(MakeReal(1)), VALUE_UNDEFINED, 0, "invalid type for += lhs=undefined (type=5), rhs=1 (type=0)", true},
    // subtraction
    {"string - real gives a real", RValue_SubAssign, V(MakeString("10")), V(MakeReal(4)), VALUE_REAL, 6, nullptr, false},
    {"bool - real keeps the bool kind", RValue_SubAssign, V(MakeBool(true)), V(MakeReal(1)), VALUE_BOOL, 0, nullptr, false},
    {"int32 - int64 becomes int64", RValue_SubAssign, V(MakeInt32(1)), V(MakeInt64(3)), VALUE_INT64, -2, nullptr, false},
    {"int32 - int32 wraps", RValue_SubAssign, V(MakeInt32(-2147483647 - 1)), V(MakeInt32(1)), VALUE_INT32, 2147483647, nullptr, false},
    // multiplication and repetition
    {"real x string repeats", RValue_MulAssign, V(MakeReal(3)), V(MakeString("ab")), VALUE_STRING, 0, "ababab", false},
    {"int32 x string repeats", RValue_MulAssign, V(MakeInt32(2)), V(MakeString("xy")), VALUE_STRING, 0, "xyxy", false},
    {"bool x string repeats", RValue_MulAssign, V(MakeBool(true)), V(MakeString("q")), VALUE_STRING, 0, "q", false},
    {"negative count gives the empty text", RValue_MulAssign, V(MakeReal(-1)), V(MakeString("q")), VALUE_STRING, 0, "", false},
    {"string x real is a type error", RValue_MulAssign, V(MakeString("ab")), V(MakeReal(3)), VALUE_STRING, 0, "invalid type for *= lhs=ab (type=1), rhs=3 (type=0)", true},
    {"int32 x int32 stays int32", RValue_MulAssign, V(MakeInt32(6)), V(MakeInt32(7)), VALUE_INT32, 42, nullptr, false},
    {"int32 x real becomes real", RValue_MulAssign, V(MakeInt32(3)), V(MakeReal(0.5)), VALUE_REAL, 1.5, nullptr, false},
    {"bool x real keeps the bool kind", RValue_MulAssign, V(MakeBool(true)), V(MakeReal(4)), VALUE_BOOL, 4, nullptr, false},
    // division
    {"int32 / int32 truncates", RValue_DivAssign, V(MakeInt32(7)), V(MakeInt32(2)), VALUE_INT32, 3, nullptr, false},
    {"int32 / real gives a real", RValue_DivAssign, V(MakeInt32(7)), V(MakeReal(2)), VALUE_REAL, 3.5, nullptr, false},
    {"int32 / zero is refused", RValue_DivAssign, V(MakeInt32(7)), V(MakeInt32(0)), VALUE_INT32, 7, "divide by zero", true},
    {"int64 / int32 zero is refused", RValue_DivAssign, V(MakeInt64(7)), V(MakeInt32(0)), VALUE_INT64, 7, "divide by zero", true},
    {"minimum int32 / -1 wraps instead of trapping", RValue_DivAssign, V(MakeInt32(-2147483647 - 1)), V(MakeInt32(-1)), VALUE_INT32, -2147483648.0, nullptr, false},
    {"string / real gives a real", RValue_DivAssign, V(MakeString("10")), V(MakeReal(4)), VALUE_REAL, 2.5, nullptr, false},
    {"real / pointer is a type error", RValue_DivAssign, V(MakeReal(1)), V(MakePtr(nullptr)), VALUE_REAL, 1, "invalid type for /=", true},
    // remainder
    {"int32 % int32 takes the dividend's sign", RValue_ModAssign, V(MakeInt32(-7)), V(MakeInt32(2)), VALUE_INT32, -1, nullptr, false},
    {"int32 % zero is refused", RValue_ModAssign, V(MakeInt32(7)), V(MakeInt32(0)), VALUE_INT32, 7, "unable to mod by 0", true},
    {"minimum int64 % -1 is 0", RValue_ModAssign, V(MakeInt64(std::numeric_limits<int64_t>::min())), V(MakeInt64(-1)), VALUE_INT64, 0, nullptr, false},
    {"real % real", RValue_ModAssign, V(MakeReal(7.5)), V(MakeReal(2)), VALUE_REAL, 1.5, nullptr, false},
    {"string % real gives a real", RValue_ModAssign, V(MakeString("10")), V(MakeReal(4)), VALUE_REAL, 2, nullptr, false},
};

// Reads any numeric value as a double so that one expected column serves several kinds. Reals and
// bools share the val payload and take the default branch. An int64 is exact here up to 2^53, well
// above the table's largest value, 2^40 + 1.
double NumberOf(const RValue& v)
{
    switch (v.kind & RVALUE_KIND_MASK) {
        case VALUE_INT32: return v.v32;
        case VALUE_INT64: return (double)v.v64;
        default: return v.val;
    }
}

TEST(Operators, CompoundTableByPairOfKinds)
{
    for (const ArithCase& c : kArith) {
        // A fresh capture for each row keeps the message count below from including earlier rows.
        ErrorCapture errors;
        RValue left = c.left();
        RValue right = c.right();
        // A bytewise snapshot, not a second reference, so it must not be freed. It shows that a
        // refused operation left the kind, the flags and the payload as they were, including a
        // string's pointer.
        RValue before = left;
        c.op(&left, &right);
        // The kind field can carry other bits, so it is masked before it is compared with a plain
        // kind.
        EXPECT_EQ(left.kind & RVALUE_KIND_MASK, c.kind) << c.name;
        if (c.error) {
            // Stops the test unless there is exactly one message, so a row that reports twice also
            // fails.
            ASSERT_EQ(errors.Messages().size(), 1u) << c.name;
            // rfind with position 0 can match only at the start, which makes this a prefix test.
            // The pointer row needs that, as it gives just the beginning of its message.
            EXPECT_EQ(errors.Last().rfind(c.text, 0), 0u) << c.name << ": " << errors.Last();
            EXPECT_EQ(memcmp(&left, &before, sizeof(RValue)), 0) << c.name << ": left must be unchanged";
        } else {
            EXPECT_TRUE(errors.Messages().empty()) << c.name << ": " << errors.Last();
            // The kind picks the column to check: number rows have a null text, which must not be
            // compared as a string.
            if (c.kind == VALUE_STRING) EXPECT_EQ(TextOf(left), c.text) << c.name;
            else EXPECT_DOUBLE_EQ(NumberOf(left), c.number) << c.name;
        }
        // Left is freed after the operation and not before, since the operator may have replaced
        // its string with a new one.
        RValue_Free(&left);
        RValue_Free(&right);
    }
}

// Kept out of the table because it fits neither kind of row: an error is reported, yet left does
// change, to NaN. The int32 remainder by zero reports the same text but keeps its 7.
TEST(Operators, RealRemainderByZeroReportsAndGivesNaN)
{
    ErrorCapture errors;
    RValue left = MakeReal(5), right = MakeReal(0);
    RValue_ModAssign(&left, &right);
    EXPECT_EQ(errors.Last(), "unable to mod by 0");
    EXPECT_TRUE(std::isnan(left.val));
}

TEST(Operators, IncrementAndDecrementByKind)
{
    struct StepCase {
        const char* name;
        bool increment;
        RValue (*value)();
        uint32_t kind;
        double number;
    };
    // The two steps treat a bool differently: true incremented becomes the real 2, but true
    // decremented stays a bool holding 0. A string is converted first, so "5" becomes the real 6,
    // and the int32 maximum wraps to the minimum.
    const StepCase cases[] = {
        {"int32 maximum wraps", true, V(MakeInt32(2147483647)), VALUE_INT32, -2147483648.0},
        {"bool true incremented is the real 2", true, V(MakeBool(true)), VALUE_REAL, 2},
        {"bool true decremented stays a bool", false, V(MakeBool(true)), VALUE_BOOL, 0},
        {"string becomes a real", true, V(MakeString("5")), VALUE_REAL, 6},
        {"int64 decrements", false, V(MakeInt64(0)), VALUE_INT64, -1},
        {"real increments", true, V(MakeReal(0.5)), VALUE_REAL, 1.5},
    };
    for (const StepCase& c : cases) {
        ErrorCapture errors;
        RValue v = c.value();
        if (c.increment) RValue_Increment(&v);
        else RValue_Decrement(&v);
        EXPECT_EQ(v.kind & RVALUE_KIND_MASK, c.kind) << c.name;
        EXPECT_DOUBLE_EQ(NumberOf(v), c.number) << c.name;
        EXPECT_TRUE(errors.Messages().empty()) << c.name;
        RValue_Free(&v);
    }
    // The captures in the loop ended with their rows; this one collects the error for a kind that
    // cannot be stepped.
    ErrorCapture errors;
    RValue u = MakeUndefined();
    RValue_Increment(&u);
    // An increment has a single operand, so the message shows the same value on both sides.
    EXPECT_EQ(errors.Last(), "invalid type for ++ lhs=undefined (type=5), rhs=undefined (type=5)");
}

// An unset operand is printed as any value is: its display text reports that it is unset
// before the type error, which shows it as the empty text.
TEST(Operators, AnUnsetOperandReportsItselfBeforeTheTypeError)
{
    ErrorCapture errors;
    RValue left = MakeUnset(), right = MakeReal(2);
    RValue_SubAssign(&left, &right);
    // The whole list is compared, so the order of the two messages matters and an extra one would
    // fail the test too. The empty text after lhs= is what the unset operand prints as.
    const std::vector<std::string> expected = {
        "STRING argument is unset",
        "invalid type for -= lhs= (type=16777215), rhs=2 (type=0)",
    };
    EXPECT_EQ(errors.Messages(), expected);
}

TEST(Operators, BinaryAndConstantFormsWorkOnCopies)
{
    ErrorCapture errors;
    RValue left = MakeString("ab"), right = MakeString("c");
    RValue result = MakeUndefined();
    RValue_Add(&result, &left, &right);
    EXPECT_EQ(TextOf(result), "abc");
    EXPECT_EQ(TextOf(left), "ab") << "the left operand is not changed";
    // Here result is both the destination and the left operand: "abc" + "c" gives "abcc". This
    // works only if the old string is read before the destination is overwritten.
    RValue_Add(&result, &result, &right);  // the result may alias an operand
    EXPECT_EQ(TextOf(result), "abcc");

    // The constant is the left operand, so this follows the number-times-string rule from the
    // table: 3 times "ab". With the string on the left the same product would be a type error.
    RValue_IntMul(&result, 3, &left);  // a constant times a string repeats it
    EXPECT_EQ(TextOf(result), "ababab");

    // The helpers differ in how they treat their constant. MulInt uses it as a real, so int32 3
    // times 2 is the real 6, while AddInt keeps int32 and puts 3 + 4 = 7 in v32. AddReal gives the
    // real 3.5. The sums also show that three itself was not changed.
    RValue three = MakeInt32(3);
    RValue product = RValue_MulInt(&three, 2);
    EXPECT_EQ(product.kind, (uint32_t)VALUE_REAL) << "the constant is a real operand";
    EXPECT_EQ(product.val, 6.0);
    RValue sum = RValue_AddInt(&three, 4);
    EXPECT_EQ(sum.kind, (uint32_t)VALUE_INT32);
    EXPECT_EQ(sum.v32, 7);
    RValue realSum = RValue_AddReal(&three, 0.5);
    EXPECT_EQ(realSum.kind, (uint32_t)VALUE_REAL);
    EXPECT_EQ(realSum.val, 3.5);

    // The value before the step goes to old and the variable moves on, so 9 ends up in old and 10
    // in variable.
    RValue variable = MakeInt32(9), old = MakeUndefined();
    RValue_PostIncrement(&variable, &old);
    EXPECT_EQ(old.v32, 9);
    EXPECT_EQ(variable.v32, 10);
    EXPECT_TRUE(errors.Messages().empty());
    RValue_Free(&left);
    RValue_Free(&right);
    RValue_Free(&result);
}

struct CompareCase {
    const char* name;
    RValue (*left)();
    RValue (*right)();
    // The rows use 0 for an equality test and 1 for an ordering. The difference shows with a
    // string that is no number: mode 0 just answers 1, while mode 1 also reports the failed
    // conversion.
    int mode;
    // Negative, zero or positive for less, equal or greater, with -2 for operands that cannot be
    // compared. In an equality row 1 may simply mean "not equal", as with two NaNs.
    int expected;
    const char* error;  // expected error text or null
};

// Integer pairs are subtracted and the sign is used: 2147483647 - (-1) wraps to -2147483648, so
// the larger number counts as less. A real against an int32 is compared in single precision, where
// 16777217 rounds to 16777216 and the two are equal. Strings go byte by byte as unsigned values,
// so 0xC3 (195) sorts after "z" (122). 0.1 + 0.2 misses 0.3 by far less than the tolerance.
const CompareCase kCompare[] = {
    {"0.1 + 0.2 equals 0.3 within the tolerance", V(MakeReal(0.1 + 0.2)), V(MakeReal(0.3)), 0, 0, nullptr},
    {"NaN never equals NaN", V(MakeReal(NAN)), V(MakeReal(NAN)), 0, 1, nullptr},
    {"two infinities are equal", V(MakeReal(INFINITY)), V(MakeReal(INFINITY)), 0, 0, nullptr},
    {"bool against real", V(MakeBool(true)), V(MakeReal(1)), 0, 0, nullptr},
    {"real 16777217 equals int32 16777216 in single precision", V(MakeReal(16777217)), V(MakeInt32(16777216)), 0, 0, nullptr},
    {"real against int64", V(MakeReal(2)), V(MakeInt64(3)), 1, -1, nullptr},
    // Integer pairs go by the sign of their difference, which wraps in 32 or 64 bits.
    {"int32 7 is greater than -1", V(MakeInt32(7)), V(MakeInt32(-1)), 1, 1, nullptr},
    {"int32 maximum minus -1 wraps: less", V(MakeInt32(2147483647)), V(MakeInt32(-1)), 1, -1, nullptr},
    {"int64 minimum minus 1 wraps: greater", V(MakeInt64(std::numeric_limits<int64_t>::min())), V(MakeInt64(1)), 1, 1, nullptr},
    {"int64 against int32 wraps in 64 bits", V(MakeInt64(std::numeric_limits<int64_t>::max())), V(MakeInt32(-1)), 1, -1, nullptr},
    {"int32 against int32 near the limit without wrapping", V(MakeInt32(-2147483647 - 1)), V(MakeInt32(0)), 1, -1, nullptr},
    {"bool against int32", V(MakeBool(true)), V(MakeInt32(1)), 0, 0, nullptr},
    {"strings by bytes", V(MakeString("abc")), V(MakeString("abd")), 1, -1, nullptr},
    {"a shorter prefix is less", V(MakeString("ab")), V(MakeString("abc")), 1, -1, nullptr},
    {"bytes compare unsigned", V(MakeString("\xC3\xA9")), V(MakeString("z")), 1, 1, nullptr},
    {"string against real converts", V(MakeString("5")), V(MakeReal(5)), 0, 0, nullptr},
    {"real against string converts", V(MakeReal(4)), V(MakeString("5")), 1, -1, nullptr},
    {"string against int32 converts", V(MakeString("12")), V(MakeInt32(12)), 0, 0, nullptr},
    {"string against bool", V(MakeString("true")), V(MakeBool(true)), 0, 0, nullptr},
    {"unconvertible string: equality is quiet", V(MakeString("abc")), V(MakeReal(1)), 0, 1, nullptr},
    {"unconvertible string: ordering reports", V(MakeString("abc")), V(MakeReal(1)), 1, 1, "unable to convert string \"abc\" to float"},
    {"undefined against a number is incomparable", V(MakeUndefined()), V(MakeReal(0)), 0, -2, nullptr},
    {"undefined against undefined", V(MakeUndefined()), V(MakeUndefined()), 0, 0, nullptr},
    {"unset against a number reports", V(MakeUnset()), V(MakeReal(0)), 0, 0, "Cannot compare unset variables"},
    {"string against undefined", V(MakeString("a")), V(MakeUndefined()), 0, 1, nullptr},
    {"real against null", V(MakeReal(1)), V(MakeNull()), 0, -1, nullptr},
};

TEST(Compare, ThreeWayTable)
{
    for (const CompareCase& c : kCompare) {
        ErrorCapture errors;
        RValue l = c.left(), r = c.right();
        // The tolerance is passed in explicitly, so the first row depends on the current global
        // value; a test that changes it has to put it back.
        EXPECT_EQ(RValue_Compare(&l, &r, g_MathEpsilon, c.mode), c.expected) << c.name;
        // Rows without an expected error must stay completely quiet, so an unwanted report fails
        // them even when the result is right.
        if (c.error) EXPECT_EQ(errors.Last(), c.error) << c.name;
        else EXPECT_TRUE(errors.Messages().empty()) << c.name << ": " << errors.Last();
        RValue_Free(&l);
        RValue_Free(&r);
    }
}

TEST(Compare, ArraysAgainstNumbers)
{
    ErrorCapture errors;
    RValue a = MakeUndefined();
    RValue_AssignNewArray(&a, 2);
    RValue zero = MakeReal(0);
    // Equality with a number is false without a report, while the ordering further down is an
    // error, because an array has no place among numbers.
    EXPECT_FALSE(RValue_Equals(&a, &zero));
    EXPECT_TRUE(errors.Messages().empty()) << "equality with an array is quiet";
    EXPECT_FALSE(RValue_Less(&a, &zero));
    EXPECT_EQ(errors.Last(), "Illegal array use");
    // A plain copy that points to the same array, which is what makes the two equal. It holds no
    // reference of its own, so only a is freed at the end.
    RValue same = a;
    EXPECT_EQ(RValue_Compare(&a, &same, g_MathEpsilon, 0), 0) << "the same array";
    RValue undef = MakeUndefined();
    EXPECT_EQ(RValue_Compare(&a, &undef, g_MathEpsilon, 0), 1);
    RValue_Free(&a);
}

TEST(Compare, BooleanTestsAndTheTolerance)
{
    ErrorCapture errors;
    RValue undef = MakeUndefined(), zero = MakeReal(0);
    // Undefined against 0 compares as -2. The boolean tests must treat that as a separate answer
    // and not as a negative sign, or Less would come out true. As it is, only NotEquals holds.
    EXPECT_FALSE(RValue_Equals(&undef, &zero));
    EXPECT_TRUE(RValue_NotEquals(&undef, &zero)) << "incomparable counts as not equal";
    EXPECT_FALSE(RValue_Less(&undef, &zero));
    EXPECT_FALSE(RValue_GreaterEqual(&undef, &zero));

    // The difference from 1 is about 0.000001, which is within the starting tolerance but far
    // above the 1e-11 set below. The same value therefore goes from equal to greater.
    RValue x = MakeReal(1.000001);
    EXPECT_TRUE(RValue_EqualsInt(&x, 1));
    // The tolerance is global and ThreeWayTable uses it too, so it is saved here and restored
    // below. The checks in between are EXPECTs, which carry on after a failure, so the restore is
    // still reached.
    const double saved = g_MathEpsilon;
    // Zero is accepted but raised to the smallest tolerance, 1e-11, so comparisons do not become
    // exact.
    Math_SetEpsilon(0);
    EXPECT_EQ(g_MathEpsilon, 1e-11);
    EXPECT_FALSE(RValue_EqualsInt(&x, 1));
    EXPECT_TRUE(RValue_GreaterInt(&x, 1));
    Math_SetEpsilon(1.5);  // outside 0 <= x < 1: ignored
    EXPECT_EQ(g_MathEpsilon, 1e-11);
    Math_SetEpsilon(saved);
    // 2^40 does not fit in 32 bits, so this needs the int64 form of the test.
    RValue big = MakeInt64(1LL << 40);
    EXPECT_TRUE(RValue_EqualsInt64(&big, 1LL << 40));
}

TEST(Operators, TypedOperandsOfTheInterpreter)
{
    // Stands in for an operand stream: RValue_FromTypedSlot reads a value of the given type and
    // returns the position after it. The bytes are filled with memcpy, which avoids any alignment
    // demands on the buffer.
    unsigned char bytes[16];
    RValue v = MakeUndefined();
    const double d = 2.5;
    memcpy(bytes, &d, 8);
    EXPECT_EQ(RValue_FromTypedSlot(&v, 0, bytes), bytes + 8);
    EXPECT_EQ(v.val, 2.5);
    const int32_t n = -3;
    memcpy(bytes, &n, 4);
    // Type 4 takes four bytes as an int32 and makes a bool of it, but the payload is not reduced
    // to 0 or 1: -3 stays -3.0.
    EXPECT_EQ(RValue_FromTypedSlot(&v, 4, bytes), bytes + 4);
    EXPECT_EQ(v.kind, (uint32_t)VALUE_BOOL);
    EXPECT_EQ(v.val, -3.0);
    // Type 9 is undefined and has no bytes in the stream, so the position comes back unchanged
    // although v is written.
    EXPECT_EQ(RValue_FromTypedSlot(&v, 9, bytes), bytes);
    EXPECT_EQ(v.kind, (uint32_t)VALUE_UNDEFINED);
    // Set to a known value first, so that the check below can show that an unknown type leaves v
    // as it was as well as the position.
    v = MakeReal(1);
    EXPECT_EQ(RValue_FromTypedSlot(&v, 7, bytes), bytes) << "unknown types read nothing";
    EXPECT_EQ(v.val, 1.0);
}

} // namespace
