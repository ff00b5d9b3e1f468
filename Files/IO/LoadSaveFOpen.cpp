// The open-file layer over whole-file reads and writes.
#include "Files/IO/LoadSaveFOpen.h"

#include <cstdlib>
#include <cstring>

#include "Files/IO/LoadSave.h"
#include "Platform/MemoryManager.h"

// A load and a pending save are separate: "r" only loads, "w" only saves, "r+" and "a" do both.
// The object comes from whichever step applies first, so "r+" or "a" on a name found nowhere still
// gives an empty file that is saved on close.
LoadSaveFile* LoadSave_fopen(const char* name, const char* mode) {
    if (!name || !mode) return nullptr;
    bool text = std::strchr(mode, 't') != nullptr;
    bool read = std::strchr(mode, 'r') != nullptr;
    bool append = std::strchr(mode, 'a') != nullptr;
    bool write = std::strchr(mode, 'w') != nullptr || append || std::strchr(mode, '+') != nullptr;

    LoadSaveFile* file = nullptr;
    if (read || append) {
        int32_t length = 0;
        uint8_t* data = LoadSave_ReadBundleFile(name, &length);
        // The save area is tried only when the program folder gave nothing. Wherever the bytes
        // came from, closing a writable file saves through the writing rule.
        if (!data) data = LoadSave_ReadSaveFile(name, &length);
        if (data) {
            file = new LoadSaveFile;
            // The length goes through uint32_t so that sizes from 2 GiB up don't turn negative:
            // 3,000,000,000 bytes arrive as -1,294,967,296 and convert back here.
            file->buffer.assign(reinterpret_cast<const char*>(data), (size_t)(uint32_t)length);
            MemoryManager_Free(data);
            // The mark stays in the buffer and only the position moves, so the file size and a
            // later save still include its three bytes.
            if (text && file->buffer.size() >= 3 && (uint8_t)file->buffer[0] == 0xEF &&
                (uint8_t)file->buffer[1] == 0xBB && (uint8_t)file->buffer[2] == 0xBF)
                file->position = 3;
        }
    }
    if (write) {
        if (file && append) file->position = (int64_t)file->buffer.size();
        if (!file) file = new LoadSaveFile;
        // The copy is needed because the save happens at close, when the caller's text may be
        // gone.
        file->name = MemoryManager_StrDup(name);
        file->writeBack = 1;
    }
    if (!file) return nullptr;
    file->isText = text ? 1 : 0;
    return file;
}

// writeBack stays 0 and name stays null, which makes LoadSave_fclose skip the save and only free
// the object.
LoadSaveFile* LoadSave_fopenMemory(const char* data, size_t length) {
    LoadSaveFile* file = new LoadSaveFile;
    if (data && length) file->buffer.assign(data, length);
    return file;
}

bool LoadSave_fclose(LoadSaveFile* file) {
    if (!file) return false;
    bool ok = true;
    if (file->writeBack && file->name)
        ok = LoadSave_WriteSaveFile(file->name, file->buffer.data(), file->buffer.size());
    // Freed even when the save failed, so the caller can't retry with the same pointer.
    MemoryManager_Free(file->name);
    delete file;
    return ok;
}

size_t LoadSave_fread(void* destination, size_t size, size_t count, LoadSaveFile* file) {
    if (!file || !destination || size == 0 || count == 0) return 0;
    int64_t end = (int64_t)file->buffer.size();
    if (file->position >= end) return 0;
    size_t want = size * count;
    // A product that overflows becomes the largest request, which the next lines cut to what is
    // left. With 25 bytes left, size 4 and count 10 copy 25 bytes and return 25, not a count of
    // items.
    if (count != 0 && want / count != size) want = SIZE_MAX;
    size_t have = (size_t)(end - file->position);
    size_t n = want < have ? want : have;
    std::memcpy(destination, file->buffer.data() + file->position, n);
    file->position += (int64_t)n;
    return n;
}

size_t LoadSave_fwrite(const void* source, size_t size, size_t count, LoadSaveFile* file) {
    if (!file || !source || size == 0 || count == 0) return 0;
    size_t n = size * count;
    // Unlike a read, an overflowing write is refused whole, before the buffer changes.
    if (n / count != size) return 0;
    // Files stay below 2 GiB: a write far past the end would zero-fill gigabytes.
    if (file->position < 0 || (uint64_t)file->position + n > 0x7FFFFFFFull) return 0;
    size_t at = (size_t)file->position;
    // Only a write past the end grows the file: 4 bytes at position 15 of a 10-byte file make it
    // 19 bytes, with zeros at 10 to 14.
    if (at + n > file->buffer.size()) file->buffer.resize(at + n, '\0');
    std::memcpy(file->buffer.data() + at, source, n);
    file->position += (int64_t)n;
    return n;
}

int64_t LoadSave_fseek(LoadSaveFile* file, int64_t offset, int origin) {
    if (!file) return 0;
    int64_t base;
    switch (origin) {
    case 0: base = 0; break;
    case 1: base = file->position; break;
    case 2: base = (int64_t)file->buffer.size(); break;
    default: return file->position;
    }
    int64_t p = base + offset;
    file->position = p < 0 ? 0 : p;
    return file->position;
}

int64_t LoadSave_ftell(const LoadSaveFile* file) { return file ? file->position : 0; }
int64_t LoadSave_fsize(const LoadSaveFile* file) { return file ? (int64_t)file->buffer.size() : 0; }

int LoadSave_fgetc(LoadSaveFile* file) {
    if (!file) return 0xFF;
    // The position moves before the range test, so repeated calls at the end keep advancing it. A
    // stored 0xFF byte looks the same as the end; LoadSave_feof tells them apart.
    int64_t p = file->position++;
    if (p < 0 || p >= (int64_t)file->buffer.size()) return 0xFF;
    return (uint8_t)file->buffer[(size_t)p];
}

size_t LoadSave_fputs(LoadSaveFile* file, const char* text) {
    if (!file || !text) return 0;
    std::string out;
    out.reserve(std::strlen(text) + 16);
    for (const char* p = text; *p; ++p) {
        // The test for the start of the text keeps p[-1] inside it. "a\nb\r\n" is written as
        // "a\r\nb\r\n", 6 bytes, and that is the count returned.
        if (*p == '\n' && (p == text || p[-1] != '\r')) out += '\r';
        out += *p;
    }
    return LoadSave_fwrite(out.data(), 1, out.size(), file);
}

double LoadSave_fscanReal(LoadSaveFile* file) {
    if (!file) return 0.0;
    int64_t end = (int64_t)file->buffer.size();
    if (file->position < 0) file->position = 0;
    while (file->position < end) {
        char c = file->buffer[(size_t)file->position];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') ++file->position;
        else break;
    }
    if (file->position >= end) return 0.0;
    // The storage ends in a zero byte, so strtod stops at the end of the file.
    const char* start = file->buffer.c_str() + file->position;
    char* stop = nullptr;
    double value = std::strtod(start, &stop);
    // Without a number strtod leaves stop at start, so only the white space is consumed. "
    // 12.5abc" gives 12.5 and leaves the position at 6, on the 'a'.
    file->position += (int64_t)(stop - start);
    return value;
}

// A null file counts as ended, which also lets LoadSave_feoln index the buffer without a check of
// its own.
bool LoadSave_feof(const LoadSaveFile* file) { return !file || file->position >= (int64_t)file->buffer.size(); }

bool LoadSave_feoln(const LoadSaveFile* file) {
    if (LoadSave_feof(file)) return true;
    char c = file->buffer[(size_t)file->position];
    return c == '\r' || c == '\n';
}
