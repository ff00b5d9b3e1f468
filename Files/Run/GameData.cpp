// Game data file: the FORM image, its two passes, the general header and the binding of the
// code's function and variable references. Every offset and count read from the file is checked
// against the image size; a damaged file gives an error that names the chunk.
#include "Files/Run/GameData.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <memory>

#include "Files/Extension/Extension_Main.h"
#include "Files/Background/Background_Main.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Path/Path_Main.h"
#include "Files/Code/VM.h"
#include "Files/Graphics/Graphics_Font.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Layer/Layer_Room.h"
#include "Files/Tags/TagManager.h"
#include "Files/Script/Script_Main.h"
#include "Files/Sprite/Sprite_Table.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Audio_Sound.h"
#include "Files/TimeLine/TimeLine.h"
#include "Files/Object/Object_Class.h"
#include "Files/Option/Options.h"
#include "Files/Code/Code_Support.h"
#include "Files/Particle/Particle_Draw.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Graphics.h"
#include "Files/Run/Run_Room.h"
#include "Files/Runner/CommandLine.h"
#include "Files/Runner/Runner_Log.h"
#include "Files/Variable/Variable_Global.h"
#include "Files/Runner/Runner_Paths.h"
#include "Files/IO/LoadSave.h"
#include "Files/Variable/VariableNames.h"
#include "Files/Shader/Shader_Main.h"
#include "Files/Layer/Layer_Effects.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Variable/ZKObjectBase.h"
#include "Host/Dialog/Host_Dialog.h"
#include "Host/Window/Host_MessageBox.h"
#include "Platform/Console.h"

uint8_t* g_pGameFileBuffer = nullptr;
uint64_t g_GameFileLength = 0;
GameHeader g_GameHeader;
bool g_bMajorVersion2 = false;
bool g_bNoExternalFunctions = false;
bool g_bExtensionLoaderFlag = false;
void (*g_pfnRegisterFunctions)() = nullptr;

namespace {
std::string g_error;
bool g_errorIsRuntimeError = false;  // the error came from GameData_FailText
bool g_ownsImage = false;               // the image was read here (freed by GameData_Free)
bool g_imageMapped = false;             // the owned image is a file mapping (else malloc)

void FreeOwnedImage()
{
    if (!g_ownsImage) return;
    if (g_imageMapped) munmap(g_pGameFileBuffer, g_GameFileLength);
    else std::free(g_pGameFileBuffer);
    g_ownsImage = false;
    g_imageMapped = false;
}

uint32_t g_stringCount = 0;
uint32_t g_stringTable = 0;             // file offset of the STRG offset table
std::vector<TextureRecord> g_textures;
uint32_t g_tpagCount = 0;
uint32_t g_tpagTable = 0;               // file offset of the TPAG offset table
std::vector<int32_t> g_globList, g_ksenList;
uint32_t g_codeCount = 0;
uint32_t g_codeTable = 0;
bool g_hasCode = false;

std::vector<uint8_t> g_debugImage;      // ".zkdebug" companion
std::vector<uint32_t> g_debugRemap;
std::vector<uint32_t> g_debugEntries;

inline uint32_t Rd32(const uint8_t* p) { uint32_t v; std::memcpy(&v, p, 4); return v; }
inline int32_t RdI32(const uint8_t* p) { return static_cast<int32_t>(Rd32(p)); }
inline void Wr32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// Offset of a body pointer inside the image.
uint64_t Off(const uint8_t* p) { return static_cast<uint64_t>(p - g_pGameFileBuffer); }

// A counted offset table {u32 count, count u32} at the start of a body must fit the body.
bool CountedTable(const char* tag, const uint8_t* body, uint32_t size, uint32_t& count)
{
    if (size < 4) return GameData_Fail(tag, "body of %u bytes is too short for its count", size);
    count = Rd32(body);
    if (static_cast<uint64_t>(count) * 4 + 4 > size)
        return GameData_Fail(tag, "count %u does not fit a body of %u bytes", count, size);
    return true;
}
}  // namespace

// ---- errors and bounds ----------------------------------------------------------------------

const std::string& GameData_Error() { return g_error; }
bool GameData_ErrorIsRuntimeError() { return g_errorIsRuntimeError && !g_error.empty(); }
void GameData_ClearError()
{
    g_error.clear();
    g_errorIsRuntimeError = false;
}

bool GameData_Fail(const char* chunk, const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (g_error.empty()) {
        g_error = std::string("Damaged game data file: chunk ") + (chunk ? chunk : "FORM") + ": " + text;
        Log_Error("%s\n", g_error.c_str());
    }
    return false;
}

bool GameData_FailText(const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (g_error.empty()) {
        g_error = text;
        g_errorIsRuntimeError = true;
    }
    return false;
}

bool GameData_Range(uint64_t offset, uint64_t length)
{
    return g_pGameFileBuffer && offset <= g_GameFileLength && length <= g_GameFileLength - offset;
}

bool GameData_Contains(const void* pointer)
{
    const auto* p = static_cast<const uint8_t*>(pointer);
    return p && g_pGameFileBuffer && p >= g_pGameFileBuffer && p < g_pGameFileBuffer + g_GameFileLength;
}

bool GameData_ReadU32(uint64_t offset, uint32_t& value)
{
    if (!GameData_Range(offset, 4)) return false;
    value = Rd32(g_pGameFileBuffer + offset);
    return true;
}

const char* GameData_Text(uint32_t offset)
{
    if (offset == 0 || !g_pGameFileBuffer || offset >= g_GameFileLength) return nullptr;
    const void* end = std::memchr(g_pGameFileBuffer + offset, 0, g_GameFileLength - offset);
    return end ? reinterpret_cast<const char*>(g_pGameFileBuffer + offset) : nullptr;
}

bool GameData_WalkChunks(const uint8_t* image, uint64_t size, std::vector<DataChunk>& out, std::string& error)
{
    out.clear();
    if (!image || size < 8 || std::memcmp(image, "FORM", 4) != 0) {
        error = "not a FORM file";
        return false;
    }
    uint64_t pos = 8;
    while (pos < size) {
        if (size - pos < 8) {
            error = "chunk header at offset " + std::to_string(pos) + " runs past the end of the file";
            return false;
        }
        DataChunk c;
        std::memcpy(c.tag, image + pos, 4);
        c.tag[4] = 0;
        for (int i = 0; i < 4; ++i)
            if (static_cast<unsigned char>(c.tag[i]) < 0x20 || static_cast<unsigned char>(c.tag[i]) > 0x7E) c.tag[i] = '?';
        c.tagValue = Rd32(image + pos);
        c.size = Rd32(image + pos + 4);
        c.offset = static_cast<uint32_t>(pos + 8);
        if (c.size > size - c.offset) {
            char text[160];
            std::snprintf(text, sizeof text, "chunk %s at offset %llu: body of %u bytes runs past the end of the file",
                          c.tag, static_cast<unsigned long long>(pos), c.size);
            error = text;
            return false;
        }
        out.push_back(c);
        pos = static_cast<uint64_t>(c.offset) + c.size;
    }
    return true;
}

// ---- strings, textures, lists ---------------------------------------------------------------

int GameData_StringCount() { return static_cast<int>(g_stringCount); }

const char* GameData_String(int index)
{
    if (index < 0 || static_cast<uint32_t>(index) >= g_stringCount) return nullptr;
    uint32_t off;
    if (!GameData_ReadU32(g_stringTable + 4ull * index, off) || off > 0xFFFFFFFBu) return nullptr;
    return GameData_Text(off + 4);
}

const std::vector<TextureRecord>& GameData_Textures() { return g_textures; }
int GameData_TexturePageCount() { return static_cast<int>(g_tpagCount); }

int16_t* GameData_TexturePage(int index)
{
    if (index < 0 || static_cast<uint32_t>(index) >= g_tpagCount) return nullptr;
    uint32_t off;
    if (!GameData_ReadU32(g_tpagTable + 4ull * index, off) || !GameData_Range(off, 22)) return nullptr;
    return reinterpret_cast<int16_t*>(g_pGameFileBuffer + off);
}

const std::vector<int32_t>& GameData_GlobalInitList() { return g_globList; }
const std::vector<int32_t>& GameData_GameEndList() { return g_ksenList; }
int GameData_CodeCount() { return static_cast<int>(g_codeCount); }

uint32_t GameData_CodeEntry(int index)
{
    if (index < 0 || static_cast<uint32_t>(index) >= g_codeCount) return 0;
    uint32_t off = 0;
    GameData_ReadU32(g_codeTable + 4ull * index, off);
    return off;
}

const uint8_t* Code_GetEntry(int codeIndex)
{
    if (codeIndex < 0 || static_cast<size_t>(codeIndex) >= g_debugRemap.size()) return nullptr;
    uint32_t entry = g_debugRemap[codeIndex];
    if (entry >= g_debugEntries.size()) return nullptr;
    uint32_t off = g_debugEntries[entry];
    if (off >= g_debugImage.size()) return nullptr;
    return g_debugImage.data() + off;
}

const uint8_t* GameData_DebugImage(uint64_t* size)
{
    if (size) *size = g_debugImage.size();
    return g_debugImage.empty() ? nullptr : g_debugImage.data();
}

// ---- reading the file -----------------------------------------------------------------------

namespace {
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& out)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    out.resize(static_cast<size_t>(st.st_size));
    size_t got = out.empty() ? 0 : std::fread(out.data(), 1, out.size(), f);
    std::fclose(f);
    return got == out.size();
}

bool FileExists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The ".zkdebug" companion: a FORM file whose DBGI chunk maps code indices to debug entries.
void LoadDebugCompanion(const std::string& dataPath)
{
    g_debugImage.clear();
    g_debugRemap.clear();
    g_debugEntries.clear();
    std::string path = dataPath;
    size_t dot = path.find_last_of('.');
    size_t slash = path.find_last_of("/\\");
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) path.erase(dot);
    path += ".zkdebug";
    if (!FileExists(path) || !ReadWholeFile(path, g_debugImage)) {
        g_debugImage.clear();
        return;
    }
    std::vector<DataChunk> chunks;
    std::string error;
    if (g_debugImage.size() < 8 || Rd32(g_debugImage.data() + 4) != g_debugImage.size() - 8 ||
        !GameData_WalkChunks(g_debugImage.data(), g_debugImage.size(), chunks, error)) {
        Log_Debug("Ignoring damaged debug file %s\n", path.c_str());
        g_debugImage.clear();
        return;
    }
    for (const DataChunk& c : chunks) {
        Log_Startup("Process Chunk: %s   %d\n", c.tag, static_cast<int>(c.size));
        if (std::strcmp(c.tag, "DBGI") != 0) continue;
        const uint8_t* b = g_debugImage.data() + c.offset;
        uint64_t left = c.size;
        if (left < 4) break;
        uint32_t t = Rd32(b);
        if ((static_cast<uint64_t>(t) + 1) * 4 + 4 > left) break;
        for (uint32_t i = 0; i < t; ++i) g_debugRemap.push_back(Rd32(b + 4 + 4ull * i));
        const uint8_t* q = b + 4 + 4ull * t;
        uint32_t n = Rd32(q);
        if ((static_cast<uint64_t>(t) + 2 + n) * 4 > left) { g_debugRemap.clear(); break; }
        for (uint32_t i = 0; i < n; ++i) g_debugEntries.push_back(Rd32(q + 4 + 4ull * i));
    }
}
}  // namespace

void GameData_SetImage(uint8_t* image, uint64_t size)
{
    FreeOwnedImage();
    g_pGameFileBuffer = image;
    g_GameFileLength = size;
}

std::string RunnerLoadGame_AskForFile()
{
    // Only where a player can see the dialog; the chosen path stays UTF-8.
    if (g_Options.headless || !Host_MessageBox_Available()) return std::string();
    HostFileDialogRequest r;
    r.filters = {{"All Files (*.*)", {"*.*"}}};
    std::string chosen;
    // The file must exist (a typed name of nothing is no choice).
    return HostDialog_File(r, &chosen) && FileExists(chosen) ? chosen : std::string();
}

bool RunnerLoadGame()
{
    GameData_ClearError();
    Log_Startup("RunnerLoadGame: %s\n", g_DataFilePath.c_str());
    if (g_DataFilePath.empty()) g_DataFilePath = RunnerLoadGame_AskForFile();
    // No file given and none chosen (never asked under -headless): the run ends with status 1.
    if (g_DataFilePath.empty()) return false;
    WorkingDirectory_Init(g_DataFilePath.c_str());
    // The game's folder is known before options.ini is read: its pre-graphics hook loads native
    // libraries from that folder only, never from the process's current folder.
    LoadSave_SetProgramFolder(GameData_GetDirectory().c_str());
    LoadSave_SetWorkingDirectory(GameData_GetDirectory().c_str());
    {
        // A file the reading rule finds is read through it. Any other is one the player named on
        // the command line (or chose in the dialog): it is read where it was named, never
        // refused for lying outside the game's folders, and never looked for in the save area,
        // which has no name before the header is read.
        std::string resolved;
        if (LoadSave_BundleFileExists(g_DataFilePath.c_str()) &&
            LoadSave_ResolveBundlePath(resolved, g_DataFilePath.c_str()) == 0 && !resolved.empty())
            g_DataFilePath = resolved;
        else
            Log_Startup("not in bundle\n");
    }
    Log_Startup("RunnerLoadGame() - %s\n", g_DataFilePath.c_str());
    WorkingDirectory_Init(g_DataFilePath.c_str());  // kept from the first call: set once per start
    Log_Startup("ZKG Game launching. Game file: %s\n", g_DataFilePath.c_str());

    // options.ini beside the data file.
    std::string ini = g_DataFilePath;
    size_t slash = ini.find_last_of('/');
    if (slash == std::string::npos) slash = ini.find_last_of('\\');
    if (slash == std::string::npos) ini = "options.ini";
    else ini = ini.substr(0, slash) + "/options.ini";
    Log_Startup("Checking if INIFile exists at %s\n", ini.c_str());
    if (FileExists(ini)) {
        Log_Startup("INIFile %s Exists, loading....\n", ini.c_str());
        Options_LoadIniFile(ini.c_str());
    }
    LoadDebugCompanion(g_DataFilePath);

    Log_Startup("Reading File %s\n", g_DataFilePath.c_str());
    // The image is a private writable mapping of the whole file, read in at once: binding
    // writes go to private copies of the touched pages, the file itself never changes.
    uint8_t* image = nullptr;
    uint64_t length = 0;
    bool mapped = false;
    {
        int fd = open(g_DataFilePath.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st;
        if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            length = static_cast<uint64_t>(st.st_size);
            if (length > 0) {
                void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_POPULATE, fd, 0);
                if (p != MAP_FAILED) {
                    image = static_cast<uint8_t*>(p);
                    mapped = true;
                }
            } else {
                image = static_cast<uint8_t*>(std::malloc(1));
            }
        }
        if (fd >= 0) close(fd);
    }
    if (!image) {
        Log_Error("FAILED to load File %s\n", g_DataFilePath.c_str());
        g_error = "Unable to find game!!: " + g_DataFilePath;
        Log_Error("%s\n", g_error.c_str());
        // A player who started the game sees why it ends; a headless run has no one to answer.
        if (!g_Options.headless) Common_ShowMessage(g_error.c_str());
        return false;
    }
    Log_Startup("Loaded File %s(%d)\n", g_DataFilePath.c_str(), static_cast<int>(length));
    GameData_SetImage(image, length);
    g_ownsImage = true;
    g_imageMapped = mapped;
    if (length >= 4 && (std::memcmp(image, "FORM", 4) == 0 || std::memcmp(image, "MROF", 4) == 0))
        Log_Startup("IFF wad found\n");
    return true;
}

// ---- first pass -----------------------------------------------------------------------------

namespace {
// Reads the general header fields (both passes). Returns false for a body too short for its version.
bool ReadHeader(const uint8_t* b, uint32_t size, bool firstPass)
{
    GameHeader& h = g_GameHeader;
    if (size < 48) return GameData_Fail("GEN8", "header of %u bytes is shorter than 48", size);
    h.bodyOffset = static_cast<uint32_t>(Off(b));
    h.bodySize = size;
    h.diagnosticsOff = b[0];
    h.version = b[1];
    const uint8_t v = h.version;
    auto need = [&](uint32_t end) {
        return size >= end ? true : GameData_Fail("GEN8", "header of version %u needs %u bytes, has %u", v, end, size);
    };
    if (firstPass) {
        const char* config = GameData_Text(Rd32(b + 8));
        h.configName = config ? config : "Default";
        const char* name = GameData_Text(Rd32(b + 40));
        h.gameName = name ? name : "";
    }
    h.lastInstanceId = Rd32(b + 12);
    h.secondId = Rd32(b + 16);
    h.gameId = Rd32(b + 20);
    std::memcpy(h.guid, b + 24, 16);
    h.major = RdI32(b + 44);
    uint32_t orderAt;
    if (v < 8) {
        orderAt = 44;
    } else {
        if (!need(72)) return false;
        h.windowWidth = Rd32(b + 60);
        h.windowHeight = Rd32(b + 64);
        h.infoFlags = Rd32(b + 68);
        if (g_Options.inAWindow) h.infoFlags &= ~1u;
        orderAt = v < 10 ? 100 : v == 10 ? 104 : v == 11 ? 112 : v == 12 ? 120 : v == 13 ? 124 : 128;
        if (firstPass) {
            if (v >= 10 && need(104)) {
                const char* d = GameData_Text(Rd32(b + 100));
                if (Rd32(b + 100) != 0 && d) h.displayName = d;
            }
            if (v >= 11 && need(112)) std::memcpy(&h.field104, b + 104, 8);
            if (v >= 12 && need(120)) std::memcpy(&h.featureBits, b + 112, 8);
            else h.featureBits = -1;
            if (v >= 13 && need(124)) h.field120 = Rd32(b + 120);
            if (v >= 14 && need(128)) h.field124 = Rd32(b + 124);
        }
    }
    if (!g_error.empty()) return false;
    h.roomOrder.clear();
    if (size >= orderAt + 4) {
        uint32_t count = Rd32(b + orderAt);
        if (static_cast<uint64_t>(count) * 4 > size - orderAt - 4)
            return GameData_Fail("GEN8", "room order of %u entries does not fit the header", count);
        for (uint32_t i = 0; i < count; ++i) h.roomOrder.push_back(RdI32(b + orderAt + 4 + 4 * i));
    }
    h.newLayout = v >= 15;
    return true;
}
}  // namespace

bool GameData_PreLoad(uint8_t* image, uint64_t size)
{
    if (image != g_pGameFileBuffer) GameData_SetImage(image, size);
    if (!image || size < 8) return GameData_Fail("FORM", "the file is too short (%llu bytes)", static_cast<unsigned long long>(size));
    if (std::memcmp(image, "FORM", 4) != 0) return GameData_Fail("FORM", "the file does not start with FORM");
    uint32_t formSize = Rd32(image + 4);
    if (formSize != size - 8)
        return GameData_FailText("Error attempting to load wad file with unexpected size %d szFORM %d\n",
                                 static_cast<int>(size), static_cast<int>(formSize));
    std::vector<DataChunk> chunks;
    std::string error;
    if (!GameData_WalkChunks(image, size, chunks, error)) return GameData_Fail("FORM", "%s", error.c_str());

    g_GameHeader = GameHeader();
    g_stringCount = 0;
    g_hasCode = false;
    g_codeCount = 0;
    bool sawHeader = false;
    Extension_ClearPackages();   // no package of an earlier pass survives this one
    // The chunks in file order: what a chunk before the header reads of it (the VARI layout,
    // the extension loader's flag) is what it holds then.
    for (const DataChunk& c : chunks) {
        if (c.size == 0) continue;
        uint8_t* body = image + c.offset;
        if (!std::strcmp(c.tag, "GEN8") || !std::strcmp(c.tag, "GEN7") || !std::strcmp(c.tag, "GENL")) {
            Log_Startup("Get Header Information\n");
            if (!ReadHeader(body, c.size, true)) return false;
            g_GameHeader.present = true;
            sawHeader = true;
            g_bNoExternalFunctions = (g_GameHeader.infoFlags & 0x1000) != 0 || g_Options.steam;
            g_bExtensionLoaderFlag = (g_GameHeader.infoFlags & 0x10000) != 0;
            g_VariableVersion15 = g_GameHeader.newLayout;
            Log_Startup("InitKSLFunctions\n");
            g_bMajorVersion2 = g_GameHeader.major >= 2;
            Console_SetGameMajorVersion(g_GameHeader.major);
            if (g_pfnRegisterFunctions) g_pfnRegisterFunctions();
        } else if (!std::strcmp(c.tag, "STRG")) {
            Log_Startup("ID_STRG\n");
            uint32_t count = 0;
            if (!CountedTable("STRG", body, c.size, count)) return false;
            for (uint32_t i = 0; i < count; ++i) {
                uint32_t off = Rd32(body + 4 + 4 * i);
                uint32_t len;
                if (!GameData_ReadU32(off, len) || !GameData_Range(off + 4ull, len + 1ull) || image[off + 4ull + len] != 0)
                    return GameData_Fail("STRG", "string %u at offset %u lies outside the file or is not terminated", i, off);
            }
            g_stringCount = count;
            g_stringTable = c.offset + 4;
        } else if (!std::strcmp(c.tag, "CODE")) {
            Log_Startup("Code_Load()\n");
            uint32_t count = 0;
            if (!CountedTable("CODE", body, c.size, count)) return false;
            g_hasCode = true;
            g_codeCount = count;
            g_codeTable = c.offset + 4;
            // Without compiled scripts the code comes from this chunk.
            if (!CompiledCode_GetLink()) g_CodeKnownCount = static_cast<int>(count);
        } else if (!std::strcmp(c.tag, "VARI")) {
            Log_Startup("VARI_Load()\n");
            if (!VARI_Load(body, c.size, image) && !g_error.empty()) return false;
        } else if (!std::strcmp(c.tag, "EXTN")) {
            std::string why;
            if (!Extension_LoadChunk(image, size, c.offset, c.size, &why)) return GameData_Fail("EXTN", "%s", why.c_str());
            Extension_Prepare();
        }
    }
    if (!sawHeader) return GameData_Fail("GEN8", "the file has no general header");
    return g_error.empty();
}

// ---- second pass ----------------------------------------------------------------------------

namespace {
// Walks the code words of a code entry, upgrading old opcodes in place; false when the words
// do not lie inside the file.
bool WalkCode(int index, uint32_t entry, bool newLayout)
{
    uint32_t length;
    if (!GameData_ReadU32(entry + 4ull, length)) return GameData_Fail("CODE", "entry %d at offset %u lies outside the file", index, entry);
    uint64_t start;
    if (newLayout) {
        if (!GameData_Range(entry, 20)) return GameData_Fail("CODE", "entry %d at offset %u lies outside the file", index, entry);
        uint32_t startOffset = Rd32(g_pGameFileBuffer + entry + 16);
        if (startOffset != 0 || length < 1) return true;
        int64_t rel = RdI32(g_pGameFileBuffer + entry + 12);
        int64_t s = static_cast<int64_t>(entry) + 12 + rel;
        if (s < 0) return GameData_Fail("CODE", "entry %d: code words before the start of the file", index);
        start = static_cast<uint64_t>(s);
    } else {
        start = entry + 8ull;
    }
    if (!GameData_Range(start, length)) return GameData_Fail("CODE", "entry %d: %u bytes of code at %llu lie outside the file", index, length, static_cast<unsigned long long>(start));
    static const uint8_t kOperandSize[16] = {8, 4, 4, 8, 4, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0};
    static const uint8_t kUpgrade[32] = {0, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                                         21, 21, 21, 21, 21, 21, 22, 23, 24, 25, 26, 27, 28, 29, 31};
    uint64_t pos = 0;
    while (pos + 4 <= length) {
        uint8_t* w = g_pGameFileBuffer + start + pos;
        uint32_t word = Rd32(w);
        if (!newLayout) {
            uint32_t oldByte = word >> 24;
            uint32_t op = kUpgrade[oldByte & 0x1F];
            word = (word & ~(0x1Fu << 24)) | (op << 24);
            if (op == 21) word = (word & ~0xFF00u) | (((oldByte - 16) & 0xFF) << 8);
            Wr32(w, word);
        }
        pos += 4;
        if (word & 0x40000000u) pos += kOperandSize[(word >> 16) & 15];
    }
    return true;
}

bool ReadIndexList(const char* tag, const uint8_t* body, uint32_t size, std::vector<int32_t>& out)
{
    uint32_t count = 0;
    if (!CountedTable(tag, body, size, count)) return false;
    out.clear();
    for (uint32_t i = 0; i < count; ++i) out.push_back(RdI32(body + 4 + 4 * i));
    return true;
}

bool LoadTexturePages(const uint8_t* body, uint32_t size)
{
    uint32_t count = 0;
    if (!CountedTable("TPAG", body, size, count)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t off = Rd32(body + 4 + 4 * i);
        if (!GameData_Range(off, 22)) return GameData_Fail("TPAG", "entry %u at offset %u lies outside the file", i, off);
    }
    g_tpagCount = count;
    g_tpagTable = static_cast<uint32_t>(Off(body)) + 4;
    return true;
}

// Every reference names its own instruction of at least eight bytes, so a file holds no more
// references than eight-byte steps: a damaged count is refused before its chain is walked.
bool ReferenceBudget(const char* chunk, const char* name, uint32_t refs, uint64_t& budget)
{
    if (refs > budget) return GameData_Fail(chunk, "%s claims %u references, more than the code holds", name, refs);
    budget -= refs;
    return true;
}

// A distance of 0 before the last reference would bind the same word again and again.
bool ChainStandsStill(const char* chunk, const char* name, uint32_t k)
{
    return GameData_Fail(chunk, "the reference chain of %s does not advance after reference %u", name, k);
}
}  // namespace

bool GEN8_Load(const uint8_t* body, uint32_t size)
{
    if (!ReadHeader(body, size, false)) return false;
    g_GameHeader.applied = true;
    Room_SetIdCounters(g_GameHeader.lastInstanceId, g_GameHeader.secondId);
    Room_ReadOrder(g_GameHeader.roomOrder);
    return true;
}

bool FUNC_Load(const uint8_t* body, uint32_t size, uint8_t* image)
{
    uint64_t budget = g_GameFileLength / 8;
    const bool newLayout = g_GameHeader.newLayout;
    uint32_t count = 0;
    uint64_t entries;
    if (newLayout) {
        if (!CountedTable("FUNC", body, size, count)) return false;
        if (static_cast<uint64_t>(count) * 12 + 4 > size)
            return GameData_Fail("FUNC", "%u entries do not fit a body of %u bytes", count, size);
        entries = 4;
    } else {
        count = size / 12;
        entries = 0;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = body + entries + 12ull * i;
        const char* name = GameData_Text(Rd32(e));
        if (!name) return GameData_Fail("FUNC", "entry %u has no readable name", i);
        int id = -1;
        Function_Find(name, &id);
        if (id < 0) return GameData_FailText("Error on load\nUnable to find function %s\n", name);
        uint32_t refs = Rd32(e + 4);
        uint64_t ref = Rd32(e + 8);
        if (!ReferenceBudget("FUNC", name, refs, budget)) return false;
        for (uint32_t k = 0; k < refs; ++k) {
            uint64_t operand = newLayout ? ref : ref + 4;
            if (ref < 8 || !GameData_Range(operand, 4))
                return GameData_Fail("FUNC", "reference %u of %s at offset %llu lies outside the file", k, name,
                                     static_cast<unsigned long long>(ref));
            uint32_t distance = Rd32(image + operand);
            if (distance == 0 && k + 1 < refs) return ChainStandsStill("FUNC", name, k);
            Wr32(image + operand, static_cast<uint32_t>(id));
            ref += distance;
        }
    }
    if (newLayout) {
        uint64_t section = Off(body) + 4 + 12ull * count;
        if (section + 4 <= Off(body) + size && !CodeLocals_Load(image, g_GameFileLength, section))
            return GameData_Fail("FUNC", "the code-locals section is damaged");
    }
    return true;
}

bool VARI_Load(const uint8_t* body, uint32_t size, uint8_t* image)
{
    uint64_t budget = g_GameFileLength / 8;
    if (size < 32) {
        Variable_InitTables(0, 0, 0);
        return false;
    }
    const bool newLayout = g_GameHeader.newLayout;
    if (newLayout) {
        uint32_t instanceCount = Rd32(body);
        uint32_t globalCount = Rd32(body + 4);
        uint32_t maxLocals = Rd32(body + 8);
        if (globalCount == 0) globalCount = 2;
        (void)globalCount;
        // The count only pre-sizes the global name table, which grows on demand: no more is
        // reserved than the chunk has entries for, so a damaged count cannot claim gigabytes.
        const uint32_t entries = (size - 12) / 20;
        Variable_InitTables(static_cast<int>(std::min(instanceCount, entries)), static_cast<int>((size + 7) / 20), maxLocals);
        for (uint64_t at = 12; at + 20 <= size; at += 20) {
            const uint8_t* e = body + at;
            uint32_t nameOff = Rd32(e);
            if (nameOff == 0) break;
            const char* name = GameData_Text(nameOff);
            if (!name) return GameData_Fail("VARI", "entry at %llu has no readable name", static_cast<unsigned long long>(at));
            int slot = Variable_FindOrAddGlobal(name);
            if (slot < 0) return GameData_FailText("Error on load\nUnable to find variable %s\n", name);
            uint32_t refs = Rd32(e + 12);
            uint64_t ref = Rd32(e + 16);
            if (!ReferenceBudget("VARI", name, refs, budget)) return false;
            for (uint32_t k = 0; k < refs; ++k) {
                if (ref < 8 || !GameData_Range(ref + 4, 4))
                    return GameData_Fail("VARI", "reference %u of %s at offset %llu lies outside the file", k, name,
                                         static_cast<unsigned long long>(ref));
                uint32_t prev = Rd32(image + ref + 4);
                int32_t distance = static_cast<int32_t>(prev << 4) >> 4;  // low 28 bits, sign-extended
                if (distance == 0 && k + 1 < refs) return ChainStandsStill("VARI", name, k);
                Wr32(image + ref + 4, (prev & 0xF8000000u) | (static_cast<uint32_t>(slot) & 0x07FFFFFFu));
                ref = static_cast<uint64_t>(static_cast<int64_t>(ref) + distance);
            }
        }
        return true;
    }
    Variable_InitTables(0, static_cast<int>(size / 12), 0);
    for (uint64_t at = 0; at + 12 <= size; at += 12) {
        const uint8_t* e = body + at;
        const char* name = GameData_Text(Rd32(e));
        if (!name) return GameData_Fail("VARI", "entry at %llu has no readable name", static_cast<unsigned long long>(at));
        int slot = Variable_FindOrAddCompiled(name);
        if (slot < 0) return GameData_Fail("VARI", "unable to find variable %s", name);
        uint32_t refs = Rd32(e + 4);
        uint64_t ref = Rd32(e + 8);
        if (!ReferenceBudget("VARI", name, refs, budget)) return false;
        for (uint32_t k = 0; k < refs; ++k) {
            if (ref < 8 || !GameData_Range(ref + 4, 4))
                return GameData_Fail("VARI", "reference %u of %s at offset %llu lies outside the file", k, name,
                                     static_cast<unsigned long long>(ref));
            uint32_t prev = Rd32(image + ref + 4);
            int32_t distance = static_cast<int32_t>(prev << 3) >> 3;  // low 29 bits, sign-extended
            if (distance == 0 && k + 1 < refs) return ChainStandsStill("VARI", name, k);
            Wr32(image + ref + 4, (prev & 0xF8000000u) | (static_cast<uint32_t>(slot) & 0x07FFFFFFu));
            ref = static_cast<uint64_t>(static_cast<int64_t>(ref) + distance);
        }
    }
    return true;
}

bool TXTR_Load(const uint8_t* body, uint32_t size, uint8_t* image)
{
    (void)image;
    uint32_t count = 0;
    if (!CountedTable("TXTR", body, size, count)) return false;
    g_textures.clear();
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t off = Rd32(body + 4 + 4 * i);
        if (!GameData_Range(off, 28)) return GameData_Fail("TXTR", "entry %u at offset %u lies outside the file", i, off);
        const uint8_t* e = g_pGameFileBuffer + off;
        TextureRecord t;
        t.entry = i;
        t.flags = Rd32(e);
        t.mip = Rd32(e + 4);
        t.blobSize = Rd32(e + 8);
        t.width = static_cast<uint16_t>(Rd32(e + 12));
        t.height = static_cast<uint16_t>(Rd32(e + 16));
        t.groupIndex = Rd32(e + 20);
        t.blobOffset = Rd32(e + 24);
        if (t.blobOffset != 0 && !GameData_Range(t.blobOffset, t.blobSize))
            return GameData_Fail("TXTR", "texture %u: blob of %u bytes at %u lies outside the file", i, t.blobSize, t.blobOffset);
        g_textures.push_back(t);
    }
    // The texture table takes the pages: its ids replace the TXTR indices of the TPAG entries.
    std::vector<TextureChunkEntry> entries(count);
    for (uint32_t i = 0; i < count; ++i) {
        const TextureRecord& t = g_textures[i];
        entries[i] = TextureChunkEntry{t.flags, t.mip, t.blobOffset ? g_pGameFileBuffer + t.blobOffset : nullptr, t.blobSize,
                                       t.width, t.height, t.groupIndex};
    }
    std::vector<TPE*> pages(g_tpagCount);
    for (uint32_t p = 0; p < g_tpagCount; ++p) pages[p] = reinterpret_cast<TPE*>(GameData_TexturePage(static_cast<int>(p)));
    Texture_LoadTXTR(entries.data(), count, pages.data(), g_tpagCount);
    return true;
}

bool GameData_ProcessChunks(uint8_t* image, uint64_t size)
{
    Log_Startup("initialise everything! %p, %u\n", static_cast<void*>(image), static_cast<unsigned>(size));
    Script_Init();
    Object_Init();
    Room_Init();
    Background_Init();
    Tags_Manager().Clear();
    Options_SetDefaults();

    // Variable names of the compiled code: its counts replace the variable chunk's where they are
    // 1 or more (the global count only while no global object exists), then its global records.
    if (const CompiledCodeLink* link = CompiledCode_GetLink()) {
        const bool globals = link->globalCount >= 1 && !g_pGlobalObject;
        const int32_t slotCapacity = link->slotCapacity >= 1 ? link->slotCapacity : Variable_SlotTableSize();
        if (globals) {
            Variable_InitTables(link->globalCount, slotCapacity, 0);
            for (int32_t i = 0; link->variables && i < link->globalCount && link->variables[i]; ++i)
                link->variables[i]->id = Variable_FindOrAddGlobal(link->variables[i]->name);
        } else if (link->slotCapacity >= 1) {
            // With no globals to bind the tables are not made again: a new name map would drop
            // the names whose ids the runtime and the game's code hold (after a restart in the
            // process an exception's variables read back empty).
            Variable_SizeTables(Variable_GlobalTableSize(), slotCapacity);
        }
    }

    // The global object and the engine's object container.
    if (!g_pGlobalObject) {
        // Room for the global count or the slot capacity the name tables were set up with,
        // whichever is more; 0 (no variable chunk, a link without counts) leaves globals off.
        const int32_t globalSlots = std::max(Variable_GlobalTableSize(), Variable_SlotTableSize());
        g_pGlobalObject = ZKObjectBase_Alloc(globalSlots, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        if (g_pGlobalObject && !g_pGCObjectContainer) {
            g_pGCObjectContainer = new GCObjectContainer();
            g_pGlobalObject->AddObject("ObjectContainer", g_pGCObjectContainer);
        }
    }

    TimeLine_Init();
    // FreeType and an empty font table before the FONT chunk.
    Font_InitFreeType();
    // Cameras in use: the manager starts empty with its default camera.
    Camera_GameDataStart();
    if (!image) return false;
    if (size <= 8 || Rd32(image + 4) != size - 8) return true;  // reported by the first pass
    std::vector<DataChunk> chunks;
    std::string error;
    if (!GameData_WalkChunks(image, size, chunks, error)) return GameData_Fail("FORM", "%s", error.c_str());

    bool result = true;
    for (const DataChunk& c : chunks) {
        Log_Startup("Process Chunk: %s   %u  (%4.2fMB)\n", c.tag, c.size, c.size / 1048576.0);
        if (c.size == 0) continue;
        uint8_t* body = image + c.offset;
        const std::string tag = c.tag;
        bool ok = true;
        if (tag == "GEN8" || tag == "GEN7" || tag == "GENL") ok = GEN8_Load(body, c.size);
        else if (tag == "OPTN") OPTN_Load(body, c.size);
        else if (tag == "SOND") ok = Audio_Load(body, c.size, image, size);
        else if (tag == "AGRP") {
            if (g_GameOptions.audioEnabled) ok = AudioGroup_Load(body, c.size, image, size);
        } else if (tag == "AUDO") ok = Audio_WAVs(body, c.size, image, size, 0);
        else if (tag == "LANG") ok = LANG_Load(body, c.size);
        else if (tag == "OBJT") ok = OBJT_Load(body, c.size);
        else if (tag == "ROOM") ok = ROOM_Load(body, c.size);
        else if (tag == "GLOB") {
            ok = ReadIndexList("GLOB", body, c.size, g_globList);
            if (ok) Script_SetGlobalScripts(g_globList.data(), static_cast<int>(g_globList.size()));
        } else if (tag == "SCPT") {
            ok = Script_Load(body, c.size, image, size);
            if (!ok && g_error.empty()) GameData_Fail("SCPT", "the script table is damaged");
        }
        else if (tag == "KSEN") ok = ReadIndexList("KSEN", body, c.size, g_ksenList);
        else if (tag == "TMLN") ok = TMLN_Load(body, c.size);
        else if (tag == "TPAG") ok = LoadTexturePages(body, c.size);
        else if (tag == "FONT") ok = Font_Load(body, c.size);
        else if (tag == "BGND") ok = Background_Load(body, c.size);
        else if (tag == "TAGS") TAGS_Load(body, c.size);   // a bad chunk leaves no tags, the game goes on
        else if (tag == "TXTR") ok = TXTR_Load(body, c.size, image);
        else if (tag == "TGIN") TextureGroup_Load(body, c.size);   // the loading goes on without groups
        else if (tag == "EMBI") EmbeddedImage_Load(body, c.size);
        else if (tag == "FUNC") ok = FUNC_Load(body, c.size, image);
        else if (tag == "CODE") {
            uint32_t count = 0;
            ok = CountedTable("CODE", body, c.size, count);
            for (uint32_t i = 0; ok && i < count; ++i) ok = WalkCode(static_cast<int>(i), Rd32(body + 4 + 4 * i), g_GameHeader.newLayout);
        } else if (tag == "PATH") {
            std::string damage;
            ok = Path_LoadChunk(body, c.size, image, size, &damage);
            if (!ok) GameData_Fail("PATH", "%s", damage.c_str());
        } else if (tag == "SPRT") {
            ok = Sprite_Load(body, c.size);
        } else if (tag == "FEDS") {
            Effects_Load(body, c.size, image, size);   // a damaged entry is skipped
        } else if (tag == "PSEM" || tag == "PSYS") {
            const char* why = "";
            ok = tag == "PSEM" ? Particle_LoadEmitterChunk(body, c.size, image, size, &why)
                               : Particle_LoadSystemChunk(body, c.size, image, size, &why);
            if (!ok) GameData_Fail(c.tag, "%s", why);
        } else if (tag == "SHDR") {
            Shader_LoadChunk(body, c.size, image, size);   // a damaged entry leaves that shader not compiled
        } else if (tag == "ACRV" || tag == "SEQN") {
            const char* why = "";
            ok = tag == "ACRV" ? ACRV_Load(body, c.size, image, size, &why) : SEQN_Load(body, c.size, image, size, &why);
            if (!ok) GameData_Fail(c.tag, "%s", why);
        } else if (tag == "NINE") {
            Log_Debug("Nine-slice resource type not handled yet\n");
        } else if (tag == "EXTN" || tag == "VARI" || tag == "STRG" || tag == "HELP" || tag == "RASP" || tag == "PSPS" ||
                   tag == "STAT" || tag == "DAFL" || tag == "FEAT" || tag == "SPRT") {
            // Read in the first pass, or by subsystems that load their resources themselves.
        } else {
            Log_Debug("unknown Chunk %s:%d\n", c.tag, static_cast<int>(c.tagValue));
            result = false;
        }
        if (!ok) {
            if (g_error.empty()) GameData_Fail(c.tag, "the chunk could not be loaded");
            return false;
        }
    }
    // The rooms' sequence lists, now that the sequences are loaded.
    if (!Room_AddDataSequences()) return false;
    EmbeddedImage_FindFallback();
    Particle_InitShapes();
    Font_InitSDFShader();
    // The compiled code's names: variables, built-ins and its own table entries.
    if (CompiledCode_GetLink()) CompiledCode_Bind();
    return result;
}

bool LoadGameData()
{
    Log_Startup("LoadGameData()\n");
    if (!GameData_ProcessChunks(g_pGameFileBuffer, g_GameFileLength)) return false;
    // The variable names of the data file: the global slots a game save carries.
    Variable_MarkLoaded();
    // Without compiled scripts the bytecode of the CODE chunk is what runs.
    if (!CompiledCode_GetLink() && g_codeCount > 0) {
        if (!VM_PrepareGame()) {
            if (g_error.empty()) GameData_Fail("CODE", "the code could not be prepared");
            return false;
        }
    }
    return true;
}

namespace {
// The object step of the preparation: the objects were prepared as they loaded, so this step
// only reports the number of object indices in use (empty slots and the runtime's own object
// included).
bool Object_PrintPrepareCount()
{
    Log_Startup("Preparing %d objects:\n", Object_MaxIndex());
    return true;
}
}  // namespace

bool PrepareGame()
{
    Log_Error("Audio_Init()\n");
    Audio_Init();
    Log_Error("Game_Prepare()\n");
    Run_ResetGameState();
    Log_Error("Script_Prepare() \n");
    if (!Script_Prepare()) {
        Common_ShowMessage("Failed to compile the scripts.");
        return false;
    }
    if (!CompiledCode_GetLink() && g_codeCount > 0) VM_AttachAll();
    Log_Error("TimeLine_Prepare() \n");
    if (!TimeLine_Prepare()) {
        Common_ShowMessage("Failed to compile the actions in the time lines.");
        return false;
    }
    Log_Error("Object_Prepare() \n");
    if (!Object_PrintPrepareCount()) {
        Common_ShowMessage("Failed to compile the actions in the objects.");
        return false;
    }
    Log_Error("Room_Prepare() \n");
    if (!CSequenceManager::PrepareAll()) {
        Common_ShowMessage("Failed to prepare Sequences");
        return false;
    }
    Audio_PrepareSounds();
    Log_Error("Finished PrepareGame() \n");
    return true;
}

bool Run_InitGraphics()
{
    Log_Startup("GR_D3D_Init()\n");
    if (!GR_D3D_Init(static_cast<int>(g_GameHeader.windowWidth), static_cast<int>(g_GameHeader.windowHeight),
                     g_GameHeader.infoFlags))
        return false;
    Log_Startup("Background_InitTextures()\n");
    Log_Startup("Sprite_InitTextures()\n");
    Particle_CreateShapeTextures();
    return true;
}

void GameData_Free()
{
    // Shader records point into the image.
    Shader_FreeAll();
    Effects_FreeDefinitions();
    TimeLine_FreeAll();
    // Sequences and curves hold texts copied from the image; they leave their tables here.
    Sequence_FreeAll();
    Script_Free();
    Code_FreeTable();
    VM_Free();
    Path_FreeAll();
    // Fonts point into the image and own textures.
    Font_FreeAll();
    Text_FreeDefaultFont();
    g_CodeKnownCount = 0;
    WorkingDirectory_Free();  // the next start sets it again
    // Sprites and backgrounds own textures and point into the image.
    Sprite_FreeAll();
    Background_FreeAll();
    // The textures, groups and embedded images point into the image.
    Texture_FreeAll();
    TextureGroup_FreeAll();
    EmbeddedImage_FreeAll();
    g_textures.clear();
    g_tpagCount = g_tpagTable = 0;
    g_globList.clear();
    g_ksenList.clear();
    g_stringCount = g_stringTable = 0;
    g_codeCount = g_codeTable = 0;
    g_debugImage.clear();
    g_debugRemap.clear();
    g_debugEntries.clear();
    FreeOwnedImage();
    g_pGameFileBuffer = nullptr;
    g_GameFileLength = 0;
    g_GameHeader = GameHeader();
    g_bMajorVersion2 = false;
}

// ---- time lines -----------------------------------------------------------------------------

namespace {
struct TimeLineEntry {
    std::unique_ptr<CTimeLine> timeLine;
    std::string name;
    bool named = false;  // a time line read without a name has none (not an empty one)
};
std::vector<TimeLineEntry> g_timeLines;

// A moment's event data is an event entry as in the object table: {u32 number, u32 action count,
// action offsets}; the code index sits at byte 32 of the first action.
bool LoadMomentEvent(CEvent* event, const uint8_t* file, size_t fileSize, size_t offset)
{
    (void)file;
    (void)fileSize;
    uint32_t actions = 0, firstAction = 0, code = 0;
    if (!GameData_ReadU32(offset + 4ull, actions)) return false;
    if (actions == 0) return true;
    if (!GameData_ReadU32(offset + 8ull, firstAction) || !GameData_ReadU32(firstAction + 32ull, code)) return false;
    event->codeIndex = static_cast<int32_t>(code);
    event->code.reset(CCode_Create(event->codeIndex, 0));
    return true;
}

// Without compiled scripts a moment's code runs as bytecode of the CODE chunk.
bool PrepareMomentEvent(CEvent* event)
{
    if (event && event->code && !CompiledCode_GetLink() && g_codeCount > 0) VM_AttachCode(event->code.get());
    return true;
}
}  // namespace

void TimeLine_Init()
{
    g_timeLines.clear();
    g_pfnTimeLineEventLoad = LoadMomentEvent;
    g_pfnTimeLineEventPrepare = PrepareMomentEvent;
}

bool TMLN_Load(const uint8_t* body, uint32_t size)
{
    uint32_t count = 0;
    if (!CountedTable("TMLN", body, size, count)) return false;
    g_timeLines.clear();
    g_timeLines.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t entry = Rd32(body + 4 + 4 * i);
        if (entry == 0) continue;
        uint32_t nameOffset = 0;
        if (!GameData_ReadU32(entry, nameOffset)) return GameData_Fail("TMLN", "time line %u lies outside the file", i);
        auto timeLine = std::make_unique<CTimeLine>();
        if (!timeLine->LoadFromData(g_pGameFileBuffer, g_GameFileLength, entry))
            return GameData_Fail("TMLN", "the moments of time line %u lie outside the file", i);
        const char* name = GameData_Text(nameOffset);
        g_timeLines[i].name = name ? name : "";
        g_timeLines[i].named = name != nullptr;
        g_timeLines[i].timeLine = std::move(timeLine);
    }
    return true;
}

bool TimeLine_Prepare()
{
    // The table's length is read again each time: preparing a moment may add time lines.
    for (size_t i = 0; i < g_timeLines.size(); ++i) {
        if (!g_timeLines[i].timeLine) continue;
        // An error report made while preparing names this time line.
        g_ErrorContext.objectIndex = static_cast<int32_t>(i);
        if (!g_timeLines[i].timeLine->Prepare()) return false;
    }
    return true;
}

void TimeLine_FreeAll() { g_timeLines.clear(); }

int TimeLine_Number() { return static_cast<int>(g_timeLines.size()); }

int TimeLine_Count()
{
    int n = 0;
    for (const TimeLineEntry& e : g_timeLines) n += e.timeLine ? 1 : 0;
    return n;
}

CTimeLine* TimeLine_Get(int index)
{
    if (index < 0 || index >= static_cast<int>(g_timeLines.size())) return nullptr;
    return g_timeLines[static_cast<size_t>(index)].timeLine.get();
}

const char* TimeLine_Name(int index)
{
    if (!TimeLine_Get(index)) return "<undefined>";
    const TimeLineEntry& e = g_timeLines[static_cast<size_t>(index)];
    return e.named ? e.name.c_str() : nullptr;
}

bool TimeLine_Exists(int index) { return TimeLine_Get(index) != nullptr; }

bool TimeLine_Delete(int index)
{
    if (!TimeLine_Exists(index)) return false;
    // The later time lines move down one id each; the table keeps its length, so the highest id
    // becomes an empty slot (ids of new time lines still come after it).
    TimeLine_Release(g_timeLines[static_cast<size_t>(index)].timeLine.release());
    for (size_t j = static_cast<size_t>(index); j + 1 < g_timeLines.size(); ++j)
        g_timeLines[j] = std::move(g_timeLines[j + 1]);
    TimeLineEntry& last = g_timeLines.back();
    last.timeLine.reset();
    last.name.clear();
    last.named = false;
    return true;
}

int TimeLine_Find(const char* name)
{
    if (!name) return -1;
    for (size_t i = 0; i < g_timeLines.size(); ++i)
        if (g_timeLines[i].timeLine && g_timeLines[i].named && g_timeLines[i].name == name) return static_cast<int>(i);
    return -1;
}

int TimeLine_Add(const char* name)
{
    TimeLineEntry e;
    e.timeLine = std::make_unique<CTimeLine>();
    e.name = name ? name : "";
    e.named = name != nullptr;
    g_timeLines.push_back(std::move(e));
    return static_cast<int>(g_timeLines.size()) - 1;
}
