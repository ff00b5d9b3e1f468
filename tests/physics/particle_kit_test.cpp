// The kit's particle system driven directly by seeded sequences of mixed operations (single
// particles, groups of every kind, joins, group and region deletes, steps against static,
// dynamic and edge fixtures): after every operation each group's range holds exactly its own
// particles, the groups the system destroyed were reported, and no position is lost to NaN.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "Host/Physics/ParticleSystem.h"
#include "Host/Physics/PhysicsKit.h"

namespace {

// The test's own record of the groups it expects to be alive. The test body adds each group it
// creates, Forget removes those reported destroyed, and the size is then compared with the
// system's group count.
std::vector<KitParticleGroup*>& Live()
{
    static std::vector<KitParticleGroup*> live;
    return live;
}

// Compares the pointer only and never reads through it, so it does not matter how much of the
// group is still intact when the hook runs. A group that is not listed changes nothing.
void Forget(void*, KitParticleGroup* group)
{
    std::vector<KitParticleGroup*>& live = Live();
    live.erase(std::remove(live.begin(), live.end(), group), live.end());
}

// Gravity in the mixed test points to larger y, so the floor's upper face at y 19 lies below the
// ball and the edge, which slopes from y 15 down to y 18.
void Scenery(b2World* world)
{
    b2BodyDef floor;
    floor.position.Set(0, 20);
    b2PolygonShape box;
    box.SetAsBox(30, 1);
    world->CreateBody(&floor)->CreateFixture(&box, 0);
    b2BodyDef ball;
    ball.type = b2_dynamicBody;
    ball.position.Set(2, 5);
    b2CircleShape circle;
    circle.m_radius = 1;
    world->CreateBody(&ball)->CreateFixture(&circle, 1);
    b2BodyDef ramp;
    b2EdgeShape edge;
    edge.SetTwoSided(b2Vec2(-10, 15), b2Vec2(10, 18));
    world->CreateBody(&ramp)->CreateFixture(&edge, 0);
}

TEST(ParticleKit, MixedOperationsKeepGroupsAndBuffersConsistent)
{
    for (unsigned seed = 0; seed < 24; ++seed) {
        // Seeding with the loop counter makes a failure repeatable from the seed and operation
        // number in its message.
        std::mt19937 rng(seed);
        auto R = [&rng](float a, float b) { return std::uniform_real_distribution<float>(a, b)(rng); };
        KitWorld kit(b2Vec2(0, 10));
        Scenery(kit.World());
        KitParticleSystem* ps = kit.Particles();
        // Pointers left over from the previous seed belong to a world that has gone out of scope,
        // so they are dropped before the new system is compared with the list.
        Live().clear();
        ps->SetGroupDestroyedHook(Forget, nullptr);
        ps->SetRadius(R(0.1f, 0.5f));
        for (int op = 0; op < 300; ++op) {
            // Values 0 to 5 each choose one edit; the remaining four of the ten take a step, so
            // edits pile up between steps as well as being followed by them.
            switch (rng() % 10) {
            case 0: {
                KitParticleDef d;
                d.flags = (rng() % 512) & ~KIT_PARTICLE_ZOMBIE;
                d.position.Set(R(-10, 10), R(-5, 15));
                d.velocity.Set(R(-5, 5), R(-5, 5));
                ps->CreateParticle(d);
                break;
            }
            case 1: {
                b2PolygonShape box;
                box.SetAsBox(R(0.1f, 3), R(0.1f, 3));
                KitParticleGroupDef d;
                d.flags = (rng() % 512) & ~KIT_PARTICLE_ZOMBIE;
                d.groupFlags = rng() % 4;
                d.position.Set(R(-10, 10), R(-5, 15));
                d.angle = R(-3, 3);
                d.angularVelocity = R(-2, 2);
                d.shape = rng() % 5 ? &box : nullptr;  // sometimes a group without particles
                if (KitParticleGroup* g = ps->CreateParticleGroup(d)) Live().push_back(g);
                break;
            }
            case 2:
                if (Live().size() >= 2) {
                    KitParticleGroup* a = Live()[rng() % Live().size()];
                    KitParticleGroup* b = Live()[rng() % Live().size()];
                    const bool joined = ps->JoinParticleGroups(a, b);
                    // Both picks may land on the same group, and then the join must refuse. After
                    // a successful join the absorbed group must already have left Live, or the
                    // count check below fails.
                    EXPECT_EQ(joined, a != b);
                }
                break;
            case 3:
                if (!Live().empty()) ps->DestroyParticlesInGroup(Live()[rng() % Live().size()]);
                break;
            case 4:
                // The index runs from -1 to the count plus 1. With 10 particles that is -1 to 11,
                // so -1, 10 and 11 try indexes outside the buffer.
                ps->DestroyParticle(static_cast<int32_t>(rng() % (ps->GetParticleCount() + 3)) - 1);
                break;
            case 5: {
                b2CircleShape c;
                c.m_radius = R(0, 4);
                b2Transform t;
                t.Set(b2Vec2(R(-10, 10), R(-5, 15)), 0);
                ps->DestroyParticlesInShape(c, t);
                break;
            }
            default:
                kit.Step(1.0f / 60, 8, 3);
                break;
            }
            ASSERT_EQ(ps->GetGroupCount(), static_cast<int32_t>(Live().size())) << "seed " << seed << " op " << op;
            // Two checks together prove the range exact: no member lies outside it, and there are
            // as many members as it has places. A range starting at 5 with 3 particles must
            // therefore hold members at 5, 6 and 7.
            for (KitParticleGroup* g : Live()) {
                int32_t members = 0;
                for (int32_t i = 0; i < ps->GetParticleCount(); ++i) {
                    if (ps->GetParticleGroup(i) != g) continue;
                    ++members;
                    ASSERT_GE(i, g->GetBufferIndex()) << "seed " << seed << " op " << op;
                    ASSERT_LT(i, g->GetBufferIndex() + g->GetParticleCount()) << "seed " << seed << " op " << op;
                }
                ASSERT_EQ(members, g->GetParticleCount()) << "seed " << seed << " op " << op;
                EXPECT_GE(g->GetMass(), 0.0f);
            }
            for (int32_t i = 0; i < ps->GetParticleCount(); ++i)
                ASSERT_TRUE(Kit_Finite(ps->GetPositionBuffer()[i])) << "seed " << seed << " op " << op;
        }
    }
}

}  // namespace

namespace {

// Particles at one point have no direction between them to be pushed along. Gravity is zero, so
// the spread has to come from the solver itself.
TEST(ParticleKit, ParticlesHeapedOnOneSpotSpreadOut)
{
    KitWorld kit(b2Vec2(0, 0));
    KitParticleSystem* ps = kit.Particles();
    ps->SetRadius(0.1f);
    for (int i = 0; i < 3000; ++i) {
        KitParticleDef d;
        d.position.Set(1, 1);
        ps->CreateParticle(d);
    }
    for (int k = 0; k < 30; ++k) kit.Step(1.0f / 60, 8, 3);
    b2AABB box;
    // Starts at a real particle; starting at zero would count the distance to the origin as
    // spread.
    box.lowerBound = box.upperBound = ps->GetPositionBuffer()[0];
    for (int32_t i = 0; i < ps->GetParticleCount(); ++i) {
        const b2Vec2 p = ps->GetPositionBuffer()[i];
        ASSERT_TRUE(Kit_Finite(p)) << i;
        box.lowerBound = b2Min(box.lowerBound, p);
        box.upperBound = b2Max(box.upperBound, p);
    }
    EXPECT_GT(box.upperBound.x - box.lowerBound.x, 1.0f);
}

}  // namespace
