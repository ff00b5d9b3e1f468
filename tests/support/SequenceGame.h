// Steps shared by runner games that play sequences: the room that holds the probe and a layer of
// sequence elements, the frame counter and the steps run at a given frame, the particle assets a
// particle track names, images of one colour, and struct properties read, written and guarded
// by a try block in bytecode.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/DataFileWriter_Sequences.h"
#include "tests/support/RunnerGame.h"

namespace rungame {

// A 64 x 64 room (and window) named name: the instance layer "Probe" (depth -100) with the
// instances, and the asset layer "Seqs" (depth 0) with the sequence elements. It becomes the
// game's only room and is returned for further changes.
datafile::RoomSpec& SequenceRoom(Game& g, const std::string& name, std::vector<datafile::LayerSequenceSpec> sequences,
                                 std::vector<datafile::RoomInstanceSpec> instances = {{.objectIndex = 0, .id = 100001}});

// global.frame = global.frame + 1.
void CountFrame(VMAssembler& a);
// Runs body when global.frame equals n.
void AtFrame(VMAssembler& a, int n, const std::function<void(VMAssembler&)>& body);
// Branches to skip unless global.<name> == value.
void IfGlobalIs(VMAssembler& a, const std::string& name, double value, int skip);

// The emitter "em_track" (a stream of one particle a frame) and the system "ps_track" that holds
// it: particle system asset 0 for particle-track keys.
void ParticleTrackAssets(datafile::DataFileWriter& w);
// A particle track named "sparks" with the keyframes.
datafile::TrackSpec SparksTrack(std::vector<datafile::KeyframeSpec> keyframes);

// RGBA bytes of a w x h image of one colour (red in the low byte), opaque.
std::vector<uint8_t> SolidImage(int w, int h, uint32_t rgb);

// self.var.member
Push M(const std::string& var, const std::string& member);
// self.var.member = value
void SetM(VMAssembler& a, const std::string& var, const std::string& member, const Push& value);
// An array literal of the items.
Push Arr(const std::vector<Push>& items);
// Runs body inside a try block; an error it raises is caught and printed as "<label> err
// <message>" (the body's remaining steps are skipped).
void Caught(VMAssembler& a, const std::string& label, const std::function<void(VMAssembler&)>& body);

}  // namespace rungame
