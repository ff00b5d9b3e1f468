// The streamed Ogg channel: its record, loop window and state operations, the Vorbis file
// access (file and in-memory callbacks, error texts, measuring a sound), and the work a stream
// thread does on a channel: start, fill, refill and close.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "Files/IO/LoadSave.h"
#include "Files/Code/RValue.h"
#include "Files/Sound/Audio_Ogg/OggInternal.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Audio_Sound.h"
#include "Files/Sound/VIZedeRE/AL.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"

namespace {

constexpr int32_t kBlock = 16384;

int32_t FormatOf(const vorbis_info* info) { return info && info->channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16; }

}  // namespace

// ---- reporting -------------------------------------------------------------------------------

void Ogg_Report(OggReporter* r, const char* format, ...)
{
    char text[255];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    MutexGuard guard(r->lock);
    r->hasError = true;
    const size_t used = std::strlen(r->errorText);
    const size_t room = sizeof r->errorText - 1 - used;
    std::strncat(r->errorText, text, room);
}

void Ogg_FlushReport(OggReporter* r, const char* prefix, int32_t index)
{
    if (!r->hasError) return;
    if (prefix) DebugConsole.Output(prefix, index);
    DebugConsole.Output("%s", r->errorText);
    r->errorText[0] = '\0';
    r->hasError = false;
}

// ---- the channel record ----------------------------------------------------------------------

SOggChannel::SOggChannel() { std::memset(&vorbisFile, 0, sizeof vorbisFile); }

SOggChannel::~SOggChannel()
{
    if (buffersMade) {
        alDeleteBuffers(2, buffers);
        buffersMade = false;
    }
    std::free(pPCM);
    pPCM = nullptr;
    CloseStream();
}

void SOggChannel::Init(int64_t source)
{
    this->source = source;
    Audio_CheckALError("SOggChannel before alGenBuffers");
    alGenBuffers(2, buffers);
    Audio_CheckALError("SOggChannel alGenBuffers");
    buffersMade = true;
    pPCM = static_cast<uint8_t*>(std::calloc(1, 2 * kBlock));
    pHalf[0] = pPCM;
    pHalf[1] = pPCM + kBlock;
}

void SOggChannel::CloseStream()
{
    if (opened) ov_clear(&vorbisFile);
    std::memset(&vorbisFile, 0, sizeof vorbisFile);
    opened = false;
    pInfo = nullptr;
}

void SOggChannel::SetLoopStart(double seconds)
{
    if (pInfo == nullptr || pInfo->rate <= 0) return;
    const int64_t n = Real_ToInt64(std::floor(static_cast<double>(pInfo->rate) * seconds));
    const int64_t end = loopEnd > 0 ? loopEnd : totalSamples;
    const int64_t hi = end - 1 > 0 ? end - 1 : 0;
    const int64_t want = n > 0 ? n : 0;
    loopStart = want < hi ? want : hi;
}

void SOggChannel::SetLoopEnd(double seconds)
{
    if (pInfo == nullptr || pInfo->rate <= 0) return;
    int64_t n = Real_ToInt64(std::floor(static_cast<double>(pInfo->rate) * seconds));
    if (n == 0) n = totalSamples;
    const int64_t lowest = loopStart + 1 < totalSamples ? loopStart + 1 : totalSamples;
    const int64_t v = n > lowest ? n : lowest;
    loopEnd = v < totalSamples ? v : totalSamples;
}

void SOggChannel::SetLooping(bool flag)
{
    loop = flag;
    if (state == 3 || state == 4) state = 3 + (flag ? 1 : 0);
}

// ---- Vorbis file access ----------------------------------------------------------------------

namespace {

size_t MemRead(void* dst, size_t size, size_t count, void* source)
{
    SOggChannel* ch = static_cast<SOggChannel*>(source);
    const cAudio_Sound* s = ch->pSound;
    if (s == nullptr || s->oggData == nullptr) return 0;
    const int64_t left = static_cast<int64_t>(s->oggSize) - static_cast<int64_t>(ch->memoryReadPos);
    int64_t n = static_cast<int64_t>(size * count);
    if (n > left) n = left;
    if (n <= 0) return 0;
    std::memcpy(dst, s->oggData + ch->memoryReadPos, static_cast<size_t>(n));
    ch->memoryReadPos += static_cast<uint32_t>(n);
    return static_cast<size_t>(n);
}

int MemSeek(void* source, ogg_int64_t offset, int whence)
{
    SOggChannel* ch = static_cast<SOggChannel*>(source);
    const uint32_t size = ch->pSound ? ch->pSound->oggSize : 0;
    const uint32_t off = static_cast<uint32_t>(offset);
    switch (whence) {
        case SEEK_SET: ch->memoryReadPos = off; break;
        case SEEK_CUR: ch->memoryReadPos += off; break;
        case SEEK_END: ch->memoryReadPos = size + off; break;
        default: return -1;
    }
    if (ch->memoryReadPos > size) {
        ch->memoryReadPos = size;
        return -1;
    }
    return 0;
}

int MemClose(void*) { return 0; }  // the data belongs to the sound

long MemTell(void* source) { return static_cast<long>(static_cast<SOggChannel*>(source)->memoryReadPos); }

}  // namespace

const ov_callbacks OggMemoryCallbacks = {MemRead, MemSeek, MemClose, MemTell};

// ---- damaged streams -------------------------------------------------------------------------
// The Vorbis library keeps part of what it read when an open fails: a chained stream whose later
// link cannot be opened leaves the headers of the links read before it (tens to hundreds of KB)
// and the serial-number lists behind, out of reach of ov_clear. A game that retries a damaged
// stream would grow by that much per try, so a stream whose open failed is remembered by its
// bytes (size and hash) and refused with the same code from then on, without the library.

namespace {

struct DamagedStream {
    uint64_t hash;
    int code;
};
std::mutex g_damagedLock;
std::unordered_map<uint64_t, std::vector<DamagedStream>> g_damagedBySize;

// FNV-1a over the stream's bytes, fed in blocks.
struct StreamHash {
    uint64_t value = 14695981039346656037ull;
    void Add(const uint8_t* p, size_t n)
    {
        for (size_t i = 0; i < n; ++i) value = (value ^ p[i]) * 1099511628211ull;
    }
};

uint64_t HashMemory(const uint8_t* data, uint64_t size)
{
    StreamHash h;
    h.Add(data, static_cast<size_t>(size));
    return h.value;
}

// The file's bytes from its start; the position goes back to the start afterwards.
uint64_t HashFile(FILE* f)
{
    StreamHash h;
    uint8_t block[16384];
    std::rewind(f);
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0) h.Add(block, n);
    std::rewind(f);
    return h.value;
}

// The code a failed open of these bytes gave, or 0 when none failed. The hash is worked out only
// when a damaged stream of the same size is known.
template <typename Hash>
int KnownDamage(uint64_t size, Hash&& hash)
{
    std::lock_guard<std::mutex> guard(g_damagedLock);
    const auto it = g_damagedBySize.find(size);
    if (it == g_damagedBySize.end()) return 0;
    const uint64_t h = hash();
    for (const DamagedStream& d : it->second)
        if (d.hash == h) return d.code;
    return 0;
}

void RememberDamage(uint64_t size, uint64_t hash, int code)
{
    std::lock_guard<std::mutex> guard(g_damagedLock);
    std::vector<DamagedStream>& list = g_damagedBySize[size];
    for (const DamagedStream& d : list)
        if (d.hash == hash) return;
    list.push_back({hash, code});
}

}  // namespace

int Ogg_OpenMemoryStream(SOggChannel* ch)
{
    const cAudio_Sound* s = ch->pSound;
    const uint8_t* data = s ? s->oggData : nullptr;
    const uint64_t size = s ? s->oggSize : 0;
    std::memset(&ch->vorbisFile, 0, sizeof ch->vorbisFile);
    ch->memoryReadPos = 0;
    if (data != nullptr)
        if (const int code = KnownDamage(size, [&] { return HashMemory(data, size); })) return code;
    const int code = ov_open_callbacks(ch, &ch->vorbisFile, nullptr, 0, OggMemoryCallbacks);
    if (code != 0) {
        ov_clear(&ch->vorbisFile);
        std::memset(&ch->vorbisFile, 0, sizeof ch->vorbisFile);
        if (data != nullptr) RememberDamage(size, HashMemory(data, size), code);
    }
    return code;
}

int Ogg_OpenFileStream(FILE* f, OggVorbis_File* vf)
{
    std::memset(vf, 0, sizeof *vf);
    uint64_t size = 0;
    if (std::fseek(f, 0, SEEK_END) == 0) {
        const long end = std::ftell(f);
        size = end > 0 ? static_cast<uint64_t>(end) : 0;
    }
    std::rewind(f);
    if (const int code = KnownDamage(size, [&] { return HashFile(f); })) return code;
    const int code = ov_open(f, vf, nullptr, 0);
    if (code != 0) {
        // The library leaves the file open on failure (the caller closes it).
        std::memset(vf, 0, sizeof *vf);
        RememberDamage(size, HashFile(f), code);
    }
    return code;
}

const char* Ogg_ErrorText(int32_t code)
{
    switch (code) {
        case -1: return "The call returned a 'false' status.";
        case -3:
            return "There was an interruption in the data (one of: garbage between pages, loss of sync followed by "
                   "recapture, or a corrupt page)";
        case -128: return "A read from media returned an error.";
        case -129: return "Internal logic fault; indicates a bug or heap/stack corruption.";
        case -130: return "The bitstream makes use of a feature not implemented in this library version.";
        case -131: return "Invalid argument value.";
        case -132: return "Bitstream/page/packet is not Vorbis data.";
        case -133: return "Invalid Vorbis bitstream header.";
        case -134: return "Vorbis version mismatch.";
        case -135: return "Packet data submitted to vorbis_synthesis is not audio data.";
        case -136: return "Invalid packet submitted to vorbis_synthesis.";
        case -137: return "Invalid stream section supplied to libvorbis/libvorbisfile, or the requested link is corrupt.";
        case -138: return "Bitstream is not seekable.";
        default: return "Unknown return/error code.";
    }
}

bool OggChannel_OpenStreamFile(const char* path, SOggChannel* ch, OggReporter* record)
{
    FILE* f = path ? std::fopen(path, "rb") : nullptr;  // UTF-8 paths open as they are
    if (f == nullptr) {
        if (record) Ogg_Report(record, "Could not open Ogg file %s\n", path ? path : "");
        return false;
    }
    const int code = Ogg_OpenFileStream(f, &ch->vorbisFile);
    if (code != 0) {
        std::fclose(f);
        if (record) Ogg_Report(record, "ov_open returned %d -> %s\n", code, Ogg_ErrorText(code));
        return false;
    }
    ch->opened = true;
    ch->state = 2;
    return true;
}

bool OggChannel_OpenMemory(SOggChannel* ch, OggReporter* record)
{
    const int code = Ogg_OpenMemoryStream(ch);
    if (code != 0) {
        if (record) Ogg_Report(record, "ov_open_callbacks returned %d -> %s\n", code, Ogg_ErrorText(code));
        return false;
    }
    ch->opened = true;
    ch->state = 2;
    return true;
}

void OggChannel_ProbeSound(cAudio_Sound* sound)
{
    if (sound == nullptr) return;
    SOggChannel ch;
    ch.pSound = sound;
    bool ok;
    if (!sound->streamed) {
        ok = OggChannel_OpenMemory(&ch, nullptr);
    } else {
        if (sound->streamPath == nullptr) {
            char path[1024];
            LoadSave_ResolveBundlePath(path, sizeof path, sound->fileName);
            if (!LoadSave_BundleFileExists(path)) {
                DebugConsole.Output("can't find file for %s at %s\n", sound->fileName ? sound->fileName : "", path);
                return;
            }
            sound->streamPath = MemoryManager_StrDup(path);
        }
        ok = OggChannel_OpenStreamFile(sound->streamPath, &ch, nullptr);
    }
    if (!ok) return;
    vorbis_info* info = ov_info(&ch.vorbisFile, -1);
    const int64_t total = ov_pcm_total(&ch.vorbisFile, -1);
    if (info) {
        sound->length = total == OV_EINVAL || info->rate <= 0
                            ? 0.0f
                            : static_cast<float>(static_cast<double>(total) / static_cast<double>(info->rate));
        sound->sampleRate = static_cast<int32_t>(info->rate);
        sound->channels = info->channels;
    }
    sound->sampleCount = total;
    ch.Close(nullptr);
}

// ---- stream-thread work on a channel ---------------------------------------------------------

void SOggChannel::Start(OggReporter* record)
{
    {
        // The main thread's loop setters read info and the length under the same lock.
        MutexGuard guard(record->lock);
        state = loop ? 4 : 3;
        pInfo = ov_info(&vorbisFile, -1);
    }
    const uint32_t src = static_cast<uint32_t>(source);
    alSourcei(src, AL_BUFFER, 0);
    if (const int32_t e = alGetError()) Ogg_Report(record, "AL Error %x detaching buffer", e);
    alSourcei(src, AL_LOOPING, 0);
    if (const int32_t e = alGetError()) Ogg_Report(record, "AL Error %x set looping to false", e);
    if (startMs > 0) {
        const int64_t total = ov_time_total(&vorbisFile, -1);
        if (startMs > total) startMs = static_cast<int32_t>(total < 0 ? 0 : total);
        if (startMs < total) ov_time_seek(&vorbisFile, startMs);
        else {
            // A start at or past the end has nothing to play. The decoder placed at its raw end
            // would still hand out the samples of the stream's last page, so the channel ends
            // here without a block, as a stream that yields none.
            Close(record);
            MutexGuard guard(record->lock);
            inUse = false;
            return;
        }
    }
    decodePos = ov_pcm_tell(&vorbisFile);
    {
        MutexGuard guard(record->lock);
        totalSamples = ov_pcm_total(&vorbisFile, -1);
        SetLoopStart(pendingLoopStart);
        SetLoopEnd(pendingLoopEnd);
    }
    currentHalf = 0;
    const int32_t r = FillBuffer(record, buffers[0], loop);
    if (r <= 0) {
        Close(record);
        MutexGuard guard(record->lock);
        inUse = false;
        return;
    }
    const int32_t r2 = FillBuffer(record, buffers[1], loop);
    alSourceQueueBuffers(src, r2 > 0 ? 2 : 1, buffers);
    AL_SetCurrentListenerMask(listenerMask);
    alSourcePlay(src);
    AL_SetSourceListenerMask(src, listenerMask);
    if (startPaused) alSourcePause(src);
}

int32_t SOggChannel::FillBuffer(OggReporter* record, uint32_t buffer, bool looping)
{
    if (pInfo == nullptr || pInfo->channels <= 0) return 0;
    const int32_t F = 2 * pInfo->channels;
    const int32_t B = kBlock / F;
    uint8_t* dst = pHalf[currentHalf];
    int64_t L0, LE;
    {
        MutexGuard guard(record ? record->lock : nullptr);
        L0 = loopStart;
        LE = GetLoopEnd();
    }
    int64_t pos = decodePos;
    std::vector<OggMarker> list{{0, decodePos}};
    int32_t filled = 0;
    bool dropped = false;
    for (;;) {
        int32_t want = kBlock - filled;
        const bool before = pos < LE;
        const bool inside = IsInLoop(pos);
        if (inside && looping) {
            const int64_t frames = std::min<int64_t>(B - filled / F, LE - pos);
            want = static_cast<int32_t>(frames) * F;
        }
        // A frame size that does not divide the block leaves a few bytes no whole frame fits in:
        // an empty read there would be taken for the stream's end and jump back forever.
        if (want <= 0) break;
        int bitstream = 0;
        const long n = ov_read(&vorbisFile, reinterpret_cast<char*>(dst + filled), want, &bitstream);
        if (n < 0) {
            if (record) Ogg_Report(record, "ov_read returned %d -> %s\n", static_cast<int>(n), Ogg_ErrorText(static_cast<int32_t>(n)));
            dropped = true;
            break;
        }
        if (n > 0) {
            filled += static_cast<int32_t>(n);
            pos = ov_pcm_tell(&vorbisFile);
            if (pos >= LE && before && looping) {
                const int s = ov_pcm_seek(&vorbisFile, L0);
                pos = ov_pcm_tell(&vorbisFile);
                list.push_back({filled / F, pos});
                if (s != 0) {
                    if (record) Ogg_Report(record, "ov_pcm_seek returned %d -> %s\n", s, Ogg_ErrorText(s));
                    break;
                }
            }
        } else {
            // End of the stream: back to the loop start when looping inside the window.
            if (!(looping && inside)) break;
            const int s = ov_pcm_seek(&vorbisFile, L0);
            pos = ov_pcm_tell(&vorbisFile);
            list.push_back({filled / F, pos});
            if (s != 0) {
                if (record) Ogg_Report(record, "ov_pcm_seek returned %d -> %s\n", s, Ogg_ErrorText(s));
                break;
            }
        }
        if (filled >= kBlock) break;
    }
    if (dropped) filled = 0;
    if (filled > 0) {
        MutexGuard guard(record ? record->lock : nullptr);
        alBufferData(buffer, FormatOf(pInfo), dst, filled, static_cast<int32_t>(pInfo->rate));
        decodePos = ov_pcm_tell(&vorbisFile);
        positionMaps.push_back(std::move(list));
    }
    currentHalf ^= 1;
    return filled;
}

void SOggChannel::Service(OggReporter* record, bool looping)
{
    const uint32_t src = static_cast<uint32_t>(source);
    int32_t processed = 0;
    alGetSourcei(src, AL_BUFFERS_PROCESSED, &processed);
    for (int32_t i = 0; i < processed; ++i) {
        uint32_t b = 0;
        {
            MutexGuard guard(record->lock);
            alSourceUnqueueBuffers(src, 1, &b);
            if (!positionMaps.empty()) positionMaps.pop_front();
        }
        if (FillBuffer(record, b, looping) > 0) alSourceQueueBuffers(src, 1, &b);
        else state = 5;
    }
    int32_t st = 0;
    alGetSourcei(src, AL_SOURCE_STATE, &st);
    if (st != AL_STOPPED) return;
    if (state == 5) {
        // Only the channel's flag: the voice and its emitter belong to the main thread, whose
        // poll ends the voice when it finds the channel inactive.
        Close(record);
        MutexGuard guard(record->lock);
        inUse = false;
        return;
    }
    AL_SetCurrentListenerMask(listenerMask);
    alSourcePlay(src);
    AL_SetSourceListenerMask(src, listenerMask);
}

void SOggChannel::Close(OggReporter* record)
{
    if (state == 0) return;
    Mutex* lock = record ? record->lock : nullptr;
    if (source != -1) {
        const uint32_t src = static_cast<uint32_t>(source);
        alSourceStop(src);
        int32_t queued = 0;
        alGetSourcei(src, AL_BUFFERS_QUEUED, &queued);
        MutexGuard guard(lock);
        for (int32_t i = 0; i < queued; ++i) {
            uint32_t b = 0;
            alSourceUnqueueBuffers(src, 1, &b);
        }
        positionMaps.clear();
    }
    {
        MutexGuard guard(lock);
        CloseStream();
    }
    state = 0;
}
