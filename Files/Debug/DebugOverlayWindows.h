// The Dear ImGui debug overlay: its initialisation (context, the engine's own backend, the
// console hook, the three windows), the debug windows (frame rate, console, audio) that follow
// their bits of the overlay switch word, the typed-character and console-text hooks, and the
// backend: the per-frame input step and the rendering of the draw data through the engine's
// vertex batch. Main thread only, except the console hook.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ImDrawData;
struct ImVec2;
struct GPUTexture;

extern bool g_OverlayInitialised;

void DebugOverlay_Init();
void DebugOverlay_OnChar(uint32_t character);
// Appends console text to the console window's text; any thread.
void DebugOverlay_LogSink(const char* text);
// A copy of the console window's text (tests).
std::string DebugOverlay_LogText();

// Sets the timing stack's top and frame-open flag to 0 (the overlay's initialisation).
void DebugTimer_ResetFrame();
// The save and set-up steps shared by the 2D debug drawing and the overlay renderer.
void DebugOverlay_SaveDrawState();
void DebugOverlay_SetScreenSpace();
void DebugOverlay_RestoreDrawState();

// Menu bar, windows, rendering: DebugOverlay_Draw's Dear ImGui pass.
void DebugOverlay_ImGuiPass();

// ---- backend ----------------------------------------------------------------------------------

// The input step: display size, frame time, mouse, keys, the font texture on the first frame,
// then NewFrame.
void DebugOverlay_BeginImGuiFrame();
bool DebugOverlay_ImGuiFrameOpen();
// Ends a begun frame without rendering it.
void DebugOverlay_DiscardImGuiFrame();
void DebugOverlay_RenderDrawData(ImDrawData* drawData);
void DebugOverlay_SetupRenderState(ImDrawData* drawData, int32_t width, int32_t height);
// Engine key code (0-255, virtual-key numbering) to the overlay's key, OVERLAY_KEY_NONE for none.
int32_t DebugOverlay_KeyFromKeyCode(int32_t code);
GPUTexture* DebugOverlay_AtlasTexture();
// The renderer data's font-atlas texture slot (made on the first overlay frame).
GPUTexture*& DebugOverlay_AtlasTextureSlot();

// The overlay's keys, named as Dear ImGui names them.
enum OverlayKey : int32_t {
    OVERLAY_KEY_NONE = 0,
    OVERLAY_KEY_BACKSPACE, OVERLAY_KEY_TAB, OVERLAY_KEY_ENTER, OVERLAY_KEY_PAUSE, OVERLAY_KEY_ESCAPE, OVERLAY_KEY_SPACE,
    OVERLAY_KEY_PAGEUP, OVERLAY_KEY_PAGEDOWN, OVERLAY_KEY_END, OVERLAY_KEY_HOME,
    OVERLAY_KEY_LEFTARROW, OVERLAY_KEY_UPARROW, OVERLAY_KEY_RIGHTARROW, OVERLAY_KEY_DOWNARROW,
    OVERLAY_KEY_PRINTSCREEN, OVERLAY_KEY_INSERT, OVERLAY_KEY_DELETE,
    OVERLAY_KEY_0,                                       // .. OVERLAY_KEY_0 + 9
    OVERLAY_KEY_A = OVERLAY_KEY_0 + 10,                  // .. OVERLAY_KEY_A + 25
    OVERLAY_KEY_LEFTSUPER = OVERLAY_KEY_A + 26, OVERLAY_KEY_RIGHTSUPER,
    OVERLAY_KEY_KEYPAD0,                                 // .. OVERLAY_KEY_KEYPAD0 + 9
    OVERLAY_KEY_KEYPADMULTIPLY = OVERLAY_KEY_KEYPAD0 + 10, OVERLAY_KEY_KEYPADADD, OVERLAY_KEY_KEYPADSUBTRACT,
    OVERLAY_KEY_KEYPADDECIMAL, OVERLAY_KEY_KEYPADDIVIDE,
    OVERLAY_KEY_F1,                                      // .. OVERLAY_KEY_F1 + 11
    OVERLAY_KEY_LEFTSHIFT = OVERLAY_KEY_F1 + 12, OVERLAY_KEY_RIGHTSHIFT, OVERLAY_KEY_LEFTCTRL, OVERLAY_KEY_RIGHTCTRL,
    OVERLAY_KEY_LEFTALT, OVERLAY_KEY_RIGHTALT,
    OVERLAY_KEY_SEMICOLON, OVERLAY_KEY_EQUAL, OVERLAY_KEY_COMMA, OVERLAY_KEY_MINUS, OVERLAY_KEY_PERIOD, OVERLAY_KEY_SLASH,
    OVERLAY_KEY_GRAVEACCENT, OVERLAY_KEY_LEFTBRACKET, OVERLAY_KEY_BACKSLASH, OVERLAY_KEY_RIGHTBRACKET, OVERLAY_KEY_APOSTROPHE,
};

// ---- windows ----------------------------------------------------------------------------------

class KSDebugWindowBase {
public:
    KSDebugWindowBase(const char* name, uint32_t flagMask);
    virtual void SyncOpenFromFlags();
    virtual void Draw() = 0;
    virtual void StoreOpenToFlags();
    virtual ~KSDebugWindowBase() = default;

    KSDebugWindowBase* next = nullptr;  // not owned
    std::string name;                   // shown in the "Debug" menu
    bool open = false;
    uint32_t flagMask;                  // bits in the overlay switch word; 0: follows no bit
};

// A ring of points (x, y) for one timing record.
struct TimingHistory {
    int32_t maxPoints = 2000;
    int32_t nextSlot = 0;                // once full: the oldest point, overwritten next
    std::vector<float> points;           // x, y pairs
    TimingHistory() { points.reserve(2 * static_cast<size_t>(maxPoints)); }
    void AddPoint(float x, float y);
    int32_t Count() const { return static_cast<int32_t>(points.size() / 2); }
};

class KSFPSWindow : public KSDebugWindowBase {
public:
    KSFPSWindow() : KSDebugWindowBase("FPS", 0x40000002u) {}
    void Draw() override;

    std::vector<TimingHistory> history;  // one per timing record; 0 is "Total"
    double plotTop = 0;                  // seconds; only grows
    float elapsed = 0;                   // seconds of frame deltas while drawn
    float historySeconds = 10;
    bool stacked = false;
    int32_t warmUpFrames = 5;
    int32_t historyCount = 0;
    int32_t lineColormap = -1;
    int32_t barColormap = -1;
};

class KSLogWindow : public KSDebugWindowBase {
public:
    KSLogWindow() : KSDebugWindowBase("Log", 0) {}
    void Draw() override;
    bool scrollToBottom = true;
};

class KSAudioWindow : public KSDebugWindowBase {
public:
    KSAudioWindow() : KSDebugWindowBase("Audio", 0x40000010u) {}
    void Draw() override;
};

// One mix block as the audio window plots it: a copy taken under the audio layer's lock.
struct AudioMixBlockCopy {
    std::vector<uint8_t> samples;
    int32_t frames = 0;
    int32_t channels = 0;
    int32_t bytesPerSample = 0;  // 2: 16-bit signed, 4: 32-bit float
};
// The audio side copies its mix-block list (every slot up to the list's capacity, empty slots
// for unset data) while holding its lock; null: there is no list and the window shows no plots.
extern void (*g_pfnAudioCopyMixBlocks)(std::vector<AudioMixBlockCopy>& out);

// The windows of the last initialisation, in list order (frame rate, console, audio).
KSDebugWindowBase* DebugOverlay_FirstWindow();
KSFPSWindow* DebugOverlay_FPSWindow();
KSLogWindow* DebugOverlay_LogWindow();
KSAudioWindow* DebugOverlay_AudioWindow();
extern float g_AudioSampleMin, g_AudioSampleMax;

// The audio window's pieces: a sample of a mix block as a plot point (x the index, y the sample
// of g_AudioPlotChannel; widens the sample range), and a source's table row (false: a source in
// its initial state gets none).
struct AudioSamplePoint {
    double x, y;
};
AudioSamplePoint AudioWindow_GetSamplePoint(int index, const AudioMixBlockCopy& block);
struct ALSource;
struct AudioSourceRow {
    float colour[4];
    std::string cells[7];  // source, buffer, numProcessed, numQueued, gain, name, pos
};
bool AudioWindow_SourceRow(const ALSource& source, AudioSourceRow& row);
extern int32_t g_AudioPlotChannel;
