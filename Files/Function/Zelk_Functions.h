// The miscellaneous built-ins and the other platforms' names bound to stubs.
#pragma once

void Zelk_Functions_Register();
