// The overlay's Dear ImGui backend: the input step that begins each Dear ImGui frame, and the
// renderer that draws the draw data through the engine's vertex batch with a scissor per command.
#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "Files/Debug/DebugOverlay.h"
#include "Files/Debug/DebugOverlayWindows.h"
#include "Files/Graphics/Graphics_Shape.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/Graphics_API/WinMetro/Graphics_ViewM.h"
#include "Files/Graphics_API/WinMetro/TexturesM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Files/IO/IO_Main.h"
#include "Files/Run/Run_Main.h"

namespace {

// Dear ImGui frames begun and not yet rendered (0 or 1).
int32_t g_imguiFrames = 0;

bool KeyHeld(int32_t code) { return DebugOverlay_KeyFromKeyCode(code) != OVERLAY_KEY_NONE && IO_KeyDown(code); }

}  // namespace

int32_t DebugOverlay_KeyFromKeyCode(int32_t code)
{
    if (code >= 48 && code <= 57) return OVERLAY_KEY_0 + (code - 48);
    if (code >= 65 && code <= 90) return OVERLAY_KEY_A + (code - 65);
    if (code >= 96 && code <= 105) return OVERLAY_KEY_KEYPAD0 + (code - 96);
    if (code >= 112 && code <= 123) return OVERLAY_KEY_F1 + (code - 112);
    switch (code) {
    case 8: return OVERLAY_KEY_BACKSPACE;
    case 9: return OVERLAY_KEY_TAB;
    case 13: return OVERLAY_KEY_ENTER;
    case 19: return OVERLAY_KEY_PAUSE;
    case 27: return OVERLAY_KEY_ESCAPE;
    case 32: return OVERLAY_KEY_SPACE;
    case 33: return OVERLAY_KEY_PAGEUP;
    case 34: return OVERLAY_KEY_PAGEDOWN;
    case 35: return OVERLAY_KEY_END;
    case 36: return OVERLAY_KEY_HOME;
    case 37: return OVERLAY_KEY_LEFTARROW;
    case 38: return OVERLAY_KEY_UPARROW;
    case 39: return OVERLAY_KEY_RIGHTARROW;
    case 40: return OVERLAY_KEY_DOWNARROW;
    case 44: return OVERLAY_KEY_PRINTSCREEN;
    case 45: return OVERLAY_KEY_INSERT;
    case 46: return OVERLAY_KEY_DELETE;
    case 91: return OVERLAY_KEY_LEFTSUPER;
    case 92: return OVERLAY_KEY_RIGHTSUPER;
    case 106: return OVERLAY_KEY_KEYPADMULTIPLY;
    case 107: return OVERLAY_KEY_KEYPADADD;
    case 109: return OVERLAY_KEY_KEYPADSUBTRACT;
    case 110: return OVERLAY_KEY_KEYPADDECIMAL;
    case 111: return OVERLAY_KEY_KEYPADDIVIDE;
    case 160: return OVERLAY_KEY_LEFTSHIFT;
    case 161: return OVERLAY_KEY_RIGHTSHIFT;
    case 162: return OVERLAY_KEY_LEFTCTRL;
    case 163: return OVERLAY_KEY_RIGHTCTRL;
    case 164: return OVERLAY_KEY_LEFTALT;
    case 165: return OVERLAY_KEY_RIGHTALT;
    case 186: return OVERLAY_KEY_SEMICOLON;
    case 187: return OVERLAY_KEY_EQUAL;
    case 188: return OVERLAY_KEY_COMMA;
    case 189: return OVERLAY_KEY_MINUS;
    case 190: return OVERLAY_KEY_PERIOD;
    case 191: return OVERLAY_KEY_SLASH;
    case 192: return OVERLAY_KEY_GRAVEACCENT;
    case 219: return OVERLAY_KEY_LEFTBRACKET;
    case 220: return OVERLAY_KEY_BACKSLASH;
    case 221: return OVERLAY_KEY_RIGHTBRACKET;
    case 222: return OVERLAY_KEY_APOSTROPHE;
    default: return OVERLAY_KEY_NONE;
    }
}

bool DebugOverlay_ImGuiFrameOpen() { return g_imguiFrames != 0; }

void DebugOverlay_BeginImGuiFrame()
{
    if (!g_OverlayInitialised || g_imguiFrames != 0) return;
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(static_cast<float>(g_SwapChainWidth), static_cast<float>(g_SwapChainHeight));
    // A frame time of 0 after the library's first frame ends the program in its check (the splash
    // screen's frames come before the main loop measures one): such a frame counts as 1 us.
    io.DeltaTime = std::max(static_cast<float>(static_cast<double>(g_DeltaTime) / 1000000.0), 1e-6f);
    io.MousePos = ImVec2(static_cast<float>(Device_GetRawMouseX(0)), static_cast<float>(Device_GetRawMouseY(0)));
    // Engine buttons 1 (left), 2 (right) and 3 (middle) of device 0; 4 and 5 are not passed on.
    for (int b = 0; b < 3; ++b) io.MouseDown[b] = IO_MouseButtonDown(b + 1, 0);
    // Every key's state in every frame, indexed by engine key code; codes without an overlay key
    // are never held.
    for (int32_t code = 0; code < 256; ++code) io.KeysDown[code] = KeyHeld(code);

    GPUTexture*& atlas = DebugOverlay_AtlasTextureSlot();
    if (!atlas) {
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        if (pixels && w > 0 && h > 0)
            atlas = GR_Texture_CreateFromPixels(pixels, static_cast<size_t>(w) * h * 4, w, h, 6);
        // Without a texture the text draws untextured; the next frame tries again.
        io.Fonts->SetTexID(static_cast<ImTextureID>(atlas));
    }
    ImGui::NewFrame();
    g_imguiFrames = 1;
}

void DebugOverlay_DiscardImGuiFrame()
{
    if (g_imguiFrames == 0) return;
    // A rendered frame is already ended; a frame only begun is ended without drawing.
    if (ImGui::GetCurrentContext() && ImGui::GetFrameCount() > 0 && ImGui::GetDrawData() == nullptr) ImGui::EndFrame();
    g_imguiFrames = 0;
}

void DebugOverlay_SetupRenderState(ImDrawData*, int32_t, int32_t) { DebugOverlay_SetScreenSpace(); }

void DebugOverlay_RenderDrawData(ImDrawData* drawData)
{
    if (!drawData) return;
    const int32_t fbW = static_cast<int32_t>(drawData->DisplaySize.x * drawData->FramebufferScale.x);
    const int32_t fbH = static_cast<int32_t>(drawData->DisplaySize.y * drawData->FramebufferScale.y);
    if (fbW == 0 || fbH == 0) return;
    DebugOverlay_SaveDrawState();
    DebugOverlay_SetupRenderState(drawData, fbW, fbH);
    const ImVec2 off = drawData->DisplayPos, scale = drawData->FramebufferScale;
    for (int n = 0; n < drawData->CmdListsCount; ++n) {
        const ImDrawList* list = drawData->CmdLists[n];
        for (int c = 0; c < list->CmdBuffer.Size; ++c) {
            const ImDrawCmd& cmd = list->CmdBuffer[c];
            if (cmd.UserCallback) {
                if (cmd.UserCallback == ImDrawCallback_ResetRenderState) DebugOverlay_SetupRenderState(drawData, fbW, fbH);
                else cmd.UserCallback(list, &cmd);
                continue;
            }
            const float left = (cmd.ClipRect.x - off.x) * scale.x, top = (cmd.ClipRect.y - off.y) * scale.y;
            const float right = (cmd.ClipRect.z - off.x) * scale.x, bottom = (cmd.ClipRect.w - off.y) * scale.y;
            if (left >= right || top >= bottom) continue;
            VertexBuilder_Flush();
            GR_D3D_SetScissor(static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right - left),
                              static_cast<int32_t>(bottom - top));
            auto* v = static_cast<ShapeVertex24*>(VertexBuilder_AllocVerts(PRIM_TRIANGLELIST, static_cast<GPUTexture*>(cmd.TextureId), 24,
                                                                          static_cast<int32_t>(cmd.ElemCount)));
            if (!v) continue;
            for (unsigned k = 0; k < cmd.ElemCount; ++k) {
                const unsigned i = list->IdxBuffer[static_cast<int>(cmd.IdxOffset + k)] + cmd.VtxOffset;
                const ImDrawVert& src = list->VtxBuffer[static_cast<int>(i)];
                v[k] = {src.uv.x, src.uv.y, src.col, src.pos.x, src.pos.y, 0.0f};
            }
        }
    }
    DebugOverlay_RestoreDrawState();
    VertexBuilder_Flush();
    GR_D3D_SetScissor(0, 0, g_SwapChainWidth, g_SwapChainHeight);
}
