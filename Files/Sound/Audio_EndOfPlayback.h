// End-of-playback reports: every started voice is registered on its AL source; the mixer thread
// reports sources that ended and the stop path reports stopped voices; once per frame the audio
// tick turns each finished voice into Other event 80 {"sound_id", "asset_id", "was_stopped"}.
#pragma once

#include <cstdint>
#include <deque>
#include <map>

class Mutex;

// One voice awaiting its report.
struct EndOfPlaybackRecord {
    int32_t voiceId;     // "sound_id"
    int32_t assetIndex;  // "asset_id"
    uint8_t stopped;     // "was_stopped": stopped before its end was queued, or flushed
};

class EndOfPlaybackManager {
public:
    // The one manager of the process.
    static EndOfPlaybackManager& Get();

    // A voice started on the source of the slot (main thread). Registering before the source
    // plays keeps a sound shorter than one block from ending unregistered.
    void AddVoice(int32_t sourceSlot, int32_t voiceId, int32_t assetIndex);
    // The newest voice of the slot's source was stopped (main thread).
    void VoiceStopped(int32_t sourceSlot);
    // Sources the mixer set to AL_STOPPED, in order (mixer thread, outside the context lock).
    void SourcesStopped(const uint32_t* names, int32_t count);
    // Every registered voice becomes a stopped report (changing the voice count).
    void StopAll();
    // Posts the reports that are ready (the audio tick, first step).
    void Update();

    // Records registered on a source, reports waiting (tests and diagnostics).
    int32_t PendingCount(uint32_t sourceName);
    int32_t EndedCount();

    EndOfPlaybackManager();
    ~EndOfPlaybackManager();
    EndOfPlaybackManager(const EndOfPlaybackManager&) = delete;
    EndOfPlaybackManager& operator=(const EndOfPlaybackManager&) = delete;

private:
    int32_t CountEnded(uint32_t name) const;

    std::map<uint32_t, std::deque<EndOfPlaybackRecord>> m_voicesBySource;  // by ascending name
    std::deque<uint32_t> m_endedSources;     // one name per ended, unreported voice
    std::deque<EndOfPlaybackRecord> m_readyRecords;  // main thread only
    Mutex* m_mutex;                          // "EndOfPlaybackManager Mutex"
};
