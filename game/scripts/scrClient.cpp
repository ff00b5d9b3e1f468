// Script file scrClient: the receive path of the game connection (connect outcome, closed
// connection, and each incoming message through its envelope: sequence number, chunked pieces,
// the "1" flag for Base64 of zlib) and the dispatcher of complete server messages ("World",
// "WorldEntities" and the walk over "Deltas" here; the update events by the table of Dispatch.h).
#include <string>

#include "game/GameAssets.h"
#include "game/Support/Ksl.h"
#include "game/scripts/Dispatch.h"
#include "game/scripts/Protocol.h"

using ksl::Value;

KSL_DECLARE_SCRIPT(scrSend);
KSL_DECLARE_SCRIPT(scrClientJson);
KSL_DECLARE_SCRIPT(get_ms_now);
KSL_DECLARE_SCRIPT(timeToString);
KSL_DECLARE_SCRIPT(handleCreation);
KSL_DECLARE_SCRIPT(handleUpdate);
KSL_DECLARE_SCRIPT(applyVariables);
KSL_DECLARE_SCRIPT(spawnPlayer);
KSL_DECLARE_SCRIPT(spawnMonster);
KSL_DECLARE_SCRIPT(spawnChatNPC);
KSL_DECLARE_SCRIPT(spawnDrop);
KSL_DECLARE_SCRIPT(spawnDecor);
KSL_DECLARE_SCRIPT(isPlayerId);

namespace {

constexpr int kLoginRoom = 1;
constexpr int kNetworkConnectOutcome = 4;
constexpr int kNetworkData = 3;
constexpr int kNetworkClosed = 2;
constexpr int kBufferText = 13;
constexpr int kBufferString = 11;

Value MapValue(const Value& map, const Value& key) { return ksl::Call("ds_map_find_value", map, key); }

void Notice(const std::string& text) { ksl::Call("show_message_async", text); }

// The messages that pass before "ResChar" has stored the item table: the answers to
// "ReqAccount" and "ReqChar" that the player must see, the close notice and the Ping echo.
// World traffic is dropped until then.
bool PassesBeforeCharacter(const std::string& type)
{
    for (const char* t : {"ResChar", "Ping", "CharacterBanned", "WrongVersion", "AlreadyIn", "Close"})
        if (type == t) return true;
    return false;
}

// One data event: the message, or the long message its last chunked piece completes.
void ReceiveData(CInstance* self, const Value& event, const Value& buffer)
{
    if (MapValue(event, "size") == Value(0)) {
        ksl::Debug("size is at size 0");
        return;
    }
    const Value text = ksl::Call("buffer_read", buffer, kBufferText);
    const Value message = ksl::Call("json_parse", text);

    if (ksl::Call("variable_struct_exists", message, "seq").Bool()) {
        const Value seq = message.Get("seq");
        const Value last = ksl::Global("packetSeq");
        if (Value(last.Real() + 1) != seq)
            ksl::Debug("seq difference: client: " + last.Text() + ", server: " + seq.Text());
        ksl::SetGlobal("packetSeq", seq);
    }

    if (message.Get("Type") != Value("Chunked")) {
        ksl::CallScript(&ksl_Script_scrClientJson, message);
        return;
    }

    const Value pieces = ksl::Get(self, "stringParse");
    const Value key = message.Get("key");
    const Value piece = message.Get("subStr");
    if (ksl::Call("ds_map_exists", pieces, key).Bool())
        ksl::Call("ds_map_set", pieces, key, Value(MapValue(pieces, key).Text() + piece.Text()));
    else
        ksl::Call("ds_map_add", pieces, key, piece);
    if (message.Get("i") != message.Get("of")) return;

    const Value joined = MapValue(pieces, key);
    const Value flag = ksl::Call("real", ksl::Call("string_char_at", joined, 1));
    const Value body = ksl::Call("string_copy", joined, 2, ksl::Call("string_length", joined).Real() - 1);
    Value complete;
    if (flag.Real() > 0.5) {
        const Value bytes = ksl::Call("buffer_base64_decode", body);
        const Value inflated = ksl::Call("buffer_decompress", bytes);
        const Value json = ksl::Call("buffer_read", inflated, kBufferString);
        complete = ksl::Call("json_parse", json);
        ksl::Call("ds_map_delete", pieces, key);
        ksl::Call("buffer_delete", bytes);
        ksl::Call("buffer_delete", inflated);
    } else {
        complete = ksl::Call("json_parse", body);
        ksl::Call("ds_map_delete", pieces, key);
    }
    ksl::CallScript(&ksl_Script_scrClientJson, complete);
}


// "World": the room of the local player's world is requested (it becomes current later in the
// frame) and each record becomes an entity.
void WorldMessage(const Value& message)
{
    Value entities;
    if (!game::Guarded("server message \"World\"", [&] {
            entities = message.Get("entities");
            CInstance* player = game::LocalPlayer();
            if (!player) Runtime_Error("there is no local player");
            game::GotoWorldRoom(ksl::Get(player, "worldInd"));
        }))
        return;
    const int count = game::BoundedLength(entities, "server message \"World\"");
    for (int i = 0; i < count; ++i)
        game::Guarded("entity record of \"World\"", [&] { ksl::CallScript(&ksl_Script_handleCreation, entities.At(i)); });
}

// "WorldEntities": in the room that "World" requested, the known entities take their records and
// the others are created.
void WorldEntitiesMessage(const Value& message)
{
    CInstance* client = ksl::Value(game::obj::oClient).Instance();
    if (!client || ksl::Builtin("room") != ksl::GetOr(client, "GameRoom", Value())) return;
    Value entities;
    if (!game::Guarded("server message \"WorldEntities\"", [&] { entities = message.Get("entities"); })) return;
    const int count = game::BoundedLength(entities, "server message \"WorldEntities\"");
    for (int i = 0; i < count; ++i)
        game::Guarded("entity record of \"WorldEntities\"", [&] {
            const Value record = entities.At(i);
            if (!record.IsStruct()) {
                ksl::Debug("[update]: unknown type for entity: " + record.Text());
                return;
            }
            bool found = false;
            ksl::With(game::EntityFind(record.Get("entityId")), [&](CInstance* entity) {
                ksl::CallScript(&ksl_Script_handleUpdate, record, Value(entity));
                found = true;
            });
            if (!found) ksl::CallScript(&ksl_Script_handleCreation, record);
        });
}

// "Deltas": each update element in order, by its "event".
void DeltasMessage(const Value& message)
{
    Value deltas;
    if (!game::Guarded("server message \"Deltas\"", [&] { deltas = message.Get("deltas"); })) return;
    const int count = game::BoundedLength(deltas, "server message \"Deltas\"");
    for (int i = 0; i < count; ++i) {
        const Value element = deltas.At(i);
        if (!element.IsStruct() || !game::HasMember(element, "event")) {
            ksl::Debug("#########    ERROR!!! RECEIVED AN UNSPECIFIED EVENT    " + element.Text() +
                       "        ##########################");
            continue;
        }
        const Value event = element.Get("event");
        if (!event.IsString()) continue;
        const game::DeltaEvent* entry = game::FindDeltaEvent(event.Text());
        if (!entry || !entry->run) continue;
        game::Guarded("server update \"" + event.Text() + "\"", [&] { entry->run(element); });
    }
}

}  // namespace

// scrClientNew(): one networking event of the game connection, run with oClient as self.
KSL_SCRIPT(scrClientNew)
{
    const Value event = ksl::Builtin("async_load");
    const Value type = MapValue(event, "type");
    const Value buffer = MapValue(event, "buffer");
    if (type == Value(kNetworkConnectOutcome)) {
        // A connection that did not open is reported and left; only an open one asks for the
        // account.
        const Value succeeded = MapValue(event, "succeeded");
        if (!(succeeded.IsNumber() && succeeded.Real() > 0.5)) {
            game::AbandonGameConnection(self, "[System Message]\nCould not connect to the game server. Please try again later");
            return Value();
        }
        Value request = ksl::Struct({{"Type", "ReqAccount"}, {"accountId", ksl::Global("Account")}, {"version", game::kClientVersion}});
        ksl::CallScript(&ksl_Script_scrSend, request, Value());
    } else if (type == Value(kNetworkData)) {
        ReceiveData(self, event, buffer);
    } else if (type == Value(kNetworkClosed)) {
        ksl::Call("room_goto", kLoginRoom);
    }
    return Value();
}

// scrClientJson(message): runs the case of a complete server message's "Type". A message (or,
// in "World", "WorldEntities" and "Deltas", one element of it) that the server left incomplete or
// filled with values of the wrong kind is reported in the debug output and skipped.
KSL_SCRIPT(scrClientJson)
{
    const Value message = args[0];
    const Value typeValue = message.Get("Type");
    const std::string type = typeValue.IsString() ? typeValue.Text() : std::string();
    if (ksl::Global("items").IsUndefined() && !PassesBeforeCharacter(type)) return Value();

    if (type == "Ping") {
        game::Guarded("server message \"Ping\"", [&] {
            ksl::SetGlobal("Ping", ksl::Builtin("current_time").Real() - message.Get("Time").Real());
        });
    } else if (type == "CharacterBanned") {
        game::Guarded("server message \"CharacterBanned\"", [&] {
            const Value now = ksl::CallScript(&ksl_Script_get_ms_now);
            const Value time = message.Get("time");
            const Value left = ksl::CallScript(&ksl_Script_timeToString, Value(time.Real() - now.Real()), Value());
            Notice("[System Message]\n\nYour character is banned.\nReason: " + message.Get("reason").Text() + "\n" +
                   "Time Left: " + left.Text());
        });
    } else if (type == "WrongVersion") {
        Notice("[System Message]\nYou have the wrong version installed. Please make sure you are on the latest version");
    } else if (type == "AlreadyIn") {
        Notice("[System Message]\nThe character already exists in this world. Maybe you have already logged in");
    } else if (type == "Close") {
        game::Guarded("server message \"Close\"", [&] {
            Notice("[System Message]\nYou have been disconnected. Reason: " + message.Get("reason").Text());
        });
        ksl::Call("game_restart");
    } else if (type == "ResChar") {
        game::Guarded("server message \"ResChar\"", [&] { game::EnterGame(self, message); });
    } else if (type == "World") {
        WorldMessage(message);
    } else if (type == "WorldEntities") {
        WorldEntitiesMessage(message);
    } else if (type == "Deltas") {
        DeltasMessage(message);
    }
    return Value();
}

KSL_GLOBAL_SCRIPT(scrClient)
{
    ksl::SetGlobal("scrClientNew", ksl::Method(&ksl_Script_scrClientNew, nullptr));
    ksl::SetGlobal("scrClientJson", ksl::Method(&ksl_Script_scrClientJson, nullptr));
    ksl::SetGlobal("handleCreation", ksl::Method(&ksl_Script_handleCreation, nullptr));
    ksl::SetGlobal("handleUpdate", ksl::Method(&ksl_Script_handleUpdate, nullptr));
    ksl::SetGlobal("applyVariables", ksl::Method(&ksl_Script_applyVariables, nullptr));
    ksl::SetGlobal("spawnPlayer", ksl::Method(&ksl_Script_spawnPlayer, nullptr));
    ksl::SetGlobal("spawnMonster", ksl::Method(&ksl_Script_spawnMonster, nullptr));
    ksl::SetGlobal("spawnChatNPC", ksl::Method(&ksl_Script_spawnChatNPC, nullptr));
    ksl::SetGlobal("spawnDrop", ksl::Method(&ksl_Script_spawnDrop, nullptr));
    ksl::SetGlobal("spawnDecor", ksl::Method(&ksl_Script_spawnDecor, nullptr));
    ksl::SetGlobal("isPlayerId", ksl::Method(&ksl_Script_isPlayerId, nullptr));
}
