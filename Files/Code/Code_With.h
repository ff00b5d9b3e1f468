// With-loops of compiled code: gathering the instances (or struct) a target names, stepping
// through them with self switched, and restoring self and other; plus the lookup of an instance
// by id and the walks over an object's instances that the variable access shares.
#pragma once

#include <cstdint>
#include <vector>

#include "Files/Code/RValue.h"

class CInstance;
class CObject;

// Number of passes (0 or -1: no pass). Self becomes the first instance to visit, other the
// caller's self.
int VM_WithBegin(WithIterator* iterator, CInstance** self, CInstance** other, RValue* target);
// Makes the next gathered instance self; false at the end.
bool VM_WithNext(WithIterator* iterator, CInstance** self);
// Frees the gathered list and restores self and other.
void VM_WithEnd(WithIterator* iterator, CInstance** self, CInstance** other);
// The instances a with-loop over an object index gathers, in gathered order (the passes visit
// them from the last to the first): the object's and its descendants' live instances newest
// first, then the live ones of the pending object changes and activations.
void VM_WithGatherObject(int32_t objectIndex, std::vector<CInstance*>& found);
// The object-index case of VM_WithBegin.
int VM_WithCollectObject(WithIterator* iterator, CInstance** self, CInstance** other, int32_t objectIndex);

// Instance id map.
CInstance* Instance_Find(int32_t id);
void Instance_IdMapAdd(CInstance* instance);
void Instance_IdMapRemove(CInstance* instance);
void Instance_IdMapClear();

// True when index names the object or one of its ancestors.
bool Object_HasAncestor(const CObject* object, int32_t index);
// Instances of an object and of its descendants (in object order, then creation order); with
// liveOnly, instances flagged destroyed, deactivated or rollback-destroyed are left out.
void Object_GatherInstances(int32_t objectIndex, std::vector<CInstance*>& out, bool liveOnly);
// Instances on the pending object-change list (and, withActivations, the pending activation list)
// whose object is the object or one of its descendants.
void Object_GatherPending(int32_t objectIndex, std::vector<CInstance*>& out, bool liveOnly, bool withActivations);
// The first live instance of an object or its descendants, then of the pending lists; null when
// none.
CInstance* Object_FirstLiveInstance(int32_t objectIndex);
