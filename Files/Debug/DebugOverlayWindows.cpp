// The Dear ImGui debug overlay's initialisation, its windows and its per-frame pass.
#include "Files/Debug/DebugOverlayWindows.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "Files/Code/RValue.h"
#include "Files/Debug/DebugOverlay.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/Graphics_API/WinMetro/TexturesM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Files/Option/Options.h"
#include "Files/Run/GameData.h"
#include "Files/Sound/Audio_Voice.h"
#include "Files/Sound/VIZedeRE/AL.h"
#include "Files/Sound/VIZedeRE/AL_Mixer.h"
#include "Host/Plot/Plot.h"
#include "Platform/Console.h"
#include "Platform/Mutex.h"

// Sets up the Dear ImGui overlay, keeps its windows for frame timing, console text and audio in a
// linked list, and runs them once per pass. A pass copies the option bits into each window's open
// state, draws the menu bar and the open windows, renders, and writes the open states back. It
// needs an ImGui frame that has already begun. Console text arrives from other threads and is
// guarded by its own lock, while audio data is read under the mixer context's lock.
bool g_OverlayInitialised = false;
// The range of the samples plotted so far. It only widens while plotting and starts over in
// DebugOverlay_Init.
float g_AudioSampleMin = FLT_MAX, g_AudioSampleMax = FLT_MIN;
// Selects the channel that AudioWindow_GetSamplePoint reads, so it has to be set before each
// line's points are fetched.
int32_t g_AudioPlotChannel = 0;

namespace {

// The windows of the last initialisation; earlier sets are kept alive but leave the list.
std::vector<std::unique_ptr<KSDebugWindowBase>> g_allWindows;
// These pointers own nothing: g_allWindows keeps the objects alive. They are null until
// DebugOverlay_Init has run.
KSDebugWindowBase* g_first = nullptr;
KSFPSWindow* g_fps = nullptr;
KSLogWindow* g_log = nullptr;
KSAudioWindow* g_audio = nullptr;

// Console text: appended from any thread that prints, read and cleared on the main thread.
std::mutex g_logLock;
std::string g_logText;
Console_OutputCallback g_previousSink = nullptr;

// Keeps a copy for the console window and passes the text on, so that the callback installed
// earlier still receives it.
void ConsoleSink(const char* text)
{
    DebugOverlay_LogSink(text);
    if (g_previousSink) g_previousSink(text);
}

struct PlatformUserData {
    uint8_t unused = 0;
};
// Holds the font atlas texture, which is created when an ImGui frame begins and the slot is still
// empty.
struct OverlayRendererData {
    GPUTexture* fontTexture = nullptr;
};
PlatformUserData g_platformData;
OverlayRendererData g_rendererData;

// The legacy key map: ImGui's navigation keys as engine key codes.
void SetKeyMap(ImGuiIO& io)
{
    // The codes are indices into the KeysDown array that DebugOverlay_BeginImGuiFrame fills for
    // codes 0 to 255. The -1 leaves the keypad's Enter unmapped.
    const std::pair<ImGuiKey, int> map[] = {
        {ImGuiKey_Tab, 9},      {ImGuiKey_LeftArrow, 37}, {ImGuiKey_RightArrow, 39}, {ImGuiKey_UpArrow, 38},
        {ImGuiKey_DownArrow, 40}, {ImGuiKey_PageUp, 33}, {ImGuiKey_PageDown, 34},    {ImGuiKey_Home, 36},
        {ImGuiKey_End, 35},     {ImGuiKey_Insert, 45},    {ImGuiKey_Delete, 46},     {ImGuiKey_Backspace, 8},
        {ImGuiKey_Space, 32},   {ImGuiKey_Enter, 13},     {ImGuiKey_Escape, 27},     {ImGuiKey_KeyPadEnter, -1},
        {ImGuiKey_A, 65},       {ImGuiKey_C, 67},         {ImGuiKey_V, 86},          {ImGuiKey_X, 88},
        {ImGuiKey_Y, 89},       {ImGuiKey_Z, 90},
    };
    for (const auto& [key, code] : map) io.KeyMap[key] = code;
}

}  // namespace

namespace {

// Every slot of the mixer's block list up to its capacity, copied while holding the mixer
// context's lock: the mixer thread appends to the list, restarts its count every pass and moves
// it as it grows. A slot past the count keeps a block of an earlier pass, in the device's output
// block, which the device clears from the list when that block goes.
void CopyMixedBlocks(std::vector<AudioMixBlockCopy>& out)
{
    ALCcontext* ctx = AL_GetCurrentContext();
    // Without an audio context the list is left as it was passed in, which for the audio window
    // means empty and no plots.
    if (!ctx) return;
    MutexGuard hold(ctx->lock);
    const MixedBlockList& list = g_MixedBlocks;
    if (!list.blocks) return;
    out.resize(static_cast<size_t>(list.capacity));
    for (int32_t i = 0; i < list.capacity; ++i) {
        const MixedBlock& b = list.blocks[i];
        AudioMixBlockCopy& c = out[static_cast<size_t>(i)];
        c.frames = b.frames;
        c.channels = b.channels;
        c.bytesPerSample = b.bytesPerSample;
        // A slot with no sample data or a size of zero gets no bytes, and the audio window skips
        // it. A block of 512 frames, 2 channels and 2 bytes per sample copies 2048 bytes.
        if (b.samples && b.frames > 0 && b.channels > 0 && b.bytesPerSample > 0) {
            const auto* p = static_cast<const uint8_t*>(b.samples);
            c.samples.assign(p, p + static_cast<size_t>(b.frames) * b.channels * b.bytesPerSample);
        }
    }
}

}  // namespace

// The source of the audio window's plots, replaceable at run time; with null the window shows just
// its table.
void (*g_pfnAudioCopyMixBlocks)(std::vector<AudioMixBlockCopy>& out) = CopyMixedBlocks;

// ---- initialisation and hooks -----------------------------------------------------------------

void DebugOverlay_Init()
{
    // Runs on repeated calls too: each builds a fresh set of windows, while the ImGui context and
    // the console hook are made once. A timing frame already open is dropped, since it may have
    // begun before there was an ImGui context.
    DebugTimer_ResetFrame();
    DebugOverlay_InitFont();
    if (!g_OverlayInitialised) {
        // The library's version text and record sizes against those this program was built with.
        IMGUI_CHECKVERSION();
        // Must come before the first ImGui::GetIO, which needs a current context.
        ImGui::CreateContext();
        ImGui::StyleColorsDark();
        ImGuiIO& io = ImGui::GetIO();
        io.BackendPlatformUserData = &g_platformData;
        io.BackendPlatformName = "imgui_impl_KS";
        io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors;
        io.BackendRendererUserData = &g_rendererData;
        io.BackendRendererName = "imgui_impl_ks_gfx";
        // Lets ImGui emit commands with a vertex offset, so that a list can pass the reach of
        // 16-bit indices; DebugOverlay_RenderDrawData adds the offset to every index.
        io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
        SetKeyMap(io);
        g_OverlayInitialised = true;
        // Has to stay inside the first-time branch. Installed a second time, ConsoleSink would be
        // saved as its own predecessor and call itself without end.
        g_previousSink = Console_GetOutputCallback();
        Console_SetOutputCallback(ConsoleSink);
    }
    auto log = std::make_unique<KSLogWindow>();
    auto fps = std::make_unique<KSFPSWindow>();
    auto audio = std::make_unique<KSAudioWindow>();
    g_AudioSampleMin = FLT_MAX;
    g_AudioSampleMax = FLT_MIN;
    // The list order is frame rate, console, audio, which is also the order of the menu entries
    // and of drawing.
    fps->next = log.get();
    log->next = audio.get();
    audio->next = nullptr;
    // The raw pointers are taken before ownership moves into g_allWindows; moving a unique_ptr
    // does not move the object it holds.
    g_first = g_fps = fps.get();
    g_log = log.get();
    g_audio = audio.get();
    g_allWindows.push_back(std::move(log));
    g_allWindows.push_back(std::move(fps));
    g_allWindows.push_back(std::move(audio));
}

// Queues a typed character for ImGui's text fields. Before initialisation there is no context to
// take it, so it is dropped.
void DebugOverlay_OnChar(uint32_t character)
{
    if (!g_OverlayInitialised) return;
    ImGui::GetIO().AddInputCharacter(character);
}

// Appends under the lock, so it may run on whichever thread prints. The text grows until the
// window's Clear button empties it; null is ignored.
void DebugOverlay_LogSink(const char* text)
{
    if (!text) return;
    std::lock_guard<std::mutex> hold(g_logLock);
    g_logText += text;
}

// Returns a copy made under the lock, so the caller can go on reading while other threads print.
std::string DebugOverlay_LogText()
{
    std::lock_guard<std::mutex> hold(g_logLock);
    return g_logText;
}

// Returns a reference because the step that begins an ImGui frame stores the new texture through
// it.
GPUTexture*& DebugOverlay_AtlasTextureSlot() { return g_rendererData.fontTexture; }
GPUTexture* DebugOverlay_AtlasTexture() { return g_rendererData.fontTexture; }

KSDebugWindowBase* DebugOverlay_FirstWindow() { return g_first; }
KSFPSWindow* DebugOverlay_FPSWindow() { return g_fps; }
KSLogWindow* DebugOverlay_LogWindow() { return g_log; }
KSAudioWindow* DebugOverlay_AudioWindow() { return g_audio; }

// ---- the per-frame pass -----------------------------------------------------------------------

void DebugOverlay_ImGuiPass()
{
    // The option bits are read first so that changes made elsewhere, such as on the command line,
    // take effect before the menu and windows can alter the open states.
    for (KSDebugWindowBase* w = g_first; w; w = w->next) w->SyncOpenFromFlags();
    if (ImGui::BeginMainMenuBar()) {
        if (ImGui::BeginMenu("Debug", true)) {
            // The menu item flips the window's open flag in place, so a window picked here is
            // drawn in this same pass.
            for (KSDebugWindowBase* w = g_first; w; w = w->next) ImGui::MenuItem(w->name.c_str(), nullptr, &w->open, true);
            ImGui::EndMenu();
        }
        // Starts the version text 400 pixels in from the right end of the menu bar.
        ImGui::SameLine(ImGui::GetWindowWidth() - 400.0f);
        ImGui::Text("Kestrune v%d.%d.%d.%d", RUNNER_VERSION[0], RUNNER_VERSION[1], RUNNER_VERSION[2], RUNNER_VERSION[3]);
        if (g_GameHeader.applied) {
            uint32_t nameOffset = 0;
            // The game's name is reached in two steps: a 32-bit offset is read 4 bytes into the
            // header's body, then the text at that offset is looked up.
            GameData_ReadU32(g_GameHeader.bodyOffset + 4ull, nameOffset);
            const char* name = GameData_Text(nameOffset);
            ImGui::SameLine(0);
            ImGui::Text(" - v%d.%d.%d.%d %s", g_GameOptions.versionMajor, g_GameOptions.versionMinor, g_GameOptions.versionRevision,
                        g_GameOptions.versionBuild, name ? name : "");
        }
        ImGui::EndMainMenuBar();
    }
    for (KSDebugWindowBase* w = g_first; w; w = w->next)
        if (w->open) w->Draw();
    // Ends the ImGui frame and builds the draw data, which is why the data is fetched after it.
    ImGui::Render();
    DebugOverlay_RenderDrawData(ImGui::GetDrawData());
    DebugOverlay_DiscardImGuiFrame();  // rendered: only the frame counter is cleared
    // Comes after the drawing, so that a window closed with its close box this frame is also
    // cleared in the option word.
    for (KSDebugWindowBase* w = g_first; w; w = w->next) w->StoreOpenToFlags();
}

// ---- windows ----------------------------------------------------------------------------------

KSDebugWindowBase::KSDebugWindowBase(const char* n, uint32_t mask) : name(n), flagMask(mask) {}

// Leaves the overlay-on bit out of the test, otherwise every window whose mask contains it would
// open with the overlay. With mask 0x40000002, flags of 0x40000000 mean closed and 0x40000002
// open. A mask of 0 leaves the window in charge of its own state.
void KSDebugWindowBase::SyncOpenFromFlags()
{
    if (flagMask == 0) return;
    open = ((DebugOverlay_Flags() & flagMask) & ~DEBUG_OVERLAY_ON) != 0;
}

// Opening sets the whole mask, but closing spares the overlay-on bit: with mask 0x40000002,
// closing clears 0x2 and the overlay stays on for the other windows.
void KSDebugWindowBase::StoreOpenToFlags()
{
    if (flagMask == 0) return;
    if (open) DebugOverlay_Flags() |= flagMask;
    else DebugOverlay_Flags() &= ~(flagMask & ~DEBUG_OVERLAY_ON);
}

// Stores x and y side by side and appends until maxPoints is reached; after that it overwrites the
// oldest point. With room for 4 points, the fifth goes into slot 0 and nextSlot becomes 1, which
// is then the oldest point and the place where plotting starts.
void TimingHistory::AddPoint(float x, float y)
{
    if (Count() < maxPoints) {
        points.push_back(x);
        points.push_back(y);
        return;
    }
    points[2 * static_cast<size_t>(nextSlot)] = x;
    points[2 * static_cast<size_t>(nextSlot) + 1] = y;
    nextSlot = (nextSlot + 1) % maxPoints;
}

// Adds this frame's durations to the histories, then draws them as scrolling lines and one stacked
// bar. Record 0 is the whole frame and the others are its stages. DebugOverlay_Draw has ended
// "Total" before this runs, so the values belong to the current frame.
void KSFPSWindow::Draw()
{
    // Counts as at least 1, so that history[0] exists even when nothing was recorded.
    const int32_t n = std::max(DebugTimer_RecordCount(), 1);
    // The first frames are skipped altogether: nothing is drawn and nothing enters the history.
    if (warmUpFrames > 0) {
        --warmUpFrames;
        return;
    }
    auto duration = [](int32_t r) {
        const DebugTimerRecord* rec = DebugTimer_Record(r);
        return rec ? DebugTimer_Seconds(*rec) : 0.0;
    };
    // Histories are matched to stages by record index alone, so a change in the number of records
    // discards them all and starts again.
    if (history.empty() || n != historyCount) {
        history.assign(static_cast<size_t>(n), TimingHistory());
        historyCount = n;
        // The colour maps are made once, with -1 meaning not made yet; later changes in the
        // records leave the colours as they are.
        if (lineColormap == -1) {
            // One entry more than a map takes, because the bar's map starts at entry 1 and also
            // reads 1024 colours.
            std::vector<ImU32> colours(1025, 0xFFFFFFFFu);
            colours[0] = 0xFFFFFFFFu;
            for (int32_t i = 1; i <= n - 2; ++i) {
                const uint32_t c = DebugTimer_Record(i) ? DebugTimer_Record(i)->colour : 0xFFFFFFFFu;
                // Swaps red and blue, from the records' 0xAARRGGBB to ImGui's 0xAABBGGRR:
                // 0xFF112233 becomes 0xFF332211.
                colours[static_cast<size_t>(i)] = (c & 0xFF00FF00u) | ((c >> 16) & 0xFFu) | ((c & 0xFFu) << 16);
            }
            lineColormap = plot::AddColormap("FPS", colours.data(), 1024);
            barColormap = plot::AddColormap("FPSBar", colours.data() + 1, 1024);
        }
    }
    elapsed += ImGui::GetIO().DeltaTime;
    history[0].AddPoint(elapsed, static_cast<float>(duration(0)));
    double s = 0;
    for (int32_t r = 1; r < n; ++r) {
        // A running sum, so that the lines lie on top of each other: stages of 2 ms and 3 ms are
        // stored as 0.002 and 0.005.
        s += duration(r);
        history[static_cast<size_t>(r)].AddPoint(elapsed, static_cast<float>(s));
    }
    // Raises the axis to the next power of ten above the sum: 0.004 s gives 0.01 and 0.02 s gives
    // 0.1. It never shrinks, and frames of 1/30 s or longer do not stretch it. A sum of 0 is kept
    // away from the logarithm.
    if (s < 1.0 / 30.0) {
        const float top = s > 0 ? std::pow(10.0f, std::ceil(std::log10(static_cast<float>(s)))) : 0.0f;
        if (top > plotTop) plotTop = top;
    }

    ImGui::SetNextWindowSize(ImVec2(0.8f * static_cast<float>(g_SwapChainWidth), -1.0f), ImGuiCond_Once);
    char title[256];
    // ImGui takes the part from ### on as the window's identity, so the changing numbers before it
    // do not make a new window each frame.
    std::snprintf(title, sizeof title, "FPS - tswaps=%d, vbatches=%d, %dfps###%s", g_TextureSwaps, static_cast<int>(g_VertexBuilder.batchesThisFrame),
                  Real_ToInt32(g_FpsReal), name.c_str());
    if (ImGui::Begin(title, &open, 0)) {
        ImGui::BeginGroup();
        ImGui::Checkbox("Stacked", &stacked);
        ImGui::SameLine();
        ImGui::TextUnformatted("       ");
        ImGui::SameLine();
        // Held to 1-30 also when typed in: the library's text entry of a slider (Tab, Ctrl+click)
        // otherwise takes any number.
        ImGui::SliderFloat("History", &historySeconds, 1.0f, 30.0f, "%.1f s", ImGuiSliderFlags_AlwaysClamp);
        ImGui::EndGroup();

        if (plot::BeginPlot("##Scrolling", ImVec2(-1, 200))) {
            plot::SetupLegendNorthEastHorizontal();
            plot::SetupAxes(plot::AxisNoHighlight, plot::AxisNoHighlight);
            // The view slides with time: after 12 s with a history of 5 s it shows 7 to 12.
            plot::SetupAxisLimits(plot::X, elapsed - historySeconds, elapsed, true);
            plot::SetupAxisLimits(plot::Y, 0, plotTop, true);
            auto line = [&](const char* label, const TimingHistory& h) {
                // The stride steps over interleaved x and y pairs, and nextSlot makes the line
                // begin at the oldest point once the ring has wrapped.
                plot::PlotLine(label, h.points.data(), h.Count(), h.nextSlot, 2 * sizeof(float));
            };
            if (stacked) {
                plot::PushColormap(lineColormap);
                // The record is not null here, because the loop runs just for indices below the
                // record count.
                for (int32_t r = 1; r < n; ++r) line(DebugTimer_Record(r)->name, history[static_cast<size_t>(r)]);
                plot::PopColormap();
            }
            // Despite its label this line shows the length of the whole frame in seconds, not a
            // rate.
            line("FPS", history[0]);
            plot::EndPlot();
        }
        // Pushed and popped outside the plot's own branch, so the pair stays balanced when the
        // plot is not shown.
        plot::PushColormap(barColormap);
        if (plot::BeginPlot("##BarGraph", ImVec2(-1, 50))) {
            plot::SetupLegendNorthEastHorizontal();
            plot::SetupAxes(plot::AxisNoTickLabels, plot::AxisNoTickLabels | plot::AxisAutoFit);
            // Fixed at 0.0334 s, just over 1/30 s, so that bars can be compared from frame to
            // frame.
            plot::SetupAxisLimits(plot::X, 0, 0.0334, true);
            plot::SetNextFillStyle(ImVec4(0, 0, 0, -1), 0.5f);
            std::vector<const char*> names;
            std::vector<double> seconds;
            // Starts at 1 because "Total" already contains the stages and would be counted on top
            // of them.
            for (int32_t r = 1; r < n; ++r) {
                names.push_back(DebugTimer_Record(r)->name);
                seconds.push_back(duration(r));
            }
            plot::PlotBarGroups(names.data(), seconds.data(), n - 1, 1, 1.0, 0.0, plot::BarGroupsHorizontal | plot::BarGroupsStacked);
            plot::EndPlot();
        }
        plot::PopColormap();
    }
    // ImGui wants End after each Begin, also when Begin returns false for a collapsed window.
    ImGui::End();
}

void KSLogWindow::Draw()
{
    ImGui::SetNextWindowSize(ImVec2(500, 400), ImGuiCond_FirstUseEver);
    if (ImGui::Begin("console", &open, 0)) {
        if (ImGui::Button("Clear")) {
            std::lock_guard<std::mutex> hold(g_logLock);
            // Swapping with an empty string also gives the memory back, where clear() would
            // normally keep it.
            std::string().swap(g_logText);
        }
        ImGui::SameLine();
        // Only remembered here: the capture starts further down, so that it takes in the console
        // text and not the buttons.
        const bool copy = ImGui::Button("Copy");
        ImGui::Separator();
        ImGui::BeginChild("scrolling", ImVec2(0, 0), false, 0);
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 1));
        if (copy) ImGui::LogToClipboard();
        {
            // Held while the text is drawn, since an append on another thread could move the
            // string's memory.
            std::lock_guard<std::mutex> hold(g_logLock);
            ImGui::TextUnformatted(g_logText.data(), g_logText.data() + g_logText.size());
        }
        // Acts once per request: the flag is cleared after the scroll, so the user can then scroll
        // up freely.
        if (scrollToBottom) {
            ImGui::SetScrollHereY(1.0f);
            scrollToBottom = false;
        }
        ImGui::PopStyleVar();
        ImGui::EndChild();
    }
    ImGui::End();
}

// Reads one sample of the channel in g_AudioPlotChannel and widens the plotted range by it.
// Two-byte samples are scaled to -1 up to just below 1, four-byte samples are taken as floats, and
// another size or an index past the data reads as 0.
AudioSamplePoint AudioWindow_GetSamplePoint(int index, const AudioMixBlockCopy& b)
{
    double y = 0;
    // Channels are interleaved: for 16-bit stereo, channel 1 and index 3, the offset is 2 * (3 * 2
    // + 1) = 14 bytes.
    const size_t at = static_cast<size_t>(b.bytesPerSample) * (static_cast<size_t>(index) * b.channels + g_AudioPlotChannel);
    if (at + b.bytesPerSample <= b.samples.size()) {
        if (b.bytesPerSample == 2) {
            int16_t v;
            // Copied byte by byte because the data is a plain byte array, not an array of samples.
            std::memcpy(&v, &b.samples[at], 2);
            y = v * (1.0 / 32768.0);
        } else if (b.bytesPerSample == 4) {
            float v;
            std::memcpy(&v, &b.samples[at], 4);
            y = v;
        }
    }
    if (y < g_AudioSampleMin) g_AudioSampleMin = static_cast<float>(y);
    if (y > g_AudioSampleMax) g_AudioSampleMax = static_cast<float>(y);
    return {static_cast<double>(index), y};
}

// Fills a table row for a source that is playing (white), paused (yellow) or stopped (red). For
// other states, such as one not yet started, it returns false and leaves the row untouched.
bool AudioWindow_SourceRow(const ALSource& s, AudioSourceRow& row)
{
    static const float kColours[3][4] = {{1, 1, 1, 1}, {1, 1, 0, 1}, {1, 0, 0, 1}};
    if (s.state < AL_PLAYING || s.state > AL_STOPPED) return false;
    std::memcpy(row.colour, kColours[s.state - AL_PLAYING], sizeof row.colour);
    // Source ids count from 1 and voices from 0. An id of 0 wraps to the largest value and fails
    // the size test below.
    const uint32_t slot = s.id - 1;
    const bool valid = slot < g_AudioVoices.size() && g_AudioVoices[slot] && g_AudioVoices[slot]->active == 1;
    // The buffer is looked at just when the matching voice is active; otherwise the row shows -1
    // and "none".
    const ALBuffer* buffer = valid ? s.currentBuffer : nullptr;
    char text[64];
    auto cell = [&](int i, const char* format, auto value) {
        std::snprintf(text, sizeof text, format, value);
        row.cells[i] = text;
    };
    cell(0, "%d", static_cast<int>(s.id));
    cell(1, "%d", buffer ? static_cast<int>(buffer->id) : -1);
    cell(2, "%d", s.buffersProcessed);
    cell(3, "%d", s.buffersQueued);
    // Shown as 16.16 fixed point: a gain of 0.5 reads 32768.
    cell(4, "%d", static_cast<int>(s.gain * 65536.0f));
    // Pads short names to 10 characters; long ones are cut at 63 by the shared text buffer.
    cell(5, "%-10s", buffer && buffer->name ? buffer->name : "none");
    cell(6, "%08x", s.offset);
    return true;
}

void KSAudioWindow::Draw()
{
    ImGui::SetNextWindowSize(ImVec2(500, 400), ImGuiCond_Once);
    if (ImGui::Begin("Audio", &open, 0)) {
        ImGui::BeginChild("##Audio", ImVec2(0, 0), false, 0);
        if (g_pfnAudioCopyMixBlocks) {
            // A copy taken under the audio layer's lock: the mixer thread moves the list as it grows.
            std::vector<AudioMixBlockCopy> blocks;
            g_pfnAudioCopyMixBlocks(blocks);
            char label[32];
            for (size_t i = 0; i < blocks.size(); ++i) {
                AudioMixBlockCopy& b = blocks[i];
                // Skipped slots still count in the index, so a block's label keeps matching its
                // place in the mixer's list.
                if (b.samples.empty()) continue;
                std::snprintf(label, sizeof label, "mix%d", static_cast<int>(i));
                if (!ImGui::CollapsingHeader(label, ImGuiTreeNodeFlags_DefaultOpen)) continue;
                // The ## prefix hides the label and gives the plot an identity different from the
                // header's.
                std::snprintf(label, sizeof label, "##mix%d", static_cast<int>(i));
                if (plot::BeginPlot(label, ImVec2(-1, 200))) {
                    plot::SetupLegendNorthEastHorizontal();
                    plot::SetupAxes(plot::AxisNoHighlight, plot::AxisNoHighlight);
                    // Set before this pass reads its samples, so a new peak widens the axis from
                    // the next pass on.
                    plot::SetupAxisLimits(plot::Y, g_AudioSampleMin, g_AudioSampleMax, true);
                    // Each line's points are read now, with its channel; the plot draws them at its end.
                    const int count = b.channels > 0 ? b.frames / b.channels : 0;
                    // Sized in full before the loop, because the plot keeps pointers to the inner
                    // vectors until it ends; growing the outer one would move them.
                    std::vector<std::vector<plot::Point>> lines(static_cast<size_t>(std::max(b.channels, 0)));
                    for (int c = 0; c < b.channels; ++c) {
                        g_AudioPlotChannel = c;
                        char ch[16];
                        std::snprintf(ch, sizeof ch, "ch%d", c);
                        std::vector<plot::Point>& pts = lines[static_cast<size_t>(c)];
                        pts.reserve(static_cast<size_t>(count));
                        for (int k = 0; k < count; ++k) {
                            const AudioSamplePoint p = AudioWindow_GetSamplePoint(k, b);
                            pts.push_back({p.x, p.y});
                        }
                        plot::PlotLineG(
                            ch, [](int k, void* d) { return (*static_cast<std::vector<plot::Point>*>(d))[static_cast<size_t>(k)]; },
                            &pts, count);
                    }
                    plot::EndPlot();
                }
            }
        }
        if (ImGui::BeginTable("##AudioTable", 8, 0)) {
            const char* columns[] = {"source", "buffer", "numProcessed", "numQueued", "gain", "name", "pos"};
            const float widths[] = {50, 50, 50, 50, 50, 0, 100};
            for (int c = 0; c < 7; ++c) ImGui::TableSetupColumn(columns[c], ImGuiTableColumnFlags_WidthFixed, widths[c]);
            ImGui::TableHeadersRow();
            if (ALCcontext* ctx = AL_GetCurrentContext()) {
                // Held for the whole walk, so the list of sources and their buffers cannot change
                // under the table while the mixer's lock is respected.
                MutexGuard hold(ctx->lock);
                // One row is reused for all sources; a successful call overwrites its colour and
                // the seven cells.
                AudioSourceRow row;
                for (ALSource* s = ctx->sourceHead; s; s = s->next) {
                    if (!AudioWindow_SourceRow(*s, row)) continue;
                    ImGui::TableNextRow();
                    for (const std::string& cell : row.cells) {
                        ImGui::TableNextColumn();
                        // The "%s" keeps a percent sign in a sound's name from being read as a
                        // format.
                        ImGui::TextColored(ImVec4(row.colour[0], row.colour[1], row.colour[2], row.colour[3]), "%s", cell.c_str());
                    }
                }
            }
            ImGui::EndTable();
        }
        ImGui::EndChild();
    }
    ImGui::End();
}
