// The gpu_* built-ins (see Graphics_GPUBuiltins.h).
#include "Files/Graphics/Graphics_GPUBuiltins.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Files/Code/Array.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Debug.h"
#include "Files/Function/Function_Internal.h"
#include "Files/Graphics_API/WinMetro/StateManagerM.h"
#include "Files/Graphics_API/WinMetro/TexturesM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/Console.h"

namespace {

// Implements the script functions that read and change the GPU's render and sampler states. A
// typical handler stores a default result, checks the argument count, converts its arguments to
// 32-bit words and passes them to the one shared RenderStateManager; getters take the reverse
// path. Simple states and sampler settings are described by table rows, and templates indexed by
// row number supply their handlers. The same states can also be saved to a ds_map and restored
// from one. GPU_RegisterBuiltins binds script names to handlers, so its template numbers have to
// agree with the table order.
RenderStateManager& M() { return g_RenderStateManager; }

// ---- render states ----------------------------------------------------------------------------

enum class Read { Int, Bool };

// One row describes one setter: the script name for messages, the state to write, and how the
// argument is read. Bool reduces it to 0 or 1, while Int passes the integer through.
struct RenderSetter {
    const char* name;
    int state;
    Read read;
    const char* countError;  // null: "<name>() - should be passed a single parameter"
};
// Row order matters, because registration picks rows by number: RenderSet<3> is
// gpu_set_alphatestenable. A row inserted in the middle shifts the later setters to the wrong
// names, so new rows belong at the end.
const RenderSetter kRenderSetters[] = {
    {"gpu_set_blendenable", RS_ALPHABLENDENABLE, Read::Int, nullptr},
    {"gpu_set_ztestenable", RS_ZTESTENABLE, Read::Int, nullptr},
    {"gpu_set_zwriteenable", RS_ZWRITEENABLE, Read::Bool, nullptr},
    {"gpu_set_alphatestenable", RS_ALPHATESTENABLE, Read::Bool, nullptr},
    {"gpu_set_alphatestref", RS_ALPHAREF, Read::Int,
     "gpu_set_alphatestref() - wrong number of parameters (takes a single alpha value (0-255) parameter)"},
    {"gpu_set_zfunc", RS_ZFUNC, Read::Int, "gpu_set_zfunc() - should be passed a single parameter"},
    {"gpu_set_cullmode", RS_CULLMODE, Read::Int, "gpu_set_cullmode() - should be passed a single parameter"},
};

// Function_Add is given just a name, a function and a count, with no room for a table row. The row
// number is therefore a template argument, which yields a separate function for each setter.
template <int I>
void RenderSet(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    const RenderSetter& s = kRenderSetters[I];
    // The result is -1 on success as well as on error, so a script can't tell the two apart by it.
    RValue_AssignReal(&result, -1);
    if (argc != 1) {
        if (s.countError) Runtime_Error("%s", s.countError);
        else Runtime_Error("%s() - should be passed a single parameter", s.name);
        return;
    }
    // A negative integer keeps its bit pattern in the unsigned word: -1 is stored as 0xFFFFFFFF.
    const uint32_t v = s.read == Read::Bool ? (Arg_GetBool(argc, args, 0) ? 1u : 0u) : static_cast<uint32_t>(Arg_GetInt32(argc, args, 0));
    M().SetRenderState(s.state, v);
}

// asFlag hides the stored number from scripts: a state holding 2 is reported as 1 with it and as 2
// without it.
struct RenderGetter {
    const char* name;
    int state;
    bool asFlag;  // 1 when not 0, else 0
};
// Picked by row number like the setters, but the numbering is separate. Rows 0 to 6 follow the
// setter table, and rows 7 to 10 read blend factors that the blend mode functions write.
const RenderGetter kRenderGetters[] = {
    {"gpu_get_blendenable", RS_ALPHABLENDENABLE, true}, {"gpu_get_ztestenable", RS_ZTESTENABLE, true},
    {"gpu_get_zwriteenable", RS_ZWRITEENABLE, true},   {"gpu_get_alphatestenable", RS_ALPHATESTENABLE, true},
    {"gpu_get_alphatestref", RS_ALPHAREF, false},      {"gpu_get_zfunc", RS_ZFUNC, false},
    {"gpu_get_cullmode", RS_CULLMODE, false},          {"gpu_get_blendmode_src", RS_SRCBLEND, false},
    {"gpu_get_blendmode_dest", RS_DESTBLEND, false},   {"gpu_get_blendmode_srcalpha", RS_SRCBLENDALPHA, false},
    {"gpu_get_blendmode_destalpha", RS_DESTBLENDALPHA, false},
};

template <int I>
void RenderGet(RValue& result, CInstance*, CInstance*, int argc, RValue*)
{
    const RenderGetter& g = kRenderGetters[I];
    // This 0 is what the script receives if the argument count is wrong.
    RValue_AssignReal(&result, 0);
    if (argc != 0) {
        Runtime_Error("%s() - shouldn't take any arguments", g.name);
        return;
    }
    const uint32_t v = M().GetRenderState(g.state);
    // The word is converted as unsigned, so a state set from -1 reads back as 4294967295.
    RValue_AssignReal(&result, g.asFlag ? (v != 0 ? 1.0 : 0.0) : static_cast<double>(v));
}

// ---- blending, colour write, fog --------------------------------------------------------------

// The values of an argument list or of one array argument of exactly (or at least) n values.
bool ReadValues(int argc, RValue* args, int n, bool atLeast, RValue** out)
{
    // The pointers in out then point into args itself, which is how Word and Float later recognise
    // a direct argument.
    if (argc == n) {
        for (int i = 0; i < n; ++i) out[i] = &args[i];
        return true;
    }
    // Reads args[0] without a count check. The callers have let through only 1 or n arguments, so
    // there is at least one.
    if (RValue_Kind(&args[0]) != VALUE_ARRAY || !args[0].pArray) return false;
    RefDynamicArrayOfRValue* a = args[0].pArray;
    const int len = Array_Length(a);
    // With n = 2 and atLeast set, an array of 3 passes and its third value is ignored; without
    // atLeast the length has to be exact.
    if (atLeast ? len < n : len != n) return false;
    // Hands out pointers to the array's elements, so they are good only while the array lives and
    // is not resized.
    for (int i = 0; i < n; ++i) out[i] = Array_ElementAt(a, i);
    return true;
}

// An integer of an argument list or array read as int32 the way arguments are, keeping the low 32
// bits of the truncated number, so that colours and masks of 2^31 and above keep their bits.
uint32_t Word(int argc, RValue* args, RValue* v)
{
    // A pointer inside args is read under its own argument number, v - args. Anything else is an
    // array element, which is read as a list of one value at index 0.
    if (v >= args && v < args + argc) return static_cast<uint32_t>(Arg_GetInt32(argc, args, static_cast<int>(v - args)));
    return static_cast<uint32_t>(Arg_GetInt32(1, v, 0));
}

// A number of an argument list or array read as float32 the way arguments are.
float Float(int argc, RValue* args, RValue* v)
{
    // Tells direct arguments from array elements in the same way as Word.
    if (v >= args && v < args + argc) return Arg_GetFloat(argc, args, static_cast<int>(v - args));
    return Arg_GetFloat(1, v, 0);
}

void F_SetBlendMode(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_AssignReal(&result, -1);
    if (argc != 1) {
        Runtime_Error("gpu_set_blendmode() - should be passed a single parameter");
        return;
    }
    GR_SetBlendMode(Arg_GetInt32(argc, args, 0));
    // Clears the flag that gpu_set_blendmode_ext_sepalpha sets to 1, so a separate alpha blend
    // does not outlast the choice of a plain mode.
    M().SetRenderState(RS_SEPARATEALPHABLENDENABLE, 0);
}

void F_SetBlendModeExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_AssignReal(&result, -1);
    // One argument means an array holding both factors, two mean the factors themselves.
    if (argc != 1 && argc != 2) {
        Runtime_Error("gpu_set_blendmode_ext() - should be passed two parameters");
        return;
    }
    RValue* v[2];
    // Passes atLeast as true, so a longer array is accepted and its first two values are used. The
    // four-value functions insist on the exact length.
    if (!ReadValues(argc, args, 2, true, v)) {
        Runtime_Error("gpu_set_blendmode_ext() - invalid array (must be 2 values)");
        return;
    }
    // Both factors are read before the first write, since each one goes to two states.
    const uint32_t src = Word(argc, args, v[0]), dst = Word(argc, args, v[1]);
    M().SetRenderState(RS_SRCBLEND, src);
    // The alpha factors are written as copies of the colour factors. GPU_BlendModeOfStates
    // compares the two pairs, so leaving old alpha factors here would make gpu_get_blendmode
    // answer -1 for a known mode.
    M().SetRenderState(RS_SRCBLENDALPHA, src);
    M().SetRenderState(RS_DESTBLEND, dst);
    M().SetRenderState(RS_DESTBLENDALPHA, dst);
    M().SetRenderState(RS_SEPARATEALPHABLENDENABLE, 0);
}

void F_SetBlendModeExtSepAlpha(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_AssignReal(&result, -1);
    if (argc != 1 && argc != 4) {
        Runtime_Error("gpu_set_blendmode_ext_sepalpha() - should be passed four parameters");
        return;
    }
    RValue* v[4];
    // Exactly four values are required, in the order source, destination, source alpha,
    // destination alpha.
    if (!ReadValues(argc, args, 4, false, v)) {
        Runtime_Error("gpu_set_blendmode_ext_sepalpha() - invalid array (must be 4 values)");
        return;
    }
    M().SetRenderState(RS_SRCBLEND, Word(argc, args, v[0]));
    M().SetRenderState(RS_DESTBLEND, Word(argc, args, v[1]));
    M().SetRenderState(RS_SRCBLENDALPHA, Word(argc, args, v[2]));
    M().SetRenderState(RS_DESTBLENDALPHA, Word(argc, args, v[3]));
    // The flag is what sets this function apart from gpu_set_blendmode_ext, which writes the same
    // four factors but clears it.
    M().SetRenderState(RS_SEPARATEALPHABLENDENABLE, 1);
}

void F_GetBlendMode(RValue& result, CInstance*, CInstance*, int argc, RValue*)
{
    RValue_AssignReal(&result, -1);
    if (argc != 0) {
        Runtime_Error("gpu_get_blendmode() - shouldn't take any arguments");
        return;
    }
    // No mode number is stored here; it is worked out from the current factors. The result can
    // therefore be -1 without an error, when the factors match none of the known modes.
    RValue_AssignReal(&result, GPU_BlendModeOfStates(M().GetRenderState(RS_SRCBLEND), M().GetRenderState(RS_DESTBLEND),
                                                     M().GetRenderState(RS_SRCBLENDALPHA), M().GetRenderState(RS_DESTBLENDALPHA)));
}

// Reads n values, so the caller's array must hold at least that many.
void SetArray(RValue& result, const double* values, int n)
{
    RefDynamicArrayOfRValue* a = Builtins_NewArray(result, n);
    for (int i = 0; i < n; ++i) RValue_FromReal(Array_ElementAt(a, i), values[i]);
}

void F_GetBlendModeExt(RValue& result, CInstance*, CInstance*, int argc, RValue*)
{
    RValue_AssignReal(&result, -1);
    if (argc != 0) {
        Runtime_Error("gpu_get_blendmode_ext() - shouldn't take any arguments");
        return;
    }
    // Reports the colour factors alone. After gpu_set_blendmode_ext_sepalpha the alpha pair may
    // differ, and only the sepalpha getter shows it.
    const double v[2] = {static_cast<double>(M().GetRenderState(RS_SRCBLEND)), static_cast<double>(M().GetRenderState(RS_DESTBLEND))};
    SetArray(result, v, 2);
}

void F_GetBlendModeExtSepAlpha(RValue& result, CInstance*, CInstance*, int argc, RValue*)
{
    RValue_AssignReal(&result, -1);
    if (argc != 0) {
        Runtime_Error("gpu_get_blendmode_ext_sepalpha() - shouldn't take any arguments");
        return;
    }
    // Uses the order that gpu_set_blendmode_ext_sepalpha expects, so the returned array can be
    // passed straight back to it.
    const double v[4] = {static_cast<double>(M().GetRenderState(RS_SRCBLEND)), static_cast<double>(M().GetRenderState(RS_DESTBLEND)),
                         static_cast<double>(M().GetRenderState(RS_SRCBLENDALPHA)),
                         static_cast<double>(M().GetRenderState(RS_DESTBLENDALPHA))};
    SetArray(result, v, 4);
}

void F_SetColourWriteEnable(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_AssignReal(&result, -1);
    if (argc != 1 && argc != 4) {
        Runtime_Error("gpu_set_colourwriteenable() - should be passed four parameters");
        return;
    }
    RValue* v[4];
    if (!ReadValues(argc, args, 4, false, v)) {
        Runtime_Error("gpu_set_colourwriteenable() - invalid array (must be 4 values)");
        return;
    }
    // Value i sets bit i when it is not 0. The values 1, 0, 1, 1 give 1 + 4 + 8 = 13, and any
    // non-zero value counts the same as 1.
    uint32_t mask = 0;
    for (int i = 0; i < 4; ++i)
        if (Word(argc, args, v[i]) != 0) mask |= 1u << i;
    M().SetRenderState(RS_COLORWRITEENABLE, mask);
}

void F_GetColourWriteEnable(RValue& result, CInstance*, CInstance*, int argc, RValue*)
{
    RValue_AssignReal(&result, 0);
    if (argc != 0) {
        Runtime_Error("gpu_get_colorwriteenable_r() - shouldn't take any arguments");
        return;
    }
    const uint32_t mask = M().GetRenderState(RS_COLORWRITEENABLE);
    // Unpacks the bits in the setter's order, the shift binding tighter than the &: 13 gives 1, 0,
    // 1, 1. The array can be given back to gpu_set_colourwriteenable.
    const double v[4] = {static_cast<double>(mask & 1), static_cast<double>(mask >> 1 & 1), static_cast<double>(mask >> 2 & 1),
                         static_cast<double>(mask >> 3 & 1)};
    SetArray(result, v, 4);
}

void F_SetFog(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_AssignReal(&result, -1);
    if (argc != 1 && argc != 4) {
        Runtime_Error("gpu_set_fog() - wrong number of parameters (parameters are (enable, color, start, end))");
        return;
    }
    RValue* v[4];
    // All four values must be present even to turn fog off, although the last three are then not
    // used.
    if (!ReadValues(argc, args, 4, false, v)) {
        Runtime_Error("gpu_set_fog() - invalid array (must be 4 values)");
        return;
    }
    const uint32_t enable = Word(argc, args, v[0]);
    M().SetRenderState(RS_FOGENABLE, enable);
    // Turning fog off leaves the old colour and distances in the state manager, and F_GetFog goes
    // on reporting them.
    if (enable == 0) return;
    // Drops whatever the script put in the top byte and sets it to 255. A colour of 255 is stored
    // as 0xFF0000FF, which F_GetFog reports as 4278190335.
    M().SetRenderState(RS_FOGCOLOR, (Word(argc, args, v[1]) & 0xFFFFFF) | 0xFF000000u);
    // Render states are 32-bit words, so the distances are stored as float bits. Writing the
    // number as an integer would make F_GetFog, which turns the bits back into a float, return
    // something else.
    M().SetRenderState(RS_FOGSTART, RenderState_FloatBits(Float(argc, args, v[2])));
    M().SetRenderState(RS_FOGEND, RenderState_FloatBits(Float(argc, args, v[3])));
}

// Makes no check of the argument count, so extra arguments are ignored. The array has the order
// that gpu_set_fog takes, and the setter masks the colour's top byte off again.
void F_GetFog(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    const double v[4] = {M().GetRenderState(RS_FOGENABLE) != 0 ? 1.0 : 0.0, static_cast<double>(M().GetRenderState(RS_FOGCOLOR)),
                         RenderState_BitsFloat(M().GetRenderState(RS_FOGSTART)), RenderState_BitsFloat(M().GetRenderState(RS_FOGEND))};
    SetArray(result, v, 4);
}

// ---- sampler families ---------------------------------------------------------------------------

enum class Kind { Filter, Repeat, Int, Float, Aniso };
// One row serves four script functions: set all stages, set one stage, read stage 0 and read one
// stage. kind decides how values are converted, and for Filter and Repeat also that a second state
// is written along with state.
struct SamplerFamily {
    Kind kind;
    int state;
    // Returned when a getter is called with a wrong argument count or a stage out of range.
    double getterDefault;
    const char *setAll, *setOne, *getZero, *getOne;  // count-error texts
};
// The row number is the template argument of the four sampler handlers, so row 6, for instance, is
// what SamplerSetAll<6> uses. The order here and the numbers in GPU_RegisterBuiltins have to
// change together.
const SamplerFamily kFamilies[] = {
    {Kind::Filter, SS_MAGFILTER, 0, "gpu_set_texfilter() - should be passed a single parameter",
     "gpu_set_texfilter_ext() - incorrect number of parameters, should be (stage,linear)", "gpu_get_texfilter() - shouldn't take any arguments",
     "gpu_get_texfilter_ext() - wrong number of arguments - should take stage index"},
    {Kind::Repeat, SS_ADDRESSU, 0, "gpu_set_texrepeat() - should be passed a single parameter",
     "gpu_set_texrepeat_ext() - incorrect number of parameters, should be (stage,repeat)", "gpu_get_texrepeat() - shouldn't take any arguments",
     "gpu_get_texrepeat_ext() - wrong number of arguments - should take stage index"},
    {Kind::Int, SS_MIPFILTER, -1, "gpu_set_texmipfilter() - should be passed a single parameter",
     "gpu_set_texmipfilter_ext() - incorrect number of parameters, should be (stage,filter)",
     "gpu_get_texmipfilter() - shouldn't take any arguments", "gpu_get_texmipfilter_ext() - incorrect number of parameters, should take stage index"},
    {Kind::Float, SS_MINMIP, -1, "gpu_set_texminmip() - should be passed a single parameter",
     "gpu_set_texminmip_ext() - incorrect number of parameters, should be (stage,minmip)", "gpu_get_texminmip() - shouldn't take any parameters",
     "gpu_get_texminmip_ext() - incorrect number of parameters, should take stage index"},
    {Kind::Float, SS_MAXMIP, -1, "gpu_set_texmaxmip() - should be passed a single parameter",
     "gpu_set_texmaxmip_ext() - incorrect number of parameters, should be (stage,maxmip)", "gpu_get_texmaxmip() - shouldn't take any parameters",
     "gpu_get_texmaxmip_ext() - should take stage index"},
    {Kind::Float, SS_MIPBIAS, -1, "gpu_set_texmipbias() - should be passed a single parameter",
     "gpu_set_texmipbias_ext() - incorrect number of parameters, should be (stage,bias)", "gpu_get_texmipbias() - shouldn't take any parameters",
     "gpu_get_texmipbias_ext() - incorrect number of parameters, should take stage index"},
    {Kind::Aniso, SS_MAXANISO, -1, "gpu_set_texmaxaniso() - should be passed a single parameter",
     "gpu_set_texmaxaniso_ext() - incorrect number of parameters, should be (stage,maxaniso)",
     "gpu_get_texmaxaniso() - shouldn't take any parameters", "gpu_get_texmaxaniso_ext() - should take stage index"},
    {Kind::Int, SS_MIPENABLE, -1, "gpu_set_texmipenable() - should be passed a single parameter",
     "gpu_set_texmipenable_ext() - incorrect number of parameters, should be (stage,mipenable)",
     "gpu_get_texmipenable() - shouldn't take any parameters", "gpu_get_texmipenable_ext() - should take stage index"},
};

// Reads the value argument and writes it to one stage; false when the value is refused.
bool ReadSamplerValue(const SamplerFamily& f, int argc, RValue* args, int index, uint32_t* value)
{
    // This step only converts the argument. Writing is left to WriteStage, so one converted value
    // can serve several stages.
    switch (f.kind) {
    case Kind::Filter: *value = Arg_GetBool(argc, args, index) ? 1 : 0; return true;
    // The sense is reversed: true is stored as 0 and false as 1. ReadStage reverses it again, so
    // scripts see the value they set.
    case Kind::Repeat: *value = Arg_GetBool(argc, args, index) ? 0 : 1; return true;
    case Kind::Int: *value = static_cast<uint32_t>(Arg_GetInt32(argc, args, index)); return true;
    case Kind::Float: *value = RenderState_FloatBits(Arg_GetFloat(argc, args, index)); return true;
    case Kind::Aniso: {
        const int32_t v = Arg_GetInt32(argc, args, index);
        // The limits themselves are accepted: 1 and 16 pass, 0 and 17 do not. A refusal is printed
        // to the console rather than raised through Runtime_Error, and the setter then returns -1
        // with the states unchanged.
        if (v < 1 || v > 16) {
            DebugConsole.Output("gpu_set_tex_max_aniso() - value must be between 1 and 16");
            return false;
        }
        *value = static_cast<uint32_t>(v);
        return true;
    }
    }
    // Reached only by a kind outside the enum, as each case above returns.
    return false;
}

// Filter and Repeat cover two sampler states with one script value. Both are written together, so
// the magnifying and minifying filters, or the U and V addressing, stay equal when set through
// these functions.
void WriteStage(const SamplerFamily& f, int stage, uint32_t v)
{
    M().SetSamplerState(stage, f.state, v);
    if (f.kind == Kind::Filter) M().SetSamplerState(stage, SS_MINFILTER, v);
    if (f.kind == Kind::Repeat) M().SetSamplerState(stage, SS_ADDRESSV, v);
}

// Looks at the main state only. gpu_set_state can set the second one separately, and that
// difference does not show here.
double ReadStage(const SamplerFamily& f, int stage)
{
    const uint32_t v = M().GetSamplerState(stage, f.state);
    switch (f.kind) {
    // Only a stored 1 counts as on: a 2 written through gpu_set_state would read as 0.
    case Kind::Filter: return v == 1 ? 1.0 : 0.0;
    case Kind::Repeat: return v == 0 ? 1.0 : 0.0;
    case Kind::Float: return RenderState_BitsFloat(v);
    default: return static_cast<double>(v);
    }
}

template <int F>
void SamplerSetAll(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    const SamplerFamily& f = kFamilies[F];
    RValue_AssignReal(&result, -1);
    if (argc != 1) {
        Runtime_Error("%s", f.setAll);
        return;
    }
    uint32_t v;
    // The value is converted and tested once, before the loop, so a refused value changes no stage
    // at all.
    if (!ReadSamplerValue(f, argc, args, 0, &v)) return;
    for (int s = 0; s < SAMPLER_STAGES; ++s) WriteStage(f, s, v);
}

template <int F>
void SamplerSetOne(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    const SamplerFamily& f = kFamilies[F];
    RValue_AssignReal(&result, -1);
    if (argc != 2) {
        Runtime_Error("%s", f.setOne);
        return;
    }
    uint32_t v;
    // The anisotropy's value is tested before the stage.
    if (f.kind == Kind::Aniso && !ReadSamplerValue(f, argc, args, 1, &v)) return;
    const int32_t stage = Arg_GetInt32(argc, args, 0);
    // A stage out of range is ignored without a message, and the result stays -1.
    if (stage < 0 || stage >= SAMPLER_STAGES) return;
    // The other kinds read the value only once the stage is accepted. Whichever of the two calls
    // runs, v is filled in before WriteStage uses it.
    if (f.kind != Kind::Aniso && !ReadSamplerValue(f, argc, args, 1, &v)) return;
    WriteStage(f, stage, v);
}

template <int F>
void SamplerGetZero(RValue& result, CInstance*, CInstance*, int argc, RValue*)
{
    const SamplerFamily& f = kFamilies[F];
    RValue_AssignReal(&result, f.getterDefault);
    if (argc != 0) {
        Runtime_Error("%s", f.getZero);
        return;
    }
    // Stage 0 stands for the whole set. That holds after a set-all call, but the _ext setters can
    // give other stages different values.
    RValue_AssignReal(&result, ReadStage(f, 0));
}

template <int F>
void SamplerGetOne(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    const SamplerFamily& f = kFamilies[F];
    RValue_AssignReal(&result, f.getterDefault);
    if (argc != 1) {
        Runtime_Error("%s", f.getOne);
        return;
    }
    const int32_t stage = Arg_GetInt32(argc, args, 0);
    // The default stored above remains the answer: 0 for the filter and repeat families, -1 for
    // the others. For mip bias a real value of -1 looks the same.
    if (stage < 0 || stage >= SAMPLER_STAGES) return;
    RValue_AssignReal(&result, ReadStage(f, stage));
}

// ---- state block ------------------------------------------------------------------------------

struct StateKey {
    const char* key;
    int state;
    // Marks states whose word holds float bits. Maps carry plain numbers, so the flag must be
    // right for both F_GetState and F_SetState to convert properly.
    bool isFloat;
};
// These texts are the keys scripts see in the map, and F_SetState compares them whole. Renaming
// one makes maps that use the old key lose that setting silently.
const StateKey kRenderKeys[18] = {
    {"blendenable", RS_ALPHABLENDENABLE, false}, {"ztestenable", RS_ZTESTENABLE, false}, {"zfunc", RS_ZFUNC, false},
    {"zwriteenable", RS_ZWRITEENABLE, false},    {"fogenable", RS_FOGENABLE, false},     {"fogcolor", RS_FOGCOLOR, false},
    {"fogstart", RS_FOGSTART, true},             {"fogend", RS_FOGEND, true},            {"cullmode", RS_CULLMODE, false},
    {"srcblend", RS_SRCBLEND, false},            {"destblend", RS_DESTBLEND, false},     {"srcblendalpha", RS_SRCBLENDALPHA, false},
    {"destblendalpha", RS_DESTBLENDALPHA, false}, {"sepalphaenable", RS_SEPARATEALPHABLENDENABLE, false},
    {"colorwriteenable", RS_COLORWRITEENABLE, false}, {"alphatestenable", RS_ALPHATESTENABLE, false},
    {"alphatestref", RS_ALPHAREF, false},        {"alphatestfunc", RS_ALPHAFUNC, false},
};
// Each key is followed by a stage number in the map, as in "magfilter0". F_SetState matches by
// prefix and takes the first hit, so no key may be the beginning of a later one.
const StateKey kSamplerKeys[10] = {
    {"magfilter", SS_MAGFILTER, false}, {"minfilter", SS_MINFILTER, false}, {"mipfilter", SS_MIPFILTER, false},
    {"addressu", SS_ADDRESSU, false},   {"addressv", SS_ADDRESSV, false},   {"mipmip", SS_MINMIP, true},
    {"maxmip", SS_MAXMIP, true},        {"mipbias", SS_MIPBIAS, true},      {"maxaniso", SS_MAXANISO, false},
    {"mipenable", SS_MIPENABLE, false},
};

double StateValue(uint32_t bits, bool isFloat) { return isFloat ? RenderState_BitsFloat(bits) : static_cast<double>(bits); }

// Leaves the result untouched, as does F_PopState. Scripts are expected to pair the two calls.
void F_PushState(RValue&, CInstance*, CInstance*, int, RValue*) { M().PushStates(); }
void F_PopState(RValue&, CInstance*, CInstance*, int, RValue*) { M().PopStates(false); }

void F_GetState(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    RValue_AssignReal(&result, -1);
    // Held from the creation of the map to its last entry, so code that takes the same lock can't
    // meet a half-filled map.
    DsMutex_Lock();
    const int index = DsMap_CreateEx(0);
    CDS_Map* map = DsMap_Get(index);
    if (map) {
        for (const StateKey& k : kRenderKeys) map->AddCString(k.key, StateValue(M().GetRenderState(k.state), k.isFloat), nullptr);
        // Large enough by far: the longest sampler key has 9 characters, which leaves 22 for the
        // stage number and the final zero.
        char key[32];
        for (const StateKey& k : kSamplerKeys)
            for (int s = 0; s < SAMPLER_STAGES; ++s) {
                // Stages are numbered from 0, and ParseStage reads the same number back when the
                // map is restored.
                std::snprintf(key, sizeof key, "%s%d", k.key, s);
                map->AddCString(key, StateValue(M().GetSamplerState(s, k.state), k.isFloat), nullptr);
            }
    }
    DsMutex_Unlock();
    // The script receives the map's index. Nothing here destroys the map, so that is left to the
    // script.
    RValue_AssignReal(&result, index);
}

// A stage number after a key: leading white space and a sign, then decimal digits up to the
// first other character; no digits read as 0.
int ParseStage(const char* s)
{
    while (*s && std::isspace(static_cast<unsigned char>(*s))) ++s;
    int sign = 1;
    // Steps over the sign while testing it: "-3" gives -3 and "+3" gives 3. A second sign is not a
    // digit, so it ends the number and yields 0.
    if (*s == '+' || *s == '-') sign = *s++ == '-' ? -1 : 1;
    long v = 0;
    // Digits past the ninth are not read: any such stage is outside 0 to 7 already.
    while (*s >= '0' && *s <= '9' && v < 100000000) v = v * 10 + (*s++ - '0');
    return static_cast<int>(sign * v);
}

// A map entry's state bits. Integer states travel as unsigned 32-bit numbers (a fog colour
// carries 255 in its top byte): they are read as int32 keeping the low 32 bits, so that a map
// from gpu_get_state given back restores them.
uint32_t EntryBits(RValue* value, bool isFloat)
{
    // The value is passed as its own one-element list, so Word finds it at index 0.
    return isFloat ? RenderState_FloatBits(static_cast<float>(RValue_GetReal(value))) : Word(1, value, value);
}

void F_SetState(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    // Stays -1 after a successful restore too.
    RValue_AssignReal(&result, -1);
    if (argc != 1) {
        Runtime_Error("gpu_set_state() - wrong number of arguments - should take ds_map");
        return;
    }
    const int index = Arg_GetInt32(argc, args, 0);
    DsMutex_Lock();
    CDS_Map* map = DsMap_Get(index);
    if (!map) {
        // Released before the error is raised, so that error handling does not run with the lock
        // held.
        DsMutex_Unlock();
        Runtime_Error("gpu_set_state() - ds_map index is invalid");
        return;
    }
    // Only states named in the map are written; the rest keep their values. A script can therefore
    // pass a small map of its own, and the order of the entries makes no difference as each key
    // has its own state.
    for (const CHashNode* node = map->FirstNode(); node; node = map->NextNode(node)) {
        const RValue* key = &node->entry->key;
        RValue* value = &node->entry->value;
        // Keys that are not texts name no state and are passed over.
        if (RValue_Kind(key) != VALUE_STRING) continue;
        const char* text = RValue_GetStringText(key);
        // A string value may come without text, and strcmp must not be given null.
        if (!text) continue;
        bool done = false;
        // Render keys need an exact match, so "zfunc0" is not taken for "zfunc".
        for (const StateKey& k : kRenderKeys)
            if (std::strcmp(text, k.key) == 0) {
                M().SetRenderState(k.state, EntryBits(value, k.isFloat));
                done = true;
                break;
            }
        // Skips the sampler search for a key that has already been used.
        if (done) continue;
        for (const StateKey& k : kSamplerKeys) {
            const size_t n = std::strlen(k.key);
            // Compares only the key's own length and leaves the rest for the stage: "magfilter3"
            // matches "magfilter", and ParseStage gets "3". A bare "magfilter" means stage 0, and
            // a text that matches no key is ignored.
            if (std::strncmp(text, k.key, n) != 0) continue;
            M().SetSamplerState(ParseStage(text + n), k.state, EntryBits(value, k.isFloat));
            break;
        }
    }
    DsMutex_Unlock();
}

void F_DrawFlush(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    VertexBuilder_Flush();
    RValue_AssignReal(&result, 0);
}

void F_DrawTextureFlush(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    // Flushes before evicting, so vertices still waiting are sent while the textures they may use
    // are in place.
    VertexBuilder_Flush();
    GR_Texture_EvictAll(false);
    RValue_AssignReal(&result, 0);
    Debug_PostMessage(4, "Flushed all textures");
}

}  // namespace

// Works backwards from factors to mode number. A preset uses one pair for both colour and alpha,
// so differing pairs end at -1 at once: 5, 6, 5, 6 gives 0, but 5, 6, 1, 6 gives -1.
int GPU_BlendModeOfStates(unsigned src, unsigned dst, unsigned srcAlpha, unsigned dstAlpha)
{
    if (src != srcAlpha || dst != dstAlpha) return -1;
    if (src == 5 && dst == 6) return 0;
    if (src == 5 && dst == 2) return 1;
    if (src == 5 && dst == 4) return 2;
    if (src == 1 && dst == 4) return 3;
    // A valid blend that has no mode number also ends here, so -1 does not mean that the states
    // are broken.
    return -1;
}

// The last number is the argument count, with -1 for functions that take either a list or one
// array. The handlers that need a certain count check argc themselves too. The numbers in angle
// brackets are table rows, and the compiler can't notice if one is paired with the wrong name.
void GPU_RegisterBuiltins()
{
    Function_Add("gpu_set_blendenable", RenderSet<0>, 1);
    Function_Add("gpu_set_ztestenable", RenderSet<1>, 1);
    Function_Add("gpu_set_zwriteenable", RenderSet<2>, 1);
    Function_Add("gpu_set_alphatestenable", RenderSet<3>, 1);
    Function_Add("gpu_set_alphatestref", RenderSet<4>, 1);
    Function_Add("gpu_set_zfunc", RenderSet<5>, 1);
    Function_Add("gpu_set_cullmode", RenderSet<6>, 1);
    // The getter numbers refer to kRenderGetters, not to the setter table.
    Function_Add("gpu_get_blendenable", RenderGet<0>, 0);
    Function_Add("gpu_get_ztestenable", RenderGet<1>, 0);
    Function_Add("gpu_get_zwriteenable", RenderGet<2>, 0);
    Function_Add("gpu_get_alphatestenable", RenderGet<3>, 0);
    Function_Add("gpu_get_alphatestref", RenderGet<4>, 0);
    Function_Add("gpu_get_zfunc", RenderGet<5>, 0);
    Function_Add("gpu_get_cullmode", RenderGet<6>, 0);
    Function_Add("gpu_get_blendmode_src", RenderGet<7>, 0);
    Function_Add("gpu_get_blendmode_dest", RenderGet<8>, 0);
    Function_Add("gpu_get_blendmode_srcalpha", RenderGet<9>, 0);
    Function_Add("gpu_get_blendmode_destalpha", RenderGet<10>, 0);
    Function_Add("gpu_set_blendmode", F_SetBlendMode, 1);
    Function_Add("gpu_set_blendmode_ext", F_SetBlendModeExt, -1);
    Function_Add("gpu_set_blendmode_ext_sepalpha", F_SetBlendModeExtSepAlpha, -1);
    Function_Add("gpu_get_blendmode", F_GetBlendMode, 0);
    Function_Add("gpu_get_blendmode_ext", F_GetBlendModeExt, 0);
    Function_Add("gpu_get_blendmode_ext_sepalpha", F_GetBlendModeExtSepAlpha, 0);
    // Both spellings share one handler, so they can't drift apart.
    Function_Add("gpu_set_colourwriteenable", F_SetColourWriteEnable, -1);
    Function_Add("gpu_set_colorwriteenable", F_SetColourWriteEnable, -1);
    Function_Add("gpu_get_colourwriteenable", F_GetColourWriteEnable, 0);
    Function_Add("gpu_get_colorwriteenable", F_GetColourWriteEnable, 0);
    Function_Add("gpu_set_fog", F_SetFog, -1);
    Function_Add("gpu_get_fog", F_GetFog, 0);
    // Families 0 and 1 are registered under two spellings each, both leading to the same
    // functions.
    Function_Add("gpu_set_texfilter", SamplerSetAll<0>, 1);
    Function_Add("gpu_set_tex_filter", SamplerSetAll<0>, 1);
    Function_Add("gpu_set_texfilter_ext", SamplerSetOne<0>, 2);
    Function_Add("gpu_set_tex_filter_ext", SamplerSetOne<0>, 2);
    Function_Add("gpu_get_texfilter", SamplerGetZero<0>, 0);
    Function_Add("gpu_get_tex_filter", SamplerGetZero<0>, 0);
    Function_Add("gpu_get_texfilter_ext", SamplerGetOne<0>, 1);
    Function_Add("gpu_get_tex_filter_ext", SamplerGetOne<0>, 1);
    Function_Add("gpu_set_texrepeat", SamplerSetAll<1>, 1);
    Function_Add("gpu_set_tex_repeat", SamplerSetAll<1>, 1);
    Function_Add("gpu_set_texrepeat_ext", SamplerSetOne<1>, 2);
    Function_Add("gpu_set_tex_repeat_ext", SamplerSetOne<1>, 2);
    Function_Add("gpu_get_texrepeat", SamplerGetZero<1>, 0);
    Function_Add("gpu_get_tex_repeat", SamplerGetZero<1>, 0);
    Function_Add("gpu_get_texrepeat_ext", SamplerGetOne<1>, 1);
    Function_Add("gpu_get_tex_repeat_ext", SamplerGetOne<1>, 1);
    // From family 2 on there is a single, underscored spelling. A new family needs a row at the
    // end of kFamilies and its four handlers registered here.
    Function_Add("gpu_set_tex_mip_filter", SamplerSetAll<2>, 1);
    Function_Add("gpu_set_tex_mip_filter_ext", SamplerSetOne<2>, 2);
    Function_Add("gpu_get_tex_mip_filter", SamplerGetZero<2>, 0);
    Function_Add("gpu_get_tex_mip_filter_ext", SamplerGetOne<2>, 1);
    Function_Add("gpu_set_tex_min_mip", SamplerSetAll<3>, 1);
    Function_Add("gpu_set_tex_min_mip_ext", SamplerSetOne<3>, 2);
    Function_Add("gpu_get_tex_min_mip", SamplerGetZero<3>, 0);
    Function_Add("gpu_get_tex_min_mip_ext", SamplerGetOne<3>, 1);
    Function_Add("gpu_set_tex_max_mip", SamplerSetAll<4>, 1);
    Function_Add("gpu_set_tex_max_mip_ext", SamplerSetOne<4>, 2);
    Function_Add("gpu_get_tex_max_mip", SamplerGetZero<4>, 0);
    Function_Add("gpu_get_tex_max_mip_ext", SamplerGetOne<4>, 1);
    Function_Add("gpu_set_tex_mip_bias", SamplerSetAll<5>, 1);
    Function_Add("gpu_set_tex_mip_bias_ext", SamplerSetOne<5>, 2);
    Function_Add("gpu_get_tex_mip_bias", SamplerGetZero<5>, 0);
    Function_Add("gpu_get_tex_mip_bias_ext", SamplerGetOne<5>, 1);
    Function_Add("gpu_set_tex_max_aniso", SamplerSetAll<6>, 1);
    Function_Add("gpu_set_tex_max_aniso_ext", SamplerSetOne<6>, 2);
    Function_Add("gpu_get_tex_max_aniso", SamplerGetZero<6>, 0);
    Function_Add("gpu_get_tex_max_aniso_ext", SamplerGetOne<6>, 1);
    Function_Add("gpu_set_tex_mip_enable", SamplerSetAll<7>, 1);
    Function_Add("gpu_set_tex_mip_enable_ext", SamplerSetOne<7>, 2);
    Function_Add("gpu_get_tex_mip_enable", SamplerGetZero<7>, 0);
    Function_Add("gpu_get_tex_mip_enable_ext", SamplerGetOne<7>, 1);
    Function_Add("gpu_push_state", F_PushState, 0);
    Function_Add("gpu_pop_state", F_PopState, 0);
    Function_Add("gpu_get_state", F_GetState, 0);
    Function_Add("gpu_set_state", F_SetState, 1);
    Function_Add("draw_flush", F_DrawFlush, 0);
    Function_Add("draw_texture_flush", F_DrawTextureFlush, 0);
}
