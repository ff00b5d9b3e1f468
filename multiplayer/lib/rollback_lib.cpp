// The rollback library: input records, the sync ring, the checksum, the log, the assertion stop
// and the two local back-ends.
#include "multiplayer/lib/rollback_lib.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <strings.h>

#include "Host/Window/Host_MessageBox.h"

namespace Rollback {

// ---- per-frame input ---------------------------------------------------------------------
void GameInput::Init(GameInput& record, const uint8_t* data, int32_t size)
{
    // AssertStop does not return, so below these two checks size lies in 1..30 and the copy stays
    // inside bits. Null data leaves the record all zero.
    if (size == 0) AssertStop("new_size", "multiplayer/lib/game_input", 15);
    if (size < 0 || size > GAMEINPUT_MAX_BYTES)
        AssertStop("new_size <= GAMEINPUT_MAX_BYTES * GAMEINPUT_MAX_PLAYERS", "multiplayer/lib/game_input", 16);
    record.frame = -1;
    record.size = size;
    std::memset(record.bits, 0, sizeof record.bits);
    if (data) std::memcpy(record.bits, data, static_cast<size_t>(size));
}

void InputQueue::Init(InputQueue& queue, int32_t player, int32_t inputSize)
{
    queue.player = player;
    queue.head = queue.tail = queue.length = 0;
    queue.lastUserFrame = queue.lastAddedFrame = queue.firstIncorrectFrame = queue.lastFrameRequested = -1;
    queue.frameDelay = 0;
    queue.firstFrame = 1;
    // A null source zeroes the records. An inputSize outside 1..30 ends the process here, so a
    // caller that wants queues must pass a valid size.
    GameInput::Init(queue.prediction, nullptr, inputSize);
    for (GameInput& g : queue.inputs) GameInput::Init(g, nullptr, inputSize);
}

// ---- log -----------------------------------------------------------------------------------
namespace {
// The default values mean "nothing read yet". Log_Reset relies on this: assigning a fresh LogState
// makes the next Log call read the environment again.
struct LogState {
    bool checked = false;
    bool enabled = false;
    bool started = false;
    bool toFile = false;
    int64_t startMs = 0;
    FILE* file = nullptr;
};
LogState g_log;

int64_t NowMs()
{
    using namespace std::chrono;
    // The steady clock never runs backwards, so the elapsed time in the log is unaffected by
    // changes to the system time.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
}  // namespace

bool GetEnvFlag(const char* name)
{
    const char* v = std::getenv(name);
    if (!v) return false;
    char value[1025];
    std::snprintf(value, sizeof value, "%s", v);
    // atoi reads leading digits and yields 0 for other text: "1" and "3x" give true here, while
    // "0" and "yes" go on to the comparison with "true" and give false.
    if (std::atoi(value) != 0) return true;
    return strcasecmp(value, "true") == 0;
}

void Log_Reset()
{
    // The file must be closed before the assignment, which overwrites the one pointer to it.
    if (g_log.file) std::fclose(g_log.file);
    g_log = LogState{};
}

void Log(const char* format, ...)
{
    if (!g_log.checked) {
        g_log.checked = true;
        g_log.enabled = GetEnvFlag("ggpo_log");
    }
    if (!g_log.enabled) return;
    if (!g_log.started) {
        g_log.started = true;
        g_log.toFile = GetEnvFlag("ggpo_log_file");
        // Time counts from the first message written, not from program start, so the log begins
        // near 0.000.
        g_log.startMs = NowMs();
    }
    // The file is opened with the first message. If that fails, file stays null, the message goes
    // to the standard output and the next call tries again.
    if (g_log.toFile && !g_log.file) {
        char name[64];
        std::snprintf(name, sizeof name, "log-%d.log", static_cast<int>(getpid()));
        g_log.file = std::fopen(name, "w");
    }
    const int64_t elapsed = NowMs() - g_log.startMs;
    FILE* out = g_log.file ? g_log.file : stdout;
    // Seconds and zero-padded milliseconds: 12045 ms prints as "12.045 : ".
    std::fprintf(out, "%d.%03d : ", static_cast<int>(elapsed / 1000), static_cast<int>(elapsed % 1000));
    va_list ap;
    va_start(ap, format);
    std::vfprintf(out, format, ap);
    va_end(ap);
    std::fflush(out);
}

namespace {
[[noreturn]] void DefaultExit(int code) { std::exit(code); }
}  // namespace
void (*g_pfnAssertExit)(int code) = nullptr;

void AssertStop(const char* condition, const char* source, int line)
{
    char text[1024];
    std::snprintf(text, sizeof text, "Assertion: %s @ %s:%d (pid:%d)", condition, source, line,
                  static_cast<int>(getpid()));
    // Logged before the message box is shown, so the text is already flushed while the box waits
    // for the user.
    Log("%s\n\n\n\n", text);
    const HostMessageBoxButton ok{0, "OK"};
    if (!Host_MessageBox_Available() ||
        Host_MessageBox_Show("GGPO Assertion Failed", text, &ok, 1, HOST_MESSAGEBOX_WARNING) < 0) {
        // Where no message box can be shown its text goes to the error output.
        std::fprintf(stderr, "%s\n", text);
        std::fflush(stderr);
    }
    // Exit code 0 would report the failed assertion as success: the process ends with 1.
    if (g_pfnAssertExit) g_pfnAssertExit(1);
    // Reached when no hook is set. It also keeps the [[noreturn]] promise should a hook return,
    // since callers carry on as if their condition held.
    DefaultExit(1);
}

// ---- checksum -------------------------------------------------------------------------------
uint32_t Fletcher32(const uint8_t* data, int32_t size)
{
    // 32-bit signed sums kept in unsigned form (wrapping), shifted right with the sign.
    uint32_t sum1 = 0xFFFF, sum2 = 0xFFFF;
    // Adds the upper half, taken as signed, to the lower half: 0x00012345 becomes 0x2346, and
    // 0xFFFF0001 becomes -1 + 1 = 0.
    auto fold = [](uint32_t s) {
        return static_cast<uint32_t>((static_cast<int32_t>(s) >> 16) + static_cast<int32_t>(s & 0xFFFF));
    };
    int32_t words = size > 0 ? size / 2 : 0;
    const uint8_t* p = data;
    while (words > 0) {
        // The sums are folded after at most 360 words, which limits their growth between folds:
        // 1000 words run as blocks of 360, 360 and 280.
        int32_t block = std::min(words, 360);
        words -= block;
        for (int32_t k = 0; k < block; ++k, p += 2) {
            // Built from single bytes, so neither the host's byte order nor the alignment of data
            // matters. Bytes 34 12 (hex) give 0x1234, and FF FF gives -1.
            const int16_t w = static_cast<int16_t>(p[0] | (p[1] << 8));
            sum1 += static_cast<uint32_t>(static_cast<int32_t>(w));
            // Summing the running sum makes the order of the words count, not just their total.
            sum2 += sum1;
        }
        sum1 = fold(sum1);
        sum2 = fold(sum2);
    }
    // An odd last byte is added unsigned, without a partner byte. For the single byte 1, sum1
    // becomes 0x10000 and sum2 0x1FFFF, and the result is 0x00000001. With size 0 the result is
    // 0xFFFFFFFF.
    if (size > 0 && (size & 1)) {
        sum1 += data[size - 1];
        sum2 += sum1;
    }
    return ((sum2 & 0xFFFF0000u) + (sum2 << 16)) | fold(sum1);
}

// ---- sync ring ------------------------------------------------------------------------------
Sync::~Sync()
{
    // The buffers go back through the listener, so the listener must outlive this object.
    for (FrameSnapshot& s : m_ring) ClearSlot(s);
}

// Returns both buffers to the listener that supplied them and empties the slot. The frame number
// stays: after a failed save RestoreFrame still finds the right frame and stops at its second
// check, for the missing state.
void Sync::ClearSlot(FrameSnapshot& slot)
{
    if (slot.state && m_listener) m_listener->FreeBuffer(slot.state);
    if (slot.ids && m_listener) m_listener->FreeBuffer(slot.ids);
    slot.state = nullptr;
    slot.ids = nullptr;
    slot.stateSize = 0;
    slot.idsSize = 0;
    slot.checksum = 0;
}

void Sync::Setup(const SyncConfig& config)
{
    m_config = config;
    m_listener = config.listener;
    m_frameCount = 0;
    m_resimulating = false;
    m_predictionLimit = config.predictionFrames;
    m_queues.reset();
    // Without players no queues are made and inputSize is never checked. SyncTestBackend sets its
    // ring up this way.
    if (config.players > 0) {
        m_queues.reset(new InputQueue[static_cast<size_t>(config.players)]);
        for (int32_t i = 0; i < config.players; ++i) InputQueue::Init(m_queues[i], i, config.inputSize);
    }
}

void Sync::StepFrame()
{
    // The counter moves first, so the state is stored under the new number. Frame 0 is therefore
    // never stored here; SyncTestBackend::SyncInput does that.
    ++m_frameCount;
    StoreFrame();
}

bool Sync::StoreFrame()
{
    // Frames 22 apart share a slot: storing frame 25 replaces frame 3. The old buffers must be
    // released before the listener writes new pointers into the slot.
    FrameSnapshot& slot = m_ring[Slot(m_frameCount)];
    ClearSlot(slot);
    slot.frame = m_frameCount;
    bool saved = m_listener && m_listener->SaveGameState(&slot.state, &slot.stateSize, &slot.ids, &slot.idsSize);
    // Nothing saved: the slot holds no state, and no checksum is taken of missing bytes.
    if (!saved || !slot.state || slot.stateSize <= 0) ClearSlot(slot);
    else slot.checksum = Fletcher32(slot.state, slot.stateSize);
    Log("=== Saved frame info %d (size: %d  checksum: %08x).\n", m_frameCount, slot.stateSize, slot.checksum);
    // Moves on even when the save failed, so NewestFrame can return an empty slot and its users
    // must test state.
    m_lastStored = m_frameCount;
    return slot.state != nullptr;
}

void Sync::RestoreFrame(int32_t frame)
{
    FrameSnapshot& slot = m_ring[Slot(frame)];
    // Catches a frame whose slot a later one has taken over, such as frame 3 once frame 25 is
    // stored. A slot never used carries frame 0, so for frame 0 it is the state check below that
    // catches it.
    if (slot.frame != frame) AssertStop("state->frame == frame", "multiplayer/lib/sync", 273);
    Log("=== Loading frame info %d (size: %d  checksum: %08x).\n", frame, slot.stateSize, slot.checksum);
    if (!slot.state || slot.stateSize == 0) AssertStop("state->state && state->state_size", "multiplayer/lib/sync", 277);
    m_listener->LoadGameState(slot.state, slot.stateSize, slot.ids, slot.idsSize);
    // The count goes back too, so the next StepFrame stores frame + 1 over the snapshot from the
    // first run.
    m_frameCount = slot.frame;
    m_lastStored = slot.frame;
}

// ---- local back-ends ------------------------------------------------------------------------
int32_t LocalBackend::Poll()
{
    // Without manual start or preferences the session starts at the first Poll; otherwise it waits
    // for StartGame. m_running is set before the event goes out, so a Poll from inside the handler
    // does not send it twice.
    if (!m_running && (!(m_manualStart || m_usePrefs) || m_started)) {
        SessionEvent e;
        e.code = 1003;
        m_running = true;
        if (m_listener) m_listener->OnEvent(e);
    }
    return RESULT_OK;
}

int32_t LocalBackend::StartGame()
{
    // With preferences in use the order is SetPlayerPrefs, StartGame, Poll. StartGame just sets a
    // flag; the next Poll makes the session run, and after that PostPrefs refuses.
    if (m_usePrefs && !m_prefsSet) return RESULT_NOT_ALLOWED;
    m_started = true;
    return RESULT_OK;
}

int32_t LocalBackend::Chat(const char* text, int32_t addressee)
{
    SessionEvent e;
    e.code = 1013;
    e.a = 0;
    e.b = addressee;
    // Cuts the text to 127 bytes plus the terminator; null becomes an empty text.
    std::snprintf(reinterpret_cast<char*>(e.payload), 128, "%s", text ? text : "");
    if (m_listener) m_listener->OnEvent(e);
    return RESULT_OK;
}

int32_t LocalBackend::PostPrefs(const uint8_t* data, uint32_t size, int32_t player)
{
    if (!m_usePrefs || m_running) return RESULT_NOT_ALLOWED;
    // This bound also protects the copy below: PREFS_MAX_BYTES must not exceed
    // EVENT_PAYLOAD_BYTES. Both are 800.
    if (size > PREFS_MAX_BYTES) return RESULT_PREFS_TOO_LONG;
    SessionEvent e;
    e.code = 1014;
    e.a = player;
    e.b = static_cast<int32_t>(size);
    if (data && size) std::memcpy(e.payload, data, size);
    // Empty preferences count as set too. The flag precedes the event, so the handler may already
    // call StartGame.
    m_prefsSet = true;
    if (m_listener) m_listener->OnEvent(e);
    return RESULT_OK;
}

int32_t SinglePlayerBackend::AddPlayer(const PlayerRecord& player, int32_t* handle)
{
    if (player.number != 1) return RESULT_PLAYER_OUT_OF_RANGE;
    if (handle) *handle = 0;
    return RESULT_OK;
}

int32_t SinglePlayerBackend::AddLocalInput(int32_t, const uint8_t* bytes, int32_t size)
{
    if (!m_running) return RESULT_NOT_RUNNING;
    if (size < 0 || size > GAMEINPUT_MAX_BYTES) return RESULT_INPUT_TOO_LONG;
    // Input is merged until AdvanceFrame clears it: 0x01 and then 0x04 in one frame give 0x05.
    for (int32_t k = 0; k < size; ++k) m_input.bits[k] |= bytes[k];
    return RESULT_OK;
}

int32_t SinglePlayerBackend::SyncInput(uint8_t* out, int32_t size, int32_t* disconnectFlags)
{
    if (size < 0 || size > GAMEINPUT_MAX_BYTES) return RESULT_INPUT_TOO_LONG;
    if (out && size) std::memcpy(out, m_input.bits, static_cast<size_t>(size));
    if (disconnectFlags) *disconnectFlags = 0;
    return RESULT_OK;
}

int32_t SinglePlayerBackend::AdvanceFrame()
{
    // m_frame starts at -1, so the first completed frame is confirmed as frame 0.
    ++m_frame;
    std::memset(m_input.bits, 0, sizeof m_input.bits);
    return RESULT_OK;
}

SyncTestBackend::SyncTestBackend(SessionListener* listener, int32_t players, int32_t inputSize, bool manualStart,
                                 bool usePrefs)
    : LocalBackend(listener, manualStart, usePrefs),
      m_players(std::max(players, 0)),  // a negative count would size the records past the address space
      m_inputSize(std::clamp(inputSize, 0, GAMEINPUT_MAX_BYTES))
{
    SyncConfig config;
    config.listener = listener;
    config.predictionFrames = 8;
    // No players here keeps Setup from building input queues, whose Init would end the process for
    // an input size of 0. This class keeps its inputs in the three vectors below.
    config.players = 0;
    config.inputSize = 0;
    m_sync.Setup(config);
    // m_current gathers live input, m_last holds what SyncInput handed out last, and m_checked
    // keeps the inputs of the frame to be run again.
    m_current.resize(static_cast<size_t>(m_players));
    m_last.resize(static_cast<size_t>(m_players));
    m_checked.resize(static_cast<size_t>(m_players));
}

int32_t SyncTestBackend::AddPlayer(const PlayerRecord& player, int32_t* handle)
{
    if (player.number < 1 || player.number > m_players) return RESULT_PLAYER_OUT_OF_RANGE;
    if (handle) *handle = player.number - 1;
    return RESULT_OK;
}

int32_t SyncTestBackend::AddLocalInput(int32_t handle, const uint8_t* bytes, int32_t size)
{
    if (!m_running) return RESULT_NOT_RUNNING;
    if (handle < 0 || handle >= m_players) return RESULT_PLAYER_OUT_OF_RANGE;
    if (size < 0 || size > GAMEINPUT_MAX_BYTES) return RESULT_INPUT_TOO_LONG;
    for (int32_t k = 0; k < size; ++k) m_current[handle].bits[k] |= bytes[k];
    return RESULT_OK;
}

int32_t SyncTestBackend::SyncInput(uint8_t* out, int32_t size, int32_t* disconnectFlags)
{
    // A re-run must get exactly the inputs of the first run, or its checksum would differ for no
    // fault of the game. Random bytes are therefore drawn in the live run alone and replayed from
    // m_checked.
    const GameInput* source = m_checked.data();
    if (!m_resimulating) {
        if (m_sync.FrameCount() == 0) m_sync.StoreFrame();
        if (m_useRandomInput && m_players > 1) {
            // Starts at 1: player 0 keeps the input added for it, while the other players' input
            // is overwritten.
            for (int32_t i = 1; i < m_players; ++i)
                for (int32_t k = 0; k < m_inputSize; ++k) m_current[i].bits[k] = static_cast<uint8_t>(std::rand() & 0xFF);
        }
        source = m_current.data();
    }
    for (int32_t i = 0; i < m_players; ++i) m_last[i] = source[i];
    // Each player's record goes to its place in the output, within the output's size.
    for (int32_t i = 0; i < m_players && out; ++i) {
        const int32_t at = i * m_inputSize;
        // With 2 players of 4 bytes and size 6, player 1 starts at 4 and gets min(4, 2) = 2 bytes.
        const int32_t n = std::min(m_inputSize, size - at);
        if (n <= 0) break;
        std::memcpy(out + at, m_last[i].bits, static_cast<size_t>(n));
    }
    if (disconnectFlags) *disconnectFlags = 0;
    return RESULT_OK;
}

// Steps the ring, then goes back to the last verified frame, has the listener run the game forward
// again and compares the two checksums. The listener's step is expected to call back into
// SyncInput and this method, which raises the frame count.
int32_t SyncTestBackend::AdvanceFrame()
{
    const int32_t f = m_sync.FrameCount();
    m_sync.StepFrame();
    for (GameInput& g : m_current) std::memset(g.bits, 0, sizeof g.bits);
    // The nested call of a re-run ends here; going on would start another re-run inside it.
    if (m_resimulating) return RESULT_OK;

    m_checkedFrame = m_sync.FrameCount();
    m_checked = m_last;
    FrameSnapshot& newest = m_sync.NewestFrame();
    m_checkedSize = newest.state ? newest.stateSize : 0;
    // A copy is needed because the re-run stores the same frame number in the same slot, which
    // frees the first run's buffer.
    m_checkedState.reset(m_checkedSize > 0 ? new uint8_t[static_cast<size_t>(m_checkedSize)] : nullptr);
    if (m_checkedSize > 0) std::memcpy(m_checkedState.get(), newest.state, static_cast<size_t>(m_checkedSize));
    m_checkedChecksum = newest.checksum;

    // These frames are accepted without a re-run. With m_syncFrame at its initial -1 that is f =
    // 0. After SyncOnFrame at frame 10 it is f = 10 and 11, and the next check restores frame 12
    // and compares frame 13.
    if (f == m_syncFrame || f == m_syncFrame + 1) {
        m_verifiedFrame = m_checkedFrame;
        return RESULT_OK;
    }
    if (m_checkedFrame <= m_verifiedFrame) return RESULT_OK;

    m_sync.RestoreFrame(m_verifiedFrame);
    m_resimulating = true;
    // Clears the flag on leaving the method, also by an exception from the listener; left set, it
    // would make later live frames replay old input.
    struct EndResimulation {
        bool& flag;
        ~EndResimulation() { flag = false; }
    } end{m_resimulating};
    if (m_listener) m_listener->AdvanceFrame();

    // One listener call has to bring the count from the verified frame back to this one. A
    // difference is printed, and the comparison still follows.
    if (m_sync.FrameCount() != m_checkedFrame) {
        std::cerr << "Frame number " << m_sync.FrameCount() << " does not match saved frame number " << m_checkedFrame
                  << std::endl;
    }
    FrameSnapshot& rerun = m_sync.NewestFrame();
    if (rerun.checksum != m_checkedChecksum) {
        ++m_mismatches;
        if (m_listener) {
            m_listener->LogGameState("state-original.log", m_checkedState.get(), m_checkedSize);
            m_listener->LogGameState("state-rollback.log", rerun.state, rerun.stateSize);
            m_listener->CompareStates(m_checkedState.get(), m_checkedSize, rerun.state, rerun.stateSize);
        }
        std::cerr << "Checksum for frame " << m_checkedFrame << " does not match saved (" << rerun.checksum
                  << " != " << m_checkedChecksum << ")" << std::endl;
    }
    // Moves on after a mismatch as well, so the next check starts from the state the re-run
    // stored.
    m_verifiedFrame = m_checkedFrame;
    return RESULT_OK;
}

int32_t SyncTestBackend::GetConfirmedFrame()
{
    // A live count of 5 gives 4, the same count in a re-run gives 5, and a live count of 0 is
    // raised from -1 to 0.
    const int32_t frame = m_resimulating ? m_sync.FrameCount() : m_sync.FrameCount() - 1;
    return std::max(frame, 0);
}

// ---- the session ----------------------------------------------------------------------------
void RollbackSession::CreateSinglePlayer(SessionListener* listener, bool manualStart, bool usePrefs)
{
    m_backend.reset();
    m_backend = std::make_unique<SinglePlayerBackend>(listener, manualStart, usePrefs);
}

void RollbackSession::CreateSyncTest(SessionListener* listener, int32_t players, int32_t inputSize, bool manualStart,
                                     bool usePrefs)
{
    // Destroys the old back-end before the new one is built, so that two never exist together. A
    // sync test returns its saved buffers at this point, so its listener must still be alive.
    m_backend.reset();
    m_backend = std::make_unique<SyncTestBackend>(listener, players, inputSize, manualStart, usePrefs);
}

int32_t RollbackSession::Poll()
{
    if (!m_backend) return RESULT_NO_BACKEND;
    const int32_t code = m_backend->Poll();
    m_backend->AfterPoll(m_afterPollRecord);
    return code;
}

}  // namespace Rollback
