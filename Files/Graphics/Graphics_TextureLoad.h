// The texture load manager: streams pixels into the texture table. Page requests read one texture
// page's file (save area first, then the program folder), decode it on a job or attach it as a
// blob, and make the GPU texture on the main thread; group requests load every page of a texture
// group; image requests carry the files of a sprite added at run time through reads and decodes
// to the sprite side and post the image-loaded event (Other event 60).
//
// Every request is a record with an id and an atomic state word, kept in one of three lists and
// advanced by a step function that runs the whole machine at once (synchronous) or one step at a
// time (asynchronous, from Update once a frame). Completions on other threads only store their
// results and move the state, under "TextureLoadMutex".
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "Files/Graphics/Graphics_Texture.h"

class Mutex;
struct CTexturePage;

struct TexturePageRequest {
    int32_t id = 0;
    int32_t textureId = -1;
    bool prefetch = false;                // also upload the texture
    std::string fileName;                 // set when the name is built
    std::atomic<uint8_t*> data{nullptr};  // the file's bytes (memory-manager block)
    std::atomic<uint32_t> dataSize{0};
    std::atomic<uint8_t*> pixels{nullptr};  // decoded by a job
    std::atomic<int32_t> width{0}, height{0};
    std::atomic<int32_t> decoder{-1};     // -1 none, 1 PNG, 2 packed, 3 GIF, 4 JPEG
    std::atomic<int32_t> state{0};
    bool cancelled = false;
    CTexturePage* entry = nullptr;
    TexturePageRequest* next = nullptr;
    TexturePageRequest* prev = nullptr;
};

struct TextureGroupRequest {
    int32_t id = 0;
    int32_t group = -1;
    bool prefetch = false;
    std::atomic<int32_t> state{0};
    bool cancelled = false;
    TextureGroupRequest* next = nullptr;
    TextureGroupRequest* prev = nullptr;
};

// The images of one sprite added at run time; made and filled by the sprite side, freed here.
struct TextureLoadRequest {
    struct File {
        uint8_t* data = nullptr;     // the file's bytes, or null
        int32_t size = 0;
        uint8_t* pixels = nullptr;   // decoded, or null
        int32_t width = 0, height = 0;
    };
    int32_t id = 0;
    int32_t sprite = -1;
    int32_t frameCount = 1;
    std::string sourceName;          // the file name or address the script gave ("filename")
    int32_t xOrigin = 0, yOrigin = 0;
    int32_t httpStatus = 200;
    bool prefetch = false;           // decode as jobs before the sprite is built
    std::vector<std::string> fileNames;
    std::vector<File> files;         // one per file name, made in state 2
    // The frames cut from the first image: one entry per frame, trimmed to its opaque pixels
    // (texture not yet set), and the union of their boxes (left, right, top, bottom).
    std::vector<TPE> frameEntries;
    float box[4] = {0, 0, 0, 0};
    std::atomic<int32_t> pending{0};
    std::atomic<int32_t> state{0};
    bool cancelled = false, aborted = false, completed = false;
    TextureLoadRequest* next = nullptr;
    TextureLoadRequest* prev = nullptr;
};

class TextureLoadManager {
public:
    TextureLoadManager() = default;
    ~TextureLoadManager();
    TextureLoadManager(const TextureLoadManager&) = delete;
    TextureLoadManager& operator=(const TextureLoadManager&) = delete;

    // Creates "TextureLoadMutex" once.
    void Init();

    // The three step functions; true only when a step finished the request successfully.
    bool StepRequest(TexturePageRequest* request, bool asynchronous);
    bool StepGroupRequest(TextureGroupRequest* request, bool asynchronous);
    bool ProcessRequest(TextureLoadRequest* request, bool asynchronous);
    // Once a frame before drawing: steps every request and removes the finished ones.
    void Update();

    // Loads a whole group; false when it is unknown, already loaded, already requested, or
    // (asynchronously) still on its way.
    bool LoadGroup(int32_t group, bool prefetch, bool asynchronous);
    // Cancels the group's requests and frees its textures; false for an unknown group or one
    // inside the data file.
    bool UnloadGroup(int32_t group);
    void CancelGroupRequests(int32_t group, bool withTextures);
    void CancelTextureRequests(int32_t textureId, bool withGroup);
    void CancelSpriteRequests(int32_t sprite);

    TextureLoadRequest* FindRequest(int32_t id);
    TexturePageRequest* FindTextureRequest(int32_t id);
    // A pending page request of a texture (with the prefetch flag when asked), or null.
    TexturePageRequest* FindPageRequestFor(int32_t textureId, bool prefetch);
    // The id of a pending group request of the group, or -1; with matchPrefetch only one whose
    // prefetch flag equals prefetch.
    int32_t FindGroupRequest(int32_t group, bool prefetch, bool matchPrefetch);

    // New requests with the next id of their kind (not yet listed).
    TexturePageRequest* NewPageRequest(int32_t textureId, bool prefetch);
    TextureGroupRequest* NewGroupRequest(int32_t group, bool prefetch);
    TextureLoadRequest* NewImageRequest();
    // Unlinks (when listed) and deletes.
    void DeletePageRequest(TexturePageRequest* request);
    void DeleteGroupRequest(TextureGroupRequest* request);
    void DeleteImageRequest(TextureLoadRequest* request);

    // The file a page is read from: "dir/group_n.ext", "group_n.ext", or "texture_<TXTR index>.zktex".
    static std::string PageFileName(const CTexturePage* entry);

    // Waits for the reads and decodes still running, then deletes every request (game end).
    void Clear();

    void Lock();
    void Unlock();

    bool automaticLoading = true;  // off: textures load only when forced or built in
    bool debug = false;
    bool asynchronous = true;      // requests made on demand are stepped asynchronously
    int32_t defaultSprite = -1;    // the sprite whose texture stands in for missing ones

    int32_t PageRequestCount() const { return m_pageCount; }
    int32_t GroupRequestCount() const { return m_groupCount; }
    int32_t ImageRequestCount() const { return m_imageCount; }

private:
    void Append(TexturePageRequest* r);
    void Append(TextureGroupRequest* r);
    void Append(TextureLoadRequest* r);
    bool IsListed(const TexturePageRequest* r) const;
    bool IsListed(const TextureGroupRequest* r) const;
    bool IsListed(const TextureLoadRequest* r) const;
    // Queues the image-loaded event of a request (under the manager's lock); Update takes the
    // queue and posts it with PostImageEvents once the lock is let go, as the event maps and the
    // event queue have locks of their own that are taken before this manager's.
    struct ImageEvent {
        std::string filename;
        int32_t sprite, httpStatus, status;
    };
    void PostImageEvent(TextureLoadRequest* r, int32_t status);
    static void PostImageEvents(const std::vector<ImageEvent>& events);
    std::vector<ImageEvent> m_imageEvents;

    TexturePageRequest* m_pageHead = nullptr;
    TexturePageRequest* m_pageTail = nullptr;
    int32_t m_pageCount = 0;
    TextureLoadRequest* m_imageHead = nullptr;
    TextureLoadRequest* m_imageTail = nullptr;
    int32_t m_imageCount = 0;
    TextureGroupRequest* m_groupHead = nullptr;
    TextureGroupRequest* m_groupTail = nullptr;
    int32_t m_groupCount = 0;
    int32_t m_nextPageId = 0, m_nextGroupId = 0;
    Mutex* m_mutex = nullptr;
    bool m_mutexCreated = false;
};

// The one manager, created and initialised on first use.
TextureLoadManager* TextureLoadManager_Get();
// Clears the manager's requests (game end); the manager stays.
void TextureLoadManager_Shutdown();

// ---- the sprite side ---------------------------------------------------------------------------
// Set by the sprites subsystem; while unset no sprite exists.

// The texture id a sprite's texture stands in with: its first frame's page, else its first own
// texture; -1 when the sprite does not exist or has none.
extern int32_t (*g_pfnSpriteTextureId)(int32_t sprite);
extern bool (*g_pfnSpriteExists)(int32_t sprite);
// Builds the sprite's frames from a finished image request (its decoded images when it
// prefetches, else its file bytes).
extern bool (*g_pfnSpriteLoadFromRequest)(TextureLoadRequest* request);

// The jobs and completions of an image request: a file read or decoded, and the waits for all
// reads and all decodes of a request.
void Sprite_FileReadDone(uint8_t* data, int32_t size, void* fileToken);
void Sprite_FileDecodeDone(uint8_t* pixels, int32_t width, int32_t height, void* fileToken);
void Sprite_ReadsDoneJob(void* requestId);
void Sprite_DecodesDoneJob(void* requestId);
// Frees what a request holds (files, pixels) and the request.
void TextureLoadRequest_Free(TextureLoadRequest* request);
