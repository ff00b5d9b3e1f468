// The game's configuration point: host names and ports of the web service and the game server,
// the support e-mail and the community, terms, privacy and website links. Defaults come from the
// manifest; a JSON file of the same keys overrides them at start-up, so that tests and the run
// script point the client at the stand-in servers on 127.0.0.1.
#pragma once

#include <string>

namespace game {

// The text or number of a setting; "" or 0 for an unknown key.
std::string ConfigText(const char* key);
int ConfigNumber(const char* key);

// Back to the manifest's defaults.
void ResetConfig();

// Reads overrides from a JSON object file ({"webHost": "127.0.0.1", "webPort": 8080, ...}). Keys
// the defaults do not have, and values of the wrong kind, are refused with a message; the
// settings read before the problem stay. False when the file cannot be read or is not an object.
bool LoadConfigFile(const std::string& path, std::string& error);

// The configuration os_get_config reports: the setting "configuration" when it names one, else
// the data file's own. Run once the data file is loaded (the game's first global script).
void ApplyConfiguration();

// The client's start-up: the file named by the environment variable ZK_GAME_CONFIG, else
// "client-config.json" beside the data file of "-game <file>" when it exists. Problems are
// reported on standard error and the defaults kept.
void LoadConfiguration(int argc, char** argv);

}  // namespace game
