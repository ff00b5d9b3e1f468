// Linear and potential-field motion planning.
#include "Files/Motion/MotionPlanning.h"

#include <algorithm>
#include <cmath>

#include "Files/Object/Object_Instance.h"
#include "Files/Path/Path_Class.h"
#include "Files/Run/Run_Command.h"
#include "Files/Variable/Variable_BuiltIn_InstanceState.h"

namespace {

// Moves one instance towards a goal, either for a single step or as a whole simulated walk
// recorded into a path. Both planners ask FreeAt whether a spot is open before moving there; the
// linear one heads straight for the goal, while the potential one goes through PotentialSearch,
// which offers candidate directions to MP_TryDirection until one is accepted. The path forms run
// the same step code on the real instance in a loop, so they save its position and direction first
// and put them back at the end. The potential search reads its turning limits from one settings
// object shared by all instances.
constexpr float kPi = 3.1415927f;
// Steps of one path search at most: a goal or factor so large that the walk would never end
// gives up there instead of hanging the game.
constexpr int kMaxPathSteps = 1000000;
PotentialSettings g_settings;

// checkAll matters only for TARGET_ALL; with any other target it is ignored and only a meeting
// with that target blocks.
bool FreeAt(CInstance* inst, float px, float py, int32_t target, bool checkAll) {
    if (target == TARGET_ALL) {
        return checkAll ? Command_IsEmpty(inst, px, py, TARGET_ALL) : Command_IsFree(inst, px, py);
    }
    return !Command_PlaceMeeting(inst, target, px, py);
}

void MoveTo(CInstance* inst, float px, float py) {
    // The direction is taken from the old position, so it has to be set before the move.
    Instance_SetDirection(inst, MP_PointDirection(inst->x, inst->y, px, py));
    Instance_SetPosition(inst, px, py);
}

float Distance(float x1, float y1, float x2, float y2) {
    return std::sqrt((x1 - x2) * (x1 - x2) + (y1 - y2) * (y1 - y2));
}

// One linear step (without the on-goal test); true when the goal lay within the step.
bool LinearStepBody(CInstance* inst, float xGoal, float yGoal, float stepSize, int32_t target, bool checkAll) {
    float d = Distance(inst->x, inst->y, xGoal, yGoal);
    float nx = xGoal, ny = yGoal;
    // This depends on distance alone: a blocked goal within reach still gives true, although the
    // instance stays where it is.
    bool reached = stepSize >= d;
    if (!reached) {
        // From (0, 0) to (30, 40) with step 10, d is 50 and the next point is (6, 8).
        nx = (xGoal - inst->x) * stepSize / d + inst->x;
        ny = (yGoal - inst->y) * stepSize / d + inst->y;
    }
    if (FreeAt(inst, nx, ny, target, checkAll)) MoveTo(inst, nx, ny);
    return reached;
}

// The direction search and on-the-spot turn of a potential step.
void PotentialSearch(CInstance* inst, float xGoal, float yGoal, float stepSize, int32_t target, bool checkAll) {
    float g = MP_PointDirection(inst->x, inst->y, xGoal, yGoal);
    // Each offset is k times the step, not a running sum whose rounding could creep below 180.
    for (int k = 0;; ++k) {
        // With a rotation_step of 10 the offsets run 0, 10, up to 170, and 180 ends the search.
        // The setter's minimum of 1 bounds it at 180 offsets.
        const float offset = k == 0 ? 0.0f : static_cast<float>(k) * g_settings.rotation_step;
        if (!(offset < 180.0f)) break;
        // The smaller angle goes first, so it wins when both sides are open. Either sum may leave
        // 0 to 360; MP_TryDirection wraps it for its comparison.
        if (MP_TryDirection(g - offset, inst, stepSize, target, checkAll)) return;
        if (MP_TryDirection(offset + g, inst, stepSize, target, checkAll)) return;
    }
    // No direction was accepted. Turning in place brings other directions within max_rotation for
    // the next call.
    if (g_settings.rotate_on_spot) {
        Instance_SetDirection(inst, Instance_State(inst).direction + g_settings.max_rotation);
    }
}

void StartRecording(CPath* path, CInstance* inst) {
    path->Clear();
    path->SetKind(0);
    path->SetClosed(false);
    path->AddPoint(inst->x, inst->y, 100.0f);
}

}  // namespace

const PotentialSettings& MP_GetPotentialSettings() { return g_settings; }

void MP_SetPotentialSettings(float maxRotation, float rotationStep, float aheadFactor, bool rotateOnSpot) {
    g_settings.max_rotation = maxRotation < 1.0f ? 1.0f : maxRotation;
    g_settings.rotation_step = rotationStep < 1.0f ? 1.0f : rotationStep;
    g_settings.ahead_factor = aheadFactor < 1.0f ? 1.0f : aheadFactor;
    g_settings.rotate_on_spot = rotateOnSpot;
}

float MP_PointDirection(float x1, float y1, float x2, float y2) {
    float dx = x2 - x1, dy = y2 - y1;
    // Vertical directions come out exact, and two equal points give 0.
    if (dx == 0.0f) {
        if (dy > 0.0f) return 270.0f;
        if (dy < 0.0f) return 90.0f;
        return 0.0f;
    }
    // y grows downwards, so the angle is mirrored: dx 1, dy 1 gives 45 from atan2 and 315 as the
    // result.
    float a = std::atan2(dy, dx) * 180.0f / kPi;
    return a <= 0.0f ? -a : 360.0f - a;
}

bool MP_TryDirection(float dir, CInstance* inst, float stepSize, int32_t target, bool checkAll) {
    if (!inst) return false;
    float nd = dir;
    while (nd <= 0.0f) nd += 360.0f;
    while (nd >= 360.0f) nd -= 360.0f;
    // A saved game's direction is read as it stands: the 360-degree loops alone never end on one
    // from 2^33 on and take tens of milliseconds per try just below, so fmod reduces it first
    // (exactly the loops' result wherever their steps are exact; only |current - dir| is used).
    float current = std::fmod(Instance_State(inst).direction, 360.0f);
    while (current < 0.0f) current += 360.0f;
    while (current >= 360.0f) current -= 360.0f;
    float diff = std::fabs(current - nd);
    // Takes the shorter way round: 350 against 10 differs by 340, which becomes 20.
    if (diff > 180.0f) diff = 360.0f - diff;
    if (diff > g_settings.max_rotation) return false;
    float r = dir * kPi / 180.0f;
    float c = std::cos(r), s = std::sin(r);
    float ahead = stepSize * g_settings.ahead_factor;
    // Two spots must be free, the look-ahead point and the step's end; with step 4 and factor 3
    // they lie 12 and 4 away. Nothing between them is tested. A refusal leaves the instance
    // unchanged, so the caller can try another direction.
    if (!FreeAt(inst, c * ahead + inst->x, inst->y - s * ahead, target, checkAll)) return false;
    float px = c * stepSize + inst->x, py = inst->y - s * stepSize;
    if (!FreeAt(inst, px, py, target, checkAll)) return false;
    Instance_SetDirection(inst, dir);
    Instance_SetPosition(inst, px, py);
    return true;
}

bool MP_LinearStep(CInstance* inst, float xGoal, float yGoal, float stepSize, int32_t target, bool checkAll) {
    if (!inst) return false;
    if (inst->x == xGoal && inst->y == yGoal) return true;
    return LinearStepBody(inst, xGoal, yGoal, stepSize, target, checkAll);
}

bool MP_LinearPath(CInstance* inst, CPath* path, float xGoal, float yGoal, float stepSize, int32_t target,
                   bool checkAll) {
    // Refused input returns before the path is cleared, so its old points survive.
    if (!inst || !path || stepSize <= 0.0f) return false;
    const float x0 = inst->x, y0 = inst->y, dir0 = Instance_State(inst).direction;
    StartRecording(path, inst);
    bool result = false;
    for (int steps = 0; steps < kMaxPathSteps; ++steps) {
        // Every way out of this loop is a break, not a return, so that the restore below always
        // runs.
        if (inst->x == xGoal && inst->y == yGoal) {
            path->AddPoint(xGoal, yGoal, 100.0f);
            result = true;
            break;
        }
        const float bx = inst->x, by = inst->y;
        if (LinearStepBody(inst, xGoal, yGoal, stepSize, target, checkAll)) {
            path->AddPoint(xGoal, yGoal, 100.0f);
            result = true;
            break;
        }
        // No movement means the step was blocked, and repeating it would give the same outcome.
        // The points recorded so far stay in the path.
        if (inst->x == bx && inst->y == by) {
            result = false;
            break;
        }
        path->AddPoint(inst->x, inst->y, 100.0f);
    }
    Instance_SetPosition(inst, x0, y0);
    Instance_SetDirection(inst, dir0);
    return result;
}

bool MP_PotentialStep(CInstance* inst, float xGoal, float yGoal, float stepSize, int32_t target, bool checkAll) {
    if (!inst) return false;
    if (inst->x == xGoal && inst->y == yGoal) return true;
    float d = Distance(inst->x, inst->y, xGoal, yGoal);
    if (stepSize >= d) {
        // As in the linear step, a goal within reach counts as reached even when it is blocked.
        if (FreeAt(inst, xGoal, yGoal, target, checkAll)) MoveTo(inst, xGoal, yGoal);
        return true;
    }
    PotentialSearch(inst, xGoal, yGoal, stepSize, target, checkAll);
    return false;
}

bool MP_PotentialPath(CInstance* inst, CPath* path, float xGoal, float yGoal, float stepSize, float factor,
                      int32_t target, bool checkAll) {
    if (!inst || !path || factor < 1.0f || stepSize <= 0.0f) return false;
    const float x0 = inst->x, y0 = inst->y, dir0 = Instance_State(inst).direction;
    // Longest walk allowed: a goal 100 away with factor 4 gives up once the path exceeds 400.
    const float limit = Distance(xGoal, yGoal, x0, y0) * factor;
    StartRecording(path, inst);
    float previous = 0.0f;
    int stalls = 0;
    bool result = false;
    for (int steps = 0; steps < kMaxPathSteps; ++steps) {
        if (inst->x == xGoal && inst->y == yGoal) {
            path->AddPoint(xGoal, yGoal, 100.0f);
            result = true;
            break;
        }
        float d = Distance(inst->x, inst->y, xGoal, yGoal);
        if (stepSize >= d) {
            if (FreeAt(inst, xGoal, yGoal, target, checkAll)) MoveTo(inst, xGoal, yGoal);
            path->AddPoint(xGoal, yGoal, 100.0f);
            result = true;
            break;
        }
        PotentialSearch(inst, xGoal, yGoal, stepSize, target, checkAll);
        path->AddPoint(inst->x, inst->y, 100.0f);
        float length = path->GetLength();
        if (length > limit) {
            result = false;
            break;
        }
        // An unchanged length means the instance did not advance, perhaps only turned on the spot.
        // Up to 100 such steps in a row are tolerated, since turning may open a way; the next one
        // gives up.
        if (length != previous) {
            stalls = 0;
        } else if (++stalls > 100) {
            result = false;
            break;
        }
        previous = length;
    }
    Instance_SetPosition(inst, x0, y0);
    Instance_SetDirection(inst, dir0);
    return result;
}
