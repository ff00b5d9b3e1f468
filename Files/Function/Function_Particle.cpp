// The particle built-ins: particle types, systems, emitters and particles, particle_get_info
// and the legacy effects. Each converts its arguments (last to first), calls one operation of
// the particle engine and writes its result; a handle that names nothing does nothing.
#include "Files/Function/Function_Particle.h"

#include "Files/Code/Array.h"
#include "Files/Function/Function_Asset.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/RValue.h"
#include "Files/Layer/Layer_Draw.h"
#include "Files/Layer/Layer_Hooks.h"
#include "Files/Layer/Layer_Room.h"
#include "Files/Particle/Particle_Draw.h"
#include "Files/Particle/Particle_Effects.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Variable/ZKObjectBase.h"

namespace {

// PART_BUILTIN pastes F_ before the script name and gives the function the signature that
// Function_Add takes. The two instance parameters stay unnamed because no body here uses them;
// bodies that return nothing cast result to void to keep the compiler quiet about it. The
// templates further down spell out the same signature, so they can be registered the same way.
#define PART_BUILTIN(name) void F_##name(RValue& result, CInstance*, CInstance*, int argc, RValue* args)

// These short wrappers let a body convert its arguments into locals before it calls the engine.
// C++ does not fix the order in which the arguments of one call are evaluated, but it does
// evaluate the declarators of a declaration from left to right. Reading the last argument into the
// first local, and leaving only argument 0 inside the call, therefore keeps the last-to-first
// order.
inline int32_t I(int argc, RValue* args, int n) { return Arg_GetInt32(argc, args, n); }
inline float F(int argc, RValue* args, int n) { return Arg_GetFloat(argc, args, n); }
inline bool B(int argc, RValue* args, int n) { return Arg_GetBool(argc, args, n); }
// A colour is converted as a signed integer and then reinterpreted as unsigned, with no masking:
// 16777215 gives 0xFFFFFF, and -1 gives 0xFFFFFFFF.
inline uint32_t C(int argc, RValue* args, int n) { return static_cast<uint32_t>(Arg_GetInt32(argc, args, n)); }
// Handles, counts and yes/no answers all go back to the script as a real. A double holds every
// 32-bit integer exactly, so a handle survives the trip unchanged.
inline void Ret(RValue& r, double v) { RValue_AssignReal(&r, v); }

// ---- types ----

PART_BUILTIN(part_type_create)
{
    (void)argc;
    (void)args;
    Ret(result, ParticleType_Create());
}
PART_BUILTIN(part_type_destroy) { (void)result; ParticleType_Destroy(I(argc, args, 0)); }
PART_BUILTIN(part_type_exists) { Ret(result, ParticleType_Exists(I(argc, args, 0)) ? 1 : 0); }
PART_BUILTIN(part_type_clear) { (void)result; ParticleType_Clear(I(argc, args, 0)); }
PART_BUILTIN(part_type_shape)
{
    (void)result;
    // The shape is converted in its own statement before the type handle; putting both conversions
    // inside the call would leave their order to the compiler.
    const int32_t shape = I(argc, args, 1);
    ParticleType_SetShape(I(argc, args, 0), shape);
}
PART_BUILTIN(part_type_sprite)
{
    (void)result;
    // The script passes type, sprite, animate, stretch, random. The locals are read from index 4
    // down to 1, and the call then puts them back in script order.
    const bool random = B(argc, args, 4), stretch = B(argc, args, 3), animate = B(argc, args, 2);
    const int32_t sprite = I(argc, args, 1);
    ParticleType_SetSprite(I(argc, args, 0), sprite, animate, stretch, random);
}

// The four-real setters: min, max, increment, wiggle.
template <void (*Op)(int32_t, float, float, float, float)>
void FourReals(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    // Op is a template argument, so each setter (size, speed, direction) gets a function of its
    // own with the built-in signature and no run-time lookup. For the script arguments (t, 1, 5,
    // 0.5, 2) the reads give wiggle 2, incr 0.5, max 5, min 1, and the call is Op(t, 1, 5, 0.5,
    // 2).
    const float wiggle = F(argc, args, 4), incr = F(argc, args, 3), max = F(argc, args, 2), min = F(argc, args, 1);
    Op(I(argc, args, 0), min, max, incr, wiggle);
}

PART_BUILTIN(part_type_scale)
{
    (void)result;
    const float ys = F(argc, args, 2), xs = F(argc, args, 1);
    ParticleType_SetScale(I(argc, args, 0), xs, ys);
}

// Two integers after the type.
template <void (*Op)(int32_t, int32_t, int32_t)>
void TwoInts(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    // Shared by life, step and death. The two values go on in script order without being checked
    // here, so their meaning and their limits are up to the setter.
    const int32_t b = I(argc, args, 2), a = I(argc, args, 1);
    Op(I(argc, args, 0), a, b);
}

PART_BUILTIN(part_type_orientation)
{
    (void)result;
    // Orientation takes the same four reals as FourReals plus a trailing flag, which is why it
    // needs a body of its own. The flag is the last argument and so is converted first.
    const bool relative = B(argc, args, 5);
    const float wiggle = F(argc, args, 4), incr = F(argc, args, 3), max = F(argc, args, 2), min = F(argc, args, 1);
    ParticleType_SetOrientation(I(argc, args, 0), min, max, incr, wiggle, relative);
}
PART_BUILTIN(part_type_gravity)
{
    (void)result;
    // The script gives the amount before the direction, and the setter takes them in that order
    // too; only the reading is reversed.
    const float dir = F(argc, args, 2), amount = F(argc, args, 1);
    ParticleType_SetGravity(I(argc, args, 0), amount, dir);
}
PART_BUILTIN(part_type_colour1)
{
    (void)result;
    const uint32_t c1 = C(argc, args, 1);
    ParticleType_SetColour1(I(argc, args, 0), c1);
}
PART_BUILTIN(part_type_colour2)
{
    (void)result;
    const uint32_t c2 = C(argc, args, 2), c1 = C(argc, args, 1);
    ParticleType_SetColour2(I(argc, args, 0), c1, c2);
}
PART_BUILTIN(part_type_colour3)
{
    (void)result;
    const uint32_t c3 = C(argc, args, 3), c2 = C(argc, args, 2), c1 = C(argc, args, 1);
    ParticleType_SetColour3(I(argc, args, 0), c1, c2, c3);
}
PART_BUILTIN(part_type_colour_mix)
{
    (void)result;
    const uint32_t c2 = C(argc, args, 2), c1 = C(argc, args, 1);
    ParticleType_SetColourMix(I(argc, args, 0), c1, c2);
}
// Six integers after the type, used by the RGB and HSV setters under both spellings of colour.
template <void (*Op)(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t)>
void SixInts(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    int32_t v[6];
    // Slot v[k] holds script argument k + 1, because argument 0 is the type. The loop counts down
    // to keep the last-to-first order: for (t, 10, 20, 30, 40, 50, 60) it stores v[5] = 60 first
    // and v[0] = 10 last, and the call passes 10 to 60 in script order.
    for (int k = 5; k >= 0; --k) v[k] = I(argc, args, k + 1);
    Op(I(argc, args, 0), v[0], v[1], v[2], v[3], v[4], v[5]);
}
PART_BUILTIN(part_type_alpha1)
{
    (void)result;
    const float a = F(argc, args, 1);
    ParticleType_SetAlpha1(I(argc, args, 0), a);
}
PART_BUILTIN(part_type_alpha2)
{
    (void)result;
    const float a2 = F(argc, args, 2), a1 = F(argc, args, 1);
    ParticleType_SetAlpha2(I(argc, args, 0), a1, a2);
}
PART_BUILTIN(part_type_alpha3)
{
    (void)result;
    const float a3 = F(argc, args, 3), a2 = F(argc, args, 2), a1 = F(argc, args, 1);
    ParticleType_SetAlpha3(I(argc, args, 0), a1, a2, a3);
}
PART_BUILTIN(part_type_blend)
{
    (void)result;
    const bool additive = B(argc, args, 1);
    ParticleType_SetBlend(I(argc, args, 0), additive);
}

// ---- particle_get_info ----

ZKObjectBase* NewStruct(RValue* holder)
{
    // The holder is overwritten here, so a caller whose holder already has a value releases it
    // first, as particle_get_info does with result. The prototype is set up once the struct
    // exists. The returned pointer is for adding members; the holder remains the value to store or
    // release, and callers check the pointer for null.
    RValue_SetUndefined(holder);
    RValue_NewStruct(*holder);
    Object_SetupPrototype(holder);
    return RValue_GetObject(holder);
}

// Builds a nested description: the system asset's own fields, an "emitters" list with one struct
// per emitter, and in each of those a "parttype" struct. If the index names no asset, the function
// returns before it touches result.
PART_BUILTIN(particle_get_info)
{
    const ParticleSystemAsset* a = ParticleSystemAsset_Get(I(argc, args, 0));
    if (!a) return;
    RValue_Free(&result);
    ZKObjectBase* info = NewStruct(&result);
    if (!info) return;
    info->AddString("name", a->name.c_str());
    info->AddInt("xorigin", a->xorigin);
    info->AddInt("yorigin", a->yorigin);
    // The script field has the opposite sense of the stored one: newest_first 0 is reported as
    // oldtonew true, and any other value as false.
    info->AddBool("oldtonew", a->newest_first == 0);
    RValue list;
    // The list starts as the number 0 and elements are stored into it by index. When the asset has
    // no emitters nothing is stored, and that 0 is what goes under "emitters".
    RValue_FromReal(&list, 0);
    for (size_t i = 0; i < a->emitters.size(); ++i) {
        // The asset holds only indices into the emitter table, so each one is looked up here and
        // may name nothing.
        const CParticleEmitter* e = ParticleEmitterAsset_Get(a->emitters[i]);
        // An emitter index past the file's emitter table would be read outside it: a hole.
        if (!e) continue;
        RValue er;
        ZKObjectBase* eo = NewStruct(&er);
        if (!eo) continue;
        // An emitter's name may be null, and is then reported as an empty string.
        eo->AddString("name", e->name ? e->name : "");
        eo->AddInt("mode", e->mode);
        eo->AddInt("number", e->number);
        eo->AddReal("xmin", e->xmin);
        eo->AddReal("xmax", e->xmax);
        eo->AddReal("ymin", e->ymin);
        eo->AddReal("ymax", e->ymax);
        eo->AddInt("distribution", e->distribution);
        eo->AddInt("shape", e->shape);
        RValue tr;
        ZKObjectBase* to = NewStruct(&tr);
        // A type destroyed since the data was read reports its index alone.
        if (to) {
            to->AddInt("ind", e->parttype);
            // The fields are read from the type as it is at the time of this call. "ind" is added
            // before the lookup, so it is present even when the lookup finds no type.
            if (const CParticleType* t = ParticleType_Get(e->parttype)) {
                to->AddInt("sprite", t->sprite);
                to->AddInt("frame", t->frame);
                to->AddBool("animate", t->animate);
                to->AddBool("stretch", t->stretch);
                to->AddBool("random", t->random);
                to->AddInt("shape", t->shape);
                to->AddReal("size_min", t->size_min);
                to->AddReal("size_max", t->size_max);
                to->AddReal("size_incr", t->size_incr);
                to->AddReal("size_wiggle", t->size_wiggle);
                to->AddReal("xscale", t->xscale);
                to->AddReal("yscale", t->yscale);
                to->AddInt("life_min", t->life_min);
                to->AddInt("life_max", t->life_max);
                to->AddInt("death_type", t->death_type);
                to->AddInt("death_number", t->death_number);
                to->AddInt("step_type", t->step_type);
                to->AddInt("step_number", t->step_number);
                to->AddReal("speed_min", t->speed_min);
                to->AddReal("speed_max", t->speed_max);
                to->AddReal("speed_incr", t->speed_incr);
                to->AddReal("speed_wiggle", t->speed_wiggle);
                to->AddReal("dir_min", t->dir_min);
                to->AddReal("dir_max", t->dir_max);
                to->AddReal("dir_incr", t->dir_incr);
                to->AddReal("dir_wiggle", t->dir_wiggle);
                to->AddReal("grav_amount", t->grav_amount);
                to->AddReal("grav_dir", t->grav_dir);
                to->AddReal("ang_min", t->ang_min);
                to->AddReal("ang_max", t->ang_max);
                to->AddReal("ang_incr", t->ang_incr);
                to->AddReal("ang_wiggle", t->ang_wiggle);
                to->AddBool("ang_relative", t->ang_relative);
                // Colours are added as reals rather than through AddInt; the conversion to double
                // loses none of their bits.
                to->AddReal("color1", static_cast<double>(t->color1));
                to->AddReal("color2", static_cast<double>(t->color2));
                to->AddReal("color3", static_cast<double>(t->color3));
                to->AddReal("alpha1", t->alpha1);
                to->AddReal("alpha2", t->alpha2);
                to->AddReal("alpha3", t->alpha3);
                to->AddBool("additive", t->additive);
            }
            // The type struct is attached to the emitter struct before its local holder tr is
            // released below. The emitter struct follows the same pattern: it is stored in the
            // list first, and then er is released.
            eo->AddObject("parttype", to);
        }
        RValue_Free(&tr);
        // The element goes in at the emitter's position in the asset, not at the next free place.
        // If emitter 1 of 3 is skipped, the others still land at 0 and 2, so list positions keep
        // matching the asset.
        Array_SetValue(&list, &er, nullptr, static_cast<int>(i));
        RValue_Free(&er);
    }
    // The list is handed over only after the loop has filled it, and the local value is released
    // last.
    info->AddRValue("emitters", &list);
    RValue_Free(&list);
}

// ---- systems ----

PART_BUILTIN(part_system_create)
{
    // Registered with a variable argument count, so argc decides the case. Without an argument an
    // empty system is made, with -1 in place of a layer id and the persistent flag on; with one,
    // the system is built from that asset.
    if (argc < 1) {
        Ret(result, ParticleSystem_Create(-1, true));
        return;
    }
    const int32_t asset = I(argc, args, 0);
    // An index that names no asset gives -1 and creates no system, rather than falling back to an
    // empty one.
    if (!ParticleSystemAsset_Get(asset)) {
        Ret(result, -1);
        return;
    }
    Ret(result, ParticleSystem_CreateFromAsset(asset, -1, true, nullptr));
}

// A layer argument: a name (any case) when it is a string, else an id, in the target room.
CLayer* LayerArgument(int argc, RValue* args, int n)
{
    // The test of n against argc has to come before args[n] is looked at, since the kind is read
    // straight from the array. A missing target room, a missing argument and an unknown layer all
    // come back as null, so callers need a single check.
    CRoom* room = Layer_GetTargetRoom();
    if (!room || n >= argc) return nullptr;
    if (RValue_Kind(&args[n]) == VALUE_STRING) return Room_GetLayerByName(room, Arg_GetString(argc, args, n));
    return Room_GetLayerById(room, Arg_GetInt32(argc, args, n));
}

PART_BUILTIN(part_system_create_layer)
{
    // The failure value is written first, so each early return below (no argument, unknown layer,
    // unknown asset) leaves -1 for the script.
    Ret(result, -1);
    // Without the layer argument there is nothing to create on.
    if (argc < 1) return;
    CLayer* layer = LayerArgument(argc, args, 0);
    if (!layer) return;
    const int32_t layerId = layer->m_id;
    // The later arguments are optional, so they are read in ascending order and only when present.
    // A system made on a layer is not persistent unless the script asks for it, whereas
    // part_system_create passes true.
    const bool persistent = argc >= 2 ? B(argc, args, 1) : false;
    // One or two arguments make an empty system on the layer; a third names the asset to build it
    // from. For example, (layer, true) gives an empty persistent system.
    if (argc < 3) {
        Ret(result, ParticleSystem_Create(layerId, persistent));
        return;
    }
    const int32_t asset = I(argc, args, 2);
    if (!ParticleSystemAsset_Get(asset)) return;
    Ret(result, ParticleSystem_CreateFromAsset(asset, layerId, persistent, nullptr));
}

PART_BUILTIN(part_system_destroy) { (void)result; ParticleSystem_Destroy(I(argc, args, 0)); }
PART_BUILTIN(part_system_exists) { Ret(result, ParticleSystem_Exists(I(argc, args, 0)) ? 1 : 0); }
PART_BUILTIN(part_system_clear) { (void)result; ParticleSystem_Clear(I(argc, args, 0), true); }
PART_BUILTIN(part_system_draw_order)
{
    (void)result;
    const bool on = B(argc, args, 1);
    ParticleSystem_SetDrawOrder(I(argc, args, 0), on);
}
PART_BUILTIN(part_system_depth)
{
    (void)result;
    // Depth is converted as a float, so fractional depths reach the engine.
    const float depth = F(argc, args, 1);
    ParticleSystem_SetDepth(I(argc, args, 0), depth);
}
PART_BUILTIN(part_system_position)
{
    (void)result;
    const float y = F(argc, args, 2), x = F(argc, args, 1);
    ParticleSystem_SetPosition(I(argc, args, 0), x, y);
}
PART_BUILTIN(part_system_automatic_update)
{
    (void)result;
    const bool on = B(argc, args, 1);
    ParticleSystem_SetAutomaticUpdate(I(argc, args, 0), on);
}
PART_BUILTIN(part_system_automatic_draw)
{
    (void)result;
    const bool on = B(argc, args, 1);
    ParticleSystem_SetAutomaticDraw(I(argc, args, 0), on);
}
PART_BUILTIN(part_system_update) { (void)result; ParticleSystem_Update(I(argc, args, 0)); }
PART_BUILTIN(part_system_drawit) { (void)result; ParticleSystem_DrawIt(I(argc, args, 0), 0xFFFFFF, 1.0f); }
PART_BUILTIN(part_system_get_layer) { Ret(result, ParticleSystem_GetLayer(I(argc, args, 0))); }
PART_BUILTIN(part_system_layer)
{
    // The result is -1 on both paths. The layer is looked up first, and when it is not found the
    // system is left as it was.
    Ret(result, -1);
    CLayer* layer = LayerArgument(argc, args, 1);
    if (!layer) return;
    ParticleSystem_SetLayer(I(argc, args, 0), layer->m_id);
}

// ---- particles ----

PART_BUILTIN(part_particles_create)
{
    (void)result;
    // The script order is system, x, y, type, number, and the engine call uses the same order. The
    // system handle gets a local too, although as the last conversion it could stand in the call.
    const int32_t number = I(argc, args, 4), type = I(argc, args, 3);
    const float y = F(argc, args, 2), x = F(argc, args, 1);
    const int32_t system = I(argc, args, 0);
    ParticleSystem_CreateParticles(system, x, y, type, number);
}
PART_BUILTIN(part_particles_create_colour)
{
    (void)result;
    // The colour sits between the type and the number, so the number moves from index 4 to 5
    // compared with part_particles_create.
    const int32_t number = I(argc, args, 5);
    const uint32_t colour = C(argc, args, 4);
    const int32_t type = I(argc, args, 3);
    const float y = F(argc, args, 2), x = F(argc, args, 1);
    const int32_t system = I(argc, args, 0);
    ParticleSystem_CreateParticlesColour(system, x, y, type, colour, number);
}
PART_BUILTIN(part_particles_clear) { (void)result; ParticleSystem_ClearParticles(I(argc, args, 0)); }
PART_BUILTIN(part_particles_count) { Ret(result, ParticleSystem_CountParticles(I(argc, args, 0))); }

// ---- emitters ----

PART_BUILTIN(part_emitter_create) { Ret(result, ParticleEmitter_Create(I(argc, args, 0))); }
PART_BUILTIN(part_emitter_destroy)
{
    (void)result;
    // An emitter is addressed by a pair, the system handle and then the emitter handle, and the
    // emitter built-ins below pass both on.
    const int32_t e = I(argc, args, 1);
    ParticleEmitter_Destroy(I(argc, args, 0), e);
}
PART_BUILTIN(part_emitter_destroy_all) { (void)result; ParticleEmitter_DestroyAll(I(argc, args, 0)); }
PART_BUILTIN(part_emitter_exists)
{
    const int32_t e = I(argc, args, 1);
    Ret(result, ParticleEmitter_Exists(I(argc, args, 0), e) ? 1 : 0);
}
PART_BUILTIN(part_emitter_clear)
{
    (void)result;
    const int32_t e = I(argc, args, 1);
    ParticleEmitter_Clear(I(argc, args, 0), e);
}
PART_BUILTIN(part_emitter_region)
{
    (void)result;
    // The region is given as a pair per axis, not as two corners: (s, e, 0, 100, 20, 40, shape,
    // distribution) means x from 0 to 100 and y from 20 to 40. Shape comes before distribution in
    // both the script and the engine call.
    const int32_t distribution = I(argc, args, 7), shape = I(argc, args, 6);
    const float ymax = F(argc, args, 5), ymin = F(argc, args, 4), xmax = F(argc, args, 3), xmin = F(argc, args, 2);
    const int32_t e = I(argc, args, 1);
    ParticleEmitter_SetRegion(I(argc, args, 0), e, xmin, xmax, ymin, ymax, shape, distribution);
}
PART_BUILTIN(part_emitter_burst)
{
    (void)result;
    const int32_t number = I(argc, args, 3), type = I(argc, args, 2), e = I(argc, args, 1);
    const int32_t system = I(argc, args, 0);
    ParticleEmitter_Burst(system, e, type, number);
}
PART_BUILTIN(part_emitter_stream)
{
    (void)result;
    // Takes the same four arguments as part_emitter_burst, in the same order: system, emitter,
    // type, number.
    const int32_t number = I(argc, args, 3), type = I(argc, args, 2), e = I(argc, args, 1);
    ParticleEmitter_SetStream(I(argc, args, 0), e, type, number);
}

// ---- legacy effects ----

void CreateEffect(bool below, int argc, RValue* args)
{
    // Script order is effect kind, x, y, size, colour. Unlike the colours of the particle types,
    // this one is passed on as a signed integer. The two built-ins below differ only in the below
    // flag.
    const int32_t colour = I(argc, args, 4), size = I(argc, args, 3);
    const float y = F(argc, args, 2), x = F(argc, args, 1);
    CreateLegacyEffect(below, I(argc, args, 0), x, y, size, colour);
}
PART_BUILTIN(effect_create_below) { (void)result; CreateEffect(true, argc, args); }
PART_BUILTIN(effect_create_above) { (void)result; CreateEffect(false, argc, args); }
PART_BUILTIN(effect_clear)
{
    (void)result;
    (void)argc;
    (void)args;
    Effect_Clear();
}

}  // namespace

// The number after each function is its argument count and must cover the highest index the body
// reads: part_emitter_region reads up to argument 7 and is entered with 8. A count of -1 marks a
// built-in that inspects argc itself. Change a body's arguments and its count together.
void Function_Particle_Register()
{
    Function_Add("part_type_create", F_part_type_create, 0, false);
    Function_Add("part_type_destroy", F_part_type_destroy, 1, false);
    Function_Add("part_type_exists", F_part_type_exists, 1, false);
    Function_Add("part_type_clear", F_part_type_clear, 1, false);
    Function_Add("part_type_shape", F_part_type_shape, 2, false);
    Function_Add("part_type_sprite", F_part_type_sprite, 5, false);
    Function_Add("part_type_size", FourReals<ParticleType_SetSize>, 5, false);
    Function_Add("part_type_scale", F_part_type_scale, 3, false);
    Function_Add("part_type_life", TwoInts<ParticleType_SetLife>, 3, false);
    Function_Add("part_type_step", TwoInts<ParticleType_SetStep>, 3, false);
    Function_Add("part_type_death", TwoInts<ParticleType_SetDeath>, 3, false);
    Function_Add("part_type_speed", FourReals<ParticleType_SetSpeed>, 5, false);
    Function_Add("part_type_direction", FourReals<ParticleType_SetDirection>, 5, false);
    Function_Add("part_type_orientation", F_part_type_orientation, 6, false);
    Function_Add("part_type_gravity", F_part_type_gravity, 3, false);
    // The color and colour spellings are separate entries that share one function, so a change to
    // the body reaches both. A new colour built-in needs both lines.
    Function_Add("part_type_color_mix", F_part_type_colour_mix, 3, false);
    Function_Add("part_type_color_rgb", SixInts<ParticleType_SetColourRGB>, 7, false);
    Function_Add("part_type_color_hsv", SixInts<ParticleType_SetColourHSV>, 7, false);
    Function_Add("part_type_color1", F_part_type_colour1, 2, false);
    Function_Add("part_type_color2", F_part_type_colour2, 3, false);
    Function_Add("part_type_color3", F_part_type_colour3, 4, false);
    Function_Add("part_type_colour_mix", F_part_type_colour_mix, 3, false);
    Function_Add("part_type_colour_rgb", SixInts<ParticleType_SetColourRGB>, 7, false);
    Function_Add("part_type_colour_hsv", SixInts<ParticleType_SetColourHSV>, 7, false);
    Function_Add("part_type_colour1", F_part_type_colour1, 2, false);
    Function_Add("part_type_colour2", F_part_type_colour2, 3, false);
    Function_Add("part_type_colour3", F_part_type_colour3, 4, false);
    Function_Add("part_type_alpha1", F_part_type_alpha1, 2, false);
    Function_Add("part_type_alpha2", F_part_type_alpha2, 3, false);
    Function_Add("part_type_alpha3", F_part_type_alpha3, 4, false);
    Function_Add("part_type_blend", F_part_type_blend, 2, false);
    Function_Add("particle_get_info", F_particle_get_info, 1, false);
    Function_Add("part_system_create", F_part_system_create, -1, false);
    Function_Add("part_system_destroy", F_part_system_destroy, 1, false);
    Function_Add("part_system_exists", F_part_system_exists, 1, false);
    Function_Add("part_system_clear", F_part_system_clear, 1, false);
    Function_Add("part_system_draw_order", F_part_system_draw_order, 2, false);
    Function_Add("part_system_depth", F_part_system_depth, 2, false);
    Function_Add("part_system_position", F_part_system_position, 3, false);
    Function_Add("part_system_automatic_update", F_part_system_automatic_update, 2, false);
    Function_Add("part_system_automatic_draw", F_part_system_automatic_draw, 2, false);
    Function_Add("part_system_update", F_part_system_update, 1, false);
    Function_Add("part_system_drawit", F_part_system_drawit, 1, false);
    // The layer format is tested once, at registration, so it must be known before this function
    // runs. Otherwise these three names are not entered at all.
    if (Layer_Enabled()) {
        Function_Add("part_system_create_layer", F_part_system_create_layer, -1, false);
        Function_Add("part_system_get_layer", F_part_system_get_layer, 1, false);
        Function_Add("part_system_layer", F_part_system_layer, 2, false);
    }
    Function_Add("part_particles_create", F_part_particles_create, 5, false);
    Function_Add("part_particles_create_color", F_part_particles_create_colour, 6, false);
    Function_Add("part_particles_create_colour", F_part_particles_create_colour, 6, false);
    Function_Add("part_particles_clear", F_part_particles_clear, 1, false);
    Function_Add("part_particles_count", F_part_particles_count, 1, false);
    Function_Add("part_emitter_create", F_part_emitter_create, 1, false);
    Function_Add("part_emitter_destroy", F_part_emitter_destroy, 2, false);
    Function_Add("part_emitter_destroy_all", F_part_emitter_destroy_all, 1, false);
    Function_Add("part_emitter_exists", F_part_emitter_exists, 2, false);
    Function_Add("part_emitter_clear", F_part_emitter_clear, 2, false);
    Function_Add("part_emitter_region", F_part_emitter_region, 8, false);
    Function_Add("part_emitter_burst", F_part_emitter_burst, 4, false);
    Function_Add("part_emitter_stream", F_part_emitter_stream, 4, false);
    Function_Add("effect_create_below", F_effect_create_below, 5, false);
    Function_Add("effect_create_above", F_effect_create_above, 5, false);
    Function_Add("effect_clear", F_effect_clear, 0, false);
}

namespace {
// A linear search by exact, case-sensitive name; with duplicates the lowest index wins. A null
// name ends the loop before its first step and gives -1. Assets without a name are passed over, so
// their name field is never compared.
int32_t FindSystemAsset(const char* name)
{
    for (int32_t i = 0; name && i < ParticleSystemAsset_Count(); ++i) {
        const ParticleSystemAsset* a = ParticleSystemAsset_Get(i);
        if (a->hasName && a->name == name) return i;
    }
    return -1;
}
// The reverse lookup: null for an unknown index and for an asset without a name. The returned
// pointer refers to the asset's own string, so it is valid only as long as that asset and its name
// stay unchanged.
const char* SystemAssetName(int32_t index)
{
    const ParticleSystemAsset* a = ParticleSystemAsset_Get(index);
    return a && a->hasName ? a->name.c_str() : nullptr;
}
}  // namespace

// Connects the particle engine through function pointers, so the layer and asset code can reach it
// without naming it. It is separate from the registration of the built-ins and has to run before
// layers create or draw particle-system elements.
void Particle_InstallHooks()
{
    // asset_get_index and the asset names know the particle-system assets (type 13).
    Asset_SetFamilyLookup(13, FindSystemAsset, SystemAssetName);
    g_LayerHooks.particleSystemCreate = ParticleSystem_CreateForElement;
    // The draw functions are kept in a table indexed by element type; this fills only the
    // particle-system slot and leaves the others alone.
    g_pfnDrawLayerElement[LAYER_ELEMENT_PARTICLESYSTEM] = Particle_DrawLayerElement;
}
