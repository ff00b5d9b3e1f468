// Reading and checking the game manifest (json-c).
#include "Manifest.h"

#include <json-c/json.h>

#include <cstdio>
#include <functional>
#include <set>
#include <sstream>

namespace gamedata {

namespace {

// Error collection: the first problem found ends the reading.
struct Reader {
    std::string error;
    // The false result lets a reader report and leave in one statement, "return r.Fail(...)".
    // Callers higher up pass that false on without adding a message of their own.
    bool Fail(const std::string& text)
    {
        if (error.empty()) error = text;
        return false;
    }
};

// Looks a key up without taking ownership: the pointer belongs to the parsed tree and is valid
// only until LoadManifest releases the root. A null or non-object parent gives null, so lookups
// can be chained through an absent section. A JSON null value is also a null pointer in json-c and
// so reads as absent.
json_object* Member(json_object* o, const char* key)
{
    json_object* v = nullptr;
    return o && json_object_is_type(o, json_type_object) && json_object_object_get_ex(o, key, &v) ? v : nullptr;
}

bool IsType(json_object* v, json_type t) { return v && json_object_is_type(v, t); }

// A value of another type counts as absent and yields the fallback without an error, so required
// fields are checked by the callers, usually by testing for an empty string.
std::string Str(json_object* o, const char* key, const std::string& fallback = "")
{
    json_object* v = Member(o, key);
    return IsType(v, json_type_string) ? json_object_get_string(v) : fallback;
}

// Accepts a double as well, which json-c truncates: 2.7 becomes 2. Text holding digits is not
// converted and gives the fallback.
int Int(json_object* o, const char* key, int fallback = 0)
{
    json_object* v = Member(o, key);
    return IsType(v, json_type_int) || IsType(v, json_type_double) ? json_object_get_int(v) : fallback;
}

bool Bool(json_object* o, const char* key, bool fallback)
{
    json_object* v = Member(o, key);
    return IsType(v, json_type_boolean) ? json_object_get_boolean(v) != 0 : fallback;
}

// Iterates an array member (absent = empty); false when the member is not an array.
bool Each(Reader& r, json_object* o, const char* key, const std::string& where,
          const std::function<bool(json_object*, size_t)>& fn)
{
    json_object* a = Member(o, key);
    if (!a) return true;
    if (!IsType(a, json_type_array)) return r.Fail(where + ": \"" + key + "\" must be an array");
    const size_t n = json_object_array_length(a);
    for (size_t i = 0; i < n; ++i)
        if (!fn(json_object_array_get_idx(a, i), i)) return false;
    // When fn returns false the loop stops and no message is added here, so fn must already have
    // called Fail. Calls can be nested, and the innermost message is the one that survives.
    return true;
}

// A sprite reference: a name, or a number (a slot) written as "#<n>".
std::string SpriteRef(json_object* o, const char* key)
{
    json_object* v = Member(o, key);
    if (IsType(v, json_type_int)) return "#" + std::to_string(json_object_get_int(v));
    return IsType(v, json_type_string) ? json_object_get_string(v) : "";
}

// Appends to out and does not clear it. Only the presence of an object name is checked here;
// ReadRooms checks that the object exists once the room is complete.
bool ReadInstances(Reader& r, json_object* o, const char* key, const std::string& where, std::vector<Instance>& out)
{
    return Each(r, o, key, where, [&](json_object* e, size_t i) {
        Instance inst;
        inst.object = Str(e, "object");
        inst.x = Int(e, "x");
        inst.y = Int(e, "y");
        if (inst.object.empty()) return r.Fail(where + ": instance " + std::to_string(i) + " names no object");
        out.push_back(inst);
        return true;
    });
}

// Appends the layers in file order. Tile set and object names are left unresolved, so mistakes of
// that kind in a template come to light only through a room that uses the layer.
bool ReadLayers(Reader& r, json_object* o, const std::string& where, std::vector<Layer>& out)
{
    return Each(r, o, "layers", where, [&](json_object* e, size_t i) {
        Layer l;
        l.name = Str(e, "name");
        l.type = Str(e, "type");
        l.depth = Int(e, "depth");
        l.tileset = Str(e, "tileset");
        l.fill = Int(e, "fill");
        l.border = Int(e, "border");
        l.extra = Bool(e, "extra", false);
        // The prefix for messages about this layer, by name if it has one and otherwise by its
        // position from 0: room Town layer "Floor", or room Town layer 2.
        const std::string at = where + " layer " + (l.name.empty() ? std::to_string(i) : "\"" + l.name + "\"");
        if (l.name.empty()) return r.Fail(at + ": a layer needs a name");
        if (l.type != "instances" && l.type != "tiles") return r.Fail(at + ": type must be \"instances\" or \"tiles\"");
        if (!Each(r, e, "pattern", at, [&](json_object* p, size_t) { l.pattern.push_back(json_object_get_int(p)); return true; }))
            return false;
        if (!ReadInstances(r, e, "instances", at, l.instances)) return false;
        out.push_back(l);
        return true;
    });
}

// Packs the colour with red in the highest of the three bytes: "#FF8000" gives 0xFF8000. The
// length of 7 is the "#" plus six digits; when ok comes back false the returned 0 has no meaning.
uint32_t ParseColour(const std::string& text, bool& ok)
{
    ok = text.size() == 7 && text[0] == '#';
    if (!ok) return 0;
    return static_cast<uint32_t>(std::stoul(text.substr(1), nullptr, 16));
}

// Overlays the entry on the values s already holds: the fallbacks are the current fields, so an
// absent key keeps what the caller put there. The same function therefore serves for the default
// sprite, the fixed slots and the named sprites.
bool ReadSprite(Reader& r, json_object* e, const std::string& where, Sprite& s)
{
    s.name = Str(e, "name", s.name);
    s.width = Int(e, "width", s.width);
    s.height = Int(e, "height", s.height);
    s.frames = Int(e, "frames", s.frames);
    s.family = Str(e, "family", s.family);
    json_object* origin = Member(e, "origin");
    if (origin) {
        if (!IsType(origin, json_type_array) || json_object_array_length(origin) != 2)
            return r.Fail(where + ": origin must be [x, y]");
        s.originX = json_object_get_int(json_object_array_get_idx(origin, 0));
        s.originY = json_object_get_int(json_object_array_get_idx(origin, 1));
    }
    const std::string colour = Str(e, "colour");
    // Without a colour, both colour and hasColour stay as inherited, so a swatch colour in the
    // defaults carries over to the sprites built from them.
    if (!colour.empty()) {
        bool ok = false;
        s.colour = ParseColour(colour, ok);
        if (!ok) return r.Fail(where + ": colour must be \"#RRGGBB\"");
        s.hasColour = true;
    }
    // The limits are tested after the overlay, so they cover inherited values as well as those
    // written in the entry.
    if (s.width <= 0 || s.height <= 0 || s.width > 2048 || s.height > 2048)
        return r.Fail(where + ": sprite size " + std::to_string(s.width) + " x " + std::to_string(s.height) + " is out of range");
    if (s.frames <= 0 || s.frames > 256) return r.Fail(where + ": frame count must be 1 to 256");
    return true;
}

// Builds the sprite list in an order that matters: numbered slots, then monster and fixed changes
// to those slots, then named sprites and outfits appended behind them, and the glyph sheet last. A
// sprite's index equals its position in m.sprites throughout, which FindSprite relies on. With
// 1000 slots and 3 named sprites, the first outfit sprite is 1003. ReadLists must have filled
// m.monsters before this runs.
bool ExpandSprites(Reader& r, json_object* root, Manifest& m)
{
    json_object* sp = Member(root, "sprites");
    if (!sp) return r.Fail("\"sprites\" is missing");
    const int slots = Int(sp, "slots", 0);
    if (slots < 0 || slots > 100000) return r.Fail("sprites: \"slots\" is out of range");
    // The starting values for the slots, named sprites and outfits. The "default" entry may change
    // them, including the family.
    Sprite base;
    base.family = "filler";
    if (json_object* d = Member(sp, "default"))
        if (!ReadSprite(r, d, "sprites default", base)) return false;
    // Creates every numbered slot up front, so a slot that nothing else describes still exists
    // under a name such as spr_12.
    for (int i = 0; i < slots; ++i) {
        Sprite s = base;
        s.index = i;
        s.name = "spr_" + std::to_string(i);
        m.sprites.push_back(s);
    }
    // Monster sprites: centred on the tile, two frames.
    for (const MonsterSet& set : m.monsters)
        for (int idx : set.sprites) {
            if (idx < 0 || idx >= slots) return r.Fail("monster set " + std::to_string(set.set) + ": sprite index " + std::to_string(idx) + " is outside the fixed slots");
            // The slot holds only default values at this point, so the origin comes from the
            // default size: 16 x 16 gives 8, 8. Two monster sets may use the same slot, since the
            // second pass writes the same values.
            Sprite& s = m.sprites[static_cast<size_t>(idx)];
            s.originX = s.width / 2;
            s.originY = s.height / 2;
            s.frames = 2;
            s.family = "monster";
        }
    std::set<int> fixedSeen;
    if (!Each(r, sp, "fixed", "sprites fixed", [&](json_object* e, size_t) {
            const int idx = Int(e, "index", -1);
            if (idx < 0 || idx >= slots) return r.Fail("sprites fixed: index " + std::to_string(idx) + " is outside the fixed slots");
            if (!fixedSeen.insert(idx).second) return r.Fail("sprites fixed: index " + std::to_string(idx) + " is listed twice");
            Sprite& s = m.sprites[static_cast<size_t>(idx)];
            // The family set by the monster loop above serves as the marker here, so that loop has
            // to run before the fixed entries are read.
            if (s.family == "monster") return r.Fail("sprites fixed: index " + std::to_string(idx) + " is also a monster sprite");
            Sprite fresh = base;
            fresh.index = idx;
            // The generated name is the fallback for ReadSprite: a fixed entry without a "name"
            // stays spr_<index>, and one with a name replaces it.
            fresh.name = s.name;
            s = fresh;
            return ReadSprite(r, e, "sprite " + std::to_string(idx), s);
        }))
        return false;
    if (!Each(r, sp, "named", "sprites named", [&](json_object* e, size_t i) {
            Sprite s = base;
            // The next free position becomes the index. This holds because the sprite is pushed
            // only after its checks pass and nothing is added in between.
            s.index = static_cast<int>(m.sprites.size());
            if (!ReadSprite(r, e, "named sprite " + std::to_string(i), s)) return false;
            if (s.name.empty()) return r.Fail("named sprite " + std::to_string(i) + " has no name");
            m.sprites.push_back(s);
            return true;
        }))
        return false;
    // Outfit families: <outfit> + Stand/Walk + E/N/W/S + F/L/B/H/hands/faces.
    if (!Each(r, sp, "outfits", "sprites outfits", [&](json_object* e, size_t) {
            const std::string outfit = IsType(e, json_type_string) ? json_object_get_string(e) : "";
            if (outfit.empty()) return r.Fail("sprites outfits: an outfit needs a name");
            // The nesting order decides the indices. An outfit takes 2 * 4 * 6 = 48 consecutive
            // sprites, and one sits at 24 * action + 6 * direction + part from the first: Walk, N,
            // L is 24 + 6 + 1 = 31. Reordering any of these lists renumbers the sprites.
            for (const char* action : {"Stand", "Walk"})
                for (const char* dir : {"E", "N", "W", "S"})
                    for (const char* part : {"F", "L", "B", "H", "hands", "faces"}) {
                        Sprite s = base;
                        s.index = static_cast<int>(m.sprites.size());
                        s.name = outfit + action + dir + part;
                        s.originX = 8;
                        s.originY = 8;
                        s.frames = std::string(action) == "Walk" ? 4 : 1;
                        s.family = "outfit";
                        m.sprites.push_back(s);
                    }
            return true;
        }))
        return false;
    // Handled last because the sheet's index may point at any sprite, including the named ones
    // added above. Without this section m.glyphs.index keeps its -1.
    json_object* g = Member(sp, "glyphs");
    if (g) {
        m.glyphs.index = Int(g, "index", -1);
        m.glyphs.file = Str(g, "file");
        m.glyphs.pixelHeight = Int(g, "pixelHeight", 16);
        m.glyphs.outline = Int(g, "outline", 1);
        m.glyphs.faceSize = Int(g, "faceSize", 0);
        if (m.glyphs.index < 0 || m.glyphs.index >= static_cast<int>(m.sprites.size()))
            return r.Fail("sprites glyphs: index is not a sprite slot");
        Sprite& s = m.sprites[static_cast<size_t>(m.glyphs.index)];
        // The frame count is not set here but must already be 96 from the sprite's own entry or
        // the defaults.
        if (s.frames != 96) return r.Fail("sprites glyphs: the glyph sheet needs 96 frames");
        s.family = "glyphs";
        // The glyph settings win over the height that the sprite entry gave, so that the cell
        // height and pixelHeight agree.
        s.height = m.glyphs.pixelHeight;
    }
    return true;
}

// Works in three passes: read the objects, check that indices and names are unique, then check the
// parents. The parents come last because an object may name one that is listed further down.
bool ReadObjects(Reader& r, json_object* root, Manifest& m)
{
    if (!Each(r, root, "objects", "objects", [&](json_object* e, size_t i) {
            Object o;
            o.index = Int(e, "index", -1);
            o.name = Str(e, "name");
            o.parent = Str(e, "parent");
            o.sprite = SpriteRef(e, "sprite");
            o.mask = SpriteRef(e, "mask");
            o.persistent = Bool(e, "persistent", false);
            o.visible = Bool(e, "visible", true);
            o.solid = Bool(e, "solid", false);
            o.depth = Int(e, "depth", 0);
            // An unnamed object is reported by its position in the list, not by its "index"
            // member.
            const std::string at = "object " + (o.name.empty() ? "#" + std::to_string(i) : o.name);
            if (o.index < 0 || o.index > 100000) return r.Fail(at + ": index is missing or out of range");
            if (o.name.empty()) return r.Fail(at + ": an object needs a name");
            std::set<std::string> seen;
            if (!Each(r, e, "events", at, [&](json_object* ev, size_t) {
                    Event event;
                    event.name = IsType(ev, json_type_string) ? json_object_get_string(ev) : "";
                    // Fills type and number from the name, so the stored event carries both the
                    // text and its decoded form.
                    if (!ParseEventName(event.name, event.type, event.number))
                        return r.Fail(at + ": unknown event \"" + event.name + "\"");
                    if (!seen.insert(event.name).second) return r.Fail(at + ": event " + event.name + " is listed twice");
                    o.events.push_back(event);
                    return true;
                }))
                return false;
            m.objects.push_back(o);
            return true;
        }))
        return false;
    int highest = -1;
    std::set<int> indices;
    std::set<std::string> names;
    for (const Object& o : m.objects) {
        if (!indices.insert(o.index).second) return r.Fail("object index " + std::to_string(o.index) + " is used twice");
        if (!names.insert(o.name).second) return r.Fail("object name " + o.name + " is used twice");
        highest = std::max(highest, o.index);
    }
    // The file can raise the slot count but not lower it below what the objects need: with a
    // highest index of 120, "objectSlots" 128 gives 128, while 100 gives 121.
    m.objectSlots = std::max(highest + 1, Int(root, "objectSlots", 0));
    for (const Object& o : m.objects) {
        if (!o.parent.empty() && m.FindObject(o.parent) < 0)
            return r.Fail("object " + o.name + ": parent " + o.parent + " is not an object");
        // Parent chains end.
        std::string at = o.parent;
        // Among n objects, one can have at most n - 1 different ancestors. A walk that takes more
        // steps than there are objects has therefore met some parent twice.
        for (size_t steps = 0; !at.empty(); ++steps) {
            if (steps > m.objects.size()) return r.Fail("object " + o.name + ": its parents form a loop");
            at = m.objects[static_cast<size_t>(m.FindObject(at))].parent;
        }
    }
    return true;
}

// Reads the templates, builds the rooms from them, then checks the finished rooms. Templates live
// only in this function: a room receives copies of their fields, so later changes to a room do not
// reach its template. The checks need the objects and tile sets to be loaded already.
bool ReadRooms(Reader& r, json_object* root, Manifest& m)
{
    std::map<std::string, Room> templates;
    json_object* t = Member(root, "roomTemplates");
    if (t && IsType(t, json_type_object)) {
        json_object_object_foreach(t, key, value)
        {
            Room tr;
            tr.width = Int(value, "width");
            tr.height = Int(value, "height");
            if (!ReadLayers(r, value, std::string("room template ") + key, tr.layers)) return false;
            if (!Each(r, value, "creationOrder", key, [&](json_object* n, size_t) {
                    tr.creationOrder.push_back(json_object_get_string(n));
                    return true;
                }))
                return false;
            templates[key] = tr;
        }
    }
    if (!Each(r, root, "rooms", "rooms", [&](json_object* e, size_t i) {
            Room room;
            room.index = Int(e, "index", -1);
            room.name = Str(e, "name");
            room.templateName = Str(e, "template");
            const std::string at = "room " + (room.name.empty() ? "#" + std::to_string(i) : room.name);
            // Keeps a room's index equal to its position in m.rooms: the third entry must say 2.
            // Gaps, repeats and a missing index fail here.
            if (room.index != static_cast<int>(i)) return r.Fail(at + ": rooms must be listed in index order from 0");
            if (room.name.empty()) return r.Fail(at + ": a room needs a name");
            if (!room.templateName.empty()) {
                auto found = templates.find(room.templateName);
                if (found == templates.end()) return r.Fail(at + ": template " + room.templateName + " does not exist");
                room.width = found->second.width;
                room.height = found->second.height;
                room.layers = found->second.layers;
                room.creationOrder = found->second.creationOrder;
            }
            // The template's value is the fallback, so a room states a size only where it differs
            // from its template.
            room.width = Int(e, "width", room.width);
            room.height = Int(e, "height", room.height);
            // A "layers" member replaces the template's layers as a whole and is not merged with
            // them. The clear is needed because ReadLayers appends. The creation order still comes
            // from the template.
            if (Member(e, "layers")) {
                room.layers.clear();
                if (!ReadLayers(r, e, at, room.layers)) return false;
            }
            room.border = Str(e, "border");
            if (!ReadInstances(r, e, "instances", at, room.instances)) return false;
            if (room.width <= 0 || room.height <= 0 || room.width > 32768 || room.height > 32768)
                return r.Fail(at + ": room size is out of range");
            m.rooms.push_back(room);
            return true;
        }))
        return false;
    if (m.rooms.empty()) return r.Fail("the game needs at least one room");
    // Runs on the finished rooms, so layers copied from a template pass the same checks as layers
    // written in the room itself.
    for (const Room& room : m.rooms) {
        std::set<std::string> layerNames;
        bool extra = false;
        for (const Layer& l : room.layers) {
            if (!layerNames.insert(l.name).second) return r.Fail("room " + room.name + ": layer " + l.name + " is listed twice");
            if (l.type == "tiles") {
                const int ts = m.FindTileSet(l.tileset);
                if (ts < 0) return r.Fail("room " + room.name + ": layer " + l.name + " names no tile set");
                const TileSet& t = m.tilesets[static_cast<size_t>(ts)];
                // The tiles must fill the room exactly: with 16 pixel tiles a width of 800 gives
                // 50 columns, while 808 leaves 8 over and is refused.
                if (room.width % t.tileWidth || room.height % t.tileHeight)
                    return r.Fail("room " + room.name + ": a tile layer needs a room size that is a multiple of the tile size");
            }
            for (const Instance& inst : l.instances)
                if (m.FindObject(inst.object) < 0) return r.Fail("room " + room.name + ": object " + inst.object + " does not exist");
            // Only an "instances" layer counts; the mark on a tile layer does not satisfy the
            // check below.
            extra = extra || (l.extra && l.type == "instances");
        }
        for (const Instance& inst : room.instances)
            if (m.FindObject(inst.object) < 0) return r.Fail("room " + room.name + ": object " + inst.object + " does not exist");
        if (!room.border.empty() && m.FindObject(room.border) < 0)
            return r.Fail("room " + room.name + ": border object " + room.border + " does not exist");
        // Border objects count like the room's own instances here: either one needs a layer to go
        // on. A room with neither may do without the mark.
        if ((!room.instances.empty() || !room.border.empty()) && !extra)
            return r.Fail("room " + room.name + ": its own instances need a layer marked \"extra\"");
        // Checked against the final layers, so a room that replaces its template's layers must
        // keep the names the template's order uses. A layer that the order leaves out is not an
        // error.
        for (const std::string& name : room.creationOrder)
            if (!layerNames.count(name)) return r.Fail("room " + room.name + ": creation order names no layer " + name);
    }
    return true;
}

// Reads the lists that the later steps look up: monster sets for ExpandSprites, tile sets for
// ReadRooms, items and spells for CheckNames.
bool ReadLists(Reader& r, json_object* root, Manifest& m)
{
    // File order is kept, which matters for the global scripts because they run in that order. The
    // set of seen names is new for each list, so one name may stand in both.
    auto names = [&](const char* key, std::vector<std::string>& out) {
        std::set<std::string> seen;
        return Each(r, root, key, key, [&](json_object* e, size_t) {
            std::string n = IsType(e, json_type_string) ? json_object_get_string(e) : "";
            if (n.empty()) return r.Fail(std::string(key) + ": names must be non-empty strings");
            if (!seen.insert(n).second) return r.Fail(std::string(key) + ": " + n + " is listed twice");
            out.push_back(n);
            return true;
        });
    };
    if (!names("scripts", m.scripts) || !names("globalScripts", m.globalScripts)) return false;
    if (!Each(r, root, "tilesets", "tilesets", [&](json_object* e, size_t) {
            TileSet ts;
            ts.name = Str(e, "name");
            ts.tileWidth = Int(e, "tileWidth", 16);
            ts.tileHeight = Int(e, "tileHeight", 16);
            ts.columns = Int(e, "columns", 1);
            ts.rows = Int(e, "rows", 1);
            if (ts.name.empty() || ts.columns <= 0 || ts.rows <= 0 || ts.tileWidth <= 0 || ts.tileHeight <= 0)
                return r.Fail("tile set " + ts.name + ": needs a name and a positive geometry");
            m.tilesets.push_back(ts);
            return true;
        }))
        return false;
    if (!Each(r, root, "fonts", "fonts", [&](json_object* e, size_t) {
            Font f;
            f.name = Str(e, "name");
            f.file = Str(e, "file");
            f.size = Int(e, "size", 8);
            if (f.name.empty() || f.file.empty() || f.size < 4 || f.size > 64)
                return r.Fail("font " + f.name + ": needs a name, a face file and a size of 4 to 64 pixels");
            m.fonts.push_back(f);
            return true;
        }))
        return false;
    if (!Each(r, root, "monsters", "monsters", [&](json_object* e, size_t) {
            MonsterSet s;
            s.set = Int(e, "set");
            s.test = Str(e, "test");
            if (!Each(r, e, "names", "monster names", [&](json_object* n, size_t) { s.names.push_back(json_object_get_string(n)); return true; }) ||
                !Each(r, e, "sprites", "monster sprites", [&](json_object* n, size_t) { s.sprites.push_back(json_object_get_int(n)); return true; }))
                return false;
            // The position in this list carries the meaning (action and direction, as noted at
            // MonsterSet::sprites), so a shorter or longer list cannot be matched up.
            if (s.sprites.size() != 8) return r.Fail("monster set " + std::to_string(s.set) + " needs eight sprites");
            m.monsters.push_back(s);
            return true;
        }))
        return false;
    // Items and spells have the same shape. A missing sprite becomes -1 and passes here, because
    // the sprite list does not exist yet; CheckNames rejects it later.
    auto defs = [&](const char* key, std::vector<ItemDef>& out) {
        return Each(r, root, key, key, [&](json_object* e, size_t) {
            ItemDef d;
            d.name = Str(e, "name");
            d.kind = Str(e, "kind");
            d.sprite = Int(e, "sprite", -1);
            out.push_back(d);
            return true;
        });
    };
    return defs("items", m.items) && defs("spells", m.spells);
}

bool ReadGame(Reader& r, json_object* root, Manifest& m)
{
    json_object* g = Member(root, "game");
    if (!g) return r.Fail("\"game\" is missing");
    GameInfo& gi = m.game;
    gi.name = Str(g, "name");
    gi.displayName = Str(g, "displayName", gi.name);
    gi.configuration = Str(g, "configuration", "Prod");
    gi.formatVersion = Int(g, "formatVersion", 15);
    gi.majorVersion = Int(g, "majorVersion", 2);
    gi.gameSpeed = Int(g, "gameSpeed", 60);
    gi.version = Str(g, "version");
    // The window, view and options sections may be left out: the lookups accept the null parent
    // and return the defaults given here.
    json_object* w = Member(g, "window");
    gi.windowWidth = Int(w, "width", 800);
    gi.windowHeight = Int(w, "height", 504);
    json_object* v = Member(g, "view");
    gi.viewWidth = Int(v, "width", 400);
    gi.viewHeight = Int(v, "height", 252);
    json_object* o = Member(g, "options");
    gi.showCursor = Bool(o, "showCursor", true);
    gi.integerBoundingBoxes = Bool(o, "integerBoundingBoxes", true);
    gi.arraysCopyOnWrite = Bool(o, "arraysCopyOnWrite", false);
    if (gi.name.empty()) return r.Fail("game: \"name\" is missing");
    if (gi.gameSpeed <= 0) return r.Fail("game: \"gameSpeed\" must be positive");
    if (gi.formatVersion < 15) return r.Fail("game: format version 15 or later is needed");
    json_object* c = Member(root, "config");
    if (c && IsType(c, json_type_object)) {
        json_object_object_foreach(c, key, value)
        {
            // The type of the value decides which list it joins. Fractions, booleans and null fit
            // neither and are refused, so no setting is dropped silently.
            if (IsType(value, json_type_string)) m.config.emplace_back(key, json_object_get_string(value));
            else if (IsType(value, json_type_int)) m.configNumbers.emplace_back(key, json_object_get_int(value));
            else return r.Fail(std::string("config: ") + key + " must be a string or a whole number");
        }
    }
    return true;
}

// Names that asset_get_index reaches: a sprite must not share one with an object, font, tile set,
// room or script, or it would be found as that other asset.
bool CheckNames(Reader& r, const Manifest& m)
{
    std::map<std::string, std::string> owner;
    auto claim = [&](const std::string& name, const std::string& what) {
        // emplace leaves an existing entry alone, so "it" still names the first owner and the
        // message can give both. Two assets of the same kind that share a name are caught as well.
        auto [it, fresh] = owner.emplace(name, what);
        if (!fresh) return r.Fail("the name " + name + " is used by " + it->second + " and by " + what);
        return true;
    };
    for (const Object& o : m.objects)
        if (!claim(o.name, "an object")) return false;
    for (const Sprite& s : m.sprites)
        if (!claim(s.name, "sprite " + std::to_string(s.index))) return false;
    for (const Font& f : m.fonts)
        if (!claim(f.name, "a font")) return false;
    for (const TileSet& t : m.tilesets)
        if (!claim(t.name, "a tile set")) return false;
    for (const Room& room : m.rooms)
        if (!claim(room.name, "a room")) return false;
    for (const Object& o : m.objects) {
        // These references could not be checked while the objects were read, because the sprites
        // are expanded after them.
        for (const std::string* ref : {&o.sprite, &o.mask}) {
            if (ref->empty()) continue;
            if (m.FindSprite(*ref) < 0) return r.Fail("object " + o.name + ": sprite " + *ref + " does not exist");
        }
    }
    // Requires a minimum number of entries and a valid sprite slot in each one, including entries
    // beyond the minimum.
    auto listSprites = [&](const std::vector<ItemDef>& defs, const char* what, size_t need) {
        if (defs.size() < need) return r.Fail(std::string(what) + ": at least " + std::to_string(need) + " entries are needed");
        for (size_t i = 0; i < defs.size(); ++i)
            if (defs[i].sprite < 0 || defs[i].sprite >= static_cast<int>(m.sprites.size()))
                return r.Fail(std::string(what) + " " + std::to_string(i) + ": sprite is not a sprite slot");
        return true;
    };
    return listSprites(m.items, "items", 255) && listSprites(m.spells, "spells", 38);
}

}  // namespace

// Splits at the last underscore: "Collision_12" gives the prefix "Collision" and the digits "12",
// so type 4 and number 12. On failure both outputs keep their old values.
bool ParseEventName(const std::string& name, int& type, int& number)
{
    static const std::map<std::string, int> kTypes = {
        {"Create", 0},   {"Destroy", 1}, {"Alarm", 2},    {"Step", 3},       {"Collision", 4},
        {"Keyboard", 5}, {"Mouse", 6},   {"Other", 7},    {"Draw", 8},       {"KeyPress", 9},
        {"KeyRelease", 10}, {"CleanUp", 12}, {"Gesture", 13}, {"PreCreate", 14}};
    const size_t us = name.rfind('_');
    // Both sides of the underscore must be non-empty, so "_2" and "Step_" are refused.
    if (us == std::string::npos || us == 0 || us + 1 >= name.size()) return false;
    auto found = kTypes.find(name.substr(0, us));
    if (found == kTypes.end()) return false;
    const std::string digits = name.substr(us + 1);
    // Letters and signs are refused, and six digits at most keep the value within 999999, so
    // std::stoi below can neither fail to parse nor overflow.
    if (digits.size() > 6 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    type = found->second;
    number = std::stoi(digits);
    return true;
}

// Returns the position in the objects list, which is not the object's index: if the list holds
// indices 5 and 3, the second object is found at 1. Use the result to subscript objects, and read
// the index from the record.
int Manifest::FindObject(const std::string& name) const
{
    for (size_t i = 0; i < objects.size(); ++i)
        if (objects[i].name == name) return static_cast<int>(i);
    return -1;
}

// Resolves both forms that SpriteRef produces. "#12" is taken as a slot number and checked against
// the list size; other text is compared with the sprite names. Either way the result is a slot, or
// -1 if there is none.
int Manifest::FindSprite(const std::string& name) const
{
    if (!name.empty() && name[0] == '#') {
        const int idx = std::atoi(name.c_str() + 1);
        return idx >= 0 && idx < static_cast<int>(sprites.size()) ? idx : -1;
    }
    for (const Sprite& s : sprites)
        if (s.name == name) return s.index;
    return -1;
}

int Manifest::FindTileSet(const std::string& name) const
{
    for (size_t i = 0; i < tilesets.size(); ++i)
        if (tilesets[i].name == name) return static_cast<int>(i);
    return -1;
}

// Fills a local manifest and moves it to out only after every step succeeds, so a failed load
// leaves the caller's manifest as it was.
bool LoadManifest(const std::string& path, Manifest& out, std::string& error)
{
    json_object* root = json_object_from_file(path.c_str());
    if (!root) {
        error = path + ": not readable JSON (" + json_util_get_last_err() + ")";
        return false;
    }
    Reader r;
    Manifest m;
    // The order follows the dependencies: monster sets before the sprites, objects and tile sets
    // before the rooms, and the name check once everything exists. The && stops at the first
    // failing step, so later steps can rely on the earlier ones.
    const bool ok = ReadGame(r, root, m) && ReadLists(r, root, m) && ReadObjects(r, root, m) &&
                    ExpandSprites(r, root, m) && ReadRooms(r, root, m) && CheckNames(r, m);
    // Releases the tree on both outcomes, and only after the last reader is done with it. The
    // manifest holds its own copies of the strings and stays valid afterwards.
    json_object_put(root);
    if (!ok) {
        error = path + ": " + r.error;
        return false;
    }
    out = std::move(m);
    return true;
}

}  // namespace gamedata
