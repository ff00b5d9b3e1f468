// String built-ins: measuring, character and byte access, searching, slicing and editing,
// conversion of values to text, templates and number formatting, concatenation and joining,
// splitting, trimming, case, character classes and character walks.
#pragma once

#include <string>
#include <vector>

#include "Files/Code/RValue.h"

// Registers every string built-in (called by Function_Math_Register).
void Function_String_Register();

// The template routine: each "{n}" naming an existing argument becomes that argument's text.
std::string String_FormatArgs(const char* templ, const std::vector<std::string>& args);
// The text a built-in takes from a value: a string's own text, else its display text.
std::string Builtins_ValueText(const RValue* value);
// The display text of a value (strings inside arrays quoted, as printing shows them).
std::string Builtins_DisplayText(const RValue* value);
// string_replace and string_replace_all on values: result becomes the new text.
void String_Replace(RValue& result, const char* text, const char* sub, const char* rep, bool all);
