// Cameras and the camera manager: a camera turns a rectangle of the room (position, size,
// angle) into a view and a projection matrix, may follow an instance and carries begin, end and
// update scripts. The manager owns every camera by id, knows the active, default, fallback and
// per-view cameras, runs the room start and end rules and writes and reads the cameras' part of
// the game save image. Cameras are in use when the game data's major version is above 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Files/Code/RValue.h"
#include "Files/Variable/ZKObjectBase.h"

class CCamera;
class CInstance;
class IBuffer;
struct RoomView;

// The collector's handle of a camera: held by the engine's object container for as long as the
// camera lives, it marks the camera's three script values. Made when a function or method is
// first stored as one of the scripts.
class Camera_GCProxy : public ZKObjectBase {
public:
    CCamera* m_pCamera;  // null once the camera is destroyed
    explicit Camera_GCProxy(CCamera* camera);
    bool Mark(uint32_t* bitmap, int limit) override;
    void Free(bool keepMap) override;
    void FreeDeferred(bool keepMap, GCDecrefList* decrefList) override;
};

class CCamera {
public:
    Camera_GCProxy* m_pProxy = nullptr;  // absent until an object value is stored as a script
    float m_proj[16];         // projection (unflipped)
    float m_view[16];
    float m_viewProj[16];     // view x projection
    float m_invProj[16];
    float m_invView[16];
    float m_invViewProj[16];  // maps window-space points back into the room
    float m_viewX = 0, m_viewY = 0;   // top-left of the viewed rectangle, room units
    float m_viewW = 0, m_viewH = 0;
    float m_speedX = 0, m_speedY = 0;  // largest move per update when following; < 0 unlimited
    float m_borderX = 0, m_borderY = 0;
    float m_angle = 0;                 // degrees
    int32_t m_target = -1;             // -1 none; 0..99999 object index; 100000 and up instance id
    int32_t m_id = -1;                 // slot in the camera table
    RValue m_beginScript, m_endScript, m_updateScript;  // -1 none, script index, or function
    bool m_is2D = true;
    bool m_dirty = false;              // rebuild the matrices before use
    bool m_roomCopy = false;           // made for a room's working copy: destroyed at room end
    bool m_keep = false;               // belongs to a persistent room: survives room end

    CCamera();
    ~CCamera();
    CCamera(const CCamera&) = delete;
    CCamera& operator=(const CCamera&) = delete;

    void Build2D(float cx, float cy);
    void Build3D(float cx, float cy);
    void UpdateMatrices();
    void SetViewMatrix(const float m[16]);
    void SetProjMatrix(const float m[16]);
    void UpdateIs2D();
    // Rebuilds when dirty, then makes view and projection (times the y flip) current.
    void Apply();
    // The per-frame follow update.
    void UpdateFollow();
    bool RunScript(const RValue& script);
    bool RunBeginScript() { return RunScript(m_beginScript); }
    bool RunEndScript() { return RunScript(m_endScript); }
    void SetBeginScript(const RValue& v) { SetScript(m_beginScript, v, "camera_set_begin_script"); }
    void SetEndScript(const RValue& v) { SetScript(m_endScript, v, "camera_set_end_script"); }
    void SetUpdateScript(const RValue& v) { SetScript(m_updateScript, v, "camera_set_update_script"); }
    void CopyView(const CCamera& other);
    bool Is2D() const { return m_is2D; }
    bool IsDirty() const { return m_dirty; }

private:
    void SetScript(RValue& slot, const RValue& value, const char* name);
};

// Reports "<name> :: invalid script reference" for a value that is no number, bool or function.
bool Value_CheckScriptRef(const RValue& value, const char* name);

// Bytes of one camera image inside the save image.
constexpr size_t CAMERA_IMAGE_BYTES = 448;

class CCameraManager {
public:
    CCameraManager() = default;
    ~CCameraManager();

    void Init();
    CCamera* GetCamera(int32_t id);
    int32_t FindIndex(int32_t id);
    void AddCamera(CCamera* camera, int32_t id);
    CCamera* CreateCamera();
    void DestroyCamera(int32_t id);
    CCamera* CreateFromRoomView(const RoomView& view);
    CCamera* CopyCamera(int32_t id);
    void SetActiveCamera(int32_t id);
    CCamera* GetActiveCamera() { return m_active; }
    CCamera* GetFallbackCamera();
    void RefreshViewCameras();
    void RoomStart();
    void ClearRoomCameras();
    void Serialise(IBuffer* buffer);
    // Checks an image of `size` bytes at data and reports the bytes it takes; false (nothing
    // changed) when the image is damaged: a slot count the bytes cannot hold, a short record, or
    // a camera id whose table the system cannot give.
    static bool CheckImage(const uint8_t* data, size_t size, size_t* used);
    // Replaces every camera by those of the image; true. A damaged image changes nothing.
    bool Deserialise(const uint8_t* data, size_t size);
    int32_t Capacity() const { return static_cast<int32_t>(m_table.size()); }
    CInstance* ScriptInstance() { return m_scriptInstance; }
    // The camera-script instance (a collector root while held).
    void MarkRoots();
    // Destroys every camera and gives the table back its start capacity (game end).
    void Shutdown();

private:
    void DestroyAll();
    std::vector<CCamera*> m_table = std::vector<CCamera*>(1, nullptr);  // indexed by id
    CCamera* m_active = nullptr;
    CCamera* m_viewCameras[9] = {};  // [0] default, [1..8] views 0..7 of the current room
    CCamera* m_fallback = nullptr;
    CInstance* m_scriptInstance = nullptr;
    int32_t m_cachedIndex = -1;
};

extern CCameraManager g_CameraManager;
extern int32_t g_DefaultCameraId;

// Cameras are in use (major version above 1).
bool Camera_InUse();
// Start of the data file's second pass: the manager starts empty with a default camera.
void Camera_GameDataStart();
void Camera_CreateDefault();
// A room definition's views get their cameras (after the ROOM entry is read).
void Camera_CreateRoomViewCameras(RoomView* views, int count);
// The camera of a working copy's view: a copy of the definition's (-1 without one).
int32_t Camera_CopyForRoom(int32_t sourceCameraId);
// Room start and end (keep = the room is persistent).
void Camera_RoomStart();
void Camera_RoomEnd(RoomView* views, int count, bool keep);

// Hooks of the window services: a camera's (inverse) view-projection.
bool Camera_GetViewProj(int32_t id, float out[16]);
bool Camera_GetInverseViewProj(int32_t id, float out[16]);

// The y-flip matrix diag(1, -1, 1, 1).
extern const float g_YFlip[16];
