// objLoadUser: puts the remembered e-mail (line 1 of "data.txt", trimmed) into the e-mail field
// when the log-in screen starts. A missing or unreadable file leaves the field as it is: the
// read of the handle the failed open gave raises, and the catch swallows it.
#include "Files/Code/Code_Error.h"
#include "game/GameAssets.h"
#include "game/Support/Ksl.h"

using ksl::Value;

KSL_EVENT(objLoadUser, Create, 0)
{
    try {
        const Value file = ksl::Call("file_text_open_read", ksl::Builtin("working_directory").Text() + "data.txt");
        const Value line = ksl::Call("string_trim", ksl::Call("file_text_readln", file));
        ksl::With(Value(game::obj::txtEmail), [&](CInstance* field) { ksl::Set(field, "value", line); });
        ksl::Call("file_text_close", file);
    } catch (const ZKKSLException&) {
    }
}

KSL_EVENT(objLoadUser, Step, 0) {}
KSL_EVENT(objLoadUser, Draw, 0) {}
