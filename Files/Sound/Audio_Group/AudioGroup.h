// Audio groups: the table that the AGRP chunk fills (names and gains), the sounds of each
// group, loading a group's file "audiogroup%d.dat" on its load thread with progress and the
// "audiogroup_load" event, unloading once no voice plays the group, and the per-frame poll.
// Group 0 is the data file's own sounds and always counts as loaded.
#pragma once

#include <cstdint>

void AudioGroup_CreateTable(int32_t count);
void AudioGroup_SetName(int32_t index, const char* name);
const char* AudioGroup_GetName(int32_t index);  // "<undefined>" for an index without a group
int32_t AudioGroup_Count();
bool AudioGroup_HasGroups();
bool AudioGroup_IsLoaded(int32_t index);
// 0 unloaded, 1 loading, 2 loaded, 3 unloading; -1 for an index without a group.
int32_t AudioGroup_GetState(int32_t index);
// The current value of the group's gain fader; 1 without a group.
float AudioGroup_GetGain(int32_t index);
void AudioGroup_SetGain(int32_t index, float gain, int32_t milliseconds);
// Counts each group's sounds and lists them (start-up, after the sound table is read).
void AudioGroup_BuildSoundLists();
// One more sound of the group prepared by the current load.
void AudioGroup_CountPrepared(int32_t index);
// Begins loading group index (1 and up, unloaded, with sounds); false with a console line when
// its file is missing or malformed.
bool AudioGroup_StartLoad(int32_t index);
// Begins unloading a loaded group: its voices are stopped, the memory goes once none plays.
bool AudioGroup_Unload(int32_t index);
// Percent of the current load (100 for group 0 and a loaded group).
double AudioGroup_GetLoadProgress(int32_t index);
// Loads finished, unloads done, gain faders advanced (every audio tick).
void AudioGroup_Poll();
// Waits for every load thread still running (shutdown, before the sounds go).
void AudioGroup_WaitForLoads();
void AudioGroup_FreeTable();
// Test hook: called on the load thread after each prepared sound (null removes it).
typedef void (*AudioGroupPrepareHook)(int32_t group, int32_t prepared);
void AudioGroup_SetPrepareHook(AudioGroupPrepareHook hook);
