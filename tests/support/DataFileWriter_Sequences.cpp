// The animation-curve and sequence chunks of a test data file.
#include "tests/support/DataFileWriter_Sequences.h"

#include <cstring>

namespace datafile {

// Builds key records from plain values and writes curves and sequences around them. The key
// helpers return lists of words and texts, which Keyframes writes out in order without knowing the
// key's kind. Track calls itself for child tracks, and WriteSequenceRecord joins tracks, messages,
// events and moments into one record. Curves in ACRV, in tracks and in keys share the same channel
// layout. The two chunk functions reserve a zeroed offset table and fill each slot when its record
// begins, as record lengths vary.
KeyField KeyField::F(float v)
{
    uint32_t u;
    std::memcpy(&u, &v, 4);
    return {Word, u, {}};
}

KeySpec GraphicKey(int32_t sprite, int32_t channel) { return {channel, {KeyField::I(sprite)}, {}}; }
KeySpec AudioKey(int32_t sound, int32_t emitter, int32_t mode, int32_t channel)
{
    return {channel, {KeyField::I(sound), KeyField::I(emitter), KeyField::I(mode)}, {}};
}
// The middle word is 0 when the key names a curve by index and 1 when the curve record itself
// follows, as in RealKeyWithCurve.
KeySpec RealKey(float value, int32_t curveIndex, int32_t channel)
{
    return {channel, {KeyField::F(value), KeyField::I(0), KeyField::I(curveIndex)}, {}};
}
KeySpec RealKeyWithCurve(float value, CurveSpec curve, int32_t channel)
{
    return {channel, {KeyField::F(value), KeyField::I(1), KeyField::I(-1)}, std::move(curve)};
}
KeySpec ColourKey(uint32_t colour, int32_t curveIndex, int32_t channel)
{
    return {channel, {KeyField::I(static_cast<int32_t>(colour)), KeyField::I(0), KeyField::I(curveIndex)}, {}};
}
KeySpec WordKey(int32_t value, int32_t channel) { return {channel, {KeyField::I(value)}, {}}; }
KeySpec StringKey(const std::string& text, int32_t channel)
{
    return {channel, {text.empty() ? KeyField::None() : KeyField::S(text)}, {}};
}
KeySpec TextKey(const std::string& text, int32_t wrap, int32_t alignment, int32_t font, int32_t channel)
{
    return {channel,
            {text.empty() ? KeyField::None() : KeyField::S(text), KeyField::I(wrap), KeyField::I(alignment), KeyField::I(font)},
            {}};
}
// The count includes empty messages, and each of those still takes a word, so later messages keep
// their positions.
KeySpec MessageKey(const std::vector<std::string>& messages, int32_t channel)
{
    KeySpec k{channel, {KeyField::I(static_cast<int32_t>(messages.size()))}, {}};
    for (const std::string& m : messages) k.fields.push_back(m.empty() ? KeyField::None() : KeyField::S(m));
    return k;
}
// Same layout as a MessageKey with one message; the count stays 1 even when the function is empty.
KeySpec MomentKey(const std::string& function, int32_t channel)
{
    return {channel, {KeyField::I(1), function.empty() ? KeyField::None() : KeyField::S(function)}, {}};
}

namespace {

void Name(ChunkWriter& c, const std::string& name)
{
    if (name.empty()) c.U32(0);
    else c.Str(name);
}

void Channels(ChunkWriter& c, const CurveSpec& curve)
{
    // INT32_MIN means "use the real size", which leaves 0 and -1 free as deliberate wrong counts.
    // An override changes the count word alone: two channels with an override of 5 write 5, then
    // two channels.
    c.I32(curve.channelCountOverride != INT32_MIN ? curve.channelCountOverride : static_cast<int32_t>(curve.channels.size()));
    for (const CurveChannelSpec& ch : curve.channels) {
        Name(c, ch.name);
        c.I32(ch.type).I32(ch.iterations);
        c.I32(ch.pointCountOverride != INT32_MIN ? ch.pointCountOverride : static_cast<int32_t>(ch.points.size()));
        for (const CurvePointSpec& p : ch.points) c.F32(p.posx).F32(p.value).F32(p.inX).F32(p.inY).F32(p.outX).F32(p.outY);
    }
}

// Also writes a sequence's messages and moments, which pass INT32_MIN because they have no count
// override.
void Keyframes(ChunkWriter& c, const std::vector<KeyframeSpec>& list, int32_t countOverride)
{
    c.I32(countOverride != INT32_MIN ? countOverride : static_cast<int32_t>(list.size()));
    for (const KeyframeSpec& k : list) {
        c.F32(k.key).F32(k.length).I32(k.stretch).I32(k.disabled);
        c.I32(k.channelCountOverride != INT32_MIN ? k.channelCountOverride : static_cast<int32_t>(k.keys.size()));
        for (const KeySpec& key : k.keys) {
            c.I32(key.channel);
            for (const KeyField& f : key.fields) {
                // A NoText field takes the other branch and writes its word, which None() sets to
                // 0.
                if (f.kind == KeyField::Text) c.Str(f.text);
                else c.U32(f.word);
            }
            // The curve has to come straight after the key's own fields, before the next key.
            if (key.curve) WriteEmbeddedCurve(c, *key.curve);
        }
    }
}

// Children are written in full, with their own keyframes, before the parent's keyframe list, so
// the order is depth first.
void Track(ChunkWriter& c, const TrackSpec& t)
{
    Name(c, t.model);
    Name(c, t.name);
    c.I32(t.builtinParameter).I32(t.traits).I32(t.holdsParameter);
    auto count = [](int32_t given, size_t real) { return given != INT32_MIN ? given : static_cast<int32_t>(real); };
    c.I32(count(t.tagCountOverride, t.tags.size())).I32(count(t.resourceCountOverride, t.ownedCurves.size()));
    c.I32(count(t.childCountOverride, t.children.size()));
    for (const auto& [kind, linked] : t.tags) {
        c.U32(kind);
        // Tags of other kinds are a single word; their second value is dropped.
        if (kind == 0) c.I32(linked);
    }
    for (const CurveSpec& curve : t.ownedCurves) {
        c.Str("KSAnimCurve");
        WriteEmbeddedCurve(c, curve);
    }
    for (const TrackSpec& child : t.children) Track(c, child);
    // Leaves out the count as well, so such a track ends after its children rather than with an
    // empty list.
    if (!t.hasKeyframeList) return;
    c.Align(4);
    // The first two characters are skipped, so any two-letter prefix matches. The size test comes
    // first because substr throws when the start lies past the end of a shorter name.
    if (t.model.size() > 2 && (t.model.substr(2) == "RealTrack" || t.model.substr(2) == "ColourTrack")) c.I32(t.interpolation);
    Keyframes(c, t.keyframes, t.keyframeCountOverride);
}

}  // namespace

// Unlike an ACRV record this has no name word, so a name set on the curve is not written.
void WriteEmbeddedCurve(ChunkWriter& c, const CurveSpec& curve)
{
    c.U32(0);
    Channels(c, curve);
}

ChunkWriter& CurveChunk(DataFileWriter& w, const std::vector<CurveSpec>& curves)
{
    ChunkWriter& c = w.Chunk("ACRV");
    c.U32(1).U32(static_cast<uint32_t>(curves.size()));
    const uint32_t table = c.Size();
    for (size_t i = 0; i < curves.size(); ++i) c.U32(0);
    for (size_t i = 0; i < curves.size(); ++i) {
        // The slot is filled before the record is written, while the current position is still the
        // record's start.
        c.RefAt(table + 4 * static_cast<uint32_t>(i), c.Here());
        Name(c, curves[i].name);
        c.U32(0);
        Channels(c, curves[i]);
    }
    return c;
}

ChunkWriter& SequenceChunk(DataFileWriter& w, const std::vector<SequenceSpec>& sequences)
{
    ChunkWriter& c = w.Chunk("SEQN");
    c.U32(1).U32(static_cast<uint32_t>(sequences.size()));
    const uint32_t table = c.Size();
    for (size_t i = 0; i < sequences.size(); ++i) c.U32(0);
    for (size_t i = 0; i < sequences.size(); ++i) {
        c.RefAt(table + 4 * static_cast<uint32_t>(i), c.Here());
        WriteSequenceRecord(c, sequences[i]);
    }
    return c;
}

void WriteSequenceRecord(ChunkWriter& c, const SequenceSpec& s)
{
    Name(c, s.name);
    c.I32(s.playbackMode).F32(s.playbackSpeed).I32(s.playbackSpeedType).F32(s.length);
    c.I32(s.xorigin).I32(s.yorigin).F32(s.volume);
    Keyframes(c, s.messages, INT32_MIN);
    c.I32(s.trackCountOverride != INT32_MIN ? s.trackCountOverride : static_cast<int32_t>(s.tracks.size()));
    for (const TrackSpec& t : s.tracks) Track(c, t);
    c.I32(s.functionCountOverride != INT32_MIN ? s.functionCountOverride : static_cast<int32_t>(s.eventFunctions.size()));
    for (const auto& [event, fn] : s.eventFunctions) {
        c.I32(event);
        Name(c, fn);
    }
    Keyframes(c, s.moments, INT32_MIN);
}

}  // namespace datafile
