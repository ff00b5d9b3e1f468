// Particle systems on the real device (llvmpipe without a display under scripts/bench): a system
// holding N particles of a built-in shape is updated and drawn once per frame into a 1280 x 720
// frame target, the frame finished by a pixel read-back. Reports frames per second ("fps") for
// 10,000 and 100,000 particles, and the update alone for comparison.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "Files/Code/Code_Random.h"
#include "Files/Graphics/DrawServices.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/Graphics_API/WinMetro/Graphics_FrameM.h"
#include "Files/Graphics_API/WinMetro/Graphics_ViewM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Files/Layer/Layer_Room.h"
#include "Files/Particle/Particle_Draw.h"
#include "Files/Particle/Particle_Main.h"
#include "Host/Window/Host_Window.h"

namespace {

// A system whose emitter keeps n particles alive: lives of 100 steps, n / 100 born per step,
// moving, turning, fading and changing colour.
int32_t MakeSystem(int32_t n)
{
    Layer_SetEnabledOverride(1);
    Particle_Reset();
    Random_SetSeed(1);
    const int32_t t = ParticleType_Create();
    ParticleType_SetShape(t, 1);
    ParticleType_SetSize(t, 0.1f, 0.3f, -0.001f, 0.05f);
    ParticleType_SetSpeed(t, 1, 3, 0, 0.2f);
    ParticleType_SetDirection(t, 0, 360, 1, 5);
    ParticleType_SetGravity(t, 0.05f, 270);
    ParticleType_SetColour3(t, 0x0000FF, 0x00FFFF, 0xFF0000);
    ParticleType_SetAlpha3(t, 1, 0.7f, 0);
    ParticleType_SetLife(t, 100, 100);
    const int32_t s = ParticleSystem_Create(-1, true);
    const int32_t e = ParticleEmitter_Create(s);
    ParticleEmitter_SetRegion(s, e, 100, 1180, 100, 620, 1, 1);
    ParticleEmitter_SetStream(s, e, t, n / 100);
    for (int k = 0; k < 100; ++k) ParticleSystem_Update(s);
    return s;
}

void BM_ParticlesUpdateAndDraw(benchmark::State& state)
{
    setenv("MESA_GL_VERSION_OVERRIDE", "3.3", 0);
    setenv("MESA_GLSL_VERSION_OVERRIDE", "330", 0);
    if (!HostWindow_Exists() && (!HostWindow_Create("bench", -1, -1, 1280, 720, HOSTWIN_HIDDEN) || !GR_D3D_Init(HostWindow_Handle(), 1280, 720, 0))) {
        state.SkipWithError("no graphics device");
        return;
    }
    const int32_t s = MakeSystem(static_cast<int32_t>(state.range(0)));
    for (auto _ : state) {
        Start_Frame();
        GR_D3D_Clear(0xFF000000u, 1.0f, 7);
        GR_SetView(0, 0, 1280, 720, 0);
        ParticleSystem_Update(s);
        ParticleSystem_DrawIt(s, 0xFFFFFF, 1.0f);
        VertexBuilder_Flush();
        uint32_t px = 0;
        Draw_GetPixel(0, 0, &px);
        benchmark::DoNotOptimize(px);
        End_Frame(false);
    }
    state.counters["particles"] = ParticleSystem_CountParticles(s);
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    Particle_FreeAll();
    Particle_FreeShapeTextures();
}
BENCHMARK(BM_ParticlesUpdateAndDraw)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ParticlesUpdateOnly(benchmark::State& state)
{
    const int32_t s = MakeSystem(static_cast<int32_t>(state.range(0)));
    for (auto _ : state) ParticleSystem_Update(s);
    state.counters["particles"] = ParticleSystem_CountParticles(s);
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    Particle_FreeAll();
}
BENCHMARK(BM_ParticlesUpdateOnly)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
