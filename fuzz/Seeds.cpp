// fuzz_seeds <folder>: writes the first inputs of every target into <folder>/<target>/: images,
// sounds, a save image and a recording made by the engine and the test encoders, data files
// built by the test data-file writer (objects and rooms, sprites, fonts, sequences and curves,
// paths, particle assets, extensions), and small texts of each text format.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/IO/InputRecorder.h"
#include "Files/IO/LoadSave.h"
#include "Platform/MemoryManager.h"
#include "fuzz/FuzzSupport.h"
#include "tests/support/DataFileWriter.h"
#include "tests/support/DataFileWriter_Assets.h"
#include "tests/support/DataFileWriter_Audio.h"
#include "tests/support/DataFileWriter_Extensions.h"
#include "tests/support/DataFileWriter_Particles.h"
#include "tests/support/DataFileWriter_Paths.h"
#include "tests/support/DataFileWriter_Sequences.h"
#include "tests/skeleton/skeleton_fixture.h"
#include "tests/support/ImageEncode.h"

std::vector<uint8_t> Fuzz_SaveGameSeed();

namespace {
using Bytes = std::vector<uint8_t>;
std::string g_out;

// A failed write is reported and the run goes on, so the exit code of main does not show it.
void Put(const char* target, const std::string& name, const Bytes& bytes)
{
    const std::string path = g_out + "/" + target + "/" + name;
    if (!Fuzz_WriteFile(path, bytes.data(), bytes.size())) std::fprintf(stderr, "cannot write %s\n", path.c_str());
}
// The bytes are copied by length, so zero bytes inside the text reach the file; several seeds
// start with one.
void Put(const char* target, const std::string& name, const std::string& text)
{
    Put(target, name, Bytes(text.begin(), text.end()));
}
// A fixed pattern keeps the seeds the same on each run: 11, 48, 85 and so on, wrapping at 256, so
// byte 7 is 270, stored as 14.
Bytes Pixels(int w, int h, int channels)
{
    Bytes p(static_cast<size_t>(w * h * channels));
    for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i * 37 + 11);
    return p;
}

void Images()
{
    using namespace imagefix;
    Put("image", "rgba.png", EncodePNG_RGBA(3, 2, Pixels(3, 2, 4)));
    PngSpec palette;
    palette.width = 4;
    palette.height = 2;
    palette.colourType = 3;
    palette.bitDepth = 2;
    palette.interlaced = true;
    palette.palette = {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9};
    // The alpha list is shorter than the palette: entry 0 is fully transparent, entry 1 about
    // half, and PNG takes the other two as opaque.
    palette.transparency = {0, 128};
    // At 2 bits a pixel a row of 4 fills one byte: 0x1B holds the indices 0, 1, 2, 3 and 0xE4
    // holds 3, 2, 1, 0.
    palette.rows = {0x1B, 0xE4};
    Put("image", "palette.png", EncodePNG(palette));
    GifSpec gif;
    gif.width = 3;
    gif.height = 2;
    gif.palette = {0, 0, 0, 255, 255, 255};
    GifFrame frame;
    frame.width = 2;
    frame.height = 2;
    // A frame 2 wide at left 1 covers columns 1 and 2 of the 3-wide picture, so a reader has to
    // place it instead of filling the canvas.
    frame.left = 1;
    frame.indices = {0, 1, 1, 0};
    // With index 1 transparent, only the two pixels of index 0 are drawn.
    frame.transparent = 1;
    gif.frames = {frame, frame};
    Put("image", "two.gif", EncodeGIF(gif));
    Put("image", "rgb.jpg", EncodeJPEG(4, 4, 3, Pixels(4, 4, 3), 50));
    Put("image", "grey.jpg", EncodeJPEG(3, 2, 1, Pixels(3, 2, 1), 90));
    const Bytes packed = EncodePacked(4, 3, Pixels(4, 3, 4));
    Put("image", "packed.fioq", packed);
    Put("image", "packed.2zoq", WrapPackedBzip2(packed));
    Put("image", "raw.raw", RawBlob(2, 2, Pixels(2, 2, 4)));
}

void Sounds()
{
    Put("wav", "mono.wav", datafile::WavImage16(1, 22050, datafile::SineSamples(1, 22050, 16, 440, 8000)));
    Put("wav", "stereo.wav", datafile::WavImage16(2, 44100, datafile::SineSamples(2, 44100, 8, 440, 8000)));
    char dir[] = "/tmp/zkfuzzoggXXXXXX";
    // Without a work folder only the Ogg seed is left out; both WAV seeds have been handled by
    // now.
    if (!mkdtemp(dir)) return;
    std::string error;
    const Bytes ogg = datafile::EncodeOggSine(dir, 1, 8000, 800, 440, &error);
    if (ogg.empty()) std::fprintf(stderr, "no Ogg seed: %s\n", error.c_str());
    else Put("ogg", "sine.ogg", ogg);
    std::string rm = std::string("rm -rf ") + dir;
    if (std::system(rm.c_str()) != 0) std::fprintf(stderr, "cannot remove %s\n", dir);
}

void Recording()
{
    // The two recordings have no flag bit in common: 1 is bit 0, and 6 is bits 1 and 2.
    for (int flags : {1, 6}) {
        g_InputRecorder.StartRecording(flags);
        g_InputRecorder.RecordFrame();
        g_InputRecorder.RecordFrame();
        IBuffer* b = Buffer_Get(g_InputRecorder.recordBuffer);
        if (b) {
            // The number of frames is known only once they are recorded, so the writer goes back
            // to the stored position and puts the count there before the bytes are copied.
            b->Seek(0, g_InputRecorder.frameCountPosition);
            b->WriteS32(g_InputRecorder.frameCount);
            Put("recording", "flags" + std::to_string(flags), Bytes(b->m_pData, b->m_pData + b->m_UsedSize));
        }
        InputRecorder_Reset();
    }
}

// One header for all the data files built here, so that they differ only in their other chunks.
datafile::HeaderSpec Gen2Header()
{
    datafile::HeaderSpec h;
    h.version = 15;
    h.major = 2;
    return h;
}

// One data file per group of chunks, each in the whole-file target and in its chunk's target.
void DataFile()
{
    using namespace datafile;
    {
        DataFileWriter w;
        w.Header(Gen2Header());
        ObjectSpec o;
        o.name = "obj_seed";
        w.Objects({o});
        RoomSpec r;
        r.instances = {{.objectIndex = 0, .id = 100001}};
        w.Rooms({r});
        Put("datafile", "objects.win", w.Build());
    }
    {
        DataFileWriter w;
        w.Header(Gen2Header());
        SpriteSpec plain;
        plain.name = "spr_plain";
        plain.width = 8;
        plain.height = 4;
        // The mask has one bit per pixel: a row of 8 takes 1 byte and 4 rows take 4, with each bit
        // set.
        plain.masks = {std::vector<uint8_t>(4, 0xFF)};
        plain.collisionKind = 1;
        // Copied from plain, so the name and the extended flag are the only differences. The empty
        // entry is written between the two and leaves a gap at index 1.
        SpriteSpec old = plain;
        old.name = "spr_old";
        old.extended = false;
        SpriteSpec none;
        none.empty = true;
        WriteSprites(w, {plain, none, old});
        FontSpec font;
        font.name = "fnt_seed";
        font.displayName = "Seed Sans";
        GlyphSpec a;
        a.character = 'A';
        a.width = 4;
        a.height = 6;
        a.shift = 5;
        a.kerning = {{'V', -1}};
        font.glyphs = {a};
        WriteFonts(w, {font});
        const std::vector<uint8_t> image = w.Build();
        Put("datafile", "sprites-fonts.win", image);
        Put("sprite", "sprites.win", image);
        Put("font", "fonts.win", image);
    }
    {
        DataFileWriter w;
        w.Header(Gen2Header());
        CurveSpec curve{"curve0", {CurveChannelSpec{"x", 1, 8, {{0, 0}, {0.5f, 2}, {1, 1}}},
                                   CurveChannelSpec{"y", 2, 4, {{0, 1, 0, 0, 0.2f, 0.3f}, {1, 0, -0.2f, 0.1f, 0, 0}}}}};
        CurveChunk(w, {curve});
        TrackSpec real;
        real.model = "KSRealTrack";
        real.name = "rotation";
        real.builtinParameter = 8;
        // The first key holds a plain number and the second a number with the curve inside it, so
        // that both forms of a real key are read.
        real.keyframes = {KeyframeSpec{0, 1, false, false, {RealKey(0)}}, KeyframeSpec{10, 1, false, false, {RealKeyWithCurve(90, curve)}}};
        TrackSpec particle;
        particle.model = "KSParticleTrack";
        particle.name = "sparks";
        particle.keyframes = {KeyframeSpec{0, 20, false, false, {WordKey(0)}}};
        TrackSpec text;
        text.model = "KSTextTrack";
        text.name = "caption";
        text.keyframes = {KeyframeSpec{0, 30, false, false, {TextKey("seed text", 100, 1, -1)}}};
        SequenceSpec seq;
        seq.tracks = {real, particle, text};
        seq.messages = {KeyframeSpec{5, 1, false, false, {MessageKey({"hello", "there"})}}};
        seq.moments = {KeyframeSpec{15, 1, false, false, {MomentKey("scr_moment")}}};
        SequenceChunk(w, {seq});
        const std::vector<uint8_t> image = w.Build();
        Put("datafile", "sequences.win", image);
        Put("sequence", "sequences.win", image);
    }
    {
        // Paths, particle assets and extensions.
        DataFileWriter w;
        w.Header(Gen2Header());
        // The std::nullopt leaves a gap between the two paths, as it does in the extension lists
        // below, so that the readers meet absent entries.
        PathChunk(w, {PathAssetSpec{"path_line", 0, false, 4, {{0, 0, 100}, {50, 20, 80}}}, std::nullopt,
                      PathAssetSpec{"path_smooth", 1, true, 8, {{0, 0, 100}, {100, 0, 100}, {100, 100, 50}, {0, 100, 100}}}});
        EmitterAssetSpec stream;
        stream.number = 3;
        stream.width = stream.height = 16;
        stream.deathType = 0;
        stream.deathNumber = 2;
        EmitterAssetSpec burst = stream;
        burst.name = "emitter1";
        burst.mode = 1;
        burst.regionShape = 1;
        burst.distribution = 2;
        EmitterAssetChunk(w, {stream, burst});
        // The last list names emitters by their position in the chunk above: the first system uses
        // both and the second only burst, so one emitter is shared.
        SystemAssetChunk(w, {SystemAssetSpec{"psys0", 0, 0, 0, {0, 1}}, SystemAssetSpec{"", 5, -5, 1, {1}}});
        ExtensionFileSpec lib{"libseed.so", "seed_start", "seed_end", 1,
                              {ExtensionFunctionSpec{"seed_start", 0, 11, 2, "seed_start", {}},
                               ExtensionFunctionSpec{"seed_call", 1, 12, 1, "seed_call", {1, 2, 1}}}};
        // Function ids run on across the files of the package: 0 and 1 in the library, 2 here.
        ExtensionFileSpec script{"tools.ksl", "", "", 2, {ExtensionFunctionSpec{"tool", 2, 11, 2, "", {2}}}};
        ExtensionChunk(w, {ExtensionPackageSpec{"seedpack", "1.0.0", "ext", {lib, std::nullopt, script},
                                                {ExtensionOptionSpec{"speed", "2.5", 1}, ExtensionOptionSpec{"on", "True", 0}}},
                           std::nullopt});
        Put("datafile", "paths-particles-extensions.win", w.Build());
    }
    {
        // Values at the edges the readers bound: an extension function id far beyond the chunk,
        // a path split without limit over long legs, particle floats that are no integers.
        DataFileWriter w;
        w.Header(Gen2Header());
        PathAssetSpec deep{"path_deep", 1, true, 0x7FFFFFFF, {}};
        // x jumps between -3e30 and 3e30, so a leg is at least 6e30 long, and its square, 3.6e61,
        // is beyond what a float holds (about 3.4e38).
        for (int i = 0; i < 16; ++i) deep.points.push_back({i % 2 ? 3e30f : -3e30f, static_cast<float>(i) * 1e29f, 100});
        PathChunk(w, {deep});
        EmitterAssetSpec wild;
        wild.frame = std::numeric_limits<float>::quiet_NaN();
        // lifeMin lies above lifeMax, so the span from the first to the second is negative and
        // infinite.
        wild.lifeMin = 3e30f;
        wild.lifeMax = -std::numeric_limits<float>::infinity();
        EmitterAssetChunk(w, {wild});
        SystemAssetChunk(w, {SystemAssetSpec{"psys_wild", 0, 0, 0, {0}}});
        ExtensionFileSpec far{"libseed.so", "", "", 1, {ExtensionFunctionSpec{"far", 0x7FFFFFFF, 11, 2, "far", {}}}};
        ExtensionChunk(w, {ExtensionPackageSpec{"farpack", "1", "ext", {far}, {}}});
        Put("datafile", "bounds.win", w.Build());
    }
}

void Texts()
{
    // ds text forms: the first byte picks the kind (list, map, grid, stack, queue, priority),
    // its top bit the legacy form.
    const char* kinds[] = {"list", "map", "grid", "stack", "queue", "priority"};
    // k is both the index into kinds and the first byte of the seed. Only the grid is created with
    // arguments, its width and height.
    for (uint8_t k = 0; k < 6; ++k) {
        // A structure written by the engine itself.
        FuzzVal id = k == 2 ? Fuzz_Call("ds_grid_create", {FuzzVal(2), FuzzVal(2)})
                            : Fuzz_Call((std::string("ds_") + kinds[k] + "_create").c_str());
        // add stays empty for the map, grid and priority queue, whose calls take more than one
        // value after the id and are written out below. The last else is k = 5, the priority
        // queue.
        const std::string add = k == 0 ? "ds_list_add" : k == 3 ? "ds_stack_push" : k == 4 ? "ds_queue_enqueue" : "";
        if (!add.empty()) {
            Fuzz_Call(add.c_str(), {id, FuzzVal(1.5)});
            Fuzz_Call(add.c_str(), {id, FuzzVal("two")});
        } else if (k == 1) {
            Fuzz_Call("ds_map_add", {id, FuzzVal("key"), FuzzVal(3)});
            Fuzz_Call("ds_map_add", {id, FuzzVal(4), FuzzVal("value")});
        } else if (k == 2) {
            Fuzz_Call("ds_grid_set", {id, FuzzVal(1), FuzzVal(1), FuzzVal("cell")});
        } else {
            Fuzz_Call("ds_priority_add", {id, FuzzVal("low"), FuzzVal(1)});
            Fuzz_Call("ds_priority_add", {id, FuzzVal(7), FuzzVal(9)});
        }
        FuzzVal text = Fuzz_Call((std::string("ds_") + kinds[k] + "_write").c_str(), {id});
        const char* t = RValue_GetStringText(&text.v);
        // The kind byte of a list is 0, which std::string(1, ...) keeps. A null text leaves a seed
        // of that byte alone.
        Put("ds_text", kinds[k], std::string(1, static_cast<char>(k)) + (t ? t : ""));
    }
    Fuzz_EndInput();
    Put("json", "parse", "\x01" "{\"a\":[1,2.5e3,true,null,\"\\u00e9\\ud83d\\ude00\"],\"b\":{\"c\":-0}}");
    // The length is given because a string built from the plain literal would end at its zero
    // byte. The parse seeds start with 1 and the decode seeds with 0.
    Put("json", "decode", std::string("\x00", 1) + "{\"list\":[{\"k\":\"v\"},[],3],\"n\":1e308}");
    // The reader's markers: non-finite numbers written as texts, integers at the edges of int32
    // and int64 (and beyond), and nesting at the depth limit and one past it.
    const std::string markers =
        "{\"nan\":\"@@nan$$\",\"inf\":\"@@infinity$$\",\"ninf\":\"@@-infinity$$\",\"i32\":2147483647,"
        "\"big\":9223372036854775807,\"small\":-9223372036854775808,\"over\":18446744073709551616,\"neg0\":-0}";
    Put("json", "markers-parse", "\x01" + markers);
    Put("json", "markers-decode", std::string("\x00", 1) + markers);
    for (int depth : {127, 128, 129}) {
        // Depth 127 gives 127 opening brackets, a 1 and 127 closing ones. The text is balanced at
        // each depth, so only the nesting differs.
        const std::string arrays = std::string(static_cast<size_t>(depth), '[') + "1" + std::string(static_cast<size_t>(depth), ']');
        Put("json", "depth-" + std::to_string(depth), "\x01" + arrays);
        std::string objects;
        for (int i = 0; i < depth; ++i) objects += "{\"a\":";
        objects += "0" + std::string(static_cast<size_t>(depth), '}');
        Put("json", "depth-objects-" + std::to_string(depth), std::string("\x00", 1) + objects);
    }
    Put("ini", "basic", "; comment\n[a]\nb = \"quoted value\"\nc=12.5\n[other]\nd='x\"y'\n# more\n");
    // Covers a separator and doubled quotes inside a quoted field (the third reads c,"d"), an
    // empty last field, a line break inside quotes, and both \r\n and \n as line ends.
    Put("csv", "basic", "a,b,\"c,\"\"d\"\"\"\r\n1,2.5,\n\"multi\nline\",x,y\n");
    Put("encoding", "base64", std::string("\0", 1) + "SGVsbG8sIHdvcmxkIQ==");
    // The literal is split because a hex escape takes in all the hex digits that follow: in one
    // piece, \x01AAEC would be read as a single escape.
    Put("encoding", "buffer_base64", "\x01" "AAECAwQFBgc=");
    // A buffer compressed by the engine.
    {
        const char plain[] = "a buffer compressed by buffer_compress, a buffer compressed";
        const int b = Buffer_CreateFromData(reinterpret_cast<uint8_t*>(const_cast<char*>(plain)), sizeof plain, false, 3, 1);
        int length = 0;
        // The compressed bytes come in a block that this function has to release; they are copied
        // into the seed first.
        uint8_t* packed = Buffer_Get(b)->Compress(0, sizeof plain, &length);
        Bytes seed = {2};
        seed.insert(seed.end(), packed, packed + length);
        Put("encoding", "decompress", seed);
        MemoryManager_Free(packed);
        Buffer_Free(b);
    }
}

void Network()
{
    // Plain packets: magic, header size 12, length, payload.
    auto packet = [](const std::string& payload) {
        Bytes p(12 + payload.size());
        // The words are copied as they lie in memory, so the header has the byte order of the
        // host. For "alpha" the packet is 17 bytes: 12 of header, whose last word is 5, then the
        // text.
        const uint32_t words[3] = {0xDEADC0DE, 12, static_cast<uint32_t>(payload.size())};
        std::memcpy(p.data(), words, 12);
        std::memcpy(p.data() + 12, payload.data(), payload.size());
        return p;
    };
    Bytes plain = {2, 7};
    for (const char* payload : {"alpha", "beta", ""}) {
        const Bytes p = packet(payload);
        plain.insert(plain.end(), p.begin(), p.end());
    }
    Put("netstream", "packets", plain);
    // Masked client frames around packets: text, then a message in two fragments, then a ping.
    auto frame = [](uint8_t first, const Bytes& payload) {
        // The second byte joins the mask bit and the length. This form fits payloads up to 125
        // bytes, since longer ones need an extended length field; a 17-byte packet gives 0x91. The
        // four bytes after it are the mask.
        Bytes f = {first, static_cast<uint8_t>(0x80 | payload.size()), 1, 2, 3, 4};
        for (size_t i = 0; i < payload.size(); ++i) f.push_back(payload[i] ^ f[2 + (i & 3)]);
        return f;
    };
    Bytes ws = {0, 3};
    const Bytes p = packet("hello");
    // The 17-byte packet goes out whole, then again as 7 and 10 bytes. The cut falls inside its
    // 12-byte header, so the header itself has to be joined from two frames.
    for (const Bytes& f : {frame(0x81, p), frame(0x02, Bytes(p.begin(), p.begin() + 7)),
                           frame(0x80, Bytes(p.begin() + 7, p.end())), frame(0x89, {'p'})})
        ws.insert(ws.end(), f.begin(), f.end());
    Put("netstream", "websocket", ws);

    // Server answers: the first byte picks body as text (0) or into a buffer (1).
    Put("http", "length", std::string(1, '\0') +
        "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-Key: value\r\nSet-Cookie: a=b\r\n\r\nhello");
    Put("http", "chunked", std::string(1, '\1') +
        "HTTP/1.1 404 Not Found\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n");
    Put("http", "redirect", std::string(1, '\0') + "HTTP/1.1 302 Found\r\nLocation: /fuzz\r\nContent-Length: 0\r\n\r\n");
    // Server frames (unmasked) after a proper upgrade answer: text, two fragments, ping, close.
    Bytes server = {0, 0x81, 2, 'h', 'i', 0x02, 1, 'a', 0x80, 1, 'b', 0x89, 0, 0x88, 2, 0x03, 0xE8};
    // This seed starts with 0 and holds bare frames; the next starts with 1 and holds an upgrade
    // answer. The close frame carries 0x03E8, which is status 1000, a normal closure.
    Put("websocket", "frames", server);
    Put("websocket", "answer", std::string(1, '\1') +
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: x\r\n\r\n");
}
void Skeleton()
{
    // Two bytes of atlas length, the atlas text, the skeleton JSON.
    auto seed = [](const std::string& atlas, const std::string& json) {
        const size_t n = atlas.size();
        // The low byte comes first: an atlas of 300 bytes gives 0x2C, 0x01. Two bytes hold lengths
        // up to 65535. The braces build a string of two characters, so a zero byte is kept.
        return std::string{static_cast<char>(n & 0xFF), static_cast<char>(n >> 8)} + atlas + json;
    };
    Put("skeleton", "fixture", seed(skeltest::kAtlas, skeltest::kJson));
    // One atlas with two ways of writing a region: green has separate xy, size, orig and offset
    // lines and rotate: true, while red has bounds and offsets lines and an angle.
    Put("skeleton", "rotated", seed("\npage.png\nsize: 32,32\nformat: RGBA8888\nfilter: Linear,Linear\nrepeat: none\n"
                                    "green\n  rotate: true\n  xy: 2, 4\n  size: 8, 16\n  orig: 10, 18\n  offset: 1, 1\n  index: -1\n"
                                    "red\n\tbounds: 0,0,8,8\n\toffsets: 1,1,10,10\n\trotate: 90\n",
                                    skeltest::kJson));
}
}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds <folder>\n");
        return 2;
    }
    g_out = argv[1];
    // The runtime has to be up first, because Recording and Texts call the engine and Put makes
    // its folders through it.
    Fuzz_Init();
    Images();
    Sounds();
    Recording();
    DataFile();
    Texts();
    Network();
    Skeleton();
    Put("savegame", "room", Fuzz_SaveGameSeed());
    return 0;
}
