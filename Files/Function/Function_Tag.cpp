// Asset tag built-ins over the tag manager.
#include <string>
#include <vector>

#include "Files/Code/Array.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Internal.h"
#include "Files/Tags/TagManager.h"
#include "Platform/Console.h"

// Lets scripts add, remove, test and list the tags of assets, and find assets by their tags. Each
// built-in first stores a default result (0 or an empty array), then checks its argument count,
// reads the asset and the tag list through shared readers, and asks the tag manager. A failed step
// returns early and leaves that default in place. The tag list is passed on as plain text pointers
// taken from the script arguments, so it serves only for the duration of the call.
#define ARGS [[maybe_unused]] RValue &result, [[maybe_unused]] CInstance *self, [[maybe_unused]] CInstance *other, int argc, RValue *args

namespace {

// A string gives one tag, an array its string elements; false (with a console line) otherwise.
bool ReadTagList(int argc, RValue* args, int n, const char* name, std::vector<const char*>& out)
{
    // Array elements that are not strings are skipped without a message, so an array such as [1,
    // 2] succeeds with an empty list. An empty array, in contrast, is refused.
    out.clear();
    // A missing argument fails without a console line, unlike a wrong one; callers have checked
    // their counts before this.
    if (n >= argc) return false;
    const RValue* v = &args[n];
    if (RValue_Kind(v) == VALUE_ARRAY) {
        RefDynamicArrayOfRValue* a = v->pArray;
        if (!a || a->m_length <= 0 || !a->m_items) {
            // Messages count parameters from 1 while n counts from 0, so the second argument is
            // reported as parameter 2.
            DebugConsole_Printf("%s: array parameter %d invalid\n", name, n + 1);
            return false;
        }
        for (int i = 0; i < a->m_length; ++i)
            if (RValue_Kind(&a->m_items[i]) == VALUE_STRING) {
                const char* t = RValue_GetStringText(&a->m_items[i]);
                out.push_back(t ? t : "");
            }
        return true;
    }
    if (RValue_Kind(v) == VALUE_STRING) {
        const char* t = RValue_GetStringText(v);
        out.push_back(t ? t : "");
        return true;
    }
    DebugConsole_Printf("%s: parameter %d should be string or array of strings\n", name, n + 1);
    return false;
}

// The asset of argument 0: by name (type found with it) or by index with the type argument.
bool ReadAsset(int argc, RValue* args, int typeArg, const char* name, int32_t& index, int32_t& type)
{
    // Argument 0 is read without a look at argc, so callers must check the count first. With a
    // name, a type argument is ignored, because the lookup fills in the type.
    if (RValue_Kind(&args[0]) == VALUE_STRING) {
        type = -1;
        const char* t = RValue_GetStringText(&args[0]);
        // With no lookup function set, index and type both stay -1 and the call still succeeds;
        // the tag manager then gets these values.
        index = g_pfnAssetFindByName ? g_pfnAssetFindByName(t ? t : "", &type) : -1;
        return true;
    }
    // Types are needed only with an index. For asset_add_tags typeArg is 2, so two arguments do
    // for a name, while an index with two arguments ends here.
    if (argc <= typeArg) {
        Runtime_Error("%s() - asset type argument is required", name);
        return false;
    }
    index = Arg_GetInt32(argc, args, 0);
    type = Arg_GetInt32(argc, args, typeArg);
    return true;
}

void SetEmptyArray(RValue& result) { Builtins_NewArray(result, 0); }

// add, remove and the two tests: asset, tags [, type]. name heads the count and type errors,
// listName the tag-list lines (both tests say "asset_has_tag" there).
template <int Op>
void TagOp(RValue& result, int argc, RValue* args, const char* name, const char* listName)
{
    // The default comes before the checks, so each early return below leaves a defined 0.
    RValue_AssignReal(&result, 0);
    if (argc != 2 && argc != 3) {
        Runtime_Error("%s() - wrong number of arguments", name);
        return;
    }
    // Both are left unset here; ReadAsset fills them whenever it returns true.
    int32_t index, type;
    if (!ReadAsset(argc, args, 2, name, index, type)) return;
    std::vector<const char*> tags;
    if (!ReadTagList(argc, args, 1, listName, tags)) return;
    TagManager& m = Tags_Manager();
    bool r = false;
    if (Op == 0) r = m.AddTags(index, type, tags);
    else if (Op == 1) r = m.RemoveTags(index, type, tags);
    else r = m.HasTag(index, type, tags, Op == 2);
    RValue_AssignReal(&result, r ? 1 : 0);
}

void asset_add_tags(ARGS) { TagOp<0>(result, argc, args, "asset_add_tags", "asset_add_tags"); }
void asset_remove_tags(ARGS) { TagOp<1>(result, argc, args, "asset_remove_tags", "asset_remove_tags"); }
void asset_has_tags(ARGS) { TagOp<2>(result, argc, args, "asset_has_tag", "asset_has_tag"); }
void asset_has_any_tag(ARGS) { TagOp<3>(result, argc, args, "asset_has_any_tag", "asset_has_tag"); }

void asset_get_tags(ARGS)
{
    // Scripts get an array even when the call fails or the asset has no tags.
    SetEmptyArray(result);
    if (argc != 1 && argc != 2) {
        Runtime_Error("asset_get_tags() - wrong number of arguments");
        return;
    }
    int32_t index, type;
    if (!ReadAsset(argc, args, 1, "asset_get_tags", index, type)) return;
    const std::vector<const char*>* tags = Tags_Manager().GetTags(index, type);
    // A null list and an empty one are treated alike: the empty array set above stays.
    if (!tags || tags->empty()) return;
    RefDynamicArrayOfRValue* a = Builtins_NewArray(result, static_cast<int>(tags->size()));
    for (size_t i = 0; i < tags->size(); ++i) {
        RValue v;
        // The local starts without defined contents, so it is made a plain number before
        // RValue_SetString works on it.
        v.v64 = 0;
        v.flags = 0;
        v.kind = VALUE_REAL;
        RValue_SetString(&v, (*tags)[i]);
        Builtins_ArraySet(a, static_cast<int>(i), &v);
        // Each pass releases the string held by its local value, after the element has been set.
        RValue_Free(&v);
    }
}

void asset_clear_tags(ARGS)
{
    RValue_AssignReal(&result, 0);
    if (argc != 1 && argc != 2) {
        Runtime_Error("asset_clear_tags() - wrong number of arguments");
        return;
    }
    int32_t index, type;
    if (!ReadAsset(argc, args, 1, "asset_clear_tags", index, type)) return;
    RValue_AssignReal(&result, Tags_Manager().ClearTags(index, type) ? 1 : 0);
}

void tag_get_asset_ids(ARGS)
{
    SetEmptyArray(result);
    if (argc != 2) {
        Runtime_Error("tag_get_asset_ids() - wrong number of arguments");
        return;
    }
    std::vector<const char*> tags;
    if (!ReadTagList(argc, args, 0, "tag_get_asset_ids", tags)) return;
    // The tags are argument 0 and the type is argument 1, the reverse of the asset built-ins,
    // where the asset comes first.
    const std::vector<int32_t> ids = Tags_Manager().GetAssetIds(tags, Arg_GetInt32(argc, args, 1));
    if (ids.empty()) return;
    RefDynamicArrayOfRValue* a = Builtins_NewArray(result, static_cast<int>(ids.size()));
    for (size_t i = 0; i < ids.size(); ++i) {
        RValue v;
        v.flags = 0;
        // A number holds no string, so this loop needs no RValue_Free, unlike the ones that build
        // string arrays.
        RValue_FromReal(&v, ids[i]);
        Builtins_ArraySet(a, static_cast<int>(i), &v);
    }
}

void tag_get_assets(ARGS)
{
    SetEmptyArray(result);
    if (argc != 1) {
        Runtime_Error("tag_get_assets() - wrong number of arguments");
        return;
    }
    std::vector<const char*> tags;
    if (!ReadTagList(argc, args, 0, "tag_get_assets", tags)) return;
    // The local vector owns the names, which keeps the c_str() pointers below valid throughout the
    // loop.
    const std::vector<std::string> names = Tags_Manager().GetAssets(tags);
    if (names.empty()) return;
    RefDynamicArrayOfRValue* a = Builtins_NewArray(result, static_cast<int>(names.size()));
    for (size_t i = 0; i < names.size(); ++i) {
        RValue v;
        v.v64 = 0;
        v.flags = 0;
        v.kind = VALUE_REAL;
        RValue_SetString(&v, names[i].c_str());
        Builtins_ArraySet(a, static_cast<int>(i), &v);
        RValue_Free(&v);
    }
}

}  // namespace

// The number given is the smallest argument count each built-in accepts; those with an optional
// type argument check for the larger count themselves.
void Function_Tag_Register()
{
    Function_Add("asset_add_tags", asset_add_tags, 2);
    Function_Add("asset_remove_tags", asset_remove_tags, 2);
    Function_Add("asset_has_tags", asset_has_tags, 2);
    Function_Add("asset_has_any_tag", asset_has_any_tag, 2);
    Function_Add("asset_get_tags", asset_get_tags, 1);
    Function_Add("asset_clear_tags", asset_clear_tags, 1);
    Function_Add("tag_get_asset_ids", tag_get_asset_ids, 2);
    Function_Add("tag_get_assets", tag_get_assets, 1);
}
