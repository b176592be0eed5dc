/*
 * Groups catalog entries by key when built and answers lookups by a linear search over the keys,
 * which keeps them in catalog order.
 */
#include "Engine/Content/ResourceLocator.h"

#include <algorithm>

namespace Engine {

ResourceLocator::ResourceLocator(std::string locatorId, std::vector<Entry> entries) : _locatorId(std::move(locatorId)) {
    for (Entry& entry : entries) {
        if (!entry.second) continue;
        auto at = std::find(_keys.begin(), _keys.end(), entry.first);
        // When the key is new, this equals the old size of _keys, which is the slot the two
        // appends below create.
        std::size_t index = static_cast<std::size_t>(at - _keys.begin());
        if (at == _keys.end()) {
            _keys.push_back(entry.first);
            _byKey.emplace_back();
        }
        _byKey[index].push_back(entry.second);
        // Compares pointers, so one location under three keys is listed once.
        if (std::find(_locations.begin(), _locations.end(), entry.second) == _locations.end())
            _locations.push_back(entry.second);
    }
}

bool ResourceLocator::Locate(const ContentKey& key, std::string_view resourceType,
                             std::vector<std::shared_ptr<const ResourceLocation>>& locations) const {
    // Cleared first, so results of an earlier call never remain.
    locations.clear();
    auto at = std::find(_keys.begin(), _keys.end(), key);
    if (at == _keys.end()) return false;
    for (const auto& location : _byKey[static_cast<std::size_t>(at - _keys.begin())]) {
        if (resourceType.empty() || location->ResourceType() == resourceType) locations.push_back(location);
    }
    return !locations.empty();
}

}  // namespace Engine
