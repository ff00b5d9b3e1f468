// Script values: the conversion matrix of the typed getters, copy/assign/release rules, the
// binary form and argument arrays.
#include "tests/values/values_fixture.h"

#include <cmath>
#include <limits>

#include "Files/Buffer/IBuffer.h"
#include "Files/Code/GC.h"
#include "Platform/Sanitizers.h"

namespace {

// Checks how script values convert, how they share heap data and how they pass through a binary
// buffer. A table pairs a source value with one typed getter, the result it must give and the
// exact error text, and one parameterized test runs the rows. The fixture tests after it follow
// reference counts and ownership through copies, assignments and frees of strings, arrays,
// pointers and argument arrays. The last group writes values or raw words to a buffer, moves its
// position back to 0 and reads them, including damaged data and nesting deep enough to threaten
// the call stack.
enum Getter { GET_BOOL, GET_I32, GET_I64, GET_REAL, GET_PTR };

// A row fills only the result field its getter uses and leaves the other at 0, since the test
// compares just one of them.
struct ConvCase {
    const char* name;       // what breaks if the row fails
    RValue (*make)();       // the source value
    Getter getter;
    int64_t expectInt;      // expected result of the integer, bool and pointer getters
    double expectReal;      // expected result of GET_REAL
    // Null is a check as well: the row then fails if anything is reported.
    const char* error;      // the exact error text, or null when none
};

RValue MkReal(double d) { RValue v; v.val = d; v.flags = 0; v.kind = VALUE_REAL; return v; }
// Takes made-up payloads, so a row may use it only where the getter does not follow the payload as
// an address. The array row with 0x1230 relies on this.
RValue MkKind(uint32_t k, int64_t p) { RValue v; v.v64 = p; v.flags = 0; v.kind = k; return v; }
// Starts from undefined so that the assignment finds no old payload to release. The returned value
// owns a string record, which the test body frees.
RValue MkStr(const char* t) { RValue v = MkKind(VALUE_UNDEFINED, 0); RValue_AssignString(&v, t); return v; }

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Bool means greater than 0.5, not merely nonzero: 0.5 is false, and so are int64 -5 and int32 -1.
// Undefined is silently false as a bool, but the other getters report it. Strings and reals treat
// overflow differently: the text "99999999999" clamps to INT32_MAX, while the real 3e9 gives
// INT32_MIN. The last row sets extra bits above the kind and must still read as a real.
const ConvCase kConversions[] = {
    // real and bool
    {"real 0.6 is true", [] { return MkReal(0.6); }, GET_BOOL, 1, 0, nullptr},
    {"real 0.5 is false", [] { return MkReal(0.5); }, GET_BOOL, 0, 0, nullptr},
    {"bool kind reads its payload", [] { RValue v = MkReal(1.0); v.kind = VALUE_BOOL; return v; }, GET_BOOL, 1, 0, nullptr},
    {"real truncates toward zero", [] { return MkReal(-3.9); }, GET_I32, -3, 0, nullptr},
    {"real 3e9 out of int32 range", [] { return MkReal(3000000000.0); }, GET_I32, INT32_MIN, 0, nullptr},
    {"real NaN to int32", [] { return MkReal(kNaN); }, GET_I32, INT32_MIN, 0, nullptr},
    {"real 1e300 to int64", [] { return MkReal(1e300); }, GET_I64, INT64_MIN, 0, nullptr},
    {"real -1e300 to int64", [] { return MkReal(-1e300); }, GET_I64, INT64_MIN, 0, nullptr},
    {"real 2^63 to int64", [] { return MkReal(9223372036854775808.0); }, GET_I64, INT64_MIN, 0, nullptr},
    {"real plus inf to int64", [] { return MkReal(kInf); }, GET_I64, INT64_MAX, 0, nullptr},
    {"real minus inf to int64", [] { return MkReal(-kInf); }, GET_I64, INT64_MIN, 0, nullptr},
    {"real NaN to int64", [] { return MkReal(kNaN); }, GET_I64, 0, 0, nullptr},
    {"real 2.5e10 to int64", [] { return MkReal(2.5e10); }, GET_I64, 25000000000LL, 0, nullptr},
    {"real to real", [] { return MkReal(2.25); }, GET_REAL, 0, 2.25, nullptr},
    {"real to ptr", [] { return MkReal(4096.7); }, GET_PTR, 4096, 0, nullptr},
    // strings
    {"string TRUE any case", [] { return MkStr("TRUE"); }, GET_BOOL, 1, 0, nullptr},
    {"string 0.6 is true", [] { return MkStr("0.6"); }, GET_BOOL, 1, 0, nullptr},
    {"string 0.5 is false", [] { return MkStr("0.5"); }, GET_BOOL, 0, 0, nullptr},
    {"string yes is an error", [] { return MkStr("yes"); }, GET_BOOL, 0, 0, "unable to convert string \"yes\" to bool"},
    {"string int32 base 10", [] { return MkStr("  -42"); }, GET_I32, -42, 0, nullptr},
    {"string int32 binary", [] { return MkStr("0b101"); }, GET_I32, 5, 0, nullptr},
    {"string int32 failure", [] { return MkStr("abc"); }, GET_I32, 0, 0, "unable to convert string \"abc\" to integer"},
    {"string int32 clamps", [] { return MkStr("99999999999"); }, GET_I32, INT32_MAX, 0, nullptr},
    {"string int64", [] { return MkStr("9000000000"); }, GET_I64, 9000000000LL, 0, nullptr},
    {"string int64 failure", [] { return MkStr("x"); }, GET_I64, 0, 0, "unable to convert string \"x\" to int64"},
    {"string real", [] { return MkStr("1.5e2"); }, GET_REAL, 0, 150.0, nullptr},
    {"string real ref form", [] { return MkStr("ref 12"); }, GET_REAL, 0, 12.0, nullptr},
    {"string real failure", [] { return MkStr("abc"); }, GET_REAL, 0, 0, "unable to convert string \"abc\" to number"},
    {"string ptr is hexadecimal", [] { return MkStr("ff"); }, GET_PTR, 255, 0, nullptr},
    {"null string record is false", [] { return MkKind(VALUE_STRING, 0); }, GET_BOOL, 0, 0, nullptr},
    {"null string record is 0", [] { return MkKind(VALUE_STRING, 0); }, GET_REAL, 0, 0, nullptr},
    // arrays
    {"array to bool", [] { return MkKind(VALUE_ARRAY, 0); }, GET_BOOL, 0, 0, "bool argument is array"},
    {"array to int32", [] { return MkKind(VALUE_ARRAY, 0); }, GET_I32, 0, 0, "I32 argument is array"},
    {"array to int64", [] { return MkKind(VALUE_ARRAY, 0); }, GET_I64, 0, 0, "INT64 argument is array"},
    {"array to real", [] { return MkKind(VALUE_ARRAY, 0); }, GET_REAL, 0, 0, "REAL argument incorrect type array"},
    {"array to ptr", [] { return MkKind(VALUE_ARRAY, 0x1230); }, GET_PTR, 0x1230, 0, nullptr},
    // pointers
    {"ptr to bool", [] { return MkKind(VALUE_PTR, 8); }, GET_BOOL, 1, 0, nullptr},
    {"ptr to int32 low bits", [] { return MkKind(VALUE_PTR, 0x100000005LL); }, GET_I32, 5, 0, nullptr},
    {"ptr to int64", [] { return MkKind(VALUE_PTR, 0x100000005LL); }, GET_I64, 0x100000005LL, 0, nullptr},
    {"ptr to real", [] { return MkKind(VALUE_PTR, 8); }, GET_REAL, 0, 0, "REAL argument incorrect type ptr"},
    // undefined
    {"undefined to bool", [] { return MkKind(VALUE_UNDEFINED, 0); }, GET_BOOL, 0, 0, nullptr},
    {"undefined to int32", [] { return MkKind(VALUE_UNDEFINED, 0); }, GET_I32, 0, 0, "I32 argument is undefined"},
    {"undefined to int64", [] { return MkKind(VALUE_UNDEFINED, 0); }, GET_I64, 0, 0, "I64 argument is undefined"},
    {"undefined to real", [] { return MkKind(VALUE_UNDEFINED, 0); }, GET_REAL, 0, 0, "REAL argument incorrect type undefined"},
    {"undefined to ptr", [] { return MkKind(VALUE_UNDEFINED, 0); }, GET_PTR, 0, 0, "PTR argument is undefined"},
    // int32 and ref
    {"int32 to bool", [] { return MkKind(VALUE_INT32, 0xFFFFFFFFLL); }, GET_BOOL, 0, 0, nullptr},
    {"int32 sign-extends to int64", [] { return MkKind(VALUE_INT32, 0xFFFFFFFELL); }, GET_I64, -2, 0, nullptr},
    {"int32 to real", [] { return MkKind(VALUE_INT32, 7); }, GET_REAL, 0, 7.0, nullptr},
    {"ref low bits", [] { return MkKind(VALUE_REF, ((int64_t)0x7FF80000 << 32) | 100005); }, GET_I32, 100005, 0, nullptr},
    {"ref to ptr sign-extends", [] { return MkKind(VALUE_REF, ((int64_t)0x7FF80000 << 32) | 0xFFFFFFFF); }, GET_PTR, -1, 0, nullptr},
    // int64
    {"int64 to bool", [] { return MkKind(VALUE_INT64, -5); }, GET_BOOL, 0, 0, nullptr},
    {"int64 to int32 low bits", [] { return MkKind(VALUE_INT64, 0x100000003LL); }, GET_I32, 3, 0, nullptr},
    {"int64 to real", [] { return MkKind(VALUE_INT64, 1LL << 40); }, GET_REAL, 0, 1099511627776.0, nullptr},
    // unset
    {"unset to bool", [] { return MkKind(VALUE_UNSET, 0); }, GET_BOOL, 0, 0, "bool argument is unset"},
    {"unset to int32", [] { return MkKind(VALUE_UNSET, 0); }, GET_I32, 0, 0, "I32 argument is unset"},
    {"unset to int64", [] { return MkKind(VALUE_UNSET, 0); }, GET_I64, 0, 0, "I64 argument is unset"},
    {"unset to real", [] { return MkKind(VALUE_UNSET, 0); }, GET_REAL, 0, 0, "REAL argument is unset"},
    {"unset to ptr", [] { return MkKind(VALUE_UNSET, 0); }, GET_PTR, 0, 0, "PTR argument is unset"},
    // other kinds
    {"vec3 to bool", [] { return MkKind(VALUE_VEC3, 0); }, GET_BOOL, 0, 0, "bool argument incorrect type 4"},
    {"null to int32", [] { return MkKind(VALUE_NULL, 0); }, GET_I32, 0, 0, "I32 argument incorrect type 12"},
    {"iterator to int64", [] { return MkKind(VALUE_ITERATOR, 0); }, GET_I64, 0, 0, "I64 argument incorrect type 14"},
    {"accessor to real", [] { return MkKind(VALUE_ACCESSOR, 0); }, GET_REAL, 0, 0, "REAL argument incorrect type accessor"},
    {"vec4 to ptr", [] { return MkKind(VALUE_VEC4, 0); }, GET_PTR, 0, 0, "PTR argument incorrect type 8"},
    // reserved high bits of the kind word are masked
    {"kind word high bits masked", [] { RValue v = MkReal(2.0); v.kind |= 0x05000000; return v; }, GET_I32, 2, 0, nullptr},
};

} // namespace

class ConversionTest : public ValuesTest, public ::testing::WithParamInterface<ConvCase> {};

TEST_P(ConversionTest, GetterGivesTableResultAndError)
{
    const ConvCase& c = GetParam();
    RValue v = c.make();
    switch (c.getter) {
    // The bool is widened to int64, so true compares as 1 and all getters but the real one can
    // share expectInt.
    case GET_BOOL: EXPECT_EQ((int64_t)RValue_GetBool(&v), c.expectInt); break;
    // Wide integer and pointer payloads are cut to their low 32 bits without an error: 0x100000005
    // gives 5. Reals truncate toward zero, so -3.9 gives -3, and NaN gives INT32_MIN.
    case GET_I32: EXPECT_EQ((int64_t)RValue_GetInt32(&v), c.expectInt); break;
    // Finite reals out of range give INT64_MIN whatever their sign, so 1e300 and -1e300 agree.
    // Plus infinity gives INT64_MAX and NaN gives 0, so these cases cannot be merged into one
    // clamp.
    case GET_I64: EXPECT_EQ(RValue_GetInt64(&v), c.expectInt); break;
    // Exact comparison works because the expected reals, such as 2.25, 150 and 2^40, have exact
    // double values.
    case GET_REAL: EXPECT_EQ(RValue_GetReal(&v), c.expectReal); break;
    // Text is read as hexadecimal here, so "ff" gives 255, unlike the integer getters. A ref's low
    // 32 bits are sign-extended: 0xFFFFFFFF becomes -1.
    case GET_PTR: EXPECT_EQ((int64_t)(intptr_t)RValue_GetPtr(&v), c.expectInt); break;
    }
    if (c.error) EXPECT_EQ(OnlyError(), c.error);
    else EXPECT_TRUE(Errors().empty()) << Errors().front();
    // The rows with a null string record come through here too, so RValue_Free must accept a
    // string kind without a record.
    if (RValue_Kind(&v) == VALUE_STRING) RValue_Free(&v);  // other payloads are made up
}

INSTANTIATE_TEST_SUITE_P(Matrix, ConversionTest, ::testing::ValuesIn(kConversions),
                         [](const ::testing::TestParamInfo<ConvCase>& info) {
                             std::string n = info.param.name;
                             // For example, "real 2^63 to int64" becomes "real_2_63_to_int64". Two
                             // row names that differ only in punctuation at the same place would
                             // collide.
                             for (char& ch : n) if (!isalnum((unsigned char)ch)) ch = '_';
                             return n;
                         });

TEST_F(ValuesTest, ToRealReadsRealPayloadDirectly)
{
    RValue v = Real(-0.0);
    // -0.0 equals 0.0 in a comparison, so only the sign bit shows that the payload came back
    // untouched.
    EXPECT_TRUE(std::signbit(RValue_ToReal(&v)));
    RValue s = Str("4");
    EXPECT_EQ(RValue_ToReal(&s), 4.0);
    RValue_Free(&s);
}

TEST_F(ValuesTest, KindNamesFollowTheTable)
{
    const std::pair<uint32_t, const char*> rows[] = {
        {VALUE_REAL, "number"}, {VALUE_STRING, "string"}, {VALUE_ARRAY, "array"}, {VALUE_PTR, "ptr"},
        {VALUE_VEC3, "vec3"}, {VALUE_UNDEFINED, "undefined"}, {VALUE_OBJECT, "struct"}, {VALUE_INT32, "int32"},
        {VALUE_VEC4, "vec4"}, {VALUE_VEC44, "vec44"}, {VALUE_INT64, "int64"}, {VALUE_ACCESSOR, "accessor"},
        {VALUE_NULL, "null"}, {VALUE_BOOL, "bool"}, {VALUE_ITERATOR, "iterator"}, {VALUE_REF, "ref"},
        {VALUE_UNSET, "unknown"},
    };
    for (auto& r : rows) {
        RValue v = Kind(r.first);
        EXPECT_STREQ(RValue_KindName(&v), r.second) << r.first;
    }
    // The object kind has two names: a script function behind the pointer makes it "method"
    // instead of "struct", so the kind alone does not decide the name.
    CScriptRef* method = new CScriptRef();
    RValue m = Kind(VALUE_OBJECT);
    m.pObj = method;
    EXPECT_STREQ(RValue_KindName(&m), "method");
    ZKObjectBase::Release(method, false);
}

TEST_F(ValuesTest, HashByKind)
{
    RValue r = Real(-7.9);
    // The real is truncated to -7 first and then wraps to unsigned, which gives 0xFFFFFFF9.
    EXPECT_EQ(RValue_GetHash(&r), (uint32_t)-7);
    RValue s = Str("abc");
    // Pins the exact hash of a text, so any change to the string hash shows up here.
    EXPECT_EQ(RValue_GetHash(&s), 0xCADBBE3Du);
    RValue nullString = Kind(VALUE_STRING);
    EXPECT_EQ(RValue_GetHash(&nullString), 0u);
    RValue undef = Kind(VALUE_UNDEFINED);
    // Undefined hashes to 1, which keeps it apart from the 0 of a null string record.
    EXPECT_EQ(RValue_GetHash(&undef), 1u);
    RValue unset = Kind(VALUE_UNSET, 0x1234);
    // The error does not replace the result: the payload still comes back as the hash.
    EXPECT_EQ(RValue_GetHash(&unset), 0x1234u);
    EXPECT_EQ(OnlyError(), "HASH argument is unset");
    RValue_Free(&s);
}

// ---- copy, assign, release --------------------------------------------------------------------

TEST_F(ValuesTest, StringCopiesShareOneRecord)
{
    RValue a = Str("hello");
    RValue b;
    // Nothing has set b before this call, so copy construction must treat the target as raw
    // storage and release nothing in it. RValue_Assign is for targets that already hold a value.
    RValue_CopyConstruct(&b, &a);
    EXPECT_EQ(a.pRefString, b.pRefString);
    EXPECT_EQ(a.pRefString->m_refCount, 2);
    RValue_Free(&a);
    // Freeing clears the pointer in a only; the record itself lives on through b, whose count is
    // now 1.
    EXPECT_EQ(a.pRefString, nullptr);
    EXPECT_EQ(b.pRefString->m_refCount, 1);
    EXPECT_STREQ(b.pRefString->m_text, "hello");
    RValue_Free(&b);
}

TEST_F(ValuesTest, SelfAssignmentKeepsStringAndArray)
{
    RValue s = Str("keep");
    // Releasing the old content before taking the new would drop the count from 1 to 0 and destroy
    // the record that is about to be assigned.
    RValue_Assign(&s, &s);
    EXPECT_EQ(s.pRefString->m_refCount, 1);
    EXPECT_STREQ(s.pRefString->m_text, "keep");
    RValue_Free(&s);

    RValue a = Kind(VALUE_UNDEFINED);
    RefDynamicArrayOfRValue* arr = RValue_AssignNewArray(&a, 2);
    RValue_Assign(&a, &a);
    EXPECT_EQ(a.pArray, arr);
    // The array must keep both its address and its single reference; a count of 2 would mean it
    // could never be released by its one holder.
    EXPECT_EQ(arr->m_refCount, 1);
}

TEST_F(ValuesTest, AssigningTheSameArrayLeavesCountUnchanged)
{
    RValue a = Kind(VALUE_UNDEFINED);
    RefDynamicArrayOfRValue* arr = RValue_AssignNewArray(&a, 1);
    RValue b;
    RValue_CopyConstruct(&b, &a);
    EXPECT_EQ(arr->m_refCount, 2);
    // b already refers to this array, so one reference gained and one given up must cancel out at
    // 2.
    RValue_Assign(&b, &a);
    EXPECT_EQ(arr->m_refCount, 2);
    RValue_Free(&b);
    EXPECT_EQ(arr->m_refCount, 1);
}

TEST_F(ValuesTest, AssignReleasesOldStringAndTakesNew)
{
    RValue a = Str("old");
    RValue b = Str("new");
    // Kept for comparing addresses only. The assignment drops the last reference to this record,
    // so it must not be read afterwards.
    RefString* oldRecord = a.pRefString;
    RValue_Assign(&a, &b);
    EXPECT_NE(a.pRefString, oldRecord);
    EXPECT_EQ(a.pRefString, b.pRefString);
    EXPECT_EQ(b.pRefString->m_refCount, 2);
    // Overwriting with a real also has to give up the string: the shared count falls from 2 to 1
    // and b stays valid.
    RValue_AssignReal(&a, 3.0);
    EXPECT_EQ(b.pRefString->m_refCount, 1);
    EXPECT_EQ(RValue_Kind(&a), (uint32_t)VALUE_REAL);
    RValue_Free(&b);
}

TEST_F(ValuesTest, LiteralStringTextIsNeverFreed)
{
    static const char literal[] = "constant";
    RValue v = Kind(VALUE_UNDEFINED);
    RValue_SetConstString(&v, literal);
    EXPECT_TRUE(v.pRefString->IsLiteral());
    EXPECT_EQ(v.pRefString->Length(), 8u);
    // Compares addresses, not characters: the record points at the caller's text without copying
    // it, so that text must outlive the value.
    EXPECT_EQ(v.pRefString->m_text, literal);
    RValue_Free(&v);  // must not free the static text
    EXPECT_STREQ(literal, "constant");
}

namespace {
// Counts destructor runs in a static member, because the object itself cannot be asked once it is
// gone.
struct Tracked : ZKOwnedObject {
    static int deleted;
    ~Tracked() override { ++deleted; }
};
int Tracked::deleted = 0;
} // namespace

TEST_F(ValuesTest, OwnedPointerDeletedOnlyByFreeRef)
{
    // The counter is static and would keep its value if the test is repeated in one process.
    Tracked::deleted = 0;
    Tracked* owned = new Tracked();
    RValue v = Kind(VALUE_PTR);
    v.ptr = owned;
    // This flag is what hands the object to the value. The second half of the test leaves it out
    // and must delete its object itself.
    v.flags = RVALUE_FLAG_OWNED_PTR;
    RValue_Free(&v);  // kind 3 is outside the reference mask
    EXPECT_EQ(Tracked::deleted, 0);
    // Works only because RValue_Free above left the pointer and the flag in place. Code that
    // stores an owned pointer must therefore release it through RValue_FreeRef.
    RValue_FreeRef(&v);
    EXPECT_EQ(Tracked::deleted, 1);

    Tracked* plain = new Tracked();
    RValue p = Kind(VALUE_PTR);
    p.ptr = plain;
    RValue_FreeRef(&p);  // not owned: left alone
    EXPECT_EQ(Tracked::deleted, 1);
    delete plain;
}

TEST_F(ValuesTest, ArrayCopyTakesOwnerAndCount)
{
    ZKObjectBase* self = ZKObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    // Copying an array reads this global to decide the owner, so it has to be set before the copy
    // below.
    g_pCurrentSelf = self;
    RValue a = Kind(VALUE_UNDEFINED);
    RefDynamicArrayOfRValue* arr = RValue_AssignNewArray(&a, 0);
    // Creating the array does not set an owner even though a current self exists; the copy does
    // that.
    EXPECT_EQ(arr->m_owner, nullptr);
    RValue b;
    RValue_CopyConstruct(&b, &a);
    // The owner is written into the shared array, so it is visible through a as well as through b.
    EXPECT_EQ(arr->m_owner, self);
    EXPECT_EQ(arr->m_refCount, 2);
    RValue_Free(&b);
    EXPECT_EQ(arr->m_refCount, 1);
    ZKObjectBase::Release(self, false);
}

TEST_F(ValuesTest, ArgArrayPadsWithUndefinedAndReleases)
{
    RValue s = Str("arg");
    RValue n = Real(2.0);
    RValue* values[] = {&s, &n};
    RValueArgArray rec;
    // Two values are given and four slots requested, so slots 2 and 3 have to be filled with
    // undefined.
    RValue_ArgArrayBuild(&rec, 2, 4, values);
    ASSERT_EQ(rec.count, 4);
    EXPECT_EQ(rec.args[0]->pRefString, s.pRefString);
    // The argument array holds its own reference to the string, so the caller's value may be freed
    // independently of it.
    EXPECT_EQ(s.pRefString->m_refCount, 2);
    EXPECT_EQ(rec.args[1]->val, 2.0);
    EXPECT_EQ(RValue_Kind(rec.args[2]), (uint32_t)VALUE_UNDEFINED);
    EXPECT_EQ(RValue_Kind(rec.args[3]), (uint32_t)VALUE_UNDEFINED);
    // The value storage begins right behind the table of four pointers, so rec.args + 4 is also
    // the address of the first value.
    EXPECT_EQ((void*)rec.args[0], (void*)(rec.args + 4));  // values follow the pointers
    // Gives back the string reference, so the count returns to 1, and clears args so the record
    // does not keep a stale pointer.
    RValue_ArgArrayFree(&rec);
    EXPECT_EQ(s.pRefString->m_refCount, 1);
    EXPECT_EQ(rec.args, nullptr);
    RValue_Free(&s);
}

// ---- binary form ------------------------------------------------------------------------------

TEST_F(ValuesTest, BinaryFormRoundTripsNestedArrays)
{
    RValue src = Kind(VALUE_UNDEFINED);
    RefDynamicArrayOfRValue* outer = RValue_AssignNewArray(&src, 4);
    outer->m_items[0] = Real(1.5);
    RValue_AssignString(&outer->m_items[1], "text");
    // The inner array is created directly in slot 2 of the outer one, so the outer array holds its
    // only reference and no separate free is needed.
    RefDynamicArrayOfRValue* inner = RValue_AssignNewArray(&outer->m_items[2], 2);
    inner->m_items[0] = Kind(VALUE_INT64, -99);
    // As a signed 32-bit number 0xFFFFFFF0 is -16, the value expected after reading back.
    inner->m_items[1] = Kind(VALUE_INT32, 0xFFFFFFF0LL);
    outer->m_items[3] = Kind(VALUE_UNDEFINED);

    IBuffer buffer(16, eBufferKind_Grow, 1);
    RValue_WriteToBuffer(&src, &buffer);
    // Reading and writing share one position, so without this the reader would start behind the
    // written data.
    buffer.m_Position = 0;
    RValue back = Kind(VALUE_UNDEFINED);
    // An arbitrary mark that shows whether the reader writes to the flags.
    back.flags = 0x55;
    RValue_ReadFromBuffer(&back, &buffer);

    ASSERT_EQ(RValue_Kind(&back), (uint32_t)VALUE_ARRAY);
    EXPECT_EQ(back.flags, 0x55u);  // flags are not touched
    RefDynamicArrayOfRValue* b = back.pArray;
    // The reader must build new arrays; finding the old address would mean that a pointer was
    // stored instead of the contents.
    ASSERT_NE(b, outer);
    ASSERT_EQ(b->m_length, 4);
    EXPECT_EQ(b->m_items[0].val, 1.5);
    EXPECT_STREQ(RValue_GetStringText(&b->m_items[1]), "text");
    ASSERT_EQ(RValue_Kind(&b->m_items[2]), (uint32_t)VALUE_ARRAY);
    RefDynamicArrayOfRValue* bi = b->m_items[2].pArray;
    ASSERT_NE(bi, inner);
    ASSERT_EQ(bi->m_length, 2);
    EXPECT_EQ(bi->m_items[0].v64, -99);
    EXPECT_EQ(bi->m_items[1].v32, -16);
    EXPECT_EQ(RValue_Kind(&b->m_items[3]), (uint32_t)VALUE_UNDEFINED);
    EXPECT_TRUE(Errors().empty());
}

// Damaged data reads by the same table without a report: an unknown kind is kept with no payload,
// a kind read past the end is the buffer's past-end value -3 (an unknown kind too), and an array
// count is capped at what the bytes left can hold.
TEST_F(ValuesTest, BinaryFormReadsDamagedDataByItsTable)
{
    struct Damaged {
        const char* name;
        std::vector<int32_t> words;
        uint32_t kind;  // the kind word read
        int length;     // for an array: its length
    };
    // In the third row 8 bytes are left after the count, and an element needs at least its 4-byte
    // kind, so 1000000 is cut to 2. The first element uses both words, and the second finds the
    // data at its end. A negative count gives an empty array.
    const Damaged cases[] = {
        {"unknown kind", {0x123, 7}, 0x123, 0},
        {"negative array length", {VALUE_ARRAY, -5}, VALUE_ARRAY, 0},
        {"array length past the data", {VALUE_ARRAY, 1000000, VALUE_INT32, 9}, VALUE_ARRAY, 2},
        {"truncated kind", {}, (uint32_t)-3, 0},
    };
    for (const Damaged& c : cases) {
        // The rows share one error list, so a report from an earlier row must not count against
        // this one.
        Errors().clear();
        IBuffer buffer(0, eBufferKind_Grow, 1);
        for (int32_t w : c.words) buffer.WriteS32(w);
        // Without this cut the reader could take spare room in the buffer for data, and the
        // truncated rows would not reach the end.
        buffer.m_Size = buffer.m_Position;  // the data ends with the words
        buffer.m_Position = 0;
        RValue v = Kind(VALUE_UNDEFINED);
        RValue_ReadFromBuffer(&v, &buffer);
        EXPECT_EQ(v.kind, c.kind) << c.name;
        if (c.kind == VALUE_ARRAY) {
            // Even a refused or zero count must leave a real array behind, since the next line
            // reads its length.
            ASSERT_NE(v.pArray, nullptr) << c.name;
            EXPECT_EQ(v.pArray->m_length, c.length) << c.name;
        } else {
            // The word 7 that follows the unknown kind must not end up as a payload.
            EXPECT_EQ(v.v64, 0) << c.name;
        }
        EXPECT_TRUE(Errors().empty()) << c.name << ": " << (Errors().empty() ? "" : Errors().back());
        // This also runs for the unknown kinds, so freeing must cope with a kind word it does not
        // know.
        RValue_Free(&v);
    }
}

// Arrays nested 2,000 deep are written and read back whole (no depth of our own); only a nesting
// deeper than the stack holds stops the reader, with a report.
TEST_F(ValuesTest, BinaryFormNestsAsDeepAsTheStackHolds)
{
    RValue src = Kind(VALUE_UNDEFINED);
    RValue* cell = &src;
    // Each step puts a one-element array into the current cell and moves on to that element, so
    // the real assigned below ends up inside 2,000 arrays.
    for (int i = 0; i < 2000; ++i) cell = &RValue_AssignNewArray(cell, 1)->m_items[0];
    *cell = Real(4.0);
    IBuffer out(16, eBufferKind_Grow, 1);
    RValue_WriteToBuffer(&src, &out);
    out.m_Position = 0;
    RValue back = Kind(VALUE_UNDEFINED);
    RValue_ReadFromBuffer(&back, &out);
    const RValue* at = &back;
    int depth = 0;
    // Stops at the first level that is not a one-element array, so a level lost or damaged on the
    // way shows up as a depth below 2,000.
    while (RValue_Kind(at) == VALUE_ARRAY && at->pArray && at->pArray->m_length == 1) {
        at = &at->pArray->m_items[0];
        ++depth;
    }
    EXPECT_EQ(depth, 2000);
    EXPECT_EQ(RValue_Kind(at), (uint32_t)VALUE_REAL);
    EXPECT_EQ(at->val, 4.0);
    EXPECT_TRUE(Errors().empty());
    RValue_Free(&src);
    RValue_Free(&back);
}

TEST_F(ValuesTest, BinaryFormRefusesDeepNesting)
{
#if defined(ZK_THREAD_SANITIZER)
    // Skips before the buffer is filled, because the reader recurses far beyond that limit here.
    GTEST_SKIP() << "the thread sanitizer cannot record a call stack more than 65,535 frames deep";
#endif
    IBuffer buffer(0, eBufferKind_Grow, 1);
    // Each pair of words is an array of length 1 whose element is the next pair, 16,000,000 bytes
    // in total. Writing the words directly avoids building and freeing a value tree of this depth.
    for (int i = 0; i < 2000000; ++i) {
        buffer.WriteS32(VALUE_ARRAY);
        buffer.WriteS32(1);
    }
    // A proper innermost value keeps the data well formed, so the depth is the only reason left
    // for an error.
    buffer.WriteS32(VALUE_REAL);
    buffer.WriteF64(1.0);
    buffer.m_Position = 0;
    RValue v = Kind(VALUE_UNDEFINED);
    RValue_ReadFromBuffer(&v, &buffer);  // must not exhaust the stack
    // Only the presence of a report is required; neither its text nor how much of v was read is
    // fixed, since the depth reached depends on the stack.
    EXPECT_FALSE(Errors().empty());
}
