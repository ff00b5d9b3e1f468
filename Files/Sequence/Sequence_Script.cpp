// The classes' script interfaces: each struct's class name, its shared prototype and the
// getters and setters behind its properties (sequences, instances, tracks, keyframes, keys,
// evaluation nodes, curves, channels and points).
#include "Files/Sequence/Sequence_Script.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Array.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/GC.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Internal.h"
#include "Files/Layer/Layer_Room.h"
#include "Files/Room/Room_Main.h"
#include "Files/Sequence/Sequence_Instance.h"
#include "Files/Variable/VariableNames.h"
#include "Files/Variable/Variable_Global.h"
#include "Platform/Console.h"

namespace {

// The parameter list shared by the accessors. self is the script object, a getter finds its
// optional index in args[0], and a setter finds the new value in args[0] and the index in args[1].
#define ACC [[maybe_unused]] RValue &result, [[maybe_unused]] CInstance *self, CInstance *, [[maybe_unused]] int argc, \
            [[maybe_unused]] RValue *args

template <typename T>
T* Self(CInstance* self)
{
    // The accessors receive the script object typed as an instance, so the pointer is first turned
    // back into the object base and then cast down. Nothing is checked: a row must be installed
    // only on the class its accessor names.
    return static_cast<T*>(reinterpret_cast<ZKObjectBase*>(self));
}
// The index travels as a raw integer in v64, not as a real, so it is read without conversion. A
// getter called without arguments means the whole property.
int32_t GetIndex(int argc, RValue* args) { return argc >= 1 ? static_cast<int32_t>(args[0].v64) : ARRAY_INDEX_NONE; }
// Reads args[1] without looking at argc, so setters must be called with both value and index.
int32_t SetIndex(int, RValue* args) { return static_cast<int32_t>(args[1].v64); }

// Array properties are replaced whole; setting one element of them is refused.
bool WholeValueSet(int32_t index, const char* property)
{
    if (index == ARRAY_INDEX_NONE) return true;
    Runtime_Error("Can't currently set an individual element of the %s property", property);
    return false;
}
// For properties that hold a single value: an index raises an error and the false result makes the
// accessor stop before it reads or writes the field.
bool Plain(int32_t index)
{
    if (index == ARRAY_INDEX_NONE) return true;
    Runtime_Error("trying to index a property which is not an array");
    return false;
}
// Values that are already reals are taken directly; other kinds go through the conversion.
double Real(const RValue* v) { return RValue_Kind(v) == VALUE_REAL ? v->val : RValue_GetReal(v); }
// The low 8 bits of a colour channel scaled to 0-255 and truncated toward zero; a value past
// the 64-bit range or no number gives 0 (a converted double that large is a multiple of 256),
// where the plain conversion would be undefined.
uint32_t ColourByte(double scaled)
{
    // Written as a negated range test so that NaN, which fails both comparisons, also takes this
    // exit.
    if (!(scaled > -9223372036854775808.0 && scaled < 9223372036854775808.0)) return 0;
    // 0.5 scaled by 255 is 127.5 and gives 127; 2.0 gives 510 and keeps 254, so values above 1
    // wrap instead of saturating.
    return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(scaled))) & 0xFF;
}
void Ret(RValue& r, double d) { RValue_AssignReal(&r, d); }
void RetText(RValue& r, const std::string* text)
{
    // The old content is freed and the value reset to a plain zero before the string is set, so
    // nothing of the earlier value remains in it. A null text becomes an empty string.
    RValue_Free(&r);
    r.v64 = 0;
    r.flags = 0;
    r.kind = VALUE_REAL;
    RValue_SetString(&r, text ? text->c_str() : "");
}
// A value that yields no text gives an empty string, so callers can assign the result directly.
std::string TextOf(RValue* v)
{
    const char* t = Arg_GetString(1, v, 0);
    return t ? t : "";
}
// An array of object values.
template <typename P>
void ObjectArray(RValue& result, const std::vector<P*>& items)
{
    RefDynamicArrayOfRValue* a = Builtins_NewArray(result, static_cast<int>(items.size()));
    for (size_t i = 0; i < items.size(); ++i) {
        ScopedValue v;
        Sequence_ReturnObject(v.v, items[i]);
        Builtins_ArraySet(a, static_cast<int>(i), &v.v);
    }
}
// Object values of an array value, or false (an error raised when a bad element is met).
template <typename P>
bool ObjectsOf(RValue* value, int32_t kind, std::vector<P*>& out, const char* badEntry, bool* isArray)
{
    *isArray = false;
    // Something other than an array is ignored without an error; the callers simply keep the old
    // content.
    if (RValue_Kind(value) != VALUE_ARRAY || !value->pArray) return false;
    *isArray = true;
    RefDynamicArrayOfRValue* a = value->pArray;
    out.clear();
    for (int32_t i = 0; i < a->m_length; ++i) {
        // An array with a length but no storage is treated as holding bad entries, so it fails at
        // entry 0 instead of being read.
        RValue* e = a->m_items ? &a->m_items[i] : nullptr;
        CSequenceBaseClass* o = e ? Sequence_ObjectOfKind(e, kind) : nullptr;
        if (!o) {
            // Entries met before the bad one are already in the output, so callers use the list
            // only after a true result.
            Runtime_Error(badEntry, i);
            return false;
        }
        out.push_back(static_cast<P*>(o));
    }
    return true;
}
// Backs the getters of list properties: without an index the script gets a new array of the
// objects, with one it gets the object at that place. Changing the returned array does not change
// the list itself.
template <typename P>
void IndexedObject(RValue& result, const std::vector<P*>& items, int32_t index, const char* message)
{
    if (index == ARRAY_INDEX_NONE) {
        ObjectArray(result, items);
        return;
    }
    // The range is checked before the cast to size_t, which would turn a negative index into a
    // huge one.
    if (index < 0 || index >= static_cast<int32_t>(items.size())) {
        Runtime_Error(message, index, static_cast<int32_t>(items.size()));
        return;
    }
    Sequence_ReturnObject(result, items[static_cast<size_t>(index)]);
}

// ---- keyframe stores ---------------------------------------------------------------------------

void ReplaceKeyframes(CKeyFrameStore* store, RValue* value)
{
    // The new list is gathered and checked apart from the store, so a refused array leaves the old
    // keyframes in place.
    std::vector<Keyframe*> frames;
    bool isArray;
    if (!ObjectsOf(value, SEQ_KIND_KEYFRAME, frames, "Invalid value found in keyframe array passed to keyframes property",
                   &isArray))
        return;
    // A keyframe of another key class is refused: playing would read its keys as keys of the
    // store's class, past their end (graphic keys among message events crash the game).
    for (Keyframe* k : frames)
        if (k->keyKind != store->keyKind) {
            Runtime_Error("Invalid value found in keyframe array passed to keyframes property");
            return;
        }
    // Keyframes left out are only unlinked, also with the collector disabled: a script may still
    // hold them, so destroying them here would leave it a dangling reference.
    store->keyframes = frames;
    // The store now refers to these keyframes, and the collector has to learn of each new
    // reference.
    for (Keyframe* k : frames) GC_WriteBarrier(store, k);
}

void Store_Keyframes_Get(ACC)
{
    CKeyFrameStore* s = Self<CKeyFrameStore>(self);
    IndexedObject(result, s->keyframes, GetIndex(argc, args), "trying to access index %d from an array with %d elements");
}
void Store_Keyframes_Set(ACC)
{
    if (!WholeValueSet(SetIndex(argc, args), "keyframes")) return;
    ReplaceKeyframes(Self<CKeyFrameStore>(self), &args[0]);
}

// ---- sequences ---------------------------------------------------------------------------------

std::vector<CSequenceBaseTrack*> ListOf(CSequenceBaseTrack* first)
{
    // A snapshot of the sibling chain in its linked order, so that tracks can be indexed and
    // counted like the vector-backed lists.
    std::vector<CSequenceBaseTrack*> out;
    for (CSequenceBaseTrack* t = first; t; t = t->nextSibling) out.push_back(t);
    return out;
}

void Seq_Name_Get(ACC)
{
    CSequence* s = Self<CSequence>(self);
    if (Plain(GetIndex(argc, args))) RetText(result, &s->name);
}
void Seq_Name_Set(ACC)
{
    CSequence* s = Self<CSequence>(self);
    if (!Plain(SetIndex(argc, args))) return;
    s->name = TextOf(&args[0]);
    // The text and its flag are set together; assigning an empty string still counts as having a
    // name.
    s->hasName = true;
}
void Seq_Loop_Get(ACC)
{
    if (Plain(GetIndex(argc, args))) Ret(result, Self<CSequence>(self)->playbackMode);
}
void Seq_Loop_Set(ACC)
{
    if (!Plain(SetIndex(argc, args))) return;
    const int32_t m = RValue_GetInt32(&args[0]);
    // The three modes are the cases of CSequenceInstance::WrapHeadPosition: 0 stops at the ends, 1
    // loops and 2 runs back and forth. Another value prints a message and leaves the mode
    // unchanged.
    if (m >= 0 && m <= 2) Self<CSequence>(self)->playbackMode = m;
    else DebugConsole_Printf("Trying to set loopmode property of sequence to out-of-bounds value %f\n", Real(&args[0]));
}
void Seq_Speed_Get(ACC)
{
    if (Plain(GetIndex(argc, args))) Ret(result, Self<CSequence>(self)->playbackSpeed);
}
void Seq_Speed_Set(ACC)
{
    if (Plain(SetIndex(argc, args))) Self<CSequence>(self)->playbackSpeed = static_cast<float>(Real(&args[0]));
}
void Seq_SpeedType_Get(ACC)
{
    if (Plain(GetIndex(argc, args))) Ret(result, Self<CSequence>(self)->playbackSpeedType);
}
void Seq_SpeedType_Set(ACC)
{
    if (!Plain(SetIndex(argc, args))) return;
    const int32_t m = RValue_GetInt32(&args[0]);
    // As with loopmode, a value outside the two known types is reported on the console and
    // dropped, not raised as an error.
    if (m == 0 || m == 1) Self<CSequence>(self)->playbackSpeedType = m;
    else DebugConsole_Printf("Trying to set playbackSpeedType property of sequence to out-of-bounds value %f\n", Real(&args[0]));
}
void Seq_Length_Get(ACC)
{
    if (Plain(GetIndex(argc, args))) Ret(result, Self<CSequence>(self)->length);
}
void Seq_Length_Set(ACC)
{
    if (!Plain(SetIndex(argc, args))) return;
    const float v = static_cast<float>(Real(&args[0]));
    // A negative length becomes 0.
    Self<CSequence>(self)->length = v < 0 ? 0 : v;
}
void Seq_XOrigin_Get(ACC)
{
    if (Plain(GetIndex(argc, args))) Ret(result, Self<CSequence>(self)->xOrigin);
}
void Seq_XOrigin_Set(ACC)
{
    if (Plain(SetIndex(argc, args))) Self<CSequence>(self)->xOrigin = static_cast<float>(Real(&args[0]));
}
void Seq_YOrigin_Get(ACC)
{
    if (Plain(GetIndex(argc, args))) Ret(result, Self<CSequence>(self)->yOrigin);
}
void Seq_YOrigin_Set(ACC)
{
    if (Plain(SetIndex(argc, args))) Self<CSequence>(self)->yOrigin = static_cast<float>(Real(&args[0]));
}
void Seq_Volume_Get(ACC)
{
    if (Plain(GetIndex(argc, args))) Ret(result, Self<CSequence>(self)->volume);
}
void Seq_Volume_Set(ACC)
{
    if (!Plain(SetIndex(argc, args))) return;
    const float v = static_cast<float>(Real(&args[0]));
    // Negative volumes become 0, and so does NaN, since it fails the comparison.
    Self<CSequence>(self)->volume = v > 0 ? v : 0;
}
// These keyframe lists can be read only as a whole; an index raises the error for non-arrays. A
// sequence without the store gives -1.
void StoreGet(RValue& result, CKeyFrameStore* store, int32_t index)
{
    if (!Plain(index)) return;
    if (!store) Ret(result, -1);
    else ObjectArray(result, store->keyframes);
}
void StoreSet(CKeyFrameStore* store, RValue* value, int32_t index)
{
    if (!WholeValueSet(index, "keyframes")) return;
    // The sequence's own store is refilled, not replaced, so without one there is nowhere to put
    // the keyframes.
    if (!store) {
        Runtime_Error("Sequence data is corrupted");
        return;
    }
    ReplaceKeyframes(store, value);
}
void Seq_Messages_Get(ACC) { StoreGet(result, Self<CSequence>(self)->messageEventKeyframes, GetIndex(argc, args)); }
void Seq_Messages_Set(ACC) { StoreSet(Self<CSequence>(self)->messageEventKeyframes, &args[0], SetIndex(argc, args)); }
void Seq_Moments_Get(ACC) { StoreGet(result, Self<CSequence>(self)->momentKeyframes, GetIndex(argc, args)); }
void Seq_Moments_Set(ACC) { StoreSet(Self<CSequence>(self)->momentKeyframes, &args[0], SetIndex(argc, args)); }
// The tracks are a linked chain, so reading one by index still copies the whole chain into a list
// first.
void Seq_Tracks_Get(ACC)
{
    IndexedObject(result, ListOf(Self<CSequence>(self)->firstTrack), GetIndex(argc, args),
                  "trying to access index %d from an array with %d elements");
}
// The tracks of an array for a track list: each a track that appears once.
bool TracksOf(RValue* value, std::vector<CSequenceBaseTrack*>& out)
{
    // A value that is not an array makes the tracks setters do nothing, without an error.
    if (RValue_Kind(value) != VALUE_ARRAY || !value->pArray) return false;
    RefDynamicArrayOfRValue* a = value->pArray;
    if (a->m_length > 0 && !a->m_items) {
        Runtime_Error("Invalid array passed to tracks property");
        return false;
    }
    out.clear();
    for (int32_t i = 0; i < a->m_length; ++i) {
        CSequenceBaseClass* o = Sequence_ObjectOfKind(&a->m_items[i], SEQ_KIND_TRACK);
        if (!o) {
            Runtime_Error("Entry %d in array passed to tracks property is not a track", i);
            return false;
        }
        // A track given twice would make the list run in a circle: it is linked once.
        bool seen = false;
        // A plain search of the tracks accepted so far; the array [a, b, a] becomes a, b.
        for (CSequenceBaseTrack* t : out) seen = seen || t == o;
        if (!seen) out.push_back(static_cast<CSequenceBaseTrack*>(o));
    }
    return true;
}
// The position of an object in an array value (its first), or -1.
int32_t ArrayIndexOf(RValue* value, const ZKObjectBase* object)
{
    // Needed because TracksOf drops repeats, so a place in its list can differ from the place in
    // the script's array: in [a, a, b] the track b is second in the list but has index 2. The
    // value must already have passed TracksOf.
    RefDynamicArrayOfRValue* a = value->pArray;
    for (int32_t i = 0; i < a->m_length; ++i)
        if (Sequence_ObjectOfKind(&a->m_items[i], SEQ_KIND_TRACK) == object) return i;
    return -1;
}
void Seq_Tracks_Set(ACC)
{
    if (!WholeValueSet(SetIndex(argc, args), "tracks")) return;
    std::vector<CSequenceBaseTrack*> tracks;
    if (!TracksOf(&args[0], tracks)) return;
    CSequence* s = Self<CSequence>(self);
    // The old tracks are unlinked only after the whole array has been accepted; an error above
    // leaves the sequence as it was.
    s->ClearTracks();
    for (CSequenceBaseTrack* t : tracks) s->AddTrackFront(t);
}

// Each row gives a property name, its getter and its setter. The functions cast self to CSequence,
// so these rows belong to that class alone.
const ZKObjectBase::AccessorRow kSequenceRows[] = {
    {"name", Seq_Name_Get, Seq_Name_Set},
    {"loopmode", Seq_Loop_Get, Seq_Loop_Set},
    {"playbackSpeed", Seq_Speed_Get, Seq_Speed_Set},
    {"playbackSpeedType", Seq_SpeedType_Get, Seq_SpeedType_Set},
    {"length", Seq_Length_Get, Seq_Length_Set},
    {"xorigin", Seq_XOrigin_Get, Seq_XOrigin_Set},
    {"yorigin", Seq_YOrigin_Get, Seq_YOrigin_Set},
    {"volume", Seq_Volume_Get, Seq_Volume_Set},
    {"messageEventKeyframes", Seq_Messages_Get, Seq_Messages_Set},
    {"momentKeyframes", Seq_Moments_Get, Seq_Moments_Set},
    {"tracks", Seq_Tracks_Get, Seq_Tracks_Set},
};

// ---- sequence instances ------------------------------------------------------------------------

void Inst_Sequence_Get(ACC)
{
    if (!Plain(GetIndex(argc, args))) return;
    CSequenceInstance* i = Self<CSequenceInstance>(self);
    // When the index no longer leads to a sequence, the script gets the bare number instead of a
    // struct.
    if (CSequence* s = i->Sequence()) Sequence_ReturnObject(result, s);
    else Ret(result, i->sequenceIndex);
}
void Inst_Sequence_Set(ACC)
{
    if (!Plain(SetIndex(argc, args))) return;
    CSequenceInstance* i = Self<CSequenceInstance>(self);
    int32_t index;
    if (RValue_Kind(&args[0]) == VALUE_OBJECT) {
        if (!args[0].pObj) {
            DebugConsole_Printf("sequence property - invalid sequence specified\n");
            return;
        }
        if (args[0].pObj->m_objectKind != SEQ_KIND_SEQUENCE) {
            DebugConsole_Printf("sequence property - specified object is not a sequence\n");
            return;
        }
        // The struct form is reduced to its table index as well, because the instance refers to
        // its sequence by index and looks it up through Sequence().
        index = static_cast<CSequence*>(args[0].pObj)->index;
    } else {
        index = RValue_GetInt32(&args[0]);
        if (!Sequence_Exists(index)) {
            DebugConsole_Printf("sequence property - specified sequence does not exist\n");
            return;
        }
    }
    i->sequenceIndex = index;
    // The instance stores a number, yet its Mark pushes the sequence that number leads to, so the
    // collector still has to be told of the new link.
    GC_WriteBarrier(i, CSequenceManager::GetSequence(index));
    DebugConsole_Printf("setting sequence ID %d!!!\n", index);
}
void Inst_Head_Get(ACC)
{
    if (Plain(GetIndex(argc, args))) Ret(result, Self<CSequenceInstance>(self)->headPosition);
}
void Inst_Head_Set(ACC)
{
    if (!Plain(SetIndex(argc, args))) return;
    CSequenceInstance* i = Self<CSequenceInstance>(self);
    float v = static_cast<float>(Real(&args[0]));
    // The negated test also turns NaN into 0.
    if (!(v > 0)) v = 0;
    // The upper limit applies only while the sequence can be found; otherwise the position is
    // limited to not being negative.
    if (CSequence* s = i->Sequence())
        if (v > s->length) v = s->length;
    // Both positions move together, so a jump made by a script leaves no stretch between the
    // previous and the present position.
    i->headPosition = i->previousHeadPosition = v;
}
void Inst_Dir_Get(ACC)
{
    if (Plain(GetIndex(argc, args))) Ret(result, Self<CSequenceInstance>(self)->headDirection);
}
void Inst_Dir_Set(ACC)
{
    if (!Plain(SetIndex(argc, args))) return;
    const double v = Real(&args[0]);
    // Just the sign counts: 2.5 becomes 1 and -0.1 becomes -1. Zero keeps the present direction,
    // so the head direction stays 1 or -1 when set from a script.
    if (v > 0) Self<CSequenceInstance>(self)->headDirection = 1;
    else if (v < 0) Self<CSequenceInstance>(self)->headDirection = -1;
}
void Inst_Speed_Get(ACC)
{
    if (Plain(GetIndex(argc, args))) Ret(result, Self<CSequenceInstance>(self)->speedScale);
}
void Inst_Speed_Set(ACC)
{
    if (Plain(SetIndex(argc, args))) Self<CSequenceInstance>(self)->speedScale = static_cast<float>(Real(&args[0]));
}
void Inst_Volume_Get(ACC)
{
    if (Plain(GetIndex(argc, args))) Ret(result, Self<CSequenceInstance>(self)->volume);
}
void Inst_Volume_Set(ACC)
{
    if (!Plain(SetIndex(argc, args))) return;
    const float v = static_cast<float>(Real(&args[0]));
    // As for a sequence's volume, negative values and NaN become 0.
    Self<CSequenceInstance>(self)->volume = v > 0 ? v : 0;
}
void Inst_Paused_Get(ACC)
{
    if (Plain(GetIndex(argc, args))) Ret(result, Self<CSequenceInstance>(self)->paused ? 1 : 0);
}
void Inst_Finished_Get(ACC)
{
    if (Plain(GetIndex(argc, args))) Ret(result, Self<CSequenceInstance>(self)->finished ? 1 : 0);
}
// Turns nodes linked through next into a list. It covers one level; deeper nodes are reached
// through the activeTracks of each node.
std::vector<TrackEvalNode*> Chain(TrackEvalNode* first)
{
    std::vector<TrackEvalNode*> out;
    for (TrackEvalNode* n = first; n; n = n->next) out.push_back(n);
    return out;
}
void Inst_Active_Get(ACC)
{
    IndexedObject(result, Chain(Self<CSequenceInstance>(self)->activeTracks), GetIndex(argc, args),
                  "trying to access index %d from an array with %d elements");
}
// Finds the layer element that shows this sequence instance and remembers its id. The remembered
// id is tried first and the layers are searched only when it no longer fits, so repeated reads are
// cheap.
void Inst_Element_Get(ACC)
{
    // -1 is stored at the start so that each early return below already has its answer.
    Ret(result, -1);
    if (!Plain(GetIndex(argc, args))) return;
    CSequenceInstance* i = Self<CSequenceInstance>(self);
    if (!g_RunRoom) {
        i->elementID = -1;
        return;
    }
    if (i->elementID != -1) {
        CLayerElement* e = Room_GetElementById(g_RunRoom, i->elementID);
        // The remembered id is checked in full: the element must still exist in the running room,
        // be a sequence element and show this very instance.
        if (e && e->m_type == LAYER_ELEMENT_SEQUENCE && static_cast<CLayerSequenceElement*>(e)->m_instanceIndex == i->id) {
            Ret(result, i->elementID);
            return;
        }
    }
    // The old id is dropped before the search, so a search that finds nothing leaves -1 and not a
    // stale id.
    i->elementID = -1;
    for (CLayer* l = Room_Layers(g_RunRoom).head; l; l = l->m_pNext)
        for (CLayerElement* e = l->m_pFirst; e; e = e->m_pNext)
            if (e->m_type == LAYER_ELEMENT_SEQUENCE && static_cast<CLayerSequenceElement*>(e)->m_instanceIndex == i->id) {
                i->elementID = e->m_id;
                Ret(result, e->m_id);
                return;
            }
}
// This and event_data hand out game-wide globals, so the value is the same whichever sequence
// instance is asked.
void Inst_Async_Get(ACC)
{
    if (Plain(GetIndex(argc, args))) Ret(result, g_GameGlobals.asyncLoad);
}
void Inst_EventData_Get(ACC)
{
    if (Plain(GetIndex(argc, args))) Ret(result, g_GameGlobals.eventData);
}

// A null setter marks a property the script can read but has no function to write: paused and
// finished follow from playing, and elementID is looked up on demand.
const ZKObjectBase::AccessorRow kInstanceRows[] = {
    {"sequence", Inst_Sequence_Get, Inst_Sequence_Set},
    {"headPosition", Inst_Head_Get, Inst_Head_Set},
    {"headDirection", Inst_Dir_Get, Inst_Dir_Set},
    {"speedScale", Inst_Speed_Get, Inst_Speed_Set},
    {"volume", Inst_Volume_Get, Inst_Volume_Set},
    {"paused", Inst_Paused_Get, nullptr},
    {"finished", Inst_Finished_Get, nullptr},
    {"activeTracks", Inst_Active_Get, nullptr},
    {"elementID", Inst_Element_Get, nullptr},
    {"async_load", Inst_Async_Get, nullptr},
    {"event_data", Inst_EventData_Get, nullptr},
};

// ---- tracks ------------------------------------------------------------------------------------

void Track_Type_Get(ACC)
{
    if (Plain(GetIndex(argc, args))) Ret(result, Self<CSequenceBaseTrack>(self)->trackType);
}
void Track_Name_Get(ACC)
{
    if (Plain(GetIndex(argc, args))) RetText(result, &Self<CSequenceBaseTrack>(self)->name);
}
void Track_Name_Set(ACC)
{
    if (!Plain(SetIndex(argc, args))) return;
    CSequenceBaseTrack* t = Self<CSequenceBaseTrack>(self);
    t->name = TextOf(&args[0]);
    t->hasName = true;
    // The builtin parameter, which subType reports, is derived from the name and must be worked
    // out again whenever the name changes.
    t->SetBuiltinParameterFromName();
}
void Track_SubType_Get(ACC)
{
    if (Plain(GetIndex(argc, args))) Ret(result, Self<CSequenceBaseTrack>(self)->builtinParameter);
}
void Track_Traits_Get(ACC)
{
    if (!Plain(GetIndex(argc, args))) return;
    RValue_Free(&result);
    // The whole 64-bit field is cleared before the 32-bit value is written, so the upper half
    // holds nothing left over. The result is an integer, not a real.
    result.v64 = 0;
    result.v32 = Self<CSequenceBaseTrack>(self)->traits;
    result.flags = 0;
    result.kind = VALUE_INT32;
}
void Track_Traits_Set(ACC)
{
    if (Plain(SetIndex(argc, args))) Self<CSequenceBaseTrack>(self)->traits = RValue_GetInt32(&args[0]);
}
void Track_Tracks_Get(ACC)
{
    IndexedObject(result, ListOf(Self<CSequenceBaseTrack>(self)->firstChild), GetIndex(argc, args),
                  "trying to access index %d from an array with %d elements");
}
void Track_Tracks_Set(ACC)
{
    if (!WholeValueSet(SetIndex(argc, args), "tracks")) return;
    std::vector<CSequenceBaseTrack*> tracks;
    // A false result covers both a value that is no array, which passes silently, and a bad entry,
    // whose error has already been raised.
    if (!TracksOf(&args[0], tracks)) return;
    CSequenceBaseTrack* t = Self<CSequenceBaseTrack>(self);
    // The track itself, or a track that leads back to it, is refused (at its own index): the
    // tracks would contain themselves, and a walk of them through a mask overflows the stack.
    for (size_t i = 0; i < tracks.size(); ++i)
        if (tracks[i]->Reaches(t)) {
            Runtime_Error("Entry %d in array passed to tracks property is not a track", ArrayIndexOf(&args[0], tracks[i]));
            return;
        }
    // Children left out are only unlinked, also with the collector disabled: a script may still
    // hold them, so destroying them here would leave it a dangling reference.
    t->ClearChildren();
    // Adding at the front reverses the order, so the list is run from its end: for [a, b, c] the
    // calls are c, b, a and the children come out as a, b, c.
    for (size_t i = tracks.size(); i-- > 0;) t->AddChildFront(tracks[i]);
}
void Track_Visible_Get(ACC)
{
    if (Plain(GetIndex(argc, args))) Ret(result, Self<CSequenceBaseTrack>(self)->IsVisible() ? 1 : 0);
}
void Track_Visible_Set(ACC)
{
    // The tag stores the opposite of the property, so the value is inverted here; IsVisible gives
    // the getter's side.
    if (Plain(SetIndex(argc, args))) Self<CSequenceBaseTrack>(self)->tags.invisible = !RValue_GetBool(&args[0]);
}
void Track_Enabled_Get(ACC)
{
    if (Plain(GetIndex(argc, args))) Ret(result, Self<CSequenceBaseTrack>(self)->IsEnabled() ? 1 : 0);
}
void Track_Enabled_Set(ACC)
{
    // Inverted like visible: enabling the track clears its disable tag.
    if (Plain(SetIndex(argc, args))) Self<CSequenceBaseTrack>(self)->tags.disable = !RValue_GetBool(&args[0]);
}
void Track_Linked_Get(ACC)
{
    if (Plain(GetIndex(argc, args))) Ret(result, Self<CSequenceBaseTrack>(self)->GetLinkedTrack() ? 1 : 0);
}
void Track_LinkedTrack_Get(ACC)
{
    if (!Plain(GetIndex(argc, args))) return;
    if (CSequenceBaseTrack* l = Self<CSequenceBaseTrack>(self)->GetLinkedTrack()) Sequence_ReturnObject(result, l);
    else Ret(result, -1);
}
void Track_Keyframes_Get(ACC)
{
    CKeyFrameStore* s = Self<CSequenceBaseTrack>(self)->GetKeyStore();
    // A track without a key store answers -1 even when an index was given, while the setter raises
    // an error in that case.
    if (!s) {
        Ret(result, -1);
        return;
    }
    IndexedObject(result, s->keyframes, GetIndex(argc, args), "trying to access index %d from an array with %d elements");
}
void Track_Keyframes_Set(ACC)
{
    if (!WholeValueSet(SetIndex(argc, args), "keyframes")) return;
    CKeyFrameStore* s = Self<CSequenceBaseTrack>(self)->GetKeyStore();
    if (!s) {
        Runtime_Error("Track data is corrupted");
        return;
    }
    ReplaceKeyframes(s, &args[0]);
}
void Track_Interp_Get(ACC)
{
    if (Plain(GetIndex(argc, args))) Ret(result, Self<CSequenceBaseTrack>(self)->interpolation);
}
void Track_Interp_Set(ACC)
{
    if (!Plain(SetIndex(argc, args))) return;
    const int32_t i = RValue_GetInt32(&args[0]);
    // Other values are reported on the console and the present interpolation stays.
    if (i == 0 || i == 1) Self<CSequenceBaseTrack>(self)->interpolation = i;
    else DebugConsole_Printf("Trying to set interpolation property of track to out-of-bounds value %f\n", Real(&args[0]));
}
void MaskGet(RValue& result, CSequenceBaseTrack* t, int32_t index)
{
    if (!Plain(index)) return;
    if (t) Sequence_ReturnObject(result, t);
    else Ret(result, -1);
}
// Shared by the mask and subject setters: the value must be a track of exactly the type that slot
// takes. On failure the error names the property and the field keeps its old track; true means the
// field was changed.
bool MaskSet(CSequenceBaseTrack** field, CSequenceBaseTrack* owner, RValue* v, int32_t kind, const char* error)
{
    auto* t = static_cast<CSequenceBaseTrack*>(Sequence_ObjectOfKind(v, SEQ_KIND_TRACK));
    // A mask or subject that leads back to the clip-mask track is refused: a walk through it
    // would never end and overflows the stack when the sequence plays.
    if (!t || t->trackType != kind || t->Reaches(owner)) {
        // The message is passed as an argument and not as the format, so its text is printed as it
        // stands.
        Runtime_Error("%s", error);
        return false;
    }
    *field = t;
    GC_WriteBarrier(owner, t);
    return true;
}
void Track_Mask_Get(ACC) { MaskGet(result, Self<CSequenceBaseTrack>(self)->maskTrack, GetIndex(argc, args)); }
void Track_Mask_Set(ACC)
{
    CSequenceBaseTrack* t = Self<CSequenceBaseTrack>(self);
    if (Plain(SetIndex(argc, args)))
        MaskSet(&t->maskTrack, t, &args[0], TRACK_CLIPMASK_MASK, "Attempting to set mask track to an invalid value");
}
void Track_Subject_Get(ACC) { MaskGet(result, Self<CSequenceBaseTrack>(self)->subjectTrack, GetIndex(argc, args)); }
void Track_Subject_Set(ACC)
{
    CSequenceBaseTrack* t = Self<CSequenceBaseTrack>(self);
    if (Plain(SetIndex(argc, args)))
        MaskSet(&t->subjectTrack, t, &args[0], TRACK_CLIPMASK_SUBJECT, "Attempting to set subject track to an invalid value");
}

// The rows common to all track classes, kept in one macro because each prototype takes a single
// complete table; the special classes add their own rows after these.
#define TRACK_ROWS                                                                                                   \
    {"type", Track_Type_Get, nullptr}, {"name", Track_Name_Get, Track_Name_Set}, {"subType", Track_SubType_Get, nullptr}, \
        {"traits", Track_Traits_Get, Track_Traits_Set}, {"tracks", Track_Tracks_Get, Track_Tracks_Set},             \
        {"visible", Track_Visible_Get, Track_Visible_Set}, {"enabled", Track_Enabled_Get, Track_Enabled_Set},       \
        {"linked", Track_Linked_Get, nullptr}, {"linkedTrack", Track_LinkedTrack_Get, nullptr},                     \
        {"keyframes", Track_Keyframes_Get, Track_Keyframes_Set}
const ZKObjectBase::AccessorRow kTrackRows[] = {TRACK_ROWS};
// Used for the real and the colour tracks alike.
const ZKObjectBase::AccessorRow kParamTrackRows[] = {TRACK_ROWS, {"interpolation", Track_Interp_Get, Track_Interp_Set}};
const ZKObjectBase::AccessorRow kClipTrackRows[] = {TRACK_ROWS, {"mask", Track_Mask_Get, Track_Mask_Set},
                                                    {"subject", Track_Subject_Get, Track_Subject_Set}};

// ---- keyframes and keys ------------------------------------------------------------------------

void Kf_Frame_Get(ACC)
{
    if (Plain(GetIndex(argc, args))) Ret(result, Self<Keyframe>(self)->key);
}
void Kf_Frame_Set(ACC)
{
    // Moving a keyframe changes its position value only; its place in the store's list stays where
    // it was.
    if (Plain(SetIndex(argc, args))) Self<Keyframe>(self)->key = static_cast<float>(Real(&args[0]));
}
void Kf_Length_Get(ACC)
{
    if (Plain(GetIndex(argc, args))) Ret(result, Self<Keyframe>(self)->length);
}
void Kf_Length_Set(ACC)
{
    if (Plain(SetIndex(argc, args))) Self<Keyframe>(self)->length = static_cast<float>(Real(&args[0]));
}
void Kf_Stretch_Get(ACC)
{
    if (Plain(GetIndex(argc, args))) Ret(result, Self<Keyframe>(self)->stretch ? 1 : 0);
}
void Kf_Stretch_Set(ACC)
{
    if (Plain(SetIndex(argc, args))) Self<Keyframe>(self)->stretch = RValue_GetBool(&args[0]);
}
void Kf_Disabled_Get(ACC)
{
    if (Plain(GetIndex(argc, args))) Ret(result, Self<Keyframe>(self)->disabled ? 1 : 0);
}
void Kf_Disabled_Set(ACC)
{
    if (Plain(SetIndex(argc, args))) Self<Keyframe>(self)->disabled = RValue_GetBool(&args[0]);
}
void Kf_Channels_Get(ACC)
{
    Keyframe* k = Self<Keyframe>(self);
    std::vector<CTrackKeyBase*> keys;
    // The keys are collected in the map's order, which need not follow the channel numbers.
    for (auto& [c, key] : k->channels) keys.push_back(key);
    // The whole array goes by each key's present channel; one element by the map's slot order.
    if (GetIndex(argc, args) == ARRAY_INDEX_NONE)
        std::stable_sort(keys.begin(), keys.end(), [](const CTrackKeyBase* a, const CTrackKeyBase* b) {
            return a->channel < b->channel;
        });
    IndexedObject(result, keys, GetIndex(argc, args), "trying to access index %d from an array with %d elements");
}
void Kf_Channels_Set(ACC)
{
    if (!WholeValueSet(SetIndex(argc, args), "channels")) return;
    RValue* v = &args[0];
    // A value that is not an array is ignored here without an error.
    if (RValue_Kind(v) != VALUE_ARRAY || !v->pArray) return;
    if (v->pArray->m_length > 0 && !v->pArray->m_items) {
        Runtime_Error("Invalid array passed to channels property");
        return;
    }
    std::vector<CTrackKeyBase*> keys;
    bool isArray;
    if (!ObjectsOf(v, SEQ_KIND_KEY, keys, "Entry %d in array passed to channels property is not an keyframe channel", &isArray))
        return;
    Keyframe* k = Self<Keyframe>(self);
    // A key of another class than the keyframe's is refused: playing would read it as a key of
    // the keyframe's class, past its end (a graphic key in a message keyframe crashes the game).
    for (size_t i = 0; i < keys.size(); ++i)
        if (keys[i]->keyKind != k->keyKind) {
            Runtime_Error("Entry %d in array passed to channels property is not an keyframe channel", static_cast<int32_t>(i));
            return;
        }
    // The old keys are dropped only after the whole array has passed both checks, so a refused
    // array changes nothing.
    k->channels.Clear();
    for (CTrackKeyBase* key : keys) {
        // Each key goes in under the channel number it carries at this moment.
        k->channels.Insert(key->channel, key);
        GC_WriteBarrier(k, key);
    }
}
const ZKObjectBase::AccessorRow kKeyframeRows[] = {
    {"frame", Kf_Frame_Get, Kf_Frame_Set},           {"length", Kf_Length_Get, Kf_Length_Set},
    {"stretch", Kf_Stretch_Get, Kf_Stretch_Set},     {"disabled", Kf_Disabled_Get, Kf_Disabled_Set},
    {"channels", Kf_Channels_Get, Kf_Channels_Set},
};

// Int32 fields of keys by member pointer.
#define KEY_INT(NAME, CLASS, FIELD)                                                 \
    void NAME##_Get(ACC)                                                            \
    {                                                                               \
        if (Plain(GetIndex(argc, args))) Ret(result, Self<CLASS>(self)->FIELD);     \
    }                                                                               \
    void NAME##_Set(ACC)                                                            \
    {                                                                               \
        if (Plain(SetIndex(argc, args))) Self<CLASS>(self)->FIELD = RValue_GetInt32(&args[0]); \
    }
// Writing a key's channel changes the key alone. The keyframe's map still holds it under the
// number used when it was inserted, which is why the channels getter sorts by the keys' own
// numbers.
KEY_INT(Key_Channel, CTrackKeyBase, channel)
KEY_INT(Key_Sprite, CGraphicTrackKey, spriteIndex)
KEY_INT(Key_Sound, CAudioTrackKey, soundIndex)
KEY_INT(Key_Emitter, CAudioTrackKey, emitterIndex)
KEY_INT(Key_Mode, CAudioTrackKey, playbackMode)
KEY_INT(Key_Image, CSpriteFramesTrackKey, imageIndex)
KEY_INT(Key_Object, CInstanceTrackKey, objectIndex)
KEY_INT(Key_Font, CTextTrackKey, fontIndex)
KEY_INT(Key_Particle, CParticleTrackKey, particleSystemIndex)

void Key_Bool_Get(ACC)
{
    if (Plain(GetIndex(argc, args))) Ret(result, Self<CBoolTrackKey>(self)->value ? 1 : 0);
}
void Key_Bool_Set(ACC)
{
    if (Plain(SetIndex(argc, args))) Self<CBoolTrackKey>(self)->value = RValue_GetBool(&args[0]);
}
void Key_String_Get(ACC)
{
    if (Plain(GetIndex(argc, args))) RetText(result, &Self<CStringTrackKey>(self)->value);
}
void Key_String_Set(ACC)
{
    if (!Plain(SetIndex(argc, args))) return;
    Self<CStringTrackKey>(self)->value = TextOf(&args[0]);
    // Marks the value as given, even when the assigned string is empty.
    Self<CStringTrackKey>(self)->hasValue = true;
}
void Key_Text_Get(ACC)
{
    if (Plain(GetIndex(argc, args))) RetText(result, &Self<CTextTrackKey>(self)->text);
}
void Key_Text_Set(ACC)
{
    if (!Plain(SetIndex(argc, args))) return;
    Self<CTextTrackKey>(self)->text = TextOf(&args[0]);
    Self<CTextTrackKey>(self)->hasText = true;
}
void Key_Wrap_Get(ACC)
{
    if (Plain(GetIndex(argc, args))) Ret(result, Self<CTextTrackKey>(self)->wrap ? 1 : 0);
}
void Key_Wrap_Set(ACC)
{
    if (Plain(SetIndex(argc, args))) Self<CTextTrackKey>(self)->wrap = RValue_GetBool(&args[0]);
}
// For properties that must reach the script as 32-bit integers. Clearing v64 first leaves no old
// bits in the upper half.
void RetInt(RValue& r, int32_t v)
{
    RValue_Free(&r);
    r.v64 = 0;
    r.v32 = v;
    r.flags = 0;
    r.kind = VALUE_INT32;
}
void Key_AlignH_Get(ACC)
{
    // One field holds both alignments: the horizontal one in the low byte and the vertical one
    // above it. 0x0201 reads as horizontal 1 and vertical 2.
    if (Plain(GetIndex(argc, args))) RetInt(result, Self<CTextTrackKey>(self)->alignment & 0xFF);
}
void Key_AlignH_Set(ACC)
{
    if (!Plain(SetIndex(argc, args))) return;
    int32_t& a = Self<CTextTrackKey>(self)->alignment;
    // Replaces the low byte and leaves the vertical part untouched; setting 2 on 0x0201 gives
    // 0x0202. The mask on the new value keeps a larger number from spilling into the vertical
    // part.
    a = (a & ~0xFF) | (RValue_GetInt32(&args[0]) & 0xFF);
}
void Key_AlignV_Get(ACC)
{
    if (Plain(GetIndex(argc, args))) RetInt(result, Self<CTextTrackKey>(self)->alignment >> 8);
}
void Key_AlignV_Set(ACC)
{
    if (!Plain(SetIndex(argc, args))) return;
    int32_t& a = Self<CTextTrackKey>(self)->alignment;
    // Keeps the low byte and rebuilds the rest from 8 bits of the new value, so bits above the
    // second byte are cleared. Setting 0 on 0x0201 gives 0x0001.
    a = (a & 0xFF) | ((RValue_GetInt32(&args[0]) & 0xFF) << 8);
}
void Key_Real_Get(ACC)
{
    if (Plain(GetIndex(argc, args))) Ret(result, Self<CRealTrackKey>(self)->value);
}
void Key_Real_Set(ACC)
{
    if (!Plain(SetIndex(argc, args))) return;
    CRealTrackKey* k = Self<CRealTrackKey>(self);
    k->value = static_cast<float>(Real(&args[0]));
    // A plain value replaces any curve, whether embedded or from the table, so all three curve
    // fields are reset together.
    k->curveIndex = -1;
    k->embeddedCurve = 0;
    k->ownCurve = nullptr;
}
void Key_Curve_Get(ACC)
{
    if (!Plain(GetIndex(argc, args))) return;
    CCurveKeyBase* k = Self<CCurveKeyBase>(self);
    // An embedded curve is preferred when the flag and the pointer are both set; otherwise the
    // index is looked up in the curve table. If neither leads to a curve, the script gets -1.
    CAnimCurve* c = k->embeddedCurve != 0 && k->ownCurve ? k->ownCurve : CAnimCurveManager::GetCurve(k->curveIndex);
    if (c) Sequence_ReturnObject(result, c);
    else Ret(result, -1);
}
void Key_Curve_Set(ACC)
{
    if (!Plain(SetIndex(argc, args))) return;
    CCurveKeyBase* k = Self<CCurveKeyBase>(self);
    if (auto* c = static_cast<CAnimCurve*>(Sequence_ObjectOfKind(&args[0], SEQ_KIND_CURVE))) {
        // A curve with index -1 is not in the table, so the key must hold the object itself. A
        // table curve is held by its index, and the pointer is cleared so that the getter does not
        // return an old embedded one.
        if (c->index == -1) {
            k->ownCurve = c;
            k->embeddedCurve = 1;
            k->curveIndex = -1;
        } else {
            k->ownCurve = nullptr;
            k->embeddedCurve = 0;
            k->curveIndex = c->index;
        }
        // Done for both forms, though the pointer is kept only for an embedded curve.
        GC_WriteBarrier(k, c);
        return;
    }
    // A number is an index of the curve table.
    const int32_t idx = RValue_GetInt32(&args[0]);
    CAnimCurve* c = CAnimCurveManager::GetCurve(idx);
    // A failed lookup returns before the fields are touched, so the key keeps its former curve.
    if (!c) {
        Runtime_Error("Invalid curve passed to curve property of keyframe channel");
        return;
    }
    k->curveIndex = c->index;
    k->embeddedCurve = 0;
    k->ownCurve = nullptr;
    GC_WriteBarrier(k, c);
}
void Key_Colour_Get(ACC)
{
    const uint32_t c = Self<CColorTrackKey>(self)->colour;
    // The packed colour has red in the low byte, then green, blue and alpha at the top, while the
    // script's array starts with alpha. 0xFF0000FF therefore reads as [1, 1, 0, 0].
    const double parts[4] = {((c >> 24) & 0xFF) / 255.0, (c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0,
                             ((c >> 16) & 0xFF) / 255.0};
    const int32_t index = GetIndex(argc, args);
    if (index == ARRAY_INDEX_NONE) {
        RefDynamicArrayOfRValue* a = Builtins_NewArray(result, 4);
        for (int i = 0; i < 4; ++i) {
            ScopedValue v;
            RValue_AssignReal(&v.v, parts[i]);
            Builtins_ArraySet(a, i, &v.v);
        }
        return;
    }
    // The cast to unsigned turns negative indexes into large numbers, so one comparison covers
    // both ends.
    if (static_cast<uint32_t>(index) > 3) {
        Runtime_Error("trying to access index %d from an array with 4 elements", index);
        return;
    }
    Ret(result, parts[index]);
}
void Key_Colour_Set(ACC)
{
    // Single elements cannot be set here, although the getter can read them.
    if (!Plain(SetIndex(argc, args))) return;
    CColorTrackKey* k = Self<CColorTrackKey>(self);
    RValue* v = &args[0];
    if (RValue_Kind(v) == VALUE_ARRAY) {
        RefDynamicArrayOfRValue* a = v->pArray;
        if (!a || !a->m_items || a->m_length != 4) {
            Runtime_Error("Invalid array passed to color property");
            return;
        }
        auto byte = [&](int i) { return ColourByte(Real(&a->m_items[i]) * 255.0); };
        // Entries run alpha, red, green, blue from 0 to 1: [1, 0.5, 0, 0] is stored as 0xFF00007F.
        k->colour = byte(1) | byte(2) << 8 | byte(3) << 16 | byte(0) << 24;
    } else {
        // A number is taken as the packed value itself, with red in the low byte, and is not
        // reordered.
        k->colour = static_cast<uint32_t>(RValue_GetInt32(v));
    }
    // A fixed colour takes the place of any curve, as with real keys. A refused array returns
    // earlier and keeps the curve.
    k->embeddedCurve = 0;
    k->ownCurve = nullptr;
    k->curveIndex = -1;
}
// The key stores an index, so the sequence is looked up on each read, and one that is gone reads
// as -1.
void Key_Sequence_Get(ACC)
{
    if (!Plain(GetIndex(argc, args))) return;
    if (CSequence* s = CSequenceManager::GetSequence(Self<CSequenceTrackKey>(self)->sequence)) Sequence_ReturnObject(result, s);
    else Ret(result, -1);
}
void Key_Sequence_Set(ACC)
{
    if (!Plain(SetIndex(argc, args))) return;
    CSequenceTrackKey* k = Self<CSequenceTrackKey>(self);
    // A struct is tried first; what is not a sequence struct is read as a number, which must name
    // an existing sequence or the key keeps its old one.
    if (auto* s = static_cast<CSequence*>(Sequence_ObjectOfKind(&args[0], SEQ_KIND_SEQUENCE))) {
        k->sequence = s->index;
        return;
    }
    const int32_t idx = RValue_GetInt32(&args[0]);
    if (!Sequence_Exists(idx)) {
        Runtime_Error("Invalid sequence passed to sequence property of keyframe channel");
        return;
    }
    k->sequence = idx;
}
// The messages are stored as pairs of a flag and a text; scripts see the texts alone.
void Key_Events_Get(ACC)
{
    CMessageEventKey* k = Self<CMessageEventKey>(self);
    const int32_t index = GetIndex(argc, args);
    const int32_t n = static_cast<int32_t>(k->events.size());
    if (index == ARRAY_INDEX_NONE) {
        RefDynamicArrayOfRValue* a = Builtins_NewArray(result, n);
        for (int32_t i = 0; i < n; ++i) {
            ScopedValue v;
            RetText(v.v, &k->events[static_cast<size_t>(i)].second);
            Builtins_ArraySet(a, i, &v.v);
        }
        return;
    }
    if (index < 0 || index >= n) {
        Runtime_Error("Trying to access entry %d in an array with %d elements", index, n);
        return;
    }
    RetText(result, &k->events[static_cast<size_t>(index)].second);
}
void Key_Events_Set(ACC)
{
    if (!WholeValueSet(SetIndex(argc, args), "events")) return;
    RValue* v = &args[0];
    if (RValue_Kind(v) != VALUE_ARRAY || !v->pArray) return;
    RefDynamicArrayOfRValue* a = v->pArray;
    if (a->m_length > 0 && !a->m_items) {
        Runtime_Error("Invalid array passed to events property");
        return;
    }
    // Filled separately and assigned at the end, so a bad entry leaves the key's former messages
    // complete.
    std::vector<std::pair<bool, std::string>> events;
    for (int32_t i = 0; i < a->m_length; ++i) {
        // Numbers are not converted to text here: an entry that is not a string is refused.
        const char* t = RValue_Kind(&a->m_items[i]) == VALUE_STRING ? RValue_GetStringText(&a->m_items[i]) : nullptr;
        if (!t) {
            Runtime_Error("Entry %d in array passed to events property is not a string", i);
            return;
        }
        events.emplace_back(true, t);
    }
    Self<CMessageEventKey>(self)->events = events;
}

// The table for keys without a class-specific one. The channel row is repeated in the tables below
// because each prototype is built from one table.
const ZKObjectBase::AccessorRow kKeyRows[] = {{"channel", Key_Channel_Get, Key_Channel_Set}};
const ZKObjectBase::AccessorRow kGraphicRows[] = {{"channel", Key_Channel_Get, Key_Channel_Set},
                                                 {"spriteIndex", Key_Sprite_Get, Key_Sprite_Set}};
const ZKObjectBase::AccessorRow kAudioRows[] = {{"channel", Key_Channel_Get, Key_Channel_Set},
                                               {"soundIndex", Key_Sound_Get, Key_Sound_Set},
                                               {"emitterIndex", Key_Emitter_Get, Key_Emitter_Set},
                                               {"playbackMode", Key_Mode_Get, Key_Mode_Set}};
const ZKObjectBase::AccessorRow kRealRows[] = {{"channel", Key_Channel_Get, Key_Channel_Set},
                                              {"value", Key_Real_Get, Key_Real_Set},
                                              {"curve", Key_Curve_Get, Key_Curve_Set}};
// Both spellings lead to the same pair of functions, so scripts can use either. The curve row is
// shared with the real keys, since its accessors work on the common base of keys that can carry a
// curve.
const ZKObjectBase::AccessorRow kColourRows[] = {{"channel", Key_Channel_Get, Key_Channel_Set},
                                                {"color", Key_Colour_Get, Key_Colour_Set},
                                                {"colour", Key_Colour_Get, Key_Colour_Set},
                                                {"curve", Key_Curve_Get, Key_Curve_Set}};
const ZKObjectBase::AccessorRow kBoolRows[] = {{"channel", Key_Channel_Get, Key_Channel_Set},
                                              {"value", Key_Bool_Get, Key_Bool_Set}};
const ZKObjectBase::AccessorRow kStringRows[] = {{"channel", Key_Channel_Get, Key_Channel_Set},
                                                {"value", Key_String_Get, Key_String_Set}};
const ZKObjectBase::AccessorRow kSequenceKeyRows[] = {{"channel", Key_Channel_Get, Key_Channel_Set},
                                                     {"sequence", Key_Sequence_Get, Key_Sequence_Set}};
const ZKObjectBase::AccessorRow kFramesRows[] = {{"channel", Key_Channel_Get, Key_Channel_Set},
                                                {"imageIndex", Key_Image_Get, Key_Image_Set}};
const ZKObjectBase::AccessorRow kInstanceKeyRows[] = {{"channel", Key_Channel_Get, Key_Channel_Set},
                                                     {"objectIndex", Key_Object_Get, Key_Object_Set}};
const ZKObjectBase::AccessorRow kMessageRows[] = {{"channel", Key_Channel_Get, Key_Channel_Set},
                                                 {"events", Key_Events_Get, Key_Events_Set}};
// Both alignment rows work on the same packed field of the key, one byte each when written.
const ZKObjectBase::AccessorRow kTextRows[] = {
    {"channel", Key_Channel_Get, Key_Channel_Set}, {"text", Key_Text_Get, Key_Text_Set},
    {"wrap", Key_Wrap_Get, Key_Wrap_Set},          {"alignmentV", Key_AlignV_Get, Key_AlignV_Set},
    {"alignmentH", Key_AlignH_Get, Key_AlignH_Set}, {"fontIndex", Key_Font_Get, Key_Font_Set}};
const ZKObjectBase::AccessorRow kParticleRows[] = {{"channel", Key_Channel_Get, Key_Channel_Set},
                                                  {"particleSystemIndex", Key_Particle_Get, Key_Particle_Set}};

// ---- evaluation nodes --------------------------------------------------------------------------

#define NODE_FLOAT(NAME, FIELD, AFTER)                                              \
    void NAME##_Get(ACC)                                                            \
    {                                                                               \
        if (Plain(GetIndex(argc, args))) Ret(result, Self<TrackEvalNode>(self)->FIELD); \
    }                                                                               \
    void NAME##_Set(ACC)                                                            \
    {                                                                               \
        if (!Plain(SetIndex(argc, args))) return;                                   \
        TrackEvalNode* n = Self<TrackEvalNode>(self);                               \
        n->FIELD = static_cast<float>(Real(&args[0]));                              \
        AFTER;                                                                      \
    }
// The last argument runs after the field is written. Position, rotation, scale and origin are
// baked into the matrix, so it is rebuilt. Origin and image values also raise a bit in
// explicitFlags that records the script's write. The parentheses around the origin actions keep
// their comma from splitting the macro's arguments.
NODE_FLOAT(Node_PosX, posx, n->RebuildMatrix())
NODE_FLOAT(Node_PosY, posy, n->RebuildMatrix())
NODE_FLOAT(Node_Rotation, rotation, n->RebuildMatrix())
NODE_FLOAT(Node_ScaleX, scalex, n->RebuildMatrix())
NODE_FLOAT(Node_ScaleY, scaley, n->RebuildMatrix())
NODE_FLOAT(Node_XOrigin, xorigin, (n->explicitFlags |= 0x1, n->RebuildMatrix()))
NODE_FLOAT(Node_YOrigin, yorigin, (n->explicitFlags |= 0x2, n->RebuildMatrix()))
NODE_FLOAT(Node_Gain, gain, (void)0)
NODE_FLOAT(Node_Pitch, pitch, (void)0)
NODE_FLOAT(Node_Falloff, falloff, (void)0)
NODE_FLOAT(Node_ImageIndex, imageindex, n->explicitFlags |= 0x8)
NODE_FLOAT(Node_ImageSpeed, imagespeed, n->explicitFlags |= 0x4)

int32_t KindOf(const TrackEvalNode* n) { return n->track ? n->track->trackType : 0; }

// A field that has meaning for one track type only: a node of another type, or one without a
// track, answers the default. The result is written before the index is checked, so it is set even
// when an index raises the error.
#define NODE_KIND_GET(NAME, KIND, FIELD, DEFAULT)                                   \
    void NAME(ACC)                                                                  \
    {                                                                               \
        TrackEvalNode* n = Self<TrackEvalNode>(self);                               \
        Ret(result, KindOf(n) == KIND ? n->FIELD : DEFAULT);                        \
        Plain(GetIndex(argc, args));                                                \
    }
// No instance is reported as -4, whereas the other rows here use -1 for a missing value.
NODE_KIND_GET(Node_Sprite_Get, TRACK_GRAPHIC, spriteIndex, -1)
NODE_KIND_GET(Node_Emitter_Get, TRACK_AUDIO, emitterIndex, -1)
NODE_KIND_GET(Node_Sound_Get, TRACK_AUDIO, soundIndex, -1)
NODE_KIND_GET(Node_Instance_Get, TRACK_INSTANCE, instanceID, -4)
NODE_KIND_GET(Node_SequenceID_Get, TRACK_SEQUENCE, sequenceID, -1)
NODE_KIND_GET(Node_FrameX_Get, TRACK_TEXT, frameSizeX, -1)
NODE_KIND_GET(Node_FrameY_Get, TRACK_TEXT, frameSizeY, -1)
NODE_KIND_GET(Node_CharSp_Get, TRACK_TEXT, characterSpacing, -1)
NODE_KIND_GET(Node_LineSp_Get, TRACK_TEXT, lineSpacing, -1)
NODE_KIND_GET(Node_ParaSp_Get, TRACK_TEXT, paragraphSpacing, -1)

#define NODE_TEXT_SET(NAME, FIELD, FLAG)                                            \
    void NAME(ACC)                                                                  \
    {                                                                               \
        if (!Plain(SetIndex(argc, args))) return;                                   \
        TrackEvalNode* n = Self<TrackEvalNode>(self);                               \
        if (KindOf(n) != TRACK_TEXT) return;                                        \
        n->FIELD = static_cast<float>(Real(&args[0]));                              \
        n->paramFlags |= FLAG;                                                      \
    }
NODE_TEXT_SET(Node_FrameX_Set, frameSizeX, 0x100000u)
NODE_TEXT_SET(Node_FrameY_Set, frameSizeY, 0x100000u)
NODE_TEXT_SET(Node_CharSp_Set, characterSpacing, 0x200000u)
NODE_TEXT_SET(Node_LineSp_Set, lineSpacing, 0x400000u)
NODE_TEXT_SET(Node_ParaSp_Set, paragraphSpacing, 0x800000u)

void Node_Sequence_Get(ACC)
{
    TrackEvalNode* n = Self<TrackEvalNode>(self);
    // Stored first, so that a node of another type, a missing sequence and a refused index all
    // leave -1.
    Ret(result, -1);
    if (!Plain(GetIndex(argc, args))) return;
    // The type is tested before the field is used, as in TrackEvalNode::Mark, which keeps the
    // sequence alive only for sequence tracks.
    if (KindOf(n) == TRACK_SEQUENCE && n->sequence) Sequence_ReturnObject(result, n->sequence);
}
void Node_Track_Get(ACC)
{
    if (!Plain(GetIndex(argc, args))) return;
    TrackEvalNode* n = Self<TrackEvalNode>(self);
    // A node need not have a track, so a missing one is reported as -1; KindOf allows for the same
    // case.
    if (n->track) Sequence_ReturnObject(result, n->track);
    else Ret(result, -1);
}
void Node_Parent_Get(ACC)
{
    if (!Plain(GetIndex(argc, args))) return;
    TrackEvalNode* n = Self<TrackEvalNode>(self);
    if (n->parent) Sequence_ReturnObject(result, n->parent);
    else Ret(result, -1);
}
void Node_Matrix_Get(ACC)
{
    TrackEvalNode* n = Self<TrackEvalNode>(self);
    const int32_t index = GetIndex(argc, args);
    // The whole matrix is copied into a new array of 16 reals; writing to that array does not
    // reach the node.
    if (index == ARRAY_INDEX_NONE) {
        RefDynamicArrayOfRValue* a = Builtins_NewArray(result, 16);
        for (int i = 0; i < 16; ++i) {
            ScopedValue v;
            RValue_AssignReal(&v.v, n->matrix[i]);
            Builtins_ArraySet(a, i, &v.v);
        }
        return;
    }
    if (index < 0 || index > 15) {
        Runtime_Error("trying to access index %d from an array with 16 elements", index);
        return;
    }
    Ret(result, n->matrix[index]);
}
// Accepts all 16 values or a single element. The values hold until the matrix is rebuilt, which a
// later write to position, rotation, scale or origin does from those fields alone.
void Node_Matrix_Set(ACC)
{
    TrackEvalNode* n = Self<TrackEvalNode>(self);
    const int32_t index = SetIndex(argc, args);
    if (index == ARRAY_INDEX_NONE) {
        RefDynamicArrayOfRValue* a = RValue_Kind(&args[0]) == VALUE_ARRAY ? args[0].pArray : nullptr;
        // The array is checked as a whole before the first element is written, so one of the wrong
        // size changes nothing.
        if (!a || !a->m_items || a->m_length != 16) {
            Runtime_Error("Invalid array passed to matrix property");
            return;
        }
        for (int i = 0; i < 16; ++i) n->matrix[i] = static_cast<float>(Real(&a->m_items[i]));
    } else {
        if (index < 0 || index > 15) {
            Runtime_Error("Trying to access index %d from an array with 16 elements", index);
            return;
        }
        n->matrix[index] = static_cast<float>(Real(&args[0]));
    }
    // Reached after either form of a successful write; the error paths return earlier and leave
    // the flags alone.
    n->paramFlags |= 0x4000 | 0x8000 | 0x100;
}
// Colours in script order: alpha, red, green, blue.
void ColourGet(RValue& result, const float c[4], int32_t index)
{
    // The node keeps red, green, blue, alpha, so alpha moves from the last place to the first.
    const double parts[4] = {c[3], c[0], c[1], c[2]};
    if (index == ARRAY_INDEX_NONE) {
        RefDynamicArrayOfRValue* a = Builtins_NewArray(result, 4);
        for (int i = 0; i < 4; ++i) {
            ScopedValue v;
            RValue_AssignReal(&v.v, parts[i]);
            Builtins_ArraySet(a, i, &v.v);
        }
        return;
    }
    if (index < 0 || index > 3) {
        Runtime_Error("trying to access index %d from an array with 4 elements", index);
        return;
    }
    Ret(result, parts[index]);
}
// Returns true when the whole colour was replaced, which is when the callers raise their parameter
// flag. A single element is written too but returns false.
bool ColourSet(float c[4], RValue* v, int32_t index, const char* invalid)
{
    // Maps a script position to its place in the stored colour: script index 0, alpha, goes to
    // c[3] and index 1, red, to c[0]. It undoes the reordering in ColourGet.
    static const int order[4] = {3, 0, 1, 2};
    if (index != ARRAY_INDEX_NONE) {
        if (index < 0 || index > 3) {
            Runtime_Error("Trying to access index %d from an array with 4 elements", index);
            return false;
        }
        c[order[index]] = static_cast<float>(Real(v));
        return false;
    }
    if (RValue_Kind(v) == VALUE_ARRAY) {
        RefDynamicArrayOfRValue* a = v->pArray;
        if (!a || !a->m_items || a->m_length != 4) {
            Runtime_Error("%s", invalid);
            return false;
        }
        for (int i = 0; i < 4; ++i) c[order[i]] = static_cast<float>(Real(&a->m_items[i]));
        return true;
    }
    // A packed number has alpha at the top, then red, green and blue in the low byte: 0xFF800000
    // gives alpha 1 and red 128/255. Red and blue sit the other way round than in the packed
    // colour of a colour key.
    const uint32_t n = static_cast<uint32_t>(RValue_GetInt32(v));
    c[3] = static_cast<float>(((n >> 24) & 255) / 255.0);
    c[0] = static_cast<float>(((n >> 16) & 255) / 255.0);
    c[1] = static_cast<float>(((n >> 8) & 255) / 255.0);
    c[2] = static_cast<float>((n & 255) / 255.0);
    return true;
}
void Node_Mul_Get(ACC) { ColourGet(result, Self<TrackEvalNode>(self)->colormultiply, GetIndex(argc, args)); }
void Node_Mul_Set(ACC)
{
    TrackEvalNode* n = Self<TrackEvalNode>(self);
    if (ColourSet(n->colormultiply, &args[0], SetIndex(argc, args), "Invalid array passed to colorMultiply property"))
        n->paramFlags |= 0x400;
}
void Node_Add_Get(ACC) { ColourGet(result, Self<TrackEvalNode>(self)->coloradd, GetIndex(argc, args)); }
void Node_Add_Set(ACC)
{
    TrackEvalNode* n = Self<TrackEvalNode>(self);
    if (ColourSet(n->coloradd, &args[0], SetIndex(argc, args), "Invalid array passed to colorAdd property")) n->paramFlags |= 0x200;
}
// The nodes below this one, linked through next like the top level of a sequence instance.
void Node_Active_Get(ACC)
{
    IndexedObject(result, Chain(Self<TrackEvalNode>(self)->activeTracks), GetIndex(argc, args),
                  "trying to access index %d from an array with %d elements");
}

// Rows without a setter expose what evaluation found, such as the sprite, sound or instance. The
// colour properties appear under both spellings with the same functions.
const ZKObjectBase::AccessorRow kNodeRows[] = {
    {"posx", Node_PosX_Get, Node_PosX_Set},
    {"posy", Node_PosY_Get, Node_PosY_Set},
    {"rotation", Node_Rotation_Get, Node_Rotation_Set},
    {"scalex", Node_ScaleX_Get, Node_ScaleX_Set},
    {"scaley", Node_ScaleY_Get, Node_ScaleY_Set},
    {"xorigin", Node_XOrigin_Get, Node_XOrigin_Set},
    {"yorigin", Node_YOrigin_Get, Node_YOrigin_Set},
    {"gain", Node_Gain_Get, Node_Gain_Set},
    {"pitch", Node_Pitch_Get, Node_Pitch_Set},
    {"falloff", Node_Falloff_Get, Node_Falloff_Set},
    {"imageindex", Node_ImageIndex_Get, Node_ImageIndex_Set},
    {"imagespeed", Node_ImageSpeed_Get, Node_ImageSpeed_Set},
    {"matrix", Node_Matrix_Get, Node_Matrix_Set},
    {"colormultiply", Node_Mul_Get, Node_Mul_Set},
    {"colourmultiply", Node_Mul_Get, Node_Mul_Set},
    {"coloradd", Node_Add_Get, Node_Add_Set},
    {"colouradd", Node_Add_Get, Node_Add_Set},
    {"spriteIndex", Node_Sprite_Get, nullptr},
    {"emitterIndex", Node_Emitter_Get, nullptr},
    {"soundIndex", Node_Sound_Get, nullptr},
    {"instanceID", Node_Instance_Get, nullptr},
    {"sequenceID", Node_SequenceID_Get, nullptr},
    {"sequence", Node_Sequence_Get, nullptr},
    {"frameSizeX", Node_FrameX_Get, Node_FrameX_Set},
    {"frameSizeY", Node_FrameY_Get, Node_FrameY_Set},
    {"characterSpacing", Node_CharSp_Get, Node_CharSp_Set},
    {"lineSpacing", Node_LineSp_Get, Node_LineSp_Set},
    {"paragraphSpacing", Node_ParaSp_Get, Node_ParaSp_Set},
    {"track", Node_Track_Get, nullptr},
    {"parent", Node_Parent_Get, nullptr},
    {"activeTracks", Node_Active_Get, nullptr},
};

// ---- curves ------------------------------------------------------------------------------------

void Curve_Name_Get(ACC)
{
    if (Plain(GetIndex(argc, args))) RetText(result, &Self<CAnimCurve>(self)->name);
}
void Curve_Name_Set(ACC)
{
    if (!Plain(SetIndex(argc, args))) return;
    CAnimCurve* c = Self<CAnimCurve>(self);
    c->name = TextOf(&args[0]);
    c->hasName = true;
    // Told of each change made through these setters, so that users of the curve can notice that
    // it is no longer the same.
    c->MarkChanged();
}
void Curve_Channels_Get(ACC)
{
    IndexedObject(result, Self<CAnimCurve>(self)->channels, GetIndex(argc, args),
                  "Trying to access entry %d in an array with %d elements");
}
void Curve_Channels_Set(ACC)
{
    if (!WholeValueSet(SetIndex(argc, args), "channels")) return;
    RValue* v = &args[0];
    if (RValue_Kind(v) != VALUE_ARRAY || !v->pArray) return;
    if (v->pArray->m_length > 0 && !v->pArray->m_items) {
        Runtime_Error("Invalid array passed to channels property");
        return;
    }
    std::vector<CAnimCurveChannel*> list;
    bool isArray;
    if (!ObjectsOf(v, SEQ_KIND_CHANNEL, list, "Entry %d in array passed to channels property is not an animation curve channel",
                   &isArray))
        return;
    CAnimCurve* c = Self<CAnimCurve>(self);
    // Replaced only after each entry has proved to be a channel; a refused array leaves the curve
    // and its change state alone.
    c->channels = list;
    for (CAnimCurveChannel* ch : list) GC_WriteBarrier(c, ch);
    c->MarkChanged();
}
void Chan_Name_Get(ACC)
{
    if (Plain(GetIndex(argc, args))) RetText(result, &Self<CAnimCurveChannel>(self)->name);
}
void Chan_Name_Set(ACC)
{
    if (!Plain(SetIndex(argc, args))) return;
    CAnimCurveChannel* c = Self<CAnimCurveChannel>(self);
    c->name = TextOf(&args[0]);
    c->hasName = true;
    // A new name does not alter the curve's shape, so the samples are rebuilt only if that was
    // already due. The setters of type, iterations and points call Invalidate instead.
    if (c->NeedsRebuild()) c->RebuildSamples();
    c->MarkChanged();
}
void Chan_Type_Get(ACC)
{
    if (Plain(GetIndex(argc, args))) Ret(result, Self<CAnimCurveChannel>(self)->type);
}
void Chan_Type_Set(ACC)
{
    if (!Plain(SetIndex(argc, args))) return;
    CAnimCurveChannel* c = Self<CAnimCurveChannel>(self);
    c->type = RValue_GetInt32(&args[0]);
    // The samples depend on the type, so the present ones no longer hold.
    c->Invalidate();
}
void Chan_Iter_Get(ACC)
{
    if (Plain(GetIndex(argc, args))) Ret(result, Self<CAnimCurveChannel>(self)->iterations);
}
void Chan_Iter_Set(ACC)
{
    if (!Plain(SetIndex(argc, args))) return;
    CAnimCurveChannel* c = Self<CAnimCurveChannel>(self);
    c->iterations = RValue_GetInt32(&args[0]);
    // The number of iterations is taken as given, without a range check, and the samples have to
    // be made anew.
    c->Invalidate();
}
void Chan_Points_Get(ACC)
{
    IndexedObject(result, Self<CAnimCurveChannel>(self)->points, GetIndex(argc, args),
                  "Trying to access entry %d in an array with %d elements");
}
void Chan_Points_Set(ACC)
{
    if (!WholeValueSet(SetIndex(argc, args), "points")) return;
    RValue* v = &args[0];
    if (RValue_Kind(v) != VALUE_ARRAY || !v->pArray) return;
    if (v->pArray->m_length > 0 && !v->pArray->m_items) {
        Runtime_Error("Invalid array passed to points property");
        return;
    }
    std::vector<CCurvePoint*> list;
    bool isArray;
    if (!ObjectsOf(v, SEQ_KIND_POINT, list, "Entry %d in array passed to points property is not a point", &isArray)) return;
    CAnimCurveChannel* c = Self<CAnimCurveChannel>(self);
    // The list is exchanged as a whole; the former points are not destroyed here, so a script that
    // still holds one can go on using it.
    c->points = list;
    for (CCurvePoint* p : list) GC_WriteBarrier(c, p);
    // Comes last, when the new points are in place.
    c->Invalidate();
}
void Point_PosX_Get(ACC)
{
    if (Plain(GetIndex(argc, args))) Ret(result, Self<CCurvePoint>(self)->posx);
}
void Point_PosX_Set(ACC)
{
    if (!Plain(SetIndex(argc, args))) return;
    Self<CCurvePoint>(self)->posx = static_cast<float>(Real(&args[0]));
    // A point is changed on its own, without going through its channel, so the change has to be
    // announced from here.
    Self<CCurvePoint>(self)->MarkChanged();
}
void Point_Value_Get(ACC)
{
    if (Plain(GetIndex(argc, args))) Ret(result, Self<CCurvePoint>(self)->value);
}
void Point_Value_Set(ACC)
{
    if (!Plain(SetIndex(argc, args))) return;
    Self<CCurvePoint>(self)->value = static_cast<float>(Real(&args[0]));
    // As with the position, the new value is stored first and then announced.
    Self<CCurvePoint>(self)->MarkChanged();
}

const ZKObjectBase::AccessorRow kCurveRows[] = {{"name", Curve_Name_Get, Curve_Name_Set},
                                               {"channels", Curve_Channels_Get, Curve_Channels_Set}};
const ZKObjectBase::AccessorRow kChannelRows[] = {{"name", Chan_Name_Get, Chan_Name_Set},
                                                 {"type", Chan_Type_Get, Chan_Type_Set},
                                                 {"iterations", Chan_Iter_Get, Chan_Iter_Set},
                                                 {"points", Chan_Points_Get, Chan_Points_Set}};
const ZKObjectBase::AccessorRow kPointRows[] = {{"posx", Point_PosX_Get, Point_PosX_Set},
                                               {"value", Point_Value_Get, Point_Value_Set}};

// One shared prototype for each key kind, handed by address to InitAccessorPrototype. The size
// must match the bound in SequenceKey_SetupInterface, which uses the kind as the index.
ZKObjectBase* g_keyProto[19];
ZKObjectBase* g_keyframeProto;
// In order: plain tracks, real, colour and clip-mask tracks. The last three have properties of
// their own, so they cannot share the plain prototype.
ZKObjectBase* g_trackProto[4];
ZKObjectBase* g_sequenceProto;
ZKObjectBase* g_instanceProto;
ZKObjectBase* g_nodeProto;
ZKObjectBase* g_curveProto;
ZKObjectBase* g_channelProto;
ZKObjectBase* g_pointProto;

// Takes the row count from the array's type, so a table can grow without a number to update, and a
// bare pointer does not compile.
template <size_t N>
int Count(const ZKObjectBase::AccessorRow (&)[N])
{
    return static_cast<int>(N);
}

}  // namespace

// Picks class name, prototype and rows by the key's kind, so keyKind must be set before the call.
// The rows' functions cast without checking, so a kind must get the table of its own class.
void SequenceKey_SetupInterface(CTrackKeyBase* key)
{
    // A kind outside the table counts as 0, which keeps the index below within the array.
    const int32_t kind = key->keyKind >= 0 && key->keyKind < 19 ? key->keyKind : 0;
    ZKObjectBase** cell = &g_keyProto[kind];
    switch (kind) {
    case KEY_GRAPHIC:
        key->InitAccessorPrototype(cell, "SequenceGraphicKeyframeData", "SequenceGraphicKeyframeDataPrototype", kGraphicRows,
                                   Count(kGraphicRows));
        break;
    case KEY_AUDIO:
        key->InitAccessorPrototype(cell, "SequenceAudioKeyframeData", "SequenceAudioKeyframeDataPrototype", kAudioRows,
                                   Count(kAudioRows));
        break;
    case KEY_REAL:
        key->InitAccessorPrototype(cell, "SequenceRealKeyframeData", "SequenceRealKeyframeDataPrototype", kRealRows,
                                   Count(kRealRows));
        break;
    case KEY_COLOUR:
        key->InitAccessorPrototype(cell, "SequenceColourKeyframeData", "SequenceColourKeyframeDataPrototype", kColourRows,
                                   Count(kColourRows));
        break;
    case KEY_BOOL:
        key->InitAccessorPrototype(cell, "SequenceBoolKeyframeData", "SequenceBoolKeyframeDataPrototype", kBoolRows,
                                   Count(kBoolRows));
        break;
    case KEY_STRING:
        key->InitAccessorPrototype(cell, "SequenceStringKeyframeData", "SequenceStringKeyframeDataPrototype", kStringRows,
                                   Count(kStringRows));
        break;
    case KEY_SEQUENCE:
        key->InitAccessorPrototype(cell, "SequenceSequenceKeyframeData", "SequenceSequenceKeyframeDataPrototype",
                                   kSequenceKeyRows, Count(kSequenceKeyRows));
        break;
    case KEY_SPRITEFRAMES:
        key->InitAccessorPrototype(cell, "SequenceSpriteFramesKeyframeData", "SequenceSpriteFramesKeyframeDataPrototype",
                                   kFramesRows, Count(kFramesRows));
        break;
    case KEY_INSTANCE:
        key->InitAccessorPrototype(cell, "SequenceInstanceKeyframeData", "SequenceInstanceKeyframeDataPrototype",
                                   kInstanceKeyRows, Count(kInstanceKeyRows));
        break;
    case KEY_MESSAGE:
        key->InitAccessorPrototype(cell, "SequenceMessageEventKeyframeData", "SequenceMessageEventKeyframeDataPrototype",
                                   kMessageRows, Count(kMessageRows));
        break;
    case KEY_TEXT:
        key->InitAccessorPrototype(cell, "SequenceTextKeyframeData", "SequenceTextKeyframeDataPrototype", kTextRows,
                                   Count(kTextRows));
        break;
    case KEY_PARTICLE:
        key->InitAccessorPrototype(cell, "SequenceParticleKeyframeData", "SequenceParticleKeyframeDataPrototype",
                                   kParticleRows, Count(kParticleRows));
        break;
    default:
        // Kinds without a case of their own share cell 0 with its channel row, whatever cell was
        // chosen above, so one prototype serves them all.
        key->InitAccessorPrototype(&g_keyProto[0], "SequenceKeyframeData", "SequenceKeyframeDataPrototype", kKeyRows,
                                   Count(kKeyRows));
        break;
    }
}

// Keyframes of all key kinds share one prototype; their kind matters only when keys or keyframes
// are assigned.
void SequenceKeyframe_SetupInterface(Keyframe* keyframe)
{
    keyframe->InitAccessorPrototype(&g_keyframeProto, "SequenceKeyframe", "SequenceKeyframePrototype", kKeyframeRows,
                                    Count(kKeyframeRows));
}

void KeyframeStore_SetupInterface(CKeyFrameStore* store)
{
    // A plain script object under the shared "[[Object]]" prototype; "keyframes" is the store's
    // own variable, an accessor bound to this store.
    RValue self;
    self.pObj = store;
    self.flags = 0;
    self.kind = VALUE_OBJECT;
    // The general prototype is set up first; the class name and the store's own variable are added
    // afterwards.
    Object_SetupPrototype(&self);
    store->m_className = "SequenceKeyframeStore";
    // Unlike the classes built from row tables, each store gets its own accessor object, since the
    // accessor is bound to one store.
    RValue* cell = store->GetOrCreateOwnVar(Variable_FindOrAddSlot("keyframes"));
    ZKObjectBase* accessor = ZKObjectBase_NewProperty(store, Store_Keyframes_Get, Store_Keyframes_Set);
    cell->pObj = accessor;
    cell->flags = 0;
    cell->kind = VALUE_OBJECT;
    // The accessor is a new object that the store now refers to, so the collector is told of the
    // link.
    GC_WriteBarrier(store, accessor);
}

// The track type selects the prototype and must therefore be set before the call.
void SequenceTrack_SetupInterface(CSequenceBaseTrack* track)
{
    switch (track->trackType) {
    case TRACK_REAL:
        track->InitAccessorPrototype(&g_trackProto[1], "SequenceRealTrack", "SequenceRealTrackPrototype", kParamTrackRows,
                                     Count(kParamTrackRows));
        break;
    case TRACK_COLOUR:
        track->InitAccessorPrototype(&g_trackProto[2], "SequenceColourTrack", "SequenceColourPrototype", kParamTrackRows,
                                     Count(kParamTrackRows));
        break;
    case TRACK_CLIPMASK:
        track->InitAccessorPrototype(&g_trackProto[3], "SequenceClipMaskTrack", "SequenceClipMaskTrackPrototype",
                                     kClipTrackRows, Count(kClipTrackRows));
        break;
    // Tracks of the other types, such as graphic, audio or instance tracks, have no extra
    // properties and share the plain prototype.
    default:
        track->InitAccessorPrototype(&g_trackProto[0], "SequenceTrack", "SequenceTrackPrototype", kTrackRows,
                                     Count(kTrackRows));
        break;
    }
}

// The prototype cell is shared by all sequences; the fields stay in each object, where the
// accessors reach them through self.
void Sequence_SetupInterface(CSequence* sequence)
{
    sequence->InitAccessorPrototype(&g_sequenceProto, "Sequence", "SequencePrototype", kSequenceRows, Count(kSequenceRows));
}

// Called from the constructor of CSequenceInstance, so a sequence instance has its properties
// before it enters the table.
void SequenceInstance_SetupInterface(CSequenceInstance* instance)
{
    instance->InitAccessorPrototype(&g_instanceProto, "SequenceInstance", "SequenceInstancePrototype", kInstanceRows,
                                    Count(kInstanceRows));
}

// Called from the node's constructor. One prototype serves nodes of all track types, which is why
// the getters for type-specific fields test the track themselves.
void TrackEvalNode_SetupInterface(TrackEvalNode* node)
{
    node->InitAccessorPrototype(&g_nodeProto, "SequenceEvalNode", "SequenceEvalNodePrototype", kNodeRows, Count(kNodeRows));
}

// Curve, channel and point have a prototype each, matching the three levels a script steps
// through: a curve's channels, then a channel's points.
void AnimCurve_SetupInterface(CAnimCurve* curve)
{
    curve->InitAccessorPrototype(&g_curveProto, "AnimationCurve", "AnimationCurvePrototype", kCurveRows, Count(kCurveRows));
}

void AnimCurveChannel_SetupInterface(CAnimCurveChannel* channel)
{
    channel->InitAccessorPrototype(&g_channelProto, "AnimationCurveChannel", "AnimationCurveChannelPrototype", kChannelRows,
                                   Count(kChannelRows));
}

// Both rows of a point announce their change, so a script can edit a point in place without
// assigning the points array again.
void CurvePoint_SetupInterface(CCurvePoint* point)
{
    point->InitAccessorPrototype(&g_pointProto, "CurvePoint", "CurvePointPrototype", kPointRows, Count(kPointRows));
}
