// objText and objTextBroadcast: lists of floating texts. An entry {script, text, life,
// customAttr, customFunc} stays for `life` steps; addText appends one and textExists finds the
// first entry of a text, so that a notice shown again only renews its life. The draw-end event
// shows the living entries over their entities.
#include <map>
#include <string>

#include "game/Support/Ksl.h"
#include "game/objects/Entity.h"
#include "game/scripts/Dispatch.h"
#include "game/scripts/Scribble.h"

using ksl::Value;

KSL_DECLARE_SCRIPT(addText_ksl_Object_objText_Create_0);
KSL_DECLARE_SCRIPT(textExists_ksl_Object_objText_Create_0);

namespace {

void CreateList(CInstance* self)
{
    ksl::Set(self, "textList", ksl::Call("ds_list_create"));
    ksl::Set(self, "addText", ksl::Method(&ksl_Script_addText_ksl_Object_objText_Create_0, self));
    ksl::Set(self, "textExists", ksl::Method(&ksl_Script_textExists_ksl_Object_objText_Create_0, self));
}

// One step: every entry loses one step of life; those below 0 leave the list, and the entry that
// moves into a removed one's place is aged in the same pass.
void AgeList(CInstance* self)
{
    const Value list = ksl::Get(self, "textList");
    for (int i = 0; i < static_cast<int>(ksl::Call("ds_list_size", list).Real()); ++i) {
        Value entry = ksl::Call("ds_list_find_value", list, i);
        const double life = entry.Get("life").Real() - 1;
        entry.Set("life", life);
        if (life < 0) {
            ksl::Call("ds_list_delete", list, i);
            --i;
        }
    }
}

// The draw-end event: every living entry over its entity (the local player unless the entry's
// customAttr names another entity id), the lines of one entity 10 pixels apart, oldest on top. An
// entry whose entity is not there still takes its line.
void DrawList(CInstance* self, bool broadcast)
{
    if (broadcast) ksl::Set(self, "depth", ksl::Get(self, "y").Real() - 10000);
    CInstance* player = game::LocalPlayer();
    if (!player) return;  // nothing to stand over before the player exists
    const int colour = broadcast ? 255 : 16777215;
    const double dy = broadcast ? -26 : 0;
    const Value list = ksl::Get(self, "textList");
    std::map<std::string, int> lines;
    const int n = static_cast<int>(ksl::Call("ds_list_size", list).Real());
    for (int i = 0; i < n; ++i) {
        const Value entry = ksl::Call("ds_list_find_value", list, i);
        Value target = ksl::GetOr(player, "entityId", Value());
        ksl::Set(self, "x", ksl::Get(player, "draw_x"));
        ksl::Set(self, "y", ksl::Get(player, "draw_y"));
        const Value filter = game::Field(entry, "customFunc");
        if (!filter.IsUndefined() && ksl::CallMethod(filter, i).Bool()) continue;
        const Value attr = game::Field(entry, "customAttr");
        if (game::HasMember(attr, "entityId")) target = attr.Get("entityId");
        int& count = lines[target.Text()];
        const Value found = game::EntityFind(target);
        if (CInstance* inst = ksl::Call("instance_exists", found).Bool() ? found.Instance() : nullptr) {
            game::DrawText(game::Field(entry, "text"), ksl::Get(inst, "draw_x").Real(),
                           ksl::Get(inst, "draw_y").Real() + 20 + count * 10 + dy, 0.5, 1, 0, colour);
        }
        ++count;
    }
}

void DestroyList(CInstance* self)
{
    const Value list = ksl::GetOr(self, "textList", Value());
    if (list.IsNumber() && ksl::Call("ds_exists", list, 2).Bool()) ksl::Call("ds_list_destroy", list);  // 2: a list
}

}  // namespace

// addText(script, text, life, customAttr, customFunc)
KSL_SCRIPT(addText_ksl_Object_objText_Create_0)
{
    const Value entry = ksl::Struct({{"script", args[0]}, {"text", args[1]}, {"life", args[2]}, {"customAttr", args[3]},
                                     {"customFunc", args[4]}});
    ksl::Call("ds_list_add", ksl::Get(self, "textList"), entry);
    return Value();
}

// textExists(text): the first entry of that text, or noone.
KSL_SCRIPT(textExists_ksl_Object_objText_Create_0)
{
    const Value list = ksl::Get(self, "textList");
    const int n = static_cast<int>(ksl::Call("ds_list_size", list).Real());
    for (int i = 0; i < n; ++i) {
        Value entry = ksl::Call("ds_list_find_value", list, i);
        if (entry.Get("text") == args[0]) return entry;
    }
    return Value(ksl::kNoone);
}

KSL_EVENT(objText, Create, 0) { CreateList(self); }
KSL_EVENT(objText, Step, 0) { AgeList(self); }
KSL_EVENT(objText, Draw, 73) { DrawList(self, false); }
KSL_EVENT(objText, CleanUp, 0) { DestroyList(self); }
KSL_EVENT(objTextBroadcast, Create, 0) { CreateList(self); }
KSL_EVENT(objTextBroadcast, Step, 0) { AgeList(self); }
KSL_EVENT(objTextBroadcast, Draw, 73) { DrawList(self, true); }
KSL_EVENT(objTextBroadcast, CleanUp, 0) { DestroyList(self); }
