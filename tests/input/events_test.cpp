// The keyboard and mouse events of a step on a room of instances: which events fire, on whom and
// in what order, for keys held and tapped, clicks in both data-file formats, mouse-over enter
// and leave, the wheel, and instances made during a pass.
#include <functional>
#include <string>
#include <vector>

#include "Files/IO/IO_Events.h"
#include "Files/IO/IO_Main.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_CollisionInstance.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/GameData.h"
#include "Win32/Win32_WindowServices.h"
#include "input_fixture.h"

namespace {

// Each entry reads "id:type/number" in the order the events fired, so one comparison checks the
// receiver, the event and the sequence.
std::vector<std::string> g_log;
// Runs inside the event, just after it is logged, which lets a test change the room while a pass
// is still going on.
std::function<void(CInstance*, int, int)> g_onEvent;

// Event codes are type * 1000 + number.
void Record(int32_t code, CInstance* self, CInstance*, int type, int number)
{
    (void)code;
    g_log.push_back(std::to_string(self->id) + ":" + std::to_string(type) + "/" + std::to_string(number));
    if (g_onEvent) g_onEvent(self, type, number);
}

class InputEvents : public InputTest {
protected:
    void SetUp() override
    {
        InputTest::SetUp();
        IO_Reset();
        g_log.clear();
        g_onEvent = nullptr;
        // Every event lands in Record instead of running code, so the log holds just what the
        // input pass fired.
        g_pfnEventExecute = Record;
        Object_Init();
        WindowServices_Reset();
        WindowServices_OnCreate(640, 480, false, false);
        g_RunRoom = new CRoom();
        g_RunRoom->width = 640;
        g_RunRoom->height = 480;
        // The file format's major number is global and decides the order of the click events, so
        // it is saved here and put back in TearDown.
        m_major = g_GameHeader.major;
        g_GameHeader.major = 2;
        CollisionSpriteInfo box;
        box.right = box.bottom = 31;  // a 32 x 32 box from the origin
        Collision_SetSprite(0, box);
    }
    void TearDown() override
    {
        delete g_RunRoom;
        g_RunRoom = nullptr;
        Object_Free();
        Collision_ClearSprites();
        g_pfnEventExecute = nullptr;
        g_onEvent = nullptr;
        g_GameHeader.major = m_major;
        InputTest::TearDown();
    }
    void AddObject(int index, const std::vector<std::pair<int, int>>& events)
    {
        CObject* o = Object_Add(index, "obj" + std::to_string(index));
        // The code index follows Record's scheme, so key press of 'A' becomes 9 * 1000 + 65 =
        // 9065. The map key is built separately, from the same pair.
        for (const auto& [type, number] : events) {
            CEvent e;
            e.codeIndex = type * 1000 + number;
            e.owner = index;
            o->events[MakeEventKey(type, number)] = e;
        }
    }
    // Finishes the objects and places instances (with a 32 x 32 box) at the positions.
    CInstance* Place(int object, float x, float y)
    {
        // Ids count up from 100001 within a test, which is why the expected logs can name them
        // outright.
        auto* i = new CInstance(x, y, m_nextId++, object);
        i->sprite_index = 0;
        i->m_flags |= INSTANCE_BBOX_DIRTY;
        g_RunRoom->AddInstance(i);
        return i;
    }
    // Comes after the objects have their events and before the first Step, as it prepares the
    // objects and builds the lists over them.
    void Ready()
    {
        Object_Prepare();
        ObjectLists_Init();
    }
    // The input received since the last step is taken over first, then keyboard events fire before
    // mouse events.
    static void Step()
    {
        IO_StartStep();
        IO_HandleKeyboard();
        HandleMouse();
    }
    // Swapping leaves g_log empty, so each expectation sees just the events since the previous
    // Take.
    static std::vector<std::string> Take()
    {
        std::vector<std::string> out;
        out.swap(g_log);
        return out;
    }
    int m_major = 0;
    int32_t m_nextId = 100001;
};

using Log = std::vector<std::string>;

TEST_F(InputEvents, KeyHeldFiresKeyboardEveryStepAndKeyPressOnce)
{
    // Type 5 is a key held, 9 pressed and 10 released. Number 65 is 'A', 0 stands for no key and 1
    // for any key.
    AddObject(0, {{5, 'A'}, {9, 'A'}, {10, 'A'}, {5, 0}, {5, 1}, {9, 1}, {10, 1}});
    Place(0, 0, 0);
    Ready();
    Step();
    EXPECT_EQ(Take(), (Log{"100001:5/0"}));  // no key held
    IO_OnKeyDown('A', 0, false);
    Step();
    EXPECT_EQ(Take(), (Log{"100001:5/65", "100001:9/65", "100001:5/1", "100001:9/1"}));
    // The last argument marks an automatic repeat: the key stays held, but 9/65 and 9/1 do not
    // fire again.
    IO_OnKeyDown('A', 0, true);
    Step();
    EXPECT_EQ(Take(), (Log{"100001:5/65", "100001:5/1"}));
    IO_OnKeyUp('A', 0);
    Step();
    // In the step of the release no key is held any more, so 5/0 fires between the two release
    // events.
    EXPECT_EQ(Take(), (Log{"100001:10/65", "100001:5/0", "100001:10/1"}));
    // Keys below 8 fire no events of their own.
    IO_OnKeyDown(3, 0, false);
    Step();
    EXPECT_EQ(Take(), (Log{"100001:5/0"}));
}

TEST_F(InputEvents, ClicksInBothFormats)
{
    // Left and right pressed in one step, over the instance.
    AddObject(0, {{6, 0}, {6, 1}, {6, 4}, {6, 5}, {6, 12}, {6, 50}, {6, 53}, {6, 54}, {6, 7}, {6, 13}, {6, 3}});
    Place(0, 100, 100);
    Ready();
    // With major 2 the press events (4, 5, 53, 54) come before the held ones (0, 1, 50); with
    // major 1 the held ones come first. 6/12 appears twice because it fires once for each pressed
    // button.
    const std::vector<std::pair<int, Log>> cases = {
        {2, {"100001:6/4", "100001:6/12", "100001:6/53", "100001:6/5", "100001:6/12", "100001:6/54", "100001:6/0",
             "100001:6/50", "100001:6/1"}},
        {1, {"100001:6/0", "100001:6/50", "100001:6/1", "100001:6/4", "100001:6/12", "100001:6/53", "100001:6/5",
             "100001:6/12", "100001:6/54"}},
    };
    for (const auto& [major, expected] : cases) {
        SCOPED_TRACE("major " + std::to_string(major));
        g_GameHeader.major = major;
        IO_OnMouseMove(110, 110);
        IO_OnMouseDown(1, 110, 110);
        IO_OnMouseDown(2, 110, 110);
        Step();
        EXPECT_EQ(Take(), expected);
        IO_OnMouseUp(1, 110, 110);
        IO_OnMouseUp(2, 110, 110);
        Step();
        // 6/13 fires for each released button. Just the left one has its own release event here,
        // 6/7, because the object was given none for the right.
        EXPECT_EQ(Take(), (Log{"100001:6/3", "100001:6/7", "100001:6/13", "100001:6/13"}));
    }
    // Away from the instance only the global events fire.
    g_GameHeader.major = 2;
    IO_OnMouseMove(400, 400);
    IO_OnMouseDown(1, 400, 400);
    Step();
    EXPECT_EQ(Take(), (Log{"100001:6/12", "100001:6/53", "100001:6/50"}));
    // The extra buttons fire nothing.
    IO_OnMouseUp(1, 400, 400);
    Step();
    // Throws away the events of the release, so that the next log shows button 4 alone.
    Take();
    IO_OnMouseDown(4, 400, 400);
    Step();
    EXPECT_EQ(Take(), (Log{}));
}

TEST_F(InputEvents, MouseEnterAndLeaveOnceEach)
{
    AddObject(0, {{6, 10}, {6, 11}});
    Place(0, 100, 100);
    Ready();
    IO_OnMouseMove(10, 10);
    Step();
    EXPECT_EQ(Take(), (Log{}));
    IO_OnMouseMove(105, 105);
    Step();
    EXPECT_EQ(Take(), (Log{"100001:6/10"}));
    IO_OnMouseMove(106, 106);
    Step();
    // Moving from 105 to 106 stays inside the box, which spans 100 to 131, so there is no second
    // enter event.
    EXPECT_EQ(Take(), (Log{}));
    IO_OnMouseMove(300, 300);
    Step();
    EXPECT_EQ(Take(), (Log{"100001:6/11"}));
    Step();
    EXPECT_EQ(Take(), (Log{}));
}

TEST_F(InputEvents, WheelAndInstancesMadeDuringThePass)
{
    AddObject(0, {{6, 60}, {6, 61}, {6, 53}});
    Place(0, 0, 0);
    Ready();
    IO_OnMouseWheelUp();
    Step();
    EXPECT_EQ(Take(), (Log{"100001:6/60"}));
    IO_OnMouseWheelDown();
    Step();
    EXPECT_EQ(Take(), (Log{"100001:6/61"}));
    // An instance made by a Mouse event does not get that event in the same pass.
    g_onEvent = [this](CInstance*, int type, int number) {
        // The first call finds m_nextId at 100002 and places that instance, raising it to 100003.
        // The condition then fails, so later events add no more.
        if (type == 6 && number == 53 && m_nextId < 100003) Place(0, 0, 0);
    };
    IO_OnMouseDown(1, 0, 0);
    Step();
    EXPECT_EQ(Take(), (Log{"100001:6/53"}));
    IO_OnMouseUp(1, 0, 0);
    // A release and a new press within one step still count as a press, now for both instances.
    IO_OnMouseDown(1, 0, 0);
    Step();
    EXPECT_EQ(Take(), (Log{"100001:6/53", "100002:6/53"}));
}

TEST_F(InputEvents, DestroyedInstancesGetNothing)
{
    AddObject(0, {{6, 60}});
    CInstance* a = Place(0, 0, 0);
    Place(0, 0, 0);
    Ready();
    // The instance stays in the room with just its flag set, so the pass itself has to skip it.
    a->m_flags |= INSTANCE_DESTROYED;
    IO_OnMouseWheelUp();
    Step();
    EXPECT_EQ(Take(), (Log{"100002:6/60"}));
}

}  // namespace
