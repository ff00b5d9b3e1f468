// Least room layers: the "Instances" layer at room start, dynamic layers by depth, the layer
// built-in variable, and instance elements.
#include "Files/Layer/Layer_Room.h"
#include "objects/ObjectsFixture.h"

using namespace objtest;

namespace {
class Layers : public ObjectsTest {
protected:
    void TearDown() override
    {
        Room_LayersFree(g_RunRoom);
        ObjectsTest::TearDown();
    }
    double Read(CInstance* inst, const char* name)
    {
        RValue out;
        RValue_SetUnset(&out);
        BuiltinVar_Get(inst, BuiltinVar_Find(name), BUILTIN_VAR_NO_INDEX, &out);
        return Real(out);
    }
    void Write(CInstance* inst, const char* name, double d)
    {
        RValue v;
        RValue_FromReal(&v, d);
        Variable_SetValue(inst, BuiltinVar_Find(name), BUILTIN_VAR_NO_INDEX, &v);
    }
};

TEST_F(Layers, RoomStartPutsInstancesOnTheInstancesLayer)
{
    CInstance* a = Make(-1);
    CInstance* b = Make(-1);
    Room_StartLayers(g_RunRoom);
    CLayer* instances = Room_GetLayerByName(g_RunRoom, "instances");  // names compare without case
    ASSERT_NE(instances, nullptr);
    EXPECT_EQ(Layer_InstanceIds(instances), (std::vector<int32_t>{a->id, b->id}));
    EXPECT_EQ(Read(a, "layer"), instances->m_id);
    EXPECT_EQ(Room_GetElementLayerId(g_RunRoom, b->id), instances->m_id);
    // Adding the same instance twice keeps one element.
    Room_AddInstanceElement(g_RunRoom, instances, a);
    EXPECT_EQ(Layer_InstanceIds(instances).size(), 2u);
}

TEST_F(Layers, LayerVariableMovesTheInstance)
{
    CInstance* a = Make(-1);
    Room_StartLayers(g_RunRoom);
    CLayer* top = Room_CreateLayer(g_RunRoom, -100, "Top");
    Write(a, "layer", top->m_id);
    EXPECT_EQ(Read(a, "layer"), top->m_id);
    EXPECT_EQ(Layer_InstanceIds(top), (std::vector<int32_t>{a->id}));
    EXPECT_TRUE(Layer_InstanceIds(Room_GetLayerByName(g_RunRoom, "Instances")).empty());
    // An id that names no layer leaves the instance on no layer.
    Write(a, "layer", 999);
    EXPECT_EQ(Read(a, "layer"), -1);
    EXPECT_TRUE(Layer_InstanceIds(top).empty());
}

TEST_F(Layers, DynamicLayersFollowDepth)
{
    CInstance* a = Make(-1);
    a->depth = 50;
    Room_AddInstanceToLayer(g_RunRoom, a);
    CLayer* dyn = Room_GetLayerById(g_RunRoom, Room_GetElementLayerId(g_RunRoom, a->id));
    ASSERT_NE(dyn, nullptr);
    EXPECT_TRUE(dyn->m_dynamic);
    EXPECT_EQ(dyn->m_depth, 50);
    EXPECT_EQ(Read(a, "layer"), -1);  // dynamic layers do not show through the variable
    a->depth = -20;
    Room_UpdateInstanceDepth(g_RunRoom, a);
    CLayer* moved = Room_GetLayerById(g_RunRoom, Room_GetElementLayerId(g_RunRoom, a->id));
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->m_depth, -20);
    // Depth order: larger depth first.
    const auto& layers = Room_Layers(g_RunRoom).layers;
    for (size_t i = 1; i < layers.size(); ++i) EXPECT_GE(layers[i - 1]->m_depth, layers[i]->m_depth);
}
}  // namespace
