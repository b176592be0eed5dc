/*
 * Holds the two build-supplied strings in one function-local static, which the getters hand out by
 * reference and the test override rewrites in place.
 */
#include "Scripts/AOT/Analytics/Internal/GameAnalyticsSettings.h"

#ifndef VELMO_ANALYTICS_ENDPOINT
#define VELMO_ANALYTICS_ENDPOINT ""
#endif
#ifndef VELMO_ANALYTICS_PROJECT_KEY
#define VELMO_ANALYTICS_PROJECT_KEY ""
#endif

namespace Velmo::Internal {

namespace {

struct Settings {
    std::string endpoint = VELMO_ANALYTICS_ENDPOINT;
    std::string projectKey = VELMO_ANALYTICS_PROJECT_KEY;
};

Settings& State() {
    // Constructed at the first call, so a static initialiser in another source file still finds it
    // ready.
    static Settings settings;
    return settings;
}

}  // namespace

const std::string& GameAnalyticsSettings::Endpoint() { return State().endpoint; }
const std::string& GameAnalyticsSettings::ProjectKey() { return State().projectKey; }

void GameAnalyticsSettings::OverrideForTests(std::string endpoint, std::string projectKey) {
    State().endpoint = std::move(endpoint);
    State().projectKey = std::move(projectKey);
}

}  // namespace Velmo::Internal
