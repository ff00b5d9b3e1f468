// Small pieces of script for the runner tests of the audio group: pushing values, showing a
// labelled value, assigning, reading async_load and running a body at one step.
#pragma once

#include <string>

#include "tests/support/BytecodeAssembler.h"

inline VMAssembler& Str(VMAssembler& a, const std::string& text) { return a.PushS(text).Conv(VMT_STRING, VMT_VAR); }
inline VMAssembler& Real(VMAssembler& a, double v) { return a.PushD(v).Conv(VMT_DOUBLE, VMT_VAR); }
inline VMAssembler& Var(VMAssembler& a, const char* name) { return a.PushV(-1, name); }

// show_debug_message(label + string(<value>))
template <class F>
void Show(VMAssembler& a, const char* label, F value)
{
    Str(a, label);
    value(a);
    a.Call("string", 1).Op(VMOP_ADD, VMT_VAR, VMT_VAR).Call("show_debug_message", 1).Popz();
}

// name = <value>
template <class F>
void Assign(VMAssembler& a, const char* name, F value)
{
    value(a);
    a.Pop(-1, name);
}

// <value of async_load[key]>
inline void Loaded(VMAssembler& a, const char* key)
{
    Str(a, key);
    a.PushV(-1, "async_load").Call("ds_map_find_value", 2);
}

// if (t == k) body
template <class F>
void AtStep(VMAssembler& a, int k, F body)
{
    const int skip = a.Label();
    Var(a, "t");
    Real(a, k).Set(3, VMT_VAR, VMT_VAR).Bf(skip);
    body(a);
    a.Bind(skip);
}

