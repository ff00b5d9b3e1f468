// Variable and struct built-ins, deep copy, method values and weak references.
#include <algorithm>
#include <string>
#include <vector>

#include "builtins_fixture.h"
#include "Files/Code/GC.h"
#include "Files/Function/Function_Variable.h"
#include "Files/Variable/VariableNames.h"

namespace {

// An element is read only while ArrayOf gives an array, so a value without one yields an empty
// list instead of a null access.
std::vector<std::string> NamesOf(const Value& v) {
    std::vector<std::string> out;
    RefDynamicArrayOfRValue* a = ArrayOf(v);
    for (int i = 0; a && i < a->m_length; ++i) out.push_back(RValue_GetStringText(&a->m_items[i]));
    return out;
}

// A method body that answers its self's "tag" variable.
RValue& SelfTag(CInstance* self, CInstance*, RValue& result, int, RValue**) {
    // Without a self or without a "tag" variable the result stays as the caller passed it, so a
    // method run on the wrong object shows up as a wrong string in the clone tests.
    ZKObjectBase* o = reinterpret_cast<ZKObjectBase*>(self);
    RValue* cell = o ? ZKObjectBase_FindVarByName(o, "tag") : nullptr;
    if (cell) RValue_SetCopy(&result, cell);
    return result;
}

// Written by RecordArgs and read by the test after each method_call. Clearing it on entry makes a
// call with no arguments show as an empty list and not as the previous call's arguments.
std::vector<double> g_args;
RValue& RecordArgs(CInstance*, CInstance*, RValue& result, int argc, RValue** args) {
    g_args.clear();
    for (int i = 0; i < argc; ++i) g_args.push_back(RValue_GetReal(args[i]));
    RValue_AssignReal(&result, argc);
    return result;
}

}  // namespace

class StructTest : public BuiltinsTest {
protected:
    // Writing goes through the built-in and not straight into the variable map, so name checks
    // apply and a refused name is reported as an error.
    void Set(const Value& s, const char* name, const Value& v) { Call("variable_struct_set", {s, Str(name), v}); }
    Value Get(const Value& s, const char* name) { return Call("variable_struct_get", {s, Str(name)}); }
};

TEST_F(StructTest, GetNamesFollowsTheMapEntriesNotTheAssignmentOrder) {
    Value a = NewStruct(), b = NewStruct();
    // Both structs get the same names in the same order but different values, so equal name lists
    // show that the values play no part in the order.
    for (const char* n : {"alpha", "beta", "gamma", "delta"}) Set(a, n, Real(1));
    for (const char* n : {"alpha", "beta", "gamma", "delta"}) Set(b, n, Real(2));
    std::vector<std::string> names = NamesOf(Call("variable_struct_get_names", {a}));
    EXPECT_EQ(names, NamesOf(Call("struct_get_names", {b})));
    // The order is the order of the entry array.
    std::vector<std::string> entries;
    // The expected order is read from the map itself: a slot counts as used when its hash is above
    // zero, and its key is a variable slot number that Variable_SlotName turns back into text.
    IntPtrMap* map = a.v.pObj->m_vars;
    for (int i = 0; i < map->m_capacity; ++i)
        if (map->m_entries[i].hash > 0) entries.push_back(Variable_SlotName(map->m_entries[i].key));
    EXPECT_EQ(names, entries);
    // Sorting comes after the order check. It lets the full set of names be compared with a fixed
    // list, in which "delta" comes before "gamma".
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"alpha", "beta", "delta", "gamma"}));
    EXPECT_EQ(Num(Call("variable_struct_names_count", {a})), 4);
    // A target that is no struct gives a count of -1, which differs from the 0 of an empty struct,
    // while the names call still returns an array, with length 0.
    EXPECT_EQ(Num(Call("struct_names_count", {Real(-4)})), -1);
    EXPECT_EQ(ArrayOf(Call("struct_get_names", {Real(-4)}))->m_length, 0);
}

TEST_F(StructTest, ExistsGetRemoveAndTheStaticStruct) {
    Value proto = NewStruct(), s = NewStruct();
    Set(proto, "inherited", Real(7));
    // The static struct is attached before s gets its own "inherited". The later write of 1 must
    // therefore make a cell in s and leave the 7 in proto alone.
    Call("static_set", {s, proto});
    Set(s, "inherited", Real(1));
    // A member that holds undefined still exists, which is why the exists check below expects 1
    // and the name list still contains it.
    Set(s, "nothing", Undef());
    EXPECT_EQ(Num(Call("variable_struct_exists", {s, Str("nothing")})), 1);
    EXPECT_EQ(Num(Call("struct_exists", {s, Str("inherited")})), 1);
    EXPECT_EQ(Num(Call("struct_exists", {s, Str("never")})), 0);
    EXPECT_EQ(Num(Get(s, "inherited")), 1);
    // Removal takes away only the struct's own cell. The next read finds none in s, goes on to the
    // prototype and answers 7, yet the name list holds own members only.
    Call("variable_struct_remove", {s, Str("inherited")});
    EXPECT_EQ(Num(Get(s, "inherited")), 7);  // the prototype's variable shows again
    EXPECT_EQ(NamesOf(Call("struct_get_names", {s})), (std::vector<std::string>{"nothing"}));
    // With the prototype's cell gone as well, no object on the chain has the name, and the read
    // gives undefined.
    Call("struct_remove", {proto, Str("inherited")});
    EXPECT_EQ(KindOf(Get(s, "inherited")), VALUE_UNDEFINED);
    Value st = Call("static_get", {s});
    EXPECT_EQ(st.v.pObj, proto.v.pObj);
    EXPECT_TRUE(Errors().empty()) << LastError();
    // A prototype loop is refused.
    Call("static_set", {proto, s});
    // s already has proto as its prototype, so linking proto back to s would leave a lookup of a
    // missing name with no end of chain. The refused call must report an error and leave proto
    // without a prototype.
    EXPECT_FALSE(Errors().empty());
    EXPECT_EQ(proto.v.pObj->m_prototype, nullptr);
}

TEST_F(StructTest, InternalNamesHashesAndPrePost) {
    Value s = NewStruct();
    Set(s, "@@hidden", Real(1));
    EXPECT_EQ(OnlyError(), "illegal to use internal names (names that start with @@)");
    // The expected error is dropped here because the test later requires the list to be empty.
    Errors().clear();
    // The two calls must agree, since the by-hash setter and getter below use this number in place
    // of the name and must reach the same variable as the text does.
    double h1 = Num(Call("variable_get_hash", {Str("fresh_name_for_hash")}));
    double h2 = Num(Call("variable_get_hash", {Str("fresh_name_for_hash")}));
    EXPECT_EQ(h1, h2);
    EXPECT_GE(h1, 100000);
    Call("struct_set_from_hash", {s, Real(h1), Real(5)});
    EXPECT_EQ(Num(Get(s, "fresh_name_for_hash")), 5);
    EXPECT_EQ(Num(Call("struct_get_from_hash", {s, Real(h1)})), 5);
    // The post form stores 6 but answers the 5 that was there before, like x++. The pre form
    // stores 8 and answers that same 8.
    EXPECT_EQ(Num(Call("variable_struct_set_post", {s, Str("fresh_name_for_hash"), Real(6)})), 5);
    EXPECT_EQ(Num(Call("variable_struct_set_pre", {s, Str("fresh_name_for_hash"), Real(8)})), 8);
    EXPECT_EQ(Num(Get(s, "fresh_name_for_hash")), 8);
    EXPECT_TRUE(Errors().empty()) << LastError();
    // The previous value of set_post is the member's own cell: a member the struct only
    // inherits, or a new one, had none (an unset cell), whatever the static struct holds.
    Value proto = NewStruct(), child = NewStruct();
    Set(proto, "inherited_for_post", Real(7));
    Call("static_set", {child, proto});
    // The static struct's 7 is visible through child, but child has no cell of its own yet, so the
    // answer is unset. This call creates that cell with 1, which is what the third call then
    // returns as the previous value.
    EXPECT_EQ(KindOf(Call("variable_struct_set_post", {child, Str("inherited_for_post"), Real(1)})), VALUE_UNSET);
    EXPECT_EQ(KindOf(Call("variable_struct_set_post", {child, Str("new_for_post"), Real(2)})), VALUE_UNSET);
    EXPECT_EQ(Num(Call("variable_struct_set_post", {child, Str("inherited_for_post"), Real(3)})), 1);
    EXPECT_EQ(Num(Get(proto, "inherited_for_post")), 7);
    EXPECT_TRUE(Errors().empty()) << LastError();
}

TEST_F(StructTest, CloneReproducesCyclesAndSharing) {
    Value s = NewStruct();
    // The struct holds itself, so a copy that did not remember which containers it had already
    // copied would never finish.
    Set(s, "me", s);
    Value shared = Reals({1, 2});
    Set(s, "a", shared);
    // One array is stored under two names. The copy must hold one new array under both, not two
    // equal ones.
    Set(s, "b", shared);
    Set(s, "n", Real(3));
    Value c = Call("variable_clone", {s});
    ASSERT_EQ(KindOf(c), VALUE_OBJECT);
    EXPECT_NE(c.v.pObj, s.v.pObj);
    EXPECT_EQ(Get(c, "me").v.pObj, c.v.pObj);  // the cycle points at the copy
    Value ca = Get(c, "a"), cb = Get(c, "b");
    EXPECT_EQ(ca.v.pArray, cb.v.pArray);       // sharing is kept
    EXPECT_NE(ca.v.pArray, shared.v.pArray);
    EXPECT_EQ(RealsOf(ca), (std::vector<double>{1, 2}));
    EXPECT_EQ(Num(Get(c, "n")), 3);
    // Depth 0 references the container; depth 1 copies the outer one only.
    EXPECT_EQ(Call("variable_clone", {s, Real(0)}).v.pObj, s.v.pObj);
    // One level of depth is used up by the struct itself, so its members are carried over as they
    // are and "a" is still the source's array.
    Value one = Call("variable_clone", {s, Real(1)});
    EXPECT_NE(one.v.pObj, s.v.pObj);
    EXPECT_EQ(Get(one, "a").v.pArray, shared.v.pArray);
    // A plain number has nothing to copy and comes back with the same value.
    EXPECT_EQ(Num(Call("variable_clone", {Real(4)})), 4);
}

TEST_F(StructTest, CloneRebindsMethodsBoundToTheSource) {
    Value s = NewStruct(), other = NewStruct();
    Set(s, "tag", Str("source"));
    Set(other, "tag", Str("other"));
    // Both methods share one body and differ only in their bound self, so the returned tag tells
    // which struct a method ran on.
    Value own = MethodOf(SelfTag, s.v.pObj);
    Value foreign = MethodOf(SelfTag, other.v.pObj);
    Set(s, "own", own);
    Set(s, "foreign", foreign);
    Value c = Call("variable_clone", {s});
    // The clone starts with the tag "source". Changing it after the copy is what tells the clone's
    // self from the original's.
    Set(c, "tag", Str("clone"));
    Value r1, r2;
    // No self is passed by the caller, so the tag can come only from the self bound in the method.
    Method_Call(nullptr, nullptr, r1.v, 0, Get(c, "own").v, nullptr);
    Method_Call(nullptr, nullptr, r2.v, 0, Get(c, "foreign").v, nullptr);
    EXPECT_EQ(StrOf(r1), "clone");
    EXPECT_EQ(StrOf(r2), "other");
    EXPECT_EQ(Get(c, "foreign").v.pObj, foreign.v.pObj);  // methods bound elsewhere stay shared
}

// The method a clone gets in place of one bound to the source differs from it only in its self:
// its static struct (prototype) and its flags are the source method's.
TEST_F(StructTest, ACloneOfABoundMethodKeepsItsStaticStructAndFlags) {
    Value s = NewStruct(), statics = NewStruct();
    Set(s, "tag", Str("source"));
    Value own = MethodOf(SelfTag, s.v.pObj);
    Call("static_set", {own, statics});
    // The bit is cleared before cloning so that the flag comparison below has a changed state to
    // carry over.
    own.v.pObj->m_flags &= ~OBJECT_FLAG_EXTENSIBLE;
    Set(s, "own", own);
    Value c = Call("variable_clone", {s});
    Set(c, "tag", Str("clone"));
    Value copy = Get(c, "own");
    ASSERT_EQ(KindOf(copy), VALUE_OBJECT);
    // Were both the same object, the checks of the static struct and the flags would hold by
    // themselves and prove nothing.
    ASSERT_NE(copy.v.pObj, own.v.pObj);
    EXPECT_EQ(Call("static_get", {copy}).v.pObj, statics.v.pObj);
    // The grey and remembered bits are the collector's own marks and may differ between two
    // objects at any time, so they are masked out on both sides.
    constexpr uint32_t kCollector = OBJECT_FLAG_GREY | OBJECT_FLAG_REMEMBERED;
    EXPECT_EQ(copy.v.pObj->m_flags & ~kCollector, own.v.pObj->m_flags & ~kCollector);
    Value r;
    Method_Call(nullptr, nullptr, r.v, 0, copy.v, nullptr);
    EXPECT_EQ(StrOf(r), "clone");
    EXPECT_TRUE(Errors().empty()) << LastError();
}

TEST_F(StructTest, ForeachVisitsNamesAndValues) {
    Value s = NewStruct();
    Set(s, "x", Real(1));
    Set(s, "y", Real(2));
    // The callback is a lambda without captures, so it can reach only static storage. Because that
    // outlives one run of the test, the list is cleared before use.
    static std::vector<std::string> seen;
    seen.clear();
    auto visit = [](CInstance*, CInstance*, RValue& result, int, RValue** args) -> RValue& {
        seen.push_back(std::string(RValue_GetStringText(args[0])) + "=" + std::to_string((int)RValue_GetReal(args[1])));
        return result;
    };
    Call("struct_foreach", {s, MethodOf(visit)});
    // Sorting keeps the check free of the order in which the members are visited.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"x=1", "y=2"}));
    Call("struct_foreach", {Real(1), MethodOf(visit)});
    EXPECT_EQ(OnlyError(), "struct_foreach :: argument 0 should be of type struct");
    Errors().clear();
    // A native property's cell is handed over as it is: the accessor, not its getter's value.
    static std::vector<std::string> kinds;
    kinds.clear();
    auto kindOf = [](CInstance*, CInstance*, RValue& result, int, RValue** args) -> RValue& {
        // The kind is tested before the pointer, and the pointer before m_objectKind, because pObj
        // has meaning only for an object value and may be null.
        std::string k = RValue_Kind(args[1]) == VALUE_OBJECT && args[1]->pObj
                            ? (args[1]->pObj->m_objectKind == OBJECT_KIND_ACCESSOR ? "accessor" : "object")
                            : "other";
        kinds.push_back(std::string(RValue_GetStringText(args[0])) + ":" + k);
        return result;
    };
    // A weak reference is an object too and can be walked like a struct. Its one visited member is
    // "ref".
    Value w = Call("weak_ref_create", {s});
    Call("struct_foreach", {w, MethodOf(kindOf)});
    EXPECT_EQ(kinds, (std::vector<std::string>{"ref:accessor"}));
    EXPECT_TRUE(Errors().empty()) << LastError();
}

class MethodTest : public BuiltinsTest {};

TEST_F(MethodTest, MethodsOfABuiltinIndex) {
    int id = -1;
    // The index is looked up by name, so the test does not depend on the order in which built-ins
    // are registered.
    ASSERT_TRUE(Function_Find("array_equals", &id));
    Value m1 = Call("method", {Undef(), Real(id)});
    Value m2 = Call("method", {Undef(), Real(id)});
    ASSERT_EQ(KindOf(m1), VALUE_OBJECT);
    EXPECT_NE(m1.v.pObj, m2.v.pObj) << "a built-in's function object is not cached";
    Value s = NewStruct();
    Value b1 = Call("method", {s, Real(id)});
    Value b2 = Call("method", {s, Real(id)});
    EXPECT_NE(b1.v.pObj, b2.v.pObj);
    // The self given to "method" is the one reported back. m1 was made with undefined as its self
    // and reports undefined.
    EXPECT_EQ(Call("method_get_self", {b1}).v.pObj, s.v.pObj);
    EXPECT_EQ(KindOf(Call("method_get_self", {m1})), VALUE_UNDEFINED);
    EXPECT_EQ(Num(Call("method_get_index", {m1})), id);
    // A built-in function object given with a struct comes back unchanged.
    EXPECT_EQ(Call("method", {s, m1}).v.pObj, m1.v.pObj);
    // The outer array is spread into arguments, so array_equals receives the two inner arrays and
    // answers 1.
    EXPECT_EQ(Num(Call("method_call", {m1, Arr({Reals({1, 2}), Reals({1, 2})})})), 1);
}

TEST_F(MethodTest, MethodCallTakesTheRangeOfTheArray) {
    Value m = MethodOf(RecordArgs);
    struct Case { std::vector<double> range; std::vector<double> args; };
    // The range is an optional offset and count over {1, 2, 3}. An offset of -1 counts from the
    // end and passes 3. {2, -2} starts at index 2 and walks backwards, giving 3, 2. An offset of 9
    // lies past the end and passes nothing.
    const std::vector<Case> cases = {{{}, {1, 2, 3}}, {{1}, {2, 3}}, {{-1}, {3}}, {{2, -2}, {3, 2}}, {{9}, {}}};
    for (const Case& c : cases) {
        // Offset and count are appended only when a case has them, so the loop covers calls with
        // two, three and four arguments.
        std::vector<Value> args{m, Reals({1, 2, 3})};
        for (double d : c.range) args.push_back(Real(d));
        CallV("method_call", args);
        EXPECT_EQ(g_args, c.args);
    }
    Call("method_call", {m, Real(1)});
    EXPECT_EQ(OnlyError(), "method_call : argument 1 must be an array");
}

TEST_F(MethodTest, WeakReferencesAfterACollection) {
    Value held = NewStruct(), dropped = NewStruct();
    Value wHeld = Call("weak_ref_create", {held});
    Value wDropped = Call("weak_ref_create", {dropped});
    ASSERT_EQ(KindOf(wHeld), VALUE_OBJECT);
    EXPECT_EQ(Num(Call("weak_ref_alive", {wDropped})), 1);
    // One element that is no weak reference spoils the whole array: the answer is undefined
    // although wHeld is alive.
    EXPECT_EQ(KindOf(Call("weak_ref_any_alive", {Arr({wHeld, Real(1)})})), VALUE_UNDEFINED);
    // Only the engine's roots keep objects alive: hold the struct and both references there.
    GC_AddPermanentRoot(held.v.pObj);
    GC_AddPermanentRoot(wHeld.v.pObj);
    GC_AddPermanentRoot(wDropped.v.pObj);
    // Clears the local value too, so it does not keep pointing at a struct the collection is about
    // to free. wDropped stays rooted, because the reference must outlive its target to be asked.
    dropped = Undef();
    g_ErrorHeadless = false;  // a headless run skips full collections
    GC_Collect();
    g_ErrorHeadless = true;
    EXPECT_EQ(Num(Call("weak_ref_alive", {wHeld})), 1);
    EXPECT_EQ(Num(Call("weak_ref_alive", {wDropped})), 0);
    EXPECT_EQ(Num(Call("weak_ref_any_alive", {Arr({wDropped, wHeld})})), 1);
    // Offset 0 and count 1 limit the search to wDropped, so the live reference at index 1 is not
    // seen.
    EXPECT_EQ(Num(Call("weak_ref_any_alive", {Arr({wDropped, wHeld}), Real(0), Real(1)})), 0);
    // Each root added above is removed again, or these objects would stay alive through the tests
    // that follow.
    GC_RemovePermanentRoot(held.v.pObj);
    GC_RemovePermanentRoot(wHeld.v.pObj);
    GC_RemovePermanentRoot(wDropped.v.pObj);
    Call("weak_ref_create", {Real(1)});
    EXPECT_EQ(OnlyError(), "invalid argument passed to weak_ref_create");
    Errors().clear();
    // An empty array holds no element storage: it is refused like any array without it.
    EXPECT_EQ(KindOf(Call("weak_ref_any_alive", {Arr({})})), VALUE_UNDEFINED);
    EXPECT_EQ(OnlyError(), "array passed to weak_ref_any_alive is invalid");
}

TEST_F(StructTest, CompiledCodeEntriesAndTargets) {
    Value s = NewStruct();
    Value name = Str("hp"), v = Real(12);
    // This enters below the built-in layer with raw value pointers. The result must match
    // variable_struct_set, including the refusal of internal names.
    Variable_SetByName(nullptr, nullptr, &s.v, &name.v, &v.v);
    EXPECT_EQ(Num(Get(s, "hp")), 12);
    Value internal = Str("@@x");
    Variable_SetByName(nullptr, nullptr, &s.v, &internal.v, &v.v);
    EXPECT_EQ(OnlyError(), "illegal to use internal names (names that start with @@)");
    Errors().clear();
    Variable_RemoveByName(nullptr, nullptr, &s.v, &name.v);
    EXPECT_EQ(KindOf(Get(s, "hp")), VALUE_UNDEFINED);
    // A target that names nothing: no error, nothing written, undefined read.
    Call("variable_instance_set", {Real(-4), Str("hp"), Real(1)});
    EXPECT_EQ(KindOf(Call("variable_instance_get", {Real(-4), Str("hp")})), VALUE_UNDEFINED);
    EXPECT_EQ(Num(Call("variable_instance_exists", {Real(-4), Str("hp")})), 0);
    EXPECT_TRUE(Errors().empty()) << LastError();
}

TEST_F(StructTest, IsCallableAndIsInstanceOf) {
    int id = -1;
    ASSERT_TRUE(Function_Find("array_length", &id));
    EXPECT_EQ(Num(Call("is_callable", {Real(id)})), 1);
    EXPECT_EQ(Num(Call("is_callable", {Real(99999)})), 0);
    EXPECT_EQ(Num(Call("is_callable", {MethodOf(RecordArgs)})), 1);
    EXPECT_EQ(Num(Call("is_method", {MethodOf(RecordArgs)})), 1);
    EXPECT_EQ(StrOf(Call("typeof", {MethodOf(RecordArgs)})), "method");
    Value proto = NewStruct();
    // The class name is set by hand to the name of the function behind id. That makes proto look
    // like that function's static struct without running a constructor.
    proto.v.pObj->m_className = "array_length";
    Value made = NewStruct();
    made.v.pObj->m_prototype = proto.v.pObj;
    EXPECT_EQ(Num(Call("is_instanceof", {made, Real(id)})), 1);
    EXPECT_EQ(Num(Call("is_instanceof", {NewStruct(), Real(id)})), 0);
    // An index that names no function answers 0, even for a struct that has a prototype.
    EXPECT_EQ(Num(Call("is_instanceof", {made, Real(-1)})), 0);
    Value weak = Call("weak_ref_create", {made});
    // The reference reports its own class and not that of the struct it points to.
    EXPECT_EQ(StrOf(Call("instanceof", {weak})), "weakref");
}
