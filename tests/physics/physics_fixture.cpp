/*
 * Runs the physics runtime headless for tests, with one room and with built-ins called by name,
 * while errors, events and draw calls are captured in lists. Registration happens once per
 * process; SetUp then rebuilds the object, collision and room state and installs the hooks, and
 * TearDown undoes this. Test code adds objects and events, creates a world and instances, and
 * steps them with Frames. The hooks are process-wide and carry no fixture pointer, so they write
 * to function-local statics that SetUp empties before each test.
 */
#include "physics_fixture.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Object/Object_CollisionInstance.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Physics/PhysicsFixture_Class.h"
#include "Files/Physics/Physics_Draw.h"
#include "Files/Physics/Physics_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Variable/VariableNames.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Platform/Console.h"

namespace phytest {

// The new value holds nothing yet, so it is copy-constructed; assignment uses RValue_Assign
// because its target may already hold a value.
Val::Val(const Val& o) { RValue_CopyConstruct(&v, &o.v); }
Val& Val::operator=(const Val& o)
{
    RValue_Assign(&v, &o.v);
    return *this;
}
Val::~Val() { RValue_Free(&v); }
double Val::Num() const { return RValue_GetReal(&v); }

std::vector<std::string>& PhysicsTest::Errors()
{
    static std::vector<std::string> errors;
    return errors;
}
std::vector<EventRecord>& PhysicsTest::Events()
{
    static std::vector<EventRecord> events;
    return events;
}
std::vector<DrawCall>& PhysicsTest::Draws()
{
    static std::vector<DrawCall> draws;
    return draws;
}
std::function<void(const EventRecord&)>& PhysicsTest::OnEvent()
{
    static std::function<void(const EventRecord&)> fn;
    return fn;
}

namespace {
void RecordEvent(int32_t, CInstance* self, CInstance* other, int type, int number)
{
    EventRecord r{type, number, self, other};
    PhysicsTest::Events().push_back(r);
    // The callback runs after the push, so it finds this event last in Events(). It receives the
    // local copy, which stays valid even if the callback clears or grows the list.
    if (PhysicsTest::OnEvent()) PhysicsTest::OnEvent()(r);
}
}  // namespace

void PhysicsTest::SetUpTestSuite()
{
    // GoogleTest calls this for each suite built on the fixture, so the flag keeps the tables and
    // built-ins from being registered again.
    static bool once = false;
    if (once) return;
    once = true;
    Variable_InitTables(16, 1024, 0);
    Function_Physics_Register();
    Physics_Init();
}

void PhysicsTest::SetUp()
{
    Errors().clear();
    Events().clear();
    Draws().clear();
    OnEvent() = nullptr;
    // A null message is stored as an empty string, since std::string cannot be built from a null
    // pointer.
    g_pRuntimeErrorHook = [](const char* m) { Errors().push_back(m ? m : ""); };
    g_ErrorThrowMode = false;
    g_ErrorHeadless = true;
    Object_Init();
    Collision_ClearSprites();
    CollisionSpriteInfo box;
    box.right = 15;
    box.bottom = 15;
    // AddObject gives sprite 0 to each object it creates, so they all start with this box.
    Collision_SetSprite(0, box);
    room = new CRoom();
    room->speed = 60;
    g_RunRoom = room;
    g_RoomIndex = 0;
    g_NewRoom = -1;
    Collision_ResetTree();
    g_pfnEventExecute = RecordEvent;
    // A float holds whole numbers exactly up to 16777216, so colour 16777215 is recorded unchanged
    // but 16777217 would become 16777216.
    g_PhysicsDraw.setColour = [](uint32_t c) { Draws().push_back({"colour", {static_cast<float>(c)}}); };
    g_PhysicsDraw.line = [](float a, float b, float c, float d) { Draws().push_back({"line", {a, b, c, d}}); };
    g_PhysicsDraw.triangle = [](float a, float b, float c, float d, float e, float f, bool outline) {
        // The outline flag is stored as a trailing 1 or 0, so a triangle record has seven numbers
        // and an ellipse five.
        Draws().push_back({"triangle", {a, b, c, d, e, f, outline ? 1.0f : 0.0f}});
    };
    g_PhysicsDraw.ellipse = [](float a, float b, float c, float d, bool outline) {
        Draws().push_back({"ellipse", {a, b, c, d, outline ? 1.0f : 0.0f}});
    };
}

void PhysicsTest::TearDown()
{
    // Instances leave the collision structures while the room still exists, because the loop walks
    // the room's own list.
    for (CInstance* i : room->active) Collision_RemoveInstance(i);
    g_RunRoom = room;
    delete room;
    g_RunRoom = nullptr;
    g_RoomIndex = -1;
    Collision_ResetTree();
    ObjectLists_Free();
    Object_Free();
    g_pfnEventExecute = nullptr;
    OnEvent() = nullptr;
    g_pRuntimeErrorHook = nullptr;
    g_PhysicsDraw = PhysicsDrawHooks();
    // SetUp installs no assert hook; clearing it here stops one set by a test from reaching the
    // next.
    Kit_SetAssertHook(nullptr);
}

CObject* PhysicsTest::AddObject(int index, const char* name, int parent)
{
    CObject* o = Object_Add(index, name);
    o->spriteIndex = 0;
    o->parentIndex = parent;
    o->usesPhysics = true;
    return o;
}

void PhysicsTest::AddEvent(int object, int type, int number)
{
    CEvent e;
    e.codeIndex = 1;
    e.owner = object;
    // The object must already have been added, as the lookup result is dereferenced directly.
    // Adding the same type and number again replaces the earlier entry.
    Object_Find(object)->events[MakeEventKey(type, number)] = e;
}

void PhysicsTest::Prepare()
{
    Object_Prepare();
    ObjectLists_Init();
}

CPhysicsWorld* PhysicsTest::MakeWorld(float scale, int speed)
{
    room->m_pPhysicsWorld = new CPhysicsWorld(scale, speed);
    return room->m_pPhysicsWorld;
}

CInstance* PhysicsTest::Make(int object, float x, float y)
{
    auto* i = new CInstance(x, y, Room_NextInstanceId(), object);
    room->AddInstance(i);
    return i;
}

int PhysicsTest::Box(float halfWidth, float halfHeight, float density)
{
    const int f = static_cast<int>(Call("physics_fixture_create", {}).Num());
    Call("physics_fixture_set_box_shape", {f, halfWidth, halfHeight});
    Call("physics_fixture_set_density", {f, density});
    return f;
}

int PhysicsTest::Circle(float radius, float density)
{
    const int f = static_cast<int>(Call("physics_fixture_create", {}).Num());
    Call("physics_fixture_set_circle_shape", {f, radius});
    Call("physics_fixture_set_density", {f, density});
    return f;
}

int PhysicsTest::Bind(int fixture, CInstance* instance)
{
    // The instance is passed as self, which is what the target -1 refers to.
    return static_cast<int>(Call(instance, "physics_fixture_bind", {fixture, -1}).Num());
}

int PhysicsTest::BoxBody(CInstance* instance, float halfWidth, float halfHeight, float density)
{
    const int f = Box(halfWidth, halfHeight, density);
    const int id = Bind(f, instance);
    // The fixture is no longer needed once bound, so the caller gets the id returned by the bind,
    // not f.
    Call("physics_fixture_delete", {f});
    return id;
}

void PhysicsTest::Frames(int n, int fps)
{
    for (int k = 0; k < n; ++k) Physics_RoomUpdate(room, fps, false);
}

Val PhysicsTest::Call(CInstance* self, const char* name, std::vector<Val> args)
{
    int id = -1;
    Val result;
    // Ids from the script base upward are rejected too, since only built-ins are called here. The
    // failure is non-fatal, so the caller carries on with a default Val.
    if (!Function_Find(name, &id) || id < 0 || id >= FUNCTION_ID_SCRIPT_BASE) {
        ADD_FAILURE() << "built-in not registered: " << name;
        return result;
    }
    std::vector<RValue> raw(args.size());
    // These are plain struct copies that bypass RValue_CopyConstruct. The Vals in args keep
    // ownership and outlive the call, so raw must not be freed separately.
    for (size_t i = 0; i < args.size(); ++i) raw[i] = args[i].v;
    Function_Entry(id)->function(result.v, self, self, static_cast<int>(raw.size()), raw.data());
    return result;
}

bool PhysicsTest::HasError(const std::string& text) const
{
    for (const std::string& e : Errors())
        if (e.find(text) != std::string::npos) return true;
    return false;
}

std::string PhysicsTest::ErrorText() const
{
    std::string all;
    for (const std::string& e : Errors()) all += e + "\n";
    return all;
}

Val PhyGet(CInstance* instance, const char* name, int32_t index)
{
    BuiltinVarGetter getter = nullptr;
    BuiltinVarSetter setter = nullptr;
    Val out;
    if (!PhysicsVar_Lookup(name, &getter, &setter) || !getter) {
        ADD_FAILURE() << "no phy variable " << name;
        return out;
    }
    getter(instance, index, &out.v);
    return out;
}

bool PhySet(CInstance* instance, const char* name, double value)
{
    BuiltinVarGetter getter = nullptr;
    BuiltinVarSetter setter = nullptr;
    // A variable that exists but has no setter also fails here, so read-only names are reported
    // like unknown ones.
    if (!PhysicsVar_Lookup(name, &getter, &setter) || !setter) {
        ADD_FAILURE() << "no settable phy variable " << name;
        return false;
    }
    Val v(value);
    // The cast turns the unsigned literal into the lowest int32_t, -2147483648. A false result
    // from the setter is passed back without failing the test, so callers can check for rejected
    // writes.
    return setter(instance, static_cast<int32_t>(0x80000000), &v.v);
}

}  // namespace phytest
