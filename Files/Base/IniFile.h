// Ini files: sections of key-value entries read from text, looked up, changed and written back
// whole into the save area. Comments ("#", ";") are dropped; values are written in quotes; new
// and loaded items come first, so a file read and written lists its items in reverse order.
//
// Every text the writer produces reads back as written: a value holding a double quote is
// written between single quotes, and texts the format cannot carry (a value with both quote
// characters or a line break, a key with "=" or edge blanks, a section name with "]") are
// refused by SetValue.
#pragma once

#include <cstdint>

// One key and its value (owned texts).
struct IniEntry {
    IniEntry* next;  // older entry of the section
    char* key;       // owned text
    char* value;     // owned text, never null
};

// One section and its entries, newest first.
struct IniSection {
    IniSection* next;   // older section
    IniEntry* entries;  // newest entry first
    char* name;         // owned text
};

class IniFile {
public:
    // An ini named name (null: nameless, never written); with load set, parsed from the file
    // (the save-area copy when there is one, else the program-folder copy; none gives an empty
    // ini).
    IniFile(const char* name, bool load);
    ~IniFile();
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    // Frees everything and forgets the name.
    void Clear();
    // Parses a copy of text into the ini (sections already held stay).
    bool LoadFromString(const char* text);
    // Parses the held text (loading it by name first when none is held); false when there is
    // nothing to parse.
    bool Parse();

    IniSection* FindSection(const char* section) const;
    IniEntry* FindKey(const char* section, const char* key) const;
    // Sets a value (null stores the empty text), stored as given. False when the section or key
    // is missing. The section "SYSTEM_COMMAND" stores nothing; its key "INI_FILE_FLUSH" with the
    // value "NOW" writes the ini at once.
    bool SetValue(const char* section, const char* key, const char* value);
    bool DeleteKey(const char* section, const char* key);
    bool DeleteSection(const char* section);
    // The whole ini in written form (a new memory-manager text the caller frees with
    // MemoryManager_Free); written first into the save area when it is dirty and named.
    char* Serialize();
    // Frees all sections, the name and any held text.
    void Free();

    const char* Name() const { return m_name; }
    bool IsDirty() const { return m_dirty != 0; }
    IniSection* Sections() const { return m_sections; }

private:
    void SkipBlanks();
    IniSection* ReadSection();
    int ReadEntry(IniEntry** entry);

    char* m_name = nullptr;            // owned file name, null for an ini from a string
    int32_t m_length = 0;              // length of the text being parsed
    IniSection* m_sections = nullptr;  // newest first
    int32_t m_position = 0;            // parser position
    int32_t m_line = 0;                // line ends crossed by the parser
    char* m_text = nullptr;            // text being parsed (owned)
    int32_t m_dirty = 0;               // 1 after a change, 0 after a write
};
