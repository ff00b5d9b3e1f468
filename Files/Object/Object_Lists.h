// Per-event object lists (the objects that have each event, own or inherited) and the collision
// bookkeeping (collider flags and the set of object pairs with a collision event).
#pragma once

#include <cstdint>
#include <unordered_set>
#include <vector>

constexpr int OBJECT_LIST_TYPES = 15;
constexpr int OBJECT_LIST_NUMBERS = 256;

void ObjectLists_Init();
void ObjectLists_BuildType(int type, int maxNumber);
void CreateColPairs();
void ObjectLists_Free();
// The objects that have an event (ascending index), empty for types without lists.
const std::vector<int32_t>& ObjectLists_Get(int type, int number);
// The pair set of collision events ((larger << 32) | smaller).
const std::unordered_set<uint64_t>& ObjectLists_ColPairs();
// Number of objects with collision events counted by the last CreateColPairs.
int ObjectLists_ColliderCount();
