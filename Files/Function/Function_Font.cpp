// Font built-ins: the font table's queries, fonts added from font files and sprites, replacing
// and deleting fonts. Also the text drawing, measuring and text-state built-ins and the
// distance-field switches in a least form, registered only where the graphics registration has
// not already entered them.
#include "Files/Function/Function_Font.h"

#include <cstring>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Function/Function_GraphicsArray.h"
#include "Files/Graphics/DrawServices.h"
#include "Files/Graphics/Graphics_Font.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureLoad.h"
#include "Platform/Console.h"

namespace {

// Answers script calls about fonts and text: a handler reads its typed arguments from the argument
// array, calls the font table or the text drawer, and writes the outcome into the result value r.
// The handlers share one signature, so that a single function table can hold them.
// Function_Font_Register binds script names to handlers in three ways: outright, into the graphics
// table's slot, or only where the name is still free, so the registrations it yields to have to
// run before it. The current font and the alignments are not passed with a draw call; they live in
// the text state, which the draw_set_* handlers change.
bool SpriteExists(int32_t sprite) { return g_pfnSpriteExists && g_pfnSpriteExists(sprite); }

void Real(RValue& r, double v) { RValue_FromReal(&r, v); }

// ---- queries -------------------------------------------------------------------------------------

void F_FontExists(RValue& r, CInstance*, CInstance*, int argc, RValue* args) { Real(r, Font_Exists(Arg_GetInt32(argc, args, 0)) ? 1 : 0); }

// Passes the index straight to Font_GetName without looking the font up here, so the answer for a
// missing font is whatever that function gives.
void F_FontGetName(RValue& r, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_AssignString(&r, Font_GetName(Arg_GetInt32(argc, args, 0)));
}

// Reads the name stored in the font object, where F_FontGetName asks the table by index; the two
// script functions can therefore give different texts for one font.
void F_FontGetFontName(RValue& r, CInstance*, CInstance*, int argc, RValue* args)
{
    // A missing font gives a string that holds no text at all, not the empty text.
    CFontKS* f = Font_Get(Arg_GetInt32(argc, args, 0));
    RValue_AssignString(&r, f ? f->name.c_str() : nullptr);
}

// A missing font answers 0 and raises no error, as do the bold and italic queries; a script that
// must tell the cases apart has to ask font_exists first.
void F_FontGetSize(RValue& r, CInstance*, CInstance*, int argc, RValue* args)
{
    CFontKS* f = Font_Get(Arg_GetInt32(argc, args, 0));
    Real(r, f ? f->GetSize() : 0.0);
}

// The condition groups as (f && f->IsBold()) ? 1 : 0, so IsBold is not called on a missing font,
// which then reads as not bold.
void F_FontGetBold(RValue& r, CInstance*, CInstance*, int argc, RValue* args)
{
    CFontKS* f = Font_Get(Arg_GetInt32(argc, args, 0));
    Real(r, f && f->IsBold() ? 1 : 0);
}

void F_FontGetItalic(RValue& r, CInstance*, CInstance*, int argc, RValue* args)
{
    CFontKS* f = Font_Get(Arg_GetInt32(argc, args, 0));
    Real(r, f && f->IsItalic() ? 1 : 0);
}

// A missing font gives -1 here and in F_FontGetLast, not 0, since 0 could be a character code.
void F_FontGetFirst(RValue& r, CInstance*, CInstance*, int argc, RValue* args)
{
    CFontKS* f = Font_Get(Arg_GetInt32(argc, args, 0));
    Real(r, f ? f->first : -1);
}

// The first character is a plain field, but the last one is worked out by the font's GetLast.
void F_FontGetLast(RValue& r, CInstance*, CInstance*, int argc, RValue* args)
{
    CFontKS* f = Font_Get(Arg_GetInt32(argc, args, 0));
    Real(r, f ? f->GetLast() : -1);
}

// The setting takes no font index: it is one shared switch, kept behind Font_SetAddAntiAlias and
// read back by F_FontAddGetEnableAA.
void F_FontAddEnableAA(RValue& r, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_AssignUndefined(&r);
    Font_SetAddAntiAlias(Arg_GetBool(argc, args, 0));
}

void F_FontAddGetEnableAA(RValue& r, CInstance*, CInstance*, int, RValue*) { Real(r, Font_GetAddAntiAlias() ? 1 : 0); }

// ---- adding, replacing, deleting -------------------------------------------------------------------

void F_FontAdd(RValue& r, CInstance*, CInstance*, int argc, RValue* args)
{
    // The arguments are read from the last to the first, one statement each, which fixes the
    // order; written inside the call below, C++ would leave the order of evaluation open.
    const int32_t last = Arg_GetInt32(argc, args, 5);
    const int32_t first = Arg_GetInt32(argc, args, 4);
    const bool italic = Arg_GetBool(argc, args, 3);
    const bool bold = Arg_GetBool(argc, args, 2);
    const float size = Arg_GetFloat(argc, args, 1);
    // The name is copied into a local string, so the pointer handed to Font_AddFile stays valid
    // for the whole call.
    const std::string name = Arg_GetString(argc, args, 0);
    Real(r, Font_AddFile(name.c_str(), size, bold, italic, first, last));
}

// The result is whatever Font_AddSprite returns, or -1 for a missing sprite. The sprite is checked
// before the font table is touched, so a bad index adds nothing.
void F_FontAddSprite(RValue& r, CInstance*, CInstance*, int argc, RValue* args)
{
    const int32_t sprite = Arg_GetInt32(argc, args, 0);
    if (!SpriteExists(sprite)) {
        Runtime_Error("Trying to create font from non-existing sprite.");
        // The result is set after the error as well, so that -1 is in place if Runtime_Error
        // returns.
        Real(r, -1);
        return;
    }
    // Argument 1 is the first character, argument 2 the proportional switch and argument 3 the
    // separation, the same three that ReplaceSprite reads one place further on.
    Real(r, Font_AddSprite(sprite, Arg_GetInt32(argc, args, 1), Arg_GetBool(argc, args, 2), Arg_GetInt32(argc, args, 3)));
}

// Differs from F_FontAddSprite in argument 1 alone: a text that maps characters to the sprite's
// frames takes the place of the first character's number.
void F_FontAddSpriteExt(RValue& r, CInstance*, CInstance*, int argc, RValue* args)
{
    const int32_t sprite = Arg_GetInt32(argc, args, 0);
    if (!SpriteExists(sprite)) {
        Runtime_Error("Trying to create font from non-existing sprite.");
        Real(r, -1);
        return;
    }
    const std::string map = Arg_GetString(argc, args, 1);
    Real(r, Font_AddSpriteExt(sprite, map.c_str(), Arg_GetBool(argc, args, 2), Arg_GetInt32(argc, args, 3)));
}

// font_replace_sprite(font, sprite, first or map, proportional, separation).
void ReplaceSprite(RValue& r, int argc, RValue* args, bool ext)
{
    const int32_t font = Arg_GetInt32(argc, args, 0);
    const int32_t sprite = Arg_GetInt32(argc, args, 1);
    if (!Font_Exists(font)) Runtime_Error("Trying to replace non-existing font.");
    // A missing sprite ends the call with 0 before either replace function runs, so the font keeps
    // its present glyphs.
    if (!SpriteExists(sprite)) {
        Runtime_Error("Trying to replace font from non-existing sprite.");
        Real(r, 0);
        return;
    }
    // Separation and the proportional switch sit at the same places in both script functions, so
    // they are read once here, ahead of the branch.
    const int32_t separation = Arg_GetInt32(argc, args, 4);
    const bool proportional = Arg_GetBool(argc, args, 3);
    bool done;
    // Only argument 2 changes meaning: a character map as text for the ext form, the number of the
    // first character otherwise. Reading it inside the branch keeps it from being converted to the
    // wrong type.
    if (ext) {
        const std::string map = Arg_GetString(argc, args, 2);
        done = Font_ReplaceSpriteExt(font, sprite, map.c_str(), proportional, separation);
    } else {
        done = Font_ReplaceSprite(font, sprite, Arg_GetInt32(argc, args, 2), proportional, separation);
    }
    Real(r, done ? 1 : 0);
}

// The function table needs handlers of the common signature, so these two thin wrappers do nothing
// but fix the ext switch of ReplaceSprite.
void F_FontReplaceSprite(RValue& r, CInstance*, CInstance*, int argc, RValue* args) { ReplaceSprite(r, argc, args, false); }
void F_FontReplaceSpriteExt(RValue& r, CInstance*, CInstance*, int argc, RValue* args) { ReplaceSprite(r, argc, args, true); }

// A missing font gives an error and 0. For an existing one the result is 1 or 0 by what
// Font_Delete reports, so 0 alone does not tell whether the font was there.
void F_FontDelete(RValue& r, CInstance*, CInstance*, int argc, RValue* args)
{
    const int32_t font = Arg_GetInt32(argc, args, 0);
    if (!Font_Exists(font)) {
        Runtime_Error("Trying to delete non-existing font.");
        Real(r, 0);
        return;
    }
    Real(r, Font_Delete(font) ? 1 : 0);
}

// ---- distance-field switches ---------------------------------------------------------------------

void F_FontEnableSDF(RValue& r, CInstance*, CInstance*, int argc, RValue* args)
{
    // The result is set before the checks, so each early return below already leaves undefined
    // behind.
    RValue_AssignUndefined(&r);
    CFontKS* f = Font_Get(Arg_GetInt32(argc, args, 0));
    if (!f) {
        Runtime_Error("font_enable_sdf() - font not found");
        return;
    }
    // The switch is limited to FreeType fonts, which the message describes as those added with
    // font_add(); fonts made from sprites or of another kind are turned away with an error and
    // stay unchanged.
    if (!f->IsFreeType()) {
        Runtime_Error("font_enable_sdf() - SDF rendering mode can only be dynamically enabled\\disabled for freetype fonts added using font_add()");
        return;
    }
    f->SetSDFEnabled(Arg_GetBool(argc, args, 1));
}

// Reading needs no FreeType check, unlike switching: a font of another kind simply reports its
// present state. For a missing font the error is raised and r stays as the caller passed it.
void F_FontGetSDFEnabled(RValue& r, CInstance*, CInstance*, int argc, RValue* args)
{
    CFontKS* f = Font_Get(Arg_GetInt32(argc, args, 0));
    if (!f) {
        Runtime_Error("font_get_sdf_enabled() - font not found");
        return;
    }
    Real(r, f->GetSDFEnabled() ? 1 : 0);
}

// Three checks run in turn: the font exists, it is a FreeType font, and the spread is in range.
// The value is stored only after all three, so a refused call keeps the old spread.
void F_FontSDFSpread(RValue& r, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_AssignUndefined(&r);
    CFontKS* f = Font_Get(Arg_GetInt32(argc, args, 0));
    if (!f) {
        Runtime_Error("font_sdf_spread() - font not found");
        return;
    }
    if (!f->IsFreeType()) {
        Runtime_Error("font_sdf_spread() - SDF spread value can only be changed for freetype fonts added using font_add()");
        return;
    }
    const int32_t spread = Arg_GetInt32(argc, args, 1);
    // Both ends are allowed: 2 and 32 pass, 1 and 33 do not. A value out of range is only written
    // to the console, while a wrong font is a run-time error.
    if (spread < 2 || spread > 32) {
        ErrorConsole.Output("font_sdf_spread() - specified spread value %d out of range (must be between %d and %d)\n", spread, 2, 32);
        return;
    }
    f->SetSDFSpread(spread);
}

void F_FontGetSDFSpread(RValue& r, CInstance*, CInstance*, int argc, RValue* args)
{
    CFontKS* f = Font_Get(Arg_GetInt32(argc, args, 0));
    if (!f) {
        Runtime_Error("font_get_sdf_spread() - font not found");
        return;
    }
    // The field is read directly for a font of any kind, so this also answers for fonts whose
    // spread F_FontSDFSpread would refuse to change.
    Real(r, f->sdfSpread);
}

// ---- the font's texture ---------------------------------------------------------------------------

// A texture value: the registered texture-page entry, or the own texture's id without one.
void F_FontGetTexture(RValue& r, CInstance*, CInstance*, int argc, RValue* args)
{
    CFontKS* f = Font_Get(Arg_GetInt32(argc, args, 0));
    if (!f) {
        Runtime_Error("trying to get texture from non-existing font");
        return;
    }
    // The font's own texture id is the fallback; it is replaced below when the font has a
    // texture-page entry.
    int64_t value = f->textureId;
    if (f->entry) {
        // The entry is registered before its address leaves this function, because the script gets
        // the bare pointer as its texture value.
        TPE_Register(f->entry);
        value = static_cast<int64_t>(reinterpret_cast<intptr_t>(f->entry));
    }
    RValue_AssignInt64(&r, value);
    // The kind is changed after the assignment, which sets up the value as an int64: the bits stay
    // the same and only the tag says pointer. In the other order the assignment would write over
    // the tag.
    r.kind = VALUE_PTR;
}

// Gives an array of four reals in the order left, top, right, bottom, as fractions of the texture
// page.
void F_FontGetUVs(RValue& r, CInstance*, CInstance*, int argc, RValue* args)
{
    CFontKS* f = Font_Get(Arg_GetInt32(argc, args, 0));
    if (!f) {
        Runtime_Error("trying to get texture from non-existing font");
        return;
    }
    // The whole texture, 0 to 1 on both axes, is the answer for a font without a texture-page
    // entry or whose page is not found.
    double uv[4] = {0, 0, 1, 1};
    if (const TPE* e = f->entry)
        if (const CTexturePage* page = Texture_Get(TPE_TextureId(e), true, false, false, true)) {
            // The factors turn pixels into fractions of the page. With texelWidth 1/512, an entry
            // at x 128 with cropWidth 256 gives 128/512 = 0.25 for the left and 384/512 = 0.75 for
            // the right.
            const float rw = page->texelWidth, rh = page->texelHeight;
            uv[0] = e->x * rw;
            uv[1] = e->y * rh;
            uv[2] = (e->x + e->cropWidth) * rw;
            uv[3] = (e->y + e->cropHeight) * rh;
        }
    RValue_MakeRealArray(&r, 4, uv);
}

// ---- text drawing and the text state (least forms) -------------------------------------------------

std::string Text(int argc, RValue* args, int n) { return Arg_GetString(argc, args, n); }

// The plain form is the ext form with -1 in both places where F_DrawTextExt passes its arguments 3
// and 4.
void F_DrawText(RValue& r, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_AssignUndefined(&r);
    Text_Draw(Arg_GetFloat(argc, args, 0), Arg_GetFloat(argc, args, 1), Text(argc, args, 2).c_str(), -1, -1);
}

void F_DrawTextExt(RValue& r, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_AssignUndefined(&r);
    Text_Draw(Arg_GetFloat(argc, args, 0), Arg_GetFloat(argc, args, 1), Text(argc, args, 2).c_str(), Arg_GetInt32(argc, args, 3),
              Arg_GetInt32(argc, args, 4));
}

// Arguments 3 to 6 are the four colours and 7 is the closing float. The cast from int32 to uint32
// keeps the bits, so -1 arrives as 0xFFFFFFFF.
void F_DrawTextColour(RValue& r, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_AssignUndefined(&r);
    Text_DrawColour(Arg_GetFloat(argc, args, 0), Arg_GetFloat(argc, args, 1), Text(argc, args, 2).c_str(), -1, -1,
                    static_cast<uint32_t>(Arg_GetInt32(argc, args, 3)), static_cast<uint32_t>(Arg_GetInt32(argc, args, 4)),
                    static_cast<uint32_t>(Arg_GetInt32(argc, args, 5)), static_cast<uint32_t>(Arg_GetInt32(argc, args, 6)),
                    Arg_GetFloat(argc, args, 7));
}

// Two more numbers follow the text here, so the colours move from arguments 3 to 6 up to 5 to 8,
// and the float from 7 to 9.
void F_DrawTextExtColour(RValue& r, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_AssignUndefined(&r);
    Text_DrawColour(Arg_GetFloat(argc, args, 0), Arg_GetFloat(argc, args, 1), Text(argc, args, 2).c_str(), Arg_GetInt32(argc, args, 3),
                    Arg_GetInt32(argc, args, 4), static_cast<uint32_t>(Arg_GetInt32(argc, args, 5)),
                    static_cast<uint32_t>(Arg_GetInt32(argc, args, 6)), static_cast<uint32_t>(Arg_GetInt32(argc, args, 7)),
                    static_cast<uint32_t>(Arg_GetInt32(argc, args, 8)), Arg_GetFloat(argc, args, 9));
}

// Arguments 3, 4 and 5 go on as floats after the two fixed -1 values; nothing limits them here.
void F_DrawTextTransformed(RValue& r, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_AssignUndefined(&r);
    Text_DrawTransformed(Arg_GetFloat(argc, args, 0), Arg_GetFloat(argc, args, 1), Text(argc, args, 2).c_str(), -1, -1,
                         Arg_GetFloat(argc, args, 3), Arg_GetFloat(argc, args, 4), Arg_GetFloat(argc, args, 5));
}

// The same three floats as in F_DrawTextTransformed, moved to arguments 5 to 7 by the two numbers
// that follow the text.
void F_DrawTextExtTransformed(RValue& r, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_AssignUndefined(&r);
    Text_DrawTransformed(Arg_GetFloat(argc, args, 0), Arg_GetFloat(argc, args, 1), Text(argc, args, 2).c_str(), Arg_GetInt32(argc, args, 3),
                         Arg_GetInt32(argc, args, 4), Arg_GetFloat(argc, args, 5), Arg_GetFloat(argc, args, 6), Arg_GetFloat(argc, args, 7));
}

// Joins both layouts: the three transform floats at arguments 3 to 5, the four colours at 6 to 9
// and the closing float at 10, which makes the 11 arguments of its registration.
void F_DrawTextTransformedColour(RValue& r, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_AssignUndefined(&r);
    Text_DrawTransformedColour(Arg_GetFloat(argc, args, 0), Arg_GetFloat(argc, args, 1), Text(argc, args, 2).c_str(), -1, -1,
                               Arg_GetFloat(argc, args, 3), Arg_GetFloat(argc, args, 4), Arg_GetFloat(argc, args, 5),
                               static_cast<uint32_t>(Arg_GetInt32(argc, args, 6)), static_cast<uint32_t>(Arg_GetInt32(argc, args, 7)),
                               static_cast<uint32_t>(Arg_GetInt32(argc, args, 8)), static_cast<uint32_t>(Arg_GetInt32(argc, args, 9)),
                               Arg_GetFloat(argc, args, 10));
}

// The longest layout: two numbers at 3 and 4, the transform at 5 to 7, the colours at 8 to 11 and
// the closing float at 12. A change to one index has to be carried through to the count 13 in the
// registration.
void F_DrawTextExtTransformedColour(RValue& r, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_AssignUndefined(&r);
    Text_DrawTransformedColour(Arg_GetFloat(argc, args, 0), Arg_GetFloat(argc, args, 1), Text(argc, args, 2).c_str(),
                               Arg_GetInt32(argc, args, 3), Arg_GetInt32(argc, args, 4), Arg_GetFloat(argc, args, 5),
                               Arg_GetFloat(argc, args, 6), Arg_GetFloat(argc, args, 7), static_cast<uint32_t>(Arg_GetInt32(argc, args, 8)),
                               static_cast<uint32_t>(Arg_GetInt32(argc, args, 9)), static_cast<uint32_t>(Arg_GetInt32(argc, args, 10)),
                               static_cast<uint32_t>(Arg_GetInt32(argc, args, 11)), Arg_GetFloat(argc, args, 12));
}

// Measures with the same -1, -1 that F_DrawText draws with, so the size belongs to the text as the
// plain draw form lays it out.
void F_StringWidth(RValue& r, CInstance*, CInstance*, int argc, RValue* args) { Real(r, Text_GetWidth(Text(argc, args, 0).c_str(), -1, -1)); }
void F_StringHeight(RValue& r, CInstance*, CInstance*, int argc, RValue* args) { Real(r, Text_GetHeight(Text(argc, args, 0).c_str(), -1, -1)); }

// The two numbers are read as reals and narrowed by Real_ToInt32 here, while the draw forms use
// Arg_GetInt32; the conversion of a fraction is therefore Real_ToInt32's. F_StringHeightExt does
// the same.
void F_StringWidthExt(RValue& r, CInstance*, CInstance*, int argc, RValue* args)
{
    Real(r, Text_GetWidth(Text(argc, args, 0).c_str(), Real_ToInt32(Arg_GetReal(argc, args, 1)),
                          Real_ToInt32(Arg_GetReal(argc, args, 2))));
}

void F_StringHeightExt(RValue& r, CInstance*, CInstance*, int argc, RValue* args)
{
    Real(r, Text_GetHeight(Text(argc, args, 0).c_str(), Real_ToInt32(Arg_GetReal(argc, args, 1)),
                           Real_ToInt32(Arg_GetReal(argc, args, 2))));
}

// Stores the font in the text state, where later draw and measure calls find it; the index is
// passed on without a check here.
void F_DrawSetFont(RValue& r, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_AssignUndefined(&r);
    Text_SetFont(Arg_GetInt32(argc, args, 0));
}
void F_DrawGetFont(RValue& r, CInstance*, CInstance*, int, RValue*) { Real(r, Text_GetFont()); }
void F_DrawSetHAlign(RValue& r, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_AssignUndefined(&r);
    Text_SetHAlign(Arg_GetInt32(argc, args, 0));
}
void F_DrawGetHAlign(RValue& r, CInstance*, CInstance*, int, RValue*) { Real(r, Text_GetHAlign()); }
void F_DrawSetVAlign(RValue& r, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_AssignUndefined(&r);
    Text_SetVAlign(Arg_GetInt32(argc, args, 0));
}
void F_DrawGetVAlign(RValue& r, CInstance*, CInstance*, int, RValue*) { Real(r, Text_GetVAlign()); }

// A name counts only when it is found with a built-in's id, from 0 up to but not including
// FUNCTION_ID_SCRIPT_BASE. A name known only as a script does not stop a built-in from being
// added.
bool Registered(const char* name)
{
    int id = FUNCTION_ID_NONE;
    return Function_Find(name, &id) && id >= 0 && id < FUNCTION_ID_SCRIPT_BASE;
}

void AddIfMissing(const char* name, BuiltinFunctionPtr f, int argc)
{
    // An entry that is already there wins, so the order in which the registrations run decides
    // which handler a script reaches.
    if (!Registered(name)) Function_Add(name, f, argc, true);
}

// A name of the graphics table takes the function there; other names are added when missing.
void Supply(const char* name, BuiltinFunctionPtr f, int argc)
{
    // Graphics_SetBuiltin answers false for a name outside its table. Only then is the name added
    // on its own, and even so an earlier entry is kept, not replaced.
    if (!Graphics_SetBuiltin(name, f)) AddIfMissing(name, f, argc);
}

}  // namespace

void Function_Font_Register()
{
    // These names are added without asking whether they exist. The number is the argument count,
    // and it has to cover the highest argument index its handler reads, plus one.
    Function_Add("font_exists", F_FontExists, 1, true);
    Function_Add("font_get_name", F_FontGetName, 1, true);
    Function_Add("font_get_fontname", F_FontGetFontName, 1, true);
    Function_Add("font_get_size", F_FontGetSize, 1, true);
    Function_Add("font_get_bold", F_FontGetBold, 1, true);
    Function_Add("font_get_italic", F_FontGetItalic, 1, true);
    Function_Add("font_get_first", F_FontGetFirst, 1, true);
    Function_Add("font_get_last", F_FontGetLast, 1, true);
    Function_Add("font_add_enable_aa", F_FontAddEnableAA, 1, true);
    Function_Add("font_add_get_enable_aa", F_FontAddGetEnableAA, 0, true);
    Function_Add("font_add", F_FontAdd, 6, true);
    Function_Add("font_add_sprite", F_FontAddSprite, 4, true);
    Function_Add("font_add_sprite_ext", F_FontAddSpriteExt, 4, true);
    Function_Add("font_replace_sprite", F_FontReplaceSprite, 5, true);
    Function_Add("font_replace_sprite_ext", F_FontReplaceSpriteExt, 5, true);
    Function_Add("font_delete", F_FontDelete, 1, true);
    // Scripts may call this name, but it keeps no setting: the shared handler just answers zero.
    AddIfMissing("font_set_cache_size", Builtin_ReturnZero, 2);

    // The distance-field switches fill their places in the graphics table.
    Supply("font_enable_sdf", F_FontEnableSDF, 2);
    Supply("font_get_sdf_enabled", F_FontGetSDFEnabled, 1);
    Supply("font_sdf_spread", F_FontSDFSpread, 2);
    Supply("font_get_sdf_spread", F_FontGetSDFSpread, 1);
    Supply("font_get_texture", F_FontGetTexture, 1);
    Supply("font_get_uvs", F_FontGetUVs, 2);
    // The text drawing and text-state names are the graphics table's; these stand in only where
    // no registration before entered them.
    AddIfMissing("draw_text", F_DrawText, 3);
    AddIfMissing("draw_text_ext", F_DrawTextExt, 5);
    // Both spellings of colour share one handler and one argument count, so a change to the count
    // has to be made on both lines.
    AddIfMissing("draw_text_colour", F_DrawTextColour, 8);
    AddIfMissing("draw_text_color", F_DrawTextColour, 8);
    AddIfMissing("draw_text_ext_colour", F_DrawTextExtColour, 10);
    AddIfMissing("draw_text_ext_color", F_DrawTextExtColour, 10);
    AddIfMissing("draw_text_transformed", F_DrawTextTransformed, 6);
    AddIfMissing("draw_text_ext_transformed", F_DrawTextExtTransformed, 8);
    AddIfMissing("draw_text_transformed_colour", F_DrawTextTransformedColour, 11);
    AddIfMissing("draw_text_transformed_color", F_DrawTextTransformedColour, 11);
    AddIfMissing("draw_text_ext_transformed_colour", F_DrawTextExtTransformedColour, 13);
    AddIfMissing("draw_text_ext_transformed_color", F_DrawTextExtTransformedColour, 13);
    AddIfMissing("string_width", F_StringWidth, 1);
    AddIfMissing("string_height", F_StringHeight, 1);
    AddIfMissing("string_width_ext", F_StringWidthExt, 3);
    AddIfMissing("string_height_ext", F_StringHeightExt, 3);
    AddIfMissing("draw_set_font", F_DrawSetFont, 1);
    AddIfMissing("draw_get_font", F_DrawGetFont, 0);
    AddIfMissing("draw_set_halign", F_DrawSetHAlign, 1);
    AddIfMissing("draw_get_halign", F_DrawGetHAlign, 0);
    AddIfMissing("draw_set_valign", F_DrawSetVAlign, 1);
    AddIfMissing("draw_get_valign", F_DrawGetVAlign, 0);

    // draw_highscore draws with the text drawer; draw_set_font makes the default font.
    Text_InstallHighscoreHooks();
    // Only stores the hook. The default font is made when the drawing side calls it, not during
    // registration.
    g_pfnDrawEnsureDefaultFont = [] { Text_CreateDefaultFont(); };
}
