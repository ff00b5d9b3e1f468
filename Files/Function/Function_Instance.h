// The instance layer's services to other layers: the hooks that event, conversion and object
// semantics code call (event dispatch by object, the running event, object parents, alarms,
// instance ids, the first instance of a target).
#pragma once

#include <vector>

class CInstance;

// Installs every hook below into the layers that expose them; safe to call more than once.
void Instance_InstallHooks();
// The first instance a target names (-1 self, -2 other, -3 the room's first live instance, an
// object index, an instance id); null when none.
CInstance* Instance_FirstOfTarget(CInstance* self, CInstance* other, int target);
// Every live instance a target names, in visiting order (destroyed, deactivated and
// rollback-destroyed instances are left out); empty when none.
std::vector<CInstance*> Instance_LiveOfTarget(CInstance* self, CInstance* other, int target);
// Built-in registration of this file (nothing to register yet beyond the hooks).
void Instance_RegisterFunctions();
