// Game data file: reading the FORM image, the two passes over its chunks, the general header,
// strings, code, variables, functions, textures and texture pages, and the debug companion.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The file image, read whole into writable memory (binding writes into it).
extern uint8_t* g_pGameFileBuffer;
extern uint64_t g_GameFileLength;

// General header as applied.
struct GameHeader {
    bool present = false;          // a header chunk was seen in the first pass
    bool applied = false;          // GEN8_Load ran in the second pass
    uint32_t bodyOffset = 0;       // file offset of the header body
    uint32_t bodySize = 0;
    uint8_t diagnosticsOff = 1;    // +0
    uint8_t version = 0;           // +1
    std::string configName = "Default";
    uint32_t lastInstanceId = 0;   // +12
    uint32_t secondId = 0;         // +16
    uint32_t gameId = 0;           // +20
    uint8_t guid[16] = {};         // +24
    std::string gameName;          // +40
    int32_t major = 0;             // +44
    uint32_t windowWidth = 800;    // +60 (V >= 8)
    uint32_t windowHeight = 480;   // +64 (V >= 8)
    uint32_t infoFlags = 0;        // +68 (V >= 8)
    std::string displayName = "Made with Kestrune";
    int64_t field104 = 0;
    int64_t featureBits = -1;      // all ones for files before version 12
    uint32_t field120 = 0, field124 = 0;
    std::vector<int32_t> roomOrder;
    bool newLayout = false;        // version 15 and later
};
extern GameHeader g_GameHeader;
// Major version 2 or more: game-speed frame timing, sequence animation, cameras.
extern bool g_bMajorVersion2;
// The header's info flag 0x1000 or -steam: external_define / call / free are not registered.
extern bool g_bNoExternalFunctions;
extern bool g_bExtensionLoaderFlag;   // info flag 0x10000

// A chunk of the FORM image.
struct DataChunk {
    char tag[5];          // tag text
    uint32_t tagValue;    // the four bytes as a little-endian word
    uint32_t offset;      // file offset of the body
    uint32_t size;        // body size
};

// Walks the chunks of a FORM image from offset 8. Each chunk must lie inside the image; a chunk
// that runs past the end stops the walk with an error naming it. Returns false on an error.
bool GameData_WalkChunks(const uint8_t* image, uint64_t size, std::vector<DataChunk>& out, std::string& error);

// The text of the last load error ("" when none).
const std::string& GameData_Error();
// Records a load error naming the chunk; returns false.
bool GameData_Fail(const char* chunk, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Records a load error given as its whole text (start-up reports it as a runtime error); false.
bool GameData_FailText(const char* format, ...) __attribute__((format(printf, 1, 2)));
// True when the last load error was recorded by GameData_FailText.
bool GameData_ErrorIsRuntimeError();
void GameData_ClearError();

// A NUL-terminated text at a file offset inside the image, or null when the offset is 0, outside
// the image, or the text has no terminator inside it.
const char* GameData_Text(uint32_t offset);
// Bounds-checked little-endian reads at file offsets; false when the bytes lie outside the image.
bool GameData_ReadU32(uint64_t offset, uint32_t& value);
bool GameData_Range(uint64_t offset, uint64_t length);
// Whether a pointer lies inside the loaded game data file image (such memory is never freed).
bool GameData_Contains(const void* pointer);

// Strings (STRG).
int GameData_StringCount();
const char* GameData_String(int index);   // null outside the table

// Texture records (TXTR) and texture-page entries (TPAG), kept until the graphics device takes them.
struct TextureRecord {
    uint32_t entry;       // TXTR entry number
    uint32_t flags;       // bit 0 for the creator
    uint32_t mip;
    uint32_t blobSize;
    uint16_t width, height;
    uint32_t groupIndex;
    uint32_t blobOffset;  // 0: the image lies in a texture group file
};
const std::vector<TextureRecord>& GameData_Textures();
int GameData_TexturePageCount();
int16_t* GameData_TexturePage(int index);  // eleven i16 fields inside the image, or null

// Global-init (GLOB) and game-end (KSEN) code lists, feature names (FEAT).
const std::vector<int32_t>& GameData_GlobalInitList();
const std::vector<int32_t>& GameData_GameEndList();
int GameData_CodeCount();
// File offset of code entry index, or 0.
uint32_t GameData_CodeEntry(int index);
// Debug entry of a code index from the companion file, or null.
const uint8_t* Code_GetEntry(int codeIndex);
// The whole companion file as loaded (null when there is none); size receives its length.
const uint8_t* GameData_DebugImage(uint64_t* size);

// Loads the data file named by g_DataFilePath into the image; false when it cannot be read (the
// reason already shown), or silently when no file was named or chosen. The caller ends start-up
// on false.
bool RunnerLoadGame();
// Asks the player for a data file (an open-file dialog); empty when none was chosen or no dialog
// can be shown.
std::string RunnerLoadGame_AskForFile();
// Sets the image directly (tests and the benchmark); the image is not copied and must stay alive.
void GameData_SetImage(uint8_t* image, uint64_t size);
// First pass; false with an error for a damaged file.
bool GameData_PreLoad(uint8_t* image, uint64_t size);
// Second pass; false when a chunk could not be loaded or has no handler.
bool GameData_ProcessChunks(uint8_t* image, uint64_t size);
bool LoadGameData();
bool PrepareGame();
bool Run_InitGraphics();
// Frees everything the passes kept (shutdown of a pass).
void GameData_Free();

bool GEN8_Load(const uint8_t* body, uint32_t size);
bool FUNC_Load(const uint8_t* body, uint32_t size, uint8_t* image);
bool VARI_Load(const uint8_t* body, uint32_t size, uint8_t* image);
bool TXTR_Load(const uint8_t* body, uint32_t size, uint8_t* image);

// Hook called by the first pass while it applies the header (registers the built-ins).
extern void (*g_pfnRegisterFunctions)();

// ---- time lines (TMLN) ------------------------------------------------------------------------
class CTimeLine;
// Empties the time-line table and installs the moment-event loader; the second pass calls it
// before the first chunk.
void TimeLine_Init();
// The TMLN chunk: {u32 count, u32 offsets[count]} (file-absolute, 0 = no time line); each entry
// becomes a CTimeLine named by the text at the entry's first word. False when the table or an
// entry lies outside the file.
bool TMLN_Load(const uint8_t* body, uint32_t size);
// Prepares every moment's event (gives it its bytecode when the game runs on the interpreter).
bool TimeLine_Prepare();
void TimeLine_FreeAll();
int TimeLine_Number();
// The time line of an index, or null.
CTimeLine* TimeLine_Get(int index);
// The name of a time line: null for one without a name, "<undefined>" for an id naming none.
const char* TimeLine_Name(int index);
// Adds a time line (tests and in-game creation); returns its index.
int TimeLine_Add(const char* name);
// Whether an id names a time line.
bool TimeLine_Exists(int index);
// Deletes the time line of an id: the later time lines (and their names) move down one id each
// and the table keeps its length, so the highest id becomes empty. False (nothing changed) when
// the id names none. A time line whose moment is running is freed once the moment returns.
bool TimeLine_Delete(int index);
// The id of the first time line with exactly that name, -1 when none.
int TimeLine_Find(const char* name);
