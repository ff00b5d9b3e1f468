// The engine's OpenAL-style software audio layer: the records of a context (listener, sources,
// buffers), the operation codes, and every AL operation on context, sources, buffers and the
// listener. Operations never throw: a failure writes its code into the calling thread's error
// cell, which alGetError returns and clears (each thread sees only its own calls' errors).
#pragma once

#include <cstdint>

class Mutex;
class AudioBus;
struct ALCdevice_struct;

// ---- codes -----------------------------------------------------------------------------------

constexpr int32_t AL_NONE = 0;
constexpr int32_t AL_NO_ERROR = 0;
constexpr int32_t AL_INVALID_NAME = 0xA001;
constexpr int32_t AL_INVALID_ENUM = 0xA002;
constexpr int32_t AL_INVALID_VALUE = 0xA003;
constexpr int32_t AL_INVALID_OPERATION = 0xA004;

constexpr int32_t AL_SOURCE_RELATIVE = 0x202;
constexpr int32_t AL_CONE_INNER_ANGLE = 0x1001;
constexpr int32_t AL_CONE_OUTER_ANGLE = 0x1002;
constexpr int32_t AL_PITCH = 0x1003;
constexpr int32_t AL_POSITION = 0x1004;
constexpr int32_t AL_DIRECTION = 0x1005;
constexpr int32_t AL_VELOCITY = 0x1006;
constexpr int32_t AL_LOOPING = 0x1007;
constexpr int32_t AL_BUFFER = 0x1009;
constexpr int32_t AL_GAIN = 0x100A;
constexpr int32_t AL_MIN_GAIN = 0x100D;
constexpr int32_t AL_MAX_GAIN = 0x100E;
constexpr int32_t AL_ORIENTATION = 0x100F;
constexpr int32_t AL_SOURCE_STATE = 0x1010;
constexpr int32_t AL_INITIAL = 0x1011;
constexpr int32_t AL_PLAYING = 0x1012;
constexpr int32_t AL_PAUSED = 0x1013;
constexpr int32_t AL_STOPPED = 0x1014;
constexpr int32_t AL_BUFFERS_QUEUED = 0x1015;
constexpr int32_t AL_BUFFERS_PROCESSED = 0x1016;
constexpr int32_t AL_LOOP_START = 0x1018;  // engine extension
constexpr int32_t AL_LOOP_END = 0x1019;    // engine extension
constexpr int32_t AL_REFERENCE_DISTANCE = 0x1020;
constexpr int32_t AL_ROLLOFF_FACTOR = 0x1021;
constexpr int32_t AL_CONE_OUTER_GAIN = 0x1022;
constexpr int32_t AL_MAX_DISTANCE = 0x1023;
constexpr int32_t AL_SEC_OFFSET = 0x1024;
constexpr int32_t AL_SAMPLE_OFFSET = 0x1025;
constexpr int32_t AL_BYTE_OFFSET = 0x1026;
constexpr int32_t AL_SOURCE_TYPE = 0x1027;
constexpr int32_t AL_UNDETERMINED = 0x1030;
constexpr int32_t AL_FREQUENCY = 0x2001;
constexpr int32_t AL_BITS = 0x2002;
constexpr int32_t AL_CHANNELS = 0x2003;
constexpr int32_t AL_SIZE = 0x2004;
constexpr int32_t AL_DOPPLER_FACTOR = 0xC000;
constexpr int32_t AL_DISTANCE_MODEL = 0xD000;
constexpr int32_t AL_INVERSE_DISTANCE = 0xD001;
constexpr int32_t AL_INVERSE_DISTANCE_CLAMPED = 0xD002;
constexpr int32_t AL_LINEAR_DISTANCE = 0xD003;
constexpr int32_t AL_LINEAR_DISTANCE_CLAMPED = 0xD004;
constexpr int32_t AL_EXPONENT_DISTANCE = 0xD005;
constexpr int32_t AL_EXPONENT_DISTANCE_CLAMPED = 0xD006;
constexpr int32_t AL_INVERSE_DISTANCE_SCALED = 0xD007;   // engine extension
constexpr int32_t AL_EXPONENT_DISTANCE_SCALED = 0xD008;  // engine extension
constexpr int32_t AL_SOURCE_UNPANNED = 0xE000;           // engine extension

// Sample formats.
constexpr int32_t AL_FORMAT_MONO8 = 0x1100;
constexpr int32_t AL_FORMAT_MONO16 = 0x1101;
constexpr int32_t AL_FORMAT_STEREO8 = 0x1102;
constexpr int32_t AL_FORMAT_STEREO16 = 0x1103;
constexpr int32_t AL_FORMAT_QUAD8 = 0x1204;
constexpr int32_t AL_FORMAT_QUAD16 = 0x1205;
constexpr int32_t AL_FORMAT_QUAD32 = 0x1206;
constexpr int32_t AL_FORMAT_REAR8 = 0x1207;
constexpr int32_t AL_FORMAT_REAR16 = 0x1208;
constexpr int32_t AL_FORMAT_REAR32 = 0x1209;
constexpr int32_t AL_FORMAT_51CHN8 = 0x120A;
constexpr int32_t AL_FORMAT_51CHN16 = 0x120B;
constexpr int32_t AL_FORMAT_51CHN32 = 0x120C;
constexpr int32_t AL_FORMAT_61CHN8 = 0x120D;
constexpr int32_t AL_FORMAT_61CHN16 = 0x120E;
constexpr int32_t AL_FORMAT_61CHN32 = 0x120F;
constexpr int32_t AL_FORMAT_71CHN8 = 0x1210;
constexpr int32_t AL_FORMAT_71CHN16 = 0x1211;
constexpr int32_t AL_FORMAT_71CHN32 = 0x1212;
constexpr int32_t AL_FORMAT_QUAD8_LOKI = 0x10004;
constexpr int32_t AL_FORMAT_QUAD16_LOKI = 0x10005;
constexpr int32_t AL_FORMAT_MONO_FLOAT32 = 0x10010;
constexpr int32_t AL_FORMAT_STEREO_FLOAT32 = 0x10011;
constexpr int32_t AL_FORMAT_MONO_DOUBLE_EXT = 0x10012;
constexpr int32_t AL_FORMAT_STEREO_DOUBLE_EXT = 0x10013;

// ---- records ---------------------------------------------------------------------------------

// Sample data a source plays; the layer points at the caller's bytes and does not copy them.
struct ALBuffer {
    ALBuffer* next = nullptr;       // links in the context's buffer list
    ALBuffer* prev = nullptr;
    ALBuffer* queueNext = nullptr;  // links in the queue of the one source that queued it
    ALBuffer* queuePrev = nullptr;
    const void* data = nullptr;     // sample bytes (not copied)
    uint32_t size = 0;              // bytes
    int32_t format = 0;             // AL_FORMAT_*
    int32_t frequency = 0;          // sample frames per second
    uint32_t loopStart = 0;         // first frame of the loop
    uint32_t loopEnd = 0;           // frame at which a looping source wraps
    uint32_t length = 0;            // frames: size / frame size
    uint32_t flags = 0;             // bit 0: owns data (freed at deletion)
    uint32_t id = 0;
    char* name = nullptr;           // own copy of the debug label, or null
    bool deletePending = false;     // deleted while a source held it: nameless, freed when let go
};

constexpr uint32_t ALBUFFER_OWNS_DATA = 1;

// The spatialiser's result: one gain per output position in the device's channel order and the
// doppler ratio.
struct SourceMixParams {
    float gains[9] = {};
    float dopplerRatio = 0.0f;
};

// One playing channel.
struct ALSource {
    ALSource* next = nullptr;          // links in the context's source list (next: free stack)
    ALSource* prev = nullptr;
    ALBuffer* queueHead = nullptr;     // queued buffers; a non-empty queue means queued mode
    ALBuffer* queueTail = nullptr;
    int32_t buffersQueued = 0;         // buffers in the queue
    int32_t buffersProcessed = 0;      // queued buffers played to their end, not yet unqueued
    int32_t listenerMask = 1;          // listeners that hear the source
    uint32_t id = 0;
    int32_t state = AL_INITIAL;        // AL_INITIAL, AL_PLAYING, AL_PAUSED, AL_STOPPED
    uint8_t justStarted = 0;           // first mixed block after a play takes its gains unramped
    uint8_t unpanned = 0;              // every speaker the same gain, doppler ratio 1
    SourceMixParams mixParams;         // gains at the end of the last mixed block
    int64_t startTime = 0;             // microseconds: the audio tick in which it was played
    int32_t framesToMix = 0;           // frames of the current block it fills, 0 = all
    float pitch = 1.0f;                // at least 0.001
    float appliedGain = 1.0f;          // the gain the mixer took for its last block
    float gain = 1.0f;                 // at least 0
    float coneOuterGain = 0.0f;        // 0 to 1
    float minGain = 0.0f;              // 0 to 1
    float maxGain = 1.0f;              // 0 to 1
    float coneInnerAngle = 360.0f;     // degrees
    float coneOuterAngle = 360.0f;     // degrees
    float referenceDistance = 1.0f;
    float maxDistance = 3.4028235e38f;
    float rolloffFactor = 1.0f;
    float position[3] = {};
    float velocity[3] = {};
    float direction[3] = {};
    uint8_t relative = 0;              // position and velocity relative to the listener
    uint8_t looping = 0;               // loop between the current buffer's loop points
    int32_t distanceModel = AL_INVERSE_DISTANCE_CLAMPED;
    uint32_t offset = 0;               // play position in frames within currentBuffer
    uint32_t offsetFraction = 0;       // 1/16384 frame
    float dopplerFactor = 1.0f;        // 0 to 1
    ALBuffer* currentBuffer = nullptr; // buffer being played
    int32_t sourceType = AL_UNDETERMINED;
    float dopplerRatio = 1.0f;         // ratio the mixer used for its last block (1 until mixed,
                                       // so a source never heard still advances)
    AudioBus* bus = nullptr;           // output bus; null = the main bus
};

// One context per opened output device.
struct ALCcontext {
    int32_t lastError = 0;
    int32_t distanceModel = AL_NONE;   // stored by alDistanceModel; sources have their own
    float listenerPosition[3] = {0, 0, 0};
    float listenerVelocity[3] = {0, 0, 0};
    float listenerUp[3] = {0, 1, 0};
    float listenerAt[3] = {0, 0, -1};
    float listenerGain = 1.0f;
    float dopplerFactor = 1.0f;
    float dopplerVelocity = 1.0f;
    float speedOfSound = 343.3f;       // units per second
    int32_t currentListenerMask = 1;   // copied into a source by alSourcePlay
    Mutex* lock = nullptr;             // "ALC": guards both lists and every record in them
    ALSource* sourceHead = nullptr;
    ALSource* sourceTail = nullptr;
    uint32_t nextSourceId = 1;
    ALSource* freeSources = nullptr;   // deleted source records, linked through next
    ALBuffer* bufferHead = nullptr;
    ALBuffer* bufferTail = nullptr;
    uint32_t nextBufferId = 1;
    ALCdevice_struct* device = nullptr;
};

// ---- context and errors ----------------------------------------------------------------------

ALCcontext* alcCreateContext(ALCdevice_struct* device);
bool alcMakeContextCurrent(ALCcontext* context);
ALCcontext* AL_GetCurrentContext();
// Releases the context record, its lock and every source and buffer record it still lists (the
// caller has stopped using them; buffer data is freed only where the buffer owns it).
void alcDestroyContext(ALCcontext* context);
void AL_SetCurrentListenerMask(int32_t mask);
int32_t alGetError();
// Writes an error code into the current context (when there is one) and this thread's error cell.
void AL_SetError(int32_t code);

// ---- sources ---------------------------------------------------------------------------------

void alGenSources(int32_t count, uint32_t* ids);
void alDeleteSources(int32_t count, const uint32_t* ids);
void alSourcePlay(uint32_t id);
void alSourcePause(uint32_t id);
void alSourceStop(uint32_t id);
void alSourceQueueBuffers(uint32_t id, int32_t count, const uint32_t* ids);
void alSourceUnqueueBuffers(uint32_t id, int32_t count, uint32_t* ids);
void alSourcef(uint32_t id, int32_t param, float value);
void alSourcei(uint32_t id, int32_t param, int32_t value);
void alSource3f(uint32_t id, int32_t param, float x, float y, float z);
void alGetSourcef(uint32_t id, int32_t param, float* out);
void alGetSourcei(uint32_t id, int32_t param, int32_t* out);
void AL_SetSourceListenerMask(uint32_t id, int32_t mask);
void AL_SetSourceBus(uint32_t id, AudioBus* bus);
void AL_SetSourceLoopPoint(uint32_t id, int32_t which, double seconds);
void alDistanceModel(int32_t model);

// ---- buffers ---------------------------------------------------------------------------------

void alGenBuffers(int32_t count, uint32_t* ids);
// Deletes the named buffers. A buffer that a source still plays or queues loses its name at once
// and is freed when the last source lets go of it (a new buffer or none set, unqueued, source
// deleted), so its samples are never freed under a source; a deleted buffer is never started.
void alDeleteBuffers(int32_t count, const uint32_t* ids);
void alBufferData(uint32_t id, int32_t format, const void* data, int32_t size, int32_t frequency);
void alGetBufferi(uint32_t id, int32_t param, int32_t* out);
bool alIsBuffer(uint32_t id);
void AL_SetBufferOwnsData(uint32_t id);
void AL_SetBufferName(uint32_t id, const char* name);
int32_t ALBuffer_BytesPerSample(int32_t format);
int32_t ALBuffer_Channels(int32_t format);

// ---- listener and configuration --------------------------------------------------------------

void alListener3f(int32_t param, float x, float y, float z);
void alListenerf(int32_t param, float value);
void alListenerfv(int32_t param, const float* values);
// The layer has no configuration store: each lookup answers with its default.
const char* AL_ConfigString(const char* block, const char* key, const char* fallback);
int32_t AL_ConfigInt(const char* block, const char* key, int32_t fallback);

// ---- lookups for the mixer and tests (the caller holds the context's lock) --------------------

ALSource* ALContext_FindSource(ALCcontext* context, uint32_t id);
ALBuffer* ALContext_FindBuffer(ALCcontext* context, uint32_t id);
