// The physics seen from the rest of the engine: the assertion reporter, rooms' worlds and the
// data-file fields that make them, the frame's step, and instances' bodies.
#include "Files/Physics/Physics_Main.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_TimeSource.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_CollisionInstance.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Physics/PhysicsFixture_Class.h"
#include "Files/Physics/PhysicsObject.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Physics/Physics_Draw.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/GameData.h"
#include "Files/Variable/Variable_BuiltIn_InstanceState.h"
#include "Files/Variable/ZKObjectBase.h"
#include "Platform/Console.h"

namespace {
std::string g_physicsMessage;            // appended to every assertion report (kept empty)
// Filled by the assertion handler and Physics_PostReport, and emptied by Physics_ReportAssertions
// in the order the texts arrived.
std::vector<std::string> g_pendingAsserts;

void ContainerRemoveInstance(ZKObjectBase* object)
{
    // The kind test must come before the cast, since the hook receives any ZKObjectBase, not just
    // instances.
    if (object && object->m_objectKind == OBJECT_KIND_INSTANCE) Physics_DestroyInstanceBody(static_cast<CInstance*>(object));
}

bool SpriteExists(int32_t sprite)
{
    // A sprite known to the collision code answers at once; otherwise the optional g_pfnSpriteInfo
    // hook is asked, and without that hook the sprite counts as absent.
    if (sprite < 0) return false;
    if (Collision_GetSprite(sprite)) return true;
    SpriteInfo info;
    return g_pfnSpriteInfo && g_pfnSpriteInfo(sprite, &info);
}

float ReadF32(uint64_t offset)
{
    // Copying the bytes avoids reading a float through a possibly unaligned pointer. Nothing is
    // checked here: callers test the offset with GameData_Range first.
    float f;
    std::memcpy(&f, g_pGameFileBuffer + offset, 4);
    return f;
}

// A temporary fixture that is deleted however the binding ends.
struct TemporaryFixture {
    // The destructor deletes the fixture by its id, which covers early returns and thrown errors
    // alike. Copying this struct would delete the same fixture twice.
    CPhysicsFixture* fixture = PhysicsFixture_Create();
    ~TemporaryFixture() { PhysicsFixture_Delete(fixture->id); }
};
}  // namespace

// ---- start-up and assertions ------------------------------------------------------------------

void Physics_Init()
{
    g_pfnContainerRemoveInstance = ContainerRemoveInstance;
    // Primitives chosen before this call are kept; the line hook alone tells whether a set has
    // been installed.
    if (!g_PhysicsDraw.line) PhysicsDraw_UseEnginePrimitives();
}

void Physics_InstallAssertHandler()
{
    g_physicsMessage.clear();
    Kit_SetAssertHook(Physics_AssertHandler);
}

void Physics_AssertHandler(bool conditionHolds, const char* conditionText)
{
    if (conditionHolds) return;
    char text[1024];
    // A longer text is cut to 1023 characters, and a null condition text is printed as an empty
    // one.
    std::snprintf(text, sizeof text, "%s %s", conditionText ? conditionText : "", g_physicsMessage.c_str());
    g_pendingAsserts.emplace_back(text);
}

void Physics_PostReport(const char* text) { g_pendingAsserts.emplace_back(text ? text : ""); }

void Physics_ReportAssertions()
{
    if (g_pendingAsserts.empty()) return;
    std::vector<std::string> pending;
    // The queue is emptied before the first report. If Runtime_Error throws, the remaining texts
    // of this batch are dropped, and none of them comes back at the next call; texts queued during
    // the loop wait for that call.
    pending.swap(g_pendingAsserts);
    for (const std::string& text : pending) Runtime_Error("%s", text.c_str());
}

// ---- data file ------------------------------------------------------------------------------

bool Physics_ReadRoomData(CRoom* room, uint32_t roomIndex, uint32_t e)
{
    // The last field read is the scale, four bytes at offset 84, hence 88 bytes.
    if (!GameData_Range(e, 88))
        return GameData_Fail("ROOM", "room %u: physics fields lie outside the file", roomIndex);
    uint32_t enabled;
    GameData_ReadU32(e + 56ull, enabled);
    const float gx = ReadF32(e + 76ull), gy = ReadF32(e + 80ull), scale = ReadF32(e + 84ull);
    room->physicsEnabled = enabled != 0;
    room->pixelsToMetres = scale;
    // Gravity is kept as whole numbers (truncated toward zero).
    auto whole = [](float f) { return std::isfinite(f) && std::fabs(f) < 2.0e9f ? static_cast<int32_t>(f) : 0; };
    // Gravity 9.8 is kept as 9 and -0.5 as 0. A value that is not finite or is too large becomes 0
    // here, which matters for rooms without physics, as they skip the checks below.
    room->gravityX = whole(gx);
    room->gravityY = whole(gy);
    // A room without physics loads whatever its scale and gravity hold, and gets no world.
    if (!room->physicsEnabled) return true;
    // A world needs a scale it can divide by and a gravity it can hold.
    if (!(std::isfinite(scale) && scale > 0.0f))
        return GameData_Fail("ROOM", "room %u: physics scale %g is not a positive number", roomIndex, scale);
    if (!(std::isfinite(gx) && std::isfinite(gy) && std::fabs(gx) < 2.0e9f && std::fabs(gy) < 2.0e9f))
        return GameData_Fail("ROOM", "room %u: physics gravity (%g, %g) is out of range", roomIndex, gx, gy);
    // The game speed is not set while the data is read: a major-version-2 game paces by the
    // speed of its rooms until then.
    int32_t rate = room->speed;
    if (g_bMajorVersion2 && g_GameSpeed.fps > 0) rate = static_cast<int32_t>(g_GameSpeed.fps);
    // Any world the room already has is freed before its pointer is overwritten; deleting null
    // does nothing.
    delete room->m_pPhysicsWorld;
    room->m_pPhysicsWorld = Physics_CreateWorld(scale, rate, static_cast<float>(room->gravityX),
                                                static_cast<float>(room->gravityY));
    return true;
}

bool Physics_ReadObjectData(CObject* o, uint32_t objectIndex, uint32_t e, uint64_t& eventBlock)
{
    const uint8_t version = g_GameHeader.version;
    // From version 9 an entry carries three more four-byte fields, friction, awake and kinematic,
    // between the vertex count and the vertices, so the vertices start 12 bytes later.
    const uint64_t fixed = version >= 9 ? 84ull : 72ull;
    if (!GameData_Range(e, fixed))
        return GameData_Fail("OBJT", "object %u: physics fields lie outside the file", objectIndex);
    uint32_t u;
    GameData_ReadU32(e + 36ull, u);
    o->usesPhysics = u != 0;
    GameData_ReadU32(e + 40ull, u);
    o->physicsSensor = u != 0;
    GameData_ReadU32(e + 44ull, u);
    o->physicsShape = static_cast<int32_t>(u);
    o->physicsDensity = ReadF32(e + 48ull);
    o->physicsRestitution = ReadF32(e + 52ull);
    GameData_ReadU32(e + 56ull, u);
    o->physicsGroup = static_cast<int32_t>(u);
    o->physicsLinearDamping = ReadF32(e + 60ull);
    o->physicsAngularDamping = ReadF32(e + 64ull);
    uint32_t vertices;
    GameData_ReadU32(e + 68ull, vertices);
    if (version >= 9) {
        o->physicsFriction = ReadF32(e + 72ull);
        GameData_ReadU32(e + 76ull, u);
        o->physicsAwake = u != 0;
        GameData_ReadU32(e + 80ull, u);
        o->physicsKinematic = u != 0;
    } else {
        // Older entries lack these three fields, so fixed values stand in for them.
        o->physicsFriction = 0.2f;
        o->physicsAwake = true;
        o->physicsKinematic = false;
    }
    const uint64_t start = e + fixed;
    // The size is worked out in 64 bits, so a huge count cannot wrap, and it is checked before the
    // resize, so a corrupt count fails the load instead of asking for the memory.
    if (!GameData_Range(start, 8ull * vertices))
        return GameData_Fail("OBJT", "object %u: %u physics vertices lie outside the file", objectIndex, vertices);
    // Vertices are stored flat, x then y: vertex k is at 2k and 2k + 1.
    o->physicsVertices.resize(2ull * vertices);
    for (uint32_t k = 0; k < 2 * vertices; ++k) o->physicsVertices[k] = ReadF32(start + 4ull * k);
    // The event block follows the last vertex: a version 9 entry with 4 vertices has it at e + 84
    // + 32 = e + 116.
    eventBlock = start + 8ull * vertices;
    return true;
}

// ---- rooms ----------------------------------------------------------------------------------

CPhysicsWorld* Physics_CreateWorld(float pixelToMetre, int32_t updateSpeed, float gravityX, float gravityY)
{
    // The caller owns the new world; the room paths release it with delete.
    auto* w = new CPhysicsWorld(pixelToMetre, updateSpeed);
    w->SetGravity(gravityX, gravityY);
    return w;
}

CPhysicsWorld* Physics_CloneWorld(const CPhysicsWorld* source) { return source ? CPhysicsWorld::Clone(*source) : nullptr; }

void Physics_FreeRoomWorld(CRoom* room)
{
    if (!room || !room->m_pPhysicsWorld) return;
    CPhysicsWorld* w = room->m_pPhysicsWorld;
    // The room lets go of the world before it is deleted, so nothing that runs during the
    // destruction can reach it through the room.
    room->m_pPhysicsWorld = nullptr;
    delete w;
}

int32_t Physics_FrameRate(const CRoom* room)
{
    // With major version 2 the room is not consulted at all; otherwise a null room gives 0.
    if (g_bMajorVersion2) return static_cast<int32_t>(GameSpeed_GetFPS());
    return room ? room->speed : 0;
}

bool Physics_RoomUpdate(CRoom* room, int32_t framesPerSecond, bool pathsActive)
{
    if (!room || !room->m_pPhysicsWorld) return false;
    room->m_pPhysicsWorld->Update(framesPerSecond, pathsActive);
    Physics_ReportAssertions();
    return true;
}

void Physics_RoomEnd(CRoom* room)
{
    if (!room) return;
    // Inactive instances have bodies as well, so both lists are walked. The world itself stays
    // with the room.
    for (auto* list : {&room->active, &room->inactive})
        for (CInstance* i : *list) Physics_DestroyInstanceBody(i);
}

// ---- instances ------------------------------------------------------------------------------

void Physics_CreateInstanceBody(CInstance* instance, CRoom* room)
{
    if (!instance || !room || !room->m_pPhysicsWorld) return;
    CObject* o = instance->m_pObject;
    if (!o || !o->usesPhysics || !SpriteExists(instance->sprite_index)) return;
    CPhysicsWorld* world = room->m_pPhysicsWorld;
    const float s = world->pixelToMetre;
    const size_t n = o->physicsVertices.size() / 2;
    // The object's vertices are x, y pairs, and without a single one there is no shape to build,
    // so the instance simply gets no body.
    if (n < 1) {
        DebugConsole_Printf("Physics data with no vertices found, ignoring\n");
        return;
    }
    const float xscale = instance->m_state.image_xscale, yscale = instance->m_state.image_yscale;
    const float* v = o->physicsVertices.data();
    TemporaryFixture temp;
    CPhysicsFixture* f = temp.fixture;
    float offsetX = 0.0f, offsetY = 0.0f;
    switch (o->physicsShape) {
    case 0:
        if (n < 2) {
            Runtime_Error("Corrupt shape data for %s\n", o->name.c_str());
            return;
        }
        // Written as a negated comparison so that a NaN scale is refused too. Past this test one
        // factor, xscale, serves both axes.
        if (!(std::fabs(xscale - yscale) < 0.0001f)) {
            Runtime_Error("Image scale for physics object using circle collision should not vary across axes: %s\n",
                          o->name.c_str());
            return;
        }
        // Vertex 0 is the circle's centre and the x of vertex 1 its radius. With s = 0.1, centre
        // (16, 8), radius 12 and scale 2, the radius is 2.4 metres and the offset (-32, -16),
        // which stays in pixels.
        f->SetCircleShape(s * v[2] * xscale);
        offsetX = -v[0] * xscale;
        offsetY = -v[1] * xscale;
        break;
    case 1:
    case 2: {
        f->SetPolygonShape();
        // A flip on one axis reverses the winding of the points, so they are then added last to
        // first to restore it: 3, 2, 1, 0 for four points. Flips on both axes amount to a half
        // turn and keep the winding.
        const bool mirrored = xscale * yscale < 0.0f;
        for (size_t k = 0; k < n; ++k) {
            const size_t i = mirrored ? n - 1 - k : k;
            f->AddPoint(s * v[2 * i] * xscale, s * v[2 * i + 1] * yscale);
        }
        break;
    }
    default:
        break;
    }
    f->linearDamping = o->physicsLinearDamping;
    f->angularDamping = o->physicsAngularDamping;
    f->definition->isSensor = o->physicsSensor;
    // The filter is read, changed and written back so that its other fields keep their values.
    KitFilter filter = Kit_GetFilter(*f->definition);
    filter.groupIndex = static_cast<int16_t>(o->physicsGroup);
    Kit_SetFilter(*f->definition, filter);
    f->definition->density = o->physicsDensity;
    f->definition->restitution = o->physicsRestitution;
    f->definition->friction = o->physicsFriction;
    f->awake = o->physicsAwake;
    if (o->physicsKinematic) f->kinematic = true;
    // The fixture exists only until this method returns. Assertions raised by the binding are
    // reported after it, and if that report throws, temp still deletes the fixture.
    world->BindFixture(f, instance, offsetX, offsetY, true);
    Physics_ReportAssertions();
}

void Physics_DestroyInstanceBody(CInstance* instance)
{
    if (!instance || !instance->m_pPhysicsObject) return;
    CPhysicsObject* o = instance->m_pPhysicsObject;
    // The link is cleared first, so a nested call for the same instance finds nothing left to
    // destroy. Destroy needs the object alive, so the delete comes last.
    instance->m_pPhysicsObject = nullptr;
    o->Destroy();
    delete o;
}

void Physics_RebuildInstanceBody(CInstance* instance, CRoom* room)
{
    if (!instance) return;
    // Through the object's own destruction, so that the joint records go with the kit joints.
    Physics_DestroyInstanceBody(instance);
    // This does nothing if the new object does not use physics, which leaves the instance without
    // a body.
    Physics_CreateInstanceBody(instance, room);
}
