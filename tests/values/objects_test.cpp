// Script objects and variable maps: Robin Hood maps, variable lookup through prototypes and
// accessors, pools, release with dispose, weak references and the global container.
#include "tests/values/values_fixture.h"

#include <map>
#include <random>

#include "Files/Code/Code_Function.h"
#include "Files/Code/GC.h"
#include "Files/Variable/VariableNames.h"

// ---- Robin Hood maps ------------------------------------------------------------------------

namespace {
// Checks the object layer from its hash maps upward: Robin Hood maps, struct variables, release
// and pooling, weak references, the global container, value cells and the collector. A struct's
// variables are keyed by slot ids that the name tables hand out, so a name is added first and its
// slot looked up afterwards. Releasing a struct runs its dispose method, detaches weak references
// and returns the struct to a pool, from which a later allocation can get the same memory. Name
// tables, pools and the current container outlive a single test, so tests that replace them put
// usable state back.
int g_removals = 0;
void CountRemoval(void*, void*) { ++g_removals; }
} // namespace

TEST(RobinHoodMapTest, IntPtrMapGrowsOnSixthKey)
{
    IntPtrMap map(8);
    RValue cells[6];
    // The limit is tested before the new key is counted: the fifth key sees a count of 4, which is
    // not above the threshold of 4, so the capacity stays 8.
    for (int i = 0; i < 5; ++i) map.Insert(100000 + i, &cells[i]);
    EXPECT_EQ(map.m_capacity, 8);
    EXPECT_EQ(map.m_threshold, 4);
    map.Insert(100005, &cells[5]);  // count 5 > threshold 4 before counting it
    EXPECT_EQ(map.m_capacity, 16);
    EXPECT_EQ(map.m_count, 6);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(map.FindValue(100000 + i), &cells[i]);
    EXPECT_EQ(map.FindValue(99), nullptr);
}

TEST(RobinHoodMapTest, ReplacementCallsCallbackOnceAndKeepsCount)
{
    IntPtrMap map(8);
    // Set before the first insert, so the single call counted below shows that adding a new key
    // does not trigger it.
    map.m_onRemove = CountRemoval;
    g_removals = 0;
    RValue a, b;
    map.Insert(7, &a);
    map.Insert(7, &b);
    EXPECT_EQ(g_removals, 1);
    EXPECT_EQ(map.m_count, 1);
    EXPECT_EQ(map.FindValue(7), &b);
}

TEST(RobinHoodMapTest, HashesFollowTheFormulas)
{
    EXPECT_EQ(VarMap_Hash(0), 1);
    // The mask clears the sign bit so the hash stays non-negative as an int: key 1 gives
    // 0x9E3779B2, masked to 0x1E3779B2.
    EXPECT_EQ((uint32_t)VarMap_Hash(1), (uint32_t)(1u * 0x9E3779B1u + 1u) & 0x7FFFFFFFu);
    EXPECT_EQ((uint32_t)VarMap_Hash(100000), (uint32_t)(100000u * 0x9E3779B1u + 1u) & 0x7FFFFFFFu);
    void* p = (void*)0x12345640;
    // The shift drops the low six bits, so addresses within one 64-byte block hash alike;
    // 0x12345640 >> 6 is 0x48D159.
    EXPECT_EQ((uint32_t)PtrMap_Hash(p), (uint32_t)((0x12345640u >> 6) * 7u + 1u) & 0x7FFFFFFFu);
}

// Random inserts and removals agree with std::map, including backward-shift removal and growth.
TEST(RobinHoodMapTest, MatchesReferenceMapUnderRandomOperations)
{
    std::mt19937 rng(1234);
    IntIntMap map(8);
    PtrMap pmap(8);
    std::map<int, int> ref;
    for (int step = 0; step < 20000; ++step) {
        int key = (int)(rng() % 2000);
        if (rng() % 3 == 0) {
            bool had = ref.erase(key) > 0;
            EXPECT_EQ(map.Remove(key), had);
            EXPECT_EQ(pmap.Remove((void*)(uintptr_t)(key * 64 + 64)), had);
        } else {
            int value = (int)rng();
            ref[key] = value;
            map.Insert(key, value);
            // key * 64 + 64 gives every key its own value after the hash's shift by 6, and is
            // never null: key 0 becomes 64, key 1 becomes 128.
            pmap.Insert((void*)(uintptr_t)(key * 64 + 64), (void*)(uintptr_t)value);
        }
        ASSERT_EQ(map.m_count, (int)ref.size());
    }
    for (int key = 0; key < 2000; ++key) {
        auto it = ref.find(key);
        EXPECT_EQ(map.FindValue(key), it == ref.end() ? -1 : it->second);
        EXPECT_EQ(pmap.Contains((void*)(uintptr_t)(key * 64 + 64)), it != ref.end());
    }
    // Shrinking keeps every entry.
    for (int key = 0; key < 1990; ++key) {
        pmap.Remove((void*)(uintptr_t)(key * 64 + 64));
        ref.erase(key);
    }
    // At most ten keys, 1990 to 1999, are left, so the capacity must come down to 32 or less while
    // all of them stay reachable.
    pmap.Shrink(8);
    EXPECT_LE(pmap.m_capacity, 32);
    for (auto& kv : ref) EXPECT_TRUE(pmap.Contains((void*)(uintptr_t)(kv.first * 64 + 64)));
}

// ---- objects --------------------------------------------------------------------------------

class ObjectTest : public ValuesTest {};

TEST_F(ObjectTest, GetVarFindsPrototypeCellAndCreatesOwnOtherwise)
{
    ZKObjectBase* proto = ZKObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    ZKObjectBase* obj = ZKObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    obj->m_prototype = proto;
    proto->AddReal("shared", 1.0);
    int slot = Variable_FindSlot("shared");
    ASSERT_GE(slot, 100000);

    RValue* cell = obj->GetVar(slot);
    EXPECT_EQ(cell, proto->FindOwnVar(slot));  // the prototype's own cell, not a copy
    // Writing through the returned cell changes the prototype, and with it what other objects
    // inheriting from it would read; obj gets no cell of its own.
    RValue_AssignReal(cell, 2.0);
    EXPECT_EQ(proto->FindOwnVar(slot)->val, 2.0);
    EXPECT_EQ(obj->FindOwnVar(slot), nullptr);

    // Unlike GetVar this ignores the prototype, so obj gets its own unset cell, distinct from the
    // inherited one.
    RValue* own = obj->GetOrCreateOwnVar(slot);  // own map only
    EXPECT_NE(own, cell);
    EXPECT_EQ(RValue_Kind(own), (uint32_t)VALUE_UNSET);

    int fresh = Variable_FindOrAddSlot("fresh_variable");
    RValue* created = obj->GetVar(fresh);
    EXPECT_EQ(created, obj->FindOwnVar(fresh));
    EXPECT_TRUE(obj->HasOwnVar("shared") == false);  // own cell exists but is unset
    RValue_AssignReal(own, 5.0);
    EXPECT_TRUE(obj->HasOwnVar("shared"));
    ZKObjectBase::Release(obj, false);
    ZKObjectBase::Release(proto, false);
}

namespace {
void AnswerGetter(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    RValue_AssignReal(&result, 42.0);
}
} // namespace

TEST_F(ObjectTest, GetVarReadsNativeAccessor)
{
    ZKObjectBase* obj = ZKObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    ZKObjectBase* prop = ZKObjectBase_NewProperty(obj, AnswerGetter, nullptr);
    obj->AddObject("answer", prop);
    // GetVar calls the getter and returns a cell with the result, while the variable itself still
    // holds the accessor object, as FindOwnVar shows.
    RValue* v = obj->GetVar(Variable_FindSlot("answer"));
    EXPECT_EQ(RValue_Kind(v), (uint32_t)VALUE_REAL);
    EXPECT_EQ(v->val, 42.0);
    EXPECT_EQ(RValue_Kind(obj->FindOwnVar(Variable_FindSlot("answer"))), (uint32_t)VALUE_OBJECT);
    ZKObjectBase::Release(obj, false);
}

TEST_F(ObjectTest, AddersRespectExtensibleFlagAndKinds)
{
    ZKObjectBase* obj = ZKObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    obj->AddInt("i", 3, 7);
    obj->AddInt64("l", -4);
    obj->AddBool("b", true);
    obj->AddString("s", "text");
    RValue* i = ZKObjectBase_FindVarByName(obj, "i");
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(RValue_Kind(i), (uint32_t)VALUE_REAL);
    EXPECT_EQ(i->flags, 7u);
    EXPECT_EQ(RValue_Kind(ZKObjectBase_FindVarByName(obj, "l")), (uint32_t)VALUE_INT64);
    EXPECT_EQ(RValue_Kind(ZKObjectBase_FindVarByName(obj, "b")), (uint32_t)VALUE_BOOL);
    EXPECT_STREQ(RValue_GetStringText(ZKObjectBase_FindVarByName(obj, "s")), "text");
    obj->AddString("s", "replaced");
    EXPECT_STREQ(RValue_GetStringText(ZKObjectBase_FindVarByName(obj, "s")), "replaced");
    EXPECT_EQ(ZKObjectBase_FindVarByName(obj, "never_named_anywhere"), nullptr);

    obj->m_flags &= ~OBJECT_FLAG_EXTENSIBLE;
    obj->AddReal("blocked", 1.0);
    int slot = Variable_FindSlot("blocked");
    // A blocked add may or may not register the name. Testing slot < 0 first keeps a missing slot
    // id out of FindOwnVar.
    EXPECT_TRUE(slot < 0 || obj->FindOwnVar(slot) == nullptr);
    ZKObjectBase::Release(obj, false);
}

TEST_F(ObjectTest, PlainStructsArePooledAndReused)
{
    ZKObjectBase* obj = ZKObjectBase_Alloc(2, VALUE_UNDEFINED, OBJECT_KIND_STRUCT, true);
    // Counted after the allocation, which may itself have taken a struct from the pool.
    int before = ZKObjectBase_PoolCount(OBJECT_KIND_STRUCT);
    ASSERT_GE(obj->m_gcIndex, 0);
    EXPECT_EQ(GCObjectTable_Get(obj->m_gcIndex), obj);
    // Saved because release resets m_gcIndex to -1, and the table entry it named must be empty
    // afterwards.
    int index = obj->m_gcIndex;
    ZKObjectBase::Release(obj, false);
    EXPECT_EQ(obj->m_gcIndex, -1);
    EXPECT_EQ(GCObjectTable_Get(index), nullptr);
    EXPECT_EQ(ZKObjectBase_PoolCount(OBJECT_KIND_STRUCT), before + 1);
    ZKObjectBase* again = ZKObjectBase_Alloc(4, VALUE_REAL, OBJECT_KIND_STRUCT, true);
    // The struct pooled last comes back first. It had 2 undefined slots and is now asked for 4
    // real ones, so the slots must be sized and filled anew on reuse.
    EXPECT_EQ(again, obj);
    EXPECT_EQ(again->m_slotCount, 4u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(RValue_Kind(&again->m_slots[i]), (uint32_t)VALUE_REAL);
    ZKObjectBase::Release(again, false);
}

namespace {
int g_disposeCalls = 0;
ZKObjectBase* g_disposeSelf = nullptr;
void DisposeBuiltin(RValue&, CInstance* self, CInstance*, int, RValue*)
{
    ++g_disposeCalls;
    g_disposeSelf = reinterpret_cast<ZKObjectBase*>(self);
}
} // namespace

TEST_F(ObjectTest, ReleasingStructCallsDisposeOnceThenPools)
{
    ZKObjectBase* obj = ZKObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    CScriptRef* f = new CScriptRef();
    f->m_builtin = DisposeBuiltin;
    obj->AddObject("dispose", f);
    g_disposeCalls = 0;
    int pooled = ZKObjectBase_PoolCount(OBJECT_KIND_STRUCT);
    ZKObjectBase::Release(obj, false);
    EXPECT_EQ(g_disposeCalls, 1);
    EXPECT_EQ(g_disposeSelf, obj);
    EXPECT_EQ(ZKObjectBase_PoolCount(OBJECT_KIND_STRUCT), pooled + 1);
    // obj can still be read after its release because it sits in the pool rather than being freed.
    EXPECT_EQ(obj->m_vars, nullptr);
    // Releasing the struct did not release the method object it held, so f is given back
    // separately.
    ZKObjectBase::Release(f, false);
}

// Releasing a struct finds its "dispose" by the slot the name has now: before the name exists,
// once a struct adds it, and after the name tables are made anew with the name at another slot.
TEST_F(ObjectTest, ReleaseFindsDisposeAtTheNamesCurrentSlot)
{
    CScriptRef* f = new CScriptRef();
    f->m_builtin = DisposeBuiltin;
    // Adds the method by name, which registers "dispose" if needed, and zeroes the counter so that
    // the result covers this one release.
    auto releaseWithDispose = [&] {
        ZKObjectBase* obj = ZKObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        obj->AddObject("dispose", f);
        g_disposeCalls = 0;
        ZKObjectBase::Release(obj, false);
        return g_disposeCalls;
    };
    Variable_InitTables(0, 0, 0);
    ASSERT_LT(Variable_Lookup("dispose"), 0);
    ZKObjectBase* plain = ZKObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    plain->AddReal("held", 1.0);
    ZKObjectBase::Release(plain, false);  // no "dispose" anywhere yet
    EXPECT_EQ(releaseWithDispose(), 1);
    const int first = Variable_Lookup("dispose");
    Variable_InitTables(0, 0, 0);
    // One name, "held", came before "dispose" in the old tables; now three do, so it lands on
    // another slot. A slot remembered from the first round would miss the method.
    for (const char* other : {"a", "b", "c"}) Variable_FindOrAddSlot(other);
    EXPECT_EQ(releaseWithDispose(), 1);
    EXPECT_NE(Variable_Lookup("dispose"), first);
    ZKObjectBase::Release(f, false);
    // Fresh tables for the other tests of this executable.
    Variable_InitTables(0, 0, 0);
}

TEST_F(ObjectTest, StringVariablesReleasedWithObject)
{
    RValue s = Str("held by a struct");
    ZKObjectBase* obj = ZKObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    obj->AddRValue("held", &s);
    EXPECT_EQ(s.pRefString->m_refCount, 2);
    ZKObjectBase::Release(obj, true);
    EXPECT_EQ(s.pRefString->m_refCount, 1);
    RValue_Free(&s);
}

// ---- weak references --------------------------------------------------------------------------

TEST_F(ObjectTest, WeakReferenceReadsUndefinedAfterTargetReleased)
{
    ZKObjectBase* target = ZKObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    CWeakRef* ref = CWeakRef_Create(target);
    EXPECT_STREQ(ref->m_className, "WeakRef");
    EXPECT_EQ(target->m_weakRefCount, 1u);
    int refSlot = Variable_FindSlot("ref");
    ASSERT_GE(refSlot, 0);

    RValue* v = ref->GetVar(refSlot);
    ASSERT_EQ(RValue_Kind(v), (uint32_t)VALUE_OBJECT);
    EXPECT_EQ(v->pObj, target);

    ZKObjectBase::Release(target, false);
    // Release must clear the back pointer: the struct goes to the pool, and a later allocation
    // could hand the same memory out as another object.
    EXPECT_EQ(ref->m_target, nullptr);
    v = ref->GetVar(refSlot);
    EXPECT_EQ(RValue_Kind(v), (uint32_t)VALUE_UNDEFINED);

    // Indexing "ref" is an error.
    RValue holder = *ref->FindOwnVar(refSlot);
    RValue out = Kind(VALUE_UNDEFINED);
    // FindOwnVar returned the accessor itself, not the target, so the indexed read reaches the
    // property with index 0.
    Array_GetElement(&out, &holder, ref, 0, false, false);
    EXPECT_EQ(OnlyError(), "trying to index a property which is not an array");
    ZKObjectBase::Release(ref, false);
}

TEST_F(ObjectTest, WeakReferenceFreedFirstLeavesTargetClean)
{
    ZKObjectBase* target = ZKObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    CWeakRef* a = CWeakRef_Create(target);
    CWeakRef* b = CWeakRef_Create(target);
    EXPECT_EQ(target->m_weakRefCount, 2u);
    // A released reference takes itself off the target's list, and the remaining one, b, is then
    // found at position 0.
    ZKObjectBase::Release(a, false);
    ASSERT_EQ(target->m_weakRefCount, 1u);
    EXPECT_EQ(target->m_weakRefs[0], b);
    // Detach clears both sides at once, the target's list and b's m_target, so neither release
    // below has a link to undo.
    b->Detach(nullptr);
    EXPECT_EQ(target->m_weakRefCount, 0u);
    EXPECT_EQ(b->m_target, nullptr);
    ZKObjectBase::Release(b, false);
    ZKObjectBase::Release(target, false);
}

// ---- global container ----------------------------------------------------------------------

TEST_F(ObjectTest, ContainerAddsRemovesAndShrinks)
{
    GCObjectContainer* container = new GCObjectContainer();
    GCObjectContainer* saved = g_pGCObjectContainer;
    // Add and Remove take no container argument, so the new one is installed here for them to work
    // on.
    g_pGCObjectContainer = container;
    std::vector<ZKObjectBase*> objs;
    for (int i = 0; i < 40; ++i) {
        objs.push_back(ZKObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false));
        GCObjectContainer_Add(objs.back());
    }
    EXPECT_EQ(container->m_objects->m_count, 40);
    int grown = container->m_objects->m_capacity;
    EXPECT_GE(grown, 64);
    for (int i = 0; i < 38; ++i) GCObjectContainer_Remove(objs[i]);
    EXPECT_EQ(container->m_objects->m_count, 2);
    // Removal shrinks the map on its own: with 2 of 40 entries left the capacity is back at 8.
    EXPECT_EQ(container->m_objects->m_capacity, 8);
    EXPECT_TRUE(container->m_objects->Contains(objs[38]));
    EXPECT_TRUE(container->m_objects->Contains(objs[39]));
    // The saved container returns before this one is released, so the global does not point at a
    // released object.
    g_pGCObjectContainer = saved;
    for (ZKObjectBase* o : objs) ZKObjectBase::Release(o, false);
    ZKObjectBase::Release(container, false);
}

// ---- value cells ------------------------------------------------------------------------------

TEST_F(ObjectTest, ValueCellsComeBackThroughFastListAndBatches)
{
    RValue* a = RValuePool_Alloc();
    RValue* b = RValuePool_Alloc();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a, b);
    EXPECT_EQ(((uintptr_t)a) % 16, 0u);
    size_t freeBefore = RValuePool_FreeBytes();
    RValuePool_Free(a, nullptr);
    EXPECT_EQ(RValuePool_FreeBytes(), freeBefore + 16);
    EXPECT_EQ(RValuePool_Alloc(), a);  // last freed, first reused

    RValueCellBatch batch;
    // With a batch given, cells gather there, each pushed at the head: after a and b the order is
    // b, a. The splice moves that chain to the free list as it is, so b is reused first.
    RValuePool_Free(a, &batch);
    RValuePool_Free(b, &batch);
    EXPECT_EQ(batch.tail, a);  // the first pushed cell is the tail
    EXPECT_EQ(batch.count, 2);
    RValuePool_SpliceBatch(&batch);
    EXPECT_EQ(batch.head, nullptr);
    EXPECT_EQ(RValuePool_Alloc(), b);
    EXPECT_EQ(RValuePool_Alloc(), a);
}

TEST_F(ObjectTest, PointerListAddsUnique)
{
    PointerList list;
    int x, y;
    EXPECT_EQ(PointerList_AddUnique(&list, &x), 0);
    EXPECT_EQ(PointerList_AddUnique(&list, &y), 1);
    EXPECT_EQ(PointerList_AddUnique(&list, &x), 0);
    EXPECT_EQ(list.count, 2);
    PointerList_Free(&list);
}

namespace {
void SomeBuiltin(RValue&, CInstance*, CInstance*, int, RValue*) {}
} // namespace

TEST_F(ObjectTest, IsFunctionRecognisesMethodsAndFunctionIds)
{
    Function_Add("values_is_function_probe", SomeBuiltin, 0);
    // The function just added has the highest id, so last is valid and last + 1 is the first id
    // out of range.
    const int last = Function_Count() - 1;
    CScriptRef* f = new CScriptRef();
    ZKObjectBase* plain = ZKObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    RValue method = Kind(VALUE_OBJECT);
    method.pObj = f;
    RValue structValue = Kind(VALUE_OBJECT);
    structValue.pObj = plain;
    RValue id = Real(last);
    RValue idInt = Kind(VALUE_INT32, last);
    RValue past = Real(last + 1);
    RValue negative = Real(-1);
    RValue noScript = Kind(VALUE_INT64, 100000 + 99999);
    RValue text = Kind(VALUE_UNDEFINED);
    EXPECT_TRUE(RValue_IsFunction(&method));
    // A struct has the same VALUE_OBJECT kind as the method, so the value's kind alone cannot
    // decide.
    EXPECT_FALSE(RValue_IsFunction(&structValue));
    EXPECT_TRUE(RValue_IsFunction(&id));
    EXPECT_TRUE(RValue_IsFunction(&idInt));
    EXPECT_FALSE(RValue_IsFunction(&past));
    EXPECT_FALSE(RValue_IsFunction(&negative));
    EXPECT_FALSE(RValue_IsFunction(&noScript));
    EXPECT_FALSE(RValue_IsFunction(&text));
    ZKObjectBase::Release(f, false);
    ZKObjectBase::Release(plain, false);
}

// With the collector: a weak reference lives as long as it is reachable, keeps its target
// only while something else does, and reads undefined once the target is swept.
TEST_F(ObjectTest, CollectorSweepsWeakTargetButNotTheReference)
{
    ZKObjectBase* target = ZKObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    CWeakRef* ref = CWeakRef_Create(target);
    // Both are roots for the first collection, which must keep them; the second shows that ref
    // alone does not keep target.
    GC_AddPermanentRoot(ref);
    GC_AddPermanentRoot(target);
    GC_Collect();
    EXPECT_EQ(ref->m_target, target);
    EXPECT_GE(target->m_gcIndex, 0);

    GC_RemovePermanentRoot(target);
    GC_Collect();
    EXPECT_EQ(ref->m_target, nullptr);
    EXPECT_GE(ref->m_gcIndex, 0);  // the reference itself survives
    RValue* v = ref->GetVar(Variable_FindSlot("ref"));
    EXPECT_EQ(RValue_Kind(v), (uint32_t)VALUE_UNDEFINED);
    // Without its root ref is left to the collector, which takes the place of a Release call.
    GC_RemovePermanentRoot(ref);
    GC_Collect();
}
