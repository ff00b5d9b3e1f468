// Objects: the least form of the object registry and event tables that start-up and the frame
// loop need (the OBJT chunk's names, flags, parents and events); the objects subsystem grows it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CInstance;
class CCode;

// Event types.
constexpr int EVENT_CREATE = 0;
constexpr int EVENT_DESTROY = 1;
constexpr int EVENT_ALARM = 2;
constexpr int EVENT_STEP = 3;
constexpr int EVENT_COLLISION = 4;
constexpr int EVENT_KEYBOARD = 5;
constexpr int EVENT_MOUSE = 6;
constexpr int EVENT_OTHER = 7;
constexpr int EVENT_DRAW = 8;
constexpr int EVENT_CLEANUP = 12;
constexpr int EVENT_PRECREATE = 14;

// Object flag bits.
constexpr uint32_t OBJECT_SOLID = 0x1;
constexpr uint32_t OBJECT_VISIBLE = 0x2;
constexpr uint32_t OBJECT_PERSISTENT = 0x4;
constexpr uint32_t OBJECT_COLLIDER = 0x8;     // takes part in collision events
constexpr uint32_t OBJECT_COLLIDABLE = 0x10;  // instances may enter the collision tree
constexpr uint32_t OBJECT_QUERIED = 0x20;     // scripts test collisions against it
constexpr uint32_t OBJECT_PREPARED = 0x40;    // collision events spread (Object_Prepare)
constexpr uint32_t OBJECT_MANAGED = 0x80;

using EventKey = uint64_t;  // (type << 32) | number
inline EventKey MakeEventKey(int type, int number)
{
    return static_cast<uint64_t>(static_cast<uint32_t>(type)) << 32 | static_cast<uint32_t>(number);
}

class CEvent {
public:
    int32_t codeIndex = -1;  // code entry run by the event
    int32_t owner = -1;      // index of the object that defines the event
    std::shared_ptr<CCode> code;  // the code record of codeIndex (shared with inheriting objects)
    // Runs the event's code with self and other (type and number name the event being run).
    void Execute(CInstance* self, CInstance* other, int type, int number);
};

// Observes event runs in place of running the code (tests and tools); null: the event's code
// record runs through the code executor.
extern void (*g_pfnEventExecute)(int32_t codeIndex, CInstance* self, CInstance* other, int type, int number);

class CObject {
public:
    int32_t index = -1;
    std::string name;
    int32_t spriteIndex = -1;
    int32_t maskIndex = -1;
    int32_t depth = 0;
    int32_t parentIndex = -1;
    uint32_t flags = OBJECT_VISIBLE | OBJECT_COLLIDABLE;
    CObject* parent = nullptr;
    std::map<EventKey, CEvent> events;     // own and inherited events
    std::vector<CInstance*> instances;     // instances of this object, in creation order
    std::vector<int32_t> children;         // direct children by object index (ascending)
    bool usesPhysics = false;
    // Physics properties of the object's own body (OBJT format version 6 and up).
    bool physicsSensor = false;
    int32_t physicsShape = 0;                // 0 circle, 1 box, 2 polygon
    float physicsDensity = 0.5f;
    float physicsRestitution = 0.1f;
    int32_t physicsGroup = 0;                // collision group (16 bits in the fixture)
    float physicsLinearDamping = 0.1f;
    float physicsAngularDamping = 0.1f;
    float physicsFriction = 0.2f;
    bool physicsAwake = true;
    bool physicsKinematic = false;
    std::vector<float> physicsVertices;      // x, y pairs in object space, pixels

    CEvent* FindEvent(int type, int number);
    bool HasEvent(int type, int number) { return FindEvent(type, number) != nullptr; }
    // The event only when this object defines it itself.
    CEvent* FindOwnEvent(int type, int number);
};

void Object_Init();
void Object_Free();
// The number of object records (a deleted object's index leaves a gap).
int Object_Count();
CObject* Object_Find(int index);
// Registers an object under its index (tests and OBJT_Load).
CObject* Object_Add(int index, const std::string& name);
// Links parents and children, copies the inherited events into each object's table (the nearest
// ancestor wins) and spreads collision events to the descendants of the other object.
void Object_Prepare();
// Unlinks and frees an object record (object_delete); its index is not reused. False when there
// is no such object, or while instances of it exist (they point at the record).
bool Object_Remove(int index);
// The registry's count: one past the largest index ever registered, never lowered by a
// deletion, so loops over indices reach every record and object_add never reuses an index.
int Object_MaxIndex();
// The object's name, "<undefined>" when there is no such object.
const char* Object_Name(int index);
// The index of the first object of that exact name in registry order, -1 when none. The
// registry keeps 512 buckets (index & 511), walked in order, each chain in the order its objects
// were registered (ascending index): of two objects of one name, 600 is found before 100.
int Object_FindByName(const char* name);
// The internal object "__ZKInternalObject__<index>" that the object chunk registers after the
// game's objects (found by its index; registered after the objects there are when a game has no
// object chunk), whose instances the runtime makes for itself.
int Object_InternalIndex();
// Registers the internal object at index and remembers it.
int Object_RegisterInternal(int index);
// A free-standing instance of the internal object at (0, 0) with id 0: in no room and in no
// object's instance list.
CInstance* Object_NewInternalInstance();
bool OBJT_Load(const uint8_t* body, uint32_t size);
