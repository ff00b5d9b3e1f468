// The ds_* built-ins: maps, lists, stacks, queues, priority queues and grids, with the
// registration routine of the whole family.
#include "Files/Function/Function_Data_Structures.h"

#include <cstring>

#include "Files/Code/Array.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RefString.h"
#include "Files/Support/Support_DS_Internal.h"
#include "Files/Support/Support_Log.h"
#include "Platform/MemoryManager.h"

// Starts true to match registration, which binds the checked ds_grid_set and ds_grid_get.
// Function_Data_Structures_SetGridAccessors changes this flag and those two bindings together;
// here the flag itself is read by WarnMix, to decide whether a mixed-value warning is printed.
bool g_DsGridChecked = true;
// Stays null until the motion-grid code installs it, and ds_grid_to_mp_grid does nothing while it
// is null. It takes the motion grid first, the reverse of the script's argument order, and a null
// function when the script passed none.
void (*g_pfnMPGridFromDataGrid)(int motionGrid, int dataGrid, const RValue* function) = nullptr;

// Gives a built-in the common call signature and the F_ prefix that REG pastes back on, so the
// name written here must match the one registered. Result is the only way to return a value; a
// path that does not write it leaves whatever the caller put there.
#define DS_BUILTIN(name) static void F_##name(RValue& Result, CInstance* self, CInstance* other, int argc, RValue* args)
// Silences unused-parameter warnings. The last cast has no semicolon, so the place of use supplies
// it. The two map-to-array built-ins do not use this macro because they need self.
#define UNUSED_CALL_ARGS \
    (void)self;          \
    (void)other

namespace {

// Passed as the argument of a "%s" format rather than as the format itself, so the wording can
// change without any character in it being taken as a conversion.
const char* const kNoStructure = "Data structure with index does not exist.";

// Holds the structure mutex for the enclosing scope. The destructor releases it on each way out,
// which the many early returns below rely on; declare it before the lookup when the found pointer
// must stay valid until it has been used.
struct DsLock {
    DsLock() { DsMutex_Lock(); }
    ~DsLock() { DsMutex_Unlock(); }
};

// Sizes and indices arrive as int and widen to double, which holds any 32-bit integer exactly.
void ResultReal(RValue& r, double d) { RValue_AssignReal(&r, d); }
void ResultBool(RValue& r, bool b) { RValue_AssignBool(&r, b); }
// keepMarks is passed on to DS_CopyOut and concerns the map and list marks kept in a value's kind.
// Reads of stored list and map items pass false, while stack, queue, priority and grid reads pass
// true.
void ResultCopy(RValue& r, const RValue* v, bool keepMarks) { DS_CopyOut(&r, v, keepMarks); }

// Hands over a memory-manager text as the string result.
void ResultText(RValue& r, char* text) {
    // A null text becomes an empty string. The free has to come second, because the assignment
    // still reads the text.
    RValue_AssignString(&r, text ? text : "");
    MemoryManager_Free(text);
}

RValue* Arg(int argc, RValue* args, int n) {
    static RValue undefinedValue = {{0}, 0, VALUE_UNDEFINED};
    undefinedValue.v64 = 0;
    undefinedValue.kind = VALUE_UNDEFINED;
    return n < argc ? &args[n] : &undefinedValue;
}

// A structure looked up by index; a missing one reports the shared error.
template <class T>
T* Found(T* structure) {
    // The null is still returned after the error is raised, so callers must test the pointer and
    // not count on Runtime_Error to end the call.
    if (!structure) Runtime_Error("%s", kNoStructure);
    return structure;
}

// Fixed to argument 0, unlike the helpers below, whose n lets the copy built-ins fetch a second
// structure. ds_map_copy therefore looks up its source by hand.
CDS_Map* MapArg(int argc, RValue* args) { return Found(DsMap_Get(Arg_GetInt32(argc, args, 0))); }
// Goes through DsList_Find, while the native helpers further down use DsList_Get. Both can come
// back null, but only this path reports it.
CDS_List* ListArg(int argc, RValue* args, int n = 0) { return Found(DsList_Find(Arg_GetInt32(argc, args, n))); }
CDS_Stack* StackArg(int argc, RValue* args, int n = 0) { return Found(DsStack_Get(Arg_GetInt32(argc, args, n))); }
CDS_Queue* QueueArg(int argc, RValue* args, int n = 0) { return Found(DsQueue_Get(Arg_GetInt32(argc, args, n))); }
CDS_Priority* PriorityArg(int argc, RValue* args, int n = 0) {
    return Found(DsPriority_Get(Arg_GetInt32(argc, args, n)));
}
CDS_Grid* GridArg(int argc, RValue* args, int n = 0) { return Found(DsGrid_Get(Arg_GetInt32(argc, args, n))); }

// The built-ins that stacks, queues and priority queues share, one definition for the three.
template <int (*Create)()>
void DsCreate(RValue& Result, CInstance*, CInstance*, int, RValue*) {
    // Create is a template argument, so each instance is an ordinary function with the built-in
    // signature that can be registered like a handwritten one.
    ResultReal(Result, Create());
}
template <bool (*Destroy)(int)>
void DsDestroy(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // Does no lookup of its own: the destroy function answers false when it did not destroy
    // anything, and that is reported as a missing structure.
    if (!Destroy(Arg_GetInt32(argc, args, 0))) Runtime_Error("%s", kNoStructure);
}
template <class T, T* (*Get)(int, RValue*, int)>
void DsClear(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // Get is one of the StackArg, QueueArg or PriorityArg helpers. It has already raised the error
    // when it returns null, so the built-in just ends.
    if (T* s = Get(argc, args, 0)) s->Clear();
}
template <class T, T* (*Get)(int, RValue*, int)>
void DsCopy(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // Argument 0 is the destination and argument 1 the source.
    T* d = Get(argc, args, 0);
    // The source is looked up only once the destination is known to exist, so a call with two bad
    // indices raises one error and not two.
    T* s = d ? Get(argc, args, 1) : nullptr;
    if (d && s) d->Copy(s);
}
template <class T, T* (*Get)(int, RValue*, int)>
void DsSize(RValue& Result, CInstance*, CInstance*, int argc, RValue* args) {
    // On a missing structure Result is not written, so the caller's initial value stands.
    if (T* s = Get(argc, args, 0)) ResultReal(Result, s->Size());
}
template <class T, T* (*Get)(int, RValue*, int)>
void DsEmpty(RValue& Result, CInstance*, CInstance*, int argc, RValue* args) {
    // Answers with a real 1 or 0, not a bool, as the other yes-or-no built-ins here do except for
    // the is_map and is_list tests.
    if (T* s = Get(argc, args, 0)) ResultReal(Result, s->Size() == 0 ? 1.0 : 0.0);
}

// Legacy flag of the read built-ins: exactly three arguments and the third above 0.
bool LegacyArg(int argc, RValue* args) { return argc == 3 && Arg_GetInt32(argc, args, 2) > 0; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Shared
// ---------------------------------------------------------------------------------------------

DS_BUILTIN(ds_set_precision) {
    UNUSED_CALL_ARGS;
    (void)Result;
    // A negative precision is taken by its size, so -0.001 and 0.001 set the same tolerance. The
    // setting is global and applies to every structure that consults g_DsPrecision, not to one of
    // them.
    double p = Arg_GetReal(argc, args, 0);
    g_DsPrecision = p < 0 ? -p : p;
}

DS_BUILTIN(ds_exists) {
    UNUSED_CALL_ARGS;
    // Unlike the other built-ins, a structure that is not there is a normal answer here: the
    // result is 0 and no error is raised.
    ResultReal(Result, DsExists(Arg_GetInt32(argc, args, 0), Arg_GetInt32(argc, args, 1)) ? 1.0 : 0.0);
}

// ---------------------------------------------------------------------------------------------
// Stacks
// ---------------------------------------------------------------------------------------------

constexpr auto F_ds_stack_create = DsCreate<DsStack_Create>;
// These constants are function pointers named with the F_ prefix, so REG picks them up exactly as
// it does the functions made by DS_BUILTIN.
constexpr auto F_ds_stack_destroy = DsDestroy<DsStack_DestroyIndex>;
constexpr auto F_ds_stack_clear = DsClear<CDS_Stack, StackArg>;
constexpr auto F_ds_stack_copy = DsCopy<CDS_Stack, StackArg>;
constexpr auto F_ds_stack_size = DsSize<CDS_Stack, StackArg>;
constexpr auto F_ds_stack_empty = DsEmpty<CDS_Stack, StackArg>;
DS_BUILTIN(ds_stack_push) {
    UNUSED_CALL_ARGS;
    (void)Result;
    // The count is tested before the lookup, so a call without a value, such as ds_stack_push(3),
    // raises the missing-structure error even when stack 3 exists.
    CDS_Stack* s = argc >= 2 ? DsStack_Get(Arg_GetInt32(argc, args, 0)) : nullptr;
    if (!s) {
        Runtime_Error("%s", kNoStructure);
        return;
    }
    // Pushes from left to right, so the last argument ends on top: after ds_stack_push(s, 1, 2, 3)
    // the first pop gives 3.
    for (int i = 1; i < argc; ++i) s->Push(&args[i]);
}
DS_BUILTIN(ds_stack_pop) {
    UNUSED_CALL_ARGS;
    if (CDS_Stack* s = StackArg(argc, args)) s->Pop(&Result);
}
DS_BUILTIN(ds_stack_top) {
    UNUSED_CALL_ARGS;
    // Top hands back a pointer into the stack, or null when it has nothing to show; in that case
    // Result is not written. The item stays on the stack, while ds_stack_pop lets Pop write Result
    // itself.
    if (CDS_Stack* s = StackArg(argc, args))
        if (RValue* t = s->Top()) ResultCopy(Result, t, true);
}
DS_BUILTIN(ds_stack_write) {
    UNUSED_CALL_ARGS;
    // WriteText returns a memory-manager text that ResultText frees, so the pointer must not be
    // kept past this call.
    if (CDS_Stack* s = StackArg(argc, args)) ResultText(Result, s->WriteText());
}
DS_BUILTIN(ds_stack_read) {
    UNUSED_CALL_ARGS;
    (void)Result;
    // The third argument counts as the legacy flag only when exactly three were passed; with two,
    // the text is read in the current format.
    if (CDS_Stack* s = StackArg(argc, args)) s->ReadText(Arg_GetString(argc, args, 1), LegacyArg(argc, args));
}

// ---------------------------------------------------------------------------------------------
// Queues
// ---------------------------------------------------------------------------------------------

constexpr auto F_ds_queue_create = DsCreate<DsQueue_Create>;
constexpr auto F_ds_queue_destroy = DsDestroy<DsQueue_DestroyIndex>;
constexpr auto F_ds_queue_clear = DsClear<CDS_Queue, QueueArg>;
constexpr auto F_ds_queue_copy = DsCopy<CDS_Queue, QueueArg>;
constexpr auto F_ds_queue_size = DsSize<CDS_Queue, QueueArg>;
constexpr auto F_ds_queue_empty = DsEmpty<CDS_Queue, QueueArg>;
DS_BUILTIN(ds_queue_enqueue) {
    UNUSED_CALL_ARGS;
    (void)Result;
    // Unlike ds_stack_push, a call with only the index is accepted and adds nothing. Values go in
    // from left to right, so the leftmost is the first to be dequeued.
    if (CDS_Queue* q = QueueArg(argc, args))
        for (int i = 1; i < argc; ++i) q->Enqueue(&args[i]);
}
DS_BUILTIN(ds_queue_dequeue) {
    UNUSED_CALL_ARGS;
    if (CDS_Queue* q = QueueArg(argc, args)) q->Dequeue(&Result);
}
DS_BUILTIN(ds_queue_head) {
    UNUSED_CALL_ARGS;
    // Peeks at the item that would be dequeued next without removing it. A null from Head leaves
    // Result unwritten, and ds_queue_tail works the same way at the other end.
    if (CDS_Queue* q = QueueArg(argc, args))
        if (RValue* v = q->Head()) ResultCopy(Result, v, true);
}
DS_BUILTIN(ds_queue_tail) {
    UNUSED_CALL_ARGS;
    if (CDS_Queue* q = QueueArg(argc, args))
        if (RValue* v = q->Tail()) ResultCopy(Result, v, true);
}
DS_BUILTIN(ds_queue_write) {
    UNUSED_CALL_ARGS;
    if (CDS_Queue* q = QueueArg(argc, args)) ResultText(Result, q->WriteText());
}
DS_BUILTIN(ds_queue_read) {
    UNUSED_CALL_ARGS;
    (void)Result;
    if (CDS_Queue* q = QueueArg(argc, args)) q->ReadText(Arg_GetString(argc, args, 1), LegacyArg(argc, args));
}

// ---------------------------------------------------------------------------------------------
// Lists
// ---------------------------------------------------------------------------------------------

int DsList_Create() {
    // The list is allocated before the mutex is taken, so the lock covers just claiming the slot
    // and filling it. Both happen under one lock, so no other holder of the mutex can see a
    // claimed slot without its list.
    CDS_List* l = new CDS_List();
    DsMutex_Lock();
    int index = DsList_NewIndex();
    if (index >= 0) DsList_Store(index, l);
    DsMutex_Unlock();
    // A negative index means no slot was given. The list was never stored, so nobody else can hold
    // it and it is deleted here; the negative index goes back to the caller.
    if (index < 0) delete l;
    return index;
}

void DsList_AddInt64(int index, int64_t value) {
    // For native callers: a missing list is ignored without an error, unlike in the script
    // built-ins.
    CDS_List* l = DsList_Get(index);
    if (!l) return;
    RValue v;
    // The value is built by hand to keep all 64 bits. Going through a real would lose digits above
    // 2^53: 9007199254740993 would turn into 9007199254740992.
    v.v64 = value;
    v.flags = 0;
    v.kind = VALUE_INT64;
    l->Add(&v);
}

void DsList_AddMap(int index, int mapIndex) {
    // One lock covers the append and the marking, so no other holder of the mutex can add an item
    // in between and receive the mark instead.
    DsLock lock;
    CDS_List* l = DsList_Get(index);
    if (!l) return;
    RValue v;
    DS_SetReal(&v, (double)mapIndex);
    l->Add(&v);
    // The mark goes on the stored item, which is the last one after Add. The count test keeps the
    // index from becoming -1 if the list is still empty.
    if (l->m_Count > 0) l->m_pItems[l->m_Count - 1].kind |= DS_MARK_MAP;
}

void DsList_Clear(int index) {
    DsLock lock;
    if (CDS_List* l = DsList_Get(index)) l->Clear();
}

DS_BUILTIN(ds_list_create) {
    UNUSED_CALL_ARGS;
    (void)argc;
    (void)args;
    ResultReal(Result, DsList_Create());
}
DS_BUILTIN(ds_list_destroy) {
    UNUSED_CALL_ARGS;
    (void)Result;
    int index = Arg_GetInt32(argc, args, 0);
    int used = 0;
    // Only the upper bound of the used range is wanted, so the first output is passed as null.
    DsList_GetResourceCounts(nullptr, &used);
    // Tests the range alone. An index inside it whose list is already gone raises no error here
    // and is left to DsList_DestroyIndex.
    if (index < 0 || index >= used) {
        Runtime_Error("%s", kNoStructure);
        return;
    }
    DsList_DestroyIndex(index);
}
DS_BUILTIN(ds_list_clear) {
    UNUSED_CALL_ARGS;
    (void)Result;
    // Taken before the lookup, so another holder of the mutex cannot destroy the list between
    // finding and clearing it.
    DsLock lock;
    if (CDS_List* l = ListArg(argc, args)) l->Clear();
}
DS_BUILTIN(ds_list_copy) {
    UNUSED_CALL_ARGS;
    (void)Result;
    CDS_List* d = ListArg(argc, args, 0);
    CDS_List* s = d ? ListArg(argc, args, 1) : nullptr;
    if (d && s) d->Copy(s);
}
DS_BUILTIN(ds_list_size) {
    UNUSED_CALL_ARGS;
    // Written first so that a missing list still yields 0 after its error. ds_list_empty has no
    // such default and leaves Result alone.
    ResultReal(Result, 0.0);
    if (CDS_List* l = ListArg(argc, args)) ResultReal(Result, l->m_Count);
}
DS_BUILTIN(ds_list_empty) {
    UNUSED_CALL_ARGS;
    if (CDS_List* l = ListArg(argc, args)) ResultReal(Result, l->m_Count == 0 ? 1.0 : 0.0);
}
DS_BUILTIN(ds_list_add) {
    UNUSED_CALL_ARGS;
    (void)Result;
    // Same rule as ds_stack_push: with no value to add, the call reports a missing structure
    // whatever the index is.
    CDS_List* l = argc >= 2 ? DsList_Find(Arg_GetInt32(argc, args, 0)) : nullptr;
    if (!l) {
        Runtime_Error("%s", kNoStructure);
        return;
    }
    // Appends in argument order, so ds_list_add(l, 5, 6) leaves 6 as the last item.
    for (int i = 1; i < argc; ++i) l->Add(&args[i]);
}
DS_BUILTIN(ds_list_insert) {
    UNUSED_CALL_ARGS;
    (void)Result;
    // A left-out value is inserted as undefined. The position goes to Insert as given, so which
    // positions are accepted is decided there.
    if (CDS_List* l = ListArg(argc, args)) l->Insert(Arg_GetInt32(argc, args, 1), Arg(argc, args, 2));
}
DS_BUILTIN(ds_list_replace) {
    UNUSED_CALL_ARGS;
    (void)Result;
    if (CDS_List* l = ListArg(argc, args)) l->Replace(Arg_GetInt32(argc, args, 1), Arg(argc, args, 2));
}
DS_BUILTIN(ds_list_delete) {
    UNUSED_CALL_ARGS;
    (void)Result;
    if (CDS_List* l = ListArg(argc, args)) l->Delete(Arg_GetInt32(argc, args, 1));
}
DS_BUILTIN(ds_list_find_index) {
    UNUSED_CALL_ARGS;
    if (CDS_List* l = ListArg(argc, args)) ResultReal(Result, l->FindIndex(Arg(argc, args, 1)));
}
DS_BUILTIN(ds_list_find_value) {
    UNUSED_CALL_ARGS;
    // GetItem returns null when it has no item for the position; Result is then left as it was,
    // and no error is raised here.
    if (CDS_List* l = ListArg(argc, args))
        if (RValue* v = l->GetItem(Arg_GetInt32(argc, args, 1))) ResultCopy(Result, v, false);
}
// The mark is a bit in the item's kind next to its type, so the test needs neither the value nor
// the structure it names. If there is no such item, no result is written, not even false.
static void ListIsMarked(RValue& Result, int argc, RValue* args, uint32_t mark) {
    if (CDS_List* l = ListArg(argc, args))
        if (RValue* v = l->GetItem(Arg_GetInt32(argc, args, 1))) ResultBool(Result, (v->kind & mark) != 0);
}
DS_BUILTIN(ds_list_is_map) {
    UNUSED_CALL_ARGS;
    ListIsMarked(Result, argc, args, DS_MARK_MAP);
}
DS_BUILTIN(ds_list_is_list) {
    UNUSED_CALL_ARGS;
    ListIsMarked(Result, argc, args, DS_MARK_LIST);
}
// Result starts at -1 and keeps it when the list or the item is missing. On success it becomes a
// copy of the item's value, so a script should compare with -1 and not treat the result as a yes
// or no.
static void ListMark(RValue& Result, int argc, RValue* args, uint32_t mark) {
    ResultReal(Result, -1.0);
    CDS_List* l = ListArg(argc, args);
    if (!l) return;
    RValue* v = l->GetItem(Arg_GetInt32(argc, args, 1));
    if (!v) return;
    // The mark is added to the stored item in place, without clearing one set earlier.
    // MapReplaceNested, in contrast, wipes the old marks first.
    v->kind |= mark;
    ResultCopy(Result, v, false);
}
DS_BUILTIN(ds_list_mark_as_map) {
    UNUSED_CALL_ARGS;
    ListMark(Result, argc, args, DS_MARK_MAP);
}
DS_BUILTIN(ds_list_mark_as_list) {
    UNUSED_CALL_ARGS;
    ListMark(Result, argc, args, DS_MARK_LIST);
}
DS_BUILTIN(ds_list_sort) {
    UNUSED_CALL_ARGS;
    (void)Result;
    if (CDS_List* l = ListArg(argc, args)) l->Sort(Arg_GetBool(argc, args, 1));
}
DS_BUILTIN(ds_list_shuffle) {
    UNUSED_CALL_ARGS;
    (void)Result;
    if (CDS_List* l = ListArg(argc, args)) l->Shuffle();
}
DS_BUILTIN(ds_list_write) {
    UNUSED_CALL_ARGS;
    if (CDS_List* l = ListArg(argc, args)) ResultText(Result, l->WriteText());
}
DS_BUILTIN(ds_list_read) {
    UNUSED_CALL_ARGS;
    (void)Result;
    if (CDS_List* l = ListArg(argc, args)) {
        DsLock lock;
        l->ReadText(Arg_GetString(argc, args, 1), LegacyArg(argc, args));
    }
}
DS_BUILTIN(ds_list_set) {
    UNUSED_CALL_ARGS;
    (void)Result;
    // Read separately from the lookup because the message below needs the number, not the pointer.
    int index = Arg_GetInt32(argc, args, 0);
    CDS_List* l = ListArg(argc, args);
    if (!l) return;
    int pos = Arg_GetInt32(argc, args, 1);
    // A negative position prints a line and leaves the list unchanged instead of raising a runtime
    // error. Other positions, including those past the end, are for Set to deal with.
    if (pos < 0) {
        DS_ErrorOutput("LIST %d index is negative (%d)\n", index, pos);
        return;
    }
    l->Set(pos, Arg(argc, args, 2), nullptr);
}
DS_BUILTIN(ds_list_set_post) {
    UNUSED_CALL_ARGS;
    // Result is handed to Set, which fills it while storing. The negative-position message of
    // ds_list_set is not repeated in this form or in the pre form.
    if (CDS_List* l = ListArg(argc, args)) l->Set(Arg_GetInt32(argc, args, 1), Arg(argc, args, 2), &Result);
}
DS_BUILTIN(ds_list_set_pre) {
    UNUSED_CALL_ARGS;
    CDS_List* l = ListArg(argc, args);
    if (!l) return;
    l->Set(Arg_GetInt32(argc, args, 1), Arg(argc, args, 2), nullptr);
    // Returns the new value from the argument, not from the list, so it comes back even if Set did
    // not store it.
    ResultCopy(Result, Arg(argc, args, 2), true);
}

// ---------------------------------------------------------------------------------------------
// Maps
// ---------------------------------------------------------------------------------------------

DS_BUILTIN(ds_map_create) {
    UNUSED_CALL_ARGS;
    // A bucket count is used only when it is the sole argument; any other argument count gives
    // 256.
    int buckets = argc == 1 ? Arg_GetInt32(argc, args, 0) : 256;
    ResultReal(Result, DsMap_Create(buckets));
}
DS_BUILTIN(ds_map_destroy) {
    UNUSED_CALL_ARGS;
    (void)Result;
    // Held from the range check through to the destroy, so the used count cannot change under
    // another holder of the mutex between the two. As with lists, the check covers the range and
    // not whether the map still exists.
    DsLock lock;
    int index = Arg_GetInt32(argc, args, 0);
    int used = 0;
    DsMap_GetResourceCounts(nullptr, &used);
    if (index < 0 || index >= used) {
        Runtime_Error("%s", kNoStructure);
        return;
    }
    DsMap_DestroyIndex(index);
}
DS_BUILTIN(ds_map_clear) {
    UNUSED_CALL_ARGS;
    (void)Result;
    DsLock lock;
    if (CDS_Map* m = MapArg(argc, args)) m->Clear();
}
DS_BUILTIN(ds_map_copy) {
    UNUSED_CALL_ARGS;
    (void)Result;
    // Covers both lookups and the copy, so neither map can be destroyed part-way by another holder
    // of the mutex.
    DsLock lock;
    CDS_Map* d = MapArg(argc, args);
    if (!d) return;
    CDS_Map* s = DsMap_Get(Arg_GetInt32(argc, args, 1));
    if (!s) {
        Runtime_Error("%s", kNoStructure);
        return;
    }
    d->Copy(s);
}
DS_BUILTIN(ds_map_size) {
    UNUSED_CALL_ARGS;
    DsLock lock;
    if (CDS_Map* m = MapArg(argc, args)) ResultReal(Result, m->Size());
}
DS_BUILTIN(ds_map_empty) {
    UNUSED_CALL_ARGS;
    DsLock lock;
    if (CDS_Map* m = MapArg(argc, args)) ResultReal(Result, m->Empty() ? 1.0 : 0.0);
}
DS_BUILTIN(ds_map_add) {
    UNUSED_CALL_ARGS;
    DsLock lock;
    // The default of 0 is also the answer for a missing map, so a script sees 0 both then and when
    // Add declines.
    ResultReal(Result, 0.0);
    if (CDS_Map* m = MapArg(argc, args)) ResultReal(Result, m->Add(Arg(argc, args, 1), Arg(argc, args, 2)) ? 1.0 : 0.0);
}
DS_BUILTIN(ds_map_set) {
    UNUSED_CALL_ARGS;
    (void)Result;
    DsLock lock;
    if (CDS_Map* m = MapArg(argc, args)) m->Set(Arg(argc, args, 1), Arg(argc, args, 2), nullptr);
}
DS_BUILTIN(ds_map_set_pre) {
    UNUSED_CALL_ARGS;
    DsLock lock;
    // The result is set before the lookup, so the value comes back even when the map is missing.
    // ds_list_set_pre, by comparison, returns nothing for a missing list.
    ResultCopy(Result, Arg(argc, args, 2), true);
    if (CDS_Map* m = MapArg(argc, args)) m->Set(Arg(argc, args, 1), Arg(argc, args, 2), nullptr);
}
DS_BUILTIN(ds_map_set_post) {
    UNUSED_CALL_ARGS;
    DsLock lock;
    if (CDS_Map* m = MapArg(argc, args)) m->Set(Arg(argc, args, 1), Arg(argc, args, 2), &Result);
}

// Nested add: the value must be an unmarked real naming a live structure.
static void MapAddNested(RValue& Result, int argc, RValue* args, bool isMap) {
    DsLock lock;
    ResultReal(Result, 0.0);
    CDS_Map* m = MapArg(argc, args);
    if (!m) return;
    RValue* v = Arg(argc, args, 2);
    // Compares the raw kind, mark bits included, instead of going through RValue_Kind. A real that
    // already carries a mark fails, and so does an index held as an int64.
    bool ok = v->kind == VALUE_REAL;
    if (ok) {
        // Converted only after the kind is known to be real, since val has no meaning for other
        // kinds.
        const int target = Real_ToInt32(v->val);
        ok = isMap ? DsMap_Get(target) != nullptr : DsList_Find(target) != nullptr;
    }
    if (!ok) {
        Runtime_Error(isMap ? "Invalid map index for value" : "Invalid list index for value");
        return;
    }
    // The mark goes on a local copy, so the script's own argument stays unmarked. The value is
    // known to be a plain real here, so the copy owns nothing that would need freeing.
    RValue marked = *v;
    marked.kind |= isMap ? DS_MARK_MAP : DS_MARK_LIST;
    ResultReal(Result, m->Add(Arg(argc, args, 1), &marked) ? 1.0 : 0.0);
}
DS_BUILTIN(ds_map_add_list) {
    UNUSED_CALL_ARGS;
    MapAddNested(Result, argc, args, false);
}
DS_BUILTIN(ds_map_add_map) {
    UNUSED_CALL_ARGS;
    MapAddNested(Result, argc, args, true);
}
DS_BUILTIN(ds_map_replace) {
    UNUSED_CALL_ARGS;
    DsLock lock;
    ResultReal(Result, 0.0);
    if (CDS_Map* m = MapArg(argc, args))
        ResultReal(Result, m->Replace(Arg(argc, args, 1), Arg(argc, args, 2)) ? 1.0 : 0.0);
}
static void MapReplaceNested(RValue& Result, int argc, RValue* args, bool isMap) {
    DsLock lock;
    ResultReal(Result, 0.0);
    // This self is the index of the map being changed, not the calling instance; it is kept for
    // the comparison with target.
    int self = Arg_GetInt32(argc, args, 0);
    CDS_Map* m = MapArg(argc, args);
    if (!m) return;
    // More lenient than MapAddNested: the value is converted to an integer without first being
    // required to be an unmarked real.
    int target = Arg_GetInt32(argc, args, 2);
    // Storing a map under itself would make it its own child. Lists are numbered separately, so
    // ds_map_replace_list(4, "k", 4) passes this test and needs only list 4 to exist.
    if (isMap && target == self) {
        Runtime_Error("Unable to use same map for replace");
        return;
    }
    if (isMap ? !DsMap_Get(target) : !DsList_Find(target)) {
        Runtime_Error(isMap ? "Invalid map index for value" : "Invalid list index for value");
        return;
    }
    RValue marked = *Arg(argc, args, 2);
    // Clears the top four bits before setting the mark, so a value already marked as a list does
    // not end up marked as both when it is stored as a map.
    marked.kind = (marked.kind & 0x0FFFFFFFu) | (isMap ? DS_MARK_MAP : DS_MARK_LIST);
    ResultReal(Result, m->Replace(Arg(argc, args, 1), &marked) ? 1.0 : 0.0);
}
DS_BUILTIN(ds_map_replace_list) {
    UNUSED_CALL_ARGS;
    MapReplaceNested(Result, argc, args, false);
}
DS_BUILTIN(ds_map_replace_map) {
    UNUSED_CALL_ARGS;
    MapReplaceNested(Result, argc, args, true);
}
DS_BUILTIN(ds_map_delete) {
    UNUSED_CALL_ARGS;
    (void)Result;
    DsLock lock;
    if (CDS_Map* m = MapArg(argc, args)) m->Delete(Arg(argc, args, 1));
}
DS_BUILTIN(ds_map_exists) {
    UNUSED_CALL_ARGS;
    DsLock lock;
    if (CDS_Map* m = MapArg(argc, args)) ResultReal(Result, m->Exists(Arg(argc, args, 1)) ? 1.0 : 0.0);
}
DS_BUILTIN(ds_map_find_value) {
    UNUSED_CALL_ARGS;
    DsLock lock;
    // A missing key leaves Result unwritten and raises no error. The copy is made while the lock
    // is held, because the entry belongs to the map.
    if (CDS_Map* m = MapArg(argc, args))
        if (CHashEntry* e = m->Find(Arg(argc, args, 1))) ResultCopy(Result, &e->value, false);
}
// Shared by the map and list tests. A missing key writes no result, so it differs from a key that
// is present but unmarked, which gives false.
static void MapIsMarked(RValue& Result, int argc, RValue* args, uint32_t mark) {
    DsLock lock;
    if (CDS_Map* m = MapArg(argc, args))
        if (CHashEntry* e = m->Find(Arg(argc, args, 1))) ResultBool(Result, (e->value.kind & mark) != 0);
}
DS_BUILTIN(ds_map_is_map) {
    UNUSED_CALL_ARGS;
    MapIsMarked(Result, argc, args, DS_MARK_MAP);
}
DS_BUILTIN(ds_map_is_list) {
    UNUSED_CALL_ARGS;
    MapIsMarked(Result, argc, args, DS_MARK_LIST);
}
DS_BUILTIN(ds_map_find_first) {
    UNUSED_CALL_ARGS;
    DsLock lock;
    // Starts a walk over the keys: take the first, then pass each key to ds_map_find_next until it
    // writes no result. The result is a key, not the value stored under it.
    if (CDS_Map* m = MapArg(argc, args))
        if (const RValue* k = m->FindFirst()) ResultCopy(Result, k, false);
}
DS_BUILTIN(ds_map_find_last) {
    UNUSED_CALL_ARGS;
    DsLock lock;
    if (CDS_Map* m = MapArg(argc, args))
        if (const RValue* k = m->FindLast()) ResultCopy(Result, k, false);
}
DS_BUILTIN(ds_map_find_next) {
    UNUSED_CALL_ARGS;
    DsLock lock;
    if (CDS_Map* m = MapArg(argc, args))
        if (const RValue* k = m->FindNext(Arg(argc, args, 1))) ResultCopy(Result, k, false);
}
DS_BUILTIN(ds_map_find_previous) {
    UNUSED_CALL_ARGS;
    DsLock lock;
    if (CDS_Map* m = MapArg(argc, args))
        if (const RValue* k = m->FindPrevious(Arg(argc, args, 1))) ResultCopy(Result, k, false);
}
// With one argument it builds a new array; with an array as second argument it adds after the
// existing elements. The lock is held for the whole walk, because the nodes belong to the map.
static void MapToArray(RValue& Result, CInstance* self, int argc, RValue* args, bool keys) {
    DsLock lock;
    CDS_Map* m = MapArg(argc, args);
    if (!m) return;
    int pos = 0;
    if (argc >= 2) {
        // A second argument that is not an array raises an error and ends the call before Result
        // is touched.
        if (RValue_Kind(&args[1]) != VALUE_ARRAY) {
            Runtime_Error("expected array got %s\n", RValue_KindName(&args[1]));
            return;
        }
        RValue_SetCopy(&Result, &args[1]);
        // Appending starts at the current length: with three elements already present, the first
        // new one goes to position 3. A null array counts as length 0.
        pos = Result.pArray ? Array_Length(Result.pArray) : 0;
    }
    for (CHashNode* n = m->FirstNode(); n; n = m->NextNode(n)) {
        RValue v;
        RValue_CopyConstruct(&v, keys ? &n->entry->key : &n->entry->value);
        // Strips keys down to their plain type. Values keep their kind as stored, marks included.
        if (keys) v.kind &= RVALUE_KIND_MASK;
        // The array is made when the first element arrives, so an empty map without a second
        // argument leaves Result unwritten rather than giving an empty array.
        if (RValue_Kind(&Result) != VALUE_ARRAY) RValue_AssignNewArray(&Result, 0);
        Array_SetElement(&Result, &v, reinterpret_cast<ZKObjectBase*>(self), pos++);
        // The local copy is constructed anew on each pass, so it has to be released on each pass
        // too, or its references would leak.
        RValue_Free(&v);
    }
}
DS_BUILTIN(ds_map_keys_to_array) {
    (void)other;
    MapToArray(Result, self, argc, args, true);
}
DS_BUILTIN(ds_map_values_to_array) {
    (void)other;
    MapToArray(Result, self, argc, args, false);
}
DS_BUILTIN(ds_map_write) {
    UNUSED_CALL_ARGS;
    DsLock lock;
    if (CDS_Map* m = MapArg(argc, args)) ResultText(Result, m->WriteText());
}
DS_BUILTIN(ds_map_read) {
    UNUSED_CALL_ARGS;
    (void)Result;
    DsLock lock;
    if (CDS_Map* m = MapArg(argc, args)) {
        // A third argument is still converted, but its value is dropped: the map's ReadText takes
        // no legacy flag, unlike the one for lists.
        if (argc >= 3) (void)Arg_GetInt32(argc, args, 2);
        m->ReadText(Arg_GetString(argc, args, 1));
    }
}

// ---------------------------------------------------------------------------------------------
// Priority queues
// ---------------------------------------------------------------------------------------------

constexpr auto F_ds_priority_create = DsCreate<DsPriority_Create>;
constexpr auto F_ds_priority_destroy = DsDestroy<DsPriority_DestroyIndex>;
constexpr auto F_ds_priority_clear = DsClear<CDS_Priority, PriorityArg>;
constexpr auto F_ds_priority_copy = DsCopy<CDS_Priority, PriorityArg>;
constexpr auto F_ds_priority_size = DsSize<CDS_Priority, PriorityArg>;
constexpr auto F_ds_priority_empty = DsEmpty<CDS_Priority, PriorityArg>;
DS_BUILTIN(ds_priority_add) {
    UNUSED_CALL_ARGS;
    (void)Result;
    // Argument 1 is the value and argument 2 its priority. The other priority built-ins that look
    // an entry up do so by value, also from argument 1.
    if (CDS_Priority* p = PriorityArg(argc, args)) p->Add(Arg(argc, args, 1), Arg(argc, args, 2));
}
DS_BUILTIN(ds_priority_change_priority) {
    UNUSED_CALL_ARGS;
    (void)Result;
    if (CDS_Priority* p = PriorityArg(argc, args)) p->ChangePriority(Arg(argc, args, 1), Arg(argc, args, 2));
}
DS_BUILTIN(ds_priority_find_priority) {
    UNUSED_CALL_ARGS;
    if (CDS_Priority* p = PriorityArg(argc, args))
        if (RValue* pr = p->FindPriority(Arg(argc, args, 1))) ResultCopy(Result, pr, true);
}
DS_BUILTIN(ds_priority_delete_value) {
    UNUSED_CALL_ARGS;
    (void)Result;
    if (CDS_Priority* p = PriorityArg(argc, args)) p->DeleteValue(Arg(argc, args, 1));
}
DS_BUILTIN(ds_priority_find_max) {
    UNUSED_CALL_ARGS;
    if (CDS_Priority* p = PriorityArg(argc, args)) {
        // The search gives a position in the entry arrays. A negative one means there is no entry
        // and leaves Result unwritten; otherwise the value is returned, not its priority.
        int i = p->FindMaxIndex();
        if (i >= 0) ResultCopy(Result, &p->m_pValues[i], true);
    }
}
DS_BUILTIN(ds_priority_find_min) {
    UNUSED_CALL_ARGS;
    if (CDS_Priority* p = PriorityArg(argc, args)) {
        int i = p->FindMinIndex();
        if (i >= 0) ResultCopy(Result, &p->m_pValues[i], true);
    }
}
DS_BUILTIN(ds_priority_delete_max) {
    UNUSED_CALL_ARGS;
    if (CDS_Priority* p = PriorityArg(argc, args)) {
        // The default must come before RemoveAt, which writes the removed value over it. An empty
        // queue therefore gives 0 here, whereas ds_priority_find_max writes nothing.
        ResultReal(Result, 0.0);
        int i = p->FindMaxIndex();
        if (i >= 0) p->RemoveAt(i, &Result);
    }
}
DS_BUILTIN(ds_priority_delete_min) {
    UNUSED_CALL_ARGS;
    if (CDS_Priority* p = PriorityArg(argc, args)) {
        ResultReal(Result, 0.0);
        int i = p->FindMinIndex();
        if (i >= 0) p->RemoveAt(i, &Result);
    }
}
DS_BUILTIN(ds_priority_write) {
    UNUSED_CALL_ARGS;
    if (CDS_Priority* p = PriorityArg(argc, args)) ResultText(Result, p->WriteText());
}
DS_BUILTIN(ds_priority_read) {
    UNUSED_CALL_ARGS;
    (void)Result;
    // The flag here is a bool conversion of the third argument, not the above-zero integer test of
    // LegacyArg, but it likewise counts only with exactly three arguments.
    if (CDS_Priority* p = PriorityArg(argc, args))
        p->ReadText(Arg_GetString(argc, args, 1), argc == 3 && Arg_GetBool(argc, args, 2));
}

// ---------------------------------------------------------------------------------------------
// Grids
// ---------------------------------------------------------------------------------------------

DS_BUILTIN(ds_grid_create) {
    UNUSED_CALL_ARGS;
    int w = Arg_GetInt32(argc, args, 0), h = Arg_GetInt32(argc, args, 1);
    int index = DsGrid_Create(w, h);
    // A negative index is how DsGrid_Create refuses a size. The script then gets -1 as well as the
    // error.
    if (index < 0) {
        Runtime_Error("ds_grid_create: grid size %d x %d is too large", w, h);
        ResultReal(Result, -1.0);
        return;
    }
    ResultReal(Result, index);
}
DS_BUILTIN(ds_grid_destroy) {
    UNUSED_CALL_ARGS;
    (void)Result;
    if (!DsGrid_DestroyIndex(Arg_GetInt32(argc, args, 0))) Runtime_Error("%s", kNoStructure);
}
DS_BUILTIN(ds_grid_copy) {
    UNUSED_CALL_ARGS;
    (void)Result;
    CDS_Grid* d = GridArg(argc, args, 0);
    CDS_Grid* s = d ? GridArg(argc, args, 1) : nullptr;
    if (d && s) d->Copy(s);
}
DS_BUILTIN(ds_grid_resize) {
    UNUSED_CALL_ARGS;
    (void)Result;
    if (CDS_Grid* g = GridArg(argc, args)) {
        int w = Arg_GetInt32(argc, args, 1), h = Arg_GetInt32(argc, args, 2);
        // Resize reports a refused size through its return value, and the error repeats the
        // requested numbers, not the current ones.
        if (!g->Resize(w, h)) Runtime_Error("ds_grid_resize: grid size %d x %d is too large", w, h);
    }
}
DS_BUILTIN(ds_grid_width) {
    UNUSED_CALL_ARGS;
    CDS_Grid* g = GridArg(argc, args);
    // A missing grid gives 0 after the error, so both size built-ins write a result on every path.
    ResultReal(Result, g ? g->m_Width : 0);
}
DS_BUILTIN(ds_grid_height) {
    UNUSED_CALL_ARGS;
    CDS_Grid* g = GridArg(argc, args);
    ResultReal(Result, g ? g->m_Height : 0);
}
DS_BUILTIN(ds_grid_clear) {
    UNUSED_CALL_ARGS;
    (void)Result;
    if (CDS_Grid* g = GridArg(argc, args)) g->Clear(Arg(argc, args, 1));
}

// The cell of a grid built-in, or null after the out-of-bounds line.
static RValue* GridCell(CDS_Grid* g, int gridIndex, int x, int y) {
    // Stops a cell outside the grid as well as a grid that has no cell storage. Asking for (-1, 0)
    // in a 10 by 5 grid numbered 2 prints "Grid 2, index out of bounds writing [-1,0] - size is
    // [10,5]". Reads use the same line, so "writing" also appears for them.
    if (!g->Inside(x, y) || !g->m_pCells) {
        DS_ErrorOutput("Grid %d, index out of bounds writing [%d,%d] - size is [%d,%d]\n", gridIndex, x, y, g->m_Width,
                       g->m_Height);
        return nullptr;
    }
    return g->Cell(x, y);
}

// ds_grid_set and ds_grid_get, checked: a bad grid raises, a cell outside prints the line.
DS_BUILTIN(ds_grid_set) {
    UNUSED_CALL_ARGS;
    (void)Result;
    int index = Arg_GetInt32(argc, args, 0);
    CDS_Grid* g = GridArg(argc, args);
    if (!g) return;
    int x = Arg_GetInt32(argc, args, 1), y = Arg_GetInt32(argc, args, 2);
    // The pointer is used only as a bounds test; CellOp finds the cell again from x and y.
    if (!GridCell(g, index, x, y)) return;
    g->CellOp(index, eGridOp_Set, x, y, Arg(argc, args, 3));
}
DS_BUILTIN(ds_grid_get) {
    UNUSED_CALL_ARGS;
    int index = Arg_GetInt32(argc, args, 0);
    CDS_Grid* g = GridArg(argc, args);
    if (!g) return;
    if (RValue* c = GridCell(g, index, Arg_GetInt32(argc, args, 1), Arg_GetInt32(argc, args, 2)))
        ResultCopy(Result, c, true);
}
// Unchecked (release mode): nothing is reported, but a missing grid or a cell outside it is
// left alone, since the access would read or write outside the grid table or the cells.
static RValue* UncheckedCell(int argc, RValue* args, CDS_Grid** grid) {
    CDS_Grid* g = DsGrid_Get(Arg_GetInt32(argc, args, 0));
    const int x = Arg_GetInt32(argc, args, 1), y = Arg_GetInt32(argc, args, 2);
    if (!g || !g->m_pCells || !g->Inside(x, y)) return nullptr;
    *grid = g;
    return g->Cell(x, y);
}
DS_BUILTIN(ds_grid_set_unchecked) {
    UNUSED_CALL_ARGS;
    (void)Result;
    // UncheckedCell fills this in only when it returns a cell, so g may be used only after that
    // test has passed.
    CDS_Grid* g = nullptr;
    if (!UncheckedCell(argc, args, &g)) return;
    g->CellOp(Arg_GetInt32(argc, args, 0), eGridOp_Set, Arg_GetInt32(argc, args, 1), Arg_GetInt32(argc, args, 2),
              Arg(argc, args, 3));
}
DS_BUILTIN(ds_grid_get_unchecked) {
    UNUSED_CALL_ARGS;
    CDS_Grid* g = nullptr;
    if (RValue* c = UncheckedCell(argc, args, &g)) ResultCopy(Result, c, true);
}
DS_BUILTIN(ds_grid_set_pre) {
    UNUSED_CALL_ARGS;
    int index = Arg_GetInt32(argc, args, 0);
    CDS_Grid* g = GridArg(argc, args);
    if (!g) return;
    int x = Arg_GetInt32(argc, args, 1), y = Arg_GetInt32(argc, args, 2);
    if (!GridCell(g, index, x, y)) return;
    g->CellOp(index, eGridOp_Set, x, y, Arg(argc, args, 3));
    // Reached only after the store, so a cell outside the grid returns nothing and not the value.
    ResultCopy(Result, Arg(argc, args, 3), true);
}
DS_BUILTIN(ds_grid_set_post) {
    UNUSED_CALL_ARGS;
    int index = Arg_GetInt32(argc, args, 0);
    CDS_Grid* g = GridArg(argc, args);
    if (!g) return;
    int x = Arg_GetInt32(argc, args, 1), y = Arg_GetInt32(argc, args, 2);
    RValue* c = GridCell(g, index, x, y);
    if (!c) return;
    // Must come before the store: c points at the live cell, and the old value would be
    // overwritten by the time CellOp returns.
    ResultCopy(Result, c, true);
    g->CellOp(index, eGridOp_Set, x, y, Arg(argc, args, 3));
}
// Add and multiply do not go through GridCell. The grid index is handed to CellOp with the
// coordinates, and bounds are handled there.
static void GridCellOp(int argc, RValue* args, int op) {
    int index = Arg_GetInt32(argc, args, 0);
    if (CDS_Grid* g = GridArg(argc, args))
        g->CellOp(index, op, Arg_GetInt32(argc, args, 1), Arg_GetInt32(argc, args, 2), Arg(argc, args, 3));
}
DS_BUILTIN(ds_grid_add) {
    UNUSED_CALL_ARGS;
    (void)Result;
    GridCellOp(argc, args, eGridOp_Add);
}
DS_BUILTIN(ds_grid_multiply) {
    UNUSED_CALL_ARGS;
    (void)Result;
    GridCellOp(argc, args, eGridOp_Multiply);
}

// Arguments 1 to 4 give the region and argument 5 the value; the op code alone separates set, add
// and multiply.
static void GridRegionValueOp(int argc, RValue* args, int op) {
    if (CDS_Grid* g = GridArg(argc, args))
        g->RegionValueOp(op, Arg_GetInt32(argc, args, 1), Arg_GetInt32(argc, args, 2), Arg_GetInt32(argc, args, 3),
                         Arg_GetInt32(argc, args, 4), Arg(argc, args, 5));
}
DS_BUILTIN(ds_grid_set_region) {
    UNUSED_CALL_ARGS;
    (void)Result;
    GridRegionValueOp(argc, args, eGridOp_Set);
}
DS_BUILTIN(ds_grid_add_region) {
    UNUSED_CALL_ARGS;
    (void)Result;
    GridRegionValueOp(argc, args, eGridOp_Add);
}
DS_BUILTIN(ds_grid_multiply_region) {
    UNUSED_CALL_ARGS;
    (void)Result;
    GridRegionValueOp(argc, args, eGridOp_Multiply);
}
// The disk is described by three reals, so fractional numbers keep their fraction, where a
// region's bounds are converted to integers. That moves the value to argument 4.
static void GridDiskOp(int argc, RValue* args, int op) {
    if (CDS_Grid* g = GridArg(argc, args))
        g->DiskOp(op, Arg_GetReal(argc, args, 1), Arg_GetReal(argc, args, 2), Arg_GetReal(argc, args, 3),
                  Arg(argc, args, 4));
}
DS_BUILTIN(ds_grid_set_disk) {
    UNUSED_CALL_ARGS;
    (void)Result;
    GridDiskOp(argc, args, eGridOp_Set);
}
DS_BUILTIN(ds_grid_add_disk) {
    UNUSED_CALL_ARGS;
    (void)Result;
    GridDiskOp(argc, args, eGridOp_Add);
}
DS_BUILTIN(ds_grid_multiply_disk) {
    UNUSED_CALL_ARGS;
    (void)Result;
    GridDiskOp(argc, args, eGridOp_Multiply);
}
// Argument 0 is the grid that gets changed and argument 1 the one read from. Both must exist
// before the six integers in arguments 2 to 7 are passed on in script order.
static void GridGridOp(int argc, RValue* args, int op) {
    CDS_Grid* d = GridArg(argc, args, 0);
    CDS_Grid* s = d ? GridArg(argc, args, 1) : nullptr;
    if (d && s)
        d->RegionOp(op, s, Arg_GetInt32(argc, args, 2), Arg_GetInt32(argc, args, 3), Arg_GetInt32(argc, args, 4),
                    Arg_GetInt32(argc, args, 5), Arg_GetInt32(argc, args, 6), Arg_GetInt32(argc, args, 7));
}
DS_BUILTIN(ds_grid_set_grid_region) {
    UNUSED_CALL_ARGS;
    (void)Result;
    GridGridOp(argc, args, eGridOp_Set);
}
DS_BUILTIN(ds_grid_add_grid_region) {
    UNUSED_CALL_ARGS;
    (void)Result;
    GridGridOp(argc, args, eGridOp_Add);
}
DS_BUILTIN(ds_grid_multiply_grid_region) {
    UNUSED_CALL_ARGS;
    (void)Result;
    GridGridOp(argc, args, eGridOp_Multiply);
}
// Expands to several call arguments and uses argc and args by name, so it works only where both
// are in scope. The order in which C++ evaluates them does not matter, since each reads its own
// fixed index.
#define REGION_ARGS Arg_GetInt32(argc, args, 1), Arg_GetInt32(argc, args, 2), Arg_GetInt32(argc, args, 3), Arg_GetInt32(argc, args, 4)
#define DISK_ARGS Arg_GetReal(argc, args, 1), Arg_GetReal(argc, args, 2), Arg_GetReal(argc, args, 3)
DS_BUILTIN(ds_grid_get_sum) {
    UNUSED_CALL_ARGS;
    if (CDS_Grid* g = GridArg(argc, args)) ResultReal(Result, g->RegionSum(REGION_ARGS));
}
DS_BUILTIN(ds_grid_get_mean) {
    UNUSED_CALL_ARGS;
    if (CDS_Grid* g = GridArg(argc, args)) ResultReal(Result, g->RegionMean(REGION_ARGS));
}
// Only a warning: the minimum or maximum already written to Result stands. Switching to unchecked
// grid accessors silences it too.
static void WarnMix(bool mixed, const char* name) {
    if (mixed && g_DsGridChecked)
        DS_ErrorOutput("Warning:: %s called on grid with mix of strings and numerical values\n", name);
}
DS_BUILTIN(ds_grid_get_max) {
    UNUSED_CALL_ARGS;
    bool mixed = false;
    if (CDS_Grid* g = GridArg(argc, args)) {
        // Writes the maximum straight into Result and reports a mix of strings and numbers through
        // the flag, which must start false. The other three minimum and maximum built-ins follow
        // the same pattern.
        g->RegionMax(REGION_ARGS, &Result, &mixed);
        WarnMix(mixed, "ds_grid_get_max");
    }
}
DS_BUILTIN(ds_grid_get_min) {
    UNUSED_CALL_ARGS;
    bool mixed = false;
    if (CDS_Grid* g = GridArg(argc, args)) {
        g->RegionMin(REGION_ARGS, &Result, &mixed);
        WarnMix(mixed, "ds_grid_get_min");
    }
}
DS_BUILTIN(ds_grid_get_disk_sum) {
    UNUSED_CALL_ARGS;
    if (CDS_Grid* g = GridArg(argc, args)) ResultReal(Result, g->DiskSum(DISK_ARGS));
}
DS_BUILTIN(ds_grid_get_disk_mean) {
    UNUSED_CALL_ARGS;
    if (CDS_Grid* g = GridArg(argc, args)) ResultReal(Result, g->DiskMean(DISK_ARGS));
}
DS_BUILTIN(ds_grid_get_disk_max) {
    UNUSED_CALL_ARGS;
    bool mixed = false;
    if (CDS_Grid* g = GridArg(argc, args)) {
        g->DiskMax(DISK_ARGS, &Result, &mixed);
        WarnMix(mixed, "ds_grid_get_disk_max");
    }
}
DS_BUILTIN(ds_grid_get_disk_min) {
    UNUSED_CALL_ARGS;
    bool mixed = false;
    if (CDS_Grid* g = GridArg(argc, args)) {
        g->DiskMin(DISK_ARGS, &Result, &mixed);
        WarnMix(mixed, "ds_grid_get_disk_min");
    }
}
// what: 0 exists, 1 x, 2 y.
static void GridRegionFind(RValue& Result, int argc, RValue* args, int what) {
    CDS_Grid* g = GridArg(argc, args);
    if (!g) return;
    // Both start at -1, so a coordinate that the search does not set comes out as -1.
    int fx = -1, fy = -1;
    bool found = g->RegionFind(REGION_ARGS, Arg(argc, args, 5), &fx, &fy);
    // For a match at (3, 2), the exists form gives 1, the x form 3 and the y form 2. Each form
    // runs the search again, so asking for x and then y costs two searches.
    ResultReal(Result, what == 0 ? (found ? 1.0 : 0.0) : (what == 1 ? fx : fy));
}
static void GridDiskFind(RValue& Result, int argc, RValue* args, int what) {
    CDS_Grid* g = GridArg(argc, args);
    if (!g) return;
    int fx = -1, fy = -1;
    // Same scheme as the region search, but a disk takes three arguments instead of four, so the
    // value sought is argument 4.
    bool found = g->DiskFind(DISK_ARGS, Arg(argc, args, 4), &fx, &fy);
    ResultReal(Result, what == 0 ? (found ? 1.0 : 0.0) : (what == 1 ? fx : fy));
}
DS_BUILTIN(ds_grid_value_exists) {
    UNUSED_CALL_ARGS;
    GridRegionFind(Result, argc, args, 0);
}
DS_BUILTIN(ds_grid_value_x) {
    UNUSED_CALL_ARGS;
    GridRegionFind(Result, argc, args, 1);
}
DS_BUILTIN(ds_grid_value_y) {
    UNUSED_CALL_ARGS;
    GridRegionFind(Result, argc, args, 2);
}
DS_BUILTIN(ds_grid_value_disk_exists) {
    UNUSED_CALL_ARGS;
    GridDiskFind(Result, argc, args, 0);
}
DS_BUILTIN(ds_grid_value_disk_x) {
    UNUSED_CALL_ARGS;
    GridDiskFind(Result, argc, args, 1);
}
DS_BUILTIN(ds_grid_value_disk_y) {
    UNUSED_CALL_ARGS;
    GridDiskFind(Result, argc, args, 2);
}
DS_BUILTIN(ds_grid_shuffle) {
    UNUSED_CALL_ARGS;
    (void)Result;
    if (CDS_Grid* g = GridArg(argc, args)) g->Shuffle();
}
DS_BUILTIN(ds_grid_sort) {
    UNUSED_CALL_ARGS;
    (void)Result;
    // Argument 1 picks the column. The direction is passed as a sign: 1 when argument 2 is true,
    // -1 when it is false.
    if (CDS_Grid* g = GridArg(argc, args))
        g->SortByColumn(Arg_GetInt32(argc, args, 1), Arg_GetBool(argc, args, 2) ? 1 : -1);
}
DS_BUILTIN(ds_grid_write) {
    UNUSED_CALL_ARGS;
    if (CDS_Grid* g = GridArg(argc, args)) ResultText(Result, g->WriteText());
}
DS_BUILTIN(ds_grid_read) {
    UNUSED_CALL_ARGS;
    (void)Result;
    // Here the flag is on for any third argument above 0, compared as a real, and further
    // arguments do not turn it off, unlike LegacyArg.
    if (CDS_Grid* g = GridArg(argc, args))
        g->ReadText(Arg_GetString(argc, args, 1), argc >= 3 && Arg_GetReal(argc, args, 2) > 0);
}
DS_BUILTIN(ds_grid_to_mp_grid) {
    UNUSED_CALL_ARGS;
    (void)Result;
    // The script names the data grid first and the motion grid second; the hook takes them the
    // other way round.
    int dataGrid = Arg_GetInt32(argc, args, 0), motionGrid = Arg_GetInt32(argc, args, 1);
    // Every check (and its error) is the motion grids' own; the hook is installed with their built-ins.
    if (g_pfnMPGridFromDataGrid) g_pfnMPGridFromDataGrid(motionGrid, dataGrid, argc >= 3 ? &args[2] : nullptr);
}

// ---------------------------------------------------------------------------------------------
// Registration
// ---------------------------------------------------------------------------------------------

void Function_Data_Structures_SetGridAccessors(bool checked) {
    // Sets the flag for the mixed-value warnings, then rebinds the two accessors by name.
    // Registration adds the checked pair, so unchecked mode is chosen by calling this afterwards.
    // The pre and post forms have no unchecked twin and keep their checks.
    g_DsGridChecked = checked;
    Function_Replace("ds_grid_set", checked ? F_ds_grid_set : F_ds_grid_set_unchecked);
    Function_Replace("ds_grid_get", checked ? F_ds_grid_get : F_ds_grid_get_unchecked);
}

// Turns the name into both the script-visible string and the F_ function, so the two cannot drift
// apart. n is the argument count; -1 is used for the built-ins that take a varying number.
#define REG(name, n) Function_Add(#name, F_##name, n, true)

void Function_Data_Structures_Register() {
    REG(ds_set_precision, 1);
    REG(ds_exists, 2);

    REG(ds_stack_create, 0);
    REG(ds_stack_destroy, 1);
    REG(ds_stack_clear, 1);
    REG(ds_stack_copy, 2);
    REG(ds_stack_size, 1);
    REG(ds_stack_empty, 1);
    // Registered with -1 because any number of values may follow the index; ds_queue_enqueue and
    // ds_list_add are the same.
    REG(ds_stack_push, -1);
    REG(ds_stack_pop, 1);
    REG(ds_stack_top, 1);
    REG(ds_stack_write, 1);
    REG(ds_stack_read, 2);

    REG(ds_queue_create, 0);
    REG(ds_queue_destroy, 1);
    REG(ds_queue_clear, 1);
    REG(ds_queue_copy, 2);
    REG(ds_queue_size, 1);
    REG(ds_queue_empty, 1);
    REG(ds_queue_enqueue, -1);
    REG(ds_queue_dequeue, 1);
    REG(ds_queue_head, 1);
    REG(ds_queue_tail, 1);
    REG(ds_queue_write, 1);
    REG(ds_queue_read, 2);

    REG(ds_list_create, 0);
    REG(ds_list_destroy, 1);
    REG(ds_list_clear, 1);
    REG(ds_list_copy, 2);
    REG(ds_list_size, 1);
    REG(ds_list_empty, 1);
    REG(ds_list_add, -1);
    REG(ds_list_insert, 3);
    REG(ds_list_replace, 3);
    REG(ds_list_delete, 2);
    REG(ds_list_find_index, 2);
    REG(ds_list_find_value, 2);
    REG(ds_list_is_map, 2);
    REG(ds_list_is_list, 2);
    REG(ds_list_mark_as_map, 2);
    REG(ds_list_mark_as_list, 2);
    REG(ds_list_sort, 2);
    REG(ds_list_shuffle, 1);
    REG(ds_list_write, 1);
    REG(ds_list_read, 2);
    REG(ds_list_set, 3);
    REG(ds_list_set_post, 3);
    REG(ds_list_set_pre, 3);

    REG(ds_map_create, 0);
    REG(ds_map_destroy, 1);
    REG(ds_map_clear, 1);
    REG(ds_map_copy, 2);
    REG(ds_map_size, 1);
    REG(ds_map_empty, 1);
    REG(ds_map_add, 3);
    REG(ds_map_set, 3);
    REG(ds_map_set_pre, 3);
    REG(ds_map_set_post, 3);
    REG(ds_map_add_list, 3);
    REG(ds_map_add_map, 3);
    REG(ds_map_replace, 3);
    REG(ds_map_replace_list, 3);
    REG(ds_map_replace_map, 3);
    REG(ds_map_delete, 2);
    REG(ds_map_exists, 2);
    REG(ds_map_find_value, 2);
    REG(ds_map_is_map, 2);
    REG(ds_map_is_list, 2);
    REG(ds_map_find_first, 1);
    REG(ds_map_find_last, 1);
    REG(ds_map_find_next, 2);
    REG(ds_map_find_previous, 2);
    // Uses -1 since the array to append to is optional.
    REG(ds_map_keys_to_array, -1);
    REG(ds_map_values_to_array, -1);
    REG(ds_map_write, 1);
    REG(ds_map_read, 2);
    Function_DS_Secure_Register();

    REG(ds_priority_create, 0);
    REG(ds_priority_destroy, 1);
    REG(ds_priority_clear, 1);
    REG(ds_priority_copy, 2);
    REG(ds_priority_size, 1);
    REG(ds_priority_empty, 1);
    REG(ds_priority_add, 3);
    REG(ds_priority_change_priority, 3);
    REG(ds_priority_find_priority, 2);
    REG(ds_priority_delete_value, 2);
    REG(ds_priority_find_max, 1);
    REG(ds_priority_find_min, 1);
    REG(ds_priority_delete_max, 1);
    REG(ds_priority_delete_min, 1);
    REG(ds_priority_write, 1);
    REG(ds_priority_read, 2);

    REG(ds_grid_create, 2);
    REG(ds_grid_destroy, 1);
    REG(ds_grid_copy, 2);
    REG(ds_grid_resize, 3);
    REG(ds_grid_width, 1);
    REG(ds_grid_height, 1);
    REG(ds_grid_clear, 2);
    // Binds the checked versions of set and get under the public names. The unchecked ones are
    // never registered under names of their own and come in only through
    // Function_Data_Structures_SetGridAccessors.
    REG(ds_grid_set, 4);
    REG(ds_grid_set_pre, 4);
    REG(ds_grid_set_post, 4);
    REG(ds_grid_add, 4);
    REG(ds_grid_multiply, 4);
    REG(ds_grid_get, 3);
    REG(ds_grid_set_region, 6);
    REG(ds_grid_add_region, 6);
    REG(ds_grid_multiply_region, 6);
    REG(ds_grid_set_disk, 5);
    REG(ds_grid_add_disk, 5);
    REG(ds_grid_multiply_disk, 5);
    REG(ds_grid_set_grid_region, 8);
    REG(ds_grid_add_grid_region, 8);
    REG(ds_grid_multiply_grid_region, 8);
    REG(ds_grid_get_sum, 5);
    REG(ds_grid_get_mean, 5);
    REG(ds_grid_get_max, 5);
    REG(ds_grid_get_min, 5);
    REG(ds_grid_get_disk_sum, 4);
    REG(ds_grid_get_disk_mean, 4);
    REG(ds_grid_get_disk_max, 4);
    REG(ds_grid_get_disk_min, 4);
    REG(ds_grid_value_exists, 6);
    REG(ds_grid_value_x, 6);
    REG(ds_grid_value_y, 6);
    REG(ds_grid_value_disk_exists, 5);
    REG(ds_grid_value_disk_x, 5);
    REG(ds_grid_value_disk_y, 5);
    REG(ds_grid_shuffle, 1);
    REG(ds_grid_sort, 3);
    REG(ds_grid_write, 1);
    REG(ds_grid_read, 2);
    // The callback in the third argument is optional, hence -1.
    REG(ds_grid_to_mp_grid, -1);
}
