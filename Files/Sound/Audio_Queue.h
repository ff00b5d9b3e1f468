// Buffer sounds (sounds over bytes of a script buffer) and play queues (one voice fed with buffer
// sounds one after another, each played piece reported back with Other event 74).
#pragma once

#include <cstdint>

struct CNoise;

int32_t Audio_CreateBufferSound(int32_t buffer, int32_t format, int32_t rate, int32_t offset, int32_t length,
                                int32_t channels);
int32_t Audio_FreeBufferSound(int32_t soundId);
int32_t Audio_CreatePlayQueue(int32_t format, int32_t rate, int32_t channels);
int32_t Audio_QueueBufferSound(int32_t queueId, int32_t buffer, int32_t offset, int32_t length);
int32_t Audio_FreePlayQueue(int32_t queueId);
// Takes back the processed pieces of a queue voice (null: nothing), posting one event each.
void Audio_UpdatePlayQueues(CNoise* voice, int32_t queueId, bool shutdown);
