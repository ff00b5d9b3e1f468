// Asset tags (the tag manager and its built-ins), layer save records read back within the bytes
// present, and effect parameters of layer records built from room data.
#include <algorithm>
#include <cstring>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Layer/Layer_Save.h"
#include "Files/Run/GameData.h"
#include "Files/Tags/TagManager.h"
#include "layers/LayersFixture.h"

using namespace layertest;

namespace {

class Tags : public LayersTest {
protected:
    void SetUp() override
    {
        LayersTest::SetUp();
        Tags_Manager().Clear();
    }
    std::vector<std::string> List(int32_t index, int32_t type)
    {
        std::vector<std::string> out;
        if (auto* tags = Tags_Manager().GetTags(index, type))
            for (const char* t : *tags) out.emplace_back(t);
        return out;
    }
};

TEST_F(Tags, AddRemoveHasAndListFollowTheTagRules)
{
    TagManager& m = Tags_Manager();
    EXPECT_TRUE(m.AddTags(3, 1, {"enemy", "boss"}));
    EXPECT_FALSE(m.AddTags(3, 1, {"boss"}));
    EXPECT_TRUE(m.AddTags(3, 1, {"flying"}));
    EXPECT_TRUE(m.RemoveTags(3, 1, {"enemy"}));
    EXPECT_EQ(List(3, 1), (std::vector<std::string>{"flying", "boss"}));  // the last tag fills the gap
    EXPECT_FALSE(m.HasTag(3, 1, {"boss", "nobody-has-this"}, true));
    EXPECT_TRUE(m.HasTag(3, 1, {"boss", "nobody-has-this"}, false));
    EXPECT_FALSE(m.HasTag(3, 1, {"Boss"}, false));  // case matters
    EXPECT_FALSE(m.AddTags(-1, 1, {"x"}));
    // Index -1 shares its key with index 0xFFFFFF, yet names no asset and has no tags.
    EXPECT_TRUE(m.AddTags(0xFFFFFF, 1, {"x"}));
    EXPECT_FALSE(m.HasTag(-1, 1, {"x"}, false));
    EXPECT_TRUE(m.AddTags(3, 0, {"boss"}));  // object 3 as well as sprite 3
    std::vector<int32_t> any = m.GetAssetIds({"boss"}, -1);
    EXPECT_EQ(any, (std::vector<int32_t>{3, 3}));
    EXPECT_EQ(m.GetAssetIds({"boss"}, 1), (std::vector<int32_t>{3}));
    EXPECT_TRUE(m.ClearTags(3, 1));
    EXPECT_TRUE(List(3, 1).empty());
    EXPECT_FALSE(m.ClearTags(8, 1));
}

// The asset searches walk the asset table in its slot order, not in the order assets were
// tagged: objects 0 to 3 sit in slots 1, 50, 99 and 20 of the 128-slot table.
TEST_F(Tags, AssetSearchesFollowTheTableSlotOrder)
{
    TagManager& m = Tags_Manager();
    for (int32_t i = 0; i < 4; ++i) EXPECT_TRUE(m.AddTags(i, 0, {"crate"}));
    EXPECT_EQ(m.GetAssetIds({"crate"}, 0), (std::vector<int32_t>{0, 3, 1, 2}));
    // Past the table's growth (77 assets in 128 slots) every asset is still found once.
    for (int32_t i = 4; i < 200; ++i) m.AddTags(i, 0, {"crate"});
    std::vector<int32_t> all = m.GetAssetIds({"crate"}, 0);
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), 200u);
    for (int32_t i = 0; i < 200; ++i) EXPECT_EQ(all[static_cast<size_t>(i)], i);
}

TEST_F(Tags, BuiltinsReadTheAssetAndTagArguments)
{
    objtest::Errors().clear();
    EXPECT_EQ(Num(Call("asset_add_tags", {2.0, "red"})), 0);
    EXPECT_EQ(LastError(), "asset_add_tags() - asset type argument is required");
    EXPECT_EQ(Num(Call("asset_add_tags", {2.0, "red", 1.0})), 1);
    EXPECT_EQ(Num(Call("asset_add_tags", {2.0, "red", 1.0})), 0);
    EXPECT_EQ(Num(Call("asset_has_tags", {2.0, "red", 1.0})), 1);
    Call("asset_has_tags", {2.0});
    EXPECT_EQ(LastError(), "asset_has_tag() - wrong number of arguments");
    Call("asset_has_tags", {2.0, 5.0, 1.0});
    EXPECT_NE(ConsoleText().find("asset_has_tag: parameter 2 should be string or array of strings\n"), std::string::npos);
    Val tags = Call("asset_get_tags", {2.0, 1.0});
    ASSERT_EQ(RValue_Kind(&tags.v), VALUE_ARRAY);
    EXPECT_EQ(tags.v.pArray->m_length, 1);
    Val none = Call("asset_get_tags", {9.0, 1.0, 3.0});
    EXPECT_EQ(LastError(), "asset_get_tags() - wrong number of arguments");
    ASSERT_EQ(RValue_Kind(&none.v), VALUE_ARRAY);
    EXPECT_EQ(none.v.pArray->m_length, 0);
    EXPECT_EQ(Reals(Call("tag_get_asset_ids", {"red", 1.0})), (std::vector<double>{2}));
    // A name no asset has: no error, nothing tagged.
    objtest::Errors().clear();
    EXPECT_EQ(Num(Call("asset_add_tags", {"no_such_asset", "red"})), 0);
    EXPECT_TRUE(objtest::Errors().empty());
}

// A layer save image read back at every shorter length is refused; the whole one is read.
TEST_F(LayersTest, SavedLayerRecordsAreBoundedByTheBytesPresent)
{
    CLayer* l = Room_CreateLayer(g_RunRoom, 4, "Ground");
    auto* t = static_cast<CLayerTilemapElement*>(Layer_NewElement(LAYER_ELEMENT_TILEMAP));
    t->Resize(3, 2);
    t->m_pTiles[5] = 77;
    t->m_tileMask = 0xFF;
    Room_AddElementToLayer(g_RunRoom, l, t, false);
    auto* s = static_cast<CLayerSpriteElement*>(Layer_NewElement(LAYER_ELEMENT_SPRITE));
    s->m_imageIndex = 3;
    s->m_x = 12;
    Room_AddElementToLayer(g_RunRoom, l, s, false);
    const int index = Buffer_Create(64, eBufferKind_Grow, 1);
    IBuffer* b = Buffer_Get(index);
    Layer_WriteSave(b, g_RunRoom);
    std::vector<uint8_t> image(b->m_pData, b->m_pData + b->m_UsedSize);
    Buffer_Free(index);
    for (size_t n = 0; n < image.size(); ++n) {
        size_t pos = 0;
        std::vector<LayerSaveRecord> out;
        EXPECT_FALSE(Layer_ParseSave(image.data(), n, pos, out)) << n;
    }
    // A count larger than the bytes could hold is refused before anything is made.
    std::vector<uint8_t> huge = image;
    const int32_t big = 0x7FFFFFFF;
    std::memcpy(huge.data(), &big, 4);
    size_t pos = 0;
    std::vector<LayerSaveRecord> out;
    EXPECT_FALSE(Layer_ParseSave(huge.data(), huge.size(), pos, out));
    pos = 0;
    ASSERT_TRUE(Layer_ParseSave(image.data(), image.size(), pos, out));
    EXPECT_EQ(pos, image.size());
    CRoom restored;
    Room_BuildLayersFromSave(&restored, out);
    auto layers = Room_LayerList(&restored);
    ASSERT_EQ(layers.size(), 1u);
    EXPECT_EQ(layers[0]->m_id, l->m_id);
    EXPECT_EQ(layers[0]->m_name, "Ground");
    CLayerTilemapElement* rt = nullptr;
    CLayerSpriteElement* rs = nullptr;
    for (CLayerElement* e = layers[0]->m_pFirst; e; e = e->m_pNext) {
        EXPECT_NE(e->m_id, t->m_id);
        EXPECT_NE(e->m_id, s->m_id);  // new element ids
        if (e->m_type == LAYER_ELEMENT_TILEMAP) rt = static_cast<CLayerTilemapElement*>(e);
        if (e->m_type == LAYER_ELEMENT_SPRITE) rs = static_cast<CLayerSpriteElement*>(e);
    }
    ASSERT_TRUE(rt && rs);
    EXPECT_EQ(rt->m_pTiles[5], 77u);
    EXPECT_EQ(rt->m_tileMask, 0xFFu);  // the mask survives a save (unlike a room copy)
    EXPECT_EQ(rs->m_x, 12);
    EXPECT_EQ(rs->m_imageIndex, 0);  // the image index is not saved
    Room_LayersFree(&restored);
}

// Effect parameters: runs of one name make one parameter; image files are left out; a colour
// "#RRGGBBAA"-style word splits into four floats from its low byte up.
TEST_F(LayersTest, EffectParametersOfALayerRecord)
{
    std::vector<uint8_t> file(512, 0);
    uint32_t at = 8;
    auto text = [&](const char* s) {
        const uint32_t off = at;
        std::memcpy(file.data() + at, s, std::strlen(s) + 1);
        at += static_cast<uint32_t>(std::strlen(s)) + 1;
        return off;
    };
    const uint32_t name = text("FX"), type = text("_filter"), intensity = text("intensity"), tint = text("tint"),
                   tex = text("texture"), v5 = text("0.5"), v7 = text("0.7"), red = text("#FF0000FF"), png = text("a.png");
    at = (at + 3) & ~3u;
    const uint32_t list = at;
    auto put = [&](uint32_t off, uint32_t v) { std::memcpy(file.data() + off, &v, 4); };
    put(list, 1);
    const uint32_t rec = list + 8;
    put(list + 4, rec);
    const uint32_t words[] = {name, 9, 6, 0xFFFFFF9C, 0, 0, 0, 0, 1, 1, type, 4};
    for (size_t k = 0; k < 12; ++k) put(rec + 4 * static_cast<uint32_t>(k), words[k]);
    const uint32_t entries[4][3] = {{0, intensity, v5}, {2, tex, png}, {0, intensity, v7}, {1, tint, red}};
    for (uint32_t k = 0; k < 4; ++k)
        for (uint32_t w = 0; w < 3; ++w) put(rec + 48 + 12 * k + 4 * w, entries[k][w]);
    GameData_SetImage(file.data(), file.size());
    ASSERT_TRUE(Room_BuildLayersFromData(g_RunRoom, list));
    CLayer* l = Room_GetLayerByName(g_RunRoom, "FX");
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->m_depth, -100);
    ASSERT_NE(l->m_pEffectInfo, nullptr);
    EXPECT_FALSE(l->m_pEffectInfo->singleLayerOnly);  // an effect layer
    const auto& params = l->m_pEffectInfo->params;
    ASSERT_EQ(params.size(), 2u);
    EXPECT_EQ(params[0].name, "intensity");
    EXPECT_EQ(params[0].floats, (std::vector<float>{0.5f, 0.7f}));
    EXPECT_EQ(params[1].name, "tint");
    EXPECT_EQ(params[1].floats, (std::vector<float>{1, 0, 0, 1}));
    // A list that runs past the end of the file is refused.
    EXPECT_FALSE(Room_BuildLayersFromData(g_RunRoom, static_cast<uint32_t>(file.size()) - 2));
    GameData_SetImage(nullptr, 0);
}

}  // namespace
