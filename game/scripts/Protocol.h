// Pieces of the game protocol shared by the connection object and its scripts.
#pragma once

#include <string>

#include "game/Support/Ksl.h"

namespace game {

// The web API address of a path: plain HTTP on the configured port (2082 by default) in the
// "Development" configuration, HTTPS otherwise (port 443 unless "webTlsPort" names another).
std::string WebApiAddress(const std::string& configuration, const std::string& path);

// Keeps a web API request id with its path on the connection object, so that its answer is
// known as its own. Ids below 0 (refused requests) are not kept.
void RememberWebRequest(const ksl::Value& id, const ksl::Value& path);

// The path a kept request id was sent to, removed from the table; undefined for an id that is
// not kept.
ksl::Value TakeWebRequest(CInstance* client, const ksl::Value& id);

// Leaves the game connection after it failed: the player is told why, the socket is closed and
// forgotten, the Ping stops, and the client goes back to the log-in room.
void AbandonGameConnection(CInstance* client, const char* why);

// A server message, joined from its pieces or not, is at most this long (the network layer
// refuses larger packets); pieces joined past it are dropped.
constexpr double kMaxServerMessageBytes = 16.0 * 1024 * 1024;
// Pieces of a message whose next piece has not come for this long are dropped.
constexpr double kPieceTimeoutMs = 30000;
// Drops the pieces of messages whose pieces stopped coming (run with each message and each Ping).
void DropStalePieces(CInstance* client);

}  // namespace game
