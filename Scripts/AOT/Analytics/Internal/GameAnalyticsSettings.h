// The ingest service of the game telemetry: the base address and the project key that the build
// supplies. Tests point them at a local service before the client is built; nothing else may
// change them. The key is a secret: never log or show it. Main thread only.
#pragma once

#include <string>

namespace Velmo::Internal {

class GameAnalyticsSettings {
public:
    GameAnalyticsSettings() = delete;

    static const std::string& Endpoint();
    static const std::string& ProjectKey();
    // Takes effect for clients built afterwards.
    static void OverrideForTests(std::string endpoint, std::string projectKey);
};

}  // namespace Velmo::Internal
