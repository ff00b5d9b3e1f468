// Instances following paths: starting and ending a path, and the per-step advance along it.
#pragma once

#include <cstdint>

class CInstance;

// Starts path (or ends the current one for a negative index or a path without length).
// relative: the path's first point lands on the instance; otherwise the instance jumps to the
// path's start and follows the path at its own coordinates. A negative scale ends the path.
void Instance_StartPath(CInstance* instance, int32_t path, float speed, float scale, float orientation,
                        bool relative, int32_t endAction);
// Advances the instance along its path by one step; true when it reached an end of the path
// with a nonzero path speed (the caller then fires the End Of Path event).
bool Instance_StepPath(CInstance* instance);
// Puts the path position back to the position before the last step (solid collision back-off).
void Instance_RestorePathPosition(CInstance* instance);
// Installs the collision response's path hooks (step and restore).
void Path_InstallCollisionHooks();
