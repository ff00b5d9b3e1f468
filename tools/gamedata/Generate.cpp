// The generator's outputs: placeholder art on texture pages, the data file, the compiled-script
// table and the asset header.
#include "Generate.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace gamedata {

namespace {

// Turns a Manifest into texture pages, a data file, a script table and an asset header. BuildArt
// draws each image as a Pending item with a reserved page entry, and Pack then places the items
// and fills in those entries. WriteDataFile needs the ArtResult of the same manifest, because it
// finds sprite, font and tile set entries by position. CompiledEntryNames fixes the order of the
// code entries for both the data file and WriteScriptTable, so those two must also be written from
// one manifest. WriteAssetsHeader needs the manifest alone.
constexpr int kPageSize = 1024;  // texture pages are square
// Added to the right of and below each image, so the largest image Pack accepts is 1023 pixels a
// side.
constexpr int kPadding = 1;      // empty pixels between packed images

// Mixes the bits so that neighbouring inputs give unrelated results. It has no state: the same
// slot gets the same colour in every build. Zero maps to zero.
uint32_t Hash(uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

// A colour of the family's hue band, varied by the slot number.
uint32_t FamilyColour(const std::string& family, int index)
{
    // The added 17 keeps index 0 away from the hash's fixed point at zero.
    const uint32_t h = Hash(static_cast<uint32_t>(index) * 2654435761U + 17);
    // Each channel uses its own byte of the hash to move its base by at most spread either way.
    // With base 170, spread 40 and a byte of 200: 200 % 81 = 38, minus 40 is -2, so the channel is
    // 168.
    auto mix = [&](int r, int g, int b, int spread) {
        auto ch = [&](int base, int shift) {
            return std::clamp(base + static_cast<int>((h >> shift) & 0xFF) % (2 * spread + 1) - spread, 0, 255);
        };
        return static_cast<uint32_t>(ch(r, 0) << 16 | ch(g, 8) << 8 | ch(b, 16));
    };
    if (family == "monster") return mix(170, 60, 60, 40);
    if (family == "gui") return mix(70, 80, 110, 20);
    // Mid-grey panels: white outlined text and the darker tag colours (purple, blue) both read.
    if (family == "panel") return mix(118, 122, 138, 6);
    if (family == "icon") return mix(190, 160, 60, 40);
    if (family == "effect") return mix(240, 200, 80, 15);
    if (family == "world") return mix(90, 140, 90, 30);
    if (family == "outfit") return mix(225, 225, 225, 8);
    // Masks have one fixed colour, with no variation by slot.
    if (family == "mask") return 0xFFFFFF;
    return mix(120, 120, 140, 60);
}

// Halves the three channels in one shift; the mask removes the bit that each channel would pass
// down to its neighbour. 0xA03028 becomes 0x501814.
uint32_t Darker(uint32_t c) { return ((c >> 1) & 0x7F7F7F); }

// One frame of a sprite's placeholder.
Image SpriteFrame(const Sprite& s, int frame, const TextFace& small, bool labels)
{
    Image img(s.width, s.height);
    // A colour given in the manifest wins over the family's. Either way it does not depend on the
    // frame.
    const uint32_t base = s.hasColour ? s.colour : FamilyColour(s.family, s.index);
    // These return before the border, label and frame bar, so every pixel keeps the one colour.
    if (s.family == "palette" || s.family == "mask") {
        img.Fill(0, 0, s.width, s.height, base);
        return img;
    }
    if (s.family == "checkbox") {
        // A tick box at the left end, as tall as the sprite; the rest is the place of the label
        // its object draws centred on it, clear so the word reads and a click on it counts.
        const int side = std::min(s.width, s.height);
        img.Fill(0, 0, side, side, 0x202028);
        img.Frame(0, 0, side, side, 0xC0C8E0);
        return img;
    }
    if (s.family == "close") {
        // A close button: a cross on a red square.
        img.Fill(0, 0, s.width, s.height, 0xA03028);
        img.Frame(0, 0, s.width, s.height, Darker(0xA03028));
        const int side = std::min(s.width, s.height);
        // Both diagonals stay 3 pixels clear of the ends: a side of 16 draws i = 3 to 12, and a
        // side of 6 or less gets no cross.
        for (int i = 3; i < side - 3; ++i) {
            img.Put(i, i, 0xFFFFFF);
            img.Put(side - 1 - i, i, 0xFFFFFF);
        }
        return img;
    }
    if (s.family == "panel") {
        // GUI backgrounds carry text: they are opaque, so the world and the chat grid never show
        // through what is written on them. The HUD's full-screen frame 1636 and the minimap's
        // frame 1324 (drawn over the map) are outlines only.
        // The chat panel 1468 (drawn from GUI y 137) carries its message lines in its bottom
        // band, from y 212 on: only that band is a panel, so the world right under the player
        // stays in sight above it.
        const int top = s.index == 1468 ? std::max(0, s.height - 28) : 0;
        // Fill replaces pixels, so alpha 0 leaves the inside of the two outline frames clear. For
        // the chat panel, a height of 103 gives top = 75, which is GUI y 137 + 75 = 212.
        img.Fill(0, top, s.width, s.height - top, base, s.index == 1636 || s.index == 1324 ? 0 : 255);
        img.Frame(0, top, s.width, s.height - top, 0xC0C8E0);
    } else if (s.family == "effect") {
        // The square shrinks with the frame number but never vanishes, because frame stays below
        // frames + 1. At 32 x 32 with 4 frames, frame 3 has an inset of 32 * 3 / 10 = 9 and a
        // square of 14.
        const int inset = std::min(s.width, s.height) * frame / (2 * std::max(1, s.frames + 1));
        img.Fill(inset, inset, s.width - 2 * inset, s.height - 2 * inset, base, 170);
    } else {
        img.Fill(0, 0, s.width, s.height, base);
        img.Frame(0, 0, s.width, s.height, Darker(base));
    }
    // In the debug view, the slot number (or the name where it fits) so a screenshot tells which
    // sprite is drawn; the game's own frames stay plain.
    const std::string label = s.name.rfind("spr_", 0) == 0 ? "" : s.name;
    // The name needs 2 free pixels on both sides. A sprite too small for it falls through to the
    // slot number, and one below 8 x 7 gets no label at all.
    if (labels && !label.empty() && s.width >= 40 && s.height >= 12 && small.Measure(label) + 4 <= s.width) {
        small.Draw(img, 2, std::min(s.height - 2, small.Ascender() + 1), label, 0xFFFFFF);
    } else if (labels && s.width >= 8 && s.height >= 7) {
        img.Digits(1, 1, s.index, 0xFFFFFF);
    }
    // Frames differ by a bar along the bottom edge, one pixel per frame number.
    if (s.frames > 1) img.Fill(1, s.height - 2, std::min(frame + 1, s.width - 2), 1, 0xFFFF00);
    return img;
}

// One outlined glyph of the glyph sheet, in a cell of the sheet's height.
Image GlyphFrame(const TextFace& face, uint32_t character, int cellWidth, int height, int outline)
{
    Image img(cellWidth, height);
    TextFace::Glyph g;
    // The cell stays empty when the character cannot be rendered; BuildArt then handles it like
    // the space.
    if (!face.Render(character, g)) return img;
    // The limit keeps the ring below letters that stand on the baseline inside the cell. With
    // height 16, outline 1 and ascender 14, the baseline is 14, not 15.
    const int baseline = std::min(height - 1 - outline, face.Ascender() + outline);
    // A negative left bearing counts as 0, so the ring at the left never starts before column 0.
    const int ox = outline + std::max(0, g.left);
    // Reads 0 outside the glyph, because the ring search below looks beyond its edges.
    auto coverage = [&](int i, int j) -> int {
        if (i < 0 || j < 0 || i >= g.width || j >= g.height) return 0;
        return g.coverage[static_cast<size_t>(j) * static_cast<size_t>(g.width) + static_cast<size_t>(i)];
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < cellWidth; ++x) {
            // Cell coordinates turned into glyph coordinates; the glyph's top row lies g.top rows
            // above the baseline.
            const int gi = x - ox, gj = y - (baseline - g.top);
            // The ring is the strongest coverage in the square around the pixel, 3 x 3 for an
            // outline of 1. The centre is part of it, so ring is never less than inside.
            int ring = 0;
            for (int dy = -outline; dy <= outline; ++dy)
                for (int dx = -outline; dx <= outline; ++dx) ring = std::max(ring, coverage(gi + dx, gj + dy));
            const int inside = coverage(gi, gj);
            if (inside > 0) {
                img.Put(x, y, 0xFFFFFF, static_cast<uint8_t>(std::max(inside, ring)));
                // Partly covered pixels mix white with the black ring: inside 100 and ring 255
                // give an opaque grey of 100. Without this the glyph's soft edge would be plain
                // white.
                if (inside < 255) {
                    uint8_t* p = img.At(x, y);
                    const int shade = inside;  // white over the black ring
                    p[0] = p[1] = p[2] = static_cast<uint8_t>(shade);
                }
            } else if (ring > 0) {
                img.Put(x, y, 0x000000, static_cast<uint8_t>(ring));
            }
        }
    return img;
}

// An image waiting for Pack. The entry number must be set before packing, as Pack uses it as an
// index. dstX and dstY tell where a trimmed image sits inside its full boundW x boundH area.
struct Pending {
    Image image;
    int entry = -1;
    int dstX = 0, dstY = 0, boundW = 0, boundH = 0;
};

// The given directory is tried first, and a file it lacks is still looked up among the installed
// fonts.
std::string FaceFile(const std::string& fontDir, const std::string& file)
{
    if (!fontDir.empty()) {
        std::string path = fontDir + "/" + file;
        if (std::ifstream(path).good()) return path;
    }
    return FindFontFile(file);
}

bool OpenFace(TextFace& face, const std::string& fontDir, const std::string& file, int size, std::string& error)
{
    const std::string path = FaceFile(fontDir, file);
    if (path.empty()) {
        error = "the font file " + file + " is not installed (Debian package fonts-dejavu-core)";
        return false;
    }
    return face.Open(path, size, error);
}

// Shelf packing, tallest first, on square pages.
bool Pack(std::vector<Pending>& items, ArtResult& out, std::string& error)
{
    std::vector<size_t> order(items.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Indices are sorted instead of the images. The sort is stable, so images of equal height keep
    // their manifest order and the layout is the same in each build.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return items[a].image.height > items[b].image.height;
    });
    // page is -1 until the first image opens a page; shelf is the height of the current row
    // including its padding.
    int page = -1, x = 0, y = 0, shelf = 0;
    for (size_t k : order) {
        Pending& p = items[k];
        const int w = p.image.width, h = p.image.height;
        if (w + kPadding > kPageSize || h + kPadding > kPageSize) {
            error = "an image of " + std::to_string(w) + " x " + std::to_string(h) + " does not fit a texture page";
            return false;
        }
        // Starts a new row when the width runs out: at x = 1000 an image of 30 needs 1031 and
        // moves to x = 0 below the shelf.
        if (page < 0 || x + w + kPadding > kPageSize) {
            x = 0;
            y += shelf;
            shelf = 0;
        }
        // Tested after the row change, because that may have moved y too far down. The first image
        // of a shelf is its tallest, so the images after it fit the height as well. Earlier pages
        // are not filled up again.
        if (page < 0 || y + h + kPadding > kPageSize) {
            out.pages.emplace_back(kPageSize, kPageSize);
            page = static_cast<int>(out.pages.size()) - 1;
            x = y = shelf = 0;
        }
        out.pages[static_cast<size_t>(page)].Blit(p.image, x, y);
        // Source and target sizes are equal, so nothing is scaled; only the offset and the bounds
        // can differ, as they do for trimmed glyphs.
        datafile::PageEntrySpec& e = out.entries[static_cast<size_t>(p.entry)];
        e.srcX = static_cast<int16_t>(x);
        e.srcY = static_cast<int16_t>(y);
        e.srcW = static_cast<int16_t>(w);
        e.srcH = static_cast<int16_t>(h);
        e.dstX = static_cast<int16_t>(p.dstX);
        e.dstY = static_cast<int16_t>(p.dstY);
        e.dstW = static_cast<int16_t>(w);
        e.dstH = static_cast<int16_t>(h);
        e.boundW = static_cast<int16_t>(p.boundW);
        e.boundH = static_cast<int16_t>(p.boundH);
        e.texture = static_cast<int16_t>(page);
        x += w + kPadding;
        shelf = std::max(shelf, h + kPadding);
    }
    return true;
}

// Gives an index and not a reference, because adding further entries can move the vector's
// storage.
int NewEntry(ArtResult& out)
{
    out.entries.emplace_back();
    return static_cast<int>(out.entries.size()) - 1;
}

// Escapes quotes and backslashes only, so the text must not contain line breaks.
std::string Quote(const std::string& text)
{
    std::string q = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') q += '\\';
        q += c;
    }
    return q + "\"";
}

bool WriteText(const std::string& path, const std::string& text, std::string& error)
{
    // Unchanged outputs are left alone so that the build does not recompile what includes them.
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream old;
        old << in.rdbuf();
        // good() tells a file that was opened from one that does not exist; without it, empty text
        // would never create its file. The block closes the input before the same path is opened
        // for writing.
        if (in.good() && old.str() == text) return true;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.good()) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace

bool BuildArt(const Manifest& m, const std::string& fontDir, ArtResult& out, std::string& error, bool labels)
{
    std::vector<Pending> items;
    TextFace small;
    // Opened even when labels is false, so this font is needed for every build.
    if (!OpenFace(small, fontDir, "DejaVuSans.ttf", 9, error)) return false;

    TextFace glyphFace;
    // A negative index means the manifest has no glyph sheet; a sprite of the "glyphs" family is
    // then drawn like any other.
    const bool hasGlyphs = m.glyphs.index >= 0;
    // Without a size in the manifest, the face gets what the outline leaves, less 2 pixels: height
    // 16 and outline 1 give 16 - 2 - 2 = 12.
    const int faceSize = m.glyphs.faceSize > 0 ? m.glyphs.faceSize : m.glyphs.pixelHeight - 2 * m.glyphs.outline - 2;
    if (hasGlyphs && !OpenFace(glyphFace, fontDir, m.glyphs.file, faceSize, error))
        return false;

    // Sized by the number of sprites but filled by s.index, so the indices must lie between 0 and
    // that number less one.
    out.spriteFrames.assign(m.sprites.size(), {});
    for (const Sprite& s : m.sprites) {
        std::vector<int>& frames = out.spriteFrames[static_cast<size_t>(s.index)];
        if (s.family == "glyphs" && hasGlyphs) {
            // Map order: ASCII 32 to 126, then the euro sign.
            for (int f = 0; f < s.frames; ++f) {
                const uint32_t ch = f < 95 ? static_cast<uint32_t>(32 + f) : 0x20AC;
                Image cell = GlyphFrame(glyphFace, ch, s.width, s.height, m.glyphs.outline);
                int first = 0, last = 0;
                // Finds the columns to keep. The width of the cut image later serves as the
                // glyph's advance.
                cell.OpaqueColumns(first, last);
                Pending p;
                if (first < 0) {
                    // The space keeps a width: glyph advances are the frames' target widths.
                    const int w = std::max(3, s.width / 4);
                    p.image = Image(w, s.height);
                    // One pixel of alpha 1 is practically invisible, yet keeps the frame from
                    // being fully transparent.
                    p.image.Put(0, 0, 0xFFFFFF, 1);
                    p.dstX = 0;
                } else {
                    // Only columns are trimmed; the full height stays, so all glyphs keep a common
                    // baseline. With first = 3 and last = 9 the image is 7 wide and dstX is 3.
                    p.image = Image(last - first + 1, s.height);
                    for (int y = 0; y < s.height; ++y)
                        for (int x = first; x <= last; ++x) std::memcpy(p.image.At(x - first, y), cell.At(x, y), 4);
                    p.dstX = first;
                }
                p.boundW = s.width;
                p.boundH = s.height;
                p.entry = NewEntry(out);
                frames.push_back(p.entry);
                items.push_back(std::move(p));
            }
            continue;
        }
        for (int f = 0; f < s.frames; ++f) {
            Pending p;
            p.image = SpriteFrame(s, f, small, labels);
            p.boundW = s.width;
            p.boundH = s.height;
            p.entry = NewEntry(out);
            frames.push_back(p.entry);
            items.push_back(std::move(p));
        }
    }

    // Fonts: characters 32 to 126 in one block per font, rows of at most 256 pixels.
    for (const Font& f : m.fonts) {
        TextFace face;
        if (!OpenFace(face, fontDir, f.file, f.size, error)) return false;
        const int line = std::max(1, face.LineHeight());
        std::vector<datafile::GlyphSpec> glyphs;
        // Coverage is kept until all positions are known, because the block's height depends on
        // the last row.
        std::vector<std::pair<TextFace::Glyph, std::pair<int, int>>> placed;
        int x = 0, y = 0;
        for (uint32_t ch = 32; ch <= 126; ++ch) {
            TextFace::Glyph g;
            if (!face.Render(ch, g)) continue;
            // A glyph without pixels, such as the space, still gets a cell one pixel wide.
            const int w = std::max(1, g.width);
            // At x = 250 a glyph of 8 would end at 258, so it starts a new row, line + 1 pixels
            // further down.
            if (x + w > 256) {
                x = 0;
                y += line + 1;
            }
            datafile::GlyphSpec gs;
            gs.character = static_cast<uint16_t>(ch);
            gs.x = static_cast<int16_t>(x);
            gs.y = static_cast<int16_t>(y);
            gs.width = static_cast<int16_t>(w);
            // Each cell is a full line high, so the vertical place of a glyph is part of its
            // pixels and needs no field of its own.
            gs.height = static_cast<int16_t>(line);
            gs.shift = static_cast<int16_t>(g.advance);
            gs.offset = static_cast<int16_t>(g.left);
            glyphs.push_back(gs);
            placed.push_back({g, {x, y}});
            x += w + 1;
        }
        Image block(256, y + line);
        for (const auto& [g, at] : placed)
            for (int j = 0; j < g.height; ++j)
                for (int i = 0; i < g.width; ++i) {
                    // With an ascender of 10 and a top of 7, the glyph starts 3 rows below the top
                    // of its cell. Rows outside the cell are dropped, or they would show up in the
                    // cells above or below.
                    const int py = at.second + face.Ascender() - g.top + j;
                    if (py < at.second || py >= at.second + line) continue;
                    block.Put(at.first + i, py, 0xFFFFFF,
                              g.coverage[static_cast<size_t>(j) * static_cast<size_t>(g.width) + static_cast<size_t>(i)]);
                }
        Pending p;
        p.image = std::move(block);
        p.boundW = p.image.width;
        p.boundH = p.image.height;
        p.entry = NewEntry(out);
        // The three font lists grow together, one element per font, and WriteDataFile reads them
        // by the font's position in the manifest.
        out.fontEntries.push_back(p.entry);
        out.fontGlyphs.push_back(std::move(glyphs));
        out.fontLineHeights.push_back(line);
        items.push_back(std::move(p));
    }

    // Tile sets: tile 0 stays empty (an empty cell); then ground, walls, decor and roofs by row.
    for (const TileSet& t : m.tilesets) {
        Image img(t.columns * t.tileWidth, t.rows * t.tileHeight);
        // The ground is a dark, muted green, so the bright green names above entities read.
        const uint32_t rowColour[4] = {0x3A4E32, 0x77777F, 0x8A6A3A, 0x8A3A2A};
        for (int r = 0; r < t.rows; ++r)
            for (int c = 0; c < t.columns; ++c) {
                const int index = r * t.columns + c;
                if (index == 0) continue;
                // The colours repeat every four rows. The hash lifts all three channels by the
                // same 0 to 23, so the hue hardly changes: a lift of 5 turns 0x3A4E32 into
                // 0x3F5337. No channel can overflow, as the largest is 0x8A.
                const uint32_t colour = rowColour[r % 4] + static_cast<uint32_t>((Hash(static_cast<uint32_t>(index)) % 24) * 0x010101);
                img.Fill(c * t.tileWidth, r * t.tileHeight, t.tileWidth, t.tileHeight, colour);
                img.Frame(c * t.tileWidth, r * t.tileHeight, t.tileWidth, t.tileHeight, Darker(colour), 80);
            }
        Pending p;
        p.image = std::move(img);
        p.boundW = p.image.width;
        p.boundH = p.image.height;
        p.entry = NewEntry(out);
        out.tilesetEntries.push_back(p.entry);
        items.push_back(std::move(p));
    }
    return Pack(items, out, error);
}

// The position of a name in this list is its code index. Scripts come first, then global scripts,
// then the events of the objects by object index: two scripts and one object with two events take
// 0, 1, 2 and 3. A change of order here moves the data file and the script table together.
std::vector<std::string> CompiledEntryNames(const Manifest& m)
{
    std::vector<std::string> names;
    for (const std::string& s : m.scripts) names.push_back("ksl_Script_" + s);
    for (const std::string& s : m.globalScripts) names.push_back("ksl_GlobalScript_" + s);
    // Pointers are sorted, since the manifest is const and keeps its own order.
    std::vector<const Object*> objects;
    for (const Object& o : m.objects) objects.push_back(&o);
    std::sort(objects.begin(), objects.end(), [](const Object* a, const Object* b) { return a->index < b->index; });
    for (const Object* o : objects)
        for (const Event& e : o->events) names.push_back("ksl_Object_" + o->name + "_" + e.name);
    return names;
}

bool WriteDataFile(const Manifest& m, const ArtResult& art, const std::string& path, std::string& error)
{
    using namespace datafile;
    const GameInfo& g = m.game;
    DataFileWriter w;
    w.SetFormatVersion(static_cast<uint8_t>(g.formatVersion));
    const std::vector<std::string> entries = CompiledEntryNames(m);
    // An unknown name would give entries.size(), one past the last code. The callers below build
    // their names just as CompiledEntryNames does, so the two spellings must be changed together.
    auto codeIndex = [&](const std::string& name) {
        return static_cast<int32_t>(std::find(entries.begin(), entries.end(), name) - entries.begin());
    };

    // Rooms first: the header needs the highest placed instance id.
    std::vector<RoomSpec> rooms;
    // Runs on through all rooms, so an id is unique in the whole game. Five instances take 100001
    // to 100005, and the header gets nextId - 1.
    int32_t nextId = 100001;
    for (const Room& room : m.rooms) {
        RoomSpec r;
        r.name = room.name;
        r.width = room.width;
        r.height = room.height;
        r.speed = g.gameSpeed;
        r.backgroundColour = 0x000000;
        r.showBackgroundColour = true;
        r.flags = 1;  // views enabled
        r.entryVersion = 2;
        RoomViewSpec view;
        view.visible = true;
        // The view is never larger than the room; the port is the whole window, so a small room is
        // shown enlarged.
        view.viewW = std::min(room.width, g.viewWidth);
        view.viewH = std::min(room.height, g.viewHeight);
        view.portW = g.windowWidth;
        view.portH = g.windowHeight;
        r.views.push_back(view);
        // Fills the list up to eight views with the sizes of view 0; visible is set for view 0
        // alone.
        for (int v = 1; v < 8; ++v) {
            RoomViewSpec hidden;
            hidden.viewW = view.viewW;
            hidden.viewH = view.viewH;
            hidden.portW = view.portW;
            hidden.portH = view.portH;
            r.views.push_back(hidden);
        }
        // Instances per layer: the template's, then the room's own and its border on the extra layer.
        std::map<std::string, std::vector<Instance>> perLayer;
        for (const Layer& l : room.layers) {
            std::vector<Instance> list = l.instances;
            // A layer marked extra also takes the room's own instances and the border objects,
            // after those of the template.
            if (l.extra && l.type == "instances") {
                list.insert(list.end(), room.instances.begin(), room.instances.end());
                // One border object on each 16-pixel cell along the edge: 320 x 240 has 20 x 15
                // cells and gets 2 * 20 + 2 * 13 = 66. Width and height must be multiples of 16,
                // or the right and bottom tests never match.
                if (!room.border.empty())
                    for (int y = 0; y < room.height; y += 16)
                        for (int x = 0; x < room.width; x += 16)
                            if (x == 0 || y == 0 || x + 16 == room.width || y + 16 == room.height)
                                list.push_back(Instance{room.border, x, y});
            }
            perLayer[l.name] = list;
        }
        std::vector<std::string> order = room.creationOrder;
        // Layers that creationOrder leaves out follow in layer order, so their instances get ids
        // too.
        for (const Layer& l : room.layers)
            if (std::find(order.begin(), order.end(), l.name) == order.end()) order.push_back(l.name);
        std::map<std::string, std::vector<int32_t>> ids;
        // Ids follow the creation order, not the layer order. A name without a layer adds nothing,
        // while a name listed twice would place its instances twice.
        for (const std::string& layerName : order)
            for (const Instance& inst : perLayer[layerName]) {
                RoomInstanceSpec spec;
                spec.x = inst.x;
                spec.y = inst.y;
                // The stored value is the object's slot index, not its position in the manifest's
                // list. The name must exist, because the search result is used as an index at
                // once.
                spec.objectIndex = m.objects[static_cast<size_t>(m.FindObject(inst.object))].index;
                spec.id = nextId++;
                r.instances.push_back(spec);
                ids[layerName].push_back(spec.id);
            }
        int32_t layerId = 1;
        // Layers are written in their own order, so their instance ids are fetched by name from
        // the numbering above.
        for (const Layer& l : room.layers) {
            RoomLayerSpec ls;
            ls.name = l.name;
            ls.id = layerId++;
            ls.depth = l.depth;
            if (l.type == "instances") {
                ls.type = 2;
                ls.instanceIds = ids[l.name];
            } else {
                // Each layer that is not of type "instances" is treated as a tile layer and must
                // name an existing tile set.
                const TileSet& ts = m.tilesets[static_cast<size_t>(m.FindTileSet(l.tileset))];
                ls.type = 4;
                ls.tileset = m.FindTileSet(l.tileset);
                // The division drops a partial cell: a room 330 wide with 16-pixel tiles has 20
                // columns.
                ls.cellsWide = room.width / ts.tileWidth;
                ls.cellsHigh = room.height / ts.tileHeight;
                for (int cy = 0; cy < ls.cellsHigh; ++cy)
                    for (int cx = 0; cx < ls.cellsWide; ++cx) {
                        // The pattern replaces the fill, and the border tile replaces both. In a
                        // pattern of 5, cell (2, 1) takes element (14 + 3) % 5 = 2.
                        uint32_t tile = static_cast<uint32_t>(l.fill);
                        if (!l.pattern.empty())
                            tile = static_cast<uint32_t>(l.pattern[static_cast<size_t>(cx * 7 + cy * 3) % l.pattern.size()]);
                        const bool edge = cx == 0 || cy == 0 || cx + 1 == ls.cellsWide || cy + 1 == ls.cellsHigh;
                        // Edge tiles need both a border tile in the layer and a border object in
                        // the room, so the drawn wall and the placed one appear together.
                        if (edge && l.border && !room.border.empty()) tile = static_cast<uint32_t>(l.border);
                        ls.tiles.push_back(tile);
                    }
            }
            r.layers.push_back(ls);
        }
        rooms.push_back(std::move(r));
    }

    HeaderSpec h;
    h.version = static_cast<uint8_t>(g.formatVersion);
    h.configName = g.configuration;
    h.lastInstanceId = static_cast<uint32_t>(nextId - 1);
    h.gameName = g.name;
    h.displayName = g.displayName;
    h.major = g.majorVersion;
    h.windowWidth = static_cast<uint32_t>(g.windowWidth);
    h.windowHeight = static_cast<uint32_t>(g.windowHeight);
    for (size_t i = 0; i < m.rooms.size(); ++i) h.roomOrder.push_back(static_cast<uint32_t>(i));
    const uint32_t nameHash = Hash(static_cast<uint32_t>(std::hash<std::string>{}(g.name)));
    // The bytes are derived from the game's name, so rebuilding with the same standard library
    // keeps the id, and renaming the game changes it.
    for (int i = 0; i < 16; ++i) h.guid[i] = static_cast<uint8_t>(Hash(nameHash + static_cast<uint32_t>(i)));
    w.Header(h);

    OptionsSpec o;
    // Bit 9 is set in every build; the other three follow the manifest. With all three off the
    // value is 512, and with the cursor shown it is 528.
    o.flags = (g.showCursor ? 1u << 4 : 0u) | (1u << 9) | (g.integerBoundingBoxes ? 1u << 27 : 0u) |
              (g.arraysCopyOnWrite ? 1u << 29 : 0u);
    w.Options(o);

    // Texture-page entries first: sprites, fonts and tile sets point at them (TPAG also has to
    // come before TXTR, whose loader rewrites their texture fields).
    const std::vector<Label> pageLabels = WritePageEntries(w, art.entries);
    std::vector<SpriteSpec> sprites;
    // Sprites are written in list order with no index of their own, but the asset header uses
    // s.index. The manifest's list must therefore be in index order.
    for (const Sprite& s : m.sprites) {
        SpriteSpec spec;
        spec.name = s.name;
        spec.width = s.width;
        spec.height = s.height;
        spec.bboxLeft = 0;
        spec.bboxTop = 0;
        // The right and bottom edges are inclusive: a width of 32 gives 31.
        spec.bboxRight = s.width - 1;
        spec.bboxBottom = s.height - 1;
        spec.bboxMode = 1;
        spec.collisionKind = 0;
        spec.originX = s.originX;
        spec.originY = s.originY;
        // The game times its animations in frames: one image a game frame at image_speed 1.
        spec.playbackSpeed = 1;
        spec.playbackSpeedType = 1;
        // Entry numbers from BuildArt become labels of the written page entries, in frame order.
        for (int e : art.spriteFrames[static_cast<size_t>(s.index)]) spec.frames.push_back(pageLabels[static_cast<size_t>(e)]);
        sprites.push_back(std::move(spec));
    }
    WriteSprites(w, sprites, g.majorVersion);

    std::vector<TileSetSpec> tilesets;
    for (size_t i = 0; i < m.tilesets.size(); ++i) {
        const TileSet& t = m.tilesets[i];
        TileSetSpec spec;
        spec.name = t.name;
        spec.page = pageLabels[static_cast<size_t>(art.tilesetEntries[i])];
        spec.tileWidth = static_cast<uint32_t>(t.tileWidth);
        spec.tileHeight = static_cast<uint32_t>(t.tileHeight);
        spec.columns = static_cast<uint32_t>(t.columns);
        spec.tileCount = static_cast<uint32_t>(t.columns * t.rows);
        // Each tile has one frame, which is itself, so no tile is animated.
        for (uint32_t k = 0; k < spec.tileCount; ++k) spec.tileFrames.push_back(static_cast<int32_t>(k));
        tilesets.push_back(std::move(spec));
    }
    WriteTileSets(w, tilesets);

    std::vector<ScriptSpec> scripts;
    for (const std::string& s : m.scripts) scripts.push_back(ScriptSpec{"ksl_Script_" + s, static_cast<uint32_t>(codeIndex("ksl_Script_" + s))});
    WriteScripts(w, scripts);
    std::vector<uint32_t> glob;
    for (const std::string& s : m.globalScripts) glob.push_back(static_cast<uint32_t>(codeIndex("ksl_GlobalScript_" + s)));
    w.IndexList("GLOB", glob);

    std::vector<FontSpec> fonts;
    for (size_t i = 0; i < m.fonts.size(); ++i) {
        const Font& f = m.fonts[i];
        FontSpec spec;
        spec.name = f.name;
        // "DejaVuSans.ttf" becomes "DejaVuSans"; a name without a dot stays whole.
        spec.displayName = f.file.substr(0, f.file.rfind('.'));
        spec.size = static_cast<float>(f.size);
        // Boldness is read from the file name, with a capital B.
        spec.bold = f.file.find("Bold") != std::string::npos;
        // Must match the range BuildArt renders, 32 to 126.
        spec.first = 32;
        spec.last = 126;
        spec.charset = 1;
        spec.antiAlias = 1;
        spec.page = pageLabels[static_cast<size_t>(art.fontEntries[i])];
        spec.lineHeight = art.fontLineHeights[i];
        spec.glyphs = art.fontGlyphs[i];
        fonts.push_back(std::move(spec));
    }
    WriteFonts(w, fonts);

    // One record for each slot, all marked empty at first. Unused slots stay in the file, so every
    // object keeps its index; an index must be below objectSlots.
    std::vector<ObjectSpec> objects(static_cast<size_t>(m.objectSlots));
    for (ObjectSpec& o : objects) o.empty = true;
    for (const Object& obj : m.objects) {
        ObjectSpec& o = objects[static_cast<size_t>(obj.index)];
        o.empty = false;
        o.name = obj.name;
        o.sprite = obj.sprite.empty() ? -1 : m.FindSprite(obj.sprite);
        o.mask = obj.mask.empty() ? -1 : m.FindSprite(obj.mask);
        o.visible = obj.visible;
        o.solid = obj.solid;
        o.persistent = obj.persistent;
        o.depth = obj.depth;
        // The parent is stored as a slot index, so the position FindObject returns is turned into
        // the parent's own index.
        o.parent = obj.parent.empty() ? -1 : m.objects[static_cast<size_t>(m.FindObject(obj.parent))].index;
        for (const Event& e : obj.events)
            o.events.push_back(EventSpec{static_cast<uint32_t>(e.type), static_cast<uint32_t>(e.number),
                                         codeIndex("ksl_Object_" + obj.name + "_" + e.name)});
    }
    w.Objects(objects);
    w.Rooms(rooms);

    std::vector<TextureSpec> textures;
    // The order of the pages must stay as Pack made it, because the entries refer to a page by its
    // number.
    for (const Image& page : art.pages) {
        TextureSpec t;
        t.width = static_cast<uint32_t>(page.width);
        t.height = static_cast<uint32_t>(page.height);
        t.blob = EncodePng(page);
        if (t.blob.empty()) {
            error = "a texture page could not be encoded as PNG";
            return false;
        }
        textures.push_back(std::move(t));
    }
    w.Textures(textures);
    if (!w.Save(path)) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

bool WriteScriptTable(const Manifest& m, const std::string& path, std::string& error)
{
    const std::vector<std::string> names = CompiledEntryNames(m);
    std::ostringstream s;
    s << "// The compiled-script table of the game, generated from the game manifest by the gamedata\n"
         "// tool: position = code index in the data file. Not edited by hand.\n"
         "#include \"game/Support/GameLink.h\"\n\n";
    for (const std::string& n : names) {
        // rfind with position 0 can match only at the start, so this is a prefix test. Object
        // events and scripts have different signatures and need different declarations.
        if (n.rfind("ksl_Object_", 0) == 0) s << "void " << n << "(CInstance*, CInstance*);\n";
        else s << "RValue& " << n << "(CInstance*, CInstance*, RValue&, int, RValue**);\n";
    }
    s << "\nnamespace {\nCompiledNameRecord g_entryNames[] = {\n";
    size_t records = 0;
    for (const std::string& n : names)
        if (n.rfind("ksl_Object_", 0) != 0) {
            s << "    {" << Quote(n) << ", 0},\n";
            ++records;
        }
    // C++ has no arrays of length zero, so an empty table gets one null row. The script table
    // below does the same, while its count stays 0.
    if (records == 0) s << "    {nullptr, 0},\n";
    s << "};\n}  // namespace\n\nCompiledScriptEntry g_GameScriptTable[] = {\n";
    size_t record = 0;
    // Visits the names in the same order as the loop that wrote g_entryNames, so record stays in
    // step: two scripts followed by an event give rows 0 and 1 and then nullptr.
    for (const std::string& n : names) {
        const bool event = n.rfind("ksl_Object_", 0) == 0;
        s << "    {" << Quote(n) << ", reinterpret_cast<CompiledCodePtr>(&" << n << "), ";
        if (event) s << "nullptr},\n";
        else s << "&g_entryNames[" << record++ << "]},\n";
    }
    if (names.empty()) s << "    {nullptr, nullptr, nullptr},\n";
    s << "};\nconst int g_GameScriptCount = " << names.size() << ";\n\n";
    s << "const GameConfigDefault g_GameConfigDefaults[] = {\n";
    // Text settings carry a string and false, numbers a null string and true. The row with a null
    // key after them marks the end.
    for (const auto& [key, value] : m.config) s << "    {" << Quote(key) << ", " << Quote(value) << ", 0, false},\n";
    for (const auto& [key, value] : m.configNumbers) s << "    {" << Quote(key) << ", nullptr, " << value << ", true},\n";
    s << "    {nullptr, nullptr, 0, false},\n};\n";
    return WriteText(path, s.str(), error);
}

bool WriteAssetsHeader(const Manifest& m, const std::string& path, std::string& error)
{
    std::ostringstream s;
    s << "// Asset indices of the game, generated from the game manifest by the gamedata tool.\n"
         "// Not edited by hand: change the manifest.\n"
         "#pragma once\n\nnamespace game {\n\n";
    s << "// The data file's header values.\n";
    s << "constexpr const char* kGameName = " << Quote(m.game.name) << ";\n";
    s << "constexpr const char* kClientVersion = " << Quote(m.game.version) << ";\n";
    s << "constexpr const char* kConfiguration = " << Quote(m.game.configuration) << ";\n";
    s << "constexpr int kGameSpeed = " << m.game.gameSpeed << ";\n";
    s << "constexpr int kViewWidth = " << m.game.viewWidth << ", kViewHeight = " << m.game.viewHeight << ";\n";
    s << "constexpr int kWindowWidth = " << m.game.windowWidth << ", kWindowHeight = " << m.game.windowHeight << ";\n";
    s << "constexpr int kObjectSlots = " << m.objectSlots << ";\n";
    s << "constexpr int kRoomCount = " << m.rooms.size() << ";\n";
    s << "constexpr int kSpriteCount = " << m.sprites.size() << ";\n\n";
    s << "// Objects by name.\nnamespace obj {\n";
    std::vector<const Object*> objects;
    for (const Object& o : m.objects) objects.push_back(&o);
    // Sorted for the listing only; each constant carries its own index.
    std::sort(objects.begin(), objects.end(), [](const Object* a, const Object* b) { return a->index < b->index; });
    for (const Object* o : objects) s << "constexpr int " << o->name << " = " << o->index << ";\n";
    s << "}  // namespace obj\n\n// Rooms by name.\nnamespace rm {\n";
    for (const Room& r : m.rooms) s << "constexpr int " << r.name << " = " << r.index << ";\n";
    s << "}  // namespace rm\n\n// Sprites that have names (slots without one are spr_<index>).\nnamespace spr {\n";
    for (const Sprite& sp : m.sprites)
        if (sp.name.rfind("spr_", 0) != 0) s << "constexpr int " << sp.name << " = " << sp.index << ";\n";
    s << "}  // namespace spr\n\n// Fonts and tile sets.\nnamespace fnt {\n";
    // Fonts and tile sets have their list position as index, which is the order WriteDataFile
    // writes them in.
    for (size_t i = 0; i < m.fonts.size(); ++i) s << "constexpr int " << m.fonts[i].name << " = " << i << ";\n";
    s << "}  // namespace fnt\nnamespace ts {\n";
    for (size_t i = 0; i < m.tilesets.size(); ++i) s << "constexpr int " << m.tilesets[i].name << " = " << i << ";\n";
    s << "}  // namespace ts\n\n";
    // The monster sprite table and the item and spell sprite lists: positional data the
    // client's tables and the stand-in server share through the manifest.
    s << "// Monster sprite sets: the tested action and the sprites standing E, W, N, S, walking E, W, N, S.\n";
    s << "struct MonsterSet {\n    const char* test;\n    int sprites[8];\n};\n";
    s << "struct MonsterName {\n    const char* name;\n    int set;\n};\n";
    s << "inline constexpr MonsterSet kMonsterSets[] = {\n";
    for (const MonsterSet& set : m.monsters) {
        s << "    {" << Quote(set.test) << ", {";
        // The generated array holds eight numbers: a shorter list is filled up with zeros, and a
        // longer one would not compile.
        for (size_t i = 0; i < set.sprites.size(); ++i) s << (i ? ", " : "") << set.sprites[i];
        s << "}},\n";
    }
    if (m.monsters.empty()) s << "    {\"\", {}},\n";
    s << "};\n// Monster names in table order (the first equal name wins).\ninline constexpr MonsterName kMonsterNames[] = {\n";
    size_t monsterNames = 0;
    for (const MonsterSet& set : m.monsters)
        for (const std::string& n : set.names) {
            // The set number comes from the manifest and not from the row's position, so the sets
            // must be listed in the order of their numbers.
            s << "    {" << Quote(n) << ", " << set.set << "},\n";
            ++monsterNames;
        }
    if (monsterNames == 0) s << "    {\"\", -1},\n";
    s << "};\n";
    auto list = [&](const char* name, const std::vector<ItemDef>& defs) {
        // An empty list still declares one element, which is then 0, because an array needs a
        // length.
        s << "inline constexpr int " << name << "[" << std::max<size_t>(1, defs.size()) << "] = {";
        // Sixteen numbers to a line: i = 0 starts a line without a comma, i = 16 adds a comma and
        // a line break.
        for (size_t i = 0; i < defs.size(); ++i) s << (i % 16 ? ", " : (i ? ",\n    " : "\n    ")) << defs[i].sprite;
        s << "};\n";
    };
    s << "// The sprite of each item and spell position of the server's definition lists.\n";
    list("kItemSprites", m.items);
    list("kSpellSprites", m.spells);
    s << "\n}  // namespace game\n";
    return WriteText(path, s.str(), error);
}

}  // namespace gamedata
