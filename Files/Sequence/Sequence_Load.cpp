// The SEQN chunk: sequence records, track records and their keyframe lists. Every count, offset
// and text is checked against the file before it is used; a record that does not fit refuses
// the data file with the reason.
#include <cstring>

#include "Files/Code/Code_Function.h"
#include "Files/Code/GC.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sequence/Sequence_Instance.h"
#include "Files/Sequence/Sequence_Reader.h"
#include "Platform/Thread.h"

namespace {

// Turns sequence records into live sequences with their tracks, keyframes and keys. Control runs
// from the offset table down: SEQN_Load makes a sequence per entry, LoadFromData fills it,
// Sequence_LoadTrack calls itself for sub-tracks, and ReadKeyframes and ReadKey build the key
// lists. One SeqReader is shared by all steps of a sequence, so fields must be read in exactly the
// stored order, and the first failure stops the load through r.Ok() or a null result. New objects
// are pushed as collector roots until an owner holds them, and each push needs its pop on every
// way out.
constexpr size_t kKeyframeRecord = 20;
// The fixed size of a key-data record of a kind (without embedded curves or event lists).
size_t KeyRecordBytes(int32_t kind)
{
    // Each size counts the leading channel number: audio has three more 4-byte fields (16), text
    // has four (20), and the default has one (8).
    switch (kind) {
    case KEY_AUDIO: case KEY_REAL: case KEY_COLOUR: return 16;
    case KEY_TEXT: return 20;
    default: return 8;
    }
}

// The list counts of track and sequence records: a negative count reads no entry (a count that
// runs past the file still refuses it, checked where the list is read).
int32_t NoneWhenNegative(int32_t n) { return n < 0 ? 0 : n; }

// Reads one key-data record of a kind; null when the reader failed.
CTrackKeyBase* ReadKey(SeqReader& r, int32_t kind)
{
    // The fixed part is checked in one go, so the field reads below need no check of their own;
    // texts, curves and message lists are checked as they are met.
    if (!r.Has(KeyRecordBytes(kind))) {
        r.Fail("a key record runs past the end of the file");
        return nullptr;
    }
    // The kind must name a key class, since SequenceKey_New gives null for other numbers and the
    // key is written to at once.
    CTrackKeyBase* key = SequenceKey_New(kind);
    // Reading an embedded curve makes another object, so the half-filled key has to be a root
    // until the pop at the end; failing cases therefore break out of the switch rather than
    // return.
    GCRoots_Push(key);
    key->channel = r.I32();
    switch (kind) {
    case KEY_GRAPHIC: static_cast<CGraphicTrackKey*>(key)->spriteIndex = r.I32(); break;
    case KEY_AUDIO: {
        auto* k = static_cast<CAudioTrackKey*>(key);
        k->soundIndex = r.I32();
        k->emitterIndex = r.I32();
        k->playbackMode = r.I32();
        break;
    }
    // Both kinds share one layout and differ only in how the value's four bytes are read. An
    // embedded curve's record follows directly after the curve index, so it must be read here to
    // leave the reader at the next key.
    case KEY_REAL: case KEY_COLOUR: {
        auto* k = static_cast<CCurveKeyBase*>(key);
        if (kind == KEY_REAL) static_cast<CRealTrackKey*>(key)->value = r.F32();
        else static_cast<CColorTrackKey*>(key)->colour = r.U32();
        k->embeddedCurve = r.I32();
        k->curveIndex = r.I32();
        if (k->embeddedCurve != 0) {
            k->ownCurve = AnimCurve_ReadRecord(r, false);
            if (k->ownCurve) GC_WriteBarrier(key, k->ownCurve);
        }
        break;
    }
    case KEY_BOOL: {
        // Only the first byte of the 4-byte field decides: bytes 00 01 00 00 read as false. ByteAt
        // does not move the reader, hence the Skip.
        static_cast<CBoolTrackKey*>(key)->value = r.ByteAt(r.pos) != 0;
        r.Skip(4);
        break;
    }
    case KEY_STRING: {
        auto* k = static_cast<CStringTrackKey*>(key);
        r.Text(r.U32(), k->value, k->hasValue);
        break;
    }
    case KEY_SEQUENCE: static_cast<CSequenceTrackKey*>(key)->sequence = r.I32(); break;
    case KEY_SPRITEFRAMES: static_cast<CSpriteFramesTrackKey*>(key)->imageIndex = r.I32(); break;
    case KEY_INSTANCE: static_cast<CInstanceTrackKey*>(key)->objectIndex = r.I32(); break;
    case KEY_TEXT: {
        auto* k = static_cast<CTextTrackKey*>(key);
        r.Text(r.U32(), k->text, k->hasText);
        // Only exactly 1 turns wrapping on, unlike the keyframe flags, where any nonzero number
        // counts.
        k->wrap = r.I32() == 1;
        k->alignment = r.I32();
        k->fontIndex = r.I32();
        break;
    }
    case KEY_PARTICLE: static_cast<CParticleTrackKey*>(key)->particleSystemIndex = r.I32(); break;
    case KEY_MESSAGE: {
        auto* k = static_cast<CMessageEventKey*>(key);
        const int32_t n = r.I32();
        // The count is checked before the resize, so a damaged number cannot ask for a huge list.
        if (!r.Count(n, 4, "a broadcast message count does not fit in the file")) break;
        k->events.resize(static_cast<size_t>(n));
        for (auto& e : k->events) r.Text(r.U32(), e.second, e.first);
        break;
    }
    case KEY_MOMENT: {
        auto* k = static_cast<CMomentEventKey*>(key);
        const int32_t n = r.I32();
        // A count of zero or less has no text reference after it, and the key stays without an
        // event name.
        if (n > 0) r.Text(r.U32(), k->eventName, k->hasEventName);
        break;
    }
    default: break;
    }
    // The key is unrooted from here on, so the caller must push it before anything else is
    // allocated.
    GCRoots_Pop(1);
    return r.Ok() ? key : nullptr;
}

// Reads a keyframe list into a store. Sequence-level lists (messages, moments) snap their keys
// to the sequence's end and take length 0.
bool ReadKeyframes(SeqReader& r, CKeyFrameStore* store, int32_t kind, bool sequenceLevel, float sequenceLength)
{
    const int32_t count = r.I32();
    if (!r.Ok()) return false;
    // An empty or negative count is a valid empty list, not a failure.
    if (count < 1) return true;
    // 20 bytes are the five fixed fields read below: key, length, stretch, disabled and channel
    // count. This bounds the loop by the smallest possible record; the keys that follow are
    // checked one by one.
    if (!r.Count(count, kKeyframeRecord, "a keyframe count does not fit in the file")) return false;
    for (int32_t i = 0; i < count; ++i) {
        float key = r.F32();
        float length = r.F32();
        const bool stretch = r.I32() != 0;
        const bool disabled = r.I32() != 0;
        const int32_t channelCount = r.I32();
        if (!r.Ok()) return false;
        if (sequenceLevel) {
            const float L = sequenceLength;
            // With a length of 60, a key at 59.9999 becomes 60, while 59.9 stays and a key at or
            // past 60 is left alone.
            if (L > key && key > L - 0.0002f) key = L;
            length = 0.0f;
        }
        KeyChannelMap channels;
        // 8 bytes is the smallest key record of any kind. A negative channel count skips this
        // check and the loop below, giving a keyframe without keys.
        if (channelCount > 0 && !r.Count(channelCount, 8, "a keyframe's channel count does not fit in the file"))
            return false;
        // Keys made for this keyframe stay reachable until the keyframe holds them.
        int pushed = 0;
        for (int32_t c = 0; c < channelCount; ++c) {
            CTrackKeyBase* made = ReadKey(r, kind);
            if (!made) {
                // Pops just the keys of this keyframe, so roots pushed by callers stay in place.
                GCRoots_Pop(pushed);
                return false;
            }
            GCRoots_Push(made);
            ++pushed;
            channels.Insert(made->channel, made);
        }
        // A track linked to a track without a store (a group) has nowhere to keep keys: they
        // are read past and dropped, as every reader of that track finds no store either.
        const bool added = store ? store->AddKeyframe(key, length, stretch, disabled, channels) : false;
        // Keys are released only after AddKeyframe had its chance to take them. When it refuses,
        // because a keyframe with an equal key exists, nothing holds them any more and the load
        // simply goes on.
        GCRoots_Pop(pushed);
        // For real keys the curves found by table index are also reported to the collector against
        // the store, and only when the keyframe was really taken.
        if (added && kind == KEY_REAL)
            for (auto& [c, k] : channels)
                if (CAnimCurve* curve = CAnimCurveManager::GetCurve(static_cast<CRealTrackKey*>(k)->curveIndex))
                    GC_WriteBarrier(store, curve);
    }
    return r.Ok();
}

}  // namespace

// Reads one track record and, by recursion, its sub-tracks: fixed fields, tags, resources,
// sub-tracks, then the keyframes. Null means the reader has failed and holds the reason, so
// callers need only pass the null on.
CSequenceBaseTrack* Sequence_LoadTrack(SeqReader& r)
{
    // Sub-tracks nested deeper than the stack holds would overflow it while they load: such a
    // file is refused where the room left runs short.
    if (!Thread_StackHasRoom(Sequence_kStackReserve)) {
        r.Fail("tracks are nested too deeply");
        return nullptr;
    }
    // The fields go into locals first, because the object can be created only once the model name
    // has given its type.
    std::string modelName, name;
    bool hasModel = false, hasName = false;
    r.Text(r.U32(), modelName, hasModel);
    r.Text(r.U32(), name, hasName);
    const int32_t builtinParameter = r.I32();
    const int32_t traits = r.I32();
    const bool holds = r.I32() != 0;
    const int32_t tagCount = NoneWhenNegative(r.I32());
    const int32_t resourceCount = NoneWhenNegative(r.I32());
    const int32_t childCount = NoneWhenNegative(r.I32());
    if (!r.Ok()) return nullptr;
    const int32_t type = hasModel ? SequenceTrack_TypeFromModelName(modelName.c_str()) : 0;
    if (type == 0) {
        r.Fail("a track record names no known track kind");
        return nullptr;
    }
    CSequenceBaseTrack* track = CSequenceBaseTrack::Create(type);
    // The track stays a root while its curves, sub-tracks and keys are allocated, down to the
    // single pop before the return.
    GCRoots_Push(track);
    track->name = name;
    track->hasName = hasName;
    track->builtinParameter = builtinParameter;
    track->traits = traits;
    track->holdsParameter = holds;
    if (r.Count(tagCount, 4, "a track's tag count does not fit in the file")) {
        for (int32_t i = 0; i < tagCount && r.Ok(); ++i) {
            const uint32_t kind = r.U32();
            // Only tag kind 0 carries a further field, the linked track's id. The pointer stays
            // null, since only the id is known here.
            if (kind == 0) {
                track->tags.link = true;
                track->tags.linkedTrackId = r.I32();
                track->tags.linkedTrack = nullptr;
            } else if (kind == 1) {
                track->tags.invisible = true;
            } else if (kind == 2) {
                track->tags.disable = true;
            }
        }
    }
    if (r.Count(resourceCount, 4, "a track's resource count does not fit in the file")) {
        for (int32_t i = 0; i < resourceCount && r.Ok(); ++i) {
            std::string model;
            bool has = false;
            r.Text(r.U32(), model, has);
            // Other resource models are passed over after their 4-byte name reference; only this
            // one is followed by a curve record.
            if (!r.Ok() || !has || model != "KSAnimCurve") continue;
            if (CAnimCurve* curve = AnimCurve_ReadRecord(r, true)) {
                track->ownedCurves.push_back(curve);
                GC_WriteBarrier(track, curve);
            }
        }
    }
    // 32 bytes are the eight 4-byte fields that open each track record, two text references and
    // six numbers, so this is the least a sub-track can take.
    if (r.Count(childCount, 32, "a track's sub-track count does not fit in the file")) {
        for (int32_t i = 0; i < childCount && r.Ok(); ++i)
            if (CSequenceBaseTrack* child = Sequence_LoadTrack(r)) track->AddChildFront(child);
    }
    if (r.Ok()) {
        // A key kind of 0 means that this track type has no keyframe list in the file, so neither
        // the padding nor the list is read.
        if (const int32_t kind = SequenceTrack_KeyKind(type)) {
            r.AlignFromFileStart();
            if (type == TRACK_REAL || type == TRACK_COLOUR) track->interpolation = r.I32();
            // The result needs no test here: a failed read shows in r.Ok() at the return.
            ReadKeyframes(r, track->GetKeyStore(), kind, false, 0.0f);
        }
    }
    GCRoots_Pop(1);
    return r.Ok() ? track : nullptr;
}

// The length must be read before the message and moment lists, because their keys snap to it. A
// false return leaves the sequence partly filled.
bool CSequence::LoadFromData(SeqReader& r)
{
    r.Text(r.U32(), name, hasName);
    playbackMode = r.I32();
    playbackSpeed = r.F32();
    playbackSpeedType = r.I32();
    length = r.F32();
    xOrigin = static_cast<float>(r.I32());
    yOrigin = static_cast<float>(r.I32());
    volume = r.F32();
    if (!r.Ok()) return false;
    if (!ReadKeyframes(r, messageEventKeyframes, KEY_MESSAGE, true, length)) return false;
    const int32_t trackCount = NoneWhenNegative(r.I32());
    if (!r.Count(trackCount, 32, "a sequence's track count does not fit in the file")) return false;
    for (int32_t i = 0; i < trackCount; ++i) {
        CSequenceBaseTrack* t = Sequence_LoadTrack(r);
        if (!t) return false;
        AddTrackFront(t);
    }
    const int32_t functionCount = NoneWhenNegative(r.I32());
    if (!r.Count(functionCount, 8, "a sequence's event-function count does not fit in the file")) return false;
    for (int32_t i = 0; i < functionCount; ++i) {
        const int32_t event = r.I32();
        std::string fn;
        bool has = false;
        if (!r.Text(r.U32(), fn, has)) return false;
        // An entry without a function name or with event -1 is skipped, and a name that no
        // function has is dropped without failing the load. A later entry for the same event
        // replaces the earlier one.
        if (!has || fn.empty() || event == -1) continue;
        int id = -1;
        if (Function_Find(fn.c_str(), &id)) eventFunctions[event] = id;
    }
    return ReadKeyframes(r, momentKeyframes, KEY_MOMENT, true, length);
}

// The body holds 4 bytes not looked at here, the count at byte 4 and the offsets from byte 8.
// Offsets count from the start of the file, not of the chunk.
bool SEQN_Load(const uint8_t* body, uint32_t size, const uint8_t* file, size_t fileSize, const char** why)
{
    *why = "";
    if (size < 8) {
        *why = "the sequence table is shorter than its header";
        return false;
    }
    int32_t count;
    std::memcpy(&count, body + 4, 4);
    // Dividing the room left avoids an overflow that multiplying the count could cause: a size of
    // 20 allows (20 - 8) / 4 = 3 entries.
    if (count < 0 || static_cast<uint32_t>(count) > (size - 8) / 4) {
        *why = "the sequence count runs past the end of the chunk";
        return false;
    }
    for (int32_t i = 0; i < count; ++i) {
        uint32_t offset;
        std::memcpy(&offset, body + 8 + 4 * static_cast<size_t>(i), 4);
        CSequence* s = CSequenceManager::NewSequence();
        s->fromDataFile = true;
        // An offset of 0 still leaves a sequence behind, with its default values, so the sequences
        // made keep step with the table's entries.
        if (offset == 0) continue;
        SeqReader r(file, fileSize, offset);
        if (offset >= fileSize) r.Fail("a sequence record lies outside the file");
        if (!r.Ok() || !s->LoadFromData(r)) {
            *why = r.error ? r.error : "a sequence record is damaged";
            return false;
        }
    }
    return true;
}
