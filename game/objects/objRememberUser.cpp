// objRememberUser: the "Remember me?" control of the log-in screen. A click saves the e-mail
// field's text to "data.txt" in the save area, for objLoadUser to put back at the next start.
// The password is never stored: the file keeps its two lines with the second one empty, and is
// readable by its owner alone.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "Files/IO/LoadSave.h"
#include "game/GameAssets.h"
#include "game/Support/Ksl.h"
#include "game/objects/LoginUi.h"
#include "game/scripts/Scribble.h"

using ksl::Value;

namespace {

std::string SavePath(const std::string& name)
{
    std::string path;
    LoadSave_ResolveSavePath(path, name.c_str());
    return path;
}

// Makes the save-area file owner-only (creating it empty when missing), so the engine's writer
// truncates a private file. Only a regular file is touched.
void MakePrivate(const std::string& name)
{
    const std::string path = SavePath(name);
    if (path.empty()) return;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    fchmod(fd, 0600);
    close(fd);
}

// True when the file begins with the given text and a line end: the engine's writer saves at
// the close and reports no failure, so the file itself says whether the save went through.
bool SavedWith(const std::string& name, const std::string& text)
{
    const std::string path = SavePath(name);
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    std::ifstream in(path, std::ios::binary);
    std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return saved.size() > text.size() && saved.compare(0, text.size(), text) == 0 &&
           (saved[text.size()] == '\n' || saved[text.size()] == '\r');
}

}  // namespace

KSL_SCRIPT(onClick_ksl_Object_objRememberUser_Create_0) { return Value(); }

KSL_SCRIPT(on_mouse_ksl_Object_objRememberUser_Create_0)
{
    return Value(game::InBoundingBox(self, ksl::Builtin("mouse_x"), ksl::Builtin("mouse_y")));
}

KSL_EVENT(objRememberUser, Create, 0)
{
    ksl::Set(self, "onClick", ksl::Method(&ksl_Script_onClick_ksl_Object_objRememberUser_Create_0, self));
    ksl::Set(self, "text", "Remember me?");
    ksl::Set(self, "on_mouse", ksl::Method(&ksl_Script_on_mouse_ksl_Object_objRememberUser_Create_0, self));
}

KSL_EVENT(objRememberUser, Step, 0)
{
    if (!ksl::CallMethod(ksl::Get(self, "on_mouse")).Bool()) return;
    if (!ksl::Call("mouse_check_button_released", 1).Bool()) return;
    ksl::CallMethod(ksl::Get(self, "onClick"));
    const Value email = game::FieldText(game::obj::txtEmail);
    if (email == Value("")) {
        ksl::Call("show_message_async", "[System Message]\nPlease specify your details in order to remember your credentials.");
        return;
    }
    const std::string name = ksl::Builtin("working_directory").Text() + "data.txt";
    MakePrivate(name);
    const Value file = ksl::Call("file_text_open_write", name);
    ksl::Set(self, "file", file);
    ksl::Call("file_text_write_string", file, email);
    ksl::Call("file_text_writeln", file);
    // Line 2 stays empty: the password is never written to disk in plain text (nothing reads it).
    ksl::Call("file_text_write_string", file, "");
    ksl::Call("file_text_close", file);
    // A save that did not reach the file is not reported as saved.
    if (!SavedWith(name, ksl::Call("string", email).Text())) return;
    ksl::Call("show_message_async", "[System Message]\nYour details has been saved for next login.");
}

KSL_EVENT(objRememberUser, Draw, 0)
{
    ksl::Call("draw_self");
    game::DrawText(ksl::Get(self, "text"), ksl::Get(self, "x").Real(), ksl::Get(self, "y").Real() - 1, 0.5, 1, 1);
}
