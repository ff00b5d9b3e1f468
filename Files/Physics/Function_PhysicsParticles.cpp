// The physics particle built-ins: single particles, regions, flags, the data export, drawing,
// the particle parameters, and particle groups (definition, shape, end, join, delete, queries,
// export and group flags). Each checks the current room's world first and reports its own
// message name without one; arguments are read from the last to the first (the exports read
// their buffer first).
#include <cstdio>
#include <exception>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Physics/Physics_Main.h"
#include "Files/Sprite/Sprite_Table.h"
#include "Files/Support/Support_Data_Structures.h"

namespace {
// Passes script calls on to the particle side of the current room's physics world, either through
// the world's own methods or straight to its particle system for counts and parameters. Single
// particles are made and removed in one call. A group takes several: begin opens a definition, a
// shape call and perhaps points fill it in, and end returns the result. No group id is passed in
// between, so the unfinished definition is held by the world and those calls must come in that
// order. Data exports write into a script buffer instead of returning values.
#define ARGS RValue &result, CInstance *self, CInstance *other, int argc, RValue *args
// Casts all five parameters to void, so one macro fits every built-in here, whether or not it goes
// on to use some of them.
#define UNUSED (void)result, (void)self, (void)other, (void)argc, (void)args
#define F(n) Arg_GetFloat(argc, args, n)
#define I(n) Arg_GetInt32(argc, args, n)
#define U(n) Arg_GetUInt32(argc, args, n)

// Reports the kit's assertions once the built-in is done with its work.
struct AfterBuiltin {
    // noexcept(false) is needed because destructors are noexcept by default: without it, an error
    // raised by the report would end the program instead of reaching the script.
    ~AfterBuiltin() noexcept(false)
    {
        // During the unwinding of another exception a new one would call std::terminate, so
        // nothing is reported then.
        if (!std::uncaught_exceptions()) Physics_ReportAssertions();
    }
};

inline void Real(RValue& result, double d) { RValue_AssignReal(&result, d); }

// The current room's world, or null after "<name>() The current room does not have a physics
// world representation".
CPhysicsWorld* World(const char* name)
{
    // Asked for afresh by each built-in, as the current room and its world can change between
    // script calls.
    if (CPhysicsWorld* w = Physics_CurrentWorld()) return w;
    Runtime_Error("%s() The current room does not have a physics world representation", name);
    return nullptr;
}

IBuffer* BufferArg(int argc, RValue* args, int n)
{
    // The buffer index comes from the script and may be stale. On null the message has been raised
    // and the caller only has to return.
    if (IBuffer* b = Buffer_Get(I(n))) return b;
    Runtime_Error("Illegal Buffer Index");
    return nullptr;
}

// Built-ins without a result.
#define WORLD_OR_RETURN(name)                              \
    UNUSED;                                                \
    AfterBuiltin after;                                    \
    CPhysicsWorld* w = World(name);                        \
    if (!w) return

// Built-ins whose result is -1 until they have one.
#define RESULT_WORLD_OR_RETURN(name)                       \
    UNUSED;                                                \
    AfterBuiltin after;                                    \
    Real(result, -1.0);                                    \
    CPhysicsWorld* w = World(name);                        \
    if (!w) return

// ---- single particles ------------------------------------------------------------------------

void physics_particle_create(ARGS)
{
    RESULT_WORLD_OR_RETURN("physics_particle_create");
    // Each argument gets its own variable because C++ leaves the order in which call arguments are
    // evaluated open. Separate declarations fix the order from last to first, and with it which
    // bad argument is met first.
    const int32_t category = I(7);
    const float alpha = F(6);
    const int32_t colour = I(5);
    // Declarations joined by commas run from left to right, so this line still reads 4, 3, 2, 1.
    const float ys = F(4), xs = F(3), y = F(2), x = F(1);
    const uint32_t flags = U(0);
    // Position and speed are passed without scaling on this side.
    Real(result, w->CreateParticle(flags, x, y, xs, ys, colour, alpha, category));
}

void physics_particle_delete(ARGS)
{
    WORLD_OR_RETURN("physics_particle_delete");
    w->DeleteParticle(I(0));
}

void physics_particle_delete_region_box(ARGS)
{
    WORLD_OR_RETURN("physics_particle_delete_region_box");
    // Named so that the call below can list them in the order the world expects, which is the
    // reverse of the order they are read in.
    const float halfHeight = F(3), halfWidth = F(2), y = F(1), x = F(0);
    w->DeleteParticlesInBox(x, y, halfWidth, halfHeight);
}

void physics_particle_delete_region_circle(ARGS)
{
    WORLD_OR_RETURN("physics_particle_delete_region_circle");
    const float radius = F(2), y = F(1), x = F(0);
    w->DeleteParticlesInCircle(x, y, radius);
}

void physics_particle_delete_region_poly(ARGS)
{
    WORLD_OR_RETURN("physics_particle_delete_region_poly");
    CDS_List* list = DsList_Get(I(0));
    // An unknown list ends the call without a message, and so does an empty one just below; no
    // particles are deleted.
    if (!list) return;
    const int32_t n = list->Size();
    if (n <= 0) return;
    // The list holds x and y in turn, so two items make one point. An odd last item is dropped: 7
    // items give 3 points.
    const int32_t m = n / 2;
    // Items are converted by the value rules (a number held as text, a boolean, an integer);
    // only the points the polygon can use (the first 8) are read.
    const int32_t used = m < 8 ? m : 8;
    // Room for 8 points of two floats. With fewer points the rest is left unset: 3 points fill the
    // first 6 entries.
    float points[16];
    // Stops at 2 * used, so a long list cannot write past the array: 20 items make m 10 but used
    // 8, and 16 values are copied.
    for (int32_t k = 0; k < 2 * used; ++k) points[k] = static_cast<float>(RValue_ToReal(list->GetItem(k)));
    w->DeleteParticlesInPolygon(points, m);
}

void physics_particle_set_flags(ARGS)
{
    WORLD_OR_RETURN("physics_particle_set_flags");
    // Read into a variable ahead of the call so that argument 1 is converted before argument 0;
    // the category and group flag setters do the same.
    const uint32_t flags = U(1);
    w->SetParticleFlags(I(0), flags);
}

void physics_particle_set_category_flags(ARGS)
{
    WORLD_OR_RETURN("physics_particle_set_category_flags");
    const uint32_t flags = U(1);
    w->SetParticleCategoryFlags(I(0), flags);
}

void physics_particle_draw(ARGS)
{
    WORLD_OR_RETURN("physics_particles_draw");
    const int32_t subimage = I(3), sprite = I(2), category = I(1);
    const uint32_t mask = U(0);
    // A sprite index that finds nothing skips the drawing without a message. The lookup comes
    // after all arguments have been read, so a bad argument is still noticed.
    if (CSprite* s = Sprite_Get(sprite)) w->DrawParticles(mask, category, s, subimage);
}

void physics_particle_draw_ext(ARGS)
{
    WORLD_OR_RETURN("physics_particle_draw_ext");
    const float alpha = F(8);
    const int32_t colour = I(7);
    // The angle comes in degrees and is passed in radians, 90 becoming half of PHYSICS_PI; the two
    // scales are plain factors.
    const float angle = F(6) * PHYSICS_PI / 180.0f, yScale = F(5), xScale = F(4);
    const int32_t subimage = I(3), sprite = I(2), category = I(1);
    const uint32_t mask = U(0);
    if (CSprite* s = Sprite_Get(sprite))
        w->DrawParticlesExt(mask, category, s, subimage, xScale, yScale, angle, colour, alpha);
}

void physics_particle_count(ARGS)
{
    RESULT_WORLD_OR_RETURN("physics_particle_count");
    // Taken from the particle system directly, so it counts the particles of the whole world and
    // not those of one group.
    Real(result, w->Particles()->GetParticleCount());
}

void physics_particle_get_data(ARGS)
{
    RESULT_WORLD_OR_RETURN("physics_particle_data");
    // Checked before the mask is read, so a bad buffer is the first thing reported.
    IBuffer* buffer = BufferArg(argc, args, 0);
    if (!buffer) return;
    // The data goes into the buffer. The result is not set again and stays -1, so it says nothing
    // about success; the same holds for the other two exports.
    w->GetParticleData(buffer, U(1));
}

void physics_particle_get_data_particle(ARGS)
{
    RESULT_WORLD_OR_RETURN("physics_particle_get_data_particle");
    // The buffer is argument 1 here, since the particle comes first, but it is still the first one
    // read.
    IBuffer* buffer = BufferArg(argc, args, 1);
    if (!buffer) return;
    const uint32_t mask = U(2);
    w->GetParticleDataParticle(I(0), buffer, mask);
}

// ---- parameters ------------------------------------------------------------------------------

void physics_particle_get_max_count(ARGS)
{
    RESULT_WORLD_OR_RETURN("physics_particle_max_count");
    Real(result, w->Particles()->GetMaxParticleCount());
}

void physics_particle_get_radius(ARGS)
{
    RESULT_WORLD_OR_RETURN("physics_particle_radius");
    // Dividing turns the kit's metres back into pixels: 0.5 at a scale of 0.1 is returned as 5.
    // physics_particle_set_radius multiplies by the same scale, so a radius reads back as it was
    // set, up to rounding, while the scale is unchanged.
    Real(result, w->Particles()->GetRadius() / w->pixelToMetre);
}

void physics_particle_get_density(ARGS)
{
    RESULT_WORLD_OR_RETURN("physics_particle_density");
    // Density, damping and gravity scale pass through without the pixel scale, both when read and
    // when set.
    Real(result, w->Particles()->GetDensity());
}

void physics_particle_get_damping(ARGS)
{
    RESULT_WORLD_OR_RETURN("physics_particle_damping");
    Real(result, w->Particles()->GetDamping());
}

void physics_particle_get_gravity_scale(ARGS)
{
    RESULT_WORLD_OR_RETURN("physics_particle_gravity_scale");
    Real(result, w->Particles()->GetGravityScale());
}

void physics_particle_set_max_count(ARGS)
{
    WORLD_OR_RETURN("physics_particle_set_max_count");
    // Handed straight to the particle system; no range check is made on the script's number here.
    w->Particles()->SetMaxParticleCount(I(0));
}

void physics_particle_set_radius(ARGS)
{
    WORLD_OR_RETURN("physics_particle_set_radius");
    // Pixels to metres: 5 at a scale of 0.1 is stored as 0.5. A later change of the world's scale
    // does not convert the stored radius.
    w->Particles()->SetRadius(F(0) * w->pixelToMetre);
}

void physics_particle_set_density(ARGS)
{
    WORLD_OR_RETURN("physics_particle_set_density");
    w->Particles()->SetDensity(F(0));
}

void physics_particle_set_damping(ARGS)
{
    WORLD_OR_RETURN("physics_particle_set_damping");
    w->Particles()->SetDamping(F(0));
}

void physics_particle_set_gravity_scale(ARGS)
{
    WORLD_OR_RETURN("physics_particle_set_gravity_scale");
    w->Particles()->SetGravityScale(F(0));
}

// ---- groups ----------------------------------------------------------------------------------

void physics_particle_group_begin(ARGS)
{
    WORLD_OR_RETURN("physics_particle_group_begin");
    // Twelve arguments are read one by one from 11 down to 0, for the same reason as in
    // physics_particle_create, and then passed in script order except that the category stays
    // last.
    const int32_t category = I(11);
    const float strength = F(10), alpha = F(9);
    const int32_t colour = I(8);
    const float spin = F(7), ys = F(6), xs = F(5), angle = F(4), y = F(3), x = F(2);
    const uint32_t groupFlags = U(1), flags = U(0);
    // Returns nothing to the script: the group gets its result only from
    // physics_particle_group_end.
    w->BeginParticleGroup(flags, groupFlags, x, y, angle, xs, ys, spin, colour, alpha, strength, category);
}

void physics_particle_group_circle(ARGS)
{
    WORLD_OR_RETURN("physics_particle_group_circle");
    w->SetParticleGroupCircle(F(0));
}

void physics_particle_group_box(ARGS)
{
    WORLD_OR_RETURN("physics_particle_group_box");
    const float halfHeight = F(1), halfWidth = F(0);
    // Gives the pending group its shape, so it belongs between begin and end.
    w->SetParticleGroupBox(halfWidth, halfHeight);
}

void physics_particle_group_polygon(ARGS)
{
    WORLD_OR_RETURN("physics_particle_group_polygon");
    // Only selects the kind of shape; the corners follow through physics_particle_group_add_point.
    w->SetParticleGroupPolygon();
}

void physics_particle_group_add_point(ARGS)
{
    WORLD_OR_RETURN("physics_particle_group_add_point");
    const float y = F(1), x = F(0);
    // Adds one corner per call to the pending group, so the order of the calls is the order of the
    // corners.
    w->AddParticleGroupPoint(x, y);
}

void physics_particle_group_end(ARGS)
{
    RESULT_WORLD_OR_RETURN("physics_particle_group_end");
    // Closes the sequence started by begin. Whatever EndParticleGroup answers replaces the -1 set
    // by the macro.
    Real(result, w->EndParticleGroup());
}

void physics_particle_group_join(ARGS)
{
    WORLD_OR_RETURN("physics_particle_group_join");
    const int32_t second = I(1), first = I(0);
    // The order matters to the caller: argument 0 is passed as the first group and argument 1 as
    // the second.
    w->JoinParticleGroups(first, second);
}

void physics_particle_group_delete(ARGS)
{
    WORLD_OR_RETURN("physics_particle_group_delete");
    w->DeleteParticleGroup(I(0));
}

void physics_particle_group_get_data(ARGS)
{
    RESULT_WORLD_OR_RETURN("physics_particle_group_get_data");
    IBuffer* buffer = BufferArg(argc, args, 1);
    if (!buffer) return;
    const uint32_t mask = U(2);
    // The group id is read last, after the buffer has been found and the mask converted.
    w->GetParticleGroupData(I(0), buffer, mask);
}

void physics_particle_set_group_flags(ARGS)
{
    WORLD_OR_RETURN("physics_particle_set_group_flags");
    const uint32_t flags = U(1);
    w->SetParticleGroupFlags(I(0), flags);
}

// The group queries: -1 without a world, else the value (0 for an unknown group).
#define GROUP_QUERY(name, call)                            \
    void name(ARGS)                                        \
    {                                                      \
        RESULT_WORLD_OR_RETURN(#name);                     \
        Real(result, static_cast<double>(w->call(I(0))));  \
    }
// Each line makes one complete built-in. The macro turns the name into text for the message, so
// the script name and the reported name cannot drift apart, and the cast to double lets integer
// flags and counts share one form with the measured values.
GROUP_QUERY(physics_particle_group_count, GetParticleGroupCount)
GROUP_QUERY(physics_particle_get_group_flags, GetParticleGroupFlags)
GROUP_QUERY(physics_particle_group_get_mass, GetParticleGroupMass)
GROUP_QUERY(physics_particle_group_get_inertia, GetParticleGroupInertia)
GROUP_QUERY(physics_particle_group_get_centre_x, GetParticleGroupCentreX)
GROUP_QUERY(physics_particle_group_get_centre_y, GetParticleGroupCentreY)
GROUP_QUERY(physics_particle_group_get_vel_x, GetParticleGroupVelocityX)
GROUP_QUERY(physics_particle_group_get_vel_y, GetParticleGroupVelocityY)
GROUP_QUERY(physics_particle_group_get_ang_vel, GetParticleGroupAngularVelocity)
GROUP_QUERY(physics_particle_group_get_x, GetParticleGroupX)
GROUP_QUERY(physics_particle_group_get_y, GetParticleGroupY)
GROUP_QUERY(physics_particle_group_get_angle, GetParticleGroupAngle)
#undef GROUP_QUERY
}  // namespace

// Called at the end of Function_Physics_Register. The script name is given as text beside the
// function, so renaming a function here does not change what scripts call; the number is the
// argument count declared to the script side.
void Function_PhysicsParticles_Register()
{
    Function_Add("physics_particle_create", physics_particle_create, 8);
    Function_Add("physics_particle_delete", physics_particle_delete, 1);
    Function_Add("physics_particle_delete_region_circle", physics_particle_delete_region_circle, 3);
    Function_Add("physics_particle_delete_region_box", physics_particle_delete_region_box, 4);
    Function_Add("physics_particle_delete_region_poly", physics_particle_delete_region_poly, 1);
    Function_Add("physics_particle_set_flags", physics_particle_set_flags, 2);
    Function_Add("physics_particle_set_category_flags", physics_particle_set_category_flags, 2);
    Function_Add("physics_particle_draw", physics_particle_draw, 4);
    Function_Add("physics_particle_draw_ext", physics_particle_draw_ext, 9);
    Function_Add("physics_particle_count", physics_particle_count, 0);
    Function_Add("physics_particle_get_data", physics_particle_get_data, 2);
    Function_Add("physics_particle_get_data_particle", physics_particle_get_data_particle, 3);
    Function_Add("physics_particle_group_begin", physics_particle_group_begin, 12);
    Function_Add("physics_particle_group_circle", physics_particle_group_circle, 2);
    Function_Add("physics_particle_group_box", physics_particle_group_box, 3);
    Function_Add("physics_particle_group_polygon", physics_particle_group_polygon, 1);
    Function_Add("physics_particle_group_add_point", physics_particle_group_add_point, 3);
    Function_Add("physics_particle_group_end", physics_particle_group_end, 0);
    Function_Add("physics_particle_group_join", physics_particle_group_join, 2);
    Function_Add("physics_particle_group_delete", physics_particle_group_delete, 1);
    Function_Add("physics_particle_group_count", physics_particle_group_count, 1);
    Function_Add("physics_particle_group_get_data", physics_particle_group_get_data, 3);
    Function_Add("physics_particle_group_get_mass", physics_particle_group_get_mass, 1);
    Function_Add("physics_particle_group_get_inertia", physics_particle_group_get_inertia, 1);
    Function_Add("physics_particle_group_get_centre_x", physics_particle_group_get_centre_x, 1);
    Function_Add("physics_particle_group_get_centre_y", physics_particle_group_get_centre_y, 1);
    Function_Add("physics_particle_group_get_vel_x", physics_particle_group_get_vel_x, 1);
    Function_Add("physics_particle_group_get_vel_y", physics_particle_group_get_vel_y, 1);
    Function_Add("physics_particle_group_get_ang_vel", physics_particle_group_get_ang_vel, 1);
    Function_Add("physics_particle_group_get_x", physics_particle_group_get_x, 1);
    Function_Add("physics_particle_group_get_y", physics_particle_group_get_y, 1);
    Function_Add("physics_particle_group_get_angle", physics_particle_group_get_angle, 1);
    Function_Add("physics_particle_set_group_flags", physics_particle_set_group_flags, 2);
    Function_Add("physics_particle_get_group_flags", physics_particle_get_group_flags, 1);
    Function_Add("physics_particle_get_max_count", physics_particle_get_max_count, 0);
    Function_Add("physics_particle_get_radius", physics_particle_get_radius, 0);
    Function_Add("physics_particle_get_density", physics_particle_get_density, 0);
    Function_Add("physics_particle_get_damping", physics_particle_get_damping, 0);
    Function_Add("physics_particle_get_gravity_scale", physics_particle_get_gravity_scale, 0);
    Function_Add("physics_particle_set_max_count", physics_particle_set_max_count, 1);
    Function_Add("physics_particle_set_radius", physics_particle_set_radius, 1);
    Function_Add("physics_particle_set_density", physics_particle_set_density, 1);
    Function_Add("physics_particle_set_damping", physics_particle_set_damping, 1);
    Function_Add("physics_particle_set_gravity_scale", physics_particle_set_gravity_scale, 1);
}
