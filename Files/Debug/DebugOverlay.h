// The frame timers and the end of the drawn frame: named, coloured timing records that the main
// loop's stages open and close (DebugTimer_Push/Pop), restarted at each scene's begin; the close
// of the frame (DebugOverlay_Draw) that computes fps_real, counts the drawn frame, draws the
// Dear ImGui overlay while it is switched on and runs the 2D debug passes; and screen-space
// debug drawing with the built-in bitmap font and plain rectangles. Main thread only.
#pragma once

#include <cstdint>

struct GPUTexture;

// ---- timing records ----------------------------------------------------------------------------

constexpr int DEBUG_TIMER_RECORDS = 1024;

struct DebugTimerRecord {
    int64_t startTime;   // clock at the push, microseconds
    int64_t endTime;     // clock at the pop; a push leaves what the slot held before
    uint32_t colour;     // 0xAARRGGBB
    const char* name;    // not copied: texts that live for the whole run
};

void DebugTimer_Push(uint32_t colour, const char* name);
void DebugTimer_Pop();
// Starts the timing frame over with "Total" as record 0 (the scene's begin calls it).
void DebugTimer_BeginFrame();

// Inspection (the frame-rate window and tests).
int32_t DebugTimer_RecordCount();
const DebugTimerRecord* DebugTimer_Record(int32_t index);  // null outside the records in use
int32_t DebugTimer_StackTop();
bool DebugTimer_FrameOpen();
// Duration of a record in seconds.
double DebugTimer_Seconds(const DebugTimerRecord& record);
// Replaces the microsecond clock (tests); null restores the engine's clock.
void DebugTimer_SetClock(int64_t (*clock)());

// Frame results: fps_real (1,000,000 / the "Total" microseconds) and the drawn-frame counter.
extern float g_FpsReal;
extern int32_t g_DrawnFrameCount;

// ---- the overlay switch word ------------------------------------------------------------------

// Bits: 0x2 frame-rate window, 0x10 audio window, 0x20 audio sync-group text, 0x80 texture-group
// view, 0x40000000 overlay on. The command line, options.ini and the built-ins write it.
uint32_t& DebugOverlay_Flags();
constexpr uint32_t DEBUG_OVERLAY_ON = 0x40000000u;

// ---- end of the drawn frame and 2D debug drawing ----------------------------------------------

void DebugOverlay_Draw();
// Screen-space set-up and restore around debug drawing (pixel (0, 0) top-left, y down). Pairs
// do not nest: they share one set of save slots.
void DebugOverlay_BeginDraw();
void DebugOverlay_EndDraw();

// Colours are vertex colours, 0xAABBGGRR (red in the low byte).
int32_t Debug_DrawText(float x, float y, float scaleX, float scaleY, uint32_t colour, const char* text, int32_t maxChars);
int32_t Debug_DrawTextOutlined(float x, float y, uint32_t outline, uint32_t colour, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
void Debug_DrawRect(float x, float y, float width, float height, uint32_t colour);
// The shown virtual keys: filled white rectangles {left, top, right, bottom} in window pixels,
// each two triangles of the overlay's vertex batch, over the frame.
void Debug_DrawVirtualKeys(const float* rects, int count);
int32_t Debug_GetTextWidth(const char* text, int32_t maxChars);

// The debug font texture (image 15 of the built-in image table) and the text line height.
GPUTexture* DebugOverlay_FontTexture();
extern float g_DebugTextLineHeight;
// Makes the font texture when it does not exist yet and sets the line height.
void DebugOverlay_InitFont();

// A new texture of image index of the built-in image table (15: the debug font); null for an
// index the table has no image for.
GPUTexture* Particle_GetShapeTexture(int32_t index);

// The audio subsystem's sync-group text (bit 0x20); null until the audio side supplies it.
extern void (*g_pfnAudioDebugDraw)();

// The runner's own version numbers, shown by the overlay's version line.
constexpr int RUNNER_VERSION[4] = {1, 0, 0, 1};
