// The least form of the audio groups: names and gains from the AGRP chunk; group 0 loaded.
#include "Files/Sound/Audio_Group/AudioGroup.h"

#include <vector>

#include "Files/Sound/Audio_Sound.h"
#include "Platform/MemoryManager.h"

namespace {

struct AudioGroup {
    char* name = nullptr;  // owned
    GainFader gain;
};

std::vector<AudioGroup*> g_groups;

AudioGroup* Get(int32_t index)
{
    if (index < 0 || static_cast<size_t>(index) >= g_groups.size()) return nullptr;
    return g_groups[static_cast<size_t>(index)];
}

}  // namespace

void AudioGroup_CreateTable(int32_t count)
{
    AudioGroup_FreeTable();
    for (int32_t i = 0; i < count; ++i) {
        AudioGroup* g = new AudioGroup();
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
bool AudioGroup_IsLoaded(int32_t index) { return index == 0; }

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
    GainFader_Set(&g->gain, gain, milliseconds);
}

void AudioGroup_BuildSoundLists() {}
void AudioGroup_CountPrepared(int32_t) {}

void AudioGroup_Poll()
{
    for (AudioGroup* g : g_groups)
        if (g) GainFader_Update(&g->gain);
}

void AudioGroup_FreeTable()
{
    for (AudioGroup* g : g_groups) {
        if (g) MemoryManager_Free(g->name);
        delete g;
    }
    g_groups.clear();
}
