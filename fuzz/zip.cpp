// A zip archive extracted by zip_unzip into a folder of the save area: whatever the archive
// names, nothing may land outside that folder, and no symbolic link is made.
#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <set>
#include <string>

#include "Host/Paths/Host_Paths.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTarget.h"

namespace {
// Entries of a folder (without "." and "..").
std::vector<std::string> List(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// Every path under the folder; false when the tree holds a symbolic link.
bool Tree(const std::string& folder, std::set<std::string>& out)
{
    bool noLinks = true;
    for (const std::string& name : List(folder)) {
        const std::string path = folder + "/" + name;
        out.insert(path);
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISLNK(st.st_mode)) noLinks = false;
        else if (S_ISDIR(st.st_mode)) noLinks = Tree(path, out) && noLinks;
    }
    return noLinks;
}
}  // namespace

ZK_FUZZ_TARGET(zip)
{
    Fuzz_Init();
    const std::string jail = Fuzz_SaveArea() + "jail";
    HostPaths_RemoveTree(jail.c_str());
    if (!Fuzz_WriteFile(jail + "/in.zip", data, size)) return 0;
    std::set<std::string> before, after;
    Tree(Fuzz_Root(), before);
    Fuzz_Call("zip_unzip", {FuzzVal("jail/in.zip"), FuzzVal("jail/out/")});
    // Everything new in the sandbox lies in the destination, and none of it is a link.
    FUZZ_CHECK(Tree(Fuzz_Root(), after));
    const std::string out = jail + "/out";
    for (const std::string& path : after)
        if (!before.count(path)) FUZZ_CHECK(path == out || path.rfind(out + "/", 0) == 0);
    HostPaths_RemoveTree(jail.c_str());
    Fuzz_EndInput();
    return 0;
}
