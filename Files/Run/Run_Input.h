// The input state lives with the input subsystem (Files/IO); this header forwards to it.
#pragma once

#include "Files/IO/IO_Main.h"
