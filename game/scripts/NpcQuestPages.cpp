// Quest pages of the NPC window: rules tried highest stage first over the player's access or
// quest records. The first rule whose record the player has draws its text (and its button) and
// ends the pass; a last rule "each record not N" draws its text once per other record and falls
// through to the common end. A button sends its request and closes the window.
#include <iterator>
#include <string>

#include "game/scripts/NpcWindow.h"
#include "game/scripts/Rules.h"

using ksl::Value;

namespace game::npc {
namespace {

// Drawn behind the label of each button in the rule tables and on Azzael's page. LabelButton
// receives it for the rule pages, while Azzael measures its width and height to get the click
// area, so a sprite of another size changes where that page accepts clicks.
constexpr int kDeliverSprite = 384;
constexpr int kChallengeSprite = 1427;

// The page texts, numbered from 1 as the dialogues are.
const char* const kViliTexts[] = {
    nullptr,
    "Welcome back honorary barbarian!\n\nOur village has been rescued!\nThanks!\n",
    "Hello true barbarian!\nYou killed this horrorous creature!\nReach Odin's temple.\n"
    "We are busy discovering this area.\nFarewell.",
    "Hello young barbarian!\nYou can now face Ymir.\nGood luck.",
    "Hello young barbarian!\nDid our brother send you to us?.\n\nWe have discovered this strange area.\n"
    "But we do not know how to get in.\n\nYmir seems to be inside.\n"
    "In order to use this stone pilar, you need 3 nordic runes.\nAnsuz's Rune.\nThurisaz's Rune.\n"
    "Odin's Rune.\n\nAll these runes can be crafted at our barbarian camp.\n"
    "Soul spheres, demoniacs essences, lava stones and big gems\nyou'd want to use to craft them.\n\n"
    "Good luck.",
};
// Slots 0 and 1 are both empty. The rule for record 29 has no fixed text, because its page shows a
// price that depends on the player's level and comes from OdinOffer. Keep the empty slot, or the
// indexes in kOdinRules shift.
const char* const kOdinTexts[] = {
    nullptr,
    nullptr,
    "Hello true barbarian!\nYou killed this horrorous creature!\n\n\n"
    "There is a last mission you have to do.\nHade's from Inferna set a deeper area.\n"
    "It's all crowded with undead creatures.\nIf you defeat this challenge,\n"
    "I will reward you with something special.\nFarewell.",
    "Hello young barbarian!\nYou've met my brothers.\nHelp them beating Ymir.\nGood luck.",
    "Hello young barbarian!\nYour explots are wreaking havoc on our village.\n\n"
    "Thank you for finding our explorer Thulf's helmet.\nIt is a pity that it was this way,\n"
    "I will personally give the helmet to his family.\nThis is not to be regretted, we must continue.\n"
    "I need you to cross the frozen path and find my brothers.\nGood luck.",
    "Hello young barbarian!\nYour explots are wreaking havoc on our village.\n"
    "As I told you before, there is a rumor that Ymir is alive.\n\n"
    "But this is a theory I could never prove.\n"
    "Unfortunately, I do not have the strength to face him and \nI have no news from my scout.\n"
    "Could you please go to check on my scout?",
    "Welcome to our community!\nIt does not end here.\nWinta has a mystery not solved yet.\n\n"
    "Nordic mythology will be remembered as the most complex\nto understand.\n"
    "Let me give you some context...\nNothingness was originated by two realms.\n"
    "Fire's Realm: Muspelheim\nIce's Realm: Niflheim\n\n"
    "After those realms were merged, an explossion occurred.\nIt was the life's origin!\n"
    "Due to this explosion a colossal giant was originated,\n"
    "It was called Ymir, a dark creature and evil.\nThese giants eats frozen spirits.\n"
    "Exterminate them, once you are done, bring me 25 \nfrozen eyes as evidence about your success.",
};
// Entry 1 belongs to the finished quest line and entry 5 to its beginning, so the numbers run
// against the order in which a player meets the missions.
const char* const kHeroldTexts[] = {
    nullptr,
    "Hello Barbarus!\nCongratulations!\nYou are now a true rude barbarian.\nDo you want a jar of beer?\n",
    "Hello foreign!\nA barbarian is a special person among us.\n"
    "We noticed that you are interested about join to our \ncommunity.\n"
    "You must pass some tests to be considered like that.\n\nMission 4: Exploring\n"
    "Find the way to access to our hidden temple.\n\nGood luck.",
    "Hello foreign!\nA barbarian is a special person among us.\n"
    "We noticed that you are interested about join to our \ncommunity.\n"
    "You must pass some tests to be considered like that.\n\nMission 3: Strength\n"
    "Provide to our village with 200 frozen ears and 100 twigs.\n\nGood luck.",
    "Hello foreign!\nA barbarian is a special person among us.\n"
    "We noticed that you are interested about join to our \ncommunity.\n"
    "You must pass some tests to be considered like that.\n\nMission 2: Agility\n"
    "Reach the sacred fire's basin within the less time possible.\n\nGood luck.",
    "Hello foreign!\nA barbarian is a special person among us.\n"
    "We noticed that you are interested about join to our \ncommunity.\n"
    "You must pass some tests to be considered like that.\n\nMission 1: Vision\n"
    "Find something characteristic about a barbarian.\n\nGood luck.",
};
const char* const kPureSoulTexts[] = {
    nullptr,
    "Welcome little soul!\n\n\nYou are now allowed to pull the lever.\n"
    "Remember, once you pull it, you won't be able to back.\n\n"
    "There you can face this horrible Lord, Hades.\n\nThis boss has various stages.\n"
    "Find the way to beat him.\n\nGood luck!\n",
    "Welcome little soul!\n\nHades is the Lord of Inferna.\nIf you are ready, welcome to Hell.\n"
    "He lives in a small cavern here, somewhere in this lava.\n\nGood luck!\n",
};
// Three pages share this table: the lonely soul, the Death's Archangel and Nhir. Texts 3 and 4
// appear for both the lonely soul and Nhir, and text 5 for both the Archangel and Nhir, so an edit
// to one of these changes two pages.
const char* const kInfernaTexts[] = {
    nullptr,
    "Welcome back little soul!\nThanks for this potion.\nGreetings.\n",
    "Hell little soul!\nNhir sent you to find me.\nPlease, provide me his potion of the deads.\n"
    "If you do it, I will reward you with my peacefull island.\n\n\nGreetings\n",
    "Welcome back little soul!\nSeems you gave something to the Archangel.\n\n"
    "Mission 2: Asphodel's flower\n\nThis is a special ingredient used to create a potion of \n"
    "the deads.\nWhen you use it, you will be allowed to go to Elysium's \nFields.\n"
    "There you will find a place in calm, where the good souls \nlive.\n"
    "Beside of them, you can face Hades, the lord of Inferna.\n"
    "To be honest, mythology isn't clear at all, but noone \ndefeated him.\nI wish you all my luck.\n",
    "Welcome dear player.\nFew years ago, Akenaton, the Raamuzah's governor,\n"
    "sent to hell all the soldiers who protect the city of Dragona\n"
    "and besieged his city, due to their request of Petra's head.\n"
    "Their souls were reincarnated in undeath creatures.\n\nMission 1:\n\nMeet the Death's Archangel.\n",
    "Welcome little soul!\n\nYour contribution in Inferna has ended.\n"
    "Our souls now live in a better place.\nGreetings.\n",
    "Aaaah... That feeling...\nVisit my brother Nhir.\nThose souls will be sacrified now.\n"
    "Due to their behaviour they will be taken to their proper\ninfernum.\nFind the way to continue.\n"
    "I don't have nothing to sserve to you.\n\nLeave the souls.\n",
    "Welcome dear player.\nA soul contain all the information that below\nto a poorly dead creature.\n"
    "Sacrifices sometimes can bring back to life\na dead soul in other creature.\n"
    "Throught the years, Inferna sacrified everything\nin order to keep alive our nightmares as loyal\n"
    "defensors, that's the main purpose to protect them\nin this cemetery.\n\nMission 1:\n\n"
    "Bring me 1500 demonic essences.\n",
    "Welcome back little soul!\nSadly, the potion of the deads hasn't work.\n"
    "Hades decided to punish this soul in Tartarus.\n\nThere should exist another way to help him.\n"
    "Find the way to access to Elysian's Fields.\n\nGood luck\n",
    "Welcome back little soul!\nThank you for your contribution.\n\nMission 3: Dead's Potion\n\n"
    "Mythology says about some benefits when using this potion.\n"
    "You could bring back a dead soul from the Infernum\nYou could talk to dead souls.\n"
    "Find the way to continue.\nSome souls here are waiting for justice.\n\n\nCome back later\n",
};

// Unlike the other tables this one starts at 0 and has no empty first slot. DiaryBook indexes it
// with the page number minus 10, so the order must stay Book5 to Book1.
const char* const kBookTexts[] = {
    // Book5
    "Book 5",
    // Book4
    "The Oasis I\nI sent some Akenaton's army to explore the Oasis.\n"
    "They found another symbol. It's very weird.\n"
    "We have now 2 symbols, still we can't reach Akenaton's\ntomb.\n"
    "We have slain some Pharaohs who betrayed Petra and \nMicerinos.\nStill we haven't found anything.\n"
    "This is a lie!The blood has no sense, ancient coins teleports \nus everywhere.\n"
    "Maybe we need many of them for the sacrifice.\n"
    "If so, I will spent hours for nothing and Micerinos \nis suspecting.\n"
    "I'm getting too old for this job and my dream won't be\ncompleted.\n"
    "Again they jailed me... They just let me discover a bit?\n"
    "There are new dead bodies and bones...What did I do wrong?\n\n"
    "Before I could sent my soldiers back, someone stole my \ncrown.\n"
    "I would pay for it back again, but I'm not in this jail anymore.",
    // Book3
    "The invasors IV\nI noticed the following with Petra:\nNot everyone is a bad person, but who knows?\n"
    "Not everything visual means something.\nEven reading my diary you won't find my solution.\n\n"
    "I sent my soldiers back to Dragona.\nNow is the perfect time to decide what to do with Raamuzah.\n"
    "This island is covered with some pretty treasures...\n"
    "Since I have now a rank in their society and they respect me,\n"
    "it should be enought to get Akenaton's attention.\nI could access the tomb finally!\n"
    "The deepest creature is the solution!!\n<Drinks wine>\n"
    "Maybe I will send my spy to Jungla for further news.\n"
    "The result should be a combination of 3 items.\n"
    "I remember Dallas mentioned that blood was usefull but\n"
    "We gave it to him, its a bit suspicious he doesn't give \nus more jobs.\n"
    "Is He trying to access the tomb with blood?\nIf blood is the solution, the ancients coins should \n"
    "have a sense... just because we entered here with them...\nor soul orbs like we did in Jungla.\n"
    "I noticed there are a place they call Oasis.\nMaybe accessing there, I could find some information.",
    // Book2
    "The invasors II\nIt's been 5 years since I entered in this jail.\n"
    "Keops sent soldiers to pick and create lava here.\nMy colleagues are now deads.\n"
    "It's really hot. I don't know how long can I survive.\n"
    "Petra arrived to the jail and asked me how many of us.\n"
    "I told her only 83, 17 were exploring and 100 are defending\nDragona.\n"
    "Seems I lied, maybe, who not? I'm scared.\nMicerinos seems a good person, he brought me water.\n"
    "Do they really want to kill me?\nIf so, they are wasting resources on me.\n"
    "Otherwise, my colleagues will arrive soon too!.\n"
    "Hope is something that I can't lost now! MUAHAHAH...\n"
    "Meanwhile, I'm listening footsteps from above.\n\n\nPetra came back again and asked me the same.\n"
    "This time I replied 200.\nShe sent a soldier, he brought a crown and put it on me.\n"
    "The 5 Pharaohs came to me, kicked me out from the jail.\nAm I the new Pharaoh?",
    // Book1
    "The invasors I\nOnce upon a time, an army from Dragona came to \nthis desert.\n"
    "They invaded this island for the last 100 years.\nAkenaton was called as the main helper...\n"
    "I couldn't believe how a generation so old could manage a\nbig society.\n"
    "Rumours from population here mention about some Pharaohs.\n"
    "Understanding their numbers, 83, the numbers aren't a lie...\nShould I trust it?\n"
    "If our army sent were 83...\nDid we really colonise them?\n"
    "Maybe our population were renegades from Dragona?\n"
    "If so, it could have some relations with Petra from Jungla.\n"
    "Akenaton is comming, he left only me alive.\nHe wanted to give a prove to everyone:\n"
    "God exists, it's on everywhere.\nYou can't see him, but you can feel him'.\n"
    "I'm getting crazy in this jail...\n",
};
// Entry 1 is the refusal below level 120, entry 2 the thanks once record 6 exists, and entry 3 the
// mission that comes with a working button.
const char* const kAzzaelTexts[] = {
    nullptr,
    "Get out from here.\n You are not a strong enought.",
    "Your contribution is enought.\nI will attempt to do a sacrifice again.\nPetra is next to us.\n"
    "Let's try to find a way to enter the flame\nFarewell.",
    "Please help me!\nThe sacrifice you performed with Kazzal failed.\n"
    "Every creature there should be petrified.!\nOnce I entered there, my legs felt like a big stone.\n"
    "Hopefully, I could touch the teleport.\n\nMission 1: The stone feeling.\n"
    "I need you to bring me the following items:\n- 25 soul orbs.\n\n"
    "Welcome back when you collected them. ",
};

// A button of a rule: its label, request Type, sprite position and label position.
struct RuleButton {
    // A null label means the rule has no button at all; ShowRule tests this field and then ignores
    // the others.
    const char* label;
    // Goes out unchanged as the "Type" field of the request, so the spelling must match what the
    // receiver expects.
    const char* request;
    // The sprite and its label are placed separately, in the same coordinates as the page text.
    // Moving a button means changing both pairs.
    double x, y, labelX, labelY;
};
constexpr RuleButton kNoButton{nullptr, nullptr, 0, 0, 0, 0};

// A rule: "has id" (or, as the last rule, "each record not id"), its text and button.
struct Rule {
    // Matched against the "id" field of the player's records. The same number can occur in both
    // record lists with unrelated meanings, so it only makes sense together with
    // QuestPage::records.
    double id;
    const char* text;  // null: the page's computed text
    RuleButton button;
    // Defaults to false, so table rows that leave it out are "has" rules. RunRules returns as soon
    // as it has handled a rule with this flag, so rows placed after one would not be reached.
    bool eachNot = false;
};

// Ties one record list to one rule table. It holds plain pointers and copies nothing, so the rules
// must outlive it; the tables in this file have static storage and do.
struct QuestPage {
    const char* records;  // "accessTeleport" or "quests"
    const Rule* rules;
    int count;
    // Called only for a rule whose text is null. A table with such a rule must be passed together
    // with a function here, as Odin's is, since ShowRule calls it without a check.
    Value (*computed)(const Pass& pass) = nullptr;
};

// Draws a rule's text and button; true when the button was clicked (request sent, window closed).
bool ShowRule(Pass& pass, const QuestPage& page, const Rule& rule)
{
    // The text is drawn before the button is tested, so it still appears in the pass in which the
    // click happens.
    Text(rule.text ? Value(rule.text) : page.computed(pass), 98, 10);
    const RuleButton& b = rule.button;
    // The label test comes first and short-circuits: for kNoButton, LabelButton is not called, so
    // nothing is drawn and no click is looked for.
    if (!b.label || !LabelButton(pass, kDeliverSprite, b.x, b.y, b.label, b.labelX, b.labelY)) return false;
    Send(ksl::Struct({{"Type", b.request}}));
    Close(pass);
    return true;
}

// The page after its background and close button.
bool RunRules(Pass& pass, const QuestPage& page)
{
    // Records missing, or one that is no struct or has no id, match no "has" rule and count as another record for the
    // last rule: reading the variable or the field as script code does would raise an error that ends the game.
    const Value records = ksl::GetOr(pass.player.Instance(), page.records, Value());
    // Table order is the priority. A player with access records 26 and 28 who opens the Vili page
    // fails the rule for 29, matches 28, sees text 2 and never gets the "Deliver" button of 26.
    for (int i = 0; i < page.count; ++i) {
        const Rule& rule = page.rules[i];
        if (rule.eachNot) {
            // One drawing per record, all at the same position. With access records 5 and 7 only,
            // Herold's last rule draws its text twice on the same spot; with an empty list it
            // draws nothing.
            for (int k = 0; k < records.Length(); ++k) {
                const Value record = records.At(k);
                // IsStruct is checked first so that the field is read only from a struct. An entry
                // that is no struct, or has no id, is not skipped here and therefore draws the
                // text.
                if (record.IsStruct() && ksl::Call("variable_struct_get", record, "id") == Value(rule.id)) continue;
                // Returning at the first click keeps it to one request, even when several records
                // draw the same button on top of each other.
                if (ShowRule(pass, page, rule)) return true;
            }
            // False although text may have been drawn: without a click the caller carries on to
            // the common end of the pass.
            return false;
        }
        if (!Has(records, rule.id)) continue;
        // The result is dropped on purpose of the flow: a matching "has" rule ends the pass
        // whether or not its button was clicked, unlike the last rule above.
        ShowRule(pass, page, rule);
        return true;
    }
    // Reached when no rule matched and the table has no "each record not" row, as can happen on
    // the Vili, Odin and Pure Soul pages. The player then sees only the background and the close
    // button.
    return false;
}

// Pages 0 to 8 draw their close button first; a click on it ends the pass before any rule.
bool TopClose(Pass& pass)
{
    // Drawn before everything else, because later drawing goes on top of it.
    Background();
    if (!CloseButton(pass)) return false;
    Close(pass);
    return true;
}

// The || keeps the order: when the close button was clicked, RunRules is not run, so the same
// click cannot also trigger a rule's button and send a request.
bool RunQuestPage(Pass& pass, const QuestPage& page) { return TopClose(pass) || RunRules(pass, page); }

// Keeps the label 9 to the right of the sprite's corner and 3 below it. Deliver(..., 146) puts the
// sprite at 102, 146 and the label at 111, 149.
constexpr RuleButton Deliver(const char* request, double y) { return {"Deliver", request, 102, y, 111, y + 3}; }

// Stages 29 to 27 are text only. Stage 26 sends "OdinQuest3", the same request as stage 26 on
// Odin's page, so the delivery can be made at either place.
const Rule kViliRules[] = {
    {29, kViliTexts[1], kNoButton},
    {28, kViliTexts[2], kNoButton},
    {27, kViliTexts[3], kNoButton},
    {26, kViliTexts[4], Deliver("OdinQuest3", 146)},
};

// Odin's blessing offer: all five blessings at 250 gold coins per level each.
Value OdinOffer(const Pass& pass)
{
    // The price is level times 250 times 5, or 1250 coins per level: at level 40, 40 * 250 = 10000
    // and 10000 * 5 = 50000. It is only shown here; the request from the button carries no amount,
    // just its Type.
    const Value level = PlayerLevel(pass);
    const Value price = ksl::Call("string", rules::Mul(rules::Mul(level, Value(250)), Value(5)));
    return Value(std::string("Welcome back honorary barbarian!\n\nI can offer you all 5 blessings!\n"
                             "Each bless has a cost of 250 gold coins per level.\n\nIt will cost you ") +
                 price.Text() + " gold coins.\n");
}

// The null text of the first row makes ShowRule call OdinOffer. Record 25 has no row, so a player
// with 24 and 25 but nothing higher still gets the text and button of 24.
const Rule kOdinRules[] = {
    {29, nullptr, {"Buy", "OdinQuest3", 102, 66, 115, 69}},
    {28, kOdinTexts[2], kNoButton},
    {27, kOdinTexts[3], kNoButton},
    {26, kOdinTexts[4], Deliver("OdinQuest3", 146)},
    {24, kOdinTexts[5], Deliver("OdinQuest2", 146)},
    {23, kOdinTexts[6], Deliver("OdinQuest1", 146)},
};

// The last two rows both name 20: the first catches players who have that record, the second draws
// the opening mission for those who have none of 20 to 23 but do have some other record.
const Rule kHeroldRules[] = {
    {23, kHeroldTexts[1], kNoButton},
    {22, kHeroldTexts[2], kNoButton},
    {21, kHeroldTexts[3], Deliver("BarbarianTest3", 126)},
    {20, kHeroldTexts[4], {"Start", "BarbarianTest2Start", 102, 126, 111, 129}},
    {20, kHeroldTexts[5], kNoButton, true},
};

// This label is longer than "Deliver", so it starts at 100, slightly left of the sprite at 102,
// instead of being inset.
const Rule kPureSoulRules[] = {
    {33, kPureSoulTexts[1], kNoButton},
    {32, kPureSoulTexts[2], {"Take my soul", "itemQuestCheckInferna4", 102, 126, 100, 129}},
};

// These ids are looked up in "quests", not in "accessTeleport", so 28 here has nothing to do with
// 28 in the Vili and Odin tables.
const Rule kLonelySoulRules[] = {
    {31, kInfernaTexts[1], kNoButton},
    {30, kInfernaTexts[2], Deliver("itemQuestCheckInferna3", 126)},
    {28, kInfernaTexts[3], Deliver("itemQuestCheckInferna2", 126)},
    {28, kInfernaTexts[4], kNoButton, true},
};

// The only table whose last row also has a button. Each record other than 28 draws that button and
// tests it, until a click ends the pass.
const Rule kDeathArchangelRules[] = {
    {33, kInfernaTexts[5], kNoButton},
    {28, kInfernaTexts[6], kNoButton},
    {28, kInfernaTexts[7], Deliver("itemQuestCheckInferna1", 126), true},
};

// The rows for 28 repeat those of the lonely soul, request included, so that step can be delivered
// to either of them. The two pages part at records 30 and 31, where Nhir has text only.
const Rule kNhirRules[] = {
    {33, kInfernaTexts[5], kNoButton},
    {31, kInfernaTexts[8], kNoButton},
    {30, kInfernaTexts[9], kNoButton},
    {28, kInfernaTexts[3], Deliver("itemQuestCheckInferna2", 126)},
    {28, kInfernaTexts[4], kNoButton, true},
};

// N is deduced from the array, so the count follows when rows are added or removed. The parameter
// must stay an array reference; a plain pointer would lose the length.
template <size_t N>
QuestPage Rules(const char* records, const Rule (&rules)[N], Value (*computed)(const Pass&) = nullptr)
{
    return QuestPage{records, rules, static_cast<int>(N), computed};
}

}  // namespace

// The close button of Adam's and Omar's pages also resets Omar's page and forge choice.
void CloseResettingOmar(const Pass& pass)
{
    Close(pass);
    // -1 and an empty string are written as the "nothing chosen" values, so the next opening does
    // not start from an earlier selection.
    ksl::Set(pass.gui, "optionDailySelected", -1);
    ksl::Set(pass.gui, "forgeItemSelected", "");
}

// Each of these entry points only pairs a record list with a rule table. Vili, Odin and Herold
// read "accessTeleport"; the other four read "quests".
bool ViliAndVe(Pass& pass) { return RunQuestPage(pass, Rules("accessTeleport", kViliRules)); }
bool Odin(Pass& pass) { return RunQuestPage(pass, Rules("accessTeleport", kOdinRules, &OdinOffer)); }
bool Herold(Pass& pass) { return RunQuestPage(pass, Rules("accessTeleport", kHeroldRules)); }
bool PureSoul(Pass& pass) { return RunQuestPage(pass, Rules("quests", kPureSoulRules)); }
bool LonelySoul(Pass& pass) { return RunQuestPage(pass, Rules("quests", kLonelySoulRules)); }
bool DeathArchangel(Pass& pass) { return RunQuestPage(pass, Rules("quests", kDeathArchangelRules)); }
bool Nhir(Pass& pass) { return RunQuestPage(pass, Rules("quests", kNhirRules)); }

// The five diary books (pages 10 to 14, "Book5" to "Book1"): one text, no input.
bool DiaryBook(Pass& pass)
{
    Background();
    // Falls back to noone when the window has no selected NPC, so the name lookup below has a
    // defined starting point.
    const Value npc = ksl::GetOr(pass.gui, "npcSelected", Value(ksl::kNoone));
    const int page = PageOf(ksl::GetOr(npc.Instance(), "name", Value()));
    // The range check guards the array index, since PageOf decides the number from a name. Page 12
    // gives index 2, the text of Book3.
    if (page >= 10 && page <= 14) Text(kBookTexts[page - 10], 98, 10);
    return false;
}

// Azzael: from level 120 the jungle quest line's last mission (access record 4 allowed) with its
// "Deliver" button, or the thanks once record 6 is there (its button drawn only).
bool Azzael(Pass& pass)
{
    Background();
    CInstance* player = pass.player.Instance();
    // The level gate comes before any record is looked at: a player at level 119 gets the refusal
    // whatever records they hold, and one at level 120 goes on.
    if (rules::Less(PlayerLevel(pass), Value(120))) {
        Text(kAzzaelTexts[1], 93, 51);
        return false;
    }
    const Value records = ksl::GetOr(player, "accessTeleport", Value());
    // Checked before record 4, so a player who holds both sees the thanks and not the mission
    // again. This branch draws the button without testing for a click, so no second request can be
    // sent from it.
    if (Has(records, 6)) {
        ksl::Call("draw_sprite", kDeliverSprite, 0, 102, 126);
        Text(kAzzaelTexts[2], 98, 10);
        Text("Deliver", 111, 129);
        return true;
    }
    // A loop instead of Has, because the record must match on two fields: id 4 and allow set to
    // true.
    for (int k = 0; k < records.Length(); ++k) {
        const Value record = records.At(k);
        // A record without id or allow is passed over: reading the field would raise an error that ends the game.
        if (!record.IsStruct() || ksl::Call("variable_struct_get", record, "id") != Value(4) ||
            ksl::Call("variable_struct_get", record, "allow") != Value(true))
            continue;
        ksl::Call("draw_sprite", kDeliverSprite, 0, 102, 126);
        Text(kAzzaelTexts[3], 98, 10);
        Text("Deliver", 111, 129);
        // The click area starts at the sprite's corner and spans its current width and height, so
        // it covers what was drawn above. Keep 102 and 126 the same in both places.
        if (Clicked(pass, 102, 126, 102 + ksl::Call("sprite_get_width", kDeliverSprite).Real(),
                    126 + ksl::Call("sprite_get_height", kDeliverSprite).Real())) {
            Send(ksl::Struct({{"Type", "itemQuestCheckJungla4"}}));
            Close(pass);
            return true;
        }
    }
    // Reached when no allowed record 4 exists, and also when the mission was drawn but not
    // clicked.
    return false;
}

bool Adam(Pass& pass)
{
    Background();
    // Tested before the text and the challenges, so a click on close cannot also start a challenge
    // in the same pass.
    if (CloseButton(pass)) {
        CloseResettingOmar(pass);
        return true;
    }
    // The name goes through string below because the greeting is built as text, whatever kind of
    // value the player instance holds.
    const Value name = ksl::GetOr(pass.player.Instance(), "name", Value());
    Text(std::string("Welcome ") + ksl::Call("string", name).Text() + "\n" +
             "I can allow you to choose one challenge.\n" + "This challenge requires some task points.\n" +
             "If you do not have any, I recommend you to talk with Arny \nfirst.\n" + "\n" +
             "There are 3 challenges modes:\n" + "- Easy. It will cost you 3 task points.\n" +
             "- Medium. It will cost you 15 task points.\n" + "- Hardcore. It will cost you 30 task points.\n" +
             "\n" + "By completing this challenge, you will be rewarded with\n" +
             "valuable items imposible to obtain anywhere.\n" +
             "In case you doubt, they are better than other creature \ndrops.\n\n" + "What challenge it will be?",
         98, 10);
    // One button per challenge label, three to a row.
    int column = 0, row = 0;
    // The length is read with a default so that a window without the list draws no buttons. Inside
    // the loop the list is known to exist, and plain Get is used.
    for (int i = 0; i < ksl::GetOr(pass.gui, "optionTaskBoss", Value()).Length(); ++i) {
        // Computed before column and row advance, so they describe the current button. For i = 4,
        // column is 1 and row is 1, giving x = 98 + 58 = 156 and y = 156 + 21 = 177.
        const double x = 98 + column * 58, y = 156 + row * 21;
        // After the third button of a row, column goes back to 0 and row moves down, so column
        // stays within 0 to 2.
        if (column + 1 == 3) {
            column = 0;
            ++row;
        } else {
            ++column;
        }
        const Value label = ksl::Get(pass.gui, "optionTaskBoss").At(i);
        if (LabelButton(pass, kChallengeSprite, x, y, label, x + 17, y + 6, 1, 1)) {
            // The request carries the list entry itself, not its index, so the text shown on the
            // button is also what identifies the challenge. Renaming an entry changes the request.
            Send(ksl::Struct({{"Type", "taskBossChallenge"}, {"challenge", ksl::Get(pass.gui, "optionTaskBoss").At(i)}}));
            // Plain Close, unlike the close button above: choosing a challenge leaves Omar's page
            // and forge choice as they were.
            Close(pass);
            return true;
        }
    }
    return false;
}

}  // namespace game::npc
