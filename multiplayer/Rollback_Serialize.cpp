// Writing the game-state stream: the instance section with every managed instance's built-in
// fields, path block and variables, values with sharing kept through RefIDs, and the reference
// check that warns about references the stream has to drop.
#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_set>

#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_Method.h"
#include "Files/Object/Object_CollisionInstance.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Sequence/AnimCurve.h"
#include "Files/Variable/VariableNames.h"
#include "Files/Variable/ZKObjectBase.h"
#include "Platform/Console.h"
#include "Platform/Thread.h"
#include "multiplayer/Rollback_Stream.h"

namespace {

// Either flag on its own is enough to keep an instance out of the saved state.
constexpr uint32_t SAVED_GONE = INSTANCE_DESTROYED | INSTANCE_ROLLBACK_DESTROYED;

// Typed writes of the buffer (alignment 1): they grow the buffer by doubling, so a state of any
// size costs one pass.
void Int(IBuffer* b, int type, int64_t v) { b->WriteInt64(type, v); }
void U8(IBuffer* b, uint8_t v) { Int(b, eBuffer_U8, v); }
void S16(IBuffer* b, int16_t v) { Int(b, eBuffer_S16, v); }
void U32(IBuffer* b, uint32_t v) { Int(b, eBuffer_U32, v); }
void S32(IBuffer* b, int32_t v) { Int(b, eBuffer_S32, v); }
void F32(IBuffer* b, float v) { b->WriteNumber(eBuffer_F32, v); }
void F64(IBuffer* b, double v) { b->WriteNumber(eBuffer_F64, v); }
void U64(IBuffer* b, uint64_t v) { Int(b, eBuffer_U64, static_cast<int64_t>(v)); }
// A value without text is written as the buffer's string write writes no text.
void Str(IBuffer* b, const char* text) { b->WriteString(text); }

// Notes the position of a count, writes 0 there; Patch writes the real count over it.
int32_t NoteCount(IBuffer* b)
{
    // Kept as an offset, not a pointer, because the buffer may grow and move its memory before the
    // count is patched.
    const int32_t at = b->m_Position;
    S32(b, 0);
    return at;
}
// Overwrites four bytes in place and leaves m_Position alone, so writing goes on at the end of the
// stream. The offset must come from NoteCount on the same buffer.
void PatchCount(IBuffer* b, int32_t at, int32_t count) { std::memcpy(b->m_pData + at, &count, 4); }

bool Assigned(const RValue* v) { return v && RValue_Kind(v) != VALUE_UNSET; }

// The assigned variables of an object in ascending slot-id order.
std::vector<std::pair<int32_t, RValue*>> SortedVariables(ZKObjectBase* object)
{
    // The pairs point at the object's own cells, not at copies, so the list must not outlive a
    // change to the variables.
    std::vector<std::pair<int32_t, RValue*>> vars;
    if (!object || !object->m_vars) return vars;
    object->m_vars->ForEach([&](const IntPtrMap::Entry& e) {
        if (Assigned(e.value)) vars.emplace_back(e.key, e.value);
    });
    // Sorting makes the stream independent of the map's iteration order. It also steadies the
    // RefIDs, which are handed out in the order values are written.
    std::stable_sort(vars.begin(), vars.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return vars;
}

// Writes a count, then a name and a value for each assigned variable; two variables give 2, name,
// value, name, value. Names are written instead of slot ids. A null object, or one without
// variables, gives a count of 0.
void Rollback_WriteVariables(RollbackWriteContext& ctx, IBuffer* b, CInstance* owner, ZKObjectBase* object)
{
    const int32_t at = NoteCount(b);
    const auto vars = SortedVariables(object);
    for (const auto& [slot, value] : vars) {
        const char* name = Variable_SlotName(slot);
        Str(b, name ? name : "");
        Rollback_WriteValue(ctx, b, owner, value);
    }
    PatchCount(b, at, static_cast<int32_t>(vars.size()));
}

// The ReferenceKind header; true when the body is still to be written.
}  // namespace

bool Rollback_StackHasRoom() { return Thread_StackHasRoom(ROLLBACK_STACK_RESERVE); }

bool Rollback_WriterHasRoom(int32_t depth)
{
    // The demand grows with the nesting: depth 0 asks for the reserve plus one
    // ROLLBACK_READ_LEVEL_BYTES, depth 9 for the reserve plus ten. Deep values are thus refused
    // earlier than by Rollback_StackHasRoom alone.
    return Thread_StackHasRoom(ROLLBACK_STACK_RESERVE + (static_cast<size_t>(depth) + 1) * ROLLBACK_READ_LEVEL_BYTES);
}

namespace {

// The leading byte is 2 for the owner itself, 1 for something already written, followed by its
// RefID, and 0 for something new, followed by the RefID it now gets. With nextRefId at 5, an array
// met twice gives 0, 5 and its body, then just 1, 5.
bool Rollback_WriteReference(RollbackWriteContext& ctx, IBuffer* b, CInstance* owner, const void* address)
{
    // The owner is cast to its base first, because callers pass base pointers and the two
    // addresses may differ within one object.
    if (owner && address == static_cast<const void*>(static_cast<ZKObjectBase*>(owner))) {
        U8(b, 2);
        return false;
    }
    auto it = ctx.objects.find(address);
    if (it != ctx.objects.end()) {
        U8(b, 1);
        S32(b, it->second);
        return false;
    }
    U8(b, 0);
    S32(b, ctx.nextRefId);
    // Registered before the caller writes the body, so an array or struct that contains itself
    // finds its own RefID and ends there instead of recursing without end.
    ctx.objects.emplace(address, ctx.nextRefId);
    ++ctx.nextRefId;
    return true;
}

void WritePoint(IBuffer* b, const CCurvePoint* p)
{
    F32(b, p->posx);
    F32(b, p->value);
    F32(b, p->bezierInX);
    F32(b, p->bezierInY);
    F32(b, p->bezierOutX);
    F32(b, p->bezierOutY);
}

void WriteChannel(IBuffer* b, const CAnimCurveChannel* c)
{
    Str(b, c->Name() ? c->Name() : "");
    S32(b, c->type);
    S32(b, c->iterations);
    S32(b, static_cast<int32_t>(c->points.size()));
    for (const CCurvePoint* p : c->points) WritePoint(b, p);
}

// Starts with 1 for a null object, which ends the record, or 0 for a real one. Instances are
// written as an id and object index without contents and take no RefID; other objects go through
// the reference table, then write the part special to their kind and finally their variables.
void Rollback_WriteObject(RollbackWriteContext& ctx, IBuffer* b, CInstance* owner, ZKObjectBase* object)
{
    S32(b, object ? 0 : 1);
    if (!object) return;
    S32(b, object->m_objectKind);
    if (object->m_objectKind == OBJECT_KIND_INSTANCE) {
        auto* inst = static_cast<CInstance*>(object);
        // The owner is written as -1, so a variable holding its own instance doesn't depend on the
        // id.
        S32(b, inst == owner ? -1 : inst->id);
        S32(b, inst->object_index);
        return;
    }
    if (!Rollback_WriteReference(ctx, b, owner, object)) return;
    switch (object->m_objectKind) {
    case OBJECT_KIND_SCRIPTREF: {
        auto* method = static_cast<CScriptRef*>(object);
        S32(b, ScriptRef_GetFunctionIndex(method));
        // The flag says whether a value follows. The bound self passes through the same reference
        // table, so a struct that is also stored elsewhere keeps its sharing.
        const bool bound = Assigned(&method->m_boundSelf);
        S32(b, bound ? 1 : 0);
        if (bound) Rollback_WriteValue(ctx, b, owner, &method->m_boundSelf);
        break;
    }
    case SEQ_KIND_CURVE: {
        auto* curve = static_cast<CAnimCurve*>(object);
        Str(b, curve->Name() ? curve->Name() : "");
        S32(b, static_cast<int32_t>(curve->channels.size()));
        S32(b, curve->fromDataFile ? 1 : 0);
        for (const CAnimCurveChannel* c : curve->channels) WriteChannel(b, c);
        break;
    }
    case SEQ_KIND_CHANNEL: WriteChannel(b, static_cast<CAnimCurveChannel*>(object)); break;
    case SEQ_KIND_POINT: WritePoint(b, static_cast<CCurvePoint*>(object)); break;
    default: break;
    }
    Rollback_WriteVariables(ctx, b, owner, object);
}

}  // namespace

// Maps each instance id to its place in the list: ids 100005 and 100009 become 0 and 1.
// Rollback_WriteValue writes these places instead of the ids.
RollbackWriteContext::RollbackWriteContext(const std::vector<CInstance*>& instances)
{
    int32_t n = 0;
    for (CInstance* i : instances) ordinals.emplace(i->id, n++);
}

std::vector<CInstance*> Rollback_SavedInstances()
{
    std::vector<CInstance*> out;
    if (!g_RunRoom) return out;
    for (CInstance* i : g_RunRoom->active)
        if ((i->m_flags & INSTANCE_MANAGED) && !(i->m_flags & SAVED_GONE)) out.push_back(i);
    return out;
}

// Writes the kind, then a body that depends on it. Arrays and objects recurse through here with
// the same context, which carries the depth and the RefIDs across the whole state.
bool Rollback_WriteValue(RollbackWriteContext& ctx, IBuffer* b, CInstance* owner, const RValue* value)
{
    const uint32_t kind = RValue_Kind(value);
    // Tested before the kind is written, so the refused value goes out as a complete undefined and
    // the stream around it stays in step.
    if ((kind == VALUE_ARRAY || kind == VALUE_OBJECT) && !Rollback_WriterHasRoom(ctx.depth)) {
        S32(b, VALUE_UNDEFINED);
        Runtime_Error("Values nested more than %d deep cannot be saved in a rollback state.", ctx.depth);
        return true;
    }
    // Raises the depth for this call and lowers it again on every way out, including the early
    // returns below.
    struct Nest {
        int32_t& depth;
        explicit Nest(int32_t& d) : depth(d) { ++depth; }
        ~Nest() { --depth; }
    } nest(ctx.depth);
    if (kind == VALUE_REF) {
        const int32_t id = static_cast<int32_t>(value->v64 & 0xFFFFFFFF);
        // With a table the place in the saved list is written; with an empty one there is nothing
        // to map to, and the raw id goes out.
        if (!ctx.ordinals.empty()) {
            auto it = ctx.ordinals.find(id);
            if (it == ctx.ordinals.end()) {
                // Not among the saved instances: it reads back as undefined.
                S32(b, VALUE_UNDEFINED);
                return true;
            }
            U32(b, value->kind);
            S32(b, it->second);
            return true;
        }
        U32(b, value->kind);
        S32(b, id);
        return true;
    }
    U32(b, value->kind);
    switch (kind) {
    case VALUE_REAL:
    case VALUE_BOOL: F64(b, value->val); break;
    case VALUE_STRING: Str(b, value->pRefString ? value->pRefString->m_text : nullptr); break;
    case VALUE_ARRAY: {
        RefDynamicArrayOfRValue* a = value->pArray;
        if (!a) {
            // A null array gets its own header, 3, with a zero in place of the RefID, so it uses
            // up no number and differs from an empty array.
            U8(b, 3);
            S32(b, 0);
            break;
        }
        if (!Rollback_WriteReference(ctx, b, owner, a)) break;
        S32(b, a->m_length);
        for (int32_t k = 0; k < a->m_length; ++k) Rollback_WriteValue(ctx, b, owner, &a->m_items[k]);
        break;
    }
    case VALUE_PTR:
    case VALUE_INT64: U64(b, static_cast<uint64_t>(value->v64)); break;
    case VALUE_UNDEFINED:
    case VALUE_NULL: break;
    case VALUE_OBJECT: Rollback_WriteObject(ctx, b, owner, value->pObj); break;
    case VALUE_INT32: S32(b, value->v32); break;
    default:
        Runtime_Error("Can't serialize RValue with kind=%d (%s).", static_cast<int>(value->kind), RValue_KindName(value));
        break;
    }
    return true;
}

// The fields have no tags, so their order and widths are the format: a change here needs the same
// change wherever the state is read. The path block is optional and the variables come last.
void Rollback_WriteInstance(RollbackWriteContext& ctx, IBuffer* b, CInstance* i)
{
    // The four box edges are written below, so a stale box has to be computed first.
    if (i->m_flags & INSTANCE_BBOX_DIRTY) Instance_ComputeBoundingBox(i);
    InstanceState& s = i->m_state;
    // These bits describe the instance's present standing in the layer, the collision tree and the
    // box cache, so they stay out of the state.
    U32(b, i->m_flags & ~(INSTANCE_ON_LAYER | INSTANCE_IN_COLLISION_TREE | INSTANCE_BBOX_DIRTY));
    S32(b, i->object_index);
    S32(b, i->sprite_index);
    F32(b, s.sequenceHead);
    F32(b, s.sequenceHeadPrevious);
    F32(b, s.sequenceDirection);
    F32(b, i->image_index);
    F32(b, i->image_speed);
    F32(b, s.image_xscale);
    F32(b, s.image_yscale);
    F32(b, s.image_angle);
    F32(b, s.image_alpha);
    U32(b, s.image_blend);
    S32(b, i->mask_index);
    F32(b, i->depth);
    F32(b, i->x);
    F32(b, i->y);
    F32(b, i->xstart);
    F32(b, i->ystart);
    F32(b, i->xprevious);
    F32(b, i->yprevious);
    F32(b, s.direction);
    F32(b, s.speed);
    F32(b, s.friction);
    F32(b, s.gravity_direction);
    F32(b, s.gravity);
    F32(b, i->hspeed);
    F32(b, i->vspeed);
    F32(b, i->bbox_left);
    F32(b, i->bbox_right);
    F32(b, i->bbox_top);
    F32(b, i->bbox_bottom);
    S32(b, (i->m_flags & INSTANCE_PERSISTENT) ? 1 : 0);
    for (int32_t a : i->alarm) S32(b, a);
    const CInstancePathData* p = s.path;
    // A 1 announces the thirteen path and timeline fields; without path data the 0 stands alone.
    S32(b, p ? 1 : 0);
    if (p) {
        S32(b, p->path_index);
        F32(b, p->path_position);
        F32(b, p->path_positionprevious);
        F32(b, p->path_speed);
        F32(b, p->path_scale);
        F32(b, p->path_orientation);
        S32(b, p->path_endaction);
        F32(b, p->path_xstart);
        F32(b, p->path_ystart);
        S32(b, p->timeline_index);
        F32(b, p->timeline_previous);
        F32(b, p->timeline_position);
        F32(b, p->timeline_speed);
    }
    S16(b, static_cast<int16_t>(i->m_mouseOver));
    F32(b, s.frameCountCache);
    Rollback_WriteVariables(ctx, b, i, i);
}

// Hands the caller a new[] block in ids, which the caller then owns: the count, then one four-byte
// id per instance, so 3 instances take 16 bytes. The ids follow the order of the instances in the
// stream. Only count may be null.
bool Rollback_SerializeState(IBuffer* b, uint8_t** ids, int32_t* idsSize, int32_t* count)
{
    const std::vector<CInstance*> saved = Rollback_SavedInstances();
    const int32_t n = static_cast<int32_t>(saved.size());
    const int32_t bytes = 4 + 4 * n;
    uint8_t* list = new uint8_t[static_cast<size_t>(bytes)];
    std::memcpy(list, &n, 4);
    for (int32_t k = 0; k < n; ++k) std::memcpy(list + 4 + 4 * k, &saved[static_cast<size_t>(k)]->id, 4);
    // One context serves all instances: an array held by two of them is written once, and a
    // reference to an instance later in the list already has its place.
    RollbackWriteContext ctx(saved);
    S32(b, n);
    for (CInstance* i : saved) Rollback_WriteInstance(ctx, b, i);
    *ids = list;
    *idsSize = bytes;
    if (count) *count = n;
    return true;
}

// ---- reference check ------------------------------------------------------------------------
namespace {
// Walks values as the writer would, but only to report. The visited set is shared by all
// instances, so a shared array is checked once and a warning names the variable that reached it
// first.
struct RollbackRefCheck {
    std::unordered_set<const void*> visited;
    std::unordered_set<int32_t> live;

    void Value(CInstance* inst, int32_t slot, const RValue* v, int depth)
    {
        // Deeper values would overflow the stack (see ROLLBACK_STACK_RESERVE); the writer drops them.
        if (!Rollback_StackHasRoom()) return;
        switch (RValue_Kind(v)) {
        case VALUE_ARRAY: {
            RefDynamicArrayOfRValue* a = v->pArray;
            // The insert fails for an array already seen, which also stops cycles.
            if (!a || static_cast<const void*>(a) == static_cast<const void*>(inst) || !visited.insert(a).second) return;
            for (int32_t k = 0; k < a->m_length; ++k) Value(inst, slot, &a->m_items[k], depth + 1);
            break;
        }
        case VALUE_OBJECT: {
            ZKObjectBase* o = v->pObj;
            if (!o || o->m_objectKind == OBJECT_KIND_INSTANCE || !visited.insert(o).second) return;
            // Members are checked under their own slot, while array items keep the slot of the
            // variable holding the array, so the warning names the innermost variable.
            for (const auto& [s, cell] : SortedVariables(o)) Value(inst, s, cell, depth + 1);
            break;
        }
        case VALUE_REF:
            if (!live.count(static_cast<int32_t>(v->v64 & 0xFFFFFFFF))) {
                const char* name = Variable_SlotName(slot);
                DebugConsole_Printf(
                    "Warning! Object referenced in variable '%s' does not exist in the current room. Likely caused by "
                    "creating the object in a different room. This reference will be replaced with 'undefined' in "
                    "Rollback state.\n",
                    name ? name : "");
            }
            break;
        default: break;
        }
    }
};
}  // namespace

// Only persistent instances have their variables checked, but every instance in the list counts as
// a valid target.
void Rollback_CheckReferences(const std::vector<CInstance*>& instances)
{
    RollbackRefCheck check;
    // Filled completely before the first check; otherwise a reference to an instance further down
    // the list would bring a false warning.
    for (CInstance* i : instances) check.live.insert(i->id);
    for (CInstance* i : instances) {
        if (!(i->m_flags & INSTANCE_PERSISTENT) || !i->m_vars) continue;
        std::vector<std::pair<int32_t, RValue*>> slots;
        i->m_vars->ForEach([&](const IntPtrMap::Entry& e) {
            if (Assigned(e.value)) slots.emplace_back(e.key, e.value);
        });
        for (const auto& [slot, cell] : slots) check.Value(i, slot, cell, 0);
    }
}
