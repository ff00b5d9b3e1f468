// The system's font folders through fontconfig: the last place a run-time font file is looked
// for. A name is found as a font file's own name (also with ".ttf" appended) or as a family name.
#pragma once

#include <string>

// The full path of the system font file for a name, or empty. Names holding a path separator
// are never looked up (a script's text does not reach outside the font folders).
std::string HostFonts_Find(const std::string& name);
