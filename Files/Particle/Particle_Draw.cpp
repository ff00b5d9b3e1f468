// Drawing particle systems. Built-in shapes bypass the sprite machinery: each particle is one
// quad of six vertices in the shared batch, and the blend state changes only where the additive
// flag changes between neighbouring particles.
#include "Files/Particle/Particle_Draw.h"

#include <cmath>

#include "Files/Graphics/DrawServices.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_Shape.h"
#include "Files/Graphics/Graphics_TextureDraw.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics_API/WinMetro/StateManagerM.h"
#include "Files/Graphics_API/WinMetro/TexturesM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Files/Layer/Layer_Room.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Table.h"
#include "Files/Support/Support_ShapeTable.h"

namespace {

// Draws each live particle from one of three sources: its type's sprite, the data file's entry for
// its shape, or a built-in texture for that shape. ParticleSystem_DrawIt walks the enabled
// emitters and picks the direction, and ParticleEmitter_DrawParticles works out frame, angle, size
// and colour for each particle. Particle_InitShapes looks up the data file's entries, while the
// built-in textures are made at the first draw if need be. Particle_FreeShapeTextures drops both,
// so Particle_InitShapes has to run again before the data file's shapes are used.
constexpr int kShapes = 14;
// The order is fixed: a particle type's shape number indexes this table and both arrays below.
const char* const kShapeNames[kShapes] = {
    "pt_shape_pixel", "pt_shape_disk",  "pt_shape_square", "pt_shape_line",      "pt_shape_star",  "pt_shape_circle", "pt_shape_ring",
    "pt_shape_sphere", "pt_shape_flare", "pt_shape_spark",  "pt_shape_explosion", "pt_shape_cloud", "pt_shape_smoke",  "pt_shape_snow"};

const EmbeddedImage* g_shapeImages[kShapes] = {};
GPUTexture* g_shapeTextures[kShapes] = {};
bool g_texturesMade = false;

// Triangle wave for t from 0 up to 4: 0 gives -1, 1 gives 0, 2 gives 1 and 3 gives 0 again.
inline float Tri(float t) { return (t > 2.0f ? 4.0f - t : t) - 1.0f; }

// Saves the four blend factors on construction, so it must be created before any blend change. The
// destructor puts them back however the drawing loop ends, including its early breaks.
struct BlendGuard {
    uint32_t saved[4];
    bool additive = false;
    static constexpr int kStates[4] = {RS_SRCBLEND, RS_DESTBLEND, RS_SRCBLENDALPHA, RS_DESTBLENDALPHA};
    BlendGuard()
    {
        for (int i = 0; i < 4; ++i) saved[i] = g_RenderStateManager.GetRenderState(kStates[i]);
    }
    void Restore()
    {
        for (int i = 0; i < 4; ++i) g_RenderStateManager.SetRenderState(kStates[i], saved[i]);
        additive = false;
    }
    // Acts only on a change, so a run of particles with the same flag costs no state calls.
    void Want(bool on)
    {
        if (on && !additive) {
            GR_SetBlendMode(1);
            additive = true;
        } else if (!on && additive) {
            Restore();
        }
    }
    ~BlendGuard()
    {
        if (additive) Restore();
    }
};

void DrawShapeQuad(GPUTexture* texture, float x, float y, float xs, float ys, float angle, uint32_t colour, float alpha)
{
    auto* v = static_cast<ShapeVertex24*>(VertexBuilder_AllocVerts(PRIM_TRIANGLELIST, texture, 24, 6));
    if (!v) return;
    // Only the centre is cut to whole pixels, towards zero: 10.7 becomes 10 and -0.5 becomes 0.
    // The corner offsets keep their fractions.
    const float X = static_cast<float>(static_cast<int32_t>(x)), Y = static_cast<float>(static_cast<int32_t>(y));
    // The quad is 64 units wide at scale 1, centred on the particle.
    const float l = -32.0f * xs, r = 32.0f * xs, t = -32.0f * ys, b = 32.0f * ys;
    const float dx[4] = {l, r, r, l}, dy[4] = {t, t, b, b};
    float cx[4], cy[4];
    if (std::fabs(angle) < 0.0001f) {
        for (int i = 0; i < 4; ++i) {
            cx[i] = X + dx[i];
            cy[i] = Y + dy[i];
        }
    } else {
        // Converts degrees to radians. With y pointing down, a positive angle turns
        // counter-clockwise: the offset (32, 0) at 90 degrees becomes (0, -32).
        const float a = angle * 0.017453292f, cs = std::cos(a), sn = std::sin(a);
        for (int i = 0; i < 4; ++i) {
            cx[i] = X + dx[i] * cs + dy[i] * sn;
            cy[i] = Y - dx[i] * sn + dy[i] * cs;
        }
    }
    uint32_t col[4];
    Draw_GetQuadColours(colour, alpha, col);
    const float z = Draw_GetDepth();
    const float u[4] = {0, 1, 1, 0}, w[4] = {0, 0, 1, 1};
    // Corners run top left, top right, bottom right, bottom left; the two triangles share the
    // diagonal from 0 to 2.
    const int order[6] = {0, 1, 2, 2, 3, 0};
    for (int k = 0; k < 6; ++k) {
        const int c = order[k];
        v[k] = ShapeVertex24{u[c], w[c], col[c], cx[c], cy[c], z};
    }
}

}  // namespace

void Particle_InitShapes()
{
    for (int i = 0; i < kShapes; ++i) g_shapeImages[i] = EmbeddedImage_Find(kShapeNames[i], true);
}

void Particle_CreateShapeTextures()
{
    // Only the textures are remade: the data file's shape images stay the ones drawn.
    for (GPUTexture*& t : g_shapeTextures) {
        // Freeing the old texture first allows this to be called again without leaking.
        if (t) GR_Texture_Free(t);
        t = nullptr;
    }
    // The textures decode from the program's image table, which is never theirs to free.
    g_pfnTextureBlobIsShared = Particle_IsShapeTableData;
    for (int i = 0; i < kShapes; ++i) {
        const uint8_t* bytes = nullptr;
        int32_t size = 0;
        // Shape images are numbered from 1 here, the arrays from 0. A shape without an image keeps
        // a null texture, which ends the drawing loop when a particle needs it.
        if (Particle_GetShapeImage(i + 1, &bytes, &size))
            g_shapeTextures[i] = GR_Texture_CreateFromBlob(bytes, static_cast<size_t>(size), nullptr, 0, false);
    }
    // Set even if some textures could not be made, so that drawing does not retry on each call.
    g_texturesMade = true;
}

void Particle_FreeShapeTextures()
{
    for (GPUTexture*& t : g_shapeTextures) {
        if (t) GR_Texture_Free(t);
        t = nullptr;
    }
    for (const EmbeddedImage*& e : g_shapeImages) e = nullptr;
    g_texturesMade = false;
}

// Draws from first up to but not including end, moving by step. The index check in the loop stops
// a range that leaves the particle array.
void ParticleEmitter_DrawParticles(int32_t system, int32_t emitter, int32_t first, int32_t end, int32_t step, uint32_t colour,
                                   float alpha)
{
    CParticleSystem* s = ParticleSystem_Get(system);
    CParticleEmitter* e = ParticleEmitter_Get(system, emitter);
    if (!s || !e) return;
    if (!g_texturesMade) Particle_CreateShapeTextures();
    const float ox = s->x, oy = s->y;
    BlendGuard blend;
    if (first == end) return;
    const uint32_t cr = colour & 0xFF, cg = (colour >> 8) & 0xFF, cb = (colour >> 16) & 0xFF;
    for (int32_t k = first; k != end; k += step) {
        if (k < 0 || k >= e->particle_count) break;
        const CParticle* p = e->particles[static_cast<size_t>(k)];
        // A particle without lifetime ends the whole loop, whereas a missing type below skips just
        // that particle.
        if (p->lifetime <= 0) break;
        const CParticleType* t = ParticleType_Get(p->type);
        if (!t) continue;
        CSprite* sprite = Sprite_Exists(t->sprite) ? Sprite_Get(t->sprite) : nullptr;
        const EmbeddedImage* image = nullptr;
        GPUTexture* texture = nullptr;
        if (!sprite) {
            if (t->shape < 0 || t->shape >= kShapes) break;
            // An entry of the data file's table is drawn through its page entry even when that
            // names no page (it then draws nothing); only a shape without an entry takes the
            // built-in texture.
            image = g_shapeImages[t->shape];
            if (!image) {
                texture = g_shapeTextures[t->shape];
                if (!texture) break;
            }
        }
        int32_t frame = 0;
        if (sprite) {
            const int32_t f = sprite->frameCount;
            if (f <= 0) break;
            if (!t->animate) frame = p->frame;
            else if (t->stretch) frame = p->frame + (p->lifetime > 0 ? f * p->age / p->lifetime : 0);
            else frame = p->frame + p->age;
        }
        float angle = p->angle;
        if (t->ang_relative) angle += p->direction;
        // The wiggle repeats every 16 units of age, and the seed shifts its phase. Age 3 with seed
        // 5 gives 13 % 16 / 4 = 3.25, a wave of -0.25, so a wiggle of 8 turns the particle by -2
        // degrees.
        angle += Tri(static_cast<float>((p->age + 2 * p->seed) % 16) / 4.0f) * t->ang_wiggle;
        // The seed counts once here and twice for the angle, so the two wiggles usually differ in
        // phase: the same particle gets 8 / 4 = 2, the peak of the wave.
        const float size = p->size + Tri(static_cast<float>((p->age + p->seed) % 16) / 4.0f) * t->size_wiggle;
        // Placed after the checks that skip a particle, so one that is not drawn changes no blend
        // state.
        blend.Want(t->additive);
        const uint32_t pr = p->color & 0xFF, pg = (p->color >> 8) & 0xFF, pb = (p->color >> 16) & 0xFF;
        // Multiplies each channel on a 0 to 255 scale, rounding down: 128 with 128 gives 64, and
        // 255 leaves the other value unchanged.
        const uint32_t c = (pr * cr / 255) | ((pg * cg / 255) << 8) | ((pb * cb / 255) << 16);
        const float a = alpha * p->alpha;
        const float x = ox + p->x, y = oy + p->y, xs = size * t->xscale, ys = size * t->yscale;
        if (sprite) sprite->Draw(static_cast<float>(frame), x, y, xs, ys, angle, c, a);
        else if (image) TPE_Draw(image->tpe, 32, 32, x, y, xs, ys, angle * 0.017453292f, c, a);
        else DrawShapeQuad(texture, x, y, xs, ys, angle, c, a);
    }
}

void ParticleSystem_DrawIt(int32_t system, uint32_t colour, float alpha)
{
    CParticleSystem* s = ParticleSystem_Get(system);
    if (!s) return;
    for (int32_t i = 0; i < s->EmitterCount(); ++i) {
        CParticleEmitter* e = s->emitters[static_cast<size_t>(i)];
        if (!e->enabled) continue;
        if (s->oldtonew) ParticleEmitter_DrawParticles(system, i, 0, e->particle_count, 1, colour, alpha);
        else ParticleEmitter_DrawParticles(system, i, e->particle_count - 1, -1, -1, colour, alpha);
    }
}

void Particle_DrawLayerElement(CLayer*, CLayerElement* element, const float*)
{
    auto* pe = static_cast<CLayerParticleSystemElement*>(element);
    CParticleSystem* s = ParticleSystem_Get(pe->m_systemID);
    // A system with automatic drawing off is left to direct calls of ParticleSystem_DrawIt.
    if (!s || !s->automatic_draw) return;
    // The element places, scales and turns its system (the layer offset is not added) and tints
    // it with its own colour and alpha.
    float saved[16], scale[16], rotation[16], world[16];
    GR_GetMatrix(MATRIX_WORLD, saved);
    Matrix_Identity(scale);
    scale[0] = pe->m_xscale;
    scale[5] = pe->m_yscale;
    Matrix_BuildRotationZ(rotation, pe->m_angle);
    // Scale comes before rotation, so the stretch follows the system's own axes. The position is
    // written in afterwards and is neither scaled nor turned.
    Matrix_Multiply(world, scale, rotation);
    world[12] = pe->m_x;
    world[13] = pe->m_y;
    world[14] = 0.0f;
    GR_SetMatrix(MATRIX_WORLD, world);
    // Sprite particles are culled through this world matrix like any sprite.
    ParticleSystem_DrawIt(pe->m_systemID, pe->m_blend & 0xFFFFFFu, pe->m_alpha);
    // Quads still waiting in the batch have to be drawn under the element's matrix, so the flush
    // must come before the old one is restored.
    VertexBuilder_Flush();
    GR_SetMatrix(MATRIX_WORLD, saved);
}
