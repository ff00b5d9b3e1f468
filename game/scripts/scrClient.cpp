// Script file scrClient: the receive path of the game connection (connect outcome, closed
// connection, and each incoming message through its envelope: sequence number, chunked pieces,
// the "1" flag for Base64 of zlib) and the dispatcher of complete server messages ("World",
// "WorldEntities" and the walk over "Deltas" here; the update events by the table of Dispatch.h).
// Messages and the closed connection pass through the receive queue, handled in arrival order for
// a bounded time of each frame (Protocol.h).
#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_Json.h"
#include "Files/Networking/Network_Process.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Main.h"

#include "game/GameAssets.h"
#include "game/Support/Ksl.h"
#include "game/scripts/Dispatch.h"
#include "game/scripts/Protocol.h"
#include "game/scripts/Schema.h"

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
KSL_DECLARE_SCRIPT(___struct___19_scrClientNew_ksl_GlobalScript_scrClient);

namespace {

constexpr int kLoginRoom = 1;
constexpr int kNetworkConnectOutcome = 4;
constexpr int kNetworkData = 3;
constexpr int kNetworkClosed = 2;
constexpr int kBufferText = 13;
constexpr int kBufferString = 11;

Value MapValue(const Value& map, const Value& key) { return ksl::Call("ds_map_find_value", map, key); }

void Notice(const std::string& text) { ksl::Call("show_message_async", text); }

// A server message that cannot be read is dropped; the first of each kind on this connection
// object is written to the debug output with what it was (cut short), later ones silently.
void Dropped(CInstance* client, const std::string& kind, const std::string& text)
{
    if (client) {
        Value seen = ksl::GetOr(client, "droppedKinds", Value());
        if (!seen.IsStruct()) {
            seen = ksl::Struct();
            ksl::Set(client, "droppedKinds", seen);
        }
        if (seen.Has(kind.c_str())) return;
        seen.Set(kind.c_str(), true);
    }
    constexpr size_t kShown = 200;
    ksl::Debug("Dropped a server message (" + kind + "): " + (text.size() > kShown ? text.substr(0, kShown) + "..." : text));
}

// json_parse of a text; false (and no value) when the text is not JSON.
bool ParseJson(const Value& text, Value& out)
{
    try {
        out = ksl::Call("json_parse", text);
        return true;
    } catch (const ZKKSLException&) {
        return false;
    }
}

// The map of a connection object variable, made when it has none yet.
Value ClientMap(CInstance* self, const char* name)
{
    Value map = ksl::GetOr(self, name, Value());
    if (!map.IsNumber() || !ksl::Call("ds_exists", map, 1).Bool()) {
        map = ksl::Call("ds_map_create");
        ksl::Set(self, name, map);
    }
    return map;
}

// What holding a key's pieces costs within kMaxHeldPieceBytes: their text, and the costs of
// each piece and of the key.
double HeldCost(double textBytes, int pieces) { return textBytes + pieces * game::kPieceCostBytes + game::kKeyCostBytes; }

// The text gathered so far under each key, joined as its pieces arrive (so that the last piece
// costs no joining of the whole), by the connection object's "stringParse" map. The map says which
// keys are held (with their number of pieces); a key the map does not hold starts empty here.
std::map<double, std::unordered_map<std::string, std::string>>& HeldTexts()
{
    static std::map<double, std::unordered_map<std::string, std::string>> held;
    return held;
}

std::unordered_map<std::string, std::string>& HeldTextsOf(CInstance* self)
{
    return HeldTexts()[ksl::GetOr(self, "stringParse", Value(-1)).Real()];
}

// Forgets the pieces gathered so far under a key.
void ForgetPieces(CInstance* self, const Value& key)
{
    HeldTextsOf(self).erase(key.Text());
    const Value pieces = ksl::Get(self, "stringParse");
    const Value sizes = ClientMap(self, "stringParseSizes");
    if (ksl::Call("ds_map_exists", sizes, key).Bool()) {
        const Value count = MapValue(pieces, key);
        const double cost = HeldCost(MapValue(sizes, key).Real(), count.IsNumber() ? count.Int() : 0);
        const double bytes = ksl::GetOr(self, "stringParseBytes", Value(0)).Real();
        ksl::Set(self, "stringParseBytes", std::max(0.0, bytes - cost));
        ksl::Call("ds_map_delete", sizes, key);
    }
    ksl::Call("ds_map_delete", pieces, key);
    ksl::Call("ds_map_delete", ClientMap(self, "stringParseOrder"), key);
}

// The unfinished key whose last piece came longest ago, other than keep; undefined when there is
// none. The keys are sorted by the running number of their last piece once, and the list is
// walked until it runs out: a key that took a piece since (its number changed) or was completed
// is passed over, and keys that began since are newer than every key on it.
Value OldestPieces(CInstance* self, const Value& keep)
{
    const Value order = ClientMap(self, "stringParseOrder");
    for (int pass = 0; pass < 2; ++pass) {
        Value keys = ksl::GetOr(self, "stringParseOldest", Value());
        Value numbers = ksl::GetOr(self, "stringParseOldestNumbers", Value());
        double at = ksl::GetOr(self, "stringParseOldestAt", Value(0)).Real();
        if (pass == 1 || !keys.IsArray() || !numbers.IsArray()) {
            const Value all = ksl::Call("ds_map_keys_to_array", order);
            std::vector<std::pair<double, Value>> sorted;
            for (int i = 0; i < all.Length(); ++i) sorted.emplace_back(MapValue(order, all.At(i)).Real(), all.At(i));
            std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
            keys = ksl::Array();
            numbers = ksl::Array();
            for (const auto& [number, key] : sorted) {
                keys.Push(key);
                numbers.Push(number);
            }
            ksl::Set(self, "stringParseOldest", keys);
            ksl::Set(self, "stringParseOldestNumbers", numbers);
            at = 0;
        }
        while (at < keys.Length()) {
            const int n = static_cast<int>(at++);
            const Value key = keys.At(n);
            if (key == keep || !ksl::Call("ds_map_exists", order, key).Bool() || MapValue(order, key) != numbers.At(n)) continue;
            ksl::Set(self, "stringParseOldestAt", at);
            return key;
        }
        ksl::Set(self, "stringParseOldestAt", at);
    }
    return Value();
}

// JSON text read where it lies; false (and no value) when the text is not JSON.
bool ParseJsonText(const char* text, size_t length, Value& out)
{
    Value read;
    if (!Json_ReadValue(read.Ptr(), text, length)) return false;
    out = read;
    return true;
}

// The body of a complete chunked message (its joined text): "1" + Base64 of zlib data, or
// "0" + the JSON text. False after reporting a body that cannot be read. The plain body is read
// where it lies, without another copy of a text that may be 16 MB long.
bool ReadChunkedBody(CInstance* self, const std::string& joined, Value& complete)
{
    // The flag is the first character (a whole UTF-8 sequence), the body the rest.
    size_t flagBytes = joined.empty() ? 0 : 1;
    while (flagBytes < joined.size() && (static_cast<unsigned char>(joined[flagBytes]) & 0xC0) == 0x80) ++flagBytes;
    const std::string flag = joined.substr(0, flagBytes);
    const char* bodyText = joined.data() + flagBytes;
    const size_t bodyLength = joined.size() - flagBytes;
    // The flag is read as a number: above one half ("1" to "9") the body is Base64 of zlib data,
    // else ("0") JSON text. A flag that is no number is dropped (reading it would end the game).
    Value number;
    try {
        number = ksl::Call("real", Value(flag));
    } catch (const ZKKSLException&) {
    }
    if (!number.IsNumber() || flag.empty()) {
        Dropped(self, "flag that is not a number", joined.substr(0, 256));
        return false;
    }
    if (number.Real() > 0.5) {
        const Value body(std::string(bodyText, bodyLength));
        Value bytes(-1), inflated(-1), json;
        bool read = false;
        try {
            bytes = ksl::Call("buffer_base64_decode", body);
            if (bytes.IsNumber() && bytes.Real() >= 0 && ksl::Call("buffer_exists", bytes).Bool()) {
                inflated = ksl::Call("buffer_decompress", bytes);
                if (inflated.IsNumber() && inflated.Real() >= 0 && ksl::Call("buffer_exists", inflated).Bool()) {
                    json = ksl::Call("buffer_read", inflated, kBufferString);
                    read = true;
                }
            }
        } catch (const ZKKSLException&) {
            read = false;
        }
        for (const Value& b : {bytes, inflated})
            if (b.IsNumber() && b.Real() >= 0 && ksl::Call("buffer_exists", b).Bool()) ksl::Call("buffer_delete", b);
        if (!read) {
            Dropped(self, "damaged Base64 or zlib body", body.Text());
            return false;
        }
        if (!ParseJson(json, complete)) {
            Dropped(self, "not JSON", json.Text());
            return false;
        }
        return true;
    }
    if (!ParseJsonText(bodyText, bodyLength, complete)) {
        Dropped(self, "not JSON", std::string(bodyText, std::min<size_t>(bodyLength, 256)));
        return false;
    }
    return true;
}

// One chunked piece: joined to the pieces of its key; the last one completes the message.
void ReceivePiece(CInstance* self, const Value& message)
{
    const bool hasAll = message.Has("key") && message.Has("subStr") && message.Has("i") && message.Has("of");
    const Value key = hasAll ? message.Get("key") : Value();
    const Value piece = hasAll ? message.Get("subStr") : Value();
    const Value i = hasAll ? message.Get("i") : Value();
    const Value of = hasAll ? message.Get("of") : Value();
    // "i" is only compared with "of": a piece numbered outside 1 to "of" is gathered like any other.
    if (!hasAll || !(key.IsString() || key.IsNumber()) || !piece.IsString() || !i.IsNumber() || !of.IsNumber()) {
        Dropped(self, "piece without key, subStr, i or of", message.Text());
        return;
    }
    const Value mapKey(key.Text());
    // Each key gathers its pieces in a list, joined once when its last piece comes.
    const Value pieces = ksl::Get(self, "stringParse");
    const Value order = ClientMap(self, "stringParseOrder");
    const Value sizes = ClientMap(self, "stringParseSizes");
    const bool known = ksl::Call("ds_map_exists", pieces, mapKey).Bool();
    const double pieceBytes = ksl::Call("string_byte_length", piece).Real();
    const double before = known && ksl::Call("ds_map_exists", sizes, mapKey).Bool() ? MapValue(sizes, mapKey).Real() : 0;
    // Unfinished pieces past 16 MB are dropped: a peer's stream of pieces would grow memory without bound.
    if (before + pieceBytes > game::kMaxServerMessageBytes) {
        Dropped(self, "pieces longer than 16 MB", "key " + mapKey.Text());
        ForgetPieces(self, mapKey);
        return;
    }
    // Room for the piece: the unfinished messages whose pieces came longest ago give way, never
    // this one (a key holds at most half the bound, so it always fits).
    const double cost = pieceBytes + game::kPieceCostBytes + (known ? 0 : game::kKeyCostBytes);
    while (ksl::GetOr(self, "stringParseBytes", Value(0)).Real() + cost > game::kMaxHeldPieceBytes) {
        const Value oldest = OldestPieces(self, mapKey);
        if (oldest.IsUndefined()) break;
        Dropped(self, "oldest unfinished pieces, to make room", "key " + oldest.Text());
        ForgetPieces(self, oldest);
    }
    const double held = ksl::GetOr(self, "stringParseBytes", Value(0)).Real();
    std::string& text = HeldTextsOf(self)[mapKey.Text()];
    if (!known) text.clear();
    text += piece.Text();
    const Value count = known ? MapValue(pieces, mapKey) : Value();
    ksl::Call("ds_map_set", pieces, mapKey, (count.IsNumber() ? count.Real() : 0) + 1);
    ksl::Call("ds_map_set", sizes, mapKey, before + pieceBytes);
    const double number = ksl::GetOr(self, "stringParseNumber", Value(0)).Real() + 1;
    ksl::Set(self, "stringParseNumber", number);
    ksl::Call("ds_map_set", order, mapKey, number);
    ksl::Set(self, "stringParseBytes", held + cost);
    if (i != of) return;

    const std::string joined = std::move(text);
    ForgetPieces(self, mapKey);
    Value complete;
    if (!ReadChunkedBody(self, joined, complete)) return;
    ksl::CallScript(&ksl_Script_scrClientJson, complete);
}

// One message's text: the message, or the long message its last chunked piece completes. A
// message that cannot be read is dropped; the connection goes on.
void ReceiveText(CInstance* self, const Value& text)
{
    Value message;
    if (!ParseJson(text, message)) {
        Dropped(self, "not JSON", text.Text());
        return;
    }
    if (!message.IsStruct()) {
        Dropped(self, "not a struct", text.Text());
        return;
    }

    if (message.Has("seq")) {
        const Value seq = message.Get("seq");
        if (seq.IsNumber()) {
            const Value last = ksl::Global("packetSeq");
            if (Value(last.Real() + 1) != seq)
                ksl::Debug("seq difference: client: " + last.Text() + ", server: " + seq.Text());
            ksl::SetGlobal("packetSeq", seq);
        }
    }

    if (!message.Has("Type") || !message.Get("Type").IsString()) {
        Dropped(self, "without \"Type\"", text.Text());
        return;
    }
    if (message.Get("Type") != Value("Chunked")) {
        ksl::CallScript(&ksl_Script_scrClientJson, message);
        return;
    }
    ReceivePiece(self, message);
}

// The connection was closed (by the server, or for a message it may not send, such as a text
// that is not UTF-8): back to the log-in room. In the world the next Ping finds the connection
// gone, tells the player and starts the game over.
void ConnectionClosed() { ksl::Call("room_goto", kLoginRoom); }

// One entry of the receive queue: a message's text, or the mark of the closed connection.
void HandleEntry(CInstance* self, const Value& entry)
{
    if (entry.IsString()) {
        game::Guarded("server message", [&] { ReceiveText(self, entry); });
        return;
    }
    ConnectionClosed();
}

double NowUs()
{
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// When the entry being handled from the receive path began (-1 outside one): the walk over a
// long "Deltas" counts its time against the frame's budget.
double g_entryStartUs = -1;

// Whether the frame's budget lasts, counting the entry under way.
bool BudgetLeft(CInstance* client)
{
    if (!client || g_entryStartUs < 0) return true;
    return ksl::GetOr(client, "receiveSpent", Value(0)).Real() + (NowUs() - g_entryStartUs) < game::kFrameBudgetUs;
}

// The rest of a "Deltas" walk carried into the next frames (its elements, and the index to go on
// at), and whether one is pending.
bool WalkPending(CInstance* client) { return client && ksl::GetOr(client, "receiveWalk", Value()).IsArray(); }

// Handles one entry within the frame's budget, counting its time.
void HandleTimed(CInstance* self, const Value& entry)
{
    const double start = NowUs();
    const double outer = g_entryStartUs;
    g_entryStartUs = start;
    HandleEntry(self, entry);
    g_entryStartUs = outer;
    // The entry may have restarted the game: the connection object is then gone.
    if (!ksl::Call("instance_exists", Value(self)).Bool()) return;
    ksl::Set(self, "receiveSpent", ksl::GetOr(self, "receiveSpent", Value(0)).Real() + (NowUs() - start));
}

Value ReceiveQueue(CInstance* self)
{
    Value queue = ksl::GetOr(self, "receiveQueue", Value());
    if (!queue.IsNumber() || !ksl::Call("ds_exists", queue, 4).Bool()) {  // 4: a queue
        queue = ksl::Call("ds_queue_create");
        ksl::Set(self, "receiveQueue", queue);
        ksl::Set(self, "receiveQueueBytes", 0);
    }
    return queue;
}

// Once a message has restarted the game, the messages after it are left to go with it.
bool RestartPending() { return g_NewRoom == ROOM_CODE_RESTART; }

// Holds the connection while the queue is full (hold true), or lets it go again: held, it hands
// over no more messages, and what the server sends waits in the connection and then at the
// server. The socket held is kept, so that the same one is let go.
void HoldConnection(CInstance* self, bool hold)
{
    const Value held = ksl::GetOr(self, "receiveHeldSocket", Value(-1));
    if (hold) {
        if (held.IsNumber() && held.Real() >= 0) return;
        const Value socket = ksl::Global("clientSocket");
        if (!socket.IsNumber() || socket.Real() < 0) return;
        Network_HoldReceiving(static_cast<int32_t>(socket.Real()), true);
        ksl::Set(self, "receiveHeldSocket", socket);
        return;
    }
    if (!held.IsNumber() || held.Real() < 0) return;
    Network_HoldReceiving(static_cast<int32_t>(held.Real()), false);
    ksl::Set(self, "receiveHeldSocket", -1);
}

// A message (or the closed connection) as it arrives: handled at once while the frame's budget
// lasts and nothing waits before it; otherwise it waits, in order. Nothing is dropped: a full
// queue holds the connection instead.
void Receive(CInstance* self, const Value& entry)
{
    if (RestartPending()) return;
    const Value queue = ReceiveQueue(self);
    const double waiting = ksl::Call("ds_queue_size", queue).Real();
    if (waiting == 0 && !WalkPending(self) && ksl::GetOr(self, "receiveSpent", Value(0)).Real() < game::kFrameBudgetUs) {
        HandleTimed(self, entry);
        return;
    }
    const double bytes = entry.IsString() ? ksl::Call("string_byte_length", entry).Real() : 0;
    const double held = ksl::GetOr(self, "receiveQueueBytes", Value(0)).Real() + bytes;
    ksl::Call("ds_queue_enqueue", queue, entry);
    ksl::Set(self, "receiveQueueBytes", held);
    if (waiting + 1 >= game::kMaxWaitingMessages || held >= game::kMaxWaitingBytes) HoldConnection(self, true);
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
    const int count = game::ArrayLength(entities);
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
    const int count = game::ArrayLength(entities);
    for (int i = 0; i < count; ++i)
        game::Guarded("entity record of \"WorldEntities\"", [&] {
            const Value record = entities.At(i);
            if (!record.IsStruct()) {
                ksl::Call("show_error", "[update]: unknown type for entity: " + record.Text(), false);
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

// One update element of "Deltas", by its "event".
void DeltaElement(const Value& element)
{
    if (!element.IsStruct() || !game::HasMember(element, "event")) {
        ksl::Debug("#########    ERROR!!! RECEIVED AN UNSPECIFIED EVENT    " + element.Text() +
                   "        ##########################");
        return;
    }
    const Value event = element.Get("event");
    if (!event.IsString()) return;
    const game::DeltaEvent* entry = game::FindDeltaEvent(event.Text());
    if (!entry || !entry->run) return;
    // An update without a member it must have (or with one of another kind) is skipped whole.
    game::Guarded("server update \"" + event.Text() + "\"", [&] {
        if (game::ConformUpdate(element)) entry->run(element);
    });
}

// The elements from index from on, in order, while the frame's budget lasts (one at least); the
// index of the first element left (the length when none is).
int WalkDeltas(CInstance* client, const Value& deltas, int from)
{
    int i = from;
    while (i < game::ArrayLength(deltas)) {
        if (i > from && !BudgetLeft(client)) break;
        DeltaElement(deltas.At(i));
        ++i;
    }
    return i;
}

// Keeps the rest of a walk for the next frames, or ends it. A pending restart takes the rest with
// it, as it does the messages after it.
void CarryWalk(CInstance* client, const Value& deltas, int next)
{
    if (!client || !ksl::Call("instance_exists", Value(client)).Bool()) return;
    if (next < game::ArrayLength(deltas) && !RestartPending()) {
        ksl::Set(client, "receiveWalk", deltas);
        ksl::Set(client, "receiveWalkAt", next);
    } else {
        ksl::Set(client, "receiveWalk", Value());
    }
}

// "Deltas": each update element in order, by its "event". A long walk goes on in the next frames
// (the messages after it wait behind it): 100,000 elements walked at once freeze a frame for most
// of a second.
void DeltasMessage(CInstance* client, const Value& message)
{
    Value deltas;
    if (!game::Guarded("server message \"Deltas\"", [&] { deltas = message.Get("deltas"); })) return;
    CarryWalk(client, deltas, WalkDeltas(client, deltas, 0));
}

// Goes on with a carried walk, counting its time; true when no walk is left.
bool ResumeWalk(CInstance* client)
{
    const Value deltas = ksl::GetOr(client, "receiveWalk", Value());
    if (!deltas.IsArray()) return true;
    const double start = NowUs();
    const double outer = g_entryStartUs;
    g_entryStartUs = start;
    const int next = WalkDeltas(client, deltas, ksl::GetOr(client, "receiveWalkAt", Value(0)).Int());
    g_entryStartUs = outer;
    if (!ksl::Call("instance_exists", Value(client)).Bool()) return false;
    ksl::Set(client, "receiveSpent", ksl::GetOr(client, "receiveSpent", Value(0)).Real() + (NowUs() - start));
    CarryWalk(client, deltas, next);
    return !WalkPending(client);
}

}  // namespace

namespace game {

void HandleWaitingMessages(CInstance* client)
{
    ksl::Set(client, "receiveSpent", 0);
    if (!ResumeWalk(client)) return;
    const Value queue = ksl::GetOr(client, "receiveQueue", Value());
    if (!queue.IsNumber() || !ksl::Call("ds_exists", queue, 4).Bool()) return;
    while (!RestartPending() && !WalkPending(client) && ksl::Call("ds_queue_size", queue).Real() > 0 &&
           ksl::GetOr(client, "receiveSpent", Value(0)).Real() < kFrameBudgetUs) {
        const Value entry = ksl::Call("ds_queue_dequeue", queue);
        if (entry.IsString())
            ksl::Set(client, "receiveQueueBytes",
                     std::max(0.0, ksl::GetOr(client, "receiveQueueBytes", Value(0)).Real() -
                                       ksl::Call("string_byte_length", entry).Real()));
        HandleTimed(client, entry);
        if (!ksl::Call("instance_exists", Value(client)).Bool()) return;
    }
    // Drained to half: the connection hands messages over again.
    if (ksl::Call("ds_queue_size", queue).Real() <= kMaxWaitingMessages / 2 &&
        ksl::GetOr(client, "receiveQueueBytes", Value(0)).Real() <= kMaxWaitingBytes / 2)
        HoldConnection(client, false);
}

void ForgetHeldPieces(CInstance* client)
{
    HeldTexts().erase(ksl::GetOr(client, "stringParse", Value(-1)).Real());
}

int WaitingMessages(CInstance* client)
{
    // The rest of a carried walk counts as a message still waiting.
    const int walk = WalkPending(client) ? 1 : 0;
    const Value queue = ksl::GetOr(client, "receiveQueue", Value());
    if (!queue.IsNumber() || !ksl::Call("ds_exists", queue, 4).Bool()) return walk;
    return walk + static_cast<int>(ksl::Call("ds_queue_size", queue).Real());
}

std::string CutText(const std::string& text, int characters)
{
    size_t at = 0;
    for (int n = 0; n < characters && at < text.size(); ++n) {
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    }
    return at >= text.size() ? text : text.substr(0, at);
}

}  // namespace game

// The constructor of "ReqAccount": {Type: "ReqAccount", accountId: the argument, version: the
// client's version}.
KSL_SCRIPT(___struct___19_scrClientNew_ksl_GlobalScript_scrClient)
{
    return ksl::Struct({{"Type", "ReqAccount"}, {"accountId", args[0]}, {"version", game::kClientVersion}});
}

// scrClientNew(): one networking event of the game connection, run with oClient as self.
KSL_SCRIPT(scrClientNew)
{
    const Value event = ksl::Builtin("async_load");
    const Value type = MapValue(event, "type");
    const Value buffer = MapValue(event, "buffer");
    if (type == Value(kNetworkConnectOutcome)) {
        const Value request = ksl::CallScript(&ksl_Script____struct___19_scrClientNew_ksl_GlobalScript_scrClient, ksl::Global("Account"));
        // Sent whether the connection opened or not: a send that fails here, before the local
        // player exists, is silent.
        ksl::CallScript(&ksl_Script_scrSend, request, Value());
    } else if (type == Value(kNetworkData)) {
        if (MapValue(event, "size") == Value(0)) {
            ksl::Debug("size is at size 0");
            return Value();
        }
        // Whatever a message does wrong, the message is dropped and the connection goes on.
        game::Guarded("server message", [&] {
            const Value text = ksl::Call("buffer_read", buffer, kBufferText);
            Receive(self, text.IsString() ? text : Value(""));
        });
    } else if (type == Value(kNetworkClosed)) {
        Receive(self, Value(kNetworkClosed));
    }
    return Value();
}

// scrClientJson(message): runs the case of a complete server message's "Type". A message (or,
// in "World", "WorldEntities" and "Deltas", one element of it) that the server left incomplete or
// filled with values of the wrong kind is reported in the debug output and skipped.
KSL_SCRIPT(scrClientJson)
{
    const Value message = args[0];
    if (!message.IsStruct() || !message.Has("Type")) {
        Dropped(ksl::Value(game::obj::oClient).Instance(), "without \"Type\"", message.Text());
        return Value();
    }
    const Value typeValue = message.Get("Type");
    const std::string type = typeValue.IsString() ? typeValue.Text() : std::string();
    if (ksl::Global("items").IsUndefined() && type != "ResChar") return Value();
    // Every member the cases read is of its kind from here on (game/scripts/Schema.h).
    bool whole = true;
    if (!game::Guarded("server message \"" + type + "\"", [&] { whole = game::ConformMessage(message); }) || !whole) return Value();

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
            ksl::Call("game_restart");
        });
    } else if (type == "ResChar") {
        game::Guarded("server message \"ResChar\"", [&] { game::EnterGame(self, message); });
    } else if (type == "World") {
        WorldMessage(message);
    } else if (type == "WorldEntities") {
        WorldEntitiesMessage(message);
    } else if (type == "Deltas") {
        DeltasMessage(ksl::Value(game::obj::oClient).Instance(), message);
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
