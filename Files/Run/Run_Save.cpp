// Game save and load.
#include "Files/Run/Run_Save.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_View.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/LoadSave.h"
#include "Files/Layer/Layer_Save.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_CollisionInstance.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Physics/Physics_Main.h"
#include "Files/Code/Code_With.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/GameData.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_BuiltIn_InstanceState.h"
#include "Files/Variable/Variable_Global.h"
#include "Files/Variable/ZKObjectBase.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"

SaveGameHeaderState g_SaveGameState;

namespace {

// Stack kept free below the deepest array level a saved value is read through: room for the
// allocations made at that depth.
constexpr size_t kStackReserve = 128 * 1024;
constexpr const char* MISSING_TEXT = "\x04";

std::string g_lastLoadName;   // file of the last game_load
int g_queuedBuffer = -1;      // buffer of the queued image, -1 none
int g_fileBufferToFree = -1;  // buffer made by game_load, freed after the load

// ---- writing --------------------------------------------------------------------------------

void WriteText(IBuffer* b, const std::string& s) { b->WriteString(s.c_str()); }
void WriteF32(IBuffer* b, float f) { b->WriteNumber(eBuffer_F32, f); }

void WriteInstance(IBuffer* b, CInstance* i, bool current) {
    // Only the current room's instances are in the collision tree.
    Collision_RefreshBox(i, current);
    const InstanceState& st = Instance_State(i);
    b->WriteS32(i->id);
    b->WriteU32(i->m_flags);
    b->WriteS32(i->object_index);
    b->WriteS32(i->sprite_index);
    for (float f : {i->image_index, i->image_speed, st.image_xscale, st.image_yscale, st.image_angle, st.image_alpha}) {
        WriteF32(b, f);
    }
    b->WriteU32(st.image_blend);
    b->WriteS32(i->mask_index);
    WriteF32(b, i->depth);
    for (float f : {i->x, i->y, i->xstart, i->ystart, i->xprevious, i->yprevious, st.direction, st.speed, st.friction,
                    st.gravity_direction, st.gravity, i->hspeed, i->vspeed}) {
        WriteF32(b, f);
    }
    for (float f : {i->bbox_left, i->bbox_right, i->bbox_top, i->bbox_bottom}) WriteF32(b, f);
    b->WriteS32((i->m_flags & INSTANCE_PERSISTENT) ? 1 : 0);
    for (int32_t a : i->alarm) b->WriteS32(a);
    const CInstancePathData* path = st.path;
    b->WriteS32(path ? 1 : 0);
    if (path) {
        b->WriteS32(path->path_index);
        for (float f : {path->path_position, path->path_positionprevious, path->path_speed, path->path_scale,
                        path->path_orientation}) {
            WriteF32(b, f);
        }
        b->WriteS32(path->path_endaction);
        WriteF32(b, path->path_xstart);
        WriteF32(b, path->path_ystart);
        b->WriteS32(path->timeline_index);
        WriteF32(b, path->timeline_previous);
        WriteF32(b, path->timeline_position);
        WriteF32(b, path->timeline_speed);
    }
    b->WriteS32(st.layer);
    std::vector<std::pair<int32_t, RValue*>> vars;
    if (i->m_vars) {
        i->m_vars->ForEach([&](const IntPtrMap::Entry& e) { vars.emplace_back(e.key, e.value); });
    }
    std::sort(vars.begin(), vars.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    b->WriteS32((int32_t)vars.size());
    for (auto& [slot, value] : vars) {
        b->WriteS32(slot);
        RValue undef;
        RValue_SetUndefined(&undef);
        RValue_WriteToBuffer(value ? value : &undef, b);
    }
}

void WriteRoom(IBuffer* b, CRoom* r) {
    WriteText(b, r->caption.empty() ? MISSING_TEXT : r->caption);
    b->WriteS32(r->width);
    b->WriteS32(r->height);
    b->WriteS32(r->speed);
    b->WriteS32(r->persistent ? 1 : 0);
    b->WriteU32(r->backgroundColour);
    b->WriteS32(r->showBackgroundColour ? 1 : 0);
    // The creation-code text (the code itself stays in the code table).
    WriteText(b, r->hasCreationCodeText ? std::string() : std::string(MISSING_TEXT));
    for (const RoomBackground& bg : r->backgrounds) {
        b->WriteS32(bg.visible ? 1 : 0);
        b->WriteS32(bg.foreground ? 1 : 0);
        b->WriteS32(bg.index);
        WriteF32(b, bg.x);
        WriteF32(b, bg.y);
        b->WriteS32(bg.htiled ? 1 : 0);
        b->WriteS32(bg.vtiled ? 1 : 0);
        for (float f : {bg.hspeed, bg.vspeed, bg.xscale, bg.yscale}) WriteF32(b, f);
        b->WriteS32(bg.blend);
        WriteF32(b, bg.alpha);
    }
    b->WriteS32(r->viewsEnabled ? 1 : 0);
    for (const RoomView& v : r->views) {
        b->WriteS32(v.visible ? 1 : 0);
        b->WriteS32((int32_t)v.viewX);
        b->WriteS32((int32_t)v.viewY);
        b->WriteS32((int32_t)v.viewW);
        b->WriteS32((int32_t)v.viewH);
        b->WriteS32(v.portX);
        b->WriteS32(v.portY);
        b->WriteS32(v.portW);
        b->WriteS32(v.portH);
        WriteF32(b, v.angle);
        for (int32_t x : {v.hborder, v.vborder, v.hspeed, v.vspeed, v.object, v.surfaceId, v.cameraId}) b->WriteS32(x);
    }
    b->WriteS32((int32_t)r->tiles.size());
    for (const RoomTile& t : r->tiles) {
        WriteF32(b, t.x);
        WriteF32(b, t.y);
        for (int32_t x : {t.background, t.sourceX, t.sourceY, t.width, t.height}) b->WriteS32(x);
        WriteF32(b, t.depth);
        b->WriteS32(t.id);
        WriteF32(b, t.xscale);
        WriteF32(b, t.yscale);
        b->WriteS32((int32_t)t.blend);
        WriteF32(b, t.alpha);
        b->WriteS32(t.visible ? 1 : 0);
    }
    Layer_WriteSave(b, r);
    const bool current = r == g_RunRoom;
    b->WriteS32((int32_t)r->active.size());
    for (CInstance* i : r->active) WriteInstance(b, i, current);
    b->WriteS32((int32_t)r->inactive.size());
    for (CInstance* i : r->inactive) WriteInstance(b, i, current);
}

// ---- reading --------------------------------------------------------------------------------

// A bounds-checked little-endian reader; any overrun clears ok and yields zeros.
struct Reader {
    const uint8_t* p;
    size_t n;
    size_t pos = 0;
    bool ok = true;

    bool Need(size_t k) {
        if (!ok || n - pos < k) {
            ok = false;
            return false;
        }
        return true;
    }
    uint32_t U32() {
        if (!Need(4)) return 0;
        uint32_t v;
        std::memcpy(&v, p + pos, 4);
        pos += 4;
        return v;
    }
    int32_t S32() { return (int32_t)U32(); }
    float F32() {
        uint32_t u = U32();
        float f;
        std::memcpy(&f, &u, 4);
        return f;
    }
    double F64() {
        if (!Need(8)) return 0;
        double d;
        std::memcpy(&d, p + pos, 8);
        pos += 8;
        return d;
    }
    uint64_t U64() {
        if (!Need(8)) return 0;
        uint64_t v;
        std::memcpy(&v, p + pos, 8);
        pos += 8;
        return v;
    }
    std::string Text() {
        if (!ok) return {};
        const void* end = std::memchr(p + pos, 0, n - pos);
        if (!end) {
            ok = false;
            return {};
        }
        size_t len = (const uint8_t*)end - (p + pos);
        std::string s((const char*)p + pos, len);
        pos += len + 1;
        return s;
    }
    void Skip(size_t k) {
        if (Need(k)) pos += k;
    }
    // A count of records of at least minSize bytes each that must fit in the bytes left.
    int32_t Count(size_t minSize) {
        int32_t c = S32();
        if (!ok || c < 0 || (size_t)c > (n - pos) / (minSize ? minSize : 1)) {
            ok = false;
            return 0;
        }
        return c;
    }
    size_t Left() const { return n - pos; }
};

// Reads (or, with out null, checks) one value of the script-value binary form.
// Arrays are read by recursion, one frame per level: an image nested deep enough to use up the
// stack would crash the load, so a level starts only while the stack has room.
bool ReadValue(Reader& r, RValue* out) {
    uint32_t kind = r.U32() & RVALUE_KIND_MASK;
    if (!r.ok || !Thread_StackHasRoom(kStackReserve) || (kind > VALUE_REF && kind != VALUE_UNSET)) {
        r.ok = false;
        return false;
    }
    switch (kind) {
    case VALUE_REAL:
    case VALUE_BOOL: {
        double d = r.F64();
        if (out) kind == VALUE_BOOL ? RValue_AssignBool(out, d != 0.0) : RValue_AssignReal(out, d);
        break;
    }
    case VALUE_STRING: {
        std::string s = r.Text();
        if (out && r.ok) RValue_AssignString(out, s.c_str());
        break;
    }
    case VALUE_ARRAY: {
        int32_t count = r.Count(4);
        if (!r.ok) return false;
        RefDynamicArrayOfRValue* a = out ? RValue_AssignNewArray(out, count) : nullptr;
        for (int32_t k = 0; k < count; ++k) {
            if (!ReadValue(r, a ? &a->m_items[k] : nullptr)) return false;
        }
        break;
    }
    case VALUE_INT64:
    case VALUE_REF: {
        uint64_t u = r.U64();
        if (out) {
            RValue_Free(out);
            out->v64 = (int64_t)u;
            out->flags = 0;
            out->kind = kind;
        }
        break;
    }
    case VALUE_PTR:
        r.U64();  // a pointer means nothing in another run
        if (out) RValue_AssignUndefined(out);
        break;
    case VALUE_INT32: {
        int32_t v = r.S32();
        if (out) {
            RValue_Free(out);
            out->v64 = 0;
            out->v32 = v;
            out->flags = 0;
            out->kind = VALUE_INT32;
        }
        break;
    }
    default:
        if (out) RValue_AssignUndefined(out);
        break;
    }
    return r.ok;
}

struct ParsedInstance {
    InstanceState state;          // transform, motion and layer (path kept apart)
    bool hasPath = false;
    CInstancePathData path;
    int32_t id;
    uint32_t flags;
    int32_t object, sprite, mask;
    float imageIndex, imageSpeed, depth;
    float x, y, xstart, ystart, xprevious, yprevious, hspeed, vspeed;
    int32_t alarm[12];
    bool persistent = false;
    std::vector<std::pair<int32_t, size_t>> vars;  // slot, offset of the value in the image
};

struct ParsedRoom {
    int32_t index;
    std::string caption;
    int32_t width, height, speed, persistent;
    uint32_t colour;
    int32_t showColour, viewsEnabled;
    bool hasCreationCodeText = false;
    RoomBackground backgrounds[8];
    RoomView views[8];
    std::vector<RoomTile> tiles;
    std::vector<LayerSaveRecord> layers;
    std::vector<ParsedInstance> active, inactive;
};

struct ParsedImage {
    SaveGameHeaderState header;
    int32_t room = -1, pendingRoom = -1;
    size_t globalsOffset = 0;
    size_t camerasOffset = 0, camerasBytes = 0;  // the camera image inside the save image
    size_t inputOffset = 0;                      // the input state inside the save image
    int32_t roomCount = 0;
    int32_t nextInstanceId = 0, tileId = 0;
    std::vector<ParsedRoom> rooms;
    bool stopped = false;     // a stop of the load itself (marker, global slot count), not damage
};

constexpr size_t INSTANCE_MIN_BYTES = 4 * 47;

bool ParseInstance(Reader& r, ParsedInstance& pi) {
    pi.id = r.S32();
    pi.flags = r.U32();
    pi.object = r.S32();
    pi.sprite = r.S32();
    pi.imageIndex = r.F32();
    pi.imageSpeed = r.F32();
    pi.state.image_xscale = r.F32();
    pi.state.image_yscale = r.F32();
    pi.state.image_angle = r.F32();
    pi.state.image_alpha = r.F32();
    pi.state.image_blend = r.U32();
    pi.mask = r.S32();
    pi.depth = r.F32();
    pi.x = r.F32();
    pi.y = r.F32();
    pi.xstart = r.F32();
    pi.ystart = r.F32();
    pi.xprevious = r.F32();
    pi.yprevious = r.F32();
    pi.state.direction = r.F32();
    pi.state.speed = r.F32();
    pi.state.friction = r.F32();
    pi.state.gravity_direction = r.F32();
    pi.state.gravity = r.F32();
    pi.hspeed = r.F32();
    pi.vspeed = r.F32();
    r.Skip(4 * 4);  // box (recomputed when next needed)
    pi.persistent = r.S32() != 0;
    for (int32_t& a : pi.alarm) a = r.S32();
    pi.hasPath = r.S32() != 0;
    if (pi.hasPath) {
        CInstancePathData& p = pi.path;
        p.path_index = r.S32();
        p.path_position = r.F32();
        p.path_positionprevious = r.F32();
        p.path_speed = r.F32();
        p.path_scale = r.F32();
        p.path_orientation = r.F32();
        p.path_endaction = r.S32();
        p.path_xstart = r.F32();
        p.path_ystart = r.F32();
        p.timeline_index = r.S32();
        p.timeline_previous = r.F32();
        p.timeline_position = r.F32();
        p.timeline_speed = r.F32();
    }
    pi.state.layer = r.S32();
    int32_t n = r.Count(8);
    for (int32_t k = 0; k < n && r.ok; ++k) {
        int32_t slot = r.S32();
        size_t at = r.pos;
        if (!ReadValue(r, nullptr)) return false;
        pi.vars.emplace_back(slot, at);
    }
    return r.ok && pi.id >= 0;
}

bool ParseRoom(Reader& r, ParsedRoom& pr) {
    pr.caption = r.Text();
    pr.width = r.S32();
    pr.height = r.S32();
    pr.speed = r.S32();
    pr.persistent = r.S32();
    pr.colour = r.U32();
    pr.showColour = r.S32();
    pr.hasCreationCodeText = r.Text() != MISSING_TEXT;
    for (RoomBackground& bg : pr.backgrounds) {
        bg.visible = r.S32() != 0;
        bg.foreground = r.S32() != 0;
        bg.index = r.S32();
        bg.x = r.F32();
        bg.y = r.F32();
        bg.htiled = r.S32() != 0;
        bg.vtiled = r.S32() != 0;
        bg.hspeed = r.F32();
        bg.vspeed = r.F32();
        bg.xscale = r.F32();
        bg.yscale = r.F32();
        bg.blend = r.S32();
        bg.alpha = r.F32();
    }
    pr.viewsEnabled = r.S32();
    for (RoomView& v : pr.views) {
        v.visible = r.S32() != 0;
        v.viewX = (float)r.S32();
        v.viewY = (float)r.S32();
        v.viewW = (float)r.S32();
        v.viewH = (float)r.S32();
        v.portX = r.S32();
        v.portY = r.S32();
        v.portW = r.S32();
        v.portH = r.S32();
        v.angle = r.F32();
        v.hborder = r.S32();
        v.vborder = r.S32();
        v.hspeed = r.S32();
        v.vspeed = r.S32();
        v.object = r.S32();
        v.surfaceId = r.S32();
        v.cameraId = r.S32();
        // The window size is worked out from the ports' far edges in int: a port whose edge
        // lies beyond the int range is damage.
        const int64_t right = static_cast<int64_t>(v.portX) + v.portW, bottom = static_cast<int64_t>(v.portY) + v.portH;
        if (right < INT32_MIN || right > INT32_MAX || bottom < INT32_MIN || bottom > INT32_MAX) r.ok = false;
    }
    const int32_t tiles = r.Count(14 * 4);
    pr.tiles.resize((size_t)tiles);
    for (RoomTile& t : pr.tiles) {
        t.x = r.F32();
        t.y = r.F32();
        t.background = r.S32();
        t.sourceX = r.S32();
        t.sourceY = r.S32();
        t.width = r.S32();
        t.height = r.S32();
        t.depth = r.F32();
        t.id = r.S32();
        t.xscale = r.F32();
        t.yscale = r.F32();
        t.blend = r.U32() & 0xFFFFFFu;
        t.alpha = r.F32();
        t.visible = r.S32() != 0;
    }
    if (!r.ok || !Layer_ParseSave(r.p, r.n, r.pos, pr.layers)) {
        r.ok = false;
        return false;
    }
    for (auto* list : {&pr.active, &pr.inactive}) {
        int32_t count = r.Count(INSTANCE_MIN_BYTES);
        list->resize(count);
        for (int32_t k = 0; k < count && r.ok; ++k) {
            if (!ParseInstance(r, (*list)[k])) return false;
        }
    }
    return r.ok;
}

// Number of global slots of the running game (the first word of its own serialised globals).
int32_t CurrentGlobalCount() {
    int index = Buffer_Create(64, eBufferKind_Grow, 1);
    IBuffer* b = Buffer_Get(index);
    if (!b) return -1;
    Variable_SerialiseGlobals(b);
    int32_t n = -1;
    if (b->m_UsedSize >= 4) std::memcpy(&n, b->m_pData, 4);
    Buffer_Free(index);
    return n;
}

bool Parse(const uint8_t* data, size_t length, ParsedImage& img) {
    Reader r{data, length};
    if (r.S32() != SAVEGAME_MARKER) {
        img.stopped = true;
        return false;
    }
    SaveGameHeaderState& h = img.header;
    h.gameId = r.S32();
    img.room = r.S32();
    img.pendingRoom = r.S32();
    h.transitionKind = r.S32();
    h.score = r.S32();
    h.showScore = r.S32();
    h.scoreShownSet = r.S32();
    h.captionScore = r.Text();
    h.lives = r.S32();
    h.showLives = r.S32();
    h.captionLives = r.Text();
    h.health = r.F64();
    h.showHealth = r.S32();
    h.captionHealth = r.Text();
    h.cursorSprite = r.S32();
    h.cursorImage = r.S32();
    h.drawEventsEnabled = r.S32();
    // Globals: slot count (checked against the running game), values, kind table.
    img.globalsOffset = r.pos;
    int32_t globals = r.Count(4);
    if (r.ok && globals != CurrentGlobalCount()) {
        // The header's game state, the pending room code with it, is read back first (a code
        // naming no room is left alone by the room change); an abort the report asks for then
        // replaces that code.
        g_SaveGameState = h;
        SaveGame_ApplyHeader();
        g_NewRoom = img.pendingRoom;
        // Reported as a runtime error that does not unwind: the load stops and the game goes on
        // as it was (a save file from another build never ends the game).
        Error_Report("Save game format has changed", false, true);
        img.stopped = true;
        return false;
    }
    for (int32_t k = 0; k < globals && r.ok; ++k) ReadValue(r, nullptr);
    int32_t kinds = r.Count(4);
    r.Skip((size_t)kinds * 4);
    // Cameras: the slot count and ids must fit the bytes present, else the image is refused.
    if (r.ok) {
        size_t used = 0;
        if (!CCameraManager::CheckImage(data + r.pos, length - r.pos, &used)) return false;
        img.camerasOffset = r.pos;
        img.camerasBytes = used;
        r.pos += used;
    }
    int32_t roomCount = r.Count(4);
    img.roomCount = roomCount;
    img.nextInstanceId = r.S32();
    img.tileId = r.S32();
    for (int32_t k = 0; k < roomCount && r.ok; ++k) {
        if (r.S32() == 0) continue;
        ParsedRoom pr;
        pr.index = k;
        if (!ParseRoom(r, pr)) break;
        img.rooms.push_back(std::move(pr));
    }
    img.inputOffset = r.pos;
    // A wrong input-state marker stops the load after the rooms: the input state is not read
    // (its reader checks the marker).
    if (r.S32() == SAVEGAME_MARKER) {
        int32_t entries = r.Count(2 * 2 + 10 * 4);
        if (entries > IO_VIRTUAL_KEY_SLOTS) r.ok = false;
        r.Skip((size_t)entries * (2 * 2 + 10 * 4));
    }
    if (!r.ok) return false;
    bool currentPresent = false;
    for (const ParsedRoom& pr : img.rooms) currentPresent |= pr.index == img.room;
    if (img.room < 0 || img.room >= roomCount || !currentPresent || !Room_Data(img.room)) return false;
    // Every instance must name an object of this game.
    for (const ParsedRoom& pr : img.rooms) {
        for (auto* list : {&pr.active, &pr.inactive}) {
            for (const ParsedInstance& pi : *list) {
                if (!Object_Find(pi.object)) return false;
            }
        }
    }
    return true;
}

CInstance* MakeInstance(const ParsedInstance& pi, const uint8_t* data, size_t length, bool inactive) {
    auto* i = new CInstance(pi.x, pi.y, pi.id, pi.object);
    // The saved flags, then what the object decides: solid, visible and managed come from the
    // object (their saved values do not survive a load), persistent from its own saved field.
    const uint32_t fromObject = INSTANCE_SOLID | INSTANCE_VISIBLE | INSTANCE_PERSISTENT | INSTANCE_FLAG_MANAGED;
    i->m_flags = (pi.flags & ~(INSTANCE_FLAG_IN_TREE | fromObject)) | (i->m_flags & fromObject);
    if (pi.persistent) i->m_flags |= INSTANCE_PERSISTENT;
    else i->m_flags &= ~INSTANCE_PERSISTENT;
    i->m_flags |= INSTANCE_BBOX_DIRTY;
    // A deactivated instance goes back to the inactive list, out of its object's lists.
    if (inactive || (pi.flags & INSTANCE_DEACTIVATED)) i->RemoveFromObjectList();
    if (inactive) i->m_flags |= INSTANCE_ON_INACTIVE_LIST;
    i->sprite_index = pi.sprite;
    i->mask_index = pi.mask;
    i->image_index = pi.imageIndex;
    i->image_speed = pi.imageSpeed;
    i->depth = pi.depth;
    i->xstart = pi.xstart;
    i->ystart = pi.ystart;
    i->xprevious = pi.xprevious;
    i->yprevious = pi.yprevious;
    i->hspeed = pi.hspeed;
    i->vspeed = pi.vspeed;
    for (int k = 0; k < 12; ++k) i->alarm[k] = pi.alarm[k];
    InstanceState& st = Instance_State(i);
    CInstancePathData* ownPath = st.path;
    st = pi.state;
    st.path = ownPath;
    if (pi.hasPath) {
        CInstancePathData* path = Instance_PathData(i, true);
        *path = pi.path;
        // Through the path setters' rule: the positions come back within [0, 1].
        path->path_position = std::clamp(path->path_position, 0.0f, 1.0f);
        path->path_positionprevious = std::clamp(path->path_positionprevious, 0.0f, 1.0f);
    }
    for (const auto& [slot, at] : pi.vars) {
        Reader r{data, length, at};
        RValue* cell = i->GetOrCreateOwnVar(slot);
        if (cell) ReadValue(r, cell);
    }
    return i;
}

// A restored room: what the image does not hold (name, clearing, physics, creation code, the
// placed-instance records) comes from the room's data; the rest is as saved.
CRoom* RestoreRoom(const ParsedRoom& pr, bool isCurrent, const uint8_t* data, size_t length) {
    auto* r = new CRoom();
    // The current room's layers are built as the current room's (their elements start).
    if (isCurrent) g_RunRoom = r;
    if (const CRoom* t = Room_Data(pr.index)) {
        r->name = t->name;
        r->clearWindowBeforeViews = t->clearWindowBeforeViews;
        r->clearDisplayBuffer = t->clearDisplayBuffer;
        r->entryVersion = t->entryVersion;
        r->physicsEnabled = t->physicsEnabled;
        r->gravityX = t->gravityX;
        r->gravityY = t->gravityY;
        r->pixelsToMetres = t->pixelsToMetres;
        r->m_pPhysicsWorld = Physics_CloneWorld(t->m_pPhysicsWorld);
        r->creationCode = t->creationCode;
        r->instanceRecords = t->instanceRecords;
        r->tileRecords = t->tileRecords;
    }
    r->caption = pr.caption;
    r->hasCreationCodeText = pr.hasCreationCodeText;
    r->width = pr.width;
    r->height = pr.height;
    r->speed = pr.speed;
    r->persistent = pr.persistent != 0;
    r->backgroundColour = pr.colour;
    r->showBackgroundColour = pr.showColour != 0;
    r->viewsEnabled = pr.viewsEnabled != 0;
    for (int k = 0; k < 8; ++k) {
        r->backgrounds[k] = pr.backgrounds[k];
        r->views[k] = pr.views[k];
    }
    r->tiles = pr.tiles;
    for (const ParsedInstance& pi : pr.active) r->active.push_back(MakeInstance(pi, data, length, false));
    for (const ParsedInstance& pi : pr.inactive) r->inactive.push_back(MakeInstance(pi, data, length, true));
    // The layers come back as saved (new element ids). The current room's instances go back on
    // their layers now; those of another room keep their layer ids and, like the instances of a
    // persistent room that was left, stay out of the object lists until the room is entered.
    Room_BuildLayersFromSave(r, pr.layers);
    for (auto* list : {&r->active, &r->inactive})
        for (CInstance* i : *list) {
            i->m_flags &= ~INSTANCE_ON_LAYER;
            if (isCurrent) Room_AddInstanceToLayer(r, i);
            else i->RemoveFromObjectList();
        }
    return r;
}

void Apply(const ParsedImage& img, const uint8_t* data, size_t length) {
    // Globals first: the only step that can still refuse (its own check).
    int index = Buffer_CreateFromData(const_cast<uint8_t*>(data), (int)length, false, eBufferKind_Fixed, 1);
    if (IBuffer* b = Buffer_Get(index)) {
        b->Seek(0, (int)img.globalsOffset);
        Variable_DeserialiseGlobals(b);
        // The virtual keys as saved.
        b->Seek(0, (int)img.inputOffset);
        InputPlayback_ReadState(b);
    }
    Buffer_Free(index);

    g_SaveGameState = img.header;
    SaveGame_ApplyHeader();
    // The cameras at their saved ids (a table without cameras leaves none in use).
    if (Camera_InUse()) g_CameraManager.Deserialise(data + img.camerasOffset, img.camerasBytes);
    // Every room copy goes with its instances, the current room's included; the restored rooms
    // take their places in a table of the saved size.
    Run_DropRoomTable();
    Collision_ResetTree();
    for (int k = 0; k < Object_MaxIndex(); ++k) {
        if (CObject* o = Object_Find(k)) o->instances.clear();
    }
    Instance_IdMapClear();
    std::vector<CRoom*> table((size_t)std::max(img.roomCount, Room_Count()), nullptr);
    // The id counter goes back to the saved one; only a damaged image whose counter lies below a
    // restored instance's id is raised to that id, so that no new instance takes a restored id.
    int32_t maxId = img.nextInstanceId;
    for (const ParsedRoom& pr : img.rooms) {
        if (pr.index < 0 || (size_t)pr.index >= table.size()) continue;
        const bool isCurrent = pr.index == img.room;
        CRoom* r = RestoreRoom(pr, isCurrent, data, length);
        table[(size_t)pr.index] = r;
        for (auto* list : {&r->active, &r->inactive})
            for (CInstance* i : *list) maxId = std::max(maxId, i->id);
    }
    Run_SetRoomTable(std::move(table), img.room);
    // Only the current room's instances are found by id.
    Instance_IdMapClear();
    if (g_RunRoom) {
        for (auto* list : {&g_RunRoom->active, &g_RunRoom->inactive})
            for (CInstance* i : *list) Instance_IdMapAdd(i);
    }
    Room_SetIdCounters((uint32_t)maxId, (uint32_t)img.tileId);
    g_NewRoom = img.pendingRoom;
    Room_ApplyWindowSize();
    Collision_RebuildTree(true);
}

}  // namespace

void SaveGame_CaptureHeader() {
    SaveGameHeaderState& h = g_SaveGameState;
    const GameGlobals& g = g_GameGlobals;
    h.gameId = static_cast<int32_t>(g_GameHeader.gameId);
    h.transitionKind = g.transitionKind;
    h.score = g.score;
    h.showScore = g.showScore ? 1 : 0;
    h.scoreShownSet = g.scoreShownSet ? 1 : 0;
    h.captionScore = g.captionScoreSet ? g.captionScore : std::string();
    h.lives = g.lives;
    h.showLives = g.showLives ? 1 : 0;
    h.captionLives = g.captionLivesSet ? g.captionLives : std::string();
    h.health = g.health;
    h.showHealth = g.showHealth ? 1 : 0;
    h.captionHealth = g.captionHealthSet ? g.captionHealth : std::string();
    h.cursorSprite = g.cursorSprite;
    h.cursorImage = g_DrawnFrames;
    h.drawEventsEnabled = g_bRoomDrawingEnabled ? 1 : 0;
}

void SaveGame_ApplyHeader() {
    const SaveGameHeaderState& h = g_SaveGameState;
    GameGlobals& g = g_GameGlobals;
    g.transitionKind = h.transitionKind;
    g.score = h.score;
    g.showScore = h.showScore != 0;
    g.scoreShownSet = h.scoreShownSet != 0;
    // Each caption comes back as a text, an empty one included.
    g.captionScore = h.captionScore;
    g.captionScoreSet = true;
    g.lives = h.lives;
    g.showLives = h.showLives != 0;
    g.captionLives = h.captionLives;
    g.captionLivesSet = true;
    g.health = h.health;
    g.showHealth = h.showHealth != 0;
    g.captionHealth = h.captionHealth;
    g.captionHealthSet = true;
    g.cursorSprite = h.cursorSprite;
    g_DrawnFrames = h.cursorImage;
    g_bRoomDrawingEnabled = h.drawEventsEnabled != 0;
}

void SaveGame_WriteImage(IBuffer* b) {
    SaveGame_CaptureHeader();
    const SaveGameHeaderState& h = g_SaveGameState;
    b->WriteS32(SAVEGAME_MARKER);
    b->WriteS32(h.gameId);
    b->WriteS32(g_RoomIndex);
    b->WriteS32(g_NewRoom);
    b->WriteS32(h.transitionKind);
    b->WriteS32(h.score);
    b->WriteS32(h.showScore);
    b->WriteS32(h.scoreShownSet);
    WriteText(b, h.captionScore);
    b->WriteS32(h.lives);
    b->WriteS32(h.showLives);
    WriteText(b, h.captionLives);
    b->WriteF64(h.health);
    b->WriteS32(h.showHealth);
    WriteText(b, h.captionHealth);
    b->WriteS32(h.cursorSprite);
    b->WriteS32(h.cursorImage);
    b->WriteS32(h.drawEventsEnabled);
    Variable_SerialiseGlobals(b);
    if (Camera_InUse()) g_CameraManager.Serialise(b);
    else b->WriteS32(0);  // no cameras
    const int32_t count = std::max({Room_Count(), Run_RoomTableSize(), g_RoomIndex + 1});
    int32_t maxId = Room_LastInstanceId();
    for (int32_t k = 0; k < count; ++k) {
        if (CRoom* r = Run_RoomCopy(k)) {
            for (CInstance* i : r->active) maxId = std::max(maxId, i->id);
            for (CInstance* i : r->inactive) maxId = std::max(maxId, i->id);
        }
    }
    b->WriteS32(count);
    b->WriteS32(maxId);
    b->WriteS32((int32_t)Room_TileIdCounter());
    for (int32_t k = 0; k < count; ++k) {
        // The working copy of the current room and every kept (persistent) room copy.
        CRoom* r = k == g_RoomIndex && g_RunRoom ? g_RunRoom : Run_RoomCopy(k);
        b->WriteS32(r ? 1 : 0);
        if (r) WriteRoom(b, r);
    }
    InputPlayback_WriteState(b);
}

// Rooms that use a physics world are reported (the world itself is never written); when the
// report returns, they are saved like any other room.
static void ReportPhysicsRooms() {
    for (int32_t k = 0; k < std::max(Run_RoomTableSize(), g_RoomIndex + 1); ++k) {
        CRoom* r = k == g_RoomIndex && g_RunRoom ? g_RunRoom : Run_RoomCopy(k);
        if (r && r->physicsEnabled && r->m_pPhysicsWorld) Runtime_Error("ERROR: game_save unavailable for rooms using physics");
    }
}

bool SaveGameImage(const char* name) {
    ReportPhysicsRooms();
    int index = Buffer_Create(131072, eBufferKind_Grow, 1);
    IBuffer* b = Buffer_Get(index);
    if (!b) return false;
    SaveGame_WriteImage(b);
    bool ok = LoadSave_WriteSaveFile(name, b->m_pData, (size_t)b->m_Position);
    Buffer_Free(index);
    return ok;
}

bool SaveGame_ToBuffer(int bufferIndex) {
    IBuffer* b = Buffer_Get(bufferIndex);
    if (!b) return false;
    ReportPhysicsRooms();
    SaveGame_WriteImage(b);
    return true;
}

bool SaveGame_LoadQueued() { return g_fileBufferToFree >= 0; }

const std::string& LoadGame_LastFileName() { return g_lastLoadName; }

void LoadGame_FromFile(const char* name) {
    if (!name) {
        DebugConsole_Printf("WARNING: Game load failed, null filename passed\n");
        return;
    }
    g_lastLoadName = name;
    int32_t length = 0;
    uint8_t* data = LoadSave_ReadSaveFile(name, &length);
    if (!data) data = LoadSave_ReadBundleFile(name, &length);
    if (!data) {
        // The path of a name found in neither place is empty.
        DebugConsole_Printf("WARNING: Game load failed, %s not found\n", "");
        return;
    }
    if (SaveGame_LoadQueued()) {
        DebugConsole_Printf("WARNING: Load game being ignored due to load game already queued\n");
        MemoryManager_Free(data);
        return;
    }
    int index = Buffer_CreateFromData(data, length, true, eBufferKind_Grow, 1);
    if (!Buffer_Get(index)) {
        DebugConsole_Printf("WARNING: No buffer available for %d\n", index);
        MemoryManager_Free(data);
        return;
    }
    g_queuedBuffer = index;
    g_fileBufferToFree = index;
}

bool LoadGame_FromBuffer(int bufferIndex) {
    if (SaveGame_LoadQueued()) {
        DebugConsole_Printf("WARNING: Load game being ignored due to load game already queued\n");
        return false;
    }
    if (!Buffer_Get(bufferIndex)) {
        DebugConsole_Printf("WARNING: No buffer available for %d\n", bufferIndex);
        return false;
    }
    g_queuedBuffer = bufferIndex;
    return true;
}

bool SaveGame_Restore(const uint8_t* data, size_t length) {
    ParsedImage img;
    if (!data || !Parse(data, length, img)) return false;
    Apply(img, data, length);
    return true;
}

bool SaveGame_ProcessQueued() {
    if (g_queuedBuffer < 0) return false;
    int index = g_queuedBuffer;
    int toFree = g_fileBufferToFree;
    g_queuedBuffer = -1;
    g_fileBufferToFree = -1;
    bool restored = false;
    if (IBuffer* b = Buffer_Get(index)) {
        // The image is copied first: the restore may free buffers.
        std::vector<uint8_t> copy(b->m_pData, b->m_pData + b->m_UsedSize);
        restored = SaveGame_Restore(copy.data(), copy.size());
    }
    if (toFree >= 0) Buffer_Free(toFree);
    return restored;
}
