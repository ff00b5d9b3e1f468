// Text form of data structures: a little-endian byte stream rendered as uppercase hex, with an
// id naming the kind and version, a per-kind layout and the value encoding. Counts and sizes
// read from a text are checked against the bytes the text holds, and every number, length and
// text the layout announces must be wholly present, so a damaged, cut or edited text is refused
// instead of exhausting memory or being read as zeros. (The grid reader reads zeros past the end.)
#include <cstring>

#include "Files/Code/Array.h"
#include "Files/Code/Code_Encoding.h"
#include "Files/Code/RefString.h"
#include "Files/Support/Support_DS_Internal.h"
#include "Files/Support/Support_Log.h"
#include "Platform/MemoryManager.h"

namespace {

constexpr int kMaxArrayDepth = 64;  // nesting of arrays inside one value

int64_t Remaining(const CStream* s) {
    int64_t r = s->m_size - s->m_position;
    return r > 0 ? r : 0;
}

// A count from the text is sane when it is not negative and each of its values (at least
// minBytes each) could still be present.
bool CountFits(const CStream* s, int64_t count, int64_t minBytes) {
    return count >= 0 && count <= DS_MAX_ELEMENTS && count * minBytes <= Remaining(s);
}

// Reads of the layout's numbers: false when the text ends before the number does.
bool Take32(CStream* s, int32_t* v) {
    if (Remaining(s) < 4) return false;
    *v = s->ReadInt32();
    return true;
}
bool Take64(CStream* s, int64_t* v) {
    if (Remaining(s) < 8) return false;
    *v = s->ReadInt64();
    return true;
}
bool TakeDouble(CStream* s, double* v) {
    if (Remaining(s) < 8) return false;
    *v = s->ReadDouble();
    return true;
}

// A string: u32 length, then that many bytes, read as text; false when the text ends first.
bool ReadStringValue(CStream* s, RValue* out) {
    int32_t word = 0;
    if (!Take32(s, &word)) return false;
    const int64_t len = (int64_t)(uint32_t)word;
    if (len > Remaining(s)) return false;
    const char* bytes = len > 0 ? reinterpret_cast<const char*>(s->m_data + s->m_position) : "";
    size_t textLen = len > 0 ? strnlen(bytes, (size_t)len) : 0;
    RValue_AssignStringLength(out, bytes, (uint32_t)textLen);
    s->m_position += len;
    return true;
}

void SetUndefined(RValue* v) {
    RValue_Free(v);
    v->v64 = 0;
    v->flags = 0;
    v->kind = VALUE_UNDEFINED;
}

bool ReadValueDepth(RValue* out, CStream* s, int mode, int depth);

// n values into a new array held by out.
bool ReadArrayElements(RValue* out, CStream* s, int mode, int depth, int64_t n) {
    RefDynamicArrayOfRValue* a = RValue_AssignNewArray(out, (int)n);
    if (!a) return false;
    for (int64_t i = 0; i < n; ++i)
        if (!ReadValueDepth(Array_ElementAt(a, (int)i), s, mode, depth + 1)) return false;
    return true;
}

// Two-dimensional array of versions 1 and 2: rows, then each row's count and elements.
bool ReadRows(RValue* out, CStream* s, int mode, int depth, bool flattenSingleRow) {
    int32_t rows = 0;
    if (!Take32(s, &rows) || !CountFits(s, rows, 4)) return false;
    if (rows == 1 && flattenSingleRow) {
        int32_t n = 0;
        if (!Take32(s, &n) || !CountFits(s, n, 4)) return false;
        return ReadArrayElements(out, s, mode, depth, n);
    }
    RefDynamicArrayOfRValue* a = RValue_AssignNewArray(out, rows);
    if (!a) return false;
    for (int r = 0; r < rows; ++r) {
        int32_t n = 0;
        if (!Take32(s, &n) || !CountFits(s, n, 4)) return false;
        if (!ReadArrayElements(Array_ElementAt(a, r), s, mode, depth + 1, n)) return false;
    }
    return true;
}

bool ReadValueDepth(RValue* out, CStream* s, int mode, int depth) {
    if (depth > kMaxArrayDepth) return false;
    SetUndefined(out);
    if (mode == eDSRead_Legacy) {
        int32_t kind = 0;
        double d = 0.0;
        if (!Take32(s, &kind) || !TakeDouble(s, &d)) return false;
        RValue str;
        RValue_SetUndefined(&str);
        str.flags = 0;
        if (!ReadStringValue(s, &str)) return false;
        if (kind == VALUE_STRING) {
            *out = str;
        } else {
            RValue_Free(&str);
            DS_SetReal(out, d);
        }
        return true;
    }
    int32_t kind = 0;
    if (!Take32(s, &kind)) return false;
    switch (kind) {
    case VALUE_REAL: {
        double d = 0.0;
        if (!TakeDouble(s, &d)) return false;
        DS_SetReal(out, d);
        return true;
    }
    case VALUE_BOOL: {
        if (mode == eDSRead_V1) break;
        double d = 0.0;
        if (!TakeDouble(s, &d)) return false;
        DS_SetReal(out, d);
        out->kind = VALUE_BOOL;
        return true;
    }
    case VALUE_STRING:
        return ReadStringValue(s, out);
    case VALUE_ARRAY:
        if (mode == eDSRead_V3) {
            int32_t n = 0;
            if (!Take32(s, &n) || !CountFits(s, n, 4)) return false;
            return ReadArrayElements(out, s, mode, depth, n);
        }
        return ReadRows(out, s, mode, depth, mode == eDSRead_V2);
    case VALUE_PTR:
    case VALUE_INT64:
    case VALUE_REF: {
        if (mode == eDSRead_V1) break;
        int64_t bits = 0;
        if (!Take64(s, &bits)) return false;
        out->v64 = bits;
        out->kind = (uint32_t)kind;
        return true;
    }
    case VALUE_UNDEFINED:
        return true;
    case VALUE_INT32: {
        if (mode == eDSRead_V1) break;
        int32_t n = 0;
        if (!Take32(s, &n)) return false;
        out->v64 = 0;
        out->v32 = n;
        out->kind = VALUE_INT32;
        return true;
    }
    default:
        break;
    }
    if (mode == eDSRead_V1) {
        // Version 1 carries no payload for other kinds: plain kinds come back with a zero
        // payload; kinds that would need a reference (object, accessor, unknown) are undefined.
        if (kind == VALUE_PTR || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL ||
            kind == VALUE_REF || kind == VALUE_NULL) {
            out->v64 = 0;
            out->kind = (uint32_t)kind;
        }
        return true;
    }
    DS_DebugOutput("Attempting to ReadValue for unsupported type %d\n", kind);
    return true;
}

// Starts a reader over a hex text; returns the id read (0 for a missing text).
int32_t OpenText(CStream* s, const char* text) {
    s->FromHex(text ? text : "");
    return s->ReadInt32();
}

char* FinishText(CStream* s) {
    char* hex = s->ToHex();
    if (!hex) hex = String_Dup("");
    return hex;
}

int ModeOf(int32_t id, bool legacy) {
    if (legacy) return eDSRead_Legacy;
    return id % 100;
}

using WritePath = ArrayWritePath<kMaxArrayDepth>;

void WriteValueOn(CStream* s, const RValue* v, WritePath* path) {
    uint32_t kind = v->kind & RVALUE_KIND_MASK;
    s->WriteInt32((int32_t)kind);
    switch (kind) {
    case VALUE_REAL:
    case VALUE_BOOL:
        s->WriteDouble(v->val);
        break;
    case VALUE_STRING:
        s->WriteString(v->pRefString ? v->pRefString->m_text : nullptr);
        break;
    case VALUE_ARRAY: {
        RefDynamicArrayOfRValue* a = v->pArray;
        int n = a ? Array_Length(a) : 0;
        // An array that holds itself has no end, and one whose elements would lie deeper than any
        // reader takes cannot be read back: either is written as an empty array, with a line.
        if (n > 0 && !path->CanEnter(a)) {
            DS_DebugOutput("Attempting to WriteValue for an array that holds itself or is nested deeper than %d: "
                           "written as an empty array\n",
                           kMaxArrayDepth);
            n = 0;
        }
        s->WriteInt32(n);
        if (n == 0) break;
        path->Enter(a);
        for (int i = 0; i < n; ++i) WriteValueOn(s, Array_ElementAt(a, i), path);
        path->Leave();
        break;
    }
    case VALUE_PTR:
    case VALUE_INT64:
    case VALUE_REF:
        s->WriteInt64(v->v64);
        break;
    case VALUE_UNDEFINED:
        break;
    case VALUE_INT32:
        s->WriteInt32(v->v32);
        break;
    default:
        DS_DebugOutput("Attempting to WriteValue for unsupported type %d\n", (int)v->kind);
        break;
    }
}

}  // namespace

void DS_WriteValue(CStream* s, const RValue* v) {
    WritePath path;
    WriteValueOn(s, v, &path);
}

bool DS_ReadValue(RValue* out, CStream* s, int mode) { return ReadValueDepth(out, s, mode, 0); }

// Reads one value into a slot of a structure through the storing rule.
template <class Store>
static bool ReadInto(CStream* s, int mode, Store store) {
    RValue v;
    RValue_SetUndefined(&v);
    v.flags = 0;
    bool ok = DS_ReadValue(&v, s, mode);
    if (ok) store(&v);
    RValue_Free(&v);
    return ok;
}

// ---------------------------------------------------------------------------------------------
// List
// ---------------------------------------------------------------------------------------------

char* CDS_List::WriteText() {
    CStream s(64);
    s.WriteInt32(303);
    s.WriteInt32(m_Count);
    for (int i = 0; i < m_Count; ++i) DS_WriteValue(&s, &m_pItems[i]);
    return FinishText(&s);
}

bool CDS_List::ReadText(const char* text, bool legacy) {
    CStream s(0);
    int32_t id = OpenText(&s, text);
    if (id != 301 && id != 302 && id != 303) return false;
    int mode = ModeOf(id, legacy);
    Clear();
    int32_t n = 0;
    if (!Take32(&s, &n) || !CountFits(&s, n, 4)) {
        DS_ReportDamagedText("ds_list");
        return false;
    }
    // The storage holds exactly the values read: slots past them are fresh (the real 0), not the
    // undefined that the old elements left behind.
    RValue* slots = DS_ReallocSlots(m_pItems, m_Capacity, n);
    if (n > 0 && !slots) {
        DS_ReportFull("ds_list");
        return false;
    }
    m_pItems = slots;
    m_Capacity = n;
    for (int i = 0; i < n; ++i)
        if (!ReadInto(&s, mode, [&](RValue* v) { Add(v); })) {
            Clear();
            DS_ReportDamagedText("ds_list");
            return false;
        }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Stack
// ---------------------------------------------------------------------------------------------

char* CDS_Stack::WriteText() {
    CStream s(64);
    s.WriteInt32(103);
    s.WriteInt32(m_Count);
    for (int i = 0; i < m_Count; ++i) DS_WriteValue(&s, &m_pItems[i]);
    return FinishText(&s);
}

bool CDS_Stack::ReadText(const char* text, bool legacy) {
    CStream s(0);
    int32_t id = OpenText(&s, text);
    if (id != 101 && id != 102 && id != 103) return false;
    int mode = ModeOf(id, legacy);
    Clear();
    int32_t n = 0;
    if (!Take32(&s, &n) || !CountFits(&s, n, 4)) {
        DS_ReportDamagedText("ds_stack");
        return false;
    }
    for (int i = 0; i < n; ++i)
        if (!ReadInto(&s, mode, [&](RValue* v) { Push(v); })) {
            Clear();
            DS_ReportDamagedText("ds_stack");
            return false;
        }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Queue
// ---------------------------------------------------------------------------------------------

char* CDS_Queue::WriteText() {
    CStream s(64);
    s.WriteInt32(203);
    s.WriteInt32(m_Tail);
    s.WriteInt32(m_Head);
    s.WriteInt32(m_Capacity);
    for (int i = 0; i < m_Capacity; ++i) DS_WriteValue(&s, &m_pItems[i]);
    return FinishText(&s);
}

bool CDS_Queue::ReadText(const char* text, bool legacy) {
    CStream s(0);
    int32_t id = OpenText(&s, text);
    if (id != 201 && id != 202 && id != 203) return false;
    int mode = ModeOf(id, legacy);
    Clear();
    int32_t tail = 0, head = 0, slots = 0;
    const bool whole = Take32(&s, &tail) && Take32(&s, &head) && Take32(&s, &slots);
    // Head and tail must lie inside the slots read, or later reads would leave the storage.
    if (!whole || !CountFits(&s, slots, 4) || head < 0 || head > tail || tail > slots) {
        DS_ReportDamagedText("ds_queue");
        return false;
    }
    if (slots > 0) {
        RValue* grown = DS_ReallocSlots(m_pItems, 0, slots);
        if (!grown) return false;
        m_pItems = grown;
    }
    m_Capacity = slots;
    for (int i = 0; i < slots; ++i) {
        bool ok = ReadInto(&s, mode, [&](RValue* v) {
            DS_ProxyFor(&m_pProxy, eDS_Queue, this, v);
            DS_ProxyPin pin(m_pProxy);
            DS_Replace(&m_pItems[i], v);
        });
        if (!ok) {
            Clear();
            DS_ReportDamagedText("ds_queue");
            return false;
        }
    }
    m_Head = head;
    m_Tail = tail;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Priority queue
// ---------------------------------------------------------------------------------------------

char* CDS_Priority::WriteText() {
    CStream s(64);
    s.WriteInt32(503);
    s.WriteInt32(m_Count);
    for (int i = 0; i < m_Count; ++i) DS_WriteValue(&s, &m_pPriorities[i]);
    for (int i = 0; i < m_Count; ++i) DS_WriteValue(&s, &m_pValues[i]);
    return FinishText(&s);
}

bool CDS_Priority::ReadText(const char* text, bool legacy) {
    CStream s(0);
    int32_t id = OpenText(&s, text);
    if (id != 501 && id != 502 && id != 503) return false;
    int mode = ModeOf(id, legacy);
    Clear();
    int32_t n = 0;
    if (!Take32(&s, &n) || !CountFits(&s, n, 8)) {
        DS_ReportDamagedText("ds_priority");
        return false;
    }
    if (n > 0) {
        m_pValues = DS_ReallocSlots(nullptr, 0, n);
        m_pPriorities = DS_ReallocSlots(nullptr, 0, n);
        if (!m_pValues || !m_pPriorities) {
            Clear();
            return false;
        }
        m_ValueCapacity = m_PriorityCapacity = n;
    }
    bool ok = true;
    for (int i = 0; i < n && ok; ++i)
        ok = ReadInto(&s, mode, [&](RValue* v) {
            DS_ProxyFor(&m_pProxy, eDS_Priority, this, v);
            DS_ProxyPin pin(m_pProxy);
            DS_Replace(&m_pPriorities[i], v);
        });
    for (int i = 0; i < n && ok; ++i)
        ok = ReadInto(&s, mode, [&](RValue* v) {
            DS_ProxyFor(&m_pProxy, eDS_Priority, this, v);
            DS_ProxyPin pin(m_pProxy);
            DS_Replace(&m_pValues[i], v);
        });
    if (!ok) {
        Clear();
        DS_ReportDamagedText("ds_priority");
        return false;
    }
    m_Count = n;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Map
// ---------------------------------------------------------------------------------------------

char* CDS_Map::WriteText() {
    CStream s(64);
    s.WriteInt32(403);
    s.WriteInt32(m_pTable->count);
    for (CHashNode* n = FirstNode(); n; n = NextNode(n)) {
        DS_WriteValue(&s, &n->entry->key);
        DS_WriteValue(&s, &n->entry->value);
    }
    return FinishText(&s);
}

static int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// One field of the colon form: [start, end) of the text as a string (hex pairs) or a number
// (up to 16 hex digits of the double, most significant byte first).
static void ColonField(const char* start, const char* end, bool isString, RValue* out) {
    if (isString) {
        size_t pairs = (size_t)(end - start) / 2;
        char* bytes = static_cast<char*>(MemoryManager_Alloc(pairs + 1, __FILE__, __LINE__, true));
        size_t n = 0;
        for (size_t i = 0; i < pairs; ++i) {
            int hi = HexValue(start[2 * i]), lo = HexValue(start[2 * i + 1]);
            if (hi < 0 || lo < 0) break;
            bytes[n++] = (char)(hi << 4 | lo);
        }
        bytes[n] = 0;
        RValue_AssignStringLength(out, bytes, (uint32_t)strnlen(bytes, n));
        MemoryManager_Free(bytes);
        return;
    }
    uint64_t bits = 0;
    int digits = 0;
    for (const char* p = start; p < end && digits < 16; ++p, ++digits) {
        int h = HexValue(*p);
        if (h < 0) break;
        bits |= (uint64_t)h << (60 - 4 * digits);
    }
    double d;
    memcpy(&d, &bits, 8);
    RValue_Free(out);
    DS_SetReal(out, d);
}

bool CDS_Map::ReadText(const char* text) {
    Clear();
    if (!text || strlen(text) < 2) return false;
    if (text[1] == ':') {
        const char* p = text;
        while (*p) {
            int flags = *p - '0';
            if (flags < 0 || flags > 3 || p[1] != ':') break;
            const char* k = p + 2;
            const char* ke = k;
            while (*ke && *ke != ',' && *ke != ':') ++ke;
            if (*ke != ':') break;
            const char* v = ke + 1;
            const char* ve = v;
            while (*ve && *ve != ',' && *ve != ':') ++ve;
            RValue key, value;
            RValue_SetUndefined(&key);
            key.flags = 0;
            RValue_SetUndefined(&value);
            value.flags = 0;
            ColonField(k, ke, (flags & 1) != 0, &key);
            ColonField(v, ve, (flags & 2) != 0, &value);
            InsertCopy(&key, &value, DsMap_KeyHash(&key));
            RValue_Free(&key);
            RValue_Free(&value);
            p = *ve ? ve + 1 : ve;
        }
        return true;
    }
    CStream s(0);
    int32_t id = OpenText(&s, text);
    if (id != 401 && id != 402 && id != 403) return false;
    int mode = id % 100;
    int32_t n = 0;
    if (!Take32(&s, &n) || !CountFits(&s, n, 8)) {
        DS_ReportDamagedText("ds_map");
        return false;
    }
    for (int i = 0; i < n; ++i) {
        RValue key, value;
        RValue_SetUndefined(&key);
        key.flags = 0;
        RValue_SetUndefined(&value);
        value.flags = 0;
        bool ok = DS_ReadValue(&key, &s, mode) && DS_ReadValue(&value, &s, mode);
        if (ok) Add(&key, &value);
        RValue_Free(&key);
        RValue_Free(&value);
        if (!ok) {
            Clear();
            DS_ReportDamagedText("ds_map");
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Grid
// ---------------------------------------------------------------------------------------------

char* CDS_Grid::WriteText() {
    CStream s(64);
    s.WriteInt32(603);
    s.WriteInt32(m_Width);
    s.WriteInt32(m_Height);
    if (HasCells())
        for (int x = 0; x < m_Width; ++x)
            for (int y = 0; y < m_Height; ++y) DS_WriteValue(&s, Cell(x, y));
    return FinishText(&s);
}

// A grid text is read the way its layout says even when it ends early: every number, length or
// kind past the end reads as 0 (a value that does not fit wholly in what remains is 0 as well),
// so the cells past the end of a cut text are real zeros.
namespace {

// The bytes of a string: its length word, then as many of those bytes as remain.
void ReadGridString(RValue* out, CStream* s) {
    const int64_t len = (int64_t)(uint32_t)s->ReadInt32();
    const int64_t take = len < Remaining(s) ? len : Remaining(s);
    const char* bytes = take > 0 ? reinterpret_cast<const char*>(s->m_data + s->m_position) : "";
    size_t textLen = take > 0 ? strnlen(bytes, (size_t)take) : 0;
    RValue_AssignStringLength(out, bytes, (uint32_t)textLen);
    s->m_position += take;
}

bool ReadGridValue(RValue* out, CStream* s, int mode, int depth);

// n elements into a new array. A count beyond the text is cut to the elements the remaining
// bytes could hold (4 bytes of kind each): a cut text must not allocate gigabytes of zeros.
bool ReadGridArray(RValue* out, CStream* s, int mode, int depth, int64_t n) {
    if (n < 0) n = 0;
    if (n > Remaining(s) / 4) n = Remaining(s) / 4;
    RefDynamicArrayOfRValue* a = RValue_AssignNewArray(out, (int)n);
    if (!a) return false;
    for (int64_t i = 0; i < n; ++i)
        if (!ReadGridValue(Array_ElementAt(a, (int)i), s, mode, depth + 1)) return false;
    return true;
}

// Two-dimensional arrays of versions 1 and 2.
bool ReadGridRows(RValue* out, CStream* s, int mode, int depth, bool flattenSingleRow) {
    int64_t rows = s->ReadInt32();
    if (rows == 1 && flattenSingleRow) return ReadGridArray(out, s, mode, depth, s->ReadInt32());
    if (rows < 0) rows = 0;
    if (rows > Remaining(s) / 4) rows = Remaining(s) / 4;
    RefDynamicArrayOfRValue* a = RValue_AssignNewArray(out, (int)rows);
    if (!a) return false;
    for (int64_t r = 0; r < rows; ++r)
        if (!ReadGridArray(Array_ElementAt(a, (int)r), s, mode, depth + 1, s->ReadInt32())) return false;
    return true;
}

// One value; false only for arrays nested deeper than a reader descends (the stack would run out).
bool ReadGridValue(RValue* out, CStream* s, int mode, int depth) {
    if (depth > kMaxArrayDepth) return false;
    SetUndefined(out);
    if (mode == eDSRead_Legacy) {
        int32_t kind = s->ReadInt32();
        double d = s->ReadDouble();
        RValue str;
        RValue_SetUndefined(&str);
        str.flags = 0;
        ReadGridString(&str, s);
        if (kind == VALUE_STRING) {
            *out = str;
        } else {
            RValue_Free(&str);
            DS_SetReal(out, d);
        }
        return true;
    }
    int32_t kind = s->ReadInt32();
    switch (kind) {
    case VALUE_REAL:
        DS_SetReal(out, s->ReadDouble());
        return true;
    case VALUE_BOOL:
        if (mode == eDSRead_V1) break;
        DS_SetReal(out, s->ReadDouble());
        out->kind = VALUE_BOOL;
        return true;
    case VALUE_STRING:
        ReadGridString(out, s);
        return true;
    case VALUE_ARRAY:
        if (mode == eDSRead_V3) return ReadGridArray(out, s, mode, depth, s->ReadInt32());
        return ReadGridRows(out, s, mode, depth, mode == eDSRead_V2);
    case VALUE_PTR:
    case VALUE_INT64:
    case VALUE_REF:
        if (mode == eDSRead_V1) break;
        out->v64 = s->ReadInt64();
        out->kind = (uint32_t)kind;
        return true;
    case VALUE_UNDEFINED:
        return true;
    case VALUE_INT32:
        if (mode == eDSRead_V1) break;
        out->v64 = 0;
        out->v32 = s->ReadInt32();
        out->kind = VALUE_INT32;
        return true;
    default:
        break;
    }
    if (mode == eDSRead_V1) {
        // Version 1 carries no payload for other kinds: plain kinds come back with a zero
        // payload; kinds that would need a reference (object, accessor, unknown) are undefined.
        if (kind == VALUE_PTR || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL ||
            kind == VALUE_REF || kind == VALUE_NULL) {
            out->v64 = 0;
            out->kind = (uint32_t)kind;
        }
        return true;
    }
    DS_DebugOutput("Attempting to ReadValue for unsupported type %d\n", kind);
    return true;
}

}  // namespace

bool CDS_Grid::ReadText(const char* text, bool legacy) {
    CStream s(0);
    int32_t id = OpenText(&s, text);
    if (id != 601 && id != 602 && id != 603) return false;
    int32_t w = s.ReadInt32();
    int32_t h = s.ReadInt32();
    // A size whose cells memory cannot hold would end the program: the grid is left empty.
    if (!SetSize(w, h)) {
        DS_ReportDamagedText("ds_grid");
        return false;
    }
    if (!HasCells()) return true;
    int mode = ModeOf(id, legacy);
    for (int x = 0; x < m_Width; ++x)
        for (int y = 0; y < m_Height; ++y) {
            // Past the end (fewer bytes than a kind) every cell reads as the real 0, which SetSize
            // left there.
            if (Remaining(&s) < 4) return true;
            RValue v;
            RValue_SetUndefined(&v);
            v.flags = 0;
            const bool ok = ReadGridValue(&v, &s, mode, 0);
            if (ok) {
                EnsureProxyFor(&v);
                DS_ProxyPin pin(m_pProxy);
                DS_Replace(Cell(x, y), &v);
            }
            RValue_Free(&v);
            // An array nested past the readers' depth: the rest of the text is not read.
            if (!ok) return true;
        }
    return true;
}
