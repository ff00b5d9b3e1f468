// The graphics built-ins' registration table (see Function_Graphics.h).
#include "Files/Function/Function_Graphics.h"

#include <cstring>
#include <set>
#include <string>
#include <unordered_map>

#include "Files/Code/RValue.h"
#include "Files/Function/Function_Graphics_Internal.h"
#include "Files/Graphics/Graphics_Gif.h"
#include "Platform/Console.h"

void Builtin_NoOp(RValue&, CInstance*, CInstance*, int, RValue*) {}
// Writes a real 0 into the result, where Builtin_NoOp leaves the result as it came in. The table
// uses this one for getters such as window_get_sizeable, whose caller expects a number, and for a
// few setters that report 0, such as display_set_ui_visibility.
void Builtin_ReturnZero(RValue& result, CInstance*, CInstance*, int, RValue*) { RValue_AssignReal(&result, 0); }
// Gives the same constant 0 as Builtin_ReturnZero but is a function of its own, so
// display_get_orientation can change without touching the other names that share
// Builtin_ReturnZero.
void Builtin_GetOrientation(RValue& result, CInstance*, CInstance*, int, RValue*) { RValue_AssignReal(&result, 0); }

namespace {

// Names whose family has not supplied its function yet: the call does nothing (the result stays
// undefined) and says so once per name on the debug console.
void F_NotAvailable(RValue&, CInstance*, CInstance*, int, RValue*)
{
    // Lives for the whole run, so a name called in every frame is reported on its first call only.
    // The set holds its own copies of the names and does not depend on how long the entry's text
    // lives.
    static std::set<std::string> told;
    // One function stands in for many names, so the name can't be known from the code that runs;
    // it is read from the entry of the built-in being called. With no current entry, or an entry
    // without a name, "?" is used, and all such calls together give one message.
    const char* name = CurrentBuiltinEntry && CurrentBuiltinEntry->name ? CurrentBuiltinEntry->name : "?";
    // The second member of insert's result is true only when the name was not in the set yet, so
    // the test and the marking are one step.
    if (told.insert(name).second) DebugConsole.Output("%s: not available in this build\n", name);
}

// One row of the registration table. Rows are constant data, so whatever is supplied at run time
// goes into the map behind Supplied and the rows stay as written.
struct Entry {
    // The exact, case-sensitive script name, and also the key under which a function is supplied.
    // The color and colour spellings are separate rows and are looked up separately.
    const char* name;
    BuiltinFunctionPtr function;  // null: supplied through Graphics_SetBuiltin
    // The argument count handed unchanged to Function_Add and shown by Graphics_BuiltinTable.
    // surface_create is the one row with -1; the other rows hold zero or more.
    int argc;
};

// The order is the contract with compiled scripts: never insert, remove or reorder entries.
// draw_roundrect_ext, draw_roundrect_colour_ext (both spellings) and display_reset read more
// arguments than they are registered with (7 of 5, 9 of 7, 2 of 1).
const Entry kTable[] = {
    {"display_get_width", F_DisplayGetWidth, 0},
    {"display_get_height", F_DisplayGetHeight, 0},
    {"display_get_frequency", F_DisplayGetFrequency, 0},
    {"display_get_orientation", Builtin_GetOrientation, 0},
    {"display_reset", F_DisplayReset, 1},
    {"display_mouse_get_x", F_DisplayMouseGetX, 0},
    {"display_mouse_get_y", F_DisplayMouseGetY, 0},
    {"display_mouse_set", F_DisplayMouseSet, 2},
    {"draw_enable_drawevent", F_DrawEnableDrawEvent, 1},
    {"display_set_windows_alternate_sync", Builtin_ReturnZero, 1},
    {"display_set_ui_visibility", Builtin_ReturnZero, 1},
    {"display_set_timing_method", F_DisplaySetTimingMethod, 1},
    {"display_get_timing_method", F_DisplayGetTimingMethod, 0},
    {"display_set_sleep_margin", F_DisplaySetSleepMargin, 1},
    {"display_get_sleep_margin", F_DisplayGetSleepMargin, 0},
    {"window_set_visible", Builtin_NoOp, 1},
    {"window_get_visible", F_WindowGetVisible, 0},
    {"window_set_fullscreen", F_WindowSetFullscreen, 1},
    {"window_get_fullscreen", F_WindowGetFullscreen, 0},
    {"window_set_showicons", Builtin_NoOp, 1},
    {"window_get_showicons", Builtin_ReturnZero, 0},
    {"window_set_stayontop", Builtin_NoOp, 1},
    {"window_get_stayontop", Builtin_ReturnZero, 0},
    {"window_set_sizeable", Builtin_NoOp, 1},
    {"window_get_sizeable", Builtin_ReturnZero, 0},
    {"window_set_showborder", F_WindowSetShowBorder, 1},
    {"window_get_showborder", F_WindowGetShowBorder, 0},
    {"window_set_caption", F_WindowSetCaption, 1},
    {"window_get_caption", F_WindowGetCaption, 0},
    {"window_set_cursor", F_WindowSetCursor, 1},
    {"window_get_cursor", F_WindowGetCursor, 0},
    {"window_set_color", F_WindowSetColour, 1},
    {"window_set_colour", F_WindowSetColour, 1},
    {"window_get_color", F_WindowGetColour, 0},
    {"window_get_colour", F_WindowGetColour, 0},
    {"window_set_min_width", F_WindowSetMinWidth, 1},
    {"window_set_max_width", F_WindowSetMaxWidth, 1},
    {"window_set_min_height", F_WindowSetMinHeight, 1},
    {"window_set_max_height", F_WindowSetMaxHeight, 1},
    {"window_set_position", F_WindowSetPosition, 2},
    {"window_set_size", F_WindowSetSize, 2},
    {"window_set_rectangle", F_WindowSetRectangle, 4},
    {"window_center", F_WindowCenter, 0},
    {"window_default", Builtin_NoOp, 0},
    {"window_get_x", F_WindowGetX, 0},
    {"window_get_y", F_WindowGetY, 0},
    {"window_get_width", F_WindowGetWidth, 0},
    {"window_get_height", F_WindowGetHeight, 0},
    {"window_get_visible_rects", F_WindowGetVisibleRects, 4},
    {"window_mouse_get_x", F_WindowMouseGetX, 0},
    {"window_mouse_get_y", F_WindowMouseGetY, 0},
    {"window_mouse_set", F_WindowMouseSet, 2},
    {"window_view_mouse_get_x", F_WindowViewMouseGetX, 1},
    {"window_view_mouse_get_y", F_WindowViewMouseGetY, 1},
    {"window_view_mouse_set", Builtin_NoOp, 3},
    {"window_views_mouse_get_x", F_WindowViewsMouseGetX, 0},
    {"window_views_mouse_get_y", F_WindowViewsMouseGetY, 0},
    {"window_views_mouse_set", Builtin_NoOp, 2},
    {"screen_save", F_ScreenSave, 1},
    {"screen_save_part", F_ScreenSavePart, 5},
    {"draw_getpixel", F_DrawGetPixel, 2},
    {"draw_getpixel_ext", F_DrawGetPixelExt, 2},
    {"draw_set_color", F_DrawSetColour, 1},
    {"draw_set_colour", F_DrawSetColour, 1},
    {"draw_set_alpha", F_DrawSetAlpha, 1},
    {"draw_get_color", F_DrawGetColour, 0},
    {"draw_get_colour", F_DrawGetColour, 0},
    {"draw_get_alpha", F_DrawGetAlpha, 0},
    {"make_color_rgb", F_MakeColourRGB, 3},
    {"make_colour_rgb", F_MakeColourRGB, 3},
    {"make_color_hsv", F_MakeColourHSV, 3},
    {"make_colour_hsv", F_MakeColourHSV, 3},
    {"color_get_red", F_ColourGetRed, 1},
    {"colour_get_red", F_ColourGetRed, 1},
    {"color_get_green", F_ColourGetGreen, 1},
    {"colour_get_green", F_ColourGetGreen, 1},
    {"color_get_blue", F_ColourGetBlue, 1},
    {"colour_get_blue", F_ColourGetBlue, 1},
    {"color_get_hue", F_ColourGetHue, 1},
    {"colour_get_hue", F_ColourGetHue, 1},
    {"color_get_saturation", F_ColourGetSaturation, 1},
    {"colour_get_saturation", F_ColourGetSaturation, 1},
    {"color_get_value", F_ColourGetValue, 1},
    {"colour_get_value", F_ColourGetValue, 1},
    {"merge_color", F_MergeColour, 3},
    {"merge_colour", F_MergeColour, 3},
    {"draw_clear", F_DrawClear, 1},
    {"draw_clear_alpha", F_DrawClearAlpha, 2},
    {"draw_point", F_DrawPoint, 2},
    {"draw_line", F_DrawLine, 4},
    {"draw_line_width", F_DrawLineWidth, 5},
    {"draw_rectangle", F_DrawRectangle, 5},
    {"draw_roundrect", F_DrawRoundRect, 5},
    {"draw_roundrect_ext", F_DrawRoundRectExt, 5},
    {"draw_triangle", F_DrawTriangle, 7},
    {"draw_circle", F_DrawCircle, 4},
    {"draw_ellipse", F_DrawEllipse, 5},
    {"draw_arrow", F_DrawArrow, 5},
    {"draw_button", F_DrawButton, 5},
    {"draw_healthbar", F_DrawHealthbar, 11},
    {"draw_path", F_DrawPath, 4},
    {"draw_point_color", F_DrawPointColour, 3},
    {"draw_point_colour", F_DrawPointColour, 3},
    {"draw_line_color", F_DrawLineColour, 6},
    {"draw_line_colour", F_DrawLineColour, 6},
    {"draw_line_width_color", F_DrawLineWidthColour, 7},
    {"draw_line_width_colour", F_DrawLineWidthColour, 7},
    {"draw_rectangle_color", F_DrawRectangleColour, 9},
    {"draw_rectangle_colour", F_DrawRectangleColour, 9},
    {"draw_roundrect_color", F_DrawRoundRectColour, 7},
    {"draw_roundrect_colour", F_DrawRoundRectColour, 7},
    {"draw_roundrect_color_ext", F_DrawRoundRectColourExt, 7},
    {"draw_roundrect_colour_ext", F_DrawRoundRectColourExt, 7},
    {"draw_triangle_color", F_DrawTriangleColour, 10},
    {"draw_triangle_colour", F_DrawTriangleColour, 10},
    {"draw_circle_color", F_DrawCircleColour, 6},
    {"draw_circle_colour", F_DrawCircleColour, 6},
    {"draw_ellipse_color", F_DrawEllipseColour, 7},
    {"draw_ellipse_colour", F_DrawEllipseColour, 7},
    {"draw_get_circle_precision", F_DrawGetCirclePrecision, 0},
    {"draw_set_circle_precision", F_DrawSetCirclePrecision, 1},
    {"draw_primitive_begin", F_DrawPrimitiveBegin, 1},
    {"draw_primitive_begin_texture", F_DrawPrimitiveBeginTexture, 2},
    {"draw_primitive_end", F_DrawPrimitiveEnd, 0},
    {"draw_vertex", F_DrawVertex, 2},
    {"draw_vertex_color", F_DrawVertexColour, 4},
    {"draw_vertex_colour", F_DrawVertexColour, 4},
    {"draw_vertex_texture", F_DrawVertexTexture, 4},
    {"draw_vertex_texture_color", F_DrawVertexTextureColour, 6},
    {"draw_vertex_texture_colour", F_DrawVertexTextureColour, 6},
    {"sprite_get_uvs", F_SpriteGetUVs, 2},
    {"font_get_uvs", nullptr, 2},
    {"font_get_info", nullptr, 1},
    {"font_cache_glyph", nullptr, 2},
    {"sprite_get_texture", F_SpriteGetTexture, 2},
    {"sprite_get_info", nullptr, 1},
    {"font_get_texture", nullptr, 1},
    {"font_enable_sdf", nullptr, 2},
    {"font_get_sdf_enabled", nullptr, 1},
    {"font_sdf_spread", nullptr, 2},
    {"font_get_sdf_spread", nullptr, 1},
    {"texture_get_width", F_TextureGetWidth, 1},
    {"texture_get_height", F_TextureGetHeight, 1},
    {"texture_preload", F_TexturePreload, 1},
    {"texture_set_priority", F_TextureSetPriority, 2},
    {"texture_global_scale", F_TextureGlobalScale, 1},
    {"texture_get_uvs", F_TextureGetUVs, 1},
    {"draw_get_font", F_DrawGetFont, 0},
    {"draw_set_font", F_DrawSetFont, 1},
    {"draw_get_halign", F_DrawGetHAlign, 0},
    {"draw_set_halign", F_DrawSetHAlign, 1},
    {"draw_get_valign", F_DrawGetVAlign, 0},
    {"draw_set_valign", F_DrawSetVAlign, 1},
    {"string_width", F_StringWidth, 1},
    {"string_height", F_StringHeight, 1},
    {"string_width_ext", F_StringWidthExt, 3},
    {"string_height_ext", F_StringHeightExt, 3},
    {"draw_text", F_DrawText, 3},
    {"draw_text_ext", F_DrawTextExt, 5},
    {"draw_text_transformed", F_DrawTextTransformed, 6},
    {"draw_text_ext_transformed", F_DrawTextExtTransformed, 8},
    {"draw_text_color", F_DrawTextColour, 8},
    {"draw_text_colour", F_DrawTextColour, 8},
    {"draw_text_transformed_color", F_DrawTextTransformedColour, 11},
    {"draw_text_transformed_colour", F_DrawTextTransformedColour, 11},
    {"draw_text_ext_color", F_DrawTextExtColour, 10},
    {"draw_text_ext_colour", F_DrawTextExtColour, 10},
    {"draw_text_ext_transformed_color", F_DrawTextExtTransformedColour, 13},
    {"draw_text_ext_transformed_colour", F_DrawTextExtTransformedColour, 13},
    {"draw_self", F_DrawSelf, 0},
    {"draw_sprite", F_DrawSprite, 4},
    {"draw_sprite_ext", F_DrawSpriteExt, 9},
    {"draw_sprite_pos", F_DrawSpritePos, 11},
    {"draw_sprite_stretched", F_DrawSpriteStretched, 6},
    {"draw_sprite_stretched_ext", F_DrawSpriteStretchedExt, 8},
    {"draw_sprite_part", F_DrawSpritePart, 8},
    {"draw_sprite_part_ext", F_DrawSpritePartExt, 12},
    {"draw_sprite_general", F_DrawSpriteGeneral, 16},
    {"draw_sprite_tiled", F_DrawSpriteTiled, 4},
    {"draw_sprite_tiled_ext", F_DrawSpriteTiledExt, 8},
    {"shader_enable_corner_id", F_ShaderEnableCornerId, 1},
    {"surface_create", F_SurfaceCreate, -1},
    {"surface_create_ext", F_SurfaceCreateExt, 3},
    {"surface_format_is_supported", F_SurfaceFormatIsSupported, 1},
    {"surface_get_format", F_SurfaceGetFormat, 1},
    {"surface_resize", F_SurfaceResize, 3},
    {"surface_free", F_SurfaceFree, 1},
    {"surface_exists", F_SurfaceExists, 1},
    {"surface_get_width", F_SurfaceGetWidth, 1},
    {"surface_get_height", F_SurfaceGetHeight, 1},
    {"surface_get_texture", F_SurfaceGetTexture, 1},
    {"surface_get_target", F_SurfaceGetTarget, 0},
    {"surface_set_target", F_SurfaceSetTarget, 1},
    {"surface_get_target_ext", F_SurfaceGetTargetExt, 1},
    {"surface_set_target_ext", F_SurfaceSetTargetExt, 2},
    {"surface_reset_target", F_SurfaceResetTarget, 0},
    {"surface_depth_disable", F_SurfaceDepthDisable, 1},
    {"surface_get_depth_disable", F_SurfaceGetDepthDisable, 0},
    {"draw_surface", F_DrawSurface, 3},
    {"draw_surface_ext", F_DrawSurfaceExt, 8},
    {"draw_surface_stretched", F_DrawSurfaceStretched, 5},
    {"draw_surface_stretched_ext", F_DrawSurfaceStretchedExt, 7},
    {"draw_surface_part", F_DrawSurfacePart, 7},
    {"draw_surface_part_ext", F_DrawSurfacePartExt, 11},
    {"draw_surface_general", F_DrawSurfaceGeneral, 15},
    {"draw_surface_tiled", F_DrawSurfaceTiled, 3},
    {"draw_surface_tiled_ext", F_DrawSurfaceTiledExt, 7},
    {"surface_save", F_SurfaceSave, 2},
    {"surface_save_part", F_SurfaceSavePart, 6},
    {"surface_getpixel", F_SurfaceGetPixel, 3},
    {"surface_getpixel_ext", F_SurfaceGetPixelExt, 3},
    {"surface_copy", F_SurfaceCopy, 4},
    {"surface_copy_part", F_SurfaceCopyPart, 8},
    {"skeleton_animation_set", nullptr, 1},
    {"skeleton_animation_get", nullptr, 0},
    {"skeleton_animation_mix", nullptr, 3},
    {"skeleton_animation_set_ext", nullptr, 2},
    {"skeleton_animation_get_ext", nullptr, 1},
    {"skeleton_animation_get_duration", nullptr, 1},
    {"skeleton_animation_get_frames", nullptr, 1},
    {"skeleton_animation_clear", nullptr, 1},
    {"skeleton_skin_set", nullptr, 2},
    {"skeleton_skin_get", nullptr, 2},
    {"skeleton_skin_create", nullptr, 2},
    {"skeleton_attachment_set", nullptr, 2},
    {"skeleton_attachment_get", nullptr, 2},
    {"skeleton_attachment_create", nullptr, 8},
    {"skeleton_attachment_create_colour", nullptr, 10},
    {"skeleton_attachment_create_color", nullptr, 10},
    {"skeleton_attachment_replace", nullptr, 8},
    {"skeleton_attachment_replace_colour", nullptr, 10},
    {"skeleton_attachment_replace_color", nullptr, 10},
    {"skeleton_attachment_destroy", nullptr, 1},
    {"skeleton_attachment_exists", nullptr, 1},
    {"skeleton_collision_draw_set", nullptr, 1},
    {"skeleton_bone_data_get", nullptr, 2},
    {"skeleton_bone_data_set", nullptr, 2},
    {"skeleton_bone_state_get", nullptr, 2},
    {"skeleton_bone_state_set", nullptr, 2},
    {"draw_skeleton", nullptr, 11},
    {"draw_skeleton_time", nullptr, 11},
    {"draw_skeleton_instance", nullptr, 4},
    {"draw_skeleton_collision", nullptr, 9},
    {"draw_enable_skeleton_blendmodes", F_DrawEnableSkeletonBlendModes, 1},
    {"draw_get_enable_skeleton_blendmodes", F_DrawGetEnableSkeletonBlendModes, 0},
    {"skeleton_animation_list", nullptr, 2},
    {"skeleton_skin_list", nullptr, 2},
    {"skeleton_bone_list", nullptr, 2},
    {"skeleton_slot_list", nullptr, 2},
    {"skeleton_slot_data", nullptr, 2},
    {"skeleton_slot_data_instance", nullptr, 1},
    {"skeleton_slot_colour_set", nullptr, 3},
    {"skeleton_slot_color_set", nullptr, 3},
    {"skeleton_slot_colour_get", nullptr, 1},
    {"skeleton_slot_color_get", nullptr, 1},
    {"skeleton_slot_alpha_get", nullptr, 1},
    {"skeleton_animation_get_frame", nullptr, 1},
    {"skeleton_animation_set_frame", nullptr, 2},
    {"skeleton_animation_is_looping", nullptr, 1},
    {"skeleton_animation_is_finished", nullptr, 1},
    {"skeleton_animation_get_position", nullptr, 1},
    {"skeleton_animation_set_position", nullptr, 2},
    {"skeleton_animation_get_event_frames", nullptr, 2},
    {"skeleton_get_minmax", nullptr, 0},
    {"skeleton_get_num_bounds", nullptr, 0},
    {"skeleton_get_bounds", nullptr, 1},
    {"skeleton_find_slot", nullptr, 3},
    {"draw_enable_swf_aa", F_DrawEnableSwfAA, 1},
    {"draw_set_swf_aa_level", F_DrawSetSwfAALevel, 1},
    {"draw_get_swf_aa_level", F_DrawGetSwfAALevel, 0},
};
// Counted from the array itself, so the size of the public copy and the loop that fills it follow
// the table without a second number to maintain.
constexpr int kCount = static_cast<int>(sizeof kTable / sizeof kTable[0]);
// Stops the build when a row is lost or added by accident. It checks the number only: two swapped
// rows, or one row removed and another added, still give 270 and pass, so the order has to be
// checked by eye.
static_assert(kCount == 270, "the graphics table has 270 entries");

// Builds the list that Graphics_BuiltinTable gives out: row i here is row i of kTable without its
// function pointer. It shows neither which functions were supplied nor which names still lack one.
const GraphicsBuiltinEntry* PublicTable()
{
    // Static storage keeps the returned pointer valid for the whole run; the caller must not free
    // it. The names point at the same string literals as kTable and are not copied.
    static GraphicsBuiltinEntry entries[kCount];
    static bool filled = false;
    // The rows of kTable never change, so one filling on the first call is enough and later calls
    // return the same array.
    if (!filled) {
        for (int i = 0; i < kCount; ++i) entries[i] = GraphicsBuiltinEntry{kTable[i].name, kTable[i].argc};
        filled = true;
    }
    return entries;
}

// The functions handed in by other subsystems, by script name. Only Graphics_SetBuiltin writes
// here, and it refuses null functions and names outside the table, so each key matches a row of
// kTable.
std::unordered_map<std::string, BuiltinFunctionPtr>& Supplied()
{
    // Created on first use, so a subsystem may supply a function before Graphics_RegisterBuiltins
    // has run, even while other global objects are still being set up.
    static std::unordered_map<std::string, BuiltinFunctionPtr> map;
    return map;
}

// Tells whether a name has a row in kTable, whether or not that row carries a function. The name
// must not be null, since strcmp reads it; Graphics_SetBuiltin tests for that first.
bool InTable(const char* name)
{
    // A plain walk over at most 270 rows. It runs once for each supplied function and not when
    // scripts call a built-in, so no index is kept.
    for (const Entry& e : kTable)
        if (std::strcmp(e.name, name) == 0) return true;
    return false;
}

}  // namespace

// Walks the table from top to bottom and registers each row under its name, so the order of the
// Function_Add calls is the order of the rows. A name without a function is registered too:
// skipping it would move up the names that follow.
void Graphics_RegisterBuiltins()
{
    // Bound by reference, so the map is not copied; the loop only reads it.
    const auto& supplied = Supplied();
    for (const Entry& e : kTable) {
        BuiltinFunctionPtr fn = e.function;
        // A supplied function wins even where the row has its own: one supplied for draw_text, for
        // example, is registered in place of F_DrawText. Without an entry in the map the row's
        // function stays, which may be null.
        if (auto it = supplied.find(e.name); it != supplied.end() && it->second) fn = it->second;
        // The last fallback: font_get_uvs, whose row holds null, gets F_NotAvailable when nothing
        // was supplied, but keeps its place and its argument count of 2.
        Function_Add(e.name, fn ? fn : F_NotAvailable, e.argc);
    }
    // The GIF built-ins are registered with the miscellaneous ones (for data of major version 2
    // and above); this supplies their functions.
    Gif_InstallBuiltins();
}

// Supplies or overrides the function behind a name of the graphics table and returns whether it
// was accepted. The argument count stays that of the row. A second call for the same name replaces
// the first function.
bool Graphics_SetBuiltin(const char* name, BuiltinFunctionPtr function)
{
    // The null tests come before InTable, which needs a real string. Because a null function is
    // refused, a supplied function can be replaced by another but not withdrawn. A name outside
    // the table returns false and changes nothing.
    if (!name || !function || !InTable(name)) return false;
    // Kept for a registration that is still to come, or for one that runs again; without it
    // Graphics_RegisterBuiltins would fall back to the row's own function.
    Supplied()[name] = function;
    // Covers the other order of calls, where the name was registered earlier and the map is no
    // longer read for it. The result does not depend on this call: true means that the name is in
    // the table and the function was stored.
    Function_Replace(name, function);
    return true;
}

// Gives read access to the names and argument counts in registration order. The pointer is the
// same on each call.
const GraphicsBuiltinEntry* Graphics_BuiltinTable(int* count)
{
    // The count is optional: a caller that passes null still gets the table.
    if (count) *count = kCount;
    return PublicTable();
}
