// The table of the ten best scores, kept in the save area as "hiscore.dat", and its built-ins.
#pragma once

#include <cstdint>

constexpr int HIGHSCORE_PLACES = 10;

// Every name becomes "<nobody>" and every score 0; the changed flag stays as it was.
void Highscore_Clear();
// Reads "hiscore.dat" from the save area (start-up, after the built-ins are registered). A
// missing or damaged file leaves the table as it is (a file cut short keeps the entries read).
void Highscore_Load();
// Writes "hiscore.dat" when the table changed (shutdown); the changed flag is cleared.
void Highscore_Save();
// Inserts the score before the first lower one (equal scores stay ahead); nothing when it beats
// none of the ten.
void Highscore_Add(const char* name, int32_t score);
// Place 1 to 10: the name and the score; outside: "" and 0.
const char* Highscore_Name(int place);
int32_t Highscore_Value(int place);
bool Highscore_Changed();

// Text drawing used by draw_highscore (the font layer installs it); without it nothing draws.
struct HighscoreTextHooks {
    void (*draw)(float x, float y, const char* text);  // default separation, no wrap
    float (*width)(const char* text);                 // width in the current font
};
void Highscore_SetTextHooks(const HighscoreTextHooks* hooks);

// Registers highscore_clear, highscore_add, highscore_value, highscore_name, draw_highscore.
void Function_Highscore_Register();
