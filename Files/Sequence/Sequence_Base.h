// The base of every sequence and animation-curve object: a collected script object with change
// stamps. Objects whose contents derive from others (stores from keyframes, keyframes from keys
// and curves, curves from channels, channels from points) raise their stamp to the newest stamp
// of what they depend on before they answer whether they changed; caches compare stamps.
#pragma once

#include <cstdint>

#include "Files/Variable/ZKObjectBase.h"

// Object kinds of the sequence family.
enum SequenceObjectKind : int32_t {
    SEQ_KIND_BASE = 0,
    SEQ_KIND_SEQUENCE = 8,
    SEQ_KIND_INSTANCE = 9,
    SEQ_KIND_TRACK = 10,
    SEQ_KIND_CURVE = 11,
    SEQ_KIND_CHANNEL = 12,
    SEQ_KIND_POINT = 13,
    SEQ_KIND_STORE = 14,
    SEQ_KIND_KEYFRAME = 15,
    SEQ_KIND_KEY = 16,
    SEQ_KIND_EVALNODE = 18,
};

// The change counter: starts at 1 and only grows. 64 bits wide: a 32-bit counter wraps after
// 2^31 changes, and a stamp taken after the wrap reads older than the caches' stamps, which then
// keep stale contents.
using SequenceStamp = int64_t;
extern SequenceStamp g_SequenceChangeCounter;

class CSequenceBaseClass : public ZKObjectBase {
public:
    SequenceStamp m_changeStamp = 0;   // counter value at the last change
    SequenceStamp m_refreshStamp = 0;  // counter value when IsChangedSince last refreshed

    // Registers the object with the collector, stamps it and moves the counter on; the kind is
    // set by the derived constructor.
    CSequenceBaseClass();
    ~CSequenceBaseClass() override;

    // Raises m_changeStamp to the newest stamp of what this object depends on.
    virtual void UpdateChangeStamp() {}
    // Whether the object (or what it depends on) changed after stamp s.
    bool IsChangedSince(SequenceStamp s);
    void MarkChanged();
    // Raises the stamp to d's when d changed since the stamp this update began with.
    void Absorb(CSequenceBaseClass* d, SequenceStamp since);

    void Free(bool keepMap) override { FreeAndDelete(keepMap); }
    void FreeDeferred(bool keepMap, GCDecrefList* list) override { FreeDeferredAndDelete(keepMap, list); }
};

// The object of a value when it is a sequence object of the given kind, else null.
CSequenceBaseClass* Sequence_ObjectOfKind(const RValue* value, int32_t kind);
// Stores an object value (or undefined for null) into a result.
void Sequence_ReturnObject(RValue& result, ZKObjectBase* object);
// Pushes a sequence object on the collector's mark stack (null is skipped).
inline void Sequence_Push(ZKObjectBase* o)
{
    extern void GC_PushToMarkStack(ZKObjectBase * object, bool force);
    if (o) GC_PushToMarkStack(o, false);
}
