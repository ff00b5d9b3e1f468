// Audio buses: sample blocks, the bus objects with their effect slots and script properties,
// the bus manager, and the bus pass of each mix.
#include "Files/Sound/Audio_Bus.h"

#include <cstring>
#include <utility>

#include "Files/Code/Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/GC.h"
#include "Files/Code/RValue.h"
#include "Files/Function/Function_Internal.h"
#include "Files/Sound/Audio_Voice.h"
#include "Files/Sound/Effects/AudioEffectStruct.h"
#include "Files/Sound/VIZedeRE/AL.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"

// Mixes sound through buses, each with a sample block, eight effect slots and a gain stage, and
// exposes those settings to scripts. For each mix PrepareBuffers sizes and clears the blocks, and
// after they are filled MixBuses runs the other buses into the main bus and that one into the
// destination. A slot pairs the script's effect struct with the processing object made from it.
// Buses are collectable objects: Free and FreeDeferred take a bus out of the manager before
// deleting it. The mixer mutex guards the lists and slots shared by these paths.
AudioBusManager* g_pAudioBusManager = nullptr;

namespace {

// "Audio Mixer Mutex": guards the buses, their slots and emitter lists; re-entrant.
Mutex* MixerMutex()
{
    // Created on first use; C++ makes this initialisation happen once even if threads race.
    // Re-entrancy is needed because AudioBus::Free deletes the bus under the lock and the
    // destructor locks again.
    static Mutex* const mutex = Mutex::Create("Audio Mixer Mutex");
    return mutex;
}

ZKObjectBase* g_busPrototype = nullptr;

// As in the other accessors, self is the bus itself: they are installed through kBusRows, which
// only the AudioBus constructor uses.
void GetBypass(RValue& result, CInstance* self, CInstance*, int, RValue*)
{
    RValue_AssignBool(&result, reinterpret_cast<AudioBus*>(self)->bypass != 0);
}

void SetBypass(RValue&, CInstance* self, CInstance*, int, RValue* args)
{
    reinterpret_cast<AudioBus*>(self)->bypass = RValue_GetBool(&args[0]) ? 1 : 0;
}

void GetGain(RValue& result, CInstance* self, CInstance*, int, RValue*)
{
    RValue_AssignReal(&result, reinterpret_cast<AudioBus*>(self)->gainStage.GetGain());
}

void SetGain(RValue&, CInstance* self, CInstance*, int, RValue* args)
{
    // Reads a real directly and converts other kinds through RValue_GetReal. The result is
    // narrowed to float, with no range check here.
    const double v = RValue_Kind(&args[0]) == VALUE_REAL ? args[0].val : RValue_GetReal(&args[0]);
    reinterpret_cast<AudioBus*>(self)->gainStage.SetGain(static_cast<float>(v));
}

void SetObjectValue(RValue* out, ZKObjectBase* object)
{
    // The old content is released first, since the assignments below would overwrite the reference
    // to it.
    RValue_Free(out);
    out->pObj = object;
    out->flags = 0;
    out->kind = VALUE_OBJECT;
}

void SlotValue(RValue* out, const AudioBusEffectSlot& slot)
{
    if (slot.effectStruct) SetObjectValue(out, slot.effectStruct);
    else RValue_AssignUndefined(out);
}

void GetEffects(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    AudioBus* bus = reinterpret_cast<AudioBus*>(self);
    const int32_t index = Property_GetterIndex(argc, args);
    // Reading the property without an index builds a new array of eight entries. It is a snapshot:
    // storing into it does not change the bus's slots.
    if (index == ARRAY_INDEX_NONE) {
        RefDynamicArrayOfRValue* array = Builtins_NewArray(result, 8);
        for (int i = 0; i < 8; ++i) {
            ScopedValue v;
            SlotValue(&v.v, bus->effectSlots[i]);
            Builtins_ArraySet(array, i, &v.v);
        }
        return;
    }
    // The unsigned cast lets one comparison catch both ends: -1 becomes 4294967295 and fails like
    // 8 does.
    if (static_cast<uint32_t>(index) > 7) {
        Runtime_Error("Invalid index %d for array of size %d.", index, 8);
        return;
    }
    SlotValue(&result, bus->effectSlots[index]);
}

void SetEffects(RValue&, CInstance* self, CInstance*, int, RValue* args)
{
    AudioBus* bus = reinterpret_cast<AudioBus*>(self);
    const int32_t index = Property_SetterIndex(args);
    if (index == ARRAY_INDEX_NONE) {
        Runtime_Error("Cannot overwrite AudioBus.effects - access elements by index.");
        return;
    }
    if (static_cast<uint32_t>(index) > 7) {
        Runtime_Error("Invalid index %d for array of size %d.", index, 8);
        return;
    }
    const RValue& v = args[0];
    // The kind and null tests must precede the read of m_objectKind, which in turn justifies the
    // static_cast below.
    if (RValue_Kind(&v) == VALUE_OBJECT && v.pObj && v.pObj->m_objectKind == OBJECT_KIND_AUDIO_EFFECT) {
        bus->SetEffect(index, static_cast<AudioEffectStruct*>(v.pObj));
        return;
    }
    if (RValue_Kind(&v) == VALUE_UNDEFINED) {
        bus->SetEffect(index, nullptr);
        return;
    }
    Runtime_Error("Elements in AudioBus.effects must be either an AudioEffect struct or undefined.");
}

const ZKObjectBase::AccessorRow kBusRows[] = {
    {"bypass", GetBypass, SetBypass},
    {"gain", GetGain, SetGain},
    {"effects", GetEffects, SetEffects},
};

// Drops a slot's processing object from its struct's live list and from the slot.
void ReleaseSlot(AudioBusEffectSlot& slot)
{
    // RemoveEffect comes before the reset because it needs the slot's pointer to find the object.
    // effectStruct is left set; SetEffect overwrites it right afterwards.
    if (slot.effectStruct && slot.effect) slot.effectStruct->RemoveEffect(slot.effect);
    slot.effect.reset();
}

}  // namespace

// ---- AudioBuffer -----------------------------------------------------------------------------

AudioBuffer::~AudioBuffer() { MemoryManager_Free(data); }

// Keeps the allocation when it is large enough and clears the samples in use on each call, so no
// old contents survive, even at an unchanged size.
void AudioBuffer::Resize(uint64_t newColumns, uint64_t newRows)
{
    // A size of 0 is raised to 1, so the allocation is never asked for zero bytes.
    if (newColumns < 1) newColumns = 1;
    if (newRows < 1) newRows = 1;
    // Each dimension is compared on its own: a 2 by 512 block serves 2 by 256, but 1 by 1024
    // reallocates although the sample count is equal.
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
    // Rows follow each other at the current column count, not the capacity. With channels as
    // columns, channel 1 of frame 10 in stereo is at 10 * 2 + 1 = 21.
    return data[row * columns + column];
}

void AudioBuffer::Set(uint64_t column, uint64_t row, float value)
{
    if (data == nullptr || column >= columns || row >= rows) return;
    data[row * columns + column] = value;
}

// ---- AudioBus --------------------------------------------------------------------------------

AudioBus::AudioBus() : ZKObjectBase(3, VALUE_UNSET)
{
    m_objectKind = OBJECT_KIND_AUDIO_BUS;
    InitAccessorPrototype(&g_busPrototype, "AudioBus", "AudioBusPrototype", kBusRows, 3);
    ZKObjectBase_Register(this);
}

AudioBus::~AudioBus()
{
    AudioBusManager::Lock();
    // Each slot drops its reference only: the processing object stays in its struct's live list
    // (and goes on receiving parameter changes) until the struct itself is destroyed.
    for (AudioBusEffectSlot& slot : effectSlots) {
        slot.effect.reset();
        slot.effectStruct = nullptr;
    }
    AudioBusManager::Unlock();
}

bool AudioBus::Mark(uint32_t* bitmap, int limit)
{
    const bool marked = ZKObjectBase::Mark(bitmap, limit);
    if (marked) {
        // The slots hold plain pointers, so the collector learns of these structs here. Otherwise
        // a struct referenced by nothing but a slot could be collected while in use.
        for (AudioBusEffectSlot& slot : effectSlots) {
            if (slot.effectStruct == nullptr) continue;
            RValue v;
            v.pObj = slot.effectStruct;
            v.flags = 0;
            v.kind = VALUE_OBJECT;
            GC_MarkValue(&v, this);
        }
    }
    return marked;
}

void AudioBus::Free(bool keepMap)
{
    FreeVariables(keepMap, nullptr);
    AudioBusManager::Lock();
    if (g_pAudioBusManager) g_pAudioBusManager->RemoveBus(this);
    // Removal and deletion share one lock, so no other holder of the mutex sees a listed bus that
    // is already gone. Unlock is static and stays callable after the delete.
    delete this;
    AudioBusManager::Unlock();
}

// Same sequence as Free, except that the decref list is handed to FreeVariables.
void AudioBus::FreeDeferred(bool keepMap, GCDecrefList* decrefList)
{
    FreeVariables(keepMap, decrefList);
    AudioBusManager::Lock();
    if (g_pAudioBusManager) g_pAudioBusManager->RemoveBus(this);
    delete this;
    AudioBusManager::Unlock();
}

// Replaces the content of slot 0 to 7 under the lock; another index is ignored. The old processing
// object is detached first, and a null struct leaves the slot empty.
void AudioBus::SetEffect(int32_t index, AudioEffectStruct* effectStruct)
{
    if (index < 0 || index > 7) return;
    AudioBusManager::Lock();
    AudioBusEffectSlot& slot = effectSlots[index];
    ReleaseSlot(slot);
    slot.effectStruct = effectStruct;
    if (effectStruct) {
        slot.effect = effectStruct->CreateEffect();
        // Tells the collector that this bus now refers to the struct, a reference written outside
        // the normal variable storage.
        GC_WriteBarrier(this, effectStruct);
    }
    AudioBusManager::Unlock();
}

void AudioBus::ClearEffectStruct(AudioEffectStruct* effectStruct)
{
    for (AudioBusEffectSlot& slot : effectSlots) {
        // Goes through all eight slots without stopping at a match, since one struct may sit in
        // several.
        if (slot.effectStruct != effectStruct) continue;
        slot.effect.reset();
        slot.effectStruct = nullptr;
    }
}

// ---- AudioBusManager -------------------------------------------------------------------------

AudioBusManager* AudioBusManager::Init()
{
    AudioBusManager* manager = new AudioBusManager();
    Lock();
    manager->mainBus = new AudioBus();
    // Paired with GCObjectContainer_Remove in Shutdown or RemoveBus, whichever comes first; both
    // then set mainBus to null.
    GCObjectContainer_Add(manager->mainBus);
    Unlock();
    return manager;
}

void AudioBusManager::Shutdown()
{
    Lock();
    if (mainBus) {
        // The bus stays a collectable object.
        GCObjectContainer_Remove(mainBus);
        mainBus = nullptr;
    }
    // Entries are only forgotten, not deleted, as the buses are freed as collectable objects. A
    // bus freed later finds no entry in RemoveBus and just clears its emitter list.
    for (AudioBus*& bus : buses) bus = nullptr;
    Unlock();
    std::vector<AudioBus*>().swap(buses);
}

void AudioBusManager::Lock() { MixerMutex()->Lock(); }
void AudioBusManager::Unlock() { MixerMutex()->Unlock(); }

void AudioBusManager::PrepareBuffers(int32_t sourceChannels, int32_t deviceChannels, int32_t frames)
{
    // Negative counts become 0 before the cast, which would otherwise turn them into huge sizes;
    // Resize then raises 0 to 1.
    const uint64_t f = frames > 0 ? static_cast<uint64_t>(frames) : 0;
    const uint64_t sc = sourceChannels > 0 ? static_cast<uint64_t>(sourceChannels) : 0;
    const uint64_t dc = deviceChannels > 0 ? static_cast<uint64_t>(deviceChannels) : 0;
    mixBuffer.Resize(sc, f);
    // Clearing the blocks is essential, because ProcessBus adds into them and the previous mix
    // would sound again.
    if (mainBus) mainBus->buffer.Resize(dc, f);
    for (AudioBus* bus : buses)
        if (bus) bus->buffer.Resize(dc, f);
}

void AudioBusManager::MixBuses(float* destination, int32_t channels, int32_t frames)
{
    if (mainBus == nullptr) return;
    // The main bus has to come last: its block collects the output of the others before its own
    // effects and gain run. No lock is taken here, so the caller must hold the mixer mutex.
    for (AudioBus* bus : buses)
        if (bus) ProcessBus(bus, mainBus->buffer.GetData(), channels, frames);
    ProcessBus(mainBus, destination, channels, frames);
}

void AudioBusManager::ProcessBus(AudioBus* bus, float* destination, int32_t channels, int32_t frames)
{
    float* samples = bus->buffer.GetData();
    if (samples == nullptr || channels <= 0 || frames <= 0) return;
    // An inactive bus skips only its effects and gain; its samples are still added below. The main
    // bus counts as active even with an empty emitter list.
    const bool active = bus->bypass != 1 && (bus == mainBus || !bus->emitters.empty());
    if (active) {
        for (AudioBusEffectSlot& slot : bus->effectSlots) {
            if (!slot.effect) continue;
            std::shared_ptr<AudioEffect> effect = slot.effect;  // held for the call
            // Works in place and in slot order, so each effect receives the output of the one
            // before, and the gain stage comes last.
            effect->Process(samples, channels, frames);
        }
        bus->gainStage.Process(samples, channels, frames);
    }
    const size_t n = static_cast<size_t>(frames) * static_cast<size_t>(channels);
    // Adds to what the destination already holds. It must have room for frames * channels floats,
    // for example 512 * 2 = 1024, as must the bus's own block.
    for (size_t i = 0; i < n; ++i) destination[i] += samples[i];
}

AudioBus* AudioBusManager::CreateBus()
{
    Lock();
    AudioBus* bus = new AudioBus();
    bool placed = false;
    // Takes the first entry vacated by RemoveBus before growing the list, so repeated creation and
    // release does not lengthen it.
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

// Reassigns the emitters before the bus goes away, so none keeps a pointer to it: those of the
// main bus get null, those of another bus get the main bus. Free and FreeDeferred call it with the
// lock held.
void AudioBusManager::RemoveBus(AudioBus* bus)
{
    if (bus == mainBus) {
        for (CEmitter* e : bus->emitters)
            if (e) CEmitter_SetBus(e, nullptr);
        GCObjectContainer_Remove(mainBus);
        mainBus = nullptr;
    } else {
        for (AudioBus*& entry : buses) {
            if (entry != bus) continue;
            entry = nullptr;
            // Sets the pointer directly; SetEmitterBus would erase from the very list this loop
            // walks.
            for (CEmitter* e : bus->emitters)
                if (e) CEmitter_SetBus(e, mainBus);
            break;
        }
    }
    bus->emitters.clear();
}

// Moves an emitter in three steps under one lock: out of the old bus's list, into the new one's,
// then the emitter's own pointer. A null argument or an unchanged bus does nothing.
void AudioBusManager::SetEmitterBus(CEmitter* emitter, AudioBus* bus)
{
    if (emitter == nullptr || bus == nullptr || emitter->bus == bus) return;
    Lock();
    if (emitter->bus) {
        std::vector<CEmitter*>& list = emitter->bus->emitters;
        for (size_t i = 0; i < list.size(); ++i) {
            if (list[i] == emitter) {
                list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
        }
    }
    // Guards against a second entry, because the removal above erases only the first one it finds.
    bool listed = false;
    for (CEmitter* e : bus->emitters) listed = listed || e == emitter;
    if (!listed) bus->emitters.push_back(emitter);
    CEmitter_SetBus(emitter, bus);
    Unlock();
}

void AudioBusManager::ReturnEmitterToMainBus(CEmitter* emitter)
{
    if (emitter == nullptr || mainBus == nullptr || emitter->bus == mainBus) return;
    SetEmitterBus(emitter, mainBus);
}

void AudioBusManager::ClearEffectStruct(AudioEffectStruct* effectStruct)
{
    Lock();
    if (mainBus) mainBus->ClearEffectStruct(effectStruct);
    for (AudioBus* bus : buses)
        if (bus) bus->ClearEffectStruct(effectStruct);
    Unlock();
}

// ---- engine functions of the built-ins -------------------------------------------------------

AudioBus* Audio_BusCreate() { return g_pAudioBusManager ? g_pAudioBusManager->CreateBus() : nullptr; }

// Returns positions in g_AudioEmitters, not pointers, and leaves out empty entries and inactive
// emitters. The bus address is only compared, so an unknown one yields an empty list.
std::vector<int32_t> Audio_BusGetEmitters(const void* bus)
{
    std::vector<int32_t> out;
    if (bus == nullptr) return out;
    for (size_t i = 0; i < g_AudioEmitters.size(); ++i) {
        const CEmitter* e = g_AudioEmitters[i];
        if (e && e->active && e->bus == bus) out.push_back(static_cast<int32_t>(i));
    }
    return out;
}

void Audio_BusClearEmitters(const void* bus)
{
    if (g_pAudioBusManager == nullptr || bus == nullptr || bus == g_pAudioBusManager->mainBus) return;
    // Walks the global emitter table and not the bus's own list, which shrinks with each emitter
    // moved. The main bus is turned away above, since its emitters are already where this would
    // send them.
    for (CEmitter* e : g_AudioEmitters)
        if (e && e->active && e->bus == bus) g_pAudioBusManager->ReturnEmitterToMainBus(e);
}
