// The buffer_* built-ins: creation and deletion, typed access, files, asynchronous groups,
// copies, fills, digests, Base64, compression, surfaces and vertex buffers.
#include "Files/Function/Function_Buffer.h"

#include <cstring>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/Buffer_Surface.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RefString.h"
#include "Files/Networking/AsyncEvent.h"
#include "Files/Support/Support_Log.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"

// Gives scripts their access to buffers. A built-in reads its arguments from an RValue array,
// typically turns a number into an IBuffer through the shared buffer table, lets that object or a
// Buffer_ function do the work, and leaves the answer in Result. Buffer_Manager_Register enters
// the built-ins in the function table, so it has to run before scripts can reach them by name. The
// loading, decoding, vertex and compression forms make new buffers and hand back their index,
// which stays valid until the buffer is freed. The vertex forms depend on this pointer: while it
// is null, no vertex buffer is found.
bool (*g_pfnBufferVertexQuery)(int vertexBuffer, BufferVertexInfo* info) = nullptr;

// Gives the built-ins one signature and the F_ prefix. REG pastes the same prefix, so a function
// defined through this macro can be registered by its script name alone.
#define BUF_BUILTIN(name) static void F_##name(RValue& Result, CInstance* self, CInstance* other, int argc, RValue* args)
#define UNUSED_CALL_ARGS \
    (void)self;          \
    (void)other

namespace {

// Looks up the buffer named by argument n and reports an error when there is none. Callers still
// have to test for null and leave, because the pointer is returned even after the error.
IBuffer* BufferArg(int argc, RValue* args, int n = 0) {
    int index = Arg_GetInt32(argc, args, n);
    IBuffer* b = Buffer_Get(index);
    if (!b) Runtime_Error("Illegal Buffer Index %d", index);
    return b;
}

RValue* Arg(int argc, RValue* args, int n) {
    static RValue undefinedValue;
    undefinedValue.v64 = 0;
    undefinedValue.flags = 0;
    undefinedValue.kind = VALUE_UNDEFINED;
    return n < argc ? &args[n] : &undefinedValue;
}

void ResultReal(RValue& r, double d) { RValue_AssignReal(&r, d); }

// Accepted kinds of buffer_exists and its kin: numbers, strings, integers, bools, references.
bool IndexFromAny(const RValue* v, int* index) {
    switch (RValue_Kind(v)) {
    case VALUE_REAL:
    case VALUE_STRING:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
    case VALUE_REF:
        *index = RValue_GetInt32(v);
        return true;
    // Undefined, arrays, objects and the like are refused before any conversion, so asking about
    // them raises no conversion error. The caller's index keeps the value it had.
    default:
        return false;
    }
}

}  // namespace

BUF_BUILTIN(buffer_create) {
    UNUSED_CALL_ARGS;
    int size = Arg_GetInt32(argc, args, 0), kind = Arg_GetInt32(argc, args, 1), align = Arg_GetInt32(argc, args, 2);
    // Set before the checks, so a refused size or alignment leaves -1 as the result. Size 0
    // passes.
    ResultReal(Result, -1.0);
    if (size < 0) {
        Runtime_Error("buffer_create: Illegal size %d", size);
        return;
    }
    // Accepts 1 to 1024 inclusive; a value that is not a power of two, such as 3, is let through
    // as well.
    if (align < 1 || align > 1024) {
        Runtime_Error("buffer_create: Illegal alignment size %d", align);
        return;
    }
    ResultReal(Result, Buffer_Create(size, kind, align));
}

BUF_BUILTIN(buffer_delete) {
    UNUSED_CALL_ARGS;
    (void)Result;
    int index = Arg_GetInt32(argc, args, 0);
    IBuffer* b = Buffer_Get(index);
    // An index without a buffer is ignored silently here, unlike in the built-ins that use
    // BufferArg, so deleting twice does no harm as long as the index has not been given out again.
    if (!b) return;
    // Other users still hold the buffer, so freeing it would leave them with a dead pointer. The
    // buffer stays as it is and the script has to delete it later.
    if (b->m_InUse > 0) {
        Runtime_Error("Cannot delete buffer, it's in use by %d others", b->m_InUse);
        return;
    }
    Buffer_Free(index);
}

BUF_BUILTIN(buffer_write) {
    UNUSED_CALL_ARGS;
    ResultReal(Result, -1.0);
    IBuffer* b = BufferArg(argc, args);
    if (!b) return;
    // Write receives the type from argument 1 and the value from argument 2; its status replaces
    // the -1 that stands for a buffer that was not found.
    ResultReal(Result, b->Write(Arg_GetInt32(argc, args, 1), Arg(argc, args, 2)));
}

BUF_BUILTIN(buffer_read) {
    UNUSED_CALL_ARGS;
    ResultReal(Result, 0.0);
    IBuffer* b = BufferArg(argc, args);
    if (!b) return;
    // Read puts the value straight into Result and returns a status, where nonzero means the read
    // failed. Result may then hold a marker and not data, which the code below sorts out.
    int r = b->Read(Arg_GetInt32(argc, args, 1), &Result);
    // The fast kind turns a failed read into 0 without an error message.
    if (b->m_Type == eBufferKind_Fast) {
        if (r != 0) ResultReal(Result, 0.0);
        return;
    }
    // Both tests matter: -3.0 marks a read outside the buffer only together with a nonzero status.
    // A stored -3.0 that was read properly comes with status 0 and reaches the script unchanged.
    if (r != 0 && RValue_Kind(&Result) == VALUE_REAL && Result.val == -3.0) {
        ResultReal(Result, 0.0);
        Runtime_Error("Attempting to read from outside the buffer, returning 0");
    }
}

BUF_BUILTIN(buffer_poke) {
    UNUSED_CALL_ARGS;
    (void)Result;
    IBuffer* b = BufferArg(argc, args);
    if (!b) return;
    b->Poke(Arg_GetInt32(argc, args, 1), Arg_GetInt32(argc, args, 2), Arg(argc, args, 3));
}

BUF_BUILTIN(buffer_peek) {
    UNUSED_CALL_ARGS;
    IBuffer* b = BufferArg(argc, args);
    if (!b) return;
    b->Peek(Arg_GetInt32(argc, args, 1), Arg_GetInt32(argc, args, 2), &Result);
}

BUF_BUILTIN(buffer_seek) {
    UNUSED_CALL_ARGS;
    ResultReal(Result, -1.0);
    if (IBuffer* b = BufferArg(argc, args)) ResultReal(Result, b->Seek(Arg_GetInt32(argc, args, 1), Arg_GetInt32(argc, args, 2)));
}

BUF_BUILTIN(buffer_save) {
    UNUSED_CALL_ARGS;
    ResultReal(Result, 0.0);
    // Passes 0 and -1 where buffer_save_ext passes its offset and size arguments, so no range is
    // picked by the script. Result stays 0 whether or not the save worked.
    if (IBuffer* b = BufferArg(argc, args)) b->Save(Arg_GetString(argc, args, 1), 0, -1);
}

BUF_BUILTIN(buffer_save_ext) {
    UNUSED_CALL_ARGS;
    (void)Result;
    if (IBuffer* b = BufferArg(argc, args))
        b->Save(Arg_GetString(argc, args, 1), Arg_GetInt32(argc, args, 2), Arg_GetInt32(argc, args, 3));
}

BUF_BUILTIN(buffer_load) {
    UNUSED_CALL_ARGS;
    const char* name = Arg_GetString(argc, args, 0);
    ResultReal(Result, -1.0);
    // Starts with no storage and the growing kind, since the length of the file is not known yet;
    // Load can then enlarge the buffer as needed.
    int index = Buffer_Create(0, eBufferKind_Grow, 1);
    IBuffer* b = Buffer_Get(index);
    if (!b) return;
    b->InitEmpty();
    // The new buffer has to be freed on failure, because the script only gets -1 and could never
    // delete it. The failure is logged and not raised, so the script goes on and must test for -1.
    if (!b->Load(name, 0, -1, 0)) {
        Buffer_Free(index);
        DS_DebugOutput("ERROR!!! :: Failed to open file: %s for buffer_load()\n", name);
        return;
    }
    // Loading may have moved the position; back at 0, the script's first read starts at the first
    // byte.
    b->m_Position = 0;
    ResultReal(Result, index);
}

BUF_BUILTIN(buffer_load_ext) {
    UNUSED_CALL_ARGS;
    (void)Result;
    // Loads into an existing buffer: argument 2 goes into the last parameter, the place in the
    // buffer, while 0 and -1 fill the file range that buffer_load_partial takes from the script.
    if (IBuffer* b = BufferArg(argc, args)) b->Load(Arg_GetString(argc, args, 1), 0, -1, Arg_GetInt32(argc, args, 2));
}

BUF_BUILTIN(buffer_load_partial) {
    UNUSED_CALL_ARGS;
    (void)Result;
    if (IBuffer* b = BufferArg(argc, args))
        b->Load(Arg_GetString(argc, args, 1), Arg_GetInt32(argc, args, 2), Arg_GetInt32(argc, args, 3),
                Arg_GetInt32(argc, args, 4));
}

BUF_BUILTIN(buffer_save_async) {
    UNUSED_CALL_ARGS;
    // The index goes on unchecked, without BufferArg, so a bad one is left to Buffer_SaveAsync and
    // whatever number it returns becomes the result.
    ResultReal(Result, Buffer_SaveAsync(Arg_GetInt32(argc, args, 0), Arg_GetString(argc, args, 1), Arg_GetInt32(argc, args, 2),
                                        Arg_GetInt32(argc, args, 3), nullptr, nullptr, nullptr, true, nullptr));
}

BUF_BUILTIN(buffer_load_async) {
    UNUSED_CALL_ARGS;
    ResultReal(Result, Buffer_QueueAsyncFileJob(Arg_GetInt32(argc, args, 0), Arg_GetString(argc, args, 1),
                                                Arg_GetInt32(argc, args, 2), Arg_GetInt32(argc, args, 3), nullptr, nullptr,
                                                nullptr, true, nullptr));
}

BUF_BUILTIN(buffer_async_group_begin) {
    UNUSED_CALL_ARGS;
    (void)Result;
    Buffer_AsyncGroupBegin(Arg_GetString(argc, args, 0));
}

BUF_BUILTIN(buffer_async_group_end) {
    UNUSED_CALL_ARGS;
    (void)argc;
    (void)args;
    ResultReal(Result, Buffer_AsyncGroupEnd());
}

BUF_BUILTIN(buffer_async_group_option) {
    UNUSED_CALL_ARGS;
    ResultReal(Result, 0.0);
    // The option's value is passed on as an RValue, not converted here, so that it may be of
    // different kinds; if it is missing, it arrives as undefined.
    ResultReal(Result, Buffer_AsyncGroupOption(Arg_GetString(argc, args, 0), Arg(argc, args, 1)));
}

BUF_BUILTIN(buffer_copy) {
    UNUSED_CALL_ARGS;
    ResultReal(Result, 0.0);
    // The arguments are source, source offset, size, destination, destination offset, so the two
    // indices are numbers 0 and 3. Each lookup has its own message to tell which side was wrong.
    int si = Arg_GetInt32(argc, args, 0), di = Arg_GetInt32(argc, args, 3);
    IBuffer* s = Buffer_Get(si);
    if (!s) {
        Runtime_Error("Illegal Source Buffer Index %d", si);
        return;
    }
    IBuffer* d = Buffer_Get(di);
    if (!d) {
        Runtime_Error("Illegal Destination Buffer Index %d", di);
        return;
    }
    // Compares the resolved objects, so CopyTo is never asked from here to copy between
    // overlapping ranges of one buffer.
    if (s == d) {
        Runtime_Error("Source and Destination buffers can't be the same");
        return;
    }
    s->CopyTo(Arg_GetInt32(argc, args, 1), Arg_GetInt32(argc, args, 2), d, Arg_GetInt32(argc, args, 4));
}

BUF_BUILTIN(buffer_exists) {
    UNUSED_CALL_ARGS;
    int index = -1;
    // The tests run left to right: args[0] is touched only when an argument was given, and the
    // table is asked only after the kind was accepted. A missing or unsuitable argument gives
    // false, not an error.
    RValue_AssignBool(&Result, argc >= 1 && IndexFromAny(&args[0], &index) && Buffer_Get(index) != nullptr);
}

BUF_BUILTIN(buffer_get_type) {
    UNUSED_CALL_ARGS;
    int index = -1;
    // Uses the same tolerant lookup as buffer_exists, so anything that is not a live buffer gives
    // -1 without an error.
    IBuffer* b = (argc >= 1 && IndexFromAny(&args[0], &index)) ? Buffer_Get(index) : nullptr;
    ResultReal(Result, b ? b->m_Type : -1);
}

BUF_BUILTIN(buffer_get_alignment) {
    UNUSED_CALL_ARGS;
    int index = -1;
    IBuffer* b = (argc >= 1 && IndexFromAny(&args[0], &index)) ? Buffer_Get(index) : nullptr;
    ResultReal(Result, b ? b->m_Alignment : -1);
}

BUF_BUILTIN(buffer_fill) {
    UNUSED_CALL_ARGS;
    (void)Result;
    // The script's order differs from Fill's: argument 4 goes second, ahead of arguments 2 and 3.
    // Keep this in mind when changing either side.
    if (IBuffer* b = BufferArg(argc, args))
        b->Fill(Arg_GetInt32(argc, args, 1), Arg_GetInt32(argc, args, 4), Arg_GetInt32(argc, args, 2), Arg(argc, args, 3), -1,
                true);
}

BUF_BUILTIN(buffer_get_size) {
    UNUSED_CALL_ARGS;
    ResultReal(Result, -1.0);
    if (IBuffer* b = BufferArg(argc, args)) ResultReal(Result, b->m_Size);
}

BUF_BUILTIN(buffer_tell) {
    UNUSED_CALL_ARGS;
    ResultReal(Result, -1.0);
    if (IBuffer* b = BufferArg(argc, args)) ResultReal(Result, b->m_Position);
}

BUF_BUILTIN(buffer_resize) {
    UNUSED_CALL_ARGS;
    (void)Result;
    IBuffer* b = BufferArg(argc, args);
    if (!b) return;
    int size = Arg_GetInt32(argc, args, 1);
    // A negative size names no storage: nothing changes.
    if (size < 0) return;
    // A zip extraction job reads these bytes in place on a worker thread, and a buffer sound plays
    // them from the mixer thread: freed, they would read freed memory. (Loads waiting to write
    // into the buffer write on the main thread, into whatever size it has then.)
    if (b->m_WorkerReads.load() > 0 || b->m_SoundUses > 0) return;
    b->Resize(size);
}

BUF_BUILTIN(buffer_md5) {
    UNUSED_CALL_ARGS;
    // The two numbers select the range to digest. With an illegal index Result is not written
    // here; the same holds for the other digests and the Base64 encoder.
    if (IBuffer* b = BufferArg(argc, args)) b->MD5(&Result, Arg_GetInt32(argc, args, 1), Arg_GetInt32(argc, args, 2));
}

BUF_BUILTIN(buffer_sha1) {
    UNUSED_CALL_ARGS;
    if (IBuffer* b = BufferArg(argc, args)) b->SHA1(&Result, Arg_GetInt32(argc, args, 1), Arg_GetInt32(argc, args, 2));
}

BUF_BUILTIN(buffer_crc32) {
    UNUSED_CALL_ARGS;
    if (IBuffer* b = BufferArg(argc, args)) b->CRC32(&Result, Arg_GetInt32(argc, args, 1), Arg_GetInt32(argc, args, 2));
}

BUF_BUILTIN(buffer_base64_encode) {
    UNUSED_CALL_ARGS;
    if (IBuffer* b = BufferArg(argc, args))
        b->Base64Encode(&Result, Arg_GetInt32(argc, args, 1), Arg_GetInt32(argc, args, 2));
}

BUF_BUILTIN(buffer_base64_decode) {
    UNUSED_CALL_ARGS;
    ResultReal(Result, -1.0);
    const char* text = Arg_GetString(argc, args, 0);
    // The decoded length is not known in advance, so this begins with an empty growing buffer, as
    // buffer_load does.
    int index = Buffer_Create(0, eBufferKind_Grow, 1);
    IBuffer* b = Buffer_Get(index);
    if (!b) return;
    // Text that fails to decode gives -1 with no message, and the buffer made for it is released
    // so that it does not leak.
    if (!b->Base64Decode(text, 0, -1)) {
        Buffer_Free(index);
        return;
    }
    b->m_Position = 0;
    ResultReal(Result, index);
}

BUF_BUILTIN(buffer_base64_decode_ext) {
    UNUSED_CALL_ARGS;
    (void)Result;
    if (IBuffer* b = BufferArg(argc, args)) b->Base64Decode(Arg_GetString(argc, args, 1), Arg_GetInt32(argc, args, 2), -1);
}

BUF_BUILTIN(buffer_sizeof) {
    UNUSED_CALL_ARGS;
    ResultReal(Result, Buffer_SizeOfType(Arg_GetInt32(argc, args, 0)));
}

BUF_BUILTIN(buffer_get_address) {
    UNUSED_CALL_ARGS;
    IBuffer* b = BufferArg(argc, args);
    // The fields are written directly below, which would lose anything Result still holds, so that
    // is released first. The address is the buffer's own storage and not a copy; it must not be
    // used after the buffer is resized or deleted. An illegal index gives a null pointer.
    RValue_Free(&Result);
    Result.ptr = b ? b->m_pData : nullptr;
    Result.flags = 0;
    Result.kind = VALUE_PTR;
}

BUF_BUILTIN(buffer_get_surface) {
    UNUSED_CALL_ARGS;
    (void)Result;
    IBuffer* b = BufferArg(argc, args);
    if (!b) return;
    int surface = Arg_GetInt32(argc, args, 1);
    if (!Buffer_SurfaceExists(surface)) {
        Runtime_Error("surface does not exist %d", surface);
        return;
    }
    // GetSurface takes no offset, so argument 2 is applied by moving the buffer's position first;
    // swapping the two calls would use the old position. buffer_set_surface hands its offset over
    // directly.
    b->Seek(0, Arg_GetInt32(argc, args, 2));
    b->GetSurface(surface);
}

BUF_BUILTIN(buffer_set_surface) {
    UNUSED_CALL_ARGS;
    (void)Result;
    IBuffer* b = BufferArg(argc, args);
    if (!b) return;
    int surface = Arg_GetInt32(argc, args, 1);
    if (!Buffer_SurfaceExists(surface)) {
        Runtime_Error("surface does not exist %d", surface);
        return;
    }
    b->SetSurface(surface, Arg_GetInt32(argc, args, 2));
}

BUF_BUILTIN(buffer_set_used_size) {
    UNUSED_CALL_ARGS;
    (void)Result;
    IBuffer* b = BufferArg(argc, args);
    if (!b) return;
    int size = Arg_GetInt32(argc, args, 1);
    if (size < 0) {
        Runtime_Error("Illegal size passed to buffer_set_used_size %d", size);
        return;
    }
    b->RaiseUsed(size);
}

// Vertex-buffer built-ins: the checks in order, each with its message and the result -1.
static bool VertexSource(const char* name, int vb, BufferVertexInfo* info, bool copyForm) {
    // A hook that was not installed counts the same as an unknown vertex buffer. The query comes
    // first because the later checks read the info it fills in.
    if (!g_pfnBufferVertexQuery || !g_pfnBufferVertexQuery(vb, info)) {
        if (copyForm)
            Runtime_Error("%s: Illegal Vertex Buffer Index", name);
        else
            Runtime_Error("%s: Specified vertex buffer doesn't exist.", name);
        return false;
    }
    if (info->frozen) {
        Runtime_Error(copyForm ? "%s: Can't copy from frozen vertex buffer." : "%s: Can't create buffer from frozen vertex buffer.",
                      name);
        return false;
    }
    // The create forms count a buffer without a format as empty; the copy form checks it later.
    if (!info->bytes || info->vertexCount <= 0 || (!copyForm && info->vertexSize <= 0)) {
        Runtime_Error(copyForm ? "%s: Can't copy from empty vertex buffer." : "%s: Can't create buffer from empty vertex buffer.",
                      name);
        return false;
    }
    return true;
}

// Shared by both create forms: checks the source, picks the vertex range (the whole buffer unless
// ext is set), creates a buffer of exactly that size and copies the bytes. Refusals leave the
// result at -1.
static void CreateFromVertex(RValue& Result, const char* name, int argc, RValue* args, bool ext) {
    ResultReal(Result, -1.0);
    BufferVertexInfo info{};
    if (!VertexSource(name, Arg_GetInt32(argc, args, 0), &info, false)) return;
    int kind = Arg_GetInt32(argc, args, 1), align = Arg_GetInt32(argc, args, 2);
    if (align < 1 || align > 1024) {
        Runtime_Error("%s: Illegal alignment size", name);
        return;
    }
    int first = 0, count = info.vertexCount;
    if (ext) {
        first = Arg_GetInt32(argc, args, 3);
        count = Arg_GetInt32(argc, args, 4);
        if (count <= 0) {
            Runtime_Error("%s: Specified number of verts invalid.", name);
            return;
        }
        if (first < 0 || first >= info.vertexCount) {
            Runtime_Error("%s: Specified start vertex out of range.", name);
            return;
        }
        // Shortens a range that runs past the end instead of refusing it: with 10 vertices, first
        // 7 and count 5, count becomes 3. Subtracting avoids the overflow that first + count could
        // have, and the check above keeps the difference at 1 or more.
        if (count > info.vertexCount - first) count = info.vertexCount - first;
    }
    if (info.vertexSize <= 0) {
        Runtime_Error("%s: vertex format is invalid.", name);
        return;
    }
    // Multiplied in 64 bits, since the product of two ints can exceed an int. Sizes are ints
    // further on, so a larger one ends here with -1 and no message.
    int64_t bytes = (int64_t)info.vertexSize * count;
    if (bytes > INT32_MAX) return;
    int index = Buffer_Create((int)bytes, kind, align);
    IBuffer* b = Buffer_Get(index);
    if (!b) {
        Runtime_Error("buffer_create_from_vertex_buffer: Error occurred created buffer");
        return;
    }
    // The source pointer is already moved to the first vertex, so the source offset is 0. With
    // first 7, count 3 and 24 bytes per vertex, 72 bytes are copied from byte 168.
    Buffer_CopyMemory(b, info.bytes + (int64_t)first * info.vertexSize, (int)bytes, 0, (int)bytes, 0, false, false, false);
    ResultReal(Result, index);
}

BUF_BUILTIN(buffer_create_from_vertex_buffer) {
    UNUSED_CALL_ARGS;
    CreateFromVertex(Result, "buffer_create_from_vertex_buffer", argc, args, false);
}

BUF_BUILTIN(buffer_create_from_vertex_buffer_ext) {
    UNUSED_CALL_ARGS;
    CreateFromVertex(Result, "buffer_create_from_vertex_buffer_ext", argc, args, true);
}

BUF_BUILTIN(buffer_copy_from_vertex_buffer) {
    UNUSED_CALL_ARGS;
    (void)Result;
    const char* name = "buffer_copy_from_vertex_buffer";
    BufferVertexInfo info{};
    if (!VertexSource(name, Arg_GetInt32(argc, args, 0), &info, true)) return;
    int first = Arg_GetInt32(argc, args, 1), count = Arg_GetInt32(argc, args, 2);
    if (count <= 0) {
        Runtime_Error("%s: Specified number of verts invalid.", name);
        return;
    }
    if (first < 0 || first >= info.vertexCount) {
        Runtime_Error("%s: Specified start vertex out of range.", name);
        return;
    }
    if (info.vertexSize <= 0) {
        Runtime_Error("%s: vertex format is invalid.", name);
        return;
    }
    int di = Arg_GetInt32(argc, args, 3);
    IBuffer* d = Buffer_Get(di);
    if (!d) {
        Runtime_Error("%s: Illegal Destination Buffer Index", name);
        return;
    }
    // Same shortening as in CreateFromVertex: a count that runs past the last vertex is cut to
    // what remains.
    if (count > info.vertexCount - first) count = info.vertexCount - first;
    int64_t srcLen = (int64_t)info.vertexSize * info.vertexCount;
    // Also covers the int products below: first and count are at most vertexCount, so neither byte
    // offset nor byte length can exceed srcLen.
    if (srcLen > INT32_MAX) return;
    // A destination of size 0 may grow whatever its kind, as it could hold nothing otherwise; a
    // fixed buffer that has storage keeps its size.
    bool mayGrow = d->m_Type == eBufferKind_Grow || d->m_Size == 0;
    // Unlike in CreateFromVertex, the whole vertex block is passed as the source and the range is
    // chosen by offset and length. A wrapping destination passes its own flag.
    Buffer_CopyMemory(d, info.bytes, (int)srcLen, first * info.vertexSize, count * info.vertexSize,
                      Arg_GetInt32(argc, args, 4), mayGrow, d->m_Type == eBufferKind_Wrap, false);
}

// compress / decompress: the result block becomes a new buffer of the source's kind and alignment.
static int AdoptBlock(IBuffer* source, uint8_t* block, int length) {
    int index = Buffer_CreateFromData(block, length, true, source->m_Type, source->m_Alignment);
    // For the fast kind, or when no buffer was made, nothing takes over the block, so it is freed
    // here. In the other cases the new buffer keeps using it, and freeing it would leave that
    // buffer with dead storage.
    if (source->m_Type == eBufferKind_Fast || index < 0) MemoryManager_Free(block);
    return index;
}

BUF_BUILTIN(buffer_compress) {
    UNUSED_CALL_ARGS;
    ResultReal(Result, -1.0);
    IBuffer* b = Buffer_Get(Arg_GetInt32(argc, args, 0));
    if (!b) {
        Runtime_Error("Error in buffer_compress(): Illegal Buffer Index");
        return;
    }
    int length = 0;
    uint8_t* block = b->Compress(Arg_GetInt32(argc, args, 1), Arg_GetInt32(argc, args, 2), &length);
    // A null block means there is nothing to adopt, and the result stays -1. The source buffer
    // itself remains and still has to be deleted separately.
    if (!block) return;
    ResultReal(Result, AdoptBlock(b, block, length));
}

BUF_BUILTIN(buffer_decompress) {
    UNUSED_CALL_ARGS;
    ResultReal(Result, -1.0);
    IBuffer* b = Buffer_Get(Arg_GetInt32(argc, args, 0));
    if (!b) {
        Runtime_Error("Error in buffer_decompress(): Illegal Buffer Index");
        return;
    }
    int length = 0;
    uint8_t* block = b->Decompress(&length);
    if (!block) return;
    ResultReal(Result, AdoptBlock(b, block, length));
}

// Turns the name into both the script-visible string and the F_ function; n is the argument count
// given to Function_Add, so it has to match the indices the function reads.
#define REG(name, n) Function_Add(#name, F_##name, n, true)

void Buffer_Manager_Register() {
    // Creates "g_pBufferMutex" and "Buffer_Alloc" (a slot reserved and released again).
    BufferMutex_Lock();
    BufferMutex_Unlock();
    Buffer_ReleaseSlot(Buffer_ReserveSlot());
    // Buffers posted with an asynchronous event are freed through the table once nothing uses them.
    AsyncEvent_SetBufferFree([](int32_t index) { Buffer_FreeWhenUnused(index); });
    REG(buffer_create, 3);
    REG(buffer_delete, 1);
    REG(buffer_write, 3);
    REG(buffer_read, 2);
    REG(buffer_poke, 4);
    REG(buffer_peek, 3);
    REG(buffer_seek, 3);
    REG(buffer_save, 2);
    REG(buffer_save_ext, 4);
    REG(buffer_load, 1);
    REG(buffer_load_ext, 3);
    REG(buffer_load_partial, 5);
    REG(buffer_save_async, 4);
    REG(buffer_load_async, 4);
    REG(buffer_async_group_begin, 1);
    REG(buffer_async_group_end, 0);
    REG(buffer_async_group_option, 2);
    REG(buffer_copy, 5);
    REG(buffer_exists, 1);
    REG(buffer_get_type, 1);
    REG(buffer_get_alignment, 1);
    REG(buffer_fill, 5);
    REG(buffer_get_size, 1);
    REG(buffer_tell, 1);
    REG(buffer_resize, 2);
    REG(buffer_md5, 3);
    REG(buffer_sha1, 3);
    REG(buffer_crc32, 3);
    REG(buffer_base64_encode, 3);
    REG(buffer_base64_decode, 1);
    REG(buffer_base64_decode_ext, 3);
    REG(buffer_sizeof, 1);
    REG(buffer_get_address, 1);
    REG(buffer_get_surface, 3);
    REG(buffer_set_surface, 3);
    REG(buffer_set_used_size, 2);
    REG(buffer_create_from_vertex_buffer, 3);
    REG(buffer_create_from_vertex_buffer_ext, 5);
    REG(buffer_copy_from_vertex_buffer, 5);
    REG(buffer_compress, 3);
    REG(buffer_decompress, 1);
}
