// A sequence's text track where a game meets it: wrapped text that outgrows its frame is cut to
// the frame (drawn through the stencil), read back as pixels; text that fits is drawn whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/DataFileWriter_Assets.h"
#include "tests/support/DataFileWriter_Sequences.h"
#include "tests/support/ImageEncode.h"
#include "tests/support/RunnerGame.h"
#include "tests/support/SequenceGame.h"

using namespace rungame;

namespace {

// Each test writes a sequence with one text track, places it in a black room, and lets a probe
// object read the drawn pixels back in its Draw GUI event, after the room's layers are drawn. The
// probe counts pixels in instance variables, prints the totals as "T:" lines and ends the game;
// Count then turns those lines back into numbers for the checks. Loops over rows and columns run
// in C++ while the event is assembled, so the bytecode holds a separate block for each pixel. That
// makes the read areas a matter of bytecode size as well as of coverage.
constexpr uint32_t EV_DRAW = 8, kDrawGui = 64;

class RunnerText : public RunnerTestBase {
protected:
    RunnerText() : RunnerTestBase("zk_sequences_text_") {}
};

// A text track of the default font: white "MMMMMM" words wrapped in a frame of width x height.
void AddTextSequence(Game& g, float width, float height)
{
    // Captures width and height by value because the callback is stored in the game and outlives
    // this function's parameters.
    g.extraChunks.push_back([=](datafile::DataFileWriter& w) {
        datafile::TrackSpec frame;
        frame.model = "KSRealTrack";
        frame.name = "frameSize";
        frame.builtinParameter = 20;
        // One keyframe carries both dimensions, told apart by the last argument of RealKey: 0 for
        // the width, 1 for the height.
        frame.keyframes = {{0, 100, false, false, {datafile::RealKey(width, -1, 0), datafile::RealKey(height, -1, 1)}}};
        datafile::TrackSpec text;
        text.model = "KSTextTrack";
        text.name = "words";
        // The 1 after the text goes with the tests that wrap, while those with a single line pass
        // 0; the last argument is the font, -1 for the default one.
        text.keyframes = {{0, 100, false, false, {datafile::TextKey("MMMMMM MMMMMM MMMMMM MMMMMM", 1, 0, -1)}}};
        // The frame size applies to the text because its track is a child of the text track.
        text.children = {frame};
        datafile::SequenceSpec s;
        s.name = "seq_text";
        s.length = 100;
        s.tracks = {text};
        datafile::SequenceChunk(w, {s});
    });
}

// Lit pixels of rows y0..y1 (every second column of 0..62) counted by the probe.
std::vector<std::string> RunAndCount(Game& g, const std::string& dir)
{
    g.header.windowWidth = 64;
    g.header.windowHeight = 64;
    g.Object("probe", {{EV_DRAW, kDrawGui, [](VMAssembler& a) {
                            for (int band = 0; band < 2; ++band) {
                                // band 0: rows 0..23 (inside the frame); band 1: rows 30..63 (below it).
                                Set(a, -1, "lit", D(0));
                                // Band 0 ends at row 23, the last row of a frame 24 high. Rows 24
                                // to 29 are read by neither band, which leaves a margin around the
                                // edge.
                                const int y0 = band == 0 ? 0 : 30, y1 = band == 0 ? 23 : 63;
                                for (int y = y0; y <= y1; y += 1)
                                    for (int x = 0; x < 64; x += 2) {
                                        // A label belongs to a single place in the bytecode, so
                                        // each pixel needs a fresh one.
                                        const int skip = a.Label();
                                        Call(a, "draw_getpixel", {D(x), D(y)});
                                        // Comparison 3 tests for equality with the colour that the
                                        // call left on the stack. A black pixel equals 0 and jumps
                                        // past the increment.
                                        a.PushD(0).Set(3, VMT_DOUBLE, VMT_VAR).Bt(skip);
                                        a.PushV(-1, "lit").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "lit");
                                        a.Bind(skip);
                                    }
                                Print(a, band == 0 ? "T:inside {0}" : "T:below {0}", {V(-1, "lit")});
                            }
                            Do(a, "game_end");
                        }}});
    datafile::RoomSpec r;
    r.width = 64;
    r.height = 64;
    // Black is what makes "not 0" mean "lit"; any other background would be counted as text.
    r.backgroundColour = 0;
    r.entryVersion = 3;
    r.instances = {{.objectIndex = 0, .id = 100001}};
    datafile::RoomLayerSpec inst = datafile::InstanceLayer("Inst", 1, {100001});
    datafile::RoomLayerSpec seqs = datafile::AssetLayer("Seqs", 2, 10);
    seqs.assetSequences = {{.name = "e", .sequence = 0}};
    r.layers = {inst, seqs};
    g.rooms = {r};
    RunResult run = RunGame(g, dir, "T:");
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and this
    // function has to return the lines.
    EXPECT_FALSE(run.child.timedOut) << run.all;
    return run.lines;
}

// Returns the number that follows the prefix in the first matching line, or -1 when no line
// matches, which fails both a "greater than 0" and an "equals 0" check. The prefix should include
// its closing space, otherwise "T:r1" would also match "T:r10".
int Count(const std::vector<std::string>& lines, const std::string& prefix)
{
    for (const std::string& l : lines)
        if (l.rfind(prefix, 0) == 0) return std::stoi(l.substr(prefix.size()));
    return -1;
}

TEST_F(RunnerText, WrappedTextIsCutToItsFrame)
{
    Game cut;
    AddTextSequence(cut, 40, 24);  // four wrapped lines in a frame 24 high: cut
    const auto clipped = RunAndCount(cut, dir);
    Game whole;
    AddTextSequence(whole, 40, 200);  // the same lines fit: drawn whole
    const auto fits = RunAndCount(whole, dir);
    // One line for each band; fewer would mean that the probe did not get through its event.
    ASSERT_EQ(clipped.size(), 2u);
    ASSERT_EQ(fits.size(), 2u);
    EXPECT_GT(Count(clipped, "T:inside "), 0) << "the first line shows inside the frame";
    EXPECT_EQ(Count(clipped, "T:below "), 0) << "nothing past the frame's edge";
    EXPECT_GT(Count(fits, "T:below "), 0) << "the lines below show when they fit";
    // Comparing two counts would also pass if both lines were missing, which the check for a
    // positive count in the clipped run rules out.
    EXPECT_EQ(Count(clipped, "T:inside "), Count(fits, "T:inside ")) << "the cut leaves the frame's pixels alone";
}

// A text key of font -1 draws in the default font, whatever font the game has set: the game's
// font here is a sprite font whose "M" is a solid red 16 x 16 block, and none of it shows.
TEST_F(RunnerText, AKeyOfFontMinusOneDrawsInTheDefaultFont)
{
    Game g;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        auto labels = datafile::WritePageEntries(w, {{.srcW = 16, .srcH = 16, .dstW = 16, .dstH = 16, .boundW = 16, .boundH = 16}});
        datafile::TextureSpec red;
        red.blob = imagefix::EncodePNG_RGBA(16, 16, SolidImage(16, 16, 0x0000FF));
        datafile::ChunkWriter& txtr = w.Textures({red});
        // Pads the chunk to a multiple of 4 bytes: a size of 10 gets 2 zeros, and a size of 12
        // gets none, since the outer remainder turns 4 into 0.
        txtr.Zeros((4 - txtr.Size() % 4) % 4);
        datafile::SpriteSpec sr;
        sr.name = "spr_red";
        sr.width = sr.height = 16;
        sr.bboxRight = sr.bboxBottom = 15;
        sr.frames = {labels[0]};
        datafile::ChunkWriter& sprt = datafile::WriteSprites(w, {sr});
        sprt.Zeros((4 - sprt.Size() % 4) % 4);
        datafile::TrackSpec text;
        text.model = "KSTextTrack";
        text.name = "words";
        text.keyframes = {{0, 100, false, false, {datafile::TextKey("MMM", 0, 0, -1)}}};
        datafile::SequenceSpec s;
        s.name = "seq_text";
        s.length = 100;
        s.tracks = {text};
        datafile::SequenceChunk(w, {s});
    });
    g.Object("probe", {{EV_CREATE, 0, [](VMAssembler& a) {
                            Set(a, -5, "frame", D(0));
                            // The sprite font is selected in Create, so it is already the game's
                            // current font when the text track is first drawn.
                            Do(a, "draw_set_font", {Result("font_add_sprite_ext", {D(0), S("M"), D(0), D(0)})});
                        }},
                       {EV_STEP, 1, [](VMAssembler& a) { CountFrame(a); }},
                       {EV_DRAW, kDrawGui, [](VMAssembler& a) {
                            AtFrame(a, 3, [](VMAssembler& b) {
                                // The two counters are independent: a pure red pixel adds to both,
                                // a white one only to "lit", a black one to neither.
                                Set(b, -1, "red", D(0));
                                Set(b, -1, "lit", D(0));
                                for (int y = 0; y < 24; ++y)
                                    for (int x = 0; x < 48; ++x) {
                                        const int notLit = b.Label(), notRed = b.Label();
                                        // Stored in a variable because the pixel is tested twice
                                        // and a comparison uses up its operand on the stack.
                                        Set(b, -1, "p", Result("draw_getpixel", {D(x), D(y)}));
                                        b.PushV(-1, "p").PushD(0).Set(3, VMT_DOUBLE, VMT_VAR).Bt(notLit);
                                        b.PushV(-1, "lit").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "lit");
                                        b.Bind(notLit);
                                        // Colours keep red in the lowest byte, so the solid red of
                                        // the sprite font reads as 255. The branch is taken on
                                        // false here, the reverse of the test for black above.
                                        b.PushV(-1, "p").PushD(255).Set(3, VMT_DOUBLE, VMT_VAR).Bf(notRed);
                                        b.PushV(-1, "red").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "red");
                                        b.Bind(notRed);
                                    }
                                Print(b, "T:red {0}", {V(-1, "red")});
                                Print(b, "T:lit {0}", {V(-1, "lit")});
                                Do(b, "game_end");
                            });
                        }}});
    SequenceRoom(g, "rm_text", {{.name = "t", .sequence = 0}}).backgroundColour = 0;
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    ASSERT_EQ(run.lines.size(), 2u) << run.all;
    // No red on its own would also hold for an empty screen, so the check for lit pixels has to go
    // with it.
    EXPECT_EQ(run.lines[0], "T:red 0") << run.all;
    EXPECT_GT(Count(run.lines, "T:lit "), 0) << "the default font's glyphs show";
}

// The text track sets the draw alpha as draw_set_alpha does: the element's alpha times the
// node's multiplied alpha, x 255 truncated. Element and key alphas of 200 give 255 x (200/255)^2
// = 156.86: the text's solid pixels hold 156, never 157. Blending is off, so a pixel keeps the
// alpha byte the text was drawn with.
TEST_F(RunnerText, TheTextAlphaIsTruncatedToItsByte)
{
    Game g;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        datafile::TrackSpec multiply;
        multiply.model = "KSColourTrack";
        multiply.name = "blend_multiply";
        multiply.builtinParameter = 10;
        // The top byte 0xC8 is an alpha of 200. The colour bytes stay at full white, so the
        // multiplication changes the alpha alone.
        multiply.keyframes = {{0, 100, false, false, {datafile::ColourKey(0xC8FFFFFFu)}}};
        datafile::TrackSpec text;
        text.model = "KSTextTrack";
        text.name = "words";
        text.keyframes = {{0, 100, false, false, {datafile::TextKey("MMMM", 0, 0, -1)}}};
        text.children = {multiply};
        datafile::SequenceSpec s;
        s.name = "seq_text";
        s.length = 100;
        s.tracks = {text};
        datafile::SequenceChunk(w, {s});
    });
    g.Object("probe", {{EV_CREATE, 0, [](VMAssembler& a) {
                            Set(a, -5, "frame", D(0));
                            Do(a, "gpu_set_blendenable", {D(0)});
                        }},
                       // Every present turns blending on in the device states behind the render
                       // state, which still reads off: turning it on, flushing and off again
                       // keeps each frame unblended.
                       {EV_DRAW, 72, [](VMAssembler& a) {
                            Do(a, "gpu_set_blendenable", {D(1)});
                            Do(a, "draw_flush");
                            Do(a, "gpu_set_blendenable", {D(0)});
                        }},
                       {EV_STEP, 1, [](VMAssembler& a) { CountFrame(a); }},
                       {EV_DRAW, kDrawGui, [](VMAssembler& a) {
                            AtFrame(a, 3, [](VMAssembler& b) {
                                Set(b, -1, "at156", D(0));
                                Set(b, -1, "at157", D(0));
                                for (int y = 0; y < 24; ++y)
                                    for (int x = 0; x < 48; ++x) {
                                        // Reads the surface with the _ext call because
                                        // draw_getpixel returns a colour without its alpha.
                                        Set(b, -1, "p", Result("surface_getpixel_ext", {V(-6, "application_surface"), D(x), D(y)}));
                                        // The alpha byte: floor(p / 2^24).
                                        Set(b, -1, "a", Result("floor", {[](VMAssembler& c) {
                                                                  // The colour bytes end up as the fraction: alpha 156
                                                                  // with white is 2634022911, which divided by
                                                                  // 16777216 is just under 157, and floor brings it
                                                                  // back to 156.
                                                                  c.PushV(-1, "p").PushD(16777216).Op(VMOP_DIV, VMT_DOUBLE, VMT_VAR);
                                                              }}));
                                        // Pixels with another alpha, such as 200, add to neither
                                        // counter.
                                        for (const int n : {156, 157}) {
                                            const std::string counter = "at" + std::to_string(n);
                                            const int other = b.Label();
                                            b.PushV(-1, "a").PushD(n).Set(3, VMT_DOUBLE, VMT_VAR).Bf(other);
                                            b.PushV(-1, counter).PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, counter);
                                            b.Bind(other);
                                        }
                                    }
                                Print(b, "T:156 {0}", {V(-1, "at156")});
                                Print(b, "T:157 {0}", {V(-1, "at157")});
                                Do(b, "game_end");
                            });
                        }}});
    datafile::LayerSequenceSpec e{.name = "t", .sequence = 0};
    // This is the element's share of the alpha, the second factor of 200 beside the key on the
    // track.
    e.colour = 0xC8FFFFFFu;
    SequenceRoom(g, "rm_text", {e}).backgroundColour = 0;
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    ASSERT_EQ(run.lines.size(), 2u) << run.all;
    // If one of the two factors were lost, solid pixels would hold 200 and this count would be 0,
    // so the check also covers the multiplication. The check for 157 below catches rounding.
    EXPECT_GT(Count(run.lines, "T:156 "), 0) << "the solid pixels carry alpha 156\n" << run.all;
    EXPECT_EQ(Count(run.lines, "T:157 "), 0) << "no pixel is rounded up to 157\n" << run.all;
}

}  // namespace

// A paragraph that ends with a word wider than the frame ends with an empty line of its own: the
// next paragraph starts two line steps down, not one. Read back as the lit rows of the frame's
// left edge, in line heights of the default font.
TEST_F(RunnerText, AParagraphEndingInAnOversizedWordEndsWithAnEmptyLine)
{
    Game g;
    g.extraChunks.push_back([](datafile::DataFileWriter& w) {
        datafile::TrackSpec frame;
        frame.model = "KSRealTrack";
        frame.name = "frameSize";
        frame.builtinParameter = 20;
        // A width of 10 is too narrow for the six-letter word, while a height of 200 exceeds the
        // 60 rows read, so the frame's lower edge has no part in the result.
        frame.keyframes = {{0, 100, false, false, {datafile::RealKey(10, -1, 0), datafile::RealKey(200, -1, 1)}}};
        datafile::TrackSpec text;
        text.model = "KSTextTrack";
        text.name = "words";
        text.keyframes = {{0, 100, false, false, {datafile::TextKey("MMMMMM\nM", 1, 0, -1)}}};
        text.children = {frame};
        datafile::SequenceSpec s;
        s.name = "seq_text";
        s.length = 100;
        s.tracks = {text};
        datafile::SequenceChunk(w, {s});
    });
    // Being a compile-time constant, it can be used inside the lambdas below, which capture
    // nothing.
    constexpr int kRows = 60;
    g.Object("probe", {{EV_CREATE, 0, [](VMAssembler& a) { Set(a, -5, "frame", D(0)); }},
                       {EV_STEP, 1, [](VMAssembler& a) { CountFrame(a); }},
                       {EV_DRAW, kDrawGui, [](VMAssembler& a) {
                            AtFrame(a, 3, [](VMAssembler& b) {
                                // Measures the line height inside the game, so that the checks do
                                // not depend on the size of the default font.
                                Print(b, "T:h {0}", {Result("string_height", {S("M")})});
                                for (int y = 0; y < kRows; ++y) {
                                    // Reset for each row, since every row prints its own total,
                                    // including those that stay at 0.
                                    Set(b, -1, "lit", D(0));
                                    for (int x = 0; x < 10; ++x) {
                                        const int skip = b.Label();
                                        Call(b, "draw_getpixel", {D(x), D(y)});
                                        b.PushD(0).Set(3, VMT_DOUBLE, VMT_VAR).Bt(skip);
                                        b.PushV(-1, "lit").PushD(1).Op(VMOP_ADD, VMT_DOUBLE, VMT_VAR).Pop(-1, "lit");
                                        b.Bind(skip);
                                    }
                                    Print(b, "T:r" + std::to_string(y) + " {0}", {V(-1, "lit")});
                                }
                                Do(b, "game_end");
                            });
                        }}});
    SequenceRoom(g, "rm_text", {{.name = "t", .sequence = 0}}).backgroundColour = 0;
    RunResult run = RunGame(g, dir, "T:");
    ASSERT_FALSE(run.child.timedOut) << run.all;
    // A missing line gives -1 and an empty font would give 0; either would turn the row ranges
    // below into empty ones that prove nothing.
    const int h = Count(run.lines, "T:h ");
    ASSERT_GT(h, 0) << run.all;
    // Counts the rows from "from" up to but not including "to" that have at least one lit pixel. A
    // row without a printed line counts as unlit, so callers must stay below kRows.
    auto litRows = [&](int from, int to) {
        int n = 0;
        for (int y = from; y < to; ++y) n += Count(run.lines, "T:r" + std::to_string(y) + " ") > 0;
        return n;
    };
    // Searches for the first lit row instead of assuming 0, because a glyph may begin some rows
    // below the top of its line. With nothing lit it stops at kRows, and the next assertion fails.
    int first = 0;
    while (first < kRows && litRows(first, first + 1) == 0) ++first;
    // All three line steps must lie within the rows that were read. With h = 16 and first = 3, for
    // example, the end is 51, the empty line covers rows 19 to 34 and the next paragraph is looked
    // for in rows 35 to 50.
    ASSERT_LE(first + 3 * h, kRows) << "the oversized word's line starts at row " << first << run.all;
    // A next paragraph placed just one step down would light rows in this range.
    EXPECT_EQ(litRows(first + h, first + 2 * h), 0) << "the paragraph's empty last line" << run.all;
    EXPECT_GT(litRows(first + 2 * h, first + 3 * h), 0) << "the next paragraph, two line steps down" << run.all;
}
