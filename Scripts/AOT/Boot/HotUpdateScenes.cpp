/*
 * Looks scene names and build indices up in the fixed BuildOrder array, so both directions agree:
 * "Velmo" gives 2 and 2 gives "Velmo", while 4 gives nullopt.
 */
#include "Scripts/AOT/Boot/HotUpdateScenes.h"

namespace Velmo::AOT {

std::int32_t HotUpdateScenes::IndexOf(std::string_view sceneName) {
    if (sceneName.empty()) return -1;
    for (std::size_t i = 0; i < BuildOrder.size(); ++i)
        if (BuildOrder[i] == sceneName) return static_cast<std::int32_t>(i);
    return -1;
}

std::optional<std::string> HotUpdateScenes::NameOf(std::int32_t buildIndex) {
    if (buildIndex < 0 || static_cast<std::size_t>(buildIndex) >= BuildOrder.size()) return std::nullopt;
    return std::string(BuildOrder[static_cast<std::size_t>(buildIndex)]);
}

}  // namespace Velmo::AOT
