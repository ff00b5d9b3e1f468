// The least form of audio recording: no recordings exist.
#include "Files/Sound/Audio_Recording.h"

void Audio_PollRecordings() {}
void Audio_StopAllRecordings() {}
