// Debugger game data: the string encoding, the objects section, the code debug entries of the
// ".zkdebug" companion file and the bytecode-to-source-line mapping.
#include "Files/Debug/Debug_GameData.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "Files/Code/Code_Main.h"
#include "Files/Code/VM.h"
#include "Files/Code/VM_Internal.h"
#include "Files/Debug/Debugger_Buffer.h"
#include "Files/Function/Function_UTF8.h"
#include "Files/Object/Object_Class.h"
#include "Files/Run/GameData.h"

namespace {

// Entries sit at whatever byte offset the file gives them, so the word is copied out instead of
// read through a cast pointer, which could be misaligned. The bytes are taken in the machine's own
// order.
inline uint32_t Rd32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

struct SourceLineEntry {
    int32_t position;  // code-point index of the newline ending the previous line (0 first)
    int32_t line;      // line number of the line that starts there
    int32_t name;      // index into the map's names, -1 before the first directive
};

// The sentinel holds the text's total code-point count, so a lookup can read entry i + 1 for every
// real entry. Each directive adds a name, even one already in the list.
struct SourceLineMap {
    std::vector<SourceLineEntry> entries;  // count + 1: the last is the sentinel
    std::vector<std::string> names;
};

// Source texts are parsed once and kept for the run, keyed by their address; the debugger's
// thread and the main thread may both ask, so the cache has a lock.
std::mutex g_cacheMutex;
// The key is the pointer, not the text, so a source must stay unchanged at its address once looked
// up. Nothing is ever erased, which is why a map can be used after the lock is released.
std::unordered_map<const char*, std::unique_ptr<SourceLineMap>> g_cache;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// One pass over the text, counting code points rather than bytes, since the line table's positions
// are code points. Only text after a newline is tested for a directive, so one on the very first
// line has no effect.
std::unique_ptr<SourceLineMap> SourceLineMap_Build(const char* text)
{
    auto map = std::make_unique<SourceLineMap>();
    const size_t length = std::strlen(text);
    map->entries.push_back({0, 1, -1});
    // Line numbers count in 32 bits and wrap, whatever number a directive gives.
    uint32_t line = 1;
    int32_t name = -1;
    int32_t index = 0;
    const char* p = text;
    const char* end = text + length;
    while (p < end) {
        const char* at = p;
        const uint32_t c = UTF8_GetChar(&p);
        // A decoder that does not advance would otherwise loop here forever.
        if (p == at) break;
        if (c == '\n') {
            // A directive is seen when "#line " starts at the second byte of the next line.
            if (p < end && p + 1 + 6 <= end && std::strncmp(p + 1, "#line ", 6) == 0) {
                // The directive is read through q while p stays put, so the outer loop still
                // counts the directive's own characters and later positions stay right.
                const char* q = p + 7;
                const char* nameStart = q;
                while (q < end && !IsSpace(*q)) ++q;
                std::string sectionName(nameStart, static_cast<size_t>(q - nameStart));
                while (q < end && IsSpace(*q)) ++q;
                uint32_t number = 0;
                while (q < end && *q >= '0' && *q <= '9') number = number * 10u + static_cast<uint32_t>(*q++ - '0');
                map->names.push_back(sectionName);
                name = static_cast<int32_t>(map->names.size()) - 1;
                // The increment below adds the one back: after "#line foo 10" is seen, the
                // directive's own line gets 10 and the line after it 11. A directive without
                // digits gives number 0, which wraps here and comes back to 0.
                line = number - 1u;
            }
            ++line;
            map->entries.push_back({index, static_cast<int32_t>(line), name});
        }
        ++index;
    }
    map->entries.push_back({index, static_cast<int32_t>(line), -1});
    return map;
}

// Parsing happens under the lock, so two threads asking for the same new source cannot both build
// it. The heap-held map keeps its address when the table grows.
const SourceLineMap* MapOf(const char* source)
{
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    auto it = g_cache.find(source);
    if (it != g_cache.end()) return it->second.get();
    auto map = SourceLineMap_Build(source);
    const SourceLineMap* result = map.get();
    g_cache.emplace(source, std::move(map));
    return result;
}

}  // namespace

// Checks each part of the entry before reading it. With m = 2 the text offset lies 20 bytes in, so
// 24 bytes must fit in the file. On failure out stays at its defaults; on success source may still
// be null, when the text offset is 0.
bool Debug_CodeInfo(int codeIndex, DebugCodeInfo* out)
{
    *out = DebugCodeInfo{};
    uint64_t size = 0;
    const uint8_t* image = GameData_DebugImage(&size);
    const uint8_t* entry = Code_GetEntry(codeIndex);
    if (!image || !entry) return false;
    const uint64_t at = static_cast<uint64_t>(entry - image);
    if (at + 4 > size) return false;
    // Held in 64 bits so that 8 * m cannot overflow in the bounds check, whatever count the file
    // gives.
    const uint64_t m = Rd32(entry);
    if (at + 4 + 8 * m + 4 > size) return false;
    const uint32_t textOffset = Rd32(entry + 4 + 8 * m);
    if (textOffset != 0) {
        if (textOffset >= size) return false;
        // The text must end inside the file.
        if (!std::memchr(image + textOffset, 0, size - textOffset)) return false;
        out->source = reinterpret_cast<const char*>(image + textOffset);
    }
    out->lines = entry + 4;
    out->lineCount = static_cast<int32_t>(m);
    return true;
}

// Relies on the ascending order to stop early. With code offsets 0, 8 and 20, offset 12 gives the
// entry at 8; of entries with equal offsets the last wins. If the first entry already lies beyond
// the offset, out is not written.
bool Debug_FindLineEntry(const DebugCodeInfo& info, uint32_t offset, LineTableEntry* out)
{
    bool found = false;
    for (int32_t i = 0; i < info.lineCount; ++i) {
        const uint32_t code = Rd32(info.lines + 8 * i);
        if (code > offset) break;
        out->codeOffset = code;
        out->sourcePosition = Rd32(info.lines + 8 * i + 4);
        found = true;
    }
    return found;
}

// Binary search over the spans. name is written only when the line belongs to a named section, so
// callers should pass an empty string if they want to tell the cases apart.
int32_t Debug_MapSourceLine(const LineTableEntry* entry, const char* source, std::string* name)
{
    if (!entry || !source) return -1;
    const SourceLineMap* map = MapOf(source);
    const int64_t position = entry->sourcePosition;
    // Leaves out the sentinel, which keeps mid + 1 inside the vector.
    const int32_t count = static_cast<int32_t>(map->entries.size()) - 1;
    int32_t lo = 0, hi = count - 1;
    while (lo <= hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        const SourceLineEntry& e = map->entries[mid];
        const SourceLineEntry& next = map->entries[mid + 1];
        if (e.position <= position && position < next.position) {
            if (name && e.name >= 0) *name = map->names[e.name];
            return e.line;
        }
        if (position < e.position) hi = mid - 1;
        else lo = mid + 1;
    }
    return -1;
}

std::string Debug_GetSourceLine(const LineTableEntry* entry, const char* source)
{
    if (!entry || !source) return "<unknown source line>";
    int64_t total = 0;
    for (const char* p = source; *p;) {
        UTF8_GetChar(&p);
        ++total;
    }
    int64_t n = entry->sourcePosition;
    // A position past the end is moved onto the last character, so the last line is returned even
    // when the text ends in a newline. In "ab\ncd" position 9 becomes 4 and gives "cd". An empty
    // text gives -1, and the walk below does not run.
    if (n > total) n = total - 1;
    const char* p = source;
    const char* lineStart = source;
    for (int64_t k = 0; k < n && *p; ++k) {
        if (UTF8_GetChar(&p) == '\n') lineStart = p;
    }
    std::string out;
    for (const char* q = lineStart; *q;) {
        const char* at = q;
        const uint32_t c = UTF8_GetChar(&q);
        if (c == '\n' || q == at) break;
        // Stops before a character that would not fit whole: with 254 bytes gathered, a two-byte
        // character is dropped rather than split.
        if (out.size() + static_cast<size_t>(q - at) > 255) break;
        out.append(at, static_cast<size_t>(q - at));
    }
    return out;
}

// Chains the entry lookup, the line-table search and the line mapping. source is set as soon as
// the entry is found, so a caller can have the text even when the result is -1.
int32_t Debug_LineOfOffset(int codeIndex, int32_t offset, const char** source, std::string* name)
{
    if (source) *source = nullptr;
    DebugCodeInfo info;
    if (offset < 0 || !Debug_CodeInfo(codeIndex, &info)) return -1;
    if (source) *source = info.source;
    LineTableEntry e;
    if (!Debug_FindLineEntry(info, static_cast<uint32_t>(offset), &e)) return -1;
    return Debug_MapSourceLine(&e, info.source, name);
}

// The length counts the closing zero, so a null text goes out as 7 followed by "<null>" and its
// zero.
void Debug_WriteString(DebugBuffer& b, const char* text)
{
    if (!text) text = "<null>";
    const size_t n = std::strlen(text);
    b.U32(static_cast<uint32_t>(n + 1));
    b.Bytes(text, n + 1);
}

uint64_t Debug_CodeAddress(int codeIndex)
{
    VMProgram* p = VM_Program(codeIndex);
    return p && p->words ? static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p->words)) : 0;
}

// The keys of an object's events in the slot order of the hashed event map the debugger expects
// (Robin Hood open addressing, hash (key x 0x9E3779B97F4A7C55 >> 32) + 1 without bit 31, 8
// slots to start, doubled once the count passes 0.6 of them). The objects keep their events in
// an ordered map, so that hashed map is rebuilt here from the keys inserted in ascending order:
// keys that share a home slot keep that order.
std::vector<EventKey> Debug_EventSlotOrder(const std::map<EventKey, CEvent>& events)
{
    struct Slot {
        EventKey key;
        uint32_t hash;  // 0: empty
    };
    // The added 1 keeps 0 free to mark an empty slot. Key 0 hashes to 1 and goes to slot 1; key 1
    // gives 0x1E3779BA, slot 2 of 8.
    auto hashOf = [](EventKey key) {
        const uint64_t product = key * 0x9E3779B97F4A7C55ull;
        return (static_cast<uint32_t>(product >> 32) + 1u) & 0x7FFFFFFFu;
    };
    std::vector<Slot> slots(8, Slot{0, 0});
    size_t count = 0;
    // Truncates 4.8 to 4. The test comes before each insertion, so the sixth key is the first to
    // double the table, and there is always an empty slot for place to end on.
    size_t threshold = static_cast<size_t>(8 * 0.6f);
    auto place = [&slots](Slot travelling) {
        const size_t mask = slots.size() - 1;
        size_t i = travelling.hash & mask, distance = 0;
        for (;;) {
            Slot& s = slots[i];
            if (s.hash == 0) {
                s = travelling;
                return;
            }
            // How far the resident sits from its home slot, wrapping round the table: in 8 slots,
            // a key with home 7 found in slot 1 is 2 away.
            const size_t resident = (slots.size() + i - (s.hash & mask)) & mask;
            // The key further from home takes the slot and the displaced one travels on with its
            // own distance. The strict comparison leaves ties to the resident, which keeps keys of
            // one home slot in insertion order.
            if (resident < distance) {
                std::swap(s, travelling);
                distance = resident;
            }
            i = (i + 1) & mask;
            ++distance;
        }
    };
    for (const auto& entry : events) {
        if (count > threshold) {
            // After the swap, place fills the larger table. The old keys go back in their old slot
            // order, not in key order, and this affects where colliding keys end up.
            std::vector<Slot> old(slots.size() * 2, Slot{0, 0});
            old.swap(slots);
            for (const Slot& s : old)
                if (s.hash != 0) place(s);
            threshold = static_cast<size_t>(static_cast<float>(slots.size()) * 0.6f);
        }
        place(Slot{entry.first, hashOf(entry.first)});
        ++count;
    }
    std::vector<EventKey> order;
    order.reserve(count);
    for (const Slot& s : slots)
        if (s.hash != 0) order.push_back(s.key);
    return order;
}

// Counts are not known until the entries have been written, so a zero is put down first and
// patched afterwards, both for the objects and for each event type.
void Debug_WriteObjects(DebugBuffer& b)
{
    const size_t countAt = b.Position();
    b.U32(0);
    uint32_t objects = 0;
    const int maxIndex = Object_MaxIndex();
    // The registry's own order: bucket by bucket (index & 511), each bucket's objects in turn.
    constexpr int kBuckets = 512;
    // With a maximum index of 1100, bucket 0 gives 0, 512 and 1024, then bucket 1 gives 1, 513 and
    // 1025.
    for (int bucket = 0; bucket < kBuckets; ++bucket)
        for (int i = bucket; i < maxIndex; i += kBuckets) {
            CObject* o = Object_Find(i);
            if (!o) continue;
            ++objects;
            b.U32(static_cast<uint32_t>(o->index));
            b.U32(o->flags);
            b.U32(static_cast<uint32_t>(o->spriteIndex));
            b.U32(static_cast<uint32_t>(o->maskIndex));
            b.U32(static_cast<uint32_t>(o->depth));
            b.U32(static_cast<uint32_t>(o->parentIndex));
            Debug_WriteString(b, o->name.c_str());
            const std::vector<EventKey> order = Debug_EventSlotOrder(o->events);
            // All 15 types are written for each object, an empty one as a bare count of 0. The
            // key's high half is the type and its low half is what is sent; events of higher types
            // are left out.
            for (uint32_t type = 0; type <= 14; ++type) {
                const size_t eventsAt = b.Position();
                b.U32(0);
                uint32_t events = 0;
                for (const EventKey key : order) {
                    if ((key >> 32) != type) continue;
                    // The find cannot miss, since order was built from this same map.
                    const CEvent& ev = o->events.find(key)->second;
                    ++events;
                    b.U32(static_cast<uint32_t>(key & 0xFFFFFFFFu));
                    b.U32(static_cast<uint32_t>(ev.codeIndex));
                    b.U64(Debug_CodeAddress(ev.codeIndex));
                    VMProgram* p = VM_Program(ev.codeIndex);
                    Debug_WriteString(b, ev.code && ev.code->m_name ? ev.code->m_name : (p ? p->name : nullptr));
                }
                b.PatchU32(eventsAt, events);
            }
        }
    b.PatchU32(countAt, objects);
}

// Works from the code being executed at the time of the call, and gives an empty string when
// nothing is running or a step of the lookup fails.
std::string Debug_ErrorLineText()
{
    VMExecRecord* r = g_pVMCurrent;
    if (!r || !r->st->program) return std::string();
    // Without the debug information only the running code's name is known.
    if (!GameData_DebugImage(nullptr)) return std::string("at ") + (r->st->program->name ? r->st->program->name : "<unknown>") + "\n";
    int codeIndex = r->st->code ? r->st->code->m_codeIndex : -1;
    // When the code record gives no index, the program is looked for by address among the loaded
    // ones.
    if (codeIndex < 0) {
        for (int i = 0; i < VM_ProgramCount(); ++i)
            if (VM_Program(i) == r->st->program) {
                codeIndex = i;
                break;
            }
    }
    DebugCodeInfo info;
    if (codeIndex < 0 || !Debug_CodeInfo(codeIndex, &info) || !info.source) return std::string();
    // Prefers the record's current offset and falls back to the state's position when that is
    // negative.
    const int32_t offset = r->curOffset >= 0 ? r->curOffset : r->st->pos;
    LineTableEntry e;
    if (offset < 0 || !Debug_FindLineEntry(info, static_cast<uint32_t>(offset), &e)) return std::string();
    std::string section;
    const int32_t line = Debug_MapSourceLine(&e, info.source, &section);
    const std::string text = Debug_GetSourceLine(&e, info.source);
    const char* name = !section.empty() ? section.c_str() : (r->st->program->name ? r->st->program->name : "<unknown>");
    // snprintf cuts the text to the buffer, so an overlong section name shortens the message and
    // can cost it the final newline.
    char out[1024];
    std::snprintf(out, sizeof out, " at %s (line %d) - %s\n", name, line, text.c_str());
    return out;
}
