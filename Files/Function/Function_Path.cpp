// Path built-ins over the path table: look the path up by index, validate, forward to CPath.
// A missing path makes the getters return their neutral value and the setters do nothing.
#include "Files/Function/Function_Path.h"

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Function/Function_Internal.h"
#include "Files/Path/Path_Class.h"
#include "Files/Path/Path_Main.h"

// These built-ins unpack script arguments into typed values and forward them to the path table
// functions or to a CPath. Most handlers fetch the path through PathArg, which can return null,
// and test that pointer before using it. Creation, duplication, assignment and deletion work on
// table indices instead, because they change the table itself. Template handlers serve several
// script names from one body, and Function_Path_Register picks the member each name uses. The
// handlers keep no state between calls.
#define ARGS [[maybe_unused]] RValue &result, [[maybe_unused]] CInstance *self, [[maybe_unused]] CInstance *other, [[maybe_unused]] int argc, [[maybe_unused]] RValue *args

namespace {

// Reads argument 0 as the path index. The result may be null, so a caller has to test it before
// any member call.
CPath* PathArg(int argc, RValue* args) { return Path_Get(Arg_GetInt32(argc, args, 0)); }

void F_PathExists(ARGS) { RValue_AssignReal(&result, Path_Exists(Arg_GetInt32(argc, args, 0)) ? 1 : 0); }

void F_PathGetName(ARGS)
{
    // A path that path_assign re-created has no name: a string that holds no text.
    RValue_AssignString(&result, Path_GetName(Arg_GetInt32(argc, args, 0)));
}

void F_PathGetLength(ARGS)
{
    CPath* p = PathArg(argc, args);
    // A missing path gives -1, which a script can tell apart from a real length of 0.
    RValue_AssignReal(&result, p ? p->GetLength() : -1);
}

void F_PathGetKind(ARGS)
{
    CPath* p = PathArg(argc, args);
    RValue_AssignReal(&result, p ? p->GetKind() : -1);
}

void F_PathGetClosed(ARGS)
{
    CPath* p = PathArg(argc, args);
    // A missing path and an open path both give 0, so a script that must tell them apart has to
    // ask path_exists first.
    RValue_AssignReal(&result, p && p->IsClosed() ? 1 : 0);
}

void F_PathGetPrecision(ARGS)
{
    CPath* p = PathArg(argc, args);
    RValue_AssignReal(&result, p ? p->GetPrecision() : -1);
}

void F_PathGetNumber(ARGS)
{
    CPath* p = PathArg(argc, args);
    RValue_AssignReal(&result, p ? p->GetNumber() : -1);
}

// Field is a pointer to a member of PathPoint, so the x, y and speed getters share this body. The
// point number goes to GetPoint as given, which leaves the treatment of numbers out of range to
// that method.
template <float PathPoint::*Field>
void F_PathGetPoint(ARGS)
{
    CPath* p = PathArg(argc, args);
    const int32_t n = Arg_GetInt32(argc, args, 1);
    RValue_AssignReal(&result, p ? p->GetPoint(n).*Field : -1);
}

// At is a const CPath method taking a position along the path, so GetX, GetY and GetSpeed share
// one null test and one -1 fallback.
template <float (CPath::*At)(float) const>
void F_PathGetAt(ARGS)
{
    CPath* p = PathArg(argc, args);
    const float position = Arg_GetFloat(argc, args, 1);
    RValue_AssignReal(&result, p ? (p->*At)(position) : -1);
}

void F_PathSetKind(ARGS)
{
    CPath* p = PathArg(argc, args);
    int32_t kind = Arg_GetInt32(argc, args, 1);
    // Only kinds 0 and 1 are passed on; another value, such as 2 or -1, becomes 0.
    if (kind != 0 && kind != 1) kind = 0;
    if (p) p->SetKind(kind);
}

void F_PathSetClosed(ARGS)
{
    CPath* p = PathArg(argc, args);
    // The value is converted before the null test, so the argument is read in the same way whether
    // or not the path exists.
    const bool closed = Arg_GetBool(argc, args, 1);
    if (p) p->SetClosed(closed);
}

void F_PathSetPrecision(ARGS)
{
    CPath* p = PathArg(argc, args);
    int32_t precision = Arg_GetInt32(argc, args, 1);
    // Clamps to 0..8: -3 becomes 0, 5 stays 5 and 12 becomes 8.
    precision = precision < 0 ? 0 : precision > 8 ? 8 : precision;
    if (p) p->SetPrecision(precision);
}

void F_PathAdd(ARGS) { RValue_AssignReal(&result, Path_Add()); }

void F_PathDuplicate(ARGS)
{
    const int32_t index = Arg_GetInt32(argc, args, 0);
    // Set before the check so that the error exit leaves a defined 0; on success the new index
    // replaces it.
    RValue_AssignReal(&result, 0);
    if (!Path_Exists(index)) {
        Runtime_Error("Trying to duplicate non-existing path.");
        return;
    }
    RValue_AssignReal(&result, Path_Duplicate(index));
}

void F_PathAssign(ARGS)
{
    const int32_t target = Arg_GetInt32(argc, args, 0);
    const int32_t source = Arg_GetInt32(argc, args, 1);
    // Failure is known only from the false return, and the result value is not written in either
    // case.
    if (!Path_Assign(target, source)) Runtime_Error("Error assigning a path.");
}

void F_PathAppend(ARGS)
{
    CPath* target = PathArg(argc, args);
    CPath* source = Path_Get(Arg_GetInt32(argc, args, 1));
    // The target is tested first, so when both paths are missing only the target error is raised.
    if (!target) {
        Runtime_Error("Appending to non-existing path.");
    } else if (!source) {
        Runtime_Error("Appending a non-existing path.");
    } else {
        // Both pointers are the same object when a script passes one index twice.
        target->Append(source);
    }
}

void F_PathDelete(ARGS)
{
    const int32_t index = Arg_GetInt32(argc, args, 0);
    RValue_AssignReal(&result, 0);
    if (!Path_Exists(index)) {
        Runtime_Error("Trying to delete non-existing path.");
        return;
    }
    // Reports what Path_Delete returned, so 0 can also follow an index that passed the check
    // above.
    RValue_AssignReal(&result, Path_Delete(index) ? 1 : 0);
}

void F_PathAddPoint(ARGS)
{
    CPath* p = PathArg(argc, args);
    const float x = Arg_GetFloat(argc, args, 1), y = Arg_GetFloat(argc, args, 2), speed = Arg_GetFloat(argc, args, 3);
    if (p) p->AddPoint(x, y, speed);
}

// Insert and change: point number, x, y, speed.
template <void (CPath::*Edit)(int32_t, float, float, float)>
void F_PathEditPoint(ARGS)
{
    CPath* p = PathArg(argc, args);
    const int32_t n = Arg_GetInt32(argc, args, 1);
    // Coordinates start at argument 2, one later than in F_PathAddPoint, because argument 1 holds
    // the point number.
    const float x = Arg_GetFloat(argc, args, 2), y = Arg_GetFloat(argc, args, 3), speed = Arg_GetFloat(argc, args, 4);
    if (p) (p->*Edit)(n, x, y, speed);
}

void F_PathDeletePoint(ARGS)
{
    CPath* p = PathArg(argc, args);
    const int32_t n = Arg_GetInt32(argc, args, 1);
    if (p) p->DeletePoint(n);
}

// The transforms without arguments: clear, reverse, mirror, flip.
template <void (CPath::*Op)()>
void F_PathOp(ARGS)
{
    if (CPath* p = PathArg(argc, args)) (p->*Op)();
}

void F_PathRotate(ARGS)
{
    CPath* p = PathArg(argc, args);
    const float degrees = Arg_GetFloat(argc, args, 1);
    if (p) p->Rotate(degrees);
}

// Rescale and shift: two floats.
template <void (CPath::*Op)(float, float)>
void F_PathTwoFloats(ARGS)
{
    CPath* p = PathArg(argc, args);
    const float a = Arg_GetFloat(argc, args, 1), b = Arg_GetFloat(argc, args, 2);
    if (p) (p->*Op)(a, b);
}

}  // namespace

// The number after each handler is its argument count, and it must cover the highest index the
// handler reads: F_PathEditPoint reads arguments 0 to 4, so its names are registered with 5.
void Function_Path_Register()
{
    Function_Add("path_exists", F_PathExists, 1);
    Function_Add("path_get_name", F_PathGetName, 1);
    Function_Add("path_get_length", F_PathGetLength, 1);
    Function_Add("path_get_kind", F_PathGetKind, 1);
    Function_Add("path_get_closed", F_PathGetClosed, 1);
    Function_Add("path_get_precision", F_PathGetPrecision, 1);
    Function_Add("path_get_number", F_PathGetNumber, 1);
    Function_Add("path_get_point_x", F_PathGetPoint<&PathPoint::x>, 2);
    Function_Add("path_get_point_y", F_PathGetPoint<&PathPoint::y>, 2);
    Function_Add("path_get_point_speed", F_PathGetPoint<&PathPoint::speed>, 2);
    Function_Add("path_get_x", F_PathGetAt<&CPath::GetX>, 2);
    Function_Add("path_get_y", F_PathGetAt<&CPath::GetY>, 2);
    Function_Add("path_get_speed", F_PathGetAt<&CPath::GetSpeed>, 2);
    Function_Add("path_set_kind", F_PathSetKind, 2);
    Function_Add("path_set_closed", F_PathSetClosed, 2);
    Function_Add("path_set_precision", F_PathSetPrecision, 2);
    Function_Add("path_add", F_PathAdd, 0);
    Function_Add("path_duplicate", F_PathDuplicate, 1);
    Function_Add("path_assign", F_PathAssign, 2);
    Function_Add("path_append", F_PathAppend, 2);
    Function_Add("path_delete", F_PathDelete, 1);
    Function_Add("path_add_point", F_PathAddPoint, 4);
    Function_Add("path_insert_point", F_PathEditPoint<&CPath::InsertPoint>, 5);
    Function_Add("path_change_point", F_PathEditPoint<&CPath::ChangePoint>, 5);
    Function_Add("path_delete_point", F_PathDeletePoint, 2);
    Function_Add("path_clear_points", F_PathOp<&CPath::Clear>, 1);
    Function_Add("path_reverse", F_PathOp<&CPath::Reverse>, 1);
    Function_Add("path_mirror", F_PathOp<&CPath::Mirror>, 1);
    Function_Add("path_flip", F_PathOp<&CPath::Flip>, 1);
    Function_Add("path_rotate", F_PathRotate, 2);
    Function_Add("path_rescale", F_PathTwoFloats<&CPath::Rescale>, 3);
    Function_Add("path_shift", F_PathTwoFloats<&CPath::Shift>, 3);
}
