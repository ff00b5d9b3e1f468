// Buffer sounds and play queues.
#include "Files/Sound/Audio_Queue.h"

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Error.h"
#include "Files/Networking/AsyncEvent.h"
#include "Files/Runner/CommandLine.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Audio_Voice.h"
#include "Files/Sound/VIZedeRE/AL.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/Console.h"

namespace {

// Turns bytes of script buffers into AL buffers and feeds them to a voice as a queue.
// Audio_QueueBufferSound wraps each piece in a buffer sound through Audio_CreateBufferSound, then
// hangs its AL buffer on the source of the queue's voice, starting a voice if the queue has none.
// Once AL reports a piece as processed, TakeBack unqueues it, frees its buffer sound and can post
// an event with the script buffer's id. Every buffer sound holds a use on its script buffer from
// creation until Audio_FreeBufferSound, because the AL buffer refers to those bytes. Both kinds of
// record live in tables whose slot plus a base makes the id.
constexpr int32_t kFormatU8 = 1;
constexpr int32_t kFormatS16 = 4;

int32_t Clamp(int32_t v, int32_t low, int32_t high) { return v < low ? low : (v > high ? high : v); }

// The table slot an id names, in 64 bits: a script may pass any int32, and the id less the
// table's base must not overflow on the way to the range check.
int64_t SlotOf(int32_t id, int32_t base) { return static_cast<int64_t>(id) - base; }

// A bufferId of -1 tells the script that no buffer sound held the piece. The leading 3 is the
// number of key, number and text groups that follow; a null text marks a numeric entry.
void PostQueueEvent(int32_t queueId, int32_t bufferId, bool shutdown)
{
    const int32_t map = DsMap_CreateEx(3, "queue_id", static_cast<double>(queueId), (const char*)nullptr, "buffer_id",
                                       static_cast<double>(bufferId), (const char*)nullptr, "queue_shutdown",
                                       shutdown ? 1.0 : 0.0, (const char*)nullptr);
    AsyncEvent_Post(map, 74);
}

// Frees the buffer sound that holds an AL buffer; its script buffer id, or -1 when none holds it.
int32_t FreeHolderOf(uint32_t alBuffer)
{
    for (size_t i = 0; i < g_BufferSounds.size(); ++i) {
        cAudio_Sound* s = g_BufferSounds[i];
        if (s && s->alBuffer == static_cast<int32_t>(alBuffer)) {
            // Read before the free, which deletes the record.
            const int32_t id = static_cast<int32_t>(s->bufferIndex);
            Audio_FreeBufferSound(AUDIO_BUFFER_SOUND_BASE + static_cast<int32_t>(i));
            return id;
        }
    }
    return -1;
}

// Takes every processed buffer back from a source.
void TakeBack(uint32_t source, int32_t queueId, bool post, bool shutdown)
{
    // Starts at -1 so that a failed query leaves the loop with nothing to do.
    int32_t processed = -1;
    alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
    for (int32_t k = 0; k < processed; ++k) {
        uint32_t name = 0;
        // The piece must leave the source before its buffer sound is freed, since AL refuses to
        // delete a buffer that is still queued.
        alSourceUnqueueBuffers(source, 1, &name);
        // Name 0 means the unqueue gave nothing back; it is not looked up, and the event then
        // carries -1.
        const int32_t bufferId = name != 0 ? FreeHolderOf(name) : -1;
        if (post) PostQueueEvent(queueId, bufferId, shutdown);
    }
}

}  // namespace

// Validates the request, reserves a table slot, uploads to AL and only then takes uses on the
// script buffer. The early returns therefore have no use to give back, and those after
// Audio_AddSound must delete the record and empty its slot.
int32_t Audio_CreateBufferSound(int32_t buffer, int32_t format, int32_t rate, int32_t offset, int32_t length,
                                int32_t channels)
{
    if (format != kFormatU8 && format != kFormatS16) {
        Runtime_Error("audio_create_buffer_sound: unsupported format (use buffer_u8,buffer_s16)");
        return -1;
    }
    IBuffer* b = Buffer_Get(buffer);
    if (b == nullptr) {
        DebugConsole.Output("audio_create_buffer_sound: Invalid buffer id: %d\n", buffer);
        return -1;
    }
    // A grow buffer is refused because its storage can move when it grows, while the AL buffer
    // goes on pointing at the old bytes.
    if (b->m_Type == eBufferKind_Grow) {
        DebugConsole.Output("audio_create_buffer_sound: unsupported buffer type (buffer_grow)\n");
        return -1;
    }
    if (b->m_UsedSize == 0) {
        DebugConsole.Output("audio_create_buffer_sound: not queueing data, buffer %d is empty\n", buffer);
        return -1;
    }
    rate = Clamp(rate, 8000, 48000);
    if (channels < 0 || channels > 2) {
        Runtime_Error("audio_create_buffer_sound: channels should be audio_mono, audio_stereo, or audio_3d");
        return -1;
    }
    if (offset < 0) offset = 0;
    // A negative length passes on to the AL layer, which refuses it as no whole frame.
    if (static_cast<int64_t>(offset) + length > b->m_UsedSize) {
        DebugConsole.Output("audio_create_buffer_sound: not enough data in buffer to create sound with offset %d length %d",
                            offset, length);
        return -1;
    }
    // Zero length means everything from the offset on: offset 1000 in a buffer with 5000 used
    // bytes gives 4000.
    if (length == 0) length = b->m_UsedSize - offset;
    cAudio_Sound* s = new cAudio_Sound();
    // New slots come sixteen at a time, since a playing queue makes and frees these records
    // steadily.
    const int32_t slot = Audio_AddSound(g_BufferSounds, s, 16);
    uint32_t name = 0;
    alGenBuffers(1, &name);
    if (Audio_CheckALError("Audio_CreateBufferSound(1)") != 0 || name == 0) {
        delete s;
        g_BufferSounds[static_cast<size_t>(slot)] = nullptr;
        return -1;
    }
    // Stored before the upload, so that deleting the record on a failed upload also deletes the AL
    // buffer.
    s->alBuffer = static_cast<int32_t>(name);
    // Only channels value 1 is stereo; 0 and 2 both give a mono buffer.
    const bool stereo = channels == 1;
    const int32_t alFormat = format == kFormatU8 ? (stereo ? AL_FORMAT_STEREO8 : AL_FORMAT_MONO8)
                                                 : (stereo ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16);
    alBufferData(name, alFormat, b->m_pData + offset, length, rate);
    if (Audio_CheckALError("Audio_CreateBufferSound(2)") != 0) {
        delete s;
        g_BufferSounds[static_cast<size_t>(slot)] = nullptr;
        DebugConsole.Output("audio_create_buffer_sound: can't create buffer from this data - please check the parameters");
        return -1;
    }
    s->channels = stereo ? 2 : 1;
    const int32_t bytes = format == kFormatU8 ? 1 : 2;
    // Bytes divided by bytes per second: 32000 bytes of 16-bit mono at 16000 Hz give 32000 /
    // (16000 * 2 * 1) = 1 second. The rate is the clamped one.
    s->length = static_cast<float>(length) / static_cast<float>(rate * bytes * s->channels);
    s->sampleRate = rate;
    s->bufferIndex = static_cast<uint32_t>(buffer);
    // Both counts keep the script buffer's bytes alive under the AL buffer. Audio_FreeBufferSound
    // undoes them, so every successful create needs exactly one free.
    ++b->m_InUse;
    ++b->m_SoundUses;
    return AUDIO_BUFFER_SOUND_BASE + slot;
}

// Gives 1 when a sound was freed and 0 when the id names no live one, so a repeated free does
// nothing.
int32_t Audio_FreeBufferSound(int32_t soundId)
{
    const int64_t slot = SlotOf(soundId, AUDIO_BUFFER_SOUND_BASE);
    if (slot < 0 || static_cast<uint64_t>(slot) >= g_BufferSounds.size() || g_BufferSounds[static_cast<size_t>(slot)] == nullptr)
        return 0;
    // Voices stop while the record is still in the table and its AL buffer still exists; deleting
    // the record first would leave them playing a buffer that has gone.
    for (size_t i = 0; i < g_AudioVoices.size(); ++i)
        if (g_AudioVoices[i]->soundIndex == soundId) Audio_StopVoice(g_AudioVoices[i], true);
    cAudio_Sound* s = g_BufferSounds[static_cast<size_t>(slot)];
    // Kept aside because the record is deleted before the use on the script buffer is released.
    const int buffer = static_cast<int>(s->bufferIndex);
    g_BufferSounds[static_cast<size_t>(slot)] = nullptr;
    delete s;
    // After the AL buffer that points into its bytes has gone: the last use of an async event's
    // buffer frees it.
    if (IBuffer* b = Buffer_Get(buffer)) --b->m_SoundUses;
    Buffer_ReleaseUse(buffer);
    return 1;
}

// Stores only the format that later pieces are created with. No voice is taken until the first
// piece arrives.
int32_t Audio_CreatePlayQueue(int32_t format, int32_t rate, int32_t channels)
{
    if (channels < 0 || channels > 2) {
        Runtime_Error("audio_create_play_queue: channels should be audio_mono, audio_stereo, or audio_3d");
        return -1;
    }
    rate = Clamp(rate, 1000, 48000);
    if (format != kFormatU8 && format != kFormatS16) {
        Runtime_Error("audio_create_play_queue: unsupported format (use buffer_u8,buffer_s16)");
        return -1;
    }
    cAudio_Sound* q = new cAudio_Sound();
    // A queue owns no AL buffer, as its pieces bring their own; -1 makes FreeBuffer pass over it.
    q->alBuffer = -1;
    q->channels = 1;
    q->length = 0;
    q->sampleRate = rate;
    q->queueFormat = static_cast<uint32_t>(format);
    q->queueChannels = static_cast<uint32_t>(channels);
    q->isQueue = true;
    const int32_t id = AUDIO_QUEUE_BASE + Audio_AddSound(g_PlayQueues, q, 1);
    DebugConsole.Output("create queue %d\n", id);
    return id;
}

// Returns the id of the voice playing the queue, not that of the new buffer sound, or -1 on
// failure.
int32_t Audio_QueueBufferSound(int32_t queueId, int32_t buffer, int32_t offset, int32_t length)
{
    if (g_Options.noAudio || !Audio_IsEnabled()) return -1;
    const int64_t slot = SlotOf(queueId, AUDIO_QUEUE_BASE);
    cAudio_Sound* q = slot >= 0 && static_cast<uint64_t>(slot) < g_PlayQueues.size() ? g_PlayQueues[static_cast<size_t>(slot)] : nullptr;
    if (q == nullptr) {
        DebugConsole.Output("audio_queue_buffer_sound: Invalid queue id: %d\n", queueId);
        return -1;
    }
    const int32_t soundId = Audio_CreateBufferSound(buffer, static_cast<int32_t>(q->queueFormat), q->sampleRate, offset,
                                                    length, static_cast<int32_t>(q->queueChannels));
    cAudio_Sound* piece = Audio_GetSound(soundId);
    if (piece == nullptr) {
        DebugConsole.Output("audio_queue_buffer_sound: Invalid buffer sound id: %d\n", soundId);
        return -1;
    }
    // A voice that went to another sound no longer plays this queue: take a new one.
    if (q->queueVoice && q->queueVoice->soundIndex != queueId) q->queueVoice = nullptr;
    // Happens for the first piece and again whenever the former voice has gone to another sound;
    // later pieces join the same source. The voice is started under the queue's id, which is how
    // other methods tell that it still belongs here.
    if (q->queueVoice == nullptr) {
        PlaySoundParams p;
        PlaySoundParams_InitPlain(&p, queueId, 10.0, false);
        CNoise* v = Audio_AllocVoice(queueId, 10.0f);
        if (v == nullptr) {
            DebugConsole.Output("audio_queue_buffer_sound: Failed to find free voice\n");
            return -1;
        }
        CNoise_Start(v, p);
        q->queueVoice = v;
    }
    const uint32_t name = static_cast<uint32_t>(piece->alBuffer);
    const uint32_t source = Audio_VoiceSource(q->queueVoice);
    alSourceQueueBuffers(source, 1, &name);
    Audio_CheckALError("audio_queue_buffer_sound (queueing buffer)");
    // AL does not mark the buffers of a looping source as processed, so with looping on TakeBack
    // would never get a piece back.
    alSourcei(source, AL_LOOPING, 0);
    return q->queueVoice->voiceId;
}

// Pieces are unqueued and freed whatever the voice now plays, but events are posted only while its
// soundIndex is a queue id.
void Audio_UpdatePlayQueues(CNoise* v, int32_t queueId, bool shutdown)
{
    if (v == nullptr) return;
    TakeBack(Audio_VoiceSource(v), queueId, Audio_IsQueueSound(v->soundIndex), shutdown);
}

int32_t Audio_FreePlayQueue(int32_t queueId)
{
    const int64_t slot = SlotOf(queueId, AUDIO_QUEUE_BASE);
    if (slot < 0 || static_cast<uint64_t>(slot) >= g_PlayQueues.size() || g_PlayQueues[static_cast<size_t>(slot)] == nullptr)
        return 0;
    cAudio_Sound* q = g_PlayQueues[static_cast<size_t>(slot)];
    CNoise* v = q->queueVoice;
    // Only a voice that still plays this queue is taken down with it.
    if (v && v->soundIndex == queueId) {
        const uint32_t source = Audio_VoiceSource(v);
        // Stopping a source that is playing marks all its queued buffers as processed, while
        // stopping one that never started does nothing. Playing first makes sure TakeBack gets
        // every piece, heard or not.
        alSourcePlay(source);
        alSourceStop(source);
        // These events name the queue by its slot, not by its id.
        TakeBack(source, queueId - AUDIO_QUEUE_BASE, true, true);
        // Comes after TakeBack, which needs the voice's source, and before the slot is emptied, so
        // that the queue id still resolves during the stop.
        Audio_StopVoice(v, true);
    }
    g_PlayQueues[static_cast<size_t>(slot)] = nullptr;
    delete q;
    return 1;
}
