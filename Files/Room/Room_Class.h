// Rooms: the room record (size, speed, background settings, views, legacy backgrounds and
// tiles, placed-instance records, physics settings) with its active and inactive instance lists,
// the copy that makes a working room from a template, and the per-stage upkeep of the lists.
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
    bool visible = false, foreground = false, htiled = true, vtiled = true;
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

// A legacy tile record as the data file holds it (48 bytes).
struct RoomTileRecord {
    int32_t x, y, background, sourceX, sourceY, width, height, depth, id;
    float xscale, yscale;
    uint32_t colour;  // bits 0-23 blend, 24-31 alpha
};
static_assert(sizeof(RoomTileRecord) == 48, "room tile records are 48 bytes");

// A legacy tile of a working room.
struct RoomTile {
    float x = 0, y = 0;
    int32_t background = -1, sourceX = 0, sourceY = 0, width = 0, height = 0;
    float depth = 0;
    int32_t id = 0;
    float xscale = 1, yscale = 1;
    uint32_t blend = 0xFFFFFF;    // low 24 bits
    float alpha = 1;              // 0..1
    bool visible = true;
};

class CRoom {
public:
    std::string name;                 // the room's name as loaded ("__newroom<n>" for rooms made at run time)
    std::string caption;
    int32_t speed = 30;               // frames per second
    int32_t width = 640, height = 480;
    bool persistent = false;          // the working copy is kept when the room is left
    uint32_t backgroundColour = 0xC0C0C0;
    bool showBackgroundColour = true;
    bool viewsEnabled = false;
    bool clearWindowBeforeViews = false;
    bool clearDisplayBuffer = true;   // flag bit 2 of the entry clear
    int16_t entryVersion = 1;         // 2 or more: layers; 3 or more: sequences
    RoomView views[8];
    RoomBackground backgrounds[8];
    int32_t creationCode = -1;        // position of the creation code in the code table, -1 none
    // Rooms of the data file (and their copies) carry an empty creation-code text; rooms made by
    // room_add carry none, which a save image marks as a missing text.
    bool hasCreationCodeText = false;
    bool physicsEnabled = false;
    int32_t gravityX = 0, gravityY = 0;  // the entry's floats truncated towards zero
    float pixelsToMetres = 0.1f;
    bool ownsRecords = false;         // made by room_duplicate: its records are its own copies
    std::vector<RoomInstanceRecord> instanceRecords;  // placed instances (code fields: code-table positions)
    std::vector<RoomTileRecord> tileRecords;          // legacy tile records of the template
    std::vector<RoomTile> tiles;                      // legacy tiles of a working copy
    std::vector<CInstance*> active;                    // active instances, in creation order
    std::vector<CInstance*> inactive;
    std::vector<int32_t> createdIds;                   // creation order of the last CopyFrom
    CPhysicsWorld* m_pPhysicsWorld = nullptr;          // owned; null without physics

    CRoom() = default;
    ~CRoom();
    CRoom(const CRoom&) = delete;
    CRoom& operator=(const CRoom&) = delete;

    // Copies the source's settings and layers; with createInstances it also creates the placed
    // instances from the records (no events run here), leaving out records whose id is in skipIds
    // (persistent instances being carried in), and expands the legacy tiles.
    void CopyFrom(const CRoom& source, const std::vector<int32_t>* skipIds = nullptr, bool createInstances = true);
    // Appends a placed-instance record at (x, y) for the object with the next instance id
    // (room_instance_add); returns that id. The instance is made when the room is next entered.
    int32_t AddInstanceRecord(float x, float y, int32_t objectIndex);
    // Forgets every placed-instance record (room_instance_clear).
    void ClearInstanceRecords() { instanceRecords.clear(); }
    // Once a frame: each legacy background slot moves by its speeds, visible or not.
    void ScrollBackgrounds();
    // The ids of the layers whose effect is live, in the order their effects step: an id joins
    // at the end unless it is there; a removed one's place is taken by the last id.
    void AddEffectLayer(int32_t layerId);
    void RemoveEffectLayer(int32_t layerId);
    void ClearEffectLayers();
    // Moves deactivated instances to the inactive list and back.
    void RebuildActiveList();
    // Deletes the instances marked destroyed; more than 250 at once rebuild the collision tree
    // instead of leaving it instance by instance. Instances marked for a rollback destroy are
    // destroyed first once their frame is below the confirmed frame (or, with includeCurrentFrame,
    // at or below the current rollback frame).
    void RemoveDestroyedInstances(bool includeCurrentFrame = false);
    void AddInstance(CInstance* instance);
    // Takes an instance out of the room's lists without deleting it.
    void DetachInstance(CInstance* instance);
};

// Collision-tree rebuilds made by RemoveDestroyedInstances (diagnostics and tests).
extern int64_t g_RoomTreeRebuilds;

// The frames a layer element of the sprite animates through: 0 for no sprite, the sprite's frame
// count, or for a skeletal sprite the frame count of its default animation (1 without skeleton
// data).
int32_t Sprite_GetAnimationFrameCount(int32_t sprite);
