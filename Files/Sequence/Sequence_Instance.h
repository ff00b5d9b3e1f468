// Playing sequences: evaluation nodes, sequence instances with their per-track state, the
// per-frame update of sequence layer elements, track evaluation, and the events, moments and
// broadcast messages a playing sequence raises.
#pragma once

#include <cstdint>
#include <map>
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
    // Per-track state, keyed by the whole path to the key (two paths with equal hashes never
    // share a state).
    std::map<TrackPath, AudioTrackState> audioTrackStates;
    std::map<TrackPath, InstanceTrackState> instanceTrackStates;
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
