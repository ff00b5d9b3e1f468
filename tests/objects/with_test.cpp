// With-loops: the instances each target visits, in order, with self and other switched and
// restored.
#include "Files/Code/Array.h"
#include "Files/Code/Code_With.h"
#include "Files/Code/Code_Function.h"
#include "Files/Run/Run_Main.h"
#include "Files/Variable/ZKObjectBase.h"
#include "objects/ObjectsFixture.h"

using namespace objtest;

namespace {
class WithLoop : public ObjectsTest {
protected:
    // Runs a with-loop over target from caller; returns the ids visited and checks that other
    // was the caller in every pass and that self and other are restored afterwards.
    std::vector<int32_t> Visit(RValue target, CInstance* caller, CInstance* callerOther = nullptr)
    {
        std::vector<int32_t> seen;
        CInstance* self = caller;
        CInstance* other = callerOther;
        WithIterator it{};
        if (VM_WithBegin(&it, &self, &other, &target) > 0) {
            do {
                seen.push_back(self ? self->id : -1);
                EXPECT_EQ(other, caller);
            } while (VM_WithNext(&it, &self));
        }
        VM_WithEnd(&it, &self, &other);
        EXPECT_EQ(self, caller);
        EXPECT_EQ(other, callerOther);
        EXPECT_EQ(it.list, nullptr);
        return seen;
    }
    static RValue Num(double d)
    {
        RValue v;
        RValue_FromReal(&v, d);
        return v;
    }
};

TEST_F(WithLoop, Targets)
{
    Object_Add(0, "parent");
    CObject* child = Object_Add(1, "child");
    child->parentIndex = 0;
    Object_Add(2, "lonely");
    Object_Prepare();
    CInstance* a = Make(0);
    CInstance* b = Make(1);
    CInstance* c = Make(1);
    CInstance* caller = a;
    CInstance* callerOther = c;

    // all: from the end of the room's list to its start.
    EXPECT_EQ(Visit(Num(-3), caller), (std::vector<int32_t>{c->id, b->id, a->id}));
    // self and other.
    EXPECT_EQ(Visit(Num(-1), caller), (std::vector<int32_t>{a->id}));
    EXPECT_EQ(Visit(Num(-2), caller, callerOther), (std::vector<int32_t>{c->id}));
    // noone, global and undefined: no pass.
    EXPECT_TRUE(Visit(Num(-4), caller).empty());
    EXPECT_TRUE(Visit(Num(-5), caller).empty());
    EXPECT_TRUE(Visit(Num(-9), caller).empty());
    RValue undef;
    RValue_SetUndefined(&undef);
    EXPECT_TRUE(Visit(undef, caller).empty());
    // An object index covers its descendants, in creation order; the child object only its own
    // instances.
    EXPECT_EQ(Visit(Num(0), caller), (std::vector<int32_t>{a->id, b->id, c->id}));
    EXPECT_EQ(Visit(Num(1), caller), (std::vector<int32_t>{b->id, c->id}));
    EXPECT_TRUE(Visit(Num(2), caller).empty());
    EXPECT_TRUE(Visit(Num(77), caller).empty());
    // An instance id; a destroyed one gives no pass.
    EXPECT_EQ(Visit(Num(b->id), caller), (std::vector<int32_t>{b->id}));
    b->m_flags |= INSTANCE_DESTROYED;
    EXPECT_TRUE(Visit(Num(b->id), caller).empty());
    EXPECT_EQ(Visit(Num(-3), caller), (std::vector<int32_t>{c->id, a->id}));
    c->m_flags |= INSTANCE_DEACTIVATED;
    EXPECT_EQ(Visit(Num(1), caller), (std::vector<int32_t>{}));
    // An instance reference value.
    RValue ref;
    ref.v64 = static_cast<int64_t>(static_cast<uint64_t>(RVALUE_REF_INSTANCE_TAG) << 32 | static_cast<uint32_t>(a->id));
    ref.flags = 0;
    ref.kind = VALUE_REF;
    EXPECT_EQ(Visit(ref, caller), (std::vector<int32_t>{a->id}));
}

// An instance whose object was changed during the step still sits on its old object's list; its
// new object reaches it through the pending change list, after the instances of the new object's
// own list, and no instance is visited twice.
TEST_F(WithLoop, ObjectTargetReachesPendingObjectChanges)
{
    Object_Add(0, "obj_a");
    Object_Add(1, "obj_b");
    Object_Prepare();
    CInstance* a1 = Make(0);
    CInstance* a2 = Make(0);
    CInstance* b1 = Make(1);
    a2->ChangeObject(1);
    EXPECT_EQ(Visit(Num(1), a1), (std::vector<int32_t>{a2->id, b1->id}));
    EXPECT_EQ(Visit(Num(0), a1), (std::vector<int32_t>{a1->id, a2->id}));
    // Changed back to the object whose list holds it: one pass.
    a2->ChangeObject(0);
    EXPECT_EQ(Visit(Num(0), a1), (std::vector<int32_t>{a2->id, a1->id}));
    EXPECT_EQ(Visit(Num(1), a1), (std::vector<int32_t>{b1->id}));
    Run_ClearPendingLists();
}

TEST_F(WithLoop, StructTargetAndInvalidKinds)
{
    CInstance* caller = Make(-1);
    ZKObjectBase* s = ZKObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    RValue target;
    target.pObj = s;
    target.flags = 0;
    target.kind = VALUE_OBJECT;
    CInstance* self = caller;
    CInstance* other = nullptr;
    WithIterator it{};
    ASSERT_EQ(VM_WithBegin(&it, &self, &other, &target), 1);
    EXPECT_EQ(static_cast<ZKObjectBase*>(self), s);
    EXPECT_EQ(other, caller);
    EXPECT_FALSE(VM_WithNext(&it, &self));
    VM_WithEnd(&it, &self, &other);
    EXPECT_EQ(self, caller);

    RValue arr;
    RValue_SetUnset(&arr);
    RValue_AssignNewArray(&arr, 1);
    EXPECT_TRUE(Raises([&] { VM_WithBegin(&it, &self, &other, &arr); }));
    EXPECT_EQ(Errors().back(), "invalid with reference");
    VM_WithEnd(&it, &self, &other);
    RValue_Free(&arr);
}

TEST_F(WithLoop, InstanceFindByIdMap)
{
    CInstance* a = Make(-1);
    EXPECT_EQ(Instance_Find(a->id), a);
    EXPECT_EQ(Instance_Find(-1), nullptr);
    EXPECT_EQ(Instance_Find(a->id + 1000), nullptr);
}
}  // namespace
