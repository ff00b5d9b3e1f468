// The live-wallpaper configuration: the settings a game declares with wallpaper_set_config
// (a definition array of entries and sections), the configuration struct that the built-in
// variable wallpaper_config reads, and the changes the wallpaper host sends to it. Every change
// fires Other event 79 on all instances.
#pragma once

#include <string>

struct RValue;

// Registers wallpaper_set_config (one argument).
void Wallpaper_Register();
// Registers the read-only variable wallpaper_config (fails to read before a configuration).
void Wallpaper_RegisterVariables();

// Applies a host's update (a struct of values) to the configuration and fires event 79.
// Problems are reported through report (host messages are logged, never script errors).
typedef void (*WallpaperReport)(const char* text);
void Wallpaper_ApplyUpdate(const RValue* value, WallpaperReport report);
// The same for an update given as JSON text (a parse failure is reported).
void Wallpaper_ApplyUpdateText(const char* text, WallpaperReport report);
// Merges the initial values back into the configuration, fires event 79 and sends "config".
void Wallpaper_ResetConfig(WallpaperReport report);
// Sends the definition text / the configuration text to the host (wallpaper mode only).
void Wallpaper_SendDefinition();
void Wallpaper_SendConfig();

// The texts kept for the host: the "config_definition" message, the initial values, and the
// "config" message as it would be sent now ("" while there is no configuration).
std::string Wallpaper_DefinitionText();
std::string Wallpaper_InitialValuesText();
std::string Wallpaper_ConfigText();
// Whether a configuration exists; its "value" struct into out (a copy of the object value).
bool Wallpaper_GetConfigValue(RValue* out);
// Forgets the configuration (end of the game).
void Wallpaper_ClearConfig();
