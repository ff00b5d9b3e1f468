// Debug output, diagnostics and collector control: show_debug_message and its template
// form, the debug overlay switch, debug_event's commands and the gc_* built-ins.
#pragma once

#include <cstdint>

#include "Files/Code/RValue.h"

// Prints one value on the output console (texts over 1024 bytes in pieces).
void Debug_PrintValue(const RValue* value);
void Debug_PrintText(const char* text, size_t length);

// The debug-display flags (0x40000002 at start); bit 0x2 shows the debug overlay.
extern uint32_t& Debug_DisplayFlags;  // the debug overlay's switch word
// Queues a message for the remote debugger (installed by the debugger link; null: none).
extern void (*g_pfnDebugQueueMessage)(int kind, const char* text);
// Posts a message for the remote debugger (kind 1 messages and dialogs, 2 game flow, 4
// graphics) when the link collects them: a layer-format game whose data leaves the debugger on.
void Debug_PostMessage(int kind, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Adds the resource counts of other subsystems to a debug_event struct (installed by them).
extern void (*g_pfnDebugResourceCounts)(ZKObjectBase* result, bool quiet);

#define DEBUG_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
DEBUG_BUILTIN(F_ShowDebugMessage)
DEBUG_BUILTIN(F_ShowDebugMessageExt)
DEBUG_BUILTIN(F_ShowDebugOverlay)
DEBUG_BUILTIN(F_DebugEvent)
DEBUG_BUILTIN(F_GCCollect)
DEBUG_BUILTIN(F_GCEnable)
DEBUG_BUILTIN(F_GCIsEnabled)
DEBUG_BUILTIN(F_GCGetStats)
DEBUG_BUILTIN(F_GCTargetFrameTime)
DEBUG_BUILTIN(F_GCGetTargetFrameTime)
#undef DEBUG_BUILTIN
