// Script file misc: the game's clock in milliseconds since 1970 and the text of a duration.
// The global body binds them as global functions.
#include <cmath>
#include <string>

#include "game/Support/Ksl.h"

using ksl::Value;

// get_ms_now(): milliseconds since 1970-01-01 00:00:00, moving in whole seconds.
KSL_SCRIPT(get_ms_now)
{
    Value epoch = ksl::Call("date_create_datetime", 1970, 1, 1, 0, 0, 0);
    Value now = ksl::Call("date_current_datetime");
    return Value(ksl::Call("date_second_span", epoch, now).Real() * 1000.0);
}

// timeToString(ms, parts): "1d 3h" style text of a duration, at most `parts` units (2 when
// undefined), from the largest unit that is not 0; zero units are skipped; "" below a second.
KSL_SCRIPT(timeToString)
{
    const double ms = args[0].Real();
    const Value partsArg = args[1];
    const double parts = partsArg.IsUndefined() ? 2 : partsArg.Real();
    const double units[4] = {std::floor(ms / 86400000.0), std::fmod(std::floor(ms / 3600000.0), 24.0),
                             std::fmod(std::floor(ms / 60000.0), 60.0), std::fmod(std::floor(ms / 1000.0), 60.0)};
    const char* letters[4] = {"d ", "h ", "m ", "s "};
    std::string text;
    int appended = 0;
    for (int i = 0; i < 4; ++i) {
        if (!(units[i] > 0) || appended >= parts) continue;
        text += Value(units[i]).Text() + letters[i];
        ++appended;
    }
    if (!text.empty()) text.pop_back();
    return Value(text);
}

KSL_GLOBAL_SCRIPT(misc)
{
    ksl::SetGlobal("get_ms_now", ksl::Method(&ksl_Script_get_ms_now, nullptr));
    ksl::SetGlobal("timeToString", ksl::Method(&ksl_Script_timeToString, nullptr));
}
