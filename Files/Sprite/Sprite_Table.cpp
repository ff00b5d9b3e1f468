// The sprite table (see Sprite_Table.h) and the hooks through which the texture, instance and
// collision layers reach sprites.
#include "Files/Sprite/Sprite_Table.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "Files/Graphics/Graphics_Font.h"
#include "Files/Graphics/Graphics_Shape.h"
#include "Files/Graphics/Graphics_Sprite.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Layer/Layer_Draw.h"
#include "Files/Layer/Layer_DrawElements.h"
#include "Files/Layer/Layer_Room.h"
#include "Files/Graphics/Graphics_TextureLoad.h"
#include "Files/Object/Object_CollisionInstance.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/GameData.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Files/Variable/Variable_BuiltIn_InstanceState.h"
#include "Platform/TBitmap.h"

namespace {

struct SpriteTable {
    std::vector<CSprite*> sprites;
    std::vector<std::string*> names;
    std::unordered_map<std::string, int32_t> byName;
};
SpriteTable g_table;

int32_t Size() { return static_cast<int32_t>(g_table.sprites.size()); }

// A box edge as a whole pixel: a manual box is stored as given, so an edge that is no number
// counts as 0 and one beyond the int range as the range's end.
int32_t BoxEdge(float v)
{
    if (std::isnan(v)) return 0;
    if (v <= -2147483648.0f) return INT32_MIN;
    if (v >= 2147483648.0f) return INT32_MAX;
    return static_cast<int32_t>(v);
}

// What the collision layer knows of a sprite.
void FeedCollision(int32_t index)
{
    const CSprite* s = Sprite_Get(index);
    CollisionSpriteInfo info;
    if (s) {
        info.frames = s->kind == SPRITE_KIND_VECTOR && s->frameCount <= 0 ? 0 : s->frameCount;
        info.left = BoxEdge(s->bboxLeft);
        info.top = BoxEdge(s->bboxTop);
        info.right = BoxEdge(s->bboxRight);
        info.bottom = BoxEdge(s->bboxBottom);
        info.originX = s->xOrigin;
        info.originY = s->yOrigin;
        info.kind = s->collisionKind == 1 ? COLLISION_KIND_PRECISE : s->collisionKind == 2 ? COLLISION_KIND_ROTATED : COLLISION_KIND_BOX;
    } else {
        info.frames = 0;
    }
    Collision_SetSprite(index, info);
}

bool SpriteFacts(int32_t sprite, SpriteInfo* out)
{
    const CSprite* s = Sprite_Get(sprite);
    if (!s) return false;
    *out = SpriteInfo{s->frameCount, s->width, s->height, s->xOrigin, s->yOrigin, BoxEdge(s->bboxLeft), BoxEdge(s->bboxTop), BoxEdge(s->bboxRight),
                      BoxEdge(s->bboxBottom)};
    return true;
}

bool NineSliceBox(int32_t sprite, float xscale, float yscale, bool legacy, float out[4])
{
    const CSprite* s = Sprite_Get(sprite);
    if (!s || !s->nineSlice || !s->nineSlice->enabled) return false;
    s->ComputeBoundingBox(out, xscale, yscale, legacy);
    return true;
}

int32_t SpriteTextureId(int32_t sprite)
{
    const CSprite* s = Sprite_Get(sprite);
    if (!s || s->frameCount <= 0) return -1;
    if (const TPE* e = s->GetFrameTPE(0)) return TPE_TextureId(e);
    return s->FrameTexture(0);
}

// The room drawer's instance without a Draw event, and its plain sprite draws (the cursor).
void DrawInstanceSprite(CInstance* instance, bool simple)
{
    CSprite* s = instance ? Sprite_Get(instance->sprite_index) : nullptr;
    if (!s) return;
    if (simple) s->DrawInstanceSimple(instance);
    else s->DrawInstance(instance);
}

bool DrawSpriteFrame(int32_t sprite, float image, float x, float y, float xscale, float yscale, float angle, uint32_t colour, float alpha)
{
    CSprite* s = Sprite_Get(sprite);
    if (!s) return false;
    s->Draw(image, x, y, xscale, yscale, angle, colour, alpha);
    return true;
}

// A sprite element of an assets layer: its frame at its position plus the layer's offset.
void DrawSpriteElement(CLayer* layer, CLayerElement* element, const float*)
{
    auto* e = static_cast<CLayerSpriteElement*>(element);
    CSprite* s = Sprite_Get(e->m_spriteIndex);
    if (!s) return;
    s->Draw(e->m_imageIndex, e->m_x + layer->m_xoffset, e->m_y + layer->m_yoffset, e->m_xscale, e->m_yscale, e->m_angle,
            e->m_blend & 0xFFFFFFu, e->m_alpha);
}

void SetName(int32_t index, const char* text)
{
    delete g_table.names[static_cast<size_t>(index)];
    g_table.names[static_cast<size_t>(index)] = new std::string(text);
}

}  // namespace

CSprite* Sprite_Get(int32_t index) { return index >= 0 && index < Size() ? g_table.sprites[static_cast<size_t>(index)] : nullptr; }

bool Sprite_Exists(int32_t index) { return Sprite_Get(index) != nullptr; }

const char* Sprite_GetName(int32_t index)
{
    if (!Sprite_Get(index) || !g_table.names[static_cast<size_t>(index)]) return "<undefined>";
    return g_table.names[static_cast<size_t>(index)]->c_str();
}

int32_t Sprite_FindByName(const char* name)
{
    if (!name) return -1;
    auto it = g_table.byName.find(name);
    return it == g_table.byName.end() ? -1 : it->second;
}

int32_t Sprite_Count()
{
    int32_t n = 0;
    for (const CSprite* s : g_table.sprites) n += s != nullptr;
    return n;
}

int32_t Sprite_TableSize() { return Size(); }

namespace {

// The sprite side of the fonts made from sprites: a frame's entry and extent, the name, and
// drawing a frame as a sprite.
const char* FontSpriteName(int32_t sprite)
{
    const CSprite* s = Sprite_Get(sprite);
    return s ? s->name : nullptr;
}

bool FontSpriteFrameOf(int32_t sprite, int32_t frame, ::FontSpriteFrame* out)
{
    const CSprite* s = Sprite_Get(sprite);
    if (!s || frame < 0 || frame >= s->frameCount) return false;
    out->vector = s->kind == SPRITE_KIND_VECTOR;
    out->entry = out->vector ? nullptr : s->GetFrameTPE(frame);
    float b[4];
    s->GetFrameBounds(frame, b);
    out->left = b[0];
    out->right = b[2];
    // A vector sprite's array holds the entries of its bitmaps.
    out->entries = s->frames && s->frameEntryCount > 0 && s->frames[0];
    return true;
}

void FontSpriteDraw(int32_t sprite, int32_t frame, float x, float y, float xs, float ys, float angle, uint32_t colour, float alpha)
{
    if (CSprite* s = Sprite_Get(sprite)) s->Draw(static_cast<float>(frame), x, y, xs, ys, angle, colour, alpha);
}

void FontSpriteDrawGeneral(int32_t sprite, int32_t frame, float x, float y, float xs, float ys, float angle, const uint32_t colours[4],
                           float alpha)
{
    if (CSprite* s = Sprite_Get(sprite))
        s->DrawGeneral(frame, 0, 0, static_cast<float>(s->width), static_cast<float>(s->height), x, y, xs, ys, angle, colours[0], colours[1],
                       colours[2], colours[3], alpha);
}

}  // namespace

void Sprite_Init()
{
    Sprite_FreeAll();
    Collision_ClearSprites();
    g_pfnSpriteInfo = SpriteFacts;
    g_pfnCollisionNineSliceBox = NineSliceBox;
    g_pfnSpriteExists = Sprite_Exists;
    g_pfnSpriteTextureId = SpriteTextureId;
    g_pfnSpriteLoadFromRequest = Sprite_LoadFromRequest;
    Sprite_InstallMaskTests();
    Graphics_Sprite_Link();
    // The room drawer's sprite hooks; one installed by someone else (a test's stand-in) stays.
    if (!g_pfnDrawInstanceSprite) g_pfnDrawInstanceSprite = DrawInstanceSprite;
    if (!g_pfnSpriteDraw) g_pfnSpriteDraw = DrawSpriteFrame;
    if (!g_pfnFontSpriteFrame) g_pfnFontSpriteFrame = FontSpriteFrameOf;
    if (!g_pfnFontSpriteName) g_pfnFontSpriteName = FontSpriteName;
    if (!g_pfnFontSpriteDraw) g_pfnFontSpriteDraw = FontSpriteDraw;
    if (!g_pfnFontSpriteDrawGeneral) g_pfnFontSpriteDrawGeneral = FontSpriteDrawGeneral;
    if (!g_pfnDrawLayerElement[LAYER_ELEMENT_SPRITE]) g_pfnDrawLayerElement[LAYER_ELEMENT_SPRITE] = DrawSpriteElement;
    Layer_InstallElementDrawers();
}

void Sprite_FreeAll()
{
    for (CSprite* s : g_table.sprites) {
        if (!s) continue;
        s->FreeTextures();
        delete s;
    }
    for (std::string* n : g_table.names) delete n;
    g_table.sprites.clear();
    g_table.names.clear();
    g_table.byName.clear();
}

bool Sprite_Load(const uint8_t* body, uint32_t size)
{
    Sprite_Init();
    if (size < 4) return GameData_Fail("SPRT", "the chunk is too short for its count");
    uint32_t count = 0;
    std::memcpy(&count, body, 4);
    if (static_cast<uint64_t>(count) * 4 + 4 > size) return GameData_Fail("SPRT", "%u entries do not fit a body of %u bytes", count, size);
    SpriteLoadContext ctx;
    ctx.image = g_pGameFileBuffer;
    ctx.imageSize = g_GameFileLength;
    ctx.major = g_GameHeader.major;
    g_table.sprites.assign(count, nullptr);
    g_table.names.assign(count, nullptr);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t off = 0;
        std::memcpy(&off, body + 4 + 4 * i, 4);
        if (off == 0) continue;
        auto* s = new CSprite();
        const char* why = nullptr;
        if (!s->LoadFromChunk(off, ctx, &why)) {
            delete s;
            return GameData_Fail("SPRT", "sprite %u: %s", i, why ? why : "the entry is damaged");
        }
        const char* name = nullptr;
        uint32_t nameOffset = 0;
        std::memcpy(&nameOffset, g_pGameFileBuffer + off, 4);
        name = GameData_Text(nameOffset);
        g_table.sprites[i] = s;
        SetName(static_cast<int32_t>(i), name ? name : "");
        g_table.byName[*g_table.names[i]] = static_cast<int32_t>(i);
        s->index = static_cast<int32_t>(i);
        s->name = g_table.names[i]->c_str();
        FeedCollision(static_cast<int32_t>(i));
    }
    return true;
}

namespace {

// Adds a slot holding an empty sprite named "__newsprite<index>"; the name is entered later.
int32_t AddSlot()
{
    const int32_t index = Size();
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, "__newsprite%d", index);
    g_table.sprites.push_back(new CSprite());
    g_table.names.push_back(new std::string(buffer));
    CSprite* s = g_table.sprites.back();
    s->index = index;
    s->name = g_table.names.back()->c_str();
    return index;
}

void EnterName(int32_t index) { g_table.byName[*g_table.names[static_cast<size_t>(index)]] = index; }

}  // namespace

// Gives back the most recently added slot after a failed add.
void Sprite_DropLastSlot(int32_t index)
{
    if (index != Size() - 1 || index < 0) return;
    delete g_table.sprites.back();
    delete g_table.names.back();
    g_table.sprites.pop_back();
    g_table.names.pop_back();
    Collision_SetSprite(index, CollisionSpriteInfo{0});
}

int32_t Sprite_AddSlot() { return AddSlot(); }
void Sprite_EnterName(int32_t index) { EnterName(index); }
// Makes sure a slot holds a sprite (an empty one for a hole), with its index and name set.
CSprite* Sprite_EnsureInSlot(int32_t index)
{
    if (index < 0 || index >= Size()) return nullptr;
    CSprite*& s = g_table.sprites[static_cast<size_t>(index)];
    if (!s) s = new CSprite();
    if (!g_table.names[static_cast<size_t>(index)]) {
        char buffer[256];
        std::snprintf(buffer, sizeof buffer, "__newsprite%d", index);
        SetName(index, buffer);
    }
    s->index = index;
    s->name = g_table.names[static_cast<size_t>(index)]->c_str();
    return s;
}

int32_t Sprite_AddEmpty()
{
    const int32_t index = AddSlot();
    EnterName(index);
    FeedCollision(index);
    return index;
}

namespace {

// Fills the slot's sprite with one 64 x 64 frame drawn in the current draw colour: a filled
// disc, or a filled square over the whole frame.
int32_t DrawPlaceholder(int32_t index, bool square)
{
    CSprite* sprite = Sprite_Get(index);
    if (!sprite) return -1;
    const int32_t surface = GR_Surface_Create(64, 64, -1, SURFACE_RGBA8UNORM);
    if (surface < 0) return -1;
    if (!GR_Surface_SetTarget(0, surface)) {
        GR_Surface_Free(surface, true);
        return -1;
    }
    Draw_ClearAlpha(0, 0.0f);
    if (square) Draw_Rectangle(0.0f, 0.0f, 63.0f, 63.0f, 0);
    else Draw_Circle(32.0f, 32.0f, 32.0f, 0);
    TBitmap* bitmap = GR_Surface_Screenshot_Part(surface, 0, 0, 64, 64);
    GR_Surface_ResetTarget();
    GR_Surface_Free(surface, true);
    if (!bitmap) return -1;
    // The disc loses its background around it; the square has none to lose.
    sprite->LoadFromTBitmap(bitmap, 0, !square, true, false, 0, 0, false);
    delete bitmap;
    sprite->index = index;
    sprite->name = g_table.names[static_cast<size_t>(index)] ? g_table.names[static_cast<size_t>(index)]->c_str() : nullptr;
    Instance_SpriteChanged(index);
    return index;
}

}  // namespace

int32_t Sprite_FillPlaceholder(int32_t index) { return DrawPlaceholder(index, false); }

int32_t Sprite_MakePlaceholder(int32_t index) { return DrawPlaceholder(index, true); }

int32_t Sprite_Duplicate(int32_t index)
{
    const CSprite* src = Sprite_Get(index);
    if (!src) return -1;
    const int32_t n = AddSlot();
    EnterName(n);
    CSprite* copy = g_table.sprites[static_cast<size_t>(n)];
    copy->Assign(src);
    FeedCollision(n);  // reading the frames back below may raise an error: the copy is known by then
    // A copy of frames that live only on texture pages gets bitmaps, textures and frame entries
    // of its own, so that it outlives the original and takes the frame-changing built-ins.
    if (copy->kind == SPRITE_KIND_BITMAP && copy->bitmapCount <= 0 && copy->GenerateBitmaps()) {
        std::vector<TPE> kept;
        for (int32_t i = 0; i < copy->frameEntryCount; ++i) kept.push_back(copy->frames && copy->frames[i] ? *copy->frames[i] : TPE{});
        if (copy->frames && !copy->framesOwned) {
            delete[] copy->frames;  // the pointer array only: the entries stay the original's
            copy->frames = nullptr;
            copy->frameEntryCount = 0;
        }
        copy->CreateTexturesFromBitmaps();
        copy->BuildFrameEntries();
        // Each new entry is scaled by the whole factor of its old entry's target width over its
        // source width (one factor for both axes), and its untrimmed size follows.
        for (int32_t i = 0; i < copy->frameEntryCount && i < static_cast<int32_t>(kept.size()); ++i) {
            TPE* e = copy->frames[i];
            const TPE& old = kept[static_cast<size_t>(i)];
            if (!e || old.w <= 0) continue;
            const int32_t scale = old.cropWidth / old.w;
            e->cropWidth = static_cast<int16_t>(e->cropWidth * scale);
            e->cropHeight = static_cast<int16_t>(e->cropHeight * scale);
            e->ow = e->cropWidth;
            e->oh = e->cropHeight;
        }
    }
    copy->index = n;
    copy->name = g_table.names[static_cast<size_t>(n)]->c_str();
    FeedCollision(n);
    return n;
}

bool Sprite_Assign(int32_t destination, int32_t source)
{
    if (destination < 0 || destination >= Size()) return false;
    const CSprite* src = Sprite_Get(source);
    if (!src) return false;
    CSprite* dst = Sprite_EnsureInSlot(destination);
    if (dst == src) return true;
    dst->Assign(src);
    dst->index = destination;
    dst->name = g_table.names[static_cast<size_t>(destination)]->c_str();
    Instance_SpriteChanged(destination);
    return true;
}

bool Sprite_Delete(int32_t index)
{
    CSprite* s = Sprite_Get(index);
    if (!s) return false;
    TextureLoadManager_Get()->CancelSpriteRequests(index);
    s->Clear();
    delete s;
    g_table.sprites[static_cast<size_t>(index)] = nullptr;
    std::string* name = g_table.names[static_cast<size_t>(index)];
    if (name) {
        g_table.byName.erase(*name);
        delete name;
        g_table.names[static_cast<size_t>(index)] = nullptr;
    }
    FeedCollision(index);
    return true;
}

void Instance_SpriteChanged(int32_t index)
{
    FeedCollision(index);
    if (!g_RunRoom) return;
    const CSprite* s = Sprite_Get(index);
    // Deactivated instances too: they come back with the sprite as it is then.
    for (const std::vector<CInstance*>* list : {&g_RunRoom->active, &g_RunRoom->inactive}) {
        for (CInstance* i : *list) {
            if (!i) continue;
            // Only the sprite index is compared: an instance that takes the sprite as its mask
            // alone keeps its box until something else refreshes it.
            if (i->sprite_index != index) continue;
            i->image_number = s ? s->frameCount : 0;
            Instance_State(i).frameCountCache = -1;
            Instance_Refresh(i);
        }
    }
}
