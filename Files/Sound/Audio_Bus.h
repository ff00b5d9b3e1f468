// Audio buses and the bus pass of every mix: the float sample block (AudioBuffer), the bus (a
// script object of kind 26 with "bypass", "gain" and eight effect slots), and the manager that
// owns the main bus and the created buses and runs them each block. The mixer thread holds
// "Audio Mixer Mutex" (AudioBusManager::Lock) for a whole pass, before the audio layer's
// context lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "Files/Sound/Effects/AudioEffect.h"
#include "Files/Variable/ZKObjectBase.h"

class AudioEffectStruct;
struct CEmitter;

constexpr int32_t OBJECT_KIND_AUDIO_BUS = 26;

// Float samples with columns for channels and rows for frames, stored row after row
// (interleaved channels). Grows to the largest size asked for and keeps that allocation.
class AudioBuffer {
public:
    AudioBuffer() = default;
    ~AudioBuffer();
    AudioBuffer(const AudioBuffer&) = delete;
    AudioBuffer& operator=(const AudioBuffer&) = delete;

    // Each count raised to at least 1; reallocates only when a capacity is exceeded; afterwards
    // columns x rows zero samples.
    virtual void Resize(uint64_t columns, uint64_t rows);
    float* GetData() { return data; }
    // 0 outside the current columns and rows.
    float Get(uint64_t column, uint64_t row) const;
    // Ignored outside the current columns and rows.
    void Set(uint64_t column, uint64_t row, float value);

    float* data = nullptr;          // the samples; null until the first Resize
    uint64_t capacityColumns = 0;   // columns the allocation was made for
    uint64_t capacityRows = 0;      // rows the allocation was made for
    uint64_t columns = 0;           // current channels
    uint64_t rows = 0;              // current frames
};

// One effect slot: the processing object (shared with the struct that made it) and that struct.
struct AudioBusEffectSlot {
    std::shared_ptr<AudioEffect> effect;       // null when the slot is empty
    AudioEffectStruct* effectStruct = nullptr; // the struct the effect was made from (kept alive by Mark)
};

class AudioBus : public ZKObjectBase {
public:
    AudioBus();
    ~AudioBus() override;
    bool Mark(uint32_t* bitmap, int limit) override;
    void Free(bool keepMap) override;
    void FreeDeferred(bool keepMap, GCDecrefList* decrefList) override;

    AudioBuffer* GetBuffer() { return &buffer; }
    // Puts a struct (or none) into slot 0-7 with a fresh processing object.
    void SetEffect(int32_t slot, AudioEffectStruct* effectStruct);
    // Empties every slot holding the struct (bus lock held).
    void ClearEffectStruct(AudioEffectStruct* effectStruct);

    std::atomic<uint8_t> bypass{0};       // 1: effects and gain stage skipped (set by scripts)
    GainEffect gainStage;                 // the bus gain, run after the slots
    AudioBusEffectSlot effectSlots[8];    // the effect chain, slot order 0 to 7
    AudioBuffer buffer;                   // the bus's samples of the current block
    std::vector<CEmitter*> emitters;      // emitters attached to this bus
};

class AudioBusManager {
public:
    // A manager with a new main bus (the audio start-up).
    static AudioBusManager* Init();
    // Forgets the main bus and the created buses (audio shutdown); the caller deletes the manager.
    void Shutdown();

    static void Lock();
    static void Unlock();

    AudioBuffer* GetMixBuffer() { return &mixBuffer; }
    // mixBuffer to source channels x frames; every bus buffer to device channels x frames.
    void PrepareBuffers(int32_t sourceChannels, int32_t deviceChannels, int32_t frames);
    // Runs every created bus into the main bus, then the main bus into destination.
    void MixBuses(float* destination, int32_t channels, int32_t frames);
    // Runs one bus (effects and gain unless bypassed or idle) and adds it into destination.
    void ProcessBus(AudioBus* bus, float* destination, int32_t channels, int32_t frames);
    // A new created bus in the first free entry of the list.
    AudioBus* CreateBus();
    // Forgets a bus the collector frees (bus lock held): its emitters go to the main bus.
    void RemoveBus(AudioBus* bus);
    void SetEmitterBus(CEmitter* emitter, AudioBus* bus);
    void ReturnEmitterToMainBus(CEmitter* emitter);
    void ClearEffectStruct(AudioEffectStruct* effectStruct);

    AudioBus* mainBus = nullptr;          // null after Shutdown
    std::vector<AudioBus*> buses;         // created buses, not owned; null entries are free
    AudioBuffer mixBuffer;                // source scratch, then the final mix

private:
    AudioBusManager() = default;
};

// The one manager; null before the audio start-up and after shutdown.
extern AudioBusManager* g_pAudioBusManager;

// The engine side of the bus built-ins.
AudioBus* Audio_BusCreate();
std::vector<int32_t> Audio_BusGetEmitters(const void* bus);
void Audio_BusClearEmitters(const void* bus);
