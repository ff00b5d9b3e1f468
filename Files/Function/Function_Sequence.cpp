// The animation-curve and sequence built-ins: curves, channels and points; sequences, tracks,
// keyframes and key data made and read by scripts; the keyframe of a track as a map; and the
// object override of a playing sequence instance.
#include "Files/Function/Function_Sequence.h"

#include <string>
#include <vector>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Internal.h"
#include "Files/Sequence/Sequence_Instance.h"
#include "Files/Support/Support_Data_Structures.h"

namespace {

// Every handler shares this parameter list so that its address fits Function_Add. The maybe_unused
// marks let a handler ignore self, other or argc without a compiler warning.
#define ARGS [[maybe_unused]] RValue &result, [[maybe_unused]] CInstance *self, [[maybe_unused]] CInstance *other, \
             [[maybe_unused]] int argc, [[maybe_unused]] RValue *args

// Most handlers call this first with their failure value and overwrite it on success, so an early
// return after an error still leaves a defined result.
void Ret(RValue& r, double d) { RValue_AssignReal(&r, d); }
bool IsObject(const RValue* v) { return RValue_Kind(v) == VALUE_OBJECT; }

// ---- curves ------------------------------------------------------------------------------------

// A curve argument (always the first): a curve struct, or a number naming a slot of the table,
// read as the built-in's int32 argument.
CAnimCurve* CurveArg(int argc, RValue* args, bool* wasObject = nullptr)
{
    // args[0] is read without a look at argc, so a caller must have made sure that there is at
    // least one argument.
    const RValue* v = &args[0];
    // Set before the lookup, so that a caller who gets null can tell a wrong struct from a number
    // that names no curve.
    if (wasObject) *wasObject = IsObject(v);
    // The kind is passed along because the static_cast itself checks nothing; a null answer means
    // the struct cannot be used as a curve.
    if (IsObject(v)) return static_cast<CAnimCurve*>(Sequence_ObjectOfKind(v, SEQ_KIND_CURVE));
    return CAnimCurveManager::GetCurve(Arg_GetInt32(argc, args, 0));
}

void F_AnimcurveCreate(ARGS)
{
    // The failure value stays in place if the manager gives no curve; otherwise the new struct
    // replaces it below.
    Ret(result, -1);
    CAnimCurve* c = CAnimCurveManager::AddCurve();
    if (!c) {
        Runtime_Error("animcurve_create() - could not create new curve");
        return;
    }
    Sequence_ReturnObject(result, c);
}

void F_AnimcurveDestroy(ARGS)
{
    Ret(result, -1);
    // Where Runtime_Error returns, a call with too many arguments goes on and uses the first one.
    // Only a call with none has to stop, because CurveArg would read past the arguments.
    if (argc != 1) {
        Runtime_Error("animcurve_destroy() - requires a curve ID or object");
        if (argc < 1) return;
    }
    CAnimCurve* c = CurveArg(argc, args);
    if (!c) {
        Runtime_Error("animcurve_destroy() - specified curve not valid");
        return;
    }
    // Curves that came with the data file are refused before the manager is touched, so a failed
    // call changes nothing. The result is -1 after a successful removal too.
    if (c->fromDataFile) {
        Runtime_Error("animcurve_destroy() - can't delete a curve created in the IDE");
        return;
    }
    CAnimCurveManager::Remove(c);
}

void F_AnimcurveExists(ARGS)
{
    Ret(result, -1);
    if (argc != 1) {
        Runtime_Error("animcurve_exists() - requires an animcurve ID or struct");
        return;
    }
    // Being a curve struct is not enough: the manager must also contain it, so a curve it does not
    // hold gives 0. The result -1 is left for a wrong number of arguments.
    if (IsObject(&args[0])) {
        auto* c = static_cast<CAnimCurve*>(Sequence_ObjectOfKind(&args[0], SEQ_KIND_CURVE));
        Ret(result, c && CAnimCurveManager::Contains(c) ? 1 : 0);
        return;
    }
    Ret(result, CAnimCurveManager::GetCurve(Arg_GetInt32(argc, args, 0)) ? 1 : 0);
}

void F_AnimcurveGet(ARGS)
{
    Ret(result, -1);
    if (argc != 1) {
        Runtime_Error("animcurve_get() - requires a curve ID");
        return;
    }
    // A curve struct is accepted here as well as a number, and is then simply handed back.
    CAnimCurve* c = CurveArg(argc, args);
    if (!c) {
        Runtime_Error("animcurve_get() - specified curve not valid");
        return;
    }
    Sequence_ReturnObject(result, c);
}

void F_AnimcurveGetChannel(ARGS)
{
    Ret(result, -1);
    if (argc != 2) {
        Runtime_Error("animcurve_get_channel() - wrong number of arguments");
        return;
    }
    bool wasObject = false;
    CAnimCurve* c = CurveArg(argc, args, &wasObject);
    if (!c) {
        // Only a bad struct raises an error. A number that names no curve returns -1 quietly, so
        // scripts can tell that case only by the result.
        if (wasObject) Runtime_Error("animcurve_get_channel() - invalid object specified as curve object (either null or wrong type)");
        return;
    }
    // Anything that is not text is read as an index. The range is tested while the value is still
    // signed, since -1 cast to size_t would become a huge index; with three channels, 0 to 2 pass.
    if (RValue_Kind(&args[1]) != VALUE_STRING) {
        const int32_t i = RValue_GetInt32(&args[1]);
        if (i < 0 || i >= static_cast<int32_t>(c->channels.size())) {
            Runtime_Error("animcurve_get_channel() - specified channel index out of range");
            return;
        }
        // The channel list may hold null slots. An index that hits one is an error, while the name
        // search below steps over them.
        if (!c->channels[static_cast<size_t>(i)]) {
            Runtime_Error("animcurve_get_channel() - specified channel is invalid");
            return;
        }
        Sequence_ReturnObject(result, c->channels[static_cast<size_t>(i)]);
        return;
    }
    // The comparison is exact, case included, and the first match wins. A channel without a name
    // is skipped even when the wanted text is empty. If nothing matches, the result stays -1
    // without an error.
    const char* name = RValue_GetStringText(&args[1]);
    for (CAnimCurveChannel* ch : c->channels)
        if (ch && ch->hasName && name && ch->name == name) {
            Sequence_ReturnObject(result, ch);
            return;
        }
}

void F_AnimcurveGetChannelIndex(ARGS)
{
    Ret(result, -1);
    if (argc != 2) {
        Runtime_Error("animcurve_get_channel_index() - wrong number of arguments");
        return;
    }
    CAnimCurve* c = CurveArg(argc, args);
    // Stricter than animcurve_get_channel: here a number that names no curve raises an error too.
    if (!c) {
        Runtime_Error("animcurve_get_channel_index() - specified curve not valid");
        return;
    }
    if (RValue_Kind(&args[1]) != VALUE_STRING) {
        Runtime_Error("animcurve_get_channel_index() - second parameter must be channel name");
        return;
    }
    const char* name = RValue_GetStringText(&args[1]);
    // The position counts null slots as well, so the result fits animcurve_get_channel. With a
    // null slot first and a channel "y" second, "y" gives 1.
    for (size_t i = 0; i < c->channels.size(); ++i) {
        CAnimCurveChannel* ch = c->channels[i];
        if (ch && ch->hasName && name && ch->name == name) {
            Ret(result, static_cast<double>(i));
            return;
        }
    }
}

// The new channel belongs to no curve yet. It goes straight into the result and no other pointer
// to it is kept here; the same holds for the point below.
void F_AnimcurveChannelNew(ARGS) { Sequence_ReturnObject(result, new CAnimCurveChannel()); }
void F_AnimcurvePointNew(ARGS) { Sequence_ReturnObject(result, new CCurvePoint()); }

void F_AnimcurveChannelEvaluate(ARGS)
{
    // A failed evaluation gives 0, not the -1 used by the other curve functions.
    Ret(result, 0);
    if (argc != 2) {
        Runtime_Error("animcurvechannel_evaluate() - wrong number of arguments");
        return;
    }
    // A channel has no number form: the argument goes straight to the kind lookup, without a table
    // read like the one for curves.
    auto* ch = static_cast<CAnimCurveChannel*>(Sequence_ObjectOfKind(&args[0], SEQ_KIND_CHANNEL));
    if (!ch) {
        Runtime_Error("animcurvechannel_evaluate() - first parameter is not valid animation curve channel");
        return;
    }
    Ret(result, ch->Evaluate(Arg_GetFloat(argc, args, 1)));
}

// ---- sequences ---------------------------------------------------------------------------------

CSequence* SequenceArg(const RValue* v)
{
    // The kind of the value decides the lookup, so text is always a name: "12" looks for a
    // sequence called 12, not for number 12. Nothing is reported when the lookup fails; callers
    // test for null and choose whether to raise an error.
    if (IsObject(v)) return static_cast<CSequence*>(Sequence_ObjectOfKind(v, SEQ_KIND_SEQUENCE));
    if (RValue_Kind(v) == VALUE_STRING) return CSequenceManager::FindSequenceByName(RValue_GetStringText(v));
    return CSequenceManager::GetSequence(RValue_GetInt32(v));
}

// Takes a track struct or a track number. Unlike SequenceArg it has no search by name. The track
// getters treat null as a quiet failure and keep their starting result.
CSequenceBaseTrack* TrackArg(const RValue* v)
{
    if (IsObject(v)) return static_cast<CSequenceBaseTrack*>(Sequence_ObjectOfKind(v, SEQ_KIND_TRACK));
    return SequenceTrack_Find(RValue_GetInt32(v));
}

// Reports under the script name passed in, and the caller must return on false: the argument reads
// that follow rely on this count.
bool CountIs(int argc, int n, const char* name)
{
    if (argc == n) return true;
    Runtime_Error("%s() - wrong number of arguments", name);
    return false;
}

// Replaces the result with a new array that keeps the order of ids. An empty list gives an empty
// array, so a script can tell "none" from the number left by a failed call.
void IdArray(RValue& result, const std::vector<double>& ids)
{
    RefDynamicArrayOfRValue* a = Builtins_NewArray(result, static_cast<int>(ids.size()));
    for (size_t i = 0; i < ids.size(); ++i) {
        // A fresh ScopedValue for each element is released at the end of the pass, after
        // Builtins_ArraySet has used it.
        ScopedValue v;
        RValue_AssignReal(&v.v, ids[i]);
        Builtins_ArraySet(a, static_cast<int>(i), &v.v);
    }
}

void F_SequenceCreate(ARGS)
{
    Ret(result, -1);
    CSequence* s = CSequenceManager::NewSequence();
    if (!s) {
        Runtime_Error("sequence_create() - could not create new sequence");
        return;
    }
    Sequence_ReturnObject(result, s);
}

// The common second half of sequence_destroy and sequence_get. It reads args[0] untested and sets
// no failure value, so both callers must do Ret and the argc test first.
void DestroyOrGet(RValue& result, int argc, RValue* args, bool destroy)
{
    CSequence* s = SequenceArg(&args[0]);
    if (!s) {
        Runtime_Error(destroy ? "sequence_destroy() - specified sequence not valid" : "sequence_get() - specified sequence not valid");
        return;
    }
    (void)argc;
    // The get case leaves before the data-file test: sequences from the data file may be fetched
    // but not deleted.
    if (!destroy) {
        Sequence_ReturnObject(result, s);
        return;
    }
    if (s->fromDataFile) {
        Runtime_Error("sequence_destroy() - can't delete a sequence created in the IDE");
        return;
    }
    CSequenceManager::RemoveSequence(s);
}

void F_SequenceDestroy(ARGS)
{
    Ret(result, -1);
    if (argc != 1) {
        Runtime_Error("sequence_destroy() - requires a sequence ID or object");
        // As in animcurve_destroy, surplus arguments are reported and then ignored, and only a
        // call without arguments stops here.
        if (argc < 1) return;
    }
    DestroyOrGet(result, argc, args, true);
}

void F_SequenceGet(ARGS)
{
    Ret(result, -1);
    if (argc != 1) {
        Runtime_Error("sequence_get() - requires a sequence ID");
        if (argc < 1) return;
    }
    DestroyOrGet(result, argc, args, false);
}

void F_SequenceExists(ARGS)
{
    Ret(result, -1);
    if (argc != 1) {
        Runtime_Error("sequence_exists() - requires a sequence ID or struct");
        return;
    }
    // A struct must be a sequence and also be held by the manager to count as existing.
    if (IsObject(&args[0])) {
        auto* s = static_cast<CSequence*>(Sequence_ObjectOfKind(&args[0], SEQ_KIND_SEQUENCE));
        Ret(result, s && CSequenceManager::ContainsSequence(s) ? 1 : 0);
        return;
    }
    // Text is not searched as a name here, unlike in SequenceArg; whatever is not a struct is read
    // as a number.
    Ret(result, Sequence_Exists(RValue_GetInt32(&args[0])) ? 1 : 0);
}

// Defines a whole handler. EXPR runs only when the sequence is found; otherwise the result stays
// -1 with no error. For the name getter this separates a missing sequence (-1) from one without a
// name (empty text).
#define SEQ_GETTER(FN, NAME, EXPR)                         \
    void FN(ARGS)                                          \
    {                                                      \
        Ret(result, -1);                                   \
        if (!CountIs(argc, 1, NAME)) return;               \
        if (CSequence* s = SequenceArg(&args[0])) EXPR;    \
    }
SEQ_GETTER(F_SequenceGetFps, "sequence_get_fps", Ret(result, s->playbackSpeed))
SEQ_GETTER(F_SequenceGetLength, "sequence_get_length", Ret(result, s->length))
SEQ_GETTER(F_SequenceGetLoopmode, "sequence_get_loopmode", Ret(result, s->playbackMode))
SEQ_GETTER(F_SequenceGetName, "sequence_get_name", Builtins_SetText(result, s->hasName ? s->name.c_str() : ""))

void F_SequenceGetTracks(ARGS)
{
    Ret(result, -1);
    if (!CountIs(argc, 1, "sequence_get_tracks")) return;
    CSequence* s = SequenceArg(&args[0]);
    if (!s) return;
    std::vector<double> ids;
    // Follows only the sibling links, so just the top-level tracks are listed; children are
    // reached through sequence_track_get_tracks. A sequence without tracks gives an empty array.
    for (CSequenceBaseTrack* t = s->firstTrack; t; t = t->nextSibling) ids.push_back(t->trackId);
    IdArray(result, ids);
}

void F_SequenceGetObjects(ARGS)
{
    Ret(result, -1);
    if (!CountIs(argc, 1, "sequence_get_objects")) return;
    CSequence* s = SequenceArg(&args[0]);
    if (!s) return;
    std::vector<double> ids;
    // The ids are collected as doubles because IdArray writes reals; a double holds every int32
    // exactly.
    for (int32_t o : s->GetObjects()) ids.push_back(o);
    IdArray(result, ids);
}

// STMT may be a braced block, but braces do not shield commas from the preprocessor: a comma
// outside parentheses, as in a declaration of two variables, would split the macro argument. The
// result is -1 after a successful set too.
#define SEQ_SETTER(FN, NAME, STMT)                                         \
    void FN(ARGS)                                                          \
    {                                                                      \
        Ret(result, -1);                                                   \
        if (!CountIs(argc, 2, NAME)) return;                               \
        if (CSequence* s = SequenceArg(&args[0])) STMT;                    \
    }
// Speeds of 0 or less, and NaN, are stored as 0, since each fails the test v > 0: -30 becomes 0
// while 29.5 stays. The length setter clamps in the same way, but reads its value as a whole
// number first.
SEQ_SETTER(F_SequenceFps, "sequence_fps", {
    const float v = Arg_GetFloat(argc, args, 1);
    s->playbackSpeed = v > 0 ? v : 0;
})
SEQ_SETTER(F_SequenceLength, "sequence_length", {
    const int32_t v = Arg_GetInt32(argc, args, 1);
    s->length = v > 0 ? static_cast<float>(v) : 0;
})
SEQ_SETTER(F_SequenceLoopmode, "sequence_loopmode", s->playbackMode = Arg_GetInt32(argc, args, 1))
SEQ_SETTER(F_SequenceName, "sequence_name", {
    const char* t = Arg_GetString(argc, args, 1);
    s->name = t ? t : "";
    s->hasName = true;
})

void F_SequenceTrackGetName(ARGS)
{
    Ret(result, -1);
    if (!CountIs(argc, 1, "sequence_track_get_name")) return;
    // A track without a name gives empty text, while an unknown track leaves -1.
    if (CSequenceBaseTrack* t = TrackArg(&args[0])) Builtins_SetText(result, t->hasName ? t->name.c_str() : "");
}
void F_SequenceTrackGetType(ARGS)
{
    Ret(result, -1);
    if (!CountIs(argc, 1, "sequence_track_get_type")) return;
    if (CSequenceBaseTrack* t = TrackArg(&args[0])) Ret(result, t->trackType);
}
void F_SequenceTrackGetNumKeyframes(ARGS)
{
    // Starts at 0, so an unknown track looks the same as a track without keyframes.
    Ret(result, 0);
    if (!CountIs(argc, 1, "sequence_track_get_numkeyframes")) return;
    if (CSequenceBaseTrack* t = TrackArg(&args[0])) Ret(result, t->GetKeyCount());
}
void F_SequenceTrackGetTracks(ARGS)
{
    // The failure value is the number 0 here; a track that is found gives an array, even when it
    // has no children.
    Ret(result, 0);
    if (!CountIs(argc, 1, "sequence_track_get_tracks")) return;
    CSequenceBaseTrack* t = TrackArg(&args[0]);
    if (!t) return;
    std::vector<double> ids;
    // Lists the direct children only. A script that wants the whole tree has to call again for
    // each id it receives.
    for (CSequenceBaseTrack* c = t->firstChild; c; c = c->nextSibling) ids.push_back(c->trackId);
    IdArray(result, ids);
}
void F_SequenceTrackGetAnimcurves(ARGS)
{
    Ret(result, -1);
    if (!CountIs(argc, 1, "sequence_track_get_animcurves")) return;
    CSequenceBaseTrack* t = TrackArg(&args[0]);
    if (!t) return;
    std::vector<double> ids;
    // A null slot is written as -1 instead of being skipped, so array positions match the
    // positions in ownedCurves.
    for (CAnimCurve* c : t->ownedCurves) ids.push_back(c ? c->index : -1);
    IdArray(result, ids);
}

void F_SequenceTrackGetKeyframe(ARGS)
{
    Ret(result, -1);
    if (!CountIs(argc, 2, "sequence_track_get_keyframe")) return;
    CSequenceBaseTrack* t = TrackArg(&args[0]);
    const int32_t n = Arg_GetInt32(argc, args, 1);
    // An unknown track or a number outside 0 to count - 1 returns -1 quietly. The test must stay
    // ahead of the store access below, which indexes the vector unchecked.
    if (!t || n < 0 || n >= t->GetKeyCount()) return;
    Keyframe* k = t->GetKeyStore()->keyframes[static_cast<size_t>(n)];
    // Only the first key of the keyframe is described; further keys of the same keyframe do not
    // appear in the map.
    CTrackKeyBase* key = k ? k->FirstKey() : nullptr;
    if (!key) return;
    // Kinds that cannot be described are turned away before the map is made; a return after that
    // point would leave a map whose id nobody knows. A new kind has to be added both here and in
    // the second switch.
    switch (t->trackType) {
    case TRACK_GRAPHIC: case TRACK_AUDIO: case TRACK_REAL: case TRACK_COLOUR: case TRACK_BOOL: case TRACK_STRING:
    case TRACK_SEQUENCE: case TRACK_INSTANCE: case TRACK_TEXT: case TRACK_PARTICLE: break;
    default: return;
    }
    // The keyframe's own entries first, then those of its kind, in this order.
    const int map = DsMap_CreateEx(4, "key", static_cast<double>(k->key), static_cast<const char*>(nullptr), "length",
                                   static_cast<double>(k->length), static_cast<const char*>(nullptr), "stretch",
                                   k->stretch ? 1.0 : 0.0, static_cast<const char*>(nullptr), "disabled",
                                   k->disabled ? 1.0 : 0.0, static_cast<const char*>(nullptr));
    // Both helpers add to the map just made. The names passed to them are the keys that scripts
    // look up, so changing one breaks scripts that read it.
    auto num = [&](const char* name, double v) { DsMap_AddDouble(map, name, v); };
    auto text = [&](const char* name, const std::string& v) { DsMap_AddString(map, name, v.c_str()); };
    // The track type alone selects the cast of the key, so each case must name the key class that
    // belongs to that type.
    switch (t->trackType) {
    case TRACK_GRAPHIC: num("sprite_index", static_cast<CGraphicTrackKey*>(key)->spriteIndex); break;
    case TRACK_AUDIO: {
        auto* a = static_cast<CAudioTrackKey*>(key);
        num("sound_index", a->soundIndex);
        num("emitter_index", a->emitterIndex);
        num("mode", a->playbackMode);
        break;
    }
    case TRACK_REAL: {
        auto* r = static_cast<CRealTrackKey*>(key);
        num("value", r->value);
        double curve = -1;
        // With curveIndex -1 and no embedded curve there is nothing to look up, and "curve_index"
        // is -1.
        if (r->curveIndex != -1 || r->embeddedCurve != 0) {
            // The flag decides where curveIndex is looked up: among the curves owned by this
            // track, or in the global table. The map receives the index of the curve that was
            // found, so a key with curveIndex 5 whose slot 5 is empty reports -1.
            CAnimCurve* c = r->embeddedCurve != 0 ? t->FindOwnedCurve(r->curveIndex) : CAnimCurveManager::GetCurve(r->curveIndex);
            curve = c ? c->index : -1;
        }
        num("curve_index", curve);
        break;
    }
    case TRACK_COLOUR: num("value", static_cast<CColorTrackKey*>(key)->colour); break;
    case TRACK_BOOL: num("value", static_cast<CBoolTrackKey*>(key)->value ? 1 : 0); break;
    case TRACK_STRING: {
        auto* s = static_cast<CStringTrackKey*>(key);
        // A key without text stores the number 0, so the type of "value" tells a script whether
        // there was a text, even an empty one.
        if (s->hasValue) text("value", s->value);
        else num("value", 0);
        break;
    }
    case TRACK_SEQUENCE: num("sequence_index", static_cast<CSequenceTrackKey*>(key)->sequence); break;
    case TRACK_INSTANCE: num("object_index", static_cast<CInstanceTrackKey*>(key)->objectIndex); break;
    case TRACK_TEXT: {
        auto* x = static_cast<CTextTrackKey*>(key);
        text("text", x->text);
        num("wrap", x->wrap ? 1 : 0);
        // Both alignments share one integer: the lowest byte is horizontal and the next one
        // vertical. 0x0102 gives alignmentV 1 and alignmentH 2; higher bits are dropped.
        num("alignmentV", (x->alignment >> 8) & 0xFF);
        num("alignmentH", x->alignment & 0xFF);
        num("font_index", x->fontIndex);
        break;
    }
    case TRACK_PARTICLE: num("particle_index", static_cast<CParticleTrackKey*>(key)->particleSystemIndex); break;
    default: break;
    }
    // The result is the map's id. Nothing here releases the map, so that is left to the script
    // that receives it.
    Ret(result, map);
}

// Accepts 1 to 7 and 13 to 18; 0, negative numbers and the gap from 8 to 12 are refused. Keyframes
// and key data share this test, so both accept the same types.
bool KeyframeTypeValid(int32_t type) { return (type >= 1 && type <= 7) || (type >= 13 && type <= 18); }

void F_SequenceKeyframeNew(ARGS)
{
    Ret(result, -1);
    if (argc != 1) {
        Runtime_Error("sequencekeyframe_new() - requires a type parameter");
        if (argc < 1) return;
    }
    const int32_t type = RValue_GetInt32(&args[0]);
    // Tested before the object is made, because a constructor called through new cannot answer
    // with null for a bad type.
    if (!KeyframeTypeValid(type)) {
        Runtime_Error("Unsupported keyframe type");
        return;
    }
    Sequence_ReturnObject(result, new Keyframe(type));
}

void F_SequenceKeyframedataNew(ARGS)
{
    Ret(result, -1);
    if (argc != 1) {
        Runtime_Error("sequencekeyframedata_new() - requires a type parameter");
        if (argc < 1) return;
    }
    const int32_t type = RValue_GetInt32(&args[0]);
    if (!KeyframeTypeValid(type)) {
        Runtime_Error("Unsupported keyframe type");
        return;
    }
    // Makes a single key of the given type, whereas sequence_keyframe_new makes the keyframe that
    // holds keys.
    Sequence_ReturnObject(result, SequenceKey_New(type));
}

void F_SequenceTrackNew(ARGS)
{
    Ret(result, -1);
    if (argc != 1) {
        Runtime_Error("sequencetrack_new() - requires a type parameter");
        if (argc < 1) return;
    }
    // KeyframeTypeValid is not used for tracks: Create judges the type itself and answers null for
    // one it does not support.
    CSequenceBaseTrack* t = CSequenceBaseTrack::Create(RValue_GetInt32(&args[0]));
    if (!t) {
        Runtime_Error("Unsupported track type");
        return;
    }
    Sequence_ReturnObject(result, t);
}

void F_SequenceInstanceOverrideObject(ARGS)
{
    Ret(result, -1);
    if (!CountIs(argc, 3, "sequence_instance_override_object")) return;
    auto* inst = static_cast<CSequenceInstance*>(Sequence_ObjectOfKind(&args[0], SEQ_KIND_INSTANCE));
    if (!inst) {
        Runtime_Error("sequence_instance_override_object() - specified sequence instance is not valid");
        return;
    }
    CSequence* s = inst->Sequence();
    // An instance whose sequence cannot be found ends the call without an error and with the
    // result -1.
    if (!s) return;
    const int32_t object = Arg_GetInt32(argc, args, 1), replacement = Arg_GetInt32(argc, args, 2);
    // The stack is popped again also when a Create event of the override ends by an exception.
    struct StackEntry {
        // The sequence is pushed in the constructor and popped in the destructor, so the two calls
        // stay paired on each way out of the function.
        explicit StackEntry(CSequence* sequence) { Sequence_TrackStackPush(sequence); }
        ~StackEntry() { Sequence_TrackStackPop(); }
    } entry(s);
    // Must run while entry is alive, so that the sequence is on the track stack during the setup;
    // the pop follows at the closing brace.
    inst->SetupInstanceTracks(s->firstTrack, object, replacement, -1);
}

}  // namespace

// The number after each handler is its argument count. Many handlers compare argc with the same
// number themselves, so a changed count has to be changed in both places.
void Function_Sequence_Register()
{
    Function_Add("animcurve_create", F_AnimcurveCreate, 0);
    Function_Add("animcurve_destroy", F_AnimcurveDestroy, 1);
    Function_Add("animcurve_exists", F_AnimcurveExists, 1);
    Function_Add("animcurve_get", F_AnimcurveGet, 1);
    Function_Add("animcurve_get_channel", F_AnimcurveGetChannel, 2);
    Function_Add("animcurve_get_channel_index", F_AnimcurveGetChannelIndex, 2);
    Function_Add("animcurve_channel_new", F_AnimcurveChannelNew, 0);
    Function_Add("animcurve_point_new", F_AnimcurvePointNew, 0);
    Function_Add("animcurve_channel_evaluate", F_AnimcurveChannelEvaluate, 2);

    Function_Add("sequence_create", F_SequenceCreate, 0);
    Function_Add("sequence_destroy", F_SequenceDestroy, 1);
    Function_Add("sequence_exists", F_SequenceExists, 1);
    Function_Add("sequence_get", F_SequenceGet, 1);
    Function_Add("sequence_get_fps", F_SequenceGetFps, 1);
    Function_Add("sequence_get_length", F_SequenceGetLength, 1);
    Function_Add("sequence_get_loopmode", F_SequenceGetLoopmode, 1);
    Function_Add("sequence_get_name", F_SequenceGetName, 1);
    Function_Add("sequence_get_tracks", F_SequenceGetTracks, 1);
    Function_Add("sequence_get_objects", F_SequenceGetObjects, 1);
    Function_Add("sequence_fps", F_SequenceFps, 2);
    Function_Add("sequence_length", F_SequenceLength, 2);
    Function_Add("sequence_loopmode", F_SequenceLoopmode, 2);
    Function_Add("sequence_name", F_SequenceName, 2);
    Function_Add("sequence_track_get_name", F_SequenceTrackGetName, 1);
    Function_Add("sequence_track_get_type", F_SequenceTrackGetType, 1);
    Function_Add("sequence_track_get_numkeyframes", F_SequenceTrackGetNumKeyframes, 1);
    Function_Add("sequence_track_get_tracks", F_SequenceTrackGetTracks, 1);
    Function_Add("sequence_track_get_animcurves", F_SequenceTrackGetAnimcurves, 1);
    Function_Add("sequence_track_get_keyframe", F_SequenceTrackGetKeyframe, 2);
    Function_Add("sequence_keyframe_new", F_SequenceKeyframeNew, 1);
    Function_Add("sequence_keyframedata_new", F_SequenceKeyframedataNew, 1);
    Function_Add("sequence_track_new", F_SequenceTrackNew, 1);
    Function_Add("sequence_instance_override_object", F_SequenceInstanceOverrideObject, 3);
}
