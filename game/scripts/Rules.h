// What the game's rule scripts share: script arithmetic and comparisons on values (the runtime's
// operators, so strings convert, reals compare with the tolerance and undefined orders with
// nothing), the element read of script code, and the rule scripts other files call directly.
#pragma once

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Operators.h"
#include "game/Support/Ksl.h"

namespace rules {

using ksl::Value;

inline Value Add(const Value& a, const Value& b) { Value r; RValue_Add(r.Ptr(), &a.Raw(), &b.Raw()); return r; }
inline Value Sub(const Value& a, const Value& b) { Value r; RValue_Sub(r.Ptr(), &a.Raw(), &b.Raw()); return r; }
inline Value Mul(const Value& a, const Value& b) { Value r; RValue_Mul(r.Ptr(), &a.Raw(), &b.Raw()); return r; }
inline Value Div(const Value& a, const Value& b) { Value r; RValue_Div(r.Ptr(), &a.Raw(), &b.Raw()); return r; }

// Ordering as script code orders: false when the two values do not order (undefined).
inline bool Less(const Value& a, const Value& b) { return RValue_Less(&a.Raw(), &b.Raw()); }
inline bool LessEq(const Value& a, const Value& b) { return RValue_LessEqual(&a.Raw(), &b.Raw()); }
inline bool Greater(const Value& a, const Value& b) { return RValue_Greater(&a.Raw(), &b.Raw()); }
inline bool GreaterEq(const Value& a, const Value& b) { return RValue_GreaterEqual(&a.Raw(), &b.Raw()); }

// a[i] as script code reads it: a value that is not an array, and an index outside it, raise
// the runtime's errors.
inline Value At(const Value& array, const Value& index)
{
    if (!array.IsArray()) Runtime_Error("trying to index variable that is not an array");
    return array.At(index.Int());
}

// array_length(v): undefined for a value that is not an array, so a loop bounded by it ends.
inline Value LengthOf(const Value& v) { return v.IsArray() ? Value(v.Length()) : Value(); }

// undefined, or a pointer holding null: what optional arguments treat as "not given".
inline bool Missing(const Value& v)
{
    return v.IsUndefined() || v.Kind() == VALUE_NULL || (v.Kind() == VALUE_PTR && v.Raw().ptr == nullptr);
}

// s.name of a struct as script code reads it: undefined when the struct lacks the member (members
// named like built-in variables, such as id, x and y, included). Other values (instances, ids)
// read their variable.
Value Member(const Value& s, const char* name);

// The local player (the global playerIns) and the item and spell tables.
inline Value Player() { return ksl::Global("playerIns"); }
inline Value Items() { return ksl::Global("items"); }
inline Value Spells() { return ksl::Global("spells"); }

}  // namespace rules

// Rule scripts called from other files of the game.
KSL_DECLARE_SCRIPT(item_get);
KSL_DECLARE_SCRIPT(item_tag_get);
KSL_DECLARE_SCRIPT(item_tag_has);
KSL_DECLARE_SCRIPT(item_count);
KSL_DECLARE_SCRIPT(item_equip);
KSL_DECLARE_SCRIPT(hotkey_count);
KSL_DECLARE_SCRIPT(getVocations);
KSL_DECLARE_SCRIPT(find_spell_by_conjured);
KSL_DECLARE_SCRIPT(validateSpellLevel);
KSL_DECLARE_SCRIPT(validateSpellUsage);
KSL_DECLARE_SCRIPT(get_endpoint);
KSL_DECLARE_SCRIPT(faceDir);
KSL_DECLARE_SCRIPT(scrFaceToCompassStr);
KSL_DECLARE_SCRIPT(inRangeLoot);
KSL_DECLARE_SCRIPT(scrSend);
