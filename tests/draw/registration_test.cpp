// The graphics registration table: 270 entries in their fixed order with their argument counts,
// aliases sharing one function, the do-nothing built-ins, functions supplied by other families,
// and the table kept whole through the runner's registration of every group.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Run/GameData.h"
#include "Files/Runner/Runner.h"
#include "Files/Runner/Runner_Wiring.h"
#include "draw_fixture.h"
#include "tests/support/ChildProcess.h"

namespace {

// The registration order and argument counts (draw_roundrect_ext, both spellings of
// draw_roundrect_colour_ext and display_reset read more arguments than they are registered with).
const char* const kExpected =
    "display_get_width 0; display_get_height 0; display_get_frequency 0; display_get_orientation 0; "
    "display_reset 1; display_mouse_get_x 0; display_mouse_get_y 0; display_mouse_set 2; "
    "draw_enable_drawevent 1; display_set_windows_alternate_sync 1; display_set_ui_visibility 1; "
    "display_set_timing_method 1; display_get_timing_method 0; display_set_sleep_margin 1; "
    "display_get_sleep_margin 0; window_set_visible 1; window_get_visible 0; window_set_fullscreen 1; "
    "window_get_fullscreen 0; window_set_showicons 1; window_get_showicons 0; window_set_stayontop 1; "
    "window_get_stayontop 0; window_set_sizeable 1; window_get_sizeable 0; window_set_showborder 1; "
    "window_get_showborder 0; window_set_caption 1; window_get_caption 0; window_set_cursor 1; "
    "window_get_cursor 0; window_set_color 1; window_set_colour 1; window_get_color 0; "
    "window_get_colour 0; window_set_min_width 1; window_set_max_width 1; window_set_min_height 1; "
    "window_set_max_height 1; window_set_position 2; window_set_size 2; window_set_rectangle 4; "
    "window_center 0; window_default 0; window_get_x 0; window_get_y 0; window_get_width 0; "
    "window_get_height 0; window_get_visible_rects 4; window_mouse_get_x 0; window_mouse_get_y 0; "
    "window_mouse_set 2; window_view_mouse_get_x 1; window_view_mouse_get_y 1; window_view_mouse_set 3; "
    "window_views_mouse_get_x 0; window_views_mouse_get_y 0; window_views_mouse_set 2; screen_save 1; "
    "screen_save_part 5; draw_getpixel 2; draw_getpixel_ext 2; draw_set_color 1; draw_set_colour 1; "
    "draw_set_alpha 1; draw_get_color 0; draw_get_colour 0; draw_get_alpha 0; make_color_rgb 3; "
    "make_colour_rgb 3; make_color_hsv 3; make_colour_hsv 3; color_get_red 1; colour_get_red 1; "
    "color_get_green 1; colour_get_green 1; color_get_blue 1; colour_get_blue 1; color_get_hue 1; "
    "colour_get_hue 1; color_get_saturation 1; colour_get_saturation 1; color_get_value 1; "
    "colour_get_value 1; merge_color 3; merge_colour 3; draw_clear 1; draw_clear_alpha 2; draw_point 2; "
    "draw_line 4; draw_line_width 5; draw_rectangle 5; draw_roundrect 5; draw_roundrect_ext 5; "
    "draw_triangle 7; draw_circle 4; draw_ellipse 5; draw_arrow 5; draw_button 5; draw_healthbar 11; "
    "draw_path 4; draw_point_color 3; draw_point_colour 3; draw_line_color 6; draw_line_colour 6; "
    "draw_line_width_color 7; draw_line_width_colour 7; draw_rectangle_color 9; draw_rectangle_colour 9; "
    "draw_roundrect_color 7; draw_roundrect_colour 7; draw_roundrect_color_ext 7; "
    "draw_roundrect_colour_ext 7; draw_triangle_color 10; draw_triangle_colour 10; draw_circle_color 6; "
    "draw_circle_colour 6; draw_ellipse_color 7; draw_ellipse_colour 7; draw_get_circle_precision 0; "
    "draw_set_circle_precision 1; draw_primitive_begin 1; draw_primitive_begin_texture 2; "
    "draw_primitive_end 0; draw_vertex 2; draw_vertex_color 4; draw_vertex_colour 4; "
    "draw_vertex_texture 4; draw_vertex_texture_color 6; draw_vertex_texture_colour 6; sprite_get_uvs 2; "
    "font_get_uvs 2; font_get_info 1; font_cache_glyph 2; sprite_get_texture 2; sprite_get_info 1; "
    "font_get_texture 1; font_enable_sdf 2; font_get_sdf_enabled 1; font_sdf_spread 2; "
    "font_get_sdf_spread 1; texture_get_width 1; texture_get_height 1; texture_preload 1; "
    "texture_set_priority 2; texture_global_scale 1; texture_get_uvs 1; draw_get_font 0; "
    "draw_set_font 1; draw_get_halign 0; draw_set_halign 1; draw_get_valign 0; draw_set_valign 1; "
    "string_width 1; string_height 1; string_width_ext 3; string_height_ext 3; draw_text 3; "
    "draw_text_ext 5; draw_text_transformed 6; draw_text_ext_transformed 8; draw_text_color 8; "
    "draw_text_colour 8; draw_text_transformed_color 11; draw_text_transformed_colour 11; "
    "draw_text_ext_color 10; draw_text_ext_colour 10; draw_text_ext_transformed_color 13; "
    "draw_text_ext_transformed_colour 13; draw_self 0; draw_sprite 4; draw_sprite_ext 9; "
    "draw_sprite_pos 11; draw_sprite_stretched 6; draw_sprite_stretched_ext 8; draw_sprite_part 8; "
    "draw_sprite_part_ext 12; draw_sprite_general 16; draw_sprite_tiled 4; draw_sprite_tiled_ext 8; "
    "shader_enable_corner_id 1; surface_create -1; surface_create_ext 3; surface_format_is_supported 1; "
    "surface_get_format 1; surface_resize 3; surface_free 1; surface_exists 1; surface_get_width 1; "
    "surface_get_height 1; surface_get_texture 1; surface_get_target 0; surface_set_target 1; "
    "surface_get_target_ext 1; surface_set_target_ext 2; surface_reset_target 0; "
    "surface_depth_disable 1; surface_get_depth_disable 0; draw_surface 3; draw_surface_ext 8; "
    "draw_surface_stretched 5; draw_surface_stretched_ext 7; draw_surface_part 7; "
    "draw_surface_part_ext 11; draw_surface_general 15; draw_surface_tiled 3; draw_surface_tiled_ext 7; "
    "surface_save 2; surface_save_part 6; surface_getpixel 3; surface_getpixel_ext 3; surface_copy 4; "
    "surface_copy_part 8; skeleton_animation_set 1; skeleton_animation_get 0; skeleton_animation_mix 3; "
    "skeleton_animation_set_ext 2; skeleton_animation_get_ext 1; skeleton_animation_get_duration 1; "
    "skeleton_animation_get_frames 1; skeleton_animation_clear 1; skeleton_skin_set 2; "
    "skeleton_skin_get 2; skeleton_skin_create 2; skeleton_attachment_set 2; skeleton_attachment_get 2; "
    "skeleton_attachment_create 8; skeleton_attachment_create_colour 10; "
    "skeleton_attachment_create_color 10; skeleton_attachment_replace 8; "
    "skeleton_attachment_replace_colour 10; skeleton_attachment_replace_color 10; "
    "skeleton_attachment_destroy 1; skeleton_attachment_exists 1; skeleton_collision_draw_set 1; "
    "skeleton_bone_data_get 2; skeleton_bone_data_set 2; skeleton_bone_state_get 2; "
    "skeleton_bone_state_set 2; draw_skeleton 11; draw_skeleton_time 11; draw_skeleton_instance 4; "
    "draw_skeleton_collision 9; draw_enable_skeleton_blendmodes 1; "
    "draw_get_enable_skeleton_blendmodes 0; skeleton_animation_list 2; skeleton_skin_list 2; "
    "skeleton_bone_list 2; skeleton_slot_list 2; skeleton_slot_data 2; skeleton_slot_data_instance 1; "
    "skeleton_slot_colour_set 3; skeleton_slot_color_set 3; skeleton_slot_colour_get 1; "
    "skeleton_slot_color_get 1; skeleton_slot_alpha_get 1; skeleton_animation_get_frame 1; "
    "skeleton_animation_set_frame 2; skeleton_animation_is_looping 1; skeleton_animation_is_finished 1; "
    "skeleton_animation_get_position 1; skeleton_animation_set_position 2; "
    "skeleton_animation_get_event_frames 2; skeleton_get_minmax 0; skeleton_get_num_bounds 0; "
    "skeleton_get_bounds 1; skeleton_find_slot 3; draw_enable_swf_aa 1; draw_set_swf_aa_level 1; "
    "draw_get_swf_aa_level 0; ";

// Turns kExpected into pairs of name and argument count, in table order. Items end at a semicolon,
// and the stream extraction skips the blank after it, so " surface_create -1" becomes the name
// surface_create with the count -1.
std::vector<std::pair<std::string, int>> Expected()
{
    std::vector<std::pair<std::string, int>> out;
    std::stringstream in(kExpected);
    std::string item;
    while (std::getline(in, item, ';')) {
        std::stringstream one(item);
        std::string name;
        int argc = 0;
        // An item without both a name and a number is dropped. That is how the blank after the
        // final semicolon disappears, and a mistyped entry goes the same way, which then shows in
        // the check for 270 entries.
        if (one >> name >> argc) out.emplace_back(name, argc);
    }
    return out;
}

int Id(const char* name)
{
    // Starts at -1, a value no entry has, so callers can test for a negative id to learn that a
    // name was not registered.
    int id = -1;
    Function_Find(name, &id);
    return id;
}

// Adds nothing to the fixture; it gives these tests a suite name of their own while the base class
// registers the graphics built-ins and collects errors and console text.
class Registration : public drawtest::DrawTest {};

TEST_F(Registration, TableHoldsTheEntriesInOrderWithTheirCounts)
{
    const auto want = Expected();
    // Both sizes are checked fatally before the loop, because it indexes the expected list and the
    // function table with the same i.
    ASSERT_EQ(want.size(), 270u);
    ASSERT_EQ(Function_Count(), 270);
    for (int i = 0; i < 270; ++i) {
        const char* name = nullptr;
        BuiltinFunctionPtr fn = nullptr;
        // -1 is a real count here, that of surface_create, so the start value is one that appears
        // nowhere in the table. An entry that left argc unwritten would then fail the comparison.
        int argc = -99;
        Function_GetEntry(i, &name, &fn, &argc);
        ASSERT_NE(name, nullptr);
        // The expected name is a std::string, so this compares the text and not two pointers.
        EXPECT_EQ(name, want[i].first) << "entry " << i;
        EXPECT_EQ(argc, want[i].second) << name;
        // Names whose function has not been supplied also need a function behind them, the one
        // that reports them as not available when called.
        EXPECT_NE(fn, nullptr) << name;
    }
    EXPECT_EQ(Id("draw_get_swf_aa_level"), 269);
    // The two spellings are separate, neighbouring entries that share one function pointer. Which
    // spelling comes first differs along the table: draw_set_color precedes draw_set_colour, but
    // skeleton_slot_colour_set precedes skeleton_slot_color_set. The offset of + 1 therefore
    // belongs to this pair and cannot be carried over to others.
    EXPECT_EQ(Id("draw_set_colour"), Id("draw_set_color") + 1);
    EXPECT_EQ(Function_Entry(Id("draw_set_colour"))->function, Function_Entry(Id("draw_set_color"))->function);
    EXPECT_EQ(Function_Entry(Id("merge_colour"))->function, Function_Entry(Id("merge_color"))->function);
}

TEST_F(Registration, DoNothingBuiltinsOfOtherPlatforms)
{
    for (const char* name : {"window_set_visible", "window_set_showicons", "window_default", "window_view_mouse_set"}) {
        // Three arguments are passed whatever the registered count, which is 0 for window_default
        // and 3 for window_view_mouse_set. These functions ignore what they are given and leave
        // the result undefined.
        const drawtest::Arg r = Call(name, {1, 2, 3});
        EXPECT_EQ(RValue_Kind(&r.v), VALUE_UNDEFINED) << name;
    }
    // These answer the number 0 instead of undefined. The name does not tell which kind a built-in
    // is: display_set_ui_visibility is a setter and still belongs here.
    for (const char* name : {"display_set_ui_visibility", "window_get_showicons", "window_get_stayontop", "window_get_sizeable",
                             "display_get_orientation"}) {
        const drawtest::Arg r = Call(name, {1});
        // The kind is checked along with the value, so an undefined result cannot pass for a 0.
        EXPECT_EQ(RValue_Kind(&r.v), VALUE_REAL) << name;
        EXPECT_EQ(RValue_GetReal(&r.v), 0) << name;
    }
    // The odd one out among the window queries: it answers 1, even though window_set_visible does
    // nothing.
    const drawtest::Arg visible = Call("window_get_visible");
    EXPECT_EQ(RValue_GetReal(&visible.v), 1);
}

// Used below for skeleton_get_minmax, whatever its name says. It answers 42, which neither the
// undefined result of an unsupplied name nor a do-nothing 0 could be mistaken for.
void FakeDrawText(RValue& result, CInstance*, CInstance*, int, RValue*) { RValue_AssignReal(&result, 42); }

TEST_F(Registration, OtherFamiliesSupplyTheirFunctionsWithoutMovingEntries)
{
    // A name no family supplies in this build (the text drawer is linked in, so draw_text is).
    const int id = Id("skeleton_get_minmax");
    ASSERT_GE(id, 0);
    // Until supplied, the name answers nothing and says so once.
    const drawtest::Arg before = Call("skeleton_get_minmax", {});
    EXPECT_EQ(RValue_Kind(&before.v), VALUE_UNDEFINED);
    // A second call with its result dropped, made to show that the console line is not repeated.
    Call("skeleton_get_minmax", {});
    EXPECT_NE(console.find("skeleton_get_minmax: not available"), std::string::npos);
    // The first and the last occurrence are at the same place, so the line was printed exactly
    // once. The check before it is needed too, because with no line at all both searches would
    // return npos and compare equal.
    EXPECT_EQ(console.find("skeleton_get_minmax: not available"), console.rfind("skeleton_get_minmax: not available"));

    // Supplying a function replaces the pointer inside the existing entry, so the id found earlier
    // must still hold afterwards. A name outside the graphics table is refused with false and adds
    // no entry.
    EXPECT_TRUE(Graphics_SetBuiltin("skeleton_get_minmax", FakeDrawText));
    EXPECT_FALSE(Graphics_SetBuiltin("not_a_graphics_builtin", FakeDrawText));
    EXPECT_EQ(Id("skeleton_get_minmax"), id);
    const drawtest::Arg after = Call("skeleton_get_minmax", {});
    EXPECT_EQ(RValue_GetReal(&after.v), 42);
    // A later registration (a restart) keeps the supplied function.
    Function_Clear();
    // Clearing empties the function table, so the supplied function has to be remembered outside
    // it and put back by this call. The id matches again because the graphics entries are once
    // more the first ones registered.
    Graphics_RegisterBuiltins();
    EXPECT_EQ(Id("skeleton_get_minmax"), id);
    EXPECT_EQ(Function_Entry(id)->function, &FakeDrawText);
}

// The runner registers every group; the graphics table must come through whole and contiguous
// (no earlier group may hold one of its names, or the duplicate pass would drop the graphics entry).
TEST(GraphicsTableInRunner, StaysContiguousAfterEveryGroup)
{
    const std::string dir = MakeTempDir("zk_draw_reg_");
    setenv("XDG_DATA_HOME", dir.c_str(), 1);
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    // The function table is shared by the whole process, so entries of earlier tests are removed
    // before the runner fills it.
    Function_Clear();
    g_GameHeader = GameHeader();
    g_GameHeader.gameName = "DrawRegistration";
    // Set before the groups are registered, because the major version decides whether the GIF
    // built-ins checked below are included.
    g_GameHeader.major = 2;
    // Installing makes the groups known to the runner and the next call registers them, so the
    // order of the two matters.
    Runner_InstallBuiltinGroups();
    Runner_RegisterFunctions();
    const auto want = Expected();
    // Other groups may register before graphics, so the table need not start at 0 here and
    // positions are measured from its first name. The check that follows is fatal because without
    // that name the comparisons would have no base.
    const int first = Id(want[0].first.c_str());
    ASSERT_GE(first, 0);
    // Entry i must sit at first + i: display_get_height at first + 1, draw_get_swf_aa_level at
    // first + 269. If one name were taken by an earlier group, its lookup would land there and the
    // entries after the gap would be one too low, so a single clash shows up as a long run of
    // failures starting at the culprit.
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(Id(want[i].first.c_str()), first + static_cast<int>(i)) << want[i].first;
    // The GIF built-ins come with the miscellaneous group for major version 2.
    for (const char* gif : {"gif_open", "gif_add_surface", "gif_save", "gif_save_buffer"}) EXPECT_GE(Id(gif), 0) << gif;
    // The built-ins of other platforms, in every group, share the two do-nothing functions, and
    // Zelk_GetCPUDetails is display_get_orientation's own function.
    auto fn = [](const char* name) {
        const int id = Id(name);
        // A missing name gives a null pointer, so the comparison below fails with that name in its
        // message and the table is not indexed with a negative id.
        return id >= 0 ? Function_Entry(id)->function : nullptr;
    };
    // Function pointers are compared, which is stricter than calling the built-ins: two different
    // functions that both leave the result undefined would look alike from a script.
    for (const char* name : {"window_set_visible", "window_set_showicons", "window_set_stayontop", "window_set_sizeable", "window_default",
                             "window_view_mouse_set", "window_views_mouse_set"})
        EXPECT_EQ(fn(name), &Builtin_NoOp) << name;
    // The list mixes graphics names with names from other groups, such as sprite_set_cache_size
    // and os_check_permission, which are absent from kExpected. That is why this check needs the
    // runner's full registration and cannot be made in the fixture tests above.
    for (const char* name :
         {"display_set_windows_alternate_sync", "display_set_ui_visibility", "window_get_showicons", "window_get_stayontop",
          "window_get_sizeable", "sprite_set_cache_size", "sprite_set_cache_size_ext", "font_set_cache_size", "sprite_get_tpe",
          "push_local_notification", "achievement_login", "achievement_login_status", "clickable_set_style", "Zelk_GetPlatform",
          "os_check_permission", "winphone_tile_cycle_images", "winphone_tile_small_background_image", "extension_stubfunc_real"})
        EXPECT_EQ(fn(name), &Builtin_ReturnZero) << name;
    // A call to display_get_orientation answers 0 just as the do-nothing built-ins do, so
    // comparing the pointer is what tells its own function apart from Builtin_ReturnZero.
    EXPECT_EQ(fn("display_get_orientation"), &Builtin_GetOrientation);
    EXPECT_EQ(fn("Zelk_GetCPUDetails"), &Builtin_GetOrientation);
    // The table and the game header are globals, so both are put back to empty for whichever test
    // runs next in this process.
    Function_Clear();
    g_GameHeader = GameHeader();
    RemoveTree(dir);
}

}  // namespace
