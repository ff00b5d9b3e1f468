// Shared fixtures of the video tests.
#include "video_fixture.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Networking/AsyncEvent.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/Console.h"
#include "tests/support/ChildProcess.h"
#include "video/Video_Player.h"

namespace videotest {

namespace {

// Makes the test clips with ffmpeg and collects what the player reports while a test runs.
// GetClips runs MakeClips once and keeps the result, failure included. EventLog and ConsoleText
// install Record and Collect as callbacks and take them out again; both callbacks write to
// variables of this file, so two logs alive together would share and clear one store. RunUntil and
// RunFor call Video_Update and then the dispatch that hands queued events to Record.
std::string FindFfmpeg()
{
    for (const char* p : {"/usr/bin/ffmpeg", "/usr/local/bin/ffmpeg"})
        if (access(p, X_OK) == 0) return p;
    return "";
}

// Runs ffmpeg with a filter graph into out; "" or the reason it failed.
std::string Make(const std::string& ffmpeg, const std::vector<std::string>& args)
{
    std::vector<std::string> all = {"-hide_banner", "-nostdin", "-v", "error", "-y"};
    // The options end up before the caller's arguments, and -v error limits r.err to real
    // messages, so it can serve as the failure reason.
    all.insert(all.end(), args.begin(), args.end());
    ChildResult r = RunChild(ffmpeg, all, {}, 120000);
    if (r.exitCode != 0) return "ffmpeg failed: " + r.err;
    return "";
}

// Four 16-pixel sources side by side give the 64 x 48 picture. Sixteen is even, so the halved
// colour columns of yuv420p never straddle two bars.
std::string BarsGraph(double seconds)
{
    const std::string d = ":s=16x48:r=25:d=" + std::to_string(seconds);
    return "color=c=red" + d + "[a];color=c=lime" + d + "[b];color=c=blue" + d + "[c];color=c=white" + d +
           "[d];[a][b][c][d]hstack=inputs=4,format=yuv420p[v]";
}

Clips MakeClips()
{
    Clips c;
    const std::string ffmpeg = FindFfmpeg();
    if (ffmpeg.empty()) {
        c.error = "the ffmpeg program is not installed";
        return c;
    }
    c.dir = MakeTempDir("zk_video_clips_");
    c.bars = c.dir + "/bars.mkv";
    c.barsLong = c.dir + "/bars_long.mkv";
    c.barsTone = c.dir + "/bars_tone.mkv";
    c.tone = c.dir + "/tone.wav";
    c.text = c.dir + "/notes.mp4";
    c.truncated = c.dir + "/cut_short.mkv";
    c.missing = c.dir + "/no_such_clip.mkv";
    const std::vector<std::string> video = {"-map", "[v]", "-c:v", "mpeg4", "-q:v", "1", "-g", "25"};
    // Takes its first list by value, so video stays unchanged for the next clip. The nesting puts
    // the graph first and the output path last.
    auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    std::string e = Make(ffmpeg, with({"-filter_complex", BarsGraph(1)}, with(video, {c.bars})));
    if (e.empty()) e = Make(ffmpeg, with({"-filter_complex", BarsGraph(3)}, with(video, {c.barsLong})));
    if (e.empty())
        e = Make(ffmpeg, with({"-filter_complex", BarsGraph(2) + ";sine=frequency=440:sample_rate=48000:duration=2,"
                                                                  "aformat=channel_layouts=stereo[t]"},
                              with(video, {"-map", "[t]", "-c:a", "pcm_s16le", c.barsTone})));
    if (e.empty())
        e = Make(ffmpeg, {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1", "-c:a", "pcm_s16le",
                          c.tone});
    // Only after all encodes worked, because the cut file is made from barsTone.
    if (e.empty()) {
        std::ofstream(c.text) << "These are the notes of the meeting, not a video.\n";
        std::ifstream whole(c.barsTone, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(whole)), std::istreambuf_iterator<char>());
        std::ofstream(c.truncated, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size() * 2 / 5));
    }
    c.error = e;
    return c;
}

// Guards g_console only. The event lists have no lock, so Record has to run on the thread that
// reads them.
std::mutex g_consoleLock;
std::string g_console;

void Collect(const char* text)
{
    std::lock_guard<std::mutex> g(g_consoleLock);
    g_console += text != nullptr ? text : "";
}

std::vector<std::string> g_events;
std::vector<std::string> g_allEvents;

// Event 70 is stored as the "type" text of the async map, or as <no type> or <not text> when that
// is absent or no string; number 75 becomes "<event 75>".
void Record(int32_t number)
{
    std::string text = "<event " + std::to_string(number) + ">";
    if (number == 70) {
        text = "<no type>";
        if (CDS_Map* m = DsMap_Get(g_DsAsyncLoadIndex)) {
            RValue key;
            key.kind = VALUE_UNDEFINED;
            key.v64 = 0;
            key.flags = 0;
            RValue_AssignString(&key, "type");
            if (CHashEntry* e = m->Find(&key)) {
                const char* t = RValue_GetStringText(&e->value);
                text = t != nullptr ? t : "<not text>";
            }
            RValue_Free(&key);
        }
    }
    g_events.push_back(text);
    g_allEvents.push_back(text);
}

}  // namespace

const Clips& GetClips()
{
    static const Clips clips = MakeClips();
    return clips;
}

EventLog::EventLog()
{
    // Events left by an earlier test are dropped before Record is installed, so they never reach
    // the new log.
    AsyncEvent_DropAll();
    g_events.clear();
    g_allEvents.clear();
    AsyncEvent_SetFireHandler(Record);
}

EventLog::~EventLog()
{
    AsyncEvent_DropAll();
    AsyncEvent_SetFireHandler(nullptr);
}

std::vector<std::string> EventLog::Take()
{
    // Dispatching first lets events that are still queued count in this call.
    ProcessHttpRequests();
    std::vector<std::string> out;
    out.swap(g_events);
    return out;
}

const std::vector<std::string>& EventLog::All() const { return g_allEvents; }

ConsoleText::ConsoleText()
{
    {
        std::lock_guard<std::mutex> g(g_consoleLock);
        g_console.clear();
    }
    Console_SetOutputCallback(Collect);
}

ConsoleText::~ConsoleText() { Console_SetOutputCallback(nullptr); }

std::string ConsoleText::Text() const
{
    std::lock_guard<std::mutex> g(g_consoleLock);
    return g_console;
}

bool RunUntil(const std::function<bool()>& done, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        Video_Update();
        // Dispatch follows the update, so done() already sees the events of this pass. It is
        // tested before the deadline, which gives even a zero timeout one try.
        ProcessHttpRequests();
        if (done()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void RunFor(int passes)
{
    for (int i = 0; i < passes; ++i) {
        Video_Update();
        ProcessHttpRequests();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace videotest
