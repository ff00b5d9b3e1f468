// The graphics built-ins' registration: one table of 270 entries in a fixed order (the order
// gives every entry its id, which compiled scripts resolve by name), the do-nothing built-ins of
// other platforms, and the hook through which the sprite, font, text, surface and skeleton
// families supply the functions behind their names in the table.
#pragma once

#include "Files/Code/Code_Function.h"

// Registers the 270 entries at the end of the built-in table (the runner's "Graphic" group).
void Graphics_RegisterBuiltins();

// Supplies the function behind a name of the table (draw_sprite, draw_text, surface_create,
// skeleton_animation_set, ...). May be called before or after the registration: later passes
// register it, and an entry already in the table is replaced in place (its id stays). Names
// outside the table are ignored; false then.
bool Graphics_SetBuiltin(const char* name, BuiltinFunctionPtr function);

// The entries in registration order (tests and tools).
struct GraphicsBuiltinEntry {
    const char* name;
    int argc;
};
const GraphicsBuiltinEntry* Graphics_BuiltinTable(int* count);

// The shared do-nothing built-ins: the result stays as the caller preset it, or becomes 0.
void Builtin_NoOp(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void Builtin_ReturnZero(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// display_get_orientation (also registered elsewhere under another name): always 0.
void Builtin_GetOrientation(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
