// Engine::ResourceLocation: where one catalog entry (an asset or a bundle it needs) comes from.
// Built by a ResourceLocator when it reads its catalog and immutable afterwards; shared by the
// locator and every list a Locate call hands out. The internal id is the raw id of the catalog;
// the content system passes it through its resource-id transform each time it resolves it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace Engine {

// A catalog key: a text (address, label, asset guid) or a number (a hash the content build wrote).
using ContentKey = std::variant<std::string, std::int64_t>;

class ResourceLocation {
public:
    ResourceLocation(std::string internalId, std::string primaryKey, std::string resourceType,
                     std::vector<std::shared_ptr<const ResourceLocation>> dependencies = {},
                     std::int64_t bundleSize = 0, std::string bundleHash = {});

    // The id as the catalog holds it (for bundles already made absolute against the catalog's folder).
    const std::string& InternalId() const noexcept { return _internalId; }
    const std::string& PrimaryKey() const noexcept { return _primaryKey; }
    // "Scene", "TextAsset", "Bundle" or "ContentCatalog".
    const std::string& ResourceType() const noexcept { return _resourceType; }
    // Bundles this asset needs, in catalog order.
    const std::vector<std::shared_ptr<const ResourceLocation>>& Dependencies() const noexcept { return _dependencies; }
    // For bundles: the size in bytes and the lower-case hex SHA-256 of the file ("" when unknown).
    std::int64_t BundleSize() const noexcept { return _bundleSize; }
    const std::string& BundleHash() const noexcept { return _bundleHash; }

private:
    std::string _internalId;
    std::string _primaryKey;
    std::string _resourceType;
    std::vector<std::shared_ptr<const ResourceLocation>> _dependencies;
    std::int64_t _bundleSize;
    std::string _bundleHash;
};

}  // namespace Engine
