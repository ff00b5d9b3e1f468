// Object registry preparation and the per-event object lists with the collision bookkeeping.
#include "Files/Code/Code_With.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Run/GameData.h"
#include "objects/ObjectsFixture.h"

using namespace objtest;

namespace {
class ObjectLists : public ObjectsTest {
protected:
    void SetUp() override
    {
        ObjectsTest::SetUp();
        m_features = g_GameHeader.featureBits;
        g_GameHeader.featureBits = 0;  // no feature asks for the pair set
    }
    void TearDown() override
    {
        g_GameHeader.featureBits = m_features;
        ObjectLists_Free();
        ObjectsTest::TearDown();
    }
    static void Add(CObject* o, int type, int number, int code)
    {
        CEvent& e = o->events[MakeEventKey(type, number)];
        e.codeIndex = code;
        e.owner = o->index;
    }
    int64_t m_features = -1;
};

TEST_F(ObjectLists, InheritanceAndLists)
{
    CObject* p = Object_Add(0, "p");
    CObject* q = Object_Add(1, "q");
    CObject* r = Object_Add(2, "r");  // child of q
    CObject* c = Object_Add(3, "c");  // child of p
    r->parentIndex = 1;
    c->parentIndex = 0;
    Add(p, EVENT_STEP, 0, 10);
    Add(p, EVENT_CREATE, 0, 11);
    Add(c, EVENT_CREATE, 0, 12);
    Add(p, EVENT_COLLISION, 1, 13);  // p with q
    Object_Prepare();
    // Own events win; inherited ones keep their owner.
    EXPECT_EQ(c->FindEvent(EVENT_CREATE, 0)->codeIndex, 12);
    EXPECT_EQ(c->FindEvent(EVENT_STEP, 0)->codeIndex, 10);
    EXPECT_EQ(c->FindOwnEvent(EVENT_STEP, 0), nullptr);
    EXPECT_NE(p->FindOwnEvent(EVENT_STEP, 0), nullptr);
    // The collision with q also answers for q's child r, in p and in p's child c.
    ASSERT_NE(p->FindEvent(EVENT_COLLISION, 2), nullptr);
    EXPECT_EQ(p->FindEvent(EVENT_COLLISION, 2)->codeIndex, 13);
    EXPECT_NE(c->FindEvent(EVENT_COLLISION, 2), nullptr);
    EXPECT_EQ(q->FindEvent(EVENT_COLLISION, 0), nullptr);

    ObjectLists_Init();
    EXPECT_EQ(ObjectLists_Get(EVENT_STEP, 0), (std::vector<int32_t>{0, 3}));
    EXPECT_EQ(ObjectLists_Get(EVENT_CREATE, 0), (std::vector<int32_t>{0, 3}));
    EXPECT_TRUE(ObjectLists_Get(EVENT_COLLISION, 1).empty());
    // Colliders: p, c (inherited) and the other objects q and r; no pair set without managed or
    // physics objects.
    for (CObject* o : {p, q, r, c}) EXPECT_TRUE(o->flags & OBJECT_COLLIDER) << o->name;
    EXPECT_TRUE(ObjectLists_ColPairs().empty());
    EXPECT_EQ(ObjectLists_ColliderCount(), 0);
}

TEST_F(ObjectLists, PairSetWithAManagedObject)
{
    CObject* p = Object_Add(0, "p");
    CObject* q = Object_Add(5, "q");
    q->flags |= OBJECT_MANAGED;
    Add(p, EVENT_COLLISION, 5, 1);
    Object_Prepare();
    ObjectLists_Init();
    ASSERT_EQ(ObjectLists_ColPairs().size(), 1u);
    EXPECT_EQ(*ObjectLists_ColPairs().begin(), (uint64_t{5} << 32) | 0u);
    EXPECT_EQ(ObjectLists_ColliderCount(), 1);
}

// Each type's lists reach its own highest number and no further: an event with a higher number
// is in no list, so the passes that go by the lists never fire it.
TEST_F(ObjectLists, ListsReachEachTypesHighestNumber)
{
    CObject* o = Object_Add(0, "o");
    struct Case { int type, number; bool listed; };
    const Case cases[] = {
        {EVENT_ALARM, 11, true},     {EVENT_STEP, 2, true},       {EVENT_KEYBOARD, 128, true},
        {EVENT_KEYBOARD, 129, false}, {EVENT_KEYBOARD, 186, false}, {9, 128, true},
        {9, 160, false},             {10, 128, true},             {10, 255, false},
        {EVENT_MOUSE, 128, true},     {EVENT_MOUSE, 129, false},   {EVENT_OTHER, 80, true},
        {EVENT_DRAW, 77, true},       {EVENT_DRAW, 78, false},     {13, 128, true},
        {13, 129, false},            {11, 0, false},              {EVENT_CLEANUP, 0, false},
        {EVENT_CREATE, 1, false},
    };
    for (const Case& c : cases) Add(o, c.type, c.number, 1);
    Object_Prepare();
    ObjectLists_Init();
    for (const Case& c : cases)
        EXPECT_EQ(ObjectLists_Get(c.type, c.number).size(), c.listed ? 1u : 0u) << c.type << "/" << c.number;
}

TEST_F(ObjectLists, ParentLoopDoesNotHang)
{
    CObject* a = Object_Add(0, "a");
    CObject* b = Object_Add(1, "b");
    a->parentIndex = 1;
    b->parentIndex = 0;
    Add(a, EVENT_STEP, 0, 1);
    Object_Prepare();
    EXPECT_NE(b->FindEvent(EVENT_STEP, 0), nullptr);
    EXPECT_TRUE(Object_HasAncestor(a, 1));
}
}  // namespace
