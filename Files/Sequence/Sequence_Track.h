// Tracks: the fifteen kinds, their key stores, tags (link, invisible, disabled), sub-tracks,
// curves embedded in a track, the built-in parameter a parameter track drives, and the registry
// of tracks by id.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Files/Sequence/AnimCurve.h"
#include "Files/Sequence/Sequence_Keyframe.h"

enum SequenceTrackType : int32_t {
    TRACK_GRAPHIC = 1,
    TRACK_AUDIO = 2,
    TRACK_REAL = 3,
    TRACK_COLOUR = 4,
    TRACK_BOOL = 5,
    TRACK_STRING = 6,
    TRACK_SEQUENCE = 7,
    TRACK_CLIPMASK = 8,
    TRACK_CLIPMASK_MASK = 9,
    TRACK_CLIPMASK_SUBJECT = 10,
    TRACK_GROUP = 11,
    TRACK_SPRITEFRAMES = 13,
    TRACK_INSTANCE = 14,
    TRACK_TEXT = 17,
    TRACK_PARTICLE = 18,
};

// Built-in parameters (also bit positions of an evaluation node's parameter masks).
enum SequenceParameter : int32_t {
    PARAM_NONE = 0,
    PARAM_GAIN = 5,
    PARAM_PITCH = 6,
    PARAM_FALLOFF = 7,
    PARAM_ROTATION = 8,
    PARAM_BLEND_ADD = 9,
    PARAM_BLEND_MULTIPLY = 10,
    PARAM_MASK = 12,
    PARAM_SUBJECT = 13,
    PARAM_POSITION = 14,
    PARAM_SCALE = 15,
    PARAM_ORIGIN = 16,
    PARAM_IMAGE_SPEED = 17,
    PARAM_IMAGE_INDEX = 18,
    PARAM_FRAME_SIZE = 20,
    PARAM_CHARACTER_SPACING = 21,
    PARAM_LINE_SPACING = 22,
    PARAM_PARAGRAPH_SPACING = 23,
};

// Whether a number names a track kind.
bool SequenceTrack_TypeValid(int32_t type);
// The track kind of a model name compared from its third character ("KSRealTrack" -> 3); 0 none.
int32_t SequenceTrack_TypeFromModelName(const char* modelName);
// The key kind of a track kind (0 for the kinds without keys).
int32_t SequenceTrack_KeyKind(int32_t type);
// The built-in parameter a track name selects (compared without regard to case).
int32_t SequenceTrack_ParameterFromName(const char* name);

class CSequence;

struct TrackTags {
    bool link = false, invisible = false, disable = false;
    int32_t linkedTrackId = -1;
    class CSequenceBaseTrack* linkedTrack = nullptr;  // cached on first resolution
};

class CSequenceBaseTrack : public CSequenceBaseClass {
public:
    int32_t trackId;
    int32_t trackType = 0;
    std::string name;
    bool hasName = false;
    int32_t builtinParameter = 0;
    int32_t traits = 0;
    bool holdsParameter = false;
    std::vector<CAnimCurve*> ownedCurves;
    CSequenceBaseTrack* parent = nullptr;
    CSequence* ownerSequence = nullptr;  // the sequence whose top-level list holds the track
    CSequenceBaseTrack* firstChild = nullptr;
    CSequenceBaseTrack* lastChild = nullptr;
    CSequenceBaseTrack* nextSibling = nullptr;
    CSequenceBaseTrack* prevSibling = nullptr;
    TrackTags tags;
    CKeyFrameStore* keyStore = nullptr;  // kinds with keys
    // Clip masks.
    CSequenceBaseTrack* maskTrack = nullptr;
    CSequenceBaseTrack* subjectTrack = nullptr;
    // Real and colour tracks: interpolation (0 hold, 1 linear) and the per-channel point caches
    // (points held by value; -1 stamp: never cached).
    int32_t interpolation = 0;
    std::vector<std::vector<CurveSample>> channelPoints;
    std::vector<bool> channelCached;
    SequenceStamp cacheStoreStamp = -1;
    SequenceStamp cacheCheckedAt = -1;

    // Constructs a track of a kind (with its store and interface); null for a number that is no
    // track kind.
    static CSequenceBaseTrack* Create(int32_t type);

    bool Mark(uint32_t* bitmap, int limit) override;
    void Free(bool keepMap) override;
    void DetachWeakRefs() override;

    CKeyFrameStore* GetKeyframeStore() const { return keyStore; }
    // The linked track (resolved through the id map and cached), or null.
    CSequenceBaseTrack* GetLinkedTrack();
    // The end of the link chain: the track whose store this track's keys live in. A chain that
    // runs in a circle stops at the last track before one is met again.
    CSequenceBaseTrack* GetLinkRoot();
    // The store this track's keys are read from and loaded into: the link root's when it holds
    // keys of this track's kind (or this track has no kind of keys), else the track's own; null
    // when the chain ends at a track without a store.
    CKeyFrameStore* GetKeyStore();
    int32_t GetKeyCount() { CKeyFrameStore* s = GetKeyStore(); return s ? s->GetKeyCount() : 0; }
    bool IsEnabled() const { return !tags.disable; }
    bool IsVisible() const { return !tags.invisible; }
    bool IsParameterTrack() const { return trackType == TRACK_REAL || trackType == TRACK_COLOUR; }
    CAnimCurve* FindOwnedCurve(int32_t curveIndex) const;
    void SetBuiltinParameterFromName() { builtinParameter = hasName ? SequenceTrack_ParameterFromName(name.c_str()) : 0; }
    // Puts a sub-track at the front of this track's list, taking it out of the list that held it.
    void AddChildFront(CSequenceBaseTrack* child);
    // Takes the track out of the list that holds it (a track's sub-tracks or a sequence's tracks).
    void Unlink();
    // Empties the sub-track list; the tracks it held belong to no list afterwards.
    void ClearChildren();
    // Takes every track of the sibling chain starting at first out of it (owner, parent and
    // links cleared); the caller empties the list's ends.
    static void DetachChain(CSequenceBaseTrack* first);
    // Whether target is this track or can be reached from it through sub-tracks, masks and
    // subjects.
    bool Reaches(const CSequenceBaseTrack* target) const;
    void ReleaseOwnedCurves();
    const char* Name() const { return hasName ? name.c_str() : nullptr; }

private:
    explicit CSequenceBaseTrack(int32_t type);
};

// The track with an id, or null.
CSequenceBaseTrack* SequenceTrack_Find(int32_t trackId);
int32_t SequenceTrack_NextId();
