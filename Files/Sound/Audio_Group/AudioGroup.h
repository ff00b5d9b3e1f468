// Audio groups as the sound engine calls them: the table that the AGRP chunk fills (names and
// gains), whether a group is loaded, and the per-frame poll. This is the least form: group 0 is
// always loaded and the others never load (their files are not read); the group loader fills
// the loading in without changing these callers.
#pragma once

#include <cstdint>

void AudioGroup_CreateTable(int32_t count);
void AudioGroup_SetName(int32_t index, const char* name);
const char* AudioGroup_GetName(int32_t index);  // "<undefined>" for an index without a group
int32_t AudioGroup_Count();
bool AudioGroup_HasGroups();
bool AudioGroup_IsLoaded(int32_t index);
// The current value of the group's gain fader; 1 without a group.
float AudioGroup_GetGain(int32_t index);
void AudioGroup_SetGain(int32_t index, float gain, int32_t milliseconds);
void AudioGroup_BuildSoundLists();
void AudioGroup_CountPrepared(int32_t index);
// Loads finished, unloads done, gain faders advanced (every audio tick).
void AudioGroup_Poll();
void AudioGroup_FreeTable();
