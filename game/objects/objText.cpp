// objText and objTextBroadcast: lists of floating texts. An entry {script, text, life,
// customAttr, customFunc} stays for `life` steps; addText appends one and textExists finds the
// first entry of a text, so that a notice shown again only renews its life. Drawing the entries
// belongs to the visual objects; these events keep the list.
#include "game/Support/Ksl.h"

using ksl::Value;

KSL_DECLARE_SCRIPT(addText_ksl_Object_objText_Create_0);
KSL_DECLARE_SCRIPT(textExists_ksl_Object_objText_Create_0);

namespace {

void CreateList(CInstance* self)
{
    ksl::Set(self, "textList", ksl::Call("ds_list_create"));
    ksl::Set(self, "textKeep", ksl::Array());
    ksl::Set(self, "addText", ksl::Method(&ksl_Script_addText_ksl_Object_objText_Create_0, self));
    ksl::Set(self, "textExists", ksl::Method(&ksl_Script_textExists_ksl_Object_objText_Create_0, self));
}

// The collector does not look into data structures: the entries of textList are also held in
// the array textKeep, so that they live as long as they are listed.
void KeepEntries(CInstance* self)
{
    const Value list = ksl::Get(self, "textList");
    Value kept = ksl::Array();
    const int n = static_cast<int>(ksl::Call("ds_list_size", list).Real());
    for (int i = 0; i < n; ++i) kept.Push(ksl::Call("ds_list_find_value", list, i));
    ksl::Set(self, "textKeep", kept);
}

// One step: every entry loses one step of life; those below 0 leave the list.
void AgeList(CInstance* self)
{
    const Value list = ksl::Get(self, "textList");
    for (int i = static_cast<int>(ksl::Call("ds_list_size", list).Real()) - 1; i >= 0; --i) {
        Value entry = ksl::Call("ds_list_find_value", list, i);
        const double life = entry.Get("life").Real() - 1;
        entry.Set("life", life);
        if (life < 0) ksl::Call("ds_list_delete", list, i);
    }
    KeepEntries(self);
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
    KeepEntries(self);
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
KSL_EVENT(objText, CleanUp, 0) { DestroyList(self); }
KSL_EVENT(objTextBroadcast, Create, 0) { CreateList(self); }
KSL_EVENT(objTextBroadcast, Step, 0) { AgeList(self); }
KSL_EVENT(objTextBroadcast, CleanUp, 0) { DestroyList(self); }
