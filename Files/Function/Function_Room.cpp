// Room built-ins over the room table. They change room records (templates): a running room sees
// the change when it is next entered.
#include "Files/Function/Function_Room.h"

#include <cstdint>

#include "Files/Code/Array.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Function/Function_Internal.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"

// These built-ins read and write CRoom records found by index, and hand creation, copying and
// assignment to the room table. RoomArg resolves the room and ViewArg goes on to one of its eight
// views; both can return null, which handlers test before touching a field. Setters read their
// arguments first and then write, so a missing room or view changes nothing.
// Function_Room_Register binds the handlers to script names, with the viewport and camera
// functions depending on its parameter.
#define ARGS [[maybe_unused]] RValue &result, [[maybe_unused]] CInstance *self, [[maybe_unused]] CInstance *other, [[maybe_unused]] int argc, [[maybe_unused]] RValue *args

namespace {

// Null when Room_Data has no record for the index in argument 0; the caller must test it.
CRoom* RoomArg(int argc, RValue* args) { return Room_Data(Arg_GetInt32(argc, args, 0)); }

// View n of the room, or null for a missing room or a view number outside 0..7.
RoomView* ViewArg(CRoom* room, int argc, RValue* args, int n)
{
    // The unsigned cast lets one comparison reject both ends: -1 becomes 4294967295 and fails view
    // < 8, just as 8 does.
    const uint32_t view = static_cast<uint32_t>(Arg_GetInt32(argc, args, n));
    return room && view < 8 ? &room->views[view] : nullptr;
}

void F_RoomExists(ARGS) { RValue_AssignReal(&result, Room_Exists(Arg_GetInt32(argc, args, 0)) ? 1 : 0); }

void F_RoomGetName(ARGS) { Builtins_SetText(result, Room_Name(Arg_GetInt32(argc, args, 0))); }

// Field selects the CRoom member, so width and height share this body. The value is stored as
// given, without a range check.
template <int32_t CRoom::*Field>
void F_RoomSetInt(ARGS)
{
    CRoom* r = RoomArg(argc, args);
    const int32_t value = Arg_GetInt32(argc, args, 1);
    if (r) r->*Field = value;
}

template <bool CRoom::*Field>
void F_RoomSetBool(ARGS)
{
    CRoom* r = RoomArg(argc, args);
    const bool value = Arg_GetBool(argc, args, 1);
    if (r) r->*Field = value;
}

void F_RoomSetCaption(ARGS)
{
    CRoom* r = RoomArg(argc, args);
    const char* text = Arg_GetString(argc, args, 1);
    // A null string is replaced by empty text, so the caption is never assigned from a null
    // pointer.
    if (r) r->caption = text ? text : "";
}

void F_RoomSetBackgroundColour(ARGS)
{
    CRoom* r = RoomArg(argc, args);
    const int32_t colour = Arg_GetInt32(argc, args, 1);
    const bool show = Arg_GetBool(argc, args, 2);
    if (!r) return;
    // The cast keeps the bit pattern, so a script value of -1 is stored as 0xFFFFFFFF.
    r->backgroundColour = static_cast<uint32_t>(colour);
    r->showBackgroundColour = show;
}

void F_RoomGetCamera(ARGS)
{
    CRoom* r = RoomArg(argc, args);
    RoomView* v = ViewArg(r, argc, args, 1);
    // -1 stands for a missing room, a view number out of range and a view whose cameraId is itself
    // -1.
    RValue_AssignReal(&result, v ? v->cameraId : -1);
}

void F_RoomSetCamera(ARGS)
{
    CRoom* r = RoomArg(argc, args);
    RoomView* v = ViewArg(r, argc, args, 1);
    const int32_t camera = Arg_GetInt32(argc, args, 2);
    if (v) v->cameraId = camera;
}

void F_RoomGetViewport(ARGS)
{
    CRoom* r = RoomArg(argc, args);
    RoomView* v = ViewArg(r, argc, args, 1);
    // The array is made even when the view is missing, so a script still gets five elements, all 0
    // in that case.
    RefDynamicArrayOfRValue* a = Builtins_NewArray(result, 5);
    if (!a || !a->m_items) return;
    // The order is visible, x, y, width, height, the same as in room_set_viewport, where element i
    // matches argument i + 2.
    const double values[5] = {v && v->visible ? 1.0 : 0.0, v ? double(v->portX) : 0.0, v ? double(v->portY) : 0.0,
                              v ? double(v->portW) : 0.0, v ? double(v->portH) : 0.0};
    for (int i = 0; i < 5; ++i) RValue_AssignReal(&a->m_items[i], values[i]);
}

void F_RoomSetViewport(ARGS)
{
    CRoom* r = RoomArg(argc, args);
    RoomView* v = ViewArg(r, argc, args, 1);
    const bool visible = Arg_GetBool(argc, args, 2);
    const int32_t x = Arg_GetInt32(argc, args, 3), y = Arg_GetInt32(argc, args, 4);
    const int32_t w = Arg_GetInt32(argc, args, 5), h = Arg_GetInt32(argc, args, 6);
    // Tested once before the writes, so a viewport is either replaced as a whole or left alone.
    if (!v) return;
    v->visible = visible;
    v->portX = x;
    v->portY = y;
    v->portW = w;
    v->portH = h;
}

void F_RoomAdd(ARGS) { RValue_AssignReal(&result, Room_Add()); }

void F_RoomDuplicate(ARGS)
{
    const int index = Room_Duplicate(Arg_GetInt32(argc, args, 0));
    // If the returned index has no record the cameras are skipped, and the index still goes back
    // to the script unchanged.
    if (CRoom* copy = Room_Data(index)) {
        // The copy's view cameras are not made for one room's visit: no room end destroys them.
        for (RoomView& v : copy->views)
            if (v.cameraId != -1)
                if (CCamera* c = g_CameraManager.GetCamera(v.cameraId)) c->m_roomCopy = false;
    }
    RValue_AssignReal(&result, index);
}

void F_RoomAssign(ARGS)
{
    const int32_t target = Arg_GetInt32(argc, args, 0);
    const int32_t source = Arg_GetInt32(argc, args, 1);
    if (!Room_Assign(target, source)) Runtime_Error("Error assigning a room.");
}

void F_RoomInstanceAdd(ARGS)
{
    CRoom* r = RoomArg(argc, args);
    const float x = Arg_GetFloat(argc, args, 1), y = Arg_GetFloat(argc, args, 2);
    const int32_t object = Arg_GetInt32(argc, args, 3);
    const int32_t id = r ? r->AddInstanceRecord(x, y, object) : -1;
    // The fields below are written directly, so whatever the result held has to be released first.
    RValue_Free(&result);
    // The tag fills the upper 32 bits and the id the lower 32. The id is sign-extended, so the -1
    // of a missing room sets all 64 bits and covers the tag, leaving v64 equal to -1.
    result.v64 = static_cast<int64_t>(static_cast<uint64_t>(RVALUE_REF_INSTANCE_TAG) << 32 |
                                      static_cast<uint64_t>(static_cast<int64_t>(id)));
    result.flags = 0;
    result.kind = VALUE_REF;
}

void F_RoomInstanceClear(ARGS)
{
    if (CRoom* r = RoomArg(argc, args)) r->ClearInstanceRecords();
}

}  // namespace

// Without majorVersion2 the viewport and camera names are not added here, while all the others
// are. Both spellings of the background colour setter share one handler.
void Function_Room_Register(bool majorVersion2)
{
    Function_Add("room_exists", F_RoomExists, 1);
    Function_Add("room_get_name", F_RoomGetName, 1);
    Function_Add("room_set_width", F_RoomSetInt<&CRoom::width>, 2);
    Function_Add("room_set_height", F_RoomSetInt<&CRoom::height>, 2);
    Function_Add("room_set_caption", F_RoomSetCaption, 2);
    Function_Add("room_set_persistent", F_RoomSetBool<&CRoom::persistent>, 2);
    Function_Add("room_set_background_color", F_RoomSetBackgroundColour, 3);
    Function_Add("room_set_background_colour", F_RoomSetBackgroundColour, 3);
    if (majorVersion2) {
        Function_Add("room_set_viewport", F_RoomSetViewport, 7);
        Function_Add("room_get_viewport", F_RoomGetViewport, 2);
    }
    Function_Add("room_set_view_enabled", F_RoomSetBool<&CRoom::viewsEnabled>, 2);
    Function_Add("room_add", F_RoomAdd, 0);
    Function_Add("room_duplicate", F_RoomDuplicate, 1);
    Function_Add("room_assign", F_RoomAssign, 2);
    Function_Add("room_instance_add", F_RoomInstanceAdd, 4);
    Function_Add("room_instance_clear", F_RoomInstanceClear, 1);
    if (majorVersion2) {
        Function_Add("room_get_camera", F_RoomGetCamera, 2);
        Function_Add("room_set_camera", F_RoomSetCamera, 3);
    }
}
