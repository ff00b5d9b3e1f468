// Reading the game-state stream: the check that a stream is whole and well formed before any of
// it is applied, the restore of the instance section into the current room (instances updated in
// place, made anew or destroyed), values rebuilt with their sharing, and bare instance copies
// for the comparison report.
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "Files/Code/Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_With.h"
#include "Files/Code/GC.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Method.h"
#include "Files/Layer/Layer_Room.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_CollisionInstance.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Main.h"
#include "Files/Sequence/AnimCurve.h"
#include "Files/Variable/VariableNames.h"
#include "Files/Variable/ZKObjectBase.h"
#include "multiplayer/Rollback_Stream.h"

// ---- the bounded cursor ----------------------------------------------------------------------
const char* StreamReader::Str()
{
    // The terminator is looked for in the unread bytes alone, so a text cut off by the end of the
    // data counts as a failure and is not read past the end. The result points into the stream's
    // own buffer, which must therefore outlive it.
    const void* end = pos < size ? std::memchr(data + pos, 0, size - pos) : nullptr;
    if (!end) {
        failed = true;
        // Moving to the end leaves no bytes for later reads, so a caller may finish its step and
        // look at failed once.
        pos = size;
        return nullptr;
    }
    const char* text = reinterpret_cast<const char*>(data + pos);
    pos = static_cast<size_t>(static_cast<const uint8_t*>(end) - data) + 1;
    return text;
}

bool StreamReader::Skip(size_t n)
{
    // Comparing n with what is left, instead of adding it to pos, keeps a huge n from wrapping
    // round. With 10 bytes left, n = 10 ends exactly at size and n = 11 fails.
    if (Remaining() < n) {
        failed = true;
        pos = size;
        return false;
    }
    pos += n;
    return true;
}

namespace {

// 46 words of four bytes: flags, object and sprite, nine sequence and image floats, blend, mask,
// 18 motion and box floats, the persistent mark, 12 alarms, and the mark telling whether a path
// block follows. Checker::Instance skips by this size while Reader::Instance reads the fields one
// by one, so the two must change together.
constexpr size_t INSTANCE_FIXED_BYTES = 184;  // fields 1 to 35
// Thirteen four-byte fields, present when the path mark is above zero.
constexpr size_t PATH_BLOCK_BYTES = 52;
// Two bytes of mouse-over state and one float.
constexpr size_t INSTANCE_TAIL_BYTES = 6;     // fields 37 and 38
// 184 + 6 + 4 = 194 bytes: a record without a path block whose variable count is zero. Section
// divides by this to bound the number of records.
constexpr size_t MIN_INSTANCE_BYTES = INSTANCE_FIXED_BYTES + INSTANCE_TAIL_BYTES + 4;
constexpr size_t POINT_BYTES = 24;

// ---- the check -------------------------------------------------------------------------------
enum class RefClass : uint8_t { Array, Object };

// Walks the stream by the same layout as Reader but builds nothing, so a bad stream can be refused
// before the room is touched. A change to the layout has to be made in both. mapping is the number
// of ids in the instance-id list, or -1 when there is no list.
struct Checker {
    StreamReader& r;
    int32_t mapping;
    std::string* error;
    // Arrays and objects share one range of ids, so the class is kept beside the id. A back
    // reference of an array value must not land on an object, because Reader would store that
    // object under an array kind word.
    std::unordered_map<int32_t, RefClass> refs;
    bool requireObjects = false;
    std::vector<std::string>* notices = nullptr;  // values that cannot be made again; the rest reads on

    bool Fail(const char* format, long a = 0, long b = 0)
    {
        // Writes only while error is still empty, so the first cause stands. The result is false
        // in every case, which lets a check end with return Fail(...).
        if (error && error->empty()) {
            char text[256];
            std::snprintf(text, sizeof text, format, a, b);
            *error = text;
        }
        return false;
    }
    bool Truncated() { return Fail("The rollback state ends inside a record (malformed input?)."); }

    bool Int(int32_t* out = nullptr)
    {
        int32_t v = r.Get<int32_t>();
        if (out) *out = v;
        return !r.failed || Truncated();
    }
    bool Bytes(size_t n) { return r.Skip(n) || Truncated(); }
    bool Text() { return r.Str() || Truncated(); }

    bool NewRef(RefClass c)
    {
        int32_t id;
        if (!Int(&id)) return false;
        // emplace refuses an id that is already present; a second owner of the same id would make
        // later back references ambiguous.
        if (!refs.emplace(id, c).second) return Fail("RefID %ld is given to two objects (malformed input?).", id);
        return true;
    }
    bool BackRef(RefClass c)
    {
        int32_t id;
        if (!Int(&id)) return false;
        // The id must have been met earlier in the stream. That includes containers still being
        // walked, so a struct may refer to itself.
        auto it = refs.find(id);
        if (it == refs.end()) return Fail("RefID %ld has no object (malformed input?).", id);
        if (it->second != c) return Fail("RefID %ld names an object of another kind (malformed input?).", id);
        return true;
    }

    bool Variables(int depth)
    {
        int32_t count;
        if (!Int(&count)) return false;
        // A variable takes at least five bytes, one for the terminator of an empty name and four
        // for the kind word. With 50 bytes left, a count of 11 is refused before the loop starts.
        if (count < 0 || static_cast<size_t>(count) > r.Remaining() / 5)
            return Fail("Variable count %ld does not fit the rollback state (malformed input?).", count);
        for (int32_t k = 0; k < count; ++k)
            if (!Text() || !Value(depth + 1)) return false;
        return true;
    }

    bool Points()
    {
        int32_t n;
        if (!Int(&n)) return false;
        // The bound also keeps the product in the return below from overflowing.
        if (n < 0 || static_cast<size_t>(n) > r.Remaining() / POINT_BYTES)
            return Fail("Curve point count %ld does not fit the rollback state (malformed input?).", n);
        return Bytes(static_cast<size_t>(n) * POINT_BYTES);
    }
    bool Channel() { return Text() && Int() && Int() && Points(); }

    bool Object(int depth)
    {
        int32_t null, kind;
        if (!Int(&null)) return false;
        // A mark above zero is a null object, and nothing more follows for this value.
        if (null > 0) return true;
        if (!Int(&kind)) return false;
        // An instance is stored as its id and object index, with no reference kind and no
        // variables, because it is looked up and not rebuilt.
        if (kind == OBJECT_KIND_INSTANCE) return Int() && Int();
        // Reference kind 0 is a first appearance that brings a RefID, 1 goes back to such an id, 2
        // is the owning instance itself, and 3 is content without an id. Content follows for 0 and
        // 3 only.
        const uint8_t k = r.Get<uint8_t>();
        if (r.failed) return Truncated();
        if (k == 1) return BackRef(RefClass::Object);
        if (k == 2) return true;
        if (k > 3) return Fail("Invalid ReferenceKind %ld (malformed input?).", k);
        if (kind != OBJECT_KIND_STRUCT && kind != OBJECT_KIND_SCRIPTREF && kind != SEQ_KIND_CURVE &&
            kind != SEQ_KIND_CHANNEL && kind != SEQ_KIND_POINT) {
            // The stream is whole: the value reads back holding no object and its variables are
            // passed over, so only that value is lost.
            if (!notices) return Fail("No idea how to create OBJECT_KIND=%ld.", kind);
            char text[64];
            std::snprintf(text, sizeof text, "No idea how to create OBJECT_KIND=%d.", kind);
            notices->push_back(text);
        }
        // Registered before the content is walked, so content that refers back to its own
        // container finds the id.
        if (k == 0 && !NewRef(RefClass::Object)) return false;
        switch (kind) {
        case OBJECT_KIND_SCRIPTREF: {
            int32_t bound;
            if (!Int() || !Int(&bound)) return false;
            if (bound > 0 && !Value(depth + 1)) return false;
            break;
        }
        case SEQ_KIND_CURVE: {
            int32_t channels;
            if (!Text() || !Int(&channels) || !Int()) return false;
            // The smallest channel has 13 bytes: an empty name (1), then type, iterations and
            // point count (4 each).
            if (channels < 0 || static_cast<size_t>(channels) > r.Remaining() / 13)
                return Fail("Curve channel count %ld does not fit the rollback state (malformed input?).", channels);
            for (int32_t c = 0; c < channels; ++c)
                if (!Channel()) return false;
            break;
        }
        case SEQ_KIND_CHANNEL:
            if (!Channel()) return false;
            break;
        case SEQ_KIND_POINT:
            if (!Bytes(POINT_BYTES)) return false;
            break;
        default: break;
        }
        // The variable list follows the content of an unknown kind too, so it has to be walked
        // there as well to keep the stream in step.
        return Variables(depth);
    }

    bool Value(int depth)
    {
        // Value, Object and Variables call one another, so nesting in the stream turns into depth
        // on the call stack. Testing here ends the walk before a deep stream uses the stack up.
        if (!Rollback_StackHasRoom()) return Fail("Values in the rollback state are nested too deeply (malformed input?).");
        const uint32_t word = r.Get<uint32_t>();
        if (r.failed) return Truncated();
        switch (word & RVALUE_KIND_MASK) {
        case VALUE_REAL:
        case VALUE_BOOL:
        case VALUE_PTR:
        case VALUE_INT64: return Bytes(8);
        case VALUE_STRING: return Text();
        case VALUE_UNDEFINED:
        case VALUE_NULL: return true;
        case VALUE_INT32: return Int();
        case VALUE_REF: {
            int32_t n;
            if (!Int(&n)) return false;
            // With an id list the number is a position in it: a list of 3 accepts 0, 1 and 2. When
            // there is no list, or an empty one, the number is not range-checked.
            if (mapping > 0 && (n < 0 || n >= mapping))
                return Fail("Instance mapping is enabled but we tried to deserialise an out of range index. %ld is not in "
                            "[0, %ld].",
                            n, mapping);
            return true;
        }
        case VALUE_ARRAY: {
            const uint8_t k = r.Get<uint8_t>();
            if (r.failed) return Truncated();
            if (k == 1) return BackRef(RefClass::Array);
            if (k != 0 && k != 3) return Fail("Invalid ReferenceKind %ld (malformed input?).", k);
            if (k == 0 && !NewRef(RefClass::Array)) return false;
            int32_t length;
            if (!Int(&length)) return false;
            // An element needs at least its four-byte kind word, so 40 bytes left allow 10
            // elements at most.
            if (length < 0 || static_cast<size_t>(length) > r.Remaining() / 4)
                return Fail("Array length %ld does not fit the rollback state (malformed input?).", length);
            for (int32_t e = 0; e < length; ++e)
                if (!Value(depth + 1)) return false;
            return true;
        }
        case VALUE_OBJECT: return Object(depth);
        default:
            // A kind word the writer could only report carries nothing: it reads back as
            // undefined and the rest of the stream reads on.
            if (!notices) return Fail("Invalid RValue in deserialisation.");
            notices->push_back("Invalid RValue in deserialisation.");
            return true;
        }
    }

    bool Instance()
    {
        int32_t object;
        if (!Bytes(4) || !Int(&object)) return false;
        // Records restored into the room must name an object of the game.
        if (requireObjects && !Object_Find(object))
            return Fail("The rollback state names object %ld, which does not exist (malformed input?).", object);
        // Flags, object index and path mark are read on their own, four bytes each. The 172 bytes
        // between run from the sprite to the last alarm.
        if (!Bytes(INSTANCE_FIXED_BYTES - 12)) return false;
        int32_t path;
        if (!Int(&path)) return false;
        if (path > 0 && !Bytes(PATH_BLOCK_BYTES)) return false;
        return Bytes(INSTANCE_TAIL_BYTES) && Variables(0);
    }

    bool Section(int32_t* records)
    {
        int32_t n;
        if (!Int(&n)) return false;
        if (n < 0 || static_cast<size_t>(n) > r.Remaining() / MIN_INSTANCE_BYTES)
            return Fail("Instance count %ld does not fit the rollback state (malformed input?).", n);
        // The restore pairs ids and records by position, so their counts must agree. A mapping of
        // -1 skips the test.
        if (mapping >= 0 && mapping != n && !(n == 0 && mapping == 0))
            return Fail("The instance-id list holds %ld ids but the rollback state has %ld instance records.", mapping, n);
        for (int32_t k = 0; k < n; ++k)
            if (!Instance()) return false;
        if (records) *records = n;
        return true;
    }
};

}  // namespace

bool Rollback_CheckInstanceSection(StreamReader& reader, int32_t mappingCount, std::string* error, bool requireObjects,
                                   std::vector<std::string>* notices)
{
    // One Checker serves the whole section, so a RefID given in one record may be used in a later
    // one. On success the reader stands just behind the section, which lets Rollback_CheckState
    // measure what is left.
    Checker c{reader, mappingCount, error, {}, requireObjects, notices};
    return c.Section(nullptr);
}

bool Rollback_CheckValue(StreamReader& reader, std::string* error, std::vector<std::string>* notices)
{
    // With -1 for the mapping, instance references are not checked against a list, and object
    // indices are not looked up.
    Checker c{reader, -1, error, {}, false, notices};
    return c.Value(0);
}

bool Rollback_CheckIdList(const uint8_t* ids, int32_t idsSize, int32_t* count, std::string* error)
{
    int32_t n = -1;
    if (ids && idsSize >= 4) std::memcpy(&n, ids, 4);
    // The list is a count followed by that many four-byte ids; bytes beyond them are accepted. The
    // sum is done in 64 bits because 4 * n can pass the 32-bit range. A size of 12 holds a count
    // of 2, while a count of 3 would need 16.
    if (!ids || idsSize < 4 || n < 0 || 4 + 4 * static_cast<int64_t>(n) > idsSize) {
        if (error) *error = "The instance-id list of the rollback state is damaged.";
        return false;
    }
    if (count) *count = n;
    return true;
}

bool Rollback_CheckState(const uint8_t* bytes, size_t size, int32_t mappingCount, int32_t inputSize,
                         std::string* error, std::vector<std::string>* notices)
{
    StreamReader r(bytes, size);
    // The 12 header bytes are stepped over: their presence is checked, their values are not.
    r.Get<uint64_t>();
    r.Get<int32_t>();
    if (r.failed) {
        if (error) *error = "The rollback state ends inside its header (malformed input?).";
        return false;
    }
    if (!Rollback_CheckInstanceSection(r, mappingCount, error, true, notices)) return false;
    // The section must end exactly where the input block and the last 72 bytes begin, so one byte
    // too many is refused just as one too few.
    if (r.Remaining() != static_cast<size_t>(inputSize) + 72) {
        if (error) *error = "The rollback state's input and random blocks have the wrong length (malformed input?).";
        return false;
    }
    return true;
}

// ---- the restore -----------------------------------------------------------------------------
namespace {

// An instance reference whose instance was not found while reading. cell is where Resolve has to
// write the instance, or null if the value it belonged to was dropped; objectIndex serves the
// error message.
struct Pending {
    RValue* cell;
    int32_t id;
    int32_t objectIndex;
};

// Rebuilds values and records from a stream that Checker has passed. owner is the instance whose
// record is being read and answers references to itself; holder is the object or array that
// contains the cell and is needed for the write barrier. The loops stop on r.failed, so a short
// stream ends the work.
struct Reader {
    StreamReader& r;
    std::vector<int32_t> mapping;
    // Holds its own copy of each value, freed by the destructor. An object whose first appearance
    // was read and dropped is therefore still there for a later back reference.
    std::unordered_map<int32_t, RValue> objects;  // RefID -> a value holding the object or array
    std::vector<Pending> pending;
    bool resolvePending = true;

    ~Reader()
    {
        for (auto& [id, v] : objects) RValue_Free(&v);
    }

    int32_t I32() { return r.Get<int32_t>(); }
    float F32() { return r.Get<float>(); }

    void Hold(RValue* cell, ZKObjectBase* holder, const RValue& source)
    {
        RValue_SetCopy(cell, &source);
        ZKObjectBase* target = RValue_Kind(&source) == VALUE_ARRAY ? source.pArray : RValue_GetObject(&source);
        // The collector has to learn that holder now refers to target. A cell read without a
        // holder needs no barrier.
        if (holder && target) GC_WriteBarrier(holder, target);
    }
    void Remember(int32_t refId, const RValue& v)
    {
        RValue copy;
        RValue_CopyConstruct(&copy, &v);
        auto [it, added] = objects.emplace(refId, copy);
        if (!added) {
            // A RefID met again replaces the earlier value, which is freed first so that its
            // reference is given back.
            RValue_Free(&it->second);
            it->second = copy;
        }
    }

    // Variables of a list assigned to object (read and dropped without one).
    void Variables(CInstance* owner, ZKObjectBase* object)
    {
        const int32_t count = I32();
        for (int32_t k = 0; k < count && !r.failed; ++k) {
            const char* name = r.Str();
            RValue temp;
            RValue_SetUndefined(&temp);
            temp.flags = 0;
            const size_t before = pending.size();
            // Read into a temporary even when there is no place to store the value, because its
            // bytes must be consumed before the next name can be read.
            Value(owner, object, &temp);
            const int slot = object && name && object->CanAddVars() ? Variable_FindOrAddSlot(name) : -1;
            if (slot >= VARIABLE_SLOT_BASE) {
                // Only script variables: a name of a built-in variable carries nothing here.
                RValue* cell = object->GetVarCell(slot);
                RValue_Assign(cell, &temp);
                cell->flags = 0;
                // Reading may have queued references that point at temp, which dies at the end of
                // this turn, so they are moved to the real cell. Entries before the mark belong to
                // earlier values and are left alone.
                for (size_t p = before; p < pending.size(); ++p)
                    if (pending[p].cell == &temp) pending[p].cell = cell;
            } else {
                // Nothing was stored, so a queued reference to temp is emptied and Resolve passes
                // over it.
                for (size_t p = before; p < pending.size(); ++p)
                    if (pending[p].cell == &temp) pending[p].cell = nullptr;
            }
            RValue_Free(&temp);
        }
    }

    void Point(CCurvePoint* p)
    {
        p->posx = F32();
        p->value = F32();
        p->bezierInX = F32();
        p->bezierInY = F32();
        p->bezierOutX = F32();
        p->bezierOutY = F32();
    }
    void Channel(CAnimCurveChannel* c)
    {
        const char* name = r.Str();
        c->name = name ? name : "";
        c->hasName = true;
        c->type = I32();
        c->iterations = I32();
        const int32_t n = I32();
        c->points.clear();
        for (int32_t k = 0; k < n && !r.failed; ++k) {
            auto* p = new CCurvePoint();
            Point(p);
            c->points.push_back(p);
            GC_WriteBarrier(c, p);
        }
        c->Invalidate();
    }

    void Object(CInstance* owner, ZKObjectBase* holder, RValue* cell, uint32_t word)
    {
        // The cell starts as a null object, so the early returns below leave it defined when the
        // null mark is set, there is no owner, or the instance is not found.
        cell->kind = word;
        cell->pObj = nullptr;
        if (I32() > 0) return;
        const int32_t kind = I32();
        if (kind == OBJECT_KIND_INSTANCE) {
            const int32_t id = I32();
            const int32_t objectIndex = I32();
            // Id -1 stands for the owner.
            if (id == -1) {
                if (owner) cell->pObj = owner;
                return;
            }
            if (CInstance* found = Instance_Find(id)) {
                cell->pObj = found;
                return;
            }
            // The instance cannot be found at this point, so the cell waits for Resolve. Callers
            // that do not run Resolve keep a null object here.
            pending.push_back({cell, id, objectIndex});
            return;
        }
        const uint8_t k = r.Get<uint8_t>();
        if (k == 1) {
            auto it = objects.find(I32());
            if (it != objects.end()) Hold(cell, holder, it->second);
            return;
        }
        if (k == 2) {
            if (owner) cell->pObj = owner;
            return;
        }
        // Reference kind 3 has no RefID in the stream, so none may be read for it.
        const int32_t refId = k == 0 ? I32() : -1;
        RValue made;
        RValue_SetUndefined(&made);
        made.flags = 0;
        ZKObjectBase* object = nullptr;
        switch (kind) {
        case OBJECT_KIND_STRUCT:
            RValue_NewStruct(made);
            Object_SetupPrototype(&made);
            object = made.pObj;
            object->m_className = "___struct___";
            break;
        case OBJECT_KIND_SCRIPTREF: {
            const int32_t function = I32();
            // A negative index makes no method. object then stays null, yet the bound self and the
            // variables are still read, and dropped, to stay in step.
            if (function >= 0) {
                // A fresh method (never the shared unbound one), bound below as the stream says.
                RValue args[2];
                JS_NewObject(&args[0]);
                RValue_FromReal(&args[1], function);
                args[1].flags = 0;
                F_Method(made, nullptr, nullptr, 2, args);
                RValue_Free(&args[0]);
                object = RValue_GetObject(&made);
                if (!object || object->m_objectKind != OBJECT_KIND_SCRIPTREF) {
                    RValue_AssignUndefined(&made);
                    object = nullptr;
                }
            }
            auto* method = static_cast<CScriptRef*>(object);
            // Stored before the bound self is read, since that value may refer back to this
            // method.
            if (k == 0) Remember(refId, made);
            if (I32() > 0) {
                RValue self;
                RValue_SetUndefined(&self);
                self.flags = 0;
                const size_t before = pending.size();
                Value(owner, object, &self);
                // self is a local, so a queued reference to it moves to the method's own field, or
                // is emptied when there is no method.
                for (size_t p = before; p < pending.size(); ++p)
                    if (pending[p].cell == &self) pending[p].cell = method ? &method->m_boundSelf : nullptr;
                if (method) {
                    // An object is attached through ScriptRef_Bind. Anything else is copied as it
                    // is, including an instance not found yet, which arrives as a null object and
                    // is filled in by Resolve.
                    if (ZKObjectBase* o = RValue_GetObject(&self)) ScriptRef_Bind(method, o);
                    else RValue_SetCopy(&method->m_boundSelf, &self);
                }
                RValue_Free(&self);
            } else if (method) {
                // The method was made with a fresh object as its self; the stream names none, so
                // that binding is taken off.
                RValue_Free(&method->m_boundSelf);
                RValue_SetUnset(&method->m_boundSelf);
            }
            Variables(owner, object);
            Hold(cell, holder, made);
            RValue_Free(&made);
            return;
        }
        case SEQ_KIND_CURVE: {
            object = CAnimCurveManager::AddCurve();
            break;
        }
        case SEQ_KIND_CHANNEL:
            object = new CAnimCurveChannel();
            break;
        case SEQ_KIND_POINT:
            object = new CCurvePoint();
            break;
        default: break;
        }
        // Curves, channels and points were made as bare objects and get their value here. An
        // unknown kind has no object, so made stays undefined and the cell ends up undefined too.
        if (object && RValue_Kind(&made) != VALUE_OBJECT) {
            made.kind = VALUE_OBJECT;
            made.pObj = object;
        }
        // The content is read after this, so a variable of the object may refer back to the object
        // itself.
        if (k == 0) Remember(refId, made);
        switch (kind) {
        case SEQ_KIND_CURVE: {
            auto* curve = static_cast<CAnimCurve*>(object);
            const char* name = r.Str();
            curve->name = name ? name : "";
            curve->hasName = true;
            const int32_t channels = I32();
            curve->fromDataFile = I32() > 0;
            curve->channels.clear();
            for (int32_t c = 0; c < channels && !r.failed; ++c) {
                auto* ch = new CAnimCurveChannel();
                Channel(ch);
                curve->channels.push_back(ch);
                GC_WriteBarrier(curve, ch);
            }
            break;
        }
        case SEQ_KIND_CHANNEL: Channel(static_cast<CAnimCurveChannel*>(object)); break;
        case SEQ_KIND_POINT: Point(static_cast<CCurvePoint*>(object)); break;
        default: break;
        }
        Variables(owner, object);
        // The cell takes its reference before made gives up its own, so the object is not left
        // without a holder in between.
        Hold(cell, holder, made);
        RValue_Free(&made);
    }

    void Value(CInstance* owner, ZKObjectBase* holder, RValue* cell)
    {
        // The old value is freed first, so cell must already be an initialised RValue. It then
        // counts as undefined until a case below sets a kind.
        RValue_Free(cell);
        cell->v64 = 0;
        cell->flags = 0;
        cell->kind = VALUE_UNDEFINED;
        // The check refused deeper streams; a level past the stack's room is read no further.
        if (!Rollback_StackHasRoom()) {
            r.failed = true;
            return;
        }
        const uint32_t word = r.Get<uint32_t>();
        switch (word & RVALUE_KIND_MASK) {
        case VALUE_REAL:
        case VALUE_BOOL:
            cell->val = r.Get<double>();
            // The whole word is stored, not just the masked kind, so its other bits survive the
            // round trip.
            cell->kind = word;
            break;
        case VALUE_STRING: {
            const char* text = r.Str();
            RValue_AssignString(cell, text ? text : "");
            cell->kind = word;
            break;
        }
        case VALUE_ARRAY: {
            cell->kind = VALUE_UNDEFINED;
            const uint8_t k = r.Get<uint8_t>();
            if (k == 1) {
                auto it = objects.find(I32());
                if (it != objects.end()) Hold(cell, holder, it->second);
                cell->kind = word;
                break;
            }
            const int32_t refId = k == 0 ? I32() : -1;
            RValue made;
            made.flags = 0;
            made.kind = VALUE_ARRAY;
            made.pArray = Array_New();
            // Inside an instance record an array belongs to that instance however deep it is
            // nested. Outside one, the containing object or array is named as owner, or nothing at
            // the top.
            made.pArray->m_owner = owner ? static_cast<ZKObjectBase*>(owner) : holder;
            // An array that holds itself depends on this order: the element with reference kind 1
            // looks the array up while it is still being filled.
            if (k == 0) Remember(refId, made);
            RefDynamicArrayOfRValue* a = made.pArray;
            const int32_t length = I32();
            if (length > 0 && !r.failed) Array_Resize(a, length);
            // The loop follows the array's own length and not the number from the stream, so it
            // cannot step beyond the cells that exist.
            for (int32_t e = 0; e < a->m_length && !r.failed; ++e) Value(owner, a, &a->m_items[e]);
            Hold(cell, holder, made);
            RValue_Free(&made);
            cell->kind = word;
            break;
        }
        case VALUE_PTR:
        case VALUE_INT64:
            cell->v64 = static_cast<int64_t>(r.Get<uint64_t>());
            cell->kind = word;
            break;
        case VALUE_UNDEFINED:
        case VALUE_NULL: cell->kind = word; break;
        case VALUE_OBJECT: Object(owner, holder, cell, word); break;
        case VALUE_INT32:
            cell->v32 = I32();
            cell->kind = word;
            break;
        case VALUE_REF: {
            int32_t n = I32();
            // A position in the id list becomes the id found there: with the list {100005, 100007}
            // a stored 1 becomes 100007. Without a list the number stays as it is.
            if (!mapping.empty() && n >= 0 && n < static_cast<int32_t>(mapping.size())) n = mapping[static_cast<size_t>(n)];
            // The id sits in the low bits under the pattern of a quiet NaN, so 100007 is stored as
            // 0x7FF80000000186A7.
            cell->v64 = static_cast<int64_t>(static_cast<uint64_t>(static_cast<int64_t>(n)) | 0x7FF8000000000000ull);
            cell->kind = word;
            break;
        }
        default:
            // A kind the stream cannot carry (reported by the check): the cell stays undefined,
            // never a value of a kind nothing can use.
            cell->kind = VALUE_UNDEFINED;
            break;
        }
    }

    // One instance record; applyObject sets the object index (new instances and copies).
    void Instance(CInstance* i, bool applyObject, bool inRoom)
    {
        // These bits tell where the room keeps this very instance. Taken from the record, they
        // could claim a layer or tree entry that the instance does not have.
        constexpr uint32_t KEEP = INSTANCE_ON_LAYER | INSTANCE_IN_COLLISION_TREE | INSTANCE_ON_INACTIVE_LIST |
                                  INSTANCE_OBJECT_CHANGE_PENDING;
        const uint32_t flags = r.Get<uint32_t>();
        // Set here so that the setters below run with the record's flags, and once more after
        // them.
        i->m_flags = (flags & ~KEEP) | (i->m_flags & KEEP);
        const int32_t objectIndex = I32();
        // The index is read in both cases to stay in step, but an instance updated in place keeps
        // the object it has.
        if (applyObject) i->SetObjectIndex(objectIndex, !(flags & INSTANCE_DEACTIVATED));
        InstanceState& s = i->m_state;
        const int32_t sprite = I32();
        Instance_SetSpriteIndex(i, sprite);
        s.sequenceHead = F32();
        s.sequenceHeadPrevious = F32();
        s.sequenceDirection = F32();
        i->image_index = F32();
        i->image_speed = F32();
        s.image_xscale = F32();
        s.image_yscale = F32();
        s.image_angle = F32();
        s.image_alpha = F32();
        s.image_blend = r.Get<uint32_t>();
        i->mask_index = I32();
        i->depth = F32();
        i->x = F32();
        i->y = F32();
        i->xstart = F32();
        i->ystart = F32();
        i->xprevious = F32();
        i->yprevious = F32();
        s.direction = F32();
        s.speed = F32();
        s.friction = F32();
        s.gravity_direction = F32();
        s.gravity = F32();
        i->hspeed = F32();
        i->vspeed = F32();
        i->bbox_left = F32();
        i->bbox_right = F32();
        i->bbox_top = F32();
        i->bbox_bottom = F32();
        // Held back until the flags are final, because assigning them again further down would
        // overwrite the bit.
        const int32_t persistent = I32();
        for (int32_t& a : i->alarm) a = I32();
        if (I32() > 0) {
            CInstancePathData* p = Instance_PathData(i, true);
            p->path_index = I32();
            Instance_SetPathPosition(i, F32());
            Instance_SetPathPositionPrevious(i, F32());
            p->path_speed = F32();
            p->path_scale = F32();
            p->path_orientation = F32();
            p->path_endaction = I32();
            p->path_xstart = F32();
            p->path_ystart = F32();
            p->timeline_index = I32();
            p->timeline_previous = F32();
            p->timeline_position = F32();
            p->timeline_speed = F32();
        }
        i->m_mouseOver = static_cast<uint16_t>(r.Get<int16_t>());
        s.frameCountCache = F32();
        // The record's flags stand, whatever the object or the setters above changed; the
        // list and tree bookkeeping bits stay the instance's own.
        i->m_flags = (flags & ~KEEP) | (i->m_flags & KEEP);
        if (persistent > 0) i->m_flags |= INSTANCE_PERSISTENT;
        else i->m_flags &= ~INSTANCE_PERSISTENT;
        Variables(i, i);
        if (inRoom) {
            // An instance in the room has its position set anew and its collision entry marked, as
            // the fields above were written directly. Copies are in no room and must skip this.
            Instance_SetPosition(i, i->x, i->y);
            Collision_MarkDirty(i);
        }
    }

    void Resolve()
    {
        // Meant to run after the last record, when the restored instances exist. An instance still
        // missing raises a runtime error and its cell is not written.
        for (const Pending& p : pending) {
            if (!p.cell) continue;
            if (CInstance* found = Instance_Find(p.id)) {
                p.cell->kind = VALUE_OBJECT;
                p.cell->pObj = found;
            } else {
                Runtime_Error("Couldn't find instance %d of object %d (%s) referenced in rollback data.", p.id,
                              p.objectIndex, Object_Name(p.objectIndex));
            }
        }
        pending.clear();
    }
};

CInstance* NewRoomInstance()
{
    // Made as the internal object first; reading the record gives it its real object.
    auto* inst = new CInstance(0.0f, 0.0f, Room_NextInstanceId(), Object_InternalIndex());
    g_RunRoom->AddInstance(inst);
    return inst;
}

void PlaceNewInstance(CInstance* inst)
{
    // Must follow Reader::Instance: the layer is chosen by depth, and the depth comes from the
    // record.
    Room_AddInstanceToLayer(g_RunRoom, inst);
    inst->m_flags |= INSTANCE_BBOX_DIRTY;
    Collision_AddInstance(inst);
}

}  // namespace

bool Rollback_DeserializeState(StreamReader& r, const uint8_t* ids, int32_t idsSize)
{
    // The stream must have passed Rollback_CheckState and stand at the instance count. Instances
    // are destroyed and overwritten while reading goes on, and nothing here can put them back.
    if (!g_RunRoom) return false;
    std::vector<int32_t> list;
    int32_t count = 0;
    if (ids && Rollback_CheckIdList(ids, idsSize, &count, nullptr)) {
        list.resize(static_cast<size_t>(count));
        if (count) std::memcpy(list.data(), ids + 4, 4 * static_cast<size_t>(count));
    }
    const bool withList = ids != nullptr;
    std::unordered_set<int32_t> wanted(list.begin(), list.end());
    std::unordered_map<int32_t, CInstance*> remembered;
    // A copy of the list is walked, so destroying instances inside the loop cannot disturb the
    // iteration.
    std::vector<CInstance*> walk = g_RunRoom->active;
    for (CInstance* i : walk) {
        // Instances without this flag are neither remembered nor destroyed here.
        if (!(i->m_flags & INSTANCE_MANAGED)) continue;
        if (wanted.count(i->id)) {
            remembered.emplace(i->id, i);
        } else if (!(i->m_flags & INSTANCE_DESTROYED) &&
                   !((i->m_flags & INSTANCE_ROLLBACK_DESTROYED) && i->m_rollbackDestroyFrame <= Run_GetRollbackFrame())) {
            // Made after the saved frame (or destroyed after it): gone at once, with its Clean Up
            // event only. One destroyed at or before the saved frame keeps its mark until the
            // room removes it.
            Instance_Destroy(i, i, TARGET_SELF, false, true);
        }
    }
    Reader reader{r, list, {}, {}, true};
    const int32_t n = r.Get<int32_t>();
    if (withList || n == 0) {
        // The first id belongs to the first record, the second to the second and so on, so walking
        // the list in order keeps ids and stream together.
        for (int32_t id : list) {
            if (r.failed) break;
            auto it = remembered.find(id);
            if (it != remembered.end()) {
                CInstance* i = it->second;
                reader.Instance(i, false, true);
                // Reader::Instance reads no layer from the record, so this is the layer id the
                // instance itself carries. It is compared with the layer that really holds its
                // element in the room.
                const int32_t layerId = i->m_state.layer;
                if (layerId != -1) {
                    CLayer* layer = Room_GetLayerById(g_RunRoom, layerId);
                    const int32_t holding = Room_GetElementLayerId(g_RunRoom, i->id);
                    if (!layer) {
                        // Its layer is gone: it goes to the layer of its depth.
                        Room_RemoveInstanceFromLayer(g_RunRoom, i);
                        Room_AddInstanceToLayer(g_RunRoom, i);
                    } else if (layer->m_id != holding) {
                        // The instance is first set back to the layer that holds it now, then
                        // handed over to the wanted one.
                        i->m_state.layer = holding;
                        Room_AddInstanceElement(g_RunRoom, layer, i);
                    }
                }
            } else {
                CInstance* i = NewRoomInstance();
                reader.Instance(i, true, true);
                PlaceNewInstance(i);
            }
        }
    } else {
        // Without an id list no record can be matched to an existing instance, so each one becomes
        // a new instance with a new id.
        for (int32_t k = 0; k < n && !r.failed; ++k) {
            CInstance* i = NewRoomInstance();
            reader.Instance(i, true, true);
            PlaceNewInstance(i);
        }
    }
    reader.Resolve();
    return !r.failed;
}

bool Rollback_ReadValueAlone(StreamReader& r, RValue* cell)
{
    // No owner, holder or id list: references to the owner read as null objects, and instance
    // numbers stay as stored. Resolve is not called, so an instance that is not found also stays
    // null. The caller must pass an initialised cell.
    Reader reader{r, {}, {}, {}, false};
    reader.Value(nullptr, nullptr, cell);
    return !r.failed;
}

bool Rollback_ReadInstanceCopies(StreamReader& r, std::vector<CInstance*>& copies)
{
    Reader reader{r, {}, {}, {}, false};
    const int32_t n = r.Get<int32_t>();
    for (int32_t k = 0; k < n && !r.failed; ++k) {
        auto* copy = new CInstance(0.0f, 0.0f, 0, -1);
        // Listed before its record is read, so the caller can free it even when the stream fails
        // halfway.
        copies.push_back(copy);
        reader.Instance(copy, true, false);
    }
    return !r.failed;
}

void Rollback_DeleteCopies(std::vector<CInstance*>& copies)
{
    for (CInstance* c : copies) delete c;
    copies.clear();
}
