// The script built-ins: script_exists, script_get_name, and the calls by id or function value
// script_execute and script_execute_ext.
#pragma once

void Function_Script_Register();
