// Fixtures of the sprite tests (see sprite_fixture.h).
#include "sprite_fixture.h"

#include <cstring>

#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureLoad.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/Graphics_API/WinMetro/Graphics_FrameM.h"
#include "Files/Graphics_API/WinMetro/Graphics_ViewM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/GameData.h"
#include "Files/Runner/Runner.h"
#include "Files/Sprite/Sprite_Table.h"
#include "Platform/Console.h"
#include "tests/support/DataFileWriter_Textures.h"
#include "tests/support/ImageEncode.h"

namespace spritetest {

// The console callback takes a plain function pointer, so its lambda can't capture the fixture and
// reaches it through this pointer. SetUp sets it before installing the callback and TearDown
// clears it after removing it.
SpriteGraphics* SpriteGraphics::current = nullptr;

void SpriteGraphics::SetUp()
{
    current = this;
    g_pfnRegisterFunctions = nullptr;
    Console_SetOutputCallback([](const char* t) {
        if (current) current->console += t;
    });
    // Set before GR_D3D_Init, because the cast to RecordDevice below holds only for a recording
    // device.
    g_GpuUseRecording = true;
    ASSERT_TRUE(GR_D3D_Init(nullptr, 64, 64, 0));
    rec = static_cast<gpu::RecordDevice*>(g_GpuDevice);
    ASSERT_TRUE(Start_Frame());
    GR_SetView(0, 0, 64, 64, 0);
    // Drops whatever starting the frame and setting the view recorded, so the first Drawn()
    // returns only the test's own quads.
    rec->draws.clear();
    Sprite_Init();
}

void SpriteGraphics::TearDown()
{
    End_Frame(false);
    Room_FreeAll();
    Object_Free();
    GameData_Free();
    GameData_ClearError();
    Sprite_FreeAll();
    Texture_FreeAll();
    GR_D3D_Shutdown();
    g_GpuUseRecording = false;
    Console_SetOutputCallback(nullptr);
    current = nullptr;
}

bool SpriteGraphics::LoadGame(std::vector<uint8_t> bytes)
{
    GameData_Free();
    GameData_ClearError();
    // Kept in a member so the pointers handed to both passes stay valid after this returns. The
    // previous game is freed first, before its bytes are replaced.
    image = std::move(bytes);
    if (!GameData_PreLoad(image.data(), image.size())) return false;
    return GameData_ProcessChunks(image.data(), image.size());
}

std::vector<V24> SpriteGraphics::Drawn()
{
    VertexBuilder_Flush();
    std::vector<V24> out;
    for (const gpu::RecordedDraw& d : rec->draws) {
        // Draws with another vertex size can't be read as V24. They are left out of the result,
        // yet cleared with the rest below.
        if (d.stride != 24) continue;
        const size_t n = d.vertices.size() / 24;
        for (size_t i = 0; i < n; ++i) {
            V24 v;
            // Copies out of the byte buffer instead of casting, which avoids alignment and
            // aliasing trouble. V24 has six 4-byte fields, hence 24.
            std::memcpy(&v, d.vertices.data() + 24 * i, 24);
            out.push_back(v);
        }
    }
    rec->draws.clear();
    return out;
}

std::vector<datafile::Label> AddGameWithPage(datafile::DataFileWriter& w, int frames, int16_t width, int16_t height, int32_t major)
{
    datafile::HeaderSpec h;
    h.gameName = "SpriteGame";
    h.roomOrder = {0};
    h.major = major;
    w.Header(h);
    datafile::ObjectSpec o;
    o.name = "obj";
    w.Objects({o});
    datafile::RoomSpec r;
    r.name = "rm";
    w.Rooms({r});
    std::vector<datafile::PageEntrySpec> entries;
    for (int i = 0; i < frames; ++i)
        entries.push_back({.srcX = static_cast<int16_t>(i * width), .srcW = width, .srcH = height, .dstW = width, .dstH = height,
                           .boundW = width, .boundH = height, .texture = 0});
    std::vector<datafile::Label> labels = datafile::WritePageEntries(w, entries);
    datafile::TextureSpec t;
    // The frames lie side by side on one opaque white page: four of 16 x 16 give a 64 x 16 page,
    // with frame 2 starting at x 32.
    t.blob = imagefix::EncodePNG_RGBA(width * frames, height,
                                      std::vector<uint8_t>(static_cast<size_t>(width * frames * height * 4), 255));
    w.Textures({t});
    return labels;
}

}  // namespace spritetest
