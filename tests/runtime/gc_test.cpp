// Garbage collector: reachability from the roots, remembered sets and generations, the dispose
// pass, compaction, weak references, the enable switch and the request, and stress runs over a
// randomly mutated object graph (every collection kind, incremental steps, with and without the
// collector thread, and a collection at every allocation) that check no live object is freed.
#include "runtime_fixture.h"

#include "Files/Function/Function_Variable.h"

#include <algorithm>
#include <random>
#include <unordered_map>

namespace {

// An object counts as alive only if its own index leads back to it in the object table. Null, a
// negative index, or a slot that is empty or holds another object all give false.
bool Alive(ZKObjectBase* object)
{
    return object && object->m_gcIndex >= 0 && GCObjectTable_Get(object->m_gcIndex) == object;
}

// The generation for new objects is global state, so it is set for this one allocation and put
// back to 0; otherwise later allocations would land in the wrong generation. The result is not
// rooted: the caller must push it or link it before a collection if it is to survive.
ZKObjectBase* NewStruct(int generation = 0)
{
    GC_SetNewObjectGeneration(generation);
    ZKObjectBase* o = ZKObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    GC_SetNewObjectGeneration(0);
    return o;
}

class GCTest : public RuntimeTest {
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        // The root count is noted before the test pushes anything, so TearDown can drop every root
        // the test added without popping them one by one.
        m_rootBase = GCRoots_Count();
        g_ErrorHeadless = false;  // a headless run skips full collections
        GC_Reset();
        g_GCStepEnabled = true;
        // Tests start without the collector thread; the stress cases that want it turn it on
        // themselves.
        g_GCMultithread = false;
        g_GCTargetMicros = 100;
    }
    void TearDown() override
    {
        // Cutting the roots back comes before the closing GC_Collect, so that whatever the test
        // rooted is no longer held by the root list and can go with the rest.
        GCRoots_SetCount(m_rootBase);
        GC_SetStressMode(GC_STRESS_OFF);
        GC_StopThread();
        g_GCMultithread = true;
        g_GCStepEnabled = true;
        g_GCTargetMicros = 100;
        // The dispose tests set this to true. It is reset before the closing collection, not after
        // it.
        g_GameRunning = false;
        GC_Collect();
        RuntimeTest::TearDown();
    }
    int m_rootBase = 0;
};

}  // namespace

TEST_F(GCTest, UnreachableObjectsAreCollectedAndRootedOnesKept)
{
    ZKObjectBase* rooted = NewStruct();
    GCRoots_Push(rooted);
    ZKObjectBase* child = NewStruct();
    // The child is never pushed as a root, so its survival shows that marking follows members.
    rooted->AddObject("child", child);
    ZKObjectBase* garbage = NewStruct();
    ZKObjectBase* garbageChild = NewStruct();
    // This child does have an owner, but the owner is unreachable itself: being referenced is not
    // enough to survive.
    garbage->AddObject("child", garbageChild);

    GC_Collect();
    EXPECT_TRUE(Alive(rooted));
    EXPECT_TRUE(Alive(child));
    EXPECT_FALSE(Alive(garbage));
    EXPECT_FALSE(Alive(garbageChild));
}

TEST_F(GCTest, YoungObjectStoredOnlyInAnOlderObjectSurvivesItsGenerationsCollection)
{
    // Neither object is pushed as a root. What must keep the young one alive is the record made
    // when it is stored in the older one.
    ZKObjectBase* old = NewStruct(2);
    ZKObjectBase* young = NewStruct(0);
    old->AddObject("young", young);
    // The edge runs from generation 2 down to 0. The set of generation 0 records the target, while
    // the set of generation 1 records the older owner, so the collections of 0 and of 0 to 1 below
    // each have an entry to start from.
    EXPECT_TRUE(GCGeneration_IsRemembered(0, young));
    EXPECT_TRUE(GCGeneration_IsRemembered(1, old));

    GC_CollectGenerations(0);
    EXPECT_TRUE(Alive(young));
    GC_CollectGenerations(1);
    EXPECT_TRUE(Alive(young));
    EXPECT_TRUE(Alive(old));  // older generations are not swept by younger collections
}

TEST_F(GCTest, YoungerCollectionsNeverFreeOlderGenerations)
{
    // Both objects are garbage from the start; only their generation decides which call frees
    // them. Collecting 0 spares both, collecting up to 2 takes the one in generation 1, and
    // collecting up to 4 takes the one in generation 3.
    ZKObjectBase* g1 = NewStruct(1);
    ZKObjectBase* g3 = NewStruct(3);
    GC_CollectGenerations(0);
    EXPECT_TRUE(Alive(g1));
    GC_CollectGenerations(2);
    EXPECT_FALSE(Alive(g1));
    EXPECT_TRUE(Alive(g3));
    GC_CollectGenerations(4);
    EXPECT_FALSE(Alive(g3));
}

TEST_F(GCTest, PromotionAndCompactionKeepOrderWithoutGaps)
{
    ZKObjectBase* holder = NewStruct();
    GCRoots_Push(holder);
    std::vector<ZKObjectBase*> kept;
    char name[32];
    for (int i = 0; i < 300; ++i) {
        ZKObjectBase* o = NewStruct();
        // Indices 0, 3, 6 up to 297 are kept, which makes 100 survivors with two garbage objects
        // between neighbours. Sweeping therefore leaves holes all along the table that compaction
        // has to close.
        if (i % 3 == 0) {
            std::snprintf(name, sizeof name, "k%d", i);
            holder->AddObject(name, o);
            kept.push_back(o);
        }
    }
    GC_CollectGenerations(2);
    // Starts at 1 because each survivor is compared with the one before it: allocation order must
    // still be index order after the move.
    for (size_t i = 1; i < kept.size(); ++i) {
        ASSERT_TRUE(Alive(kept[i]));
        EXPECT_LT(kept[i - 1]->m_gcIndex, kept[i]->m_gcIndex);
        EXPECT_EQ(kept[i]->m_generation, 1);  // promoted from 0
    }
    // Walks every table slot from the first survivor to the last. A slot left empty by a freed
    // neighbour would show up here as null.
    for (int i = kept.front()->m_gcIndex; i <= kept.back()->m_gcIndex; ++i)
        EXPECT_NE(GCObjectTable_Get(i), nullptr) << "gap at " << i;
}

namespace {
// The disposer is a plain function pointer and can capture nothing, so it reports to the test
// through these globals.
int g_disposeCalls = 0;
ZKObjectBase* g_disposeSelf = nullptr;
void F_Dispose(RValue&, CInstance* self, CInstance*, int, RValue*)
{
    ++g_disposeCalls;
    // Self arrives typed as an instance although the object is a struct; the test only compares
    // the address.
    g_disposeSelf = reinterpret_cast<ZKObjectBase*>(self);
}
}  // namespace

TEST_F(GCTest, DisposeRunsOnceThenTheObjectIsFreedByALaterCollection)
{
    Variable_FindOrAddSlot("@@Dispose@@");
    g_GameRunning = true;
    g_disposeCalls = 0;
    ZKObjectBase* object = NewStruct();
    ScopedValue method;
    RValue_NewMethodObject(method.v);
    // Points the method straight at the native function, so running the object's disposer lands in
    // F_Dispose.
    static_cast<CScriptRef*>(method.v.pObj)->m_builtin = F_Dispose;
    object->AddRValue("@@Dispose@@", &method.v);

    int counter = g_GCCollectionCounter;
    GC_Collect();
    EXPECT_EQ(g_disposeCalls, 1);
    EXPECT_EQ(g_disposeSelf, object);
    EXPECT_TRUE(Alive(object));  // that collection was abandoned
    // It still counts and chooses the next generation: automatic steps never collect the
    // oldest generation.
    EXPECT_EQ(g_GCCollectionCounter, counter + 1);
    EXPECT_LE(GC_NextGeneration(), 3);
    // The disposer has already run, so this pass frees the object without calling it again: the
    // count stays at 1.
    GC_Collect();
    EXPECT_EQ(g_disposeCalls, 1);
    EXPECT_FALSE(Alive(object));
}

namespace {
// The error leaves as a ZKKSLException, which unwinds through the collection that called the
// disposer.
void F_ThrowingDispose(RValue&, CInstance*, CInstance*, int, RValue*)
{
    Runtime_Error("dispose failed");
}
}  // namespace

TEST_F(GCTest, ADisposerThatThrowsLeavesTheCollectorUsable)
{
    Variable_FindOrAddSlot("@@Dispose@@");
    g_GameRunning = true;
    ZKObjectBase* object = NewStruct();
    ScopedValue method;
    RValue_NewMethodObject(method.v);
    static_cast<CScriptRef*>(method.v.pObj)->m_builtin = F_ThrowingDispose;
    object->AddRValue("@@Dispose@@", &method.v);
    // Taken before the collection, to show that unwinding leaves no extra roots behind.
    int roots = GCRoots_Count();

    EXPECT_THROW(GC_CollectGenerations(4), ZKKSLException);
    EXPECT_FALSE(GC_InProgress());
    EXPECT_EQ(GCRoots_Count(), roots);
    EXPECT_TRUE(Alive(object));
    // The disposer ran once; the next collection frees the object.
    ZKObjectBase* garbage = NewStruct();
    GC_CollectGenerations(4);
    EXPECT_FALSE(Alive(object));
    EXPECT_FALSE(Alive(garbage));
}

TEST_F(GCTest, WeakReferenceIsClearedWhenItsTargetIsCollected)
{
    ZKObjectBase* target = NewStruct();
    CWeakRef* ref = CWeakRef_Create(target);
    // Only the reference is rooted, not its target: if a weak reference kept its target alive, the
    // target would survive here.
    GCRoots_Push(ref);
    GC_Collect();
    EXPECT_TRUE(Alive(ref));
    EXPECT_EQ(ref->m_target, nullptr);

    ZKObjectBase* liveTarget = NewStruct();
    GCRoots_Push(liveTarget);
    // The reverse arrangement: the target is rooted and the reference is not.
    CWeakRef* liveRef = CWeakRef_Create(liveTarget);
    GC_Collect();
    // A weak reference lives as long as its target.
    EXPECT_TRUE(Alive(liveRef));
    EXPECT_EQ(liveRef->m_target, liveTarget);
    EXPECT_TRUE(Alive(liveTarget));
}

TEST_F(GCTest, DisabledStepDoesNothingButARequestStillCollects)
{
    ZKObjectBase* garbage = NewStruct();
    g_GCStepEnabled = false;
    int counter = g_GCCollectionCounter;
    // An argument of -1 asks for the automatic step, which obeys the enable switch. The unchanged
    // counter shows that no collection took place.
    GC_CollectGenerations(-1);
    EXPECT_EQ(g_GCCollectionCounter, counter);
    EXPECT_TRUE(Alive(garbage));
    // The switch stays off; the request alone makes the next step collect.
    GC_RequestCollect();
    GC_CollectGenerations(-1);
    EXPECT_FALSE(Alive(garbage));
    EXPECT_EQ(g_GCCollectionCounter, counter + 1);
}

TEST_F(GCTest, StatisticsOfTheFirstCollectionBecomeTheReference)
{
    ZKObjectBase* holder = NewStruct();
    GCRoots_Push(holder);
    holder->AddObject("a", NewStruct());
    // This struct is held by nothing and accounts for the one object that must be collected, while
    // the holder and its member account for the two touched. The checks are lower bounds, so other
    // objects in the runtime do not upset them.
    NewStruct();
    GC_CollectGenerations(1);
    GCStats stats;
    GC_GetStats(&stats);
    EXPECT_TRUE(stats.valid);
    EXPECT_EQ(stats.generationCollected, 1);
    EXPECT_EQ(stats.numGenerations, 5);
    EXPECT_GE(stats.objectsTouched, 2);
    EXPECT_GE(stats.objectsCollected, 1);
}

TEST_F(GCTest, IncrementalMarkingSpansStepsAndResumes)
{
    // With no time budget a step gives up early, so marking this graph has to stretch over several
    // calls.
    g_GCTargetMicros = 0;
    ZKObjectBase* holder = NewStruct();
    GCRoots_Push(holder);
    char name[32];
    ZKObjectBase* previous = holder;
    for (int i = 0; i < 2000; ++i) {
        ZKObjectBase* o = NewStruct();
        std::snprintf(name, sizeof name, "n%d", i % 7);
        // Builds a chain in which each struct is reachable only through the one before it. The
        // last is the deepest, so finding it alive at the end shows that marking resumed where it
        // had stopped. The names repeat from n0 to n6.
        previous->AddObject(name, o);
        previous = o;
    }
    int steps = 0;
    GC_CollectGenerations(-1);
    ++steps;
    // The cap turns a collection that never finishes into a failed check instead of a hang.
    while (GC_InProgress() && steps < 10000) {
        GC_CollectGenerations(-1);
        ++steps;
    }
    EXPECT_GT(steps, 1);
    EXPECT_FALSE(GC_InProgress());
    EXPECT_TRUE(Alive(previous));
}

TEST_F(GCTest, AMethodRecreatedByACloneDuringMarkingIsMarkedByLaterCollections)
{
    // Many roots first, then a method bound to its struct as the last root: one short step of an
    // incremental collection leaves the method on the mark stack when the struct is cloned.
    g_GCTargetMicros = 0;
    for (int i = 0; i < 200; ++i) GCRoots_Push(NewStruct());
    ZKObjectBase* source = NewStruct();
    GCRoots_Push(source);
    RValue method;
    RValue_SetUndefined(&method);
    RValue_NewMethodObject(method);
    CScriptRef* own = static_cast<CScriptRef*>(method.pObj);
    ScriptRef_Bind(own, source);
    source->AddObject("own", own);
    RValue_Free(&method);
    GCRoots_Push(own);
    GC_CollectGenerations(-1);
    ASSERT_TRUE(GC_InProgress());
    // The case depends on this state: the method must still be waiting on the mark stack when its
    // struct is cloned.
    ASSERT_TRUE(own->m_flags & OBJECT_FLAG_GREY);

    RValue from, copy;
    // The value is filled in by hand and only borrows the struct: it takes no reference, and so it
    // is not freed at the end.
    from.pObj = source;
    from.flags = 0;
    from.kind = VALUE_OBJECT;
    RValue_SetUndefined(&copy);
    Variable_CloneValue(&copy, nullptr, nullptr, &from, 128);
    ASSERT_EQ(RValue_Kind(&copy), VALUE_OBJECT);
    GCRoots_Push(copy.pObj);
    RValue* cell = copy.pObj->FindOwnVar(Variable_FindSlot("own"));
    ASSERT_TRUE(cell && RValue_Kind(cell) == VALUE_OBJECT);
    ZKObjectBase* rebound = cell->pObj;
    // Cloning must create a new method bound to the copy; sharing the original would leave it
    // bound to the source struct.
    ASSERT_NE(rebound, own);
    EXPECT_EQ(static_cast<CScriptRef*>(rebound)->m_boundSelf.pObj, copy.pObj);

    // Lets the collection that was under way during the clone run to its end before the flag is
    // checked.
    for (int steps = 0; GC_InProgress() && steps < 10000; ++steps) GC_CollectGenerations(-1);
    // The copy was never on the mark stack: it must not look as if it were, or no later
    // collection would mark it and it would be freed while the copy still holds it.
    ASSERT_FALSE(rebound->m_flags & OBJECT_FLAG_GREY);
    g_GCTargetMicros = 100;
    GC_Collect();
    EXPECT_TRUE(Alive(rebound));
    RValue_Free(&copy);
}

// ---- stress ------------------------------------------------------------------------------------

namespace {

// A randomly mutated object graph mirrored by a shadow graph: after every collection step all
// nodes reachable in the shadow must still be registered and hold their id.
class GraphStress {
public:
    // A fixed seed replays the same mutations. The root is the one node pushed to the collector's
    // roots, so every other node lives only through edges.
    explicit GraphStress(unsigned seed) : m_rng(seed)
    {
        m_root = NewStruct();
        GCRoots_Push(m_root);
        Node root;
        root.object = m_root;
        root.id = 0;
        root.isArray = false;
        m_nodes[m_root] = root;
        m_root->AddReal("id", 0);
    }

    // Makes one change to the graph: of ten equally likely draws, 0 to 4 attach a new node, 5 to 7
    // link an existing one and 8 to 9 clear an edge. Both ends come from the reachable list, so a
    // node that may have been freed is never touched.
    void Step()
    {
        std::uniform_int_distribution<int> op(0, 9);
        int kind = op(m_rng);
        std::vector<ZKObjectBase*> live = Reachable();
        ZKObjectBase* from = live[Pick(live.size())];
        int edge = Pick(kEdges);
        if (kind <= 4) {
            SetEdge(from, edge, NewNode());
        } else if (kind <= 7) {
            // The target may be the source itself or one of its ancestors, so self-links and
            // cycles arise and the collector has to cope with them.
            SetEdge(from, edge, live[Pick(live.size())]);
        } else {
            SetEdge(from, edge, nullptr);
        }
        // Forgets cut-off nodes at once, since the next collection may free them and the map holds
        // bare pointers.
        DropUnreachable();
    }

    // Every reachable node is registered and intact.
    void Verify()
    {
        for (ZKObjectBase* o : Reachable()) {
            // Registration is checked before the contents are read. A failed assertion returns
            // from this function only, so the caller has to test for it.
            ASSERT_TRUE(Alive(o)) << "live node " << m_nodes[o].id << " was freed";
            const Node& n = m_nodes[o];
            if (n.isArray) {
                auto* array = static_cast<RefDynamicArrayOfRValue*>(o);
                // An array node has five elements: 0 to 3 are the edges and 4 is the id.
                ASSERT_EQ(Array_Length(array), kEdges + 1);
                ASSERT_EQ(Array_ElementAt(array, kEdges)->val, (double)n.id);
            } else {
                RValue* id = ZKObjectBase_FindVarByName(o, "id");
                ASSERT_NE(id, nullptr);
                ASSERT_EQ(id->val, (double)n.id);
            }
        }
    }

    size_t LiveCount() { return Reachable().size(); }

private:
    static constexpr int kEdges = 4;
    struct Node {
        ZKObjectBase* object;
        int id;
        bool isArray;
        ZKObjectBase* edges[kEdges] = {nullptr, nullptr, nullptr, nullptr};
    };

    // The distribution includes both ends, hence n - 1. The size must be at least 1, which holds
    // for the reachable list because it always contains the root.
    size_t Pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(m_rng); }

    // Every third id (3, 6, 9 and so on) becomes an array and the rest become structs, so edges
    // run between both kinds. The node is unreachable until SetEdge links it.
    ZKObjectBase* NewNode()
    {
        int id = ++m_nextId;
        Node n;
        n.id = id;
        if (id % 3 == 0) {
            RValue value;
            RValue_SetUndefined(&value);
            RefDynamicArrayOfRValue* array = RValue_AssignNewArray(&value, kEdges + 1);
            for (int i = 0; i < kEdges; ++i) RValue_SetUndefined(Array_ElementAt(array, i));
            RValue_FromReal(Array_ElementAt(array, kEdges), id);
            // The value's reference is dropped: the array lives through the graph only.
            RValue_Free(&value);
            n.object = array;
            n.isArray = true;
        } else {
            ZKObjectBase* o = NewStruct();
            o->AddReal("id", id);
            n.object = o;
            n.isArray = false;
        }
        m_nodes[n.object] = n;
        return n.object;
    }

    // Changes the real object and then its shadow entry. The two must stay in step, or Verify
    // would look for nodes the collector was right to free.
    void SetEdge(ZKObjectBase* from, int edge, ZKObjectBase* to)
    {
        Node& n = m_nodes[from];
        char name[8];
        std::snprintf(name, sizeof name, "e%d", edge);
        if (n.isArray) {
            RValue* cell = Array_ElementAt(static_cast<RefDynamicArrayOfRValue*>(from), edge);
            // The old value is released before the fields are overwritten; otherwise a reference
            // to an array held there would never be given back.
            RValue_AssignUndefined(cell);
            if (to) {
                bool array = m_nodes[to].isArray;
                // The cell is written field by field, so the bookkeeping has to be done by hand:
                // an array target gains a reference, and the write barrier tells the collector
                // about the new edge.
                cell->ptr = to;
                cell->flags = 0;
                cell->kind = array ? VALUE_ARRAY : VALUE_OBJECT;
                if (array) Array_AddRef(static_cast<RefDynamicArrayOfRValue*>(to));
                GC_WriteBarrier(from, to);
            }
        } else if (to) {
            if (m_nodes[to].isArray) {
                RValue value;
                value.pArray = static_cast<RefDynamicArrayOfRValue*>(to);
                value.flags = 0;
                value.kind = VALUE_ARRAY;
                from->AddRValue(name, &value);
            } else {
                from->AddObject(name, to);
            }
        } else {
            RValue* cell = ZKObjectBase_FindVarByName(from, name);
            // A struct that was never given this edge has no such variable, and then there is
            // nothing to clear.
            if (cell) RValue_AssignUndefined(cell);
        }
        n.edges[edge] = to;
    }

    std::vector<ZKObjectBase*> Reachable()
    {
        // The list is both result and work queue: the loop goes by index because it grows while
        // being read. The seen map stops cycles, so a root and a child that point at each other
        // give just those two. The order depends only on the edges, not on addresses, which keeps
        // runs repeatable.
        std::vector<ZKObjectBase*> out{m_root};
        std::unordered_map<ZKObjectBase*, bool> seen{{m_root, true}};
        for (size_t i = 0; i < out.size(); ++i) {
            for (ZKObjectBase* e : m_nodes[out[i]].edges) {
                if (e && !seen[e]) {
                    seen[e] = true;
                    out.push_back(e);
                }
            }
        }
        return out;
    }

    void DropUnreachable()
    {
        std::vector<ZKObjectBase*> live = Reachable();
        std::unordered_map<ZKObjectBase*, bool> keep;
        for (ZKObjectBase* o : live) keep[o] = true;
        for (auto it = m_nodes.begin(); it != m_nodes.end();) {
            // Erasing returns the next iterator, so the loop advances only when the entry is kept.
            if (!keep.count(it->first)) it = m_nodes.erase(it);
            else ++it;
        }
    }

    std::mt19937 m_rng;
    ZKObjectBase* m_root;
    std::unordered_map<ZKObjectBase*, Node> m_nodes;
    int m_nextId = 0;
};

struct StressCase {
    const char* name;
    bool thread;       // collector thread frees what is swept
    bool incremental;  // per-frame steps with no time budget (marking spans steps)
    GCStressMode mode; // collections at every step or allocation
};

// Each parameter set gets the full GCTest setup and teardown, including stopping the collector
// thread.
class GCStressTest : public GCTest, public ::testing::WithParamInterface<StressCase> {};

}  // namespace

TEST_P(GCStressTest, LiveObjectsAreNeverFreed)
{
    const StressCase& c = GetParam();
    if (c.thread) {
        g_GCMultithread = true;
        GC_StartThread();
    }
    if (c.incremental) g_GCTargetMicros = 0;
    GraphStress graph(1234u);
    // The choice of collection has its own generator, so it does not disturb the graph's draws:
    // cases go through the same sequence of mutations however they collect.
    std::mt19937 rng(99u);
    const int steps = c.mode == GC_STRESS_ALLOCATION ? 400 : 2500;
    // Set after the graph is built, so creating its root is not subject to forced collections.
    GC_SetStressMode(c.mode);
    for (int i = 0; i < steps; ++i) {
        graph.Step();
        // Allocation mode matches none of these branches: its collections come from the
        // allocations inside the graph step.
        if (c.mode == GC_STRESS_STEP) {
            GC_CollectGenerations(-1);
        } else if (c.incremental) {
            GC_CollectGenerations(-1);
        } else if (c.mode == GC_STRESS_OFF) {
            // Every kind of collection: the generational step and explicit generations.
            int n = std::uniform_int_distribution<int>(-1, 4)(rng);
            GC_CollectGenerations(n);
        }
        graph.Verify();
        // A fatal failure ends only Verify, so the loop has to stop itself before it works on a
        // damaged graph.
        if (HasFatalFailure()) return;
    }
    GC_SetStressMode(GC_STRESS_OFF);
    GC_Collect();
    graph.Verify();
    // A graph shrunk to its root would make the last check almost empty.
    EXPECT_GT(graph.LiveCount(), 1u);
}

// The case name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Modes, GCStressTest,
    ::testing::Values(StressCase{"generational", false, false, GC_STRESS_OFF},
                      StressCase{"generational_thread", true, false, GC_STRESS_OFF},
                      StressCase{"incremental", false, true, GC_STRESS_OFF},
                      StressCase{"incremental_thread", true, true, GC_STRESS_OFF},
                      StressCase{"every_step", false, false, GC_STRESS_STEP},
                      StressCase{"every_step_thread", true, false, GC_STRESS_STEP},
                      StressCase{"every_allocation", false, false, GC_STRESS_ALLOCATION}),
    [](const ::testing::TestParamInfo<StressCase>& info) { return std::string(info.param.name); });
