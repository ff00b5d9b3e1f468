// The texture table: TXTR and TPAG from a data file, creators, size queries by texture id and by
// texture-page entry handle, freeing and id reuse, substitutes while a page is missing, texture
// groups and embedded images.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics/Graphics_TextureLoad.h"
#include "Files/Graphics_API/WinMetro/TexturesM.h"
#include "Files/Run/GameData.h"
#include "tests/support/DataFileWriter_Assets.h"
#include "tests/support/DataFileWriter_Textures.h"
#include "tests/support/ImageEncode.h"
#include "texture_fixture.h"

using imagefix::Bytes;
using textest::RecordedGraphics;

namespace {

// Clears the sprite texture hook after each test, before the base fixture frees the game and the
// textures; the missing-page test is the one that sets it.
class TextureTable : public RecordedGraphics {
protected:
    void TearDown() override
    {
        g_pfnSpriteTextureId = nullptr;
        RecordedGraphics::TearDown();
    }
};

// An empty blob makes a page whose pixels lie outside the data file, and its entry takes width and
// height from here. With a blob the size comes from the blob, so the 1 x 1 default does not
// matter. The index in the group is the number in the page's file name, as 3 in levels_3.png.
datafile::TextureSpec Page(Bytes blob, uint32_t w = 1, uint32_t h = 1, uint32_t indexInGroup = 0)
{
    datafile::TextureSpec t;
    t.blob = std::move(blob);
    t.width = w;
    t.height = h;
    t.groupIndex = indexInGroup;
    return t;
}

TEST_F(TextureTable, DataFilePagesBecomeEntriesAndTheirPageEntriesNameTextureIds)
{
    datafile::DataFileWriter w;
    textest::AddBaseGame(w);
    datafile::WritePageEntries(w, {{.srcW = 4, .srcH = 2, .texture = 1}, {.texture = 7}});
    // 8 x 4 pixels of 4 bytes are the 128 bytes of the first blob. Its spec still says 1 x 1, so
    // the width of 8 checked below can only come from the blob.
    w.Textures({Page(imagefix::RawBlob(8, 4, Bytes(128, 1))), Page({}, 200, 100)});
    ASSERT_TRUE(LoadGame(w.Build())) << GameData_Error();
    ASSERT_EQ(Texture_Count(), 2);
    const CTexturePage* blobPage = Texture_GetEntry(0);
    ASSERT_NE(blobPage, nullptr);
    EXPECT_EQ(blobPage->width, 8);
    EXPECT_EQ(blobPage->txtrIndex, 0);
    EXPECT_NE(blobPage->texture, nullptr);
    const CTexturePage* external = Texture_GetEntry(1);
    EXPECT_EQ(external->width, 200);
    EXPECT_EQ(external->height, 100);
    EXPECT_EQ(external->texture, nullptr) << "a page in a group file has no GPU texture until its file is read";
    // Field 10, counted from 0, is the texture of a page entry: the last of the eleven values in
    // the TPE initialiser of the next test.
    EXPECT_EQ(GameData_TexturePage(0)[10], 1);
    EXPECT_EQ(GameData_TexturePage(1)[10], 7) << "a page entry naming no TXTR entry keeps its field";
    EXPECT_TRUE(ConsoleHas("what!!!!\n"));
}

// One number serves as a texture id or as the address of a page entry; registration is what tells
// an address from a stray number, so the same handle is queried before and after it.
TEST_F(TextureTable, UVSizesByIdAndByPageEntryHandle)
{
    GPUTexture* gpu = GR_Texture_Create(256, 64, 0, 0, 6);
    // 200 of the 256 texels across are in use, so the width in texture coordinates is 200 / 256 =
    // 0.78125; down it is 64 / 64 = 1.
    const int32_t id = Texture_CreateFromGPUTexture(gpu, 200, 64);
    EXPECT_FLOAT_EQ(Texture_GetUVWidth(id), 0.78125f);
    EXPECT_FLOAT_EQ(Texture_GetUVHeight(id), 1.0f);
    TPE entry{0, 0, 10, 10, 0, 0, 10, 10, 10, 10, static_cast<int16_t>(id)};
    const int64_t handle = reinterpret_cast<intptr_t>(&entry);
    EXPECT_FLOAT_EQ(Texture_GetUVWidth(handle), 1.0f) << "an unregistered number is never taken for an entry";
    TPE_Register(&entry);
    EXPECT_FLOAT_EQ(Texture_GetUVWidth(handle), 0.78125f);
    // The entry lives on the stack, so its registration has to end before the test returns.
    TPE_Unregister(&entry);
    struct Case {
        const char* name;
        int64_t handle;
    } defaults[] = {{"-1", -1}, {"an id past the table", Texture_Count() + 3}, {"a stray large number", 0x7654321000}};
    for (const Case& c : defaults) EXPECT_FLOAT_EQ(Texture_GetUVWidth(c.handle), 1.0f) << c.name;
}

// The page from the data file holds id 0, so textures made at run time start at 1. Freeing such a
// texture empties its slot, while freeing the file's page drops only the GPU texture and keeps the
// entry.
TEST_F(TextureTable, FreedRunTimeIdsAreReusedAndDataFilePagesStay)
{
    datafile::DataFileWriter w;
    textest::AddBaseGame(w);
    w.Textures({Page(imagefix::RawBlob(2, 2, Bytes(16, 5)))});
    ASSERT_TRUE(LoadGame(w.Build()));
    const uint32_t px[4] = {1, 2, 3, 4};
    const int32_t a = Texture_CreateFromPixels(2, 2, px, sizeof px, 6);
    const int32_t b = Texture_CreateFromPixels(2, 2, px, sizeof px, 6);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    Texture_Free(a);
    EXPECT_EQ(Texture_GetEntry(a), nullptr);
    EXPECT_EQ(Texture_CreateFromPixels(2, 2, px, sizeof px, 6), a) << "the freed slot goes to the next texture";
    Texture_Free(0);
    ASSERT_NE(Texture_GetEntry(0), nullptr) << "a data-file page stays in use";
    EXPECT_EQ(Texture_GetEntry(0)->texture, nullptr);
}

TEST_F(TextureTable, CreatorsTakePixelsBlobsBitmapsAndAlpha)
{
    const uint32_t px[4] = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFFFFFFFF};
    const int32_t fromPixels = Texture_CreateFromPixels(2, 2, px, sizeof px, 6);
    ASSERT_GE(fromPixels, 0);
    EXPECT_EQ(std::memcmp(Texture_GetEntry(fromPixels)->texture->pixels, px, sizeof px), 0);

    // Three pixels would be 12 bytes and the PNG is longer, so the size does not match and the
    // data is taken as an image file.
    const Bytes png = imagefix::EncodePNG_RGBA(3, 1, Bytes(12, 40));
    // The texture keeps this pointer and makes no copy, as the check of blob shows. The bytes
    // therefore go into a block of their own: the vector's would be gone when the test body ends,
    // before TearDown frees the textures.
    auto* owned = static_cast<uint8_t*>(std::malloc(png.size()));
    std::memcpy(owned, png.data(), png.size());
    const int32_t fromBlob = Texture_CreateFromPixels(3, 1, owned, png.size(), 6);
    ASSERT_GE(fromBlob, 0) << "data that is not width x height pixels is taken as an image blob";
    EXPECT_EQ(Texture_GetEntry(fromBlob)->texture->blob, owned);

    std::unique_ptr<CBitmap32> bmp(CBitmap32::CreateFilled(3, 2, 0x0000FF));
    const int32_t fromBitmap = Texture_CreateFromBitmap(bmp.get());
    ASSERT_GE(fromBitmap, 0);
    EXPECT_EQ(Texture_GetEntry(fromBitmap)->width, 3);
    EXPECT_EQ(Texture_CreateFromBitmap(nullptr), -1);

    // Alpha bytes become white pixels with the byte as the fourth channel: 0 gives 255, 255, 255,
    // 0 and 200 gives 255, 255, 255, 200.
    const uint8_t alpha[2] = {0, 200};
    const int32_t fromAlpha = Texture_CreateFromAlpha(2, 1, alpha);
    ASSERT_GE(fromAlpha, 0);
    const uint8_t* p = Texture_GetEntry(fromAlpha)->texture->pixels;
    EXPECT_EQ((std::vector<uint8_t>(p, p + 8)), (std::vector<uint8_t>{255, 255, 255, 0, 255, 255, 255, 200}));

    const int32_t surface = Texture_CreateSurfaceTexture(16, 8, true, 6);
    ASSERT_GE(surface, 0);
    EXPECT_TRUE(Texture_GetEntry(surface)->texture->flags & GPUTEX_DEPTH);

    // No pixels of a zero side: an entry of that size all the same.
    const int32_t empty = Texture_CreateFromPixels(0, 4, px, 0, 6);
    ASSERT_GE(empty, 0);
    EXPECT_EQ(Texture_GetEntry(empty)->width, 0);
    EXPECT_EQ(Texture_GetEntry(empty)->height, 4);
    // -2 x -2 x 4 is 16, the very size passed, so comparing the product alone would take this for
    // raw pixels; the negative sides have to be ruled out first.
    EXPECT_EQ(Texture_CreateFromPixels(-2, -2, px, 16, 6), -1) << "taken as a blob, which these pixels are not";
}

// A game whose page 1 lies in a group file that does not exist, with page 0 (a raw blob) as the
// default sprite's texture or the fallback image.
std::vector<uint8_t> GameWithMissingPage(bool withFallback)
{
    datafile::DataFileWriter w;
    textest::AddBaseGame(w);
    const auto labels = datafile::WritePageEntries(w, {{.srcW = 2, .srcH = 2, .texture = 0}, {.srcW = 4, .srcH = 4, .texture = 1}});
    datafile::TextureGroupSpec g;
    g.name = "far";
    g.extension = ".png";
    g.loadType = 2;
    g.pages = {1};
    datafile::WriteTextureGroups(w, {g});
    // The label of the first entry is what the fallback image refers to, so the fallback and the
    // default sprite both lead to page 0 and one check serves both.
    if (withFallback) datafile::WriteEmbeddedImages(w, {{"fallbacktexture_1", labels[0]}});
    w.Textures({Page(imagefix::RawBlob(2, 2, Bytes(16, 5))), Page({}, 4, 4, 0)});
    return w.Build();
}

TEST_F(TextureTable, MissingPagesBorrowTheDefaultSpritesTextureOrTheFallbackImage)
{
    struct Case {
        const char* name;
        bool fallback, defaultSprite;
    } cases[] = {{"default sprite", false, true}, {"fallback image", true, false}, {"neither", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(LoadGame(GameWithMissingPage(c.fallback))) << GameData_Error();
        // The read has to fail inside Texture_Get, since the result is checked right after it;
        // TearDown turns asynchronous loading on again.
        TextureLoadManager_Get()->asynchronous = false;
        TextureLoadManager_Get()->defaultSprite = c.defaultSprite ? 3 : -1;
        // The hook is set in each case and answers texture 0 for sprite 3 alone, so defaultSprite
        // decides whether there is a texture to borrow. The game needs no sprite for this.
        g_pfnSpriteTextureId = [](int32_t sprite) { return sprite == 3 ? 0 : -1; };
        CTexturePage* e = Texture_Get(1, false, false, false, true);
        if (!c.fallback && !c.defaultSprite) {
            EXPECT_EQ(e, nullptr) << "nothing to show";
        } else {
            ASSERT_NE(e, nullptr);
            EXPECT_TRUE(e->borrowed);
            EXPECT_EQ(e->texture, Texture_GetEntry(0)->texture);
            EXPECT_EQ(Texture_GetGPUTexture(1), nullptr) << "a borrowed texture is never the entry's own";
        }
        // Checked in all three cases: lending a texture does not hide that the page failed to
        // load.
        EXPECT_EQ(Texture_GetEntry(1)->loadError, -1);
        EXPECT_TRUE(TextureGroup_Get(0)->failed);
        EXPECT_EQ(TextureLoadManager::PageFileName(Texture_GetEntry(1)), "far_0.png");
        GameData_Free();
    }
}

// A texture of a group is reported with the group's name at every debug level, also when the
// group's name offset is 0 (an empty name); a texture of no group only from level 2.
TEST_F(TextureTable, TextureMessagesNameTheGroupOfTheTexture)
{
    datafile::DataFileWriter w;
    textest::AddBaseGame(w);
    datafile::TextureGroupSpec named, nameless;
    named.name = "ui";
    named.pages = {0};
    nameless.pages = {1};
    datafile::WriteTextureGroups(w, {named, nameless});
    w.Textures({Page(imagefix::RawBlob(1, 1, Bytes(4, 1))), Page(imagefix::RawBlob(1, 1, Bytes(4, 2))),
                Page(imagefix::RawBlob(1, 1, Bytes(4, 3)))});
    ASSERT_TRUE(LoadGame(w.Build())) << GameData_Error();
    // Built by hand just to be reported: the 8 x 4 in the messages is its size, not that of the 1
    // x 1 pages, and the group is found from textureId.
    GPUTexture t;
    t.width = 8;
    t.height = 4;
    struct Case {
        const char* what;
        int32_t level, textureId;
        const char* text;
    } cases[] = {
        {"named group", 1, 0, "Texture unpacked - Group: \"ui\", Texture ID: 0, Width: 8, Height 4\n"},
        {"group without a name", 1, 1, "Texture unpacked - Group: \"\", Texture ID: 1, Width: 8, Height 4\n"},
        {"no group at level 1", 1, 2, ""},
        {"no group at level 2", 2, 2, "Texture unpacked - Group: None, Texture ID: 2, Width: 8, Height 4\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_TextureDebugMessages = c.level;
        t.textureId = c.textureId;
        // The whole console text is compared, so what loading or the case before wrote has to go
        // first.
        console.clear();
        Texture_LogUnpacked(&t);
        EXPECT_EQ(console, c.text);
    }
    // This level is global and TearDown does not set it, so it is put back here for the tests that
    // follow.
    g_TextureDebugMessages = 0;
}

TEST_F(TextureTable, GroupsFromTheDataFile)
{
    datafile::DataFileWriter w;
    textest::AddBaseGame(w);
    datafile::TextureGroupSpec inFile, whole, empty, engine;
    inFile.name = "ui";
    inFile.pages = {0};
    inFile.sprites = {4, 5};
    whole.name = "levels";
    whole.directory = "tex";
    whole.extension = ".png";
    whole.loadType = 1;
    whole.pages = {1};
    empty.name = "empty";
    empty.loadType = 2;
    engine.name = "__ZK__fonts";
    engine.pages = {2};
    datafile::WriteTextureGroups(w, {inFile, whole, empty, engine});
    datafile::WriteEmbeddedImages(w, {{"fallbacktexture_1", {}}, {"shape_disk", {}}});
    w.Textures({Page(imagefix::RawBlob(1, 1, Bytes(4, 1))), Page({}, 8, 8, 3), Page(imagefix::RawBlob(1, 1, Bytes(4, 2)))});
    ASSERT_TRUE(LoadGame(w.Build()));

    int32_t index = -1;
    ASSERT_NE(TextureGroup_FindByName("levels", &index), nullptr);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(TextureGroup_FindByName("UI", nullptr), nullptr) << "names are case-sensitive";
    EXPECT_EQ(TextureGroup_Get(0)->sprites, (std::vector<int32_t>{4, 5}));
    EXPECT_TRUE(TextureGroup_Get(0)->loaded) << "pages inside the data file start loaded";
    EXPECT_FALSE(TextureGroup_Get(1)->loaded);
    EXPECT_EQ(TextureGroup_GetStatus(1), TEXTUREGROUP_UNLOADED);
    TextureGroup_UpdateStatus(2);
    EXPECT_EQ(TextureGroup_GetStatus(2), TEXTUREGROUP_FETCHED) << "a group with no pages counts as fetched";
    EXPECT_EQ(TextureGroup_GetStatus(9), TEXTUREGROUP_NONE);
    EXPECT_EQ(Texture_GetEntry(1)->textureGroup, 1);
    EXPECT_TRUE(Texture_GetEntry(2)->builtIn);
    EXPECT_FALSE(Texture_GetEntry(0)->builtIn);
    EXPECT_EQ(TextureLoadManager::PageFileName(Texture_GetEntry(1)), "tex/levels_3.png");

    const auto rows = TextureGroup_DebugRows();
    ASSERT_EQ(rows.size(), 3u) << "engine groups are left out of the debug window";
    EXPECT_EQ(rows[1], (std::pair<std::string, std::string>{"levels", "Unloaded"}));

    // The window: the status column stands past the widest name of every group (the engine's
    // "__ZK__fonts" too, though its row is left out), at least 200 from the left.
    static std::vector<std::pair<float, std::string>> drawn;
    // The list is static so that a lambda without captures can write to it, and therefore keeps
    // its contents if the test runs again in one process.
    drawn.clear();
    auto* savedDraw = g_pfnDebugDrawTextOutlined;
    auto* savedWidth = g_pfnDebugTextWidth;
    g_pfnDebugDrawTextOutlined = [](float x, float, uint32_t, uint32_t, const char* text) { drawn.emplace_back(x, text); };
    for (float perChar : {10.0f, 30.0f}) {
        SCOPED_TRACE(perChar);
        drawn.clear();
        // Assigned apart from its declaration: a static's initialiser runs once, so the second
        // pass would go on with 10.
        static float width;
        width = perChar;
        g_pfnDebugTextWidth = [](const char* text) { return width * static_cast<float>(std::strlen(text)); };
        TextureGroup_DebugView();
        // At 10 a character the name takes 110 + 20 = 130, so the minimum of 200 holds; at 30 it
        // takes 330 + 20 = 350. The heading is thus expected at 210 and 360.
        const float column = std::max(perChar * 11 + 20, 200.0f);  // "__ZK__fonts" is the widest name
        ASSERT_GE(drawn.size(), 3u);
        EXPECT_EQ(drawn[2], (std::pair<float, std::string>{column + 10, "Status:"}));
        EXPECT_EQ(drawn.size(), 3u + 2 * rows.size()) << "one name and one status per row";
    }
    g_pfnDebugDrawTextOutlined = savedDraw;
    g_pfnDebugTextWidth = savedWidth;

    // With true a part of the name is enough, so fallback finds fallbacktexture_1; with false the
    // whole name has to match.
    EXPECT_NE(EmbeddedImage_Find("fallback", true), nullptr);
    EXPECT_EQ(EmbeddedImage_Find("fallback", false), nullptr);
    EXPECT_NE(EmbeddedImage_GetFallback(), nullptr);
}

// A page's file is named from its group's directory, name and extension and its index in the
// group; a group without a name has the empty name; a page of no group is named from its TXTR
// index.
TEST_F(TextureTable, GroupFileNamesComeFromTheGroupAndTheIndexInIt)
{
    datafile::DataFileWriter w;
    textest::AddBaseGame(w);
    datafile::TextureGroupSpec withDir, withoutDir, nameless;
    // Two groups share a name, so page 0 and page 1 differ in file name only by the directory of
    // their own group.
    withDir.name = withoutDir.name = "ui";
    withDir.directory = nameless.directory = "tex";
    withDir.extension = withoutDir.extension = nameless.extension = ".png";
    withDir.loadType = withoutDir.loadType = nameless.loadType = 2;
    withDir.pages = {0};
    withoutDir.pages = {1};
    nameless.pages = {2};
    datafile::WriteTextureGroups(w, {withDir, withoutDir, nameless});
    std::vector<datafile::TextureSpec> pages;
    // Only the first three pages belong to groups. Page 12 has index 0, so the 12 in its file name
    // shows that the TXTR index was used.
    for (int i = 0; i < 13; ++i) pages.push_back(Page({}, 4, 4, i < 3 ? 3 : 0));
    w.Textures(pages);
    ASSERT_TRUE(LoadGame(w.Build())) << GameData_Error();
    struct Case {
        int32_t txtrIndex;
        const char* file;
    } cases[] = {{0, "tex/ui_3.png"}, {1, "ui_3.png"}, {2, "tex/_3.png"}, {12, "texture_12.zktex"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const CTexturePage* e = Texture_GetEntry(Texture_IdOfTXTRIndex(c.txtrIndex));
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(TextureLoadManager::PageFileName(e), c.file);
    }
    GameData_Free();
}

// A group file's name is built into 260 characters: a longer one is cut at 259.
TEST_F(TextureTable, AGroupFileNameIsCutAt259Characters)
{
    datafile::DataFileWriter w;
    textest::AddBaseGame(w);
    datafile::TextureGroupSpec g;
    g.name = "ui";
    // The directory alone is longer than the buffer, so the cut falls inside it and the name,
    // index 7 and extension never show in the result.
    g.directory = std::string(300, 'd');
    g.extension = ".png";
    g.loadType = 2;
    g.pages = {0};
    datafile::WriteTextureGroups(w, {g});
    w.Textures({Page({}, 4, 4, 7)});
    ASSERT_TRUE(LoadGame(w.Build()));
    const CTexturePage* e = Texture_GetEntry(Texture_IdOfTXTRIndex(0));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(TextureLoadManager::PageFileName(e), std::string(259, 'd'));
    GameData_Free();
}

// Each case spoils one table and writes no other, so both counts are 0 every time; the one good
// page shows that the rest of the file was still loaded.
TEST_F(TextureTable, GroupAndImageChunksOfOtherVersionsOrDamagedAreLeftOutAndLoadingGoesOn)
{
    struct Case {
        const char* name;
        std::function<void(datafile::DataFileWriter&)> chunks;
    } cases[] = {
        {"group table of version 2",
         [](datafile::DataFileWriter& w) {
             datafile::TextureGroupSpec g;
             g.name = "a";
             datafile::WriteTextureGroups(w, {g}, 2);
         }},
        {"image table of version 2", [](datafile::DataFileWriter& w) { datafile::WriteEmbeddedImages(w, {{"x", {}}}, 2); }},
        {"group count past the chunk", [](datafile::DataFileWriter& w) { w.Chunk("TGIN").U32(1).U32(1000); }},
        {"group entry outside the file", [](datafile::DataFileWriter& w) { w.Chunk("TGIN").U32(1).U32(1).U32(0x7FFFFF00); }},
        {"page list outside the file",
         [](datafile::DataFileWriter& w) {
             datafile::ChunkWriter& c = w.Chunk("TGIN");
             c.U32(1).U32(1);
             // The entry starts right behind this reference: Here() is the place of the reference
             // itself and 4 is its size. The entry is thus within the file and loading gets as far
             // as its page list.
             c.RefPlus(c.Here(), 4);
             c.U32(0).U32(0).U32(0).U32(1).U32(0x7FFFFF00).U32(0).U32(0).U32(0);
         }},
        {"image count past the chunk", [](datafile::DataFileWriter& w) { w.Chunk("EMBI").U32(1).U32(50); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        datafile::DataFileWriter w;
        textest::AddBaseGame(w);
        c.chunks(w);
        w.Textures({Page(imagefix::RawBlob(1, 1, Bytes(4, 1)))});
        EXPECT_TRUE(LoadGame(w.Build())) << GameData_Error();
        EXPECT_EQ(TextureGroup_Count(), 0);
        EXPECT_EQ(EmbeddedImage_Count(), 0);
        EXPECT_EQ(Texture_Count(), 1);
        GameData_Free();
    }
}

}  // namespace
