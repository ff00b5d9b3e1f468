// Audio groups: the group table, loading a group file on the group's load thread, unloading,
// progress, gains and the per-frame state machine.
#include "Files/Sound/Audio_Group/AudioGroup.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Files/IO/LoadSave.h"
#include "Files/Networking/AsyncEvent.h"
#include "Files/Sound/Audio_Ogg/COggAudio.h"
#include "Files/Sound/Audio_Sound.h"
#include "Files/Sound/Audio_Voice.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "Platform/Thread.h"

namespace {

struct AudioGroup {
    int32_t state = 0;                    // 0 unloaded, 1 loading, 2 loaded, 3 unloading
    int32_t index = 0;
    int32_t soundCount = 0;
    int32_t loadedCount = 0;              // sounds prepared by the current load
    int32_t progress = 0;                 // percent; under the load thread's term mutex
    bool loadThreadStarted = false;
    uint8_t* fileData = nullptr;          // owned: the group file while loading, loaded or unloading
    char* name = nullptr;                 // owned
    ThreadRecord* loadThread = nullptr;   // owned; made by the first load and kept
    std::vector<cAudio_Sound*> sounds;    // not owned
    GainFader gain;
};

std::vector<AudioGroup*> g_groups;
std::atomic<AudioGroupPrepareHook> g_prepareHook{nullptr};

const char* const kStateNames[] = {"Unloaded", "Loading...", "Loaded", "Unloading..."};

AudioGroup* Get(int32_t index)
{
    if (index < 0 || static_cast<size_t>(index) >= g_groups.size()) return nullptr;
    return g_groups[static_cast<size_t>(index)];
}

void SetState(AudioGroup* g, int32_t state)
{
    g->state = state;
    DebugConsole.Output("Audio group %d -> %s\n", g->index, kStateNames[state]);
}

uint32_t Rd32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void PrepareGroup(AudioGroup* g)
{
    for (cAudio_Sound* s : g->sounds) {
        s->Prepare(g->index);
        AudioGroup_CountPrepared(g->index);
        if (AudioGroupPrepareHook hook = g_prepareHook.load()) hook(g->index, g->loadedCount);
    }
}

void LoadThread(ThreadRecord* record) { PrepareGroup(static_cast<AudioGroup*>(record->userData)); }

// No voice plays a sound of the group and no sync group's thread reads one: its file can go.
bool GroupIsIdle(int32_t index) { return Audio_GroupHasNoVoices(index) && !COggAudio::SyncGroupsRead(index); }

void JoinLoad(AudioGroup* g)
{
    if (g->loadThread && g->loadThreadStarted) {
        Thread_Join(g->loadThread);
        g->loadThreadStarted = false;
    }
}

}  // namespace

void AudioGroup_CreateTable(int32_t count)
{
    AudioGroup_FreeTable();
    for (int32_t i = 0; i < count; ++i) {
        AudioGroup* g = new AudioGroup();
        g->index = i;
        GainFader_Init(&g->gain, 1.0f);
        g_groups.push_back(g);
    }
}

void AudioGroup_SetName(int32_t index, const char* name)
{
    AudioGroup* g = Get(index);
    if (g == nullptr) return;
    MemoryManager_Free(g->name);
    g->name = name ? MemoryManager_StrDup(name) : nullptr;
}

const char* AudioGroup_GetName(int32_t index)
{
    AudioGroup* g = Get(index);
    return g && g->name ? g->name : "<undefined>";
}

int32_t AudioGroup_Count() { return static_cast<int32_t>(g_groups.size()); }
bool AudioGroup_HasGroups() { return !g_groups.empty(); }

bool AudioGroup_IsLoaded(int32_t index)
{
    if (index == 0) return true;
    AudioGroup* g = Get(index);
    return g && g->state == 2;
}

int32_t AudioGroup_GetState(int32_t index)
{
    AudioGroup* g = Get(index);
    return g ? g->state : -1;
}

float AudioGroup_GetGain(int32_t index)
{
    AudioGroup* g = Get(index);
    return g ? GainFader_Get(&g->gain) : 1.0f;
}

void AudioGroup_SetGain(int32_t index, float gain, int32_t milliseconds)
{
    AudioGroup* g = Get(index);
    if (g == nullptr) return;
    if (!(gain > 0)) gain = 0;
    GainFader_Set(&g->gain, gain, milliseconds > 0 ? milliseconds : 0);
}

void AudioGroup_BuildSoundLists()
{
    for (AudioGroup* g : g_groups) {
        g->sounds.clear();
        g->soundCount = 0;
    }
    if (g_groups.empty()) return;
    for (cAudio_Sound* s : g_SoundAssets) {
        AudioGroup* g = s ? Get(s->groupIndex) : nullptr;
        if (g == nullptr) continue;
        g->sounds.push_back(s);
        g->soundCount += 1;
    }
}

void AudioGroup_CountPrepared(int32_t index)
{
    AudioGroup* g = Get(index);
    if (g == nullptr || g->soundCount <= 0) return;
    g->loadedCount += 1;
    const int32_t p = g->loadedCount * 100 / g->soundCount;
    MutexGuard guard(g->loadThread ? g->loadThread->termMutex : nullptr);
    g->progress = p;
}

bool AudioGroup_StartLoad(int32_t index)
{
    AudioGroup* g = Get(index);
    if (index < 1 || g == nullptr || g->soundCount <= 0 || g->state != 0) return false;
    char name[128];
    std::snprintf(name, sizeof name, "audiogroup%d.dat", index);
    int32_t length = 0;
    uint8_t* file = LoadSave_ReadBundleFile(name, &length);
    if (file == nullptr) {
        DebugConsole.Output("Failed to load %s\n", name);
        return false;
    }
    // The header, the AUDO tag and a body size that is not 0; a file shorter than the header is a
    // format error too, where its tag and size would be read past its end.
    const uint32_t size = length >= 16 ? Rd32(file + 12) : 0;
    if (length < 16 || Rd32(file + 8) != 0x4F445541u || size == 0) {
        DebugConsole.Output("Format error loading %s\n", name);
        MemoryManager_Free(file);
        return false;
    }
    g->fileData = file;
    SetState(g, 1);
    g->loadedCount = 0;
    {
        MutexGuard guard(g->loadThread ? g->loadThread->termMutex : nullptr);
        g->progress = 0;
    }
    // A body said to run past the end of the file is read only as far as the file goes.
    const uint64_t inFile = static_cast<uint64_t>(length) - 16;
    Audio_WAVs(file + 16, size > inFile ? static_cast<uint32_t>(inFile) : size, file, static_cast<uint64_t>(length), index);
    if (g->loadThread == nullptr) {
        g->loadThread = new ThreadRecord();
        Thread_RecordInit(g->loadThread);
    }
    g->loadThreadStarted = Thread_Start(g->loadThread, LoadThread, g, "Audio group load thread", 1);
    if (!g->loadThreadStarted) PrepareGroup(g);
    return true;
}

bool AudioGroup_Unload(int32_t index)
{
    AudioGroup* g = Get(index);
    if (index < 1 || g == nullptr || g->state != 2) return false;
    SetState(g, 3);
    Audio_StopGroup(index);
    return true;
}

double AudioGroup_GetLoadProgress(int32_t index)
{
    if (index == 0) return 100;
    AudioGroup* g = Get(index);
    if (g == nullptr) return 0;
    if (g->state == 2) return 100;
    if (g->state != 1 || g->loadThread == nullptr) return 0;
    MutexGuard guard(g->loadThread->termMutex);
    return g->progress;
}

void AudioGroup_Poll()
{
    for (size_t i = 1; i < g_groups.size(); ++i) {
        AudioGroup* g = g_groups[i];
        if (g == nullptr) continue;
        if (g->state == 3) {
            if (!GroupIsIdle(g->index)) continue;
            // The sounds forget the file image before it goes, so nothing reads freed bytes.
            for (cAudio_Sound* s : g->sounds) {
                s->FreeBuffer();
                s->data = nullptr;
                s->dataSize = 0;
                s->oggData = nullptr;
                s->oggSize = 0;
            }
            MemoryManager_Free(g->fileData);
            g->fileData = nullptr;
            SetState(g, 0);
        } else if (g->state == 1) {
            if (g->loadThread == nullptr || Thread_IsRunning(g->loadThread)) continue;
            SetState(g, 2);
            JoinLoad(g);
            const int32_t map = DsMap_CreateEx(2, "type", 0.0, "audiogroup_load", "group_id",
                                               static_cast<double>(g->index), nullptr);
            AsyncEvent_Post(map, 72);
        }
    }
    for (AudioGroup* g : g_groups)
        if (g) GainFader_Update(&g->gain);
}

void AudioGroup_WaitForLoads()
{
    for (AudioGroup* g : g_groups)
        if (g) JoinLoad(g);
}

void AudioGroup_FreeTable()
{
    // A load still running uses its record and the sounds: it ends first.
    AudioGroup_WaitForLoads();
    for (AudioGroup* g : g_groups) {
        if (g == nullptr) continue;
        if (g->loadThread) {
            Thread_RecordFree(g->loadThread);
            delete g->loadThread;
        }
        MemoryManager_Free(g->fileData);
        MemoryManager_Free(g->name);
        delete g;
    }
    g_groups.clear();
}

void AudioGroup_SetPrepareHook(AudioGroupPrepareHook hook) { g_prepareHook.store(hook); }
