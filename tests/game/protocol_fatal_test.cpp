// Server messages that end the game with its runtime error (text that is not JSON, a damaged
// Base64 or zlib body, pieces out of order, a message without "Type"): each is run in a child
// process of this test program, which plays the game against the stand-in until the error ends
// it. The child must end by the error, with the error's text: never by a crash or a hang.
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "Files/Run/Run_Main.h"
#include "ProtocolFixture.h"
#include "tests/support/ChildProcess.h"

namespace {

class ProtocolChild : public gametest::ProtocolTest {};

// The child: logs in, then runs frames until the game ends. The error's exit never returns here.
TEST_F(ProtocolChild, PlaysUntilTheGameEnds)
{
    if (!std::getenv("ZK_PROTOCOL_CHILD")) GTEST_SKIP() << "runs as a child of FatalServerMessages";
    StartGame();
    LogIn(false);
    RunUntil([] { return false; }, 30000);
    std::printf("child: the game did not end\n");
    FAIL();
}

std::string SelfPath()
{
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

class FatalServerMessages : public gametest::ProtocolTest {};

TEST_F(FatalServerMessages, EndTheGameWithTheRuntimeError)
{
    const std::string probe = "{\"Type\":\"CharacterBanned\",\"reason\":\"probe text long enough for pieces\",\"time\":0}";
    struct Case {
        const char* name;
        std::string push;
        const char* error;  // a part of the error text
    } cases[] = {
        {"not_json", R"({"raw":["{not json"]})", "JSON parse error"},
        {"uncompressed_pieces_not_json", R"({"raw":["{\"Type\":\"Chunked\",\"key\":\"k\",\"subStr\":\"0{oops\",\"i\":1,\"of\":1}"]})",
         "JSON parse error"},
        {"flag_without_json", R"({"raw":["{\"Type\":\"Chunked\",\"key\":\"k\",\"subStr\":\"0\",\"i\":1,\"of\":1}"]})",
         "JSON parse error"},
        {"damaged_zlib", "{\"message\":" + probe + ",\"chunked\":true,\"damage\":\"zlib\"}", "Illegal Buffer Index"},
        {"damaged_base64", "{\"message\":" + probe + ",\"chunked\":true,\"damage\":\"base64\"}", "Illegal Buffer Index"},
        {"pieces_out_of_order", "{\"message\":" + probe + ",\"chunked\":true,\"compressed\":false,\"pieceSize\":30,\"order\":[1,3,2]}",
         "JSON parse error"},
        {"no_type", R"({"raw":["{\"seq\":0}"]})", "ERROR!!! :: "},
        {"piece_without_key", R"({"raw":["{\"Type\":\"Chunked\",\"subStr\":\"0{}\",\"i\":1,\"of\":1}"]})", "ERROR!!! :: "},
    };
    const std::string self = SelfPath();
    ASSERT_FALSE(self.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(standin.Control("onaccount", c.push));
        const ChildResult r = RunChild(
            self, {"--gtest_filter=ProtocolChild.PlaysUntilTheGameEnds"},
            {"ZK_PROTOCOL_CHILD=1", "ZK_STANDIN_PORTS=" + std::to_string(standin.WebPort()) + "," + std::to_string(standin.GamePort())},
            90000);
        const std::string all = r.out + r.err;
        EXPECT_FALSE(r.timedOut) << all;
        EXPECT_EQ(r.signal, 0) << all;
        EXPECT_EQ(r.exitCode, 1) << all;
        EXPECT_NE(all.find("ERROR!!! :: "), std::string::npos) << all;
        EXPECT_NE(all.find(c.error), std::string::npos) << all;
        EXPECT_EQ(all.find("the game did not end"), std::string::npos) << all;
    }
}

}  // namespace
