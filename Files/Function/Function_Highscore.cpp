// The highscore table, its file and its built-ins.
#include "Files/Function/Function_Highscore.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/IO/LoadSave.h"
#include "Platform/MemoryManager.h"

namespace {

// Keeps a ranked score table in memory, stores it as a small binary file and lets scripts change,
// read and draw it. Additions keep the table sorted from highest to lowest and set a changed flag,
// without which a save writes nothing. The file has an 8-byte header, the magic and the total
// size, followed by one record per place. Drawing goes through installed text hooks, so this code
// needs no font code of its own.
constexpr const char* FILE_NAME = "hiscore.dat";
constexpr uint32_t MAGIC = 0x43534948u;  // "HISC"
constexpr uint32_t MAX_NAME = 256;       // longer stated names end the reading

struct Entry {
    std::string name = "<nobody>";  // player name (UTF-8)
    int32_t score = 0;              // points
};

Entry g_table[HIGHSCORE_PLACES];
bool g_changed = false;             // set by an addition, cleared by a load and a save
int32_t g_lastPlace = -1;           // index of the last addition
HighscoreTextHooks g_hooks{nullptr, nullptr};

// Writes the lowest byte first whatever the byte order of the machine; GetU32 reads it back the
// same way.
void PutU32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += (char)((v >> (8 * i)) & 0xFF);
}

uint32_t GetU32(const uint8_t* p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }

}  // namespace

void Highscore_Clear() {
    for (Entry& e : g_table) e = Entry();
}

// With scores 50, 30, 30, 10, adding 30 lands at index 3, since only 10 is lower. In a cleared
// table a score of 0 or less is not inserted. The name must not point into the table, because the
// shift overwrites entries before the name is copied.
void Highscore_Add(const char* name, int32_t score) {
    int place = -1;
    for (int i = 0; i < HIGHSCORE_PLACES; ++i)
        if (g_table[i].score < score) {
            place = i;
            break;
        }
    if (place < 0) return;
    g_lastPlace = place;
    // Runs from the bottom up so that each entry is copied before it is overwritten; the last one
    // drops out.
    for (int i = HIGHSCORE_PLACES - 1; i > place; --i) g_table[i] = g_table[i - 1];
    g_table[place].name = name ? name : "";
    g_table[place].score = score;
    g_changed = true;
}

const char* Highscore_Name(int place) {
    return place >= 1 && place <= HIGHSCORE_PLACES ? g_table[place - 1].name.c_str() : "";
}

int32_t Highscore_Value(int place) { return place >= 1 && place <= HIGHSCORE_PLACES ? g_table[place - 1].score : 0; }

bool Highscore_Changed() { return g_changed; }

void Highscore_Save() {
    if (!g_changed) return;
    g_changed = false;
    std::string out;
    PutU32(out, MAGIC);
    // Holds the place of the total size, which is filled in at bytes 4 to 7 once all records are
    // written.
    PutU32(out, 0);
    for (const Entry& e : g_table) {
        uint32_t n = (uint32_t)e.name.size();
        PutU32(out, n);
        out += e.name;
        // Pads the name to a multiple of four. The length written before stays unpadded: "Alice"
        // states 5, gets 3 filler bytes, and its record takes 4 + 5 + 3 + 4 = 16 bytes.
        while (n % 4) {
            out += (char)0xF0;
            ++n;
        }
        PutU32(out, (uint32_t)(e.name.empty() ? 0 : e.score));
    }
    uint32_t total = (uint32_t)out.size();
    for (int i = 0; i < 4; ++i) out[4 + i] = (char)((total >> (8 * i)) & 0xFF);
    LoadSave_WriteSaveFile(FILE_NAME, out.data(), out.size());
}

void Highscore_Load() {
    g_changed = false;
    int32_t length = 0;
    uint8_t* data = LoadSave_ReadSaveFile(FILE_NAME, &length);
    if (!data) return;
    size_t size = (size_t)(uint32_t)length;
    // The stated size may be smaller than the file, in which case the bytes after it are ignored,
    // but never larger, as it bounds the reads below.
    if (size >= 8 && GetU32(data) == MAGIC && GetU32(data + 4) <= size) {
        size_t end = GetU32(data + 4);
        size_t pos = 8;
        for (Entry& e : g_table) {
            if (pos + 4 > end) break;
            uint32_t n = GetU32(data + pos);
            // Checked before the rounding, which would wrap for a length near the 32-bit limit.
            if (n > MAX_NAME) break;
            size_t padded = (n + 3u) & ~3u;
            if (pos + 4 + padded + 4 > end) break;
            std::string name((const char*)data + pos + 4, n);
            int32_t score = (int32_t)GetU32(data + pos + 4 + padded);
            pos += 4 + padded + 4;
            e.name = n ? name : std::string();
            e.score = score;
        }
    }
    MemoryManager_Free(data);
}

// The hooks are copied, so the caller's struct need not outlive the call; null removes them.
void Highscore_SetTextHooks(const HighscoreTextHooks* hooks) {
    g_hooks = hooks ? *hooks : HighscoreTextHooks{nullptr, nullptr};
}

static void F_HighscoreClear(RValue& result, CInstance*, CInstance*, int, RValue*) {
    RValue_AssignUndefined(&result);
    Highscore_Clear();
}

static void F_HighscoreAdd(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_AssignUndefined(&result);
    // The local copy keeps the text independent of the table while Highscore_Add shifts it.
    std::string name = Arg_GetString(argc, args, 0);
    Highscore_Add(name.c_str(), Arg_GetInt32(argc, args, 1));
}

static void F_HighscoreValue(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_FromReal(&result, (double)Highscore_Value(Arg_GetInt32(argc, args, 0)));
}

static void F_HighscoreName(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_AssignString(&result, Highscore_Name(Arg_GetInt32(argc, args, 0)));
}

// Names start at x1 and scores end at x2, which is why the width hook is needed too. From y1 = 10
// to y2 = 105 a row is 95 / 10 = 9 high, so the last starts at 91.
static void F_DrawHighscore(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_AssignUndefined(&result);
    int x1 = Arg_GetInt32(argc, args, 0), y1 = Arg_GetInt32(argc, args, 1);
    int x2 = Arg_GetInt32(argc, args, 2), y2 = Arg_GetInt32(argc, args, 3);
    if (!g_hooks.draw || !g_hooks.width) return;
    // The rows are measured in 64 bits: the corners are any two 32-bit integers.
    const int64_t row = (static_cast<int64_t>(y2) - y1) / HIGHSCORE_PLACES;
    for (int place = 1; place <= HIGHSCORE_PLACES; ++place) {
        float y = (float)(y1 + (place - 1) * row);
        g_hooks.draw((float)x1, y, Highscore_Name(place));
        char score[32];
        std::snprintf(score, sizeof score, "%d", Highscore_Value(place));
        g_hooks.draw((float)x2 - g_hooks.width(score), y, score);
    }
}

void Function_Highscore_Register() {
    Function_Add("highscore_clear", F_HighscoreClear, 0, true);
    Function_Add("highscore_add", F_HighscoreAdd, 2, true);
    Function_Add("highscore_value", F_HighscoreValue, 1, true);
    Function_Add("highscore_name", F_HighscoreName, 1, true);
    Function_Add("draw_highscore", F_DrawHighscore, 4, true);
}
