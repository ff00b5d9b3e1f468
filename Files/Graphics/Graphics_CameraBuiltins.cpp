// The camera_* built-ins over the camera manager and the view_get_*/view_set_* built-ins over
// the current room's views.
#include "Files/Graphics/Graphics_CameraBuiltins.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "Files/Code/Array.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Function/Function_Internal.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Variable/Variable_BuiltIn.h"

namespace {

using Builtin = void (*)(RValue&, CInstance*, CInstance*, int, RValue*);

// Common start: result -1; an exact count (or a minimum) else the wrong-count text; the camera
// of the first argument (null: nothing to do, no error).
CCamera* Start(RValue& result, int argc, RValue* args, int count, const char* countError)
{
    // Stored before any check, so every early return in the built-ins that start here leaves -1
    // for the script. Setters never overwrite it, which means -1 is also what a successful call
    // gives.
    RValue_AssignReal(&result, -1);
    if (argc != count) {
        Runtime_Error("%s", countError);
        return nullptr;
    }
    // The count check above guarantees that args[0] exists. An id without a camera gives null and
    // no message, so callers simply return when they get null.
    return g_CameraManager.GetCamera(Arg_GetInt32(argc, args, 0));
}

// Replaces result with a fresh 16-entry array and widens each float to a real. The script gets its
// own numbers, so editing the array changes nothing in the camera until it is passed back through
// a set call.
void NewMatrix(RValue& result, const float m[16])
{
    RefDynamicArrayOfRValue* a = Builtins_NewArray(result, 16);
    for (int k = 0; k < 16; ++k) RValue_FromReal(&a->m_items[k], m[k]);
}

// Reads a 16-entry matrix argument; false (reported) otherwise.
bool ReadMatrix(int argc, RValue* args, int n, float out[16], const char* missing, const char* wrongLength)
{
    // The kind is tested before the array is fetched, so a value that is no array gets the
    // "missing" text and only a real array can reach the length check.
    if (RValue_Kind(&args[n]) != VALUE_ARRAY || !args[n].pArray) {
        Runtime_Error("%s", missing);
        return false;
    }
    RefDynamicArrayOfRValue* a = Arg_GetArray(argc, args, n, false);
    // Exactly 16 entries are accepted; a longer array is refused as well, not cut short.
    if (!a || a->m_length != 16) {
        Runtime_Error("%s", wrongLength);
        return false;
    }
    // Entries are converted one by one and narrowed to float. out is first written here, so a
    // refused argument leaves the caller's buffer untouched.
    for (int k = 0; k < 16; ++k) out[k] = static_cast<float>(RValue_ToReal(&a->m_items[k]));
    return true;
}

void F_Create(RValue& result, CInstance*, CInstance*, int argc, RValue*)
{
    RValue_AssignReal(&result, -1);
    if (argc != 0) {
        Runtime_Error("camera_create() - doesn't take any arguments");
        return;
    }
    // The script only ever holds the id, never the camera itself. Each later call looks the id up
    // in the manager again.
    RValue_AssignReal(&result, g_CameraManager.CreateCamera()->m_id);
}

void F_CreateView(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_AssignReal(&result, -1);
    // Only a minimum is checked. Arguments five to ten are optional and positional: to give a
    // border, the script must also give angle, target and both speeds. Anything after the tenth is
    // ignored.
    if (argc < 4) {
        Runtime_Error("camera_create_view() - must have at least 4 arguments");
        return;
    }
    CCamera* c = g_CameraManager.CreateCamera();
    c->m_viewX = Arg_GetFloat(argc, args, 0);
    c->m_viewY = Arg_GetFloat(argc, args, 1);
    c->m_viewW = Arg_GetFloat(argc, args, 2);
    c->m_viewH = Arg_GetFloat(argc, args, 3);
    c->m_angle = argc > 4 ? Arg_GetFloat(argc, args, 4) : 0.0f;
    // With no target given the camera follows nothing.
    c->m_target = argc > 5 ? Arg_GetInt32(argc, args, 5) : -1;
    // A negative default means unlimited follow speed, so a camera created with only a target is
    // not held back per update. Zero would be a limit of no movement at all.
    c->m_speedX = argc > 6 ? Arg_GetFloat(argc, args, 6) : -1.0f;
    c->m_speedY = argc > 7 ? Arg_GetFloat(argc, args, 7) : -1.0f;
    c->m_borderX = argc > 8 ? Arg_GetFloat(argc, args, 8) : 0.0f;
    c->m_borderY = argc > 9 ? Arg_GetFloat(argc, args, 9) : 0.0f;
    // Build2D takes the centre of the view while the fields hold its top-left corner, hence the
    // half size. For x 100, y 50, width 640 and height 480 the centre is 420, 290. This must come
    // after the fields are filled in.
    c->Build2D(c->m_viewX + c->m_viewW * 0.5f, c->m_viewY + c->m_viewH * 0.5f);
    RValue_AssignReal(&result, c->m_id);
}

void F_Destroy(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    // Start has already found the camera, so an unknown id ends here quietly and DestroyCamera
    // only sees the slot of a camera that exists.
    if (CCamera* c = Start(result, argc, args, 1, "camera_destroy() - wrong number of arguments")) g_CameraManager.DestroyCamera(c->m_id);
}

void F_Apply(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (CCamera* c = Start(result, argc, args, 1, "camera_apply() - wrong number of arguments")) c->Apply();
}

void F_CopyTransforms(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_AssignReal(&result, -1);
    if (argc != 2) {
        Runtime_Error("camera_copy_transforms() - wrong number of arguments");
        return;
    }
    // Start is not used because an unknown camera is an error here, with a separate text for each
    // side. Both are looked up first, and the destination is reported first if both are absent.
    CCamera* to = g_CameraManager.GetCamera(Arg_GetInt32(argc, args, 0));
    CCamera* from = g_CameraManager.GetCamera(Arg_GetInt32(argc, args, 1));
    if (!to) return Runtime_Error("camera_copy_transforms() - camera to copy to doesn't exist");
    if (!from) return Runtime_Error("camera_copy_transforms() - camera to copy from doesn't exist");
    if (to == from) return Runtime_Error("camera_copy_transforms() - source and destination cameras are the same");
    // Rectangle, speeds, borders and angle are copied. The follow target and the three scripts are
    // not, so the destination keeps its own.
    to->m_viewX = from->m_viewX;
    to->m_viewY = from->m_viewY;
    to->m_viewW = from->m_viewW;
    to->m_viewH = from->m_viewH;
    to->m_speedX = from->m_speedX;
    to->m_speedY = from->m_speedY;
    to->m_borderX = from->m_borderX;
    to->m_borderY = from->m_borderY;
    to->m_angle = from->m_angle;
    // The matrices go through the setters instead of a plain array copy, because the camera also
    // holds a combined matrix and inverses that belong to them.
    to->SetViewMatrix(from->m_view);
    to->SetProjMatrix(from->m_proj);
}

void F_GetActive(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    CCamera* c = g_CameraManager.GetActiveCamera();
    // There may be no active camera, which reads as -1.
    RValue_AssignReal(&result, c ? c->m_id : -1);
}

void F_GetDefault(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    // The stored id is looked up again, so an id that no longer has a camera reads as -1 instead
    // of being handed to the script.
    RValue_AssignReal(&result, g_CameraManager.GetCamera(g_DefaultCameraId) ? g_DefaultCameraId : -1);
}

// Changes the default only when the id has a camera; otherwise the previous default stays and
// nothing is reported. The result is not written.
void F_SetDefault(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    const int32_t id = Arg_GetInt32(argc, args, 0);
    if (g_CameraManager.GetCamera(id)) g_DefaultCameraId = id;
}

// One body serves both matrices: true sets the view, false the projection. The flag picks the name
// in the error texts and the setter at the end.
template <bool View>
void F_SetMat(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    const char* name = View ? "camera_set_view_mat" : "camera_set_proj_mat";
    RValue_AssignReal(&result, -1);
    if (argc != 2) {
        Runtime_Error("%s() - wrong number of arguments", name);
        return;
    }
    CCamera* c = g_CameraManager.GetCamera(Arg_GetInt32(argc, args, 0));
    // An unknown camera ends the call before the matrix is looked at, so a bad array given with a
    // bad id is not reported.
    if (!c) return;
    float m[16];
    char missing[96], wrong[96];
    std::snprintf(missing, sizeof missing, "%s() - array invalid (has it been created properly?)", name);
    std::snprintf(wrong, sizeof wrong, "%s() - must be 16 entries in array", name);
    if (!ReadMatrix(argc, args, 1, m, missing, wrong)) return;
    // A pending rebuild has to run first. If the flag stayed set, the next use would rebuild from
    // the rectangle and overwrite the matrix stored below. It also brings the other matrix, which
    // this call does not set, up to date.
    if (c->m_dirty) c->UpdateMatrices();
    if (View) c->SetViewMatrix(m);
    else c->SetProjMatrix(m);
}

// Which is 0 for the update script, 1 for begin and 2 for end. The error table, the branches
// below, F_GetScript and the registrations all share this numbering, so change them together.
template <int Which>
void F_SetScript(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    static const char* const kErrors[3] = {"camera_set_update_script() - wrong number of arguments",
                                           "camera_set_begin_script() - wrong number of arguments",
                                           "camera_set_end_script() - wrong number of arguments"};
    CCamera* c = Start(result, argc, args, 2, kErrors[Which]);
    if (!c) return;
    // The raw value is passed on, since a script may be an index or a function. The camera's
    // setter is given the built-in's name for its own messages.
    if (Which == 0) c->SetUpdateScript(args[1]);
    else if (Which == 1) c->SetBeginScript(args[1]);
    else c->SetEndScript(args[1]);
}

template <int Which>
void F_GetScript(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    static const char* const kErrors[3] = {"camera_get_update_script() - wrong number of arguments",
                                           "camera_get_begin_script() - wrong number of arguments",
                                           "camera_get_end_script() - wrong number of arguments"};
    CCamera* c = Start(result, argc, args, 1, kErrors[Which]);
    if (!c) return;
    // The reference avoids a temporary copy of the value. RValue_Assign then replaces the -1 from
    // Start with whatever is stored, which is also -1 when no script is set.
    const RValue& v = Which == 0 ? c->m_updateScript : Which == 1 ? c->m_beginScript : c->m_endScript;
    RValue_Assign(&result, &v);
}

// Pairs of float fields set by one built-in; dirty marks position, size and angle setters.
struct PairSetter {
    const char* countError;
    // Pointers to members: a takes the script's second argument and b the third, so one function
    // can write any pair of floats.
    float CCamera::*a;
    float CCamera::*b;
    bool dirty;
};
// The position in this table is the template argument of F_SetPair in the registrations. A row
// inserted in the middle shifts every built-in after it, so add new rows at the end.
const PairSetter kPairs[] = {
    {"camera_set_view_pos() - wrong number of arguments", &CCamera::m_viewX, &CCamera::m_viewY, true},
    {"camera_set_view_size() - wrong number of arguments", &CCamera::m_viewW, &CCamera::m_viewH, true},
    {"camera_set_view_speed() - wrong number of arguments", &CCamera::m_speedX, &CCamera::m_speedY, false},
    {"camera_set_view_border() - wrong number of arguments", &CCamera::m_borderX, &CCamera::m_borderY, false},
};

template <int I>
void F_SetPair(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    const PairSetter& s = kPairs[I];
    CCamera* c = Start(result, argc, args, 3, s.countError);
    if (!c) return;
    // For camera_set_view_pos(cam, 10, 20) row 0 applies: m_viewX becomes 10 and m_viewY becomes
    // 20.
    c->*s.a = Arg_GetFloat(argc, args, 1);
    c->*s.b = Arg_GetFloat(argc, args, 2);
    // The flag is only raised, never cleared, so a speed or border change cannot cancel a rebuild
    // that is still pending. Moving, resizing and turning a camera in a row costs one rebuild,
    // done when the matrices are next needed.
    if (s.dirty) c->m_dirty = true;
}

void F_SetAngle(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    CCamera* c = Start(result, argc, args, 2, "camera_set_view_angle() - wrong number of arguments");
    if (!c) return;
    c->m_angle = Arg_GetFloat(argc, args, 1);
    c->m_dirty = true;
}

void F_SetTarget(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    CCamera* c = Start(result, argc, args, 2, "camera_set_view_target() - wrong number of arguments");
    // Stored as given, without checking that such an object or instance exists. The matrices do
    // not depend on the target, so nothing is marked dirty.
    if (c) c->m_target = Arg_GetInt32(argc, args, 1);
}

void F_GetViewMat(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    CCamera* c = Start(result, argc, args, 1, "camera_get_view_mat() - wrong number of arguments");
    if (!c) return;
    // Setters only mark the camera, so without this the script could read a matrix from before its
    // last move.
    if (c->m_dirty) c->UpdateMatrices();
    NewMatrix(result, c->m_view);
}

void F_GetProjMat(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    CCamera* c = Start(result, argc, args, 1, "camera_get_proj_mat() - wrong number of arguments");
    if (!c) return;
    if (c->m_dirty) c->UpdateMatrices();
    float m[16];
    // m_proj is kept unflipped, while Apply makes it current times the y flip. The same product is
    // returned here, built in a local so that the camera's own matrix stays unflipped.
    Matrix_Multiply(m, c->m_proj, g_YFlip);
    NewMatrix(result, m);
}

struct FieldGetter {
    const char* countError;
    float CCamera::*field;
};
// As with kPairs, the row number is the template argument of F_GetField, here 0 to 8, and must
// match the registrations.
const FieldGetter kFields[] = {
    {"camera_get_view_x() - wrong number of arguments", &CCamera::m_viewX},
    {"camera_get_view_y() - wrong number of arguments", &CCamera::m_viewY},
    {"camera_get_view_width() - wrong number of arguments", &CCamera::m_viewW},
    {"camera_get_view_height() - wrong number of arguments", &CCamera::m_viewH},
    {"camera_get_view_speed_x() - wrong number of arguments", &CCamera::m_speedX},
    {"camera_get_view_speed_y() - wrong number of arguments", &CCamera::m_speedY},
    {"camera_get_view_border_x() - wrong number of arguments", &CCamera::m_borderX},
    {"camera_get_view_border_y() - wrong number of arguments", &CCamera::m_borderY},
    {"camera_get_view_angle() - wrong number of arguments", &CCamera::m_angle},
};

template <int I>
void F_GetField(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    CCamera* c = Start(result, argc, args, 1, kFields[I].countError);
    // These fields are what the matrices are built from, not derived from them, so a dirty camera
    // needs no rebuild before the read.
    if (c) RValue_AssignReal(&result, c->*kFields[I].field);
}

void F_GetTarget(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    CCamera* c = Start(result, argc, args, 1, "camera_get_view_target() - wrong number of arguments");
    if (!c) return;
    // Negative means no target and is returned as a plain number, so scripts can compare it with
    // -1. Everything else becomes a reference below.
    if (c->m_target < 0) {
        RValue_AssignReal(&result, c->m_target);
        return;
    }
    // The value is written by hand from here on, past the assign functions, so whatever result
    // holds is released first.
    RValue_Free(&result);
    // The low 32 bits carry the target and the top 16 bits are 0x7FF8. Target 100005 (0x186A5)
    // gives 0x7FF80000000186A5. Going through uint32_t keeps a sign extension from reaching the
    // upper half.
    result.v64 = static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(c->m_target)) | (uint64_t{0x7FF8} << 48));
    result.kind = VALUE_REF;
}

// ---- views ------------------------------------------------------------------------------------

RoomView* ViewOf(int argc, RValue* args)
{
    // Without a current room there are no views; both view templates test for this null.
    if (!g_RunRoom) return nullptr;
    int32_t n = Arg_GetInt32(argc, args, 0);
    // Any number outside 0 to 7 means view 0, so -1 and 8 both address the first view and no error
    // is raised.
    if (n < 0 || n > 7) n = 0;
    return &g_RunRoom->views[n];
}

// Rounded as the view variables round what a script stores in them.
int32_t Rounded(int argc, RValue* args) { return BuiltinVar_Round(Arg_GetReal(argc, args, 1)); }

// Every entry except VF_VISIBLE names an int32_t of RoomView. Visibility is handled apart in both
// templates.
enum ViewField { VF_CAMERA, VF_VISIBLE, VF_XPORT, VF_YPORT, VF_WPORT, VF_HPORT, VF_SURFACE };

// Returns the field's address so that the getter and the setter share one mapping. VF_VISIBLE
// gives null, so callers must branch on it before they dereference.
int32_t* FieldOf(RoomView* v, int field)
{
    switch (field) {
    case VF_CAMERA: return &v->cameraId;
    case VF_XPORT: return &v->portX;
    case VF_YPORT: return &v->portY;
    case VF_WPORT: return &v->portW;
    case VF_HPORT: return &v->portH;
    case VF_SURFACE: return &v->surfaceId;
    default: return nullptr;
    }
}

template <int Field>
void F_ViewGet(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    RoomView* v = ViewOf(argc, args);
    if (!v) {
        // With no room the camera getter answers 0 and the other view getters -1.
        RValue_AssignReal(&result, Field == VF_CAMERA ? 0 : -1);
        return;
    }
    if (Field == VF_VISIBLE) RValue_AssignReal(&result, v->visible ? 1 : 0);
    else RValue_AssignReal(&result, *FieldOf(v, Field));
}

template <int Field>
void F_ViewSet(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    RoomView* v = ViewOf(argc, args);
    // With no room the write is dropped without a message.
    if (!v) return;
    // The value is rounded to a whole number first, so the test amounts to 1 or more; zero and
    // negative values hide the view.
    if (Field == VF_VISIBLE) v->visible = Rounded(argc, args) > 0.5;
    else *FieldOf(v, Field) = Rounded(argc, args);
}

}  // namespace

// Ties each script name to its function. For the templates the argument in angle brackets selects
// the behaviour, so it has to agree with the tables and enum above; a wrong index still compiles
// but serves another field.
void Camera_RegisterBuiltins()
{
    Function_Add("camera_create", F_Create, 0);
    // Four is the minimum here, although the function reads up to ten arguments. The other camera
    // functions that check their count expect exactly the number given with them.
    Function_Add("camera_create_view", F_CreateView, 4);
    Function_Add("camera_destroy", F_Destroy, 1);
    Function_Add("camera_apply", F_Apply, 1);
    Function_Add("camera_copy_transforms", F_CopyTransforms, 2);
    Function_Add("camera_get_active", F_GetActive, 0);
    Function_Add("camera_get_default", F_GetDefault, 0);
    Function_Add("camera_set_default", F_SetDefault, 1);
    Function_Add("camera_set_view_mat", F_SetMat<true>, 2);
    Function_Add("camera_set_proj_mat", F_SetMat<false>, 2);
    Function_Add("camera_set_update_script", F_SetScript<0>, 2);
    Function_Add("camera_set_begin_script", F_SetScript<1>, 2);
    Function_Add("camera_set_end_script", F_SetScript<2>, 2);
    Function_Add("camera_set_view_pos", F_SetPair<0>, 3);
    Function_Add("camera_set_view_size", F_SetPair<1>, 3);
    Function_Add("camera_set_view_speed", F_SetPair<2>, 3);
    Function_Add("camera_set_view_border", F_SetPair<3>, 3);
    Function_Add("camera_set_view_angle", F_SetAngle, 2);
    Function_Add("camera_set_view_target", F_SetTarget, 2);
    Function_Add("camera_get_view_mat", F_GetViewMat, 1);
    Function_Add("camera_get_proj_mat", F_GetProjMat, 1);
    Function_Add("camera_get_update_script", F_GetScript<0>, 1);
    Function_Add("camera_get_begin_script", F_GetScript<1>, 1);
    Function_Add("camera_get_end_script", F_GetScript<2>, 1);
    Function_Add("camera_get_view_x", F_GetField<0>, 1);
    Function_Add("camera_get_view_y", F_GetField<1>, 1);
    Function_Add("camera_get_view_width", F_GetField<2>, 1);
    Function_Add("camera_get_view_height", F_GetField<3>, 1);
    Function_Add("camera_get_view_speed_x", F_GetField<4>, 1);
    Function_Add("camera_get_view_speed_y", F_GetField<5>, 1);
    Function_Add("camera_get_view_border_x", F_GetField<6>, 1);
    Function_Add("camera_get_view_border_y", F_GetField<7>, 1);
    Function_Add("camera_get_view_angle", F_GetField<8>, 1);
    Function_Add("camera_get_view_target", F_GetTarget, 1);

    Function_Add("view_get_camera", F_ViewGet<VF_CAMERA>, 1);
    Function_Add("view_get_visible", F_ViewGet<VF_VISIBLE>, 1);
    Function_Add("view_get_xport", F_ViewGet<VF_XPORT>, 1);
    Function_Add("view_get_yport", F_ViewGet<VF_YPORT>, 1);
    Function_Add("view_get_wport", F_ViewGet<VF_WPORT>, 1);
    Function_Add("view_get_hport", F_ViewGet<VF_HPORT>, 1);
    Function_Add("view_get_surface_id", F_ViewGet<VF_SURFACE>, 1);
    // The id is written into the view as it is, without asking the manager whether such a camera
    // exists.
    Function_Add("view_set_camera", F_ViewSet<VF_CAMERA>, 2);
    Function_Add("view_set_visible", F_ViewSet<VF_VISIBLE>, 2);
    Function_Add("view_set_xport", F_ViewSet<VF_XPORT>, 2);
    Function_Add("view_set_yport", F_ViewSet<VF_YPORT>, 2);
    Function_Add("view_set_wport", F_ViewSet<VF_WPORT>, 2);
    Function_Add("view_set_hport", F_ViewSet<VF_HPORT>, 2);
    Function_Add("view_set_surface_id", F_ViewSet<VF_SURFACE>, 2);
}
