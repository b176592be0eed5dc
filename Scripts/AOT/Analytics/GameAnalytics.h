// The game's own analytics set-up: one AnalyticsClient built with the shell's project settings,
// the game's common properties on every event, and static calls for the hot-update game code
// (track, identify, re-bind after an account switch, enrichment and tick callbacks, flush, the
// developer-report switch). Independent of the library's facade: own configuration, queue folder,
// identity and quit handling. The telemetry host builds, ticks and shuts the client down.
// Main thread only; nothing is locked. Failures are logged, never thrown at the caller.
#pragma once

#include "analytics/Runtime/AnalyticsClient.h"
#include "analytics/Runtime/AnalyticsProperties.h"

#include "Engine/Core/Application.h"

#include <functional>
#include <string>
#include <string_view>

namespace Velmo {

class GameAnalytics {
public:
    using Properties = RuRoviVevuzivad::Analytics::AnalyticsProperties;
    using EnrichCallback = std::function<void(Properties&)>;
    using TickCallback = std::function<void(float)>;

    static constexpr std::string_view ProjectId = "velmo";
    // Used for every build, release builds included.
    static constexpr std::string_view EnvironmentName = "development";
    static constexpr std::string_view Channel = "official";
    static constexpr std::string_view DevReportPrefsKey = "Velmo.Analytics.DevReport";
    // The built-in ingest base address (the sink appends "/v1/ingest"); supplied by the build.
    static const std::string& Endpoint();

    // A new, empty property builder.
    static Properties Props();
    // Builds the client if needed, adds the common properties to props (or to a new set when
    // null: the caller's object itself receives them) and queues the event; a refusal is logged.
    static void Track(std::string_view name, Properties* props = nullptr);
    // As Track, then a flush at once.
    static void TrackImmediate(std::string_view name, Properties* props = nullptr);
    // Identifies the current player uuid with displayName trimmed (blank: the stored name).
    static void Identify(std::string_view displayName);
    // Disposes the client, clears the failure latch and builds a client for the uuid now current.
    static void RebindAfterAccountSwitch();
    // An empty callback removes it.
    static void SetEnrich(EnrichCallback callback);
    static void SetTick(TickCallback callback);
    static void Flush();

    // Stored in the preference store; the write saves it at once (Engine::IOException not caught).
    static bool DevReportEnabled();
    static void SetDevReportEnabled(bool enabled);
    // The editor, or a development build.
    static bool IsDevRuntime();
    // Batch mode, a dedicated server or a stress-test client; in a development runtime also
    // while the developer report is off. Evaluated anew at every call.
    static bool ShouldSkip();
    // "android", "ios", "web" or "pc".
    static std::string ResolvePlatform();

    // Start-up hooks: registration stage, and after the first scene has loaded.
    ENGINE_STARTUP_HOOK_DECL(ResetStatics);
    ENGINE_STARTUP_HOOK_DECL(Boot);

    // --- for the shell's telemetry host ---------------------------------------------------
    // The game's client, or null; borrowed, valid until Shutdown or a re-bind.
    static RuRoviVevuzivad::Analytics::AnalyticsClient* Client();
    // Whether a client exists after the call. A failed build latches until the next re-bind.
    static bool EnsureClient();
    // Forgets the client first, then disposes it (no flush holds the application back).
    static void Shutdown();
    // The web player's quit: the events the client still holds and has not sent go to the page as
    // one keepalive request, so they outlive the page without holding it back; past the browser's
    // 64 KiB budget for such requests only the oldest that fit go, and the rest are logged as left
    // unsent. The batch in flight is left to the browser (never sent twice). Nothing happens on
    // other platforms.
    static void HandOverHeldEventsOnExit();
    // Calls the game code's tick callback with the unscaled frame time.
    static void Pump(float unscaledDt);

private:
    static std::string ResolveAppVersion();
    static void IdentifyLocalName(const std::string& userId, std::string_view displayName = {});
    static void Decorate(Properties& props);
    static void TrackWith(std::string_view name, Properties* props, bool immediate);
};

}  // namespace Velmo
