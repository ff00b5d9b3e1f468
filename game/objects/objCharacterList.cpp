// objCharacterList: the character list of room 26. It shows the account's characters (a copy of
// the global Account taken at creation) side by side, each with its name, level, last log-in, a
// walking preview of its outfit in its colours and a "Login" button that asks the game server
// for that character ("ReqChar"). While the account has fewer than three characters a "Free
// Slot" panel, after the last character, offers "New": a name prompt, then a creation request
// to the web service. Everything is drawn and pressed in the GUI layer.
#include "game/objects/CharacterList.h"

#include "Files/Code/Code_Error.h"
#include "game/GameAssets.h"
#include "game/Support/Ksl.h"
#include "game/objects/LoginUi.h"
#include "game/scripts/Dispatch.h"
#include "game/scripts/Outfit.h"
#include "game/scripts/Scribble.h"

using ksl::Value;

KSL_DECLARE_SCRIPT(scrSend);
KSL_DECLARE_SCRIPT(scrHttpSend);

namespace {

constexpr int kPanelSprite = 1270;
constexpr int kButtonSprite = 384;
constexpr int kMaxShown = 3;
constexpr int kNameLimit = 38;

void ListText(const Value& text, double x, double y) { game::DrawText(text, x, y, 0.5, 1, 1); }

// A field of an account row; a row the service sent without it shows the fallback instead of
// stopping the game.
Value Field(const Value& row, const char* name, const Value& fallback)
{
    if (!row.IsStruct()) return fallback;
    // Read, not tested first: the engine's struct test does not see a member named "id".
    try {
        return row.Get(name);
    } catch (const ZKKSLException&) {
        return fallback;
    }
}

// A press of any mouse button this step on the button of the panel at (x0, y0).
bool Pressed(double x0, double y0)
{
    if (!ksl::Call("device_mouse_check_button_pressed", 0, -1).Bool()) return false;
    const game::ButtonRect r = game::PanelButton(x0, y0, ksl::Call("sprite_get_width", kButtonSprite).Real(),
                                                 ksl::Call("sprite_get_height", kButtonSprite).Real());
    return ksl::Call("point_in_rectangle", ksl::Call("device_mouse_x_to_gui", 0), ksl::Call("device_mouse_y_to_gui", 0), r.left,
                     r.top, r.right, r.bottom)
        .Bool();
}

void DrawPreview(CInstance* self, const Value& row, double x, double y)
{
    const Value outfit = Field(row, "outfit", "");
    // An outfit that is no text cannot be added to the sprite names and would stop the list in
    // every frame: it names no sprite instead.
    ksl::Set(self, "outfit", outfit.IsString() ? outfit : Value(""));
    ksl::Set(self, "action", "Walk");
    ksl::Set(self, "face", "S");
    game::ChooseOutfitLayers(self);
    const Value blend = ksl::Get(self, "image_blend");
    const std::pair<const char*, Value> layers[] = {
        {"hand_sprite", blend},
        {"face_sprite", blend},
        {"feet_sprite", Field(row, "feet", blend)},
        {"legs_sprite", Field(row, "legs", blend)},
        {"body_sprite", Field(row, "body", blend)},
        {"head_sprite", Field(row, "head", blend)},
    };
    for (const auto& [variable, given] : layers) {
        const Value sprite = ksl::Get(self, variable);
        if (!ksl::Call("sprite_exists", sprite).Bool()) continue;
        const auto draw = [&](const Value& colour) {
            ksl::Call("draw_sprite_ext", sprite, ksl::Get(self, "image_index"), x, y, ksl::Get(self, "image_xscale"),
                      ksl::Get(self, "image_yscale"), ksl::Get(self, "image_angle"), colour, ksl::Get(self, "image_alpha"));
        };
        // A colour the drawing cannot take as a number would raise and stop the whole list in
        // every frame, its buttons included: that layer is drawn in its own colours instead.
        if (!game::SkipOnError("character list colour", [&] { draw(given); })) draw(blend);
    }
}

}  // namespace

namespace game {

std::vector<PanelPlace> CharacterPanels(int rows)
{
    std::vector<PanelPlace> out;
    if (rows > kMaxShown) return out;
    int column = 0, row = 0;
    for (int i = 0; i < rows; ++i) {
        out.push_back({i, 76.0 + 80.0 * column, 66.0 + 24.0 * row});
        if (column + 1 == kMaxShown) {
            column = 0;
            ++row;
        } else {
            ++column;
        }
    }
    if (rows > 0 && rows < kMaxShown) out.push_back({-1, 76.0 + 80.0 * column, 66.0 + 24.0 * row});
    return out;
}

ButtonRect PanelButton(double x0, double y0, double width, double height)
{
    return {x0 + 16, y0 + 90, x0 + 16 + width, y0 + 90 + height};
}

}  // namespace game

KSL_EVENT(objCharacterList, Create, 0)
{
    ksl::Set(self, "data", ksl::Global("Account"));
    ksl::Set(self, "charname", "");
    ksl::Set(self, "accountId", "");
    ksl::Set(self, "http", -1);
}

KSL_EVENT(objCharacterList, Draw, 64)
{
    ksl::Set(self, "_row", 0);
    const Value data = ksl::Get(self, "data");
    const int rows = data.Length();
    // accountId ends as the last row's id, whether or not the rows are shown.
    for (int i = 0; i < rows; ++i) ksl::Set(self, "accountId", Field(data.At(i), "id", ""));

    // `_row` counts the panel rows laid out so far, as the layout goes: it has grown by one after
    // every third row.
    ksl::Set(self, "_row", rows > kMaxShown ? rows / kMaxShown : 0);
    for (const game::PanelPlace& place : game::CharacterPanels(rows)) {
        const double x0 = place.x, y0 = place.y;
        if (place.row >= 0) ksl::Set(self, "_row", (place.row + 1) / kMaxShown);
        ksl::Call("draw_sprite", kPanelSprite, 0, x0, y0);
        if (place.row < 0) {
            ksl::Call("draw_sprite", kButtonSprite, 0, x0 + 16, y0 + 90);
            ListText(Value("Free Slot"), x0 + 36, y0 + 6);
            ListText(Value("New"), x0 + 36, y0 + 96);
            if (Pressed(x0, y0)) ksl::Set(self, "charname", ksl::Call("get_string_async", "New character name:", ""));
            continue;
        }
        const Value row = data.At(place.row);
        ListText(Field(row, "name", ""), x0 + 36, y0 + 6);
        ListText(Value("Level:\n" + Field(row, "level", "").Text()), x0 + 36, y0 + 52);
        ListText(Value("Last login:\n" + Field(row, "lastLogin", "").Text()), x0 + 36, y0 + 74);
        DrawPreview(self, row, x0 + 36, y0 + 36);
        ksl::Set(self, "image_speed",
                 Value(0.125 * ksl::Global("room_speed").Real() * ksl::Builtin("delta_time").Real() / 1000000.0));
        // The button over the preview.
        ksl::Call("draw_sprite", kButtonSprite, 0, x0 + 16, y0 + 90);
        ListText(Value("Login"), x0 + 36, y0 + 96);
        if (!Pressed(x0, y0)) continue;

        ksl::CallScript(&ksl_Script_scrSend,
                        ksl::Struct({{"Type", "ReqChar"}, {"character", Field(row, "name", "")}, {"version", game::kClientVersion}}),
                        Value());
        if (ksl::Call("instance_exists", game::obj::objCharacterList).Bool())
            ksl::Call("instance_destroy", game::obj::objCharacterList);
        const Value notice = ksl::Call("instance_create_layer", 200, 126, "Instances", game::obj::objNotificationWindow);
        notice.Set("txt", "Connecting to the game world.\nPlease be patient.\nIn case of failure, try back again.");
        if (ksl::Builtin("room") != Value(game::rm::rmCharacters)) ksl::Call("instance_destroy", notice);
        return;
    }
}

// The name prompt's answer: a name (cut to its first 38 characters) goes to the web service.
KSL_EVENT(objCharacterList, Other, 63)
{
    const Value event = ksl::Builtin("async_load");
    const Value id = ksl::Call("ds_map_find_value", event, "id");
    const Value status = ksl::Call("ds_map_find_value", event, "status");
    const Value result = ksl::Call("ds_map_find_value", event, "result");
    const Value waiting = ksl::Get(self, "charname");
    // A name already taken waits for no prompt: the comparison finds a name of digits ("12") equal
    // to a message box's id (12), whose answer would otherwise send a creation request.
    if (waiting.IsString()) return;
    if (id != waiting || !status.Bool() || result == Value("")) return;
    Value name = result;
    if (ksl::Call("string_length", name).Real() >= kNameLimit) name = ksl::Call("string_copy", name, 1, kNameLimit);
    ksl::Set(self, "charname", name);
    const Value body = ksl::Struct({{"createdCharacter", name}, {"accountId", ksl::Get(self, "accountId")}});
    ksl::Set(self, "http", ksl::CallScript(&ksl_Script_scrHttpSend, "POST", "/createCharacter", body));
}

KSL_EVENT(objCharacterList, Other, 62)
{
    const Value event = ksl::Builtin("async_load");
    if (ksl::Call("ds_map_find_value", event, "id") != ksl::Get(self, "http")) return;
    ksl::Debug("status: " + ksl::Call("ds_map_find_value", event, "status").Text());
}
