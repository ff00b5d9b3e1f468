// The texture load manager (see Graphics_TextureLoad.h).
#include "Files/Graphics/Graphics_TextureLoad.h"

#include <chrono>
#include <cstdint>
#include <thread>

#include "Files/Code/JobManager.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics_API/Image_Decode.h"
#include "Files/Graphics_API/WinMetro/TexturesM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Files/IO/LoadSave.h"
#include "Files/Networking/AsyncEvent.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"

// Loads texture pages, whole texture groups and sprite images as requests, each a small state
// machine kept on one of three linked lists. The first asynchronous step lists a request; after
// that each Update call moves it at most one state, while completions and jobs find it by id under
// the manager's mutex and store their result and its next state. Synchronous page and group loads
// run the same steps in a loop and are not listed. A group request makes page requests for its
// pages, then waits on the group's status flags. Init has to make the mutex before anything locks
// it.
int32_t (*g_pfnSpriteTextureId)(int32_t sprite) = nullptr;
bool (*g_pfnSpriteExists)(int32_t sprite) = nullptr;
// ProcessRequest tests this hook and g_pfnSpriteExists for null before calling them. With no
// exists hook an image request ends as IMAGE_NO_FILES, and with no load hook as
// IMAGE_BUILD_FAILED.
bool (*g_pfnSpriteLoadFromRequest)(TextureLoadRequest* request) = nullptr;

namespace {

// Page request states.
enum : int32_t {
    // The numeric order matters: FindPageRequestFor takes states below PAGE_DONE as still pending,
    // so the failure states must stay above it and the working states below it.
    PAGE_NEW = 0, PAGE_NEEDS_FILE = 1, PAGE_READING = 2, PAGE_DECODE = 3, PAGE_DECODING = 4, PAGE_MAKE = 5, PAGE_DECODED = 6,
    PAGE_UPLOAD = 7, PAGE_FINISHED = 8, PAGE_CANCELLED = 9, PAGE_DONE = 10, PAGE_NO_ENTRY = 11, PAGE_NO_DATA = 12,
    PAGE_DECODE_FAILED = 13,
};
// Group request states.
enum : int32_t { GROUP_NEW = 0, GROUP_WAITING = 1, GROUP_LOADED = 2, GROUP_CANCELLED = 3, GROUP_DONE = 4, GROUP_INVALID = 5, GROUP_FAILED = 6 };
// Image request states.
enum : int32_t {
    IMAGE_NEW = 0, IMAGE_WAIT_NAMES = 1, IMAGE_READ = 2, IMAGE_READING = 3, IMAGE_DECODE = 4, IMAGE_DECODING = 5, IMAGE_BUILD = 6,
    IMAGE_BUILT = 7, IMAGE_ABORTED = 8, IMAGE_CANCELLED = 9, IMAGE_QUIET = 10, IMAGE_DONE = 11, IMAGE_NO_FILES = 12,
    // These values and IMAGE_NO_FILES must stay consecutive, because ProcessRequest computes the
    // reported status from the distance to IMAGE_NO_FILES.
    IMAGE_READ_FAILED = 13, IMAGE_DECODE_FAILED = 14, IMAGE_BUILD_FAILED = 15,
};

// Set only after Init has run, so a thread that reads a non-null pointer also sees a finished
// mutex.
std::atomic<TextureLoadManager*> g_manager{nullptr};  // once made (shutdown asks)
int32_t g_nextImageId = 0;

// Running ids wrap to 0 instead of turning negative.
int32_t NextId(int32_t& counter)
{
    const int32_t id = counter;
    counter = counter == INT32_MAX ? 0 : counter + 1;
    return id;
}

// Completions carry the id inside the pointer argument instead of the request's address. A request
// deleted in the meantime is then simply not found, where a stale address would be dereferenced.
void* IdValue(int32_t id) { return reinterpret_cast<void*>(static_cast<intptr_t>(id)); }
int32_t IdOf(void* value) { return static_cast<int32_t>(reinterpret_cast<intptr_t>(value)); }

// Which file of which image request a completion belongs to.
struct FileToken {
    int32_t request;
    int32_t file;
};

bool EntryAlive(const CTexturePage* e) { return e && e->inUse; }
// A borrowed texture counts as not loaded, so a request goes on to make the page its own. The
// entry must be non-null; callers test EntryAlive first.
bool OwnsTexture(const CTexturePage* e) { return e->texture && !e->borrowed; }

// The number chooses the route in PAGE_DECODE: 2 goes to PackedImage_DecodeAsync and the other
// positive values to Image_DecodeAsync. -1 means no background decode, and the page is made
// straight from its blob.
int32_t DecoderOf(ImageKind kind)
{
    switch (kind) {
    case IMAGE_PNG: return 1;
    case IMAGE_PACKED:
    case IMAGE_PACKED_BZ2: return 2;
    case IMAGE_GIF: return 3;
    case IMAGE_JPEG: return 4;
    default: return -1;
    }
}

// The exchange clears the pointer in the same step that takes it, so a second call cannot free the
// same block again.
void FreeData(TexturePageRequest* r)
{
    MemoryManager_Free(r->data.exchange(nullptr));
    r->dataSize = 0;
}

void FreePixels(TexturePageRequest* r) { MemoryManager_Free(r->pixels.exchange(nullptr)); }

// Completions of a page request's file read and decode, on other threads.
void OnFileRead(uint8_t* data, int32_t size, void* value)
{
    // Only the result and the next state are stored here; the GPU texture is made later, when
    // StepRequest reaches PAGE_MAKE. The lock is held from the lookup to the last write so the
    // request cannot be unlinked and deleted in between.
    TextureLoadManager* m = TextureLoadManager_Get();
    m->Lock();
    TexturePageRequest* r = m->FindTextureRequest(IdOf(value));
    // The request was deleted while the read ran. Nobody else owns the buffer then, so it is freed
    // here.
    if (!r) {
        MemoryManager_Free(data);
    } else if (data && size > 0) {
        r->dataSize = static_cast<uint32_t>(size);
        MemoryManager_Free(r->data.exchange(data));
        // Only prefetching requests get a background decode; the others go straight to making the
        // texture from the file's bytes.
        r->state = r->prefetch ? PAGE_DECODE : PAGE_MAKE;
    } else {
        MemoryManager_Free(data);
        r->state = PAGE_NO_DATA;
    }
    m->Unlock();
}

void OnImageDecoded(uint8_t* pixels, int32_t width, int32_t height, void* value)
{
    TextureLoadManager* m = TextureLoadManager_Get();
    m->Lock();
    TexturePageRequest* r = m->FindTextureRequest(IdOf(value));
    if (!r) {
        MemoryManager_Free(pixels);
    } else if (pixels) {
        // Size and pixels are stored before the state changes, since PAGE_DECODED tells
        // StepRequest that all three are there. The blob in data stays too, because the texture is
        // created from it.
        r->width = width;
        r->height = height;
        MemoryManager_Free(r->pixels.exchange(pixels));
        r->state = PAGE_DECODED;
    } else {
        r->state = PAGE_DECODE_FAILED;
    }
    m->Unlock();
}

// Adapts the packed decoder's callback, which has one more argument, to the common completion.
void OnPackedDecoded(uint8_t* pixels, int32_t width, int32_t height, void* value, bool) { OnImageDecoded(pixels, width, height, value); }

// Makes the entry's GPU texture from the request's blob, which passes to the texture.
bool MakeTextureFromBlob(TexturePageRequest* r)
{
    uint8_t* data = r->data.load();
    const uint32_t size = r->dataSize;
    DebugConsole.Output("Loaded texture - %s - %d(%08x)\n", r->fileName.c_str(), static_cast<int>(size), size);
    TextureInfo info;
    GPUTexture* t = GR_Texture_CreateFromBlob(data, size, &info, 6, false);
    if (!t) return false;
    // Cleared without freeing, because the texture now holds the blob. Otherwise the FreeData in
    // DeletePageRequest would free memory the texture uses.
    r->data = nullptr;
    r->dataSize = 0;
    CTexturePage* e = r->entry;
    t->textureId = r->textureId;
    e->texture = t;
    e->borrowed = 0;
    e->width = e->gpuWidth = static_cast<uint16_t>(info.width);
    e->height = e->gpuHeight = static_cast<uint16_t>(info.height);
    // Size of one texel in texture coordinates: a width of 512 gives 1/512, about 0.00195. A width
    // of 0 gives 1.0 and avoids dividing by zero.
    e->texelWidth = info.width > 0 ? 1.0f / info.width : 1.0f;
    e->texelHeight = info.height > 0 ? 1.0f / info.height : 1.0f;
    return true;
}

}  // namespace

// The static initializer runs once even if several threads call at the same time; the others wait
// until Init is done and the pointer is stored.
TextureLoadManager* TextureLoadManager_Get()
{
    // Made once, by whichever thread asks first.
    static TextureLoadManager* const manager = [] {
        TextureLoadManager* m = new TextureLoadManager();
        m->Init();
        g_manager.store(m, std::memory_order_release);
        return m;
    }();
    return manager;
}

// Reads g_manager rather than calling TextureLoadManager_Get, which would create a manager just to
// clear it. The manager object itself stays, only its requests go.
void TextureLoadManager_Shutdown()
{
    if (TextureLoadManager* m = g_manager.load(std::memory_order_acquire)) m->Clear();
}

TextureLoadManager::~TextureLoadManager()
{
    // Clear comes before the mutex is destroyed, since it locks while it waits and while it
    // unlinks requests.
    Clear();
    Mutex::Destroy(&m_mutex);
}

void TextureLoadManager::Init()
{
    // Repeated calls do nothing, so the mutex is never initialized over one already in use.
    if (m_mutexCreated) return;
    Mutex::Init(&m_mutex, "TextureLoadMutex");
    m_mutexCreated = true;
}

// The same thread takes this lock more than once: Update holds it while StepRequest or
// DeletePageRequest lock again, and completions hold it around FindTextureRequest. The mutex
// therefore has to be re-entrant, with one Unlock for each Lock.
void TextureLoadManager::Lock() { m_mutex->Lock(); }
void TextureLoadManager::Unlock() { m_mutex->Unlock(); }

// ---- lists ------------------------------------------------------------------------------------

template <class R>
static void LinkTail(R*& head, R*& tail, int32_t& count, R* r)
{
    // Head and tail are either both null or both set. New requests go to the end, so Update steps
    // them in the order they were added. The caller holds the lock.
    r->next = nullptr;
    r->prev = tail;
    if (tail) tail->next = r;
    else head = r;
    tail = r;
    ++count;
}

// Takes a request out of its list and returns false if it was not there. The links of the removed
// request are cleared, and the count changes only on a real removal.
template <class R>
static bool UnlinkFrom(R*& head, R*& tail, int32_t& count, R* r)
{
    bool listed = false;
    // The search protects the list from unlisted requests, such as those of synchronous loads.
    // Their neighbours are both null, so unlinking one without this test would set head and tail
    // to null and lose every listed request.
    for (R* p = head; p; p = p->next)
        if (p == r) listed = true;
    if (!listed) return false;
    if (r->prev) r->prev->next = r->next;
    else head = r->next;
    if (r->next) r->next->prev = r->prev;
    else tail = r->prev;
    r->next = r->prev = nullptr;
    --count;
    return true;
}

void TextureLoadManager::Append(TexturePageRequest* r)
{
    Lock();
    LinkTail(m_pageHead, m_pageTail, m_pageCount, r);
    Unlock();
}
void TextureLoadManager::Append(TextureGroupRequest* r)
{
    Lock();
    LinkTail(m_groupHead, m_groupTail, m_groupCount, r);
    Unlock();
}
void TextureLoadManager::Append(TextureLoadRequest* r)
{
    Lock();
    LinkTail(m_imageHead, m_imageTail, m_imageCount, r);
    Unlock();
}

// Compares addresses only and never reads through r, so a pointer to an already deleted request
// can be tested. It takes no lock itself; the caller must hold it while other threads may change
// the list.
bool TextureLoadManager::IsListed(const TexturePageRequest* r) const
{
    for (const TexturePageRequest* p = m_pageHead; p; p = p->next)
        if (p == r) return true;
    return false;
}
bool TextureLoadManager::IsListed(const TextureGroupRequest* r) const
{
    for (const TextureGroupRequest* p = m_groupHead; p; p = p->next)
        if (p == r) return true;
    return false;
}
bool TextureLoadManager::IsListed(const TextureLoadRequest* r) const
{
    for (const TextureLoadRequest* p = m_imageHead; p; p = p->next)
        if (p == r) return true;
    return false;
}

// The new request is not on a list yet. Its first StepRequest appends it when asynchronous;
// otherwise the caller keeps it and must delete it.
TexturePageRequest* TextureLoadManager::NewPageRequest(int32_t textureId, bool prefetch)
{
    auto* r = new TexturePageRequest;
    r->id = NextId(m_nextPageId);
    r->textureId = textureId;
    r->prefetch = prefetch;
    return r;
}

TextureGroupRequest* TextureLoadManager::NewGroupRequest(int32_t group, bool prefetch)
{
    auto* r = new TextureGroupRequest;
    r->id = NextId(m_nextGroupId);
    r->group = group;
    r->prefetch = prefetch;
    return r;
}

// Image ids come from a counter outside the manager, while page and group ids use its members. The
// three kinds count separately, so an id means something only together with its list.
TextureLoadRequest* TextureLoadManager::NewImageRequest()
{
    auto* r = new TextureLoadRequest;
    r->id = NextId(g_nextImageId);
    return r;
}

// Works for listed and unlisted requests. Unlinking comes first: once no completion can find the
// request by id, its buffers can be freed without the lock.
void TextureLoadManager::DeletePageRequest(TexturePageRequest* r)
{
    if (!r) return;
    Lock();
    UnlinkFrom(m_pageHead, m_pageTail, m_pageCount, r);
    Unlock();
    FreeData(r);
    FreePixels(r);
    delete r;
}

void TextureLoadManager::DeleteGroupRequest(TextureGroupRequest* r)
{
    if (!r) return;
    Lock();
    UnlinkFrom(m_groupHead, m_groupTail, m_groupCount, r);
    Unlock();
    delete r;
}

void TextureLoadManager::DeleteImageRequest(TextureLoadRequest* r)
{
    if (!r) return;
    Lock();
    UnlinkFrom(m_imageHead, m_imageTail, m_imageCount, r);
    Unlock();
    TextureLoadRequest_Free(r);
}

// The lock ends with this call, so the pointer stays valid only if the caller holds the lock too,
// as the completions and jobs do.
TextureLoadRequest* TextureLoadManager::FindRequest(int32_t id)
{
    MutexGuard lock(m_mutex);
    for (TextureLoadRequest* r = m_imageHead; r; r = r->next)
        if (r->id == id) return r;
    return nullptr;
}

TexturePageRequest* TextureLoadManager::FindTextureRequest(int32_t id)
{
    MutexGuard lock(m_mutex);
    for (TexturePageRequest* r = m_pageHead; r; r = r->next)
        if (r->id == id) return r;
    return nullptr;
}

// Requests in PAGE_DONE or a failure state are skipped although they may still be listed until
// Update removes them. Unlike the group search, the prefetch flag must match exactly.
TexturePageRequest* TextureLoadManager::FindPageRequestFor(int32_t textureId, bool prefetch)
{
    MutexGuard lock(m_mutex);
    for (TexturePageRequest* r = m_pageHead; r; r = r->next)
        if (r->textureId == textureId && r->prefetch == prefetch && r->state < PAGE_DONE) return r;
    return nullptr;
}

int32_t TextureLoadManager::FindGroupRequest(int32_t group, bool prefetch, bool matchPrefetch)
{
    MutexGuard lock(m_mutex);
    // With matchPrefetch false any unfinished request of the group will do. GROUP_INVALID and
    // GROUP_FAILED lie above GROUP_DONE, so they do not count as pending.
    for (TextureGroupRequest* r = m_groupHead; r; r = r->next)
        if (r->group == group && (!matchPrefetch || r->prefetch == prefetch) && r->state < GROUP_DONE) return r->id;
    return -1;
}

std::string TextureLoadManager::PageFileName(const CTexturePage* e)
{
    const TextureGroup* g = e ? TextureGroup_Get(e->textureGroup) : nullptr;
    // A null entry gives "texture_-1.zktex", so the caller always gets a usable string.
    if (!g) return "texture_" + std::to_string(e ? e->txtrIndex : -1) + ".zktex";
    std::string name;
    if (g->directory && g->directory[0]) name = std::string(g->directory) + "/";
    // A group without a name (offset 0) has the empty name.
    if (g->name) name += g->name;
    // Directory "d", name "n", index 3 and extension ".x" give "d/n_3.x"; with an empty directory
    // the slash is left out as well.
    name += "_" + std::to_string(e->indexInGroup);
    if (g->extension) name += g->extension;
    // Built into a buffer of 260 characters: a longer name is cut at 259.
    if (name.size() > 259) name.resize(259);
    return name;
}

// ---- page requests ----------------------------------------------------------------------------

bool TextureLoadManager::StepRequest(TexturePageRequest* r, bool async)
{
    // Stays false unless the request passes through PAGE_FINISHED or PAGE_CANCELLED with a live
    // entry. A cancelled page therefore also returns true.
    bool result = false;
    for (;;) {
        // Another thread may change r->state at any moment, so one copy is taken and used for the
        // whole step, also for the PAGE_NO_DATA test further down.
        const int32_t state = r->state;
        CTexturePage* e = r->entry;
        switch (state) {
        case PAGE_NEW:
            r->entry = Texture_GetEntry(r->textureId);
            r->state = r->entry ? PAGE_NEEDS_FILE : PAGE_NO_ENTRY;
            if (async) {
                // Listing the request hands it to Update, which deletes it when it is done. A page
                // read from a save file without prefetch then needs three updates: to PAGE_MAKE,
                // to PAGE_FINISHED, and to PAGE_DONE.
                Append(r);
                return false;
            }
            continue;
        case PAGE_NEEDS_FILE: {
            // The working states repeat these three tests, because between two asynchronous steps
            // the request may be cancelled, the entry released, or the texture made by another
            // request.
            if (r->cancelled) { r->state = PAGE_CANCELLED; break; }
            if (!EntryAlive(e)) { r->state = PAGE_NO_ENTRY; break; }
            if (OwnsTexture(e)) { r->state = r->prefetch ? PAGE_UPLOAD : PAGE_FINISHED; break; }
            r->fileName = PageFileName(e);
            int32_t length = 0;
            uint8_t* data = nullptr;
            // A save file takes precedence over the bundle's file of the same name. It is read on
            // the calling thread even in asynchronous mode; only bundle reads go to the
            // background.
            if (LoadSave_SaveFileExists(r->fileName.c_str())) {
                data = LoadSave_ReadSaveFile(r->fileName.c_str(), &length);
            } else if (async) {
                // The completion may come at once: the state is set first.
                r->state = PAGE_READING;
                if (!LoadSave_ReadFileAsync(r->fileName.c_str(), OnFileRead, IdValue(r->id))) {
                    e->loadError = -1;
                    r->state = PAGE_NO_DATA;
                }
                break;
            } else {
                data = LoadSave_ReadBundleFile(r->fileName.c_str(), &length);
            }
            if (!data || length <= 0) {
                MemoryManager_Free(data);
                e->loadError = -1;
                r->state = PAGE_NO_DATA;
                break;
            }
            r->data = data;
            r->dataSize = static_cast<uint32_t>(length);
            // A synchronous load never takes the decode route, since nothing would move it on from
            // PAGE_DECODING. With prefetch it still reaches PAGE_UPLOAD after the texture is made.
            r->state = async && r->prefetch ? PAGE_DECODE : PAGE_MAKE;
            break;
        }
        // Cancelling has no effect in these two states; the flag is looked at again after the
        // completion. During a decode this matters, because the decoder still reads the request's
        // data.
        case PAGE_READING:
        case PAGE_DECODING:
            // A completion moves it on; a synchronous step never gets here.
            return false;
        case PAGE_DECODE: {
            if (r->cancelled) { FreeData(r); r->state = PAGE_CANCELLED; break; }
            if (!EntryAlive(e)) { FreeData(r); r->state = PAGE_NO_ENTRY; break; }
            if (OwnsTexture(e)) { FreeData(r); r->state = r->prefetch ? PAGE_UPLOAD : PAGE_FINISHED; break; }
            uint8_t* data = r->data;
            if (!data) { e->loadError = -1; r->state = PAGE_NO_DATA; break; }
            const ImageKind kind = Image_GetKind(data, r->dataSize);
            const int32_t decoder = DecoderOf(kind);
            if (decoder < 0) { r->state = PAGE_MAKE; break; }
            r->decoder = decoder;
            // Set before the decode is queued: a completion that runs at once sets PAGE_DECODED,
            // which a later write here would overwrite and leave the request waiting forever.
            r->state = PAGE_DECODING;
            const bool queued = decoder == 2 ? PackedImage_DecodeAsync(data, r->dataSize, OnPackedDecoded, IdValue(r->id), -1, true)
                                             : Image_DecodeAsync(data, r->dataSize, OnImageDecoded, IdValue(r->id), -1, true);
            if (!queued) r->state = PAGE_MAKE;  // decoded at upload instead
            break;
        }
        case PAGE_MAKE:
            if (r->cancelled) { FreeData(r); r->state = PAGE_CANCELLED; break; }
            if (!EntryAlive(e)) { FreeData(r); r->state = PAGE_NO_ENTRY; break; }
            if (OwnsTexture(e)) { FreeData(r); r->state = r->prefetch ? PAGE_UPLOAD : PAGE_FINISHED; break; }
            if (!r->data) { e->loadError = -1; r->state = PAGE_NO_DATA; break; }
            if (!MakeTextureFromBlob(r)) {
                // The blob was not taken over by a texture, so it is released here, and the entry
                // is marked with the load error.
                FreeData(r);
                e->loadError = -1;
                r->state = PAGE_DECODE_FAILED;
                break;
            }
            r->state = r->prefetch ? PAGE_UPLOAD : PAGE_FINISHED;
            break;
        case PAGE_DECODED:
            if (r->cancelled) { FreeData(r); FreePixels(r); r->state = PAGE_CANCELLED; break; }
            if (!EntryAlive(e)) { FreeData(r); FreePixels(r); r->state = PAGE_NO_ENTRY; break; }
            if (OwnsTexture(e)) { FreeData(r); FreePixels(r); r->state = PAGE_FINISHED; break; }
            // Pixels alone are not enough: the texture is first created from the blob and then
            // given the decoded pixels.
            if (!r->data) { FreePixels(r); e->loadError = -1; r->state = PAGE_NO_DATA; break; }
            if (!MakeTextureFromBlob(r)) {
                FreeData(r);
                FreePixels(r);
                e->loadError = -1;
                r->state = PAGE_DECODE_FAILED;
                break;
            }
            GR_Texture_PrepareWithData(e->texture, r->pixels.load(), r->width, r->height);
            // The pixels remain the request's property, so they are freed once the texture has
            // been prepared with them.
            FreePixels(r);
            r->state = PAGE_FINISHED;
            break;
        case PAGE_UPLOAD:
            if (r->cancelled) { r->state = PAGE_CANCELLED; break; }
            // Without decoded pixels, prefetching prepares the texture from its own blob. If the
            // entry or its texture is gone by now there is nothing to prepare, and the request
            // still finishes.
            if (EntryAlive(e) && OwnsTexture(e)) GR_Texture_PrepareDefault(e->texture);
            r->state = PAGE_FINISHED;
            break;
        case PAGE_FINISHED:
        case PAGE_CANCELLED:
            result = EntryAlive(e);
            // The group's flags are refreshed here, which is what a group request in GROUP_WAITING
            // looks at.
            if (result) TextureGroup_UpdateStatus(e->textureGroup);
            r->state = PAGE_DONE;
            break;
        case PAGE_NO_ENTRY:
        case PAGE_NO_DATA:
        case PAGE_DECODE_FAILED:
            if (EntryAlive(e)) {
                if (state == PAGE_NO_DATA) e->loadError = -1;
                TextureGroup_UpdateStatus(e->textureGroup);
            }
            r->state = PAGE_DONE;
            return false;
        default:  // PAGE_DONE
            return result;
        }
        // An asynchronous step ends after one state, so one update does not carry a page through
        // all its work. A synchronous one goes round until PAGE_DONE.
        if (async || r->state == PAGE_DONE) return result;
    }
}

// ---- group requests ---------------------------------------------------------------------------

bool TextureLoadManager::StepGroupRequest(TextureGroupRequest* r, bool async)
{
    bool result = false;
    bool waited = false;
    for (;;) {
        TextureGroup* g = TextureGroup_Get(r->group);
        switch (r->state.load()) {
        case GROUP_NEW:
            if (g) {
                // A copy, so that stepping the pages cannot disturb the loop if the group's own
                // list changes.
                const std::vector<int32_t> pages = g->pages;
                for (int32_t id : pages) {
                    if (!Texture_GetEntry(id)) continue;
                    TexturePageRequest* p = NewPageRequest(id, r->prefetch);
                    StepRequest(p, async);
                    // A synchronous page request has run to its end and was never listed, so it is
                    // deleted here. Asynchronous ones now belong to the page list.
                    if (!async) DeletePageRequest(p);
                }
                TextureGroup_UpdateStatus(r->group);
            }
            r->state = g ? GROUP_WAITING : GROUP_INVALID;
            if (async) {
                Append(r);
                return false;
            }
            continue;
        case GROUP_WAITING:
            if (r->cancelled) r->state = GROUP_CANCELLED;
            else if (!g) r->state = GROUP_INVALID;
            else if (g->failed) r->state = GROUP_FAILED;
            else if (g->loaded && (!r->prefetch || g->fetched)) r->state = GROUP_LOADED;
            else if (async) return false;
            else if (waited) r->state = GROUP_FAILED;  // synchronous pages that did not load never will
            else {
                // A synchronous request gets one more look: the first pass refreshes the flags and
                // sets waited, and the second either finds the group loaded or fails it. This
                // keeps the loop from running forever.
                TextureGroup_UpdateStatus(r->group);
                waited = true;
            }
            continue;
        case GROUP_LOADED:
        case GROUP_CANCELLED:
            r->state = GROUP_DONE;
            // A cancelled group request returns true like a loaded one, so the result means that
            // it ended without failing and not that the group is loaded.
            result = true;
            break;
        case GROUP_INVALID:
        case GROUP_FAILED:
            r->state = GROUP_DONE;
            result = false;
            break;
        default:
            return result;
        }
        if (async || r->state == GROUP_DONE) return result;
    }
}

// False has several meanings: unknown group, already loaded, a request already pending, or an
// asynchronous load just started. True comes only from a synchronous load that left the group
// loaded, and fetched too if prefetch was asked for.
bool TextureLoadManager::LoadGroup(int32_t group, bool prefetch, bool async)
{
    TextureGroup* g = TextureGroup_Get(group);
    if (!g) {
        DebugConsole.Output("TextureLoadManager::LoadGroup(): Texture group with index %d not found\n", group);
        return false;
    }
    if (g->loaded && (!prefetch || g->fetched)) return false;
    // A pending request of the group serves a load without prefetch whatever it prefetches; a
    // prefetching load needs one that prefetches too.
    if (FindGroupRequest(group, prefetch, prefetch) >= 0) return false;
    TextureGroupRequest* r = NewGroupRequest(group, prefetch);
    StepGroupRequest(r, async);
    if (async) return false;
    // The synchronous request was never listed, so Update would not delete it.
    DeleteGroupRequest(r);
    return g->loaded && (!prefetch || g->fetched);
}

bool TextureLoadManager::UnloadGroup(int32_t group)
{
    TextureGroup* g = TextureGroup_Get(group);
    if (!g) {
        DebugConsole.Output("TextureLoadManager::UnloadGroup(): Texture group with index %d not found\n", group);
        return false;
    }
    if (g->loadType == 0) {
        DebugConsole.Output("TextureLoadManager::UnloadGroup(): Texture group %s is in WAD and can't be unloaded\n", g->name ? g->name : "");
        return false;
    }
    // Requests are cancelled before the textures are freed, otherwise a pending page request could
    // make a texture again after the unload. The vertex builder is flushed in between, while the
    // textures still exist.
    CancelGroupRequests(group, true);
    VertexBuilder_Flush();
    for (int32_t id : g->pages)
        if (Texture_GetEntry(id)) Texture_Free(id);
    TextureGroup_UpdateStatus(group);
    return true;
}

// Only sets flags; each request ends at a later step that tests its flag. The page requests are
// included only with withTextures and a group that exists.
void TextureLoadManager::CancelGroupRequests(int32_t group, bool withTextures)
{
    MutexGuard lock(m_mutex);
    const TextureGroup* g = TextureGroup_Get(group);
    for (TextureGroupRequest* r = m_groupHead; r; r = r->next) {
        if (r->group != group) continue;
        r->cancelled = true;
    }
    if (!withTextures || !g) return;
    for (int32_t id : g->pages)
        for (TexturePageRequest* p = m_pageHead; p; p = p->next)
            if (p->textureId == id) p->cancelled = true;
}

void TextureLoadManager::CancelTextureRequests(int32_t textureId, bool withGroup)
{
    MutexGuard lock(m_mutex);
    for (TexturePageRequest* p = m_pageHead; p; p = p->next) {
        if (p->textureId != textureId) continue;
        p->cancelled = true;
        // The entry is null for a page whose texture id had none, so it is tested before its group
        // is read.
        if (withGroup && EntryAlive(p->entry))
            for (TextureGroupRequest* r = m_groupHead; r; r = r->next)
                if (r->group == p->entry->textureGroup) r->cancelled = true;
    }
}

void TextureLoadManager::CancelSpriteRequests(int32_t sprite)
{
    MutexGuard lock(m_mutex);
    // Marks the requests aborted, not cancelled: an aborted request posts an event with status -2,
    // a cancelled one ends without an event.
    for (TextureLoadRequest* r = m_imageHead; r; r = r->next)
        if (r->sprite == sprite) r->aborted = true;
}

// ---- image requests ---------------------------------------------------------------------------

void TextureLoadManager::PostImageEvent(TextureLoadRequest* r, int32_t status)
{
    // Only queued here, because steps run while Update holds the lock. The event takes its values
    // from the request now, since the request may be deleted before the event is posted.
    m_imageEvents.push_back(ImageEvent{r->sourceName, r->sprite, r->httpStatus, status});
}

void TextureLoadManager::PostImageEvents(const std::vector<ImageEvent>& events)
{
    for (const ImageEvent& e : events) {
        // Four entries, each a key, a number and a string; the string is null where the number is
        // the value. If no map could be made, the event is dropped.
        const int32_t map = DsMap_CreateEx(4, "filename", 0.0, e.filename.c_str(), "id", static_cast<double>(e.sprite), nullptr,
                                           "http_status", static_cast<double>(e.httpStatus), nullptr, "status",
                                           static_cast<double>(e.status), nullptr);
        if (map >= 0) AsyncEvent_Post(map, 60);
    }
}

bool TextureLoadManager::ProcessRequest(TextureLoadRequest* r, bool async)
{
    bool result = false;
    for (;;) {
        switch (r->state.load()) {
        case IMAGE_NEW:
            // Both modes stop here. Only an asynchronous request is listed, so a synchronous one
            // stays with its caller and is not reached by Update or the jobs, which search the
            // list.
            r->state = IMAGE_WAIT_NAMES;
            if (async) {
                Append(r);
                return false;
            }
            return false;
        case IMAGE_WAIT_NAMES:
            return false;  // the sprite side moves it on
        case IMAGE_READ: {
            if (r->cancelled) { r->state = IMAGE_CANCELLED; break; }
            if (r->aborted) { r->state = IMAGE_ABORTED; break; }
            if (r->fileNames.empty()) { r->state = IMAGE_NO_FILES; break; }
            // The slots must exist before any read starts, because Sprite_FileReadDone checks its
            // file number against the size of this vector.
            r->files.resize(r->fileNames.size());
            // Starts at the full count and drops by one per file, whether it succeeds or not. With
            // three names, one already given, one in the save area and one read in the background,
            // it goes 3, 2, 1 here and reaches 0 in Sprite_FileReadDone.
            r->pending = static_cast<int32_t>(r->fileNames.size());
            for (size_t i = 0; i < r->fileNames.size(); ++i) {
                TextureLoadRequest::File& f = r->files[i];
                const char* name = r->fileNames[i].c_str();
                if (f.data) {  // already given (downloaded by the sprite side)
                    --r->pending;
                    continue;
                }
                int32_t length = 0;
                uint8_t* data = nullptr;
                if (LoadSave_SaveFileExists(name)) {
                    data = LoadSave_ReadSaveFile(name, &length);
                } else if (LoadSave_BundleFileExists(name)) {
                    auto* token = new FileToken{r->id, static_cast<int32_t>(i)};
                    // Once the read is accepted, the completion owns the token and lowers pending
                    // itself, so this loop does neither. If it is refused, the file is read right
                    // here instead.
                    if (LoadSave_ReadFileAsync(name, Sprite_FileReadDone, token)) continue;
                    delete token;
                    data = LoadSave_ReadBundleFile(name, &length);
                }
                if (data && length > 0) {
                    f.data = data;
                    f.size = length;
                } else {
                    // A file that cannot be read leaves its slot empty and does not stop the
                    // request; the decode step skips such slots.
                    MemoryManager_Free(data);
                }
                --r->pending;
            }
            // Must come before the job is pushed: Sprite_ReadsDoneJob does nothing in other
            // states, so a job that ran earlier would neither move the request on nor queue itself
            // again.
            r->state = IMAGE_READING;
            if (!g_pJobManager || g_pJobManager->PushJob(Sprite_ReadsDoneJob, 0, IdValue(r->id), -1, nullptr, 0, false) < 0)
                r->state = IMAGE_READ_FAILED;
            break;
        }
        case IMAGE_READING:
        case IMAGE_DECODING:
            return false;  // the sprite side's jobs move it on
        case IMAGE_DECODE: {
            if (r->cancelled) { r->state = IMAGE_CANCELLED; break; }
            if (r->aborted) { r->state = IMAGE_ABORTED; break; }
            if (r->files.empty()) { r->state = IMAGE_NO_FILES; break; }
            if (!g_pJobManager) { r->state = IMAGE_DECODE_FAILED; break; }
            // Ties the decodes together, so that Sprite_DecodesDoneJob can be queued behind all of
            // them. That job keeps no count of its own and depends on this token for the order.
            const int32_t token = g_pJobManager->CreateTaskToken();
            for (size_t i = 0; i < r->files.size(); ++i) {
                TextureLoadRequest::File& f = r->files[i];
                if (!f.data) continue;
                auto* ft = new FileToken{r->id, static_cast<int32_t>(i)};
                // A decode that was not queued will never call back, so its token is deleted here
                // and the file stays without pixels.
                if (!Image_DecodeAsync(f.data, static_cast<size_t>(f.size), Sprite_FileDecodeDone, ft, token, true)) delete ft;
            }
            r->state = IMAGE_DECODING;
            const int64_t job = g_pJobManager->PushJob(Sprite_DecodesDoneJob, 0, IdValue(r->id), -1, &token, 1, false);
            // Released only after the job that depends on it has been pushed.
            g_pJobManager->ReleaseTaskToken(token);
            if (job < 0) r->state = IMAGE_DECODE_FAILED;
            break;
        }
        case IMAGE_BUILD:
            if (r->cancelled) r->state = IMAGE_CANCELLED;
            else if (r->aborted) r->state = IMAGE_ABORTED;
            else if (g_pfnSpriteExists && g_pfnSpriteExists(r->sprite)) {
                // The sprite side reports data no decoder accepts itself (IMAGE_DECODE_FAILED).
                if (g_pfnSpriteLoadFromRequest && g_pfnSpriteLoadFromRequest(r)) r->state = IMAGE_BUILT;
                else if (r->state != IMAGE_DECODE_FAILED) r->state = IMAGE_BUILD_FAILED;
            }
            else r->state = IMAGE_NO_FILES;
            break;
        case IMAGE_BUILT:
            // Events are posted on the way to IMAGE_DONE: 0 for a built image, -2 for an aborted
            // one, and a lower number for each failure.
            PostImageEvent(r, 0);
            r->completed = true;
            r->state = IMAGE_DONE;
            result = true;
            break;
        case IMAGE_ABORTED:
            PostImageEvent(r, -2);
            r->state = IMAGE_DONE;
            result = true;
            break;
        case IMAGE_CANCELLED:
            r->state = IMAGE_DONE;
            result = true;
            break;
        case IMAGE_QUIET:
            r->state = IMAGE_DONE;
            break;
        case IMAGE_NO_FILES:
        case IMAGE_READ_FAILED:
        case IMAGE_DECODE_FAILED:
        case IMAGE_BUILD_FAILED:
            // IMAGE_NO_FILES gives -3, IMAGE_READ_FAILED -4, IMAGE_DECODE_FAILED -5 and
            // IMAGE_BUILD_FAILED -6. IMAGE_QUIET then ends the request without a second event.
            PostImageEvent(r, -3 - (r->state - IMAGE_NO_FILES));
            r->state = IMAGE_QUIET;
            break;
        default:  // IMAGE_DONE
            return result;
        }
        if (async || r->state == IMAGE_DONE) return result;
    }
}

void Sprite_FileReadDone(uint8_t* data, int32_t size, void* value)
{
    auto* token = static_cast<FileToken*>(value);
    TextureLoadManager* m = TextureLoadManager_Get();
    m->Lock();
    TextureLoadRequest* r = m->FindRequest(token->request);
    if (r && token->file >= 0 && static_cast<size_t>(token->file) < r->files.size() && data && size > 0) {
        r->files[static_cast<size_t>(token->file)].data = data;
        r->files[static_cast<size_t>(token->file)].size = size;
        // Null marks the buffer as handed over to the request. If the request is gone, the file
        // number is out of range or the read failed, the pointer is kept and freed below.
        data = nullptr;
    }
    MemoryManager_Free(data);
    // Also lowered after a failed read; otherwise Sprite_ReadsDoneJob would keep queuing itself
    // for a file that never comes.
    if (r) --r->pending;
    m->Unlock();
    delete token;
}

void Sprite_FileDecodeDone(uint8_t* pixels, int32_t width, int32_t height, void* value)
{
    auto* token = static_cast<FileToken*>(value);
    TextureLoadManager* m = TextureLoadManager_Get();
    m->Lock();
    TextureLoadRequest* r = m->FindRequest(token->request);
    if (r && token->file >= 0 && static_cast<size_t>(token->file) < r->files.size() && pixels) {
        TextureLoadRequest::File& f = r->files[static_cast<size_t>(token->file)];
        // Releases pixels from an earlier decode of the same slot before they are replaced.
        MemoryManager_Free(f.pixels);
        f.pixels = pixels;
        f.width = width;
        f.height = height;
        pixels = nullptr;
    }
    MemoryManager_Free(pixels);
    m->Unlock();
    delete token;
}

void Sprite_ReadsDoneJob(void* value)
{
    TextureLoadManager* m = TextureLoadManager_Get();
    m->Lock();
    TextureLoadRequest* r = m->FindRequest(IdOf(value));
    bool again = false;
    if (r && r->state == IMAGE_READING) {
        // With prefetch the files are decoded in the background first; without it the sprite is
        // built directly from the file data.
        if (r->pending <= 0) r->state = r->prefetch ? IMAGE_DECODE : IMAGE_BUILD;
        else again = true;
    }
    m->Unlock();
    if (!again) return;
    // Reads are still running: look again after the other queued jobs.
    std::this_thread::yield();
    if (!g_pJobManager || g_pJobManager->PushJob(Sprite_ReadsDoneJob, 0, value, -1, nullptr, 0, false) < 0) {
        m->Lock();
        if (TextureLoadRequest* q = m->FindRequest(IdOf(value))) q->state = IMAGE_READ_FAILED;
        m->Unlock();
    }
}

void Sprite_DecodesDoneJob(void* value)
{
    TextureLoadManager* m = TextureLoadManager_Get();
    m->Lock();
    // The state test leaves alone a request that has already moved on, for example to
    // IMAGE_DECODE_FAILED.
    if (TextureLoadRequest* r = m->FindRequest(IdOf(value)); r && r->state == IMAGE_DECODING) r->state = IMAGE_BUILD;
    m->Unlock();
}

// Frees the file data and pixels with the request. It does not unlink, so a listed request has to
// go through DeleteImageRequest.
void TextureLoadRequest_Free(TextureLoadRequest* r)
{
    if (!r) return;
    for (TextureLoadRequest::File& f : r->files) {
        MemoryManager_Free(f.data);
        MemoryManager_Free(f.pixels);
    }
    delete r;
}

// ---- the frame --------------------------------------------------------------------------------

void TextureLoadManager::Update()
{
    Lock();
    for (TexturePageRequest* r = m_pageHead; r;) {
        // Read before the step, because the request may be deleted below and its links are gone
        // then.
        TexturePageRequest* next = r->next;
        StepRequest(r, true);
        if (r->state == PAGE_DONE) DeletePageRequest(r);
        r = next;
    }
    Unlock();
    Lock();
    for (TextureLoadRequest* r = m_imageHead; r;) {
        TextureLoadRequest* next = r->next;
        ProcessRequest(r, true);
        if (r->state == IMAGE_DONE) DeleteImageRequest(r);
        r = next;
    }
    std::vector<ImageEvent> events;
    // The events are moved out under the lock and posted after it is released, so the event code
    // does not run while the manager is locked.
    events.swap(m_imageEvents);
    Unlock();
    PostImageEvents(events);
    Lock();
    // Groups come after the pages, so a group whose last page finished in this same call already
    // sees the refreshed flags.
    for (TextureGroupRequest* r = m_groupHead; r;) {
        TextureGroupRequest* next = r->next;
        StepGroupRequest(r, true);
        if (r->state == GROUP_DONE) DeleteGroupRequest(r);
        r = next;
    }
    Unlock();
}

// Empties the three lists and drops unposted events. Running reads are not waited for: their
// completions look the request up by id, find nothing and free their own buffer.
void TextureLoadManager::Clear()
{
    // Decodes read their request's bytes: wait for them (running the main thread's queue too,
    // where jobs go when there are no workers) before anything is freed.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        bool busy = false;
        // Held only for the scan. A decode's completion needs the lock to leave the decoding
        // state, so holding it through the sleep would keep the loop busy until the 30 seconds are
        // over.
        Lock();
        for (TexturePageRequest* r = m_pageHead; r; r = r->next) busy |= r->state == PAGE_DECODING;
        for (TextureLoadRequest* r = m_imageHead; r; r = r->next) busy |= r->state == IMAGE_DECODING;
        Unlock();
        if (!busy || std::chrono::steady_clock::now() > until) break;
        if (g_pJobManager) g_pJobManager->RunMainThreadJobs(1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    while (m_pageHead) DeletePageRequest(m_pageHead);
    while (m_imageHead) DeleteImageRequest(m_imageHead);
    while (m_groupHead) DeleteGroupRequest(m_groupHead);
    m_imageEvents.clear();
}
