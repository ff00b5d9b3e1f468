// Objects: registry, event tables with parent inheritance, and the OBJT chunk reader.
#include "Files/Object/Object_Class.h"
#include "Files/Physics/Physics_Main.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "Files/Code/Code_Main.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Run/GameData.h"
#include "Files/Runner/Runner_Log.h"
#include "Platform/Timing.h"

// Keeps the registry of object records and their event tables, and fills both from the object
// chunk. g_objects owns the records and g_objectByIndex mirrors it for quick lookup, so the
// functions that add, remove or clear records change both. OBJT_Load adds the records, then lets
// Object_Prepare link parents, copy inherited events and spread collision events, and last
// registers the internal object. Event runs go to the hook below when it is set, otherwise to the
// event's code record.
void (*g_pfnEventExecute)(int32_t codeIndex, CInstance* self, CInstance* other, int type, int number) = nullptr;

namespace {
std::map<int, std::unique_ptr<CObject>> g_objects;
// The records of g_objects by index (null where none), for the lookups of every event dispatch.
std::vector<CObject*> g_objectByIndex;
int g_internalObject = -1;  // index of "__ZKInternalObject__<index>", -1 until registered
int g_objectCount = 0;      // one past the highest index ever registered; a deletion never lowers it
constexpr const char* kInternalObjectPrefix = "__ZKInternalObject__";

inline uint32_t Rd32(const uint8_t* p) { uint32_t v; std::memcpy(&v, p, 4); return v; }
}  // namespace

void CEvent::Execute(CInstance* self, CInstance* other, int type, int number)
{
    if (g_pfnEventExecute) {
        // A set hook replaces the code run entirely. An event without code (codeIndex -1) is
        // dropped before it reaches the hook.
        if (codeIndex >= 0) g_pfnEventExecute(codeIndex, self, other, type, number);
        return;
    }
    if (code) Code_Execute(self, other, code.get(), nullptr);
}

CEvent* CObject::FindEvent(int type, int number)
{
    auto it = events.find(MakeEventKey(type, number));
    return it == events.end() ? nullptr : &it->second;
}

void Object_Init()
{
    g_objects.clear();
    g_objectByIndex.clear();
    g_internalObject = -1;
    g_objectCount = 0;
}
void Object_Free()
{
    g_objects.clear();
    g_objectByIndex.clear();
    g_internalObject = -1;
    g_objectCount = 0;
}
int Object_Count() { return static_cast<int>(g_objects.size()); }

CObject* Object_Find(int index)
{
    if (index >= 0) return static_cast<size_t>(index) < g_objectByIndex.size() ? g_objectByIndex[static_cast<size_t>(index)] : nullptr;
    auto it = g_objects.find(index);
    return it == g_objects.end() ? nullptr : it->second.get();
}

CObject* Object_Add(int index, const std::string& name)
{
    auto o = std::make_unique<CObject>();
    o->index = index;
    o->name = name;
    CObject* p = o.get();
    // A record already at this index is freed here, so a pointer to the old one must not be used
    // afterwards. The mirror below then takes the new address.
    g_objects[index] = std::move(o);
    if (index >= 0) {
        if (static_cast<size_t>(index) >= g_objectByIndex.size()) g_objectByIndex.resize(static_cast<size_t>(index) + 1, nullptr);
        g_objectByIndex[static_cast<size_t>(index)] = p;
    }
    g_objectCount = std::max(g_objectCount, index + 1);
    return p;
}

bool Object_Remove(int index)
{
    auto it = g_objects.find(index);
    // An object with instances stays: freeing it would leave each of them pointing at freed memory.
    if (it == g_objects.end() || !it->second->instances.empty()) return false;
    CObject* gone = it->second.get();
    // The links to the record are raw pointers and plain indices, so they are cut before it is
    // freed. Former children keep the events they inherited, since those are copies.
    for (auto& [i, o] : g_objects) {
        if (o->parent == gone) o->parent = nullptr;
        std::erase(o->children, index);
    }
    g_objects.erase(it);
    if (index >= 0) g_objectByIndex[static_cast<size_t>(index)] = nullptr;
    return true;
}

int Object_MaxIndex() { return g_objectCount; }

int Object_FindByName(const char* name)
{
    if (!name) return -1;
    constexpr int kBuckets = 512;
    for (int bucket = 0; bucket < kBuckets; ++bucket)
        for (int i = bucket; i < g_objectCount; i += kBuckets) {
            CObject* o = Object_Find(i);
            if (o && o->name == name) return i;
        }
    return -1;
}

int Object_RegisterInternal(int index)
{
    Object_Add(index, kInternalObjectPrefix + std::to_string(index));
    g_internalObject = index;
    return index;
}

int Object_InternalIndex()
{
    // The remembered index can outlive its record, because Object_Remove does not reset it; the
    // lookup catches that and a new one is registered.
    if (g_internalObject >= 0 && Object_Find(g_internalObject)) return g_internalObject;
    // A game without an object chunk (or objects made by hand) has none yet: it goes after them.
    return Object_RegisterInternal(Object_MaxIndex());
}

CInstance* Object_NewInternalInstance()
{
    auto* instance = new CInstance(0.0f, 0.0f, 0, Object_InternalIndex());
    instance->RemoveFromObjectList();
    return instance;
}

const char* Object_Name(int index)
{
    CObject* o = Object_Find(index);
    return o ? o->name.c_str() : "<undefined>";
}

CEvent* CObject::FindOwnEvent(int type, int number)
{
    CEvent* e = FindEvent(type, number);
    // Copies inherited from an ancestor keep that ancestor's index as owner, which tells them
    // apart. Copies spread from this object's own collision event carry its own index and so count
    // as own.
    return e && e->owner == index ? e : nullptr;
}

namespace {
// Inserts event under (collision, child) for every descendant of child that has no such key yet;
// a descendant that already has one keeps it, and so do its own descendants.
void SpreadCollision(CObject* o, int32_t childIndex, const CEvent& event, int depth)
{
    CObject* child = Object_Find(childIndex);
    if (!child || depth > static_cast<int>(g_objects.size())) return;
    auto key = MakeEventKey(EVENT_COLLISION, childIndex);
    if (o->events.count(key)) return;
    o->events.emplace(key, event);
    for (int32_t grandchild : child->children) SpreadCollision(o, grandchild, event, depth + 1);
}

void PrepareOne(CObject* o, int depth)
{
    if ((o->flags & OBJECT_PREPARED) || depth > static_cast<int>(g_objects.size())) return;
    // The parent goes first, because the entries it gains by spreading are copied down below. The
    // flag is set only at the end, so in a loop of parents it is the depth limit that stops the
    // recursion.
    if (o->parent && !(o->parent->flags & OBJECT_PREPARED)) PrepareOne(o->parent, depth + 1);
    // Collected before spreading, which inserts into the same table: walking and inserting at once
    // could take a fresh copy for a source.
    std::vector<std::pair<int32_t, CEvent>> collected;
    for (const auto& [key, event] : o->events) {
        // The type sits in the upper half of the key and the other object's index in the lower:
        // collision with object 7 is 0x400000007.
        if (static_cast<int>(key >> 32) != EVENT_COLLISION) continue;
        const int32_t other = static_cast<int32_t>(key & 0xFFFFFFFFu);
        CObject* q = Object_Find(other);
        if (q && !q->children.empty()) collected.emplace_back(other, event);
    }
    for (const auto& [other, event] : collected)
        for (int32_t child : Object_Find(other)->children) SpreadCollision(o, child, event, 0);
    // emplace leaves a key this object already has alone, so only missing collision entries come
    // down, and only those whose other object exists.
    if (o->parent) {
        for (const auto& [key, event] : o->parent->events)
            if (static_cast<int>(key >> 32) == EVENT_COLLISION &&
                Object_Find(static_cast<int32_t>(key & 0xFFFFFFFFu)))
                o->events.emplace(key, event);
    }
    o->flags |= OBJECT_PREPARED;
}
}  // namespace

void Object_Prepare()
{
    // A pass of its own: a parent may come later than its child in the map, and clearing it then
    // would drop the child already added.
    for (auto& [index, o] : g_objects) {
        o->children.clear();
        o->flags &= ~OBJECT_PREPARED;
    }
    for (auto& [index, o] : g_objects) {
        o->parent = (o->parentIndex >= 0 && o->parentIndex < 100000) ? Object_Find(o->parentIndex) : nullptr;
        if (o->parent == o.get()) o->parent = nullptr;
        if (o->parent) o->parent->children.push_back(index);
    }
    // Inherit: walk each object's parent chain; an object's own events win and the nearest
    // ancestor's event wins over farther ones. A chain longer than the object count is a loop
    // and stops there.
    for (auto& [index, o] : g_objects) {
        // It does not matter whether p has been filled already: what it inherited comes from
        // farther up the same chain, which this walk reaches next anyway.
        int guard = static_cast<int>(g_objects.size());
        for (CObject* p = o->parent; p && p != o.get() && guard-- > 0; p = p->parent)
            for (const auto& [key, ev] : p->events) o->events.emplace(key, ev);
    }
    for (auto& [index, o] : g_objects) PrepareOne(o.get(), 0);
}

// The body holds a count and then one file offset per object; the offsets count from the start of
// the game file, not of the body. An early return leaves the records added so far in the registry,
// without the linking of Object_Prepare.
bool OBJT_Load(const uint8_t* body, uint32_t size)
{
    if (size < 4) return GameData_Fail("OBJT", "body of %u bytes is too short", size);
    uint32_t count = Rd32(body);
    // Computed in 64 bits: a count of 0x40000000 times 4 would wrap to 0 in 32 bits and pass.
    if (static_cast<uint64_t>(count) * 4 + 4 > size) return GameData_Fail("OBJT", "count %u does not fit the chunk", count);
    const uint8_t* img = g_pGameFileBuffer;
    const uint8_t version = g_GameHeader.version;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t e = Rd32(body + 4 + 4 * i);
        if (e == 0) continue;
        if (!GameData_Range(e, 40)) return GameData_Fail("OBJT", "object %u at offset %u lies outside the file", i, e);
        const uint8_t* p = img + e;
        const char* name = GameData_Text(Rd32(p));
        CObject* o = Object_Add(static_cast<int>(i), name ? name : "");
        int32_t sprite = static_cast<int32_t>(Rd32(p + 4));
        // The top bit is dropped when the three bits below it are clear, so 0x80000005 becomes 5.
        // A stored -1 stays -1.
        if ((static_cast<uint32_t>(sprite) & 0x70000000u) == 0) sprite &= 0x7FFFFFFF;
        o->spriteIndex = static_cast<int32_t>(Rd32(p + 4)) == -1 ? -1 : sprite;
        if (!Rd32(p + 8)) o->flags &= ~OBJECT_VISIBLE;
        if (Rd32(p + 12)) o->flags |= OBJECT_MANAGED;
        if (Rd32(p + 16)) o->flags |= OBJECT_SOLID;
        o->depth = static_cast<int32_t>(Rd32(p + 20));
        if (Rd32(p + 24)) o->flags |= OBJECT_PERSISTENT;
        o->parentIndex = static_cast<int32_t>(Rd32(p + 28));
        o->maskIndex = static_cast<int32_t>(Rd32(p + 32));
        uint64_t block = e + 36ull;
        if (version >= 6 && !Physics_ReadObjectData(o, i, e, block)) return false;
        uint32_t types;
        if (!GameData_ReadU32(block, types) || !GameData_Range(block + 4, 4ull * types))
            return GameData_Fail("OBJT", "object %u: event block lies outside the file", i);
        // The position in this table is the event type, so list 4 holds collisions, whose number
        // is the other object's index.
        for (uint32_t t = 0; t < types; ++t) {
            uint32_t list = Rd32(img + block + 4 + 4 * t);
            uint32_t n;
            if (!GameData_ReadU32(list, n) || !GameData_Range(list + 4ull, 4ull * n))
                return GameData_Fail("OBJT", "object %u: event list of type %u lies outside the file", i, t);
            for (uint32_t k = 0; k < n; ++k) {
                uint32_t ev = Rd32(img + list + 4 + 4 * k);
                uint32_t number, actions, firstAction = 0;
                if (!GameData_ReadU32(ev, number) || !GameData_ReadU32(ev + 4ull, actions))
                    return GameData_Fail("OBJT", "object %u: event %u of type %u lies outside the file", i, k, t);
                CEvent event;
                event.owner = static_cast<int32_t>(i);
                // Only the first action is read. An event without actions keeps codeIndex -1 and
                // no code: it runs nothing, yet its entry still keeps an ancestor's event of the
                // same key from being inherited.
                if (actions > 0) {
                    uint32_t code;
                    if (!GameData_ReadU32(ev + 8ull, firstAction) || !GameData_ReadU32(firstAction + 32ull, code))
                        return GameData_Fail("OBJT", "object %u: action of event %u lies outside the file", i, number);
                    event.codeIndex = static_cast<int32_t>(code);
                    event.code.reset(CCode_Create(event.codeIndex, 0));
                }
                o->events[MakeEventKey(static_cast<int>(t), static_cast<int>(number))] = event;
            }
        }
    }
    const int64_t prepareStart = Timing_Microseconds();
    Object_Prepare();
    Log_Error("Collision Event time(microsecs)=%ld\n", static_cast<long>(Timing_Microseconds() - prepareStart));
    // The runtime's own object goes after the game's: its instances are the ones the runtime
    // makes for itself (script hosts, restored instances before they get their real object).
    Object_RegisterInternal(static_cast<int>(count));
    return true;
}
