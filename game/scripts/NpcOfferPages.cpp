// Offer pages of the NPC window. Moraks, Dallas and Kazzal are one engine driven by tables: a
// quest-log request sent in every pass, once per record (once for an empty list), an optional
// level gate, then scans over the records whose first matching rule draws its
// text and its "Deliver" button. The travel, promotion, vocation, blessing and exchange pages
// follow; a press sends the request of every button it hits.
#include <algorithm>
#include <string>

#include "game/scripts/NpcWindow.h"
#include "game/scripts/Rules.h"

using ksl::Value;

KSL_DECLARE_SCRIPT(get_ms_now);

namespace game::npc {
namespace {

constexpr int kChoiceSprite = 1427;
constexpr int kDeliverSprite = 384;
constexpr int kBlessSprite = 466;
constexpr int kBlessAreaSprite = 288;
constexpr int kPromotionSprite = 288;

std::string Str(const Value& v) { return ksl::Call("string", v).Text(); }
Value Level(const Pass& pass) { return PlayerLevel(pass); }

Value Labels(std::initializer_list<const char*> texts)
{
    Value a = ksl::Array();
    for (const char* t : texts) a.Push(Value(t));
    return a;
}

// ---- record pages with a quest log ------------------------------------------------------------

// A rule on one record: its `id` and a flag's value; the text, and the "Deliver" request (with
// `idQuest` when not 0), or endsPass: the text alone, and the pass ends (the window stays open).
struct MissionRule {
    double id;
    const char* flag;
    bool value;
    const char* text;
    const char* request = nullptr;
    int idQuest = 0;
    bool endsPass = false;
};

// A scan over the records: for each record the first rule that holds applies.
struct MissionScan {
    const MissionRule* rules;
    int count;
};

struct MissionPage {
    const char* records;     // "quests" or "accessTeleport"
    const char* logRequest;  // the quest-log request
    bool emptyCloses;        // no records: the window closes after the request
    double minLevel;         // below it only lowText shows (when the page has one)
    const char* lowText;
    const MissionScan* scans;
    int scanCount;
    double buttonY;    // the "Deliver" sprite's top; its label 3 lower
    bool buttonFirst;  // the sprite is drawn under the text
};

// A rule's text and button; true when the button was clicked (request sent, window closed).
bool ShowMission(Pass& pass, const MissionPage& page, const MissionRule& rule)
{
    if (!rule.request) {
        Text(rule.text, 98, 10);
        return false;
    }
    if (page.buttonFirst) ksl::Call("draw_sprite", kDeliverSprite, 0, 102, page.buttonY);
    Text(rule.text, 98, 10);
    if (!page.buttonFirst) ksl::Call("draw_sprite", kDeliverSprite, 0, 102, page.buttonY);
    Text("Deliver", 111, page.buttonY + 3);
    if (!Clicked(pass, 102, page.buttonY, 102 + ksl::Call("sprite_get_width", kDeliverSprite).Real(),
                 page.buttonY + ksl::Call("sprite_get_height", kDeliverSprite).Real()))
        return false;
    Value request = ksl::Struct({{"Type", rule.request}});
    if (rule.idQuest) request.Set("idQuest", rule.idQuest);
    Send(request);
    Close(pass);
    return true;
}

// The quest-log requests one pass sends at most: one a record, up to 20,000 (about 0.1 s of
// sends). One a record froze every frame for 0.96 s under a list of 200,000 records, whose scan
// alone takes a quarter of a second (bench_game GameBench.QuestLogOfManyRecords). The rest of a
// longer list's requests are dropped, not kept for later passes: they are all the same request,
// and a backlog would go on sending after the window closed.
constexpr int kMostLogRequests = 20000;

bool RunMissionPage(Pass& pass, const MissionPage& page)
{
    Background();
    const Value records = ksl::GetOr(pass.player.Instance(), page.records, Value());
    const Value log = ksl::Struct({{"Type", page.logRequest}});
    // Records that are no list have no length, so they ask nothing and hold no record to scan.
    if (records.IsArray()) {
        if (records.Length() == 0) {
            Send(log);
            if (!page.emptyCloses) return false;
            Close(pass);
            return true;
        }
        // At most kMostLogRequests a pass: one a record froze every frame for a second under a list of 200,000 records.
        const int sends = std::min(records.Length(), kMostLogRequests);
        for (int k = 0; k < sends; ++k) Send(ksl::Struct({{"Type", page.logRequest}}));
    }
    if (page.lowText && rules::Less(Level(pass), Value(page.minLevel))) {
        Text(page.lowText, 93, 51);
        return false;
    }
    for (int s = 0; s < page.scanCount; ++s) {
        const MissionScan& scan = page.scans[s];
        for (int k = 0; k < records.Length(); ++k) {
            const Value record = records.At(k);
            for (int r = 0; r < scan.count; ++r) {
                const MissionRule& rule = scan.rules[r];
                if (Field(record, "id") != Value(rule.id) || !Is(Field(record, rule.flag), rule.value)) continue;
                if (ShowMission(pass, page, rule)) return true;
                if (rule.endsPass) return true;
                break;
            }
        }
    }
    return false;
}

template <size_t N>
constexpr MissionScan Scan(const MissionRule (&rules)[N])
{
    return {rules, static_cast<int>(N)};
}

const MissionRule kMoraksRules[] = {
    {26, "opened", false,
     "Hello honorary heroe.\nFind how to access the pharaoh's tombs.\nI need you to bring me:\n- Pharaoh's Magic Key\n"
     "- Pharaoh's Golden Key\n- Pharaoh's Blue Note\n- Pharaoh's Emblematic Sword\n\n"
     "The first tomb prove your Knowledge.\nThe second tomb prove your Memory.\nThe third tomb prove your Allies.\n"
     "The fourth tomb is unknown.",
     "RaamuzahQuest", 2},
    {26, "opened", true,
     "Hello honorary heroe.\nThank you for you brave fights.\nRaamuzah is now a better place since there is no risks.\n"
     "Welcome back later."},
};
const MissionScan kMoraksScans[] = {Scan(kMoraksRules)};

const MissionRule kDallasDone[] = {
    {8, "allow", false,
     "Hello brave heroe.\nThis blood will be really helpful.\n\nI don't have more jobs now.\n"
     "Try to find the mechanism to go other place.\nRemember, positions, symbols, blood and death.\n"
     "What else could a pharaon need?",
     nullptr, 0, true},
};
const MissionRule kDallasOpen[] = {
    {7, "allow", false,
     "Hello brave heroe.\nAs you can see everything is cover with sand...\nThis island contains mythologic creatures.\n"
     "It's been around 25 years since Petra stonified every human\ninside his deeper, in Jungla.\n"
     "We need to find the way to exit the bars.\nIf my memory is not damaged yet, there is a stair next to \n"
     "the boat.\n\n\nMission 1: A pallid counselor\n\nBring the 7 blood's goblets.",
     "RaamuzahQuest", 1},
};
const MissionScan kDallasScans[] = {Scan(kDallasDone), Scan(kDallasOpen)};

const MissionRule kKazzalRules[] = {
    {4, "allow", true,
     "Heh! Yah!\nYou have now access to Catacombs.\nThere you can find hard monsters, take care!\n\nBeck letah."},
    {4, "allow", false,
     "Heh! Yah!\nNow I can see that you are a true a adventurer.\n\nMission 3: Poisonous Dream.\n"
     "Poison is a corrosive liquid used to dry and break stone easilly,\n"
     "combined with a volcanic stone can enchant your soul.\nBring me a flask of poison from Giant Spiders of Dragona\n"
     "and 1 volcanic stone.\n\nBeck letah.",
     "itemQuestCheckJungla3"},
    {3, "allow", false,
     "Heh! Yah!\nSeems you want something from me...\n\nMission 2: The seeker.\n"
     "Long time ago, I lost some travelling notes\nFind them for me.\n"
     "I remember it was an empty area, it was covered of dirt...\nCyclops! I remember!\n\nBeck letah.",
     "itemQuestCheckJungla2"},
    {2, "allow", false,
     "Heh! Yah!\nThis jungle is a very dangerous, you shouldn't\nbe here.\n... Really?\nOK!\n\n"
     "Mission 1: the ape's traitor.\nYou need to collect 10 ape furs.\nYou can get them by killing those apes.\n\n"
     "Beck letah.",
     "itemQuestCheckJungla1"},
};
const MissionScan kKazzalScans[] = {Scan(kKazzalRules)};

const MissionPage kMoraks{"quests", "questLogBosses", true, 0, nullptr, kMoraksScans, 1, 146, false};
const MissionPage kDallas{"accessTeleport", "questLogStartRaamuzah", false, 0, nullptr, kDallasScans, 2, 146, false};
const MissionPage kKazzal{"accessTeleport", "questLogStartJungla", false, 80,
                          "<Hicks> Im so drunk now...<Hicks>\nPlease, reach me back later.", kKazzalScans, 1, 126, true};

// ---- Caronte ----------------------------------------------------------------------------------

const char* const kCaronteFares[] = {
    "Asphodel's Fields: Free\nTartarus's Fields: Free\nElysian's Fields: Free\n",
    "Asphodel's Fields: Free\nTartarus's Fields: Free\nElysian's Fields: x100 Obolus\n",
    "Asphodel's Fields: Free\nTartarus's Fields: x5 Obolus\nElysian's Fields: x100 Obolus\n",
    "Asphodel's Fields: x1 Obolus\nTartarus's Fields: x5 Obolus\nElysian's Fields: x100 Obolus\n",
};

// A Caronte rule: the quest record it needs, its fares, how many destinations it offers and how
// many of the first of them are free (sent as CitySelectionInferna2; the others pay).
struct Passage {
    double id;
    int fares;
    int destinations;
    int free;
};
constexpr Passage kPassages[] = {{32, 0, 3, 3}, {31, 1, 3, 2}, {30, 2, 3, 1}, {28, 3, 1, 0}};

// The close button drawn and tested before a page's rules.
bool TopClose(Pass& pass)
{
    Background();
    if (!CloseButton(pass)) return false;
    Close(pass);
    return true;
}

}  // namespace

bool Moraks(Pass& pass) { return RunMissionPage(pass, kMoraks); }
bool Dallas(Pass& pass) { return RunMissionPage(pass, kDallas); }
bool Kazzal(Pass& pass) { return RunMissionPage(pass, kKazzal); }

bool Caronte(Pass& pass)
{
    if (TopClose(pass)) return true;
    const Value records = ksl::GetOr(pass.player.Instance(), "quests", Value());
    for (const Passage& p : kPassages) {
        if (!Has(records, p.id)) continue;
        Text(std::string("My name is Caronte, I can sail throught Inferna.\nIn order to sail I need a mandatory coin.\n"
                         "This coin is called Obolus.\n") +
                 kCaronteFares[p.fares] + "Where do you want to go?",
             98, 10);
        const Value all = Labels({"Asphodels", "Tartarus", "Elysian"});
        Value labels = ksl::Array();
        for (int i = 0; i < p.destinations; ++i) labels.Push(all.At(i));
        // The window closes on the first destination pressed; the rest are still drawn in this
        // pass, and each of them the press also hits sends its passage.
        Buttons(pass, {98, 66, 58, 21, 4, kChoiceSprite, 17, 6, 1, 1}, labels, [&](int i) {
            Send(ksl::Struct({{"Type", i < p.free ? "CitySelectionInferna2" : "CitySelectionInferna"}, {"city", labels.At(i)}}));
            Close(pass, true);
            return false;
        });
        return true;
    }
    for (int k = 0; k < records.Length(); ++k) {
        if (Field(records.At(k), "id") == Value(28)) continue;
        Text("Welcome dear player.\nLet me explain my job.\nI bring dead souls to their proper place.\n\n"
             "Depending on their behaviour they can go to \nthe infernum or heaven.\n"
             "I can sail throught the lava for some Obolus.\nAn Obolus is a special coin placed in a dead soul's mouth.\n"
             "This is a tribute very important.\nSeems you still have a pending job.\n\nStop wasting my time!\n",
             98, 10);
    }
    return false;
}

bool DeathServant(Pass& pass)
{
    if (TopClose(pass)) return true;
    const Value records = ksl::GetOr(pass.player.Instance(), "accessTeleport", Value());
    for (int k = 0; k < records.Length(); ++k) {
        if (Field(records.At(k), "id") != Value(10) || !rules::GreaterEq(Level(pass), Value(150))) continue;
        Text("Hello little adventurer.\nI can bring you to Inferna.\nIt will cost you 50.000 gold coins.\n"
             "Do you want to go to Inferna?",
             98, 10);
        if (LabelButton(pass, kDeliverSprite, 102, 126, "Sail", 117, 129)) {
            Send(ksl::Struct({{"Type", "passageInferna"}}));
            Close(pass);
        }
        return true;
    }
    Text("Hello little adventurer.\nYour soul is not allowed to talk to me.\nBack to me later.", 98, 10);
    return false;
}

// The four boatmen: five worlds of ROOM_LIST by name; a pick is kept in citySelected.
bool IslandBoat(Pass& pass)
{
    Background();
    const Value rooms = ksl::Global("ROOM_LIST");
    Value labels = ksl::Array();
    for (int i : {4, 10, 13, 16, 21})
        if (i < rooms.Length()) labels.Push(ksl::Call("room_get_name", rooms.At(i)));
    const Value price = rules::Mul(Value(50), Level(pass));
    Text("Welcome dear player. I can sail between the islands.\nThis service is free for premium account players.\n"
         "Free account players will pay 50 coins per level.\nTicket price: " +
             Str(price) + "\nWhere do you want to go?",
         98, 10);
    Buttons(pass, {98, 66, 58, 21, 3, kChoiceSprite, 18, 6, 1, 1}, labels, [&](int i) {
        ksl::Set(pass.gui, "citySelected", labels.At(i));
        return false;
    });
    if (ksl::GetOr(pass.gui, "citySelected", Value(-1)) == Value(-1)) ksl::Set(pass.gui, "citySelected", "");
    Text("City selected: " + Str(ksl::Get(pass.gui, "citySelected")), 98, 110);
    if (!LabelButton(pass, kDeliverSprite, 102, 126, "Confirm", 109, 129)) return false;
    Send(ksl::Struct({{"Type", "CitySelection"}, {"city", ksl::Get(pass.gui, "citySelected")}}));
    Close(pass, true);
    return true;
}

bool KingThessor(Pass& pass)
{
    Background();
    CInstance* player = pass.player.Instance();
    if (rules::Less(Level(pass), Value(20))) {
        Text("Welcome dear player.\nI am the King of this lands.\nPlease, reach me when you get level 20.", 98, 10, kRed);
        return false;
    }
    const Value now = ksl::CallScript(&ksl_Script_get_ms_now);
    const Value expires = Field(ksl::GetOr(player, "premium", Value()), "expires");
    const Value bought = Field(Field(ksl::GetOr(player, "promotions", Value()), "Advanced"), "bought");
    if (rules::Greater(expires, Value(0)) && rules::Greater(expires, now) && Is(bought, false)) {
        Text("Welcome dear player. \nI am the King of this lands.\nI can offer you a promotion for 25.000 coins.\n\n"
             "My promotion has some benefits such as:\n- Recover 1 health point each 2 seconds.\n"
             "- Recover 1 mana point each 2 seconds.\n- Less experience loss when dying.\n\n"
             "Do you want me to promote you?",
             98, 10);
        if (LabelButton(pass, kPromotionSprite, 108, 126, "Buy promotion", 118, 128)) {
            Send(ksl::Struct({{"Type", "promotionAdvanced"}}));
            Close(pass, true);
        }
    } else if (Is(bought, true)) {
        Text("Welcome dear player.\nI am the King of this lands.\nYou are already promoted.", 98, 10, kRed);
    } else {
        Text("Welcome back when you get a premium \naccount.", 98, 10, kRed);
    }
    return false;
}

bool Oraculum(Pass& pass)
{
    Background();
    const Value level = Level(pass);
    if (rules::Less(level, Value(8))) {
        Text("Welcome dear player.\nLet me explain you some game details.\n"
             "The levers in the middle of the city provides you a vocation.\n\n[c_red]Attacking:[/c]\n"
             "To attack a creature simply click on it.\n\n[c_red]Hotkeys:[/c]\n"
             "To set a item or spell on hotkey, click during 1 second,\n"
             "then, a scroll will appear, just move your cursor/finger\n"
             "and the desired spell or item will be selected.\n\n[c_red]Antilogout:[/c]\n"
             "When a creature or player attacks you, you won't be\n"
             "able to disconnect, ensure you are not near to a monster\nrespawn or you are in safe zone.\n\n\n"
             "Your job in this island is to learn the basic things.\n\n"
             "A big world with plenty of creatures and players is waiting\nfor you!\n\n[c_red]Try to reach level 8[/c]\n",
             98, 10);
        return false;
    }
    if (rules::Greater(level, Value(8))) {
        Text("Welcome dear player.\nYour level is higher than 8, please decrease it by dying.", 98, 10, kRed);
        return false;
    }
    Text("Welcome dear player.\nI am the Oraculum.\nI might offer you a vocation.\n"
         "Remember, [c_red]this vocation IS NOT possible to change in future[/c].\n\nExists 4 vocations types:\n"
         "[c_lime]Knights[/c]: the defensors, protector of citizens.\n"
         "[c_aqua]Druids[/c]: the healers and lords of winter.\n"
         "[c_gray]Sorcerers[/c]: the black mages, lords of death.\n"
         "[c_yellow]Paladins[/c]: the archers, highest distance damage.\n\nWhich one do you want to be?",
         98, 10);
    // The window closes on the first vocation pressed, keeping the NPC; the pass goes on (the
    // other buttons and the close button are drawn, each the press hits sending its choice).
    const Value labels = Labels({"Knight", "Druid", "Sorcerer", "Paladin"});
    Buttons(pass, {114, 166, 46, 21, 4, kChoiceSprite, 4, 2}, labels, [&](int i) {
        Send(ksl::Struct({{"Type", "VocationSelection"}, {"vocation", labels.At(i)}}));
        Close(pass, true);
        return false;
    });
    return false;
}

bool Exchanger(Pass& pass)
{
    Background();
    Text("Welcome dear player.\nI can convert your Helmet of Destiny in a better \nhelmet.\n"
         "The only thing I need is a jewell from demons.\nThere are 3 types of helmets:\n\n"
         "Helmet of Life: substract life points from your damage.\n"
         "Helmet of Energy: substract mana points from your damage.\n"
         "Helmet of Protection: Absorb a percent from damage taken.\n\nWhich one you want to convert?",
         98, 10);
    const Value labels = Labels({"Life", "Energy", "Defense"});
    Buttons(pass, {98, 106, 58, 21, 3, kChoiceSprite, 17, 5, 1, 1}, labels, [&](int i) {
        ksl::Debug(labels.At(i).Text());
        Send(ksl::Struct({{"Type", "exchangeItem"}, {"optionExchanger", labels.At(i)}}));
        return false;
    });
    return false;
}

// The five protectors, in the order they are tried: name, record of `bless`, price per level.
bool Protectors(Pass& pass)
{
    struct Protector {
        const char* name;
        int record;
        double price;
    };
    static constexpr Protector kProtectors[] = {{"Protector Melchor", 0, 150},
                                                {"Protector Daniel", 1, 200},
                                                {"Protector Ongral", 2, 200},
                                                {"Protector Munir", 3, 200},
                                                {"Protector Rodet", 4, 200}};
    Background();
    const Value bless = ksl::GetOr(pass.player.Instance(), "bless", Value());
    const Value npc = ksl::GetOr(pass.gui, "npcSelected", Value(ksl::kNoone));
    const Value name = ksl::GetOr(npc.Instance(), "name", Value());
    for (const Protector& p : kProtectors) {
        // A record the server left out counts as a blessing held.
        const Value bought = p.record < bless.Length() ? Field(bless.At(p.record), "bought") : Value(true);
        if (!Is(bought, false) || name != Value(p.name)) continue;
        const std::string price = p.price == 150 ? "150" : "200";
        Text("Welcome dear player.\nI am one of the King Thessor's protector.\n"
             "I can protect all the items inside your backpack.\n"
             "Note that when you die, this bless will dissappear and you \nwill need to reach me back again.\n"
             "My service will cost you " +
                 price + " gold per level.\nYou will have to pay for this bless: " +
                 Str(rules::Mul(Level(pass), Value(p.price))),
             98, 10);
        ksl::Call("draw_sprite", kBlessSprite, 0, 104, 76);
        Text("God's bless", 107, 79);
        if (Clicked(pass, 104, 76, 104 + ksl::Call("sprite_get_width", kBlessAreaSprite).Real(),
                    76 + ksl::Call("sprite_get_height", kBlessAreaSprite).Real()))
            Send(ksl::Struct({{"Type", "buyBless"}, {"npcName", name}}));
        return false;
    }
    Text("Welcome dear player.\nYou already have my protection.\nMay God bless you.", 98, 10);
    return false;
}

}  // namespace game::npc
