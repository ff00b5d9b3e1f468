// The vertex batch's ceiling on the real device: 32 x 32 textured quads of one texture drawn
// through VertexBuilder_AllocVerts into a 1280 x 720 frame target, flushed and finished once per
// frame (llvmpipe without a display under scripts/bench). Reports quads per second.
#include <benchmark/benchmark.h>

#include <SDL.h>

#include <cstdlib>
#include <vector>

#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/Graphics_API/WinMetro/Graphics_FrameM.h"
#include "Files/Graphics_API/WinMetro/Graphics_ViewM.h"
#include "Files/Graphics_API/WinMetro/StateManagerM.h"
#include "Files/Graphics_API/WinMetro/TexturesM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Host/Window/Host_Window.h"

namespace {

struct V24 {
    float u, v;
    uint32_t colour;
    float x, y, z;
};

void BM_BatchQuads(benchmark::State& state)
{
    setenv("MESA_GL_VERSION_OVERRIDE", "3.3", 0);
    setenv("MESA_GLSL_VERSION_OVERRIDE", "330", 0);
    const int quads = static_cast<int>(state.range(0));
    if (!HostWindow_Create("bench", -1, -1, 1280, 720, HOSTWIN_HIDDEN) || !GR_D3D_Init(HostWindow_Handle(), 1280, 720, 0)) {
        state.SkipWithError("no graphics device");
        return;
    }
    std::vector<uint8_t> pixels(32 * 32 * 4, 0xFF);
    GPUTexture* tex = GR_Texture_CreateFromPixels(pixels.data(), pixels.size(), 32, 32, 6);
    int frame = 0;
    for (auto _ : state) {
        Start_Frame();
        GR_D3D_Clear(0xFF000000u, 1.0f, 7);
        GR_SetView(0, 0, 1280, 720, 0);
        for (int i = 0; i < quads; ++i) {
            const float x = static_cast<float>((i * 37 + frame * 3) % 1248), y = static_cast<float>((i * 53 + frame) % 688);
            auto* v = static_cast<V24*>(VertexBuilder_AllocVerts(PRIM_TRIANGLELIST, tex, 24, 6));
            v[0] = {0, 0, 0xFFFFFFFF, x, y, 0};
            v[1] = {1, 0, 0xFFFFFFFF, x + 32, y, 0};
            v[2] = {1, 1, 0xFFFFFFFF, x + 32, y + 32, 0};
            v[3] = {1, 1, 0xFFFFFFFF, x + 32, y + 32, 0};
            v[4] = {0, 1, 0xFFFFFFFF, x, y + 32, 0};
            v[5] = {0, 0, 0xFFFFFFFF, x, y, 0};
        }
        VertexBuilder_Flush();
        // Read one pixel back so the frame's rendering is finished inside the measurement.
        uint32_t px = 0;
        Draw_GetPixel(0, 0, &px);
        benchmark::DoNotOptimize(px);
        End_Frame(false);
        ++frame;
    }
    state.counters["quads/s"] = benchmark::Counter(static_cast<double>(quads) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    GR_Texture_Free(tex);
    GR_D3D_Shutdown();
    HostWindow_Destroy();
}
BENCHMARK(BM_BatchQuads)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
