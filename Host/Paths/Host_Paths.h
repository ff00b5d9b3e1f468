// Per-user folders, the current folder, folder listing and file attributes on Linux: the small
// layer the save area and the file built-ins call instead of the shell-folder and file APIs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Longest full path the file layer accepts (bytes, terminator excluded).
constexpr size_t HOSTPATHS_MAX_PATH = 4095;

// The per-user data folder ("local application data"): $XDG_DATA_HOME, else $HOME/.local/share.
// No trailing separator; empty when neither variable gives an absolute folder.
std::string HostPaths_LocalDataFolder();
// The per-user configuration folder ("roaming application data"): $XDG_CONFIG_HOME, else
// $HOME/.config. No trailing separator; empty when none is found.
std::string HostPaths_ConfigFolder();
// The process's current folder without a trailing separator ("/" for the root); empty on failure.
std::string HostPaths_CurrentFolder();
// The temporary folder: $TMPDIR, else $TEMP, else $TMP, else "/tmp"; no trailing separator added.
std::string HostPaths_TempFolder();
// The running program's own path (/proc/self/exe); empty when it cannot be read.
std::string HostPaths_ProgramPath();

// File attribute bits as the file built-ins report them.
constexpr uint32_t HOSTPATHS_ATTR_READONLY = 1;
constexpr uint32_t HOSTPATHS_ATTR_HIDDEN = 2;
constexpr uint32_t HOSTPATHS_ATTR_SYSTEM = 4;
constexpr uint32_t HOSTPATHS_ATTR_DIRECTORY = 16;
constexpr uint32_t HOSTPATHS_ATTR_ARCHIVE = 32;

// Attributes of an existing path (read-only when the owner may not write, hidden for names that
// begin with ".", directory, archive for regular files, system for devices, sockets and pipes);
// false when the path does not exist.
bool HostPaths_GetAttributes(const char* path, uint32_t* attributes);
// Whether the path is an existing folder.
bool HostPaths_IsDirectory(const char* path);
// Whether the path is an existing regular file (not a folder or a device).
bool HostPaths_IsRegularFile(const char* path);
// Creates one folder (its parent must exist); true when it exists afterwards.
bool HostPaths_MakeDirectory(const char* path);
// Deletes a file; true when it was deleted.
bool HostPaths_DeleteFile(const char* path);
// Deletes an empty folder; true when it was deleted.
bool HostPaths_RemoveDirectory(const char* path);
// Renames (moves) a file; true on success.
bool HostPaths_Rename(const char* from, const char* to);
// Deletes a folder with everything in it. Symbolic links are removed, never followed, so the
// walk stays inside the folder. The first failure stops the walk; false then.
bool HostPaths_RemoveTree(const char* path);
// Clears the read-only state of a file (gives the owner write permission).
bool HostPaths_ClearReadOnly(const char* path);

// One entry of a folder listing.
struct HostPathsEntry {
    std::string name;     // file name without folder
    uint32_t attributes;  // as HostPaths_GetAttributes
};
// Lists the entries of a folder whose names match a wildcard pattern ("*" any run, "?" one
// byte), leaving out "." and ".."; false when the folder cannot be read.
bool HostPaths_List(const std::string& folder, const std::string& pattern,
                    std::vector<HostPathsEntry>& entries);
// Whether name matches the wildcard pattern ("*" and "?"; case-sensitive).
bool HostPaths_WildcardMatch(const char* pattern, const char* name);
