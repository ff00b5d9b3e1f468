// The frame profiler: a call tree of timed markers (built-ins, code entries, engine stages) with
// call counts and microseconds, frame and step totals, and a text dump written every interval
// seconds and at the end of the game (the "-profiledump" option). Main thread only.
//
// Every measured region tests g_ProfilerRunning before Push/Pop, StepBegin/StepEnd.
#pragma once

#include <cstdint>

class DebugBuffer;

// Marker categories (top 4 bits of a marker key).
constexpr int PROFILER_CATEGORY_BUILTIN = 0;
constexpr int PROFILER_CATEGORY_CODE = 1;
constexpr int PROFILER_CATEGORY_ENGINE = 6;

// Engine marker ids (positions in ProfilerMarkerNames).
enum ProfilerMarker : int {
    PROFILER_HANDLE_COLLISION = 0,
    PROFILER_COLLISION_INSTANCE = 1,
    PROFILER_COMPUTE_BOUNDING_BOX = 2,
    PROFILER_PRECISE_COLLISION = 3,
    PROFILER_HANDLE_STEP = 4,
    PROFILER_HANDLE_INSTANCE_MOVEMENT = 5,
    PROFILER_PHYSICS_WORLD_UPDATE = 6,
    PROFILER_UPDATE_ACTIVE_LISTS = 7,
    PROFILER_HANDLE_ALARM = 8,
    PROFILER_HANDLE_MOUSE = 9,
    PROFILER_HANDLE_OTHER = 10,
    PROFILER_PARTICLE_UPDATE = 11,
    PROFILER_DRAW_ROOM = 12,
    PROFILER_DRAW_THE_ROOM = 13,
    PROFILER_GRAPHICS_FLUSH = 14,
    PROFILER_SPRITE_DRAW = 15,
    PROFILER_SPRITE_DRAW_SIMPLE = 16,
    PROFILER_SOUND_TICK = 17,
    PROFILER_PROCESS_MESSAGES = 18,
    PROFILER_MAINLOOP_PROCESS = 19,
    PROFILER_ROOM_SPEED_SYNC = 20,
    PROFILER_DO_A_STEP = 21,
    PROFILER_ROUND_TRIP = 22,
    PROFILER_PROFILE_CODE = 23,
    PROFILER_TICK_DEBUGGER = 24,
    PROFILER_START_FRAME = 25,
    PROFILER_END_FRAME = 26,
    PROFILER_MARKER_COUNT = 27,
};
extern const char* const ProfilerMarkerNames[PROFILER_MARKER_COUNT];

// Set at the first frame begin of an enabled profiler; stays set.
extern bool g_ProfilerRunning;
// The previous frame's profiler overhead in microseconds (the frame timing subtracts it).
extern uint64_t g_ProfilerPreviousOverhead;

struct ProfilerNode {
    uint32_t key;         // marker key; 0 for the root
    uint64_t calls;       // completed pushes
    uint64_t total;       // microseconds inside, nested markers included, overhead excluded
    int32_t firstChild;   // node index, -1 none
    int32_t nextSibling;  // node index, -1 none
};

class Profiler {
public:
    // fileName: the dump file (none: idle for the whole run); interval in seconds (0: only at end).
    static void Init(const char* fileName, int interval);
    static void Shutdown();
    static void FrameBegin();
    static void FrameEnd();
    static void StepBegin();
    static void StepEnd();
    static void Push(int category, int id);
    static void Pop();
    static void DumpAtEnd();
    // Writes the dump now; false when the file did not open.
    static bool WriteDump();

    // The debugger's switches. Enabling an uninitialised profiler initialises it without a dump
    // file; switching it off or pausing it clears the running flag (the next frame begin sets
    // it again while it is enabled and not paused).
    static void SetEnabled(bool on);
    static void SetPaused(bool on);
    static bool IsPaused();
    // Appends what was collected since the previous call and starts a new collection (the
    // totals that the dump file reports are kept). Paused, idle, or no frame finished since the
    // previous call: s32 0 only. Otherwise:
    //   s32 node count n (> 0), u32 frames, u64 frame microseconds, u64 step microseconds,
    //   then n nodes in tree order (a parent before its children):
    //   u32 marker key, s32 parent (index in this list, -1 at the top), u64 calls, u64
    //   microseconds, the marker's name as u32 (length + 1), the text and a zero byte.
    static void WriteToBuffer(DebugBuffer& b);

    // Inspection (tests and the debugger).
    static bool IsInitialised();
    static bool IsEnabled();
    static int NodeCount();
    static const ProfilerNode* Node(int index);
    static int FrameCount();
    static int StackDepth();
};

// A marker open for a scope while the profiler runs (an engine stage by default; a built-in or
// a code entry with their categories); closed on every way out of the scope, an exception
// included. One byte test when the profiler is idle.
class ProfilerMarkerScope {
public:
    explicit ProfilerMarkerScope(int id, int category = PROFILER_CATEGORY_ENGINE) : m_on(g_ProfilerRunning)
    {
        if (m_on) Profiler::Push(category, id);
    }
    ~ProfilerMarkerScope()
    {
        if (m_on) Profiler::Pop();
    }
    ProfilerMarkerScope(const ProfilerMarkerScope&) = delete;
    ProfilerMarkerScope& operator=(const ProfilerMarkerScope&) = delete;

private:
    bool m_on;  // pushed at the start of the scope
};

// Pops when the running flag is set (clean-up paths of exceptions).
void Profiler_LeaveIfEnabled();
// The data file's path named in the dump's first line (start-up sets it).
void Profiler_SetDataFilePath(const char* path);
// Replaces the microsecond clock (tests); null restores Timing_Microseconds.
void Profiler_SetClock(uint64_t (*clock)());
