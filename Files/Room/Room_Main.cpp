// The room table and the ROOM chunk reader, rooms made at run time, the room order and the
// managed-object lock.
#include "Files/Room/Room_Main.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/IO/IO_Gui.h"
#include "Files/Layer/Layer_Room.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_CollisionInstance.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Physics/Physics_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/GameData.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Variable/Variable_Global.h"

CRoom* g_RunRoom = nullptr;
int32_t g_RoomIndex = -1;

namespace {
std::vector<std::unique_ptr<CRoom>> g_rooms;
std::vector<int32_t> g_order;
int32_t g_lastInstanceId = 100000;
uint32_t g_secondId = 0;
int g_managedLock = 0;
std::string g_managedLockReason = "No error";

inline uint32_t Rd32(const uint8_t* p) { uint32_t v; std::memcpy(&v, p, 4); return v; }
inline int32_t RdI32(const uint8_t* p) { return static_cast<int32_t>(Rd32(p)); }
inline float RdF32(const uint8_t* p) { float v; std::memcpy(&v, p, 4); return v; }

// A counted list {u32 count, u32 offsets[count]} at a file offset (0: absent, no entries). Each
// entry must hold recordSize bytes inside the file; false names what is damaged.
bool ReadList(uint32_t at, uint32_t recordSize, std::vector<uint32_t>& out, uint32_t room, const char* what)
{
    out.clear();
    if (at == 0) return true;
    uint32_t n = 0;
    if (!GameData_ReadU32(at, n) || !GameData_Range(at + 4ull, 4ull * n))
        return GameData_Fail("ROOM", "room %u: %s list lies outside the file", room, what);
    out.reserve(n);
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t r = Rd32(g_pGameFileBuffer + at + 4 + 4 * k);
        if (!GameData_Range(r, recordSize))
            return GameData_Fail("ROOM", "room %u: %s record %u lies outside the file", room, what, k);
        out.push_back(r);
    }
    return true;
}

// The room's creation code: the code-table entry of its index, -1 for none.
int32_t CodeEntryFor(int32_t codeIndex)
{
    return codeIndex == -1 ? -1 : Code_AddEntry(codeIndex, 0);
}

// Rooms whose entries carry a sequence list: room index and the list's file offset.
std::vector<std::pair<uint32_t, uint32_t>> g_sequenceLists;

// Fills a template from its ROOM entry (the entry lies inside the file image).
bool LoadRoom(CRoom& room, uint32_t e, uint32_t index)
{
    const uint8_t* img = g_pGameFileBuffer;
    const uint8_t* p = img + e;
    const char* name = GameData_Text(Rd32(p));
    room.name = name ? name : "";
    const char* caption = GameData_Text(Rd32(p + 4));
    room.caption = caption ? caption : "";
    room.width = RdI32(p + 8);
    room.height = RdI32(p + 12);
    room.speed = RdI32(p + 16);
    room.persistent = Rd32(p + 20) != 0;
    room.backgroundColour = Rd32(p + 24);
    room.showBackgroundColour = Rd32(p + 28) != 0;
    room.creationCode = CodeEntryFor(RdI32(p + 32));
    room.hasCreationCodeText = true;
    uint16_t flags;
    std::memcpy(&flags, p + 36, 2);
    room.viewsEnabled = (flags & 1) != 0;
    room.clearWindowBeforeViews = (flags & 2) != 0;
    room.clearDisplayBuffer = (flags & 4) == 0;
    std::memcpy(&room.entryVersion, p + 38, 2);
    // Physics fields (checked, and the world made when enabled).
    if (g_GameHeader.version >= 6 && !Physics_ReadRoomData(&room, index, e)) return false;

    std::vector<uint32_t> list;
    // Backgrounds: 40-byte records, slot i from record i (eight slots).
    if (!ReadList(Rd32(p + 40), 40, list, index, "background")) return false;
    for (size_t b = 0; b < list.size() && b < 8; ++b) {
        const uint8_t* q = img + list[b];
        RoomBackground& bg = room.backgrounds[b];
        bg.visible = Rd32(q) != 0;
        bg.foreground = Rd32(q + 4) != 0;
        bg.index = RdI32(q + 8);
        bg.x = static_cast<float>(RdI32(q + 12));
        bg.y = static_cast<float>(RdI32(q + 16));
        bg.htiled = Rd32(q + 20) != 0;
        bg.vtiled = Rd32(q + 24) != 0;
        bg.hspeed = static_cast<float>(RdI32(q + 28));
        bg.vspeed = static_cast<float>(RdI32(q + 32));
        bg.blend = 0xFFFFFF;
        bg.alpha = 1.0f;
        // Stretched: the background is scaled to the room (when its size is known).
        if (Rd32(q + 36) != 0 && g_pfnBackgroundSize) {
            const double w = g_pfnBackgroundSize(bg.index, false), h = g_pfnBackgroundSize(bg.index, true);
            if (w > 0) bg.xscale = static_cast<float>(room.width / w);
            if (h > 0) bg.yscale = static_cast<float>(room.height / h);
        }
    }
    // Views: 56-byte records.
    if (!ReadList(Rd32(p + 44), 56, list, index, "view")) return false;
    for (size_t v = 0; v < list.size() && v < 8; ++v) {
        const uint8_t* q = img + list[v];
        RoomView& view = room.views[v];
        view.visible = Rd32(q) != 0;
        view.viewX = static_cast<float>(RdI32(q + 4));
        view.viewY = static_cast<float>(RdI32(q + 8));
        view.viewW = static_cast<float>(RdI32(q + 12));
        view.viewH = static_cast<float>(RdI32(q + 16));
        view.portX = RdI32(q + 20);
        view.portY = RdI32(q + 24);
        view.portW = RdI32(q + 28);
        view.portH = RdI32(q + 32);
        view.angle = 0.0f;
        view.hborder = RdI32(q + 36);
        view.vborder = RdI32(q + 40);
        view.hspeed = RdI32(q + 44);
        view.vspeed = RdI32(q + 48);
        view.object = RdI32(q + 52);
    }
    Camera_CreateRoomViewCameras(room.views, 8);
    // Placed instances: each record's two code indices become code-table entries.
    if (!ReadList(Rd32(p + 48), 48, list, index, "instance")) return false;
    room.instanceRecords.reserve(list.size());
    for (uint32_t r : list) {
        RoomInstanceRecord rec;
        std::memcpy(&rec, img + r, 48);
        // Every record takes two table entries; an index of -1 gets a null entry.
        rec.creationCode = Code_AddEntry(rec.creationCode, 0);
        rec.preCreateCode = Code_AddEntry(rec.preCreateCode, 0);
        room.instanceRecords.push_back(rec);
    }
    // Legacy tiles: 48-byte records.
    if (!ReadList(Rd32(p + 52), 48, list, index, "tile")) return false;
    room.tileRecords.reserve(list.size());
    for (uint32_t r : list) {
        RoomTileRecord rec;
        std::memcpy(&rec, img + r, 48);
        room.tileRecords.push_back(rec);
    }
    // Layers (entry format 2 or more): the layer list's file offset at +88.
    if (room.entryVersion >= 2) {
        if (!GameData_Range(e, 92)) return GameData_Fail("ROOM", "room %u: the entry is too short for its layers", index);
        if (!Room_BuildLayersFromData(&room, Rd32(p + 88))) return false;
    }
    // Sequences (entry format 3 or more): the counted list's file offset at +92, added once the
    // sequences are loaded.
    if (room.entryVersion >= 3) {
        if (!GameData_Range(e, 96)) return GameData_Fail("ROOM", "room %u: the entry is too short for its sequences", index);
        if (const uint32_t list = Rd32(p + 92)) g_sequenceLists.push_back({index, list});
    }
    return true;
}
}  // namespace

bool Room_AddDataSequences()
{
    std::vector<std::pair<uint32_t, uint32_t>> lists;
    lists.swap(g_sequenceLists);
    for (const auto& [index, offset] : lists) {
        if (!GameData_Range(offset, 4))
            return GameData_Fail("ROOM", "room %u: the sequence list lies outside the file", index);
        const int32_t count = RdI32(g_pGameFileBuffer + offset);
        if (count <= 0) continue;
        if (!GameData_Range(offset, 4 + 4 * static_cast<uint64_t>(count)))
            return GameData_Fail("ROOM", "room %u: the sequence list of %d entries runs past the end of the file", index, count);
        std::vector<int32_t> indices(static_cast<size_t>(count));
        for (int32_t k = 0; k < count; ++k) indices[static_cast<size_t>(k)] = RdI32(g_pGameFileBuffer + offset + 4 + 4 * static_cast<uint64_t>(k));
        CSequenceManager::AddSequencesToRoom(Room_Data(static_cast<int>(index)), indices.data(), count);
    }
    return true;
}

void Room_Init()
{
    g_sequenceLists.clear();
    g_rooms.clear();
    g_order.clear();
    // A (re)load starts with the GUI layer's size, maximise and offsets unset.
    GUI_ResetSize();
}

void Room_FreeAll()
{
    g_rooms.clear();
    g_order.clear();
}

int Room_Count() { return static_cast<int>(g_rooms.size()); }

CRoom* Room_Data(int index)
{
    if (index < 0 || index >= static_cast<int>(g_rooms.size())) return nullptr;
    return g_rooms[index].get();
}

bool Room_Exists(int index) { return Room_Data(index) != nullptr; }

int Room_Find(const char* name)
{
    if (!name) return -1;
    for (size_t i = 0; i < g_rooms.size(); ++i)
        if (g_rooms[i] && g_rooms[i]->name == name) return static_cast<int>(i);
    return -1;
}

const char* Room_Name(int index)
{
    CRoom* room = Room_Data(index);
    return room ? room->name.c_str() : "<undefined>";
}

CRoom* Room_Put(int index)
{
    if (index < 0) return nullptr;
    if (index >= static_cast<int>(g_rooms.size())) g_rooms.resize(index + 1);
    g_rooms[index] = std::make_unique<CRoom>();
    return g_rooms[index].get();
}

int Room_Add()
{
    const int index = static_cast<int>(g_rooms.size());
    auto room = std::make_unique<CRoom>();
    room->name = "__newroom" + std::to_string(index);
    room->speed = 30;
    g_rooms.push_back(std::move(room));
    return index;
}

int Room_Duplicate(int source)
{
    CRoom* from = Room_Data(source);
    if (!from) return -1;
    const int index = static_cast<int>(g_rooms.size());
    auto room = std::make_unique<CRoom>();
    room->ownsRecords = true;
    room->CopyFrom(*from, nullptr, false);
    room->name = "__newroom" + std::to_string(index);
    g_rooms.push_back(std::move(room));
    return index;
}

bool Room_Assign(int target, int source)
{
    CRoom* from = Room_Data(source);
    if (!from || !Room_Data(target)) return false;
    // The target takes the source's settings and placed-instance records, and the source's
    // placed instances are made in it.
    auto room = std::make_unique<CRoom>();
    room->CopyFrom(*from, nullptr, true);
    room->name = g_rooms[target]->name;
    g_rooms[target] = std::move(room);
    return true;
}

const std::vector<int32_t>& Room_Order() { return g_order; }
int32_t Room_First() { return g_order.empty() ? -1 : g_order.front(); }
int32_t Room_Last() { return g_order.empty() ? -1 : g_order.back(); }

int32_t Room_Next(int32_t room)
{
    const int n = static_cast<int>(g_order.size());
    for (int k = n - 2; k >= 0; --k)
        if (g_order[k] == room) return g_order[k + 1];
    return -1;
}

int32_t Room_Previous(int32_t room)
{
    const int n = static_cast<int>(g_order.size());
    for (int k = 1; k < n; ++k)
        if (g_order[k] == room) return g_order[k - 1];
    return -1;
}

void Room_ReadOrder(const std::vector<int32_t>& order) { g_order = order; }

void Room_SetIdCounters(uint32_t lastInstanceId, uint32_t secondId)
{
    g_lastInstanceId = static_cast<int32_t>(lastInstanceId);
    g_secondId = secondId;
}

int32_t Room_NextInstanceId() { return ++g_lastInstanceId; }

int32_t Room_LastInstanceId() { return g_lastInstanceId; }

uint32_t Room_TileIdCounter() { return g_secondId; }

void Room_RaiseManagedLock(const char* reason)
{
    ++g_managedLock;
    g_managedLockReason = reason ? reason : "No error";
}

void Room_LowerManagedLock()
{
    if (g_managedLock > 0) --g_managedLock;
}

bool Room_ManagedLockRaised() { return g_managedLock > 0; }
const char* Room_ManagedLockReason() { return g_managedLockReason.c_str(); }

void Room_CheckManagedCreation(int32_t objectIndex)
{
    CObject* object = Object_Find(objectIndex);
    if (!object || !(object->flags & OBJECT_MANAGED) || g_managedLock <= 0) return;
    Runtime_Error("Unable to create managed object during draw or destroy event and before the rollback start event. %s",
                  g_managedLockReason.c_str());
}

bool ROOM_Load(const uint8_t* body, uint32_t size)
{
    if (size < 4) return GameData_Fail("ROOM", "body of %u bytes is too short", size);
    uint32_t count = Rd32(body);
    if (static_cast<uint64_t>(count) * 4 + 4 > size) return GameData_Fail("ROOM", "count %u does not fit the chunk", count);
    g_rooms.clear();
    g_sequenceLists.clear();
    g_rooms.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t e = Rd32(body + 4 + 4 * i);
        if (e == 0) continue;
        // The physics fields (offsets 56 to 87) are read from format version 6 on.
        if (!GameData_Range(e, g_GameHeader.version >= 6 ? 88 : 56)) return GameData_Fail("ROOM", "room %u at offset %u lies outside the file", i, e);
        auto room = std::make_unique<CRoom>();
        if (!LoadRoom(*room, e, i)) return false;
        g_rooms[i] = std::move(room);
    }
    // A header whose instance counter lies below a placed instance's id would hand that id out
    // again to the next instance made, and two instances would answer to it: the counter starts
    // past every placed id.
    int32_t highest = g_lastInstanceId;
    for (const auto& room : g_rooms)
        if (room)
            for (const RoomInstanceRecord& rec : room->instanceRecords) highest = std::max(highest, rec.id);
    if (highest > g_lastInstanceId && highest < INT32_MAX) g_lastInstanceId = highest;
    return true;
}
