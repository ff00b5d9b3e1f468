// The particle engine in-process, without scripts: the tables and their slot reuse, emitter
// states, spawning with a fixed seed, the update (lifetimes, motion, colour and alpha over life),
// systems on the current room's layers and the particle-asset chunk readers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Code_Random.h"
#include "Files/Particle/Particle_Effects.h"
#include "Files/Particle/Particle_Main.h"
#include "layers/LayersFixture.h"
#include "tests/support/DataFileWriter_Particles.h"

namespace {

using layertest::ConsoleText;

// Each test starts from empty particle tables and the same random seed, so first indices are 0 and
// any figures that depend on chance repeat from run to run. The room and layers the tests use come
// from the base fixture.
class Particles : public layertest::LayersTest {
protected:
    void SetUp() override
    {
        // The base fixture goes first, since Particle_Reset and the systems made later work beside
        // the room it prepares; TearDown undoes the two in the opposite order.
        LayersTest::SetUp();
        Particle_Reset();
        Random_SetSeed(1234);
    }
    void TearDown() override
    {
        // Frees the particle tables while the base fixture is still up, because live systems can
        // have elements on the layers of its room.
        Particle_FreeAll();
        LayersTest::TearDown();
    }

    // A system with one live emitter over a region.
    int32_t SystemWithEmitter(float xmin, float xmax, float ymin, float ymax, int32_t shape = 0, int32_t dist = 0)
    {
        const int32_t s = ParticleSystem_Create(-1, true);
        // The region below is set on emitter 0, so the helper holds only if a new system's first
        // emitter takes that slot.
        EXPECT_EQ(ParticleEmitter_Create(s), 0);
        ParticleEmitter_SetRegion(s, 0, xmin, xmax, ymin, ymax, shape, dist);
        return s;
    }
    // Returns copies of the emitter's records in array order, so a result can be kept and compared
    // after later updates have moved or removed the originals. A missing emitter gives an empty
    // list, because the loop condition tests the pointer before reading the count.
    static std::vector<CParticle> Live(int32_t s, int32_t e = 0)
    {
        std::vector<CParticle> out;
        const CParticleEmitter* em = ParticleEmitter_Get(s, e);
        for (int32_t k = 0; em && k < em->particle_count; ++k) out.push_back(*em->particles[static_cast<size_t>(k)]);
        return out;
    }
};

TEST_F(Particles, TypeAndSystemSlotsAreReusedLowestFirst)
{
    // CountUsed returns the number of live types and reports the highest live index and the table
    // length through its arguments; with no live type the highest index is -1.
    int32_t high = 0, length = 0;
    EXPECT_EQ(ParticleType_CountUsed(&high, &length), 0);
    EXPECT_EQ(high, -1);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(ParticleType_Create(), 0);
    EXPECT_EQ(ParticleType_Create(), 1);
    EXPECT_EQ(ParticleType_Create(), 2);
    ParticleType_Destroy(1);
    ParticleType_Destroy(1);  // harmless twice
    EXPECT_FALSE(ParticleType_Exists(1));
    // Index 1 is the only hole between 0 and 2, so it is filled and the table stays three long
    // instead of growing to four.
    EXPECT_EQ(ParticleType_Create(), 1);
    EXPECT_EQ(ParticleType_TableLength(), 3);
    for (int t = 0; t < 3; ++t) ParticleType_Destroy(t);
    EXPECT_EQ(ParticleType_CountUsed(&high, &length), 0);
    EXPECT_EQ(high, -1);
    EXPECT_EQ(length, 3) << "the table never shrinks";

    const int32_t a = ParticleSystem_Create(-1, true), b = ParticleSystem_Create(-1, false);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    ParticleSystem_Destroy(a);
    EXPECT_FALSE(ParticleSystem_Exists(a));
    // System 0 is free while system 1 still lives, so the lowest free index comes back, as it does
    // for types.
    EXPECT_EQ(ParticleSystem_Create(-1, true), 0);
}

TEST_F(Particles, ClearingATypeKeepsItsBlendAndLastThreeColourValues)
{
    const int32_t t = ParticleType_Create();
    ParticleType_SetBlend(t, true);
    // Six distinct values show which colour fields a clear resets and which it leaves: the first
    // goes back to white, while the fourth and sixth keep 4 and 6.
    ParticleType_SetColourRGB(t, 1, 2, 3, 4, 5, 6);
    ParticleType_SetSize(t, 3, 2, 1, 0);  // stored unchanged, min above max
    ParticleType_SetAlpha2(t, 0.6f, 0);
    // The reference stays in use across ParticleType_Clear, which resets the record in place, so
    // the checks after it read the cleared values without another lookup.
    const CParticleType& p = *ParticleType_Get(t);
    EXPECT_FLOAT_EQ(p.size_min, 3);
    // With two alphas given, the middle one is their mean: (0.6 + 0) / 2 = 0.3.
    EXPECT_FLOAT_EQ(p.alpha2, 0.3f);
    ParticleType_Clear(t);
    EXPECT_TRUE(p.additive);
    EXPECT_EQ(p.color4, 4u);
    EXPECT_EQ(p.color6, 6u);
    EXPECT_EQ(p.color_kind, 0);
    EXPECT_EQ(p.color1, 0xFFFFFFu);
    EXPECT_FLOAT_EQ(p.size_min, 1);
    ParticleType_SetShape(t, 4);
    ParticleType_SetSprite(t, 7, false, true, false);
    EXPECT_EQ(p.shape, 4) << "a sprite leaves the shape";
    ParticleType_SetShape(t, 5);
    EXPECT_EQ(p.sprite, -1) << "a shape drops the sprite";
}

TEST_F(Particles, BurstsGrowTheSlotArrayExactlyAndNegativeNumbersAreAChance)
{
    const int32_t s = SystemWithEmitter(0, 0, 0, 0);
    const int32_t t = ParticleType_Create();
    ParticleEmitter_Burst(s, 0, t, 250);
    // A burst into an empty emitter makes exactly as many slots as it needs, here 250 for 250
    // particles.
    EXPECT_EQ(ParticleEmitter_Get(s, 0)->Capacity(), 250);
    ParticleSystem_CreateParticles(s, 0, 0, t, 1);
    // All 250 slots are taken, so the 251st particle makes the array grow, and it grows by 100
    // slots rather than by one.
    EXPECT_EQ(ParticleEmitter_Get(s, 0)->Capacity(), 350);
    EXPECT_EQ(ParticleSystem_CountParticles(s), 251);

    ParticleSystem_ClearParticles(s);
    int made = 0;
    // A number of -4 means one particle with a chance of 1 in 4. Over 400 bursts about 100 are
    // expected with a standard deviation near 8.7, so the bounds of 60 and 140 are more than four
    // deviations away.
    for (int k = 0; k < 400; ++k) {
        const int32_t before = ParticleSystem_CountParticles(s);
        ParticleEmitter_Burst(s, 0, t, -4);
        const int32_t added = ParticleSystem_CountParticles(s) - before;
        ASSERT_TRUE(added == 0 || added == 1);
        made += added;
    }
    EXPECT_GT(made, 60);
    EXPECT_LT(made, 140) << "about one burst in four";
}

TEST_F(Particles, RegionsAndDistributionsPlaceParticles)
{
    // One region with its shape and distribution codes, and the name printed when a check on it
    // fails.
    struct Case {
        int32_t shape, dist;
        float xmin, xmax, ymin, ymax;
        const char* what;
    };
    // The sizes suit the checks below: the line's box is 100 by 50, so y must be half of x; the
    // point's box has no extent; the two distribution cases are 90 wide, so their middle third is
    // 30 to 60.
    const Case cases[] = {
        {1, 0, 0, 100, 0, 100, "ellipse"},  {2, 0, 0, 100, 0, 100, "diamond"}, {3, 0, 0, 100, 0, 50, "line"},
        {0, 0, 40, 40, 30, 30, "point"},    {0, 1, 0, 90, 0, 90, "gaussian"}, {0, 2, 0, 90, 0, 90, "inverse gaussian"},
    };
    for (const Case& c : cases) {
        // Starts each case from empty tables, so types, systems and particles of the case before
        // do not pile up.
        Particle_Reset();
        const int32_t tt = ParticleType_Create();
        const int32_t s = SystemWithEmitter(c.xmin, c.xmax, c.ymin, c.ymax, c.shape, c.dist);
        ParticleEmitter_Burst(s, 0, tt, 2000);
        int middle = 0;
        for (const CParticle& p : Live(s)) {
            // Scales the position to 0..1 across the region. The divisor is at least 1, which
            // keeps the point region, whose width and height are 0, from dividing by zero.
            const float a = (p.x - c.xmin) / std::max(1.0f, c.xmax - c.xmin), b = (p.y - c.ymin) / std::max(1.0f, c.ymax - c.ymin);
            ASSERT_TRUE(p.x >= c.xmin && p.x <= c.xmax && p.y >= c.ymin && p.y <= c.ymax) << c.what;
            // In scaled units the ellipse is a circle of radius 0.5 about (0.5, 0.5), so the
            // squared distance may not pass 0.25; the small extra allows for float rounding.
            if (c.shape == 1) { ASSERT_LE((a - 0.5f) * (a - 0.5f) + (b - 0.5f) * (b - 0.5f), 0.25f + 1e-5f) << c.what; }
            // The diamond's corners touch the middles of the box's sides, so the scaled distances
            // along the two axes add up to at most 0.5.
            if (c.shape == 2) { ASSERT_LE(std::fabs(a - 0.5f) + std::fabs(b - 0.5f), 0.5f + 1e-5f) << c.what; }
            if (c.shape == 3) { ASSERT_NEAR(p.y, p.x * 0.5f, 1e-3f) << c.what; }
            if (c.xmin == c.xmax) { ASSERT_TRUE(p.x == 40 && p.y == 30) << c.what; }
            // Counts the middle third of the 90-wide regions. The total is built for every case
            // but read only for the two distribution cases.
            if (p.x >= 30 && p.x < 60) ++middle;
        }
        // 0.68 is the share of a normal curve within one standard deviation of its mean, so the 15
        // units either side of 45 are one deviation. An even spread would put about 0.33 there,
        // which neither this check nor the next would accept.
        if (c.dist == 1) { EXPECT_NEAR(middle / 2000.0, 0.68, 0.05) << "gaussian crowds at the middle"; }
        if (c.dist == 2) { EXPECT_LT(middle / 2000.0, 0.25) << "inverse gaussian crowds at the ends"; }
    }
}

TEST_F(Particles, RandomRangeAndEmptyRangesDrawNothing)
{
    RandomState before, after;
    Random_SaveState(&before);
    EXPECT_EQ(Particle_RandomRange(5, 5, 1), 5.0f);
    // A maximum below the minimum counts as an empty range and gives the minimum, not a value
    // between the two.
    EXPECT_EQ(Particle_RandomRange(5, 2, 1), 5.0f);
    const int32_t t = ParticleType_Create();
    // A reversed life range of 10 to 5 must give 10 and use no random number, as the comparison of
    // generator states below proves.
    ParticleType_SetLife(t, 10, 5);
    const int32_t s = ParticleSystem_Create(-1, true);
    // Taken just before the spawn, so the two saved states enclose exactly the random numbers that
    // making one particle uses.
    Random_SaveState(&before);
    ParticleSystem_CreateParticles(s, 0, 0, t, 1);
    Random_SaveState(&after);
    EXPECT_EQ(Live(s)[0].lifetime, 10);
    // Only the seed is drawn for a type without ranges.
    Random_RestoreState(&before);
    // Replays the spawn from the saved state: a single draw below 100000 must equal the particle's
    // seed.
    const int32_t seed = static_cast<int32_t>(Random_Int(100000));
    EXPECT_EQ(Live(s)[0].seed, seed);
    RandomState again;
    Random_SaveState(&again);
    // If the spawn had drawn anything besides the seed, the generator would have moved further
    // than this one replayed draw, and the two states would differ.
    EXPECT_EQ(std::memcmp(&again, &after, sizeof again), 0);
}

TEST_F(Particles, TheSameSeedGivesTheSameParticles)
{
    // Resets the tables and the seed on every call, so both runs begin alike. It uses random
    // speed, direction, wiggle, colour and placement, then takes x, y and colour from each
    // particle.
    auto run = [&] {
        Particle_Reset();
        Random_SetSeed(77);
        const int32_t t = ParticleType_Create();
        ParticleType_SetSpeed(t, 1, 3, 0, 0.5f);
        ParticleType_SetDirection(t, 0, 360, 1, 10);
        ParticleType_SetColourHSV(t, 0, 255, 100, 200, 50, 250);
        const int32_t s = SystemWithEmitter(10, 90, 10, 90, 1, 1);
        ParticleEmitter_Burst(s, 0, t, 50);
        for (int k = 0; k < 5; ++k) ParticleSystem_Update(s);
        std::vector<float> out;
        for (const CParticle& p : Live(s)) out.insert(out.end(), {p.x, p.y, static_cast<float>(p.color)});
        return out;
    };
    const std::vector<float> first = run();
    // 50 particles with three values each. The size is checked first, since two empty results
    // would also compare equal.
    ASSERT_EQ(first.size(), 150u);
    EXPECT_EQ(first, run());
}

TEST_F(Particles, EmitterSlotsDistinguishDestroyedFromFree)
{
    const int32_t s = ParticleSystem_Create(-1, true);
    const int32_t t = ParticleType_Create();
    EXPECT_EQ(ParticleEmitter_Create(s), 0);
    EXPECT_EQ(ParticleEmitter_Create(s), 1);
    EXPECT_EQ(ParticleEmitter_LiveCount(), 2);
    // The three particles matter: they keep slot 0 occupied after its emitter is destroyed, which
    // sets a draining slot apart from a free one.
    ParticleEmitter_Burst(s, 0, t, 3);
    ParticleEmitter_Destroy(s, 0);
    ParticleEmitter_Destroy(s, 0);
    EXPECT_EQ(ParticleEmitter_LiveCount(), 1) << "a second destroy subtracts nothing";
    EXPECT_FALSE(ParticleEmitter_Exists(s, 0));
    ParticleEmitter_Burst(s, 0, t, 3);
    EXPECT_EQ(ParticleSystem_CountParticles(s), 3) << "a destroyed emitter does not burst";
    EXPECT_EQ(ParticleEmitter_Create(s), 2) << "slot 0 still drains";
    // Removing the particles does not free the slot by itself; the update after it finds the
    // destroyed emitter empty and releases the slot for reuse.
    ParticleSystem_ClearParticles(s);
    ParticleSystem_Update(s);
    EXPECT_EQ(ParticleEmitter_Create(s), 0) << "an update found slot 0 empty";

    ConsoleText().clear();
    // Slots 0 to 2 have been made by now, so 3 is the first index past the end of this system's
    // emitters.
    ParticleEmitter_SetStream(s, 3, t, 1);
    ParticleEmitter_SetStream(9, 0, t, 1);
    // The two messages follow each other without a line break, in the order of the calls, so the
    // expected text joins them directly.
    EXPECT_EQ(ConsoleText(), "part_emitter_stream :: specified emitter does not existpart_emitter_stream :: particle system does not exist!");

    ParticleEmitter_DestroyAll(s);
    EXPECT_FALSE(ParticleEmitter_Exists(s, 0));
    EXPECT_EQ(ParticleEmitter_LiveCount(), 0);
    // Destroying all emitters at once releases their slots immediately: slot 0 is handed out again
    // with no update in between, unlike after a single destroy.
    EXPECT_EQ(ParticleEmitter_Create(s), 0);
}

TEST_F(Particles, StreamsEmitEveryUpdateUntilStopped)
{
    const int32_t s = SystemWithEmitter(0, 10, 0, 10);
    const int32_t t = ParticleType_Create();
    ParticleEmitter_SetStream(s, 0, t, 4);
    ParticleSystem_Update(s);
    ParticleSystem_Update(s);
    EXPECT_EQ(ParticleSystem_CountParticles(s), 8);
    const std::vector<CParticle> live = Live(s);
    // The first update emitted particles 0 to 3 and the second stepped them to age 1 before
    // emitting particles 4 to 7, which are still at age 0.
    EXPECT_EQ(live[0].age, 1) << "stream particles start unmoved and are stepped by the next update";
    EXPECT_EQ(live[7].age, 0);
    // A number of 0 ends the stream. The eight particles already made stay alive, so the count
    // after the next update is still 8.
    ParticleEmitter_SetStream(s, 0, t, 0);
    ParticleSystem_Update(s);
    EXPECT_EQ(ParticleSystem_CountParticles(s), 8);
}

TEST_F(Particles, LifetimesSizeColourAndAlphaOverLife)
{
    const int32_t s = ParticleSystem_Create(-1, true);
    const int32_t t = ParticleType_Create();
    ParticleType_SetLife(t, 10, 10);
    ParticleType_SetAlpha3(t, 1, 0.5f, 0);
    // The size shrinks by 0.5 in each update from 1, reaching 0 at age 2. The later rows expect it
    // to stay at 0 and not go negative.
    ParticleType_SetSize(t, 1, 1, -0.5f, 0);
    ParticleType_SetColour2(t, 0x000000, 0x0000FF);
    const int32_t once = ParticleType_Create();
    ParticleType_SetLife(once, 1, 1);
    ParticleSystem_CreateParticles(s, 0, 0, t, 1);
    ParticleSystem_CreateParticles(s, 0, 0, once, 1);
    struct Expect {
        int age;
        float alpha, size;
        uint32_t colour;
    };
    // Worked values for a life of 10. At age 1 the alpha has gone a fifth of the way from 1 to
    // 0.5, giving 0.9, and red is a tenth of 255, or 25.5. At age 9 the alpha is a fifth of the
    // way up from 0 to 0.5, giving 0.1.
    const Expect table[] = {{1, 0.9f, 0.5f, 26}, {2, 0.8f, 0, 51}, {5, 0.5f, 0, 128}, {9, 0.1f, 0, 230}};
    int age = 0;
    for (const Expect& e : table) {
        // Steps only the updates still missing since the row before, so the rows must stay in
        // order of rising age.
        while (age < e.age) {
            ParticleSystem_Update(s);
            ++age;
        }
        const std::vector<CParticle> live = Live(s);
        ASSERT_EQ(live.size(), 1u) << "the life-1 particle died in its first update";
        EXPECT_EQ(live[0].age, e.age);
        EXPECT_NEAR(live[0].alpha, e.alpha, 1e-5f) << "age " << e.age;
        EXPECT_FLOAT_EQ(live[0].size, e.size) << "age " << e.age;
        // Red falls on halves such as 25.5 and 127.5, so a difference of 1 is allowed and the
        // check does not depend on how they are rounded.
        EXPECT_NEAR(static_cast<double>(live[0].color), e.colour, 1.0) << "age " << e.age;
    }
    // The tenth update brings the age up to the lifetime of 10, and the particle is removed in
    // that same update.
    ParticleSystem_Update(s);
    EXPECT_EQ(ParticleSystem_CountParticles(s), 0);
}

TEST_F(Particles, GivenColoursLastUntilATwoColourTypeRecolours)
{
    const int32_t s = ParticleSystem_Create(-1, true);
    const int32_t plain = ParticleType_Create(), fading = ParticleType_Create();
    ParticleType_SetColour2(fading, 0xFFFFFF, 0xFFFFFF);
    ParticleSystem_CreateParticlesColour(s, 0, 0, plain, 0x123456, 1);
    ParticleSystem_CreateParticlesColour(s, 0, 0, fading, 0x123456, 1);
    // Right after creation the given colour stands for both types; the difference appears only
    // once an update computes the fading type's colour from its two white ends.
    EXPECT_EQ(Live(s)[1].color, 0x123456u);
    ParticleSystem_Update(s);
    EXPECT_EQ(Live(s)[0].color, 0x123456u);
    EXPECT_EQ(Live(s)[1].color, 0xFFFFFFu);
}

TEST_F(Particles, MotionFollowsSpeedDirectionAndGravity)
{
    const int32_t s = ParticleSystem_Create(-1, true);
    const int32_t t = ParticleType_Create();
    ParticleType_SetSpeed(t, 2, 2, 0, 0);
    ParticleType_SetDirection(t, 90, 90, 0, 0);
    ParticleSystem_CreateParticles(s, 10, 10, t, 1);
    ParticleSystem_Update(s);
    EXPECT_NEAR(Live(s)[0].x, 10, 1e-4f);
    // Screen y grows downwards, so moving 2 pixels upwards takes y from 10 to 8.
    EXPECT_NEAR(Live(s)[0].y, 8, 1e-4f) << "90 degrees is up";

    const int32_t falling = ParticleType_Create();
    ParticleType_SetGravity(falling, 1, 270);
    ParticleSystem_CreateParticles(s, 0, 0, falling, 1);
    ParticleSystem_Update(s);
    ParticleSystem_Update(s);
    // The particle of the first type is still alive at index 0, so the falling one is at index 1.
    const CParticle p = Live(s)[1];
    EXPECT_NEAR(p.speed, 2, 1e-4f);
    EXPECT_NEAR(p.direction, 270, 1e-3f);
    // Gravity is added before the move: the speed is 1 in the first update and 2 in the second, so
    // y ends at 1 + 2 = 3. Moving first would give 0 + 1 = 1.
    EXPECT_NEAR(p.y, 3, 1e-4f);
}

TEST_F(Particles, ParticlesOfADestroyedTypeAgeButNeitherMoveNorSpawn)
{
    const int32_t s = ParticleSystem_Create(-1, true);
    const int32_t t = ParticleType_Create(), spark = ParticleType_Create();
    ParticleType_SetLife(t, 3, 3);
    ParticleType_SetSpeed(t, 5, 5, 0, 0);
    ParticleType_SetDeath(t, 2, spark);
    ParticleSystem_CreateParticles(s, 0, 0, t, 1);
    // The particle keeps the lifetime it was given at birth, so it still dies after three updates.
    // Its motion and death spawns come from the type and stop with it, although the spark type
    // itself still exists.
    ParticleType_Destroy(t);
    ParticleSystem_Update(s);
    EXPECT_EQ(Live(s)[0].x, 0);
    ParticleSystem_Update(s);
    ParticleSystem_Update(s);
    EXPECT_EQ(ParticleSystem_CountParticles(s), 0) << "it died without its death spawns";
}

TEST_F(Particles, ABurstOfAMissingTypeAddsBlankRecordsThatDieAsTypeZero)
{
    // Type 0 spawns on death: the blank records die as type 0 and fire it at (0, 0).
    const int32_t zero = ParticleType_Create(), gone = ParticleType_Create(), live = ParticleType_Create();
    ParticleType_SetDeath(zero, 5, live);
    ParticleType_Destroy(gone);
    // The region lies well away from the origin, so x at 0 shows that the blank records were never
    // placed in it.
    const int32_t s = SystemWithEmitter(50, 60, 50, 60);
    ParticleEmitter_Burst(s, 0, gone, 10);
    ASSERT_EQ(ParticleSystem_CountParticles(s), 10);
    for (const CParticle& p : Live(s)) {
        EXPECT_FALSE(p.alive);
        EXPECT_EQ(p.type, 0);
        EXPECT_EQ(p.lifetime, 0);
        EXPECT_EQ(p.x, 0);
    }
    // With a lifetime of 0 the blank records die in their first update, and each reads type 0's
    // death settings: 10 records times 5 particles make 50, all at the records' own position of
    // (0, 0).
    ParticleSystem_Update(s);
    const std::vector<CParticle> after = Live(s);
    ASSERT_EQ(after.size(), 50u) << "each blank record spawned type 0's five death particles";
    for (const CParticle& p : after) {
        EXPECT_EQ(p.type, live);
        EXPECT_EQ(p.x, 0);
        EXPECT_EQ(p.y, 0);
    }
}

TEST_F(Particles, SpawnCyclesEndEveryUpdate)
{
    const int32_t s = ParticleSystem_Create(-1, true);
    const int32_t a = ParticleType_Create(), b = ParticleType_Create();
    ParticleType_SetLife(a, 1, 1);
    // With a life of 1 each particle dies in its first step and makes one of the other type, so a
    // single update would never finish if the generations had no limit.
    ParticleType_SetLife(b, 1, 1);
    ParticleType_SetDeath(a, 1, b);
    ParticleType_SetDeath(b, 1, a);
    ParticleSystem_CreateParticles(s, 0, 0, a, 2);
    for (int k = 0; k < 5; ++k) {
        ParticleSystem_Update(s);
        // With two types, one update steps two generations: the two a particles die and make two
        // b, which die and make two a. Those are left unstepped, so the count and the type repeat
        // after each update.
        ASSERT_EQ(ParticleSystem_CountParticles(s), 2) << "the cycle is cut after as many generations as there are types";
        EXPECT_EQ(Live(s)[0].age, 0) << "the cut generation waits for the next update";
    }
    EXPECT_EQ(Live(s)[0].type, a) << "each update: the a particles die, their b particles die in the same pass";
}

TEST_F(Particles, DeathSpawnsIntoTheSteppedEmitterAreSteppedAndMovedInTheSameUpdate)
{
    // A chain of three types: a dies making b, b dies at once making c, which lives on.
    const int32_t s = ParticleSystem_Create(-1, true);
    const int32_t a = ParticleType_Create(), b = ParticleType_Create(), c = ParticleType_Create();
    ParticleType_SetLife(a, 1, 1);
    ParticleType_SetDeath(a, 1, b);
    ParticleType_SetLife(b, 1, 1);
    // One a makes one b and that b makes two c, so two particles remain. With three types the
    // limit lets three generations be stepped, which is just enough for the c particles to be
    // stepped too.
    ParticleType_SetDeath(b, 2, c);
    ParticleType_SetLife(c, 10, 10);
    ParticleType_SetSpeed(c, 3, 3, 0, 0);
    ParticleSystem_CreateParticles(s, 40, 50, a, 1);
    ParticleSystem_Update(s);
    const std::vector<CParticle> live = Live(s);
    ASSERT_EQ(live.size(), 2u);
    for (const CParticle& p : live) {
        EXPECT_EQ(p.type, c);
        EXPECT_EQ(p.age, 1) << "stepped in the pass that made it";
        // The c particles are made where a and b died, at x 40, and move by their speed of 3 in
        // direction 0, to the right.
        EXPECT_FLOAT_EQ(p.x, 43) << "and moved in the same update";
        EXPECT_FLOAT_EQ(p.y, 50);
    }
}

TEST_F(Particles, AStepSpawnOfItsOwnTypeRaisesAnError)
{
    const int32_t s = ParticleSystem_Create(-1, true);
    const int32_t t = ParticleType_Create();
    ParticleType_SetStep(t, 1, t);
    ParticleSystem_CreateParticles(s, 0, 0, t, 1);
    EXPECT_TRUE(Raises([&] { ParticleSystem_Update(s); }));
    // Stops here if no error was recorded, because calling back() on an empty list is undefined.
    ASSERT_FALSE(objtest::Errors().empty());
    EXPECT_NE(objtest::Errors().back().find("Error: a particle cannot spawn another of the same type"), std::string::npos);
    // The particle that asked for the spawn survives the error, and nothing was added.
    EXPECT_EQ(ParticleSystem_CountParticles(s), 1);

    // An error that does not throw is raised for every particle that asked for the spawn.
    ParticleSystem_CreateParticles(s, 0, 0, t, 2);
    const size_t before = objtest::Errors().size();
    // With throwing off, the update carries on past each error. The flag is global, so it is set
    // back straight after the call.
    g_ErrorThrowMode = false;
    EXPECT_FALSE(Raises([&] { ParticleSystem_Update(s); }));
    g_ErrorThrowMode = true;
    // Three errors for three particles: the one left from the first part and the two just made.
    EXPECT_EQ(objtest::Errors().size() - before, 3u);
    EXPECT_EQ(ParticleSystem_CountParticles(s), 3);
}

TEST_F(Particles, SystemsSitOnTheCurrentRoomsLayers)
{
    CLayer* deep = Room_CreateLayer(g_RunRoom, 100, "Deep");
    // A layer of -1 puts the system on a dynamic layer at depth 0, which is what the checks on
    // this system below look for.
    const int32_t s = ParticleSystem_Create(-1, true);
    const int32_t onLayer = ParticleSystem_Create(deep->m_id, false);
    // A system made on a named layer takes its depth from that layer.
    EXPECT_EQ(ParticleSystem_Get(onLayer)->depth, 100);
    EXPECT_EQ(ParticleSystem_GetLayer(onLayer), deep->m_id);
    CLayer* zero = Room_GetLayerById(g_RunRoom, ParticleSystem_GetLayer(s));
    ASSERT_NE(zero, nullptr);
    EXPECT_EQ(zero->m_depth, 0);
    EXPECT_TRUE(zero->m_dynamic);

    ParticleSystem_SetDepth(onLayer, 40);
    // Two depths are set before the queue is applied, and the later one, 60, is where the system
    // ends up.
    ParticleSystem_SetDepth(onLayer, 60);
    EXPECT_EQ(ParticleSystem_GetLayer(onLayer), deep->m_id) << "the move waits for the list update";
    ParticleSystem_ApplyQueuedDepths();
    EXPECT_EQ(Room_GetLayerById(g_RunRoom, ParticleSystem_GetLayer(onLayer))->m_depth, 60);

    // Unlike a depth change, a move to a given layer takes effect at once, without the queue being
    // applied.
    ParticleSystem_SetLayer(s, deep->m_id);
    EXPECT_EQ(ParticleSystem_GetLayer(s), deep->m_id);
    ParticleSystem_Clear(s, true);
    EXPECT_EQ(Room_GetLayerById(g_RunRoom, ParticleSystem_GetLayer(s))->m_depth, 0) << "a clear moves it back to depth 0";
    EXPECT_EQ(ParticleSystem_Get(s)->depth, 0);

    // Room end: the non-persistent system ends, the persistent one waits for the next room.
    ParticleSystem_SetLayer(s, deep->m_id);
    ParticleSystem_RoomEnd();
    EXPECT_FALSE(ParticleSystem_Exists(onLayer));
    ASSERT_TRUE(ParticleSystem_Exists(s));
    // Having no layer element is what marks the system as waiting, as the old room's layers are
    // about to go.
    EXPECT_EQ(ParticleSystem_Get(s)->layer_element, -1);
    // Stands in for a room change. The layers are freed before their room is deleted, and the new
    // room must be in g_RunRoom before RoomStart looks for layers in it.
    Room_LayersFree(g_RunRoom);
    delete g_RunRoom;
    g_RunRoom = new CRoom();
    ParticleSystem_RoomStart();
    CLayer* again = Room_GetLayerById(g_RunRoom, ParticleSystem_GetLayer(s));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->m_name, "Deep") << "a layer of the old layer's name is made at the system's depth";
    EXPECT_EQ(again->m_depth, 100);
}

TEST_F(Particles, ClearingAtDepthZeroAndLayerMovesWithoutLayersKeepTheElement)
{
    CLayer* deep = Room_CreateLayer(g_RunRoom, 100, "Deep");
    const int32_t s = ParticleSystem_Create(-1, true);
    // The element's id is kept because a move to another layer, or even back to the same depth,
    // could give the system a new one.
    const int32_t element = ParticleSystem_Get(s)->layer_element;
    ASSERT_NE(element, -1);
    ParticleSystem_Clear(s, true);
    EXPECT_EQ(ParticleSystem_Get(s)->layer_element, element) << "already at depth 0";

    // With layers off, SetLayer must leave both the element and the depth alone. They are switched
    // on again before the checks, as the rest of the test needs them.
    Layer_SetEnabledOverride(0);
    ParticleSystem_SetLayer(s, deep->m_id);
    Layer_SetEnabledOverride(1);
    EXPECT_EQ(ParticleSystem_Get(s)->layer_element, element);
    EXPECT_EQ(ParticleSystem_Get(s)->depth, 0);

    // A persistent system on a dynamic layer finds a dynamic layer of its depth in the next room.
    ParticleSystem_SetDepth(s, 40.75f);
    ParticleSystem_ApplyQueuedDepths();
    ASSERT_TRUE(Room_GetLayerById(g_RunRoom, ParticleSystem_GetLayer(s))->m_dynamic);
    ParticleSystem_RoomEnd();
    Room_LayersFree(g_RunRoom);
    delete g_RunRoom;
    g_RunRoom = new CRoom();
    // A named layer at the very depth the system wants. The checks below still ask for a dynamic
    // one, so matching on depth alone would not be enough.
    Room_CreateLayer(g_RunRoom, 40, "Forty");
    ParticleSystem_RoomStart();
    CLayer* now = Room_GetLayerById(g_RunRoom, ParticleSystem_GetLayer(s));
    ASSERT_NE(now, nullptr);
    EXPECT_TRUE(now->m_dynamic);
    EXPECT_EQ(now->m_depth, 40);
}

TEST_F(Particles, ParticlesMadeAtAPointGoToSlotZeroWhateverItsState)
{
    const int32_t s = ParticleSystem_Create(-1, true);
    const int32_t t = ParticleType_Create();
    ParticleType_SetLife(t, 3, 3);
    ParticleSystem_CreateParticles(s, 1, 2, t, 2);
    EXPECT_TRUE(ParticleEmitter_Exists(s, 0)) << "the first emitter is made for them";
    EXPECT_EQ(ParticleEmitter_LiveCount(), 1);
    ParticleSystem_CreateParticles(s, 1, 2, t, 1);
    // Neither 0 nor -5 adds a particle here, so the total stays at 2 + 1 = 3.
    ParticleSystem_CreateParticles(s, 1, 2, t, 0);
    ParticleSystem_CreateParticles(s, 1, 2, t, -5);
    EXPECT_EQ(ParticleSystem_Get(s)->EmitterCount(), 1);
    EXPECT_EQ(ParticleSystem_CountParticles(s), 3);

    ParticleEmitter_Destroy(s, 0);
    ParticleSystem_CreateParticles(s, 1, 2, t, 2);
    EXPECT_EQ(ParticleSystem_Get(s)->EmitterCount(), 1);
    // The three particles from before the destroy and the two made after it share slot 0, and no
    // second emitter is made.
    EXPECT_EQ(ParticleEmitter_Get(s, 0)->particle_count, 5) << "a destroyed slot 0 still takes them";
    // A life of 3 needs three updates. The loop stops after four at the latest, so particles that
    // never died would fail the check below instead of hanging the test.
    for (int k = 0; k < 4 && ParticleSystem_CountParticles(s) > 0; ++k) ParticleSystem_Update(s);
    EXPECT_EQ(ParticleSystem_CountParticles(s), 0) << "and they age and die there";

    const int32_t u = ParticleSystem_Create(-1, true);
    ParticleEmitter_Create(u);
    ParticleEmitter_Create(u);
    ParticleSystem_CreateParticles(u, 0, 0, t, 4);
    ParticleSystem_ClearParticles(u);
    EXPECT_EQ(ParticleSystem_CountParticles(u), 0);
    // Clearing particles leaves the emitters themselves in place, including the second one, which
    // never held any.
    EXPECT_TRUE(ParticleEmitter_Exists(u, 0));
    EXPECT_TRUE(ParticleEmitter_Exists(u, 1));
}

// The queue keeps a destroyed system's index: the system made next at it is moved to its depth.
TEST_F(Particles, ADepthSetForADestroyedSystemMovesTheNextAtItsIndex)
{
    CLayer* deep = Room_CreateLayer(g_RunRoom, 100, "Deep");
    const int32_t s = ParticleSystem_Create(-1, true);
    ParticleSystem_SetDepth(s, 40);
    ParticleSystem_Destroy(s);
    const int32_t t = ParticleSystem_Create(deep->m_id, true);
    // The test rests on the index being reused; with another index the queued entry would not
    // reach the new system.
    ASSERT_EQ(t, s);
    ParticleSystem_ApplyQueuedDepths();
    CLayer* layer = Room_GetLayerById(g_RunRoom, ParticleSystem_GetLayer(t));
    ASSERT_NE(layer, nullptr);
    EXPECT_NE(layer, deep);
    EXPECT_TRUE(layer->m_dynamic);
    // The depth is 100 and not the 40 set earlier: the queue names only the index, and the depth
    // is read from the system found there when it is applied. The new system is therefore moved
    // off its named layer onto a dynamic one of the same depth.
    EXPECT_EQ(layer->m_depth, 100);
    EXPECT_EQ(ParticleSystem_Get(t)->depth, 100);

    // A restart's reset empties the tables, not the queue: the first system made after it at
    // that index is moved in the same way.
    ParticleSystem_SetDepth(t, 30);
    Particle_Reset();
    // Particle_Reset does not touch the room, so the named layer and its id are still good here.
    const int32_t u = ParticleSystem_Create(deep->m_id, true);
    ASSERT_EQ(u, s);
    ParticleSystem_ApplyQueuedDepths();
    layer = Room_GetLayerById(g_RunRoom, ParticleSystem_GetLayer(u));
    ASSERT_NE(layer, nullptr);
    EXPECT_NE(layer, deep);
    EXPECT_TRUE(layer->m_dynamic);
    EXPECT_EQ(layer->m_depth, 100);
}

TEST_F(Particles, WithoutLayersNoSystemIsMade)
{
    Layer_SetEnabledOverride(0);
    // A system needs a layer to sit on, so with layers off the call returns -1, which is no valid
    // index.
    EXPECT_EQ(ParticleSystem_Create(-1, true), -1);
    Layer_SetEnabledOverride(1);
}

// The chunk readers on bodies of a writer-made file.
class ParticleChunks : public Particles {
protected:
    // The whole built file. A Body points into it, and Build replaces it, so a Body found before a
    // Build must not be used afterwards.
    std::vector<uint8_t> file;
    // A chunk's contents without its 8-byte header of tag and size; a null pointer with size 0
    // means the chunk was not found.
    struct Body {
        const uint8_t* at;
        uint32_t size;
    };
    // Walks the chunks from offset 8, just past the outer FORM header. Each has a 4-byte tag and a
    // 4-byte little-endian size, so the next one starts 8 + size bytes on.
    Body Find(const char* tag)
    {
        for (size_t p = 8; p + 8 <= file.size();) {
            // The top byte is widened to unsigned before the shift, because as an int a value of
            // 128 or more would be shifted into the sign bit.
            const uint32_t size = file[p + 4] | file[p + 5] << 8 | file[p + 6] << 16 | static_cast<uint32_t>(file[p + 7]) << 24;
            if (std::memcmp(&file[p], tag, 4) == 0) return {&file[p + 8], size};
            p += 8 + size;
        }
        return {nullptr, 0};
    }
    // Writes the emitter chunk and then the system chunk, and replaces the file of any earlier
    // call.
    void Build(const std::vector<datafile::EmitterAssetSpec>& e, const std::vector<datafile::SystemAssetSpec>& s)
    {
        datafile::DataFileWriter w;
        datafile::EmitterAssetChunk(w, e);
        datafile::SystemAssetChunk(w, s);
        file = w.Build();
    }
    bool Load(const char** why)
    {
        // The readers get the whole file besides the body, since the offsets stored in a chunk
        // count from the start of the file. Emitters are read first, and a refusal there skips the
        // systems, so the reason stays that of the first failure.
        const Body em = Find("PSEM"), sy = Find("PSYS");
        return Particle_LoadEmitterChunk(em.at, em.size, file.data(), file.size(), why) &&
               Particle_LoadSystemChunk(sy.at, sy.size, file.data(), file.size(), why);
    }
};

TEST_F(ParticleChunks, EntriesBecomeTypesEmittersAndSystemAssets)
{
    datafile::EmitterAssetSpec a, b;
    a.name = "sparks";
    a.cx = 100;
    a.cy = 50;
    a.width = 20;
    a.height = 10;
    a.colour1 = 0x80FF0000;
    // The fraction is cut off, not rounded: a minimum life of 7.9 becomes 7 below.
    a.lifeMin = 7.9f;
    b.name = "puff";
    b.mode = 1;
    b.number = 12;
    datafile::SystemAssetSpec sys;
    sys.name = "fx";
    sys.newestFirst = 1;
    sys.emitters = {0, 1};
    Build({a, b}, {sys});
    const char* why = "";
    ASSERT_TRUE(Load(&why)) << why;
    ASSERT_EQ(ParticleEmitterAsset_Count(), 2);
    const CParticleEmitter* e = ParticleEmitterAsset_Get(0);
    EXPECT_STREQ(e->name, "sparks");
    // The region is the centre plus and minus half the size: 100 - 10 = 90 to 100 + 10 = 110
    // across, and 50 - 5 = 45 to 50 + 5 = 55 down.
    EXPECT_EQ(e->xmin, 90);
    EXPECT_EQ(e->xmax, 110);
    EXPECT_EQ(e->ymin, 45);
    EXPECT_EQ(e->ymax, 55);
    const CParticleType* t = ParticleType_Get(e->parttype);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(e->parttype, 0);
    EXPECT_EQ(t->color1, 0x80FF0000u) << "the whole word is kept";
    // The top byte of the first colour word becomes the starting alpha: 0x80 is 128, so 128 / 255.
    EXPECT_FLOAT_EQ(t->alpha1, 128 / 255.0f);
    EXPECT_EQ(t->life_min, 7);
    EXPECT_EQ(t->color_kind, 2);

    // A system from the asset: the last listed emitter is slot 0, and a burst emitter has
    // emitted before the call returns.
    const int32_t s = ParticleSystem_CreateFromAsset(0, -1, true, nullptr);
    ASSERT_GE(s, 0);
    EXPECT_FALSE(ParticleSystem_Get(s)->oldtonew);
    // The asset lists sparks and then puff, and the slots are filled from the end of the list, so
    // the order is reversed.
    EXPECT_STREQ(ParticleEmitter_Get(s, 0)->name, "puff");
    EXPECT_STREQ(ParticleEmitter_Get(s, 1)->name, "sparks");
    // All 12 come from puff, whose mode of 1 makes it a burst; sparks adds nothing before the
    // first update.
    EXPECT_EQ(ParticleSystem_CountParticles(s), 12);

    // Read again (a restart): asset 0 is the file's entry 0, not an old record behind it.
    Particle_Reset();
    ASSERT_TRUE(Load(&why)) << why;
    EXPECT_EQ(ParticleSystemAsset_Count(), 1);
    EXPECT_EQ(ParticleSystemAsset_Get(0)->name, "fx");
}

TEST_F(ParticleChunks, DamagedChunksAreRefused)
{
    datafile::EmitterAssetSpec a;
    datafile::SystemAssetSpec sys;
    sys.emitters = {0};
    // One kind of damage, done to a freshly built file, and the exact reason the reader must give
    // for it.
    struct Case {
        const char* what;
        std::function<void()> damage;
        const char* reason;
    };
    // In both chunks the count is at byte 4 of the body and the offsets start at byte 8, all
    // little-endian. The first case claims 65535 emitters, and the second points an entry at
    // 0x00FFFFF0, far past the end of this small file.
    const Case cases[] = {
        {"emitter count", [&] { std::memcpy(const_cast<uint8_t*>(Find("PSEM").at) + 4, "\xFF\xFF\x00\x00", 4); },
         "the emitter list lies outside the file"},
        {"emitter offset", [&] { std::memcpy(const_cast<uint8_t*>(Find("PSEM").at) + 8, "\xF0\xFF\xFF\x00", 4); },
         "an emitter entry lies outside the file"},
        {"emitter name", [&] {
             const Body b = Find("PSEM");
             // Follows the first offset to the emitter's entry in the file; the entry's first four
             // bytes are the offset of its name, which the next line sends out of range.
             const uint32_t entry = b.at[8] | b.at[9] << 8 | b.at[10] << 16 | static_cast<uint32_t>(b.at[11]) << 24;
             std::memcpy(&file[entry], "\xF0\xFF\xFF\x00", 4);
         },
         "an emitter's name lies outside the file"},
        {"system emitter count", [&] {
             const Body b = Find("PSYS");
             // With one system the list of offsets ends at byte 12 of the body and the entry
             // follows there, with its emitter count 0x10 bytes in. The bytes written make that
             // count 0x10000000.
             std::memcpy(const_cast<uint8_t*>(b.at) + 12 + 0x10, "\x00\x00\x00\x10", 4);
         },
         "a particle system's emitter list lies outside the file"},
    };
    for (const Case& c : cases) {
        Particle_Reset();
        // Builds a new file for each case, so the damage of one does not carry into the next; it
        // must come before the damage, which looks up the chunks in the current file.
        Build({a}, {sys});
        c.damage();
        const char* why = "";
        EXPECT_FALSE(Load(&why)) << c.what;
        EXPECT_STREQ(why, c.reason) << c.what;
    }
}

// What lies inside the file is read as it stands: an emitter index past the chunk's emitters
// is kept (and makes no emitter), a name at file offset 0 is the text there, and an entry list
// that runs past its chunk's declared size is read on into the file.
TEST_F(ParticleChunks, ValuesInsideTheFileAreReadAsTheyStand)
{
    datafile::EmitterAssetSpec a;
    a.name = "only";
    a.mode = 1;
    a.number = 4;
    datafile::SystemAssetSpec sys;
    // Index 5 is past the only emitter, while 0 is good, so the load must keep both and creating a
    // system must pass over the first.
    sys.emitters = {5, 0};
    Build({a}, {sys});
    const char* why = "";
    ASSERT_TRUE(Load(&why)) << why;
    ASSERT_EQ(ParticleSystemAsset_Count(), 1);
    EXPECT_EQ(ParticleSystemAsset_Get(0)->emitters, (std::vector<int32_t>{5, 0}));
    const int32_t s = ParticleSystem_CreateFromAsset(0, -1, true, nullptr);
    ASSERT_GE(s, 0);
    EXPECT_EQ(ParticleSystem_Get(s)->EmitterCount(), 1) << "the index past the assets makes no emitter";
    // The good emitter takes slot 0, so the index that was passed over leaves no empty slot
    // behind.
    EXPECT_STREQ(ParticleEmitter_Get(s, 0)->name, "only");
    EXPECT_EQ(ParticleSystem_CountParticles(s), 4);

    Particle_Reset();
    Build({a}, {sys});
    const Body em = Find("PSEM");
    // Reads the first entry's offset from byte 8 of the body, so that the name offset at the start
    // of that entry can be overwritten.
    const uint32_t entry = em.at[8] | em.at[9] << 8 | em.at[10] << 16 | static_cast<uint32_t>(em.at[11]) << 24;
    std::memset(&file[entry], 0, 4);  // the name at file offset 0
    // Declared as the header alone: the offset after it is still read from the file.
    ASSERT_TRUE(Particle_LoadEmitterChunk(em.at, 8, file.data(), file.size(), &why)) << why;
    ASSERT_EQ(ParticleEmitterAsset_Count(), 1);
    // The text at offset 0 is the outer FORM tag, followed by size bytes up to the first zero, so
    // only the first four characters are compared.
    EXPECT_EQ(std::string(ParticleEmitterAsset_Get(0)->name).substr(0, 4), "FORM");
}

}  // namespace
