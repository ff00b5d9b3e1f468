// A sprite's own sequence: reading it from a sprite entry, the frame its sprite-frames track
// shows at a head position, the image animation of instances and sprite layer elements whose
// sprite carries one, and the broadcast messages of sprites ("sprite event").
#pragma once

#include <cstddef>
#include <cstdint>

class CInstance;
class CSequence;
class CSequenceBaseTrack;
struct CLayerSpriteElement;

// Reads the sequence record that starts 4 bytes after offset (the word there is not read) into a
// new sequence kept alive by the collector's permanent set. Such a sequence is not in the
// sequence table. Null with *why set when the record does not fit the file.
CSequence* Sequence_LoadSpriteSequence(const uint8_t* file, size_t size, uint32_t offset, const char** why);
// Hands a sprite's sequence back to the collector (nothing for null).
void Sequence_ReleaseSpriteSequence(CSequence* sequence);

// The track that drives a sprite's frames: the sequence's first track when it is a sprite-frames
// track, else null.
CSequenceBaseTrack* Sequence_SpriteFramesTrack(const CSequence* sequence);
// The image index the sprite-frames track shows at head position x: linear from the covering
// key's image index towards the next key's, -1 when no key covers x (the track's own keys).
float Sequence_SpriteFrameAt(CSequenceBaseTrack* track, float x);
// The image index of the key that holds x (a head at the end takes the last key), -1 when none.
int32_t Sequence_SpriteKeyFrameAt(CSequenceBaseTrack* track, float x, float length);

// Appends the sequence's broadcast-message keyframes met between previous and position to the
// sprite message list, broadcast by Sequence_DispatchSpriteMessages with "sprite event".
void Sequence_GatherSpriteMessages(CSequence* sequence, int32_t id, double fps, float speedScale, float direction,
                                   float previous, float position);
// Appends the sequence's moment keyframes met between previous and position, to be fired (after
// the sprite messages) for the instance of instanceId, or (instanceId -1) for the sprite layer
// element elementId with the global object as self. A moment fires only while the instance or the
// element still shows a sprite carrying that sequence.
void Sequence_GatherSpriteMoments(CSequence* sequence, int32_t instanceId, int32_t elementId, double fps, float speedScale,
                                  float direction, float previous, float position);
// Broadcasts the gathered sprite messages, then fires the gathered sprite moments.
void Sequence_DispatchSpriteMessages();
int32_t Sequence_SpriteMomentCount();
void Sequence_ResetBroadcastCount();
int32_t Sequence_SpriteMessageCount();

// The image step of an instance whose sprite carries a sequence: moves the instance's head,
// wraps it by the sequence's mode, takes image_index from the sprite-frames track, gathers the
// passed messages and performs Animation End on a wrap. False (nothing done) for other sprites.
bool Sequence_AnimateInstanceImage(CInstance* instance);
// The same for a sprite layer element (its head is m_frameTime); false for other sprites.
bool Sequence_UpdateSpriteElement(CLayerSpriteElement* element, double fps);
