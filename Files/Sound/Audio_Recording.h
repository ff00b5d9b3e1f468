// Audio recording as the sound engine calls it: the recordings that the audio tick polls and
// shutdown stops. Least form: no recording is ever started, so the poll and the stop have
// nothing to do; the recording work fills them in on the capture device of the audio layer.
#pragma once

void Audio_PollRecordings();
void Audio_StopAllRecordings();
