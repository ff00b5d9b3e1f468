// Built-in instance variables: registered first, so their ids are 0 to 89 in this order.
#include "Files/Variable/Variable_BuiltIn.h"

#include <cmath>
#include <cstring>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/RValue.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Physics/Physics_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sequence/Sequence_Base.h"
#include "Files/Sequence/Sequence_Instance.h"
#include "Files/Layer/Layer_Room.h"
#include "Files/Variable/Variable_BuiltIn_InstanceState.h"
#include "Files/Variable/Variable_Global.h"

namespace {
// Both macros expand to the exact signatures of BuiltinVarGetter and BuiltinVarSetter, so a
// handler can go straight into the variable table. Every handler defined here reports true, and a
// plain variable discards the array index with (void)index.
#define GETTER(name) bool name(CInstance* self, int32_t index, RValue* out)
#define SETTER(name) bool name(CInstance* self, int32_t index, RValue* value)

// Returns true so that a getter can fill out and report success in one expression.
inline bool Real(RValue* out, double d) { RValue_FromReal(out, d); return true; }
// The instance fields are floats, so precision is lost here: 16777217 is stored and read back as
// 16777216. Setters that compare with the old value do so after this narrowing.
inline float Num(const RValue* v) { return static_cast<float>(BuiltinVar_Number(v)); }
inline InstanceState& S(CInstance* self) { return Instance_State(self); }
inline bool Flag(CInstance* self, uint32_t bit) { return (self->m_flags & bit) != 0; }
// Changes only the given bit of the shared flags word. No collision or drawing work follows, so it
// suits only flags that need no follow-up when they change.
inline void SetFlag(CInstance* self, uint32_t bit, bool on)
{
    if (on) self->m_flags |= bit;
    else self->m_flags &= ~bit;
}
// Rule F1: set when the rounded (float) value is not 0.
inline bool RuleF1(const RValue* v) { return BuiltinVar_Round(static_cast<float>(BuiltinVar_Number(v))) != 0; }
// Rule F2: set when the rounded value is above 0.5.
inline bool RuleF2(const RValue* v) { return BuiltinVar_Round(BuiltinVar_Number(v)) > 0.5; }

// Plain float fields of the instance record.
#define FIELD_F(name)                                                          \
    GETTER(Get_##name) { (void)index; return Real(out, self->name); }          \
    SETTER(Set_##name) { (void)index; self->name = Num(value); return true; }
// These are stored as given, with no refresh or recomputation. Fields that other state is derived
// from, such as x or hspeed, have hand-written setters below instead.
FIELD_F(xprevious) FIELD_F(yprevious) FIELD_F(xstart) FIELD_F(ystart) FIELD_F(image_speed)
#define STATE_F(name)                                                          \
    GETTER(Get_##name) { (void)index; return Real(out, S(self).name); }        \
    SETTER(Set_##name) { (void)index; S(self).name = Num(value); return true; }
STATE_F(friction) STATE_F(gravity) STATE_F(gravity_direction)

GETTER(Get_x) { (void)index; return Real(out, self->x); }
// Position is changed through SetPosition with the other coordinate passed unchanged, not by
// storing the field. Writing the value already held does nothing; a NaN never compares equal, so
// it does go through.
SETTER(Set_x) { (void)index; const float v = Num(value); if (v != self->x) self->SetPosition(v, self->y); return true; }
GETTER(Get_y) { (void)index; return Real(out, self->y); }
SETTER(Set_y) { (void)index; const float v = Num(value); if (v != self->y) self->SetPosition(self->x, v); return true; }
GETTER(Get_hspeed) { (void)index; return Real(out, self->hspeed); }
// The velocity is held twice, as hspeed/vspeed and as speed/direction. All four setters go through
// the Instance_Set functions, which recompute the other pair; a direct store here would leave the
// two disagreeing.
SETTER(Set_hspeed) { (void)index; Instance_SetHSpeed(self, Num(value)); return true; }
GETTER(Get_vspeed) { (void)index; return Real(out, self->vspeed); }
SETTER(Set_vspeed) { (void)index; Instance_SetVSpeed(self, Num(value)); return true; }
GETTER(Get_direction) { (void)index; return Real(out, S(self).direction); }
// Keeps the speed and recomputes hspeed and vspeed from it. The angle is first brought into one
// turn, so -90 reads back as 270.
SETTER(Set_direction) { (void)index; Instance_SetDirection(self, Num(value)); return true; }
GETTER(Get_speed) { (void)index; return Real(out, S(self).speed); }
SETTER(Set_speed) { (void)index; Instance_SetSpeed(self, Num(value)); return true; }
GETTER(Get_in_collision_tree) { (void)index; return Real(out, Flag(self, INSTANCE_IN_COLLISION_TREE)); }
GETTER(Get_object_index) { (void)index; return Real(out, self->object_index); }
GETTER(Get_id)
{
    (void)index;
    // Script objects that are not instances have no instance id and read as -1, a plain number
    // rather than a reference.
    if (self && self->m_objectKind != OBJECT_KIND_INSTANCE) return Real(out, -1);
    // The tag fills the upper 32 bits and the id the lower 32: id 100001 gives 0x000186A1 in the
    // low half. The id passes through uint32_t first, since sign extension of a negative id would
    // overwrite the tag.
    out->v64 = static_cast<int64_t>(static_cast<uint64_t>(RVALUE_REF_INSTANCE_TAG) << 32 | static_cast<uint32_t>(self->id));
    out->flags = 0;
    // The kind is what makes the 64 bits above read as a reference instead of a number.
    out->kind = VALUE_REF;
    return true;
}
// There are 12 alarms, 0 to 11. An index outside that range falls back to alarm 0, so alarm[12],
// alarm[-1] and the negative BUILTIN_VAR_NO_INDEX all read alarm 0.
GETTER(Get_alarm) { return Real(out, Instance_GetAlarm(self, BuiltinVar_Index(index, 12))); }
SETTER(Set_alarm)
{
    const double d = BuiltinVar_Number(value);
    // Uses the same fallback as the getter, so an out-of-range write lands on alarm 0. A NaN is
    // stored as 0 without reaching the integer conversion.
    Instance_SetAlarm(self, BuiltinVar_Index(index, 12), std::isnan(d) ? 0 : Real_ToInt32(d));
    return true;
}
GETTER(Get_solid) { (void)index; return Real(out, Flag(self, INSTANCE_SOLID)); }
SETTER(Set_solid)
{
    (void)index;
    // Solidity decides whether the instance belongs in the collision tree, so this goes through
    // Instance_SetSolid and not SetFlag. Under rule F1 a value of 0.5 rounds to the even 0 and
    // clears the flag, while 0.6 and -1 set it.
    Instance_SetSolid(self, RuleF1(value));
    return true;
}
GETTER(Get_visible) { (void)index; return Real(out, Flag(self, INSTANCE_VISIBLE)); }
// Only the flag changes; the collision state does not depend on visibility.
SETTER(Set_visible) { (void)index; SetFlag(self, INSTANCE_VISIBLE, RuleF1(value)); return true; }
GETTER(Get_managed) { (void)index; return Real(out, Flag(self, INSTANCE_MANAGED)); }
GETTER(Get_persistent) { (void)index; return Real(out, Flag(self, INSTANCE_PERSISTENT)); }
SETTER(Set_persistent) { (void)index; SetFlag(self, INSTANCE_PERSISTENT, RuleF1(value)); return true; }
GETTER(Get_depth) { (void)index; return Real(out, self->depth); }
SETTER(Set_depth)
{
    (void)index;
    const float v = Num(value);
    if (v == self->depth) return true;  // a NaN is never equal, so it is stored
    self->depth = v;
    // The field already holds the new depth when the change is queued. Writing an equal depth
    // returned earlier, so it queues nothing.
    Run_QueueDepthChange(self);
    return true;
}
// Edge picks from the array below: 0 left, 1 right, 2 top, 3 bottom. The registrations in
// BuiltinVar_RegisterInstance rely on this numbering.
template <int Edge>
GETTER(Get_bbox)
{
    (void)index;
    // Movement and transform setters only mark the box out of date, so it has to be brought up to
    // date before an edge is read. Without this test a script could read the box of an earlier
    // position or scale.
    if (Flag(self, INSTANCE_BBOX_DIRTY)) Instance_ComputeBoundingBox(self);
    const float edges[4] = {self->bbox_left, self->bbox_right, self->bbox_top, self->bbox_bottom};
    return Real(out, edges[Edge]);
}
GETTER(Get_sprite_index) { (void)index; return Real(out, self->sprite_index); }
// More than a store: the frame count is taken from the new sprite, and image_index may go back to
// 0 when it no longer fits.
SETTER(Set_sprite_index) { (void)index; Instance_SetSpriteIndex(self, RValue_GetInt32(value)); return true; }
GETTER(Get_image_index) { (void)index; return Real(out, self->GetImageIndex()); }
// The number is stored raw, with no check against the frame count; reads go through GetImageIndex
// instead of this field.
SETTER(Set_image_index) { (void)index; self->image_index = Num(value); return true; }
GETTER(Get_image_single)
{
    (void)index;
    // While the animation runs there is no single image, which reads as -1. Only an image_speed of
    // exactly 0 gives the frame.
    if (self->image_speed != 0 || std::isnan(self->image_speed)) return Real(out, -1);
    return Real(out, self->GetImageIndex());
}
SETTER(Set_image_single)
{
    (void)index;
    const float v = Num(value);
    // Writing -1 restarts the animation at speed 1. Writing 3 sets image_index to 3 and stops it,
    // after which the getter reports the frame instead of -1. A NaN is not below 0, so it takes
    // the second branch and also stops the animation.
    if (v < 0) {
        self->image_speed = 1;
    } else {
        self->image_index = v;
        self->image_speed = 0;
    }
    return true;
}
GETTER(Get_image_number) { (void)index; return Real(out, self->GetImageNumber()); }
// Which picks from the values below: 0 width, 1 height, 2 x origin, 3 y origin. The registrations
// use the same numbering.
template <int Which>
GETTER(Get_sprite_size)
{
    (void)index;
    SpriteInfo sp{};
    // Without a sprite layer, or for an unknown sprite, all four variables read as 0.
    if (!g_pfnSpriteInfo || !g_pfnSpriteInfo(self->sprite_index, &sp)) return Real(out, 0);
    const InstanceState& s = S(self);
    // The results are scaled and keep the sign of the scale: a sprite 32 wide at image_xscale -2
    // has a sprite_width of -64. Rotation by image_angle is not taken into account.
    const double values[4] = {sp.width * s.image_xscale, sp.height * s.image_yscale, sp.xorigin * s.image_xscale,
                              sp.yorigin * s.image_yscale};
    return Real(out, values[Which]);
}
GETTER(Get_image_xscale) { (void)index; return Real(out, S(self).image_xscale); }
// The scale and angle setters change the shape, so they also mark the box out of date and queue
// the collision refresh.
SETTER(Set_image_xscale) { (void)index; Instance_SetImageXScale(self, Num(value)); return true; }
GETTER(Get_image_yscale) { (void)index; return Real(out, S(self).image_yscale); }
SETTER(Set_image_yscale) { (void)index; Instance_SetImageYScale(self, Num(value)); return true; }
GETTER(Get_image_angle) { (void)index; return Real(out, S(self).image_angle); }
SETTER(Set_image_angle) { (void)index; Instance_SetImageAngle(self, Num(value)); return true; }
GETTER(Get_image_alpha) { (void)index; return Real(out, S(self).image_alpha); }
// Alpha does not alter the shape, so only the plain-transform flag is re-evaluated. Skipping that
// call would leave the flag set on a translucent instance.
SETTER(Set_image_alpha) { (void)index; S(self).image_alpha = Num(value); Instance_UpdateSimpleTransform(self); return true; }
GETTER(Get_image_blend) { (void)index; return Real(out, S(self).image_blend); }
SETTER(Set_image_blend)
{
    (void)index;
    S(self).image_blend = Arg_GetUInt32(1, value, 0);
    // Colour counts towards the plain-transform flag too: any blend other than 0xFFFFFF clears it.
    Instance_UpdateSimpleTransform(self);
    return true;
}
GETTER(Get_mask_index) { (void)index; return Real(out, self->mask_index); }
// Rounds to the nearest integer with ties to even, so 2.5 selects mask 2 and 3.5 selects mask 4.
SETTER(Set_mask_index) { (void)index; Instance_SetMaskIndex(self, BuiltinVar_Round(Num(value))); return true; }

// Path and time-line record: without one, the reads give the defaults of an instance that never
// had a path or time line.
inline CInstancePathData* Path(CInstance* self) { return Instance_PathData(self, false); }
// Writes create the record on demand, reads never do, so reading these variables costs an instance
// no memory. The read fallbacks are not the initial values of a new record: before any write
// timeline_speed reads -1, and after a write to path_speed it reads 1.
inline CInstancePathData* PathMake(CInstance* self) { return Instance_PathData(self, true); }
GETTER(Get_path_index) { (void)index; return Real(out, Path(self) ? Path(self)->path_index : -1); }
// For the fields whose fallback is 0; those with another fallback or type have their own getters.
#define PATH_FIELD(name)                                                          \
    GETTER(Get_##name)                                                            \
    {                                                                             \
        (void)index;                                                              \
        return Real(out, Path(self) ? Path(self)->name : 0);                      \
    }
PATH_FIELD(path_position) PATH_FIELD(path_positionprevious) PATH_FIELD(path_speed) PATH_FIELD(path_orientation)
SETTER(Set_path_position) { (void)index; Instance_SetPathPosition(self, Num(value)); return true; }
// Goes through a function that clamps to 0 to 1, unlike path_speed, path_orientation and
// path_scale, which are stored as given.
SETTER(Set_path_positionprevious) { (void)index; Instance_SetPathPositionPrevious(self, Num(value)); return true; }
SETTER(Set_path_speed) { (void)index; PathMake(self)->path_speed = Num(value); return true; }
SETTER(Set_path_orientation) { (void)index; PathMake(self)->path_orientation = Num(value); return true; }
GETTER(Get_path_scale) { (void)index; return Real(out, Path(self) ? Path(self)->path_scale : 1); }
SETTER(Set_path_scale) { (void)index; PathMake(self)->path_scale = Num(value); return true; }
GETTER(Get_path_endaction) { (void)index; return Real(out, Path(self) ? Path(self)->path_endaction : 0); }
SETTER(Set_path_endaction) { (void)index; PathMake(self)->path_endaction = BuiltinVar_Round(Num(value)); return true; }
GETTER(Get_timeline_index) { (void)index; return Real(out, Path(self) ? Path(self)->timeline_index : -1); }
SETTER(Set_timeline_index) { (void)index; PathMake(self)->timeline_index = BuiltinVar_Round(Num(value)); return true; }
GETTER(Get_timeline_position) { (void)index; return Real(out, Path(self) ? Path(self)->timeline_position : -1); }
SETTER(Set_timeline_position) { (void)index; PathMake(self)->timeline_position = Num(value); return true; }
GETTER(Get_timeline_speed) { (void)index; return Real(out, Path(self) ? Path(self)->timeline_speed : -1); }
SETTER(Set_timeline_speed) { (void)index; PathMake(self)->timeline_speed = Num(value); return true; }
GETTER(Get_timeline_running) { (void)index; return Real(out, Flag(self, INSTANCE_TIMELINE_RUNNING)); }
// Running and looping are bits of the instance flags word, so setting them creates no path record.
// Rule F2 treats negative values as off: -1 clears this flag, though it would set solid under rule
// F1.
SETTER(Set_timeline_running) { (void)index; SetFlag(self, INSTANCE_TIMELINE_RUNNING, RuleF2(value)); return true; }
GETTER(Get_timeline_loop) { (void)index; return Real(out, Flag(self, INSTANCE_TIMELINE_LOOP)); }
SETTER(Set_timeline_loop) { (void)index; SetFlag(self, INSTANCE_TIMELINE_LOOP, RuleF2(value)); return true; }

// Read from the shared game globals, so it has the same value whichever instance is asked.
GETTER(Get_async_load) { (void)self; (void)index; return Real(out, g_GameGlobals.asyncLoad); }
GETTER(Get_event_data) { (void)self; (void)index; return Real(out, g_GameGlobals.eventData); }

// Reads 0 until the display layer has installed its query.
GETTER(Get_display_aa) { (void)self; (void)index; return Real(out, g_pfnDisplayAAMask ? g_pfnDisplayAAMask() : 0); }
GETTER(Get_delta_time) { (void)self; (void)index; return Real(out, static_cast<double>(g_DeltaTime)); }
GETTER(Get_webgl_enabled) { (void)self; (void)index; return Real(out, 1); }

GETTER(Get_layer)
{
    (void)index;
    // An instance that stands on no layer, or a game without a running room, reads -1 even when
    // the state still holds a layer id. A layer marked dynamic is reported as -1 as well.
    if (!Flag(self, INSTANCE_ON_LAYER) || !g_RunRoom) return Real(out, -1);
    CLayer* layer = Room_GetLayerById(g_RunRoom, S(self).layer);
    return Real(out, layer && !layer->m_dynamic ? layer->m_id : -1);
}
SETTER(Set_layer)
{
    (void)index;
    const double d = BuiltinVar_Number(value);
    const int32_t id = std::isnan(d) ? 0 : Real_ToInt32(d);
    CLayer* layer = g_RunRoom ? Room_GetLayerById(g_RunRoom, id) : nullptr;
    // A known id moves the instance there; an unknown one takes it off its current layer. Both
    // happen before the flag test below, which relies on their outcome.
    if (layer) Room_MoveInstanceToLayer(g_RunRoom, layer, self);
    else if (g_RunRoom) Room_RemoveInstanceFromLayer(g_RunRoom, self);
    // The id is kept as given unless the instance now stands on a layer (whose id it holds).
    if (!Flag(self, INSTANCE_ON_LAYER)) S(self).layer = id;
    return true;
}
GETTER(Get_in_sequence) { (void)index; return Real(out, Flag(self, INSTANCE_IN_SEQUENCE)); }
GETTER(Get_sequence_instance)
{
    (void)index;
    // Gives undefined, not -1, when no sequence drives the instance.
    if (CSequenceInstance* s = Sequence_DrivingInstance(self)) Sequence_ReturnObject(*out, s);
    else RValue_SetUndefined(out);
    return true;
}
GETTER(Get_drawn_by_sequence) { (void)index; return Real(out, Flag(self, INSTANCE_DRAWN_BY_SEQUENCE)); }
SETTER(Set_drawn_by_sequence) { (void)index; SetFlag(self, INSTANCE_DRAWN_BY_SEQUENCE, Arg_GetBool(1, value, 0)); return true; }

// The settable argument is derived from the setter, so a null setter registers the variable as
// read-only.
#define REG(name, g, s) BuiltinVar_Register(name, g, s, (s) != nullptr)
// The script-visible name is the macro argument turned into text, so renaming a Get_ or Set_
// handler also renames the variable.
#define RW(name) REG(#name, Get_##name, Set_##name)
#define RO(name) REG(#name, Get_##name, nullptr)
}  // namespace

// The order of these calls is the numbering: x is 0, bbox_left is 22, phy_rotation is 55 and
// drawn_by_sequence is 89. Inserting, removing or moving an entry shifts every later id, and
// variables are accessed by id.
void BuiltinVar_RegisterInstance()
{
    RW(x); RW(y); RW(xprevious); RW(yprevious); RW(xstart); RW(ystart);
    RW(hspeed); RW(vspeed); RW(direction); RW(speed); RW(friction); RW(gravity); RW(gravity_direction);
    RO(in_collision_tree); RO(object_index); RO(id); RW(alarm); RW(solid); RW(visible); RO(managed);
    RW(persistent); RW(depth);
    REG("bbox_left", Get_bbox<0>, nullptr);
    REG("bbox_right", Get_bbox<1>, nullptr);
    REG("bbox_top", Get_bbox<2>, nullptr);
    REG("bbox_bottom", Get_bbox<3>, nullptr);
    RW(sprite_index); RW(image_index); RW(image_single); RO(image_number);
    REG("sprite_width", Get_sprite_size<0>, nullptr);
    REG("sprite_height", Get_sprite_size<1>, nullptr);
    REG("sprite_xoffset", Get_sprite_size<2>, nullptr);
    REG("sprite_yoffset", Get_sprite_size<3>, nullptr);
    RW(image_xscale); RW(image_yscale); RW(image_angle); RW(image_alpha); RW(image_blend); RW(image_speed);
    RW(mask_index); RO(path_index); RW(path_position); RW(path_positionprevious); RW(path_speed);
    RW(path_scale); RW(path_orientation); RW(path_endaction);
    RW(timeline_index); RW(timeline_position); RW(timeline_speed); RW(timeline_running); RW(timeline_loop);
    RO(async_load); RO(event_data);
    static const char* physics[] = {
        "phy_rotation", "phy_position_x", "phy_position_y", "phy_angular_velocity", "phy_linear_velocity_x",
        "phy_linear_velocity_y", "phy_speed_x", "phy_speed_y", "phy_angular_damping", "phy_linear_damping",
        "phy_bullet", "phy_fixed_rotation", "phy_active", "phy_mass", "phy_inertia", "phy_com_x", "phy_com_y",
        "phy_speed", "phy_dynamic", "phy_kinematic", "phy_sleeping", "phy_position_xprevious",
        "phy_position_yprevious", "phy_collision_points", "phy_collision_x", "phy_collision_y",
        "phy_col_normal_x", "phy_col_normal_y"};
    for (const char* name : physics) {
        BuiltinVarGetter getter = nullptr;
        BuiltinVarSetter setter = nullptr;
        // The physics code supplies the handlers, and a name whose setter stays null becomes
        // read-only. Each name listed must be one the lookup knows, because a registered entry
        // needs a getter. Their order fixes ids 55 to 82.
        PhysicsVar_Lookup(name, &getter, &setter);
        REG(name, getter, setter);
    }
    RO(display_aa); RO(delta_time); RO(webgl_enabled); RW(layer); RO(in_sequence); RO(sequence_instance);
    RW(drawn_by_sequence);
}
