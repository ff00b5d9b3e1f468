/*
 * Keeps the global table of sequences and the operations that span a whole sequence: building one,
 * linking its top-level tracks, and collecting the objects its tracks refer to. A sequence enters
 * the table through NewSequence, which gives it its index and registers it with the collector.
 * PrepareAll then walks the table and turns the function ids and names stored in the sequences
 * into callable methods, so it has to run once they are filled in. Sequence_FreeAll empties the
 * table together with the instances, the curves and the track stack.
 */
#include "Files/Sequence/Sequence.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <set>

#include "Files/Code/Code_Function.h"
#include "Files/Code/GC.h"
#include "Files/Function/Function_Method.h"
#include "Files/Layer/Layer_Room.h"
#include "Files/Sequence/Sequence_Instance.h"
#include "Files/Sequence/Sequence_Reader.h"
#include "Files/Sequence/Sequence_Script.h"
#include "Platform/Thread.h"

// The position in this array is the event number: PrepareAll uses the keys of eventFunctions, 0 to
// 6, to index it. Reordering the names would attach functions to the wrong events.
const char* const SequenceEventNames[7] = {"event_create",     "event_destroy",    "event_clean_up",    "event_step",
                                           "event_step_begin", "event_step_end",   "event_async_system"};

namespace {

std::vector<CSequence*> g_sequences;  // size = capacity
// Number of non-null slots; NewSequence grows the table when it reaches the capacity.
int32_t g_sequenceCount = 0;
std::vector<ZKObjectBase*> g_trackStack;

}  // namespace

// ---- CSequence ---------------------------------------------------------------------------------

CSequence::CSequence()
{
    m_objectKind = SEQ_KIND_SEQUENCE;
    // Nothing else refers to the new sequence yet, so it is kept as a root while its two key
    // stores are allocated. The pop must match this one push.
    GCRoots_Push(this);
    messageEventKeyframes = new CKeyFrameStore(KEY_MESSAGE);
    GC_WriteBarrier(this, messageEventKeyframes);
    momentKeyframes = new CKeyFrameStore(KEY_MOMENT);
    GC_WriteBarrier(this, momentKeyframes);
    GCRoots_Pop(1);
    // Every event variable exists from the start with the value -1, meaning no function;
    // PrepareAll replaces those that have one.
    for (const char* n : SequenceEventNames) AddReal(n, -1.0, 0);
    AddReal("event_broadcast_message", -1.0, 0);
    Sequence_SetupInterface(this);
}

bool CSequence::Mark(uint32_t* bitmap, int limit)
{
    if (!ZKObjectBase::Mark(bitmap, limit)) return false;
    Sequence_Push(messageEventKeyframes);
    Sequence_Push(momentKeyframes);
    // Only the top-level tracks are pushed here, following the sibling links; child tracks are not
    // visited by this loop.
    for (CSequenceBaseTrack* t = firstTrack; t; t = t->nextSibling) Sequence_Push(t);
    return true;
}

void CSequence::AddTrackFront(CSequenceBaseTrack* track)
{
    // A track sits in one list at a time (see CSequenceBaseTrack::AddChildFront).
    track->Unlink();
    track->ownerSequence = this;
    track->prevSibling = nullptr;
    track->nextSibling = firstTrack;
    if (firstTrack) firstTrack->prevSibling = track;
    firstTrack = track;
    // Only a track added to an empty list becomes the last one. Adding A and then B gives the
    // order B, A with lastTrack still at A.
    if (!lastTrack) lastTrack = track;
    // The two now refer to each other, through the list and through ownerSequence, so the
    // collector is told of both directions.
    GC_WriteBarrier(this, track);
    GC_WriteBarrier(track, this);
}

void CSequence::ClearTracks()
{
    // The chain is detached while its head is still known; after the next line the tracks could no
    // longer be reached from here.
    CSequenceBaseTrack::DetachChain(firstTrack);
    firstTrack = lastTrack = nullptr;
}

std::vector<int32_t> CSequence::GetObjects() const
{
    std::vector<int32_t> out;
    std::set<const CSequence*> visited{this};
    // walkList and walkTrack call each other, so walkList is declared first and filled in after
    // walkTrack has captured it by reference. Siblings are handled in a loop, and only nesting
    // uses up stack.
    std::function<void(CSequenceBaseTrack*)> walkList;
    std::function<void(CSequenceBaseTrack*)> walkTrack = [&](CSequenceBaseTrack* t) {
        // Tracks nested deeper than the stack holds would overflow it: the levels past the room
        // left are not looked into.
        if (!Thread_StackHasRoom(Sequence_kStackReserve)) return;
        if (t->trackType == TRACK_INSTANCE && t->keyStore) {
            for (Keyframe* k : t->keyStore->keyframes)
                if (k)
                    for (auto& [c, key] : k->channels) {
                        if (!key) continue;
                        const int32_t o = static_cast<CInstanceTrackKey*>(key)->objectIndex;
                        // -1 stands for no object. Each index is kept once, in the order first
                        // met: keys with 5, 3, 5 give 5, 3.
                        if (o != -1 && std::find(out.begin(), out.end(), o) == out.end()) out.push_back(o);
                    }
        } else if (t->trackType == TRACK_CLIPMASK) {
            // The mask and subject tracks hang on their own pointers rather than in the child
            // list, so they need a walk of their own.
            walkList(t->maskTrack);
            walkList(t->subjectTrack);
        } else if (t->trackType == TRACK_SEQUENCE && t->keyStore) {
            for (Keyframe* k : t->keyStore->keyframes)
                if (k)
                    for (auto& [c, key] : k->channels) {
                        if (!key) continue;
                        CSequence* s = CSequenceManager::GetSequence(static_cast<CSequenceTrackKey*>(key)->sequence);
                        // A sequence already on the walk is not walked again (sequences that
                        // nest themselves).
                        if (s && visited.insert(s).second) walkList(s->firstTrack);
                    }
        }
        walkList(t->firstChild);
    };
    walkList = [&](CSequenceBaseTrack* t) {
        for (; t; t = t->nextSibling) walkTrack(t);
    };
    walkList(firstTrack);
    return out;
}

// ---- the manager -------------------------------------------------------------------------------

void Sequence_BindMoment(CMomentEventKey* key)
{
    // The name is cleared at the end whether or not a function was found, so a key is bound at
    // most once and a second call returns here.
    if (!key || !key->hasEventName) return;
    int id = -1;
    if (Function_Find(key->eventName.c_str(), &id)) {
        RValue* cell = ZKObjectBase_GetVarByName(key, "event");
        RValue args[2];
        args[0].pObj = nullptr;
        args[0].flags = 0;
        args[0].kind = VALUE_OBJECT;
        args[1].val = id;
        args[1].flags = 0;
        args[1].kind = VALUE_REAL;
        if (cell) {
            // The cell starts at -1, so it holds a defined value if F_Method produces no method.
            RValue_AssignReal(cell, -1.0);
            F_Method(*cell, nullptr, nullptr, 2, args);
            // The key now refers to an object written straight into its variable, which the
            // collector has to be told about.
            if (RValue_Kind(cell) == VALUE_OBJECT && cell->pObj) GC_WriteBarrier(key, cell->pObj);
        }
    }
    key->eventName.clear();
    key->hasEventName = false;
}

namespace CSequenceManager {

CSequence* NewSequence()
{
    CSequence* s = new CSequence();
    // The table doubles when full, so the loop below always finds a free slot. With slots 0 to 3
    // taken and 1 then removed, the next sequence gets index 1.
    if (g_sequenceCount == static_cast<int32_t>(g_sequences.size()))
        g_sequences.resize(g_sequences.empty() ? 1 : g_sequences.size() * 2, nullptr);
    for (size_t i = 0; i < g_sequences.size(); ++i) {
        if (g_sequences[i]) continue;
        g_sequences[i] = s;
        s->index = static_cast<int32_t>(i);
        ++g_sequenceCount;
        GCObjectContainer_Add(s);
        return s;
    }
    return s;
}

CSequence* GetSequence(int32_t index)
{
    if (index < 0 || index >= static_cast<int32_t>(g_sequences.size())) return nullptr;
    return g_sequences[static_cast<size_t>(index)];
}

bool ContainsSequence(const CSequence* sequence)
{
    // Compares pointers only and never reads through the argument; null gives false.
    return sequence && std::find(g_sequences.begin(), g_sequences.end(), sequence) != g_sequences.end();
}

void RemoveSequence(CSequence* sequence)
{
    if (!sequence) return;
    for (CSequence*& s : g_sequences)
        if (s == sequence) {
            // s is a reference to the slot, so this empties the table entry itself. The slot may
            // then be given to another sequence, so an index kept elsewhere can come to mean a
            // different one.
            s = nullptr;
            --g_sequenceCount;
            GCObjectContainer_Remove(sequence);
            return;
        }
}

CSequence* FindSequenceByName(const char* name)
{
    if (!name) return nullptr;
    for (CSequence* s : g_sequences)
        if (s && s->hasName && s->name == name) return s;
    return nullptr;
}

void AddSequencesToRoom(CRoom* room, const int32_t* indices, int32_t count)
{
    if (!room || !indices || count <= 0) return;
    CLayer* layer = Room_CreateLayer(room, 0, "Sequence");
    if (!layer) return;
    // Layers made at run time take ids above this one.
    Layer_SetLastDataId(layer->m_id);
    // All the sequences share the one new layer, each as its own element at 0, 0; an index listed
    // twice gives two elements.
    for (int32_t k = 0; k < count; ++k) {
        const int32_t index = indices[k];
        if (index < 0 || index >= SequenceCount() || index >= SequenceCapacity() || !GetSequence(index)) continue;
        CLayerSequenceElement* element = Layer_NewSequenceElement();
        if (!element) continue;
        element->m_sequenceIndex = index;
        element->m_instanceIndex = -1;
        element->m_x = 0.0f;
        element->m_y = 0.0f;
        Room_AddElementToLayer(room, layer, element, false);
    }
}

int32_t SequenceCapacity() { return static_cast<int32_t>(g_sequences.size()); }
int32_t SequenceCount() { return g_sequenceCount; }

bool PrepareAll()
{
    for (CSequence* s : g_sequences) {
        if (!s) continue;
        for (auto& [e, f] : s->eventFunctions) {
            // Numbers outside 0 to 6 have no entry in SequenceEventNames.
            if (e < 0 || e > 6) continue;
            RValue result;
            result.val = -1.0;
            result.flags = 0;
            result.kind = VALUE_REAL;
            RValue args[2];
            args[0].pObj = nullptr;
            args[0].flags = 0;
            args[0].kind = VALUE_OBJECT;
            args[1].val = f;
            args[1].flags = 0;
            args[1].kind = VALUE_REAL;
            F_Method(result, nullptr, nullptr, 2, args);
            // Stored only when a method object came back; otherwise the variable keeps its -1 from
            // the constructor. The sequence must take the value before the local result is freed
            // below.
            if (RValue_Kind(&result) == VALUE_OBJECT && result.pObj) s->AddRValue(SequenceEventNames[e], &result, 0);
            RValue_Free(&result);
        }
        for (Keyframe* k : s->momentKeyframes->keyframes)
            if (k) Sequence_BindMoment(static_cast<CMomentEventKey*>(k->FirstKey()));
    }
    return true;
}

void Clear()
{
    std::vector<CSequence*> sequences;
    // The table is already empty when the sequences are handed back, so a lookup during the loop
    // finds none of them. The capacity goes to 0 as well, and numbering starts again at 0.
    sequences.swap(g_sequences);
    g_sequenceCount = 0;
    for (CSequence* s : sequences)
        if (s) GCObjectContainer_Remove(s);
}

}  // namespace CSequenceManager

bool Sequence_Exists(int32_t index) { return CSequenceManager::GetSequence(index) != nullptr; }

int32_t Sequence_Find(const char* name)
{
    CSequence* s = CSequenceManager::FindSequenceByName(name);
    return s ? s->index : -1;
}

const char* Sequence_Name(int32_t index)
{
    CSequence* s = CSequenceManager::GetSequence(index);
    return s ? s->Name() : nullptr;
}

void Sequence_TrackStackPush(ZKObjectBase* object) { g_trackStack.push_back(object); }
void Sequence_TrackStackPop()
{
    // Popping an empty stack does nothing.
    if (!g_trackStack.empty()) g_trackStack.pop_back();
}
int32_t Sequence_TrackStackCount() { return static_cast<int32_t>(g_trackStack.size()); }
// Points into the vector's own storage: a later push may move it, so the pointer should not be
// kept across one.
ZKObjectBase* const* Sequence_TrackStackItems() { return g_trackStack.data(); }

void Sequence_FreeAll()
{
    CSequenceManager::Clear();
    CSequenceManager::ClearInstances();
    CAnimCurveManager::Clear();
    // Drops the pointers only; the objects themselves are not deleted here.
    g_trackStack.clear();
}
