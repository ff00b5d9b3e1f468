// The frame timers, the end of the drawn frame and screen-space debug drawing.
#include "Files/Debug/DebugOverlay.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

#include "Files/Debug/DebugFontGlyphs.h"
#include "Files/Debug/DebugOverlayWindows.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_Shape.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/Graphics_API/WinMetro/StateManagerM.h"
#include "Files/Graphics_API/WinMetro/TexturesM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Files/Runner/CommandLine.h"
#include "Files/Support/Support_ShapeTable.h"
#include "Files/Variable/Variable_Global.h"
#include "Platform/Timing.h"

// Times the named stages of a frame, closes the drawn frame and draws debug text and rectangles in
// pixel coordinates. Pushes and pops fill a fixed record table through a stack of indices;
// DebugOverlay_Draw then ends the open record, turns record 0 into a frame rate and runs the ImGui
// pass ahead of the 2D pass. The 2D functions rely on DebugOverlay_BeginDraw having saved the
// render state and set screen-space matrices, and DebugOverlay_EndDraw puts that state back from
// the same single set of slots. DebugOverlay_InitFont supplies the font texture the text is drawn
// with.
float g_FpsReal = 0.0f;
int32_t g_DrawnFrameCount = 0;
// Stays at 15 until DebugOverlay_InitFont replaces it with a height taken from the font.
float g_DebugTextLineHeight = 15.0f;
void (*g_pfnAudioDebugDraw)() = nullptr;

namespace {

// The records stay in push order, while the stack holds the indices of those still open. The stack
// top grows only together with the count, and DebugTimer_BeginFrame sets both to 0, so the top
// cannot pass the count or overrun the stack.
struct TimerState {
    DebugTimerRecord records[DEBUG_TIMER_RECORDS];
    int32_t count = 0;
    int32_t stack[DEBUG_TIMER_RECORDS];
    int32_t top = 0;
    bool frameOpen = false;
};
TimerState g_timers;
int64_t (*g_clock)() = nullptr;

int64_t Clock() { return g_clock ? g_clock() : Timing_Microseconds(); }

// The save slots shared by the 2D set-up and the overlay renderer.
struct SavedDrawState {
    bool depth, lighting, fog;
    uint32_t cull;
    float view[16], projection[16];
};
SavedDrawState g_saved;

GPUTexture* g_fontTexture = nullptr;

double FpsRealValue() { return g_FpsReal; }
// Initialising this constant installs the getter at program start, as the left side of the comma
// expression; the value true itself carries no meaning.
[[maybe_unused]] const bool g_fpsRealHooked = (g_pfnFpsReal = FpsRealValue, true);

void OutlinedText(float x, float y, uint32_t outline, uint32_t colour, const char* text)
{
    // Passing the text as an argument of "%s" keeps a percent sign in it from being read as a
    // format.
    Debug_DrawTextOutlined(x, y, outline, colour, "%s", text);
}
float TextWidth(const char* text) { return static_cast<float>(Debug_GetTextWidth(text, std::numeric_limits<int32_t>::max())); }

}  // namespace

// ---- timing records ----------------------------------------------------------------------------

void DebugTimer_Push(uint32_t colour, const char* name)
{
    TimerState& t = g_timers;
    // A push with no frame open starts one first, so "Total" takes record 0 and this stage record
    // 1.
    if (!t.frameOpen) DebugTimer_BeginFrame();
    if (t.count >= DEBUG_TIMER_RECORDS) return;
    const int32_t i = t.count++;
    t.stack[t.top++] = i;
    DebugTimerRecord& r = t.records[i];
    r.startTime = Clock();
    r.colour = colour;
    r.name = name;
}

// Closes the innermost open record, so pushes and pops must nest. With nothing open it does
// nothing.
void DebugTimer_Pop()
{
    TimerState& t = g_timers;
    if (t.top <= 0) return;
    --t.top;
    t.records[t.stack[t.top]].endTime = Clock();
}

void DebugTimer_BeginFrame()
{
    TimerState& t = g_timers;
    // Must be set before the push of "Total" below: DebugTimer_Push calls back into this function
    // while no frame is open, and the two would recurse without end.
    t.frameOpen = true;
    t.top = 0;
    t.count = 0;
    // The texture swaps and vertex batches are counted per timing frame, and the frame-rate window
    // shows both in its title.
    g_TextureSwaps = 0;
    g_VertexBuilder.batchesThisFrame = 0;
    // A Dear ImGui frame still open (the overlay was off when it was drawn) takes no new input.
    if (g_OverlayInitialised && !DebugOverlay_ImGuiFrameOpen()) DebugOverlay_BeginImGuiFrame();
    DebugTimer_Push(0xFF000080u, "Total");
}

int32_t DebugTimer_RecordCount() { return g_timers.count; }

const DebugTimerRecord* DebugTimer_Record(int32_t index)
{
    if (index < 0 || index >= g_timers.count) return nullptr;
    // Points into the fixed table, so the address stays good, but the next timing frame writes
    // over the contents.
    return &g_timers.records[index];
}

int32_t DebugTimer_StackTop() { return g_timers.top; }
bool DebugTimer_FrameOpen() { return g_timers.frameOpen; }

double DebugTimer_Seconds(const DebugTimerRecord& r) { return static_cast<double>(r.endTime - r.startTime) / 1000000.0; }

void DebugTimer_SetClock(int64_t (*clock)()) { g_clock = clock; }

// Forgets the open frame without ending its records. DebugOverlay_Init relies on this: the next
// push or draw then goes through DebugTimer_BeginFrame, which also begins the ImGui frame that the
// overlay's pass needs.
void DebugTimer_ResetFrame()
{
    g_timers.top = 0;
    g_timers.frameOpen = false;
}

// Returns the option word itself, so a window that stores its open state changes the option
// directly.
uint32_t& DebugOverlay_Flags() { return g_Options.debugOverlayBits; }

// ---- end of the drawn frame -------------------------------------------------------------------

void DebugOverlay_Draw()
{
    TimerState& t = g_timers;
    if (!t.frameOpen) DebugTimer_BeginFrame();
    // With the other stages already popped, the entry left on the stack is record 0, "Total". It
    // has to end here, before its length is read for the frame rate and by the frame-rate window.
    if (t.top > 0) {
        --t.top;
        t.records[t.stack[t.top]].endTime = Clock();
    }
    t.top = 0;
    const int64_t frameTime = t.records[0].endTime - t.records[0].startTime;
    // Microseconds to frames per second: a frame of 20000 us gives 1000000 / 20000 = 50.
    const float fps = 1000000.0f / static_cast<float>(frameTime);
    ++g_DrawnFrameCount;

    // While the overlay is off the frame begun at the scene's start stays open, and the first
    // draw after it is switched on again completes that frame.
    if (g_OverlayInitialised && DebugOverlay_Flags() != 0) DebugOverlay_ImGuiPass();

    // The 2D pass runs every drawn frame, with or without debug output: its set-up and restore
    // leave the world matrix at the identity for the next frame.
    const uint32_t flags = DebugOverlay_Flags();
    DebugOverlay_BeginDraw();
    // Stored after the ImGui pass, so the frame-rate window's title shows the rate of the drawn
    // frame before this one.
    g_FpsReal = fps;
    // The flags were read after the ImGui pass, in which the windows write their open state back,
    // so a change made there already counts in this frame.
    if ((flags & 0x20u) && g_pfnAudioDebugDraw) g_pfnAudioDebugDraw();
    if (flags & 0x80u) TextureGroup_DebugView();
    DebugOverlay_EndDraw();
    t.frameOpen = false;
}

// ---- screen-space drawing ---------------------------------------------------------------------

void DebugOverlay_SaveDrawState()
{
    RenderStateManager& rs = g_RenderStateManager;
    rs.PushStates();
    // These four states are read one by one because DebugOverlay_RestoreDrawState sets them again
    // explicitly, besides popping the state stack.
    g_saved.depth = rs.GetRenderState(RS_ZTESTENABLE) != 0;
    g_saved.cull = rs.GetRenderState(RS_CULLMODE);
    g_saved.lighting = rs.GetRenderState(RS_LIGHTING) != 0;
    g_saved.fog = rs.GetRenderState(RS_FOGENABLE) != 0;
    GR_GetMatrix(MATRIX_PROJECTION, g_saved.projection);
    GR_GetMatrix(MATRIX_VIEW, g_saved.view);
}

// Maps pixel coordinates to the screen, with (0, 0) at the top left and y downwards. The callers
// save the draw state first, since this overwrites the matrices and render states.
void DebugOverlay_SetScreenSpace()
{
    const int32_t w = g_SwapChainWidth, h = g_SwapChainHeight;
    float world[16], view[16], projection[16];
    Matrix_Identity(world);
    Matrix_Identity(view);
    // Moves the origin from the centre to the corner. At a width of 1280, x = 0 lands at about
    // -640.0008, the left edge of the orthographic view; the halves are integer divisions, so 1281
    // also gives 640.
    view[12] = -static_cast<float>(w / 2) - 1.0f / static_cast<float>(w);
    view[13] = 1.0f / static_cast<float>(h) - static_cast<float>(h / 2);
    // Places vertices of depth 0 or 0.7 near 16000, well inside the 1 to 32000 depth range of the
    // projection.
    view[14] = 16000.0f;
    // The negative height flips the vertical axis, which makes y grow downwards.
    Matrix_BuildOrtho(projection, static_cast<float>(w), -static_cast<float>(h), 1.0f, 32000.0f);
    GR_SetViewProjection(world, view, projection);
    RenderStateManager& rs = g_RenderStateManager;
    rs.SetRenderState(RS_CULLMODE, 0);
    rs.SetRenderState(RS_ZTESTENABLE, 0);
    rs.SetRenderState(RS_LIGHTING, 0);
    rs.SetRenderState(RS_FOGENABLE, 0);
    rs.SetRenderState(RS_ALPHABLENDENABLE, 1);
}

// Alpha blending is not among the saved slots and is left on. The null world matrix in the call
// below means that just the view and projection are handed back from the slots.
void DebugOverlay_RestoreDrawState()
{
    RenderStateManager& rs = g_RenderStateManager;
    rs.SetRenderState(RS_CULLMODE, g_saved.cull);
    rs.SetRenderState(RS_ZTESTENABLE, g_saved.depth ? 1 : 0);
    rs.SetRenderState(RS_LIGHTING, g_saved.lighting ? 1 : 0);
    rs.SetRenderState(RS_FOGENABLE, g_saved.fog ? 1 : 0);
    rs.SetRenderState(RS_ALPHABLENDENABLE, 1);
    GR_SetViewProjection(nullptr, g_saved.view, g_saved.projection);
    rs.PopStates(false);
}

void DebugOverlay_BeginDraw()
{
    DebugOverlay_SaveDrawState();
    DebugOverlay_SetScreenSpace();
    // The font is bound for the text calls; Debug_DrawVirtualKeys takes it off again for its plain
    // rectangles.
    GR_Texture_SetStage(0, g_fontTexture);
}

void DebugOverlay_EndDraw()
{
    GR_Texture_SetStage(0, nullptr);
    DebugOverlay_RestoreDrawState();
}

// Draws up to maxChars characters as textured quads and returns the distance advanced, in pixels.
// The start is cut to whole pixels. Spaces, tabs and characters without a glyph use no vertices.
int32_t Debug_DrawText(float x, float y, float scaleX, float scaleY, uint32_t colour, const char* text, int32_t maxChars)
{
    const int32_t n = static_cast<int32_t>(strnlen(text, static_cast<size_t>(maxChars)));
    float px = std::trunc(x), py = std::trunc(y);
    // Room for six vertices per character is reserved up front as an upper limit. If the
    // allocation fails, the loop still advances, so the returned width stays right.
    auto* v = static_cast<ShapeVertex24*>(VertexBuilder_AllocVerts(PRIM_TRIANGLELIST, g_fontTexture, 24, 6 * n));
    int32_t filled = 0;
    for (int32_t i = 0; i < n; ++i) {
        const unsigned c = static_cast<unsigned char>(text[i]);
        if (c == 9) {
            // Tab stops lie every 64 pixels from the screen's left edge, not from the start of the
            // text: at 70, (70 + 63) / 64 is cut to 2 and the position becomes 128.
            px = std::trunc((px + 63.0f) / 64.0f) * 64.0f;
            continue;
        }
        const DebugFontGlyph* g = DebugFont_Glyph(c);
        if (!g) continue;  // other control characters and codes above 136 neither draw nor move
        if (c == 32) {
            px += g->w * scaleX;
            continue;
        }
        if (v) {
            const float l = px, t = py, r = px + g->w * scaleX, b = py + g->h * scaleY;
            // Glyph boxes are in texels of a 256 by 128 texture, hence the two divisors.
            const float uL = g->x / 256.0f, vT = g->y / 128.0f, uR = (g->x + g->w) / 256.0f, vB = (g->y + g->h) / 128.0f;
            const ShapeVertex24 q[6] = {{uL, vT, colour, l, t, 0.7f}, {uR, vT, colour, r, t, 0.7f}, {uR, vB, colour, r, b, 0.7f},
                                        {uR, vB, colour, r, b, 0.7f}, {uL, vB, colour, l, b, 0.7f}, {uL, vT, colour, l, t, 0.7f}};
            // Quads are packed by the number filled, not by character index, so the unused room
            // gathers at the end where it can be given back.
            std::memcpy(v + 6 * filled, q, sizeof q);
            ++filled;
        }
        px += g->w * scaleX;
    }
    // For "ab c" the reservation is 24 vertices and three quads use 18, so 6 are released.
    if (v && filled < n) VertexBuilder_ReleaseVerts(6 * (n - filled));
    return static_cast<int32_t>(px - x);
}

// Formats the text, draws it four times shifted by one pixel diagonally in the outline colour,
// then once in its own colour. The coloured copy must come last to lie on top, as depth testing is
// off in screen space.
int32_t Debug_DrawTextOutlined(float x, float y, uint32_t outline, uint32_t colour, const char* format, ...)
{
    if (!format) return 0;
    char text[2048];
    va_list args;
    va_start(args, format);
    // Text longer than 2047 characters is cut to fit the buffer.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    const int32_t all = std::numeric_limits<int32_t>::max();
    Debug_DrawText(x - 1, y - 1, 1, 1, outline, text, all);
    Debug_DrawText(x + 1, y - 1, 1, 1, outline, text, all);
    Debug_DrawText(x - 1, y + 1, 1, 1, outline, text, all);
    Debug_DrawText(x + 1, y + 1, 1, 1, outline, text, all);
    // The extra 2 covers the outline's one pixel on either side.
    return Debug_DrawText(x, y, 1, 1, colour, text, all) + 2;
}

void Debug_DrawRect(float x, float y, float width, float height, uint32_t colour)
{
    auto* v = static_cast<ShapeVertex24*>(VertexBuilder_AllocVerts(PRIM_TRIANGLESTRIP, nullptr, 24, 4));
    if (!v) return;
    // Strip order is bottom left, top left, bottom right, top right; the middle two corners are
    // shared by both triangles.
    v[0] = {0, 0, colour, x, y + height, 0};
    v[1] = {0, 0, colour, x, y, 0};
    v[2] = {0, 0, colour, x + width, y + height, 0};
    v[3] = {0, 0, colour, x + width, y, 0};
}

// Brings its own set-up and restore, so it must not be called between DebugOverlay_BeginDraw and
// DebugOverlay_EndDraw: the inner save would overwrite the outer one.
void Debug_DrawVirtualKeys(const float* rects, int count)
{
    if (!rects || count <= 0 || !GR_D3D_DeviceExists()) return;
    DebugOverlay_BeginDraw();
    GR_Texture_SetStage(0, nullptr);
    auto* v = static_cast<ShapeVertex24*>(VertexBuilder_AllocVerts(PRIM_TRIANGLELIST, nullptr, 24, 6 * count));
    if (v) {
        constexpr uint32_t white = 0xFFFFFFFFu;
        for (int i = 0; i < count; ++i, v += 6) {
            const float l = rects[i * 4], t = rects[i * 4 + 1], r = rects[i * 4 + 2], b = rects[i * 4 + 3];
            v[0] = {0, 0, white, l, t, 0};
            v[1] = {0, 0, white, r, t, 0};
            v[2] = {0, 0, white, l, b, 0};
            v[3] = {0, 0, white, r, t, 0};
            v[4] = {0, 0, white, r, b, 0};
            v[5] = {0, 0, white, l, b, 0};
        }
    }
    // Flushed before the restore, so that the rectangles go out while the screen-space matrices
    // and states are still set.
    VertexBuilder_Flush();
    DebugOverlay_EndDraw();
}

// Adds up unscaled glyph widths, without the 2 pixels for the outline. A null text measures 0, and
// characters without a glyph add nothing.
int32_t Debug_GetTextWidth(const char* text, int32_t maxChars)
{
    if (!text) return 0;
    int32_t w = 0;
    for (int32_t i = 0; i < maxChars && text[i]; ++i)
        if (const DebugFontGlyph* g = DebugFont_Glyph(static_cast<unsigned char>(text[i]))) w += g->w;
    return w;
}

// ---- the font texture -------------------------------------------------------------------------

GPUTexture* Particle_GetShapeTexture(int32_t index)
{
    // The built-in table is installed on first use, unless one has been set already.
    if (!Particle_GetShapeTable()) Particle_SetShapeTable(ParticleShapeTable_Data());
    const uint8_t* bytes = nullptr;
    int32_t size = 0;
    if (!Particle_GetShapeImage(index, &bytes, &size)) return nullptr;
    // The texture keeps pointing into the table, which is never its to free.
    g_pfnTextureBlobIsShared = Particle_IsShapeTableData;
    return GR_Texture_CreateFromBlob(bytes, static_cast<size_t>(size), nullptr, 0, false);
}

GPUTexture* DebugOverlay_FontTexture() { return g_fontTexture; }

void DebugOverlay_InitFont()
{
    // A repeated call keeps the existing texture; if creating it failed, the next call tries
    // again.
    if (!g_fontTexture) g_fontTexture = Particle_GetShapeTexture(15);
    // The height of '@' stands for the whole font, with 2 pixels added between lines.
    g_DebugTextLineHeight = static_cast<float>(DebugFont_Glyph('@')->h + 2);
    // The texture-group view and virtual keys draw through the overlay's text.
    g_pfnDebugDrawTextOutlined = OutlinedText;
    g_pfnDebugTextWidth = TextWidth;
    g_DebugOverlayLineHeight = static_cast<int32_t>(g_DebugTextLineHeight);
}
