// The system's font folders through fontconfig: the last place a run-time font file is looked
// for, by the file's own name (then with ".ttf" appended); and the dialog layer's own faces, by
// family name.
#pragma once

#include <string>

// The full path of the system font file for a name, or empty. Names holding a path separator
// are never looked up (a script's text does not reach outside the font folders).
std::string HostFonts_Find(const std::string& name);

// The full path of the regular face of a font family (any face of it when it has no regular
// one), or empty.
std::string HostFonts_FindFamily(const std::string& family);

// The full path (and the face index inside it) of a scalable system font of the desktop's
// sans-serif kind that has a glyph for the code point, or empty when no installed font has one.
// The dialog layer's own windows take the glyphs their first font lacks from it.
std::string HostFonts_FindFor(unsigned codePoint, int* faceIndex);
