// objGUI's Draw GUI: the whole HUD in fifteen sections, in a fixed order (a later section draws
// over an earlier one): panel, buttons, rename button, anti-logout line, vital bars with ping and
// frame rate, the PvP and attack-mode buttons, the hotkey chooser and bar, the equipment panel,
// the chat panel, the task and bonus lines, the open window and the minimap. The rename, PvP and
// attack-mode buttons take their press here (device 0, any button) and leave it in place.
#include <cmath>
#include <cstdio>
#include <string>

#include "game/Support/Ksl.h"
#include "game/objects/objGUI.h"
#include "game/scripts/Dispatch.h"
#include "game/scripts/NpcWindow.h"
#include "game/scripts/Rules.h"
#include "game/scripts/Scribble.h"
#include "game/scripts/Window.h"

using ksl::Value;

KSL_DECLARE_SCRIPT(get_ms_now);
KSL_DECLARE_SCRIPT(timeToString);
KSL_DECLARE_SCRIPT(change_name);

namespace {

constexpr int kWhite = 16777215;

bool Exists(const Value& v) { return ksl::Call("instance_exists", v).Bool(); }
double Width(int sprite) { return ksl::Call("sprite_get_width", sprite).Real(); }
double Height(int sprite) { return ksl::Call("sprite_get_height", sprite).Real(); }

struct Pointer {
    double x, y;
    bool click;
};

Pointer ReadPointer()
{
    Pointer p;
    p.click = ksl::Call("device_mouse_check_button_pressed", 0, -1).Bool();
    p.x = ksl::Call("device_mouse_x_to_gui", 0).Real();
    p.y = ksl::Call("device_mouse_y_to_gui", 0).Real();
    return p;
}

bool In(const Pointer& p, double x1, double y1, double x2, double y2)
{
    return ksl::Call("point_in_rectangle", p.x, p.y, x1, y1, x2, y2).Bool();
}

void Send(const Value& request) { ksl::CallScript(&ksl_Script_scrSend, request, Value()); }

void DrawPad(CInstance* gui)
{
    const Value pad = ksl::Get(gui, "pad");
    for (int i = 0; i < pad.Length(); ++i) {
        const Value b = pad.At(i);
        const Value txt = b.Get("txt");
        ksl::Call("draw_sprite_ext", b.Get("spr"), 0, b.Get("x"), b.Get("y"), 1, 1, 0, kWhite, 1);
        const double dy = txt == Value("[c_lime]Get Coins[/c]") ? 5 : 6;
        game::DrawText(txt, b.Get("x").Real() + 32, b.Get("y").Real() + dy, 0.55, 1, 1, kWhite);
    }
}

void DrawRename(CInstance* gui, const Value& player, const Pointer& p)
{
    if (ksl::GetOr(player.Instance(), "canChangeName", false) != Value(true)) return;
    ksl::Call("draw_sprite", 948, ksl::Get(gui, "image_index"), 281, 1);
    if (p.click && In(p, 281, 1, 281 + Width(948), 1 + Height(948))) ksl::CallScript(&ksl_Script_change_name);
}

void DrawAntilogout(const Value& player)
{
    const Value left = rules::Sub(ksl::GetOr(player.Instance(), "antilogout", 0), ksl::CallScript(&ksl_Script_get_ms_now));
    const Value text = "Antilogout: " + ksl::CallScript(&ksl_Script_timeToString, left).Text();
    game::DrawText(text, 8, 42, 0.5, 0, 0, kWhite);
}

// A value the bars compute with, as script arithmetic takes it: one that is no number raises the
// runtime error (the section's guard ends the section there).
double Arith(const Value& v)
{
    return rules::Sub(v, Value(0)).Real();
}

void DrawVitals(const Value& player)
{
    CInstance* me = player.Instance();
    const Value hp = ksl::Get(me, "hp"), mp = ksl::Get(me, "mp");
    const double progress = game::hud::LevelProgress(Arith(ksl::Global("formulaVariation")), Arith(ksl::Get(me, "level")),
                                                     Arith(ksl::Get(me, "experience")));
    const double health = game::hud::BarPercent(Arith(hp), Arith(ksl::Get(me, "maxHp")));
    const double mana = game::hud::BarPercent(Arith(mp), Arith(ksl::Get(me, "maxMp")));
    ksl::Call("draw_healthbar", 312, 6, 365, 12, health, 0, 255, 255, 0, true, true);
    ksl::Call("draw_healthbar", 312, 14, 365, 20, mana, 0, 8388736, 8388736, 0, true, true);
    ksl::Call("draw_healthbar", 312, 22, 365, 28, progress, 0, 65535, 65535, 0, true, true);
    const std::string texts[] = {hp.Text(), mp.Text(), Value(progress).Text() + "%"};
    for (int i = 0; i < 3; ++i)
        game::DrawText(Value(texts[i]), 400 - 26 - static_cast<double>(texts[i].size()), 6 + 8 * i, 0.5, 0, 0, kWhite);
    game::DrawText(Value("Ping: " + ksl::Global("Ping").Text() + "ms"), 5, 244, 0.5, 0, 0, kWhite);
    game::DrawText(Value("Fps: " + ksl::Builtin("fps").Text()), 50, 244, 0.5, 0, 0, kWhite);
}

// The mode a button shows: 0, 1 or 2, or -1 for any other value.
int Mode(const Value& v)
{
    for (int m = 0; m <= 2; ++m)
        if (v == Value(m)) return m;
    return -1;
}

void DrawPvpButton(CInstance* gui, const Pointer& p)
{
    const double w = Width(955), h = Height(955);
    const double x = 400 - w - 8, y = 66 + h;
    const int mode = Mode(ksl::Get(gui, "optPvp"));
    if (mode < 0) return;
    const int sprites[] = {955, 687, 1430};
    ksl::Call("draw_sprite_ext", sprites[mode], 1, x, y + 2, 1, 1, ksl::Get(gui, "image_angle"), kWhite,
              ksl::Get(gui, "image_alpha"));
    if (!p.click || !In(p, x, y, x + w, y + h)) return;
    Send(ksl::Struct({{"Type", "PvPSet"}, {"enable", mode}}));
    if (mode == 0) return;
    const Value target = ksl::Get(gui, "attackTarget");
    if (Exists(target) && ksl::Get(target.Instance(), "object_index") == Value(106)) game::hud::SetTarget(gui, Value(ksl::kNoone));
}

void DrawAttackModeButton(CInstance* gui, const Pointer& p)
{
    const double w = Width(285), h = Height(285);
    const double x = 400 - w - 8, y = 42 + h + 2;
    if (In(p, x, y, x + w, y + h) && p.click) Send(ksl::Struct({{"Type", "AttackMode"}, {"factor", ksl::Get(gui, "optFactor")}}));
    const int mode = Mode(ksl::Get(gui, "optFactor"));
    const int sprites[] = {285, 1555, 1170};
    if (mode >= 0) ksl::Call("draw_sprite", sprites[mode], 1, x, y + 2);
}

// Runs a section that reads the local player's record. A record the server sent short (a
// member missing or of the wrong kind) skips that section's rest for the frame instead of ending
// the game; the first skip of each section is written to the debug output.
template <typename F>
void PlayerSection(CInstance* gui, const char* name, F&& section)
{
    try {
        section();
    } catch (const ZKKSLException& e) {
        const std::string flag = std::string("hudSkipped_") + name;
        if (ksl::GetOr(gui, flag.c_str(), false).Bool()) return;
        ksl::Set(gui, flag.c_str(), true);
        game::ReportSkipped(std::string("HUD section ") + name, &e);
    }
}

}  // namespace

KSL_EVENT(objGUI, Draw, 64)
{
    const Value player = ksl::Global("playerIns");
    // A frame without the local player skips the sections that read it.
    const bool hasPlayer = Exists(player);
    const Pointer pointer = ReadPointer();

    ksl::Call("draw_sprite", 1636, 0, 0, ksl::Get(self, "y"));
    DrawPad(self);
    if (hasPlayer) {
        PlayerSection(self, "rename", [&] { DrawRename(self, player, pointer); });
        PlayerSection(self, "antilogout", [&] { DrawAntilogout(player); });
        PlayerSection(self, "vitals", [&] { DrawVitals(player); });
    }
    DrawPvpButton(self, pointer);
    DrawAttackModeButton(self, pointer);
    game::hud::DrawHotkeys(self);
    if (hasPlayer) PlayerSection(self, "equipment", [&] { game::hud::DrawEquipment(self, player); });
    game::hud::DrawChat(self);
    if (hasPlayer) PlayerSection(self, "tasks", [&] { game::hud::DrawTaskLines(player); });
    game::hud::CallWindow(ksl::Get(self, "menu_state_draw"), 0, nullptr);
    if (hasPlayer) PlayerSection(self, "minimap", [&] { game::hud::DrawMinimap(self, player); });
}

namespace game::hud {

double LevelCurve(double f, double level)
{
    return std::ceil((f * level * level * level - 150 * level * level + 400 * level) / 3);
}

double LevelProgress(double f, double level, double experience)
{
    const double span = LevelCurve(f, level) - LevelCurve(f, level - 1);
    // A level without a span (a curve the server sent flat there) draws an empty bar and 0%.
    if (span == 0) return 0;
    return std::ceil(experience / span * 100);
}

// A maximum of 0 draws an empty bar where the division would fail.
double BarPercent(double value, double maximum) { return maximum != 0 ? value / maximum * 100 : 0; }

// A number as string() writes it: whole values without decimals, others with two.
static std::string NumberText(double n)
{
    char text[64];
    if (n == std::floor(n) && std::fabs(n) < 1e18)
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(n));
    else
        std::snprintf(text, sizeof text, "%.2f", n);
    return text;
}

std::string CountLabel(double n)
{
    if (n >= 1000) return NumberText(std::floor(n / 1000)) + "k";
    return NumberText(n);
}

std::string ChatLine(const std::string& name, const std::string& level, const std::string& message)
{
    return name + "[" + level + "]: " + message;
}

bool IsStaffName(const std::string& name) { return name == "Thessor" || name == "Gamemaster"; }

}  // namespace game::hud
