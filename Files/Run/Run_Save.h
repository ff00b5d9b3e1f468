// Game save and load: the save image (header, globals, cameras, the room table with the rooms'
// settings, views and instances, and the input-playback state), game_save / game_save_buffer,
// the load queue, and the restore run at the start of a frame.
//
// A queued image is read and checked whole before anything changes: the marker, every count
// (bounded by the bytes left), every text and value. A damaged or unsupported image is reported
// on the debug console and leaves the game exactly as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class IBuffer;

constexpr int32_t SAVEGAME_MARKER = 852;

// The game state behind the header's global built-in variables.
struct SaveGameHeaderState {
    int32_t gameId = 0;
    int32_t transitionKind = 0;
    int32_t score = 0;
    int32_t showScore = 0;
    int32_t scoreShownSet = 0;
    std::string captionScore = "Score: ";
    int32_t lives = -1;
    int32_t showLives = 0;
    std::string captionLives = "Lives: ";
    double health = 100.0;
    int32_t showHealth = 0;
    std::string captionHealth = "Health: ";
    int32_t cursorSprite = -1;
    int32_t cursorImage = 0;
    int32_t drawEventsEnabled = 1;
};
extern SaveGameHeaderState g_SaveGameState;

// The header's state from the running game (game id, score, lives, health, captions, ...), and
// back into it after a load.
void SaveGame_CaptureHeader();
void SaveGame_ApplyHeader();
// The file named by the last game_load (the pending room code -300 loads it again).
const std::string& LoadGame_LastFileName();
// Writes the image at the buffer's position.
void SaveGame_WriteImage(IBuffer* buffer);
// game_save: the image into the save-area file of the name; false when it could not be written.
bool SaveGameImage(const char* name);
// game_save_buffer: false when the index names no buffer.
bool SaveGame_ToBuffer(int bufferIndex);
// game_load: reads the file (save area, else bundle) and queues it.
void LoadGame_FromFile(const char* name);
// game_load_buffer: queues the buffer; false when none was queued.
bool LoadGame_FromBuffer(int bufferIndex);
// Start of a frame: restores a queued image. True when an image was restored.
bool SaveGame_ProcessQueued();
// Checks and restores an image held in memory (the queue's last step; tests).
bool SaveGame_Restore(const uint8_t* data, size_t length);
// True while a load is queued.
bool SaveGame_LoadQueued();
