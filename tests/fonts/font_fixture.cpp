// Fixtures of the font tests (see font_fixture.h).
#include "font_fixture.h"

#include <algorithm>
#include <cstring>

#include "Files/Graphics/DrawServices.h"
#include "Files/Graphics/Graphics_Font.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureLoad.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/Graphics_API/WinMetro/Graphics_FrameM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/GameData.h"
#include "Platform/Console.h"
#include "tests/support/DataFileWriter_Textures.h"
#include "tests/support/ImageEncode.h"

namespace fonttest {

// Renders text into a recording device, so tests can read back the quads it drew. SetUp brings up
// the graphics and opens a frame. A test then loads a data file, which LoadFonts builds in memory
// and passes to LoadGame, draws text, and calls Drawn to turn the recorded vertices into quads.
// Console output reaches the running fixture through this static pointer, so one fixture can be
// live at a time.
RecordedText* RecordedText::current = nullptr;

datafile::FontSpec GridFont(const std::string& name, const std::u32string& chars, datafile::Label page)
{
    datafile::FontSpec f;
    f.name = name;
    f.displayName = name + " face";
    f.page = page;
    f.first = 32;
    f.last = 127;
    // Cells follow character code, not argument order: "VA" puts A at x = 1 and V at x = 13. Glyph
    // lookup is a binary search and needs ascending records. The 512-pixel page holds 42 cells,
    // the last covering x 493 to 502.
    std::u32string sorted = chars;
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 0; i < sorted.size(); ++i) {
        datafile::GlyphSpec g;
        g.character = static_cast<uint16_t>(sorted[i]);
        g.x = static_cast<int16_t>(12 * i + 1);
        g.y = 1;
        // A space has an empty rectangle but keeps its shift of 10, so it moves the pen without
        // drawing a quad.
        g.width = sorted[i] == U' ' ? 0 : 10;
        g.height = sorted[i] == U' ' ? 0 : 12;
        g.shift = 10;
        g.offset = 0;
        f.glyphs.push_back(g);
    }
    return f;
}

void RecordedText::SetUp()
{
    current = this;
    g_pfnRegisterFunctions = nullptr;
    Console_SetOutputCallback([](const char* t) {
        if (current) current->console += t;
    });
    // Must be set before the device is created, because the cast to RecordDevice below is
    // unchecked.
    g_GpuUseRecording = true;
    ASSERT_TRUE(GR_D3D_Init(nullptr, 64, 64, 0));
    rec = static_cast<gpu::RecordDevice*>(g_GpuDevice);
    ASSERT_TRUE(Start_Frame());
    // Drops whatever starting the frame recorded, so the first Drawn holds the test's own draws.
    rec->draws.clear();
    Text_SetFont(-1);
    Text_SetHAlign(0);
    Text_SetVAlign(0);
}

void RecordedText::TearDown()
{
    End_Frame(false);
    // Game data, fonts and textures are released while the device still exists.
    Room_FreeAll();
    Object_Free();
    GameData_Free();
    GameData_ClearError();
    Font_FreeAll();
    Text_FreeDefaultFont();
    Texture_FreeAll();
    GR_D3D_Shutdown();
    g_GpuUseRecording = false;
    Console_SetOutputCallback(nullptr);
    current = nullptr;
}

bool RecordedText::LoadGame(std::vector<uint8_t> bytes)
{
    // The previous game is freed before its bytes in image are replaced, so a test can load
    // several times.
    GameData_Free();
    GameData_ClearError();
    image = std::move(bytes);
    if (!GameData_PreLoad(image.data(), image.size())) return false;
    return GameData_ProcessChunks(image.data(), image.size());
}

bool RecordedText::LoadFonts(std::vector<datafile::FontSpec> fonts, uint8_t version)
{
    datafile::DataFileWriter w;
    datafile::HeaderSpec h;
    h.version = version;
    h.gameName = "Fonts";
    h.roomOrder = {0};
    w.Header(h);
    datafile::ObjectSpec o;
    o.name = "obj";
    w.Objects({o});
    datafile::RoomSpec r;
    r.name = "rm";
    w.Rooms({r});
    auto entries = datafile::WritePageEntries(
        w, {{.srcX = 0, .srcY = 0, .srcW = kPageW, .srcH = kPageH, .dstW = kPageW, .dstH = kPageH, .boundW = kPageW, .boundH = kPageH, .texture = 0}});
    for (datafile::FontSpec& f : fonts)
        if (!f.empty) f.page = entries[0];
    datafile::WriteFonts(w, fonts);
    datafile::TextureSpec t;
    t.blob = imagefix::EncodePNG_RGBA(kPageW, kPageH, imagefix::Bytes(kPageW * kPageH * 4, 255));
    w.Textures({t});
    return LoadGame(w.Build());
}

std::vector<Quad> RecordedText::Drawn()
{
    // Text still waiting in the batch is not in rec->draws until this flush.
    VertexBuilder_Flush();
    std::vector<V24> all;
    for (const gpu::RecordedDraw& d : rec->draws) {
        if (d.stride != 24) continue;
        const size_t n = d.vertices.size() / 24;
        for (size_t i = 0; i < n; ++i) {
            V24 v;
            std::memcpy(&v, d.vertices.data() + 24 * i, 24);
            all.push_back(v);
        }
    }
    rec->draws.clear();
    std::vector<Quad> quads;
    // Each quad is two triangles of six vertices. Vertices 3 and 5 repeat corners, so 0, 1, 2 and
    // 4 give the four in order.
    for (size_t b = 0; b + 6 <= all.size(); b += 6) {
        Quad q;
        const size_t idx[4] = {b + 0, b + 1, b + 2, b + 4};
        for (int i = 0; i < 4; ++i) {
            q.x[i] = all[idx[i]].x;
            q.y[i] = all[idx[i]].y;
            q.u[i] = all[idx[i]].u;
            q.v[i] = all[idx[i]].v;
            q.colour[i] = all[idx[i]].colour;
        }
        quads.push_back(q);
    }
    return quads;
}

// Does not flush, so batched text is not yet counted.
size_t RecordedText::DrawCalls() const { return rec->draws.size(); }

std::vector<uint32_t> U32(const std::u32string& text)
{
    std::vector<uint32_t> out(text.begin(), text.end());
    out.push_back(0);
    return out;
}

}  // namespace fonttest
