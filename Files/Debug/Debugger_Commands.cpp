// Debugger sub-commands: the frame status the tool polls, instances, structs, arrays, data
// structures, game state, the picked instance, buffer pages, data-structure writes, and the
// batch that carries several of them. Every identity the tool names is looked up in the
// collector's object table before it is read.
#include <cstring>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_With.h"
#include "Files/Code/GC.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Debug/Debugger.h"
#include "Files/Debug/Debugger_Internal.h"
#include "Files/Debug/Profiler.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/Graphics_API/WinMetro/Graphics_FrameM.h"
#include "Files/Graphics_API/WinMetro/TexturesM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/GameData.h"
#include "Files/Runner/Runner.h"
#include "Files/Variable/ZKObjectBase.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

namespace {

// Memory figures: the heap's bytes in use less the pools' and less what the link itself holds
// (its receive buffers, this reply, the console text), sent modulo 2^32; then the pool bytes.
void MemoryFigures(DebugBuffer& b)
{
    int64_t used = 0, pool = 0, peak = 0;
    MemoryManager_GetMemoryUsage(&used, &pool, &peak);
    used -= Debug_LinkOwnBytes() + static_cast<int64_t>(b.Capacity());
    b.U32(static_cast<uint32_t>(used));
    b.U64(static_cast<uint64_t>(pool));
}

void FrameStatus(DebugReader& q, DebugBuffer& b)
{
    const uint32_t tag = q.U32();
    const int32_t flags = q.S32();
    b.U32(g_DebugPaused ? 1 : 0);
    b.U32(tag);
    Debug_WriteFrameRate(b);
    MemoryFigures(b);
    // The queued messages are part of the answer from data-format generation 2 on only.
    if (g_bMajorVersion2) Debug_WriteMessages(b);
    DebugDump_ConsoleText(b);
    // Bit 0 switches the frame profiler, bit 1 turns the frame-rate wait off (a request cut
    // short reads -3 there, as every missing field does).
    Profiler::SetEnabled((flags & 1) != 0);
    g_FrameRateWait = (flags & 2) == 0;
    Profiler::WriteToBuffer(b);
}

void Instances(DebugReader& q, DebugBuffer& b)
{
    DebugRequestEntries entries(q, b);
    while (entries.Next()) {
        const int32_t id = q.S32();
        b.U32(static_cast<uint32_t>(id));
        CInstance* inst = id >= 0 ? Instance_Find(id) : nullptr;
        if (!inst) {
            b.U32(0);
            continue;
        }
        b.U32(1);
        DebugDump_Instance(b, inst);
    }
}

void Structs(DebugReader& q, DebugBuffer& b)
{
    DebugRequestEntries entries(q, b);
    while (entries.Next()) {
        const uint64_t identity = q.U64();
        b.U64(identity);
        ZKObjectBase* o = Debug_FindLiveObject(identity);
        // Only structs and instances carry variables to show; anything else is answered as a
        // missing object.
        if (!o || (o->m_objectKind != OBJECT_KIND_STRUCT && o->m_objectKind != OBJECT_KIND_INSTANCE)) {
            b.U32(0);
            continue;
        }
        b.U32(1);
        DebugDump_StructVariables(b, o, true);
    }
}

void Arrays(DebugReader& q, DebugBuffer& b)
{
    DebugRequestEntries entries(q, b);
    while (entries.Next()) {
        const uint64_t identity = q.U64();
        q.S32();
        b.U64(identity);
        ZKObjectBase* o = Debug_FindLiveObject(identity);
        RefDynamicArrayOfRValue* a =
            o && o->m_objectKind == OBJECT_KIND_ARRAY ? static_cast<RefDynamicArrayOfRValue*>(o) : nullptr;
        const int32_t length = a && a->m_items ? a->m_length : 0;
        b.U32(static_cast<uint32_t>(length));
        b.U32(0);
        b.U32(static_cast<uint32_t>(length));
        for (int32_t k = 0; k < length; ++k) DebugDump_WriteValue(b, &a->m_items[k]);
    }
}

void DataStructures(DebugReader& q, DebugBuffer& b)
{
    DebugRequestEntries entries(q, b);
    while (entries.Next()) {
        const uint32_t kind = q.U32();
        const int32_t index = q.S32();
        const int32_t start = q.S32();
        b.U32(kind);
        b.U32(static_cast<uint32_t>(index));
        b.U32(static_cast<uint32_t>(start < 0 ? 0 : start));
        if (kind <= 5) DebugDump_Ds(b, kind, index, start);
    }
}

void GameState(DebugReader& q, DebugBuffer& b)
{
    const uint32_t flags = q.U32();
    b.U32(g_DebugPaused ? 1 : 0);
    if (g_DebugPaused) {
        MemoryFigures(b);
        DebugDump_GameState(b, flags);
    } else {
        DebugDump_GameStateBrief(b, flags);
    }
}

void SetElement(DebugReader& q, DebugBuffer& b)
{
    const uint32_t kind = q.U32();
    const int32_t index = q.S32();
    const int32_t element = q.S32();
    const int32_t row = q.S32();
    const uint32_t valueType = q.U32();
    RValue value;
    RValue_SetUndefined(&value);
    if (valueType == 1) {
        const std::string text = q.CountedString();
        RValue_AssignString(&value, text.c_str());
    } else {
        RValue_FromReal(&value, q.F64());
    }
    const bool ok = kind <= 5 && Debug_SetDsElement(kind, index, element, row, &value);
    RValue_Free(&value);
    b.U32(ok ? 1 : 0);
}

void BufferPages(DebugReader& q, DebugBuffer& b)
{
    DebugRequestEntries entries(q, b);
    while (entries.Next()) {
        const int32_t index = q.S32();
        const uint32_t page = q.U32();
        b.U32(static_cast<uint32_t>(index));
        IBuffer* buffer = index == g_DebugRequestSlot ? nullptr : Buffer_Get(index);
        if (!buffer) {
            b.U32(0xFFFFFFFFu);
            continue;
        }
        const int64_t size = buffer->m_Size;
        b.U32(static_cast<uint32_t>(size));
        b.U32(static_cast<uint32_t>(buffer->m_Type));
        b.U32(static_cast<uint32_t>(buffer->m_Alignment));
        b.U32(static_cast<uint32_t>(buffer->m_Position));
        int64_t offset = static_cast<int64_t>(page) * 1024;
        if (offset >= size) offset = size > 0 ? ((size - 1) / 1024) * 1024 : 0;
        int64_t count = size - offset;
        if (count > 1024) count = 1024;
        if (count < 0) count = 0;
        b.U32(static_cast<uint32_t>(offset));
        b.U32(static_cast<uint32_t>(count));
        // A buffer without storage (loaded from an empty file) has size 0: its page is empty.
        if (count > 0 && buffer->m_pData) b.Bytes(buffer->m_pData + offset, static_cast<size_t>(count));
    }
}

void Pixels(DebugReader& q, DebugBuffer& b)
{
    DebugRequestEntries entries(q, b);
    while (entries.Next()) {
        const int32_t id = q.S32();
        const uint32_t textureFlag = q.U32();
        int32_t textureId = id;
        int32_t surfaceId = -1;
        bool found = true;
        if (textureFlag == 0) {
            const CSurface* s = GR_Surface_Find(id);
            found = s != nullptr;
            textureId = s ? s->texture : -1;
            surfaceId = id;
        }
        // The device belongs to the main thread: the debugger thread (a modal dialog is open)
        // never touches it. Every texture id is checked against the texture table first.
        GPUTexture* t = found && Runner_IsMainThread() && GR_D3D_DeviceExists() && Texture_GetEntry(textureId)
                            ? Texture_GetGPUTexture(textureId)
                            : nullptr;
        const uint64_t bytes = t ? static_cast<uint64_t>(t->width) * static_cast<uint64_t>(t->height) * 4 : 0;
        // A request repeating one texture would grow the reply past what the system can give (or
        // past its u32 length): a read-back whose copy and reply cannot be had fails as refused.
        if (!t || t->format != SURFACE_RGBA8UNORM || t->width <= 0 || t->height <= 0 || !b.CanTake(20 + bytes, bytes)) {
            b.S32(-1);
            continue;
        }
        VertexBuilder_Flush();
        uint8_t* pixels = textureFlag == 0 ? GR_Texture_ReadPixels(t, 0, 0, t->width, t->height, nullptr)
                                           : GR_Texture_ReadPixelsSimple(t, 0, 0, t->width, t->height);
        if (!pixels) {
            b.S32(-1);
            continue;
        }
        b.S32(textureId);
        b.S32(surfaceId);
        b.U32(static_cast<uint32_t>(t->width));
        b.U32(static_cast<uint32_t>(t->height));
        b.U32(static_cast<uint32_t>(bytes));
        b.Bytes(pixels, static_cast<size_t>(bytes));
        delete[] pixels;
    }
}

void ReadCommand(uint32_t sub, DebugBuffer& b, DebugReader& q)
{
    switch (sub) {
    case 1: FrameStatus(q, b); break;
    case 7: Instances(q, b); break;
    case 8: Structs(q, b); break;
    case 10: Debug_CmdEvaluateWatches(q, b); break;
    case 11: GameState(q, b); break;
    case 12: Arrays(q, b); break;
    case 13: DataStructures(q, b); break;
    case 15: b.U32(static_cast<uint32_t>(g_DebugPickedInstance)); break;
    case 16: BufferPages(q, b); break;
    case 17: SetElement(q, b); break;
    case 18: Pixels(q, b); break;
    default:
        DebugConsole_Printf("Debug_ReadCommand: unknown command %d\n", static_cast<int>(sub));
        break;
    }
}

}  // namespace

int g_DebugRequestSlot = -1;

DebugRequestSlot::DebugRequestSlot(const uint8_t* packet, size_t length) : m_outer(g_DebugRequestSlot)
{
    // The fixed buffer only reads the bytes it lies over.
    m_index = Buffer_CreateFromData(const_cast<uint8_t*>(packet), static_cast<int>(length), false, eBufferKind_Fixed, 1);
    m_buffer = Buffer_Get(m_index);
    g_DebugRequestSlot = m_index;
}

DebugRequestSlot::~DebugRequestSlot()
{
    g_DebugRequestSlot = m_outer;
    // A watch that deleted the slot's buffer may have made one of its own there: that one stays.
    if (m_index >= 0 && Buffer_Get(m_index) == m_buffer) Buffer_Free(m_index);
}

ZKObjectBase* Debug_FindLiveObject(uint64_t identity)
{
    if (identity == 0) return nullptr;
    const int capacity = GCObjectTable_Capacity();
    for (int i = 0; i < capacity; ++i) {
        ZKObjectBase* o = GCObjectTable_Get(i);
        if (o && static_cast<uint64_t>(reinterpret_cast<uintptr_t>(o)) == identity) return o;
    }
    return nullptr;
}

void Debug_ProcessCommandPacket(DebugConnection* c, const uint8_t* packet, size_t length, uint32_t command)
{
    const DebugRequestSlot slot(packet, length);
    DebugReader q(packet, length);
    DebugBuffer b;
    Debug_BeginReply(b, command);
    q.Seek(16);
    // Reading game data must never raise a script error or show a dialog.
    const bool suppressed = g_ErrorSuppressed;
    g_ErrorSuppressed = true;
    if (command == 19) {
        DebugRequestEntries entries(q, b);
        while (entries.Next()) {
            const int32_t sub = q.S32();
            b.U32(static_cast<uint32_t>(sub));
            ReadCommand(static_cast<uint32_t>(sub), b, q);
        }
    } else {
        ReadCommand(command, b, q);
    }
    g_ErrorSuppressed = suppressed;
    g_ErrorRaised = false;
    Debug_FinishReply(b);
    Debug_Send(c, b);
}
