// The matrix and light built-ins (see Graphics_LightBuiltins.h).
#include "Files/Graphics/Graphics_LightBuiltins.h"

#include <cmath>
#include <cstring>

#include "Files/Code/Array.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Function/Function_Internal.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics_API/WinMetro/D3DStateCacheM.h"
#include "Files/Graphics_API/WinMetro/StateManagerM.h"

// Gives scripts matrices, a matrix stack and eight lights. Matrices cross the script boundary as
// arrays of 16 numbers, which are checked for length, copied to floats, worked on and returned as
// new arrays. The light functions write the script's settings to the globals here and pass them on
// to the renderer, and the getters for lights, ambient colour and lighting answer from those
// globals alone. Light_RegisterBuiltins must run first, as it puts the identity at the base of the
// stack and clears the light state.
MatrixStack g_MatrixStack;
LightRecord g_LightRecords[8];
uint32_t g_LightAmbient = 0;
bool g_LightingOn = false;

namespace {

// Pi / 180.
constexpr float kDegToRad = 0.017453292f;

void NewMatrix(RValue& result, const float m[16])
{
    RefDynamicArrayOfRValue* a = Builtins_NewArray(result, 16);
    for (int k = 0; k < 16; ++k) RValue_FromReal(&a->m_items[k], m[k]);
}

void NewReals(RValue& result, const float* v, int n)
{
    RefDynamicArrayOfRValue* a = Builtins_NewArray(result, n);
    for (int k = 0; k < n; ++k) RValue_FromReal(&a->m_items[k], v[k]);
}

// The array of an argument (null when it is no array).
RefDynamicArrayOfRValue* ArrayOf(RValue* v) { return RValue_Kind(v) == VALUE_ARRAY ? v->pArray : nullptr; }

// Reads 16 elements without looking at the length, so callers must check m_length first.
void ReadElements(RefDynamicArrayOfRValue* a, float out[16])
{
    for (int k = 0; k < 16; ++k) out[k] = static_cast<float>(RValue_ToReal(&a->m_items[k]));
}

// ---- matrix built-ins -------------------------------------------------------------------------

void F_MatrixGet(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    // The cast turns a negative type into a huge number, so the single test against 2 rejects both
    // ends: -1 becomes 4294967295.
    const uint32_t type = static_cast<uint32_t>(Arg_GetInt32(argc, args, 0));
    if (type > 2) {
        Runtime_Error("Illegal matrix type");
        return;
    }
    float m[16];
    GR_GetMatrix(static_cast<int>(type), m);
    NewMatrix(result, m);
}

// Stores the matrix, and for types 0 and 1 also rebuilds the current view from the new matrix and
// its stored partner. Type 2 is only stored. All checks come before the first change, so a bad
// argument leaves the render state as it was.
void F_MatrixSet(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    const uint32_t type = static_cast<uint32_t>(Arg_GetInt32(argc, args, 0));
    if (type > 2) {
        Runtime_Error("Illegal matrix type");
        return;
    }
    RefDynamicArrayOfRValue* a = argc > 1 ? ArrayOf(&args[1]) : nullptr;
    if (!a) {
        Runtime_Error("Illegal argument type, expecting matrix");
        return;
    }
    if (a->m_length != 16) {
        Runtime_Error("Illegal matrix");
        return;
    }
    float m[16];
    ReadElements(a, m);
    GR_SetMatrix(static_cast<int>(type), m);
    if (type == 0) {
        float proj[16], flipped[16];
        GR_GetMatrix(MATRIX_PROJECTION, proj);
        // The stored projection goes through g_YFlip before it is paired with the new view. The
        // branch for type 1 passes the script's projection as given.
        Matrix_Multiply(flipped, proj, g_YFlip);
        GR_SetViewFromMatrices(m, flipped, nullptr, nullptr);
    } else if (type == 1) {
        float view[16];
        GR_GetMatrix(MATRIX_VIEW, view);
        GR_SetViewFromMatrices(view, m, nullptr, nullptr);
    }
}

void F_BuildIdentity(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    float m[16];
    Matrix_Identity(m);
    NewMatrix(result, m);
}

// Takes position, rotation in degrees and scale, three numbers each. For a row vector, as
// F_TransformVertex uses, the result turns about y, then x, then z, then scales, then moves.
// Angles are negated before the sines and cosines are taken.
void F_Build(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (argc != 9) {
        Runtime_Error("Illegal argument count or type");
        return;
    }
    float v[9];
    for (int k = 0; k < 9; ++k) v[k] = Arg_GetFloat(argc, args, k);
    const float a = -v[3] * kDegToRad, b = -v[4] * kDegToRad, c = -v[5] * kDegToRad;
    const float sa = std::sin(a), ca = std::cos(a), sb = std::sin(b), cb = std::cos(b), sc = std::sin(c), cc = std::cos(c);
    const float sx = v[6], sy = v[7], sz = v[8];
    // Scale multiplies whole columns, so it acts along the axes after rotation. With a z angle of
    // 90 and scale (2, 1, 1), the point (0, 1, 0) goes to (2, 0, 0), while (1, 0, 0) goes to (0,
    // -1, 0) and is not stretched.
    const float m[16] = {(cc * cb - sa * sc * sb) * sx, (sc * cb + sa * cc * sb) * sy, (-sb * ca) * sz, 0,
                         (-sc * ca) * sx,               (cc * ca) * sy,               sa * sz,         0,
                         (sa * sc * cb + cc * sb) * sx, (sc * sb - sa * cc * cb) * sy, (cb * ca) * sz, 0,
                         v[0],                          v[1],                          v[2],           1};
    NewMatrix(result, m);
}

void F_BuildLookAt(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    float v[9];
    for (int k = 0; k < 9; ++k) v[k] = Arg_GetFloat(argc, args, k);
    float m[16];
    // The nine arguments are passed on as three xyz triples, in the order the script gave them.
    Matrix_BuildLookAt(m, v, v + 3, v + 6);
    NewMatrix(result, m);
}

void F_BuildOrtho(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    float m[16];
    Matrix_BuildOrtho(m, Arg_GetFloat(argc, args, 0), Arg_GetFloat(argc, args, 1), Arg_GetFloat(argc, args, 2), Arg_GetFloat(argc, args, 3));
    NewMatrix(result, m);
}

void F_BuildPerspective(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    const float w = Arg_GetFloat(argc, args, 0), h = Arg_GetFloat(argc, args, 1);
    if (w == 0 || h == 0) {
        Runtime_Error("matrix_build_projection_perspective() - can't have width or height of zero");
        return;
    }
    float m[16];
    Matrix_BuildPerspective(m, w, h, Arg_GetFloat(argc, args, 2), Arg_GetFloat(argc, args, 3));
    NewMatrix(result, m);
}

void F_BuildPerspectiveFov(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    const float fov = Arg_GetFloat(argc, args, 0), aspect = Arg_GetFloat(argc, args, 1);
    if (fov == 0 || aspect == 0) {
        Runtime_Error("matrix_build_projection_perspective_fov() - can't have fov or aspect of zero");
        return;
    }
    float m[16];
    // The script gives the angle in degrees and the builder gets radians: 60 becomes about 1.047.
    Matrix_BuildPerspectiveFov(m, fov * kDegToRad, aspect, Arg_GetFloat(argc, args, 2), Arg_GetFloat(argc, args, 3));
    NewMatrix(result, m);
}

void F_Multiply(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (argc != 2) {
        Runtime_Error("Illegal argument count expected 2 got %d", argc);
        return;
    }
    RefDynamicArrayOfRValue* a = ArrayOf(&args[0]);
    RefDynamicArrayOfRValue* b = ArrayOf(&args[1]);
    if (!a || !b) {
        Runtime_Error("Illegal argument type expected array");
        return;
    }
    if (a->m_length != 16 || b->m_length != 16) {
        Runtime_Error("Illegal matrix expected array with 16 elements");
        return;
    }
    // Both operands are copied first, so the same array may be passed twice and neither script
    // array is changed.
    float ma[16], mb[16], out[16];
    ReadElements(a, ma);
    ReadElements(b, mb);
    Matrix_Multiply(out, ma, mb);
    NewMatrix(result, out);
}

// Multiplies the vertex as a row vector by the matrix, so elements 12 to 14 are the translation.
// An identity matrix with 5 in element 12 takes (1, 2, 3) to (6, 2, 3).
void F_TransformVertex(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    RefDynamicArrayOfRValue* a = argc > 0 ? ArrayOf(&args[0]) : nullptr;
    if (!a) {
        Runtime_Error("Illegal argument type");
        return;
    }
    // The matrix is read as 16 elements: a shorter array is refused rather than read past.
    if (a->m_length < 16) {
        Runtime_Error("Illegal matrix");
        return;
    }
    float m[16];
    ReadElements(a, m);
    const float x = Arg_GetFloat(argc, args, 1), y = Arg_GetFloat(argc, args, 2), z = Arg_GetFloat(argc, args, 3);
    // With a fifth argument the script sets w and gets four numbers back. A w of 0 leaves the
    // translation out, which suits directions. Without it w counts as 1 and only x, y and z are
    // returned, with no division by the fourth component.
    if (argc >= 5) {
        const float w = Arg_GetFloat(argc, args, 4);
        const float v[4] = {m[0] * x + m[4] * y + m[8] * z + m[12] * w, m[1] * x + m[5] * y + m[9] * z + m[13] * w,
                            m[2] * x + m[6] * y + m[10] * z + m[14] * w, m[3] * x + m[7] * y + m[11] * z + m[15] * w};
        NewReals(result, v, 4);
        return;
    }
    const float v[3] = {m[0] * x + m[4] * y + m[8] * z + m[12], m[1] * x + m[5] * y + m[9] * z + m[13], m[2] * x + m[6] * y + m[10] * z + m[14]};
    NewReals(result, v, 3);
}

// Depth 0 still has a matrix, the identity in m[0]. The top is always m[depth], so F_StackTop and
// F_StackPush can read it without testing for an empty stack.
void StackClear()
{
    g_MatrixStack.depth = 0;
    Matrix_Identity(g_MatrixStack.m[0]);
}

void F_StackClear(RValue&, CInstance*, CInstance*, int, RValue*) { StackClear(); }

// Empty means depth 0, even if F_StackSet has replaced the identity there.
void F_StackIsEmpty(RValue& result, CInstance*, CInstance*, int, RValue*) { RValue_AssignReal(&result, g_MatrixStack.depth == 0 ? 1 : 0); }

void F_StackPop(RValue&, CInstance*, CInstance*, int, RValue*)
{
    // Popping at depth 0 is no error: the depth falls to -1 and the clear brings it back to 0 with
    // a fresh identity, dropping any matrix set at the base.
    if (--g_MatrixStack.depth < 0) StackClear();
}

void F_StackPush(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    MatrixStack& s = g_MatrixStack;
    // A push writes to m[depth + 1], so the last one allowed, at depth 49, fills m[50]. The array
    // therefore needs 51 entries, and raising this limit means enlarging it too.
    if (s.depth >= 50) {
        Runtime_Error("matrix_stack_push() - stack is full");
        return;
    }
    float m[16];
    const bool withMatrix = argc >= 1;
    if (withMatrix) {
        if (RValue_Kind(&args[0]) != VALUE_ARRAY) {
            Runtime_Error("matrix_stack_push() - argument must be matrix");
            return;
        }
        RefDynamicArrayOfRValue* a = args[0].pArray;
        if (!a || a->m_length != 16) {
            Runtime_Error("matrix_stack_push() - matrix not valid");
            return;
        }
        ReadElements(a, m);
    }
    // Taken before the depth changes, so it still points to the old top.
    const float* previous = s.m[s.depth];
    ++s.depth;
    // Each entry holds the product accumulated so far, with the new matrix on the left, so a pop
    // only has to lower the depth. Without an argument the top is duplicated, and F_StackSet can
    // then change the copy while the old matrix waits below.
    if (withMatrix) Matrix_Multiply(s.m[s.depth], m, previous);
    else std::memcpy(s.m[s.depth], previous, sizeof s.m[0]);
}

void F_StackSet(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (argc != 1 || RValue_Kind(&args[0]) != VALUE_ARRAY) {
        Runtime_Error("matrix_stack_set() - expects matrix");
        return;
    }
    RefDynamicArrayOfRValue* a = args[0].pArray;
    if (!a || a->m_length != 16) {
        Runtime_Error("matrix_stack_set() - Illegal matrix");
        return;
    }
    // Replaces the top outright, without multiplying by the entry below.
    ReadElements(a, g_MatrixStack.m[g_MatrixStack.depth]);
}

void F_StackTop(RValue& result, CInstance*, CInstance*, int, RValue*) { NewMatrix(result, g_MatrixStack.m[g_MatrixStack.depth]); }

// ---- light built-ins --------------------------------------------------------------------------

const char* const kLightRange = "Light index out of range - must be between 0 and 7 (inclusive)";

// Raises the script error itself, so callers just return on false. Negative indices become large
// unsigned numbers and fail the same test.
bool LightIndex(int argc, RValue* args, uint32_t* n)
{
    *n = static_cast<uint32_t>(Arg_GetInt32(argc, args, 0));
    if (*n > 7) {
        Runtime_Error("%s", kLightRange);
        return false;
    }
    return true;
}

// Bits 0-7 go to element 0, 8-15 to element 1 and 16-23 to element 2, each scaled to 0..1, so
// 0x0000FF gives (1, 0, 0, 1). The top byte is ignored and element 3 is always 1.
void SetColour(LightRecord& l, uint32_t colour)
{
    l.colour[0] = static_cast<float>(colour & 0xFF) / 255.0f;
    l.colour[1] = static_cast<float>(colour >> 8 & 0xFF) / 255.0f;
    l.colour[2] = static_cast<float>(colour >> 16 & 0xFF) / 255.0f;
    l.colour[3] = 1.0f;
}

// Normalises the direction, records it and passes it on. The enabled field is not touched, so
// redefining a light keeps its recorded on or off state.
void F_DefineDirection(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    uint32_t n;
    if (!LightIndex(argc, args, &n)) return;
    float d[3] = {Arg_GetFloat(argc, args, 1), Arg_GetFloat(argc, args, 2), Arg_GetFloat(argc, args, 3)};
    const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (float& c : d) c /= len;
    // Alpha is forced to 255, since script colours normally leave the top byte 0.
    const uint32_t colour = Arg_GetUInt32(argc, args, 4) | 0xFF000000u;
    LightRecord& l = g_LightRecords[n];
    l.type = 0;
    // The record holds the reversed direction while the renderer call gets the original. A light
    // defined along (0, 0, 2) is recorded as (0, 0, -1), and that is what draw_light_get returns.
    l.direction[0] = -d[0];
    l.direction[1] = -d[1];
    l.direction[2] = -d[2];
    l.direction[3] = 1;
    // A record describes one kind of light at a time, so the position left by an earlier point
    // light is cleared.
    std::memset(l.position, 0, sizeof l.position);
    SetColour(l, colour);
    Light_DefineDirection(static_cast<int>(n), d[0], d[1], d[2], colour);
}

void F_DefinePoint(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    uint32_t n;
    if (!LightIndex(argc, args, &n)) return;
    const float x = Arg_GetFloat(argc, args, 1), y = Arg_GetFloat(argc, args, 2), z = Arg_GetFloat(argc, args, 3),
                range = Arg_GetFloat(argc, args, 4);
    const uint32_t colour = Arg_GetUInt32(argc, args, 5) | 0xFF000000u;
    LightRecord& l = g_LightRecords[n];
    l.type = 1;
    std::memset(l.direction, 0, sizeof l.direction);
    l.position[0] = x;
    l.position[1] = y;
    l.position[2] = z;
    // The range travels as the fourth position component, so draw_light_get returns it straight
    // after x, y and z.
    l.position[3] = range;
    SetColour(l, colour);
    Light_DefinePoint(static_cast<int>(n), x, y, z, range, colour);
}

void F_LightEnable(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    uint32_t n;
    if (!LightIndex(argc, args, &n)) return;
    const bool on = Arg_GetBool(argc, args, 1);
    // Kept as a float, 1 or 0, separately from the definition, so a light may be enabled before or
    // after it is defined.
    g_LightRecords[n].enabled = on ? 1.0f : 0.0f;
    Light_Enable(static_cast<int>(n), on);
}

// Returns seven numbers: enabled, type, four values and the colour. The four values are position
// and range for a point light, otherwise the reversed direction and 1. A light that was never
// defined or enabled gives seven zeros.
void F_LightGet(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (argc != 1) {
        Runtime_Error("draw_light_get() - wrong number of arguments - should take light index");
        return;
    }
    const uint32_t n = static_cast<uint32_t>(Arg_GetInt32(argc, args, 0));
    if (n > 7) {
        Runtime_Error("draw_light_get() - light index out of range");
        return;
    }
    const LightRecord& l = g_LightRecords[n];
    const float* p = l.type == 1 ? l.position : l.direction;
    auto channel = [&](int k) { return static_cast<uint32_t>(l.colour[k] * 255.0f) & 0xFF; };
    // Packs the channels back with element 0 in the low byte. A light defined with 0x0000FF comes
    // back as 0xFF0000FF, because its alpha was set to 1.
    const uint32_t colour = channel(3) << 24 | channel(2) << 16 | channel(1) << 8 | channel(0);
    RefDynamicArrayOfRValue* a = Builtins_NewArray(result, 7);
    RValue_FromReal(&a->m_items[0], l.enabled);
    RValue_FromReal(&a->m_items[1], l.type);
    for (int k = 0; k < 4; ++k) RValue_FromReal(&a->m_items[2 + k], p[k]);
    RValue_FromReal(&a->m_items[6], colour);
}

void F_DefineAmbient(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    // Unlike the light colours, the ambient colour is kept exactly as given, with no alpha added,
    // and F_GetAmbient returns that same value.
    g_LightAmbient = static_cast<uint32_t>(Arg_GetInt32(argc, args, 0));
    Light_DefineAmbient(g_LightAmbient);
}

void F_GetAmbient(RValue& result, CInstance*, CInstance*, int, RValue*) { RValue_AssignReal(&result, g_LightAmbient); }

void F_SetLighting(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    // The flag is a copy for F_GetLighting to answer from, so lighting switched elsewhere through
    // GR_SetLightingEnable would not show up there.
    g_LightingOn = Arg_GetBool(argc, args, 0);
    GR_SetLightingEnable(g_LightingOn);
}

void F_GetLighting(RValue& result, CInstance*, CInstance*, int, RValue*) { RValue_AssignReal(&result, g_LightingOn ? 1 : 0); }

}  // namespace

// Resets the script-side state, then registers the functions. The reset makes no renderer calls,
// so it affects only what the getters and the matrix stack report.
void Light_RegisterBuiltins()
{
    StackClear();
    std::memset(g_LightRecords, 0, sizeof g_LightRecords);
    g_LightAmbient = 0;
    g_LightingOn = false;
    Function_Add("matrix_get", F_MatrixGet, 1);
    Function_Add("matrix_set", F_MatrixSet, 2);
    Function_Add("matrix_build_identity", F_BuildIdentity, 0);
    Function_Add("matrix_build", F_Build, 9);
    Function_Add("matrix_build_lookat", F_BuildLookAt, 9);
    Function_Add("matrix_build_projection_ortho", F_BuildOrtho, 4);
    Function_Add("matrix_build_projection_perspective", F_BuildPerspective, 4);
    Function_Add("matrix_build_projection_perspective_fov", F_BuildPerspectiveFov, 4);
    Function_Add("matrix_multiply", F_Multiply, 2);
    Function_Add("matrix_transform_vertex", F_TransformVertex, 4);
    Function_Add("matrix_stack_clear", F_StackClear, 0);
    Function_Add("matrix_stack_is_empty", F_StackIsEmpty, 0);
    Function_Add("matrix_stack_pop", F_StackPop, 0);
    // Registered with 0 arguments, though the handler also accepts one matrix and tests argc for
    // it. F_TransformVertex treats its optional fifth argument in the same way.
    Function_Add("matrix_stack_push", F_StackPush, 0);
    Function_Add("matrix_stack_set", F_StackSet, 1);
    Function_Add("matrix_stack_top", F_StackTop, 0);
    Function_Add("draw_light_define_direction", F_DefineDirection, 5);
    Function_Add("draw_light_define_point", F_DefinePoint, 6);
    Function_Add("draw_light_enable", F_LightEnable, 2);
    Function_Add("draw_light_get", F_LightGet, 1);
    Function_Add("draw_light_define_ambient", F_DefineAmbient, 1);
    Function_Add("draw_light_get_ambient", F_GetAmbient, 0);
    Function_Add("draw_set_lighting", F_SetLighting, 1);
    Function_Add("draw_get_lighting", F_GetLighting, 0);
}
