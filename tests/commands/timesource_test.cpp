// Time sources: periods in frames and seconds, expiry types, repetitions, the state machine, a
// source destroying itself from its own callback, pausing a tree, call_later and call_cancel.
#include <cmath>
#include <functional>

#include "Files/Code/Array.h"

#include "commands_fixture.h"
#include "Files/Function/Function_TimeSource.h"

namespace {

// Exercises the script functions for time sources by calling them by name and stepping time one
// frame at a time. A source fires TestCallback, which counts the call in g_log, keeps its first
// argument and runs an optional action, so a test can act from inside the callback. The fixture
// resets g_log and the time source state around each test, Create builds a source and Frame moves
// the clock and updates the roots. Failures are read from two places: raised errors in Errors()
// and plain lines in the console. A last test checks the game speed step without the fixture.
struct CallbackLog {
    int calls = 0;
    std::vector<double> firstArgs;
    std::function<void()> action;
};
CallbackLog g_log;

void TestCallback(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    ++g_log.calls;
    if (argc > 0) {
        g_log.firstArgs.push_back(RValue_GetReal(&args[0]));
    }
    if (g_log.action) {
        g_log.action();
    }
    RValue_AssignUndefined(&result);
}

class TimeSourceTest : public CommandsTest {
protected:
    static void SetUpTestSuite() {
        static bool done = false;
        if (!done) {
            // Registration must happen once per process, while this function can run again when
            // gtest repeats the suite.
            done = true;
            Function_TimeSource_Register();
            Function_Add("ts_test_callback", TestCallback, -1);
        }
    }
    void SetUp() override {
        CommandsTest::SetUp();
        TimeSource_Init();
        g_log = CallbackLog();
        int id = -1;
        ASSERT_TRUE(Function_Find("ts_test_callback", &id));
        // Scripts pass a function as its numeric id, so the registered callback is looked up by
        // name and kept as a number.
        callback = Val((double)id);
    }
    void TearDown() override {
        // An action may hold references to locals of the finished test body, so it is dropped
        // before the shutdown.
        g_log = CallbackLog();
        TimeSource_Shutdown();
        CommandsTest::TearDown();
    }
    // One frame of 60 frames per second.
    void Frame(int64_t micros = 16667) {
        TimeSource_AddClockTime(micros);
        UpdateRootTimeSources(micros);
    }
    // Units are 0 for seconds and 1 for frames. The optional values follow in fixed order:
    // callback arguments as an array, repetitions (-1 for endless), then expiry type.
    int Create(double parent, double period, double units, std::vector<Val> extra = {}) {
        std::vector<Val> args = {Val(parent), Val(period), Val(units), callback};
        for (Val& v : extra) args.push_back(v);
        return (int)Call("time_source_create", args).Num();
    }
    Val callback;
};

TEST_F(TimeSourceTest, FramePeriodWithRepetitionsAndRestart) {
    int ts = Create(1, 1, 1, {ArrayOfReals({7}), Val(3)});
    EXPECT_EQ(ts, 3);  // the roots take 0, 1 and 2
    Frame();
    EXPECT_EQ(g_log.calls, 0) << "not started yet";
    Call("time_source_start", {Val(ts)});
    for (int i = 1; i <= 5; ++i) {
        Frame();
        // The period is one frame, so the source fires on frames 1 to 3, then has used its 3
        // repetitions and stays silent.
        EXPECT_EQ(g_log.calls, std::min(i, 3)) << "frame " << i;
    }
    EXPECT_EQ(g_log.firstArgs, std::vector<double>({7, 7, 7}));
    EXPECT_EQ(Call("time_source_get_state", {Val(ts)}).Num(), TIMESOURCE_STATE_STOPPED);
    EXPECT_EQ(Call("time_source_get_reps_remaining", {Val(ts)}).Num(), 0);
    EXPECT_EQ(Call("time_source_get_reps_completed", {Val(ts)}).Num(), 3);
    // Starting a stopped source again refills its repetitions, so the next frame makes the fourth
    // call.
    Call("time_source_start", {Val(ts)});
    EXPECT_EQ(Call("time_source_get_reps_remaining", {Val(ts)}).Num(), 3);
    Frame();
    EXPECT_EQ(g_log.calls, 4);
}

TEST_F(TimeSourceTest, SecondsPeriodCarriesOvershoot) {
    int ts = Create(1, 0.5, 0, {ArrayOfReals({}), Val(-1)});
    Call("time_source_start", {Val(ts)});
    int firedAt = 0;
    for (int f = 1; f <= 40 && !firedAt; ++f) {
        Frame();
        if (g_log.calls) firedAt = f;
    }
    EXPECT_EQ(firedAt, 30);  // 30 x 16667 = 500010 microseconds
    // Frame 29 reaches only 483343 of 500000 microseconds. Frame 30 overshoots by 10, which is
    // taken off the next period and leaves 499990.
    EXPECT_NEAR(Call("time_source_get_time_remaining", {Val(ts)}).Num(), 0.5 - 0.00001, 1e-9);
    EXPECT_TRUE(Call("time_source_get_reps_remaining", {Val(ts)}).IsUndefined()) << "endless gives undefined";
}

TEST_F(TimeSourceTest, NearestExpiryFiresEarlyAndLengthensNextPeriod) {
    // Expiry type 0 fires on the frame nearest to the due time, even if that is early. After 5
    // frames 20000 microseconds are left, more than a frame, so it waits.
    int ts = Create(1, 0.1, 0, {ArrayOfReals({}), Val(2), Val(0)});
    Call("time_source_start", {Val(ts)});
    for (int f = 0; f < 6; ++f) Frame(16000);
    // After 6 frames 96000 of 100000 have passed: 4000 left is nearer than the next frame.
    EXPECT_EQ(g_log.calls, 1);
    // Firing 4000 microseconds early is made up for in the next period: 100000 + 4000 = 104000.
    EXPECT_NEAR(Call("time_source_get_time_remaining", {Val(ts)}).Num(), 0.104, 1e-9);
}

TEST_F(TimeSourceTest, DestroyingItselfFromItsCallback) {
    // Endless repetitions matter here: a source that survived its own destruction would fire again
    // in the second frame.
    int ts = Create(1, 1, 1, {ArrayOfReals({}), Val(-1)});
    g_log.action = [&] {
        Call("time_source_destroy", {Val(ts)});
        EXPECT_TRUE(Call("time_source_exists", {Val(ts)}).Num() == 0) << "marked sources are not found";
    };
    Call("time_source_start", {Val(ts)});
    Frame();
    Frame();
    EXPECT_EQ(g_log.calls, 1);
    // The source is only marked during its callback, and by the end of the frames it has left its
    // root's list.
    EXPECT_TRUE(TimeSource_GetRoot(1)->m_children.empty());
    EXPECT_EQ(TimeSource_CountUser(), 0);
}

TEST_F(TimeSourceTest, DestroyRefusesParentsAndBuiltInsButWholeTreeWorks) {
    int parent = Create(1, 1, 1);
    int child = Create(parent, 1, 1);
    Call("time_source_destroy", {Val(parent)});
    EXPECT_TRUE(ConsoleHas("until its children have been destroyed"));
    EXPECT_EQ(TimeSource_CountUser(), 2);
    Call("time_source_destroy", {Val(1)});
    EXPECT_TRUE(ConsoleHas("Error: Cannot destroy a built-in time source\n"));
    // The second argument asks for the whole tree, so the child goes along with its parent.
    Call("time_source_destroy", {Val(parent), BoolVal(true)});
    EXPECT_EQ(TimeSource_CountUser(), 0);
    Call("time_source_destroy", {Val(child)});
    // The roots hold 0 to 2 and the parent took 3, so the child's index was 4.
    EXPECT_TRUE(ConsoleHas("Error: Index 4 does not correspond to an existing time source\n"));
    // Refusals to destroy are console lines and raise no error.
    EXPECT_TRUE(Errors().empty());
}

TEST_F(TimeSourceTest, PausingRootOnePausesTheTree) {
    int parent = Create(1, 2, 1, {ArrayOfReals({}), Val(-1)});
    int child = Create(parent, 1, 1, {ArrayOfReals({}), Val(-1)});
    Call("time_source_start", {Val(parent)});  // starts the child too
    EXPECT_EQ(Call("time_source_get_state", {Val(child)}).Num(), TIMESOURCE_STATE_ACTIVE);
    Call("time_source_pause", {Val(1)});
    for (int i = 0; i < 5; ++i) Frame();
    EXPECT_EQ(g_log.calls, 0);
    EXPECT_EQ(Call("time_source_get_state", {Val(child)}).Num(), TIMESOURCE_STATE_PAUSED);
    Call("time_source_resume", {Val(1)});
    Frame();
    Frame();
    // The five paused frames count for nothing: after the resume the child with period 1 fires in
    // both frames and the parent with period 2 in the second.
    EXPECT_EQ(g_log.calls, 3);  // child twice, parent once
    Call("time_source_pause", {Val(0)});
    EXPECT_TRUE(ConsoleHas("stateless built-in time source"));
}

TEST_F(TimeSourceTest, CallLaterOnceAndLoopingUntilCancel) {
    int once = (int)Call("call_later", {Val(2), Val(0), callback}).Num();
    EXPECT_GE(once, 3);
    EXPECT_TRUE(Call("time_source_exists", {Val(once)}).Num() == 0) << "root 2 is not searched";
    // 119 frames give 1983373 microseconds, short of 2 seconds; the 120th gives 2000040 and fires.
    // One more frame shows that it does not repeat.
    for (int i = 0; i < 119; ++i) Frame();
    EXPECT_EQ(g_log.calls, 0);
    Frame();
    Frame();
    EXPECT_EQ(g_log.calls, 1);
    EXPECT_TRUE(TimeSource_GetRoot(2)->m_children.empty());

    int loop = (int)Call("call_later", {Val(1), Val(1), callback, BoolVal(true)}).Num();
    for (int i = 0; i < 3; ++i) Frame();
    // One call from the single timer above plus three from the loop, one per frame.
    EXPECT_EQ(g_log.calls, 4);
    Call("call_cancel", {Val(loop)});
    Frame();
    EXPECT_EQ(g_log.calls, 4);
    EXPECT_EQ(TimeSource_CountUser(), 0);
}

TEST_F(TimeSourceTest, ConfigurationErrorsAndClipping) {
    struct Case {
        std::vector<Val> args;
        const char* error;
    };
    // Each entry breaks one argument and keeps those before it valid, so exactly one error is
    // expected, and the call returns -1.
    std::vector<Case> cases = {
        {{Val(1), Val(1), Val(5), callback}, "Illegal time source unit type: 5"},
        {{Val(1), Val(1), Val(0), Val(-77)}, "Time source callback must be a method or function"},
        {{Val(1), Val(1), Val(0), callback, Val(3)}, "Time source callback arguments must be an array"},
        {{Val(1), Val(1), Val(0), callback, ArrayOfReals({}), Val(0)}, "Illegal time source repetition value: 0"},
        {{Val(1), Val(1), Val(0), callback, ArrayOfReals({}), Val(1), Val(2)}, "Illegal time source expiry type: 2"},
        {{Val(1), Val(1), Val(0)}, "time_source_create: 4-7 arguments are required"},
    };
    for (Case& c : cases) {
        Errors().clear();
        EXPECT_EQ(Call("time_source_create", c.args).Num(), -1) << c.error;
        ASSERT_EQ(Errors().size(), 1u) << c.error;
        EXPECT_EQ(Errors()[0], c.error);
    }
    // A refused creation leaves no source behind.
    EXPECT_EQ(TimeSource_CountUser(), 0);
    // The parent is looked up before the argument count: an unknown one is a console line only.
    Errors().clear();
    EXPECT_EQ(Call("time_source_create", {Val(424242), Val(1), Val(0)}).Num(), -1);
    // The streamed Errors()[0] is evaluated only when the expectation fails, so an empty list is
    // not indexed.
    EXPECT_TRUE(Errors().empty()) << Errors()[0];
    EXPECT_TRUE(ConsoleHas("Error: Index 424242 does not correspond to an existing time source"));
    // The period is judged before the callback: its warning comes even when the callback is refused.
    EXPECT_EQ(Call("time_source_create", {Val(1), Val(0.5), Val(1), Val(-77)}).Num(), -1);
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_EQ(Errors()[0], "Time source callback must be a method or function");
    EXPECT_TRUE(ConsoleHas("Frame-based time source period was too low"));
    // Too few arguments to reconfigure or to call later change nothing and raise nothing.
    Errors().clear();
    EXPECT_TRUE(Call("time_source_reconfigure", {Val(1), Val(1), Val(0)}).IsUndefined());
    EXPECT_EQ(Call("call_later", {Val(1), Val(0)}).Num(), -1);
    EXPECT_TRUE(Errors().empty()) << Errors()[0];
    EXPECT_EQ(TimeSource_CountUser(), 0);
    int ts = Create(1, 0, 0);
    EXPECT_TRUE(ConsoleHas("Second-based time source period was too low"));
    // A period of 0 seconds is raised to the minimum of one microsecond.
    EXPECT_DOUBLE_EQ(Call("time_source_get_period", {Val(ts)}).Num(), 1e-6);
    int fr = Create(1, 2.5, 1);
    EXPECT_TRUE(ConsoleHas("Non-integral period"));
    // The fraction is dropped with a warning, so 2.5 frames become 2.
    EXPECT_EQ(Call("time_source_get_period", {Val(fr)}).Num(), 2);
    // A built-in root has no period to report.
    EXPECT_TRUE(Call("time_source_get_period", {Val(1)}).IsUndefined());
    // A NaN period is neither below the minimum nor a fraction: no warning; it takes the minimum.
    Console().clear();
    // The console still holds the warnings from above, so it was cleared to prove that these two
    // calls add none.
    int nanFrames = Create(1, std::nan(""), 1);
    int nanSeconds = Create(1, std::nan(""), 0);
    EXPECT_TRUE(Console().empty()) << Console();
    EXPECT_EQ(Call("time_source_get_period", {Val(nanFrames)}).Num(), 1);
    EXPECT_DOUBLE_EQ(Call("time_source_get_period", {Val(nanSeconds)}).Num(), 1e-6);
    EXPECT_EQ(Call("time_bpm_to_seconds", {Val(120)}).Num(), 0.5);
    // Both conversions divide 60 by their argument: 60 / 120 = 0.5, and 60 / 0 gives infinity.
    EXPECT_TRUE(std::isinf(Call("time_seconds_to_bpm", {Val(0)}).Num()));
}

TEST_F(TimeSourceTest, ChildrenAndParentGetters) {
    int a = Create(1, 1, 1);
    int b = Create(1, 1, 1);
    Val kids = Call("time_source_get_children", {Val(1)});
    ASSERT_EQ(RValue_Kind(&kids.v), VALUE_ARRAY);
    ASSERT_EQ(kids.v.pArray->m_length, 2);
    EXPECT_EQ(RValue_GetReal(&kids.v.pArray->m_items[0]), a);
    EXPECT_EQ(RValue_GetReal(&kids.v.pArray->m_items[1]), b);
    EXPECT_EQ(Call("time_source_get_parent", {Val(b)}).Num(), 1);
    // Scripts get undefined for the parent of a root, unlike the engine's own getter below.
    EXPECT_TRUE(Call("time_source_get_parent", {Val(1)}).IsUndefined());
    // Inside the engine a root answers the parent query with itself.
    for (int which : {0, 1}) {
        CTimeSource* root = TimeSource_GetRoot(which);
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->GetParent(), root);
    }
}

TEST(GameSpeed, FixedStepAndFallbacks) {
    GameSpeed_SetFPS(50);
    GameSpeed_Advance();
    // 1000000 / 50 = 20000 microseconds a step.
    EXPECT_EQ(g_GameSpeed.step, 20000);
    EXPECT_EQ(GameSpeed_GetFPS(), 50);
    g_GameSpeed.paused = true;
    GameSpeed_Advance();
    // After two advances elapsed still shows one step, because the paused one adds no time.
    EXPECT_EQ(g_GameSpeed.elapsed, 20000);
    GameSpeed_SetFPS(0);
    // A rate of 0 would have no step length, so the getter answers with the fallback of 30.
    EXPECT_EQ(GameSpeed_GetFPS(), 30);
}

}  // namespace
