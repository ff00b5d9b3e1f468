// Uniform packing, the built-in uniforms, input layouts and the vertex-buffer built-ins, driven
// in-process on the recording GPU backend, which keeps every program's uniform block and every
// draw's vertex bytes for the tables below.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Support.h"
#include "Files/Code/RValue.h"
#include "Files/Function/Function_GraphicsArray.h"
#include "Files/Function/Function_Shader.h"
#include "Files/Function/Function_Vertex.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/Graphics_API/WinMetro/Graphics_FrameM.h"
#include "Files/Graphics_API/WinMetro/TexturesM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Files/Graphics_API/WinMetro/VertexFormatM.h"
#include "Files/Layer/Layer_Effects.h"
#include "Files/Shader/Shader_Main.h"
#include "Files/Shader/Shader_Objects.h"
#include "Host/Gpu/record/Gpu_Record.h"
#include "Platform/Console.h"
#include "tests/support/DataFileWriter_Shader.h"

namespace {

// Thrown by the runtime-error hook that SetUp installs and caught in Call, so an error leaves the
// built-in at the point where it was raised instead of returning into it.
struct Raised {
    std::string message;
};

// One argument of a built-in call.
struct Arg {
    // The constructors are implicit so that a braced list such as {0.0, "u_M"} becomes a vector of
    // Arg. Write a zero as 0.0: a literal 0 converts equally well to double and to a null const
    // char*, and the call would not compile.
    Arg(double v) { RValue_AssignReal(&value, v); }
    Arg(const char* s) { RValue_AssignString(&value, s); }
    // An empty vector is a legal argument here and makes an array of length zero, which the
    // "Illegal array count" check relies on.
    Arg(const std::vector<double>& a) { RValue_MakeRealArray(&value, static_cast<int>(a.size()), a.data()); }
    // Arg releases nothing itself. Call moves the value into its own argument array and frees it
    // there after the built-in has run.
    RValue value{};
};

// Fixture that gives each test a fresh recording device with an open frame. Tests drive built-ins
// by name through Call, Real and Error, then compare what reached the uniform block, the console
// text or the recorded draws.
class ShaderRecord : public ::testing::Test {
protected:
    // The hooks are captureless lambdas turned into plain function pointers, so they can only
    // reach the running test through this static. It is null between tests, which is why both
    // hooks test it first.
    static ShaderRecord* current;
    // Borrowed view of g_GpuDevice, usable between GR_D3D_Init in SetUp and GR_D3D_Shutdown in
    // TearDown.
    gpu::RecordDevice* rec = nullptr;
    std::vector<std::string> errors;
    // Output is appended over the whole test, so a test that checks one call's text clears this
    // first.
    std::string console;
    std::vector<uint8_t> image;  // the data file the shaders point into

    void SetUp() override
    {
        current = this;
        g_ErrorSuppressed = false;
        // The message is logged before the throw, and the throw keeps control from returning to
        // the built-in that raised it.
        g_pRuntimeErrorHook = [](const char* m) {
            if (current) current->errors.push_back(m);
            throw Raised{m};
        };
        Console_SetOutputCallback([](const char* t) {
            if (current) current->console += t;
        });
        int id = -1;
        // Registration outlasts a single test, so it is done only when a name that stands for the
        // group cannot be found: buffer_create for the buffer functions, vertex_submit for the
        // three vertex and shader groups below.
        if (!Function_Find("buffer_create", &id)) Buffer_Manager_Register();
        if (!Function_Find("vertex_submit", &id)) {
            VertexFormat_RegisterBuiltins();
            Shader_RegisterBuiltins();
            Vertex_RegisterBuiltins();
        }
        // Has to be set before GR_D3D_Init: it selects the recording backend, and the static_cast
        // to RecordDevice below is valid only for that device.
        g_GpuUseRecording = true;
        g_pfnGraphicsMessage = [](const char*) {};
        // A fatal failure in SetUp makes gtest skip the test body but still run TearDown, so
        // TearDown may meet a fixture that was only partly set up.
        ASSERT_TRUE(GR_D3D_Init(nullptr, 64, 64, 0));
        rec = static_cast<gpu::RecordDevice*>(g_GpuDevice);
        ASSERT_TRUE(Start_Frame());
    }

    void TearDown() override
    {
        // Puts the checked built-ins back, since the test of the unchecked set switches them and
        // leaves them switched.
        Builtins_SetChecked(false);
        // Vertices still waiting in the batch are drawn now, while the shaders, textures and
        // formats they refer to still exist. Freeing those first would leave the batch pointing at
        // released objects.
        VertexBuilder_Flush();
        VertexBuffer_FreeAll();
        Shader_FreeAll();
        End_Frame(false);
        // Surfaces and their texture entries (the effects' temporary surfaces among them).
        Effects_ReleaseAll();
        GR_Surface_FreeAll();
        Texture_FreeAll();
        // Comes after the surfaces, textures, shaders and vertex buffers made on the device have
        // been released. rec must not be used past this call.
        GR_D3D_Shutdown();
        VertexFormat_FreeAll();
        g_GpuUseRecording = false;
        // Both hooks are removed before current is cleared and the fixture is destroyed, so no
        // later message can reach a dead test object.
        g_pRuntimeErrorHook = nullptr;
        Console_SetOutputCallback(nullptr);
        current = nullptr;
    }

    // Calls a built-in; a runtime error ends it and is returned in *error.
    RValue Call(const char* name, std::vector<Arg> args = {}, std::string* error = nullptr)
    {
        // The built-in is looked up by name on each call, as a script would name it. An unknown
        // name is reported with the name in the failure text.
        int id = -1;
        EXPECT_TRUE(Function_Find(name, &id)) << name;
        RValue result{};
        // Built-ins take their arguments as a pointer and a count, so the values are gathered into
        // one contiguous array.
        std::vector<RValue> values;
        for (Arg& a : args) values.push_back(a.value);
        try {
            // Self and other are null: these built-ins are called outside any instance. The result
            // is filled through the reference and keeps its initial value if the built-in throws.
            Function_Entry(id)->function(result, nullptr, nullptr, static_cast<int>(values.size()), values.data());
        } catch (const Raised& r) {
            // Without an error pointer a runtime error fails the test, so a plain Call also
            // asserts that nothing was raised. With one, the message is handed over, and the
            // string is left untouched when no error occurs.
            if (error) *error = r.message;
            else ADD_FAILURE() << name << ": " << r.message;
        }
        // Reached on both paths, because the catch above swallows the exception. The arguments are
        // therefore released after an error too.
        for (RValue& v : values) RValue_Free(&v);
        return result;
    }
    double Real(const char* name, std::vector<Arg> args = {})
    {
        // The number is read out before the result is freed, so callers of Real have nothing to
        // release.
        RValue r = Call(name, std::move(args));
        const double d = RValue_GetReal(&r);
        RValue_Free(&r);
        return d;
    }
    std::string Error(const char* name, std::vector<Arg> args)
    {
        // Stays empty when the call raises nothing, so comparing the returned text with "" asserts
        // success.
        std::string e;
        Call(name, std::move(args), &e);
        return e;
    }

    // Loads a SHDR chunk of these shaders as the data-file loader does.
    void Load(const std::vector<datafile::ShaderSpec>& shaders)
    {
        // A complete data file is built in memory rather than a bare chunk, because the shader
        // loader wants the start and size of the whole file as well as the chunk.
        datafile::DataFileWriter w;
        w.Header(datafile::HeaderSpec{});
        datafile::ShaderChunk(w, shaders);
        // Assigning here replaces the bytes that shaders of an earlier Load point into, so a test
        // loads all its shaders in one call.
        image = w.Build();
        // The walk starts behind the 8-byte file header. Each chunk is a 4-byte tag, a 4-byte size
        // and then that many bytes: a chunk at 8 with size 20 puts the next one at 8 + 8 + 20 =
        // 36. The loop condition keeps the tag and size reads inside the image.
        for (size_t at = 8; at + 8 <= image.size();) {
            uint32_t size = 0;
            std::memcpy(&size, &image[at + 4], 4);
            if (std::memcmp(&image[at], "SHDR", 4) == 0) {
                Shader_LoadChunk(&image[at + 8], size, image.data(), static_cast<uint32_t>(image.size()));
                return;
            }
            at += 8 + size;
        }
        // FAIL returns from Load only; the calling test carries on, and its own checks on the
        // shader then fail as well.
        FAIL() << "no SHDR chunk";
    }

    // The current value bytes of a uniform of shader s.
    std::vector<uint8_t> Block(int s, const char* uniform)
    {
        // A script handle leads to the CShader, and its d3dIndex to the D3DShader that holds the
        // uniform table and the block. The returned bytes are a copy, so a test must call Block
        // again to see a later write.
        CShader* sh = Shader_Get(s);
        D3DShader* d = D3DShader_Get(sh->d3dIndex);
        const int32_t u = Shader_FindUniform(sh, uniform);
        EXPECT_GE(u, 0) << uniform;
        // EXPECT_GE records the failure but does not stop the function, so the negative index has
        // to be turned away before it is used on the table.
        if (u < 0) return {};
        const ShaderUniform& su = d->uniforms[static_cast<size_t>(u)];
        // Offset and size are in bytes, and size includes the padding between array elements but
        // none after the last one.
        return std::vector<uint8_t>(d->block.begin() + su.offset, d->block.begin() + su.offset + su.size);
    }
    static std::vector<float> Floats(const std::vector<uint8_t>& b)
    {
        // Bytes beyond the last whole float are dropped. The 60 bytes of u_Arr give 15 floats.
        std::vector<float> f(b.size() / 4);
        std::memcpy(f.data(), b.data(), f.size() * 4);
        return f;
    }

    // pos = a format of 2D position then colour; returns its id.
    double PosColourFormat()
    {
        // Begin, add and end work on one format under construction, and the order of the add calls
        // fixes the element order that the writers and the layout later follow.
        Call("vertex_format_begin");
        Call("vertex_format_add_position");
        Call("vertex_format_add_colour");
        return Real("vertex_format_end");
    }
    // A 24-byte format: 3D position, colour, texture coordinate.
    double Format24()
    {
        // The stride is 12 bytes of position, 4 of colour and 8 of texture coordinate. The byte
        // counts in the tests that use this format are multiples of 24.
        Call("vertex_format_begin");
        Call("vertex_format_add_position_3d");
        Call("vertex_format_add_colour");
        Call("vertex_format_add_texcoord");
        return Real("vertex_format_end");
    }
};
ShaderRecord* ShaderRecord::current = nullptr;

// A GLSL compiler may drop a uniform that main never uses, so every one declared here takes part
// in main. The names matter too: _u_Under exists for the underscore lookup, and the vec3 array for
// the register padding.
const char* kPlainVS =
    "in vec3 in_Position; in vec4 in_Colour; out vec4 v_Colour;\n"
    "uniform mat4 ks_Matrices[5];\n"
    "uniform vec3 u_Arr[4];\n"
    "uniform mat4 u_M;\n"
    "uniform vec4 u_Both;\n"
    "uniform float _u_Under;\n"
    "void main() { gl_Position = ks_Matrices[4] * vec4(in_Position, 1.0) + u_Both * u_Arr[0].x * _u_Under; v_Colour = in_Colour * u_M[0]; }\n";
// Declares u_Both again so that both stages own one, and puts the base texture sampler before
// u_Extra, which is the order the stage numbers are checked against.
const char* kPlainPS =
    "in vec4 v_Colour; uniform vec4 u_Both; uniform sampler2D sampler__ks_BaseTexture; uniform sampler2D u_Extra;\n"
    "layout(location = 0) out vec4 o;\n"
    "void main() { o = v_Colour * u_Both * texture(sampler__ks_BaseTexture, vec2(0.0)) * texture(u_Extra, vec2(0.0)); }\n";

// The type is a parameter because it decides how matrix uniforms are written: type 1 transposes
// them, type 2 does not.
datafile::ShaderSpec Plain(const char* name, int32_t type)
{
    datafile::ShaderSpec s;
    s.name = name;
    s.type = type;
    s.vertex = kPlainVS;
    s.pixel = kPlainPS;
    return s;
}

TEST_F(ShaderRecord, LookupsFindPrefixedNamesAndTheBuiltinUniforms)
{
    Load({Plain("shA", 2)});
    CShader* s = Shader_Get(0);
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(s->hasError) << s->errorText;
    // Two failed lookups would also be equal, both being -1, so the next check makes sure that the
    // index is a real one.
    EXPECT_EQ(Shader_FindUniform(s, "u_Under"), Shader_FindUniform(s, "_u_Under")) << "one leading underscore";
    EXPECT_GE(Shader_FindUniform(s, "u_Under"), 0);
    EXPECT_EQ(Shader_GetSamplerIndex(s, "ks_BaseTexture"), 0) << "sampler__ prefix; the base texture takes stage 0";
    EXPECT_EQ(s->baseTextureSlot, 0);
    EXPECT_EQ(Shader_GetSamplerIndex(s, "u_Extra"), 1);
    // A sampler that is not there gives -1 and raises no error, unlike the illegal handles further
    // down.
    EXPECT_EQ(Real("shader_get_sampler_index", {0.0, "u_None"}), -1);
    EXPECT_GE(s->uMatrices, 0);
    // A built-in uniform that the shader does not declare keeps the index -1.
    EXPECT_EQ(s->uAmbientColour, -1) << "not declared";
    // Only one shader is loaded, so 0 is the only valid handle and 5 lies outside the table.
    EXPECT_EQ(Error("shader_get_uniform", {5.0, "u_M"}), "Illegal shader handle");
    EXPECT_EQ(Error("shader_set", {5.0}), "Illegal shader handle");
    EXPECT_EQ(Real("shader_current"), -1) << "a refused selection changes nothing";
}

TEST_F(ShaderRecord, SelectingAShaderUploadsTheCurrentMatrices)
{
    Load({Plain("shA", 2)});
    float world[16];
    Matrix_Identity(world);
    world[12] = 5.0f;  // a translation
    // Set before the shader is selected, so the value can only arrive in the block through the
    // upload that shader_set makes.
    GR_SetMatrix(MATRIX_WORLD, world);
    Call("shader_set", {0.0});
    EXPECT_EQ(Real("shader_current"), 0);
    const std::vector<float> m = Floats(Block(0, "ks_Matrices"));
    // Five matrices of 16 floats each. The size is asserted first because the comparison below
    // reads all 80.
    ASSERT_EQ(m.size(), 80u);
    EXPECT_EQ(std::memcmp(m.data(), &g_MatrixSet.m[0][0], sizeof(float) * 80), 0) << "view, projection, world, world-view, wvp";
    // The world matrix is the third in the array, so its translation in x lies at 2 * 16 + 12 =
    // float 44.
    EXPECT_EQ(m[2 * 16 + 12], 5.0f);
    // A matrix change while the shader is current reaches it at once.
    world[12] = 7.0f;
    GR_SetMatrix(MATRIX_WORLD, world);
    EXPECT_EQ(Floats(Block(0, "ks_Matrices"))[2 * 16 + 12], 7.0f);
}

TEST_F(ShaderRecord, UniformWritesFollowRegisterPacking)
{
    Load({Plain("shA", 2)});
    Call("shader_set", {0.0});
    // Uniform handles travel through scripts as numbers. A failed lookup would give -1, which the
    // setters ignore silently, so the handle is asserted before it is used.
    const int u = static_cast<int>(Real("shader_get_uniform", {0.0, "u_Arr"}));
    ASSERT_GE(u, 0);
    ASSERT_EQ(Block(0, "u_Arr").size(), 60u) << "float3[4]: 16 x 3 + 12";
    std::vector<double> twelve;
    for (int i = 1; i <= 12; ++i) twelve.push_back(i);
    Call("shader_set_uniform_f_array", {double(u), twelve});
    const std::vector<float> f = Floats(Block(0, "u_Arr"));
    // A register holds four floats and a vec3 fills three, leaving a zero after each element but
    // the last. Counting from 0, value i lands at i + i / 3: the fourth value, 4, goes to float 4
    // and the twelfth to float 14, which makes 15 floats in all.
    const std::vector<float> packed = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12};
    EXPECT_EQ(f, packed) << "each element on its own register";

    // The limit counts values, not bytes. The block is as large as 15 floats, but the array takes
    // 4 x 3 = 12 values, so 15 are refused even though they would fit by size.
    struct Row {
        const char* what;
        int count;
        const char* error;    // runtime error, "" none
        const char* console;  // console line
    } rows[] = {
        {"15 floats: too large, then too much data", 15, "shader_set_uniform_f_array: Array too large for shader",
         "Trying to set too much data for shader uniform u_Arr...\n"},
        {"2 floats: too little data", 2, "", "Trying to set too little data for shader uniform u_Arr...\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        console.clear();
        // 99 occurs nowhere in the packed values, so even a partial write would show in the
        // comparison.
        std::vector<double> v(static_cast<size_t>(row.count), 99.0);
        EXPECT_EQ(Error("shader_set_uniform_f_array", {double(u), v}), row.error);
        EXPECT_NE(console.find(row.console), std::string::npos) << console;
        EXPECT_EQ(Floats(Block(0, "u_Arr")), packed) << "nothing written";
    }
    // Scalars: two values of a vec4 write two floats; the uniform alone writes nothing.
    const int both = static_cast<int>(Real("shader_get_uniform", {0.0, "u_Both"}));
    // The first two components are set and the last two keep the zeros they started with, so a
    // short scalar write is accepted where a short array write is not.
    Call("shader_set_uniform_f", {double(both), 0.5, 0.25});
    EXPECT_EQ(Floats(Block(0, "u_Both")), (std::vector<float>{0.5f, 0.25f, 0, 0}));
    Call("shader_set_uniform_f", {double(both)});
    EXPECT_EQ(Floats(Block(0, "u_Both")), (std::vector<float>{0.5f, 0.25f, 0, 0}));
    // A bad index (-1 from a lookup that failed) is silent.
    EXPECT_EQ(Error("shader_set_uniform_f", {-1.0, 1.0}), "");
    // The array setter refuses a plain number instead of treating it as an array of one element.
    EXPECT_EQ(Error("shader_set_uniform_f_array", {double(u), 3.0}), "Illegal argument type");
    EXPECT_EQ(Error("shader_set_uniform_f_array", {double(u), std::vector<double>{}}), "Illegal array count");
    // Fifteen values do not make one 4x4 matrix, so the count is refused. More than sixteen are
    // accepted, as the transposition test shows with 20.
    EXPECT_EQ(Error("shader_set_uniform_matrix_array", {double(u), std::vector<double>(15, 1.0)}), "Illegal array count");
}

// shader_set_uniform_f_buffer reads its floats from a binary buffer after checking the buffer,
// the offset and that every float lies inside the buffer; a refused call writes nothing.
TEST_F(ShaderRecord, BufferUniformsReadOnlyInsideTheBuffer)
{
    Load({Plain("shA", 2)});
    Call("shader_set", {0.0});
    const int u = static_cast<int>(Real("shader_get_uniform", {0.0, "u_Both"}));
    ASSERT_GE(u, 0);
    // A 12-byte buffer of three floats: 0.5, 1.5, 2.5 (buffer_fixed, buffer_f32).
    const double b = Real("buffer_create", {12.0, 0.0, 1.0});
    for (double v : {0.5, 1.5, 2.5}) Call("buffer_write", {b, 8.0, v});
    // The offset is in bytes and the count in floats: offset 4 skips 0.5, and two floats cover
    // bytes 4 to 11, the rest of the buffer.
    Call("shader_set_uniform_f_buffer", {double(u), b, 4.0, 2.0});
    EXPECT_EQ(Floats(Block(0, "u_Both")), (std::vector<float>{1.5f, 2.5f, 0, 0}));
    // The range rule is offset + 4 * count <= 12. Offset 4 with 3 floats ends at 16 and is
    // refused, and so is offset 12 with one float, although that offset is exactly the end of the
    // buffer. A count of zero is refused as well.
    struct Row {
        double buffer, offset, count;
        const char* error;
    } rows[] = {
        {b + 50, 0, 1, "Illegal Buffer Index "},
        {b, -4, 1, "Illegal Buffer Offset -4"},
        {b, 4, 3, "Illegal Buffer Count 3. Trying to read outside of the buffer."},
        {b, 0, 0, "Illegal Buffer Count 0. Trying to read outside of the buffer."},
        {b, 12, 1, "Illegal Buffer Count 1. Trying to read outside of the buffer."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.error);
        const std::string e = Error("shader_set_uniform_f_buffer", {double(u), row.buffer, row.offset, row.count});
        // Only the start of the message is compared, because the text for a bad index goes on
        // after the part given in the table.
        EXPECT_EQ(e.rfind(row.error, 0), 0u) << e;
        EXPECT_EQ(Floats(Block(0, "u_Both")), (std::vector<float>{1.5f, 2.5f, 0, 0})) << "nothing written";
    }
    Call("buffer_delete", {b});
}

TEST_F(ShaderRecord, MatrixUniformsAreTransposedForTypeOneShadersOnly)
{
    // The two shaders differ only in their type, so any difference in the stored matrix comes from
    // that. Type 1 gets handle 0 and type 2 handle 1.
    Load({Plain("shGlslEs", 1), Plain("shOther", 2)});
    std::vector<double> m;
    for (int i = 0; i < 20; ++i) m.push_back(i);  // 20 values: the first 16 make one matrix
    for (int s = 0; s < 2; ++s) {
        SCOPED_TRACE(s);
        Call("shader_set", {double(s)});
        // The lookup is made for each shader after selecting it, since a uniform index belongs to
        // the shader it was asked of.
        const int u = static_cast<int>(Real("shader_get_uniform", {double(s), "u_M"}));
        Call("shader_set_uniform_matrix_array", {double(u), m});
        const std::vector<float> got = Floats(Block(s, "u_M"));
        ASSERT_EQ(got.size(), 16u);
        // The input is 0, 1, 2 and so on, so each stored float tells where it came from. Float 1
        // (r = 0, c = 1) is 4 in the type 1 shader and 1 in the other.
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) EXPECT_EQ(got[static_cast<size_t>(r * 4 + c)], s == 0 ? c * 4 + r : r * 4 + c);
    }
}

TEST_F(ShaderRecord, AUniformOfBothStagesIsWrittenInTheVertexStageOnly)
{
    // Each stage keeps its own u_Both: the lookup finds the vertex stage's, which the write
    // reaches; the pixel stage's stays zero.
    Load({Plain("shA", 2)});
    CShader* s = Shader_Get(0);
    D3DShader* d = D3DShader_Get(s->d3dIndex);
    std::vector<int32_t> stages;
    // Both entries carry the same name and are told apart by their stage, 0 for vertex and 1 for
    // pixel. The list keeps table order, so it also shows that the vertex entry comes first.
    for (const ShaderUniform& u : d->uniforms)
        if (u.name == "u_Both") stages.push_back(u.stage);
    EXPECT_EQ(stages, (std::vector<int32_t>{0, 1}));
    // The vertex stage's uniforms come first.
    bool pixel = false;
    for (const ShaderUniform& u : d->uniforms) {
        // Once a pixel-stage uniform has been seen the flag stays set, and any vertex-stage one
        // after it fails. A lookup that takes the first match therefore finds the vertex stage's
        // entry.
        EXPECT_FALSE(pixel && u.stage == 0) << u.name;
        pixel = pixel || u.stage == 1;
    }
    Call("shader_set", {0.0});
    const int32_t found = static_cast<int32_t>(Real("shader_get_uniform", {0.0, "u_Both"}));
    ASSERT_GE(found, 0);
    EXPECT_EQ(d->uniforms[static_cast<size_t>(found)].stage, 0);
    Call("shader_set_uniform_f", {double(found), 1.0, 2.0, 3.0, 4.0});
    const double fmt = PosColourFormat();
    const double vb = Real("vertex_create_buffer");
    Call("vertex_begin", {vb, fmt});
    // Three complete vertices, each with its position and then its colour as the format declares
    // them, give one triangle to draw.
    for (int i = 0; i < 3; ++i) {
        Call("vertex_position", {vb, double(i), 0.0});
        Call("vertex_colour", {vb, 0xFFFFFF, 1.0});
    }
    Call("vertex_end", {vb});
    // Drops what was recorded earlier, so index 0 below is the draw made by this submit.
    rec->draws.clear();
    // Primitive type 4 is a triangle list and -1 stands for no texture. The submit only adds the
    // vertices to the batch; the flush that follows issues the draw.
    Call("vertex_submit", {vb, 4.0, -1.0});
    VertexBuilder_Flush();
    ASSERT_EQ(rec->draws.size(), 1u);
    for (const ShaderUniform& u : d->uniforms) {
        if (u.name != "u_Both") continue;
        std::vector<float> seen(4);
        // The recorded draw keeps the uniform block as it was when drawn, laid out with the same
        // offsets as the shader's own block. A vec4 takes 16 bytes.
        std::memcpy(seen.data(), rec->draws[0].uniforms.data() + u.offset, 16);
        EXPECT_EQ(seen, u.stage == 0 ? (std::vector<float>{1, 2, 3, 4}) : (std::vector<float>{0, 0, 0, 0})) << "stage " << u.stage;
    }
}

// A sampler both stages declare stays one texture stage: the base texture keeps stage 0.
TEST_F(ShaderRecord, ASamplerOfBothStagesIsOneStage)
{
    datafile::ShaderSpec s = Plain("shS", 2);
    // The vertex stage samples with textureLod because it has no derivatives to choose a mip level
    // from. The alpha it reads goes into gl_Position, which keeps the sampler in use in this
    // stage.
    s.vertex = "in vec3 in_Position; in vec4 in_Colour; out vec4 v_Colour; uniform sampler2D ks_BaseTexture;\n"
               "void main() { gl_Position = vec4(in_Position, textureLod(ks_BaseTexture, vec2(0.0), 0.0).a); v_Colour = in_Colour; }\n";
    s.pixel = "in vec4 v_Colour; uniform sampler2D ks_BaseTexture; layout(location = 0) out vec4 o;\n"
              "void main() { o = v_Colour * texture(ks_BaseTexture, vec2(0.0)); }\n";
    Load({s});
    CShader* sh = Shader_Get(0);
    D3DShader* d = D3DShader_Get(sh->d3dIndex);
    ASSERT_NE(d, nullptr);
    // Merged into one entry by name. Two entries would push later samplers up by one stage and
    // could leave the two shaders reading different textures.
    EXPECT_EQ(d->samplers.size(), 1u);
    EXPECT_EQ(sh->baseTextureSlot, 0);
}

// A script shader may give its fragments any alpha: its draws never declare that they take the
// texture's, even over opaque white vertices that declare it under the built-in shader.
TEST_F(ShaderRecord, AScriptShaderDrawNeverTakesTheTexturesAlpha)
{
    Load({Plain("shA", 2)});
    // Made directly through the graphics layer, so the test has to free it itself, which it does
    // after the last flush that draws with it.
    GPUTexture* tex = GR_Texture_Create(4, 4, 0, 0, 6);
    ASSERT_NE(tex, nullptr);
    for (const bool shader : {false, true}) {
        SCOPED_TRACE(shader ? "script shader" : "built-in shader");
        if (shader) Call("shader_set", {0.0});
        else Call("shader_reset", {});
        // Reserves three 24-byte vertices in the batch and returns the memory to fill. These
        // follow the built-in vertex order of texture coordinate at 0, colour at 8 and position at
        // 12, not that of Format24.
        auto* v = static_cast<uint8_t*>(VertexBuilder_AllocVerts(PRIM_TRIANGLELIST, tex, 24, 3));
        ASSERT_NE(v, nullptr);
        for (int i = 0; i < 3; ++i) {
            const float uv[2] = {0, 0}, xyz[3] = {static_cast<float>(i), 0, 0};
            const uint32_t white = 0xFFFFFFFFu;
            std::memcpy(v + 24 * i, uv, 8);
            std::memcpy(v + 24 * i + 8, &white, 4);
            std::memcpy(v + 24 * i + 12, xyz, 12);
        }
        rec->draws.clear();
        // Each pass flushes its own vertices, so the draw is made with the shader selected in this
        // pass and not merged with the next one.
        VertexBuilder_Flush();
        ASSERT_EQ(rec->draws.size(), 1u);
        // Recorded as true for the built-in shader and false for the script shader, with the same
        // vertices and the same texture.
        EXPECT_EQ(rec->draws[0].alphaFromTexture, !shader);
    }
    // The selection goes back to the built-in shader before the texture is released.
    Call("shader_reset", {});
    GR_Texture_Free(tex);
}

TEST_F(ShaderRecord, InputLayoutsAreMadeOncePerFormat)
{
    Load({Plain("shA", 2)});
    Call("shader_set", {0.0});
    D3DShader* d = D3DShader_Get(Shader_Get(0)->d3dIndex);
    const double fmt = PosColourFormat();
    // A layout belongs to a pair of shader and format. The 2D position is accepted for the
    // shader's vec3 in_Position, so a format with fewer components still gets a layout.
    gpu::Layout* first = D3DShader_GetLayoutForFormat(d, static_cast<int32_t>(fmt));
    EXPECT_NE(first, nullptr);
    // Getting the same pointer back shows that the second request was answered from the cache.
    EXPECT_EQ(D3DShader_GetLayoutForFormat(d, static_cast<int32_t>(fmt)), first);
    // A format without colour does not feed the shader's inputs: a null layout, reported once.
    Call("vertex_format_begin");
    Call("vertex_format_add_position");
    const double noColour = Real("vertex_format_end");
    console.clear();
    EXPECT_EQ(D3DShader_GetLayoutForFormat(d, static_cast<int32_t>(noColour)), nullptr);
    // The failure is cached too: the second request returns null without trying again, which is
    // why the message appears once and not on each draw.
    EXPECT_EQ(D3DShader_GetLayoutForFormat(d, static_cast<int32_t>(noColour)), nullptr);
    const std::string line = "Could not generate input layout (is there a mismatch between your shader and vertex format?)\n";
    size_t lines = 0;
    for (size_t at = console.find(line); at != std::string::npos; at = console.find(line, at + 1)) ++lines;
    EXPECT_EQ(lines, 1u) << "cached: printed once";
    // One entry for the working layout and one for the null one.
    EXPECT_EQ(d->layoutCache.size(), 2u);
}

// ---- vertex buffers ------------------------------------------------------------------------

TEST_F(ShaderRecord, CheckedWritersValidateOrderAndElements)
{
    const double fmt = PosColourFormat();
    // Each row starts a fresh buffer, plays its calls and checks only the outcome of the last one.
    // The vertex count shows whether the vertex was completed: a refused or unfinished vertex is
    // not counted.
    struct Row {
        const char* what;
        std::vector<std::pair<const char*, std::vector<double>>> calls;  // after vertex_begin; the buffer is prepended
        const char* error;    // of the last call
        const char* console;  // printed, "" nothing
        double vertices;
    } rows[] = {
        {"colour first warns once and still completes with the position",
         {{"vertex_colour", {0x123456, 1.0}}, {"vertex_position", {1, 2}}}, "",
         "warning - vertex_colour - vertex buffer is being filled out of order, should be filled in same order as format declaration\n",
         1},
        {"two positions in a row", {{"vertex_position", {1, 2}}, {"vertex_position", {3, 4}}},
         "VERTEX BUILDER: element already written, must write the whole vertex first\n\n", "", 0},
        {"an element the format lacks", {{"vertex_normal", {0, 0, 1}}}, "VERTEX BUILDER: Vertex format does not contain selected type.\n\n",
         "", 0},
        {"a wrong argument count", {{"vertex_position", {1}}}, "VERTEX BUILDER: Illegal argument count", "", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const double vb = Real("vertex_create_buffer");
        Call("vertex_begin", {vb, fmt});
        // Cleared after vertex_begin, so the exact comparison below sees nothing but the text of
        // the writers.
        console.clear();
        std::string error;
        for (const auto& [name, values] : row.calls) {
            // The braces make a list with one element, the buffer handle, to which the row's
            // values are added.
            std::vector<Arg> args{vb};
            for (double v : values) args.emplace_back(v);
            // Emptied before each call, because Call leaves the string alone when nothing is
            // raised and an older message would otherwise remain.
            error.clear();
            Call(name, std::move(args), &error);
        }
        EXPECT_EQ(error, row.error);
        EXPECT_EQ(console, row.console);
        EXPECT_EQ(Real("vertex_get_number", {vb}), row.vertices);
        Call("vertex_delete_buffer", {vb});
    }
    // Every buffer made by the rows has been deleted, so handle 0 names none.
    EXPECT_EQ(Error("vertex_position", {0.0, 1.0, 2.0}), "VERTEX BUILDER: Illegal vertex buffer specified.");
    const double idle = Real("vertex_create_buffer");
    // A new buffer has no format until vertex_begin, and a checked writer refuses it. It has not
    // been ended either, so the submit below is refused as well.
    EXPECT_EQ(Error("vertex_position", {idle, 1.0, 2.0}), "VERTEX BUILDER: Must use vertex_begin() before writing to buffer");
    EXPECT_EQ(Error("vertex_submit", {idle, 4.0, -1.0}), "vertex_submit: Must finish with vertex_end() before submitting.");
}

TEST_F(ShaderRecord, ValuesLandAtTheirElementOffsets)
{
    Call("vertex_format_begin");
    // Two elements of the same type and usage, so the writer cannot tell them apart by kind.
    // Successive vertex_float2 calls must fill them in declaration order.
    Call("vertex_format_add_custom", {2.0, 4.0});  // float2, texcoord
    Call("vertex_format_add_custom", {2.0, 4.0});
    Call("vertex_format_add_colour");
    const double fmt = Real("vertex_format_end");
    const double vb = Real("vertex_create_buffer");
    Call("vertex_begin", {vb, fmt});
    Call("vertex_float2", {vb, 1.0, 2.0});
    Call("vertex_float2", {vb, 3.0, 4.0});
    Call("vertex_colour", {vb, 0x112233, 1.5});  // alpha above 1: 255
    Call("vertex_float2", {vb, 5.0, 6.0});
    Call("vertex_float2", {vb, 7.0, 8.0});
    Call("vertex_colour", {vb, 0x112233, -0.2});  // below 0: 0
    Call("vertex_end", {vb});
    VertexBuffer* b = VertexBuffer_Get(static_cast<int32_t>(vb));
    // The stride is 8 + 8 + 4 = 20 bytes, and two complete vertices make 40.
    ASSERT_EQ(b->length, 40u);
    float f[4];
    uint32_t c[2];
    std::memcpy(f, b->storage, 16);
    std::memcpy(&c[0], b->storage + 16, 4);
    // The second vertex starts at byte 20 and its colour lies 16 bytes further on, at 36.
    std::memcpy(&c[1], b->storage + 36, 4);
    EXPECT_EQ(std::vector<float>(f, f + 4), (std::vector<float>{1, 2, 3, 4})) << "the first float2, then the second";
    // The alpha occupies the top byte and the colour number passes unchanged into the lower three.
    // Alpha is clamped before it is scaled: 1.5 gives 0xFF and -0.2 gives 0x00, with no wrap into
    // the colour bits.
    EXPECT_EQ(c[0], 0xFF112233u);
    EXPECT_EQ(c[1], 0x00112233u);
}

TEST_F(ShaderRecord, SubmitsCopyExactlyTheVerticesInChunksTheBatchHolds)
{
    const double fmt = Format24();
    // A list can be cut between triangles: 16,383 is 3 * 5,461, so the first chunk ends on a whole
    // one. Each triangle of a strip shares two vertices with the one before, so a cut would lose
    // those across it, and an oversized strip is refused with a console line and no draw.
    struct Row {
        const char* what;
        double type;
        int vertices;
        std::vector<uint32_t> draws;  // vertex counts of the draws
        const char* console;
    } rows[] = {
        // Chunks of 16,383 and 3,617 vertices: the second joins the batch the first opened.
        {"a triangle list in chunks the batch joins", 4, 20000, {20000}, ""},
        {"a strip cannot split", 5, 20000, {}, "vertex_submit()::size exceeds maximum allowable size\n"},
        {"a small list goes whole", 4, 30, {30}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const double vb = Real("vertex_create_buffer");
        Call("vertex_begin", {vb, fmt});
        for (int i = 0; i < row.vertices; ++i) {
            // The positions vary with i, so a chunk copied from the wrong offset would not match
            // the buffer's bytes.
            Call("vertex_position_3d", {vb, double(i), double(i % 7), 0.5});
            Call("vertex_colour", {vb, 0xFFFFFF, 1.0});
            Call("vertex_texcoord", {vb, 0.0, 0.0});
        }
        Call("vertex_end", {vb});
        // Empties the batch of anything left by the previous row before the recording is cleared.
        VertexBuilder_Flush();
        rec->draws.clear();
        console.clear();
        Call("vertex_submit", {vb, row.type, -1.0});
        VertexBuilder_Flush();
        // Asserted before the loop indexes the draws. For the strip both sides are zero and the
        // loop does not run.
        ASSERT_EQ(rec->draws.size(), row.draws.size());
        const VertexBuffer* b = VertexBuffer_Get(static_cast<int32_t>(vb));
        size_t at = 0;
        for (size_t i = 0; i < row.draws.size(); ++i) {
            EXPECT_EQ(rec->draws[i].count, row.draws[i]);
            ASSERT_EQ(rec->draws[i].vertices.size(), row.draws[i] * 24u) << "count x stride bytes";
            // The draws are compared in order against consecutive stretches of the buffer's
            // storage, so lost, repeated or reordered vertices would show.
            EXPECT_EQ(std::memcmp(rec->draws[i].vertices.data(), b->storage + at, rec->draws[i].vertices.size()), 0);
            at += rec->draws[i].vertices.size();
        }
        EXPECT_EQ(console, row.console);
        Call("vertex_delete_buffer", {vb});
    }
}

// The batch holds copies of the submitted vertices: deleting a buffer between two submits keeps
// them in one draw.
TEST_F(ShaderRecord, DeletingABufferLeavesTheBatchOpen)
{
    const double fmt = Format24();
    const double vb = Real("vertex_create_buffer"), other = Real("vertex_create_buffer");
    Call("vertex_begin", {vb, fmt});
    for (int i = 0; i < 3; ++i) {
        Call("vertex_position_3d", {vb, double(i), 0.0, 0.0});
        Call("vertex_colour", {vb, 0xFFFFFF, 1.0});
        Call("vertex_texcoord", {vb, 0.0, 0.0});
    }
    Call("vertex_end", {vb});
    // The batch's array grows to hold these runs first.
    for (int i = 0; i < 8; ++i) Call("vertex_submit", {vb, 4.0, -1.0});
    VertexBuilder_Flush();
    rec->draws.clear();
    Call("vertex_submit", {vb, 4.0, -1.0});
    // This buffer has nothing to do with the batch. Its deletion must not force a flush, or the
    // two submits would end up in separate draws.
    Call("vertex_delete_buffer", {other});
    Call("vertex_submit", {vb, 4.0, -1.0});
    // Here the source of the batched vertices goes before the flush, which works only because the
    // batch holds its own copies.
    Call("vertex_delete_buffer", {vb});
    VertexBuilder_Flush();
    ASSERT_EQ(rec->draws.size(), 1u);
    // Two submits of three vertices each.
    EXPECT_EQ(rec->draws[0].count, 6u);
}

TEST_F(ShaderRecord, FrozenAndCopiedBuffersDrawOnlyWhatTheyHold)
{
    const double fmt = Format24();
    // Frozen: no storage, one draw straight from the device buffer; fans are refused.
    const double vb = Real("vertex_create_buffer");
    Call("vertex_begin", {vb, fmt});
    for (int i = 0; i < 6; ++i) {
        Call("vertex_position_3d", {vb, double(i), 0.0, 0.0});
        Call("vertex_colour", {vb, 0xFFFFFF, 1.0});
        Call("vertex_texcoord", {vb, 0.0, 0.0});
    }
    Call("vertex_end", {vb});
    // Zero reports success. Freezing moves the vertices to a device buffer and gives up the
    // storage, so the storage is null from here on.
    EXPECT_EQ(Real("vertex_freeze", {vb}), 0);
    EXPECT_EQ(VertexBuffer_Get(static_cast<int32_t>(vb))->storage, nullptr);
    EXPECT_EQ(Real("vertex_get_buffer_size", {vb}), 32768) << "the capacity stays";
    // A frozen buffer cannot be frozen again: the checked function refuses it as an illegal
    // buffer.
    EXPECT_EQ(Error("vertex_freeze", {vb}), "vertex_freeze: Illegal vertex buffer specified.");
    EXPECT_EQ(Error("vertex_submit", {vb, 6.0, -1.0}), "vertex_submit: Primitive type error.");
    rec->draws.clear();
    Call("vertex_submit", {vb, 4.0, -1.0});
    // No flush comes before this check, since a frozen buffer is drawn at once and does not pass
    // through the batch.
    ASSERT_EQ(rec->draws.size(), 1u);
    EXPECT_EQ(rec->draws[0].count, 6u);
    EXPECT_EQ(rec->draws[0].vertices.size(), 144u);

    // From a 100-byte binary buffer: four whole vertices; the last 4 bytes never reach the batch.
    const double bin = Real("buffer_create", {100.0, 1.0, 1.0});
    // Nothing has been written to the binary buffer, so its used size is set by hand to cover all
    // 100 bytes.
    Call("buffer_set_used_size", {bin, 100.0});
    const double copy = Real("vertex_create_buffer_from_buffer", {bin, fmt});
    // 100 / 24 gives 4 vertices and leaves 4 bytes over. The draw below accordingly carries 4 * 24
    // = 96 bytes.
    EXPECT_EQ(Real("vertex_get_number", {copy}), 4);
    rec->draws.clear();
    Call("vertex_submit", {copy, 4.0, -1.0});
    VertexBuilder_Flush();
    ASSERT_EQ(rec->draws.size(), 1u);
    EXPECT_EQ(rec->draws[0].count, 4u);
    EXPECT_EQ(rec->draws[0].vertices.size(), 96u);
    EXPECT_EQ(Error("vertex_create_buffer_from_buffer", {999.0, fmt}),
              "vertex_create_buffer_from_buffer: specified buffer doesn't exists");
    Call("buffer_delete", {bin});
}

TEST_F(ShaderRecord, TheUncheckedSetKeepsItsWritesInsideTheBuffer)
{
    const double fmt = PosColourFormat();
    const double frozen = Real("vertex_create_buffer");
    Call("vertex_begin", {frozen, fmt});
    Call("vertex_position", {frozen, 1.0, 2.0});
    Call("vertex_colour", {frozen, 0xFFFFFF, 1.0});
    Call("vertex_end", {frozen});
    Call("vertex_freeze", {frozen});
    // Switched only after the frozen buffer has been prepared with the checked functions. TearDown
    // switches back, so later tests are not affected.
    Builtins_SetChecked(true);  // release mode: the unchecked set
    // A frozen buffer and a handle outside the table are ignored, not written through.
    Call("vertex_position", {frozen, 1.0, 2.0});
    // Handle 5000 lies outside the table. Call is given no error pointer here or on the line
    // before, so a raised error would fail the test.
    Call("vertex_position", {5000.0, 1.0, 2.0});
    // The unchecked version reports the refusal as -1, where the checked one raises an error.
    EXPECT_EQ(Real("vertex_freeze", {frozen}), -1);
    // Writes beyond the storage grow it; a buffer never begun still stays inside its storage.
    const double small = Real("vertex_create_buffer_ext", {1.0});
    // One byte is asked for and 256 are given, the smallest capacity a buffer gets.
    EXPECT_EQ(Real("vertex_get_buffer_size", {small}), 256);
    // Each call writes 16 bytes, so 100 of them need 1,600 and the 256-byte storage has to grow on
    // the way.
    for (int i = 0; i < 100; ++i) Call("vertex_float4", {small, 1.0, 2.0, 3.0, 4.0});
    VertexBuffer* b = VertexBuffer_Get(static_cast<int32_t>(small));
    EXPECT_EQ(b->length, 1600u);
    // The rule the writers must keep: length never passes capacity, or a write has gone outside
    // the storage.
    EXPECT_GE(b->capacity, b->length);
    // A deleted format raises nothing in this set: the draw finds no layout for it.
    const double vb = Real("vertex_create_buffer");
    Call("vertex_begin", {vb, fmt});
    Call("vertex_position", {vb, 1.0, 2.0});
    Call("vertex_colour", {vb, 0xFFFFFF, 1.0});
    Call("vertex_end", {vb});
    // Asked before the format is deleted, while the buffer's vertex size can still be looked up.
    EXPECT_EQ(Real("vertex_get_number", {vb}), 1);
    Call("vertex_format_delete", {fmt});
    console.clear();
    EXPECT_EQ(Error("vertex_submit", {vb, 4.0, -1.0}), "");
    VertexBuilder_Flush();
    // The submit itself raises nothing; the missing layout shows only as a console line, looked
    // for after the flush.
    EXPECT_NE(console.find("Draw failed due to invalid input layout\n"), std::string::npos) << console;
}

// ---- the temporary surfaces of filters ------------------------------------------------------

TEST_F(ShaderRecord, TemporarySurfacesAreReusedNextFrameAndFreedTwoFramesLater)
{
    const int32_t a = EffectsManager_AcquireTempSurface(8, 8), b = EffectsManager_AcquireTempSurface(8, 8);
    EXPECT_NE(a, b) << "two in use at once";
    // This 4x8 surface is never released in the test. It is the one still counted after the others
    // have been freed.
    EXPECT_NE(EffectsManager_AcquireTempSurface(4, 8), a) << "another size is another surface";
    EffectsManager_ReleaseTempSurface(a);
    EffectsManager_ReleaseTempSurface(b);
    // One step stands for one frame. Surfaces released in the frame before become available again
    // after it.
    Effects_StepLayerEffects(nullptr);
    const int32_t c = EffectsManager_AcquireTempSurface(8, 8), d = EffectsManager_AcquireTempSurface(8, 8);
    // Which of the two comes back first is left open; the check only wants both old surfaces
    // reused and no new one made.
    EXPECT_TRUE((c == a && d == b) || (c == b && d == a)) << "reused in the next frame";
    EffectsManager_ReleaseTempSurface(c);
    EffectsManager_ReleaseTempSurface(d);
    console.clear();
    EffectsManager_ReleaseTempSurface(d);
    EXPECT_NE(console.find("not in use"), std::string::npos) << "a second release only warns";
    // These are the first two steps since c and d were released, and both surfaces survive them.
    // The third step, below, frees them.
    Effects_StepLayerEffects(nullptr);
    Effects_StepLayerEffects(nullptr);
    EXPECT_TRUE(GR_Surface_Exists(c)) << "released one frame before the step: kept";
    Effects_StepLayerEffects(nullptr);
    EXPECT_FALSE(GR_Surface_Exists(c)) << "released two frames before the step: freed";
    EXPECT_FALSE(GR_Surface_Exists(d));
    EXPECT_EQ(EffectsManager_TempSurfaceCount(), 1) << "the one still in use stays";
    // Frees what is still in use too, so the count drops from 1 to 0.
    Effects_ReleaseAll();
    EXPECT_EQ(EffectsManager_TempSurfaceCount(), 0);
}

TEST_F(ShaderRecord, EffectDefinitionsComeFromInfoTextsOrTheName)
{
    EffectDefinition d;
    ASSERT_TRUE(Effects_ParseInfo(&d, R"({"name":"blur","type":"filter","parameters":[
        {"name":"g_Weights","type":"float","elements":4,"arraysize":2,"defaults":[1,2,3]},
        {"name":"g_Count","type":"int","elements":1,"default":5,"min":1,"max":9},
        {"name":"g_Tex","type":"sampler","elements":1,"default":"spr_none","options":"repeat|filter"},
        7]})"));
    // The kind is 1 for a filter and 2 for an effect. A filter's target is its shader, named by
    // adding "_shader" to the filter's name.
    EXPECT_EQ(d.kind, 1);
    EXPECT_EQ(d.targetName, "blur_shader");
    ASSERT_EQ(d.parameters.size(), 3u) << "the malformed entry is skipped";
    // The size is elements times arraysize, 4 * 2 = 8. The three values given fill the front.
    EXPECT_EQ(d.parameters[0].defaults, (std::vector<double>{1, 2, 3, 0, 0, 0, 0, 0})) << "eight values, zero-filled";
    // A single "default" gives a list of one value, in the same form as the "defaults" array
    // above.
    EXPECT_EQ(d.parameters[1].defaults, (std::vector<double>{5}));
    EXPECT_EQ(d.parameters[1].maxValues, (std::vector<double>{9}));
    EXPECT_TRUE(d.parameters[2].repeat && d.parameters[2].filter);
    EXPECT_NE(console.find("Malformed parameter in filter/effect blur\n"), std::string::npos);

    // Without an info text the name's prefix decides. "_filter_" gives kind 1 and a target with
    // "_shader" added; "_effect_" and "effect_" give kind 2 and leave the name as the target.
    struct Row {
        const char* name;
        int32_t kind;
        const char* target;
    } rows[] = {{"_filter_glow", 1, "_filter_glow_shader"}, {"_effect_rain", 2, "_effect_rain"}, {"effect_snow", 2, "effect_snow"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EffectDefinition* def = Effects_FindDefinition(row.name);
        EXPECT_EQ(def->kind, row.kind);
        EXPECT_EQ(def->targetName, row.target);
        // The same pointer again shows that the definition was stored at the first lookup and not
        // built anew.
        EXPECT_EQ(Effects_FindDefinition(row.name), def) << "made once";
    }
    // This test loads no shaders, so the filter's target cannot be found and no instance is made.
    EXPECT_EQ(Effects_CreateEffectInstance("_filter_glow"), nullptr) << "no shader of the target name";
    EXPECT_EQ(Error("shader_set", {0.0}), "Illegal shader handle");
    std::string error;
    EffectDefinition bad;
    try {
        // Called directly and not through Call, so the exception thrown by the error hook has to
        // be caught here.
        Effects_ParseInfo(&bad, "{not json");
    } catch (const Raised& r) {
        error = r.message;
    }
    EXPECT_EQ(error, "JSON parse error");
    // The definition keeps its default kind after a parse error, so it is taken for neither a
    // filter nor an effect.
    EXPECT_EQ(bad.kind, 0);
    // The definitions are cached beyond a single lookup and are released here; the def pointers
    // from the loop are dead afterwards.
    Effects_FreeDefinitions();
}

// A filter's host answers its methods as scripts see them: function values in its variables.
TEST_F(ShaderRecord, FilterHostMethodsAreFunctionValuesInItsVariables)
{
    // The shader carries the target name derived from "_filter_glow", which is what lets the
    // instance below be created.
    Load({Plain("_filter_glow_shader", 2)});
    EffectInstance* e = Effects_CreateEffectInstance("_filter_glow");
    ASSERT_NE(e, nullptr);
    ZKObjectBase* host = e->m_host;
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->m_objectKind, OBJECT_KIND_FILTERHOST);
    // The methods run in this order on one host, so step and the layer and room methods are also
    // exercised after cleanup and @@Dispose@@ have run.
    for (const char* name : {"cleanup", "@@Dispose@@", "step", "layer_begin", "layer_end", "room_start", "room_end"}) {
        SCOPED_TRACE(name);
        RValue* v = ZKObjectBase_FindVarByName(host, name);
        ASSERT_NE(v, nullptr);
        // Kind and object type are both asserted before the cast to CScriptRef, which is valid
        // only for a script reference.
        ASSERT_EQ(RValue_Kind(v), VALUE_OBJECT);
        ASSERT_EQ(v->pObj->m_objectKind, OBJECT_KIND_SCRIPTREF);
        CScriptRef* method = static_cast<CScriptRef*>(v->pObj);
        ASSERT_NE(method->m_builtin, nullptr);
        // Outside the Draw event the layer methods do nothing; the others just run.
        RValue result{}, id{};
        RValue_AssignReal(&id, 3);
        // The host is passed as self, as when a script calls the method on it. The built-in
        // signature wants a CInstance pointer, hence the cast.
        method->m_builtin(result, reinterpret_cast<CInstance*>(host), nullptr, 1, &id);
        RValue_Free(&result);
        // On anything but a filter host a method does nothing.
        method->m_builtin(result, nullptr, nullptr, 1, &id);
    }
    EXPECT_EQ(EffectsManager_TempSurfaceCount(), 0) << "no capture or filter pass outside the Draw event";
    Effects_FreeDefinitions();
}

}  // namespace
