// The game-state stream of a rollback session: writing the managed instances of the current room
// (built-in fields, path block, variables with shared and cyclic values), reading a stream back
// into the room, checking a stream before anything of it is applied, and the report that
// compares two streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "Files/Code/RValue.h"
#include "Platform/Sanitizers.h"

class IBuffer;
class CInstance;
class ZKObjectBase;

// Writing context of one stream: RefIDs of the objects and arrays written so far and the
// ordinals of the saved instances.
struct RollbackWriteContext {
    int32_t nextRefId = 0;
    std::unordered_map<const void*, int32_t> objects;
    std::map<int32_t, int32_t> ordinals;  // instance id -> position in the instance section
    int32_t depth = 0;                    // values being written inside one another

    explicit RollbackWriteContext(const std::vector<CInstance*>& instances);
};

// The managed, live instances of the current room in list order (what a state saves).
std::vector<CInstance*> Rollback_SavedInstances();

// The writer, the check, the restore and the reference check descend nested values by
// recursion, one stack frame or a few per level: values nested deep enough (a script can build
// them in a loop) use up the thread's stack and crash the program. Each of them goes one level
// deeper only while ROLLBACK_STACK_RESERVE bytes of the stack remain below it; a reader that meets
// a deeper value refuses the stream. The writer stops sooner, while the stack below it could
// still hold as many levels of the heaviest reader: it reports the value and writes undefined in
// its place, so that a state never holds what a restore would refuse.
constexpr size_t ROLLBACK_STACK_RESERVE = 128 * 1024;
// Stack one level of the heaviest reader (the check) takes, rounded up: 384 bytes measured in an
// optimised build; under the address sanitizer, whose frames are larger, a restore took more than
// 8 KB a level (2,000 levels used up the main thread's 8 MB).
#if ZK_ADDRESS_SANITIZER
constexpr size_t ROLLBACK_READ_LEVEL_BYTES = 16384;
#else
constexpr size_t ROLLBACK_READ_LEVEL_BYTES = 1024;
#endif
// Whether a reader may go one level deeper.
bool Rollback_StackHasRoom();
// Whether the writer, depth levels deep, may write one more level.
bool Rollback_WriterHasRoom(int32_t depth);

// Writes the instance section at the buffer's position; *ids receives a new[] block with
// {int32 N, N ids}, *idsSize its length (4 + 4 N) and *count N.
bool Rollback_SerializeState(IBuffer* buffer, uint8_t** ids, int32_t* idsSize, int32_t* count);
void Rollback_WriteInstance(RollbackWriteContext& context, IBuffer* buffer, CInstance* instance);
bool Rollback_WriteValue(RollbackWriteContext& context, IBuffer* buffer, CInstance* owner, const RValue* value);

// ---- reading ------------------------------------------------------------------------------
// A bounded cursor over stream bytes: every read past the end sets failed and yields zero.
struct StreamReader {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t pos = 0;
    bool failed = false;

    StreamReader(const uint8_t* d, size_t n) : data(d), size(n) {}
    size_t Remaining() const { return size - pos; }
    template <typename T>
    T Get()
    {
        T v{};
        if (Remaining() < sizeof(T)) {
            failed = true;
            pos = size;
            return v;
        }
        __builtin_memcpy(&v, data + pos, sizeof(T));
        pos += sizeof(T);
        return v;
    }
    // A zero-terminated text inside the bytes; null (and failed) when it runs past the end.
    const char* Str();
    bool Skip(size_t n);
};

// Checks the structure of an instance section starting at the reader's position: every count,
// length, kind, RefID and ordinal bounded, nothing read past the end. mappingCount is the
// length of the instance-id list the section will be read with (-1: none). On success the
// reader stands after the section; on failure *error names the first fault.
// With requireObjects every record must name an existing object (a restore into the room).
// With notices, a value that cannot be made again (an object of a kind the reader does not make,
// a kind word the stream cannot carry) does not fail the check: *notices receives the error to
// report for each one, in stream order, and the value reads back holding no object.
bool Rollback_CheckInstanceSection(StreamReader& reader, int32_t mappingCount, std::string* error,
                                   bool requireObjects = false, std::vector<std::string>* notices = nullptr);
// Checks one value (player preferences); empty mapping.
bool Rollback_CheckValue(StreamReader& reader, std::string* error, std::vector<std::string>* notices = nullptr);
// Checks a whole state: frame, room, instance section, then exactly inputSize + 72 bytes.
bool Rollback_CheckState(const uint8_t* bytes, size_t size, int32_t mappingCount, int32_t inputSize,
                         std::string* error, std::vector<std::string>* notices = nullptr);
// Checks an instance-id list {int32 N, N ids} of idsSize bytes; *count receives N.
bool Rollback_CheckIdList(const uint8_t* ids, int32_t idsSize, int32_t* count, std::string* error);

// Restores the instance section (already checked) into the current room.
bool Rollback_DeserializeState(StreamReader& reader, const uint8_t* ids, int32_t idsSize);
// Reads one value (already checked) into cell with an empty context (player preferences).
bool Rollback_ReadValueAlone(StreamReader& reader, RValue* cell);
// Reads an instance section (already checked) into bare copies made outside any room; the
// caller deletes them with Rollback_DeleteCopies.
bool Rollback_ReadInstanceCopies(StreamReader& reader, std::vector<CInstance*>& copies);
void Rollback_DeleteCopies(std::vector<CInstance*>& copies);

// ---- comparison -----------------------------------------------------------------------------
// Writes the report of the differences between a base and a rollback state to the debug console.
void Rollback_DiffStates(const uint8_t* base, int32_t baseSize, const uint8_t* rollback, int32_t rollbackSize);

// ---- the reference check of persistent instances --------------------------------------------
void Rollback_CheckReferences(const std::vector<CInstance*>& instances);
