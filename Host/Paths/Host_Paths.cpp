// Per-user folders, the current folder, folder listing and file attributes on Linux.
#include "Host/Paths/Host_Paths.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// An environment folder that is set and absolute, without trailing separators.
std::string AbsoluteEnvFolder(const char* name) {
    const char* value = std::getenv(name);
    // A relative value counts as unset, since it would make the result depend on the current
    // folder.
    if (!value || value[0] != '/') return std::string();
    std::string folder(value);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

// $HOME joined with a relative folder, or empty.
std::string HomeFolder(const char* relative) {
    std::string home = AbsoluteEnvFolder("HOME");
    if (home.empty()) return home;
    // Only the root still ends in a slash after the trimming, so no second one is added: HOME "/"
    // gives "/.config" and "/a/" gives "/a/.config".
    if (home != "/") home += '/';
    return home + relative;
}

}  // namespace

std::string HostPaths_LocalDataFolder() {
    std::string folder = AbsoluteEnvFolder("XDG_DATA_HOME");
    return folder.empty() ? HomeFolder(".local/share") : folder;
}

std::string HostPaths_ConfigFolder() {
    std::string folder = AbsoluteEnvFolder("XDG_CONFIG_HOME");
    return folder.empty() ? HomeFolder(".config") : folder;
}

std::string HostPaths_CurrentFolder() {
    std::string folder(256, '\0');
    for (;;) {
        if (getcwd(folder.data(), folder.size())) {
            // The buffer is larger than the text; cutting at the terminator drops the padding
            // zeros, which std::string would otherwise count as part of the path.
            folder.resize(std::strlen(folder.c_str()));
            break;
        }
        // Only ERANGE means that the buffer was too small; another error would come back however
        // often the buffer was doubled.
        if (errno != ERANGE || folder.size() > 65536) return std::string();
        folder.resize(folder.size() * 2);
    }
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

std::string HostPaths_TempFolder() {
    for (const char* name : {"TMPDIR", "TEMP", "TMP"}) {
        const char* value = std::getenv(name);
        // Unlike AbsoluteEnvFolder, this takes the value as it is, so a relative folder or a
        // trailing slash passes through.
        if (value && value[0]) return value;
    }
    return "/tmp";
}

std::string HostPaths_ProgramPath() {
    std::string path(1024, '\0');
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
        if (n < 0) return std::string();
        // readlink neither terminates the text nor reports that it was cut. A result that fills
        // all 1024 bytes may be incomplete, so it is read again with 2048.
        if ((size_t)n < path.size()) {
            path.resize((size_t)n);
            return path;
        }
        if (path.size() > 65536) return std::string();
        path.resize(path.size() * 2);
    }
}

bool HostPaths_GetAttributes(const char* path, uint32_t* attributes) {
    struct stat st;
    // stat follows symbolic links: the attributes are those of the target, and a dangling link
    // counts as not existing.
    if (!path || !path[0] || stat(path, &st) != 0) return false;
    uint32_t a = 0;
    if (S_ISDIR(st.st_mode)) a |= HOSTPATHS_ATTR_DIRECTORY;
    else if (S_ISREG(st.st_mode)) a |= HOSTPATHS_ATTR_ARCHIVE;
    else a |= HOSTPATHS_ATTR_SYSTEM;
    // Only the owner's write bit is looked at, not whether this process may write.
    if (!(st.st_mode & S_IWUSR)) a |= HOSTPATHS_ATTR_READONLY;
    const char* base = std::strrchr(path, '/');
    base = base ? base + 1 : path;
    if (base[0] == '.' && std::strcmp(base, ".") != 0 && std::strcmp(base, "..") != 0)
        a |= HOSTPATHS_ATTR_HIDDEN;
    if (attributes) *attributes = a;
    return true;
}

bool HostPaths_IsDirectory(const char* path) {
    struct stat st;
    return path && path[0] && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool HostPaths_IsRegularFile(const char* path) {
    struct stat st;
    return path && path[0] && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool HostPaths_MakeDirectory(const char* path) {
    if (!path || !path[0]) return false;
    if (mkdir(path, 0777) == 0) return true;
    // EEXIST is also reported when a file has the name, so the path must be checked to be a
    // folder.
    return errno == EEXIST && HostPaths_IsDirectory(path);
}

bool HostPaths_DeleteFile(const char* path) {
    // The folder check follows links, so a link to a folder is refused as well.
    if (!path || !path[0] || HostPaths_IsDirectory(path)) return false;
    return unlink(path) == 0;
}

bool HostPaths_RemoveDirectory(const char* path) {
    return path && path[0] && rmdir(path) == 0;
}

bool HostPaths_Rename(const char* from, const char* to) {
    if (!from || !from[0] || !to || !to[0]) return false;
    return std::rename(from, to) == 0;
}

bool HostPaths_ClearReadOnly(const char* path) {
    struct stat st;
    if (!path || stat(path, &st) != 0) return false;
    // The mask keeps the permission, set-id and sticky bits and drops the file type bits, which
    // are not part of a mode to set.
    return chmod(path, (st.st_mode & 07777) | S_IWUSR) == 0;
}

namespace {

// Iterative match with one backtrack point for the last "*".
bool PlainWildcardMatch(const char* pattern, const char* name) {
    // On a mismatch the last star takes one more byte and matching resumes behind it. "a*b"
    // against "axbb": the star takes "x", then "xb", and the last "b" matches. Earlier stars need
    // no second try.
    const char* starPattern = nullptr;
    const char* starName = nullptr;
    while (*name) {
        if (*pattern == '*') {
            starPattern = ++pattern;
            starName = name;
        } else if (*pattern == '?' || *pattern == *name) {
            ++pattern;
            ++name;
        } else if (starPattern) {
            pattern = starPattern;
            name = ++starName;
        } else {
            return false;
        }
    }
    while (*pattern == '*') ++pattern;
    return *pattern == '\0';
}

}  // namespace

bool HostPaths_WildcardMatch(const char* pattern, const char* name) {
    if (!pattern || !name) return false;
    if (PlainWildcardMatch(pattern, name)) return true;
    // As the system's find has it, a mask ending in ".*" takes a name without a dot as well:
    // "*.*" lists every name and "save.*" finds "save".
    const size_t n = std::strlen(pattern);
    if (n < 2 || pattern[n - 2] != '.' || pattern[n - 1] != '*' || std::strchr(name, '.')) return false;
    // A name with a dot was settled by the plain match above. Here "save.*" is tried as "save" and
    // "*.*" as "*".
    return PlainWildcardMatch(std::string(pattern, n - 2).c_str(), name);
}

bool HostPaths_List(const std::string& folder, const std::string& pattern,
                    std::vector<HostPathsEntry>& entries) {
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return false;
    while (dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (!std::strcmp(name, ".") || !std::strcmp(name, "..")) continue;
        if (!HostPaths_WildcardMatch(pattern.c_str(), name)) continue;
        std::string full = folder;
        if (full.empty() || full.back() != '/') full += '/';
        full += name;
        uint32_t attributes = 0;
        // An entry that vanished since readdir, or a dangling link, is left out without failing
        // the listing.
        if (!HostPaths_GetAttributes(full.c_str(), &attributes)) continue;
        entries.push_back({name, attributes});
    }
    closedir(dir);
    return true;
}

bool HostPaths_RemoveTree(const char* path) {
    if (!path || !path[0]) return false;
    struct stat st;
    // lstat looks at the link itself, so a link to a folder is unlinked below and its target is
    // not entered.
    if (lstat(path, &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) return unlink(path) == 0;
    DIR* dir = opendir(path);
    if (!dir) return false;
    bool ok = true;
    while (ok) {
        dirent* entry = readdir(dir);
        // A null entry means the end or a read error; if entries remain after an error, the final
        // rmdir fails and reports it.
        if (!entry) break;
        const char* name = entry->d_name;
        if (!std::strcmp(name, ".") || !std::strcmp(name, "..")) continue;
        std::string child(path);
        if (child.back() != '/') child += '/';
        child += name;
        struct stat cs;
        if (lstat(child.c_str(), &cs) != 0) {
            ok = false;
        } else if (S_ISDIR(cs.st_mode)) {
            ok = HostPaths_RemoveTree(child.c_str());
        } else {
            if (!(cs.st_mode & S_IWUSR)) chmod(child.c_str(), (cs.st_mode & 07777) | S_IWUSR);
            ok = unlink(child.c_str()) == 0;
        }
    }
    closedir(dir);
    // The handle is closed on failure too, and the folder itself goes only after its contents did.
    return ok && rmdir(path) == 0;
}
