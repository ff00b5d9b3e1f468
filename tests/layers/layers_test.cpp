// The layer model: the lookup map, dynamic layers by depth, depth moves with merging, the
// element order invariant, the layer variable, copies and tilemap resizing.
#include "Files/Run/Run_Main.h"
#include "Files/Layer/Layer_Draw.h"
#include "Files/Layer/Layer_IntHashMap.h"
#include "Files/Object/Object_Class.h"
#include "layers/LayersFixture.h"

using namespace layertest;

namespace {

// The map stores pointers, so the addresses of 300 separate ints serve as values that can be told
// apart without reading them.
TEST(IntHashMapTest, InsertFindRemoveAndGrowKeepEveryEntry)
{
    // Starting at 4 forces the table to grow while it fills, so entries inserted early must
    // survive being moved. The keys are multiples of 7, which makes 3 a key that was never
    // inserted.
    IntHashMap m(4);
    std::vector<int> values(300);
    for (int k = 0; k < 300; ++k) m.Insert(k * 7, &values[static_cast<size_t>(k)]);
    EXPECT_EQ(m.Count(), 300);
    EXPECT_GE(m.Capacity(), 512);
    for (int k = 0; k < 300; ++k) EXPECT_EQ(m.Find(k * 7), &values[static_cast<size_t>(k)]) << k;
    EXPECT_EQ(m.Find(3), nullptr);
    // Removes the even k and leaves 150 entries. The lookups that follow check that the surviving
    // odd k can still be reached among the freed slots.
    for (int k = 0; k < 300; k += 2) m.Remove(k * 7);
    EXPECT_EQ(m.Count(), 150);
    for (int k = 0; k < 300; ++k) EXPECT_EQ(m.Find(k * 7), k % 2 ? &values[static_cast<size_t>(k)] : nullptr) << k;
    // Replacing a key keeps the count; removing an absent key changes nothing.
    m.Insert(7, &values[0]);
    // Key 7 is k = 1, an odd one that survived the removals, so this insert meets an existing
    // entry and must swap its pointer from values[1] to values[0].
    EXPECT_EQ(m.Find(7), &values[0]);
    EXPECT_EQ(m.Count(), 150);
    m.Remove(123456);
    EXPECT_EQ(m.Count(), 150);
    // Keys that differ only in bit 31 share a hash.
    EXPECT_EQ(IntHashMap::Hash(5), IntHashMap::Hash(static_cast<int32_t>(5u | 0x80000000u)));
}

class LayerModel : public LayersTest {
protected:
    // The depth is stored before the instance is added, because the room picks or creates the
    // dynamic layer from that field.
    CInstance* At(float depth)
    {
        CInstance* i = Make(-1);
        i->depth = depth;
        Room_AddInstanceToLayer(g_RunRoom, i);
        return i;
    }
    // Goes through the room's lookups by instance id and layer id rather than the instance's own
    // layer field, so a test can compare the two. The result is null when the room has no such
    // layer.
    CLayer* LayerOf(CInstance* i) { return Room_GetLayerById(g_RunRoom, Room_GetInstanceLayerId(g_RunRoom, i->id)); }
    // Writing the field alone leaves the instance on its old layer; the room call afterwards does
    // the move, reading the new depth from the instance.
    void SetDepth(CInstance* i, float depth)
    {
        i->depth = depth;
        Room_UpdateInstanceDepth(g_RunRoom, i);
    }
};

TEST_F(LayerModel, InstancesAtADepthShareOneDynamicLayerNewestFirst)
{
    std::vector<int32_t> ids;
    // Each new id goes to the front of the expected list, since a layer puts its newest instance
    // at the head.
    for (int k = 0; k < 100; ++k) ids.insert(ids.begin(), At(0)->id);
    auto layers = Room_LayerList(g_RunRoom);
    ASSERT_EQ(layers.size(), 1u);
    EXPECT_TRUE(layers[0]->m_dynamic);
    EXPECT_EQ(Layer_InstanceIds(layers[0]), ids);
    // Depths are truncated towards zero.
    EXPECT_EQ(LayerOf(At(0.9f)), layers[0]);
    EXPECT_EQ(LayerOf(At(-0.9f)), layers[0]);
    // Rounding down would give -4 here, and -1 for the -0.9 above.
    EXPECT_EQ(LayerOf(At(-3.7f))->m_depth, -3);
}

TEST_F(LayerModel, DepthChangeTable)
{
    struct Case {
        const char* name;
        float from, to;
        bool otherOnLayer;   // a second instance shares the starting layer
        bool targetExists;   // a dynamic layer already stands at the new depth
        bool sameLayerId;    // the instance keeps its layer's id
        size_t layerCount;   // layers in the room afterwards
    };
    // Traced by row: 0 to 10 moves the layer itself, so its id stays; 0 to 25 creates a layer and
    // the emptied one goes; 5 to 8 joins the target's layer and the one at 5 goes; in the last row
    // the second instance keeps the layer at 0 alive, giving two.
    const Case cases[] = {
        {"small move carries the whole layer", 0, 10, false, false, true, 1},
        {"move of 20 or more makes a new layer", 0, 25, false, false, false, 1},
        {"small move merges into the layer of that depth", 5, 8, false, true, false, 1},
        {"a shared layer stays for the others", 0, 10, true, false, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts with no layers, otherwise those of the row before would be counted or
        // merged into.
        Room_LayersFree(g_RunRoom);
        CInstance* target = c.targetExists ? At(c.to) : nullptr;
        CInstance* mover = At(c.from);
        if (c.otherOnLayer) At(c.from);
        // The id is taken before the move, because the starting layer may no longer exist
        // afterwards.
        const int32_t before = LayerOf(mover)->m_id;
        SetDepth(mover, c.to);
        CLayer* now = LayerOf(mover);
        ASSERT_NE(now, nullptr);
        EXPECT_EQ(now->m_depth, static_cast<int32_t>(c.to));
        EXPECT_EQ(now->m_id == before, c.sameLayerId);
        EXPECT_EQ(Room_LayerList(g_RunRoom).size(), c.layerCount);
        // The layer id kept on the instance must agree with the room's lookup after each kind of
        // move.
        EXPECT_EQ(Instance_State(mover).layer, now->m_id);
        if (target) {
            EXPECT_EQ(LayerOf(target), now);  // the layer of depth 8 keeps its id
            // The merged instance goes ahead of the one that was already there.
            EXPECT_EQ(Layer_InstanceIds(now), (std::vector<int32_t>{mover->id, target->id}));
        }
    }
}

// A lone instance moving by 1 would carry a dynamic layer along. A layer made by Room_CreateLayer
// is left in place even when that empties it.
TEST_F(LayerModel, AnInstanceOnADataLayerMovesToADynamicLayerAndTheDataLayerStays)
{
    CLayer* data = Room_CreateLayer(g_RunRoom, 0, "Objects");
    CInstance* i = Make(-1);
    Room_AddInstanceElement(g_RunRoom, data, i);
    SetDepth(i, 1);
    EXPECT_TRUE(LayerOf(i)->m_dynamic);
    EXPECT_EQ(LayerOf(i)->m_depth, 1);
    // The different capital shows that the lookup by name ignores case.
    EXPECT_EQ(Room_GetLayerByName(g_RunRoom, "objects"), data);
    EXPECT_EQ(data->m_count, 0);
}

TEST_F(LayerModel, ElementOrderIsActiveInstancesThenOthersThenDeactivated)
{
    CLayer* l = Room_CreateLayer(g_RunRoom, 0, "L");
    CInstance* a = Make(-1);
    CInstance* b = Make(-1);
    Room_AddInstanceElement(g_RunRoom, l, a);
    Room_AddInstanceElement(g_RunRoom, l, b);
    auto* sprite = Layer_NewElement(LAYER_ELEMENT_SPRITE);
    Room_AddElementToLayer(g_RunRoom, l, sprite, false);
    auto* tile = Layer_NewElement(LAYER_ELEMENT_TILE);
    Room_AddElementToLayer(g_RunRoom, l, tile, false);
    // Within its group a newer element goes first: b before a, and the tile before the sprite.
    // Instances stay ahead of both.
    EXPECT_EQ(Room_DumpLayers(g_RunRoom), "0 L: i" + std::to_string(b->id) + " i" + std::to_string(a->id) + " t s\n");
    // Deactivating moves an instance to the tail, activating back to the head.
    a->m_flags |= INSTANCE_DEACTIVATED;
    // The call takes no state of its own, so the flag has to be changed before it.
    Layer_UpdateInstanceActive(g_RunRoom, a);
    EXPECT_EQ(Room_DumpLayers(g_RunRoom), "0 L: i" + std::to_string(b->id) + " t s i" + std::to_string(a->id) + "\n");
    // A new element still goes after the active instances, before the deactivated one.
    Room_AddElementToLayer(g_RunRoom, l, Layer_NewElement(LAYER_ELEMENT_BACKGROUND), false);
    EXPECT_EQ(Room_DumpLayers(g_RunRoom), "0 L: i" + std::to_string(b->id) + " b t s i" + std::to_string(a->id) + "\n");
    a->m_flags &= ~INSTANCE_DEACTIVATED;
    Layer_UpdateInstanceActive(g_RunRoom, a);
    // Reactivation puts a at the very head, so it now precedes b instead of returning to its old
    // place.
    EXPECT_EQ(Room_DumpLayers(g_RunRoom), "0 L: i" + std::to_string(a->id) + " i" + std::to_string(b->id) + " b t s\n");
}

TEST_F(LayerModel, LayerDepthMovesWithoutMergeAndIdsAboveTheData)
{
    // Ids up to 500 count as taken by the data, so layers created at run time are numbered from
    // above that.
    Layer_SetLastDataId(500);
    CLayer* p = Room_CreateLayer(g_RunRoom, 5, "P");
    CLayer* q = Room_CreateLayer(g_RunRoom, 5, "Q");
    CLayer* m = Room_CreateLayer(g_RunRoom, 10, "M");
    CLayer* n = Room_CreateLayer(g_RunRoom, 0, "N");
    EXPECT_GT(p->m_id, 500);
    EXPECT_GT(q->m_id, p->m_id);
    // Joins the names in list order, which runs from the lowest depth to the highest.
    auto names = [&] {
        std::string s;
        for (CLayer* l : Room_LayerList(g_RunRoom)) s += l->m_name;
        return s;
    };
    EXPECT_EQ(names(), "NPQM");  // equal depths keep creation order
    Room_SetLayerDepth(g_RunRoom, m, 5, false);
    EXPECT_EQ(names(), "NMPQ");  // moved up: before the layers of that depth
    Room_SetLayerDepth(g_RunRoom, n, 5, false);
    // All four layers now stand at depth 5 and remain separate, unlike the dynamic layers that an
    // instance's depth change merges.
    EXPECT_EQ(names(), "MPQN");  // moved down: after them
}

TEST_F(LayerModel, RemovingElementsAndDestroyingLayers)
{
    CLayer* dyn = Room_CreateDynamicLayer(g_RunRoom, 7);
    const int32_t id = Room_AddElementToLayer(g_RunRoom, dyn, Layer_NewElement(LAYER_ELEMENT_SPRITE), false);
    Room_RemoveElement(g_RunRoom, 999999, true);  // no such element: nothing changes
    EXPECT_EQ(dyn->m_count, 1);
    Room_RemoveElement(g_RunRoom, id, false);
    // The last argument of Room_RemoveElement decides whether a dynamic layer left empty is
    // destroyed with its last element.
    EXPECT_EQ(Room_GetLayerById(g_RunRoom, dyn->m_id), dyn);  // empty, kept without the flag
    const int32_t again = Room_AddElementToLayer(g_RunRoom, dyn, Layer_NewElement(LAYER_ELEMENT_SPRITE), false);
    // The next removal destroys the layer, so its id is copied first and dyn must not be read
    // after it.
    const int32_t dynId = dyn->m_id;
    Room_RemoveElement(g_RunRoom, again, true);
    EXPECT_EQ(Room_GetLayerById(g_RunRoom, dynId), nullptr);
    EXPECT_TRUE(Room_LayerList(g_RunRoom).empty());
    EXPECT_EQ(Room_GetElementById(g_RunRoom, again), nullptr);
}

TEST_F(LayerModel, LayerVariableMovesTheInstanceBetweenLayers)
{
    CInstance* a = At(0);
    CLayer* top = Room_CreateLayer(g_RunRoom, -100, "Top");
    RValue v;
    // The variable takes a layer id as a real number, and the instance's depth then follows that
    // layer.
    RValue_FromReal(&v, top->m_id);
    Variable_SetValue(a, BuiltinVar_Find("layer"), BUILTIN_VAR_NO_INDEX, &v);
    EXPECT_EQ(LayerOf(a), top);
    EXPECT_EQ(a->depth, -100);
    EXPECT_EQ(Room_LayerList(g_RunRoom).size(), 1u);  // the empty dynamic layer went away
}

TEST_F(LayerModel, CopyReversesElementOrderAndDropsTheDynamicFlag)
{
    CLayer* l = Room_CreateDynamicLayer(g_RunRoom, 3);
    // Adds three consecutive element kinds. Each goes to the head, so with the tilemap added last
    // the source reads m p m s, the reverse of creation.
    for (int k = 0; k < 3; ++k) Room_AddElementToLayer(g_RunRoom, l, Layer_NewElement(LAYER_ELEMENT_SPRITE + k), false);
    auto* t = static_cast<CLayerTilemapElement*>(Layer_NewElement(LAYER_ELEMENT_TILEMAP));
    t->Resize(2, 2);
    t->m_pTiles[3] = 9;
    // A value unlike the default, so the check below can tell a copied mask from a fresh one.
    t->m_tileMask = 1;
    Room_AddElementToLayer(g_RunRoom, l, t, false);
    const std::string source = Room_DumpLayers(g_RunRoom);
    CRoom once, twice;
    Room_CopyLayers(&once, g_RunRoom);
    // Copying the copy reverses the elements a second time, which brings back the source order.
    Room_CopyLayers(&twice, &once);
    auto copied = Room_LayerList(&once);
    ASSERT_EQ(copied.size(), 1u);
    EXPECT_EQ(copied[0]->m_id, l->m_id);
    EXPECT_FALSE(copied[0]->m_dynamic);
    EXPECT_EQ(source, "3 (dyn): m p m s\n");
    EXPECT_EQ(Room_DumpLayers(&once), "3 -: s m p m\n");
    EXPECT_EQ(Room_DumpLayers(&twice), "3 -: m p m s\n");
    // Copies keep their element ids, so the source's id finds the counterpart in the other room.
    auto* ct = static_cast<CLayerTilemapElement*>(Room_GetElementById(&once, t->m_id));
    ASSERT_NE(ct, nullptr);
    EXPECT_NE(ct->m_pTiles, t->m_pTiles);  // cells are owned copies
    EXPECT_EQ(ct->m_pTiles[3], 9u);
    EXPECT_EQ(ct->m_tileMask, 0x7FFFFFFFu);  // the mask is not carried
    Room_LayersFree(&once);
    Room_LayersFree(&twice);
}

TEST_F(LayerModel, TilemapResize)
{
    auto* t = static_cast<CLayerTilemapElement*>(Layer_NewElement(LAYER_ELEMENT_TILEMAP));
    t->Resize(3, 2);
    for (int k = 0; k < 6; ++k) t->m_pTiles[k] = static_cast<uint32_t>(k + 1);
    uint32_t* cells = t->m_pTiles;
    t->Resize(3, 2);
    EXPECT_EQ(t->m_pTiles, cells);  // same size: untouched
    t->Resize(2, 3);
    // The cells were rows 1 2 3 and 4 5 6. Cells keep their column and row: the third column is
    // cut off and the new third row is zero.
    EXPECT_EQ(std::vector<uint32_t>(t->m_pTiles, t->m_pTiles + 6), (std::vector<uint32_t>{1, 2, 4, 5, 0, 0}));
    t->Resize(0, 0);
    // A size of zero is raised to 1 on both axes, so the top-left cell survives.
    EXPECT_EQ(t->m_mapWidth, 1);
    EXPECT_EQ(t->m_mapHeight, 1);
    EXPECT_EQ(t->m_pTiles[0], 1u);
    // The tilemap was never added to a layer, so the test has to release it itself.
    Layer_ReleaseElement(t);
}

TEST_F(LayerModel, LayersAreOffWithMajorVersionOne)
{
    Layer_SetEnabledOverride(0);
    CInstance* i = Make(-1);
    Room_StartLayers(g_RunRoom);
    Room_AddInstanceToLayer(g_RunRoom, i);
    EXPECT_TRUE(Room_LayerList(g_RunRoom).empty());
    // With layers off, adding the instance creates no layer and leaves its flag clear.
    EXPECT_FALSE(i->m_flags & INSTANCE_ON_LAYER);
}

// The single-instance shortcut of a draw event is for one object with one instance. With two
// objects that have the event, the second without instances, the event walks every visible
// layer: the hooks of the layer without instances run too, the instance is performed once.
TEST_F(LayerModel, TheDrawShortcutCountsEveryObjectThatHasTheEvent)
{
    // Static, because the hooks are plain function pointers and their lambdas can't capture a
    // local. It outlives the test body, hence the clear.
    static std::vector<std::string> heard;
    heard.clear();
    CObject* a = Object_Add(0, "a");
    CObject* b = Object_Add(1, "b");
    CEvent event;
    event.codeIndex = 1;
    a->events[MakeEventKey(8, 64)] = event;
    b->events[MakeEventKey(8, 64)] = event;
    CLayer* inst = Room_CreateLayer(g_RunRoom, 0, "Inst");
    Room_CreateLayer(g_RunRoom, 10, "Other");
    // Object 0 gets the one instance; object 1 has the same event but none.
    CInstance* i = Make(0);
    i->m_flags |= INSTANCE_VISIBLE;
    Room_AddInstanceElement(g_RunRoom, inst, i);
    // The hooks are globals, so they are put back after the draw for the tests that follow.
    auto* savedBegin = g_pfnLayerBegin;
    auto* savedExecute = g_pfnEventExecute;
    g_pfnLayerBegin = [](CLayer* layer, int, int) { heard.push_back(layer->m_name); };
    g_pfnEventExecute = [](int32_t, CInstance*, CInstance*, int, int number) { heard.push_back("event " + std::to_string(number)); };
    const float rect[4] = {0, 0, 64, 64};
    DrawEventOverLayers(rect, 8, 64);
    g_pfnLayerBegin = savedBegin;
    g_pfnEventExecute = savedExecute;
    // The greater depth is drawn first, so Other at 10 comes before Inst at 0, and the event
    // follows the begin hook of the layer holding the instance.
    EXPECT_EQ(heard, (std::vector<std::string>{"Other", "Inst", "event 64"}));
}

}  // namespace
