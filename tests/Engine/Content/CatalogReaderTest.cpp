/*
 * Passes catalog JSON straight to the reader as strings, with no files or server, and checks the
 * locator that comes back. The catalog's source address matters as much as its text, because
 * relative ids are resolved against it and the ids it may name depend on it. Valid input gives a
 * locator whose locations link to their bundles; bad input gives null and a message.
 */
#include "Engine/Content/Internal/CatalogReader.h"

#include <gtest/gtest.h>

#include <string>

using Engine::ContentKey;
using Engine::ResourceLocation;
using Engine::Internal::ReadCatalog;
using Engine::Internal::ResolveRelativeId;

namespace {

// Valid hex of the right length, in upper case on purpose: the reader is expected to return it in
// lower case.
const std::string Hash(64, 'A');

// Each argument is a comma-separated run of JSON objects without the brackets. An empty string
// gives an empty array.
std::string Catalog(const std::string& bundles, const std::string& entries) {
    return R"({"bundles":[)" + bundles + R"(],"entries":[)" + entries + "]}";
}

}  // namespace

TEST(CatalogReader, RelativeIdsJoinTheCatalogFolder) {
    struct Case {
        const char* id;
        const char* source;
        const char* expected;
    } cases[] = {
        {"Android/a.bundle", "http://h/cdn/5/aa/catalog_7.json?v=3#x", "http://h/cdn/5/aa/Android/a.bundle"},
        {"a.bundle", "/pkg/aa/catalog.json", "/pkg/aa/a.bundle"},
        {"https://cdn/x.bundle", "http://h/aa/catalog.json", "https://cdn/x.bundle"},
        {"/abs/x.bundle", "http://h/aa/catalog.json", "/abs/x.bundle"},
        {"x.bundle", "catalog.json", "x.bundle"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(ResolveRelativeId(c.id, c.source), c.expected);
    }
}

TEST(CatalogReader, ReadsKeysLocationsAndBundles) {
    // The lobby bundle gives a size and hash and a relative id; the tables bundle omits both and
    // has an absolute id. "Lobby" is a key of two entries, and the first entry also has a numeric
    // key.
    std::string json = Catalog(
        R"({"name":"lobby","id":"Android/lobby.bundle","size":42,"hash":")" + Hash + R"("},
           {"name":"tables","id":"https://other/t.bundle"})",
        R"({"keys":["Lobby",5071],"type":"Scene","id":"Lobby","dependencies":["lobby"]},
           {"keys":["NetHashes","Lobby"],"type":"TextAsset","id":"NetHashes","dependencies":["tables","lobby"]},
           {"keys":["Readme"],"type":"TextAsset","id":"readme.txt"})");
    std::string error;
    auto locator = ReadCatalog(json, "http://h/cdn/5/aa/catalog_7.json", error);
    ASSERT_TRUE(locator) << error;
    EXPECT_EQ(locator->LocatorId(), "http://h/cdn/5/aa/catalog_7.json");
    // Keys come in order of first appearance, and "Lobby" is listed once although two entries use
    // it.
    EXPECT_EQ(locator->Keys(), (std::vector<ContentKey>{std::string("Lobby"), std::int64_t{5071}, std::string("NetHashes"),
                                                       std::string("Readme")}));

    std::vector<std::shared_ptr<const ResourceLocation>> found;
    // An empty type applies no filter, so both "Lobby" entries are found, in catalog order.
    ASSERT_TRUE(locator->Locate(ContentKey{std::string("Lobby")}, "", found));
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0]->ResourceType(), "Scene");
    EXPECT_EQ(found[1]->ResourceType(), "TextAsset");
    ASSERT_TRUE(locator->Locate(ContentKey{std::int64_t{5071}}, "Scene", found));
    const auto& bundle = found[0]->Dependencies().at(0);
    EXPECT_EQ(bundle->InternalId(), "http://h/cdn/5/aa/Android/lobby.bundle");
    EXPECT_EQ(bundle->BundleSize(), 42);
    EXPECT_EQ(bundle->BundleHash(), std::string(64, 'a'));
    // The key exists but not with this type. A failed lookup also clears the results left from the
    // one before.
    EXPECT_FALSE(locator->Locate(ContentKey{std::string("Lobby")}, "Bundle", found));
    EXPECT_TRUE(found.empty());

    ASSERT_TRUE(locator->Locate(ContentKey{std::string("Readme")}, "TextAsset", found));
    // An entry without dependencies has its own id resolved against the catalog folder, just as
    // bundle ids are.
    EXPECT_EQ(found[0]->InternalId(), "http://h/cdn/5/aa/readme.txt");
}

// Each row breaks one rule, and the source is part of the case: the last two rows depend on the
// catalog coming from a remote address.
TEST(CatalogReader, RefusesMalformedCatalogs) {
    struct Case {
        const char* name;
        std::string json;
        const char* source;
    } cases[] = {
        {"not json", "{", "/p/catalog.json"},
        {"not an object", "[]", "/p/catalog.json"},
        {"bundle without id", Catalog(R"({"name":"a"})", ""), "/p/catalog.json"},
        {"bundle twice", Catalog(R"({"name":"a","id":"a"},{"name":"a","id":"b"})", ""), "/p/catalog.json"},
        {"short hash", Catalog(R"({"name":"a","id":"a","hash":"abc"})", ""), "/p/catalog.json"},
        {"negative size", Catalog(R"({"name":"a","id":"a","size":-1})", ""), "/p/catalog.json"},
        {"unknown dependency", Catalog("", R"({"keys":["k"],"type":"Scene","id":"S","dependencies":["x"]})"), "/p/catalog.json"},
        {"float key", Catalog("", R"({"keys":[1.5],"type":"Scene","id":"S"})"), "/p/catalog.json"},
        {"no keys", Catalog("", R"({"keys":[],"type":"Scene","id":"S"})"), "/p/catalog.json"},
        // Whoever serves a catalog must not make the process read its local files.
        {"remote names local bundle", Catalog(R"({"name":"a","id":"file:///etc/passwd"})", ""), "https://h/aa/catalog.json"},
        {"remote names local text", Catalog("", R"({"keys":["k"],"type":"TextAsset","id":"/etc/passwd"})"),
         "https://h/aa/catalog.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop so that a message left by one row cannot satisfy the check for
        // the next.
        std::string error;
        EXPECT_EQ(ReadCatalog(c.json, c.source, error), nullptr);
        EXPECT_FALSE(error.empty());
    }
}
