// Input recording and playback: the raw frame file and the script-driven recorder.
#include "Files/IO/InputRecorder.h"


#include <cstdio>
#include <cstring>
#include <vector>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Random.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/LoadSave.h"
#include "Files/Networking/AsyncEvent.h"
#include "Files/Runner/CommandLine.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

// Stores and replays g_InputStep in two separate ways. The raw file holds one fixed-size record
// per frame; InputRaw_Open picks recording or playback from the options, and the frame update then
// reads or writes a record. The recorder builds a versioned recording in a buffer: StartRecording
// writes the header, RecordFrame appends, and Save fills in the frame count and compresses the
// result. To replay, InputPlayback_Load must come before StartPlayback, after which PlayFrame
// overwrites the recorded parts of the frame until the buffer runs out.
InputRecorder g_InputRecorder;

namespace {

FILE* g_rawFile = nullptr;
bool g_rawRecord = false;
bool g_rawPlayback = false;

// Writes the low byte first whatever the host's byte order, so 0x01020304 becomes 04 03 02 01, and
// moves the caller's cursor on by 4.
void PutI32(uint8_t*& p, int32_t v)
{
    const uint32_t u = static_cast<uint32_t>(v);
    p[0] = static_cast<uint8_t>(u);
    p[1] = static_cast<uint8_t>(u >> 8);
    p[2] = static_cast<uint8_t>(u >> 16);
    p[3] = static_cast<uint8_t>(u >> 24);
    p += 4;
}

int32_t GetI32(const uint8_t*& p)
{
    // The top byte is widened to unsigned before the shift, because 0x80 or more shifted by 24
    // does not fit a signed int.
    const uint32_t u = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
    p += 4;
    return static_cast<int32_t>(u);
}

// No bounds are checked; the caller's record has to be large enough.
void PutBytes(uint8_t*& p, const uint8_t* src, size_t n)
{
    std::memcpy(p, src, n);
    p += n;
}

void GetBytes(const uint8_t*& p, uint8_t* dest, size_t n)
{
    std::memcpy(dest, p, n);
    p += n;
}

void PostPlaybackStopped()
{
    const int32_t map = DsMap_CreateEx(1, "type", 0.0, "ReplayPlaybackStopped");
    AsyncEvent_Post(map, 75);
}

// An id of -1 means no buffer. The lookup is repeated at each use and may give null, which callers
// test for. Both functions look in g_InputRecorder, so the recorder's methods depend on being used
// on that object.
IBuffer* RecordBuffer() { return g_InputRecorder.recordBuffer >= 0 ? Buffer_Get(g_InputRecorder.recordBuffer) : nullptr; }
IBuffer* PlayBuffer() { return g_InputRecorder.playBuffer >= 0 ? Buffer_Get(g_InputRecorder.playBuffer) : nullptr; }

// The all-devices flag takes precedence over the device 0 flag; with neither, a frame holds no
// mouse data.
int DeviceCount(int32_t flags)
{
    if (flags & INPUT_RECORD_MOUSE_ALL) return IO_MOUSE_DEVICES;
    return (flags & INPUT_RECORD_MOUSE0) ? 1 : 0;
}

// Resets the id along with the free, so calling it again does nothing and PlayBuffer cannot find
// the old buffer.
void FreePlayBuffer(InputRecorder& r)
{
    if (r.playBuffer >= 0) Buffer_Free(r.playBuffer);
    r.playBuffer = -1;
    r.playSize = 0;
}

}  // namespace

// ---- the raw frame file ----

void InputRaw_EncodeFrame(uint8_t* record)
{
    // The field order is the file format and must match InputRaw_DecodeFrame. The record takes
    // 5146 bytes, 4100 of them the keyboard string with its terminator. The mouseX and mouseY
    // arrays, anyKey and the touch flags are not stored.
    const InputState& f = g_InputStep;
    uint8_t* p = record;
    PutI32(p, f.lastChar);
    for (int i = 0; i <= IO_KEYBOARD_STRING_MAX; ++i) PutI32(p, static_cast<int32_t>(f.keyboardString[i]));
    PutI32(p, f.lastKey);
    PutI32(p, f.currentKey);
    PutBytes(p, f.keyHeld, IO_KEYS);
    // Released comes before pressed, here and for the buttons below, unlike the order in
    // InputState.
    PutBytes(p, f.keyReleased, IO_KEYS);
    PutBytes(p, f.keyPressed, IO_KEYS);
    for (int d = 0; d < IO_MOUSE_DEVICES; ++d) PutI32(p, f.lastButton[d]);
    for (int d = 0; d < IO_MOUSE_DEVICES; ++d) PutI32(p, f.currentButton[d]);
    PutBytes(p, f.held, sizeof f.held);
    PutBytes(p, f.released, sizeof f.released);
    PutBytes(p, f.pressed, sizeof f.pressed);
    PutBytes(p, f.wheelUp, sizeof f.wheelUp);
    PutBytes(p, f.wheelDown, sizeof f.wheelDown);
    PutI32(p, f.cursorX);
    PutI32(p, f.cursorY);
    PutI32(p, f.windowX);
    PutI32(p, f.windowY);
}

void InputRaw_DecodeFrame(const uint8_t* record)
{
    InputState& f = g_InputStep;
    const uint8_t* p = record;
    f.lastChar = GetI32(p);
    for (int i = 0; i <= IO_KEYBOARD_STRING_MAX; ++i) f.keyboardString[i] = static_cast<uint32_t>(GetI32(p));
    // A file's string without its terminator would be read past the array as keyboard_string.
    f.keyboardString[IO_KEYBOARD_STRING_MAX] = 0;
    f.lastKey = GetI32(p);
    f.currentKey = GetI32(p);
    GetBytes(p, f.keyHeld, IO_KEYS);
    GetBytes(p, f.keyReleased, IO_KEYS);
    GetBytes(p, f.keyPressed, IO_KEYS);
    for (int d = 0; d < IO_MOUSE_DEVICES; ++d) f.lastButton[d] = GetI32(p);
    for (int d = 0; d < IO_MOUSE_DEVICES; ++d) f.currentButton[d] = GetI32(p);
    GetBytes(p, f.held, sizeof f.held);
    GetBytes(p, f.released, sizeof f.released);
    GetBytes(p, f.pressed, sizeof f.pressed);
    GetBytes(p, f.wheelUp, sizeof f.wheelUp);
    GetBytes(p, f.wheelDown, sizeof f.wheelDown);
    f.cursorX = GetI32(p);
    f.cursorY = GetI32(p);
    f.windowX = GetI32(p);
    f.windowY = GetI32(p);
}

void InputRaw_Open()
{
    // Closes a file left from an earlier run and resets both modes before choosing again.
    InputRaw_Close();
    // Playback wins when both are requested, so the two modes are never on together.
    g_rawPlayback = g_Options.playbackInput && !g_Options.playbackFile.empty();
    g_rawRecord = !g_rawPlayback && g_Options.recordInput && !g_Options.recordFile.empty();
    if (g_rawPlayback) {
        const char* name = g_Options.playbackFile.c_str();
        // If the file cannot be opened, g_rawPlayback stays true: InputRaw_IsPlaying still keeps
        // live input out, and InputRaw_ReadFrame changes nothing.
        g_rawFile = std::fopen(name, "rb");
    } else if (g_rawRecord) {
        // This mode empties an existing file of the same name.
        g_rawFile = std::fopen(g_Options.recordFile.c_str(), "w+b");
    }
    // The buffering mode has to be set before the first read or write on the stream.
    if (g_rawFile) std::setvbuf(g_rawFile, nullptr, _IONBF, 0);
}

void InputRaw_Close()
{
    if (g_rawFile) std::fclose(g_rawFile);
    g_rawFile = nullptr;
    g_rawRecord = g_rawPlayback = false;
}

bool InputRaw_IsPlaying() { return g_rawPlayback; }

void InputRaw_ReadFrame()
{
    if (!g_rawFile || std::feof(g_rawFile)) return;
    // The fields are read straight over the frame copy: what a short last record does not hold
    // keeps its value.
    uint8_t record[INPUT_RAW_RECORD_SIZE];
    InputRaw_EncodeFrame(record);
    // At the end of the file the frame copy keeps its last state, so keys held in the final record
    // stay held, while the edges were already cleared by InputPlayback_Frame.
    if (std::fread(record, 1, sizeof record, g_rawFile) == 0) return;
    InputRaw_DecodeFrame(record);
}

void InputRaw_WriteFrame()
{
    if (!g_rawRecord || !g_rawFile) return;
    uint8_t record[INPUT_RAW_RECORD_SIZE];
    InputRaw_EncodeFrame(record);
    std::fwrite(record, 1, sizeof record, g_rawFile);
    // Flushed each frame, so a run that ends abruptly still leaves its earlier frames in the file.
    std::fflush(g_rawFile);
}

// ---- the script-driven recorder ----

void InputRecorder::StartRecording(int32_t recordFlags)
{
    if (playing) {
        DebugConsole_Printf("Input already playing back, can't record\n");
        return;
    }
    if (recording) {
        DebugConsole_Printf("Input already recording, can't record\n");
        return;
    }
    // A recording that Save could not write is still here, and it blocks a new one until it has
    // been saved or the recorder is reset.
    if (recordBuffer >= 0) {
        DebugConsole_Printf("Record buffer already set, can't record\n");
        return;
    }
    recordBuffer = Buffer_Create(1024, eBufferKind_Grow, 1);
    IBuffer* b = RecordBuffer();
    if (!b) {
        recordBuffer = -1;
        return;
    }
    recording = true;
    flags = recordFlags;
    frameCount = 0;
    // The random generator's state goes into the header so that a replay can draw the same numbers
    // as the recorded run.
    const RandomState* rs = Random_State();
    b->WriteS32(INPUT_RECORDING_VERSION);
    b->WriteU32(rs->seed);
    b->WriteU32(rs->index);
    for (uint32_t w : rs->words) b->WriteU32(w);
    b->WriteS32(headerValue);
    // The count is not known yet. Its position, 76 bytes in after nineteen 4-byte values, is kept
    // so that Save can overwrite the 0 written here.
    frameCountPosition = b->m_Position;
    b->WriteS32(0);
    b->WriteS32(flags);
    b->WriteString(text.c_str());
}

void InputRecorder::RecordFrame()
{
    if (!recording) {
        DebugConsole_Printf("Not recording, can't record frame\n");
        return;
    }
    IBuffer* b = RecordBuffer();
    if (!b) {
        DebugConsole_Printf("Unable to find RecordBuffer, can't record frame\n");
        return;
    }
    ++frameCount;
    const InputState& f = g_InputStep;
    const int devices = DeviceCount(flags);
    // Each device takes 21 values: four for position and buttons, 5 * 3 button flags and two wheel
    // flags. PlayFrame computes its frame size from the same number.
    for (int d = 0; d < devices; ++d) {
        b->WriteS32(f.mouseX[d]);
        b->WriteS32(f.mouseY[d]);
        b->WriteS32(f.lastButton[d]);
        b->WriteS32(f.currentButton[d]);
        for (int k = 0; k < IO_MOUSE_BUTTONS; ++k) {
            const int s = d * IO_MOUSE_BUTTONS + k;
            b->WriteS32(f.held[s]);
            b->WriteS32(f.released[s]);
            b->WriteS32(f.pressed[s]);
        }
        b->WriteS32(f.wheelUp[d]);
        b->WriteS32(f.wheelDown[d]);
    }
    // The keyboard part is 2 + 256 * 3 + 3 = 773 values, so a frame with one device and the
    // keyboard is 794 values or 3176 bytes.
    if (flags & INPUT_RECORD_KEYBOARD) {
        b->WriteS32(f.lastKey);
        b->WriteS32(f.currentKey);
        for (int k = 0; k < IO_KEYS; ++k) {
            b->WriteS32(f.keyHeld[k]);
            b->WriteS32(f.keyReleased[k]);
            b->WriteS32(f.keyPressed[k]);
        }
        b->WriteS32(f.anyKey[0]);
        b->WriteS32(f.anyKey[1]);
        b->WriteS32(f.anyKey[2]);
    }
}

void InputRecorder::Save(const char* fileName)
{
    // Recording ends even if the steps below fail; the buffer is then kept, so Save can be called
    // again.
    recording = false;
    IBuffer* b = RecordBuffer();
    if (!b) {
        DebugConsole_Printf("Unable to find RecordBuffer, can't save recording\n");
        return;
    }
    // Goes back to the placeholder in the header and puts in the final frame count before
    // compressing.
    b->Seek(0, frameCountPosition);
    b->WriteS32(frameCount);
    b->Seek(2, 0);
    int length = 0;
    uint8_t* bytes = b->Compress(0, b->m_UsedSize, &length);
    if (!bytes) {
        DebugConsole_Printf("Unable to Compress buffer\n");
        return;
    }
    const bool saved = LoadSave_WriteSaveFile(fileName, bytes, static_cast<size_t>(length));
    MemoryManager_Free(bytes);
    // Freeing the recording after a refused or failed write would lose it: it stays, as after
    // a failed compression, to be saved under another name.
    if (!saved) return;
    Buffer_Free(recordBuffer);
    recordBuffer = -1;
}

void InputRecorder::StartPlayback()
{
    if (playing) {
        DebugConsole_Printf("Input already playing back\n");
        return;
    }
    if (recording) {
        DebugConsole_Printf("Input already recording, can't playback\n");
        return;
    }
    // Does not check that a recording is loaded. Without one, PlayFrame prints its message each
    // frame and playing stays true.
    playing = true;
}

void InputRecorder::PlayFrame()
{
    if (recording) {
        DebugConsole_Printf("Recording, can't playback frame\n");
        return;
    }
    IBuffer* b = PlayBuffer();
    if (!b) {
        DebugConsole_Printf("Unable to find PlayBuffer, can't playback frame\n");
        return;
    }
    auto stop = [&] {
        DebugConsole_Printf("Ending playback as we have reached the end of the buffer %d\n", playSize);
        playing = false;
        PostPlaybackStopped();
    };
    // After the last whole frame the position equals playSize, so playback stops on the frame
    // after it. The margin of 16 bytes cannot cost a complete frame, because even a single device
    // takes 84.
    if (b->m_Position >= playSize - 16) {
        stop();
        return;
    }
    // A value past the end of a recording cut inside a frame reads as the buffer's past-end value.
    const int devices = DeviceCount(flags);
    // Must equal what RecordFrame writes for the same flags, or each later frame would be read
    // from the wrong place.
    const int words = devices * 21 + ((flags & INPUT_RECORD_KEYBOARD) ? 2 + IO_KEYS * 3 + 3 : 0);
    std::vector<int32_t> v(static_cast<size_t>(words));
    for (int32_t& x : v) b->ReadS32(&x);
    InputState& f = g_InputStep;
    size_t i = 0;
    // Live input is already in the frame copy. Only the parts named by the flags are replaced, so
    // with a keyboard-only recording the mouse stays live.
    for (int d = 0; d < devices; ++d) {
        f.mouseX[d] = v[i++];
        f.mouseY[d] = v[i++];
        f.lastButton[d] = v[i++];
        f.currentButton[d] = v[i++];
        for (int k = 0; k < IO_MOUSE_BUTTONS; ++k) {
            const int s = d * IO_MOUSE_BUTTONS + k;
            // Any nonzero value becomes 1, and the order held, released, pressed follows
            // RecordFrame.
            f.held[s] = v[i++] != 0;
            f.released[s] = v[i++] != 0;
            f.pressed[s] = v[i++] != 0;
        }
        f.wheelUp[d] = v[i++] != 0;
        f.wheelDown[d] = v[i++] != 0;
    }
    if (flags & INPUT_RECORD_KEYBOARD) {
        f.lastKey = v[i++];
        f.currentKey = v[i++];
        for (int k = 0; k < IO_KEYS; ++k) {
            f.keyHeld[k] = v[i++] != 0;
            f.keyReleased[k] = v[i++] != 0;
            f.keyPressed[k] = v[i++] != 0;
        }
        f.anyKey[0] = v[i++] != 0;
        f.anyKey[1] = v[i++] != 0;
        f.anyKey[2] = v[i++] != 0;
    }
}

bool InputPlayback_Load(InputRecorder& recorder, const char* fileName)
{
    const char* name = fileName ? fileName : "";
    int32_t length = 0;
    // The bundle is searched first, and the save area only when the bundle has no such file.
    uint8_t* bytes = LoadSave_ReadBundleFile(name, &length);
    if (!bytes) bytes = LoadSave_ReadSaveFile(name, &length);
    if (!bytes) {
        DebugConsole_Printf("Unable to load file unable to playback input %s\n", name);
        return false;
    }
    const int packed = Buffer_CreateFromData(bytes, length, true, eBufferKind_Fixed, 1);
    IBuffer* pb = packed >= 0 ? Buffer_Get(packed) : nullptr;
    int plainLength = 0;
    uint8_t* plain = pb ? pb->Decompress(&plainLength) : nullptr;
    // Once created, the buffer owns the bytes and frees them with itself; they are freed directly
    // only if creation failed.
    if (packed >= 0) Buffer_Free(packed);
    else MemoryManager_Free(bytes);
    // From here on the previous playback recording is gone, even if the new one turns out to be
    // unusable. A file that was not found leaves it in place.
    FreePlayBuffer(recorder);
    // Bytes that do not decompress make an empty recording, whose version reads as 0.
    if (!plain || plainLength <= 0) {
        MemoryManager_Free(plain);
        plain = nullptr;
        plainLength = 0;
    }
    if (plain) recorder.playBuffer = Buffer_CreateFromData(plain, plainLength, true, eBufferKind_Fixed, 1);
    IBuffer* b = PlayBuffer();
    if (plain && !b) recorder.playBuffer = -1;
    int32_t version = 0;
    if (b) b->ReadS32(&version);
    if (version != INPUT_RECORDING_VERSION) {
        DebugConsole_Printf("Version mismatch in input playback %d to %d \n", version, INPUT_RECORDING_VERSION);
        FreePlayBuffer(recorder);
        return false;
    }
    // A header cut short reads its missing values as the buffer's past-end value and its text as empty.
    int32_t header[18] = {};  // seed, generator index, 16 state words
    for (int32_t& x : header) b->ReadS32(&x);
    int32_t headerValue = 0, frames = 0, flags = 0;
    // Read only to move past it to the frame count; the value is not kept.
    b->ReadS32(&headerValue);
    b->ReadS32(&frames);
    b->ReadS32(&flags);
    char* text = b->ReadString();
    // The flags are kept as recorded: a frame holds the parts their low three bits name, and the
    // recorder takes any flags it is started with.
    RandomState rs;
    rs.seed = static_cast<uint32_t>(header[0]);
    rs.index = static_cast<uint32_t>(header[1]);
    for (int i = 0; i < 16; ++i) rs.words[i] = static_cast<uint32_t>(header[2 + i]);
    // The generator is restored at load and not in StartPlayback, so random numbers drawn between
    // the two calls move it on.
    Random_RestoreState(&rs);
    recorder.frameCount = frames;
    recorder.flags = flags;
    recorder.text = text ? text : "";
    MemoryManager_Free(text);
    // The read position now stands just after the text, where the first frame begins, and
    // PlayFrame continues from there. The end of playback is judged by this size and not by the
    // frame count.
    recorder.playSize = plainLength;
    DebugConsole_Printf("Found input playback of %d frames \n", frames);
    return true;
}

void InputRecorder_Frame()
{
    InputRecorder& r = g_InputRecorder;
    // StartRecording and StartPlayback each refuse while the other is active, so at most one
    // branch has work to do.
    if (r.recording) r.RecordFrame();
    else if (r.playing) r.PlayFrame();
}

void InputRecorder_Reset()
{
    InputRecorder& r = g_InputRecorder;
    // Both buffers must be freed before the assignment below, which overwrites their ids. An
    // unsaved recording is discarded.
    if (r.recordBuffer >= 0) Buffer_Free(r.recordBuffer);
    FreePlayBuffer(r);
    r = InputRecorder();
}
