// Fixtures of the drawing tests (see draw_fixture.h).
#include "draw_fixture.h"

#include <cstring>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Graphics/DrawServices.h"
#include "Files/Graphics/Graphics_Shape.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/Graphics_API/WinMetro/Graphics_FrameM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Files/Run/GameData.h"
#include "Platform/Console.h"

namespace drawtest {

// The console and error callbacks capture nothing, so they reach the running test through this
// pointer; while it is null they drop what they are given.
DrawTest* DrawTest::s_current = nullptr;

// The value is made undefined before any assignment, so the assigning calls never meet
// uninitialised memory.
Arg::Arg() { RValue_SetUndefined(&v); v.flags = 0; }
Arg::Arg(double d) { RValue_SetUndefined(&v); v.flags = 0; RValue_AssignReal(&v, d); }
Arg::Arg(const char* s) { RValue_SetUndefined(&v); v.flags = 0; RValue_AssignString(&v, s); }
// Copy construction fills raw storage, while operator= below replaces a value that is already
// live.
Arg::Arg(const Arg& o) { RValue_CopyConstruct(&v, &o.v); }
Arg& Arg::operator=(const Arg& o)
{
    RValue_Assign(&v, &o.v);
    return *this;
}
Arg::~Arg() { RValue_Free(&v); }

namespace {

// Reads two vertex layouts into one form. With stride 16, x and y lead and the colour sits at byte
// 12, so vertex 2 starts at byte 32 and its colour at 44; u and v stay 0. Any other stride is read
// as u, v, colour, x, y and must be at least 20 bytes.
Batch Decode(int32_t type, int32_t stride, const uint8_t* bytes, size_t count)
{
    Batch b{type, stride, {}};
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = bytes + i * static_cast<size_t>(stride);
        Vert v{};
        if (stride == 16) {
            std::memcpy(&v.x, p, 4);
            std::memcpy(&v.y, p + 4, 4);
            std::memcpy(&v.colour, p + 12, 4);
        } else {
            std::memcpy(&v.u, p, 4);
            std::memcpy(&v.v, p + 4, 4);
            std::memcpy(&v.colour, p + 8, 4);
            std::memcpy(&v.x, p + 12, 4);
            std::memcpy(&v.y, p + 16, 4);
        }
        b.verts.push_back(v);
    }
    return b;
}

// Gives recorded draws the same type numbers as the open batch's type field, so Batches can report
// both alike; other topologies give 0.
int32_t TypeOf(gpu::Topology t)
{
    switch (t) {
    case gpu::Topology::Points: return 1;
    case gpu::Topology::Lines: return 2;
    case gpu::Topology::LineStrip: return 3;
    case gpu::Topology::Triangles: return 4;
    case gpu::Topology::TriangleStrip: return 5;
    default: return 0;
    }
}

}  // namespace

void DrawTest::SetUp()
{
    s_current = this;
    g_pfnRegisterFunctions = nullptr;
    Console_SetOutputCallback([](const char* t) {
        if (s_current) s_current->console += t;
    });
    m_savedHook = g_pRuntimeErrorHook;
    g_pRuntimeErrorHook = [](const char* m) {
        if (s_current) s_current->errors.push_back(m);
    };
    g_ErrorThrowMode = false;
    g_ErrorHeadless = true;
    // Must be set before GR_D3D_Init, because the cast of the device to RecordDevice below relies
    // on it.
    g_GpuUseRecording = true;
    ASSERT_TRUE(GR_D3D_Init(nullptr, 64, 64, 0));
    rec = static_cast<gpu::RecordDevice*>(g_GpuDevice);
    ASSERT_TRUE(Start_Frame());
    rec->draws.clear();
    Function_Clear();
    Graphics_RegisterBuiltins();
    g_DrawState = DrawState();
    Draw_InitCircleTable();
    Draw_SetDepth(0);
    // A first draw sends the frame's render states and grows the batch's array, so later runs
    // batch as they do mid-frame.
    Draw_Point(0, 0);
    for (int i = 0; i < 100; ++i) Draw_Triangle(0, 0, 1, 0, 0, 1, 0);
    VertexBuilder_Flush();
    // Drops the warm-up draws, so the first Batches call returns only what the test drew.
    rec->draws.clear();
}

void DrawTest::TearDown()
{
    // The frame is ended and the textures are freed while the device still exists.
    End_Frame(false);
    Texture_FreeAll();
    GR_D3D_Shutdown();
    g_GpuUseRecording = false;
    Function_Clear();
    g_DrawState = DrawState();
    Draw_InitCircleTable();
    g_pRuntimeErrorHook = m_savedHook;
    Console_SetOutputCallback(nullptr);
    s_current = nullptr;
}

std::vector<Batch> DrawTest::Batches()
{
    // Batches already sent reach the device (where a fan would be expanded: the shapes only
    // ever end with a fan, so a fan is always the open batch read below).
    std::vector<Batch> out;
    for (const gpu::RecordedDraw& d : rec->draws) {
        out.push_back(Decode(TypeOf(d.topology), static_cast<int32_t>(d.stride), d.vertices.data(), d.count));
    }
    const VertexBuilder& vb = g_VertexBuilder;
    if (vb.type > 0 && vb.count > 0) out.push_back(Decode(vb.type, vb.stride, vb.cpu, static_cast<size_t>(vb.count)));
    // Flushed only after the open batch was decoded, or it would be missed; clearing the draws
    // then makes each call return just what was drawn since the last one.
    VertexBuilder_Flush();
    rec->draws.clear();
    return out;
}

// Finds the built-in by a linear search on its name and calls it by index. An unknown name fails
// the test without stopping it and returns an undefined value.
Arg DrawTest::Call(const char* name, std::initializer_list<Arg> args)
{
    Arg result;
    int id = -1;
    for (int i = 0; i < Function_Count(); ++i) {
        BuiltinFunction* e = Function_Entry(i);
        if (e && e->name && std::strcmp(e->name, name) == 0) {
            id = i;
            break;
        }
    }
    EXPECT_GE(id, 0) << "not registered: " << name;
    if (id < 0) return result;
    // The list's elements are const, but the call takes mutable pointers; the copies are complete
    // before their addresses are taken, so these stay valid.
    std::vector<Arg> copies(args);
    std::vector<RValue*> ptrs;
    for (Arg& a : copies) ptrs.push_back(&a.v);
    Builtin_CallByIndex(nullptr, nullptr, result.v, static_cast<int>(ptrs.size()), id, ptrs.data());
    return result;
}

}  // namespace drawtest
