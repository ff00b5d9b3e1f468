// Per-event object lists and collision pairs.
#include "Files/Object/Object_Lists.h"

#include <algorithm>

#include "Files/Object/Object_Class.h"
#include "Files/Run/GameData.h"
#include "Platform/Console.h"
#include "Platform/Timing.h"

namespace {
// Builds, for each event type and number, the list of object indices that have that event, and
// gathers the collision events into one set of object pairs. ObjectLists_Init does the whole
// build: the lists come from asking each object through FindEvent, while the pairs and collider
// flags come from walking each object's event table in CreateColPairs. The results are snapshots
// held in these globals, so they must be built again after objects or events change.
// ObjectLists_Free drops them.
std::vector<int32_t> g_lists[OBJECT_LIST_TYPES][OBJECT_LIST_NUMBERS];
std::unordered_set<uint64_t> g_pairs;
int g_colliderCount = 0;
const std::vector<int32_t> g_empty;

int MaxObjectIndex() { return Object_MaxIndex(); }

void BuildSingle(int type)
{
    // All numbers of the type are cleared, though only number 0 is filled.
    for (auto& l : g_lists[type]) l.clear();
    const int n = MaxObjectIndex();
    for (int i = 0; i < n; ++i) {
        CObject* o = Object_Find(i);
        if (o && o->FindEvent(type, 0)) g_lists[type][0].push_back(i);
    }
}
}  // namespace

void ObjectLists_BuildType(int type, int maxNumber)
{
    if (type < 0 || type >= OBJECT_LIST_TYPES) return;
    for (auto& l : g_lists[type]) l.clear();
    const int n = MaxObjectIndex();
    // maxNumber is inclusive: 12 fills lists 0 to 12. The inner loop runs upwards, which keeps
    // each list in ascending object index.
    for (int number = 0; number <= maxNumber && number < OBJECT_LIST_NUMBERS; ++number)
        for (int i = 0; i < n; ++i) {
            CObject* o = Object_Find(i);
            if (o && o->FindEvent(type, number)) g_lists[type][number].push_back(i);
        }
}

void ObjectLists_Init()
{
    BuildSingle(EVENT_CREATE);
    BuildSingle(EVENT_DESTROY);
    ObjectLists_BuildType(EVENT_ALARM, 12);
    ObjectLists_BuildType(EVENT_STEP, 16);
    // The number of a collision event is the other object's index, so these lists stay empty and
    // CreateColPairs handles the type.
    for (auto& l : g_lists[EVENT_COLLISION]) l.clear();
    ObjectLists_BuildType(EVENT_KEYBOARD, 128);
    ObjectLists_BuildType(EVENT_MOUSE, 128);
    ObjectLists_BuildType(EVENT_OTHER, 128);
    ObjectLists_BuildType(EVENT_DRAW, 77);
    ObjectLists_BuildType(9, 128);
    ObjectLists_BuildType(10, 128);
    ObjectLists_BuildType(13, 128);
    BuildSingle(EVENT_PRECREATE);
    CreateColPairs();
}

void CreateColPairs()
{
    const int64_t start = Timing_Microseconds();
    const int n = MaxObjectIndex();
    // Pairs are wanted when this header bit is set or when at least one object is managed or uses
    // physics. Otherwise only the collider flags are set and the count stays 0.
    bool wantPairs = (g_GameHeader.featureBits >> 57) & 1;
    for (int i = 0; i < n && !wantPairs; ++i) {
        CObject* o = Object_Find(i);
        wantPairs = o && ((o->flags & OBJECT_MANAGED) || o->usesPhysics);
    }
    g_colliderCount = 0;
    for (int i = 0; i < n; ++i) {
        CObject* o = Object_Find(i);
        if (!o) continue;
        bool counted = false;
        for (const auto& [key, event] : o->events) {
            // An event key holds the type in its upper 32 bits and the number in its lower 32.
            if (static_cast<int>(key >> 32) != EVENT_COLLISION) continue;
            const int other = static_cast<int32_t>(key & 0xFFFFFFFFu);
            o->flags |= OBJECT_COLLIDER;
            if (wantPairs && !counted) {
                ++g_colliderCount;
                counted = true;
            }
            if (CObject* q = Object_Find(other)) {
                q->flags |= OBJECT_COLLIDER;
                if (wantPairs) {
                    // Ordering the two indices makes the key symmetric: object 3 against 7 and 7
                    // against 3 both give (7 << 32) | 3, stored once.
                    const uint64_t hi = static_cast<uint64_t>(std::max(i, other)), lo = static_cast<uint64_t>(std::min(i, other));
                    g_pairs.insert(hi << 32 | lo);
                }
            }
        }
    }
    const int64_t elapsed = Timing_Microseconds() - start;
    ErrorConsole_Printf(
        "CreateColPairs took %lfs %lld usecs for %d object types obj_col_numb=%d physobjcount=%d resizes %d final size %d\n",
        static_cast<double>(elapsed / 1000) / 1000.0, static_cast<long long>(elapsed), n, 0, g_colliderCount, 0,
        static_cast<int>(g_pairs.size()));
}

void ObjectLists_Free()
{
    for (auto& type : g_lists)
        for (auto& l : type) std::vector<int32_t>().swap(l);
    g_pairs.clear();
    g_colliderCount = 0;
}

const std::vector<int32_t>& ObjectLists_Get(int type, int number)
{
    // Out-of-range requests get a shared empty list, so callers can iterate without a check.
    if (type < 0 || type >= OBJECT_LIST_TYPES || number < 0 || number >= OBJECT_LIST_NUMBERS) return g_empty;
    return g_lists[type][number];
}

const std::unordered_set<uint64_t>& ObjectLists_ColPairs() { return g_pairs; }
int ObjectLists_ColliderCount() { return g_colliderCount; }
