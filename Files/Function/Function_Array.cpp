// Array built-ins (see Function_Array.h): element access and the range rule, searches and
// callbacks, reordering, set operations, sorting and editing.
#include "Files/Function/Function_Array.h"

#include <cstring>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Files/Code/Array.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Random.h"
#include "Files/Code/GC.h"
#include "Files/Function/Function_Internal.h"
#include "Files/Function/Function_Math.h"
#include "Files/Variable/ZKObjectBase.h"

namespace {

// Restores the current self when a built-in is done (also when an error unwinds).
struct SelfScope {
    // The self to put back. Scopes nest as plain locals: Array2D opens a second one for the inner
    // array, and since locals are destroyed in reverse order, the inner scope restores the outer
    // array's owner before the outer scope restores the caller's self.
    ZKObjectBase* saved;
    explicit SelfScope(ZKObjectBase* self) : saved(g_pCurrentSelf) { g_pCurrentSelf = self; }
    ~SelfScope() { g_pCurrentSelf = saved; }
};

// Follows the pointer form (a pointer value naming the cell that holds the array).
RValue* FollowPointer(RValue* v) {
    // Just one level is followed. A null pointer value comes back unchanged, still of pointer
    // kind, so the array check that each caller makes next turns it down.
    if (RValue_Kind(v) == VALUE_PTR && v->ptr) return static_cast<RValue*>(v->ptr);
    return v;
}

// Reads element n of an array for a built-in (accessor elements through their getters);
// false with the pending index record set when n is out of range.
bool ReadElement(RValue* result, RValue* arrayValue, int n, bool forWrite, bool grow) {
    // The record is global and outlives a single access, so it is cleared first. Otherwise a range
    // failure left by an earlier read would make this one look out of range. Callers that report
    // an error take the index and length from the same record, so they must do so before the next
    // read.
    ArrayIndexError_Clear();
    Array_GetElement(result, arrayValue, g_pCurrentSelf, n, forWrite, grow);
    return !g_ArrayIndexError.pending;
}

// Fills all the fields by hand, because the local starts with indeterminate contents. A real owns
// nothing, so the result can sit in an argument array without being freed.
RValue MakeReal(double d) {
    RValue v;
    v.val = d;
    v.flags = 0;
    v.kind = VALUE_REAL;
    return v;
}

// Calls f(element, index) and reads the answer as a bool.
bool CallPredicate(CInstance* self, CInstance* other, const RValue* f, RValue* element, int index) {
    // The held value stays alive for the whole call, and argv[0] is only a bitwise view of it.
    // Nothing here may free argv[0], or the same reference would be released twice. The callable's
    // own result is released by the ScopedValue once it has been read as a bool.
    CallbackArgHold held(element);
    RValue argv[2];
    std::memcpy(&argv[0], &held.value(), sizeof(RValue));
    argv[1] = MakeReal(index);
    ScopedValue r;
    Callback_Invoke(self, other, r.v, f, 2, argv);
    return RValue_GetBool(&r.v);
}

// Element at position p of a walk, or null when p lies outside the array now.
RValue* WalkElement(RefDynamicArrayOfRValue* a, int32_t p) {
    // The test uses the length at the time of the call, not the length the range was computed
    // from. Walks that run callbacks depend on this: a callback may shrink the array, and the
    // positions that are gone then give null and are skipped.
    if (p < 0 || p >= a->m_length) return nullptr;
    return &a->m_items[p];
}

// Equality uses the runtime's epsilon, so two reals that differ by a tiny amount can count as the
// same value in searches and in ValueSet.
bool ValuesEqual(const RValue* a, const RValue* b) {
    return Builtins_Compare(a, b, Math_GetEpsilon()) == 0;
}

// A set of values by hash key and epsilon comparison (values are borrowed).
class ValueSet {
public:
    // Lookup hashes first and compares second, so two values are tested against each other only
    // when their hash keys match. The set stores pointers and frees nothing: the arrays that hold
    // the values must stay unchanged in storage for as long as the set is used.
    bool Contains(const RValue* v) const { return Find(v) != nullptr; }
    // Adds v when absent; true when it was added.
    bool Add(const RValue* v, int counter = 0) {
        // The first of several equal values is the one that is kept. Later ones are refused, which
        // gives the set operations their order of first appearance.
        if (Find(v)) return false;
        m_buckets[Builtins_Hash(v)].push_back(Item{v, counter});
        return true;
    }
    // Gives the counter for in-place changes, or null when the value is absent. The pointer leads
    // into a bucket's vector, so a later Add that lands in the same bucket can invalidate it. Use
    // it before adding again.
    int* Counter(const RValue* v) {
        Item* it = Find(v);
        return it ? &it->counter : nullptr;
    }

private:
    struct Item {
        const RValue* value;
        int counter;
    };
    // Const so that Contains can use it, yet it hands back a changeable item because Counter needs
    // to write. The cast drops only the const that this method itself put on the map.
    Item* Find(const RValue* v) const {
        auto b = m_buckets.find(Builtins_Hash(v));
        if (b == m_buckets.end()) return nullptr;
        for (const Item& it : b->second)
            if (ValuesEqual(it.value, v)) return const_cast<Item*>(&it);
        return nullptr;
    }
    std::unordered_map<uint32_t, std::vector<Item>> m_buckets;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Element access
// ---------------------------------------------------------------------------------------------

void F_ArrayCreate(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // No size argument or a negative one gives an empty array. The result is set to a new array
    // before any fill, so each early return still leaves an array behind.
    int n = argc > 0 ? Arg_GetInt32(argc, args, 0) : 0;
    if (n < 0) n = 0;
    RefDynamicArrayOfRValue* a = Builtins_NewArray(result, 0);
    if (n == 0 || !a) return;
    // One allocation for the whole array: a request that cannot be met fails once (the memory
    // manager raises its runtime error) and leaves the array empty.
    Array_Resize(a, n);
    // Stop when the resize fell short. Going on would make the fill loop ask for the missing
    // storage again, element by element.
    if (a->m_length < n) return;
    // The fill value is optional. Without it the elements keep whatever the resize put there.
    if (argc > 1)
        for (int i = n - 1; i >= 0; --i) Builtins_ArraySet(a, i, &args[1]);
}

// A value that is not an array leaves the result as the caller set it up, while an array value
// with a null array pointer counts as length 0.
void F_ArrayLength(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) return;
    RValue* v = &args[0];
    if (RValue_Kind(v) != VALUE_ARRAY) return;
    RValue_AssignReal(&result, v->pArray ? v->pArray->m_length : 0);
}

// Gives the length of the row at index i. A missing or non-array argument, an index outside the
// outer array and an entry that is not an array each give 0 rather than an error.
void F_ArrayLength2D(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    int i = Arg_GetInt32(argc, args, 1);
    double n = 0;
    if (argc > 0 && i >= 0 && RValue_Kind(&args[0]) == VALUE_ARRAY && args[0].pArray && i < args[0].pArray->m_length) {
        RValue* e = &args[0].pArray->m_items[i];
        if (RValue_Kind(e) == VALUE_ARRAY && e->pArray) n = e->pArray->m_length;
    }
    RValue_AssignReal(&result, n);
}

// The height is simply the length of the outer array, whatever its entries are. Any argument count
// other than one gives 0.
void F_ArrayHeight2D(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    double n = 0;
    if (argc == 1 && RValue_Kind(&args[0]) == VALUE_ARRAY && args[0].pArray) n = args[0].pArray->m_length;
    RValue_AssignReal(&result, n);
}

// Reads with growing switched off, so an index outside the array is a runtime error and does not
// extend it. The optional third argument asks for the element in its for-write form.
void F_ArrayGet(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) return;
    RValue* a = FollowPointer(&args[0]);
    // The kind has to be tested before pArray is read, because the field means something only for
    // an array value.
    if (RValue_Kind(a) != VALUE_ARRAY) {
        Runtime_Error("array_get :: argument 0 is not an array %d(%08x)", RValue_Kind(a), a->kind);
        return;
    }
    if (!a->pArray) {
        Runtime_Error("array_get :: takes 2 arguments");
        return;
    }
    int i = Arg_GetInt32(argc, args, 1);
    bool forWrite = argc > 2 ? Arg_GetBool(argc, args, 2) : false;
    if (!ReadElement(&result, a, i, forWrite, false))
        Runtime_Error("array_get :: Index [%d] out of range [%d]", g_ArrayIndexError.index, g_ArrayIndexError.length);
}

// The variant for callers that already have the value and index at hand. It differs from
// F_ArrayGet in one point: a value that is not an array gives undefined instead of an error. An
// index out of range is still an error.
void Array_GetChecked(RValue* result, RValue* value, int index, bool forWrite) {
    RValue* a = FollowPointer(value);
    if (RValue_Kind(a) != VALUE_ARRAY || !a->pArray) {
        RValue_AssignUndefined(result);
        return;
    }
    if (!ReadElement(result, a, index, forWrite, false))
        Runtime_Error("array_get :: Index [%d] out of range [%d]", g_ArrayIndexError.index, g_ArrayIndexError.length);
}

namespace {

// array_set and its pre/post forms. mode 0 set, 1 pre, 2 post.
void ArraySetCommon(RValue& result, int argc, RValue* args, int mode) {
    static const char* const names[3] = {"array_set", "array_set_pre", "array_set_post"};
    const char* name = names[mode];
    if (argc < 1) return;
    RValue* a = FollowPointer(&args[0]);
    // This looks at the count only once the first argument is known to be an array, so a call that
    // has both problems reports the one about the array.
    if (RValue_Kind(a) == VALUE_ARRAY && argc != 3 && mode != 2) {
        Runtime_Error("%s :: takes 3 arguments", name);
        return;
    }
    if (RValue_Kind(a) != VALUE_ARRAY || !a->pArray) {
        if (mode != 2) Runtime_Error("%s :: argument 0 is not an array", name);
        return;
    }
    int i = Arg_GetInt32(argc, args, 1);
    RefDynamicArrayOfRValue* arr = a->pArray;
    // The plain and pre forms accept an index at or past the end and leave the growing to
    // Array_SetElement. The post form has to return the old value, so it needs an element that
    // exists: with length 3, index 3 is fine for a set and an error for a post.
    if (i < 0 || (mode == 2 && i >= arr->m_length)) {
        Runtime_Error("%s :: variable Index [%d] out of range [%d]", name, i, arr->m_length);
        return;
    }
    // Only the post form can get here with too few arguments, since the other two were stopped
    // above.
    if (argc < 3) return;
    // The old value must be read before the write below replaces it. The pre form is the opposite
    // case: it returns the new value, copied from the argument after the write.
    if (mode == 2) ReadElement(&result, a, i, false, false);
    RValue av = Builtins_ArrayValue(arr);
    Array_SetElement(&av, &args[2], g_pCurrentSelf, i);
    if (mode == 1) RValue_SetCopy(&result, &args[2]);
}

// The two-dimensional forms. mode 0 get, 1 set, 2 set pre, 3 set post.
void Array2D(RValue& result, int argc, RValue* args, int mode) {
    static const char* const takes[4] = {"array_get_2D :: takes 3 arguments", "array_set_2d :: takes 4 arguments",
                                         "array_set_2d_pre :: takes 4 arguments", "array_set_2d_post :: takes 4 arguments"};
    static const char* const notArray[4] = {"array_get_2D :: argument 0 is not an array", "array_set_2d :: argument 0 is not an array",
                                            "array_set_2d_pre :: argument 0 is not an array",
                                            "array_set_2d_post :: argument 0 is not an array"};
    static const char* const firstEntry[4] = {"array_get_2D :: first referenced entry is not an array",
                                              "array_set_2D :: first referenced entry is not an array",
                                              "array_set_2D_pre :: first referenced entry is not an array",
                                              "array_set_2D_post :: first referenced entry is not an array"};
    static const char* const indexName[4] = {"array_get_2d", "array_set_2d", "array_set_2d_pre", "array_set_2d_post"};
    int needed = mode == 0 ? 3 : 4;
    if (argc != needed) {
        Runtime_Error("%s", takes[mode]);
        return;
    }
    RValue* a = FollowPointer(&args[0]);
    if (RValue_Kind(a) != VALUE_ARRAY || !a->pArray) {
        Runtime_Error("%s", notArray[mode]);
        return;
    }
    int i = Arg_GetInt32(argc, args, 1);
    int j = Arg_GetInt32(argc, args, 2);
    // Accesses are made with the array's owner as current self, for the outer array here and for
    // the inner one below. The scopes put the caller's self back on every return path.
    SelfScope scope(a->pArray->m_owner);
    ScopedValue outer;
    // In the set modes the outer read is made for writing and may grow the array. In get mode both
    // are off, so a missing row is reported as out of range.
    if (!ReadElement(&outer.v, a, i, mode != 0, mode != 0)) {
        Runtime_Error("%s :: variable Index [%d] out of range [%d]", indexName[mode], g_ArrayIndexError.index,
                      g_ArrayIndexError.length);
        return;
    }
    // An entry may itself be in pointer form, so it is followed just as the first argument was.
    RValue* inner = FollowPointer(&outer.v);
    if (RValue_Kind(inner) != VALUE_ARRAY || !inner->pArray) {
        Runtime_Error("%s", firstEntry[mode]);
        return;
    }
    // Post shares the read with get: it puts the old element in the result before the write.
    // Growing is off here, so a post with j past the end is an error, while set and pre accept
    // such a j.
    if (mode == 0 || mode == 3) {
        if (!ReadElement(&result, inner, j, false, false)) {
            Runtime_Error("%s :: variable Index [%d] out of range [%d]", indexName[mode], g_ArrayIndexError.index,
                          g_ArrayIndexError.length);
            return;
        }
        if (mode == 0) return;
    }
    // The upper end is left open on purpose of the set forms, which may extend the inner array.
    // Only a negative index has no possible position.
    if (j < 0) {
        Runtime_Error("%s :: variable Index [%d] out of range [%d]", indexName[mode], j, inner->pArray->m_length);
        return;
    }
    RefDynamicArrayOfRValue* innerArray = inner->pArray;
    // The write passes g_pCurrentSelf on, so the scope must be opened before Array_SetElement is
    // called.
    SelfScope innerScope(innerArray->m_owner);
    RValue av = Builtins_ArrayValue(innerArray);
    Array_SetElement(&av, &args[3], g_pCurrentSelf, j);
    if (mode == 2) RValue_SetCopy(&result, &args[3]);
}

}  // namespace

void F_ArraySet(RValue& result, CInstance*, CInstance*, int argc, RValue* args) { ArraySetCommon(result, argc, args, 0); }
void F_ArraySetPre(RValue& result, CInstance*, CInstance*, int argc, RValue* args) { ArraySetCommon(result, argc, args, 1); }
void F_ArraySetPost(RValue& result, CInstance*, CInstance*, int argc, RValue* args) { ArraySetCommon(result, argc, args, 2); }
void F_ArrayGet2D(RValue& result, CInstance*, CInstance*, int argc, RValue* args) { Array2D(result, argc, args, 0); }
void F_ArraySet2D(RValue& result, CInstance*, CInstance*, int argc, RValue* args) { Array2D(result, argc, args, 1); }
void F_ArraySet2DPre(RValue& result, CInstance*, CInstance*, int argc, RValue* args) { Array2D(result, argc, args, 2); }
void F_ArraySet2DPost(RValue& result, CInstance*, CInstance*, int argc, RValue* args) { Array2D(result, argc, args, 3); }

namespace {
// Contents comparison, depth first from index 0 to the first difference. The walk keeps its own
// stack, so nests of any depth compare without deep recursion, and it enters each pair of
// arrays once: a pair met again (an array that holds itself, directly or further down) is
// either still being compared or already found equal, so it counts as equal and the walk ends.
int CompareContents(RefDynamicArrayOfRValue* a, RefDynamicArrayOfRValue* b) {
    // The same array on both sides is equal without a walk, and this also covers two null
    // pointers. A single null makes the arrays different.
    if (a == b) return 0;
    if (!a || !b || a->m_length != b->m_length) return 1;
    struct Frame {
        RefDynamicArrayOfRValue* a;
        RefDynamicArrayOfRValue* b;
        // Next index to compare in this pair. It is moved on before a child pair is pushed, so
        // when the child is popped the parent carries on with the element after it.
        int32_t next;
    };
    // The standard library has no hash for std::pair, so the set needs this one. The pair is
    // ordered: (a, b) and (b, a) are separate entries.
    struct PairHash {
        size_t operator()(const std::pair<const void*, const void*>& p) const {
            return std::hash<const void*>()(p.first) * 31u + std::hash<const void*>()(p.second);
        }
    };
    std::vector<Frame> stack{{a, b, 0}};
    // The starting pair is entered up front, so an array that contains itself is recognised the
    // first time the walk comes back to it.
    std::unordered_set<std::pair<const void*, const void*>, PairHash> entered{{a, b}};
    while (!stack.empty()) {
        Frame& f = stack.back();
        // Both lengths are read again on each turn, so the indexing below stays inside both arrays
        // even if one of them changed during the comparison of an element.
        if (f.next >= f.a->m_length || f.next >= f.b->m_length) {
            if (f.a->m_length != f.b->m_length) return 1;
            stack.pop_back();
            continue;
        }
        RValue* x = &f.a->m_items[f.next];
        RValue* y = &f.b->m_items[f.next];
        ++f.next;
        if (RValue_Kind(x) == VALUE_ARRAY && RValue_Kind(y) == VALUE_ARRAY) {
            RefDynamicArrayOfRValue* xa = x->pArray;
            RefDynamicArrayOfRValue* ya = y->pArray;
            if (xa == ya) continue;
            if (!xa || !ya || xa->m_length != ya->m_length) return 1;
            // insert reports false for a pair that was entered before. Skipping it is sound
            // because a real difference inside that pair ends the whole comparison wherever it is
            // found.
            if (!entered.insert({xa, ya}).second) continue;
            // push_back may move the frames to new storage, which would leave the reference f
            // dangling. That is why f.next was advanced earlier.
            stack.push_back(Frame{xa, ya, 0});  // f is not used past this point
        } else if (Builtins_Compare(x, y, Math_GetEpsilon()) != 0) {
            return 1;
        }
    }
    return 0;
}
}  // namespace

int Array_CompareContents(RefDynamicArrayOfRValue* a, RefDynamicArrayOfRValue* b) {
    return CompareContents(a, b);
}

// Each argument that yields no array ends the call with the result untouched, so a false answer
// comes only from two arrays that were really compared.
void F_ArrayEquals(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc != 2) Runtime_Error("array_equals :: takes 2 arguments");
    RefDynamicArrayOfRValue* a = Arg_GetArray(argc, args, 0, false);
    if (!a) return;
    RefDynamicArrayOfRValue* b = Arg_GetArray(argc, args, 1, false);
    if (!b) return;
    RValue_AssignBool(&result, Array_CompareContents(a, b) == 0);
}

// Goes through ReadElement instead of copying the slot, so an accessor element gives the value of
// its getter. An empty array leaves the result as it was.
void F_ArrayFirst(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RefDynamicArrayOfRValue* a = Arg_GetArray(argc, args, 0, false);
    if (!a || a->m_length == 0) return;
    RValue av = Builtins_ArrayValue(a);
    ReadElement(&result, &av, 0, false, false);
}

void F_ArrayLast(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RefDynamicArrayOfRValue* a = Arg_GetArray(argc, args, 0, false);
    if (!a || a->m_length == 0) return;
    RValue av = Builtins_ArrayValue(a);
    ReadElement(&result, &av, a->m_length - 1, false, false);
}

void F_ArraySetOwner(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // The number is taken as the owner's address and becomes the current self directly. Unlike
    // SelfScope, nothing here restores the earlier value: the new self stays in force after this
    // call returns.
    g_pCurrentSelf = reinterpret_cast<ZKObjectBase*>(static_cast<intptr_t>(Arg_GetNumber(argc, args, 0)));
}

// ---------------------------------------------------------------------------------------------
// Searches and callbacks
// ---------------------------------------------------------------------------------------------

namespace {

// Searches (contains / get_index): the first walked element equal to value.
int32_t SearchValue(RefDynamicArrayOfRValue* a, const RValue* value, int argc, RValue* args, int offsetArg) {
    ArrayRange r = Array_RangeFromArgs(a->m_length, argc, args, offsetArg);
    for (int32_t k = 0; k < r.count; ++k) {
        int32_t p = r.start + r.dir * k;
        // The range may include a position that holds no element, so the null check is needed even
        // though no callback runs here.
        RValue* e = WalkElement(a, p);
        if (e && ValuesEqual(e, value)) return p;
    }
    return -1;
}

}  // namespace

void F_ArrayContains(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // The answer is set before the arguments are checked, so each early return below already
    // carries a valid result.
    RValue_AssignBool(&result, false);
    RefDynamicArrayOfRValue* a = Arg_GetArray(argc, args, 0, false);
    if (!a || argc < 2) return;
    RValue_AssignBool(&result, SearchValue(a, &args[1], argc, args, 2) >= 0);
}

void F_ArrayGetIndex(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_AssignReal(&result, -1);
    RefDynamicArrayOfRValue* a = Arg_GetArray(argc, args, 0, false);
    if (!a || argc < 2) return;
    // SearchValue already uses -1 for not found, so its answer is passed on unchanged.
    RValue_AssignReal(&result, SearchValue(a, &args[1], argc, args, 2));
}

void F_ArrayContainsExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_AssignBool(&result, false);
    RefDynamicArrayOfRValue* a = Arg_GetArray(argc, args, 0, false);
    if (!a) return;
    RefDynamicArrayOfRValue* values = Arg_GetArray(argc, args, 1, false);
    if (!values) return;
    bool all = argc > 2 ? Arg_GetBool(argc, args, 2) : false;
    // An empty list of values is answered before the range is looked at, so the result is true
    // even for an empty array or an empty range.
    if (values->m_length == 0) {
        RValue_AssignBool(&result, true);
        return;
    }
    ArrayRange r = Array_RangeFromArgs(a->m_length, argc, args, 3);
    int64_t matched = 0;
    for (int32_t k = 0; k < r.count; ++k) {
        RValue* e = WalkElement(a, r.start + r.dir * k);
        if (!e) continue;
        bool equal = false;
        for (int32_t v = 0; v < values->m_length && !equal; ++v) equal = ValuesEqual(e, &values->m_items[v]);
        if (!equal) continue;
        if (!all) {
            RValue_AssignBool(&result, true);
            return;
        }
        ++matched;
    }
    if (all) RValue_AssignBool(&result, r.count > 0 && matched == values->m_length);
}

namespace {

// Picks the work per element in CallbackWalk. FilterExt and MapExt write into the walked array
// itself, Filter, Map and CopyWhile build a new array, and the others only give an answer or run
// for their effects.
enum class Walk { FindIndex, Any, All, Foreach, Filter, FilterExt, Map, MapExt, CopyWhile };

// The one loop behind nine built-ins. It sets the default result, checks the array and the
// callable, fixes the range once, then calls the callable with (element, position) for each
// position. Elements that a callback appends beyond that range are not visited, and positions it
// removes are skipped.
void CallbackWalk(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args, Walk kind) {
    // Initial results.
    RefDynamicArrayOfRValue* out = nullptr;
    // Done before any argument check, so an early return leaves the right answer for an empty
    // walk: -1, false, true, 0 or an empty array.
    switch (kind) {
        case Walk::FindIndex: RValue_AssignReal(&result, -1); break;
        case Walk::Any: RValue_AssignBool(&result, false); break;
        case Walk::All: RValue_AssignBool(&result, true); break;
        case Walk::FilterExt:
        case Walk::MapExt: RValue_AssignReal(&result, 0); break;
        case Walk::Filter:
        case Walk::Map:
        case Walk::CopyWhile: out = Builtins_NewArray(result, 0); break;
        case Walk::Foreach: break;
    }
    bool writable = kind == Walk::FilterExt || kind == Walk::MapExt;
    RefDynamicArrayOfRValue* a = Arg_GetArray(argc, args, 0, writable);
    if (!a) return;
    RValue* f = Arg_GetCallable(argc, args, 1, self, other);
    if (!f) return;
    ScopedValue callable;  // keeps the method alive for the walk
    RValue_CopyConstruct(&callable.v, f);
    // The walked array stays a root while callbacks run.
    GCRoots_Push(a);
    // Pops the root on every way out, including the early returns inside the loop and an unwinding
    // error. It must stay paired with exactly one push.
    struct RootPop { ~RootPop() { GCRoots_Pop(1); } } rootPop;

    ArrayRange r = Array_RangeFromArgs(a->m_length, argc, args, 2);
    if (r.count == 0) return;
    // The new array gets its largest possible size up front, since no walk can produce more than
    // count elements. Filter and CopyWhile cut it down to the kept ones after the loop.
    if (out && kind != Walk::CopyWhile) Array_Resize(out, r.count);
    if (out && kind == Walk::CopyWhile) Array_Resize(out, r.count + 1);
    int32_t kept = 0;
    // FilterExt packs the kept elements from the start of the walk. This position moves only when
    // an element is kept, so it is never ahead of the one being read and no unread element is
    // overwritten.
    int32_t writePos = r.start;
    for (int32_t k = 0; k < r.count; ++k) {
        int32_t p = r.start + r.dir * k;
        RValue* e = WalkElement(a, p);
        if (!e) continue;
        switch (kind) {
            case Walk::FindIndex:
                if (CallPredicate(self, other, &callable.v, e, p)) {
                    // The position in the array is reported, not k, so a walk that starts at 2 and
                    // matches at once gives 2.
                    RValue_AssignReal(&result, p);
                    return;
                }
                break;
            case Walk::Any:
                if (CallPredicate(self, other, &callable.v, e, p)) {
                    RValue_AssignBool(&result, true);
                    return;
                }
                break;
            case Walk::All:
                if (!CallPredicate(self, other, &callable.v, e, p)) {
                    RValue_AssignBool(&result, false);
                    return;
                }
                break;
            case Walk::Foreach: {
                CallbackArgHold held(e);
                RValue argv[2];
                std::memcpy(&argv[0], &held.value(), sizeof(RValue));
                argv[1] = MakeReal(p);
                ScopedValue r2;
                Callback_Invoke(self, other, r2.v, &callable.v, 2, argv);
                break;
            }
            case Walk::Filter:
            case Walk::CopyWhile:
                if (CallPredicate(self, other, &callable.v, e, p)) {
                    // The callback may have resized the array and moved its block, so the pointer
                    // fetched before the call cannot be trusted. It is looked up again, and an
                    // element that no longer exists is dropped.
                    e = WalkElement(a, p);
                    if (e) Builtins_ArraySet(out, kept++, e);
                } else if (kind == Walk::CopyWhile) {
                    // A break would leave only the switch. Setting k to the count ends the loop,
                    // so copying stops at the first element that fails.
                    k = r.count;
                }
                break;
            case Walk::FilterExt:
                // Keeping the even values of [1, 2, 3, 4]: 2 goes to position 0 and 4 to position
                // 1, which leaves [2, 4, 3, 4] and returns 2. The array is not shortened; the
                // caller uses the returned count to tell kept elements from leftovers.
                if (CallPredicate(self, other, &callable.v, e, p)) {
                    e = WalkElement(a, p);
                    // The write position of a walk that starts past the end holds no element.
                    if (e && writePos < a->m_length) {
                        ScopedValue copy;
                        // The source lies in the array that is about to be written. The separate
                        // copy keeps the value alive while the write replaces the target slot.
                        RValue_CopyConstruct(&copy.v, e);
                        Builtins_ArraySet(a, writePos, &copy.v);
                    }
                    writePos += r.dir;
                    ++kept;
                }
                break;
            case Walk::Map:
            case Walk::MapExt: {
                CallbackArgHold held(e);
                RValue argv[2];
                std::memcpy(&argv[0], &held.value(), sizeof(RValue));
                argv[1] = MakeReal(p);
                ScopedValue r2;
                Callback_Invoke(self, other, r2.v, &callable.v, 2, argv);
                // Map stores by step and MapExt by position. For a backward walk over positions 2,
                // 1, 0, Map therefore returns the answers in reversed order, while MapExt leaves
                // each one where its element was. The length test stops MapExt from growing an
                // array that its callback has shrunk.
                if (kind == Walk::Map) Builtins_ArraySet(out, k, &r2.v);
                else if (p < a->m_length) Builtins_ArraySet(a, p, &r2.v);
                break;
            }
        }
    }
    if (kind == Walk::Filter || kind == Walk::CopyWhile) Array_Resize(out, kept);
    if (kind == Walk::FilterExt) RValue_AssignReal(&result, kept);
    if (kind == Walk::MapExt) RValue_AssignReal(&result, r.count);
}

}  // namespace

void F_ArrayFindIndex(RValue& r, CInstance* s, CInstance* o, int c, RValue* a) { CallbackWalk(r, s, o, c, a, Walk::FindIndex); }
void F_ArrayAny(RValue& r, CInstance* s, CInstance* o, int c, RValue* a) { CallbackWalk(r, s, o, c, a, Walk::Any); }
void F_ArrayAll(RValue& r, CInstance* s, CInstance* o, int c, RValue* a) { CallbackWalk(r, s, o, c, a, Walk::All); }
void F_ArrayForeach(RValue& r, CInstance* s, CInstance* o, int c, RValue* a) { CallbackWalk(r, s, o, c, a, Walk::Foreach); }
void F_ArrayFilter(RValue& r, CInstance* s, CInstance* o, int c, RValue* a) { CallbackWalk(r, s, o, c, a, Walk::Filter); }
void F_ArrayFilterExt(RValue& r, CInstance* s, CInstance* o, int c, RValue* a) { CallbackWalk(r, s, o, c, a, Walk::FilterExt); }
void F_ArrayMap(RValue& r, CInstance* s, CInstance* o, int c, RValue* a) { CallbackWalk(r, s, o, c, a, Walk::Map); }
void F_ArrayMapExt(RValue& r, CInstance* s, CInstance* o, int c, RValue* a) { CallbackWalk(r, s, o, c, a, Walk::MapExt); }
void F_ArrayCopyWhile(RValue& r, CInstance* s, CInstance* o, int c, RValue* a) { CallbackWalk(r, s, o, c, a, Walk::CopyWhile); }

// Folds the range into one value. Without a start value, [1, 2, 3] under addition begins with 1,
// then calls (1, 2, position 1) and (3, 3, position 2) and returns 6. With a start value the first
// element goes through the callable too.
void F_ArrayReduce(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    RefDynamicArrayOfRValue* a = Arg_GetArray(argc, args, 0, false);
    if (!a) return;
    RValue* f = Arg_GetCallable(argc, args, 1, self, other);
    if (!f) return;
    ScopedValue callable;
    RValue_CopyConstruct(&callable.v, f);
    // The range arguments begin at 3 because argument 2 is the start value. A caller who wants a
    // range must therefore give a start value as well.
    ArrayRange r = Array_RangeFromArgs(a->m_length, argc, args, 3);
    ScopedValue acc;
    int32_t k = 0;
    if (argc >= 3) {
        RValue_CopyConstruct(&acc.v, &args[2]);
    } else {
        // With a start value an empty range simply returns that value. Without one there is
        // nothing to return, so it is an error.
        if (r.count == 0) {
            Runtime_Error("array_reduce :: called with both empty array and no initial value");
            return;
        }
        // The first walked element that exists starts the accumulator.
        for (; k < r.count; ++k) {
            RValue* e = WalkElement(a, r.start + r.dir * k);
            if (e) {
                RValue_CopyConstruct(&acc.v, e);
                // The element that became the accumulator is stepped over, or it would be counted
                // twice.
                ++k;
                break;
            }
        }
    }
    for (; k < r.count; ++k) {
        int32_t p = r.start + r.dir * k;
        RValue* e = WalkElement(a, p);
        if (!e) continue;
        CallbackArgHold held(e);
        RValue argv[3];
        // Bitwise views again: acc and held remain the owners. The call writes into a separate
        // value, because acc is still in use as an argument until the call has returned.
        std::memcpy(&argv[0], &acc.v, sizeof(RValue));
        std::memcpy(&argv[1], &held.value(), sizeof(RValue));
        argv[2] = MakeReal(p);
        ScopedValue next;
        Callback_Invoke(self, other, next.v, &callable.v, 3, argv);
        RValue_Assign(&acc.v, &next.v);
    }
    RValue_SetCopy(&result, &acc.v);
}

void F_ArrayCreateExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    // Made before the callable is checked, so a call that cannot go on still returns an empty
    // array.
    RefDynamicArrayOfRValue* out = Builtins_NewArray(result, 0);
    RValue* f = Arg_GetCallable(argc, args, 1, self, other);
    if (!f || argc < 1 || !out) return;
    int n = Arg_GetInt32(argc, args, 0);
    if (n <= 0) return;
    ScopedValue callable;
    RValue_CopyConstruct(&callable.v, f);
    // The callable runs from the highest index down: for n = 3 it gets 2, 1, 0. The first store
    // then brings the array to its full length, but a callable with side effects sees the indices
    // in falling order.
    for (int i = n - 1; i >= 0; --i) {
        RValue argv[1] = {MakeReal(i)};
        ScopedValue r;
        Callback_Invoke(self, other, r.v, &callable.v, 1, argv);
        Builtins_ArraySet(out, i, &r.v);
    }
}

// ---------------------------------------------------------------------------------------------
// Reordering, set operations and sorting
// ---------------------------------------------------------------------------------------------

void F_ArrayReverse(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // The walk order is what gets reversed. [1, 2, 3] walked forwards gives [3, 2, 1], while a
    // backward walk over the same elements already reverses them, so the result is [1, 2, 3]
    // again.
    RefDynamicArrayOfRValue* out = Builtins_NewArray(result, 0);
    RefDynamicArrayOfRValue* a = Arg_GetArray(argc, args, 0, false);
    if (!a || !out) return;
    ArrayRange r = Array_RangeFromArgs(a->m_length, argc, args, 1);
    if (r.count == 0) return;
    Array_Resize(out, r.count);
    for (int32_t k = 0; k < r.count; ++k) {
        RValue* e = WalkElement(a, r.start + r.dir * k);
        if (e) Builtins_ArraySet(out, r.count - 1 - k, e);
    }
}

void F_ArrayReverseExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_AssignReal(&result, 0);
    RefDynamicArrayOfRValue* a = Arg_GetArray(argc, args, 0, true);
    if (!a) return;
    ArrayRange r = Array_RangeFromArgs(a->m_length, argc, args, 1);
    // Swaps the two ends and moves inwards for half the count. With an odd count the middle
    // element stays where it is. The direction makes no difference to which elements trade places.
    for (int32_t k = 0; k < r.count / 2; ++k) {
        RValue* x = WalkElement(a, r.start + r.dir * k);
        RValue* y = WalkElement(a, r.start + r.dir * (r.count - 1 - k));
        // When one end is the empty position after the last element, the other stays put.
        if (x && y) {
            RValue t;
            // The bits are exchanged without copying the values. Each reference still has exactly
            // one owner afterwards, so nothing is released or counted anew.
            std::memcpy(&t, x, sizeof(RValue));
            std::memcpy(x, y, sizeof(RValue));
            std::memcpy(y, &t, sizeof(RValue));
        }
    }
    RValue_AssignReal(&result, r.count);
}

namespace {
// The ascending positions of a shuffle selection; false when nothing is selected.
bool ShuffleSelection(RefDynamicArrayOfRValue* a, int argc, RValue* args, int32_t* lo, int32_t* n) {
    ArrayRange r = Array_RangeFromArgs(a->m_length, argc, args, 1);
    int32_t first = r.dir > 0 ? r.start : r.start - r.count + 1;
    int32_t last = first + r.count - 1;
    if (first < 0) first = 0;
    if (last > a->m_length - 1) last = a->m_length - 1;
    // An empty range ends here as well, since a count of 0 puts last one below first. The callers
    // can therefore rely on at least one element.
    if (last < first) return false;
    *lo = first;
    *n = last - first + 1;
    return true;
}

void ShuffleItems(RValue* items, int32_t n) {
    // Makes 8 random exchanges per element, with both places drawn anew each time. The 64-bit
    // counter matters because 8 * n no longer fits in 32 bits for very large arrays. A given seed
    // yields the same result only as long as the number and order of draws stay as they are.
    for (int64_t e = 0; e < 8LL * n; ++e) {
        uint32_t i = Random_Int(n);
        uint32_t j = Random_Int(n);
        RValue t;
        std::memcpy(&t, &items[i], sizeof(RValue));
        std::memcpy(&items[i], &items[j], sizeof(RValue));
        std::memcpy(&items[j], &t, sizeof(RValue));
    }
}
}  // namespace

void F_ArrayShuffle(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RefDynamicArrayOfRValue* out = Builtins_NewArray(result, 0);
    RefDynamicArrayOfRValue* a = Arg_GetArray(argc, args, 0, false);
    if (!a || !out) return;
    int32_t lo, n;
    if (!ShuffleSelection(a, argc, args, &lo, &n)) return;
    // Copies the selected part first and shuffles the copy, so the source array is left alone. The
    // clamped selection guarantees that lo + k is a valid position.
    for (int32_t k = n - 1; k >= 0; --k) Builtins_ArraySet(out, k, &a->m_items[lo + k]);
    ShuffleItems(out->m_items, n);
}

void F_ArrayShuffleExt(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    RefDynamicArrayOfRValue* a = Arg_GetArray(argc, args, 0, true);
    if (!a) return;
    int32_t lo, n;
    if (!ShuffleSelection(a, argc, args, &lo, &n)) return;
    // Only the selected stretch of the block is handed over, so elements outside the range keep
    // their places.
    ShuffleItems(a->m_items + lo, n);
}

namespace {
// The distinct walked values in walk order (copies held by the caller's list).
void CollectUnique(RefDynamicArrayOfRValue* a, const ArrayRange& r, std::vector<RValue>* values) {
    ValueSet set;
    std::vector<int32_t> positions;
    for (int32_t k = 0; k < r.count; ++k) {
        RValue* e = WalkElement(a, r.start + r.dir * k);
        if (e && set.Add(e)) positions.push_back(r.start + r.dir * k);
    }
    values->reserve(positions.size());
    for (int32_t p : positions) {
        RValue c;
        RValue_CopyConstruct(&c, &a->m_items[p]);
        values->push_back(c);
    }
}
// A plain vector of RValue would drop its elements without releasing them. This wrapper frees each
// one when it goes out of scope, so the copies must not be freed or handed over elsewhere.
struct ValueList {
    std::vector<RValue> items;
    ~ValueList() {
        for (RValue& v : items) RValue_Free(&v);
    }
};
}  // namespace

void F_ArrayUnique(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RefDynamicArrayOfRValue* out = Builtins_NewArray(result, 0);
    RefDynamicArrayOfRValue* a = Arg_GetArray(argc, args, 0, false);
    if (!a || !out) return;
    ValueList list;
    CollectUnique(a, Array_RangeFromArgs(a->m_length, argc, args, 1), &list.items);
    // The array starts empty and is filled from the top, so the first store gives it the final
    // length. For [3, 1, 3, 2] the result is [3, 1, 2].
    for (int32_t k = static_cast<int32_t>(list.items.size()) - 1; k >= 0; --k) Builtins_ArraySet(out, k, &list.items[k]);
}

void F_ArrayUniqueExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_AssignReal(&result, 0);
    RefDynamicArrayOfRValue* a = Arg_GetArray(argc, args, 0, true);
    if (!a) return;
    ArrayRange r = Array_RangeFromArgs(a->m_length, argc, args, 1);
    ValueList list;
    CollectUnique(a, r, &list.items);
    int32_t pos = r.start;
    // Packs the distinct values from the start of the range in the walk's direction. [3, 1, 3, 2]
    // becomes [3, 1, 2, 2] with a result of 3: the length stays and the tail keeps its old values.
    // The list holds copies, so overwriting elements here cannot damage a value still to be
    // written.
    for (RValue& v : list.items) {
        if (pos >= 0 && pos < a->m_length) Builtins_ArraySet(a, pos, &v);
        pos += r.dir;
    }
    RValue_AssignReal(&result, static_cast<double>(list.items.size()));
}

void F_ArrayConcat(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 2) {
        Runtime_Error("array_concat :: needs at least 2 arguments to operate on");
        return;
    }
    RefDynamicArrayOfRValue* out = Builtins_NewArray(result, 0);
    std::vector<RefDynamicArrayOfRValue*> parts;
    // Summed in 64 bits, since several large arrays together can pass the 32-bit limit. Such a
    // total is refused below and leaves an empty result.
    int64_t total = 0;
    for (int i = 0; i < argc; ++i) {
        RefDynamicArrayOfRValue* a = Arg_GetArray(argc, args, i, false);
        if (!a) return;
        parts.push_back(a);
        total += a->m_length;
    }
    if (total > 0x7FFFFFFF || !out) return;
    // Counts down from the total while the parts are taken last to first, so the elements still
    // end up in argument order. [1, 2] and [3] store 3 at 2, 2 at 1 and 1 at 0.
    int32_t pos = static_cast<int32_t>(total);
    for (int i = argc - 1; i >= 0; --i)
        for (int32_t k = parts[i]->m_length - 1; k >= 0; --k) Builtins_ArraySet(out, --pos, &parts[i]->m_items[k]);
}

void F_ArrayUnion(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 2) {
        Runtime_Error("array_union :: needs at least 2 arguments to operate on");
        return;
    }
    RefDynamicArrayOfRValue* out = Builtins_NewArray(result, 0);
    std::vector<RefDynamicArrayOfRValue*> parts;
    for (int i = 0; i < argc; ++i) {
        RefDynamicArrayOfRValue* a = Arg_GetArray(argc, args, i, false);
        if (!a) return;
        parts.push_back(a);
    }
    // One set spans all the arrays, so a value is picked the first time it turns up anywhere. [1,
    // 2] and [2, 3] give 1, 2, 3. The picked pointers are borrowed from the arguments and turned
    // into owned copies before the result is written.
    ValueSet set;
    std::vector<const RValue*> picked;
    for (RefDynamicArrayOfRValue* a : parts)
        for (int32_t k = 0; k < a->m_length; ++k)
            if (set.Add(&a->m_items[k])) picked.push_back(&a->m_items[k]);
    ValueList copies;
    for (const RValue* v : picked) {
        RValue c;
        RValue_CopyConstruct(&c, v);
        copies.items.push_back(c);
    }
    for (int32_t k = static_cast<int32_t>(copies.items.size()) - 1; k >= 0; --k) Builtins_ArraySet(out, k, &copies.items[k]);
}

void F_ArrayIntersection(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 2) {
        Runtime_Error("array_intersection :: needs at least 2 arguments to operate on");
        return;
    }
    RefDynamicArrayOfRValue* out = Builtins_NewArray(result, 0);
    std::vector<RefDynamicArrayOfRValue*> parts;
    for (int i = 0; i < argc; ++i) {
        RefDynamicArrayOfRValue* a = Arg_GetArray(argc, args, i, false);
        if (!a) return;
        parts.push_back(a);
    }
    // A counter of i says that the value was found in each of the arrays 1 to i. The first array
    // is left out here and is used at the end to choose the order of the result.
    ValueSet counters;
    for (int i = 1; i < argc; ++i) {
        RefDynamicArrayOfRValue* a = parts[i];
        for (int32_t k = 0; k < a->m_length; ++k) {
            RValue* v = &a->m_items[k];
            int* c = counters.Counter(v);
            // The second argument starts the chain, so every value in it gets 1, and a repeat just
            // sets 1 again.
            if (i == 1) {
                if (c) *c = 1;
                else counters.Add(v, 1);
            } else if (c) {
                // The counter rises only when the value was also in the array before. This makes a
                // repeat within one array harmless, and a value that missed an array can never
                // catch up.
                if (*c == i - 1) *c = i;
            } else {
                // Entered with 0, which later rounds cannot raise: they ask for i - 1, and that is
                // at least 1.
                counters.Add(v, 0);
            }
        }
    }
    std::vector<const RValue*> picked;
    RefDynamicArrayOfRValue* first = parts[0];
    for (int32_t k = 0; k < first->m_length; ++k) {
        int* c = counters.Counter(&first->m_items[k]);
        // argc - 1 means found in every other array. Marking a picked value with -1 keeps its
        // duplicates out: [1, 2, 2], [2, 1] and [2, 3] take the counter of 2 to 2, and the result
        // is a single 2.
        if (c && *c == argc - 1) {
            picked.push_back(&first->m_items[k]);
            *c = -1;
        }
    }
    ValueList copies;
    for (const RValue* v : picked) {
        RValue c;
        RValue_CopyConstruct(&c, v);
        copies.items.push_back(c);
    }
    if (!out) return;
    for (int32_t k = static_cast<int32_t>(copies.items.size()) - 1; k >= 0; --k) Builtins_ArraySet(out, k, &copies.items[k]);
}

// ---- sorting ----------------------------------------------------------------------------------

namespace {

// Moves the bits only, so no value is copied or released during a sort and each slot still owns
// what it holds.
inline void SwapValues(RValue* a, RValue* b) {
    RValue t;
    std::memcpy(&t, a, sizeof(RValue));
    std::memcpy(a, b, sizeof(RValue));
    std::memcpy(b, &t, sizeof(RValue));
}

// Quicksort that falls back to heapsort when the splits go badly and leaves short stretches to
// insertion sort. The comparator can call the sort off at any point, after which no element is
// read or moved any more.
template <typename Compare>
struct Sorter {
    Compare compare;  // (a, b, &order) -> false to stop
    // Once set it stays set for the life of the sorter. The loops test it because Less alone would
    // only answer false and let them run on.
    bool stopped = false;

    // a < b by the comparator; once the comparator asks to stop every answer is "not less".
    bool Less(const RValue* a, const RValue* b) {
        if (stopped) return false;
        int order = 0;
        if (!compare(a, b, &order)) {
            stopped = true;
            return false;
        }
        return order < 0;
    }

    // Lets the root sink below larger children until neither child is greater, which restores the
    // largest-on-top rule for the first n elements. Both subtrees must already keep that rule.
    void SiftDown(RValue* v, int32_t root, int32_t n) {
        for (;;) {
            int32_t child = 2 * root + 1;
            if (child >= n || stopped) return;
            if (child + 1 < n && Less(&v[child], &v[child + 1])) ++child;
            if (!Less(&v[root], &v[child])) return;
            SwapValues(&v[root], &v[child]);
            root = child;
        }
    }

    void HeapSort(RValue* v, int32_t n) {
        // n / 2 - 1 is the last element with a child, so the leaves after it need no work. The
        // second loop then moves the largest value to the end and repairs the shrunken heap.
        for (int32_t i = n / 2 - 1; i >= 0 && !stopped; --i) SiftDown(v, i, n);
        for (int32_t end = n - 1; end > 0 && !stopped; --end) {
            SwapValues(&v[0], &v[end]);
            SiftDown(v, 0, end);
        }
    }

    void InsertionSort(RValue* v, int32_t n) {
        for (int32_t i = 1; i < n && !stopped; ++i)
            for (int32_t j = i; j > 0 && Less(&v[j], &v[j - 1]); --j) SwapValues(&v[j], &v[j - 1]);
    }

    // Quicksort with a median-of-three pivot kept at a fixed position during the partition;
    // every index is tested against the range, so no comparator answer can move it outside.
    void Sort(RValue* v, int32_t n, int depth) {
        while (n > 16 && !stopped) {
            // Each partition uses up one unit of depth. Input that splits badly again and again,
            // such as many equal values, runs out of it and is finished by heapsort, which keeps
            // the time within n log n.
            if (depth-- <= 0) {
                HeapSort(v, n);
                return;
            }
            int32_t mid = n / 2;
            // These three steps put the first, middle and last elements in order, so the middle
            // one is their median. For 9, 4, 7 they give 4, 9, 7, then 4, 7, 9, with 7 as the
            // pivot.
            if (Less(&v[mid], &v[0])) SwapValues(&v[mid], &v[0]);
            if (Less(&v[n - 1], &v[0])) SwapValues(&v[n - 1], &v[0]);
            if (Less(&v[n - 1], &v[mid])) SwapValues(&v[n - 1], &v[mid]);
            // A stopped sort touches no value again: the comparator may have released them.
            if (stopped) return;
            SwapValues(&v[mid], &v[n - 1]);  // pivot at the end
            RValue* pivot = &v[n - 1];
            // Elements before store are less than the pivot, and those from store up to i are not.
            // After the loop, store is the pivot's final place.
            int32_t store = 0;
            for (int32_t i = 0; i < n - 1; ++i) {
                if (Less(&v[i], pivot)) {
                    if (i != store) SwapValues(&v[i], &v[store]);
                    ++store;
                }
                if (stopped) return;
            }
            SwapValues(&v[store], &v[n - 1]);
            // Recurse into the smaller side, loop on the larger.
            int32_t leftN = store, rightN = n - store - 1;
            // Recursing only into the smaller side keeps the recursion depth logarithmic, since
            // that side holds less than half of the elements. The pivot itself belongs to neither
            // side.
            if (leftN < rightN) {
                Sort(v, leftN, depth);
                v += store + 1;
                n = rightN;
            } else {
                Sort(v + store + 1, rightN, depth);
                n = leftN;
            }
        }
        if (!stopped) InsertionSort(v, n);
    }
};

}  // namespace

namespace {
template <typename Compare>
void SortWith(RValue* items, int32_t n, Compare compare) {
    if (n < 2) return;
    // Allows two partitions per halving of n: 1000 elements can be halved 9 times, which gives a
    // depth of 18. Arrays of fewer than two elements were returned above without calling the
    // comparator.
    Sorter<Compare> s{compare};
    int depth = 0;
    for (int32_t m = n; m > 1; m >>= 1) depth += 2;
    s.Sort(items, n, depth);
}
}  // namespace

// Sorts a plain block of values in place with a function pointer and a context. A comparator that
// returns false ends the sort early and leaves the values in a partly sorted order.
void Array_SortValues(RValue* items, int32_t n, ArraySortCompare compare, void* context) {
    SortWith(items, n, [compare, context](const RValue* a, const RValue* b, int* order) {
        return compare(context, a, b, order);
    });
}

namespace {

// What one running sort needs to compare elements and to notice that its array was changed under
// it. It is a local of F_ArraySort, and the pointers in it are borrowed.
struct SortContext {
    RefDynamicArrayOfRValue* array;  // the array being sorted
    RValue* items;                   // its element block when the sort began
    int32_t length;                  // its length then
    bool descending;
    // Set only for a sort by callable. A sort by order leaves it null and never enters the context
    // on the stack.
    const RValue* callable;
    CInstance* self;
    CInstance* other;
};

// The comparison contexts of the sorts that run (a comparator may itself sort).
std::vector<SortContext*>& SortStack() {
    static std::vector<SortContext*> stack;
    return stack;
}

// Compares the storage with the state at the start. A comparator that merely assigns to an element
// leaves both the block and the length alone, so it does not end the sort.
bool SortChanged(const SortContext* c) {
    return c->array->m_items != c->items || c->array->m_length != c->length;
}

bool CompareByOrder(void* ctx, const RValue* a, const RValue* b, int* order) {
    SortContext* c = static_cast<SortContext*>(ctx);
    int r;
    // The self-comparisons fail for NaN, which sends such values to Builtins_Compare.
    if (a->kind == VALUE_REAL && b->kind == VALUE_REAL && a->val == a->val && b->val == b->val) {
        // Two reals (no NaN): equal within the epsilon, else ordered by their difference.
        double d = a->val - b->val;
        double e = Math_GetEpsilon();
        // The direct equality test is needed for infinities: infinity minus infinity is NaN, which
        // would fail the epsilon test and make two equal values look ordered. For 2 and 5 the
        // difference is -3, so the order is -1, or 1 when descending.
        r = (a->val == b->val || (d >= -e && d <= e)) ? 0 : (d < 0 ? -1 : 1);
    } else {
        r = Builtins_Compare(a, b, Math_GetEpsilon());
    }
    *order = c->descending ? -r : r;
    return true;
}

bool CompareByFunction(void*, const RValue* a, const RValue* b, int* order) {
    // This is the pointer to the context, not a reference into the stack. It stays good when a
    // nested sort inside the call pushes its own entry and makes the vector move.
    SortContext* c = SortStack().back();
    // The comparator gets copies: a call moves its arguments back into the pointed-to values
    // afterwards, and a comparator that resizes the array frees the block a and b point into.
    ScopedValue first, second;
    RValue_CopyConstruct(&first.v, a);
    RValue_CopyConstruct(&second.v, b);
    RValue* argv[2] = {&first.v, &second.v};
    ScopedValue r;
    Method_Call(c->self, c->other, r.v, 2, *c->callable, argv);
    // A comparator that resized or replaced the array's storage ends the sort: the element
    // block it was sorting may be gone.
    if (SortChanged(c)) return false;
    *order = RValue_GetInt32(&r.v);
    return true;
}

}  // namespace

void F_ArraySort(RValue&, CInstance* self, CInstance* other, int argc, RValue* args) {
    RefDynamicArrayOfRValue* a = Arg_GetArray(argc, args, 0, true);
    if (!a) return;
    SortContext ctx{a, a->m_items, a->m_length, false, nullptr, self, other};
    // A bool selects a sort by value, with true for ascending. Any other second argument must be a
    // callable that returns a negative number when its first argument belongs in front.
    if (argc > 1 && RValue_Kind(&args[1]) == VALUE_BOOL) {
        ctx.descending = args[1].val == 0.0;
        SortWith(a->m_items, a->m_length,
                 [&ctx](const RValue* x, const RValue* y, int* order) { return CompareByOrder(&ctx, x, y, order); });
        return;
    }
    RValue* f = Arg_GetCallable(argc, args, 1, self, other);
    if (!f) return;
    ScopedValue callable;
    RValue_CopyConstruct(&callable.v, f);
    ctx.callable = &callable.v;
    GCRoots_Push(a);
    SortStack().push_back(&ctx);
    // Destroyed before callable, because it was declared later. The context thus leaves the stack
    // while the method it points to still exists, also when an error in the comparator unwinds.
    struct Pop {
        ~Pop() {
            SortStack().pop_back();
            GCRoots_Pop(1);
        }
    } pop;
    Array_SortValues(a->m_items, a->m_length, CompareByFunction, &ctx);
}

// ---------------------------------------------------------------------------------------------
// Editing
// ---------------------------------------------------------------------------------------------

void F_ArrayCopy(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc != 5) {
        Runtime_Error("array_copy :: takes 5 arguments");
        return;
    }
    RefDynamicArrayOfRValue* dest = Arg_GetArray(argc, args, 0, true);
    if (!dest) return;
    int32_t di = Arg_GetInt32(argc, args, 1);
    RefDynamicArrayOfRValue* src = Arg_GetArray(argc, args, 2, false);
    if (!src) return;
    // The offset and length always come from arguments here, so the rule is applied directly
    // rather than through the optional argument form.
    ArrayRange r = Array_RangeRule(src->m_length, true, RValue_GetReal(&args[3]), true, RValue_GetReal(&args[4]));
    int64_t D = di;
    int64_t destLength = dest->m_length;
    // A negative target counts from the end and stops at the start: with length 5, -2 means 3 and
    // -9 means 0. A target at or past the end stays as it is, and the writes extend the array.
    if (D < -destLength) D = -destLength;
    if (D < 0) D += destLength;
    if (r.count == 0) return;
    if (src == dest) {
        // A copy within one array takes the source range before writing: re-reading what the
        // copy already wrote would lose the overlapping elements (the array would be smeared).
        std::vector<RValue> taken(static_cast<size_t>(r.count));
        // Marks the steps that really had a source element. Without it, a position outside the
        // array would be written to the target as undefined instead of being skipped.
        std::vector<bool> present(static_cast<size_t>(r.count), false);
        for (int32_t k = 0; k < r.count; ++k) {
            RValue_SetUndefined(&taken[k]);
            if (RValue* e = WalkElement(src, r.start + r.dir * k)) {
                RValue_CopyConstruct(&taken[k], e);
                present[k] = true;
            }
        }
        // Copying 3 elements from 0 to 1 in [1, 2, 3, 4] gives [1, 1, 2, 3]. The target positions
        // rise with k whatever the direction, so a backward source range arrives reversed.
        for (int32_t k = r.count - 1; k >= 0; --k)
            if (present[k]) Builtins_ArraySet(dest, static_cast<int32_t>(D + k), &taken[k]);
        for (RValue& v : taken) RValue_Free(&v);
        return;
    }
    for (int32_t k = r.count - 1; k >= 0; --k) {
        RValue* e = WalkElement(src, r.start + r.dir * k);
        if (!e) continue;
        ScopedValue copy;
        // The source is a different array here, so no overlap is possible and one element at a
        // time is enough.
        RValue_CopyConstruct(&copy.v, e);
        Builtins_ArraySet(dest, static_cast<int32_t>(D + k), &copy.v);
    }
}

void F_ArrayResize(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    RefDynamicArrayOfRValue* a = Arg_GetArray(argc, args, 0, true);
    if (!a) return;
    int n = Arg_GetInt32(argc, args, 1);
    // A negative size empties the array.
    Array_Resize(a, n < 0 ? 0 : n);
}

void F_ArrayPush(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    RefDynamicArrayOfRValue* a = Arg_GetArray(argc, args, 0, true);
    if (!a || argc < 2) return;
    // The old length is kept, because the first store already grows the array. Pushing two values
    // onto length 3 writes position 4 first and then position 3, so the arguments end up in order.
    int64_t base = a->m_length;
    for (int i = argc - 1; i >= 1; --i) Builtins_ArraySet(a, static_cast<int32_t>(base + i - 1), &args[i]);
}

void F_ArrayPop(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RefDynamicArrayOfRValue* a = Arg_GetArray(argc, args, 0, true);
    if (!a || a->m_length == 0) return;
    // The result needs its own copy before the resize gives up the last slot. An empty array
    // leaves both the result and the array unchanged.
    RValue_SetCopy(&result, &a->m_items[a->m_length - 1]);
    Array_Resize(a, a->m_length - 1);
}

void F_ArrayShift(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RefDynamicArrayOfRValue* a = Arg_GetArray(argc, args, 0, true);
    if (!a || a->m_length == 0) return;
    RValue_SetCopy(&result, &a->m_items[0]);
    RValue_Free(&a->m_items[0]);
    // A bitwise move that hands each element's ownership one slot down. The first slot had to be
    // freed before this, since it is overwritten without a release. The last slot then repeats its
    // neighbour's bits and must be neutralised before the resize, or that reference would be
    // released while still in use.
    std::memmove(&a->m_items[0], &a->m_items[1], sizeof(RValue) * static_cast<size_t>(a->m_length - 1));
    RValue_FromReal(&a->m_items[a->m_length - 1], 0.0);  // the moved tail slot holds nothing now
    a->m_items[a->m_length - 1].flags = 0;
    Array_Resize(a, a->m_length - 1);
}

void F_ArrayInsert(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 3) {
        Runtime_Error("array_insert :: takes at least 3 arguments");
        return;
    }
    RefDynamicArrayOfRValue* a = Arg_GetArray(argc, args, 0, true);
    if (!a) return;
    int64_t L = a->m_length;
    int64_t i = Arg_GetInt32(argc, args, 1);
    // Negative positions count from the end and are held at the start: with length 4, -1 inserts
    // before the last element and -9 before the first.
    if (i < -L) i = -L;
    if (i < 0) i += L;
    int64_t k = argc - 2;
    // Room is made only for an insertion inside the array. At the end or beyond it nothing has to
    // move, and the stores below extend the array themselves.
    if (i < L) {
        Array_Resize(a, static_cast<int32_t>(L + k));
        // Read after the resize, which may have moved the block.
        RValue* items = a->m_items;
        // With length 4, position 1 and two values, the array grows to 6 and the elements at 1 to
        // 3 move to 3 to 5. The ranges can overlap, so memmove is required.
        std::memmove(&items[i + k], &items[i], sizeof(RValue) * static_cast<size_t>(L - i));
        // The gap still holds the bits of elements that have moved on. Clearing it to plain reals
        // keeps the stores below from releasing values that now belong to the moved slots.
        for (int64_t p = i; p < i + k; ++p) {
            items[p].v64 = 0;
            items[p].flags = 0;
            items[p].kind = VALUE_REAL;
        }
    }
    for (int64_t v = k - 1; v >= 0; --v) Builtins_ArraySet(a, static_cast<int32_t>(i + v), &args[2 + v]);
}

void F_ArrayDelete(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 3) {
        Runtime_Error("array_delete :: takes 3 arguments.");
        return;
    }
    RefDynamicArrayOfRValue* a = Arg_GetArray(argc, args, 0, true);
    if (!a) return;
    ArrayRange r = Array_RangeRule(a->m_length, true, RValue_GetReal(&args[1]), true, RValue_GetReal(&args[2]));
    int32_t lo, hi;  // positions lo .. hi - 1
    // Both directions are turned into the same half-open stretch. Start 4 with count 3 backwards
    // gives lo 2 and hi 5, so positions 2, 3 and 4 go.
    if (r.dir > 0) {
        lo = r.start;
        hi = r.start + r.count;
    } else {
        hi = r.start + 1;
        lo = r.start - r.count + 1;
    }
    // A walk can include positions outside the array, for instance one that starts just past the
    // end, so the stretch is cut to real elements before anything is freed.
    if (lo < 0) lo = 0;
    if (hi > a->m_length) hi = a->m_length;
    if (hi <= lo) return;
    RValue* items = a->m_items;
    // The removed elements must be released before the move below overwrites their slots. Deleting
    // 2 from position 1 of 6 elements frees 1 and 2, moves 3 to 5 down to 1 to 3 and leaves a
    // length of 4.
    for (int32_t p = lo; p < hi; ++p) RValue_Free(&items[p]);
    int32_t tail = a->m_length - hi;
    std::memmove(&items[lo], &items[hi], sizeof(RValue) * static_cast<size_t>(tail));
    int32_t newLength = lo + tail;
    // The slots past the new length still repeat bits of elements that were moved down or freed.
    // They are made plain reals first, so that shrinking the array releases nothing twice.
    for (int32_t p = newLength; p < a->m_length; ++p) {
        items[p].v64 = 0;
        items[p].flags = 0;
        items[p].kind = VALUE_REAL;
    }
    Array_Resize(a, newLength);
}

// ---------------------------------------------------------------------------------------------

// The registered counts are the counts the built-ins read (the two-dimensional forms read one
// more argument than their historical registration said).
void Function_Array_Register() {
    // Here a count of -1 goes with the built-ins that have optional or repeated arguments and look
    // at argc themselves. Script code finds a built-in by the name given, so the strings must not
    // change.
    Function_Add("array_create", F_ArrayCreate, -1, true);
    Function_Add("array_length", F_ArrayLength, 1, true);
    // A second name for the same handler, so both give the same answer.
    Function_Add("array_length_1d", F_ArrayLength, 1, true);
    Function_Add("array_length_2d", F_ArrayLength2D, 2, true);
    Function_Add("array_height_2d", F_ArrayHeight2D, 1, true);
    Function_Add("array_get", F_ArrayGet, 2, true);  // called with 3 for the for-write flag
    Function_Add("array_set", F_ArraySet, 3, true);
    Function_Add("array_set_pre", F_ArraySetPre, 3, true);
    Function_Add("array_set_post", F_ArraySetPost, 3, true);
    Function_Add("array_get_2D", F_ArrayGet2D, 2, true);  // the 2D forms take one more than they register
    Function_Add("array_set_2D", F_ArraySet2D, 3, true);
    Function_Add("array_set_2D_pre", F_ArraySet2DPre, 3, true);
    Function_Add("array_set_2D_post", F_ArraySet2DPost, 3, true);
    Function_Add("array_equals", F_ArrayEquals, 2, true);
    Function_Add("array_first", F_ArrayFirst, 1, true);
    Function_Add("array_last", F_ArrayLast, 1, true);
    Function_Add("@@array_set_owner@@", F_ArraySetOwner, 1, true);
    Function_Add("array_contains", F_ArrayContains, -1, true);
    Function_Add("array_contains_ext", F_ArrayContainsExt, -1, true);
    Function_Add("array_get_index", F_ArrayGetIndex, -1, true);
    Function_Add("array_find_index", F_ArrayFindIndex, -1, true);
    Function_Add("array_any", F_ArrayAny, -1, true);
    Function_Add("array_all", F_ArrayAll, -1, true);
    Function_Add("array_foreach", F_ArrayForeach, -1, true);
    Function_Add("array_filter", F_ArrayFilter, -1, true);
    Function_Add("array_filter_ext", F_ArrayFilterExt, -1, true);
    Function_Add("array_map", F_ArrayMap, -1, true);
    Function_Add("array_map_ext", F_ArrayMapExt, -1, true);
    Function_Add("array_reduce", F_ArrayReduce, -1, true);
    Function_Add("array_copy_while", F_ArrayCopyWhile, -1, true);
    Function_Add("array_create_ext", F_ArrayCreateExt, 2, true);
    Function_Add("array_reverse", F_ArrayReverse, -1, true);
    Function_Add("array_reverse_ext", F_ArrayReverseExt, -1, true);
    Function_Add("array_shuffle", F_ArrayShuffle, -1, true);
    Function_Add("array_shuffle_ext", F_ArrayShuffleExt, -1, true);
    Function_Add("array_unique", F_ArrayUnique, -1, true);
    Function_Add("array_unique_ext", F_ArrayUniqueExt, -1, true);
    Function_Add("array_concat", F_ArrayConcat, -1, true);
    Function_Add("array_union", F_ArrayUnion, -1, true);
    Function_Add("array_intersection", F_ArrayIntersection, -1, true);
    Function_Add("array_sort", F_ArraySort, 2, true);
    Function_Add("array_copy", F_ArrayCopy, 5, true);
    Function_Add("array_resize", F_ArrayResize, 2, true);
    Function_Add("array_push", F_ArrayPush, -1, true);
    Function_Add("array_pop", F_ArrayPop, 1, true);
    Function_Add("array_shift", F_ArrayShift, 1, true);
    Function_Add("array_insert", F_ArrayInsert, -1, true);
    Function_Add("array_delete", F_ArrayDelete, 3, true);
}
