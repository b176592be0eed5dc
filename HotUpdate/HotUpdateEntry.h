// The sample game module's entry type. The boot shell finds it by its full name
// "Velmo.HotUpdate.HotUpdateEntry" after loading the module and calls its public static Start once,
// before it loads the first game scene; Start makes the "Lobby" scene buildable.
// A demo and test fixture, not gameplay. Main thread only.
#pragma once

namespace Velmo::HotUpdate {

class HotUpdateEntry {
public:
    HotUpdateEntry() = delete;

    static constexpr const char* LobbySceneName = "Lobby";

    // Logs that the game module runs and registers the "Lobby" scene builder (an empty scene
    // holding one object named "Lobby").
    static void Start();
};

}  // namespace Velmo::HotUpdate
