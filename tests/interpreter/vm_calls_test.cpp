// Interpreter calls, returns, with-blocks and try/catch: built-ins and scripts by id, function
// values, the shape of the stack around calls and returns, with over instances and structs,
// and exceptions caught across frames and through built-ins.
#include <functional>
#include <tuple>

#include "Files/Code/Code_Object.h"
#include "Files/Code/VM_Internal.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Platform/MemoryManager.h"
#include "tests/interpreter/vm_fixture.h"

using namespace vm_test;

namespace {

int BuiltinId(const char* name)
{
    int id = -1;
    Function_Find(name, &id);
    return id;
}

TEST_F(VMTest, BuiltinCallsReplaceTheirArgumentsWithOneResult)
{
    // Before the call a marker sits below; after a 3-argument call exactly one value replaces
    // the three, so the marker is the second entry.
    VMAssembler a("three");
    a.PushD(100).Conv(VMT_DOUBLE, VMT_VAR);  // marker
    a.PushD(3).Conv(VMT_DOUBLE, VMT_VAR).PushD(2).Conv(VMT_DOUBLE, VMT_VAR).PushD(1).Conv(VMT_DOUBLE, VMT_VAR);
    a.Call("test_sum", 3);
    a.Op(VMOP_SUB, VMT_VAR, VMT_VAR).Ret();  // marker - result
    EXPECT_EQ(Real(Run(a)), 94.0);
    EXPECT_EQ(g_lastArgc, 3);

    VMAssembler b("none");
    b.PushD(5).Conv(VMT_DOUBLE, VMT_VAR).Call("test_nothing", 0).Popz().Ret();
    EXPECT_EQ(Real(Run(b)), 5.0);
    EXPECT_EQ(g_lastArgc, 0);

    VMAssembler c("undefined result");
    c.Call("test_nothing", 0).Ret();
    RValue r = Run(c);
    EXPECT_EQ(RValue_Kind(&r), VALUE_UNDEFINED);
}

TEST_F(VMTest, ScriptCallsReturnOneValueWhereTheArgumentsWere)
{
    // script 0: argument0 - argument1; the caller keeps a marker below the arguments.
    VMAssembler f("sub2");
    f.PushArg(0).PushArg(1).Op(VMOP_SUB, VMT_VAR, VMT_VAR).Ret();
    int code = f.LinkInProcess(0, 2);
    Script_Add("sub2", code);
    VMAssembler a("caller");
    a.PushD(1000).Conv(VMT_DOUBLE, VMT_VAR);
    a.PushD(3).Conv(VMT_DOUBLE, VMT_VAR).PushD(10).Conv(VMT_DOUBLE, VMT_VAR).CallId(100000, 2);  // 10 - 3
    a.Op(VMOP_ADD, VMT_VAR, VMT_VAR).Ret();
    EXPECT_EQ(Real(Run(a)), 1007.0);
}

ZKObjectBase* g_seenPrototype = nullptr;
// Records the prototype its self has while it runs.
void F_TestPrototype(RValue& result, CInstance* self, CInstance*, int, RValue*)
{
    g_seenPrototype = self ? reinterpret_cast<ZKObjectBase*>(self)->m_prototype : nullptr;
    RValue_FromReal(&result, 1);
}

TEST_F(VMTest, ConstructorStyleCallsGiveSelfItsPrototypeBackOnEveryReturn)
{
    // A constructor-style script (flags bit 31) runs with its function's prototype on self; every
    // return from it gives self its own prototype back, the returns of later calls from a call
    // site that has run before (which a plain callee enters directly) included.
    Function_Add("test_prototype", F_TestPrototype, 0);
    VMAssembler make("make");
    make.Call("test_prototype", 0).Ret();
    const int code = make.LinkInProcess(0, 0, 0x80000000u);
    Script_Get(Script_Add("make", code))->m_code = VM_NewCode(code);  // the prototype is its code's
    VMAssembler a("caller");
    const int top = a.Label(), end = a.Label();
    a.PushD(0).Pop(-7, "k", VMT_DOUBLE);
    a.Bind(top).PushV(-7, "k").PushD(3).Set(1, VMT_DOUBLE, VMT_VAR).Bf(end);
    a.CallId(100000, 0).Popz();
    a.PushV(-7, "k").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-7, "k").B(top);
    a.Bind(end).PushV(-7, "k").Ret();
    ZKObjectBase* const original = m_self->m_prototype;
    g_seenPrototype = original;
    EXPECT_EQ(Real(Run(a, 1)), 3.0);
    EXPECT_NE(g_seenPrototype, original);  // the callee ran under its function's prototype
    EXPECT_EQ(m_self->m_prototype, original);
}

TEST_F(VMTest, MissingArgumentsAreUndefinedAndFallingOffTheEndReturnsZero)
{
    VMAssembler f("args");
    int isUndef = f.Label();
    f.PushArg(1).Break(-10).Bt(isUndef).Popz().PushD(1).Conv(VMT_DOUBLE, VMT_VAR).Ret();
    f.Bind(isUndef).Popz().PushD(2).Conv(VMT_DOUBLE, VMT_VAR).Ret();
    Script_Add("args", f.LinkInProcess(0, 2));
    VMAssembler g("falls off");
    g.PushD(5).Popz(VMT_DOUBLE);
    Script_Add("falls", g.LinkInProcess(0, 0));
    VMAssembler a("caller");
    a.PushD(9).Conv(VMT_DOUBLE, VMT_VAR).CallId(100000, 1);  // one of two arguments
    a.CallId(100001, 0).Op(VMOP_ADD, VMT_VAR, VMT_VAR).Ret();
    EXPECT_EQ(Real(Run(a)), 2.0);
}

TEST_F(VMTest, CalleeWritesToItsArgumentsReachTheCaller)
{
    // argument[0] = 42: the argument-array variable under the argument scope (-15).
    if (BuiltinVar_Count == 0) BuiltinVar_Init();
    const uint32_t argumentSlot = static_cast<uint32_t>(BuiltinVar_Find("argument"));
    VMAssembler b("writes");
    b.PushD(42).Conv(VMT_DOUBLE, VMT_VAR).PushI(0).Raw(VM_Word(VMOP_POP, VMT_VAR, VMT_VAR, static_cast<uint16_t>(-15)))
        .Raw(VMREF_CODE_IN_WORD | argumentSlot);
    int idx = b.LinkInProcess(0, 1);
    RValue arg = RealValue(1), r;
    RValue_SetUndefined(&r);
    VM_Run(idx, nullptr, nullptr, &r, 1, &arg);
    EXPECT_EQ(RValue_GetReal(&arg), 42.0);
}

TEST_F(VMTest, AConstructorStyleScriptLendsItsPrototypeToSelfWhileItRuns)
{
    // Bit 31 of the script's code index marks it constructor-style: while a call of it runs,
    // self's prototype is the function's prototype object (its statics), so self reads the
    // static it set; the caller's self has its own prototype back afterwards.
    VMAssembler ctor("ksl_Script_zk_ctor");
    ctor.PushD(5).Pop(-16, "zk_static", VMT_DOUBLE).PushV(-1, "zk_static").Ret();
    const int code = ctor.LinkInProcess(0, 0);
    const int script = Script_Add("zk_ctor", code | static_cast<int32_t>(0x80000000u));
    VM_AttachAll();
    VMAssembler caller("caller");
    caller.CallId(100000 + script, 0).Ret();
    EXPECT_EQ(Real(Run(caller)), 5.0);
    EXPECT_EQ(m_self->m_prototype, nullptr);
}

namespace {
// What a struct without a prototype reads as "zk_only_static"; -1 when the read finds nothing.
double PlainRead()
{
    ZKObjectBase* plain = ZKObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    RValue out;
    RValue_SetUnset(&out);
    const bool found = Variable_GetValue(plain, Variable_FindOrAddSlot("zk_only_static"), static_cast<int32_t>(0x80000000),
                                         &out, false, false);
    const double read = found ? RValue_GetReal(&out) : -1;
    RValue_Free(&out);
    return read;
}
void F_TestPlainRead(RValue& result, CInstance*, CInstance*, int, RValue*) { RValue_FromReal(&result, PlainRead()); }
}  // namespace

// A struct without a prototype reads a variable it lacks from the statics of the function that
// is running; with no function running, the read finds nothing.
TEST_F(VMTest, APrototypelessStructReadsTheRunningFunctionsStatics)
{
    Function_Add("test_plain_read", F_TestPlainRead, 0);
    VMAssembler a("static reader");
    a.PushD(5).Pop(-16, "zk_only_static", VMT_DOUBLE).Call("test_plain_read", 0).Ret();
    EXPECT_EQ(Real(Run(a)), 5.0);
    EXPECT_EQ(PlainRead(), -1.0);
}

TEST_F(VMTest, RecursiveFibonacci)
{
    VMAssembler f("fib");
    int small = f.Label();
    f.PushArg(0).PushD(2).Set(1, VMT_DOUBLE, VMT_VAR).Bt(small);
    f.PushArg(0).PushD(1).Op(VMOP_SUB, VMT_DOUBLE, VMT_VAR).CallId(100000, 1);
    f.PushArg(0).PushD(2).Op(VMOP_SUB, VMT_DOUBLE, VMT_VAR).CallId(100000, 1);
    f.Op(VMOP_ADD, VMT_VAR, VMT_VAR).Ret();
    f.Bind(small).PushArg(0).Ret();
    int code = f.LinkInProcess(0, 1);
    Script_Add("fib", code);
    RValue arg = RealValue(20), r;
    RValue_SetUndefined(&r);
    VM_Run(code, nullptr, nullptr, &r, 1, &arg);
    EXPECT_EQ(RValue_GetReal(&r), 6765.0);
}

TEST_F(VMTest, CallsIntoTheRunningCodeAndIntoOtherCodeReturnEachToItsCaller)
{
    // down(n) = n < 1 ? 0 : twice(n) + down(n - 1): every return from twice (a block laid out
    // otherwise) goes back into down, every return from down into down or the caller.
    // even(n) = n < 1 ? 1 : odd(n - 1), odd(n) = n < 1 ? 0 : even(n - 1): calls and returns
    // that always change code.
    VMAssembler down("down");
    const int zero = down.Label();
    down.PushArg(0).PushD(1).Set(1, VMT_DOUBLE, VMT_VAR).Bt(zero);
    down.PushArg(0).CallId(100001, 1);
    down.PushArg(0).PushD(1).Op(VMOP_SUB, VMT_DOUBLE, VMT_VAR).CallId(100000, 1);
    down.Op(VMOP_ADD, VMT_VAR, VMT_VAR).Ret();
    down.Bind(zero).PushD(0).Conv(VMT_DOUBLE, VMT_VAR).Ret();
    ASSERT_EQ(Script_Add("down", down.LinkInProcess(0, 1)), 0);
    VMAssembler twice("twice");
    for (int i = 0; i < 5; ++i) twice.PushD(i).Popz(VMT_DOUBLE);
    twice.PushArg(0).PushArg(0).Op(VMOP_ADD, VMT_VAR, VMT_VAR).Ret();
    ASSERT_EQ(Script_Add("twice", twice.LinkInProcess(0, 1)), 1);
    for (const auto& [name, own, other, base] : {std::tuple{"even", 2, 3, 1.0}, std::tuple{"odd", 3, 2, 0.0}}) {
        VMAssembler f(name);
        const int end = f.Label();
        if (own == 3) f.PushD(7).Popz(VMT_DOUBLE);  // odd's block is laid out otherwise
        f.PushArg(0).PushD(1).Set(1, VMT_DOUBLE, VMT_VAR).Bt(end);
        f.PushArg(0).PushD(1).Op(VMOP_SUB, VMT_DOUBLE, VMT_VAR).CallId(100000 + other, 1).Ret();
        f.Bind(end).PushD(base).Conv(VMT_DOUBLE, VMT_VAR).Ret();
        ASSERT_EQ(Script_Add(name, f.LinkInProcess(0, 1)), own);
    }
    struct Case {
        int script;
        double n, expected;
    };
    const Case cases[] = {{0, 10, 110}, {0, 1, 2}, {0, 0, 0}, {2, 10, 1}, {2, 7, 0}, {3, 7, 1}};
    for (int round = 0; round < 2; ++round) {  // the second round through call sites that have run
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "script " << c.script << " of " << c.n << ", round " << round);
            VMAssembler a("caller");
            a.PushD(c.n).Conv(VMT_DOUBLE, VMT_VAR).CallId(100000 + c.script, 1).Ret();
            EXPECT_EQ(Real(Run(a)), c.expected);
        }
    }
}

TEST_F(VMTest, CallThroughFunctionValues)
{
    // A number callee naming a built-in; then a method object over a bytecode script with a
    // struct as self.
    VMAssembler a("callv id");
    a.PushD(4).Conv(VMT_DOUBLE, VMT_VAR).PushD(5).Conv(VMT_DOUBLE, VMT_VAR);  // arguments
    a.PushE(-1).Conv(VMT_INT, VMT_VAR);                                          // self
    a.PushD(BuiltinId("test_sum")).Conv(VMT_DOUBLE, VMT_VAR).CallV(2).Ret();
    EXPECT_EQ(Real(Run(a)), 9.0);

    VMAssembler m("method body");
    m.PushV(-1, "tag").Ret();
    int code = m.LinkInProcess(0, 0);
    int script = Script_Add("method_body", code);
    ZKObjectBase* target = NewStruct();
    target->AddReal("tag", 77);
    CScriptRef* fn = new CScriptRef();
    fn->m_script = Script_Get(script);
    fn->m_script->m_code = VM_NewCode(code);
    GC_AddPermanentRoot(fn);
    ZKObjectBase* holder = NewStruct();
    RValue fnValue;
    fnValue.pObj = fn;
    fnValue.flags = 0;
    fnValue.kind = VALUE_OBJECT;
    holder->AddRValue("fn", &fnValue);
    RValue targetValue;
    targetValue.pObj = target;
    targetValue.flags = 0;
    targetValue.kind = VALUE_OBJECT;
    holder->AddRValue("target", &targetValue);
    VMAssembler b("callv method");
    b.PushV(-1, "target").PushV(-1, "fn").CallV(0).Ret();
    EXPECT_EQ(Real(Run(b, 0, 0, 0, nullptr, holder)), 77.0);
    VMAssembler c("callv invalid");
    c.PushE(-1).Conv(VMT_INT, VMT_VAR).PushS("nope").Conv(VMT_STRING, VMT_VAR).CallV(0).Ret();
    ExpectError(c, "Invalid callv target #2");
}

// A function value the engine calls (Method_Call) runs with locals whose parent is the
// function's captured scope, and with its arguments padded to the function's "length".
TEST_F(VMTest, EngineCallsSeeTheCapturedScopeAndTheDeclaredLength)
{
    const int argumentCount = BuiltinVar_Find("argument_count");
    ASSERT_GE(argumentCount, 0);
    // outer * 10 + argument_count, outer being the enclosing function's argument 2, reached
    // from the locals through their parent (the captured scope) and its variable slots 0 and 1.
    VMAssembler m("scope body");
    m.Raw(VM_Word(VMOP_PUSH, VMT_VAR, 0, static_cast<uint16_t>(-13))).Raw(VMREF_NO_INDEX | VMREF_CODE_IN_WORD | 0x102);
    m.PushD(10).Op(VMOP_MUL, VMT_DOUBLE, VMT_VAR);
    m.PushBuiltin(argumentCount).Op(VMOP_ADD, VMT_VAR, VMT_VAR).Ret();
    const int code = m.LinkInProcess(0, 0);
    const int script = Script_Add("scope_body", code);
    Script_Get(script)->m_code = VM_NewCode(code);
    ZKObjectBase* scope = NewStruct();
    ZKObjectBase* link = NewStruct();
    ZKObjectBase* frame = NewStruct();
    auto objectValue = [](ZKObjectBase* o) {
        RValue v;
        v.pObj = o;
        v.flags = 0;
        v.kind = VALUE_OBJECT;
        return v;
    };
    RValue held = objectValue(link);
    RValue_Assign(scope->GetOrCreateOwnVar(0), &held);
    held = objectValue(frame);
    RValue_Assign(link->GetOrCreateOwnVar(1), &held);
    held = RealValue(4);
    RValue_Assign(frame->GetOrCreateOwnVar(2), &held);
    GC_AddPermanentRoot(scope);
    CScriptRef* fn = new CScriptRef();
    fn->m_script = Script_Get(script);
    fn->m_value.pObj = scope;
    fn->m_value.flags = 0;
    fn->m_value.kind = VALUE_OBJECT;
    fn->AddReal("length", 3);
    GC_AddPermanentRoot(fn);
    RValue callee;
    callee.pObj = fn;
    callee.flags = 0;
    callee.kind = VALUE_OBJECT;
    RValue one;
    RValue_SetUndefined(&one);
    RValue_AssignReal(&one, 1);
    RValue* args[] = {&one};
    RValue result;
    RValue_SetUndefined(&result);
    Method_Call(nullptr, nullptr, result, 1, callee, args);
    EXPECT_EQ(Real(result), 43.0);
    // The caller's argument is its own again, and the scope outlives the call's locals.
    EXPECT_EQ(one.val, 1.0);
    EXPECT_EQ(frame->FindOwnVar(2)->val, 4.0);
    RValue_Free(&result);
    GC_RemovePermanentRoot(fn);
    GC_RemovePermanentRoot(scope);
}

TEST_F(VMTest, BoundArgumentsComeFirstAndTheResultTakesTheCallersSlot)
{
    // body: argument0 * 100 + argument1 * 10 + argument2.
    VMAssembler m("bound body");
    m.PushArg(0).PushD(100).Op(VMOP_MUL, VMT_DOUBLE, VMT_VAR);
    m.PushArg(1).PushD(10).Op(VMOP_MUL, VMT_DOUBLE, VMT_VAR).Op(VMOP_ADD, VMT_VAR, VMT_VAR);
    m.PushArg(2).Op(VMOP_ADD, VMT_VAR, VMT_VAR).Ret();
    int code = m.LinkInProcess(0, 0);
    int script = Script_Add("bound_body", code);
    auto objectValue = [](ZKObjectBase* o) {
        RValue v;
        v.pObj = o;
        v.flags = 0;
        v.kind = VALUE_OBJECT;
        return v;
    };
    ZKObjectBase* holder = NewStruct();
    Script_Get(script)->m_code = VM_NewCode(code);  // one code record for both functions
    auto makeFunction = [&](const char* name, bool boundSelf) {
        CScriptRef* fn = new CScriptRef();
        fn->m_script = Script_Get(script);
        GC_AddPermanentRoot(fn);
        if (boundSelf) fn->m_boundSelf = objectValue(NewStruct());
        RValue list;
        RValue_SetUndefined(&list);
        RValue_AssignReal(Array_GetElementForWrite(&list, 0), 1);
        RValue_AssignReal(Array_GetElementForWrite(&list, 1), 2);
        fn->AddRValue("[[BoundArgs]]", &list);
        RValue_Free(&list);
        RValue v = objectValue(fn);
        holder->AddRValue(name, &v);
    };
    makeFunction("bound", true);
    makeFunction("unbound", false);  // no bound self: the list is not used
    struct Case {
        const char* function;
        std::vector<double> given;
        double expected;
    };
    const Case cases[] = {
        {"bound", {3}, 123},
        {"bound", {3, 4}, 123},
        {"unbound", {3, 4, 5}, 345},
    };
    for (const Case& c : cases) {
        VMAssembler b("callv bound");
        b.PushD(1000).Conv(VMT_DOUBLE, VMT_VAR);  // marker below the call
        for (size_t i = c.given.size(); i-- > 0;) b.PushD(c.given[i]).Conv(VMT_DOUBLE, VMT_VAR);
        b.PushE(-1).Conv(VMT_INT, VMT_VAR).PushV(-1, c.function).CallV(static_cast<int>(c.given.size()));
        b.Op(VMOP_SUB, VMT_VAR, VMT_VAR).Ret();  // marker - result: the one result sits on the marker
        EXPECT_EQ(Real(Run(b, 0, 0, 0, nullptr, holder)), 1000.0 - c.expected) << c.function << " " << c.given.size();
    }
}

// try { body } catch (e) { return e } return "none"
void EmitTry(VMAssembler& a, const std::function<void(VMAssembler&)>& body)
{
    int handler = a.Label(), end = a.Label();
    a.PushI(-1).Conv(VMT_INT, VMT_VAR).PushOffset(handler).Conv(VMT_INT, VMT_VAR).Call("@@try_hook@@", 2).Popz();
    body(a);
    a.Call("@@try_unhook@@", 0).Popz().B(end);
    a.Bind(handler).Call("@@try_unhook@@", 0).Popz().Call("@@finish_catch@@", 0).Popz().Ret();
    a.Bind(end).PushS("none").Conv(VMT_STRING, VMT_VAR).Ret();
}

std::string MessageOf(const RValue& v)
{
    ZKObjectBase* o = RValue_GetObject(&v);
    if (!o) return RValue_GetStringText(&v) ? RValue_GetStringText(&v) : "";
    RValue* m = ZKObjectBase_FindVarByName(o, "message");
    return m && RValue_GetStringText(m) ? RValue_GetStringText(m) : "";
}

TEST_F(VMTest, TryCatchesErrorsAcrossFramesAndBuiltins)
{
    // script 0 throws a runtime error two frames down (script 1 calls script 0).
    VMAssembler thrower("thrower");
    thrower.PushD(1).Conv(VMT_DOUBLE, VMT_VAR).PushD(0).Conv(VMT_DOUBLE, VMT_VAR).Call("test_fail", 0).Ret();
    int thrownCode = thrower.LinkInProcess(0, 0);
    Script_Add("thrower", thrownCode);
    Script_Get(0)->m_code = VM_NewCode(thrownCode);  // runnable from native code too
    VMAssembler middle("middle");
    middle.PushD(3).Conv(VMT_DOUBLE, VMT_VAR).CallId(100000, 0).Op(VMOP_ADD, VMT_VAR, VMT_VAR).Ret();
    Script_Add("middle", middle.LinkInProcess(0, 0));

    struct Case { const char* name; std::function<void(VMAssembler&)> body; const char* message; } cases[] = {
        {"built-in error in the same frame", [](VMAssembler& a) { a.Call("test_fail", 0).Popz(); }, "test_fail: boom"},
        {"error two frames down", [](VMAssembler& a) { a.CallId(100001, 0).Popz(); }, "test_fail: boom"},
        {"through a built-in that runs a script", [](VMAssembler& a) { a.Call("test_run_script", 0).Popz(); }, "test_fail: boom"},
        {"thrown value", [](VMAssembler& a) { a.PushS("thrown!").Conv(VMT_STRING, VMT_VAR).Call("@@throw@@", 1).Popz(); }, "thrown!"},
        {"interpreter fatal error", [](VMAssembler& a) { a.PushI(1).PushI(0).Op(VMOP_DIV, VMT_INT, VMT_INT).Popz(VMT_INT); }, "DoDiv :: Divide by zero"},
        {"a built-in's request too large for any container", [](VMAssembler& a) { a.Call("test_alloc_fail", 0).Popz(); },
         "Memory allocation failed: cannot create std::vector larger than max_size()"},
        {"a built-in's allocation the system refuses",
         [](VMAssembler& a) { a.PushD(1).Conv(VMT_DOUBLE, VMT_VAR).Call("test_alloc_fail", 1).Popz(); }, "Memory allocation failed"},
    };
    for (auto& c : cases) {
        VMAssembler a(c.name);
        a.PushD(123).Conv(VMT_DOUBLE, VMT_VAR);  // an entry below the try: must survive
        EmitTry(a, c.body);
        RValue r = Run(a);
        EXPECT_NE(MessageOf(r).find(c.message), std::string::npos) << c.name << ": " << MessageOf(r);
        RValue_Free(&r);
        EXPECT_EQ(g_pVMCurrent, nullptr);
    }
    // Without a try the error leaves as the native exception.
    VMAssembler plain("no try");
    plain.CallId(100001, 0).Ret();
    EXPECT_THROW(Run(plain), ZKKSLException);
}

// A script that returns from inside its try block (the record still hooked) gives the record
// back with its frame, however the return is made: the caller's run of thousands of such calls
// holds no more memory afterwards than before.
TEST_F(VMTest, AReturnFromInsideATryGivesTheTryRecordBack)
{
    if (MemoryManager_ThreadAllocationCount() < 0) GTEST_SKIP() << "the system allocator keeps no usage figures";
    VMAssembler returner("returner");
    const int handler = returner.Label();
    returner.PushI(-1).Conv(VMT_INT, VMT_VAR).PushOffset(handler).Conv(VMT_INT, VMT_VAR).Call("@@try_hook@@", 2).Popz();
    returner.PushD(5).Conv(VMT_DOUBLE, VMT_VAR).Ret();  // still inside the try
    returner.Bind(handler).Call("@@try_unhook@@", 0).Popz().Call("@@finish_catch@@", 0).Popz().Ret();
    const int script = Script_Add("returner", returner.LinkInProcess(0, 0));
    // k = 0; s = 0; while (k < 4000) { s = s + returner(); k = k + 1 } return s
    constexpr int kCalls = 4000;
    VMAssembler a("calls");
    const int top = a.Label(), end = a.Label();
    a.PushD(0).Pop(-7, "k", VMT_DOUBLE).PushD(0).Pop(-7, "s", VMT_DOUBLE);
    a.Bind(top).PushV(-7, "k").PushD(kCalls).Set(1, VMT_DOUBLE, VMT_VAR).Bf(end);
    a.PushV(-7, "s").CallId(100000 + script, 0).Op(VMOP_ADD, VMT_VAR, VMT_VAR).Pop(-7, "s");
    a.PushV(-7, "k").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-7, "k").B(top);
    a.Bind(end).PushV(-7, "s").Ret();
    const int code = a.LinkInProcess(2, 0);
    auto usedAfterRun = [&] {
        RValue r;
        RValue_SetUndefined(&r);
        VM_Run(code, nullptr, nullptr, &r);
        EXPECT_EQ(Real(r), 5.0 * kCalls);
        int64_t used = 0, freeBytes = 0, peak = 0;
        MemoryManager_GetMemoryUsage(&used, &freeBytes, &peak);
        return used;
    };
    const int64_t before = usedAfterRun();  // the first run fills the pools
    const int64_t after = usedAfterRun();
    EXPECT_LT(after - before, static_cast<int64_t>(kCalls * sizeof(VMTry) / 4));
}

// A failed variable access names what failed: the instance code, the variable and the index
// it was read or written with; an unset target or container is a reference error.
namespace {
void F_TestUnset(RValue& result, CInstance*, CInstance*, int, RValue*) { RValue_SetUnset(&result); }
}  // namespace

TEST_F(VMTest, FailedVariableAccessNamesWhatFailed)
{
    Function_Add("test_unset", F_TestUnset, 0);
    struct Case {
        const char* name;
        std::function<void(VMAssembler&)> body;
        const char* exceptionName;  // ReferenceError, or null for a reported error
        std::string text;           // the exact message (with the slot of the variable)
    };
    const std::string x = std::to_string(Variable_FindOrAddSlot("zk_member"));
    const Case cases[] = {
        {"a member of an unset value",
         [](VMAssembler& a) { a.Call("test_unset", 0).PushV(-9, "zk_member").Popz(); }, "ReferenceError",
         "Variable <undefined>.zk_member(" + x + ", -2147483648) cannot be resolved."},
        {"a key of an unset container",
         [](VMAssembler& a) { a.PushS("k").Conv(VMT_STRING, VMT_VAR).Call("test_unset", 0).PushV(-10, "zk_member").Popz(); },
         "ReferenceError", "Variable <undefined>.<key>(-10, -1) cannot be resolved."},
        {"a member of a number that names no instance",
         [](VMAssembler& a) { a.PushI(7).Conv(VMT_INT, VMT_VAR).PushV(-9, "zk_member").Popz(); }, nullptr,
         "Unable to find instance for object index 7"},
        {"an element of a local written below zero by the direct store",
         [](VMAssembler& a) {
             a.PushD(5).Conv(VMT_DOUBLE, VMT_VAR).PushI(-1).Pop(-7, "zk_member", VMT_VAR, VMREF_CODE_IN_WORD).PushD(0).Popz(VMT_DOUBLE);
         },
         nullptr, "Pop :: Execution Error - Variable Index [-1] out of range [0] - -7.zk_member(" + x + ",-1)"},
        {"an element of self written below zero",
         [](VMAssembler& a) {
             a.PushD(5).Conv(VMT_DOUBLE, VMT_VAR).PushI(-3).Pop(-1, "zk_member", VMT_VAR, VMREF_CODE_IN_WORD).PushD(0).Popz(VMT_DOUBLE);
         },
         nullptr, "Pop :: Execution Error - Variable Index [-3] out of range [0] - -1.zk_member(" + x + ",-3)"},
    };
    for (const Case& c : cases) {
        VMAssembler a(c.name);
        EmitTry(a, c.body);
        RValue r = Run(a);
        ZKObjectBase* e = RValue_GetObject(&r);
        RValue* name = e ? ZKObjectBase_FindVarByName(e, "name") : nullptr;
        if (c.exceptionName) {
            ASSERT_NE(name, nullptr) << c.name;
            EXPECT_STREQ(RValue_GetStringText(name), c.exceptionName) << c.name;
            // An error object as scripts make them: class "Error", the error prototype, a callstack.
            EXPECT_STREQ(e->m_className, "Error") << c.name;
            EXPECT_EQ(e->m_prototype, JS_ErrorPrototype()) << c.name;
            EXPECT_NE(ZKObjectBase_FindVarByName(e, "callstack"), nullptr) << c.name;
        }
        EXPECT_EQ(MessageOf(r), c.text) << c.name;
        RValue_Free(&r);
    }
}

TEST_F(VMTest, TryOffsetsOutsideTheCodeAreRejected)
{
    VMAssembler a("bad try");
    a.PushI(-1).Conv(VMT_INT, VMT_VAR).PushI(4000).Conv(VMT_INT, VMT_VAR).Call("@@try_hook@@", 2).Popz();
    a.PushD(1).Conv(VMT_DOUBLE, VMT_VAR).Ret();
    ExpectError(a, "@@try_hook@@: offset 4000 is no instruction of bad try");
}

TEST_F(VMTest, NoErrorMeansTheBodyCompletes)
{
    VMAssembler a("clean");
    EmitTry(a, [](VMAssembler& b) { b.PushD(1).Popz(VMT_DOUBLE); });
    RValue r = Run(a);
    EXPECT_EQ(Text(r), "none");
    RValue_Free(&r);
}

class VMWithTest : public VMTest {
protected:
    void SetUp() override
    {
        VMTest::SetUp();
        Object_Init();
        Object_Add(0, "obj_a");
        Object_Add(1, "obj_b");
        g_RunRoom = new CRoom();
    }
    CInstance* AddInstance(int objectIndex, int id, double tag)
    {
        CInstance* i = new CInstance(0, 0, id, objectIndex);
        i->AddReal("tag", tag);
        g_RunRoom->active.push_back(i);
        return i;
    }
    // global.acc = 0; with (target) { global.acc = global.acc * 10 + tag }; return global.acc
    double VisitOrder(int target)
    {
        VMAssembler a("with");
        int body = a.Label(), done = a.Label();
        a.PushD(0).Pop(-5, "acc", VMT_DOUBLE);
        a.PushI(target).PushEnv(done);
        a.Bind(body).PushV(-5, "acc").PushD(10).Op(VMOP_MUL, VMT_DOUBLE, VMT_VAR).PushV(-1, "tag").Op(VMOP_ADD, VMT_VAR, VMT_VAR);
        a.Pop(-5, "acc");
        a.Bind(done).PopEnv(body);
        a.PushV(-5, "acc").Ret();
        return Real(Run(a));
    }
};

// held; with (target or object 0) { held + thrower() }; 0
void ThrowInsideWith(VMAssembler& a, bool overStruct)
{
    int body = a.Label(), done = a.Label();
    a.PushGlobal("held");
    if (overStruct) a.PushV(-1, "target").PushEnv(done, true);
    else a.PushI(0).PushEnv(done);
    a.Bind(body).PushGlobal("held").CallId(100000, 0).Op(VMOP_ADD, VMT_VAR, VMT_VAR).Popz();
    a.Bind(done).PopEnv(body).PushD(0).Conv(VMT_DOUBLE, VMT_VAR);
}

TEST_F(VMWithTest, AnExceptionReleasesTheEntriesOfTheFramesItLeaves)
{
    // A string held by a global is pushed (one reference per copy) by every frame an exception
    // passes: by the caller inside its try, by the script that throws, and with a string and a
    // real entry around them, also inside with-blocks. Caught five times in a loop, the string
    // must be left with the global's reference only, and an entry pushed before the try must
    // survive. (The list of a with over three instances is given back too: the sanitizer build
    // reports it otherwise.)
    ZKObjectBase* s = NewStruct();
    RValue sv;
    sv.pObj = s;
    sv.flags = 0;
    sv.kind = VALUE_OBJECT;
    m_self->AddRValue("target", &sv);
    AddInstance(0, 100001, 1);
    AddInstance(0, 100002, 2);
    AddInstance(0, 100003, 3);
    RValue text;
    RValue_SetUndefined(&text);
    RValue_AssignString(&text, "held");
    int slot = Variable_FindOrAddSlot("held");
    RValue_Assign(g_pGlobalObject->GetOrCreateOwnVar(slot), &text);
    RValue_Free(&text);
    RefString* held = g_pGlobalObject->FindOwnVar(slot)->pRefString;
    ASSERT_NE(held, nullptr);
    const int32_t references = held->m_refCount;

    VMAssembler thrower("thrower");  // held; "tmp"; 2.5; test_fail()
    thrower.PushGlobal("held").PushS("tmp").PushD(2.5).Call("test_fail", 0).Ret();
    int code = thrower.LinkInProcess(0, 0);
    Script_Add("thrower", code);
    Script_Get(0)->m_code = VM_NewCode(code);  // runnable from native code too
    VMAssembler middle("middle");  // held + thrower()
    middle.PushGlobal("held").CallId(100000, 0).Op(VMOP_ADD, VMT_VAR, VMT_VAR).Ret();
    Script_Add("middle", middle.LinkInProcess(0, 0));

    struct Case {
        const char* name;
        std::function<void(VMAssembler&)> body;  // pushes held, then raises through a call
    } cases[] = {
        {"in the same frame", [](VMAssembler& a) { a.PushGlobal("held").Call("test_fail", 0); }},
        {"one frame down", [](VMAssembler& a) { a.PushGlobal("held").CallId(100000, 0); }},
        {"two frames down", [](VMAssembler& a) { a.PushGlobal("held").CallId(100001, 0); }},
        {"through a built-in that runs a script", [](VMAssembler& a) { a.PushGlobal("held").Call("test_run_script", 0); }},
        {"inside a with over a struct", [](VMAssembler& a) { ThrowInsideWith(a, true); }},
        {"inside a with over three instances", [](VMAssembler& a) { ThrowInsideWith(a, false); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // before = 7; k = 0; while (k < 5) { try { body } catch { } k = k + 1 } return before
        VMAssembler a(c.name);
        int top = a.Label(), end = a.Label(), handler = a.Label(), next = a.Label();
        a.PushD(7).Conv(VMT_DOUBLE, VMT_VAR).Pop(-7, "before");
        a.PushD(0).Pop(-7, "k", VMT_DOUBLE);
        a.Bind(top).PushV(-7, "k").PushD(5).Set(1, VMT_DOUBLE, VMT_VAR).Bf(end);
        a.PushGlobal("held");  // an entry below the try
        a.PushI(-1).Conv(VMT_INT, VMT_VAR).PushOffset(handler).Conv(VMT_INT, VMT_VAR).Call("@@try_hook@@", 2).Popz();
        c.body(a);
        a.Op(VMOP_ADD, VMT_VAR, VMT_VAR).Popz();
        a.Call("@@try_unhook@@", 0).Popz().B(next);
        a.Bind(handler).Popz().Call("@@try_unhook@@", 0).Popz().Call("@@finish_catch@@", 0).Popz();
        a.Bind(next).Popz();  // the entry below the try
        a.PushV(-7, "k").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-7, "k").B(top);
        a.Bind(end).PushV(-7, "before").Ret();
        EXPECT_EQ(Real(Run(a, 2)), 7.0);
        EXPECT_EQ(held->m_refCount, references);
        EXPECT_EQ(g_pVMCurrent, nullptr);
    }
    // Without a try the exception leaves the run, which releases what its frames held.
    VMAssembler plain("no try");
    plain.PushGlobal("held").CallId(100001, 0).Ret();
    EXPECT_THROW(Run(plain), ZKKSLException);
    EXPECT_EQ(held->m_refCount, references);
}

TEST_F(VMWithTest, WithVisitsInstancesInTheDocumentedOrder)
{
    EXPECT_EQ(VisitOrder(0), 0.0);  // no instances: the block is skipped
    AddInstance(0, 100001, 1);
    EXPECT_EQ(VisitOrder(0), 1.0);
    AddInstance(1, 100002, 7);
    AddInstance(0, 100003, 2);
    // The object's list holds its instances newest first: two are visited in that order, three
    // or more from the last collected back (oldest first).
    EXPECT_EQ(VisitOrder(0), 21.0);
    AddInstance(0, 100004, 3);
    EXPECT_EQ(VisitOrder(0), 123.0);
    EXPECT_EQ(VisitOrder(100002), 7.0);
    EXPECT_EQ(VisitOrder(-3), 3271.0);  // all four, reversed
    EXPECT_EQ(VisitOrder(-4), 0.0);
    EXPECT_EQ(VisitOrder(100099), 0.0);  // a missing instance id
    g_RunRoom->active[1]->m_flags |= INSTANCE_DEACTIVATED;
    EXPECT_EQ(VisitOrder(-3), 321.0);
}

TEST_F(VMWithTest, WithSwapsSelfAndOtherAndRestoresThem)
{
    CInstance* inst = AddInstance(0, 100001, 5);
    VMAssembler a("with other");
    int body = a.Label(), done = a.Label();
    a.PushI(0).PushEnv(done);
    a.Bind(body).PushV(-2, "mark").Pop(-1, "copied");  // other is the caller's self
    a.Bind(done).PopEnv(body);
    a.PushV(-1, "mark").Ret();  // self is back
    m_self->AddReal("mark", 9);
    EXPECT_EQ(Real(Run(a)), 9.0);
    RValue* copied = ZKObjectBase_FindVarByName(inst, "copied");
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(RValue_GetReal(copied), 9.0);
}

TEST_F(VMWithTest, WithOverAStructAndEarlyExit)
{
    ZKObjectBase* s = NewStruct();
    s->AddReal("tag", 4);
    RValue sv;
    sv.pObj = s;
    sv.flags = 0;
    sv.kind = VALUE_OBJECT;
    m_self->AddRValue("target", &sv);
    VMAssembler a("with struct");
    int body = a.Label(), done = a.Label(), out = a.Label();
    a.PushV(-1, "target").PushEnv(done, true);
    a.Bind(body).PushV(-1, "tag").Pop(-5, "seen");
    a.Bind(done).PopEnv(body);
    // Early exit from a with over three instances.
    int body2 = a.Label(), done2 = a.Label();
    AddInstance(0, 100001, 1);
    AddInstance(0, 100002, 2);
    AddInstance(0, 100003, 3);
    a.PushI(0).PushEnv(done2);
    a.Bind(body2).PopEnvExit().B(out);
    a.Bind(done2).PopEnv(body2);
    a.Bind(out).PushV(-5, "seen").Ret();
    EXPECT_EQ(Real(Run(a)), 4.0);
}

TEST_F(VMWithTest, InstanceCodesForReadsAndWrites)
{
    AddInstance(0, 100001, 1);
    AddInstance(0, 100002, 2);
    AddInstance(1, 100003, 3);
    // Writes to an object index reach every instance; reads take the first.
    VMAssembler a("codes");
    a.PushD(6).Pop(0, "hp", VMT_DOUBLE);
    a.PushD(8).Pop(100003 - 100000, "hp", VMT_DOUBLE, VMREF_NO_INDEX | VMREF_CODE_IN_WORD | VMREF_ID_OFFSET);
    a.PushV(0, "tag").PushV(1, "hp").Op(VMOP_ADD, VMT_VAR, VMT_VAR);  // 1 + 8
    a.PushI(100002).PushV(0, "hp", VMREF_NO_INDEX).Op(VMOP_ADD, VMT_VAR, VMT_VAR);  // code from the stack: + 6
    a.Ret();
    EXPECT_EQ(Real(Run(a)), 15.0);
    RValue* hp = ZKObjectBase_FindVarByName(g_RunRoom->active[1], "hp");
    ASSERT_NE(hp, nullptr);
    EXPECT_EQ(RValue_GetReal(hp), 6.0);
    VMAssembler b("noone");
    b.PushV(5, "hp").Ret();
    ExpectError(b, "Unable to find any instance for object index '5'");
}

}  // namespace

namespace {

class VMBuiltinVarTest : public VMTest {
protected:
    void SetUp() override
    {
        VMTest::SetUp();
        if (BuiltinVar_Count == 0) BuiltinVar_Init();
        Object_Init();
        Object_Add(0, "obj_a");
        g_RunRoom = new CRoom();
    }
};

TEST_F(VMBuiltinVarTest, BuiltinInstanceVariablesGoThroughTheirAccessors)
{
    const int xid = BuiltinVar_Find("x");
    ASSERT_GE(xid, 0);
    CInstance* inst = new CInstance(3, 0, 100001, 0);
    g_RunRoom->active.push_back(inst);
    const uint32_t ref = VMREF_NO_INDEX | VMREF_CODE_IN_WORD | static_cast<uint32_t>(xid);
    VMAssembler a("builtin x");
    a.Raw(VM_Word(VMOP_PUSH, VMT_VAR, 0, static_cast<uint16_t>(-1))).Raw(ref);
    a.PushD(2).Op(VMOP_MUL, VMT_DOUBLE, VMT_VAR);
    a.Raw(VM_Word(VMOP_POP, VMT_VAR, VMT_VAR, static_cast<uint16_t>(-1))).Raw(ref);
    a.Raw(VM_Word(VMOP_PUSH, VMT_VAR, 0, 0)).Raw(ref);  // object index 0: the first instance
    a.Ret();
    RValue r = Run(a, 0, 0, 0, nullptr, inst);
    EXPECT_EQ(inst->x, 6.0f);
    EXPECT_EQ(RValue_GetReal(&r), 6.0);
    // push.b of an instance variable reads self's; with a struct as self it is a failed read.
    inst->x = 5;
    VMAssembler own("push.b of x on an instance");
    own.PushBuiltin(xid).Ret();
    r = Run(own, 0, 0, 0, nullptr, inst);
    EXPECT_EQ(RValue_GetReal(&r), 5.0);
    VMAssembler onStruct("push.b of x on a struct");
    onStruct.PushBuiltin(xid).Ret();
    ExpectError(onStruct, "Push :: Execution Error - Variable Get -6.x(");
    VMAssembler b("push.b out of range");
    b.PushBuiltin(9999).Ret();
    ExpectError(b, "DoPushBuiltin :: variable index is out of range 9999");
}

}  // namespace
