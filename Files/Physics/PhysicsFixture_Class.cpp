// Physics fixtures: shapes, points, the convexity test and the fixture table.
#include "Files/Physics/PhysicsFixture_Class.h"

#include <unordered_map>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Instance.h"
#include "Platform/MemoryManager.h"

namespace {
// The table lives for the whole run; at program exit it deletes the fixtures it still holds.
struct FixtureTable : std::unordered_map<int32_t, CPhysicsFixture*> {
    ~FixtureTable()
    {
        // PhysicsFixture_FreeAll empties the table after deleting, so if it ran earlier this loop
        // finds nothing and no fixture is deleted twice.
        for (auto& [id, f] : *this) delete f;
    }
};
FixtureTable g_fixtures;
int32_t g_lastFixtureId = 0;  // never reset: ids are not reused, not even across restarts

// Gives error messages a printable name even when the instance is null or has no object, as a null
// pointer must not reach a %s.
const char* ObjectNameOf(const CInstance* instance)
{
    return instance && instance->m_pObject ? instance->m_pObject->name.c_str() : "<undefined>";
}
}  // namespace

CPhysicsFixture::CPhysicsFixture() : definition(new b2FixtureDef())
{
    definition->friction = 0.2f;
    definition->restitution = 0.0f;
    definition->density = 0.0f;
    definition->isSensor = false;
    Kit_SetFilter(*definition, KitFilter{1, 0xFFFF, 0});
}

CPhysicsFixture::~CPhysicsFixture()
{
    // The shape hangs on the definition, so it has to go first; the kit's fixture definition does
    // not delete its shape itself.
    DestroyShape();
    delete definition;
}

// Returns the fixture to the state without shape or points. Pointers and counts are reset along
// with the memory, so it can run repeatedly, and the setters rely on that when they replace a
// shape.
void CPhysicsFixture::DestroyShape()
{
    delete definition->shape;
    definition->shape = nullptr;
    MemoryManager_Free(points);
    points = nullptr;
    pointCount = 0;
    pointCapacity = 0;
}

void CPhysicsFixture::ReservePoints(int32_t capacity)
{
    // A negative capacity would turn into a huge size in the cast to size_t.
    if (capacity < 0) capacity = 0;
    points = static_cast<FixturePoint*>(
        MemoryManager_Realloc(points, static_cast<size_t>(capacity) * sizeof(FixturePoint), __FILE__, __LINE__));
    pointCapacity = capacity;
    // Shrinking cuts off the points at the end, which keeps pointCount within the allocation.
    if (pointCount > capacity) pointCount = capacity;
}

void CPhysicsFixture::SetCircleShape(float radius)
{
    DestroyShape();
    auto* circle = new b2CircleShape();
    circle->m_radius = radius;
    circle->m_p.SetZero();
    definition->shape = circle;
}

void CPhysicsFixture::SetEdgeShape(float x1, float y1, float x2, float y2)
{
    DestroyShape();
    auto* edge = new b2EdgeShape();
    edge->SetTwoSided(b2Vec2(x1, y1), b2Vec2(x2, y2));  // the kit's edges collide on both sides
    definition->shape = edge;
    // The kit edge is already complete; the list is a copy of its ends, and FinishShape does
    // nothing with it.
    ReservePoints(2);
    points[0] = {x1, y1};
    points[1] = {x2, y2};
    pointCount = 2;
}

// Leaves the point list empty, so FinishShape returns early and the box keeps the geometry set
// here.
void CPhysicsFixture::SetBoxShape(float halfWidth, float halfHeight)
{
    DestroyShape();
    auto* box = new b2PolygonShape();
    box->SetAsBox(halfWidth, halfHeight);
    definition->shape = box;
}

void CPhysicsFixture::SetPolygonShape()
{
    DestroyShape();
    definition->shape = new b2PolygonShape();  // empty until built from the points
    ReservePoints(8);
}

void CPhysicsFixture::SetChainShape(bool loop)
{
    DestroyShape();
    definition->shape = new b2ChainShape();
    chainLoop = loop;
    // Room to start with, not a limit: AddPoint enlarges the list of a chain when it is full.
    ReservePoints(8);
}

bool CPhysicsFixture::AddPoint(float x, float y)
{
    const int type = ShapeType();
    if (type < 0) {
        Runtime_Error("physics_fixture_add_point called without shape having been set");
        return false;
    }
    if (type == b2Shape::e_polygon) {
        if (pointCount >= 8) return false;
        // A box is a polygon without a point list: room is made rather than writing past none.
        if (pointCapacity < 8) ReservePoints(8);
        points[pointCount++] = {x, y};
        // One or two points enclose nothing, so there is no convexity to test yet.
        if (pointCount < 3) return true;
        const int32_t n = pointCount;
        // Tests every edge against all the other points; each must lie on the same side. For
        // (0,0), (1,0), (1,1) the first edge gives dx 1, dy 0 and the third point a cross of 1,
        // which passes. In the order (0,0), (1,1), (1,0) the cross is 0*1 - 1*1 = -1, which is
        // refused. The small tolerance lets points on one line through.
        for (int32_t i = 0; i < n; ++i) {
            const int32_t next = (i + 1) % n;
            const float dx = points[next].x - points[i].x;
            const float dy = points[next].y - points[i].y;
            for (int32_t j = 0; j < n; ++j) {
                if (j == i || j == next) continue;
                const float cross = (points[j].y - points[i].y) * dx - (points[j].x - points[i].x) * dy;
                if (cross <= -1e-5f) {
                    Runtime_Error("ERROR: The polygon shape for fixture %d is concave or ordered anti-clockwise", id);
                    return false;
                }
            }
        }
        return true;
    }
    if (type == b2Shape::e_chain) {
        // Grows by half: 8 becomes 12. With 1 point the integer result is 1 again, which would add
        // no room, so 8 are added instead.
        if (pointCount >= pointCapacity) ReservePoints(pointCount * 3 / 2 > pointCount ? pointCount * 3 / 2 : pointCount + 8);
        points[pointCount++] = {x, y};
        return true;
    }
    // Circles and edges end up here, as they take no added points.
    return false;
}

void CPhysicsFixture::FinishShape(CInstance* instance)
{
    if (!points || !definition->shape) return;
    const int type = ShapeType();
    if (type == b2Shape::e_polygon) {
        if (pointCount < 3) {
            Runtime_Error("Too few vertices in polygon shape fixture for %s", ObjectNameOf(instance));
            return;
        }
        std::vector<b2Vec2> v(static_cast<size_t>(pointCount));
        for (int32_t i = 0; i < pointCount; ++i) v[static_cast<size_t>(i)].Set(points[i].x, points[i].y);
        // The definition holds the shape as const, but it was allocated as a non-const object by a
        // setter, so casting the const away to fill it in is allowed.
        Kit_PolygonSet(*static_cast<b2PolygonShape*>(const_cast<b2Shape*>(definition->shape)), v.data(), pointCount);
    } else if (type == b2Shape::e_chain) {
        std::vector<b2Vec2> v(static_cast<size_t>(pointCount));
        for (int32_t i = 0; i < pointCount; ++i) v[static_cast<size_t>(i)].Set(points[i].x, points[i].y);
        Kit_ChainSet(*static_cast<b2ChainShape*>(const_cast<b2Shape*>(definition->shape)), v.data(), pointCount,
                     chainLoop);
    }
}

CPhysicsFixture* PhysicsFixture_Create()
{
    auto* f = new CPhysicsFixture();
    f->id = ++g_lastFixtureId;
    g_fixtures[f->id] = f;
    return f;
}

CPhysicsFixture* PhysicsFixture_Find(int32_t id)
{
    auto it = g_fixtures.find(id);
    return it == g_fixtures.end() ? nullptr : it->second;
}

bool PhysicsFixture_Delete(int32_t id)
{
    auto it = g_fixtures.find(id);
    if (it == g_fixtures.end() || !it->second) return false;
    CPhysicsFixture* f = it->second;
    // The pointer was copied out beforehand because erasing invalidates the iterator; with the
    // entry gone first, no lookup can return the fixture while it is being deleted.
    g_fixtures.erase(it);
    delete f;
    return true;
}

void PhysicsFixture_FreeAll()
{
    for (auto& [id, f] : g_fixtures) delete f;
    g_fixtures.clear();
}

int PhysicsFixture_Count() { return static_cast<int>(g_fixtures.size()); }
