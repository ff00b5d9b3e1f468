// objLoadUser: puts the remembered e-mail (line 1 of "data.txt", trimmed) into the e-mail field
// when the log-in screen starts. A missing or unreadable file leaves the field as it is.
#include "Files/Code/Code_Error.h"
#include "game/GameAssets.h"
#include "game/Support/Ksl.h"

using ksl::Value;

KSL_EVENT(objLoadUser, Create, 0)
{
    Value file;
    try {
        file = ksl::Call("file_text_open_read", ksl::Builtin("working_directory").Text() + "data.txt");
        if (!file.IsNumber() || file.Real() < 0) return;
        const Value line = ksl::Call("string_trim", ksl::Call("file_text_readln", file));
        ksl::With(Value(game::obj::txtEmail), [&](CInstance* field) { ksl::Set(field, "value", line); });
    } catch (const ZKKSLException&) {
    }
    // The file is closed however the read went.
    if (file.IsNumber() && file.Real() >= 0) {
        try {
            ksl::Call("file_text_close", file);
        } catch (const ZKKSLException&) {
        }
    }
}

KSL_EVENT(objLoadUser, Step, 0) {}
KSL_EVENT(objLoadUser, Draw, 0) {}
