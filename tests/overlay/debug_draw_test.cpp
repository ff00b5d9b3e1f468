// Screen-space debug drawing on the record backend: the bitmap font's quads, tabs, spaces and
// characters without glyphs, outlined text, rectangles, and the screen-space set-up with the
// state it saves and restores.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "Files/Debug/DebugFontGlyphs.h"
#include "Files/Debug/DebugOverlay.h"
#include "Files/Debug/DebugOverlayWindows.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/WinMetro/Graphics_FrameM.h"
#include "Files/Graphics_API/WinMetro/StateManagerM.h"
#include "Files/Graphics_API/WinMetro/TexturesM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Files/Option/Options.h"
#include "Files/Runner/CommandLine.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Audio_Ogg/COggAudio.h"
#include "Files/Sound/Audio_Sound.h"
#include "Files/Sound/Audio_Voice.h"
#include "Files/Sound/VIZedeRE/AL.h"
#include "Files/Sound/VIZedeRE/ALC_Device.h"
#include "Files/Support/Support_ShapeTable.h"
#include "Platform/MemoryManager.h"
#include "overlay_fixture.h"

using namespace overlaytest;

namespace {

// Checks the debug drawing functions through the vertices they leave on a recording device. A test
// draws inside a scene its fixture has already opened, then reads the queued vertices back;
// reading flushes the open batch and empties the record, so each reading covers only the drawing
// since the last one. Expected values are worked out from the font's glyph table or, for the audio
// view, made by drawing the expected text the same way and comparing both readings. The audio
// fixture also starts the sound system and takes it down before the graphics device goes.
constexpr int32_t kAll = std::numeric_limits<int32_t>::max();

class DebugDraw : public OverlayTest {
protected:
    // The device must exist before a scene can start, and the last call throws away whatever the
    // scene's start drew. The scene stays open for the test's body; the base TearDown ends it.
    void SetUp() override
    {
        OverlayTest::SetUp();
        ASSERT_TRUE(Start_Frame());
        Draws();
    }
    // The vertices queued since the last call, in order, over all draws.
    std::vector<Vert> Queued()
    {
        std::vector<Vert> all;
        // Joining the draws loses their boundaries, so tests that count batches call Draws()
        // themselves.
        for (const Draw& d : Draws()) all.insert(all.end(), d.verts.begin(), d.verts.end());
        return all;
    }
};

TEST_F(DebugDraw, TextQueuesOneQuadPerGlyphWithItsImageBox)
{
    const DebugFontGlyph& a = *DebugFont_Glyph('A');
    // The start is cut to whole pixels, 10.5 to 10 and 20.7 to 20, while the result counts from
    // the uncut x: 21 - 10.5 = 10.5, returned as 10.
    EXPECT_EQ(Debug_DrawText(10.5f, 20.7f, 1, 1, 0xFF0000FFu, "A", kAll), 10);  // pen 10 to 21, less 10.5
    const std::vector<Vert> v = Queued();
    ASSERT_EQ(v.size(), 6u);
    // Both image sizes are powers of two, so these quotients are exact floats and the vertices can
    // be compared without a tolerance.
    const float uL = a.x / 256.0f, vT = a.y / 128.0f, uR = (a.x + a.w) / 256.0f, vB = (a.y + a.h) / 128.0f;
    // Two triangles share a diagonal: top-left, top-right, bottom-right, then bottom-right,
    // bottom-left, top-left. The glyph is 11 wide and 13 high, hence 10 to 21 and 20 to 33.
    const std::vector<Vert> want = {{uL, vT, 0xFF0000FFu, 10, 20, 0.7f}, {uR, vT, 0xFF0000FFu, 21, 20, 0.7f},
                                    {uR, vB, 0xFF0000FFu, 21, 33, 0.7f}, {uR, vB, 0xFF0000FFu, 21, 33, 0.7f},
                                    {uL, vB, 0xFF0000FFu, 10, 33, 0.7f}, {uL, vT, 0xFF0000FFu, 10, 20, 0.7f}};
    EXPECT_EQ(v, want);

    // Scaled glyphs stretch the quad and the advance.
    EXPECT_EQ(Debug_DrawText(0, 0, 2, 3, 0xFFFFFFFFu, "A", kAll), 22);
    const std::vector<Vert> s = Queued();
    ASSERT_EQ(s.size(), 6u);
    // Vertex 2 is the bottom-right corner, so it shows both scales: 11 * 2 = 22 and 13 * 3 = 39.
    EXPECT_EQ(s[2].x, 22.0f);
    EXPECT_EQ(s[2].y, 39.0f);
}

TEST_F(DebugDraw, PenMovesOfTabsSpacesAndCharactersWithoutGlyphs)
{
    const int aw = DebugFont_Glyph('A')->w;
    struct Case {
        const char* name;
        // Tab stops are multiples of 64 in screen x, not distances from the text's start: from 10
        // the pen goes to 64, not 74.
        float x;
        // The literals with hex escapes are split in two because such an escape takes in all hex
        // digits that follow; written as one, \x01A would be the single character 0x1A.
        std::string text;
        int32_t maxChars;
        float firstQuadLeft;  // -1: nothing drawn
        // Measured from x, so the jump of a tab counts: 64 + 11 - 10 = 65 in the first case.
        int32_t advance;
        size_t vertices;
    } cases[] = {
        {"tab from 10 goes to 64", 10, "\tA", kAll, 64, 64 + aw - 10, 6},
        {"tab at 64 stays", 64, "\tA", kAll, 64, aw, 6},
        {"tab from 65 goes to 128", 65, "\tA", kAll, 128, 128 + aw - 65, 6},
        {"space advances 7 and queues nothing", 0, " A", kAll, 7, 7 + aw, 6},
        {"empty text", 3, "", kAll, -1, 0, 0},
        {"the limit cuts the text", 0, "AAAA", 2, 0, 2 * aw, 12},
        {"a control character neither draws nor moves", 0, "\x01" "A", kAll, 0, aw, 6},
        {"a code above 136 neither draws nor moves", 0, "\xC8" "A", kAll, 0, aw, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Debug_DrawText(c.x, 0, 1, 1, 0xFFFFFFFFu, c.text.c_str(), c.maxChars), c.advance);
        const std::vector<Vert> v = Queued();
        EXPECT_EQ(v.size(), c.vertices);
        // The size check above does not stop the test, so an empty list has to be ruled out before
        // its first vertex is read.
        if (c.firstQuadLeft >= 0 && !v.empty()) {
            EXPECT_EQ(v[0].x, c.firstQuadLeft);
        }
    }
}

// The text's reservation comes first, also for no characters: an empty text reserves no
// vertices of the font's batch, which submits the batch queued before it. The font's batch of
// no vertices is a batch all the same: its flush draws it with no vertices.
TEST_F(DebugDraw, EmptyTextReservesNothingButStillTakesTheBatch)
{
    // The stride of 24 is the size of Vert's six 4-byte fields, so Draws() can decode this batch
    // too. The vertices are reserved but not written, so only their number is checked.
    ASSERT_NE(VertexBuilder_AllocVerts(PRIM_TRIANGLELIST, nullptr, 24, 3), nullptr);
    // Looks at the record directly, because Draws() would flush the batch that has to stay open
    // here.
    ASSERT_TRUE(rec->draws.empty());
    EXPECT_EQ(Debug_DrawText(3, 0, 1, 1, 0xFFFFFFFFu, "", kAll), 0);
    EXPECT_EQ(rec->draws.size(), 1u) << "the untextured triangles were submitted";
    EXPECT_EQ(Debug_DrawText(3, 0, 1, 1, 0xFFFFFFFFu, "AB", 0), 0) << "a limit of 0 draws nothing";
    const std::vector<Draw> d = Draws();
    // Both empty texts share one font batch, so with the triangles there are two draws, not three.
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].verts.size(), 3u);
    EXPECT_EQ(d[1].verts.size(), 0u);
}

TEST_F(DebugDraw, OutlinedTextIsFourOutlineCopiesThenTheText)
{
    // A null format draws nothing and returns 0.
    EXPECT_EQ(Debug_DrawTextOutlined(10, 10, 0xFF000000u, 0xFFFFFFFFu, nullptr), 0);
    EXPECT_TRUE(Queued().empty());

    // The result covers the outline as well: the copies span x 9 to 22, which is the glyph's 11
    // plus one pixel on each side.
    EXPECT_EQ(Debug_DrawTextOutlined(10, 10, 0xFF000000u, 0xFFFFFFFFu, "%c", 'A'), 13);
    const std::vector<Vert> v = Queued();
    ASSERT_EQ(v.size(), 30u);
    // Top-left corners of the five copies in drawing order. The text itself must come last, or the
    // outline would cover it.
    const float corners[5][2] = {{9, 9}, {11, 9}, {9, 11}, {11, 11}, {10, 10}};
    for (int q = 0; q < 5; ++q) {
        SCOPED_TRACE(q);
        EXPECT_EQ(v[6 * q].x, corners[q][0]);
        EXPECT_EQ(v[6 * q].y, corners[q][1]);
        EXPECT_EQ(v[6 * q].colour, q < 4 ? 0xFF000000u : 0xFFFFFFFFu);
    }
}

TEST_F(DebugDraw, RectangleIsAStripOfFourCorners)
{
    Debug_DrawRect(5, 6, 10, 20, 0x80FF00FFu);
    const std::vector<Draw> d = Draws();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].topology, gpu::Topology::TriangleStrip);
    // The arguments are left, top, width and height, so the right edge is 5 + 10 = 15 and the
    // bottom 6 + 20 = 26. The strip runs bottom-left, top-left, bottom-right, top-right.
    const std::vector<Vert> want = {{0, 0, 0x80FF00FFu, 5, 26, 0}, {0, 0, 0x80FF00FFu, 5, 6, 0},
                                    {0, 0, 0x80FF00FFu, 15, 26, 0}, {0, 0, 0x80FF00FFu, 15, 6, 0}};
    EXPECT_EQ(d[0].verts, want);
}

TEST_F(DebugDraw, TextWidthSumsGlyphWidthsUpToTheLimit)
{
    const int a = DebugFont_Glyph('A')->w, m = DebugFont_Glyph('m')->w;
    EXPECT_EQ(Debug_GetTextWidth("Am", kAll), a + m);
    // The limit counts characters, not pixels: 1 keeps the A and drops the m.
    EXPECT_EQ(Debug_GetTextWidth("Am", 1), a);
    EXPECT_EQ(Debug_GetTextWidth(" ", kAll), 7);
    EXPECT_EQ(Debug_GetTextWidth("", kAll), 0);
}

TEST_F(DebugDraw, ScreenSpaceSetUpIsUndoneByTheEnd)
{
    RenderStateManager& rs = g_RenderStateManager;
    // These three values differ from the 0 that the set-up writes to each, so a missing restore
    // would show at the end.
    rs.SetRenderState(RS_CULLMODE, 2);
    rs.SetRenderState(RS_ZTESTENABLE, 1);
    rs.SetRenderState(RS_FOGENABLE, 1);
    float view[16], projection[16];
    Matrix_Identity(view);
    // The odd translation marks the caller's view matrix, so it cannot be mistaken for the
    // overlay's.
    view[12] = 123;
    Matrix_BuildOrtho(projection, 100, 50, 1, 1000);
    GR_SetViewProjection(nullptr, view, projection);
    const int depth = rs.depth;

    DebugOverlay_BeginDraw();
    float v[16];
    GR_GetMatrix(MATRIX_VIEW, v);
    // Half the target is taken off to move the origin from the centre to the corner, with a small
    // shift of 1/640 and 1/480: x is about -320.0016 and y about -239.9979.
    EXPECT_FLOAT_EQ(v[12], -static_cast<float>(kWidth / 2) - 1.0f / kWidth);
    EXPECT_FLOAT_EQ(v[13], 1.0f / kHeight - static_cast<float>(kHeight / 2));
    EXPECT_FLOAT_EQ(v[14], 16000.0f);
    EXPECT_EQ(rs.GetRenderState(RS_CULLMODE), 0u);
    EXPECT_EQ(rs.GetRenderState(RS_ZTESTENABLE), 0u);
    EXPECT_EQ(rs.GetRenderState(RS_FOGENABLE), 0u);
    EXPECT_EQ(rs.GetRenderState(RS_ALPHABLENDENABLE), 1u);
    EXPECT_EQ(GR_Texture_GetStage(0), DebugOverlay_FontTexture());
    // Pixel (0, 0) is the target's top-left corner: a rectangle there lands at clip (-1, 1).
    float wvp[16];
    GR_GetMatrix(MATRIX_WORLD_VIEW_PROJECTION, wvp);
    // Transforms the row vector (0, 0, 0.7, 1), 0.7 being the depth at which text is drawn. There
    // is no division by w, which is right for a w of 1, as an orthographic projection gives.
    const float cx = 0 * wvp[0] + 0 * wvp[4] + 0.7f * wvp[8] + wvp[12], cy = 0 * wvp[1] + 0 * wvp[5] + 0.7f * wvp[9] + wvp[13];
    EXPECT_NEAR(cx, -1.0f, 0.01f);
    EXPECT_NEAR(cy, 1.0f, 0.01f);
    DebugOverlay_EndDraw();

    GR_GetMatrix(MATRIX_VIEW, v);
    // The match is bit for bit, so the caller's matrix has to come back as it was and not as a
    // recomputed near value.
    EXPECT_EQ(std::memcmp(v, view, sizeof v), 0);
    GR_GetMatrix(MATRIX_PROJECTION, v);
    EXPECT_EQ(std::memcmp(v, projection, sizeof v), 0);
    EXPECT_EQ(rs.GetRenderState(RS_CULLMODE), 2u);
    EXPECT_EQ(rs.GetRenderState(RS_ZTESTENABLE), 1u);
    EXPECT_EQ(rs.GetRenderState(RS_FOGENABLE), 1u);
    EXPECT_EQ(rs.depth, depth);
}

TEST_F(DebugDraw, TheFontTextureIsTheTablesDebugFontAndItsGlyphsHaveInk)
{
    GPUTexture* font = DebugOverlay_FontTexture();
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->width, DEBUG_FONT_IMAGE_WIDTH);
    EXPECT_EQ(font->height, DEBUG_FONT_IMAGE_HEIGHT);
    EXPECT_FLOAT_EQ(g_DebugTextLineHeight, 15.0f);
    // Every glyph box of a visible character holds some ink, and the space between boxes none.
    const uint8_t* bytes = nullptr;
    int32_t size = 0;
    Particle_SetShapeTable(ParticleShapeTable_Data());
    ASSERT_TRUE(Particle_GetShapeImage(15, &bytes, &size));
    // A 16-byte header and four bytes per pixel: 16 + 256 * 128 * 4 = 131088.
    ASSERT_EQ(size, 16 + DEBUG_FONT_IMAGE_WIDTH * DEBUG_FONT_IMAGE_HEIGHT * 4);
    // Pixels are stored row by row after the header, and alpha is the last of a pixel's four
    // bytes.
    auto alpha = [&](int x, int y) { return bytes[16 + (y * DEBUG_FONT_IMAGE_WIDTH + x) * 4 + 3]; };
    // Codes 33 to 126 are the visible ASCII characters; the space at 32 has no ink to find.
    for (int c = 33; c <= 126; ++c) {
        const DebugFontGlyph& g = *DebugFont_Glyph(static_cast<unsigned>(c));
        // A box reaching past the right edge would make the reads below run on into the next row.
        ASSERT_LE(g.x + g.w, DEBUG_FONT_IMAGE_WIDTH) << c;
        int ink = 0;
        for (int y = g.y; y < g.y + g.h; ++y)
            for (int x = g.x; x < g.x + g.w; ++x) ink += alpha(x, y) > 128;
        EXPECT_GT(ink, 0) << "no ink for '" << static_cast<char>(c) << "'";
        // A box that ends at the image's edge has no column beside it. For the others that column
        // must be fully transparent, a stricter test than the ink threshold of 128.
        if (g.x + g.w < DEBUG_FONT_IMAGE_WIDTH) {
            for (int y = g.y; y < g.y + g.h; ++y) EXPECT_EQ(alpha(g.x + g.w, y), 0) << c;
        }
    }
}

}  // namespace

namespace {

TEST_F(DebugDraw, BuiltInImageTableHasTheLayoutItsReadersExpect)
{
    const uint8_t* t = ParticleShapeTable_Data();
    Particle_SetShapeTable(t);
    EXPECT_EQ(ParticleShapeTable_Size(), 382154u);
    // This extent is shorter than the table and ends 970 bytes into image 16, which starts at
    // 379136. Offset 380106 and the table's last byte therefore both count as outside.
    EXPECT_EQ(Particle_GetShapeTableSpan(), 380106);
    // Images 0, 1 and 14 start at 256 + 16512 * index and take 16 + 64 * 64 * 4 = 16400 bytes.
    // Image 16 is stored in fewer bytes than its pixels need and ends with the table: 379136 +
    // 3018 = 382154.
    struct Image {
        int32_t index, offset, size, width, height;
    } images[] = {{0, 256, 16400, 64, 64}, {1, 256 + 16512, 16400, 64, 64}, {14, 256 + 16512 * 14, 16400, 64, 64},
                  {15, 247936, 131088, 256, 128}, {16, 379136, 3018, 64, 64}};
    for (const Image& im : images) {
        SCOPED_TRACE(im.index);
        const uint8_t* bytes = nullptr;
        int32_t size = 0;
        ASSERT_TRUE(Particle_GetShapeImage(im.index, &bytes, &size));
        EXPECT_EQ(bytes - t, im.offset);
        EXPECT_EQ(size, im.size);
        EXPECT_TRUE(Particle_IsShapeTableData(bytes)) << "the first byte of every image lies in the extent";
        // The texture belongs to the caller, so each pass frees the one it got.
        GPUTexture* tex = Particle_GetShapeTexture(im.index);
        ASSERT_NE(tex, nullptr);
        EXPECT_EQ(tex->width, im.width);
        EXPECT_EQ(tex->height, im.height);
        GR_Texture_Free(tex);
    }
    // Index 17 is one past the last image and -1 one before the first.
    EXPECT_EQ(Particle_GetShapeTexture(17), nullptr);
    EXPECT_EQ(Particle_GetShapeTexture(-1), nullptr);
    EXPECT_FALSE(Particle_IsShapeTableData(nullptr));
    EXPECT_FALSE(Particle_IsShapeTableData(t + 380106));
    EXPECT_FALSE(Particle_IsShapeTableData(t + ParticleShapeTable_Size() - 1));
}

}  // namespace

namespace {

// Texture residency messages reach the console, and with it the overlay's console window.
TEST_F(DebugDraw, TextureMessagesFollowTheDebugLevel)
{
    // A plain local object is enough: the messages print its id and size, and it belongs to no
    // group.
    GPUTexture t;
    t.width = 32;
    t.height = 16;
    struct Case {
        const char* name;
        // A texture without a group is left out at level 1 and reported at 2 and 3, while an id of
        // -1 prints nothing even at 2.
        int32_t level, textureId;
        bool flushed;
        const char* text;  // null: nothing printed
    } cases[] = {
        {"off", 0, 5, false, nullptr},
        {"level 1 skips textures of no group", 1, 5, false, nullptr},
        {"level 2 reports them", 2, 5, false, "Texture unpacked - Group: None, Texture ID: 5, Width: 32, Height 16\n"},
        {"flushed", 3, 6, true, "Texture flushed - Group: None, Texture ID: 6, Width: 32, Height 16\n"},
        {"a texture of no table entry", 2, -1, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_TextureDebugMessages = c.level;
        t.textureId = c.textureId;
        // The log keeps growing from case to case, so only the text after this length belongs to
        // the current one.
        const size_t before = DebugOverlay_LogText().size();
        if (c.flushed) Texture_LogFlushed(&t);
        else Texture_LogUnpacked(&t);
        // A null texture must print nothing at any level tested; running it before the comparison
        // lets that cover both calls.
        Texture_LogUnpacked(nullptr);
        EXPECT_EQ(DebugOverlay_LogText().substr(before), c.text ? c.text : "");
    }
    // The level is global and would otherwise stay on for later tests.
    g_TextureDebugMessages = 0;
}

}  // namespace

namespace {

// The audio system on the memory sink with one sync group holding one (not started) track.
class AudioSyncView : public DebugDraw {
protected:
    // Options, output kind and voice limit are set before Audio_Init so that it starts up with
    // them.
    void SetUp() override
    {
        DebugDraw::SetUp();
        g_Options.noAudio = false;
        g_GameOptions.audioEnabled = true;
        AL_SetOutputKind(ALOutputKind::Sink, 800, AL_FORMAT_STEREO_FLOAT32, 48000);
        g_AudioVoiceLimit = 127;  // as at program start: 128 sources
        Audio_Init();
        track.compressed = true;
        track.fileName = MemoryManager_StrDup("trk_drums");
        track.sampleRate = 44100;
        track.channels = 2;
    }
    // The track member is destroyed after this method returns, so no sound table may still point
    // to it by then. The base class comes last, as it shuts down the graphics device.
    void TearDown() override
    {
        COggAudio::SetDebugSyncGroup(0);
        // The track is this fixture's own: the sound tables must not free it.
        if (!g_SoundAssets.empty() && g_SoundAssets.back() == &track) {
            g_SoundAssets.pop_back();
            // Assets and names run in parallel and lose their entries together. The name is a heap
            // copy made by the test and is freed here.
            MemoryManager_Free(g_SoundNames.back());
            g_SoundNames.pop_back();
        }
        Audio_ReleaseSources();
        AL_SetOutputKind(ALOutputKind::FromEnvironment, 0);
        g_GameOptions.audioEnabled = false;
        DebugDraw::TearDown();
    }
    cAudio_Sound track;
};

TEST_F(AudioSyncView, TheOverlayDrawsTheRecordedSyncGroup)
{
    EXPECT_EQ(g_pfnAudioDebugDraw, &Audio_DebugDraw) << "audio start-up gives the overlay its view";
    const float h = static_cast<float>(g_DebugOverlayLineHeight);
    // With a height of 0 every row would land at y 100 and a wrong row number would go unnoticed.
    ASSERT_GT(h, 2.0f);
    // As an asset of the data file the track has a name of its own; the view shows its file's.
    g_SoundAssets.push_back(&track);
    g_SoundNames.push_back(MemoryManager_StrDup("snd_drums"));
    const int32_t group = COggAudio::CreateSyncGroup(false);
    // The cases below rely on this slot number: 0 shows the group, 3 is a slot without one.
    ASSERT_EQ(group, 0);
    ASSERT_EQ(COggAudio::PlaySound(&track, nullptr, group), 0);

    struct Case {
        const char* name;
        int32_t shown;
        // Draws the text the view should show; the vertices of both are then compared, so
        // position, colour and wording all count.
        std::function<void()> expected;
    };
    const Case cases[] = {
        {"none", -1, [] {}},
        {"a slot without a group", 3, [] { Debug_DrawTextOutlined(10, 100, 0xff000000u, 0xffffffffu, "Audio Sync Count 1"); }},
        {"the group before its start", 0,
         [&] {
             Debug_DrawTextOutlined(10, 100, 0xff000000u, 0xffffffffu, "Audio Sync Count 1 Debug 0, 1 channels, 0 fails");
             Debug_DrawTextOutlined(10, 100 + 2 * h, 0xff000000u, 0xffffffffu, "0 buffers queued");
             // Not started: its source is initial (yellow) and the length is not known.
             Debug_DrawTextOutlined(10, 100 + 4 * h, 0xff000000u, 0xff00ffffu,
                                    "Channel 0 : trk_drums : 0 bytes 2 channels 44100 hz synclen %lld (0)",
                                    static_cast<long long>(INT64_MAX));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        COggAudio::SetDebugSyncGroup(c.shown);
        Audio_DebugDraw();
        // Reading also clears the record, so the expected drawing starts from an empty one.
        const std::vector<Vert> drawn = Queued();
        c.expected();
        EXPECT_EQ(drawn, Queued());
    }
    // The group still plays the fixture's track, so it goes before TearDown releases the sources.
    COggAudio::DestroySyncGroup(group);
}

}  // namespace
