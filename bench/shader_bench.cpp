// Uniform writes into a shader's CPU copy (the work every shader_set_uniform_* call does before
// the draw uploads it): a plain vector, a packed vector array and a transposed matrix.
#include <benchmark/benchmark.h>

#include <vector>

#include "Files/Shader/Shader_Objects.h"

namespace {

D3DShader MakeShader()
{
    D3DShader d;
    // vec4 at 0, vec3[4] at 16 (60 bytes), mat4 at 80.
    d.uniforms = {{"u_Vec", 0, 0, 16, 3, 4, 1, 0}, {"u_Arr", 0, 16, 60, 3, 3, 1, 4}, {"u_Mat", 0, 80, 64, 5, 4, 4, 0}};
    d.block.assign(144, 0);
    d.uniformDirty.assign(d.uniforms.size(), 0);
    return d;
}

void BM_UniformWrite(benchmark::State& state)
{
    D3DShader d = MakeShader();
    const int uniform = static_cast<int>(state.range(0));
    const int type = static_cast<int>(state.range(1));
    std::vector<float> values(16, 1.5f);
    const int bytes = uniform == 0 ? 16 : uniform == 1 ? 48 : 64;
    for (auto _ : state) {
        Shader_SetUniform(&d, type, uniform, values.data(), bytes);
        benchmark::DoNotOptimize(d.block.data());
    }
}
BENCHMARK(BM_UniformWrite)->Args({0, 2})->Args({1, 2})->Args({2, 2})->Args({2, 1});

}  // namespace
