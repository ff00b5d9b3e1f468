// The script names of another platform's Windows 8 and UWP functions, kept so that games that
// call them keep running.
#pragma once

void Win8_Register();
