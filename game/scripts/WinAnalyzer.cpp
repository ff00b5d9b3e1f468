// The hunting analyzer: a session of the local player (analyzer_state 2 idle, 0 starting,
// 1 running) with its duration, experience, loot picked up and supplies used up. The session runs
// on the client alone; only a player with premium time left can start one.
#include <cmath>
#include <string>

#include "game/Support/Ksl.h"
#include "game/scripts/Scribble.h"
#include "game/scripts/Window.h"
#include "game/scripts/WinAnalyzer.h"
#include "game/scripts/Rules.h"
#include "game/scripts/WinGuard.h"

using ksl::Value;

// Steps a hunting session through its states inside the window's draw script. The idle page clears
// the figures and lists on each draw, and Start moves the state to 0. The draw that finds state 0
// takes the starting item counter and moves to 1. From then on the running page compares a fresh
// counter with that starting one to get the supplies, totals the loot, and goes back to 2 on Stop.
// The state, counters and lists live on the player, the experience figures in globals.
KSL_DECLARE_SCRIPT(get_ms_now);
KSL_DECLARE_SCRIPT(timeToString);
KSL_DECLARE_SCRIPT(getItemAnalyzer);
KSL_DECLARE_SCRIPT(compareArray);
KSL_DECLARE_SCRIPT(consolidate_loot);

namespace {

using namespace game::win;

constexpr const char* kIntro =
    "This feature allows you to interpret your hunting \ndetails.\n\nHow does it works?\nBy pressing the button "
    "'Start', your session timer \nwill start running.\nYour experience gain is the amount of experience earned "
    "\nactually.\nThe amount of experience per hour it's up to your hunting \nstyle.";

}  // namespace

namespace game::win {

bool StoreSupply(const Value& key)
{
    // The supplies lists key their entries by sprite number, which never equals these texts: such
    // entries are drawn and counted like any other.
    return key == Value("Store Rune") || key == Value("Store Potion");
}

std::string LootAmountText(const Value& amount)
{
    // Strictly above 1000: 1000 gives "x1000", 1001 gives "x1k" and 2999 gives "x2k".
    if (rules::Greater(amount, Value(1000)))
        return "x" + Value(std::floor(rules::Div(amount, Value(1000)).Real())).Text() + "k";
    return "x" + amount.Text();
}

Value LootWorth(const Value& sprite, const Value& amount, const Value& value)
{
    if (sprite == Value(936)) return amount;
    // Rounding happens per entry, so merging matters: value 10 and amount 1 twice gives 2 + 2 = 4,
    // while one entry of amount 2 gives 5.
    return Value(std::floor(rules::Div(rules::Mul(value, amount), Value(4)).Real()));
}

}  // namespace game::win

namespace {

using namespace game::win;

void IdlePage(Pass& pass, const Value& player)
{
    Text(kIntro, 98, 15);
    if (LabelButton(pass, 384, 260, 236, "Start", 280, 242, 1, 1)) {
        // The expiry must lie strictly after now. State 0 rather than 1 lets the next draw take
        // the starting counter before anything is compared with it.
        if (rules::Greater(player.Get("premium").Get("expires"), ksl::CallScript(&ksl_Script_get_ms_now)))
            player.Set("analyzer_state", 0);
        else
            ksl::Call("show_message_async", "Only premium players can use this service.");
    }
    // Runs on every idle draw, including the one where Start is pressed, so a session begins from
    // zero and a stopped session's results do not stay on show.
    for (const char* name : {"experienceGained", "experienceMinute", "resultExperience", "lastTimeKill", "timeStart",
                             "timeActual", "timeFinish"})
        ksl::SetGlobal(name, 0);
    player.Set("resultListLoot", ksl::Array());
    player.Set("resultListWaste", ksl::Array());
}

void RunningPage(Pass& pass, const Value& player)
{
    // Must come before the compareArray call below, which reads this counter.
    player.Set("actualItemCounter", ksl::CallScript(&ksl_Script_getItemAnalyzer, player));
    Text(Value("Session duration: " + ksl::CallScript(&ksl_Script_timeToString, player.Get("sessionTimer"), Value()).Text()),
         98, 18);
    Text(Value("Experience gain: " + Str(ksl::Global("experienceGained"))), 98, 26);
    Text(Value("Experience per hour: " + Str(ksl::Global("resultExperience"))), 98, 34);

    // The result is stored back, so the next draw consolidates the already consolidated list plus
    // whatever was added since.
    player.Set("resultListLoot", ksl::CallScript(&ksl_Script_consolidate_loot, player.Get("resultListLoot")));
    const Value loot = player.Get("resultListLoot");
    Value lootTotal(0);
    for (int k = 0; k < loot.Length(); ++k) {
        const Value e = loot.At(k);
        // Cells fill downwards, four to a column, by integer division: k = 5 lands in column 1,
        // row 1, at (138, 76).
        const double x = 98 + 40 * (k / 4), y = 56 + 20 * (k % 4);
        const Value sprite = rules::At(e, 0), amount = rules::At(e, 1), value = rules::At(e, 2);
        lootTotal = rules::Add(lootTotal, LootWorth(sprite, amount, value));
        ksl::Call("draw_sprite_ext", sprite, 0, x, y, 0.75, 0.75, 0, kWhite, 1);
        Text(Value(LootAmountText(amount)), x + 18, y + 5);
    }

    player.Set("resultListWaste",
               ksl::CallScript(&ksl_Script_compareArray, player.Get("initItemCounter"), player.Get("actualItemCounter")));
    const Value waste = player.Get("resultListWaste");
    Value supplies(0);
    for (int k = 0; k < waste.Length(); ++k) {
        const Value e = waste.At(k);
        const double x = 98 + 40 * (k / 4), y = 156 + 20 * (k % 4);
        // A skipped entry keeps its cell, which stays empty.
        if (StoreSupply(rules::At(e, 0))) continue;
        ksl::Call("draw_sprite_ext", rules::At(e, 0), 0, x, y, 0.75, 0.75, 0, kWhite, 1);
        // Supplies count at full value times amount, without the quarter and the rounding that
        // loot gets.
        supplies = rules::Add(supplies, rules::Mul(rules::At(e, 2), rules::At(e, 1)));
        Text(Value("x" + Str(rules::At(e, 1))), x + 18, y + 5);
    }
    // Drawn after both loops because the totals are only complete here, though each label sits
    // above its grid.
    Text(Value("Loot: " + lootTotal.Text()), 98, 46, kGreen);
    Text(Value("Supplies: " + supplies.Text()), 98, 146, kRed);
    if (LabelButton(pass, 384, 260, 236, "Stop", 280, 242, 1, 1)) player.Set("analyzer_state", 2);
}

}  // namespace

// Nothing to do here: the buttons are tested while the draw half draws them.
KSL_SCRIPT(menu_analyzer) { return Value(); }

KSL_SCRIPT(menu_analyzer_draw)
{
    CInstance* gui = self;
    Pass pass = Begin(gui);
    Background();
    // Closing returns before the state is looked at, so this script leaves analyzer_state as it
    // was.
    if (CloseButton(pass)) {
        Close(pass);
        return Value();
    }
    game::DrawText("Hunting Statistics", 98, 4, 0.6, 0, 0);
    const Value player = pass.player;
    const Value state = player.Get("analyzer_state");
    if (state == Value(2)) {
        IdlePage(pass, player);
    } else if (state == Value(1)) {
        RunningPage(pass, player);
    } else if (state == Value(0)) {
        // The starting counter is stored before the state turns 1, since the running page needs
        // it. This draw shows no page, only the title.
        player.Set("initItemCounter", ksl::CallScript(&ksl_Script_getItemAnalyzer, player));
        player.Set("analyzer_state", 1);
    }
    return Value();
}
