/*
 * Parses catalog JSON into a ResourceLocator, checking each member it uses and giving up with a
 * reason at the first bad one, so a caller gets a whole catalog or none. Bundles are read before
 * entries, because entries name their dependencies by bundle name and are linked to the location
 * objects built in the first pass. Relative ids are joined to the folder of the catalog's source
 * id. The same source id decides whether local files may be named at all.
 */
#include "Engine/Content/Internal/CatalogReader.h"

#include "Engine/Util/Json.h"
#include "Engine/Util/Text.h"

#include <limits>
#include <map>
#include <vector>

namespace Engine::Internal {

namespace {

// Nesting limit handed to the parser. The members read here go four levels deep: root object,
// entries array, entry object, keys array.
constexpr int MaxCatalogDepth = 16;

// A SHA-256 has 256 bits, which makes 64 hex digits of 4 bits. Both cases pass; the caller
// lower-cases the text afterwards.
bool IsHex64(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text) {
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

// The number 42 gives "42", the same text as the string key "42", though the two remain different
// keys for lookup.
std::string KeyText(const ContentKey& key) {
    if (const auto* text = std::get_if<std::string>(&key)) return *text;
    return std::to_string(std::get<std::int64_t>(key));
}

}  // namespace

bool IsRemoteId(std::string_view id) noexcept {
    return Text::StartsWithIgnoreCase(id, "http://") || Text::StartsWithIgnoreCase(id, "https://");
}

bool IsLocalFileId(std::string_view id) noexcept {
    // The empty test must come first, as front() on an empty view is undefined.
    return (!id.empty() && id.front() == '/') || Text::StartsWithIgnoreCase(id, "file://");
}

std::string ResolveRelativeId(std::string_view id, std::string_view sourceId) {
    if (id.find("://") != std::string_view::npos || (!id.empty() && id.front() == '/')) return std::string(id);
    // A '/' inside the query must not be taken for a folder. For the source
    // "cat/v1/main.json?x=a/b" the id "ui.bundle" becomes "cat/v1/ui.bundle".
    std::string_view source = sourceId.substr(0, sourceId.find_first_of("?#"));
    std::size_t slash = source.rfind('/');
    if (slash == std::string_view::npos) return std::string(id);
    return std::string(source.substr(0, slash + 1)) + std::string(id);
}

std::shared_ptr<ResourceLocator> ReadCatalog(std::string_view json, std::string_view sourceId, std::string& error) {
    nlohmann::json root;
    std::string parseError;
    if (!Json::TryParse(json, root, &parseError, MaxCatalogDepth)) {
        error = "malformed catalog: " + parseError;
        return nullptr;
    }
    if (!root.is_object()) {
        error = "the catalog is not a JSON object";
        return nullptr;
    }
    // Whoever serves a catalog must not make this process read its own files.
    const bool remote = IsRemoteId(sourceId);

    // The source id serves as the locator id when the catalog gives none or an empty one.
    std::string locatorId(sourceId);
    if (auto member = root.find("locatorId"); member != root.end()) {
        if (!member->is_string()) {
            error = "locatorId must be a text";
            return nullptr;
        }
        if (!member->get_ref<const std::string&>().empty()) locatorId = member->get<std::string>();
    }

    // Bundles by name, used only to link dependencies while reading; the locator receives the
    // entries, and bundles stay reachable through their dependency lists.
    std::map<std::string, std::shared_ptr<const ResourceLocation>, std::less<>> bundles;
    if (root.contains("bundles")) {
        const auto& list = root["bundles"];
        if (!list.is_array()) {
            error = "bundles must be an array";
            return nullptr;
        }
        for (const auto& bundle : list) {
            // An element that is not an object yields null pointers here and so ends in the same
            // error as a missing name or id.
            const std::string* name = bundle.is_object() ? Json::FindString(bundle, "name") : nullptr;
            const std::string* id = bundle.is_object() ? Json::FindString(bundle, "id") : nullptr;
            if (!name || name->empty() || !id || id->empty()) {
                error = "every bundle needs a name and an id";
                return nullptr;
            }
            // emplace below would silently keep the first of two equal names, so a repeat is
            // refused before it gets there.
            if (bundles.count(*name)) {
                error = "bundle '" + *name + "' is listed twice";
                return nullptr;
            }
            std::int64_t size = 0;
            if (bundle.contains("size")) {
                const auto& value = bundle["size"];
                // Floating-point values such as 10.0 are refused too. An unsigned value beyond the
                // signed 64-bit range turns negative in the conversion and fails the same test.
                if (!value.is_number_integer() || value.get<std::int64_t>() < 0) {
                    error = "bundle '" + *name + "' has an invalid size";
                    return nullptr;
                }
                size = value.get<std::int64_t>();
            }
            std::string hash;
            if (bundle.contains("hash")) {
                const auto& value = bundle["hash"];
                if (!value.is_string() || !IsHex64(value.get_ref<const std::string&>())) {
                    error = "bundle '" + *name + "' has an invalid hash";
                    return nullptr;
                }
                // Lower case, because BundleFetcher compares the hash as text and CacheFileFor
                // makes it part of the file name.
                hash = Text::ToLowerInvariant(value.get_ref<const std::string&>());
            }
            std::string resolved = ResolveRelativeId(*id, sourceId);
            // Tested after resolving: under a remote source a relative id has become remote by
            // now, while an absolute path or a file URL has passed through unchanged.
            if (remote && IsLocalFileId(resolved)) {
                error = "a remote catalog may not name the local file '" + resolved + "'";
                return nullptr;
            }
            bundles.emplace(*name, std::make_shared<const ResourceLocation>(resolved, *name, "Bundle",
                                                                            std::vector<std::shared_ptr<const ResourceLocation>>{},
                                                                            size, hash));
        }
    }

    std::vector<ResourceLocator::Entry> entries;
    if (root.contains("entries")) {
        const auto& list = root["entries"];
        if (!list.is_array()) {
            error = "entries must be an array";
            return nullptr;
        }
        for (const auto& entry : list) {
            const std::string* type = entry.is_object() ? Json::FindString(entry, "type") : nullptr;
            const std::string* id = entry.is_object() ? Json::FindString(entry, "id") : nullptr;
            const nlohmann::json* keys = entry.is_object() ? Json::FindMember(entry, "keys") : nullptr;
            if (!type || type->empty() || !id || id->empty() || !keys || !keys->is_array() || keys->empty()) {
                error = "every entry needs keys, a type and an id";
                return nullptr;
            }
            std::vector<ContentKey> entryKeys;
            for (const auto& key : *keys) {
                if (key.is_string()) {
                    entryKeys.emplace_back(key.get<std::string>());
                } else if (key.is_number_integer() && !(key.is_number_unsigned() && key.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))) {
                    // The condition lets 9223372036854775807 through but refuses
                    // 9223372036854775808, which would wrap to a negative number and stand for a
                    // different key.
                    entryKeys.emplace_back(key.get<std::int64_t>());
                } else {
                    error = "keys must be texts or integers (entry '" + *id + "')";
                    return nullptr;
                }
            }
            std::vector<std::shared_ptr<const ResourceLocation>> dependencies;
            if (const nlohmann::json* deps = Json::FindMember(entry, "dependencies")) {
                if (!deps->is_array()) {
                    error = "dependencies must be an array (entry '" + *id + "')";
                    return nullptr;
                }
                for (const auto& dep : *deps) {
                    // A dependency that is not a text is mapped to end() and reported like an
                    // unknown name.
                    auto at = dep.is_string() ? bundles.find(dep.get_ref<const std::string&>()) : bundles.end();
                    if (at == bundles.end()) {
                        error = "entry '" + *id + "' depends on an unknown bundle";
                        return nullptr;
                    }
                    dependencies.push_back(at->second);
                }
            }
            // Other types, and text assets that live in a bundle, keep the id exactly as the
            // catalog wrote it.
            std::string internalId = *id;
            // A text asset without a bundle is a file or URL of its own, found next to the catalog.
            if (*type == "TextAsset" && dependencies.empty()) {
                internalId = ResolveRelativeId(internalId, sourceId);
                if (remote && IsLocalFileId(internalId)) {
                    error = "a remote catalog may not name the local file '" + internalId + "'";
                    return nullptr;
                }
            }
            // The first key becomes the primary key, so its text has to be taken before the loop
            // below moves the keys away.
            auto location = std::make_shared<const ResourceLocation>(internalId, KeyText(entryKeys.front()), *type,
                                                                     std::move(dependencies));
            // All keys of an entry share one location object, which lets ResourceLocator recognise
            // it by pointer and list it once.
            for (ContentKey& key : entryKeys) entries.emplace_back(std::move(key), location);
        }
    }
    return std::make_shared<ResourceLocator>(std::move(locatorId), std::move(entries));
}

}  // namespace Engine::Internal
