// Sequences: the CSequence asset (playback settings, tracks, broadcast-message and moment
// keyframes, event functions), the sequence manager's tables, the track stack and the SEQN chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Files/Sequence/Sequence_Track.h"

struct SeqReader;

// Event numbers of the sequence's event functions.
extern const char* const SequenceEventNames[7];

class CSequence : public CSequenceBaseClass {
public:
    int32_t index = 0;
    std::string name;
    bool hasName = false;
    int32_t playbackMode = 0;        // 0 once, 1 loop, 2 ping-pong
    float playbackSpeed = 30.0f;
    int32_t playbackSpeedType = 0;   // 0 frames per second, else frames per game frame
    float length = 0;
    float xOrigin = 0, yOrigin = 0;
    float volume = 1.0f;
    bool fromDataFile = false;
    CKeyFrameStore* messageEventKeyframes = nullptr;
    CKeyFrameStore* momentKeyframes = nullptr;
    CSequenceBaseTrack* firstTrack = nullptr;
    CSequenceBaseTrack* lastTrack = nullptr;
    std::map<int32_t, int32_t> eventFunctions;  // event number -> function id

    CSequence();
    bool Mark(uint32_t* bitmap, int limit) override;
    const char* Name() const { return hasName ? name.c_str() : nullptr; }
    // Puts a track at the front of the list, taking it out of the list that held it.
    void AddTrackFront(CSequenceBaseTrack* track);
    // Empties the track list; the tracks it held belong to no list afterwards.
    void ClearTracks();
    // Fills the sequence from a SequenceRecord at the reader's cursor; false (reader failed) on a
    // record that does not fit the file.
    bool LoadFromData(SeqReader& r);
    // The distinct object indices of the instance-track keys, in order of discovery.
    std::vector<int32_t> GetObjects() const;
};

class CRoom;

namespace CSequenceManager {
// A new sequence registered in the lowest free slot.
CSequence* NewSequence();
CSequence* GetSequence(int32_t index);
bool ContainsSequence(const CSequence* sequence);
void RemoveSequence(CSequence* sequence);
CSequence* FindSequenceByName(const char* name);
int32_t SequenceCapacity();
int32_t SequenceCount();
// Binds event functions and moment functions after loading.
bool PrepareAll();
// A room's sequences from its data: for a non-empty list a static layer "Sequence" at depth 0
// with one (not yet live) sequence element per index that names a sequence; other indices are
// skipped.
void AddSequencesToRoom(CRoom* room, const int32_t* indices, int32_t count);
// Hands every sequence and instance back to the collector and empties the tables.
void Clear();
}  // namespace CSequenceManager

// Binds a moment key's function (found by its name) to its "event" variable once; nothing for a
// key already bound.
class CMomentEventKey;
void Sequence_BindMoment(CMomentEventKey* key);

// The sequence instance that drives an instance (its link, with the collector's write barrier;
// null clears it), and the link read back: null when none or when that sequence instance has
// left the manager's table.
class CInstance;
class CSequenceInstance;
void Sequence_SetDrivingInstance(CInstance* instance, ZKObjectBase* sequenceInstance);
CSequenceInstance* Sequence_DrivingInstance(const CInstance* instance);

bool Sequence_Exists(int32_t index);
int32_t Sequence_Find(const char* name);
const char* Sequence_Name(int32_t index);

// The track stack: the path of objects under evaluation.
void Sequence_TrackStackPush(ZKObjectBase* object);
void Sequence_TrackStackPop();
int32_t Sequence_TrackStackCount();
ZKObjectBase* const* Sequence_TrackStackItems();

// The SEQN chunk; false with a reason in *why when a record does not fit the file.
bool SEQN_Load(const uint8_t* body, uint32_t size, const uint8_t* file, size_t fileSize, const char** why);
// Reads one track record (recursively with its sub-tracks); null when the reader failed.
CSequenceBaseTrack* Sequence_LoadTrack(SeqReader& r);
// Empties the sequence and curve tables (shutdown, restart).
void Sequence_FreeAll();
