// A sprite's own sequence (see Sequence_Sprite.h).
#include "Files/Sequence/Sequence_Sprite.h"

#include <cmath>

#include "Files/Code/RValue.h"
#include "Files/Code/GC.h"
#include "Files/Function/Function_TimeSource.h"
#include "Files/Layer/Layer_Room.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Event.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sequence/Sequence_Instance.h"
#include "Files/Sequence/Sequence_Keyframe.h"
#include "Files/Sequence/Sequence_Reader.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Table.h"
#include "Files/Variable/Variable_BuiltIn_InstanceState.h"

// A null result with *why still null means there is no sequence to read, while a null result with
// *why set means the record is damaged, so callers have to look at both.
CSequence* Sequence_LoadSpriteSequence(const uint8_t* file, size_t size, uint32_t offset, const char** why)
{
    *why = nullptr;
    if (!file || offset == 0) return nullptr;
    SeqReader r(file, size, static_cast<size_t>(offset) + 4);
    // The offset is widened before 4 is added, so with a 64-bit size_t an offset near the 32-bit
    // limit does not wrap round to a small one that would pass.
    if (static_cast<size_t>(offset) + 4 > size) r.Fail("the sprite's sequence lies outside the file");
    CSequence* s = new CSequence();
    GCObjectContainer_Add(s);
    if (!r.Ok() || !s->LoadFromData(r)) {
        *why = r.error ? r.error : "the sprite's sequence is damaged";
        // The sequence was added to the permanent set before loading, so a failed load has to take
        // it out again; the collector, not a delete here, then disposes of it.
        GCObjectContainer_Remove(s);
        return nullptr;
    }
    return s;
}

void Sequence_ReleaseSpriteSequence(CSequence* sequence)
{
    if (sequence) GCObjectContainer_Remove(sequence);
}

CSequenceBaseTrack* Sequence_SpriteFramesTrack(const CSequence* sequence)
{
    if (!sequence || !sequence->firstTrack || sequence->firstTrack->trackType != TRACK_SPRITEFRAMES) return nullptr;
    return sequence->firstTrack;
}

namespace {

// The image index a sprite-frames keyframe shows, or false when it has no key.
bool KeyImage(const Keyframe* k, float* out)
{
    // Only the keyframe's first key counts. The cast below is unchecked, so the keyframe must come
    // from a sprite-frames track; out keeps its value when the result is false.
    const CTrackKeyBase* key = k ? k->FirstKey() : nullptr;
    if (!key) return false;
    *out = static_cast<float>(static_cast<const CSpriteFramesTrackKey*>(key)->imageIndex);
    return true;
}

}  // namespace

float Sequence_SpriteFrameAt(CSequenceBaseTrack* track, float x)
{
    const CKeyFrameStore* store = track ? track->GetKeyframeStore() : nullptr;
    if (!store || store->keyframes.empty()) return -1.0f;
    const std::vector<Keyframe*>& keys = store->keyframes;
    const int32_t n = static_cast<int32_t>(keys.size());
    auto covers = [&](int32_t i) {
        const Keyframe* k = keys[static_cast<size_t>(i)];
        if (!k) return false;
        // The range is half open: a key at 1 with length 1 covers 1 but not 2, so adjoining keys
        // never both claim a position.
        if (!k->stretch) return k->key <= x && x < k->key + k->length;
        if (i + 1 >= n) return k->key <= x;  // the last stretched key never ends
        const Keyframe* next = keys[static_cast<size_t>(i) + 1];
        return k->key <= x && (!next || x < next->key);
    };
    int32_t lo = 0, hi = n, mid = n / 2;
    int32_t found = -1;
    // The loop stops once lo and hi are neighbours, leaving lo untested. With a single keyframe it
    // does not run at all, so the check after it is what finds that key.
    while (mid != lo) {
        if (covers(mid)) {
            found = mid;
            break;
        }
        const Keyframe* k = keys[static_cast<size_t>(mid)];
        if (k && k->key <= x) lo = mid;
        else hi = mid;
        mid = (lo + hi) / 2;
    }
    if (found < 0 && covers(mid)) found = mid;
    const Keyframe* k0 = found >= 0 ? keys[static_cast<size_t>(found)] : nullptr;
    const Keyframe* k1 = found >= 0 && found + 1 < n ? keys[static_cast<size_t>(found) + 1] : nullptr;
    float f0 = 0, f1 = 0;
    const bool has0 = KeyImage(k0, &f0), has1 = KeyImage(k1, &f1);
    if (has0 && has1) return f0 + (x - k0->key) / (k1->key - k0->key) * (f1 - f0);
    if (has0) {
        // With no next image to blend towards, the index grows by up to 1 over the key's own
        // length: image 3 at key 4 with length 2 gives 3.5 at x = 5. A zero length is treated as 1
        // to avoid dividing by zero.
        float e = k0->key + k0->length;
        if (e == k0->key) e += 1;
        return f0 + (x - k0->key) / (e - k0->key);
    }
    // The covering keyframe holds no image of its own, so the next one's image stands in.
    if (k0 && has1) return f1;
    return -1.0f;
}

// Unlike Sequence_SpriteFrameAt this does not blend: it returns the stored image index of one key,
// cut to a whole number.
int32_t Sequence_SpriteKeyFrameAt(CSequenceBaseTrack* track, float x, float length)
{
    const CKeyFrameStore* store = track ? track->GetKeyframeStore() : nullptr;
    if (!store) return -1;
    const int32_t i = store->FindKeyIndex(x, length);
    float f = 0;
    if (i < 0 || !KeyImage(store->keyframes[static_cast<size_t>(i)], &f)) return -1;
    return static_cast<int32_t>(f);
}

namespace {

// The id of the layer element that holds an instance, or -1.
int32_t InstanceElementId(CInstance* instance)
{
    const int32_t layerId = Instance_State(instance).layer;
    CLayer* layer = layerId >= 0 && g_RunRoom ? Room_GetLayerById(g_RunRoom, layerId) : nullptr;
    if (!layer) return -1;
    for (CLayerElement* e = layer->m_pFirst; e; e = e->m_pNext)
        if (e->m_type == LAYER_ELEMENT_INSTANCE && static_cast<CLayerInstanceElement*>(e)->m_pInstance == instance) return e->m_id;
    return -1;
}

bool HasEvents(const CSequence* s)
{
    return (s->messageEventKeyframes && s->messageEventKeyframes->GetKeyCount() > 0) ||
           (s->momentKeyframes && s->momentKeyframes->GetKeyCount() > 0);
}

// Moves an instance's head to position (wrapped by the sequence), shows the track's image there
// and, for a step of the animation (not a script's image_index), gathers the messages passed.
void SetSequencePosition(CInstance* instance, CSequence* s, CSequenceBaseTrack* track, float position, bool manual)
{
    InstanceState& st = Instance_State(instance);
    // Saved before the head is overwritten, because the gathering below needs both ends of the
    // movement.
    const float previous = st.sequenceHead;
    float head = position;
    bool finished = false, wrapped = false;
    CSequenceInstance::WrapHeadPosition(s, head, st.sequenceDirection, finished, wrapped);
    st.sequenceHeadPrevious = previous;
    st.sequenceHead = head;
    // Storing the track's own value here is what lets Sequence_AnimateInstanceImage notice a
    // script's change: on the next step any difference from the track means image_index was set
    // elsewhere.
    if (track) instance->image_index = Sequence_SpriteFrameAt(track, head);
    if (!manual && s->playbackSpeed != 0 && HasEvents(s)) {
        Sequence_GatherSpriteMessages(s, InstanceElementId(instance), GameSpeed_GetFPS(), s->playbackSpeed, st.sequenceDirection,
                                      previous, head);
        Sequence_GatherSpriteMoments(s, instance->id, -1, GameSpeed_GetFPS(), s->playbackSpeed, st.sequenceDirection, previous, head);
    }
    // Performed last, when head and image are already up to date, since the event can run code
    // that changes or destroys the instance.
    if (wrapped) Perform_Event(instance, instance, EVENT_OTHER, 7);
}

}  // namespace

bool Sequence_AnimateInstanceImage(CInstance* instance)
{
    CSprite* sprite = instance ? Sprite_Get(instance->sprite_index) : nullptr;
    CSequence* s = sprite ? sprite->sequence : nullptr;
    if (!s) return false;
    CSequenceBaseTrack* track = Sequence_SpriteFramesTrack(s);
    InstanceState& st = Instance_State(instance);
    const int32_t keys = track ? track->GetKeyCount() : 0;
    // A script that set image_index moves the head to the matching place of the track.
    if (keys > 0 && std::fabs(instance->image_index - Sequence_SpriteFrameAt(track, st.sequenceHead)) > 1e-5f) {
        CKeyFrameStore* store = track->GetKeyStore();
        const int32_t frames = instance->image_number;
        // Turns image_index into a fraction of the animation, then into a key and a part of it.
        // With 4 images and 4 keys, 5.25 gives 1.3125, wrapped to 0.3125, so h = 1.25: key 1, a
        // quarter through. An index of -1 gives -0.25, wrapped to 0.75, which is key 3.
        float f = frames != 0 ? instance->image_index / static_cast<float>(frames) : 0.0f;
        f -= std::trunc(f);
        if (f < 0) f += 1;
        const float h = static_cast<float>(keys) * f;
        int32_t k = Real_ToInt32(h);
        float frac = h - static_cast<float>(k);
        // A part within 0.00001 of 1 counts as the start of the next key, absorbing float
        // rounding. This can push k one past the end, hence the clamp below.
        if (frac + 1e-5f >= 1) {
            ++k;
            frac = 0;
        }
        if (k < 0) k = 0;
        if (k > keys - 1) k = keys - 1;
        const Keyframe* key = store->keyframes[static_cast<size_t>(k)];
        SetSequencePosition(instance, s, track, key ? frac * key->length + key->key : 0.0f, true);
        // The move may have performed the wrap event, so the instance may be gone or show another
        // sprite; stepping on with s and track would then be wrong. True still tells the caller
        // that the step was handled.
        if (instance->IsGone() || !Sprite_Get(instance->sprite_index) || Sprite_Get(instance->sprite_index)->sequence != s) return true;
    }
    float speed = s->playbackSpeed;
    // Type 0 is a speed per second: 15 at 60 fps moves the head 0.25 per step. Other types are
    // used as a per-step speed unchanged.
    if (s->playbackSpeedType == 0) {
        const double fps = GameSpeed_GetFPS();
        speed = fps > 0 ? static_cast<float>(static_cast<double>(speed) / fps) : 0.0f;
    }
    SetSequencePosition(instance, s, track, st.sequenceHead + instance->image_speed * st.sequenceDirection * speed, false);
    return true;
}

bool Sequence_UpdateSpriteElement(CLayerSpriteElement* e, double fps)
{
    CSprite* sprite = e ? Sprite_Get(e->m_spriteIndex) : nullptr;
    CSequence* s = sprite ? sprite->sequence : nullptr;
    if (!s) return false;
    // Speed and its type come from the sprite here, not from the sequence as for instances.
    const double per = sprite->playbackSpeedType == 1 ? 1.0 : (fps > 0 ? fps : 1.0);
    const float previous = e->m_frameTime;
    float head = previous + static_cast<float>(sprite->playbackSpeed / per) * e->m_imageSpeed;
    float direction = 1;
    bool finished = false, wrapped = false;
    CSequenceInstance::WrapHeadPosition(s, head, direction, finished, wrapped);
    e->m_frameTime = head;
    // Elements show whole images picked by key, without the blending used for instances; a
    // sequence without a sprite-frames track leaves m_imageIndex alone.
    if (CSequenceBaseTrack* track = Sequence_SpriteFramesTrack(s))
        e->m_imageIndex = static_cast<float>(Sequence_SpriteKeyFrameAt(track, head, s->length));
    Sequence_GatherSpriteMessages(s, e->m_id, fps, sprite->playbackSpeed, direction, previous, head);
    // The -1 in place of an instance id makes these moments fire for the layer element.
    Sequence_GatherSpriteMoments(s, -1, e->m_id, fps, sprite->playbackSpeed, direction, previous, head);
    return true;
}
