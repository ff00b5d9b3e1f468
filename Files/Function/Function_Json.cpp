// JSON text and values over json-c, and the json_* built-ins.
#include "Files/Function/Function_Json.h"

#include <json-c/json.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Array.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Variable/VariableNames.h"
#include "Files/Variable/ZKObjectBase.h"
#include "Platform/Thread.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

namespace {

constexpr int JSON_MAX_DEPTH = 128;

const char* const MARK_NAN = "@@nan$$";
const char* const MARK_INF = "@@infinity$$";
const char* const MARK_NINF = "@@-infinity$$";

// Holds DsMutex for a scope (a recursive lock).
struct DsLock {
    DsLock() { DsMutex_Lock(); }
    ~DsLock() { DsMutex_Unlock(); }
    DsLock(const DsLock&) = delete;
    DsLock& operator=(const DsLock&) = delete;
};

// Containers being converted on this thread, outermost first: met again inside themselves they
// print as null. A container met where the conversion has used half the stack that was left
// when it began prints as null too: a value nested deeper than the stack holds (a script can
// build one in a loop) would otherwise end the program; the other half is left for json-c's own
// recursive printing of the objects built.
thread_local std::vector<const void*> t_visited;
thread_local uintptr_t t_stackFloor = 0;

struct VisitGuard {
    bool entered = false;
    explicit VisitGuard(const void* p) {
        const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
        if (t_visited.empty()) {
            const uintptr_t low = Thread_StackLow();
            t_stackFloor = low && here > low ? here - (here - low) / 2 : 0;
        } else if (here < t_stackFloor) {
            return;
        }
        for (const void* v : t_visited)
            if (v == p) return;
        t_visited.push_back(p);
        entered = true;
    }
    ~VisitGuard() {
        if (entered) t_visited.pop_back();
    }
};

// Doubles print with "%.17g" (the text the game's server reads), a decimal comma turned into a
// point, and ".0" appended when the text has neither a point nor an exponent: 3 -> 3.0,
// 0.1 -> 0.10000000000000001, 1e21 -> 1e+21. text holds at least 32 bytes; returns the length.
size_t DoubleText(double d, char* text) {
    int n = std::snprintf(text, 29, "%.17g", d);
    if (n < 0) n = 0;
    if (n > 28) n = 28;
    bool plain = true;
    for (int i = 0; i < n; ++i) {
        if (text[i] == ',') text[i] = '.';
        if (text[i] == '.' || text[i] == 'e') plain = false;
    }
    if (plain) {
        text[n++] = '.';
        text[n++] = '0';
    }
    return static_cast<size_t>(n);
}

int PrintDouble(json_object* object, printbuf* pb, int /*level*/, int /*flags*/) {
    char text[32];
    size_t n = DoubleText(json_object_get_double(object), text);
    return printbuf_memappend(pb, text, static_cast<int>(n));
}

json_object* NewDouble(double d) {
    if (std::isnan(d)) return json_object_new_string(MARK_NAN);
    if (std::isinf(d)) return json_object_new_string(d > 0 ? MARK_INF : MARK_NINF);
    json_object* o = json_object_new_double(d);
    json_object_set_serializer(o, PrintDouble, nullptr, nullptr);
    return o;
}

json_object* NewInt64(int64_t v) {
    if (v >= -2147483647LL && v <= 2147483646LL) return json_object_new_int64(v);
    double d = (double)v;
    if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 && (int64_t)d == v) return NewDouble(d);
    char text[48];
    std::snprintf(text, sizeof text, "@i64@%llx$i64$", (unsigned long long)v);
    return json_object_new_string(text);
}

json_object* FromObject(ZKObjectBase* object);

json_object* FromDsList(int index);

json_object* FromDsMapIndex(int index) {
    CDS_Map* map = index >= 0 ? DsMap_Get(index) : nullptr;
    if (!map) return nullptr;
    VisitGuard guard(map);
    if (!guard.entered) return nullptr;
    return DsMap_ToJson(map);
}

json_object* FromDsList(int index) {
    CDS_List* list = index >= 0 ? DsList_Find(index) : nullptr;
    if (!list) return nullptr;
    VisitGuard guard(list);
    if (!guard.entered) return nullptr;
    json_object* array = json_object_new_array();
    for (int i = 0; i < list->Size(); ++i) json_object_array_add(array, Json_FromRValue(list->GetItem(i)));
    return array;
}

json_object* FromValue(const RValue* v) {
    if (v->kind & DS_MARK_MAP) return FromDsMapIndex(Real_ToInt32(RValue_GetReal(v)));
    if (v->kind & DS_MARK_LIST) return FromDsList(Real_ToInt32(RValue_GetReal(v)));
    switch (RValue_Kind(v)) {
    case VALUE_INT32:
        return json_object_new_int(v->v32);
    case VALUE_REF:
        return json_object_new_int((int32_t)(uint32_t)(uint64_t)v->v64);
    case VALUE_REAL:
        return NewDouble(v->val);
    case VALUE_STRING: {
        const char* text = v->pRefString ? v->pRefString->m_text : nullptr;
        return json_object_new_string(text ? text : "");
    }
    case VALUE_ARRAY: {
        RefDynamicArrayOfRValue* a = v->pArray;
        if (!a) return json_object_new_array();
        VisitGuard guard(a);
        if (!guard.entered) return nullptr;
        json_object* array = json_object_new_array_ext(a->m_length > 0 ? a->m_length : 1);
        for (int i = 0; i < a->m_length; ++i) json_object_array_add(array, FromValue(&a->m_items[i]));
        return array;
    }
    case VALUE_PTR: {
        if (!v->ptr) return nullptr;
        char text[32];
        std::snprintf(text, sizeof text, "%016" PRIXPTR, (uintptr_t)v->ptr);
        return json_object_new_string(text);
    }
    case VALUE_OBJECT:
        return v->pObj ? FromObject(v->pObj) : nullptr;
    case VALUE_INT64:
        return NewInt64(v->v64);
    case VALUE_BOOL:
        return json_object_new_boolean(v->val != 0.0 || std::isnan(v->val));
    default:
        return nullptr;
    }
}

// A struct or instance: the object-semantics layer lists its set variables and those of its
// prototypes (methods left out, accessors read); met again inside itself it is null.
json_object* FromObject(ZKObjectBase* object) {
    VisitGuard guard(object);
    if (!guard.entered) return nullptr;
    return Struct_ToJsonObject(object);
}

// An integer of json-c as a double when it lies beyond int64 (json-c keeps such values as
// unsigned 64-bit).
bool BigUnsigned(json_object* o, double* d) {
    if (json_object_get_int64(o) != INT64_MAX) return false;
    uint64_t u = json_object_get_uint64(o);
    if (u <= (uint64_t)INT64_MAX) return false;
    *d = (double)u;
    return true;
}

// value (released first) = a new struct read from JSON text: the engine's plain struct, class
// "___struct___".
ZKObjectBase* NewJsonStruct(RValue* value) {
    RValue_NewStruct(*value);
    Object_SetupPrototype(value);
    value->pObj->m_className = "___struct___";
    return value->pObj;
}

// A marker string's value: true when the text was a marker and the value was set.
bool FromMarker(const char* s, size_t n, RValue* value) {
    if (n == 7 && std::memcmp(s, MARK_NAN, 7) == 0) {
        RValue_FromReal(value, std::nan(""));
        return true;
    }
    if (n == 12 && std::memcmp(s, MARK_INF, 12) == 0) {
        RValue_FromReal(value, INFINITY);
        return true;
    }
    if (n == 13 && std::memcmp(s, MARK_NINF, 13) == 0) {
        RValue_FromReal(value, -INFINITY);
        return true;
    }
    if (n > 10 && std::memcmp(s, "@i64@", 5) == 0 && std::memcmp(s + n - 5, "$i64$", 5) == 0) {
        // Read as "%llx" reads: leading blanks, a sign and a 0x prefix are taken; no digits give 0.
        const std::string digits(s + 5, n - 10);
        unsigned long long bits = 0;
        if (std::sscanf(digits.c_str(), "%llx", &bits) != 1) bits = 0;
        value->v64 = (int64_t)bits;
        value->flags = 0;
        value->kind = VALUE_INT64;
        return true;
    }
    return false;
}

void StringValue(RValue* value, json_object* o) {
    const char* s = json_object_get_string(o);
    size_t n = (size_t)json_object_get_string_len(o);
    if (FromMarker(s, n, value)) return;
    value->kind = VALUE_UNDEFINED;
    value->v64 = 0;
    value->flags = 0;
    RValue_AssignString(value, s);
}

// Builds the value into a fresh cell (nothing to release).
void ToValue(RValue* value, json_object* o) {
    value->flags = 0;
    switch (json_object_get_type(o)) {
    case json_type_null:
        value->ptr = nullptr;
        value->kind = VALUE_PTR;
        break;
    case json_type_boolean:
        RValue_FromReal(value, json_object_get_boolean(o) ? 1.0 : 0.0);
        break;
    case json_type_double:
        RValue_FromReal(value, json_object_get_double(o));
        break;
    case json_type_int: {
        double big;
        if (BigUnsigned(o, &big)) {
            RValue_FromReal(value, big);
            break;
        }
        int64_t v = json_object_get_int64(o);
        if (v >= -2147483647LL && v <= 2147483647LL) {
            RValue_FromReal(value, (double)v);
        } else {
            value->v64 = v;
            value->kind = VALUE_INT64;
        }
        break;
    }
    case json_type_string:
        StringValue(value, o);
        break;
    case json_type_object: {
        value->kind = VALUE_UNDEFINED;
        value->v64 = 0;
        ZKObjectBase* s = NewJsonStruct(value);
        json_object_object_foreach(o, key, child) {
            RValue v;
            ToValue(&v, child);
            s->AddRValue(key, &v);
            RValue_Free(&v);
        }
        break;
    }
    case json_type_array: {
        int n = (int)json_object_array_length(o);
        value->kind = VALUE_UNDEFINED;
        value->v64 = 0;
        RefDynamicArrayOfRValue* a = RValue_AssignNewArray(value, n);
        for (int i = n - 1; i >= 0; --i) {
            RValue v;
            ToValue(&v, json_object_array_get_idx(o, (size_t)i));
            std::memcpy(&a->m_items[i], &v, sizeof(RValue));  // the cell held the real 0
        }
        break;
    }
    }
}

}  // namespace

// ---- direct text writer ----------------------------------------------------------------------
// Prints a value straight into text, byte for byte as json-c prints the objects
// Json_FromRValue makes, without building them (large documents print several times faster).

namespace {

struct JsonWriter {
    std::string& out;
    int flags;
    std::vector<int32_t> keys;     // variable slots being walked, all nesting levels
    std::vector<int32_t> printed;  // slots printed, per object with prototypes

    bool Pretty() const { return (flags & JSON_PRINT_PRETTY) != 0; }
    bool Spaced() const { return (flags & JSON_PRINT_SPACED) != 0 && !Pretty(); }
    void Indent(int level) {
        if (Pretty()) out.append((size_t)level * 2, ' ');
    }

    void String(const char* s, size_t n) {
        static const char hex[] = "0123456789abcdef";
        out += '"';
        size_t start = 0;
        for (size_t i = 0; i < n; ++i) {
            unsigned char c = (unsigned char)s[i];
            const char* esc = nullptr;
            switch (c) {
            case '\b': esc = "\\b"; break;
            case '\n': esc = "\\n"; break;
            case '\r': esc = "\\r"; break;
            case '\t': esc = "\\t"; break;
            case '\f': esc = "\\f"; break;
            case '"': esc = "\\\""; break;
            case '\\': esc = "\\\\"; break;
            case '/': esc = "\\/"; break;
            default: break;
            }
            if (!esc && c >= 0x20) continue;
            out.append(s + start, i - start);
            if (esc) {
                out += esc;
            } else {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
            }
            start = i + 1;
        }
        out.append(s + start, n - start);
        out += '"';
    }
    void String(const char* s) { String(s, std::strlen(s)); }

    void Double(double d) {
        if (std::isnan(d)) return String(MARK_NAN);
        if (std::isinf(d)) return String(d > 0 ? MARK_INF : MARK_NINF);
        char text[32];
        out.append(text, DoubleText(d, text));
    }
    void Integer(int64_t v) {
        char text[32];
        auto r = std::to_chars(text, text + sizeof text, v);
        out.append(text, (size_t)(r.ptr - text));
    }
    void Int64(int64_t v) {
        if (v >= -2147483647LL && v <= 2147483646LL) return Integer(v);
        double d = (double)v;
        if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 && (int64_t)d == v) return Double(d);
        char text[48];
        std::snprintf(text, sizeof text, "@i64@%llx$i64$", (unsigned long long)v);
        String(text);
    }

    // Containers: json-c's layout for each flag.
    void Open(char c) { out += c; }
    void Separator(bool& had) {
        if (had) out += ',';
        if (Pretty()) out += '\n';
        had = true;
        if (Spaced()) out += ' ';
    }
    // An object closes on a new line in pretty form even when empty; an array (whose opening
    // bracket is followed by a line feed) only after entries.
    void Close(char c, bool had, int level) {
        if (Pretty()) {
            if (had || c == '}') out += '\n';
            Indent(level);
        }
        if (Spaced()) out += ' ';
        out += c;
    }
    void Key(const char* name, int level) {
        Indent(level + 1);
        String(name);
        out += (flags & JSON_PRINT_SPACED) ? ": " : ":";
    }

    void Value(const RValue* v, int level);
    void Object(ZKObjectBase* object, int level);
    void Map(CDS_Map* map, int level);
    void List(CDS_List* list, int level);
};

void JsonWriter::Object(ZKObjectBase* object, int level) {
    VisitGuard guard(object);
    if (!guard.entered) {
        out += "null";
        return;
    }
    Open('{');
    bool had = false;
    // Slot ids of this object's printed names live on a stack shared with nested objects; the
    // own level never repeats an id, so only prototype levels are checked against it.
    const size_t printedBase = printed.size();
    int depth = 0;
    for (ZKObjectBase* o = object; o && depth < 64; o = o->m_prototype, ++depth) {
        if (!o->m_vars) continue;
        const size_t keyBase = keys.size();
        o->m_vars->ForEach([&](const IntPtrMap::Entry& e) {
            if (e.value && RValue_Kind(e.value) != VALUE_UNSET) keys.push_back(e.key);
        });
        const size_t keyEnd = keys.size();
        for (size_t k = keyBase; k < keyEnd; ++k) {
            const int32_t key = keys[k];
            if (depth > 0 && std::find(printed.begin() + (ptrdiff_t)printedBase, printed.end(), key) != printed.end())
                continue;
            const char* name = Variable_SlotName(key);
            if (!name || (name[0] == '[' && name[1] == '[')) continue;
            RValue* cell = o->m_vars->FindValue(key);
            if (!cell) continue;
            uint32_t kind = RValue_Kind(cell);
            bool accessor = kind == VALUE_ACCESSOR ||
                            (kind == VALUE_OBJECT && cell->pObj && cell->pObj->m_objectKind == OBJECT_KIND_PROPERTY_PAIR);
            RValue v;
            v.v64 = 0;
            v.flags = 0;
            v.kind = VALUE_UNSET;
            if (RValue_IsProperty(cell)) Property_Get(cell->pObj, object, &v, ARRAY_INDEX_NONE);  // native property
            else if (accessor) JS_Get(object, &v, name);  // a property: read through its getter
            else RValue_CopyConstruct(&v, cell);
            kind = RValue_Kind(&v);
            bool method = kind == VALUE_OBJECT && v.pObj && v.pObj->m_objectKind == OBJECT_KIND_SCRIPTREF;
            if (kind != VALUE_UNSET && !method) {
                if (o->m_prototype || depth > 0) printed.push_back(key);
                Separator(had);
                Key(name, level);
                Value(&v, level + 1);
            }
            RValue_Free(&v);
        }
        keys.resize(keyBase);
    }
    printed.resize(printedBase);
    Close('}', had, level);
}

void JsonWriter::Map(CDS_Map* map, int level) {
    VisitGuard guard(map);
    if (!guard.entered) {
        out += "null";
        return;
    }
    Open('{');
    bool had = false;
    for (CHashNode* node = map->FirstNode(); node; node = map->NextNode(node)) {
        const RValue* key = &node->entry->key;
        const char* text = RValue_Kind(key) == VALUE_STRING ? RValue_GetStringText(key) : nullptr;
        std::string name;
        if (text) {
            name = text;
        } else {
            char* base = nullptr;
            char* cursor = nullptr;
            int capacity = 0;
            RValue_ToText(&cursor, &base, &capacity, key);
            if (base) name.assign(base, (size_t)(cursor - base));
            MemoryManager_Free(base);
        }
        Separator(had);
        Key(name.c_str(), level);
        Value(&node->entry->value, level + 1);
    }
    Close('}', had, level);
}

void JsonWriter::List(CDS_List* list, int level) {
    VisitGuard guard(list);
    if (!guard.entered) {
        out += "null";
        return;
    }
    Open('[');
    if (Pretty()) out += '\n';
    bool had = false;
    for (int i = 0; i < list->Size(); ++i) {
        if (had) {
            out += ',';
            if (Pretty()) out += '\n';
        }
        had = true;
        if (Spaced()) out += ' ';
        Indent(level + 1);
        Value(list->GetItem(i), level + 1);
    }
    Close(']', had, level);
}

void JsonWriter::Value(const RValue* v, int level) {
    if (v->kind & DS_MARK_MAP) {
        int index = Real_ToInt32(RValue_GetReal(v));
        CDS_Map* map = index >= 0 ? DsMap_Get(index) : nullptr;
        if (map) Map(map, level);
        else out += "null";
        return;
    }
    if (v->kind & DS_MARK_LIST) {
        int index = Real_ToInt32(RValue_GetReal(v));
        CDS_List* list = index >= 0 ? DsList_Find(index) : nullptr;
        if (list) List(list, level);
        else out += "null";
        return;
    }
    switch (RValue_Kind(v)) {
    case VALUE_INT32: Integer(v->v32); return;
    case VALUE_REF: Integer((int32_t)(uint32_t)(uint64_t)v->v64); return;
    case VALUE_REAL: Double(v->val); return;
    case VALUE_STRING: {
        const RefString* r = v->pRefString;
        if (r && r->m_text) String(r->m_text);
        else out += "\"\"";
        return;
    }
    case VALUE_ARRAY: {
        RefDynamicArrayOfRValue* a = v->pArray;
        VisitGuard guard(a);
        if (a && !guard.entered) {
            out += "null";
            return;
        }
        Open('[');
        if (Pretty()) out += '\n';
        bool had = false;
        for (int i = 0; a && i < a->m_length; ++i) {
            if (had) {
                out += ',';
                if (Pretty()) out += '\n';
            }
            had = true;
            if (Spaced()) out += ' ';
            Indent(level + 1);
            Value(&a->m_items[i], level + 1);
        }
        Close(']', had, level);
        return;
    }
    case VALUE_PTR: {
        if (!v->ptr) {
            out += "null";
            return;
        }
        char text[32];
        std::snprintf(text, sizeof text, "%016" PRIXPTR, (uintptr_t)v->ptr);
        String(text);
        return;
    }
    case VALUE_OBJECT:
        if (v->pObj) Object(v->pObj, level);
        else out += "null";
        return;
    case VALUE_INT64: Int64(v->v64); return;
    case VALUE_BOOL: out += (v->val != 0.0 || std::isnan(v->val)) ? "true" : "false"; return;
    default: out += "null"; return;
    }
}

}  // namespace

static std::string StringifyMap(CDS_Map* map, int flags) {
    std::string out;
    JsonWriter w{out, flags, {}, {}};
    w.Map(map, 0);
    return out;
}

std::string Json_Stringify(const RValue* value, int flags) {
    std::string out;
    if (!value) return "null";
    DsLock lock;
    JsonWriter w{out, flags, {}, {}};
    w.Value(value, 0);
    return out;
}

// ---- value to JSON ------------------------------------------------------------------------------

json_object* Json_FromRValue(const RValue* value) {
    if (!value) return nullptr;
    DsLock lock;
    return FromValue(value);
}

json_object* DsMap_ToJson(CDS_Map* map) {
    DsLock lock;
    json_object* result = json_object_new_object();
    if (!map) return result;
    for (CHashNode* node = map->FirstNode(); node; node = map->NextNode(node)) {
        const RValue* key = &node->entry->key;
        const char* text = RValue_Kind(key) == VALUE_STRING ? RValue_GetStringText(key) : nullptr;
        std::string name;
        if (text) {
            name = text;
        } else {
            char* base = nullptr;
            char* cursor = nullptr;
            int capacity = 0;
            RValue_ToText(&cursor, &base, &capacity, key);
            if (base) name.assign(base, (size_t)(cursor - base));
            MemoryManager_Free(base);
        }
        json_object_object_add(result, name.c_str(), FromValue(&node->entry->value));
    }
    return result;
}

std::string Json_Print(json_object* object, int flags) {
    if (!object) return "null";
    size_t length = 0;
    const char* text = json_object_to_json_string_length(object, flags, &length);
    return text ? std::string(text, length) : std::string("null");
}

// ---- JSON text to values ----------------------------------------------------------------------

// json-c's tokener in its default (non-strict) mode: besides standard JSON it takes comments,
// single-quoted strings, trailing commas, NaN and Infinity, and a complete value followed by
// other text (the value is the result).
json_object* Json_Parse(const char* text, size_t length) {
    if (!text) return nullptr;
    json_tokener* tok = json_tokener_new_ex(JSON_MAX_DEPTH);
    if (!tok) return nullptr;
    json_object* o = json_tokener_parse_ex(tok, text, (int)length);
    if (json_tokener_get_error(tok) == json_tokener_continue) {
        // A top-level number needs the end of the text to be seen as complete.
        o = json_tokener_parse_ex(tok, "", 1);
    }
    if (json_tokener_get_error(tok) != json_tokener_success) {
        json_object_put(o);
        o = nullptr;
    }
    json_tokener_free(tok);
    return o;
}

json_object* Json_Parse(const char* text) { return text ? Json_Parse(text, std::strlen(text)) : nullptr; }

void Json_ToRValue(RValue* value, json_object* object) {
    RValue_Free(value);
    if (!object) {
        value->ptr = nullptr;
        value->flags = 0;
        value->kind = VALUE_PTR;
        return;
    }
    ToValue(value, object);
}

bool Json_ParseToValue(RValue* value, const char* text) {
    RValue_AssignUndefined(value);
    if (!text) return true;
    return Json_ReadValue(value, text, std::strlen(text));
}

// ---- direct reader --------------------------------------------------------------------------
// Reads JSON text straight into script values, with the same results as Json_Parse followed by
// Json_ToRValue (json-c's number and escape rules included) but without the json-c tree.

namespace {

struct JsonReader {
    const char* p;
    const char* end;
    std::string scratch;              // decoded string bytes
    const char* text = nullptr;       // the last string's bytes: in the text itself when it has
    size_t textLength = 0;            // no escape, else in scratch
    std::vector<RValue> items;        // array elements of every open array

    static RValue Undefined() {
        RValue v;
        v.v64 = 0;
        v.flags = 0;
        v.kind = VALUE_UNDEFINED;
        return v;
    }
    void Ws() {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
    }
    static int Hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
    bool Hex4(unsigned* out) {
        if (end - p < 4) return false;
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            int h = Hex(p[i]);
            if (h < 0) return false;
            v = v << 4 | (unsigned)h;
        }
        p += 4;
        *out = v;
        return true;
    }
    void PutUtf8(unsigned cp) {
        if (cp < 0x80) {
            scratch += (char)cp;
        } else if (cp < 0x800) {
            scratch += (char)(0xC0 | cp >> 6);
            scratch += (char)(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            scratch += (char)(0xE0 | cp >> 12);
            scratch += (char)(0x80 | ((cp >> 6) & 0x3F));
            scratch += (char)(0x80 | (cp & 0x3F));
        } else {
            scratch += (char)(0xF0 | cp >> 18);
            scratch += (char)(0x80 | ((cp >> 12) & 0x3F));
            scratch += (char)(0x80 | ((cp >> 6) & 0x3F));
            scratch += (char)(0x80 | (cp & 0x3F));
        }
    }
    // The string at p (after its opening quote): its bytes in text and textLength.
    bool String() {
        scratch.clear();
        ++p;
        // A string without escapes (most, and the long ones) is read where it lies.
        const char* start = p;
        while (p < end && *p != '"' && *p != '\\' && (unsigned char)*p >= 0x20) ++p;
        if (p < end && *p == '"') {
            text = start;
            textLength = (size_t)(p - start);
            ++p;
            return true;
        }
        p = start;
        for (;;) {
            const char* run = p;
            while (p < end && *p != '"' && *p != '\\' && (unsigned char)*p >= 0x20) ++p;
            scratch.append(run, (size_t)(p - run));
            if (p >= end || (unsigned char)*p < 0x20) return false;
            if (*p == '"') {
                ++p;
                text = scratch.data();
                textLength = scratch.size();
                return true;
            }
            if (++p >= end) return false;
            char e = *p++;
            switch (e) {
            case '"': scratch += '"'; break;
            case '\\': scratch += '\\'; break;
            case '/': scratch += '/'; break;
            case 'b': scratch += '\b'; break;
            case 'f': scratch += '\f'; break;
            case 'n': scratch += '\n'; break;
            case 'r': scratch += '\r'; break;
            case 't': scratch += '\t'; break;
            case 'u': {
                unsigned cp;
                if (!Hex4(&cp)) return false;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    // A high surrogate joins a following low one; alone it becomes U+FFFD.
                    unsigned low;
                    const char* save = p;
                    if (end - p >= 6 && p[0] == '\\' && p[1] == 'u' && (p += 2, Hex4(&low)) && low >= 0xDC00 &&
                        low <= 0xDFFF) {
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    } else {
                        p = save;
                        cp = 0xFFFD;
                    }
                } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    cp = 0xFFFD;
                }
                PutUtf8(cp);
                break;
            }
            default: return false;
            }
        }
    }
    // Scans a number's text. A real (a fraction or an exponent) goes into *v and true comes
    // back in *real; an integer leaves *v alone for the reader's own rule on [*start, p).
    bool ScanNumber(RValue* v, const char** startOut, bool* realOut) {
        const char* start = p;
        *startOut = start;
        bool real = false;
        if (p < end && *p == '-') ++p;
        if (p >= end) return false;
        if (*p == '0') ++p;
        else if (*p >= '1' && *p <= '9') while (p < end && *p >= '0' && *p <= '9') ++p;
        else return false;
        if (p < end && *p == '.') {
            real = true;
            ++p;
            if (p >= end || *p < '0' || *p > '9') return false;
            while (p < end && *p >= '0' && *p <= '9') ++p;
        }
        if (p < end && (*p == 'e' || *p == 'E')) {
            real = true;
            ++p;
            if (p < end && (*p == '+' || *p == '-')) ++p;
            if (p >= end || *p < '0' || *p > '9') return false;
            while (p < end && *p >= '0' && *p <= '9') ++p;
        }
        if (real) {
            double d = 0;
            auto r = std::from_chars(start, p, d);
            if (r.ec != std::errc()) {
                char text[512];
                size_t n = std::min((size_t)(p - start), sizeof text - 1);
                std::memcpy(text, start, n);
                text[n] = 0;
                d = std::strtod(text, nullptr);  // out of range: infinity or zero as json-c has it
            }
            RValue_FromReal(v, d);
        }
        *realOut = real;
        return true;
    }
    bool Number(RValue* v) {
        const char* start = nullptr;
        bool real = false;
        if (!ScanNumber(v, &start, &real)) return false;
        if (real) return true;
        int64_t i = 0;
        auto r = std::from_chars(start, p, i);
        if (r.ec == std::errc()) {
            if (i >= -2147483647LL && i <= 2147483647LL) {
                RValue_FromReal(v, (double)i);
            } else {
                v->v64 = i;
                v->flags = 0;
                v->kind = VALUE_INT64;
            }
            return true;
        }
        if (*start == '-') {  // below int64: json-c clamps
            v->v64 = INT64_MIN;
            v->flags = 0;
            v->kind = VALUE_INT64;
            return true;
        }
        uint64_t u = UINT64_MAX;  // above int64: an unsigned value, clamped, as a real
        std::from_chars(start, p, u);
        RValue_FromReal(v, (double)u);
        return true;
    }
    bool Literal(const char* word, size_t n) {
        if ((size_t)(end - p) < n || std::memcmp(p, word, n) != 0) return false;
        p += n;
        return true;
    }
    // One value into *v (a fresh cell); false on bad text (nothing left to release).
    bool Value(RValue* v, int depth) {
        *v = Undefined();
        // The tokener's depth counts every value, a number or string inside the deepest
        // container as well.
        if (depth >= JSON_MAX_DEPTH) return false;
        Ws();
        if (p >= end) return false;
        switch (*p) {
        case '{': {
            ++p;
            ZKObjectBase* object = NewJsonStruct(v);
            Ws();
            if (p < end && *p == '}') {
                ++p;
                return true;
            }
            for (;;) {
                Ws();
                if (p >= end || *p != '"' || !String()) break;
                std::string key(text, textLength);
                Ws();
                if (p >= end || *p != ':') break;
                ++p;
                RValue member;
                if (!Value(&member, depth + 1)) break;
                object->AddRValue(key.c_str(), &member);
                RValue_Free(&member);
                Ws();
                if (p < end && *p == ',') {
                    ++p;
                    continue;
                }
                if (p < end && *p == '}') {
                    ++p;
                    return true;
                }
                break;
            }
            RValue_Free(v);
            *v = Undefined();
            return false;
        }
        case '[': {
            ++p;
            const size_t base = items.size();
            bool ok = false;
            Ws();
            if (p < end && *p == ']') {
                ++p;
                ok = true;
            } else {
                for (;;) {
                    RValue item;
                    if (!Value(&item, depth + 1)) break;
                    items.push_back(item);
                    Ws();
                    if (p < end && *p == ',') {
                        ++p;
                        continue;
                    }
                    if (p < end && *p == ']') {
                        ++p;
                        ok = true;
                    }
                    break;
                }
            }
            if (!ok) {
                for (size_t i = base; i < items.size(); ++i) RValue_Free(&items[i]);
                items.resize(base);
                return false;
            }
            const int n = (int)(items.size() - base);
            RefDynamicArrayOfRValue* a = RValue_AssignNewArray(v, n);
            if (n) std::memcpy((void*)a->m_items, &items[base], sizeof(RValue) * (size_t)n);  // cells held the real 0
            items.resize(base);
            return true;
        }
        case '"':
            if (!String()) return false;
            // A text ends at its first NUL (only an escape can hold one).
            if (!FromMarker(text, textLength, v)) RValue_AssignStringLength(v, text, (uint32_t)strnlen(text, textLength));
            return true;
        case 't':
            if (!Literal("true", 4)) return false;
            RValue_FromReal(v, 1.0);
            return true;
        case 'f':
            if (!Literal("false", 5)) return false;
            RValue_FromReal(v, 0.0);
            return true;
        case 'n':
            if (!Literal("null", 4)) return false;
            v->ptr = nullptr;
            v->kind = VALUE_PTR;
            return true;
        default:
            return Number(v);
        }
    }
};

}  // namespace

bool Json_ReadValue(RValue* value, const char* text, size_t length) {
    RValue_AssignUndefined(value);
    if (!text) return false;
    JsonReader reader{text, text + length, {}, nullptr, 0, {}};
    RValue v;
    if (reader.Value(&v, 0)) {
        reader.Ws();
        if (reader.p == reader.end) {
            // The literal null alone fails: json-c yields no object for it.
            if (RValue_Kind(&v) == VALUE_PTR && !v.ptr) return false;
            *value = v;
            return true;
        }
        RValue_Free(&v);
    }
    // The direct reader takes standard JSON only: whatever else the tokener accepts (see
    // Json_Parse) is read through json-c.
    json_object* parsed = Json_Parse(text, length);
    if (!parsed) return false;
    Json_ToRValue(value, parsed);
    json_object_put(parsed);
    return true;
}

// ---- JSON to ds_maps and ds_lists ----------------------------------------------------------------

namespace {

// Reads a JSON object text straight into ds_maps and ds_lists, with the same structures, values
// and index numbers as Json_Parse followed by DsMap_FromJson. The json-c tree alone costs more
// than a large message may take (building and freeing it for 200,000 keys took 0.3 s before any
// map was filled), so standard JSON is read here; anything else (json-c's extensions, a key
// given twice, a text nested too deep) gives up, and the caller reads the text through json-c.
// The structures are built outside the tables and take their indices only once the whole text
// has been read, in the order json-c's conversion takes them, so giving up leaves no trace.
struct DsJsonReader : JsonReader {
    // A structure made by the reader, and where its index is to be written: the value of a map
    // entry or an element of a list (none for the outermost map).
    struct Made {
        CDS_Map* map;
        CDS_List* list;
        CHashEntry* inEntry;
        CDS_List* inList;
        int inPosition;
    };
    std::vector<Made> made;  // in the order of their opening brackets (json-c's order of indices)

    ~DsJsonReader() {
        // Placeholders carry no marks, so deleting a structure destroys no other.
        for (Made& m : made) {
            delete m.map;
            delete m.list;
        }
    }

    // A number as Json_ToDsValue makes it from json-c's: a real; an integer clamped to int32
    // (json-c keeps integers beyond int64 at its limits).
    bool Number(RValue* v) {
        const char* start = nullptr;
        bool real = false;
        if (!ScanNumber(v, &start, &real)) return false;
        if (real) return true;
        int64_t i = 0;
        if (std::from_chars(start, p, i).ec != std::errc()) i = *start == '-' ? INT64_MIN : INT64_MAX;
        if (i > INT32_MAX) i = INT32_MAX;
        if (i < INT32_MIN) i = INT32_MIN;
        RValue_FromReal(v, (double)i);
        return true;
    }

    // One value into *v (a fresh cell); *child is the entry of `made` of a structure, whose
    // cell is a placeholder (the real 0, no mark) until its index is known, else -1.
    bool Value(RValue* v, bool inList, int depth, int* child) {
        *v = Undefined();
        *child = -1;
        if (depth >= JSON_MAX_DEPTH) return false;
        Ws();
        if (p >= end) return false;
        switch (*p) {
        case '{': {
            ++p;
            CDS_Map* map = new CDS_Map();
            made.push_back(Made{map, nullptr, nullptr, nullptr, 0});
            *child = (int)made.size() - 1;
            RValue_FromReal(v, 0.0);
            Ws();
            if (p < end && *p == '}') {
                ++p;
                return true;
            }
            for (;;) {
                Ws();
                if (p >= end || *p != '"' || !String()) return false;
                RValue key = Undefined();
                // json-c keeps a key up to its first NUL.
                RValue_AssignStringLength(&key, text, (uint32_t)strnlen(text, textLength));
                Ws();
                if (p >= end || *p != ':') {
                    RValue_Free(&key);
                    return false;
                }
                ++p;
                RValue member;
                int grandchild;
                if (!Value(&member, false, depth + 1, &grandchild)) {
                    RValue_Free(&key);
                    return false;
                }
                const bool added = map->Add(&key, &member);
                if (added && grandchild >= 0) made[(size_t)grandchild].inEntry = map->Find(&key);
                RValue_Free(&member);
                RValue_Free(&key);
                if (!added) return false;  // a key given twice: json-c keeps the last value
                Ws();
                if (p < end && *p == ',') {
                    ++p;
                    continue;
                }
                if (p < end && *p == '}') {
                    ++p;
                    return true;
                }
                return false;
            }
        }
        case '[': {
            ++p;
            CDS_List* list = new CDS_List();
            made.push_back(Made{nullptr, list, nullptr, nullptr, 0});
            *child = (int)made.size() - 1;
            RValue_FromReal(v, 0.0);
            Ws();
            if (p < end && *p == ']') {
                ++p;
                return true;
            }
            for (;;) {
                RValue item;
                int grandchild;
                if (!Value(&item, true, depth + 1, &grandchild)) return false;
                list->Add(&item);
                RValue_Free(&item);
                if (grandchild >= 0) {
                    made[(size_t)grandchild].inList = list;
                    made[(size_t)grandchild].inPosition = list->Size() - 1;
                }
                Ws();
                if (p < end && *p == ',') {
                    ++p;
                    continue;
                }
                if (p < end && *p == ']') {
                    ++p;
                    return true;
                }
                return false;
            }
        }
        case '"':
            if (!String()) return false;
            // A text ends at its first NUL (only an escape can hold one).
            if (!FromMarker(text, textLength, v)) RValue_AssignStringLength(v, text, (uint32_t)strnlen(text, textLength));
            return true;
        case 't':
            if (!Literal("true", 4)) return false;
            RValue_FromReal(v, 1.0);
            return true;
        case 'f':
            if (!Literal("false", 5)) return false;
            RValue_FromReal(v, 0.0);
            return true;
        case 'n':
            if (!Literal("null", 4)) return false;
            if (!inList) {
                v->ptr = nullptr;
                v->kind = VALUE_PTR;
            }
            return true;
        default:
            return Number(v);
        }
    }

    // Gives every structure its index, in the order they were opened, and writes each index
    // into the cell that names it. The outermost map's index.
    int Publish() {
        DsLock lock;
        int first = -1;
        for (Made& m : made) {
            int index;
            if (m.map) {
                index = DsMap_NewIndex();
                DsMap_Store(index, m.map);
            } else {
                index = DsList_NewIndex();
                DsList_Store(index, m.list);
            }
            RValue* cell = m.inEntry ? &m.inEntry->value
                         : m.inList  ? &m.inList->m_pItems[m.inPosition]
                                     : nullptr;
            if (cell) {
                cell->val = (double)index;
                cell->kind = VALUE_REAL | (m.map ? DS_MARK_MAP : DS_MARK_LIST);
            }
            if (first < 0) first = index;
            m.map = nullptr;
            m.list = nullptr;
        }
        made.clear();
        return first;
    }
};

}  // namespace

// The index of a new ds_map read from a JSON object text, or -1 when the text is not plain
// standard JSON (nothing is made then).
static int DsMap_ReadJsonDirect(const char* text, size_t length) {
    DsJsonReader reader;
    reader.p = text;
    reader.end = text + length;
    reader.Ws();
    if (reader.p >= reader.end || *reader.p != '{') return -1;
    RValue v;
    int root;
    // An error raised on the way (a list that cannot grow) leaves through the reader's
    // destructor, which frees what it made.
    if (!reader.Value(&v, false, 0, &root)) return -1;
    reader.Ws();
    if (reader.p != reader.end || root != 0) return -1;
    return reader.Publish();
}


void Json_ToDsValue(json_object* o, RValue* value, bool inList) {
    value->flags = 0;
    switch (json_object_get_type(o)) {
    case json_type_null:
        if (inList) {
            value->v64 = 0;
            value->kind = VALUE_UNDEFINED;
        } else {
            value->ptr = nullptr;
            value->kind = VALUE_PTR;
        }
        break;
    case json_type_boolean:
        RValue_FromReal(value, json_object_get_boolean(o) ? 1.0 : 0.0);
        break;
    case json_type_double:
        RValue_FromReal(value, json_object_get_double(o));
        break;
    case json_type_int: {
        double big;
        int64_t v = BigUnsigned(o, &big) ? INT64_MAX : json_object_get_int64(o);
        if (v > INT32_MAX) v = INT32_MAX;
        if (v < INT32_MIN) v = INT32_MIN;
        RValue_FromReal(value, (double)v);
        break;
    }
    case json_type_string:
        StringValue(value, o);
        break;
    case json_type_object:
        RValue_FromReal(value, (double)DsMap_FromJson(o));
        value->kind = VALUE_REAL | DS_MARK_MAP;
        break;
    case json_type_array:
        RValue_FromReal(value, (double)DsList_FromJson(o));
        value->kind = VALUE_REAL | DS_MARK_LIST;
        break;
    }
}

void DsMap_FillFromJson(json_object* object, CDS_Map* map) {
    if (!object || !map || json_object_get_type(object) != json_type_object) return;
    DsLock lock;
    json_object_object_foreach(object, key, child) {
        RValue k;
        k.kind = VALUE_UNDEFINED;
        k.v64 = 0;
        RValue_AssignString(&k, key);
        RValue v;
        Json_ToDsValue(child, &v, false);
        if (!map->Add(&k, &v)) {
            // The first value of a key stays; a nested structure made for the loser goes.
            if (v.kind & DS_MARK_MAP) DsMap_DestroyIndex(Real_ToInt32(v.val));
            else if (v.kind & DS_MARK_LIST) DsList_DestroyIndex(Real_ToInt32(v.val));
        }
        v.kind &= ~DS_MARKS;
        RValue_Free(&v);
        RValue_Free(&k);
    }
}

int DsMap_FromJson(json_object* object) {
    DsLock lock;
    int index = DsMap_NewIndex();
    CDS_Map* map = new CDS_Map();
    DsMap_Store(index, map);
    DsMap_FillFromJson(object, map);
    return index;
}

int DsList_FromJson(json_object* array) {
    DsLock lock;
    int index = DsList_NewIndex();
    CDS_List* list = new CDS_List();
    DsList_Store(index, list);
    if (array && json_object_get_type(array) == json_type_array) {
        size_t n = json_object_array_length(array);
        for (size_t i = 0; i < n; ++i) {
            RValue v;
            Json_ToDsValue(json_object_array_get_idx(array, i), &v, true);
            list->Add(&v);
            uint32_t marks = v.kind & DS_MARKS;
            v.kind &= ~DS_MARKS;
            if (!marks) RValue_Free(&v);
        }
    }
    return index;
}

void DsMap_WriteJSON(int index, char** text) {
    if (!text) return;
    DsLock lock;
    CDS_Map* map = index >= 0 ? DsMap_Get(index) : nullptr;
    if (!map) return;
    std::string s = StringifyMap(map, JSON_PRINT_SPACED);
    MemoryManager_Free(*text);
    *text = MemoryManager_StrDup(s.c_str());
}

int DsMap_ReadJSON(const char* text, int index) {
    json_object* o = Json_Parse(text);
    if (!o || json_object_get_type(o) != json_type_object) {
        json_object_put(o);
        return -1;
    }
    int result = -1;
    {
        DsLock lock;
        if (index < 0) {
            result = DsMap_FromJson(o);
        } else if (CDS_Map* map = DsMap_Get(index)) {
            DsMap_FillFromJson(o, map);
        }
    }
    json_object_put(o);
    return result;
}

// ---- built-ins ----------------------------------------------------------------------------------

static void F_JsonStringify(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_AssignUndefined(&result);
    if (argc < 1) {
        Runtime_Error("json_stringify expects a parameter");
        return;
    }
    bool pretty = argc >= 2 && Arg_GetBool(argc, args, 1);
    std::string text = Json_Stringify(&args[0], pretty ? JSON_PRINT_PRETTY : JSON_PRINT_PLAIN);
    RValue_AssignStringLength(&result, text.data(), (uint32_t)text.size());
}

static void F_JsonParse(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_AssignUndefined(&result);
    if (argc < 1 || RValue_Kind(&args[0]) != VALUE_STRING) {
        Runtime_Error("json_parse : expects a string argument");
        return;
    }
    const RefString* s = args[0].pRefString;
    if (!s || !s->m_text) return;
    if (!Json_ReadValue(&result, s->m_text, s->Length())) Runtime_Error("JSON parse error");
}

static void F_JsonEncode(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_AssignString(&result, "");
    if (argc < 1) return;
    int index = Arg_GetInt32(argc, args, 0);
    bool pretty = argc >= 2 && Arg_GetBool(argc, args, 1);
    std::string text;
    {
        DsLock lock;
        CDS_Map* map = index >= 0 ? DsMap_Get(index) : nullptr;
        if (!map) return;
        text = StringifyMap(map, pretty ? JSON_PRINT_PRETTY : JSON_PRINT_PLAIN);
    }
    RValue_AssignStringLength(&result, text.data(), (uint32_t)text.size());
}

// A map whose key default holds the text read as the body of a JSON string (its escapes count),
// or -1 when the text is no such body. The string is read on its own, not pasted into an object
// text, so a quote inside the text cannot add keys to the map or cut it short.
static int DecodeAsDefaultString(const char* text, size_t length) {
    std::string quoted;
    quoted.reserve(length + 2);
    quoted += '"';
    quoted.append(text, length);
    quoted += '"';
    json_tokener* tok = json_tokener_new_ex(JSON_MAX_DEPTH);
    if (!tok) return -1;
    json_object* s = json_tokener_parse_ex(tok, quoted.c_str(), (int)quoted.size());
    const bool whole = s && json_tokener_get_error(tok) == json_tokener_success &&
                       json_object_get_type(s) == json_type_string && json_tokener_get_parse_end(tok) == quoted.size();
    json_tokener_free(tok);
    if (!whole) {
        json_object_put(s);
        return -1;
    }
    json_object* o = json_object_new_object();
    json_object_object_add(o, "default", s);
    int index = DsMap_FromJson(o);
    json_object_put(o);
    return index;
}

static void F_JsonDecode(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_FromReal(&result, -1.0);
    if (argc < 1) return;
    std::string text;
    if (RValue_Kind(&args[0]) == VALUE_STRING) {
        const RefString* s = args[0].pRefString;
        if (!s) return;
        if (s->m_text) text.assign(s->m_text, s->Length());
    } else {
        char number[64];
        std::snprintf(number, sizeof number, "%.2f", Arg_GetReal(argc, args, 0));
        RValue_FromReal(&result, (double)DecodeAsDefaultString(number, std::strlen(number)));
        return;
    }
    size_t start = 0;
    if (text.size() >= 3 && (uint8_t)text[0] == 0xEF && (uint8_t)text[1] == 0xBB && (uint8_t)text[2] == 0xBF)
        start = 3;
    size_t first = start, last = text.size();
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (first < last && blank(text[first])) ++first;
    while (last > first && blank(text[last - 1])) --last;
    const char* body = text.c_str() + start;
    size_t bodyLength = text.size() - start;

    json_object* o = nullptr;
    if (last > first && text[first] == '{' && text[last - 1] == '}') {
        const int direct = DsMap_ReadJsonDirect(body, bodyLength);
        if (direct >= 0) {
            RValue_FromReal(&result, (double)direct);
            return;
        }
        o = Json_Parse(body, bodyLength);
    } else if (last > first && text[first] == '[' && text[last - 1] == ']') {
        // The array is read alone, not pasted into an object text, so what follows it cannot add
        // keys; anything but white space after it makes the text no array, as in the object.
        json_object* array = nullptr;
        if (json_tokener* tok = json_tokener_new_ex(JSON_MAX_DEPTH)) {
            array = json_tokener_parse_ex(tok, body, (int)bodyLength);
            size_t end = json_tokener_get_error(tok) == json_tokener_success ? json_tokener_get_parse_end(tok) : 0;
            while (array && end < bodyLength && blank(body[end])) ++end;
            if (array && (end != bodyLength || json_object_get_type(array) != json_type_array)) {
                json_object_put(array);
                array = nullptr;
            }
            json_tokener_free(tok);
        }
        if (array) {
            o = json_object_new_object();
            json_object_object_add(o, "default", array);
        }
    } else {
        RValue_FromReal(&result, (double)DecodeAsDefaultString(body, bodyLength));
        return;
    }
    if (!o || json_object_get_type(o) != json_type_object) {
        json_object_put(o);
        RValue_FromReal(&result, (double)DecodeAsDefaultString(body, bodyLength));
        return;
    }
    int index = DsMap_FromJson(o);
    json_object_put(o);
    RValue_FromReal(&result, (double)index);
}

void Function_Json_Register() {
    Function_Add("json_encode", F_JsonEncode, -1, true);
    Function_Add("json_decode", F_JsonDecode, 1, true);
    Function_Add("json_stringify", F_JsonStringify, -1, true);
    Function_Add("json_parse", F_JsonParse, 1, true);
}
