// The package the player boots from, as the package_data step lays it out.
#include "Engine/Code/CodeRuntime.h"
#include "Engine/Util/Crypto.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Strings at namespace scope are initialised in order of definition within a file, so Package must
// stay above Baseline, which is built from it.
const std::string Package = VELMO_PACKAGE_DIR;
const std::string Baseline = Package + "/HotUpdateBaseline/android";

// A file that cannot be opened records a failure with its path but does not stop the test, and the
// caller goes on with an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

TEST(PackageLayout, BaselineModuleIsTheBuiltOneAndItsIdentityHoldsItsDigest) {
    const std::string packaged = ReadFile(Baseline + "/Velmo.HotUpdate.dll");
    // Two unreadable files would compare equal here, but ReadFile has already failed the test by
    // then.
    EXPECT_EQ(packaged, ReadFile(VELMO_HOTUPDATE_MODULE));
    const nlohmann::json identity = nlohmann::json::parse(ReadFile(Baseline + "/archive.json"));
    // The digest is taken from the packaged bytes, so an identity file left from an earlier build
    // fails even when the module itself is current.
    EXPECT_EQ(identity.at("dllSha256").get<std::string>(), Engine::Crypto::Sha256Hex(packaged));
}

TEST(PackageLayout, EveryListedAotMetadataFileLoads) {
    std::istringstream list(ReadFile(Baseline + "/aot-list.txt"));
    std::vector<std::string> names;
    for (std::string line; std::getline(list, line);)
        if (!line.empty()) names.push_back(line);
    // An empty list would let the loop below pass without loading anything.
    ASSERT_FALSE(names.empty());
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Engine::CodeRuntime::LoadSupplementaryMetadata(ReadFile(Baseline + "/AOT/" + name),
                                                                  Engine::MetadataMatch::Lenient),
                  Engine::AotMetadataError::Ok);
    }
}

TEST(PackageLayout, ClientConfigurationAndChannelAreInPlace) {
    const nlohmann::json config = nlohmann::json::parse(ReadFile(Package + "/client.config.json"));
    EXPECT_TRUE(config.is_object());
    // Loopback hosts count as not configured: the package boots on its built-in defaults.
    EXPECT_EQ(config.at("lanApiHost"), "127.0.0.1");
    // ReadFile trims nothing, so the line break is part of the expected content.
    EXPECT_EQ(ReadFile(Package + "/build_channel.txt"), "official\n");
}
