// The timed null output device (mixes whole blocks at the device's rate into a buffer nobody
// plays) and the memory sink that keeps every mixed block for tests.
#include <cstring>

#include "Files/Sound/VIZedeRE/AL.h"
#include "Files/Sound/VIZedeRE/ALC_Device.h"
#include "Files/Sound/VIZedeRE/AL_Mixer.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "Platform/Timing.h"

namespace {

// Mixes and advances one block into buffer; the sink keeps it.
void MixOneBlock(ALCdevice_struct* device, uint8_t* buffer, int32_t frames)
{
    // Both calls get the same frame count, so the sources move on by just the length that was
    // mixed. The order matters: the block is rendered before the positions change.
    Mixer_MixBlock(device, buffer, frames);
    Mixer_AdvanceSources(device, frames);
    // A null device fails this cast and its block is overwritten by the next one.
    if (ALCdevice_sink* sink = dynamic_cast<ALCdevice_sink*>(device)) sink->Keep(buffer, frames);
}

// The address of the device's mixBuffer is passed on, so the buffer the loop allocates stays with
// the device and its destructor can free it.
void NullThread(ThreadRecord* record)
{
    ALCdevice_null* device = static_cast<ALCdevice_null*>(record->userData);
    ALC_RunTimedMixer(device, record, &device->mixBuffer);
}

void SinkThread(ThreadRecord* record)
{
    ALCdevice_sink* device = static_cast<ALCdevice_sink*>(record->userData);
    ALC_RunTimedMixer(device, record, &device->mixBuffer);
}

}  // namespace

// Clock time is turned into frames due, and whole blocks are mixed until less than one is left. At
// 48000 Hz with 480-frame blocks, a wake-up after 25 ms finds 1200 frames due: two blocks are
// mixed and 240 frames wait for the next pass.
void ALC_RunTimedMixer(ALCdevice_struct* device, ThreadRecord* record, uint8_t** mixBuffer)
{
    const uint32_t block = device->updateSize;
    const uint32_t rate = device->frequency;
    if (*mixBuffer == nullptr)
        *mixBuffer = static_cast<uint8_t*>(
            MemoryManager_Alloc(static_cast<size_t>(device->FrameBytes()) * block, __FILE__, __LINE__, true));
    int64_t start = Timing_Microseconds();
    while (!Thread_ShouldStop(record)) {
        int64_t elapsed = (Timing_Microseconds() - start) * static_cast<int64_t>(rate) / 1000000;
        if (elapsed < static_cast<int64_t>(block)) {
            Thread_Sleep(1);
            continue;
        }
        while (elapsed >= static_cast<int64_t>(block)) {
            MixOneBlock(device, *mixBuffer, static_cast<int32_t>(block));
            // The start moves by the block's own duration rather than to the present time, so the
            // frames left over still count on the next pass.
            start += static_cast<int64_t>(static_cast<uint64_t>(block) * 1000000u / rate);
            elapsed -= block;
        }
    }
}

// ---- the null device -------------------------------------------------------------------------

ALCdevice_null::ALCdevice_null() { Thread_RecordInit(&thread); }

// The thread writes into mixBuffer, so it is joined before the buffer goes. No stop is requested
// here: StopMixerThread has to come first.
ALCdevice_null::~ALCdevice_null()
{
    Thread_Join(&thread);
    Thread_RecordFree(&thread);
    Mixer_ForgetOutput(mixBuffer);
    MemoryManager_Free(mixBuffer);
}

void ALCdevice_null::StartMixerThread() { Thread_Start(&thread, NullThread, this, "ALCdevice_null thread", 1); }

// Only raises the request and returns; the thread may still be mixing until the destructor's join.
void ALCdevice_null::StopMixerThread() { Thread_RequestStop(&thread); }

// ---- the memory sink -------------------------------------------------------------------------

ALCdevice_sink::ALCdevice_sink(int32_t sinkFormat, uint32_t sinkFrequency, int32_t stepFrames)
    : blockFrames(stepFrames), keepLock(new Mutex("SinkMutex"))
{
    Thread_RecordInit(&thread);
    format = sinkFormat;
    frequency = sinkFrequency;
}

// The lock goes last, since the sink's thread takes it in Keep until it has been joined.
ALCdevice_sink::~ALCdevice_sink()
{
    Thread_Join(&thread);
    Thread_RecordFree(&thread);
    Mixer_ForgetOutput(mixBuffer);
    MemoryManager_Free(mixBuffer);
    delete keepLock;
}

void ALCdevice_sink::StartMixerThread()
{
    // A block size of 0 means timed by a thread; a positive one means stepped by OnAudioTick, so
    // the two never drive the same sink.
    if (blockFrames == 0) Thread_Start(&thread, SinkThread, this, "ALCdevice_sink thread", 1);
}

void ALCdevice_sink::StopMixerThread() { Thread_RequestStop(&thread); }

void ALCdevice_sink::OnAudioTick()
{
    if (blockFrames > 0) Pump(blockFrames);
}

void ALCdevice_sink::Pump(int32_t frames)
{
    if (frames <= 0) return;
    std::vector<uint8_t> block(static_cast<size_t>(frames) * static_cast<size_t>(FrameBytes() > 0 ? FrameBytes() : 4));
    MixOneBlock(this, block.data(), frames);
    Mixer_ForgetOutput(block.data());  // the block goes now
}

void ALCdevice_sink::Keep(const uint8_t* data, int32_t frames)
{
    const size_t bytes = static_cast<size_t>(frames) * static_cast<size_t>(FrameBytes());
    MutexGuard guard(keepLock);
    // At the limit all kept blocks are dropped and the new one starts the store again. Bytes and
    // sizes are cleared together, so the sizes still add up to the bytes held.
    if (blocks.size() + bytes > keepLimit) {
        blocks.clear();
        blockSizes.clear();
    }
    blocks.insert(blocks.end(), data, data + bytes);
    blockSizes.push_back(frames);
}

std::vector<uint8_t> ALCdevice_sink::Blocks()
{
    MutexGuard guard(keepLock);
    return blocks;
}

std::vector<uint8_t> ALCdevice_sink::TakeBlocks()
{
    MutexGuard guard(keepLock);
    std::vector<uint8_t> out;
    out.swap(blocks);
    blockSizes.clear();
    return out;
}

std::vector<int32_t> ALCdevice_sink::BlockSizes()
{
    MutexGuard guard(keepLock);
    return blockSizes;
}

// Works on a copy, so the lock is not held while converting. 16-bit samples are divided by 32768
// (-32768 gives -1.0, 16384 gives 0.5), 4-byte ones are taken as floats unchanged, and other
// widths give an empty result.
std::vector<float> ALCdevice_sink::Samples()
{
    const std::vector<uint8_t> bytes = Blocks();
    std::vector<float> out;
    const int32_t width = ALBuffer_BytesPerSample(format);
    if (width == 2) {
        out.resize(bytes.size() / 2);
        for (size_t i = 0; i < out.size(); ++i) {
            int16_t v;
            std::memcpy(&v, bytes.data() + i * 2, 2);
            out[i] = static_cast<float>(v) / 32768.0f;
        }
    } else if (width == 4) {
        out.resize(bytes.size() / 4);
        std::memcpy(out.data(), bytes.data(), out.size() * 4);
    }
    return out;
}
