// Path services of the runner.
#include "Files/Runner/Runner_Paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Files/Run/GameData.h"
#include "Files/Runner/CommandLine.h"
#include "Files/Runner/Runner_Log.h"
#include "Host/Paths/Host_Paths.h"

namespace {
std::string g_programPath;
bool g_programPathSet = false;
std::string g_dataDirectory;
bool g_dataDirectorySet = false;
std::string g_savePrePend;

// Moves a file to a path that must not exist yet (false, with errno, when it does).
bool MoveNoReplace(const std::string& from, const std::string& to)
{
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the no-replace rename: a hard link fails on an existing target too.
    if (link(from.c_str(), to.c_str()) != 0) return false;
    unlink(from.c_str());
    return true;
}
}  // namespace

const std::string& GetProgramPath()
{
    if (!g_programPathSet) {
        g_programPath = HostPaths_ProgramPath();
        g_programPathSet = true;
    }
    return g_programPath;
}

std::string Runner_GetProgramDirectory()
{
    const std::string& p = GetProgramPath();
    size_t slash = p.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : p.substr(0, slash);
}

const std::string& GameData_GetDirectory()
{
    if (!g_dataDirectorySet) {
        const std::string& p = g_DataFilePath;
        size_t cut = p.find_last_of('/');
        if (cut == std::string::npos) cut = p.find_last_of('\\');
        g_dataDirectory = cut == std::string::npos ? std::string("\\") : p.substr(0, cut) + "\\";
        g_dataDirectorySet = true;
    }
    return g_dataDirectory;
}

const std::string& GetSavePrePend()
{
    if (!g_savePrePend.empty() || g_GameHeader.gameName.empty()) return g_savePrePend;
    std::string folder = (g_GameHeader.infoFlags & 0x2000) ? HostPaths_ConfigFolder() : HostPaths_LocalDataFolder();
    if (folder.empty()) return g_savePrePend;
    g_savePrePend = folder + "/" + g_GameHeader.gameName + "/";
    Log_Startup("SavePrePend = %s\n", g_savePrePend.c_str());
    return g_savePrePend;
}

void Runner_ResetPaths()
{
    g_dataDirectory.clear();
    g_dataDirectorySet = false;
    g_savePrePend.clear();
}

int Runner_UnpackAtFiles(const std::string& dir)
{
    DIR* d = opendir(dir.c_str());
    if (!d) return 0;
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
        if (std::strchr(e->d_name, '@')) names.emplace_back(e->d_name);
    }
    closedir(d);
    int moved = 0;
    for (const std::string& name : names) {
        std::string from = dir + "/" + name;
        struct stat st;
        if (lstat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || name[0] == '.' || !(st.st_mode & S_IWUSR)) continue;
        // Split into segments at each '@'.
        std::vector<std::string> parts;
        size_t start = 0;
        while (true) {
            size_t at = name.find('@', start);
            parts.push_back(name.substr(start, at == std::string::npos ? std::string::npos : at - start));
            if (at == std::string::npos) break;
            start = at + 1;
        }
        // A leading empty segment would make the path absolute, and ".." segments that climb above
        // the directory would reach outside it: such names would write outside the directory.
        bool ok = !parts[0].empty();
        int depth = 0;
        for (const std::string& part : parts)
            if (part == ".." && --depth < 0) ok = false;
            else if (!part.empty() && part != "." && part != "..") ++depth;
        if (!ok) continue;
        std::string path = dir;
        for (size_t i = 0; ok && i + 1 < parts.size(); ++i) {
            path += "/" + parts[i];
            if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) ok = false;
            struct stat ds;
            if (ok && (lstat(path.c_str(), &ds) != 0 || !S_ISDIR(ds.st_mode))) ok = false;
        }
        if (!ok) continue;
        path += "/" + parts.back();
        // An existing file at the target stays as it is: the move fails instead of replacing it.
        if (!MoveNoReplace(from, path)) continue;
        ++moved;
    }
    return moved;
}
