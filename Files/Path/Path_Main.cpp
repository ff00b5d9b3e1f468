// The path table and the PATH chunk.
#include "Files/Path/Path_Main.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Path/Path_Class.h"

namespace {

// Owns the paths in a table where a path's index is its place. Deleting a path empties its slot
// but keeps it, so other indices stay valid, and Path_Add appends instead of filling gaps. Lookups
// treat an empty slot like an index outside the table. Path_LoadChunk replaces the whole table,
// reading into a separate one that is moved in only when every record has passed its checks. A
// pointer from Path_Get survives the table growing, but not the deletion of its path, Path_FreeAll
// or a load.
struct PathSlot {
    std::unique_ptr<CPath> path;
    std::unique_ptr<std::string> name;  // null: no name
};
std::vector<PathSlot> g_paths;

// The slot pointer is good only until the table grows, so fetch it again after adding a path.
PathSlot* SlotOf(int32_t index) {
    if (index < 0 || index >= (int32_t)g_paths.size()) return nullptr;
    return &g_paths[(size_t)index];
}

std::unique_ptr<std::string> NewPathName(int32_t index) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, "__newpath%d", index);
    return std::make_unique<std::string>(buffer);
}

// Builds the value byte by byte, lowest first, so p needs no alignment and the machine's byte
// order does not matter: 78 56 34 12 reads as 0x12345678.
uint32_t ReadU32(const uint8_t* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

}  // namespace

CPath* Path_Get(int32_t index) {
    PathSlot* slot = SlotOf(index);
    return slot ? slot->path.get() : nullptr;
}

bool Path_Exists(int32_t index) { return Path_Get(index) != nullptr; }

// Has three outcomes: a fixed text for a missing path, null for a path without a name, and
// otherwise text that lives only as long as the slot's name.
const char* Path_GetName(int32_t index) {
    PathSlot* slot = SlotOf(index);
    if (!slot || !slot->path) return "<undefined>";
    return slot->name ? slot->name->c_str() : nullptr;
}

// The match is exact, including case, and the lowest index wins when names repeat.
int32_t Path_FindByName(const char* name) {
    if (!name) return -1;
    for (size_t i = 0; i < g_paths.size(); ++i) {
        if (g_paths[i].path && g_paths[i].name && *g_paths[i].name == name) return (int32_t)i;
    }
    return -1;
}

int32_t Path_Add() {
    int32_t index = (int32_t)g_paths.size();
    g_paths.push_back(PathSlot{std::make_unique<CPath>(), NewPathName(index)});
    return index;
}

int32_t Path_Duplicate(int32_t index) {
    CPath* source = Path_Get(index);
    if (!source) return -1;
    int32_t added = Path_Add();
    // Only the contents are copied; the duplicate keeps the generated name from Path_Add.
    g_paths[(size_t)added].path->Assign(*g_paths[(size_t)index].path);
    return added;
}

bool Path_Assign(int32_t target, int32_t source) {
    if (!Path_Exists(source)) return false;
    if (target < 0 || target >= (int32_t)g_paths.size()) return false;
    if (target == source) {
        Runtime_Error("ERROR: Can not assign a path to itself!");
        return false;
    }
    PathSlot& slot = g_paths[(size_t)target];
    // A deleted slot can be a target and comes back to life here. Its name went with the deletion,
    // so the path has none.
    if (!slot.path) slot.path = std::make_unique<CPath>();
    slot.path->Assign(*g_paths[(size_t)source].path);
    return true;
}

bool Path_Delete(int32_t index) {
    PathSlot* slot = SlotOf(index);
    if (!slot || !slot->path) return false;
    slot->path.reset();
    slot->name.reset();
    return true;
}

void Path_FreeAll() {
    g_paths.clear();
    g_paths.shrink_to_fit();
}

// Counts live paths, so after a deletion it is smaller than the table and does not bound the valid
// indices.
int32_t Path_Count() {
    int32_t count = 0;
    for (const PathSlot& slot : g_paths)
        if (slot.path) ++count;
    return count;
}

bool Path_LoadChunk(const uint8_t* body, uint32_t bodySize, const uint8_t* fileStart, size_t fileSize,
                    std::string* error) {
    // The old paths go before anything is checked, so a refused chunk leaves the table empty.
    Path_FreeAll();
    auto fail = [error](std::string message) {
        if (error) *error = std::move(message);
        return false;
    };
    if (bodySize == 0) return true;
    if (!body || !fileStart || body < fileStart || (size_t)(body - fileStart) > fileSize ||
        fileSize - (size_t)(body - fileStart) < bodySize) {
        return fail("the chunk lies outside the file");
    }
    // Record offsets count from the start of the file, so a record may lie anywhere in it;
    // records, their points and names (texts of the string chunk, ending before the file does)
    // must lie inside the file: a damaged chunk is refused, never read past.
    // The body size bounds nothing else: the count and the offsets are read where they lie.
    const size_t inFile = fileSize - (size_t)(body - fileStart);
    if (inFile < 4) return fail("the chunk is too short for its path count");
    const uint32_t count = ReadU32(body);
    // Dividing the space left avoids the overflow that multiplying a huge count could cause. With
    // 44 bytes left, at most 10 offsets fit.
    if (count > (inFile - 4) / 4) return fail("the path count " + std::to_string(count) + " exceeds the file");
    std::vector<PathSlot> loaded(count);
    std::vector<PathPoint> points;
    for (uint32_t i = 0; i < count; ++i) {
        const std::string which = "path " + std::to_string(i) + ": ";
        const uint32_t offset = ReadU32(body + 4 + 4 * (size_t)i);
        // A zero offset leaves an empty slot, so the paths after it keep their indices.
        if (offset == 0) continue;
        // A record starts with five 4-byte fields: name offset, kind, closed flag, precision and
        // point count. The first test must come first, or the subtraction would wrap round.
        if (offset > fileSize || fileSize - offset < 20) return fail(which + "its record lies outside the file");
        const uint8_t* record = fileStart + offset;
        const uint32_t nameOffset = ReadU32(record);
        const int32_t kind = (int32_t)ReadU32(record + 4);
        const bool closed = ReadU32(record + 8) != 0;
        const int32_t precision = (int32_t)ReadU32(record + 12);
        const int32_t m = (int32_t)ReadU32(record + 16);
        // Each point takes 12 bytes after the 20-byte header. The negative test precedes the cast,
        // which would turn -1 into a huge count.
        if (m < 0 || (size_t)m > (fileSize - offset - 20) / 12) {
            return fail(which + "its " + std::to_string(m) + " points do not fit in the file");
        }
        if (nameOffset != 0) {
            if (nameOffset >= fileSize) return fail(which + "its name lies outside the file");
            const char* text = (const char*)fileStart + nameOffset;
            const size_t length = strnlen(text, fileSize - nameOffset);
            // A length equal to all the remaining bytes means that no terminating zero was found.
            if (length == fileSize - nameOffset) return fail(which + "its name runs past the end of the file");
            loaded[i].name = std::make_unique<std::string>(text, length);
        }
        points.resize((size_t)m);
        for (int32_t k = 0; k < m; ++k) {
            const uint8_t* p = record + 20 + 12 * (size_t)k;
            const uint32_t bits[3] = {ReadU32(p), ReadU32(p + 4), ReadU32(p + 8)};
            // Copies the bit pattern into the float; assigning the integer would convert its value
            // instead.
            std::memcpy(&points[(size_t)k].x, &bits[0], 4);
            std::memcpy(&points[(size_t)k].y, &bits[1], 4);
            std::memcpy(&points[(size_t)k].speed, &bits[2], 4);
        }
        loaded[i].path = std::make_unique<CPath>();
        // Load copies the points, so the one buffer can be reused for the next record.
        loaded[i].path->Load(kind, closed, precision, points.data(), m);
    }
    g_paths = std::move(loaded);
    return true;
}
