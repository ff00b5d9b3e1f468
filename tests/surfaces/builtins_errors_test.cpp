// The refusals of the matrix, light, camera and surface built-ins, called in this process: each
// row an argument a script can pass by mistake, with the error it must report and the state it
// must leave alone. Also the notices the surface built-ins queue for the remote debugger.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Code/Array.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Function/Function_Debug.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_CameraBuiltins.h"
#include "Files/Graphics/Graphics_GPUBuiltins.h"
#include "Files/Graphics/Graphics_LightBuiltins.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Run/GameData.h"
#include "surface_fixture.h"

using surftest::RecordedSurfaces;

namespace {

// The 64-bit payload is zeroed before RValue_FromReal writes into the value, so no indeterminate
// stack bytes reach the built-in under test.
RValue Real(double v)
{
    RValue r;
    r.v64 = 0;
    RValue_FromReal(&r, v);
    return r;
}

// Makes an array of n entries, each holding the number fill. The kind is set to undefined before
// RValue_AssignNewArray, so the assignment meets an empty value and not a leftover kind that could
// look like something to release. The tests vary the length: Array(16) has the size of a matrix,
// 15 and 17 are one off. An array passed to Call is freed in TearDown, so a test must not free it
// too.
RValue Array(int n, double fill = 0)
{
    RValue r;
    r.v64 = 0;
    r.kind = VALUE_UNDEFINED;
    RefDynamicArrayOfRValue* a = RValue_AssignNewArray(&r, n);
    for (int k = 0; k < n; ++k) RValue_FromReal(&a->m_items[k], fill);
    return r;
}

// Reaches the built-ins through the function table, by name, with no runner process. Call turns a
// raised error into text a test can compare, leaves the result in last and keeps the arguments in
// held until the test ends.
class BuiltinErrors : public RecordedSurfaces {
protected:
    // The function table is emptied before registering, so a lookup finds just what this fixture
    // or the test itself put there. Tests of surface built-ins have to register those first. The
    // camera manager is initialised before the default camera is created.
    void SetUp() override
    {
        RecordedSurfaces::SetUp();
        Function_Clear();
        Light_RegisterBuiltins();
        Camera_RegisterBuiltins();
        g_bMajorVersion2 = true;
        g_CameraManager.Init();
        Camera_CreateDefault();
    }
    void TearDown() override
    {
        // The arguments are released before the function table is cleared and the base fixture is
        // taken down.
        for (RValue& v : held) RValue_Free(&v);
        Function_Clear();
        RecordedSurfaces::TearDown();
    }
    // Calls a built-in; returns the error it raised ("" for none). The result stays in last.
    std::string Call(const char* name, std::vector<RValue> args)
    {
        int id = -1;
        EXPECT_TRUE(Function_Find(name, &id)) << name;
        BuiltinFunction* f = Function_Entry(id);
        // The result of the call before is released here, so a test that needs it, such as a new
        // camera's id, must copy it out of last before the next Call. Setting it to undefined
        // keeps an old number from passing for the result of a built-in that writes none.
        RValue_Free(&last);
        RValue_SetUndefined(&last);
        const std::string error = Raises([&] { f->function(last, nullptr, nullptr, static_cast<int>(args.size()), args.data()); });
        // This runs whether or not the call raised an error, so the arguments of refused calls are
        // freed as well.
        for (RValue& v : args) held.push_back(v);
        return error;
    }
    RValue last{};
    std::vector<RValue> held;
};

TEST_F(BuiltinErrors, MatrixArgumentsAreChecked)
{
    struct Case {
        const char* name;
        const char* builtin;
        std::vector<RValue> args;
        const char* error;
    };
    // The texts are compared whole, so a changed word in a message fails its row. Matrix type 3 is
    // refused as a type, while the matrix_set rows use type 2 and are refused for their second
    // argument. An array must have exactly 16 entries: 15 and 17 fail like 3, 4 and 9.
    const std::vector<Case> cases = {
        {"matrix_get type 3", "matrix_get", {Real(3)}, "Illegal matrix type"},
        {"matrix_get negative type", "matrix_get", {Real(-1)}, "Illegal matrix type"},
        {"matrix_set with a number", "matrix_set", {Real(2), Real(5)}, "Illegal argument type, expecting matrix"},
        {"matrix_set with 15 entries", "matrix_set", {Real(2), Array(15)}, "Illegal matrix"},
        {"matrix_multiply with one argument", "matrix_multiply", {Array(16)}, "Illegal argument count expected 2 got 1"},
        {"matrix_multiply with a number", "matrix_multiply", {Array(16), Real(1)}, "Illegal argument type expected array"},
        {"matrix_multiply with 4 entries", "matrix_multiply", {Array(16), Array(4)}, "Illegal matrix expected array with 16 elements"},
        {"matrix_transform_vertex with a number", "matrix_transform_vertex", {Real(1), Real(1), Real(2), Real(3)}, "Illegal argument type"},
        {"matrix_transform_vertex with 3 entries", "matrix_transform_vertex", {Array(3), Real(1), Real(2), Real(3)}, "Illegal matrix"},
        {"matrix_build with 8 arguments", "matrix_build", std::vector<RValue>(8, Real(1)), "Illegal argument count or type"},
        {"perspective of zero width", "matrix_build_projection_perspective", {Real(0), Real(1), Real(1), Real(10)},
         "matrix_build_projection_perspective() - can't have width or height of zero"},
        {"perspective of zero fov", "matrix_build_projection_perspective_fov", {Real(0), Real(1), Real(1), Real(10)},
         "matrix_build_projection_perspective_fov() - can't have fov or aspect of zero"},
        {"stack push of a number", "matrix_stack_push", {Real(4)}, "matrix_stack_push() - argument must be matrix"},
        {"stack push of 9 entries", "matrix_stack_push", {Array(9)}, "matrix_stack_push() - matrix not valid"},
        {"stack set of a number", "matrix_stack_set", {Real(4)}, "matrix_stack_set() - expects matrix"},
        {"stack set of 17 entries", "matrix_stack_set", {Array(17)}, "matrix_stack_set() - Illegal matrix"},
    };
    float world[16];
    GR_GetMatrix(MATRIX_WORLD, world);
    for (const Case& c : cases) {
        EXPECT_EQ(Call(c.builtin, c.args), c.error) << c.name;
        // Checked in each row, so a refused push that had already taken a slot is reported under
        // its own name.
        EXPECT_EQ(g_MatrixStack.depth, 0) << c.name;
    }
    float after[16];
    GR_GetMatrix(MATRIX_WORLD, after);
    // The arrays are copied into vectors because comparing them directly would compare addresses.
    // This is done once, after the last row, so a failure here does not tell which row wrote.
    EXPECT_EQ(std::vector<float>(world, world + 16), std::vector<float>(after, after + 16)) << "no refused set wrote a matrix";
}

TEST_F(BuiltinErrors, TheStackHoldsFiftyPushes)
{
    // A push without an argument is accepted, so no matrix has to be built. The 51st push must
    // fail and leave the depth at 50; a push that counted up before testing for room would leave
    // 51.
    for (int k = 0; k < 50; ++k) ASSERT_EQ(Call("matrix_stack_push", {}), "") << k;
    EXPECT_EQ(g_MatrixStack.depth, 50);
    EXPECT_EQ(Call("matrix_stack_push", {}), "matrix_stack_push() - stack is full");
    EXPECT_EQ(g_MatrixStack.depth, 50);
}

TEST_F(BuiltinErrors, LightIndicesOutsideZeroToSevenAreRefused)
{
    const char* range = "Light index out of range - must be between 0 and 7 (inclusive)";
    // These are the nearest indices on either side of the valid range, where a comparison that is
    // off by one would show.
    for (double n : {-1.0, 8.0}) {
        EXPECT_EQ(Call("draw_light_enable", {Real(n), Real(1)}), range) << n;
        EXPECT_EQ(Call("draw_light_define_point", {Real(n), Real(0), Real(0), Real(0), Real(10), Real(255)}), range) << n;
        EXPECT_EQ(Call("draw_light_define_direction", {Real(n), Real(0), Real(0), Real(1), Real(255)}), range) << n;
        EXPECT_EQ(Call("draw_light_get", {Real(n)}), "draw_light_get() - light index out of range") << n;
    }
    EXPECT_EQ(Call("draw_light_get", {}), "draw_light_get() - wrong number of arguments - should take light index");
    // The refused draw_light_enable calls asked for "on", so a clamped or wrapped index would have
    // left one of the records enabled.
    for (const LightRecord& l : g_LightRecords) EXPECT_EQ(l.enabled, 0.0f);
}

TEST_F(BuiltinErrors, CameraArgumentsAreChecked)
{
    ASSERT_EQ(Call("camera_create_view", {Real(0), Real(0), Real(64), Real(32)}), "");
    // The id is copied now because the next Call replaces last.
    const double id = last.val;
    CCamera* c = g_CameraManager.GetCamera(static_cast<int32_t>(id));
    ASSERT_NE(c, nullptr);
    // A copy, not a pointer, since the comparison below needs the values from before the refused
    // calls.
    const std::vector<float> view(c->m_view, c->m_view + 16);
    EXPECT_EQ(Call("camera_set_view_mat", {Real(id), Array(15)}), "camera_set_view_mat() - must be 16 entries in array");
    EXPECT_EQ(Call("camera_set_view_mat", {Real(id), Real(3)}), "camera_set_view_mat() - array invalid (has it been created properly?)");
    EXPECT_EQ(Call("camera_set_proj_mat", {Real(id), Array(3)}), "camera_set_proj_mat() - must be 16 entries in array");
    EXPECT_EQ(std::vector<float>(c->m_view, c->m_view + 16), view) << "refused matrices leave the camera alone";
    EXPECT_EQ(Call("camera_copy_transforms", {Real(id), Real(id)}), "camera_copy_transforms() - source and destination cameras are the same");
    // The first argument is the destination: 77 has no camera, and the message complains of the
    // camera to copy to.
    EXPECT_EQ(Call("camera_copy_transforms", {Real(77), Real(id)}), "camera_copy_transforms() - camera to copy to doesn't exist");
    EXPECT_EQ(Call("camera_create_view", {Real(0)}), "camera_create_view() - must have at least 4 arguments");
    EXPECT_EQ(Call("camera_set_view_pos", {Real(id), Real(1)}), "camera_set_view_pos() - wrong number of arguments");
    EXPECT_EQ(Call("camera_set_begin_script", {Real(id), Array(2)}), "camera_set_begin_script :: invalid script reference");
    // An id without a camera is no error: the result stays -1.
    EXPECT_EQ(Call("camera_get_view_x", {Real(55)}), "");
    EXPECT_EQ(last.val, -1);
}

// camera_set_default does not compare its count: a call without the id reads a missing argument,
// which the argument reader reports, and the default stays.
TEST_F(BuiltinErrors, CameraSetDefaultWithoutAnIdIsReportedByTheArgumentReader)
{
    const int32_t before = g_DefaultCameraId;
    // Just a fragment of the message is matched, the part that names the argument and its type.
    EXPECT_NE(Call("camera_set_default", {}).find("argument 1 incorrect type (undefined)"), std::string::npos);
    EXPECT_EQ(g_DefaultCameraId, before);
}

// The counts these built-ins are registered with, where they take a varying number of arguments.
TEST_F(BuiltinErrors, VariadicMatrixAndCameraBuiltinsKeepTheirRegisteredCounts)
{
    // More arguments than the registered count are legal: matrix_stack_push is also called with a
    // matrix, and matrix_transform_vertex with a fifth argument for w.
    const std::pair<const char*, int> cases[] = {{"camera_create_view", 4}, {"matrix_transform_vertex", 4}, {"matrix_stack_push", 0}};
    for (const auto& [name, count] : cases) {
        int id = -1;
        ASSERT_TRUE(Function_Find(name, &id)) << name;
        EXPECT_EQ(Function_Entry(id)->argc, count) << name;
    }
}

// Scripts' surfaces and texture flushes are told to the remote debugger (kind 4 messages) when
// the game data is of major version 2 or later and its header's diagnostics are on.
TEST_F(BuiltinErrors, SurfaceAndFlushNoticesReachTheDebugger)
{
    Graphics_RegisterBuiltins();
    GPU_RegisterBuiltins();
    // Static, because the hook is a plain function pointer and its lambda can capture nothing. It
    // therefore outlives the test and is cleared before use.
    static std::vector<std::pair<int, std::string>> queued;
    queued.clear();
    g_pfnDebugQueueMessage = [](int kind, const char* text) { queued.emplace_back(kind, text); };
    const bool savedMajor2 = g_bMajorVersion2;
    const uint8_t savedDiagnosticsOff = g_GameHeader.diagnosticsOff;
    // The same four calls run twice, first with diagnostics on (0) and then off (1), so only the
    // header's flag can explain the silence of the second pass.
    for (int quiet : {0, 1}) {
        SCOPED_TRACE(quiet);
        queued.clear();
        g_bMajorVersion2 = true;
        g_GameHeader.diagnosticsOff = static_cast<uint8_t>(quiet);
        ASSERT_EQ(Call("surface_create", {Real(8), Real(4)}), "");
        const double id = last.val;
        ASSERT_EQ(Call("surface_resize", {Real(id), Real(16), Real(8)}), "");
        ASSERT_EQ(Call("surface_free", {Real(id)}), "");
        ASSERT_EQ(Call("draw_texture_flush", {}), "");
        const int n = static_cast<int>(id);
        // The order matters as well as the text. The id is put in at run time, since the second
        // pass may be given another id than the first.
        const std::vector<std::pair<int, std::string>> expected = {{4, "Create 8x4 surface (id " + std::to_string(n) + ")"},
                                                                   {4, "Resize surface to 16x8 (id " + std::to_string(n) + ")"},
                                                                   {4, "Free surface (id " + std::to_string(n) + ")"},
                                                                   {4, "Flushed all textures"}};
        if (quiet) EXPECT_TRUE(queued.empty());
        else EXPECT_EQ(queued, expected);
    }
    g_pfnDebugQueueMessage = nullptr;
    g_bMajorVersion2 = savedMajor2;
    g_GameHeader.diagnosticsOff = savedDiagnosticsOff;
}

// A read-back rectangle of absurd size ends no program: the read-back has no memory for it, so
// nothing is written and, as for any read-back that fails, nothing is reported.
TEST_F(BuiltinErrors, SurfaceSavePartOfAnAbsurdAreaWritesNothing)
{
    Graphics_RegisterBuiltins();
    ASSERT_EQ(Call("surface_create", {Real(8), Real(4)}), "");
    const double id = last.val;
    // Undefined before the string is assigned, for the same reason as in Array. Call takes over
    // freeing it.
    RValue file;
    file.v64 = 0;
    file.kind = VALUE_UNDEFINED;
    RValue_AssignString(&file, "part.png");
    // 2147483647 is the largest int32. Squared, it gives about 4.6e18 pixels, far beyond what a
    // 32-bit product holds, so the size has to be worked out in a wider type or refused earlier.
    EXPECT_EQ(Call("surface_save_part", {Real(id), file, Real(0), Real(0), Real(2147483647), Real(2147483647)}), "");
}

}  // namespace
