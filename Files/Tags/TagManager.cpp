// Asset tags and the TAGS chunk.
#include "Files/Tags/TagManager.h"

#include <algorithm>
#include <cstring>

#include "Files/Background/Background_Main.h"
#include "Files/Object/Object_Class.h"
#include "Files/Path/Path_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/GameData.h"
#include "Files/Script/Script_Main.h"
#include "Platform/Console.h"

namespace {
// Keeps the tags that assets carry and answers searches by asset or by tag. Texts given by callers
// are resolved through one text table to pointers, and the tag lists are then searched by address
// alone. LoadChunk empties everything, enters the texts and then builds a list per asset record;
// AddTags, RemoveTags and ClearTags change those lists afterwards. The lists sit in one vector,
// reached directly through a key-to-slot map, while a second table fixes the order in which
// GetAssets and GetAssetIds report. Two replaceable function pointers translate between asset
// names and index/type pairs.
inline uint32_t Rd32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The asset families this engine has so far: objects, rooms, backgrounds and tile sets,
// paths and scripts.
int32_t DefaultFindByName(const char* name, int32_t* type)
{
    if (!name) return -1;
    // The first family that knows the name wins, so an object hides a room of the same name. *type
    // is written only on a hit; after -1 it still holds the caller's value.
    if (int32_t o = Object_FindByName(name); o >= 0) {
        *type = 0;
        return o;
    }
    if (int32_t b = Background_FindByName(name); b >= 0) {
        *type = g_GameHeader.major >= 2 ? 9 : 4;
        return b;
    }
    if (int32_t p = Path_FindByName(name); p >= 0) {
        *type = 5;
        return p;
    }
    if (int32_t s = Script_FindId(name); s >= 0) {
        *type = 6;
        return s;
    }
    if (int32_t r = Room_Find(name); r >= 0) {
        *type = 3;
        return r;
    }
    return -1;
}

const char* DefaultGetName(int32_t index, int32_t type)
{
    // Accepts both background numbers, 4 and 9, whatever the header's major version is. An index
    // its family does not hold gives null, which GetAssets takes as "no name".
    switch (type) {
    case 0: return Object_Find(index) ? Object_Name(index) : nullptr;
    case 3: return Room_Exists(index) ? Room_Name(index) : nullptr;
    case 4:
    case 9: return Background_Exists(index) ? Background_GetName(index) : nullptr;
    case 5: return Path_Exists(index) ? Path_GetName(index) : nullptr;
    case 6: return Script_Exists(index) ? Script_GetName(index) : nullptr;
    default: return nullptr;
    }
}
}  // namespace

int32_t (*g_pfnAssetFindByName)(const char* name, int32_t* type) = DefaultFindByName;
const char* (*g_pfnAssetGetName)(int32_t index, int32_t type) = DefaultGetName;

TagManager& Tags_Manager()
{
    static TagManager manager;
    return manager;
}

bool TAGS_Load(const uint8_t* body, uint32_t size) { return Tags_Manager().LoadChunk(body, size); }

// Frees the owned copies too, so a tag pointer obtained from AddTags or GetTags before this call
// may dangle afterwards. The slot map and the slot order must be emptied together with m_assets,
// since both hold positions in it.
void TagManager::Clear()
{
    m_texts.clear();
    m_owned.clear();
    m_assets.clear();
    m_assetIndex.clear();
    m_slotOrder.Reset(128);
}

const char* TagManager::Intern(const char* text, bool create)
{
    if (!text) return nullptr;
    auto it = m_texts.find(text);
    if (it != m_texts.end()) return it->second;
    // An empty text is never created, though one already in the table is still found above.
    if (!create || !*text) return nullptr;
    // Each copy has its own heap string because the table keeps its c_str(): growing m_owned moves
    // only the unique_ptrs, so the characters stay where they are.
    m_owned.push_back(std::make_unique<std::string>(text));
    const char* p = m_owned.back()->c_str();
    m_texts.emplace(text, p);
    return p;
}

// The returned pointer aims into m_assets and holds only until another key gets a new list, as
// that may move the vector's elements.
std::vector<const char*>* TagManager::ListOf(int32_t key, bool make)
{
    auto it = m_assetIndex.find(key);
    if (it != m_assetIndex.end()) return &m_assets[it->second].second;
    if (!make) return nullptr;
    // The size before the append is the new entry's slot, so this has to come before emplace_back.
    m_assetIndex[key] = m_assets.size();
    m_assets.emplace_back(key, std::vector<const char*>{});
    // Now the size is slot + 1: the first asset is stored as 1, the second as 2. ForEachAsset
    // subtracts the 1 again.
    m_slotOrder.Insert(key, reinterpret_cast<void*>(static_cast<uintptr_t>(m_assets.size())));
    return &m_assets.back().second;
}

bool TagManager::LoadChunk(const uint8_t* body, uint32_t size)
{
    // Runs before any check, so even a chunk refused for its size or version wipes the tags held
    // until now.
    Clear();
    // Counts and records that run past the chunk would be read past the end of the file (a
    // crash): such a chunk is refused and leaves no tags.
    if (size < 8) {
        ErrorConsole_Printf("TAGS chunk of %u bytes is too short\n", size);
        return false;
    }
    const uint32_t version = Rd32(body);
    if (version != 1) {
        ErrorConsole_Printf("unknown TAGS_VERSION:%d expected:%d\n", static_cast<int>(version), 1);
        return false;
    }
    const uint32_t n = Rd32(body + 4);
    // Eight header bytes, n text offsets and the asset count must fit: n = 2 needs 20 bytes. The
    // sum is done in 64 bits, because 4 * n wraps to 0 in 32 bits for n = 0x40000000.
    if (8ull + 4ull * n + 4 > size) {
        ErrorConsole_Printf("TAGS chunk: tag count %u does not fit the chunk\n", n);
        return false;
    }
    // Every tag text is entered in place (a text already there is replaced by the same text).
    for (uint32_t k = 0; k < n; ++k)
        if (const char* t = GameData_Text(Rd32(body + 8 + 4 * k))) m_texts.insert_or_assign(t, t);
    const uint32_t a = Rd32(body + 8 + 4 * n);
    // With n = 2 and a = 3 the chunk needs 12 + 8 + 12 = 32 bytes. The texts are already entered
    // at this point, hence the Clear on refusal.
    if (12ull + 4ull * n + 4ull * a > size) {
        Clear();
        ErrorConsole_Printf("TAGS chunk: asset count %u does not fit the chunk\n", a);
        return false;
    }
    for (uint32_t k = 0; k < a; ++k) {
        // Asset records are addressed by offset in the whole game file, not in the chunk, so they
        // are checked against the file. A record is the key, a count and that many text offsets.
        const uint32_t at = Rd32(body + 12 + 4 * n + 4 * k);
        uint32_t count = 0;
        if (!GameData_Range(at, 8) || !GameData_ReadU32(at + 4ull, count) || !GameData_Range(at + 8ull, 4ull * count)) {
            Clear();
            ErrorConsole_Printf("TAGS chunk: asset record %u lies outside the file\n", k);
            return false;
        }
        const int32_t key = static_cast<int32_t>(Rd32(g_pGameFileBuffer + at));
        std::vector<const char*>* list = ListOf(key, true);
        // When two records share a key, the later one replaces the earlier list instead of adding
        // to it.
        list->clear();
        // The record's own text pointers: a text the tag texts do not hold in that place is
        // listed but names no tag. An absent text is left out (it has no characters to read).
        for (uint32_t t = 0; t < count; ++t)
            if (const char* tag = GameData_Text(Rd32(g_pGameFileBuffer + at + 8 + 4 * t))) list->push_back(tag);
    }
    return true;
}

int TagManager::ResolveTags(std::vector<const char*>& texts, bool create)
{
    // The write position never passes the read position, so packing in place overwrites only texts
    // already looked at. Null texts drop out; duplicates stay.
    size_t found = 0;
    for (const char* t : texts)
        if (const char* tag = Intern(t, create)) texts[found++] = tag;
    texts.resize(found);
    return static_cast<int>(found);
}

bool TagManager::AddTags(int32_t index, int32_t type, std::vector<const char*> texts)
{
    if (index < 0) return false;
    // This pointer survives ResolveTags, which touches only the text table. The asset gets a list
    // even when no usable tag follows.
    std::vector<const char*>* list = ListOf(Key(index, type), true);
    ResolveTags(texts, true);
    bool grew = false;
    for (const char* tag : texts)
        if (std::find(list->begin(), list->end(), tag) == list->end()) {
            // Searching the list again for each tag also keeps a text given twice from being
            // entered twice.
            list->push_back(tag);
            grew = true;
        }
    return grew;
}

bool TagManager::RemoveTags(int32_t index, int32_t type, std::vector<const char*> texts)
{
    if (index < 0) return false;
    std::vector<const char*>* list = ListOf(Key(index, type), false);
    if (!list) return false;
    // Without create, a text that names no tag is dropped here instead of being interned just to
    // be removed.
    ResolveTags(texts, false);
    bool removed = false;
    for (const char* tag : texts) {
        auto it = std::find(list->begin(), list->end(), tag);
        if (it == list->end()) continue;
        *it = list->back();  // the last tag fills the freed place
        // Removal does not keep the order: taking a out of a, b, c leaves c, b.
        list->pop_back();
        removed = true;
    }
    return removed;
}

// The asset keeps its emptied list and its place in the slot order, so GetTags then gives an empty
// list, not null. True means that a list existed, even if it held nothing.
bool TagManager::ClearTags(int32_t index, int32_t type)
{
    if (index < 0) return false;
    std::vector<const char*>* list = ListOf(Key(index, type), false);
    if (!list) return false;
    list->clear();  // keeps its capacity
    return true;
}

const std::vector<const char*>* TagManager::GetTags(int32_t index, int32_t type) const
{
    if (index < 0) return nullptr;  // no asset; its key would be that of index 0xFFFFFF
    auto it = m_assetIndex.find(Key(index, type));
    return it == m_assetIndex.end() ? nullptr : &m_assets[it->second].second;
}

bool TagManager::HasTag(int32_t index, int32_t type, std::vector<const char*> texts, bool all)
{
    // A negative index (an asset that does not exist) has no tags; its key would be that of index
    // 0xFFFFFF and answer with that asset's tags.
    const std::vector<const char*>* list = index < 0 ? nullptr : ListOf(Key(index, type), false);
    if (!list) return false;
    const size_t asked = texts.size();
    ResolveTags(texts, false);
    // A text that names no tag cannot be on the list, so asking for all of them has already
    // failed.
    if (all && texts.size() != asked) return false;
    // An empty request is met under "all" and not under "any", but only for an asset that has a
    // list.
    if (texts.empty()) return all;
    for (const char* tag : texts) {
        const bool has = std::find(list->begin(), list->end(), tag) != list->end();
        if (all && !has) return false;
        if (!all && has) return true;
    }
    // Reaching the end means no tag was missing under "all", or none was found under "any".
    return all;
}

std::vector<std::string> TagManager::GetAssets(std::vector<const char*> texts)
{
    std::vector<std::string> out;
    if (ResolveTags(texts, false) == 0) return out;
    ForEachAsset([&](int32_t key, const std::vector<const char*>& list) {
        const bool any = std::any_of(texts.begin(), texts.end(),
                                     [&list](const char* t) { return std::find(list.begin(), list.end(), t) != list.end(); });
        if (!any) return;
        // Splits the key again: 0x05000007 is index 7 of type 5. The shift is done unsigned so
        // that a type of 128 or more does not come out negative.
        if (const char* name = g_pfnAssetGetName ? g_pfnAssetGetName(key & 0xFFFFFF, static_cast<int32_t>(static_cast<uint32_t>(key) >> 24)) : nullptr)
            out.emplace_back(name);
    });
    return out;
}

std::vector<int32_t> TagManager::GetAssetIds(std::vector<const char*> texts, int32_t type)
{
    std::vector<int32_t> out;
    if (ResolveTags(texts, false) == 0) return out;
    ForEachAsset([&](int32_t key, const std::vector<const char*>& list) {
        // With type -1 the same index may appear more than once, from assets of different types.
        if (type != -1 && static_cast<int32_t>(static_cast<uint32_t>(key) >> 24) != type) return;
        const bool any = std::any_of(texts.begin(), texts.end(),
                                     [&list](const char* t) { return std::find(list.begin(), list.end(), t) != list.end(); });
        if (any) out.push_back(key & 0xFFFFFF);
    });
    return out;
}
