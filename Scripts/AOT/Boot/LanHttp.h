// The shell's client for the game backend's JSON API. A request is a step routine: start it on a
// component (or co_await it from another routine) and learn the outcome through one onDone call,
// made on the main thread from within a step of the routine. Failures known before anything is
// sent (blank URL, dedicated-server allow-list, platform refusal) are reported during the first
// step. Every request carries the maintenance-bypass header when a token is known.
// Main thread only. Web player builds go through the browser bridge instead of the engine.
#pragma once

#include "Engine/Routines/Routine.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace Engine {
class WebRequest;
}

namespace Velmo::AOT {

class LanHttp {
public:
    // ok: the exchange succeeded; status: HTTP status, 0 without a response; body: the response
    // body, or an error text on failures without one. May be empty: the outcome is then dropped.
    using DoneCallback = std::function<void(bool ok, int status, std::string body)>;

    static constexpr std::string_view BridgeObjectName = "LanHttpBridge";
    static constexpr std::string_view MaintBypassHeader = "W-Gvtcx-Yrrsj-Xilqjk";
    static constexpr std::string_view MaintBypassPrefsKey = "Velmo.MaintBypass";
    static constexpr int DefaultTimeoutSeconds = 15;
    // Most bytes of an answer read into memory: far above any JSON answer of the backend. A larger
    // answer fails (ok false, its status, the platform's error text) without being held whole.
    static constexpr std::uint64_t MaxAnswerBytes = 4 * 1024 * 1024;
    // How long the web player waits past a request's time-out for the page's answer.
    static constexpr double BrowserAnswerGraceSeconds = 5.0;

    // Parameters are taken by value: the routine outlives the caller's arguments.
    // jsonBody nullopt means no body text ("").
    static Engine::Routine Request(std::string url, std::string method, std::optional<std::string> jsonBody,
                                   DoneCallback onDone, int timeoutSeconds = DefaultTimeoutSeconds);
    static Engine::Routine Get(std::string url, DoneCallback onDone, int timeoutSeconds = DefaultTimeoutSeconds);
    // A null body is sent as "{}".
    static Engine::Routine PostJson(std::string url, std::optional<std::string> jsonBody, DoneCallback onDone,
                                    int timeoutSeconds = DefaultTimeoutSeconds);
    static Engine::Routine Delete(std::string url, DoneCallback onDone, int timeoutSeconds = DefaultTimeoutSeconds);

    // Blank removes the run-time token (the stored one applies again); otherwise the trimmed token.
    static void SetMaintBypassOverride(std::string_view token);

    static bool IsWebGlRuntime();
    static bool EnableDedicatedServerApiFilter();
    static void SetEnableDedicatedServerApiFilter(bool enabled);
    // Whether the dedicated-server allow-list refuses this request (always false while it is off).
    static bool ShouldBlockDedicatedServerClientApi(std::string_view url, std::string_view method);

    // Stores a browser-bridge result {id, ok, status, body}; unknown ids and empty payloads are
    // ignored, unreadable ones dropped with a warning.
    static void HandleJsResult(std::string_view payloadJson);
    // Creates the persistent "LanHttpBridge" object when there is none.
    static void EnsureBridge();

private:
    struct Pending {
        bool Done = false;
        bool Ok = false;
        int Status = 0;
        std::string Body;
    };

    static bool TryExtractApiV1Path(std::string_view url, std::string& path);
    static bool IsMatchReplayUploadPath(std::string_view path);
    static void TryAttachMaintBypassHeader(Engine::WebRequest& request);
    // The trimmed token to send, or nullopt: no token known, or one that is no valid header value.
    static std::optional<std::string> MaintBypassHeaderValue();
    static Engine::Routine RequestViaPlatform(std::string url, std::string method, std::string jsonBody,
                                              DoneCallback onDone, int timeoutSeconds);
    // The page sends the request and answers through the bridge; it waits for its pending entry,
    // at most the time-out plus BrowserAnswerGraceSeconds (the page's own time-out answers first).
    static Engine::Routine RequestViaBrowser(std::string url, std::string method, std::string jsonBody,
                                             DoneCallback onDone, int timeoutSeconds);

    static int _nextId;
    static std::map<int, Pending> PendingMap;
    static std::optional<std::string> _maintBypassOverride;
    static bool _enableDedicatedServerApiFilter;
};

}  // namespace Velmo::AOT
