// Run-time sprite loading: sprite_add and sprite_replace (files now, web addresses through a plain
// download decoded on the main thread) and sprite_add_ext (files and downloads through an image
// request of the texture-load manager). Asynchronous outcomes arrive as Other event 60 with the
// map {"filename", "id", "http_status", "status"}.
#include <algorithm>
#include <climits>
#include <cstring>
#include <strings.h>
#include <string>

#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureLoad.h"
#include "Files/Graphics_API/Image_Decode.h"
#include "Files/IO/Http_Transfer.h"
#include "Files/IO/LoadSave.h"
#include "Files/Networking/AsyncEvent.h"
#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Table.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/MemoryManager_Failure.h"

// Slot helpers of the table (Sprite_Table.cpp).
int32_t Sprite_AddSlot();
void Sprite_EnterName(int32_t index);
void Sprite_DropLastSlot(int32_t index);
CSprite* Sprite_EnsureInSlot(int32_t index);

namespace {

// States of an image request the sprite side sets (the texture-load manager's numbering).
constexpr int32_t kImageRead = 2;          // read the named files (data already given are kept)
constexpr int32_t kImageReadFailed = 13;   // posts status -4
constexpr int32_t kImageDecodeFailed = 14; // posts status -5

// The images sprite_add_ext decodes: GIF, PNG, JPEG and packed images (raw texture pixels are
// no image file).
bool IsDecodableImage(const uint8_t* data, int32_t length)
{
    const ImageKind kind = Image_GetKind(data, static_cast<size_t>(length));
    return kind != IMAGE_UNKNOWN && kind != IMAGE_RAW;
}

bool IsWebAddress(const char* name) { return std::strncmp(name, "http://", 7) == 0 || std::strncmp(name, "https://", 8) == 0; }

bool FileExists(const char* name) { return LoadSave_SaveFileExists(name) || LoadSave_BundleFileExists(name); }

// A vector sprite file: the extension ".zks" in any letter case.
bool IsVectorFile(const char* name)
{
    const size_t n = std::strlen(name);
    return n >= 4 && strcasecmp(name + n - 4, ".zks") == 0;
}

void ReleaseIdRecord(HTTP_REQ_CONTEXT* context)
{
    delete static_cast<int32_t*>(context->userData);
    context->userData = nullptr;
}

int32_t MakeMap(const char* name, int32_t id, int32_t httpStatus, int32_t status)
{
    return DsMap_CreateEx(4, "filename", 0.0, name, "id", static_cast<double>(id), nullptr, "http_status", static_cast<double>(httpStatus),
                          nullptr, "status", static_cast<double>(status), nullptr);
}

// Starts a sprite_add / sprite_replace download into slot index.
void StartAddDownload(const char* url, int32_t index, int32_t frameCount, bool precise, bool remove, bool smooth, int32_t xo, int32_t yo)
{
    auto* r = new SpriteAddRequest{index, frameCount, xo, yo, (precise ? 1 : 0) | (remove ? 2 : 0) | (smooth ? 4 : 0)};
    g_HttpUsed = true;
    if (HTTP_Get(url, SpriteAdd_Complete, SpriteAdd_ReleaseRequest, r, SpriteAdd_ReleaseRequest) < 0) delete r;
}

// The completion of a sprite_add_ext download (main thread): the bytes go to the image request,
// whose steps decode them and build the sprite; no event from here.
int32_t SpriteAddExt_DownloadDone(HTTP_REQ_CONTEXT* context, void* userData, int32_t* mapIndex)
{
    *mapIndex = -1;
    const int32_t id = userData ? *static_cast<const int32_t*>(userData) : -1;
    TextureLoadManager* m = TextureLoadManager_Get();
    m->Lock();
    if (TextureLoadRequest* r = m->FindRequest(id)) {
        const int32_t length = context->bytesReceived;
        r->httpStatus = context->httpStatus;
        if (r->aborted) {
            r->state = kImageRead;  // the read step ends it as abandoned (status -2)
        } else if (context->httpStatus != 200 || length <= 0 || !context->buffer || !Sprite_Exists(r->sprite)) {
            r->state = kImageReadFailed;
        } else if (!IsDecodableImage(context->buffer, length)) {
            r->state = kImageDecodeFailed;
        } else {
            auto* data = static_cast<uint8_t*>(MemoryManager_Alloc(static_cast<size_t>(length), __FILE__, __LINE__, false));
            if (!data) {
                r->state = kImageReadFailed;
            } else {
                std::memcpy(data, context->buffer, static_cast<size_t>(length));
                r->fileNames = {r->sourceName};
                r->files.assign(1, TextureLoadRequest::File{});
                r->files[0].data = data;
                r->files[0].size = length;
                r->state = kImageRead;
            }
        }
    }
    m->Unlock();
    return -1;
}

// Cuts decoded pixels (w x h, 4 bytes a pixel) into count frames of w / count columns: each
// frame's entry starts at its smallest opaque column and row and is the difference of the extreme
// opaque coordinates in size (the last opaque column and row fall outside it); a frame without
// opaque pixels gets an empty entry. The box is the union over the frames, in frame pixels.
void CutFrames(TextureLoadRequest* r, const uint8_t* pixels, int32_t w, int32_t h, int32_t count)
{
    const int32_t fw = w / count;
    r->frameEntries.assign(static_cast<size_t>(count), TPE{});
    int32_t left = INT32_MAX, right = INT32_MIN, top = INT32_MAX, bottom = INT32_MIN;
    for (int32_t k = 0; k < count; ++k) {
        const int32_t start = k * fw;
        int32_t minX = INT32_MAX, minY = INT32_MAX, maxX = -1, maxY = -1;
        for (int32_t y = 0; y < h && fw > 0; ++y)
            for (int32_t x = start; x < start + fw; ++x)
                if (pixels[(static_cast<size_t>(y) * w + x) * 4 + 3]) {
                    minX = std::min(minX, x);
                    maxX = std::max(maxX, x);
                    minY = std::min(minY, y);
                    maxY = std::max(maxY, y);
                }
        TPE& e = r->frameEntries[static_cast<size_t>(k)];
        e.ow = static_cast<int16_t>(fw);
        e.oh = static_cast<int16_t>(h);
        e.tp = -1;
        if (maxX < 0) continue;  // no opaque pixel: an empty entry
        e.x = static_cast<int16_t>(minX);
        e.y = e.yoffset = static_cast<int16_t>(minY);
        e.w = e.cropWidth = static_cast<int16_t>(maxX - minX);
        e.h = e.cropHeight = static_cast<int16_t>(maxY - minY);
        e.xoffset = static_cast<int16_t>(minX - start);
        left = std::min(left, minX - start);
        right = std::max(right, maxX - start);
        top = std::min(top, minY);
        bottom = std::max(bottom, maxY);
    }
    if (right < 0) left = right = top = bottom = 0;  // no frame has an opaque pixel
    r->box[0] = static_cast<float>(left);
    r->box[1] = static_cast<float>(right);
    r->box[2] = static_cast<float>(top);
    r->box[3] = static_cast<float>(bottom);
}

}  // namespace

void SpriteAdd_ReleaseRequest(HTTP_REQ_CONTEXT* context)
{
    delete static_cast<SpriteAddRequest*>(context->userData);
    context->userData = nullptr;
}

// The completion of a sprite_add / sprite_replace / extension download (main thread).
int32_t SpriteAdd_Complete(HTTP_REQ_CONTEXT* context, void* userData, int32_t* mapIndex)
{
    const auto* r = static_cast<const SpriteAddRequest*>(userData);
    const char* url = context->url ? context->url : "";
    const int32_t length = context->bytesReceived;
    int32_t status = length <= 0 ? -1 : 0;
    CSprite* s = r ? Sprite_Get(r->index) : nullptr;
    if (r && context->httpStatus == 200 && length > 0 && s && context->buffer) {
        const bool precise = r->flags & 1, remove = r->flags & 2, smooth = r->flags & 4;
        if (!s->LoadFromImageBytes(context->buffer, static_cast<size_t>(length), r->frameCount, precise ? 1 : 0, remove, smooth, r->xOrigin,
                                   r->yOrigin, !remove)) {
            // "status" reports the transfer, which arrived: the line says the data was no image.
            DebugConsole.Output("Failed to decode data in Sprite_Add %s\n", url);
        }
        Sprite_EnsureInSlot(r->index);
        Instance_SpriteChanged(r->index);
    }
    *mapIndex = MakeMap(url, r ? r->index : -1, context->httpStatus, status);
    return 60;
}

SpriteAddRequest* Sprite_AddFromExtension(int32_t* index, int32_t xOrigin, int32_t yOrigin, int32_t frameCount, int32_t flags)
{
    const int32_t slot = Sprite_AddEmpty();
    if (index) *index = slot;
    return new SpriteAddRequest{slot, frameCount, xOrigin, yOrigin, flags};
}

bool Sprite_LoadFromRequest(TextureLoadRequest* r)
{
    CSprite* s = Sprite_Get(r->sprite);
    if (!s || r->files.empty()) return false;
    if (SkeletonSprite_IsSkeletonFile(r->sourceName.c_str())) return SkeletonSprite_LoadFromRequest(s, r);
    TextureLoadRequest::File& f = r->files[0];
    if (!f.data || f.size <= 0 || !IsDecodableImage(f.data, f.size)) {
        r->state = kImageDecodeFailed;
        return false;
    }
    const int32_t count = r->frameCount > 0 ? r->frameCount : 1;
    // A count whose frame entries the system cannot give would end the program when they are
    // made: the load fails instead.
    if (!MemoryManager_CanGive(static_cast<uint64_t>(count), 2 * sizeof(TPE) + sizeof(TPE*) + 4 * sizeof(void*))) return false;
    // Without prefetching the pixels are decoded here only to cut the frames; the texture
    // decodes the bytes again when it is first used.
    uint8_t* decoded = nullptr;
    if (!f.pixels || f.width <= 0 || f.height <= 0) {
        int32_t w = -1, h = -1;
        decoded = Image_Decode(f.data, static_cast<size_t>(f.size), &w, &h, false);
        if (!decoded || w <= 0 || h <= 0) {
            MemoryManager_Free(decoded);
            r->state = kImageDecodeFailed;
            return false;
        }
        f.width = w;
        f.height = h;
    }
    CutFrames(r, decoded ? decoded : f.pixels, f.width, f.height, count);
    MemoryManager_Free(decoded);
    if (!s->LoadFromLoadRequest(r)) return false;
    Sprite_EnsureInSlot(r->sprite);
    Instance_SpriteChanged(r->sprite);
    return true;
}

int32_t Sprite_Add(const char* name, int32_t frameCount, bool precise, bool removeBackground, bool smooth, int32_t xOrigin, int32_t yOrigin)
{
    if (!name) return -1;
    // A skeleton at a web address loads with its atlas and pages through the image requests.
    if (IsWebAddress(name) && SkeletonSprite_IsSkeletonFile(name)) return Sprite_AddExt(name, frameCount, xOrigin, yOrigin, false);
    const int32_t index = Sprite_AddSlot();
    if (IsWebAddress(name)) {
        StartAddDownload(name, index, frameCount, precise, removeBackground, smooth, xOrigin, yOrigin);
        Sprite_EnterName(index);
        Instance_SpriteChanged(index);
        return index;
    }
    CSprite* s = Sprite_Get(index);
    const bool loaded = FileExists(name) && (IsVectorFile(name) ? s->LoadVectorFromFile(name, xOrigin, yOrigin)
                                                                : s->LoadFromFile(name, frameCount, precise ? 1 : 0, removeBackground, smooth,
                                                                                  xOrigin, yOrigin, !removeBackground));
    if (!loaded) {
        Sprite_DropLastSlot(index);
        return -1;
    }
    Sprite_EnsureInSlot(index);
    Sprite_EnterName(index);
    Instance_SpriteChanged(index);
    return index;
}

bool Sprite_Replace(int32_t index, const char* name, int32_t frameCount, bool precise, bool removeBackground, bool smooth, int32_t xOrigin,
                    int32_t yOrigin)
{
    if (!name || index < 0 || index >= Sprite_TableSize()) return false;
    if (IsWebAddress(name)) {
        Sprite_EnsureInSlot(index);
        Sprite_EnterName(index);
        StartAddDownload(name, index, frameCount, precise, removeBackground, smooth, xOrigin, yOrigin);
        return false;
    }
    if (!FileExists(name)) return false;
    CSprite* s = Sprite_EnsureInSlot(index);
    const bool ok = s->LoadFromFile(name, frameCount, precise ? 1 : 0, removeBackground, smooth, xOrigin, yOrigin, !removeBackground);
    Sprite_EnsureInSlot(index);
    Sprite_EnterName(index);
    Instance_SpriteChanged(index);
    return ok;
}

int32_t Sprite_AddExt(const char* name, int32_t frameCount, int32_t xOrigin, int32_t yOrigin, bool prefetch)
{
    if (!name) return -1;
    const int32_t index = Sprite_AddSlot();
    const bool web = IsWebAddress(name);
    if (!web && !FileExists(name)) {
        AsyncEvent_Post(MakeMap(name, -1, 0, -3), 60);
        Sprite_DropLastSlot(index);
        return -1;
    }
    if (!web && IsVectorFile(name)) {
        // Vector sprite files load at once; only a failure is reported as an event.
        if (!Sprite_Get(index)->LoadVectorFromFile(name, xOrigin, yOrigin)) {
            AsyncEvent_Post(MakeMap(name, -1, 0, -4), 60);
            Sprite_DropLastSlot(index);
            return -1;
        }
        Sprite_EnsureInSlot(index);
        Sprite_EnterName(index);
        Instance_SpriteChanged(index);
        return index;
    }
    TextureLoadManager* m = TextureLoadManager_Get();
    TextureLoadRequest* r = m->NewImageRequest();
    r->sprite = index;
    r->frameCount = frameCount > 0 ? frameCount : 1;
    r->sourceName = name;
    r->xOrigin = xOrigin;
    r->yOrigin = yOrigin;
    r->prefetch = prefetch;
    m->Lock();
    m->ProcessRequest(r, true);  // listed, waiting for its data
    if (SkeletonSprite_IsSkeletonFile(name)) {
        // A skeleton's texts and page images arrive through the skeletal loader.
        const int32_t id = r->id;
        m->Unlock();
        SkeletonSprite_StartRequest(id, name, web);
    } else if (web) {
        auto* id = new int32_t(r->id);
        m->Unlock();
        g_HttpUsed = true;
        if (HTTP_Get(name, SpriteAddExt_DownloadDone, ReleaseIdRecord, id, ReleaseIdRecord) < 0) {
            delete id;
            m->Lock();
            r->state = kImageReadFailed;
            m->Unlock();
        }
    } else {
        r->fileNames = SkeletonSprite_IsSkeletonFile(name) ? SkeletonSprite_RequestFiles(name) : std::vector<std::string>{name};
        r->state = kImageRead;
        m->Unlock();
    }
    Sprite_EnterName(index);
    Instance_SpriteChanged(index);
    return index;
}
