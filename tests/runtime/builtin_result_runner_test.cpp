// Built-ins that give no result leave the caller's result undefined, in a running game: each is
// called once with valid arguments and the kind of what it returned is printed. The table lists
// registered built-ins that give no result, from every subsystem's built-in table, beside
// setters that answer with a preset number.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/RunnerGame.h"

using namespace rungame;

namespace {

class BuiltinResultRunner : public RunnerTestBase {
protected:
    BuiltinResultRunner() : RunnerTestBase("zk_runtime_builtinresult_") {}
};

struct Row {
    const char* name;
    std::vector<Push> args;
    const char* kind;  // typeof of the result
};

Push Self(const char* name) { return V(-1, name); }

std::vector<Row> Rows()
{
    const char* U = "undefined";
    const char* N = "number";
    Push m = Self("m");
    return {
        // Matrices and lights.
        {"matrix_set", {D(2), m}, U},
        {"matrix_stack_push", {}, U},
        {"matrix_stack_set", {m}, U},
        {"matrix_stack_pop", {}, U},
        {"matrix_stack_clear", {}, U},
        {"draw_light_define_direction", {D(0), D(0), D(0), D(1), D(16777215)}, U},
        {"draw_light_define_point", {D(1), D(0), D(0), D(0), D(10), D(255)}, U},
        {"draw_light_enable", {D(0), D(1)}, U},
        {"draw_light_define_ambient", {D(0)}, U},
        {"draw_set_lighting", {D(0)}, U},
        // Views and cameras: the camera built-ins answer -1 except camera_set_default.
        {"view_set_camera", {D(0), Self("cam")}, U},
        {"view_set_visible", {D(0), D(1)}, U},
        {"view_set_xport", {D(0), D(0)}, U},
        {"view_set_yport", {D(0), D(0)}, U},
        {"view_set_wport", {D(0), D(16)}, U},
        {"view_set_hport", {D(0), D(16)}, U},
        {"view_set_surface_id", {D(0), D(-1)}, U},
        {"camera_set_default", {Self("cam")}, U},
        {"camera_set_view_pos", {Self("cam"), D(0), D(0)}, N},
        // Arrays.
        {"array_set", {Self("arr"), D(0), D(5)}, U},
        {"array_push", {Self("arr"), D(4)}, U},
        {"array_insert", {Self("arr"), D(0), D(9)}, U},
        {"array_delete", {Self("arr"), D(0), D(1)}, U},
        {"array_resize", {Self("arr2"), D(3)}, U},
        {"array_copy", {Self("arr2"), D(0), Self("arr"), D(0), D(2)}, U},
        {"array_sort", {Self("arr"), Result("bool", {D(1)})}, U},
        {"array_shuffle_ext", {Self("arr")}, U},
        // Files and ini files.
        {"file_text_write_string", {Self("tf"), S("a")}, U},
        {"file_text_writeln", {Self("tf")}, U},
        {"file_text_write_real", {Self("tf"), D(1)}, U},
        {"file_text_close", {Self("tf")}, U},
        {"file_bin_write_byte", {Self("bf"), D(7)}, U},
        {"file_bin_seek", {Self("bf"), D(0)}, U},
        {"file_bin_rewrite", {Self("bf")}, U},
        {"file_bin_close", {Self("bf")}, U},
        {"ini_open", {S("probe.ini")}, U},
        {"ini_write_string", {S("s"), S("k"), S("v")}, U},
        {"ini_write_real", {S("s"), S("r"), D(1)}, U},
        {"ini_key_delete", {S("s"), S("k")}, U},
        {"ini_section_delete", {S("s")}, U},
        // Structs and the network layer's settings.
        {"struct_set_from_hash", {Self("st"), Result("variable_get_hash", {S("k")}), D(1)}, U},
        {"http_set_request_crossorigin", {S("anonymous")}, U},
        // Setters whose result is a preset number.
        {"animcurve_destroy", {Self("curve")}, N},
        {"gpu_set_cullmode", {D(0)}, N},
        {"draw_flush", {}, N},
        {"texture_debug_messages", {D(0)}, N},
    };
}

TEST_F(BuiltinResultRunner, BuiltinsWithoutAResultLeaveItUndefined)
{
    const std::vector<Row> rows = Rows();
    Game g;
    OneInstanceGame(g, [&](VMAssembler& a) {
        Set(a, -1, "m", Result("matrix_build_identity", {}));
        Set(a, -1, "cam", Result("camera_create", {}));
        Set(a, -1, "arr", Result("@@NewKSLArray@@", {D(3), D(1), D(2)}));
        Set(a, -1, "arr2", Result("@@NewKSLArray@@", {D(0), D(0)}));
        Set(a, -1, "tf", Result("file_text_open_write", {S("probe.txt")}));
        Set(a, -1, "bf", Result("file_bin_open", {S("probe.bin"), D(1)}));
        Set(a, -1, "st", Result("@@NewObject@@", {}));
        Set(a, -1, "curve", Result("animcurve_create", {}));
        for (const Row& r : rows) Print(a, std::string("R:") + r.name + " {0}", {Result("@@typeof@@", {Result(r.name, r.args)})});
        Do(a, "ini_close");
    });
    RunResult run = RunGame(g, dir, "R:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    std::vector<std::string> want;
    for (const Row& r : rows) want.push_back(std::string("R:") + r.name + " " + r.kind);
    EXPECT_EQ(run.lines, want) << run.all;
}

}  // namespace
