// Audio buses: sample blocks, the bus manager and the bus pass of each mix.
#include "Files/Sound/Audio_Bus.h"

#include <cstring>
#include <utility>

#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"

AudioBusManager* g_pAudioBusManager = nullptr;

namespace {

// "Audio Mixer Mutex": guards the buses, their slots and emitter lists; re-entrant.
Mutex* MixerMutex()
{
    static Mutex* mutex = nullptr;
    if (mutex == nullptr) Mutex::Init(&mutex, "Audio Mixer Mutex");
    return mutex;
}

}  // namespace

// ---- AudioBuffer -----------------------------------------------------------------------------

AudioBuffer::~AudioBuffer() { MemoryManager_Free(data); }

void AudioBuffer::Resize(uint64_t newColumns, uint64_t newRows)
{
    if (newColumns < 1) newColumns = 1;
    if (newRows < 1) newRows = 1;
    if (capacityColumns < newColumns || capacityRows < newRows) {
        MemoryManager_Free(data);
        data = static_cast<float*>(
            MemoryManager_Alloc(newColumns * newRows * sizeof(float), __FILE__, __LINE__, true));
        capacityColumns = newColumns;
        capacityRows = newRows;
    }
    columns = newColumns;
    rows = newRows;
    if (data) std::memset(data, 0, columns * rows * sizeof(float));
}

float AudioBuffer::Get(uint64_t column, uint64_t row) const
{
    if (data == nullptr || column >= columns || row >= rows) return 0.0f;
    return data[row * columns + column];
}

void AudioBuffer::Set(uint64_t column, uint64_t row, float value)
{
    if (data == nullptr || column >= columns || row >= rows) return;
    data[row * columns + column] = value;
}

// ---- AudioBusManager -------------------------------------------------------------------------

AudioBusManager* AudioBusManager::Init()
{
    AudioBusManager* manager = new AudioBusManager();
    Lock();
    manager->mainBus = new AudioBus();
    Unlock();
    return manager;
}

void AudioBusManager::Shutdown()
{
    Lock();
    delete mainBus;
    mainBus = nullptr;
    // Until buses are script objects the manager owns the created ones.
    for (AudioBus*& bus : buses) {
        delete bus;
        bus = nullptr;
    }
    Unlock();
    std::vector<AudioBus*>().swap(buses);
}

AudioBusManager::~AudioBusManager()
{
    delete mainBus;
}

void AudioBusManager::Lock() { MixerMutex()->Lock(); }
void AudioBusManager::Unlock() { MixerMutex()->Unlock(); }

void AudioBusManager::PrepareBuffers(int32_t sourceChannels, int32_t deviceChannels, int32_t frames)
{
    const uint64_t f = frames > 0 ? static_cast<uint64_t>(frames) : 0;
    const uint64_t sc = sourceChannels > 0 ? static_cast<uint64_t>(sourceChannels) : 0;
    const uint64_t dc = deviceChannels > 0 ? static_cast<uint64_t>(deviceChannels) : 0;
    mixBuffer.Resize(sc, f);
    if (mainBus) mainBus->buffer.Resize(dc, f);
    for (AudioBus* bus : buses)
        if (bus) bus->buffer.Resize(dc, f);
}

void AudioBusManager::MixBuses(float* destination, int32_t channels, int32_t frames)
{
    if (mainBus == nullptr) return;
    for (AudioBus* bus : buses)
        if (bus) ProcessBus(bus, mainBus->buffer.GetData(), channels, frames);
    ProcessBus(mainBus, destination, channels, frames);
}

void AudioBusManager::ProcessBus(AudioBus* bus, float* destination, int32_t channels, int32_t frames)
{
    float* samples = bus->buffer.GetData();
    if (samples == nullptr || channels <= 0 || frames <= 0) return;
    const bool active = bus->bypass != 1 && (bus == mainBus || !bus->emitters.empty());
    if (active) {
        for (AudioBusEffectSlot& slot : bus->effectSlots) {
            if (!slot.effect) continue;
            std::shared_ptr<AudioEffect> effect = slot.effect;  // held for the call
            effect->Process(samples, channels, frames);
        }
        bus->gainStage.Process(samples, channels, frames);
    }
    const size_t n = static_cast<size_t>(frames) * static_cast<size_t>(channels);
    for (size_t i = 0; i < n; ++i) destination[i] += samples[i];
}

AudioBus* AudioBusManager::CreateBus()
{
    Lock();
    AudioBus* bus = new AudioBus();
    bool placed = false;
    for (AudioBus*& entry : buses) {
        if (entry == nullptr) {
            entry = bus;
            placed = true;
            break;
        }
    }
    if (!placed) buses.push_back(bus);
    Unlock();
    return bus;
}
