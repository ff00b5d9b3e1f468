// Registration of the rollback built-in functions and built-in variables.
#pragma once

void Rollback_Register();
void Rollback_RegisterVariables();
