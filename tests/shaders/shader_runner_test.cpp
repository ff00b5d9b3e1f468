// Shaders and vertex buffers where a game meets them: the runner on a data file whose SHDR chunk
// carries GLSL stages, drawing vertex buffers through the game's own shaders on the real device
// (Mesa's software rasterizer), read back with draw_getpixel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/DataFileWriter_Shader.h"
#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

// Positions go through the world-view-projection matrix of the matrix set.
const char* kVS =
    "in vec3 in_Position;\n"
    "in vec4 in_Colour;\n"
    "out vec4 v_Colour;\n"
    "uniform mat4 ks_Matrices[5];\n"
    "void main() { gl_Position = ks_Matrices[KS_MATRIX_WORLD_VIEW_PROJECTION] * vec4(in_Position, 1.0); v_Colour = in_Colour; }\n";
// Draws the uniform colour, whatever the vertices say.
const char* kTintPS =
    "in vec4 v_Colour;\n"
    "uniform vec4 u_Tint;\n"
    "layout(location = 0) out vec4 out_Colour;\n"
    "void main() { out_Colour = u_Tint + v_Colour * 0.0; }\n";
// Draws the vertex colour with red and blue swapped.
const char* kSwapPS =
    "in vec4 v_Colour;\n"
    "layout(location = 0) out vec4 out_Colour;\n"
    "void main() { out_Colour = v_Colour.bgra; }\n";

datafile::ShaderSpec Spec(const std::string& name, const std::string& vs, const std::string& ps)
{
    datafile::ShaderSpec s;
    s.name = name;
    s.vertex = vs;
    s.pixel = ps;
    return s;
}

class ShaderRunner : public RunnerTestBase {
protected:
    ShaderRunner() : RunnerTestBase("zk_shaders_runner_") {}

    // A 32 x 32 game whose one instance runs step in its first Step event and ends the game.
    RunResult Run(const std::vector<datafile::ShaderSpec>& shaders, const std::function<void(VMAssembler&)>& step,
                  const std::string& prefix = "T:")
    {
        Game g;
        g.header.windowWidth = 32;
        g.header.windowHeight = 32;
        g.extraChunks.push_back([shaders](datafile::DataFileWriter& w) { datafile::ShaderChunk(w, shaders); });
        g.Object("obj", {{EV_STEP, 0, [&](VMAssembler& a) {
                              step(a);
                              Do(a, "game_end");
                          }}});
        datafile::RoomSpec r;
        r.width = 32;
        r.height = 32;
        r.instances = {{.objectIndex = 0, .id = 100001}};
        g.rooms = {r};
        return RunGame(g, dir, prefix, {"-noerrors"});
    }
};

// fmt = a format of 2D position and colour.
void MakeFormat(VMAssembler& a)
{
    Do(a, "vertex_format_begin");
    Do(a, "vertex_format_add_position");
    Do(a, "vertex_format_add_colour");
    Set(a, -1, "fmt", Result("vertex_format_end", {}));
}

// Writes a quad over x0..x1, y0..y1 as two triangles into the buffer in variable `buffer`.
void WriteQuad(VMAssembler& a, double x0, double y0, double x1, double y1, double colour, const std::string& buffer = "vb")
{
    const double pts[6][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y0}, {x1, y1}, {x0, y1}};
    for (const auto& p : pts) {
        Do(a, "vertex_position", {V(-1, buffer), D(p[0]), D(p[1])});
        Do(a, "vertex_colour", {V(-1, buffer), D(colour), D(1)});
    }
}

TEST_F(ShaderRunner, AVertexBufferDrawsThroughTheGamesShaderWithItsUniform)
{
    datafile::ShaderSpec tint = Spec("shTint", kVS, kTintPS);
    RunResult run = Run({tint}, [](VMAssembler& a) {
        Do(a, "draw_clear", {D(0)});
        MakeFormat(a);
        Set(a, -1, "vb", Result("vertex_create_buffer", {}));
        Do(a, "vertex_begin", {V(-1, "vb"), V(-1, "fmt")});
        WriteQuad(a, 0, 0, 16, 32, 0xFFFFFF);
        Do(a, "vertex_end", {V(-1, "vb")});
        Set(a, -1, "u", Result("shader_get_uniform", {D(0), S("u_Tint")}));
        Do(a, "shader_set", {D(0)});
        Print(a, "T:current {0} compiled {1} missing {2}",
              {Result("shader_current", {}), Result("shader_is_compiled", {D(0)}), Result("shader_get_uniform", {D(0), S("u_None")})});
        Do(a, "shader_set_uniform_f", {V(-1, "u"), D(1), D(0.2), D(0), D(1)});
        Do(a, "vertex_submit", {V(-1, "vb"), D(4), D(-1)});
        Do(a, "shader_reset", {D(0)});
        // The same buffer without a shader: the built-in shader draws its white vertices.
        Do(a, "matrix_set", {D(2), Result("matrix_build", {D(16), D(0), D(0), D(0), D(0), D(0), D(1), D(1), D(1)})});
        Do(a, "vertex_submit", {V(-1, "vb"), D(4), D(-1)});
        Print(a, "T:pixels {0} {1} {2}", {Result("draw_getpixel", {D(4), D(4)}), Result("draw_getpixel", {D(24), D(20)}),
                                          Result("shader_current", {})});
    });
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"T:current 0 compiled 1 missing -1", "T:pixels 13311 16777215 -1"})) << run.all;
    // The buffer is still open at game end: the game end frees it (the leak check sees no leak).
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
}

TEST_F(ShaderRunner, AFrozenBufferAndABufferFromBinaryDataDrawWithAShader)
{
    datafile::ShaderSpec swap = Spec("shSwap", kVS, kSwapPS);
    RunResult run = Run({swap}, [](VMAssembler& a) {
        Do(a, "draw_clear", {D(0)});
        MakeFormat(a);
        // Left half: a frozen buffer of red vertices.
        Set(a, -1, "vb", Result("vertex_create_buffer", {}));
        Do(a, "vertex_begin", {V(-1, "vb"), V(-1, "fmt")});
        WriteQuad(a, 0, 0, 16, 32, 0x0000FF);
        Do(a, "vertex_end", {V(-1, "vb")});
        Print(a, "T:freeze {0} number {1} size {2}", {Result("vertex_freeze", {V(-1, "vb")}), Result("vertex_get_number", {V(-1, "vb")}),
                                                     Result("vertex_get_buffer_size", {V(-1, "vb")})});
        // Right half: the same bytes moved 16 pixels, copied through a binary buffer.
        Set(a, -1, "src", Result("vertex_create_buffer", {}));
        Do(a, "vertex_begin", {V(-1, "src"), V(-1, "fmt")});
        WriteQuad(a, 16, 0, 32, 32, 0x00FF00, "src");
        Do(a, "vertex_end", {V(-1, "src")});
        Set(a, -1, "bin", Result("buffer_create_from_vertex_buffer", {V(-1, "src"), D(1), D(1)}));
        Set(a, -1, "copy", Result("vertex_create_buffer_from_buffer", {V(-1, "bin"), V(-1, "fmt")}));
        Print(a, "T:copy {0} of {1} bytes", {Result("vertex_get_number", {V(-1, "copy")}), Result("buffer_get_size", {V(-1, "bin")})});
        Do(a, "shader_set", {D(0)});
        Do(a, "vertex_submit", {V(-1, "vb"), D(4), D(-1)});
        Do(a, "vertex_submit", {V(-1, "copy"), D(4), D(-1)});
        Do(a, "shader_reset", {D(0)});
        Print(a, "T:pixels {0} {1}", {Result("draw_getpixel", {D(4), D(4)}), Result("draw_getpixel", {D(24), D(20)})});
    });
    ASSERT_FALSE(run.child.timedOut) << run.all;
    // Red (0x0000FF) comes out blue and green stays green.
    EXPECT_EQ(run.lines, (std::vector<std::string>{"T:freeze 0 number 6 size 32768", "T:copy 6 of 72 bytes", "T:pixels 16711680 65280"}))
        << run.all;
    // A frozen buffer and two open ones are left at game end: all three are freed there.
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
}

TEST_F(ShaderRunner, BrokenShadersAreNotCompiledAndSelectingOneReportsTheCompileError)
{
    datafile::ShaderSpec stored = Spec("shStored", "", "");
    stored.pixelError = "pixel: unknown identifier";
    datafile::ShaderSpec foreign = Spec("shDX", kVS, kSwapPS);
    foreign.vertexUntagged = true;
    struct Row {
        const char* what;
        datafile::ShaderSpec shader;
        const char* console;  // a line the load printed
        const char* report;   // the start of the report selecting it gives
    } rows[] = {
        {"a syntax error in the vertex stage", Spec("shBad", "void main() { gl_Position = vec4(1.0) }\n", kSwapPS),
         nullptr,
         "FATAL ERROR in Vertex Shader compilation\n\nShaderName: shBad\n\n\nVertex shader not compatible with this device"},
        {"a compile error stored for the pixel stage", stored, nullptr,
         "FATAL ERROR in Fragment Shader compilation\n\nShaderName: shStored\n\n\npixel: unknown identifier"},
        {"another device's code", foreign, nullptr,
         "FATAL ERROR in Vertex Shader compilation\n\nShaderName: shDX\n\n\nVertex shader not compatible with this device"},
        {"no stage at all", Spec("shNone", "", ""), "Invalid shader (is it marked as incompatible type for this target?) \"shNone\":",
         "FATAL ERROR in Vertex Shader compilation\n\nShaderName: shNone\n\n\nInvalid shader"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        RunResult run = Run({row.shader}, [](VMAssembler& a) {
            Print(a, "T:compiled {0} name {1}", {Result("shader_is_compiled", {D(0)}), Result("shader_get_name", {D(0)})});
            Do(a, "shader_set", {D(0)});
            Print(a, "T:not reached");
        });
        ASSERT_FALSE(run.child.timedOut) << run.all;
        ASSERT_GE(run.lines.size(), 1u) << run.all;
        EXPECT_EQ(run.lines[0], "T:compiled 0 name " + row.shader.name) << run.all;
        EXPECT_EQ(run.lines.size(), 1u) << "the error ends the event: " << run.all;
        if (row.console) {
            EXPECT_NE(run.all.find(row.console), std::string::npos) << run.all;
        }
        EXPECT_NE(run.all.find(row.report), std::string::npos) << run.all;
    }
}

// A shader that is not compiled stays current after its caught compile error, and draws fall back
// to the built-in shaders with their texture at stage 0: a red surface drawn then shows red.
TEST_F(ShaderRunner, DrawsUnderAShaderThatIsNotCompiledKeepTheirTexture)
{
    datafile::ShaderSpec stored = Spec("shStored", "", "");
    stored.vertexError = "vertex: unknown identifier";
    RunResult run = Run({stored}, [](VMAssembler& a) {
        Set(a, -1, "s", Result("surface_create", {D(4), D(4)}));
        Do(a, "surface_set_target", {V(-1, "s")});
        Do(a, "draw_clear", {D(0x0000FF)});
        Do(a, "surface_reset_target");
        Do(a, "draw_clear", {D(0x00FF00)});
        TryCatch(
            a, [](VMAssembler& b) { Do(b, "shader_set", {D(0)}); }, nullptr,
            [](VMAssembler& b) { Print(b, "T:caught {0}", {CaughtMessage()}); });
        Do(a, "draw_surface", {V(-1, "s"), D(0), D(0)});
        Print(a, "T:current {0} pixel {1}", {Result("shader_current", {}), Result("draw_getpixel", {D(1), D(1)})});
        Do(a, "shader_reset");
    });
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"T:caught vertex: unknown identifier", "T:current 0 pixel 255"})) << run.all;
}

// The lights reach a shader through the float-array writer: a shader that declares four
// directions where eight are uploaded hears "Array too large for shader" when it is selected,
// and still receives the four that fit.
TEST_F(ShaderRunner, LightsUploadedToATooSmallArrayRaiseTheArrayError)
{
    const char* ps =
        "in vec4 v_Colour;\n"
        "uniform vec4 ks_Lights_Direction[4];\n"
        "layout(location = 0) out vec4 out_Colour;\n"
        "void main() { out_Colour = ks_Lights_Direction[3] + v_Colour * 0.0; }\n";
    RunResult run = Run({Spec("shLights", kVS, ps)}, [](VMAssembler& a) {
        Do(a, "draw_clear", {D(0)});
        Do(a, "draw_light_define_direction", {D(3), D(-1), D(0), D(0), D(0xFFFFFF)});
        MakeFormat(a);
        Set(a, -1, "vb", Result("vertex_create_buffer", {}));
        Do(a, "vertex_begin", {V(-1, "vb"), V(-1, "fmt")});
        WriteQuad(a, 0, 0, 32, 32, 0xFFFFFF);
        Do(a, "vertex_end", {V(-1, "vb")});
        TryCatch(
            a, [](VMAssembler& b) { Do(b, "shader_set", {D(0)}); }, [](VMAssembler& b) { Print(b, "T:no error"); },
            [](VMAssembler& b) { Print(b, "T:caught {0}", {CaughtMessage()}); });
        Do(a, "vertex_submit", {V(-1, "vb"), D(4), D(-1)});
        Do(a, "shader_reset");
        Print(a, "T:pixel {0}", {Result("draw_getpixel", {D(4), D(4)})});
    });
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"T:caught shader_set_uniform_f_array: Array too large for shader", "T:pixel 255"}))
        << run.all;
}

// A uniform both stages declare is two uniforms: shader_get_uniform finds the vertex stage's and
// the write reaches only that one (whose alpha 1 keeps the positions), so the pixel stage's tint
// stays zero (fully transparent: the cleared green shows). A tint only the pixel stage declares
// is written there.
TEST_F(ShaderRunner, AUniformOfBothStagesIsWrittenInTheVertexStage)
{
    const char* vsTint =
        "in vec3 in_Position;\n"
        "in vec4 in_Colour;\n"
        "out vec4 v_Colour;\n"
        "uniform mat4 ks_Matrices[5];\n"
        "uniform vec4 u_Tint;\n"
        "void main() { gl_Position = ks_Matrices[KS_MATRIX_WORLD_VIEW_PROJECTION] * vec4(in_Position, u_Tint.a); v_Colour = in_Colour; }\n";
    for (bool both : {true, false}) {
        SCOPED_TRACE(both ? "declared in both stages" : "declared in the pixel stage");
        RunResult run = Run({Spec("shTint", both ? vsTint : kVS, kTintPS)}, [](VMAssembler& a) {
            Do(a, "draw_clear", {D(0x00FF00)});
            MakeFormat(a);
            Set(a, -1, "vb", Result("vertex_create_buffer", {}));
            Do(a, "vertex_begin", {V(-1, "vb"), V(-1, "fmt")});
            WriteQuad(a, 0, 0, 32, 32, 0xFFFFFF);
            Do(a, "vertex_end", {V(-1, "vb")});
            Do(a, "shader_set", {D(0)});
            Do(a, "shader_set_uniform_f", {Result("shader_get_uniform", {D(0), S("u_Tint")}), D(1), D(0), D(0), D(1)});
            Do(a, "vertex_submit", {V(-1, "vb"), D(4), D(-1)});
            Do(a, "shader_reset");
            Print(a, "T:pixel {0}", {Result("draw_getpixel", {D(4), D(4)})});
        });
        ASSERT_FALSE(run.child.timedOut) << run.all;
        EXPECT_EQ(run.lines, (std::vector<std::string>{both ? "T:pixel 65280" : "T:pixel 255"})) << run.all;
    }
}

// A SHDR table that claims more entries than its chunk holds still loads the entries inside it.
TEST_F(ShaderRunner, ATableLongerThanItsChunkLoadsTheEntriesInside)
{
    Game g;
    g.header.windowWidth = 32;
    g.header.windowHeight = 32;
    const datafile::ShaderSpec swap = Spec("shSwap", kVS, kSwapPS);
    g.extraChunks.push_back([swap](datafile::DataFileWriter& w) { datafile::ShaderChunk(w, {swap}).PatchU32(0, 1000000); });
    g.Object("obj", {{EV_STEP, 0, [](VMAssembler& a) {
                          Print(a, "T:compiled {0} name {1}", {Result("shader_is_compiled", {D(0)}), Result("shader_get_name", {D(0)})});
                          Do(a, "game_end");
                      }}});
    datafile::RoomSpec r;
    r.width = 32;
    r.height = 32;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "T:", {"-noerrors"});
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"T:compiled 1 name shSwap"})) << run.all;
}

// Draws what stage 1 holds at the texture's centre (the base texture of stage 0 is white).
const char* kStagePS =
    "in vec4 v_Colour;\n"
    "uniform sampler2D ks_BaseTexture;\n"
    "uniform sampler2D u_Stage;\n"
    "layout(location = 0) out vec4 out_Colour;\n"
    "void main() { out_Colour = texture(u_Stage, vec2(0.5)) * texture(ks_BaseTexture, vec2(0.5)) + v_Colour * 0.0; }\n";

TEST_F(ShaderRunner, ANumberBelowTheTextureTableClearsTheStage)
{
    // The left half draws with a red surface on stage 1, the right half after the stage was given
    // the value: a cleared stage samples the white texture.
    for (double value : {-1.0, -5.0, -1000.0}) {
        SCOPED_TRACE(value);
        RunResult run = Run({Spec("shStage", kVS, kStagePS)}, [value](VMAssembler& a) {
            Set(a, -1, "s", Result("surface_create", {D(4), D(4)}));
            Do(a, "surface_set_target", {V(-1, "s")});
            Do(a, "draw_clear", {D(0x0000FF)});
            Do(a, "surface_reset_target");
            Do(a, "draw_clear", {D(0)});
            MakeFormat(a);
            Set(a, -1, "vb", Result("vertex_create_buffer", {}));
            Do(a, "vertex_begin", {V(-1, "vb"), V(-1, "fmt")});
            WriteQuad(a, 0, 0, 16, 32, 0xFFFFFF);
            Do(a, "vertex_end", {V(-1, "vb")});
            Set(a, -1, "right", Result("vertex_create_buffer", {}));
            Do(a, "vertex_begin", {V(-1, "right"), V(-1, "fmt")});
            WriteQuad(a, 16, 0, 32, 32, 0xFFFFFF, "right");
            Do(a, "vertex_end", {V(-1, "right")});
            Do(a, "shader_set", {D(0)});
            Set(a, -1, "stage", Result("shader_get_sampler_index", {D(0), S("u_Stage")}));
            Do(a, "texture_set_stage", {V(-1, "stage"), Result("surface_get_texture", {V(-1, "s")})});
            Do(a, "vertex_submit", {V(-1, "vb"), D(4), D(-1)});
            Do(a, "texture_set_stage", {V(-1, "stage"), D(value)});
            Do(a, "vertex_submit", {V(-1, "right"), D(4), D(-1)});
            Do(a, "shader_reset");
            Print(a, "T:stage {0} pixels {1} {2}",
                  {V(-1, "stage"), Result("draw_getpixel", {D(4), D(4)}), Result("draw_getpixel", {D(24), D(20)})});
        });
        ASSERT_FALSE(run.child.timedOut) << run.all;
        EXPECT_EQ(run.lines, (std::vector<std::string>{"T:stage 1 pixels 255 16777215"})) << run.all;
    }
}

// A vertex buffer made from binary data holds storage of exactly the vertices asked for by
// count; one made from the whole used size takes at least 256 bytes.
TEST_F(ShaderRunner, AVertexBufferFromBinaryDataIsSizedByWhatItCopies)
{
    RunResult run = Run({}, [](VMAssembler& a) {
        MakeFormat(a);  // 12 bytes a vertex
        Set(a, -1, "bin", Result("buffer_create", {D(120), D(1), D(1)}));
        Do(a, "buffer_set_used_size", {V(-1, "bin"), D(120)});
        struct Row {
            double count;
        } rows[] = {{2}, {0}, {10}};
        for (const Row& row : rows) {
            Set(a, -1, "vb", Result("vertex_create_buffer_from_buffer_ext", {V(-1, "bin"), V(-1, "fmt"), D(0), D(row.count)}));
            Print(a, "T:ext {0} size {1}", {Result("vertex_get_number", {V(-1, "vb")}), Result("vertex_get_buffer_size", {V(-1, "vb")})});
        }
        Set(a, -1, "small", Result("buffer_create", {D(24), D(1), D(1)}));
        Do(a, "buffer_set_used_size", {V(-1, "small"), D(24)});
        Set(a, -1, "vb", Result("vertex_create_buffer_from_buffer", {V(-1, "small"), V(-1, "fmt")}));
        Print(a, "T:all {0} size {1}", {Result("vertex_get_number", {V(-1, "vb")}), Result("vertex_get_buffer_size", {V(-1, "vb")})});
    });
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"T:ext 2 size 24", "T:ext 0 size 0", "T:ext 10 size 120", "T:all 2 size 256"}))
        << run.all;
}

// Writes one vertex of the 12-byte format (x, y as floats, then the colour word) into a binary
// buffer at vertex index i.
void PokeVertex(VMAssembler& a, const std::string& buffer, int i, double x, double y, double colour)
{
    Do(a, "buffer_poke", {V(-1, buffer), D(i * 12), D(8), D(x)});
    Do(a, "buffer_poke", {V(-1, buffer), D(i * 12 + 4), D(8), D(y)});
    Do(a, "buffer_poke", {V(-1, buffer), D(i * 12 + 8), D(5), D(colour)});
}

// In release mode vertex_submit and vertex_freeze check nothing a script hands them: a format
// the built-in shaders cannot draw, a primitive type outside 1-6 (drawn as points), a buffer
// never ended, a frozen buffer as a fan and a deleted format raise nothing and leave the game
// running.
TEST_F(ShaderRunner, ReleaseModeSubmitAndFreezeRaiseNothing)
{
    RunResult run = Run({}, [](VMAssembler& a) {
        MakeFormat(a);
        Do(a, "vertex_format_begin");
        Do(a, "vertex_format_add_position");
        Set(a, -1, "posOnly", Result("vertex_format_end", {}));
        Set(a, -1, "pt", Result("vertex_create_buffer", {}));
        Do(a, "vertex_begin", {V(-1, "pt"), V(-1, "fmt")});
        Do(a, "vertex_position", {V(-1, "pt"), D(4.5), D(4.5)});
        Do(a, "vertex_colour", {V(-1, "pt"), D(0x0000FF), D(1)});
        Do(a, "vertex_end", {V(-1, "pt")});
        Set(a, -1, "bare", Result("vertex_create_buffer", {}));
        Do(a, "vertex_begin", {V(-1, "bare"), V(-1, "posOnly")});
        Do(a, "vertex_position", {V(-1, "bare"), D(4.5), D(4.5)});
        Do(a, "vertex_end", {V(-1, "bare")});
        Set(a, -1, "open", Result("vertex_create_buffer", {}));
        Do(a, "vertex_begin", {V(-1, "open"), V(-1, "fmt")});
        Do(a, "ksl_release_mode", {D(1)});
        Do(a, "vertex_position", {V(-1, "open"), D(4.5), D(4.5)});
        Do(a, "vertex_colour", {V(-1, "open"), D(0x00FF00), D(1)});
        for (double type : {7.0, 0.0, -1.0}) {
            Do(a, "draw_clear", {D(0)});
            Do(a, "vertex_submit", {V(-1, "pt"), D(type), D(-1)});
            Print(a, "T:type {0} pixel {1}", {D(type), Result("draw_getpixel", {D(4), D(4)})});
        }
        Do(a, "vertex_submit", {V(-1, "bare"), D(1), D(-1)});
        Do(a, "vertex_submit", {V(-1, "open"), D(1), D(-1)});
        Print(a, "T:freeze open {0} number {1}", {Result("vertex_freeze", {V(-1, "open")}), Result("vertex_get_number", {V(-1, "open")})});
        Do(a, "vertex_submit", {V(-1, "open"), D(1), D(-1)});
        Print(a, "T:freeze pt {0}", {Result("vertex_freeze", {V(-1, "pt")})});
        Do(a, "vertex_submit", {V(-1, "pt"), D(6), D(-1)});
        Do(a, "draw_clear", {D(0)});
        Do(a, "vertex_submit", {V(-1, "pt"), D(9), D(-1)});
        Print(a, "T:frozen type 9 pixel {0}", {Result("draw_getpixel", {D(4), D(4)})});
        Do(a, "vertex_format_delete", {V(-1, "posOnly")});
        Do(a, "vertex_submit", {V(-1, "bare"), D(1), D(-1)});
        Print(a, "T:done");
    });
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"T:type 7 pixel 255", "T:type 0 pixel 255", "T:type -1 pixel 0",
                                                   "T:freeze open 0 number 1", "T:freeze pt 0", "T:frozen type 9 pixel 255",
                                                   "T:done"}))
        << run.all;
    EXPECT_EQ(run.child.exitCode, 0) << run.all;
}

// A triangle list too large for one batch goes in chunks; the first and the last whole triangle of a
// 20,000-vertex buffer (the first and the second chunk) both reach the screen.
TEST_F(ShaderRunner, ASplitSubmitDrawsEveryChunk)
{
    RunResult run = Run({}, [](VMAssembler& a) {
        Do(a, "draw_clear", {D(0)});
        MakeFormat(a);
        Set(a, -1, "bin", Result("buffer_create", {D(20000 * 12), D(1), D(1)}));
        Do(a, "buffer_fill", {V(-1, "bin"), D(0), D(1), D(0), D(20000 * 12)});
        PokeVertex(a, "bin", 0, 0, 0, 0xFF0000FF);
        PokeVertex(a, "bin", 1, 16, 0, 0xFF0000FF);
        PokeVertex(a, "bin", 2, 0, 16, 0xFF0000FF);
        PokeVertex(a, "bin", 19995, 16, 16, 0xFF00FF00);
        PokeVertex(a, "bin", 19996, 32, 16, 0xFF00FF00);
        PokeVertex(a, "bin", 19997, 32, 32, 0xFF00FF00);
        Set(a, -1, "vb", Result("vertex_create_buffer_from_buffer_ext", {V(-1, "bin"), V(-1, "fmt"), D(0), D(20000)}));
        Do(a, "vertex_submit", {V(-1, "vb"), D(4), D(-1)});
        Print(a, "T:number {0} pixels {1} {2}",
              {Result("vertex_get_number", {V(-1, "vb")}), Result("draw_getpixel", {D(4), D(4)}), Result("draw_getpixel", {D(28), D(20)})});
    });
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"T:number 20000 pixels 255 65280"})) << run.all;
}

TEST_F(ShaderRunner, BinaryBuffersCopyToAndFromSurfaces)
{
    RunResult run = Run({}, [](VMAssembler& a) {
        Set(a, -1, "s", Result("surface_create", {D(4), D(4)}));
        Do(a, "surface_set_target", {V(-1, "s")});
        Do(a, "draw_clear", {D(0x0000FF)});
        Do(a, "surface_reset_target");
        Set(a, -1, "b", Result("buffer_create", {D(64), D(0), D(1)}));
        Do(a, "buffer_get_surface", {V(-1, "b"), V(-1, "s"), D(0)});
        Print(a, "T:read {0} {1}", {Result("buffer_peek", {V(-1, "b"), D(0), D(5)}), Result("buffer_peek", {V(-1, "b"), D(60), D(5)})});
        Do(a, "buffer_poke", {V(-1, "b"), D(0), D(5), D(4294901760.0)});  // opaque blue
        Do(a, "buffer_set_surface", {V(-1, "b"), V(-1, "s"), D(0)});
        Print(a, "T:written {0} {1}", {Result("surface_getpixel", {V(-1, "s"), D(0), D(0)}), Result("surface_getpixel", {V(-1, "s"), D(1), D(0)})});
    });
    ASSERT_FALSE(run.child.timedOut) << run.all;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"T:read 4278190335 4278190335", "T:written 16711680 255"})) << run.all;
}

}  // namespace
