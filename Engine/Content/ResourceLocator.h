// Engine::ResourceLocator: one loaded content catalog, answering "where is key K of type T".
// Built by ContentCatalogs from a catalog file (format in ContentCatalogs.h) and immutable after;
// shared because the registered list, handles and callers (the remote catalog the shell keeps)
// all hold the same locator. Main thread only.
#pragma once

#include "Engine/Content/ResourceLocation.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Engine {

class ResourceLocator {
public:
    using Entry = std::pair<ContentKey, std::shared_ptr<const ResourceLocation>>;

    // One entry per (key, location) pair, in catalog order; a location listed under several keys
    // appears once per key.
    ResourceLocator(std::string locatorId, std::vector<Entry> entries);

    const std::string& LocatorId() const noexcept { return _locatorId; }
    // Every key the catalog lists, in catalog order, each once.
    const std::vector<ContentKey>& Keys() const noexcept { return _keys; }
    // The asset locations of the catalog (not its bundles), in catalog order.
    const std::vector<std::shared_ptr<const ResourceLocation>>& Locations() const noexcept { return _locations; }

    // The locations listed under key whose resource type is resourceType ("" = any type), in
    // catalog order. False with locations empty when there is none.
    bool Locate(const ContentKey& key, std::string_view resourceType,
                std::vector<std::shared_ptr<const ResourceLocation>>& locations) const;
    // Same, for an asset class that names its type in ContentTypeName (TextAsset, LoadedScene).
    template <typename T>
    bool Locate(const ContentKey& key, std::vector<std::shared_ptr<const ResourceLocation>>& locations) const {
        return Locate(key, T::ContentTypeName, locations);
    }

private:
    std::string _locatorId;
    std::vector<ContentKey> _keys;
    std::vector<std::shared_ptr<const ResourceLocation>> _locations;
    // Parallel to _keys: the locations of each key, in catalog order.
    std::vector<std::vector<std::shared_ptr<const ResourceLocation>>> _byKey;
};

}  // namespace Engine
