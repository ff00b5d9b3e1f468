// The legacy effects, built on the particle engine. Each builder sets up the type of its kind and
// size afresh at every call (the time scale may have changed) and emits particles in the colour.
#include "Files/Particle/Particle_Effects.h"

#include <cmath>

#include "Files/Code/Code_Random.h"
#include "Files/Function/Function_TimeSource.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Main.h"

namespace {

// Both hold a system index, with -1 meaning none yet. Effect_Init tests them with
// ParticleSystem_Exists rather than against -1, so a system that was destroyed elsewhere is made
// again on the next effect.
int32_t g_below = -1;
int32_t g_above = -1;
// Tells whether the indices in g_types may be used. The indices stay in the table after the engine
// frees its types, so this flag alone marks them stale until Effect_Init fills the table again.
bool g_typesMade = false;
int32_t g_types[35] = {};

// First type of each kind's group in the table.
constexpr int kGroupStart[12] = {0, 6, 9, 12, 15, 18, 21, 24, 27, 30, 33, 34};

// Sizes other than 0 and 2 count as the middle size, so the result is in 0..2 and can index the
// three-entry tables below without a further check.
int SizeIndex(int32_t size) { return size == 0 ? 0 : size == 2 ? 2 : 1; }

// Lives are given for a scale of 1. A smaller scale lengthens them: 15 at scale 0.5 becomes 30
// updates.
int32_t Life(float l, float s) { return static_cast<int32_t>(std::nearbyintf(l / s)); }

// The k-th type of a kind: kind 4 with k = 2 gives entry 15 + 2 = 17. Kind 0 owns six entries
// because it uses two types for each size.
int32_t Member(int kind, int k) { return g_types[kGroupStart[kind] + k]; }

// Uses two types per size: a burst of 20 spinning-out particles in the caller's colour and one
// still particle that grows at the centre. Size 2 takes entries 4 and 5.
void Explosion(int32_t sys, float x, float y, int32_t size, int32_t colour, float s)
{
    struct Row { float size, incr, speed, speedIncr, lmin, lmax, cIncr, cLife; };
    static const Row rows[3] = {{0.1f, 0.05f, 2, -0.1f, 10, 15, 0.1f, 15},
                                {0.3f, 0.1f, 4, -0.18f, 12, 17, 0.2f, 17},
                                {0.4f, 0.2f, 7, -0.2f, 15, 20, 0.4f, 20}};
    const int z = SizeIndex(size);
    const Row& r = rows[z];
    const int32_t main = Member(0, 2 * z), centre = Member(0, 2 * z + 1);
    ParticleType_SetShape(main, 10);
    ParticleType_SetSize(main, r.size, r.size, s * r.incr, 0);
    // Speed shrinks by the same factor that lengthens the life, so the distance covered stays
    // about the same. Speed 2 for 10 updates becomes speed 1 for 20 at scale 0.5.
    ParticleType_SetSpeed(main, s * r.speed, s * r.speed, s * r.speedIncr, 0);
    ParticleType_SetDirection(main, 0, 360, 0, 0);
    ParticleType_SetOrientation(main, 0, 360, 0, 0, false);
    ParticleType_SetAlpha2(main, 0.6f, 0);
    ParticleType_SetLife(main, Life(r.lmin, s), Life(r.lmax, s));
    ParticleSystem_CreateParticlesColour(sys, x, y, main, static_cast<uint32_t>(colour), 20);
    ParticleType_SetShape(centre, 10);
    ParticleType_SetSize(centre, r.size, r.size, s * r.cIncr, 0);
    ParticleType_SetOrientation(centre, 0, 360, 0, 0, false);
    ParticleType_SetAlpha2(centre, 0.8f, 0);
    ParticleType_SetLife(centre, Life(r.cLife, s), Life(r.cLife, s));
    // The centre particle is made in colour 0, which is black, whatever colour the caller gave.
    ParticleSystem_CreateParticlesColour(sys, x, y, centre, 0, 1);
}

// Kinds 1 and 2 share this code, with kind - 1 choosing the growth row. The particle starts at
// size 0 and swells: the small ring at scale 1 gains 0.15 per update over 10 to 12 updates.
void Ring(int kind, int32_t sys, float x, float y, int32_t size, int32_t colour, float s)
{
    static const float incr[2][3] = {{0.15f, 0.25f, 0.4f}, {0.2f, 0.35f, 0.6f}};
    static const float life[3][2] = {{10, 12}, {13, 15}, {18, 20}};
    const int z = SizeIndex(size);
    const int32_t t = Member(kind, z);
    ParticleType_SetShape(t, 6);
    // Flattens the ring to half its height. Kind 2 has its own group of types, so the scale does
    // not reach the rings of kind 1.
    if (kind == 2) ParticleType_SetScale(t, 1, 0.5f);
    ParticleType_SetSize(t, 0, 0, s * incr[kind - 1][z], 0);
    ParticleType_SetAlpha2(t, 1, 0);
    ParticleType_SetLife(t, Life(life[z][0], s), Life(life[z][1], s));
    ParticleSystem_CreateParticlesColour(sys, x, y, t, static_cast<uint32_t>(colour), 1);
}

void Firework(int32_t sys, float x, float y, int32_t size, int32_t colour, float s)
{
    struct Row { float speedMax, lmin, lmax, grav; int32_t count; };
    static const Row rows[3] = {{3, 15, 25, 0.1f, 75}, {6, 20, 30, 0.15f, 150}, {8, 30, 40, 0.17f, 250}};
    const Row& r = rows[SizeIndex(size)];
    // All three sizes set up the same entry, 12 + 1 = 13. Speed and life are copied into a
    // particle when it is made, while gravity and alpha are read from the type at each update.
    const int32_t t = Member(3, 1);
    ParticleType_SetShape(t, 8);
    ParticleType_SetSize(t, 0.1f, 0.2f, 0, 0);
    ParticleType_SetDirection(t, 0, 360, 0, 0);
    ParticleType_SetAlpha2(t, 1, 0.4f);
    ParticleType_SetSpeed(t, s * 0.5f, s * r.speedMax, 0, 0);
    // Direction 270 points down the screen, because movement subtracts the sine from y.
    ParticleType_SetGravity(t, s * r.grav, 270);
    ParticleType_SetLife(t, Life(r.lmin, s), Life(r.lmax, s));
    ParticleSystem_CreateParticlesColour(sys, x, y, t, static_cast<uint32_t>(colour), r.count);
}

void Smoke(int kind, int32_t sys, float x, float y, int32_t size, int32_t colour, float s)
{
    struct Row { float smin, smax, life, vmin, vmax; int32_t count, n; float h; };
    static const Row rows[3] = {{0.2f, 0.4f, 25, 3, 4, 6, 10, 5}, {0.4f, 0.7f, 30, 5, 6, 11, 30, 15}, {0.4f, 1.0f, 50, 6, 7, 16, 60, 30}};
    const int z = SizeIndex(size);
    const Row& r = rows[z];
    const int32_t t = Member(kind, z);
    ParticleType_SetShape(t, 10);
    ParticleType_SetAlpha2(t, 0.4f, 0);
    ParticleType_SetSize(t, r.smin, r.smax, s * -0.01f, 0);
    ParticleType_SetLife(t, Life(r.life, s), Life(r.life, s));
    // Kind 5 drifts up, as 90 degrees lowers y. Kind 4 leaves the speed and direction of its own
    // types untouched.
    if (kind == 5) {
        ParticleType_SetDirection(t, 90, 90, 0, 0);
        ParticleType_SetSpeed(t, s * r.vmin, s * r.vmax, 0, 0);
    }
    for (int32_t k = 0; k < r.count; ++k) {
        // The vertical offset is drawn before the horizontal one. Swapping the two lines would
        // change where the puffs land for a given random seed.
        const float dy = static_cast<float>(Random_Int(r.n));
        const float dx = static_cast<float>(Random_Int(r.n));
        ParticleSystem_CreateParticlesColour(sys, (x - r.h) + dx, (y - r.h) + dy, t, static_cast<uint32_t>(colour), 1);
    }
}

// One randomly turned particle that shrinks away just as its life ends: 0.4 - 20 * 0.02, 0.75 - 25
// * 0.03 and 1.2 - 30 * 0.04 all come to 0.
void Single(int kind, int32_t sys, float x, float y, int32_t size, int32_t colour, float s)
{
    static const int shapes[3] = {4, 9, 8};
    static const float smin[3] = {0.4f, 0.75f, 1.2f}, smax78[3] = {0.4f, 0.75f, 1.2f}, smax6[3] = {0.3f, 0.75f, 1.2f};
    static const float incr[3] = {-0.02f, -0.03f, -0.04f}, life[3] = {20, 25, 30};
    const int z = SizeIndex(size);
    const int32_t t = Member(kind, z);
    ParticleType_SetShape(t, shapes[kind - 6]);
    ParticleType_SetSize(t, smin[z], kind == 6 ? smax6[z] : smax78[z], s * incr[z], 0);
    ParticleType_SetOrientation(t, 0, 360, 0, 0, false);
    ParticleType_SetLife(t, Life(life[z], s), Life(life[z], s));
    ParticleSystem_CreateParticlesColour(sys, x, y, t, static_cast<uint32_t>(colour), 1);
}

void Cloud(int32_t sys, float x, float y, int32_t size, int32_t colour, float s)
{
    static const float sizes[3] = {2, 4, 8};
    const int z = SizeIndex(size);
    const int32_t t = Member(9, z);
    ParticleType_SetShape(t, 10);
    ParticleType_SetSize(t, sizes[z], sizes[z], 0, 0);
    ParticleType_SetScale(t, 1, 0.5f);
    // Fades in to 0.3 at half life and out again, so the cloud neither pops up nor vanishes at
    // once.
    ParticleType_SetAlpha3(t, 0, 0.3f, 0);
    ParticleType_SetLife(t, Life(100, s), Life(100, s));
    ParticleSystem_CreateParticlesColour(sys, x, y, t, static_cast<uint32_t>(colour), 1);
}

// Covers the width of the current room and takes no position. One call adds just a few particles,
// so lasting rain or snow needs repeated calls.
void Weather(int kind, int32_t sys, int32_t size, int32_t colour, float s)
{
    if (!g_RunRoom) return;
    const double w = static_cast<double>(g_RunRoom->width);
    const float h = static_cast<float>(g_RunRoom->height);
    const int32_t t = Member(kind, 0);
    static const int32_t rainCount[3] = {2, 5, 9}, snowCount[3] = {1, 3, 7};
    int32_t count;
    if (kind == 10) {
        ParticleType_SetShape(t, 3);
        ParticleType_SetSize(t, 0.2f, 0.3f, 0, 0);
        ParticleType_SetOrientation(t, 0, 0, 0, 0, true);
        ParticleType_SetSpeed(t, s * 7, s * 7, 0, 0);
        ParticleType_SetDirection(t, 260, 260, 0, 0);
        ParticleType_SetAlpha1(t, 0.4f);
        // The life follows the room height so that drops can cross it. For a height of 480 at
        // scale 1 it is 96 updates at speed 7, or 672 pixels; at scale 0.5 it is 192 updates at
        // 3.5, the same distance.
        const int32_t life = static_cast<int32_t>(std::nearbyintf(h * 0.2f / s));
        ParticleType_SetLife(t, life, life);
        count = rainCount[SizeIndex(size)];
    } else {
        ParticleType_SetShape(t, 13);
        ParticleType_SetSize(t, 0.1f, 0.25f, 0, 0);
        ParticleType_SetOrientation(t, 0, 360, 0, 0, false);
        ParticleType_SetSpeed(t, s * 2.5f, s * 3, 0, 0);
        ParticleType_SetDirection(t, 240, 300, 0, 20);
        ParticleType_SetAlpha1(t, 0.6f);
        ParticleType_SetLife(t, static_cast<int32_t>(std::nearbyintf(h * 0.5f / s)),
                             static_cast<int32_t>(std::nearbyint(static_cast<double>(h) * 0.5 / s)));
        count = snowCount[SizeIndex(size)];
    }
    for (int32_t k = 0; k < count; ++k) {
        const double r1 = Random_Real(1.0);
        const double r2 = Random_Real(20.0);
        // Spreads the start over 1.2 times the room width, as the particles drift sideways while
        // falling. A room 800 wide gives 0 to 960 for rain, and -60 to 900 for snow after the
        // shift below.
        double px = w * (r1 * 1.2000000476837158);
        if (kind == 11) px -= 60;
        // Starts between 30 and 10 pixels above the top edge, so particles enter from outside the
        // room.
        const double py = r2 - 30;
        ParticleSystem_CreateParticlesColour(sys, static_cast<float>(px), static_cast<float>(py), t, static_cast<uint32_t>(colour), 1);
    }
}

}  // namespace

int32_t Effect_SystemBelow() { return g_below; }
int32_t Effect_SystemAbove() { return g_above; }
int32_t Effect_Type(int32_t order) { return order >= 0 && order < 35 && g_typesMade ? g_types[order] : -1; }
void Effect_TypesFreed() { g_typesMade = false; }

// The scale is 30 over the rate taken as real. When the set speed is within 1.2 times the measured
// rate the set speed is used: 60 against 58 gives 0.5. Otherwise the measured rate counts: 60
// against 40 gives 30 / 40 = 0.75. The early return also keeps a zero rate out of the division.
float Effect_GetTimeScale()
{
    const int32_t speed = static_cast<int32_t>(GameSpeed_GetFPS());
    const int32_t fps = g_FPS;
    if (speed <= 30 || fps <= 30) return 1.0f;
    const float ratio = static_cast<float>(speed) / static_cast<float>(fps);
    return ratio < 1.2f ? 30.0f / static_cast<float>(speed) : 30.0f / static_cast<float>(fps);
}

// May be called again at no cost: what still exists is kept. The systems are persistent, so they
// outlive a room end, and SetDepth queues their move to the layer depth rather than doing it at
// once.
void Effect_Init()
{
    if (!ParticleSystem_Exists(g_below)) {
        g_below = ParticleSystem_Create(-1, true);
        ParticleSystem_SetDepth(g_below, 50);
    }
    if (!ParticleSystem_Exists(g_above)) {
        g_above = ParticleSystem_Create(-1, true);
        ParticleSystem_SetDepth(g_above, -15000);
    }
    if (!g_typesMade) {
        g_typesMade = true;
        for (int32_t& t : g_types) t = ParticleType_Create();
    }
}

// Before the first effect both indices are -1, which the engine passes over.
void Effect_Clear()
{
    ParticleSystem_ClearParticles(g_below);
    ParticleSystem_ClearParticles(g_above);
}

void CreateLegacyEffect(bool below, int32_t kind, float x, float y, int32_t size, int32_t colour)
{
    // Must come before the index is read below, since it may create the systems. It also runs for
    // a kind outside 0..11, which then emits nothing.
    Effect_Init();
    const int32_t sys = below ? g_below : g_above;
    if (kind < 0 || kind > 11) return;
    const float s = Effect_GetTimeScale();
    switch (kind) {
    case 0: Explosion(sys, x, y, size, colour, s); break;
    case 1:
    case 2: Ring(kind, sys, x, y, size, colour, s); break;
    case 3: Firework(sys, x, y, size, colour, s); break;
    case 4:
    case 5: Smoke(kind, sys, x, y, size, colour, s); break;
    case 6:
    case 7:
    case 8: Single(kind, sys, x, y, size, colour, s); break;
    case 9: Cloud(sys, x, y, size, colour, s); break;
    default: Weather(kind, sys, size, colour, s); break;
    }
}
