// Motion planning of one instance towards a goal: the linear planner walks straight and stops at
// the first blocked step; the potential planner turns away from obstacles, looking ahead. Step
// forms move the instance by at most one step; path forms record the walk into a path and put
// the instance back. target -3 selects the free test by checkAll (any instance / solid ones);
// any other target (object or instance) blocks with its instances.
#pragma once

#include <cstdint>

class CInstance;
class CPath;

struct PotentialSettings {
    float max_rotation = 30.0f;
    float rotation_step = 10.0f;
    float ahead_factor = 3.0f;
    bool rotate_on_spot = true;
};

const PotentialSettings& MP_GetPotentialSettings();
// Stores the three reals raised to at least 1, and the flag.
void MP_SetPotentialSettings(float maxRotation, float rotationStep, float aheadFactor, bool rotateOnSpot);
// Direction in degrees from point 1 to point 2 (0 along +x, 90 towards -y).
float MP_PointDirection(float x1, float y1, float x2, float y2);
bool MP_TryDirection(float direction, CInstance* instance, float stepSize, int32_t target, bool checkAll);

bool MP_LinearStep(CInstance* instance, float xGoal, float yGoal, float stepSize, int32_t target, bool checkAll);
bool MP_LinearPath(CInstance* instance, CPath* path, float xGoal, float yGoal, float stepSize, int32_t target,
                   bool checkAll);
bool MP_PotentialStep(CInstance* instance, float xGoal, float yGoal, float stepSize, int32_t target, bool checkAll);
bool MP_PotentialPath(CInstance* instance, CPath* path, float xGoal, float yGoal, float stepSize, float factor,
                      int32_t target, bool checkAll);
