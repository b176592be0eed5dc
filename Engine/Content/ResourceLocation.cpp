/*
 * Takes over the constructor's arguments by moving them into the members, without checking them;
 * the rules on sizes, hashes and ids are kept by ReadCatalog before it builds a location.
 */
#include "Engine/Content/ResourceLocation.h"

namespace Engine {

ResourceLocation::ResourceLocation(std::string internalId, std::string primaryKey, std::string resourceType,
                                   std::vector<std::shared_ptr<const ResourceLocation>> dependencies,
                                   std::int64_t bundleSize, std::string bundleHash)
    : _internalId(std::move(internalId)),
      _primaryKey(std::move(primaryKey)),
      _resourceType(std::move(resourceType)),
      _dependencies(std::move(dependencies)),
      _bundleSize(bundleSize),
      _bundleHash(std::move(bundleHash)) {}

}  // namespace Engine
