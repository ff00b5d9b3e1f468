// Debug output, diagnostics and collector control (see Function_Debug.h).
#include "Files/Function/Function_Debug.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/RValue.h"
#include "Files/Code/Array.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_ErrorDialog.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/GC.h"
#include "Files/Code/VM.h"
#include "Files/Debug/DebugOverlay.h"
#include "Files/Function/Function_Internal.h"
#include "Files/Function/Function_String.h"
#include "Files/Run/GameData.h"
#include "Files/Runner/CommandLine.h"
#include "Files/Variable/ZKObjectBase.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

// Prints debug text for scripts, passes it on to a debugger, and gives scripts structs with
// memory, resource and collector figures. Values become text through Builtins_ValueText, messages
// with extra arguments go through String_FormatArgs, and Debug_PrintText sends the result to the
// console first and the debugger hook second. Both hooks start as null, and the code checks them
// before calling. F_DebugEvent also flips switches that belong to the collector, the VM, error
// handling and the console. The name on this line is a reference, so writing to it changes
// g_Options directly.
uint32_t& Debug_DisplayFlags = g_Options.debugOverlayBits;
// Takes text meant for the debugger. Printed messages and debug event commands go out as kind 1;
// Debug_PostMessage lets its caller choose the kind.
void (*g_pfnDebugQueueMessage)(int kind, const char* text) = nullptr;
void (*g_pfnDebugResourceCounts)(ZKObjectBase* result, bool quiet) = nullptr;

namespace {

// The output console: the text of show_debug_message (standard output without a window).
TConsole& OutputConsole() {
    // Built on first use and shared by later calls.
    static TConsole console(false);
    return console;
}

// Includes the null check of the hook, so code that calls g_pfnDebugQueueMessage has to ask here
// first.
bool ForwardToDebugger() {
    return g_pfnDebugQueueMessage && g_bMajorVersion2 && g_GameHeader.diagnosticsOff == 0;
}

}  // namespace

void Debug_PostMessage(int kind, const char* format, ...) {
    // Tested before formatting, so a message nobody receives costs next to nothing.
    if (!ForwardToDebugger()) return;
    char text[512];
    va_list args;
    va_start(args, format);
    // Longer messages are cut to 511 characters plus the terminator. The buffer lives on this
    // stack frame, so a hook that keeps the text past the call has to copy it.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    g_pfnDebugQueueMessage(kind, text);
}

// The text is passed as an argument and not as the format, so percent signs in script text print
// as they are. The length limits the console output, but the hook gets the bare pointer, so the
// text must be zero-terminated as well.
void Debug_PrintText(const char* text, size_t length) {
    if (length <= 1024) {
        OutputConsole().Output("%.*s\n", static_cast<int>(length), text);
    } else {
        // Subtracting 1 leaves between 1 and 1023 characters for the final call, which adds the
        // newline. Length 2046 gives one piece and a rest of 1023; length 2047 gives two pieces
        // and a rest of 1.
        size_t pieces = (length - 1) / 1023;
        size_t pos = 0;
        for (size_t i = 0; i < pieces; ++i, pos += 1023) OutputConsole().Output("%.*s", 1023, text + pos);
        OutputConsole().Output("%.*s\n", static_cast<int>(length - pos), text + pos);
    }
    // The hook receives the whole text in one call, not the pieces.
    if (ForwardToDebugger()) g_pfnDebugQueueMessage(1, text);
}

void Debug_PrintValue(const RValue* value) {
    std::string text = Builtins_ValueText(value);
    Debug_PrintText(text.c_str(), text.size());
}

void F_ShowDebugMessage(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // A call without arguments has no argument array to read (it would crash): nothing is printed.
    if (argc < 1) return;
    // Only a string can act as a template. With any other first value the further arguments are
    // ignored and that value alone is printed.
    if (RValue_Kind(&args[0]) == VALUE_STRING && argc > 1) {
        std::vector<std::string> texts;
        for (int i = 1; i < argc; ++i) {
            const char* t = Arg_GetString(argc, args, i);
            // A missing text becomes an empty entry, so the arguments after it keep their
            // positions.
            texts.emplace_back(t ? t : "");
        }
        std::string templ = Builtins_ValueText(&args[0]);
        std::string text = String_FormatArgs(templ.c_str(), texts);
        Debug_PrintText(text.c_str(), text.size());
        return;
    }
    Debug_PrintValue(&args[0]);
}

void F_ShowDebugMessageExt(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // Both checks come before any access to the arguments, and a failed one prints nothing apart
    // from the error.
    if (argc < 1 || RValue_Kind(&args[0]) != VALUE_STRING) {
        Runtime_Error("string_build_ext :: argument 0 is not a string");
        return;
    }
    if (argc < 2 || RValue_Kind(&args[1]) != VALUE_ARRAY) {
        Runtime_Error("string_build_ext :: argument 1 is not an array");
        return;
    }
    std::vector<std::string> texts;
    // An array value without storage counts as an empty list, and the template is still formatted
    // and printed.
    if (RefDynamicArrayOfRValue* a = args[1].pArray)
        for (int32_t i = 0; i < a->m_length; ++i) texts.push_back(Builtins_ValueText(&a->m_items[i]));
    std::string templ = Builtins_ValueText(&args[0]);
    std::string text = String_FormatArgs(templ.c_str(), texts);
    Debug_PrintText(text.c_str(), text.size());
}

void F_ShowDebugOverlay(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // Switching on sets two bits, switching off clears just the lower one. From 0, on gives
    // 0x40000002 and a following off leaves 0x40000000.
    if (Arg_GetBool(argc, args, 0)) DebugOverlay_Flags() |= 0x40000002u;
    else DebugOverlay_Flags() &= ~0x2u;
}

namespace {

void AddCount(ZKObjectBase* o, const char* name, double value) { o->AddReal(name, value); }

// Callback for MemoryManager_ReportStats. The user pointer must be the result struct that
// F_DebugEvent passes along, since it is cast back without a check.
void StatsToStruct(void* user, const char* name, int64_t value) {
    static_cast<ZKObjectBase*>(user)->AddInt64(name, value);
}

// The counts, in the order they are reported: every table starts at zero (no entries, highest
// index -1) and the subsystems that own the tables fill in theirs through the hook.
void ResourceCounts(ZKObjectBase* o, bool quiet) {
    // Each name is a prefix for three members, so "list" gives listCount, listMaxIndex and
    // listArrayAllocatedSize. The print table below looks the counts up under these names;
    // renaming one here drops its line from the output.
    static const char* const tables[] = {"list", "map", "queue", "grid", "priority", "stack", "mpGrid", "buffer"};
    for (const char* kind : tables) {
        std::string base(kind);
        AddCount(o, (base + "Count").c_str(), 0);
        AddCount(o, (base + "MaxIndex").c_str(), -1);
        AddCount(o, (base + "ArrayAllocatedSize").c_str(), 0);
    }
    AddCount(o, "surfaceCount", 0);
    for (const char* kind : {"audioEmitter", "partSystem"}) {
        std::string base(kind);
        AddCount(o, (base + "Count").c_str(), 0);
        AddCount(o, (base + "MaxIndex").c_str(), -1);
        AddCount(o, (base + "ArrayAllocatedSize").c_str(), 0);
    }
    AddCount(o, "partEmitterCount", 0);
    AddCount(o, "partTypeCount", 0);
    AddCount(o, "partTypeMaxIndex", -1);
    AddCount(o, "partTypeArrayAllocatedSize", 0);
    for (const char* count : {"timeSourceCount", "spriteCount", "pathCount", "fontCount", "roomCount", "timelineCount"})
        AddCount(o, count, 0);
    // Has to run after the defaults, which would otherwise replace the real figures, and before
    // the printing, which reads the struct back.
    if (g_pfnDebugResourceCounts) g_pfnDebugResourceCounts(o, quiet);
    // Quiet callers still get the filled struct; just the console text is left out.
    if (quiet) return;
    DebugConsole.Output("Resource Counts\n");
    // One line per count present ("Instances" only while a room exists).
    static const char* const lines[][2] = {
        {"DS Lists: %d\n", "listCount"},           {"DS Maps: %d\n", "mapCount"},
        {"DS Queues: %d\n", "queueCount"},         {"DS Grids: %d\n", "gridCount"},
        {"DS Priority: %d\n", "priorityCount"},    {"DS Stacks: %d\n", "stackCount"},
        {"MP Grids: %d\n", "mpGridCount"},         {"Buffers: %d\n", "bufferCount"},
        {"Surfaces: %d\n", "surfaceCount"},        {"Audio Emitters: %d\n", "audioEmitterCount"},
        {"Particle Systems: %d\n", "partSystemCount"}, {"Particle Emitters: %d\n", "partEmitterCount"},
        {"Particle Types: %d\n", "partTypeCount"}, {"Time Sources: %d\n", "timeSourceCount"},
        {"Sprites: %d\n", "spriteCount"},          {"Paths: %d\n", "pathCount"},
        {"Fonts: %d\n", "fontCount"},              {"Rooms: %d\n", "roomCount"},
        {"Timelines: %d\n", "timelineCount"},      {"Instances: %d\n", "instanceCount"}};
    // Looks each member up by name and skips those that are absent. No default is set above for
    // instanceCount, so its line depends on the hook adding it. The conversion to a 32-bit integer
    // matches the %d in the formats.
    for (const auto& line : lines)
        if (RValue* cell = ZKObjectBase_FindVarByName(o, line[1]))
            DebugConsole.Output(line[0], Real_ToInt32(RValue_GetReal(cell)));
}

// A case-sensitive prefix test, so text after the command name is accepted: "VMTraceOn now" still
// matches "VMTraceOn". A new command that begins with the name of another must be tested before
// the shorter one.
bool Begins(const char* text, const char* command) { return std::strncmp(text, command, std::strlen(command)) == 0; }

}  // namespace

void F_DebugEvent(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // The struct is created before the command is looked at, so commands that only flip a switch,
    // and unknown ones, return a struct without figures.
    RValue_NewStruct(result);
    Object_SetupPrototype(&result);
    ZKObjectBase* o = RValue_GetObject(&result);
    std::string text = argc > 0 ? std::string(Arg_GetString(argc, args, 0)) : std::string();
    bool quiet = argc > 1 ? Arg_GetBool(argc, args, 1) : false;
    const char* t = text.c_str();
    // Logged before matching, so unknown commands are recorded too.
    MemoryManager_LogEvent(t);
    // Branches that fill the struct also require that it exists; without it they are passed over
    // and nothing is reported.
    if (o && Begins(t, "DumpMemory")) {
        MemoryManager_ReportStats(StatsToStruct, o, quiet);
    } else if (Begins(t, "MultithreadGCOn")) {
        g_GCMultithread = true;
    } else if (Begins(t, "MultithreadGCOff")) {
        g_GCMultithread = false;
    } else if (Begins(t, "VMTraceOn")) {
        VM_SetTrace(true);
    } else if (Begins(t, "VMTraceOff")) {
        VM_SetTrace(false);
    } else if (Begins(t, "VMBadRefsIgnore")) {
        g_VMBadRefsIgnored = true;
    } else if (Begins(t, "VMBadRefsCrash")) {
        g_VMBadRefsIgnored = false;
    } else if (Begins(t, "BreakOnError")) {
        Error_SetBreakOnError(true);
    } else if (Begins(t, "OutputDebugOn")) {
        Console_SetOutputDebugString(true);
    } else if (Begins(t, "OutputDebugOff")) {
        Console_SetOutputDebugString(false);
    } else if (o && Begins(t, "ResourceCounts")) {
        ResourceCounts(o, quiet);
    } else if (o && Begins(t, "GetUsedMem")) {
        // Private bytes of the process: resident data pages from the kernel's statistics.
        int64_t used = -1;
        // If the file cannot be opened or has fewer than six numbers, the script receives -1.
        if (FILE* f = std::fopen("/proc/self/statm", "r")) {
            long long size = 0, resident = 0, shared = 0, textPages = 0, lib = 0, data = 0;
            // The first five numbers are read just to reach the sixth, the data and stack pages.
            // With 2500 such pages the result is 2500 × 4096 = 10240000 bytes.
            if (std::fscanf(f, "%lld %lld %lld %lld %lld %lld", &size, &resident, &shared, &textPages, &lib, &data) == 6)
                used = data * 4096;
            std::fclose(f);
        }
        o->AddInt64("usedMem", used);
    }
    // "CrashNow" asks for a deliberate fault; this runtime declines it.
    if (ForwardToDebugger()) g_pfnDebugQueueMessage(1, t);
}

void F_GCCollect(RValue&, CInstance*, CInstance*, int, RValue*) { GC_RequestCollect(); }

// Changes only the flag that F_GCIsEnabled reports; no collection is started or stopped at this
// point.
void F_GCEnable(RValue&, CInstance*, CInstance*, int argc, RValue* args) { g_GCStepEnabled = Arg_GetBool(argc, args, 0); }

void F_GCIsEnabled(RValue& result, CInstance*, CInstance*, int, RValue*) {
    RValue_AssignReal(&result, g_GCStepEnabled ? 1 : 0);
}

void F_GCGetStats(RValue& result, CInstance*, CInstance*, int, RValue*) {
    GCStats stats;
    // Figures that GC_GetStats leaves unset then read as 0 instead of stack leftovers.
    std::memset(&stats, 0, sizeof(stats));
    GC_GetStats(&stats);
    RValue_NewStruct(result);
    Object_SetupPrototype(&result);
    ZKObjectBase* o = RValue_GetObject(&result);
    if (!o) return;
    // The generation has to be one of the five, 0 to 4. Otherwise the two object counts and the
    // traversal time are reported as 0, while collection time, frame and generation pass through
    // unchanged.
    bool valid = stats.valid && stats.generationCollected >= 0 && stats.generationCollected <= 4;
    o->AddReal("objects_touched", valid ? static_cast<double>(stats.objectsTouched) : 0);
    o->AddReal("objects_collected", valid ? static_cast<double>(stats.objectsCollected) : 0);
    o->AddReal("traversal_time", valid ? static_cast<double>(stats.traversalMicros) : 0);
    o->AddReal("collection_time", static_cast<double>(stats.collectionMicros));
    o->AddReal("gc_frame", stats.gcFrame);
    o->AddReal("generation_collected", stats.generationCollected);
    o->AddReal("num_generations", 5);
    ScopedValue counts;
    RefDynamicArrayOfRValue* a = Builtins_NewArray(counts.v, 5);
    // Runs over the same five generations as num_generations. If no array could be made the loop
    // is skipped.
    for (int g = 0; g < 5 && a; ++g) RValue_FromReal(&a->m_items[g], stats.objectsInGeneration[g]);
    o->AddRValue("num_objects_in_generation", &counts.v);
}

void F_GCTargetFrameTime(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    int64_t us = Arg_GetNumber(argc, args, 0);
    // Held in microseconds. Negative targets become 0, so setting -5 and reading the target back
    // gives 0.
    g_GCTargetMicros = us < 0 ? 0 : us;
}

void F_GCGetTargetFrameTime(RValue& result, CInstance*, CInstance*, int, RValue*) {
    RValue_AssignInt64(&result, g_GCTargetMicros);
}
