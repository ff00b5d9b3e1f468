// The game manifest: one JSON file that names every object, event, script, room, layer,
// sprite, font and tile set of the game. The generator reads it into these records, expands
// the room templates and sprite families, and checks it before anything is written.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace gamedata {

struct GameInfo {
    std::string name;            // names the save area
    std::string displayName;
    std::string configuration;   // "Development" or "Prod"
    int formatVersion = 15;
    int majorVersion = 2;
    int windowWidth = 800, windowHeight = 504;
    int gameSpeed = 60;          // the speed of every room (the first room's sets the game's)
    std::string version;         // the client's version text
    bool showCursor = true, integerBoundingBoxes = true, arraysCopyOnWrite = false;
    int viewWidth = 400, viewHeight = 252;
};

struct Event {
    std::string name;            // "Create_0", "Other_4", ...
    int type = 0, number = 0;
};

struct Object {
    int index = -1;
    std::string name;
    std::string parent;          // object name or empty
    std::string sprite, mask;    // sprite name, "#<index>", or empty
    bool persistent = false, visible = true, solid = false;
    int depth = 0;
    std::vector<Event> events;
};

struct Instance {
    std::string object;
    int x = 0, y = 0;
};

struct Layer {
    std::string name;
    std::string type;            // "instances" or "tiles"
    int depth = 0;
    std::vector<Instance> instances;
    std::string tileset;
    int fill = 0;                // tile index written in every cell
    int border = 0;              // tile index of the edge cells when the room has a border
    std::vector<int> pattern;    // tiles repeated over the cells (overrides fill)
    bool extra = false;          // the room's own instances go on this layer
};

struct Room {
    int index = -1;
    std::string name;
    std::string templateName;
    int width = 0, height = 0;
    std::vector<Layer> layers;
    std::vector<std::string> creationOrder;  // layer names, first created first
    std::string border;          // object placed on every edge tile
    std::vector<Instance> instances;         // the room's own instances
};

struct TileSet {
    std::string name;
    int tileWidth = 16, tileHeight = 16, columns = 1, rows = 1;
};

struct Font {
    std::string name;
    std::string file;            // face file name (found through fontconfig)
    int size = 8;                // pixel size
};

struct Sprite {
    int index = -1;              // slot
    std::string name;
    int width = 16, height = 16, originX = 0, originY = 0, frames = 1;
    std::string family;          // art style of the placeholder
    uint32_t colour = 0;         // palette swatches: the swatch colour
    bool hasColour = false;
};

struct GlyphSheet {
    int index = -1;
    std::string file;
    int pixelHeight = 16, outline = 1;
    int faceSize = 0;  // the face's pixel size; 0: as large as the cell takes (pixelHeight - 2 * outline - 2)
};

struct MonsterSet {
    int set = 0;
    std::vector<std::string> names;
    std::string test;
    std::vector<int> sprites;    // stand E, W, N, S, walk E, W, N, S
};

struct ItemDef {
    std::string name, kind;
    int sprite = -1;
};

struct Manifest {
    GameInfo game;
    std::vector<std::pair<std::string, std::string>> config;  // configuration point defaults
    std::vector<std::pair<std::string, int>> configNumbers;
    std::vector<std::string> scripts;          // ksl_Script_<name>
    std::vector<std::string> globalScripts;    // ksl_GlobalScript_<name>, in run order
    std::vector<Object> objects;               // by index (128 slots; missing = empty)
    int objectSlots = 0;
    std::vector<Room> rooms;                   // by index, templates applied
    std::vector<TileSet> tilesets;
    std::vector<Font> fonts;
    std::vector<Sprite> sprites;               // every slot, families expanded
    GlyphSheet glyphs;
    std::vector<MonsterSet> monsters;
    std::vector<ItemDef> items, spells;

    int FindObject(const std::string& name) const;
    int FindSprite(const std::string& name) const;
    int FindTileSet(const std::string& name) const;
};

// Reads and checks the manifest; false with a message naming the problem.
bool LoadManifest(const std::string& path, Manifest& out, std::string& error);

// Event name -> type and number ("Step_2" -> 3, 2); false for an unknown event name.
bool ParseEventName(const std::string& name, int& type, int& number);

}  // namespace gamedata
