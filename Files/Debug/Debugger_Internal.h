// What the debugger's source files share: the connection, replies, the dumps, breakpoints and
// the checks that every identity and code address from the tool passes before it is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Files/Debug/Debugger_Buffer.h"

struct RValue;
class ZKObjectBase;
class CInstance;
struct RefDynamicArrayOfRValue;

struct DebugConnection;

// Sends the reply built in b (its bytes from 0); false when the connection is gone.
bool Debug_Send(DebugConnection* c, const DebugBuffer& b);
// Starts a reply {magic, 0, command} in b; Debug_FinishReply patches the length.
void Debug_BeginReply(DebugBuffer& b, uint32_t command);
void Debug_FinishReply(DebugBuffer& b);

// Packet dispatch (commands 1 to 21).
void ProcessDebugPacket(DebugConnection* c, const uint8_t* packet, size_t length);
// Commands answered with sub-command replies (1, 7, 8, 10-13, 16-19).
void Debug_ProcessCommandPacket(DebugConnection* c, const uint8_t* packet, size_t length, uint32_t command);
// While a request is handled its packet lies in a slot of the buffer table: a fixed buffer over
// the packet's bytes (not owned), alignment 1; the slot is freed when the handling ends.
class DebugRequestSlot {
public:
    DebugRequestSlot(const uint8_t* packet, size_t length);
    ~DebugRequestSlot();
    DebugRequestSlot(const DebugRequestSlot&) = delete;
    DebugRequestSlot& operator=(const DebugRequestSlot&) = delete;

private:
    int m_index;
    int m_outer;
    const void* m_buffer;
};
// The slot of the request being handled (-1 when none); the buffer-page dump refuses it.
extern int g_DebugRequestSlot;

// ---- identity checks ----
// The live object of the collector's object table at that address, or null: an identity from
// the tool is never dereferenced before it is found there.
ZKObjectBase* Debug_FindLiveObject(uint64_t identity);

// ---- dumps ----
extern int32_t g_DebugKnownSlotLimit;  // 100000 + slot names sent with the function names
void DebugDump_WriteValue(DebugBuffer& b, const RValue* value);
void DebugDump_GlobalVariables(DebugBuffer& b, bool include);
void DebugDump_InstanceVariables(DebugBuffer& b, ZKObjectBase* instance, bool include);
void DebugDump_LocalVariables(DebugBuffer& b, ZKObjectBase* locals, bool include);
void DebugDump_StructVariables(DebugBuffer& b, ZKObjectBase* object, bool include);
void DebugDump_Instance(DebugBuffer& b, CInstance* instance);
void DebugDump_InstanceList(DebugBuffer& b, bool include);
void DebugDump_DsCounts(DebugBuffer& b);
void DebugDump_Ds(DebugBuffer& b, uint32_t kind, int32_t index, int32_t start);
void DebugDump_GameState(DebugBuffer& b, uint32_t flags);
void DebugDump_GameStateBrief(DebugBuffer& b, uint32_t flags);
void DebugDump_ConsoleText(DebugBuffer& b);
void DebugDump_PendingError(DebugBuffer& b);
void Debug_SetPendingError(const char* text);
bool Debug_SetDsElement(uint32_t kind, int32_t index, int32_t element, int32_t row, const RValue* value);

// ---- message queue readers ----
void Debug_WriteMessages(DebugBuffer& b);

// ---- frame-rate samples ----
void Debug_WriteFrameRate(DebugBuffer& b);
// The bytes the link itself holds on the heap: its receive buffers and the console-text block
// (32768 once made).
int64_t Debug_LinkOwnBytes();

// ---- breakpoints, stepping, evaluation ----
void Debug_SetBreakpoints(const uint8_t* packet, size_t length);
void Debug_ClearBreakpoints();
void VM_InsertBreakpoints();
void VM_RemoveBreakpoints();
// Patches every instruction of every loaded block to check the step rule; undone when the
// step stops or the game resumes.
void Debug_BeginStepping();
void Debug_EndStepping();
void Debug_CmdEvaluateWatches(DebugReader& request, DebugBuffer& reply);
// The step origin of the current position (command 6).
void Debug_RecordStepOrigin();

// A command number that no tool sends, offered to the test builds' set-up (null in every other
// build): true when it handled the packet.
extern bool (*g_pfnDebugTestCommand)(DebugConnection* c, uint32_t command, const uint8_t* packet, size_t length);
