// Script file scr_fonts: the HUD's button hit test on_button, the sprite bar draw_bar, and the
// outlined-text family (four black copies shifted by the scale, then the text in its colour, in
// the game's font 2). The global script binds them as global functions.
#include "game/Support/Ksl.h"

using ksl::Value;

KSL_DECLARE_SCRIPT(on_button);
KSL_DECLARE_SCRIPT(draw_bar);
KSL_DECLARE_SCRIPT(draw_textGUI);
KSL_DECLARE_SCRIPT(draw_textChat);
KSL_DECLARE_SCRIPT(draw_textDamage);
KSL_DECLARE_SCRIPT(draw_textMidLag);
KSL_DECLARE_SCRIPT(draw_textHealing);
KSL_DECLARE_SCRIPT(draw_textDamageMana);
KSL_DECLARE_SCRIPT(draw_textEntity);
KSL_DECLARE_SCRIPT(draw_textBroadcast);

namespace {

bool Unset(const Value& v) { return v.IsUndefined(); }

void Outlined(const ksl::Args& args, double scale, int colour)
{
    const Value x = args[0], y = args[1], text = args[3];
    ksl::Call("draw_set_font", 2);
    ksl::Call("draw_set_colour", 0);
    const double o = scale;
    const double px = x.Real(), py = y.Real();
    const double at[4][2] = {{px - o, py}, {px + o, py}, {px, py - o}, {px, py + o}};
    for (const auto& p : at) ksl::Call("draw_text_transformed", p[0], p[1], text, scale, scale, 0);
    ksl::Call("draw_set_colour", colour);
    ksl::Call("draw_text_transformed", px, py, text, scale, scale, 0);
}

// The six-argument members: (x, y, scale, text, valign, halign) in their own colour.
Value Member(const ksl::Args& args, int colour, bool broadcast = false)
{
    ksl::Call("draw_set_valign", Unset(args[4]) ? Value(0) : args[4]);
    ksl::Call("draw_set_halign", Unset(args[5]) ? Value(1) : args[5]);
    Outlined(args, broadcast ? 0.5 : args[2].Real(), colour);
    return Value();
}

}  // namespace

// on_button(px, py, button): 1 when the point lies in the box of the button's sprite placed with
// its top-left corner at the button's (x, y), edges included; else 0.
KSL_SCRIPT(on_button)
{
    const Value button = args[2];
    const double x = button.Get("x").Real(), y = button.Get("y").Real();
    const Value spr = button.Get("spr");
    const bool in = ksl::Call("point_in_rectangle", args[0], args[1], x, y, x + ksl::Call("sprite_get_width", spr).Real(),
                              y + ksl::Call("sprite_get_height", spr).Real())
                        .Bool();
    return Value(in ? 1 : 0);
}

// draw_bar(x, y, sprite, value, max): the sprite stretched to value / max of its width, at most
// its full width.
KSL_SCRIPT(draw_bar)
{
    const double w = ksl::Call("sprite_get_width", args[2]).Real();
    double fill = args[3].Real() / args[4].Real() * w;
    if (fill > w) fill = w;
    ksl::Call("draw_sprite_stretched", args[2], 0, args[0], args[1], fill, ksl::Call("sprite_get_height", args[2]));
    return Value();
}

KSL_SCRIPT(draw_textGUI)
{
    Outlined(args, args[2].Real(), Unset(args[4]) ? 16777215 : args[4].Int());
    return Value();
}
KSL_SCRIPT(draw_textChat) { return Member(args, 65535); }
KSL_SCRIPT(draw_textDamage) { return Member(args, 255); }
KSL_SCRIPT(draw_textMidLag) { return Member(args, 4235519); }
KSL_SCRIPT(draw_textHealing) { return Member(args, 65280); }
KSL_SCRIPT(draw_textDamageMana) { return Member(args, 16711680); }
KSL_SCRIPT(draw_textEntity) { return Member(args, 65280); }
KSL_SCRIPT(draw_textBroadcast) { return Member(args, 255, true); }

KSL_GLOBAL_SCRIPT(scr_fonts)
{
    const struct {
        const char* name;
        CompiledScriptPtr function;
    } functions[] = {
        {"on_button", &ksl_Script_on_button},
        {"draw_bar", &ksl_Script_draw_bar},
        {"draw_textGUI", &ksl_Script_draw_textGUI},
        {"draw_textChat", &ksl_Script_draw_textChat},
        {"draw_textDamage", &ksl_Script_draw_textDamage},
        {"draw_textMidLag", &ksl_Script_draw_textMidLag},
        {"draw_textHealing", &ksl_Script_draw_textHealing},
        {"draw_textDamageMana", &ksl_Script_draw_textDamageMana},
        {"draw_textEntity", &ksl_Script_draw_textEntity},
        {"draw_textBroadcast", &ksl_Script_draw_textBroadcast},
    };
    for (const auto& f : functions) ksl::SetGlobal(f.name, ksl::Method(f.function, nullptr));
}
