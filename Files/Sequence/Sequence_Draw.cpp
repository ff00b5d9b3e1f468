// Drawing sequence elements: the walk of a playing instance's track tree with its evaluation
// nodes, drawing graphic, nested sequence, clip-mask, instance and text tracks under the world
// matrix. Particle tracks get their systems here.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Files/Debug/DebugOverlay.h"
#include "Files/Function/Function_TimeSource.h"
#include "Files/Code/Code_With.h"
#include "Files/Graphics/DrawServices.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_Shape.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Graphics_API/WinMetro/StateManagerM.h"
#include "Files/Layer/Layer_Draw.h"
#include "Files/Layer/Layer_Room.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Particle/Particle_Draw.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Run/Run_Event.h"
#include "Files/Sequence/Sequence_Instance.h"
#include "Files/Sequence/Sequence_Sprite.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Table.h"
#include "Files/Variable/Variable_BuiltIn_InstanceState.h"
#include "Platform/Thread.h"

namespace {

// Draws what the evaluation has prepared for a layer's sequence element. The element hook updates
// the instance, places the element in the world matrix and starts DrawTracks, which walks tracks
// and evaluation nodes side by side and recurses into children, nested sequences and clip masks.
// Each level multiplies its node's matrix into the world matrix and puts the old one back, so
// siblings start from the same place. Instance tracks find their state by the path on the track
// stack, so pushes and pops must stay paired. Nested masks share the clip depth as their stencil
// level.
int32_t g_clipDepth = 0;

// Stays the same for the whole walk of one element. DrawNested hands it on unchanged, so tracks of
// a nested sequence still use the outer element's colour and alpha and the outer instance's state
// tables.
struct DrawContext {
    CLayer* layer;
    CLayerSequenceElement* element;
    CSequenceInstance* instance;
};

// Declared ahead because nested sequences and clip masks call back into the walk.
void DrawTracks(DrawContext& c, TrackEvalNode* node, float head, float previous, float direction, CSequenceBaseTrack* first,
                CSequence* sequence);

// The keyframe at the head, or null.
Keyframe* KeyAt(CSequenceBaseTrack* track, float head, float length)
{
    CKeyFrameStore* store = track->GetKeyStore();
    if (!store) return nullptr;
    const int32_t i = store->FindKeyIndex(head, length);
    return i >= 0 ? store->keyframes[static_cast<size_t>(i)] : nullptr;
}

// Element colour and alpha combined with the node's colour values.
void NodeColour(const DrawContext& c, const TrackEvalNode* node, uint32_t* colour, float* alpha)
{
    // Three colour bytes, lowest first. With a blend byte of 200, a multiply of 0.5 and an add of
    // 0.25 the result is 200 * 0.75 = 150. The added part is scaled by the blend byte too, so a
    // byte of 0 stays 0.
    const uint32_t blend = c.element->m_blend;
    uint32_t out = 0;
    for (int ch = 0; ch < 3; ++ch) {
        const float base = static_cast<float>((blend >> (8 * ch)) & 0xFF);
        float v = base * (node->colormultiply[ch] + node->coloradd[ch]);
        // The clamp has to come before the cast: a negative float has no defined unsigned value,
        // and one above 255 would spill into the next channel's bits.
        v = std::min(255.0f, std::max(0.0f, v));
        out |= static_cast<uint32_t>(v) << (8 * ch);
    }
    *colour = out;
    // The same formula with index 3, but alpha stays a fraction from 0 to 1 instead of a byte.
    float a = c.element->m_alpha * (node->colormultiply[3] + node->coloradd[3]);
    *alpha = std::min(1.0f, std::max(0.0f, a));
}

// Takes the sprite from the keyframe at the head and picks its frame by precedence: an explicit
// image index, else the sprite's own sequence at the reached position, else that position modulo
// the frame count. A sprite with fewer than two frames skips this and draws frame 0.
void DrawGraphic(DrawContext& c, CSequenceBaseTrack* track, TrackEvalNode* node, float head, float previous, CSequence* sequence)
{
    Keyframe* k = KeyAt(track, head, sequence->length);
    if (!k) return;
    auto* key = static_cast<CGraphicTrackKey*>(k->FirstKey());
    CSprite* sprite = key ? Sprite_Get(key->spriteIndex) : nullptr;
    if (!sprite) return;
    float frame = 0;
    if (sprite->frameCount >= 2) {
        CKeyFrameStore* store = track->GetKeyStore();
        // KeyAt has just found a keyframe with the same head and length, so the store exists and
        // the index is not negative.
        const int32_t i = store->FindKeyIndex(head, sequence->length);
        const float u = store->GetKeySpan(i, sequence->length);
        // Time spent in the keyframe, held inside its span: with key 10 and span 20, a head of 17
        // gives 7 and a head of 35 gives 20.
        const float local = std::min(std::max(head, k->key), k->key + u) - k->key;
        // A sprite carrying its own sequence runs at that sequence's speed.
        const CSequence* own = sprite->sequence;
        float w;
        // w counts frames of the sprite's sequence per frame of the playing one. At 15 frames per
        // second inside a sequence of speed 30 it is 0.5; at 1 frame per game frame and 60 FPS it
        // is 60 / 30 = 2. An outer speed of 0 gives 0 instead of a division by zero.
        if (own) {
            const double outer = sequence->playbackSpeed;
            w = outer == 0 ? 0.0f
                : own->playbackSpeedType == 0 ? static_cast<float>(own->playbackSpeed / outer)
                                              : static_cast<float>(own->playbackSpeed * GameSpeed_GetFPS() / outer);
        } else {
            // A sprite speed of 0 counts as 1. The outer speed divides it for speed type 0; for
            // other types the sprite's number is used as it is.
            w = sprite->playbackSpeed != 0 ? sprite->playbackSpeed : 1.0f;
            if (sprite->playbackSpeedType == 0 && sequence->playbackSpeed != 0) w /= sequence->playbackSpeed;
        }
        float position = w * local;
        // Bit 0x4 comes from an image-speed track, whose integrated position then replaces the
        // elapsed time. The evaluation presets that position to -1, so a negative value leaves the
        // elapsed time in use.
        if ((node->explicitFlags & 0x4) && node->imagePosition >= 0) position = node->imagePosition * w;
        if (node->explicitFlags & 0x8) {
            // An image index from a track is held to the existing frames: 9 on a sprite of 4
            // frames draws frame 3.
            frame = std::min(std::max(node->imageindex, 0.0f), static_cast<float>(sprite->frameCount - 1));
        } else if (own) {
            // The sprite's own sprite-frames track picks the frame at the wrapped position.
            float direction = previous > head ? -1.0f : 1.0f;
            bool finished = false, wrapped = false;
            // Just the position is used afterwards; the finished and wrapped answers are ignored
            // here.
            CSequenceInstance::WrapHeadPosition(own, position, direction, finished, wrapped);
            CSequenceBaseTrack* frames = Sequence_SpriteFramesTrack(own);
            frame = frames && frames->GetKeyCount() > 0 ? static_cast<float>(Sequence_SpriteKeyFrameAt(frames, position, own->length)) : 0.0f;
        } else {
            // The position is cut to a whole frame and wrapped. The remainder keeps its sign in
            // C++, so with 4 frames -1 stays -1 and the next line turns it into 3.
            int32_t f = static_cast<int32_t>(position) % sprite->frameCount;
            if (f < 0) f += sprite->frameCount;
            frame = static_cast<float>(f);
        }
    }
    uint32_t colour;
    float alpha;
    NodeColour(c, node, &colour, &alpha);
    const float lx = c.layer ? c.layer->m_xoffset : 0.0f, ly = c.layer ? c.layer->m_yoffset : 0.0f;
    // A nine-slice sprite takes the node's axis lengths as its draw scales (so its borders keep
    // their size) and draws in a world whose axes are normalised.
    float xs = 1, ys = 1, saved[16];
    // Guards the restore after drawing: saved holds a matrix only when this is true.
    bool changed = false;
    if (sprite->NineSliceActive()) {
        const float ax = std::hypot(node->matrix[0], node->matrix[1]), ay = std::hypot(node->matrix[4], node->matrix[5]);
        // Axis lengths within 0.001 of 1 need no special treatment, and an axis of length 0 has no
        // direction to normalise, so both cases draw in the unchanged world matrix at scale 1.
        if ((std::fabs(ax - 1) > 0.001f || std::fabs(ay - 1) > 0.001f) && ax > 0 && ay > 0) {
            GR_GetMatrix(MATRIX_WORLD, saved);
            float world[16];
            std::memcpy(world, saved, sizeof world);
            // Rows 0 and 1 are divided by their own lengths, which keeps rotation and position but
            // removes the scale. The scale goes to Draw as xs and ys instead; left in both places
            // it would count twice.
            for (int axis = 0; axis < 2; ++axis) {
                float* row = world + 4 * axis;
                const float len = std::sqrt(row[0] * row[0] + row[1] * row[1] + row[2] * row[2]);
                if (len > 0)
                    for (int k = 0; k < 3; ++k) row[k] /= len;
            }
            GR_SetMatrix(MATRIX_WORLD, world);
            xs = ax;
            ys = ay;
            changed = true;
        }
    }
    sprite->Draw(frame, static_cast<float>(sprite->xOrigin) * xs + lx, static_cast<float>(sprite->yOrigin) * ys + ly, xs, ys, 0, colour,
                 alpha);
    if (changed) GR_SetMatrix(MATRIX_WORLD, saved);
}

// Wrapped text that outgrows its box is drawn through a stencil cut to the box: the box raises
// the stencil, the lines draw where it is raised, and a second pass over the box clears it.
void DrawTextClipped(const TStringList& lines, int32_t w, int32_t h, float charSpacing)
{
    RenderStateManager& rs = g_RenderStateManager;
    const int states[9] = {RS_STENCILREF,       RS_STENCILENABLE, RS_STENCILFUNC,     RS_STENCILPASS, RS_COLORWRITEENABLE,
                           RS_ZWRITEENABLE,     RS_ALPHATESTENABLE, RS_ALPHAREF,      RS_ALPHAFUNC};
    uint32_t saved[9];
    // All nine states are read before the first one is set. The order of the table fixes what the
    // later indices mean: 4 is colour writing, 5 depth writing, 6 to 8 the alpha test. The loop at
    // the end uses the same order, so a new entry belongs at the end of both arrays.
    for (int i = 0; i < 9; ++i) saved[i] = rs.GetRenderState(states[i]);
    const bool alphaTestWasOn = saved[6] != 0;
    auto alphaTestOn = [&] {
        rs.SetRenderState(RS_ALPHATESTENABLE, 1);
        rs.SetRenderState(RS_ALPHAREF, 0);
        rs.SetRenderState(RS_ALPHAFUNC, 5);
    };
    // The box is drawn with full alpha for the moment, because the text's own alpha is already set
    // and a faint text could otherwise make the alpha test drop the pixels of its mask.
    auto boxQuad = [&] {
        const int32_t alpha = g_DrawState.alpha;
        g_DrawState.alpha = 255;
        Draw_Rectangle(0, 0, static_cast<float>(w) + 1, static_cast<float>(h) + 1, 0);
        g_DrawState.alpha = alpha;
    };
    rs.SetRenderState(RS_STENCILENABLE, 1);
    rs.SetRenderState(RS_STENCILREF, 1);  // the text keeps one clip level of its own
    rs.SetRenderState(RS_STENCILFUNC, 5);
    rs.SetRenderState(RS_STENCILPASS, 3);
    // With colour and depth writing off, the box leaves its mark in the stencil and nowhere else.
    rs.SetRenderState(RS_COLORWRITEENABLE, 0);
    rs.SetRenderState(RS_ZWRITEENABLE, 0);
    // A caller's alpha test that is already on keeps its own reference and function for this pass.
    if (!alphaTestWasOn) alphaTestOn();
    boxQuad();
    rs.SetRenderState(RS_STENCILPASS, 7);
    rs.SetRenderState(RS_STENCILFUNC, 4);
    // The lines are drawn under the caller's write and alpha-test states. Inside the mask pass of
    // a clip mask colour writing was off on entry, so it stays off for the text as well.
    rs.SetRenderState(RS_COLORWRITEENABLE, saved[4]);
    rs.SetRenderState(RS_ZWRITEENABLE, saved[5]);
    rs.SetRenderState(RS_ALPHATESTENABLE, saved[6]);
    rs.SetRenderState(RS_ALPHAREF, saved[7]);
    rs.SetRenderState(RS_ALPHAFUNC, saved[8]);
    Text_DrawLineList(0, 0, lines, charSpacing);
    // Set without a condition this time, since the restore before the lines has brought back the
    // caller's values, whatever they were.
    alphaTestOn();
    rs.SetRenderState(RS_STENCILPASS, 2);
    rs.SetRenderState(RS_STENCILFUNC, 3);
    rs.SetRenderState(RS_COLORWRITEENABLE, 0);
    rs.SetRenderState(RS_ZWRITEENABLE, 0);
    boxQuad();
    for (int i = 0; i < 9; ++i) rs.SetRenderState(states[i], saved[i]);
}

void DrawText(DrawContext& c, CSequenceBaseTrack* track, TrackEvalNode* node, float head, CSequence* sequence)
{
    Keyframe* k = KeyAt(track, head, sequence->length);
    auto* key = k ? static_cast<CTextTrackKey*>(k->FirstKey()) : nullptr;
    // The last early exit: the timer push and the saved draw state below are matched at the end of
    // the function, so a return between them would leave both unbalanced.
    if (!key || !key->hasText) return;
    // The text's drawing is one "Text" record of the frame timers.
    DebugTimer_Push(0x00FFFF00u, "Text");
    // Font, colour and alpha are shared by all drawing, so they are kept here and put back at the
    // end.
    const int32_t oldFont = Text_GetFont();
    const uint32_t oldColour = g_DrawState.colour;
    const int32_t oldAlpha = g_DrawState.alpha;
    Text_SetFont(key->fontIndex);  // -1 (and a font that is gone) draws in the default font
    uint32_t colour;
    float alpha;
    NodeColour(c, node, &colour, &alpha);
    Direct_draw_set_alpha(alpha);
    Direct_draw_set_colour(colour);
    // Without the frame-size bit both sizes go to the layout as -1 and the clipped path below is
    // ruled out. The spacings fall back to 0 in the same way when their bits are missing.
    const bool box = (node->paramFlags & 0x100000) != 0;
    const int32_t w = box ? static_cast<int32_t>(node->frameSizeX) : -1;
    const int32_t h = box ? static_cast<int32_t>(node->frameSizeY) : -1;
    const float cs = (node->paramFlags & 0x200000) ? node->characterSpacing : 0.0f;
    const int32_t ls = (node->paramFlags & 0x400000) ? static_cast<int32_t>(node->lineSpacing) : 0;
    const int32_t ps = (node->paramFlags & 0x800000) ? static_cast<int32_t>(node->paragraphSpacing) : 0;
    TStringList lines;
    float widest = 0, tall = 0;
    Text_LayoutBlock(key->text.c_str(), lines, w, h, key->alignment, key->wrap, cs, ls, ps, &widest, &tall);
    // Two units of slack keep small overhangs on the cheap path: in a box 100 wide, lines up to
    // 102 are drawn plainly and 103 goes through the stencil. Text without wrapping is not
    // clipped, however long it is.
    if (key->wrap && box && (widest > static_cast<float>(w) + 2 || tall > static_cast<float>(h) + 2)) DrawTextClipped(lines, w, h, cs);
    else Text_DrawLineList(0, 0, lines, cs);
    Text_SetFont(oldFont);
    g_DrawState.colour = oldColour;
    g_DrawState.alpha = oldAlpha;
    DebugTimer_Pop();
}

// Draws the instances that the keyframe at the head refers to. EvaluateInstance has already
// written position, angle and scale from the composed matrix into the instance, so the world
// matrix is set to identity here; otherwise the track's transform would apply twice.
void DrawInstanceTrack(DrawContext& c, CSequenceBaseTrack* track, float head, CSequence* sequence)
{
    Keyframe* k = KeyAt(track, head, sequence->length);
    if (!k) return;
    Sequence_TrackStackPush(k);
    float saved[16], id[16];
    GR_GetMatrix(MATRIX_WORLD, saved);
    Matrix_Identity(id);
    GR_SetMatrix(MATRIX_WORLD, id);
    for (auto& [ch, key] : k->channels) {
        if (!key) continue;
        Sequence_TrackStackPush(key);
        // The lookup key is the whole path on the stack: the enclosing objects, the track, the
        // keyframe and this key. A missing push above would make the lookup fail without any
        // error.
        const int32_t found = c.instance->instanceTrackStates.Find(Sequence_TrackStackCopy());
        if (found >= 0 && c.instance->instanceTrackStates.At(found).value.instanceId >= 0) {
            CInstance* inst = Instance_Find(c.instance->instanceTrackStates.At(found).value.instanceId);
            // The mask looks at four bits: 0x10 has to be set while 0x100000, 0x2 and 0x1 have to
            // be clear.
            if (inst && (inst->m_flags & INSTANCE_DRAWN_BY_SEQUENCE) && (inst->m_flags & 0x100013u) == 0x10u) {
                // An object with a Draw event of its own draws itself; the plain sprite drawing is
                // the fallback for one without.
                if (inst->m_pObject && inst->m_pObject->HasEvent(EVENT_DRAW, 0)) Perform_Event(inst, inst, EVENT_DRAW, 0);
                else if (inst->sprite_index >= 0 && g_pfnDrawInstanceSprite)
                    g_pfnDrawInstanceSprite(inst, (inst->m_flags & INSTANCE_PLAIN_TRANSFORM) != 0);
            }
        }
        Sequence_TrackStackPop();
    }
    GR_SetMatrix(MATRIX_WORLD, saved);
    Sequence_TrackStackPop();
}

// Keeps one particle system per track id in the instance, created when a key first needs it, and
// draws it in the node's colour.
void DrawParticles(DrawContext& c, CSequenceBaseTrack* track, TrackEvalNode* node, float head, CSequence* sequence)
{
    Keyframe* k = KeyAt(track, head, sequence->length);
    auto* key = k ? static_cast<CParticleTrackKey*>(k->FirstKey()) : nullptr;
    CSequenceInstance* inst = c.instance;
    auto known = inst->particleKeys.find(track->trackId);
    auto sys = inst->particleSystems.find(track->trackId);
    // Between keyframes the key is null and the asset -1. A null key also differs from the
    // remembered one, so the running system is destroyed and no new one is made until the next
    // keyframe.
    const int32_t asset = key ? key->particleSystemIndex : -1;
    // A different key restarts the system, also when it names the same asset.
    if (known != inst->particleKeys.end() && known->second != key && sys != inst->particleSystems.end() && sys->second != -1) {
        ParticleSystem_Destroy(sys->second);
        sys->second = -1;
    }
    sys = inst->particleSystems.find(track->trackId);
    if ((sys == inst->particleSystems.end() || sys->second == -1) && asset >= 0) {
        const int32_t ps = ParticleSystem_CreateFromAsset(asset, -1, true, nullptr);
        if (ps >= 0) {
            // EvaluateParticle steps the system and this function draws it, so both automatic
            // modes are off; left on, the system would be stepped and drawn a second time.
            ParticleSystem_SetAutomaticUpdate(ps, false);
            ParticleSystem_SetAutomaticDraw(ps, false);
            inst->particleSystems[track->trackId] = ps;
        }
    }
    inst->particleKeys[track->trackId] = key;
    // Looked up again because the creation above may have added the entry after the earlier search
    // had failed.
    sys = inst->particleSystems.find(track->trackId);
    if (sys == inst->particleSystems.end() || sys->second == -1) return;
    uint32_t colour;
    float alpha;
    NodeColour(c, node, &colour, &alpha);
    ParticleSystem_DrawIt(sys->second, colour, alpha);
}

void DrawNested(DrawContext& c, CSequenceBaseTrack* track, TrackEvalNode* node, float head, float previous,
                CSequence* sequence)
{
    CKeyFrameStore* store = track->GetKeyStore();
    if (!store) return;
    // The keyframe test uses the whole frame: a head of 12.7 counts as 12, as in
    // EvaluateSequenceTrack.
    const float h = std::trunc(head);
    for (size_t i = 0; i < store->keyframes.size(); ++i) {
        Keyframe* k = store->keyframes[i];
        auto* key = k ? static_cast<CSequenceTrackKey*>(k->FirstKey()) : nullptr;
        CSequence* d = key ? CSequenceManager::GetSequence(key->sequence) : nullptr;
        if (!d) continue;
        const float span = store->GetKeySpan(static_cast<int32_t>(i), sequence->length) + (k->stretch ? 1.0f : 0.0f);
        if (!(k->key <= h && h < k->key + span)) continue;
        // Keyframe, key and sequence go on the stack in the order EvaluateSequenceTrack uses,
        // since instance tracks further down look up their state by this path.
        Sequence_TrackStackPush(k);
        Sequence_TrackStackPush(key);
        Sequence_TrackStackPush(d);
        // The last position inside the keyframe is its length minus 1: with key 10 and length 20,
        // a head of 29.6 is held at 29 and gives 19.
        float local = std::min(std::max(head, k->key), k->key + k->length - 1) - k->key;
        float prev = std::min(std::max(previous, k->key), k->key + k->length - 1) - k->key;
        // Converts outer frames into nested ones. A nested speed of 60 in a sequence of speed 30
        // gives 2, so 5 frames in, the nested head is at 10. An image-speed track multiplies the
        // rate further.
        float rate = 1.0f;
        if (sequence->playbackSpeed != 0) {
            rate = d->playbackSpeed;
            if (sequence->playbackSpeedType == 0) rate /= sequence->playbackSpeed;
        }
        if (node->explicitFlags & 0x4) rate *= node->imagespeed;
        local *= rate;
        prev *= rate;
        float dir = head < previous ? -1.0f : 1.0f;
        bool fin = false, wr = false;
        CSequenceInstance::WrapHeadPosition(d, local, dir, fin, wr);
        // The evaluation hung the nested sequence's nodes under this node, so the walk goes on
        // with activeTracks and the nested track list together.
        DrawTracks(c, node->activeTracks, local, prev, dir, d->firstTrack, d);
        Sequence_TrackStackPop();
        Sequence_TrackStackPop();
        Sequence_TrackStackPop();
    }
}

// The first child of a kind and its node.
CSequenceBaseTrack* ChildOfKind(CSequenceBaseTrack* parent, TrackEvalNode* nodes, int32_t kind, TrackEvalNode** node)
{
    // Steps through tracks and nodes with the same skip rule as DrawTracks. A skipped track must
    // not use up a node, or the tracks after it would get their neighbour's. The node can come
    // back null while the track does not; the caller checks both.
    TrackEvalNode* n = nodes;
    for (CSequenceBaseTrack* t = parent->firstChild; t; t = t->nextSibling) {
        if ((t->trackType >= TRACK_REAL && t->trackType <= TRACK_STRING) || !t->IsEnabled()) continue;
        if (t->trackType == kind) {
            *node = n;
            return t;
        }
        n = n ? n->next : nullptr;
    }
    *node = nullptr;
    return nullptr;
}

void DrawClipMask(DrawContext& c, CSequenceBaseTrack* track, TrackEvalNode* node, float head, float previous, float direction,
                  CSequence* sequence)
{
    TrackEvalNode *maskNode = nullptr, *subjectNode = nullptr;
    CSequenceBaseTrack* mask = ChildOfKind(track, node->activeTracks, TRACK_CLIPMASK_MASK, &maskNode);
    CSequenceBaseTrack* subject = ChildOfKind(track, node->activeTracks, TRACK_CLIPMASK_SUBJECT, &subjectNode);
    RenderStateManager& rs = g_RenderStateManager;
    // DrawTracks does not apply matrices for mask and subject tracks, so their own transform is
    // multiplied in here before their children are drawn.
    auto drawChildren = [&](CSequenceBaseTrack* t, TrackEvalNode* n) {
        if (!t || !n) return;
        float saved[16], world[16];
        GR_GetMatrix(MATRIX_WORLD, saved);
        Matrix_Multiply(world, n->matrix, saved);
        GR_SetMatrix(MATRIX_WORLD, world);
        DrawTracks(c, n->activeTracks, head, previous, direction, t->firstChild, sequence);
        GR_SetMatrix(MATRIX_WORLD, saved);
    };
    uint32_t before[12] = {};
    // The outermost clip alone saves the states and pops them at the end. In the array each state
    // sits at its own number, except 24, which goes to slot 0 because the array ends at 11.
    if (g_clipDepth == 0) {
        rs.PushStates();
        for (int s : {24, 4, 5, 10, 11}) before[s == 24 ? 0 : s] = rs.GetRenderState(s);
    }
    auto maskPass = [&](uint32_t passOp) {
        rs.SetRenderState(RS_ALPHATESTENABLE, 1);
        rs.SetRenderState(RS_ALPHAREF, 0);
        rs.SetRenderState(RS_ALPHAFUNC, 5);
        rs.SetRenderState(RS_COLORWRITEENABLE, 0);
        rs.SetRenderState(RS_ZWRITEENABLE, 0);
        rs.SetRenderState(RS_STENCILPASS, passOp);
        // The depth is one higher while the mask's children draw, so a clip mask among them works
        // on the next stencil level and leaves the saving and restoring of states to the outer
        // one.
        ++g_clipDepth;
        drawChildren(mask, maskNode);
        --g_clipDepth;
    };
    // Stencil: raise the mask's pixels by one, draw the subject where the count is one higher,
    // then lower the mask's pixels again so that outer levels see their own count.
    rs.SetRenderState(RS_STENCILENABLE, 1);
    rs.SetRenderState(RS_STENCILFUNC, 3);
    rs.SetRenderState(RS_STENCILREF, static_cast<uint32_t>(g_clipDepth));
    maskPass(7);
    // Inside an outer mask (depth above 0) colour writes stay off: a mask draws into the stencil only.
    if (g_clipDepth == 0) {
        rs.SetRenderState(RS_COLORWRITEENABLE, before[0]);
        rs.SetRenderState(RS_ZWRITEENABLE, before[4]);
        rs.SetRenderState(RS_ALPHATESTENABLE, before[5]);
        rs.SetRenderState(RS_ALPHAREF, before[10]);
        rs.SetRenderState(RS_ALPHAFUNC, before[11]);
    }
    // One more than the level the mask was drawn at. At depth 0 the mask raises its pixels from 0
    // to 1, the subject draws where the count is 1, and the second mask pass takes them back to 0.
    rs.SetRenderState(RS_STENCILREF, static_cast<uint32_t>(g_clipDepth + 1));
    rs.SetRenderState(RS_STENCILPASS, 1);
    drawChildren(subject, subjectNode);
    // The lowering pass matches the raised count (reference depth + 1), so the mask's pixels
    // go back to depth for the clips drawn after this one.
    maskPass(8);
    if (g_clipDepth == 0) rs.PopStates(false);
}

void DrawTracks(DrawContext& c, TrackEvalNode* node, float head, float previous, float direction, CSequenceBaseTrack* first,
                CSequence* sequence)
{
    // Nesting deeper than the stack holds would overflow it here: the levels past the room left
    // are not drawn.
    if (!Thread_StackHasRoom(Sequence_kStackReserve)) return;
    for (CSequenceBaseTrack* track = first; track; track = track->nextSibling) {
        // Nodes belong to the tracks the evaluation visits: every track but the parameter
        // tracks and the disabled ones.
        if ((track->trackType >= TRACK_REAL && track->trackType <= TRACK_STRING) || !track->IsEnabled()) continue;
        // The node is taken before the visibility test: a hidden track has one too, and passing
        // over it would shift the nodes of all later siblings.
        TrackEvalNode* current = node;
        node = node ? node->next : nullptr;
        if (!track->IsVisible()) continue;
        Sequence_TrackStackPush(track);
        // Mask and subject tracks are drawn by DrawClipMask, which knows their order. A track
        // without a node draws nothing, and neither do its children.
        if (current && track->trackType != TRACK_CLIPMASK_MASK && track->trackType != TRACK_CLIPMASK_SUBJECT) {
            float saved[16], world[16];
            GR_GetMatrix(MATRIX_WORLD, saved);
            Matrix_Multiply(world, current->matrix, saved);
            GR_SetMatrix(MATRIX_WORLD, world);
            switch (track->trackType) {
            case TRACK_GRAPHIC: DrawGraphic(c, track, current, head, previous, sequence); break;
            case TRACK_SEQUENCE: DrawNested(c, track, current, head, previous, sequence); break;
            case TRACK_CLIPMASK: DrawClipMask(c, track, current, head, previous, direction, sequence); break;
            case TRACK_INSTANCE: DrawInstanceTrack(c, track, head, sequence); break;
            case TRACK_TEXT: DrawText(c, track, current, head, sequence); break;
            case TRACK_PARTICLE: DrawParticles(c, track, current, head, sequence); break;
            default: break;
            }
            // DrawClipMask has drawn a clip mask's children already.
            if (track->trackType != TRACK_CLIPMASK)
                DrawTracks(c, current->activeTracks, head, previous, direction, track->firstChild, sequence);
            GR_SetMatrix(MATRIX_WORLD, saved);
        }
        Sequence_TrackStackPop();
    }
}

void DrawSequenceElement(CLayer* layer, CLayerElement* element, const float rect[4])
{
    (void)rect;
    auto* e = static_cast<CLayerSequenceElement*>(element);
    // The update precedes the lookup, so the instance, head and node list read below are those
    // after it.
    CSequenceManager::UpdateElement(e, true);
    CSequenceInstance* inst = CSequenceManager::GetInstance(e->m_instanceIndex);
    CSequence* s = inst ? inst->Sequence() : nullptr;
    if (!s || !inst->activeTracks) return;
    float saved[16];
    GR_GetMatrix(MATRIX_WORLD, saved);
    float world[16];
    std::memcpy(world, saved, sizeof world);
    // An element at its default placement skips the matrix work.
    if (e->m_x != 0 || e->m_y != 0 || e->m_angle != 0 || e->m_xscale != 1 || e->m_yscale != 1) {
        float sc[16], r[16], m[16];
        Matrix_Identity(sc);
        sc[0] = e->m_xscale;
        sc[5] = e->m_yscale;
        Matrix_BuildRotationZ(r, e->m_angle);
        // Scale first, then rotation. The translation is written into the finished product, so it
        // is neither scaled nor turned.
        Matrix_Multiply(m, sc, r);
        m[12] = e->m_x;
        m[13] = e->m_y;
        Matrix_Multiply(world, m, saved);
    }
    // The shift by the origin applies before the element's placement, which makes the element
    // scale and turn about its origin: with an origin of (50, 20), the point (50, 20) lands on the
    // element's x and y.
    if (s->xOrigin != 0 || s->yOrigin != 0) {
        float t[16], out[16];
        Matrix_Identity(t);
        t[12] = -s->xOrigin;
        t[13] = -s->yOrigin;
        Matrix_Multiply(out, t, world);
        std::memcpy(world, out, sizeof world);
    }
    GR_SetMatrix(MATRIX_WORLD, world);
    DrawContext c{layer, e, inst};
    Sequence_TrackStackPush(s);
    DrawTracks(c, inst->activeTracks, inst->headPosition, inst->previousHeadPosition, inst->headDirection, s->firstTrack, s);
    Sequence_TrackStackPop();
    GR_SetMatrix(MATRIX_WORLD, saved);
}

}  // namespace

// Until this has run, the layer code's table has no entry from here for sequence elements.
void SequenceDraw_InstallHooks() { g_pfnDrawLayerElement[LAYER_ELEMENT_SEQUENCE] = DrawSequenceElement; }
