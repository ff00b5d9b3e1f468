// Event dispatch and the per-frame event passes.
#include "Files/Run/Run_Event.h"

#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Main.h"

int32_t g_CurrentEventObject = -1;
int32_t g_CurrentEventType = 0;
int32_t g_CurrentEventNumber = 0;
int32_t g_EventDepth = 0;

namespace {
// Clean Up events run only while no error has been raised since the running code began; the
// error layer sets this through Runtime_Error's hook.
bool EventAllowed(CInstance* instance, int type)
{
    if (type == EVENT_CLEANUP) return true;
    if (g_NewRoom == -1) return true;
    if (type != EVENT_CREATE && type != EVENT_DESTROY && type != EVENT_ALARM && type != EVENT_OTHER &&
        type != EVENT_PRECREATE)
        return false;
    return (instance->m_flags & INSTANCE_PERSISTENT) != 0 || (g_RunRoom && g_RunRoom->persistent);
}

void RunEvent(CInstance* instance, CInstance* other, int objectIndex, int type, int number, bool checks)
{
    if (checks && instance->m_objectKind != OBJECT_KIND_INSTANCE)
        Runtime_Error("Attempt to dispatch event on non-instance object");
    if (!g_RunRoom) return;
    if (checks && !EventAllowed(instance, type)) return;
    CObject* object = Object_Find(objectIndex);
    if (!object) return;
    CEvent* event = object->FindEvent(type, number);
    if (!event) return;
    ++g_EventDepth;
    if (g_EventDepth > EVENT_MAX_DEPTH) {
        --g_EventDepth;
        Runtime_Error("PerformEvent recursion depth failure - check for infinite loops, check objects for parenting");
        return;
    }
    struct Restore {
        int32_t o, t, n;
        ~Restore()
        {
            g_CurrentEventObject = o;
            g_CurrentEventType = t;
            g_CurrentEventNumber = n;
            --g_EventDepth;
        }
    } restore{g_CurrentEventObject, g_CurrentEventType, g_CurrentEventNumber};
    g_CurrentEventObject = event->owner;
    g_CurrentEventType = type;
    g_CurrentEventNumber = number;
    event->Execute(instance, other, type, number);
}

// The instances of the objects that have an event, not gone and not newer than the stamp.
template <typename Fn>
void ForEachWithEvent(int type, int number, int64_t stamp, Fn fn)
{
    std::vector<CInstance*> targets;
    for (CInstance* inst : g_RunRoom->active) {
        if (inst->IsGone() || inst->m_creationStamp > stamp || !inst->m_pObject) continue;
        if (inst->m_pObject->HasEvent(type, number)) targets.push_back(inst);
    }
    for (CInstance* inst : targets)
        if (!inst->IsGone()) fn(inst);
}
}  // namespace

void PerformEvent(CInstance* instance, CInstance* other, int objectIndex, int type, int number)
{
    if (!instance) return;
    RunEvent(instance, other, objectIndex, type, number, true);
}

void Perform_Event(CInstance* instance, CInstance* other, int type, int number)
{
    if (!instance) return;
    try {
        PerformEvent(instance, other, instance->object_index, type, number);
    } catch (const ZKKSLException& e) {
        Exception_Unhandled(e.m_value);
    }
}

void Perform_Event_All(int type, int number)
{
    if (!g_RunRoom || g_NewRoom != -1) return;
    std::vector<CInstance*> list = g_RunRoom->active;
    for (CInstance* inst : list)
        if (!inst->IsGone()) PerformEvent(inst, inst, inst->object_index, type, number);
}

void Perform_Event_Async(CInstance* instance, CInstance* other, int objectIndex, int type, int number)
{
    if (!instance) return;
    RunEvent(instance, other, objectIndex, type, number, false);
}

void HandleStep(int kind)
{
    if (!g_RunRoom) return;
    int64_t stamp = g_MotionStamp++;
    ForEachWithEvent(EVENT_STEP, kind, stamp, [&](CInstance* i) { Perform_Event(i, i, EVENT_STEP, kind); });
}

void HandleAlarm()
{
    if (!g_RunRoom) return;
    int64_t stamp = g_MotionStamp++;
    for (int a = 0; a < 12; ++a) {
        ForEachWithEvent(EVENT_ALARM, a, stamp, [&](CInstance* i) {
            if (i->alarm[a] >= 0) i->alarm[a] -= 1;
            if (i->alarm[a] == 0) Perform_Event(i, i, EVENT_ALARM, a);
        });
    }
}

void HandleOther()
{
    if (!g_RunRoom) return;
    const float W = static_cast<float>(g_RunRoom->width);
    const float H = static_cast<float>(g_RunRoom->height);
    auto box = [](CInstance* i, float& l, float& t, float& r, float& b) {
        // Without sprites the box is the instance's point.
        l = r = i->x;
        t = b = i->y;
        if (i->HasShape()) {
            l = i->bbox_left; t = i->bbox_top; r = i->bbox_right; b = i->bbox_bottom;
        }
    };
    int64_t stamp = g_MotionStamp++;
    ForEachWithEvent(EVENT_OTHER, 0, stamp, [&](CInstance* i) {
        float l, t, r, b;
        box(i, l, t, r, b);
        bool outside = i->HasShape() ? (r < 0 || l > W || b < 0 || t > H) : (i->x < 0 || i->x > W || i->y < 0 || i->y > H);
        if (outside) {
            if (!(i->m_flags & INSTANCE_OUTSIDE_ROOM)) Perform_Event(i, i, EVENT_OTHER, 0);
            i->m_flags |= INSTANCE_OUTSIDE_ROOM;
        } else {
            i->m_flags &= ~INSTANCE_OUTSIDE_ROOM;
        }
    });
    stamp = g_MotionStamp++;
    ForEachWithEvent(EVENT_OTHER, 1, stamp, [&](CInstance* i) {
        float l, t, r, b;
        box(i, l, t, r, b);
        bool crossing = i->HasShape() ? (l < 0 || r > W || t < 0 || b > H) : (i->x < 0 || i->x > W || i->y < 0 || i->y > H);
        if (crossing) Perform_Event(i, i, EVENT_OTHER, 1);
    });
}

void FireAsyncEvent(int number)
{
    bool allowed = (number >= 60 && number <= 64) || (number >= 67 && number <= 75) || number == 80;
    if (!allowed || !g_RunRoom) return;
    int64_t stamp = g_MotionStamp++;
    ForEachWithEvent(EVENT_OTHER, number, stamp,
                     [&](CInstance* i) { Perform_Event_Async(i, i, i->object_index, EVENT_OTHER, number); });
}
