// Fixtures of the texture tests (see texture_fixture.h).
#include "texture_fixture.h"

#include <cstring>

#include "Files/Graphics/Graphics_TextureLoad.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/Graphics_API/WinMetro/Graphics_FrameM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/GameData.h"
#include "Platform/Console.h"

namespace textest {

// The hooks below are plain lambdas without captures, so they reach the running test through this
// pointer and drop text while it is null.
RecordedGraphics* RecordedGraphics::current = nullptr;

void RecordedGraphics::SetUp()
{
    current = this;
    // A runner started in this process leaves its registration hook behind.
    g_pfnRegisterFunctions = nullptr;
    Console_SetOutputCallback([](const char* t) {
        if (current) current->console += t;
    });
    // Set before GR_D3D_Init, which makes the device: the cast to RecordDevice below holds only
    // for the recording backend.
    g_GpuUseRecording = true;
    g_pfnGraphicsMessage = [](const char* text) {
        if (current) current->messages.push_back(text);
    };
    ASSERT_TRUE(GR_D3D_Init(nullptr, 64, 64, 0));
    rec = static_cast<gpu::RecordDevice*>(g_GpuDevice);
    ASSERT_TRUE(Start_Frame());
    // Draws recorded while the frame was started are dropped, so a test sees its own alone.
    rec->draws.clear();
}

void RecordedGraphics::TearDown()
{
    End_Frame(false);
    Room_FreeAll();
    Object_Free();
    GameData_Free();
    GameData_ClearError();
    Texture_FreeAll();
    GR_D3D_Shutdown();
    g_GpuUseRecording = false;
    // The load manager outlives a test, so the settings a test may have changed go back to fixed
    // values here.
    TextureLoadManager* m = TextureLoadManager_Get();
    m->automaticLoading = true;
    m->asynchronous = true;
    m->defaultSprite = -1;
    Console_SetOutputCallback(nullptr);
    current = nullptr;
}

bool RecordedGraphics::LoadGame(std::vector<uint8_t> bytes)
{
    GameData_Free();
    GameData_ClearError();
    // The old game is freed before its bytes are replaced; the new ones stay in the fixture for as
    // long as the game is loaded.
    image = std::move(bytes);
    if (!GameData_PreLoad(image.data(), image.size())) return false;
    return GameData_ProcessChunks(image.data(), image.size());
}

std::vector<V24> RecordedGraphics::Drawn()
{
    VertexBuilder_Flush();
    std::vector<V24> out;
    for (const gpu::RecordedDraw& d : rec->draws) {
        // Draws of another vertex size are skipped; a 24-byte draw of 144 bytes gives 6 vertices.
        if (d.stride != 24) continue;
        const size_t n = d.vertices.size() / 24;
        for (size_t i = 0; i < n; ++i) {
            V24 v;
            std::memcpy(&v, d.vertices.data() + 24 * i, 24);
            out.push_back(v);
        }
    }
    rec->draws.clear();
    return out;
}

void AddBaseGame(datafile::DataFileWriter& w)
{
    datafile::HeaderSpec h;
    h.gameName = "TextureGame";
    h.roomOrder = {0};
    w.Header(h);
    datafile::ObjectSpec o;
    o.name = "obj";
    w.Objects({o});
    datafile::RoomSpec r;
    r.name = "rm";
    w.Rooms({r});
}

}  // namespace textest
