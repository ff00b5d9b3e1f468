// The per-frame update of sequence elements, the sequences' stage of the frame, the life-cycle
// and frame events of sequence instances, moments and broadcast messages, and the hooks through
// which the layers start, stop and control sequence elements.
#include <cmath>
#include <cstring>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/GC.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Layer_Common.h"
#include "Files/Function/Function_TimeSource.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Layer/Layer_Hooks.h"
#include "Files/Layer/Layer_Room.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Event.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sequence/Sequence_Instance.h"
#include "Files/Sequence/Sequence_Sprite.h"
#include "Files/Sound/Audio_Voice.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Table.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Variable/Variable_Global.h"

namespace {

// A passed keyframe with the id that Dispatch reports as element_id: the sequence element's id in
// the tick's list, or the id the caller handed in for the sprite list.
struct MessageEntry {
    Keyframe* keyframe;
    int32_t id;
};
// A moment runs with the sequence instance as its self, so the entry keeps the instance instead of
// an id.
struct MomentEntry {
    Keyframe* keyframe;
    CSequenceInstance* instance;
};
// UpdateElement fills this list and the next while the head is playing. Tick empties both before
// its walk and works them off after it.
std::vector<MessageEntry> g_messageList;
std::vector<MomentEntry> g_momentList;
// Dispatching leaves this list and the sprite moment list full; they keep their entries until
// Sequence_ResetBroadcastCount.
std::vector<MessageEntry> g_spriteMessageList;  // messages of sprites that carry a sequence
// Moments of sprites that carry a sequence: whose head passed them, checked again when they fire.
struct SpriteMomentEntry {
    Keyframe* keyframe;
    const CSequence* sequence;  // the sprite's sequence at the time (compared, never read)
    int32_t instanceId;         // the instance that animates by it, or -1
    int32_t elementId;          // else the sprite layer element
};
std::vector<SpriteMomentEntry> g_spriteMomentList;

double Fps() { return GameSpeed_GetFPS(); }

// Gives the distance the head moves in one tick, before speedScale and direction. Type 0 is a
// speed per second: 30 at 60 fps gives 0.5. With other types the speed is already per tick and is
// used as it stands.
float StepOf(const CSequence* s, double fps)
{
    float step = s->playbackSpeed;
    if (s->playbackSpeedType == 0) step = static_cast<float>(static_cast<double>(s->playbackSpeed) / fps);
    return step;
}

// The keyframes of a store the head passed in the last update, parts in order of travel.
template <typename Add>
void Gather(CSequenceInstance* instance, CSequence* sequence, CKeyFrameStore* store, double fps, Add&& add)
{
    if (!instance || !sequence || !store || store->GetKeyCount() == 0) return;
    float step = StepOf(sequence, fps);
    // A zero scale is left out, so step keeps the sequence's own speed and the 1 / step below
    // keeps a usable value although the head stands still.
    if (instance->speedScale != 0) step *= instance->speedScale;
    float direction = instance->headDirection;
    // FindKeys gets a positive step and the sign moves into the direction. With step 0.5, scale -2
    // and direction 1, the product -1 becomes step 1 and direction -1.
    if (step < 0) {
        step = -step;
        direction = -direction;
    }
    int32_t first[2], last[2];
    // The wrapped flag must already describe this update, which is why UpdateElement stores it
    // before gathering. The result comes as up to two index ranges.
    if (!store->FindKeys(sequence->playbackMode, step != 0 ? 1.0f / step : 0.0f, sequence->length,
                         instance->previousHeadPosition, instance->headPosition, direction, first, last, true,
                         instance->wrapped))
        return;
    for (int k = 0; k < 2; ++k) {
        // -1 marks a part that is not used.
        if (first[k] == -1) continue;
        // A range may run downwards: first 4 and last 2 visit 4, 3, 2. The last index belongs to
        // the range, so the end test comes after the add and a range of one key still yields that
        // key.
        const int32_t d = first[k] <= last[k] ? 1 : -1;
        for (int32_t i = first[k];; i += d) {
            add(store->keyframes[static_cast<size_t>(i)]);
            if (i == last[k]) break;
        }
    }
}

// Calls a method value with self (a sequence instance, or an instance or the global object for
// the moments of sprites).
void CallMethod(RValue* method, ZKObjectBase* self)
{
    // A missing variable or a value that is not a script reference is passed over silently, so a
    // sequence need not define every event.
    if (!method || RValue_Kind(method) != VALUE_OBJECT || !method->pObj || method->pObj->m_objectKind != OBJECT_KIND_SCRIPTREF)
        return;
    CScriptRef* ref = static_cast<CScriptRef*>(method->pObj);
    // Clears the self bound to the method so that the one passed to the call applies. This changes
    // the script object itself, not a copy, and it is not put back afterwards.
    RValue_AssignReal(&ref->m_boundSelf, 0.0);
    RValue result;
    result.v64 = 0;
    result.flags = 0;
    result.kind = VALUE_UNSET;
    RValue callee;
    // The call works on its own copy, because the script may reassign the variable that method
    // points to.
    RValue_CopyConstruct(&callee, method);
    // Rooting keeps the collector from freeing self while the script runs. The pop count must
    // match this single push.
    GCRoots_Push(self);
    JS_CallIfFunction(reinterpret_cast<CInstance*>(self), result, callee, 0, nullptr);
    GCRoots_Pop(1);
    RValue_Free(&callee);
    RValue_Free(&result);
}

// The method is looked up on the sequence but runs with the instance as self, so instances of one
// sequence share their handlers. CallMethod deals with a name that is not found.
void CallNamed(CSequenceInstance* instance, const char* name)
{
    CSequence* s = instance ? instance->Sequence() : nullptr;
    if (!s) return;
    CallMethod(ZKObjectBase_FindVarByName(s, name), instance);
}

// Sends each message of each listed key as an event of its own, with a fresh map in eventData.
// Sequences hear it first, then object instances, and the map is destroyed before the next
// message.
void Dispatch(std::vector<MessageEntry>& list, const char* type)
{
    for (size_t i = 0; i < list.size(); ++i) {
        Keyframe* k = list[i].keyframe;
        if (!k) continue;
        auto* key = static_cast<CMessageEventKey*>(k->FirstKey());
        if (!key) continue;
        const int32_t id = list[i].id;
        for (size_t m = 0; m < key->events.size(); ++m) {
            const auto& ev = key->events[m];
            const int map = DsMap_Create(0);
            DsMap_AddString(map, "event_type", type);
            DsMap_AddDouble(map, "element_id", id);
            // The first half of the pair tells whether there is a text; without one the message is
            // an empty string.
            DsMap_AddString(map, "message", ev.first ? ev.second.c_str() : "");
            g_GameGlobals.eventData = map;
            CSequenceManager::PerformRoomEvent(g_RunRoom, 7, 76);
            // The objects that have the event, in list order, then each object's instances, each
            // tested when its turn comes; instances made by these events do not receive this
            // message. The lists are copied first: an event that creates an instance grows the
            // list being walked.
            if (g_RunRoom) {
                // Marks the moment of sending. If the counter stands at 10, stamp is 10 and the
                // counter goes to 11, so an instance stamped 11 is passed over while one stamped
                // 10 or lower may receive the event.
                const int64_t stamp = g_MotionStamp++;
                std::vector<CInstance*> targets;
                for (int32_t index : ObjectLists_Get(EVENT_OTHER, 76))
                    if (CObject* object = Object_Find(index))
                        targets.insert(targets.end(), object->instances.begin(), object->instances.end());
                for (CInstance* inst : targets)
                    if (!inst->IsGone() && inst->m_creationStamp <= stamp) Perform_Event(inst, inst, EVENT_OTHER, 76);
            }
            // The index is read again, since handlers ran in between; a negative one means there
            // is no map left to destroy.
            if (g_GameGlobals.eventData >= 0) {
                DsMutex_Lock();
                DsMap_DestroyIndex(g_GameGlobals.eventData);
                DsMutex_Unlock();
            }
            g_GameGlobals.eventData = -1;
        }
    }
}

}  // namespace

int32_t Sequence_MessageListCount() { return static_cast<int32_t>(g_messageList.size()); }

namespace {

// The keyframes of a sprite sequence's store that its head passed from previous to position.
template <typename Add>
void GatherSprite(CSequence* sequence, CKeyFrameStore* store, double fps, float speedScale, float direction, float previous,
                  float position, Add&& add)
{
    // Works as Gather does, but the head positions, direction and scale come from the caller
    // because a sprite has no sequence instance here.
    if (!store || store->GetKeyCount() == 0) return;
    float step = StepOf(sequence, fps);
    if (speedScale != 0) step *= speedScale;
    if (step < 0) {
        step = -step;
        direction = -direction;
    }
    int32_t first[2], last[2];
    // The last argument, the wrapped flag, is fixed to false for sprites.
    if (!store->FindKeys(sequence->playbackMode, step != 0 ? 1.0f / step : 0.0f, sequence->length, previous, position, direction,
                         first, last, true, false))
        return;
    for (int k = 0; k < 2; ++k) {
        if (first[k] == -1) continue;
        const int32_t d = first[k] <= last[k] ? 1 : -1;
        for (int32_t i = first[k];; i += d) {
            add(store->keyframes[static_cast<size_t>(i)]);
            if (i == last[k]) break;
        }
    }
}

// Who a sprite moment runs for now: the instance (still animating by that sequence) or, for a
// sprite layer element that still shows it, the global object; null when neither holds.
ZKObjectBase* SpriteMomentSelf(const SpriteMomentEntry& m)
{
    // An instance id takes precedence; the element id counts only when this is negative. Both are
    // looked up afresh, because the owner may have gone since the moment was gathered.
    if (m.instanceId >= 0) {
        CInstance* inst = Instance_FindById(m.instanceId);
        if (!inst || inst->IsGone()) return nullptr;
        const CSprite* sprite = Sprite_Get(inst->sprite_index);
        // A changed sprite cancels the moment: if an earlier handler gave the instance a sprite
        // with another sequence, the pointers differ and nothing runs.
        return sprite && sprite->sequence == m.sequence ? inst : nullptr;
    }
    CLayerElement* e = g_RunRoom ? Room_GetElementById(g_RunRoom, m.elementId) : nullptr;
    if (!e || e->m_type != LAYER_ELEMENT_SPRITE) return nullptr;
    const CSprite* sprite = Sprite_Get(static_cast<CLayerSpriteElement*>(e)->m_spriteIndex);
    return sprite && sprite->sequence == m.sequence ? g_pGlobalObject : nullptr;
}

void FireSpriteMoments()
{
    for (size_t i = 0; i < g_spriteMomentList.size(); ++i) {
        // Copied, because a moment function could lead to the list growing, which would move its
        // storage under a reference.
        const SpriteMomentEntry m = g_spriteMomentList[i];
        // The keyframe's contents are read only after SpriteMomentSelf has confirmed that the
        // owner still shows the sequence it came from.
        ZKObjectBase* self = m.keyframe ? SpriteMomentSelf(m) : nullptr;
        auto* key = self ? static_cast<CMomentEventKey*>(m.keyframe->FirstKey()) : nullptr;
        if (!key) continue;
        // A sprite's sequence is not bound with the table's sequences: its moment functions are
        // found by name when first met.
        Sequence_BindMoment(key);
        CallMethod(ZKObjectBase_FindVarByName(key, "event"), self);
    }
}

}  // namespace

// Only queues the messages; they go out with Sequence_DispatchSpriteMessages. The id becomes
// element_id in the event map.
void Sequence_GatherSpriteMessages(CSequence* sequence, int32_t id, double fps, float speedScale, float direction,
                                   float previous, float position)
{
    if (!sequence) return;
    GatherSprite(sequence, sequence->messageEventKeyframes, fps, speedScale, direction, previous, position,
                 [&](Keyframe* k) { g_spriteMessageList.push_back({k, id}); });
}

// Pass -1 as instanceId for a sprite layer element, so that the moment is resolved through
// elementId and runs on the global object.
void Sequence_GatherSpriteMoments(CSequence* sequence, int32_t instanceId, int32_t elementId, double fps, float speedScale,
                                  float direction, float previous, float position)
{
    if (!sequence) return;
    GatherSprite(sequence, sequence->momentKeyframes, fps, speedScale, direction, previous, position,
                 [&](Keyframe* k) { g_spriteMomentList.push_back({k, sequence, instanceId, elementId}); });
}

// Messages go out before moments, so a broadcast handler that changes a sprite can still cancel
// its pending moments. Without a call to Sequence_ResetBroadcastCount before the next round, the
// same keys would fire again.
void Sequence_DispatchSpriteMessages()
{
    Dispatch(g_spriteMessageList, "sprite event");
    FireSpriteMoments();
}
void Sequence_ResetBroadcastCount()
{
    g_spriteMessageList.clear();
    g_spriteMomentList.clear();
}
int32_t Sequence_SpriteMomentCount() { return static_cast<int32_t>(g_spriteMomentList.size()); }
int32_t Sequence_SpriteMessageCount() { return static_cast<int32_t>(g_spriteMessageList.size()); }
int32_t Sequence_MomentListCount() { return static_cast<int32_t>(g_momentList.size()); }

namespace CSequenceManager {

// Moves the head, evaluates the tracks and queues the keys passed. A call from drawing only
// applies pending changes: the head does not advance and no keys are queued.
void UpdateElement(CLayerSequenceElement* element, bool fromDraw)
{
    if (!element) return;
    CSequenceInstance* inst = GetInstance(element->m_instanceIndex);
    if (!inst) return;
    // Pending changes get past all three tests, so a paused or finished element still shows, for
    // example, a newly set head position. A paused instance that has not started also passes in
    // the tick, to be set up once.
    if (element->m_changeFlags == 0) {
        if (fromDraw) return;
        if (inst->paused && inst->started) return;
        if (inst->finished) return;
    }
    const double fps = Fps();
    inst->wrapped = false;
    // One-time set-up, left until the first update. It needs the sequence on the track stack, and
    // the instance counts as started even if its sequence was not found.
    if (!inst->started) {
        if (CSequence* s = inst->Sequence()) {
            Sequence_TrackStackPush(s);
            inst->SetupInstanceTracks(s->firstTrack, -1, -1, element->m_pLayer ? element->m_pLayer->m_id : -1);
            inst->CreateAudioEmitters(s->firstTrack);
            Sequence_TrackStackPop();
        }
        inst->started = true;
    }
    CSequence* s = inst->Sequence();
    if (!s) return;
    Sequence_TrackStackPush(s);
    // Saved before the move, because Gather looks for keys between the previous and the new
    // position.
    inst->previousHeadPosition = inst->headPosition;
    const bool playing = !fromDraw && !inst->paused && !inst->finished;
    // With scale 2, direction -1 and a step of 0.5, the head moves by -1, from 10 to 9.
    if (playing) inst->headPosition = (inst->speedScale * inst->headDirection) * StepOf(s, fps) + inst->headPosition;
    bool finishedNow = false, wrappedNow = false;
    // Runs even if the head stood still, and its finished result replaces the stored flag below.
    // Moving the head of a finished instance therefore decides anew whether it is finished.
    CSequenceInstance::WrapHeadPosition(s, inst->headPosition, inst->headDirection, finishedNow, wrappedNow);
    inst->wrapped = wrappedNow;

    float M[16];
    Matrix_Identity(M);
    const CLayer* layer = element->m_pLayer;
    const float lx = layer ? layer->m_xoffset : 0.0f, ly = layer ? layer->m_yoffset : 0.0f;
    // When nothing would shift, scale or turn the element, M stays the identity and the matrix
    // products are saved.
    const bool neutral = s->xOrigin == 0 && s->yOrigin == 0 && element->m_x == 0 && element->m_y == 0 && element->m_angle == 0 &&
                         lx == 0 && ly == 0 && element->m_xscale == 1 && element->m_yscale == 1;
    if (!neutral) {
        // The order matters: the origin is moved to zero first, so scaling and rotation work about
        // it, and the position comes last. With origin 10, scale 2, element x 100, layer offset 5
        // and no rotation, a point at 15 goes to 5, then 10, then 115.
        float t0[16], sc[16], r[16], t1[16], a[16], b[16];
        Matrix_Identity(t0);
        t0[12] = -s->xOrigin;
        t0[13] = -s->yOrigin;
        Matrix_Identity(sc);
        sc[0] = element->m_xscale;
        sc[5] = element->m_yscale;
        Matrix_BuildRotationZ(r, element->m_angle);
        Matrix_Identity(t1);
        t1[12] = element->m_x + lx;
        t1[13] = element->m_y + ly;
        Matrix_Multiply(a, t0, sc);
        Matrix_Multiply(b, a, r);
        Matrix_Multiply(M, b, t1);
    }
    // Uses the wrapped head position and comes before the queued messages and moments run, so
    // their handlers find the tracks already evaluated for this tick.
    Sequence_EvaluateTracks(element, s, inst, &inst->activeTracks, inst, M, nullptr, s->firstTrack, inst->headPosition,
                            inst->previousHeadPosition, inst->headDirection, false);
    if (playing) {
        Gather(inst, s, s->messageEventKeyframes, fps,
               [&](Keyframe* k) { g_messageList.push_back({k, element->m_id}); });
        Gather(inst, s, s->momentKeyframes, fps, [&](Keyframe* k) { g_momentList.push_back({k, inst}); });
    }
    // Follows the evaluation so that voices held after it are stopped too. Setting voice to -1
    // marks the state as silent, so the same voice is not stopped again.
    if (finishedNow) {
        inst->DetachInstances();
        inst->audioTrackStates.ForEach([](const TrackPath&, AudioTrackState& a) {
            if (a.voice != -1) Audio_StopSound(a.voice);
            a.voice = -1;
        });
    }
    inst->finished = finishedNow;
    // Cleared once the changes are applied; a draw later in the frame then returns early unless
    // something new was set.
    element->m_changeFlags = 0;
    Sequence_TrackStackPop();
}

// Updates every sequence element before any queued handler runs, then sends all messages, then all
// moments. A handler thus sees the whole room advanced, not just the elements before its own.
void Tick(CRoom* room)
{
    if (!room) return;
    g_messageList.clear();
    g_momentList.clear();
    // By index, the count read again each time: an element made meanwhile is updated in this
    // tick too.
    for (size_t i = 0; i < Room_Layers(room).sequenceElements.size(); ++i) {
        CLayerElement* e = Room_GetElementById(room, Room_Layers(room).sequenceElements[i]);
        if (e && e->m_type == LAYER_ELEMENT_SEQUENCE) UpdateElement(static_cast<CLayerSequenceElement*>(e), false);
    }
    Dispatch(g_messageList, "sequence event");
    for (size_t i = 0; i < g_momentList.size(); ++i) {
        const MomentEntry m = g_momentList[i];
        if (!m.keyframe || !m.instance) continue;
        CTrackKeyBase* key = m.keyframe->FirstKey();
        if (!key) continue;
        CallMethod(ZKObjectBase_FindVarByName(key, "event"), m.instance);
    }
}

// The number matters only for step events, type 3. Paused and finished instances are called too,
// unlike in PerformRoomEvent, and a pair without a name does nothing.
void PerformInstanceEvent(CSequenceInstance* instance, int32_t type, int32_t number)
{
    if (!instance) return;
    const char* name = nullptr;
    if (type == 0) name = "event_create";
    else if (type == 1) name = "event_destroy";
    else if (type == 12) name = "event_clean_up";
    else if (type == 3 && number == 0) name = "event_step";
    else if (type == 3 && number == 1) name = "event_step_begin";
    else if (type == 3 && number == 2) name = "event_step_end";
    if (name) CallNamed(instance, name);
}

// Offers an event to the sequences in the room. Dispatch uses it for broadcast messages, with type
// 7 and number 76.
void PerformRoomEvent(CRoom* room, int32_t type, int32_t number)
{
    if (!room) return;
    const char* name = nullptr;
    if (type == 3 && number == 0) name = "event_step";
    else if (type == 3 && number == 1) name = "event_step_begin";
    else if (type == 3 && number == 2) name = "event_step_end";
    else if (type == 7 && number == 75) name = "event_async_system";
    else if (type == 7 && number == 76) name = "event_broadcast_message";
    if (!name) return;
    // By index, the count read again each time, as the tick walks the list.
    for (size_t i = 0; i < Room_Layers(room).sequenceElements.size(); ++i) {
        CLayerElement* e = Room_GetElementById(room, Room_Layers(room).sequenceElements[i]);
        if (!e || e->m_type != LAYER_ELEMENT_SEQUENCE) continue;
        CSequenceInstance* inst = GetInstance(static_cast<CLayerSequenceElement*>(e)->m_instanceIndex);
        // Tested at each instance's turn, so one paused by an earlier handler in this walk is
        // already passed over.
        if (!inst || inst->paused || inst->finished) continue;
        CallNamed(inst, name);
    }
}

}  // namespace CSequenceManager

// ---- layer hooks -------------------------------------------------------------------------------

namespace {

// Builds the instance from the values stored in the element and returns its id, or -1 if none
// could be made. The create event must wait, since the element does not yet hold this id.
int32_t StartElement(CLayerSequenceElement* e)
{
    CSequenceInstance* inst = CSequenceManager::NewInstance();
    if (!inst) return -1;
    inst->sequenceIndex = e->m_sequenceIndex;
    inst->headPosition = e->m_headPosition;
    inst->elementID = e->m_id;
    // sequenceIndex has to be set before this lookup. The barrier tells the collector that the
    // instance now refers to the sequence.
    if (CSequence* s = inst->Sequence()) {
        GC_WriteBarrier(inst, s);
        inst->speedScale = e->m_speedScale;
    }
    // The layers store the id and enter the element in the room's list, then run the create
    // event (CreatedElement).
    return inst->id;
}

// Finds the instance through the index in the element, so it works only after the layers have
// stored the id that StartElement returned.
void CreatedElement(CLayerSequenceElement* e)
{
    CSequenceManager::PerformInstanceEvent(CSequenceManager::GetInstance(e->m_instanceIndex), 0, 0);
}

// The clean-up handler runs before the release because it needs the instance as self. The destroy
// event is not run here; it comes through InstanceCall.
void StopElement(CLayerSequenceElement* e)
{
    CSequenceInstance* inst = CSequenceManager::GetInstance(e->m_instanceIndex);
    if (!inst) return;
    CSequenceManager::PerformInstanceEvent(inst, 12, 0);
    CSequenceManager::FreeInstance(inst);
}

int32_t FromValue(const RValue* v)
{
    if (!v) return -1;
    if (CSequenceBaseClass* o = Sequence_ObjectOfKind(v, SEQ_KIND_SEQUENCE)) {
        auto* s = static_cast<CSequence*>(o);
        // The object counts only if the table still holds this very object at its index. If slot 3
        // now holds another sequence, an old object with index 3 gives -1.
        return CSequenceManager::GetSequence(s->index) == s ? s->index : -1;
    }
    if (RValue_Kind(v) == VALUE_STRING) return Sequence_Find(RValue_GetStringText(v));
    // Objects of other kinds are turned away before the conversion to a number below.
    if (RValue_Kind(v) == VALUE_OBJECT) return -1;
    const int32_t index = RValue_GetInt32(v);
    return Sequence_Exists(index) ? index : -1;
}

// Serves the layer functions by name. Without an instance, or with a name not listed, result stays
// as the caller set it. Values to set are read from argument 1.
void InstanceCall(const char* name, CLayerSequenceElement* e, RValue& result, int argc, RValue* args)
{
    CSequenceInstance* inst = CSequenceManager::GetInstance(e->m_instanceIndex);
    if (!inst) return;
    CSequence* s = inst->Sequence();
    const std::string n = name;
    if (n == "layer_sequence_headpos") {
        float p = Arg_GetFloat(argc, args, 1);
        // Written as negated comparisons so that NaN becomes 0 as well. With length 60, -5 gives 0
        // and 75 gives 60, the end itself being allowed.
        if (!(p > 0)) p = 0;
        if (s && !(p < s->length)) p = s->length;
        if (inst->headPosition == p && inst->previousHeadPosition == p) return;
        // Both positions are set together, so the jump leaves no stretch between them in which
        // keys would count as passed.
        inst->headPosition = inst->previousHeadPosition = p;
        // Makes the next UpdateElement evaluate the tracks even if the instance is paused or the
        // call comes from drawing.
        e->m_changeFlags |= 0x4000000u;
    } else if (n == "layer_sequence_get_headpos") {
        RValue_AssignReal(&result, inst->headPosition);
    } else if (n == "layer_sequence_headdir") {
        const float d = Arg_GetFloat(argc, args, 1);
        // Only the sign counts: 2.5 gives 1 and -0.2 gives -1, while 0 keeps the present
        // direction.
        if (d > 0) inst->headDirection = 1;
        else if (d < 0) inst->headDirection = -1;
    } else if (n == "layer_sequence_get_headdir") {
        RValue_AssignReal(&result, inst->headDirection);
    } else if (n == "layer_sequence_speedscale") {
        inst->speedScale = Arg_GetFloat(argc, args, 1);
    } else if (n == "layer_sequence_get_speedscale") {
        RValue_AssignReal(&result, inst->speedScale);
    } else if (n == "layer_sequence_pause") {
        inst->Pause();
    } else if (n == "layer_sequence_play") {
        inst->Play();
        // Playing a finished sequence starts it over: at 0 when running forwards, at length - 1
        // when running backwards, so 59 for a length of 60. An unfinished one goes on from where
        // it stands.
        if (inst->finished) {
            if (inst->headDirection < 0) {
                if (s) inst->headPosition = inst->previousHeadPosition = s->length - 1;
            } else {
                inst->headPosition = inst->previousHeadPosition = 0;
            }
        }
        // Needed for the restart, since UpdateElement does not advance a finished instance.
        inst->finished = false;
    } else if (n == "layer_sequence_is_paused") {
        RValue_AssignReal(&result, inst->paused ? 1 : 0);
    } else if (n == "layer_sequence_is_finished") {
        RValue_AssignReal(&result, inst->finished ? 1 : 0);
    } else if (n == "layer_sequence_get_length") {
        if (s) RValue_AssignReal(&result, s->length);
    } else if (n == "layer_sequence_get_sequence") {
        if (s) Sequence_ReturnObject(result, s);
    } else if (n == "layer_sequence_get_instance") {
        Sequence_ReturnObject(result, inst);
    } else if (n == "layer_sequence_destroy") {
        // Only runs the destroy handler; the instance stays alive until StopElement frees it.
        CSequenceManager::PerformInstanceEvent(inst, 1, 0);
    }
}

}  // namespace

// Connects the layers to the functions above through pointers; this has to run before the layers
// can start, stop or query sequence elements through them.
void SequenceInstance_InstallHooks()
{
    g_LayerHooks.sequenceStart = StartElement;
    g_LayerHooks.sequenceCreated = CreatedElement;
    g_LayerHooks.sequenceStop = StopElement;
    g_pfnLayerSequenceFromValue = FromValue;
    g_pfnLayerSequenceInstanceCall = InstanceCall;
}
