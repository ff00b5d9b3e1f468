// The runner playing sounds from its data file (SOND and AUDO chunks) on the memory sink, one
// 800-frame block per frame: scripts see voice ids, playing and paused states, gain, pitch and
// track positions, and Other event 80 with its map.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "RunnerAudioGame.h"
#include "RunnerScript.h"

namespace {

// Builds small games as bytecode, runs each one through the runner and checks the text its scripts
// printed. A test fills a data file writer with one sound, adds the code of the events in the
// order the event table numbers them, and hands the writer to Run, whose returned output is
// searched for "label=value" lines. The scripts keep their state in instance variables, so Create
// can start a voice that Step later changes and an asynchronous Other event later reports. Longer
// checks are spread over numbered steps, because sound moves on only between frames, while plain
// answers are read in Create. The queue fixture near the end extends this one with a ready buffer
// and play queue.
class RunnerSoundTest : public RunnerAudioTest {
protected:
    RunnerSoundTest() : RunnerAudioTest("zk_sound_runner_", "sound.win") {}
};

// A game with one sound (a 16-bit mono WAV of frames samples at 48000 Hz), one room and one
// object whose Create, Step and Other 80 events are codes 0, 1 and 2.
void AddGame(datafile::DataFileWriter& w, int frames, bool audioEnabled = true, int rate = 48000)
{
    // The only sound in the file, so scripts name it as asset index 0. Index 5 or 7 in the tests
    // below therefore names an empty place.
    datafile::SoundSpec s;
    s.name = "snd_beep";
    s.fileName = "beep.wav";
    // Each event triple is event type, event number and code index: {7, 80, 2} runs code 2 on
    // Other 80. The samples are one constant value, so a test changes only the sound's length, its
    // rate or the audio option.
    AddAudioGame(w, {.gameName = "SoundGame",
                     .objectName = "obj_sound",
                     .roomName = "rm_sound",
                     .events = {{0, 0, 0}, {3, 0, 1}, {7, 80, 2}},
                     .sounds = {s},
                     .images = {datafile::WavImage16(1, rate, std::vector<int16_t>(static_cast<size_t>(frames), 8000))},
                     .audioEnabled = audioEnabled});
}

// Other 80: shows the map, counts the reports and ends the game at the given count.
void EndedEvent(datafile::DataFileWriter& w, int endAt)
{
    // Must run after Create and Step have been added, since the event table expects this code at
    // index 2. An ASSERT in a void helper returns from the helper only, so a failure here is
    // recorded but the calling test carries on.
    VMAssembler ended("ksl_Object_obj_sound_Other_80_0");
    ShowReportAndEndAt(ended, "ended ", {"sound_id", "asset_id", "was_stopped"}, endAt);
    ended.Exit();
    ASSERT_EQ(bytecode::AddCode(w, ended), 2);
}

// Two one-shot voices of the same sound are started in Create. 1600 frames are two blocks of 800,
// so both end after a few frames, and the second report ends the game. Step is empty, so no
// bytecode here ends the game if a report is lost.
TEST_F(RunnerSoundTest, SoundsPlayToTheirEndAndReportIt)
{
    datafile::DataFileWriter w;
    AddGame(w, 1600);
    VMAssembler create("ksl_Object_obj_sound_Create_0");
    Assign(create, "n", [](VMAssembler& a) { Real(a, 0); });
    Assign(create, "t", [](VMAssembler& a) { Real(a, 0); });
    Show(create, "system=", [](VMAssembler& a) { a.Call("audio_system", 0); });
    Show(create, "exists=", [](VMAssembler& a) { Real(a, 0).Call("audio_exists", 1); });
    Show(create, "name=", [](VMAssembler& a) { Real(a, 0).Call("audio_get_name", 1); });
    // 1600 frames / 48000 Hz = 0.0333 s, which is printed with two decimals as 0.03.
    Show(create, "length=", [](VMAssembler& a) { Real(a, 0).Call("audio_sound_length", 1); });
    // v = audio_play_sound(snd_beep, 1, false); w = audio_play_sound(snd_beep, 2, false)
    Assign(create, "v", [](VMAssembler& a) {
        // Arguments are pushed last to first, so the order here is loop, priority, sound. The same
        // holds for the other built-in calls in these tests, which makes the value nearest to Call
        // the first argument.
        Real(a, 0);
        Real(a, 1);
        Real(a, 0).Call("audio_play_sound", 3);
    });
    Assign(create, "w", [](VMAssembler& a) {
        Real(a, 0);
        Real(a, 2);
        Real(a, 0).Call("audio_play_sound", 3);
    });
    // Voice ids count up from 400001, so the two plays above answer 400001 and 400002 in the order
    // they were made.
    Show(create, "v=", [](VMAssembler& a) { Var(a, "v"); });
    Show(create, "w=", [](VMAssembler& a) { Var(a, "w"); });
    Show(create, "playing=", [](VMAssembler& a) { Var(a, "v").Call("audio_is_playing", 1); });
    // A voice id answers for sound asset id mod 100000: 400002 names no asset, 400000 names asset 0.
    Show(create, "type of voice=", [](VMAssembler& a) { Var(a, "w").Call("audio_get_type", 1); });
    // 400000 mod 100000 = 0, which is the beep, so the type is a real answer although no voice has
    // this id. For w the same sum gives 2, an asset the game does not have, and the answer is -1.
    Show(create, "type of 400000=", [](VMAssembler& a) { Real(a, 400000).Call("audio_get_type", 1); });
    // Playing an index without a sound answers -1 instead of a voice id and prints the error line
    // looked for below. Create goes on after it.
    Show(create, "missing=", [](VMAssembler& a) {
        Real(a, 0);
        Real(a, 1);
        Real(a, 5).Call("audio_play_sound", 3);
    });
    create.Exit();
    // AddCode answers the index the code got. It has to match the event table in AddGame, or the
    // runner would run this body for another event, so each test checks it before going on.
    ASSERT_EQ(bytecode::AddCode(w, create), 0);
    VMAssembler step("ksl_Object_obj_sound_Step_0");
    step.Exit();
    ASSERT_EQ(bytecode::AddCode(w, step), 1);
    EndedEvent(w, 2);

    const std::string all = Run(w);
    for (const char* line : {"system=1", "exists=1", "name=snd_beep", "length=0.03", "v=400001", "w=400002",
                             "playing=1", "type of voice=-1", "type of 400000=0", "missing=-1", "ended asset_id=0", "ended was_stopped=0"})
        Find(all, line);
    Find(all, "Error: No sound found for asset index 5");
    // Both voices report, in the order they ended (started in the same tick: slot order).
    const size_t first = Find(all, "ended sound_id=400001"), second = Find(all, "ended sound_id=400002");
    // Compares places in the output, so the test fails if the second voice is reported before the
    // first even though both reports are there.
    EXPECT_LT(first, second);
}

// A WAV image whose rate is 0 still gives its sound a buffer: the voice plays, held at its
// start, and is still playing when the game ends.
TEST_F(RunnerSoundTest, AWavOfRateZeroPlaysHeldAtItsStart)
{
    datafile::DataFileWriter w;
    // Rate 0 goes into the WAV header only; the 1600 samples are still in the image. This keeps
    // the case apart from an empty sound.
    AddGame(w, 1600, true, 0);
    VMAssembler create("ksl_Object_obj_sound_Create_0");
    Assign(create, "t", [](VMAssembler& a) { Real(a, 0); });
    Assign(create, "v", [](VMAssembler& a) {
        Real(a, 0);
        Real(a, 1);
        Real(a, 0).Call("audio_play_sound", 3);
    });
    Show(create, "v=", [](VMAssembler& a) { Var(a, "v"); });
    create.Exit();
    ASSERT_EQ(bytecode::AddCode(w, create), 0);
    VMAssembler step("ksl_Object_obj_sound_Step_0");
    // t = t + 1. Step counts itself first, so the AtStep block below works with the number of the
    // current step.
    Assign(step, "t", [](VMAssembler& a) {
        Var(a, "t");
        Real(a, 1).Op(VMOP_ADD, VMT_VAR, VMT_VAR);
    });
    // At 48000 Hz the 1600 frames would be over after two blocks. Twenty steps mix 20 x 800 =
    // 16000 frames, so a voice still playing here cannot be one that is merely slow to report its
    // end.
    AtStep(step, 20, [](VMAssembler& a) {
        Show(a, "playing after 20 steps=", [](VMAssembler& b) { Var(b, "v").Call("audio_is_playing", 1); });
        // A call leaves its answer on the stack. Popz drops an answer that nobody reads, so the
        // stack is level again when the event goes on.
        a.Call("game_end", 0).Popz();
    });
    step.Exit();
    ASSERT_EQ(bytecode::AddCode(w, step), 1);
    // A single report would end the game before step 20. A voice that ended would thus show up
    // twice over: its report is printed and the "playing after 20 steps" line is missing.
    EndedEvent(w, 1);

    const std::string all = Run(w);
    for (const char* line : {"v=400001", "playing after 20 steps=1"}) Find(all, line);
    // Searches for the label without an id, so a report for whichever voice fails the test. The
    // whole output is printed with the failure.
    EXPECT_EQ(all.find("ended sound_id="), std::string::npos) << all;
}

// An emitter placed at a position that is no number (a script's 0 / 0) plays its sound silently
// to the end: the voice is reported ended, not held for ever.
TEST_F(RunnerSoundTest, ASoundOnAnEmitterAtNoNumberStillEnds)
{
    datafile::DataFileWriter w;
    // The sound is short and does not loop, so an end report has to come within a few steps if the
    // voice moves on at all while it is silent.
    AddGame(w, 1600);
    VMAssembler create("ksl_Object_obj_sound_Create_0");
    Assign(create, "n", [](VMAssembler& a) { Real(a, 0); });
    Assign(create, "t", [](VMAssembler& a) { Real(a, 0); });
    Assign(create, "e", [](VMAssembler& a) { a.Call("audio_emitter_create", 0); });
    Var(create, "e");
    Real(create, std::nan(""));
    Real(create, 0);
    Real(create, 0);
    create.Call("audio_emitter_position", 4).Popz();
    Show(create, "v=", [](VMAssembler& a) {
        Var(a, "e");
        Real(a, 0);
        Real(a, 0);
        Real(a, 0).Call("audio_play_sound_on", 4);
    });
    create.Exit();
    ASSERT_EQ(bytecode::AddCode(w, create), 0);
    // The game ends by itself after 60 steps when no end is reported.
    VMAssembler step("ksl_Object_obj_sound_Step_0");
    // 60 steps mix 48000 frames, a full second against the sound's 0.033 s. A voice that is held
    // for ever then fails the searches below instead of leaving the game running.
    CountSteps(step, 60);
    step.Exit();
    ASSERT_EQ(bytecode::AddCode(w, step), 1);
    EndedEvent(w, 1);

    // was_stopped=0 tells a sound that ran to its end from one that was cut off by a stop.
    const std::string all = Run(w);
    for (const char* line : {"v=400001", "ended sound_id=400001", "ended was_stopped=0"}) Find(all, line);
}

// One looping voice is taken through its controls over ten steps. The steps depend on each other:
// step 5 saves a position that steps 7 and 10 compare with, and step 10 stops the voice, which
// gives the report that ends the game.
TEST_F(RunnerSoundTest, ScriptsChangeGainPitchPauseResumeAndStopAVoice)
{
    datafile::DataFileWriter w;
    // 48000 frames are one second, or 60 blocks. That leaves room for a seek to 0.5 s without
    // reaching the loop's end during the ten steps.
    AddGame(w, 48000);
    VMAssembler create("ksl_Object_obj_sound_Create_0");
    Assign(create, "n", [](VMAssembler& a) { Real(a, 0); });
    Assign(create, "t", [](VMAssembler& a) { Real(a, 0); });
    Assign(create, "v", [](VMAssembler& a) {
        // Looping keeps the voice from ending by itself, so the one end report can come only from
        // the stop in step 10 and has to say was_stopped=1.
        Real(a, 1);  // loop
        Real(a, 1);
        Real(a, 0).Call("audio_play_sound", 3);
    });
    create.Exit();
    ASSERT_EQ(bytecode::AddCode(w, create), 0);

    VMAssembler step("ksl_Object_obj_sound_Step_0");
    Assign(step, "t", [](VMAssembler& a) {
        Var(a, "t");
        Real(a, 1).Op(VMOP_ADD, VMT_VAR, VMT_VAR);
    });
    // A fade time of 0 sets the gain at once, so it can be read back in the same step. Gain and
    // pitch are both set on the voice id, not on the sound.
    AtStep(step, 2, [](VMAssembler& a) {
        // audio_sound_gain(v, 0.25, 0); audio_sound_pitch(v, 0.5)
        Real(a, 0);
        Real(a, 0.25);
        Var(a, "v").Call("audio_sound_gain", 3).Popz();
        Real(a, 0.5);
        Var(a, "v").Call("audio_sound_pitch", 2).Popz();
        Show(a, "gain=", [](VMAssembler& b) { Var(b, "v").Call("audio_sound_get_gain", 1); });
        Show(a, "pitch=", [](VMAssembler& b) { Var(b, "v").Call("audio_sound_get_pitch", 1); });
        // Asks the sound, asset 0, and not the voice. The answer of 1 shows that a gain set on a
        // voice leaves the sound's own gain alone.
        Show(a, "sound gain=", [](VMAssembler& b) { Real(b, 0).Call("audio_sound_get_gain", 1); });
    });
    // A paused voice still counts as playing: both queries answer 1 here. Code that waits for a
    // sound to finish must not take a pause for the end.
    AtStep(step, 3, [](VMAssembler& a) {
        Var(a, "v").Call("audio_pause_sound", 1).Popz();
        Show(a, "paused=", [](VMAssembler& b) { Var(b, "v").Call("audio_is_paused", 1); });
        Show(a, "still playing=", [](VMAssembler& b) { Var(b, "v").Call("audio_is_playing", 1); });
    });
    // Read two steps after the pause, so p holds the position at which the voice came to rest and
    // not one from a block still under way.
    AtStep(step, 5, [](VMAssembler& a) {
        Assign(a, "p", [](VMAssembler& b) { Var(b, "v").Call("audio_sound_get_track_position", 1); });
    });
    AtStep(step, 7, [](VMAssembler& a) {
        // Compares the position now with p, saved two steps earlier. The comparison gives a bool,
        // which Conv turns back into a plain value so that Show prints it as 1 or 0.
        Show(a, "held=", [](VMAssembler& b) {
            Var(b, "v").Call("audio_sound_get_track_position", 1);
            Var(b, "p").Set(3, VMT_VAR, VMT_VAR).Conv(VMT_BOOL, VMT_VAR);
        });
        // The resume comes after the comparison above. Put before it, the held check would no
        // longer speak of a voice that is paused.
        Var(a, "v").Call("audio_resume_sound", 1).Popz();
        Show(a, "resumed paused=", [](VMAssembler& b) { Var(b, "v").Call("audio_is_paused", 1); });
    });
    // The position is read back in the same step, before another block is mixed, so it is exactly
    // the 0.5 s that was set.
    AtStep(step, 8, [](VMAssembler& a) {
        Real(a, 0.5);
        Var(a, "v").Call("audio_sound_set_track_position", 2).Popz();
        Show(a, "position=", [](VMAssembler& b) { Var(b, "v").Call("audio_sound_get_track_position", 1); });
    });
    AtStep(step, 10, [](VMAssembler& a) {
        // p was read at step 5, when at most five blocks or 4000 frames (0.083 s) had been played.
        // After the seek to 0.5 s and two more steps the position must lie above it. At one second
        // of length the loop has not wrapped round to a small value.
        Show(a, "moved on=", [](VMAssembler& b) {
            Var(b, "v").Call("audio_sound_get_track_position", 1);
            Var(b, "p").Set(6, VMT_VAR, VMT_VAR).Conv(VMT_BOOL, VMT_VAR);  // greater than
        });
        // is_playing answers 0 in the very step of the stop, while the end report reaches Other 80
        // as an event of its own. That report ends the game, so the stop has to be the last thing
        // the script checks.
        Var(a, "v").Call("audio_stop_sound", 1).Popz();
        Show(a, "after stop=", [](VMAssembler& b) { Var(b, "v").Call("audio_is_playing", 1); });
    });
    step.Exit();
    ASSERT_EQ(bytecode::AddCode(w, step), 1);
    EndedEvent(w, 1);

    const std::string all = Run(w);
    for (const char* line : {"gain=0.25", "pitch=0.50", "sound gain=1", "paused=1", "still playing=1", "held=1",
                             "resumed paused=0", "position=0.50", "moved on=1", "after stop=0", "ended sound_id=400001",
                             "ended was_stopped=1"})
        Find(all, line);
}

// Games whose Create shows what the sound built-ins answer and then ends the game. Each case
// names its game (sound length, audio on or off in the options, an audio group chunk), the
// runner's options, the Create body, the lines expected in that order, lines expected only
// once and lines that must not appear.
// Voices on a bus that the collector frees go on playing on the main bus, both one still playing
// and one that was stopped on it; a sound played afterwards mixes as well.
TEST_F(RunnerSoundTest, VoicesOfACollectedBusPlayOnTheMainBus)
{
    datafile::DataFileWriter w;
    // Both voices loop over a one-second sound, so one that falls silent in the later checks was
    // lost with the bus and did not simply run out.
    AddGame(w, 48000);
    VMAssembler create("ksl_Object_obj_sound_Create_0");
    Assign(create, "t", [](VMAssembler& a) { Real(a, 0); });
    Assign(create, "e", [](VMAssembler& a) { a.Call("audio_emitter_create", 0); });
    Assign(create, "f", [](VMAssembler& a) { a.Call("audio_emitter_create", 0); });
    // The variable a is the script's own hold on the bus. It must stay set until step 5, or the
    // bus could be collected before the voice u has been stopped on it.
    Assign(create, "a", [](VMAssembler& a) { a.Call("audio_bus_create", 0); });
    // Both emitters are put on the same bus. The bus is pushed first and the emitter last, as the
    // emitter is the first argument.
    for (const char* e : {"e", "f"}) {
        Var(create, "a");
        Var(create, e).Call("audio_emitter_bus", 2).Popz();
    }
    // Gives back a body for Assign that plays the sound on the named emitter. The name is captured
    // as a pointer, which is fine for the string literals passed below, as they live for the whole
    // program.
    auto playOn = [](const char* emitter) {
        return [emitter](VMAssembler& a) {
            Real(a, 0);  // priority
            Real(a, 1);  // loop
            Real(a, 0);
            Var(a, emitter).Call("audio_play_sound_on", 4);
        };
    };
    Assign(create, "v", playOn("e"));
    Assign(create, "u", playOn("f"));
    create.Exit();
    ASSERT_EQ(bytecode::AddCode(w, create), 0);

    VMAssembler step("ksl_Object_obj_sound_Step_0");
    Var(step, "t");
    Real(step, 1).Op(VMOP_ADD, VMT_VAR, VMT_VAR).Pop(-1, "t");
    // u has faded out and let go of its source before the bus goes.
    AtStep(step, 2, [](VMAssembler& a) { Var(a, "u").Call("audio_stop_sound", 1).Popz(); });
    // Overwriting a drops the script's hold, and gc_collect then asks for the collection right
    // away. Step 5 lies three steps after the stop of u, so the two cases differ: v is playing
    // when the bus goes, and u is already done.
    AtStep(step, 5, [](VMAssembler& a) {
        Real(a, 0).Pop(-1, "a");
        a.Call("gc_collect", 0).Popz();
    });
    // Looks five steps after the collection, so several blocks have been mixed without the bus.
    // Emitters 0 and 1 must both be listed on the main bus, including the one whose voice was
    // stopped.
    AtStep(step, 10, [](VMAssembler& a) {
        Show(a, "playing=", [](VMAssembler& b) { Var(b, "v").Call("audio_is_playing", 1); });
        Show(a, "on main=", [](VMAssembler& b) { b.PushV(-1, "audio_bus_main").Call("audio_bus_get_emitters", 1); });
        // A new sound without an emitter, started after the bus is gone. It does not loop, but its
        // 60 blocks outlast the ten steps until the last check.
        Assign(a, "w", [](VMAssembler& b) {
            Real(b, 0);
            Real(b, 1);
            Real(b, 0).Call("audio_play_sound", 3);
        });
    });
    AtStep(step, 20, [](VMAssembler& a) {
        // Adds the two is_playing answers, so 2 means that the old voice and the new one are both
        // alive. A 1 would not tell which of them was lost.
        Show(a, "still=", [](VMAssembler& b) {
            Var(b, "v").Call("audio_is_playing", 1);
            Var(b, "w").Call("audio_is_playing", 1).Op(VMOP_ADD, VMT_VAR, VMT_VAR);
        });
        a.Call("game_end", 0).Popz();
    });
    step.Exit();
    ASSERT_EQ(bytecode::AddCode(w, step), 1);
    const std::string all = Run(w);
    for (const char* line : {"playing=1", "on main=[ 0,1 ]", "still=2"})
        EXPECT_NE(all.find(line), std::string::npos) << line << "\n" << all;
}

// Runs a table of small games, one after another. The loop at the end builds a new data file for
// each case, lets the case write its Create body, and checks the output against three lists of
// lines.
TEST_F(RunnerSoundTest, BuiltInsAnswerInTheirCreateEvent)
{
    // The cases use designated initialisers, which C++ accepts only in the order the members are
    // declared. A new member needs a default, so that the cases which do not name it keep their
    // meaning.
    struct Case {
        const char* what;
        int frames = 1600;
        bool audioOn = true;
        bool audioGroup = false;
        // Number of end reports after which Other 80 ends the game. The loop puts a game_end
        // behind each Create body, so this is not what normally ends a case.
        int endAt = 1;
        std::vector<std::string> args = {};
        // Writes only the body of Create. The loop adds game_end and the exit after it, so a case
        // must not end the code itself.
        std::function<void(VMAssembler&)> create = {};
        // Lines in inOrder are searched one after the other, each from the end of the last match,
        // so a line listed three times has to be printed three times. A line in once may be
        // printed a single time, and one in absent not at all.
        std::vector<std::string> inOrder = {}, once = {}, absent = {};
    };
    // A newline at the end of an expected line pins the end of the value: "gain -1=0\n" does not
    // match an answer of 0.50. Lines without it are matched as a beginning only.
    const std::vector<Case> cases = {
        {.what = "with -noaudio the sound built-ins answer without playing",
         .frames = 1200,
         .args = {"-noaudio"},
         .create =
             [](VMAssembler& create) {
                 Show(create, "system=", [](VMAssembler& a) { a.Call("audio_system", 0); });
                 Show(create, "available=", [](VMAssembler& a) { a.Call("audio_system_is_available", 0); });
                 Show(create, "initialised=", [](VMAssembler& a) { a.Call("audio_system_is_initialised", 0); });
                 Show(create, "debug=", [](VMAssembler& a) { Real(a, 1).Call("audio_debug", 1); });
                 // With audio switched off by the option this call must not change the channel
                 // count. Its only trace would be the message listed under absent.
                 Real(create, 3).Call("audio_channel_num", 1).Popz();
                 Show(create, "play=", [](VMAssembler& a) {
                     Real(a, 0);
                     Real(a, 1);
                     Real(a, 0).Call("audio_play_sound", 3);
                 });
             },
         .inOrder = {"system=undefined", "available=1", "initialised=1", "debug=undefined", "play=undefined"},
         .absent = {"Audio setting channel count"}},
        // A game whose options leave audio off (without -noaudio) has no sync group to name: the
        // commands answer 0 and the queries answer as for an index without a group.
        {.what = "with audio off in the options sync groups answer as for no group",
         .frames = 1200,
         .audioOn = false,
         .create =
             [](VMAssembler& create) {
                 Show(create, "create=", [](VMAssembler& a) { Real(a, 0).Call("audio_create_sync_group", 1); });
                 // All four arguments are 0, so the sound is a real one and only the group is in
                 // question. The answer of -1 is that of a missing group, not of a missing sound.
                 Show(create, "add=", [](VMAssembler& a) {
                     Real(a, 0);
                     Real(a, 0);
                     Real(a, 0);
                     Real(a, 0).Call("audio_play_in_sync_group", 4);
                 });
                 Show(create, "start=", [](VMAssembler& a) { Real(a, 0).Call("audio_start_sync_group", 1); });
                 Show(create, "playing=", [](VMAssembler& a) { Real(a, 0).Call("audio_sync_group_is_playing", 1); });
                 Show(create, "paused=", [](VMAssembler& a) { Real(a, 0).Call("audio_sync_group_is_paused", 1); });
                 Show(create, "pos=", [](VMAssembler& a) { Real(a, 0).Call("audio_sync_group_get_track_pos", 1); });
                 Show(create, "destroy=", [](VMAssembler& a) { Real(a, 0).Call("audio_destroy_sync_group", 1); });
                 Show(create, "system=", [](VMAssembler& a) { a.Call("audio_system", 0); });
                 // Comes last so that the message listed under absent is looked for in a game
                 // whose other audio calls have all been answered.
                 Real(create, 3).Call("audio_channel_num", 1).Popz();
             },
         .inOrder = {"create=-1\n", "add=-1\n", "start=0\n", "playing=0\n", "paused=0\n", "pos=-1\n", "destroy=0\n",
                     "system=0\n"},
         .absent = {"Audio setting channel count"}},
        // 3 channels give 6 voices: six looping sounds play and a seventh of the same priority
        // finds no voice; 5 gives 6 again (nothing changes), 7 gives 10.
        {.what = "the channel count adds its remainder by four",
         .frames = 48000,
         .endAt = 100,
         .create =
             [](VMAssembler& create) {
                 // The count made is n + n mod 4: 3 gives 3 + 3 = 6, 5 gives 5 + 1 = 6 and 7 gives
                 // 7 + 3 = 10. Rounding up to a multiple of four would turn 5 and 7 into 8, which
                 // is why a message with 8 must be absent.
                 Real(create, 3).Call("audio_channel_num", 1).Popz();
                 // Six looping sounds fill the six voices exactly. Since they loop, none is given
                 // back before the seventh play asks for one.
                 for (int i = 0; i < 6; ++i) {
                     Real(create, 1);
                     Real(create, 1);
                     Real(create, 0).Call("audio_play_sound", 3).Popz();
                 }
                 Show(create, "seventh=", [](VMAssembler& a) {
                     Real(a, 1);
                     Real(a, 1);
                     Real(a, 0).Call("audio_play_sound", 3);
                 });
                 // The mark separates the messages of the first call from those of the later two.
                 // As 5 gives the count already in use, no second "6" message may follow it; the
                 // once list checks that.
                 Show(create, "mark=", [](VMAssembler& a) { Real(a, 5); });
                 Real(create, 5).Call("audio_channel_num", 1).Popz();
                 Real(create, 7).Call("audio_channel_num", 1).Popz();
             },
         .inOrder = {"Audio setting channel count to 6\n", "seventh=-1", "mark=5", "Audio setting channel count to 10\n"},
         .once = {"Audio setting channel count to 6\n"},
         .absent = {"Audio setting channel count to 8"}},
        // A count of thousands is made as asked; one past the int32 range or past the memory its
        // sources need is refused, and the game goes on.
        {.what = "a channel count is refused only past what can be made",
         .create =
             [](VMAssembler& create) {
                 // 5000 mod 4 = 0, so it stays 5000. 2147483647 has a remainder of 3, and the sum
                 // no longer fits an int32. 1073741824 has remainder 0 and fits, so it is refused
                 // for the memory alone.
                 Real(create, 5000).Call("audio_channel_num", 1).Popz();
                 Real(create, 2147483647).Call("audio_channel_num", 1).Popz();
                 Real(create, 1073741824).Call("audio_channel_num", 1).Popz();
                 Show(create, "mark=", [](VMAssembler& a) { Real(a, 5); });
             },
         .inOrder = {"Audio setting channel count to 5000\n", "mark=5"},
         .absent = {"Audio setting channel count to 4096", "Audio setting channel count to 2147483647",
                    "Audio setting channel count to 1073741824"}},
        {.what = "group answers are int32 values",
         .create =
             [](VMAssembler& create) {
                 Show(create, "group=", [](VMAssembler& a) { Real(a, 0).Call("audio_sound_get_audio_group", 1); });
                 Show(create, "group type=", [](VMAssembler& a) { Real(a, 0).Call("audio_sound_get_audio_group", 1).Call("typeof", 1); });
                 // 400999 is a voice id that was not handed out, so it has no group and answers
                 // -1. The type is checked apart from the value, because a -1 held as a real would
                 // print the same.
                 Show(create, "none type=", [](VMAssembler& a) { Real(a, 400999).Call("audio_sound_get_audio_group", 1).Call("typeof", 1); });
                 Show(create, "none=", [](VMAssembler& a) { Real(a, 400999).Call("audio_sound_get_audio_group", 1); });
                 // array_get takes the array first and the index second, so the index 0 is pushed
                 // before the call that makes the array. The type is that of the element, not of
                 // the array.
                 Show(create, "asset type=", [](VMAssembler& a) {
                     Real(a, 0);
                     Real(a, 0).Call("audio_group_get_assets", 1).Call("array_get", 2).Call("typeof", 1);
                 });
                 Show(create, "assets=", [](VMAssembler& a) { Real(a, 0).Call("audio_group_get_assets", 1); });
             },
         .inOrder = {"group=0\n", "group type=int32", "none type=int32", "none=-1", "asset type=int32", "assets=[ 0 ]"}},
        // The emitter index and an emitter's listener mask are int32 values; bit 31 reads negative.
        {.what = "emitter answers are int32 values",
         .create =
             [](VMAssembler& create) {
                 Assign(create, "e", [](VMAssembler& a) { a.Call("audio_emitter_create", 0); });
                 Show(create, "emitter type=", [](VMAssembler& a) { Var(a, "e").Call("typeof", 1); });
                 // -1 sets all 32 bits of the mask. The emitter's getter answers it as int32 and
                 // so prints -1, while the getter for a voice, in a later case, prints the same
                 // bits as 4294967295.
                 Real(create, -1);
                 Var(create, "e").Call("audio_emitter_set_listener_mask", 2).Popz();
                 Show(create, "mask=", [](VMAssembler& a) { Var(a, "e").Call("audio_emitter_get_listener_mask", 1); });
                 Show(create, "mask type=", [](VMAssembler& a) {
                     Var(a, "e").Call("audio_emitter_get_listener_mask", 1).Call("typeof", 1);
                 });
             },
         .inOrder = {"emitter type=int32", "mask=-1\n", "mask type=int32"}},
        // A negative master gain is set as 0; a NaN is stored as given (the audio layer refuses it
        // and keeps mixing at the gain it had); only listener 0 has a gain.
        {.what = "the master gain floors negatives only",
         .create =
             [](VMAssembler& create) {
                 // The gain is read back in the same event, so this checks the stored value and
                 // not what is mixed. Listener 3 answers 0 whatever listener 0 holds.
                 Real(create, -2).Call("audio_master_gain", 1).Popz();
                 Show(create, "after -2=", [](VMAssembler& a) { Real(a, 0).Call("audio_get_master_gain", 1); });
                 Show(create, "listener 3=", [](VMAssembler& a) { Real(a, 3).Call("audio_get_master_gain", 1); });
                 Real(create, std::nan("")).Call("audio_master_gain", 1).Popz();
                 // Uses is_nan because a NaN compares unequal to everything, itself included, and
                 // its printed form would be a poor thing to match.
                 Show(create, "nan kept=", [](VMAssembler& a) {
                     Real(a, 0).Call("audio_get_master_gain", 1).Call("is_nan", 1);
                 });
             },
         .inOrder = {"after -2=0\n", "listener 3=0\n", "nan kept=1\n"}},
        // A freed emitter keeps its record (and so counts); the table grows by 8 entries.
        {.what = "resource counts report the emitter table",
         .create =
             [](VMAssembler& create) {
                 // Creates emitters 0, 1 and 2 and frees the middle one. The count stays 3, the
                 // highest index is 2, and one growth step of 8 entries is enough for them.
                 for (const char* e : {"e0", "e1", "e2"}) Assign(create, e, [](VMAssembler& a) { a.Call("audio_emitter_create", 0); });
                 Var(create, "e1").Call("audio_emitter_free", 1).Popz();
                 Assign(create, "r", [](VMAssembler& a) {
                     Real(a, 1);  // quiet
                     Str(a, "ResourceCounts").Call("debug_event", 2);
                 });
                 // The label is a temporary string that lives until Show returns, so its c_str may
                 // be used during that call only. The key is captured as a pointer to a literal
                 // and has no such limit.
                 for (const char* key : {"audioEmitterCount", "audioEmitterMaxIndex", "audioEmitterArrayAllocatedSize"})
                     Show(create, (std::string(key) + "=").c_str(), [key](VMAssembler& a) {
                         Str(a, key);
                         Var(a, "r").Call("variable_struct_get", 2);
                     });
             },
         .inOrder = {"audioEmitterCount=3", "audioEmitterMaxIndex=2", "audioEmitterArrayAllocatedSize=8"}},
        // A buffer sound plays straight from its buffer's bytes: the buffer keeps its storage
        // (a resize is refused) until the sound lets go of it.
        {.what = "a buffer keeps its storage while a buffer sound plays from it",
         .create =
             [](VMAssembler& create) {
                 // Makes a fixed buffer of 3200 bytes with alignment 1. The used size is then set
                 // to the full 3200, so that the sound made below may cover all of it.
                 Assign(create, "b", [](VMAssembler& a) {
                     Real(a, 1);
                     Real(a, 0);
                     Real(a, 3200).Call("buffer_create", 3);
                 });
                 Real(create, 3200);
                 Var(create, "b").Call("buffer_set_used_size", 2).Popz();
                 // The format is 4, buffer_s16, at 16000 Hz in mono: 3200 bytes are 1600 samples,
                 // or 0.1 s. Offset 0 and length 3200 take in the whole buffer.
                 Assign(create, "s", [](VMAssembler& a) {
                     Real(a, 0);
                     Real(a, 3200);
                     Real(a, 0);
                     Real(a, 16000);
                     Real(a, 4);
                     Var(a, "b").Call("audio_create_buffer_sound", 6);
                 });
                 Show(create, "sound=", [](VMAssembler& a) { Var(a, "s"); });
                 Real(create, 1);
                 Real(create, 0);
                 Var(create, "s").Call("audio_play_sound", 3).Popz();
                 // The refused resize shows only in the size, which stays 3200. The same call is
                 // made again after the sound is freed and then gives 16, so the hold must have
                 // been the reason for the refusal.
                 Real(create, 16);
                 Var(create, "b").Call("buffer_resize", 2).Popz();
                 Show(create, "held size=", [](VMAssembler& a) { Var(a, "b").Call("buffer_get_size", 1); });
                 Show(create, "free=", [](VMAssembler& a) { Var(a, "s").Call("audio_free_buffer_sound", 1); });
                 Real(create, 16);
                 Var(create, "b").Call("buffer_resize", 2).Popz();
                 Show(create, "freed size=", [](VMAssembler& a) { Var(a, "b").Call("buffer_get_size", 1); });
             },
         .inOrder = {"sound=100000\n", "held size=3200\n", "free=1\n", "freed size=16\n"}},
        // Any int32 may come in as a sound or queue id; the ends of the range name nothing and
        // take nothing: a queue made beforehand is still there afterwards.
        {.what = "ids at the ends of the int32 range name no buffer sound and no queue",
         .create =
             [](VMAssembler& create) {
                 Assign(create, "q", [](VMAssembler& a) {
                     Real(a, 0);
                     Real(a, 48000);
                     Real(a, 4).Call("audio_create_play_queue", 3);
                 });
                 // Besides the two ends of the int32 range, 99999 is one below the first buffer
                 // sound id, 100000. The id 300000 lies past 200000, the id of the first queue. An
                 // index worked out by subtracting a base must not overflow or leave its table for
                 // these.
                 for (double id : {-2147483648.0, 2147483647.0, 99999.0, 300000.0}) {
                     Show(create, "free sound=", [id](VMAssembler& a) { Real(a, id).Call("audio_free_buffer_sound", 1); });
                     Show(create, "free queue=", [id](VMAssembler& a) { Real(a, id).Call("audio_free_play_queue", 1); });
                     Show(create, "queue=", [id](VMAssembler& a) {
                         Real(a, 0);
                         Real(a, 0);
                         Real(a, 0);
                         Real(a, id).Call("audio_queue_sound", 4);
                     });
                 }
                 // The queue q was made before the loop and is freed only here. The answer 1 shows
                 // that none of the calls with foreign ids freed it by mistake.
                 Show(create, "kept queue=", [](VMAssembler& a) { Var(a, "q").Call("audio_free_play_queue", 1); });
             },
         .inOrder = {"free sound=0\n", "free queue=0\n", "queue=-1\n", "free sound=0\n", "free queue=0\n",
                     "queue=-1\n", "free sound=0\n", "free queue=0\n", "queue=-1\n", "free sound=0\n",
                     "free queue=0\n", "queue=-1\n", "kept queue=1\n"},
         .once = {"Invalid queue id: -2147483648\n", "Invalid queue id: 2147483647\n"}},
        // Group 0 is the data file itself: always loaded, never loaded or unloaded by script; an
        // index without a group is refused or answers its neutral value.
        {.what = "group built-ins on group 0 and on indices without a group",
         .audioGroup = true,
         .create =
             [](VMAssembler& create) {
                 // The three groups print the same four labels, so only the order of the expected
                 // lines tells them apart: 0 exists, 5 is past the end of the table and -1 lies
                 // before it.
                 for (double g : {0.0, 5.0, -1.0}) {
                     Show(create, "loaded=", [g](VMAssembler& a) { Real(a, g).Call("audio_group_is_loaded", 1); });
                     Show(create, "progress=", [g](VMAssembler& a) { Real(a, g).Call("audio_group_load_progress", 1); });
                     Show(create, "load=", [g](VMAssembler& a) { Real(a, g).Call("audio_group_load", 1); });
                     Show(create, "unload=", [g](VMAssembler& a) { Real(a, g).Call("audio_group_unload", 1); });
                 }
                 Show(create, "name=", [](VMAssembler& a) { Real(a, 5).Call("audio_group_name", 1); });
                 Real(create, 5);
                 Real(create, 0.5);
                 Real(create, 0).Call("audio_group_set_gain", 3).Popz();
                 Show(create, "missing gain=", [](VMAssembler& a) { Real(a, 5).Call("audio_group_get_gain", 1); });
                 Show(create, "missing assets=", [](VMAssembler& a) {
                     Real(a, 5).Call("audio_group_get_assets", 1).Call("array_length", 1);
                 });
                 // A time of 0 or less sets the gain at once; a positive time starts a fade from there.
                 for (double ms : {0.0, -10.0}) {
                     Real(create, ms);
                     Real(create, ms == 0 ? 0.5 : 0.75);
                     Real(create, 0).Call("audio_group_set_gain", 3).Popz();
                     Show(create, "gain at once=", [](VMAssembler& a) { Real(a, 0).Call("audio_group_get_gain", 1); });
                 }
                 // Starts a fade of one second from 0.75 to 0.25. The gain is read in the same
                 // event, before time has passed, so it still answers 0.75 and not the target.
                 Real(create, 1000);
                 Real(create, 0.25);
                 Real(create, 0).Call("audio_group_set_gain", 3).Popz();
                 Show(create, "fading gain=", [](VMAssembler& a) { Real(a, 0).Call("audio_group_get_gain", 1); });
             },
         .inOrder = {"loaded=1\n", "progress=100\n", "load=0\n", "unload=0\n",    // group 0
                     "loaded=0\n", "progress=0\n", "load=0\n", "unload=0\n",      // 5: no such group
                     "loaded=0\n", "progress=0\n", "load=0\n", "unload=0\n",      // -1
                     "name=<undefined>\n", "missing gain=1\n", "missing assets=0\n", "gain at once=0.50\n",
                     "gain at once=0.75\n", "fading gain=0.75\n"}},
        // The property setters store what they are given within their limits: a pitch held to
        // 0.0039 ... 256 (a pitch that is no number is stored as it is), a gain of -1 taken as 0,
        // loop points held to the sound's length (1600 frames at 48000 Hz) and to each other.
        {.what = "sound properties store their values within the limits",
         .create =
             [](VMAssembler& create) {
                 // Sets the pitch of the sound and shows what was stored. The value is scaled by
                 // 10000 and rounded because Show prints two decimals, where the lower limit would
                 // appear as 0.00; scaled, it reads 39, and the upper limit of 256 reads 2560000.
                 auto pitch = [&create](double p, const char* label, bool nan) {
                     Real(create, p);
                     Real(create, 0).Call("audio_sound_pitch", 2).Popz();
                     Show(create, label, [nan](VMAssembler& a) {
                         Real(a, 0).Call("audio_sound_get_pitch", 1);
                         if (nan) {
                             a.Call("is_nan", 1);
                         } else {
                             Real(a, 10000).Op(VMOP_MUL, VMT_VAR, VMT_VAR);
                             a.Call("round", 1);
                         }
                     });
                 };
                 pitch(0, "pitch 0 x 10000=", false);
                 pitch(1000, "pitch 1000 x 10000=", false);
                 pitch(std::nan(""), "pitch nan is nan=", true);
                 // Puts the pitch back to 1 after the NaN, which also shows that a stored NaN does
                 // not stick.
                 pitch(1, "pitch 1 x 10000=", false);
                 Real(create, 0);
                 Real(create, -1);
                 Real(create, 0).Call("audio_sound_gain", 3).Popz();
                 Show(create, "gain -1=", [](VMAssembler& a) { Real(a, 0).Call("audio_sound_get_gain", 1); });
                 // Seconds x 48000 gives frames, so limits can be checked as whole numbers. An end
                 // of 5 s is held to 1600 frames, and -1 becomes 0.
                 auto loopEnd = [&create](double e, const char* label) {
                     Real(create, e);
                     Real(create, 0).Call("audio_sound_loop_end", 2).Popz();
                     Show(create, label, [](VMAssembler& a) {
                         Real(a, 0).Call("audio_sound_get_loop_end", 1);
                         Real(a, 48000).Op(VMOP_MUL, VMT_VAR, VMT_VAR);
                         a.Call("round", 1);
                     });
                 };
                 loopEnd(5, "loop end 5 in frames=");
                 loopEnd(-1, "loop end -1 in frames=");
                 // The end is 0 at this point, so the start of 2 s is held by the sound's length,
                 // 1600 frames, and not by the end. The next call relies on this start.
                 Real(create, 2);
                 Real(create, 0).Call("audio_sound_loop_start", 2).Popz();
                 Show(create, "loop start 2 in frames=", [](VMAssembler& a) {
                     Real(a, 0).Call("audio_sound_get_loop_start", 1);
                     Real(a, 48000).Op(VMOP_MUL, VMT_VAR, VMT_VAR);
                     a.Call("round", 1);
                 });
                 // 0.01 s is 480 frames, below the start at 1600, so the end is raised to the
                 // start.
                 loopEnd(0.01, "loop end below the start in frames=");
                 // The loop flag is set on the sound's asset id and asked for through the same id;
                 // the query answers 0 all the same.
                 Real(create, 1);
                 Real(create, 0).Call("audio_sound_loop", 2).Popz();
                 Show(create, "sound loop=", [](VMAssembler& a) { Real(a, 0).Call("audio_sound_get_loop", 1); });
                 Show(create, "sound mask=", [](VMAssembler& a) { Real(a, 0).Call("audio_sound_get_listener_mask", 1); });
                 Assign(create, "v", [](VMAssembler& a) {
                     Real(a, 0);
                     Real(a, 1);
                     Real(a, 0).Call("audio_play_sound", 3);
                 });
                 // Sets all bits of a voice's listener mask. The answer is read as unsigned,
                 // 4294967295, and the sound's own mask was read as 1 before.
                 Real(create, -1);
                 Var(create, "v").Call("audio_sound_set_listener_mask", 2).Popz();
                 Show(create, "voice mask=", [](VMAssembler& a) { Var(a, "v").Call("audio_sound_get_listener_mask", 1); });
                 Show(create, "voice name=", [](VMAssembler& a) { Var(a, "v").Call("audio_get_name", 1); });
                 // 100000 and 300000 are the first ids of the buffer sound and stream ranges. The
                 // game has made neither, so the name is undefined.
                 Show(create, "buffer sound name=", [](VMAssembler& a) { Real(a, 100000).Call("audio_get_name", 1); });
                 Show(create, "stream name=", [](VMAssembler& a) { Real(a, 300000).Call("audio_get_name", 1); });
                 // Decibels are 20 x log10 of the gain: 1 gives 0 and 0.5 gives -6.02. Back again,
                 // -6 dB is 10^(-0.3) = 0.501, printed as 0.50.
                 for (double x : {1.0, 0.5})
                     Show(create, "lin_to_db=", [x](VMAssembler& a) { Real(a, x).Call("lin_to_db", 1); });
                 for (double x : {-6.0, 0.0})
                     Show(create, "db_to_lin=", [x](VMAssembler& a) { Real(a, x).Call("db_to_lin", 1); });
                 // 5 s lies past the sound's 0.033 s and the position still reads 0. The second
                 // value, 0.02 s or frame 960, lies inside and is taken, so the 0 is not just a
                 // setter that does nothing.
                 Real(create, 5);
                 Real(create, 0).Call("audio_sound_set_track_position", 2).Popz();
                 Show(create, "position past the end=", [](VMAssembler& a) { Real(a, 0).Call("audio_sound_get_track_position", 1); });
                 Real(create, 0.02);
                 Real(create, 0).Call("audio_sound_set_track_position", 2).Popz();
                 Show(create, "position 0.02=", [](VMAssembler& a) { Real(a, 0).Call("audio_sound_get_track_position", 1); });
             },
         .inOrder = {"pitch 0 x 10000=39\n", "pitch 1000 x 10000=2560000\n", "pitch nan is nan=1\n",
                     "pitch 1 x 10000=10000\n", "gain -1=0\n", "loop end 5 in frames=1600\n",
                     "loop end -1 in frames=0\n", "loop start 2 in frames=1600\n",
                     "loop end below the start in frames=1600\n", "sound loop=0\n", "sound mask=1\n",
                     "voice mask=4294967295\n", "voice name=snd_beep\n", "buffer sound name=<undefined>\n",
                     "stream name=<undefined>\n", "lin_to_db=0\n", "lin_to_db=-6.02\n", "db_to_lin=0.50\n",
                     "db_to_lin=1\n", "position past the end=0\n", "position 0.02=0.02\n"}},
        // A playing voice's loop points (the sound is 1600 frames at 48000 Hz): an end of 0 or
        // less is 0 (the end of the sound), an end below the start is the start, an end past the
        // sound is its length; a start below 0 is 0 and, with the end at 0, is held to the length.
        {.what = "a voice's loop setters hold their values to the sound and to each other",
         .create =
             [](VMAssembler& create) {
                 Assign(create, "v", [](VMAssembler& a) {
                     Real(a, 0);
                     Real(a, 1);
                     Real(a, 0).Call("audio_play_sound", 3);
                 });
                 // Calls the setter on the voice and shows the getter's answer in frames. The
                 // values stay on the voice between calls, so the order of the calls below is part
                 // of the test: 0.01 s sets the start to 480, and the end of 0.005 s, frame 240,
                 // is then raised to 480.
                 auto set = [&create](const char* setter, const char* getter, double seconds, const char* label) {
                     Real(create, seconds);
                     Var(create, "v").Call(setter, 2).Popz();
                     Show(create, label, [getter](VMAssembler& a) {
                         Var(a, "v").Call(getter, 1);
                         Real(a, 48000).Op(VMOP_MUL, VMT_VAR, VMT_VAR);
                         a.Call("round", 1);
                     });
                 };
                 const char* end = "audio_sound_loop_end";
                 const char* getEnd = "audio_sound_get_loop_end";
                 const char* start = "audio_sound_loop_start";
                 const char* getStart = "audio_sound_get_loop_start";
                 set(end, getEnd, -1, "voice end -1=");
                 set(start, getStart, -5, "voice start -5=");
                 set(start, getStart, 7, "voice start 7 with end 0=");
                 set(start, getStart, 0.01, "voice start 0.01=");
                 set(end, getEnd, 0.005, "voice end below the start=");
                 set(end, getEnd, 5, "voice end past the sound=");
                 set(end, getEnd, 0, "voice end 0=");
             },
         .inOrder = {"voice end -1=0\n", "voice start -5=0\n", "voice start 7 with end 0=1600\n",
                     "voice start 0.01=480\n", "voice end below the start=480\n", "voice end past the sound=1600\n",
                     "voice end 0=0\n"}},
        // Voice id 400000 is never handed out: the controls on it do nothing and the queries are 0.
        {.what = "voice id 400000 names no voice",
         .create =
             [](VMAssembler& create) {
                 Assign(create, "v", [](VMAssembler& a) {
                     Real(a, 0);
                     Real(a, 1);
                     Real(a, 0).Call("audio_play_sound", 3);
                 });
                 // Pauses and stops voice id 400000 while 400001 is playing. If the id fell
                 // through to the asset or to the first slot, the voice v would be paused or
                 // stopped, which the queries below would show.
                 for (const char* control : {"audio_pause_sound", "audio_stop_sound"})
                     Real(create, 400000).Call(control, 1).Popz();
                 Show(create, "playing 400000=", [](VMAssembler& a) { Real(a, 400000).Call("audio_is_playing", 1); });
                 Show(create, "paused 400000=", [](VMAssembler& a) { Real(a, 400000).Call("audio_is_paused", 1); });
                 Show(create, "first voice=", [](VMAssembler& a) { Var(a, "v"); });
                 Show(create, "first playing=", [](VMAssembler& a) { Var(a, "v").Call("audio_is_playing", 1); });
                 Show(create, "first paused=", [](VMAssembler& a) { Var(a, "v").Call("audio_is_paused", 1); });
                 // Index 7 lies beyond the game's single sound, so audio_exists answers a plain 0.
                 // This concerns assets, not voices.
                 Show(create, "empty slot exists=", [](VMAssembler& a) { Real(a, 7).Call("audio_exists", 1); });
             },
         .inOrder = {"playing 400000=0\n", "paused 400000=0\n", "first voice=400001\n", "first playing=1\n",
                     "first paused=0\n", "empty slot exists=0\n"}},
        // With -noaudio: audio_exists, audio_get_type and audio_is_playing leave their result
        // undefined, audio_sound_is_playable answers 0 and audio_music_is_playing prints nothing.
        {.what = "with -noaudio the asset queries answer as they should",
         .args = {"-noaudio"},
         .create =
             [](VMAssembler& create) {
                 // Three queries leave undefined and one answers 0, so each is shown on its own
                 // line. A script that compares these answers with a number meets both kinds.
                 Show(create, "exists=", [](VMAssembler& a) { Real(a, 0).Call("audio_exists", 1); });
                 Show(create, "playable=", [](VMAssembler& a) { Real(a, 0).Call("audio_sound_is_playable", 1); });
                 Show(create, "type=", [](VMAssembler& a) { Real(a, 0).Call("audio_get_type", 1); });
                 Show(create, "is playing=", [](VMAssembler& a) { Real(a, 0).Call("audio_is_playing", 1); });
                 Show(create, "music=", [](VMAssembler& a) { a.Call("audio_music_is_playing", 0); });
             },
         .inOrder = {"exists=undefined\n", "playable=0\n", "type=undefined\n", "is playing=undefined\n",
                     "music=undefined\n"},
         .absent = {"deprecated function"}},
        // A group's gain is read as a float argument: a text that begins with a number is taken as
        // that number (a negative gain holding at 0), where a real-only read would raise a type error.
        {.what = "a group gain takes a number given as text",
         .audioGroup = true,
         .create =
             [](VMAssembler& create) {
                 // "0.25" has to be read as a number, and "-0.5" shows that the floor at 0 is
                 // applied after the text is read. The time is 0, so both gains can be read back
                 // at once.
                 for (const char* gain : {"0.25", "-0.5"}) {
                     Real(create, 0);
                     Str(create, gain);
                     Real(create, 0).Call("audio_group_set_gain", 3).Popz();
                     Show(create, "group gain=", [](VMAssembler& a) { Real(a, 0).Call("audio_group_get_gain", 1); });
                 }
             },
         .inOrder = {"group gain=0.25\n", "group gain=0\n"},
         .absent = {"ZKGR"}},
    };
    // Each case gets its own writer and its own run, so voices, gains and channel counts do not
    // carry over from one case to the next.
    for (const Case& c : cases) {
        // Adds the case's description to failure messages in this round, since the line numbers in
        // the loop are the same for all cases.
        SCOPED_TRACE(c.what);
        datafile::DataFileWriter w;
        AddGame(w, c.frames, c.audioOn);
        // Gives the file a group table with one name, which is group 0. Cases that leave
        // audioGroup off have no such chunk from here.
        if (c.audioGroup) datafile::AudioGroupChunk(w, {"audiogroup_default"});
        VMAssembler create("ksl_Object_obj_sound_Create_0");
        c.create(create);
        // The game ends in Create, after the body, so the cases check what built-ins answer at
        // once and not what later frames would bring.
        create.Call("game_end", 0).Popz();
        create.Exit();
        ASSERT_EQ(bytecode::AddCode(w, create), 0);
        VMAssembler step("ksl_Object_obj_sound_Step_0");
        step.Exit();
        ASSERT_EQ(bytecode::AddCode(w, step), 1);
        EndedEvent(w, c.endAt);

        const std::string all = Run(w, c.args);
        size_t from = 0;
        for (const std::string& line : c.inOrder) {
            const size_t at = all.find(line, from);
            EXPECT_NE(at, std::string::npos) << "\"" << line << "\" in order in\n" << all;
            // After a miss the search goes on from the last match, so one missing line does not
            // make the lines after it fail as well.
            if (at != std::string::npos) from = at + line.size();
        }
        for (const std::string& line : c.once) {
            const size_t at = Find(all, line);
            if (at != std::string::npos) {
                // Starts one character past the first match, so the line cannot find itself again.
                EXPECT_EQ(all.find(line, at + 1), std::string::npos) << line << " twice in\n" << all;
            }
        }
        for (const std::string& line : c.absent) EXPECT_EQ(all.find(line), std::string::npos) << line << " in\n" << all;
    }
}


// A game of one object whose Create, Step and Other 74 (audio queue) events are codes 0, 1 and
// 2; Other 74 shows its map and ends the game at the second report, Step ends it at step 30.
class RunnerQueueTest : public RunnerSoundTest {
protected:
    // Builds the queue game around a piece of Create code. The body runs after b and q are set and
    // before the exit, so it may use both. The checks are EXPECT and not ASSERT, because ASSERT
    // returns without a value and does not compile in a function that returns a string.
    std::string RunQueue(const std::function<void(VMAssembler&)>& body)
    {
        datafile::DataFileWriter w;
        datafile::SoundSpec snd;
        snd.name = "snd_loop";
        snd.fileName = "loop.wav";
        AddAudioGame(w, {.gameName = "QueueGame",
                         .objectName = "obj_queue",
                         .roomName = "rm_queue",
                         .events = {{0, 0, 0}, {3, 0, 1}, {7, 74, 2}},
                         .sounds = {snd},
                         .images = {datafile::WavImage16(1, 48000, std::vector<int16_t>(4800, 8000))}});

        VMAssembler create("ksl_Object_obj_queue_Create_0");
        Assign(create, "n", [](VMAssembler& a) { Real(a, 0); });
        Assign(create, "t", [](VMAssembler& a) { Real(a, 0); });
        // b = buffer_create(2400, buffer_fixed, 1), filled with 1200 s16 samples of 8000
        Assign(create, "b", [](VMAssembler& a) {
            Real(a, 1);
            Real(a, 0);
            Real(a, 2400).Call("buffer_create", 3);
        });
        // Fills 2400 bytes from offset 0 with the s16 value 8000. At two bytes a sample this is
        // 1200 samples, 25 ms at 48000 Hz.
        Real(create, 2400);
        Real(create, 8000);
        Real(create, 4);
        Real(create, 0);
        Var(create, "b").Call("buffer_fill", 5).Popz();
        // q = audio_create_play_queue(buffer_s16, 48000, audio_mono)
        Assign(create, "q", [](VMAssembler& a) {
            Real(a, 0);
            Real(a, 48000);
            Real(a, 4).Call("audio_create_play_queue", 3);
        });
        body(create);
        create.Exit();
        EXPECT_EQ(bytecode::AddCode(w, create), 0);

        VMAssembler step("ksl_Object_obj_queue_Step_0");
        CountSteps(step, 30);
        step.Exit();
        EXPECT_EQ(bytecode::AddCode(w, step), 1);

        VMAssembler queued("ksl_Object_obj_queue_Other_74_0");
        ShowReportAndEndAt(queued, "", {"queue_id", "buffer_id", "queue_shutdown"}, 2);
        queued.Exit();
        EXPECT_EQ(bytecode::AddCode(w, queued), 2);
        return Run(w);
    }
};

// audio_queue_sound (q, b, offset, length)
VMAssembler& QueuePiece(VMAssembler& a, double offset, double length)
{
    // Offset and length count bytes: (1200, 1200) is the second half of b, 600 samples. The call's
    // answer is left on the stack, so the caller has to drop it with Popz or show it.
    Real(a, length);
    Real(a, offset);
    Var(a, "b");
    return Var(a, "q").Call("audio_queue_sound", 4);
}

TEST_F(RunnerQueueTest, FreeingAQueueReportsEachPendingPieceByTheQueuesSlot)
{
    // Two pieces cover b without overlap, and both are still waiting when the queue is freed in
    // the same event. Freeing it again answers 0, so a freed queue's id is no longer taken.
    const std::string all = RunQueue([](VMAssembler& create) {
        QueuePiece(create, 0, 1200).Popz();
        QueuePiece(create, 1200, 1200).Popz();
        Show(create, "free=", [](VMAssembler& a) { Var(a, "q").Call("audio_free_play_queue", 1); });
        Show(create, "again=", [](VMAssembler& a) { Var(a, "q").Call("audio_free_play_queue", 1); });
    });
    const size_t freed = Find(all, "free=1\n");
    const size_t again = Find(all, "again=0\n");
    EXPECT_LT(freed, again);
    // The queue is 200000, in slot 0: these two reports name the slot.
    size_t from = again, count = 0;
    // Walks through the reports after the "again" line. The 11 characters compared include the
    // newline, so the full id "queue_id=200000" would fail and only the bare slot 0 passes.
    for (size_t at; (at = all.find("queue_id=", from)) != std::string::npos; from = at + 1, ++count)
        EXPECT_EQ(all.compare(at, 11, "queue_id=0\n"), 0) << all.substr(at, 20);
    // One report for each queued piece. Without the count, the loop above would also pass when
    // there was no report at all.
    EXPECT_EQ(count, 2u) << all;
    EXPECT_NE(all.find("queue_shutdown=1\n"), std::string::npos) << all;
    // Both reports come from the freeing, so none may look like a piece that was simply played to
    // its end.
    EXPECT_EQ(all.find("queue_shutdown=0\n"), std::string::npos) << all;
}

TEST_F(RunnerQueueTest, APieceThatFindsNoVoiceStaysWithItsHoldOnTheBuffer)
{
    const std::string all = RunQueue([](VMAssembler& create) {
        // Three channels give six voices, all taken by looping sounds above the queue's priority.
        Real(create, 3).Call("audio_channel_num", 1).Popz();
        // The six sounds loop at priority 100, so no voice becomes free by itself while the piece
        // is queued.
        for (int i = 0; i < 6; ++i) {
            Real(create, 1);
            Real(create, 100);
            Real(create, 0).Call("audio_play_sound", 3).Popz();
        }
        Show(create, "queued=", [](VMAssembler& a) { QueuePiece(a, 0, 0); });
        // The piece made for the call is the first buffer sound, 100000, and still holds b.
        Show(create, "kept piece=", [](VMAssembler& a) { Real(a, 100000).Call("audio_free_buffer_sound", 1); });
        // The first free answered 1, so the piece had outlived the failed call. The second answers
        // 0, which shows that the first one really removed it.
        Show(create, "freed again=", [](VMAssembler& a) { Real(a, 100000).Call("audio_free_buffer_sound", 1); });
        create.Call("game_end", 0).Popz();
    });
    const size_t failed = Find(all, "audio_queue_buffer_sound: Failed to find free voice\n");
    const size_t queued = Find(all, "queued=-1\n");
    const size_t kept = Find(all, "kept piece=1\n");
    const size_t again = Find(all, "freed again=0\n");
    // The order matters as much as the lines: the failure is printed inside the call, before its
    // -1 is shown, and the piece is freed only after that.
    EXPECT_LT(failed, queued);
    EXPECT_LT(queued, kept);
    EXPECT_LT(kept, again);
}

}  // namespace
