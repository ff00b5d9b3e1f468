// Time lines and their moment lists.
#include "Files/TimeLine/TimeLine.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "Files/Object/Object_Class.h"
#include "Platform/MemoryManager.h"

// Holds time lines as two parallel arrays, moment times and entries, where an entry is either a
// tagged script id or an owned CEvent. LoadFromData builds the events from the game file through
// the load hook, and Prepare then passes each one to the prepare hook. AddMoment inserts by time,
// and the two binary searches rely on ascending times. While a moment runs, between
// TimeLine_MomentBegin and TimeLine_MomentEnd, dropped events and released time lines are only
// queued; the outermost end frees them.
bool (*g_pfnTimeLineEventLoad)(CEvent* event, const uint8_t* file, size_t fileSize, size_t offset) = nullptr;
bool (*g_pfnTimeLineEventPrepare)(CEvent* event) = nullptr;
// Prepare sets this pair before it calls the prepare hook; the number is the moment's time.
int32_t g_TimeLineEventType = 0;
int32_t g_TimeLineEventNumber = 0;

namespace {

// Puts the value together byte by byte, lowest first, so neither the alignment nor the host's byte
// order matters.
uint32_t ReadU32(const uint8_t* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// Moments running now, and what was dropped while they ran.
int g_runningMoments = 0;
// Both lists own what they hold. They are filled only while g_runningMoments is above zero.
std::vector<CEvent*> g_keptEvents;
std::vector<CTimeLine*> g_keptTimeLines;

void DropEntry(uintptr_t entry) {
    if (entry && !CTimeLine::IsScriptEntry(entry)) {
        // A moment may clear its own time line: freeing its event at once would free the code
        // record the moment still runs (its statics were lost), so it is freed when it returns.
        if (g_runningMoments > 0) {
            g_keptEvents.push_back(reinterpret_cast<CEvent*>(entry));
        } else {
            delete reinterpret_cast<CEvent*>(entry);
        }
    }
}

}  // namespace

// ---- time list ------------------------------------------------------------------------------

void cARRAY_STRUCTURE::SetLength(int32_t n) {
    if (n <= 0) {
        MemoryManager_Free(values);
        values = nullptr;
        count = 0;
        return;
    }
    auto* grown = static_cast<int32_t*>(MemoryManager_Realloc(values, (size_t)n * sizeof(int32_t), "Files/TimeLine/TimeLine", 1));
    if (!grown) {
        // values and count are still unchanged here, because the result went into a local first.
        throw std::bad_alloc();
    }
    values = grown;
    count = n;
}

void cARRAY_STRUCTURE::Insert(int32_t i, int32_t value) {
    int32_t old = count;
    SetLength(old + 1);
    // Opens the gap from the back: inserting 20 at 1 into 10, 30 moves one value and gives 10, 20,
    // 30. i may equal the old count, which appends.
    std::memmove(values + i + 1, values + i, (size_t)(old - i) * sizeof(int32_t));
    values[i] = value;
}

// ---- CTimeLine ------------------------------------------------------------------------------

CTimeLine::~CTimeLine() {
    Clear();
    MemoryManager_Free(m_events);
}

void CTimeLine::GrowEvents(int32_t n) {
    if (n <= m_capacity) {
        return;
    }
    int32_t cap = m_capacity ? m_capacity : 4;
    // Doubles from 4, so a request for 9 gives 16.
    while (cap < n) {
        cap *= 2;
    }
    auto* grown = static_cast<uintptr_t*>(MemoryManager_Realloc(m_events, (size_t)cap * sizeof(uintptr_t), "Files/TimeLine/TimeLine", 2));
    if (!grown) {
        throw std::bad_alloc();
    }
    m_events = grown;
    m_capacity = cap;
}

// Keeps the m_events buffer and its capacity for the next fill, while the time list is released.
// Zeroing the entries makes sure that no event is dropped twice.
void CTimeLine::Clear() {
    for (int32_t i = 0; i < m_count; ++i) {
        if (IsScriptEntry(m_events[i])) {
            m_events[i] = 0;
        }
        DropEntry(m_events[i]);
        m_events[i] = 0;
    }
    m_count = 0;
    m_times.SetLength(0);
}

bool CTimeLine::LoadFromData(const uint8_t* file, size_t fileSize, size_t entryOffset) {
    // Comes before the checks, so a refused entry leaves the time line empty.
    Clear();
    // An entry (or a moment list) running past the end of the file is refused: its moments would
    // be read from outside the image.
    if (!file || entryOffset > fileSize || fileSize - entryOffset < 8) {
        return false;
    }
    uint32_t n = ReadU32(file + entryOffset + 4);
    // Each moment takes 8 bytes, a time and an event offset. In 32 bits n = 0x20000000 would
    // multiply to 0 and pass.
    if ((uint64_t)n * 8 > fileSize - entryOffset - 8) {
        return false;
    }
    GrowEvents((int32_t)n);
    m_times.SetLength((int32_t)n);
    for (uint32_t k = 0; k < n; ++k) {
        const uint8_t* m = file + entryOffset + 8 + 8 * (size_t)k;
        m_times.values[k] = (int32_t)ReadU32(m);
        uint32_t eventOffset = ReadU32(m + 4);
        CEvent* event = new CEvent();
        // Offset 0 means no event data: the moment still gets an event, as constructed.
        if (eventOffset != 0 && g_pfnTimeLineEventLoad) {
            g_pfnTimeLineEventLoad(event, file, fileSize, eventOffset);
        }
        m_events[k] = reinterpret_cast<uintptr_t>(event);
        // Raised one by one so that Clear, should a later allocation throw, sees only entries
        // already filled.
        m_count = (int32_t)k + 1;
    }
    return true;
}

bool CTimeLine::Prepare() {
    g_TimeLineEventType = TIMELINE_EVENT_TYPE;
    for (int32_t i = 0; i < m_count; ++i) {
        g_TimeLineEventNumber = m_times.values[i];
        uintptr_t e = m_events[i];
        // Script entries have nothing to prepare, and without a hook every event passes. The first
        // refusal ends the walk.
        if (e && !IsScriptEntry(e) && g_pfnTimeLineEventPrepare &&
            !g_pfnTimeLineEventPrepare(reinterpret_cast<CEvent*>(e))) {
            return false;
        }
    }
    return true;
}

int CTimeLine::AddMoment(int32_t time, int32_t scriptId) {
    // Searches from the end, so adding moments in ascending order takes one comparison each. For
    // time 20 in 10, 30 it stops at index 0 and inserts at 1.
    int i = m_count - 1;
    while (i >= 0 && m_times.values[i] > time) {
        --i;
    }
    if (i >= 0 && m_times.values[i] == time) {
        // A time already present keeps its entry; scriptId is not used. SetMomentScript is the
        // call that replaces it.
        return i;
    }
    int at = i + 1;
    // Both arrays get their room before any entry moves, so a failed allocation leaves times and
    // entries in step.
    GrowEvents(m_count + 1);
    m_times.Insert(at, time);
    std::memmove(m_events + at + 1, m_events + at, (size_t)(m_count - at) * sizeof(uintptr_t));
    m_events[at] = TagScript(scriptId);
    ++m_count;
    return at;
}

void CTimeLine::SetMomentScript(int32_t time, int32_t scriptId) {
    int i = FindMoment(time);
    if (i < 0) {
        return;
    }
    DropEntry(m_events[i]);
    m_events[i] = TagScript(scriptId);
}

void CTimeLine::RemoveMoment(int32_t time) {
    if (m_count == 0) {
        return;
    }
    int i = FirstMomentAtOrAfter(time);
    // The search gives m_count when every moment is earlier; stepping back to the last one keeps
    // the comparison below inside the array.
    if (i >= m_count) {
        i = m_count - 1;
    }
    if (m_times.values[i] != time) {
        return;
    }
    DropEntry(m_events[i]);
    // Both shifts must come before SetLength, which cuts off the last time they still read.
    std::memmove(m_events + i, m_events + i + 1, (size_t)(m_count - i - 1) * sizeof(uintptr_t));
    std::memmove(m_times.values + i, m_times.values + i + 1, (size_t)(m_count - i - 1) * sizeof(int32_t));
    --m_count;
    m_times.SetLength(m_count);
}

// Scans every moment, so unlike the searches below it does not need ascending times.
int CTimeLine::FindMoment(int32_t time) const {
    for (int32_t i = 0; i < m_count; ++i) {
        if (m_times.values[i] == time) {
            return i;
        }
    }
    return -1;
}

// For times 10, 20, 30 and x = 15 the range narrows from 0..2 to 0..1 to 1..1 and gives 1. The
// result is m_count when x lies after the last moment, and 0 for an empty list.
int CTimeLine::FirstMomentAtOrAfter(double x) const {
    if (m_count == 0) {
        return 0;
    }
    if (x > m_times.values[m_count - 1]) {
        return m_count;
    }
    int lo = 0, hi = m_count - 1;
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (m_times.values[mid] >= x) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return lo;
}

int CTimeLine::LastMomentAtOrBefore(double x) const {
    if (m_count == 0 || x < m_times.values[0]) {
        return -1;
    }
    int lo = 0, hi = m_count - 1;
    while (lo < hi) {
        // Rounds up because lo = mid must advance: with lo = 1 and hi = 2, rounding down would
        // pick 1 forever.
        int mid = (lo + hi + 1) / 2;
        if (m_times.values[mid] <= x) {
            lo = mid;
        } else {
            hi = mid - 1;
        }
    }
    return lo;
}

uintptr_t CTimeLine::GetMomentEvent(int i) const { return i >= 0 && i < m_count ? m_events[i] : 0; }
// 0 is also a valid time, so the result alone does not tell whether i was in range.
int32_t CTimeLine::GetMomentTime(int i) const { return i >= 0 && i < m_count ? m_times.values[i] : 0; }

// ---- moments running ------------------------------------------------------------------------

void TimeLine_MomentBegin() {
    // A count, not a flag, since moments can nest.
    ++g_runningMoments;
}

void TimeLine_MomentEnd() {
    // An end without a begin is ignored, and an inner end only counts down.
    if (g_runningMoments <= 0 || --g_runningMoments > 0) {
        return;
    }
    std::vector<CTimeLine*> timeLines;
    // Swapped into a local so that anything queued during the deletes cannot disturb the loop. The
    // count is already 0, so these destructors free their events directly.
    timeLines.swap(g_keptTimeLines);
    for (CTimeLine* t : timeLines) {
        delete t;
    }
    std::vector<CEvent*> events;
    events.swap(g_keptEvents);
    for (CEvent* e : events) {
        delete e;
    }
}

// Takes ownership: the caller must not release the same time line again, even while it is only
// queued.
void TimeLine_Release(CTimeLine* timeLine) {
    if (!timeLine) {
        return;
    }
    // A moment may delete the time line it belongs to: the stepping still reads it after the
    // moment (a freed one would be read after its free), so it is freed once the moment returns.
    if (g_runningMoments > 0) {
        g_keptTimeLines.push_back(timeLine);
    } else {
        delete timeLine;
    }
}
