// The frame profiler and its text dump.
#include "Files/Debug/Profiler.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/VM.h"
#include "Files/Debug/Debugger_Buffer.h"
#include "Files/IO/LoadSave.h"
#include "Files/Script/Script_Main.h"
#include "Platform/Console.h"
#include "Platform/Timing.h"

// Indexed by marker id, so the order must follow the ids. A list shorter than
// PROFILER_MARKER_COUNT would leave null names at its end, which MarkerName does not check for.
const char* const ProfilerMarkerNames[PROFILER_MARKER_COUNT] = {
    "HandleCollision", "Collision_Instance", "Compute_BoundingBox", "PreciseCollision", "HandleStep",
    "HandleInstanceMovement", "PhysicsWorldUpdate", "UpdateActiveLists", "HandleAlarm", "HandleMouse",
    "HandleOther", "ParticleSystem_UpdateAll", "DrawRoom", "DrawTheRoom", "GraphicsFlush", "SpriteDraw",
    "SpriteDrawSimple", "SoundTick", "ProcessMessages", "Mainloop_Process", "RoomSpeedSync", "DoAStep",
    "RoundTrip", "ProfileCode", "TickDebugger", "Start_Frame", "End_Frame",
};

// Set by FrameBegin when a frame is measured and cleared at once by pausing or disabling; it stays
// set between frames.
bool g_ProfilerRunning = false;
// Overhead gathered during the frame before, saved by FrameBegin just before it resets the running
// sum.
uint64_t g_ProfilerPreviousOverhead = 0;

namespace {

// An open marker. The node is held by index because the node vector may move when it grows.
struct StackEntry {
    int category;
    int id;
    int32_t node;
    uint64_t start;  // overhead-corrected clock
};

// Everything one profiling session gathers. Push and Pop build a tree of markers whose calls and
// times add up over all frames; WriteDump prints these sums, and WriteToBuffer sends what was
// added since the last send. Node 0 is the root and stands for no marker.
struct State {
    uint64_t overhead = 0;
    std::vector<StackEntry> stack;
    std::vector<ProfilerNode> nodes;
    bool initialised = false;
    bool enabled = false;
    bool dumping = false;
    bool paused = false;
    // What the debugger was last sent: per node its calls and total, and the frame figures.
    std::vector<std::pair<uint64_t, uint64_t>> sentNodes;
    int32_t sentFrames = 0;
    uint64_t sentFrameTotal = 0;
    uint64_t sentStepTotal = 0;
    std::string fileName;
    // 0 until the first measured frame with a dump interval.
    uint64_t lastDump = 0;
    std::vector<std::string> codeNames;
    bool codeNamesBuilt = false;
    int32_t interval = 0;
    int32_t frameCount = 0;
    int32_t builtinCount = 0;
    int32_t codeCount = 0;
    uint64_t frameStart = 0;
    uint64_t frameTotal = 0;
    uint64_t elapsed = 0;
    uint64_t stepStart = 0;
    uint64_t stepTotal = 0;
    int32_t lastStepTime = 0;
    // The innermost open marker's node, under which the next Push looks for its child; 0 when none
    // is open.
    int32_t currentNode = 0;
};
State g_state;
// This and the clock lie outside State, so the reset in Init and Shutdown leaves them alone.
std::string g_dataFilePath;
uint64_t (*g_clock)() = nullptr;

// Microseconds. A clock set through Profiler_SetClock has to use the same unit, since the dump
// converts to milliseconds.
uint64_t Now() { return g_clock ? g_clock() : (uint64_t)Timing_Microseconds(); }

// Category in the top 4 bits, id in the low 28: category 2 with id 5 gives 0x20000005. MarkerName
// splits it again.
uint32_t KeyOf(int category, int id) { return ((uint32_t)category << 28) | ((uint32_t)id & 0x0FFFFFFFu); }

// Searches only the children of the current node, so one marker called from two places gets two
// nodes. New children go to the end of the sibling list, which keeps them in order of first call.
int32_t FindOrAddNode(int category, int id) {
    uint32_t key = KeyOf(category, id);
    int32_t last = -1;
    for (int32_t c = g_state.nodes[g_state.currentNode].firstChild; c >= 0; c = g_state.nodes[c].nextSibling) {
        if (g_state.nodes[c].key == key) {
            return c;
        }
        last = c;
    }
    // Growing may move the nodes, which is why they link to each other by index and not by
    // pointer.
    if (g_state.nodes.size() + 1 >= g_state.nodes.capacity()) {
        g_state.nodes.reserve(g_state.nodes.capacity() * 2);
    }
    int32_t index = (int32_t)g_state.nodes.size();
    // -1 ends both the child list and the sibling list.
    g_state.nodes.push_back(ProfilerNode{key, 0, 0, -1, -1});
    if (last < 0) {
        g_state.nodes[g_state.currentNode].firstChild = index;
    } else {
        g_state.nodes[last].nextSibling = index;
    }
    return index;
}

// The attribute lets the compiler check the arguments against the format.
void Line(FILE* f, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Writes one line and adds the line end. Text beyond 1022 characters is cut.
void Line(FILE* f, const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, 1023, format, args);
    va_end(args);
    std::fputs(buffer, f);
    std::fputc('\n', f);
}

void BuildCodeNames() {
    if (g_state.codeNamesBuilt) {
        return;
    }
    // Built once per session; Init resets the flag together with the rest of the state.
    g_state.codeNamesBuilt = true;
    // Runs are marked by the code index of their record (the CODE entry they run), so the names
    // are kept by that index.
    int n = std::min(Code_Count(), g_state.codeCount);
    g_state.codeNames.clear();
    for (int i = 0; i < n; ++i) {
        CCode* code = Code_Get(i);
        if (!code || !code->m_name || code->m_codeIndex < 0) continue;
        const size_t index = static_cast<size_t>(code->m_codeIndex);
        // Code indexes may leave gaps. The resize fills them with empty strings, which MarkerName
        // treats as having no name.
        if (index >= g_state.codeNames.size()) g_state.codeNames.resize(index + 1);
        g_state.codeNames[index] = code->m_name;
    }
}

std::string MarkerName(uint32_t key) {
    int category = (int)(key >> 28);
    // The mask keeps id from being negative, so the lookups below need only an upper bound.
    int id = (int)(key & 0x0FFFFFFFu);
    char buffer[300];
    if (category == PROFILER_CATEGORY_ENGINE) {
        const char* name = id < PROFILER_MARKER_COUNT ? ProfilerMarkerNames[id] : "<?>";
        // The brackets set engine markers apart from code and built-in functions.
        std::snprintf(buffer, sizeof(buffer), "[%.255s]", name);
        return buffer;
    }
    if (category == PROFILER_CATEGORY_CODE) {
        if (id < (int)g_state.codeNames.size() && !g_state.codeNames[id].empty()) {
            return g_state.codeNames[id];
        }
        // Records that are not in the code table (events, scripts): the name of the CODE entry,
        // from the compiled code or the bytecode.
        if (const CompiledScriptEntry* entry = CompiledCode_Entry(id); entry && entry->name) {
            return entry->name;
        }
        if (const VMProgram* program = VM_Program(id); program && program->name) {
            return program->name;
        }
        return "<?>";
    }
    if (category == PROFILER_CATEGORY_BUILTIN && id < Function_Count()) {
        if (BuiltinFunction* f = Function_Entry(id); f && f->name) {
            return f->name;
        }
    }
    return "<?>";
}

}  // namespace

void Profiler_SetClock(uint64_t (*clock)()) { g_clock = clock; }
void Profiler_SetDataFilePath(const char* path) { g_dataFilePath = path ? path : ""; }

// Drops all earlier figures. With a file name measuring is enabled at once; without one it waits
// for SetEnabled.
void Profiler::Init(const char* fileName, int interval) {
    g_state = State();
    g_state.initialised = true;
    g_state.dumping = fileName && fileName[0];
    g_state.interval = interval;
    g_state.stack.reserve(10);
    g_state.builtinCount = Function_Count();
    g_state.codeCount = Code_Count();
    g_state.nodes.reserve(128);
    // The root must exist before the first Push, which reads the current node's child list.
    g_state.nodes.push_back(ProfilerNode{0, 0, 0, -1, -1});
    g_state.currentNode = 0;
    g_ProfilerRunning = false;
    if (g_state.dumping) {
        g_state.enabled = true;
        std::string name = fileName;
        // A bare name goes to the save directory; a name with a slash or backslash is used as
        // given.
        if (name.find('/') == std::string::npos && name.find('\\') == std::string::npos) {
            std::string resolved;
            LoadSave_ResolveSavePath(resolved, fileName);
            // If no usable path comes back, the name stays as it was passed.
            if (!resolved.empty() && resolved.size() < 1024) {
                name = resolved;
            }
        }
        g_state.fileName = name;
    }
}

// Writes nothing: the file name and the sums are lost here, so DumpAtEnd has to come first.
void Profiler::Shutdown() {
    if (!g_state.initialised) {
        return;
    }
    g_state = State();
}

void Profiler::FrameBegin() {
    if (!g_state.enabled || g_state.paused) {
        g_ProfilerRunning = false;
        // Makes the first frame after a pause start afresh, so the paused time is not added to
        // elapsed.
        g_state.frameStart = 0;
        return;
    }
    if (!g_ProfilerRunning) VM_DropKeptCallees();  // each call from now on opens its marker
    g_ProfilerRunning = true;
    g_ProfilerPreviousOverhead = g_state.overhead;
    g_state.overhead = 0;
    // Markers left open by the last frame are dropped here. The nodes stay, so their sums run on
    // across frames.
    g_state.stack.clear();
    g_state.currentNode = 0;
    uint64_t now = Now();
    if (g_state.frameStart) {
        g_state.elapsed += now - g_state.frameStart;
    }
    g_state.frameStart = now;
}

void Profiler::FrameEnd() {
    if (!g_ProfilerRunning || !g_state.initialised) {
        return;
    }
    ++g_state.frameCount;
    uint64_t t = Now();
    // Time spent inside Push is taken out: a frame from 1000 to 17000 with 200 of overhead adds
    // 15800.
    g_state.frameTotal += t - g_state.overhead - g_state.frameStart;
    if (g_state.dumping && g_state.interval > 0) {
        // The first measured frame only starts the interval. After that a dump follows once more
        // than interval seconds have passed: with 5, more than 5000000 microseconds.
        if (g_state.lastDump == 0) {
            g_state.lastDump = t;
        } else if (t - g_state.lastDump > (uint64_t)g_state.interval * 1000000u) {
            WriteDump();
            g_state.lastDump = t;
        }
    }
}

void Profiler::StepBegin() {
    // Overhead so far is subtracted here and the later sum in StepEnd, so only what was added in
    // between is deducted. Starting at 5000 with 100 and ending at 9000 with 300 gives 8700 - 4900
    // = 3800.
    g_state.stepStart = Now() - g_state.overhead;
    g_state.lastStepTime = 0;
    Push(PROFILER_CATEGORY_ENGINE, PROFILER_DO_A_STEP);
}

void Profiler::StepEnd() {
    Pop();
    uint64_t d = Now() - g_state.overhead - g_state.stepStart;
    g_state.stepTotal += d;
    g_state.lastStepTime = (int32_t)d;
}

void Profiler::Push(int category, int id) {
    if (!g_state.initialised) {
        return;
    }
    uint64_t t0 = Now();
    int32_t node = FindOrAddNode(category, id);
    g_state.currentNode = node;
    // The start is taken with the overhead before this call, so the lookup time added below is
    // later deducted from this marker as well as from those around it.
    g_state.stack.push_back(StackEntry{category, id, node, t0 - g_state.overhead});
    g_state.overhead += Now() - t0;
}

void Profiler::Pop() {
    uint64_t t = Now();
    // FrameBegin may have cleared the stack while markers were open, so a Pop without an entry is
    // ignored.
    if (g_state.stack.empty()) {
        return;
    }
    StackEntry e = g_state.stack.back();
    g_state.stack.pop_back();
    uint32_t d = (uint32_t)(t - g_state.overhead - e.start);
    g_state.nodes[e.node].calls += 1;
    // Time of the markers called inside is included, since only overhead is subtracted.
    g_state.nodes[e.node].total += d;
    g_state.currentNode = g_state.stack.empty() ? 0 : g_state.stack.back().node;
}

void Profiler_LeaveIfEnabled() {
    // After a pause in mid-frame nothing is popped; FrameBegin clears what is left on the stack.
    if (g_ProfilerRunning) {
        Profiler::Pop();
    }
}

// Covers the whole session so far and replaces the previous dump.
bool Profiler::WriteDump() {
    FILE* f = File_OpenUTF8(g_state.fileName.c_str(), "w");
    DebugConsole_Printf("Dumping profile data to %s\n", g_state.fileName.c_str());
    if (!f) {
        DebugConsole_Printf("...FAILED to open file\n");
        return false;
    }
    BuildCodeNames();
    struct Merged {
        uint32_t key;
        uint64_t calls;
        uint64_t total;
    };
    // The file lists each marker once, so nodes with the same key under different parents are
    // added together.
    std::map<uint32_t, Merged> byKey;
    // Starts at 1 to leave out the root.
    for (size_t i = 1; i < g_state.nodes.size(); ++i) {
        const ProfilerNode& n = g_state.nodes[i];
        Merged& m = byKey.try_emplace(n.key, Merged{n.key, 0, 0}).first->second;
        m.calls += n.calls;
        m.total += n.total;
    }
    std::vector<Merged> merged;
    for (auto& [key, m] : byKey) {
        merged.push_back(m);
    }
    // Longest total first. The map delivers the markers in key order and the stable sort keeps
    // that order between equal totals.
    std::stable_sort(merged.begin(), merged.end(), [](const Merged& a, const Merged& b) { return a.total > b.total; });

    const double frames = (double)g_state.frameCount;
    auto perFrame = [&](double v) { return v / frames; };
    // The title's own line end and the writer's leave an empty line under it.
    Line(f, "%s (%s)\n", g_dataFilePath.c_str(), "Win32");
    Line(f, "%-30s %d", "Frame Count:", g_state.frameCount);
    Line(f, "%-30s %d", "Frame total ms:", (int)(g_state.frameTotal / 1000));
    Line(f, "%-30s %.2f", "Average frame time(ms):", perFrame((double)g_state.frameTotal / 1000.0));
    Line(f, "%-30s %.2f", "Average step time(ms):", perFrame((double)g_state.stepTotal / 1000.0));
    Line(f, "%s", "");
    Line(f, "%-50s %-12s %-12s %s", "CALL", "MS/FRAME", "MS/CALL", "CALLS/FRAME");
    for (const Merged& m : merged) {
        // Totals are microseconds. 30000 over 10 frames and 60 calls prints 3.000 ms per frame,
        // 0.500 ms per call and 6.000 calls per frame.
        float msFrame = (float)(perFrame((double)m.total) * 0.001);
        float msCall = (float)((double)m.total / (double)m.calls * 0.001);
        float callsFrame = (float)perFrame((double)m.calls);
        Line(f, "%-50s %-12.3f %-12.3f %.3f", MarkerName(m.key).c_str(), msFrame, msCall, callsFrame);
    }
    std::fclose(f);
    return true;
}

// With an interval of 0 FrameEnd never dumps, so the file is written only here or by a direct
// WriteDump.
void Profiler::DumpAtEnd() {
    if (g_state.initialised && g_state.dumping && !g_state.fileName.empty()) {
        WriteDump();
    }
}

bool Profiler::IsInitialised() { return g_state.initialised; }
bool Profiler::IsEnabled() { return g_state.enabled; }
int Profiler::NodeCount() { return (int)g_state.nodes.size(); }
// The pointer holds only until a Push adds a node or the state is reset. Index 0 is the root.
const ProfilerNode* Profiler::Node(int index) {
    return index >= 0 && index < (int)g_state.nodes.size() ? &g_state.nodes[index] : nullptr;
}
int Profiler::FrameCount() { return g_state.frameCount; }
int Profiler::StackDepth() { return (int)g_state.stack.size(); }

void Profiler::SetEnabled(bool on) {
    if (on && !g_state.initialised) {
        // Init replaces the whole state, so a pause set beforehand is carried over by hand.
        const bool paused = g_state.paused;
        Init(nullptr, 0);
        g_state.paused = paused;
    }
    g_state.enabled = on && g_state.initialised;
    if (!on) {
        // Disabling stops at once but keeps the sums; enabling takes effect at the next
        // FrameBegin.
        g_ProfilerRunning = false;
    }
}

// Ending a pause does not resume in mid-frame: the next FrameBegin sets g_ProfilerRunning again.
void Profiler::SetPaused(bool on) {
    g_state.paused = on;
    if (on) {
        g_ProfilerRunning = false;
    }
}

bool Profiler::IsPaused() { return g_state.paused; }

void Profiler::WriteToBuffer(DebugBuffer& b) {
    if (!g_state.initialised || g_state.paused || g_state.frameCount == g_state.sentFrames || g_state.nodes.size() < 2) {
        // A node count of 0 is the whole message. The sent figures stay untouched, so whatever is
        // held back goes out with a later send.
        b.S32(0);
        return;
    }
    BuildCodeNames();
    // Tree order from the root's children down, so that every parent precedes its children.
    std::vector<int32_t> order;
    // Positions in order, not node indexes, with -1 for a child of the root. If A and B are top
    // markers and C lies under A, the list is A, B, C with parents -1, -1, 0.
    std::vector<int32_t> parentOf;
    std::vector<int32_t> listIndex(g_state.nodes.size(), -1);
    std::vector<std::pair<int32_t, int32_t>> pending;  // {node, parent node}
    for (int32_t c = g_state.nodes[0].firstChild; c >= 0; c = g_state.nodes[c].nextSibling) {
        pending.emplace_back(c, 0);
    }
    for (size_t k = 0; k < pending.size(); ++k) {
        // A copy, not a reference, because the emplace_back below may move the vector.
        const auto [node, parent] = pending[k];
        listIndex[node] = static_cast<int32_t>(order.size());
        order.push_back(node);
        parentOf.push_back(parent == 0 ? -1 : listIndex[parent]);
        for (int32_t c = g_state.nodes[node].firstChild; c >= 0; c = g_state.nodes[c].nextSibling) {
            pending.emplace_back(c, node);
        }
    }
    // Nodes are only ever appended during a session, so the old entries still match and new nodes
    // start with nothing sent.
    g_state.sentNodes.resize(g_state.nodes.size(), {0, 0});
    b.S32(static_cast<int32_t>(order.size()));
    b.U32(static_cast<uint32_t>(g_state.frameCount - g_state.sentFrames));
    b.U64(g_state.frameTotal - g_state.sentFrameTotal);
    b.U64(g_state.stepTotal - g_state.sentStepTotal);
    for (size_t k = 0; k < order.size(); ++k) {
        const ProfilerNode& n = g_state.nodes[order[k]];
        auto& sent = g_state.sentNodes[order[k]];
        b.U32(n.key);
        b.S32(parentOf[k]);
        // Only the increase goes out: with 50 calls already sent and 65 now, 15 is written.
        b.U64(n.calls - sent.first);
        b.U64(n.total - sent.second);
        const std::string name = MarkerName(n.key);
        // The length counts the closing zero byte, which is written too.
        b.U32(static_cast<uint32_t>(name.size() + 1));
        b.Bytes(name.c_str(), name.size() + 1);
        sent = {n.calls, n.total};
    }
    g_state.sentFrames = g_state.frameCount;
    g_state.sentFrameTotal = g_state.frameTotal;
    g_state.sentStepTotal = g_state.stepTotal;
}
