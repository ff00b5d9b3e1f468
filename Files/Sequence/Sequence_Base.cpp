// The base of every sequence object: its change stamps, object-kind checks on script values
// and returning an object to a script.
#include "Files/Sequence/Sequence_Base.h"

#include "Files/Code/GC.h"

// Gives sequence objects change stamps from one global counter, so that caches can find stale
// contents by comparing numbers. Any change moves the counter on, which makes the next query on an
// object ask its dependencies again, at most once per counter value.
SequenceStamp g_SequenceChangeCounter = 1;

CSequenceBaseClass::CSequenceBaseClass() : ZKObjectBase(0, VALUE_UNSET)
{
    m_objectKind = SEQ_KIND_BASE;
    ZKObjectBase_Register(this);
    m_changeStamp = m_refreshStamp = g_SequenceChangeCounter++;
}

CSequenceBaseClass::~CSequenceBaseClass() = default;

bool CSequenceBaseClass::IsChangedSince(SequenceStamp s)
{
    if (m_refreshStamp < g_SequenceChangeCounter) {
        UpdateChangeStamp();
        m_refreshStamp = g_SequenceChangeCounter;
    }
    return s < m_changeStamp;
}

void CSequenceBaseClass::MarkChanged() { m_changeStamp = g_SequenceChangeCounter++; }

void CSequenceBaseClass::Absorb(CSequenceBaseClass* d, SequenceStamp since)
{
    // The order matters: IsChangedSince first refreshes d's own stamp, so the comparison behind it
    // reads a current value.
    if (d && d->IsChangedSince(since) && d->m_changeStamp > m_changeStamp) m_changeStamp = d->m_changeStamp;
}

CSequenceBaseClass* Sequence_ObjectOfKind(const RValue* value, int32_t kind)
{
    if (!value || RValue_Kind(value) != VALUE_OBJECT || !value->pObj) return nullptr;
    ZKObjectBase* o = value->pObj;
    // The kind tag is the type check that the cast below relies on.
    if (o->m_objectKind != kind) return nullptr;
    return static_cast<CSequenceBaseClass*>(o);
}

void Sequence_ReturnObject(RValue& result, ZKObjectBase* object)
{
    // The result's old value is released before its slot is overwritten.
    RValue_Free(&result);
    if (!object) {
        RValue_AssignUndefined(&result);
        return;
    }
    result.pObj = object;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}
