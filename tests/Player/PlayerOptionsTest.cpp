/*
 * Hands argument vectors straight to PlayerOptions::TryParse, without starting a process, and
 * reads back the engine settings, the arguments left for the game and, on refusal, the error text.
 * The program name stays first in the game's list.
 */
#include "Player/PlayerOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Engine::Platform;
using Velmo::Player::PlayerOptions;

namespace {

TEST(PlayerOptions, EngineOptionsAreTakenAndTheRestGoesToTheGameInOrder) {
    PlayerOptions o;
    std::string error;
    // The bare "--" ends option reading and is itself dropped, so the first "--batchmode" sets
    // batchMode and the second reaches the game. The parser does not know -stressRounds, so its 3
    // passes through as an ordinary argument.
    ASSERT_TRUE(PlayerOptions::TryParse({"/bin/velmo-player", "-velmoStressClient", "--persistent-data", "/p", "--batchmode",
                                         "-stressRounds", "3", "--platform", "webgl", "--packaged-data", "/k",
                                         "--frames", "10", "--seconds", "2.5", "--", "--batchmode"},
                                        o, error))
        << error;
    EXPECT_EQ(o.persistentDataFolder, "/p");
    EXPECT_EQ(o.packagedDataPath, "/k");
    EXPECT_EQ(o.platform, Platform::WebPlayer);
    EXPECT_TRUE(o.batchMode);
    EXPECT_EQ(o.frameLimit, 10);
    // 2.5 has an exact binary form, so comparing for equality is sound here.
    EXPECT_EQ(o.secondsLimit, 2.5);
    EXPECT_EQ(o.gameArgs, (std::vector<std::string>{"/bin/velmo-player", "-velmoStressClient", "-stressRounds", "3",
                                                    "--batchmode"}));
}

TEST(PlayerOptions, HelpAndTheCaFileAreTaken) {
    PlayerOptions o;
    std::string error;
    // Asking for help does not end the parse: the "--" after -h still takes effect, and the later
    // "--help" goes to the game.
    ASSERT_TRUE(PlayerOptions::TryParse({"p", "--ca-file", "/k/ca.pem", "-h", "--", "--help"}, o, error)) << error;
    EXPECT_TRUE(o.help);
    EXPECT_EQ(o.caFile, "/k/ca.pem");
    EXPECT_EQ(o.gameArgs, (std::vector<std::string>{"p", "--help"}));
    ASSERT_TRUE(PlayerOptions::TryParse({"p", "--help"}, o, error));
    EXPECT_TRUE(o.help);
}

TEST(PlayerOptions, DefaultsWithoutOptions) {
    PlayerOptions o;
    std::string error;
    ASSERT_TRUE(PlayerOptions::TryParse({"velmo-player"}, o, error));
    EXPECT_EQ(o.platform, Platform::Android);
    EXPECT_FALSE(o.batchMode);
    // An absent limit is an empty optional and not zero; "--frames 0" is refused as a value.
    EXPECT_FALSE(o.frameLimit.has_value());
    EXPECT_FALSE(o.secondsLimit.has_value());
    EXPECT_FALSE(o.help);
    EXPECT_EQ(o.caFile, "");
    EXPECT_EQ(o.gameArgs, std::vector<std::string>{"velmo-player"});
}

TEST(PlayerOptions, BadValuesAreRefusedWithAReason) {
    struct Case {
        std::vector<std::string> argv;
        const char* errorContains;
    };
    // A number must fill the whole argument, so "12x" fails despite its valid start. "nan" needs
    // refusing in its own right, because a test such as value <= 0 is false for it. An empty path
    // is refused like a missing one.
    const Case cases[] = {
        {{"p", "--platform", "ios"}, "unknown platform 'ios'"},
        {{"p", "--platform", "linux", "--frames"}, "--frames needs a value"},
        {{"p", "--frames", "0"}, "positive whole number"},
        {{"p", "--frames", "12x"}, "positive whole number"},
        {{"p", "--seconds", "-1"}, "positive number"},
        {{"p", "--seconds", "nan"}, "positive number"},
        {{"p", "--persistent-data", ""}, "needs a folder"},
        {{"p", "--ca-file", ""}, "--ca-file needs a file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argv.back());
        PlayerOptions o;
        std::string error;
        EXPECT_FALSE(PlayerOptions::TryParse(c.argv, o, error));
        EXPECT_NE(error.find(c.errorContains), std::string::npos) << error;
    }
}

}  // namespace
