// Asset tags: one process-wide table of interned tag texts and one table of tag lists per
// asset, keyed by (asset type << 24) | (asset index & 0xFFFFFF). Tags are compared by the
// address of their interned text, so comparing tags is comparing pointers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Files/Layer/Layer_IntHashMap.h"

class TagManager {
public:
    // Makes both tables anew and reads a TAGS chunk body; false on a wrong version or a record
    // outside the chunk or the file (the tables are then left empty).
    bool LoadChunk(const uint8_t* body, uint32_t size);
    // Empties both tables.
    void Clear();
    // Replaces texts, in place and packed to the front, by the interned tags they name; returns
    // how many. A text naming no tag is dropped, or with create (and not empty) interned.
    int ResolveTags(std::vector<const char*>& texts, bool create);
    bool AddTags(int32_t index, int32_t type, std::vector<const char*> texts);
    bool RemoveTags(int32_t index, int32_t type, std::vector<const char*> texts);
    bool ClearTags(int32_t index, int32_t type);
    // The asset's tags in list order, or null when it has no list.
    const std::vector<const char*>* GetTags(int32_t index, int32_t type) const;
    bool HasTag(int32_t index, int32_t type, std::vector<const char*> texts, bool all);
    // Names of the assets carrying any of the tags (assets without a name left out).
    std::vector<std::string> GetAssets(std::vector<const char*> texts);
    // Indices of the assets of a type (-1 any) carrying any of the tags.
    std::vector<int32_t> GetAssetIds(std::vector<const char*> texts, int32_t type);

    static int32_t Key(int32_t index, int32_t type) { return static_cast<int32_t>((static_cast<uint32_t>(type) << 24) | (static_cast<uint32_t>(index) & 0xFFFFFFu)); }

private:
    // The tag a text names; with create, a non-empty text not yet there is entered as an owned copy.
    const char* Intern(const char* text, bool create);
    std::vector<const char*>* ListOf(int32_t key, bool make);
    // Tag texts: a text of the game data is its place in the loaded file, one added at run time
    // an owned copy (m_owned).
    std::unordered_map<std::string, const char*> m_texts;
    std::vector<std::unique_ptr<std::string>> m_owned;
    std::vector<std::pair<int32_t, std::vector<const char*>>> m_assets;     // in order of first use
    std::unordered_map<int32_t, size_t> m_assetIndex;                       // key -> m_assets slot
    // The asset tag table's own probing order: the asset searches walk it slot by slot
    // (value: m_assets slot + 1).
    IntHashMap m_slotOrder{128, 0x9E3779B1u};
    // Calls f(key, list) for every asset in the table's slot order.
    template <typename F>
    void ForEachAsset(F f) const
    {
        m_slotOrder.ForEach([&](int32_t, void* v) {
            const auto& entry = m_assets[reinterpret_cast<uintptr_t>(v) - 1];
            f(entry.first, entry.second);
        });
    }
};

TagManager& Tags_Manager();
bool TAGS_Load(const uint8_t* body, uint32_t size);

// Cross-family asset lookups the tag built-ins use; the resource family may install its own.
extern int32_t (*g_pfnAssetFindByName)(const char* name, int32_t* type);
extern const char* (*g_pfnAssetGetName)(int32_t index, int32_t type);
