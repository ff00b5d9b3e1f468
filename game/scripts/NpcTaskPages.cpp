// Omar's window (page menu, daily tasks, forge, improve) and Arny's hunting tasks (list, reward).
// Server records are read with guards: a missing field or an unknown item shows as empty or
// undefined text, where reading it as script code does would raise an error that ends the game.
#include <string>

#include "game/scripts/Dispatch.h"
#include "game/scripts/NpcWindow.h"
#include "game/scripts/Rules.h"

using ksl::Value;

namespace game::npc {
namespace {

constexpr int kChoiceSprite = 1427;
constexpr int kDeliverSprite = 384;
constexpr int kSlotSprite = 667;
constexpr int kRaritySprite = 499;
constexpr int kTaskSprite = 466;

std::string Str(const Value& v) { return ksl::Call("string", v).Text(); }

const char* const kMenuText =
    "Welcome!\n\nI can offer you 3 different daily task.\nBy completing a task you will earn a magic stone.\n"
    "There are 3 different magic stones.\nEach stone defines the next item rarity.\n"
    "Beside of this, each rarity has different levels.\n\nRarity 1: [c_lime]Comun[/c].\n"
    "Rarity 2: [c_aqua]Rare[/c].\nRarity 3: [c_purple]Epic[/c].\nRarity 4: [c_yellow]Legend[/c].\n\n"
    "What do you want to do?\n";
const char* const kTaskOffer =
    "There are three task levels.\nBy completing one task, you will be rewarded with\na magic stone.\n"
    "These stones can be used to upgrade the item rarity.\nYou can only do one task type per day.\n"
    "What task mode you want to start?";
const char* const kForgeText =
    "In order to forge a new item rarity you must melt\na gem to your desired item.\n"
    "Each rarity has different levels.\n\nAvailable inventory items to forge their rarity:";
const char* const kImproveText =
    "Each item rarity level will result in a better item.\nIncrease the rarity level requires some materials\n"
    "which can be collected by killing monsters.\nThe higher level is your item, better quality.\n"
    "Each rarity has different levels and requires more materials.\n\nWhat item do you want to improve?";
// The forge's requirement line by rarity 0 to 4.
const char* const kRequirement[] = {
    "To forge a rarity you need x1 basic gem.",
    "To forge a rarity you need x1 astral gem.",
    "To forge a rarity you need x1 basic gem and x1 astral gem.",
    "To forge a rarity you need x1 arcane gem.",
    "This item has reached its maximum rarity.",
};

// The slot grids of Omar's pages: 8 slots a row, 24 apart, rows 25 apart.
double SlotX(int n) { return 98 + 24 * (n % 8); }
double SlotY(double y0, int n) { return y0 + 25 * (n / 8); }

// An item's picture at (x, y) with the controller's image_index as sub-image; nothing for an
// item number that names no item or no sprite.
void Picture(const Pass& pass, const Value& id, double x, double y)
{
    const Value sprite = Field(ItemOf(id), "sprite");
    if (!game::win::DrawableSprite(sprite)) return;
    ksl::Call("draw_sprite", sprite, ksl::Get(pass.gui, "image_index"), x, y);
}

// The rarity 0 to 4 that a record's `rarity` equals as script code compares values (within the
// comparison tolerance), or -1 for none of them.
int Rarity(const Value& record)
{
    const Value r = Field(record, "rarity");
    for (int n = 0; n <= 4; ++n)
        if (r == Value(n)) return n;
    return -1;
}

// The item grid of the forge (rarity above -1) and improve (above 0) pages: a click selects the
// record (the last slot hit wins).
void ItemGrid(Pass& pass, double y0, double above)
{
    const Value inv = ksl::GetOr(pass.player.Instance(), "inv", Value());
    int n = 0;
    for (int k = 0; k < inv.Length(); ++k) {
        const Value record = inv.At(k);
        const Value rarity = Field(record, "rarity");
        if (!Orders(rules::Greater, rarity, Value(above), "item rarity")) continue;
        const double x = SlotX(n), y = SlotY(y0, n);
        ++n;
        ksl::Call("draw_sprite", kSlotSprite, 0, x, y);
        // The frame's sub-image is the rarity less one, as the record holds it.
        if (Rarity(record) >= 1) ksl::Call("draw_sprite", kRaritySprite, rules::Sub(rarity, Value(1)), x + 4, y + 4);
        Picture(pass, Field(record, "id"), x + 4, y + 4);
        const double w = ksl::Call("sprite_get_width", kSlotSprite).Real();
        const double h = ksl::Call("sprite_get_height", kSlotSprite).Real();
        if (Clicked(pass, x + 4, y + 4, x + 4 + w, y + 4 + h)) ksl::Set(pass.gui, "forgeItemSelected", record);
    }
}

// The selected item's three lines; false (the pass ends) when nothing is selected.
bool SelectedLines(const Pass& pass, Value& selected)
{
    selected = ksl::GetOr(pass.gui, "forgeItemSelected", Value(""));
    if (selected == Value("") || !selected.IsStruct()) {
        Text("Item selected: ", 98, 110, kWhite, 0, 1);
        return false;
    }
    Text("Item selected: " + Str(Field(ItemOf(Field(selected, "id")), "name")), 98, 110, kWhite, 0, 1);
    Text("Rarity: " + Str(Field(selected, "rarity")) + "\n", 98, 118, kWhite, 0, 1);
    Text("Rarity level: " + Str(Field(selected, "rarityLevel")), 98, 126, kWhite, 0, 1);
    return true;
}

bool Menu(Pass& pass)
{
    Text(kMenuText, 98, 10);
    const ButtonGrid grid{112, 126, 58, 21, 4, kChoiceSprite, 17, 6, 1, 1};
    const Value labels = ksl::GetOr(pass.gui, "optionDaily", Value());
    Buttons(pass, grid, labels, [&](int i) {
        ksl::Set(pass.gui, "optionDailySelected", labels.At(i));
        return false;
    });
    return false;
}

// The player's active daily task: the first of the records "0", "1", "2" taken (toKill not -1).
Value ActiveTask(const Pass& pass)
{
    const Value tasks = ksl::GetOr(pass.player.Instance(), "dailyTasks", Value());
    for (const char* key : {"0", "1", "2"}) {
        const Value task = Field(tasks, key);
        const Value toKill = Field(task, "toKill");
        // A slot the server left out, or one without toKill, counts as not taken: nothing to report.
        if (!toKill.IsUndefined() && toKill != Value(-1)) return task;
    }
    return Value();
}

bool Task(Pass& pass)
{
    const Value task = ActiveTask(pass);
    if (task.IsUndefined()) {
        Text(kTaskOffer, 98, 10);
        const ButtonGrid grid{98, 66, 58, 21, 4, kChoiceSprite, 17, 6, 1, 1};
        const Value labels = ksl::GetOr(pass.gui, "optionTaskType", Value());
        Buttons(pass, grid, labels, [&](int i) {
            Send(ksl::Struct({{"Type", "getDailyTask"}, {"taskType", labels.At(i)}}));
            return false;
        });
        return false;
    }
    const Value toKill = Field(task, "toKill");
    const Value level = Field(task, "type");
    const Value table = ksl::Global("dailyTasks");
    for (int k = 0; k < table.Length(); ++k) {
        const Value record = table.At(k);
        if (Field(record, "type") != level) continue;
        const Value monster = Field(Field(record, "taskList"), Str(toKill).c_str());
        Text("Welcome back.\n\n\nTask mode: " + Str(level) + "\nYou have killed " + Str(Field(task, "killed")) +
                 " of 500 " + Str(monster) + "s.",
             98, 10);
        if (LabelButton(pass, kDeliverSprite, 102, 66, "Deliver", 110, 69)) {
            Send(ksl::Struct({{"Type", "reportDailyTask"}, {"taskType", level}}));
            Close(pass);
            return true;
        }
    }
    return false;
}

bool Forge(Pass& pass)
{
    Text(kForgeText, 98, 10);
    ItemGrid(pass, 56, -1);
    Value selected;
    if (!SelectedLines(pass, selected)) return true;
    const int rarity = Rarity(selected);
    // A rarity outside 0 to 4 names no gem: its requirement line is left out.
    if (rarity >= 0) Text(kRequirement[rarity], 98, 138, kWhite, 0, 1);
    if (LabelButton(pass, kDeliverSprite, 98, 150, "Forge", 108, 156, 0, 1)) {
        Send(ksl::Struct({{"Type", "forgeRarity"}, {"toForgeItemRarity", selected}}));
        Close(pass);
        return true;
    }
    return false;
}

bool Improve(Pass& pass)
{
    Text(kImproveText, 98, 10);
    ItemGrid(pass, 66, 0);
    Value selected;
    if (!SelectedLines(pass, selected)) return true;
    const Value id = Field(selected, "id");
    const Value forge = ksl::Global("forgeItems");
    int n = 0;
    for (int k = 0; k < forge.Length(); ++k) {
        const Value record = forge.At(k);
        if (id.IsUndefined() || Field(record, "id") != id) continue;
        const Value materials = Field(record, "reqItems");
        for (int m = 0; m < materials.Length(); ++m) {
            const double x = SlotX(n), y = SlotY(126, n);
            ++n;
            ksl::Call("draw_sprite", kSlotSprite, 0, x, y);
            Picture(pass, Field(materials.At(m), "id"), x + 4, y + 4);
        }
    }
    return false;
}

// ---- Arny -------------------------------------------------------------------------------------

const char* const kHeadings[] = {
    "[c_red]Easy Tasks (1000 kills x 1 task point):[/c]",
    "[c_red]Medium Tasks (750 kills x 2 task point):[/c]",
    "[c_red]Hard Tasks (500 kills x 3 task point):[/c]",
};
constexpr double kHeadingY[] = {28, 92, 175};

// Element 0 of a task entry's monster names ("" when the entry has none).
Value MonsterName(const Value& entry)
{
    const Value names = Field(Field(entry, "monster"), "name");
    return names.Length() > 0 ? names.At(0) : Value("");
}

// A sprite button that counts a mouse button of device 0 going up in this step.
bool Released(int sprite, double x, double y)
{
    const double mx = ksl::Call("device_mouse_x_to_gui", 0).Real();
    const double my = ksl::Call("device_mouse_y_to_gui", 0).Real();
    if (!ksl::Call("device_mouse_check_button_released", 0, -1).Bool()) return false;
    return ksl::Call("point_in_rectangle", mx, my, x, y, x + ksl::Call("sprite_get_width", sprite).Real(),
                     y + ksl::Call("sprite_get_height", sprite).Real())
        .Bool();
}

bool TaskList(Pass& pass)
{
    CInstance* player = pass.player.Instance();
    const Value points = ksl::GetOr(player, "taskPoints", Value(0));
    Text("I'm the hunter master. This is your monster list.\nYou have " + Str(points) + " task points.", 98, 6);
    const Value level = PlayerLevel(pass);
    const Value list = ksl::Global("tasksLists");
    int n = 0;
    for (int k = 0; k < list.Length(); ++k) {
        const Value entry = list.At(k);
        const Value type = Field(entry, "type");
        for (int t = 1; t <= 3; ++t)
            if (type == Value(t)) Text(kHeadings[t - 1], 98, kHeadingY[t - 1]);
        if (!Orders(rules::GreaterEq, level, Field(entry, "levelReq"), "task entry")) continue;
        const double x = 98 + 43 * (n % 4), y = 36 + 21 * (n / 4);
        ++n;
        if (LabelButton(pass, kTaskSprite, x, y, Str(MonsterName(entry)) + "s", x + 20, y + 7, 1, 1)) {
            ksl::Set(pass.gui, "taskSelected", entry);
            ksl::Debug(Str(entry));
        }
    }
    const Value selected = ksl::GetOr(pass.gui, "taskSelected", Value(-1));
    if (selected == Value(-1)) return false;
    Text("Task selected: " + Str(MonsterName(selected)) + "s", 98, 246, kWhite, 0, 1);
    if (LabelButton(pass, kTaskSprite, 98, 226, "Confirm", 118, 232, 1, 1)) {
        Send(ksl::Struct({{"Type", "taskStart"}, {"taskSelected", Field(selected, "idTask")}}));
        return true;
    }
    return false;
}

// A reward total: taskKills times the per-kill value, as script code multiplies them. A pair
// that cannot be multiplied skips this one use (0, written once as "Skipped task reward: ..."),
// as the pages' orderings do. A per-kill value that is a text would be repeated taskKills times,
// a text of megabytes laid out in every frame that froze it; it counts as 0 here.
Value Total(const Value& kills, const Value& perKill)
{
    if (perKill.IsString()) return Value(0);
    Value total(0);
    game::SkipOnError("task reward", [&] { total = rules::Mul(kills, perKill); });
    return total;
}

bool TaskReward(Pass& pass)
{
    CInstance* player = pass.player.Instance();
    const Value current = ksl::GetOr(player, "currentTask", Value());
    const Value list = ksl::Global("tasksLists");
    Value entry;
    for (int k = 0; k < list.Length(); ++k) {
        if (Field(list.At(k), "idTask") == current) {
            entry = list.At(k);
            break;
        }
    }
    ksl::Debug(Str(current));
    const Value kills = ksl::GetOr(player, "taskKills", Value(0));
    // Without an entry for the running task there is no reward to read: it shows as 0.
    const Value reward = Field(entry, "reward");
    const Value exp = entry.IsUndefined() ? Value(0) : Field(reward, "exp");
    const Value gold = entry.IsUndefined() ? Value(0) : Field(reward, "gold");
    Text("Hello little hunter.\nYou have killed " + Str(kills) + " " + (entry.IsUndefined() ? "" : Str(MonsterName(entry))) +
             "s.\n\nI can reward you with:\nExperience per kill: " + Str(exp) + "\nGold per kill: " + Str(gold) +
             "\n\nExperience earn total: " + Str(Total(kills, exp)) + "\nGold earn total: " + Str(Total(kills, gold)) +
             "\n\nI can reward you with experience or gold, choose one:",
         98, 6);
    struct Choice {
        double x;
        const char* label;
        const char* request;
    } const choices[] = {{98, "Experience", "completeTaskExperience"}, {150, "Gold Coins", "completeTaskGold"}};
    for (const Choice& c : choices) {
        ksl::Call("draw_sprite", kTaskSprite, 0, c.x, 106);
        Text(c.label, c.x + 20, 112, kWhite, 1, 1);
        if (Released(kTaskSprite, c.x, 106)) {
            Send(ksl::Struct({{"Type", c.request}}));
            Close(pass);
            return true;
        }
    }
    return false;
}

}  // namespace

// Omar's frame: its own close button (which also resets the page and the selection), then the
// page that optionDailySelected names.
bool Omar(Pass& pass)
{
    Background();
    if (CloseButton(pass)) {
        CloseResettingOmar(pass);
        return true;
    }
    const Value page = ksl::GetOr(pass.gui, "optionDailySelected", Value(-1));
    if (page == Value("Task")) return Task(pass);
    if (page == Value("Forge")) return Forge(pass);
    if (page == Value("Improve")) return Improve(pass);
    if (page == Value(-1)) return Menu(pass);
    return false;
}

// Arny: the task list while no task runs (currentTask -1), else the reward page.
bool Arny(Pass& pass)
{
    Background();
    const Value current = ksl::GetOr(pass.player.Instance(), "currentTask", Value(-1));
    return current == Value(-1) ? TaskList(pass) : TaskReward(pass);
}

}  // namespace game::npc
