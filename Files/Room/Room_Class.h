// Rooms: the least form of the room record that start-up and the frame loop need (size, speed,
// views and the instance lists); the rooms subsystem grows it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CInstance;
class CPhysicsWorld;

struct RoomView {
    bool visible = false;
    float viewX = 0, viewY = 0, viewW = 640, viewH = 480;
    int32_t portX = 0, portY = 0, portW = 640, portH = 480;
    float angle = 0;
    int32_t surfaceId = -1;
    int32_t cameraId = -1;
    int32_t hborder = 32, vborder = 32, hspeed = -1, vspeed = -1, object = -1;
};

// A legacy background slot of a room.
struct RoomBackground {
    bool visible = false, foreground = false, htiled = false, vtiled = false;
    int32_t index = -1, blend = 0xFFFFFF;
    float x = 0, y = 0, xscale = 1, yscale = 1, hspeed = 0, vspeed = 0, alpha = 1;
};

struct RoomInstanceRecord {
    int32_t x, y, objectIndex, id, creationCode;
    float xscale, yscale, imageSpeed;
    int32_t imageIndex;
    uint32_t colour;
    float angle;
    int32_t preCreateCode;
};
static_assert(sizeof(RoomInstanceRecord) == 48, "room instance records are 48 bytes");

class CRoom {
public:
    std::string name;
    std::string caption;
    int32_t speed = 30;
    int32_t width = 640, height = 480;
    bool persistent = false;
    uint32_t backgroundColour = 0xC0C0C0;
    bool showBackgroundColour = true;
    bool viewsEnabled = false;
    RoomView views[8];
    RoomBackground backgrounds[8];
    int32_t creationCode = -1;
    std::vector<RoomInstanceRecord> instanceRecords;  // placed instances of the template
    std::vector<CInstance*> active;                    // active instances, in creation order
    std::vector<CInstance*> inactive;
    std::vector<int32_t> createdIds;                   // creation order of the last CopyFrom
    bool physicsWorldEnabled = false;                  // the room data asks for a physics world
    int32_t physicsGravityX = 0, physicsGravityY = 0;  // truncated from the stored floats
    float pixelToMetre = 0.1f;                         // scale handed to the physics world
    CPhysicsWorld* m_pPhysicsWorld = nullptr;          // owned; null without physics

    CRoom() = default;
    ~CRoom();
    CRoom(const CRoom&) = delete;
    CRoom& operator=(const CRoom&) = delete;

    // Copies the template's settings and layers and creates its instances (no events run
    // here); records whose id is in skipIds (persistent instances being carried in) are left out.
    void CopyFrom(const CRoom& source, const std::vector<int32_t>* skipIds = nullptr);
    // Moves deactivated instances to the inactive list and back.
    void RebuildActiveList();
    // Deletes the instances marked destroyed.
    void RemoveDestroyedInstances();
    void AddInstance(CInstance* instance);
    // Takes an instance out of the room's lists without deleting it.
    void DetachInstance(CInstance* instance);
};
