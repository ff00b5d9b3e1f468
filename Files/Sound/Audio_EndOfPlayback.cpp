// End-of-playback reports: the per-source FIFOs of registered voices, the queue of ended
// sources, and the per-frame posting of Other event 80.
#include "Files/Sound/Audio_EndOfPlayback.h"

#include "Files/Networking/AsyncEvent.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/Mutex.h"

// Matches ended AL sources to the voices registered on them and posts one event per finished
// voice. AddVoice appends a record to its source's FIFO, VoiceStopped and SourcesStopped queue the
// source's name, and Update trades each queued name for that source's oldest record. A name is
// queued only while its source has more records than waiting names, so one ending cannot consume
// two records. The mutex covers the FIFOs and the name queue.
EndOfPlaybackManager& EndOfPlaybackManager::Get()
{
    static EndOfPlaybackManager manager;
    return manager;
}

EndOfPlaybackManager::EndOfPlaybackManager() : m_mutex(new Mutex("EndOfPlaybackManager Mutex")) {}

EndOfPlaybackManager::~EndOfPlaybackManager() { delete m_mutex; }

// The caller must hold m_mutex.
int32_t EndOfPlaybackManager::CountEnded(uint32_t name) const
{
    int32_t n = 0;
    for (uint32_t s : m_endedSources)
        if (s == name) ++n;
    return n;
}

void EndOfPlaybackManager::AddVoice(int32_t sourceSlot, int32_t voiceId, int32_t assetIndex)
{
    const uint32_t name = Audio_SourceNameOfSlot(sourceSlot);
    MutexGuard guard(m_mutex);
    m_voicesBySource[name].push_back(EndOfPlaybackRecord{voiceId, assetIndex, 0});
}

void EndOfPlaybackManager::VoiceStopped(int32_t sourceSlot)
{
    const uint32_t name = Audio_SourceNameOfSlot(sourceSlot);
    MutexGuard guard(m_mutex);
    std::deque<EndOfPlaybackRecord>& fifo = m_voicesBySource[name];
    // If the mixer already queued this ending, one record faces one name, 1 < 1 fails, and the
    // record keeps stopped at 0.
    if (CountEnded(name) < static_cast<int32_t>(fifo.size())) {
        fifo.back().stopped = 1;
        m_endedSources.push_back(name);
    }
}

void EndOfPlaybackManager::SourcesStopped(const uint32_t* names, int32_t count)
{
    if (names == nullptr || count <= 0) return;
    MutexGuard guard(m_mutex);
    for (int32_t i = 0; i < count; ++i) {
        std::deque<EndOfPlaybackRecord>& fifo = m_voicesBySource[names[i]];
        // Counting again for each name also handles repeats: two records and three equal names
        // queue only two.
        if (CountEnded(names[i]) < static_cast<int32_t>(fifo.size())) m_endedSources.push_back(names[i]);
    }
}

void EndOfPlaybackManager::StopAll()
{
    MutexGuard guard(m_mutex);
    for (auto& entry : m_voicesBySource) {
        for (EndOfPlaybackRecord record : entry.second) {
            // This marks even voices whose natural end was queued but not yet reported.
            record.stopped = 1;
            m_readyRecords.push_back(record);
        }
    }
    m_voicesBySource.clear();
    // Leftover names would otherwise be charged to voices registered later on the same sources.
    m_endedSources.clear();
}

void EndOfPlaybackManager::Update()
{
    {
        MutexGuard guard(m_mutex);
        while (!m_endedSources.empty()) {
            std::deque<EndOfPlaybackRecord>& fifo = m_voicesBySource[m_endedSources.front()];
            if (!fifo.empty()) {
                m_readyRecords.push_back(fifo.front());
                fifo.pop_front();
            }
            m_endedSources.pop_front();
        }
    }
    // Maps are built and events posted after the mutex is released, so this work does not hold up
    // the mixer thread.
    while (!m_readyRecords.empty()) {
        const EndOfPlaybackRecord r = m_readyRecords.front();
        m_readyRecords.pop_front();
        const int32_t map = DsMap_CreateEx(3, "sound_id", static_cast<double>(r.voiceId), (const char*)nullptr,
                                           "asset_id", static_cast<double>(r.assetIndex), (const char*)nullptr,
                                           "was_stopped", static_cast<double>(r.stopped), (const char*)nullptr);
        AsyncEvent_Post(map, 80);
    }
}

int32_t EndOfPlaybackManager::PendingCount(uint32_t sourceName)
{
    MutexGuard guard(m_mutex);
    // A lookup with find avoids adding an empty FIFO for an unknown source.
    auto it = m_voicesBySource.find(sourceName);
    return it == m_voicesBySource.end() ? 0 : static_cast<int32_t>(it->second.size());
}

int32_t EndOfPlaybackManager::EndedCount()
{
    MutexGuard guard(m_mutex);
    return static_cast<int32_t>(m_endedSources.size());
}
