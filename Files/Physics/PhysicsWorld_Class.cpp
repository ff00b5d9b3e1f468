// The physics world: construction and destruction, gravity, collision categories, fixture
// binding, the frame's step with its collision events, contact queries and the debug views.
#include "Files/Physics/PhysicsWorld_Class.h"

#include <cmath>
#include <string>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Debug/Profiler.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_CollisionInstance.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Path/Path_Instance.h"
#include "Host/Physics/ParticleSystem.h"
#include "Files/Physics/PhysicsFixture_Class.h"
#include "Files/Physics/PhysicsJoint.h"
#include "Files/Physics/PhysicsObject.h"
#include "Files/Physics/Physics_Draw.h"
#include "Files/Physics/Physics_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Event.h"
#include "Files/Variable/Variable_BuiltIn_InstanceState.h"

// Runs a physics world: binds instances to bodies, steps them each frame, copies the results back
// and raises collision events. Update keeps a fixed order: paths, removal of destroyed instances'
// bodies, kit steps, copy-back, then the queued contacts, so events see this frame's positions and
// run outside the kit's step. Collision categories are slots whose bits and masks are written into
// fixture filters at binding. The contact queries answer only while currentContact is set, during
// dispatch. A fixture about to be destroyed must first be forgotten by the contact stack, which
// holds raw pointers.
PhysicsDrawHooks g_PhysicsDraw;

namespace {
// A positive angle turns the x axis towards the y axis: (1, 0) at a quarter turn gives (0, 1). A
// zero offset skips the trigonometry and stays exactly zero.
b2Vec2 Rotate(float x, float y, float angle)
{
    if (x == 0.0f && y == 0.0f) return b2Vec2(0.0f, 0.0f);
    const float c = std::cos(angle), s = std::sin(angle);
    return b2Vec2(x * c - y * s, x * s + y * c);
}

// Shifts a fixture definition's shape in place (the body origin stays where it is).
void TranslateFixtureShape(b2FixtureDef& def, float dx, float dy)
{
    if (!def.shape || (dx == 0.0f && dy == 0.0f)) return;
    const b2Vec2 d(dx, dy);
    // The definition points to a const shape, but the shift edits that very shape. Callers
    // therefore take a ShapeSnapshot first and restore it once the fixture is made.
    b2Shape* shape = const_cast<b2Shape*>(def.shape);
    switch (shape->GetType()) {
    case b2Shape::e_circle:
        static_cast<b2CircleShape*>(shape)->m_p += d;
        break;
    case b2Shape::e_edge: {
        auto* e = static_cast<b2EdgeShape*>(shape);
        e->m_vertex1 += d;
        e->m_vertex2 += d;
        break;
    }
    case b2Shape::e_polygon: {
        auto* p = static_cast<b2PolygonShape*>(shape);
        // The vertices move; the stored centroid and the normals stay as they are.
        for (int32_t i = 0; i < p->m_count; ++i) p->m_vertices[i] += d;
        break;
    }
    case b2Shape::e_chain: {
        auto* c = static_cast<b2ChainShape*>(shape);
        // A loop repeats its first point at the end; its ghost vertices stay as they are.
        const bool loop = c->m_count > 1 && c->m_vertices[0] == c->m_vertices[c->m_count - 1];
        for (int32_t i = 0; i < c->m_count; ++i) c->m_vertices[i] += d;
        // The library needs ghost vertices at an open chain's ends, where the kit has none: they
        // are made as continuations of the end segments, and move with them to stay that.
        if (!loop) {
            c->m_prevVertex += d;
            c->m_nextVertex += d;
        }
        break;
    }
    default:
        break;
    }
}

// A fixture definition's shape geometry as it was before a bind shifted it. Restoring it, rather
// than shifting back, leaves the definition exactly as it was: a large offset would otherwise
// round its vertices away.
class ShapeSnapshot {
public:
    // Keeps the shape's pointer and a copy of its points, so the shape must outlive the snapshot
    // and keep its type and point count until Restore.
    explicit ShapeSnapshot(const b2FixtureDef& def) : m_shape(const_cast<b2Shape*>(def.shape))
    {
        if (!m_shape) return;
        switch (m_shape->GetType()) {
        case b2Shape::e_circle: m_points.push_back(static_cast<b2CircleShape*>(m_shape)->m_p); break;
        case b2Shape::e_edge: {
            auto* e = static_cast<b2EdgeShape*>(m_shape);
            m_points = {e->m_vertex1, e->m_vertex2};
            break;
        }
        case b2Shape::e_polygon: {
            auto* p = static_cast<b2PolygonShape*>(m_shape);
            m_points.assign(p->m_vertices, p->m_vertices + p->m_count);
            // Extra points go after the vertices, and Restore reads them from the back.
            m_points.push_back(p->m_centroid);
            break;
        }
        case b2Shape::e_chain: {
            auto* c = static_cast<b2ChainShape*>(m_shape);
            m_points.assign(c->m_vertices, c->m_vertices + c->m_count);
            m_points.push_back(c->m_prevVertex);
            m_points.push_back(c->m_nextVertex);
            break;
        }
        default: break;
        }
    }
    void Restore() const
    {
        // A missing shape or a type the constructor does not know left no points, so there is
        // nothing to put back.
        if (!m_shape || m_points.empty()) return;
        switch (m_shape->GetType()) {
        case b2Shape::e_circle: static_cast<b2CircleShape*>(m_shape)->m_p = m_points[0]; break;
        case b2Shape::e_edge: {
            auto* e = static_cast<b2EdgeShape*>(m_shape);
            e->m_vertex1 = m_points[0];
            e->m_vertex2 = m_points[1];
            break;
        }
        case b2Shape::e_polygon: {
            auto* p = static_cast<b2PolygonShape*>(m_shape);
            for (int32_t i = 0; i < p->m_count; ++i) p->m_vertices[i] = m_points[static_cast<size_t>(i)];
            p->m_centroid = m_points.back();
            break;
        }
        case b2Shape::e_chain: {
            auto* c = static_cast<b2ChainShape*>(m_shape);
            for (int32_t i = 0; i < c->m_count; ++i) c->m_vertices[i] = m_points[static_cast<size_t>(i)];
            // A chain of four points was stored as six: vertices at 0 to 3, the previous ghost at
            // 4 and the next ghost at 5.
            c->m_prevVertex = m_points[m_points.size() - 2];
            c->m_nextVertex = m_points.back();
            break;
        }
        default: break;
        }
    }

private:
    b2Shape* m_shape;
    std::vector<b2Vec2> m_points;
};

// The partners of an object in the collision pair set.
void Partners(int32_t objectIndex, std::vector<int32_t>& out)
{
    out.clear();
    for (uint64_t pair : ObjectLists_ColPairs()) {
        // Each pair packs two object indices into one 64-bit value: 0x0000000500000002 joins 5 and
        // 2, so object 2 gets partner 5 and object 5 gets partner 2. An object paired with itself
        // is listed once, as its own partner.
        const int32_t high = static_cast<int32_t>(pair >> 32);
        const int32_t low = static_cast<int32_t>(pair & 0xFFFFFFFFu);
        int32_t partner = -1;
        if (low == objectIndex) partner = high;
        else if (high == objectIndex) partner = low;
        if (partner != -1) out.push_back(partner);
    }
}

const char* NameOf(const CInstance* instance)
{
    return instance && instance->m_pObject ? instance->m_pObject->name.c_str() : "<undefined>";
}

// The object of a body's instance when it is that instance's physics object.
CPhysicsObject* OwnerOf(b2Body* body)
{
    CInstance* inst = Physics_BodyInstance(body);
    // The link must hold both ways: the user data leads from body to instance, and the instance's
    // physics object must lead back to this body. A body that its instance has since replaced
    // counts as having no owner.
    if (!inst || !inst->m_pPhysicsObject || inst->m_pPhysicsObject->body != body) return nullptr;
    return inst->m_pPhysicsObject;
}

bool TakesPart(const PhysicsContact* c, const CInstance* instance)
{
    if (!c || !instance) return false;
    // A fixture forgotten during the running event is null here, so the contact can still match
    // through its other side.
    for (b2Fixture* f : {c->fixtureA, c->fixtureB})
        if (f && Physics_BodyInstance(f->GetBody()) == instance) return true;
    return false;
}

// The manifold that holds contact point index, and the point's number in it.
bool FindPoint(const PhysicsContact* c, int32_t index, int32_t& manifold, int32_t& point)
{
    if (index < 0) return false;
    // Counts the points of the manifolds passed so far. With manifolds of 2 and 1 points, index 2
    // skips the first and gives manifold 1, point 0. When nothing matches, the outputs are left
    // unset.
    int32_t before = 0;
    for (int32_t m = 0; m < c->manifoldCount; ++m) {
        const int32_t n = c->manifolds[m].pointCount;
        if (before + n > index) {
            manifold = m;
            point = index - before;
            return true;
        }
        before += n;
    }
    return false;
}

// Pairs a profiler push with its pop on each way out of a scope, including early returns and
// exceptions. The flag is copied at the start, so profiling switched on or off in between cannot
// unbalance the two.
struct ProfilerScope {
    bool on;
    explicit ProfilerScope(bool profiling) : on(profiling)
    {
        if (on) Profiler::Push(6, PROFILER_PHYSICS_WORLD_UPDATE);
    }
    ~ProfilerScope()
    {
        if (on) Profiler::Pop();
    }
};
}  // namespace

// Null while no room is running or when the room has no physics world.
CPhysicsWorld* Physics_CurrentWorld() { return g_RunRoom ? g_RunRoom->m_pPhysicsWorld : nullptr; }

// ---- construction ----------------------------------------------------------------------------

CPhysicsWorld::CPhysicsWorld(float scale, int32_t speed) : CPhysicsWorld(scale, speed, b2Vec2(0.0f, 10.0f)) {}

// The contact stack is set up before the kit world. If the kit world cannot be made, the
// destructor does not run for a half-built object, so the stack is freed by hand before the
// exception goes on. The listener and debug view come last, as they attach to the kit world.
CPhysicsWorld::CPhysicsWorld(float scale, int32_t speed, const b2Vec2& gravity)
    : updateSpeed(speed), updateIterations(10), pixelToMetre(scale)
{
    contactStack.Init();
    try {
        kitWorld = new KitWorld(gravity);
    } catch (...) {
        contactStack.Free();
        throw;
    }
    Init();
}

// Copies the settings only: scale, speed, gravity and iteration count. Bodies, joints and
// categories are not carried over, and the new world starts unpaused. The caller owns the result.
CPhysicsWorld* CPhysicsWorld::Clone(const CPhysicsWorld& source)
{
    auto* w = new CPhysicsWorld(source.pixelToMetre, source.updateSpeed, source.kitWorld->World()->GetGravity());
    w->updateIterations = source.updateIterations;
    return w;
}

void CPhysicsWorld::Init()
{
    paused = false;
    currentContact = nullptr;
    // The library keeps only a raw pointer to the listener and to the debug view; this class owns
    // both and must detach them before deleting them.
    contactListener = new CRunnerContactListener(this);
    kitWorld->World()->SetContactListener(contactListener);
    for (int32_t i = 0; i < PHYSICS_CATEGORY_COUNT; ++i) categories[i] = CollisionCategory();
    debugRender = new CPhysicsDebugRender(this);
    // With no flags set, the view draws nothing until DrawDebug turns some on for the length of
    // one call.
    debugRender->SetFlags(0);
    kitWorld->World()->SetDebugDraw(debugRender);
}

CPhysicsWorld::~CPhysicsWorld()
{
    if (kitWorld) {
        b2World* w = kitWorld->World();
        // Destroying a body ends its contacts, which the library reports to the listener. It is
        // detached before it is deleted, so the removals below do not call into freed memory.
        w->SetContactListener(nullptr);
        delete contactListener;
        contactListener = nullptr;
        // Every instance whose body lives here loses it (whichever room holds the instance).
        for (b2Body* b = w->GetBodyList(); b;) {
            // Read before the body can go, because a destroyed body has no next pointer left to
            // follow.
            b2Body* next = b->GetNext();
            if (CPhysicsObject* o = OwnerOf(b)) {
                // Kept aside because the owner is deleted before the instance's pointer to it is
                // cleared.
                CInstance* inst = o->instance;
                o->Destroy();
                delete o;
                inst->m_pPhysicsObject = nullptr;
            }
            b = next;  // only this body went (its joints with it)
        }
        // Records that are still left name kit joints inside this kit world, so they must go
        // before it is deleted.
        PhysicsJoint_DeleteWorld(this);
        w->SetDebugDraw(nullptr);
        delete kitWorld;
        kitWorld = nullptr;
    }
    delete debugRender;
    debugRender = nullptr;
    // Freed last, since destroying the bodies above walks the stack to forget their fixtures.
    contactStack.Free();
}

// ---- gravity and debug view ------------------------------------------------------------------

void CPhysicsWorld::SetGravity(float x, float y)
{
    b2World* w = kitWorld->World();
    if (!kitWorld->SetGravity(b2Vec2(x, y))) return;
    // Gravity set to zero wakes nothing, so sleeping bodies stay at rest.
    if (x == 0.0f && y == 0.0f) return;
    // A sleeping body is not simulated, so it would hang where it is under the new gravity until
    // something touched it.
    for (b2Body* b = w->GetBodyList(); b; b = b->GetNext())
        if (b->GetType() == b2_dynamicBody) Kit_Wake(b);
}

void CPhysicsWorld::DrawDebug(uint32_t flags)
{
    // Script flags and the library's draw bits are numbered differently, so each is translated by
    // itself: 0x41 asks for shapes and pairs.
    uint32 kit = 0;
    if (flags & 0x1) kit |= b2Draw::e_shapeBit;
    if (flags & 0x2) kit |= b2Draw::e_jointBit;
    if (flags & 0x4) kit |= b2Draw::e_centerOfMassBit;
    if (flags & 0x8) kit |= b2Draw::e_aabbBit;
    if (flags & 0x40) kit |= b2Draw::e_pairBit;
    debugRender->SetFlags(kit);
    kitWorld->DebugDraw();
    // The kit draws its particles under a bit of their own, which no script flag maps to.
    constexpr uint32 kKitParticleBit = 0x20;
    KitParticleSystem* particles = Particles();
    if ((kit & kKitParticleBit) && particles && particles->GetParticleCount() > 0 && !kitWorld->World()->IsLocked()) {
        static_assert(sizeof(KitParticleColour) == 4, "a particle colour is four bytes");
        debugRender->DrawParticles(particles->GetPositionBuffer(), particles->GetRadius(),
                                   reinterpret_cast<const uint8_t(*)[4]>(particles->GetColourBuffer()),
                                   particles->GetParticleCount());
    }
    debugRender->SetFlags(0);
}

// ---- collision categories and binding --------------------------------------------------------

int32_t CPhysicsWorld::GetCollisionCategory(int32_t objectIndex)
{
    std::string report;
    // The search hands back its report as text so that BindFixture can finish the body first; here
    // it becomes an error at once. A result of -1 with an empty report means the object has no
    // collision partners.
    const int32_t index = FindCollisionCategory(objectIndex, report);
    if (!report.empty()) Runtime_Error("%s", report.c_str());
    return index;
}

// Finds or assigns the category slot for an object. It climbs to the highest ancestor in an
// unbroken run with the same number of partners, looks for that ancestor's slot, takes a free one
// if there is none, then links it with its partners' slots. Returns -1 without partners, or with a
// report when the slots have run out.
int32_t CPhysicsWorld::FindCollisionCategory(int32_t objectIndex, std::string& report)
{
    std::vector<int32_t> partners;
    Partners(objectIndex, partners);
    const size_t n = partners.size();
    if (n == 0) return -1;
    // An ancestor with as many partners shares its category.
    int32_t owner = objectIndex;
    std::vector<int32_t> scratch;
    // A data file may give objects a parent loop: the walk stops after as many steps as there
    // are objects, where it would otherwise go round for ever.
    for (int guard = Object_Count() + 1; guard > 0; --guard) {
        CObject* o = Object_Find(owner);
        const int32_t parent = o ? o->parentIndex : -1;
        // The climb ends at an object without a valid parent, or at one that names itself as
        // parent.
        if (parent < 0 || !Object_Find(parent) || parent == owner) break;
        Partners(parent, scratch);
        if (scratch.size() != n) break;
        // If object 7 has parent 3 and both have two partners, 7 uses 3's slot, which leaves more
        // slots for others.
        owner = parent;
    }
    int32_t index = -1;
    for (int32_t i = 0; i < PHYSICS_CATEGORY_COUNT && index < 0; ++i)
        if (categories[i].objectIndex == owner) index = i;
    if (index < 0) {
        for (int32_t i = 0; i < PHYSICS_CATEGORY_COUNT && index < 0; ++i)
            if (categories[i].objectIndex == -1) index = i;
        if (index < 0) {
            report = std::string("Unable to assign a collision category for object ") + Object_Name(owner) +
                     ".\nConsider using parenting to reduce collision overheads where possible.";
            return -1;
        }
        categories[index].objectIndex = owner;
        // The bit is the slot number as a shift: slot 3 gets 8. Each slot needs a bit of its own
        // in the mask.
        categories[index].categoryBit = 1u << index;
        categories[index].categoryMask = 0;
    }
    CollisionCategory& mine = categories[index];
    // Masks are widened on both sides, because two fixtures collide only when each accepts the
    // other. A partner without a slot yet is skipped and adds the link when it gets one: A in slot
    // 0 starts with mask 0, then B in slot 1 gives A mask 2 and itself mask 1.
    for (int32_t p : partners)
        for (CollisionCategory& e : categories) {
            if (e.objectIndex != p || e.objectIndex == -1) continue;
            mine.categoryMask |= e.categoryBit;
            e.categoryMask |= mine.categoryBit;
        }
    return index;
}

void CPhysicsWorld::RefreshFilters()
{
    for (b2Body* b = kitWorld->World()->GetBodyList(); b; b = b->GetNext()) {
        CPhysicsObject* o = OwnerOf(b);
        // Bodies without an owner, and objects without a category, keep the filter they were made
        // with.
        if (!o || o->category < 0 || o->category >= PHYSICS_CATEGORY_COUNT) continue;
        const CollisionCategory& c = categories[o->category];
        for (b2Fixture* f = b->GetFixtureList(); f; f = f->GetNext()) {
            KitFilter filter = Kit_GetFilter(f);
            // Only a changed filter is written: every write queues the fixture's proxies again,
            // and rewriting them all on each bind froze the first step for a second at 3000 bodies.
            if (filter.categoryBits == c.categoryBit && filter.maskBits == c.categoryMask) continue;
            filter.categoryBits = c.categoryBit;
            filter.maskBits = c.categoryMask;
            Kit_SetFilter(f, filter);
        }
    }
}

// Adds a fixture to the instance's body, building the body first if it has none in this world, and
// returns the fixture's id or -1. For the instance's own shape, a new body is moved by the offset
// and the offset is remembered; otherwise the shape itself is shifted. The definition's shape ends
// as it began, so one fixture can be bound to many instances.
int32_t CPhysicsWorld::BindFixture(CPhysicsFixture* fixture, CInstance* instance, float xOffset, float yOffset,
                                   bool ownShape)
{
    if (!fixture || !instance) return -1;
    fixture->FinishShape(instance);
    b2FixtureDef& def = *fixture->definition;
    if (!def.shape) {
        Runtime_Error("No fixture shape data present for %s\n", NameOf(instance));
        return -1;
    }
    // An object left without a category is reported once its instance has its body, which then
    // collides with nothing.
    std::string categoryReport;
    const int32_t c = FindCollisionCategory(instance->object_index, categoryReport);
    // Posts the report when the function is left, whichever return is taken. It holds a reference,
    // so the text must be declared before it to be destroyed after it.
    struct Report {
        const std::string& text;
        ~Report()
        {
            if (!text.empty()) Physics_PostReport(text.c_str());
        }
    } report{categoryReport};
    KitFilter filter = Kit_GetFilter(def);
    // Without a category both values are zero, so no mask test can succeed.
    filter.categoryBits = c >= 0 ? categories[c].categoryBit : 0;
    filter.maskBits = c >= 0 ? categories[c].categoryMask : 0;
    Kit_SetFilter(def, filter);

    // A density above zero wins over the kinematic setting; with zero density and no kinematic
    // setting the body is static.
    const b2BodyType type = def.density > 0.0f ? b2_dynamicBody : fixture->kinematic ? b2_kinematicBody : b2_staticBody;
    // Image angles are degrees and run opposite to body angles: an image_angle of 90 gives about
    // -1.571 radians. Update turns the sign back.
    const float theta = -instance->m_state.image_angle * PHYSICS_PI / 180.0f;
    CPhysicsObject* obj = instance->m_pPhysicsObject;
    if (obj && obj->world != this) {
        // A body left in another world (the instance changed rooms): it goes before a new one.
        obj->world->DestroyBody(obj);
        // The fixtures went with the body, so the map's pointers are dropped. Clearing obj as well
        // sends the code on to build a new body here.
        obj->fixtures.clear();
        delete obj;
        instance->m_pPhysicsObject = obj = nullptr;
    }
    // A bind offset lies in the body's own frame: the body's angle turns it once.
    const float dx = xOffset * pixelToMetre, dy = yOffset * pixelToMetre;
    if (obj) {
        // The new fixture decides the type only when the body has no fixtures left; otherwise the
        // body keeps the type it has.
        if (!obj->body->GetFixtureList()) Kit_SetType(obj->body, type);
        const ShapeSnapshot unshifted(def);
        TranslateFixtureShape(def, dx, dy);
        b2Fixture* f = Kit_CreateFixture(obj->body, def);
        // The library copies the shape into the fixture, so the definition can be restored at
        // once. Left shifted, a second bind with offset 10 at scale 0.1 would place its shape 2
        // metres out instead of 1.
        unshifted.Restore();
        // A further fixture leaves the object's category and the other bodies' filters alone.
        return obj->AddFixture(f);
    }
    const b2Vec2 r = ownShape ? Rotate(xOffset, yOffset, theta) : b2Vec2(0.0f, 0.0f);
    b2BodyDef bd;
    bd.type = type;
    // The own-shape offset is taken off here and added back in Update. At x 100 with offset 16, no
    // turn and scale 0.1, the body sits at 8.4 metres, and Update gives 84 + 16 = 100 again.
    bd.position.Set((instance->x - r.x) * pixelToMetre, (instance->y - r.y) * pixelToMetre);
    bd.angle = theta;
    bd.linearDamping = fixture->linearDamping;
    bd.angularDamping = fixture->angularDamping;
    bd.allowSleep = true;
    bd.awake = fixture->awake;
    bd.fixedRotation = false;
    bd.bullet = false;
    bd.enabled = true;
    // This is the link from a body back to its instance, on which event dispatch, the update and
    // teardown depend.
    bd.userData.pointer = reinterpret_cast<uintptr_t>(instance);
    bd.gravityScale = 1.0f;
    b2Body* body = kitWorld->CreateBody(bd);
    // Nothing has been attached yet, so the instance is left without a physics object.
    if (!body) return -1;
    const ShapeSnapshot unshifted(def);
    // An own shape is not shifted, since the body's position already includes the offset; doing
    // both would apply it twice.
    if (!ownShape) TranslateFixtureShape(def, dx, dy);
    b2Fixture* f = Kit_CreateFixture(body, def);
    unshifted.Restore();
    obj = new CPhysicsObject();
    obj->world = this;
    obj->instance = instance;
    obj->body = body;
    obj->offsetX = ownShape ? xOffset : 0.0f;
    obj->offsetY = ownShape ? yOffset : 0.0f;
    // Starts equal to the current position, so a new body shows no movement before its first
    // update.
    obj->previousX = body->GetPosition().x;
    obj->previousY = body->GetPosition().y;
    obj->category = c;
    instance->m_pPhysicsObject = obj;
    const int32_t id = obj->AddFixture(f);
    // A new body's category may have widened masks: every body's fixtures take their object's
    // category again.
    RefreshFilters();
    return id;
}

// ---- the frame's step ------------------------------------------------------------------------

void CPhysicsWorld::UpdatePaths()
{
    if (!g_RunRoom) return;
    // A copy, because path events run code that can add instances to the active list or remove
    // them during the walk.
    const std::vector<CInstance*> list = g_RunRoom->active;
    for (CInstance* i : list) {
        if (i->IsGone() || !Instance_PathData(i, false)) continue;
        if (Instance_StepPath(i)) Perform_Event(i, i, EVENT_OTHER, 8);
        // Read after the event, which may have removed or replaced the physics object.
        CPhysicsObject* o = i->m_pPhysicsObject;
        // Static and kinematic bodies are carried along by the path. A dynamic body is left to the
        // simulation, whose result is copied over the instance later in the frame.
        if (o && o->body && o->world == this && o->body->GetType() != b2_dynamicBody)
            o->SetPosition(i->x * pixelToMetre, i->y * pixelToMetre);
    }
}

void CPhysicsWorld::Update(int32_t framesPerSecond, bool pathsActive)
{
    ProfilerScope profile(g_ProfilerRunning);
    // Guards the division by the frame rate below.
    if (framesPerSecond <= 0) return;
    if (pathsActive) UpdatePaths();
    // Tested after the paths, so instances go on following their paths while the world is paused.
    if (paused) return;
    b2World* w = kitWorld->World();
    // Bodies of destroyed instances go; the others remember where they were.
    for (b2Body* b = w->GetBodyList(); b;) {
        b2Body* next = b->GetNext();
        CInstance* inst = Physics_BodyInstance(b);
        if (inst) {
            CPhysicsObject* o = OwnerOf(b);
            // Removed before the kit steps, so a destroyed instance's body cannot push others
            // during this frame.
            if ((inst->m_flags & INSTANCE_DESTROYED) && o) {
                o->Destroy();
                delete o;
                inst->m_pPhysicsObject = nullptr;
                b = next;  // only this body went (its joints with it)
                continue;
            }
            if (o) {
                o->previousX = b->GetPosition().x;
                o->previousY = b->GetPosition().y;
            }
        }
        b = next;
    }
    // Kit steps: the frame's time cut into steps of 1 / updateSpeed, the last one shortened.
    float ratio = static_cast<float>(updateSpeed) / static_cast<float>(framesPerSecond);
    const float dt = 1.0f / static_cast<float>(updateSpeed);
    PhysicsJoint_UpdateSprings(this);
    while (ratio > 0.0f) {
        kitWorld->Step(ratio > 1.0f ? dt : ratio * dt, updateIterations, updateIterations);
        ratio -= 1.0f;
    }
    // Forces last for one frame: what was applied before these steps must not push again in the
    // next.
    w->ClearForces();
    // Instances follow their bodies.
    const float k = 1.0f / pixelToMetre;
    for (b2Body* b = w->GetBodyList(); b; b = b->GetNext()) {
        CPhysicsObject* o = OwnerOf(b);
        if (!o) continue;
        CInstance* inst = o->instance;
        const float a = b->GetAngle();
        // The offset lies in the body's unrotated frame, so it is turned by the body's present
        // angle. It is already in pixels and is added after the position has been scaled.
        const b2Vec2 off = Rotate(o->offsetX, o->offsetY, a);
        inst->x = k * b->GetPosition().x + off.x;
        inst->y = k * b->GetPosition().y + off.y;
        Instance_SetImageAngle(inst, -a * 180.0f / PHYSICS_PI);
        inst->m_flags |= INSTANCE_BBOX_DIRTY;
        Collision_MarkDirty(inst);
    }
    // Comes after the copy-back, so collision events read positions and angles that match the
    // finished steps.
    DispatchContacts();
}

void CPhysicsWorld::DispatchContacts()
{
    // An error leaving an event drops the rest of the frame's contacts.
    struct Reset {
        CPhysicsWorld* w;
        ~Reset()
        {
            w->currentContact = nullptr;
            w->contactStack.contactCount = 0;
        }
    } reset{this};
    while (PhysicsContact* c = contactStack.Pop()) {
        // An earlier event may have destroyed one of these fixtures; ForgetFixture then left null
        // in the entry.
        if (!c->fixtureA || !c->fixtureB) continue;
        CInstance* a = Physics_BodyInstance(c->fixtureA->GetBody());
        CInstance* b = Physics_BodyInstance(c->fixtureB->GetBody());
        currentContact = c;
        constexpr uint32_t gone = INSTANCE_DESTROYED | INSTANCE_ROLLBACK_DESTROYED;
        if (a && b && !(a->m_flags & gone) && !(b->m_flags & gone)) {
            // Each side is self once, and the other side's object index picks which collision
            // event it runs.
            Perform_Event(a, b, EVENT_COLLISION, b->object_index);
            Perform_Event(b, a, EVENT_COLLISION, a->object_index);
        }
        // Cleared between contacts so that no query can read an entry already dealt with.
        currentContact = nullptr;
    }
}

// ---- contacts --------------------------------------------------------------------------------

int32_t CPhysicsWorld::GetContactCount(CInstance* instance)
{
    // Zero outside a collision event, and also for an instance that is not one of the pair.
    if (!TakesPart(currentContact, instance)) return 0;
    int32_t n = 0;
    for (int32_t m = 0; m < currentContact->manifoldCount; ++m) n += currentContact->manifolds[m].pointCount;
    return n;
}

bool CPhysicsWorld::GetContactPoint(CInstance* instance, int32_t index, float& x, float& y)
{
    if (!TakesPart(currentContact, instance)) return false;
    int32_t m, k;
    if (!FindPoint(currentContact, index, m, k)) return false;
    const float r = 1.0f / pixelToMetre;
    // World points are in metres: at scale 0.1, a point at 2.5 becomes pixel 25. On failure x and
    // y are left as the caller set them.
    x = r * currentContact->worldManifolds[m].points[k].x;
    y = r * currentContact->worldManifolds[m].points[k].y;
    return true;
}

bool CPhysicsWorld::GetContactNormal(CInstance* instance, int32_t index, float& x, float& y)
{
    if (!TakesPart(currentContact, instance)) return false;
    int32_t m, k;
    if (!FindPoint(currentContact, index, m, k)) return false;
    // A normal is a direction, so it is not scaled to pixels. Points of the same manifold share
    // it, yet the index still counts points, not manifolds.
    x = currentContact->worldManifolds[m].normal.x;
    y = currentContact->worldManifolds[m].normal.y;
    return true;
}

void CPhysicsWorld::ForgetFixture(b2Fixture* fixture)
{
    // The entry stays in place with a null side instead of being removed, so the stack's order and
    // count do not change while it is being emptied.
    auto forget = [fixture](PhysicsContact& c) {
        if (c.fixtureA == fixture) c.fixtureA = nullptr;
        if (c.fixtureB == fixture) c.fixtureB = nullptr;
    };
    for (int32_t i = 0; i < contactStack.contactCount; ++i) forget(contactStack.contacts[i]);
    // The entry being dispatched sits just past the count: it forgets too, or the contact
    // queries of the running collision event would read the destroyed fixture.
    if (currentContact) forget(*currentContact);
}

void CPhysicsWorld::DestroyBody(CPhysicsObject* object)
{
    if (!object || !object->body) return;
    // The library cannot destroy bodies during a step. The failed check is reported and the object
    // keeps its body.
    if (kitWorld->IsLocked()) {
        Kit_Check(false, "IsLocked() == false");
        return;
    }
    // Pending contacts that name the body's fixtures would read them freed (a body rebuilt in a
    // collision event): they forget them first.
    for (b2Fixture* f = object->body->GetFixtureList(); f; f = f->GetNext()) ForgetFixture(f);
    kitWorld->DestroyBody(object->body);
    // Only the body pointer is cleared here; the caller still has to empty the fixture map, whose
    // pointers are now stale.
    object->body = nullptr;
}

bool CPhysicsWorld::TestOverlap(CInstance* self, CInstance* other, float x, float y, float angle)
{
    if (!self || !other) return false;
    CPhysicsObject* a = self->m_pPhysicsObject;
    CPhysicsObject* b = other->m_pPhysicsObject;
    if (!a || !b || !a->body || !b->body) return false;
    // The first instance is tested as if it stood at x, y and angle, in metres and radians,
    // without moving its body. The other one is tested where it is now. Fixtures are tried pair by
    // pair until two overlap.
    const b2Transform t(b2Vec2(x, y), b2Rot(angle));
    const b2Transform& tb = b->body->GetTransform();
    for (b2Fixture* fa = a->body->GetFixtureList(); fa; fa = fa->GetNext())
        for (b2Fixture* fb = b->body->GetFixtureList(); fb; fb = fb->GetNext())
            if (b2TestOverlap(fa->GetShape(), 0, fb->GetShape(), 0, t, tb)) return true;
    return false;
}

// ---- debug drawing ---------------------------------------------------------------------------

namespace {
uint32_t ColourOf(const b2Color& c)
{
    auto channel = [](float v) { return static_cast<uint32_t>(static_cast<int32_t>(v * 256.0f)) & 0xFFu; };
    // Red goes in the lowest byte, green in the next and blue in the third: half red alone gives
    // 128.
    return channel(c.r) | channel(c.g) << 8 | channel(c.b) << 16;
}
void SetColour(uint32_t colour)
{
    // A drawing hook may be unset, and the call then does nothing; the same holds for lines and
    // ellipses below.
    if (g_PhysicsDraw.setColour) g_PhysicsDraw.setColour(colour);
}
void Line(float x1, float y1, float x2, float y2)
{
    if (g_PhysicsDraw.line) g_PhysicsDraw.line(x1, y1, x2, y2);
}
void Ellipse(float x1, float y1, float x2, float y2, bool outline)
{
    if (g_PhysicsDraw.ellipse) g_PhysicsDraw.ellipse(x1, y1, x2, y2, outline);
}
}  // namespace

void CPhysicsDebugRender::DrawPolygon(const b2Vec2* v, int32 count, const b2Color& colour)
{
    SetColour(ColourOf(colour));
    const float k = 1.0f / m_world->pixelToMetre;
    for (int32 i = 0; i < count; ++i) {
        const b2Vec2& a = v[i];
        // Wraps round to the first vertex, so the last edge closes the polygon.
        const b2Vec2& b = v[(i + 1) % count];
        Line(a.x * k, a.y * k, b.x * k, b.y * k);
    }
}

void CPhysicsDebugRender::DrawSolidPolygon(const b2Vec2* v, int32 count, const b2Color& colour)
{
    SetColour(ColourOf(colour));
    if (count <= 2 || !g_PhysicsDraw.triangle) return;
    const float k = 1.0f / m_world->pixelToMetre;
    // Fills the polygon as a fan from vertex 0, which works because the library's polygons are
    // convex: four vertices give triangles 0, 1, 2 and 0, 2, 3.
    for (int32 i = 1; i + 1 < count; ++i)
        g_PhysicsDraw.triangle(v[0].x * k, v[0].y * k, v[i].x * k, v[i].y * k, v[i + 1].x * k, v[i + 1].y * k, false);
}

void CPhysicsDebugRender::DrawCircle(const b2Vec2& c, float r, const b2Color& colour)
{
    SetColour(ColourOf(colour));
    const float k = 1.0f / m_world->pixelToMetre;
    Ellipse((c.x - r) * k, (c.y - r) * k, (c.x + r) * k, (c.y + r) * k, true);
}

void CPhysicsDebugRender::DrawSolidCircle(const b2Vec2& c, float r, const b2Vec2&, const b2Color& colour)
{
    SetColour(ColourOf(colour));
    const float k = 1.0f / m_world->pixelToMetre;
    // Drawn filled, where DrawCircle asks for an outline. The axis argument is not used, so the
    // circle's turn does not show.
    Ellipse((c.x - r) * k, (c.y - r) * k, (c.x + r) * k, (c.y + r) * k, false);
}

void CPhysicsDebugRender::DrawSegment(const b2Vec2& p1, const b2Vec2& p2, const b2Color& colour)
{
    SetColour(ColourOf(colour));
    const float k = 1.0f / m_world->pixelToMetre;
    Line(p1.x * k, p1.y * k, p2.x * k, p2.y * k);
}

void CPhysicsDebugRender::DrawTransform(const b2Transform& xf)
{
    const float k = 1.0f / m_world->pixelToMetre;
    const b2Vec2 p = xf.p;
    // Each axis is 0.4 metres long, which is 4 pixels at scale 0.1. The x axis is drawn red and
    // the y axis blue, in the byte order ColourOf uses.
    const b2Vec2 ax = p + 0.4f * b2Vec2(xf.q.c, xf.q.s);
    const b2Vec2 ay = p + 0.4f * b2Vec2(-xf.q.s, xf.q.c);
    SetColour(255);
    Line(p.x * k, p.y * k, ax.x * k, ax.y * k);
    SetColour(16711680);
    Line(p.x * k, p.y * k, ay.x * k, ay.y * k);
}

// The library's draw interface requires this method; points are left undrawn.
void CPhysicsDebugRender::DrawPoint(const b2Vec2&, float, const b2Color&) {}

void CPhysicsDebugRender::DrawParticles(const b2Vec2* centres, float r, const uint8_t (*colours)[4], int32_t count)
{
    const float k = 1.0f / m_world->pixelToMetre;
    for (int32_t i = 0; i < count; ++i) {
        // Without a colour buffer the particles keep the drawing colour already set. The fourth
        // byte of each colour is not used.
        if (colours) SetColour(colours[i][0] | colours[i][1] << 8 | colours[i][2] << 16);
        const b2Vec2& c = centres[i];
        Ellipse((c.x - r) * k, (c.y - r) * k, (c.x + r) * k, (c.y + r) * k, true);
    }
}
