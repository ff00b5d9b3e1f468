// Shared fixture of the physics tests: a room with a physics world built in-process, objects
// with collision events, instances, built-in calls as an instance, and recorders for runtime
// errors, events and the debug drawing primitives.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Files/Code/RValue.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Physics/PhysicsObject.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Room/Room_Class.h"

namespace phytest {

// A value that releases itself.
struct Val {
    RValue v;
    Val() { v.v64 = 0; v.flags = 0; v.kind = VALUE_UNDEFINED; }
    Val(double d) { v.val = d; v.flags = 0; v.kind = VALUE_REAL; }
    Val(int i) : Val(static_cast<double>(i)) {}
    Val(const Val& o);
    Val& operator=(const Val& o);
    ~Val();
    bool IsUndefined() const { return RValue_Kind(&v) == VALUE_UNDEFINED; }
    double Num() const;
};

struct EventRecord {
    int type, number;
    CInstance* self;
    CInstance* other;
};

// One call of a drawing primitive: kind ("line", "triangle", "ellipse", "colour") and numbers.
struct DrawCall {
    std::string kind;
    std::vector<float> v;
};

class PhysicsTest : public ::testing::Test {
public:
    static std::vector<std::string>& Errors();
    static std::vector<EventRecord>& Events();
    static std::vector<DrawCall>& Draws();
    // Runs inside every recorded event.
    static std::function<void(const EventRecord&)>& OnEvent();

protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // Objects (usesPhysics set); collision events make the pair set after BuildPairs().
    CObject* AddObject(int index, const char* name, int parent = -1);
    void AddEvent(int object, int type, int number);
    void AddCollision(int object, int other) { AddEvent(object, EVENT_COLLISION, other); }
    // Links parents, spreads events and builds the collision pair set.
    void Prepare();

    // A world in the current room.
    CPhysicsWorld* MakeWorld(float scale = 0.1f, int speed = 60);
    CPhysicsWorld* World() { return room->m_pPhysicsWorld; }
    CInstance* Make(int object, float x, float y);
    // Fixtures through the built-ins.
    int Box(float halfWidth, float halfHeight, float density);
    int Circle(float radius, float density);
    int Bind(int fixture, CInstance* instance);
    // A box body on an instance (the fixture deleted afterwards); its bound-fixture id.
    int BoxBody(CInstance* instance, float halfWidth, float halfHeight, float density);
    void Frames(int n, int fps = 60);

    Val Call(CInstance* self, const char* name, std::vector<Val> args);
    Val Call(const char* name, std::vector<Val> args) { return Call(nullptr, name, std::move(args)); }
    bool HasError(const std::string& text) const;
    std::string ErrorText() const;

    CRoom* room = nullptr;
};

// Reads a phy_* variable of an instance.
Val PhyGet(CInstance* instance, const char* name, int32_t index = static_cast<int32_t>(0x80000000));
// Writes one; the setter's answer.
bool PhySet(CInstance* instance, const char* name, double value);

}  // namespace phytest
