// Game built-ins over the run commands.
#include "Files/Function/Function_Game.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "Files/Code/Array.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Operators.h"
#include "Files/Code/Code_Random.h"
#include "Files/Object/Object_Class.h"
#include "Files/Code/RValue.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Function/Function_System.h"
#include "Files/Motion/MotionGrid.h"
#include "Files/Motion/MotionPlanning.h"
#include "Files/Object/Object_CollisionInstance.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Path/Path_Instance.h"
#include "Files/Path/Path_Main.h"
#include "Files/Physics/Physics_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Function/Function_Debug.h"
#include "Files/Layer/Layer_Room.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Event.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Save.h"
#include "Files/Runner/CommandLine.h"
#include "Files/Runner/Runner.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Variable/Variable_BuiltIn_InstanceState.h"
#include "Files/Variable/ZKObjectBase.h"
#include "Platform/Console.h"
#include "Platform/Timing.h"

namespace {
int32_t g_exitCode = 0;  // recorded by game_end
}  // namespace

// Builds an instance reference: the id in the low 32 bits under the bit pattern of a quiet NaN, so
// the same bits read as a double are not a number. The id passes through uint32_t so that a
// negative one does not spread its sign upwards: -4 gives 0x7FF80000FFFFFFFC.
void RValue_SetInstanceRef(RValue* value, int32_t id) {
    // Frees the old content first, so the value must already be initialised. That is why callers
    // with a fresh local value set its kind to undefined before they call.
    RValue_Free(value);
    value->v64 = (int64_t)(0x7FF8000000000000ULL | (uint64_t)(uint32_t)id);
    value->flags = 0;
    value->kind = VALUE_REF;
}

// Writes the point as a + v*(b-a) + u*(c-a) and tests the two weights. For a (0,0), b (4,0), c
// (0,4), the point (1,1) gives u = v = 0.25 and is inside.
bool Geom_PointInTriangle(float px, float py, float ax, float ay, float bx, float by, float cx, float cy) {
    float abx = bx - ax, aby = by - ay, acx = cx - ax, acy = cy - ay, apx = px - ax, apy = py - ay;
    float d11 = abx * abx + aby * aby, d12 = abx * acx + aby * acy, d22 = acx * acx + acy * acy;
    float e1 = apx * abx + apy * aby, e2 = apx * acx + apy * acy;
    float den = d11 * d22 - d12 * d12;
    if (den == 0.0f) return false;  // a degenerate triangle holds no point
    float k = 1.0f / den;
    float u = (d11 * e2 - e1 * d12) * k, v = (e1 * d22 - e2 * d12) * k;
    // The two edges that meet at a belong to the triangle, the edge from b to c does not: in a
    // (0,0), b (4,0), c (0,4) the point (2,2) gives 0.5 + 0.5 = 1 and is outside.
    return u >= 0 && v >= 0 && u + v < 1;
}

// Returns 1 when the first rectangle lies wholly in the second, 2 when they otherwise overlap or
// touch, and 0 when they are apart. It is not symmetric: a first rectangle that contains the
// second gives 2.
int Geom_RectangleInRectangle(float sx1, float sy1, float sx2, float sy2, float dx1, float dy1, float dx2, float dy2) {
    // Puts the corners in rising order, since the tests below take the first as left and top.
    // Scripts may therefore pass any two opposite corners.
    if (sx1 > sx2) std::swap(sx1, sx2);
    if (sy1 > sy2) std::swap(sy1, sy2);
    if (dx1 > dx2) std::swap(dx1, dx2);
    if (dy1 > dy2) std::swap(dy1, dy2);
    // All four comparisons include the edge, so a corner lying exactly on the border counts as
    // inside.
    auto inside = [](float x, float y, float l, float t, float r, float b) { return x >= l && x <= r && y >= t && y <= b; };
    const float sc[4][2] = {{sx1, sy1}, {sx2, sy1}, {sx2, sy2}, {sx1, sy2}};
    const float dc[4][2] = {{dx1, dy1}, {dx2, dy1}, {dx2, dy2}, {dx1, dy2}};
    int in = 0;
    for (auto& c : sc) in += inside(c[0], c[1], dx1, dy1, dx2, dy2) ? 1 : 0;
    if (in == 4) return 1;
    if (in > 0) return 2;
    // None of the first rectangle's corners is inside, but the second may lie within the first or
    // poke into it.
    for (auto& c : dc) {
        if (inside(c[0], c[1], sx1, sy1, sx2, sy2)) return 2;
    }
    // A vertical edge of one crossing a horizontal edge of the other.
    auto crosses = [](float vx, float vy1, float vy2, float hy, float hx1, float hx2) {
        return vx >= hx1 && vx <= hx2 && hy >= vy1 && hy <= vy2;
    };
    // Catches the cross shape, where neither rectangle holds a corner of the other. With
    // (0,4)-(10,6) and (4,0)-(6,10), the edge x = 4 of the second crosses the edge y = 4 of the
    // first, which gives 2.
    for (float vx : {sx1, sx2}) {
        for (float hy : {dy1, dy2}) {
            if (crosses(vx, sy1, sy2, hy, dx1, dx2)) return 2;
        }
    }
    for (float vx : {dx1, dx2}) {
        for (float hy : {sy1, sy2}) {
            if (crosses(vx, dy1, dy2, hy, sx1, sx2)) return 2;
        }
    }
    return 0;
}

// Uses the same 0, 1 and 2 as the rectangle test. Corners inside the triangle settle most cases;
// otherwise the shapes are apart exactly when some axis separates their projections, which the
// second half looks for.
int Geom_RectangleInTriangle(float x1, float y1, float x2, float y2, float tx1, float ty1, float tx2, float ty2,
                             float tx3, float ty3) {
    const float rc[4][2] = {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}};
    const float tc[3][2] = {{tx1, ty1}, {tx2, ty2}, {tx3, ty3}};
    int in = 0;
    for (auto& c : rc) in += Geom_PointInTriangle(c[0], c[1], tx1, ty1, tx2, ty2, tx3, ty3) ? 1 : 0;
    if (in == 4) return 1;
    if (in > 0) return 2;
    // The first two axes are the rectangle's own; the three zero slots are filled below with the
    // normals of the triangle's edges. For two convex shapes these five are enough.
    float axes[5][2] = {{0, 1}, {1, 0}, {0, 0}, {0, 0}, {0, 0}};
    for (int e = 0; e < 3; ++e) {
        const float* a = tc[e];
        const float* b = tc[(e + 1) % 3];
        // Turns the edge by 90 degrees. The length is not brought to 1, because both shapes are
        // projected on the same axis and only compared with each other.
        axes[2 + e][0] = -(b[1] - a[1]);
        axes[2 + e][1] = b[0] - a[0];
    }
    for (auto& ax : axes) {
        // Starts near the limits of float, so the first projected corner replaces both bounds.
        float tmin = 3.4e38f, tmax = -3.4e38f, rmin = 3.4e38f, rmax = -3.4e38f;
        for (auto& p : tc) {
            float d = p[0] * ax[0] + p[1] * ax[1];
            tmin = std::min(tmin, d);
            tmax = std::max(tmax, d);
        }
        for (auto& p : rc) {
            float d = p[0] * ax[0] + p[1] * ax[1];
            rmin = std::min(rmin, d);
            rmax = std::max(rmax, d);
        }
        // Ranges that only touch count as separated. An edge of length zero gives the axis (0,0),
        // on which all projections are 0, so a triangle with two equal corners ends here with 0.
        if (tmin >= rmax || rmin >= tmax) return 0;
    }
    return 2;
}

int Geom_RectangleInCircle(float x1, float y1, float x2, float y2, float cx, float cy, float r) {
    // std::clamp needs its lower bound first, so min and max sort the sides; the corners may come
    // in any order.
    float nx = std::clamp(cx, std::min(x1, x2), std::max(x1, x2));
    float ny = std::clamp(cy, std::min(y1, y2), std::max(y1, y2));
    float r2 = r * r;
    if ((nx - cx) * (nx - cx) + (ny - cy) * (ny - cy) > r2) return 0;
    const float c[4][2] = {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}};
    for (auto& p : c) {
        if ((p[0] - cx) * (p[0] - cx) + (p[1] - cy) * (p[1] - cy) > r2) return 2;
    }
    return 1;
}

namespace {

// Code can run with a self that is a struct and not an instance. Such a self becomes null here, so
// callers have to allow for null as well as for an instance.
CInstance* AsInstance(CInstance* self) {
    return self && self->m_objectKind == OBJECT_KIND_INSTANCE ? self : nullptr;
}

// A miss is the real number -4, the noone value, and not a reference, so the kind of the result
// differs between hit and miss.
void SetRef(RValue& result, CInstance* hit) {
    if (hit) {
        RValue_SetInstanceRef(&result, hit->id);
    } else {
        RValue_AssignReal(&result, -4.0);
    }
}

// -1 and -2 in place/position queries name self's and other's ids.
int32_t ResolveTarget(int32_t target, CInstance* self, CInstance* other) {
    // A query without a self or other falls to TARGET_NOONE, so -1 and -2 do not get past this
    // function. Other targets pass through unchanged.
    if (target == TARGET_SELF) return self ? self->id : TARGET_NOONE;
    if (target == TARGET_OTHER) return other ? other->id : TARGET_NOONE;
    return target;
}

// The list scheme: hits appended as references (ordered by distance when asked); the count.
void ListResult(RValue& result, int32_t listIndex, bool ordered, float rx, float ry, InstanceList& hits) {
    CDS_List* list = DsList_Find(listIndex);
    // An unknown list ends the call without a result being written, and the hits are dropped.
    if (!list) {
        Runtime_Error("Data structure with index does not exist.");
        return;
    }
    // Distance is taken from the instance's x and y, not from its box, and squared, which keeps
    // the order. std::sort is not stable, so instances at equal distance may come in either order.
    if (ordered) {
        std::sort(hits.begin(), hits.end(), [&](CInstance* a, CInstance* b) {
            float da = (a->x - rx) * (a->x - rx) + (a->y - ry) * (a->y - ry);
            float db = (b->x - rx) * (b->x - rx) + (b->y - ry) * (b->y - ry);
            return da < db;
        });
    }
    for (CInstance* h : hits) {
        // The fresh value is made undefined first, because RValue_SetInstanceRef frees what it
        // holds.
        RValue ref;
        ref.v64 = 0;
        ref.kind = VALUE_UNDEFINED;
        RValue_SetInstanceRef(&ref, h->id);
        list->Add(&ref);
    }
    // Counts the hits of this query alone. The list is not emptied beforehand, so it may hold more
    // entries than the number returned.
    RValue_AssignReal(&result, (double)hits.size());
}

#define ARGS RValue &result, CInstance *self, CInstance *other, int argc, RValue *args
#define F(n) Arg_GetFloat(argc, args, n)
#define I(n) Arg_GetInt32(argc, args, n)
#define B(n) Arg_GetBool(argc, args, n)

// ---- collision queries ----
void collision_point(ARGS) {
    // The null at the end asks for a single instance as the return value; the list forms pass a
    // list there and take their hits from it. The other collision handlers follow the same
    // pattern.
    SetRef(result, Command_CollisionPoint(self, F(0), F(1), ResolveTarget(I(2), self, other), B(3), B(4), nullptr));
}
void collision_point_list(ARGS) {
    InstanceList hits;
    Command_CollisionPoint(self, F(0), F(1), ResolveTarget(I(2), self, other), B(3), B(4), &hits);
    ListResult(result, I(5), B(6), F(0), F(1), hits);
}
void collision_rectangle(ARGS) {
    SetRef(result, Command_CollisionRectangle(self, F(0), F(1), F(2), F(3), ResolveTarget(I(4), self, other), B(5),
                                              B(6), nullptr));
}
void collision_rectangle_list(ARGS) {
    InstanceList hits;
    Command_CollisionRectangle(self, F(0), F(1), F(2), F(3), ResolveTarget(I(4), self, other), B(5), B(6), &hits);
    // The distance order is measured from the middle of the rectangle, so (0,0)-(10,20) sorts
    // around (5,10).
    ListResult(result, I(7), B(8), (F(0) + F(2)) / 2, (F(1) + F(3)) / 2, hits);
}
void collision_circle(ARGS) {
    // A circle is an ellipse in a square box: centre (10,10) with radius 3 becomes the box from
    // (7,7) to (13,13). The box, not the radius, is what the command receives.
    float x = F(0), y = F(1), r = F(2);
    SetRef(result, Command_CollisionEllipse(self, x - r, y - r, x + r, y + r, ResolveTarget(I(3), self, other), B(4),
                                            B(5), nullptr));
}
void collision_circle_list(ARGS) {
    float x = F(0), y = F(1), r = F(2);
    InstanceList hits;
    Command_CollisionEllipse(self, x - r, y - r, x + r, y + r, ResolveTarget(I(3), self, other), B(4), B(5), &hits);
    ListResult(result, I(6), B(7), x, y, hits);
}
void collision_ellipse(ARGS) {
    SetRef(result, Command_CollisionEllipse(self, F(0), F(1), F(2), F(3), ResolveTarget(I(4), self, other), B(5),
                                            B(6), nullptr));
}
void collision_ellipse_list(ARGS) {
    InstanceList hits;
    Command_CollisionEllipse(self, F(0), F(1), F(2), F(3), ResolveTarget(I(4), self, other), B(5), B(6), &hits);
    // The middle of the bounding box is the ellipse's centre, so the order is again by distance
    // from the centre.
    ListResult(result, I(7), B(8), (F(0) + F(2)) / 2, (F(1) + F(3)) / 2, hits);
}
void collision_line(ARGS) {
    SetRef(result, Command_CollisionLine(self, F(0), F(1), F(2), F(3), ResolveTarget(I(4), self, other), B(5), B(6),
                                         nullptr));
}
void collision_line_list(ARGS) {
    InstanceList hits;
    Command_CollisionLine(self, F(0), F(1), F(2), F(3), ResolveTarget(I(4), self, other), B(5), B(6), &hits);
    // Orders from the first point of the line, not from its middle, so the first entry is the
    // instance whose position is nearest to the start.
    ListResult(result, I(7), B(8), F(0), F(1), hits);
}

// ---- instances ----
void instance_create_depth(ARGS) {
    (void)other;
    ZKObjectBase* initialiser = nullptr;
    // The fifth argument is optional and may only be a struct: an object value that is not itself
    // an instance. Anything else raises an error and leaves the initialiser null.
    if (argc > 4) {
        if (RValue_Kind(&args[4]) == VALUE_OBJECT && args[4].pObj &&
            args[4].pObj->m_objectKind != OBJECT_KIND_INSTANCE) {
            initialiser = args[4].pObj;
        } else {
            Runtime_Error("argument 5 needs to be a struct");
        }
    }
    // The command takes the object first, while the script passes it as argument 3, after x, y and
    // depth.
    CInstance* inst = Command_InstanceCreateDepth(I(3), F(0), F(1), I(2), nullptr, initialiser);
    // A failed creation gives a reference holding -1 here; instance_create_layer uses -4 for the
    // same case.
    RValue_SetInstanceRef(&result, inst ? inst->id : -1);
    (void)self;
}
void instance_create_layer(ARGS) {
    (void)self;
    (void)other;
    ZKObjectBase* initialiser = nullptr;
    if (argc > 4) {
        if (RValue_Kind(&args[4]) == VALUE_OBJECT && args[4].pObj &&
            args[4].pObj->m_objectKind != OBJECT_KIND_INSTANCE) {
            initialiser = args[4].pObj;
        } else {
            Runtime_Error("argument 5 needs to be a struct");
        }
    }
    // The layer may be given by name or by number. The kind of the value decides, since converting
    // a name to an integer would not find the layer.
    CInstance* inst = RValue_Kind(&args[2]) == VALUE_STRING
                          ? Command_InstanceCreateLayerByName(I(3), F(0), F(1), Arg_GetString(argc, args, 2), nullptr,
                                                              initialiser)
                          : Command_InstanceCreateLayer(I(3), F(0), F(1), I(2), nullptr, initialiser);
    RValue_SetInstanceRef(&result, inst ? inst->id : -4);
}
void instance_copy(ARGS) {
    (void)other;
    CInstance* s = AsInstance(self);
    // Without a running room or an instance as self there is nothing to copy or to copy into, and
    // the result is the real -1.
    if (!g_RunRoom || !s) {
        RValue_AssignReal(&result, -1.0);
        return;
    }
    bool events = B(0);
    // The new instance takes its own id from the room at once; the constructor's other values are
    // overwritten by the copy below.
    auto* copy = new CInstance(s->x, s->y, Room_NextInstanceId(), s->object_index);
    // The id is kept aside and put back after CopyFrom, so the copy cannot end up sharing its
    // source's id.
    int32_t id = copy->id;
    copy->CopyFrom(*s);
    copy->id = id;
    // The copy is not in the collision tree yet (it enters it below); it gets no physics body.
    copy->m_flags &= ~(INSTANCE_ON_LAYER | INSTANCE_FLAG_IN_TREE);
    // Forces the box to be worked out for the copy instead of relying on what came over from the
    // source.
    copy->m_flags |= INSTANCE_BBOX_DIRTY;
    g_RunRoom->AddInstance(copy);
    // The copy left its source's layer element behind: it goes onto the source's layer (or the
    // layer for its depth), so that it is drawn like any instance.
    Room_AddInstanceToLayer(g_RunRoom, copy);
    Collision_AddInstance(copy);
    // The events run last, when the copy is already in the room, on a layer and in the collision
    // tree, so its create code can be found by queries. Both self and other are the copy.
    // INSTANCE_CREATED is set only on this path.
    if (events) {
        Perform_Event(copy, copy, EVENT_PRECREATE, 0);
        Perform_Event(copy, copy, EVENT_CREATE, 0);
        copy->m_flags |= INSTANCE_CREATED;
    }
    RValue_SetInstanceRef(&result, copy->id);
}
void instance_change(ARGS) {
    (void)other;
    (void)result;
    CInstance* instance = AsInstance(self);
    // The check runs before the change, while m_pObject still is the old object; an object flagged
    // as managed may not be changed while the lock is raised.
    if (instance && instance->m_pObject && (instance->m_pObject->flags & OBJECT_MANAGED) && Room_ManagedLockRaised())
        Runtime_Error("Unable to change managed object: %s", Room_ManagedLockReason());
    Command_InstanceChange(instance, I(0), B(1));
}
void instance_destroy(ARGS) {
    (void)result;
    // With no argument the caller itself is destroyed, and run is true unless a second argument
    // says otherwise. The registration uses -1 as the count so that all these forms are accepted.
    int32_t target = argc > 0 ? I(0) : TARGET_SELF;
    bool run = argc > 1 ? B(1) : true;
    Instance_Destroy(AsInstance(self), AsInstance(other), target, run);
}
void instance_exists(ARGS) {
    uint32_t k = argc > 0 ? RValue_Kind(&args[0]) : VALUE_UNDEFINED;
    // Undefined and arrays name no instance, so they answer 0 before I(0) tries to read them as a
    // number.
    if (k == VALUE_UNDEFINED || k == VALUE_ARRAY) {
        RValue_AssignReal(&result, 0.0);
        return;
    }
    // Takes the id back out of the low 32 bits, the reverse of RValue_SetInstanceRef; reading the
    // reference as a real would meet the NaN pattern.
    int32_t target = k == VALUE_REF ? (int32_t)(uint32_t)args[0].v64 : I(0);
    bool exists = false;
    // One live instance is enough, so the loop stops at the first. A destroyed or deactivated one
    // does not make the answer true.
    for (CInstance* i : Instance_IterateTarget(AsInstance(self), AsInstance(other), target)) {
        if (Instance_IsLive(i)) {
            exists = true;
            break;
        }
    }
    RValue_AssignReal(&result, exists ? 1.0 : 0.0);
}
void instance_number(ARGS) {
    int32_t t = I(0);
    // Self and other stand for one instance each, so their count is 1 or 0 depending on whether it
    // is live; the remaining targets are counted by the command.
    double n = t == TARGET_OTHER ? (Instance_IsLive(AsInstance(other)) ? 1 : 0)
               : t == TARGET_SELF ? (Instance_IsLive(AsInstance(self)) ? 1 : 0)
                                  : Command_InstanceNumber(t);
    RValue_AssignReal(&result, n);
}
void instance_find(ARGS) {
    int32_t target = I(0), n = I(1);
    // Starts at -1 so that the first live instance has number 0. Instances that are not live take
    // no number: with live, dead, live, n = 1 finds the third. A negative n matches nothing and
    // gives noone.
    int count = -1;
    CInstance* found = nullptr;
    for (CInstance* i : Instance_IterateTarget(AsInstance(self), AsInstance(other), target)) {
        if (!Instance_IsLive(i)) continue;
        if (++count == n) {
            found = i;
            break;
        }
    }
    SetRef(result, found);
}
void instance_nearest(ARGS) {
    (void)self;
    (void)other;
    SetRef(result, Command_InstanceNearest(F(0), F(1), I(2)));
}
void instance_furthest(ARGS) {
    (void)self;
    (void)other;
    SetRef(result, Command_InstanceFurthest(F(0), F(1), I(2)));
}
void instance_place(ARGS) {
    // Tests with the caller moved to the given place, so it needs the instance; instance_position
    // tests the bare point and takes no self.
    SetRef(result, Command_InstancePlace(AsInstance(self), F(0), F(1), ResolveTarget(I(2), self, other), nullptr));
}
void instance_place_list(ARGS) {
    InstanceList hits;
    Command_InstancePlace(AsInstance(self), F(0), F(1), ResolveTarget(I(2), self, other), &hits);
    ListResult(result, I(3), B(4), F(0), F(1), hits);
}
void instance_position(ARGS) {
    SetRef(result, Command_InstancePosition(F(0), F(1), ResolveTarget(I(2), self, other), nullptr));
}
void instance_position_list(ARGS) {
    InstanceList hits;
    Command_InstancePosition(F(0), F(1), ResolveTarget(I(2), self, other), &hits);
    // The ordering switch is optional. The check of argc comes first, so argument 4 is not read
    // when it was not passed.
    ListResult(result, I(3), argc > 4 && B(4), F(0), F(1), hits);
}

// ---- activation ----
bool Deactivated(const CInstance* i) {
    // Masks three flags and asks for exactly one of them, so an instance that is deactivated and
    // also destroyed does not count and cannot be woken.
    return (i->m_flags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED | INSTANCE_ROLLBACK_DESTROYED)) == INSTANCE_DEACTIVATED;
}
// Clears the flag at once but only queues the rest, so for a while the instance may still sit in
// the room's inactive list. Instances that are not deactivated are left alone, which makes
// repeated calls harmless.
void Activate(CInstance* i) {
    if (!i || !Deactivated(i)) return;
    i->m_flags &= ~INSTANCE_DEACTIVATED;
    Run_QueueActivation(i);
    Collision_MarkDirty(i);
}
// The mirror of Activate: the flag is set at once and the change is queued, but the instance
// leaves the collision structure immediately, so later queries in the same code no longer meet it.
void Deactivate(CInstance* i) {
    if (!i || !Instance_IsLive(i)) return;
    i->m_flags |= INSTANCE_DEACTIVATED;
    Run_QueueActivation(i);
    Collision_RemoveInstance(i);
}
// Instances of both lists (a pending activation may sit in either).
std::vector<CInstance*> AllInstances() {
    // Returns a copy of both lists, so a loop over it does not depend on the lists staying
    // unchanged. Without a running room it is empty and the activation handlers do nothing.
    std::vector<CInstance*> all;
    if (!g_RunRoom) return all;
    all = g_RunRoom->active;
    all.insert(all.end(), g_RunRoom->inactive.begin(), g_RunRoom->inactive.end());
    return all;
}
bool MatchTarget(const CInstance* i, int32_t target) {
    // Numbers from INSTANCE_ID_BASE up are instance ids and match one instance; from 0 up to that
    // they are object indexes, matched through Object_IsA; negative ones other than TARGET_ALL
    // match nothing.
    return target == TARGET_ALL || (target >= INSTANCE_ID_BASE ? i->id == target
                                                                : target >= 0 && Object_IsA(i->m_pObject, target));
}
// Outside the region (a box touching it counts as inside).
bool OutsideRegion(CInstance* i, float l, float t, float r, float b) {
    // An instance with a sprite or a mask is judged by its box, refreshed first; one with neither
    // has no box to use, so its position is tested as a point.
    if (i->sprite_index >= 0 || i->mask_index >= 0) {
        Collision_RefreshBox(i, false);
        return i->bbox_top > b || t > i->bbox_bottom || i->bbox_left > r || l > i->bbox_right;
    }
    return i->y > b || t > i->y || i->x > r || i->x < l;
}
void instance_activate_all(ARGS) {
    (void)self; (void)other; (void)result; (void)argc; (void)args;
    for (CInstance* i : AllInstances()) Activate(i);
}
void instance_activate_object(ARGS) {
    (void)result;
    int32_t t = I(0);
    // Self and other are handled before the loop, because MatchTarget matches nothing for them.
    // AsInstance may give null, which Activate accepts.
    if (t == TARGET_SELF) return Activate(AsInstance(self));
    if (t == TARGET_OTHER) return Activate(AsInstance(other));
    for (CInstance* i : AllInstances()) {
        if (MatchTarget(i, t)) Activate(i);
    }
}
void instance_activate_region(ARGS) {
    (void)self; (void)other; (void)result;
    // The script passes a width and a height, so 10, 20, 30, 40 becomes the region from (10,20) to
    // (40,60).
    float l = F(0), t = F(1), r = l + F(2), b = t + F(3);
    bool inside = B(4);
    for (CInstance* i : AllInstances()) {
        // With inside true the instances that are not outside are taken, with inside false those
        // that are; the single comparison covers both. The flag is tested first, so no box is
        // refreshed for instances that are not deactivated.
        if (Deactivated(i) && OutsideRegion(i, l, t, r, b) != inside) Activate(i);
    }
}
// Second half of the notme option: the loops deactivate the caller along with the rest and this
// wakes it again. A caller that was destroyed stays as it is.
void ReactivateSelf(CInstance* s) {
    if (s && !(s->m_flags & (INSTANCE_DESTROYED | INSTANCE_ROLLBACK_DESTROYED))) Activate(s);
}
void instance_deactivate_all(ARGS) {
    (void)other; (void)result;
    bool notMe = B(0);
    for (CInstance* i : AllInstances()) Deactivate(i);
    if (notMe) ReactivateSelf(AsInstance(self));
}
void instance_deactivate_object(ARGS) {
    (void)result;
    int32_t t = I(0);
    if (t == TARGET_SELF) return Deactivate(AsInstance(self));
    if (t == TARGET_OTHER) return Deactivate(AsInstance(other));
    for (CInstance* i : AllInstances()) {
        if (MatchTarget(i, t)) Deactivate(i);
    }
}
void instance_deactivate_region(ARGS) {
    (void)other; (void)result;
    float l = F(0), t = F(1), r = l + F(2), b = t + F(3);
    bool inside = B(4), notMe = B(5);
    for (CInstance* i : AllInstances()) {
        // Only live instances are tested, so one that is already deactivated is not queued again.
        if (Instance_IsLive(i) && OutsideRegion(i, l, t, r, b) != inside) Deactivate(i);
    }
    if (notMe) ReactivateSelf(AsInstance(self));
}

// ---- places and positions ----
void place_empty(ARGS) {
    // The target is an optional third argument beyond the registered two; without it all instances
    // count.
    int32_t target = argc > 2 ? ResolveTarget(I(2), self, other) : TARGET_ALL;
    RValue_AssignReal(&result, Command_IsEmpty(AsInstance(self), F(0), F(1), target) ? 1.0 : 0.0);
}
void place_free(ARGS) {
    (void)other;
    RValue_AssignReal(&result, Command_IsFree(AsInstance(self), F(0), F(1)) ? 1.0 : 0.0);
}
void place_meeting(ARGS) {
    int32_t target = ResolveTarget(I(2), self, other);
    // TARGET_NOONE is answered here with false and does not reach the command, which covers a
    // target of other when there is no other.
    bool hit = target != TARGET_NOONE && Command_PlaceMeeting(AsInstance(self), target, F(0), F(1));
    RValue_AssignReal(&result, hit ? 1.0 : 0.0);
}
void place_snapped(ARGS) {
    (void)other;
    double hs = Arg_GetReal(argc, args, 0), vs = Arg_GetReal(argc, args, 1);
    CInstance* s = AsInstance(self);
    bool ok = s != nullptr;
    // Compares with the nearest multiple of the step and allows 0.001 for rounding: with step 16,
    // x = 32.0005 counts as snapped, x = 32.01 does not. A step of 0 or less leaves that axis
    // unchecked, which also avoids a division by zero.
    if (ok && hs > 0) ok = std::fabs(s->x - std::nearbyint(s->x / hs) * hs) < 0.001;
    if (ok && vs > 0) ok = std::fabs(s->y - std::nearbyint(s->y / vs) * vs) < 0.001;
    RValue_AssignReal(&result, ok ? 1.0 : 0.0);
}
void position_empty(ARGS) {
    (void)self;
    (void)other;
    // The command reports whether the place is occupied, so the answer is turned round for empty.
    RValue_AssignReal(&result, Command_PositionOccupied(F(0), F(1), TARGET_ALL) ? 0.0 : 1.0);
}
void position_meeting(ARGS) {
    int32_t target = ResolveTarget(I(2), self, other);
    // Gives a real bool, while place_meeting gives 1 or 0 as a number.
    RValue_AssignBool(&result, target != TARGET_NOONE && Command_PositionMeeting(F(0), F(1), target));
}
void position_change(ARGS) {
    (void)self;
    (void)other;
    (void)result;
    Command_PositionChange(F(0), F(1), I(2), B(3));
}
void position_destroy(ARGS) {
    (void)self;
    (void)other;
    (void)result;
    Command_PositionDestroy(F(0), F(1));
}
// The distance between two boxes: the gap on each axis, 0 where they overlap, joined by
// Pythagoras. Gaps of 3 and 4 give 5, and overlapping boxes give 0. Both boxes are refreshed
// first, since either instance may have moved.
double BoxGap(CInstance* a, CInstance* b) {
    Collision_RefreshBox(a, true);
    Collision_RefreshBox(b, true);
    double gx = a->bbox_right < b->bbox_left ? b->bbox_left - a->bbox_right
                : a->bbox_left - b->bbox_right > 0 ? a->bbox_left - b->bbox_right
                                                    : 0.0;
    double gy = a->bbox_bottom < b->bbox_top ? b->bbox_top - a->bbox_bottom
                : a->bbox_top - b->bbox_bottom > 0 ? a->bbox_top - b->bbox_bottom
                                                    : 0.0;
    return std::sqrt(gx * gx + gy * gy);
}
void distance_to_point(ARGS) {
    (void)other;
    CInstance* s = AsInstance(self);
    // Without an instance there is no box to measure from, and the result stays as the caller set
    // it.
    if (!s) return;
    Collision_RefreshBox(s, true);
    double px = Arg_GetReal(argc, args, 0), py = Arg_GetReal(argc, args, 1);
    // A point between the two sides has no gap on that axis, so a point inside the box gives 0 in
    // total.
    double dx = px < s->bbox_left ? s->bbox_left - px : px > s->bbox_right ? px - s->bbox_right : 0.0;
    double dy = py < s->bbox_top ? s->bbox_top - py : py > s->bbox_bottom ? py - s->bbox_bottom : 0.0;
    RValue_AssignReal(&result, std::sqrt(dx * dx + dy * dy));
}
void distance_to_object(ARGS) {
    CInstance* s = AsInstance(self);
    // This is also the answer when no other live instance is found or self is not live. Since it
    // starts the minimum, larger true distances are reported as 1000000 too.
    double best = 1000000.0;
    if (s && Instance_IsLive(s)) {
        for (CInstance* i : Instance_IterateTarget(s, AsInstance(other), I(0))) {
            // The caller is skipped, or a search for its own object would find itself at distance
            // 0.
            if (i == s || !Instance_IsLive(i)) continue;
            best = std::min(best, BoxGap(s, i));
        }
    }
    RValue_AssignReal(&result, best);
}

// ---- motion ----
void motion_set(ARGS) {
    (void)other;
    (void)result;
    if (CInstance* s = AsInstance(self)) {
        Instance_SetDirection(s, F(0));
        Instance_SetSpeed(s, F(1));
    }
}
void motion_add(ARGS) {
    (void)other;
    (void)result;
    if (CInstance* s = AsInstance(self)) Instance_AddMotion(s, F(0), F(1));
}
void move_towards_point(ARGS) {
    (void)other;
    (void)result;
    Command_MoveTowardsPoint(AsInstance(self), F(0), F(1), F(2));
}
void move_snap(ARGS) {
    (void)other;
    (void)result;
    Command_MoveSnap(AsInstance(self), F(0), F(1));
}
void move_wrap(ARGS) {
    (void)other;
    (void)result;
    CInstance* s = AsInstance(self);
    if (!s || !g_RunRoom) return;
    bool h = B(0), v = B(1);
    float m = F(2);
    float x = s->x, y = s->y;
    float w = (float)g_RunRoom->width, ht = (float)g_RunRoom->height;
    // Moves by one span, the room size plus the margin on both sides. With width 640 and margin
    // 16, x = -20 becomes -20 + 672 = 652, just inside the right limit of 656, so the second test
    // does not move it back.
    if (h) {
        if (x < -m) x += w + 2 * m;
        if (x > w + m) x -= w + 2 * m;
    }
    if (v) {
        if (y < -m) y += ht + 2 * m;
        if (y > ht + m) y -= ht + 2 * m;
    }
    // The position is set only when it changed, so a call within the limits has no side effects.
    if (x != s->x || y != s->y) Instance_SetPosition(s, x, y);
}
void move_random(ARGS) {
    (void)other;
    (void)result;
    CInstance* s = AsInstance(self);
    if (!s || !g_RunRoom) return;
    int32_t hs = I(0), vs = I(1);
    double left = 0, right = g_RunRoom->width, top = 0, bottom = g_RunRoom->height;
    // Narrows the range of the origin so that the whole box stays in the room. With the box
    // reaching 16 to each side of the origin and a room 640 wide, left is 16 and right is 640 - 16
    // = 624.
    if (s->sprite_index >= 0 || s->mask_index >= 0) {
        Collision_RefreshBox(s, true);
        left = std::nearbyint(s->x - s->bbox_left);
        right = std::nearbyint(g_RunRoom->width + s->x - s->bbox_right);
        top = std::nearbyint(s->y - s->bbox_top);
        bottom = std::nearbyint(g_RunRoom->height + s->y - s->bbox_bottom);
    }
    // Gives up after 100 tries: in a crowded room the instance may stay where it was.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // A range of width 0 gives its left edge.
        double x = left + (right - left != 0 ? Random_Int((int64_t)(right - left)) : 0);
        double y = top + (bottom - top != 0 ? Random_Int((int64_t)(bottom - top)) : 0);
        // Rounds down to the grid, so 37 with step 16 becomes 32. It is done before the test
        // below, so that the place tested is the place taken.
        if (hs > 0) x = hs * std::floor(x / hs);
        if (vs > 0) y = vs * std::floor(y / vs);
        if (Command_IsFree(s, (float)x, (float)y)) {
            Instance_SetPosition(s, (float)x, (float)y);
            return;
        }
    }
}
// The closing flag of these six calls separates the two families: false considers solid instances
// only, true all of them.
void move_contact_solid(ARGS) { (void)other; (void)result; Command_MoveContact(AsInstance(self), F(0), F(1), false); }
void move_contact_all(ARGS) { (void)other; (void)result; Command_MoveContact(AsInstance(self), F(0), F(1), true); }
void move_outside_solid(ARGS) { (void)other; (void)result; Command_MoveOutside(AsInstance(self), F(0), F(1), false); }
void move_outside_all(ARGS) { (void)other; (void)result; Command_MoveOutside(AsInstance(self), F(0), F(1), true); }
void move_bounce_solid(ARGS) { (void)other; (void)result; Command_MoveBounce(AsInstance(self), B(0), false); }
void move_bounce_all(ARGS) { (void)other; (void)result; Command_MoveBounce(AsInstance(self), B(0), true); }

void move_and_collide(ARGS) {
    CInstance* s = AsInstance(self);
    if (!s) {
        Runtime_Error("Error:: move_and_collide::current self is not an instance");
        return;
    }
    // The array becomes the result before any of the checks, so each later return still gives the
    // script an array, empty when nothing was hit.
    RefDynamicArrayOfRValue* hitsArray = RValue_AssignNewArray(&result, 0);
    // An argument that is missing or passed as undefined takes its default, so a script can skip
    // one and still give those after it.
    auto defined = [&](int n) { return argc > n && RValue_Kind(&args[n]) != VALUE_UNDEFINED; };
    float dx = F(0), dy = F(1);
    int32_t target = ResolveTarget(I(2), self, other);
    int iterations = argc >= 4 && defined(3) ? I(3) : 4;
    // The offsets count as a pair, and so do the limits below: both must be within argc. Zero
    // offsets choose sideways sliding on both sides, and a limit of -1 means none.
    float xoff = argc >= 6 && defined(4) ? F(4) : 0.0f, yoff = argc >= 6 && defined(5) ? F(5) : 0.0f;
    float maxX = argc >= 8 && defined(6) ? F(6) : -1.0f, maxY = argc >= 8 && defined(7) ? F(7) : -1.0f;
    if (target == TARGET_NOONE) return;
    // No iteration takes no step: nothing moves (and the step length would divide by zero).
    if (iterations <= 0) return;
    // An instance that already overlaps the target does not move, and the overlap is not entered
    // in the array.
    if (Command_InstancePlace(s, s->x, s->y, target, nullptr)) return;
    // Also guards the division by the length of the movement further down.
    if (std::fabs(dx) < g_MathEpsilon && std::fabs(dy) < g_MathEpsilon) return;
    float x0 = s->x, y0 = s->y;
    // The limit holds for the whole call: it is measured from the starting position, not from the
    // last step.
    auto clampX = [&](float x) { return maxX >= 0 ? std::clamp(x, x0 - maxX, x0 + maxX) : x; };
    auto clampY = [&](float y) { return maxY >= 0 ? std::clamp(y, y0 - maxY, y0 + maxY) : y; };
    float slen = std::sqrt(xoff * xoff + yoff * yoff);
    bool perpendicular = slen == 0.0f;
    float vx = perpendicular ? 0 : xoff / slen, vy = perpendicular ? 0 : yoff / slen;
    // Splits the movement into direction and equal steps: (3,4) with 4 iterations is 5 long, has
    // the direction (0.6,0.8) and a step of 1.25.
    float remaining = std::sqrt(dx * dx + dy * dy);
    float ux = dx / remaining, uy = dy / remaining;
    float step = remaining / (float)iterations;
    // Enters an instance once, however often it blocks. The search compares the id in the low 32
    // bits of the references already in the array.
    auto addHit = [&](CInstance* hit) {
        for (int k = 0; k < hitsArray->m_length; ++k) {
            if (RValue_Kind(&hitsArray->m_items[k]) == VALUE_REF && (int32_t)(uint32_t)hitsArray->m_items[k].v64 == hit->id) return;
        }
        RValue ref;
        ref.v64 = 0;
        ref.kind = VALUE_UNDEFINED;
        RValue_SetInstanceRef(&ref, hit->id);
        Array_Push(hitsArray, &ref);
    };
    for (int k = 0; k < iterations; ++k) {
        // The iterations left, this one included. It bounds how far the search below may swing
        // aside, so that search gets narrower as the call goes on.
        int n = iterations - k;
        // The last step is cut to what is left. A slide may have spent more than that, and then
        // the loop ends here.
        float st = std::min(step, remaining);
        if (st <= 0) break;
        float cx = clampX(s->x + st * ux), cy = clampY(s->y + st * uy);
        CInstance* hit = Command_InstancePlace(s, cx, cy, target, nullptr);
        if (!hit) {
            Instance_SetPosition(s, cx, cy);
            remaining -= st;
            continue;
        }
        addHit(hit);
        bool moved = false;
        for (int j = 1; j <= n && !moved; ++j) {
            // The factor is one over the square root of 2: for j = 1 the forward and sideways
            // parts together have that root as length, so the slide is as long as a straight step.
            float c = 0.70710677f * st;
            float cand[2][2];
            int count = 0;
            // With no offset given both sides are tried. Moving right by 1, j = 1 tries
            // (0.707,-0.707) and then (0.707,0.707); a larger j leans further aside while the
            // forward part stays the same.
            if (perpendicular) {
                cand[0][0] = s->x + c * (ux + j * uy);
                cand[0][1] = s->y + c * (uy - j * ux);
                cand[1][0] = s->x + c * (ux - j * uy);
                cand[1][1] = s->y + c * (uy + j * ux);
                count = 2;
            } else {
                // With an offset given there is one candidate for each j, leaning towards that
                // direction only.
                cand[0][0] = s->x + c * (ux + j * vx);
                cand[0][1] = s->y + c * (uy + j * vy);
                count = 1;
            }
            for (int q = 0; q < count; ++q) {
                float px = clampX(cand[q][0]), py = clampY(cand[q][1]);
                CInstance* h = Command_InstancePlace(s, px, py, target, nullptr);
                if (!h) {
                    Instance_SetPosition(s, px, py);
                    // A slide costs j steps, so a steep one uses up more of the movement: with a
                    // step of 1.25, j = 2 takes 2.5 off.
                    remaining -= j * st;
                    moved = true;
                    break;
                }
                // Instances that block a slide are reported as well, not only the one met straight
                // ahead.
                addHit(h);
            }
        }
        // All candidates are blocked, so further iterations from the same place are given up.
        if (!moved) break;
    }
}

// ---- paths ----
void path_start(ARGS) {
    (void)other;
    (void)result;
    CInstance* s = AsInstance(self);
    if (!s) return;
    // The script's order differs from the callee's: argument 2 goes last and argument 3 is passed
    // negated. The fixed 1.0 and 0.0 are the same as in path_end.
    Instance_StartPath(s, I(0), F(1), 1.0f, 0.0f, !B(3), I(2));
}
void path_end(ARGS) {
    (void)other;
    (void)result;
    (void)argc;
    (void)args;
    // Ending a path is a start with index -1 and speed 0, so both handlers change the path state
    // through one function.
    if (CInstance* s = AsInstance(self)) Instance_StartPath(s, -1, 0.0f, 1.0f, 0.0f, false, 0);
}

// ---- rooms and game ----
void room_goto(ARGS) { (void)self; (void)other; (void)result; Command_RoomGoto(I(0)); }
void room_goto_next(ARGS) { (void)self; (void)other; (void)result; (void)argc; (void)args; Command_RoomGotoNext(); }
void room_goto_previous(ARGS) { (void)self; (void)other; (void)result; (void)argc; (void)args; Command_RoomGotoPrevious(); }
// A restart is a change to the room that is current now, taken through the same command as
// room_goto.
void room_restart(ARGS) { (void)self; (void)other; (void)result; (void)argc; (void)args; Command_RoomGoto(g_RoomIndex); }
void room_next(ARGS) {
    (void)self;
    (void)other;
    const int32_t room = I(0);
    // The index is checked before the neighbour is looked up, so an unknown room gives -1 and no
    // error.
    RValue_AssignReal(&result, Room_Exists(room) ? Room_Next(room) : -1);
}
void room_previous(ARGS) {
    (void)self;
    (void)other;
    const int32_t room = I(0);
    RValue_AssignReal(&result, Room_Exists(room) ? Room_Previous(room) : -1);
}
void game_end(ARGS) {
    (void)self;
    (void)other;
    (void)result;
    // The code is stored before the check below, so a call made while the game is ending can still
    // change it. Without an argument the earlier value stays.
    if (argc > 0) g_exitCode = I(0);
    // The end runs once: repeated calls while it is under way neither start it again nor print the
    // line below a second time.
    if (Command_GameEndRunning()) return;
    Command_GameEnd();
    ErrorConsole_Printf("###game_end###%d\n", g_exitCode);
}
void game_restart(ARGS) { (void)self; (void)other; (void)result; (void)argc; (void)args; Command_GameRestart(); }
void game_change(ARGS) {
    (void)self;
    (void)other;
    (void)result;
    // Either text may come back as null, which is replaced by the empty text in the call below.
    const char* folder = Arg_GetString(argc, args, 0);
    const char* parameters = Arg_GetString(argc, args, 1);
    // Another process of this program with the new command line, in the folder given below the
    // current one; this game then ends as game_end ends it.
    if (Game_ChangeProcess("", parameters ? parameters : "", folder ? folder : "", false)) Command_GameEnd();
}
void sleep_(ARGS) {
    (void)self;
    (void)other;
    (void)result;
    int32_t ms = I(0);
    // The milliseconds are widened before being multiplied into microseconds: 3000000 ms would be
    // 3000000000, too large for an int32. Zero and negative times return at once.
    if (ms > 0) Timing_Sleep((int64_t)ms * 1000, false);
}
void game_save(ARGS) {
    (void)self;
    (void)other;
    (void)result;
    // The debug message is posted only after the save succeeded, and game_save_buffer follows the
    // same rule.
    if (SaveGameImage(Arg_GetString(argc, args, 0))) Debug_PostMessage(2, "Save game");
}
void game_load(ARGS) {
    (void)self;
    (void)other;
    (void)result;
    // LoadGame_FromFile's own result is not used here; the queue is compared before and after it
    // instead. The message appears only if this call queued the load, not when one was waiting
    // already.
    const bool queued = SaveGame_LoadQueued();
    LoadGame_FromFile(Arg_GetString(argc, args, 0));
    if (!queued && SaveGame_LoadQueued()) Debug_PostMessage(2, "Load game");
}
void game_save_buffer(ARGS) {
    (void)self;
    (void)other;
    (void)result;
    if (SaveGame_ToBuffer(I(0))) Debug_PostMessage(2, "Save game");
}
void game_load_buffer(ARGS) {
    (void)self;
    (void)other;
    (void)result;
    if (LoadGame_FromBuffer(I(0))) Debug_PostMessage(2, "Load game");
}
void scheduler_resolution_set(ARGS) {
    (void)self;
    (void)other;
    (void)result;
    Timer_SetSchedulerResolution(I(0));
}
void scheduler_resolution_get(ARGS) {
    (void)self;
    (void)other;
    (void)argc;
    (void)args;
    RValue_AssignReal(&result, (double)Timer_GetSchedulerResolution());
}
void instance_id_get(ARGS) {
    (void)self;
    (void)other;
    // The value of the built-in variable instance_id[n]: the id as a real, noone past the list.
    int32_t n = I(0);
    // Counts through the active list alone, so instances moved to the inactive list have no number
    // here.
    if (g_RunRoom && n >= 0 && n < (int32_t)g_RunRoom->active.size()) {
        RValue_AssignReal(&result, (double)g_RunRoom->active[n]->id);
    } else {
        RValue_AssignReal(&result, -4.0);
    }
}
// Stands behind the two transition names, which can be called but answer -1.
void not_available(ARGS) {
    (void)self;
    (void)other;
    (void)argc;
    (void)args;
    RValue_AssignReal(&result, -1.0);
}

// ---- geometry ----
void point_in_rectangle(ARGS) {
    (void)self;
    (void)other;
    float px = F(0), py = F(1);
    // The edges count as inside. The corners are not sorted here, so the first must be the left
    // and top one, or no point is inside.
    RValue_AssignReal(&result, px >= F(2) && px <= F(4) && py >= F(3) && py <= F(5) ? 1.0 : 0.0);
}
void point_in_circle(ARGS) {
    (void)self;
    (void)other;
    float dx = F(0) - F(2), dy = F(1) - F(3);
    // A point exactly on the circle counts as inside.
    RValue_AssignReal(&result, std::sqrt(dx * dx + dy * dy) <= F(4) ? 1.0 : 0.0);
}
void point_in_triangle(ARGS) {
    (void)self;
    (void)other;
    RValue_AssignReal(&result, Geom_PointInTriangle(F(0), F(1), F(2), F(3), F(4), F(5), F(6), F(7)) ? 1.0 : 0.0);
}
void rectangle_in_rectangle(ARGS) {
    (void)self;
    (void)other;
    RValue_AssignReal(&result, Geom_RectangleInRectangle(F(0), F(1), F(2), F(3), F(4), F(5), F(6), F(7)));
}
void rectangle_in_circle(ARGS) {
    (void)self;
    (void)other;
    RValue_AssignReal(&result, Geom_RectangleInCircle(F(0), F(1), F(2), F(3), F(4), F(5), F(6)));
}

void rectangle_in_triangle(ARGS) {
    (void)self;
    (void)other;
    RValue_AssignReal(&result, Geom_RectangleInTriangle(F(0), F(1), F(2), F(3), F(4), F(5), F(6), F(7), F(8), F(9)));
}

// ---- motion planning ----
bool PathArgument(int argc, RValue* args, CPath** path) {
    // Reads the path from argument 0 for the handlers that take it there. On false the error is
    // already raised and the caller returns without a result.
    int32_t index = I(0);
    if (!Path_Exists(index)) {
        Runtime_Error("Trying to assign to a non-existing path.");
        return false;
    }
    *path = Path_Get(index);
    return true;
}
void SetTruth(RValue& result, bool b) { RValue_AssignReal(&result, b ? 1.0 : 0.0); }

void mp_grid_create(ARGS) {
    (void)self;
    (void)other;
    RValue_AssignReal(&result, MPGrid_Create(I(0), I(1), I(2), I(3), I(4), I(5)));
}
void mp_grid_destroy(ARGS) { (void)self; (void)other; (void)result; MPGrid_Destroy(I(0)); }
void mp_grid_clear_all(ARGS) { (void)self; (void)other; (void)result; MPGrid_ClearAll(I(0)); }
void mp_grid_draw(ARGS) { (void)self; (void)other; (void)result; MPGrid_Draw(I(0)); }
void mp_grid_add_cell(ARGS) { (void)self; (void)other; (void)result; MPGrid_AddCell(I(0), I(1), I(2)); }
void mp_grid_clear_cell(ARGS) { (void)self; (void)other; (void)result; MPGrid_ClearCell(I(0), I(1), I(2)); }
void mp_grid_get_cell(ARGS) {
    (void)self;
    (void)other;
    RValue_AssignReal(&result, MPGrid_GetCell(I(0), I(1), I(2)));
}
void mp_grid_add_rectangle(ARGS) {
    (void)self;
    (void)other;
    (void)result;
    MPGrid_AddRectangle(I(0), I(1), I(2), I(3), I(4));
}
void mp_grid_clear_rectangle(ARGS) {
    (void)self;
    (void)other;
    (void)result;
    MPGrid_ClearRectangle(I(0), I(1), I(2), I(3), I(4));
}
void mp_grid_add_instances(ARGS) {
    (void)result;
    int32_t grid = I(0), target = I(1);
    bool precise = B(2);
    // Leaves early for an unknown grid or no target, before the instances are gathered.
    if (!MPGrid_Get(grid) || target == TARGET_NOONE) return;
    std::vector<CInstance*> list = Instance_IterateTarget(AsInstance(self), AsInstance(other), target);
    for (CInstance* i : list) {
        // The gathered list may still hold instances that are gone; they must not block cells.
        if (i->m_flags & INSTANCE_GONE_MASK) continue;
        MPGrid_AddInstance(grid, i, precise);
    }
}
void mp_grid_path(ARGS) {
    (void)self;
    (void)other;
    int32_t grid = I(0);
    int32_t pathIndex = I(1);
    // Repeats the check of PathArgument, because the path is argument 1 here and that helper reads
    // argument 0.
    if (!Path_Exists(pathIndex)) {
        Runtime_Error("Trying to assign to a non-existing path.");
        return;
    }
    SetTruth(result, MPGrid_Path(grid, Path_Get(pathIndex), I(2), I(3), I(4), I(5), B(6)));
}
void mp_grid_to_ds_grid(ARGS) {
    (void)self;
    (void)other;
    (void)result;
    MPGrid_ToDsGrid(I(0), argc > 1 ? I(1) : -1);
}
void mp_linear_step(ARGS) {
    (void)other;
    // The arguments are read in separate statements, from last to first, which fixes an order that
    // C++ leaves open inside a call. The handlers below do the same.
    bool checkAll = B(3);
    float step = F(2), y = F(1), x = F(0);
    // The plain form tests against all instances and lets the script choose checkAll; the object
    // form names its target and fixes that switch to true. The step and path handlers below come
    // in the same pairs.
    SetTruth(result, MP_LinearStep(AsInstance(self), x, y, step, TARGET_ALL, checkAll));
}
void mp_linear_step_object(ARGS) {
    (void)other;
    int32_t target = I(3);
    float step = F(2), y = F(1), x = F(0);
    SetTruth(result, MP_LinearStep(AsInstance(self), x, y, step, target, true));
}
void mp_linear_path(ARGS) {
    (void)other;
    CPath* path = nullptr;
    // The path is checked before the other arguments are read, so a wrong index changes nothing.
    if (!PathArgument(argc, args, &path)) return;
    bool checkAll = B(4);
    float step = F(3), y = F(2), x = F(1);
    SetTruth(result, MP_LinearPath(AsInstance(self), path, x, y, step, TARGET_ALL, checkAll));
}
void mp_linear_path_object(ARGS) {
    (void)other;
    CPath* path = nullptr;
    if (!PathArgument(argc, args, &path)) return;
    int32_t target = I(4);
    float step = F(3), y = F(2), x = F(1);
    SetTruth(result, MP_LinearPath(AsInstance(self), path, x, y, step, target, true));
}
void mp_potential_step(ARGS) {
    (void)other;
    bool checkAll = B(3);
    float step = F(2), y = F(1), x = F(0);
    SetTruth(result, MP_PotentialStep(AsInstance(self), x, y, step, TARGET_ALL, checkAll));
}
void mp_potential_step_object(ARGS) {
    (void)other;
    int32_t target = I(3);
    float step = F(2), y = F(1), x = F(0);
    SetTruth(result, MP_PotentialStep(AsInstance(self), x, y, step, target, true));
}
void mp_potential_path(ARGS) {
    (void)other;
    CPath* path = nullptr;
    if (!PathArgument(argc, args, &path)) return;
    bool checkAll = B(5);
    float factor = F(4), step = F(3), y = F(2), x = F(1);
    SetTruth(result, MP_PotentialPath(AsInstance(self), path, x, y, step, factor, TARGET_ALL, checkAll));
}
void mp_potential_path_object(ARGS) {
    (void)other;
    CPath* path = nullptr;
    if (!PathArgument(argc, args, &path)) return;
    int32_t target = I(5);
    float factor = F(4), step = F(3), y = F(2), x = F(1);
    SetTruth(result, MP_PotentialPath(AsInstance(self), path, x, y, step, factor, target, true));
}
void mp_potential_settings(ARGS) {
    (void)self;
    (void)other;
    (void)result;
    bool onSpot = B(3);
    float ahead = F(2), rotStep = F(1), maxRot = F(0);
    // The settings belong to no instance: one shared set, handed to the motion-planning layer.
    MP_SetPotentialSettings(maxRot, rotStep, ahead, onSpot);
}

void FromDataGrid(int motionGrid, int dataGrid, const RValue* function) {
    MPGrid_FromDsGrid(motionGrid, dataGrid, function);
}

}  // namespace

// Game_ResetExitCode puts the code back to 0; without it, a game_end with no argument would report
// the code of an earlier one.
int32_t Game_GetExitCode() { return g_exitCode; }
void Game_ResetExitCode() { g_exitCode = 0; }

// The number after each handler is its argument count, and -1 leaves the count open for handlers
// that look at argc themselves. A handler that reads a new argument without an argc test needs its
// count raised here too.
void GameFunctions_Register() {
    Function_Add("collision_point", collision_point, 5);
    Function_Add("collision_point_list", collision_point_list, 7);
    Function_Add("collision_rectangle", collision_rectangle, 7);
    Function_Add("collision_rectangle_list", collision_rectangle_list, 9);
    Function_Add("collision_circle", collision_circle, 6);
    Function_Add("collision_circle_list", collision_circle_list, 8);
    Function_Add("collision_ellipse", collision_ellipse, 7);
    Function_Add("collision_ellipse_list", collision_ellipse_list, 9);
    Function_Add("collision_line", collision_line, 7);
    Function_Add("collision_line_list", collision_line_list, 9);
    Function_Add("instance_create_depth", instance_create_depth, 4);
    Function_Add("instance_create_layer", instance_create_layer, 4);
    Function_Add("instance_copy", instance_copy, 1);
    Function_Add("instance_change", instance_change, 2);
    Function_Add("instance_destroy", instance_destroy, -1);
    Function_Add("instance_exists", instance_exists, 1);
    Function_Add("instance_number", instance_number, 1);
    Function_Add("instance_find", instance_find, 2);
    Function_Add("instance_nearest", instance_nearest, 3);
    Function_Add("instance_furthest", instance_furthest, 3);
    Function_Add("instance_place", instance_place, 3);
    Function_Add("instance_place_list", instance_place_list, 5);
    Function_Add("instance_position", instance_position, 3);
    Function_Add("instance_position_list", instance_position_list, 4);
    Function_Add("instance_id_get", instance_id_get, 1);
    Function_Add("instance_activate_all", instance_activate_all, 0);
    Function_Add("instance_activate_object", instance_activate_object, 1);
    Function_Add("instance_activate_region", instance_activate_region, 5);
    Function_Add("instance_deactivate_all", instance_deactivate_all, 1);
    Function_Add("instance_deactivate_object", instance_deactivate_object, 1);
    Function_Add("instance_deactivate_region", instance_deactivate_region, 6);
    Function_Add("place_empty", place_empty, 2);
    Function_Add("place_free", place_free, 2);
    Function_Add("place_meeting", place_meeting, 3);
    Function_Add("place_snapped", place_snapped, 2);
    Function_Add("position_empty", position_empty, 2);
    Function_Add("position_meeting", position_meeting, 3);
    Function_Add("position_change", position_change, 4);
    Function_Add("position_destroy", position_destroy, 2);
    Function_Add("distance_to_point", distance_to_point, 2);
    Function_Add("distance_to_object", distance_to_object, 1);
    Function_Add("motion_set", motion_set, 2);
    Function_Add("motion_add", motion_add, 2);
    Function_Add("move_towards_point", move_towards_point, 3);
    Function_Add("move_snap", move_snap, 2);
    Function_Add("move_wrap", move_wrap, 3);
    Function_Add("move_random", move_random, 2);
    Function_Add("move_contact_solid", move_contact_solid, 2);
    Function_Add("move_contact_all", move_contact_all, 2);
    Function_Add("move_outside_solid", move_outside_solid, 2);
    Function_Add("move_outside_all", move_outside_all, 2);
    Function_Add("move_bounce_solid", move_bounce_solid, 1);
    Function_Add("move_bounce_all", move_bounce_all, 1);
    Function_Add("move_and_collide", move_and_collide, 5);
    Function_Add("path_start", path_start, 4);
    Function_Add("path_end", path_end, 0);
    Function_Add("room_goto", room_goto, 1);
    Function_Add("room_goto_next", room_goto_next, 0);
    Function_Add("room_goto_previous", room_goto_previous, 0);
    Function_Add("room_restart", room_restart, 0);
    Function_Add("room_next", room_next, 1);
    Function_Add("room_previous", room_previous, 1);
    Function_Add("game_end", game_end, -1);
    Function_Add("game_restart", game_restart, 0);
    Function_Add("game_change", game_change, 2);
    Function_Add("game_save", game_save, 1);
    Function_Add("game_load", game_load, 1);
    Function_Add("game_save_buffer", game_save_buffer, 1);
    Function_Add("game_load_buffer", game_load_buffer, 1);
    Function_Add("sleep", sleep_, 1);
    Function_Add("scheduler_resolution_set", scheduler_resolution_set, 1);
    Function_Add("scheduler_resolution_get", scheduler_resolution_get, 0);
    Function_Add("transition_define", not_available, 2);
    Function_Add("transition_exists", not_available, 1);
    Function_Add("point_in_rectangle", point_in_rectangle, 6);
    Function_Add("point_in_circle", point_in_circle, 5);
    Function_Add("point_in_triangle", point_in_triangle, 8);
    Function_Add("rectangle_in_rectangle", rectangle_in_rectangle, 8);
    Function_Add("rectangle_in_circle", rectangle_in_circle, 7);
    Function_Add("rectangle_in_triangle", rectangle_in_triangle, 10);
    Function_Add("mp_grid_create", mp_grid_create, 6);
    Function_Add("mp_grid_destroy", mp_grid_destroy, 1);
    Function_Add("mp_grid_clear_all", mp_grid_clear_all, 1);
    Function_Add("mp_grid_draw", mp_grid_draw, 1);
    Function_Add("mp_grid_add_cell", mp_grid_add_cell, 3);
    Function_Add("mp_grid_clear_cell", mp_grid_clear_cell, 3);
    Function_Add("mp_grid_get_cell", mp_grid_get_cell, 3);
    Function_Add("mp_grid_add_rectangle", mp_grid_add_rectangle, 5);
    Function_Add("mp_grid_clear_rectangle", mp_grid_clear_rectangle, 5);
    Function_Add("mp_grid_add_instances", mp_grid_add_instances, 3);
    Function_Add("mp_grid_path", mp_grid_path, 7);
    Function_Add("mp_grid_to_ds_grid", mp_grid_to_ds_grid, 1);  // the ds grid is read when passed
    Function_Add("mp_linear_step", mp_linear_step, 4);
    Function_Add("mp_linear_step_object", mp_linear_step_object, 4);
    Function_Add("mp_linear_path", mp_linear_path, 5);
    Function_Add("mp_linear_path_object", mp_linear_path_object, 5);
    Function_Add("mp_potential_step", mp_potential_step, 4);
    Function_Add("mp_potential_step_object", mp_potential_step_object, 4);
    Function_Add("mp_potential_path", mp_potential_path, 6);
    Function_Add("mp_potential_path_object", mp_potential_path_object, 6);
    Function_Add("mp_potential_settings", mp_potential_settings, 4);
    // The data-structure grids reach the motion grids through this hook; the collision
    // response steps and restores paths through the path layer's hooks.
    g_pfnMPGridFromDataGrid = FromDataGrid;
    Path_InstallCollisionHooks();
}
