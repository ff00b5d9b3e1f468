// Physics particles: 10,000 water particles poured as one block into a walled container and
// stepped by the kit world they live in. Counter: kit steps per second.
#include <benchmark/benchmark.h>

#include "Host/Physics/ParticleSystem.h"
#include "Host/Physics/PhysicsKit.h"

namespace {
constexpr int PARTICLES = 10000;

void Container(b2World* world)
{
    // A floor and two walls 40 metres apart (inside x 0..40, floor top at y 40).
    const float boxes[3][4] = {{20, 40.5f, 21, 0.5f}, {-0.5f, 20, 0.5f, 21}, {40.5f, 20, 0.5f, 21}};
    for (const auto& b : boxes) {
        b2BodyDef d;
        d.position.Set(b[0], b[1]);
        b2PolygonShape shape;
        shape.SetAsBox(b[2], b[3]);
        world->CreateBody(&d)->CreateFixture(&shape, 0.0f);
    }
}

void BM_WaterParticles(benchmark::State& state)
{
    KitWorld kit(b2Vec2(0, 10));
    Container(kit.World());
    KitParticleSystem* ps = kit.Particles();
    ps->SetRadius(0.1f);
    // A block of 100 x 100 particles (the fill spacing is 0.15 metres) above the floor.
    b2PolygonShape block;
    const float half = 7.49f;
    block.SetAsBox(half, half, b2Vec2(-0.075f, -0.075f), 0.0f);  // holds 100 grid points a side
    KitParticleGroupDef def;
    def.position.Set(20, 40 - half - 1);
    def.shape = &block;
    ps->CreateParticleGroup(def);
    if (ps->GetParticleCount() != PARTICLES) state.SkipWithError("unexpected particle count");
    int64_t steps = 0;
    for (auto _ : state) {
        kit.Step(1.0f / 60, 10, 10);
        ++steps;
    }
    state.counters["steps_per_s"] = benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate);
    state.counters["particles"] = ps->GetParticleCount();
}
BENCHMARK(BM_WaterParticles)->Unit(benchmark::kMillisecond)->MinTime(2.0);
}  // namespace
