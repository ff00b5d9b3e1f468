// The physics debug views drawn through the vertex batch on the recording GPU backend: the
// world's view of a box as a filled fan in the kit's colour, and one body's outline as lines,
// in room pixels.
#include <algorithm>
#include <cstring>

#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/Graphics_API/WinMetro/Graphics_FrameM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Files/Physics/Physics_Draw.h"
#include "Host/Gpu/record/Gpu_Record.h"
#include "physics_fixture.h"

using namespace phytest;

namespace {
struct V16 {
    float x, y, z;
    uint32_t colour;
};

class DrawRecord : public PhysicsTest {
protected:
    void SetUp() override
    {
        PhysicsTest::SetUp();
        AddObject(0, "obj_thing");
        Prepare();
        g_GpuUseRecording = true;
        ASSERT_TRUE(GR_D3D_Init(nullptr, 64, 32, 0));
        rec = static_cast<gpu::RecordDevice*>(g_GpuDevice);
        ASSERT_TRUE(Start_Frame());
        rec->draws.clear();
        PhysicsDraw_UseVertexBatch();
    }
    void TearDown() override
    {
        End_Frame(false);
        GR_D3D_Shutdown();
        g_GpuUseRecording = false;
        PhysicsTest::TearDown();
    }
    // The vertices of every recorded draw, which must all be of one topology (the batch may
    // split a run into several draws).
    std::vector<V16> Vertices(gpu::Topology topology)
    {
        std::vector<V16> all;
        for (const gpu::RecordedDraw& d : rec->draws) {
            EXPECT_EQ(d.topology, topology);
            const size_t at = all.size();
            all.resize(at + d.count);
            std::memcpy(all.data() + at, d.vertices.data(), d.count * sizeof(V16));
        }
        return all;
    }
    gpu::RecordDevice* rec = nullptr;
};

TEST_F(DrawRecord, WorldViewFillsShapesInTheKitColour)
{
    MakeWorld(0.1f);
    CInstance* i = Make(0, 100, 50);
    BoxBody(i, 10, 5, 1);
    Call("physics_world_draw_debug", {1});
    VertexBuilder_Flush();
    const std::vector<V16> v = Vertices(gpu::Topology::Triangles);
    ASSERT_EQ(v.size(), 6u);  // a box's fan of two triangles
    float minX = 1e9f, maxX = -1e9f, minY = 1e9f, maxY = -1e9f;
    for (const V16& p : v) {
        minX = std::min(minX, p.x), maxX = std::max(maxX, p.x), minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
        // An awake dynamic body: the kit's (0.9, 0.7, 0.7), opaque.
        EXPECT_EQ(p.colour, 230u | 179u << 8 | 179u << 16 | 0xFFu << 24);
    }
    EXPECT_NEAR(minX, 90.0f, 1e-3f);
    EXPECT_NEAR(maxX, 110.0f, 1e-3f);
    EXPECT_NEAR(minY, 45.0f, 1e-3f);
    EXPECT_NEAR(maxY, 55.0f, 1e-3f);
}

TEST_F(DrawRecord, BodyOutlineAndCircleAsLines)
{
    MakeWorld(0.1f);
    CInstance* i = Make(0, 20, 20);
    BoxBody(i, 5, 5, 1);
    Call(i, "physics_draw_debug", {});
    VertexBuilder_Flush();
    EXPECT_EQ(Vertices(gpu::Topology::Lines).size(), 8u);  // four sides
    rec->draws.clear();
    CInstance* c = Make(0, 50, 50);
    const int f = Circle(10, 1);
    Bind(f, c);
    Call(c, "physics_draw_debug", {});
    VertexBuilder_Flush();
    const std::vector<V16> v = Vertices(gpu::Topology::Lines);
    ASSERT_EQ(v.size(), 48u);  // 24 segments
    EXPECT_NEAR(v[0].x, 60.0f, 1e-3f);  // the rim to the right of the centre
    EXPECT_NEAR(v[0].y, 50.0f, 1e-3f);
}
}  // namespace
