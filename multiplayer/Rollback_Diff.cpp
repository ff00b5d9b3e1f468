// The comparison report of two game-state streams: the header lines, then instance by instance
// every built-in field and every variable, down through arrays, structs, methods and curves.
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "Files/Code/Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Sequence/AnimCurve.h"
#include "Files/Variable/VariableNames.h"
#include "Files/Variable/ZKObjectBase.h"
#include "Platform/Console.h"
#include "multiplayer/Rollback_Stream.h"

namespace {

// For printing only: 0x7F1234567890 appears as 0x34567890, so two different pointers may print
// alike.
uint32_t Low32(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// Compares one pair of instances and prints a line for each difference found. Instances handles
// the built-in fields and passes the variables to Maps; from there Values, Arrays and Objects call
// one another down through the data. The path p grows on the way and names the place: field x of a
// struct at index 2 of the variable list is varMap.list[2].varMap.x.
struct Diff {
    int index = 0;
    std::string name;
    // Shared by the Diffs of one report, so a value reached from several instances is recognised.
    // It holds the addresses of RValue cells, which must stay in place while the report runs.
    std::unordered_set<const void*>& seen;

    const char* N() const { return name.c_str(); }
    void Int(const std::string& p, int32_t a, int32_t b)
    {
        if (a != b) DebugConsole_Printf("Instance %d (%s) diff in %s: %d %d\n", index, N(), p.c_str(), a, b);
    }
    void UInt(const std::string& p, uint32_t a, uint32_t b)
    {
        if (a != b) DebugConsole_Printf("Instance %d (%s) diff in %s: %u %u\n", index, N(), p.c_str(), a, b);
    }
    void Float(const std::string& p, float a, float b)
    {
        // A NaN is reported even when both sides hold one, while 0.0 and -0.0 count as equal.
        if (a != b || std::isnan(a) || std::isnan(b))
            DebugConsole_Printf("Instance %d (%s) diff in %s: %f %f\n", index, N(), p.c_str(), static_cast<double>(a),
                                static_cast<double>(b));
    }
    void Bits(const std::string& p, uint64_t a, uint64_t b)
    {
        if (a != b) DebugConsole_Printf("Instance %d (%s) diff in %s: %lu %lu\n", index, N(), p.c_str(), a, b);
    }
    void Text(const std::string& p, const char* a, const char* b)
    {
        // A missing text and an empty one count as the same.
        a = a ? a : "";
        b = b ? b : "";
        if (std::strcmp(a, b) != 0) DebugConsole_Printf("Instance %d (%s) diff in %s: %s %s\n", index, N(), p.c_str(), a, b);
    }

    static std::vector<const IntPtrMap::Entry*> Slots(const ZKObjectBase* o)
    {
        std::vector<const IntPtrMap::Entry*> slots;
        // Pointers to the entries are collected in the order ForEach gives them, so the map must
        // not change while the list is in use.
        if (o && o->m_vars) o->m_vars->ForEach([&](const IntPtrMap::Entry& e) { slots.push_back(&e); });
        return slots;
    }

    void Maps(const std::string& p, const ZKObjectBase* a, const ZKObjectBase* b)
    {
        // Entries are paired by position, not by key. Where the keys differ, the two ids are
        // printed and the values are not compared; an extra entry on one side shifts the pairs
        // after it.
        const auto sa = Slots(a), sb = Slots(b);
        size_t i = 0, j = 0;
        int compared = 0;
        for (; i < sa.size() && j < sb.size(); ++i, ++j, ++compared) {
            const char* slotName = Variable_SlotName(sa[i]->key);
            const std::string path = p + "." + (slotName ? slotName : "");
            if (sa[i]->key == sb[j]->key) Values(path, sa[i]->value, sb[j]->value);
            else
                DebugConsole_Printf("Instance %d (%s) diff in variable ids %s: %d %d\n", index, N(), path.c_str(),
                                    sa[i]->key, sb[j]->key);
        }
        // With 3 entries against 2 the loop ends at i = 2 and the base has one left over. The line
        // then shows the low address bits of that entry against 0, so its numbers are addresses
        // and not counts.
        const bool baseHas = i < sa.size();
        const bool rollbackHas = baseHas ? false : (compared > 0 && j < sb.size());
        if (baseHas != rollbackHas)
            DebugConsole_Printf(
                "Diff in number of hashmap elements [%d]: orig iter state: %u rollback iter state: %u\n", index,
                baseHas ? Low32(sa[i]) : 0u, rollbackHas ? Low32(sb[j]) : 0u);
    }

    void VarMaps(const std::string& p, const ZKObjectBase* a, const ZKObjectBase* b)
    {
        // An object may have no map, so presence is compared first. Two objects without one pass
        // as equal here.
        const bool ha = a && a->m_vars, hb = b && b->m_vars;
        if (ha && hb) Maps(p + ".varMap", a, b);
        else if (ha != hb)
            DebugConsole_Printf("Instance %d (%s) diff in %s obj varmaps: 0x%x 0x%x\n", index, N(), p.c_str(),
                                ha ? Low32(a->m_vars) : 0u, hb ? Low32(b->m_vars) : 0u);
    }

    void Point(const std::string& p, const CCurvePoint* a, const CCurvePoint* b)
    {
        // The six fields share one path, so a line tells the point but not the field. Lines come
        // in the order in which the stream stores the floats.
        Float(p, a->posx, b->posx);
        Float(p, a->value, b->value);
        Float(p, a->bezierInX, b->bezierInX);
        Float(p, a->bezierInY, b->bezierInY);
        Float(p, a->bezierOutX, b->bezierOutX);
        Float(p, a->bezierOutY, b->bezierOutY);
    }
    void Channel(const std::string& p, const CAnimCurveChannel* a, const CAnimCurveChannel* b)
    {
        Text(p, a->Name(), b->Name());
        Int(p, a->type, b->type);
        Int(p, a->iterations, b->iterations);
        Int(p, static_cast<int32_t>(a->points.size()), static_cast<int32_t>(b->points.size()));
        // The differing counts were printed just above. Pairing by index needs equal counts, or
        // the loop would run past the shorter list.
        if (a->points.size() != b->points.size()) return;
        for (size_t k = 0; k < a->points.size(); ++k)
            Point(p + ".points[" + std::to_string(k) + "]", a->points[k], b->points[k]);
    }
    void Curve(const std::string& p, const CAnimCurve* a, const CAnimCurve* b)
    {
        Text(p, a->Name(), b->Name());
        Int(p, static_cast<int32_t>(a->channels.size()), static_cast<int32_t>(b->channels.size()));
        Int(p, a->fromDataFile ? 1 : 0, b->fromDataFile ? 1 : 0);
        // As with points, channels are compared one by one only when both curves have the same
        // number.
        if (a->channels.size() != b->channels.size()) return;
        for (size_t k = 0; k < a->channels.size(); ++k)
            Channel(p + ".channels[" + std::to_string(k) + "]", a->channels[k], b->channels[k]);
    }

    void Objects(const std::string& p, const RValue* va, const RValue* vb)
    {
        const ZKObjectBase* a = va->pObj;
        // Values goes on after most kind mismatches, so vb may hold something other than an
        // object, and its payload must not be taken for a pointer.
        const ZKObjectBase* b = RValue_Kind(vb) == VALUE_OBJECT ? vb->pObj : nullptr;
        // Both sides holding the very same object (an instance of the room) cannot differ.
        if (a == b) return;
        // One side is null or of another kind. The low address bits of both are printed, with 0
        // for the missing side.
        if (!a || !b) {
            DebugConsole_Printf("Instance %d (%s) diff in %s ojbs: %d %d\n", index, N(), p.c_str(),
                                static_cast<int>(Low32(a)), static_cast<int>(Low32(b)));
            return;
        }
        // Past this test both objects are of the same kind, which the casts below rely on.
        if (a->m_objectKind != b->m_objectKind) {
            DebugConsole_Printf("Instance %d (%s) diff in %s kind: %u %u\n", index, N(), p.c_str(),
                                static_cast<unsigned>(a->m_objectKind), static_cast<unsigned>(b->m_objectKind));
            return;
        }
        switch (a->m_objectKind) {
        case OBJECT_KIND_SCRIPTREF:
            BoundSelves(p, &static_cast<const CScriptRef*>(a)->m_boundSelf,
                        &static_cast<const CScriptRef*>(b)->m_boundSelf);
            break;
        case SEQ_KIND_CURVE: Curve(p, static_cast<const CAnimCurve*>(a), static_cast<const CAnimCurve*>(b)); break;
        case SEQ_KIND_CHANNEL:
            Channel(p, static_cast<const CAnimCurveChannel*>(a), static_cast<const CAnimCurveChannel*>(b));
            break;
        case SEQ_KIND_POINT: Point(p, static_cast<const CCurvePoint*>(a), static_cast<const CCurvePoint*>(b)); break;
        default: break;
        }
        // Reached for each object kind, as methods and curves can carry variables too. For a
        // struct this is the whole comparison, and two different instances of the room are also
        // compared by their variables.
        VarMaps(p, a, b);
    }

    // A method without a bound self has no self to compare (method_get_self gives nothing for
    // it): that side counts as undefined, never as a kind the report cannot name.
    void BoundSelves(const std::string& p, const RValue* a, const RValue* b)
    {
        const bool unsetA = RValue_Kind(a) == VALUE_UNSET, unsetB = RValue_Kind(b) == VALUE_UNSET;
        if (unsetA && unsetB) return;
        RValue none;
        RValue_SetUndefined(&none);
        none.flags = 0;
        Values(p, unsetA ? &none : a, unsetB ? &none : b);
        // none lives on the stack, and a later call may place its own at the same address. Left in
        // the set, that address would look like a value already visited.
        seen.erase(&none);
    }

    void Arrays(const std::string& p, const RValue* va, const RValue* vb)
    {
        const RefDynamicArrayOfRValue* a = va->pArray;
        // The same guard as in Objects: the payload is used as an array only if the kind says so.
        const RefDynamicArrayOfRValue* b = RValue_Kind(vb) == VALUE_ARRAY ? vb->pArray : nullptr;
        if (!a && !b) return;
        if (!a || !b) {
            DebugConsole_Printf("Instance %d (%s) diff in %s arrays: %d %d\n", index, N(), p.c_str(),
                                static_cast<int>(Low32(a)), static_cast<int>(Low32(b)));
            return;
        }
        // Arrays of different length are reported once and their elements are not compared.
        if (a->m_length != b->m_length) {
            DebugConsole_Printf("Instance %d (%s) diff in %s array lengths: %d %d\n", index, N(), p.c_str(), a->m_length,
                                b->m_length);
            return;
        }
        for (int32_t k = 0; k < a->m_length; ++k)
            Values(p + "[" + std::to_string(k) + "]", &a->m_items[k], &b->m_items[k]);
    }

    void Values(const std::string& p, const RValue* a, const RValue* b)
    {
        const uint32_t ka = RValue_Kind(a), kb = RValue_Kind(b);
        // The whole kind words are compared, so a difference in their other bits is reported too.
        // The switch below then follows the kind of the base side.
        if (a->kind != b->kind) {
            DebugConsole_Printf("Instance %d (%s) diff in kind of rvalues of %s: %d %d\n", index, N(), p.c_str(),
                                static_cast<int>(a->kind), static_cast<int>(b->kind));
            // A base string is not compared with a rollback value of another kind: its payload is no text.
            if (ka == VALUE_STRING && kb != VALUE_STRING) return;
        }
        // Cells are remembered, not the objects they hold. For an array whose first element is the
        // array itself, that element is visited once, leads to the array again, and is found in
        // the set the second time on both sides, which ends the recursion.
        const bool seenA = !seen.insert(a).second;
        const bool seenB = !seen.insert(b).second;
        if (seenA && seenB) return;
        // One side returns to a cell it has visited where the other reaches a new one. The
        // contents may look alike, but they are shared differently, and going further could run in
        // circles on one side.
        if (seenA != seenB) {
            DebugConsole_Printf(
                "Instance %d (%s) diff in graph structure: orig instance seen: %u rollback instance seens: %u\n", index,
                N(), seenA ? 1u : 0u, seenB ? 1u : 0u);
            return;
        }
        switch (ka) {
        // Reals are compared at float precision, so 16777217.0 and 16777216.0 count as equal.
        case VALUE_REAL: Float(p, static_cast<float>(a->val), static_cast<float>(b->val)); break;
        // Booleans are stored as doubles and compared as whole numbers.
        case VALUE_BOOL: Int(p, static_cast<int32_t>(a->val), static_cast<int32_t>(b->val)); break;
        case VALUE_INT32: Int(p, a->v32, b->v32); break;
        case VALUE_PTR:
        case VALUE_INT64:
        // These kinds are compared by their raw 64 bits. For an instance reference that includes
        // the fixed high bits, so the printed numbers are larger than the ids.
        case VALUE_REF: Bits(p, static_cast<uint64_t>(a->v64), static_cast<uint64_t>(b->v64)); break;
        case VALUE_STRING:
            Text(p, a->pRefString ? a->pRefString->m_text : nullptr, b->pRefString ? b->pRefString->m_text : nullptr);
            break;
        case VALUE_ARRAY: Arrays(p, a, b); break;
        case VALUE_OBJECT: Objects(p, a, b); break;
        case VALUE_UNDEFINED:
        case VALUE_NULL: break;
        // A slot never assigned (only instances of the room have them) holds nothing to compare.
        case VALUE_UNSET: break;
        default: Runtime_Error("Type unknown\n"); break;
        }
    }

    void Instances(const CInstance* a, const CInstance* b)
    {
        Int("i_objectindex", a->object_index, b->object_index);
        Int("i_spriteindex", a->sprite_index, b->sprite_index);
        const InstanceState& sa = a->m_state;
        const InstanceState& sb = b->m_state;
        // Float fields in the stream's order, with the colour and mask between the two runs.
        using Get = float (*)(const CInstance*);
        // Joins a label to a lambda that captures nothing and so converts to a plain function
        // pointer. A further float field needs just one more row, placed where the stream has it.
        struct FloatField {
            const char* name;
            Get get;
        };
        static const FloatField image[] = {
            {"i_sequencePos", [](const CInstance* i) { return i->m_state.sequenceHead; }},
            {"i_lastSequencePos", [](const CInstance* i) { return i->m_state.sequenceHeadPrevious; }},
            {"i_sequenceDir", [](const CInstance* i) { return i->m_state.sequenceDirection; }},
            {"i_imageindex", [](const CInstance* i) { return i->image_index; }},
            {"i_imagespeed", [](const CInstance* i) { return i->image_speed; }},
            {"i_imagescalex", [](const CInstance* i) { return i->m_state.image_xscale; }},
            {"i_imagescaley", [](const CInstance* i) { return i->m_state.image_yscale; }},
            {"i_imageangle", [](const CInstance* i) { return i->m_state.image_angle; }},
            {"i_imagealpha", [](const CInstance* i) { return i->m_state.image_alpha; }},
        };
        static const FloatField motion[] = {
            {"i_depth", [](const CInstance* i) { return i->depth; }},
            {"i_x", [](const CInstance* i) { return i->x; }},
            {"i_y", [](const CInstance* i) { return i->y; }},
            {"i_xstart", [](const CInstance* i) { return i->xstart; }},
            {"i_ystart", [](const CInstance* i) { return i->ystart; }},
            {"i_xprevious", [](const CInstance* i) { return i->xprevious; }},
            {"i_yprevious", [](const CInstance* i) { return i->yprevious; }},
            {"i_direction", [](const CInstance* i) { return i->m_state.direction; }},
            {"i_speed", [](const CInstance* i) { return i->m_state.speed; }},
            {"i_friction", [](const CInstance* i) { return i->m_state.friction; }},
            {"i_gravitydir", [](const CInstance* i) { return i->m_state.gravity_direction; }},
            {"i_gravity", [](const CInstance* i) { return i->m_state.gravity; }},
            {"i_hspeed", [](const CInstance* i) { return i->hspeed; }},
            {"i_vspeed", [](const CInstance* i) { return i->vspeed; }},
            {"i_bbox.left", [](const CInstance* i) { return i->bbox_left; }},
            {"i_bbox.right", [](const CInstance* i) { return i->bbox_right; }},
            {"i_bbox.top", [](const CInstance* i) { return i->bbox_top; }},
            {"i_bbox.bottom", [](const CInstance* i) { return i->bbox_bottom; }},
        };
        for (const FloatField& f : image) Float(f.name, f.get(a), f.get(b));
        UInt("i_imageblend", sa.image_blend, sb.image_blend);
        Int("i_maskindex", a->mask_index, b->mask_index);
        for (const FloatField& f : motion) Float(f.name, f.get(a), f.get(b));
        // Rollback_DiffStates has already compared the flags as a whole, so a changed persistent
        // bit shows up twice, there as a number and here by name.
        Int("persistent", (a->m_flags & INSTANCE_PERSISTENT) ? 1 : 0, (b->m_flags & INSTANCE_PERSISTENT) ? 1 : 0);
        // The 12 alarms share one label: lines come in index order, but the index itself is not
        // printed.
        for (int k = 0; k < 12; ++k) Int("timer[]", a->alarm[k], b->alarm[k]);
        const CInstancePathData* pa = sa.path;
        const CInstancePathData* pb = sb.path;
        // Path data is optional. Its fields are compared when both sides have it, and when one
        // side lacks it a single line says so.
        if (pa && pb) {
            Int("pPath->i_pathindex", pa->path_index, pb->path_index);
            Float("pPath->i_pathposition", pa->path_position, pb->path_position);
            Float("pPath->i_pathpositionprevious", pa->path_positionprevious, pb->path_positionprevious);
            Float("pPath->i_pathspeed", pa->path_speed, pb->path_speed);
            Float("pPath->i_pathscale", pa->path_scale, pb->path_scale);
            Float("pPath->i_pathorientation", pa->path_orientation, pb->path_orientation);
            Int("pPath->i_pathend", pa->path_endaction, pb->path_endaction);
            Float("pPath->i_pathxstart", pa->path_xstart, pb->path_xstart);
            Float("pPath->i_pathystart", pa->path_ystart, pb->path_ystart);
            Int("pPath->i_timelineindex", pa->timeline_index, pb->timeline_index);
            Float("pPath->i_timelineprevposition", pa->timeline_previous, pb->timeline_previous);
            Float("pPath->i_timelineposition", pa->timeline_position, pb->timeline_position);
            Float("pPath->i_timelinespeed", pa->timeline_speed, pb->timeline_speed);
        } else if (pa || pb) {
            DebugConsole_Printf("Diff in paths %d: orig path exists: %d rollback path exists: %d\n", index, pa ? 1 : 0,
                                pb ? 1 : 0);
        }
        Int("m_nMouseOver", a->m_mouseOver, b->m_mouseOver);
        Float("i_lastImageNumber", sa.frameCountCache, sb.frameCountCache);
        if (a->m_vars && b->m_vars) Maps("varMap", a, b);
        else if (a->m_vars || b->m_vars)
            DebugConsole_Printf("Diff in varMaps [%d]: orig varMap exists: %u rollback varMap exists: %u\n", index,
                                a->m_vars ? 1u : 0u, b->m_vars ? 1u : 0u);
    }
};

// Frame and room of a state, then its instance section read into copies.
bool ReadSide(const uint8_t* bytes, int32_t size, uint64_t* frame, std::vector<CInstance*>& copies)
{
    // The header takes 12 bytes, eight for the frame and four for the room, so a shorter state has
    // nothing to read.
    if (!bytes || size < 12) return false;
    // Two cursors go over the same bytes: check walks the section first, and r starts again at the
    // same place to build the copies. frame is set before the section is checked, so it can be
    // reported even if the section is refused.
    StreamReader check(bytes, static_cast<size_t>(size));
    *frame = check.Get<uint64_t>();
    check.Get<int32_t>();
    std::string error;
    std::vector<std::string> notices;
    const size_t section = check.pos;
    // No id list is passed (-1), so instance references keep their stored numbers. The false lets
    // a record name an object that this game does not have.
    if (!Rollback_CheckInstanceSection(check, -1, &error, false, &notices)) {
        DebugConsole_Printf("%s\n", error.c_str());
        return false;
    }
    // The report names each value it cannot rebuild and compares the rest.
    for (const std::string& notice : notices) DebugConsole_Printf("%s\n", notice.c_str());
    StreamReader r(bytes, static_cast<size_t>(size));
    r.pos = section;
    // On failure the copies read so far stay in the list, and the caller has to free them.
    return Rollback_ReadInstanceCopies(r, copies);
}

}  // namespace

void Rollback_DiffStates(const uint8_t* base, int32_t baseSize, const uint8_t* rollback, int32_t rollbackSize)
{
    DebugConsole_Printf("============= Diff =============\n");
    // A negative size counts as 0, so the byte loop does not run for it.
    const int32_t shorter = std::max(0, std::min(baseSize, rollbackSize));
    int32_t at = 0;
    while (at < shorter && base[at] == rollback[at]) ++at;
    // If one state is the beginning of the other, the position is the shorter length: 100 and 120
    // bytes with the same first 100 give 100. Two equal states of 100 bytes give 100 as well.
    DebugConsole_Printf("Diff at byte position %d\n", at);
    uint64_t frameA = 0, frameB = 0;
    std::vector<CInstance*> a, b;
    const bool readA = ReadSide(base, baseSize, &frameA, a);
    // Read even when the base side failed, so its own error and frame still appear in the report.
    const bool readB = ReadSide(rollback, rollbackSize, &frameB, b);
    if (frameA != frameB)
        DebugConsole_Printf("Diff in current frame: base: %llu rollback: %llu\n", static_cast<unsigned long long>(frameA),
                            static_cast<unsigned long long>(frameB));
    if (baseSize != rollbackSize) DebugConsole_Printf("Diff in state len: base: %d rollback: %d\n", baseSize, rollbackSize);
    if (readA && readB) {
        // Records are paired by position, so with different counts the pairs could be unrelated
        // instances; the counts are printed and the comparison stops there.
        if (a.size() != b.size()) {
            DebugConsole_Printf("Diff in number of instances: %d != %d\n", static_cast<int>(a.size()),
                                static_cast<int>(b.size()));
        } else {
            // One set for the whole report: an array shared by two instances on one side but
            // separate on the other is noticed when the second instance is compared.
            std::unordered_set<const void*> seen;
            for (size_t k = 0; k < a.size(); ++k) {
                // The label comes from the base side's object. If the rollback side has another
                // object, i_objectindex shows it.
                Diff d{static_cast<int>(k), Object_Name(a[k]->object_index), seen};
                d.UInt("m_Instflags", a[k]->m_flags, b[k]->m_flags);
                d.Instances(a[k], b[k]);
            }
        }
    }
    // Done whether or not the sides could be read, and after the comparison, because seen holds
    // addresses inside these copies.
    Rollback_DeleteCopies(a);
    Rollback_DeleteCopies(b);
    DebugConsole_Printf("=========== End Diff ===========\n");
}
