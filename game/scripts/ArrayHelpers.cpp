// The array helper scripts, one script asset each: join, find, test, filter, visit, map, fold,
// fill, copy and flatten. Loops read the array's length afresh before every step, so a callback
// that grows or shrinks the array changes the loop; a first argument that is not an array ends
// the loop at once (its length is undefined, which orders with nothing).
#include "game/scripts/Rules.h"

using ksl::Value;
using namespace rules;

namespace {

const Value kOne(1);

// The common loop: step(element, index) returns true to stop.
template <typename Step>
void EachElement(const Value& array, Step&& step)
{
    for (Value i(0); Less(i, LengthOf(array)); i = Add(i, kOne))
        if (step(At(array, i), i)) return;
}

bool Truth(const Value& v) { return v.Bool(); }

}  // namespace

KSL_DECLARE_SCRIPT(array_join);
KSL_DECLARE_SCRIPT(array_flat);

// array_join(array, separator): the elements' texts joined by the separator ("," when
// undefined); nested arrays are joined with the same separator.
KSL_SCRIPT(array_join)
{
    const Value array = args[0];
    const Value separator = args[1].IsUndefined() ? Value(",") : args[1];
    auto piece = [&](const Value& e) {
        return ksl::Call("is_array", e).Bool() ? ksl::CallScript(&ksl_Script_array_join, e, separator) : Value(e.Text());
    };
    Value text = piece(At(array, Value(0)));
    for (Value i(1); Less(i, LengthOf(array)); i = Add(i, kOne)) text = Add(Add(text, separator), piece(At(array, i)));
    return text;
}

// array_findIndex(array, callback): the index of the first element the callback accepts; -1.
KSL_SCRIPT(array_findIndex)
{
    const Value array = args[0], callback = args[1];
    Value found(-1);
    EachElement(array, [&](const Value& e, const Value& i) {
        if (!Truth(ksl::CallMethod(callback, e, i, array))) return false;
        found = i;
        return true;
    });
    return found;
}

// array_find(array, callback): the first accepted element (read again after the callback);
// undefined when none.
KSL_SCRIPT(array_find)
{
    const Value array = args[0], callback = args[1];
    Value found;
    EachElement(array, [&](const Value& e, const Value& i) {
        if (!Truth(ksl::CallMethod(callback, e, i, array))) return false;
        found = At(array, i);
        return true;
    });
    return found;
}

// array_some(array, callback): true at the first accepted element.
KSL_SCRIPT(array_some)
{
    const Value array = args[0], callback = args[1];
    bool any = false;
    EachElement(array, [&](const Value& e, const Value& i) { return any = Truth(ksl::CallMethod(callback, e, i, array)); });
    return Value(any);
}

// array_every(array, callback): false at the first refused element.
KSL_SCRIPT(array_every)
{
    const Value array = args[0], callback = args[1];
    bool all = true;
    EachElement(array, [&](const Value& e, const Value& i) { return !(all = Truth(ksl::CallMethod(callback, e, i, array))); });
    return Value(all);
}

// array_filter(array, callback): a new array of the accepted elements, each read again after its
// callback returned.
KSL_SCRIPT(array_filter)
{
    const Value array = args[0], callback = args[1];
    Value kept = ksl::Array();
    EachElement(array, [&](const Value& e, const Value& i) {
        if (Truth(ksl::CallMethod(callback, e, i, array))) kept.Push(At(array, i));
        return false;
    });
    return kept;
}

// array_forEach(array, callback): calls the callback for each element.
KSL_SCRIPT(array_forEach)
{
    const Value array = args[0], callback = args[1];
    EachElement(array, [&](const Value& e, const Value& i) {
        ksl::CallMethod(callback, e, i, array);
        return false;
    });
    return Value();
}

// array_map(array, callback): a new array of the callback's results, as long as the input was
// when the call began.
KSL_SCRIPT(array_map)
{
    const Value array = args[0], callback = args[1];
    Value result = ksl::Call("array_create", LengthOf(array));
    for (Value i(0); Less(i, LengthOf(result)); i = Add(i, kOne)) result.SetAt(i.Int(), ksl::CallMethod(callback, At(array, i), i, array));
    return result;
}

// array_reduce(array, callback, initial): the fold callback(accumulator, element, index); without
// an initial value (undefined or a null pointer) it starts from element 0 at index 1.
KSL_SCRIPT(array_reduce)
{
    const Value array = args[0], callback = args[1];
    Value accumulator = args[2];
    Value i(0);
    if (Missing(accumulator)) {
        accumulator = At(array, Value(0));
        i = Value(1);
    }
    for (; Less(i, LengthOf(array)); i = Add(i, kOne)) accumulator = ksl::CallMethod(callback, accumulator, At(array, i), i);
    return accumulator;
}

// array_fill(array, value, start, end): writes value from start (0) up to end (the array's
// length, read afresh); writes past the end grow the array. Returns the array written.
KSL_SCRIPT(array_fill)
{
    Value array = args[0];
    const Value value = args[1], end = args[3];
    for (Value i = Missing(args[2]) ? Value(0) : args[2]; Less(i, Missing(end) ? LengthOf(array) : end); i = Add(i, kOne)) {
        if (!array.IsArray()) array = ksl::Array();
        array.SetAt(i.Int(), value);
    }
    return array;
}

// array_from(array): a shallow copy.
KSL_SCRIPT(array_from)
{
    const Value array = args[0];
    const Value n = LengthOf(array);
    Value copy = ksl::Call("array_create", n);
    ksl::Call("array_copy", copy, 0, array, 0, n);
    return copy;
}

// array_flat(array, depth): a new array with nested arrays opened up to depth levels (1 when
// undefined; 0 gives a shallow copy).
KSL_SCRIPT(array_flat)
{
    const Value array = args[0];
    const Value depth = args[1].IsUndefined() ? Value(1) : args[1];
    Value result = ksl::Array();
    EachElement(array, [&](const Value& e, const Value&) {
        if (ksl::Call("is_array", e).Bool() && Greater(depth, Value(0)))
            result = ksl::Call("array_concat", result, ksl::CallScript(&ksl_Script_array_flat, e, Sub(depth, kOne)));
        else
            result.Push(e);
        return false;
    });
    return result;
}

// Each helper's script asset binds it to the global of its name, as a method of the body's self
// (the global object): a callback without a self of its own runs with that self, whoever calls.
KSL_GLOBAL_SCRIPT(array_join) { ksl::SetGlobal("array_join", ksl::Method(&ksl_Script_array_join, self)); }
KSL_GLOBAL_SCRIPT(array_findIndex) { ksl::SetGlobal("array_findIndex", ksl::Method(&ksl_Script_array_findIndex, self)); }
KSL_GLOBAL_SCRIPT(array_find) { ksl::SetGlobal("array_find", ksl::Method(&ksl_Script_array_find, self)); }
KSL_GLOBAL_SCRIPT(array_some) { ksl::SetGlobal("array_some", ksl::Method(&ksl_Script_array_some, self)); }
KSL_GLOBAL_SCRIPT(array_every) { ksl::SetGlobal("array_every", ksl::Method(&ksl_Script_array_every, self)); }
KSL_GLOBAL_SCRIPT(array_filter) { ksl::SetGlobal("array_filter", ksl::Method(&ksl_Script_array_filter, self)); }
KSL_GLOBAL_SCRIPT(array_forEach) { ksl::SetGlobal("array_forEach", ksl::Method(&ksl_Script_array_forEach, self)); }
KSL_GLOBAL_SCRIPT(array_map) { ksl::SetGlobal("array_map", ksl::Method(&ksl_Script_array_map, self)); }
KSL_GLOBAL_SCRIPT(array_reduce) { ksl::SetGlobal("array_reduce", ksl::Method(&ksl_Script_array_reduce, self)); }
KSL_GLOBAL_SCRIPT(array_fill) { ksl::SetGlobal("array_fill", ksl::Method(&ksl_Script_array_fill, self)); }
KSL_GLOBAL_SCRIPT(array_from) { ksl::SetGlobal("array_from", ksl::Method(&ksl_Script_array_from, self)); }
KSL_GLOBAL_SCRIPT(array_flat) { ksl::SetGlobal("array_flat", ksl::Method(&ksl_Script_array_flat, self)); }
