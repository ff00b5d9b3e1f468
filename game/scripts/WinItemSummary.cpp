// The item summary under the inventory grid: built afresh in each pass from the item's tags,
// each tag sorted by its id into the groups of tagGroups (damage, armour, potion, unstackable).
#include "game/scripts/WinInventory.h"

#include "game/scripts/Rules.h"
#include "game/scripts/Window.h"
#include "game/scripts/WinLayout.h"

using ksl::Value;

namespace game::win {
namespace {

// Works in two stages: Build folds a slot's tag list into one Summary, then ItemSummary formats
// the members that are set into a name line and detail lines, which DrawItemSummary paints.
// Undefined marks an absent member from the tag lookup through to the formatting, so an absent
// value yields no line while a real 0 still shows. Tags are folded in list order, so a later tag
// can replace what an earlier one set.
std::string Str(const Value& v) { return ksl::Call("string", v).Text(); }

bool InGroup(const Value& tagId, const char* group)
{
    const Value groups = ksl::Global("tagGroups");
    if (!groups.IsStruct()) return false;
    const Value list = Field(groups, group);
    for (int i = 0; i < list.Length(); ++i)
        if (list.At(i) == tagId) return true;
    return false;
}

// The members the summary can receive; undefined stands for "not present".
struct Summary {
    Value vocation, atk, points, lifeLeech, manaLeech, protectionPercent, def, mp, hp, level;
};

// Leaves the earlier value standing when this tag lacks the field; a plain assignment would wipe
// it with undefined.
void CopyIfPresent(Value& to, const Value& tag, const char* name)
{
    const Value v = Field(tag, name);
    if (!v.IsUndefined()) to = v;
}

// A bonusSkill of 3 with bonusType "magic" gives "(+3 magic)". There is no leading space, so it
// joins straight onto the value before it.
std::string Bonus(const Value& tag)
{
    return "(+" + Str(Field(tag, "bonusSkill")) + " " + Str(Field(tag, "bonusType")) + ")";
}

void Leeches(Summary& s, const Value& tag)
{
    CopyIfPresent(s.lifeLeech, tag, "lifeLeech");
    CopyIfPresent(s.manaLeech, tag, "manaLeech");
    CopyIfPresent(s.protectionPercent, tag, "protectionPercent");
}

Summary Build(const Value& tags)
{
    Summary s;
    for (int i = 0; i < tags.Length(); ++i) {
        const Value tag = tags.At(i);
        const Value t = rules::Member(tag, "id");
        const bool hasBonus = !Field(tag, "bonusSkill").IsUndefined();
        // The group tests are independent rather than exclusive, so a tag listed in two groups
        // feeds both.
        if (InGroup(t, "damage")) {
            // Assigned outright, unlike the potion case: a damage or armour tag without a vocation
            // clears the one found earlier.
            s.vocation = Field(tag, "vocation");
            const Value val = Field(tag, "val");
            std::string atk = val.IsUndefined() ? "Elemental: " + Str(Field(tag, "elementDmg")) : "Attack: " + Str(val);
            CopyIfPresent(s.points, tag, "points");
            if (hasBonus) atk += Bonus(tag);
            s.atk = Value(atk);
            Leeches(s, tag);
        }
        if (InGroup(t, "armour")) {
            s.vocation = Field(tag, "vocation");
            CopyIfPresent(s.points, tag, "points");
            s.def = hasBonus ? Value(Str(Field(tag, "val")) + Bonus(tag)) : Field(tag, "val");
            Leeches(s, tag);
        }
        if (InGroup(t, "potion")) {
            CopyIfPresent(s.mp, tag, "mp");
            CopyIfPresent(s.hp, tag, "hp");
            CopyIfPresent(s.level, tag, "level");
            CopyIfPresent(s.vocation, tag, "vocation");
        }
        // This also reaches tags that belong to none of the groups above, so a tag can carry
        // nothing but a level.
        if (!InGroup(t, "unstackable")) CopyIfPresent(s.level, tag, "level");
    }
    return s;
}

// The vocation sets the summary names; any other value is shown as its number.
std::string VocationText(const Value& v)
{
    struct Row {
        int value;
        const char* text;
    };
    // Combined values are sums of single vocations: 10 is 2 + 8, 20 is 4 + 16 and 28 is 4 + 8 +
    // 16.
    static constexpr Row kRows[] = {{1, "all"},   {2, "knight"},          {4, "mage"},        {8, "paladin"},
                                    {10, "knight/paladin"}, {20, "mage"}, {28, "mage/paladin"}};
    // The match is exact, not bit by bit: 12 has no row and is shown as "12".
    for (const Row& r : kRows)
        if (v == Value(r.value)) return r.text;
    return Str(v);
}

}  // namespace

ItemSummaryText ItemSummary(const Value& slot)
{
    ItemSummaryText out;
    const Summary s = Build(ksl::CallScript(&ksl_Script_item_get, slot, "tags"));
    const std::string name = Str(ksl::Call("variable_struct_get", rules::At(rules::Items(), rules::Member(slot, "id")), "name"));
    // Level wins over points, so an item with both never shows its points.
    if (!s.level.IsUndefined()) out.nameLine = name + " Level: " + Str(s.level);
    else if (!s.points.IsUndefined()) out.nameLine = name + " Points: " + Str(s.points);
    else out.nameLine = name;

    auto line = [&](const Value& v, const std::string& before, const std::string& after = {}) {
        if (!v.IsUndefined()) out.lines.push_back(before + Str(v) + after);
    };
    // Build has already put "Attack: " or "Elemental: " in front, hence the empty prefix.
    line(s.atk, "");
    line(s.def, "Defense: ");
    if (!s.vocation.IsUndefined()) out.lines.push_back("Vocation: " + VocationText(s.vocation));
    line(s.mp, "Mp: ");
    line(s.hp, "Hp: ");
    line(s.lifeLeech, "Life Leech: ", "%");
    line(s.manaLeech, "Mana Leech: ", "%");
    line(s.protectionPercent, "Protection Percent: ", "%");
    return out;
}

void DrawItemSummary(CInstance* gui, const Value& slot)
{
    const double x = ksl::Get(gui, "inv_x").Real(), y = ksl::Get(gui, "inv_y").Real();
    const double spacing = ksl::Get(gui, "cOff").Real();
    DrawSprite(1518, x - 2, y + 200);
    const ItemSummaryText summary = ItemSummary(slot);
    Text(summary.nameLine, x + 2.5, y + 50);
    // The row counter lives in the controller and outlasts the pass; without this reset the lines
    // would start further down each time.
    ksl::Set(gui, "tagCount", 0);
    for (const std::string& text : summary.lines) {
        const double count = ksl::Get(gui, "tagCount").Real();
        // With a cOff of 8 the first line lands at y + 58 and the second at y + 66.
        Text(text, x + 2.5, y + 50 + 8 + count * spacing);
        ksl::Set(gui, "tagCount", count + 1);
    }
}

bool Unsellable(const Value& id)
{
    // Single ids, not a range: 184 and 186 match, 185 does not.
    static constexpr int kIds[] = {67,  68,  69,  115, 116, 117, 153, 154, 155, 156, 157,
                                   158, 159, 160, 161, 162, 163, 164, 165, 184, 186};
    for (int n : kIds)
        if (id == Value(n)) return true;
    return false;
}

}  // namespace game::win
