// The Sound built-in group: every sound built-in, registered in one fixed order (the order fixes
// their ids). The engine work behind them lives in Files/Sound.
#include "Files/Function/Function_Sound.h"

#include <cmath>
#include <vector>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/RValue.h"
#include "Files/Function/Function_Internal.h"
#include "Files/Runner/CommandLine.h"
#include "Files/Sound/Audio_Bus.h"
#include "Files/Sound/Audio_Group/AudioGroup.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Audio_Ogg/COggAudio.h"
#include "Files/Sound/Audio_Queue.h"
#include "Files/Sound/Audio_Recording.h"
#include "Files/Sound/Audio_Voice.h"
#include "Files/Sound/Effects/AudioEffectStruct.h"
#include "Files/Sound/VIZedeRE/AL.h"
#include "Platform/Console.h"

namespace {

// Every script-callable function in this group shares this signature: arguments come in through
// args and argc, and the answer goes out through Result. The F_ prefix keeps the C++ function
// apart from the script name, and the REG macro in Function_Sound_Register pastes the same prefix,
// so a function defined by hand under another name would not be found there.
#define SOUND_BUILTIN(name) void F_##name(RValue& Result, CInstance* self, CInstance* other, int argc, RValue* args)
// Casts each parameter to void so that bodies which ignore some of them compile without
// unused-parameter warnings. It evaluates nothing, so a body may still use the same parameters
// after it.
#define UNUSED_SOUND_ARGS (void)Result, (void)self, (void)other, (void)argc, (void)args

// Tests the run option, which is a different question from Audio_IsEnabled: audio can be permitted
// here and still not be running. Most bodies return on it before touching an argument, and Result
// then keeps whatever the caller put in it. A function that must always answer has to set Result
// before returning, as audio_sound_is_playable does.
bool NoAudio() { return g_Options.noAudio; }

// I, R and F keep the argument lists below short: n is the zero-based argument position, and all
// three go through the shared Arg_ readers so that conversion follows one set of rules.
int32_t I(int argc, RValue* args, int n) { return Arg_GetInt32(argc, args, n); }
double R(int argc, RValue* args, int n) { return Arg_GetReal(argc, args, n); }
// Reads at double precision and narrows afterwards, so a value with more digits than a float can
// hold is rounded here, before the engine sees it.
float F(int argc, RValue* args, int n) { return static_cast<float>(Arg_GetReal(argc, args, n)); }

void SetReal(RValue& result, double v) { RValue_AssignReal(&result, v); }

// Gives the script a true int32 value where SetReal would give a double. Handles made by
// audio_emitter_create and group ids use it.
void SetInt32(RValue& result, int32_t v)
{
    // The old value has to be released before its payload is overwritten, or whatever it referred
    // to could no longer be reached through Result.
    RValue_Free(&result);
    // The payload is a union, and v32 covers just half of v64. Clearing the full width first
    // leaves no stale bits beside the 32-bit value.
    result.v64 = 0;
    result.v32 = v;
    result.kind = VALUE_INT32;
}

// Stores the raw pointer without taking any extra hold on the object. Callers test for null first
// and answer undefined in that case, so an object-kind result does not carry a null pointer.
void SetObject(RValue& result, ZKObjectBase* object)
{
    RValue_Free(&result);
    result.pObj = object;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

// ---- audio system ----------------------------------------------------------------------------

SOUND_BUILTIN(audio_system)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    // Reports the engine's real state, unlike the two functions that follow, which answer true
    // whatever the options or the engine say.
    SetReal(Result, Audio_IsEnabled() ? 1 : 0);
}

SOUND_BUILTIN(audio_system_is_available)
{
    UNUSED_SOUND_ARGS;
    // A constant with no NoAudio test: scripts that wait for the audio system before going on also
    // get past this point in a run without audio.
    RValue_AssignBool(&Result, true);
}

SOUND_BUILTIN(audio_system_is_initialised)
{
    UNUSED_SOUND_ARGS;
    RValue_AssignBool(&Result, true);
}

SOUND_BUILTIN(audio_debug)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    // Only a positive number turns the window on; 0 and negative numbers such as -1 turn it off.
    Audio_SetDebugWindow(I(argc, args, 0) > 0);
    SetReal(Result, 0);
}

SOUND_BUILTIN(audio_channel_num)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    // Nothing is written to Result here. The same holds for the other commands below that have no
    // answer to give.
    Audio_SetChannelCount(I(argc, args, 0));
}

// ---- sound assets ----------------------------------------------------------------------------

SOUND_BUILTIN(audio_exists)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    SetReal(Result, Audio_SoundExists(I(argc, args, 0)) ? 1 : 0);
}

// Asks the engine the same question as audio_exists, but also answers when audio is switched off:
// the result is then a definite 0 instead of an untouched Result.
SOUND_BUILTIN(audio_sound_is_playable)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) {
        SetReal(Result, 0);
        return;
    }
    SetReal(Result, Audio_SoundExists(I(argc, args, 0)) ? 1 : 0);
}

SOUND_BUILTIN(audio_get_type)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    SetReal(Result, Audio_GetType(I(argc, args, 0)));
}

// ---- audio groups ----------------------------------------------------------------------------

SOUND_BUILTIN(audio_group_load)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    // The 1 or 0 is the outcome of the request to start. A script follows the load itself with
    // audio_group_is_loaded or audio_group_load_progress.
    SetReal(Result, AudioGroup_StartLoad(I(argc, args, 0)) ? 1 : 0);
}

SOUND_BUILTIN(audio_group_unload)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    SetReal(Result, AudioGroup_Unload(I(argc, args, 0)) ? 1 : 0);
}

SOUND_BUILTIN(audio_group_is_loaded)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    SetReal(Result, AudioGroup_IsLoaded(I(argc, args, 0)) ? 1 : 0);
}

SOUND_BUILTIN(audio_group_load_progress)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    SetReal(Result, AudioGroup_GetLoadProgress(I(argc, args, 0)));
}

SOUND_BUILTIN(audio_group_name)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    Builtins_SetText(Result, AudioGroup_GetName(I(argc, args, 0)));
}

SOUND_BUILTIN(audio_group_stop_all)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    Audio_StopGroup(I(argc, args, 0));
}

SOUND_BUILTIN(audio_group_set_gain)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    // Group, gain and a third whole number, the same argument layout as audio_sound_gain, which
    // addresses a sound or voice instead of a group.
    AudioGroup_SetGain(I(argc, args, 0), Arg_GetFloat(argc, args, 1), I(argc, args, 2));
}

SOUND_BUILTIN(audio_group_get_gain)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    SetReal(Result, AudioGroup_GetGain(I(argc, args, 0)));
}

SOUND_BUILTIN(audio_group_get_assets)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    // The engine hands back a separate list of ids, so the script array is built from a snapshot.
    // A group with no assets yields an array of length 0, because the loop does not run.
    const std::vector<int32_t> ids = Audio_GetGroupAssets(I(argc, args, 0));
    RefDynamicArrayOfRValue* array = Builtins_NewArray(Result, static_cast<int>(ids.size()));
    for (size_t i = 0; i < ids.size(); ++i) {
        // All four fields are set because a local RValue is not relied on to start cleared.
        // Elements are int32 here, while audio_bus_get_emitters fills its array with reals.
        RValue v;
        v.v64 = 0;
        v.v32 = ids[i];
        v.kind = VALUE_INT32;
        v.flags = 0;
        Builtins_ArraySet(array, static_cast<int>(i), &v);
    }
}

SOUND_BUILTIN(audio_sound_get_audio_group)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    SetInt32(Result, Audio_GetSoundGroup(I(argc, args, 0)));
}

// ---- voices ----------------------------------------------------------------------------------

SOUND_BUILTIN(audio_stop_sound)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    Audio_StopSound(I(argc, args, 0));
}

SOUND_BUILTIN(audio_pause_sound)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    Audio_PauseSound(I(argc, args, 0));
}

SOUND_BUILTIN(audio_resume_sound)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    Audio_ResumeSound(I(argc, args, 0));
}

SOUND_BUILTIN(audio_pause_all)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    Audio_PauseAll();
}

SOUND_BUILTIN(audio_resume_all)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    Audio_ResumeAll();
}

SOUND_BUILTIN(audio_stop_all)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    // The engine call takes a flag, and the script function always passes false; a script has no
    // way to choose the other behaviour.
    Audio_StopAll(false);
}

SOUND_BUILTIN(audio_is_playing)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    SetReal(Result, Audio_IsPlaying(I(argc, args, 0)) ? 1 : 0);
}

SOUND_BUILTIN(audio_is_paused)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    SetReal(Result, Audio_IsPaused(I(argc, args, 0)) ? 1 : 0);
}

// Makes a function that keeps an old script name callable but does no audio work. #name turns the
// macro argument into text and the compiler joins it to the message, so audio_play_music prints
// "audio_play_music :: deprecated function". Result is left alone, and arguments are accepted but
// not read.
#define DEPRECATED_MUSIC(name)                                       \
    SOUND_BUILTIN(name)                                              \
    {                                                                \
        UNUSED_SOUND_ARGS;                                           \
        if (NoAudio()) return;                                       \
        DebugConsole.Output(#name " :: deprecated function\n");      \
    }
DEPRECATED_MUSIC(audio_play_music)
DEPRECATED_MUSIC(audio_stop_music)
DEPRECATED_MUSIC(audio_pause_music)
DEPRECATED_MUSIC(audio_resume_music)
DEPRECATED_MUSIC(audio_music_gain)

SOUND_BUILTIN(audio_music_is_playing)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    DebugConsole.Output("audio_music_is_playing :: deprecated function\n");
    // Written out by hand instead of through DEPRECATED_MUSIC because a script tests this answer:
    // it must be a definite 0, not an untouched Result.
    SetReal(Result, 0);
}

// ---- properties ------------------------------------------------------------------------------

SOUND_BUILTIN(MCI_command)
{
    UNUSED_SOUND_ARGS;
    // There is no multimedia command interface here: every command answers the empty text.
    (void)Arg_GetString(argc, args, 0);
    // There is no NoAudio test, so the answer is the same empty text in each run mode. The
    // argument is still read and then dropped.
    Builtins_SetText(Result, "");
}

SOUND_BUILTIN(audio_sound_gain)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    // The first argument goes to the engine as a bare number; telling a sound asset from a playing
    // voice is left to Audio_SetGain, and likewise for the pitch, loop and position calls that
    // follow.
    Audio_SetGain(I(argc, args, 0), Arg_GetFloat(argc, args, 1), I(argc, args, 2));
}

SOUND_BUILTIN(audio_sound_pitch)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    Audio_SetPitch(I(argc, args, 0), Arg_GetFloat(argc, args, 1));
}

SOUND_BUILTIN(audio_sound_length)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    SetReal(Result, Audio_SoundLength(I(argc, args, 0)));
}

SOUND_BUILTIN(audio_sound_get_gain)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    SetReal(Result, Audio_GetGain(I(argc, args, 0)));
}

SOUND_BUILTIN(audio_sound_get_pitch)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    SetReal(Result, Audio_GetPitch(I(argc, args, 0)));
}

SOUND_BUILTIN(audio_get_name)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    const char* name = Audio_GetName(I(argc, args, 0));
    // A null name means the engine has none for this id. It becomes the empty text, so the script
    // gets a string in both cases.
    Builtins_SetText(Result, name ? name : "");
}

SOUND_BUILTIN(audio_sound_set_track_position)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    // The position is passed as a float, while the loop points below are passed as doubles. Keep
    // that difference in mind when comparing a position with a loop point: the two may differ in
    // the last digits.
    Audio_SetTrackPosition(I(argc, args, 0), Arg_GetFloat(argc, args, 1));
}

SOUND_BUILTIN(audio_sound_get_track_position)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    SetReal(Result, Audio_GetTrackPosition(I(argc, args, 0)));
}

SOUND_BUILTIN(audio_sound_loop)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    Audio_SetLoop(I(argc, args, 0), Arg_GetBool(argc, args, 1));
}

SOUND_BUILTIN(audio_sound_get_loop)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    // Answers a bool value, where older-style queries such as audio_is_playing answer the real 1
    // or 0.
    RValue_AssignBool(&Result, Audio_GetLoop(I(argc, args, 0)));
}

SOUND_BUILTIN(audio_sound_loop_start)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    // Start and end of the loop are set by separate calls, and neither function here compares the
    // one with the other.
    Audio_SetLoopStart(I(argc, args, 0), R(argc, args, 1));
}

SOUND_BUILTIN(audio_sound_get_loop_start)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    SetReal(Result, Audio_GetLoopStart(I(argc, args, 0)));
}

SOUND_BUILTIN(audio_sound_loop_end)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    Audio_SetLoopEnd(I(argc, args, 0), R(argc, args, 1));
}

SOUND_BUILTIN(audio_sound_get_loop_end)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    SetReal(Result, Audio_GetLoopEnd(I(argc, args, 0)));
}

SOUND_BUILTIN(audio_sound_get_listener_mask)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    SetReal(Result, static_cast<double>(Audio_GetListenerMask(I(argc, args, 0))));
}

SOUND_BUILTIN(audio_sound_set_listener_mask)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    Audio_SetListenerMask(I(argc, args, 0), I(argc, args, 1));
}

SOUND_BUILTIN(lin_to_db)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    // Converts an amplitude ratio to decibels: 1 gives 0, 0.1 gives -20 and 0.5 gives about -6.02.
    // An input of 0 gives negative infinity and a negative one gives NaN, since log10 has no
    // finite answer there.
    SetReal(Result, 20.0 * std::log10(R(argc, args, 0)));
}

SOUND_BUILTIN(db_to_lin)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    // The inverse of lin_to_db: 0 gives 1, -20 gives 0.1 and 20 gives 10. The result is positive
    // for ordinary input, so silence is approached but reached only through underflow or negative
    // infinity.
    SetReal(Result, std::pow(10.0, R(argc, args, 0) / 20.0));
}

// ---- playing ---------------------------------------------------------------------------------

// Reads the optional gain, offset, pitch and listener mask after the m fixed arguments.
void ReadOptional(PlaySoundParams& p, int argc, RValue* args, int m)
{
    // k is how many optional arguments were passed. For audio_play_sound m is 3, so a call with 5
    // arguments has k = 2: args[3] is the gain, args[4] the offset, and pitch and mask keep their
    // defaults. With more than 4 extras none of them is read, not even the first four.
    const int k = argc - m;
    if (k < 1 || k > 4) return;
    // Undefined means "keep the default", which lets a script skip one option and still give a
    // later one. Otherwise the value is clamped from below: -0.5 becomes 0, and so does NaN,
    // because v > 0 is false for it. There is no upper limit here.
    auto real = [&](int n, float* field) {
        if (RValue_Kind(&args[n]) == VALUE_UNDEFINED) return;
        const double v = Arg_GetReal(argc, args, n);
        *field = v > 0 ? static_cast<float>(v) : 0.0f;
    };
    // The k tests also guard the array: args[m + 1] and beyond are touched only when that many
    // arguments were passed. The mask is a bit set, so it is read as an unsigned integer and skips
    // the clamp.
    real(m, &p.gain);
    if (k >= 2) real(m + 1, &p.offset);
    if (k >= 3) real(m + 2, &p.pitch);
    if (k >= 4 && RValue_Kind(&args[m + 3]) != VALUE_UNDEFINED) p.listenerMask = Arg_GetUInt32(argc, args, m + 3);
}

SOUND_BUILTIN(audio_play_sound)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    // Registered with -1 for its argument count, so the body checks the minimum itself. This has
    // to come before the fixed arguments are read.
    if (argc < 3) {
        Runtime_Error("audio_play_sound requires at least 3 arguments");
        return;
    }
    PlaySoundParams p;
    // The Init call fills p with the fixed arguments, so it must run before ReadOptional, which
    // changes only the fields the script supplied. Here the real argument comes second and the
    // boolean third; the _at and _on forms take them the other way round.
    PlaySoundParams_InitPlain(&p, I(argc, args, 0), R(argc, args, 1), Arg_GetBool(argc, args, 2));
    ReadOptional(p, argc, args, 3);
    SetReal(Result, Audio_PlaySoundParams(p));
}

SOUND_BUILTIN(audio_play_sound_at)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    if (argc < 9) {
        Runtime_Error("audio_play_sound_at requires at least 9 arguments");
        return;
    }
    // Arguments 1 to 3 are the coordinates and 4 to 6 the falloff values, the same six that
    // audio_play_sound_ext reads from its position struct. Argument 0 is the sound, 7 the boolean
    // and 8 the real, so the optional ones start at 9.
    const PlaySoundPosition at{F(argc, args, 1), F(argc, args, 2), F(argc, args, 3),
                               F(argc, args, 4), F(argc, args, 5), F(argc, args, 6)};
    PlaySoundParams p;
    PlaySoundParams_InitAt(&p, I(argc, args, 0), Arg_GetBool(argc, args, 7), R(argc, args, 8), at);
    ReadOptional(p, argc, args, 9);
    SetReal(Result, Audio_PlaySoundParams(p));
}

SOUND_BUILTIN(audio_play_sound_on)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    if (argc < 4) {
        Runtime_Error("audio_play_sound_on requires at least 4 arguments");
        return;
    }
    PlaySoundParams p;
    // The emitter comes first and the sound second, followed by the boolean and the real. With
    // four fixed arguments the optional ones start at index 4.
    PlaySoundParams_Init(&p, I(argc, args, 0), I(argc, args, 1), Arg_GetBool(argc, args, 2), R(argc, args, 3));
    ReadOptional(p, argc, args, 4);
    SetReal(Result, Audio_PlaySoundParams(p));
}

// A struct member of an accepted kind (real, int32, bool); false otherwise.
bool Member(ZKObjectBase* s, const char* name, RValue* out)
{
    // Preset to unset so that out has a defined kind even if the lookup stores nothing; the kind
    // test below then answers false. Old contents are overwritten, not released, so a caller that
    // reuses one RValue must free it between calls.
    out->v64 = 0;
    out->flags = 0;
    out->kind = VALUE_UNSET;
    // The member's value stays in out even when its kind is refused, for instance a string. That
    // is why callers free the value after each call, whether the answer was true or false.
    JS_GetViaFirstGetter(s, out, name);
    const uint32_t k = RValue_Kind(out);
    return k == VALUE_REAL || k == VALUE_INT32 || k == VALUE_BOOL;
}

// Meant for values that Member accepted. Reals and bools both keep their number in val; only int32
// uses v32, and reading val for it would reinterpret the bits.
double AsDouble(const RValue& v) { return RValue_Kind(&v) == VALUE_INT32 ? v.v32 : v.val; }

// A member truncated to int32 the way every integer argument is: a NaN or a real beyond the
// 64-bit range never reaches an undefined conversion.
int32_t AsInt32(const RValue& v)
{
    if (RValue_Kind(&v) == VALUE_INT32) return v.v32;
    // Goes through 64 bits and keeps the low 32, so large values wrap instead of saturating:
    // 4294967297 is 0x100000001 and gives 1, and 4294967295 gives -1. The wrap lets a listener
    // mask with its top bit set survive the trip through int32.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(Real_ToInt64(v.val)) & 0xFFFFFFFFu));
}

// Fills p from an options struct. Each member is optional: one that is missing or of a refused
// kind leaves the default in place. The work runs in a fixed order, sound, then emitter or
// position, then the playback values, with one scratch RValue that is freed after each read.
void Audio_ParsePlaySoundExt(PlaySoundParams& p, ZKObjectBase* s)
{
    p = PlaySoundParams();
    // Set before the null check, so a call without a struct leaves an index of -1 and defaults
    // elsewhere.
    p.soundIndex = -1;
    if (s == nullptr) return;
    RValue v;
    if (Member(s, "sound", &v)) p.soundIndex = AsInt32(v);
    RValue_Free(&v);
    // Looked up once the index is final, whether it came from the struct or is still -1, so that
    // sound and soundIndex describe the same asset.
    p.sound = Audio_GetSound(p.soundIndex);
    if (Member(s, "emitter", &v)) p.emitterIndex = AsInt32(v);
    RValue_Free(&v);
    // An emitter takes precedence over a position: the position member is not even read when an
    // emitter index is given. Kind 2 marks playback on an emitter and kind 1 playback at a
    // position; with neither, kind keeps its default.
    if (p.emitterIndex != -1) {
        p.kind = 2;
        // One unsigned comparison covers both ends of the range. An index of -5 is widened to 64
        // bits and becomes a number near 2 to the 64th, which is beyond any table size, so it
        // gives a null emitter just as a too-large index does. Kind stays 2 in that case.
        p.emitter = static_cast<uint64_t>(static_cast<int64_t>(p.emitterIndex)) < g_AudioEmitters.size()
                        ? g_AudioEmitters[static_cast<size_t>(p.emitterIndex)]
                        : nullptr;
    } else {
        RValue pos;
        pos.v64 = 0;
        pos.flags = 0;
        pos.kind = VALUE_UNSET;
        // Read directly instead of through Member, because Member refuses objects and an object is
        // what is needed here.
        JS_GetViaFirstGetter(s, &pos, "position");
        if (RValue_Kind(&pos) == VALUE_OBJECT && pos.pObj) {
            p.kind = 1;
            // Pairs each member name with the field it fills, so all six share one read-and-free
            // step. Coordinates and falloff values that are absent keep their defaults, and none
            // of them is clamped.
            struct Key {
                const char* name;
                float* field;
            } keys[] = {{"x", &p.position[0]},          {"y", &p.position[1]},
                        {"z", &p.position[2]},          {"falloff_ref", &p.falloffRef},
                        {"falloff_max", &p.falloffMax}, {"falloff_factor", &p.falloffFactor}};
            for (const Key& key : keys) {
                if (Member(pos.pObj, key.name, &v)) *key.field = static_cast<float>(AsDouble(v));
                RValue_Free(&v);
            }
        }
        // Freed only after the loop, since the loop reads members through pos.pObj. It lies
        // outside the kind test so that a position of some other kind is released too.
        RValue_Free(&pos);
    }
    if (Member(s, "priority", &v)) p.priority = static_cast<float>(AsDouble(v));
    RValue_Free(&v);
    // Int32 is tested in v32, reals and bools in val; any nonzero number counts as true.
    if (Member(s, "loop", &v)) p.loop = RValue_Kind(&v) == VALUE_INT32 ? v.v32 != 0 : v.val != 0;
    RValue_Free(&v);
    if (Member(s, "gain", &v)) p.gain = static_cast<float>(AsDouble(v));
    RValue_Free(&v);
    // Written as a negated comparison so that NaN is caught as well as negative numbers: both
    // become 0. It also runs when the struct had no gain, on the default.
    if (!(p.gain > 0)) p.gain = 0;
    if (Member(s, "offset", &v)) p.offset = static_cast<float>(AsDouble(v));
    RValue_Free(&v);
    // Exactly -1 is let through as a special value; other negative offsets and NaN become 0. So -1
    // stays -1, -3 becomes 0 and 2.5 stays 2.5.
    if (p.offset != -1.0f && !(p.offset > 0)) p.offset = 0;
    if (Member(s, "pitch", &v)) p.pitch = static_cast<float>(AsDouble(v));
    RValue_Free(&v);
    if (!(p.pitch > 0)) p.pitch = 0;
    if (Member(s, "listener_mask", &v)) p.listenerMask = static_cast<uint32_t>(AsInt32(v));
    RValue_Free(&v);
}

SOUND_BUILTIN(audio_play_sound_ext)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    PlaySoundParams p;
    // argc is tested before args[0] is looked at. Anything but an object counts as no struct, and
    // the play call still runs, with a sound index of -1.
    ZKObjectBase* s = (argc >= 1 && RValue_Kind(&args[0]) == VALUE_OBJECT) ? args[0].pObj : nullptr;
    Audio_ParsePlaySoundExt(p, s);
    SetReal(Result, Audio_PlaySoundParams(p));
}

// ---- emitters --------------------------------------------------------------------------------

SOUND_BUILTIN(audio_emitter_create)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    // The handle is given as an int32, the index that the other emitter functions take as their
    // first argument.
    SetInt32(Result, Audio_EmitterCreate());
}

SOUND_BUILTIN(audio_emitter_free)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    Audio_EmitterFree(I(argc, args, 0));
}

SOUND_BUILTIN(audio_emitter_exists)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    RValue_AssignBool(&Result, Audio_EmitterExists(I(argc, args, 0)));
}

// An emitter the getters read: null (after the error) when it is missing or audio is off.
CEmitter* GetterEmitter(int32_t index)
{
    if (!Audio_IsEnabled()) return nullptr;
    return Audio_GetEmitter(index);
}

// Builds a read-only emitter query. The field argument is pasted after e->, so it may be an
// expression such as position[0]. The fallback is the answer when GetterEmitter finds nothing: 0
// in general, but 1 for pitch, where 1 is the neutral factor.
#define EMITTER_GETTER(name, field, fallback)                          \
    SOUND_BUILTIN(name)                                                \
    {                                                                  \
        UNUSED_SOUND_ARGS;                                             \
        if (NoAudio()) return;                                         \
        CEmitter* e = GetterEmitter(I(argc, args, 0));                 \
        SetReal(Result, e ? static_cast<double>(e->field) : fallback); \
    }
EMITTER_GETTER(audio_emitter_get_x, position[0], 0)
EMITTER_GETTER(audio_emitter_get_y, position[1], 0)
EMITTER_GETTER(audio_emitter_get_z, position[2], 0)
EMITTER_GETTER(audio_emitter_get_vx, velocity[0], 0)
EMITTER_GETTER(audio_emitter_get_vy, velocity[1], 0)
EMITTER_GETTER(audio_emitter_get_vz, velocity[2], 0)
EMITTER_GETTER(audio_emitter_get_gain, gain, 0)
EMITTER_GETTER(audio_emitter_get_pitch, pitch, 1)

SOUND_BUILTIN(audio_emitter_get_listener_mask)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    CEmitter* e = GetterEmitter(I(argc, args, 0));
    // Not made with EMITTER_GETTER because it answers an int32, not a real. A mask with its top
    // bit set therefore reads as negative: 0x80000000 comes back as -2147483648. The fallback of 1
    // is a mask with only the lowest bit set.
    SetInt32(Result, e ? static_cast<int32_t>(e->listenerMask) : 1);
}

SOUND_BUILTIN(audio_emitter_position)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    Audio_EmitterSetPosition(I(argc, args, 0), F(argc, args, 1), F(argc, args, 2), F(argc, args, 3));
}

SOUND_BUILTIN(audio_emitter_velocity)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    Audio_EmitterSetVelocity(I(argc, args, 0), F(argc, args, 1), F(argc, args, 2), F(argc, args, 3));
}

SOUND_BUILTIN(audio_emitter_falloff)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    // Three falloff values follow the emitter index. In the position struct of
    // audio_play_sound_ext the corresponding members go by the names falloff_ref, falloff_max and
    // falloff_factor.
    Audio_EmitterSetFalloff(I(argc, args, 0), F(argc, args, 1), F(argc, args, 2), F(argc, args, 3));
}

SOUND_BUILTIN(audio_emitter_gain)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    Audio_EmitterSetGain(I(argc, args, 0), F(argc, args, 1));
}

SOUND_BUILTIN(audio_emitter_pitch)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    Audio_EmitterSetPitch(I(argc, args, 0), F(argc, args, 1));
}

SOUND_BUILTIN(audio_emitter_set_listener_mask)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    Audio_EmitterSetListenerMask(I(argc, args, 0), I(argc, args, 1));
}

SOUND_BUILTIN(audio_falloff_set_model)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    Audio_FalloffSetModel(I(argc, args, 0));
}

// ---- listeners -------------------------------------------------------------------------------

SOUND_BUILTIN(audio_listener_position)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    // The form without a listener index acts on listener 0, so its coordinates start at argument
    // 0. In audio_listener_set_position the index comes first and each coordinate moves up by one.
    // Velocity, orientation and master gain come in the same two forms.
    Audio_ListenerSetPosition(0, F(argc, args, 0), F(argc, args, 1), F(argc, args, 2));
}

SOUND_BUILTIN(audio_listener_set_position)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    Audio_ListenerSetPosition(I(argc, args, 0), F(argc, args, 1), F(argc, args, 2), F(argc, args, 3));
}

SOUND_BUILTIN(audio_listener_velocity)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    Audio_ListenerSetVelocity(0, F(argc, args, 0), F(argc, args, 1), F(argc, args, 2));
}

SOUND_BUILTIN(audio_listener_set_velocity)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    Audio_ListenerSetVelocity(I(argc, args, 0), F(argc, args, 1), F(argc, args, 2), F(argc, args, 3));
}

SOUND_BUILTIN(audio_listener_orientation)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    // Six numbers form two vectors of three, passed on in the order the script gave them. The
    // indexed form below reads the same six from arguments 1 to 6.
    Audio_ListenerSetOrientation(0, F(argc, args, 0), F(argc, args, 1), F(argc, args, 2), F(argc, args, 3),
                                 F(argc, args, 4), F(argc, args, 5));
}

SOUND_BUILTIN(audio_listener_set_orientation)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    Audio_ListenerSetOrientation(I(argc, args, 0), F(argc, args, 1), F(argc, args, 2), F(argc, args, 3),
                                 F(argc, args, 4), F(argc, args, 5), F(argc, args, 6));
}

SOUND_BUILTIN(audio_listener_get_data)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    SetReal(Result, Audio_ListenerGetData(I(argc, args, 0)));
}

SOUND_BUILTIN(audio_get_listener_info)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    SetReal(Result, Audio_GetListenerInfo(I(argc, args, 0)));
}

SOUND_BUILTIN(audio_get_listener_count)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    // A fixed answer: the count does not come from the engine.
    SetReal(Result, 1);
}

SOUND_BUILTIN(audio_get_listener_mask)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    SetReal(Result, static_cast<double>(g_AudioDefaultListenerMask));
}

SOUND_BUILTIN(audio_set_listener_mask)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    // Keeps the bit pattern of the signed argument, so -1 becomes 0xFFFFFFFF with each bit set.
    // This writes the shared default directly, with no engine call, and audio_get_listener_mask
    // reads the same variable.
    g_AudioDefaultListenerMask = static_cast<uint32_t>(I(argc, args, 0));
}

SOUND_BUILTIN(audio_master_gain)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    Audio_SetMasterGain(0, F(argc, args, 0));
}

SOUND_BUILTIN(audio_set_master_gain)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    Audio_SetMasterGain(I(argc, args, 0), F(argc, args, 1));
}

SOUND_BUILTIN(audio_get_master_gain)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    SetReal(Result, Audio_GetMasterGain(I(argc, args, 0)));
}

// ---- buses and effects -----------------------------------------------------------------------

// The bus an argument names: an object of kind 26, else null.
AudioBus* BusArg(int argc, RValue* args, int n)
{
    // The position is checked before args[n] is read, and the kind before pObj, because pObj means
    // something only for an object value.
    if (n >= argc || RValue_Kind(&args[n]) != VALUE_OBJECT || args[n].pObj == nullptr) return nullptr;
    ZKObjectBase* o = args[n].pObj;
    // The kind tag must match before the downcast, since static_cast does no check of its own.
    // Other objects, such as plain structs, give null.
    return o->m_objectKind == OBJECT_KIND_AUDIO_BUS ? static_cast<AudioBus*>(o) : nullptr;
}

SOUND_BUILTIN(audio_bus_create)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    AudioBus* bus = Audio_BusCreate();
    // A missing bus is answered with undefined, so a script can tell it from an object.
    if (bus) SetObject(Result, bus);
    else RValue_AssignUndefined(&Result);
}

SOUND_BUILTIN(audio_bus_get_emitters)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    // BusArg may hand over null here and in audio_bus_clear_emitters; what a null bus means is
    // settled by those engine functions.
    const std::vector<int32_t> ids = Audio_BusGetEmitters(BusArg(argc, args, 0));
    RefDynamicArrayOfRValue* array = Builtins_NewArray(Result, static_cast<int>(ids.size()));
    for (size_t i = 0; i < ids.size(); ++i) {
        RValue v;
        RValue_FromReal(&v, ids[i]);
        v.flags = 0;
        Builtins_ArraySet(array, static_cast<int>(i), &v);
    }
}

SOUND_BUILTIN(audio_bus_clear_emitters)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    Audio_BusClearEmitters(BusArg(argc, args, 0));
}

SOUND_BUILTIN(audio_emitter_bus)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    const int32_t index = I(argc, args, 0);
    // A value that is not a bus would be used as one: it counts as no bus, which moves nothing.
    AudioBus* bus = BusArg(argc, args, 1);
    // Both arguments are read before this test, so their conversion takes place with or without a
    // bus manager. Without a manager the emitter is not looked up at all.
    if (g_pAudioBusManager == nullptr) return;
    if (CEmitter* e = Audio_GetEmitter(index)) g_pAudioBusManager->SetEmitterBus(e, bus);
}

SOUND_BUILTIN(audio_emitter_get_bus)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    CEmitter* e = Audio_GetEmitter(I(argc, args, 0));
    // An unknown emitter and an emitter without a bus give the same answer, undefined.
    if (e && e->bus) SetObject(Result, e->bus);
    else RValue_AssignUndefined(&Result);
}

SOUND_BUILTIN(audio_effect_create)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    // The argument count is registered as -1 because the options are optional, so the minimum is
    // checked here, before the type is read.
    if (argc < 1) {
        Runtime_Error("audio_effect_create requires at least 1 argument");
        return;
    }
    // An effect struct needs no bus manager: a game whose options leave audio off still gets one.
    const uint32_t type = Arg_GetUInt32(argc, args, 0);
    ZKObjectBase* options = nullptr;
    // Options that are not a plain struct would be read as one: they count as none (defaults).
    if (argc >= 2 && RValue_Kind(&args[1]) == VALUE_OBJECT && args[1].pObj &&
        args[1].pObj->m_objectKind == OBJECT_KIND_STRUCT)
        options = args[1].pObj;
    AudioEffectStruct* effect = AudioEffectStruct_Create(type, options);
    if (effect) SetObject(Result, effect);
    else RValue_AssignUndefined(&Result);
}

// ---- buffer sounds and play queues -----------------------------------------------------------

SOUND_BUILTIN(audio_create_buffer_sound)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    SetReal(Result, Audio_CreateBufferSound(I(argc, args, 0), I(argc, args, 1), I(argc, args, 2), I(argc, args, 3),
                                            I(argc, args, 4), I(argc, args, 5)));
}

SOUND_BUILTIN(audio_free_buffer_sound)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    SetReal(Result, Audio_FreeBufferSound(I(argc, args, 0)));
}

SOUND_BUILTIN(audio_create_play_queue)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    // Queue functions pass their arguments on by position. The handle made here is the first
    // argument of audio_queue_sound and audio_free_play_queue.
    SetReal(Result, Audio_CreatePlayQueue(I(argc, args, 0), I(argc, args, 1), I(argc, args, 2)));
}

SOUND_BUILTIN(audio_queue_sound)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    SetReal(Result, Audio_QueueBufferSound(I(argc, args, 0), I(argc, args, 1), I(argc, args, 2), I(argc, args, 3)));
}

SOUND_BUILTIN(audio_free_play_queue)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    SetReal(Result, Audio_FreePlayQueue(I(argc, args, 0)));
}

// ---- recording -------------------------------------------------------------------------------

SOUND_BUILTIN(audio_start_recording)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    SetReal(Result, Audio_StartRecording(I(argc, args, 0)));
}

SOUND_BUILTIN(audio_stop_recording)
{
    UNUSED_SOUND_ARGS;
    // Answers also without audio: no recording can exist then.
    SetReal(Result, Audio_StopRecording(I(argc, args, 0)));
}

SOUND_BUILTIN(audio_get_recorder_count)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    SetReal(Result, Audio_GetRecorderCount());
}

SOUND_BUILTIN(audio_get_recorder_info)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    SetReal(Result, Audio_GetRecorderInfo(I(argc, args, 0)));
}

// ---- sync groups and streams -----------------------------------------------------------------

// With audio disabled by the game's options (not by -noaudio) the Ogg manager never starts and
// its group table stays empty: creating answers -1 and the other calls find no group.
SOUND_BUILTIN(audio_create_sync_group)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    const int32_t group = COggAudio::CreateSyncGroup(I(argc, args, 0) > 0);
    // Looks for an error left by the creation just before it, with a label naming that step.
    // Another audio call in between could make the label point at the wrong place.
    Audio_CheckALError("Audio_CreateSyncGroup");
    SetReal(Result, group);
}

SOUND_BUILTIN(audio_destroy_sync_group)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    COggAudio::DestroySyncGroup(I(argc, args, 0));
    // Answers 0 whatever happened: the result says nothing about whether the group existed.
    SetReal(Result, 0);
}

SOUND_BUILTIN(audio_play_in_sync_group)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    // Tests the engine as well as the option, because the steps below need a live sound table.
    // From here on each refusal answers -1, so a script can check one value for failure.
    if (!Audio_IsEnabled()) {
        SetReal(Result, -1);
        return;
    }
    const int32_t group = I(argc, args, 0);
    const int32_t id = I(argc, args, 1);
    cAudio_Sound* s = Audio_GetSound(id);
    if (s == nullptr) {
        DebugConsole.Output("Error: no sound exists for soundid %d\n", id);
        SetReal(Result, -1);
        return;
    }
    // Reached only with a non-null sound, as the check above guarantees. Either flag is enough: a
    // sound that is compressed but not streamed is accepted, and only one with neither flag is
    // turned away.
    if (!s->streamed && !s->compressed) {
        DebugConsole.Output("Error: cannot play uncompressed sounds in a sync group\n");
        SetReal(Result, -1);
        return;
    }
    // The sound entry can exist while its audio group is not loaded, so finding the entry is not
    // enough to play it.
    if (!AudioGroup_IsLoaded(s->groupIndex)) {
        DebugConsole.Output("%s: Audio Group %d is not loaded\n", Audio_GetName(id), s->groupIndex);
        SetReal(Result, -1);
        return;
    }
    // Has to run before PlaySound, which receives the same sound object. It comes after the checks
    // so that no work is done for a sound that will be refused.
    Audio_ResolveStreamPath(s);
    SetReal(Result, COggAudio::PlaySound(s, nullptr, group));
}

// Builds the four group commands that take just a group handle. The call argument is the engine
// function to run, and the answer is 0 whether or not the group exists.
#define SYNC_COMMAND(name, call)             \
    SOUND_BUILTIN(name)                      \
    {                                        \
        UNUSED_SOUND_ARGS;                   \
        if (NoAudio()) return;               \
        call(I(argc, args, 0));              \
        SetReal(Result, 0);                  \
    }
SYNC_COMMAND(audio_start_sync_group, COggAudio::StartSyncGroup)
SYNC_COMMAND(audio_pause_sync_group, COggAudio::PauseSyncGroup)
SYNC_COMMAND(audio_resume_sync_group, COggAudio::ResumeSyncGroup)
SYNC_COMMAND(audio_stop_sync_group, COggAudio::StopSyncGroup)
#undef SYNC_COMMAND

SOUND_BUILTIN(audio_sync_group_get_track_pos)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    SetReal(Result, COggAudio::GetSyncGroupPosition(I(argc, args, 0)));
}

SOUND_BUILTIN(audio_sync_group_debug)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    const int32_t group = I(argc, args, 0);
    // Group -1 switches the overlay off by clearing the whole bit set; any other number writes the
    // fixed bits. It is an assignment, not a merge, so overlay bits set elsewhere do not survive
    // either branch.
    g_Options.debugOverlayBits = group == -1 ? 0u : 0x40000020u;
    COggAudio::SetDebugSyncGroup(group);
    SetReal(Result, 0);
}

SOUND_BUILTIN(audio_sync_group_is_playing)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    // The && binds tighter than the ?:, so the 1 or 0 covers both tests. With audio disabled the
    // first test fails and the group is not asked about at all.
    SetReal(Result, Audio_IsEnabled() && COggAudio::IsSyncGroupPlaying(I(argc, args, 0)) ? 1 : 0);
}

SOUND_BUILTIN(audio_sync_group_is_paused)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    SetReal(Result, Audio_IsEnabled() && COggAudio::IsSyncGroupPaused(I(argc, args, 0)) ? 1 : 0);
}

SOUND_BUILTIN(audio_create_stream)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    // The string names the stream to open, and the number answered is the handle that
    // audio_destroy_stream takes.
    SetReal(Result, Audio_CreateStream(Arg_GetString(argc, args, 0)));
}

SOUND_BUILTIN(audio_destroy_stream)
{
    UNUSED_SOUND_ARGS;
    if (NoAudio()) return;
    SetReal(Result, Audio_DestroyStream(I(argc, args, 0)));
}

}  // namespace

// Adds each function under its script name. Because ids follow the order of these calls,
// inserting, removing or swapping a line shifts the ids of those after it; adding at the end
// leaves the existing ones alone.
void Function_Sound_Register()
{
// Takes the script name once and derives both the text and the F_ function from it, so the two
// cannot drift apart. The count is the number of arguments, as 7 for
// audio_listener_set_orientation, which reads arguments 0 to 6. A count of -1 stands for a
// variable number, and those bodies check argc themselves.
#define REG(name, count) Function_Add(#name, F_##name, count, false)
    REG(MCI_command, 1);
    REG(audio_listener_position, 3);
    REG(audio_listener_velocity, 3);
    REG(audio_listener_orientation, 6);
    REG(audio_emitter_create, 0);
    REG(audio_emitter_free, 1);
    REG(audio_emitter_exists, 1);
    REG(audio_emitter_get_x, 1);
    REG(audio_emitter_get_y, 1);
    REG(audio_emitter_get_z, 1);
    REG(audio_emitter_position, 4);
    REG(audio_emitter_get_vx, 1);
    REG(audio_emitter_get_vy, 1);
    REG(audio_emitter_get_vz, 1);
    REG(audio_emitter_velocity, 4);
    REG(audio_emitter_falloff, 4);
    REG(audio_emitter_get_gain, 1);
    REG(audio_emitter_gain, 2);
    REG(audio_emitter_get_pitch, 1);
    REG(audio_emitter_pitch, 2);
    REG(audio_emitter_get_listener_mask, 1);
    REG(audio_emitter_set_listener_mask, 2);
    REG(audio_emitter_get_bus, 1);
    REG(audio_emitter_bus, 2);
    REG(audio_system, 0);
    REG(audio_play_sound, -1);
    REG(audio_play_sound_on, -1);
    REG(audio_play_sound_at, -1);
    REG(audio_play_sound_ext, 1);
    REG(audio_falloff_set_model, 1);
    REG(audio_stop_sound, 1);
    REG(audio_pause_sound, 1);
    REG(audio_resume_sound, 1);
    REG(audio_pause_all, 0);
    REG(audio_resume_all, 0);
    REG(audio_is_playing, 1);
    REG(audio_is_paused, 1);
    REG(audio_exists, 1);
    REG(audio_system_is_available, 0);
    REG(audio_system_is_initialised, 0);
    REG(audio_sound_is_playable, 1);
    REG(audio_master_gain, 1);
    REG(audio_get_type, 1);
    REG(audio_channel_num, 1);
    REG(audio_play_music, 2);
    REG(audio_stop_music, 0);
    REG(audio_pause_music, 0);
    REG(audio_resume_music, 0);
    REG(audio_music_is_playing, 0);
    REG(audio_music_gain, 2);
    REG(audio_sound_gain, 3);
    REG(audio_sound_pitch, 2);
    REG(audio_stop_all, 0);
    REG(audio_sound_length, 1);
    REG(audio_listener_set_position, 4);
    REG(audio_listener_set_velocity, 4);
    REG(audio_listener_set_orientation, 7);
    REG(audio_listener_get_data, 1);
    REG(audio_set_master_gain, 2);
    REG(audio_get_master_gain, 1);
    REG(audio_sound_get_gain, 1);
    REG(audio_sound_get_pitch, 1);
    REG(audio_get_name, 1);
    REG(audio_sound_set_track_position, 2);
    REG(audio_sound_get_track_position, 1);
    REG(audio_sound_loop, 2);
    REG(audio_sound_get_loop, 1);
    REG(audio_sound_loop_start, 2);
    REG(audio_sound_get_loop_start, 1);
    REG(audio_sound_loop_end, 2);
    REG(audio_sound_get_loop_end, 1);
    REG(audio_group_load, 1);
    REG(audio_group_unload, 1);
    REG(audio_group_is_loaded, 1);
    REG(audio_group_load_progress, 1);
    REG(audio_group_name, 1);
    REG(audio_group_stop_all, 1);
    REG(audio_group_set_gain, 3);
    REG(audio_group_get_gain, 1);
    REG(audio_group_get_assets, 1);
    REG(audio_sound_get_audio_group, 1);
    REG(audio_create_buffer_sound, 6);
    REG(audio_free_buffer_sound, 1);
    REG(audio_create_play_queue, 3);
    REG(audio_free_play_queue, 1);
    REG(audio_queue_sound, 4);
    REG(audio_start_recording, 1);
    REG(audio_stop_recording, 1);
    REG(audio_get_recorder_count, 0);
    REG(audio_get_recorder_info, 1);
    REG(audio_sound_get_listener_mask, 1);
    REG(audio_sound_set_listener_mask, 2);
    REG(audio_get_listener_mask, 0);
    REG(audio_set_listener_mask, 1);
    REG(audio_get_listener_info, 1);
    REG(audio_get_listener_count, 0);
    REG(audio_create_sync_group, 1);
    REG(audio_destroy_sync_group, 1);
    REG(audio_play_in_sync_group, 4);
    REG(audio_start_sync_group, 1);
    REG(audio_pause_sync_group, 1);
    REG(audio_resume_sync_group, 1);
    REG(audio_stop_sync_group, 1);
    REG(audio_sync_group_get_track_pos, 1);
    REG(audio_sync_group_debug, 1);
    REG(audio_sync_group_is_playing, 1);
    REG(audio_sync_group_is_paused, 1);
    REG(audio_create_stream, 1);
    REG(audio_destroy_stream, 1);
    REG(audio_bus_create, 0);
    REG(audio_effect_create, -1);
    REG(audio_bus_get_emitters, 1);
    REG(audio_bus_clear_emitters, 1);
    REG(audio_debug, 1);
    REG(lin_to_db, 1);
    REG(db_to_lin, 1);
#undef REG
}
