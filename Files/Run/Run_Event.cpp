// Event dispatch and the per-frame event passes.
#include "Files/Run/Run_Event.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/GC.h"
#include "Files/Code/RValue.h"
#include "Files/Debug/Profiler.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/GameData.h"
#include "Files/Run/Run_Main.h"
#include "Files/Sprite/Sprite_Table.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/TimeLine/TimeLine.h"
#include "Files/Variable/Variable_BuiltIn_InstanceState.h"
#include "Files/Variable/Variable_Global.h"

int32_t g_CurrentEventObject = -1;
int32_t g_CurrentEventType = 0;
int32_t g_CurrentEventNumber = 0;
int32_t g_EventDepth = 0;
void (*g_pfnCompiledEventError)(CInstance* instance, int type, int number, const RValue& error) = nullptr;

namespace {
// Clean Up events run only while no error has been raised since the running code began; the
// error layer sets this through Runtime_Error's hook.
bool EventAllowed(CInstance* instance, int type)
{
    if (type == EVENT_CLEANUP) return !g_ErrorRaised;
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
    // The current event (and the error report's context) is restored however the event ends.
    struct Restore {
        int32_t o, t, n;
        ErrorContext context;
        ~Restore()
        {
            g_CurrentEventObject = o;
            g_CurrentEventType = t;
            g_CurrentEventNumber = n;
            g_ErrorContext = context;
            --g_EventDepth;
        }
    } restore{g_CurrentEventObject, g_CurrentEventType, g_CurrentEventNumber, g_ErrorContext};
    g_CurrentEventObject = event->owner;
    g_CurrentEventType = type;
    g_CurrentEventNumber = number;
    g_ErrorContext.eventType = type;
    g_ErrorContext.eventNumber = number;
    g_ErrorContext.objectIndex = event->owner;
    g_ErrorContext.actionIndex = 0;
    // Only the outermost event stops an error: one raised in an event that another event's code
    // started (instance_create, event_perform, event_inherited) goes on up to that code, whose
    // own try/catch may take it.
    if (g_pfnCompiledEventError && g_EventDepth == 1 && event->code && event->code->m_compiled) {
        const int roots = GCRoots_Count();
        try {
            event->Execute(instance, other, type, number);
        } catch (const ZKKSLException& e) {
            GCRoots_SetCount(roots);
            g_pfnCompiledEventError(instance, type, number, e.m_value);
        }
        return;
    }
    event->Execute(instance, other, type, number);
}

// The instances that get an event in a list-driven pass: for each object of the event's object
// list (ascending object index, Object_Lists), each of that object's own instances in its list
// order, not gone and not newer than the stamp. Target lists are kept between passes so a
// frame's passes do not allocate; a pass can run inside another pass's event, so each nesting
// level has its own list (a deque keeps them put).
std::deque<std::vector<CInstance*>> g_passTargets;
size_t g_passDepth = 0;

template <typename Fn>
void ForEachWithEvent(int type, int number, int64_t stamp, Fn fn)
{
    if (g_passTargets.size() <= g_passDepth) g_passTargets.emplace_back();
    std::vector<CInstance*>& targets = g_passTargets[g_passDepth];
    targets.clear();
    struct Level {
        Level() { ++g_passDepth; }
        ~Level() { --g_passDepth; }
    } level;
    for (int32_t index : ObjectLists_Get(type, number)) {
        CObject* object = Object_Find(index);
        if (!object) continue;
        const std::vector<CInstance*>& own = object->instances;
        for (size_t k = 0; k < own.size(); ++k) {
            if (k + kInstancePrefetchAhead < own.size()) __builtin_prefetch(&own[k + kInstancePrefetchAhead]->m_flags);
            CInstance* inst = own[k];
            if (!inst->IsGone() && inst->m_creationStamp <= stamp) targets.push_back(inst);
        }
    }
    // Each event runs long enough that a few instances ahead are enough to hide the loads.
    for (size_t k = 0; k < targets.size(); ++k) {
        if (k + 4 < targets.size()) Instance_Prefetch(targets[k + 4]);
        if (k + 2 < targets.size()) Instance_PrefetchVariableMap(targets[k + 2]);
        if (k + 1 < targets.size()) Instance_PrefetchVariableTable(targets[k + 1]);
        if (!targets[k]->IsGone()) fn(targets[k]);
    }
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
    for (CInstance* inst : list) {
        // An event of an earlier instance may have asked for another room: the rest get none.
        if (g_NewRoom != -1) return;
        if (!inst->IsGone()) PerformEvent(inst, inst, inst->object_index, type, number);
    }
}

void Perform_Event_Async(CInstance* instance, CInstance* other, int objectIndex, int type, int number)
{
    if (!instance) return;
    RunEvent(instance, other, objectIndex, type, number, false);
}

namespace {
// An instance has a shape for the Other events when its sprite or its mask names an existing
// sprite; an index of a sprite that was never there (or was deleted) leaves it a point.
bool HasShape(const CInstance* i) { return Sprite_Exists(i->sprite_index) || Sprite_Exists(i->mask_index); }

// The instance's bounding box as it stands now: recomputed first when a change marked it
// dirty (the motion stage moves instances just before the Other events test them).
void CurrentBox(CInstance* i, float& l, float& t, float& r, float& b)
{
    if (i->m_flags & INSTANCE_BBOX_DIRTY) Instance_ComputeBoundingBox(i);
    l = i->bbox_left;
    t = i->bbox_top;
    r = i->bbox_right;
    b = i->bbox_bottom;
}
}  // namespace

void HandleStep(int kind)
{
    if (!g_RunRoom) return;
    ProfilerMarkerScope marker(PROFILER_HANDLE_STEP);
    int64_t stamp = g_MotionStamp++;
    ForEachWithEvent(EVENT_STEP, kind, stamp, [&](CInstance* i) { Perform_Event(i, i, EVENT_STEP, kind); });
}

void HandleAlarm()
{
    if (!g_RunRoom) return;
    ProfilerMarkerScope marker(PROFILER_HANDLE_ALARM);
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
    ProfilerMarkerScope marker(PROFILER_HANDLE_OTHER);
    const float W = static_cast<float>(g_RunRoom->width);
    const float H = static_cast<float>(g_RunRoom->height);
    auto box = [](CInstance* i, float& l, float& t, float& r, float& b) {
        // Without sprites the box is the instance's point.
        l = r = i->x;
        t = b = i->y;
        if (HasShape(i)) CurrentBox(i, l, t, r, b);
    };
    int64_t stamp = g_MotionStamp++;
    ForEachWithEvent(EVENT_OTHER, 0, stamp, [&](CInstance* i) {
        float l, t, r, b;
        box(i, l, t, r, b);
        bool outside = HasShape(i) ? (r < 0 || l > W || b < 0 || t > H) : (i->x < 0 || i->x > W || i->y < 0 || i->y > H);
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
        bool crossing = HasShape(i) ? (l < 0 || r > W || t < 0 || b > H) : (i->x < 0 || i->x > W || i->y < 0 || i->y > H);
        if (crossing) Perform_Event(i, i, EVENT_OTHER, 1);
    });
    HandleViewEvents();
}

namespace {
// A view's rectangle for the view events: bounding box, and the corners when rotated.
struct ViewShape {
    float left, top, right, bottom;
    bool rotated;
    float cx[4], cy[4];  // corners in order
    float centreX, centreY;
};

// Bounding rectangle (truncated minima and maxima) of four corners, kept as a rotated shape.
ViewShape ShapeOfCorners(const float X[4], const float Y[4], float centreX, float centreY)
{
    ViewShape s{};
    float minX = X[0], maxX = X[0], minY = Y[0], maxY = Y[0];
    for (int i = 0; i < 4; ++i) {
        s.cx[i] = X[i];
        s.cy[i] = Y[i];
        minX = std::min(minX, X[i]);
        maxX = std::max(maxX, X[i]);
        minY = std::min(minY, Y[i]);
        maxY = std::max(maxY, Y[i]);
    }
    s.left = std::trunc(minX);
    s.top = std::trunc(minY);
    s.right = std::trunc(maxX);
    s.bottom = std::trunc(maxY);
    s.centreX = centreX;
    s.centreY = centreY;
    s.rotated = true;
    return s;
}

ViewShape ComputeViewShape(const RoomView& view)
{
    if (g_bMajorVersion2) {
        // Views show what their cameras show: the corners are the clip-space corners (points
        // with w = 1) taken back into the room; the result's w is not divided through. A view
        // without a camera has an empty rectangle.
        CCamera* c = g_CameraManager.GetCamera(view.cameraId);
        if (!c) return ViewShape{};
        if (c->IsDirty()) c->UpdateMatrices();
        const float* m = c->m_invViewProj;
        static const float kClipX[4] = {-1, 1, 1, -1}, kClipY[4] = {1, 1, -1, -1};
        float X[4], Y[4], sumX = 0, sumY = 0;
        for (int i = 0; i < 4; ++i) {
            const float x = kClipX[i], y = kClipY[i];
            X[i] = x * m[0] + y * m[4] + m[12];
            Y[i] = x * m[1] + y * m[5] + m[13];
            sumX += X[i];
            sumY += Y[i];
        }
        return ShapeOfCorners(X, Y, sumX / 4, sumY / 4);
    }
    ViewShape s{};
    const RoomView& v = view;
    if (std::fabs(v.angle) <= 0.0001f) {  // within 0.0001 of 0, the bound included
        s.left = static_cast<float>(std::nearbyint(v.viewX));
        s.top = static_cast<float>(std::nearbyint(v.viewY));
        s.right = static_cast<float>(std::nearbyint(v.viewX + v.viewW));
        s.bottom = static_cast<float>(std::nearbyint(v.viewY + v.viewH));
        return s;
    }
    const float r = -v.angle * 0.017453292f, c = std::cos(r), sn = std::sin(r);
    const float hw = v.viewW / 2, hh = v.viewH / 2;
    const float centreX = v.viewX + hw, centreY = v.viewY + hh;
    const float X[4] = {centreX - hw * c + hh * sn, centreX + hw * c + hh * sn, centreX + hw * c - hh * sn,
                        centreX - hw * c - hh * sn};
    const float Y[4] = {centreY + hw * sn + hh * c, centreY - hw * sn + hh * c, centreY - hw * sn - hh * c,
                        centreY + hw * sn - hh * c};
    return ShapeOfCorners(X, Y, centreX, centreY);
}

// Side of a point for edge i: +1 inner, -1 outer, 0 on the edge.
int EdgeSide(const ViewShape& s, int i, float px, float py)
{
    const float ex = s.cx[i], ey = s.cy[i];
    const float dx = s.cx[(i + 1) % 4] - ex, dy = s.cy[(i + 1) % 4] - ey;
    auto side = [&](float x, float y) { return (y - ey) * dx - (x - ex) * dy; };
    const float p = side(px, py), c = side(s.centreX, s.centreY);
    if (p == 0) return 0;
    return (p > 0) == (c > 0) ? 1 : -1;
}

void BoxOf(CInstance* i, float& l, float& t, float& r, float& b) { CurrentBox(i, l, t, r, b); }

bool OutsideView(CInstance* i, const ViewShape& s)
{
    if (!HasShape(i)) {
        if (i->x < s.left || i->x > s.right || i->y < s.top || i->y > s.bottom) return true;
        if (!s.rotated) return false;
        for (int e = 0; e < 4; ++e)
            if (EdgeSide(s, e, i->x, i->y) < 0) return true;
        return false;
    }
    float l, t, r, b;
    BoxOf(i, l, t, r, b);
    if (r < s.left || l > s.right || b < s.top || t > s.bottom) return true;
    if (!s.rotated) return false;
    const float X[4] = {l, r, r, l}, Y[4] = {t, t, b, b};
    for (int e = 0; e < 4; ++e) {
        bool allOuter = true;
        for (int k = 0; k < 4; ++k) allOuter = allOuter && EdgeSide(s, e, X[k], Y[k]) < 0;
        if (allOuter) return true;
    }
    return false;
}

bool CrossesViewBoundary(CInstance* i, const ViewShape& s)
{
    if (!HasShape(i)) return false;
    float l, t, r, b;
    BoxOf(i, l, t, r, b);
    if (r < s.left || l > s.right || b < s.top || t > s.bottom) return false;
    if (!s.rotated) return !(s.left < l && s.right > r && s.top < t && s.bottom > b);
    const float X[4] = {l, r, r, l}, Y[4] = {t, t, b, b};
    for (int e = 0; e < 4; ++e) {
        bool allOuterOrOn = true;
        for (int k = 0; k < 4; ++k) allOuterOrOn = allOuterOrOn && EdgeSide(s, e, X[k], Y[k]) <= 0;
        if (allOuterOrOn) return false;
    }
    bool allInner = true;
    for (int e = 0; e < 4; ++e)
        for (int k = 0; k < 4; ++k) allInner = allInner && EdgeSide(s, e, X[k], Y[k]) >= 0;
    return !allInner;
}
}  // namespace

void HandleViewEvents()
{
    if (!g_RunRoom || !g_RunRoom->viewsEnabled) return;
    for (int v = 0; v < 8; ++v) {
        if (!g_RunRoom->views[v].visible) continue;
        const ViewShape shape = ComputeViewShape(g_RunRoom->views[v]);
        int64_t stamp = g_MotionStamp++;
        ForEachWithEvent(EVENT_OTHER, 40 + v, stamp, [&](CInstance* i) {
            if (OutsideView(i, shape)) Perform_Event(i, i, EVENT_OTHER, 40 + v);
        });
        stamp = g_MotionStamp++;
        ForEachWithEvent(EVENT_OTHER, 50 + v, stamp, [&](CInstance* i) {
            if (CrossesViewBoundary(i, shape)) Perform_Event(i, i, EVENT_OTHER, 50 + v);
        });
    }
}

void FireAsyncEvent(int number)
{
    bool allowed = (number >= 60 && number <= 64) || (number >= 67 && number <= 75) || number == 80;
    if (!allowed || !g_RunRoom) return;
    // async_load names the event's map while the event runs, -1 outside it.
    struct AsyncLoadScope {
        int32_t saved = g_GameGlobals.asyncLoad;
        AsyncLoadScope() { g_GameGlobals.asyncLoad = g_DsAsyncLoadIndex; }
        ~AsyncLoadScope() { g_GameGlobals.asyncLoad = saved; }
    } scope;
    // The room's playing sequences get their async System event method first; the stamp is
    // taken after it, so instances their methods create get the event too.
    if (number == 75 && g_pfnSequenceRoomEvent) g_pfnSequenceRoomEvent(g_RunRoom, EVENT_OTHER, 75);
    int64_t stamp = g_MotionStamp++;
    ForEachWithEvent(EVENT_OTHER, number, stamp,
                     [&](CInstance* i) { Perform_Event_Async(i, i, i->object_index, EVENT_OTHER, number); });
}

void Perform_TimeLineEvent(CInstance* instance, CInstance* other, int timeLineIndex, int momentIndex)
{
    if (!instance || g_NewRoom != -1) return;
    CTimeLine* timeLine = TimeLine_Get(timeLineIndex);
    if (!timeLine || momentIndex < 0 || momentIndex >= timeLine->Count()) return;
    const uintptr_t entry = timeLine->GetMomentEvent(momentIndex);
    if (!entry) return;
    const int32_t time = timeLine->GetMomentTime(momentIndex);
    struct Restore {
        int32_t o, t, n;
        ErrorContext context;
        ~Restore()
        {
            g_CurrentEventObject = o;
            g_CurrentEventType = t;
            g_CurrentEventNumber = n;
            g_ErrorContext = context;
        }
    } restore{g_CurrentEventObject, g_CurrentEventType, g_CurrentEventNumber, g_ErrorContext};
    g_CurrentEventObject = timeLineIndex;
    g_CurrentEventType = TIMELINE_EVENT_TYPE;
    g_CurrentEventNumber = time;
    g_ErrorContext.eventType = TIMELINE_EVENT_TYPE;
    g_ErrorContext.eventNumber = time;
    g_ErrorContext.objectIndex = timeLineIndex;
    g_ErrorContext.actionIndex = 0;
    struct Running {
        Running() { TimeLine_MomentBegin(); }
        ~Running() { TimeLine_MomentEnd(); }
    } running;
    if (CTimeLine::IsScriptEntry(entry)) {
        RValue result;
        RValue_SetUndefined(&result);
        Script_Execute(CTimeLine::ScriptOf(entry), instance, other, 0, result, nullptr);
        RValue_Free(&result);
    } else {
        reinterpret_cast<CEvent*>(entry)->Execute(instance, other, TIMELINE_EVENT_TYPE, time);
    }
}

void HandleTimeLines()
{
    if (!g_RunRoom) return;
    const int64_t stamp = g_MotionStamp++;
    std::vector<CInstance*> list = g_RunRoom->active;
    for (CInstance* inst : list) {
        if (inst->IsGone() || inst->m_creationStamp > stamp) continue;
        if (!(inst->m_flags & INSTANCE_TIMELINE_RUNNING)) continue;
        CInstancePathData* data = Instance_PathData(inst, false);
        if (!data || data->timeline_index < 0) continue;
        const int index = data->timeline_index;
        CTimeLine* timeLine = TimeLine_Get(index);
        if (!timeLine || timeLine->Count() <= 0) continue;
        const double p = data->timeline_position, s = data->timeline_speed, q = data->timeline_previous;
        // The moments are looked up afresh after each one: a moment may change the time line.
        // An instance that a moment destroys or deactivates still gets the step's other moments
        // and its advance (it stays in memory until the frame's end).
        auto moment = [&](int i) {
            Perform_TimeLineEvent(inst, inst, index, i);
            return TimeLine_Get(index) == timeLine;
        };
        if (s == 0) {
            for (int i = timeLine->FirstMomentAtOrAfter(q); i >= 0 && i < timeLine->Count(); ++i) {
                if (timeLine->GetMomentTime(i) >= p) break;
                if (!moment(i)) break;
            }
        } else if (s > 0) {
            for (int i = timeLine->FirstMomentAtOrAfter(p); i >= 0 && i < timeLine->Count(); ++i) {
                if (timeLine->GetMomentTime(i) >= p + s) break;
                if (!moment(i)) break;
            }
        } else {
            for (int i = timeLine->LastMomentAtOrBefore(p); i >= 0 && i < timeLine->Count(); --i) {
                if (timeLine->GetMomentTime(i) <= p + s) break;
                if (!moment(i)) break;
            }
        }
        data = Instance_PathData(inst, false);
        if (!data) continue;
        if (data->timeline_position == static_cast<float>(p)) data->timeline_position = static_cast<float>(p + s);
        data->timeline_previous = static_cast<float>(p);
        if ((inst->m_flags & INSTANCE_TIMELINE_LOOP) && data->timeline_index == index && timeLine->Count() > 0) {
            const float last = static_cast<float>(timeLine->GetMomentTime(timeLine->Count() - 1));
            if (s >= 0 && data->timeline_position > last) data->timeline_position = 0;
            else if (s < 0 && data->timeline_position < 0) data->timeline_position = last;
        }
    }
}
