// The rollback library: per-frame input records, the ring of saved frames with its checksum,
// the library's log and assertion stop, the listener through which it reaches the game, and the
// session with its single-player and sync-test back-ends. It knows nothing of the engine.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace Rollback {

// ---- per-frame input ---------------------------------------------------------------------
constexpr int GAMEINPUT_MAX_BYTES = 30;  // bound on one record's size (bytes x players)
constexpr int INPUT_QUEUE_LENGTH = 128;

struct GameInput {
    int32_t frame = -1;
    int32_t size = 0;
    uint8_t bits[GAMEINPUT_MAX_BYTES] = {};

    // size 1..30, else the assertion stop; copies size bytes from data when given.
    static void Init(GameInput& record, const uint8_t* data, int32_t size);
};

struct InputQueue {
    int32_t player = -1;
    int32_t head = 0, tail = 0, length = 0;
    int32_t lastUserFrame = -1, lastAddedFrame = -1, firstIncorrectFrame = -1, lastFrameRequested = -1;
    int32_t frameDelay = 0;
    int32_t firstFrame = 1;
    GameInput prediction;
    GameInput inputs[INPUT_QUEUE_LENGTH];

    static void Init(InputQueue& queue, int32_t player, int32_t inputSize);
};

// ---- log and assertion stop ---------------------------------------------------------------
// True when the environment variable exists and is a non-zero number or "true" (any case).
bool GetEnvFlag(const char* name);
// Writes "<s>.<ms> : " and the message to "log-<pid>.log" (ggpo_log_file) or the standard
// output, only while ggpo_log is set. The switches are read once.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Reads the switches again and closes the log file (tests).
void Log_Reset();
// Logs and shows "Assertion: ..." and ends the process with a non-zero exit code.
[[noreturn]] void AssertStop(const char* condition, const char* source, int line);
// The process end used by AssertStop (tests replace it; it must not return).
extern void (*g_pfnAssertExit)(int code);

// The checksum of a saved state: Fletcher-32 over signed little-endian 16-bit words.
uint32_t Fletcher32(const uint8_t* data, int32_t size);

// ---- the listener ---------------------------------------------------------------------------
// A session event: code, two arguments and up to 800 bytes of payload.
constexpr int EVENT_PAYLOAD_BYTES = 800;
struct SessionEvent {
    int32_t code = 0;
    int32_t a = 0;
    int32_t b = 0;
    uint8_t payload[EVENT_PAYLOAD_BYTES] = {};
};

class SessionListener {
public:
    virtual bool SaveGameState(uint8_t** bytes, int32_t* size, uint8_t** ids, int32_t* idsSize) = 0;
    virtual bool CompressState(const uint8_t* bytes, uint32_t size, uint8_t** out, uint32_t* outSize) = 0;
    virtual bool LoadGameState(const uint8_t* bytes, int32_t size, const uint8_t* ids, int32_t idsSize) = 0;
    virtual bool DecompressState(const uint8_t* bytes, uint32_t size, uint8_t** out, uint32_t* outSize) = 0;
    virtual bool LogGameState(const char* fileName, const uint8_t* bytes, int32_t size) = 0;
    virtual bool CompareStates(const uint8_t* a, int32_t sizeA, const uint8_t* b, int32_t sizeB) = 0;
    virtual uint8_t* AllocBuffer(int32_t size) = 0;
    virtual void FreeBuffer(uint8_t* bytes) = 0;
    virtual bool AdvanceFrame() = 0;
    virtual bool OnEvent(const SessionEvent& event) = 0;
    virtual bool CheckReady() = 0;
    virtual ~SessionListener() = default;
};

// ---- the sync ring --------------------------------------------------------------------------
constexpr int SYNC_RING_FRAMES = 22;

struct FrameSnapshot {
    uint8_t* state = nullptr;
    int32_t stateSize = 0;
    uint8_t* ids = nullptr;
    int32_t idsSize = 0;
    int32_t frame = 0;
    uint32_t checksum = 0;
};

struct SyncConfig {
    SessionListener* listener = nullptr;
    int32_t predictionFrames = 8;
    int32_t players = 0;
    int32_t inputSize = 0;
};

class Sync {
public:
    virtual ~Sync();
    void Setup(const SyncConfig& config);
    void StepFrame();
    // Stores the current frame; false (slot emptied, checksum 0) when the listener could not save.
    bool StoreFrame();
    void RestoreFrame(int32_t frame);
    FrameSnapshot& NewestFrame() { return m_ring[Slot(m_lastStored < 0 ? 0 : m_lastStored)]; }
    int32_t FrameCount() const { return m_frameCount; }
    int32_t LastStored() const { return m_lastStored; }
    const FrameSnapshot& SlotOf(int32_t frame) const { return m_ring[Slot(frame)]; }

private:
    static int Slot(int32_t frame) { return ((frame % SYNC_RING_FRAMES) + SYNC_RING_FRAMES) % SYNC_RING_FRAMES; }
    void ClearSlot(FrameSnapshot& slot);

    SessionListener* m_listener = nullptr;
    FrameSnapshot m_ring[SYNC_RING_FRAMES];
    int32_t m_lastStored = -1;
    SyncConfig m_config;
    bool m_resimulating = false;
    int32_t m_frameCount = 0;
    int32_t m_predictionLimit = 0;
    std::unique_ptr<InputQueue[]> m_queues;
};

// ---- back-ends ------------------------------------------------------------------------------
enum ResultCode : int32_t {
    RESULT_OK = 0,
    RESULT_NO_BACKEND = 1,
    RESULT_PLAYER_OUT_OF_RANGE = 3,
    RESULT_UNSUPPORTED = 5,
    RESULT_NOT_RUNNING = 6,
    RESULT_INPUT_TOO_LONG = 7,  // an input record longer than GAMEINPUT_MAX_BYTES
    RESULT_NOT_ALLOWED = 11,
    RESULT_PREFS_TOO_LONG = 14,
};
constexpr uint32_t PREFS_MAX_BYTES = 800;

struct PlayerRecord {
    int32_t type = 0;
    int32_t number = 1;
};

class Backend {
public:
    virtual ~Backend() = default;
    virtual int32_t Poll() { return RESULT_OK; }
    virtual int32_t AddPlayer(const PlayerRecord& player, int32_t* handle) = 0;
    virtual int32_t AddLocalInput(int32_t handle, const uint8_t* bytes, int32_t size) = 0;
    virtual int32_t SyncInput(uint8_t* out, int32_t size, int32_t* disconnectFlags) = 0;
    virtual int32_t AdvanceFrame() { return RESULT_OK; }
    virtual int32_t SetFrameDelay(int32_t) { return RESULT_UNSUPPORTED; }
    virtual int32_t SetUseRandomInput(bool) { return RESULT_UNSUPPORTED; }
    virtual int32_t SyncOnFrame(int32_t) { return RESULT_UNSUPPORTED; }
    virtual int32_t StartGame() { return RESULT_UNSUPPORTED; }
    virtual int32_t Chat(const char*, int32_t) { return RESULT_UNSUPPORTED; }
    virtual int32_t SetPlayerPrefsFor(const uint8_t*, uint32_t, int32_t) { return RESULT_UNSUPPORTED; }
    virtual int32_t SetPlayerPrefs(const uint8_t*, uint32_t) { return RESULT_UNSUPPORTED; }
    virtual int32_t SetExtraLatency(int32_t) { return RESULT_UNSUPPORTED; }
    virtual int32_t GetConfirmedFrame() { return -1; }
    virtual void AfterPoll(void*) {}
};

// Shared state of both back-ends: the start conditions, chat and preferences.
class LocalBackend : public Backend {
public:
    LocalBackend(SessionListener* listener, bool manualStart, bool usePrefs)
        : m_listener(listener), m_manualStart(manualStart), m_usePrefs(usePrefs) {}
    int32_t Poll() override;
    int32_t StartGame() override;
    int32_t Chat(const char* text, int32_t addressee) override;
    int32_t SetPlayerPrefs(const uint8_t* data, uint32_t size) override { return PostPrefs(data, size, 0); }
    bool Running() const { return m_running; }

protected:
    int32_t PostPrefs(const uint8_t* data, uint32_t size, int32_t player);

    SessionListener* m_listener;
    bool m_running = false;
    bool m_manualStart;
    bool m_usePrefs;
    bool m_started = false;
    bool m_prefsSet = false;
};

class SinglePlayerBackend : public LocalBackend {
public:
    SinglePlayerBackend(SessionListener* listener, bool manualStart, bool usePrefs)
        : LocalBackend(listener, manualStart, usePrefs) {}
    int32_t AddPlayer(const PlayerRecord& player, int32_t* handle) override;
    int32_t AddLocalInput(int32_t handle, const uint8_t* bytes, int32_t size) override;
    int32_t SyncInput(uint8_t* out, int32_t size, int32_t* disconnectFlags) override;
    int32_t AdvanceFrame() override;
    int32_t SyncOnFrame(int32_t) override { return RESULT_OK; }
    int32_t GetConfirmedFrame() override { return m_frame; }

private:
    int32_t m_frame = -1;
    GameInput m_input;
};

class SyncTestBackend : public LocalBackend {
public:
    SyncTestBackend(SessionListener* listener, int32_t players, int32_t inputSize, bool manualStart, bool usePrefs);
    int32_t AddPlayer(const PlayerRecord& player, int32_t* handle) override;
    int32_t AddLocalInput(int32_t handle, const uint8_t* bytes, int32_t size) override;
    int32_t SyncInput(uint8_t* out, int32_t size, int32_t* disconnectFlags) override;
    int32_t AdvanceFrame() override;
    int32_t SetUseRandomInput(bool use) override { m_useRandomInput = use; return RESULT_OK; }
    int32_t SyncOnFrame(int32_t) override { m_syncFrame = m_sync.FrameCount(); return RESULT_OK; }
    int32_t SetPlayerPrefsFor(const uint8_t* data, uint32_t size, int32_t player) override
    {
        return PostPrefs(data, size, player);
    }
    int32_t GetConfirmedFrame() override;
    // Frames whose re-run ended in another checksum (diagnostics and tests).
    int32_t Mismatches() const { return m_mismatches; }
    Sync& GetSync() { return m_sync; }

private:
    Sync m_sync;
    int32_t m_players;
    int32_t m_inputSize;
    int32_t m_verifiedFrame = 0;
    int32_t m_syncFrame = -1;
    bool m_resimulating = false;
    bool m_useRandomInput = true;
    std::vector<GameInput> m_current, m_last, m_checked;
    int32_t m_checkedFrame = 0;
    uint32_t m_checkedChecksum = 0;
    std::unique_ptr<uint8_t[]> m_checkedState;
    int32_t m_checkedSize = 0;
    int32_t m_mismatches = 0;
};

// The engine's one handle on the back-end of a session.
class RollbackSession {
public:
    void CreateSinglePlayer(SessionListener* listener, bool manualStart, bool usePrefs);
    void CreateSyncTest(SessionListener* listener, int32_t players, int32_t inputSize, bool manualStart, bool usePrefs);
    Backend* Get() { return m_backend.get(); }

    int32_t Poll();
    int32_t AddPlayer(const PlayerRecord& p, int32_t* handle) { return m_backend ? m_backend->AddPlayer(p, handle) : RESULT_NO_BACKEND; }
    int32_t AddLocalInput(int32_t h, const uint8_t* b, int32_t s) { return m_backend ? m_backend->AddLocalInput(h, b, s) : RESULT_NO_BACKEND; }
    int32_t SyncInput(uint8_t* o, int32_t s, int32_t* f) { return m_backend ? m_backend->SyncInput(o, s, f) : RESULT_NO_BACKEND; }
    int32_t AdvanceFrame() { return m_backend ? m_backend->AdvanceFrame() : RESULT_NO_BACKEND; }
    int32_t SetFrameDelay(int32_t v) { return m_backend ? m_backend->SetFrameDelay(v) : RESULT_NO_BACKEND; }
    int32_t SetUseRandomInput(bool v) { return m_backend ? m_backend->SetUseRandomInput(v) : RESULT_NO_BACKEND; }
    int32_t SyncOnFrame(int32_t v) { return m_backend ? m_backend->SyncOnFrame(v) : RESULT_NO_BACKEND; }
    int32_t StartGame() { return m_backend ? m_backend->StartGame() : RESULT_NO_BACKEND; }
    int32_t Chat(const char* t, int32_t to) { return m_backend ? m_backend->Chat(t, to) : RESULT_NO_BACKEND; }
    int32_t SetPlayerPrefsFor(const uint8_t* d, uint32_t s, int32_t p) { return m_backend ? m_backend->SetPlayerPrefsFor(d, s, p) : RESULT_NO_BACKEND; }
    int32_t SetPlayerPrefs(const uint8_t* d, uint32_t s) { return m_backend ? m_backend->SetPlayerPrefs(d, s) : RESULT_NO_BACKEND; }
    int32_t SetExtraLatency(int32_t v) { return m_backend ? m_backend->SetExtraLatency(v) : RESULT_NO_BACKEND; }
    int32_t GetConfirmedFrame() { return m_backend ? m_backend->GetConfirmedFrame() : -1; }

private:
    std::unique_ptr<Backend> m_backend;
    uint8_t m_afterPollRecord[64] = {};
};

}  // namespace Rollback
