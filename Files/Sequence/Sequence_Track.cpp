// Tracks: the track kinds and their model names, track ids and their lookup, creation,
// marking and freeing, links to other tracks and the child list.
#include "Files/Sequence/Sequence_Track.h"

#include <strings.h>

#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "Files/Code/GC.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sequence/Sequence_Script.h"

namespace {

// Builds tracks, registers each under an id, resolves links between tracks and keeps the lists in
// which sub-tracks hang. A track starts in SequenceTrack_Create's class counterpart, Create, whose
// constructor enters it in the id map; links are stored as ids and turned into pointers through
// that map on first use. The map holds plain pointers that marking does not follow, so Free and
// DetachWeakRefs both take the track out of it. Key reads go through GetKeyStore, which may end at
// another track's store.
int32_t g_nextTrackId = 0;
// The map is a local static, so it is constructed on first use, whatever the order in which other
// files' globals are set up.
std::unordered_map<int32_t, CSequenceBaseTrack*>& IdMap()
{
    static std::unordered_map<int32_t, CSequenceBaseTrack*> map;
    return map;
}

struct TypeName {
    const char* name;
    int32_t type;
};
// The order in which model names are compared.
const TypeName kTypeNames[] = {
    {"RealTrack", TRACK_REAL},           {"GraphicTrack", TRACK_GRAPHIC},
    {"InstanceTrack", TRACK_INSTANCE},   {"ParticleTrack", TRACK_PARTICLE},
    {"ColourTrack", TRACK_COLOUR},       {"SpriteFramesTrack", TRACK_SPRITEFRAMES},
    {"SequenceTrack", TRACK_SEQUENCE},   {"AudioTrack", TRACK_AUDIO},
    {"TextTrack", TRACK_TEXT},           {"GroupTrack", TRACK_GROUP},
    {"ClipMaskTrack", TRACK_CLIPMASK},   {"ClipMask_Mask", TRACK_CLIPMASK_MASK},
    {"ClipMask_Subject", TRACK_CLIPMASK_SUBJECT}, {"StringTrack", TRACK_STRING},
    {"BoolTrack", TRACK_BOOL},
};

struct ParamName {
    const char* name;
    int32_t parameter;
};
// Several names may lead to one parameter: "rotation" and "image_angle" both give 8, "frameSize"
// and "frame_size" both give 20.
const ParamName kParamNames[] = {
    {"position", PARAM_POSITION},
    {"scale", PARAM_SCALE},
    {"gain", PARAM_GAIN},
    {"pitch", PARAM_PITCH},
    {"falloff", PARAM_FALLOFF},
    {"rotation", PARAM_ROTATION},
    {"blend_add", PARAM_BLEND_ADD},
    {"blend_multiply", PARAM_BLEND_MULTIPLY},
    {"mask", PARAM_MASK},
    {"subject", PARAM_SUBJECT},
    {"origin", PARAM_ORIGIN},
    {"image_speed", PARAM_IMAGE_SPEED},
    {"image_index", PARAM_IMAGE_INDEX},
    {"image_angle", PARAM_ROTATION},
    {"image_blend", PARAM_BLEND_MULTIPLY},
    {"frameSize", PARAM_FRAME_SIZE},
    {"characterSpacing", PARAM_CHARACTER_SPACING},
    {"lineSpacing", PARAM_LINE_SPACING},
    {"paragraphSpacing", PARAM_PARAGRAPH_SPACING},
    {"frame_size", PARAM_FRAME_SIZE},
    {"character_spacing", PARAM_CHARACTER_SPACING},
    {"line_spacing", PARAM_LINE_SPACING},
    {"paragraph_spacing", PARAM_PARAGRAPH_SPACING},
};

}  // namespace

bool SequenceTrack_TypeValid(int32_t type)
{
    for (const TypeName& t : kTypeNames)
        if (t.type == type) return true;
    return false;
}

int32_t SequenceTrack_TypeFromModelName(const char* modelName)
{
    // The length test keeps modelName + 2 inside the text. The first two characters are skipped
    // without being compared, so "KSTextTrack" is looked up as "TextTrack" and gives 17.
    if (!modelName || std::strlen(modelName) < 2) return 0;
    for (const TypeName& t : kTypeNames)
        if (std::strcmp(modelName + 2, t.name) == 0) return t.type;
    return 0;
}

int32_t SequenceTrack_KeyKind(int32_t type)
{
    // Clip masks, their mask and subject tracks and groups (8 to 11) fall to the default, as does
    // a number that is no kind; Create makes no store for a kind of 0.
    switch (type) {
    case TRACK_GRAPHIC: case TRACK_AUDIO: case TRACK_REAL: case TRACK_COLOUR: case TRACK_BOOL: case TRACK_STRING:
    case TRACK_SEQUENCE: case TRACK_SPRITEFRAMES: case TRACK_INSTANCE: case TRACK_TEXT: case TRACK_PARTICLE:
        return type;
    default:
        return 0;
    }
}

int32_t SequenceTrack_ParameterFromName(const char* name)
{
    if (!name) return 0;
    for (const ParamName& p : kParamNames)
        if (strcasecmp(name, p.name) == 0) return p.parameter;
    return 0;
}

CSequenceBaseTrack* SequenceTrack_Find(int32_t trackId)
{
    auto it = IdMap().find(trackId);
    return it == IdMap().end() ? nullptr : it->second;
}

// Peeks at the id the next constructed track will get, without using it up.
int32_t SequenceTrack_NextId() { return g_nextTrackId; }

// Ids start at 0 and the counter only goes up, so freeing a track does not make its id available
// to a later one.
CSequenceBaseTrack::CSequenceBaseTrack(int32_t type) : trackId(g_nextTrackId++), trackType(type)
{
    m_objectKind = SEQ_KIND_TRACK;
    IdMap()[trackId] = this;
}

CSequenceBaseTrack* CSequenceBaseTrack::Create(int32_t type)
{
    // Checked before construction, so a bad number uses up no id and leaves no map entry.
    if (!SequenceTrack_TypeValid(type)) return nullptr;
    CSequenceBaseTrack* track = new CSequenceBaseTrack(type);
    // The track is reachable from the root stack while its store is made.
    GCRoots_Push(track);
    // A key kind of 0 skips the block and leaves keyStore null, which GetKeyStore and GetKeyCount
    // allow for.
    if (const int32_t kind = SequenceTrack_KeyKind(type)) {
        track->keyStore = new CKeyFrameStore(kind);
        GC_WriteBarrier(track, track->keyStore);
    }
    SequenceTrack_SetupInterface(track);
    // Balances the single push above; a new early return between the two would leave the track on
    // the root stack.
    GCRoots_Pop(1);
    return track;
}

bool CSequenceBaseTrack::Mark(uint32_t* bitmap, int limit)
{
    if (!ZKObjectBase::Mark(bitmap, limit)) return false;
    for (CAnimCurve* c : ownedCurves) Sequence_Push(c);
    Sequence_Push(parent);
    // Unlink writes into the sequence that lists the track: it must outlive a track still held.
    Sequence_Push(ownerSequence);
    // Children and later siblings are pushed one by one here. Earlier siblings are not: under a
    // parent they are reached through the parent's own child list.
    for (CSequenceBaseTrack* c = firstChild; c; c = c->nextSibling) Sequence_Push(c);
    for (CSequenceBaseTrack* s = nextSibling; s; s = s->nextSibling) Sequence_Push(s);
    // This can resolve a link and cache it during marking. Pushing the linked track below keeps
    // the cached pointer from outliving its target while this track is held.
    CSequenceBaseTrack* linked = GetLinkedTrack();
    Sequence_Push(linked ? GetKeyStore() : keyStore);
    // A linked track's own store is kept too: the track still holds it and code reads it.
    if (linked) Sequence_Push(keyStore);
    Sequence_Push(linked);
    if (trackType == TRACK_CLIPMASK && !linked) {
        Sequence_Push(maskTrack);
        Sequence_Push(subjectTrack);
    }
    return true;
}

// Only tells the curve manager; ownedCurves keeps its pointers, so a second call passes the same
// curves again.
void CSequenceBaseTrack::ReleaseOwnedCurves()
{
    for (CAnimCurve* c : ownedCurves)
        if (c) CAnimCurveManager::Remove(c);
}

void CSequenceBaseTrack::Free(bool keepMap)
{
    ReleaseOwnedCurves();
    auto it = IdMap().find(trackId);
    // The entry is erased only when it still points at this track, since trackId is a public field
    // and may by now name another track's entry.
    if (it != IdMap().end() && it->second == this) IdMap().erase(it);
    // Comes last: the steps above read the track's members, which must not be touched once it is
    // deleted.
    FreeAndDelete(keepMap);
}

// Does the same clean-up as Free but hands over to the base class without deleting the track
// itself.
void CSequenceBaseTrack::DetachWeakRefs()
{
    ReleaseOwnedCurves();
    auto it = IdMap().find(trackId);
    if (it != IdMap().end() && it->second == this) IdMap().erase(it);
    ZKObjectBase::DetachWeakRefs();
}

CSequenceBaseTrack* CSequenceBaseTrack::GetLinkedTrack()
{
    if (!tags.link) return nullptr;
    // A lookup that fails leaves the cache null, so it is tried again on the next call and finds a
    // track registered later. Once filled, the cache wins over linkedTrackId: code that changes
    // the id must also clear linkedTrack. The default id of -1 matches no constructed track, as
    // ids count up from 0.
    if (!tags.linkedTrack) tags.linkedTrack = SequenceTrack_Find(tags.linkedTrackId);
    return tags.linkedTrack;
}

CSequenceBaseTrack* CSequenceBaseTrack::GetLinkRoot()
{
    CSequenceBaseTrack* t = this;
    std::vector<CSequenceBaseTrack*> seen;
    for (;;) {
        CSequenceBaseTrack* next = t->GetLinkedTrack();
        if (!next) return t;
        // With links A to B, B to C and C back to B, the walk reaches C, sees that B was visited
        // and returns C. A track linked to itself returns itself.
        seen.push_back(t);
        for (CSequenceBaseTrack* s : seen)
            if (s == next) return t;  // a circle: stop before going round again
        t = next;
    }
}

CKeyFrameStore* CSequenceBaseTrack::GetKeyStore()
{
    // A real track (kind 3) linked to a colour track (kind 4) gets its own store back; linked to
    // another real track, it gets that track's store.
    CSequenceBaseTrack* root = GetLinkRoot();
    CKeyFrameStore* store = root->keyStore;
    // Keys are read as this track's kind: a link that ends at a store of another kind is not
    // followed, as reading its keys as this track's key class reads past their end.
    if (root != this && store && keyStore && store->keyKind != keyStore->keyKind) return keyStore;
    return store;
}

CAnimCurve* CSequenceBaseTrack::FindOwnedCurve(int32_t curveIndex) const
{
    // Looks at this track's own curves only, without following its link. Null entries are skipped
    // and the first curve with the index wins.
    for (CAnimCurve* c : ownedCurves)
        if (c && c->index == curveIndex) return c;
    return nullptr;
}

// A track sits in one list at a time: putting it in a list takes it out of the one that held
// it, so that neither list loses its other tracks or runs through the other's.
void CSequenceBaseTrack::AddChildFront(CSequenceBaseTrack* child)
{
    // Must come before the new links are written, since Unlink reads the old ones. The child must
    // not be null, nor already reach this track, or the tree would close into a circle; Reaches
    // answers that beforehand.
    child->Unlink();
    child->parent = this;
    // Both ends are null for an empty list and both set otherwise, so testing one is enough.
    // Adding A, then B, then C gives the order C, B, A.
    if (!lastChild) {
        firstChild = lastChild = child;
        child->nextSibling = nullptr;
    } else {
        child->nextSibling = firstChild;
        firstChild->prevSibling = child;
        firstChild = child;
    }
    child->prevSibling = nullptr;
    GC_WriteBarrier(this, child);
    GC_WriteBarrier(child, this);
}

void CSequenceBaseTrack::Unlink()
{
    CSequenceBaseTrack** first = nullptr;
    CSequenceBaseTrack** last = nullptr;
    // The parent decides first; the sequence's top-level list is used only for a track without a
    // parent. With neither, the call merely clears the links.
    if (parent) {
        first = &parent->firstChild;
        last = &parent->lastChild;
    } else if (ownerSequence) {
        first = &ownerSequence->firstTrack;
        last = &ownerSequence->lastTrack;
    }
    if (first) {
        // Taking B out of A, B, C joins A and C and leaves the ends alone. An end moves only if it
        // points at this track, so a track that has a parent but is not in its list does not empty
        // that list.
        if (prevSibling) prevSibling->nextSibling = nextSibling;
        else if (*first == this) *first = nextSibling;
        if (nextSibling) nextSibling->prevSibling = prevSibling;
        else if (*last == this) *last = prevSibling;
    }
    parent = nullptr;
    ownerSequence = nullptr;
    prevSibling = nextSibling = nullptr;
}

void CSequenceBaseTrack::DetachChain(CSequenceBaseTrack* first)
{
    for (CSequenceBaseTrack* t = first; t;) {
        // Read before the links are cleared below, or the walk would stop after the first track.
        CSequenceBaseTrack* next = t->nextSibling;
        t->parent = nullptr;
        t->ownerSequence = nullptr;
        t->prevSibling = t->nextSibling = nullptr;
        t = next;
    }
}

void CSequenceBaseTrack::ClearChildren()
{
    DetachChain(firstChild);
    firstChild = lastChild = nullptr;
}

bool CSequenceBaseTrack::Reaches(const CSequenceBaseTrack* target) const
{
    // An explicit stack replaces recursion, so deep nesting costs heap memory and not call depth.
    // Track links set through tags are not followed.
    std::vector<const CSequenceBaseTrack*> work{this};
    std::unordered_set<const CSequenceBaseTrack*> seen;
    while (!work.empty()) {
        const CSequenceBaseTrack* t = work.back();
        work.pop_back();
        // Null masks and subjects are dropped here, before the comparison, so a null target gives
        // false. The seen set ends the walk even if masks or subjects lead back to a visited
        // track.
        if (!t || !seen.insert(t).second) continue;
        if (t == target) return true;
        for (const CSequenceBaseTrack* c = t->firstChild; c; c = c->nextSibling) work.push_back(c);
        work.push_back(t->maskTrack);
        work.push_back(t->subjectTrack);
    }
    return false;
}
