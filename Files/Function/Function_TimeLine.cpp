// The time-line built-ins: timeline_add, timeline_delete, timeline_exists, timeline_get_name,
// timeline_clear, timeline_moment_clear, timeline_moment_add_script, timeline_moment_add (kept
// for old games; does nothing), timeline_size and timeline_max_moment.
#include "Files/Function/Function_TimeLine.h"

#include <string>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Method.h"
#include "Files/Run/GameData.h"
#include "Files/TimeLine/TimeLine.h"
#include "Platform/Console.h"

namespace {

// Gives scripts access to time lines by index: creating, deleting and naming them, and editing or
// measuring their moments. The built-ins that work on moments share one lookup, which checks that
// the index exists before fetching the object and yields null otherwise. The editing ones then do
// nothing, while the size queries answer -1. Deleting, by contrast, reports an unknown index as a
// runtime error.
CTimeLine* Arg_TimeLine(int argc, RValue* args)
{
    const int index = Arg_GetInt32(argc, args, 0);
    return TimeLine_Exists(index) ? TimeLine_Get(index) : nullptr;
}

void F_TimeLineAdd(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    // New time lines go after the last slot, so the index is known before the name is made.
    const std::string name = "__newtimeline" + std::to_string(TimeLine_Number());
    RValue_AssignReal(&result, TimeLine_Add(name.c_str()));
}

void F_TimeLineDelete(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    const int index = Arg_GetInt32(argc, args, 0);
    if (!TimeLine_Exists(index)) {
        Runtime_Error("Trying to delete non-existing timeline.");
        // The result is set to 0 after the error too, so the caller gets a defined value if the
        // error call returns.
        RValue_AssignReal(&result, 0);
        return;
    }
    RValue_AssignReal(&result, TimeLine_Delete(index) ? 1 : 0);
}

void F_TimeLineExists(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_AssignReal(&result, TimeLine_Exists(Arg_GetInt32(argc, args, 0)) ? 1 : 0);
}

void F_TimeLineGetName(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    const int index = Arg_GetInt32(argc, args, 0);
    // An unknown index and a time line without a name both end up as "<undefined>", so this text
    // does not tell the two apart.
    const char* name = TimeLine_Exists(index) ? TimeLine_Name(index) : nullptr;
    RValue_AssignString(&result, name ? name : "<undefined>");
}

void F_TimeLineClear(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    // The result is left untouched here and in the moment-editing built-ins.
    if (CTimeLine* t = Arg_TimeLine(argc, args)) t->Clear();
}

void F_TimeLineMomentClear(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (CTimeLine* t = Arg_TimeLine(argc, args)) t->RemoveMoment(Arg_GetInt32(argc, args, 1));
}

void F_TimeLineMomentAddScript(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    CTimeLine* t = Arg_TimeLine(argc, args);
    if (!t) return;
    const int32_t step = Arg_GetInt32(argc, args, 1);
    int32_t script = -1;
    // The script may be a callable value, which is turned into its function index, or a plain
    // number. The count is tested first so that args[2] is not read when it was not passed.
    if (argc > 2 && JS_IsCallable(&args[2])) script = ScriptRef_GetFunctionIndex(RValue_GetObject(&args[2]));
    else script = Arg_GetInt32(argc, args, 2);
    // A moment holds one script: a second script at the same step replaces the first.
    if (t->FindMoment(step) < 0) t->AddMoment(step, script);
    else t->SetMomentScript(step, script);
}

// The arguments are ignored and no time line changes; a console line is the only effect.
void F_TimeLineMomentAdd(RValue&, CInstance*, CInstance*, int, RValue*)
{
    DebugConsole.Output("timeline_moment_add :: deprecated function\n");
}

void F_TimeLineSize(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    const CTimeLine* t = Arg_TimeLine(argc, args);
    // -1 marks an unknown time line, which keeps it apart from an existing one with no moments,
    // which gives 0.
    RValue_AssignReal(&result, t ? t->Count() : -1);
}

void F_TimeLineMaxMoment(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    const CTimeLine* t = Arg_TimeLine(argc, args);
    // The last moment's time is taken without a search, so it is the largest only while moments
    // are kept in ascending order of step. An empty time line gives 0, the same as one whose last
    // moment is at step 0; timeline_size tells them apart.
    RValue_AssignReal(&result, !t ? -1 : t->Count() > 0 ? t->GetMomentTime(t->Count() - 1) : 0);
}

}  // namespace

// Each count covers the highest argument its function reads: timeline_moment_add_script reads
// args[2] and is entered with 3.
void Function_TimeLine_Register()
{
    Function_Add("timeline_add", F_TimeLineAdd, 0);
    Function_Add("timeline_delete", F_TimeLineDelete, 1);
    Function_Add("timeline_exists", F_TimeLineExists, 1);
    Function_Add("timeline_get_name", F_TimeLineGetName, 1);
    Function_Add("timeline_clear", F_TimeLineClear, 1);
    Function_Add("timeline_moment_clear", F_TimeLineMomentClear, 2);
    Function_Add("timeline_moment_add_script", F_TimeLineMomentAddScript, 3);
    Function_Add("timeline_moment_add", F_TimeLineMomentAdd, 3);
    Function_Add("timeline_size", F_TimeLineSize, 1);
    Function_Add("timeline_max_moment", F_TimeLineMaxMoment, 1);
}
