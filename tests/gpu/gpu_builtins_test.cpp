// The gpu_* built-ins through the built-in table: setters and getters, blend modes, fog, the
// sampler families' stage rules, and the ds_map form of the whole state.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Files/Code/Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Graphics/Graphics_GPUBuiltins.h"
#include "Files/Graphics_API/WinMetro/StateManagerM.h"
#include "Files/Graphics_API/WinMetro/VertexFormatM.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Variable/VariableNames.h"

namespace {

// Drives the gpu_* and vertex_format_* built-ins by name, the way a script would, and checks what
// they leave in the render state, the formats or the error list. Val owns one argument or result:
// copies go through RValue_CopyConstruct and the destructor frees, so arrays can sit in argument
// lists. The fixture clears and refills the function table and resets the render state before each
// test, and Call finds a built-in, runs it and swallows the exception an error raises. Errors
// arrive in g_errors through a hook, so tests read that list after a call.
struct Val {
    RValue v;
    Val() { v.v64 = 0; v.flags = 0; v.kind = VALUE_UNDEFINED; }
    Val(double d) { v.val = d; v.flags = 0; v.kind = VALUE_REAL; }
    Val(int d) : Val(static_cast<double>(d)) {}
    Val(const Val& o) { RValue_CopyConstruct(&v, &o.v); }
    Val& operator=(const Val&) = delete;
    ~Val() { RValue_Free(&v); }
};

// Shared by the tests and emptied in SetUp. A test that has already caused errors clears it again
// before it counts new ones.
std::vector<std::string> g_errors;

class GpuBuiltins : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The variable tables are set up once per process, while the function table and render
        // state below are rebuilt for each test.
        static bool tables = false;
        if (!tables) {
            Variable_InitTables(0, 256, 0);
            tables = true;
        }
        // Clearing first keeps the count exact: whatever an earlier test registered would
        // otherwise add to the 76 names.
        Function_Clear();
        GPU_RegisterBuiltins();
        g_errors.clear();
        g_pRuntimeErrorHook = [](const char* m) { g_errors.push_back(m ? m : ""); };
        // In throw mode an error leaves the built-in as a ZKKSLException, which Call catches.
        // TearDown has to switch this off again, since these flags are globals.
        g_ErrorThrowMode = true;
        g_ErrorHeadless = true;
        g_RenderStateManager.SetDefaults();
    }
    void TearDown() override
    {
        g_pRuntimeErrorHook = nullptr;
        g_ErrorThrowMode = false;
        g_ErrorHeadless = false;
        g_ErrorRaised = false;
        g_ErrorAborted = false;
        TempString_Reset();
        Function_Clear();
    }
    // Runs one built-in and returns its result. An unknown name fails the test, and if there is no
    // entry for it the result stays undefined. After an error the result is whatever the built-in
    // had written by then, so such tests look at g_errors instead.
    static Val Call(const char* name, std::vector<Val> args = {})
    {
        int id = -1;
        EXPECT_TRUE(Function_Find(name, &id)) << name;
        Val result;
        BuiltinFunction* e = Function_Entry(id);
        if (!e) return result;
        // The built-in wants a contiguous array of bare RValues. args keeps owning the values and
        // lives until Call returns, so arrays among them stay valid during the call.
        std::vector<RValue> raw;
        for (const Val& a : args) raw.push_back(a.v);
        BuiltinFunction* saved = CurrentBuiltinEntry;
        CurrentBuiltinEntry = e;
        try {
            e->function(result.v, nullptr, nullptr, static_cast<int>(raw.size()), raw.empty() ? nullptr : raw.data());
        } catch (const ZKKSLException&) {
        }
        // Reached after a throw as well, because the catch above ends the exception. The previous
        // entry is therefore put back on both paths.
        CurrentBuiltinEntry = saved;
        return result;
    }
    static Val Array(std::vector<double> items)
    {
        Val x;
        RValue_AssignNewArray(&x.v, 0);
        for (size_t i = 0; i < items.size(); ++i) {
            RValue r;
            RValue_FromReal(&r, items[i]);
            r.flags = 0;
            Array_SetElement(&x.v, &r, nullptr, static_cast<int>(i));
        }
        return x;
    }
    // A value that is not an array gives an empty list, so a wrong result kind shows up as a
    // failed comparison instead of a bad read.
    static std::vector<double> Items(const Val& a)
    {
        std::vector<double> out;
        if (RValue_Kind(&a.v) != VALUE_ARRAY) return out;
        for (int i = 0; i < Array_Length(a.v.pArray); ++i) out.push_back(RValue_GetReal(Array_ElementAt(a.v.pArray, i)));
        return out;
    }
};

// The number is exact: adding or removing a name in GPU_RegisterBuiltins means changing it here.
TEST_F(GpuBuiltins, AllSeventySixNamesAreRegistered)
{
    EXPECT_EQ(Function_Count(), 76);
}

TEST_F(GpuBuiltins, BlendModesAreWrittenAndRecognised)
{
    struct Case {
        const char* name;
        std::function<void()> set;
        double mode;
    };
    // The cases run in order on one render state with no reset between them, so each setter has to
    // replace what the one before it left. The last has colour factors 5, 6 and alpha factors 2,
    // 2; as the pairs differ, the getter answers -1.
    const Case cases[] = {
        {"mode 7 is normal", [] { Call("gpu_set_blendmode", {7}); }, 0},
        {"add", [] { Call("gpu_set_blendmode", {1}); }, 1},
        {"ext 5, 2 is add", [] { Call("gpu_set_blendmode_ext", {5, 2}); }, 1},
        {"ext array of 3 uses the first two", [] { Call("gpu_set_blendmode_ext", {Array({1, 4, 9})}); }, 3},
        {"separate alpha that differs is no mode", [] { Call("gpu_set_blendmode_ext_sepalpha", {5, 6, 2, 2}); }, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.set();
        EXPECT_EQ(Call("gpu_get_blendmode").v.val, c.mode);
    }
    g_errors.clear();
    // Three values are enough for gpu_set_blendmode_ext, which ignores the third, but the
    // separate-alpha form needs all four and reports the short array.
    Call("gpu_set_blendmode_ext_sepalpha", {Array({5, 6, 2})});
    // A fatal check, since the next line indexes the first error.
    ASSERT_EQ(g_errors.size(), 1u);
    EXPECT_NE(g_errors[0].find("gpu_set_blendmode_ext_sepalpha() - invalid array (must be 4 values)"), std::string::npos);
}

TEST_F(GpuBuiltins, FogKeepsItsColourWhenDisabled)
{
    Call("gpu_set_fog", {1, 255, 10.0, 20.0});
    // The colour comes back with its top byte filled: 255 is 0x000000FF, and 0xFF0000FF is
    // 4278190335.
    EXPECT_EQ(Items(Call("gpu_get_fog")), (std::vector<double>{1, 4278190335.0, 10, 20}));
    // Turning fog off changes the enable value alone; the new colour, start and end are dropped,
    // so the earlier 10 and 20 are read back.
    Call("gpu_set_fog", {0, 0x00FF00, 1.0, 2.0});
    EXPECT_EQ(Items(Call("gpu_get_fog")), (std::vector<double>{0, 4278190335.0, 10, 20}));
}

TEST_F(GpuBuiltins, SamplerFamiliesHonourTheirStageRules)
{
    Call("gpu_set_tex_max_aniso", {16});
    // The form without _ext writes all eight stages, 0 to 7.
    for (int s = 0; s < 8; ++s) EXPECT_EQ(g_RenderStateManager.GetSamplerState(s, SS_MAXANISO), 16u);
    Call("gpu_set_tex_max_aniso", {17});
    Call("gpu_set_tex_max_aniso_ext", {9, 0});
    EXPECT_EQ(g_RenderStateManager.GetSamplerState(3, SS_MAXANISO), 16u) << "out of 1..16: nothing changes";
    g_errors.clear();
    Call("gpu_set_texfilter_ext", {8, 0});
    EXPECT_TRUE(g_errors.empty()) << "stage 8 does nothing and reports nothing";
    // The getters do not share one answer for a stage out of range: the filter reads 0, the
    // maximum mip -1.
    EXPECT_EQ(Call("gpu_get_texfilter_ext", {8}).v.val, 0);
    EXPECT_EQ(Call("gpu_get_tex_max_mip_ext", {8}).v.val, -1);
    Call("gpu_set_texrepeat_ext", {2, 1});
    EXPECT_EQ(Call("gpu_get_tex_repeat_ext", {2}).v.val, 1);
    // Repeat is stored as address value 0, although the getter reports it as 1.
    EXPECT_EQ(g_RenderStateManager.GetSamplerState(2, SS_ADDRESSV), 0u);
    // Integer versus boolean reads of 0.6.
    Call("gpu_set_blendenable", {0.6});
    // Read as an integer, 0.6 is cut to 0; the alpha test below reads the same number as a boolean
    // and gets 1.
    EXPECT_EQ(Call("gpu_get_blendenable").v.val, 0);
    Call("gpu_set_alphatestenable", {0.6});
    EXPECT_EQ(Call("gpu_get_alphatestenable").v.val, 1);
}

TEST_F(GpuBuiltins, StateMapRoundTripsAndParsesKeys)
{
    Call("gpu_set_blendmode", {1});
    Call("gpu_set_tex_mip_bias_ext", {5, 2.5});
    Call("gpu_set_cullmode", {2});
    const int map = static_cast<int>(Call("gpu_get_state").v.val);
    ASSERT_GE(map, 0);
    // The map lookup and the use of its pointer stay under one lock.
    DsMutex_Lock();
    EXPECT_EQ(DsMap_Get(map)->Size(), 98);
    DsMutex_Unlock();
    // Wipes the three settings, so the values read below can only have come from the map.
    g_RenderStateManager.SetDefaults();
    Call("gpu_set_state", {map});
    EXPECT_EQ(Call("gpu_get_blendmode").v.val, 1);
    EXPECT_EQ(Call("gpu_get_tex_mip_bias_ext", {5}).v.val, 2.5);
    EXPECT_EQ(Call("gpu_get_cullmode").v.val, 2);
    DsMap_Destroy(map);

    // "mipbias" alone is stage 0; an upper-case key is passed over.
    const int keys = DsMap_CreateEx(2, "mipbias", 1.5, nullptr, "MAGFILTER1", 0.0, nullptr);
    Call("gpu_set_state", {keys});
    EXPECT_EQ(Call("gpu_get_tex_mip_bias").v.val, 1.5);
    EXPECT_EQ(Call("gpu_get_texfilter_ext", {1}).v.val, 1);
    DsMap_Destroy(keys);
    g_errors.clear();
    Call("gpu_set_state", {12345});
    ASSERT_EQ(g_errors.size(), 1u);
    EXPECT_NE(g_errors[0].find("gpu_set_state() - ds_map index is invalid"), std::string::npos);
}

TEST_F(GpuBuiltins, CountErrorsNameTheBuiltin)
{
    struct Case {
        const char* name;
        int argc;
        const char* text;
    };
    // The expected texts are literal and do not always use the registered name:
    // gpu_set_tex_max_mip_ext reports itself as gpu_set_texmaxmip_ext, and
    // gpu_get_colourwriteenable as gpu_get_colorwriteenable_r.
    const Case cases[] = {
        {"gpu_set_alphatestref", 0, "gpu_set_alphatestref() - wrong number of parameters (takes a single alpha value (0-255) parameter)"},
        {"gpu_get_zfunc", 1, "gpu_get_zfunc() - shouldn't take any arguments"},
        {"gpu_set_tex_max_mip_ext", 1, "gpu_set_texmaxmip_ext() - incorrect number of parameters, should be (stage,maxmip)"},
        {"gpu_get_colourwriteenable", 2, "gpu_get_colorwriteenable_r() - shouldn't take any arguments"},
        {"gpu_set_fog", 2, "gpu_set_fog() - wrong number of parameters (parameters are (enable, color, start, end))"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_errors.clear();
        // Parentheses select the count constructor: argc copies of the value 1.
        std::vector<Val> args(static_cast<size_t>(c.argc), Val(1));
        Call(c.name, args);
        ASSERT_EQ(g_errors.size(), 1u);
        EXPECT_NE(g_errors[0].find(c.text), std::string::npos) << g_errors[0];
    }
}

}  // namespace

// The vertex-format built-ins: offsets in declaration order, blend weights travelling as texture
// coordinates, the 32-element limit, and the refusals of an end or a delete with nothing to act on.
TEST_F(GpuBuiltins, VertexFormatsLayOutTheirElementsAndRefuseWhatIsNotThere)
{
    // Added to the table for this test only; the next SetUp clears it, so the count of 76 is not
    // disturbed.
    VertexFormat_RegisterBuiltins();
    Call("vertex_format_begin");
    Call("vertex_format_add_position_3d");
    Call("vertex_format_add_colour");
    Call("vertex_format_add_texcoord");
    const int32_t plain = static_cast<int32_t>(Call("vertex_format_end").v.val);
    const VertexFormat* f = VertexFormat_Find(plain);
    ASSERT_NE(f, nullptr);
    // Three floats, a 4-byte colour and two floats: 12 + 4 + 8 = 24, which puts the elements at 0,
    // 12 and 16.
    EXPECT_EQ(f->size, 24);
    ASSERT_EQ(f->elements.size(), 3u);
    EXPECT_EQ(std::vector<int32_t>({f->elements[0].offset, f->elements[1].offset, f->elements[2].offset}), std::vector<int32_t>({0, 12, 16}))
        << "unlike the built-in 24-byte format, whose texture coordinates come first";

    Call("vertex_format_begin");
    Call("vertex_format_add_custom", {Val(2), Val(5)});
    Call("vertex_format_add_custom", {Val(2), Val(5)});
    f = VertexFormat_Find(static_cast<int32_t>(Call("vertex_format_end").v.val));
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->inputElements.size(), 2u);
    EXPECT_EQ(f->inputElements[0].sem, gpu::Semantic::TexCoord);
    EXPECT_EQ(f->inputElements[1].sem, gpu::Semantic::TexCoord);
    // The same element given twice must not collide, so the second one takes the next texture
    // coordinate index.
    EXPECT_EQ(f->inputElements[1].index, 1);

    Call("vertex_format_begin");
    for (int k = 0; k < 32; ++k) Call("vertex_format_add_normal");
    EXPECT_TRUE(g_errors.empty());
    Call("vertex_format_add_normal");
    EXPECT_EQ(g_errors, std::vector<std::string>({"vertex_format_add_normal(): Too many elements"}));
    // The refused 33rd element leaves the format open, so this first end succeeds silently and
    // only the second one reports.
    Call("vertex_format_end");
    Call("vertex_format_end");
    ASSERT_EQ(g_errors.size(), 2u);
    EXPECT_EQ(g_errors[1], "vertex_format_end(): Can't end format, you haven't started one yet.");

    Call("vertex_format_delete", {Val(plain)});
    EXPECT_EQ(VertexFormat_Find(plain), nullptr);
    Call("vertex_format_delete", {Val(plain)});
    EXPECT_EQ(g_errors.size(), 2u) << "a second delete does nothing";
    // SetUp does not reset the formats, so those still alive are released here.
    VertexFormat_FreeAll();
}
