// Games and damaged files shared by the start-up tests.
#pragma once

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/DataFileWriter.h"

namespace startup_test {

// A small game: header of the given version, one object, one room with two instances.
inline void AddBaseGame(datafile::DataFileWriter& w, uint8_t version = 15, int roomSpeed = 60, int32_t major = 1)
{
    // Object index 0 and room index 0 used below refer to the single object and single room added
    // here, so a caller that adds more of either must keep these two first.
    datafile::HeaderSpec h;
    h.version = version;
    h.major = major;
    h.gameName = "StartupTest";
    h.roomOrder = {0};
    w.Header(h);
    datafile::ObjectSpec o;
    o.name = "objTest";
    w.Objects({o});
    datafile::RoomSpec r;
    r.name = "rmTest";
    r.speed = roomSpeed;
    r.instances = {{.x = 10, .y = 20, .objectIndex = 0, .id = 100001}, {.x = 30, .y = 40, .objectIndex = 0, .id = 100002}};
    w.Rooms({r});
}

inline std::vector<uint8_t> BaseGameBytes(uint8_t version = 15, int roomSpeed = 60, int32_t major = 1)
{
    datafile::DataFileWriter w;
    AddBaseGame(w, version, roomSpeed, major);
    return w.Build();
}

// Overwrites four bytes in place, in the machine's own byte order. The vector does not grow, so at
// + 4 must not exceed b.size().
inline void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }
inline uint32_t Get32(const std::vector<uint8_t>& b, size_t at)
{
    uint32_t v;
    std::memcpy(&v, &b[at], 4);
    return v;
}

// Offset of the body of the first chunk with the tag, or 0.
inline size_t FindChunk(const std::vector<uint8_t>& b, const char* tag)
{
    // The first eight bytes are the FORM tag and the file's size field, so the first chunk header
    // starts at 8.
    size_t pos = 8;
    while (pos + 8 <= b.size()) {
        uint32_t size = Get32(b, pos + 4);
        // The smallest result is 16, which is why 0 can stand for "not found".
        if (std::memcmp(&b[pos], tag, 4) == 0) return pos + 8;
        // The stored size leaves out the chunk's own eight header bytes. A chunk at 8 with size
        // 100 is followed by one at 8 + 8 + 100 = 116.
        pos += 8 + size;
    }
    return 0;
}

struct DamagedFile {
    const char* name;             // what is damaged
    std::vector<uint8_t> bytes;   // the file
    // Searched for as a substring of GameData_Error(), so it may be a chunk tag or a piece of the
    // message.
    const char* mentions;         // text the error names (the chunk)
    bool secondPass = false;      // refused by the second pass: the load fails, the run goes on
};

inline std::vector<DamagedFile> DamagedFiles()
{
    std::vector<DamagedFile> out;
    // Each case damages its own fresh copy, so one file carries one kind of damage.
    auto base = [] { return BaseGameBytes(); };

    { auto b = base(); Put32(b, 4, Get32(b, 4) + 1); out.push_back({"form_size_one_byte_more", b, "Error attempting to load wad file with unexpected size"}); }
    { auto b = base(); Put32(b, 4, Get32(b, 4) - 1); out.push_back({"form_size_one_byte_less", b, "Error attempting to load wad file with unexpected size"}); }
    { auto b = base(); b.resize(b.size() - 40); Put32(b, 4, static_cast<uint32_t>(b.size() - 8));
      // The FORM size was rewritten to match the shortened file. Otherwise the size check would
      // refuse it first and the chunk that overruns would not be what is tested.
      out.push_back({"truncated_last_chunk", b, "runs past the end"}); }
    { auto b = base(); b.resize(20); out.push_back({"truncated_header", b, "FORM"}); }
    out.push_back({"empty_file", {}, "FORM"});
    { std::vector<uint8_t> b(64, 'x'); out.push_back({"not_a_form_file", b, "FORM"}); }
    { auto b = base(); size_t s = FindChunk(b, "STRG"); Put32(b, s, 0x40000000); out.push_back({"string_count_too_large", b, "STRG"}); }
    { auto b = base(); size_t s = FindChunk(b, "STRG"); Put32(b, s + 4, 0xFFFFFF00u); out.push_back({"string_offset_outside", b, "STRG"}); }
    { datafile::DataFileWriter w; w.Chunk("GEN8").U8(1).U8(15).Zeros(18);
      // The header body is 1 + 1 + 18 = 20 bytes, while a version 15 header keeps its room order
      // at byte 128.
      datafile::RoomSpec r; w.Rooms({r}); out.push_back({"header_too_short", w.Build(), "GEN8"}); }
    { datafile::DataFileWriter w; datafile::RoomSpec r; w.Rooms({r}); out.push_back({"no_header", w.Build(), "GEN8"}); }
    { auto b = base(); size_t s = FindChunk(b, "ROOM"); Put32(b, s + 4, static_cast<uint32_t>(b.size() + 100));
      out.push_back({"room_entry_outside", b, "ROOM", true}); }
    { auto b = base(); size_t s = FindChunk(b, "OBJT"); Put32(b, s + 4, static_cast<uint32_t>(b.size() - 8));
      // Offsets in the list count from the start of the file. This one lies inside the file but
      // leaves only 8 bytes for the object, so checking the start alone would not catch it.
      out.push_back({"object_entry_outside", b, "OBJT", true}); }
    { datafile::DataFileWriter w; AddBaseGame(w);
      datafile::CodeSpec c; c.name = "code0"; c.words = {0x40020000u | (0xD9u << 24), 0};
      c.varRefs = {{0, "v", 0}}; w.AddCode(c);
      // The first variable entry begins 12 bytes into the chunk. Its field at +16 is the reference
      // offset damaged here, and the one at +12 is the reference count damaged in the next case.
      auto b = w.Build(); size_t s = FindChunk(b, "VARI"); Put32(b, s + 12 + 16, static_cast<uint32_t>(b.size()));
      out.push_back({"variable_reference_outside", b, "VARI"}); }
    { datafile::DataFileWriter w; AddBaseGame(w);
      datafile::CodeSpec c; c.name = "code0"; c.words = {0x40020000u | (0xD9u << 24), 0};
      c.varRefs = {{0, "v", 0}}; w.AddCode(c);
      auto b = w.Build(); size_t s = FindChunk(b, "VARI"); Put32(b, s + 12 + 12, 0xFFFFFFF0u);
      out.push_back({"variable_reference_count_too_large", b, "more than the code holds"}); }
    { datafile::DataFileWriter w; AddBaseGame(w);
      datafile::CodeSpec c; c.name = "code0"; c.words = {0x40020000u | (0xD9u << 24), 0}; w.AddCode(c);
      // The entry starts two bytes before the end of the file, too few even for one 32-bit field.
      auto b = w.Build(); size_t s = FindChunk(b, "CODE"); Put32(b, s + 4, static_cast<uint32_t>(b.size() - 2));
      out.push_back({"code_entry_outside", b, "CODE", true}); }
    { datafile::DataFileWriter w; AddBaseGame(w);
      datafile::TextureSpec t; t.blob = {1, 2, 3, 4}; w.Textures({t});
      // The word at s + 4 is the file offset of the first texture entry, and the blob offset is 8
      // bytes into that entry. It is moved to 1 GiB, far past the end.
      auto b = w.Build(); size_t s = FindChunk(b, "TXTR"); Put32(b, Get32(b, s + 4) + 8, 1u << 30);
      out.push_back({"texture_blob_outside", b, "TXTR", true}); }
    { datafile::DataFileWriter w; AddBaseGame(w);
      // The count claims 1000 languages while the data holds one.
      datafile::LangSpec l; l.entryIds = {"a"}; l.languages = {{"English", "en", {"A"}}}; l.languageCount = 1000;
      w.Language(l); out.push_back({"language_count_too_large", w.Build(), "LANG", true}); }
    return out;
}

}  // namespace startup_test
