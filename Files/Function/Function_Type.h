// Type tests and conversions: the is_* tests, typeof, instanceof, is_instanceof, the value
// conversions real, bool, int64 and ptr, and chr and ord between characters and code points.
#pragma once

#include <string>

#include "Files/Code/RValue.h"

void Function_Type_Register();

// What instanceof answers for a value: the constructor's name, "struct", "instance", ...;
// false when it answers undefined.
bool Type_InstanceOfName(const RValue* value, std::string* name);
// The name of a function value or index for is_instanceof; false when there is none.
bool Type_FunctionName(const RValue* function, std::string* name);
