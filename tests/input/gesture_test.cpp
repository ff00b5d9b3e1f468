// Touch gestures from scripted presses of the mouse and touch contacts, one step at a time on a
// clock the test moves: taps and double taps in both tap-count modes, drags and flicks,
// pinches and rotations, with the keys of their event maps; and instances gone before their
// event get nothing.
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Files/Code/Code_With.h"
#include "Files/IO/Gesture.h"
#include "Files/IO/IO_Main.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_CollisionInstance.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/GameData.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Variable/Variable_Global.h"
#include "Win32/Win32_WindowServices.h"
#include "input_fixture.h"

namespace {

int64_t g_now = 0;
int64_t Clock() { return g_now; }
constexpr int64_t kStep = 16667;  // one step at 60 steps per second

struct Seen {
    int64_t instance;
    int number;
    std::map<std::string, double> map;
};
std::vector<Seen> g_seen;
std::function<void(CInstance*, int)> g_onGesture;

double MapNumber(int map, const char* key)
{
    CDS_Map* m = DsMap_Get(map);
    if (!m) return NAN;
    Val k(key);
    CHashEntry* e = m->Find(&k.v);
    return e ? RValue_GetReal(&e->value) : NAN;
}

void Record(int32_t, CInstance* self, CInstance*, int type, int number)
{
    if (type != 13) return;
    Seen s{self->id, number, {}};
    for (const char* key : {"tapcount", "isflick", "touch", "rawposX", "rawposY", "rawdiffX", "relativescale",
                            "absolutescale", "relativeangle", "absoluteangle", "rawstartposX", "rawmidpointX"}) {
        const double v = MapNumber(g_GameGlobals.eventData, key);
        if (!std::isnan(v)) s.map[key] = v;
    }
    g_seen.push_back(s);
    if (g_onGesture) g_onGesture(self, number);
}

class Gestures : public InputTest {
protected:
    void SetUp() override
    {
        InputTest::SetUp();
        IO_Reset();
        Gesture_FreeAll();
        Gesture_ResetSettings();
        g_now = 1000000;
        g_pfnGestureClock = Clock;
        g_seen.clear();
        g_onGesture = nullptr;
        g_pfnEventExecute = Record;
        Object_Init();
        Instance_IdMapClear();
        WindowServices_Reset();
        WindowServices_OnCreate(640, 480, false, false);
        g_RunRoom = new CRoom();
        g_RunRoom->width = 640;
        g_RunRoom->height = 480;
        m_major = g_GameHeader.major;
        g_GameHeader.major = 2;
        CollisionSpriteInfo box;
        box.right = box.bottom = 399;
        Collision_SetSprite(0, box);
        // obj0 covers (0, 0)-(400, 400) with every instance gesture event; obj1 has the globals.
        CObject* o = Object_Add(0, "obj_touch");
        for (int n = 0; n <= 12; ++n) AddEvent(o, n);
        CObject* g = Object_Add(1, "obj_global");
        for (int n = 64; n <= 76; ++n) AddEvent(g, n);
        Object_Prepare();
        ObjectLists_Init();
        Place(0);
        Place(1);
    }
    void TearDown() override
    {
        Gesture_FreeAll();
        Gesture_ResetSettings();
        g_pfnGestureClock = nullptr;
        delete g_RunRoom;
        g_RunRoom = nullptr;
        Instance_IdMapClear();
        Object_Free();
        Collision_ClearSprites();
        g_pfnEventExecute = nullptr;
        g_onGesture = nullptr;
        g_GameHeader.major = m_major;
        InputTest::TearDown();
    }
    static void AddEvent(CObject* o, int number)
    {
        CEvent e;
        e.codeIndex = 13000 + number;
        e.owner = o->index;
        o->events[MakeEventKey(13, number)] = e;
    }
    CInstance* Place(int object)
    {
        auto* i = new CInstance(0, 0, m_nextId++, object);
        i->sprite_index = 0;
        i->m_flags |= INSTANCE_BBOX_DIRTY;
        g_RunRoom->AddInstance(i);
        Instance_IdMapAdd(i);
        return i;
    }
    // One step: the input update, then a recognition pass; the clock moves on.
    static void Step()
    {
        IO_StartStep();
        Gesture_Process();
        g_now += kStep;
    }
    static void Steps(int n)
    {
        for (int i = 0; i < n; ++i) Step();
    }
    static void Down(int x, int y)
    {
        IO_OnMouseMove(x, y);
        IO_OnMouseDown(1, x, y);
    }
    static void Up(int x, int y)
    {
        IO_OnMouseMove(x, y);
        IO_OnMouseUp(1, x, y);
    }
    // The instance events seen (instance 100001), as their numbers.
    static std::vector<int> Numbers()
    {
        std::vector<int> out;
        for (const Seen& s : g_seen)
            if (s.instance == 100001) out.push_back(s.number);
        return out;
    }
    static std::vector<int> Take()
    {
        std::vector<int> out = Numbers();
        g_seen.clear();
        return out;
    }
    int m_major = 0;
    int32_t m_nextId = 100001;
};

using Kinds = std::vector<int>;

TEST_F(Gestures, TapsInTapCountMode)
{
    Down(100, 100);
    Steps(3);
    EXPECT_EQ(Take(), Kinds{});
    Up(100, 100);
    Step();  // the tap arrives in the step of the release
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[0].number, 0);
    EXPECT_EQ(g_seen[0].map["tapcount"], 1);
    EXPECT_EQ(g_seen[0].map["rawposX"], 100);
    EXPECT_EQ(g_seen[1].instance, 100002);  // the global tap
    EXPECT_EQ(g_seen[1].number, 64);
    g_seen.clear();
    // A second click soon after: tap 2, then the double tap.
    Step();
    Down(101, 100);
    Steps(2);
    Up(101, 100);
    Step();
    std::vector<Seen> mine;
    for (const Seen& s : g_seen)
        if (s.instance == 100001) mine.push_back(s);
    ASSERT_EQ(mine.size(), 2u);
    EXPECT_EQ(mine[0].number, 0);
    EXPECT_EQ(mine[0].map["tapcount"], 2);
    EXPECT_EQ(mine[1].number, 1);
    g_seen.clear();
    Steps(10);
    EXPECT_EQ(Take(), Kinds{});
    // A press that moves a little before its release: the tap and the double tap carry the
    // last step's movement as their diffs.
    Down(200, 100);
    Step();
    Up(200, 100);
    Step();
    Step();
    Down(201, 100);
    Step();
    IO_OnMouseMove(203, 100);
    Step();
    Up(203, 100);
    g_seen.clear();
    Step();
    mine.clear();
    for (const Seen& s : g_seen)
        if (s.instance == 100001) mine.push_back(s);
    ASSERT_EQ(mine.size(), 2u);
    EXPECT_EQ(mine[0].number, 0);
    EXPECT_EQ(mine[0].map["tapcount"], 2);
    EXPECT_EQ(mine[0].map["rawposX"], 203);
    EXPECT_EQ(mine[0].map["rawdiffX"], 2);
    EXPECT_EQ(mine[1].number, 1);
    EXPECT_EQ(mine[1].map["rawdiffX"], 2);
}

TEST_F(Gestures, TapsWithoutTapCounting)
{
    Call("gesture_tap_count", {Val(0.0)});
    EXPECT_EQ(Num("gesture_get_tap_count"), 0);
    Down(50, 50);
    Steps(2);
    Up(50, 50);
    Step();
    EXPECT_EQ(Take(), Kinds{});  // nothing yet
    Steps(6);                    // just past 0.1 s after the release
    EXPECT_EQ(Take(), Kinds{0});
    // A double click gives only the double tap.
    Down(50, 50);
    Steps(2);
    Up(50, 50);
    Step();
    Down(50, 51);
    Step();
    Up(50, 51);
    Step();
    Steps(10);
    EXPECT_EQ(Take(), Kinds{1});
}

TEST_F(Gestures, DragsAndFlicks)
{
    Down(100, 100);
    Steps(11);  // held past the drag time
    EXPECT_EQ(Take(), Kinds{2});
    EXPECT_EQ(g_seen.size(), 0u);
    IO_OnMouseMove(110, 100);
    Step();
    IO_OnMouseMove(120, 100);
    Step();
    Step();  // no movement: no dragging event
    std::vector<Seen> moves;
    for (const Seen& s : g_seen)
        if (s.instance == 100001) moves.push_back(s);
    EXPECT_EQ(Take(), (Kinds{3, 3}));
    EXPECT_EQ(moves[0].map["rawdiffX"], 10);
    EXPECT_EQ(moves[0].map["rawstartposX"], 100);
    Up(120, 100);
    Step();
    ASSERT_FALSE(g_seen.empty());
    EXPECT_EQ(g_seen[0].number, 4);
    EXPECT_EQ(g_seen[0].map["isflick"], 0);  // the last step did not move
    g_seen.clear();
    // A fast release flicks.
    Down(100, 200);
    Steps(11);
    Take();
    IO_OnMouseMove(160, 200);
    Step();
    Up(160, 200);
    Step();
    std::vector<Seen> end;
    for (const Seen& s : g_seen)
        if (s.instance == 100001) end.push_back(s);
    EXPECT_EQ(Take(), (Kinds{3, 4, 5}));
    ASSERT_EQ(end.size(), 3u);
    EXPECT_EQ(end[1].map["isflick"], 1);
}

// A drag end goes to the instances listed when it was posted: one that is only under the point of
// release joins the list for the flick that follows, and gets the flick alone.
TEST_F(Gestures, AFlickOnlyInstanceGetsNoDragEnd)
{
    auto* far = new CInstance(300, 0, 100003, 0);
    far->sprite_index = 0;
    far->m_flags |= INSTANCE_BBOX_DIRTY;
    g_RunRoom->AddInstance(far);
    Instance_IdMapAdd(far);
    Down(100, 200);
    Steps(11);
    g_seen.clear();
    IO_OnMouseMove(500, 200);
    Step();
    Up(500, 200);
    Step();
    std::vector<int> nearKinds, farKinds;
    for (const Seen& e : g_seen) {
        if (e.instance == 100001) nearKinds.push_back(e.number);
        if (e.instance == 100003) farKinds.push_back(e.number);
    }
    EXPECT_EQ(nearKinds, (Kinds{3, 4, 5}));
    EXPECT_EQ(farKinds, Kinds{5});
}

TEST_F(Gestures, PinchOutAndEnd)
{
    // Two contacts: the mouse (device 0) and a touch (device 1), moving apart horizontally.
    Down(200, 200);
    IO_OnPointerDown(7, 240, 200);
    Step();
    for (int k = 1; k <= 6; ++k) {
        IO_OnMouseMove(200 - 4 * k, 200);
        IO_OnPointerUpdate(7, 240 + 4 * k, 200);
        Step();
    }
    std::vector<Seen> pinch;
    for (const Seen& s : g_seen)
        if (s.instance == 100001 && s.number >= 6 && s.number <= 9) pinch.push_back(s);
    ASSERT_GE(pinch.size(), 2u);
    EXPECT_EQ(pinch[0].number, 6);
    EXPECT_EQ(pinch[0].map["relativescale"], 1);
    for (size_t i = 1; i < pinch.size(); ++i) {
        EXPECT_EQ(pinch[i].number, 8) << i;
        EXPECT_GT(pinch[i].map["relativescale"], 1.0) << i;
    }
    EXPECT_GT(pinch.back().map["absolutescale"], pinch[1].map["absolutescale"]);
    EXPECT_EQ(pinch.back().map["rawmidpointX"], pinch[0].map["rawmidpointX"]);  // the start midpoint
    g_seen.clear();
    IO_OnPointerUp(7, 264, 200);
    Step();
    bool ended = false;
    for (const Seen& s : g_seen) ended = ended || (s.instance == 100001 && s.number == 9);
    EXPECT_TRUE(ended);
}

TEST_F(Gestures, RotateThroughTheHorizontal)
{
    // Device 1 circles device 0 at 60 pixels, 2 degrees a step, passing through angle 0.
    const float cx = 200, cy = 200;
    auto at = [&](float degrees) {
        const float r = degrees / 57.295776f;
        return std::pair<int, int>{static_cast<int>(std::lround(cx + 60 * std::sin(r))),
                                   static_cast<int>(std::lround(cy + 60 * std::cos(r)))};
    };
    Down(200, 200);
    auto p = at(-20);
    IO_OnPointerDown(9, p.first, p.second);
    Step();
    for (int k = 1; k <= 20; ++k) {
        p = at(-20.0f + 2.0f * k);
        IO_OnPointerUpdate(9, p.first, p.second);
        Step();
    }
    std::vector<Seen> rot;
    for (const Seen& s : g_seen)
        if (s.instance == 100001 && s.number >= 10 && s.number <= 12) rot.push_back(s);
    ASSERT_GE(rot.size(), 3u);
    EXPECT_EQ(rot[0].number, 10);
    for (size_t i = 1; i < rot.size(); ++i) {
        EXPECT_EQ(rot[i].number, 11);
        // Smooth through 0 degrees: every step turns by about 2 degrees, never by a whole turn.
        EXPECT_LT(std::fabs(rot[i].map["relativeangle"]), 5.0) << i;
        if (i > 1) {
            EXPECT_LT(std::fabs(rot[i].map["absoluteangle"] - rot[i - 1].map["absoluteangle"]), 5.0) << i;
        }
    }
    EXPECT_GT(std::fabs(rot.back().map["absoluteangle"]), 10.0);
}

TEST_F(Gestures, AnInstanceGoneBeforeItsEventGetsNothing)
{
    CInstance* second = Place(0);  // a second instance under the point
    g_onGesture = [second](CInstance* self, int number) {
        if (number == 0 && self->id == 100001) second->m_flags |= INSTANCE_DESTROYED;
    };
    Down(10, 10);
    Step();
    Up(10, 10);
    Step();
    int seenBySecond = 0, seenByFirst = 0;
    for (const Seen& s : g_seen) {
        if (s.number != 0) continue;
        seenByFirst += s.instance == 100001;
        seenBySecond += s.instance == second->id;
    }
    EXPECT_EQ(seenByFirst, 1);
    EXPECT_EQ(seenBySecond, 0);
}

TEST_F(Gestures, SettingsBuiltins)
{
    Call("gesture_drag_time", {Val(0.5)});
    EXPECT_DOUBLE_EQ(Num("gesture_get_drag_time"), 0.5);
    Call("gesture_double_tap_distance", {Val(0.25)});
    EXPECT_DOUBLE_EQ(Num("gesture_get_double_tap_distance"), 0.25);
    EXPECT_DOUBLE_EQ(Num("gesture_get_rotate_angle"), 5);
    EXPECT_EQ(Gesture_EventNumber(3, true), 67);
    EXPECT_EQ(Gesture_EventNumber(13, false), -1);
    EXPECT_NEAR(Gesture_Distance(96, 0), 1.0, 1e-6);
}

}  // namespace
