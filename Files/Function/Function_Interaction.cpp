// The interaction built-ins: dialogs (modal and asynchronous, show_error), file dialogs, and the
// keyboard and mouse built-ins over the input state.
#include "Files/Function/Function_Interaction.h"

#include <string>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Support.h"
#include "Files/Code/RValue.h"
#include "Files/Debug/InputQuery.h"
#include "Files/Function/Function_Internal.h"
#include "Files/Run/GameData.h"
#include "Files/Run/Run_Input.h"
#include "Platform/Console.h"

namespace {

const char* Caption() { return Common_GetMessageCaption(); }

// ---- modal dialogs ----

void F_ShowMessage(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    (void)result;
    Common_ShowMessage(Arg_GetString(argc, args, 0));
    IO_Clear();
}

void F_ShowQuestion(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    const bool yes = Question_Modal(Caption(), Arg_GetString(argc, args, 0));
    RValue_AssignBool(&result, yes);
    IO_Clear();
}

void F_GetString(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    const std::string prompt = Arg_GetString(argc, args, 0);
    const std::string def = Arg_GetString(argc, args, 1);
    std::string answer;
    InputQuery_Modal(Caption(), prompt.c_str(), def.c_str(), &answer);
    Builtins_SetString(result, answer);
    IO_Clear();
}

void F_GetInteger(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    const std::string prompt = Arg_GetString(argc, args, 0);
    const std::string def = Arg_GetString(argc, args, 1);
    std::string answer;
    // Cancelled: the result is left as it was.
    if (InputQuery_Modal(Caption(), prompt.c_str(), def.c_str(), &answer))
        RValue_AssignReal(&result, Dialog_ParseNumber(answer.c_str()));
    IO_Clear();
}

// ---- asynchronous dialogs ----

void F_ShowMessageAsync(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_AssignReal(&result, DialogRequest_Message(Caption(), Arg_GetString(argc, args, 0)));
    IO_Clear();
}

void F_ShowQuestionAsync(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_AssignReal(&result, DialogRequest_Question(Caption(), Arg_GetString(argc, args, 0)));
    IO_Clear();
}

void F_GetStringAsync(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    const std::string prompt = Arg_GetString(argc, args, 0);
    const std::string def = Arg_GetString(argc, args, 1);
    RValue_AssignReal(&result, DialogRequest_Input(Caption(), prompt.c_str(), def.c_str()));
}

void F_GetLoginAsync(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    const std::string user = Arg_GetString(argc, args, 0);
    const std::string password = Arg_GetString(argc, args, 1);
    RValue_AssignReal(&result, DialogRequest_Login(user.c_str(), password.c_str()));
}

void F_ShowError(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    // The abort flag changes nothing: outside a try block the error ends the game.
    const std::string message = Arg_GetString(argc, args, 0);
    Runtime_Error("%s", message.c_str());
}

void F_ShowInfo(RValue&, CInstance*, CInstance*, int, RValue*)
{
    DebugConsole_Printf("show_info(str) not supported\n");
    IO_Clear();
}

}  // namespace

void Function_Interaction_Register()
{
    // Every dialog and message box takes its title from this caption until the window's
    // caption is set.
    const std::string& name = g_GameHeader.displayName;
    Common_SetMessageCaption(name.empty() ? "Made with Kestrune" : name.c_str());

    Function_Add("show_message", F_ShowMessage, 1, false);
    Function_Add("show_question", F_ShowQuestion, 1, false);
    Function_Add("get_string", F_GetString, 2, false);
    Function_Add("get_integer", F_GetInteger, 2, false);
    Function_Add("show_message_async", F_ShowMessageAsync, 1, false);
    Function_Add("show_question_async", F_ShowQuestionAsync, 1, false);
    Function_Add("get_string_async", F_GetStringAsync, 2, false);
    Function_Add("get_integer_async", F_GetStringAsync, 2, false);
    Function_Add("get_login_async", F_GetLoginAsync, 2, false);
    Function_Add("show_error", F_ShowError, 2, false);
    Function_Add("show_info", F_ShowInfo, 0, false);
}
