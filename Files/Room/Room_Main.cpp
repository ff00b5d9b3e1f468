// The room table and the ROOM chunk reader (the fields that the frame loop needs).
#include "Files/Room/Room_Main.h"

#include <cstring>
#include <map>
#include <memory>

#include "Files/Physics/Physics_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/GameData.h"

CRoom* g_RunRoom = nullptr;
int32_t g_RoomIndex = -1;

namespace {
std::vector<std::unique_ptr<CRoom>> g_rooms;
std::vector<int32_t> g_order;
int32_t g_lastInstanceId = 100000;
uint32_t g_secondId = 0;

inline uint32_t Rd32(const uint8_t* p) { uint32_t v; std::memcpy(&v, p, 4); return v; }
inline int32_t RdI32(const uint8_t* p) { return static_cast<int32_t>(Rd32(p)); }
inline float RdF32(const uint8_t* p) { float v; std::memcpy(&v, p, 4); return v; }
}  // namespace

void Room_Init()
{
    g_rooms.clear();
    g_order.clear();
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

CRoom* Room_Add(int index)
{
    if (index < 0) return nullptr;
    if (index >= static_cast<int>(g_rooms.size())) g_rooms.resize(index + 1);
    g_rooms[index] = std::make_unique<CRoom>();
    return g_rooms[index].get();
}

const std::vector<int32_t>& Room_Order() { return g_order; }
int32_t Room_First() { return g_order.empty() ? -1 : g_order.front(); }
int32_t Room_Last() { return g_order.empty() ? -1 : g_order.back(); }

void Room_ReadOrder(const std::vector<int32_t>& order) { g_order = order; }

void Room_SetIdCounters(uint32_t lastInstanceId, uint32_t secondId)
{
    g_lastInstanceId = static_cast<int32_t>(lastInstanceId);
    g_secondId = secondId;
}

int32_t Room_NextInstanceId() { return ++g_lastInstanceId; }

bool ROOM_Load(const uint8_t* body, uint32_t size)
{
    if (size < 4) return GameData_Fail("ROOM", "body of %u bytes is too short", size);
    uint32_t count = Rd32(body);
    if (static_cast<uint64_t>(count) * 4 + 4 > size) return GameData_Fail("ROOM", "count %u does not fit the chunk", count);
    g_rooms.clear();
    g_rooms.resize(count);
    const uint8_t* img = g_pGameFileBuffer;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t e = Rd32(body + 4 + 4 * i);
        if (e == 0) continue;
        if (!GameData_Range(e, 60)) return GameData_Fail("ROOM", "room %u at offset %u lies outside the file", i, e);
        const uint8_t* p = img + e;
        auto room = std::make_unique<CRoom>();
        const char* name = GameData_Text(Rd32(p));
        room->name = name ? name : "";
        const char* caption = GameData_Text(Rd32(p + 4));
        room->caption = caption ? caption : "";
        room->width = RdI32(p + 8);
        room->height = RdI32(p + 12);
        room->speed = RdI32(p + 16);
        room->persistent = Rd32(p + 20) != 0;
        room->backgroundColour = Rd32(p + 24);
        room->showBackgroundColour = Rd32(p + 28) != 0;
        room->creationCode = RdI32(p + 32);
        uint16_t flags;
        std::memcpy(&flags, p + 36, 2);
        room->viewsEnabled = (flags & 1) != 0;
        // Views: {count, offsets} of 56-byte records.
        uint32_t views = Rd32(p + 44);
        if (views) {
            uint32_t n;
            if (!GameData_ReadU32(views, n) || !GameData_Range(views + 4ull, 4ull * n))
                return GameData_Fail("ROOM", "room %u: view list lies outside the file", i);
            for (uint32_t v = 0; v < n && v < 8; ++v) {
                uint32_t r = Rd32(img + views + 4 + 4 * v);
                if (!GameData_Range(r, 56)) return GameData_Fail("ROOM", "room %u: view %u lies outside the file", i, v);
                const uint8_t* q = img + r;
                RoomView& view = room->views[v];
                view.visible = Rd32(q) != 0;
                view.viewX = static_cast<float>(RdI32(q + 4));
                view.viewY = static_cast<float>(RdI32(q + 8));
                view.viewW = static_cast<float>(RdI32(q + 12));
                view.viewH = static_cast<float>(RdI32(q + 16));
                view.portX = RdI32(q + 20);
                view.portY = RdI32(q + 24);
                view.portW = RdI32(q + 28);
                view.portH = RdI32(q + 32);
            }
        }
        uint32_t insts = Rd32(p + 48);
        if (insts) {
            uint32_t n;
            if (!GameData_ReadU32(insts, n) || !GameData_Range(insts + 4ull, 4ull * n))
                return GameData_Fail("ROOM", "room %u: instance list lies outside the file", i);
            for (uint32_t k = 0; k < n; ++k) {
                uint32_t r = Rd32(img + insts + 4 + 4 * k);
                if (!GameData_Range(r, 48))
                    return GameData_Fail("ROOM", "room %u: instance record %u lies outside the file", i, k);
                RoomInstanceRecord rec;
                std::memcpy(&rec, img + r, 48);
                room->instanceRecords.push_back(rec);
            }
        }
        (void)RdF32;
        if (g_GameHeader.version >= 6 && !Physics_ReadRoomData(room.get(), i, e)) return false;
        g_rooms[i] = std::move(room);
    }
    return true;
}
