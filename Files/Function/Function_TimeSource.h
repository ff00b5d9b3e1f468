// Time sources: trees of sources that call a script function after a period of seconds or
// frames, once, several times or for ever; the three built-in roots; the per-frame update that
// hands time down the trees and fires and purges them; the time_source_* built-ins, call_later
// and call_cancel; and the game-speed record by which the main loop paces frames.
#pragma once

#include <cstdint>
#include <vector>

#include "Files/Code/RValue.h"
#include "Files/Variable/ZKObjectBase.h"

struct RefDynamicArrayOfRValue;
class CConfigurableTimeSource;

// Source types.
constexpr int32_t TIMESOURCE_TYPE_ROOT = 0;              // plain root
constexpr int32_t TIMESOURCE_TYPE_STATEFUL_ROOT = 1;     // root 1
constexpr int32_t TIMESOURCE_TYPE_CONFIGURABLE = 2;
constexpr int32_t TIMESOURCE_TYPE_SELF_DESTRUCTING = 3;  // call_later
// States.
constexpr int32_t TIMESOURCE_STATE_INITIAL = 0;
constexpr int32_t TIMESOURCE_STATE_ACTIVE = 1;
constexpr int32_t TIMESOURCE_STATE_PAUSED = 2;
constexpr int32_t TIMESOURCE_STATE_STOPPED = 3;
// Units.
constexpr int32_t TIMESOURCE_UNITS_SECONDS = 0;
constexpr int32_t TIMESOURCE_UNITS_FRAMES = 1;
// Expiry types.
constexpr int32_t TIMESOURCE_EXPIRY_NEAREST = 0;
constexpr int32_t TIMESOURCE_EXPIRY_AFTER = 1;

// Keeps a time source's callback object alive: marks itself, then the held object.
class TSCallback_GCProxy : public ZKObjectBase {
public:
    ZKObjectBase* m_held;  // the callback's object

    explicit TSCallback_GCProxy(ZKObjectBase* held);
    bool Mark(uint32_t* bitmap, int limit) override;
    void Free(bool keepMap) override;
    void FreeDeferred(bool keepMap, GCDecrefList* decrefList) override;
};

class CTimeSource {
public:
    int64_t m_timeGiven = 0;  // roots: accumulated this frame; others: handed in this frame
    std::vector<CConfigurableTimeSource*> m_children;  // owned
    int32_t m_type = TIMESOURCE_TYPE_ROOT;
    int32_t m_index = 0;      // the number scripts use

    CTimeSource(int32_t type, int32_t index) : m_type(type), m_index(index) {}
    virtual ~CTimeSource();
    CTimeSource(const CTimeSource&) = delete;
    CTimeSource& operator=(const CTimeSource&) = delete;

    // Takes the child out of the list and deletes it with its subtree; a root asked to remove
    // itself deletes all its children.
    virtual void RemoveChild(CTimeSource* child);
    // A root is its own parent; configurable sources answer with the source they hang from.
    virtual CTimeSource* GetParent() { return this; }
    // Roots accumulate; configurable sources count and hand the time on.
    virtual void AddTime(int64_t t);
    // True when this source or any descendant is running its callback.
    virtual bool FindRunningCallback();
    // Marks every descendant (and a configurable source itself) for destruction.
    virtual void MarkForDestroy();
    // The state, or -1 for a stateless root.
    virtual int32_t GetState() const { return -1; }
    virtual void SetOwnState(int32_t) {}

    // New children (appended); null when the configuration is refused.
    CConfigurableTimeSource* AddConfigurableChild(double period, int32_t units, const RValue& callback,
                                                  const RValue* argsValue, int64_t reps, int32_t expiry);
    CConfigurableTimeSource* AddSelfDestructingChild(double period, int32_t units, const RValue& callback, bool loop);
    // Hands this source's accumulated time to each child and zeroes it.
    void TickChildren();
    void FireAndPurge();
    // This source or the first match in its subtree (children in order).
    CTimeSource* FindByIndex(int32_t index);
    bool IsChild(const CTimeSource* child, int32_t index) const;
    // Applies to this source and all its descendants.
    void SetState(int32_t state);
    void Pause();
    void Resume();
    void Stop();
    // Sources in the subtree, this one included.
    int CountTree() const;
};

class CStatefulTimeSource : public CTimeSource {
public:
    int32_t m_state = TIMESOURCE_STATE_INITIAL;

    CStatefulTimeSource(int32_t type, int32_t index) : CTimeSource(type, index) {}
    int32_t GetState() const override { return m_state; }
    void SetOwnState(int32_t state) override { m_state = state; }
    virtual void Start();
};

class CConfigurableTimeSource : public CStatefulTimeSource {
public:
    int64_t m_elapsed = 0;        // microseconds or frames toward the period; may be negative
    int64_t m_period = 1;         // microseconds (units 0) or frames (units 1)
    bool m_markedForDestroy = false;
    CTimeSource* m_parent = nullptr;
    TSCallback_GCProxy* m_callbackHolder = nullptr;
    RValue m_callback;            // method object or function index
    RefDynamicArrayOfRValue* m_argArray = nullptr;  // private clone, kept alive
    RValue** m_argList = nullptr; // pointers to the clone's elements
    int32_t m_argCount = 0;
    int32_t m_units = TIMESOURCE_UNITS_SECONDS;
    int64_t m_reps = 1;           // -1 for ever
    int64_t m_repsRemaining = 1;  // -1 stays -1
    int64_t m_repsCompleted = 0;
    int32_t m_expiry = TIMESOURCE_EXPIRY_AFTER;
    bool m_callbackRunning = false;

    CConfigurableTimeSource(int32_t type, int32_t index, CTimeSource* parent);
    ~CConfigurableTimeSource() override;

    void RemoveChild(CTimeSource* child) override;
    CTimeSource* GetParent() override { return m_parent; }
    void AddTime(int64_t t) override;
    bool FindRunningCallback() override;
    void MarkForDestroy() override;
    void Start() override;
    virtual void OnPeriodElapsed();

    // Checks the configuration: runtime errors for bad units, then the period's warnings, then
    // runtime errors for a bad callback, arguments, reps or expiry; false when it is refused.
    static bool Validate(double period, int32_t units, const RValue& callback, const RValue* argsValue, int64_t reps,
                         int32_t expiry);
    // Stores a validated configuration and resets the source to initial.
    void Configure(double period, int32_t units, const RValue& callback, RefDynamicArrayOfRValue* args,
                   int64_t reps, int32_t expiry);
    void Reset();

private:
    void DropCallback();
    void DropArguments();
};

class CSelfDestructingTimeSource : public CConfigurableTimeSource {
public:
    CSelfDestructingTimeSource(int32_t index, CTimeSource* parent)
        : CConfigurableTimeSource(TIMESOURCE_TYPE_SELF_DESTRUCTING, index, parent) {}
    void OnPeriodElapsed() override;
};

// ---- the trees ------------------------------------------------------------------------------

// Makes the three roots (indices 0, 1, 2; the counter then stands at 3). Deletes any previous.
void TimeSource_Init();
// Deletes the roots and everything under them.
void TimeSource_Shutdown();
CTimeSource* TimeSource_GetRoot(int which);
// Looks under root 0, then root 1; marked sources count as not found.
CTimeSource* TimeSource_Find(int32_t index);
// Looks under root 2 (call_later sources).
CTimeSource* TimeSource_FindCallLater(int32_t index);
// Sources in the three trees minus the roots.
int TimeSource_CountUser();
// The tick adds the clock microseconds since the previous tick to roots 0 and 2 (before the frame).
void TimeSource_AddClockTime(int64_t micros);
// The main loop's time-source stage: deltaMicros is the frame's delta time.
void UpdateRootTimeSources(int64_t deltaMicros);

// ---- game speed -----------------------------------------------------------------------------

struct GameSpeed {
    int64_t elapsed = 0;    // microseconds
    int64_t lastClock = 0;  // microseconds
    bool paused = false;
    double fps = 0.0;       // frames per second; 0 follows the clock
    int64_t step = 0;       // microseconds of the last frame
};
extern GameSpeed g_GameSpeed;
double GameSpeed_GetFPS();
void GameSpeed_SetFPS(double fps);
void GameSpeed_Reset();
void GameSpeed_Advance();

// Registers the time_source_* built-ins, call_later, call_cancel and the bpm conversions.
void Function_TimeSource_Register();
