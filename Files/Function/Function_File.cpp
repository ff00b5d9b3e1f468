// The file family of built-ins: binary and text files, whole files and folders, file names.
#include "Files/Function/Function_File.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Support.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Http.h"
#include "Files/Function/Function_Ini.h"
#include "Files/Function/Function_Json.h"
#include "Files/Function/Function_System.h"
#include "Files/Function/Function_Zip.h"
#include "Files/IO/LoadSave.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/Networking/AsyncEvent.h"
#include "Host/Paths/Host_Paths.h"
#include "Platform/MemoryManager.h"

namespace {

// File handles given to scripts are plain indices into the two tables below. The free-slot
// searches start at 1, so 31 binary and 31 text files can be open at once, and 0 always reads as
// not open. A closed index goes back into use with a later open.
constexpr int FILE_SLOTS = 32;  // index 0 is never handed out

// A slot counts as open only while inUse is set and file is not null, and OpenBin tests both. The
// mode is checked by the byte read and write built-ins before they touch the file.
struct BinFileSlot {
    bool inUse = false;           // slot handed out
    std::string name;             // the resolved path
    int32_t mode = 0;             // 0 read, 1 write, 2 read and write (other values: neither)
    LoadSaveFile* file = nullptr; // the open file
};

// There is no separate in-use flag here: mode is the flag, so it has to go back to 0 whenever the
// slot is given up. Appending also uses mode 2.
struct TextFileSlot {
    int32_t mode = 0;             // 0 free, 1 open for reading, 2 open for writing
    std::string name;             // the resolved path, or "FileFromString"
    LoadSaveFile* file = nullptr; // the open file
};

// The tables hold the file pointers for as long as a file is open. Assigning a fresh slot only
// drops the pointer, so code that resets a slot has to close its file first.
BinFileSlot g_binFiles[FILE_SLOTS];
TextFileSlot g_textFiles[FILE_SLOTS];

// This resets the slots without closing anything, which suits start-up only. To end files that may
// be open, use File_CloseAll.
void ClearTables() {
    for (BinFileSlot& s : g_binFiles) s = BinFileSlot();
    for (TextFileSlot& s : g_textFiles) s = TextFileSlot();
}

// Takes the lowest free index: with 1 closed and 2 still open, the next open gets 1. Nothing is
// reserved here; the slot stays free until the caller sets inUse, so a failed open can return
// without cleaning up.
int FreeBinSlot() {
    for (int i = 1; i < FILE_SLOTS; ++i)
        if (!g_binFiles[i].inUse) return i;
    return -1;
}

// Works as FreeBinSlot does, with mode 0 meaning free. Callers set a nonzero mode only once they
// have the file.
int FreeTextSlot() {
    for (int i = 1; i < FILE_SLOTS; ++i)
        if (g_textFiles[i].mode == 0) return i;
    return -1;
}

// The index comes straight from a script, so the range is tested before the array is read. A bad
// index gives null and no error, which lets each caller word its own message.
BinFileSlot* OpenBin(int index) {
    if (index < 1 || index >= FILE_SLOTS || !g_binFiles[index].inUse || !g_binFiles[index].file) return nullptr;
    return &g_binFiles[index];
}

// The mode must match exactly: a file opened for reading is refused to the writers, and one opened
// for writing or appending is refused to the readers.
TextFileSlot* TextSlot(int index, int mode) {
    if (index < 1 || index >= FILE_SLOTS || g_textFiles[index].mode != mode || !g_textFiles[index].file)
        return nullptr;
    return &g_textFiles[index];
}

// The size is passed along with the text, so the end is not left to a terminating zero.
void SetString(RValue& result, const std::string& text) {
    RValue_AssignStringLength(&result, text.data(), (uint32_t)text.size());
}

// Names from scripts may use either slash on any platform. Resolved paths, by contrast, are cut at
// '/' only in this code.
bool IsSeparator(char c) { return c == '/' || c == '\\'; }

size_t LastSeparator(const std::string& s) { return s.find_last_of("/\\"); }

// Splits a resolved mask into its folder and its pattern.
void SplitMask(const std::string& mask, std::string& folder, std::string& pattern) {
    size_t cut = mask.rfind('/');
    if (cut == std::string::npos) {
        folder = ".";
        pattern = mask;
    } else {
        // A cut at 0 means the mask sits in the root. Taking substr(0, 0) there would give an
        // empty folder, so "/" is used instead.
        folder = cut == 0 ? std::string("/") : mask.substr(0, cut);
        pattern = mask.substr(cut + 1);
    }
}

// ---- find list -----------------------------------------------------------------------------

struct FindList {
    // There is one find for the whole program, so starting another discards the one in progress.
    // The index may run past the last name, which reads as the end of the list.
    bool active = false;             // a find is running
    int32_t index = 0;               // current name
    std::vector<std::string> names;  // names found, without folder
};
FindList g_find;

}  // namespace

// ---- helpers other parts call ----------------------------------------------------------------

std::string Filename_GetExtension(const char* name) {
    // The extension starts at the last dot and includes it: "a.tar.gz" gives ".gz". A null name or
    // a name without a dot gives an empty string.
    if (!name) return std::string();
    const char* dot = std::strrchr(name, '.');
    return dot ? std::string(dot) : std::string();
}

bool File_ExistsNotDirectory(const char* path) { return HostPaths_IsRegularFile(path); }

// Looks only for files that exist. Whenever it returns false, path is left empty, so a caller may
// test the path instead of the result, as F_FileCopy does.
bool File_Locate(const char* name, std::string& path) {
    path.clear();
    if (!name || !name[0]) return false;
    // The save area is asked first, so a file the game has saved hides a shipped file of the same
    // name.
    if (LoadSave_SaveFileExists(name)) {
        LoadSave_ResolveSavePath(path, name);
        return !path.empty();
    }
    if (LoadSave_BundleFileExists(name)) {
        LoadSave_ResolveBundlePath(path, name);
        return !path.empty();
    }
    return false;
}

// Accepts a file open in either direction, unlike TextSlot, so a caller that cares about reading
// or writing must check that itself. The table keeps the file; callers must not hold the pointer
// past its close.
LoadSaveFile* File_TextFile(int index) {
    return index >= 1 && index < FILE_SLOTS && g_textFiles[index].mode ? g_textFiles[index].file : nullptr;
}

// Gives null for a free or out-of-range index without raising an error. The file still belongs to
// its slot.
LoadSaveFile* File_BinFile(int index) {
    return index >= 1 && index < FILE_SLOTS && g_binFiles[index].inUse ? g_binFiles[index].file : nullptr;
}

// Ends everything this family holds open and leaves the tables ready for use again. Binary and
// text files are treated differently: binary files go through a normal close, text files do not.
void File_CloseAll() {
    for (BinFileSlot& s : g_binFiles) {
        if (s.inUse && s.file) LoadSave_fclose(s.file);
        s = BinFileSlot();
    }
    // Text files still open are dropped unsaved, and so is the open ini.
    for (TextFileSlot& s : g_textFiles) {
        if (s.file) {
            // This has to be cleared before the close, because the close is the moment at which
            // written text would be saved.
            s.file->writeBack = 0;
            LoadSave_fclose(s.file);
        }
        s = TextFileSlot();
    }
    Function_Ini_CloseAll();
    AsyncEvent_DropAll();
    // The find list is global state as well, so it is emptied here to keep names from an earlier
    // run out of a later file_find_next.
    g_find = FindList();
}

// ---- binary files ------------------------------------------------------------------------------

static void F_FileBinOpen(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // The result starts as -1, so each early return below reports failure without setting it
    // again.
    RValue_FromReal(&result, -1.0);
    int slot = FreeBinSlot();
    if (slot < 0) {
        Runtime_Error("Cannot open another file (maximum exceeded).");
        return;
    }
    std::string name = Arg_GetString(argc, args, 0);
    int mode = Arg_GetInt32(argc, args, 1);
    std::string path;
    // File_Locate finds existing files only. A name found nowhere falls back to its save path,
    // which is where a new file can be created.
    if (!File_Locate(name.c_str(), path)) LoadSave_ResolveSavePath(path, name.c_str());
    BinFileSlot& s = g_binFiles[slot];
    s.name = path.empty() ? name : path;  // a refused name stays refused when rewritten
    // Any mode other than 0 and 1 opens as "rw", but the byte built-ins accept only 0, 1 and 2.
    // With mode 5, for instance, reading a byte raises an error and writing one does nothing.
    const char* modeText = mode == 0 ? "rb" : mode == 1 ? "wb" : "rw";
    // Only the writing modes may need a new folder; a read leaves the disk as it is.
    if (mode != 0 && !path.empty()) File_CreateParentDirectory(path.c_str());
    // A refused path reads as a missing file; opened for writing it still gives a slot, whose
    // save at the close is refused again (as for the text files).
    LoadSaveFile* file = !path.empty() ? LoadSave_fopen(path.c_str(), modeText)
                         : mode != 0   ? LoadSave_fopen(name.c_str(), modeText)
                                       : nullptr;
    if (!file) {
        LoadSave_Log("Error opening binary file %s\n", name.c_str());
        return;
    }
    // The slot becomes taken only now that the file is open. The name stored earlier does no harm
    // after a failure, since inUse was still false.
    s.file = file;
    s.mode = mode;
    s.inUse = true;
    RValue_FromReal(&result, (double)slot);
}

static void F_FileBinRewrite(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_AssignUndefined(&result);
    BinFileSlot* s = OpenBin(Arg_GetInt32(argc, args, 0));
    if (!s) {
        Runtime_Error("Trying to rewrite unopened file.");
        return;
    }
    // The old file is closed before the same path is opened again, so two open files never share
    // the slot's name and the old pointer is not lost.
    LoadSave_fclose(s->file);
    s->file = LoadSave_fopen(s->name.c_str(), "wb+");
    // From here on the slot is write-only, even if it was opened for reading: file_bin_read_byte
    // raises an error until the file is closed and opened again.
    s->mode = 1;
}

static void F_FileBinClose(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_AssignUndefined(&result);
    BinFileSlot* s = OpenBin(Arg_GetInt32(argc, args, 0));
    if (!s) {
        Runtime_Error("Trying to close unopened file.");
        return;
    }
    // The close must come before the reset below, which wipes the only pointer to the file.
    LoadSave_fclose(s->file);
    *s = BinFileSlot();
}

// Shared lookup for the built-ins that need an open binary file. It raises the error itself, so
// callers only have to stop on null; they set their result to undefined beforehand.
static BinFileSlot* BinArg(int argc, RValue* args) {
    BinFileSlot* s = OpenBin(Arg_GetInt32(argc, args, 0));
    if (!s) Runtime_Error("File is not opened.");
    return s;
}

static void F_FileBinPosition(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_AssignUndefined(&result);
    if (BinFileSlot* s = BinArg(argc, args)) RValue_FromReal(&result, (double)LoadSave_ftell(s->file));
}

static void F_FileBinSize(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_AssignUndefined(&result);
    if (BinFileSlot* s = BinArg(argc, args)) RValue_FromReal(&result, (double)LoadSave_fsize(s->file));
}

static void F_FileBinSeek(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_AssignUndefined(&result);
    BinFileSlot* s = BinArg(argc, args);
    if (!s) return;
    double position = Arg_GetReal(argc, args, 1);
    if (!(position > 0)) position = 0;            // negative and NaN positions become 0
    // The limit is applied before the cast, because converting a double that does not fit the
    // integer type is undefined in C++. A position of 1e300 becomes 2147483647.
    if (position > 2147483647.0) position = 2147483647.0;
    // The last argument 0 counts from the start of the file. The cast drops the fraction, so 10.9
    // seeks to byte 10.
    LoadSave_fseek(s->file, (int64_t)position, 0);
}

static void F_FileBinReadByte(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_AssignUndefined(&result);
    BinFileSlot* s = BinArg(argc, args);
    if (!s) return;
    // The result is 0 before the read is tried, so a failed read leaves 0 and not undefined.
    RValue_FromReal(&result, 0.0);
    uint8_t byte = 0;
    // The mode is tested first, so a write-only slot fails without touching the file or its
    // position.
    if ((s->mode == 0 || s->mode == 2) && LoadSave_fread(&byte, 1, 1, s->file) == 1) {
        RValue_FromReal(&result, (double)byte);
        return;
    }
    Runtime_Error("Error reading byte.");
}

static void F_FileBinWriteByte(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_AssignUndefined(&result);
    BinFileSlot* s = BinArg(argc, args);
    if (!s) return;
    // Only the low eight bits are kept: 300 is written as 44 and -1 as 255.
    uint8_t byte = (uint8_t)(Arg_GetInt32(argc, args, 1) & 0xFF);
    // On a slot opened for reading the byte is dropped without an error, whereas a read in the
    // wrong mode raises one.
    if (s->mode == 1 || s->mode == 2) LoadSave_fwrite(&byte, 1, 1, s->file);
}

// ---- text files ----------------------------------------------------------------------------------

static void F_FileTextOpenRead(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_FromReal(&result, -1.0);
    int slot = FreeTextSlot();
    if (slot < 0) {
        Runtime_Error("Cannot open another file (maximum exceeded).");
        return;
    }
    std::string name = Arg_GetString(argc, args, 0);
    std::string path;
    // Reading needs a file that already exists, in the save area or the program folder. A missing
    // one is logged and gives -1, with no runtime error and no slot used.
    if (!File_Locate(name.c_str(), path)) {
        LoadSave_Log("ERROR!!! :: Failed to open file: %s\n", name.c_str());
        return;
    }
    LoadSaveFile* file = LoadSave_fopen(path.c_str(), "rt");
    if (!file) {
        LoadSave_Log("ERROR!!! :: Failed to open file: %s\n", path.c_str());
        return;
    }
    TextFileSlot& s = g_textFiles[slot];
    s.name = path;
    s.file = file;
    // Setting the mode is what takes the slot, so it is done only after the file has opened.
    s.mode = 1;
    RValue_FromReal(&result, (double)slot);
}

static void F_FileTextOpenWrite(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_FromReal(&result, -1.0);
    int slot = FreeTextSlot();
    if (slot < 0) {
        Runtime_Error("Cannot open another file (maximum exceeded).");
        return;
    }
    std::string name = Arg_GetString(argc, args, 0);
    std::string path;
    // Writing resolves straight to the save area and never looks for a shipped file. Later reads
    // find the saved copy first, through File_Locate.
    LoadSave_ResolveSavePath(path, name.c_str());
    // A refused path (logged by the writing rule) still gives a slot, as the other platforms'
    // games expect: the writes go to memory and the save at its close is refused again, so
    // nothing lands outside the save area and the game goes on.
    LoadSaveFile* file = LoadSave_fopen(path.empty() ? name.c_str() : path.c_str(), "w");
    if (!file) {
        LoadSave_Log("ERROR!!! :: Failed to open file: %s\n", name.c_str());
        return;
    }
    // The folder is only needed when the text is saved at the close, so it can be made after the
    // open.
    if (!path.empty()) File_CreateParentDirectory(path.c_str());
    TextFileSlot& s = g_textFiles[slot];
    s.name = path;
    s.file = file;
    s.mode = 2;
    RValue_FromReal(&result, (double)slot);
}

static void F_FileTextOpenAppend(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_FromReal(&result, -1.0);
    int slot = FreeTextSlot();
    if (slot < 0) {
        Runtime_Error("Cannot open another file (maximum exceeded).");
        return;
    }
    std::string name = Arg_GetString(argc, args, 0);
    std::string path;
    LoadSave_ResolveSavePath(path, name.c_str());
    // A refused path still gives a slot, as for file_text_open_write: the save at the close is
    // refused again.
    if (path.empty()) {
        // The name is passed on unresolved here because there is no path to use. The slot then
        // works as any other writing slot until its close.
        LoadSaveFile* file = LoadSave_fopen(name.c_str(), "a+");
        if (!file) {
            LoadSave_Log("ERROR!!! :: Failed to open file: %s\n", name.c_str());
            return;
        }
        TextFileSlot& s = g_textFiles[slot];
        s.name.clear();
        s.file = file;
        s.mode = 2;
        RValue_FromReal(&result, (double)slot);
        return;
    }
    // A file shipped only in the program folder is first copied into the save area.
    if (!LoadSave_SaveFileExists(name.c_str()) && LoadSave_BundleFileExists(name.c_str())) {
        // The copy has to be made before the append open below; otherwise the new file would start
        // empty and lack the shipped text. It is skipped once a saved file exists, so earlier
        // appends are not overwritten.
        int32_t length = 0;
        // The buffer belongs to this function and has to be released with MemoryManager_Free.
        uint8_t* data = LoadSave_ReadBundleFile(name.c_str(), &length);
        if (data) {
            LoadSave_WriteSaveFile(path.c_str(), data, (size_t)(uint32_t)length);
            MemoryManager_Free(data);
        }
    }
    File_CreateParentDirectory(path.c_str());
    LoadSaveFile* file = LoadSave_fopen(path.c_str(), "a+");
    if (!file) {
        LoadSave_Log("ERROR!!! :: Failed to open file: %s\n", name.c_str());
        return;
    }
    TextFileSlot& s = g_textFiles[slot];
    s.name = path;
    s.file = file;
    s.mode = 2;
    RValue_FromReal(&result, (double)slot);
}

static void F_FileTextOpenFromString(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_FromReal(&result, -1.0);
    int slot = FreeTextSlot();
    if (slot < 0) {
        Runtime_Error("Cannot open another file (maximum exceeded).");
        return;
    }
    // The type is checked directly rather than through Arg_GetString, so a number is refused and
    // not turned into text.
    if (argc < 1 || RValue_Kind(&args[0]) != VALUE_STRING) {
        LoadSave_Log("ERROR!!! :: wrong type for filename\n");
        return;
    }
    const RefString* text = args[0].pRefString;
    TextFileSlot& s = g_textFiles[slot];
    // A string value without text opens as an empty file of length 0.
    s.file = LoadSave_fopenMemory(text && text->m_text ? text->m_text : "", text && text->m_text ? text->Length() : 0);
    s.name = "FileFromString";
    // The slot looks like any file open for reading, so the read, eof and eoln built-ins work on
    // it unchanged.
    s.mode = 1;
    RValue_FromReal(&result, (double)slot);
}

static void F_FileTextClose(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_AssignUndefined(&result);
    int index = Arg_GetInt32(argc, args, 0);
    // Only an index outside 1 to 31 is an error. Closing a free slot in that range does nothing,
    // unlike file_bin_close, which raises an error for it.
    if (index < 1 || index >= FILE_SLOTS) {
        Runtime_Error("Trying to close text file that has not been opened.");
        return;
    }
    TextFileSlot& s = g_textFiles[index];
    if ((s.mode == 1 || s.mode == 2) && s.file) LoadSave_fclose(s.file);
    s = TextFileSlot();
}

// Shared lookup for the reading built-ins: it raises the error itself and returns null, and the
// caller's result stays undefined.
static TextFileSlot* ReadArg(int argc, RValue* args) {
    TextFileSlot* s = TextSlot(Arg_GetInt32(argc, args, 0), 1);
    if (!s) Runtime_Error("File is not opened for reading.");
    return s;
}

// The writing counterpart of ReadArg. Mode 2 covers files opened for writing and for appending.
static TextFileSlot* WriteArg(int argc, RValue* args) {
    TextFileSlot* s = TextSlot(Arg_GetInt32(argc, args, 0), 2);
    if (!s) Runtime_Error("File not opened for writing.");
    return s;
}

static void F_FileTextReadString(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_AssignUndefined(&result);
    TextFileSlot* s = ReadArg(argc, args);
    if (!s) return;
    std::string text;
    // Take a stream holding ab, CR, LF, cd. The first call returns "ab" and stops at the CR.
    // Further calls return "" until file_text_readln moves past the line end.
    while (!LoadSave_feof(s->file)) {
        int c = LoadSave_fgetc(s->file);
        if (c == '\r' || c == '\n') {
            // The character just read is given back: the offset is -1 and the last argument 1
            // counts from the current position.
            LoadSave_fseek(s->file, -1, 1);  // the line end stays for file_text_readln
            break;
        }
        // Bytes of 0xFF are left out of the text. Valid UTF-8 never contains that byte, so no
        // character is lost.
        if (c == 0xFF) continue;
        text += (char)c;
    }
    // The line is read as a zero-terminated text: it ends at a zero byte (the rest is consumed).
    SetString(result, std::string(text.c_str()));
}

static void F_FileTextReadln(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_AssignUndefined(&result);
    TextFileSlot* s = ReadArg(argc, args);
    if (!s) return;
    std::string text;
    // Reads up to and including the LF, so a CR before it also ends up in the text. After
    // file_text_read_string has returned "ab" from ab, CR, LF, cd, this returns CR LF and the next
    // read starts at the c.
    while (!LoadSave_feof(s->file)) {
        int c = LoadSave_fgetc(s->file);
        text += (char)c;
        if (c == '\n') break;
    }
    // As file_text_read_string: the text ends at a zero byte.
    SetString(result, std::string(text.c_str()));
}

static void F_FileTextReadReal(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_AssignUndefined(&result);
    if (TextFileSlot* s = ReadArg(argc, args)) RValue_FromReal(&result, LoadSave_fscanReal(s->file));
}

static void F_FileTextEof(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_AssignUndefined(&result);
    // Scripts get 1 or 0 here. Undefined means the index was not open for reading, which is
    // different from not being at the end.
    if (TextFileSlot* s = ReadArg(argc, args)) RValue_FromReal(&result, LoadSave_feof(s->file) ? 1.0 : 0.0);
}

static void F_FileTextEoln(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_AssignUndefined(&result);
    if (TextFileSlot* s = ReadArg(argc, args)) RValue_FromReal(&result, LoadSave_feoln(s->file) ? 1.0 : 0.0);
}

static void F_FileTextWriteString(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_AssignUndefined(&result);
    TextFileSlot* s = WriteArg(argc, args);
    if (!s) return;
    std::string text = Arg_GetString(argc, args, 1);
    // The text is passed as a C string, so writing stops at a zero byte if it contains one.
    LoadSave_fputs(s->file, text.c_str());
}

static void F_FileTextWriteReal(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_AssignUndefined(&result);
    TextFileSlot* s = WriteArg(argc, args);
    if (!s) return;
    char text[64];
    // "%g" keeps six significant digits, so 3.14159265 is written as "3.14159 " and 1234567 as
    // "1.23457e+06 ". The trailing space keeps numbers written one after another apart.
    std::snprintf(text, sizeof text, "%g ", Arg_GetReal(argc, args, 1));
    LoadSave_fputs(s->file, text);
}

static void F_FileTextWriteln(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_AssignUndefined(&result);
    // Text files end their lines in CR LF on every platform, as the files that other builds of a
    // game wrote and read do (file_text_readln reads either ending).
    if (TextFileSlot* s = WriteArg(argc, args)) LoadSave_fputs(s->file, "\n");
}

// ---- whole files and folders -----------------------------------------------------------------

static void F_FileExists(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    std::string name = Arg_GetString(argc, args, 0);
    // A file counts wherever it is found, shipped or saved. An empty name gives 0 without a
    // lookup.
    bool found = !name.empty() && (LoadSave_BundleFileExists(name.c_str()) || LoadSave_SaveFileExists(name.c_str()));
    RValue_FromReal(&result, found ? 1.0 : 0.0);
}

static void F_FileDelete(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    std::string name = Arg_GetString(argc, args, 0);
    // Only the save area is touched. A file that exists only in the program folder gives 0, and
    // deleting a saved copy makes the shipped file of that name visible again.
    bool deleted = LoadSave_SaveFileExists(name.c_str()) && LoadSave_DeleteSaveFile(name.c_str());
    RValue_FromReal(&result, deleted ? 1.0 : 0.0);
}

static void F_FileRename(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_AssignUndefined(&result);
    std::string from = Arg_GetString(argc, args, 0);
    std::string to = Arg_GetString(argc, args, 1);
    // With no saved file of that name the result stays undefined; 0 is kept for a rename that was
    // tried or refused.
    if (!LoadSave_SaveFileExists(from.c_str())) return;
    std::string fromPath, toPath;
    LoadSave_ResolveSavePath(fromPath, from.c_str());
    LoadSave_ResolveSavePath(toPath, to.c_str());
    // An empty path means the name was refused, so both names have to resolve into the save area
    // before anything moves.
    bool ok = !fromPath.empty() && !toPath.empty() && HostPaths_Rename(fromPath.c_str(), toPath.c_str());
    RValue_FromReal(&result, ok ? 1.0 : 0.0);
}

static void F_FileCopy(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // This built-in reports 0 for success and -1 for failure, unlike its neighbours, which use 1
    // and 0.
    RValue_FromReal(&result, -1.0);
    std::string source = Arg_GetString(argc, args, 0);
    std::string destination = Arg_GetString(argc, args, 1);
    std::string sourcePath, destinationPath;
    // The return value can be ignored because the path is left empty on failure, and that is what
    // is tested below.
    File_Locate(source.c_str(), sourcePath);
    LoadSave_ResolveSavePath(destinationPath, destination.c_str());
    if (!destinationPath.empty()) File_CreateParentDirectory(destinationPath.c_str());
    int32_t length = 0;
    uint8_t* data = sourcePath.empty() ? nullptr : File_ReadAll(sourcePath.c_str(), &length);
    // When the located path gives no data, the plain name is tried through the program folder's
    // own reader. Either way the buffer is ours to free on each exit.
    if (!data) data = LoadSave_ReadBundleFile(source.c_str(), &length);
    if (!data) {
        LoadSave_Log("Unable to open source file %s\n", source.c_str());
        return;
    }
    // The source is fully in memory before the destination is opened with "wb", which truncates
    // it. Copying a file onto itself therefore keeps its contents.
    FILE* out = destinationPath.empty() ? nullptr : File_OpenUTF8(destinationPath.c_str(), "wb");
    if (!out) {
        MemoryManager_Free(data);
        LoadSave_Log("Unable to open destination file %s\n", destinationPath.c_str());
        return;
    }
    // Going through uint32_t prevents sign extension: a length stored as -1 becomes 4294967295 and
    // not the largest size_t.
    size_t total = (size_t)(uint32_t)length;
    // An empty source skips the write and still succeeds, since 0 bytes written equals a total of
    // 0. The close is part of the check below because buffered bytes may reach the disk only then.
    size_t written = total ? std::fwrite(data, 1, total, out) : 0;
    // A short write (a full disk) is a failed copy, not a copy cut short reported as done.
    bool ok = std::fclose(out) == 0 && written == total;
    MemoryManager_Free(data);
    RValue_FromReal(&result, ok ? 0.0 : -1.0);
}

static void F_DirectoryExists(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    std::string name = Arg_GetString(argc, args, 0);
    std::string path;
    bool found = false;
    if (!name.empty()) {
        LoadSave_ResolveSavePath(path, name.c_str());
        found = HostPaths_IsDirectory(path.c_str());
        // The program folder is asked only when the save area has no such folder, and path is
        // reused for it.
        if (!found) {
            LoadSave_ResolveBundlePath(path, name.c_str());
            found = HostPaths_IsDirectory(path.c_str());
        }
    }
    RValue_FromReal(&result, found ? 1.0 : 0.0);
}

static void F_DirectoryCreate(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    std::string name = Arg_GetString(argc, args, 0);
    std::string path;
    LoadSave_ResolveSavePath(path, name.c_str());
    RValue_FromReal(&result, !path.empty() && Directory_CreatePath(path) ? 1.0 : 0.0);
}

static void F_DirectoryDestroy(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_AssignUndefined(&result);
    std::string name = Arg_GetString(argc, args, 0);
    std::string path;
    // Only the save path is resolved, so a shipped folder is not reached by its plain name.
    // Trailing slashes are then trimmed, "/save/old//" to "/save/old", so that every spelling of
    // the root ends up as "/" for the test below.
    LoadSave_ResolveSavePath(path, name.c_str());
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // The root is never emptied, whatever a sandbox-off game names.
    if (path.empty() || path == "/") return;
    // If the name belongs to a file and not a folder, nothing is removed.
    if (HostPaths_IsDirectory(path.c_str())) HostPaths_RemoveTree(path.c_str());
}

// Decides whether file_find_first lists an entry. Folders and files follow different rules: a
// folder has to be asked for, while a file is listed unless other attribute bits narrow the
// search.
static bool PassesFilter(uint32_t entryAttributes, uint32_t wanted) {
    uint32_t a = entryAttributes & 55;
    if (a & HOSTPATHS_ATTR_DIRECTORY) return (wanted & HOSTPATHS_ATTR_DIRECTORY) != 0;
    // No bits besides the folder bit means no condition on files. So 0 lists files only, and the
    // folder bit alone lists folders and all files.
    if ((wanted & ~HOSTPATHS_ATTR_DIRECTORY) == 0) return true;
    // One matching bit is enough; the file need not have all the wanted ones.
    return (a & wanted) != 0;
}

static void F_FileFindFirst(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // The old list goes first, so a search that finds nothing leaves no names behind for
    // file_find_next.
    g_find = FindList();
    std::string mask = Arg_GetString(argc, args, 0);
    uint32_t wanted = (uint32_t)Arg_GetInt32(argc, args, 1);
    // Both places are searched, the save area first, and the names are handed out in that order.
    std::string paths[2];
    LoadSave_ResolveSavePath(paths[0], mask.c_str());
    LoadSave_ResolveBundlePath(paths[1], mask.c_str());
    for (const std::string& p : paths) {
        if (p.empty()) continue;
        std::string folder, pattern;
        SplitMask(p, folder, pattern);
        std::vector<HostPathsEntry> entries;
        HostPaths_List(folder, pattern, entries);
        for (const HostPathsEntry& e : entries) {
            if (!PassesFilter(e.attributes, wanted)) continue;
            bool seen = false;
            // A name present in both places is listed once. With a.txt and b.txt saved and b.txt
            // and c.txt shipped, the list is a.txt, b.txt, c.txt.
            for (const std::string& n : g_find.names)
                if (n == e.name) {
                    seen = true;
                    break;
                }
            if (!seen) g_find.names.push_back(e.name);
        }
    }
    if (g_find.names.empty()) {
        SetString(result, "");
        return;
    }
    g_find.active = true;
    g_find.index = 0;
    SetString(result, g_find.names[0]);
}

static void F_FileFindNext(RValue& result, CInstance*, CInstance*, int, RValue*) {
    if (!g_find.active) {
        SetString(result, "");
        return;
    }
    // The index keeps growing after the end. With three names, index 3 and beyond give "", which
    // is how a script's loop knows to stop.
    ++g_find.index;
    SetString(result, g_find.index < (int)g_find.names.size() ? g_find.names[(size_t)g_find.index] : std::string());
}

static void F_FileFindClose(RValue& result, CInstance*, CInstance*, int, RValue*) {
    RValue_AssignUndefined(&result);
    g_find = FindList();
}

static void F_FileAttributes(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    std::string name = Arg_GetString(argc, args, 0);
    uint32_t wanted = (uint32_t)Arg_GetInt32(argc, args, 1);
    std::string path;
    uint32_t attributes = 0;
    LoadSave_ResolveSavePath(path, name.c_str());
    // The program folder is consulted only if the save path is refused or has no entry. If both
    // fail, the result is 0, the same as for an entry with none of the wanted bits.
    if (path.empty() || !HostPaths_GetAttributes(path.c_str(), &attributes)) {
        LoadSave_ResolveBundlePath(path, name.c_str());
        if (path.empty() || !HostPaths_GetAttributes(path.c_str(), &attributes)) attributes = 0;
    }
    // Only the bits asked for come back: attributes of 33 with a wanted value of 1 give 1.
    RValue_FromReal(&result, (double)((attributes & 55) & wanted));
}

// ---- file names -------------------------------------------------------------------------------------

// The argument's text; a string without text is reported as a null string.
static bool NameArg(int argc, RValue* args, const char* builtin, std::string& out) {
    // Only a string value without text is refused. Other kinds of value go on to Arg_GetString,
    // and on false out is left unchanged, so callers set their result to "" first.
    if (argc >= 1 && RValue_Kind(&args[0]) == VALUE_STRING && (!args[0].pRefString || !args[0].pRefString->m_text)) {
        Runtime_Error("null string passed to %s", builtin);
        return false;
    }
    out = Arg_GetString(argc, args, 0);
    return true;
}

static void F_FilenameName(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    std::string name = Arg_GetString(argc, args, 0);
    size_t cut = LastSeparator(name);
    // "a/b.txt" gives "b.txt", a name without a separator is returned whole, and "a/" gives an
    // empty string.
    SetString(result, cut == std::string::npos ? name : name.substr(cut + 1));
}

static void F_FilenameExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    std::string name = Arg_GetString(argc, args, 0);
    SetString(result, Filename_GetExtension(name.c_str()));
}

static void F_FilenameDrive(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    std::string name = Arg_GetString(argc, args, 0);
    // A drive is one ASCII letter followed by a colon: "C:\x" gives "C:", while "/x" and "C" give
    // an empty string.
    bool drive = name.size() >= 2 && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) && name[1] == ':';
    SetString(result, drive ? name.substr(0, 2) : std::string());
}

// The folder of the resolved file (with its separator), or empty when the file is nowhere.
static std::string ResolvedFolder(const std::string& name) {
    std::string path;
    if (!File_Locate(name.c_str(), path)) return std::string();
    size_t cut = path.rfind('/');
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

static void F_FilenamePath(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    std::string name;
    SetString(result, "");
    if (!NameArg(argc, args, "filename_path", name) || name.empty()) return;
    size_t cut = LastSeparator(name);
    // The text of the name decides if it has a separator, without checking that the file exists:
    // "a/b.txt" gives "a/". Only a bare name such as "b.txt" is looked up on disk.
    std::string out = cut != std::string::npos ? name.substr(0, cut + 1) : ResolvedFolder(name);
    if (!out.empty() && !IsSeparator(out.back())) out += '/';
    SetString(result, out);
}

static void F_FilenameDir(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    std::string name;
    SetString(result, "");
    if (!NameArg(argc, args, "filename_dir", name)) return;
    size_t cut = LastSeparator(name);
    std::string out = cut != std::string::npos ? name.substr(0, cut) : std::string();
    // The lookup also runs when the cut leaves nothing, as with "/b.txt", where the separator is
    // the first character.
    if (out.empty()) out = ResolvedFolder(name);
    // This is the difference from filename_path: the separator at the end is removed, so "a/b.txt"
    // gives "a".
    if (!out.empty() && IsSeparator(out.back())) out.pop_back();
    SetString(result, out);
}

static void F_FilenameChangeExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    std::string name = Arg_GetString(argc, args, 0);
    std::string extension = Arg_GetString(argc, args, 1);
    size_t dot = name.rfind('.');
    // With a dot in the name, everything from the last one is replaced by the extension exactly as
    // given, so the extension must bring its own dot: "a.txt" with ".bak" gives "a.bak". A name
    // without a dot gets one added when needed: "a" with "bak" also gives "a.bak".
    if (dot != std::string::npos) SetString(result, name.substr(0, dot) + extension);
    else if (!extension.empty() && extension[0] != '.') SetString(result, name + "." + extension);
    else SetString(result, name + extension);
}

static void F_LoadCsv(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_FromReal(&result, -1.0);
    if (argc < 1 || RValue_Kind(&args[0]) != VALUE_STRING) {
        Runtime_Error("load_csv - parameter should be a filename");
        return;
    }
    const char* name = RValue_GetStringText(&args[0]);
    // On success the script receives the number CSV_LoadToGrid returns. A string without text is
    // passed on as an empty name.
    RValue_FromReal(&result, (double)CSV_LoadToGrid(name ? name : ""));
}

// ---- registration -------------------------------------------------------------------------------

void Function_File_Register() {
    // The slots are reset without being closed, so files left open from before must go through
    // File_CloseAll before this runs again.
    ClearTables();
    // The number after each handler matches how many arguments that handler reads; change both
    // together.
    Function_Add("file_bin_open", F_FileBinOpen, 2, true);
    Function_Add("file_bin_rewrite", F_FileBinRewrite, 1, true);
    Function_Add("file_bin_close", F_FileBinClose, 1, true);
    Function_Add("file_bin_position", F_FileBinPosition, 1, true);
    Function_Add("file_bin_size", F_FileBinSize, 1, true);
    Function_Add("file_bin_seek", F_FileBinSeek, 2, true);
    Function_Add("file_bin_read_byte", F_FileBinReadByte, 1, true);
    Function_Add("file_bin_write_byte", F_FileBinWriteByte, 2, true);

    Function_Add("file_text_open_from_string", F_FileTextOpenFromString, 1, true);
    Function_Add("file_text_open_read", F_FileTextOpenRead, 1, true);
    Function_Add("file_text_open_write", F_FileTextOpenWrite, 1, true);
    Function_Add("file_text_open_append", F_FileTextOpenAppend, 1, true);
    Function_Add("file_text_close", F_FileTextClose, 1, true);
    Function_Add("file_text_read_string", F_FileTextReadString, 1, true);
    Function_Add("file_text_read_real", F_FileTextReadReal, 1, true);
    Function_Add("file_text_readln", F_FileTextReadln, 1, true);
    Function_Add("file_text_eof", F_FileTextEof, 1, true);
    Function_Add("file_text_eoln", F_FileTextEoln, 1, true);
    Function_Add("file_text_write_string", F_FileTextWriteString, 2, true);
    Function_Add("file_text_write_real", F_FileTextWriteReal, 2, true);
    Function_Add("file_text_writeln", F_FileTextWriteln, 1, true);

    Function_Add("file_exists", F_FileExists, 1, true);
    Function_Add("file_delete", F_FileDelete, 1, true);
    Function_Add("file_rename", F_FileRename, 2, true);
    Function_Add("file_copy", F_FileCopy, 2, true);
    Function_Add("directory_exists", F_DirectoryExists, 1, true);
    Function_Add("directory_create", F_DirectoryCreate, 1, true);
    Function_Add("directory_destroy", F_DirectoryDestroy, 1, true);
    Function_Add("file_find_first", F_FileFindFirst, 2, true);
    Function_Add("file_find_next", F_FileFindNext, 0, true);
    Function_Add("file_find_close", F_FileFindClose, 0, true);
    Function_Add("file_attributes", F_FileAttributes, 2, true);

    Function_Add("filename_name", F_FilenameName, 1, true);
    Function_Add("filename_path", F_FilenamePath, 1, true);
    Function_Add("filename_dir", F_FilenameDir, 1, true);
    Function_Add("filename_drive", F_FilenameDrive, 1, true);
    Function_Add("filename_ext", F_FilenameExt, 1, true);
    Function_Add("filename_change_ext", F_FilenameChangeExt, 2, true);

    // The related families are registered from here too, so one call to this function adds them
    // along with the file built-ins.
    Function_System_Register();
    Function_Ini_Register();
    Function_Http_Register();
    Function_Json_Register();
    Function_Zip_Register();
    Function_Add("load_csv", F_LoadCsv, 1, true);
}
