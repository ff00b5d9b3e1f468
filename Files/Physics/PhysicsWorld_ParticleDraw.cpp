// Drawing the physics world's particles: one sprite frame per selected particle, written as
// textured quads straight into the vertex batch.
#include <algorithm>
#include <climits>
#include <cmath>

#include "Files/Graphics/DrawServices.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Sprite/Sprite_Class.h"

namespace {
struct ParticleVertex {
    float u, v;
    uint32_t colour;
    float x, y, z;
};
static_assert(sizeof(ParticleVertex) == 24, "the textured vertex format is 24 bytes");

constexpr int32_t VERTEX_LIMIT = 16384;  // the vertex batch's largest request

// What both forms share: the frame's entry and texture, the texture coordinates and the
// selection of particles.
struct ParticleFrame {
    TPE* entry = nullptr;
    CTexturePage* page = nullptr;
    float uLeft = 0, vTop = 0, uRight = 0, vBottom = 0;
};

bool FrameOf(CSprite* sprite, int32_t subimage, ParticleFrame& out)
{
    // No frames (also a frame count of 0), or frames that are not texture-page entries.
    if (!sprite || sprite->frameCount <= 0 || !sprite->frames) return false;
    int32_t f = subimage % sprite->frameCount;
    if (f < 0) f += sprite->frameCount;
    TPE* e = const_cast<TPE*>(sprite->GetFrameTPE(f));
    if (!e) return false;
    CTexturePage* page = Texture_Get(TPE_TextureId(e), false, false, false, true);
    if (!page || !page->texture) return false;
    out.entry = e;
    out.page = page;
    out.uLeft = static_cast<float>(e->x) * page->texelWidth;
    out.vTop = static_cast<float>(e->y) * page->texelHeight;
    out.uRight = static_cast<float>(e->x + e->w) * page->texelWidth;
    out.vBottom = static_cast<float>(e->y + e->h) * page->texelHeight;
    return true;
}

struct Selection {
    const uint32_t* flags;
    const uint64_t* user;
    uint32_t typeMask;
    int32_t category;
    bool operator()(int32_t i) const
    {
        const bool type = flags[i] == 0 || (flags[i] & typeMask) != 0;
        const bool cat = category == 0 || static_cast<int32_t>(static_cast<uint32_t>(user[i])) == category;
        return type && cat;
    }
};

// Six vertices of one quad: corners top-left, top-right, bottom-right, bottom-left.
void Quad(ParticleVertex* v, const float (&x)[4], const float (&y)[4], const ParticleFrame& f, uint32_t colour, float z)
{
    const float u[4] = {f.uLeft, f.uRight, f.uRight, f.uLeft};
    const float w[4] = {f.vTop, f.vTop, f.vBottom, f.vBottom};
    static constexpr int order[6] = {0, 1, 2, 2, 3, 0};
    for (int k = 0; k < 6; ++k) {
        const int c = order[k];
        v[k] = ParticleVertex{u[c], w[c], colour, x[c], y[c], z};
    }
}

// Crop sizes of 0 are drawn (and kept) as 1.
void FixCrop(TPE* e)
{
    if (e->cropWidth == 0) e->cropWidth = 1;
    if (e->cropHeight == 0) e->cropHeight = 1;
}

int64_t CountSelected(const Selection& selected, int32_t n)
{
    int64_t count = 0;
    for (int32_t i = 0; i < n; ++i) count += selected(i) ? 1 : 0;
    return count;
}

// The frame to draw and the number of selected particles; 0 when nothing is drawn. Crop sizes
// of 0 are fixed up on the frame's entry.
int64_t Prepare(CSprite* sprite, int32_t subimage, int32_t n, const Selection& selected, ParticleFrame& frame)
{
    if (!FrameOf(sprite, subimage, frame)) return 0;
    const int64_t count = CountSelected(selected, n);
    if (count > 0) FixCrop(frame.entry);
    return count;
}

// Writes one quad per selected particle (quadOf(i, vertices) fills six), in requests of at most
// limit vertices.
template <typename QuadOf>
void WriteQuads(const ParticleFrame& frame, const Selection& selected, int64_t count, int32_t limit, QuadOf quadOf)
{
    int64_t remaining = 6 * count;
    int32_t i = 0;
    while (remaining > 0) {
        const int32_t batch = remaining <= limit ? static_cast<int32_t>(remaining) : limit / 6 * 6;
        auto* v = static_cast<ParticleVertex*>(VertexBuilder_AllocVerts(PRIM_TRIANGLELIST, frame.page->texture, 24, batch));
        if (!v) return;
        for (int32_t written = 0; written < batch; ++i) {
            if (!selected(i)) continue;
            quadOf(i, v + written);
            written += 6;
        }
        remaining -= batch;
    }
}
}  // namespace

void CPhysicsWorld::DrawParticles(uint32_t typeMask, int32_t category, CSprite* sprite, int32_t subimage)
{
    ParticleFrame frame;
    KitParticleSystem* ps = Particles();
    const Selection selected{ps->GetFlagsBuffer(), ps->GetUserDataBuffer(), typeMask, category};
    const int64_t count = Prepare(sprite, subimage, ps->GetParticleCount(), selected, frame);
    if (count == 0) return;
    TPE* e = frame.entry;
    const float r = 1.0f / pixelToMetre;
    const float L = static_cast<float>(e->xoffset - sprite->xOrigin), R = static_cast<float>(e->cropWidth) + L;
    const float T = static_cast<float>(e->yoffset - sprite->yOrigin), B = static_cast<float>(e->cropHeight) + T;
    const float z = Draw_GetDepth();
    const b2Vec2* position = ps->GetPositionBuffer();
    const KitParticleColour* colour = ps->GetColourBuffer();
    WriteQuads(frame, selected, count, VERTEX_LIMIT, [&](int32_t i, ParticleVertex* v) {
        const float px = position[i].x * r, py = position[i].y * r;
        const KitParticleColour& c = colour[i];
        const uint32_t packed = static_cast<uint32_t>(c.r) | static_cast<uint32_t>(c.g) << 8 |
                                static_cast<uint32_t>(c.b) << 16 | static_cast<uint32_t>(c.a) << 24;
        const float x[4] = {px + L, px + R, px + R, px + L}, y[4] = {py + T, py + T, py + B, py + B};
        Quad(v, x, y, frame, packed, z);
    });
}

void CPhysicsWorld::DrawParticlesExt(uint32_t typeMask, int32_t category, CSprite* sprite, int32_t subimage,
                                     float xScale, float yScale, float angle, int32_t colour, float alpha)
{
    ParticleFrame frame;
    KitParticleSystem* ps = Particles();
    const Selection selected{ps->GetFlagsBuffer(), ps->GetUserDataBuffer(), typeMask, category};
    const int64_t count = Prepare(sprite, subimage, ps->GetParticleCount(), selected, frame);
    if (count == 0) return;
    TPE* e = frame.entry;
    const int32_t a = Colour_AlphaByte(alpha, AlphaRounding::Truncate);
    const uint32_t packed = (static_cast<uint32_t>(colour) & 0xFFFFFFu) + (static_cast<uint32_t>(a) << 24);
    const float r = 1.0f / pixelToMetre;
    const float L = static_cast<float>(e->xoffset - sprite->xOrigin) * xScale;
    const float R = static_cast<float>(e->cropWidth) * xScale + L;
    const float T = static_cast<float>(e->yoffset - sprite->yOrigin) * yScale;
    const float B = static_cast<float>(e->cropHeight) * yScale + T;
    const bool rotated = !(std::fabs(angle) < 0.001f);
    const float c = rotated ? std::cos(angle) : 1.0f, s = rotated ? std::sin(angle) : 0.0f;
    const float dx[4] = {L, R, R, L}, dy[4] = {T, T, B, B};
    const float z = Draw_GetDepth();
    const b2Vec2* position = ps->GetPositionBuffer();
    // All the vertices in one request (split only where their count would not fit the request's
    // int32 and the batch would be written past).
    WriteQuads(frame, selected, count, INT32_MAX, [&](int32_t i, ParticleVertex* v) {
        const float px = position[i].x * r, py = position[i].y * r;
        float x[4], y[4];
        for (int k = 0; k < 4; ++k) {
            if (rotated) {
                x[k] = (px + c * dx[k]) + s * dy[k];
                y[k] = (py - s * dx[k]) + c * dy[k];
            } else {
                x[k] = px + dx[k];
                y[k] = py + dy[k];
            }
        }
        Quad(v, x, y, frame, packed, z);
    });
}
