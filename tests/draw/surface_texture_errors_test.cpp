// The surface and texture built-ins refused: each wrong argument or missing surface gives its own
// error text and the result the built-in presets (0, -1 or undefined), and draws nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Files/Code/Array.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "draw_fixture.h"

using drawtest::Arg;

// Feeds the surface and texture built-ins bad ids, sizes, formats and scales, and compares the
// reported errors, the returned value and the drawn batches with a table. Further tests cover
// texture coordinates and float surfaces, where the interesting part is which shape of array comes
// back. The fixture collects error texts in errors, and since reporting does not unwind here, a
// call runs on after its error and can report again. Tests therefore clear that list before the
// calls they want to judge alone. The global scale declared here outlives a test and has to be put
// back.
extern int32_t g_TextureGlobalScale;

namespace {

class SurfaceTextureErrors : public drawtest::DrawTest {
protected:
    // The scale is process-wide and the first test leaves it at 4, so it returns to 1 before the
    // base class takes down its own state.
    void TearDown() override
    {
        g_TextureGlobalScale = 1;
        DrawTest::TearDown();
    }
};

// NaN compares unequal to everything, itself included, so the loop must recognise it with
// std::isnan and not with ==.
constexpr double kUndefined = NAN;  // the result is left undefined

TEST_F(SurfaceTextureErrors, EachRefusalReportsItsTextAndLeavesItsResult)
{
    // A real surface is needed so that the bad-size rows fail on their dimensions and not on a
    // missing id.
    const Arg created = Call("surface_create", {16, 16});
    const int32_t surface = static_cast<int32_t>(RValue_GetReal(&created.v));
    ASSERT_GE(surface, 0) << "the surface engine is linked in";
    // Far enough above the one id created here that no surface has it.
    const double missing = surface + 50;
    struct Case {
        const char* name;
        std::vector<Arg> args;
        const char* error;  // "" for none
        double result;
        // Times the error is reported while errors do not unwind: the part forms report what the
        // surface layer refuses after the layer has reported the missing surface itself.
        size_t reports = 1;
    };
    // Sizes are tried just past the edges: 8193 and 0 for a resize, 0 and -1 for a creation. For
    // the scale, 3 is positive but no power of two, while 0 would slip through a bare n & (n - 1)
    // test and needs a refusal of its own. The last column is given where the same text must
    // appear twice.
    const std::vector<Case> cases = {
        {"surface_create", {0, 10}, "Can't create a surface with either a width or height with a value less than or equal to zero", 0},
        {"surface_create", {10, -1}, "Can't create a surface with either a width or height with a value less than or equal to zero", 0},
        {"surface_create", {64, 64, 7}, "Surface can't be created with format 7\n", 0},
        {"surface_create", {64, 64, 16}, "Surface can't be created with format 16\n", 0},
        {"surface_create_ext", {"name", 64, 64}, "surface_create_ext() not supported", -1},
        {"surface_free", {-1}, "", kUndefined},
        {"surface_resize", {static_cast<double>(surface), 8193, 10}, "Invalid surface dimensions", kUndefined},
        {"surface_resize", {static_cast<double>(surface), 10, 0}, "Invalid surface dimensions", kUndefined},
        {"surface_resize", {missing, 10, 10}, "Surface does not exist", kUndefined},
        {"surface_getpixel", {missing, 0, 0}, "Trying to use non-existing surface.", 0},
        {"surface_getpixel_ext", {missing, 0, 0}, "Trying to use non-existing surface.", 0},
        {"surface_save", {missing, "out.png"}, "Trying to use non-existing surface.", kUndefined},
        {"surface_save_part", {missing, "out.png", 0, 0, 4, 4}, "Trying to use non-existing surface.", kUndefined},
        {"surface_copy", {static_cast<double>(surface), 0, 0, missing}, "Trying to use non-existing surface.", kUndefined},
        {"surface_copy_part", {missing, 0, 0, static_cast<double>(surface), 0, 0, 4, 4}, "Trying to use non-existing surface.",
         kUndefined},
        {"draw_surface", {missing, 0, 0}, "Trying to use non-existing surface.", kUndefined},
        {"draw_surface_ext", {missing, 0, 0, 1, 1, 0, 0xFFFFFF, 1}, "Trying to use non-existing surface.", kUndefined},
        {"draw_surface_stretched", {missing, 0, 0, 8, 8}, "Trying to use non-existing surface.", kUndefined},
        {"draw_surface_part", {missing, 0, 0, 4, 4, 0, 0}, "Trying to use non-existing surface.", kUndefined, 2},
        {"draw_surface_part_ext", {missing, 0, 0, 4, 4, 0, 0, 1, 1, 0xFFFFFF, 1}, "Trying to use non-existing surface.", kUndefined, 2},
        {"draw_surface_general", {missing, 0, 0, 4, 4, 0, 0, 1, 1, 0, 0, 0, 0, 0, 1}, "Trying to use non-existing surface.", kUndefined},
        {"surface_exists", {missing}, "", 0},
        {"surface_format_is_supported", {7}, "", 0},
        {"surface_format_is_supported", {6}, "", 1},
        {"texture_global_scale", {3}, "texture global scale needs to be a positive power of 2 integer (i.e. 1, 2, 4, 8....)", kUndefined},
        {"texture_global_scale", {0}, "texture global scale needs to be a positive power of 2 integer (i.e. 1, 2, 4, 8....)", kUndefined},
        {"texture_global_scale", {-4}, "texture global scale needs to be a positive power of 2 integer (i.e. 1, 2, 4, 8....)", kUndefined},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.args.size()));
        errors.clear();
        // The result is dropped on purpose: whatever was batched before is taken out here, so the
        // check at the end of the loop sees this call's drawing alone.
        Batches();
        Arg r;
        {
            // Arguments as the interpreter passes them.
            std::vector<RValue*> ptrs;
            // The built-in gets mutable pointers, so it works on copies and the const table stays
            // intact. The copies must not grow once their addresses are in ptrs, and they have to
            // live until the call returns.
            std::vector<Arg> copies = c.args;
            for (Arg& a : copies) ptrs.push_back(&a.v);
            int id = -1;
            // Ids are found by scanning the function table for the name, passing over null entries
            // and entries without a name. A misspelt name leaves -1 and stops the test at the
            // assertion below.
            for (int i = 0; i < Function_Count(); ++i)
                if (BuiltinFunction* e = Function_Entry(i); e && e->name && std::string(e->name) == c.name) id = i;
            ASSERT_GE(id, 0);
            Builtin_CallByIndex(nullptr, nullptr, r.v, static_cast<int>(ptrs.size()), id, ptrs.data());
        }
        if (*c.error) {
            // Comparing whole vectors checks the count as well as the text: the part forms need
            // exactly two equal entries, the other failing rows one.
            EXPECT_EQ(errors, std::vector<std::string>(c.reports, c.error));
        } else {
            EXPECT_EQ(errors, std::vector<std::string>{});
        }
        if (std::isnan(c.result)) {
            EXPECT_EQ(RValue_Kind(&r.v), VALUE_UNDEFINED);
        } else {
            EXPECT_EQ(RValue_GetReal(&r.v), c.result);
        }
        EXPECT_TRUE(Batches().empty()) << "a refused call draws nothing";
    }
    // None of the refused scales may have been stored, so the value is still the initial 1 before
    // a valid 4 is tried.
    EXPECT_EQ(g_TextureGlobalScale, 1);
    errors.clear();
    Call("texture_global_scale", {4});
    EXPECT_EQ(g_TextureGlobalScale, 4);
    EXPECT_TRUE(errors.empty());
}

// Only a registered texture-page entry has coordinates of its own: a texture id, -1 and a number
// that names nothing give the whole-texture array.
TEST_F(SurfaceTextureErrors, TextureUvsOfAnythingButAnEntryAreTheWholeTexture)
{
    std::vector<uint32_t> px(64 * 32, 0xFFFFFFFF);
    const int32_t page = Texture_CreateFromPixels(64, 32, px.data(), px.size() * 4, 6);
    ASSERT_GE(page, 0);
    // The entry's address serves as its id, so the object is static and keeps one address. It is
    // filled by assignment because the page id is known only at run time, and a repeated run must
    // take the new page.
    static TPE entry;
    entry = TPE{8, 4, 16, 8, 2, 1, 16, 8, 20, 10, static_cast<int16_t>(page)};
    TPE_Register(&entry);
    auto uvs = [&](double value) {
        Arg r = Call("texture_get_uvs", {value});
        std::vector<double> out;
        // Anything but an array yields an empty list, so a wrong kind fails the comparison instead
        // of being read through pArray.
        if (RValue_Kind(&r.v) != VALUE_ARRAY) return out;
        for (int i = 0; i < Array_Length(r.v.pArray); ++i) out.push_back(RValue_GetReal(Array_ElementAt(r.v.pArray, i)));
        return out;
    };
    const std::vector<double> whole = {0, 0, 1, 1, 0, 0, 1, 1};
    EXPECT_EQ(uvs(page), whole);
    EXPECT_EQ(uvs(-1), whole);
    EXPECT_EQ(uvs(123456789), whole);
    // A script number is a double, so the pointer travels as one. That is exact for addresses
    // below 2 to the 53rd.
    const std::vector<double> got = uvs(static_cast<double>(reinterpret_cast<intptr_t>(&entry)));
    // The corners are page pixels over the page size: left 8/64, top 4/32, right (8 + 16)/64,
    // bottom (4 + 8)/32. The offset 2, 1 follows unscaled, and the last pair is the entry's 16 by
    // 8 over its 20 by 10.
    const std::vector<double> want = {8.0 / 64, 4.0 / 32, 24.0 / 64, 12.0 / 32, 2, 1, 16.0 / 20, 8.0 / 10};
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-6) << i;
    // Once unregistered, the address is no longer accepted as an entry by later lookups.
    TPE_Unregister(&entry);
    EXPECT_TRUE(errors.empty());
}

// A surface that is not RGBA8 is not saved, with the format named; its pixels read back as four
// reals, three once the alpha is dropped.
TEST_F(SurfaceTextureErrors, FloatSurfacesAreNotSavedAndReadBackAsArrays)
{
    const Arg created = Call("surface_create", {8, 8, 14});
    const double surface = RValue_GetReal(&created.v);
    ASSERT_GE(surface, 0);
    ASSERT_TRUE(errors.empty());
    // The surface exists and the creation raised no error, so the format is the one reason left
    // for refusing both saves. Each text names its own function.
    Call("surface_save", {surface, "float.png"});
    Call("surface_save_part", {surface, "float.png", 0, 0, 4, 4});
    EXPECT_EQ(errors, (std::vector<std::string>{"F_SurfaceSave: surface format is surface_rgba16float but must be surface_rgba8unorm",
                                                "F_SurfaceSavePart: surface format is surface_rgba16float but must be surface_rgba8unorm"}));
    errors.clear();
    const Arg ext = Call("surface_getpixel_ext", {surface, 1, 1});
    const Arg plain = Call("surface_getpixel", {surface, 1, 1});
    ASSERT_EQ(RValue_Kind(&ext.v), VALUE_ARRAY);
    ASSERT_EQ(RValue_Kind(&plain.v), VALUE_ARRAY);
    EXPECT_EQ(Array_Length(ext.v.pArray), 4);
    EXPECT_EQ(Array_Length(plain.v.pArray), 3);
    EXPECT_TRUE(errors.empty());
}

}  // namespace
