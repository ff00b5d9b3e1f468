// Input recording and playback: the raw frame file of "-record" / "-playback" (the frame copy
// of the input state, one fixed-size record per frame) and the script-driven recorder, which
// records chosen parts of the frame copy into a zlib-compressed file with the random
// generator's state and plays such a file back over the live input.
#pragma once

#include <cstdint>
#include <string>

constexpr int INPUT_RAW_RECORD_SIZE = 5146;
constexpr int32_t INPUT_RECORDING_VERSION = 20817;

// ---- the raw frame file ----
// Opens the file the command line named (playback wins over recording); nothing otherwise.
void InputRaw_Open();
void InputRaw_Close();
// The command line asked for playback (window input is then never consulted).
bool InputRaw_IsPlaying();
// Reads the next record into the frame copy (nothing at the end of the file).
void InputRaw_ReadFrame();
// Appends the frame copy when recording.
void InputRaw_WriteFrame();
// The frame copy as one record, and a record into the frame copy.
void InputRaw_EncodeFrame(uint8_t* record);
void InputRaw_DecodeFrame(const uint8_t* record);

// ---- the script-driven recorder ----
// Flag bits of a recording: mouse device 0, all ten mouse devices, keyboard.
constexpr int32_t INPUT_RECORD_MOUSE0 = 1, INPUT_RECORD_MOUSE_ALL = 2, INPUT_RECORD_KEYBOARD = 4;

struct InputRecorder {
    std::string text;            // the text field of the last loaded recording
    int32_t headerValue = 0;
    int32_t recordBuffer = -1;   // buffer index of the recording, -1 when none
    int32_t playBuffer = -1;     // buffer index of the loaded recording, -1 when none
    int32_t frameCount = 0;
    int32_t frameCountPosition = 0;
    int32_t playSize = 0;
    int32_t flags = 0;
    bool playing = false;
    bool recording = false;

    void StartRecording(int32_t recordFlags);
    void RecordFrame();
    void Save(const char* fileName);
    void StartPlayback();
    void PlayFrame();
};
extern InputRecorder g_InputRecorder;

// Loads a recording (program folder first, then the save area) as the play buffer and restores
// the random generator from it; false, with a message, when the file is missing or damaged.
bool InputPlayback_Load(InputRecorder& recorder, const char* fileName);
// After the live update: record a frame, or play one.
void InputRecorder_Frame();
// Frees the recorder's buffers (end of the run).
void InputRecorder_Reset();
