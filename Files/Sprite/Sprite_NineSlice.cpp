// The nine-slice settings object, its script properties and the sprite's collector proxy.
#include "Files/Sprite/Sprite_NineSlice.h"

#include "Files/Code/Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/GC.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Platform/Console.h"

namespace {

// One prototype shared by the nine-slice objects; the constructor passes its address to
// InitAccessorPrototype.
ZKObjectBase* g_nineSlicePrototype = nullptr;

// The common parameter list of the property accessors, which must match what an AccessorRow takes;
// the attributes let an accessor ignore some of them.
#define ACC [[maybe_unused]] RValue &result, [[maybe_unused]] CInstance *self, CInstance *, [[maybe_unused]] int argc, \
            [[maybe_unused]] RValue *args

// Goes through ZKObjectBase because that is the object's real base; it relies on the accessors
// being run with a nine-slice object as self.
CNineSliceData* Self(CInstance* self) { return static_cast<CNineSliceData*>(reinterpret_cast<ZKObjectBase*>(self)); }
int32_t GetIndex(int argc, RValue* args) { return Property_GetterIndex(argc, args); }
int32_t SetIndex(int, RValue* args) { return Property_SetterIndex(args); }

// Guards the properties that hold a single value. The false result makes the accessor stop without
// touching the object if the error call returns.
bool Plain(int32_t index)
{
    if (index == ARRAY_INDEX_NONE) return true;
    Runtime_Error("trying to index a property which is not an array");
    return false;
}

// Returns a reference so that the getter and the setter share one mapping; the numbers must agree
// with the rows in kRows.
template <int Border>
int32_t& BorderOf(CNineSliceData* n)
{
    return Border == 0 ? n->left : Border == 1 ? n->top : Border == 2 ? n->right : n->bottom;
}

template <int Border>
void GetBorder(ACC)
{
    if (Plain(GetIndex(argc, args))) RValue_AssignReal(&result, BorderOf<Border>(Self(self)));
}

template <int Border>
void SetBorder(ACC)
{
    if (!Plain(SetIndex(argc, args))) return;
    CNineSliceData* n = Self(self);
    BorderOf<Border>(n) = RValue_GetInt32(&args[0]);
    // The cached tiled geometry depends on the borders, so it must be marked out of date.
    n->stale = true;
}

void GetEnabled(ACC)
{
    if (Plain(GetIndex(argc, args))) RValue_AssignReal(&result, Self(self)->enabled ? 1 : 0);
}

void SetEnabled(ACC)
{
    // The box and drawing checks read this flag on each call, so a change needs no further update
    // here.
    if (Plain(SetIndex(argc, args))) Self(self)->enabled = RValue_GetBool(&args[0]);
}

// Must equal the length of tileMode: four edges, then the centre.
constexpr int32_t kModes = 5;

bool ModeIndex(int32_t index)
{
    if (index >= 0 && index < kModes) return true;
    Runtime_Error("trying to access index %d from an array with %d elements", index, kModes);
    return false;
}

// Read without an index, the property gives a new array filled with the five modes, so changing
// that array in a script does not change the settings; the array has to be assigned back.
void GetTileMode(ACC)
{
    CNineSliceData* n = Self(self);
    const int32_t index = GetIndex(argc, args);
    if (index == ARRAY_INDEX_NONE) {
        RefDynamicArrayOfRValue* a = RValue_AssignNewArray(&result, kModes);
        for (int32_t i = 0; i < kModes && a; ++i) RValue_AssignReal(Array_ElementAt(a, i), n->tileMode[i]);
        return;
    }
    if (ModeIndex(index)) RValue_AssignReal(&result, n->tileMode[index]);
}

void SetTileMode(ACC)
{
    CNineSliceData* n = Self(self);
    const int32_t index = SetIndex(argc, args);
    // An index changes one mode; without one, the whole property is replaced from an array below.
    if (index != ARRAY_INDEX_NONE) {
        if (!ModeIndex(index)) return;
        n->tileMode[index] = RValue_GetInt32(&args[0]);
        n->stale = true;
        return;
    }
    if (RValue_Kind(&args[0]) != VALUE_ARRAY || !args[0].pArray) return;  // anything else is ignored
    RefDynamicArrayOfRValue* a = args[0].pArray;
    if (Array_Length(a) > 0 && !a->m_items) {
        Runtime_Error("Invalid array passed to tilemode property");
        return;
    }
    // The length is checked before anything is written, so a short array leaves all the modes as
    // they were; elements past the fifth are ignored.
    if (Array_Length(a) < kModes) {
        Runtime_Error("Array passed to tilemode property is too small - should have %d elements", kModes);
        return;
    }
    for (int32_t i = 0; i < kModes; ++i) {
        int32_t mode = RValue_GetInt32(Array_ElementAt(a, i));
        // A bad element does not reject the array: 7, for example, is reported and stored as
        // stretch, and the loop goes on.
        if (mode < NINESLICE_STRETCH || mode > NINESLICE_HIDE) {
            ErrorConsole.Output("Invalid mode (%d) passed to tilemode property in nineslice, defaulting to stretch mode\n", mode);
            mode = NINESLICE_STRETCH;
        }
        n->tileMode[i] = mode;
        n->stale = true;
    }
}

const ZKObjectBase::AccessorRow kRows[] = {
    {"left", GetBorder<0>, SetBorder<0>},     {"top", GetBorder<1>, SetBorder<1>},       {"right", GetBorder<2>, SetBorder<2>},
    {"bottom", GetBorder<3>, SetBorder<3>},   {"enabled", GetEnabled, SetEnabled},       {"tilemode", GetTileMode, SetTileMode},
};

}  // namespace

CNineSliceData::CNineSliceData() : ZKObjectBase(0, VALUE_UNSET)
{
    // This tag is what NineSlice_FromValue tests before it casts.
    m_objectKind = OBJECT_KIND_NINESLICE;
    InitAccessorPrototype(&g_nineSlicePrototype, "NineSlice", "NineSlicePrototype", kRows,
                          static_cast<int>(sizeof kRows / sizeof kRows[0]));
    ZKObjectBase_Register(this);
}

void CNineSliceData::Free(bool keepMap) { FreeAndDelete(keepMap); }

void CNineSliceData::FreeDeferred(bool keepMap, GCDecrefList* decrefList) { FreeDeferredAndDelete(keepMap, decrefList); }

// The cached geometry is not copied, as it was built for the other object; marking this one stale
// has it made anew.
void CNineSliceData::CopySettings(const CNineSliceData& other)
{
    left = other.left;
    top = other.top;
    right = other.right;
    bottom = other.bottom;
    enabled = other.enabled;
    for (int i = 0; i < kModes; ++i) tileMode[i] = other.tileMode[i];
    stale = true;
}

// True for any mode but stretch, so a hidden part counts as well.
bool CNineSliceData::AnyTiled() const
{
    for (int32_t m : tileMode)
        if (m != NINESLICE_STRETCH) return true;
    return false;
}

// Each test guards the next: the value, its kind, its pointer, and last the object's tag, without
// which the cast could hit an unrelated object.
CNineSliceData* NineSlice_FromValue(const RValue* value)
{
    if (!value || RValue_Kind(value) != VALUE_OBJECT || !value->pObj || value->pObj->m_objectKind != OBJECT_KIND_NINESLICE) return nullptr;
    return static_cast<CNineSliceData*>(value->pObj);
}

// ---- the sprite's proxy ----------------------------------------------------------------------

Sprite_GCProxy::Sprite_GCProxy() : ZKObjectBase(0, VALUE_UNSET)
{
    m_objectKind = OBJECT_KIND_CONTAINER;
    ZKObjectBase_Register(this);
}

bool Sprite_GCProxy::Mark(uint32_t* bitmap, int limit)
{
    const bool marked = ZKObjectBase::Mark(bitmap, limit);
    // The sprite is not a collected object, so its proxy passes the mark on to the settings. The
    // pointer is null once the sprite has let the proxy go.
    if (marked && sprite && sprite->nineSlice) {
        RValue v;
        v.pObj = sprite->nineSlice;
        v.flags = 0;
        v.kind = VALUE_OBJECT;
        GC_MarkValue(&v, this);
    }
    return marked;
}

void Sprite_GCProxy::Free(bool keepMap) { FreeAndDelete(keepMap); }

void Sprite_GCProxy::FreeDeferred(bool keepMap, GCDecrefList* decrefList) { FreeDeferredAndDelete(keepMap, decrefList); }

// The sprite holds a bare pointer that the collector cannot see; the proxy in the object container
// is what keeps the settings alive.
void CSprite::SetNineSliceData(CNineSliceData* settings)
{
    // The same settings without a proxy do not return here, so that they still get one.
    if (settings == nineSlice && (settings == nullptr || proxy)) return;
    nineSlice = settings;
    if (settings) {
        if (!proxy) {
            // Rooted while the proxy is created, so a collection in that time cannot reclaim
            // settings that nothing else holds yet.
            GCRoots_Push(settings);
            proxy = new Sprite_GCProxy();
            proxy->sprite = this;
            GCObjectContainer_Add(proxy);
            GCRoots_Pop(1);
        }
        // Tells the collector of the new reference from the proxy, also when an existing proxy
        // gets other settings.
        GC_WriteBarrier(proxy, settings);
    } else if (proxy) {
        // The collector reclaims the proxy and, when nothing else holds them, the settings.
        proxy->sprite = nullptr;
        GCObjectContainer_Remove(proxy);
        proxy = nullptr;
    }
}

// Stricter than the test in ComputeBoundingBox, which does not ask for a bitmap sprite.
bool CSprite::NineSliceActive() const { return nineSlice && nineSlice->enabled && kind == SPRITE_KIND_BITMAP; }
