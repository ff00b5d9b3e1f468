// The client program itself on the game's data file against the stand-in: it reaches the log-in
// screen, whose status panel asks the web service and prints the answer it got.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "GameTestSupport.h"
#include "ProtocolFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PeerProcess.h"

namespace {

TEST(ClientLogInScreen, TheStatusPanelAsksTheConfiguredServiceAndGetsItsCount)
{
    if (gametest::BuildDir().empty()) GTEST_SKIP() << "ZK_RUNNER is not set";
    gametest::Standin& standin = gametest::Standin::Get();
    ASSERT_TRUE(standin.Ready());
    const std::string dir = MakeTempDir("zk_game_client_login_");
    ASSERT_FALSE(dir.empty());
    const std::string config = dir + "/config.json";
    std::ofstream(config) << "{\"configuration\": \"Development\", \"webHost\": \"127.0.0.1\", \"webPort\": " << standin.WebPort()
                          << ", \"gameHost\": \"127.0.0.1\"}";
    ASSERT_TRUE(standin.Control(
        "answer", R"({"path":"/online","status":200,"body":"{\"Type\":\"online\",\"online\":12,\"version\":\"4.1.5\"}"})"));

    PeerProcess client;
    // Three parameters: the developer launcher of the start room starts no second client.
    ASSERT_TRUE(client.Start(gametest::ClientPath(), {"-game", gametest::GameDataPath(), "-noerrors"},
                             {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "XDG_DATA_HOME=" + dir,
                              "XDG_CONFIG_HOME=" + dir, "ZK_GAME_CONFIG=" + config}));
    std::string rest;
    ASSERT_TRUE(client.WaitLine("http response: ", rest, 30000)) << "the panel's answer never arrived";
    EXPECT_NE(rest.find("\"online\":12"), std::string::npos) << rest;
    client.Stop(15);
    RemoveTree(dir);
}

}  // namespace
