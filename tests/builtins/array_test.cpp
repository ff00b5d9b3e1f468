// Array built-ins: the range rule, element access, editing, searches, callbacks, reordering,
// set operations and sorting.
#include <cmath>
#include <string>
#include <vector>

#include "builtins_fixture.h"
#include "Files/Code/Code_Random.h"
#include "Files/Function/Function_Array.h"
#include "Files/Function/Function_Internal.h"

namespace {

using RV = std::vector<double>;

// The positions a range walk visits (positions outside the array are skipped).
std::vector<int> Walk(int L, bool hasF, double F, bool hasK, double K) {
    // Expands the start, direction and count of the rule into the positions actually touched, so
    // that cases can be written as plain lists.
    ArrayRange r = Array_RangeRule(L, hasF, F, hasK, K);
    std::vector<int> out;
    for (int k = 0; k < r.count; ++k) {
        int p = r.start + r.dir * k;
        // A backward walk may begin at the length itself, where there is no element. That step
        // uses up part of the count but yields no position.
        if (p >= 0 && p < L) out.push_back(p);
    }
    return out;
}

// Callbacks (compiled-script functions) used as method values.
RValue& IsEven(CInstance*, CInstance*, RValue& result, int, RValue** args) {
    // Comparing the remainder with zero also works for negative numbers, whose remainder keeps
    // their sign.
    RValue_AssignBool(&result, std::fmod(RValue_GetReal(args[0]), 2.0) == 0.0);
    return result;
}
RValue& Double(CInstance*, CInstance*, RValue& result, int, RValue** args) {
    RValue_AssignReal(&result, RValue_GetReal(args[0]) * 2);
    return result;
}
RValue& LessThan3(CInstance*, CInstance*, RValue& result, int, RValue** args) {
    RValue_AssignBool(&result, RValue_GetReal(args[0]) < 3);
    return result;
}
std::vector<std::string> g_calls;
// Logs all the arguments it is given, so tests can check the order of calls and the index passed
// along with the values. The sum uses the first two arguments; the index is logged but not added.
RValue& RecordAdd(CInstance*, CInstance*, RValue& result, int argc, RValue** args) {
    std::string call;
    for (int i = 0; i < argc; ++i) call += (i ? "," : "") + std::to_string(static_cast<int>(RValue_GetReal(args[i])));
    g_calls.push_back(call);
    RValue_AssignReal(&result, RValue_GetReal(args[0]) + RValue_GetReal(args[1]));
    return result;
}
// Returns ten times the index, so a result shows which index produced each element whatever order
// the calls came in.
RValue& RecordIndex(CInstance*, CInstance*, RValue& result, int, RValue** args) {
    g_calls.push_back(std::to_string(static_cast<int>(RValue_GetReal(args[0]))));
    RValue_AssignReal(&result, RValue_GetReal(args[0]) * 10);
    return result;
}
// A negative answer puts the first argument first. For 9 and 5 this gives 5 - 9 = -4, so the
// larger number leads.
RValue& Descending(CInstance*, CInstance*, RValue& result, int, RValue** args) {
    RValue_AssignReal(&result, RValue_GetReal(args[1]) - RValue_GetReal(args[0]));
    return result;
}
RValue& HalfAlways(CInstance*, CInstance*, RValue& result, int, RValue**) {
    RValue_AssignReal(&result, 0.5);
    return result;
}

}  // namespace

TEST(ArrayRangeRule, ExamplesOverFiveElements) {
    struct Case { bool hasF; double F; bool hasK; double K; std::vector<int> walk; };
    // Negative offsets count from the end: -2 over five elements starts at 3. Counts past either
    // end are cut, so -1 with -10 runs from 4 down to 0. Fractions are dropped from both numbers,
    // so 1.9 and 2.9 act as 1 and 2. An offset past the end becomes the length, which leaves a
    // forward walk nothing to visit.
    const Case cases[] = {
        {true, 0, true, 5, {0, 1, 2, 3, 4}}, {true, 2, false, 0, {2, 3, 4}}, {true, -2, false, 0, {3, 4}},
        {true, 4, true, -2, {4, 3}},         {true, -1, true, -10, {4, 3, 2, 1, 0}},
        {true, 9, true, 2, {}},              {true, 9, true, -2, {4}},
        {false, 0, false, 0, {0, 1, 2, 3, 4}}, {true, 1.9, true, 2.9, {1, 2}},
    };
    for (const Case& c : cases) EXPECT_EQ(Walk(5, c.hasF, c.F, c.hasK, c.K), c.walk) << c.F << "," << c.K;
    // A backward walk from the length counts the empty position as one of its steps.
    ArrayRange r = Array_RangeRule(5, true, 9, true, -2);
    // The two steps are positions 5 and 4, and of these just 4 holds an element.
    EXPECT_EQ(r.start, 5);
    EXPECT_EQ(r.count, 2);
}

class ArrayTest : public BuiltinsTest {};

TEST_F(ArrayTest, CreateFillsWithZerosOrTheFillValue) {
    EXPECT_EQ(RealsOf(Call("array_create", {Real(3)})), (RV{0, 0, 0}));
    EXPECT_EQ(RealsOf(Call("array_create", {Real(2), Real(7)})), (RV{7, 7}));
    EXPECT_EQ(ArrayOf(Call("array_create", {Real(0), Str("x")}))->m_length, 0);
    // A negative length is treated as zero and still yields an array.
    EXPECT_EQ(ArrayOf(Call("array_create", {Real(-1)}))->m_length, 0);
    Value filled = Call("array_create", {Real(2), Str("ab")});
    EXPECT_EQ(Text(filled), "[ \"ab\",\"ab\" ]");
}

TEST_F(ArrayTest, SetGrowsWithZerosAndRefusesNegativeIndexes) {
    Value a = Reals({1, 2});
    // Writing position 5 of a two-element array makes the length 6 and fills positions 2 to 4 with
    // zeros.
    Call("array_set", {a, Real(5), Real(9)});
    EXPECT_EQ(RealsOf(a), (RV{1, 2, 0, 0, 0, 9}));
    Value b = Reals({1, 2});
    Call("array_set", {b, Real(-1), Real(9)});
    EXPECT_EQ(OnlyError(), "array_set :: variable Index [-1] out of range [2]");
    EXPECT_EQ(RealsOf(b), (RV{1, 2}));
}

TEST_F(ArrayTest, SetPostNeverGrowsAndReturnsTheOldElement) {
    Value a = Reals({1, 2});
    // Index 2 equals the length: array_set would grow the array here, while the form that returns
    // the old element refuses because there is no old element.
    Call("array_set_post", {a, Real(2), Real(9)});
    EXPECT_EQ(OnlyError(), "array_set_post :: variable Index [2] out of range [2]");
    EXPECT_EQ(RealsOf(a), (RV{1, 2}));
    Errors().clear();
    Value old = Call("array_set_post", {a, Real(1), Real(9)});
    EXPECT_EQ(Num(old), 2);
    EXPECT_EQ(RealsOf(a), (RV{1, 9}));
    // The "pre" form returns the value just written, the "post" form the one it replaced.
    Value pre = Call("array_set_pre", {a, Real(0), Real(4)});
    EXPECT_EQ(Num(pre), 4);
}

TEST_F(ArrayTest, GetOutOfRangeReportsAndYieldsZero) {
    Value a = Reals({1, 2});
    Value r = Call("array_get", {a, Real(2)});
    EXPECT_EQ(OnlyError(), "array_get :: Index [2] out of range [2]");
    EXPECT_EQ(Num(r), 0);
    // Drops the message already checked, so the next OnlyError concerns the call that follows.
    Errors().clear();
    EXPECT_EQ(Num(Call("array_get", {a, Real(1)})), 2);
    Call("array_get", {Real(3), Real(0)});
    EXPECT_EQ(OnlyError(), "array_get :: argument 0 is not an array 0(00000000)");
}

TEST_F(ArrayTest, TwoDimensionalForms) {
    // The first entry is a row and the second a plain number, so one array serves both the valid
    // and the refused inner access.
    Value a = Arr({Reals({1, 2}), Real(5)});
    EXPECT_EQ(Num(Call("array_get_2D", {a, Real(0), Real(1)})), 2);
    Call("array_get_2D", {a, Real(1), Real(0)});
    EXPECT_EQ(OnlyError(), "array_get_2D :: first referenced entry is not an array");
    Errors().clear();
    // Row 3 does not exist yet. The outer array grows with a zero at position 2, and a new row is
    // made whose position 0 is zero-filled ahead of the 8.
    Call("array_set_2D", {a, Real(3), Real(1), Real(8)});
    EXPECT_TRUE(Errors().empty()) << LastError();
    EXPECT_EQ(Text(a), "[ [ 1,2 ],5,0,[ 0,8 ] ]");
    Value old = Call("array_set_2D_post", {a, Real(0), Real(0), Real(7)});
    EXPECT_EQ(Num(old), 1);
    EXPECT_EQ(Num(Call("array_length_2d", {a, Real(3)})), 2);
    // The height is the length of the outer array, whatever its entries are: two rows and two
    // plain numbers give 4.
    EXPECT_EQ(Num(Call("array_height_2d", {a})), 4);
}

TEST_F(ArrayTest, EqualsComparesNestedContentsAndTerminatesOnCycles) {
    EXPECT_EQ(Num(Call("array_equals", {Arr({Real(1), Reals({2, 3})}), Arr({Real(1), Reals({2, 3})})})), 1);
    EXPECT_EQ(Num(Call("array_equals", {Reals({1}), Reals({1, 2})})), 0);
    // Numbers compare with a small tolerance, so a difference of one millionth counts as equal.
    EXPECT_EQ(Num(Call("array_equals", {Reals({1.000001}), Reals({1})})), 1);
    Value self = Reals({1});
    Array_SetElement(&self.v, &self.v, nullptr, 1);  // the array holds itself
    EXPECT_EQ(Num(Call("array_equals", {self, self})), 1);
    // Two distinct arrays that each hold themselves: the walk ends, and they compare equal.
    Value other = Reals({1});
    Array_SetElement(&other.v, &other.v, nullptr, 1);
    // Here the two sides are different objects, so the walk cannot finish just by noticing that
    // both are the same array.
    EXPECT_EQ(Num(Call("array_equals", {self, other})), 1);

    // Distinct nests of any depth compare by their contents, down to the innermost difference.
    auto nest = [](int depth, double bottom) {
        Value v = Reals({bottom});
        for (int i = 0; i < depth; ++i) v = Arr({Real(i), v});
        return v;
    };
    for (int depth : {1, 64, 65, 300}) {
        EXPECT_EQ(Num(Call("array_equals", {nest(depth, 7), nest(depth, 7)})), 1) << depth;
        // The nests differ in nothing but their innermost number, so a comparison that gave up at
        // some depth and answered "equal" would fail here.
        EXPECT_EQ(Num(Call("array_equals", {nest(depth, 7), nest(depth, 8)})), 0) << depth;
    }
}

TEST_F(ArrayTest, FirstAndLastOfEmptyAreUndefined) {
    EXPECT_EQ(KindOf(Call("array_first", {Reals({})})), VALUE_UNDEFINED);
    EXPECT_EQ(KindOf(Call("array_last", {Reals({})})), VALUE_UNDEFINED);
    EXPECT_EQ(Num(Call("array_last", {Reals({1, 2, 3})})), 3);
    EXPECT_TRUE(Errors().empty());
}

TEST_F(ArrayTest, InsertDeleteAndCopyTable) {
    struct Case { const char* name; RV start; std::vector<double> args; RV expect; };
    // Insert positions below the start are held at 0, and those past the end pad with zeros.
    // Deleting 4 with -2 removes positions 4 and 3. Deleting 10 with -2 starts at the length,
    // where one step is spent on the empty position, so position 4 alone goes.
    const Case cases[] = {
        {"array_insert", {1, 2}, {-1, 9}, {1, 9, 2}},
        {"array_insert", {1, 2}, {5, 9}, {1, 2, 0, 0, 0, 9}},
        {"array_insert", {1, 2}, {0, 7, 8}, {7, 8, 1, 2}},
        {"array_insert", {1, 2}, {-9, 7}, {7, 1, 2}},
        {"array_delete", {0, 1, 2, 3, 4}, {4, -2}, {0, 1, 2}},
        {"array_delete", {0, 1, 2, 3, 4}, {10, -2}, {0, 1, 2, 3}},
        {"array_delete", {0, 1, 2, 3, 4}, {1, 100}, {0}},
        {"array_delete", {0, 1, 2, 3, 4}, {-2, 1}, {0, 1, 2, 4}},
    };
    for (const Case& c : cases) {
        Value a = Reals({});
        for (size_t i = 0; i < c.start.size(); ++i) {
            Value e = Real(c.start[i]);
            Array_SetElement(&a.v, &e.v, nullptr, static_cast<int>(i));
        }
        // The copied value still refers to the same array, which is why the edit can be read back
        // through a.
        std::vector<Value> args{a};
        for (double d : c.args) args.push_back(Real(d));
        CallV(c.name, args);
        EXPECT_EQ(RealsOf(a), c.expect) << c.name;
    }
    EXPECT_TRUE(Errors().empty()) << LastError();
}

TEST_F(ArrayTest, CopyWalksTheSourceRangeAndWritesHighestFirst) {
    Value d = Reals({0, 0, 0, 0});
    // The source is walked backward from 2, giving 3, 2, 1, which land on destination positions 0,
    // 1 and 2.
    Call("array_copy", {d, Real(0), Reals({1, 2, 3}), Real(2), Real(-3)});
    EXPECT_EQ(RealsOf(d), (RV{3, 2, 1, 0}));
    Value e = Reals({0, 0, 0, 0});
    // A negative destination counts from the end: -1 over four elements is position 3, and the
    // second value extends the array to five.
    Call("array_copy", {e, Real(-1), Reals({7, 8}), Real(0), Real(2)});
    EXPECT_EQ(RealsOf(e), (RV{0, 0, 0, 7, 8}));
    // Copying an array onto itself moves the source range as it was before the copy.
    Value s = Reals({10, 20, 30, 40, 50});
    // With live reads, writing the highest position first would spoil this: position 3 becomes 50,
    // and position 2 would then read that 50 instead of 40. The source values have to be those
    // from before the copy.
    Call("array_copy", {s, Real(0), s, Real(1), Real(4)});
    EXPECT_EQ(RealsOf(s), (RV{20, 30, 40, 50, 50}));
    Value w = Arr({Str("a"), Str("b"), Str("c")});
    // The same overlapping move with strings, whose values are more than a plain number to copy.
    Call("array_copy", {w, Real(0), w, Real(1), Real(2)});
    EXPECT_EQ(Text(w), "[ \"b\",\"c\",\"c\" ]");
    // Toward higher positions it grows the array once.
    Value t = Reals({1, 2, 3});
    Call("array_copy", {t, Real(2), t, Real(0), Real(3)});
    EXPECT_EQ(RealsOf(t), (RV{1, 2, 1, 2, 3}));
    // Three arguments are too few; the call reports that instead of assuming a range.
    Call("array_copy", {t, Real(0), t});
    EXPECT_EQ(OnlyError(), "array_copy :: takes 5 arguments");
}

TEST_F(ArrayTest, PushPopShiftResize) {
    Value a = Reals({1});
    Call("array_push", {a, Real(2), Real(3)});
    EXPECT_EQ(RealsOf(a), (RV{1, 2, 3}));
    EXPECT_EQ(Num(Call("array_pop", {a})), 3);
    EXPECT_EQ(Num(Call("array_shift", {a})), 1);
    EXPECT_EQ(RealsOf(a), (RV{2}));
    Value e = Reals({});
    // Taking from an empty array is not an error: both forms answer undefined, and the check at
    // the end confirms that no message was raised.
    EXPECT_EQ(KindOf(Call("array_pop", {e})), VALUE_UNDEFINED);
    EXPECT_EQ(KindOf(Call("array_shift", {e})), VALUE_UNDEFINED);
    Call("array_resize", {a, Real(3)});
    EXPECT_EQ(RealsOf(a), (RV{2, 0, 0}));
    // A negative size empties the array.
    Call("array_resize", {a, Real(-3)});
    EXPECT_EQ(ArrayOf(a)->m_length, 0);
    EXPECT_TRUE(Errors().empty());
}

TEST_F(ArrayTest, SearchesTable) {
    struct Case { const char* name; Value array; Value value; std::vector<double> range; double expect; };
    // An offset of -1 without a count looks at the last element alone, so 1 is not found in {1, 2,
    // 3}. For array_contains_ext the extra argument asks for all values instead of any. Those rows
    // fit a count of array elements found in the list, compared with the length of the list: {1,
    // 1} against {1, 2} counts two of two, but against {1} it counts two of one.
    const std::vector<Case> cases = {
        {"array_contains", Reals({1, 2, 3}), Real(3), {-1}, 1},
        {"array_contains", Reals({1, 2, 3}), Real(1), {-1}, 0},
        {"array_contains", Reals({1, 2, 3}), Real(1), {-1, -3}, 1},
        {"array_get_index", Reals({5, 6, 5}), Real(5), {-1, -3}, 2},
        {"array_get_index", Reals({5, 6}), Real(7), {}, -1},
        {"array_contains_ext", Reals({1, 2, 3}), Reals({2, 9}), {}, 1},
        {"array_contains_ext", Reals({1, 2, 3}), Reals({2, 9}), {1}, 0},
        {"array_contains_ext", Reals({1, 2}), Reals({}), {1}, 1},
        {"array_contains_ext", Reals({1, 1}), Reals({1, 2}), {1}, 1},
        {"array_contains_ext", Reals({1, 1}), Reals({1}), {1}, 0},
    };
    for (const Case& c : cases) {
        std::vector<Value> args{c.array, c.value};
        for (double d : c.range) args.push_back(Real(d));
        EXPECT_EQ(Num(CallV(c.name, args)), c.expect) << c.name << " " << Text(c.array);
    }
}

TEST_F(ArrayTest, CallbackBuiltins) {
    Value isEven = MethodOf(IsEven), dbl = MethodOf(Double), lt3 = MethodOf(LessThan3);
    EXPECT_EQ(RealsOf(Call("array_filter", {Reals({1, 2, 3, 4}), isEven})), (RV{2, 4}));
    Value inPlace = Reals({1, 2, 3, 4});
    // The in-place form packs the kept elements at the front and returns how many there are. The
    // length stays the same, so positions 2 and 3 still hold 3 and 4.
    EXPECT_EQ(Num(Call("array_filter_ext", {inPlace, isEven})), 2);
    EXPECT_EQ(RealsOf(inPlace), (RV{2, 4, 3, 4}));
    // Walks backward from position 2 for two elements, so the result follows the walk: 3 * 2, then
    // 2 * 2.
    EXPECT_EQ(RealsOf(Call("array_map", {Reals({1, 2, 3}), dbl, Real(2), Real(-2)})), (RV{6, 4}));
    Value mapped = Reals({1, 2, 3});
    EXPECT_EQ(Num(Call("array_map_ext", {mapped, dbl})), 3);
    EXPECT_EQ(RealsOf(mapped), (RV{2, 4, 6}));
    // Copying ends at the first element that fails, 5, so the later 1 is left out although it
    // would pass.
    EXPECT_EQ(RealsOf(Call("array_copy_while", {Reals({1, 2, 5, 1}), lt3})), (RV{1, 2}));
    // With no elements to test, "all" is true and "any" is false.
    EXPECT_EQ(Num(Call("array_all", {Reals({}), isEven})), 1);
    EXPECT_EQ(Num(Call("array_any", {Reals({}), isEven})), 0);
    EXPECT_EQ(Num(Call("array_any", {Reals({1, 3, 4}), isEven})), 1);
    // The search runs from the end, so it meets 6 at position 3 before 4 at position 2. The answer
    // is a position in the array, not a step number.
    EXPECT_EQ(Num(Call("array_find_index", {Reals({1, 3, 4, 6}), isEven, Real(-1), Real(-4)})), 3);
    EXPECT_TRUE(Errors().empty()) << LastError();
}

TEST_F(ArrayTest, ReduceAndCreateExtCallOrder) {
    Value add = MethodOf(RecordAdd);
    g_calls.clear();
    EXPECT_EQ(Num(Call("array_reduce", {Reals({1, 2, 3}), add})), 6);
    // Without an initial value the first element becomes the running total and the calls begin at
    // index 1: 1 + 2 = 3, then 3 + 3 = 6.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"1,2,1", "3,3,2"}));
    g_calls.clear();
    EXPECT_EQ(Num(Call("array_reduce", {Reals({}), add, Real(10)})), 10);
    EXPECT_TRUE(g_calls.empty());
    Call("array_reduce", {Reals({}), add});
    EXPECT_EQ(OnlyError(), "array_reduce :: called with both empty array and no initial value");
    g_calls.clear();
    EXPECT_EQ(RealsOf(Call("array_create_ext", {Real(3), MethodOf(RecordIndex)})), (RV{0, 10, 20}));
    // The callback is called from the highest index down, while each result is stored at its own
    // index. A callback with side effects depends on this order.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"2", "1", "0"}));
}

TEST_F(ArrayTest, NotCallableReportsAndKeepsTheInitialResult) {
    Value r = Call("array_filter", {Reals({1}), Str("nope")});
    EXPECT_EQ(OnlyError(), "array_filter :: argument 1 is neither a method or a function");
    // The result is set to an empty array before the callback is checked, so a script that goes on
    // after the error still holds an array.
    EXPECT_EQ(ArrayOf(r)->m_length, 0);
}

TEST_F(ArrayTest, ReorderingAndSetOperations) {
    // The plain form returns a new array with just the range, reversed; the "ext" form below
    // reverses the range in place and returns how many elements it covered.
    EXPECT_EQ(RealsOf(Call("array_reverse", {Reals({1, 2, 3, 4}), Real(1), Real(2)})), (RV{3, 2}));
    Value r = Reals({1, 2, 3, 4});
    EXPECT_EQ(Num(Call("array_reverse_ext", {r, Real(1), Real(2)})), 2);
    EXPECT_EQ(RealsOf(r), (RV{1, 3, 2, 4}));
    EXPECT_EQ(RealsOf(Call("array_unique", {Reals({1, 1, 2, 1})})), (RV{1, 2}));
    // Duplicates are judged with the same tolerance as equality, and the first of a group is kept:
    // 2.000001 stays and the 2 after it is dropped.
    EXPECT_EQ(RealsOf(Call("array_unique", {Reals({2.000001, 2, 0.9999999, 1})})), (RV{2.000001, 0.9999999, 1}));
    Value u = Reals({3, 3, 1, 3});
    EXPECT_EQ(Num(Call("array_unique_ext", {u})), 2);
    // The two distinct values are written to the front, while the old contents at positions 2 and
    // 3 stay. The returned 2 tells the caller where the result ends.
    EXPECT_EQ(RealsOf(u), (RV{3, 1, 1, 3}));
    EXPECT_EQ(RealsOf(Call("array_union", {Reals({1, 2}), Reals({2, 3}), Reals({3, 4})})), (RV{1, 2, 3, 4}));
    // Order comes from the first array, and its repeated 2 appears once in the result.
    EXPECT_EQ(RealsOf(Call("array_intersection", {Reals({1, 2, 2, 3}), Reals({2, 3, 4}), Reals({3, 2})})), (RV{2, 3}));
    EXPECT_EQ(RealsOf(Call("array_concat", {Reals({1}), Reals({}), Reals({2, 3})})), (RV{1, 2, 3}));
    EXPECT_TRUE(Errors().empty()) << LastError();
    Call("array_concat", {Reals({1})});
    EXPECT_EQ(OnlyError(), "array_concat :: needs at least 2 arguments to operate on");
}

TEST_F(ArrayTest, ShuffleRepeatsAfterTheSameSeedAndKeepsOutsidePositions) {
    Random_SetSeed(1234);
    Value a = Call("array_shuffle", {Reals({1, 2, 3, 4, 5, 6, 7, 8})});
    // Restarting from the same seed must replay the same draws. Without it, the second shuffle
    // would carry on from where the first left the generator.
    Random_SetSeed(1234);
    Value b = Call("array_shuffle", {Reals({1, 2, 3, 4, 5, 6, 7, 8})});
    EXPECT_EQ(RealsOf(a), RealsOf(b));
    // Sorted on a copy, to show that shuffling neither lost nor repeated a value.
    RV sorted = RealsOf(a);
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (RV{1, 2, 3, 4, 5, 6, 7, 8}));
    Value part = Reals({1, 2, 3, 4, 5});
    // The range covers positions 4 and 3, so the first three elements have to stay put; the last
    // two may land in either order.
    Call("array_shuffle_ext", {part, Real(4), Real(-2)});
    RV p = RealsOf(part);
    EXPECT_EQ(RV(p.begin(), p.begin() + 3), (RV{1, 2, 3}));
}

TEST_F(ArrayTest, SortByOrderAndByFunction) {
    Value a = Reals({3, 1, 2});
    Call("array_sort", {a, Bool(true)});
    EXPECT_EQ(RealsOf(a), (RV{1, 2, 3}));
    Call("array_sort", {a, Bool(false)});
    EXPECT_EQ(RealsOf(a), (RV{3, 2, 1}));
    Value b = Reals({5, 9, 1, 7});
    Call("array_sort", {b, MethodOf(Descending)});
    EXPECT_EQ(RealsOf(b), (RV{9, 7, 5, 1}));
    // A comparator answering 0.5 for every pair treats all elements as equal: a permutation.
    Value c = Reals({4, 2, 8, 6, 1, 3, 9, 7, 5, 0, 11, 15, 12, 14, 13, 10, 16, 18, 17});
    Call("array_sort", {c, MethodOf(HalfAlways)});
    // The order is not fixed when all elements count as equal, so the outcome is sorted and
    // checked by its size and its two ends.
    RV cs = RealsOf(c);
    std::sort(cs.begin(), cs.end());
    EXPECT_EQ(cs.size(), 19u);
    EXPECT_EQ(cs.front(), 0);
    EXPECT_EQ(cs.back(), 18);
}

namespace {
// Points at a local of the running test, which sets it before sorting and clears it afterwards.
Value* g_inner = nullptr;
int g_innerSorts = 0;
// A comparator that sorts another array (descending) before answering ascending.
RValue& SortingComparator(CInstance* self, CInstance* other, RValue& result, int, RValue** args) {
    // Just the first comparison starts the inner sort; the later ones answer directly.
    if (g_innerSorts++ == 0) {
        int id = -1;
        Function_Find("array_sort", &id);
        // Has to outlive the call below, because the argument list holds a pointer into it rather
        // than a copy.
        Value desc = MethodOf(Descending);
        RValue* argv[2] = {&g_inner->v, &desc.v};
        Value r;
        // Enters the sort built-in again while the outer sort is still waiting for this
        // comparison, which is the nesting the test is about.
        Builtin_CallByIndex(self, other, r.v, 2, id, argv);
    }
    RValue_AssignReal(&result, RValue_GetReal(args[0]) - RValue_GetReal(args[1]));
    return result;
}
// Answers at random: no order at all.
RValue& RandomComparator(CInstance*, CInstance*, RValue& result, int, RValue**) {
    // Maps the remainder 0, 1 or 2 to -1, 0 or 1, with no regard to the arguments, so the same
    // pair can get different answers.
    RValue_AssignReal(&result, static_cast<double>(static_cast<int>(Random_Next() % 3)) - 1);
    return result;
}
}  // namespace

TEST_F(ArrayTest, ComparatorThatSortsAnotherArrayKeepsTheOuterComparator) {
    Value inner = Reals({1, 3, 2});
    g_inner = &inner;
    g_innerSorts = 0;
    Value outer = Reals({4, 6, 5, 1});
    Call("array_sort", {outer, MethodOf(SortingComparator)});
    EXPECT_EQ(RealsOf(inner), (RV{3, 2, 1}));
    // Ascending order shows that the outer sort went back to its own comparator. Had the inner one
    // stayed in place, the remaining comparisons would have been descending.
    EXPECT_EQ(RealsOf(outer), (RV{1, 4, 5, 6}));
    g_inner = nullptr;
}

TEST_F(ArrayTest, InconsistentComparatorLeavesAPermutation) {
    Value a = Reals({});
    for (int i = 0; i < 500; ++i) {
        Value e = Real(i);
        // Each write goes to the position just past the end, so the array grows by one, and each
        // element equals its index.
        Array_SetElement(&a.v, &e.v, nullptr, i);
    }
    // A fixed seed makes the random answers, and with them any failure, repeatable.
    Random_SetSeed(99);
    Call("array_sort", {a, MethodOf(RandomComparator)});
    RV r = RealsOf(a);
    std::sort(r.begin(), r.end());
    // Since the values were 0 to 499, finding i at each position after sorting proves that none
    // was lost or doubled.
    for (int i = 0; i < 500; ++i) ASSERT_EQ(r[i], i);
}

namespace {
int g_throwAfter = 0;
// A type of its own, so the expectation below cannot be met by some other exception.
struct ComparatorFailure {};
// Throws (as a script error unwinding through the built-in would) after a few comparisons.
RValue& ThrowingComparator(CInstance*, CInstance*, RValue& result, int, RValue** args) {
    // Counts down before testing, so a start value of 25 throws on the 25th comparison. Tests have
    // to set the counter before each use.
    if (--g_throwAfter == 0) throw ComparatorFailure{};
    RValue_AssignReal(&result, RValue_GetReal(args[0]) - RValue_GetReal(args[1]));
    return result;
}
Value* g_sorted = nullptr;
// Empties the array being sorted on its first call.
RValue& ShrinkingComparator(CInstance*, CInstance*, RValue& result, int, RValue**) {
    // Shrinks the array while the sort is still working on it. After the first call the length is
    // 0, so later calls leave the array alone.
    if (g_sorted && ArrayOf(*g_sorted)->m_length > 0) Array_Resize(ArrayOf(*g_sorted), 0);
    RValue_AssignReal(&result, -1);
    return result;
}
}  // namespace

TEST_F(ArrayTest, ThrowingComparatorLeavesAPermutationAndTheContextStackClean) {
    Value a = Reals({9, 3, 7, 1, 8, 2, 6, 4, 5, 0, 19, 13, 17, 11, 18, 12, 16, 14, 15, 10});
    g_throwAfter = 25;
    // The exception has to pass through the built-in unchanged. With twenty mixed values the 25th
    // comparison falls in the middle of the sort.
    EXPECT_THROW(Call("array_sort", {a, MethodOf(ThrowingComparator)}), ComparatorFailure);
    RV r = RealsOf(a);
    std::sort(r.begin(), r.end());
    // Stopping halfway may leave the elements in any order, but each of the twenty values must
    // still be there exactly once.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(r[i], i);
    // The next sort with a function uses its own comparator.
    Value b = Reals({1, 3, 2});
    // Sorting again after the exception shows that nothing from the abandoned sort, its comparator
    // included, is still in force.
    Call("array_sort", {b, MethodOf(Descending)});
    EXPECT_EQ(RealsOf(b), (RV{3, 2, 1}));
}

TEST_F(ArrayTest, ComparatorThatEmptiesTheArrayEndsTheSort) {
    Value a = Reals({5, 4, 3, 2, 1, 0, 9, 8, 7, 6, 15, 14, 13, 12, 11, 10, 19, 18});
    g_sorted = &a;
    Call("array_sort", {a, MethodOf(ShrinkingComparator)});
    // Cleared so that the pointer does not outlast the local array it names.
    g_sorted = nullptr;
    // The sort must not write its elements back: the array stays as empty as the comparator left
    // it.
    EXPECT_EQ(ArrayOf(a)->m_length, 0);
}

TEST_F(ArrayTest, RegisteredCountsAreTheTablesCounts) {
    struct Case { const char* name; int count; };
    // The array access forms register one fewer than they may be called with (the for-write flag
    // of array_get, the inner index of the 2D forms), and so do the trims (their optional list)
    // and angle_difference (its second angle).
    const Case cases[] = {{"array_get", 2}, {"array_get_2D", 2}, {"array_set_2D", 3}, {"array_set_2D_pre", 3},
                          {"array_set_2D_post", 3}, {"angle_difference", 1}, {"string_trim", 1},
                          {"string_trim_start", 1}, {"string_trim_end", 1}, {"array_copy", 5}};
    for (const Case& c : cases) {
        int id = -1;
        // Stops the test when a name is missing, because the id would still be -1 and the entry
        // lookup below needs a real one.
        ASSERT_TRUE(Function_Find(c.name, &id)) << c.name;
        EXPECT_EQ(Function_Entry(id)->argc, c.count) << c.name;
    }
}

TEST_F(ArrayTest, PointerFormAndTheCheckedRead) {
    Value a = Reals({1, 2});
    // The by-reference form: a pointer value naming the cell that holds the array.
    Value ref;
    // The pointer refers to the cell of a and does not own it, so ref must be made harmless before
    // it is destroyed.
    ref.v.ptr = &a.v;
    ref.v.kind = VALUE_PTR;
    EXPECT_EQ(Num(Call("array_get", {ref, Real(1)})), 2);
    Call("array_set", {ref, Real(2), Real(3)});
    // The write through the pointer grew the original array, which shows that no copy was made on
    // the way.
    EXPECT_EQ(RealsOf(a), (RV{1, 2, 3}));
    Value out;
    Array_GetChecked(&out.v, &a.v, 0, false);
    EXPECT_EQ(Num(out), 1);
    Array_GetChecked(&out.v, &a.v, 7, false);
    EXPECT_EQ(OnlyError(), "array_get :: Index [7] out of range [3]");
    Errors().clear();
    Value notArray = Real(4);
    // Unlike the array_get built-in, the checked read says nothing when the value is not an array:
    // it yields undefined and raises no message. An index out of range is reported, as above.
    Array_GetChecked(&out.v, &notArray.v, 0, false);
    EXPECT_EQ(KindOf(out), VALUE_UNDEFINED);
    EXPECT_TRUE(Errors().empty());
    ref.v.kind = VALUE_UNDEFINED;  // the pointer names a local; nothing to release
}
