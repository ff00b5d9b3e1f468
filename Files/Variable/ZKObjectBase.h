// Script objects: the ZKObjectBase class tree, object allocation with per-kind pools, variable
// lookup through slot ids, the value-cell pool, weak references, function objects and the
// engine's global object container.
#pragma once

#include <cstdint>

#include "Files/Code/RValue.h"
#include "Files/Variable/RobinHoodMaps.h"

class ZKObjectBase;
class CWeakRef;
class CInstance;
class CScript;
struct GCDecrefList;

// Object kinds.
enum ZKObjectKind : int32_t {
    OBJECT_KIND_STRUCT         = 0,   // plain struct, the global object, prototypes
    OBJECT_KIND_INSTANCE       = 1,   // CInstance
    OBJECT_KIND_PROPERTY_PAIR  = 2,   // getter/setter pair made by "@@NewProperty@@"
    OBJECT_KIND_SCRIPTREF      = 3,   // CScriptRef (method or function object)
    OBJECT_KIND_ACCESSOR       = 4,   // native property accessor ("Property")
    OBJECT_KIND_ARRAY          = 5,   // RefDynamicArrayOfRValue
    OBJECT_KIND_WEAKREF        = 6,   // CWeakRef
    OBJECT_KIND_CONTAINER      = 7,   // GCObjectContainer and engine proxies
    OBJECT_KIND_COUNT          = 29,  // pools exist for kinds 0..28
};

// Object flags.
constexpr uint32_t OBJECT_FLAG_EXTENSIBLE   = 0x1;   // variables may be added
constexpr uint32_t OBJECT_FLAG_DISPOSED     = 0x2;   // dispose method already called
constexpr uint32_t OBJECT_FLAG_CONSTRUCTOR  = 0x4;   // function object is a constructor
constexpr uint32_t OBJECT_FLAG_CLASSNAME_SET = 0x8;  // class name set once
constexpr uint32_t OBJECT_FLAG_GREY         = 0x10;  // on the collector's mark stack
constexpr uint32_t OBJECT_FLAG_REMEMBERED   = 0x20;  // in a generation's remembered set
constexpr uint32_t OBJECT_FLAG_ENGINE_HELD  = 0x40;  // held by the engine (an instance in its room): never swept

// Property hooks installed by the object-semantics layer.
typedef void (*ZKGetOwnPropertyHook)(ZKObjectBase* object, RValue* out, const char* name);
typedef bool (*ZKDeletePropertyHook)(ZKObjectBase* object, RValue* out, const char* name, bool strict);
typedef bool (*ZKPutPropertyHook)(ZKObjectBase* object, const char* name, RValue* value, bool strict);

// The root of the object classes: the flat slot array.
class CInstanceBase {
public:
    RValue* m_slots = nullptr;  // flat slot array or null (variables in the map)

    virtual ~CInstanceBase() {}
    virtual RValue* GetVar(int slotId) = 0;
    virtual RValue* GetOrCreateOwnVar(int slotId) = 0;
};

// The base of every script-visible object.
class ZKObjectBase : public CInstanceBase {
public:
    ZKObjectBase*  m_poolNext = nullptr;        // free-pool links while pooled
    ZKObjectBase*  m_poolPrev = nullptr;
    ZKObjectBase*  m_prototype = nullptr;       // next object of the prototype chain
    const char*    m_className = nullptr;       // class name text, not owned
    ZKGetOwnPropertyHook    m_getOwnProperty = nullptr;  // property hooks
    ZKDeletePropertyHook    m_deleteProperty = nullptr;
    ZKPutPropertyHook       m_defineOwnProperty = nullptr;
    IntPtrMap*     m_vars = nullptr;            // slot id -> value cell; made on first use
    CWeakRef**     m_weakRefs = nullptr;        // weak references pointing at this object
    uint32_t       m_weakRefCount = 0;
    uint32_t       m_slotCount = 0;             // entries of the flat slot array
    uint32_t       m_flags = OBJECT_FLAG_EXTENSIBLE;
    uint32_t       m_slotCapacity = 0;          // allocated entries of the flat slot array
    uint32_t       m_markEpoch = 0;             // collection number of the last mark
    int32_t        m_generation = 0;            // collector generation 0..4
    uint32_t       m_birthEpoch = 0;            // collection number when made
    int32_t        m_gcIndex = -1;              // index in the object table, -1 when not registered
    int32_t        m_objectKind = OBJECT_KIND_STRUCT;
    uint32_t       m_defaultSlotKind = VALUE_UNSET;  // kind of a cell created on demand

    // Does not register the object with the collector: ZKObjectBase_Alloc does, and every
    // derived constructor calls ZKObjectBase_Register(this) after setting its object kind.
    ZKObjectBase(int slotCount, uint32_t defaultSlotKind);
    // Frees the variable cells, the map and the slot array; an object still registered leaves
    // the table and its weak references are cleared.
    ~ZKObjectBase() override;

    RValue* GetVar(int slotId) override;
    RValue* GetOrCreateOwnVar(int slotId) override;
    // Collector interface: marks this object and pushes its children.
    virtual bool Mark(uint32_t* bitmap, int limit);
    virtual bool MarkThisOnly(uint32_t* bitmap, int limit);
    virtual void MarkChildrenOnly(uint32_t* bitmap, int limit);
    // Frees the variables (keeping an empty 8-entry map when keepMap); derived classes also delete.
    virtual void Free(bool keepMap);
    // The same on the collector's thread: cells needing main-thread work go to the decref list.
    virtual void FreeDeferred(bool keepMap, GCDecrefList* decrefList);
    virtual void DetachWeakRefs();
    virtual RValue* GetDisposeMethod();

    IntPtrMap* CreateVarMap();
    // GetVar's cell without the accessor read: an accessor comes back as itself, so a reader
    // that copies the value out calls the getter straight into its own result.
    RValue* LookupVar(int slotId);
    RValue* GetVarCell(int slotId);
    RValue* FindOwnVar(int slotId);
    bool HasOwnVar(const char* name);
    bool CanAddVars() const { return (m_flags & OBJECT_FLAG_EXTENSIBLE) != 0; }

    void AddReal(const char* name, double value, uint32_t valueFlags = 0);
    void AddInt(const char* name, int value, uint32_t valueFlags = 0);
    void AddInt64(const char* name, int64_t value, uint32_t valueFlags = 0);
    void AddBool(const char* name, bool value, uint32_t valueFlags = 0);
    void AddPtr(const char* name, void* value, uint32_t valueFlags = 0);
    void AddObject(const char* name, ZKObjectBase* value, uint32_t valueFlags = 0);
    void AddString(const char* name, const char* value, uint32_t valueFlags = 0);
    void AddRValue(const char* name, const RValue* value, uint32_t valueFlags = 0);

    void AddWeakRef(CWeakRef* ref);
    void PushToMarkStack(bool force);
    void FreeVariables(bool keepMap, GCDecrefList* decrefList);
    // Frees variables and deletes the object (the free operation of most derived classes).
    void FreeAndDelete(bool keepMap);
    void FreeDeferredAndDelete(bool keepMap, GCDecrefList* decrefList);

    // Sets flag bit 0, the hooks and the class name; builds the shared prototype once in
    // *protoCell from the rows; then prototype = *protoCell.
    struct AccessorRow {
        const char*        name;    // variable name
        BuiltinFunctionPtr getter;  // or null
        BuiltinFunctionPtr setter;  // or null
    };
    void InitAccessorPrototype(ZKObjectBase** protoCell, const char* className, const char* protoClassName,
                               const AccessorRow* rows, int rowCount);

    // Releases the object: leaves the table, disposes plain structs, frees it and pools or deletes it.
    static void Release(ZKObjectBase* object, bool keepMap);
};

// Function object (method): runs a bytecode script, a built-in or a compiled script function.
class CScriptRef : public ZKObjectBase {
public:
    CScript*           m_script = nullptr;     // bytecode script or null
    BuiltinFunctionPtr m_builtin = nullptr;    // built-in function or null
    CompiledScriptPtr  m_compiled = nullptr;   // compiled script function or null
    RValue             m_value;                // first value (unset at construction)
    RValue             m_boundSelf;            // bound self: an object value when bound
    ZKObjectBase*      m_statics = nullptr;    // the script's statics object, made on first use
    // Construct hook and instance-test hook of the object-semantics layer.
    void (*m_construct)(RValue& result, CScriptRef* function, CInstance* other, int argc, RValue* args) = nullptr;
    bool (*m_hasInstance)(CScriptRef* function, RValue* value) = nullptr;

    CScriptRef(int slotCount = 0, uint32_t defaultSlotKind = VALUE_UNSET);
    ~CScriptRef() override;
    bool Mark(uint32_t* bitmap, int limit) override;
    void DetachWeakRefs() override;
    void Free(bool keepMap) override;
    void FreeDeferred(bool keepMap, GCDecrefList* decrefList) override;
};

// Binds a method to self (an object value, with the write barrier). A bound instance stays
// alive as long as the method does, also after it has left the game.
void ScriptRef_Bind(CScriptRef* ref, ZKObjectBase* self);

// Weak reference: target cleared when the target is freed. Its variable "ref" reads the target.
class CWeakRef : public ZKObjectBase {
public:
    ZKObjectBase* m_target = nullptr;  // referenced object or null once it is gone

    CWeakRef();
    ~CWeakRef() override;
    void DetachWeakRefs() override;
    void Free(bool keepMap) override;
    void FreeDeferred(bool keepMap, GCDecrefList* decrefList) override;
    // Leaves the current target's list when it differs from newTarget; target = newTarget. The
    // caller then enters the reference with newTarget->AddWeakRef(ref).
    void Detach(ZKObjectBase* newTarget);
};
// Makes a weak reference to target (Detach + AddWeakRef).
CWeakRef* CWeakRef_Create(ZKObjectBase* target);
// Getter of "ref": the target as an object value, undefined once it is gone.
void CWeakRef_RefGetter(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// The engine-held object set: objects in it stay alive whatever scripts hold.
class GCObjectContainer : public ZKObjectBase {
public:
    PtrMap* m_objects = nullptr;  // object -> object

    GCObjectContainer();
    ~GCObjectContainer() override;
    bool Mark(uint32_t* bitmap, int limit) override;
    void Free(bool keepMap) override;
    void FreeDeferred(bool keepMap, GCDecrefList* decrefList) override;
};
extern GCObjectContainer* g_pGCObjectContainer;  // null until the data file makes it
void GCObjectContainer_Add(ZKObjectBase* object);
void GCObjectContainer_Remove(ZKObjectBase* object);
// Hook run by GCObjectContainer_Remove before removing an instance (destroys its physics record).
extern void (*g_pfnContainerRemoveInstance)(ZKObjectBase* instance);

// The self of the running script (also the owner given to arrays on first write).
extern ZKObjectBase* g_pCurrentSelf;
// The global-variables object (null until made by the data-file load).
extern ZKObjectBase* g_pGlobalObject;
// Set by Run_Start: dispose methods are looked up only while the game runs.
extern bool g_GameRunning;
// The prototype given to new function objects (defined by the call layer; may be null).
extern ZKObjectBase* g_pFunctionPrototype;
// Property hooks given to native property accessor objects (installed by the semantics layer).
extern ZKGetOwnPropertyHook g_pfnPropertyGetHook;
extern ZKPutPropertyHook g_pfnPropertyPutHook;

// New object of a kind, reused from the kind's pool for kinds 0, 2 and 4.
ZKObjectBase* ZKObjectBase_Alloc(int slotCount, uint32_t defaultSlotKind, int objectKind, bool withSlots);
// Registers an object in the collector (index, generation, birth epoch, flags 1).
void ZKObjectBase_Register(ZKObjectBase* object);
// Release on the collector thread: pooled kinds go to the per-kind pending chain.
void ZKObjectBase_FreeToPool(ZKObjectBase* object, bool keepMap, GCDecrefList* decrefList);
// Deletes every pooled object (shutdown); ZKObjectBase_TrimPools deletes up to maxObjects.
void ZKObjectBase_FreePools();
int ZKObjectBase_TrimPools(int maxObjects);
int ZKObjectBase_PoolCount(int objectKind);
// Per-kind pending chains filled by the collector thread and spliced by the main thread.
void ZKObjectBase_SplicePending();

RValue* ZKObjectBase_GetVarByName(ZKObjectBase* object, const char* name);
RValue* ZKObjectBase_FindVarByName(ZKObjectBase* object, const char* name);
// New native property accessor object (kind 4, "Property"): slots target, getter, setter.
ZKObjectBase* ZKObjectBase_NewProperty(ZKObjectBase* target, BuiltinFunctionPtr getter, BuiltinFunctionPtr setter);
inline bool ZKObjectBase_IsProperty(const ZKObjectBase* o) { return o && o->m_objectKind == OBJECT_KIND_ACCESSOR; }
// True for a function object value, or a number naming a built-in or an existing script.
bool RValue_IsFunction(const RValue* value);

// Value-cell pool: 16-byte cells in 1 MiB pages with an unlocked fast free list.
RValue* RValuePool_Alloc();
// Returns a cell: onto a batch list {head, tail} when given, else onto the fast free list.
struct RValueCellBatch {
    RValue* head = nullptr;
    RValue* tail = nullptr;
    int32_t count = 0;
};
void RValuePool_Free(RValue* cell, RValueCellBatch* batch);
// Splices a batch onto the front of the fast free list.
void RValuePool_SpliceBatch(RValueCellBatch* batch);
size_t RValuePool_FreeBytes();

// Pointer list {items, count, capacity}: index of p, appending it when absent.
struct PointerList {
    void**  items = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
};
int PointerList_AddUnique(PointerList* list, void* p);
void PointerList_Free(PointerList* list);
