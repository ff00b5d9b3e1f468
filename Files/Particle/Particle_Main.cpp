// The particle engine: the type and system tables, spawning with a fixed order of random draws,
// the per-frame update, the lifecycle of systems across rooms and layers, and the readers of the
// particle-asset chunks.
#include "Files/Particle/Particle_Main.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>

#include "Files/Code/RValue.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Random.h"
#include "Files/Debug/Profiler.h"
#include "Files/Graphics/DrawServices.h"
#include "Files/Layer/Layer_Room.h"
#include "Files/Particle/Particle_Effects.h"
#include "Files/Room/Room_Main.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager_Failure.h"

namespace {

// The position in the table is the index that scripts and particles hold. A null entry is a free
// slot, kept so that the other indices stay valid, and reused by the next create.
std::vector<CParticleType*> g_types;
std::vector<CParticleSystem*> g_systems;
// Counts emitters whose created flag is set, over all systems. Code that sets or clears the flag,
// or deletes an emitter, has to adjust it.
int32_t g_liveEmitters = 0;
// Systems whose depth was set but whose element has not been moved yet. SetDepth enters an index
// at most once.
std::vector<int32_t> g_depthQueue;
// Carries the layer name of each system, by system index, from RoomEnd to RoomStart. An empty text
// means that the system is placed by its depth.
std::vector<std::string> g_layerNames;
std::vector<CParticleEmitter*> g_emitterAssets;
std::vector<std::string*> g_emitterAssetNames;  // owned texts the assets' names point at
std::vector<ParticleSystemAsset*> g_systemAssets;

constexpr float kPi = 3.1415927f;

// tri(t): a triangle wave between -1 and 1 over t in 0..4.
inline float Tri(float t) { return (t > 2.0f ? 4.0f - t : t) - 1.0f; }

// A uniform pick between two values; no draw when the range is empty or reversed.
float Pick(float min, float max)
{
    // The width is computed in double, and the draw happens only for a positive width. The number
    // of random draws per particle therefore depends on the ranges of its type.
    if (max - min > 0.0f) return static_cast<float>(min + Random_Real(1.0) * (static_cast<double>(max) - min));
    return min;
}

// A float read as an integer (a data-file field, a picked lifetime, a system's layer depth):
// truncated toward zero, held to the int32 range, NaN as 0.
int32_t FloatToInt32(float f)
{
    if (!(f == f)) return 0;
    if (f >= 2147483520.0f) return INT32_MAX;   // the largest float below 2^31
    if (f <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(f);
}

// Runs f on the type, or does nothing for a bad index or a free slot. The type setters rely on
// this and make no check of their own.
template <typename F>
void WithType(int32_t t, F f)
{
    if (CParticleType* p = ParticleType_Get(t)) f(*p);
}

// Room for one more particle at entry particle_count (grown by 100 when full); a fresh record.
CParticle* AppendParticle(CParticleEmitter* e)
{
    // Growth moves the pointers but not the records, so a CParticle pointer survives it while a
    // reference into the array does not.
    if (e->particle_count >= e->Capacity()) e->particles.resize(static_cast<size_t>(e->particle_count) + 100, nullptr);
    CParticle*& slot = e->particles[static_cast<size_t>(e->particle_count)];
    ++e->particle_count;
    // The slot may still hold a record that PackParticles left past the count. It is freed here,
    // or it would leak when overwritten.
    delete slot;
    slot = new CParticle();
    return slot;
}

// Walks the whole slot array and not just the first particle_count entries, since slots past the
// count can own leftover records.
void FreeParticles(CParticleEmitter* e)
{
    for (CParticle* p : e->particles) delete p;
    e->particles.clear();
    e->particles.shrink_to_fit();
    e->particle_count = 0;
}

// Resets the settings but neither the created flag nor the particles, so a caller decides about
// both. The defaults emit nothing, as number is 0.
void ResetEmitter(CParticleEmitter* e)
{
    e->destroyed = false;
    e->name = nullptr;
    e->enabled = true;
    e->mode = -1;
    e->number = 0;
    e->parttype = 0;
    e->xmin = e->xmax = e->ymin = e->ymax = 0;
    e->shape = 0;
    e->distribution = 0;
}

// A slot that exists is not necessarily a live emitter: after a destroy the object stays in the
// list with created false.
bool EmitterLive(const CParticleEmitter* e) { return e && e->created; }

// Takes a particle-system element and puts it at the depth in the current room (a dynamic layer
// of that depth made when none exists). Null when there is no current room.
CLayerParticleSystemElement* NewElementAtDepth(int32_t depth, int32_t* idOut)
{
    *idOut = -1;
    // The element is taken before the room is checked, so both failure paths below must hand it
    // back.
    CLayerParticleSystemElement* e = Layer_NewParticleSystemElement();
    if (!e) return nullptr;
    if (!g_RunRoom) {
        Layer_ReleaseElement(e);
        return nullptr;
    }
    *idOut = Room_AddElementAtDepth(g_RunRoom, depth, e, true, true);
    if (*idOut == -1) {
        Layer_ReleaseElement(e);
        return nullptr;
    }
    return e;
}

// Links both ways: the system keeps the element's id and the element keeps the system's index. A
// null element leaves the system on no layer, marked by -1.
void Bind(int32_t index, CLayerParticleSystemElement* e, int32_t id)
{
    CParticleSystem* s = g_systems[static_cast<size_t>(index)];
    s->layer_element = e ? id : -1;
    if (e) e->m_systemID = index;
}

// Leaves layer_element holding the old id. The caller must follow with Bind or set -1, or a later
// removal would use a dead id.
void RemoveElement(CParticleSystem* s)
{
    if (g_RunRoom && s->layer_element != -1) Room_RemoveElement(g_RunRoom, s->layer_element, true);
}

// Places a new element for a system: on the layer (when the layer id is not -1 and the target
// room is the current room) or at depth 0 of the current room. False when the layer is not found.
bool PlaceNewElement(int32_t layerId, CLayerParticleSystemElement** out, int32_t* id)
{
    *out = nullptr;
    *id = -1;
    if (layerId == -1) {
        *out = NewElementAtDepth(0, id);
        // True even when no element could be made, for example without a current room. The system
        // is then still created, with element id -1.
        return true;
    }
    CRoom* target = Layer_GetTargetRoom();
    if (!target || !Room_GetLayerById(target, layerId)) return false;
    // For another target room the layer only has to exist there. The element itself goes into the
    // current room at depth 0.
    if (target != g_RunRoom) {
        *out = NewElementAtDepth(0, id);
        return true;
    }
    CLayerParticleSystemElement* e = Layer_NewParticleSystemElement();
    if (!e) return false;
    *id = Room_AddElementToLayer(g_RunRoom, Room_GetLayerById(g_RunRoom, layerId), e, true);
    if (*id == -1) {
        Layer_ReleaseElement(e);
        return false;
    }
    *out = e;
    return true;
}

// Leaves layer_element and destroy_at_room_end alone, so clearing a system changes neither its
// place nor its persistence.
void ResetSystemFields(CParticleSystem* s)
{
    s->oldtonew = true;
    s->depth = 0;
    s->x = s->y = 0;
    s->automatic_update = true;
    s->automatic_draw = true;
}

}  // namespace

// ---- tables ---------------------------------------------------------------------------------

CParticleType* ParticleType_Get(int32_t index)
{
    // Null covers a negative index, one past the end and a free slot, so callers need a single
    // test.
    if (index < 0 || index >= static_cast<int32_t>(g_types.size())) return nullptr;
    return g_types[static_cast<size_t>(index)];
}

CParticleSystem* ParticleSystem_Get(int32_t index)
{
    if (index < 0 || index >= static_cast<int32_t>(g_systems.size())) return nullptr;
    return g_systems[static_cast<size_t>(index)];
}

int32_t ParticleType_TableLength() { return static_cast<int32_t>(g_types.size()); }
int32_t ParticleSystem_TableLength() { return static_cast<int32_t>(g_systems.size()); }
int32_t ParticleEmitter_LiveCount() { return g_liveEmitters; }

// Either output may be null. A table of used, free, used gives 2 as the result, highest 2 and
// length 3; an empty table gives highest -1.
template <typename T>
static int32_t CountUsed(const std::vector<T*>& table, int32_t* highest, int32_t* length)
{
    int32_t used = 0, high = -1;
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i]) {
            ++used;
            high = static_cast<int32_t>(i);
        }
    if (highest) *highest = high;
    if (length) *length = static_cast<int32_t>(table.size());
    return used;
}

int32_t ParticleSystem_CountUsed(int32_t* highest, int32_t* length) { return CountUsed(g_systems, highest, length); }
int32_t ParticleType_CountUsed(int32_t* highest, int32_t* length) { return CountUsed(g_types, highest, length); }

// ---- types ----------------------------------------------------------------------------------

int32_t ParticleType_Create()
{
    // Takes the lowest free slot. With types 0 to 2 and type 1 destroyed, the next create returns
    // 1 again, and particles that still carry index 1 then follow the new type.
    size_t i = 0;
    while (i < g_types.size() && g_types[i]) ++i;
    if (i == g_types.size()) g_types.push_back(nullptr);
    g_types[i] = new CParticleType();
    return static_cast<int32_t>(i);
}

// Living particles of the type are not touched. Without a type they stop moving and spawning but
// still age, and are removed at the end of their life.
void ParticleType_Destroy(int32_t t)
{
    if (!ParticleType_Get(t)) return;
    delete g_types[static_cast<size_t>(t)];
    g_types[static_cast<size_t>(t)] = nullptr;
}

bool ParticleType_Exists(int32_t t) { return ParticleType_Get(t) != nullptr; }

// Goes back to the constructor's values, except that colours 4 to 6 and the blend mode are carried
// over. A plain assignment of a fresh type would lose them.
void ParticleType_Clear(int32_t t)
{
    WithType(t, [](CParticleType& p) {
        CParticleType fresh;
        fresh.color4 = p.color4;
        fresh.color5 = p.color5;
        fresh.color6 = p.color6;
        fresh.additive = p.additive;
        p = fresh;
    });
}

void ParticleType_SetShape(int32_t t, int32_t shape)
{
    WithType(t, [&](CParticleType& p) {
        p.shape = shape;
        // Choosing a shape drops the sprite, while SetSprite keeps the shape number.
        p.sprite = -1;
    });
}

void ParticleType_SetSprite(int32_t t, int32_t sprite, bool animate, bool stretch, bool random)
{
    WithType(t, [&](CParticleType& p) {
        p.sprite = sprite;
        p.animate = animate;
        p.stretch = stretch;
        p.random = random;
    });
}

void ParticleType_SetSize(int32_t t, float min, float max, float incr, float wiggle)
{
    WithType(t, [&](CParticleType& p) {
        p.size_min = min;
        p.size_max = max;
        p.size_incr = incr;
        p.size_wiggle = wiggle;
    });
}

void ParticleType_SetScale(int32_t t, float xscale, float yscale)
{
    WithType(t, [&](CParticleType& p) {
        p.xscale = xscale;
        p.yscale = yscale;
    });
}

void ParticleType_SetLife(int32_t t, int32_t min, int32_t max)
{
    WithType(t, [&](CParticleType& p) {
        p.life_min = min;
        p.life_max = max;
    });
}

// A positive number is the count spawned at each update of a living particle. A negative one is a
// chance: -4 spawns one particle in about one update out of four. Zero spawns nothing.
void ParticleType_SetStep(int32_t t, int32_t number, int32_t type)
{
    WithType(t, [&](CParticleType& p) {
        p.step_number = number;
        p.step_type = type;
    });
}

// The number works as in SetStep, but applies once, when the particle reaches the end of its life.
void ParticleType_SetDeath(int32_t t, int32_t number, int32_t type)
{
    WithType(t, [&](CParticleType& p) {
        p.death_number = number;
        p.death_type = type;
    });
}

void ParticleType_SetSpeed(int32_t t, float min, float max, float incr, float wiggle)
{
    WithType(t, [&](CParticleType& p) {
        p.speed_min = min;
        p.speed_max = max;
        p.speed_incr = incr;
        p.speed_wiggle = wiggle;
    });
}

void ParticleType_SetDirection(int32_t t, float min, float max, float incr, float wiggle)
{
    WithType(t, [&](CParticleType& p) {
        p.dir_min = min;
        p.dir_max = max;
        p.dir_incr = incr;
        p.dir_wiggle = wiggle;
    });
}

void ParticleType_SetOrientation(int32_t t, float min, float max, float incr, float wiggle, bool relative)
{
    WithType(t, [&](CParticleType& p) {
        p.ang_min = min;
        p.ang_max = max;
        p.ang_incr = incr;
        p.ang_wiggle = wiggle;
        p.ang_relative = relative;
    });
}

void ParticleType_SetGravity(int32_t t, float amount, float direction)
{
    WithType(t, [&](CParticleType& p) {
        p.grav_amount = amount;
        p.grav_dir = direction;
    });
}

void ParticleType_SetColour1(int32_t t, uint32_t c1)
{
    WithType(t, [&](CParticleType& p) {
        // The kind decides how Particle_SetColour reads color1 to color6: 0 is one fixed colour, 1
        // and 2 blend over the life, 3 and 4 pick channels from ranges, and 5 picks one mix of two
        // colours at birth.
        p.color_kind = 0;
        p.color1 = c1;
    });
}

void ParticleType_SetColour2(int32_t t, uint32_t c1, uint32_t c2)
{
    WithType(t, [&](CParticleType& p) {
        p.color_kind = 1;
        p.color1 = c1;
        p.color2 = c2;
    });
}

void ParticleType_SetColour3(int32_t t, uint32_t c1, uint32_t c2, uint32_t c3)
{
    WithType(t, [&](CParticleType& p) {
        p.color_kind = 2;
        p.color1 = c1;
        p.color2 = c2;
        p.color3 = c3;
    });
}

void ParticleType_SetColourMix(int32_t t, uint32_t c1, uint32_t c2)
{
    WithType(t, [&](CParticleType& p) {
        p.color_kind = 5;
        p.color1 = c1;
        p.color2 = c2;
    });
}

// Here the six colour fields hold channel bounds, as a min and max pair per channel, and not
// colours. ChannelPick reads them back in the same pairs.
static void SetSix(int32_t t, int32_t kind, const int32_t v[6])
{
    WithType(t, [&](CParticleType& p) {
        p.color_kind = kind;
        p.color1 = static_cast<uint32_t>(v[0]);
        p.color2 = static_cast<uint32_t>(v[1]);
        p.color3 = static_cast<uint32_t>(v[2]);
        p.color4 = static_cast<uint32_t>(v[3]);
        p.color5 = static_cast<uint32_t>(v[4]);
        p.color6 = static_cast<uint32_t>(v[5]);
    });
}

void ParticleType_SetColourRGB(int32_t t, int32_t rmin, int32_t rmax, int32_t gmin, int32_t gmax, int32_t bmin, int32_t bmax)
{
    const int32_t v[6] = {rmin, rmax, gmin, gmax, bmin, bmax};
    SetSix(t, 3, v);
}

void ParticleType_SetColourHSV(int32_t t, int32_t hmin, int32_t hmax, int32_t smin, int32_t smax, int32_t vmin, int32_t vmax)
{
    const int32_t v[6] = {hmin, hmax, smin, smax, vmin, vmax};
    SetSix(t, 4, v);
}

void ParticleType_SetAlpha1(int32_t t, float a)
{
    WithType(t, [&](CParticleType& p) { p.alpha1 = p.alpha2 = p.alpha3 = a; });
}

void ParticleType_SetAlpha2(int32_t t, float start, float end)
{
    WithType(t, [&](CParticleType& p) {
        p.alpha1 = start;
        // The update blends in two halves, from start to middle and from middle to end. Putting
        // the mean in the middle makes that one straight line: 0.6 to 0 passes through 0.3 at half
        // life.
        p.alpha2 = (start + end) * 0.5f;
        p.alpha3 = end;
    });
}

void ParticleType_SetAlpha3(int32_t t, float start, float middle, float end)
{
    WithType(t, [&](CParticleType& p) {
        p.alpha1 = start;
        p.alpha2 = middle;
        p.alpha3 = end;
    });
}

void ParticleType_SetBlend(int32_t t, bool additive)
{
    WithType(t, [&](CParticleType& p) { p.additive = additive; });
}

// Empties the table itself, so the next type created gets index 0 again. Type indices held
// elsewhere are void after this call.
void ParticleType_FreeAll()
{
    for (CParticleType*& p : g_types) {
        delete p;
        p = nullptr;
    }
    g_types.clear();
    g_types.shrink_to_fit();
    // The legacy effects make their types again the next time an effect is made.
    Effect_TypesFreed();
}

// ---- spawning -------------------------------------------------------------------------------

float Particle_RandomRange(float min, float max, int32_t distribution)
{
    const float range = max - min;
    if (range <= 0.0f) return min;
    // Distribution 0, and any value other than 1 and 2, is uniform and costs exactly one draw.
    if (distribution != 1 && distribution != 2) return static_cast<float>(min + Random_Real(1.0) * range);
    float u;
    // Picks a bell-shaped value by trial: u is uniform in -3..3 and is kept with probability
    // exp(-u*u/2), so values near 0 nearly always pass and those near 3 about once in 90. The
    // number of draws varies with the tries.
    for (;;) {
        u = static_cast<float>((Random_Real(1.0) - 0.5) * 6.0);
        const double t = std::exp(-u * u / 2.0);
        if (t > Random_Real(1.0)) break;
    }
    // Distribution 1 crowds around the middle: u = 0 gives (0 + 3) / 6, half way along the range.
    if (distribution == 1) return min + (u + 3.0f) / 6.0f * range;
    // Distribution 2 crowds at both ends. A small positive u lands just above min, while u = -0.5
    // becomes 5.5 and lands at about 0.92 of the range.
    if (u < 0.0f) u += 6.0f;
    return min + u / 6.0f * range;
}

// A channel of a random-range colour: the bounds are unsigned (a negative setting is a large
// value), the pick is truncated whole, so that a bound that rounds up to 2^32 still clamps high.
static int64_t ChannelPick(uint32_t a, uint32_t b)
{
    return static_cast<int64_t>(Particle_RandomRange(static_cast<float>(a), static_cast<float>(b), 0));
}

// Called at birth with age 0 and again at each update. The random kinds 3 to 5 are picked at birth
// and kept from then on, while kinds 1 and 2 are recomputed from the age.
void Particle_SetColour(CParticle* p)
{
    const CParticleType* t = ParticleType_Get(p->type);
    if (!t) return;
    // A lifetime of 0 or less also takes this branch, which keeps it out of the divisions further
    // down.
    if (p->age <= 0 || p->lifetime <= 0) {
        switch (t->color_kind) {
        case 0:
        case 1:
        case 2: p->color = t->color1; break;
        case 3: {
            // Keeps the low eight bits, so a pick of 300 becomes 44. The hue, saturation and value
            // channels below are clamped instead, where 300 becomes 255.
            const uint32_t r = static_cast<uint32_t>(ChannelPick(t->color1, t->color2) & 0xFF);
            const uint32_t g = static_cast<uint32_t>(ChannelPick(t->color3, t->color4) & 0xFF);
            const uint32_t b = static_cast<uint32_t>(ChannelPick(t->color5, t->color6) & 0xFF);
            // Red is the lowest byte, then green, then blue.
            p->color = r + g * 256 + b * 65536;
            break;
        }
        case 4: {
            const float h = static_cast<float>(std::clamp<int64_t>(ChannelPick(t->color1, t->color2), 0, 255));
            const float s = static_cast<float>(std::clamp<int64_t>(ChannelPick(t->color3, t->color4), 0, 255));
            const float v = static_cast<float>(std::clamp<int64_t>(ChannelPick(t->color5, t->color6), 0, 255));
            p->color = Colour_HSVToRGB(HSVTriple{h, s, v});
            break;
        }
        case 5: p->color = Colour_Merge(t->color1, t->color2, static_cast<float>(Random_Real(1.0))); break;
        default: break;
        }
        return;
    }
    if (t->color_kind == 1) {
        const float f = std::min(1.0f, static_cast<float>(p->age) / static_cast<float>(p->lifetime));
        p->color = Colour_Merge(t->color1, t->color2, f);
    } else if (t->color_kind == 2) {
        // Runs from 0 to 2 over the life, with whole number 1 at the middle colour. At age 15 of
        // 20 it is 1.5, half way between color2 and color3.
        const float f = std::min(2.0f, 2.0f * static_cast<float>(p->age) / static_cast<float>(p->lifetime));
        p->color = f < 1.0f ? Colour_Merge(t->color1, t->color2, f) : Colour_Merge(t->color2, t->color3, f - 1.0f);
    }
}

// A missing type leaves the record as its constructor made it. For a valid type all fields that
// vary between particles are picked here.
void Particle_Init(float x, float y, int32_t type, CParticle* p)
{
    const CParticleType* t = ParticleType_Get(type);
    if (!t) return;
    p->x = p->xprevious = x;
    p->y = p->yprevious = y;
    p->alive = true;
    p->type = type;
    // The order of the picks is part of the behaviour: speed, direction, angle, life, colour,
    // size, frame, seed. Moving one changes what a given random seed produces. The life is picked
    // as a float and cut to a whole number, so 11.9 becomes 11.
    p->speed = Pick(t->speed_min, t->speed_max);
    p->direction = Pick(t->dir_min, t->dir_max);
    p->angle = Pick(t->ang_min, t->ang_max);
    // The largest lives round up to 2^31 as floats: they stay the longest life, not a negative one.
    p->lifetime = FloatToInt32(Pick(static_cast<float>(t->life_min), static_cast<float>(t->life_max)));
    p->age = 0;
    // Needs the type and an age of 0 to be set already, since it looks up the type and takes its
    // birth branch by the age.
    Particle_SetColour(p);
    p->alpha = t->alpha1;
    p->size = Pick(t->size_min, t->size_max);
    p->frame = t->random ? static_cast<int32_t>(Random_Int(10000)) : t->frame;
    // Shifts the phase of the two wiggle waves in MoveParticles, so particles born together do not
    // swing in step.
    p->seed = static_cast<int32_t>(Random_Int(100000));
}

void ParticleEmitter_CreateParticles(int32_t system, int32_t emitter, float x, float y, int32_t type, int32_t n, bool useColour,
                                     uint32_t colour)
{
    // Accepts a slot that is not a live emitter, unlike Burst, since particles made at a point
    // need only somewhere to be kept.
    CParticleEmitter* e = ParticleEmitter_Get(system, emitter);
    if (!e) return;
    // Asked for the whole count before the first record is made, so a refused request leaves the
    // emitter unchanged.
    if (!ParticleEmitter_RecordsAvailable(e, n)) return;
    for (int32_t k = 0; k < n; ++k) {
        CParticle* p = AppendParticle(e);
        Particle_Init(x, y, type, p);
        // Lasts for the whole life with a fixed or randomly picked colour. For colour kinds 1 and
        // 2 the next update blends from the type's colours and replaces it.
        if (useColour) p->color = colour;
    }
}

// Places n new particles inside the emitter's region by its shape and distribution. Update calls
// it for streams, and an asset's one-time emission uses it directly.
void ParticleEmitter_Burst(int32_t system, int32_t emitter, int32_t type, int32_t n)
{
    CParticleEmitter* e = ParticleEmitter_Get(system, emitter);
    if (!EmitterLive(e)) return;
    // The type is not checked: a missing one gives blank records, removed by the next update.
    if (n < 0) {
        // A negative count is a chance: -4 makes one particle when a draw among four gives 0.
        // Widening before the negation keeps the lowest int32 from overflowing.
        if (Random_Int(-static_cast<int64_t>(n)) != 0) return;
        n = 1;
    }
    if (n <= 0 || !ParticleEmitter_RecordsAvailable(e, n)) return;
    // Makes room for the burst in one step instead of by hundreds. The test ensures that the new
    // length is not below the old one, so no slot that owns a record is cut off.
    if (static_cast<int64_t>(e->particle_count) + n >= e->Capacity())
        e->particles.resize(static_cast<size_t>(e->particle_count) + static_cast<size_t>(n), nullptr);
    const int32_t dist = e->distribution;
    for (int32_t made = 0; made < n; ++made) {
        float a, b;
        // Draws a point in the unit square and tries again until it lies in the shape. Shape 1 is
        // an ellipse, 2 a diamond and 3 a line; other values accept the whole rectangle.
        for (;;) {
            a = Particle_RandomRange(0, 1, dist);
            b = Particle_RandomRange(0, 1, dist);
            // With both coordinates crowded at their ends, points would gather in the corners.
            // Redrawing one of them uniformly spreads the points along the full edges.
            if (dist == 2 && e->shape != 3) {
                if (Random_Real(1.0) < 0.5) a = static_cast<float>(Random_Real(1.0));
                else b = static_cast<float>(Random_Real(1.0));
            }
            // A circle of radius 0.5 in the unit square, stretched to an ellipse by the region.
            // The point (0.1, 0.1) gives 0.16 + 0.16 = 0.32 and is drawn again.
            if (e->shape == 1 && (a - 0.5f) * (a - 0.5f) + (b - 0.5f) * (b - 0.5f) > 0.25f) continue;
            // For the diamond the two distances from the centre add up: (0.3, 0.4) gives 0.2 + 0.1
            // = 0.3 and is kept, (0.1, 0.1) gives 0.8 and is not.
            if (e->shape == 2 && std::fabs(a - 0.5f) + std::fabs(b - 0.5f) > 0.5f) continue;
            break;
        }
        const float x = e->xmin + (e->xmax - e->xmin) * a;
        // The line uses a for both axes, which puts the point on the diagonal from (xmin, ymin) to
        // (xmax, ymax). Its b is drawn all the same and goes unused.
        const float y = e->shape == 3 ? e->ymin + (e->ymax - e->ymin) * a : e->ymin + (e->ymax - e->ymin) * b;
        CParticle* p = AppendParticle(e);
        Particle_Init(x, y, type, p);
    }
}

// ---- emitters -------------------------------------------------------------------------------

bool ParticleEmitter_RecordsAvailable(const CParticleEmitter* e, int64_t n)
{
    if (n <= 0) return true;
    // A count whose records the memory cannot hold would end the game in the allocator: the
    // request is refused whole and the error shown, and the game goes on.
    const uint64_t count = static_cast<uint64_t>(e->particle_count);
    // Counts the pointer array at its new length plus the new records, in 64 bits so that a huge n
    // cannot wrap to a small request.
    const uint64_t bytes = (count + static_cast<uint64_t>(n)) * sizeof(CParticle*) +
                           static_cast<uint64_t>(n) * sizeof(CParticle);
    // Past what the system can still give, an over-committed probe succeeds and the records'
    // writes end the program later.
    if (bytes <= SIZE_MAX && MemoryManager_CanGive(bytes)) {
        if (void* probe = std::malloc(static_cast<size_t>(bytes))) {
            std::free(probe);
            return true;
        }
    }
    char text[1024];
    std::snprintf(text, sizeof text, "Memory allocation failed: Attempting to allocate %llu bytes\n",
                  static_cast<unsigned long long>(bytes));
    // With errors suppressed the failure is only flagged for the caller to find, with no message
    // shown.
    if (g_ErrorSuppressed) {
        g_ErrorRaised = true;
        return false;
    }
    if (g_pRuntimeErrorHook) g_pRuntimeErrorHook(text);
    Error_Report(text, false, true);
    return false;
}

// The result can be a slot whose emitter is not live. Callers that need a live one also ask
// EmitterLive.
CParticleEmitter* ParticleEmitter_Get(int32_t system, int32_t emitter)
{
    CParticleSystem* s = ParticleSystem_Get(system);
    if (!s || emitter < 0 || emitter >= s->EmitterCount()) return nullptr;
    return s->emitters[static_cast<size_t>(emitter)];
}

int32_t ParticleEmitter_Create(int32_t system)
{
    CParticleSystem* s = ParticleSystem_Get(system);
    if (!s) return -1;
    // Passes over live emitters and also destroyed ones that still have particles in flight. Such
    // a slot becomes free once Update finds it empty and clears its destroyed flag.
    size_t i = 0;
    while (i < s->emitters.size() && (s->emitters[i]->created || s->emitters[i]->destroyed)) ++i;
    if (i == s->emitters.size()) s->emitters.push_back(new CParticleEmitter());
    CParticleEmitter* e = s->emitters[i];
    e->created = true;
    ResetEmitter(e);
    ++g_liveEmitters;
    return static_cast<int32_t>(i);
}

// The particles stay and live out their lives, because Update goes on stepping a destroyed slot.
// Its stream ends at once, since Burst refuses an emitter that is not live.
void ParticleEmitter_Destroy(int32_t system, int32_t emitter)
{
    CParticleEmitter* e = ParticleEmitter_Get(system, emitter);
    if (!EmitterLive(e)) return;
    e->created = false;
    e->destroyed = true;
    --g_liveEmitters;
}

// Deletes the emitter objects, so pointers to them and their indices are void afterwards.
// Destroying a single emitter keeps its slot instead.
void ParticleEmitter_DestroyAll(int32_t system)
{
    CParticleSystem* s = ParticleSystem_Get(system);
    if (!s) return;
    for (CParticleEmitter* e : s->emitters) {
        if (e->created) --g_liveEmitters;
        // The emitter owns its particle records: they go with it even when no caller freed them.
        FreeParticles(e);
        delete e;
    }
    s->emitters.clear();
}

bool ParticleEmitter_Exists(int32_t system, int32_t emitter) { return EmitterLive(ParticleEmitter_Get(system, emitter)); }

// Puts the settings back to their defaults. The emitter stays live under the same index, and its
// particles fly on.
void ParticleEmitter_Clear(int32_t system, int32_t emitter)
{
    CParticleEmitter* e = ParticleEmitter_Get(system, emitter);
    if (EmitterLive(e)) ResetEmitter(e);
}

void ParticleEmitter_SetRegion(int32_t system, int32_t emitter, float xmin, float xmax, float ymin, float ymax, int32_t shape,
                               int32_t distribution)
{
    CParticleEmitter* e = ParticleEmitter_Get(system, emitter);
    if (!EmitterLive(e)) return;
    e->xmin = xmin;
    e->xmax = xmax;
    e->ymin = ymin;
    e->ymax = ymax;
    e->shape = shape;
    e->distribution = distribution;
}

void ParticleEmitter_SetStream(int32_t system, int32_t emitter, int32_t type, int32_t number)
{
    if (!ParticleSystem_Exists(system)) {
        DebugConsole_Printf("part_emitter_stream :: particle system does not exist!");
        return;
    }
    CParticleEmitter* e = ParticleEmitter_Get(system, emitter);
    if (!e) {
        DebugConsole_Printf("part_emitter_stream :: specified emitter does not exist");
        return;
    }
    // Nothing is emitted here: Update makes the particles at each pass. A negative number is a
    // chance per update as in Burst, and 0 stops the stream.
    e->parttype = type;
    e->number = number;
}

// ---- system operations ----------------------------------------------------------------------

bool ParticleSystem_Exists(int32_t system) { return ParticleSystem_Get(system) != nullptr; }

// The layer is found through the element, so -1 also results when the system has no element in the
// current room.
int32_t ParticleSystem_GetLayer(int32_t system)
{
    CParticleSystem* s = ParticleSystem_Get(system);
    if (!s || !g_RunRoom) return -1;
    CLayer* layer = nullptr;
    if (!Room_GetElementById(g_RunRoom, s->layer_element, &layer) || !layer) return -1;
    return layer->m_id;
}

void ParticleSystem_SetLayer(int32_t system, int32_t layerId)
{
    CParticleSystem* s = ParticleSystem_Get(system);
    if (!s || !Layer_Enabled()) return;
    CRoom* target = Layer_GetTargetRoom();
    CLayer* layer = target ? Room_GetLayerById(target, layerId) : nullptr;
    // Only a layer of the current room can take the element; anywhere else the system stays
    // where it is rather than ending on no layer with a stale element id.
    if (!layer || target != g_RunRoom) return;
    // The old element goes first, so the system is not in the room twice. From here on, a failure
    // leaves it on no layer.
    RemoveElement(s);
    s->layer_element = -1;
    CLayerParticleSystemElement* e = Layer_NewParticleSystemElement();
    if (!e) return;
    // An element added directly to a layer does not pass through Bind, so both directions of the
    // link are set by hand.
    e->m_systemID = system;
    s->layer_element = Room_AddElementToLayer(g_RunRoom, layer, e, true);
    // Kept in step with the layer, because RoomStart uses the depth to place the system in the
    // next room.
    s->depth = static_cast<float>(layer->m_depth);
    // A layer that refuses the element leaves the system on no layer.
    if (s->layer_element == -1) Layer_ReleaseElement(e);
}

void ParticleSystem_SetPosition(int32_t system, float x, float y)
{
    if (CParticleSystem* s = ParticleSystem_Get(system)) {
        s->x = x;
        s->y = y;
    }
}

// Frees the particles but keeps the emitters and their settings, so streams carry on at the next
// update.
void ParticleSystem_ClearParticles(int32_t system)
{
    if (CParticleSystem* s = ParticleSystem_Get(system))
        for (CParticleEmitter* e : s->emitters) FreeParticles(e);
}

int32_t ParticleSystem_CountParticles(int32_t system)
{
    CParticleSystem* s = ParticleSystem_Get(system);
    if (!s) return 0;
    int32_t n = 0;
    for (const CParticleEmitter* e : s->emitters) n += e->particle_count;
    return n;
}

// Particles made at a point go into emitter slot 0, which is created when the system has none.
// That slot may equally be an emitter that a script set up, and the particles then share its list.
static void CreateAt(int32_t system, float x, float y, int32_t type, int32_t number, bool useColour, uint32_t colour)
{
    CParticleSystem* s = ParticleSystem_Get(system);
    if (!s) {
        DebugConsole_Printf("part_particles_create :: particle system does not exist!");
        return;
    }
    if (!ParticleType_Exists(type)) {
        DebugConsole_Printf("part_particles_create :: particle type does not exist!");
        return;
    }
    if (s->emitters.empty()) ParticleEmitter_Create(system);
    ParticleEmitter_CreateParticles(system, 0, x, y, type, number, useColour, colour);
}

void ParticleSystem_CreateParticles(int32_t system, float x, float y, int32_t type, int32_t number)
{
    CreateAt(system, x, y, type, number, false, 0);
}

void ParticleSystem_CreateParticlesColour(int32_t system, float x, float y, int32_t type, uint32_t colour, int32_t number)
{
    CreateAt(system, x, y, type, number, true, colour);
}

// The callers free the particles first (ParticleSystem_ClearParticles). The live emitters it ends
// are counted off, as the emitter count is the number of live emitters in all systems.
void ParticleSystem_FreeEmitters(CParticleSystem* s)
{
    for (CParticleEmitter* e : s->emitters) {
        if (e->created) --g_liveEmitters;
        delete e;
    }
    s->emitters.clear();
}

// ---- update ---------------------------------------------------------------------------------

// Packs the emitter's list: the living particles move down in order, the count becomes theirs.
static void PackParticles(CParticleEmitter* e)
{
    int32_t kept = 0;
    for (int32_t k = 0; k < e->particle_count; ++k) {
        CParticle* p = e->particles[static_cast<size_t>(k)];
        if (!p->alive) continue;
        // Copies the record and not the pointer, so each slot still owns its own record. With
        // living, dead, living, living, slots 2 and 3 are copied down to 1 and 2, the count
        // becomes 3, and slot 3 keeps a spare record for AppendParticle to free.
        if (kept != k) *e->particles[static_cast<size_t>(kept)] = *p;
        ++kept;
    }
    e->particle_count = kept;
}

// Ages the particles, marks those at the end of their life dead and makes the death and step
// spawns. Dead ones keep their place until the list is packed at the end, so the index k stays
// valid throughout.
static void StepParticles(int32_t system, CParticleEmitter* e)
{
    // The pass runs on over the particles spawned into this emitter while it runs, generation by
    // generation. A chain of spawns without a cycle has at most as many generations as there are
    // types, so a spawn cycle (A makes B, B makes A) is cut there: its newest generation waits
    // for the next update instead of keeping one pass going for ever.
    const int32_t generations = std::max(1, ParticleType_TableLength());
    // With two types and 5 particles that spawn 3, the second generation runs from 5 to 8. If it
    // spawns more, reaching index 8 raises generation to 2 and ends the pass.
    int32_t generationEnd = e->particle_count, generation = 0;
    try {
        for (int32_t k = 0; k < e->particle_count; ++k) {
            if (k == generationEnd) {
                if (++generation >= generations) break;
                generationEnd = e->particle_count;
            }
            CParticle* p = e->particles[static_cast<size_t>(k)];
            const CParticleType* t = ParticleType_Get(p->type);
            ++p->age;
            // A particle with lifetime 10 dies in its tenth update. A lifetime of 1 or less ends
            // in the first.
            if (p->age >= p->lifetime) {
                p->alive = false;
                if (t) {
                    const int32_t n = t->death_number, dtype = t->death_type;
                    const float px = p->x, py = p->y;
                    // Spawns land in slot 0 of the system, whichever emitter the dying particle
                    // belongs to. From slot 0 itself they join the running pass; from a later slot
                    // they wait for the next update.
                    if (n > 0) ParticleSystem_CreateParticles(system, px, py, dtype, n);
                    else if (n < 0 && static_cast<int32_t>(Random_Real(1.0) * -static_cast<double>(n)) == 0)
                        ParticleSystem_CreateParticles(system, px, py, dtype, 1);
                }
            }
            // The spawn may have grown this emitter's slot array: reread the particle.
            p = e->particles[static_cast<size_t>(k)];
            t = ParticleType_Get(p->type);
            if (p->alive && t) {
                int32_t n = t->step_number;
                // Turns a chance into 0 or 1: for -3 the product lies between 0 and 3, and only a
                // value below 1 is cut to 0 and spawns.
                if (n < 0) n = static_cast<int32_t>(Random_Real(1.0) * -static_cast<double>(n)) != 0 ? 0 : 1;
                if (n > 0) {
                    // Such a type would add a copy of each living particle at every update. The
                    // loop cut above does not stop growth from one update to the next, so this
                    // case is an error.
                    if (t->step_type == p->type) Runtime_Error("Error: a particle cannot spawn another of the same type");
                    else ParticleSystem_CreateParticles(system, p->x, p->y, t->step_type, n);
                }
            }
        }
    } catch (...) {
        // Packed when the error unwinds into the script: a dead particle left in the list would
        // be drawn and die again in the next update, firing its death spawns a second time.
        PackParticles(e);
        throw;
    }
    PackParticles(e);
}

// Moves the first count particles. Directions are degrees counter-clockwise with y growing
// downwards, which is why the sine terms are negated.
static void MoveParticles(CParticleEmitter* e, int32_t count)
{
    for (int32_t k = 0; k < count; ++k) {
        CParticle* p = e->particles[static_cast<size_t>(k)];
        const CParticleType* t = ParticleType_Get(p->type);
        if (!t) continue;
        p->xprevious = p->x;
        p->yprevious = p->y;
        p->speed += t->speed_incr;
        // A slowing particle comes to rest here. Without the floor it would start to move
        // backwards.
        if (p->speed < 0) p->speed = 0;
        p->direction += t->dir_incr;
        p->angle += t->ang_incr;
        // Adds gravity as a vector and turns the sum back into speed and direction. Speed 3 at
        // direction 0 with gravity 4 at 270 gives vx = 3 and vy = 4, so the speed becomes 5 and
        // the direction about 306.9.
        if (t->grav_amount != 0) {
            const float d = p->direction * kPi / 180.0f, g = t->grav_dir * kPi / 180.0f;
            const float vx = std::cos(d) * p->speed + std::cos(g) * t->grav_amount;
            const float vy = std::sin(d) * -p->speed + std::sin(g) * -t->grav_amount;
            // With vx at 0 the direction is straight down or up and is set exactly. When both
            // parts are 0 the old direction stays, as there is nothing to derive one from.
            if (vx != 0) {
                const float a = std::atan2(vy, vx) * 180.0f / kPi;
                p->direction = a > 0 ? 360.0f - a : -a;
            } else if (vy > 0) {
                p->direction = 270;
            } else if (vy < 0) {
                p->direction = 90;
            }
            // Brings the direction back into one turn: -30 has a floor of -1, so 360 is added and
            // it becomes 330.
            p->direction -= static_cast<float>(static_cast<int64_t>(Real_ToInt32(std::floor(p->direction / 360.0f))) * 360);
            p->speed = std::sqrt(vx * vx + vy * vy);
        }
        // The direction wave repeats every 24 updates and the speed wave below every 20. Phase 0
        // gives -1 and phase 12 gives 1. The swing is added to local values only, so it does not
        // build up in the particle.
        const float wd = Tri(static_cast<float>((p->age + 3 * p->seed) % 24) / 6.0f);
        const float dir = (p->direction + wd * t->dir_wiggle) * kPi / 180.0f;
        const float ws = Tri(static_cast<float>((p->age + 4 * p->seed) % 20) / 5.0f);
        const float speed = p->speed + ws * t->speed_wiggle;
        p->x += std::cos(dir) * speed;
        p->y -= std::sin(dir) * speed;
    }
}

// Per emitter the order is ageing and spawning, movement, then size, colour and alpha, and last
// the stream. Particles from the stream therefore stay at their birth position until the next
// update.
void ParticleSystem_Update(int32_t system)
{
    CParticleSystem* s = ParticleSystem_Get(system);
    if (!s) return;
    // The count is read again each time round, since a spawn during the pass can add an emitter to
    // an empty list.
    for (int32_t i = 0; i < s->EmitterCount(); ++i) {
        CParticleEmitter* e = s->emitters[static_cast<size_t>(i)];
        // A free slot is skipped, also when particles made at a point were put into it.
        if (!e->enabled || (!e->created && !e->destroyed)) continue;
        StepParticles(system, e);
        // The particles the pass stepped: packing keeps the order, and particles left unstepped
        // (a cut spawn cycle's newest generation) were appended after them at age 0.
        int32_t survivors = 0;
        for (int32_t k = 0; k < e->particle_count; ++k) {
            if (e->particles[static_cast<size_t>(k)]->age == 0) break;
            ++survivors;
        }
        MoveParticles(e, survivors);
        for (int32_t k = 0; k < survivors; ++k) {
            CParticle* p = e->particles[static_cast<size_t>(k)];
            const CParticleType* t = ParticleType_Get(p->type);
            if (!t) continue;
            p->size += t->size_incr;
            if (p->size < 0) p->size = 0;
            Particle_SetColour(p);
            // Runs from 0 to 2 over the life: 0.5 is half way from alpha1 to alpha2, and 1.5 half
            // way from alpha2 to alpha3.
            const float tt = p->lifetime > 0 ? 2.0f * static_cast<float>(p->age) / static_cast<float>(p->lifetime) : 1.0f;
            p->alpha = tt < 1.0f ? (1.0f - tt) * t->alpha1 + tt * t->alpha2 : (tt - 1.0f) * t->alpha3 + (2.0f - tt) * t->alpha2;
        }
        // Mode 1 is left out because its particles were made once, at creation. The -1 of a
        // freshly made emitter passes, so SetStream alone is enough to start a stream.
        if (e->mode != 1 && e->number != 0) ParticleEmitter_Burst(system, i, e->parttype, e->number);
        e = s->emitters[static_cast<size_t>(i)];
        // The last particle of a destroyed emitter is gone, so the slot may now be taken by
        // ParticleEmitter_Create.
        if (e->particle_count == 0) e->destroyed = false;
        s = ParticleSystem_Get(system);
        if (!s) break;
    }
}

void ParticleSystem_UpdateAll()
{
    if (g_ProfilerRunning) Profiler::Push(PROFILER_CATEGORY_ENGINE, PROFILER_PARTICLE_UPDATE);
    // A script error can unwind through the updates. The catch closes the profiler section before
    // passing it on, so pushes and pops stay paired.
    try {
        for (int32_t i = 0; i < ParticleSystem_TableLength(); ++i) {
            CParticleSystem* s = ParticleSystem_Get(i);
            if (s && s->automatic_update) ParticleSystem_Update(i);
        }
    } catch (...) {
        if (g_ProfilerRunning) Profiler::Pop();
        throw;
    }
    if (g_ProfilerRunning) Profiler::Pop();
}

// ---- lifecycle ------------------------------------------------------------------------------

static int32_t AddSystem(int32_t layerId, bool persistent, CLayerParticleSystemElement* element, int32_t elementId)
{
    // Reuses the lowest free slot, as for types, so the index of a destroyed system can come back
    // for a new one.
    size_t i = 0;
    while (i < g_systems.size() && g_systems[i]) ++i;
    if (i == g_systems.size()) g_systems.push_back(nullptr);
    g_systems[i] = new CParticleSystem();
    const int32_t index = static_cast<int32_t>(i);
    // Sets the default fields without touching layers. It runs before the depth is taken from the
    // layer below, since it would put the depth back to 0.
    ParticleSystem_Clear(index, false);
    Bind(index, element, elementId);
    CParticleSystem* s = g_systems[i];
    s->destroy_at_room_end = !persistent;
    // Only a system asked onto a layer takes that layer's depth. One placed by depth or given a
    // ready element keeps 0.
    if (layerId != -1 && element && element->m_pLayer) s->depth = static_cast<float>(element->m_pLayer->m_depth);
    return index;
}

int32_t ParticleSystem_Create(int32_t layerId, bool persistent)
{
    if (!Layer_Enabled()) return -1;
    CLayerParticleSystemElement* e = nullptr;
    int32_t id = -1;
    if (!PlaceNewElement(layerId, &e, &id)) return -1;
    // Without a current room the system starts on no layer; the next room start places it.
    return AddSystem(layerId, persistent, e, id);
}

int32_t ParticleSystem_CreateFromAsset(int32_t asset, int32_t layerId, bool persistent, CLayerParticleSystemElement* element)
{
    const ParticleSystemAsset* a = ParticleSystemAsset_Get(asset);
    if (!a) return -1;
    int32_t index;
    // A ready element is already in place, so no new one is made and no layer setting is checked.
    // Its id is used for the link.
    if (element) {
        index = AddSystem(-1, persistent, element, element->m_id);
    } else {
        if (!Layer_Enabled()) return -1;
        CLayerParticleSystemElement* e = nullptr;
        int32_t id = -1;
        if (!PlaceNewElement(layerId, &e, &id)) return -1;
        index = AddSystem(layerId, persistent, e, id);
    }
    CParticleSystem* s = g_systems[static_cast<size_t>(index)];
    s->oldtonew = a->newest_first == 0;
    // Walks the asset's list from its end: a list of a, b, c gives c slot 0, b slot 1 and a slot
    // 2. The emitter indices and update order follow from this.
    for (size_t k = a->emitters.size(); k-- > 0;) {
        // An index past the emitter assets would be read outside their table: it makes no emitter.
        const CParticleEmitter* src = ParticleEmitterAsset_Get(a->emitters[k]);
        if (!src) continue;
        const int32_t slot = ParticleEmitter_Create(index);
        CParticleEmitter* e = s->emitters[static_cast<size_t>(slot)];
        // The pointer is shared with the asset and not copied, so the asset's text has to outlive
        // the system.
        e->name = src->name;
        e->enabled = src->enabled;
        e->mode = src->mode;
        e->number = src->number;
        e->distribution = src->distribution;
        e->shape = src->shape;
        e->xmin = src->xmin;
        e->ymin = src->ymin;
        e->xmax = src->xmax;
        e->ymax = src->ymax;
        e->parttype = src->parttype;
        // A disabled emitter keeps its settings and its slot but starts without particles, and
        // Update skips it while it stays disabled.
        if (!e->enabled) continue;
        // Mode 0 emits nothing now and streams from the next update on. Other modes emit their
        // count once, right here.
        if (e->mode != 0) ParticleEmitter_Burst(index, slot, e->parttype, e->number);
        else ParticleEmitter_SetStream(index, slot, e->parttype, e->number);
    }
    return index;
}

// The asset index comes from the element. Such a system is not persistent, so it ends with the
// room.
int32_t ParticleSystem_CreateForElement(CLayerParticleSystemElement* element)
{
    if (!element) return -1;
    return ParticleSystem_CreateFromAsset(element->m_psIndex, -1, false, element);
}

// Returns the system to an empty default state under the same index. With reattach it also goes
// back to depth 0, to match the depth that was just reset.
void ParticleSystem_Clear(int32_t system, bool reattach)
{
    CParticleSystem* s = ParticleSystem_Get(system);
    if (!s) return;
    ParticleSystem_ClearParticles(system);
    ParticleSystem_FreeEmitters(s);
    ResetSystemFields(s);
    if (!reattach) return;
    CLayer* layer = nullptr;
    // Already on a layer at depth 0, so the element is kept and not removed and made again.
    if (g_RunRoom && Room_GetElementById(g_RunRoom, s->layer_element, &layer) && layer && layer->m_depth == 0) return;
    RemoveElement(s);
    int32_t id = -1;
    CLayerParticleSystemElement* e = NewElementAtDepth(0, &id);
    Bind(system, e, id);
}

// Frees from the inside out: particles, emitters, layer element, then the system. The slot stays
// in the table as null so other indices hold, and an index still waiting in the depth queue is
// then skipped.
void ParticleSystem_Destroy(int32_t system)
{
    CParticleSystem* s = ParticleSystem_Get(system);
    if (!s) return;
    ParticleSystem_ClearParticles(system);
    ParticleSystem_FreeEmitters(s);
    ResetSystemFields(s);
    if (Layer_Enabled()) {
        RemoveElement(s);
        s->layer_element = -1;
        s->destroy_at_room_end = false;
    }
    delete s;
    g_systems[static_cast<size_t>(system)] = nullptr;
}

void ParticleSystem_DestroyAll()
{
    for (int32_t i = 0; i < ParticleSystem_TableLength(); ++i)
        if (g_systems[static_cast<size_t>(i)]) ParticleSystem_Destroy(i);
    g_systems.clear();
    g_systems.shrink_to_fit();
}

void ParticleSystem_SetDrawOrder(int32_t system, bool oldtonew)
{
    if (CParticleSystem* s = ParticleSystem_Get(system)) s->oldtonew = oldtonew;
}

void ParticleSystem_SetAutomaticUpdate(int32_t system, bool on)
{
    if (CParticleSystem* s = ParticleSystem_Get(system)) s->automatic_update = on;
}

void ParticleSystem_SetAutomaticDraw(int32_t system, bool on)
{
    if (CParticleSystem* s = ParticleSystem_Get(system)) s->automatic_draw = on;
}

// Notes the depth and queues the system; the element moves in ParticleSystem_ApplyQueuedDepths.
// Several calls before that cost one move, to the last depth given.
void ParticleSystem_SetDepth(int32_t system, float depth)
{
    CParticleSystem* s = ParticleSystem_Get(system);
    if (!s) return;
    s->depth = depth;
    if (std::find(g_depthQueue.begin(), g_depthQueue.end(), system) == g_depthQueue.end()) g_depthQueue.push_back(system);
}

// Moves the system by giving it a new element at the depth and dropping the old one, so its
// element id changes. Without a current room it ends on no layer.
void ParticleSystem_ApplyDepth(int32_t system)
{
    CParticleSystem* s = ParticleSystem_Get(system);
    if (!s) return;
    RemoveElement(s);
    int32_t id = -1;
    CLayerParticleSystemElement* e = NewElementAtDepth(FloatToInt32(s->depth), &id);
    Bind(system, e, id);
}

void ParticleSystem_ApplyQueuedDepths()
{
    if (g_depthQueue.empty()) return;
    std::vector<int32_t> queue;
    // Emptied before the work starts, so a depth set while the queue is applied waits for the next
    // round and does not disturb the loop.
    queue.swap(g_depthQueue);
    for (int32_t i : queue) ParticleSystem_ApplyDepth(i);
}

// Takes the systems off the ending room: the non-persistent ones are destroyed, the others keep
// their particles and wait for RoomStart. It must run while the old room is still the current one,
// to find and remove the elements.
void ParticleSystem_RoomEnd()
{
    if (!Layer_Enabled()) return;
    g_layerNames.assign(g_systems.size(), std::string());
    for (size_t i = 0; i < g_systems.size(); ++i) {
        CParticleSystem* s = g_systems[i];
        if (!s) continue;
        CLayer* layer = nullptr;
        if (s->layer_element != -1) {
            // The layer has to be looked up before the element is removed, as the element's id is
            // the way to find it.
            if (g_RunRoom) Room_GetElementById(g_RunRoom, s->layer_element, &layer);
            RemoveElement(s);
            s->layer_element = -1;
        }
        if (s->destroy_at_room_end) {
            ParticleSystem_Destroy(static_cast<int32_t>(i));
            continue;
        }
        // A dynamic layer is not remembered by name; its system is placed by depth in the next
        // room.
        if (layer && !layer->m_dynamic && layer->HasName()) g_layerNames[i] = layer->m_name;
    }
}

void ParticleSystem_RoomStart()
{
    if (!Layer_Enabled()) return;
    // Systems created since the room end lengthen the table without a name entry. They get an
    // empty name and go by depth.
    if (g_layerNames.size() < g_systems.size()) g_layerNames.resize(g_systems.size());
    for (size_t i = 0; i < g_systems.size(); ++i) {
        CParticleSystem* s = g_systems[i];
        // Skips systems that already have an element, so those placed since the room started are
        // not placed twice.
        if (!s || s->layer_element != -1 || !g_RunRoom) continue;
        const int32_t depth = FloatToInt32(s->depth);
        CLayerParticleSystemElement* e = Layer_NewParticleSystemElement();
        if (!e) continue;
        int32_t id = -1;
        if (!g_layerNames[i].empty()) {
            CLayer* layer = Room_GetLayerByName(g_RunRoom, g_layerNames[i].c_str());
            // A room without a layer of that name gets one at the system's depth, so the system
            // keeps its named layer from room to room.
            if (!layer) layer = Room_CreateLayer(g_RunRoom, depth, g_layerNames[i].c_str());
            if (layer) id = Room_AddElementToLayer(g_RunRoom, layer, e, true);
        }
        // Reached without a remembered name, and also when the named layer could not take the
        // element.
        if (id == -1) id = Room_AddElementAtDepth(g_RunRoom, depth, e, true, true);
        if (id == -1) {
            Layer_ReleaseElement(e);
            continue;
        }
        Bind(static_cast<int32_t>(i), e, id);
    }
    g_layerNames.clear();
}

// Clears types and systems but keeps the loaded assets, unlike Particle_FreeAll. Both tables start
// again at index 0.
void Particle_Reset()
{
    ParticleType_FreeAll();
    ParticleSystem_DestroyAll();
    g_liveEmitters = 0;
}

// ---- assets ---------------------------------------------------------------------------------

int32_t ParticleSystemAsset_Count() { return static_cast<int32_t>(g_systemAssets.size()); }

const ParticleSystemAsset* ParticleSystemAsset_Get(int32_t index)
{
    if (index < 0 || index >= ParticleSystemAsset_Count()) return nullptr;
    return g_systemAssets[static_cast<size_t>(index)];
}

int32_t ParticleEmitterAsset_Count() { return static_cast<int32_t>(g_emitterAssets.size()); }

const CParticleEmitter* ParticleEmitterAsset_Get(int32_t index)
{
    if (index < 0 || index >= ParticleEmitterAsset_Count()) return nullptr;
    return g_emitterAssets[static_cast<size_t>(index)];
}

static void FreeAssets()
{
    // The emitter records go before the texts that their names point at.
    for (CParticleEmitter* e : g_emitterAssets) delete e;
    g_emitterAssets.clear();
    for (std::string* s : g_emitterAssetNames) delete s;
    g_emitterAssetNames.clear();
    for (ParticleSystemAsset* a : g_systemAssets) delete a;
    g_systemAssets.clear();
}

// Systems are destroyed before the assets, because their emitters hold name pointers into the
// asset texts.
void Particle_FreeAll()
{
    ParticleType_FreeAll();
    ParticleSystem_DestroyAll();
    g_liveEmitters = 0;
    FreeAssets();
}

namespace {

// Reads the bytes one at a time, lowest first, so neither alignment nor the byte order of the
// machine matters. The top byte is made unsigned before its shift, as a value of 128 or more would
// not fit a signed int.
inline uint32_t Rd32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
inline float RdF(const uint8_t* p)
{
    const uint32_t bits = Rd32(p);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// A NUL-terminated text at a file offset; false when it does not end inside the file.
bool ReadText(const uint8_t* file, uint64_t fileSize, uint32_t offset, std::string& out)
{
    if (offset >= fileSize) return false;
    // The search is limited to the rest of the file, so a text without an end gives null instead
    // of running on.
    const void* end = std::memchr(file + offset, 0, static_cast<size_t>(fileSize - offset));
    if (!end) return false;
    out.assign(reinterpret_cast<const char*>(file + offset), static_cast<const uint8_t*>(end) - (file + offset));
    return true;
}

// The entry list of a chunk: the count at +4 and the offsets after it. The list is read from
// the file held in memory; it only has to end inside the file.
bool ReadEntryList(const uint8_t* body, uint32_t size, const uint8_t* file, uint64_t fileSize, std::vector<uint32_t>& out)
{
    // An empty chunk is valid and gives no entries.
    if (size == 0) return true;
    const uint64_t at = static_cast<uint64_t>(body - file);
    if (at > fileSize || fileSize - at < 8) return false;
    const uint32_t n = Rd32(body + 4);
    // Compares by division, because 4 * n can wrap in 32 bits: a count of 0x40000000 would come
    // out as 0 and pass.
    if (n > (fileSize - at - 8) / 4) return false;
    out.resize(n);
    for (uint32_t k = 0; k < n; ++k) out[k] = Rd32(body + 8 + 4 * k);
    return true;
}

}  // namespace

bool Particle_LoadEmitterChunk(const uint8_t* body, uint32_t size, const uint8_t* file, uint64_t fileSize, const char** error)
{
    // A restart reads the chunk again: the tables start empty so asset k is entry k.
    for (CParticleEmitter* e : g_emitterAssets) delete e;
    g_emitterAssets.clear();
    for (std::string* s : g_emitterAssetNames) delete s;
    g_emitterAssetNames.clear();
    std::vector<uint32_t> offsets;
    // A damaged chunk refuses the file with a reason instead of reading past the chunk or file.
    if (!ReadEntryList(body, size, file, fileSize, offsets)) {
        *error = "the emitter list lies outside the file";
        return false;
    }
    for (uint32_t offset : offsets) {
        // 0xC0 is the end of the last field read, four bytes at 0xBC. Testing the offset first
        // keeps the subtraction from wrapping below zero.
        if (offset > fileSize || fileSize - offset < 0xC0) {
            *error = "an emitter entry lies outside the file";
            return false;
        }
        const uint8_t* d = file + offset;
        auto* name = new std::string();
        // Handed to the table before the read, so a failure just below still leaves the text with
        // an owner that frees it.
        g_emitterAssetNames.push_back(name);
        if (!ReadText(file, fileSize, Rd32(d), *name)) {
            *error = "an emitter's name lies outside the file";
            return false;
        }
        // Each emitter entry gets a particle type of its own, and the index is stored as parttype
        // below. The reference p stays good because the table holds pointers, not the types
        // themselves.
        const int32_t t = ParticleType_Create();
        CParticleType& p = *g_types[static_cast<size_t>(t)];
        p.sprite = static_cast<int32_t>(Rd32(d + 0x2C));
        p.shape = static_cast<int32_t>(Rd32(d + 0x30));
        p.frame = FloatToInt32(RdF(d + 0x34));
        p.animate = Rd32(d + 0x38) != 0;
        p.stretch = Rd32(d + 0x3C) != 0;
        p.random = Rd32(d + 0x40) != 0;
        p.color_kind = 2;
        p.color1 = Rd32(d + 0x44);
        p.color2 = Rd32(d + 0x48);
        p.color3 = Rd32(d + 0x4C);
        // The top byte of each colour is its alpha: 0x80 gives 128 / 255, about 0.5. The three
        // values feed the same two-part blend as ParticleType_SetAlpha3.
        p.alpha1 = static_cast<float>(p.color1 >> 24) / 255.0f;
        p.alpha2 = static_cast<float>(p.color2 >> 24) / 255.0f;
        p.alpha3 = static_cast<float>(p.color3 >> 24) / 255.0f;
        p.additive = Rd32(d + 0x50) != 0;
        // Lives are stored as floats and cut to whole updates, with values outside the int32 range
        // held at its ends.
        p.life_min = FloatToInt32(RdF(d + 0x54));
        p.life_max = FloatToInt32(RdF(d + 0x58));
        p.xscale = RdF(d + 0x5C);
        p.yscale = RdF(d + 0x60);
        p.size_min = RdF(d + 0x64);
        p.size_max = RdF(d + 0x68);
        p.size_incr = RdF(d + 0x6C);
        p.size_wiggle = RdF(d + 0x70);
        p.speed_min = RdF(d + 0x74);
        p.speed_max = RdF(d + 0x78);
        p.speed_incr = RdF(d + 0x7C);
        p.speed_wiggle = RdF(d + 0x80);
        p.grav_amount = RdF(d + 0x84);
        p.grav_dir = RdF(d + 0x88);
        p.dir_min = RdF(d + 0x8C);
        p.dir_max = RdF(d + 0x90);
        p.dir_incr = RdF(d + 0x94);
        p.dir_wiggle = RdF(d + 0x98);
        p.ang_min = RdF(d + 0x9C);
        p.ang_max = RdF(d + 0xA0);
        p.ang_incr = RdF(d + 0xA4);
        p.ang_wiggle = RdF(d + 0xA8);
        p.ang_relative = Rd32(d + 0xAC) != 0;
        // The type numbers for death and step spawns are taken as stored, with no translation to
        // the index that was created above.
        p.death_type = static_cast<int32_t>(Rd32(d + 0xB0));
        p.death_number = static_cast<int32_t>(Rd32(d + 0xB4));
        p.step_type = static_cast<int32_t>(Rd32(d + 0xB8));
        p.step_number = static_cast<int32_t>(Rd32(d + 0xBC));

        auto* e = new CParticleEmitter();
        // Points into the separately allocated string, so growth of the name table does not move
        // the text. The string must not be changed while an emitter uses it.
        e->name = name->c_str();
        e->enabled = Rd32(d + 0x04) != 0;
        e->mode = static_cast<int32_t>(Rd32(d + 0x08));
        e->number = static_cast<int32_t>(Rd32(d + 0x0C));
        e->distribution = static_cast<int32_t>(Rd32(d + 0x10));
        e->shape = static_cast<int32_t>(Rd32(d + 0x14));
        // The region is stored as a centre and a size and turned into edges: centre 100 with width
        // 40 gives 80 to 120.
        const float cx = RdF(d + 0x18), cy = RdF(d + 0x1C), w = RdF(d + 0x20), h = RdF(d + 0x24);
        e->xmin = cx - w * 0.5f;
        e->xmax = cx + w * 0.5f;
        e->ymin = cy - h * 0.5f;
        e->ymax = cy + h * 0.5f;
        e->parttype = t;
        g_emitterAssets.push_back(e);
    }
    return true;
}

bool Particle_LoadSystemChunk(const uint8_t* body, uint32_t size, const uint8_t* file, uint64_t fileSize, const char** error)
{
    // Emptied first: after a restart asset k is the file's entry k, not an old record.
    for (ParticleSystemAsset* a : g_systemAssets) delete a;
    g_systemAssets.clear();
    std::vector<uint32_t> offsets;
    // A damaged chunk refuses the file with a reason instead of reading past the chunk or file.
    if (!ReadEntryList(body, size, file, fileSize, offsets)) {
        *error = "the particle system list lies outside the file";
        return false;
    }
    for (uint32_t offset : offsets) {
        // An entry starts with five 4-byte fields, 0x14 bytes in all, and its emitter indices
        // follow.
        if (offset > fileSize || fileSize - offset < 0x14) {
            *error = "a particle system entry lies outside the file";
            return false;
        }
        const uint8_t* d = file + offset;
        const uint32_t m = Rd32(d + 0x10);
        // The list has to fit in what is left after the header. Dividing the rest by 4 avoids a
        // product that could wrap.
        if (m > (fileSize - offset - 0x14) / 4) {
            *error = "a particle system's emitter list lies outside the file";
            return false;
        }
        auto* a = new ParticleSystemAsset();
        a->index = static_cast<int32_t>(g_systemAssets.size());
        // Owned by the table from here on, so a return on a bad name does not leak it.
        g_systemAssets.push_back(a);
        // A name offset of 0 means that the system has no name, which is accepted and leaves
        // hasName unset. Other offsets must lead to a text inside the file.
        if (Rd32(d) != 0) {
            if (!ReadText(file, fileSize, Rd32(d), a->name)) {
                *error = "a particle system's name lies outside the file";
                return false;
            }
            a->hasName = true;
        }
        a->xorigin = static_cast<int32_t>(Rd32(d + 0x04));
        a->yorigin = static_cast<int32_t>(Rd32(d + 0x08));
        a->newest_first = static_cast<int32_t>(Rd32(d + 0x0C));
        // Indices are kept as stored; one that names no emitter asset is passed over where
        // the list is used.
        for (uint32_t k = 0; k < m; ++k) a->emitters.push_back(static_cast<int32_t>(Rd32(d + 0x14 + 4 * k)));
    }
    return true;
}
