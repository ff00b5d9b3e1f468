// Asynchronous loads of skeletal sprites (sprite_add_ext of a ".json" file, and sprite_add or
// sprite_add_ext of a ".json" web address): the request of the texture load manager waits for its
// names while the ".json" and ".atlas" texts arrive (file reads on workers, or downloads); then
// the atlas's page names are collected and the page images fetched (read by the manager for
// files, downloaded here for addresses) before the manager builds the sprite from the request.
// Request fields are touched only under the manager's lock; downloads complete on the main
// thread, file reads on workers.
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Graphics/Graphics_TextureLoad.h"
#include "Files/IO/Http_Transfer.h"
#include "Files/IO/LoadSave.h"
#include "Files/Networking/AsyncEvent.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

namespace {

// States of an image request that the sprite side sets (the manager's numbering).
constexpr int32_t kImageRead = 2;         // read the named files (data already held are kept)
constexpr int32_t kImageReadFailed = 13;  // posts status -4

constexpr size_t kTexts = 2;  // files 0 and 1: the ".json" and ".atlas" texts

struct Load {
    bool web = false;
    std::string directory;  // of the ".json" name (folder or address), with its last separator
    int32_t pending = 0;    // texts, then page downloads, still to arrive
};
// Loads in progress by request id; guarded by the manager's lock.
std::unordered_map<int32_t, Load>& Loads()
{
    static auto* loads = new std::unordered_map<int32_t, Load>();
    return *loads;
}

struct Token {
    int32_t request;
    int32_t file;
};

std::string DirectoryOf(const std::string& name)
{
    const size_t sep = name.find_last_of(name.rfind("://") != std::string::npos ? "/" : "/\\");
    return sep == std::string::npos ? std::string() : name.substr(0, sep + 1);
}

uint8_t* CopyBytes(const uint8_t* bytes, int32_t length)
{
    if (!bytes || length <= 0) return nullptr;
    auto* copy = static_cast<uint8_t*>(MemoryManager_Alloc(static_cast<size_t>(length), __FILE__, __LINE__, false));
    if (copy) std::memcpy(copy, bytes, static_cast<size_t>(length));
    return copy;
}

void Fetch(int32_t request, int32_t file, const std::string& name, bool web);

void CollectPage(skel::Atlas&, skel::AtlasPage&, const std::string& path, void* context)
{
    static_cast<std::vector<std::string>*>(context)->push_back(path);
}

// Parses the atlas (collecting its page image names) and reads the skeleton over it; false with
// the reader's error text when either does not parse.
bool ParseTexts(const TextureLoadRequest::File& json, const TextureLoadRequest::File& atlasText, const std::string& directory,
                std::vector<std::string>& pages, std::string& error)
{
    skel::Atlas atlas;
    pages.clear();
    if (!skel::ParseAtlas(reinterpret_cast<const char*>(atlasText.data), static_cast<size_t>(atlasText.size), directory, atlas, error, CollectPage,
                          &pages)) {
        error = "atlas: " + error;
        return false;
    }
    return skel::ReadSkeletonJson(reinterpret_cast<const char*>(json.data), static_cast<size_t>(json.size), atlas, error) != nullptr;
}

// One file of the request arrived (data null: missing or failed). Takes the data. With the last
// text the page names are collected; with the last page (downloads) the manager reads on.
void Arrived(int32_t id, int32_t file, uint8_t* data, int32_t length, int32_t httpStatus)
{
    TextureLoadManager* m = TextureLoadManager_Get();
    std::vector<std::pair<int32_t, std::string>> downloads;
    m->Lock();
    TextureLoadRequest* r = m->FindRequest(id);
    auto it = Loads().find(id);
    if (!r || it == Loads().end() || file < 0 || static_cast<size_t>(file) >= r->files.size()) {
        if (!r && it != Loads().end()) Loads().erase(it);
        m->Unlock();
        MemoryManager_Free(data);
        return;
    }
    Load& load = it->second;
    TextureLoadRequest::File& f = r->files[static_cast<size_t>(file)];
    if (data && length > 0 && !f.data) {
        f.data = data;
        f.size = length;
        data = nullptr;
    } else if (load.web && static_cast<size_t>(file) >= kTexts && !f.data) {
        // A page that did not download stays without a texture: an empty block keeps the
        // manager from looking for the address as a file.
        f.data = static_cast<uint8_t*>(MemoryManager_Alloc(1, __FILE__, __LINE__, false));
        f.size = 0;
    }
    if (static_cast<size_t>(file) < kTexts && httpStatus != 200) r->httpStatus = httpStatus;
    bool done = --load.pending <= 0;
    if (done && static_cast<size_t>(file) < kTexts && r->files.size() == kTexts) {
        // Both texts are in: the pages named by the atlas come next.
        std::vector<std::string> pages;
        if (r->aborted || !r->files[0].data || !r->files[1].data) {
            // The read step ends an abandoned request; a missing text fails it.
            r->state = r->aborted ? kImageRead : kImageReadFailed;
        } else if (std::string why; !ParseTexts(r->files[0], r->files[1], load.directory, pages, why)) {
            // Texts that do not parse fail the load as missing ones do; none of its pages is fetched.
            pages.clear();
            DebugConsole.Output("Error: %s\n", why.c_str());
            r->state = kImageReadFailed;
        }
        for (const std::string& p : pages) {
            r->fileNames.push_back(p);
            r->files.emplace_back();
        }
        if (load.web && !pages.empty()) {
            load.pending = static_cast<int32_t>(pages.size());
            done = false;
            for (size_t k = 0; k < pages.size(); ++k) downloads.emplace_back(static_cast<int32_t>(kTexts + k), pages[k]);
        }
    }
    if (done) {
        if (r->state != kImageReadFailed) r->state = kImageRead;  // the manager reads what is still missing
        Loads().erase(it);
    }
    m->Unlock();
    MemoryManager_Free(data);
    for (const auto& [index, url] : downloads) Fetch(id, index, url, true);
}

void ReleaseToken(HTTP_REQ_CONTEXT* context)
{
    delete static_cast<Token*>(context->userData);
    context->userData = nullptr;
}

int32_t Downloaded(HTTP_REQ_CONTEXT* context, void* userData, int32_t* mapIndex)
{
    *mapIndex = -1;
    const auto* t = static_cast<const Token*>(userData);
    if (!t) return -1;
    const bool ok = context->httpStatus == 200 && context->buffer && context->bytesReceived > 0;
    Arrived(t->request, t->file, ok ? CopyBytes(context->buffer, context->bytesReceived) : nullptr, context->bytesReceived,
            context->httpStatus);
    return -1;
}

void FileRead(uint8_t* data, int32_t length, void* userData)
{
    auto* t = static_cast<Token*>(userData);
    Arrived(t->request, t->file, data, length, 200);
    delete t;
}

void Fetch(int32_t request, int32_t file, const std::string& name, bool web)
{
    if (web) {
        auto* t = new Token{request, file};
        g_HttpUsed = true;
        if (HTTP_Get(name.c_str(), Downloaded, ReleaseToken, t, ReleaseToken) < 0) {
            delete t;
            Arrived(request, file, nullptr, 0, 0);
        }
        return;
    }
    int32_t length = 0;
    if (LoadSave_SaveFileExists(name.c_str())) {
        uint8_t* data = LoadSave_ReadSaveFile(name.c_str(), &length);
        Arrived(request, file, data, length, 200);
        return;
    }
    if (LoadSave_BundleFileExists(name.c_str())) {
        auto* t = new Token{request, file};
        if (LoadSave_ReadFileAsync(name.c_str(), FileRead, t)) return;
        delete t;
        uint8_t* data = LoadSave_ReadBundleFile(name.c_str(), &length);
        Arrived(request, file, data, length, 200);
        return;
    }
    Arrived(request, file, nullptr, 0, 200);
}

}  // namespace

bool SkeletonSprite_AtlasPageFiles(const char* text, size_t length, const std::string& directory, std::vector<std::string>& out)
{
    skel::Atlas atlas;
    std::string error;
    out.clear();
    return skel::ParseAtlas(text, length, directory, atlas, error, CollectPage, &out);
}

void SkeletonSprite_StartRequest(int32_t requestId, const char* name, bool web)
{
    TextureLoadManager* m = TextureLoadManager_Get();
    const std::vector<std::string> names = SkeletonSprite_RequestFiles(name);
    m->Lock();
    TextureLoadRequest* r = m->FindRequest(requestId);
    if (!r) {
        m->Unlock();
        return;
    }
    r->fileNames = names;
    r->files.assign(kTexts, TextureLoadRequest::File{});
    Load& load = Loads()[requestId];
    load.web = web;
    load.directory = DirectoryOf(name);
    load.pending = static_cast<int32_t>(kTexts);
    m->Unlock();
    for (size_t i = 0; i < kTexts; ++i) Fetch(requestId, static_cast<int32_t>(i), names[i], web);
}
