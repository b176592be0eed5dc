// The private rules of HotUpdateResourceUpdater, reachable by its tests: the two content hooks,
// the package-catalog redirect, the directory of a catalog URL, putting a locator first (over an
// exchangeable locator list, so a test can make the list fail), and the installed remote locator.
#pragma once

#include "Engine/Content/ResourceLocation.h"
#include "Engine/Content/ResourceLocator.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Engine {
class WebRequest;
}

namespace Velmo::AOT::Internal {

using LocatorPtr = std::shared_ptr<Engine::ResourceLocator>;

// The web-request hook: the override found at installation first, then a 15 s time-out where none is set.
void ApplyRequestTimeout(Engine::WebRequest* request);
// The location rewrite: the remote catalog being loaded keeps its chosen address; package catalog
// files while no remote catalog is active; else "/cdn/" re-rooting.
std::string RewriteLocation(const Engine::ResourceLocation* location);
bool ShouldStayOnPackageCatalog(std::string_view id);
std::string PackageCatalogId(std::string_view id);
std::string ResourceDirectory(std::string_view url);

// The registered locators as Prioritize sees them.
struct LocatorList {
    std::function<std::vector<LocatorPtr>()> snapshot;
    std::function<void(LocatorPtr)> add;
    std::function<bool(const LocatorPtr&)> remove;
};
// The content system's own list.
LocatorList RegisteredLocators();
// Puts remote first, the others after it in their order. On an error: removes remote, re-adds every
// snapshot locator that is missing (remote included when it was in the snapshot), and rethrows.
void Prioritize(const LocatorPtr& remote, const LocatorList& list);

// The locator installed by the last fully successful update; null otherwise.
const LocatorPtr& RemoteLocator();

}  // namespace Velmo::AOT::Internal
