// The contact stack and the contact listener.
#include "Files/Physics/PhysicsContactStack.h"

#include <algorithm>
#include <cstring>

#include "Files/Physics/PhysicsWorld_Class.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

namespace {
// Gathers the contacts the kit reports into one growing array, from which they are taken off the
// end afterwards. The listener passes contacts to the world's OnContact; Push merges a contact
// into the entry of its fixture pair or appends a new entry, and Pop shortens the array by one.
// The pairs map holds indices into that array, so it means something only together with the
// current contents. Init overwrites the array pointer without freeing it, so a stack in use has to
// go through Free first.
constexpr int32_t GROWTH = 10;
const char* const STACK_FILE = "Files/Physics/PhysicsContactStack";

// With GROWTH 10 the capacities run 10, 20, 30, 45, 67. The old array is freed here, so entry
// pointers taken earlier become invalid.
void Grow(PhysicsContactStack& s)
{
    // At least 10 more, and by half again once large: growing by 10 alone froze the first frame
    // of 4,900 packed boxes for 17 seconds, copying the array for every 10 new pairs.
    const int32_t capacity = s.contactCapacity + std::max(GROWTH, s.contactCapacity / 2);
    auto* fresh = static_cast<PhysicsContact*>(
        MemoryManager_Alloc(static_cast<size_t>(capacity) * sizeof(PhysicsContact), STACK_FILE, __LINE__, true));
    if (s.contacts && s.contactCount > 0)
        std::memcpy(fresh, s.contacts, static_cast<size_t>(s.contactCount) * sizeof(PhysicsContact));
    MemoryManager_Free(s.contacts);
    s.contacts = fresh;
    s.contactCapacity = capacity;
}
}  // namespace

void PhysicsContactStack::Init()
{
    contacts = nullptr;
    contactCount = 0;
    contactCapacity = 0;
    Grow(*this);
}

void PhysicsContactStack::Free()
{
    pairs.clear();
    MemoryManager_Free(contacts);
    contacts = nullptr;
    contactCount = 0;
    contactCapacity = 0;
}

void PhysicsContactStack::Push(b2Contact* contact)
{
    b2Fixture* a = contact->GetFixtureA();
    b2Fixture* b = contact->GetFixtureB();
    b2WorldManifold world;  // a contact without points leaves it unwritten: start from zero
    world.normal.SetZero();
    for (int k = 0; k < b2_maxManifoldPoints; ++k) {
        world.points[k].SetZero();
        world.separations[k] = 0.0f;
    }
    contact->GetWorldManifold(&world);
    // Pop leaves the map as it is, so the indices of the previous round are dropped when the first
    // contact of a new one arrives.
    if (contactCount == 0) pairs.clear();
    const auto key = a < b ? std::make_pair<const void*, const void*>(a, b) : std::make_pair<const void*, const void*>(b, a);
    auto found = pairs.find(key);
    // An index at or past contactCount belongs to an entry already popped, so the pair counts as
    // new.
    if (found != pairs.end() && found->second < contactCount) {
        PhysicsContact& e = contacts[found->second];
        if (e.manifoldCount >= PHYSICS_CONTACT_MANIFOLDS) {
            DebugConsole_Printf("WARNING: Too many manifolds in collision\n");
            return;
        }
        e.manifolds[e.manifoldCount] = *contact->GetManifold();
        e.worldManifolds[e.manifoldCount] = world;
        ++e.manifoldCount;
        return;
    }
    pairs[key] = contactCount;
    if (contactCount >= contactCapacity) Grow(*this);
    PhysicsContact& e = contacts[contactCount++];
    // The slot may still hold a popped entry, so the count starts over at 1.
    e.manifoldCount = 1;
    e.fixtureA = a;
    e.fixtureB = b;
    e.manifolds[0] = *contact->GetManifold();
    e.worldManifolds[0] = world;
}

PhysicsContact* PhysicsContactStack::Pop()
{
    if (contactCount <= 0) return nullptr;
    return &contacts[--contactCount];
}

void CRunnerContactListener::BeginContact(b2Contact* contact)
{
    // Two solid fixtures are left to PostSolve, so that beginning to touch does not record their
    // contact a second time.
    if (contact->GetFixtureA()->IsSensor() || contact->GetFixtureB()->IsSensor()) m_world->OnContact(contact);
}

void CRunnerContactListener::PostSolve(b2Contact* contact, const b2ContactImpulse*) { m_world->OnContact(contact); }
