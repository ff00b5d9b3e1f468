// Whole games for runner-driven tests: building and running them.
#include "tests/support/RunnerGame.h"
#include "Platform/Sanitizers.h"

#include <cstdlib>
#include <sstream>

#include "tests/support/BytecodeAssembler.h"

namespace rungame {

// The Push makers emit nothing yet: they return a function that does so when Call or Set reaches
// it. Text and names are captured by value, so the function may outlive the caller's arguments.
Push S(const std::string& text)
{
    return [text](VMAssembler& a) { a.PushS(text).Conv(VMT_STRING, VMT_VAR); };
}

Push D(double value)
{
    return [value](VMAssembler& a) { a.PushD(value).Conv(VMT_DOUBLE, VMT_VAR); };
}

Push V(int instanceCode, const std::string& name)
{
    return [instanceCode, name](VMAssembler& a) { a.PushV(instanceCode, name); };
}

Push G(const std::string& name) { return V(-5, name); }

// Lets a call's result serve as an argument of another call: the inner call is emitted at the
// point where its value is needed on the stack.
Push Result(const std::string& function, const std::vector<Push>& args)
{
    return [function, args](VMAssembler& a) { Call(a, function, args); };
}

VMAssembler& Call(VMAssembler& a, const std::string& function, const std::vector<Push>& args)
{
    // Arguments go on the stack last to first, which leaves the first on top. The decrement inside
    // the condition lets the unsigned index run, for three arguments, through 2, 1 and 0, and
    // handles an empty list.
    for (size_t i = args.size(); i-- > 0;) args[i](a);
    return a.Call(function, static_cast<int>(args.size()));
}

VMAssembler& Do(VMAssembler& a, const std::string& function, const std::vector<Push>& args)
{
    // The result is dropped, so a statement leaves the stack as it found it.
    return Call(a, function, args).Popz();
}

VMAssembler& Print(VMAssembler& a, const std::string& format, const std::vector<Push>& args)
{
    std::vector<Push> all{S(format)};
    all.insert(all.end(), args.begin(), args.end());
    return Do(a, "show_debug_message", all);
}

VMAssembler& Set(VMAssembler& a, int instanceCode, const std::string& name, const Push& value)
{
    value(a);
    return a.Pop(instanceCode, name);
}

// Emits a hook, the body, an unhook and a jump over the handler. When the body throws, execution
// goes on at caughtAt with the exception on the stack, and it is stored in the local e.
void TryCatch(VMAssembler& a, const std::function<void(VMAssembler&)>& body,
              const std::function<void(VMAssembler&)>& then, const std::function<void(VMAssembler&)>& caught)
{
    const int caughtAt = a.Label(), done = a.Label();
    a.PushI(-1).Conv(VMT_INT, VMT_VAR);
    // Pushed second, so the handler's offset is the first argument of the hook call and -1 the
    // second.
    a.PushOffset(caughtAt).Conv(VMT_INT, VMT_VAR);
    a.Call("@@try_hook@@", 2).Popz();
    body(a);
    Do(a, "@@try_unhook@@");
    // Runs after the unhook, so an exception thrown in this part is not caught by this handler.
    if (then) then(a);
    a.B(done);
    a.Bind(caughtAt).Pop(-7, "e");
    Do(a, "@@try_unhook@@");
    Do(a, "@@finish_catch@@");
    caught(a);
    a.Bind(done);
}

// Reads the local e, so it belongs in the caught part of a TryCatch.
Push CaughtMessage() { return Result("variable_struct_get", {V(-7, "e"), S("message")}); }

Game::Game()
{
    header.gameName = "RunnerGame";
}

// Returns the entry's position in m_code, which is also its code index, because Build adds the
// entries in this order.
int Game::Code(VMAssembler& body, uint16_t locals, uint16_t args)
{
    // The code chunks are placed when the first entry is added: that waits for Build, so that
    // the script table comes before the function names that refer to scripts.
    m_code.push_back(bytecode::ToCodeSpec(writer, body, locals, args));
    return static_cast<int>(m_code.size()) - 1;
}

// Adds an entry without bytecode of its own: it names the entry whose block it shares and where in
// that block it starts.
int Game::SharedCode(int owner, const std::string& name, uint32_t start, uint16_t locals, uint16_t args)
{
    datafile::CodeSpec spec;
    spec.name = name;
    spec.locals = locals;
    spec.args = args;
    spec.blockOf = owner;
    spec.start = start;
    m_code.push_back(std::move(spec));
    return static_cast<int>(m_code.size()) - 1;
}

// The result is the code index, not the place in the script table: after two object events the
// first script returns 2, though its table entry is number 0.
int Game::Script(const std::string& name, VMAssembler& body, uint16_t args)
{
    const int index = Code(body, 0, args);
    ScriptEntry(name, static_cast<uint32_t>(index));
    return index;
}

// The word goes into the table unchanged, so a test can also write values that are not a plain
// code index.
void Game::ScriptEntry(const std::string& name, uint32_t codeIndexWord)
{
    m_scripts.emplace_back(name, codeIndexWord);
}

int Game::Object(const std::string& name, const std::vector<Event>& events, int parent, bool persistent)
{
    static const char* const kEventNames[] = {"Create", "Destroy", "Alarm", "Step", "Collision", "Keyboard", "Mouse",
                                              "Other", "Draw", "KeyPress", "KeyRelease", "Trigger", "CleanUp",
                                              "Gesture", "PreCreate"};
    datafile::ObjectSpec o;
    o.name = name;
    o.parent = parent;
    o.persistent = persistent;
    for (const Event& e : events) {
        // Event 0 of type 0 of obj_main gets the name "ksl_Object_obj_main_Create_0"; types past
        // the name table are called "Event".
        VMAssembler body("ksl_Object_" + name + "_" + (e.type < 15 ? kEventNames[e.type] : "Event") + "_" +
                         std::to_string(e.number));
        e.body(body);
        // Every body is closed here, so event functions need not emit an exit themselves.
        body.Exit();
        o.events.push_back(datafile::EventSpec{e.type, e.number, Code(body)});
    }
    objects.push_back(o);
    return static_cast<int>(objects.size()) - 1;
}

std::vector<uint8_t> Game::Build()
{
    // With no order given, rooms run in the order they were added; an order set by the test is
    // kept.
    if (header.roomOrder.empty())
        for (size_t i = 0; i < rooms.size(); ++i) header.roomOrder.push_back(static_cast<uint32_t>(i));
    writer.Header(header);
    for (auto& chunk : assetChunks) chunk(writer);
    writer.Objects(objects);
    writer.Rooms(rooms);
    if (!m_scripts.empty()) {
        datafile::ChunkWriter& c = writer.Chunk("SCPT");
        const uint32_t n = static_cast<uint32_t>(m_scripts.size());
        c.U32(n);
        // The table is a count, n offsets and n entries of 8 bytes (name reference and code word).
        // With two scripts the entries are at 12 and 20.
        for (uint32_t i = 0; i < n; ++i) c.Ref(c.At(4 + 4 * n + 8 * i));  // entry offsets
        for (const auto& s : m_scripts) c.Str(s.first).U32(s.second);
    }
    if (!globalInit.empty()) {
        std::vector<uint32_t> list(globalInit.begin(), globalInit.end());
        writer.IndexList("GLOB", list);
    }
    for (auto& chunk : extraChunks) chunk(writer);
    // Code comes last, after the tables, and in index order, so the indices handed out by Code and
    // SharedCode hold.
    for (datafile::CodeSpec& spec : m_code) writer.AddCode(spec);
    m_code.clear();
    return writer.Build();
}

namespace {
// Writes the game, builds the command line and environment, and runs it. Each limit that is asked
// for wraps the command built so far in another program, so several can be combined; a limit of 0
// adds no wrapper.
RunResult Run(Game& game, const std::string& dir, const std::string& prefix, const std::vector<std::string>& args,
              int timeoutMs, int limitMiB, bool leakCheck = true, int64_t available = 0, int stackKiB = 0)
{
    RunResult result;
    const std::string path = dir + "/game.win";
    if (!WriteFileBytes(path, game.Build())) {
        result.all = "could not write " + path;
        return result;
    }
    std::vector<std::string> argv{"-game", path};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string program = RunnerPath();
    // Video and audio use SDL's offscreen and dummy drivers, and the data and configuration
    // folders lie under dir, so a run needs no display and stays out of the user's own folders.
    std::vector<std::string> env{"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "XDG_DATA_HOME=" + dir + "/xdg",
                                 "XDG_CONFIG_HOME=" + dir + "/config"};
    if (!leakCheck) env.push_back(LeakCheckOff());
    if (limitMiB > 0) {
#if defined(ZK_ADDRESS_SANITIZER) || defined(ZK_THREAD_SANITIZER)
        // The sanitizers reserve far more address space than the limit and cannot start under
        // it: their allocator is held to the limit per request instead, and reports a request
        // beyond it as failed.
#if defined(ZK_ADDRESS_SANITIZER)
        const char* name = "ASAN_OPTIONS";
#else
        const char* name = "TSAN_OPTIONS";
#endif
        const char* options = std::getenv(name);
        // Options already in the environment are kept and the limit is appended, because this
        // entry replaces the inherited variable in the child.
        env.push_back(std::string(name) + "=" + (options ? options : "") +
                      ":allocator_may_return_null=1:max_allocation_size_mb=" + std::to_string(limitMiB));
#else
        // ulimit -v counts KiB, so 256 MiB becomes 262144. After -c and the script, sh takes the
        // next word as $0, here the program, and the rest as its arguments; exec then puts the
        // game in the shell's place.
        argv.insert(argv.begin(), {"-c", "ulimit -v " + std::to_string(limitMiB * 1024) + " && exec \"$0\" \"$@\"", program});
        program = "/bin/sh";
#endif
    }
    if (stackKiB > 0) {
        argv.insert(argv.begin(), {"-c", "ulimit -s " + std::to_string(stackKiB) + " && exec \"$0\" \"$@\"", program});
        program = "/bin/sh";
    }
    // Applied last, so the replaced meminfo is in place before any limiting shell starts. Here 0
    // means leave it alone, and a negative value has a meaning of its own.
    if (available != 0 && !WithAvailableMemory(dir, available, &program, &argv)) {
        result.all = "no mount namespace to set the available memory in";
        return result;
    }
    result.child = RunChild(program, argv, env, timeoutMs);
    result.all = result.child.out + result.child.err;
    std::istringstream lines(result.child.out);
    // Only standard output is searched for the prefix; error output appears in result.all alone.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(prefix, 0) == 0) result.lines.push_back(line);
    return result;
}
}  // namespace

RunResult RunGame(Game& game, const std::string& dir, const std::string& prefix, const std::vector<std::string>& args,
                  int timeoutMs)
{
    return Run(game, dir, prefix, args, timeoutMs, 0);
}

RunResult RunGameEndingAtOnce(Game& game, const std::string& dir, const std::string& prefix,
                              const std::vector<std::string>& args, int timeoutMs)
{
    // Turns the leak check off for this run, by adding LeakCheckOff() to the environment.
    return Run(game, dir, prefix, args, timeoutMs, 0, false);
}

bool AvailableMemoryCanBeSet()
{
    // Tried once per process and remembered. The trial mount happens in a mount namespace of its
    // own, so the host's /proc/meminfo is untouched; systems that forbid such namespaces give
    // false.
    static const bool can = [] {
        const ChildResult r = RunChild("/usr/bin/unshare", {"-rm", "/bin/sh", "-c", "mount --bind /proc/version /proc/meminfo"}, {}, 20000);
        return r.exitCode == 0;
    }();
    return can;
}

bool WithAvailableMemory(const std::string& dir, int64_t available, std::string* program, std::vector<std::string>* argv)
{
    if (!AvailableMemoryCanBeSet()) return false;
    std::string text = "MemTotal:       67108864 kB\nMemFree:        1024 kB\n";
    // available is in bytes and the file in kB: 1 GiB is written as 1048576. A negative value
    // leaves the line out, as on a system that does not report it.
    if (available >= 0) text += "MemAvailable:   " + std::to_string(available / 1024) + " kB\n";
    text += "SwapTotal:      0 kB\nSwapFree:       0 kB\n";
    const std::string path = dir + "/meminfo";
    if (!WriteFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()))) return false;
    // Here $0 is the prepared file and "$@" the former program with its arguments. unshare -r maps
    // the user to root inside the namespace, which the mount needs.
    std::vector<std::string> wrapped{"-rm", "/bin/sh", "-c", "mount --bind \"$0\" /proc/meminfo && exec \"$@\"", path, *program};
    wrapped.insert(wrapped.end(), argv->begin(), argv->end());
    *argv = std::move(wrapped);
    *program = "/usr/bin/unshare";
    return true;
}

RunResult RunGameWithAvailableMemory(Game& game, const std::string& dir, const std::string& prefix, int64_t available,
                                     const std::vector<std::string>& args, int timeoutMs)
{
    return Run(game, dir, prefix, args, timeoutMs, 0, true, available);
}

RunResult RunGameMemoryLimited(Game& game, const std::string& dir, const std::string& prefix, int limitMiB,
                               const std::vector<std::string>& args, int timeoutMs)
{
    return Run(game, dir, prefix, args, timeoutMs, limitMiB);
}

// The object's own index goes into the room, so the game may already hold other objects. The room
// list is replaced, not extended.
int OneObjectGame(Game& g, const std::string& name, const std::vector<Game::Event>& events)
{
    const int object = g.Object(name, events);
    datafile::RoomSpec r;
    r.instances = {{.objectIndex = object, .id = 100001}};
    g.rooms = {r};
    return object;
}

RunResult RunGameWithStack(Game& game, const std::string& dir, const std::string& prefix, int stackKiB,
                           const std::vector<std::string>& args, int timeoutMs)
{
    return Run(game, dir, prefix, args, timeoutMs, 0, true, 0, stackKiB);
}

void OneInstanceGame(Game& g, const std::function<void(VMAssembler&)>& create)
{
    // Capturing create by reference is enough, because Object calls the event function before it
    // returns.
    g.Object("obj_main", {{EV_CREATE, 0, [&](VMAssembler& a) {
                               create(a);
                               Do(a, "game_end");
                           }}});
    datafile::RoomSpec r;
    // Index 0 is obj_main only when g had no objects before this call.
    r.instances = {{.objectIndex = 0, .id = 100001}};
    g.rooms = {r};
}

}  // namespace rungame
