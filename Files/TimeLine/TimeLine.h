// Time lines: lists of moments (a step number and the event to run when an instance following
// the time line reaches that step), sorted by time, with the lookups the per-frame stepping uses.
// A moment's event entry is either a CEvent the time line owns, or a script id tagged in its
// lowest bit (id x 2 + 1), which is never deleted.
#pragma once

#include <cstddef>
#include <cstdint>

class CEvent;

// The time list: {count; values}, values allocated through the memory manager.
struct cARRAY_STRUCTURE {
    int32_t count = 0;
    int32_t* values = nullptr;

    void SetLength(int32_t n);
    void Insert(int32_t i, int32_t value);
    ~cARRAY_STRUCTURE() { SetLength(0); }
};

// Event type reported while a moment runs.
constexpr int32_t TIMELINE_EVENT_TYPE = 100000;

class CTimeLine {
public:
    CTimeLine() = default;
    ~CTimeLine();
    CTimeLine(const CTimeLine&) = delete;
    CTimeLine& operator=(const CTimeLine&) = delete;

    // Clears the time line and fills it from a chunk entry at entryOffset of the file image
    // (offsets inside are file-absolute). False, leaving the time line empty, when the entry or
    // its moment table runs past the end of the image.
    bool LoadFromData(const uint8_t* file, size_t fileSize, size_t entryOffset);
    // Prepares each moment's event (the current event type and number set as for a run).
    bool Prepare();
    // Adds a script moment; returns the index of the moment at that time.
    int AddMoment(int32_t time, int32_t scriptId);
    void SetMomentScript(int32_t time, int32_t scriptId);
    void RemoveMoment(int32_t time);
    int FindMoment(int32_t time) const;
    int FirstMomentAtOrAfter(double x) const;
    int LastMomentAtOrBefore(double x) const;
    // The raw entry (a CEvent pointer or a tagged script id) and the time; 0 outside the list.
    uintptr_t GetMomentEvent(int i) const;
    int32_t GetMomentTime(int i) const;
    int Count() const { return m_count; }
    void Clear();

    static bool IsScriptEntry(uintptr_t entry) { return (entry & 1) != 0; }
    static int32_t ScriptOf(uintptr_t entry) { return (int32_t)(entry >> 1); }
    static uintptr_t TagScript(int32_t id) { return ((uintptr_t)(uint32_t)id << 1) | 1; }

private:
    void GrowEvents(int32_t n);

    uintptr_t* m_events = nullptr;  // moment events (owned CEvent* or tagged script ids)
    int32_t m_count = 0;            // moments
    int32_t m_capacity = 0;
    cARRAY_STRUCTURE m_times;       // moment times, ascending
};

// Fills a moment's event from its event data in the file image (installed by the objects layer);
// null leaves every loaded event empty.
extern bool (*g_pfnTimeLineEventLoad)(CEvent* event, const uint8_t* file, size_t fileSize, size_t offset);
// Prepares one moment's event for running (installed by the event layer); null: always succeeds.
extern bool (*g_pfnTimeLineEventPrepare)(CEvent* event);
// The event type and number set while a moment is prepared or runs.
extern int32_t g_TimeLineEventType;
extern int32_t g_TimeLineEventNumber;

// The time lines of the time-line table that exist (its empty slots left out).
int TimeLine_Count();

// Brackets the running of a moment. While one runs, the moment events and time lines that are
// dropped (timeline_delete, timeline_clear, timeline_moment_clear from inside a moment) are kept
// and freed when the outermost moment returns.
void TimeLine_MomentBegin();
void TimeLine_MomentEnd();
// Deletes a time line taken out of the table, or keeps it until the running moments return.
void TimeLine_Release(CTimeLine* timeLine);
