/*
 * Lets command tests build values and run a built-in by name. SetUp sends runtime errors and
 * console output into static buffers, which a test reads after Call, and TearDown restores the
 * error hook and removes the console callback. The buffers are static because callbacks without
 * captures cannot reach the fixture object.
 */
#include "commands_fixture.h"

#include "Files/Code/Array.h"
#include "Platform/Console.h"

Val BoolVal(bool b) {
    Val x;
    RValue_FromBool(&x.v, b);
    return x;
}

Val ArrayOfReals(std::initializer_list<double> items) {
    Val x;
    RefDynamicArrayOfRValue* a = RValue_AssignNewArray(&x.v, (int)items.size());
    int i = 0;
    for (double d : items) {
        RValue_FromReal(&a->m_items[i++], d);
    }
    return x;
}

std::vector<std::string>& CommandsTest::Errors() {
    static std::vector<std::string> errors;
    return errors;
}

std::string& CommandsTest::Console() {
    static std::string text;
    return text;
}

void CommandsTest::SetUp() {
    Errors().clear();
    Console().clear();
    m_savedHook = g_pRuntimeErrorHook;
    g_pRuntimeErrorHook = [](const char* m) { Errors().push_back(m ? m : ""); };
    g_ErrorThrowMode = false;
    g_ErrorHeadless = true;
    Console_SetOutputCallback([](const char* t) { Console() += t ? t : ""; });
}

void CommandsTest::TearDown() {
    g_pRuntimeErrorHook = m_savedHook;
    Console_SetOutputCallback(nullptr);
}

Val CommandsTest::Call(const char* name, std::vector<Val> args) {
    int id = -1;
    Val result;
    // Script ids are refused as well as unknown names. The failure is recorded without stopping
    // the test, and the caller gets a default value.
    if (!Function_Find(name, &id) || id < 0 || id >= FUNCTION_ID_SCRIPT_BASE) {
        ADD_FAILURE() << "built-in not registered: " << name;
        return result;
    }
    // Built-ins take one contiguous RValue array. The args vector stays alive until the call has
    // returned.
    std::vector<RValue> raw(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
        raw[i] = args[i].v;
    }
    Function_Entry(id)->function(result.v, nullptr, nullptr, (int)raw.size(), raw.data());
    return result;
}
