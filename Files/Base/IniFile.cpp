// Ini files: parsing, lookups, changes and the written form.
#include "Files/Base/IniFile.h"

#include <cstring>

#include "Files/IO/LoadSave.h"
#include "Platform/MemoryManager.h"

namespace {

// Parses ini text into linked lists of sections and entries, edits them, and writes them back as
// one text. Parse reads the held text, or loads it by name, and has ReadSection and ReadEntry move
// m_position forward in turns; both lists grow at the head, so lookups meet the newest item first.
// The lookups and edits work on those lists alone, and Serialize saves only when m_dirty is set
// and the ini has a name. Texts come from the memory manager and nodes from new, so each must be
// released its own way.
char* Dup(const char* text, size_t length) {
    char* copy = static_cast<char*>(MemoryManager_Alloc(length + 1, __FILE__, __LINE__, false));
    if (length) std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

// Null becomes an owned empty text, so callers that treat null as a separate case, as the
// constructor does for the name, test before calling.
char* Dup(const char* text) { return Dup(text ? text : "", text ? std::strlen(text) : 0); }

// Line ends count as blanks here, so skipping blanks can cross lines; ReadEntry watches m_line to
// notice that.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsComment(char c) { return c == '#' || c == ';'; }

void FreeEntry(IniEntry* e) {
    MemoryManager_Free(e->key);
    MemoryManager_Free(e->value);
    delete e;
}

// The next pointer is read before each entry is freed, as the node is gone afterwards. The section
// must already be unlinked.
void FreeSection(IniSection* s) {
    for (IniEntry* e = s->entries; e;) {
        IniEntry* next = e->next;
        FreeEntry(e);
        e = next;
    }
    MemoryManager_Free(s->name);
    delete s;
}

}  // namespace

// The result of Parse is ignored, so a file that can't be read leaves an ini with no sections.
// Without a name, load has no effect.
IniFile::IniFile(const char* name, bool load) {
    m_name = name ? Dup(name) : nullptr;
    if (load && m_name) Parse();
}

IniFile::~IniFile() { Free(); }

// Resets the pointers along with freeing, so a later Free, such as the destructor's after Clear,
// finds nothing left. Unsaved changes are dropped, not written.
void IniFile::Free() {
    for (IniSection* s = m_sections; s;) {
        IniSection* next = s->next;
        FreeSection(s);
        s = next;
    }
    m_sections = nullptr;
    MemoryManager_Free(m_name);
    m_name = nullptr;
    MemoryManager_Free(m_text);
    m_text = nullptr;
    m_length = 0;
    m_dirty = 0;
}

void IniFile::Clear() { Free(); }

// Because m_text is set before Parse runs, the text is parsed even when the ini has a name, and no
// file is opened. Null counts as empty text and adds nothing.
bool IniFile::LoadFromString(const char* text) {
    MemoryManager_Free(m_text);
    size_t length = text ? std::strlen(text) : 0;
    m_text = Dup(text ? text : "", length);
    m_length = (int32_t)length;
    return Parse();
}

// Stops at the first character that is neither blank nor part of a comment, or at the end. A
// comment runs to the end of its line.
void IniFile::SkipBlanks() {
    while (m_position < m_length) {
        char c = m_text[m_position];
        if (IsBlank(c)) {
            if (c == '\n') ++m_line;
            ++m_position;
        } else if (IsComment(c)) {
            while (m_position < m_length && m_text[m_position] != '\r' && m_text[m_position] != '\n')
                ++m_position;
            if (m_position < m_length) {
                ++m_line;
                ++m_position;
            }
        } else {
            break;
        }
    }
}

// Text before the next "[" is passed over. Blanks and comments go first, so a "[" inside a leading
// comment isn't taken for a header.
IniSection* IniFile::ReadSection() {
    SkipBlanks();
    while (m_position < m_length && m_text[m_position] != '[') ++m_position;
    if (m_position >= m_length) return nullptr;
    int32_t start = m_position + 1;
    int32_t end = start;
    while (end < m_length && m_text[end] != ']') ++end;
    // A header without "]" ends the parse: the position goes to the end and Parse keeps what it
    // has read so far.
    if (end >= m_length) {
        m_position = m_length;
        return nullptr;
    }
    IniSection* s = new IniSection{nullptr, nullptr, Dup(m_text + start, (size_t)(end - start))};
    m_position = end + 1;
    return s;
}

// 0: no entry here (end, or a section header follows); 1: an entry was read or dropped.
int IniFile::ReadEntry(IniEntry** entry) {
    *entry = nullptr;
    SkipBlanks();
    if (m_position >= m_length || m_text[m_position] == '[') return 0;
    // The search is bounded by the remaining length, not by a terminator. Without any "=" left
    // there can be no more entries, so the rest is skipped.
    const char* eq = static_cast<const char*>(std::memchr(m_text + m_position, '=', (size_t)(m_length - m_position)));
    if (!eq) {
        m_position = m_length;
        return 0;
    }
    int32_t keyStart = m_position;
    int32_t keyEnd = (int32_t)(eq - m_text);
    while (keyEnd > keyStart && (IsBlank(m_text[keyEnd - 1]) || IsComment(m_text[keyEnd - 1]))) --keyEnd;
    // Moving past "=" before the value is looked at means each return of 1 has made progress,
    // which keeps the loop in Parse from standing still.
    m_position = (int32_t)(eq - m_text) + 1;

    // Blanks after "=": a line end crossed, a comment or the end means the value is empty.
    int32_t line = m_line;
    while (m_position < m_length && IsBlank(m_text[m_position])) {
        if (m_text[m_position] == '\n') ++m_line;
        ++m_position;
    }
    // The entry stays null while 1 is returned, so Parse drops a key with an empty value and
    // carries on. The position then rests on whatever follows, such as the next line's key.
    if (m_line != line || m_position >= m_length || IsComment(m_text[m_position])) return 1;

    int32_t valueStart, valueEnd;
    char c = m_text[m_position];
    // A quoted value may hold "#", ";" and edge blanks. It ends at the same quote character or at
    // the line end, and the rest of the line after the closing quote is ignored.
    if (c == '"' || c == '\'') {
        valueStart = ++m_position;
        while (m_position < m_length && m_text[m_position] != c && m_text[m_position] != '\r' &&
               m_text[m_position] != '\n')
            ++m_position;
        valueEnd = m_position;
        if (m_position < m_length && m_text[m_position] == c) {
            ++m_position;
            while (m_position < m_length && m_text[m_position] != '\r' && m_text[m_position] != '\n') ++m_position;
        }
    } else {
        // For "speed = 12 ; fast" the value starts at index 8 and stops at the ";" at 11; trimming
        // the blank at 10 leaves "12", and the key is trimmed to "speed".
        valueStart = m_position;
        while (m_position < m_length && m_text[m_position] != '\r' && m_text[m_position] != '\n' &&
               !IsComment(m_text[m_position]))
            ++m_position;
        valueEnd = m_position;
        while (valueEnd > valueStart && (m_text[valueEnd - 1] == ' ' || m_text[valueEnd - 1] == '\t')) --valueEnd;
    }
    *entry = new IniEntry{nullptr, Dup(m_text + keyStart, (size_t)(keyEnd - keyStart)),
                          Dup(m_text + valueStart, (size_t)(valueEnd - valueStart))};
    return 1;
}

bool IniFile::Parse() {
    // Text already held, as set by LoadFromString, wins over the file. A nameless ini without text
    // has nothing to parse.
    if (!m_text) {
        if (!m_name) return false;
        int32_t length = 0;
        uint8_t* data = nullptr;
        if (LoadSave_SaveFileExists(m_name)) data = LoadSave_ReadSaveFile(m_name, &length);
        else data = LoadSave_ReadBundleFile(m_name, &length);
        if (!data) return false;
        m_text = reinterpret_cast<char*>(data);
        m_length = length;
    }
    m_position = 0;
    m_line = 0;
    // Steps over a UTF-8 byte order mark; otherwise a comment opening the file would not start
    // with "#" or ";" and ReadSection could take a "[" inside it for a header.
    if (m_length >= 3 && (uint8_t)m_text[0] == 0xEF && (uint8_t)m_text[1] == 0xBB && (uint8_t)m_text[2] == 0xBF)
        m_position = 3;

    // Entries ahead of the first section header have no section to join and are dropped.
    IniSection* current = ReadSection();
    if (current) {
        current->next = m_sections;
        m_sections = current;
        while (m_position < m_length) {
            IniEntry* entry = nullptr;
            if (ReadEntry(&entry)) {
                if (entry) {
                    // Adding at the head makes the last of several equal keys the one FindKey
                    // returns.
                    entry->next = current->entries;
                    current->entries = entry;
                }
                continue;
            }
            if (m_position < m_length && m_text[m_position] == '[') {
                current = ReadSection();
                if (!current) break;
                current->next = m_sections;
                m_sections = current;
                continue;
            }
            break;
        }
    }
    // The text is released once parsed, so another Parse on a named ini loads the file again and
    // puts its sections in front of those held.
    MemoryManager_Free(m_text);
    m_text = nullptr;
    m_length = 0;
    return true;
}

IniSection* IniFile::FindSection(const char* section) const {
    if (!section) return nullptr;
    for (IniSection* s = m_sections; s; s = s->next)
        if (std::strcmp(s->name, section) == 0) return s;
    return nullptr;
}

// Names are compared exactly, case included. When a section name occurs twice, only the newest
// section is searched.
IniEntry* IniFile::FindKey(const char* section, const char* key) const {
    IniSection* s = FindSection(section);
    if (!s || !key) return nullptr;
    for (IniEntry* e = s->entries; e; e = e->next)
        if (std::strcmp(e->key, key) == 0) return e;
    return nullptr;
}

bool IniFile::SetValue(const char* section, const char* key, const char* value) {
    if (!section || !key) return false;
    // Set before the command test, so a flush request makes Serialize write a named ini even when
    // nothing else has changed.
    m_dirty = 1;
    if (std::strcmp(section, "SYSTEM_COMMAND") == 0) {
        if (std::strcmp(key, "INI_FILE_FLUSH") == 0 && value && std::strcmp(value, "NOW") == 0)
            MemoryManager_Free(Serialize());
        return true;
    }
    IniSection* s = FindSection(section);
    if (!s) {
        s = new IniSection{m_sections, nullptr, Dup(section)};
        m_sections = s;
    }
    IniEntry* e = nullptr;
    for (IniEntry* i = s->entries; i; i = i->next)
        if (std::strcmp(i->key, key) == 0) {
            e = i;
            break;
        }
    if (!e) {
        e = new IniEntry{s->entries, Dup(key), nullptr};
        s->entries = e;
    }
    // The old text is freed before the new one is copied, so value must not point at the entry's
    // own current text.
    MemoryManager_Free(e->value);
    e->value = Dup(value ? value : "");
    return true;
}

bool IniFile::DeleteKey(const char* section, const char* key) {
    IniSection* s = FindSection(section);
    if (!s || !key) return false;
    // Walking the links rather than the nodes lets the first entry be unlinked like the others.
    // Only the newest of several equal keys goes, after which FindKey returns the next older one.
    for (IniEntry** link = &s->entries; *link; link = &(*link)->next) {
        if (std::strcmp((*link)->key, key) == 0) {
            IniEntry* e = *link;
            *link = e->next;
            FreeEntry(e);
            m_dirty = 1;
            return true;
        }
    }
    return false;
}

bool IniFile::DeleteSection(const char* section) {
    if (!section) return false;
    for (IniSection** link = &m_sections; *link; link = &(*link)->next) {
        if (std::strcmp((*link)->name, section) == 0) {
            IniSection* s = *link;
            *link = s->next;
            FreeSection(s);
            m_dirty = 1;
            return true;
        }
    }
    return false;
}

// Works in two passes, measuring and then filling, so the sizes counted here must match what put
// writes.
char* IniFile::Serialize() {
    size_t length = 0;
    for (IniSection* s = m_sections; s; s = s->next) {
        // The 4 covers "[", "]" and the line end; an entry's 5 covers "=", two quotes and the line
        // end. Section "a" with k set to "12" gives 1 + 4 plus 1 + 2 + 5, 13 bytes in all.
        length += std::strlen(s->name) + 4;
        for (IniEntry* e = s->entries; e; e = e->next) length += std::strlen(e->key) + std::strlen(e->value) + 5;
    }
    char* text = static_cast<char*>(MemoryManager_Alloc(length + 1, __FILE__, __LINE__, false));
    char* p = text;
    auto put = [&p](const char* t, size_t n) {
        std::memcpy(p, t, n);
        p += n;
    };
    for (IniSection* s = m_sections; s; s = s->next) {
        put("[", 1);
        put(s->name, std::strlen(s->name));
        put("]\r\n", 3);
        for (IniEntry* e = s->entries; e; e = e->next) {
            put(e->key, std::strlen(e->key));
            put("=\"", 2);
            put(e->value, std::strlen(e->value));
            put("\"", 1);
            put("\r\n", 2);
        }
    }
    *p = '\0';
    // A nameless ini stays dirty, as nothing was written; a clean one just returns its text.
    if (m_dirty && m_name) {
        LoadSave_WriteSaveFile(m_name, text, length);
        m_dirty = 0;
    }
    return text;
}
