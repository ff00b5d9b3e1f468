// The character status window: the local player's character sheet (vocation and promotion,
// level, experience to the next level, blessings, coins, premium time, gold, the four combat
// skills with their training progress, frags) above the attribute points panel, whose Upgrade
// buttons spend a point ("addAttributePoint") and whose Reset Points button takes them all back
// ("resetPassivePoints") and closes the window. Point counts change only by the server's updates.
#include "game/scripts/WinStatus.h"

#include <cmath>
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

// A number of the player's record; anything else raises the runtime error (the section is skipped).
double Number(const Value& v, const char* what)
{
    if (v.IsNumber()) return v.Real();
    Runtime_Error("the status window needs a number for %s", what);
    return 0;
}


std::string SkillRow(const char* label, const Value& level, const Value& bonus, const Value& tick, double tries)
{
    const std::string progress = Value(Number(tick, label) / tries * 100).Text();
    if (rules::Greater(bonus, Value(0)))
        return std::string(label) + "[c_lime]" + Str(rules::Add(level, bonus)) + "[/c] (" + Str(level) + "+" + Str(bonus) +
               ") (" + progress + "%)";
    return std::string(label) + Str(level) + " (" + progress + "%)";
}

// The points spent on an attribute: none while the server's record leaves the attribute out.
Value Points(const Value& points, const char* member)
{
    const Value v = Field(points, member);
    if (v.IsUndefined()) return Value(0);
    Number(v, member);
    return v;
}

Value MaxDefense() { return ksl::GlobalExists("maxAtrDefense") ? ksl::Global("maxAtrDefense") : Value(); }

}  // namespace

std::string MissingExperienceText(double missing)
{
    if (missing >= 1000000) return Value(std::floor(missing / 1000000)).Text() + "KK";
    if (missing >= 100000) return Value(std::floor(missing / 1000)).Text() + "K";
    return Value(std::floor(missing)).Text();
}

int AttackIcon(const Value& vocation, int ownIcon)
{
    if (!vocation.IsNumber()) return ownIcon;
    static const struct {
        int vocation, icon;
    } kIcons[] = {{0, 485}, {2, 485}, {4, 1177}, {8, 1482}, {16, 1272}};
    for (const auto& i : kIcons)
        if (vocation == Value(i.vocation)) return i.icon;
    return ownIcon;
}

bool DefenseUpgradable(const Value& defense) { return rules::Less(defense, Value(200)); }

namespace {

// The information column, from the title to the frags row; stores the four skill-tries globals.
std::vector<StatusLine> ColumnLines(const Value& player)
{
    std::vector<StatusLine> lines;
    auto row = [&](double y, const std::string& text, int colour = kWhite) { lines.push_back({98, y, text, colour, 0.45}); };
    CInstance* p = player.Instance();
    if (!p) {
        Runtime_Error("the status window has no local player");
        return lines;
    }
    auto get = [&](const char* name) { return ksl::Get(p, name); };

    lines.push_back({98, 4, "Character Information", kWhite, 0.6});
    const Value level = get("level");
    const Value vocationName = ksl::CallScript(&ksl_Script_getVocation, get("vocation"));
    const Value promotions = get("promotions");
    auto bought = [&](const char* name) { return Field(promotions, name, "bought") == Value(true); };
    std::string vocation = vocationName.Text();
    if (bought("Advanced")) {
        vocation = "Advanced " + vocationName.Text();
        if (bought("Superior")) {
            vocation = "Superior " + vocationName.Text();
            if (bought("Exalted")) vocation = "Exalted " + vocationName.Text();
        }
    }
    // The vocation row is drawn first, below the level row.
    row(23, "Vocation: " + vocation);
    row(17, "Level: " + Str(level));

    const double f = Number(ksl::Global("formulaVariation"), "formulaVariation"), l = Number(level, "level");
    const double missing = game::hud::LevelCurve(f, l) - game::hud::LevelCurve(f, l - 1) - Number(get("experience"), "experience");
    row(29, "Next Level: " + MissingExperienceText(missing));

    const Value bless = get("bless");
    int blessed = 0;
    for (int i = 0; i < bless.Length(); ++i) blessed += Field(bless.At(i), "bought") == Value(true);
    row(35, "Bless: " + std::to_string(blessed) + "/5");
    row(41, "Thessor Coins: " + Str(get("coins")));
    const Value left = rules::Sub(Field(get("premium"), "expires"), ksl::CallScript(&ksl_Script_get_ms_now));
    row(47, "Premium: " + ksl::CallScript(&ksl_Script_timeToString, left, Value()).Text());
    row(53, "Gold: " + Str(Field(get("bank"), "coins")));

    // Tries needed for the next level of each skill, kept in the globals the window divides by.
    const Multipliers& m = MultipliersOf(vocationName);
    const Value skills = get("skills"), bonus = get("bonusSkills");
    auto skill = [&](const char* name, const char* member) { return Field(Field(skills, name), member); };
    const double shieldTries = 50 * std::pow(m.shield, Number(skill("shield", "level"), "shield") - 10);
    const double meleeTries = 50 * std::pow(m.melee, Number(skill("melee", "level"), "melee") - 10);
    const double magicTries = 1600 * std::pow(m.magic, Number(skill("magic", "level"), "magic"));
    const double distTries = 25 * std::pow(m.ranged, Number(skill("ranged", "level"), "ranged") - 10);
    ksl::SetGlobal("FormulaSkillShield", shieldTries);
    ksl::SetGlobal("FormulaSkillMelee", meleeTries);
    ksl::SetGlobal("FormulaSkillMagic", magicTries);
    ksl::SetGlobal("FormulaSkillDist", distTries);
    row(59, SkillRow("Melee Skill: ", skill("melee", "level"), Field(bonus, "melee"), skill("melee", "tick"), meleeTries));
    row(65, SkillRow("Ranged Skill: ", skill("ranged", "level"), Field(bonus, "distance"), skill("ranged", "tick"), distTries));
    row(71, SkillRow("Magic Skill: ", skill("magic", "level"), Field(bonus, "magic"), skill("magic", "tick"), magicTries));
    row(77, SkillRow("Shielding: ", skill("shield", "level"), Field(bonus, "shielding"), skill("shield", "tick"), shieldTries));

    const int frags = Field(Field(get("pvp"), "timer"), "frags").Length();
    row(83, "Frags: " + std::to_string(frags), frags == 0 ? kWhite : kRed);
    return lines;
}

// The attribute panel's summary rows, its header and the points left.
std::vector<StatusLine> PanelRows(const Value& player)
{
    std::vector<StatusLine> lines;
    auto row = [&](double y, const std::string& text) { lines.push_back({98, y, text, kWhite, 0.45}); };
    CInstance* p = player.Instance();
    if (!p) {
        Runtime_Error("the status window has no local player");
        return lines;
    }
    const Value points = ksl::Get(p, "attributePoints");
    const Value defense = Points(points, "defense");
    const bool atMax = defense == MaxDefense();
    row(89, "Extra Damage: " + Value(Points(points, "attack").Real() / 20).Text() + "%");
    row(95, "Extra Defense: " + Value(defense.Real() / 10).Text() + (atMax ? "% (Max)" : "%"));
    row(101, "Fatal Chance: " + Value(Points(points, "fatal").Real() / 50).Text() + "%");
    lines.push_back({98, 111, "Attribute Points", kWhite, 0.6});
    row(121, "You have " + Str(ksl::Get(p, "currentAttributePoints")) + " attribute points.");
    return lines;
}

// The label of attribute cell i (0 to 4).
StatusLine CellLabel(const Value& player, CInstance* gui, int i)
{
    static const char* const kMembers[] = {"life", "mana", "attack", "fatal", "defense"};
    const Value points = ksl::Get(player.Instance(), "attributePoints");
    const Value cell = ksl::Get(gui, "attributeSkills").At(i);
    std::string label = " " + Str(rules::At(cell, 0)) + " points: " + Str(Points(points, kMembers[i]));
    if (i == 4 && Points(points, "defense") == MaxDefense()) label += " (Max)";
    return {CellX(i) + 18, CellY(i) + 5, label, kWhite, 0.5};
}

}  // namespace

std::vector<StatusLine> StatusLines(const Value& player, CInstance* gui)
{
    std::vector<StatusLine> lines = ColumnLines(player);
    for (StatusLine& l : PanelRows(player)) lines.push_back(std::move(l));
    if (!player.Instance()) return lines;
    const int cells = ksl::Get(gui, "attributeSkills").Length();
    for (int i = 0; i < cells && i < 5; ++i) lines.push_back(CellLabel(player, gui, i));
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
    CInstance* player = ksl::Call("instance_exists", pass.player).Bool() ? pass.player.Instance() : nullptr;
    if (player) {
        const auto draw = [](const StatusLine& line) {
            game::DrawText(Value(line.text), line.x, line.y, line.scale, 0, 0, line.colour);
        };
        // The column and the panel are drawn apart: a record that cannot fill one keeps the other.
        Guard(gui, "status", [&] {
            for (const StatusLine& line : ColumnLines(Value(player))) draw(line);
        });
        Guard(gui, "attribute points", [&] {
            for (const StatusLine& line : PanelRows(Value(player))) draw(line);
            const Value cells = ksl::Get(gui, "attributeSkills");
            const Value frame = ksl::Get(gui, "image_index");
            const Value upgradable = ksl::Get(player, "currentAttributePoints");
            const Value defense = Points(ksl::Get(player, "attributePoints"), "defense");
            const double w = ksl::Call("sprite_get_width", kUpgradeSprite).Real();
            const double h = ksl::Call("sprite_get_height", kUpgradeSprite).Real();
            for (int i = 0; i < cells.Length(); ++i) {
                const Value cell = cells.At(i);
                const double x = CellX(i), y = CellY(i);
                const Value own = rules::At(cell, 1);
                const Value icon = i == 2 ? Value(AttackIcon(ksl::Get(player, "vocation"), own.Int())) : own;
                if (icon == Value(1201))
                    ksl::Call("draw_sprite_ext", 1201, frame, x + 8, y + 8, 0.45, 0.45, 0, kWhite, 1);
                else
                    ksl::Call("draw_sprite", icon, 0, x, y);
                if (i > 4) continue;
                draw(CellLabel(Value(player), gui, i));
                if (!rules::Greater(upgradable, Value(0))) continue;
                if (i == 4 && !DefenseUpgradable(defense)) continue;
                ksl::Call("draw_sprite", kUpgradeSprite, frame, x + 150, y + 2);
                game::DrawText("Upgrade", x + 170, y + 9, 0.5, 1, 1);
                if (Clicked(pass, x + 150, y + 2, x + 150 + w, y + 2 + h))
                    Send(ksl::Struct({{"Type", "addAttributePoint"}, {"attribute", rules::At(cell, 0)}}));
            }
        });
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
