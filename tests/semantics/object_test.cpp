// Object semantics: struct literals, property attributes, accessors, delete, typeof,
// instanceof, new, the arguments object and the text and JSON forms of a struct.
#include <string>

#include <gtest/gtest.h>
#include <json-c/json.h>

#include "Files/Code/Array.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Object.h"
#include "Files/Variable/VariableNames.h"
#include "semantics_fixture.h"

namespace {

// Wraps a raw pointer without taking a reference on the object. A null pointer is accepted, and
// TypeOfTable relies on that to build an object value with nothing behind it.
RValue ObjectValue(ZKObjectBase* o)
{
    RValue v;
    v.pObj = o;
    v.flags = 0;
    v.kind = VALUE_OBJECT;
    return v;
}

// A struct literal through the internal built-in: {name: value, ...}.
RValue Literal(std::initializer_list<std::pair<const char*, RValue>> pairs)
{
    // The built-in takes a flat list of alternating names and values, so {a: 1, b: "x"} becomes
    // four arguments: "a", 1, "b", "x". An empty list gives argc 0 and an empty struct.
    std::vector<RValue> args;
    for (const auto& p : pairs) {
        args.push_back(MakeString(p.first));
        args.push_back(p.second);
    }
    RValue result = MakeUndefined();
    F_NewObject(result, nullptr, nullptr, (int)args.size(), args.data());
    // The copies in args share their payload with the values passed in, so this loop releases the
    // caller's strings as well as the names. A caller must not free a string again after passing
    // it to Literal.
    for (RValue& a : args) RValue_Free(&a);
    return result;
}

// Starting from unset lets a test tell an absent property (VALUE_UNSET) from one that holds
// undefined. A string that comes back has to be freed by the caller.
RValue Get(ZKObjectBase* o, const char* name)
{
    RValue v = MakeUnset();
    JS_Get(o, &v, name);
    return v;
}

// Works on a by-value copy of the argument and does not release it, so the caller still owns v.
// The text is moved into a std::string before the result is freed.
std::string TypeOf(RValue v)
{
    RValue result = MakeUndefined();
    F_TypeOf(result, nullptr, nullptr, 1, &v);
    std::string text = TextOf(result);
    RValue_Free(&result);
    return text;
}

TEST(Object, LiteralsGetAllAttributesAndThePrototype)
{
    RValue s = Literal({{"a", MakeReal(1)}, {"b", MakeString("x")}});
    // An ASSERT rather than an EXPECT, because the lines below dereference pObj and would crash on
    // any other kind.
    ASSERT_EQ(s.kind, (uint32_t)VALUE_OBJECT);
    ZKObjectBase* o = s.pObj;
    EXPECT_STREQ(o->m_className, "Object");
    EXPECT_EQ(o->m_prototype, JS_ObjectPrototype());
    RValue a = Get(o, "a");
    EXPECT_EQ(a.val, 1.0);
    // Literal never sets attributes itself, so PROPERTY_ALL here is what F_NewObject gives a new
    // property.
    EXPECT_EQ(a.flags, PROPERTY_ALL);
    RValue b = Get(o, "b");
    EXPECT_EQ(TextOf(b), "x");
    RValue_Free(&b);
    RValue missing = Get(o, "nothing");
    EXPECT_EQ(missing.kind, (uint32_t)VALUE_UNSET);
    // The literal has no toString of its own; the lookup finds it by following the prototype
    // checked above.
    EXPECT_TRUE(JS_HasProperty(o, "toString")) << "inherited from Object.prototype";
    EXPECT_FALSE(JS_HasProperty(o, "nothing"));
}

TEST(Object, TypeOfTable)
{
    struct TypeCase {
        RValue (*value)();
        const char* name;
    };
    // The values come from captureless lambdas, which convert to plain function pointers, so a
    // row's value is built when its turn comes. A null value and an object value with a null
    // pointer both read "object", while arrays and raw pointers have no name of their own and give
    // "[[unknown]]".
    const TypeCase cases[] = {
        {[] { return MakeReal(1); }, "number"},     {[] { return MakeInt32(1); }, "number"},
        {[] { return MakeInt64(1); }, "number"},    {[] { return MakeString("s"); }, "string"},
        {[] { return MakeUndefined(); }, "undefined"}, {[] { return MakeUnset(); }, "undefined"},
        {[] { return MakeNull(); }, "object"},      {[] { return MakeBool(false); }, "boolean"},
        {[] { return MakePtr(nullptr); }, "[[unknown]]"},
        {[] { return ObjectValue(nullptr); }, "object"},
        {[] { return Literal({}); }, "object"},
        {[] { return ObjectValue(JS_NewNativeFunction(F_Null, 0, false)); }, "function"},
        {[] { RValue a = MakeUndefined(); RValue_AssignNewArray(&a, 1); return a; }, "[[unknown]]"},
    };
    for (const TypeCase& c : cases) {
        RValue v = c.value();
        EXPECT_EQ(TypeOf(v), c.name);
        RValue_Free(&v);
    }
}

// The property "f" starts as 5, enumerable only, and stays 5 throughout; "a" is an ordinary
// writable property used for contrast. The last argument of JS_DefineOwnProperty and JS_Put
// chooses whether a refusal is reported (true) or quiet (false).
TEST(Object, DefineRespectsExtensibleAndFrozenProperties)
{
    RValue s = Literal({{"a", MakeReal(1)}});
    ZKObjectBase* o = s.pObj;
    RValue frozen = MakeReal(5);
    frozen.flags = PROPERTY_ENUMERABLE;  // neither configurable nor writable
    EXPECT_TRUE(JS_DefineOwnProperty(o, "f", &frozen, false));
    RValue other = MakeReal(6);
    // Same attributes as the stored property, so the refusal below can come only from the value, 6
    // instead of 5.
    other.flags = PROPERTY_ENUMERABLE;
    EXPECT_FALSE(JS_DefineOwnProperty(o, "f", &other, false)) << "a different value is refused";
    EXPECT_TRUE(JS_DefineOwnProperty(o, "f", &frozen, false)) << "the same value is accepted";
    // Now the value matches and the attributes differ: adding PROPERTY_WRITABLE to a property that
    // is not configurable is refused even with the same 5.
    RValue writable = MakeReal(5);
    writable.flags = PROPERTY_ENUMERABLE | PROPERTY_WRITABLE;
    EXPECT_FALSE(JS_DefineOwnProperty(o, "f", &writable, false));

    EXPECT_FALSE(JS_CanPut(o, "f"));
    RValue seven = MakeReal(7);
    JS_Put(o, &seven, "f", false);
    RValue f = Get(o, "f");
    EXPECT_EQ(f.val, 5.0) << "a non-writable property keeps its value";
    {
        // The capture lives in its own block so that it covers just the put that is meant to
        // report.
        ErrorCapture errors;
        JS_Put(o, &seven, "f", true);
        EXPECT_EQ(errors.Last(), "NoMessage");
    }
    JS_Put(o, &seven, "a", false);
    EXPECT_EQ(Get(o, "a").val, 7.0);

    // With the extensible bit cleared, a name the object does not have yet can be neither defined
    // nor put. The bit is set again at the end.
    o->m_flags &= ~OBJECT_FLAG_EXTENSIBLE;
    EXPECT_FALSE(JS_DefineOwnProperty(o, "new", &seven, false));
    EXPECT_FALSE(JS_CanPut(o, "new"));
    o->m_flags |= OBJECT_FLAG_EXTENSIBLE;
}

TEST(Object, DeleteByAttributes)
{
    ErrorCapture errors;
    RValue s = Literal({{"a", MakeReal(1)}});
    ZKObjectBase* o = s.pObj;
    RValue fixed = MakeReal(2);
    // Being writable does not help: deletion depends on the configurable attribute, which is
    // missing here.
    fixed.flags = PROPERTY_WRITABLE;  // not configurable
    JS_DefineOwnProperty(o, "fixed", &fixed, false);
    RValue out = MakeUndefined();
    EXPECT_TRUE(JS_Delete(o, &out, "a", false));
    EXPECT_EQ(out.kind, (uint32_t)VALUE_BOOL);
    EXPECT_EQ(Get(o, "a").kind, (uint32_t)VALUE_UNSET);
    // Deleting a name that does not exist counts as success, unlike an out-of-range index on an
    // arguments object.
    EXPECT_TRUE(JS_Delete(o, &out, "absent", false));
    EXPECT_FALSE(JS_Delete(o, &out, "fixed", false));
    // Checked between the two attempts on "fixed", because both are refused but only the strict
    // one, with true as its last argument, may report.
    EXPECT_TRUE(errors.Messages().empty());
    EXPECT_FALSE(JS_Delete(o, &out, "fixed", true));
    EXPECT_EQ(errors.Last(), "Trying to delete a non-configurable variable in a strict mode script.");
    EXPECT_EQ(Get(o, "fixed").val, 2.0);
}

// Covers the non-strict object first: length, elements by decimal name, and callee. It then
// deletes and overwrites elements, and ends with the strict form made from no arguments at all.
TEST(Object, ArgumentsObjectElements)
{
    RValue args[2] = {MakeReal(10), MakeString("b")};
    CScriptRef* f = JS_NewNativeFunction(F_Null, 2, false);
    RValue a = MakeUndefined();
    JS_NewArgumentsObject(&a, f, 2, args, false);
    ZKObjectBase* o = a.pObj;
    EXPECT_STREQ(o->m_className, "Arguments");
    EXPECT_EQ(Get(o, "length").val, 2.0);
    EXPECT_EQ(Get(o, "0").val, 10.0);
    RValue second = Get(o, "1");
    EXPECT_EQ(TextOf(second), "b");
    RValue_Free(&second);
    RValue callee = Get(o, "callee");
    EXPECT_EQ(callee.pObj, f);

    RValue out = MakeUndefined();
    // Two arguments and a declared length of 2 give the indices 0 and 1, so "3" lies outside and
    // the delete returns false.
    EXPECT_FALSE(JS_Delete(o, &out, "3", false)) << "beyond the elements";
    EXPECT_TRUE(JS_Delete(o, &out, "1", false));
    // A deleted element reads as undefined, not unset: the slot stays, whereas a deleted struct
    // property such as "a" in DeleteByAttributes is gone.
    EXPECT_EQ(Get(o, "1").kind, (uint32_t)VALUE_UNDEFINED);
    RValue nine = MakeReal(9);
    JS_Put(o, &nine, "0", false);
    EXPECT_EQ(Get(o, "0").val, 9.0);
    // The string in args still belongs to the test after the object was built from it, so it is
    // freed here.
    RValue_Free(&args[1]);

    RValue strict = MakeUndefined();
    JS_NewArgumentsObject(&strict, f, 0, nullptr, true);
    EXPECT_EQ(Get(strict.pObj, "callee").kind, (uint32_t)VALUE_UNSET) << "strict code has no callee";
}

// The elements of an arguments object reach as far as the larger of the argument count and the
// function's declared length: an index inside that range is deleted (it becomes undefined), one
// beyond it is not.
TEST(Object, ArgumentsElementsSpanTheDeclaredLength)
{
    // Traced: {2, 3, "2"} spans max(2, 3) = 3 elements, indices 0 to 2, so "2" is deleted. {3, 1,
    // "3"} also spans 3, so "3" is one too far. In the last row the length is 1048577, which makes
    // 1048576 the final valid index.
    struct Case {
        int argc, length;
        const char* index;
        bool deleted;
    } cases[] = {
        {2, 2, "1", true},  {2, 2, "2", false}, {2, 3, "2", true}, {2, 3, "3", false},
        {0, 2, "1", true},  {3, 1, "2", true},  {3, 1, "3", false},
        // A length past a million still spans the elements.
        {0, (1 << 20) + 1, "1048576", true},
    };
    for (const Case& c : cases) {
        // Three values are enough for every row, as the largest argc in the table is 3; rows with
        // a smaller argc pass just the leading ones.
        RValue args[3] = {MakeReal(1), MakeReal(2), MakeReal(3)};
        CScriptRef* f = JS_NewNativeFunction(F_Null, c.length, false);
        RValue a = MakeUndefined();
        JS_NewArgumentsObject(&a, f, c.argc, args, false);
        ZKObjectBase* o = a.pObj;
        // The length property reports the arguments actually passed, even where the declared
        // length makes the element range larger: argc 0 with length 2 reads 0.
        EXPECT_EQ(Get(o, "length").val, (double)c.argc) << c.argc << "/" << c.length;
        RValue out = MakeUndefined();
        EXPECT_EQ(JS_Delete(o, &out, c.index, false), c.deleted) << c.argc << "/" << c.length << " [" << c.index << "]";
        if (c.deleted) {
            EXPECT_EQ(Get(o, c.index).kind, (uint32_t)VALUE_UNDEFINED);
        }
    }
}

// Accessor functions that record their calls in a struct variable "seen".
void GetterFn(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    // A native function must release what result holds before overwriting it, or a string left
    // there would leak.
    RValue_Free(&result);
    result = MakeReal(42);
}
// Last value handed to SetterFn. It is a global because a native function has no other way to pass
// something back to the test, so a test that uses it must reset it first.
RValue g_SetterArg;
void SetterFn(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (argc > 0) RValue_SetCopy(&g_SetterArg, &args[0]);
    RValue_Free(&result);
    result = MakeUndefined();
}

TEST(Object, AccessorPropertiesCallTheirGetterAndSetter)
{
    g_SetterArg = MakeUndefined();
    // The order matters: F_NewProperty takes the setter first and the getter second.
    RValue pairArgs[2] = {ObjectValue(JS_NewNativeFunction(SetterFn, 1, false)),
                          ObjectValue(JS_NewNativeFunction(GetterFn, 0, false))};
    RValue pair = MakeUndefined();
    F_NewProperty(pair, nullptr, nullptr, 2, pairArgs);
    ASSERT_EQ(pair.pObj->m_objectKind, OBJECT_KIND_PROPERTY_PAIR);
    // A property pair keeps its functions in m_slots, and the first slot is marked VALUE_ACCESSOR
    // so that reads and writes of the property go through the functions.
    EXPECT_EQ(pair.pObj->m_slots[0].kind, (uint32_t)VALUE_ACCESSOR);

    RValue s = Literal({{"p", pair}});
    ZKObjectBase* o = s.pObj;
    EXPECT_EQ(Get(o, "p").val, 42.0) << "read through the getter";
    EXPECT_TRUE(JS_CanPut(o, "p"));
    RValue three = MakeReal(3);
    JS_Put(o, &three, "p", false);
    EXPECT_EQ(g_SetterArg.val, 3.0) << "written through the setter";
    // JS_GetProperty returns the stored value without calling the getter, so the pair object
    // itself appears here where Get returned 42.
    RValue raw = MakeUnset();
    JS_GetProperty(o, &raw, "p");
    EXPECT_EQ(raw.pObj, pair.pObj) << "the pair itself is kept";
    RValue_Free(&raw);

    // A pair without a getter reads undefined; without a setter it refuses writes.
    RValue onlySetter[1] = {pairArgs[0]};
    RValue pair2 = MakeUndefined();
    F_NewProperty(pair2, nullptr, nullptr, 1, onlySetter);
    RValue s2 = Literal({{"q", pair2}});
    EXPECT_EQ(Get(s2.pObj, "q").kind, (uint32_t)VALUE_UNDEFINED);
}

TEST(Object, StructText)
{
    RValue s = Literal({{"a", MakeReal(1)}});
    RValue text = MakeUndefined();
    Struct_ToText(&text, s.pObj);
    EXPECT_EQ(TextOf(text), "{ a : 1 }");

    // A struct that contains itself: following "me" without a check would never end. The inner
    // reference is replaced by a quoted warning and the outer struct still prints normally.
    RValue self = Literal({});
    RValue selfCopy = self;
    JS_DefineOwnProperty(self.pObj, "me", &selfCopy, false);
    Struct_ToText(&text, self.pObj);
    EXPECT_EQ(TextOf(text), "{ me : \"Warning: recursive struct found\" }");

    // A string inside a struct is printed in quotes, although TextOf of a plain string gives it
    // without them.
    RValue str = Literal({{"s", MakeString("hi")}, });
    Struct_ToText(&text, str.pObj);
    EXPECT_EQ(TextOf(text), "{ s : \"hi\" }");

    RValue out = MakeUndefined();
    // The conversion finds the inherited toString, and its text matches what Struct_ToText gave
    // for the same struct above.
    EXPECT_EQ(JS_ToString(&out, &s), CONVERT_OK) << "toString of Object.prototype";
    EXPECT_EQ(TextOf(out), "{ a : 1 }");
    RValue_Free(&out);
    RValue_Free(&text);
}

TEST(Object, JsonFormPrefersOwnVariablesAndSkipsMethods)
{
    // "a" exists on both levels with different numbers, 100 here and 2 on the struct, so the
    // result shows which one wins. "shared" exists only here and shows that inherited variables
    // are included.
    RValue proto = Literal({{"shared", MakeReal(1)}, {"a", MakeReal(100)}});
    RValue s = Literal({{"a", MakeReal(2)}, {"name", MakeString("n")}});
    // proto is itself a literal with Object.prototype above it, so toString is still reachable
    // from s. That is why its absence from the JSON form below means something.
    s.pObj->m_prototype = proto.pObj;
    json_object* j = Struct_ToJsonObject(s.pObj);
    ASSERT_NE(j, nullptr);
    // json_object_object_get_ex hands out a borrowed pointer. v stays valid as long as j does and
    // must not be released on its own; the single json_object_put at the end frees the whole tree.
    json_object* v = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(j, "a", &v));
    EXPECT_EQ(json_object_get_int(v), 2) << "an own variable is not replaced by the prototype's";
    ASSERT_TRUE(json_object_object_get_ex(j, "shared", &v));
    EXPECT_EQ(json_object_get_int(v), 1);
    ASSERT_TRUE(json_object_object_get_ex(j, "name", &v));
    EXPECT_STREQ(json_object_get_string(v), "n");
    EXPECT_FALSE(json_object_object_get_ex(j, "toString", nullptr)) << "methods are left out";
    json_object_put(j);
}

TEST(Object, InstanceOf)
{
    ErrorCapture errors;
    RValue proto = Literal({});
    CScriptRef* ctor = JS_NewNativeFunction(F_Null, 0, true);
    ctor->m_value = proto;  // the prototype slot
    RValue child = Literal({});
    child.pObj->m_prototype = proto.pObj;
    RValue stranger = Literal({});

    // The function comes first and the value under test second. The child matches because its
    // prototype is the very object in the constructor's prototype slot.
    RValue args[2] = {ObjectValue(ctor), child};
    RValue result = MakeUndefined();
    F_InstanceOf(result, nullptr, nullptr, 2, args);
    EXPECT_EQ(result.kind, (uint32_t)VALUE_BOOL);
    EXPECT_EQ(result.val, 1.0);
    args[1] = stranger;
    F_InstanceOf(result, nullptr, nullptr, 2, args);
    EXPECT_EQ(result.val, 0.0);
    // A value that is not an object answers false quietly, whereas a wrong first argument is
    // reported, as the cases below show.
    args[1] = MakeReal(3);
    F_InstanceOf(result, nullptr, nullptr, 2, args);
    EXPECT_EQ(result.val, 0.0) << "a number is no instance";
    EXPECT_TRUE(errors.Messages().empty());

    // The three failures differ in how far the first argument gets: a function without a
    // prototype, a value that is no object, and an object that is no function. One capture
    // collects them all, so Last() is read straight after each call.
    CScriptRef* bare = JS_NewNativeFunction(F_Null, 0, false);  // no prototype slot
    RValue bareArgs[2] = {ObjectValue(bare), child};
    F_InstanceOf(result, nullptr, nullptr, 2, bareArgs);
    EXPECT_EQ(errors.Last(), "Left-hand side of instanceof is not an object");
    RValue notObject[2] = {MakeReal(1), child};
    F_InstanceOf(result, nullptr, nullptr, 2, notObject);
    EXPECT_EQ(errors.Last(), "Trying to look for instances of something which isn't an object");
    RValue notFunction[2] = {stranger, child};
    F_InstanceOf(result, nullptr, nullptr, 2, notFunction);
    EXPECT_EQ(errors.Last(), "Trying to find instances of something which isn't a function (2)");
}

TEST(Object, NewOperatorMessages)
{
    ErrorCapture errors;
    RValue result = MakeUndefined();
    // The true flag marks the function as a constructor; the second failing case below is the same
    // function with false.
    RValue native[1] = {ObjectValue(JS_NewNativeFunction(F_Null, 0, true))};
    F_New(result, nullptr, nullptr, 1, native);
    ASSERT_EQ(result.kind, (uint32_t)VALUE_OBJECT);
    EXPECT_STREQ(result.pObj->m_className, "Object");
    EXPECT_TRUE(errors.Messages().empty());

    struct NewCase {
        RValue (*value)();
        const char* message;
    };
    // The rows pass a struct, a function without the constructor flag and a number, and each has
    // its own message. All three reports come from the same argument position.
    const NewCase cases[] = {
        {[] { return Literal({}); }, "Trying to construct something that isn't a function"},
        {[] { return ObjectValue(JS_NewNativeFunction(F_Null, 0, false)); }, "Trying to construct something that does not have a constructor"},
        {[] { return MakeReal(4); }, "Trying to construct something which isn't an object"},
    };
    for (const NewCase& c : cases) {
        RValue arg = c.value();
        F_New(result, nullptr, nullptr, 1, &arg);
        EXPECT_EQ(errors.Last(), c.message);
    }
}

// Counts the calls to ConstructorFn. The test sets it to 0 before its first use, so the expected
// totals do not depend on what ran earlier.
int g_ConstructorRuns = 0;
void ConstructorFn(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    ++g_ConstructorRuns;
    // The new struct arrives in the self parameter, which is typed as an instance, so it has to be
    // cast back before a property can be defined on it.
    ZKObjectBase* me = reinterpret_cast<ZKObjectBase*>(self);
    if (me && argc > 0) {
        // Attributes are set on a local copy, which leaves the caller's argument alone and makes
        // "x" an ordinary property.
        RValue v = args[0];
        v.flags = PROPERTY_ALL;
        JS_DefineOwnProperty(me, "x", &v, false);
    }
    RValue_Free(&result);
    result = MakeReal(-1);  // dropped by new
}

TEST(Object, NewKSLObjectRunsTheConstructorOnANewStruct)
{
    ErrorCapture errors;
    RValue statics = Literal({});
    CScriptRef* ctor = JS_NewNativeFunction(ConstructorFn, 1, true);
    // The statics object becomes the prototype of what the constructor builds, as the m_prototype
    // check below confirms.
    ctor->m_statics = statics.pObj;
    ctor->m_value = statics;  // prototype slot for instanceof
    // The first argument is the function and the rest go to it, so ConstructorFn sees argc 1 with
    // args[0] = 8 and defines x = 8.
    RValue args[2] = {ObjectValue(ctor), MakeReal(8)};
    RValue result = MakeUndefined();
    g_ConstructorRuns = 0;
    F_NewKSLObject(result, nullptr, nullptr, 2, args);
    ASSERT_EQ(result.kind, (uint32_t)VALUE_OBJECT);
    EXPECT_EQ(g_ConstructorRuns, 1);
    EXPECT_EQ(result.pObj->m_prototype, statics.pObj);
    EXPECT_EQ(Get(result.pObj, "x").val, 8.0) << "the constructor ran with the struct as self";
    EXPECT_TRUE(errors.Messages().empty()) << errors.Last();

    RValue test[2] = {ObjectValue(ctor), result};
    RValue answer = MakeUndefined();
    F_InstanceOf(answer, nullptr, nullptr, 2, test);
    EXPECT_EQ(answer.val, 1.0);
    // With the slot empty, the match comes from m_statics, which is still the prototype of result.
    // The bare function in InstanceOf has neither and gets an error instead.
    RValue_SetUnset(&ctor->m_value);  // an empty prototype slot: the statics object answers
    F_InstanceOf(answer, nullptr, nullptr, 2, test);
    EXPECT_EQ(answer.val, 1.0);
    EXPECT_TRUE(errors.Messages().empty()) << errors.Last();

    CScriptRef* plain = JS_NewNativeFunction(ConstructorFn, 1, false);  // no constructor flag
    RValue plainArgs[2] = {ObjectValue(plain), MakeReal(1)};
    F_NewKSLObject(result, nullptr, nullptr, 2, plainArgs);
    EXPECT_EQ(errors.Last(), "target function for 'new' must be a constructor");
    // The count goes from 1 to 2: a missing constructor flag is reported but does not stop the
    // call once the error handler returns.
    EXPECT_EQ(g_ConstructorRuns, 2) << "the constructor still runs when the report returns";

    RValue notFunction[1] = {Literal({})};
    F_NewKSLObject(result, nullptr, nullptr, 1, notFunction);
    EXPECT_EQ(errors.Last(), "Trying to construct something that isn't a function");
}

TEST(Object, NewKSLArrayAndDelete)
{
    RValue args[3] = {MakeReal(1), MakeString("a"), MakeBool(true)};
    RValue result = MakeUndefined();
    F_NewKSLArray(result, nullptr, nullptr, 3, args);
    ASSERT_EQ(result.kind, (uint32_t)VALUE_ARRAY);
    // Asserted before the items are read, since a shorter array would make the indexing below run
    // past its end.
    ASSERT_EQ(result.pArray->m_length, 3);
    EXPECT_EQ(result.pArray->m_items[0].val, 1.0);
    EXPECT_EQ(TextOf(result.pArray->m_items[1]), "a");
    EXPECT_EQ(result.pArray->m_items[2].kind, (uint32_t)VALUE_BOOL);
    EXPECT_EQ(result.pArray->m_owner, nullptr);
    RValue_Free(&result);

    // handed is a plain copy of args[1], so both name one reference. F_Delete releases it and sets
    // handed to undefined; args[1] still looks like a string but must not be used or freed
    // afterwards.
    RValue handed = args[1];  // the reference is handed over to delete
    F_Delete(result, nullptr, nullptr, 1, &handed);
    EXPECT_EQ(handed.kind, (uint32_t)VALUE_UNDEFINED);
    EXPECT_EQ(result.kind, (uint32_t)VALUE_UNDEFINED);
}

void ValueOfFn(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    RValue_Free(&result);
    result = MakeReal(5);
}

TEST(Object, ConversionsCallValueOf)
{
    RValue fn = ObjectValue(JS_NewNativeFunction(ValueOfFn, 0, false));
    // The struct's own valueOf hides any inherited one, so converting s to a number yields 5.
    RValue s = Literal({{"valueOf", fn}});
    RValue five = MakeReal(5), out = MakeUndefined();
    EXPECT_EQ(JS_AbstractEquals(&out, &s, &five), CONVERT_OK);
    EXPECT_EQ(out.val, 1.0);
    EXPECT_EQ(JS_ToNumber(&out, &s, false), CONVERT_OK);
    EXPECT_EQ(out.val, 5.0);
    RValue six = MakeReal(6);
    // The struct converts to 5 and 5 < 6 holds, so the answer is 1.
    EXPECT_EQ(JS_RelationalCompare(&out, &s, &six, true), CONVERT_OK);
    EXPECT_EQ(out.val, 1.0);
    // Strict equality does not convert, so a struct and the number 5 differ although the loose
    // comparison above calls them equal.
    EXPECT_FALSE(JS_StrictEquals(&s, &five));
    EXPECT_TRUE(JS_IsCallable(&fn));
    // Holding a callable property does not make the struct itself callable.
    EXPECT_FALSE(JS_IsCallable(&s));

    // With the conversions installed, the value getters convert a struct through valueOf.
    Code_Convert_Init();
    EXPECT_EQ(RValue_GetReal(&s), 5.0);
    EXPECT_EQ(RValue_GetInt32(&s), 5);
}

} // namespace
