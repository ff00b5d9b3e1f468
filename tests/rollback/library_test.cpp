// The rollback library on its own: the checksum, input records, the ring of saved frames, the
// log, the assertion stop and the two local back-ends driven by a small scripted game.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "multiplayer/lib/rollback_lib.h"

using namespace Rollback;

namespace {

// The expected values can be worked by hand: bytes pair up into little-endian 16-bit words, two
// running sums start at 0xFFFF, and the result holds the second sum in its high half and the first
// in its low half.
TEST(RollbackChecksum, KnownVectors)
{
    const uint8_t one[] = {0x01, 0x00};
    const uint8_t abc[] = {'a', 'b', 'c'};
    // With no words to add, both sums keep their starting value, so a null pointer is fine when
    // the length is zero.
    EXPECT_EQ(Fletcher32(nullptr, 0), 0xFFFFFFFFu);
    EXPECT_EQ(Fletcher32(one, 2), 0x00010001u);
    // An odd last byte counts as a word with a zero high byte. The words are 0x6261 and 0x0063, so
    // the first sum ends at 0x62C4 and the second at 0x6261 + 0x62C4 = 0xC525.
    EXPECT_EQ(Fletcher32(abc, 3), 0xC52562C4u);
    // Long inputs fold in blocks of 360 words without overflow: every byte counts.
    std::vector<uint8_t> big(5000, 0xFF);
    const uint32_t before = Fletcher32(big.data(), 5000);
    // Byte 4321 is the high byte of word 2160, the first word of the seventh block of 360, so the
    // change is seen only if summing carries on past the earlier blocks.
    big[4321] = 0xFE;
    EXPECT_NE(Fletcher32(big.data(), 5000), before);
}

// ---- a small game the back-ends drive -------------------------------------------------------
// Its state is one position moved by the input; "hidden" is state kept outside the saved
// bytes, which a deterministic game must not have.
struct CounterGame : SessionListener {
    int32_t position = 0;
    int32_t hidden = 0;
    // Makes each run of a frame add a growing amount that no load can take back, so a re-run ends
    // somewhere else.
    bool useHidden = false;
    bool failSaves = false;
    // Not owned. The back-end's constructor needs the listener first, so each test that runs
    // frames sets this afterwards, before the first AdvanceFrame.
    Backend* backend = nullptr;
    uint8_t input[2] = {};
    int saves = 0, loads = 0, compares = 0, logs = 0;
    std::vector<int32_t> events;

    // Both blocks come from AllocBuffer, so that the delete[] in FreeBuffer matches. The failure
    // path returns before allocating and leaves the out-parameters untouched.
    bool SaveGameState(uint8_t** bytes, int32_t* size, uint8_t** ids, int32_t* idsSize) override
    {
        ++saves;
        if (failSaves) return false;
        *bytes = AllocBuffer(4);
        std::memcpy(*bytes, &position, 4);
        *size = 4;
        *ids = AllocBuffer(4);
        // AllocBuffer returns uninitialised memory, so the ids block is cleared to make two saves
        // of the same state byte for byte equal.
        std::memset(*ids, 0, 4);
        *idsSize = 4;
        return true;
    }
    bool CompressState(const uint8_t*, uint32_t, uint8_t**, uint32_t*) override { return false; }
    bool LoadGameState(const uint8_t* bytes, int32_t size, const uint8_t*, int32_t) override
    {
        ++loads;
        // Only the four raw bytes written by SaveGameState are accepted; position stays as it was
        // on any other size.
        if (size != 4) return false;
        std::memcpy(&position, bytes, 4);
        return true;
    }
    bool DecompressState(const uint8_t*, uint32_t, uint8_t**, uint32_t*) override { return false; }
    bool LogGameState(const char*, const uint8_t*, int32_t) override { ++logs; return false; }
    bool CompareStates(const uint8_t*, int32_t, const uint8_t*, int32_t) override { ++compares; return true; }
    uint8_t* AllocBuffer(int32_t size) override { return new uint8_t[static_cast<size_t>(size)]; }
    void FreeBuffer(uint8_t* bytes) override { delete[] bytes; }
    // One frame: read every player's input and move.
    bool AdvanceFrame() override
    {
        uint8_t all[2] = {};
        // Starts at a value SyncInput should not leave behind, so the check for 0 below also shows
        // that flags was written.
        int32_t flags = -1;
        if (backend->SyncInput(all, 2, &flags) != 0) return false;
        EXPECT_EQ(flags, 0);
        // Only player 0's byte moves the position; the second player's input is read but has no
        // effect.
        position += all[0];
        // If frame 1 starts at position 1 with hidden at 1, its first run adds 2 and reaches 3.
        // The re-run starts from 1 again but adds 3 and reaches 4.
        if (useHidden) position += ++hidden;
        // Must come after the move, because the state the back-end saves for the next frame has to
        // include it. Re-runs enter through this same method.
        backend->AdvanceFrame();
        return true;
    }
    bool OnEvent(const SessionEvent& e) override { events.push_back(e.code); return true; }
    bool CheckReady() override { return true; }
};

TEST(RollbackSyncTest, EveryFrameIsRunTwiceAndAgrees)
{
    CounterGame game;
    SyncTestBackend backend(&game, 2, 1, false, false);
    game.backend = &backend;
    backend.SetUseRandomInput(false);
    EXPECT_EQ(backend.GetConfirmedFrame(), 0);
    const uint8_t three = 3;
    // Input is refused until the first Poll has started the session.
    EXPECT_EQ(backend.AddLocalInput(0, &three, 1), RESULT_NOT_RUNNING);
    backend.Poll();
    ASSERT_EQ(game.events, std::vector<int32_t>{1003});
    // Mismatch reports go to stderr, so an empty capture is a second proof of agreement beside the
    // counter.
    testing::internal::CaptureStderr();
    for (int f = 0; f < 200; ++f) {
        ASSERT_EQ(backend.AddLocalInput(0, &three, 1), RESULT_OK);
        game.AdvanceFrame();
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "");
    EXPECT_EQ(backend.Mismatches(), 0);
    // 200 frames of 3 each. Running a frame twice does not double the move, since the re-run
    // starts from the loaded position: frame 1 goes 3 to 6, back to 3, and to 6 again.
    EXPECT_EQ(game.position, 600);
    // Every frame but the first is loaded back and run again.
    EXPECT_EQ(game.loads, 199);
    // The confirmed frame trails the number of frames run by one, although it already reads 0
    // before the session starts.
    EXPECT_EQ(backend.GetConfirmedFrame(), 199);
}

TEST(RollbackSyncTest, StateKeptOutsideTheSavedBytesIsReported)
{
    CounterGame game;
    game.useHidden = true;
    SyncTestBackend backend(&game, 1, 1, false, false);
    game.backend = &backend;
    backend.Poll();
    testing::internal::CaptureStderr();
    for (int f = 0; f < 5; ++f) game.AdvanceFrame();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_GT(backend.Mismatches(), 0);
    EXPECT_EQ(game.compares, backend.Mismatches());
    // Each mismatch costs one CompareStates call and two LogGameState calls. The listener's false
    // from logging and true from comparing do not stop the count.
    EXPECT_EQ(game.logs, 2 * backend.Mismatches());
    // Frame 2 is the earliest that can differ: frame 0 is never re-run, and the state left by
    // running frame 1 is the one saved as frame 2.
    EXPECT_NE(err.find("Checksum for frame 2 does not match saved ("), std::string::npos) << err;
}

TEST(RollbackSyncTest, NoCheckAcrossASyncPoint)
{
    CounterGame game;
    game.useHidden = true;
    SyncTestBackend backend(&game, 1, 1, false, false);
    game.backend = &backend;
    backend.Poll();
    testing::internal::CaptureStderr();
    game.AdvanceFrame();                 // frame 0 -> 1: never checked
    EXPECT_EQ(backend.SyncOnFrame(1), RESULT_OK);  // sync frame = 1
    game.AdvanceFrame();                 // 1 -> 2: the sync frame, not checked
    game.AdvanceFrame();                 // 2 -> 3: the frame after it, not checked
    testing::internal::GetCapturedStderr();
    // The hidden counter would make any re-run disagree, so zero mismatches together with zero
    // loads means the check was skipped, not that it passed.
    EXPECT_EQ(backend.Mismatches(), 0);
    EXPECT_EQ(game.loads, 0);
}

TEST(RollbackSyncTest, RandomInputFillsOnlyTheOtherPlayers)
{
    CounterGame game;
    SyncTestBackend backend(&game, 3, 2, false, false);
    game.backend = &backend;
    backend.Poll();
    uint8_t out[6] = {};
    int32_t flags = -1;
    // A fixed seed makes the filled bytes the same on each run of the test.
    std::srand(7);
    bool others = false;
    // One random draw may be all zeros, so up to 20 are tried, ending at the first non-zero byte.
    // Player 0 owns bytes 0 and 1, which must stay zero because no local input was added.
    for (int k = 0; k < 20 && !others; ++k) {
        ASSERT_EQ(backend.SyncInput(out, 6, &flags), RESULT_OK);
        EXPECT_EQ(out[0], 0);
        EXPECT_EQ(out[1], 0);
        others = out[2] || out[3] || out[4] || out[5];
    }
    EXPECT_TRUE(others);
    SyncTestBackend quiet(&game, 3, 2, false, false);
    quiet.SetUseRandomInput(false);
    quiet.Poll();
    ASSERT_EQ(quiet.SyncInput(out, 6, &flags), RESULT_OK);
    // The buffer still holds the random bytes from the loop above, so six zeros show that
    // SyncInput writes every player's part even with random input off.
    EXPECT_EQ(std::vector<uint8_t>(out, out + 6), std::vector<uint8_t>(6, 0));
}

TEST(RollbackBackends, SinglePlayerStartInputsAndPreferences)
{
    CounterGame game;
    SinglePlayerBackend manual(&game, true, false);
    int32_t handle = -1;
    EXPECT_EQ(manual.AddPlayer({0, 1}, &handle), RESULT_OK);
    EXPECT_EQ(handle, 0);
    EXPECT_EQ(manual.AddPlayer({1, 2}, &handle), RESULT_PLAYER_OUT_OF_RANGE);
    manual.Poll();
    // With manual start, Poll alone raises no event; StartGame has to come first and the next Poll
    // then delivers it.
    EXPECT_TRUE(game.events.empty());
    const uint8_t a[2] = {0x01, 0x10}, b[2] = {0x02, 0x00};
    EXPECT_EQ(manual.AddLocalInput(0, a, 2), RESULT_NOT_RUNNING);
    EXPECT_EQ(manual.StartGame(), RESULT_OK);
    manual.Poll();
    EXPECT_EQ(game.events, std::vector<int32_t>{1003});
    // Two inputs of one frame combine; the frame's end clears them.
    EXPECT_EQ(manual.AddLocalInput(0, a, 2), RESULT_OK);
    EXPECT_EQ(manual.AddLocalInput(0, b, 2), RESULT_OK);
    uint8_t out[2] = {};
    int32_t flags = -1;
    EXPECT_EQ(manual.SyncInput(out, 2, &flags), RESULT_OK);
    // The first bytes 0x01 and 0x02 give 0x03, and the second bytes 0x10 and 0x00 give 0x10.
    EXPECT_EQ(out[0], 0x03);
    EXPECT_EQ(out[1], 0x10);
    manual.AdvanceFrame();
    manual.SyncInput(out, 2, &flags);
    EXPECT_EQ(out[0] | out[1], 0);
    EXPECT_EQ(manual.GetConfirmedFrame(), 0);
    // Records longer than 30 bytes are refused with a code, never copied.
    std::vector<uint8_t> longer(31, 0xFF);
    EXPECT_EQ(manual.AddLocalInput(0, longer.data(), 31), RESULT_INPUT_TOO_LONG);
    std::vector<uint8_t> wide(31, 0);
    EXPECT_EQ(manual.SyncInput(wide.data(), 31, &flags), RESULT_INPUT_TOO_LONG);
    EXPECT_EQ(manual.SetFrameDelay(2), RESULT_UNSUPPORTED);
    EXPECT_EQ(manual.SetPlayerPrefsFor(a, 2, 0), RESULT_UNSUPPORTED);

    CounterGame prefsGame;
    SinglePlayerBackend prefs(&prefsGame, false, true);
    // A session that uses preferences cannot start until some have been accepted.
    EXPECT_EQ(prefs.StartGame(), RESULT_NOT_ALLOWED);
    std::vector<uint8_t> tooLong(801, 1);
    EXPECT_EQ(prefs.SetPlayerPrefs(tooLong.data(), 801), RESULT_PREFS_TOO_LONG);
    EXPECT_TRUE(prefsGame.events.empty());
    // The same buffer passed as 800 bytes sits exactly on the limit, and the refused attempt
    // before it does not block this one.
    EXPECT_EQ(prefs.SetPlayerPrefs(tooLong.data(), 800), RESULT_OK);
    EXPECT_EQ(prefs.StartGame(), RESULT_OK);
    prefs.Poll();
    // The order matters: 1014 has to reach the game before 1003. Once started, the preferences can
    // no longer be replaced.
    EXPECT_EQ(prefsGame.events, (std::vector<int32_t>{1014, 1003}));
    EXPECT_EQ(prefs.SetPlayerPrefs(a, 2), RESULT_NOT_ALLOWED);
}

TEST(RollbackSession, WithoutABackendEveryOperationAnswersOne)
{
    RollbackSession session;
    int32_t handle = 0;
    EXPECT_EQ(session.Poll(), RESULT_NO_BACKEND);
    EXPECT_EQ(session.AddPlayer({0, 1}, &handle), RESULT_NO_BACKEND);
    EXPECT_EQ(session.StartGame(), RESULT_NO_BACKEND);
    // This call returns a frame number, not a result code, so -1 marks the missing back-end; a
    // fresh sync test answers 0 instead.
    EXPECT_EQ(session.GetConfirmedFrame(), -1);
    CounterGame game;
    session.CreateSyncTest(&game, 2, 1, false, false);
    // The answer now comes from the back-end itself, which is why it differs from
    // RESULT_NO_BACKEND.
    EXPECT_EQ(session.SetExtraLatency(5), RESULT_UNSUPPORTED);
    EXPECT_EQ(session.GetConfirmedFrame(), 0);
}

// ---- the ring and the assertion stop ----------------------------------------------------------
TEST(RollbackSyncRing, FramesTwentyTwoApartShareASlot)
{
    CounterGame game;
    Sync sync;
    sync.Setup({&game, 8, 0, 0});
    sync.StoreFrame();
    // StoreFrame saved frame 0 and each step saves the next, so frame 22 lands in the slot of
    // frame 0 and replaces it.
    for (int f = 0; f < 22; ++f) sync.StepFrame();
    EXPECT_EQ(sync.SlotOf(0).frame, 22);
    // The exit check runs in a child process, so the stop leaves this process's ring usable for
    // the restore below.
    EXPECT_EXIT(sync.RestoreFrame(0), testing::ExitedWithCode(1), "Assertion: state->frame == frame @ multiplayer/lib/sync:273");
    sync.RestoreFrame(21);
    EXPECT_EQ(sync.FrameCount(), 21);
}

TEST(RollbackSyncRing, AFailedSaveLeavesNoStateAndNoChecksum)
{
    CounterGame game;
    Sync sync;
    sync.Setup({&game, 8, 0, 0});
    sync.StoreFrame();
    game.failSaves = true;
    sync.StepFrame();
    const FrameSnapshot& slot = sync.SlotOf(1);
    EXPECT_EQ(slot.frame, 1);
    EXPECT_EQ(slot.state, nullptr);
    EXPECT_EQ(slot.stateSize, 0);
    // Zero is the mark of an empty slot and not a computed checksum, since Fletcher32 over no
    // bytes gives 0xFFFFFFFF.
    EXPECT_EQ(slot.checksum, 0u);
    // The slot does carry frame number 1, so the frame check passes and it is the missing state
    // that stops the restore.
    EXPECT_EXIT(sync.RestoreFrame(1), testing::ExitedWithCode(1), "state->state && state->state_size");
}

TEST(RollbackInputRecord, SizesOutsideOneToThirtyStopWithNonZeroStatus)
{
    GameInput record;
    const uint8_t data[30] = {7};
    GameInput::Init(record, data, 30);
    EXPECT_EQ(record.size, 30);
    EXPECT_EQ(record.frame, -1);
    EXPECT_EQ(record.bits[0], 7);
    EXPECT_EXIT(GameInput::Init(record, nullptr, 0), testing::ExitedWithCode(1), "Assertion: new_size @");
    // The asterisk is escaped because the expected text is a regular expression.
    EXPECT_EXIT(GameInput::Init(record, data, 31), testing::ExitedWithCode(1),
                "new_size <= GAMEINPUT_MAX_BYTES \\* GAMEINPUT_MAX_PLAYERS");
    InputQueue queue;
    InputQueue::Init(queue, 2, 3);
    EXPECT_EQ(queue.player, 2);
    // A record far from the start is checked to show that Init sets the size beyond the first one.
    EXPECT_EQ(queue.inputs[127].size, 3);
}

// ---- the log -------------------------------------------------------------------------------
class RollbackLog : public testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes running side by side out of each other's folder. The
        // log is written to the current folder, hence the switch below.
        dir = std::filesystem::temp_directory_path() / ("zk_rollback_log_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        old = std::filesystem::current_path();
        std::filesystem::current_path(dir);
    }
    void TearDown() override
    {
        unsetenv("ggpo_log");
        unsetenv("ggpo_log_file");
        Log_Reset();
        // The old folder is restored before the removal, so the process is never left standing in
        // a deleted one.
        std::filesystem::current_path(old);
        std::filesystem::remove_all(dir);
    }
    std::string LogName() const { return "log-" + std::to_string(getpid()) + ".log"; }
    std::filesystem::path dir, old;
};

TEST_F(RollbackLog, WritesTheFileOnlyWhenBothSwitchesAreSet)
{
    struct Case {
        const char* log;
        const char* file;
        bool toFile;
        bool toStdout;
    };
    const Case cases[] = {
        {nullptr, "1", false, false}, {"0", "1", false, false}, {"1", nullptr, false, true},
        {"true", "0", false, true},   {"1", "TRUE", true, false}, {"12abc", "1", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.log ? c.log : "-") + "/" + (c.file ? c.file : "-"));
        std::filesystem::remove(LogName());
        c.log ? setenv("ggpo_log", c.log, 1) : unsetenv("ggpo_log");
        c.file ? setenv("ggpo_log_file", c.file, 1) : unsetenv("ggpo_log_file");
        // The switches must be set before this reset, so that the next Log call goes by the new
        // values and not those of the previous case.
        Log_Reset();
        testing::internal::CaptureStdout();
        Log("=== Saved frame info %d (size: %d  checksum: %08x).\n", 3, 40, 0xabcu);
        const std::string out = testing::internal::GetCapturedStdout();
        Log_Reset();
        EXPECT_EQ(std::filesystem::exists(LogName()), c.toFile);
        const std::regex line(R"(^\d+\.\d{3} : === Saved frame info 3 \(size: 40  checksum: 00000abc\)\.\n$)");
        if (c.toFile) {
            std::ifstream in(LogName());
            std::stringstream text;
            text << in.rdbuf();
            // The match covers the whole text, so the file must hold exactly one line; 0xabc is
            // padded to eight digits.
            EXPECT_TRUE(std::regex_match(text.str(), line)) << text.str();
        }
        EXPECT_EQ(std::regex_match(out, line), c.toStdout) << out;
    }
}

// A frame whose save fails is logged as every stored frame is, with the empty slot's size and
// checksum, and no line of its own.
TEST_F(RollbackLog, AFailedSaveIsLoggedAsAStoredFrame)
{
    setenv("ggpo_log", "1", 1);
    unsetenv("ggpo_log_file");
    Log_Reset();
    CounterGame game;
    Sync sync;
    sync.Setup({&game, 8, 0, 0});
    game.failSaves = true;
    testing::internal::CaptureStdout();
    // No StoreFrame comes first, so the failed save of frame 1 is the only thing that can be
    // logged, and the full match below rules out a second line.
    sync.StepFrame();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::regex line(R"(^\d+\.\d{3} : === Saved frame info 1 \(size: 0  checksum: 00000000\)\.\n$)");
    EXPECT_TRUE(std::regex_match(out, line)) << out;
}

}  // namespace
