// The configuration point: defaults from the manifest, overrides from a JSON file.
#include "game/Support/GameConfig.h"

#include "Files/Run/GameData.h"

#include <json-c/json.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "game/Support/GameLink.h"

namespace game {

namespace {

// isNumber decides which kind of value LoadConfigFile accepts and which member it overwrites; the
// other member keeps its default.
struct Setting {
    std::string text;
    int number = 0;
    bool isNumber = false;
};

// The first call fills the map from the list that ends at a null key. Later calls return the same
// map, so overrides last until ResetConfig refills it.
std::map<std::string, Setting>& Settings()
{
    static std::map<std::string, Setting> settings;
    static bool made = false;
    if (!made) {
        made = true;
        for (const GameConfigDefault* d = g_GameConfigDefaults; d->key; ++d)
            settings[d->key] = Setting{d->text ? d->text : "", d->number, d->isNumber};
    }
    return settings;
}

bool FileExists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string ConfigText(const char* key)
{
    auto found = Settings().find(key ? key : "");
    return found == Settings().end() ? std::string() : found->second.text;
}

int ConfigNumber(const char* key)
{
    auto found = Settings().find(key ? key : "");
    return found == Settings().end() ? 0 : found->second.number;
}

void ResetConfig()
{
    std::map<std::string, Setting>& s = Settings();
    s.clear();
    for (const GameConfigDefault* d = g_GameConfigDefaults; d->key; ++d)
        s[d->key] = Setting{d->text ? d->text : "", d->number, d->isNumber};
}

// Keys are checked and stored one by one in the order they are iterated, and the first bad one
// ends the loop. Only keys already in the map are accepted, so a file can change settings but not
// add them.
bool LoadConfigFile(const std::string& path, std::string& error)
{
    json_object* root = json_object_from_file(path.c_str());
    if (!root) {
        error = path + ": not readable JSON";
        return false;
    }
    if (!json_object_is_type(root, json_type_object)) {
        json_object_put(root);
        error = path + ": the configuration must be a JSON object";
        return false;
    }
    std::map<std::string, Setting>& settings = Settings();
    bool ok = true;
    json_object_object_foreach(root, key, value)
    {
        auto found = settings.find(key);
        if (found == settings.end()) {
            error = path + ": unknown setting \"" + key + "\"";
            ok = false;
            // Leaves the loop instead of returning, so that the root is still released below; the
            // message has already copied the key, which belongs to the root.
            break;
        }
        Setting& s = found->second;
        if (s.isNumber) {
            // The range is tested on the 64-bit value before it is stored as an int. 8080 passes,
            // 70000 and -1 are refused, and so is "8080" in quotes, being a string.
            if (!json_object_is_type(value, json_type_int) || json_object_get_int64(value) < 0 ||
                json_object_get_int64(value) > 65535) {
                error = path + ": setting \"" + key + "\" must be a whole number from 0 to 65535";
                ok = false;
                break;
            }
            s.number = json_object_get_int(value);
        } else {
            if (!json_object_is_type(value, json_type_string)) {
                error = path + ": setting \"" + key + "\" must be a text";
                ok = false;
                break;
            }
            s.text = json_object_get_string(value);
        }
    }
    json_object_put(root);
    return ok;
}

void ApplyConfiguration()
{
    const std::string chosen = ConfigText("configuration");
    if (!chosen.empty()) g_GameHeader.configName = chosen;
}

void LoadConfiguration(int argc, char** argv)
{
    std::string path;
    // A path from the environment is not tested for existence, so a missing file is reported,
    // whereas a missing file beside the game data is passed over silently.
    if (const char* env = std::getenv("ZK_GAME_CONFIG"); env && *env) {
        path = env;
    } else {
        // The bound keeps argv[i + 1] valid when "-game" comes last. With several "-game"
        // arguments the last one decides.
        for (int i = 1; i + 1 < argc; ++i)
            if (std::strcmp(argv[i], "-game") == 0) {
                std::string data = argv[i + 1];
                const size_t slash = data.find_last_of("/\\");
                // "data/game.bin" gives "data/client-config.json", and a bare "game.bin" gives
                // "./client-config.json".
                path = (slash == std::string::npos ? std::string(".") : data.substr(0, slash)) + "/client-config.json";
                if (!FileExists(path)) path.clear();
            }
    }
    if (path.empty()) return;
    std::string error;
    if (!LoadConfigFile(path, error)) std::fprintf(stderr, "client: configuration: %s\n", error.c_str());
}

}  // namespace game
