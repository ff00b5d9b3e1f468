// oClient: the connection object. It sets up the protocol's globals, goes from the log-in room
// to the character list and opens the WebSocket connection to the game server once the web
// log-in has succeeded, sends a Ping every second, hands networking events to the receive path
// and handles the web API's answers.
#include <string>

#include "Files/Code/Code_Error.h"
#include "game/GameAssets.h"
#include "game/Support/GameConfig.h"
#include "game/Support/Ksl.h"
#include "game/scripts/Dispatch.h"
#include "game/scripts/Protocol.h"

using ksl::Value;

KSL_DECLARE_SCRIPT(scrSend);
KSL_DECLARE_SCRIPT(scrClientNew);
KSL_DECLARE_SCRIPT(get_ms_now);
KSL_DECLARE_SCRIPT(timeToString);
KSL_DECLARE_SCRIPT(connect_ksl_Object_oClient_Create_0);
KSL_DECLARE_SCRIPT(gotoGameroom_ksl_Object_oClient_Create_0);

namespace {

constexpr int kLoginRoom = 1;
constexpr int kCharacterListRoom = 26;
constexpr int kSocketWebSocket = 6;     // a WebSocket client socket without TLS
constexpr int kConfigConnectTimeout = 0;
constexpr int kConnectTimeoutMs = 4000;

void Notice(const std::string& text) { ksl::Call("show_message_async", text); }

Value MapValue(const Value& map, const char* key) { return ksl::Call("ds_map_find_value", map, key); }

bool DsMapExists(const Value& map)
{
    return map.IsNumber() && ksl::Call("ds_exists", map, 1).Bool();  // 1: a map
}

}  // namespace

namespace game {

std::string WebApiAddress(const std::string& configuration, const std::string& path)
{
    const std::string host = ConfigText("webHost");
    if (configuration == "Development") return "http://" + host + ":" + std::to_string(ConfigNumber("webPort")) + path;
    // Any other configuration speaks HTTPS (the certificate verified), on its default port
    // unless the configuration file names another.
    const int tlsPort = ConfigNumber("webTlsPort");
    return "https://" + host + (tlsPort == 443 || tlsPort == 0 ? std::string() : ":" + std::to_string(tlsPort)) + path;
}

}  // namespace game

// gotoGameroom(): from the log-in room to the character list and the game connection, when the
// log-in answer gave an account with characters.
KSL_SCRIPT(gotoGameroom_ksl_Object_oClient_Create_0)
{
    const Value account = ksl::Global("Account");
    ksl::Debug(account.Text());
    if (account.Length() > 0 && ksl::Builtin("room") == Value(kLoginRoom)) {
        ksl::Call("room_goto", kCharacterListRoom);
        ksl::CallMethod(ksl::Get(self, "connect"));
    }
    return Value();
}

// connect(): opens the WebSocket to the game server without waiting; the outcome comes as a
// networking event. The first Ping leaves one second later.
KSL_SCRIPT(connect_ksl_Object_oClient_Create_0)
{
    ksl::SetGlobal("clientSocket", ksl::Call("network_create_socket", kSocketWebSocket));
    ksl::Call("network_set_config", kConfigConnectTimeout, kConnectTimeoutMs);
    const Value status = ksl::Call("network_connect_raw_async", ksl::Global("clientSocket"),
                                   game::ConfigText("gameHost"), ksl::Global("LOBBY_PORT"));
    ksl::Set(self, "status", status);
    if (status.Real() < 0) {
        // The connection object goes; its Clean Up destroys the socket.
        ksl::Debug("Could Not Connect:" + status.Text());
        ksl::Call("instance_destroy", Value(self));
        return Value();
    }
    ksl::SetBuiltin("alarm", ksl::Global("room_speed"), 0);
    return Value();
}

KSL_EVENT(oClient, Create, 0)
{
    ksl::SetGlobal("playerIns", ksl::kNoone);
    ksl::SetGlobal("clientSocket", -1);
    ksl::SetGlobal("Ping", 0);
    ksl::SetGlobal("Account", false);
    ksl::SetGlobal("packetSeq", -1);
    ksl::SetGlobal("items", Value());
    ksl::SetGlobal("spells", Value());
    ksl::Set(self, "stringParse", ksl::Call("ds_map_create"));
    ksl::Set(self, "gotoGameroom", ksl::Method(&ksl_Script_gotoGameroom_ksl_Object_oClient_Create_0, self));
    ksl::Set(self, "connect", ksl::Method(&ksl_Script_connect_ksl_Object_oClient_Create_0, self));
}

// The constructor of the Ping request: {Type: "Ping", Time: the argument}.
KSL_SCRIPT(___struct___276_ksl_Object_oClient_Alarm_0) { return ksl::Struct({{"Type", "Ping"}, {"Time", args[0]}}); }

// The Ping: {Type: "Ping", Time: current_time}, every second while the instance lives.
KSL_EVENT(oClient, Alarm, 0)
{
    const Value request = ksl::CallScript(&ksl_Script____struct___276_ksl_Object_oClient_Alarm_0, ksl::Builtin("current_time"));
    ksl::CallScript(&ksl_Script_scrSend, request, Value());
    ksl::SetBuiltin("alarm", ksl::Global("room_speed"), 0);
}

// Each frame begins with the server messages that waited for it (in arrival order, within the
// frame's budget).
KSL_EVENT(oClient, Step, 1)
{
    game::Guarded("waiting server messages", [&] { game::HandleWaitingMessages(self); });
}

// Every networking event and web answer is handled inside one guard: a fault of any handler is
// reported and its message dropped, never the end of the game.
KSL_EVENT(oClient, Other, 68)
{
    game::Guarded("networking event", [&] { ksl::CallScript(&ksl_Script_scrClientNew); });
}

// The web API's answers: every answer of the game, judged by the HTTP status, then by the body's
// "Type".
namespace {

// The members of an answer that its case reads, each of the kind its use needs; false (and a
// debug line) when one is missing or of another kind: reading a missing member, or taking the
// time from a text, would end the game.
bool AnswerHas(const Value& answer, std::initializer_list<std::pair<const char*, bool (*)(const Value&)>> members)
{
    for (const auto& [name, ok] : members)
        if (!answer.Has(name) || !ok(answer.Get(name))) {
            ksl::Debug(std::string("Skipped web answer \"") + answer.Get("Type").Text() + "\": member " + name +
                       " missing or of the wrong kind");
            return false;
        }
    return true;
}

bool IsNumber(const Value& v) { return v.IsNumber(); }
bool IsPresent(const Value& v) { return !v.IsUndefined(); }

void WebAnswer(CInstance* self);

}  // namespace

// The constructor of the default answer record: {Type: the argument}.
KSL_SCRIPT(___struct___277_ksl_Object_oClient_Other_62) { return ksl::Struct({{"Type", args[0]}}); }

KSL_EVENT(oClient, Other, 62)
{
    game::Guarded("web answer", [&] { WebAnswer(self); });
}

namespace {

void WebAnswer(CInstance* self)
{
    // The log-in button waits, deactivated, for an answer; any answer brings it back.
    ksl::Call("instance_activate_object", game::obj::btnLogin);
    const Value event = ksl::Builtin("async_load");
    // A transfer still under way ("status" 1, no HTTP status yet) is no answer.
    const Value status = MapValue(event, "status");
    if (status.IsNumber() && status.Real() > 0) return;
    const Value id = MapValue(event, "id");
    bool statusPoll = false;
    if (id.IsNumber())
        ksl::With(Value(game::obj::objOnline), [&](CInstance* online) {
            if (ksl::GetOr(online, "http", Value()) == id) statusPoll = true;
        });

    const Value httpStatus = MapValue(event, "http_status");
    ksl::Debug("status_code: " + httpStatus.Text());
    Value body = MapValue(event, "result");
    // The engine hands over an empty text when no answer came at all (no HTTP status): that is
    // an answer without a body.
    if (body == Value("") && status.IsNumber() && status.Real() < 0 && !(httpStatus.IsNumber() && httpStatus.Real() > 0))
        body = Value();

    Value answer = ksl::CallScript(&ksl_Script____struct___277_ksl_Object_oClient_Other_62, Value());
    if (!body.IsUndefined()) {
        ksl::Debug("http response: " + body.Text());
        try {
            Value parsed = ksl::Call("json_parse", body);
            // Only an object with a text "Type" names an answer.
            if (parsed.IsStruct() && parsed.Has("Type")) answer = parsed;
        } catch (const ZKKSLException& e) {
            ksl::Debug("Failed to parse json: " + Value::Copy(e.m_value).Text());
        }
    } else if ((status.IsNumber() && status.Real() <= 0) || httpStatus.IsUndefined()) {
        // A status poll without an answer only leaves the panel at "Offline": going to the log-in
        // room again would make a new panel that polls at once, a notice loop while offline.
        if (statusPoll) return;
        Notice("[System Message]\nNo response from server. Please make sure you are connected to the internet and have no "
               "firewall rules that prevent connection to the server");
        ksl::Call("network_destroy", ksl::Global("clientSocket"));
        ksl::Call("room_goto", kLoginRoom);
        return;
    }

    const Value typeValue = answer.Get("Type");
    const std::string type = typeValue.IsString() ? typeValue.Text() : std::string();
    const double code = httpStatus.IsNumber() ? httpStatus.Real() : -1;
    auto is = [&](double c) { return httpStatus.IsNumber() && Value(code) == Value(c); };

    if (is(200)) {
        if (type == "online") {
            // An answer without its count or version leaves the panel as it was (reading the missing
            // member would end the game); the values themselves are stored as they come.
            if (!answer.Has("online") || !answer.Has("version")) {
                ksl::Debug("Skipped web answer \"online\": online or version missing");
                return;
            }
            ksl::With(Value(game::obj::objOnline), [&](CInstance* online) {
                ksl::Set(online, "onlines", answer.Get("online"));
                ksl::Set(online, "newVersion", answer.Get("version"));
            });
        } else if (type == "CharacterBanned") {
            if (!AnswerHas(answer, {{"time", IsNumber}, {"reason", IsPresent}})) return;  // a reason of any kind is shown as text
            const Value now = ksl::CallScript(&ksl_Script_get_ms_now);
            const Value time = answer.Get("time");
            const Value reason = answer.Get("reason");
            const Value left = ksl::CallScript(&ksl_Script_timeToString, Value(time.Real() - now.Real()), Value());
            Notice("[System Message]\n\nYour character is banned.\nReason: " + reason.Text() + "\n" + "Time Left: " + left.Text());
            ksl::Call("room_goto", kLoginRoom);
        } else if (type == "WrongVersion") {
            Notice("[System Message]\n\nYour client version is too old.\nPlease update it.\n\nIf you keep seeing this warning, "
                   "contact administration via email:\n " +
                   game::ConfigText("supportEmail") + "\nFurther more, feel free to open a support ticket in our discord:\n" +
                   game::ConfigText("discordUrl"));
        } else if (type == "GotAccount") {
            // Stored as they come: an account that is no list of rows fails gotoGameroom's test.
            if (!AnswerHas(answer, {{"accountId", IsPresent}, {"lobbyPort", IsPresent}})) return;
            ksl::SetGlobal("Account", answer.Get("accountId"));
            ksl::SetGlobal("LOBBY_PORT", answer.Get("lobbyPort"));
            ksl::CallMethod(ksl::Get(self, "gotoGameroom"));
        } else if (type == "PasswordReset") {
            Notice("[System Message]\nIf your email was correct, please check your email for the new password");
        } else if (type == "PasswordUpdated") {
            Notice("[System Message]\nPassword update successful. Please use the new password for now on");
        } else if (type == "CreationCharacterSuccess") {
            Notice("[System Message]\nCharacter created successfully.");
            ksl::Call("game_restart");
        } else if (type == "CreationSuccess") {
            Notice("[System Message]\nAccount created successfully.\n\nBy creating an account you automatically ACCEPT our "
                   "TERMS AND USE \nand our PRIVACY POLICY.\n\nPlease verify your email before you can play");
            ksl::Call("game_restart");
        }
    } else if (is(400)) {
        if (type == "MissingBody") Notice("[System Message]\nPlease fill in all fields");
    } else if (is(401)) {
        if (type == "NotVerified")
            Notice("[System Message]\nPlease verify your email by clicking the link inside the email that was sent to you at "
                   "the time of registration.\nCheck SPAM folder.");
        else if (type == "WrongCredential")
            Notice("[System Message]\nUsername / Password is incorrect");
    } else if (is(402)) {
        if (type == "WrongRegUsrName")
            Notice("[System Message]\n\nYour character name must meet the following:\n-Minimum 1 capital letter.\n-No "
                   "symbols, numbers or spaces.\n-Minimum 3 characters.\n-Maximum 10 characters.\n\nIf everything seems "
                   "fine and you keep seeing this message, try clicking 'OK' onto the pop-up window.");
    } else if (is(403)) {
        if (type == "WrongRegUsrEmail")
            Notice("[System Message]\n\nYour email must meet the following:\n-No spaces.\nNo symbols.\n\nIf your email "
                   "seems to be correct, try clicking button 'OK' onto the pop-up window.");
    } else if (is(409)) {
        if (type == "UsernameExists")
            Notice("[System Message]\nUsername already exists. Please pick another name");
        else if (type == "EmailExists")
            Notice("[System Message]\nEmail already exists. Maybe you want to login instead?");
    } else if (is(500)) {
        Notice("[System Message]\nInternal error from server occured");
    } else if (is(502)) {
        Notice("[System Message]\nThe server is undergoing maintenance. Please check back in 5 mins");
    } else if (is(504)) {
        Notice("[System Message]\nCould not reach the server. Please make sure you are connected to the internet");
    } else {
        Notice("[System Message]\nUnspecified error code (" + httpStatus.Text() + ") has occured");
    }
}

}  // namespace

KSL_EVENT(oClient, Other, 3) { ksl::Call("network_destroy", ksl::Global("clientSocket")); }

KSL_EVENT(oClient, CleanUp, 0)
{
    ksl::Call("network_destroy", ksl::Global("clientSocket"));
    game::ForgetHeldPieces(self);
    for (const char* name : {"stringParse", "stringParseOrder", "stringParseSizes"}) {
        const Value map = ksl::GetOr(self, name, Value());
        if (DsMapExists(map)) ksl::Call("ds_map_destroy", map);
    }
    const Value queue = ksl::GetOr(self, "receiveQueue", Value());
    if (queue.IsNumber() && ksl::Call("ds_exists", queue, 4).Bool()) ksl::Call("ds_queue_destroy", queue);
}
