// The guild window (scripts menu_thessor_guild and menu_thessor_guild_draw). A player in a guild
// sees its name, its members six to a page, the war invitations (leaders only) and the actions
// of the player's rank; a player outside any guild sees a notice, "Create Guild" while premium
// and the guild invitations received. Every action sends one request or opens prompts whose
// answers the controller's dialog event turns into requests; the window then closes.
#include <algorithm>
#include <string>

#include "Files/Code/Code_Error.h"
#include "game/objects/objGUI.h"
#include "game/scripts/Dispatch.h"
#include "game/scripts/Rules.h"
#include "game/scripts/Scribble.h"
#include "game/scripts/Window.h"

using ksl::Value;

KSL_DECLARE_SCRIPT(getGuildMembers);
KSL_DECLARE_SCRIPT(getPlayerGuildRank);

namespace {

using namespace game::win;

constexpr int kPageSize = 6;
constexpr int kInviteSprite = 892;  // subimage 1 accept, 0 refuse
constexpr int kActionSprite = 384;

double Width(int sprite) { return ksl::Call("sprite_get_width", sprite).Real(); }
double Height(int sprite) { return ksl::Call("sprite_get_height", sprite).Real(); }

// A button of device 0 went up in this step inside the sprite's rectangle at (x, y).
bool ReleasedOn(Pass& pass, int sprite, double x, double y)
{
    pass.mouseX = ksl::Call("device_mouse_x_to_gui", 0).Real();
    pass.mouseY = ksl::Call("device_mouse_y_to_gui", 0).Real();
    if (!ksl::Call("device_mouse_check_button_released", 0, -1).Bool()) return false;
    return ksl::Call("point_in_rectangle", pass.mouseX, pass.mouseY, x, y, x + Width(sprite), y + Height(sprite)).Bool();
}

bool PressedIn(Pass& pass, int sprite, double x, double y)
{
    return Clicked(pass, x, y, x + Width(sprite), y + Height(sprite));
}

Value Manage(const char* option, const Value& guild = Value())
{
    if (guild.IsUndefined()) return ksl::Struct({{"Type", "manageGuild"}, {"optionGuild", option}});
    return ksl::Struct({{"Type", "manageGuild"}, {"optionGuild", option}, {"guild", guild}});
}

// The invitations laid out two to a line, each with its accept and refuse icons, acting on a
// release. The two icons are tested each on its own: one release over both acts on both, accept
// first.
template <typename Label, typename Act>
void Invitations(Pass& pass, const Value& list, Label label, Act act)
{
    for (Value i(0); rules::Less(i, rules::LengthOf(list)); i = rules::Add(i, Value(1))) {
        const Value entry = rules::At(list, i);
        const int n = i.Int();
        const double x = 120 + 94 * (n % 2), y = 168 + 22 * (n / 2);
        Text(label(entry), x, y, kWhite, 1, 1);
        ksl::Call("draw_sprite", kInviteSprite, 1, x + 24, y - 8);
        ksl::Call("draw_sprite", kInviteSprite, 0, x + 48, y - 8);
        if (ReleasedOn(pass, kInviteSprite, x + 24, y - 8)) {
            act(rules::At(entry, Value(0)), true);
            Close(pass);
        }
        if (ReleasedOn(pass, kInviteSprite, x + 48, y - 8)) {
            act(rules::At(entry, Value(0)), false);
            Close(pass);
        }
    }
}

void GuildPage(Pass& pass, const Value& guild)
{
    CInstance* gui = pass.gui;
    game::DrawText(guild.Get("name"), 110, 10, 0.75, 0, 0);
    const char* heads[] = {"Rank", "Name", "Level", "Vocation", "Last Login"};
    for (int i = 0; i < 5; ++i) Text(heads[i], 110 + 35 * i, 26, kWhite, 0, 0);

    // Members, six rows to a page, their cells on a grid five wide.
    const Value rows = ksl::CallScript(&ksl_Script_getGuildMembers, ksl::Global("guild"));
    const int count = rows.Length();
    const Value start = ksl::Get(gui, "start");
    const int first = start.IsNumber() ? static_cast<int>(start.Real()) : 0;
    int n = 0;
    for (int r = std::max(first, 0); r < std::min(count, first + kPageSize); ++r) {
        const Value row = rows.At(r);
        for (int k = 0; k < row.Length(); ++k, ++n) Text(row.At(k), 118 + 37 * (n % 5), 46 + 13 * (n / 5), kWhite, 1, 1);
    }

    // Paging.
    const bool next = LabelButton(pass, kActionSprite, 236, 126, "Next", 256, 132, 1, 1);
    if (next && !rules::GreaterEq(ksl::Get(gui, "start"), Value(count)))
        ksl::Set(gui, "start", rules::Add(ksl::Get(gui, "start"), Value(kPageSize)));
    const bool previous = LabelButton(pass, kActionSprite, 118, 126, "Previus", 138, 132, 1, 1);
    if (previous && ksl::Get(gui, "start") != Value(0))
        ksl::Set(gui, "start", rules::Sub(ksl::Get(gui, "start"), Value(kPageSize)));

    // War invitations, shown to the leader.
    if (ksl::Call("variable_struct_exists", guild, "warInv").Bool() && guild.Get("rank") == Value(1)) {
        Text("Guild's War Invitations", 198, 148, kWhite, 1, 1);
        const Value wars = guild.Get("warInv");
        Invitations(
            pass, wars,
            [](const Value& e) {
                const Value frags = ksl::Call("string", rules::At(e, Value(1)));
                return rules::Add(rules::Add(rules::Add(rules::At(e, Value(0)), Value("\n(")), frags), Value(" frags)"));
            },
            [](const Value& name, bool accept) { Send(Manage(accept ? "War accept" : "War deny", name)); });
    }

    // The actions of the rank, as one guarded section: a runtime error (a guild without a rank)
    // ends the frame's drawing quietly.
    try {
        const Value rank = ksl::CallScript(&ksl_Script_getPlayerGuildRank, guild.Get("rank"));
        if (rank == Value("Leader"))
            ksl::Set(gui, "subActionMenu", ksl::Array({"Invite", "Kick", "War Invite", "Disband"}));
        else if (rank == Value("Vice Leader"))
            ksl::Set(gui, "subActionMenu", ksl::Array({"Leave", "Invite", "Kick"}));
        else if (rank == Value("Member"))
            ksl::Set(gui, "subActionMenu", ksl::Array({"Leave"}));
        const Value actions = ksl::Get(gui, "subActionMenu");
        for (int i = 0; i < actions.Length(); ++i) {
            const Value label = actions.At(i);
            const double x = 102 + 52 * (i % 6), y = 236 + 13 * (i / 6);
            ksl::Call("draw_sprite", kActionSprite, 0, x, y);
            Text(label, x + 20, y + 6, kWhite, 1, 1);
            // The press area is the size of the buy button's sprite, as the window always had it.
            if (!PressedIn(pass, 954, x, y)) continue;
            if (label == Value("Leave") || label == Value("Disband")) {
                Send(Manage(label == Value("Leave") ? "Leave" : "Disband"));
            } else if (label == Value("Kick")) {
                game::hud::OpenPrompt(gui, "toKickGuild", false, "What character you want to kick?", "");
            } else if (label == Value("Invite")) {
                game::hud::OpenPrompt(gui, "toInviteGuild", false, "What character you want to invite?", "");
            } else if (label == Value("War Invite")) {
                game::hud::OpenPrompt(gui, "toWar", false, "What guild do you want to declare war?", "");
                game::hud::OpenPrompt(gui, "toFrags", true, "How many frags to win?", 100);
            }
            Close(pass);
        }
    } catch (const ZKKSLException&) {
    }
}

void NoGuildPage(Pass& pass, const Value& player)
{
    Text("You are not in a guild.\n\nIn order to create a guild, you must buy this service.\n\n* This service requires an "
         "active premium time.\n\n* In case the leader run out of premium time\n  the guild will be automatically "
         "disbanded.\n\n",
         98, 10, kWhite, 0, 0);
    if (rules::Greater(player.Get("premium").Get("expires"), Value(0))) {
        ksl::Call("draw_sprite", 294, 0, 98, 126);
        Text("Create Guild", 124, 132, kWhite, 1, 1);
        if (ReleasedOn(pass, 294, 98, 126)) {
            game::hud::OpenPrompt(pass.gui, "toCreateGuild", false, "How do you want to name your guild?", "");
            Close(pass);
        }
    }
    Text("Guild's Invitations", 188, 146, kWhite, 1, 1);
    Invitations(
        pass, player.Get("guildInv"), [](const Value& e) { return rules::At(e, Value(0)); },
        [](const Value& name, bool accept) { Send(Manage(accept ? "Join" : "Deny", name)); });
}

}  // namespace

// The logic half: the window does all its work in its draw half.
KSL_SCRIPT(menu_thessor_guild) { return Value(); }

KSL_SCRIPT(menu_thessor_guild_draw)
{
    Pass pass = Begin(self);
    ksl::Set(self, "npcSelected", ksl::kNoone);
    Background();
    if (Button(pass, kCloseSprite, 280, 6)) {
        Close(pass);
        return Value();
    }
    CInstance* player = LocalPlayer();
    const Value guild = ksl::Get(player, "guild");
    if (guild == Value(-1)) {
        NoGuildPage(pass, Value(player));
    } else if (!ksl::Global("guild").IsUndefined()) {
        // Until the server's member list arrives only the window and its close box are shown.
        GuildPage(pass, guild);
    }
    return Value();
}
