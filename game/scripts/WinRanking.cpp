// The ranking window: five category buttons that ask the server for a top-ten list ("ranking"
// with option), and the list last received (the HUD's rankList, replaced by the server's update).
// It has no close button: another window installed in its place (the HUD's options button, say)
// replaces it, and that button pressed again closes.
#include "game/Support/Ksl.h"
#include "game/objects/objGUI.h"
#include "game/scripts/Window.h"
#include "game/scripts/Rules.h"

using ksl::Value;

namespace {

using namespace game::win;

constexpr const char* kCategories[] = {"Level", "Melee", "Magic", "Ranged", "Shield"};

const char* VocationSuffix(const Value& code)
{
    static const struct {
        int code;
        const char* suffix;
    } kSuffixes[] = {{1, " (Non-Voc)"}, {2, " (Knight)"}, {4, " (Sorcerer)"}, {8, " (Paladin)"}, {16, " (Druid)"}};
    for (const auto& s : kSuffixes)
        if (code == Value(s.code)) return s.suffix;
    return "";
}

bool IsCategory(const Value& v)
{
    for (const char* c : kCategories)
        if (v == Value(c)) return true;
    return false;
}

}  // namespace

KSL_SCRIPT(menu_ranking) { return Value(); }

KSL_SCRIPT(menu_ranking_draw)
{
    CInstance* gui = self;
    Pass pass = Begin(gui);
    ksl::Set(gui, "npcSelected", ksl::kNoone);
    Background();
    for (int k = 0; k < 5; ++k) {
        const double x = 100 + 40 * k, y = 6;
        if (!LabelButton(pass, 112, x, y, kCategories[k], x + 8, y + 3)) continue;
        ksl::Set(gui, "optionRank", kCategories[k]);
        Send(ksl::Struct({{"Type", "ranking"}, {"option", kCategories[k]}}));
    }
    const Value list = ksl::Get(gui, "rankList");
    if (!list.IsArray()) return Value();
    for (int k = 0; k < list.Length(); ++k) {
        const double x = 115, y = 48 + 12 * k;
        const Value option = ksl::Get(gui, "optionRank");
        if (IsCategory(option)) Text(Value("Top 10 Ranking " + option.Text()), 115, 26);
        const Value entry = list.At(k);
        Text(Value("Top " + Value(k + 1).Text()), x, y);
        Text(Value(rules::At(entry, Value(2)).Text() + VocationSuffix(rules::At(entry, Value(1)))), x + 40, y);
        Text(Value(rules::At(entry, Value(0)).Text()), x + 130, y);
    }
    return Value();
}
