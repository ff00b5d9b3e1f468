// Text form of data structures: a little-endian byte stream rendered as uppercase hex, with an
// id naming the kind and version, a per-kind layout and the value encoding. A text that ends
// early reads zeros for what is missing (zero numbers and counts, empty strings and arrays).
#include <pthread.h>

#include <cstring>
#include <unordered_set>

#include "Files/Code/Array.h"
#include "Files/Code/Code_Encoding.h"
#include "Files/Code/RefString.h"
#include "Files/Support/Support_DS_Internal.h"
#include "Files/Support/Support_Log.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"

namespace {

// Stack kept free below the deepest array a text is read or written through: room for the
// allocations and reports made at that depth.
constexpr size_t kStackReserve = 128 * 1024;

// Nested arrays are read and written by recursion, one frame per level: a text or an array deep
// enough to use up the thread's stack would crash the program, so a level starts only while
// kStackReserve bytes of the stack remain.
bool StackHasRoom() { return Thread_StackHasRoom(kStackReserve); }

int64_t Remaining(const CStream* s) {
    int64_t r = s->m_size - s->m_position;
    return r > 0 ? r : 0;
}

// A count read from the text: a negative count reads nothing, and one past the bytes that remain
// is capped at them, since every value past the end reads as a zero and a damaged count would
// otherwise build up to 2^31 of them (the memory runs out).
int32_t ReadCount(CStream* s) {
    int64_t n = s->ReadInt32();
    if (n < 0) return 0;
    const int64_t left = Remaining(s);
    return (int32_t)(n > left ? left : n);
}

// A string: u32 length, then that many bytes, read as text; a length past the end takes what remains.
void ReadStringValue(CStream* s, RValue* out) {
    int64_t len = (int64_t)(uint32_t)s->ReadInt32();
    if (len > Remaining(s)) len = Remaining(s);
    const char* bytes = len > 0 ? reinterpret_cast<const char*>(s->m_data + s->m_position) : "";
    size_t textLen = len > 0 ? strnlen(bytes, (size_t)len) : 0;
    RValue_AssignStringLength(out, bytes, (uint32_t)textLen);
    s->m_position += len;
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
    const int32_t rows = ReadCount(s);
    if (rows == 1 && flattenSingleRow) return ReadArrayElements(out, s, mode, depth, ReadCount(s));
    RefDynamicArrayOfRValue* a = RValue_AssignNewArray(out, rows);
    if (!a) return false;
    for (int r = 0; r < rows; ++r)
        if (!ReadArrayElements(Array_ElementAt(a, r), s, mode, depth + 1, ReadCount(s))) return false;
    return true;
}

bool ReadValueDepth(RValue* out, CStream* s, int mode, int depth) {
    if (!StackHasRoom()) return false;
    SetUndefined(out);
    if (mode == eDSRead_Legacy) {
        const int32_t kind = s->ReadInt32();
        const double d = s->ReadDouble();
        RValue str;
        RValue_SetUndefined(&str);
        str.flags = 0;
        ReadStringValue(s, &str);
        if (kind == VALUE_STRING) {
            *out = str;
        } else {
            RValue_Free(&str);
            DS_SetReal(out, d);
        }
        return true;
    }
    const int32_t kind = s->ReadInt32();
    switch (kind) {
    case VALUE_REAL:
        DS_SetReal(out, s->ReadDouble());
        return true;
    case VALUE_BOOL: {
        if (mode == eDSRead_V1) break;
        DS_SetReal(out, s->ReadDouble());
        out->kind = VALUE_BOOL;
        return true;
    }
    case VALUE_STRING:
        ReadStringValue(s, out);
        return true;
    case VALUE_ARRAY:
        if (mode == eDSRead_V3) return ReadArrayElements(out, s, mode, depth, ReadCount(s));
        return ReadRows(out, s, mode, depth, mode == eDSRead_V2);
    case VALUE_PTR:
    case VALUE_INT64:
    case VALUE_REF: {
        if (mode == eDSRead_V1) break;
        out->v64 = s->ReadInt64();
        out->kind = (uint32_t)kind;
        return true;
    }
    case VALUE_UNDEFINED:
        return true;
    case VALUE_INT32: {
        if (mode == eDSRead_V1) break;
        const int32_t n = s->ReadInt32();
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

// The arrays the writer is inside: one met again holds itself.
using WritePath = std::unordered_set<const RefDynamicArrayOfRValue*>;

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
        // An array that holds itself has no end, and one nested past the stack's room would crash
        // the writer: either is written as an empty array, with a line.
        if (n > 0 && (path->count(a) || !StackHasRoom())) {
            DS_DebugOutput("Attempting to WriteValue for an array that holds itself or is nested too deeply: "
                           "written as an empty array\n");
            n = 0;
        }
        s->WriteInt32(n);
        if (n == 0) break;
        path->insert(a);
        for (int i = 0; i < n; ++i) WriteValueOn(s, Array_ElementAt(a, i), path);
        path->erase(a);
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
    const int32_t n = ReadCount(&s);
    // The storage holds exactly the values read: slots past them are fresh (the real 0), not the
    // undefined that the old elements left behind.
    RValue* slots = DS_ReallocSlots(m_pItems, m_Capacity, n);
    if (n > 0 && !slots) return false;  // reported by the memory manager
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
    const int32_t n = ReadCount(&s);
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
    const int32_t tail = s.ReadInt32();
    const int32_t head = s.ReadInt32();
    const int32_t slots = ReadCount(&s);
    // Head and tail must lie inside the slots read, or later reads would leave the storage: such
    // a text is rejected and leaves the queue empty.
    if (head < 0 || head > tail || tail > slots) return false;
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
    const int32_t n = ReadCount(&s);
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
    const int32_t n = ReadCount(&s);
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

bool CDS_Grid::ReadText(const char* text, bool legacy) {
    CStream s(0);
    int32_t id = OpenText(&s, text);
    if (id != 601 && id != 602 && id != 603) return false;
    const int32_t w = s.ReadInt32();
    const int32_t h = s.ReadInt32();
    // Every cell takes at least 4 bytes of the text. A short text announcing more cells (12 bytes
    // for 8192 x 8192) would make the grid allocate and zero 1 GiB, freezing the frame for
    // seconds: it is refused as a wrong id is, the grid untouched.
    const int64_t cells = (int64_t)w * (int64_t)h;
    if (w > 0 && h > 0 && cells * 4 > Remaining(&s)) return false;
    if (!SetSize(w, h)) return false;
    if (!HasCells()) return true;
    int mode = ModeOf(id, legacy);
    for (int x = 0; x < m_Width; ++x)
        for (int y = 0; y < m_Height; ++y) {
            bool ok = ReadInto(&s, mode, [&](RValue* v) {
                EnsureProxyFor(v);
                DS_ProxyPin pin(m_pProxy);
                DS_Replace(Cell(x, y), v);
            });
            if (!ok) {
                SetSize(0, 0);
                DS_ReportDamagedText("ds_grid");
                return false;
            }
        }
    return true;
}
