// The client program on the generated data file: headless start-up reaches the log-in room and
// ends cleanly; its configuration point takes overrides from a file and refuses bad ones
// without stopping the game.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "GameTestSupport.h"
#include "game/Support/GameConfig.h"
#include "tests/support/ChildProcess.h"

namespace {

// Each test gets its own temporary directory, which holds the configuration files it writes and
// serves as the data and configuration home of the client it starts. Two tests run the client as a
// child process and judge it by exit code and output; the third calls the configuration functions
// inside the test process.
class ClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The skip returns before a directory is made, and TearDown still runs after it, hence the
        // check for an empty dir there.
        if (gametest::BuildDir().empty()) GTEST_SKIP() << "ZK_RUNNER is not set";
        dir = MakeTempDir("zk_game_client_");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override
    {
        // Overrides loaded in this process outlive the test body, even when an ASSERT leaves it
        // early, so they are dropped here before the next test reads the defaults.
        game::ResetConfig();
        if (!dir.empty()) RemoveTree(dir);
    }
    std::vector<std::string> Env(const std::string& config = "") const
    {
        std::vector<std::string> env = {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "XDG_DATA_HOME=" + dir,
                                        "XDG_CONFIG_HOME=" + dir};
        // With no path given the variable is not set by this list at all, rather than set to an
        // empty text.
        if (!config.empty()) env.push_back("ZK_GAME_CONFIG=" + config);
        return env;
    }
    std::string Write(const std::string& name, const std::string& text) const
    {
        const std::string path = dir + "/" + name;
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is handed to a reader.
        std::ofstream(path) << text;
        return path;
    }
    std::string dir;
};

TEST_F(ClientTest, HeadlessStartUpReachesTheLogInRoomAndExitsZero)
{
    ChildResult r = RunChild(gametest::ClientPath(), {"-game", gametest::GameDataPath(), "-headless"}, Env());
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // Both streams are joined so the checks hold whichever one the client prints to.
    const std::string all = r.out + r.err;
    // The camera's room start in room 1 (shown whole) names it once.
    EXPECT_NE(all.find("Is the fullscreen room"), std::string::npos) << all;
    EXPECT_EQ(all.find("COMPILATION ERROR"), std::string::npos) << all;
}

TEST_F(ClientTest, ABadConfigurationFileIsReportedAndTheGameStillStarts)
{
    // The key is known and the JSON well formed, so only the value's type can be refused.
    const std::string config = Write("bad.json", R"({"webPort": "eighty"})");
    ChildResult r = RunChild(gametest::ClientPath(), {"-game", gametest::GameDataPath(), "-headless"}, Env(config));
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("setting \"webPort\" must be a whole number"), std::string::npos) << r.err;
}

TEST_F(ClientTest, ConfigurationFileOverridesTheManifestDefaults)
{
    EXPECT_EQ(game::ConfigNumber("webPort"), 2082);
    EXPECT_FALSE(game::ConfigText("webHost").empty());
    std::string error;
    ASSERT_TRUE(game::LoadConfigFile(Write("ok.json", R"({"webHost": "127.0.0.1", "webPort": 43210, "gameHost": "127.0.0.1"})"), error))
        << error;
    EXPECT_EQ(game::ConfigText("webHost"), "127.0.0.1");
    EXPECT_EQ(game::ConfigText("gameHost"), "127.0.0.1");
    EXPECT_EQ(game::ConfigNumber("webPort"), 43210);
    // The port goes from 43210 back to 2082, so a reset undoes a loaded file.
    game::ResetConfig();
    EXPECT_EQ(game::ConfigNumber("webPort"), 2082);

    struct Case {
        const char* name;
        const char* text;
        const char* message;
    } cases[] = {
        {"unknown_key", R"({"webHots": "127.0.0.1"})", "unknown setting \"webHots\""},
        {"text_for_a_port", R"({"webPort": "80"})", "must be a whole number"},
        {"port_out_of_range", R"({"webPort": 70000})", "must be a whole number from 0 to 65535"},
        {"number_for_a_host", R"({"webHost": 127})", "must be a text"},
        {"not_an_object", R"(["webHost"])", "must be a JSON object"},
        {"not_json", "{webHost", "not readable JSON"},
    };
    // Each message is matched as a fragment: 70000 is a whole number but above 65535, so its case
    // expects the range in the text too.
    for (const Case& c : cases) {
        std::string message;
        EXPECT_FALSE(game::LoadConfigFile(Write(std::string(c.name) + ".json", c.text), message)) << c.name;
        EXPECT_NE(message.find(c.message), std::string::npos) << c.name << ": " << message;
    }
    EXPECT_FALSE(game::LoadConfigFile(dir + "/missing.json", error));
}

}  // namespace
