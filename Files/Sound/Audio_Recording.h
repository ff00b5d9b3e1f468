// Audio recording: the capture-device list, the recordings (16-bit mono at 16000 Hz), and the
// per-frame delivery of captured samples to scripts as Other event 73 with a buffer.
#pragma once

#include <cstdint>

// Rebuilds the device list; its count.
int32_t Audio_GetRecorderCount();
// A new ds_map describing the device, -1 when the index names none.
int32_t Audio_GetRecorderInfo(int32_t device);
// The recording index, -1 when the device cannot record.
int32_t Audio_StartRecording(int32_t device);
// 0 when stopped, -1 when the index is not recording.
int32_t Audio_StopRecording(int32_t recording);
// Every recording with more than a tenth of a second waiting delivers it (audio tick).
void Audio_PollRecordings();
// Stops every recording and empties the recording table (audio shutdown); the device list
// stays until the next count lists the devices again.
void Audio_StopAllRecordings();
