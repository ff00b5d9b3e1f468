// Cameras and the camera manager (see Graphics_Camera.h).
#include "Files/Graphics/Graphics_Camera.h"

#include <cmath>
#include <cstring>

#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_With.h"
#include "Files/Code/GC.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/GameData.h"
#include "Files/Run/Run_Event.h"
#include "Files/Variable/ZKObjectBase.h"
#include "Platform/MemoryManager_Failure.h"
#include "Win32/Win32_WindowServices.h"

// Keeps cameras in a table whose index is the camera id, and turns each camera's view rectangle
// and angle, or matrices set directly, into the matrices used for drawing. The matrix setters
// refresh the product and inverses, while m_dirty puts off a rebuild until the matrices are
// needed. The manager owns the cameras in the table; the active, fallback and view pointers only
// refer to them and are cleared on destruction. Camera_GameDataStart comes first, then
// Camera_RoomStart and Camera_RoomEnd around each room. Serialise and Deserialise share one fixed
// record layout.
CCameraManager g_CameraManager;
int32_t g_DefaultCameraId = -1;
// The identity with the y scale negated; Apply multiplies the projection by it to turn the picture
// upside down.
const float g_YFlip[16] = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

namespace {
constexpr float kDegToRad = 0.017453292f;

// The number -1 stands for no script, and RunScript returns false on it.
void ScriptNone(RValue& v)
{
    v.v64 = 0;
    RValue_FromReal(&v, -1);
}

void Invert(float out[16], const float m[16])
{
    std::memcpy(out, m, 16 * sizeof(float));
    Matrix_Invert(out);  // a singular matrix leaves the copy as it is
}

void MarkCameraRoots(void*) { g_CameraManager.MarkRoots(); }
// Init can run more than once, also from Shutdown, so this keeps the root callback from being
// registered again.
bool g_rootsAdded = false;

// The instance a camera follows: an object's first instance that is neither destroyed,
// deactivated nor marked for destroy, or an instance by id under the same rule.
CInstance* FollowTarget(int32_t target)
{
    constexpr uint32_t kGone = INSTANCE_DESTROYED | INSTANCE_DEACTIVATED | INSTANCE_ROLLBACK_DESTROYED;
    if (target < 0) return nullptr;
    // Numbers below 100000 are taken as object indexes, the rest as instance ids.
    if (target < 100000) {
        CObject* o = Object_Find(target);
        if (!o) return nullptr;
        for (CInstance* i : o->instances)
            if (i && !(i->m_flags & kGone)) return i;
        return nullptr;
    }
    CInstance* i = Instance_Find(target);
    return i && !(i->m_flags & kGone) ? i : nullptr;
}
}  // namespace

// ---- CCamera ----------------------------------------------------------------------------------

CCamera::CCamera()
{
    // All six can start as the identity because its product and its inverse are the identity too,
    // so they agree with each other from the start.
    for (float* m : {m_proj, m_view, m_viewProj, m_invProj, m_invView, m_invViewProj}) Matrix_Identity(m);
    ScriptNone(m_beginScript);
    ScriptNone(m_endScript);
    ScriptNone(m_updateScript);
}

CCamera::~CCamera()
{
    if (m_pProxy) {
        // The proxy outlives the camera until the collector frees it: it no longer marks.
        m_pProxy->m_pCamera = nullptr;
        GCObjectContainer_Remove(m_pProxy);
        m_pProxy = nullptr;
    }
    RValue_Free(&m_beginScript);
    RValue_Free(&m_endScript);
    RValue_Free(&m_updateScript);
}

void CCamera::Build2D(float cx, float cy)
{
    // The angle is negated and turned into radians. At 0 degrees the up vector is (0, 1, 0); at 90
    // it is (-1, 0, 0) but for rounding.
    const float a = -m_angle * kDegToRad;
    // The eye stands at z = -16000 and the projection reaches 32000 deep, which covers z from
    // -16000 to 16000.
    const float eye[3] = {cx, cy, -16000.0f}, at[3] = {cx, cy, 0.0f}, up[3] = {std::sin(a), std::cos(a), 0.0f};
    float view[16], proj[16];
    Matrix_BuildLookAt(view, eye, at, up);
    Matrix_BuildOrtho(proj, m_viewW, m_viewH, 0.0f, 32000.0f);
    SetViewMatrix(view);
    SetProjMatrix(proj);
    m_dirty = false;
}

void CCamera::Build3D(float cx, float cy)
{
    const float a = -m_angle * kDegToRad;
    // The eye stands as far from the plane z = 0 as the view is wide: 640 units for a view 640
    // wide.
    const float eye[3] = {cx, cy, -m_viewW}, at[3] = {cx, cy, 0.0f}, up[3] = {std::sin(a), std::cos(a), 0.0f};
    float view[16], proj[16];
    Matrix_BuildLookAt(view, eye, at, up);
    // The second factor is height over width, negated: 640 x 480 gives -0.75. m_viewW must not be
    // 0 here.
    Matrix_BuildPerspective(proj, 1.0f, -m_viewH / m_viewW, 1.0f, 32000.0f);
    SetViewMatrix(view);
    SetProjMatrix(proj);
    m_dirty = false;
}

void CCamera::UpdateMatrices()
{
    const float cx = m_viewX + m_viewW * 0.5f, cy = m_viewY + m_viewH * 0.5f;
    // Element 11 carries z into w: it is 0 in an orthographic projection and not in a perspective
    // one. A rebuild therefore keeps the kind of projection the camera already has.
    if (m_proj[11] == 0.0f) Build2D(cx, cy);
    else Build3D(cx, cy);
}

// The order matters: the product needs the new view, and its inverse needs the new product.
// m_dirty is not touched, so a rebuild still pending would replace a matrix set here.
void CCamera::SetViewMatrix(const float m[16])
{
    std::memcpy(m_view, m, sizeof m_view);
    Invert(m_invView, m_view);
    Matrix_Multiply(m_viewProj, m_view, m_proj);
    Invert(m_invViewProj, m_viewProj);
    UpdateIs2D();
}

// Works like SetViewMatrix for the other factor; the inverse of the view does not depend on the
// projection and is left alone.
void CCamera::SetProjMatrix(const float m[16])
{
    std::memcpy(m_proj, m, sizeof m_proj);
    Invert(m_invProj, m_proj);
    Matrix_Multiply(m_viewProj, m_view, m_proj);
    Invert(m_invViewProj, m_viewProj);
    UpdateIs2D();
}

void CCamera::UpdateIs2D()
{
    // With row vectors these zeros mean that the projection does not mix the axes or divide by
    // depth, and that x and y add nothing to the view's depth.
    m_is2D = m_proj[1] == 0 && m_proj[2] == 0 && m_proj[4] == 0 && m_proj[6] == 0 && m_proj[8] == 0 && m_proj[9] == 0 &&
             m_proj[11] == 0 && m_view[2] == 0 && m_view[6] == 0;
}

void CCamera::Apply()
{
    // A pending rebuild has to come first, or the old matrices would be sent.
    if (m_dirty) UpdateMatrices();
    GR_SetViewFromMatrices(m_view, m_proj, m_invView, m_invViewProj);
    float flipped[16];
    // The flip goes into a local matrix, so m_proj and the stored inverses remain unflipped.
    Matrix_Multiply(flipped, m_proj, g_YFlip);
    GR_SetViewProjection(nullptr, m_view, flipped);
}

void CCamera::UpdateFollow()
{
    // An assigned update script replaces the built-in following altogether; the target is looked
    // at only when there is none.
    if (!RunScript(m_updateScript)) {
        if (CInstance* inst = FollowTarget(m_target)) {
            const float w = m_viewW, h = m_viewH, hw = w * 0.5f, hh = h * 0.5f;
            if (inst->m_flags & INSTANCE_BBOX_DIRTY) Instance_ComputeBoundingBox(inst);
            // Rounds down to whole units, so 10.7 becomes 10 and -0.5 becomes -1.
            const float px = std::floor(inst->x), py = std::floor(inst->y);
            // Moves the view along one axis just far enough to keep the target a border away from
            // the edges. With size 640, border 100, view at 0 and target at 600, the view goes to
            // 60. When two borders fill the whole size there is no free zone left, and the target
            // is centred.
            auto axis = [](float p, float border, float v, float size, float half) {
                if (2.0f * border >= size) return p - half;
                if (v > p - border) return p - border;
                if (p + border > v + size) return p + border - size;
                return v;
            };
            float nx = axis(px, m_borderX, m_viewX, w, hw);
            float ny = axis(py, m_borderY, m_viewY, h, hh);
            nx = std::max(0.0f, nx);
            ny = std::max(0.0f, ny);
            if (g_RunRoom) {
                const float rw = static_cast<float>(g_RunRoom->width), rh = static_cast<float>(g_RunRoom->height);
                // This comes after the clamp to 0 and so wins over it: a view 640 wide in a room
                // 500 wide ends at -140.
                if (w + nx > rw) nx = rw - w;
                if (h + ny > rh) ny = rh - h;
            }
            // Limits one step to the speed, while a negative speed jumps straight to the target.
            // From 0 towards 60 at speed 4 the view moves to 4; a remaining distance of 4 or less
            // is covered exactly.
            auto limit = [](float v, float target, float speed) {
                if (speed < 0) return target;
                if (v > target && v - target > speed) target = v - speed;
                if (target > v && target - v > speed) target = v + speed;
                return target;
            };
            nx = limit(m_viewX, nx, m_speedX);
            ny = limit(m_viewY, ny, m_speedY);
            m_viewX = nx;
            m_viewY = ny;
            // The matrices are rebuilt at once from the new position, and the Build functions
            // clear m_dirty.
            if (m_proj[11] == 0.0f) Build2D(nx + hw, ny + hh);
            else Build3D(nx + hw, ny + hh);
        }
    }
    // Serves the paths that did not build above: an update script ran, or there was no target to
    // follow.
    if (m_dirty) UpdateMatrices();
}

// The result tells whether a script is assigned, not whether it was executed: only the number -1
// gives false. The script's own result is dropped.
bool CCamera::RunScript(const RValue& script)
{
    // The script sees the camera's id as the current event object. The former value is put back at
    // the end, so a call made from inside another event does not disturb it.
    const int32_t savedObject = g_CurrentEventObject;
    g_CurrentEventObject = m_id;
    CInstance* self = g_CameraManager.ScriptInstance();
    bool ran = true;
    if (RValue_Kind(&script) == VALUE_OBJECT) {
        RValue result;
        RValue_SetUndefined(&result);
        JS_CallIfFunction(self, result, script, 0, nullptr);
        RValue_Free(&result);
    } else {
        const int32_t index = RValue_ToInt32(&script);
        if (index == -1) {
            ran = false;
        } else if (self) {
            // Reached only with a script instance, which exists from RoomStart until
            // ClearRoomCameras. Without one an indexed script is skipped but still counts as
            // assigned.
            RValue result;
            RValue_SetUndefined(&result);
            Script_Execute(index, self, self, 0, result, nullptr);
            RValue_Free(&result);
        }
    }
    g_CurrentEventObject = savedObject;
    return ran;
}

void CCamera::SetScript(RValue& slot, const RValue& value, const char* name)
{
    Value_CheckScriptRef(value, name);
    ZKObjectBase* object = RValue_Kind(&value) == VALUE_OBJECT ? RValue_GetObject(&value) : nullptr;
    // The proxy is made when the first object value arrives. Plain script numbers need no marking,
    // so a camera that has only those never gets one.
    if (object && !m_pProxy) {
        m_pProxy = new Camera_GCProxy(this);
        ZKObjectBase_Register(m_pProxy);
        GCObjectContainer_Add(m_pProxy);
    }
    // The proxy is held as a root during the assignment, and the barrier then reports its new
    // reference to the collector. Push and pop test the same pointer, which does not change in
    // between, so they stay balanced.
    if (m_pProxy) GCRoots_Push(m_pProxy);
    RValue_Assign(&slot, &value);
    if (m_pProxy && object) GC_WriteBarrier(m_pProxy, object);
    if (m_pProxy) GCRoots_Pop(1);
}

// ---- the collector's handle -------------------------------------------------------------------

Camera_GCProxy::Camera_GCProxy(CCamera* camera) : ZKObjectBase(0, VALUE_UNSET), m_pCamera(camera)
{
    m_objectKind = OBJECT_KIND_CONTAINER;
}

bool Camera_GCProxy::Mark(uint32_t* bitmap, int limit)
{
    if (!ZKObjectBase::Mark(bitmap, limit)) return false;
    // The pointer is null once the camera has been destroyed; the proxy then has no scripts to
    // mark.
    if (m_pCamera)
        for (RValue* v : {&m_pCamera->m_beginScript, &m_pCamera->m_endScript, &m_pCamera->m_updateScript}) GC_MarkValue(v, this);
    return true;
}

void Camera_GCProxy::Free(bool keepMap) { FreeAndDelete(keepMap); }
void Camera_GCProxy::FreeDeferred(bool keepMap, GCDecrefList* decrefList) { FreeDeferredAndDelete(keepMap, decrefList); }

// Copies what describes the picture: matrices, rectangle, angle and the 2D flag. The id, target,
// borders, speeds, scripts and m_dirty of this camera stay its own.
void CCamera::CopyView(const CCamera& o)
{
    std::memcpy(m_proj, o.m_proj, sizeof m_proj);
    std::memcpy(m_view, o.m_view, sizeof m_view);
    std::memcpy(m_viewProj, o.m_viewProj, sizeof m_viewProj);
    std::memcpy(m_invProj, o.m_invProj, sizeof m_invProj);
    std::memcpy(m_invView, o.m_invView, sizeof m_invView);
    std::memcpy(m_invViewProj, o.m_invViewProj, sizeof m_invViewProj);
    m_viewX = o.m_viewX;
    m_viewY = o.m_viewY;
    m_viewW = o.m_viewW;
    m_viewH = o.m_viewH;
    m_angle = o.m_angle;
    m_is2D = o.m_is2D;
}

// Any number passes, without a test whether a script with that index exists. An object passes only
// when it is a script reference; everything else raises an error that carries the given name.
bool Value_CheckScriptRef(const RValue& value, const char* name)
{
    switch (RValue_Kind(&value)) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL: return true;
    case VALUE_OBJECT:
        if (value.pObj && value.pObj->m_objectKind == OBJECT_KIND_SCRIPTREF) return true;
        break;
    default: break;
    }
    Runtime_Error("%s :: invalid script reference", name);
    return false;
}

// ---- the manager ------------------------------------------------------------------------------

CCameraManager::~CCameraManager() { DestroyAll(); }

void CCameraManager::DestroyAll()
{
    for (CCamera*& c : m_table) {
        // The surface stack is told while the camera still exists, since the id is read from it.
        if (c) SurfaceStack_ForgetCamera(c->m_id);
        delete c;
        c = nullptr;
    }
    m_active = nullptr;
    m_fallback = nullptr;
    for (CCamera*& v : m_viewCameras) v = nullptr;
    m_cachedIndex = -1;
}

void CCameraManager::Init()
{
    DestroyAll();
    delete m_scriptInstance;
    m_scriptInstance = nullptr;
    if (!g_rootsAdded) {
        GC_AddRootCallback(MarkCameraRoots, nullptr);
        g_rootsAdded = true;
    }
}

void CCameraManager::Shutdown()
{
    Init();
    // One empty slot is kept, not none, because AddCamera grows a full table by doubling and twice
    // zero is still zero.
    m_table.assign(1, nullptr);
}

// Tries the slot found last, then the view cameras, then the table itself.
CCamera* CCameraManager::GetCamera(int32_t id)
{
    if (id < 0) return nullptr;
    // The remembered slot is checked afresh each time, since it may have been emptied or may lie
    // beyond a table that shrank.
    if (m_cachedIndex >= 0 && m_cachedIndex < Capacity() && m_table[static_cast<size_t>(m_cachedIndex)] &&
        m_table[static_cast<size_t>(m_cachedIndex)]->m_id == id)
        return m_table[static_cast<size_t>(m_cachedIndex)];
    for (CCamera* v : m_viewCameras)
        if (v && v->m_id == id) return v;
    const int32_t index = FindIndex(id);
    return index >= 0 ? m_table[static_cast<size_t>(index)] : nullptr;
}

// Id and index are the same number, so this is a check rather than a search. A hit is remembered
// for GetCamera, a miss leaves the memory alone.
int32_t CCameraManager::FindIndex(int32_t id)
{
    if (id < 0 || id >= Capacity() || !m_table[static_cast<size_t>(id)]) return -1;
    m_cachedIndex = id;
    return id;
}

// Takes ownership of the camera. An id of -1 means the first free slot, any other negative id
// deletes the camera, and an id already in use replaces the camera that holds it.
void CCameraManager::AddCamera(CCamera* camera, int32_t id)
{
    if (!camera) return;
    if (id == -1) {
        int32_t slot = -1;
        for (int32_t i = 0; i < Capacity(); ++i)
            if (!m_table[static_cast<size_t>(i)]) {
                slot = i;
                break;
            }
        if (slot < 0) {
            // The table is full, so the first of the new slots is used: with 4 slots taken the
            // camera gets id 4 and the table grows to 8.
            slot = Capacity();
            m_table.resize(static_cast<size_t>(Capacity()) * 2, nullptr);
        }
        m_table[static_cast<size_t>(slot)] = camera;
        camera->m_id = slot;
        m_cachedIndex = slot;
        return;
    }
    if (id < 0) {
        delete camera;
        return;
    }
    if (id >= Capacity()) {
        size_t grown = static_cast<size_t>(Capacity()) * 2;
        // Doubling is enough for a near id; a far one gets 16 slots from the id onwards. From 8
        // slots, id 10 grows the table to 16 and id 100 to 116.
        if (grown <= static_cast<size_t>(id)) grown = static_cast<size_t>(id) + 16;
        m_table.resize(grown, nullptr);
    }
    if (m_table[static_cast<size_t>(id)]) DestroyCamera(id);
    m_table[static_cast<size_t>(id)] = camera;
    camera->m_id = id;
}

CCamera* CCameraManager::CreateCamera()
{
    auto* c = new CCamera;
    AddCamera(c, -1);
    return c;
}

void CCameraManager::DestroyCamera(int32_t id)
{
    const int32_t index = FindIndex(id);
    if (index < 0) return;
    CCamera* c = m_table[static_cast<size_t>(index)];
    // Every other pointer to the camera is cleared before it is deleted.
    if (m_active == c) m_active = nullptr;
    if (m_fallback == c) m_fallback = nullptr;
    for (CCamera*& v : m_viewCameras)
        if (v == c) v = nullptr;
    SurfaceStack_ForgetCamera(id);
    delete c;
    // The slot must be emptied before RefreshViewCameras, which would otherwise copy the deleted
    // pointer back into the view list.
    m_table[static_cast<size_t>(index)] = nullptr;
    if (m_cachedIndex == index) m_cachedIndex = -1;
    RefreshViewCameras();
}

CCamera* CCameraManager::CreateFromRoomView(const RoomView& v)
{
    CCamera* c = CreateCamera();
    // The fractions are cut off towards zero: 10.9 becomes 10 and -10.9 becomes -10.
    c->m_viewX = std::trunc(v.viewX);
    c->m_viewY = std::trunc(v.viewY);
    c->m_viewW = std::trunc(v.viewW);
    c->m_viewH = std::trunc(v.viewH);
    c->m_speedX = static_cast<float>(v.hspeed);
    c->m_speedY = static_cast<float>(v.vspeed);
    c->m_borderX = static_cast<float>(v.hborder);
    c->m_borderY = static_cast<float>(v.vborder);
    c->m_angle = 0;
    c->m_target = v.object;
    // A new camera has identity matrices, so they are built here from the centre of the view: x
    // 100 and width 640 give 420.
    c->Build2D(c->m_viewX + c->m_viewW * 0.5f, c->m_viewY + c->m_viewH * 0.5f);
    return c;
}

CCamera* CCameraManager::CopyCamera(int32_t id)
{
    CCamera* source = GetCamera(id);
    if (!source) return nullptr;
    CCamera* c = CreateCamera();
    source = GetCamera(id);  // the table may have grown
    c->m_viewX = source->m_viewX;
    c->m_viewY = source->m_viewY;
    c->m_viewW = source->m_viewW;
    c->m_viewH = source->m_viewH;
    c->m_speedX = source->m_speedX;
    c->m_speedY = source->m_speedY;
    c->m_borderX = source->m_borderX;
    c->m_borderY = source->m_borderY;
    c->m_angle = source->m_angle;
    c->m_target = source->m_target;
    c->SetBeginScript(source->m_beginScript);
    c->SetEndScript(source->m_endScript);
    c->SetUpdateScript(source->m_updateScript);
    // The matrices are taken over as they are, not rebuilt from the rectangle, so ones set
    // directly survive the copy.
    c->SetViewMatrix(source->m_view);
    c->SetProjMatrix(source->m_proj);
    // Marks the camera for ClearRoomCameras, which destroys room copies unless m_keep is set.
    c->m_roomCopy = true;
    c->m_keep = source->m_keep;
    return c;
}

void CCameraManager::SetActiveCamera(int32_t id) { m_active = GetCamera(id); }

// Made on first use and kept in the table like any other camera. Destroying it clears m_fallback,
// so the next call makes a new one.
CCamera* CCameraManager::GetFallbackCamera()
{
    if (!m_fallback) m_fallback = CreateCamera();
    return m_fallback;
}

void CCameraManager::RefreshViewCameras()
{
    if (!g_RunRoom) return;
    // Entry 0 is the default camera and entries 1 to 8 are the room's views. Ids without a camera
    // give null.
    m_viewCameras[0] = FindIndex(g_DefaultCameraId) >= 0 ? m_table[static_cast<size_t>(g_DefaultCameraId)] : nullptr;
    for (int v = 0; v < 8; ++v) {
        const int32_t id = g_RunRoom->views[v].cameraId;
        m_viewCameras[1 + v] = FindIndex(id) >= 0 ? m_table[static_cast<size_t>(id)] : nullptr;
    }
}

void CCameraManager::RoomStart()
{
    // The camera scripts' self and other: an instance of the internal object, not placed in the
    // room.
    if (!m_scriptInstance) m_scriptInstance = Object_NewInternalInstance();
    RefreshViewCameras();
}

void CCameraManager::ClearRoomCameras()
{
    // Released, not deleted: with the collector it frees the instance once no value (a method
    // bound to it in a camera script) names it.
    Instance_Release(m_scriptInstance);
    m_scriptInstance = nullptr;
    for (int32_t i = 0; i < Capacity(); ++i) {
        CCamera* c = m_table[static_cast<size_t>(i)];
        // Destroying a camera empties its slot without resizing the table, so the loop can go on
        // by index.
        if (c && c->m_roomCopy && !c->m_keep) DestroyCamera(i);
    }
    // DestroyCamera refills this list through RefreshViewCameras, so it has to be cleared after
    // the loop.
    for (CCamera*& v : m_viewCameras) v = nullptr;
}

void CCameraManager::MarkRoots()
{
    // The cameras' scripts are marked by their proxies, which the object container holds.
    if (m_scriptInstance) GC_PushToMarkStack(m_scriptInstance, true);
}

// ---- the save image ---------------------------------------------------------------------------

namespace {
void WriteF32(IBuffer* b, float f) { b->WriteNumber(eBuffer_F32, f); }

// A script held as an object has no number to save, so it is written as -1 and loads as no script.
int32_t ScriptIndexOf(const RValue& v) { return RValue_Kind(&v) == VALUE_OBJECT ? -1 : RValue_ToInt32(&v); }

int32_t ReadS32(const uint8_t* p)
{
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
float ReadF32(const uint8_t* p)
{
    float v;
    std::memcpy(&v, p, 4);
    return v;
}
}  // namespace

// Writes the number of slots, then for each slot a 0, or a 1 followed by the camera's record. The
// order and widths of the fields must match the offsets used in Deserialise.
void CCameraManager::Serialise(IBuffer* b)
{
    b->WriteS32(Capacity());
    for (CCamera* c : m_table) {
        if (!c) {
            b->WriteS32(0);
            continue;
        }
        b->WriteS32(1);
        b->WriteS32(c->m_id);
        for (const float* m : {c->m_proj, c->m_view, c->m_viewProj, c->m_invProj, c->m_invView, c->m_invViewProj})
            for (int k = 0; k < 16; ++k) WriteF32(b, m[k]);
        for (float f : {c->m_viewX, c->m_viewY, c->m_viewW, c->m_viewH, c->m_speedX, c->m_speedY, c->m_borderX, c->m_borderY, c->m_angle})
            WriteF32(b, f);
        b->WriteS32(c->m_target);
        b->WriteS32(ScriptIndexOf(c->m_beginScript));
        b->WriteS32(ScriptIndexOf(c->m_endScript));
        b->WriteS32(ScriptIndexOf(c->m_updateScript));
        b->WriteS32(c->m_is2D ? 1 : 0);
        b->WriteS32(c->m_dirty ? 1 : 0);
    }
}

// Walks the whole image without changing a camera, so Deserialise can refuse it before anything is
// destroyed.
bool CCameraManager::CheckImage(const uint8_t* data, size_t size, size_t* used)
{
    if (!data || size < 4) return false;
    const int32_t n = ReadS32(data);
    // Each slot takes at least 4 bytes: a count the bytes cannot hold is refused.
    if (n < 0 || static_cast<size_t>(n) > (size - 4) / 4) return false;
    size_t pos = 4;
    for (int32_t k = 0; k < n; ++k) {
        // pos never passes size, because every advance is tested first; the subtraction therefore
        // cannot wrap.
        if (size - pos < 4) return false;
        const int32_t present = ReadS32(data + pos);
        pos += 4;
        if (present < 1) continue;
        if (size - pos < CAMERA_IMAGE_BYTES) return false;
        const int32_t id = ReadS32(data + pos);
        // AddCamera grows the table to id + 16 slots: an id whose table the system cannot give
        // (one near 2^31) would end the program when the table is filled. A negative id is added
        // as AddCamera adds it (-1 the first free slot).
        if (id >= 0 && !MemoryManager_CanGive(static_cast<uint64_t>(id) + 16, sizeof(CCamera*))) return false;
        pos += CAMERA_IMAGE_BYTES;
    }
    if (used) *used = pos;
    return true;
}

bool CCameraManager::Deserialise(const uint8_t* data, size_t size)
{
    size_t used = 0;
    // A damaged image is not read (its records would be read past its end); the cameras stay.
    if (!CheckImage(data, size, &used)) return true;
    DestroyAll();
    // The table keeps its capacity; AddCamera grows it as the saved ids need.
    const int32_t n = ReadS32(data);
    size_t pos = 4;
    for (int32_t k = 0; k < n; ++k) {
        const int32_t present = ReadS32(data + pos);
        pos += 4;
        if (present < 1) continue;
        const uint8_t* p = data + pos;
        pos += CAMERA_IMAGE_BYTES;
        auto* c = new CCamera;
        const int32_t id = ReadS32(p);
        float* mats[6] = {c->m_proj, c->m_view, c->m_viewProj, c->m_invProj, c->m_invView, c->m_invViewProj};
        // Each matrix takes 64 bytes after the 4-byte id: element 3 of matrix 2 lies at 4 + 128 +
        // 12 = 144. The six end at 388, where the nine floats begin.
        for (int m = 0; m < 6; ++m)
            for (int e = 0; e < 16; ++e) mats[m][e] = ReadF32(p + 4 + m * 64 + e * 4);
        float* fields[9] = {&c->m_viewX, &c->m_viewY, &c->m_viewW, &c->m_viewH, &c->m_speedX, &c->m_speedY, &c->m_borderX, &c->m_borderY, &c->m_angle};
        for (int f = 0; f < 9; ++f) *fields[f] = ReadF32(p + 388 + f * 4);
        c->m_target = ReadS32(p + 424);
        // Saved scripts are numbers, so they are stored directly and no proxy is needed.
        RValue_FromReal(&c->m_beginScript, ReadS32(p + 428));
        RValue_FromReal(&c->m_endScript, ReadS32(p + 432));
        RValue_FromReal(&c->m_updateScript, ReadS32(p + 436));
        c->m_is2D = ReadS32(p + 440) >= 1;
        c->m_dirty = ReadS32(p + 444) >= 1;
        // Comes last because AddCamera may delete the camera; c must not be used after it.
        AddCamera(c, id);
    }
    // DestroyAll cleared the view list, so it is filled again from the loaded table.
    RefreshViewCameras();
    return true;
}

// ---- services of the game loop ----------------------------------------------------------------

bool Camera_InUse() { return g_bMajorVersion2; }

void Camera_CreateDefault()
{
    CCamera* c = g_CameraManager.CreateCamera();
    g_DefaultCameraId = c->m_id;
}

void Camera_GameDataStart()
{
    if (!Camera_InUse()) return;
    // Init has to run before the default camera is made, since it destroys all cameras.
    g_CameraManager.Init();
    Camera_CreateDefault();
    g_pfnCameraViewProj = Camera_GetViewProj;
    g_pfnCameraInverseViewProj = Camera_GetInverseViewProj;
}

void Camera_CreateRoomViewCameras(RoomView* views, int count)
{
    if (!Camera_InUse()) return;
    for (int v = 0; v < count; ++v) views[v].cameraId = g_CameraManager.CreateFromRoomView(views[v])->m_id;
}

// When cameras are not in use the id passes through unchanged; when they are, an unknown source
// gives -1.
int32_t Camera_CopyForRoom(int32_t sourceCameraId)
{
    if (!Camera_InUse()) return sourceCameraId;
    CCamera* c = g_CameraManager.CopyCamera(sourceCameraId);
    return c ? c->m_id : -1;
}

void Camera_RoomStart()
{
    if (Camera_InUse()) g_CameraManager.RoomStart();
}

void Camera_RoomEnd(RoomView* views, int count, bool keep)
{
    // The keep flags must be set before ClearRoomCameras, which reads them to decide which room
    // copies survive.
    for (int v = 0; v < count; ++v)
        if (CCamera* c = g_CameraManager.GetCamera(views[v].cameraId)) c->m_keep = keep;
    if (Camera_InUse()) g_CameraManager.ClearRoomCameras();
}

// Rebuilds a dirty camera first, so asking for the matrix can change the camera. For an unknown id
// it returns false and leaves out as it was.
bool Camera_GetViewProj(int32_t id, float out[16])
{
    CCamera* c = g_CameraManager.GetCamera(id);
    if (!c) return false;
    if (c->m_dirty) c->UpdateMatrices();
    std::memcpy(out, c->m_viewProj, 16 * sizeof(float));
    return true;
}

bool Camera_GetInverseViewProj(int32_t id, float out[16])
{
    CCamera* c = g_CameraManager.GetCamera(id);
    if (!c) return false;
    // The inverse is refreshed together with the product, so this rebuild is the same as in
    // Camera_GetViewProj.
    if (c->m_dirty) c->UpdateMatrices();
    std::memcpy(out, c->m_invViewProj, 16 * sizeof(float));
    return true;
}
