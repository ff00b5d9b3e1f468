// Debugger packets: the dispatch of every command the tool sends, and the replies the dispatch
// builds itself (the code-buffer list, the picked instance, the debug-information file).
#include <cstring>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/VM.h"
#include "Files/Debug/Debug_GameData.h"
#include "Files/Debug/Debugger.h"
#include "Files/Debug/Debugger_Internal.h"
#include "Files/Debug/Profiler.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/GameData.h"
#include "Files/Run/Run_Command.h"
#include "Files/Script/Script_Main.h"
#include "Files/TimeLine/TimeLine.h"
#include "Files/Variable/VariableNames.h"
#include "Platform/Console.h"

// One past the highest variable slot number covered by the last code-buffer list, set by
// WriteFunctionNames. It is 0 until the tool has asked for that list.
int32_t g_DebugKnownSlotLimit = 0;

namespace {

// Packs four characters with the first in the top byte, so "CODE" gives 0x434F4445. The array type
// admits only literals of exactly four characters and their zero.
constexpr uint32_t Tag(const char (&t)[5])
{
    return static_cast<uint32_t>(t[0]) << 24 | static_cast<uint32_t>(t[1]) << 16 | static_cast<uint32_t>(t[2]) << 8 |
           static_cast<uint32_t>(t[3]);
}

// Copies rather than casts, as the offsets read here need not be aligned. Nothing is checked: the
// caller makes sure that four bytes are there.
uint32_t Rd32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

const char* CodeName(int codeIndex)
{
    VMProgram* p = VM_Program(codeIndex);
    return p ? p->name : nullptr;
}

// A script without code is sent as the index 0xFFFFFFFF with no addresses after it, so a reader
// must look at the index before it knows where the name starts.
void WriteScripts(DebugBuffer& b)
{
    const int n = Script_Count();
    b.U32(static_cast<uint32_t>(n));
    for (int i = 0; i < n; ++i) {
        CScript* s = Script_Get(i);
        // The top bit is not part of the index: 0x80000005 is sent as 5. The mask would turn -1
        // into 0x7FFFFFFF, which is why the next test looks at the unmasked field.
        const int32_t index = s ? (s->m_codeIndex & 0x7FFFFFFF) : -1;
        if (!s || s->m_codeIndex == -1) {
            b.U32(0xFFFFFFFFu);
        } else {
            b.U32(static_cast<uint32_t>(index));
            const uint64_t address = Debug_CodeAddress(index);
            VMProgram* p = VM_Program(index);
            b.U64(address);
            b.U64(address && p ? address + static_cast<uint64_t>(static_cast<int64_t>(p->start)) : 0);
        }
        Debug_WriteString(b, s ? s->GetName() : nullptr);
    }
}

// The function table has no stored length and ends at the first entry without a name. It is walked
// twice because the count goes ahead of the names.
void WriteFunctionNames(DebugBuffer& b)
{
    int count = 0;
    for (;; ++count) {
        const char* name = nullptr;
        Function_GetEntry(count, &name, nullptr, nullptr);
        if (!name) break;
    }
    b.U32(static_cast<uint32_t>(count));
    for (int i = 0; i < count; ++i) {
        const char* name = nullptr;
        Function_GetEntry(i, &name, nullptr, nullptr);
        Debug_WriteString(b, name);
    }
    // Slots without a usable name are skipped below, so the count is known only after the loop and
    // is patched in here.
    const size_t countAt = b.Position();
    b.U32(0);
    uint32_t written = 0;
    const int slots = Variable_SlotNameCount();
    for (int i = 0; i < slots; ++i) {
        const char* name = Variable_SlotName(VARIABLE_SLOT_BASE + i);
        if (!name || std::strcmp(name, "<unknown variable>") == 0) continue;
        b.S32(VARIABLE_SLOT_BASE + i);
        Debug_WriteString(b, name);
        ++written;
    }
    b.PatchU32(countAt, written);
    g_DebugKnownSlotLimit = VARIABLE_SLOT_BASE + slots;
}

// Name k of the companion file's INST table: an offset to a u32 holding the name's offset.
const char* InstanceName(uint32_t k)
{
    uint64_t size = 0;
    const uint8_t* image = GameData_DebugImage(&size);
    if (!image || size < 12) return nullptr;
    // The chunks follow the FORM header.
    for (uint64_t at = 8; at + 8 <= size;) {
        const uint32_t chunkSize = Rd32(image + at + 4);
        // The sum is made in 64 bits, so a huge chunk size cannot wrap round and pass the test.
        if (at + 8 + chunkSize > size) return nullptr;
        if (std::memcmp(image + at, "INST", 4) == 0) {
            if (chunkSize < 4) return nullptr;
            const uint32_t count = Rd32(image + at + 8);
            // The table is a count followed by its offsets: name 2 needs 4 + 4 * 3 = 16 bytes of
            // chunk.
            if (k >= count || 4ull + 4ull * (k + 1) > chunkSize) return nullptr;
            const uint32_t first = Rd32(image + at + 12 + 4ull * k);
            if (first == 0 || first + 4ull > size) return nullptr;
            const uint32_t name = Rd32(image + first);
            // The zero must lie inside the image, since the returned pointer goes straight into it
            // and is read as a C string.
            if (name == 0 || name >= size || !std::memchr(image + name, 0, size - name)) return nullptr;
            return reinterpret_cast<const char*>(image + name);
        }
        at += 8 + chunkSize;
    }
    return nullptr;
}

// Writes an entry for each room index, even where the room is missing, so that positions in the
// list match room numbers. A room without creation code gets no address after its 0xFFFFFFFF.
void WriteCreationCodes(DebugBuffer& b)
{
    const int rooms = Room_Count();
    b.U32(static_cast<uint32_t>(rooms));
    uint32_t k = 0;
    for (int i = 0; i < rooms; ++i) {
        CRoom* room = Room_Data(i);
        Debug_WriteString(b, room && !room->name.empty() ? room->name.c_str() : nullptr);
        CCode* creation = room && room->creationCode >= 0 ? Code_Get(room->creationCode) : nullptr;
        if (creation) {
            b.U32(static_cast<uint32_t>(creation->m_codeIndex));
            b.U64(Debug_CodeAddress(creation->m_codeIndex));
        } else {
            b.U32(0xFFFFFFFFu);
        }
        const size_t countAt = b.Position();
        b.U32(0);
        uint32_t n = 0;
        if (room) {
            for (const RoomInstanceRecord& rec : room->instanceRecords) {
                if (rec.id < 0 || rec.creationCode < 0) continue;
                CCode* code = Code_Get(rec.creationCode);
                if (!code || code->m_codeIndex == -1) continue;
                b.U32(static_cast<uint32_t>(code->m_codeIndex));
                b.U64(Debug_CodeAddress(code->m_codeIndex));
                // The name index runs on across rooms and moves only for instances that are
                // written. Changing which records are skipped above would shift the names of all
                // later instances.
                Debug_WriteString(b, InstanceName(k++));
                b.U32(static_cast<uint32_t>(rec.id));
                ++n;
            }
        }
        b.PatchU32(countAt, n);
    }
}

void WriteTimeLines(DebugBuffer& b)
{
    const int n = TimeLine_Number();
    b.U32(static_cast<uint32_t>(n < 0 ? 0 : n));
    for (int i = 0; i < n; ++i) {
        CTimeLine* t = TimeLine_Get(i);
        Debug_WriteString(b, TimeLine_Name(i));
        const int moments = t ? t->Count() : 0;
        b.U32(static_cast<uint32_t>(moments));
        for (int m = 0; m < moments; ++m) {
            b.U32(static_cast<uint32_t>(t->GetMomentTime(m)));
            const uintptr_t entry = t->GetMomentEvent(m);
            int32_t codeIndex = -1;
            // A script entry is not a CEvent pointer and must not be read as one; it is sent with
            // index -1. The address follows in either case, so a moment takes 4 + 4 + 8 = 16
            // bytes.
            if (entry && !CTimeLine::IsScriptEntry(entry)) codeIndex = reinterpret_cast<CEvent*>(entry)->codeIndex;
            b.U32(static_cast<uint32_t>(codeIndex));
            b.U64(Debug_CodeAddress(codeIndex));
        }
    }
}

void SendCodeBufferList(DebugConnection* c)
{
    DebugBuffer b;
    Debug_BeginReply(b, 2);
    b.U32(Tag("VER_"));
    b.U32(17);
    b.U32(0);
    b.U32(Tag("CODE"));
    const int programs = VM_ProgramCount();
    b.U32(static_cast<uint32_t>(programs));
    // Runs from the last program to the first; each entry carries its own index, so the order does
    // not number them.
    for (int i = programs - 1; i >= 0; --i) {
        b.U32(static_cast<uint32_t>(i));
        Debug_WriteString(b, CodeName(i));
    }
    DebugConsole_Printf("%d code buffers added (%d)\n", programs, static_cast<int>(b.Size()));
    b.U32(Tag("OBJ_"));
    Debug_WriteObjects(b);
    b.U32(Tag("SCRT"));
    WriteScripts(b);
    b.U32(Tag("FUNC"));
    WriteFunctionNames(b);
    b.U32(Tag("CCOD"));
    WriteCreationCodes(b);
    b.U32(Tag("TMLN"));
    WriteTimeLines(b);
    Debug_FinishReply(b);
    // The result can be ignored: a failed send marks the connection closed, and the service pass
    // drops it afterwards.
    Debug_Send(c, b);
}

// Builds its own header because this reply has no command word: the image starts at offset 8,
// where Debug_BeginReply would put the command. Without an image a zero word takes its place,
// making a packet of 12 bytes.
void SendZKDebug(DebugConnection* c)
{
    DebugBuffer b;
    b.U32(kDebugPacketMagic);
    b.U32(0);
    uint64_t size = 0;
    const uint8_t* image = GameData_DebugImage(&size);
    if (image && size > 0) b.Bytes(image, size);
    else b.U32(0);
    b.PatchU32(4, static_cast<uint32_t>(b.Size()));
    DebugConsole_Printf("Debug_SendZKDebug: packet size %d\n", static_cast<int>(b.Size()));
    Debug_Send(c, b);
}

}  // namespace

// Offered the commands the switch does not know; returning true means the command was handled.
bool (*g_pfnDebugTestCommand)(DebugConnection*, uint32_t, const uint8_t*, size_t) = nullptr;

// Needs at least 16 bytes, which HandleInput ensures by dropping connections that declare less. It
// runs with the link's lock held, on the main thread or the debugger thread.
void ProcessDebugPacket(DebugConnection* c, const uint8_t* packet, size_t length)
{
    const uint32_t command = Rd32(packet + 12);
    // A packet of 16 bytes has no word at offset 16: reading one would go past its end.
    const uint32_t parameter = length >= 20 ? Rd32(packet + 16) : 0xFFFFFFFDu;
    switch (command) {
    case 1: case 7: case 8: case 10: case 11: case 12: case 13: case 16: case 17: case 18: case 19:
        Debug_ProcessCommandPacket(c, packet, length, command);
        break;
    case 2:
        SendCodeBufferList(c);
        break;
    case 3:
        Profiler::SetPaused(true);
        g_DebugPaused = true;
        g_DebugStepCode = nullptr;
        g_DebugStepLine = -1;
        break;
    case 4:
        // A step still in force survives this, as Debug_SetPaused ends stepping only when the step
        // mode is negative.
        Debug_SetPaused(false);
        break;
    case 6:
        Debug_RecordStepOrigin();
        g_DebugPaused = false;
        // A packet without a parameter gives 0xFFFFFFFD, which is -3 here: no step begins, and
        // with the pause cleared Debug_WaitWhilePaused returns false, as for a plain resume.
        g_DebugStepMode = static_cast<int32_t>(parameter);
        if (g_DebugStepMode >= 0) Debug_BeginStepping();
        break;
    case 9:
        Debug_SetBreakpoints(packet, length);
        break;
    case 14:
        g_DebugBreakpointsSuspended = true;
        VM_RemoveBreakpoints();
        Command_GameRestart();
        // Clearing the pause lets Debug_WaitWhilePaused return if the game is held there.
        if (g_DebugPaused) Debug_SetPaused(false);
        break;
    case 15: {
        DebugBuffer b;
        Debug_BeginReply(b, 15);
        // With nothing picked, -1 goes out as 0xFFFFFFFF. Asking does not clear the pick.
        b.U32(static_cast<uint32_t>(g_DebugPickedInstance));
        Debug_FinishReply(b);
        Debug_Send(c, b);
        break;
    }
    case 20:
        // Only noted here: stopping the server now would delete the connection whose packet is
        // being handled. Debug_Update does it once the tool has disconnected.
        g_DebugQuitRequested = true;
        ErrorConsole_Printf("Got Debugger quit command\n");
        break;
    case 21:
        SendZKDebug(c);
        break;
    default:
        if (g_pfnDebugTestCommand && g_pfnDebugTestCommand(c, command, packet, length)) break;
        ErrorConsole_Printf("ProcessDebugPacket called with unknown command %d\n", static_cast<int>(command));
        break;
    }
}
