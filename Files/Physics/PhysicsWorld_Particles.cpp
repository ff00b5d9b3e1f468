// The physics world's particles: single particles and their flags, the group definition with
// its pending shape, the group slot table, deletion by index, group and region, joining, the
// group queries and the particle data copies into a buffer.
#include <cmath>
#include <cstdint>

#include "Files/Buffer/IBuffer.h"
#include "Files/Physics/PhysicsWorld_Class.h"

namespace {
// Colour bytes from an engine colour (red in the low byte) and an alpha: the low 8 bits of
// alpha x 255 truncated toward zero.
KitParticleColour ColourOf(int32_t colour, float alpha)
{
    // The unsigned copy keeps a negative colour well defined under the shifts; bits 24 to 31 are
    // ignored.
    const uint32_t c = static_cast<uint32_t>(colour);
    const float a = alpha * 255.0f;
    // A NaN, infinite or huge alpha becomes 0, because converting a float that int64_t cannot hold
    // is undefined. Otherwise the value wraps rather than clamps: alpha 0.5 gives 127.5 and so
    // 127, while alpha 2 gives 510 (0x1FE), whose low byte is 254.
    const int64_t whole = std::isfinite(a) && std::fabs(a) < 9.0e18f ? static_cast<int64_t>(a) : 0;
    KitParticleColour out;
    out.r = static_cast<uint8_t>(c & 0xFFu);
    out.g = static_cast<uint8_t>(c >> 8 & 0xFFu);
    out.b = static_cast<uint8_t>(c >> 16 & 0xFFu);
    out.a = static_cast<uint8_t>(static_cast<uint64_t>(whole) & 0xFFu);
    return out;
}

// The category kept in a particle's user data: widened with its sign, compared on the low 32 bits.
uint64_t UserDataOf(int32_t category) { return static_cast<uint64_t>(static_cast<int64_t>(category)); }
// Undoes UserDataOf: category -1 is stored as 64 set bits, and its low 32 bits read back as -1.
int32_t CategoryOf(uint64_t userData) { return static_cast<int32_t>(static_cast<uint32_t>(userData & 0xFFFFFFFFu)); }

// The kit destroyed a group on its own (its particles all went) or joined it into another:
// no slot may keep naming it.
void ForgetGroup(void* context, KitParticleGroup* group)
{
    // The context is the world that EndParticleGroup handed to the kit with this hook. Slots are
    // emptied, not erased, so the indices of the other groups stay valid.
    auto* world = static_cast<CPhysicsWorld*>(context);
    for (KitParticleGroup*& slot : world->particleGroups)
        if (slot == group) slot = nullptr;
}

}  // namespace

// ---- single particles ------------------------------------------------------------------------

int32_t CPhysicsWorld::CreateParticle(uint32_t flags, float x, float y, float xSpeed, float ySpeed, int32_t colour,
                                      float alpha, int32_t category)
{
    // Positions and speeds come in pixels and are multiplied by pixelToMetre: with a scale of 0.1,
    // x = 50 becomes 5. The result is the index the kit gives the new particle.
    KitParticleDef def;
    def.flags = flags;
    def.position.Set(x * pixelToMetre, y * pixelToMetre);
    def.velocity.Set(xSpeed * pixelToMetre, ySpeed * pixelToMetre);
    def.colour = ColourOf(colour, alpha);
    def.userData = UserDataOf(category);
    return Particles()->CreateParticle(def);
}

void CPhysicsWorld::DeleteParticle(int32_t index)
{
    // The kit's own destroy takes any index; one outside the buffers is ignored here.
    if (index < 0 || index >= Particles()->GetParticleCount()) return;
    Particles()->DestroyParticle(index);
}

int32_t CPhysicsWorld::DeleteParticlesInBox(float x, float y, float halfWidth, float halfHeight)
{
    // The box is unrotated, centred on (x, y), and measured from its centre, so halfWidth 10
    // covers 20 pixels across. The result is whatever count the kit returns.
    b2PolygonShape box;
    box.SetAsBox(halfWidth * pixelToMetre, halfHeight * pixelToMetre);
    b2Transform xf;
    xf.Set(b2Vec2(x * pixelToMetre, y * pixelToMetre), 0.0f);
    return Particles()->DestroyParticlesInShape(box, xf);
}

int32_t CPhysicsWorld::DeleteParticlesInCircle(float x, float y, float radius)
{
    b2CircleShape circle;
    // The circle keeps its own centre at the origin; the transform below moves it to (x, y).
    circle.m_radius = radius * pixelToMetre;
    b2Transform xf;
    xf.Set(b2Vec2(x * pixelToMetre, y * pixelToMetre), 0.0f);
    return Particles()->DestroyParticlesInShape(circle, xf);
}

int32_t CPhysicsWorld::DeleteParticlesInPolygon(const float* points, int32_t count)
{
    // The array below holds b2_maxPolygonVertices points, so further points are dropped and a
    // negative count acts as 0. The caller must supply x, y pairs, two floats for each point used.
    const int32_t n = count < 0 ? 0 : (count > b2_maxPolygonVertices ? b2_maxPolygonVertices : count);
    b2Vec2 v[b2_maxPolygonVertices];
    for (int32_t i = 0; i < n; ++i) v[i].Set(points[2 * i] * pixelToMetre, points[2 * i + 1] * pixelToMetre);
    b2PolygonShape shape;
    Kit_PolygonSet(shape, v, n);
    b2Transform xf;
    // The vertices are already world positions, so the transform must add nothing.
    xf.SetIdentity();
    return Particles()->DestroyParticlesInShape(shape, xf);
}

void CPhysicsWorld::SetParticleFlags(int32_t index, uint32_t flags)
{
    // The flags are written straight into the kit's buffer, so an index outside it has to be
    // stopped here. The new flags replace the old ones; they are not merged.
    if (index < 0 || index >= Particles()->GetParticleCount()) return;
    Particles()->GetFlagsBuffer()[index] = flags;
}

void CPhysicsWorld::SetParticleCategoryFlags(int32_t category, uint32_t flags)
{
    KitParticleSystem* ps = Particles();
    const int32_t n = ps->GetParticleCount();
    uint32_t* f = ps->GetFlagsBuffer();
    const uint64_t* user = ps->GetUserDataBuffer();
    // Category 0 matches every particle, so particles created with category 0 cannot be picked out
    // on their own.
    for (int32_t i = 0; i < n; ++i)
        if (category == 0 || CategoryOf(user[i]) == category) f[i] = flags;
}

// ---- the group definition --------------------------------------------------------------------

void CPhysicsWorld::BeginParticleGroup(uint32_t flags, uint32_t groupFlags, float x, float y, float angle,
                                       float xSpeed, float ySpeed, float angularSpeed, int32_t colour, float alpha,
                                       float strength, int32_t category)
{
    // These settings stay in the world until EndParticleGroup copies them. The shape is held
    // separately and is not touched here, so one set earlier remains pending.
    KitParticleGroupDef& d = particleGroupDef;
    d.flags = flags;
    d.groupFlags = groupFlags;
    d.position.Set(x * pixelToMetre, y * pixelToMetre);
    // Degrees become radians with the sign turned: 90 is stored as about -1.571.
    d.angle = -(angle * PHYSICS_PI / 180.0f);
    d.linearVelocity.Set(xSpeed * pixelToMetre, ySpeed * pixelToMetre);
    d.angularVelocity = angularSpeed * PHYSICS_PI / 180.0f;
    d.colour = ColourOf(colour, alpha);
    d.strength = strength;
    d.destroyAutomatically = true;
    d.userData = UserDataOf(category);
}

void CPhysicsWorld::SetParticleGroupBox(float halfWidth, float halfHeight)
{
    // A zero half size is replaced before scaling, so the substitute is one pixel, not one metre.
    if (halfWidth == 0.0f) halfWidth = 1.0f;
    if (halfHeight == 0.0f) halfHeight = 1.0f;
    auto box = std::make_unique<b2PolygonShape>();
    box->SetAsBox(halfWidth * pixelToMetre, halfHeight * pixelToMetre);
    particleGroupShape = std::move(box);
}

void CPhysicsWorld::SetParticleGroupCircle(float radius)
{
    auto circle = std::make_unique<b2CircleShape>();
    // A negative radius counts as its size: -20 pixels at a scale of 0.1 gives 2 metres.
    circle->m_radius = std::fabs(radius * pixelToMetre);
    particleGroupShape = std::move(circle);
}

void CPhysicsWorld::SetParticleGroupPolygon()
{
    auto polygon = std::make_unique<b2PolygonShape>();
    // The polygon starts empty and serves as the list that AddParticleGroupPoint fills, with
    // m_count as the next free place. It is not a finished shape until EndParticleGroup has run
    // Kit_PolygonSet on it.
    polygon->m_count = 0;
    polygon->m_radius = 0.01f;
    particleGroupShape = std::move(polygon);
}

void CPhysicsWorld::AddParticleGroupPoint(float x, float y)
{
    // Without a pending shape, or with a circle pending, the point is dropped. A box is a polygon
    // too, so points added after SetParticleGroupBox join its four corners.
    if (!particleGroupShape || particleGroupShape->GetType() != b2Shape::e_polygon) return;
    auto* polygon = static_cast<b2PolygonShape*>(particleGroupShape.get());
    // A full vertex array ignores further points, which keeps the write below inside it.
    if (polygon->m_count >= b2_maxPolygonVertices) return;
    polygon->m_vertices[polygon->m_count++].Set(x * pixelToMetre, y * pixelToMetre);
}

int32_t CPhysicsWorld::EndParticleGroup()
{
    KitParticleSystem* ps = Particles();
    // The hook goes in before the group is made, so that a group the kit later removes by itself
    // does not leave a dangling pointer in the slot table.
    ps->SetGroupDestroyedHook(ForgetGroup, this);
    // Working on a copy keeps the borrowed shape pointer out of the stored definition. The world
    // still owns the shape through particleGroupShape, and both remain pending after this call.
    KitParticleGroupDef def = particleGroupDef;
    def.shape = particleGroupShape.get();
    if (def.shape && def.shape->GetType() == b2Shape::e_polygon) {
        // The points added become their convex hull (a box passes through unchanged); points
        // that make no polygon give the kit's fallback box.
        auto* polygon = static_cast<b2PolygonShape*>(particleGroupShape.get());
        // The polygon is both source and destination of Kit_PolygonSet, so its points are copied
        // out first.
        b2Vec2 copy[b2_maxPolygonVertices];
        const int32_t n = polygon->m_count;
        for (int32_t i = 0; i < n; ++i) copy[i] = polygon->m_vertices[i];
        Kit_PolygonSet(*polygon, copy, n);
    }
    KitParticleGroup* group = ps->CreateParticleGroup(def);
    // The first empty slot is taken, so the index of a deleted group can later name a new one.
    int32_t slot = -1;
    for (size_t i = 0; i < particleGroups.size() && slot < 0; ++i)
        if (!particleGroups[i]) slot = static_cast<int32_t>(i);
    if (slot < 0) {
        slot = static_cast<int32_t>(particleGroups.size());
        // The table grows by about half, and by one slot at least: sizes run 0, 1, 3, 6, 10. The
        // old size is therefore always a valid index for the new group.
        particleGroups.resize((particleGroups.size() + 1) * 3 / 2, nullptr);
    }
    particleGroups[slot] = group;
    return slot;
}

// ---- groups ----------------------------------------------------------------------------------

KitParticleGroup* CPhysicsWorld::ParticleGroup(int32_t index) const
{
    // Null stands for both a bad index and an empty slot, so callers need a single test. The sign
    // is checked before the cast, which would turn a negative index into a huge one.
    return index >= 0 && static_cast<size_t>(index) < particleGroups.size() ? particleGroups[index] : nullptr;
}

void CPhysicsWorld::DeleteParticleGroup(int32_t index)
{
    KitParticleGroup* group = ParticleGroup(index);
    if (!group) return;
    // The group pointer is used before its slot is emptied. Emptying it here makes the index
    // invalid at once, whether or not ForgetGroup has already done so.
    Particles()->DestroyParticlesInGroup(group);
    particleGroups[index] = nullptr;
}

void CPhysicsWorld::JoinParticleGroups(int32_t indexA, int32_t indexB)
{
    KitParticleGroup* a = ParticleGroup(indexA);
    KitParticleGroup* b = ParticleGroup(indexB);
    // A group joined with itself is refused: the kit needs two groups.
    if (!a || !b || a == b) return;
    // The slot of B is emptied only if the kit reports the join; the index of A goes on naming the
    // joined group.
    if (Particles()->JoinParticleGroups(a, b)) particleGroups[indexB] = nullptr;
}

void CPhysicsWorld::SetParticleGroupFlags(int32_t index, uint32_t flags)
{
    if (KitParticleGroup* g = ParticleGroup(index)) g->SetGroupFlags(flags);
}

namespace {
// A value of the group in a slot, or 0 for an index out of range or an empty slot.
template <typename T, typename F>
T GroupValue(const CPhysicsWorld* world, int32_t index, F value)
{
    // The lookup and the null test sit here once, so the getters below can pass a lambda that
    // takes a valid group.
    const KitParticleGroup* g = world->ParticleGroup(index);
    return g ? static_cast<T>(value(*g)) : T(0);
}
using G = const KitParticleGroup&;
}  // namespace

int32_t CPhysicsWorld::GetParticleGroupCount(int32_t i) const
{
    return GroupValue<int32_t>(this, i, [](G g) { return g.GetParticleCount(); });
}
uint32_t CPhysicsWorld::GetParticleGroupFlags(int32_t i) const
{
    return GroupValue<uint32_t>(this, i, [](G g) { return g.GetGroupFlags(); });
}
float CPhysicsWorld::GetParticleGroupMass(int32_t i) const
{
    return GroupValue<float>(this, i, [](G g) { return g.GetMass(); });
}
float CPhysicsWorld::GetParticleGroupInertia(int32_t i) const
{
    return GroupValue<float>(this, i, [](G g) { return g.GetInertia(); });
}
float CPhysicsWorld::GetParticleGroupCentreX(int32_t i) const
{
    // Dividing by pixelToMetre turns the kit's metres back into pixels: 5 at a scale of 0.1 gives
    // 50.
    return GroupValue<float>(this, i, [this](G g) { return g.GetCenter().x / pixelToMetre; });
}
float CPhysicsWorld::GetParticleGroupCentreY(int32_t i) const
{
    return GroupValue<float>(this, i, [this](G g) { return g.GetCenter().y / pixelToMetre; });
}
float CPhysicsWorld::GetParticleGroupVelocityX(int32_t i) const
{
    return GroupValue<float>(this, i, [this](G g) { return g.GetLinearVelocity().x / pixelToMetre; });
}
float CPhysicsWorld::GetParticleGroupVelocityY(int32_t i) const
{
    return GroupValue<float>(this, i, [this](G g) { return g.GetLinearVelocity().y / pixelToMetre; });
}
float CPhysicsWorld::GetParticleGroupX(int32_t i) const
{
    return GroupValue<float>(this, i, [this](G g) { return g.GetPosition().x / pixelToMetre; });
}
float CPhysicsWorld::GetParticleGroupY(int32_t i) const
{
    return GroupValue<float>(this, i, [this](G g) { return g.GetPosition().y / pixelToMetre; });
}
float CPhysicsWorld::GetParticleGroupAngle(int32_t i) const
{
    // The kit's radians are returned as degrees: about 1.571 gives 90.
    return GroupValue<float>(this, i, [](G g) { return g.GetAngle() * 180.0f / PHYSICS_PI; });
}
float CPhysicsWorld::GetParticleGroupAngularVelocity(int32_t i) const
{
    return GroupValue<float>(this, i, [](G g) { return g.GetAngularVelocity() * 180.0f / PHYSICS_PI; });
}

// ---- data copies -----------------------------------------------------------------------------

void CPhysicsWorld::CopyParticleData(IBuffer* buffer, uint32_t mask, int32_t first, int32_t end)
{
    KitParticleSystem* ps = Particles();
    const int32_t count = ps->GetParticleCount();
    // The range includes first and excludes end: with 10 particles, 8 to 10 copies the last two.
    // With no particles at all, first = 0 is already refused, and a refused call leaves the buffer
    // untouched.
    if (!buffer || first < 0 || first >= count || end < first || end > count) return;
    // The starting position is kept so that the final Seek leaves the buffer where the copied data
    // begin, ready to be read.
    const int32_t start = buffer->m_Position;
    const float r = 1.0f / pixelToMetre;
    const uint32_t* flags = ps->GetFlagsBuffer();
    const b2Vec2* position = ps->GetPositionBuffer();
    const b2Vec2* velocity = ps->GetVelocityBuffer();
    const KitParticleColour* colour = ps->GetColourBuffer();
    const uint64_t* user = ps->GetUserDataBuffer();
    // A write the buffer refuses (a full fixed buffer) is skipped and the copy goes on.
    for (int32_t i = first; i < end; ++i) {
        // The fields of one particle are written together, in the order of the mask bits, before
        // those of the next. A reader must use the same mask: 3 gives flags, x and y, while 31
        // gives seven values per particle.
        if (mask & 1u) buffer->WriteNumber(eBuffer_U32, flags[i]);
        if (mask & 2u) {
            buffer->WriteNumber(eBuffer_F32, position[i].x * r);
            buffer->WriteNumber(eBuffer_F32, position[i].y * r);
        }
        if (mask & 4u) {
            buffer->WriteNumber(eBuffer_F32, velocity[i].x * r);
            buffer->WriteNumber(eBuffer_F32, velocity[i].y * r);
        }
        if (mask & 8u) {
            const KitParticleColour& c = colour[i];
            // Here red goes above blue, unlike the engine colour ColourOf takes: opaque pure red
            // is written as 0xFFFF0000.
            const uint32_t argb = static_cast<uint32_t>(c.a) << 24 | static_cast<uint32_t>(c.r) << 16 |
                                  static_cast<uint32_t>(c.g) << 8 | c.b;
            buffer->WriteNumber(eBuffer_U32, argb);
        }
        if (mask & 16u) buffer->WriteNumber(eBuffer_S32, CategoryOf(user[i]));
    }
    buffer->Seek(0, start);
}

void CPhysicsWorld::GetParticleData(IBuffer* buffer, uint32_t mask)
{
    CopyParticleData(buffer, mask, 0, Particles()->GetParticleCount());
}

void CPhysicsWorld::GetParticleGroupData(int32_t index, IBuffer* buffer, uint32_t mask)
{
    // A group's particles are read as one unbroken run of the kit's buffers, starting at its
    // buffer index. An empty slot writes nothing.
    if (const KitParticleGroup* g = ParticleGroup(index))
        CopyParticleData(buffer, mask, g->GetBufferIndex(), g->GetBufferIndex() + g->GetParticleCount());
}

void CPhysicsWorld::GetParticleDataParticle(int32_t index, IBuffer* buffer, uint32_t mask)
{
    // No particle has the largest index, whose end (index + 1) would overflow.
    if (index < 0 || index == INT32_MAX) return;
    // An index at or past the particle count is refused by the range check in CopyParticleData.
    CopyParticleData(buffer, mask, index, index + 1);
}
