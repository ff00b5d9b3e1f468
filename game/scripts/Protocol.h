// Pieces of the game protocol shared by the connection object and its scripts.
#pragma once

#include <string>

#include "game/Support/Ksl.h"

namespace game {

// The web API address of a path: plain HTTP on the configured port (2082 by default) in the
// "Development" configuration, HTTPS otherwise (port 443 unless "webTlsPort" names another).
std::string WebApiAddress(const std::string& configuration, const std::string& path);

// A server message, joined from its pieces or not, is at most this long (the network layer
// refuses larger packets); pieces joined past it are dropped.
constexpr double kMaxServerMessageBytes = 16.0 * 1024 * 1024;
// The pieces of unfinished long messages are held within kMaxHeldPieceBytes, each piece counted
// with its text and kPieceCostBytes and each message with kKeyCostBytes more (what holding them
// costs besides the text). A piece that would pass the bound makes room: the unfinished messages
// whose last piece came longest ago are dropped first (one line), never the piece's own. A pause,
// however long, drops nothing.
constexpr double kMaxHeldPieceBytes = 32.0 * 1024 * 1024;
constexpr double kPieceCostBytes = 64;
constexpr double kKeyCostBytes = 256;
// Forgets the text of every unfinished long message the connection object holds (its Clean Up).
void ForgetHeldPieces(CInstance* client);

// The receive queue. Server messages are handled in arrival order for at most kFrameBudgetUs of
// each frame (one at least); the rest wait, in order, for the next frames. Once
// kMaxWaitingMessages messages or kMaxWaitingBytes wait, the connection is held: it hands over no
// more until the queue has drained to half of both, and what the server sends meanwhile waits in
// the connection and then at the server. Nothing is dropped; what arrived in the frame that
// filled the queue still joins it. A "Deltas" message whose walk outlasts the budget goes on in
// the next frames, the messages after it waiting behind it.
constexpr double kFrameBudgetUs = 6000;
constexpr int kMaxWaitingMessages = 10000;
constexpr double kMaxWaitingBytes = 64.0 * 1024 * 1024;
// Starts the frame's budget and handles what waits from earlier frames (oClient's Begin Step).
void HandleWaitingMessages(CInstance* client);
// The number of messages waiting (0 when there is no queue).
int WaitingMessages(CInstance* client);

// The bounds of the chat, from what drawing it costs (measured: about 40 microseconds for each
// line of the chat log and each speech bubble, and 63 nanoseconds for each character they draw),
// so that the most they may hold is drawn within half a second a frame. A chat text keeps its
// first kMaxChatCharacters characters (where its characters cost as much as the line itself): a
// line of megabytes, drawn in every frame, freezes frames for seconds. At most kMaxChatLines lines
// wait in the chat log for the panel (the HUD drops one a frame, so a stream of lines would grow it
// without bound) and at most kMaxChatBubbles speech bubbles stand at once (the oldest gives way):
// kMaxChatLines lines and as many bubbles of kMaxChatCharacters characters draw in half a second.
constexpr int kMaxChatCharacters = 635;
constexpr int kMaxChatLines = 3125;
constexpr int kMaxChatBubbles = 3125;
// A text cut to at most n characters (whole UTF-8 sequences).
std::string CutText(const std::string& text, int characters);

}  // namespace game
