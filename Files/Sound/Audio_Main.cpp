// The frame of the audio system: start-up, the per-frame tick, the channel count and shutdown;
// the AL source table of the voice slots; the AL error check and the output-format queries.
#include "Files/Sound/Audio_Main.h"

#include "Files/Debug/DebugOverlay.h"
#include "Files/Networking/AsyncEvent.h"
#include "Files/Option/Options.h"
#include "Files/Runner/CommandLine.h"
#include "Files/Sound/Audio_Bus.h"
#include "Files/Sound/Audio_EndOfPlayback.h"
#include "Files/Sound/Audio_Group/AudioGroup.h"
#include "Files/Sound/Audio_Ogg/COggAudio.h"
#include "Files/Sound/Audio_Queue.h"
#include "Files/Sound/Audio_Recording.h"
#include "Files/Sound/Audio_Voice.h"
#include "Files/Sound/VIZedeRE/AL.h"
#include "Files/Sound/VIZedeRE/ALC_Device.h"
#include "Files/Sound/VIZedeRE/AL_Mixer.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/MemoryManager_Failure.h"

std::atomic<int64_t> g_AudioTickTime{0};
uint32_t* g_AudioSourceNames = nullptr;
int32_t g_AudioSourceCount = 0;

namespace {

void LogAL(const char* label)
{
    const int32_t code = alGetError();
    if (code != AL_NO_ERROR) DebugConsole.Output("OpenAL error: %d (%s)\n", code, label);
}

void DeleteSources()
{
    if (g_AudioSourceNames == nullptr) return;
    for (int32_t i = 0; i < g_AudioSourceCount; ++i) alSourcei(g_AudioSourceNames[i], AL_BUFFER, 0);
    alDeleteSources(g_AudioSourceCount, g_AudioSourceNames);
    MemoryManager_Free(g_AudioSourceNames);
    g_AudioSourceNames = nullptr;
}

}  // namespace

bool Audio_IsEnabled() { return g_GameOptions.audioEnabled; }

uint32_t Audio_SourceNameOfSlot(int32_t slot)
{
    if (g_AudioSourceNames == nullptr || slot < 0 || slot >= g_AudioSourceCount) return 0;
    return g_AudioSourceNames[slot];
}

int32_t Audio_GetOutputChannels()
{
    ALCcontext* context = AL_GetCurrentContext();
    if (context == nullptr || context->device == nullptr) return 2;
    return context->device->channelCount;
}

int32_t Audio_GetOutputSampleRate()
{
    ALCcontext* context = AL_GetCurrentContext();
    if (context == nullptr || context->device == nullptr) return 48000;
    return static_cast<int32_t>(context->device->frequency);
}

int32_t Audio_CheckALError(const char* label)
{
    const int32_t code = alGetError();
    if (code == AL_NO_ERROR) return 0;
    if (label) DebugConsole.Output("OpenAL error: %d (%s)\n", code, label);
    else DebugConsole.Output("OpenAL error: %d\n", code);
    return code;
}

void Audio_GenerateSources(int32_t count)
{
    if (count < 0) count = 0;
    g_AudioSourceCount = count;
    g_AudioSourceNames = count > 0 ? static_cast<uint32_t*>(MemoryManager_Alloc(
                                         static_cast<size_t>(count) * sizeof(uint32_t), __FILE__, __LINE__, true))
                                   : nullptr;
    if (count > 0) alGenSources(count, g_AudioSourceNames);
    LogAL("Generating AL sources");
    COggAudio::Init(4, count);
    g_AudioVoiceLimit = count;
}

void Audio_Init()
{
    // The overlay's 2D pass draws the sync-group view (bit 0x20) through this.
    g_pfnAudioDebugDraw = Audio_DebugDraw;
    if (g_Options.noAudio) {
        g_GameOptions.audioEnabled = false;
        return;
    }
    if (!Audio_IsEnabled()) return;
    // Repeatable: a restart in the same process opens the device and context again.
    // The bus manager is made before the device starts its mixer thread, which reads it.
    if (g_pAudioBusManager == nullptr) g_pAudioBusManager = AudioBusManager::Init();
    AL_InitDeviceAndContext();
    LogAL("Initialising AL");
    if (g_pAudioListener == nullptr) g_pAudioListener = new CListener();
    Audio_GenerateSources(g_AudioVoiceLimit + 1);
    alDistanceModel(AL_INVERSE_DISTANCE);
    Audio_ListenerSetPosition(0, 0, 0, 0);
    Audio_ListenerSetOrientation(0, 0, 0, 1, 0, 1, 0);
    LogAL("Audio_Init");
}

void Audio_SetChannelCount(int32_t requested)
{
    if (!Audio_IsEnabled()) return;
    // c + (c mod 4): 3 and 5 give 6, 7 gives 10; the stream threads cover the slots beyond the
    // last multiple of 4 (COggAudio::Init).
    const int64_t c = requested < 2 ? 2 : requested;
    const int64_t wide = c + (c % 4);
    // A count past the int32 range, or whose sources the memory cannot hold, would end the
    // program in the source allocation: it is refused and the sources stay as they are.
    const uint64_t bytes = static_cast<uint64_t>(wide) * (sizeof(ALSource) + sizeof(uint32_t));
    if (wide > INT32_MAX || !MemoryManager_CanGive(bytes)) return;
    const int32_t count = static_cast<int32_t>(wide);
    if (count == g_AudioSourceCount) return;
    DebugConsole.Output("Audio setting channel count to %d\n", count);
    Audio_StopAll(true);
    COggAudio::Shutdown();
    DeleteSources();
    Audio_ClearVoices();
    EndOfPlaybackManager::Get().StopAll();
    Audio_GenerateSources(count);
}

void Audio_Tick()
{
    if (!Audio_IsEnabled()) return;
    EndOfPlaybackManager::Get().Update();
    if (LastMixTime.load() == 0) LastMixTime.store(Timing_Microseconds());
    g_AudioTickTime.store(Timing_Microseconds());
    AudioGroup_Poll();
    if (g_pAudioListener) AudioListener_Apply(g_pAudioListener);
    LogAL("Audio_Tick Start");
    COggAudio::Poll();

    // Sound gains (streams are not visited), then voices.
    for (std::vector<cAudio_Sound*>* table : {&g_SoundAssets, &g_BufferSounds, &g_PlayQueues})
        for (cAudio_Sound* s : *table)
            if (s) GainFader_Update(&s->gain);
    const size_t voices = g_AudioVoices.size();
    for (size_t i = 0; i < voices; ++i) {
        CNoise* v = g_AudioVoices[i];
        if (!v->active) continue;
        if (v->stopCounter != 0) {
            ++v->stopCounter;
            if (v->stopCounter > 3) v->stopCounter = 0;
            else if (v->stopCounter == 3) Audio_StopVoice(v, true);
            continue;
        }
        GainFader_Update(&v->gainFader);
        if (v->active && v->stopCounter == 0 && v->sourceSlot >= 0)
            alSourcef(Audio_VoiceSource(v), AL_GAIN, CNoise_GetEffectiveGain(v));
    }
    Audio_UpdateEmitters();
    Audio_PollRecordings();
    for (size_t q = 0; q < g_PlayQueues.size(); ++q) {
        if (g_PlayQueues[q] == nullptr) continue;
        const int32_t id = AUDIO_QUEUE_BASE + static_cast<int32_t>(q);
        Audio_UpdatePlayQueues(Audio_FindFirstVoiceOfSound(id), id, false);
    }
    LogAL("Audio_Tick End");
    // The memory sink in its stepped mode mixes one block per tick.
    if (ALCcontext* context = AL_GetCurrentContext())
        if (context->device) context->device->OnAudioTick();
}

void Audio_PollStreamsMainThread() { COggAudio::PollMainThread(); }

void Audio_ReleaseSources()
{
    if (!Audio_IsEnabled()) {
        // Sound records point into the data file, which goes with this run.
        Audio_FreeSoundTables();
        return;
    }
    // A group still loading prepares sounds on its thread: it finishes before anything goes.
    AudioGroup_WaitForLoads();
    Audio_StopAll(true);
    COggAudio::Shutdown();
    ALCcontext* context = AL_GetCurrentContext();
    if (context && context->device) {
        alcCloseDevice(context->device);
        context->device = nullptr;
    }
    Audio_StopAllRecordings();
    if (g_AudioSourceNames) {
        alDeleteSources(g_AudioSourceCount, g_AudioSourceNames);
        LogAL("Deleting AL sources");
        MemoryManager_Free(g_AudioSourceNames);
        g_AudioSourceNames = nullptr;
    }
    delete g_pAudioListener;
    g_pAudioListener = nullptr;
    AudioGroup_FreeTable();
    Audio_FreeEmitters();
    Audio_FreeSoundTables();
    Audio_ClearVoices();
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
    if (g_pAudioBusManager) {
        g_pAudioBusManager->Shutdown();
        delete g_pAudioBusManager;
        g_pAudioBusManager = nullptr;
    }
}

void Audio_PostSystemStatus()
{
    const int32_t map = DsMap_CreateEx(2, "event_type", 0.0, "audio_system_status", "status", 0.0, "available");
    AsyncEvent_Post(map, 75);
}

void Audio_DebugDraw() { COggAudio::DebugText(); }

void Audio_SetDebugWindow(bool open)
{
    // Bit 0x10 is the overlay's audio window.
    if (open) g_Options.debugOverlayBits |= 0x40000010u;
    else g_Options.debugOverlayBits &= ~0x10u;
}
