// Track evaluation: the tree of evaluation nodes of a playing instance at its head, parameter
// sub-tracks into nodes, and the evaluators of graphic, sequence, audio, instance and particle
// tracks.
#include <cmath>
#include <cstring>
#include <cstdint>
#include <utility>
#include <vector>

#include "Files/Code/GC.h"
#include "Files/Code/Code_With.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Layer/Layer_Room.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Particle/Particle_Structs.h"
#include "Files/Function/Function_TimeSource.h"
#include "Files/Run/Run_Main.h"
#include "Files/Sequence/Sequence_Sprite.h"
#include "Files/Sequence/Sequence_Instance.h"
#include "Files/Sound/Audio_Voice.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Table.h"
#include "Files/Variable/Variable_BuiltIn_InstanceState.h"
#include "Platform/Thread.h"

namespace {

// Turns a head position into node values and their effects. For each enabled track that is not a
// parameter track, Sequence_EvaluateTracks finds or creates a node, refreshes it from the
// parameter sub-tracks when needed, adds the parent's values and composes the matrix. The
// evaluator for the track's type then acts on voices, instances or particle systems, and the walk
// descends. Nested sequences re-enter the same function, with g_nestHeads stopping recursion that
// would not end. Nodes stay in track order, which drawing relies on, and states are found by the
// track stack's path, so its pushes and pops must pair.
constexpr uint32_t kInSequence = 0x20000;
constexpr uint32_t kSequenceDriven = 0x800000;

struct ParamRow {
    int32_t index;
    bool realOnly;
};

// Answers whether nodes have a field for this parameter and sets realOnly where nothing but a real
// track may drive it. On false realOnly is left untouched, so the caller presets it.
bool RowOf(int32_t index, bool& realOnly)
{
    switch (index) {
    case PARAM_GAIN: case PARAM_PITCH: case PARAM_FALLOFF: case PARAM_IMAGE_SPEED: case PARAM_IMAGE_INDEX:
    case PARAM_FRAME_SIZE: case PARAM_CHARACTER_SPACING: case PARAM_LINE_SPACING: case PARAM_PARAGRAPH_SPACING:
        realOnly = true;
        return true;
    case PARAM_ROTATION: case PARAM_BLEND_ADD: case PARAM_BLEND_MULTIPLY: case PARAM_POSITION: case PARAM_SCALE:
    case PARAM_ORIGIN:
        realOnly = false;
        return true;
    default:
        return false;
    }
}

// Channel c of a parameter sub-track into a field (following its link); the field stays when
// the evaluation fails. A colour track writes its packed colour into the field's four bytes,
// whatever the channel.
void EvalInto(CSequenceBaseTrack* sub, int32_t c, float head, float length, float* field)
{
    // The root of the link supplies both the keys and the type, so a sub-track linked to a colour
    // track takes the colour path whatever its own type is.
    CSequenceBaseTrack* t = sub->GetLinkedTrack() ? sub->GetLinkRoot() : sub;
    if (t->trackType == TRACK_COLOUR) {
        uint32_t packed;
        if (SequenceColourTrack_Evaluate(t, head, length, &packed)) std::memcpy(field, &packed, sizeof packed);
        return;
    }
    SequenceParameterTrack_Evaluate(t, c, head, length, field);
}

// The lowest byte goes to out[0] and the highest, alpha, to out[3]: 0x80FF0000 gives 0, 0, 1 and
// about 0.502.
void UnpackColour(uint32_t c, float out[4])
{
    out[0] = static_cast<float>((c & 0xFF) / 255.0);
    out[1] = static_cast<float>(((c >> 8) & 0xFF) / 255.0);
    out[2] = static_cast<float>(((c >> 16) & 0xFF) / 255.0);
    out[3] = static_cast<float>(((c >> 24) & 0xFF) / 255.0);
}

}  // namespace

// Fills the node from the track's parameter sub-tracks and records in paramFlags which parameters
// were written in this pass. A sub-track that holds its parameter is evaluated once and then
// skipped while its bit stays in heldParams. The mask lets the caller drop held bits, so that
// those parameters are evaluated again.
void Sequence_EvaluateParameterTracks(CSequenceBaseTrack* track, float head, float length, TrackEvalNode* node,
                                      uint32_t mask)
{
    // The graphic and sequence evaluators add the origin of the sprite or sequence to these fields
    // later, so without the reset the origin would grow with every evaluation.
    node->xorigin = node->yorigin = 0;
    node->paramFlags = 0;
    node->explicitFlags = 0;
    // Held bits survive if the mask allows them. Bit 0x10000 is taken out here and again at the
    // end, so it is not carried from one pass to the next.
    uint32_t W = mask & node->heldParams & ~0x10000u;
    node->heldParams = W;
    for (CSequenceBaseTrack* sub = track->firstChild; sub; sub = sub->nextSibling) {
        if (sub->trackType < TRACK_REAL || sub->trackType > TRACK_STRING || !sub->IsEnabled()) continue;
        const int32_t index = sub->builtinParameter;
        // The mask keeps the shift in range for any parameter number; -1 becomes bit 31 instead of
        // an undefined shift.
        const uint32_t b = 1u << (static_cast<uint32_t>(index) & 31);
        // A sub-track that does not hold ends an earlier hold on the same parameter and is
        // evaluated afresh each time.
        if (!sub->holdsParameter) {
            W &= ~b;
        } else {
            // Already held: the field keeps its value and the bit stays out of paramFlags, so code
            // that tests paramFlags does not apply the value again.
            if (W & b) continue;
            if (!(node->paramFlags & b)) W |= b;
        }
        bool realOnly = false;
        if (!RowOf(index, realOnly)) continue;
        if (realOnly && sub->trackType != TRACK_REAL) continue;
        // When two sub-tracks drive the same parameter, a holding one does not overwrite what an
        // earlier one wrote in this pass.
        if (sub->holdsParameter && (node->paramFlags & b)) continue;
        switch (index) {
        case PARAM_GAIN: EvalInto(sub, 0, head, length, &node->gain); break;
        case PARAM_PITCH: EvalInto(sub, 0, head, length, &node->pitch); break;
        case PARAM_FALLOFF: EvalInto(sub, 0, head, length, &node->falloff); break;
        case PARAM_ROTATION: EvalInto(sub, 0, head, length, &node->rotation); break;
        case PARAM_BLEND_ADD:
        case PARAM_BLEND_MULTIPLY: {
            // These starting values are neutral if the evaluation fails: 0 adds nothing, and
            // 0xFFFFFFFF unpacks to four times 1.0, which leaves a product unchanged.
            uint32_t packed = index == PARAM_BLEND_ADD ? 0u : 0xFFFFFFFFu;
            CSequenceBaseTrack* t = sub->GetLinkedTrack() ? sub->GetLinkRoot() : sub;
            // A real track writes its number into the packed colour's four bytes.
            float value;
            if (t->trackType == TRACK_COLOUR) SequenceColourTrack_Evaluate(t, head, length, &packed);
            else if (SequenceParameterTrack_Evaluate(t, 0, head, length, &value)) std::memcpy(&packed, &value, sizeof value);
            UnpackColour(packed, index == PARAM_BLEND_ADD ? node->coloradd : node->colormultiply);
            break;
        }
        case PARAM_POSITION:
            EvalInto(sub, 0, head, length, &node->posx);
            EvalInto(sub, 1, head, length, &node->posy);
            break;
        case PARAM_SCALE:
            EvalInto(sub, 0, head, length, &node->scalex);
            EvalInto(sub, 1, head, length, &node->scaley);
            break;
        case PARAM_ORIGIN:
            EvalInto(sub, 0, head, length, &node->xorigin);
            EvalInto(sub, 1, head, length, &node->yorigin);
            break;
        case PARAM_IMAGE_SPEED: {
            EvalInto(sub, 0, head, length, &node->imagespeed);
            node->explicitFlags |= 0x4;
            // Stays -1 when there is no keyframe to integrate from, and readers then fall back to
            // the elapsed time. Otherwise the image speed is summed from the start of the active
            // keyframe to the head: a constant speed of 2 from key 10 to head 15 gives 10.
            node->imagePosition = -1.0f;
            if (track->trackType == TRACK_GRAPHIC || track->trackType == TRACK_INSTANCE) {
                CKeyFrameStore* store = track->GetKeyStore();
                const int32_t i = store ? store->FindKeyIndex(head, length) : -1;
                if (i >= 0 && store->keyframes[static_cast<size_t>(i)])
                    SequenceParameterTrack_Integrate(sub, 0, store->keyframes[static_cast<size_t>(i)]->key, head, length,
                                                     &node->imagePosition);
            }
            break;
        }
        case PARAM_IMAGE_INDEX:
            EvalInto(sub, 0, head, length, &node->imageindex);
            // Bit 0x8 lets the explicit index win over any position, both in DrawGraphic and in
            // the gathering of sprite messages.
            node->explicitFlags |= 0x8;
            break;
        case PARAM_FRAME_SIZE:
            EvalInto(sub, 0, head, length, &node->frameSizeX);
            EvalInto(sub, 1, head, length, &node->frameSizeY);
            break;
        case PARAM_CHARACTER_SPACING: EvalInto(sub, 0, head, length, &node->characterSpacing); break;
        case PARAM_LINE_SPACING: EvalInto(sub, 0, head, length, &node->lineSpacing); break;
        case PARAM_PARAGRAPH_SPACING: EvalInto(sub, 0, head, length, &node->paragraphSpacing); break;
        default: break;
        }
        // Set for each handled parameter, also when its evaluation failed and the field kept its
        // old value.
        node->paramFlags |= b;
    }
    node->heldParams = W & mask & ~0x10000u;
}

namespace {

// Folds the parent's values into the node, parameter by parameter. Where both have the parameter
// they are multiplied or added, where the parent alone has it the node takes the parent's value,
// and otherwise the field stays. A gain of 0.5 under a parent's 0.8 becomes 0.4. The result
// replaces the node's own value, so this may run once per evaluation and not again.
void Inherit(TrackEvalNode* node, const TrackEvalNode* par)
{
    // The node's own bits are kept apart before the merge, because the merged flags no longer tell
    // whose parameter it was. The merged set is stored so that the node's children inherit through
    // it.
    const uint32_t own = node->paramFlags;
    const uint32_t all = own | par->paramFlags;
    node->paramFlags = all;
    auto mul = [&](uint32_t bit, float& v, float p) {
        if (own & bit) v *= p;
        else if (all & bit) v = p;
    };
    auto add = [&](uint32_t bit, float& v, float p) {
        if (own & bit) v += p;
        else if (all & bit) v = p;
    };
    for (int i = 0; i < 4; ++i) {
        mul(0x400, node->colormultiply[i], par->colormultiply[i]);
        add(0x200, node->coloradd[i], par->coloradd[i]);
    }
    mul(0x20, node->gain, par->gain);
    mul(0x40, node->pitch, par->pitch);
    mul(0x80, node->falloff, par->falloff);
    mul(0x20000, node->imagespeed, par->imagespeed);
    add(0x40000, node->imageindex, par->imageindex);
}

// Fits p into [0, L] by a sequence's playback mode (one-shot clamps, loop wraps, ping-pong
// reflects).
float FitToSequence(const CSequence* s, float p)
{
    const float L = s->length;
    // With L = 10, a position of 13 becomes 10 in mode 0, 3 in mode 1 and 7 in mode 2. A position
    // equal to L stays L in mode 0 but wraps to 0 in mode 1.
    switch (s->playbackMode) {
    case 0: return p <= 0 ? 0.0f : std::min(p, L);
    case 1: return (p < 0 || p >= L) ? Math_FWrap(p, L) : p;
    case 2:
        if (p < 0 || p >= L) {
            if (p < 0) p = -p;
            const float r = Math_FWrap(p, L);
            // q counts whole lengths, and an odd count means the way back: 13 / 10 gives 1 and 10
            // - 3 = 7, while 23 gives 2 and stays at 3. A length of 0 is caught because an
            // infinite quotient has no defined integer value.
            const int64_t q = L != 0 ? static_cast<int64_t>(p / L) : 0;
            p = (q & 1) ? L - r : r;
        }
        return p;
    default: return p;
    }
}

// Frames of a sprite's own sequence per frame of the played sequence.
float SpriteSequenceRatio(const CSequence* own, const CSequence* played)
{
    // The same conversion as in DrawGraphic: 15 frames per second in a sequence of speed 30 gives
    // 0.5, while a speed per game frame is first multiplied by the game's FPS.
    if (own->playbackSpeedType == 0) return own->playbackSpeed / played->playbackSpeed;
    return static_cast<float>(static_cast<double>(own->playbackSpeed) *
                              (GameSpeed_GetFPS() / static_cast<double>(played->playbackSpeed)));
}

// The broadcast messages of the sprite shown by a graphic track, from its own sequence at the
// time spent in the active keyframe.
void GatherGraphicSpriteMessages(TrackEvalNode* node, CSequenceInstance* instance, CKeyFrameStore* store, int32_t i,
                                 const CSprite* sprite, const CSequence* played, float fps, float direction,
                                 float previous, float head, float length)
{
    CSequence* own = sprite->sequence;
    // Nothing is gathered when an explicit image index picks the frame, since the sprite's own
    // sequence does not run then, nor for a sprite with fewer than two frames.
    if (!own || (node->explicitFlags & 0x8) || sprite->frameCount < 2) return;
    const Keyframe* k = store->keyframes[static_cast<size_t>(i)];
    const float w = store->GetKeySpan(i, length);
    const float t = std::min(std::max(head, k->key), k->key + w) - k->key;
    const float ratio = SpriteSequenceRatio(own, played);
    float p = t * ratio;
    // The same replacement as in DrawGraphic, so the messages follow the position the drawn frame
    // comes from.
    if ((node->explicitFlags & 0x4) && node->imagePosition >= 0) p = node->imagePosition * ratio;
    p = FitToSequence(own, p);
    if (own->firstTrack && own->firstTrack->trackType == TRACK_SPRITEFRAMES)
        Sequence_GatherSpriteMessages(own, instance->id, fps, own->playbackSpeed, direction, previous, p);
}

void EvaluateGraphic(TrackEvalNode* node, CSequenceInstance* instance, const CSequence* sequence, CSequenceBaseTrack* track,
                     float fps, float direction, float previous, float head, float length, bool reevaluated)
{
    // Cleared first, so that a head outside the keyframes or a sprite that is gone does not leave
    // the previous sprite in the node.
    node->spriteIndex = -1;
    CKeyFrameStore* store = track->GetKeyStore();
    if (!store) return;
    const int32_t i = store->FindKeyIndex(head, length);
    if (i < 0 || !store->keyframes[static_cast<size_t>(i)]) return;
    auto* key = static_cast<CGraphicTrackKey*>(store->keyframes[static_cast<size_t>(i)]->FirstKey());
    if (!key || !Sprite_Exists(key->spriteIndex)) return;
    node->spriteIndex = key->spriteIndex;
    const CSprite* sprite = Sprite_Get(key->spriteIndex);
    // The origin was reset to 0 only if the parameters were just evaluated. Adding the sprite's
    // origin at other times would add it a second time.
    if (reevaluated) {
        if (!(node->explicitFlags & 0x1)) node->xorigin += static_cast<float>(sprite->xOrigin);
        if (!(node->explicitFlags & 0x2)) node->yorigin += static_cast<float>(sprite->yOrigin);
    }
    // Outside the test above, so messages are gathered on each call that shows a sprite, even if
    // the node itself was not evaluated again.
    GatherGraphicSpriteMessages(node, instance, store, i, sprite, sequence, fps, direction, previous, head, length);
}

// The sequences being evaluated as nested ones, each with the local head it is evaluated at; the
// outermost entry is the sequence that placed the first of them.
std::vector<std::pair<const CSequence*, float>> g_nestHeads;

// Whether evaluating d at local head t ends: d not already being evaluated, or evaluated nearest up
// at a later head (each level then starts earlier, and the keys run out).
bool NestingProgresses(const CSequence* d, float t, const CSequence* sequence, float head)
{
    // With no nesting under way, the playing sequence is the one level to compare with. At head
    // 50, a keyframe at 30 that nests the same sequence starts it at 20, which is earlier and
    // allowed; a keyframe at 0 would start it at 50 again and is refused.
    if (g_nestHeads.empty()) return !(d == sequence && !(t < head));
    // Against the nearest level that evaluates d: its heads then fall from level to level.
    for (auto it = g_nestHeads.rbegin(); it != g_nestHeads.rend(); ++it)
        if (it->first == d) return t < it->second;
    // A sequence that is not being evaluated yet cannot repeat a level.
    return true;
}

// Runs twice for each sequence track. Pass 0 comes before the node's matrix is built and adds the
// nested sequence's origin to the node; pass 1 comes after the matrix has been composed and
// evaluates the nested tracks under it. Both passes find the keyframe and local head in the same
// way.
void EvaluateSequenceTrack(CLayerSequenceElement* element, CSequence* sequence, CSequenceInstance* instance,
                           TrackEvalNode* node, float matrix[16], CSequenceBaseTrack* track, float head, float previous,
                           float direction, int pass, bool reevaluated)
{
    node->sequenceID = -1;
    node->sequence = nullptr;
    CKeyFrameStore* store = track->GetKeyStore();
    if (!store || !sequence) return;
    float speed = sequence->playbackSpeed, dir = direction;
    // The key search gets a positive speed and a direction, so a negative speed is turned into a
    // reversed direction.
    if (speed < 0) {
        speed = -speed;
        dir = -dir;
    }
    int32_t first[2], last[2];
    if (!store->FindKeys(sequence->playbackMode, speed, sequence->length, previous, head, dir, first, last, false, false))
        return;
    // Only the keyframes the head met on its way from the previous position are looked at, and
    // of those the one that holds the (truncated) head.
    const float h = std::trunc(head);
    const int32_t n = static_cast<int32_t>(store->keyframes.size());
    for (int p = 0; p < 2; ++p) {
        // The search fills up to two index ranges; a first index of -1 marks one that is not used.
        if (first[p] == -1) continue;
        for (int32_t i = first[p]; i <= last[p] && i < n; ++i) {
            Keyframe* k = store->keyframes[static_cast<size_t>(i)];
            if (!k) continue;
            auto* key = static_cast<CSequenceTrackKey*>(k->FirstKey());
            if (!key) continue;
            CSequence* d = CSequenceManager::GetSequence(key->sequence);
            if (!d) continue;
            float span = k->length;
            // A stretched keyframe lasts until the next one, or to the end of the sequence if it
            // is the last: key 10 followed by key 40 spans 30, whatever its stored length.
            if (k->stretch) {
                const Keyframe* next = i + 1 < n ? store->keyframes[static_cast<size_t>(i) + 1] : nullptr;
                span = (next ? next->key : sequence->length) - k->key;
            }
            const float K = k->key;
            // The start is included and the end is not: key 10 with span 20 covers whole frames 10
            // to 29, and frame 30 belongs to the next keyframe.
            if (!(K <= h && h < K + span)) continue;
            float t = std::min(std::max(head, K), K + span) - K;
            float tp = std::min(std::max(previous, K), K + span) - K;
            float rate = 1.0f;
            if (sequence->playbackSpeed != 0) {
                // Nested frames per outer frame: a speed of 15 inside a sequence of speed 30 gives
                // 0.5, so 8 outer frames in, the nested head is at 4.
                rate = d->playbackSpeed;
                if (sequence->playbackSpeedType == 0) rate /= sequence->playbackSpeed;
            }
            t *= rate;
            tp *= rate;
            float q = previous > head ? -1.0f : 1.0f;
            const float L = d->length;
            // Ping-pong reflects the head and reports the direction of the current leg: with L =
            // 10 and t = 13, one whole length has passed, so the head becomes 10 - 3 = 7 and q -1.
            // On an even leg the head runs forwards and q is 1.
            if (d->playbackMode == 2 && (t < 0 || t >= L)) {
                t = std::fabs(t);
                const int64_t c = L != 0 ? static_cast<int64_t>(t / L) : 0;
                t = Math_FWrap(t, L);
                q = 1.0f;
                if (c & 1) {
                    t = L - t;
                    q = -1.0f;
                }
            } else {
                int32_t mode = d->playbackMode;
                if (mode == 0) t = t <= 0 ? 0 : std::min(t, L);
                else if (mode == 1 && (t < 0 || t >= L)) t = Math_FWrap(t, L);
            }
            // A sequence that nests itself (directly or through others) at a head no earlier than
            // where it is already being evaluated would recurse until the stack overflows.
            if (!NestingProgresses(d, t, sequence, head)) continue;
            // These pushes extend the path by which nested audio and instance tracks find their
            // states. They come after the last continue, so each one is matched by a pop below.
            Sequence_TrackStackPush(k);
            Sequence_TrackStackPush(key);
            Sequence_TrackStackPush(d);
            if (pass == 0) {
                if (reevaluated) {
                    // The node's origin starts from 0 only in a fresh evaluation, hence the test
                    // before adding to it.
                    if (!(node->explicitFlags & 0x1)) node->xorigin += d->xOrigin;
                    if (!(node->explicitFlags & 0x2)) node->yorigin += d->yOrigin;
                }
            } else {
                node->sequenceID = d->index;
                node->sequence = d;
                // The node is a collected object that now refers to the sequence, and the barrier
                // tells the collector about the new reference.
                GC_WriteBarrier(node, d);
                // The first nested level also records the sequence that placed it, so that deeper
                // levels can be compared with that one too.
                const bool outermost = g_nestHeads.empty();
                if (outermost) g_nestHeads.push_back({sequence, head});
                g_nestHeads.push_back({d, t});
                // A destructor removes the entries, so the list returns to its former size however
                // the block is left. It pops two entries exactly when two were pushed.
                struct PopHeads {
                    bool both;
                    ~PopHeads()
                    {
                        g_nestHeads.pop_back();
                        if (both) g_nestHeads.pop_back();
                    }
                } popHeads{outermost};
                // The nested tracks hang their nodes under this node and start from its composed
                // matrix, with the local head, previous head and direction worked out above.
                Sequence_EvaluateTracks(element, d, instance, &node->activeTracks, node, matrix, track, d->firstTrack, t,
                                        tp, q, reevaluated);
            }
            Sequence_TrackStackPop();
            Sequence_TrackStackPop();
            Sequence_TrackStackPop();
        }
    }
}

// Visits all keyframes of the track, not just the active one, because voices started by keyframes
// the head has left must be stopped here. The active keyframe's voice is started if needed and
// then follows the node's gain, pitch and position.
void EvaluateAudio(CSequence* sequence, CSequenceInstance* instance, TrackEvalNode* node, const float m[16],
                   CSequenceBaseTrack* track, float head, float previous, float direction)
{
    node->emitterIndex = -1;
    node->soundIndex = -1;
    CKeyFrameStore* store = track->GetKeyStore();
    if (!store) return;
    // Three volumes multiply: 0.5 for the instance, 0.8 for the node and 1 for the sequence give
    // 0.4.
    const float gain = instance->volume * node->gain * sequence->volume;
    const float pitch = node->pitch;
    int32_t active = store->FindKeyIndex(head, sequence->length);
    // With no active keyframe each voice found below takes the stopping branch, so pausing,
    // finishing or hiding the track silences it.
    if (instance->paused || instance->finished || !track->IsVisible()) active = -1;
    for (size_t i = 0; i < store->keyframes.size(); ++i) {
        Keyframe* k = store->keyframes[i];
        if (!k) continue;
        Sequence_TrackStackPush(k);
        for (auto& [c, kb] : k->channels) {
            if (!kb) continue;
            auto* key = static_cast<CAudioTrackKey*>(kb);
            Sequence_TrackStackPush(key);
            // By hash alone: two paths of one stored hash share a state.
            const int32_t found = instance->audioTrackStates.FindByHash(Sequence_TrackStackCopy());
            if (found >= 0) {
                AudioTrackState& s = instance->audioTrackStates.At(found).value;
                if (static_cast<int32_t>(i) == active) {
                    // The voice restarts when the head reversed, stood still or jumped back.
                    const float moved = head - previous;
                    // The stored direction is the one the voice was started in. A loop from frame
                    // 58 back to frame 2 gives a negative move while the direction stays 1, so the
                    // sound starts anew at the wrapped head.
                    if (s.voice != -1 && (s.direction * direction <= 0 || moved * static_cast<float>(s.direction) <= 0)) {
                        Audio_StopSound(s.voice);
                        s.voice = -1;
                    }
                    if (s.voice == -1) {
                        s.direction = static_cast<int32_t>(direction);
                        PlaySoundParams p;
                        PlaySoundParams_Init(&p, s.emitter, key->soundIndex, key->playbackMode == 0, 1.0);
                        s.voice = Audio_PlaySoundParams(p);
                        // Frames already passed in the keyframe: with key 10 and length 20,
                        // playing forwards at head 15 gives 5. Backwards it counts from the last
                        // frame, so head 25 gives 19 + 10 - 25 = 4, and it does not go below 0.
                        float offset = s.direction > 0 ? head - k->key : std::max(0.0f, k->length - 1.0f + k->key - head);
                        // Dividing frames by the playing rate turns them into time: 5 frames at a
                        // rate of 30 are about 0.17. A rate of 0 or less cannot be used as a
                        // divisor and passes the offset on as it is.
                        const float rate = sequence->playbackSpeed * instance->speedScale;
                        if (s.voice != -1) Audio_SetTrackPosition(s.voice, rate > 0 ? offset / rate : offset);
                    }
                    // Applied on each evaluation, not just at the start, so a sounding voice
                    // follows its track. The position is the translation of the composed matrix.
                    if (s.voice != -1 && Audio_EmitterExists(s.emitter)) {
                        Audio_EmitterSetGain(s.emitter, gain);
                        Audio_EmitterSetPitch(s.emitter, pitch);
                        Audio_EmitterSetPosition(s.emitter, m[12], m[13], 0);
                    }
                    node->emitterIndex = s.emitter;
                    node->soundIndex = s.voice;
                } else if (s.voice != -1) {
                    Audio_StopSound(s.voice);
                    s.voice = -1;
                }
            }
            Sequence_TrackStackPop();
        }
        Sequence_TrackStackPop();
    }
}

// An instance driven by an image speed alone shows the frame of its sprite's own sequence at
// the position the image speed reached.
void FrameFromSpriteSequence(CInstance* inst, const CSequence* played, float position)
{
    const CSprite* sprite = Sprite_Get(inst->sprite_index);
    const CSequence* own = sprite ? sprite->sequence : nullptr;
    if (!own) return;
    float p = position;
    // A negative position is not fitted into the sequence; it goes to the key search unchanged.
    if (p >= 0) p = FitToSequence(own, p * SpriteSequenceRatio(own, played));
    CSequenceBaseTrack* frames = own->firstTrack;
    if (!frames || frames->trackType != TRACK_SPRITEFRAMES) return;
    CKeyFrameStore* store = frames->GetKeyStore();
    if (!store) return;
    const int32_t k = store->FindKeyIndex(p, own->length);
    const Keyframe* key = k >= 0 ? store->keyframes[static_cast<size_t>(k)] : nullptr;
    const CTrackKeyBase* first = key ? key->FirstKey() : nullptr;
    // The image index is -1 when no keyframe covers the position. The early returns above leave
    // the instance's index as it was.
    inst->image_index = first ? static_cast<float>(static_cast<const CSpriteFramesTrackKey*>(first)->imageIndex) : -1.0f;
}

// Writes the track's transform, colour and animation into the instances its keys refer to. They
// take part in the room as objects of their own, so the composed matrix is first split into
// position, angle and scale.
void EvaluateInstance(CLayerSequenceElement* element, CSequence* sequence, CSequenceInstance* instance,
                      TrackEvalNode* node, const float m[16], CSequenceBaseTrack* track, float head)
{
    node->instanceID = -4;
    CKeyFrameStore* store = track->GetKeyStore();
    if (!store) return;
    // The sign flips because room angles run counter-clockwise while y points down: an x axis of
    // (0, -1) gives +90 degrees.
    float angle = std::atan2(m[1], m[0]) * -57.2957763671875f;
    float xs = std::sqrt(m[0] * m[0] + m[1] * m[1]);
    float ys = std::sqrt(m[4] * m[4] + m[5] * m[5]);
    // A negative determinant means one axis is mirrored, which the lengths above cannot show. If
    // the angle differs from the node's rotation, x is taken as the mirrored one: scale -1 without
    // rotation reads as an angle of -180, which becomes xs = -1 and -360, a full turn. If the
    // angles agree, ys gets the minus sign.
    if (m[5] * m[0] - m[4] * m[1] < 0) {
        if (std::fabs(angle - node->rotation) > 0.0001f) {
            xs = -xs;
            angle -= 180.0f;
        } else {
            ys = -ys;
        }
    }
    const uint32_t elementFlags = element ? element->m_changeFlags : 0;
    const bool layerOffset = element && element->m_pLayer &&
                             (element->m_pLayer->m_xoffset != 0 || element->m_pLayer->m_yoffset != 0);
    const int32_t active = store->FindKeyIndex(head, sequence->length);
    // All keyframes are visited so that instances of inactive ones can be hidden.
    for (size_t i = 0; i < store->keyframes.size(); ++i) {
        Keyframe* k = store->keyframes[i];
        if (!k) continue;
        Sequence_TrackStackPush(k);
        for (auto& [c, key] : k->channels) {
            if (!key) continue;
            Sequence_TrackStackPush(key);
            const int32_t found = instance->instanceTrackStates.Find(Sequence_TrackStackCopy());
            const int32_t shown = found >= 0 ? instance->instanceTrackStates.At(found).value.instanceId : -1;
            CInstance* inst = shown >= 0 ? Instance_Find(shown) : nullptr;
            if (inst) {
                inst->m_flags |= kInSequence | kSequenceDriven;
                // Links the instance back to the sequence instance that drives it, also while its
                // keyframe is inactive.
                Sequence_SetDrivingInstance(inst, instance);
                if (static_cast<int32_t>(i) != active) {
                    inst->m_flags &= ~INSTANCE_VISIBLE;
                } else {
                    node->instanceID = inst->id;
                    inst->m_flags |= INSTANCE_VISIBLE;
                    // The position is written only if the track, the element or a layer offset
                    // asks for one. Otherwise the instance keeps its own x and y, and movement by
                    // its own code is not overwritten. Angle and scale follow the same pattern
                    // with their bits.
                    if ((node->paramFlags & 0x4000) || (elementFlags & 0x4000) || layerOffset) inst->SetPosition(m[12], m[13]);
                    if ((node->paramFlags | elementFlags) & 0x100) Instance_SetImageAngle(inst, angle);
                    if ((node->paramFlags | elementFlags) & 0x8000) {
                        Instance_SetImageXScale(inst, xs);
                        Instance_SetImageYScale(inst, ys);
                    }
                    const uint32_t blend = element ? element->m_blend & 0xFFFFFFu : 0xFFFFFFu;
                    const float alpha = element ? element->m_alpha : 1.0f;
                    // A white, opaque element without a colour track leaves the instance's blend
                    // and alpha alone.
                    if ((node->paramFlags & 0x400) || blend != 0xFFFFFFu || alpha != 1.0f) {
                        uint32_t packed = 0;
                        for (int ch = 0; ch < 3; ++ch) {
                            float v = node->colormultiply[ch];
                            // Element and track colours multiply: an element byte of 128 with a
                            // track factor of 0.5 gives about 0.25, which is stored as 64.
                            if (blend != 0xFFFFFFu) v *= static_cast<float>((blend >> (8 * ch)) & 0xFF) / 255.0f;
                            packed |= (static_cast<uint32_t>(static_cast<int32_t>(v * 255.0f)) & 0xFF) << (8 * ch);
                        }
                        inst->m_state.image_blend = packed;
                        Instance_UpdateSimpleTransform(inst);
                        inst->m_state.image_alpha = alpha * node->colormultiply[3];
                        Instance_UpdateSimpleTransform(inst);
                    }
                    if (node->paramFlags & 0x20000) {
                        inst->image_speed = node->imagespeed;
                        // The sprite's own sequence picks the frame if an image speed is the sole
                        // driver. An explicit image index is written last and has the final word.
                        if (!(node->paramFlags & 0x40000)) FrameFromSpriteSequence(inst, sequence, node->imagePosition);
                    }
                    if (node->paramFlags & 0x40000) inst->image_index = node->imageindex;
                }
            }
            Sequence_TrackStackPop();
        }
        Sequence_TrackStackPop();
    }
}

// Steps the track's particle system if the head is inside a keyframe with a key. The system is
// created by DrawParticles, so until the track has been drawn there is nothing to step here.
void EvaluateParticle(CSequenceInstance* instance, CSequenceBaseTrack* track, float head, float length)
{
    CKeyFrameStore* store = track->GetKeyStore();
    if (!store || store->keyframes.empty()) return;
    const int32_t k = store->FindKeyIndex(head, length);
    if (k < 0 || !store->keyframes[static_cast<size_t>(k)] || !store->keyframes[static_cast<size_t>(k)]->FirstKey()) return;
    auto it = instance->particleSystems.find(track->trackId);
    if (it == instance->particleSystems.end() || it->second == -1) return;
    const int32_t ps = it->second;
    // When the instance has wrapped, its enabled emitters in mode 1 burst again, so that their
    // particles appear on every round and not just the first.
    if (instance->wrapped) {
        if (const CParticleSystem* sys = ParticleSystem_Get(ps)) {
            for (int32_t j = 0; j < sys->EmitterCount(); ++j) {
                const CParticleEmitter* e = sys->emitters[static_cast<size_t>(j)];
                if (e && e->created && !e->destroyed && e->enabled && e->mode == 1 && e->number != 0)
                    ParticleEmitter_Burst(ps, j, e->parttype, e->number);
            }
        }
    }
    // DrawParticles switched automatic updating off, so this call is what moves the system on.
    ParticleSystem_Update(ps);
}

}  // namespace

void Sequence_EvaluateTracks(CLayerSequenceElement* element, CSequence* sequence, CSequenceInstance* instance,
                             TrackEvalNode** nodeSlot, ZKObjectBase* parentObject, float matrix[16],
                             CSequenceBaseTrack* parentTrack, CSequenceBaseTrack* firstTrack, float head, float previous,
                             float direction, bool force)
{
    // A track tree nested deeper than the stack holds would overflow it here: the levels past the
    // room left get no nodes and are not evaluated.
    if (!Thread_StackHasRoom(Sequence_kStackReserve)) return;
    // The parent can be an object other than a node. Without a parent node nothing is inherited
    // and no held parameter is dropped.
    TrackEvalNode* parentNode =
        parentObject && parentObject->m_objectKind == SEQ_KIND_EVALNODE ? static_cast<TrackEvalNode*>(parentObject) : nullptr;
    float entry[16];
    // The matrix is a shared buffer that each track composes into. This copy brings back the
    // parent's matrix before the next sibling.
    std::memcpy(entry, matrix, sizeof entry);
    for (CSequenceBaseTrack* track = firstTrack; track; track = track->nextSibling) {
        if ((track->trackType >= TRACK_REAL && track->trackType <= TRACK_STRING) || !track->IsEnabled()) continue;
        Sequence_TrackStackPush(track);
        TrackEvalNode* node = *nodeSlot;
        // Nodes are created on the first visit and reused afterwards, so held values and the last
        // head survive between evaluations.
        if (!node) {
            node = new TrackEvalNode();
            if (parentNode) node->parent = parentNode;
            *nodeSlot = node;
            if (parentObject) GC_WriteBarrier(parentObject, node);
        }
        // Set on each visit, since a reused node belongs to a place in the list and the track at
        // that place can change.
        node->track = track;
        bool reevaluated = false;
        // Written as a negated comparison so that a NaN counts as different and leads to an
        // evaluation.
        if (force || !(node->lastHeadPosition == head)) {
            // A held bit is dropped if the parent wrote that parameter in this pass without
            // holding it, because the held value already contains the parent's old one. With bit
            // 0x20 in the parent's paramFlags and not in its heldParams, the mask clears 0x20 and
            // the node's gain is evaluated again.
            const uint32_t mask = parentNode ? (~parentNode->paramFlags | parentNode->heldParams) : 0xFFFFFFFFu;
            Sequence_EvaluateParameterTracks(track, head, sequence->length, node, mask);
            node->lastHeadPosition = head;
            reevaluated = true;
        }
        // Has to run before RebuildMatrix, because the sprite's or nested sequence's origin is
        // added to the node here and the matrix depends on it.
        if (track->trackType == TRACK_GRAPHIC)
            EvaluateGraphic(node, instance, sequence, track, static_cast<float>(g_FPS), direction, previous, head,
                            sequence->length, reevaluated);
        else if (track->trackType == TRACK_SEQUENCE)
            EvaluateSequenceTrack(element, sequence, instance, node, matrix, track, head, previous, direction, 0, reevaluated);
        if (reevaluated) {
            node->RebuildMatrix();
            if (parentNode) {
                // The child is shifted by the parent's origin, inside the parent's space, unless
                // the parent track carries trait bit 1.
                if (!(parentTrack && (parentTrack->traits & 1))) {
                    float t[16], out[16];
                    Matrix_Identity(t);
                    t[12] = parentNode->xorigin;
                    t[13] = parentNode->yorigin;
                    Matrix_Multiply(out, node->matrix, t);
                    std::memcpy(node->matrix, out, sizeof out);
                }
                // Inside the test for a fresh evaluation, since inheriting multiplies into the
                // node's fields; repeating it on values kept from before would apply the parent
                // twice.
                Inherit(node, parentNode);
            }
        }
        float composed[16];
        // Done even for a node that was not evaluated again, because the matrix above it may have
        // changed. The node's own transform applies first and the parent's after it.
        Matrix_Multiply(composed, node->matrix, matrix);
        std::memcpy(matrix, composed, sizeof composed);
        switch (track->trackType) {
        case TRACK_AUDIO: EvaluateAudio(sequence, instance, node, matrix, track, head, previous, direction); break;
        case TRACK_SEQUENCE:
            EvaluateSequenceTrack(element, sequence, instance, node, matrix, track, head, previous, direction, 1, reevaluated);
            break;
        case TRACK_INSTANCE: EvaluateInstance(element, sequence, instance, node, matrix, track, head); break;
        case TRACK_PARTICLE: EvaluateParticle(instance, track, head, sequence->length); break;
        default: break;
        }
        // Children are forced whenever this node was evaluated again, even at an unchanged head,
        // since their fields contain values inherited from it.
        if (track->firstChild)
            Sequence_EvaluateTracks(element, sequence, instance, &node->activeTracks, node, matrix, track, track->firstChild,
                                    head, previous, direction, reevaluated);
        std::memcpy(matrix, entry, sizeof entry);
        if (Sequence_TrackStackCount() > 0) Sequence_TrackStackPop();
        // Moves on only after a visited track. Skipped tracks continue before this point and get
        // no node, which keeps nodes and visited tracks in step for the next evaluation and for
        // drawing.
        nodeSlot = &node->next;
    }
}
