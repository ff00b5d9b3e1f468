// The skeleton runtime on its own: atlas and JSON reading (and the refusal of damaged files),
// bone world transforms for every inherit mode, timeline curves, crossfades, event keys,
// clipping and bounding polygons.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Host/Skeleton/Skeleton.h"
#include "skeleton_fixture.h"

using namespace skel;

namespace {

// Parses the shared fixture with an empty path prefix and no page hook, so no test depends on an
// image being loaded. A parse failure is recorded with EXPECT, which does not stop the caller: the
// atlas is returned either way, and the real cause is the first message in the log.
Atlas FixtureAtlas()
{
    Atlas a;
    std::string err;
    EXPECT_TRUE(ParseAtlas(skeltest::kAtlas, std::strlen(skeltest::kAtlas), "", a, err, nullptr, nullptr)) << err;
    return a;
}

// Hands back what the reader returns, null for refused input. When error is given it is
// overwritten on success too, so one string can serve several calls without keeping an old
// message.
std::unique_ptr<SkeletonData> Read(const std::string& json, const Atlas& atlas, std::string* error = nullptr)
{
    std::string err;
    auto d = ReadSkeletonJson(json.data(), json.size(), atlas, err);
    if (error) *error = err;
    return d;
}

// Replaces the first occurrence of from in text.
std::string Edit(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    // An edit that no longer matches the fixture must fail loudly. Otherwise the caller would go
    // on with unchanged text, and a damage case would be testing a healthy file.
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

TEST(SkeletonAtlas, ReadsPagesRegionsAndUvs)
{
    // Filled in by the page hook. The hook is a lambda without captures, so it reaches this object
    // only through the void pointer passed as the last argument of ParseAtlas.
    struct Seen {
        std::string path;
        int count = 0;
    } seen;
    Atlas a;
    std::string err;
    ASSERT_TRUE(ParseAtlas(skeltest::kAtlas, std::strlen(skeltest::kAtlas), "sprites/hero/", a, err,
                           [](Atlas&, AtlasPage& p, const std::string& path, void* ctx) {
                               auto* s = static_cast<Seen*>(ctx);
                               s->path = path;
                               ++s->count;
                               EXPECT_EQ(p.width, 16) << "the hook runs after the page's fields";
                           },
                           &seen))
        << err;
    EXPECT_EQ(seen.count, 1);
    // The directory argument is put directly in front of the page name, so it has to bring its own
    // trailing slash.
    EXPECT_EQ(seen.path, "sprites/hero/page.png");
    ASSERT_EQ(a.regions.size(), 2u);
    const AtlasRegion* g = a.FindRegion("green");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->x, 8);
    // The region starts at pixel 8 of a page 16 wide, so u = 8 / 16 = 0.5; it is 8 wide, so u2 =
    // (8 + 8) / 16 = 1.
    EXPECT_FLOAT_EQ(g->u, 0.5f);
    EXPECT_FLOAT_EQ(g->u2, 1.0f);
    EXPECT_FLOAT_EQ(g->v2, 1.0f);
    EXPECT_FLOAT_EQ(g->originalWidth, 8.0f);

    // Old-style fields, whitespace stripping and a region stored turned by 90 degrees.
    const std::string old = "page.png\nsize: 32,32\nhero\n  rotate: true\n  xy: 4, 2\n  size: 10, 6\n  orig: 12, 8\n  offset: 1, 2\n  index: -1\n";
    // The same Atlas object is parsed into again. Region 0 below can only be "hero" if the parse
    // replaces the earlier regions instead of adding to them.
    ASSERT_TRUE(ParseAtlas(old.data(), old.size(), "", a, err, nullptr, nullptr)) << err;
    const AtlasRegion& r = a.regions.at(0);
    EXPECT_EQ(r.degrees, 90);
    // The size field gives 10 x 6 before turning. On the page the sides swap, so the region covers
    // 6 across and 10 down: u2 = 10 / 32 and v2 = 12 / 32.
    EXPECT_FLOAT_EQ(r.u2, (4 + 6) / 32.0f) << "a rotated footprint is height wide";
    EXPECT_FLOAT_EQ(r.v2, (2 + 10) / 32.0f);
    EXPECT_FLOAT_EQ(r.offsetY, 2.0f);
    EXPECT_FLOAT_EQ(r.originalWidth, 12.0f);
}

TEST(SkeletonAtlas, DamagedAtlasesAreRefused)
{
    // The error column is only a fragment of the expected message. Each text breaks one rule:
    // bounds 12 + 8 = 20 run past a 16 wide page, offset 4 + 8 = 12 runs past an original width of
    // 8, and "1x" has trailing text after a valid number.
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"", "empty"},
        {"page.png\nsize: 16,8\nr\nbounds: 12,0,8,8\n", "outside its page"},
        {"page.png\nsize: 16,8\nr\nbounds: -1,0,8,8\n", "bad bounds"},
        {"page.png\nsize: 16,8\nr\nbounds: 0,0,8,8\nrotate: 45\n", "rotation"},
        {"page.png\nsize: 16,8\nr\nbounds: 0,0,8,8\noffsets: 4,0,8,8\n", "offsets"},
        {"page.png\nsize: 16,8\nr\nrotate: false\n", "no size"},
        {"../../etc/page.png\nsize: 16,8\n", "plain file name"},
        {"/tmp/page.png\nsize: 16,8\n", "plain file name"},
        {"C:page.png\nsize: 16,8\n", "no page"},  // a line with a colon is an entry, never a page
        {"page.png\nsize: 99999999999,8\n", "page size"},
        {"page.png\nsize: 1x,8\n", "page size"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A fresh atlas and error string for each case, so nothing left by the previous one can
        // make a check pass.
        Atlas a;
        std::string err;
        EXPECT_FALSE(ParseAtlas(c.text, std::strlen(c.text), "", a, err, nullptr, nullptr));
        EXPECT_NE(err.find(c.error), std::string::npos) << err;
    }
    // A single line of 5000 characters. Only the refusal is checked here, not its wording.
    const std::string longLine = "page.png\n" + std::string(5000, 'a') + "\n";
    Atlas a;
    std::string err;
    EXPECT_FALSE(ParseAtlas(longLine.data(), longLine.size(), "", a, err, nullptr, nullptr));
}

TEST(SkeletonJson, ReadsTheFixture)
{
    const Atlas atlas = FixtureAtlas();
    std::string err;
    auto d = Read(skeltest::kJson, atlas, &err);
    ASSERT_NE(d, nullptr) << err;
    EXPECT_EQ(d->bones.size(), 3u);
    EXPECT_EQ(d->slots.size(), 4u);
    ASSERT_EQ(d->skins.size(), 2u);
    ASSERT_NE(d->defaultSkin, nullptr);
    // The lookup key in a skin is the slot plus the placeholder name "green". The attachment's own
    // name, "greenmesh", is a different thing, as the check below shows.
    const Attachment* mesh = d->FindSkin("alt")->Get(d->FindSlot("arm"), "green");
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->type, AttachmentType::Mesh);
    EXPECT_EQ(mesh->name, "greenmesh");
    // The list is a run of counts and bone indices: 1 influence, bone 2, then the same again for
    // each of the four vertices.
    EXPECT_EQ(mesh->bones, (std::vector<int>{1, 2, 1, 2, 1, 2, 1, 2})) << "one influence of the arm per vertex";
    // The mesh's first u is 0 within its region. The green region starts at 0.5 on the page, so
    // the stored value is 0.5 and not 0.
    EXPECT_FLOAT_EQ(mesh->uvs[0], 0.5f) << "region uvs map into the page";
    const Attachment* clip = d->defaultSkin->Get(d->FindSlot("clip"), "cut");
    ASSERT_NE(clip, nullptr);
    // The end slot is named in the JSON but kept as a slot index, the same kind of number FindSlot
    // returns.
    EXPECT_EQ(clip->endSlot, d->FindSlot("body"));
    ASSERT_NE(d->FindAnimation("walk"), nullptr);
    EXPECT_FLOAT_EQ(d->FindAnimation("walk")->duration, 1.0f);
    EXPECT_FLOAT_EQ(d->FindAnimation("jump")->duration, 1.5f);
    ASSERT_NE(d->FindEvent("step"), nullptr);
    EXPECT_EQ(d->FindEvent("step")->stringValue, "left");
}

TEST(SkeletonJson, DamagedSkeletonsAreRefusedWithAReason)
{
    const Atlas atlas = FixtureAtlas();
    const std::string j = skeltest::kJson;
    // Most rows are the good fixture with one edit, so the edit alone must cause the refusal. In
    // the weighted mesh "1, 2, -4, -4, 1" reads as influence count, bone, x, y, weight: replacing
    // the 2 tests the bone index, replacing the first 1 tests the count. The deform row starts at
    // 6 and brings 3 numbers, reaching 9 where the mesh has 8. Changing the fixture's wording or
    // spacing means changing the matching search strings here.
    const struct {
        const char* what;
        std::string json;
        const char* error;
    } cases[] = {
        {"truncated", j.substr(0, j.size() / 2), "JSON"},
        {"trailing text", j + " {}", "after the skeleton"},
        {"not an object", "[1, 2]", "not a JSON object"},
        {"other version", Edit(j, "4.0.31", "3.8.99"), "not 4.0"},
        {"no bones", R"({"bones": []})", "no bones"},
        {"parent later", Edit(j, R"({"name": "body", "parent": "root"})", R"({"name": "body", "parent": "arm"})"), "earlier bone"},
        {"two roots", Edit(j, R"({"name": "body", "parent": "root"})", R"({"name": "body"})"), "no parent"},
        {"duplicate bone", Edit(j, R"({"name": "arm", "parent": "body", "x": 16})", R"({"name": "body", "parent": "body"})"), "twice"},
        {"slot bone", Edit(j, R"("bone": "arm", "attachment": "green")", R"("bone": "leg", "attachment": "green")"), "does not exist"},
        {"bad colour", Edit(j, R"({"name": "clip", "bone": "root"})", R"({"name": "clip", "bone": "root", "color": "zz"})"), "colour"},
        {"weighted bone index", Edit(j, "[1, 2, -4, -4, 1,", "[1, 99, -4, -4, 1,"), "bone index"},
        {"weighted fraction", Edit(j, "[1, 2, -4, -4, 1,", "[1, 1.5, -4, -4, 1,"), "bone index"},
        {"huge influence count", Edit(j, "[1, 2, -4, -4, 1,", "[100000000, 2, -4, -4, 1,"), "influence"},
        {"weighted leftovers", Edit(j, "-4, 4, 1]}}", "-4, 4, 1, 7]}}"), "left over"},
        {"triangle index", Edit(j, "[0, 1, 2, 2, 3, 0]", "[0, 1, 2, 2, 3, 4]"), "index out of range"},
        {"triangle count", Edit(j, "[0, 1, 2, 2, 3, 0]", "[0, 1, 2, 2, 3]"), "multiple of 3"},
        {"odd uvs", Edit(j, "[0, 1, 1, 1, 1, 0, 0, 0]", "[0, 1, 1, 1, 1, 0, 0]"), "even"},
        {"hull", Edit(j, R"("hull": 4)", R"("hull": 9)"), "out of range"},
        {"huge vertex count", Edit(j, R"("type": "boundingbox", "vertexCount": 4)", R"("type": "boundingbox", "vertexCount": 4000000000)"),
         "out of range"},
        {"vertex count mismatch", Edit(j, R"("type": "boundingbox", "vertexCount": 4)", R"("type": "boundingbox", "vertexCount": 5)"), "attachment \"box\""},
        {"clip end", Edit(j, R"("end": "body")", R"("end": "nope")"), "end slot"},
        {"region missing", Edit(j, R"("red": {"width": 8, "height": 8})", R"("red": {"width": 8, "height": 8, "path": "blue"})"), "not in the atlas"},
        {"region size", Edit(j, R"("red": {"width": 8, "height": 8})", R"("red": {"width": 8})"), "width and height"},
        {"wrong type", Edit(j, R"("x": 16)", R"("x": "16")"), "not a number"},
        {"infinite", Edit(j, R"("x": 16)", R"("x": 1e999)"), "finite"},
        {"unknown timeline", Edit(j, R"("rotate": [{"time": 0, "value": 0})", R"("spin": [{"time": 0, "value": 0})"), "unknown bone timeline"},
        {"time goes back", Edit(j, R"({"time": 1, "value": 360})", R"({"time": -1, "value": 360})"), "must not decrease"},
        {"curve length", Edit(j, R"({"time": 0, "value": 0})", R"({"time": 0, "value": 0, "curve": [0.1, 0.2, 0.3]})"), "4 numbers"},
        {"unknown curve", Edit(j, R"({"time": 0, "value": 0})", R"({"time": 0, "value": 0, "curve": "wobbly"})"), "unknown curve"},
        {"unknown event", Edit(j, R"("name": "step"})", R"("name": "stomp"})"), "does not exist"},
        {"two-colour without dark", Edit(j, R"("slots": {"arm": {"attachment")", R"("slots": {"arm": {"rgba2": [{"light": "FFFFFFFF", "dark": "000000"}], "attachment")"),
         "dark"},
        {"deform past the end", Edit(j, R"("events": [{"time": 0.5)", R"("deform": {"alt": {"arm": {"green": [{"offset": 6, "vertices": [1, 2, 3]}]}}}, "events": [{"time": 0.5)"),
         "run past"},
        {"deform of a region", Edit(j, R"("events": [{"time": 0.5)", R"("deform": {"default": {"body": {"red": [{"time": 0}]}}}, "events": [{"time": 0.5)"),
         "vertex attachment"},
        {"draw order slot", Edit(j, R"("events": [{"time": 0.5)", R"("drawOrder": [{"offsets": [{"slot": "nope", "offset": 1}]}], "events": [{"time": 0.5)"),
         "does not exist"},
        {"draw order range", Edit(j, R"("events": [{"time": 0.5)", R"("drawOrder": [{"offsets": [{"slot": "arm", "offset": 5}]}], "events": [{"time": 0.5)"),
         "out of range"},
        {"draw order clash", Edit(j, R"("events": [{"time": 0.5)",
                                  R"("drawOrder": [{"offsets": [{"slot": "clip", "offset": 1}, {"slot": "body", "offset": 0}]}], "events": [{"time": 0.5)"),
         "out of range"},
        {"deep nesting", std::string(200, '[') + std::string(200, ']'), "JSON"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string err;
        // Null alone would not be enough: the fragment check after it makes sure the file was
        // refused for the intended reason and not for some side effect of the edit.
        EXPECT_EQ(Read(c.json, atlas, &err), nullptr);
        EXPECT_NE(err.find(c.error), std::string::npos) << err;
    }
}

TEST(SkeletonJson, LinkedMeshesShareTheirParentsGeometry)
{
    const Atlas atlas = FixtureAtlas();
    // "green" exists in the "alt" skin, but under the arm slot. A link from the body slot must not
    // find it there, even though skin and name both match.
    const std::string linked = Edit(skeltest::kJson, R"({"name": "alt", "attachments": {)",
                                    R"({"name": "alt", "attachments": {"body": {"copy": {"type": "linkedmesh", "parent": "green", "skin": "alt", "path": "red"}},)");
    // The parent lives in another slot: refused; in the same slot: shared.
    std::string err;
    EXPECT_EQ(Read(linked, atlas, &err), nullptr);
    EXPECT_NE(err.find("not a mesh of its slot"), std::string::npos) << err;
    // The copy stands before its parent in the file, so the link cannot depend on the parent
    // having been read first.
    const std::string same = Edit(skeltest::kJson, R"("arm": {"green": {"type": "mesh")",
                                  R"("arm": {"copy": {"type": "linkedmesh", "parent": "green", "skin": "alt", "path": "red", "deform": false}, "green": {"type": "mesh")");
    auto d = Read(same, atlas, &err);
    ASSERT_NE(d, nullptr) << err;
    const Skin* alt = d->FindSkin("alt");
    const Attachment* copy = alt->Get(d->FindSlot("arm"), "copy");
    const Attachment* parent = alt->Get(d->FindSlot("arm"), "green");
    ASSERT_TRUE(copy && parent);
    // Triangles come from the parent even though the link is drawn with another region.
    EXPECT_EQ(copy->triangles, parent->triangles);
    EXPECT_EQ(copy->deformSource, copy) << "deform: false keeps its own deform keys";
    // The first u is 0 within the region, and red starts at the page's left edge. Had the parent's
    // finished uvs been copied, this would be 0.5.
    EXPECT_FLOAT_EQ(copy->uvs[0], 0.0f) << "its own region (red) gives its uvs";
}

TEST(SkeletonJson, EveryPrefixOfAFileIsRefusedWithoutHarm)
{
    const Atlas atlas = FixtureAtlas();
    const std::string j = skeltest::kJson;
    // The loop stops one byte short of the whole file. It relies on the fixture ending in its
    // closing brace: with trailing whitespace, the longest prefixes would already be complete and
    // would be accepted.
    for (size_t n = 0; n < j.size(); ++n) {
        std::string err;
        // The length is the only thing marking the end, since the buffer itself goes on past n. A
        // reader that ignored it would find the rest of the file and succeed.
        ASSERT_EQ(ReadSkeletonJson(j.data(), n, atlas, err), nullptr) << n;
        ASSERT_FALSE(err.empty());
    }
    const std::string a = skeltest::kAtlas;
    for (size_t n = 0; n < a.size(); ++n) {
        Atlas out;
        std::string err;
        ParseAtlas(a.data(), n, "", out, err, nullptr, nullptr);  // may succeed with fewer regions; must not crash
    }
    // Single bytes changed anywhere either parse or are refused, never crash.
    for (size_t i = 0; i < j.size(); i += 3) {
        // Starts from the good text every time, so each round has exactly one damaged byte. XOR
        // with a non-zero value is certain to change it.
        std::string m = j;
        m[i] = static_cast<char>(m[i] ^ 0x5A);
        std::string err;
        ReadSkeletonJson(m.data(), m.size(), atlas, err);
    }
}

// ---- posing -----------------------------------------------------------------------------------

TEST(SkeletonPose, InheritModesGiveTheChildMatrix)
{
    // The parent is turned by 90 degrees and scaled by 2, so its matrix is a 0, b -2, c 2, d 0.
    // The child has no rotation or scale of its own, so "normal" yields exactly that. The columns
    // (a, c) and (b, d) are the x and y axes: "noScale" brings both to length 1, and with scaleY
    // -2 the y axis flips, turning b from -1 to 1.
    const struct {
        const char* mode;
        float parentScaleY;
        float a, b, c, d;
    } cases[] = {
        {"normal", 2, 0, -2, 2, 0},
        {"onlyTranslation", 2, 1, 0, 0, 1},
        {"noRotationOrReflection", 2, 2, 0, 0, 2},
        {"noScale", 2, 0, -1, 1, 0},
        {"noScaleOrReflection", 2, 0, -1, 1, 0},
        {"noScale", -2, 0, 1, 1, 0},               // the parent's reflection is kept
        {"noScaleOrReflection", -2, 0, -1, 1, 0},  // and dropped
    };
    const Atlas atlas = FixtureAtlas();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.parentScaleY));
        const std::string json = std::string(R"({"bones": [{"name": "p", "rotation": 90, "scaleX": 2, "scaleY": )") + std::to_string(c.parentScaleY) +
                                 R"(}, {"name": "c", "parent": "p", "x": 10, "transform": ")" + c.mode + R"("}]})";
        std::string err;
        auto d = Read(json, atlas, &err);
        ASSERT_NE(d, nullptr) << err;
        Skeleton sk(d.get());
        // The expected matrices are written with y pointing up. This has to be set before the
        // transforms are computed.
        sk.yDown = false;
        sk.UpdateWorldTransform();
        const Bone& b = sk.bones[1];
        EXPECT_NEAR(b.worldX, 0, 1e-4);
        // The child's offset (10, 0) goes through the parent matrix: x = 0 * 10 and y = 2 * 10 =
        // 20, whatever the mode.
        EXPECT_NEAR(b.worldY, 20, 1e-4) << "the position is always fully inherited";
        EXPECT_NEAR(b.a, c.a, 1e-4);
        EXPECT_NEAR(b.b, c.b, 1e-4);
        EXPECT_NEAR(b.c, c.c, 1e-4);
        EXPECT_NEAR(b.d, c.d, 1e-4);
    }
}

TEST(SkeletonPose, SkinsSwapAttachmentsAndWorldVerticesFollowTheBones)
{
    const Atlas atlas = FixtureAtlas();
    auto d = Read(skeltest::kJson, atlas);
    ASSERT_NE(d, nullptr);
    Skeleton sk(d.get());
    sk.x = 100;
    sk.y = 50;
    // The root position only reaches the bones in this call, so it must come after x and y are set
    // and before any world vertices are asked for.
    sk.UpdateWorldTransform();
    // Held by reference, so the same variable shows the new attachment after the skin is changed
    // below.
    const Slot& arm = sk.slots[static_cast<size_t>(d->FindSlot("arm"))];
    ASSERT_NE(arm.attachment, nullptr);
    EXPECT_EQ(arm.attachment->type, AttachmentType::Region);
    float quad[8];
    // The arm bone sits 16 to the right of the skeleton's position, at (116, 50). The 8 x 8 region
    // reaches 4 each way, giving x from 112 to 120 and y from 46 to 54.
    ComputeRegionWorldVertices(sk, sk.bones[2], *arm.attachment, quad);
    // BR, BL, TL, TR; y points down on the screen, so the bottom is the larger y.
    EXPECT_FLOAT_EQ(quad[0], 120);
    EXPECT_FLOAT_EQ(quad[1], 54);
    EXPECT_FLOAT_EQ(quad[4], 112);
    EXPECT_FLOAT_EQ(quad[5], 46);
    ASSERT_TRUE(sk.SetSkin(std::string("alt")));
    // The mesh is looked for only after the slots are back in their setup pose under the new skin.
    // The bones have not moved, so the world transforms computed earlier still hold for the
    // vertices below.
    sk.SetSlotsToSetupPose();
    ASSERT_EQ(arm.attachment->type, AttachmentType::Mesh);
    std::vector<float> w(8);
    // Eight floats are four x, y pairs. Vertex 0 is at (-4, -4) from the arm bone, which gives x =
    // 116 - 4 = 112 and, with y pointing down, y = 50 + 4 = 54.
    ComputeWorldVertices(sk, arm, *arm.attachment, 0, 8, w.data());
    EXPECT_FLOAT_EQ(w[0], 112);
    EXPECT_FLOAT_EQ(w[1], 54);
    EXPECT_FLOAT_EQ(w[4], 120);
    EXPECT_FLOAT_EQ(w[5], 46);
    EXPECT_FALSE(sk.SetSkin(std::string("nope")));
}

// ---- animation --------------------------------------------------------------------------------

std::unique_ptr<SkeletonData> CurveSkeleton(const std::string& keys)
{
    // Static, so it is parsed once and outlives every skeleton returned from here.
    static const Atlas atlas = FixtureAtlas();
    std::string err;
    // One bone, one animation and one timeline, so timelines[0] of animations[0] is the curve
    // under test. The keys are pasted in as raw JSON and must be a complete array.
    auto d = Read(R"({"bones": [{"name": "b"}], "animations": {"a": {"bones": {"b": {"translatex": )" + keys + "}}}}}", atlas, &err);
    EXPECT_NE(d, nullptr) << err;
    return d;
}

TEST(SkeletonAnimation, CurvesSampleStepsLinesAndBeziers)
{
    // Bezier controls are in absolute time and value, not fractions: 2.5 and 7.5 belong to a value
    // range of 0 to 10. For the ease-in, time 0.5 means solving 1.5t - 0.5t^3 = 0.5, so t is about
    // 0.347 and the value 10t^3 about 0.42. A time past the last key, 5.0, holds the last value.
    const struct {
        const char* keys;
        float time, value;
    } cases[] = {
        {R"([{"time": 0, "value": 0}, {"time": 1, "value": 10}])", 0.25f, 2.5f},
        {R"([{"time": 0, "value": 0, "curve": "stepped"}, {"time": 1, "value": 10}])", 0.99f, 0.0f},
        {R"([{"time": 0, "value": 0}, {"time": 1, "value": 10}])", 5.0f, 10.0f},
        // A bezier whose controls sit on the straight line stays linear.
        {R"([{"time": 0, "value": 0, "curve": [0.25, 2.5, 0.75, 7.5]}, {"time": 1, "value": 10}])", 0.5f, 5.0f},
        // Ease-in: control points at the start value keep it low early on.
        {R"([{"time": 0, "value": 0, "curve": [0.5, 0, 1, 0]}, {"time": 1, "value": 10}])", 0.5f, 0.43f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        auto d = CurveSkeleton(c.keys);
        ASSERT_NE(d, nullptr);
        Skeleton sk(d.get());
        // Full weight over a setup x of 0 leaves the sampled value itself in the bone's local x,
        // so no world transform is needed before reading it. No event list is passed, as the
        // timeline has no events.
        ApplyTimeline(d->animations[0]->timelines[0], sk, -1, c.time, nullptr, 1, MixBlend::Setup, false);
        // The tolerance is wide enough for a bezier that is approximated and not solved exactly.
        EXPECT_NEAR(sk.bones[0].x, c.value, 0.05f);
    }
}

struct Fired {
    std::vector<std::string> names;
};

TEST(SkeletonAnimation, EventsFireOncePerPassIncludingLoops)
{
    const Atlas atlas = FixtureAtlas();
    auto d = Read(skeltest::kJson, atlas);
    ASSERT_NE(d, nullptr);
    Skeleton sk(d.get());
    AnimationStateData mixes(d.get());
    // The state is given the address of mixes, which is declared first and so is destroyed after
    // it.
    AnimationState st(&mixes);
    // Static because the listener captures nothing and can still reach it. It is cleared before
    // use so that running the test again in one process starts from zero.
    static std::vector<std::pair<int, std::string>> seen;
    seen.clear();
    st.listener = [](AnimationState&, int type, int track, const Event* e) {
        // Other kinds of notice are passed over before the event pointer is touched.
        if (type == EVENT_TYPE_EVENT) seen.push_back({track, e->data->name + ":" + std::to_string(e->intValue)});
    };
    st.SetAnimation(0, d->FindAnimation("walk"), true);
    // The steps differ in size on purpose: 0.2 crosses the key, 0.3 crosses the loop point without
    // reaching the key again, and 1.0 covers a full loop in one go.
    const float steps[] = {0.4f, 0.2f, 0.3f, 0.3f, 0.5f, 1.0f};
    std::vector<size_t> counts;
    for (float dt : steps) {
        st.Update(dt);
        st.Apply(sk);
        // Taken after both Update and Apply, so each count is the running total at the end of a
        // frame.
        counts.push_back(seen.size());
    }
    // 0.4: none; 0.6: the key at 0.5; 0.9, 1.2 (looped, 0.2): none; 1.7 (0.7): the next one;
    // 2.7 (0.7 again, one whole loop later): the one passed on the way.
    EXPECT_EQ(counts, (std::vector<size_t>{0, 1, 1, 1, 2, 3}));
    EXPECT_EQ(seen.at(0), (std::pair<int, std::string>{0, "step:7"}));
}

TEST(SkeletonAnimation, CrossfadeBlendsBoneRotations)
{
    const Atlas atlas = FixtureAtlas();
    auto d = Read(skeltest::kJson, atlas);
    ASSERT_NE(d, nullptr);
    Skeleton sk(d.get());
    AnimationStateData mixes(d.get());
    // The one-second mix applies from walk to jump. An unknown animation name is reported by
    // returning false.
    ASSERT_TRUE(mixes.SetMix("walk", "jump", 1.0f));
    EXPECT_FALSE(mixes.SetMix("walk", "nope", 1.0f));
    AnimationState st(&mixes);
    st.SetAnimation(0, d->FindAnimation("walk"), true);
    // Walk turns 360 degrees in one second, so 0.125 s is 45 degrees.
    st.Update(0.125f);  // walk at 45 degrees
    st.Apply(sk);
    EXPECT_NEAR(sk.bones[1].rotation, 45, 1e-3);
    st.SetAnimation(0, d->FindAnimation("jump"), false);
    // Starting jump does not discard walk: it stays linked as mixingFrom and keeps advancing while
    // it fades out.
    ASSERT_NE(st.GetCurrent(0)->mixingFrom, nullptr);
    EXPECT_FLOAT_EQ(st.GetCurrent(0)->mixDuration, 1.0f);
    st.Update(0.25f);  // walk now at 0.375 s: 135 degrees; jump holds 90; a quarter of the way
    st.Apply(sk);
    // A quarter of the one-second mix has passed: 135 - 45 * 0.25 = 123.75.
    EXPECT_NEAR(sk.bones[1].rotation, 135 + (90 - 135) * 0.25f, 1e-3);
    st.Update(0.5f);  // walk 0.875 s: 315 degrees; the short way to 90 runs through 360
    st.Apply(sk);
    // Going from 315 to 90 directly would be -225, so the blend takes +135. The result, 416.25, is
    // not brought back into 0 to 360, and a comparison with 56.25 would fail.
    EXPECT_NEAR(sk.bones[1].rotation, 315 + 135 * 0.75f, 1e-3);
    st.Update(0.5f);
    st.Apply(sk);
    // The mix time already stands at 1.25 s of 1. One more small step is taken before the old
    // entry is expected to be gone.
    st.Update(0.01f);
    st.Apply(sk);
    EXPECT_EQ(st.GetCurrent(0)->mixingFrom, nullptr) << "the finished crossfade drops the old entry";
    EXPECT_NEAR(sk.bones[1].rotation, 90, 1e-3);
    // The attachment key empties the arm slot from 0.5 s on.
    EXPECT_EQ(sk.slots[2].attachment, nullptr);
}

// ---- clipping and bounds ----------------------------------------------------------------------

TEST(SkeletonClipping, AClipPolygonOverHalfARegionKeepsThatHalf)
{
    const Atlas atlas = FixtureAtlas();
    auto d = Read(skeltest::kJson, atlas);
    ASSERT_NE(d, nullptr);
    Skeleton sk(d.get());
    // The clipped coordinates are checked with y pointing up, and the body region is then centred
    // on the origin.
    sk.yDown = false;
    sk.UpdateWorldTransform();
    const int clipSlot = d->FindSlot("clip"), bodySlot = d->FindSlot("body");
    const Attachment* cut = sk.GetAttachment(clipSlot, "cut");
    ASSERT_NE(cut, nullptr);
    Clipper clipper;
    ASSERT_TRUE(clipper.ClipStart(sk, sk.slots[static_cast<size_t>(clipSlot)], *cut));
    // The refused second start must leave the first clip running, since the triangles below are
    // cut by it.
    EXPECT_FALSE(clipper.ClipStart(sk, sk.slots[static_cast<size_t>(clipSlot)], *cut)) << "clipping does not nest";
    const Slot& body = sk.slots[static_cast<size_t>(bodySlot)];
    float quad[8];
    ComputeRegionWorldVertices(sk, sk.bones[1], *body.attachment, quad);
    // Two triangles sharing corners 0 and 2 make up the quad.
    static const uint16_t tris[6] = {0, 1, 2, 2, 3, 0};
    clipper.ClipTriangles(quad, tris, 6, body.attachment->regionUVs8);
    ASSERT_FALSE(clipper.clippedTriangles.empty());
    // The total area does not depend on how the clipper splits the remaining shape into triangles,
    // so the test leaves that open. The absolute value makes the winding irrelevant too.
    double area = 0;
    for (size_t t = 0; t + 2 < clipper.clippedTriangles.size(); t += 3) {
        // Indices count vertices, while the array holds x, y pairs, hence the factor 2.
        const float* a = &clipper.clippedVertices[2u * clipper.clippedTriangles[t]];
        const float* b = &clipper.clippedVertices[2u * clipper.clippedTriangles[t + 1]];
        const float* c = &clipper.clippedVertices[2u * clipper.clippedTriangles[t + 2]];
        area += std::fabs((b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0])) / 2;
    }
    EXPECT_NEAR(area, 32.0, 1e-3) << "half of the 8 x 8 region";
    // Positions and uvs run in parallel, so i addresses the x and the u of the same vertex.
    // Checking both shows that the uvs were cut along with the shape: at x = 0, halfway across the
    // region, u is 0.25, half of red's 0 to 0.5.
    for (size_t i = 0; i < clipper.clippedVertices.size(); i += 2) {
        EXPECT_LE(clipper.clippedVertices[i], 1e-4f);
        EXPECT_GE(clipper.clippedVertices[i], -4 - 1e-4f);
        // The red half of the page: u from 0 to 0.25 (x -4 .. 0 of the 16-wide page's left 8).
        EXPECT_GE(clipper.clippedUVs[i], -1e-5f);
        EXPECT_LE(clipper.clippedUVs[i], 0.25f + 1e-5f);
    }
    // The clip polygon names body as its end slot, so reporting that slot as finished is what ends
    // the clipping.
    clipper.ClipEndSlot(bodySlot);
    EXPECT_FALSE(clipper.IsClipping()) << "clipping ends after its end slot";
}

TEST(SkeletonBounds, PolygonsAnswerPointAndSegmentTests)
{
    const Atlas atlas = FixtureAtlas();
    auto d = Read(skeltest::kJson, atlas);
    ASSERT_NE(d, nullptr);
    Skeleton sk(d.get());
    sk.x = 10;
    sk.y = 10;
    sk.UpdateWorldTransform();
    Bounds b;
    // Reads the bones' world transforms, so it must follow UpdateWorldTransform and be repeated
    // whenever the skeleton moves.
    b.Update(sk, true);
    ASSERT_EQ(b.polygons.size(), 1u);
    // The box reaches 4 each way from its centre at (10, 10), so both axes run from 6 to 14.
    EXPECT_FLOAT_EQ(b.minX, 6);
    EXPECT_FLOAT_EQ(b.maxY, 14);
    const struct {
        float x, y;
        bool in;
    } points[] = {{10, 10, true}, {7, 13, true}, {5, 10, false}, {10, 15, false}};
    // A hit is returned as a pointer and a miss as null, hence the comparison. The misses lie one
    // unit outside: x = 5 against 6 and y = 15 against 14.
    for (const auto& p : points) EXPECT_EQ(b.ContainsPoint(p.x, p.y) != nullptr, p.in) << p.x << "," << p.y;
    // A segment hits only where it crosses an edge. (9, 9) to (11, 11) lies wholly inside and
    // counts as a miss, while (10, 0) to (10, 8) crosses the edge at y = 6 and ends inside, which
    // is enough.
    const struct {
        float x1, y1, x2, y2;
        bool hit;
    } segs[] = {{0, 10, 20, 10, true}, {9, 9, 11, 11, false}, {0, 0, 20, 2, false}, {10, 0, 10, 8, true}};
    for (const auto& s : segs) EXPECT_EQ(b.IntersectsSegment(s.x1, s.y1, s.x2, s.y2) != nullptr, s.hit) << s.x1 << "," << s.y1;
}

}  // namespace
