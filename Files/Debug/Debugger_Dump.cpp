// Debugger data dumps: the value record, the variable lists, the instance record, the room's
// instance list, the data-structure pages, the game state and the call stack.
#include <cstring>
#include <string>

#include "Files/Code/Array.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Code/VM.h"
#include "Files/Code/VM_Internal.h"
#include "Files/Debug/Debugger.h"
#include "Files/Debug/Debugger_Internal.h"
#include "Files/Graphics/DrawServices.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/WinMetro/StateManagerM.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/GameData.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Variable/VariableNames.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/ZKObjectBase.h"
#include "Platform/Console.h"

namespace {

// Writes a counted list: reserve the count, let body write entries and return how many.
template <typename F>
void CountedList(DebugBuffer& b, bool include, F body)
{
    // The count is known only after body has filtered its entries, so a zero goes out first and is
    // patched at this position afterwards. When include is false the zero stays, and the reader
    // sees an empty list rather than a missing one.
    const size_t at = b.Position();
    b.U32(0);
    if (!include) return;
    const uint32_t n = body();
    b.PatchU32(at, n);
}

// Calls f with the slot number and value cell of every occupied entry, in table order and not in
// slot order. A null object or one without a variable map counts as empty, so callers need no
// check of their own.
template <typename F>
void ForEachVar(ZKObjectBase* o, F f)
{
    if (!o || !o->m_vars) return;
    IntPtrMap* m = o->m_vars;
    // The loop runs over the capacity because occupied entries lie scattered through the table; a
    // hash of 0 marks an entry to pass over.
    for (int32_t i = 0; i < m->m_capacity; ++i) {
        auto& e = m->m_entries[i];
        if (e.hash == 0 || !e.value) continue;
        f(e.key, e.value);
    }
}

// Only F_F32 changes the encoding. F_U32 and F_S32 take the same branch in WriteBuiltin and put
// the same 32 bits in the buffer.
enum FieldType { F_F32, F_U32, F_S32 };
struct Field {
    const char* name;
    FieldType type;
};

// Looks the variable up by name, brings its value to a double and writes one four-byte field. An
// unknown name, a failed read or a kind that is not numeric gives 0, so the fields after it keep
// their offsets.
void WriteBuiltin(DebugBuffer& b, CInstance* inst, const Field& f)
{
    static_assert(sizeof(int) == 4, "");
    RValue v;
    // RValue_Free below runs on every path, also when no read took place, so v must hold a valid
    // value from the start.
    RValue_SetUndefined(&v);
    const int index = BuiltinVar_Find(f.name);
    double d = 0.0;
    if (index >= 0 && BuiltinVar_Get(inst, index, BUILTIN_VAR_NO_INDEX, &v)) {
        const uint32_t k = RValue_Kind(&v);
        // Reals and booleans share the val member. For 64-bit integers and references only the low
        // 32 bits count: 0x0000000100000005 becomes 5.
        if (k == VALUE_REAL || k == VALUE_BOOL) d = v.val;
        else if (k == VALUE_INT32) d = v.v32;
        else if (k == VALUE_INT64 || k == VALUE_REF) d = static_cast<double>(static_cast<int32_t>(v.v64));
    }
    RValue_Free(&v);
    // The integer form goes through int64 first because converting a negative double straight to
    // an unsigned type is undefined in C++. Thus -4 becomes 0xFFFFFFFC, and 4294967295 keeps all
    // its bits.
    if (f.type == F_F32) b.F32(static_cast<float>(d));
    else b.U32(static_cast<uint32_t>(static_cast<int32_t>(static_cast<int64_t>(d))));
}

// The names serve only for the lookup and are not sent, so the order of these tables is the
// record's layout. Adding, removing or moving an entry shifts every field after it for the reader.
const Field kFields1[] = {
    {"id", F_U32}, {"object_index", F_U32}, {"x", F_F32}, {"y", F_F32}, {"direction", F_F32}, {"friction", F_F32},
    {"gravity", F_F32}, {"gravity_direction", F_F32}, {"hspeed", F_F32}, {"vspeed", F_F32}, {"speed", F_F32},
    {"xprevious", F_F32}, {"yprevious", F_F32}, {"sprite_index", F_U32}, {"image_alpha", F_F32},
    {"image_angle", F_F32}, {"image_blend", F_U32}, {"image_index", F_F32}, {"image_number", F_U32},
    {"image_speed", F_F32}, {"image_xscale", F_F32}, {"image_yscale", F_F32},
};
const Field kFieldsPath[] = {
    {"path_index", F_U32}, {"path_position", F_F32}, {"path_positionprevious", F_F32}, {"path_endaction", F_U32},
    {"path_scale", F_F32}, {"path_speed", F_F32}, {"path_orientation", F_F32}, {"xstart", F_F32},
    {"ystart", F_F32}, {"persistent", F_U32}, {"depth", F_F32}, {"visible", F_U32}, {"mask_index", F_S32},
    {"solid", F_U32}, {"bbox_top", F_F32}, {"bbox_bottom", F_F32}, {"bbox_left", F_F32}, {"bbox_right", F_F32},
    {"sprite_width", F_F32}, {"sprite_height", F_F32}, {"sprite_xoffset", F_F32}, {"sprite_yoffset", F_F32},
};
// These 18 fields take 72 bytes whether or not the instance has a physics object;
// DebugDump_Instance writes zeros in their place when it has none.
const Field kFieldsPhysics[] = {
    {"phy_active", F_U32}, {"phy_fixed_rotation", F_U32}, {"phy_angular_velocity", F_F32},
    {"phy_linear_velocity_x", F_F32}, {"phy_linear_velocity_y", F_F32}, {"phy_speed_x", F_F32},
    {"phy_speed_y", F_F32}, {"phy_position_x", F_F32}, {"phy_position_y", F_F32}, {"phy_rotation", F_F32},
    {"phy_bullet", F_U32}, {"phy_com_x", F_F32}, {"phy_com_y", F_F32}, {"phy_dynamic", F_U32},
    {"phy_kinematic", F_U32}, {"phy_inertia", F_F32}, {"phy_mass", F_F32}, {"phy_sleeping", F_U32},
};
const Field kFieldsTimeLine[] = {
    {"timeline_index", F_U32}, {"timeline_running", F_U32}, {"timeline_speed", F_F32},
    {"timeline_position", F_F32}, {"timeline_loop", F_U32},
};

// Self or other of a frame: an instance by id, anything else as its value record.
void WriteSelfField(DebugBuffer& b, ZKObjectBase* o)
{
    // The kind check is what makes the downcast to CInstance valid. An instance is sent as its id
    // alone, with no value record after it.
    if (o && o->m_objectKind == OBJECT_KIND_INSTANCE) {
        b.U32(static_cast<uint32_t>(static_cast<CInstance*>(o)->id));
        return;
    }
    // This marker in place of an id tells the reader that a value record follows.
    b.U32(0xFFFFFFFFu);
    RValue v;
    // The value is put together by hand and only borrows the object, so there is no RValue_Free
    // for it here. A null object becomes an unset value.
    if (o) {
        v.pObj = o;
        v.flags = 0;
        v.kind = VALUE_OBJECT;
    } else {
        v.v64 = 0;
        v.flags = 0;
        v.kind = VALUE_UNSET;
    }
    DebugDump_WriteValue(b, &v);
}

// Writes one call-stack entry: code address, offset, self, other, the counted arguments and the
// counted locals. args may be null only when argc is 0 or less.
void WriteFrameRecord(DebugBuffer& b, VMProgram* program, int32_t offset, ZKObjectBase* self, ZKObjectBase* other,
                      const RValue* args, int32_t argc, ZKObjectBase* locals)
{
    // The address of the code words identifies the code to the reader; 0 stands for a frame
    // without a program or without words.
    b.U64(program && program->words ? static_cast<uint64_t>(reinterpret_cast<uintptr_t>(program->words)) : 0);
    b.U32(static_cast<uint32_t>(offset));
    WriteSelfField(b, self);
    WriteSelfField(b, other);
    // A negative count is written as 0, which matches the loop below, since that does not run for
    // it either.
    b.U32(static_cast<uint32_t>(argc < 0 ? 0 : argc));
    for (int32_t i = 0; i < argc; ++i) DebugDump_WriteValue(b, &args[i]);
    DebugDump_LocalVariables(b, locals, true);
}

// Frame positions are distances down from the top end of the stack block, so block + stackSize -
// frame is the address of the frame, and the arguments are found above it.
const RValue* ArgsOfRecord(VMExecRecord* r) { return VM_ArgsAbove(r->block + r->stackSize - r->st->frame); }

// A run's position: the instruction it is executing (for an outer run, the call that started the
// runs inside it), or the next one between instructions.
int32_t RunOffset(const VMExecRecord* r) { return r->curOffset >= 0 ? r->curOffset : r->st->pos; }

// Writes the arguments of the innermost function, then a counted list of frame records from its
// caller outwards. The innermost position, self, other and locals are left out because
// DebugDump_GameState has written them just before.
void CallStack(DebugBuffer& b, bool include)
{
    if (!include) {
        // All ones in place of the argument count means that the stack was not asked for, which
        // differs from a function called with 0 arguments.
        b.U32(0xFFFFFFFFu);
        return;
    }
    VMExecRecord* first = g_pVMCurrent;
    const int32_t argc = first ? first->st->argCount : 0;
    b.U32(static_cast<uint32_t>(argc));
    for (int32_t i = 0; i < argc; ++i) DebugDump_WriteValue(b, &ArgsOfRecord(first)[i]);
    CountedList(b, true, [&]() {
        uint32_t n = 0;
        // Runs nest, so the walk has two levels: the frames inside one run, then the run outside
        // it.
        for (VMExecRecord* r = first; r; r = r->outer) {
            // An outer run's current function is described by its live state and not by a saved
            // frame, so it gets its record here, before the frames below it are followed.
            if (r != first) {
                WriteFrameRecord(b, r->st->program, RunOffset(r), r->st->self, r->st->other, ArgsOfRecord(r), r->st->argCount, r->st->locals);
                ++n;
            }
            // Each frame links to its caller's, whose state is the caller's function.
            int32_t rel = r->st->frame;
            // The walk takes at most 100 steps in each run, so links that form a circle still end.
            // rel must also stay within the block before it is turned into an address.
            for (int k = 0; k < 100 && rel >= 0 && rel <= r->stackSize; ++k) {
                VMCallFrame f;
                // The frame is copied out instead of being read through a cast pointer, so its
                // alignment within the block does not matter.
                std::memcpy(&f, r->block + r->stackSize - rel, sizeof f);
                // A frame without its marker means a damaged stack: the walk ends there.
                const int32_t callerRel = VM_CallerFrame(rel, f.callerFrame);
                if (f.marker != VM_FRAME_MARKER || callerRel < 0 || callerRel > r->stackSize) break;
                // f supplies only the link; the record is made from c, the caller's frame. The
                // walk stops at a frame whose state has no program.
                VMCallFrame c;
                std::memcpy(&c, r->block + r->stackSize - callerRel, sizeof c);
                if (c.marker != VM_FRAME_MARKER || !c.state.program) break;
                // The caller's arguments lie right above its frame, inside the block.
                const RValue* args = callerRel >= static_cast<int32_t>(sizeof(VMCallFrame))
                                         ? VM_ArgsAbove(r->block + r->stackSize - callerRel)
                                         : nullptr;
                // Without an args pointer the count is forced to 0, so WriteFrameRecord does not
                // read through null.
                WriteFrameRecord(b, c.state.program, c.state.pos, c.state.self, c.state.other, args,
                                 args ? c.state.argCount : 0, c.state.locals);
                ++n;
                rel = callerRel;
            }
        }
        return n;
    });
}

// The ids of the texture-table entries in use, ascending, then {surface id, texture id} of
// every surface in the surface map's order; both counts lead.
void TexturesAndSurfaces(DebugBuffer& b, bool include)
{
    // Both counts lie side by side ahead of the two lists: textures at this position, surfaces
    // four bytes on. They are patched once both lists are written, and stay 0 when the section is
    // not asked for.
    const size_t at = b.Position();
    b.U32(0);
    b.U32(0);
    if (!include) return;
    uint32_t textures = 0;
    const int32_t count = Texture_Count();
    for (int32_t id = 0; id < count; ++id) {
        // Ids of unused entries are passed over, so the patched count can be lower than
        // Texture_Count().
        if (!Texture_GetEntry(id)) continue;
        b.S32(id);
        ++textures;
    }
    struct Surfaces {
        DebugBuffer* b;
        uint32_t n;
    } surfaces{&b, 0};
    // The lambda captures nothing; the buffer and the running count reach it through the context
    // pointer.
    GR_Surface_Visit(
        [](const CSurface& s, void* context) {
            auto* out = static_cast<Surfaces*>(context);
            out->b->S32(s.id);
            out->b->S32(s.texture);
            ++out->n;
        },
        &surfaces);
    b.PatchU32(at, textures);
    b.PatchU32(at + 4, surfaces.n);
}

// u32 38, the 35 render states 1 to 35, the draw colour word (alpha in the top byte), the draw
// alpha as 0-255 and a zero word; u32 0 alone when not asked for.
void RenderStates(DebugBuffer& b, bool include)
{
    if (!include) {
        b.U32(0);
        return;
    }
    // The 38 is 35 states plus the colour, alpha and zero words. It is fixed here while the byte
    // count below follows n, so the two agree only while DumpStates returns 35.
    b.U32(38);
    uint8_t states[RENDER_STATE_COUNT * 4] = {};
    const int n = g_RenderStateManager.DumpStates(states);
    b.Bytes(states, static_cast<size_t>(n) * 4);
    const uint32_t colour = Draw_GetColour();
    b.U32(colour);
    b.U32(static_cast<uint32_t>(g_DrawState.alpha));
    b.U32(0);
}

}  // namespace

// Writes the kind word and then a payload whose size depends on the kind. A real takes 12 bytes in
// all, a 32-bit integer 8, and a kind without a case below just the 4 of its kind word.
void DebugDump_WriteValue(DebugBuffer& b, const RValue* v)
{
    // The kind goes out with its top four bits intact, while the switch masks them off. A reader
    // must apply the same mask to choose the payload.
    b.U32(v->kind);
    switch (v->kind & 0x0FFFFFFFu) {
    case VALUE_REAL:
    case VALUE_BOOL: b.F64(v->val); break;
    case VALUE_STRING: {
        const char* text = v->pRefString ? v->pRefString->m_text : nullptr;
        // The 6 is the length of "<null>", the text sent for a missing string. Length and bytes
        // both include the terminator: "abc" is sent as 4 followed by four bytes.
        const size_t n = text ? std::strlen(text) : 6;
        b.U32(static_cast<uint32_t>(n + 1));
        b.Bytes(text ? text : "<null>", n + 1);
        break;
    }
    // These kinds are sent as their raw 64 bits; the elements of an array are not expanded here.
    case VALUE_ARRAY:
    case VALUE_PTR:
    case VALUE_INT64:
    case VALUE_REF: b.U64(static_cast<uint64_t>(v->v64)); break;
    case VALUE_OBJECT:
        // The address acts as the object's identity and its kind follows, with 0 for a null
        // object. The object's variables are not part of the record.
        b.U64(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(v->pObj)));
        b.S32(v->pObj ? v->pObj->m_objectKind : 0);
        break;
    case VALUE_INT32: b.S32(v->v32); break;
    default: break;
    }
}

void DebugDump_GlobalVariables(DebugBuffer& b, bool include)
{
    CountedList(b, include && g_pGlobalObject, [&]() {
        uint32_t n = 0;
        ForEachVar(g_pGlobalObject, [&](int32_t slot, RValue* cell) {
            const uint32_t k = RValue_Kind(cell);
            // Entries are rejected before anything is written or counted, so the count matches
            // what is sent. Slots below the base are left out because the subtraction below would
            // make them negative.
            if (k == VALUE_UNSET || slot < VARIABLE_SLOT_BASE) return;
            // Null objects, script references and containers are left out of the global list.
            if (k == VALUE_OBJECT && (!cell->pObj || cell->pObj->m_objectKind == OBJECT_KIND_SCRIPTREF ||
                                      cell->pObj->m_objectKind == OBJECT_KIND_CONTAINER))
                return;
            // Globals are numbered from the base, so slot VARIABLE_SLOT_BASE + 7 is sent as 7. The
            // instance and local lists send the slot unchanged.
            b.S32(slot - VARIABLE_SLOT_BASE);
            DebugDump_WriteValue(b, cell);
            ++n;
        });
        return n;
    });
}

void DebugDump_InstanceVariables(DebugBuffer& b, ZKObjectBase* instance, bool include)
{
    CountedList(b, include && instance, [&]() {
        uint32_t n = 0;
        ForEachVar(instance, [&](int32_t slot, RValue* cell) {
            if (RValue_Kind(cell) == VALUE_UNSET) return;
            // The tool already has names for slots below this limit, so the number is enough. From
            // the limit on, -1 replaces the number and the name follows: with 200 names sent the
            // limit is 100200, and slot 100250 travels by name.
            if (slot < g_DebugKnownSlotLimit) {
                b.S32(slot);
            } else {
                b.S32(-1);
                const char* name = Variable_SlotName(slot);
                const char* text = name ? name : "<unknown variable>";
                b.U32(static_cast<uint32_t>(std::strlen(text) + 1));
                b.Bytes(text, std::strlen(text) + 1);
            }
            DebugDump_WriteValue(b, cell);
            ++n;
        });
        return n;
    });
}

void DebugDump_LocalVariables(DebugBuffer& b, ZKObjectBase* locals, bool include)
{
    CountedList(b, include && locals, [&]() {
        uint32_t n = 0;
        // Locals have no filter: unset cells are written and counted too.
        ForEachVar(locals, [&](int32_t slot, RValue* cell) {
            b.S32(slot);
            DebugDump_WriteValue(b, cell);
            ++n;
        });
        return n;
    });
}

// Lists the struct's own variables first and then those of each prototype up the chain, by name
// and without slot numbers. A name present on two levels is sent twice, the nearer one first.
void DebugDump_StructVariables(DebugBuffer& b, ZKObjectBase* object, bool include)
{
    CountedList(b, include && object, [&]() {
        uint32_t n = 0;
        // The chain ends: static_set refuses a prototype that would hold the struct itself.
        for (ZKObjectBase* o = object; o; o = o->m_prototype) {
            // An object without variables is passed over and does not end the walk, since its
            // prototype may still have some. The same goes for the two class names below.
            if (!o->m_vars) continue;
            if (o->m_className && (std::strcmp(o->m_className, "[[Instance]]") == 0 ||
                                   std::strcmp(o->m_className, "[[Method]]") == 0))
                continue;
            ForEachVar(o, [&](int32_t slot, RValue* cell) {
                if (cell->kind == VALUE_UNSET) return;
                const char* name = Variable_SlotName(slot);
                const char* text = name ? name : "<unknown variable>";
                b.U32(static_cast<uint32_t>(std::strlen(text) + 1));
                b.Bytes(text, std::strlen(text) + 1);
                if (RValue_Kind(cell) == VALUE_OBJECT && ZKObjectBase_IsProperty(cell->pObj)) {
                    RValue read;
                    RValue_SetUndefined(&read);
                    // The property may sit on a prototype, but it is read against the struct that
                    // was asked for, and the value read is sent in place of the property object.
                    Property_Get(cell->pObj, object, &read, ARRAY_INDEX_NONE);
                    DebugDump_WriteValue(b, &read);
                    RValue_Free(&read);
                } else {
                    DebugDump_WriteValue(b, cell);
                }
                ++n;
            });
        }
        return n;
    });
}

// The numeric part is 79 four-byte fields: 22, then 12 alarms, 22, 18 for physics and 5 for the
// timeline. The optional layer, the sequence value and the variable list come after them. inst
// must not be null.
void DebugDump_Instance(DebugBuffer& b, CInstance* inst)
{
    for (const Field& f : kFields1) WriteBuiltin(b, inst, f);
    for (int a = 0; a < 12; ++a) b.U32(static_cast<uint32_t>(inst->GetAlarm(a)));
    for (const Field& f : kFieldsPath) WriteBuiltin(b, inst, f);
    if (inst->m_pPhysicsObject) {
        for (const Field& f : kFieldsPhysics) WriteBuiltin(b, inst, f);
    } else {
        for (size_t i = 0; i < sizeof kFieldsPhysics / sizeof kFieldsPhysics[0]; ++i) b.U32(0);
    }
    for (const Field& f : kFieldsTimeLine) WriteBuiltin(b, inst, f);
    // This field is present only for such games and nothing in the record marks it, so the reader
    // must know the setting to find what follows.
    if (g_bMajorVersion2) WriteBuiltin(b, inst, {"layer", F_F32});
    // The sequence instance that drives it, as sequence_instance gives it (undefined for none).
    RValue sequence;
    RValue_SetUndefined(&sequence);
    const int index = BuiltinVar_Find("sequence_instance");
    // A failed lookup or read resets the value to undefined, so a sequence record is written in
    // either case.
    if (index < 0 || !BuiltinVar_Get(inst, index, BUILTIN_VAR_NO_INDEX, &sequence)) RValue_SetUndefined(&sequence);
    DebugDump_WriteValue(b, &sequence);
    RValue_Free(&sequence);
    DebugDump_InstanceVariables(b, inst, true);
}

void DebugDump_InstanceList(DebugBuffer& b, bool include)
{
    CountedList(b, include, [&]() {
        uint32_t n = 0;
        // Without a current room the list is still written, with a count of 0.
        if (!g_RunRoom) return n;
        for (CInstance* i : g_RunRoom->active) {
            if (!i) continue;
            b.U32(static_cast<uint32_t>(i->id));
            b.U32(static_cast<uint32_t>(i->object_index));
            ++n;
        }
        return n;
    });
}

// ---- data structures ----

namespace {

// Writes the total and the page's count, and returns the count. A negative start asks for
// everything and succeeds up to 50 elements; with 80 the count is 0 and the total tells the reader
// to ask by page. Otherwise a page holds up to 50: total 120 with start 100 gives 20.
int32_t PageHeader(DebugBuffer& b, int32_t total, int32_t* start)
{
    int32_t count;
    // start is reset for the caller too, which goes on to use it as an index.
    if (*start < 0) {
        *start = 0;
        count = total <= 50 ? total : 0;
    } else {
        count = total - *start;
        if (count > 50) count = 50;
    }
    b.U32(static_cast<uint32_t>(total));
    b.U32(static_cast<uint32_t>(count));
    return count;
}

// Fetches only the second of the two counts, so each function passed in must accept null for the
// first.
int TableLength(int (*counts)(int*, int*))
{
    int used = 0;
    counts(nullptr, &used);
    return used;
}

}  // namespace

// The order here is list, stack, map, queue, priority, grid. It differs from the kind numbers of
// DebugDump_Ds, where 1 is the map and 2 the stack.
void DebugDump_DsCounts(DebugBuffer& b)
{
    b.U32(static_cast<uint32_t>(TableLength(DsList_GetResourceCounts)));
    b.U32(static_cast<uint32_t>(TableLength(DsStack_GetResourceCounts)));
    b.U32(static_cast<uint32_t>(TableLength(DsMap_GetResourceCounts)));
    b.U32(static_cast<uint32_t>(TableLength(DsQueue_GetResourceCounts)));
    b.U32(static_cast<uint32_t>(TableLength(DsPriority_GetResourceCounts)));
    b.U32(static_cast<uint32_t>(TableLength(DsGrid_GetResourceCounts)));
}

void DebugDump_Ds(DebugBuffer& b, uint32_t kind, int32_t index, int32_t start)
{
    // A case that finds its structure writes it and returns; one that does not breaks out to the
    // all-ones word at the end. An unknown kind writes nothing at all.
    switch (kind) {
    case 0: {
        CDS_List* l = index >= 0 ? DsList_Find(index) : nullptr;
        if (!l) break;
        const int32_t count = PageHeader(b, l->m_Count, &start);
        for (int32_t i = 0; i < count; ++i) DebugDump_WriteValue(b, &l->m_pItems[start + i]);
        return;
    }
    case 1: {
        // The lock is held until the last node is written, as the walk follows links between the
        // nodes. Both ways out of this case must release it.
        DsMutex_Lock();
        CDS_Map* m = index >= 0 ? DsMap_Get(index) : nullptr;
        if (!m) {
            DsMutex_Unlock();
            break;
        }
        const int32_t count = PageHeader(b, m->Size(), &start);
        CHashNode* node = count > 0 ? m->FirstNode() : nullptr;
        // The map is walked from its first node, so reaching a page costs start steps.
        for (int32_t i = 0; i < start && node; ++i) node = m->NextNode(node);
        for (int32_t i = 0; i < count; ++i) {
            if (!node || !node->entry) {
                DebugConsole_Printf("GetDSMap ERROR: mapSize=%d startIndex=%d count=%d\n", m->Size(), start, count);
                if (node) node = m->NextNode(node);
                continue;
            }
            DebugDump_WriteValue(b, &node->entry->key);
            DebugDump_WriteValue(b, &node->entry->value);
            node = m->NextNode(node);
        }
        DsMutex_Unlock();
        return;
    }
    case 2: {
        CDS_Stack* s = index >= 0 ? DsStack_Get(index) : nullptr;
        if (!s) break;
        const int32_t count = PageHeader(b, s->m_Count, &start);
        // Pages count from the top of the stack: with 5 items, start 0 begins at index 4 and goes
        // down.
        for (int32_t i = 0; i < count; ++i) DebugDump_WriteValue(b, &s->m_pItems[s->m_Count - 1 - start - i]);
        return;
    }
    case 3: {
        CDS_Queue* q = index >= 0 ? DsQueue_Get(index) : nullptr;
        if (!q) break;
        const int32_t count = PageHeader(b, q->m_Tail - q->m_Head, &start);
        // The queue's items lie between m_Head and m_Tail, so offsets count from the head: with
        // head 3, start 2 begins at index 5.
        for (int32_t i = 0; i < count; ++i) DebugDump_WriteValue(b, &q->m_pItems[q->m_Head + start + i]);
        return;
    }
    case 4: {
        CDS_Priority* p = index >= 0 ? DsPriority_Get(index) : nullptr;
        if (!p) break;
        const int32_t count = PageHeader(b, p->m_Count, &start);
        for (int32_t i = 0; i < count; ++i) {
            DebugDump_WriteValue(b, &p->m_pValues[start + i]);
            // The priority follows its value as a bare double, without a kind word.
            b.F64(p->m_pPriorities[start + i].val);
        }
        return;
    }
    case 5: {
        CDS_Grid* g = index >= 0 ? DsGrid_Get(index) : nullptr;
        if (!g) break;
        // Grids do not use PageHeader: width, height and a column count lead, and start is a
        // column number.
        b.U32(static_cast<uint32_t>(g->m_Width));
        b.U32(static_cast<uint32_t>(g->m_Height));
        int32_t columns;
        int32_t first = start;
        // A start of 0 or more sends that one column. A negative start sends the whole grid up to
        // 400 cells: 20 by 20 goes out in full, while 21 by 20 sends 0 columns.
        if (start >= 0) {
            columns = 1;
        } else {
            first = 0;
            columns = static_cast<int64_t>(g->m_Width) * g->m_Height <= 400 ? g->m_Width : 0;
        }
        b.U32(static_cast<uint32_t>(columns));
        for (int32_t c = 0; c < columns; ++c) {
            const int32_t x = first + c;
            for (int32_t y = 0; y < g->m_Height; ++y) {
                // A column outside the grid is sent as undefined cells, never read.
                if (x < g->m_Width) {
                    // Cells are stored row by row but sent column by column: in a grid 10 wide,
                    // column 3 of row 2 is cell 23.
                    DebugDump_WriteValue(b, &g->m_pCells[x + static_cast<int64_t>(y) * g->m_Width]);
                } else {
                    RValue u;
                    RValue_SetUndefined(&u);
                    DebugDump_WriteValue(b, &u);
                }
            }
        }
        return;
    }
    default: return;
    }
    b.U32(0xFFFFFFFFu);
}

// Replaces one element and returns whether it was found. element counts as in DebugDump_Ds: from
// the top of a stack, from the head of a queue, in walking order for a map, by column for a grid.
// Only grids use row.
bool Debug_SetDsElement(uint32_t kind, int32_t index, int32_t element, int32_t row, const RValue* value)
{
    if (index < 0 || element < 0) return false;
    RValue* cell = nullptr;
    switch (kind) {
    case 0: {
        CDS_List* l = DsList_Find(index);
        if (l && element < l->m_Count) cell = &l->m_pItems[element];
        break;
    }
    // The map case makes its own replacement and returns, because that has to happen before the
    // lock is released. The key is kept; an element past the last node gives false.
    case 1: {
        DsMutex_Lock();
        CDS_Map* m = DsMap_Get(index);
        CHashNode* node = m ? m->FirstNode() : nullptr;
        for (int32_t i = 0; i < element && node; ++i) node = m->NextNode(node);
        bool ok = false;
        if (node && node->entry) {
            RValue_Free(&node->entry->value);
            RValue_CopyConstruct(&node->entry->value, value);
            ok = true;
        }
        DsMutex_Unlock();
        return ok;
    }
    case 2: {
        CDS_Stack* s = DsStack_Get(index);
        if (s && element < s->m_Count) cell = &s->m_pItems[s->m_Count - 1 - element];
        break;
    }
    case 3: {
        CDS_Queue* q = DsQueue_Get(index);
        if (q && element < q->m_Tail - q->m_Head) cell = &q->m_pItems[q->m_Head + element];
        break;
    }
    case 4: {
        CDS_Priority* p = DsPriority_Get(index);
        // Only the value is replaced; its priority stays as it was.
        if (p && element < p->m_Count) cell = &p->m_pValues[element];
        break;
    }
    case 5: {
        CDS_Grid* g = DsGrid_Get(index);
        if (g && row >= 0 && element < g->m_Width && row < g->m_Height)
            cell = &g->m_pCells[element + static_cast<int64_t>(row) * g->m_Width];
        break;
    }
    default: break;
    }
    if (!cell) return false;
    // The old content is released before the new one is copied in, so value must not point at the
    // cell itself.
    RValue_Free(cell);
    RValue_CopyConstruct(cell, value);
    return true;
}

// ---- game state ----

namespace {
std::string g_pendingError;
}

// Keeps only the latest text: a second error replaces one not yet sent, and null clears it.
void Debug_SetPendingError(const char* text) { g_pendingError = text ? text : ""; }

void DebugDump_PendingError(DebugBuffer& b)
{
    // The size includes the terminator, so no pending error is sent as length 1 and one zero byte.
    b.U32(static_cast<uint32_t>(g_pendingError.size() + 1));
    b.Bytes(g_pendingError.c_str(), g_pendingError.size() + 1);
    // Clearing the text after it is written means each error is reported once.
    g_pendingError.clear();
}

// Writes the sections in a fixed order. Bits 0x01 to 0x40 choose instances, render states,
// textures, globals, locals, the self instance and the call stack; a section not chosen still
// leaves its placeholder, so the reader can follow the layout.
void DebugDump_GameState(DebugBuffer& b, uint32_t flags)
{
    VMExecRecord* r = g_pVMCurrent;
    if (r) {
        b.U64(r->st->program && r->st->program->words ? static_cast<uint64_t>(reinterpret_cast<uintptr_t>(r->st->program->words)) : 0);
        b.U32(static_cast<uint32_t>(RunOffset(r)));
        WriteSelfField(b, r->st->self);
        WriteSelfField(b, r->st->other);
        DebugDump_LocalVariables(b, r->st->locals, (flags & 0x10) != 0);
        // The word before the instance record says whether it is there. It is 0 when the flag is
        // clear and also when self is not an instance.
        if ((flags & 0x20) && r->st->self && r->st->self->m_objectKind == OBJECT_KIND_INSTANCE) {
            b.U32(1);
            DebugDump_Instance(b, static_cast<CInstance*>(r->st->self));
        } else {
            b.U32(0);
        }
        CallStack(b, (flags & 0x40) != 0);
    } else {
        // With no run active, all ones takes the place of the code address, and the global
        // variables follow at once: there is no position, locals, instance or call stack.
        b.U64(0xFFFFFFFFFFFFFFFFull);
    }
    DebugDump_GlobalVariables(b, (flags & 0x08) != 0);
    DebugDump_ConsoleText(b);
    DebugDump_DsCounts(b);
    DebugDump_InstanceList(b, (flags & 0x01) != 0);
    RenderStates(b, (flags & 0x02) != 0);
    TexturesAndSurfaces(b, (flags & 0x04) != 0);
    DebugDump_PendingError(b);
}

// Uses the same flag bits for a shorter set of sections. It does not write the pending error,
// which therefore stays for the next full dump.
void DebugDump_GameStateBrief(DebugBuffer& b, uint32_t flags)
{
    DebugDump_GlobalVariables(b, (flags & 0x08) != 0);
    DebugDump_DsCounts(b);
    DebugDump_InstanceList(b, (flags & 0x01) != 0);
}
