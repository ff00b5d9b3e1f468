// Support services: CSV into grids, path directory part, next power of two, the
// top-most message box, the release-mode switch and 16-bit text narrowing.
#include "Files/Code/Code_Support.h"

#include <cstring>

#include "Files/Function/Function_Data_Structures.h"
#include "Files/IO/LoadSave.h"
#include "Host/Window/Host_MessageBox.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

namespace {

void* Support_Alloc(size_t n) { return MemoryManager_Alloc(n, __FILE__, __LINE__, true); }

// Splits one line (without its end) into fields by the quoting rules.
void CSV_SplitLine(const char* line, size_t n, std::vector<std::string>& fields)
{
    std::string field;
    bool quoted = false;
    size_t i = 0;
    bool atFieldStart = true;
    while (i < n) {
        const char c = line[i];
        if (atFieldStart && c == '"') {
            quoted = true;  // a quote at the start of a field opens a quoted field
            atFieldStart = false;
            ++i;
            continue;
        }
        atFieldStart = false;
        if (c == '"') {
            if (i + 1 < n && line[i + 1] == '"') {
                field.push_back('"');  // two quotes in a row give one
                i += 2;
                continue;
            }
            if (quoted && (i + 1 == n || line[i + 1] == ',')) quoted = false;  // closing quote
            ++i;  // a lone quote elsewhere is dropped
            continue;
        }
        if (c == ',' && !quoted) {
            fields.push_back(std::move(field));
            field.clear();
            atFieldStart = true;
            ++i;
            continue;
        }
        field.push_back(c);
        ++i;
    }
    fields.push_back(std::move(field));
}

} // namespace

bool CSV_Parse(const char* text, size_t n, CSVTable* out)
{
    if (out == nullptr) return false;
    out->rows.clear();
    out->columns = 0;
    if (text == nullptr) return false;
    size_t start = 0;
    while (start < n) {
        size_t end = start;
        while (end < n && text[end] != '\r' && text[end] != '\n') ++end;
        if (end > start) {
            out->rows.emplace_back();
            CSV_SplitLine(text + start, end - start, out->rows.back());
        }
        // A line ends at CR, LF or CR LF.
        if (end < n && text[end] == '\r' && end + 1 < n && text[end + 1] == '\n') start = end + 2;
        else start = end + 1;
    }
    if (out->rows.empty()) return false;
    out->columns = (int)out->rows.front().size();
    return true;
}

char* Path_GetDirectory(const char* path, bool keepSeparator)
{
    size_t cut = 0;
    bool found = false;
    if (path != nullptr) {
        // Scan backwards by whole UTF-8 characters (continuation bytes never equal a separator).
        for (size_t i = strlen(path); i > 0; --i) {
            const unsigned char c = (unsigned char)path[i - 1];
            if ((c & 0xC0) == 0x80) continue;
            if (c == '\\' || c == '/') {
                cut = i - 1;
                found = true;
                break;
            }
        }
    }
    const size_t len = found ? cut + (keepSeparator ? 1 : 0) : 0;
    char* result = static_cast<char*>(Support_Alloc(len + 1));
    if (result && len > 0) memcpy(result, path, len);
    return result;
}

uint32_t NextPowerOfTwo(uint32_t v)
{
    if (v == 0) return 0;
    --v;
    v |= v >> 1;
    v |= v >> 2;
    v |= v >> 4;
    v |= v >> 8;
    v |= v >> 16;
    return v + 1;
}

char* String_WideToNarrow(const char16_t* text)
{
    size_t n = 0;
    if (text) while (text[n] != 0) ++n;
    char* result = static_cast<char*>(Support_Alloc(n + 1));
    if (result == nullptr) return nullptr;
    for (size_t i = 0; i < n; ++i) result[i] = (char)(text[i] & 0xFF);
    result[n] = '\0';
    return result;
}

// ---------------------------------------------------------------------------------------
// Message box and caption

namespace {
char* g_MessageCaption = nullptr;  // owned copy; null means the default caption
const char kDefaultCaption[] = "Made with Kestrune";
} // namespace

const char* Common_GetMessageCaption()
{
    return g_MessageCaption ? g_MessageCaption : kDefaultCaption;
}

void Common_SetMessageCaption(const char* caption)
{
    char* copy = nullptr;
    if (caption) {
        const size_t n = strlen(caption);
        copy = static_cast<char*>(Support_Alloc(n + 1));
        if (copy) memcpy(copy, caption, n);
    }
    if (g_MessageCaption) MemoryManager_Free(g_MessageCaption);
    g_MessageCaption = copy;
}

int Common_ShowMessage(const char* text)
{
    static const HostMessageBoxButton ok[] = {{1, "OK"}};
    const char* body = text ? text : "";
    if (Host_MessageBox_Available()) {
        const int chosen = Host_MessageBox_Show(Common_GetMessageCaption(), body, ok, 1, HOST_MESSAGEBOX_INFORMATION);
        if (chosen >= 0) return chosen;
    }
    // No display: the text goes to the error console and counts as acknowledged.
    ErrorConsole_Printf("%s: %s\n", Common_GetMessageCaption(), body);
    return 1;
}

// ---------------------------------------------------------------------------------------
// Release mode

namespace {
bool g_ReleaseMode = false;
Builtins_CheckedListener g_CheckedListeners[8];
int g_CheckedListenerCount = 0;
} // namespace

void Builtins_AddCheckedListener(Builtins_CheckedListener listener)
{
    if (listener == nullptr) return;
    for (int i = 0; i < g_CheckedListenerCount; ++i)
        if (g_CheckedListeners[i] == listener) return;
    if (g_CheckedListenerCount < 8) g_CheckedListeners[g_CheckedListenerCount++] = listener;
}

void Builtins_SetChecked(bool flag)
{
    g_ReleaseMode = flag;
    // The grid accessors register their checked forms outside release mode.
    Function_Data_Structures_SetGridAccessors(!flag);
    for (int i = 0; i < g_CheckedListenerCount; ++i) g_CheckedListeners[i](flag);
}

bool Builtins_GetReleaseMode()
{
    return g_ReleaseMode;
}

// ---------------------------------------------------------------------------------------
// CSV files

int CSV_LoadToGrid(const char* fileName)
{
    if (fileName == nullptr) return -1;
    int32_t length = 0;
    uint8_t* data = LoadSave_ReadSaveFile(fileName, &length);
    if (data == nullptr) data = LoadSave_ReadBundleFile(fileName, &length);
    if (data == nullptr) return -1;
    const int grid = length > 0 ? CSV_TextToGrid(reinterpret_cast<const char*>(data), (size_t)length) : -1;
    MemoryManager_Free(data);
    return grid;
}
