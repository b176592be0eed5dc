// The scene names of the hot-update game in build order, offered to the game code: index by name
// and name by index. Fixed whatever the player's build holds. Main thread, like every caller.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Velmo::AOT {

class HotUpdateScenes {
public:
    static constexpr std::array<std::string_view, 4> BuildOrder = {"BootHotUpdate", "Lobby", "Velmo",
                                                                   "WeaponDuelPreview"};

    // -1 for an empty name or one not in BuildOrder; otherwise its first index (ordinal).
    static std::int32_t IndexOf(std::string_view sceneName);
    // nullopt when the index is negative or not below the length of BuildOrder.
    static std::optional<std::string> NameOf(std::int32_t buildIndex);
};

}  // namespace Velmo::AOT
