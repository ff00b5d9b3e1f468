// The animation-curve and sequence chunks of a test data file: ACRV (curves of channels of
// points) and SEQN (sequences with their tracks, keyframes, keys, events and moments).
#pragma once

#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/DataFileWriter.h"

namespace datafile {

struct CurvePointSpec {
    float posx = 0, value = 0, inX = 0, inY = 0, outX = 0, outY = 0;
};
struct CurveChannelSpec {
    std::string name;  // empty: no name
    int32_t type = 0;  // 0 linear, 1 Catmull-Rom, 2 Bezier
    int32_t iterations = 16;
    std::vector<CurvePointSpec> points;
    int32_t pointCountOverride = INT32_MIN;  // a count written in place of the real one
};
struct CurveSpec {
    std::string name;  // empty: no name (ACRV only)
    std::vector<CurveChannelSpec> channels;
    int32_t channelCountOverride = INT32_MIN;
};

// One word of a key-data record after its channel: a number, or a text reference.
struct KeyField {
    enum Kind { Word, Text, NoText } kind = Word;
    uint32_t word = 0;
    std::string text;
    static KeyField I(int32_t v) { return {Word, static_cast<uint32_t>(v), {}}; }
    static KeyField F(float v);
    static KeyField S(std::string t) { return {Text, 0, std::move(t)}; }
    static KeyField None() { return {NoText, 0, {}}; }
};
struct KeySpec {
    int32_t channel = 0;
    std::vector<KeyField> fields;
    std::optional<CurveSpec> curve;  // real and colour keys: the embedded curve record
};
// Key-data records of each kind.
KeySpec GraphicKey(int32_t sprite, int32_t channel = 0);
KeySpec AudioKey(int32_t sound, int32_t emitter = -1, int32_t mode = 0, int32_t channel = 0);
KeySpec RealKey(float value, int32_t curveIndex = -1, int32_t channel = 0);
KeySpec RealKeyWithCurve(float value, CurveSpec curve, int32_t channel = 0);
KeySpec ColourKey(uint32_t colour, int32_t curveIndex = -1, int32_t channel = 0);
KeySpec WordKey(int32_t value, int32_t channel = 0);  // bool, sequence, frames, instance, particle
KeySpec StringKey(const std::string& text, int32_t channel = 0);  // empty: no text
KeySpec TextKey(const std::string& text, int32_t wrap, int32_t alignment, int32_t font, int32_t channel = 0);
KeySpec MessageKey(const std::vector<std::string>& messages, int32_t channel = 0);
KeySpec MomentKey(const std::string& function, int32_t channel = 0);

struct KeyframeSpec {
    float key = 0, length = 1;
    bool stretch = false, disabled = false;
    std::vector<KeySpec> keys;
    int32_t channelCountOverride = INT32_MIN;
};

struct TrackSpec {
    std::string model = "KSGraphicTrack";
    std::string name;  // empty: no name
    int32_t builtinParameter = 0, traits = 0, holdsParameter = 0;
    std::vector<std::pair<uint32_t, int32_t>> tags;  // {kind, linked track id (kind 0 only)}
    std::vector<CurveSpec> ownedCurves;
    std::vector<TrackSpec> children;
    int32_t interpolation = 0;  // real and colour tracks
    std::vector<KeyframeSpec> keyframes;
    bool hasKeyframeList = true;  // false for group and clip-mask kinds
    int32_t keyframeCountOverride = INT32_MIN;
    // Counts written in place of the real ones (the lists are still written as given).
    int32_t tagCountOverride = INT32_MIN, resourceCountOverride = INT32_MIN, childCountOverride = INT32_MIN;
};

struct SequenceSpec {
    std::string name = "seq0";
    int32_t playbackMode = 0;
    float playbackSpeed = 1;
    int32_t playbackSpeedType = 1;  // frames per game frame
    float length = 60;
    int32_t xorigin = 0, yorigin = 0;
    float volume = 1;
    std::vector<KeyframeSpec> messages;
    std::vector<TrackSpec> tracks;
    std::vector<std::pair<int32_t, std::string>> eventFunctions;
    std::vector<KeyframeSpec> moments;
    int32_t trackCountOverride = INT32_MIN;
    int32_t functionCountOverride = INT32_MIN;
};

ChunkWriter& CurveChunk(DataFileWriter& w, const std::vector<CurveSpec>& curves);
// absent[i] writes offset 0 for entry i.
ChunkWriter& SequenceChunk(DataFileWriter& w, const std::vector<SequenceSpec>& sequences);
// One SequenceRecord at the chunk's current position (a sprite's own sequence, for example).
void WriteSequenceRecord(ChunkWriter& c, const SequenceSpec& s);
// The bytes of an embedded curve record (tests that read one directly).
void WriteEmbeddedCurve(ChunkWriter& c, const CurveSpec& curve);

}  // namespace datafile
