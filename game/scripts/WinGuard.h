// What the option-menu family of windows shares besides the window shapes: a guarded section of
// a draw half (a record the server sent short or of the wrong kind skips that section, reported
// once per window, instead of ending the game) and small readers of the local player's records.
#pragma once

#include <string>

#include "game/Support/Ksl.h"
#include "game/scripts/Dispatch.h"
#include "game/scripts/Rules.h"

namespace game::win {

// Runs a section of a window's draw half; a runtime error it raises is written to the debug
// output the first time ("Skipped window <name>: ...") and the section is left for this frame.
template <typename F>
void Guard(CInstance* gui, const char* name, F&& section)
{
    try {
        section();
    } catch (const ZKKSLException& e) {
        const std::string flag = std::string("windowSkipped_") + name;
        if (ksl::GetOr(gui, flag.c_str(), false).Bool()) return;
        ksl::Set(gui, flag.c_str(), true);
        game::ReportSkipped(std::string("window ") + name, &e);
    }
}

// A member of a struct as script code reads it; undefined when it has none or is no struct. An
// instance's variable that was never set raises the runtime error.
inline ksl::Value Field(const ksl::Value& s, const char* name)
{
    return s.IsStruct() || s.IsInstance() ? rules::Member(s, name) : ksl::Value();
}
// A member of a member: s.a.b, undefined when either is missing.
inline ksl::Value Field(const ksl::Value& s, const char* a, const char* b)
{
    return Field(Field(s, a), b);
}

// string(v) + ... as script code joins texts.
inline std::string Str(const ksl::Value& v) { return v.Text(); }

}  // namespace game::win
