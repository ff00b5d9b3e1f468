// Playing sequences: evaluation nodes, instances and their table, the per-frame update of
// sequence elements, track evaluation with the graphic, sequence, audio, instance and particle
// evaluators, and the events, moments and broadcast messages.
#include <algorithm>
#include <utility>
#include <vector>
#include <cmath>
#include <cstring>

#include "Files/Code/Code_Function.h"
#include "Files/Code/GC.h"
#include "Files/Code/Code_With.h"
#include "Files/Function/Function_TimeSource.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Layer/Layer_Room.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Event.h"
#include "Files/Sequence/Sequence_Instance.h"
#include "Files/Sequence/Sequence_Script.h"
#include "Files/Sound/Audio_Voice.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Table.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Variable/Variable_Global.h"
#include "Platform/Console.h"
#include "Platform/Thread.h"

namespace {

// Instance flags a sequence sets on the instances its instance tracks drive.
constexpr uint32_t kInSequence = 0x20000;
// FreeInstanceTracks clears this bit together with kInSequence when the instance is let go for
// good; DetachInstances, which a pause uses, clears kInSequence alone and leaves this one set.
constexpr uint32_t kSequenceDriven = 0x800000;

// An instance's id is its position here. A freed slot holds null and is filled again by
// NewInstance, so an id alone does not prove that it still names the same sequence instance.
std::vector<CSequenceInstance*> g_instances;  // size = capacity
// Counts the filled slots. When it equals the table's size no slot is free, and NewInstance grows
// the table, so code that fills or empties a slot must change this count too.
int32_t g_instanceCount = 0;

float WrapF(float a, float b) { return Math_FWrap(a, b); }

}  // namespace

// ---- nodes -------------------------------------------------------------------------------------

TrackEvalNode::TrackEvalNode()
{
    // The kind tag is what lets a base pointer be recognised before it is cast down, so it must
    // match the class.
    m_objectKind = SEQ_KIND_EVALNODE;
    TrackEvalNode_SetupInterface(this);
}

// When the base refuses the mark, nothing below is pushed either. Each object reached from the
// node has to be pushed here, or the collector could free it while the node still points to it.
bool TrackEvalNode::Mark(uint32_t* bitmap, int limit)
{
    if (!ZKObjectBase::Mark(bitmap, limit)) return false;
    Sequence_Push(track);
    // The sequence field is used only for nodes of sequence tracks; the script getter for it makes
    // the same check.
    if (track && track->trackType == TRACK_SEQUENCE) Sequence_Push(sequence);
    Sequence_Push(next);
    Sequence_Push(parent);
    Sequence_Push(activeTracks);
    return true;
}

// Moves the origin to zero, scales, rotates about z and then places the result at x, y, in that
// order. With xorigin 16, xscale 2, no rotation and x 100, a point at 16 lands on 100 and a point
// at 20 on 108. The result is combined with what the matrix already holds, so a caller who wants
// the plain transform must start from identity.
void Matrix_ComposeNodeTransform(float matrix[16], float x, float y, float xscale, float yscale, float angle,
                                 float xorigin, float yorigin)
{
    float t0[16], s[16], r[16], t1[16], a[16], b[16], c[16], out[16];
    Matrix_Identity(t0);
    if (!(xorigin == 0.0f && yorigin == 0.0f)) {
        t0[12] = -xorigin;
        t0[13] = -yorigin;
    }
    Matrix_Identity(s);
    s[0] = xscale;
    s[5] = yscale;
    Matrix_BuildRotationZ(r, angle);
    Matrix_Identity(t1);
    t1[12] = x;
    t1[13] = y;
    Matrix_Multiply(a, t0, s);
    Matrix_Multiply(b, a, r);
    Matrix_Multiply(c, b, t1);
    // The old matrix is an input of this product, so the result goes to a separate buffer and is
    // copied back afterwards.
    Matrix_Multiply(out, matrix, c);
    std::memcpy(matrix, out, sizeof out);
}

// Starts from identity, so the matrix holds this node's own transform without its parent's. Values
// written straight into the matrix by a script are lost at the next call, which the setters of
// position, rotation, scale and origin make.
void TrackEvalNode::RebuildMatrix()
{
    Matrix_Identity(matrix);
    Matrix_ComposeNodeTransform(matrix, posx, posy, scalex, scaley, rotation, xorigin, yorigin);
}

// The stack goes on changing as the walk moves, so a path that is to serve as a map key has to be
// copied at the moment the key is reached.
TrackPath Sequence_TrackStackCopy()
{
    ZKObjectBase* const* items = Sequence_TrackStackItems();
    return TrackPath(items, items + Sequence_TrackStackCount());
}

int32_t TrackPath_Hash(const TrackPath& path)
{
    uint32_t h = 0;
    for (size_t i = 0; i < path.size(); ++i) {
        // Only the low 32 bits of each address enter the hash, so different paths can share a
        // value.
        const uint32_t v = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(path[i]));
        // The shift depends on the position, so the same objects in another order hash
        // differently. Position 0 gives 7, hence shifts of 24 left and 7 right; position 25 gives
        // 0, hence 31 and 0. Both counts stay within 0 to 31, as a 32-bit shift requires.
        const uint32_t d = static_cast<uint32_t>((i + 7) % 32);
        h ^= (v << (31 - d)) | (v >> d);
    }
    return static_cast<int32_t>(h);
}

// ---- instances ---------------------------------------------------------------------------------

CSequenceInstance::CSequenceInstance()
{
    m_objectKind = SEQ_KIND_INSTANCE;
    SequenceInstance_SetupInterface(this);
}

// Besides the sequence and the active nodes, this keeps alive the room instances its tracks drive.
// A state that so far names just an override object has the id -1 and is passed over.
bool CSequenceInstance::Mark(uint32_t* bitmap, int limit)
{
    if (!ZKObjectBase::Mark(bitmap, limit)) return false;
    Sequence_Push(Sequence());
    Sequence_Push(activeTracks);
    instanceTrackStates.ForEach([](const TrackPath&, InstanceTrackState& s) {
        if (s.instanceId >= 0) Sequence_Push(Instance_Find(s.instanceId));
    });
    return true;
}

// Stops the voices before freeing the emitters and then empties the map. CreateAudioEmitters skips
// paths that are already present, so clearing the map is what lets it build new emitters later.
void CSequenceInstance::ReleaseAudio()
{
    audioTrackStates.ForEach([](const TrackPath&, AudioTrackState& s) {
        if (s.voice != -1) Audio_StopSound(s.voice);
        if (s.emitter >= 0 && Audio_EmitterExists(s.emitter)) Audio_EmitterFree(s.emitter);
        s.voice = -1;
        s.emitter = -1;
    });
    audioTrackStates.Clear();
}

// Voices and emitters are plain ids kept in this object's map, so they are given back before the
// base class detaches the object; afterwards nothing here would know them.
void CSequenceInstance::DetachWeakRefs()
{
    ReleaseAudio();
    ZKObjectBase::DetachWeakRefs();
}

// A second call does nothing, so the instances are detached once per pause. Voices are paused
// rather than stopped and keep their ids in the map, which is where Play finds them again.
void CSequenceInstance::Pause()
{
    if (paused) return;
    paused = true;
    audioTrackStates.ForEach([](const TrackPath&, AudioTrackState& s) {
        if (s.voice != -1 && !Audio_IsPaused(s.voice)) Audio_PauseSound(s.voice);
    });
    DetachInstances();
}

// Resumes the voices of the map. The room instances that Pause detached are not attached again
// here, but their ids are still in instanceTrackStates.
void CSequenceInstance::Play()
{
    if (!paused) return;
    paused = false;
    audioTrackStates.ForEach([](const TrackPath&, AudioTrackState& s) {
        if (s.voice != -1 && Audio_IsPaused(s.voice)) Audio_ResumeSound(s.voice);
    });
}

// Records both the pointer and the table slot, because Sequence_DrivingInstance later checks one
// against the other. Null, or an object that is not a sequence instance, clears the link and
// stores slot -1.
void Sequence_SetDrivingInstance(CInstance* instance, ZKObjectBase* sequenceInstance)
{
    if (!instance) return;
    auto* s = sequenceInstance && sequenceInstance->m_objectKind == SEQ_KIND_INSTANCE
                  ? static_cast<CSequenceInstance*>(sequenceInstance)
                  : nullptr;
    instance->m_sequenceInstance = s;
    instance->m_sequenceInstanceSlot = s ? s->id : -1;
    GC_WriteBarrier(instance, s);
}

CSequenceInstance* Sequence_DrivingInstance(const CInstance* instance)
{
    if (!instance || !instance->m_sequenceInstance) return nullptr;
    // Compared, never read, until the table confirms it: a freed sequence instance leaves the
    // table before the collector destroys it.
    CSequenceInstance* s = CSequenceManager::GetInstance(instance->m_sequenceInstanceSlot);
    // If the slot was emptied or now holds another sequence instance, the pointers differ and the
    // link counts as gone.
    return s && static_cast<ZKObjectBase*>(s) == instance->m_sequenceInstance ? s : nullptr;
}

// Breaks the link but keeps the map entries with their ids, and destroys nothing;
// FreeInstanceTracks is the final form.
void CSequenceInstance::DetachInstances()
{
    instanceTrackStates.ForEach([](const TrackPath&, InstanceTrackState& s) {
        if (s.instanceId < 0) return;
        if (CInstance* inst = Instance_Find(s.instanceId)) {
            inst->m_flags &= ~kInSequence;
            Sequence_SetDrivingInstance(inst, nullptr);
        }
    });
}

void CSequenceInstance::FreeInstanceTracks()
{
    instanceTrackStates.ForEach([](const TrackPath&, InstanceTrackState& s) {
        if (s.instanceId < 0) return;
        CInstance* inst = Instance_Find(s.instanceId);
        if (!inst) return;
        inst->m_flags &= ~(kInSequence | kSequenceDriven);
        Sequence_SetDrivingInstance(inst, nullptr);
        // The id is forgotten before the destruction, so the state no longer names the instance
        // while it is being destroyed. Instances the sequence does not own are merely released.
        s.instanceId = -1;
        if (s.owned && !inst->IsGone()) Instance_Destroy(inst, inst, -1, true);
    });
}

namespace {

// The sequences entered on the way to the track being walked, each with the sum of the key
// positions that placed it (its start within the outermost sequence).
std::vector<std::pair<const CSequence*, float>> g_walkStarts;

// Whether the walk enters s placed at start: a sequence already on the way is entered again only
// at a later start that its own length still reaches (as far as evaluation can nest it; a
// placement at the same start would recurse until the stack overflows).
bool WalkEnters(const CSequence* s, float start)
{
    // Starts only grow along the way: the latest entry of s is the nearest start, the first the
    // farthest.
    auto latest = std::find_if(g_walkStarts.rbegin(), g_walkStarts.rend(), [s](const auto& e) { return e.first == s; });
    if (latest == g_walkStarts.rend()) return true;
    auto first = std::find_if(g_walkStarts.begin(), g_walkStarts.end(), [s](const auto& e) { return e.first == s; });
    // A sequence of length 60 with a key at 20 that places itself is entered at 0, 20 and 40. At
    // 60 the distance to the first entry is no longer below 60, so the nesting ends. A key at 0
    // fails the first test at once.
    return start > latest->second && start - first->second < s->length;
}

// Walks a track list for one of the creation passes; work(key) runs with the key's path on the
// track stack.
template <typename Work>
void WalkKeys(CSequenceBaseTrack* first, int32_t kind, Work&& work)
{
    // Sub-tracks, masks and nested sequences deeper than the stack holds would overflow it: the
    // levels past the room left are not walked.
    if (!Thread_StackHasRoom(Sequence_kStackReserve)) return;
    // The work may run events that raise script errors: the stack is popped on every way out.
    struct StackRestore {
        int32_t count = Sequence_TrackStackCount();
        ~StackRestore()
        {
            while (Sequence_TrackStackCount() > count) Sequence_TrackStackPop();
        }
    } restore;
    for (CSequenceBaseTrack* t = first; t; t = t->nextSibling) {
        Sequence_TrackStackPush(t);
        if (t->trackType == kind && t->keyStore) {
            for (Keyframe* k : t->keyStore->keyframes) {
                if (!k) continue;
                Sequence_TrackStackPush(k);
                for (auto& [c, key] : k->channels) {
                    if (!key) continue;
                    // Audio keys name a sound and instance keys an object; -1 means the key names
                    // nothing, so no path is built for it.
                    const int32_t first = kind == TRACK_AUDIO ? static_cast<CAudioTrackKey*>(key)->soundIndex
                                                              : static_cast<CInstanceTrackKey*>(key)->objectIndex;
                    if (first == -1) continue;
                    // The path handed to the work ends in track, keyframe and key, so two keys of
                    // one keyframe get separate states. A nested sequence puts its track,
                    // keyframe, key and the sequence itself in front.
                    Sequence_TrackStackPush(key);
                    work(key);
                    Sequence_TrackStackPop();
                }
                Sequence_TrackStackPop();
            }
        } else if (t->trackType == TRACK_CLIPMASK) {
            WalkKeys(t->maskTrack, kind, work);
            WalkKeys(t->subjectTrack, kind, work);
        } else if (t->trackType == TRACK_SEQUENCE && t->keyStore) {
            for (Keyframe* k : t->keyStore->keyframes) {
                if (!k) continue;
                Sequence_TrackStackPush(k);
                for (auto& [c, key] : k->channels) {
                    if (!key) continue;
                    CSequence* s = CSequenceManager::GetSequence(static_cast<CSequenceTrackKey*>(key)->sequence);
                    Sequence_TrackStackPush(key);
                    // Key positions add up along the way: a nested sequence placed at 30 whose own
                    // key lies at 10 gives a start of 40. With an empty list the sum begins at 0.
                    const float start = (g_walkStarts.empty() ? 0.0f : g_walkStarts.back().second) + k->key;
                    if (s && WalkEnters(s, start)) {
                        Sequence_TrackStackPush(s);
                        g_walkStarts.push_back({s, start});
                        struct PopStart {
                            // Popping in a destructor keeps the list right when the work leaves by
                            // an exception; a leftover entry would make later walks refuse
                            // sequences.
                            ~PopStart() { g_walkStarts.pop_back(); }
                        } popStart;
                        WalkKeys(s->firstTrack, kind, work);
                        Sequence_TrackStackPop();
                    }
                    Sequence_TrackStackPop();
                }
                Sequence_TrackStackPop();
            }
        }
        // Children are walked for each kind of track, with their parent still on the stack.
        WalkKeys(t->firstChild, kind, work);
        Sequence_TrackStackPop();
    }
}

// The played sequence starts the walk's list at 0 while its own tracks are walked.
struct WalkFrom {
    bool pushed = false;
    WalkFrom(const CSequence* played, const CSequenceBaseTrack* first)
    {
        // Just the outermost walk over the sequence's own track list adds this entry. Without it
        // the played sequence would not count as entered, and one more level of self-placement
        // would pass.
        if (g_walkStarts.empty() && played && played->firstTrack == first) {
            g_walkStarts.push_back({played, 0.0f});
            pushed = true;
        }
    }
    ~WalkFrom()
    {
        if (pushed) g_walkStarts.pop_back();
    }
};

}  // namespace

// Gives each reachable audio key its own emitter, stored under the key's path with no voice yet.
// Paths that already have a state are left alone, so the pass can be repeated.
void CSequenceInstance::CreateAudioEmitters(CSequenceBaseTrack* first)
{
    WalkFrom from(Sequence(), first);
    WalkKeys(first, TRACK_AUDIO, [this](CTrackKeyBase*) {
        TrackPath path = Sequence_TrackStackCopy();
        if (audioTrackStates.FindByHash(path) >= 0) return;
        const int32_t e = Audio_EmitterCreate();
        if (e >= 0 && Audio_EmitterExists(e)) audioTrackStates.Insert(path, AudioTrackState{-1, 1, e});
    });
}

// For keys that match the filter (-3 matches all) this just records the replacement and creates
// nothing. For the other keys it creates the missing instances, including those whose recorded
// override object has no instance yet.
void CSequenceInstance::SetupInstanceTracks(CSequenceBaseTrack* first, int32_t filter, int32_t replacement, int32_t layerId)
{
    WalkFrom from(Sequence(), first);
    WalkKeys(first, TRACK_INSTANCE, [&](CTrackKeyBase* k) {
        auto* key = static_cast<CInstanceTrackKey*>(k);
        TrackPath path = Sequence_TrackStackCopy();
        const int32_t found = instanceTrackStates.Find(path);
        if (filter == -3 || filter == key->objectIndex) {
            if (found >= 0) {
                const InstanceTrackState& old = instanceTrackStates.At(found).value;
                if (old.owned && old.instanceId >= 0)
                    if (CInstance* inst = Instance_Find(old.instanceId)) Instance_Destroy(inst, inst, -1, true);
                instanceTrackStates.Remove(path);
            }
            InstanceTrackState s;
            s.trackKey = key;
            // Below 10000 the number is an object to create later, and the instance will belong to
            // the sequence: 12 is object 12. From 10000 on, as in 100005, it is the id of an
            // existing instance, which is not marked as owned here.
            if (replacement < 10000) {
                s.overrideObject = replacement;
                s.owned = true;
            } else {
                s.instanceId = replacement;
            }
            instanceTrackStates.Insert(path, s);
            return;
        }
        auto create = [&](int32_t object) -> CInstance* {
            // A key naming no object gets no instance and the pass goes on: the creation's
            // runtime error, raised inside the tick, would end the game.
            if (!Object_Find(object)) {
                DebugConsole_Printf("Creating instance for non-existing object: %d\n", object);
                return nullptr;
            }
            if (layerId == -1) return Command_InstanceCreateDepth(object, 0, 0, 0, this, nullptr);
            return Command_InstanceCreateLayer(object, 0, 0, layerId, this, nullptr);
        };
        if (found < 0) {
            if (CInstance* inst = create(key->objectIndex)) instanceTrackStates.Insert(path, InstanceTrackState{key, -1, inst->id, true});
        } else if (instanceTrackStates.At(found).value.overrideObject != -1 && instanceTrackStates.At(found).value.instanceId == -1) {
            // The creation may run events that change the map: the slot is looked up again.
            if (CInstance* inst = create(instanceTrackStates.At(found).value.overrideObject)) {
                const int32_t again = instanceTrackStates.Find(path);
                if (again >= 0) instanceTrackStates.At(again).value.instanceId = inst->id;
            }
        }
    });
}

// Brings the head back into the sequence after a step. finished is recomputed on each call, while
// wrapped is set but not cleared, so the caller must start it at false. A null sequence leaves all
// four values as they were.
void CSequenceInstance::WrapHeadPosition(const CSequence* s, float& head, float& direction, bool& finished, bool& wrapped)
{
    if (!s) return;
    finished = false;
    const float L = s->length;
    switch (s->playbackMode) {
    case 0:
        if (head <= 0) {
            head = 0;
            // The end counts as reached only when the head moves outwards; a head at 0 that is
            // about to play forwards goes on.
            if (direction < 0) finished = wrapped = true;
        } else if (head >= L) {
            head = L;
            if (direction > 0) finished = wrapped = true;
        }
        break;
    case 1:
        if (head < 0 || head >= L) {
            wrapped = true;
            // With a length of 60, a head at 65 continues at 5.
            head = WrapF(head, L);
        }
        break;
    case 2:
        if (head < 0 || head >= L) {
            if (head < 0) head = -head;
            const float r = WrapF(head, L);
            // The number of whole lengths passed decides the direction: with length 60, a head at
            // 65 gives 1 and turns back to 55, a head at 130 gives 2 and runs forwards from 10. A
            // length of zero skips the division.
            const int64_t q = L != 0 ? static_cast<int64_t>(head / L) : 0;
            if (q & 1) {
                head = L - r;
                direction = -1;
            } else {
                head = r;
                direction = 1;
            }
            wrapped = true;
        }
        break;
    default: break;
    }
}

// ---- the instance table ------------------------------------------------------------------------

namespace CSequenceManager {

// Takes the first free slot, doubling the table (1, 2, 4, 8) when it is full, so the loop below
// finds one. The id is set before the collector is told of the object.
CSequenceInstance* NewInstance()
{
    CSequenceInstance* s = new CSequenceInstance();
    if (g_instanceCount == static_cast<int32_t>(g_instances.size()))
        g_instances.resize(g_instances.empty() ? 1 : g_instances.size() * 2, nullptr);
    for (size_t i = 0; i < g_instances.size(); ++i) {
        if (g_instances[i]) continue;
        g_instances[i] = s;
        s->id = static_cast<int32_t>(i);
        ++g_instanceCount;
        GCObjectContainer_Add(s);
        return s;
    }
    return s;
}

CSequenceInstance* GetInstance(int32_t id)
{
    if (id < 0 || id >= static_cast<int32_t>(g_instances.size())) return nullptr;
    return g_instances[static_cast<size_t>(id)];
}

int32_t InstanceCount() { return g_instanceCount; }

// Lets go of what the sequence instance drives before it leaves the table, and hands it over to
// the collector last, after its final use here.
void FreeInstance(CSequenceInstance* s)
{
    if (!s) return;
    s->FreeInstanceTracks();
    s->audioTrackStates.ForEach([](const TrackPath&, AudioTrackState& a) {
        if (a.emitter >= 0 && Audio_EmitterExists(a.emitter)) {
            if (a.voice != -1) Audio_StopSound(a.voice);
            Audio_EmitterFree(a.emitter);
            a.voice = a.emitter = -1;
        }
    });
    for (auto& [track, ps] : s->particleSystems)
        if (ps != -1) ParticleSystem_Destroy(ps);
    s->particleSystems.clear();
    s->particleKeys.clear();
    for (CSequenceInstance*& slot : g_instances)
        if (slot == s) {
            slot = nullptr;
            --g_instanceCount;
            break;
        }
    GCObjectContainer_Remove(s);
}

// Destroys the particle systems while the sequence instances themselves stay in the table. Both
// maps are emptied together so that neither refers to a destroyed system.
void DropParticleSystems()
{
    for (CSequenceInstance* s : g_instances) {
        if (!s) continue;
        for (auto& [track, ps] : s->particleSystems)
            if (ps != -1) ParticleSystem_Destroy(ps);
        s->particleSystems.clear();
        s->particleKeys.clear();
    }
}

void ClearInstances()
{
    std::vector<CSequenceInstance*> all;
    // The table is already empty when the objects are given up, so a lookup made meanwhile finds
    // none of them. FreeInstance is not called for them.
    all.swap(g_instances);
    g_instanceCount = 0;
    for (CSequenceInstance* s : all)
        if (s) GCObjectContainer_Remove(s);
}

}  // namespace CSequenceManager
