// Strings: shared string records, owned texts, the per-frame temporary text area, display
// texts of values and the conversions from text to numbers and booleans.
#include "Files/Code/RefString.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unordered_set>
#include <vector>

#include "Files/Code/Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/RValue.h"
#include "Files/Script/Script_Main.h"
#include "Files/Variable/ValuePeers.h"
#include "Files/Variable/VariableNames.h"
#include "Files/Variable/ZKObjectBase.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

// ---- records -------------------------------------------------------------------------------

void RefString::Init(RefString* record, const char* text)
{
    record->m_refCount = 1;
    if (!text) {
        record->m_text = nullptr;
        record->m_length = 0;
        return;
    }
    size_t len = strlen(text);
    record->m_text = (char*)MM_Alloc(len + 1);
    if (!record->m_text) {  // allocation failure already reported by the memory manager
        record->m_length = 0;
        return;
    }
    memcpy(record->m_text, text, len + 1);
    record->m_length = (uint32_t)len & ~LITERAL_BIT;
}

void RefString::Release(RefString* record)
{
    if (!record) return;
    MemoryManager_LockMutex();
    if (--record->m_refCount == 0) {
        if (!(record->m_length & LITERAL_BIT) && record->m_text) MM_Free(record->m_text);
        record->m_text = nullptr;
        record->m_length = 0;
        MM_Free(record);
    }
    MemoryManager_UnlockMutex();
}

RefString* RefString_New(const char* text)
{
    RefString* r = (RefString*)MM_Alloc(sizeof(RefString));
    RefString::Init(r, text);
    return r;
}

RefString* RefString_NewLength(const char* data, uint32_t len)
{
    len &= ~RefString::LITERAL_BIT;
    RefString* r = (RefString*)MM_Alloc(sizeof(RefString));
    r->m_refCount = 1;
    r->m_text = (char*)MM_Alloc((size_t)len + 1);
    if (!r->m_text) len = 0;
    else {
        if (len && data) memcpy(r->m_text, data, len);
        r->m_text[len] = 0;
    }
    r->m_length = len;
    return r;
}

RefString* RefString_Adopt(char* text, uint32_t len)
{
    RefString* r = (RefString*)MM_Alloc(sizeof(RefString));
    r->m_refCount = 1;
    r->m_text = text;
    r->m_length = text ? (len & ~RefString::LITERAL_BIT) : 0;
    return r;
}

void RValue_SetConstString(RValue* value, const char* text)
{
    RefString* r = (RefString*)MM_Alloc(sizeof(RefString));
    r->m_refCount = 1;
    r->m_text = const_cast<char*>(text);
    r->m_length = text ? ((uint32_t)strlen(text) | RefString::LITERAL_BIT) : 0;
    value->pRefString = r;
    value->kind = VALUE_STRING;
}

void RValue_AssignString(RValue* value, const char* text)
{
    // Copy first: text may belong to the string being released.
    RefString* r = RefString_New(text);
    RValue_Free(value);
    value->pRefString = r;
    value->flags = 0;
    value->kind = VALUE_STRING;
}

void RValue_SetString(RValue* value, const char* text)
{
    value->pRefString = RefString_New(text);
    value->kind = VALUE_STRING;
}

void RValue_AssignStringLength(RValue* value, const char* data, uint32_t len)
{
    RefString* r = RefString_NewLength(data, len);
    RValue_Free(value);
    value->pRefString = r;
    value->flags = 0;
    value->kind = VALUE_STRING;
}

const char* RValue_GetStringText(const RValue* value)
{
    if (RValue_Kind(value) != VALUE_STRING || !value->pRefString) return nullptr;
    return value->pRefString->m_text;
}

const char* RValue_GetStringPtr(const RValue* value)
{
    const char* text = RValue_GetStringText(value);
    return text ? text : "";
}

// ---- owned texts ---------------------------------------------------------------------------

char* String_Dup(const char* text)
{
    if (!text) return nullptr;
    size_t len = strlen(text);
    char* copy = (char*)MM_Alloc(len + 1);
    memcpy(copy, text, len + 1);
    return copy;
}

char* String_Concat(const char* a, const char* b)
{
    if (!a) return String_Dup(b);
    if (!b) return String_Dup(a);
    size_t la = strlen(a), lb = strlen(b);
    char* text = (char*)MM_Alloc(la + lb + 1);
    memcpy(text, a, la);
    memcpy(text + la, b, lb + 1);
    return text;
}

void String_Free(const char* text)
{
    if (text) MM_Free(const_cast<char*>(text));
}

const char* String_Empty()
{
    static const char empty[1] = {0};
    return empty;
}

char* Int_ToText(int64_t value, char* buffer, int radix)
{
    if (radix < 2 || radix > 36) radix = 10;
    char digits[72];
    int n = 0;
    bool negative = radix == 10 && value < 0;
    uint64_t u = negative ? (uint64_t)0 - (uint64_t)value : (uint64_t)value;
    do {
        int d = (int)(u % (uint64_t)radix);
        digits[n++] = (char)(d < 10 ? '0' + d : 'a' + d - 10);
        u /= (uint64_t)radix;
    } while (u);
    char* p = buffer;
    if (negative) *p++ = '-';
    while (n) *p++ = digits[--n];
    *p = 0;
    return buffer;
}

size_t String_BoundedLength(const char* data, size_t n)
{
    const void* z = memchr(data, 0, n);
    return z ? (size_t)((const char*)z - data) : n;
}

// ---- temporary text ------------------------------------------------------------------------

namespace {

char*  s_tempBlock = nullptr;     // the scratch block
char*  s_tempCursor = nullptr;    // next free byte
size_t s_tempRemaining = 0;       // bytes left after the cursor
size_t s_tempSize = 0;            // size of the scratch block
size_t s_tempLargest = 0;         // largest size asked for since the last reset
char*  s_tempOverflow = nullptr;  // overflow blocks, each starting with the next pointer

} // namespace

void* TempString_Alloc(size_t n)
{
    // Keep every temporary 8-byte aligned: value cells live here too.
    size_t take = (n + 7) & ~(size_t)7;
    if (take == 0) take = 8;
    if (s_tempRemaining < take) {
        size_t size = s_tempLargest * 3 / 2;
        if (size < take) size = take * 3 / 2;
        s_tempLargest = size;
        char* block = (char*)MM_AllocZero(size + 8);
        *(char**)block = s_tempOverflow;
        s_tempOverflow = block;
        s_tempCursor = block + 8 + take;
        s_tempRemaining = size - take;
        return block + 8;
    }
    char* p = s_tempCursor;
    s_tempCursor += take;
    s_tempRemaining -= take;
    return p;
}

void TempString_Reset()
{
    while (s_tempOverflow) {
        char* next = *(char**)s_tempOverflow;
        MM_Free(s_tempOverflow);
        s_tempOverflow = next;
    }
    if (s_tempLargest != s_tempSize) {
        if (s_tempBlock) MM_Free(s_tempBlock);
        s_tempBlock = s_tempLargest ? (char*)MM_AllocZero(s_tempLargest) : nullptr;
        s_tempSize = s_tempLargest;
    }
    s_tempCursor = s_tempBlock;
    s_tempRemaining = s_tempSize;
}

char* TempString_Dup(const char* text)
{
    if (!text) text = "";
    size_t len = strlen(text);
    char* p = (char*)TempString_Alloc(len + 1);
    memcpy(p, text, len + 1);
    return p;
}

void TempString_Shutdown()
{
    s_tempLargest = 0;
    TempString_Reset();
    s_tempLargest = s_tempSize = 0;
}

// ---- display text --------------------------------------------------------------------------

namespace {

// The containers on the printing path, outermost first. A path is short as a rule and is searched
// in place; a long one (a value nested deep) is also indexed, so that each step of the walk
// stays cheap however deep the value is.
struct ContainerSet {
    static constexpr size_t kIndexFrom = 32;  // path length from which the index is kept
    std::vector<const void*> path;
    std::unordered_set<const void*> index;

    int Find(const void* p) const {
        if (path.size() <= kIndexFrom) {
            for (size_t i = 0; i < path.size(); ++i)
                if (path[i] == p) return (int)i;
            return -1;
        }
        return index.count(p) ? 0 : -1;
    }
    int Insert(const void* p) {
        path.push_back(p);
        if (path.size() > kIndexFrom) {
            if (index.empty()) index.insert(path.begin(), path.end());
            else index.insert(p);
        }
        return (int)path.size() - 1;
    }
    void Remove(int pos, const void* p) {
        if (pos < 0 || pos >= (int)path.size() || path[(size_t)pos] != p) {
            DebugConsole_Printf("This should not happen\n");
            return;
        }
        path.erase(path.begin() + pos);
        if (!index.empty()) {
            if (path.size() <= kIndexFrom) index.clear();
            else index.erase(p);
        }
    }
    void Clear() {
        path.clear();
        if (!index.empty()) index.clear();
    }
};

ContainerSet s_printing;   // containers on the current printing path
int s_toTextNesting = 0;   // nested RValue_ToText calls
int s_toTextLevel = 0;     // array and object levels being printed (strings quoted above 0)

struct NestingGuard {
    NestingGuard() {
        if (s_toTextNesting++ == 0) { s_printing.Clear(); s_toTextLevel = 0; }
    }
    ~NestingGuard() { --s_toTextNesting; }
};
struct LevelGuard {
    LevelGuard() { ++s_toTextLevel; }
    ~LevelGuard() { --s_toTextLevel; }
};

void AppendBytes(char** cursor, char** base, int* capacity, const char* text, size_t len)
{
    size_t used = (*base && *cursor) ? (size_t)(*cursor - *base) : 0;
    size_t needed = used + len + 1;
    if (!*base || needed > (size_t)*capacity) {
        size_t cap = (size_t)*capacity * 2;
        if (cap < needed + 1) cap = needed + 1;
        char* grown = (char*)MM_Realloc(*base, cap);
        if (!grown) return;
        *base = grown;
        *capacity = (int)cap;
        *cursor = grown + used;
    }
    memcpy(*cursor, text, len);
    *cursor += len;
    **cursor = 0;
}

// The cell of a slot id on the object or its prototype chain, without creating one.
RValue* FindVarInChain(ZKObjectBase* object, int slotId)
{
    for (ZKObjectBase* o = object; o; o = o->m_prototype) {
        if (o->m_vars) {
            RValue* cell = o->m_vars->FindValue(slotId);
            if (cell) return cell;
        }
    }
    return nullptr;
}

} // namespace

void ToText_Append(char** cursor, char** base, int* capacity, const char* text)
{
    if (!text) return;
    AppendBytes(cursor, base, capacity, text, strlen(text));
}

static void AppendFormat(char** cursor, char** base, int* capacity, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
static void AppendFormat(char** cursor, char** base, int* capacity, const char* format, ...)
{
    char text[128];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    if (n < 0) return;
    if ((size_t)n >= sizeof(text)) n = sizeof(text) - 1;
    AppendBytes(cursor, base, capacity, text, (size_t)n);
}

namespace {

// One array or struct being printed: its next element and what the frame holds alive (the value
// itself when it was read through a property getter, a struct's members as they were when its
// text began).
struct TextFrame {
    RefDynamicArrayOfRValue* array;  // the array, or null for a struct
    ZKObjectBase* object;            // the struct, or null for an array
    size_t next;                     // the next element or member to print
    int pos;                         // its place in the container set
    RValue held;
    std::vector<std::pair<int32_t, RValue>> entries;  // a struct's members: slot and value
    bool first;                      // no member printed yet
};

// The containers being printed, outermost first; an error unwinding the walk lowers their
// levels and lets go of what they hold.
struct TextWalk {
    std::vector<TextFrame> frames;
    ~TextWalk() {
        for (TextFrame& f : frames) {
            --s_toTextLevel;
            RValue_Free(&f.held);
            if (f.object) {
                StructText_Leave();
                for (auto& entry : f.entries) RValue_Free(&entry.second);
            }
        }
    }
};

// Appends the text of one value; an array, and a struct whose text is the engine's own struct
// text, open a frame of the walk instead. held, when given, is the value itself, released here or
// kept by the frame.
void AppendOne(char** cursor, char** base, int* capacity, const RValue* value, TextWalk* walk, RValue* held)
{
    struct Release {
        RValue* v;
        ~Release() { if (v) RValue_Free(v); }
    } release{held};
    switch (RValue_Kind(value)) {
    case VALUE_REAL: {
        double d = value->val;
        if (std::isnan(d)) ToText_Append(cursor, base, capacity, "NaN");
        else if (std::isinf(d)) ToText_Append(cursor, base, capacity, d < 0 ? "-inf" : "inf");
        else {
            int64_t i = Real_ToInt64(d);
            if ((double)i == d) AppendFormat(cursor, base, capacity, "%lld", (long long)i);
            else {
                // Large magnitudes need more than the 128-byte scratch of AppendFormat.
                char text[400];
                snprintf(text, sizeof(text), "%.2f", d);
                ToText_Append(cursor, base, capacity, text);
            }
        }
        break;
    }
    case VALUE_STRING: {
        const RefString* r = value->pRefString;
        if (!r || !r->m_text) break;
        if (s_toTextLevel > 0) {
            ToText_Append(cursor, base, capacity, "\"");
            AppendBytes(cursor, base, capacity, r->m_text, strlen(r->m_text));
            ToText_Append(cursor, base, capacity, "\"");
        } else {
            AppendBytes(cursor, base, capacity, r->m_text, strlen(r->m_text));
        }
        break;
    }
    case VALUE_ARRAY: {
        ++s_toTextLevel;
        RefDynamicArrayOfRValue* a = value->pArray;
        if (!a || s_printing.Find(a) >= 0) {
            ToText_Append(cursor, base, capacity, "\"Warning: recursive array found\"");
            --s_toTextLevel;
            break;
        }
        // The elements are printed by the walk in RValue_ToText; the frame keeps what it holds.
        TextFrame frame{a, nullptr, 0, s_printing.Insert(a), {}, {}, true};
        RValue_SetUndefined(&frame.held);
        if (held) {
            frame.held = *held;
            RValue_SetUndefined(held);
        }
        ToText_Append(cursor, base, capacity, "[ ");
        walk->frames.push_back(std::move(frame));
        break;
    }
    case VALUE_PTR:
        if (value->ptr) AppendFormat(cursor, base, capacity, "%p", value->ptr);
        else ToText_Append(cursor, base, capacity, "null");
        break;
    case VALUE_UNDEFINED:
        ToText_Append(cursor, base, capacity, "undefined");
        break;
    case VALUE_OBJECT: {
        ZKObjectBase* o = value->pObj;
        if (!o) {
            ToText_Append(cursor, base, capacity, "null");
            break;
        }
        LevelGuard level;
        if (s_printing.Find(o) >= 0) {
            ToText_Append(cursor, base, capacity, "\"Warning: recursive struct found\"");
            break;
        }
        int pos = s_printing.Insert(o);
        int slot = Variable_Lookup("toString");
        // A method value's toString is the shared method prototype's.
        ZKObjectBase* chain = o->m_objectKind == OBJECT_KIND_SCRIPTREF ? Script_MethodPrototype() : o;
        RValue* method = slot >= 0 ? FindVarInChain(chain, slot) : nullptr;
        if (method && StructText_IsDefault(method, o)) {
            // The engine's own struct text is written by the walk (as Struct_ToText writes it),
            // not by calling it: structs nested in structs then need no stack either.
            ++s_toTextLevel;  // the frame's, lowered when it ends
            TextFrame frame{nullptr, o, 0, pos, {}, {}, true};
            RValue_SetUndefined(&frame.held);
            if (held) {
                frame.held = *held;
                RValue_SetUndefined(held);
            }
            if (o->m_vars) {
                o->m_vars->ForEach([&](const IntPtrMap::Entry& e) {
                    if (e.value && RValue_Kind(e.value) != VALUE_UNSET) {
                        RValue v;
                        RValue_CopyConstruct(&v, e.value);
                        frame.entries.emplace_back(e.key, v);
                    }
                });
            }
            walk->frames.push_back(std::move(frame));
            StructText_Enter(o);
            ToText_Append(cursor, base, capacity, "{ ");
            break;
        }
        if (method && ValuePeers_IsCallable(method)) {
            RValue result;
            result.v64 = 0;
            result.flags = 0;
            result.kind = VALUE_UNDEFINED;
            RValue callee;
            RValue_CopyConstruct(&callee, method);
            ValuePeers_CallIfFunction(o, &result, &callee);
            RValue_Free(&callee);
            const char* text = RValue_GetStringText(&result);
            if (text) ToText_Append(cursor, base, capacity, text);
            RValue_Free(&result);
        }
        s_printing.Remove(pos, o);
        break;
    }
    case VALUE_INT32:
        AppendFormat(cursor, base, capacity, "%d", value->v32);
        break;
    case VALUE_INT64:
        AppendFormat(cursor, base, capacity, "%lld", (long long)value->v64);
        break;
    case VALUE_BOOL:
        ToText_Append(cursor, base, capacity, value->val != 0.0 ? "1" : "0");
        break;
    case VALUE_REF:
        AppendFormat(cursor, base, capacity, "ref %d", value->v32);
        break;
    case VALUE_UNSET:
        Runtime_Error("STRING argument is unset");
        break;
    default:
        break;
    }
}

// Prints the next member of a struct frame as Struct_ToText prints it ("name : value", members
// separated by ", ", strings quoted, a struct on the path as a warning); false when none is left.
// A member that is a container opens a frame of its own.
bool StructMember(char** cursor, char** base, int* capacity, TextFrame& f, TextWalk* walk)
{
    while (f.next < f.entries.size()) {
        auto& entry = f.entries[f.next++];
        const char* name = Variable_SlotName(entry.first);
        if (name && strncmp(name, "[[", 2) == 0) continue;  // hidden engine variables
        if (!f.first) ToText_Append(cursor, base, capacity, ", ");
        f.first = false;
        ToText_Append(cursor, base, capacity, name ? name : "");
        ToText_Append(cursor, base, capacity, " : ");
        const RValue* v = &entry.second;
        const uint32_t kind = RValue_Kind(v);
        if (kind == VALUE_UNDEFINED) {
            ToText_Append(cursor, base, capacity, "undefined");
        } else if (kind == VALUE_OBJECT && v->pObj && StructText_Visiting(v->pObj)) {
            ToText_Append(cursor, base, capacity, "\"Warning: recursive struct found\"");
        } else if (kind == VALUE_STRING) {
            ToText_Append(cursor, base, capacity, "\"");
            if (v->pRefString && v->pRefString->m_text) ToText_Append(cursor, base, capacity, v->pRefString->m_text);
            ToText_Append(cursor, base, capacity, "\"");
        } else {
            AppendOne(cursor, base, capacity, v, walk, nullptr);  // f may move from here on
        }
        return true;
    }
    return false;
}

} // namespace

// Arrays and structs nested in each other are walked from a list of frames instead of by
// recursion, so a value nested to any depth prints without running out of stack.
void RValue_ToText(char** cursor, char** base, int* capacity, const RValue* value)
{
    NestingGuard nesting;
    TextWalk walk;
    AppendOne(cursor, base, capacity, value, &walk, nullptr);
    while (!walk.frames.empty()) {
        TextFrame& f = walk.frames.back();
        if (f.object) {
            if (StructMember(cursor, base, capacity, f, &walk)) continue;
            ToText_Append(cursor, base, capacity, " }");
            StructText_Leave();
            s_printing.Remove(f.pos, f.object);
            --s_toTextLevel;
            RValue_Free(&f.held);
            for (auto& entry : f.entries) RValue_Free(&entry.second);
            walk.frames.pop_back();
            continue;
        }
        RefDynamicArrayOfRValue* a = f.array;
        if (a->m_items && (int)f.next < a->m_length) {
            const int i = (int)f.next++;
            if (i > 0) ToText_Append(cursor, base, capacity, ",");
            RValue* cell = &a->m_items[i];
            if (RValue_IsProperty(cell)) {
                RValue got;
                RValue_SetUndefined(&got);
                got.flags = 0;
                Property_Get(cell->pObj, g_pCurrentSelf, &got, i);
                AppendOne(cursor, base, capacity, &got, &walk, &got);
            } else {
                AppendOne(cursor, base, capacity, cell, &walk, nullptr);
            }
            continue;
        }
        ToText_Append(cursor, base, capacity, " ]");
        s_printing.Remove(f.pos, a);
        --s_toTextLevel;
        RValue_Free(&f.held);
        walk.frames.pop_back();
    }
}

const char* RValue_ToTempText(const RValue* value)
{
    int capacity = 16;
    char* base = (char*)MM_Alloc((size_t)capacity);
    base[0] = 0;
    char* cursor = base;
    RValue_ToText(&cursor, &base, &capacity, value);
    char* text = TempString_Dup(base);
    MM_Free(base);
    return text;
}

void Method_ToText(RValue* value, const RValue* method)
{
    const char* name = nullptr;
    if (RValue_Kind(method) == VALUE_OBJECT && method->pObj) name = ValuePeers_MethodName(method->pObj);
    if (name && *name) {
        char* text = String_Concat("function ", name);
        RValue_AssignString(value, text);
        String_Free(text);
    } else {
        RValue_AssignString(value, "function");
    }
}

// ---- text buffers ----------------------------------------------------------------------------

void TextBuffer_Reserve(TextBuffer* buffer, int n)
{
    if (n < 0) n = 0;
    if (buffer->m_capacity - buffer->m_length - 1 >= n) return;
    int64_t cap = buffer->m_capacity ? (int64_t)buffer->m_capacity * 3 / 2 : (int64_t)n * 3 / 2;
    if (cap < (int64_t)n + buffer->m_length) cap = ((int64_t)n + buffer->m_length) * 3 / 2;
    // Always room for the terminator.
    if (cap < (int64_t)n + buffer->m_length + 1) cap = (int64_t)n + buffer->m_length + 1;
    char* text = (char*)MM_Alloc((size_t)cap);
    if (buffer->m_text && buffer->m_length) memcpy(text, buffer->m_text, (size_t)buffer->m_length);
    text[buffer->m_length] = 0;
    if (buffer->m_text) MM_Free(buffer->m_text);
    buffer->m_text = text;
    buffer->m_capacity = (int32_t)cap;
}

void TextBuffer_Append(TextBuffer* buffer, const char* text)
{
    if (!text) return;
    int len = (int)strlen(text);
    TextBuffer_Reserve(buffer, len);
    memcpy(buffer->m_text + buffer->m_length, text, (size_t)len + 1);
    buffer->m_length += len;
}

void TextBuffer_AppendValue(TextBuffer* buffer, const RValue* value)
{
    int capacity = 256;
    char* base = (char*)MM_Alloc((size_t)capacity);
    base[0] = 0;
    char* cursor = base;
    RValue_ToText(&cursor, &base, &capacity, value);
    TextBuffer_Append(buffer, base);
    MM_Free(base);
}

void TextBuffer_Free(TextBuffer* buffer)
{
    if (buffer->m_text) MM_Free(buffer->m_text);
    buffer->m_text = nullptr;
    buffer->m_capacity = buffer->m_length = 0;
}

// ---- text to values ----------------------------------------------------------------------------

bool String_ParseNumber(const char* text, double* out)
{
    if (!text) return false;
    if (text[0] == '0' && text[1] == 'b') {
        char* end = nullptr;
        long long n = strtoll(text + 2, &end, 2);
        if (end == text + 2) return false;
        *out = (double)n;
        return true;
    }
    char* end = nullptr;
    double d = strtod(text, &end);
    if (end != text) {
        *out = d;
        return true;
    }
    if (strncmp(text, "ref ", 4) == 0) {
        d = strtod(text + 4, &end);
        if (end != text + 4) {
            *out = d;
            return true;
        }
    }
    return false;
}

bool String_ToBool(const char* text, bool* out)
{
    if (!text) return false;
    double d;
    if (String_ParseNumber(text, &d)) {
        *out = d > 0.5;
        return true;
    }
    if (strcasecmp(text, "true") == 0) { *out = true; return true; }
    if (strcasecmp(text, "false") == 0) { *out = false; return true; }
    return false;
}

bool String_ToInt64(const char* text, int64_t* out)
{
    if (!text) return false;
    const char* start = text;
    int base = 10;
    if (text[0] == '0' && text[1] == 'b') { start = text + 2; base = 2; }
    char* end = nullptr;
    errno = 0;
    long long n = strtoll(start, &end, base);
    if (end == start) return false;
    *out = (int64_t)n;
    return true;
}

bool String_ToInt32(const char* text, int* out)
{
    int64_t n;
    if (!String_ToInt64(text, &n)) return false;
    if (n > INT32_MAX) n = INT32_MAX;
    if (n < INT32_MIN) n = INT32_MIN;
    *out = (int)n;
    return true;
}

void Runtime_ErrorText(const char* text)
{
    Runtime_Error("%s", text ? text : "");  // the text is never a format: a '%' in it must not read arguments
}
