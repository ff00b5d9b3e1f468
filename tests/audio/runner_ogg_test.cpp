// The runner with Ogg Vorbis sounds, streams and sync groups, audio groups loaded from their
// files beside the data file (Other event 72), and recording (Other event 73), on the memory
// sink of one 800-frame block per frame. Ogg files are made by the encoder at test time.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "RunnerAudioGame.h"
#include "RunnerScript.h"

namespace {

// Runs small bytecode games through the runner and judges each one by the text it prints. A test
// describes the game with AddGame, builds event scripts with VMAssembler, adds them with AddCodes
// and hands the writer to Run, whose returned text is then searched. The lambdas given to Show and
// Assign run while a script is being assembled; the instructions they emit run later, inside the
// game. Arguments are pushed last one first, so the value pushed just before Call is the first
// argument. Script variables carry state from one event to another, so Create sets the ones that
// Step reads.
class RunnerOggTest : public RunnerAudioTest {
protected:
    RunnerOggTest() : RunnerAudioTest("zk_ogg_runner_", "ogg.win") {}
    // A failed ASSERT returns from this helper alone: the test is marked as failed but goes on to
    // its next statement.
    void WriteFile(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        ASSERT_TRUE(WriteFileBytes(dir + "/" + name, bytes));
    }
    // The length in seconds is frames / rate: 96000 frames at 48000 Hz make the two seconds that
    // the first test expects as "length=2".
    std::vector<uint8_t> Ogg(int channels, int rate, int frames, double hz)
    {
        std::string error;
        std::vector<uint8_t> image = datafile::EncodeOggSine(dir, channels, rate, frames, hz, &error);
        // ASSERT_FALSE would not compile here, because it returns without a value and this method
        // returns a vector. After a failure the caller carries on with an empty image.
        EXPECT_FALSE(image.empty()) << error;
        return image;
    }
};

// One room, one object; events: Create (code 0), Step (1), Other 72 (2), 73 (3), 80 (4).
void AddGame(datafile::DataFileWriter& w, const std::vector<datafile::SoundSpec>& sounds,
             const std::vector<std::vector<uint8_t>>& images, const std::vector<std::string>& groups)
{
    // Each event is {event type, subtype, code index}. The index refers to the order in which
    // AddCodes adds the scripts, so a change in this list needs the same change in its table of
    // names.
    AddAudioGame(w, {.gameName = "OggGame",
                     .objectName = "obj_ogg",
                     .roomName = "rm_ogg",
                     .events = {{0, 0, 0}, {3, 0, 1}, {7, 72, 2}, {7, 73, 3}, {7, 80, 4}},
                     .sounds = sounds,
                     .images = images,
                     .groups = groups});
}

// Adds the codes in event order; an empty assembler stands for an event that only exits.
void AddCodes(datafile::DataFileWriter& w, std::vector<VMAssembler*> codes)
{
    // The names follow the code indexes used in AddGame. A script assembled by a test carries its
    // own name, so these serve the events that the test leaves out.
    const char* names[] = {"ksl_Object_obj_ogg_Create_0", "ksl_Object_obj_ogg_Step_0", "ksl_Object_obj_ogg_Other_72_0",
                           "ksl_Object_obj_ogg_Other_73_0", "ksl_Object_obj_ogg_Other_80_0"};
    for (size_t i = 0; i < 5; ++i) {
        VMAssembler empty(names[i]);
        // A null entry and one past the end of the list are treated alike: {&create, &step} leaves
        // codes 2, 3 and 4 to the empty script, and nullptr skips a place in the middle.
        VMAssembler* code = i < codes.size() && codes[i] ? codes[i] : &empty;
        // This writes into the caller's assembler, so a script has to be complete before it is
        // passed in. It also gives labels bound at the very end of a script, such as a final skip
        // label, an instruction to land on.
        code->Exit();
        // The events refer to codes by number, so a code that landed at another index would be run
        // for the wrong event.
        ASSERT_EQ(bytecode::AddCode(w, *code), static_cast<int>(i));
    }
}

// n := the recorder count, shown as "recorders="; without a recorder the game ends at once.
void EndWithoutARecorder(VMAssembler& create)
{
    Assign(create, "n", [](VMAssembler& a) { a.Call("audio_get_recorder_count", 0); });
    Show(create, "recorders=", [](VMAssembler& a) { Var(a, "n"); });
    const int some = create.Label();
    Var(create, "n");
    // Set(3) tests for equality and Bf jumps when the test is false: a count of 0 falls through to
    // game_end, a count of 2 jumps to `some`.
    Real(create, 0).Set(3, VMT_VAR, VMT_VAR).Bf(some);
    // Exit leaves Create at once, so whatever the caller assembles after this helper runs only
    // when there is a recorder. Variables that must exist in either case have to be assigned
    // before the helper is called.
    create.Call("game_end", 0).Popz().Exit();
    create.Bind(some);
}

// Once the variable `guard` leaves -1 (an event set it), m counts the steps from 0; on the third
// the body runs and the game ends.
template <typename F>
void OnTheThirdStepAfter(VMAssembler& step, const char* guard, F body)
{
    // The event that changes the guard must also set m to 0. The steps then make it 1, 2 and 3,
    // and the body runs at 3. The guard may be m itself: it waits at -1, and the event's 0 both
    // opens the guard and starts the count.
    const int skip = step.Label();
    Var(step, guard);
    // Set(4) tests for inequality, so while the guard is still -1 the jump is taken and m is left
    // alone.
    Real(step, -1).Set(4, VMT_VAR, VMT_VAR).Bf(skip);
    Assign(step, "m", [](VMAssembler& a) {
        Var(a, "m");
        Real(a, 1).Op(VMOP_ADD, VMT_VAR, VMT_VAR);
    });
    const int later = step.Label();
    Var(step, "m");
    // The test is for exactly 3, not for 3 or more, so the body cannot run a second time if
    // another step follows game_end: m is 4 by then.
    Real(step, 3).Set(3, VMT_VAR, VMT_VAR).Bf(later);
    body(step);
    step.Call("game_end", 0).Popz();
    step.Bind(later);
    step.Bind(skip);
}

// Plays one piece of music three ways at once: as a voice from the data file, as a stream from a
// file on disk, and as tracks of a sync group. Create checks the handles and the refusals, Step
// waits for playback to move and then takes things down in stages, and the event for an ended
// voice reports the stop.
TEST_F(RunnerOggTest, OggSoundsStreamsAndSyncGroupsPlayFromScripts)
{
    const std::vector<uint8_t> music = Ogg(1, 48000, 96000, 440);
    // The same bytes go to disk and into the data file: audio_create_stream opens this file by
    // name, while sounds 0 and 1 use the images given to AddGame.
    WriteFile("music.ogg", music);
    datafile::DataFileWriter w;
    datafile::SoundSpec inMemory;  // sound 0: compressed, streamed from the data file
    inMemory.name = "snd_music";
    inMemory.kind = 102;
    inMemory.fileName = "music.ogg";
    // The copies take over the kind and file name of sound 0, so each one overrides what differs.
    // The audioIndex picks the image: 0 and 1 are both the music, 2 is the WAV.
    datafile::SoundSpec decoded = inMemory;  // sound 1: decoded whole at start-up
    decoded.name = "snd_decoded";
    decoded.kind = 103;
    decoded.audioIndex = 1;
    datafile::SoundSpec plain = inMemory;  // sound 2: a WAV
    plain.name = "snd_wav";
    plain.kind = 0;
    plain.audioIndex = 2;
    AddGame(w, {inMemory, decoded, plain}, {music, music, datafile::WavImage16(1, 48000, std::vector<int16_t>(4800, 100))},
            {});

    VMAssembler create("ksl_Object_obj_ogg_Create_0");
    Assign(create, "t", [](VMAssembler& a) { Real(a, 0); });
    // 0 means "not yet". The step number stored here later is above 0, since playback needs
    // several steps to pass 0.1 s.
    Assign(create, "moved", [](VMAssembler& a) { Real(a, 0); });
    Show(create, "length=", [](VMAssembler& a) { Real(a, 0).Call("audio_sound_length", 1); });
    Show(create, "decoded length=", [](VMAssembler& a) { Real(a, 1).Call("audio_sound_length", 1); });
    Assign(create, "v", [](VMAssembler& a) {
        Real(a, 0);
        Real(a, 1);
        Real(a, 0).Call("audio_play_sound", 3);
    });
    Show(create, "streamed voice playing=", [](VMAssembler& a) { Var(a, "v").Call("audio_is_playing", 1); });
    Assign(create, "s", [](VMAssembler& a) { Str(a, "music.ogg").Call("audio_create_stream", 1); });
    Show(create, "stream=", [](VMAssembler& a) { Var(a, "s"); });
    // A file that does not exist gives -1 instead of a handle, along with the message that is
    // searched for at the end.
    Show(create, "missing stream=", [](VMAssembler& a) { Str(a, "nothing.ogg").Call("audio_create_stream", 1); });
    Assign(create, "g", [](VMAssembler& a) { Real(a, 0).Call("audio_create_sync_group", 1); });
    Show(create, "group=", [](VMAssembler& a) { Var(a, "g"); });
    // The first argument is the group and the second the sound, here the stream's handle. The
    // result is the track's index within the group, so this track gets 0 and the next one 1.
    Show(create, "track a=", [](VMAssembler& a) {
        Real(a, 0);
        Real(a, 0);
        Var(a, "s");
        Var(a, "g").Call("audio_play_in_sync_group", 4);
    });
    Show(create, "track b=", [](VMAssembler& a) {
        Real(a, 0);
        Real(a, 0);
        Real(a, 0);
        Var(a, "g").Call("audio_play_in_sync_group", 4);
    });
    // Sound 2 is the uncompressed WAV. A sync group refuses it with -1 and an error message, and
    // the two tracks already added stay in place.
    Show(create, "wav track=", [](VMAssembler& a) {
        Real(a, 0);
        Real(a, 0);
        Real(a, 2);
        Var(a, "g").Call("audio_play_in_sync_group", 4);
    });
    // The one group created has handle 0, so 7 names no group and the call returns -1.
    Show(create, "no group=", [](VMAssembler& a) {
        Real(a, 0);
        Real(a, 0);
        Real(a, 0);
        Real(a, 7).Call("audio_play_in_sync_group", 4);
    });
    // A group that has not been started reports -1, not 0, so a script can tell "not started" from
    // "at the beginning".
    Show(create, "position before start=", [](VMAssembler& a) { Var(a, "g").Call("audio_sync_group_get_track_pos", 1); });
    Var(create, "g").Call("audio_start_sync_group", 1).Popz();

    VMAssembler step("ksl_Object_obj_ogg_Step_0");
    CountSteps(step, 900);
    // Polled every step until both the group's track and the voice have passed 0.1 s (a loaded
    // machine may take many frames); "moved" keeps the step it happened in.
    {
        const int skip = step.Label();
        Var(step, "moved");
        // Runs the block below once: after "moved" holds a step number this test is false and the
        // later steps jump over it.
        Real(step, 0).Set(3, VMT_VAR, VMT_VAR).Bf(skip);
        Var(step, "g").Call("audio_sync_group_get_track_pos", 1);
        // Set(6) tests for "greater than". Either position still at or below 0.1 jumps to skip
        // with "moved" unchanged, so both are read again in the next step.
        Real(step, 0.1).Set(6, VMT_VAR, VMT_VAR).Bf(skip);
        Var(step, "v").Call("audio_sound_get_track_position", 1);
        Real(step, 0.1).Set(6, VMT_VAR, VMT_VAR).Bf(skip);
        Show(step, "group playing=", [](VMAssembler& b) { Var(b, "g").Call("audio_sync_group_is_playing", 1); });
        // Repeats the comparison that led here so that the text has a line to search for. Conv
        // turns the boolean into a variable, which Show then prints as 1 or 0.
        Show(step, "group moved=", [](VMAssembler& b) {
            Var(b, "g").Call("audio_sync_group_get_track_pos", 1);
            Real(b, 0.1).Set(6, VMT_VAR, VMT_VAR).Conv(VMT_BOOL, VMT_VAR);
        });
        Show(step, "voice position moved=", [](VMAssembler& b) {
            Var(b, "v").Call("audio_sound_get_track_position", 1);
            Real(b, 0.1).Set(6, VMT_VAR, VMT_VAR).Conv(VMT_BOOL, VMT_VAR);
        });
        // Pausing the group and stopping the voice come after the lines above, which need both
        // still playing. The stop is what later raises the ended event with was_stopped=1.
        Var(step, "g").Call("audio_pause_sync_group", 1).Popz();
        Var(step, "v").Call("audio_stop_sound", 1).Popz();
        Assign(step, "moved", [](VMAssembler& a) { Var(a, "t"); });
        step.Bind(skip);
    }
    // if (moved > 0 && t == moved + k) body
    auto afterMoved = [&step](int k, const std::function<void(VMAssembler&)>& body) {
        const int skip = step.Label();
        Var(step, "moved");
        Real(step, 0).Set(6, VMT_VAR, VMT_VAR).Bf(skip);
        Var(step, "t");
        Var(step, "moved");
        Real(step, k).Op(VMOP_ADD, VMT_VAR, VMT_VAR);
        step.Set(3, VMT_VAR, VMT_VAR).Bf(skip);
        body(step);
        step.Bind(skip);
    };
    // Ten steps after the pause the group must still count as paused. It is destroyed before the
    // stream, since its first track plays that stream.
    afterMoved(10, [](VMAssembler& a) {
        Show(a, "group paused=", [](VMAssembler& b) { Var(b, "g").Call("audio_sync_group_is_paused", 1); });
        Var(a, "g").Call("audio_destroy_sync_group", 1).Popz();
        Show(a, "destroyed playing=", [](VMAssembler& b) { Var(b, "g").Call("audio_sync_group_is_playing", 1); });
        Show(a, "destroy stream=", [](VMAssembler& b) { Var(b, "s").Call("audio_destroy_stream", 1); });
    });
    // Two steps later the stream's handle is gone and a second destroy returns -1. Within one step
    // the answer differs: there, as a test further down expects, both calls return 1.
    afterMoved(12, [](VMAssembler& a) {
        Show(a, "destroy again=", [](VMAssembler& b) { Var(b, "s").Call("audio_destroy_stream", 1); });
        a.Call("game_end", 0).Popz();
    });
    VMAssembler ended("ksl_Object_obj_ogg_Other_80_0");
    // The id is that of the voice returned by audio_play_sound, 400001, not that of the sound
    // asset, 0.
    Show(ended, "ended sound_id=", [](VMAssembler& a) { Loaded(a, "sound_id"); });
    Show(ended, "ended was_stopped=", [](VMAssembler& a) { Loaded(a, "was_stopped"); });
    AddCodes(w, {&create, &step, nullptr, nullptr, &ended});

    const std::string all = Run(w);
    for (const char* line :
         {"length=2", "decoded length=2", "streamed voice playing=1", "stream=300000", "missing stream=-1", "group=0",
          "track a=0", "track b=1", "wav track=-1", "no group=-1", "position before start=-1", "group playing=1",
          "group moved=1", "voice position moved=1", "group paused=1", "destroyed playing=0", "destroy stream=1",
          "destroy again=-1", "ended sound_id=400001", "ended was_stopped=1"})
        Find(all, line);
    Find(all, "Decoding ogg music.ogg ...");
    Find(all, "audio_create_stream : could not file file 'nothing.ogg'");
    Find(all, "Error: cannot play uncompressed sounds in a sync group");
    EXPECT_EQ(all.find("step limit reached"), std::string::npos);
}

// audio_play_sound with an offset far past the end of a compressed sound: the voice reports its
// end without ever playing from the stream's start.
TEST_F(RunnerOggTest, AnOffsetFarPastTheEndEndsTheVoiceUnheard)
{
    const std::vector<uint8_t> music = Ogg(1, 48000, 96000, 440);
    datafile::DataFileWriter w;
    datafile::SoundSpec sound;
    sound.name = "snd_music";
    sound.kind = 102;
    sound.fileName = "music.ogg";
    AddGame(w, {sound}, {music}, {});

    VMAssembler create("ksl_Object_obj_ogg_Create_0");
    Assign(create, "t", [](VMAssembler& a) { Real(a, 0); });
    Assign(create, "v", [](VMAssembler& a) {
        // At 48000 Hz, 3.0e6 s are 1.44e11 frames, far more than 32 bits can count (about 4.29e9).
        // A position cut to 32 bits could land back inside the two-second sound and play it.
        Real(a, 3.0e6);  // offset: about 35 days
        Real(a, 1);      // gain
        Real(a, 0);
        Real(a, 0);
        Real(a, 0).Call("audio_play_sound", 5);
    });
    Show(create, "v=", [](VMAssembler& a) { Var(a, "v"); });
    VMAssembler step("ksl_Object_obj_ogg_Step_0");
    CountSteps(step, 300);
    {
        const int skip = step.Label();
        Var(step, "v").Call("audio_sound_get_track_position", 1);
        // Looks at the position in each step. One reading above 0.05 s means that the voice is
        // playing part of the sound, and the message it prints fails the test.
        Real(step, 0.05).Set(6, VMT_VAR, VMT_VAR).Bf(skip);
        Str(step, "heard the start").Call("show_debug_message", 1).Popz();
        step.Bind(skip);
    }
    VMAssembler ended("ksl_Object_obj_ogg_Other_80_0");
    Show(ended, "ended was_stopped=", [](VMAssembler& a) { Loaded(a, "was_stopped"); });
    // The game ends from the voice's own ended event, so a voice that never reports its end shows
    // up as "step limit reached".
    ended.Call("game_end", 0).Popz();
    AddCodes(w, {&create, &step, nullptr, nullptr, &ended});

    const std::string all = Run(w);
    Find(all, "v=400001");
    // 0 stands for a voice that ran out by itself; a voice stopped by a script reports 1.
    Find(all, "ended was_stopped=0");
    EXPECT_EQ(all.find("heard the start"), std::string::npos) << all;
    EXPECT_EQ(all.find("step limit reached"), std::string::npos) << all;
}

// The Ogg page checksum: CRC-32, polynomial 0x04c11db7, no reflection, initial 0.
uint32_t OggCrc(const std::vector<uint8_t>& bytes)
{
    uint32_t crc = 0;
    for (uint8_t b : bytes) {
        // The byte enters at the top and is shifted out bit by bit, highest bit first. For the
        // single byte 1 the value reaches 0x80000000 after seven shifts, and the eighth drops that
        // bit and leaves 0x04c11db7.
        crc ^= static_cast<uint32_t>(b) << 24;
        for (int i = 0; i < 8; ++i) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }
    return crc;
}

// One Ogg page of the given packets (each under 255 bytes).
std::vector<uint8_t> OggPage(uint32_t serial, uint32_t sequence, int64_t granule, uint8_t flags,
                             const std::vector<std::vector<uint8_t>>& packets)
{
    // The layout is fixed: the flags are byte 5, the granule position bytes 6 to 13, the serial 14
    // to 17, the sequence number 18 to 21 and the checksum 22 to 25. The multi-byte numbers are
    // written lowest byte first.
    std::vector<uint8_t> page = {'O', 'g', 'g', 'S', 0, flags};
    for (int i = 0; i < 8; ++i) page.push_back(static_cast<uint8_t>(static_cast<uint64_t>(granule) >> (8 * i)));
    // The last value, 0, holds the place of the checksum, which must be zero while the checksum is
    // being computed.
    for (uint32_t v : {serial, sequence, 0u})
        for (int i = 0; i < 4; ++i) page.push_back(static_cast<uint8_t>(v >> (8 * i)));
    page.push_back(static_cast<uint8_t>(packets.size()));
    // One length byte per packet is enough because a value under 255 also marks the packet's end.
    // Three packets of 21 bytes give 27 + 3 + 63 = 93 bytes for the page.
    for (const std::vector<uint8_t>& p : packets) page.push_back(static_cast<uint8_t>(p.size()));
    for (const std::vector<uint8_t>& p : packets) page.insert(page.end(), p.begin(), p.end());
    const uint32_t crc = OggCrc(page);
    for (int i = 0; i < 4; ++i) page[22 + i] = static_cast<uint8_t>(crc >> (8 * i));
    return page;
}

// A stream that opens and claims a length, but whose only packets after the headers are not
// audio: decoding yields no bytes at all.
std::vector<uint8_t> OggWithNothingToDecode(const std::vector<uint8_t>& good)
{
    std::vector<uint8_t> out;
    uint32_t serial = 0, pages = 0;
    size_t at = 0;
    // Walks the pages of the good file one by one. The 27 fixed header bytes must be there before
    // any field is read.
    while (at + 27 <= good.size()) {
        const uint8_t* p = good.data() + at;
        int64_t granule = 0;
        for (int i = 0; i < 8; ++i) granule |= static_cast<int64_t>(p[6 + i]) << (8 * i);
        // The header pages have granule position 0, so the first other value marks where the audio
        // starts. The headers before it are kept byte for byte and their checksums stay valid.
        if (granule != 0) break;  // the first audio page
        // Byte 26 holds the number of length bytes that follow the fixed header, and their sum is
        // the size of the body. One length byte of 30 makes a page of 27 + 1 + 30 = 58 bytes.
        size_t length = 27 + p[26];
        for (int i = 0; i < p[26]; ++i) length += p[27 + i];
        serial = static_cast<uint32_t>(p[14] | p[15] << 8 | p[16] << 16 | p[17] << 24);
        out.insert(out.end(), p, p + length);
        at += length;
        // Pages are numbered from 0, so the count of copied pages is also the sequence number of
        // the next one.
        ++pages;
    }
    // In Vorbis the lowest bit of a packet's first byte is 0 for audio. The value 1 sets it, so a
    // decoder passes over these packets.
    const std::vector<std::vector<uint8_t>> junk(3, std::vector<uint8_t>(21, 1));  // odd first byte: not audio
    // Both pages carry on the copied stream's serial and numbering. The second has flag 4, the end
    // of the stream, and granule position 1000, which is the length the file claims.
    for (const auto& page : {OggPage(serial, pages, 0, 0, junk), OggPage(serial, pages + 1, 1000, 4, junk)})
        out.insert(out.end(), page.begin(), page.end());
    return out;
}

// An empty decode must not hang the voice. The sound still gets a voice handle, and that voice
// reports a natural end, so scripts waiting for the ended event carry on.
TEST_F(RunnerOggTest, ASoundThatDecodesToNothingReportsTheRefusalAndEndsAtOnce)
{
    datafile::DataFileWriter w;
    datafile::SoundSpec sound;
    sound.name = "snd_empty";
    sound.kind = 103;  // decoded on load
    sound.fileName = "empty.ogg";
    AddGame(w, {sound}, {OggWithNothingToDecode(Ogg(1, 48000, 4800, 440))}, {});

    VMAssembler create("ksl_Object_obj_ogg_Create_0");
    Assign(create, "t", [](VMAssembler& a) { Real(a, 0); });
    Show(create, "v=", [](VMAssembler& a) {
        Real(a, 0);  // loop, priority, sound
        Real(a, 0);
        Real(a, 0).Call("audio_play_sound", 3);
    });
    VMAssembler step("ksl_Object_obj_ogg_Step_0");
    CountSteps(step, 120);
    VMAssembler ended("ksl_Object_obj_ogg_Other_80_0");
    Show(ended, "ended was_stopped=", [](VMAssembler& a) { Loaded(a, "was_stopped"); });
    Show(ended, "at step ", [](VMAssembler& a) { Var(a, "t"); });
    ended.Call("game_end", 0).Popz();
    AddCodes(w, {&create, &step, nullptr, nullptr, &ended});

    const std::string all = Run(w);
    const size_t decoded = Find(all, "Ogg unexpected decompressed size: 0 (expected: ");
    // 40963 is 0xA003, OpenAL's AL_INVALID_VALUE. Comparing the positions checks the order too:
    // the size message comes before the refused upload.
    EXPECT_GT(Find(all, "OpenAL error: 40963 (DecompressOgg: alBufferData)\n"), decoded);
    Find(all, "v=400001");
    Find(all, "ended was_stopped=0");
    EXPECT_EQ(all.find("no mixing function"), std::string::npos) << all;
    EXPECT_EQ(all.find("step limit reached"), std::string::npos) << all;
}

// A stream's length is 0 until its file's header is read; a file that is no Ogg Vorbis leaves
// it there.
TEST_F(RunnerOggTest, AStreamOfAFileThatIsNoOggHasLengthZero)
{
    // 4096 equal bytes cannot contain the "OggS" mark that begins a page, so no header can be
    // found anywhere in the file.
    WriteFile("noise.ogg", std::vector<uint8_t>(4096, 0x5A));
    datafile::DataFileWriter w;
    AddGame(w, {datafile::SoundSpec{}}, {datafile::WavImage16(1, 48000, std::vector<int16_t>(480, 0))}, {});
    VMAssembler create("ksl_Object_obj_ogg_Create_0");
    Assign(create, "s", [](VMAssembler& a) { Str(a, "noise.ogg").Call("audio_create_stream", 1); });
    Show(create, "stream=", [](VMAssembler& a) { Var(a, "s"); });
    Show(create, "length=", [](VMAssembler& a) { Var(a, "s").Call("audio_sound_length", 1); });
    create.Call("game_end", 0).Popz();
    AddCodes(w, {&create});

    const std::string all = Run(w);
    // Creating the stream still succeeds with the usual first handle, while a missing file gives
    // -1. The content matters only when the length is asked for.
    Find(all, "stream=300000\n");
    Find(all, "length=0\n");
}

// The first destroy stops the stream's voice; the second, in the same step, must leave alone a
// voice that starts right after it.
TEST_F(RunnerOggTest, AStreamDestroyedTwiceWhileItPlaysStopsItsVoiceOnce)
{
    WriteFile("music.ogg", Ogg(1, 48000, 96000, 440.0));
    datafile::DataFileWriter w;
    AddGame(w, {datafile::SoundSpec{}}, {datafile::WavImage16(1, 48000, std::vector<int16_t>(48000, 4000))}, {});
    VMAssembler create("ksl_Object_obj_ogg_Create_0");
    Assign(create, "t", [](VMAssembler& a) { Real(a, 0); });
    Assign(create, "s", [](VMAssembler& a) { Str(a, "music.ogg").Call("audio_create_stream", 1); });
    Assign(create, "v", [](VMAssembler& a) {
        // The first value pushed is the loop argument. A looping voice does not end by itself, so
        // finding it silent at step 20 shows that the destroy stopped it.
        Real(a, 1);
        Real(a, 1);
        Var(a, "s").Call("audio_play_sound", 3);
    });
    VMAssembler step("ksl_Object_obj_ogg_Step_0");
    // No script here calls game_end, so the game runs up to this limit, which has to lie beyond
    // step 20. For that reason the step limit message is not ruled out below.
    CountSteps(step, 40);
    AtStep(step, 5, [](VMAssembler& a) {
        Show(a, "destroy=", [](VMAssembler& b) { Var(b, "s").Call("audio_destroy_stream", 1); });
        Show(a, "destroy again=", [](VMAssembler& b) { Var(b, "s").Call("audio_destroy_stream", 1); });
        // A second destroy stops nothing more: the sound played next keeps its voice.
        Assign(a, "w", [](VMAssembler& b) {
            // Not looped, but its 48000 samples last one second, long enough to be still playing
            // at step 20.
            Real(b, 0);
            Real(b, 1);
            Real(b, 0).Call("audio_play_sound", 3);
        });
    });
    AtStep(step, 20, [](VMAssembler& a) {
        Show(a, "stream voice playing=", [](VMAssembler& b) { Var(b, "v").Call("audio_is_playing", 1); });
        Show(a, "wav voice playing=", [](VMAssembler& b) { Var(b, "w").Call("audio_is_playing", 1); });
        Show(a, "wav position=", [](VMAssembler& b) { Var(b, "w").Call("audio_sound_get_track_position", 1); });
    });
    AddCodes(w, {&create, &step});

    const std::string all = Run(w);
    Find(all, "destroy=1\n");
    Find(all, "destroy again=1\n");
    Find(all, "stream voice playing=0\n");
    Find(all, "wav voice playing=1\n");
    EXPECT_EQ(all.find("Error stopping sound"), std::string::npos) << all;
}

// Covers the states of an audio group: not loaded, loading, loaded and unloaded, as well as a
// group whose file is missing and the default group. The game ends in the load event, so that
// event has to arrive for the later lines to appear.
TEST_F(RunnerOggTest, AudioGroupsLoadFromTheirFilesAndReportTheLoad)
{
    const std::vector<uint8_t> wav = datafile::WavImage16(1, 48000, std::vector<int16_t>(4800, 3000));
    // The file is found by the group's number, not by its name "music". The audioIndex of a sound
    // in this group counts within this file, while group 0 takes its images from the data file.
    WriteFile("audiogroup1.dat", datafile::AudioGroupFile({wav, wav, Ogg(1, 22050, 11025, 440)}));
    datafile::DataFileWriter w;
    std::vector<datafile::SoundSpec> sounds;
    for (int i = 0; i < 3; ++i) {
        datafile::SoundSpec s;
        s.name = "snd_g1_" + std::to_string(i);
        s.group = 1;
        s.audioIndex = i;
        s.kind = i == 2 ? 103 : 0;  // the third is Ogg Vorbis decoded on the load thread
        sounds.push_back(s);
    }
    // Puts a sound in group 2, for which no audiogroup2.dat is written, so loading that group
    // returns 0 and logs the failure.
    datafile::SoundSpec lonely;
    lonely.name = "snd_g2";
    lonely.group = 2;
    sounds.push_back(lonely);
    AddGame(w, sounds, {wav}, {"audiogroup_default", "music", "voices"});

    VMAssembler create("ksl_Object_obj_ogg_Create_0");
    Assign(create, "t", [](VMAssembler& a) { Real(a, 0); });
    Show(create, "name=", [](VMAssembler& a) { Real(a, 1).Call("audio_group_name", 1); });
    Show(create, "default loaded=", [](VMAssembler& a) { Real(a, 0).Call("audio_group_is_loaded", 1); });
    // The sound belongs to group 1, which is not loaded yet, so playing it gives -1 and no voice.
    Show(create, "early play=", [](VMAssembler& a) {
        Real(a, 0);
        Real(a, 1);
        Real(a, 0).Call("audio_play_sound", 3);
    });
    Show(create, "load=", [](VMAssembler& a) { Real(a, 1).Call("audio_group_load", 1); });
    // The first call has started the load and returned 1. A second call while it is running
    // returns 0, as does loading the default group, which is loaded from the start.
    Show(create, "load again=", [](VMAssembler& a) { Real(a, 1).Call("audio_group_load", 1); });
    Show(create, "load missing=", [](VMAssembler& a) { Real(a, 2).Call("audio_group_load", 1); });
    Show(create, "load default=", [](VMAssembler& a) { Real(a, 0).Call("audio_group_load", 1); });

    VMAssembler step("ksl_Object_obj_ogg_Step_0");
    CountSteps(step, 900);

    VMAssembler loaded("ksl_Object_obj_ogg_Other_72_0");
    Show(loaded, "event type=", [](VMAssembler& a) { Loaded(a, "type"); });
    Show(loaded, "event group=", [](VMAssembler& a) { Loaded(a, "group_id"); });
    Show(loaded, "is loaded=", [](VMAssembler& a) { Real(a, 1).Call("audio_group_is_loaded", 1); });
    Show(loaded, "progress=", [](VMAssembler& a) { Real(a, 1).Call("audio_group_load_progress", 1); });
    // 11025 frames at 22050 Hz are half a second, printed as 0.50. The length is asked for here,
    // after the load has finished.
    Show(loaded, "ogg length=", [](VMAssembler& a) { Real(a, 2).Call("audio_sound_length", 1); });
    Show(loaded, "played=", [](VMAssembler& a) {
        Real(a, 0);
        Real(a, 1);
        Real(a, 0).Call("audio_play_sound", 3);
        // Compares the returned handle with 0: a voice prints 1, while a refusal of -1 would print
        // 0.
        Real(a, 0).Set(6, VMT_VAR, VMT_VAR).Conv(VMT_BOOL, VMT_VAR);
    });
    Show(loaded, "unload=", [](VMAssembler& a) { Real(a, 1).Call("audio_group_unload", 1); });
    // The group stops counting as loaded as soon as the unload is accepted, within the same
    // script.
    Show(loaded, "after unload=", [](VMAssembler& a) { Real(a, 1).Call("audio_group_is_loaded", 1); });
    loaded.Call("game_end", 0).Popz();
    AddCodes(w, {&create, &step, &loaded});

    const std::string all = Run(w);
    for (const char* line : {"name=music", "default loaded=1", "early play=-1", "load=1", "load again=0", "load missing=0",
                             "load default=0", "event type=audiogroup_load", "event group=1", "is loaded=1",
                             "progress=100", "ogg length=0.50", "played=1", "unload=1", "after unload=0"})
        Find(all, line);
    Find(all, "Failed to load audiogroup2.dat");
    Find(all, "Audio group 1 -> Loading...");
    Find(all, "Audio group 1 -> Loaded");
    Find(all, "Audio group 1 -> Unloading...");
    EXPECT_EQ(all.find("step limit reached"), std::string::npos);
}

// An unload waits for the group's voices: the looping voice is stopped, the group becomes loadable
// again only in a later frame, and the second load reports its own event.
TEST_F(RunnerOggTest, AnUnloadedGroupLoadsAgainOnceItsVoicesAreGone)
{
    const std::vector<uint8_t> wav = datafile::WavImage16(1, 48000, std::vector<int16_t>(4800, 3000));
    WriteFile("audiogroup1.dat", datafile::AudioGroupFile({wav, wav}));
    datafile::DataFileWriter w;
    std::vector<datafile::SoundSpec> sounds;
    for (int i = 0; i < 2; ++i) {
        datafile::SoundSpec s;
        s.name = "snd_g1_" + std::to_string(i);
        s.group = 1;
        s.audioIndex = i;
        sounds.push_back(s);
    }
    AddGame(w, sounds, {wav}, {"audiogroup_default", "music"});

    VMAssembler create("ksl_Object_obj_ogg_Create_0");
    Assign(create, "t", [](VMAssembler& a) { Real(a, 0); });
    Assign(create, "n", [](VMAssembler& a) { Real(a, 0); });
    // r holds the result of the last load attempt. 1 means there is nothing to retry; the load
    // event sets it to 0 after the unload, and that starts the attempts in Step.
    Assign(create, "r", [](VMAssembler& a) { Real(a, 1); });
    Show(create, "load=", [](VMAssembler& a) { Real(a, 1).Call("audio_group_load", 1); });

    // While an unload is pending, every step tries to load the group again.
    VMAssembler step("ksl_Object_obj_ogg_Step_0");
    CountSteps(step, 900);
    const int idle = step.Label();
    Var(step, "r");
    Real(step, 0).Set(3, VMT_VAR, VMT_VAR).Bf(idle);
    // A refused load returns 0, so r stays 0 and the next step tries again. The first accepted
    // load returns 1 and ends the attempts.
    Assign(step, "r", [](VMAssembler& a) { Real(a, 1).Call("audio_group_load", 1); });
    const int refused = step.Label();
    Var(step, "r");
    Real(step, 1).Set(3, VMT_VAR, VMT_VAR).Bf(refused);
    // u is the step in which the unload was asked for. A t greater than u shows that the group was
    // not free again within that same step.
    Show(step, "reloaded in a later frame=", [](VMAssembler& a) {
        Var(a, "t");
        Var(a, "u").Set(6, VMT_VAR, VMT_VAR).Conv(VMT_BOOL, VMT_VAR);
    });
    step.Bind(refused);
    step.Bind(idle);

    VMAssembler loaded("ksl_Object_obj_ogg_Other_72_0");
    // Counts the load events, so one script can serve both: the first starts the unload and leaves
    // through Exit, the second jumps to `second` and ends the game.
    Assign(loaded, "n", [](VMAssembler& a) {
        Var(a, "n");
        Real(a, 1).Op(VMOP_ADD, VMT_VAR, VMT_VAR);
    });
    const int second = loaded.Label();
    Var(loaded, "n");
    Real(loaded, 1).Set(3, VMT_VAR, VMT_VAR).Bf(second);
    Assign(loaded, "v", [](VMAssembler& a) {
        Real(a, 0);
        Real(a, 1);
        Real(a, 1).Call("audio_play_sound", 3);
    });
    Show(loaded, "voice group=", [](VMAssembler& a) { Var(a, "v").Call("audio_sound_get_audio_group", 1); });
    // After an accepted unload the group already reads as not loaded, with progress 0, but it
    // still refuses both a second unload and a load until its voices are gone.
    Show(loaded, "unload=", [](VMAssembler& a) { Real(a, 1).Call("audio_group_unload", 1); });
    Show(loaded, "unloading progress=", [](VMAssembler& a) { Real(a, 1).Call("audio_group_load_progress", 1); });
    Show(loaded, "unloading is loaded=", [](VMAssembler& a) { Real(a, 1).Call("audio_group_is_loaded", 1); });
    Show(loaded, "unload again=", [](VMAssembler& a) { Real(a, 1).Call("audio_group_unload", 1); });
    Show(loaded, "load while unloading=", [](VMAssembler& a) { Real(a, 1).Call("audio_group_load", 1); });
    // u must hold the current step before r = 0 lets the step script try a load and compare t with
    // it.
    Assign(loaded, "u", [](VMAssembler& a) { Var(a, "t"); });
    Assign(loaded, "r", [](VMAssembler& a) { Real(a, 0); });
    loaded.Exit();
    loaded.Bind(second);
    Show(loaded, "second event group=", [](VMAssembler& a) { Loaded(a, "group_id"); });
    Show(loaded, "loaded again=", [](VMAssembler& a) { Real(a, 1).Call("audio_group_is_loaded", 1); });
    loaded.Call("game_end", 0).Popz();
    AddCodes(w, {&create, &step, &loaded});

    const std::string all = Run(w);
    size_t from = 0;
    for (const char* line : {"load=1\n", "Audio group 1 -> Loaded", "voice group=1\n", "Audio group 1 -> Unloading...",
                             "unload=1\n", "unloading progress=0\n", "unloading is loaded=0\n", "unload again=0\n",
                             "load while unloading=0\n", "Audio group 1 -> Unloaded", "Audio group 1 -> Loading...",
                             "reloaded in a later frame=1\n", "Audio group 1 -> Loaded", "second event group=1\n",
                             "loaded again=1\n"}) {
        // The search starts behind the previous match, so the lines must come in this order and
        // the second "Audio group 1 -> Loaded" must be a second message. A missing line ends the
        // test, as there is no position to go on from.
        const size_t at = all.find(line, from);
        ASSERT_NE(at, std::string::npos) << "\"" << line << "\" in order in\n" << all;
        from = at + std::strlen(line);
    }
    EXPECT_EQ(all.find("step limit reached"), std::string::npos);
}

// Starts recorder 0, checks the first recording event and stops the recorder from inside that
// event. On a machine without a capture device Create ends the game and the test is skipped.
TEST_F(RunnerOggTest, RecordingDeliversBuffersToScripts)
{
    datafile::DataFileWriter w;
    AddGame(w, {datafile::SoundSpec{}}, {datafile::WavImage16(1, 48000, std::vector<int16_t>(480, 0))}, {});
    VMAssembler create("ksl_Object_obj_ogg_Create_0");
    Assign(create, "t", [](VMAssembler& a) { Real(a, 0); });
    EndWithoutARecorder(create);
    Assign(create, "r", [](VMAssembler& a) { Real(a, 0).Call("audio_start_recording", 1); });
    Show(create, "recording=", [](VMAssembler& a) { Var(a, "r"); });
    // The map that audio_get_recorder_info returns becomes the first argument of
    // ds_map_find_value; the key was pushed before it, as the second.
    Show(create, "info rate=", [](VMAssembler& a) {
        Str(a, "sample_rate");
        Real(a, 0).Call("audio_get_recorder_info", 1).Call("ds_map_find_value", 2);
    });

    VMAssembler step("ksl_Object_obj_ogg_Step_0");
    CountSteps(step, 900);

    VMAssembler recorded("ksl_Object_obj_ogg_Other_73_0");
    Show(recorded, "channel=", [](VMAssembler& a) { Loaded(a, "channel_index"); });
    Show(recorded, "long enough=", [](VMAssembler& a) {
        Loaded(a, "data_len");
        // The comparison is strict: exactly 3200 bytes would print 0.
        Real(a, 3200).Set(6, VMT_VAR, VMT_VAR).Conv(VMT_BOOL, VMT_VAR);
    });
    // The buffer must be exactly as large as the data it announces, with no spare room at its end.
    Show(recorded, "buffer holds it=", [](VMAssembler& a) {
        Loaded(a, "buffer_id");
        a.Call("buffer_get_size", 1);
        Loaded(a, "data_len");
        a.Set(3, VMT_VAR, VMT_VAR).Conv(VMT_BOOL, VMT_VAR);
    });
    Show(recorded, "stop=", [](VMAssembler& a) { Var(a, "r").Call("audio_stop_recording", 1); });
    recorded.Call("game_end", 0).Popz();
    AddCodes(w, {&create, &step, nullptr, &recorded});

    const std::string all = Run(w);
    // The number of recorders is known only after the game has asked for it, so the decision to
    // skip comes after the run. It must stand before the searches, whose lines are missing in that
    // case.
    if (all.find("recorders=0") != std::string::npos) GTEST_SKIP() << "the audio driver offers no capture device";
    for (const char* line : {"recording=0", "info rate=16000", "channel=0", "long enough=1", "buffer holds it=1", "stop=0"})
        Find(all, line);
    // Shutdown stops every slot of the recording table, the emptied one too.
    EXPECT_GT(Find(all, "audio_stop_recording : recorder 0 is not currently recording\n"), Find(all, "stop=0"));
    EXPECT_EQ(all.find("step limit reached"), std::string::npos);
}

// A buffer sound made from a recording's buffer plays from the buffer's bytes: the event's buffer
// outlives the event while the sound holds it and goes when the sound is freed.
TEST_F(RunnerOggTest, ARecordingBufferOutlivesItsEventWhileABufferSoundPlaysIt)
{
    datafile::DataFileWriter w;
    AddGame(w, {datafile::SoundSpec{}}, {datafile::WavImage16(1, 48000, std::vector<int16_t>(480, 0))}, {});
    VMAssembler create("ksl_Object_obj_ogg_Create_0");
    Assign(create, "t", [](VMAssembler& a) { Real(a, 0); });
    // -1 means that no sound has been made yet. It is set before the recorder check, which may
    // leave Create early.
    Assign(create, "s", [](VMAssembler& a) { Real(a, -1); });
    EndWithoutARecorder(create);
    Assign(create, "r", [](VMAssembler& a) { Real(a, 0).Call("audio_start_recording", 1); });

    // Three steps after the sound was made: is the buffer still there, then free the sound.
    VMAssembler step("ksl_Object_obj_ogg_Step_0");
    CountSteps(step, 900);
    OnTheThirdStepAfter(step, "s", [](VMAssembler& a) {
        // The event that delivered the buffer ended steps ago, so at this point the buffer sound
        // is what keeps it alive.
        Show(a, "kept=", [](VMAssembler& v) { Var(v, "b").Call("buffer_exists", 1); });
        Show(a, "playing=", [](VMAssembler& v) { Var(v, "s").Call("audio_is_playing", 1); });
        Show(a, "free=", [](VMAssembler& v) { Var(v, "s").Call("audio_free_buffer_sound", 1); });
        // Asked in the same step as the free: the buffer goes together with the sound, not in some
        // later frame.
        Show(a, "after free=", [](VMAssembler& v) { Var(v, "b").Call("buffer_exists", 1); });
    });

    VMAssembler recorded("ksl_Object_obj_ogg_Other_73_0");
    {
        const int done = recorded.Label();
        Var(recorded, "s");
        // Takes the first recording event alone. If another one arrives before the recording has
        // stopped, it must not replace b and s while the step script is counting.
        Real(recorded, -1).Set(3, VMT_VAR, VMT_VAR).Bf(done);
        Assign(recorded, "m", [](VMAssembler& a) { Real(a, 0); });
        Assign(recorded, "b", [](VMAssembler& a) { Loaded(a, "buffer_id"); });
        Assign(recorded, "s", [](VMAssembler& a) {
            Real(a, 0);
            Real(a, 0);
            Real(a, 0);
            // Matches the sample rate of 16000 that the test above expects from the recorder, so
            // the sound plays at the speed it was recorded.
            Real(a, 16000);
            Real(a, 4);
            Var(a, "b").Call("audio_create_buffer_sound", 6);
        });
        Show(recorded, "sound=", [](VMAssembler& a) { Var(a, "s"); });
        // The loop argument is 1: however short the recorded piece is, its voice is still playing
        // when the third step looks.
        Real(recorded, 1);
        Real(recorded, 0);
        Var(recorded, "s").Call("audio_play_sound", 3).Popz();
        Show(recorded, "stop=", [](VMAssembler& a) { Var(a, "r").Call("audio_stop_recording", 1); });
        recorded.Bind(done);
    }
    AddCodes(w, {&create, &step, nullptr, &recorded});

    const std::string all = Run(w);
    if (all.find("recorders=0") != std::string::npos) GTEST_SKIP() << "the audio driver offers no capture device";
    size_t from = 0;
    for (const char* line : {"sound=100000\n", "stop=0\n", "kept=1\n", "playing=1\n", "free=1\n", "after free=0\n"}) {
        const size_t at = all.find(line, from);
        // EXPECT lets the loop go on after a missing line, and `from` then keeps its old position,
        // so the remaining lines are still checked in order.
        EXPECT_NE(at, std::string::npos) << "\"" << line << "\" in order in\n" << all;
        if (at != std::string::npos) from = at;
    }
    EXPECT_EQ(all.find("Decrementing buffer ref count"), std::string::npos) << all;
    EXPECT_EQ(all.find("step limit reached"), std::string::npos);
}

// An event's buffer that a load job still fills when the event ends goes with the job's end: the
// release of the last use frees a buffer whose owner has let go.
TEST_F(RunnerOggTest, ARecordingBufferLoadedIntoDuringItsEventGoesWhenTheLoadEnds)
{
    datafile::DataFileWriter w;
    AddGame(w, {datafile::SoundSpec{}}, {datafile::WavImage16(1, 48000, std::vector<int16_t>(480, 0))}, {});
    VMAssembler create("ksl_Object_obj_ogg_Create_0");
    Assign(create, "t", [](VMAssembler& a) { Real(a, 0); });
    Assign(create, "l", [](VMAssembler& a) { Real(a, -1); });
    // Here m is both the guard and the counter: -1 keeps the step script waiting, and the load's
    // event sets it to 0.
    Assign(create, "m", [](VMAssembler& a) { Real(a, -1); });
    EndWithoutARecorder(create);
    // Creates a buffer of four bytes and saves it, so that in.bin exists before the recording
    // event loads those four bytes from it.
    Assign(create, "w", [](VMAssembler& a) {
        Real(a, 1);
        Real(a, 0);
        Real(a, 4).Call("buffer_create", 3);
    });
    Str(create, "in.bin");
    Var(create, "w").Call("buffer_save", 2).Popz();
    Assign(create, "r", [](VMAssembler& a) { Real(a, 0).Call("audio_start_recording", 1); });

    // Three steps after the load's event the event's buffer is gone.
    VMAssembler step("ksl_Object_obj_ogg_Step_0");
    CountSteps(step, 900);
    OnTheThirdStepAfter(step, "m", [](VMAssembler& a) {
        Show(a, "after the load=", [](VMAssembler& v) { Var(v, "b").Call("buffer_exists", 1); });
    });

    // Event 72 also reports finished buffer loads, not just audio groups. Setting m to 0 here
    // starts the count of three steps.
    VMAssembler loaded("ksl_Object_obj_ogg_Other_72_0");
    Show(loaded, "load status=", [](VMAssembler& a) { Loaded(a, "status"); });
    Assign(loaded, "m", [](VMAssembler& a) { Real(a, 0); });

    VMAssembler recorded("ksl_Object_obj_ogg_Other_73_0");
    {
        const int done = recorded.Label();
        Var(recorded, "l");
        // l stays -1 until the first recording event stores the load's id in it, so later
        // recording events start no second load and leave b alone.
        Real(recorded, -1).Set(3, VMT_VAR, VMT_VAR).Bf(done);
        Assign(recorded, "b", [](VMAssembler& a) { Loaded(a, "buffer_id"); });
        // Asks for four bytes from in.bin, placed at offset 0 of the event's buffer. The call
        // returns before the load has finished, so the event can end while the job still uses the
        // buffer.
        Assign(recorded, "l", [](VMAssembler& a) {
            Real(a, 4);
            Real(a, 0);
            Str(a, "in.bin");
            Var(a, "b").Call("buffer_load_async", 4);
        });
        Show(recorded, "stop=", [](VMAssembler& a) { Var(a, "r").Call("audio_stop_recording", 1); });
        recorded.Bind(done);
    }
    AddCodes(w, {&create, &step, &loaded, &recorded});

    const std::string all = Run(w);
    if (all.find("recorders=0") != std::string::npos) GTEST_SKIP() << "the audio driver offers no capture device";
    size_t from = 0;
    // The load must succeed with status 1 although the event that owned the buffer is over; only
    // after that may the buffer be gone.
    for (const char* line : {"stop=0\n", "load status=1\n", "after the load=0\n"}) {
        const size_t at = all.find(line, from);
        EXPECT_NE(at, std::string::npos) << "\"" << line << "\" in order in\n" << all;
        if (at != std::string::npos) from = at;
    }
    EXPECT_EQ(all.find("Decrementing buffer ref count"), std::string::npos) << all;
    EXPECT_EQ(all.find("step limit reached"), std::string::npos);
}

}  // namespace
