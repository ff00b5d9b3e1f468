// The character status window: the local player's character sheet (vocation and promotion,
// level, experience to the next level, blessings, coins, premium time, gold, the four combat
// skills with their training progress, frags) above the attribute points panel, whose Upgrade
// buttons spend a point ("addAttributePoint") and whose Reset Points button takes them all back
// ("resetPassivePoints") and closes the window. Point counts change only by the server's updates.
#include "game/scripts/WinStatus.h"

#include <cmath>
#include <functional>
#include <utility>

#include "game/Support/Ksl.h"
#include "game/objects/objGUI.h"
#include "game/scripts/Scribble.h"
#include "game/scripts/Window.h"
#include "game/scripts/WinGuard.h"

using ksl::Value;

KSL_DECLARE_SCRIPT(getVocation);
KSL_DECLARE_SCRIPT(get_ms_now);
KSL_DECLARE_SCRIPT(timeToString);

namespace game::win {
namespace {

// Tries multipliers per skill and vocation name; a vocation the table does not know trains as
// one without a vocation.
struct Multipliers {
    const char* vocation;
    double magic, melee, ranged, shield;
};
constexpr Multipliers kMultipliers[] = {
    {"none", 3.0, 2.0, 2.0, 1.5},     {"knight", 3.0, 1.1, 1.4, 1.1}, {"sorcerer", 1.1, 2.0, 2.0, 1.5},
    {"paladin", 1.4, 1.2, 1.1, 1.1}, {"druid", 1.1, 1.8, 1.8, 1.5},
};

const Multipliers& MultipliersOf(const Value& vocationName)
{
    for (const Multipliers& m : kMultipliers)
        if (vocationName == Value(m.vocation)) return m;
    return kMultipliers[0];
}

// The cell corner of attribute entry i: five cells a column, from (104, 132), 20 pixels apart.
double CellX(int i) { return 104 + 40 * (i / 5); }
double CellY(int i) { return 132 + 20 * (i % 5); }

constexpr int kUpgradeSprite = 384;

std::string SkillRow(const char* label, const Value& level, const Value& bonus, const Value& tick, const Value& tries)
{
    const std::string progress = rules::Mul(rules::Div(tick, tries), Value(100)).Text();
    if (rules::Greater(bonus, Value(0)))
        return std::string(label) + "[c_lime]" + Str(rules::Add(level, bonus)) + "[/c] (" + Str(level) + "+" + Str(bonus) +
               ") (" + progress + "%)";
    return std::string(label) + Str(level) + " (" + progress + "%)";
}

}  // namespace

std::string MissingExperienceText(double missing)
{
    if (missing >= 1000000) return Value(std::floor(missing / 1000000)).Text() + "KK";
    if (missing >= 100000) return Value(std::floor(missing / 1000)).Text() + "K";
    return Value(std::floor(missing)).Text();
}

Value AttackIcon(const Value& vocation, const Value& icon)
{
    static const struct {
        int vocation, icon;
    } kIcons[] = {{0, 485}, {2, 485}, {4, 1177}, {8, 1482}, {16, 1272}};
    for (const auto& i : kIcons)
        if (vocation == Value(i.vocation)) return Value(i.icon);
    return icon;
}

bool DefenseUpgradable(const Value& defense) { return rules::Less(defense, Value(200)); }

namespace {

// The information column, from the title to the frags row, each text handed to emit in drawing
// order. The vocation text, the experience still missing and the four skill-tries globals are
// worked out first; the other rows read the record as they are drawn.
void Column(const Value& player, const std::function<void(const StatusLine&)>& emit)
{
    auto row = [&](double y, const std::string& text, int colour = kWhite) { emit({98, y, text, colour, 0.45}); };

    const Value vocationName = ksl::CallScript(&ksl_Script_getVocation, player.Get("vocation"));
    const Value promotions = player.Get("promotions");
    auto bought = [&](const char* name) { return promotions.Get(name).Get("bought") == Value(true); };
    std::string vocation = vocationName.Text();
    if (bought("Advanced")) {
        vocation = "Advanced " + vocationName.Text();
        if (bought("Superior")) {
            vocation = "Superior " + vocationName.Text();
            if (bought("Exalted")) vocation = "Exalted " + vocationName.Text();
        }
    }
    const Value level = player.Get("level");
    const double f = ksl::Global("formulaVariation").Real(), l = level.Real();
    const double missing =
        game::hud::LevelCurve(f, l) - game::hud::LevelCurve(f, l - 1) - player.Get("experience").Real();

    // Tries needed for the next level of each skill, kept in the globals the window divides by.
    const Multipliers& m = MultipliersOf(vocationName);
    const Value skills = player.Get("skills");
    auto skill = [&](const char* name, const char* member) { return skills.Get(name).Get(member); };
    auto tries = [&](double base, double multiplier, const Value& exponent) {
        return rules::Mul(Value(base), ksl::Call("power", multiplier, exponent));
    };
    ksl::SetGlobal("FormulaSkillShield", tries(50, m.shield, rules::Sub(skill("shield", "level"), Value(10))));
    ksl::SetGlobal("FormulaSkillMelee", tries(50, m.melee, rules::Sub(skill("melee", "level"), Value(10))));
    ksl::SetGlobal("FormulaSkillMagic", tries(1600, m.magic, skill("magic", "level")));
    ksl::SetGlobal("FormulaSkillDist", tries(25, m.ranged, rules::Sub(skill("ranged", "level"), Value(10))));

    emit({98, 4, "Character Information", kWhite, 0.6});
    // The vocation row is drawn first, below the level row.
    row(23, "Vocation: " + vocation);
    row(17, "Level: " + Str(level));
    row(29, "Next Level: " + MissingExperienceText(missing));

    const Value bless = player.Get("bless");
    int blessed = 0;
    for (int i = 0; rules::Less(Value(i), rules::LengthOf(bless)); ++i) blessed += bless.At(i).Get("bought") == Value(true);
    row(35, "Bless: " + std::to_string(blessed) + "/5");
    row(41, "Thessor Coins: " + Str(player.Get("coins")));
    const Value left = rules::Sub(player.Get("premium").Get("expires"), ksl::CallScript(&ksl_Script_get_ms_now));
    row(47, "Premium: " + ksl::CallScript(&ksl_Script_timeToString, left, Value()).Text());
    row(53, "Gold: " + Str(player.Get("bank").Get("coins")));

    const Value bonus = player.Get("bonusSkills");
    row(59, SkillRow("Melee Skill: ", skill("melee", "level"), bonus.Get("melee"), skill("melee", "tick"),
                     ksl::Global("FormulaSkillMelee")));
    row(65, SkillRow("Ranged Skill: ", skill("ranged", "level"), bonus.Get("distance"), skill("ranged", "tick"),
                     ksl::Global("FormulaSkillDist")));
    row(71, SkillRow("Magic Skill: ", skill("magic", "level"), bonus.Get("magic"), skill("magic", "tick"),
                     ksl::Global("FormulaSkillMagic")));
    row(77, SkillRow("Shielding: ", skill("shield", "level"), bonus.Get("shielding"), skill("shield", "tick"),
                     ksl::Global("FormulaSkillShield")));

    const Value frags = rules::LengthOf(player.Get("pvp").Get("timer").Get("frags"));
    row(83, "Frags: " + Str(frags), frags == Value(0) ? kWhite : kRed);
}

// The attribute panel's summary rows, its header and the points left.
void PanelRows(const Value& player, const std::function<void(const StatusLine&)>& emit)
{
    auto row = [&](double y, const std::string& text) { emit({98, y, text, kWhite, 0.45}); };
    const Value points = player.Get("attributePoints");
    row(89, "Extra Damage: " + Str(rules::Div(points.Get("attack"), Value(20))) + "%");
    row(95, "Extra Defense: " + Str(rules::Div(points.Get("defense"), Value(10))) +
                (points.Get("defense") == ksl::Global("maxAtrDefense") ? "% (Max)" : "%"));
    row(101, "Fatal Chance: " + Str(rules::Div(points.Get("fatal"), Value(50))) + "%");
    emit({98, 111, "Attribute Points", kWhite, 0.6});
    row(121, "You have " + Str(player.Get("currentAttributePoints")) + " attribute points.");
}

// The label of attribute cell i (0 to 4): its name and the points of the member at its position.
StatusLine CellLabel(const Value& player, const Value& cell, int i)
{
    static const char* const kMembers[] = {"life", "mana", "attack", "fatal", "defense"};
    const Value points = player.Get("attributePoints");
    std::string label = " " + Str(rules::At(cell, Value(0))) + " points: " + Str(points.Get(kMembers[i]));
    if (i == 4 && points.Get("defense") == ksl::Global("maxAtrDefense")) label += " (Max)";
    return {CellX(i) + 18, CellY(i) + 5, label, kWhite, 0.5};
}

}  // namespace

std::vector<StatusLine> StatusLines(const Value& player, CInstance* gui)
{
    std::vector<StatusLine> lines;
    const auto keep = [&](const StatusLine& line) { lines.push_back(line); };
    Column(player, keep);
    PanelRows(player, keep);
    const Value cells = ksl::Get(gui, "attributeSkills");
    for (int i = 0; i < cells.Length() && i < 5; ++i) lines.push_back(CellLabel(player, cells.At(i), i));
    return lines;
}

}  // namespace game::win

KSL_SCRIPT(menu_status) { return Value(); }

KSL_SCRIPT(menu_status_draw)
{
    using namespace game::win;
    CInstance* gui = self;
    Pass pass = Begin(gui);
    Background();
    if (CloseButton(pass)) {
        Close(pass);
        return Value();
    }
    const Value player = pass.player;
    const auto draw = [](const StatusLine& line) {
        game::DrawText(Value(line.text), line.x, line.y, line.scale, 0, 0, line.colour);
    };
    Column(player, draw);
    PanelRows(player, draw);

    // The cells: an icon, the label and, while points are left, an Upgrade button. The Attack
    // cell's icon goes by the vocation; for a vocation without one of its own the icon of the
    // cell before stays.
    const Value cells = ksl::Get(gui, "attributeSkills");
    const Value frame = ksl::Get(gui, "image_index");
    Value icon;
    for (int i = 0; i < cells.Length(); ++i) {
        const Value cell = cells.At(i);
        const double x = CellX(i), y = CellY(i);
        icon = i == 2 ? AttackIcon(player.Get("vocation"), icon) : rules::At(cell, Value(1));
        if (icon == Value(1201))
            ksl::Call("draw_sprite_ext", 1201, frame, x + 8, y + 8, 0.45, 0.45, 0, kWhite, 1);
        else
            ksl::Call("draw_sprite", icon, 0, x, y);
        if (i > 4) continue;
        draw(CellLabel(player, cell, i));
        if (!rules::Greater(player.Get("currentAttributePoints"), Value(0))) continue;
        if (i == 4 && !DefenseUpgradable(player.Get("attributePoints").Get("defense"))) continue;
        ksl::Call("draw_sprite", kUpgradeSprite, frame, x + 150, y + 2);
        game::DrawText("Upgrade", x + 170, y + 9, 0.5, 1, 1);
        if (Clicked(pass, x + 150, y + 2, x + 150 + ksl::Call("sprite_get_width", kUpgradeSprite).Real(),
                    y + 2 + ksl::Call("sprite_get_height", kUpgradeSprite).Real()))
            Send(ksl::Struct({{"Type", "addAttributePoint"}, {"attribute", rules::At(cell, Value(0))}}));
    }
    ksl::Call("draw_sprite", kUpgradeSprite, 0, 260, 236);
    game::DrawText("Reset Points", 260, 239, 0.5, 0, 0, kRed);
    if (Clicked(pass, 260, 236, 260 + ksl::Call("sprite_get_width", kUpgradeSprite).Real(),
                236 + ksl::Call("sprite_get_height", kUpgradeSprite).Real())) {
        Send(ksl::Struct({{"Type", "resetPassivePoints"}}));
        Close(pass);
    }
    return Value();
}
