// Time sources, their built-ins and the game-speed record.
#include "Files/Function/Function_TimeSource.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Files/Code/Array.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/GC.h"
#include "Files/Object/Object_Instance.h"
#include "Platform/Console.h"
#include "Platform/Timing.h"

namespace {

// The roots of three trees of sources, held at the position that is also their index. Roots 0 and
// 2 collect clock time from TimeSource_AddClockTime, while root 1 is given the frame's delta in
// UpdateRootTimeSources. Sources made by call_later hang under root 2, apart from those
// TimeSource_Find can reach. The pointers are null before TimeSource_Init and after
// TimeSource_Shutdown.
CTimeSource* g_roots[3] = {nullptr, nullptr, nullptr};
// One counter serves the three trees, so an index names at most one source among them. It moves on
// only when a source has been allocated and returns to 0 only in TimeSource_Init, so the index of
// a destroyed source is not handed out again before that.
int32_t g_nextIndex = 0;

// 2^63 - 1024, the largest double below 2^63 and so the largest period that converts to int64_t
// without overflow.
constexpr int64_t PERIOD_MAX = 0x7FFFFFFFFFFFFC00LL;

// Clears a flag when the scope ends, also when a callback throws.
struct RunningFlag {
    bool& flag;
    explicit RunningFlag(bool& f) : flag(f) { flag = true; }
    ~RunningFlag() { flag = false; }
};

// Must hold before a CTimeSource is cast to CConfigurableTimeSource: the three roots are of other
// classes and have no period, callback or mark.
bool IsConfigurable(const CTimeSource* s) {
    return s->m_type == TIMESOURCE_TYPE_CONFIGURABLE || s->m_type == TIMESOURCE_TYPE_SELF_DESTRUCTING;
}

// Hides a source that waits to be purged, so scripts can't start, reconfigure or add children to
// something about to be deleted. Roots carry no mark and are returned as they are.
CTimeSource* FindUnmarked(CTimeSource* root, int32_t index) {
    if (!root) {
        return nullptr;
    }
    CTimeSource* s = root->FindByIndex(index);
    if (s && IsConfigurable(s) && static_cast<CConfigurableTimeSource*>(s)->m_markedForDestroy) {
        return nullptr;
    }
    return s;
}

}  // namespace

// ---- collector proxy ------------------------------------------------------------------------

TSCallback_GCProxy::TSCallback_GCProxy(ZKObjectBase* held) : ZKObjectBase(0, VALUE_UNSET), m_held(held) {
    m_objectKind = OBJECT_KIND_CONTAINER;
    ZKObjectBase_Register(this);
}

// The held object is pushed only when the base class accepts the mark; on a refusal the walk stops
// here and the caller is told so.
bool TSCallback_GCProxy::Mark(uint32_t* bitmap, int limit) {
    if (!ZKObjectBase::Mark(bitmap, limit)) {
        return false;
    }
    if (m_held) {
        GC_PushToMarkStack(m_held, false);
    }
    return true;
}

void TSCallback_GCProxy::Free(bool keepMap) { FreeAndDelete(keepMap); }
void TSCallback_GCProxy::FreeDeferred(bool keepMap, GCDecrefList* decrefList) {
    FreeDeferredAndDelete(keepMap, decrefList);
}

// ---- CTimeSource ----------------------------------------------------------------------------

CTimeSource::~CTimeSource() {
    // The list is emptied before the first child is deleted, so m_children holds no pointer to a
    // freed child while the destructors run down the subtree.
    std::vector<CConfigurableTimeSource*> children;
    children.swap(m_children);
    for (CConfigurableTimeSource* c : children) {
        delete c;
    }
}

// A pointer that is neither this source nor a direct child is ignored. Grandchildren are not
// searched, so callers go through GetParent() to reach the right list.
void CTimeSource::RemoveChild(CTimeSource* child) {
    if (child == this) {
        std::vector<CConfigurableTimeSource*> children;
        children.swap(m_children);
        for (CConfigurableTimeSource* c : children) {
            delete c;
        }
        return;
    }
    auto it = std::find(m_children.begin(), m_children.end(), child);
    if (it != m_children.end()) {
        // Erased before the delete, so the list does not hold a dangling pointer while the child's
        // subtree is torn down.
        m_children.erase(it);
        delete child;
    }
}

// Adds up, since the clock may be fed more than once between two updates; TickChildren takes the
// sum and zeroes it.
void CTimeSource::AddTime(int64_t t) { m_timeGiven += t; }

bool CTimeSource::FindRunningCallback() {
    for (CConfigurableTimeSource* c : m_children) {
        if (c->FindRunningCallback()) {
            return true;
        }
    }
    return false;
}

void CTimeSource::MarkForDestroy() {
    for (CConfigurableTimeSource* c : m_children) {
        c->MarkForDestroy();
    }
}

// Used on the roots only. Below them CConfigurableTimeSource::AddTime does the recursion itself,
// so one call here reaches the whole tree. Time given while there are no children is dropped, not
// saved for a later child.
void CTimeSource::TickChildren() {
    int64_t t = m_timeGiven;
    m_timeGiven = 0;
    for (CConfigurableTimeSource* c : m_children) {
        c->AddTime(t);
    }
}

// The child pointer may already be freed, so it is only compared and not read through. The index
// is taken from the entry in the live list.
bool CTimeSource::IsChild(const CTimeSource* child, int32_t index) const {
    for (const CConfigurableTimeSource* c : m_children) {
        if (c == child && c->m_index == index) {
            return true;
        }
    }
    return false;
}

void CTimeSource::FireAndPurge() {
    // Callbacks may add or remove children: walk a copy and re-check membership (by pointer and
    // index, so that a new source made at a freed address is not taken for the old one).
    std::vector<std::pair<CConfigurableTimeSource*, int32_t>> copy;
    copy.reserve(m_children.size());
    for (CConfigurableTimeSource* c : m_children) {
        copy.emplace_back(c, c->m_index);
    }
    for (auto& [c, index] : copy) {
        // An earlier callback in this pass may have deleted this source; nothing may be read
        // through c until this check has passed.
        if (!IsChild(c, index)) {
            continue;
        }
        // Marked before its turn, for instance by a callback that ran earlier in this pass: it
        // goes without firing, and its destructor takes the subtree along.
        if (c->m_markedForDestroy) {
            RemoveChild(c);
            continue;
        }
        if (c->m_state == TIMESOURCE_STATE_ACTIVE) {
            bool elapsed = c->m_elapsed >= c->m_period;
            // Nearest expiry fires a frame early when less than half a frame is missing, taking
            // the next frame to be as long as this one. With a frame t of 16000 and 7000 left,
            // 7000 < 9000 fires now; with 9000 left, 9000 < 7000 fails and it waits. Frame units
            // count whole frames, so this does not apply to them.
            if (!elapsed && c->m_expiry == TIMESOURCE_EXPIRY_NEAREST && c->m_units == TIMESOURCE_UNITS_SECONDS) {
                int64_t r = c->m_period - c->m_elapsed;
                int64_t t = c->m_timeGiven;
                elapsed = r <= t && r < t - r;
            }
            if (elapsed) {
                c->OnPeriodElapsed();
            }
        }
        // The callback has run by now and may have changed the list, so membership is checked
        // again before c is used.
        if (!IsChild(c, index)) {
            continue;
        }
        // Children fire after their parent, even when the parent is not active. A child that the
        // parent's callback has just added is already in the copy made by this call, but it can't
        // fire yet: its elapsed time is 0 and a period is at least 1.
        c->FireAndPurge();
        // Takes out a source that marked itself in OnPeriodElapsed or was marked by a callback in
        // its subtree. Those callbacks have returned by this point, so the delete does not pull
        // the object from under a running call.
        if (IsChild(c, index) && c->m_markedForDestroy) {
            RemoveChild(c);
        }
    }
}

CTimeSource* CTimeSource::FindByIndex(int32_t index) {
    if (m_index == index) {
        return this;
    }
    for (CConfigurableTimeSource* c : m_children) {
        if (CTimeSource* s = c->FindByIndex(index)) {
            return s;
        }
    }
    return nullptr;
}

// SetOwnState does nothing on a plain root, so the walk can begin at any source. The state is
// forced on the descendants whatever they were in before.
void CTimeSource::SetState(int32_t state) {
    SetOwnState(state);
    for (CConfigurableTimeSource* c : m_children) {
        c->SetState(state);
    }
}

// Only active sources change, so initial and stopped ones in the subtree are not woken by a later
// Resume. A descendant that was already paused by itself can't be told apart and will resume with
// the rest.
void CTimeSource::Pause() {
    if (GetState() == TIMESOURCE_STATE_ACTIVE) {
        SetOwnState(TIMESOURCE_STATE_PAUSED);
    }
    for (CConfigurableTimeSource* c : m_children) {
        c->Pause();
    }
}

void CTimeSource::Resume() {
    if (GetState() == TIMESOURCE_STATE_PAUSED) {
        SetOwnState(TIMESOURCE_STATE_ACTIVE);
    }
    for (CConfigurableTimeSource* c : m_children) {
        c->Resume();
    }
}

void CTimeSource::Stop() {
    if (IsConfigurable(this)) {
        auto* self = static_cast<CConfigurableTimeSource*>(this);
        // A source that was not started stays initial. One that has used up its repetitions is
        // left as OnPeriodElapsed set it, with elapsed equal to the period, so its remaining time
        // still reads 0.
        if (self->m_state != TIMESOURCE_STATE_INITIAL && self->m_repsRemaining != 0) {
            self->m_state = TIMESOURCE_STATE_STOPPED;
            self->m_elapsed = 0;
        }
    }
    // The descendants are visited even when this source itself was left unchanged.
    for (CConfigurableTimeSource* c : m_children) {
        c->Stop();
    }
}

int CTimeSource::CountTree() const {
    int n = 1;
    for (const CConfigurableTimeSource* c : m_children) {
        n += c->CountTree();
    }
    return n;
}

// The new source is in the initial state and counts no time until it is started. Null means a
// refused configuration, which Validate has reported, or a failed allocation.
CConfigurableTimeSource* CTimeSource::AddConfigurableChild(double period, int32_t units, const RValue& callback,
                                                           const RValue* argsValue, int64_t reps, int32_t expiry) {
    if (!CConfigurableTimeSource::Validate(period, units, callback, argsValue, reps, expiry)) {
        return nullptr;
    }
    // pArray may be read only because Validate has established that the value is an array.
    RefDynamicArrayOfRValue* args = argsValue ? argsValue->pArray : nullptr;
    auto* s = new (std::nothrow) CConfigurableTimeSource(TIMESOURCE_TYPE_CONFIGURABLE, g_nextIndex, this);
    if (!s) {
        return nullptr;
    }
    ++g_nextIndex;
    s->Configure(period, units, callback, args, reps, expiry);
    m_children.push_back(s);
    return s;
}

// Unlike a configurable child, this one is active at once, since call_later has no separate start.
// It first counts time at the next update.
CConfigurableTimeSource* CTimeSource::AddSelfDestructingChild(double period, int32_t units, const RValue& callback,
                                                              bool loop) {
    // -1 repeats until cancelled; 1 makes OnPeriodElapsed mark the source for destruction after
    // its single firing.
    int64_t reps = loop ? -1 : 1;
    if (!CConfigurableTimeSource::Validate(period, units, callback, nullptr, reps, TIMESOURCE_EXPIRY_AFTER)) {
        return nullptr;
    }
    auto* s = new (std::nothrow) CSelfDestructingTimeSource(g_nextIndex, this);
    if (!s) {
        return nullptr;
    }
    ++g_nextIndex;
    s->Configure(period, units, callback, nullptr, reps, TIMESOURCE_EXPIRY_AFTER);
    s->m_state = TIMESOURCE_STATE_ACTIVE;
    m_children.push_back(s);
    return s;
}

// ---- CStatefulTimeSource --------------------------------------------------------------------

void CStatefulTimeSource::Start() { SetState(TIMESOURCE_STATE_ACTIVE); }

// ---- CConfigurableTimeSource ----------------------------------------------------------------

CConfigurableTimeSource::CConfigurableTimeSource(int32_t type, int32_t index, CTimeSource* parent)
    : CStatefulTimeSource(type, index), m_parent(parent) {
    RValue_SetUnset(&m_callback);
}

CConfigurableTimeSource::~CConfigurableTimeSource() {
    DropCallback();
    DropArguments();
}

void CConfigurableTimeSource::DropCallback() {
    if (m_callbackHolder) {
        GCObjectContainer_Remove(m_callbackHolder);
        m_callbackHolder = nullptr;
    }
    RValue_SetUnset(&m_callback);
}

void CConfigurableTimeSource::DropArguments() {
    // Only the table of pointers is deleted here. The values it points to belong to m_argArray,
    // which is let go afterwards, undoing both the reference and the container entry that
    // Configure made.
    delete[] m_argList;
    m_argList = nullptr;
    m_argCount = 0;
    if (m_argArray) {
        Array_Release(m_argArray);
        GCObjectContainer_Remove(m_argArray);
        m_argArray = nullptr;
    }
}

void CConfigurableTimeSource::RemoveChild(CTimeSource* child) { CTimeSource::RemoveChild(child); }

void CConfigurableTimeSource::AddTime(int64_t t) {
    // Assigned, not added: FireAndPurge compares the time left with the length of this one frame.
    // It is recorded in any state.
    m_timeGiven = t;
    if (m_state == TIMESOURCE_STATE_ACTIVE) {
        // Frame units count one per call, whatever t is, so a frame with no elapsed time still
        // counts.
        m_elapsed += m_units == TIMESOURCE_UNITS_SECONDS ? t : 1;
    }
    // Passed on even when this source is paused or stopped; each descendant decides by its own
    // state whether to count it.
    for (CConfigurableTimeSource* c : m_children) {
        c->AddTime(t);
    }
}

bool CConfigurableTimeSource::FindRunningCallback() {
    return m_callbackRunning || CTimeSource::FindRunningCallback();
}

void CConfigurableTimeSource::MarkForDestroy() {
    m_markedForDestroy = true;
    CTimeSource::MarkForDestroy();
}

// A source that has run out gets a fresh set of repetitions and a full period; m_repsCompleted is
// kept and goes on counting. A paused source keeps its elapsed time and carries on from there.
void CConfigurableTimeSource::Start() {
    if (m_repsRemaining == 0) {
        m_repsRemaining = m_reps;
        m_elapsed = 0;
    }
    SetState(TIMESOURCE_STATE_ACTIVE);
}

// SetState also returns the descendants to initial, but the counters cleared below are those of
// this source only.
void CConfigurableTimeSource::Reset() {
    SetState(TIMESOURCE_STATE_INITIAL);
    m_repsRemaining = m_reps;
    m_elapsed = 0;
    m_repsCompleted = 0;
}

// Reads its input and changes no source, so a refused reconfigure leaves the old settings in
// force. A period that is too low only draws a warning, as Configure raises it to the minimum; the
// other failures refuse the configuration.
bool CConfigurableTimeSource::Validate(double period, int32_t units, const RValue& callback, const RValue* argsValue,
                                       int64_t reps, int32_t expiry) {
    // Units come first because the limits on the period depend on them.
    if (units != TIMESOURCE_UNITS_SECONDS && units != TIMESOURCE_UNITS_FRAMES) {
        DebugConsole_Printf("Error: Time source units were invalid and so the period could not be validated.\n");
        Runtime_Error("Illegal time source unit type: %d", units);
        return false;
    }
    // The period is judged before the callback and the rest (its warnings come first).
    if (units == TIMESOURCE_UNITS_FRAMES) {
        // 0.5 draws only the first warning and becomes 1; 2.7 draws the second and becomes 2. NaN
        // fails both comparisons and passes without a warning.
        if (period < 1.0) {
            DebugConsole_Printf("Warning: Frame-based time source period was too low and will be clipped (min: 1).\n");
        } else if (period >= 1.0 && period != std::floor(period)) {
            DebugConsole_Printf(
                "Warning: Non-integral period for a frame-based time source will be converted to an integer.\n");
        }
    } else if (period < 1e-6) {
        DebugConsole_Printf("Warning: Second-based time source period was too low and will be clipped (min: 1e-6).\n");
    }
    if (!RValue_IsFunction(&callback)) {
        Runtime_Error("Time source callback must be a method or function");
        return false;
    }
    if (argsValue) {
        RefDynamicArrayOfRValue* a =
            RValue_Kind(argsValue) == VALUE_ARRAY ? argsValue->pArray : nullptr;
        // An empty array is accepted and means a call without arguments; a length without items is
        // refused, as Configure takes the addresses of the items.
        if (!a || (a->m_length > 0 && !a->m_items)) {
            Runtime_Error("Time source callback arguments must be an array");
            return false;
        }
    }
    // -1 repeats for ever. 0 must be refused because a remaining count of 0 is how Start, Stop and
    // OnPeriodElapsed recognise a finished source.
    if (reps == 0 || reps < -1) {
        Runtime_Error("Illegal time source repetition value: %d", (int)reps);
        return false;
    }
    if (expiry != TIMESOURCE_EXPIRY_NEAREST && expiry != TIMESOURCE_EXPIRY_AFTER) {
        Runtime_Error("Illegal time source expiry type: %d", expiry);
        return false;
    }
    return true;
}

// Expects values that Validate has accepted. It starts the source afresh: whatever was running
// goes back to initial with zeroed counters and must be started again.
void CConfigurableTimeSource::Configure(double period, int32_t units, const RValue& callback,
                                        RefDynamicArrayOfRValue* args, int64_t reps, int32_t expiry) {
    // The period's warnings were given by Validate. A NaN period has no whole value: it takes
    // the minimum (std::fmax), as its conversion to an integer would be undefined.
    double stored;
    if (units == TIMESOURCE_UNITS_FRAMES) {
        stored = std::fmax(period, 1.0);
    } else {
        // 0.5 seconds is stored as 500000 microseconds. The minimum comes out as 1, so m_period is
        // at least 1 in both units and the remainder in OnPeriodElapsed can't divide by zero.
        stored = std::fmax(period, 1e-6) * 1000000.0;
    }
    // The literal rounds to 2^63 - 1024 as a double, so what exceeds it is 2^63 or more, infinity
    // included, and would not fit an int64_t. The fraction is cut off, not rounded.
    m_period = stored > 9.223372036854775e18 ? PERIOD_MAX : (int64_t)stored;
    m_units = units;
    m_reps = reps;
    m_expiry = expiry;

    DropCallback();
    // For an object the stored value is just a pointer; the proxy in the collector's container is
    // what keeps the object alive, so the two must be set and dropped together.
    if (RValue_Kind(&callback) == VALUE_OBJECT && callback.pObj) {
        m_callbackHolder = new TSCallback_GCProxy(callback.pObj);
        GCObjectContainer_Add(m_callbackHolder);
        m_callback.v64 = 0;
        m_callback.pObj = callback.pObj;
        m_callback.flags = 0;
        m_callback.kind = VALUE_OBJECT;
    } else {
        m_callback = callback;
    }

    DropArguments();
    if (args) {
        // The source keeps its own array, so elements the script later replaces in the one it
        // passed don't change the call. If no clone is made, the count stays 0 and the callback is
        // called without arguments.
        m_argArray = Array_CloneRange(args, g_pCurrentSelf, 0, args->m_length);
        if (m_argArray) {
            Array_AddRef(m_argArray);
            GCObjectContainer_Add(m_argArray);
            m_argCount = m_argArray->m_length;
            m_argList = new RValue*[m_argCount > 0 ? m_argCount : 1];
            for (int i = 0; i < m_argCount; ++i) {
                // These point straight into the clone's items, so the clone must not be resized
                // while m_argList exists.
                m_argList[i] = &m_argArray->m_items[i];
            }
        }
    }

    // Reaches the descendants too: reconfiguring a source puts its whole subtree back to initial,
    // though the children keep their counters.
    SetState(TIMESOURCE_STATE_INITIAL);
    m_elapsed = 0;
    m_repsRemaining = reps;
    m_repsCompleted = 0;
}

// The counters and the state are settled before the callback is called. It therefore sees the
// firing already counted, and if it starts, resets or reconfigures this source, nothing afterwards
// overwrites that. With 3 repetitions the first firing leaves 1 completed and 2 remaining.
void CConfigurableTimeSource::OnPeriodElapsed() {
    ++m_repsCompleted;
    // A count of -1 is not touched, so it stays different from 0 for ever.
    if (m_repsRemaining > 0) {
        --m_repsRemaining;
    }
    if (m_repsRemaining != 0) {
        // The surplus or shortfall is carried over so that firings don't drift. With a period of
        // 100000, an elapsed 116000 leaves 16000, and an early firing at 93000 leaves -7000. A
        // frame that covers several periods fires once: 250000 leaves 50000.
        m_elapsed = m_elapsed < m_period ? m_elapsed - m_period : m_elapsed % m_period;
    } else if (m_type == TIMESOURCE_TYPE_SELF_DESTRUCTING) {
        // Only a mark, since the callback is still to be called on this object; FireAndPurge
        // deletes the source once the call has returned.
        m_markedForDestroy = true;
        m_elapsed = m_period;
    } else {
        m_state = TIMESOURCE_STATE_STOPPED;
        m_elapsed = m_period;
    }

    // The callback may reconfigure or destroy this source: call with private copies of the
    // callee and the arguments.
    RValue callee = m_callback;
    std::vector<RValue> argValues(m_argCount);
    std::vector<RValue*> argPtrs(m_argCount);
    for (int i = 0; i < m_argCount; ++i) {
        RValue_CopyConstruct(&argValues[i], m_argList[i]);
        argPtrs[i] = &argValues[i];
    }
    // Frees the copies on a throw as well. It is declared after the vectors so that it is
    // destroyed before them, while the values still exist.
    struct FreeArgs {
        std::vector<RValue>& v;
        ~FreeArgs() {
            for (RValue& r : v) {
                RValue_Free(&r);
            }
        }
    } freeArgs{argValues};
    RValue result;
    RValue_SetUndefined(&result);
    {
        // While the flag is set, Destroy marks the source instead of deleting it, so the object
        // and the flag that is cleared on leaving outlive the callback.
        RunningFlag running(m_callbackRunning);
        // The callback runs with the global object as self and other; the call path carries
        // selves as instance pointers, as it does for structs.
        CInstance* global = reinterpret_cast<CInstance*>(g_pGlobalObject);
        Method_Call(global, global, result, m_argCount, callee, argPtrs.data());
    }
    RValue_Free(&result);
}

void CSelfDestructingTimeSource::OnPeriodElapsed() { CConfigurableTimeSource::OnPeriodElapsed(); }

// ---- trees ----------------------------------------------------------------------------------

void TimeSource_Init() {
    TimeSource_Shutdown();
    g_nextIndex = 0;
    g_roots[0] = new CTimeSource(TIMESOURCE_TYPE_ROOT, g_nextIndex++);
    auto* stateful = new CStatefulTimeSource(TIMESOURCE_TYPE_STATEFUL_ROOT, g_nextIndex++);
    // Root 1 begins active because Pause acts only on active sources; in the initial state it
    // could not be paused before a script had started it.
    stateful->m_state = TIMESOURCE_STATE_ACTIVE;
    g_roots[1] = stateful;
    g_roots[2] = new CTimeSource(TIMESOURCE_TYPE_ROOT, g_nextIndex++);
}

// The destructors release argument arrays and take entries out of the collector's container, so
// both must still be usable here. The nulled pointers make a second call harmless.
void TimeSource_Shutdown() {
    for (CTimeSource*& r : g_roots) {
        delete r;
        r = nullptr;
    }
}

CTimeSource* TimeSource_GetRoot(int which) { return which >= 0 && which < 3 ? g_roots[which] : nullptr; }

// Root 2 is left out, so an index returned by call_later counts as unknown to the time_source_*
// functions.
CTimeSource* TimeSource_Find(int32_t index) {
    if (CTimeSource* s = FindUnmarked(g_roots[0], index)) {
        return s;
    }
    return FindUnmarked(g_roots[1], index);
}

CTimeSource* TimeSource_FindCallLater(int32_t index) { return FindUnmarked(g_roots[2], index); }

// CountTree includes the root it starts from, hence the 1 taken off per tree. Marked sources count
// until they are purged.
int TimeSource_CountUser() {
    int n = 0;
    for (CTimeSource* r : g_roots) {
        if (r) {
            n += r->CountTree() - 1;
        }
    }
    return n;
}

void TimeSource_AddClockTime(int64_t micros) {
    if (g_roots[0]) {
        g_roots[0]->AddTime(micros);
    }
    if (g_roots[2]) {
        g_roots[2]->AddTime(micros);
    }
}

void UpdateRootTimeSources(int64_t deltaMicros) {
    // One check is enough, as Init and Shutdown set and clear the three roots together.
    if (!g_roots[0]) {
        return;
    }
    // Time goes down the three trees before anything fires, so a source made or started by a
    // callback gets none of this frame's time, whichever tree it is in. Roots 0 and 2 then fire
    // before root 1.
    g_roots[0]->TickChildren();
    g_roots[2]->TickChildren();
    g_roots[1]->AddTime(deltaMicros);
    g_roots[1]->TickChildren();
    g_roots[0]->FireAndPurge();
    g_roots[2]->FireAndPurge();
    g_roots[1]->FireAndPurge();
}

// ---- game speed -----------------------------------------------------------------------------

GameSpeed g_GameSpeed;

// A fixed rate wins; otherwise the rate follows from the last step, so 20000 microseconds give 50.
// The 30 covers the time before a step has been measured and avoids dividing by zero.
double GameSpeed_GetFPS() {
    if (g_GameSpeed.fps > 0) {
        return g_GameSpeed.fps;
    }
    if (g_GameSpeed.step > 0) {
        return 1000000.0 / (double)g_GameSpeed.step;
    }
    return 30.0;
}

void GameSpeed_Reset() {
    g_GameSpeed.elapsed = 0;
    g_GameSpeed.lastClock = g_GameSpeed.fps > 0 ? Timing_Microseconds() : 0;
    g_GameSpeed.step = 0;
    g_GameSpeed.paused = false;
}

void GameSpeed_SetFPS(double fps) {
    // Stored before the reset, which chooses lastClock by the new rate. Changing the rate also
    // zeroes the elapsed time and lifts a pause.
    g_GameSpeed.fps = fps;
    GameSpeed_Reset();
}

// With a fixed rate the clock is computed, not read: at 60 each call adds floor(1000000 / 60) =
// 16666 microseconds, however long the frame really took.
void GameSpeed_Advance() {
    int64_t now = g_GameSpeed.fps > 0 ? g_GameSpeed.lastClock + (int64_t)std::floor(1000000.0 / g_GameSpeed.fps)
                                      : Timing_Microseconds();
    g_GameSpeed.step = now - g_GameSpeed.lastClock;
    g_GameSpeed.lastClock = now;
    // step and lastClock move on during a pause and only elapsed stands still, so there is no jump
    // when the pause ends.
    if (!g_GameSpeed.paused) {
        g_GameSpeed.elapsed += g_GameSpeed.step;
    }
}

// ---- built-ins ------------------------------------------------------------------------------

namespace {

void NotFound(int32_t index) {
    DebugConsole_Printf("Error: Index %d does not correspond to an existing time source\n", index);
}

// The source named by argument 0 (TimeSource_Find), or null after the message.
CTimeSource* SourceArg(int argc, RValue* args) {
    int32_t index = Arg_GetInt32(argc, args, 0);
    CTimeSource* s = TimeSource_Find(index);
    if (!s) {
        NotFound(index);
    }
    return s;
}

// -1 stands for "no answer": the remaining count of an endless source and the state of a plain
// root both reach the script as undefined.
void SetNumberOrUndefined(RValue& result, double v) {
    if (v == -1.0) {
        RValue_AssignUndefined(&result);
    } else {
        RValue_AssignReal(&result, v);
    }
}

// Null for an unknown index, after SourceArg's message, and also for a root, without one. The
// getters answer undefined in both cases.
CConfigurableTimeSource* ConfigurableArg(int argc, RValue* args) {
    CTimeSource* s = SourceArg(argc, args);
    return s && IsConfigurable(s) ? static_cast<CConfigurableTimeSource*>(s) : nullptr;
}

// Reads (callback, [args, [reps, [expiry]]]) from position 3 of a create or reconfigure call.
struct Config {
    double period;
    int32_t units;
    RValue* callback;
    RValue* argsValue;
    int64_t reps;
    int32_t expiry;
};
// Needs argc of at least 4, which callers check first, as positions 1 to 3 are read
// unconditionally. The pointers refer into args and hold only for the duration of the built-in.
// Left-out options mean no arguments, one repetition and expiry after the period.
Config ReadConfig(int argc, RValue* args) {
    Config c;
    c.period = Arg_GetReal(argc, args, 1);
    c.units = Arg_GetInt32(argc, args, 2);
    c.callback = &args[3];
    c.argsValue = argc > 4 ? &args[4] : nullptr;
    c.reps = argc > 5 ? Arg_GetNumber(argc, args, 5) : 1;
    c.expiry = argc > 6 ? Arg_GetInt32(argc, args, 6) : TIMESOURCE_EXPIRY_AFTER;
    return c;
}

void F_TimeSourceCreate(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Set first so that each early return below hands the script -1 as the failed index.
    RValue_AssignReal(&result, -1.0);
    // The parent is looked up first: an unknown one is only a debug-console line.
    CTimeSource* parent = argc > 0 ? SourceArg(argc, args) : nullptr;
    if (argc > 0 && !parent) {
        return;
    }
    if (argc < 4 || argc > 7) {
        Runtime_Error("time_source_create: 4-7 arguments are required");
        return;
    }
    Config c = ReadConfig(argc, args);
    // The configuration checks the units, the period and the callback before the arguments.
    CConfigurableTimeSource* s = parent->AddConfigurableChild(c.period, c.units, *c.callback, c.argsValue, c.reps, c.expiry);
    if (!s) {
        DebugConsole_Printf("Error: Failed to create the time source\n");
        return;
    }
    RValue_AssignReal(&result, (double)s->m_index);
}

// With wholeTree false, s must be configurable and should have no children; the callers see to
// that before the cast below.
void Destroy(CTimeSource* s, bool wholeTree) {
    if (wholeTree) {
        // A callback running anywhere in the subtree means its source is still in use on the call
        // stack. The tree is then only marked, and FireAndPurge deletes it later; a root marks its
        // descendants but stays itself.
        if (s->FindRunningCallback()) {
            s->MarkForDestroy();
        } else {
            // A root is its own parent and, asked to remove itself, removes its children.
            s->GetParent()->RemoveChild(s);
        }
        return;
    }
    auto* c = static_cast<CConfigurableTimeSource*>(s);
    if (c->m_callbackRunning) {
        c->m_markedForDestroy = true;
    } else {
        c->GetParent()->RemoveChild(c);
    }
}

void F_TimeSourceDestroy(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_AssignUndefined(&result);
    CTimeSource* s = SourceArg(argc, args);
    if (!s) {
        return;
    }
    bool whole = argc > 1 && Arg_GetBool(argc, args, 1);
    // Destroying a whole tree is allowed on a root, where it clears the children. Without that
    // flag, children that are marked but not yet purged still count and block the destroy.
    if (!whole) {
        if (!IsConfigurable(s)) {
            DebugConsole_Printf("Error: Cannot destroy a built-in time source\n");
            return;
        }
        if (!s->m_children.empty()) {
            DebugConsole_Printf(
                "Error: Cannot destroy the time source (index %d) until its children have been destroyed\n",
                s->m_index);
            return;
        }
    }
    Destroy(s, whole);
}

void F_TimeSourceStart(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_AssignUndefined(&result);
    if (CTimeSource* s = SourceArg(argc, args)) {
        // Guards the cast below: a plain root is not a CStatefulTimeSource. Root 1 passes, and
        // starting it activates everything under it.
        if (s->m_type == TIMESOURCE_TYPE_ROOT) {
            DebugConsole_Printf("Error: Cannot change the state of a stateless built-in time source\n");
            return;
        }
        static_cast<CStatefulTimeSource*>(s)->Start();
    }
}

void F_TimeSourcePause(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_AssignUndefined(&result);
    if (CTimeSource* s = SourceArg(argc, args)) {
        if (s->m_type == TIMESOURCE_TYPE_ROOT) {
            DebugConsole_Printf("Error: Cannot change the state of a stateless built-in time source\n");
            return;
        }
        s->Pause();
    }
}

void F_TimeSourceResume(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_AssignUndefined(&result);
    if (CTimeSource* s = SourceArg(argc, args)) {
        if (s->m_type == TIMESOURCE_TYPE_ROOT) {
            DebugConsole_Printf("Error: Cannot change the state of a stateless built-in time source\n");
            return;
        }
        s->Resume();
    }
}

void F_TimeSourceStop(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_AssignUndefined(&result);
    if (CTimeSource* s = SourceArg(argc, args)) {
        // Stricter than pause and resume: root 1 has a state but can't be stopped.
        if (!IsConfigurable(s)) {
            DebugConsole_Printf("Error: Cannot stop a built-in time source\n");
            return;
        }
        s->Stop();
    }
}

void F_TimeSourceReset(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_AssignUndefined(&result);
    if (CTimeSource* s = SourceArg(argc, args)) {
        if (!IsConfigurable(s)) {
            DebugConsole_Printf("Error: Cannot reset a built-in time source\n");
            return;
        }
        static_cast<CConfigurableTimeSource*>(s)->Reset();
    }
}

void F_TimeSourceReconfigure(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_AssignUndefined(&result);
    // Without its four arguments there is no callback to read: nothing changes. Arguments past
    // the seventh are not read.
    if (argc < 4) {
        return;
    }
    CTimeSource* s = SourceArg(argc, args);
    if (!s) {
        return;
    }
    if (!IsConfigurable(s)) {
        DebugConsole_Printf("Error: Cannot reset a built-in time source\n");
        return;
    }
    Config c = ReadConfig(argc, args);
    // Checked before Configure drops anything, so a bad call leaves the source running with its
    // old settings.
    if (!CConfigurableTimeSource::Validate(c.period, c.units, *c.callback, c.argsValue, c.reps, c.expiry)) {
        return;
    }
    static_cast<CConfigurableTimeSource*>(s)->Configure(c.period, c.units, *c.callback,
                                                        c.argsValue ? c.argsValue->pArray : nullptr, c.reps,
                                                        c.expiry);
}

void F_GetPeriod(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_AssignUndefined(&result);
    if (CConfigurableTimeSource* c = ConfigurableArg(argc, args)) {
        // Answers with the stored period after clipping and truncation: 500000 microseconds read
        // as 0.5, and a frame period given as 2.7 reads as 2.
        SetNumberOrUndefined(result, c->m_units == TIMESOURCE_UNITS_SECONDS ? (double)c->m_period / 1000000.0
                                                                             : (double)c->m_period);
    }
}

void F_GetRepsCompleted(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_AssignUndefined(&result);
    if (CConfigurableTimeSource* c = ConfigurableArg(argc, args)) {
        SetNumberOrUndefined(result, (double)c->m_repsCompleted);
    }
}

void F_GetRepsRemaining(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_AssignUndefined(&result);
    if (CConfigurableTimeSource* c = ConfigurableArg(argc, args)) {
        SetNumberOrUndefined(result, (double)c->m_repsRemaining);
    }
}

void F_GetUnits(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_AssignUndefined(&result);
    if (CConfigurableTimeSource* c = ConfigurableArg(argc, args)) {
        SetNumberOrUndefined(result, (double)c->m_units);
    }
}

void F_GetTimeRemaining(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_AssignUndefined(&result);
    if (CConfigurableTimeSource* c = ConfigurableArg(argc, args)) {
        // Elapsed time may pass the period before the source has fired, hence the floor at 0.
        // After an early firing it is negative, and the answer is then longer than a period:
        // 100000 - (-7000) gives 0.107 seconds.
        int64_t left = std::max<int64_t>(c->m_period - c->m_elapsed, 0);
        SetNumberOrUndefined(result, c->m_units == TIMESOURCE_UNITS_SECONDS ? (double)left / 1000000.0 : (double)left);
    }
}

void F_GetState(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_AssignUndefined(&result);
    if (CTimeSource* s = SourceArg(argc, args)) {
        SetNumberOrUndefined(result, (double)s->GetState());
    }
}

void F_GetParent(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_AssignUndefined(&result);
    if (CConfigurableTimeSource* c = ConfigurableArg(argc, args)) {
        SetNumberOrUndefined(result, (double)c->m_parent->m_index);
    }
}

void F_GetChildren(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (CTimeSource* s = SourceArg(argc, args)) {
        // Direct children only, in the order they were added, including those marked but not yet
        // purged.
        RefDynamicArrayOfRValue* a = RValue_AssignNewArray(&result, (int)s->m_children.size());
        for (size_t i = 0; i < s->m_children.size(); ++i) {
            RValue_FromReal(&a->m_items[i], (double)s->m_children[i]->m_index);
        }
    }
}

void F_Exists(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Asks TimeSource_Find directly and not through SourceArg, so an unknown index gives false
    // without an error line. Roots 0 and 1 exist; call_later sources do not.
    RValue_AssignBool(&result, TimeSource_Find(Arg_GetInt32(argc, args, 0)) != nullptr);
}

void F_CallLater(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_AssignReal(&result, -1.0);
    // Without its three arguments there is no callback to read: no source is made. Arguments
    // past the fourth are not read.
    if (argc < 3) {
        return;
    }
    double period = Arg_GetReal(argc, args, 0);
    int32_t units = Arg_GetInt32(argc, args, 1);
    bool loop = argc > 3 && Arg_GetBool(argc, args, 3);
    CConfigurableTimeSource* s = g_roots[2] ? g_roots[2]->AddSelfDestructingChild(period, units, args[2], loop) : nullptr;
    if (s) {
        RValue_AssignReal(&result, (double)s->m_index);
    }
}

void F_CallCancel(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_AssignUndefined(&result);
    int32_t index = Arg_GetInt32(argc, args, 0);
    CTimeSource* s = TimeSource_FindCallLater(index);
    if (!s) {
        NotFound(index);
        return;
    }
    // Index 2 finds root 2 itself, which must not reach the cast in Destroy.
    if (!IsConfigurable(s)) {
        DebugConsole_Printf("Error: Cannot destroy a built-in time source\n");
        return;
    }
    // No check for children is needed: time_source_create can't find a call_later source to use as
    // a parent.
    Destroy(s, false);
}

// Serves both conversions, since 60 / x is its own inverse: 120 beats per minute give 0.5 seconds,
// and 0.5 gives 120. Zero, negative and NaN input give infinity.
void F_Bpm(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    double x = Arg_GetReal(argc, args, 0);
    RValue_AssignReal(&result, x > 0 ? 60.0 / x : std::numeric_limits<double>::infinity());
}

}  // namespace

void Function_TimeSource_Register() {
    // Built-ins with optional arguments are registered with -1 and look at argc themselves; the
    // others state their exact count.
    Function_Add("time_source_create", F_TimeSourceCreate, -1);
    Function_Add("time_source_destroy", F_TimeSourceDestroy, -1);
    Function_Add("time_source_start", F_TimeSourceStart, 1);
    Function_Add("time_source_stop", F_TimeSourceStop, 1);
    Function_Add("time_source_pause", F_TimeSourcePause, 1);
    Function_Add("time_source_resume", F_TimeSourceResume, 1);
    Function_Add("time_source_reset", F_TimeSourceReset, 1);
    Function_Add("time_source_reconfigure", F_TimeSourceReconfigure, -1);
    Function_Add("time_source_get_period", F_GetPeriod, 1);
    Function_Add("time_source_get_reps_completed", F_GetRepsCompleted, 1);
    Function_Add("time_source_get_reps_remaining", F_GetRepsRemaining, 1);
    Function_Add("time_source_get_units", F_GetUnits, 1);
    Function_Add("time_source_get_time_remaining", F_GetTimeRemaining, 1);
    Function_Add("time_source_get_state", F_GetState, 1);
    Function_Add("time_source_get_parent", F_GetParent, 1);
    Function_Add("time_source_get_children", F_GetChildren, 1);
    Function_Add("time_source_exists", F_Exists, 1);
    Function_Add("call_later", F_CallLater, -1);
    Function_Add("call_cancel", F_CallCancel, 1);
    Function_Add("time_bpm_to_seconds", F_Bpm, 1);
    Function_Add("time_seconds_to_bpm", F_Bpm, 1);
}
