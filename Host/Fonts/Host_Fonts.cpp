// System font lookup through fontconfig.
#include "Host/Fonts/Host_Fonts.h"

#include <fontconfig/fontconfig.h>
#include <strings.h>

#include <cstdlib>

namespace {

// Resolves fonts to file paths by two routes: a best-match query for one code point, and a walk
// over the list of installed fonts for a file or family name. Both routes call Ready() before any
// other fontconfig work and answer with an empty string when they find nothing. The strings
// fontconfig hands out belong to its patterns, so each path is copied into a std::string before
// its pattern or font set is destroyed.
std::string BaseName(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// fontconfig keeps its configuration until FcFini: released once, when the program ends
// (nothing made here outlives a lookup).
bool Ready()
{
    if (!FcInit()) return false;
    // A static initialiser runs once, so repeated lookups register one exit handler, and only
    // after FcInit has succeeded.
    static const bool finiAtExit = std::atexit([] { FcFini(); }) == 0;
    (void)finiAtExit;
    return true;
}

}  // namespace

std::string HostFonts_FindFor(unsigned codePoint, int* faceIndex)
{
    // Set before the first early return, so a caller that passes a pointer reads 0 on failure too.
    if (faceIndex) *faceIndex = 0;
    if (!Ready()) return {};
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
    if (!pattern) return {};
    FcCharSet* wanted = FcCharSetCreate();
    FcCharSetAddChar(wanted, codePoint);
    FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    // Both substitutions must come before FcFontMatch, which expects a pattern already completed
    // by the configuration's rules and the defaults.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    std::string path;
    if (match) {
        // The best match may still lack the glyph (nothing installed has it).
        FcCharSet* has = nullptr;
        FcChar8* file = nullptr;
        int index = 0;
        if (FcPatternGetCharSet(match, FC_CHARSET, 0, &has) == FcResultMatch && has && FcCharSetHasChar(has, codePoint) &&
            FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file) {
            path = reinterpret_cast<const char*>(file);
            if (FcPatternGetInteger(match, FC_INDEX, 0, &index) == FcResultMatch && faceIndex) *faceIndex = index;
        }
        FcPatternDestroy(match);
    }
    // The pattern holds its own reference to the set, so this one is released separately.
    FcCharSetDestroy(wanted);
    FcPatternDestroy(pattern);
    return path;
}

namespace {

// The first font file whose own name is the given name (then the name with ".ttf" appended),
// or with family, the regular face of the family of that name (any face of it when it has no
// regular one).
std::string Lookup(const std::string& name, bool family)
{
    // An empty name would otherwise go on to look for a file called ".ttf".
    if (name.empty() || name.find('/') != std::string::npos || name.find('\\') != std::string::npos) return {};
    if (!Ready()) return {};
    // An empty pattern matches every font; the object set limits what is returned to the three
    // properties read below.
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* set = FcObjectSetBuild(FC_FILE, FC_FAMILY, FC_STYLE, nullptr);
    FcFontSet* fonts = FcFontList(nullptr, pattern, set);
    // Separate slots let one pass keep the priority: for "arial", a file named exactly "arial"
    // wins even if "arial.ttf" was listed earlier.
    std::string byFile, byFileTtf, byFamily;
    const std::string ttf = name + ".ttf";
    for (int i = 0; fonts && i < fonts->nfont; ++i) {
        FcChar8* file = nullptr;
        if (FcPatternGetString(fonts->fonts[i], FC_FILE, 0, &file) != FcResultMatch || !file) continue;
        const std::string path = reinterpret_cast<const char*>(file);
        const std::string base = BaseName(path);
        if (byFile.empty() && base == name) byFile = path;
        if (byFileTtf.empty() && base == ttf) byFileTtf = path;
        FcChar8* fam = nullptr;
        FcChar8* style = nullptr;
        // Family and style names compare without regard to case, unlike the file names above.
        if (family && byFamily.empty() && FcPatternGetString(fonts->fonts[i], FC_FAMILY, 0, &fam) == FcResultMatch && fam &&
            strcasecmp(reinterpret_cast<const char*>(fam), name.c_str()) == 0) {
            const bool regular = FcPatternGetString(fonts->fonts[i], FC_STYLE, 0, &style) == FcResultMatch && style &&
                                 (strcasecmp(reinterpret_cast<const char*>(style), "Book") == 0 ||
                                  strcasecmp(reinterpret_cast<const char*>(style), "Regular") == 0);
            if (regular) byFamily = path;
        }
    }
    // Needs its own pass: a regular face may be listed after other faces of the family, so the
    // first pass skips those.
    if (family && byFamily.empty())
        for (int i = 0; fonts && i < fonts->nfont && byFamily.empty(); ++i) {
            FcChar8* file = nullptr;
            FcChar8* fam = nullptr;
            if (FcPatternGetString(fonts->fonts[i], FC_FILE, 0, &file) == FcResultMatch && file &&
                FcPatternGetString(fonts->fonts[i], FC_FAMILY, 0, &fam) == FcResultMatch && fam &&
                strcasecmp(reinterpret_cast<const char*>(fam), name.c_str()) == 0)
                byFamily = reinterpret_cast<const char*>(file);
        }
    if (fonts) FcFontSetDestroy(fonts);
    FcObjectSetDestroy(set);
    FcPatternDestroy(pattern);
    if (!family) return !byFile.empty() ? byFile : byFileTtf;
    return byFamily;
}

}  // namespace

std::string HostFonts_Find(const std::string& name) { return Lookup(name, false); }

std::string HostFonts_FindFamily(const std::string& family) { return Lookup(family, true); }
