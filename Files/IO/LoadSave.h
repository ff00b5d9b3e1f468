// The save area and the path rules: every file name the engine or a script hands to the file
// layer becomes a full path through the reading rule (onto the program folder) or the writing
// rule (into the per-user save area), and the whole-file operations built on them.
//
// Paths are UTF-8 and accept both '/' and '\' as separators ('\' is read as '/'). Names that
// begin with a drive letter ("C:") or with two separators ("\\?\", "\\server\") are foreign:
// they lie outside every folder of the sandbox. Folder tests compare whole path components, so
// a grant of /a/b does not grant /a/bc. A full path longer than HOSTPATHS_MAX_PATH bytes, or
// one that does not fit the caller's buffer, is refused with a debug-console line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// ---- configuration (start-up) -------------------------------------------------------------

// The game's name from the data file: the save area becomes the per-user data folder
// ($XDG_DATA_HOME, or $XDG_CONFIG_HOME when useConfigFolder is set, the data file's "appdata"
// info flag), '/', the name and '/'. Logged once as "SavePrePend = %s\n". An empty name, or no
// per-user folder, leaves the save area empty, and then every write is refused. Separators and
// control characters in the name become '_', so the save area is always one folder.
void LoadSave_SetGameName(const char* name, bool useConfigFolder);
// The program folder (the data file's folder) and the working directory (working_directory);
// relative texts are taken from the current folder; a trailing '/' is added. Until set, the
// program folder is the current folder and the working directory is the program folder.
void LoadSave_SetProgramFolder(const char* folder);
void LoadSave_SetWorkingDirectory(const char* folder);
// The data file's sandbox switch: true turns the sandbox off (full paths outside the folders
// are then used unchanged).
void LoadSave_SetSandboxOff(bool off);
// Forgets the configuration above and empties both allowed-path lists (restart and tests).
void LoadSave_Reset();

// The save area ("" while there is none), always ending in '/' otherwise.
const char* LoadSave_GetSavePrePend();
// The program folder, ending in '/'. Until it is set: the current folder, or "" when
// orCurrentFolder is false.
std::string LoadSave_GetProgramFolder(bool orCurrentFolder = true);
// The working directory, ending in '/'.
std::string LoadSave_GetWorkingDirectory();
bool LoadSave_IsSandboxOff();

// ---- allowed-path lists ---------------------------------------------------------------------

// One granted path; lists are singly linked, newest first, never pruned.
struct AllowedPathEntry {
    AllowedPathEntry* next;  // older entry
    char* path;              // owned UTF-8 copy with '/' separators
    int32_t isDirectory;     // 1: grants every path inside the folder; 0: grants the one file
};
// The read list and the write list.
extern AllowedPathEntry* g_AllowedReadPaths;
extern AllowedPathEntry* g_AllowedWritePaths;

// Pushes an entry with an owned copy of path at the head of the list; returns the copy.
const char* AllowedPaths_Add(AllowedPathEntry** list, const char* path, int isDirectory);
// True when a directory entry of the list contains the path (file entries are skipped).
bool AllowedPaths_ContainsExact(const AllowedPathEntry* list, const char* path);
// True when any entry grants the path: a directory entry containing it, or a file entry equal
// to it ignoring letter case.
bool AllowedPaths_ContainsPrefix(const AllowedPathEntry* list, const char* path);

// ---- path rules -----------------------------------------------------------------------------

// The full path of a name: absolute from the current folder, "." and ".." folded, repeated
// separators joined. Foreign names are kept as given (with '/' separators) and set *foreign.
// False (and an empty out) for a null or empty name or a path that is too long.
bool LoadSave_FullPath(const char* name, std::string& out, bool* foreign);

// Reading rule: -1 and an empty out for a null name; else 0 (an empty out when refused).
int LoadSave_ResolveBundlePath(std::string& out, const char* name);
// Writing rule: -1 and an empty out for a null or empty name; else 0 (empty out when refused).
int LoadSave_ResolveSavePath(std::string& out, const char* name);
// The same into a caller buffer: a result that does not fit size bytes (terminator included) is
// refused with a debug-console line and leaves an empty out.
int LoadSave_ResolveBundlePath(char* out, size_t size, const char* name);
int LoadSave_ResolveSavePath(char* out, size_t size, const char* name);

// ---- whole-file operations ------------------------------------------------------------------

// True when the reading-rule (bundle) or writing-rule (save) path is a readable file.
bool LoadSave_BundleFileExists(const char* name);
bool LoadSave_SaveFileExists(const char* name);
// File_ReadAll of the reading-rule or writing-rule path (null when missing or refused).
uint8_t* LoadSave_ReadBundleFile(const char* name, int32_t* length);
uint8_t* LoadSave_ReadSaveFile(const char* name, int32_t* length);
// Completion of an asynchronous read: the block (null when the file did not open; the receiver
// frees it with MemoryManager_Free), its length and the user data. Runs on a worker thread.
typedef void (*LoadSave_ReadCallback)(uint8_t* data, int32_t length, void* userData);
// Resolves by the reading rule and reads the file on a worker; false for a null name or
// callback, or when the job could not be started.
// The reads share a small pool of reader threads.
bool LoadSave_ReadFileAsync(const char* name, LoadSave_ReadCallback callback, void* userData);
// End of the game: completes every queued read (each callback runs) and joins the readers,
// so no callback comes after the receivers are torn down. Later reads start new readers.
void LoadSave_FinishAsyncReads();
// Resolves by the writing rule, creates the folders, writes the bytes; false when the path is
// refused, the file does not open or not every byte reached the disk.
bool LoadSave_WriteSaveFile(const char* name, const void* data, size_t length);
// Resolves by the writing rule and deletes the file; true when deleted.
bool LoadSave_DeleteSaveFile(const char* name);

// ---- plain file helpers (full paths) ---------------------------------------------------------

// fopen of a UTF-8 path; a folder never opens. Null on failure.
FILE* File_OpenUTF8(const char* path, const char* mode);
// True when the path opens for reading as a file.
bool File_Exists(const char* path);
// The whole file in a new memory-manager block with a zero byte after its end (so text files
// read as zero-terminated text); *length (may be null) receives the size. Null when the file
// does not open or is 4 GiB or larger.
uint8_t* File_ReadAll(const char* path, int32_t* length);
// Creates every folder of the path up to its last separator; nothing when it has none.
void File_CreateParentDirectory(const char* path);
// Creates the folder and its missing parents; the text is edited in place (a trailing
// separator is cut). True when the folder exists afterwards.
bool Directory_CreatePath(char* path);
bool Directory_CreatePath(const std::string& path);

// ---- diagnostics ---------------------------------------------------------------------------

// A line on the debug console (printf rules). The file layer's refusals and errors use it.
void LoadSave_Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Receives every line LoadSave_Log writes, besides the console (tests); null removes it.
typedef void (*LoadSave_LogHook)(const char* line);
void LoadSave_SetLogHook(LoadSave_LogHook hook);
