// Path following of instances.
#include "Files/Path/Path_Instance.h"

#include <cmath>

#include "Files/Object/Object_CollisionInstance.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Path/Path_Class.h"
#include "Files/Path/Path_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Variable/Variable_BuiltIn_InstanceState.h"

namespace {
// Moves instances along paths using the path record kept for each instance. Instance_StartPath
// fills the record, and Instance_StepPath then advances path_position, a fraction of the path's
// length from 0 to 1, applies the end action and places the instance. A path_index of -1 marks an
// instance that follows no path, and stepping it does nothing. The collision response reaches the
// step and the restore through two installed function pointers.
constexpr float kPi = 3.1415927f;
}  // namespace

void Instance_StartPath(CInstance* inst, int32_t path, float speed, float scale, float orientation, bool relative,
                        int32_t endAction) {
    if (!inst) return;
    CInstancePathData* pd = Instance_PathData(inst, true);
    pd->path_index = path;
    if (path < 0) return;
    CPath* p = Path_Get(path);
    // Written as a negated test so that a length that is not a number is refused along with zero.
    if (!p || !(p->GetLength() > 0.0f)) {
        pd->path_index = -1;
        return;
    }
    pd->path_speed = speed;
    // A negative speed travels backwards, so it begins at the end of the path.
    float position = speed >= 0.0f ? 0.0f : 1.0f;
    Instance_SetPathPosition(inst, position);
    // The previous position is set too, so a restore before the first step returns to this start
    // and not to a position from an earlier path.
    Instance_SetPathPositionPrevious(inst, position);
    pd->path_scale = scale;
    if (scale < 0.0f) {
        pd->path_index = -1;
        return;
    }
    pd->path_orientation = orientation;
    pd->path_endaction = endAction;
    if (relative) {
        pd->path_xstart = inst->x;
        pd->path_ystart = inst->y;
    } else {
        float sx, sy;
        p->GetPosition(position, &sx, &sy, nullptr);
        Instance_SetPosition(inst, sx, sy);
        // The origin is the path's first point even when a negative speed has put the instance at
        // the last one, because the step measures its offsets from position 0.
        p->GetPosition(0.0f, &pd->path_xstart, &pd->path_ystart, nullptr);
    }
}

bool Instance_StepPath(CInstance* inst) {
    if (!inst) return false;
    CInstancePathData* pd = Instance_PathData(inst, false);
    if (!pd) return false;
    CPath* p = Path_Get(pd->path_index);
    if (!p) return false;
    const float length = p->GetLength();
    if (!(length > 0.0f)) return false;

    float factor = 100.0f;
    p->GetPosition(pd->path_position, nullptr, nullptr, &factor);
    // The point's speed is a percentage, and dividing by the scale keeps the speed in the room the
    // same on an enlarged path. Speed 4, factor 50, scale 2 and length 100 advance the position by
    // 0.01.
    float advance = pd->path_speed * factor / (100.0f * pd->path_scale) / length;
    // 0 / 0 (no speed, or a point's factor of 0, on a scale of 0) would make the position, and
    // the instance's x and y with it, NaN for good: that step does not advance.
    if (std::isnan(advance)) advance = 0.0f;
    const float raw = pd->path_position + advance;
    Instance_SetPathPosition(inst, raw);
    const float angle = pd->path_orientation * kPi / 180.0f;
    const float c = std::cos(angle), s = std::sin(angle);

    bool reachedEnd = false;
    if (raw >= 1.0f || raw <= 0.0f) {
        // At either end with a path speed the end is reached, also when the point there holds the
        // instance (a speed factor of 0); the end action applies only when it runs past the end.
        reachedEnd = pd->path_speed != 0.0f;
        // Landing exactly on an end counts only when travelling towards it, so a backward path
        // still resting at 1 is not ended there.
        const bool atEnd = raw > 1.0f || (raw == 1.0f && pd->path_speed > 0.0f);
        const bool atStart = raw < 0.0f || (raw == 0.0f && pd->path_speed < 0.0f);
        if (atEnd || atStart) {
            const float position = pd->path_position;  // the clamped value
            switch (pd->path_endaction) {
            case 0:
                Instance_SetPathPosition(inst, atStart ? 0.0f : 1.0f);
                // Only the index is cleared: p is still used below, so the instance is placed on
                // the end point in this same step.
                pd->path_index = -1;
                break;
            case 1:
            case 2:
                Instance_SetPathPosition(inst, atStart ? position + 1.0f : position - 1.0f);
                if (pd->path_endaction == 2) {
                    float x0, y0, x1, y1;
                    p->GetPosition(0.0f, &x0, &y0, nullptr);
                    p->GetPosition(1.0f, &x1, &y1, nullptr);
                    float dx = x1 - x0, dy = y1 - y0;
                    // Action 2 carries the path on from where it stopped by moving its origin by
                    // the turned and scaled vector from first to last point. A path from (0, 0) to
                    // (100, 50), unturned at scale 1, moves on by (100, 50).
                    float vx = (dx * c + dy * s) * pd->path_scale, vy = (dy * c - dx * s) * pd->path_scale;
                    if (atStart) {
                        pd->path_xstart -= vx;
                        pd->path_ystart -= vy;
                    } else {
                        pd->path_xstart += vx;
                        pd->path_ystart += vy;
                    }
                }
                break;
            case 3:
                if (atStart) {
                    Instance_SetPathPosition(inst, -position);
                    // The sign is set from the end that was reached instead of being flipped, so
                    // the instance always heads back into the path.
                    pd->path_speed = std::fabs(pd->path_speed);
                } else {
                    pd->path_speed = -std::fabs(pd->path_speed);
                    Instance_SetPathPosition(inst, 2.0f - position);
                }
                break;
            default:
                Instance_SetPathPosition(inst, 1.0f);
                pd->path_index = -1;
                break;
            }
        }
    }

    float px, py, x0, y0;
    p->GetPosition(pd->path_position, &px, &py, nullptr);
    p->GetPosition(0.0f, &x0, &y0, nullptr);
    const float dx = px - x0, dy = py - y0;
    // The offset from the path's first point is turned, scaled and added to the origin. At
    // orientation 90 and scale 2 an offset of (10, 0) becomes (0, -20).
    const float tx = (dx * c + dy * s) * pd->path_scale + pd->path_xstart;
    const float ty = (dy * c - dx * s) * pd->path_scale + pd->path_ystart;
    // Both speeds are the distance covered in this step, so they must be taken before the instance
    // moves.
    Instance_SetHSpeed(inst, tx - inst->x);
    Instance_SetVSpeed(inst, ty - inst->y);
    if (Instance_State(inst).speed != 0.0f) Instance_SetSpeed(inst, 0.0f);
    Instance_SetPosition(inst, tx, ty);
    return reachedEnd;
}

void Instance_RestorePathPosition(CInstance* inst) {
    if (!inst) return;
    if (CInstancePathData* pd = Instance_PathData(inst, false)) {
        Instance_SetPathPosition(inst, pd->path_positionprevious);
    }
}

namespace {
// Drops the result, so an end reached during a collision response is not reported through the
// hook.
void StepPathHook(CInstance* inst) { Instance_StepPath(inst); }
}  // namespace

void Path_InstallCollisionHooks() {
    g_pfnCollisionStepPath = StepPathHook;
    g_pfnCollisionRestorePath = Instance_RestorePathPosition;
}
