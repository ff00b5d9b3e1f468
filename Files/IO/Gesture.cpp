// Touch gestures: one recognition pass per step turns presses of button 1 on the ten mouse
// devices into taps, double taps, drags and flicks, pinches and rotations, fired as Gesture
// events with a ds_map each.
#include "Files/IO/Gesture.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_With.h"
#include "Files/Code/RValue.h"
#include "Files/IO/IO_Gui.h"
#include "Files/IO/IO_Main.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_CollisionInstance.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Run/GameData.h"
#include "Files/Run/Run_Event.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Variable/Variable_BuiltIn_System.h"
#include "Files/Variable/Variable_Global.h"
#include "Platform/Timing.h"
#include "Win32/Win32_WindowServices.h"

// Gesture_Process runs small state machines kept in g_recognisers. A finger that none of them uses
// gets a CGestureUnknown, which ends by appending a tap or drag recogniser in its place; pinches
// and rotations are found by comparing the position histories in g_touches. Updates only queue
// events, each with its map, and the queue runs once all updates are done. Finished recognisers
// are deleted after that, since queued events point at their instance lists, and the maps live
// until the next pass. Times are microseconds and distances inches throughout.
int64_t (*g_pfnGestureClock)() = Timing_Microseconds;

namespace {

constexpr int EVENT_GESTURE = 13;
constexpr float kRadiansToDegrees = 57.295776f;
constexpr float kPi = 3.14159265358979f;

// Limits shared by all recognisers, read at each use, so a script's change also affects gestures
// already running. Times are microseconds (160000 is 0.16 s), distances inches, flickSpeed inches
// per second and angles degrees.
struct GestureSettings {
    int64_t dragTime = 160000;
    float dragDistance = 0.1f;
    float flickSpeed = 2.0f;
    int64_t doubleTapTime = 100000;
    float doubleTapDistance = 0.1f;
    float pinchDistance = 0.1f;
    float pinchAngleTowards = 45.0f;
    float pinchAngleAway = 45.0f;
    float pinchOppositeAngle = 45.0f;
    float rotateAngle = 5.0f;
    int64_t rotateTime = 160000;
    // When on, each tap is reported at once with its number in the run. When off, a single tap is
    // held back until doubleTapTime has passed without a second press.
    bool tapCount = true;
};
GestureSettings g_settings;
// Cached by Gesture_Process, so the event lists are not counted each step; Gesture_FreeAll sets it
// back to -1 to force a new count.
int32_t g_gestureObjects = -1;  // objects with gesture events; -1 not counted yet
int32_t g_nextGestureId = 0;
// Each press gets a new id, so a two-finger gesture that remembers an id cannot mistake a later
// press of the same device for its own finger.
int32_t g_nextTouchId = 0;

float DpiX() { return Display_GetDpiX(); }
float DpiY() { return Display_GetDpiY(); }

struct Sample {
    int64_t time = 0;
    int32_t x = 0, y = 0;   // window
    float ix = 0, iy = 0;   // inches
    float vx = 0, vy = 0;   // inches per second
};

// One press of one device with its recent positions. The ring keeps a slot free so that head equal
// to tail can mean empty, which leaves room for 63 samples. A record stays for one more pass after
// the release, so that end events can still read the last position.
struct TouchRecord {
    int32_t device = 0;
    int32_t id = 0;
    Sample start;
    Sample ring[64];
    int head = 0, tail = 0;  // next slot to write, oldest kept
    bool released = false;
    int64_t releaseTime = 0;

    // The mask handles wrapping: head 2 and tail 60 give (2 - 60) & 63 = 6, the slots 60 to 63, 0
    // and 1.
    int Count() const { return (head - tail) & 63; }
    // k must be below Count(), otherwise the slot holds an old or default sample.
    const Sample& Back(int k) const { return ring[(head - 1 - k) & 63]; }  // k = 0 newest
    void Add(int64_t now, int32_t x, int32_t y)
    {
        Sample s;
        s.time = now;
        s.x = x;
        s.y = y;
        s.ix = x / DpiX();
        s.iy = y / DpiY();
        if (Count() > 0 && Back(0).time != now) {
            const float dt = static_cast<float>(now - Back(0).time) / 1000000.0f;
            s.vx = (s.ix - Back(0).ix) / dt;
            s.vy = (s.iy - Back(0).iy) / dt;
        }
        ring[head] = s;
        head = (head + 1) & 63;
        // With 63 samples head is 63 and tail 0; the next write makes head 0, so tail moves to 1
        // and the count stays 63.
        if (head == tail) tail = (tail + 1) & 63;  // the oldest goes
    }
};

std::vector<std::unique_ptr<TouchRecord>> g_touches;

// Two-finger gestures keep ids and look the record up each time, because a record can be erased
// while the gesture still exists. Null means it is gone.
TouchRecord* TouchById(int32_t id)
{
    for (auto& t : g_touches)
        if (t->id == id) return t.get();
    return nullptr;
}

bool TouchDown(int32_t device) { return IO_MouseButtonDown(1, device); }

struct GestureEvent {
    int32_t kind;
    int32_t map;
    const std::vector<int32_t>* instances;  // the posting gesture's ids
    size_t count;                           // how many of them were listed when it was posted
};
// Filled during the updates, run by Gesture_DispatchEvents and kept until the next pass. By then
// the instances pointers may be dead, which is why FreeQueue reads only the map.
std::vector<GestureEvent> g_queue;

// Uses the given view when there is one and its conversion succeeds, otherwise the general window
// conversion. Positions are cut to whole pixels first, so the results are whole room units.
void RoomOf(int32_t view, float wx, float wy, float* rx, float* ry)
{
    int32_t x = static_cast<int32_t>(wx), y = static_cast<int32_t>(wy);
    int32_t ox = x, oy = y;
    if (view < 0 || !Window_ToRoomCoordsInView(view, x, y, &ox, &oy)) Window_ToRoomCoords(x, y, &ox, &oy);
    *rx = static_cast<float>(ox);
    *ry = static_cast<float>(oy);
}

void Add(int32_t map, const char* key, double value) { DsMap_AddDouble(map, key, value); }

// ---- the recognisers ----

class CGesture {
public:
    // Sent to scripts as "gesture", so they can tell which start, move and end events belong
    // together.
    int32_t id;
    // 0 unknown, 1 tap, 2 double tap, 3 drag, 4 pinch, 5 rotate. These are not event numbers;
    // PairTaken compares them with the 4 and 5 its callers pass.
    int32_t kind = -1;
    // Ids, not pointers, since an instance may be destroyed between two events of the same
    // gesture.
    std::vector<int32_t> instances;
    // -2 before Begin, 0 waiting for the first Update, above 0 running, -1 finished and removed at
    // the end of the pass.
    int32_t state = -2;
    int64_t startTime = -1;
    // Gesture_Process sets this after Update, so inside Update it still holds the time of the
    // previous pass and gives the elapsed time. For a recogniser created in the same pass the
    // difference is 0.
    int64_t lastUpdateTime = 0;

    CGesture() : id(g_nextGestureId++) {}
    virtual ~CGesture() = default;
    virtual void Update(int64_t now) = 0;
    virtual bool UsesTouch(int32_t device) const = 0;
    // One-finger gestures keep this answer, so a running drag does not stop its finger from
    // joining a pinch or rotation.
    virtual bool UsesTouchIndex(int32_t) const { return false; }
    virtual int32_t GetTouchCount() const { return 1; }

    void Begin(int64_t now)
    {
        state = 0;
        startTime = lastUpdateTime = now;
    }
    // Queues an event of the kind with the map; instances collected at the point unless the
    // gesture's list is to be used as it is.
    void Post(int32_t eventKind, int32_t map, bool collect, float wx, float wy)
    {
        // The point is in window pixels and is used only when collecting; other callers pass
        // whatever they have, often 0. Collecting here clears the list first.
        if (collect) Gesture_CollectInstances(EVENT_GESTURE, eventKind, wx, wy, &instances, false);
        // The record points at the gesture's own list, which lives until the pass's events have
        // run; a gesture posts once per pass, or adds to the list (drag end, then flick), and a
        // record sees only the ids listed when it was posted.
        g_queue.push_back(GestureEvent{eventKind, map, &instances, instances.size()});
    }
};

// Owns the recognisers. They are held by pointer, so one can append another from inside its own
// Update: the vector may move, the objects do not.
std::vector<std::unique_ptr<CGesture>> g_recognisers;

void Append(CGesture* g) { g_recognisers.emplace_back(g); }

// Follows a device rather than a touch record, so it can outlast a release and see the same finger
// come down again, which the tap recognisers need.
class CSingleFingerGesture : public CGesture {
public:
    int32_t touch = 0;
    // Looked up until a view is found, then kept, so a drag that leaves its view is still
    // converted through the one it began in.
    int32_t view = -1;
    int32_t x = 0, y = 0;
    int32_t previousX = 0, previousY = 0;
    int32_t startX = 0, startY = 0;
    // Movement between the last two passes in which the finger was down, in pixels.
    int32_t stepX = 0, stepY = 0;
    float speed = 0;

    bool UsesTouch(int32_t device) const override { return touch == device; }

    // (px, py) is the present position and (sx, sy) the point where the press began. Setting the
    // previous position to the present one makes the first step start from here.
    void StartAt(int32_t device, int32_t px, int32_t py, int32_t sx, int32_t sy, int64_t now)
    {
        touch = device;
        x = previousX = px;
        y = previousY = py;
        startX = sx;
        startY = sy;
        Begin(now);
    }

    void UpdatePosition(int64_t now)
    {
        // With the finger up, nothing changes: position and step keep the values of the last pass
        // that saw it down. Release events and the flick test depend on that.
        if (!TouchDown(touch)) return;
        previousX = x;
        previousY = y;
        x = Device_GetRawMouseX(touch);
        y = Device_GetRawMouseY(touch);
        stepX = x - previousX;
        stepY = y - previousY;
        if (now - lastUpdateTime > 0)
            speed = Gesture_Distance(static_cast<float>(stepX), static_cast<float>(stepY)) /
                    (static_cast<float>(now - lastUpdateTime) / 1000000.0f);
        if (view < 0) view = Window_FindViewAt(x, y);
    }

    // The map of a one-finger event at (px, py) against the previous position (qx, qy).
    int32_t PostEvent(int32_t px, int32_t py, int32_t qx, int32_t qy, int64_t)
    {
        // Builds the map but queues nothing. The caller adds its own keys and must give the map to
        // Post, because only queued maps are freed by FreeQueue.
        float rx, ry, rqx, rqy, sx, sy;
        RoomOf(view, static_cast<float>(px), static_cast<float>(py), &rx, &ry);
        RoomOf(view, static_cast<float>(qx), static_cast<float>(qy), &rqx, &rqy);
        RoomOf(view, static_cast<float>(startX), static_cast<float>(startY), &sx, &sy);
        float gx, gy, gqx, gqy, gsx, gsy;
        GUI_WindowToGui(static_cast<float>(px), static_cast<float>(py), &gx, &gy);
        GUI_WindowToGui(static_cast<float>(qx), static_cast<float>(qy), &gqx, &gqy);
        GUI_WindowToGui(static_cast<float>(startX), static_cast<float>(startY), &gsx, &gsy);
        DsMutex_Lock();
        const int32_t map = DsMap_Create(32);
        DsMutex_Unlock();
        Add(map, "gesture", id);
        Add(map, "touch", touch);
        Add(map, "posX", rx);
        Add(map, "posY", ry);
        Add(map, "rawposX", px);
        Add(map, "rawposY", py);
        Add(map, "guiposX", gx);
        Add(map, "guiposY", gy);
        // Differences are taken after each point is converted, so diffX is in room units, rawdiffX
        // in window pixels and guidiffX in GUI units.
        Add(map, "diffX", rx - rqx);
        Add(map, "diffY", ry - rqy);
        Add(map, "rawdiffX", px - qx);
        Add(map, "rawdiffY", py - qy);
        Add(map, "guidiffX", gx - gqx);
        Add(map, "guidiffY", gy - gqy);
        Add(map, "rawstartposX", startX);
        Add(map, "rawstartposY", startY);
        Add(map, "guistartposX", gsx);
        Add(map, "guistartposY", gsy);
        Add(map, "viewstartposX", sx);
        Add(map, "viewstartposY", sy);
        return map;
    }

    // Sends event 0 to the instances under the tap point, collected afresh for each tap.
    void PostTap(int32_t px, int32_t py, int32_t count, int64_t now)
    {
        const int32_t map = PostEvent(px, py, previousX, previousY, now);
        Add(map, "tapcount", count);
        Post(0, map, true, static_cast<float>(px), static_cast<float>(py));
    }
};

class CGestureDrag : public CSingleFingerGesture {
public:
    CGestureDrag() { kind = 3; }
    void Update(int64_t now) override
    {
        UpdatePosition(now);
        // The start event goes out in a pass of its own, even if the finger is already up, so a
        // drag end always follows a drag start.
        if (state == 0) {
            const int32_t map = PostEvent(startX, startY, startX, startY, now);
            const float sx = static_cast<float>(startX), sy = static_cast<float>(startY);
            // Instances under the starting point that have any of the events 2 to 5 are listed
            // once and kept, so an instance goes on hearing of the drag after the finger has left
            // it.
            Gesture_CollectInstances(EVENT_GESTURE, 2, sx, sy, &instances, false);
            for (int n : {3, 4, 5}) Gesture_CollectInstances(EVENT_GESTURE, n, sx, sy, &instances, true);
            Post(2, map, false, sx, sy);
            state = 1;
            return;
        }
        if (TouchDown(touch)) {
            // A finger that rests sends no drag events; the drag stays open until the release.
            if (stepX != 0 || stepY != 0) Post(3, PostEvent(x, y, previousX, previousY, now), false, 0, 0);
            return;
        }
        // The finger is up, so the step is the last movement seen, and it is divided by the time
        // since the previous pass. At 100 dpi with passes 16 ms apart, a step of 4 pixels is 250
        // pixels or 2.5 inches per second and counts as a flick at the default of 2; a step of 3
        // gives 1.875 and does not.
        const float dt = static_cast<float>(now - lastUpdateTime) / 1000000.0f;
        const float vx = dt != 0 ? stepX / dt : 0.0f, vy = dt != 0 ? stepY / dt : 0.0f;
        const bool flick = Gesture_Distance(vx, vy) > g_settings.flickSpeed;
        const int32_t map = PostEvent(x, y, previousX, previousY, now);
        Add(map, "isflick", flick ? 1 : 0);
        Post(4, map, false, 0, 0);
        if (flick) {
            // Adds instances under the release point that have the flick event. The drag end
            // queued above recorded the shorter count, so the new ids get the flick alone.
            Gesture_CollectInstances(EVENT_GESTURE, 5, static_cast<float>(x), static_cast<float>(y), &instances, true);
            Post(5, PostEvent(x, y, previousX, previousY, now), false, 0, 0);
        }
        state = -1;
    }
};

class CGestureDoubleTap;

// Takes over when a short press ends and waits with the finger up for another one. It decides
// between single taps, runs of taps, a double tap and a drag.
class CGestureTap : public CSingleFingerGesture {
public:
    int32_t tapCount = 0;
    CGestureTap() { kind = 1; }
    void Update(int64_t now) override;
};

// Watches the second press of a possible double tap; letting go in time makes it one.
class CGestureDoubleTap : public CGestureTap {
public:
    CGestureDoubleTap() { kind = 2; }
    void Update(int64_t now) override
    {
        UpdatePosition(now);
        if (TouchDown(touch)) {
            if (now - startTime > g_settings.dragTime ||
                Gesture_Distance(static_cast<float>(stepX), static_cast<float>(stepY)) > g_settings.dragDistance) {
                // With tapCount off this recogniser stands alone, so it starts the drag and
                // reports the first tap that CGestureTap held back. With tapCount on, CGestureTap
                // has already reported the tap and starts the drag itself under the same test;
                // doing it here too would give two drags.
                if (!g_settings.tapCount) {
                    auto* d = new CGestureDrag();
                    d->StartAt(touch, startX, startY, startX, startY, now);
                    Append(d);
                    PostTap(startX, startY, 1, now);
                }
                state = -1;
            }
            return;
        }
        // Released within the limits: event 1, at the last position the finger was seen.
        const int32_t map = PostEvent(x, y, previousX, previousY, now);
        Post(1, map, true, static_cast<float>(x), static_cast<float>(y));
        state = -1;
    }
};

void CGestureTap::Update(int64_t now)
{
    UpdatePosition(now);
    const bool down = TouchDown(touch);
    // Compares the new press with where the first one began. Call it only while the finger is
    // down; before that x and y are still those of the old press.
    auto near = [&] {
        return Gesture_Distance(static_cast<float>(x - startX), static_cast<float>(y - startY)) <
               g_settings.doubleTapDistance;
    };
    if (!g_settings.tapCount) {
        // startTime was set when the finger was lifted, so the wait is counted from the release
        // and not from the press.
        if (now - startTime > g_settings.doubleTapTime) {
            PostTap(x, y, 1, now);
            state = -1;
        } else if (down) {
            if (near()) {
                auto* d = new CGestureDoubleTap();
                d->StartAt(touch, x, y, x, y, now);
                Append(d);
            } else {
                PostTap(x, y, 1, now);
            }
            // Ending here leaves the finger without a recogniser if it was a far press, so
            // Gesture_Process gives it a new CGestureUnknown in this same pass.
            state = -1;
        }
        return;
    }
    // 0 reports the first tap, 1 waits with the finger up, 2 follows a further press. Three quick
    // taps give tap 1, tap 2 with a double tap, then tap 3.
    switch (state) {
    case 0:
        tapCount = 1;
        PostTap(x, y, 1, now);
        startTime = now;
        state = 1;
        break;
    case 1:
        if (now - startTime > g_settings.doubleTapTime) {
            // The run ends without an event, since its taps were reported as they happened.
            state = -1;
        } else if (down) {
            if (near()) {
                state = 2;
                startTime = now;
                // Only the second press can make a double tap; later presses just raise the count.
                // The new recogniser sits behind this one in the list, so the tap with count 2 is
                // queued before the double tap.
                if (tapCount == 1) {
                    auto* d = new CGestureDoubleTap();
                    d->StartAt(touch, x, y, x, y, now);
                    Append(d);
                }
            } else {
                state = -1;
            }
        }
        break;
    case 2:
        if (down) {
            if (now - startTime > g_settings.dragTime ||
                Gesture_Distance(static_cast<float>(stepX), static_cast<float>(stepY)) > g_settings.dragDistance) {
                // A held or moved press turns into a drag from the place where the first press
                // began, and the run of taps is over.
                auto* d = new CGestureDrag();
                d->StartAt(touch, startX, startY, startX, startY, now);
                Append(d);
                state = -1;
            }
        } else {
            ++tapCount;
            PostTap(x, y, tapCount, now);
            startTime = now;
            state = 1;
        }
        break;
    default: break;
    }
}

// The starting point of each one-finger gesture. Held for more than dragTime, or moved more than
// dragDistance within one pass, the press becomes a drag; lifted before that, it becomes a tap.
class CGestureUnknown : public CSingleFingerGesture {
public:
    CGestureUnknown() { kind = 0; }
    void Update(int64_t now) override
    {
        UpdatePosition(now);
        if (TouchDown(touch)) {
            if (now - startTime > g_settings.dragTime ||
                Gesture_Distance(static_cast<float>(stepX), static_cast<float>(stepY)) > g_settings.dragDistance) {
                auto* d = new CGestureDrag();
                // The drag starts at the point of the press, not where the finger is now. Being
                // appended during the update loop, it gets its first Update, and so its start
                // event, in this same pass.
                d->StartAt(touch, startX, startY, startX, startY, now);
                Append(d);
                state = -1;
            }
            return;
        }
        auto* t = new CGestureTap();
        // The present position is the last one seen while down; the start stays the press point,
        // against which CGestureTap measures a second press.
        t->StartAt(touch, x, y, startX, startY, now);
        Append(t);
        state = -1;
    }
};

// The angle of the vector from a to b in inches: acos(dy / length), 2 pi minus that when dx < 0.
float AngleOf(float ax, float ay, float bx, float by)
{
    const float dx = bx - ax, dy = by - ay;
    const float len = std::sqrt(dx * dx + dy * dy);
    if (len == 0) return 0;
    // Rounding can push the ratio a little past 1, where acos gives no number, hence the clamp. A
    // vector (0, 1) gives 0, (1, 0) gives pi / 2 and (-1, 0) gives 3 pi / 2.
    float a = std::acos(std::clamp(dy / len, -1.0f, 1.0f));
    if (dx < 0) a = 2 * kPi - a;
    return a;
}

// Brings a difference of two angles to the shorter way round: from 6.2 to 0.1 the raw difference
// is -6.1, which becomes about 0.18.
float Wrap(float a)
{
    while (a > kPi) a -= 2 * kPi;
    while (a < -kPi) a += 2 * kPi;
    return a;
}

// Shared part of pinch and rotation: both follow two touch records by id and end as soon as either
// finger is lifted. A new press, even of the same device, does not continue them.
class CTwoFingerGesture : public CGesture {
public:
    int32_t a = 0, b = 0;  // touch-record ids
    // Set once by Start and then fixed, so every event of the gesture carries the midpoint it
    // began with.
    float midX = 0, midY = 0;
    int32_t view = -1;

    // Answers by device so that Gesture_Process does not start a one-finger recogniser for a
    // finger of a running pair.
    bool UsesTouch(int32_t device) const override
    {
        const TouchRecord* ta = TouchById(a);
        const TouchRecord* tb = TouchById(b);
        return (ta && ta->device == device) || (tb && tb->device == device);
    }
    bool UsesTouchIndex(int32_t touchId) const override { return touchId == a || touchId == b; }
    int32_t GetTouchCount() const override { return 2; }

    // The map's first fifteen keys; the caller adds the rest.
    int32_t BaseMap(const TouchRecord* ta, const TouchRecord* tb, const char* prefix)
    {
        DsMutex_Lock();
        const int32_t map = DsMap_Create(32);
        DsMutex_Unlock();
        Add(map, "gesture", id);
        Add(map, "touch1", ta ? ta->device : 0);
        Add(map, "touch2", tb ? tb->device : 0);
        int n = 1;
        // A record that is gone or empty counts as position 0, 0, so the map has the same keys
        // whatever happened to the fingers. The suffix 1 belongs to touch a and 2 to touch b.
        for (const TouchRecord* t : {ta, tb}) {
            const float wx = t && t->Count() ? static_cast<float>(t->Back(0).x) : 0.0f;
            const float wy = t && t->Count() ? static_cast<float>(t->Back(0).y) : 0.0f;
            float rx, ry, gx, gy;
            RoomOf(view, wx, wy, &rx, &ry);
            GUI_WindowToGui(wx, wy, &gx, &gy);
            const std::string s = std::to_string(n++);
            Add(map, ("posX" + s).c_str(), rx);
            Add(map, ("posY" + s).c_str(), ry);
            Add(map, ("rawposX" + s).c_str(), wx);
            Add(map, ("rawposY" + s).c_str(), wy);
            Add(map, ("guiposX" + s).c_str(), gx);
            Add(map, ("guiposY" + s).c_str(), gy);
        }
        float rx, ry, gx, gy;
        RoomOf(view, midX, midY, &rx, &ry);
        GUI_WindowToGui(midX, midY, &gx, &gy);
        const std::string p = prefix;
        // "midpoint" gives midpointX, rawmidpointX and guimidpointX; a rotation uses "pivot" in
        // the same way.
        Add(map, (p + "X").c_str(), rx);
        Add(map, (p + "Y").c_str(), ry);
        Add(map, ("raw" + p + "X").c_str(), midX);
        Add(map, ("raw" + p + "Y").c_str(), midY);
        Add(map, ("gui" + p + "X").c_str(), gx);
        Add(map, ("gui" + p + "Y").c_str(), gy);
        return map;
    }

    // Fills both pointers even when the answer is false. Callers rely on that: a finger lifted in
    // this pass still has its record, and the end event takes its last position from there.
    bool Touches(TouchRecord** ta, TouchRecord** tb)
    {
        *ta = TouchById(a);
        *tb = TouchById(b);
        return *ta && *tb && !(*ta)->released && !(*tb)->released && (*ta)->Count() && (*tb)->Count();
    }

    // Must run before the first BaseMap, which needs the midpoint and view set here. The instances
    // under the midpoint are listed for all events of the gesture at once and get every later one,
    // wherever the fingers move.
    void Start(int64_t now, int first, std::initializer_list<int> others)
    {
        TouchRecord *ta = nullptr, *tb = nullptr;
        Touches(&ta, &tb);
        midX = ta && tb ? (ta->Back(0).x + tb->Back(0).x) * 0.5f : 0.0f;
        midY = ta && tb ? (ta->Back(0).y + tb->Back(0).y) * 0.5f : 0.0f;
        Gesture_CollectInstances(EVENT_GESTURE, first, midX, midY, &instances, false);
        for (int n : others) Gesture_CollectInstances(EVENT_GESTURE, n, midX, midY, &instances, true);
        view = Window_FindViewAt(static_cast<int32_t>(midX), static_cast<int32_t>(midY));
        (void)now;
    }
};

// Works from the pixel positions; Gesture_Distance turns them into inches per axis.
float InchDistance(const Sample& p, const Sample& q)
{
    return Gesture_Distance(static_cast<float>(q.x - p.x), static_cast<float>(q.y - p.y));
}

// Event 6 is the start, 7 the fingers closing, 8 opening and 9 the end.
class CGesturePinch : public CTwoFingerGesture {
public:
    float startDistance = 0, previousDistance = 0;
    CGesturePinch() { kind = 4; }
    void Update(int64_t now) override
    {
        TouchRecord *ta = nullptr, *tb = nullptr;
        const bool live = Touches(&ta, &tb);
        auto scales = [&](int32_t map, float rel, float abs) {
            Add(map, "relativescale", rel);
            Add(map, "absolutescale", abs);
        };
        if (state == 0) {
            Start(now, 7, {8, 6, 9});
            startDistance = previousDistance = live ? InchDistance(ta->Back(0), tb->Back(0)) : 0.0f;
            const int32_t map = BaseMap(ta, tb, "midpoint");
            scales(map, 1, 1);
            Post(6, map, false, 0, 0);
            state = 1;
            return;
        }
        if (!live) {
            const int32_t map = BaseMap(ta, tb, "midpoint");
            scales(map, 1, 1);
            Post(9, map, false, 0, 0);
            state = -1;
            return;
        }
        auto moved = [](const TouchRecord* t) {
            return t->Count() > 1 && (t->Back(0).x != t->Back(1).x || t->Back(0).y != t->Back(1).y);
        };
        // Both fingers at rest: no event. This looks only at the last two samples, and each pass
        // adds one.
        if (!moved(ta) && !moved(tb)) return;
        const float d = InchDistance(ta->Back(0), tb->Back(0));
        if (previousDistance <= 0) return;
        // The relative scale is against the last movement, the absolute one against the start:
        // begun at 2 inches, last at 3 and now at 3.3, they are 1.1 and 1.65, and event 8 is sent.
        const float rel = d / previousDistance;
        const float abs = startDistance > 0 ? d / startDistance : 1.0f;
        previousDistance = d;
        // Fingers that move without changing their distance, as when both slide alike, send
        // nothing.
        if (rel == 1.0f) return;
        const int32_t map = BaseMap(ta, tb, "midpoint");
        scales(map, rel, abs);
        Post(rel > 1.0f ? 8 : 7, map, false, 0, 0);
    }
};

// Event 10 is the start, 11 a turn and 12 the end. Angles are kept in radians and changed to
// degrees only when put in the map.
class CGestureRotate : public CTwoFingerGesture {
public:
    // accumulated sums the small turns instead of comparing with the start, so it can pass a full
    // turn and goes back down when the fingers turn back.
    float startAngle = 0, previousAngle = 0, accumulated = 0;
    CGestureRotate() { kind = 5; }
    void Update(int64_t now) override
    {
        TouchRecord *ta = nullptr, *tb = nullptr;
        const bool live = Touches(&ta, &tb);
        auto angles = [&](int32_t map, float rel, float abs) {
            Add(map, "relativeangle", rel * kRadiansToDegrees);
            Add(map, "absoluteangle", abs * kRadiansToDegrees);
        };
        if (state == 0) {
            Start(now, 11, {10, 12});
            if (live && (ta->Back(0).x != tb->Back(0).x || ta->Back(0).y != tb->Back(0).y))
                startAngle = previousAngle = AngleOf(ta->Back(0).ix, ta->Back(0).iy, tb->Back(0).ix, tb->Back(0).iy);
            const int32_t map = BaseMap(ta, tb, "pivot");
            angles(map, 0, 0);
            Post(10, map, false, 0, 0);
            state = 1;
            return;
        }
        if (!live) {
            const int32_t map = BaseMap(ta, tb, "pivot");
            angles(map, 0, accumulated);
            Post(12, map, false, 0, 0);
            state = -1;
            return;
        }
        // Fingers on the same pixel have no direction; AngleOf would answer 0 and that would count
        // as a sudden turn.
        if (ta->Back(0).x == tb->Back(0).x && ta->Back(0).y == tb->Back(0).y) return;
        const float angle = AngleOf(ta->Back(0).ix, ta->Back(0).iy, tb->Back(0).ix, tb->Back(0).iy);
        if (angle == previousAngle) return;
        // Going from 350 to 10 degrees is taken as +20, not -340.
        const float c = Wrap(angle - previousAngle);
        accumulated += c;
        previousAngle = angle;
        const int32_t map = BaseMap(ta, tb, "pivot");
        angles(map, c, accumulated);
        Post(11, map, false, 0, 0);
    }
};

// ---- touch tracking and two-finger detection ----

void Gesture_UpdateTouches(int64_t now)
{
    // Removes the records released in the previous pass before marking new releases, which gives
    // the recognisers one pass in which they can see a release.
    g_touches.erase(std::remove_if(g_touches.begin(), g_touches.end(), [](const auto& t) { return t->released; }),
                    g_touches.end());
    for (auto& t : g_touches) {
        if (TouchDown(t->device)) {
            // A sample is added each pass even when the finger rests, so the ring is also a record
            // of time, which Gesture_DetectRotate needs.
            t->Add(now, Device_GetRawMouseX(t->device), Device_GetRawMouseY(t->device));
        } else {
            t->released = true;
            t->releaseTime = now;
        }
    }
    for (int32_t d = 0; d < IO_MOUSE_DEVICES; ++d) {
        if (!TouchDown(d)) continue;
        bool known = false;
        for (auto& t : g_touches) known = known || t->device == d;
        if (known) continue;
        auto t = std::make_unique<TouchRecord>();
        t->device = d;
        t->id = g_nextTouchId++;
        t->Add(now, Device_GetRawMouseX(d), Device_GetRawMouseY(d));
        // Kept apart from the ring because a long press pushes its first sample out, and pinch
        // detection measures from it.
        t->start = t->Back(0);
        g_touches.push_back(std::move(t));
    }
}

// Whether the pair is taken: by a recogniser of the given kind using both, or by any two-touch
// recogniser using exactly one of them.
bool PairTaken(const TouchRecord& A, const TouchRecord& B, int32_t kindUsingBoth)
{
    // The kind lets a pinch and a rotation run on the same two fingers, while the second test
    // keeps a finger from being in two different pairs: with A and B pinching, A with C is
    // refused.
    for (auto& g : g_recognisers) {
        const bool ua = g->UsesTouchIndex(A.id), ub = g->UsesTouchIndex(B.id);
        if (g->kind == kindUsingBoth && ua && ub) return true;
        if (g->GetTouchCount() >= 2 && ua != ub) return true;
    }
    return false;
}

void Gesture_DetectPinch(int64_t now)
{
    // Directions are compared by cosine, so a smaller angle means a larger limit; 45 degrees gives
    // about 0.707.
    const float cosTowards = std::cos(g_settings.pinchAngleTowards / kRadiansToDegrees);
    const float cosAway = std::cos(g_settings.pinchAngleAway / kRadiansToDegrees);
    const float cosOpposite = std::cos(g_settings.pinchOppositeAngle / kRadiansToDegrees);
    for (size_t i = 0; i < g_touches.size(); ++i) {
        for (size_t j = i + 1; j < g_touches.size(); ++j) {
            TouchRecord& A = *g_touches[i];
            TouchRecord& B = *g_touches[j];
            if (A.released || B.released || !A.Count() || !B.Count() || PairTaken(A, B, 4)) continue;
            // How far each finger has gone since its press, in inches. This is the whole way, so a
            // slow pinch is found as well as a quick one.
            const float dax = A.Back(0).ix - A.start.ix, day = A.Back(0).iy - A.start.iy;
            const float dbx = B.Back(0).ix - B.start.ix, dby = B.Back(0).iy - B.start.iy;
            const float la = std::sqrt(dax * dax + day * day), lb = std::sqrt(dbx * dbx + dby * dby);
            const float pd = g_settings.pinchDistance;
            // At least one finger must have gone further than pinchDistance; the other may rest.
            if (la * la <= pd * pd && lb * lb <= pd * pd) continue;
            float nx = B.Back(0).ix - A.Back(0).ix, ny = B.Back(0).iy - A.Back(0).iy;
            const float ln = std::sqrt(nx * nx + ny * ny);
            if (ln > 0) {
                nx /= ln;
                ny /= ln;
            } else {
                nx = ny = 0;
            }
            const float uax = la > 0 ? dax / la : 0, uay = la > 0 ? day / la : 0;
            const float ubx = lb > 0 ? dbx / lb : 0, uby = lb > 0 ? dby / lb : 0;
            // Cosine between a finger's movement and the line to the other finger. B's is negated
            // so that for both 1 means straight towards the other and -1 straight away.
            const float av = uax * nx + uay * ny;
            const float bv = -(ubx * nx + uby * ny);
            auto moves = [&](float v) { return v > cosTowards || v < -cosAway; };
            bool detect;
            // A finger that moved less than 0.001 inch has no usable direction, so the other
            // decides alone. Otherwise the two must move in opposite directions, more than 135
            // degrees apart by default, and one of them along the line between them. Two fingers
            // sliding the same way have a product near 1 and are no pinch.
            if (la < 0.001f) detect = moves(bv);
            else if (lb < 0.001f) detect = moves(av);
            else detect = (uax * ubx + uay * uby) < -cosOpposite && (moves(av) || moves(bv));
            if (!detect) continue;
            auto* p = new CGesturePinch();
            p->a = A.id;
            p->b = B.id;
            // The state is 0 now; the start event follows from the first Update in the next pass.
            p->Begin(now);
            Append(p);
        }
    }
}

void Gesture_DetectRotate(int64_t now)
{
    // AngleOf works in radians, so the limit is converted once here.
    const float limit = g_settings.rotateAngle / kRadiansToDegrees;
    for (size_t i = 0; i < g_touches.size(); ++i) {
        for (size_t j = i + 1; j < g_touches.size(); ++j) {
            TouchRecord& A = *g_touches[i];
            TouchRecord& B = *g_touches[j];
            if (A.released || B.released || !A.Count() || !B.Count() || PairTaken(A, B, 5)) continue;
            // ka and kb count back from the newest sample of each finger. The turn is added up
            // sample by sample, since comparing just the two ends would miss a turn back in
            // between.
            int ka = 0, kb = 0;
            float sum = 0, previous = 0;
            bool first = true, reachedBack = false;
            const int64_t horizon = now - g_settings.rotateTime;
            while (ka < A.Count() && kb < B.Count()) {
                const Sample& sa = A.Back(ka);
                const Sample& sb = B.Back(kb);
                // Both histories must reach past the time window. With passes 16 ms apart and the
                // default 160 ms, the sample 11 steps back is the first old enough, so each finger
                // needs at least 12.
                if (sa.time < horizon && sb.time < horizon) {
                    reachedBack = true;
                    break;
                }
                const float angle = AngleOf(sa.ix, sa.iy, sb.ix, sb.iy);
                if (first) {
                    first = false;
                } else {
                    const float next = sum + Wrap(angle - previous);
                    // The sum changed sign, so the fingers turned the other way within the window.
                    // Leaving with reachedBack false rejects the pair.
                    if ((sum > 0 && next < 0) || (sum < 0 && next > 0)) break;
                    sum = next;
                }
                previous = angle;
                // Back in time together: the ring whose sample is newer steps back.
                if (sa.time > sb.time) ++ka;
                else if (sb.time > sa.time) ++kb;
                else {
                    ++ka;
                    ++kb;
                }
            }
            // Walking back in time reverses the sign of the turn, so only its size is compared.
            if (!reachedBack || std::fabs(sum) <= limit) continue;
            auto* r = new CGestureRotate();
            r->a = A.id;
            r->b = B.id;
            r->Begin(now);
            Append(r);
        }
    }
}

// Called at the start of a pass, so a map stays readable from its event until the next step.
void FreeQueue()
{
    if (g_queue.empty()) return;
    DsMutex_Lock();
    for (const GestureEvent& e : g_queue)
        if (e.map >= 0) DsMap_DestroyIndex(e.map);
    DsMutex_Unlock();
    g_queue.clear();
}

// Gone instances and those with a creation stamp above the given one take no part. Each caller
// takes a fresh stamp first, which shuts out instances stamped later than that.
bool Eligible(const CInstance* i, int64_t stamp)
{
    return i && !i->IsGone() && i->m_creationStamp <= stamp;
}

void Gesture_DispatchEvents()
{
    // The loop holds a reference into g_queue, so nothing run by Perform_Event may add to the
    // queue or clear it.
    for (const GestureEvent& e : g_queue) {
        const int64_t stamp = g_MotionStamp++;
        g_GameGlobals.eventData = e.map;
        if (e.instances) {
            // Takes only the ids that were listed when this event was queued; a flick may have
            // added more since.
            const std::vector<int32_t> ids(e.instances->begin(),
                                           e.instances->begin() + static_cast<std::ptrdiff_t>(std::min(e.count, e.instances->size())));
            for (int32_t id : ids) {
                // Looked up again for each id because the handler of an earlier one may have
                // destroyed it.
                CInstance* i = Instance_Find(id);
                // The list covers all events of a gesture, so an instance on it may lack this
                // particular one.
                if (Eligible(i, stamp) && i->m_pObject && i->m_pObject->HasEvent(EVENT_GESTURE, e.kind))
                    Perform_Event(i, i, EVENT_GESTURE, e.kind);
            }
        }
        // The global form of the event has the number plus 64 and goes to all eligible instances,
        // wherever the finger is.
        for (int32_t objectIndex : ObjectLists_Get(EVENT_GESTURE, e.kind + 64)) {
            CObject* o = Object_Find(objectIndex);
            if (!o) continue;
            // Iterates over a copy, since a handler can create or destroy instances and so change
            // the object's list.
            const std::vector<CInstance*> list = o->instances;
            for (CInstance* i : list)
                if (Eligible(i, stamp)) Perform_Event(i, i, EVENT_GESTURE, e.kind + 64);
        }
        g_GameGlobals.eventData = -1;
    }
}

// ---- built-ins ----

void Real(RValue& result, double v) { RValue_AssignReal(&result, v); }

// Makes a setter and a getter for one field, named F_ plus the script name, the form REG relies on
// below.
#define GESTURE_FLOAT(setter, getter, field)                                                           \
    void F_##setter(RValue&, CInstance*, CInstance*, int argc, RValue* args) { g_settings.field = Arg_GetFloat(argc, args, 0); } \
    void F_##getter(RValue& result, CInstance*, CInstance*, int, RValue*) { Real(result, g_settings.field); }
// Scripts work in seconds and the field in microseconds: 0.16 is stored as 160000 and read back as
// 0.16.
#define GESTURE_TIME(setter, getter, field)                                                            \
    void F_##setter(RValue&, CInstance*, CInstance*, int argc, RValue* args)                            \
    {                                                                                                   \
        g_settings.field = Real_ToInt64(Arg_GetReal(argc, args, 0) * 1000000.0);                           \
    }                                                                                                   \
    void F_##getter(RValue& result, CInstance*, CInstance*, int, RValue*) { Real(result, g_settings.field / 1000000.0); }

GESTURE_TIME(gesture_drag_time, gesture_get_drag_time, dragTime)
GESTURE_FLOAT(gesture_drag_distance, gesture_get_drag_distance, dragDistance)
GESTURE_FLOAT(gesture_flick_speed, gesture_get_flick_speed, flickSpeed)
GESTURE_TIME(gesture_double_tap_time, gesture_get_double_tap_time, doubleTapTime)
GESTURE_FLOAT(gesture_double_tap_distance, gesture_get_double_tap_distance, doubleTapDistance)
GESTURE_FLOAT(gesture_pinch_distance, gesture_get_pinch_distance, pinchDistance)
GESTURE_FLOAT(gesture_pinch_angle_towards, gesture_get_pinch_angle_towards, pinchAngleTowards)
GESTURE_FLOAT(gesture_pinch_angle_away, gesture_get_pinch_angle_away, pinchAngleAway)
GESTURE_TIME(gesture_rotate_time, gesture_get_rotate_time, rotateTime)
GESTURE_FLOAT(gesture_rotate_angle, gesture_get_rotate_angle, rotateAngle)

void F_gesture_tap_count(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    g_settings.tapCount = Arg_GetBool(argc, args, 0);
}
void F_gesture_get_tap_count(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    Real(result, g_settings.tapCount ? 1 : 0);
}

}  // namespace

// Kinds 0 to 12 stay as they are or become 64 to 76 for the global form; others give -1. Kind 5
// gives 69 when global.
int32_t Gesture_EventNumber(int32_t kind, bool global)
{
    if (kind < 0 || kind > 12) return -1;
    return global ? kind + 64 : kind;
}

// Each axis is divided by its own dpi, so screens with uneven pixels measure correctly: 30 and 40
// pixels at 100 dpi are 0.3 and 0.4, which gives 0.5. Speeds in pixels per second come out in
// inches per second.
float Gesture_Distance(float dx, float dy)
{
    const float x = dx / DpiX(), y = dy / DpiY();
    return std::sqrt(x * x + y * y);
}

// Takes a window point. With unique off the list is cleared first; with it on, new ids are added
// behind those present without repeats. Gestures with several events call it once with it off,
// then with it on for the rest.
void Gesture_CollectInstances(int32_t type, int32_t number, float x, float y, std::vector<int32_t>* ids, bool unique)
{
    if (!ids) return;
    if (!unique) ids->clear();
    int32_t rx = static_cast<int32_t>(x), ry = static_cast<int32_t>(y);
    Window_ToRoomCoords(static_cast<int32_t>(x), static_cast<int32_t>(y), &rx, &ry);
    const int64_t stamp = g_MotionStamp++;
    for (int32_t objectIndex : ObjectLists_Get(type, number)) {
        CObject* o = Object_Find(objectIndex);
        if (!o) continue;
        for (CInstance* i : o->instances) {
            if (!Eligible(i, stamp)) continue;
            if (!Instance_CollisionPoint(i, static_cast<float>(rx), static_cast<float>(ry), true)) continue;
            if (unique && std::find(ids->begin(), ids->end(), i->id) != ids->end()) continue;
            ids->push_back(i->id);
        }
    }
}

void Gesture_Process()
{
    if (g_GameHeader.major < 2) return;
    // Counts local and global gesture events once. With none, the pass stops below before touching
    // anything, so no fingers are tracked.
    if (g_gestureObjects < 0) {
        int32_t n = 0;
        for (int e = 0; e <= 12; ++e) n += static_cast<int32_t>(ObjectLists_Get(EVENT_GESTURE, e).size());
        for (int e = 64; e <= 76; ++e) n += static_cast<int32_t>(ObjectLists_Get(EVENT_GESTURE, e).size());
        g_gestureObjects = n;
    }
    if (g_gestureObjects == 0) return;
    FreeQueue();
    // One time for the whole pass, so samples, starts and waits can be compared exactly.
    const int64_t now = g_pfnGestureClock ? g_pfnGestureClock() : Timing_Microseconds();
    // Comes before the recognisers, since the two-finger ones read this pass's samples and
    // releases.
    Gesture_UpdateTouches(now);
    std::vector<CGesture*> finished;
    // Goes by index and asks for the size each time: an Update may append a recogniser, which
    // moves the vector and is itself updated in this pass. A range loop would break here.
    for (size_t i = 0; i < g_recognisers.size(); ++i) {
        CGesture* g = g_recognisers[i].get();
        g->Update(now);
        g->lastUpdateTime = now;
        if (g->state == -1) finished.push_back(g);
    }
    // Has to come before the finished recognisers are erased, because the queue points at their
    // instance lists.
    Gesture_DispatchEvents();
    g_recognisers.erase(std::remove_if(g_recognisers.begin(), g_recognisers.end(),
                                       [&](const auto& g) {
                                           return std::find(finished.begin(), finished.end(), g.get()) != finished.end();
                                       }),
                        g_recognisers.end());
    // After the erase, so a finger whose recogniser has just ended is picked up again at once. The
    // new one gets its first Update in the next pass.
    for (int32_t d = 0; d < IO_MOUSE_DEVICES; ++d) {
        if (!TouchDown(d)) continue;
        bool used = false;
        for (auto& g : g_recognisers) used = used || g->UsesTouch(d);
        if (used) continue;
        auto* u = new CGestureUnknown();
        const int32_t x = Device_GetRawMouseX(d), y = Device_GetRawMouseY(d);
        u->StartAt(d, x, y, x, y, now);
        Append(u);
    }
    // Detection comes last, so a pair that has just ended no longer blocks its fingers in
    // PairTaken.
    Gesture_DetectPinch(now);
    Gesture_DetectRotate(now);
}

// Running gestures are dropped without end events. The settings and id counters stay;
// Gesture_ResetSettings restores the settings.
void Gesture_FreeAll()
{
    FreeQueue();
    g_recognisers.clear();
    g_touches.clear();
    g_gestureObjects = -1;
}

void Gesture_ResetSettings() { g_settings = GestureSettings(); }

void Gesture_RegisterBuiltins()
{
// Joins the script name to the F_ function of the same name; n is the number of arguments.
#define REG(name, n) Function_Add(#name, F_##name, n, false)
    REG(gesture_drag_time, 1);
    REG(gesture_get_drag_time, 0);
    REG(gesture_drag_distance, 1);
    REG(gesture_get_drag_distance, 0);
    REG(gesture_flick_speed, 1);
    REG(gesture_get_flick_speed, 0);
    REG(gesture_double_tap_time, 1);
    REG(gesture_get_double_tap_time, 0);
    REG(gesture_double_tap_distance, 1);
    REG(gesture_get_double_tap_distance, 0);
    REG(gesture_pinch_distance, 1);
    REG(gesture_get_pinch_distance, 0);
    REG(gesture_pinch_angle_towards, 1);
    REG(gesture_get_pinch_angle_towards, 0);
    REG(gesture_pinch_angle_away, 1);
    REG(gesture_get_pinch_angle_away, 0);
    REG(gesture_rotate_time, 1);
    REG(gesture_get_rotate_time, 0);
    REG(gesture_rotate_angle, 1);
    REG(gesture_get_rotate_angle, 0);
    REG(gesture_tap_count, 1);
    REG(gesture_get_tap_count, 0);
#undef REG
}
