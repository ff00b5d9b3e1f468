// Text per frame on the real device: 10,000 short strings measured (string_width's path) and
// drawn (draw_text's path) each frame with a run-time font whose glyphs are already cached, or
// with the built-in default font, into a 1280 x 720 frame (llvmpipe without a display under
// scripts/bench). Reports frames per second and strings per second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Files/Graphics/DrawServices.h"
#include "Files/Graphics/Graphics_Font.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/Graphics_API/WinMetro/Graphics_FrameM.h"
#include "Files/Graphics_API/WinMetro/Graphics_ViewM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Host/Window/Host_Window.h"

namespace {

constexpr int kStrings = 10000;

void BM_TextFrame(benchmark::State& state)
{
    setenv("MESA_GL_VERSION_OVERRIDE", "3.3", 0);
    setenv("MESA_GLSL_VERSION_OVERRIDE", "330", 0);
    const bool runtimeFont = state.range(0) != 0;
    if (!HostWindow_Create("bench", -1, -1, 1280, 720, HOSTWIN_HIDDEN) || !GR_D3D_Init(HostWindow_Handle(), 1280, 720, 0)) {
        state.SkipWithError("no graphics device");
        return;
    }
    int32_t font = -1;
    if (runtimeFont) {
        font = Font_AddFile("DejaVuSans.ttf", 10, false, false, 32, 127);
        if (font < 0) {
            state.SkipWithError("DejaVuSans.ttf not found");
            GR_D3D_Shutdown();
            HostWindow_Destroy();
            return;
        }
    }
    Text_SetFont(font);
    std::vector<std::string> texts;
    for (int i = 0; i < 100; ++i) texts.push_back("Hit " + std::to_string(i * 37) + "!");
    // One warm-up frame caches every glyph the strings use.
    Start_Frame();
    for (const std::string& t : texts) Text_Draw(0, 0, t.c_str(), -1, -1);
    VertexBuilder_Flush();
    End_Frame(false);
    int64_t width = 0;
    for (auto _ : state) {
        Start_Frame();
        GR_D3D_Clear(0xFF000000u, 1.0f, 7);
        GR_SetView(0, 0, 1280, 720, 0);
        for (int i = 0; i < kStrings; ++i) {
            const char* t = texts[static_cast<size_t>(i % 100)].c_str();
            width += Text_GetWidth(t, -1, -1);
            Text_Draw(static_cast<float>((i * 37) % 1200), static_cast<float>((i * 53) % 700), t, -1, -1);
        }
        VertexBuilder_Flush();
        uint32_t px = 0;
        Draw_GetPixel(0, 0, &px);
        benchmark::DoNotOptimize(px);
        End_Frame(false);
    }
    benchmark::DoNotOptimize(width);
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["strings/s"] =
        benchmark::Counter(static_cast<double>(kStrings) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    Font_FreeAll();
    Text_FreeDefaultFont();
    Texture_FreeAll();
    GR_D3D_Shutdown();
    HostWindow_Destroy();
}
BENCHMARK(BM_TextFrame)->ArgName("runtime_font")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
