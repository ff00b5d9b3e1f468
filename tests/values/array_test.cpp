// Arrays: growth on write, owner-based copy-on-write, the pending index-error record,
// immutability and property accessors in array slots.
#include "tests/values/values_fixture.h"

namespace {

// Exercises writes, reads, cloning and property access on reference-counted arrays held in RValue
// variables. Many tests build their array through Store, which puts the same object into
// g_pCurrentSelf and into the self argument, so the array's owner is known before the next access.
// The structs first and second play two competing writers, because ownership and the reference
// count together decide whether a write clones. Failures show up either as error texts or in the
// g_ArrayIndexError record, which Array_SetValue and Array_GetElement fill for a bad index.
class ArrayTest : public ValuesTest {
protected:
    void SetUp() override {
        ValuesTest::SetUp();
        first = ZKObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        second = ZKObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    }
    void TearDown() override {
        ZKObjectBase::Release(first, false);
        ZKObjectBase::Release(second, false);
        ValuesTest::TearDown();
    }
    // Stores real d at index n of the array in variable, as self.
    void Store(RValue* variable, int n, double d, ZKObjectBase* self) {
        g_pCurrentSelf = self;
        RValue v = Real(d);
        Array_SetValue(variable, &v, self, n);
    }
    ZKObjectBase* first = nullptr;
    ZKObjectBase* second = nullptr;
};

} // namespace

TEST_F(ArrayTest, WriteGrowsWithRealZeros)
{
    RValue var = Kind(VALUE_UNDEFINED);
    // Index 5 on an undefined variable needs length 5 + 1 = 6, so slots 0 to 4 are created too and
    // must hold real 0, not undefined.
    Store(&var, 5, 9.0, first);
    ASSERT_EQ(RValue_Kind(&var), (uint32_t)VALUE_ARRAY);
    RefDynamicArrayOfRValue* a = var.pArray;
    ASSERT_EQ(a->m_length, 6);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(RValue_Kind(&a->m_items[i]), (uint32_t)VALUE_REAL);
        EXPECT_EQ(a->m_items[i].val, 0.0);
    }
    EXPECT_EQ(a->m_items[5].val, 9.0);
    EXPECT_EQ(a->m_owner, first);
}

// Copy-on-write: who writes, and whether the array is shared, decides whether a clone is made.
TEST_F(ArrayTest, CopyOnWriteCases)
{
    struct Case {
        const char* name;
        bool shared;          // a second value holds the array
        bool writerIsOwner;   // the owner writes
        bool copyOnWrite;     // the global setting
        bool expectClone;
    };
    // Each later row flips exactly one input of the first: the writer, the sharing, then the
    // setting. A clone therefore needs all three conditions at once, and losing one is enough to
    // write in place.
    const Case cases[] = {
        {"non-owner writes to shared array: clone", true, false, true, true},
        {"owner writes to shared array: both change", true, true, true, false},
        {"non-owner writes to unshared array: in place", false, false, true, false},
        {"copy-on-write off: in place", true, false, false, false},
    };
    for (const Case& c : cases) {
        g_ArrayCopyOnWrite = c.copyOnWrite;
        RValue var = Kind(VALUE_UNDEFINED);
        Store(&var, 0, 1.0, first);
        RefDynamicArrayOfRValue* original = var.pArray;
        RValue other = Kind(VALUE_UNDEFINED);
        if (c.shared) RValue_CopyConstruct(&other, &var);

        Store(&var, 0, 2.0, c.writerIsOwner ? first : second);
        EXPECT_EQ(var.pArray != original, c.expectClone) << c.name;
        EXPECT_EQ(var.pArray->m_items[0].val, 2.0) << c.name;
        if (c.shared) {
            EXPECT_EQ(other.pArray->m_items[0].val, c.expectClone ? 1.0 : 2.0) << c.name;
            // original is read only in shared rows, where other still keeps it alive. A clone
            // takes var's count away, 2 - 1 = 1; an in-place write leaves both holders counted.
            EXPECT_EQ(original->m_refCount, c.expectClone ? 1 : 2) << c.name;
        }
        if (c.expectClone) {
            EXPECT_EQ(var.pArray->m_owner, second) << c.name;
            EXPECT_EQ(var.pArray->m_refCount, 1) << c.name;
        }
        RValue_Free(&other);
        RValue_Free(&var);
    }
}

TEST_F(ArrayTest, WriteForAccessClonesSharedArrayForNonOwner)
{
    RValue var = Kind(VALUE_UNDEFINED);
    Store(&var, 1, 5.0, first);
    RefDynamicArrayOfRValue* original = var.pArray;
    RValue other;
    RValue_CopyConstruct(&other, &var);
    // Store left first as the current self; the switch to second is what makes the next access a
    // non-owner's.
    g_pCurrentSelf = second;
    // The clone has to be made before the cell is handed out, since the caller then writes through
    // the pointer and would otherwise change the array that other shares.
    RValue* cell = Array_GetElementForWrite(&var, 0);
    ASSERT_NE(cell, nullptr);
    RValue_AssignReal(cell, 8.0);
    EXPECT_NE(var.pArray, original);
    EXPECT_EQ(original->m_items[0].val, 0.0);
    EXPECT_EQ(var.pArray->m_items[1].val, 5.0);
    EXPECT_EQ(Array_GetElementForWrite(&var, -1), nullptr);
    RValue_Free(&other);
}

TEST_F(ArrayTest, NegativeIndexSetsPendingRecord)
{
    RValue var = Kind(VALUE_UNDEFINED);
    Store(&var, 2, 1.0, first);
    Store(&var, -1, 4.0, first);
    // The refused store leaves the bad index and the current length, 2 + 1 = 3 from the first
    // store, in the record and does not change the array's length.
    EXPECT_EQ(g_ArrayIndexError.pending, 1);
    EXPECT_EQ(g_ArrayIndexError.index, -1);
    EXPECT_EQ(g_ArrayIndexError.length, 3);
    EXPECT_EQ(g_ArrayIndexError.secondIndex, 0);
    EXPECT_EQ(g_ArrayIndexError.last, -1);
    EXPECT_EQ(var.pArray->m_length, 3);
    EXPECT_TRUE(Errors().empty());  // the caller reports
}

TEST_F(ArrayTest, StoringOwnElementIntoGrowingIndexKeepsContent)
{
    RValue var = Kind(VALUE_UNDEFINED);
    g_pCurrentSelf = first;
    RValue s = Str("payload");
    Array_SetValue(&var, &s, first, 0);
    RValue_Free(&s);
    RefDynamicArrayOfRValue* a = var.pArray;
    // The source cell lies inside the block being replaced, so its value must be secured before
    // the old block goes.
    Array_SetValue(&var, &a->m_items[0], first, 1000);  // the block moves while growing
    ASSERT_EQ(var.pArray->m_length, 1001);
    EXPECT_STREQ(RValue_GetStringText(&var.pArray->m_items[1000]), "payload");
    EXPECT_STREQ(RValue_GetStringText(&var.pArray->m_items[0]), "payload");
    // Both cells share one string: s gave up its count above, leaving one for slot 0 and one for
    // slot 1000.
    EXPECT_EQ(var.pArray->m_items[0].pRefString->m_refCount, 2);
}

TEST_F(ArrayTest, WholeVariableAssignmentTakesOwner)
{
    RValue var = Kind(VALUE_UNDEFINED);
    RValue src = Kind(VALUE_UNDEFINED);
    RefDynamicArrayOfRValue* a = RValue_AssignNewArray(&src, 2);
    g_pCurrentSelf = second;
    // ARRAY_INDEX_NONE replaces the whole variable instead of one element. var joins src on the
    // same array, so the count is 2, and the writer becomes the owner.
    Array_SetValue(&var, &src, second, ARRAY_INDEX_NONE);
    EXPECT_EQ(var.pArray, a);
    EXPECT_EQ(a->m_owner, second);
    EXPECT_EQ(a->m_refCount, 2);
}

TEST_F(ArrayTest, ImmutableArrayRefusesWrites)
{
    RValue var = Kind(VALUE_UNDEFINED);
    Store(&var, 0, 1.0, first);
    var.pArray->m_arrayFlags |= RefDynamicArrayOfRValue::FLAG_IMMUTABLE;
    Store(&var, 0, 2.0, first);
    EXPECT_EQ(OnlyError(), "Unable to write to immutable array");
    EXPECT_EQ(var.pArray->m_items[0].val, 1.0);
    Errors().clear();
    // The refusal comes before growth: index 3 would need length 4, yet the length stays 1.
    EXPECT_EQ(Array_GetElementForWrite(&var, 3), nullptr);
    EXPECT_EQ(var.pArray->m_length, 1);
    // Addressing an element for a write with growth grows the array whatever its flag: only the
    // stores refuse an immutable array.
    RValue out = Kind(VALUE_UNDEFINED);
    EXPECT_TRUE(Array_GetElement(&out, &var, first, 3, true, true));
    EXPECT_EQ(var.pArray->m_length, 4);
    EXPECT_EQ(RValue_Kind(&out), (uint32_t)VALUE_PTR);
}

TEST_F(ArrayTest, GetElementReadsAndReportsOutOfRange)
{
    RValue var = Kind(VALUE_UNDEFINED);
    Store(&var, 1, 6.0, first);
    RValue out = Kind(VALUE_UNDEFINED);
    EXPECT_TRUE(Array_GetElement(&out, &var, first, 1, false, false));
    EXPECT_EQ(out.val, 6.0);
    // A failed read still overwrites out with real 0, so the 6.0 of the previous read does not
    // linger, and the record gets index 7 against length 2.
    EXPECT_FALSE(Array_GetElement(&out, &var, first, 7, false, false));
    EXPECT_EQ(RValue_Kind(&out), (uint32_t)VALUE_REAL);
    EXPECT_EQ(out.val, 0.0);
    EXPECT_EQ(g_ArrayIndexError.index, 7);
    EXPECT_EQ(g_ArrayIndexError.length, 2);

    // Write mode with grow addresses the cell and makes it an array.
    EXPECT_TRUE(Array_GetElement(&out, &var, first, 4, true, true));
    ASSERT_EQ(RValue_Kind(&out), (uint32_t)VALUE_PTR);
    // out holds the address of the live cell, not a copy, so it is good only until a later growth
    // moves the block.
    RValue* cell = (RValue*)out.ptr;
    EXPECT_EQ(cell, &var.pArray->m_items[4]);
    EXPECT_EQ(RValue_Kind(cell), (uint32_t)VALUE_ARRAY);
    EXPECT_EQ(g_pArrayLastWritten, var.pArray);

    RValue notArray = Real(3);
    EXPECT_TRUE(Array_GetElement(&out, &notArray, first, 0, false, false));
    EXPECT_EQ(OnlyError(), "trying to index a variable which is not an array");
    EXPECT_EQ(out.val, 3.0);
}

TEST_F(ArrayTest, PlainReadAndArgumentElement)
{
    RValue var = Kind(VALUE_UNDEFINED);
    Store(&var, 0, 1.0, first);
    EXPECT_EQ(RValue_ArrayGet(&var, 0), &var.pArray->m_items[0]);
    EXPECT_EQ(RValue_ArrayGet(&var, 1), nullptr);
    EXPECT_EQ(OnlyError(), "index out of bounds request 1 maximum size is 1");
    Errors().clear();
    RValue n = Real(1);
    EXPECT_EQ(RValue_ArrayGet(&n, 0), &n);
    EXPECT_EQ(OnlyError(), "trying to index variable that is not an array");
    Errors().clear();

    // The argument form returns null for a bad index and for a plain value without a text; the log
    // was cleared just above, so the one text at the end belongs to the unset value.
    EXPECT_EQ(Array_GetArgElement(&var, 0), &var.pArray->m_items[0]);
    EXPECT_EQ(Array_GetArgElement(&var, 1), nullptr);
    EXPECT_EQ(Array_GetArgElement(&n, 0), nullptr);
    RValue unset = Kind(VALUE_UNSET);
    EXPECT_EQ(Array_GetArgElement(&unset, 0), nullptr);
    EXPECT_EQ(OnlyError(), "ARRAY argument is unset");
}

TEST_F(ArrayTest, CloneRangeCopiesWithReferences)
{
    RValue var = Kind(VALUE_UNDEFINED);
    RefDynamicArrayOfRValue* a = RValue_AssignNewArray(&var, 3);
    RValue_AssignString(&a->m_items[1], "s");
    Array_AddRef(a);  // the clone drops one count of the source
    // From index 1 of a length-3 array only two elements are left, so the request is cut to length
    // 2.
    RefDynamicArrayOfRValue* c = Array_CloneRange(a, second, 1, 5);  // clamped to the source
    ASSERT_EQ(c->m_length, 2);
    EXPECT_EQ(c->m_owner, second);
    EXPECT_EQ(c->m_items[0].pRefString, a->m_items[1].pRefString);
    EXPECT_EQ(a->m_items[1].pRefString->m_refCount, 2);
    // Count 1 from creation plus the extra reference makes 2, and the clone takes one back.
    EXPECT_EQ(a->m_refCount, 1);
    EXPECT_EQ(Array_CloneRange(nullptr, second, 0, 1), nullptr);
}

namespace {
int64_t g_lastIndex = 0;
RValue g_lastSet;
// Returns 100 plus the index so that a result proves which index arrived: 3 gives 103. A call
// without exactly one int64 argument records -12345 instead.
void Getter(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    g_lastIndex = (argc == 1 && RValue_Kind(&args[0]) == VALUE_INT64) ? args[0].v64 : -12345;
    RValue_AssignReal(&result, 100.0 + (double)g_lastIndex);
}
void Setter(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    // Keeps its own reference to the value, since the caller's string may be freed first; the test
    // must release g_lastSet at the end.
    RValue_SetCopy(&g_lastSet, &args[0]);
    g_lastIndex = args[1].v64;
}
} // namespace

TEST_F(ArrayTest, PropertyInSourceOrCellCallsAccessors)
{
    ZKObjectBase* prop = ZKObjectBase_NewProperty(first, Getter, Setter);
    EXPECT_EQ(prop->m_objectKind, OBJECT_KIND_ACCESSOR);
    EXPECT_STREQ(prop->m_className, "Property");
    RValue holder = Kind(VALUE_OBJECT);
    holder.pObj = prop;

    RValue out = Kind(VALUE_UNDEFINED);
    EXPECT_TRUE(Array_GetElement(&out, &holder, first, 3, false, false));
    EXPECT_EQ(g_lastIndex, 3);
    EXPECT_EQ(out.val, 103.0);

    RValue_SetUndefined(&g_lastSet);
    RValue v = Str("stored");
    Array_SetValue(&holder, &v, first, 4);
    EXPECT_STREQ(RValue_GetStringText(&g_lastSet), "stored");
    EXPECT_EQ(g_lastIndex, 4);
    EXPECT_EQ(holder.pObj, prop);  // the property stays

    // A property inside an array slot is read through its getter when printed.
    RValue arr = Kind(VALUE_UNDEFINED);
    RefDynamicArrayOfRValue* a = RValue_AssignNewArray(&arr, 1);
    a->m_items[0] = holder;
    // The getter is called with index 0 here, hence 100 + 0.
    EXPECT_EQ(Text(arr), "[ 100 ]");

    ZKObjectBase* noGetter = ZKObjectBase_NewProperty(first, nullptr, nullptr);
    RValue h2 = Kind(VALUE_OBJECT);
    h2.pObj = noGetter;
    Array_GetElement(&out, &h2, first, 0, false, false);
    EXPECT_EQ(OnlyError(), "Unable to get property");
    Errors().clear();
    // Neither the property nor the call supplies a self, which is refused even though a getter is
    // set.
    ZKObjectBase* unbound = ZKObjectBase_NewProperty(nullptr, Getter, nullptr);
    Property_Get(unbound, nullptr, &out, 0);
    EXPECT_EQ(OnlyError(), "Dynamically bound property called with NULL self");
    RValue_Free(&v);
    RValue_Free(&g_lastSet);
}
