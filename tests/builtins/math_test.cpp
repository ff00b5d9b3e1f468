// Math, random and type built-ins: rounding, signs, inverse trigonometry with the epsilon,
// aggregates, directions and lengths, random draws and seeding, type tests and conversions.
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "builtins_fixture.h"
#include "Files/Code/Code_Operators.h"
#include "Files/Code/Code_Random.h"
#include "Files/Function/Function_Math.h"
#include "Files/Function/Function_Random.h"

// Checks math, random and type built-ins by calling them by name and comparing the values, kinds
// and error texts that come back. Many tests walk a table of cases, so a new case is usually one
// more row. MathTest and TypeTest share the base fixture, which empties the error list and sets
// the epsilon to 1e-05 before each test. It does not reset the random generator, so the random
// tests either check ranges or set a seed themselves.
class MathTest : public BuiltinsTest {
protected:
    // Reading the result as a real loses its kind, so tests that care about the kind use Call with
    // KindOf or StrOf.
    double N(const char* name, std::initializer_list<Value> args) { return Num(Call(name, args)); }
};

TEST_F(MathTest, OneArgumentTable) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case { const char* name; double x; double expect; };
    // Halves round to the even neighbour: 0.5 gives 0, 1.5 and 2.5 both give 2, and 3.5 gives 4.
    // The 1e300 row lies far beyond the 64-bit integers, so it would break a round that went
    // through one.
    const Case cases[] = {
        {"round", 0.5, 0},  {"round", 1.5, 2},   {"round", 2.5, 2},  {"round", 3.5, 4},  {"round", -0.5, 0},
        {"round", -2.5, -2}, {"round", 1e300, 1e300}, {"floor", -1.5, -2}, {"ceil", -1.5, -1},
        {"frac", -1.25, -0.25}, {"sign", -0.0, 0}, {"sign", 3, 1}, {"sign", -3, -1}, {"sign", nan, -1},
        {"abs", -0.0, 0},   {"sqr", -3, 9},      {"log2", 8, 3},     {"degtorad", 180, M_PI},
        {"radtodeg", M_PI, 180}, {"dsin", 90, 1}, {"darctan", 1, 45},
    };
    for (const Case& c : cases) EXPECT_EQ(N(c.name, {Real(c.x)}), c.expect) << c.name << "(" << c.x << ")";
    // NaN equals nothing, itself included, so it cannot be an expected value in the table.
    EXPECT_TRUE(std::isnan(N("round", {Real(nan)})));
    // Since -0.0 == 0, the table row for abs cannot see a sign left behind; signbit can.
    EXPECT_FALSE(std::signbit(N("abs", {Real(-0.0)})));
    EXPECT_TRUE(Errors().empty()) << LastError();
}

TEST_F(MathTest, DomainErrors) {
    // 1.000001 is past 1 by 1e-06, within the epsilon of 1e-05, so it counts as 1. The 1.1 below
    // is too far out and reports an error.
    EXPECT_DOUBLE_EQ(N("arcsin", {Real(1.000001)}), M_PI / 2);
    EXPECT_DOUBLE_EQ(N("darccos", {Real(-1.000001)}), 180);
    EXPECT_TRUE(Errors().empty());
    struct Case { const char* name; double x; const char* error; };
    const Case cases[] = {{"arcsin", 1.1, "Error in function arcsin()."},
                          {"darcsin", -2, "Error in function arcsin()."},
                          {"arccos", 1.1, "Error in function arccos()."},
                          {"sqrt", -1, "Cannot apply sqrt to negative number."},
                          {"sqrt", std::nan(""), "Cannot apply sqrt to NaN"}};
    for (const Case& c : cases) {
        // OnlyError accepts one message at most, so the last case's message has to go first.
        Errors().clear();
        EXPECT_EQ(N(c.name, {Real(c.x)}), 0);
        EXPECT_EQ(OnlyError(), c.error) << c.name;
    }
    Errors().clear();
    // Negative zero is not below 0, so it does not count as a negative number.
    EXPECT_EQ(N("sqrt", {Real(-0.0)}), 0);
    EXPECT_TRUE(Errors().empty());
}

TEST_F(MathTest, AggregatesKeepTheWinningArgument) {
    // The winner comes back unchanged, kind included: "10" beats 9 as a number and is still a
    // string. Compared as text, "10" would sort before "9".
    Value m = Call("max", {Str("10"), Real(9)});
    EXPECT_EQ(StrOf(m), "10");
    // On a tie the first argument is kept, here the string.
    Value first = Call("max", {Str("5"), Real(5)});
    EXPECT_EQ(KindOf(first), VALUE_STRING);
    EXPECT_EQ(N("min", {Real(3), Real(-1), Real(2)}), -1);
    EXPECT_EQ(N("max", {}), 0);
    // With an even count the upper of the two middle values is returned, 3 and not the average
    // 2.5.
    EXPECT_EQ(N("median", {Real(1), Real(2), Real(3), Real(4)}), 3);
    EXPECT_EQ(N("median", {Real(5), Real(1), Real(3)}), 3);
    EXPECT_EQ(N("median", {}), 0);
    EXPECT_EQ(N("mean", {Real(1), Real(2), Real(6)}), 3);
    EXPECT_EQ(N("mean", {}), 0);
    EXPECT_EQ(N("clamp", {Real(5), Real(0), Real(3)}), 3);
    EXPECT_EQ(N("lerp", {Real(2), Real(4), Real(0.5)}), 3);
}

// The direct entries of compiled code report a bad argument by its own position, as min and max do.
TEST_F(MathTest, DirectMinMaxReportTheBadArgumentsPosition) {
    for (auto entry : {Math_MinOfArgs, Math_MaxOfArgs}) {
        Value a = Real(1), b = Real(2), bad = Str("x");
        RValue* args[3] = {&a.v, &b.v, &bad.v};
        Value result;
        entry(&result.v, 3, args);
        // The text is copied before the list is cleared, and the clearing leaves the second
        // entry's pass with an empty list for OnlyError.
        const std::string error = OnlyError();
        Errors().clear();
        // Positions count from 1, so the string at args[2] is argument 3.
        EXPECT_NE(error.find("argument 3 incorrect type (string) expecting a Number"), std::string::npos) << error;
    }
}

TEST_F(MathTest, DirectionsAndLengths) {
    // Angles run counter-clockwise while y grows downwards, so a target at y = 10 lies at 270
    // degrees and one at y = -3 at 90.
    EXPECT_EQ(N("point_direction", {Real(0), Real(0), Real(0), Real(10)}), 270);
    EXPECT_EQ(N("point_direction", {Real(0), Real(0), Real(-1), Real(0)}), 180);
    EXPECT_EQ(N("point_direction", {Real(0), Real(0), Real(0), Real(-3)}), 90);
    EXPECT_EQ(N("point_direction", {Real(0), Real(0), Real(1), Real(-1)}), 45);
    double lx = N("lengthdir_x", {Real(10), Real(90)});
    // The cosine of 90 degrees is not exactly 0 in floating point; the exact comparison holds only
    // because the result snaps to a whole number.
    EXPECT_EQ(lx, 0);
    EXPECT_TRUE(std::signbit(lx));  // the snap keeps the integer part, a negative zero
    EXPECT_EQ(N("lengthdir_y", {Real(10), Real(90)}), -10);
    EXPECT_NEAR(N("lengthdir_x", {Real(10), Real(60)}), 5, 1e-5);  // only values just above a whole number snap
    EXPECT_EQ(N("point_distance", {Real(0), Real(0), Real(3), Real(4)}), 5);
    // The differences are 2, 3 and 6, and the square root of 4 + 9 + 36 is 7.
    EXPECT_EQ(N("point_distance_3d", {Real(0), Real(0), Real(0), Real(2), Real(3), Real(6)}), 7);
    EXPECT_EQ(N("dot_product", {Real(1), Real(2), Real(3), Real(4)}), 11);
    EXPECT_FLOAT_EQ(N("dot_product_normalised", {Real(2), Real(0), Real(0), Real(5)}), 0);
}

TEST_F(MathTest, AngleDifferenceReadsBothArguments) {
    // The result is the shortest signed turn: 10 - 350 = -340, which becomes 20 after adding 360.
    EXPECT_EQ(N("angle_difference", {Real(10), Real(350)}), 20);
    EXPECT_EQ(N("angle_difference", {Real(350), Real(10)}), -20);
    int id = -1;
    // An ASSERT ends the test on failure, so the entry is not read with an id of -1.
    ASSERT_TRUE(Function_Find("angle_difference", &id));
    EXPECT_EQ(Function_Entry(id)->argc, 1);  // registered with one, reads two
    // Called with one argument, the second reads as a missing argument (undefined).
    Call("angle_difference", {Real(10)});
}

TEST_F(MathTest, Epsilon) {
    Call("math_set_epsilon", {Real(0)});
    // A request for 0 ends up as 1e-11, not as an exact comparison. The request for 2 below leaves
    // that value as it was.
    EXPECT_EQ(N("math_get_epsilon", {}), 1e-11);
    Call("math_set_epsilon", {Real(2)});
    EXPECT_EQ(N("math_get_epsilon", {}), 1e-11);
    Call("math_set_epsilon", {Real(0.1)});
    // 1.05 differs from 1 by 0.05, which matches under an epsilon of 0.1 but not under 1e-05, so
    // array_contains reads the same setting.
    EXPECT_EQ(N("array_contains", {Reals({1}), Real(1.05)}), 1);
    Call("math_set_epsilon", {Real(1e-05)});
}

TEST_F(MathTest, RandomTable) {
    std::set<double> seen;
    for (int i = 0; i < 400; ++i) seen.insert(N("irandom", {Real(-3)}));
    // The bound itself can be drawn, and a negative bound gives the range from it up to 0. With
    // four possible values, 400 draws are practically certain to hit them all.
    EXPECT_EQ(seen, (std::set<double>{-3, -2, -1, 0}));
    seen.clear();
    // The bounds may come in either order.
    for (int i = 0; i < 400; ++i) seen.insert(N("irandom_range", {Real(5), Real(2)}));
    EXPECT_EQ(seen, (std::set<double>{2, 3, 4, 5}));
    seen.clear();
    // Fractions are cut off the bounds, so 2.9 and 5.9 act as 2 and 5.
    for (int i = 0; i < 400; ++i) seen.insert(N("irandom_range", {Real(2.9), Real(5.9)}));
    EXPECT_EQ(seen, (std::set<double>{2, 3, 4, 5}));
    for (int i = 0; i < 50; ++i) EXPECT_EQ(N("irandom", {Real(0)}), 0);
    EXPECT_EQ(N("random_range", {Real(3), Real(3)}), 3);
    for (int i = 0; i < 200; ++i) {
        double r = N("random_range", {Real(5), Real(2)});
        EXPECT_TRUE(r >= 2 && r < 5) << r;
        double x = N("random", {Real(10)});
        EXPECT_TRUE(x >= 0 && x < 10) << x;
    }
    EXPECT_EQ(StrOf(Call("choose", {Str("only")})), "only");
    EXPECT_EQ(N("choose", {}), 0);
    // Extreme bounds stay in range instead of wrapping the modulus.
    double big = N("irandom_range", {Int64(INT64_MIN), Int64(INT64_MAX)});
    EXPECT_FALSE(std::isnan(big));
    // irandom draws modulo n + 1 (n - 1 below 0), which wraps at the ends of the 64-bit range:
    // the largest n draws modulo -2^63 (a result of 0 or below), the smallest modulo 2^63 - 1.
    for (int i = 0; i < 20; ++i) {
        EXPECT_LE(N("irandom", {Int64(INT64_MAX)}), 0);
        EXPECT_GE(N("irandom", {Int64(INT64_MIN)}), 0);
    }
}

TEST_F(MathTest, SeededSequencesRepeat) {
    // Each draw moves the generator on, so the calls must keep this order for two runs to match
    // element by element.
    auto draw = [&] {
        std::vector<double> out;
        out.push_back(N("random", {Real(1)}));
        out.push_back(N("irandom", {Real(1000)}));
        out.push_back(N("irandom_range", {Real(-50), Real(50)}));
        out.push_back(N("random_range", {Real(1), Real(2)}));
        out.push_back(N("choose", {Real(1), Real(2), Real(3), Real(4)}));
        return out;
    };
    Call("random_set_seed", {Real(42)});
    std::vector<double> a = draw();
    Call("random_set_seed", {Real(42)});
    EXPECT_EQ(draw(), a);
    EXPECT_EQ(N("random_get_seed", {}), 42);
    Call("random_set_seed", {Real(-1)});
    // The seed reads back as an unsigned 32-bit number, so -1 becomes 2^32 - 1.
    EXPECT_EQ(N("random_get_seed", {}), 4294967295.0);
    double seed = N("randomize", {});
    EXPECT_EQ(N("random_get_seed", {}), seed);
    Random_SetSeedReadOnly(true);
    Call("random_set_seed", {Real(1)});
    EXPECT_EQ(OnlyError(), "The random number seed is set to be read-only");
    // The fixture does not undo this switch; left on, it would make later calls to random_set_seed
    // report an error.
    Random_SetSeedReadOnly(false);
}

class TypeTest : public BuiltinsTest {
protected:
    double N(const char* name, std::initializer_list<Value> args) { return Num(Call(name, args)); }
};

TEST_F(TypeTest, KindTestsTable) {
    Value i32;
    // The fixture has no helper for 32-bit integers, so payload and kind are written by hand.
    i32.v.v32 = 5;
    i32.v.kind = VALUE_INT32;
    struct Case { const char* name; Value v; bool expect; };
    // is_real accepts only the real kind, while is_numeric also takes booleans and integers.
    // is_nan looks at the converted value: "12" reads as a number, whereas "abc", an empty array
    // and undefined do not.
    const std::vector<Case> cases = {
        {"is_real", Bool(true), false}, {"is_real", i32, false},     {"is_real", Real(1), true},
        {"is_numeric", Bool(true), true}, {"is_numeric", Str("12"), false}, {"is_numeric", Int64(3), true},
        {"is_string", Str(""), true},   {"is_array", Reals({}), true}, {"is_undefined", Undef(), true},
        {"is_int64", Int64(1), true},   {"is_bool", Bool(false), true}, {"is_struct", NewStruct(), true},
        {"is_struct", Real(1), false},  {"is_method", NewStruct(), false},
        {"is_nan", Str("12"), false},   {"is_nan", Str("abc"), true}, {"is_nan", Reals({}), true},
        {"is_nan", Real(std::nan("")), true}, {"is_nan", Real(1), false}, {"is_nan", Undef(), true},
        {"is_infinity", Real(-INFINITY), true}, {"is_infinity", Str("abc"), false},
    };
    for (const Case& c : cases) {
        Value r = Call(c.name, {c.v});
        EXPECT_EQ(KindOf(r), VALUE_BOOL) << c.name;
        EXPECT_EQ(r.v.val != 0, c.expect) << c.name << "(" << Text(c.v) << ")";
    }
    EXPECT_TRUE(Errors().empty()) << LastError();
}

TEST_F(TypeTest, TypeofAndInstanceof) {
    struct Case { Value v; const char* type; };
    const std::vector<Case> cases = {{Real(1), "number"}, {Str("a"), "string"}, {Reals({}), "array"},
                                     {Undef(), "undefined"}, {Bool(true), "bool"}, {Int64(1), "int64"},
                                     {NewStruct(), "struct"}};
    for (const Case& c : cases) EXPECT_EQ(StrOf(Call("typeof", {c.v})), c.type);
    Value s = NewStruct();
    // A class name with this prefix is reported as plain "struct", without the number behind it.
    s.v.pObj->m_className = "___struct___12";
    EXPECT_EQ(StrOf(Call("instanceof", {s})), "struct");
    Value proto = NewStruct();
    proto.v.pObj->m_className = "ksl_Script_Player";
    Value made = NewStruct();
    // The name comes from the prototype, with the ksl_Script_ prefix removed. As proto is declared
    // first, it is destroyed after made.
    made.v.pObj->m_prototype = proto.v.pObj;
    EXPECT_EQ(StrOf(Call("instanceof", {made})), "Player");
    EXPECT_EQ(KindOf(Call("instanceof", {Real(1)})), VALUE_UNDEFINED);
    Call("instanceof", {made, made});
    EXPECT_EQ(OnlyError(), "too many arguments to instanceof");
}

TEST_F(TypeTest, ConversionsAndCharacters) {
    // Casting NaN to an integer is undefined in C++, so the 0 pins down a result that a bare cast
    // would not guarantee.
    Value i = Call("int64", {Real(std::nan(""))});
    EXPECT_EQ(KindOf(i), VALUE_INT64);
    EXPECT_EQ(i.v.v64, 0);
    // The fraction is cut towards zero; rounding down would give -3.
    EXPECT_EQ(Call("int64", {Real(-2.7)}).v.v64, -2);
    EXPECT_EQ(N("real", {Str("0x10")}), 16);
    EXPECT_EQ(N("real", {Str("0b101")}), 5);
    // Leading spaces are skipped and reading stops at the first character that does not fit, so
    // "2.5e1" gives 25.
    EXPECT_EQ(N("real", {Str("  2.5e1xyz")}), 25);
    Value b = Call("bool", {Str("TRUE")});
    EXPECT_EQ(KindOf(b), VALUE_BOOL);
    EXPECT_EQ(b.v.val, 1);
    // 8364 is 0x20AC, which takes three bytes in UTF-8; 0x1F600 below lies above 0xFFFF and takes
    // four.
    EXPECT_EQ(StrOf(Call("chr", {Real(8364)})), "\xE2\x82\xAC");
    // StrOf stops at the first zero byte, so this shows only that no visible text precedes it.
    EXPECT_EQ(StrOf(Call("chr", {Real(0)})), "");
    EXPECT_EQ(StrOf(Call("chr", {Real(0x1F600)})), "\xF0\x9F\x98\x80");
    EXPECT_EQ(N("ord", {Str("\xE2\x82\xAC")}), 8364);
    EXPECT_EQ(N("ord", {Str("")}), 0);
    EXPECT_TRUE(Errors().empty()) << LastError();
}
