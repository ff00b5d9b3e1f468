// Playing sequences: evaluation nodes, sequence instances with their per-track state, the
// per-frame update of sequence layer elements, track evaluation, and the events, moments and
// broadcast messages a playing sequence raises.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "Files/Sequence/Sequence.h"

struct CLayerSequenceElement;
class CRoom;

// The result of evaluating one track at the head: transform, colour, audio and image values and
// what the track shows.
class TrackEvalNode : public CSequenceBaseClass {
public:
    CSequenceBaseTrack* track = nullptr;
    float matrix[16] = {};
    float lastHeadPosition = -1.0f;
    uint8_t explicitFlags = 0;  // 0x1 xorigin, 0x2 yorigin, 0x4 imagespeed, 0x8 imageindex given
    uint32_t heldParams = 0;
    uint32_t paramFlags = 0;
    float posx = 0, posy = 0, rotation = 0, scalex = 1, scaley = 1;
    float colormultiply[4] = {1, 1, 1, 1};  // red, green, blue, alpha
    float coloradd[4] = {0, 0, 0, 0};
    float xorigin = 0, yorigin = 0;
    float gain = 1, pitch = 1, falloff = 0;
    float imageindex = 0, imagespeed = 1, imagePosition = 0;
    // What the track shows, by its kind.
    int32_t spriteIndex = 0;
    int32_t emitterIndex = 0, soundIndex = 0;
    CSequence* sequence = nullptr;
    int32_t sequenceID = 0;
    int32_t instanceID = 0;
    float frameSizeX = 0, frameSizeY = 0, characterSpacing = 0, lineSpacing = 0, paragraphSpacing = 0;
    TrackEvalNode* next = nullptr;
    TrackEvalNode* parent = nullptr;
    TrackEvalNode* activeTracks = nullptr;

    TrackEvalNode();
    bool Mark(uint32_t* bitmap, int limit) override;
    // matrix = identity x T(-origin) x S x R x T(pos) of the node's values.
    void RebuildMatrix();
};

// matrix = matrix x T(-xorigin, -yorigin) x S(xscale, yscale) x Rz(angle) x T(x, y).
void Matrix_ComposeNodeTransform(float matrix[16], float x, float y, float xscale, float yscale, float angle,
                                 float xorigin, float yorigin);

// The objects leading from a played sequence to a key (a copy of the track stack).
using TrackPath = std::vector<ZKObjectBase*>;
TrackPath Sequence_TrackStackCopy();
// The stack room every recursive walk of a track tree keeps (Thread_StackHasRoom): a walk goes no
// level deeper while less is left, so a tree nested past the stack is walked as deep as it holds,
// whatever a level's frame takes.
constexpr size_t Sequence_kStackReserve = size_t(256) << 10;
// The path hash: for element i, v = the pointer's low 32 bits, d = (i + 7) mod 32, and
// h ^= (v << (31 - d)) | (v >> d).
int32_t TrackPath_Hash(const TrackPath& path);

// Open addressing with Robin Hood probing; a slot's stored hash is the path hash's low 31 bits,
// and 0 marks an empty slot.
template <typename V>
class TrackPathMap {
public:
    struct Slot {
        V value{};
        TrackPath path;
        int32_t hash = 0;
    };

    explicit TrackPathMap(int32_t initialCapacity = 8) : capacity(initialCapacity), initial(initialCapacity)
    {
        AllocSlots();
    }

    int32_t Capacity() const { return capacity; }
    int32_t Size() const { return used; }
    bool Empty() const { return used == 0; }

    // A path whose stored hash would be 0 takes 1, so it stays findable.
    static int32_t StoredHash(const TrackPath& path)
    {
        const int32_t h = TrackPath_Hash(path) & 0x7FFFFFFF;
        return h != 0 ? h : 1;
    }

    // The slot of the path, hashes and paths compared; -1 when absent.
    int32_t Find(const TrackPath& path) const { return Probe(path, true); }
    // The first slot whose stored hash equals the path's, the paths not compared.
    int32_t FindByHash(const TrackPath& path) const { return Probe(path, false); }

    Slot& At(int32_t index) { return slots[static_cast<size_t>(index)]; }

    void Insert(const TrackPath& path, const V& value)
    {
        if (used > growThreshold) {
            std::vector<Slot> old = std::move(slots);
            capacity *= 2;
            AllocSlots();
            for (Slot& s : old)
                if (s.hash != 0) Place(std::move(s));
        }
        Slot entry;
        entry.value = value;
        entry.path = path;
        entry.hash = StoredHash(path);
        Place(std::move(entry));
    }

    void Remove(const TrackPath& path)
    {
        int32_t index = FindByHash(path);
        if (index < 0) return;
        for (;;) {
            const int32_t next = (index + 1) & mask;
            if (slots[static_cast<size_t>(next)].hash == 0 || Distance(next) == 0) break;
            slots[static_cast<size_t>(index)] = std::move(slots[static_cast<size_t>(next)]);
            index = next;
        }
        slots[static_cast<size_t>(index)] = Slot{};
        --used;
    }

    void Clear()
    {
        capacity = initial;
        AllocSlots();
    }

    // The occupied slots in slot order, by index: f may run events that change the map (the
    // slot it was handed is then not to be touched again).
    template <typename F>
    void ForEach(F&& f)
    {
        for (size_t i = 0; i < slots.size(); ++i)
            if (slots[i].hash != 0) f(slots[i].path, slots[i].value);
    }

    // Iteration over the occupied slots in slot order, as (path, value) pairs of references.
    class Iterator {
    public:
        Iterator(std::vector<Slot>* s, size_t i) : slots(s), index(i) { Skip(); }
        std::pair<const TrackPath&, V&> operator*() const
        {
            Slot& slot = (*slots)[index];
            return {slot.path, slot.value};
        }
        Iterator& operator++()
        {
            ++index;
            Skip();
            return *this;
        }
        bool operator!=(const Iterator& other) const { return index != other.index; }

    private:
        void Skip()
        {
            while (index < slots->size() && (*slots)[index].hash == 0) ++index;
        }
        std::vector<Slot>* slots;
        size_t index;
    };
    Iterator begin() { return Iterator(&slots, 0); }
    Iterator end() { return Iterator(&slots, slots.size()); }

private:
    void AllocSlots()
    {
        slots.assign(static_cast<size_t>(capacity), Slot{});
        mask = capacity - 1;
        used = 0;
        growThreshold = static_cast<int32_t>(static_cast<float>(capacity) * 0.6f);
    }
    int32_t Distance(int32_t index) const
    {
        return (capacity + index - (slots[static_cast<size_t>(index)].hash & mask)) & mask;
    }
    int32_t Probe(const TrackPath& path, bool comparePaths) const
    {
        const int32_t h = StoredHash(path);
        int32_t index = h & mask;
        for (int32_t d = 0; slots[static_cast<size_t>(index)].hash != 0; ++d) {
            const Slot& s = slots[static_cast<size_t>(index)];
            if (s.hash == h && (!comparePaths || s.path == path)) return index;
            if (d > Distance(index)) break;
            index = (index + 1) & mask;
        }
        return -1;
    }
    void Place(Slot entry)
    {
        ++used;
        int32_t index = entry.hash & mask;
        for (int32_t d = 0;; ++d) {
            Slot& s = slots[static_cast<size_t>(index)];
            if (s.hash == 0) {
                s = std::move(entry);
                return;
            }
            const int32_t sd = Distance(index);
            if (sd < d) {
                std::swap(s, entry);
                d = sd;
            } else if (sd == d && s.hash == entry.hash && s.path == entry.path) {
                s = std::move(entry);
                --used;
                return;
            }
            index = (index + 1) & mask;
        }
    }

    int32_t capacity;
    int32_t initial;
    int32_t used = 0;
    int32_t mask = 0;
    int32_t growThreshold = 0;
    std::vector<Slot> slots;
};

struct AudioTrackState {
    int32_t voice = -1;
    int32_t direction = 1;
    int32_t emitter = -1;
};
struct InstanceTrackState {
    CInstanceTrackKey* trackKey = nullptr;
    int32_t overrideObject = -1;
    int32_t instanceId = -1;
    bool owned = false;
};

class CSequenceInstance : public CSequenceBaseClass {
public:
    int32_t id = -1;
    TrackEvalNode* activeTracks = nullptr;
    int32_t sequenceIndex = -1;
    float headPosition = 0, previousHeadPosition = 0, headDirection = 1;
    float speedScale = 1, volume = 1;
    bool paused = false, finished = false, started = false, wrapped = false;
    int32_t elementID = -1;
    // Per-track state by the path to the key; the audio state is looked up by hash alone.
    TrackPathMap<AudioTrackState> audioTrackStates;
    TrackPathMap<InstanceTrackState> instanceTrackStates;
    std::map<int32_t, int32_t> particleSystems;              // track id -> particle system
    std::map<int32_t, CParticleTrackKey*> particleKeys;      // track id -> key shown

    CSequenceInstance();
    bool Mark(uint32_t* bitmap, int limit) override;
    void DetachWeakRefs() override;

    CSequence* Sequence() const { return CSequenceManager::GetSequence(sequenceIndex); }
    void Play();
    void Pause();
    // Stops every voice and frees every emitter of the audio state.
    void ReleaseAudio();
    void DetachInstances();
    void FreeInstanceTracks();
    void CreateAudioEmitters(CSequenceBaseTrack* first);
    void SetupInstanceTracks(CSequenceBaseTrack* first, int32_t objectFilter, int32_t replacement, int32_t layerId);

    static void WrapHeadPosition(const CSequence* sequence, float& head, float& direction, bool& finished, bool& wrapped);
};

namespace CSequenceManager {
CSequenceInstance* NewInstance();
CSequenceInstance* GetInstance(int32_t id);
void FreeInstance(CSequenceInstance* instance);
// Hands every instance back to the collector and empties the table.
void ClearInstances();
// At room end: every instance destroys the particle systems of its particle tracks and forgets
// them (a track makes its system again when it next draws), so no track keeps a handle that
// the room change may have given to another system.
void DropParticleSystems();
int32_t InstanceCount();
// The per-frame update of one element (fromDraw: the forced update before drawing).
void UpdateElement(CLayerSequenceElement* element, bool fromDraw);
// The sequences' stage of the frame: update every element, broadcast, fire the moments.
void Tick(CRoom* room);
// Life-cycle events of one instance (0 create, 1 destroy, 12 clean up, 3 step with 0/1/2).
void PerformInstanceEvent(CSequenceInstance* instance, int32_t type, int32_t number);
// The event on every playing instance of a room (3 with 0/1/2; 7 with 75 or 76).
void PerformRoomEvent(CRoom* room, int32_t type, int32_t number);
}  // namespace CSequenceManager

// Evaluates one list of sibling tracks into nodes (see the per-frame update).
void Sequence_EvaluateTracks(CLayerSequenceElement* element, CSequence* sequence, CSequenceInstance* instance,
                             TrackEvalNode** nodeSlot, ZKObjectBase* parentObject, float matrix[16],
                             CSequenceBaseTrack* parentTrack, CSequenceBaseTrack* firstTrack, float head, float previous,
                             float direction, bool force);
// Parameter sub-tracks of a track into its node.
void Sequence_EvaluateParameterTracks(CSequenceBaseTrack* track, float head, float length, TrackEvalNode* node,
                                      uint32_t mask);

// Parameter tracks: the value of a channel at a position (false: the field stays), the packed
// colour of a colour track, and the area under a channel between two positions.
bool SequenceParameterTrack_Evaluate(CSequenceBaseTrack* track, int32_t channel, float position, float length, float* out);
bool SequenceColourTrack_Evaluate(CSequenceBaseTrack* track, float position, float length, uint32_t* out);
bool SequenceParameterTrack_Integrate(CSequenceBaseTrack* track, int32_t channel, float from, float to, float length,
                                      float* out);

// The frame's gathered lists (tests).
int32_t Sequence_MessageListCount();
int32_t Sequence_MomentListCount();

// Installs the layer hooks (element start and stop, the element built-ins' instance calls).
void SequenceInstance_InstallHooks();
