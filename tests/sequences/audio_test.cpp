// Audio tracks of a playing sequence on the sound engine's memory sink: one emitter per key
// occurrence made once, voices started, kept and stopped with the active keyframe, and a head
// that stands still restarting its voice at every update.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "Files/Layer/Layer_Room.h"
#include "Files/Option/Options.h"
#include "Files/Runner/CommandLine.h"
#include "Files/Sequence/Sequence_Instance.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Audio_Sound.h"
#include "Files/Sound/Audio_Voice.h"
#include "Files/Sound/VIZedeRE/AL.h"
#include "Files/Sound/VIZedeRE/ALC_Device.h"
#include "tests/sequences/SequenceFixture.h"
#include "tests/support/DataFileWriter_Audio.h"

namespace {

// Plays short sequences built in memory and checks which voices and emitters their audio track
// holds after each update. Looping links an element to an instance and the instance to a sequence,
// and UpdateElement follows that chain from the element alone. The tests then read
// audioTrackStates, where a voice of -1 means that nothing plays for that key. Elements listed in
// the fixture are freed in TearDown before the sound sources are released.
class SequenceAudio : public seqtest::SequenceTest {
protected:
    void SetUp() override
    {
        SequenceTest::SetUp();
        g_Options.noAudio = false;
        g_GameOptions.audioEnabled = true;
        AL_SetOutputKind(ALOutputKind::Sink, 800, AL_FORMAT_STEREO_FLOAT32, 48000);
        g_AudioVoiceLimit = 127;  // as at program start: 128 sources
        // Runs after the options, output kind and voice limit are set, so that they are in place
        // when the engine starts. Without a current context the rest could not play, so the next
        // line ends the set-up there.
        Audio_Init();
        ASSERT_NE(AL_GetCurrentContext(), nullptr);
    }
    void TearDown() override
    {
        // The instance is found through the element's index, so it is freed before the element is
        // released. A test that frees its own pair must take it out of this list first, or both
        // would be freed twice.
        for (CLayerSequenceElement* e : elements) {
            CSequenceManager::FreeInstance(CSequenceManager::GetInstance(e->m_instanceIndex));
            Layer_ReleaseElement(e);
        }
        Audio_ReleaseSources();
        AL_SetOutputKind(ALOutputKind::FromEnvironment, 0);
        g_GameOptions.audioEnabled = false;
        SequenceTest::TearDown();
    }
    // A sound asset of a second of a constant 16-bit value.
    int32_t AddSound()
    {
        std::vector<uint8_t> wav = datafile::WavImage16(1, 48000, std::vector<int16_t>(48000, 8000));
        // The entry is laid out as a 4-byte length followed by the WAV image. The samples alone
        // take 48000 * 2 = 96000 bytes, and the length counts the WAV header as well but not
        // itself.
        auto entry = std::make_shared<std::vector<uint8_t>>(4 + wav.size());
        const uint32_t n = static_cast<uint32_t>(wav.size());
        std::memcpy(entry->data(), &n, 4);
        std::memcpy(entry->data() + 4, wav.data(), wav.size());
        // The sound holds only a raw pointer to these bytes, so the fixture keeps a share of the
        // buffer to stop it from going away at the end of this method.
        keep.push_back(entry);
        cAudio_Sound* s = new cAudio_Sound();
        s->alBuffer = 0;
        s->length = -1;
        s->data = entry->data();
        s->Prepare(0);
        g_SoundAssets.push_back(s);
        // The name list grows along with the asset list, so one index fits both. That index is
        // returned and becomes the soundIndex of the track keys.
        g_SoundNames.push_back(nullptr);
        return static_cast<int32_t>(g_SoundAssets.size() - 1);
    }
    // A looping sequence of length 30 with one audio track of keyframes at 0, 10 and 20.
    CLayerSequenceElement* Looping(int32_t sound)
    {
        CSequence* s = CSequenceManager::NewSequence();
        s->length = 30;
        s->playbackMode = 1;
        s->playbackSpeed = 1;
        s->playbackSpeedType = 1;
        CSequenceBaseTrack* t = CSequenceBaseTrack::Create(TRACK_AUDIO);
        // Keys 10 apart in a length of 30 split every loop into three parts, and the voice counts
        // in the tests rest on this.
        for (float key : {0.0f, 10.0f, 20.0f}) {
            auto* k = new CAudioTrackKey();
            k->channel = 0;
            k->soundIndex = sound;
            t->keyStore->AddKeyframe(key, 10, false, false, {{0, k}});
        }
        s->AddTrackFront(t);
        CLayerSequenceElement* e = Layer_NewSequenceElement();
        CSequenceInstance* inst = CSequenceManager::NewInstance();
        inst->sequenceIndex = s->index;
        e->m_instanceIndex = inst->id;
        elements.push_back(e);
        return e;
    }

    std::vector<CLayerSequenceElement*> elements;
    std::vector<std::shared_ptr<std::vector<uint8_t>>> keep;
};

TEST_F(SequenceAudio, ThreeKeysGetThreeEmittersAcrossLoops)
{
    CLayerSequenceElement* e = Looping(AddSound());
    CSequenceInstance* inst = CSequenceManager::GetInstance(e->m_instanceIndex);
    std::set<int32_t> voices;
    // Three loops of 30 take 90 updates at one frame each, so 95 run a little past the third. With
    // three keys that makes at least 3 * 3 = 9 voice starts.
    for (int f = 0; f < 95; ++f) {
        CSequenceManager::UpdateElement(e, false);
        int32_t playing = 0;
        for (auto&& [path, s] : inst->audioTrackStates)
            if (s.voice != -1) {
                ++playing;
                voices.insert(s.voice);
            }
        EXPECT_LE(playing, 1) << "frame " << f << ": only the active keyframe's voice plays";
    }
    // The count stays at 3 after several loops: a key that comes round again finds its earlier
    // state instead of adding one.
    ASSERT_EQ(inst->audioTrackStates.Size(), 3);
    std::set<int32_t> emitters;
    for (auto&& [path, s] : inst->audioTrackStates) emitters.insert(s.emitter);
    EXPECT_EQ(emitters.size(), 3u) << "each key occurrence has its own emitter";
    for (int32_t em : emitters) EXPECT_TRUE(Audio_EmitterExists(em));
    // A set counts a repeated number once, so this also needs a restarted key to get a new voice
    // number, not its old one.
    EXPECT_GE(voices.size(), 9u) << "every keyframe starts a voice on each of three loops";

    CSequenceManager::FreeInstance(inst);
    for (int32_t em : emitters) EXPECT_FALSE(Audio_EmitterExists(em)) << "freeing the instance frees its emitters";
    // The instance is already freed above to watch its emitters go, so the list is emptied to keep
    // TearDown from freeing it again.
    elements.clear();
    Layer_ReleaseElement(e);
}

TEST_F(SequenceAudio, AHeadStandingStillRestartsItsVoice)
{
    CLayerSequenceElement* e = Looping(AddSound());
    CSequenceInstance* inst = CSequenceManager::GetInstance(e->m_instanceIndex);
    CSequenceManager::UpdateElement(e, false);
    CSequenceManager::UpdateElement(e, false);
    int32_t voice = -1;
    for (auto&& [path, s] : inst->audioTrackStates)
        if (s.voice != -1) voice = s.voice;
    ASSERT_NE(voice, -1);
    // A speed of zero holds the head in place, so the restarts seen below cannot come from
    // reaching another key.
    inst->speedScale = 0;
    for (int f = 0; f < 5; ++f) {
        CSequenceManager::UpdateElement(e, false);
        // Reset at each update, so a track that has fallen silent shows up as -1 instead of
        // passing with the voice of the round before.
        int32_t now = -1;
        for (auto&& [path, s] : inst->audioTrackStates)
            if (s.voice != -1) now = s.voice;
        EXPECT_NE(now, voice) << "update " << f << ": the voice is stopped and started again";
        EXPECT_NE(now, -1);
        EXPECT_FALSE(Audio_IsPlaying(voice)) << "update " << f << ": the previous voice was stopped";
        // Each round is compared with the one just before it, which demands a new voice at every
        // update and not just once.
        voice = now;
    }
    // A reversal restarts it.
    inst->speedScale = 1;
    inst->headDirection = -1;
    CSequenceManager::UpdateElement(e, false);
    for (auto&& [path, s] : inst->audioTrackStates)
        if (s.voice != -1) {
            EXPECT_NE(s.voice, voice);
        }
    inst->Pause();
    CSequenceManager::UpdateElement(e, true);
    e->m_changeFlags = 1;
    CSequenceManager::UpdateElement(e, true);
    // Looks at every state, not only the one that played last, so no key may still hold a voice.
    for (auto&& [path, s] : inst->audioTrackStates) EXPECT_EQ(s.voice, -1) << "a paused instance silences its track";
}

}  // namespace
