// Skeleton drawing: posed skeletons as textured triangles in the vertex batch (slot draw order,
// blend modes, clipping, the two-colour tint uniform, the instance's rotation), the bounds as
// lines, and the sprite's skeletal hooks (SPRT block, freeing, the draw forms' skeletal branch).
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Function/Function_Graphics_Internal.h"
#include "Files/Function/Function_TimeSource.h"
#include "Files/Graphics/DrawServices.h"
#include "Files/Graphics/Graphics_Shape.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/WinMetro/StateManagerM.h"
#include "Files/Graphics_API/WinMetro/TexturesM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Run/GameData.h"
#include "Files/Shader/Shader_Main.h"
#include "Files/Shader/Shader_Objects.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Platform/Console.h"

namespace {

// Position, colour and uv add up to 24 bytes (8 for u and v, 4 for the colour, 12 for x, y and z).
// That is the vertex size passed to VertexBuilder_AllocVerts, so a change to these fields has to
// change that argument too.
struct Vertex24 {
    float u, v;
    uint32_t colour;
    float x, y, z;
};

constexpr int kSrcBlend = 6, kDestBlend = 7, kSrcBlendAlpha = 34, kDestBlendAlpha = 35;
// Two triangles, 0-1-2 and 2-3-0, over the four corners of a region. The element type matches the
// triangle lists of meshes, so both kinds share one drawing path.
constexpr uint16_t kQuad[6] = {0, 1, 2, 2, 3, 0};

// The tint-black uniform cache.
struct TintCache {
    // The cache outlives a draw call: the uniform is looked up again only when the current shader
    // is no longer this one.
    const CShader* shader = nullptr;
    int32_t uniform = -1;
    float values[4] = {0, 0, 0, 0};
    // Makes the first upload for a shader happen even when the wanted values equal the cached
    // ones, which say nothing about what that shader holds.
    bool force = true;
};
TintCache g_tint;

std::vector<float> g_world;

// Scratch space for the world vertices of one slot, overwritten by the next. It doubles from 8
// until the request fits (20 floats give 32) and does not shrink; a larger request may move it, so
// the pointer is good only until the next call.
float* WorldBuffer(size_t floats)
{
    if (g_world.size() < floats) {
        size_t n = 8;
        while (n < floats) n *= 2;
        g_world.resize(n);
    }
    return g_world.data();
}

// A colour component as its byte: x 255 truncated, held to 0..255 (NaN gives 0).
uint32_t Byte(float v) { return Colour_AlphaByte(v, AlphaRounding::Truncate); }

// Source and destination factors of a slot's blend mode. Normal, and a mode not listed, gets the
// default pair 5 and 6.
void BlendFactors(skel::BlendMode mode, uint32_t& src, uint32_t& dst)
{
    switch (mode) {
    case skel::BlendMode::Additive: src = 5, dst = 2; break;
    case skel::BlendMode::Multiply: src = 9, dst = 6; break;
    case skel::BlendMode::Screen: src = 2, dst = 4; break;
    default: src = 5, dst = 6; break;
    }
}

// A temporary skeleton of the sprite, with the named animation (none: the first) and skin.
std::unique_ptr<CSkeletonInstance> Temporary(CSprite* sprite, const char* animation, const char* skin)
{
    auto t = std::make_unique<CSkeletonInstance>(sprite);
    // A null result means the sprite gave no skeleton, and callers then draw nothing.
    if (!t->Valid()) return nullptr;
    if (animation) t->SetAnimation(animation, true, nullptr);
    if (skin) t->SetSkinByName(skin);
    return t;
}

// Treats an empty name like a missing one, so both lead to the default animation or skin.
const char* OrNull(const char* s) { return s && *s ? s : nullptr; }

}  // namespace

// Draws a skeleton whose pose is already made. Each slot goes through the same steps: clipping
// state, blend state, colour, tint uniform, world vertices, optional clipping, then vertices in
// the batch. The angle is applied here, to the finished vertices, as a turn around x, y.
void SkeletonSprite_DrawSkeleton(CSkeletonSprite* owner, skel::Skeleton& sk, uint32_t colour, float alpha, float angle, float x, float y)
{
    RenderStateManager& rs = g_RenderStateManager;
    const bool blendModes = g_DrawState.skeletonBlendModes;
    uint32_t saved[4] = {};
    if (blendModes) {
        saved[0] = rs.GetRenderState(kSrcBlend), saved[1] = rs.GetRenderState(kDestBlend);
        saved[2] = rs.GetRenderState(kSrcBlendAlpha), saved[3] = rs.GetRenderState(kDestBlendAlpha);
    }
    // The lowest byte of colour is red, then green, then blue. Its top byte is ignored, as the
    // opacity comes from alpha.
    const float tr = (colour & 255) / 255.0f, tg = ((colour >> 8) & 255) / 255.0f, tb = ((colour >> 16) & 255) / 255.0f, ta = alpha;
    if (Shader_Current != g_tint.shader) {
        g_tint.shader = Shader_Current;
        g_tint.uniform = Shader_Current ? Shader_FindUniform(Shader_Current, "ks_SpineTintBlackColour") : -1;
        g_tint.force = true;
    }
    // The sign is turned so that a positive angle lowers y for points to the right: at 90 degrees
    // c is about 0 and s is -1, and a point 10 to the right of x ends up at y - 10.
    const double r = -static_cast<double>(angle) * 3.1415927410125732 / 180.0;
    const float c = static_cast<float>(std::cos(r)), s = static_cast<float>(std::sin(r));
    // Stands in when no sprite data is given. A clipper carries state from slot to slot, so one
    // object has to serve the whole loop.
    static skel::Clipper s_clipper;
    skel::Clipper& clipper = owner ? owner->clipper : s_clipper;
    const float z = Draw_GetDepth();
    for (int slotIndex : sk.drawOrder) {
        skel::Slot& slot = sk.slots[static_cast<size_t>(slotIndex)];
        const skel::Attachment* att = slot.attachment;
        if (!att || !sk.bones[static_cast<size_t>(slot.bone)].active) {
            // Slots that draw nothing still report to the clipper, because a clip may be set to
            // end at just such a slot; skipping the call would let it run on over later slots.
            clipper.ClipEndSlot(slotIndex);
            continue;
        }
        // A clipping attachment has no triangles of its own. It starts a clip that the slots after
        // it in the draw order are cut by.
        if (att->type == skel::AttachmentType::Clipping) {
            clipper.ClipStart(sk, slot, *att);
            clipper.ClipEndSlot(slotIndex);
            continue;
        }
        // Regions and meshes are the only attachments with something to draw; the others just pass
        // through.
        if (att->type != skel::AttachmentType::Region && att->type != skel::AttachmentType::Mesh) {
            clipper.ClipEndSlot(slotIndex);
            continue;
        }
        if (blendModes) {
            uint32_t src = 5, dst = 6;
            BlendFactors(slot.data->blend, src, dst);
            // Colour and alpha use the same pair of factors, so all four states are set together.
            rs.SetRenderState(kSrcBlend, src);
            rs.SetRenderState(kSrcBlendAlpha, src);
            rs.SetRenderState(kDestBlend, dst);
            rs.SetRenderState(kDestBlendAlpha, dst);
        }
        // Skeleton, slot, attachment and draw colour are multiplied before the one conversion to a
        // byte, so truncation happens once: 0.5 with the rest at 1 gives 127. Red sits in the
        // lowest byte and alpha in the highest.
        const uint32_t packed = Byte(sk.color[0] * slot.color[0] * att->color[0] * tr) | (Byte(sk.color[1] * slot.color[1] * att->color[1] * tg) << 8) |
                                (Byte(sk.color[2] * slot.color[2] * att->color[2] * tb) << 16) |
                                (Byte(sk.color[3] * slot.color[3] * att->color[3] * ta) << 24);
        if (Shader_Current && g_tint.uniform != -1) {
            // A slot without a dark colour still sends zeros, or it would inherit the dark tint of
            // the slot drawn before it.
            const float* dark = slot.data->hasDark ? slot.dark : nullptr;
            const float v[4] = {dark ? dark[0] * tr : 0, dark ? dark[1] * tg : 0, dark ? dark[2] * tb : 0, ta};
            if (g_tint.force || std::memcmp(v, g_tint.values, sizeof v) != 0) {
                // Vertices already in the batch belong to the old tint, so they must be drawn
                // before the uniform changes. Comparing the values first avoids splitting the
                // batch for slots with an equal tint.
                VertexBuilder_Flush();
                std::memcpy(g_tint.values, v, sizeof v);
                Shader_SetUniformFloat(g_tint.uniform, 4, v);
                g_tint.force = false;
            }
        }
        const float* world = nullptr;
        const float* uvs = nullptr;
        const uint16_t* tris = nullptr;
        // Despite its name, triCount counts indices, three to a triangle: 6 for a region.
        // vertexFloats counts floats, two to a vertex.
        int triCount = 0, vertexFloats = 0;
        if (att->type == skel::AttachmentType::Region) {
            float* w = WorldBuffer(8);
            skel::ComputeRegionWorldVertices(sk, sk.bones[static_cast<size_t>(slot.bone)], *att, w);
            world = w, uvs = att->regionUVs8, tris = kQuad, triCount = 6, vertexFloats = 8;
        } else {
            float* w = WorldBuffer(static_cast<size_t>(att->worldVerticesLength));
            skel::ComputeWorldVertices(sk, slot, *att, 0, att->worldVerticesLength, w);
            world = w, uvs = att->uvs.data(), tris = att->triangles.data(), triCount = static_cast<int>(att->triangles.size());
            vertexFloats = att->worldVerticesLength;
        }
        // Clipping yields new vertices, uvs and indices, so all three pointers and both counts
        // have to be swapped together. A slot that is cut away entirely leaves a count of 0 and is
        // skipped below.
        if (clipper.IsClipping()) {
            clipper.ClipTriangles(world, tris, triCount, uvs);
            world = clipper.clippedVertices.data();
            uvs = clipper.clippedUVs.data();
            tris = clipper.clippedTriangles.data();
            triCount = static_cast<int>(clipper.clippedTriangles.size());
            vertexFloats = static_cast<int>(clipper.clippedVertices.size());
        }
        // The renderer object is an untyped pointer, so whatever fills it must store a
        // SkeletonPageTexture or null.
        const auto* pageTexture = att->page ? static_cast<const SkeletonPageTexture*>(att->page->rendererObject) : nullptr;
        const int32_t textureId = SkeletonPage_TextureId(att->page);
        CTexturePage* page = textureId >= 0 ? Texture_Get(textureId, false, false, false, true) : nullptr;
        // A slot without a usable texture is left out, but still reaches the ClipEndSlot at the
        // end of the loop.
        if (triCount > 0 && vertexFloats > 0 && page && page->texture) {
            // The page's 0..1 uvs span its entry's rectangle on the texture, or the whole texture.
            float rx = 0, ry = 0, rw = page->width, rh = page->height;
            if (pageTexture && pageTexture->tpe) {
                rx = pageTexture->tpe->x, ry = pageTexture->tpe->y, rw = pageTexture->tpe->w, rh = pageTexture->tpe->h;
            } else if (att->page->width > 0 && att->page->height > 0) {
                // The texture may be larger than the atlas page, so the page's own size is used:
                // on a 512 wide texture, a page 500 wide has its uv 1 at texel 500. A texture id
                // of 0 or more implies a page, so att->page is not null here.
                rw = static_cast<float>(att->page->width), rh = static_cast<float>(att->page->height);
            }
            // The batch takes no indices: each index becomes a full vertex, and a corner shared by
            // two triangles is written twice.
            auto* v = static_cast<Vertex24*>(VertexBuilder_AllocVerts(PRIM_TRIANGLELIST, page->texture, 24, triCount));
            if (v)
                for (int i = 0; i < triCount; ++i) {
                    const int k = tris[i];
                    // An index past the vertex data would read outside the arrays. Its vertex is
                    // already reserved, so it is filled with a colourless point at x, y. With 8
                    // floats, index 3 passes (7 is below 8) and index 4 does not (9).
                    if (2 * k + 1 >= vertexFloats) {
                        v[i] = Vertex24{0, 0, 0, x, y, z};
                        continue;
                    }
                    const float X = world[2 * k], Y = world[2 * k + 1];
                    v[i].x = (X - x) * c - (Y - y) * s + x;
                    v[i].y = (X - x) * s + (Y - y) * c + y;
                    v[i].z = z;
                    v[i].colour = packed;
                    // The uv is scaled to texels inside the rectangle, then to the texture's own
                    // range. With an entry at 100 and 200 wide, 0.5 becomes texel 200, which
                    // texelWidth then scales.
                    v[i].u = (rx + uvs[2 * k] * rw) * page->texelWidth;
                    v[i].v = (ry + uvs[2 * k + 1] * rh) * page->texelHeight;
                }
        }
        // Comes after the drawing, so the slot that ends a clip is itself still clipped.
        clipper.ClipEndSlot(slotIndex);
    }
    // Drops a clip whose end slot was not met; the clipper is kept between calls, and the next
    // skeleton would otherwise be cut by it.
    clipper.ClipEnd();
    if (blendModes) {
        // Puts back what was read at the start, so the slots' blend modes do not leak into later
        // drawing.
        rs.SetRenderState(kSrcBlend, saved[0]);
        rs.SetRenderState(kDestBlend, saved[1]);
        rs.SetRenderState(kSrcBlendAlpha, saved[2]);
        rs.SetRenderState(kDestBlendAlpha, saved[3]);
    }
}

void SkeletonDraw_Line(float x1, float y1, float x2, float y2)
{
    if (!Shader_Current) {
        Draw_Line(x1, y1, x2, y2);
        return;
    }
    // A game shader reads the textured format: the line goes out on the white texture.
    auto* v = static_cast<Vertex24*>(VertexBuilder_AllocVerts(PRIM_LINELIST, GR_Texture_White(), 24, 2));
    // Without room in the batch the line is dropped.
    if (!v) return;
    const float z = Draw_GetDepth();
    const uint32_t colour = g_DrawState.colour;
    v[0] = Vertex24{0, 0, colour, x1, y1, z};
    v[1] = Vertex24{0, 0, colour, x2, y2, z};
}

// Draws the box first, even when there are no polygons, then the outline of each polygon.
void SkeletonSprite_DrawBounds(const skel::Bounds& b)
{
    SkeletonDraw_Line(b.minX, b.minY, b.minX, b.maxY);
    SkeletonDraw_Line(b.minX, b.maxY, b.maxX, b.maxY);
    SkeletonDraw_Line(b.maxX, b.maxY, b.maxX, b.minY);
    SkeletonDraw_Line(b.maxX, b.minY, b.minX, b.minY);
    for (const skel::BoundsPolygon& p : b.polygons) {
        const size_t n = p.points.size() / 2;
        for (size_t i = 0; i < n; ++i) {
            // The modulo closes the outline: three points give the edges 0-1, 1-2 and 2-0.
            const size_t j = (i + 1) % n;
            SkeletonDraw_Line(p.points[2 * i], p.points[2 * i + 1], p.points[2 * j], p.points[2 * j + 1]);
        }
    }
}

// Draws a chosen animation and skin. With an instance that has a skeleton state, that state itself
// is changed and keeps the new animation and skin afterwards; otherwise a temporary skeleton is
// used and dropped at the end.
void SkeletonSprite_DrawAnimation(CSprite* sprite, const char* animation, const char* skin, float frame, float x, float y, float xs, float ys,
                                  float angle, uint32_t colour, float alpha, CInstance* instance)
{
    if (!sprite || !sprite->skeleton || !sprite->skeleton->IsLoaded()) return;
    SkeletonPoseGuard guard;
    // Read before the pose, as sprite->skeleton may no longer be the same afterwards; the guard
    // keeps the old data allocated.
    CSkeletonSprite* owner = sprite->skeleton;
    animation = OrNull(animation);
    skin = OrNull(skin);
    CSkeletonInstance* si = instance ? Skeleton_ForInstance(instance) : nullptr;
    std::unique_ptr<CSkeletonInstance> temp;
    if (!si) {
        temp = Temporary(sprite, animation, skin);
        if (!temp) return;
        si = temp.get();
    }
    const skel::Animation* before = si->currentAnimation;
    if (animation) {
        // An animation already on track 0 is left alone rather than set again on each draw.
        if (si->GetAnimationName(0) != animation) si->SetAnimation(animation, true, nullptr);
    } else {
        // No name means the first animation, also over an instance's own choice.
        si->SetAnimation(nullptr, true, nullptr);
    }
    if (skin) {
        if (si->GetSkinName() != skin) si->SetSkinByName(skin);
    } else {
        si->SetSkinByName(nullptr);
    }
    // A different animation at the same frame and position still needs a new pose, so the record
    // is marked dirty.
    if (si->currentAnimation != before) si->dirty = true;
    si->SetPose(frame, x, y, xs, ys, angle, nullptr, nullptr);
    si->UpdateWorld();
    SkeletonSprite_DrawSkeleton(owner, *si->skeleton, colour, alpha, angle, si->skeleton->x, si->skeleton->y);
}

// Always draws from a temporary skeleton, so no instance's animation state is touched.
void SkeletonSprite_DrawAtTime(CSprite* sprite, const char* animation, const char* skin, float time, float x, float y, float xs, float ys,
                               float angle, uint32_t colour, float alpha)
{
    if (!sprite || !sprite->skeleton || !sprite->skeleton->IsLoaded()) return;
    auto t = Temporary(sprite, OrNull(animation), OrNull(skin));
    if (!t) return;
    const skel::TrackEntry* e = t->state->GetCurrent(0);
    const float duration = e && e->animation ? e->animation->duration : 0;
    // A game speed of zero or less falls back to 30, which also keeps the division for the seconds
    // per frame valid.
    const float fps = static_cast<float>(GameSpeed_GetFPS() > 0 ? GameSpeed_GetFPS() : 30.0);
    const float length = duration * fps;
    // Turns seconds into the nearest whole frame. With a duration of 2 and 60 frames per second
    // the length is 120, so time 0.51 gives 30.6 and is rounded to 31. An animation without
    // duration stays at frame 0, which avoids dividing by zero.
    const float frame = duration > 0 ? std::floor(time / duration * length + 0.5f) : 0;
    t->SetPoseAt(frame, 1.0f / fps, x, y, xs, ys, angle);
    SkeletonSprite_DrawSkeleton(sprite->skeleton, *t->skeleton, colour, alpha, angle, x, y);
}

// Poses a temporary skeleton just to get its bounds; the skeleton itself is not drawn.
void SkeletonSprite_DrawCollision(CSprite* sprite, const char* animation, float frame, float x, float y, float xs, float ys, float angle)
{
    if (!sprite || !sprite->skeleton || !sprite->skeleton->IsLoaded()) return;
    auto t = Temporary(sprite, OrNull(animation), nullptr);
    if (!t) return;
    // A positive speed of type 0 counts frames per second, so 15 gives 1/15 of a second per frame.
    // Otherwise one frame lasts one game step.
    const float spf = sprite->playbackSpeedType == 0 && sprite->playbackSpeed > 0 ? 1.0f / sprite->playbackSpeed
                                                                                    : 1.0f / static_cast<float>(GameSpeed_GetFPS() > 0 ? GameSpeed_GetFPS() : 30.0);
    t->SetPoseAt(frame, spf, x, y, xs, ys, angle);
    SkeletonSprite_DrawBounds(t->bounds);
}

void SkeletonSprite_DrawForOwner(CSprite* sprite, CInstance* owner, float frame, float x, float y, float xs, float ys, float angle, uint32_t colour,
                                 float alpha)
{
    if (!sprite || !sprite->skeleton || !sprite->skeleton->IsLoaded()) return;
    // Without an owner, the instance being drawn is taken as the one the sprite is drawn for.
    CInstance* inst = owner ? owner : Draw_CurrentInstance;
    // The instance's skeleton belongs to its own sprite: another sprite drawn for it poses afresh.
    CSkeletonInstance* si = inst && inst->sprite_index == sprite->index ? Skeleton_ForInstance(inst) : nullptr;
    if (!si) {
        // The same pose: the sprite draw has already made the frame what the pose counts.
        SkeletonSprite_DrawAnimation(sprite, nullptr, nullptr, frame, x, y, xs, ys, angle, colour, alpha, nullptr);
        return;
    }
    SkeletonPoseGuard guard;  // the event scripts of the pose may drop the record or the sprite
    // Taken before the pose for the same reason as the guard: a script may free or replace the
    // sprite's data, and the drawing below needs the data this skeleton was made from.
    CSkeletonSprite* data = sprite->skeleton;
    CInstance* previous = Draw_CurrentInstance;
    // Event scripts run by the pose see this instance as the one being drawn. The old value is put
    // back at the end, so nested draws do not disturb each other.
    Draw_CurrentInstance = inst;
    // The frame wraps into the length of the instance's animation.
    const float length = si->GetAnimationFrames(sprite, 0);
    si->SetPose(Math_FWrap(frame, length), x, y, xs, ys, angle, inst, nullptr);
    SkeletonSprite_DrawSkeleton(data, *si->skeleton, colour, alpha, angle, si->skeleton->x, si->skeleton->y);
    // Uses the bounds of the pose just made, so the lines match the drawn skeleton.
    if (si->drawCollision) SkeletonSprite_DrawBounds(si->bounds);
    Draw_CurrentInstance = previous;
}

// ---- the sprite's skeletal hooks --------------------------------------------------------------

namespace {
int g_loadErrorCount = 0;
std::string g_lastLoadError;
}  // namespace

int SkeletonSprite_LoadErrorCount() { return g_loadErrorCount; }
const std::string& SkeletonSprite_LastLoadError() { return g_lastLoadError; }
void SkeletonSprite_ResetLoadErrors()
{
    g_loadErrorCount = 0;
    g_lastLoadError.clear();
}

// Replaces the sprite's skeleton with one read from the data file. False means only that the block
// does not fit the image. A skeleton that does not parse is reported and counted but still returns
// true, and the sprite stays with unloaded data that the draw functions skip.
bool SkeletonSprite_LoadBlock(CSprite* sprite, const SpriteLoadContext& c, uint64_t entryOffset, uint64_t at, const char** error)
{
    // Static because the caller gets a pointer into it; the text holds until the next call.
    static std::string s_error;
    Skeleton_FreeSpriteData(sprite->skeleton);
    sprite->skeleton = new CSkeletonSprite();
    s_error.clear();
    if (!sprite->skeleton->LoadFromChunk(c.image, c.imageSize, at, sprite->frames, sprite->frameEntryCount, s_error)) {
        if (error) *error = s_error.c_str();
        return false;
    }
    if (!sprite->skeleton->IsLoaded()) {
        uint32_t nameOffset = 0;
        // The entry starts with the offset of the sprite's name. It is copied only if it lies
        // inside the image, and otherwise stays 0.
        if (entryOffset + 4 <= c.imageSize) std::memcpy(&nameOffset, c.image + entryOffset, 4);
        const char* name = GameData_Text(nameOffset);
        const std::string bang(77, '!');
        ErrorConsole.Output("%s\n%s\n", bang.c_str(), bang.c_str());
        char message[2048];
        // A long reader error is cut to fit the buffer, and the stored report is cut with it.
        std::snprintf(message, sizeof message, "Spine Error Detected: %s - %s\n", name ? name : "", sprite->skeleton->error.c_str());
        g_lastLoadError = message;
        ++g_loadErrorCount;
        ErrorConsole.Output("%s", message);
        ErrorConsole.Output("%s\n%s\n", bang.c_str(), bang.c_str());
    }
    return true;
}

void SkeletonSprite_Free(CSprite* sprite)
{
    Skeleton_FreeSpriteData(sprite->skeleton);
    // Cleared so the draw functions no longer take the sprite for a skeletal one.
    sprite->skeleton = nullptr;
}

// Prepares the frame number before the draw. A sprite without loaded skeleton data gets its frame
// back unchanged.
float SkeletonSprite_DrawFrame(const CSprite* sprite, float frame)
{
    if (!sprite || !sprite->skeleton || !sprite->skeleton->IsLoaded()) return frame;
    CInstance* inst = Draw_CurrentInstance;
    if (inst && inst->sprite_index == sprite->index && Skeleton_ForInstance(inst)) return frame;  // wrapped by the instance's pose
    // Without the instance's skeleton the frame is wrapped into the first animation's length in the
    // sprite's frames (its playback speed, or the game speed for a speed counted per game frame)
    // and then multiplied by the game speed.
    const double game = GameSpeed_GetFPS() > 0 ? GameSpeed_GetFPS() : 30.0;
    const double speed = sprite->playbackSpeedType == 1 ? game : sprite->playbackSpeed;
    const auto& animations = sprite->skeleton->data->animations;
    // No animations means length 0: the frame is then not wrapped, but still multiplied.
    const float length = !animations.empty() && animations[0] ? static_cast<float>(speed * animations[0]->duration) : 0.0f;
    if (length > 0) frame = Math_FWrap(frame, length);
    // With a sprite speed of 30 and an animation of 2 seconds the length is 60, so frame 70 wraps
    // to 10; at a game speed of 60 the result is 600.
    return frame * static_cast<float>(game);
}

void SkeletonSprite_Draw(CSprite* sprite, CInstance* owner, float frame, float x, float y, float xs, float ys, float angle, uint32_t colour,
                         float alpha)
{
    SkeletonSprite_DrawForOwner(sprite, owner, frame, x, y, xs, ys, angle, colour, alpha);
}
