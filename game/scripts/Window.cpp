// The shared shapes of the in-game windows.
#include "game/scripts/Window.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "game/scripts/Dispatch.h"
#include "game/scripts/Scribble.h"
#include "game/scripts/WinLayout.h"

using ksl::Value;

KSL_DECLARE_SCRIPT(scrSend);

namespace game::win {

Pass Begin(CInstance* self)
{
    Pass pass;
    pass.gui = self;
    pass.player = ksl::Global("playerIns");
    return pass;
}

namespace {

struct Rect {
    double left = 0, top = 0, right = 0, bottom = 0;
    bool Holds(double x, double y) const { return x >= left && x <= right && y >= top && y <= bottom; }
    bool Covers(const Rect& o) const { return o.left >= left && o.right <= right && o.top >= top && o.bottom <= bottom; }
};

// The rectangles of one window's GUI pass, and whose pass it was (the index of its draw half).
struct Area {
    double owner = -1;
    std::vector<Rect> rects;
};

// A pass draws a few dozen parts at most; past this the last rectangle grows to hold the rest.
constexpr size_t kMostRects = 64;

Area g_recording;           // the pass being drawn
bool g_recordingOn = false;  // between the start and the end of a pass
Area g_drawn;               // the last pass drawn

// The script index a window variable holds (a script id or a method), -1 for anything else.
double ScriptIndex(const Value& script)
{
    if (script.IsUndefined()) return -1;
    Value index = script;
    if (ksl::Call("is_method", script).Bool()) index = ksl::Call("method_get_index", script);
    return index.IsNumber() ? index.Real() : -1;
}

Rect SpriteRect(const Value& sprite, double x, double y)
{
    const double left = x - ksl::Call("sprite_get_xoffset", sprite).Real();
    const double top = y - ksl::Call("sprite_get_yoffset", sprite).Real();
    return {left, top, left + ksl::Call("sprite_get_width", sprite).Real(), top + ksl::Call("sprite_get_height", sprite).Real()};
}

Rect BoxRect(const Box& box) { return {box.x, box.y, box.x + box.width, box.y + box.height}; }

// Where each window usually stands, for the frames between its opening and its first GUI pass
// (for example a window handed over to by another window's button). Windows that draw nothing
// (the one-shot website and password windows, the pairs nothing opens) cover nothing.
std::vector<Rect> UsualLayout(CInstance* gui, const std::string& draw)
{
    static const char* const kPanelWindows[] = {"menu_analyzer_draw",       "menu_status_draw",
                                                "menu_ranking_draw",        "menu_offerts_draw",
                                                "other_player_offert_draw", "menu_thessor_shop_draw",
                                                "menu_thessor_guild_draw",  "menu_shop_npc_draw"};
    for (const char* name : kPanelWindows)
        if (draw == name) return {SpriteRect(kBackgroundSprite, 95, 2)};
    const Rect close = SpriteRect(kCloseSprite, 272, 58);
    double px, py;
    PanelCorner(gui, &px, &py);
    if (draw == "menu_options_draw") return {SpriteRect(kOptionsBackground, px, py), close};
    if (draw == "menu_thessor_store_draw") return {SpriteRect(kStoreBackground, px, py), close};
    if (draw == "menu_customize_draw") return {SpriteRect(kOutfitBackground, 120, 58)};
    if (draw == "menu_inventory_draw") return {SpriteRect(kInventoryBackground, 95, 154)};
    if (draw == "menu_otherPlayer_draw")
        return {BoxRect(ReadBox(gui, "party_bg_pos")), BoxRect(ReadBox(gui, "party_btn_invite")),
                BoxRect(ReadBox(gui, "tradeOfferts")), SpriteRect(kCloseSprite, 233, 58)};
    if (draw == "menu_party_reply_draw")
        return {BoxRect(ReadBox(gui, "party_spr_rply_bg")), BoxRect(ReadBox(gui, "party_btn_rply_acpt")),
                BoxRect(ReadBox(gui, "party_btn_rply_deny"))};
    if (draw == "menu_equipment_draw") {
        Rect r;
        EquipmentArea(gui, &r.left, &r.top, &r.right, &r.bottom);
        return {r};
    }
    return {};
}

void Mark(const Rect& r)
{
    if (!g_recordingOn || !(r.right >= r.left) || !(r.bottom >= r.top)) return;
    std::vector<Rect>& rects = g_recording.rects;
    for (const Rect& held : rects)
        if (held.Covers(r)) return;
    if (rects.size() < kMostRects) {
        rects.push_back(r);
        return;
    }
    Rect& last = rects.back();
    last = {std::min(last.left, r.left), std::min(last.top, r.top), std::max(last.right, r.right),
            std::max(last.bottom, r.bottom)};
}

}  // namespace

void Background()
{
    ksl::Call("draw_sprite", kBackgroundSprite, 0, 95, 2);
    MarkSprite(kBackgroundSprite, 95, 2);
}

void PanelCorner(CInstance* gui, double* x, double* y)
{
    const Value pos = ksl::GetOr(gui, "options_bg_pos", Value());
    const Value px = Field(pos, "x"), py = Field(pos, "y");
    *x = px.IsNumber() ? px.Real() : 125;
    *y = py.IsNumber() ? py.Real() : 58;
}

void EquipmentArea(CInstance* gui, double* x1, double* y1, double* x2, double* y2)
{
    *x1 = ksl::GetOr(gui, "inv_x", 0).Real();
    *y1 = ksl::GetOr(gui, "inv_y", 0).Real();
    const double size = ksl::GetOr(gui, "slot_size", 0).Real();
    *x2 = *x1 + 3 * size;
    *y2 = *y1 + 4 * size;
}

void BeginWindowArea(const Value& drawScript)
{
    g_recording = Area{ScriptIndex(drawScript), {}};
    g_recordingOn = true;
}

void EndWindowArea()
{
    if (!g_recordingOn) return;
    g_recordingOn = false;
    g_drawn = std::move(g_recording);
    g_recording = Area{};
}

void ForgetWindowArea()
{
    g_recordingOn = false;
    g_recording = Area{};
    g_drawn = Area{};
}

void MarkArea(double x1, double y1, double x2, double y2)
{
    Mark({std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)});
}

void MarkSprite(const Value& sprite, double x, double y)
{
    if (g_recordingOn) Mark(SpriteRect(sprite, x, y));
}

void DrawSprite(const Value& sprite, double x, double y)
{
    ksl::Call("draw_sprite", sprite, 0, x, y);
    MarkSprite(sprite, x, y);
}

bool PointerOnWindow(CInstance* gui, double guiX, double guiY)
{
    if (!gui) return false;
    const double open = ScriptIndex(ksl::GetOr(gui, "menu_state_draw", Value()));
    if (open < 0) return false;
    if (open == g_drawn.owner) {
        for (const Rect& r : g_drawn.rects)
            if (r.Holds(guiX, guiY)) return true;
        return false;
    }
    for (const Rect& r : UsualLayout(gui, ksl::Call("script_get_name", open).Text()))
        if (r.Holds(guiX, guiY)) return true;
    return false;
}

namespace {
// The panel the texts of the window being drawn are kept inside, while a TextsInside lives.
struct TextBounds {
    bool on = false;
    double left = 0, top = 0, right = 0, bottom = 0;
} g_textBounds;
}  // namespace

TextsInside::TextsInside(const Value& sprite, double x, double y)
{
    const Rect r = SpriteRect(sprite, x, y);
    was_ = g_textBounds.on;
    left_ = g_textBounds.left, top_ = g_textBounds.top, right_ = g_textBounds.right, bottom_ = g_textBounds.bottom;
    g_textBounds = {true, r.left, r.top, r.right, r.bottom};
}

TextsInside::~TextsInside() { g_textBounds = {was_, left_, top_, right_, bottom_}; }

void Text(const Value& text, double x, double y, int colour, int hAlign, int vAlign)
{
    if (!g_textBounds.on) {
        game::DrawText(text, x, y, 0.5, hAlign, vAlign, colour);
        return;
    }
    const game::ClipRect clip(g_textBounds.left, g_textBounds.top, g_textBounds.right, g_textBounds.bottom);
    game::DrawText(text, x, y, 0.5, hAlign, vAlign, colour);
}

bool Clicked(Pass& pass, double x1, double y1, double x2, double y2)
{
    MarkArea(x1, y1, x2, y2);
    pass.mouseX = ksl::Call("device_mouse_x_to_gui", 0).Real();
    pass.mouseY = ksl::Call("device_mouse_y_to_gui", 0).Real();
    if (!ksl::Call("device_mouse_check_button_pressed", 0, -1).Bool()) return false;
    return ksl::Call("point_in_rectangle", pass.mouseX, pass.mouseY, x1, y1, x2, y2).Bool();
}

namespace {
bool SpriteClicked(Pass& pass, int sprite, double x, double y)
{
    return Clicked(pass, x, y, x + ksl::Call("sprite_get_width", sprite).Real(),
                   y + ksl::Call("sprite_get_height", sprite).Real());
}
}  // namespace

bool Button(Pass& pass, int sprite, double x, double y)
{
    DrawSprite(sprite, x, y);
    return SpriteClicked(pass, sprite, x, y);
}

bool LabelButton(Pass& pass, int sprite, double x, double y, const Value& label, double lx, double ly, int hAlign,
                 int vAlign)
{
    DrawSprite(sprite, x, y);
    Text(label, lx, ly, kWhite, hAlign, vAlign);
    return SpriteClicked(pass, sprite, x, y);
}

bool CloseButton(Pass& pass, double drawY)
{
    DrawSprite(kCloseSprite, 278, drawY);
    return SpriteClicked(pass, kCloseSprite, 278, 10);
}

void Close(const Pass& pass, bool keepNpc)
{
    if (!keepNpc) ksl::Set(pass.gui, "npcSelected", ksl::kNoone);
    ksl::Set(pass.gui, "menu_clicked", true);
    ksl::Set(pass.gui, "menu_state", game::ScriptId("menu_closed"));
    ksl::Set(pass.gui, "menu_state_draw", game::ScriptId("menu_closed_draw"));
}

bool DrawableSprite(const Value& sprite) { return sprite.IsNumber() && ksl::Call("sprite_exists", sprite).Bool(); }

void Send(const Value& request) { ksl::CallScript(&ksl_Script_scrSend, request); }

bool Has(const Value& records, double n)
{
    for (int i = 0; i < records.Length(); ++i) {
        const Value record = records.At(i);
        if (record.IsStruct() && ksl::Call("variable_struct_get", record, "id") == Value(n)) return true;
    }
    return false;
}

}  // namespace game::win
