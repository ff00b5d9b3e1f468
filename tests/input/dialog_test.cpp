// Dialogs: each asynchronous kind through the scripted back end fires the dialog event (63)
// with its map; one dialog at a time, in call order; a dialog that cannot be shown stays pending
// (no event, the next waits behind it); the desktop back end drives a real dialog program
// (a stand-in "zenity" made at test time) with an argument vector and never blocks the frame.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "Files/Debug/InputQuery.h"
#include "Host/Dialog/Host_Dialog.h"
#include "input_fixture.h"
#include "tests/support/ChildProcess.h"

namespace {

// With polls left at 0 the answer is ready on the first dispatch pass. With polls 1 the dialog
// stays open for one pass that fires nothing, as the queue test expects.
HostDialogScriptStep Answer(bool ok, const std::string& text = "", int polls = 0)
{
    HostDialogScriptStep s;
    s.ok = ok;
    s.text = text;
    s.polls = polls;
    return s;
}

// A step that refuses to open. The remaining fields keep their defaults, since no answer is read
// from a dialog that was not shown.
HostDialogScriptStep Failing()
{
    HostDialogScriptStep s;
    s.fail = true;
    return s;
}

class Dialogs : public InputTest {};

TEST_F(Dialogs, EachKindFiresItsMap)
{
    // One row per call: the built-in and its arguments, the scripted answer, and the whole map the
    // event must carry.
    struct Case {
        const char* name;
        const char* builtin;
        std::vector<Val> args;
        HostDialogScriptStep step;
        std::map<std::string, std::string> expected;  // besides "id"
    };
    // The status expected for an accepted log-in is one more than the length of the returned name:
    // "bob" gives 4 here, and "dave" gives 5 in the desktop test.
    HostDialogScriptStep login = Answer(true);
    login.user = "bob";
    login.password = "s3cret";
    // The user stays empty although ok is true. The expected status is then 0, as for a cancelled
    // log-in, but the password "x" still comes back, whereas cancelling blanks both fields.
    HostDialogScriptStep emptyLogin = Answer(true);
    emptyLogin.password = "x";
    // "result" keeps the text as typed and "value" holds it read as a decimal number: "12.5" gives
    // 12.5, while "lots" and "0x10" give 0 with status still 1. A cancelled dialog drops its text,
    // so "ignored" must not appear in the map.
    const std::vector<Case> cases = {
        {"text ok", "get_string_async", {Val("Name?"), Val("anon")}, Answer(true, "Alice"),
         {{"result", "Alice"}, {"value", "0"}, {"status", "1"}}},
        {"text cancelled", "get_string_async", {Val("Name?"), Val("anon")}, Answer(false, "ignored"),
         {{"result", ""}, {"value", "0"}, {"status", "0"}}},
        {"integer with a fraction", "get_integer_async", {Val("Amount?"), Val(5)}, Answer(true, "12.5"),
         {{"result", "12.5"}, {"value", "12.5"}, {"status", "1"}}},
        {"integer answered with letters", "get_integer_async", {Val("Amount?"), Val(5)}, Answer(true, "lots"),
         {{"result", "lots"}, {"value", "0"}, {"status", "1"}}},
        {"hexadecimal is no decimal number", "get_integer_async", {Val("Amount?"), Val(5)}, Answer(true, "0x10"),
         {{"result", "0x10"}, {"value", "0"}, {"status", "1"}}},
        {"question yes", "show_question_async", {Val("Sure?")}, Answer(true),
         {{"result", "1"}, {"value", "1"}, {"status", "1"}}},
        {"question no", "show_question_async", {Val("Sure?")}, Answer(false),
         {{"result", ""}, {"value", "0"}, {"status", "0"}}},
        {"message", "show_message_async", {Val("Saved.")}, Answer(true), {{"status", "1"}}},
        {"log-in", "get_login_async", {Val("bo"), Val("")}, login,
         {{"username", "bob"}, {"password", "s3cret"}, {"status", "4"}}},
        {"log-in with an empty name", "get_login_async", {Val(""), Val("")}, emptyLogin,
         {{"username", ""}, {"password", "x"}, {"status", "0"}}},
        {"log-in cancelled", "get_login_async", {Val("bo"), Val("pw")}, Answer(false),
         {{"username", ""}, {"password", ""}, {"status", "0"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostDialog_ScriptReset();
        HostDialog_ScriptPush(c.step);
        Val id;
        // The arguments are unpacked by hand into a braced list, so a row needs one or two of
        // them. A third would be dropped without notice, and an empty list would be read out of
        // bounds.
        if (c.args.size() == 1) id = Call(c.builtin, {c.args[0]});
        else id = Call(c.builtin, {c.args[0], c.args[1]});
        std::vector<FiredEvent> fired = Dispatch();
        // This must be an ASSERT, because the lines below index fired[0].
        ASSERT_EQ(fired.size(), 1u);
        EXPECT_EQ(fired[0].number, 63);
        EXPECT_EQ(fired[0]["id"], std::to_string((int)id.real()));
        // The id differs from call to call, so it is checked by itself and removed from a copy.
        // The rest is compared as a whole map, which makes an unexpected extra key fail as well as
        // a missing one.
        std::map<std::string, std::string> rest = fired[0].map;
        rest.erase("id");
        EXPECT_EQ(rest, c.expected);
        EXPECT_EQ(Dialog_PendingCount(), 0);
    }
}

TEST_F(Dialogs, ShowTheTextsTheScriptGave)
{
    HostDialog_ScriptPush(Answer(true, "x"));
    HostDialog_ScriptPush(Answer(true));
    // The default is passed as a number and must arrive in the request as the text "42".
    Call("get_string_async", {Val("Your name?"), Val(42)});
    Dispatch();
    Call("get_login_async", {Val("carol"), Val("pw")});
    Dispatch();
    // The script records each request as it was shown, so this checks what the player would see,
    // independently of the answers pushed above.
    const std::vector<HostDialogRequest>& shown = HostDialog_ScriptShown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].kind, HOSTDLG_INPUT);
    EXPECT_EQ(shown[0].text, "Your name?");
    EXPECT_EQ(shown[0].defaultText, "42");
    EXPECT_EQ(shown[0].title, "Made with Kestrune");
    EXPECT_EQ(shown[1].kind, HOSTDLG_LOGIN);
    EXPECT_EQ(shown[1].title, "Login");
    EXPECT_EQ(shown[1].user, "carol");
    EXPECT_EQ(shown[1].password, "pw");
}

TEST_F(Dialogs, QueuedDialogsShowOneAtATimeInCallOrder)
{
    // Steps are used in the order the dialogs are shown. The single poll on the first one keeps it
    // open for exactly the pass tested below, while the other two can answer at once.
    HostDialog_ScriptPush(Answer(true, "", 1));
    HostDialog_ScriptPush(Answer(true, "", 0));
    HostDialog_ScriptPush(Answer(true, "", 0));
    const int a = (int)Num("show_message_async", {Val("one")});
    const int b = (int)Num("show_message_async", {Val("two")});
    const int c = (int)Num("show_message_async", {Val("three")});
    // The ids must differ, or the order comparison at the end could not tell the dialogs apart.
    EXPECT_TRUE(a != b && b != c && a != c);
    // Only the first is on screen until its event has fired.
    EXPECT_EQ(HostDialog_ScriptShown().size(), 1u);
    EXPECT_TRUE(Dispatch().empty());  // the first is still open
    std::vector<int> order;
    // The pass limit turns a stuck queue into a failed comparison instead of an endless loop. The
    // test does not depend on how many passes lie between two events.
    for (int pass = 0; pass < 5 && order.size() < 3; ++pass)
        for (const FiredEvent& e : Dispatch()) order.push_back(std::stoi(e["id"]));
    EXPECT_EQ(order, (std::vector<int>{a, b, c}));
    ASSERT_EQ(HostDialog_ScriptShown().size(), 3u);
    EXPECT_EQ(HostDialog_ScriptShown()[2].text, "three");
}

// A dialog that cannot be shown stays pending: no event fires for it and the one asked after it
// waits behind it, while the frames go on. It is not opened again, even once a dialog could be.
TEST_F(Dialogs, ADialogThatCannotBeShownStaysPending)
{
    // The failing step is the only one queued when the first dialog is asked for, so that dialog
    // is the one that takes it.
    HostDialog_ScriptPush(Failing());
    Num("get_string_async", {Val("first?"), Val("")});
    Num("get_string_async", {Val("second?"), Val("")});
    // These usable answers are pushed after the failure on purpose: if the first dialog were
    // retried or the second let past it, an answer would be ready and an event would fire.
    HostDialog_ScriptPush(Answer(true, "first"));
    HostDialog_ScriptPush(Answer(true, "second"));
    // Real time has to pass here, not just a number of passes, so that a retry driven by a timer
    // would also be caught.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (std::chrono::steady_clock::now() < until) {
        EXPECT_TRUE(Dispatch().empty());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The two are the dialog that failed and the one waiting behind it.
    EXPECT_EQ(Dialog_PendingCount(), 2);
    EXPECT_EQ(HostDialog_ScriptShown().size(), 1u) << "neither shown again nor the second shown";
}

TEST_F(Dialogs, AnswersAreCutToTheFieldAndTheBufferWithoutSplittingACharacter)
{
    std::string euros;
    for (int i = 0; i < 2730; ++i) euros += "\xE2\x82\xAC";  // 8190 bytes, 2730 characters
    struct Case {
        const char* name;
        std::string answer, expected;
    };
    // Each row reaches just one limit. 5000 letters are over 4096 characters but under 8193 bytes.
    // The second answer has 2732 characters, under the first limit, but 8190 + 2 + 2 = 8194 bytes;
    // cutting at 8193 would split the last character, so 8192 bytes remain.
    const std::vector<Case> cases = {
        {"the text field gives at most 4096 characters", std::string(5000, 'a'), std::string(4096, 'a')},
        // Two two-byte characters across the 8193-byte limit: the second is dropped whole.
        {"the buffer keeps at most 8193 bytes", euros + "\xC3\xA9\xC3\xA9", euros + "\xC3\xA9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostDialog_ScriptPush(Answer(true, c.answer));
        Call("get_string_async", {Val("?"), Val("")});
        std::vector<FiredEvent> fired = Dispatch();
        ASSERT_EQ(fired.size(), 1u);
        EXPECT_EQ(fired[0]["result"], c.expected);
        // The first step was used up by the asynchronous call, so the modal call needs its own.
        // Both routes must cut the answer alike.
        HostDialog_ScriptPush(Answer(true, c.answer));
        EXPECT_EQ(Call("get_string", {Val("?"), Val("")}).str(), c.expected);
    }
}

TEST_F(Dialogs, ModalDialogsReturnTheAnswer)
{
    HostDialog_ScriptPush(Answer(true, "Zed"));
    EXPECT_EQ(Call("get_string", {Val("Name?"), Val("")}).str(), "Zed");
    // Cancelling returns an empty string, not the proposed "x".
    HostDialog_ScriptPush(Answer(false));
    EXPECT_EQ(Call("get_string", {Val("Name?"), Val("x")}).str(), "");
    HostDialog_ScriptPush(Answer(true, "7.25"));
    EXPECT_DOUBLE_EQ(Num("get_integer", {Val("N?"), Val(1)}), 7.25);
    HostDialog_ScriptPush(Answer(true));
    EXPECT_EQ(Num("show_question", {Val("Q?")}), 1.0);
    HostDialog_ScriptPush(Answer(false));
    EXPECT_EQ(Num("show_question", {Val("Q?")}), 0.0);
    EXPECT_TRUE(LineSeen("Finished dialog - IDCANCEL"));
    // No event follows a modal answer.
    EXPECT_TRUE(Dispatch().empty());
}

TEST_F(Dialogs, ShowErrorRaisesTheTextAsGiven)
{
    // The percent sign is the point of this text: used as a printf format, "% f" would be read as
    // a conversion and consume an argument that was not passed.
    Call("show_error", {Val("Disk 100% full"), Val(0.0)});
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_EQ(Errors()[0], "Disk 100% full");
}

// ---- the desktop back end with a stand-in dialog program ----

class DesktopDialogs : public InputTest {
protected:
    // oldPath holds the PATH from before the test, and TearDown puts it back so that later tests
    // in the same process are unaffected.
    std::string dir, oldPath;
    void SetUp() override
    {
        InputTest::SetUp();
        // Chosen after the base set-up, so that this choice is the one in force when the test body
        // runs.
        HostDialog_SetBackend(HOSTDLG_DESKTOP);
        dir = MakeTempDir("zk_input_dialog_");
        ASSERT_FALSE(dir.empty());
        // getenv gives null for an unset variable, and a std::string must not be built from null.
        const char* p = std::getenv("PATH");
        oldPath = p ? p : "";
        setenv("PATH", (dir + ":" + oldPath).c_str(), 1);
    }
    void TearDown() override
    {
        setenv("PATH", oldPath.c_str(), 1);
        InputTest::TearDown();
        // After a failure the directory stays on disk with the scripts and the arguments they
        // recorded.
        if (!HasFailure()) RemoveTree(dir);
    }
    // A dialog program that writes its arguments, one per line, to args.txt, then runs body.
    void MakeProgram(const std::string& body)
    {
        // The quoted "$@" keeps an argument with spaces on one line. args.txt is overwritten on
        // each run, so it describes the latest run only; a test that needs several runs must
        // append to a file of its own.
        const std::string path = dir + "/zenity";
        std::ofstream f(path);
        f << "#!/bin/sh\n"
          << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << dir << "/args.txt'\n"
          << body << "\n";
        // Closing writes out the buffered script before anything can start it.
        f.close();
        // A file made by ofstream has no execute permission, and the program could not be started
        // without it.
        chmod(path.c_str(), 0755);
    }
    std::vector<std::string> Arguments()
    {
        std::ifstream f(dir + "/args.txt");
        std::vector<std::string> lines;
        for (std::string l; std::getline(f, l);) lines.push_back(l);
        return lines;
    }
    // Dispatch passes until an event fires (the program runs on its own).
    std::vector<FiredEvent> WaitForEvent()
    {
        // Waits for about ten seconds at most, 1000 rounds of 10 ms. On a timeout the list is
        // empty, so callers assert its size before they index it.
        for (int i = 0; i < 1000; ++i) {
            std::vector<FiredEvent> fired = Dispatch();
            if (!fired.empty()) return fired;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return {};
    }
};

TEST_F(DesktopDialogs, TextInputThroughTheProgram)
{
    MakeProgram("echo 'typed answer'; exit 0");
    // The question holds quotes, a command separator and two forms of command substitution, which
    // a shell would act on. The default starts with a dash, so it could pass for an option if it
    // were an argument by itself.
    const int id = (int)Num("get_string_async", {Val("Say \"hi\"; $(rm -rf x) `id`"), Val("-n default")});
    std::vector<FiredEvent> fired = WaitForEvent();
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0]["id"], std::to_string(id));
    EXPECT_EQ(fired[0]["result"], "typed answer");
    EXPECT_EQ(fired[0]["status"], "1");
    // The texts reach the program as whole arguments, never through a shell.
    const std::vector<std::string> args = Arguments();
    EXPECT_NE(std::find(args.begin(), args.end(), "--entry"), args.end());
    EXPECT_NE(std::find(args.begin(), args.end(), "--text=Say \"hi\"; $(rm -rf x) `id`"), args.end());
    EXPECT_NE(std::find(args.begin(), args.end(), "--entry-text=-n default"), args.end());
}

TEST_F(DesktopDialogs, TheFrameIsNotHeldWhileTheDialogIsOpen)
{
    // The program cannot end before the file "go" exists, so an event in the passes below could
    // not come from a program that was merely quick.
    MakeProgram("while [ ! -e '" + dir + "/go' ]; do sleep 0.02; done; echo later; exit 0");
    Call("get_string_async", {Val("?"), Val("")});
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(Dispatch().empty());
    // The limit is wide enough for a slow machine yet catches passes that each wait some time for
    // the program.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // Only the existence of the file matters to the script. The temporary stream is closed at the
    // end of this statement.
    std::ofstream(dir + "/go").put('x');
    std::vector<FiredEvent> fired = WaitForEvent();
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0]["result"], "later");
}

TEST_F(DesktopDialogs, QuestionsLogInAndAFailingProgram)
{
    MakeProgram("exit 1");  // No
    Call("show_question_async", {Val("Quit?")});
    std::vector<FiredEvent> fired = WaitForEvent();
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0]["status"], "0");
    const std::vector<std::string> args = Arguments();
    EXPECT_NE(std::find(args.begin(), args.end(), "--ok-label=Yes"), args.end());

    // The log-in asks the user name, then the hidden password, each filled with the proposed text.
    {
        // Written directly because a log-in runs the program twice and both argument lists are
        // needed, hence the appending to login.txt. Rewriting the existing file keeps the execute
        // permission MakeProgram gave it. The inner block closes the stream before the dialog
        // starts.
        std::ofstream f(dir + "/zenity");
        f << "#!/bin/sh\n"
          << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" << dir << "/login.txt'\n"
          << "for a in \"$@\"; do [ \"$a\" = --hide-text ] && { echo 'pa ss'; exit 0; }; done\n"
          << "echo dave; exit 0\n";
    }
    Call("get_login_async", {Val("proposed user"), Val("secret")});
    fired = WaitForEvent();
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0]["username"], "dave");
    EXPECT_EQ(fired[0]["password"], "pa ss");
    EXPECT_EQ(fired[0]["status"], "5");
    std::vector<std::string> login;
    {
        std::ifstream f(dir + "/login.txt");
        for (std::string l; std::getline(f, l);) login.push_back(l);
    }
    // The first --hide-text belongs to the password run, so it divides the recorded lines: the
    // proposed name must come before it and the proposed password after it.
    const auto firstHidden = std::find(login.begin(), login.end(), "--hide-text");
    ASSERT_NE(firstHidden, login.end());
    // std::find returns the end of the range it was given, so "not found" is firstHidden here, not
    // login.end().
    EXPECT_NE(std::find(login.begin(), firstHidden, "--entry-text=proposed user"), firstHidden);
    EXPECT_NE(std::find(firstHidden, login.end(), "--entry-text=secret"), login.end());

    // The name is answered and the password refused. The whole log-in then counts as cancelled,
    // and the "dave" already typed must not leak into the event.
    MakeProgram("for a in \"$@\"; do [ \"$a\" = --hide-text ] && exit 1; done; echo dave; exit 0");
    Call("get_login_async", {Val(""), Val("")});  // cancelled at the password
    fired = WaitForEvent();
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0]["status"], "0");
    EXPECT_EQ(fired[0]["username"], "");

    MakeProgram("kill -9 $$");  // the program dies: answered as cancelled
    Call("get_string_async", {Val("?"), Val("")});
    fired = WaitForEvent();
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0]["status"], "0");
}

TEST_F(DesktopDialogs, FileDialogsAddTheDefaultExtension)
{
    MakeProgram("echo '" + dir + "/report'; exit 0");
    HostFileDialogRequest r;
    r.save = true;
    r.proposedName = "report";
    r.filters = {{"Text", {"*.txt"}}};
    r.defaultExtension = "txt";
    std::string chosen;
    // Unlike the asynchronous dialogs, this call returns the choice directly, with no event to
    // wait for. The program answers with "report", and the extension is added afterwards.
    ASSERT_TRUE(HostDialog_File(r, &chosen));
    EXPECT_EQ(chosen, dir + "/report.txt");
    const std::vector<std::string> args = Arguments();
    EXPECT_NE(std::find(args.begin(), args.end(), "--confirm-overwrite"), args.end());
    EXPECT_NE(std::find(args.begin(), args.end(), "--file-filter=Text | *.txt"), args.end());
    // The dialog shows the name with its extension, so its own overwrite question covers it.
    EXPECT_NE(std::find(args.begin(), args.end(), "--filename=report.txt"), args.end());
}

// A name typed without the extension whose extended name exists is asked about before it is
// chosen: No goes back to the dialog, Yes takes it.
TEST_F(DesktopDialogs, AnExistingExtendedNameIsAskedAboutBeforeItIsOverwritten)
{
    // The file has to exist beforehand, because the question is about the extended name, not the
    // "report" the program returns.
    std::ofstream(dir + "/report.txt") << "keep me";
    // One script plays both dialogs, told apart by --question. The first question finds no
    // "said-no" file, creates it and exits 1 for No; the second finds it and exits 0 for Yes. The
    // runs are therefore pick, ask, pick, ask, which gives the two counts of 2 below.
    MakeProgram("for a in \"$@\"; do [ \"$a\" = --question ] && q=1; done\n"
                "if [ -n \"$q\" ]; then echo asked >> '" + dir + "/asked.txt'; [ -e '" + dir + "/said-no' ] && exit 0; "
                ": > '" + dir + "/said-no'; exit 1; fi\n"
                "echo picked >> '" + dir + "/picked.txt'; echo '" + dir + "/report'; exit 0");
    HostFileDialogRequest r;
    r.save = true;
    r.filters = {{"Text", {"*.txt"}}};
    r.defaultExtension = "txt";
    std::string chosen;
    ASSERT_TRUE(HostDialog_File(r, &chosen));
    EXPECT_EQ(chosen, dir + "/report.txt");
    // Each run appends one line, so the number of lines is the number of runs. A file that was
    // never made counts as 0.
    auto count = [&](const std::string& file) {
        std::ifstream f(dir + "/" + file);
        int n = 0;
        for (std::string l; std::getline(f, l);) ++n;
        return n;
    };
    EXPECT_EQ(count("asked.txt"), 2) << "No, then Yes";
    EXPECT_EQ(count("picked.txt"), 2) << "the dialog again after No";
}

// Without the dialog program, text input and log-in are answered on the terminal the game was
// started from (here a pipe standing in for it), while the game runs on.
class TerminalDialogs : public DesktopDialogs {
protected:
    // savedInput keeps the real standard input, and feed is the writing end of the pipe, where -1
    // means not open.
    int savedInput = -1, feed = -1;
    void SetUp() override
    {
        DesktopDialogs::SetUp();
        // Replaces the search path instead of extending it, so an installed dialog program is not
        // found either. The base TearDown restores the full path.
        setenv("PATH", dir.c_str(), 1);  // no dialog program on it
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        // The original input must be duplicated before dup2 replaces descriptor 0, or it could not
        // be restored.
        savedInput = dup(0);
        dup2(fds[0], 0);
        // Descriptor 0 now refers to the reading end, so the first descriptor for it is no longer
        // needed.
        close(fds[0]);
        feed = fds[1];
    }
    void TearDown() override
    {
        if (feed >= 0) close(feed);
        // Dialogs are closed while descriptor 0 is still the pipe, before the real input is put
        // back, so that none is left open to read from it.
        HostDialog_CloseAll();
        dup2(savedInput, 0);
        close(savedInput);
        DesktopDialogs::TearDown();
    }
    // An ASSERT in a helper leaves only the helper, so after a failed write the calling test goes
    // on and fails later for want of an event.
    void Type(const std::string& text) { ASSERT_EQ(write(feed, text.data(), text.size()), (ssize_t)text.size()); }
};

TEST_F(TerminalDialogs, TextInputAndLogInAreAnsweredOnTheTerminal)
{
    struct Case {
        const char* name;
        // A function rather than a finished id, so that each dialog opens in its own round of the
        // loop. Calling while the table is built would queue all three at once.
        std::function<double()> open;
        std::string typed;
        std::map<std::string, std::string> expected;
    };
    // Each typed line answers one question. "\ns3cret\n" is two lines for the log-in: the empty
    // one keeps "ann", the second replaces "old". The status 4 again is the length of the name
    // plus one.
    const Case cases[] = {
        {"typed answer", [this] { return Num("get_string_async", {Val("Name?"), Val("Ann")}); }, "Zoe\n",
         {{"result", "Zoe"}, {"status", "1"}}},
        {"empty line keeps the proposed answer", [this] { return Num("get_integer_async", {Val("How many?"), Val(12)}); },
         "\n", {{"result", "12"}, {"value", "12"}, {"status", "1"}}},
        {"log-in keeps the proposed name, takes the typed password",
         [this] { return Num("get_login_async", {Val("ann"), Val("old")}); }, "\ns3cret\n",
         {{"username", "ann"}, {"password", "s3cret"}, {"status", "4"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double id = c.open();
        EXPECT_TRUE(Dispatch().empty()) << "nothing before the answer";
        Type(c.typed);
        std::vector<FiredEvent> fired = WaitForEvent();
        ASSERT_EQ(fired.size(), 1u);
        EXPECT_EQ(fired[0]["id"], std::to_string((int)id));
        // Only the listed keys are compared here; others in the map are not checked.
        for (const auto& [key, value] : c.expected) EXPECT_EQ(fired[0][key], value) << key;
    }
    // The end of the input cancels.
    Num("get_string_async", {Val("Name?"), Val("")});
    // Closing the writing end is what makes the reader see the end of the input.
    close(feed);
    // Keeps TearDown from closing the same number again, which might by then belong to another
    // open file.
    feed = -1;
    std::vector<FiredEvent> fired = WaitForEvent();
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0]["status"], "0");
}

}  // namespace
