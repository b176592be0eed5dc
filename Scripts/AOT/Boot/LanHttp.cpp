/*
 * Sends one backend call per routine and reports its outcome through onDone. Request normalises
 * the method, applies the dedicated-server filter, then hands everything to one of two transports
 * chosen by platform. The engine transport awaits a WebRequest it owns. The browser transport
 * registers a numbered entry in PendingMap, posts JSON to the page and polls the entry each frame
 * until HandleJsResult fills it or the deadline passes. Both use the same time-out floor, answer
 * bound and bypass header. The map, id counter, override token and filter switch are static and
 * unlocked, shared by all requests.
 */
#include "Scripts/AOT/Boot/LanHttp.h"

#include "Engine/Core/Application.h"
#include "Engine/Core/Time.h"
#include "Engine/Platform/BrowserPage.h"
#include "Engine/Log/Log.h"
#include "Engine/Net/WebRequest.h"
#include "Engine/Objects/Entity.h"
#include "Engine/Prefs/PreferenceStore.h"
#include "Engine/Util/Exception.h"
#include "Engine/Util/Json.h"
#include "Engine/Util/Text.h"
#include "Scripts/AOT/Boot/Internal/LanHttpBrowserRoad.h"
#include "Scripts/AOT/Boot/LanHttpBridge.h"
#include "Scripts/AOT/Boot/PlatformHttp.h"

#include <algorithm>
#include <cstdint>
#include <memory>

namespace Velmo::AOT {

// Ids start at 1, and HandleJsResult reads a missing id as 0, so a payload without one matches no
// waiting request.
int LanHttp::_nextId = 1;
std::map<int, LanHttp::Pending> LanHttp::PendingMap;
std::optional<std::string> LanHttp::_maintBypassOverride;
bool LanHttp::_enableDedicatedServerApiFilter = false;

namespace {

constexpr std::string_view ApiV1 = "/api/v1";
constexpr std::string_view MatchesPrefix = "/api/v1/matches/";

void Finish(const LanHttp::DoneCallback& onDone, bool ok, int status, std::string body) {
    if (onDone) onDone(ok, status, std::move(body));
}

// The filter and both transports compare against upper-case verbs, so " get " has to become "GET"
// first; blank counts as GET.
std::string NormalizeMethod(std::string_view method) {
    return Engine::Text::IsBlank(method) ? std::string("GET")
                                         : Engine::Text::ToUpperInvariant(Engine::Text::Trim(method));
}

// A member of the bridge payload as a 32-bit integer; absent or null gives fallback.
int ReadInt(const nlohmann::json& payload, std::string_view name, int fallback, std::string& error) {
    const nlohmann::json* member = Engine::Json::FindMember(payload, name);
    if (member == nullptr || member->is_null()) return fallback;
    if (member->is_boolean()) return member->get<bool>() ? 1 : 0;
    if (const auto value = Engine::Json::AsInt32(*member)) return *value;
    // Keeps the first complaint only; the caller looks at error once, after reading all members.
    if (error.empty()) error = "member '" + std::string(name) + "' is not a 32-bit integer";
    return fallback;
}

}  // namespace

Engine::Routine LanHttp::Request(std::string url, std::string method, std::optional<std::string> jsonBody,
                                 DoneCallback onDone, int timeoutSeconds) {
    if (Engine::Text::IsBlank(url)) {
        Finish(onDone, false, 0, "empty url");
        co_return;
    }
    method = NormalizeMethod(method);
    std::string body = jsonBody.value_or(std::string());

    // The filter runs before a transport is picked, so a refused call creates neither a WebRequest
    // nor a pending entry.
    if (ShouldBlockDedicatedServerClientApi(url, method)) {
        Engine::Log::Info("[LanHttp] skip client API on DS " + method + " " + url);
        Finish(onDone, false, 0, "skipped on dedicated server");
        co_return;
    }

    if (IsWebGlRuntime())
        co_await RequestViaBrowser(std::move(url), std::move(method), std::move(body), std::move(onDone),
                                   timeoutSeconds);
    else
        co_await RequestViaPlatform(std::move(url), std::move(method), std::move(body), std::move(onDone),
                                    timeoutSeconds);
}

Engine::Routine LanHttp::Get(std::string url, DoneCallback onDone, int timeoutSeconds) {
    return Request(std::move(url), "GET", std::nullopt, std::move(onDone), timeoutSeconds);
}

Engine::Routine LanHttp::PostJson(std::string url, std::optional<std::string> jsonBody, DoneCallback onDone,
                                  int timeoutSeconds) {
    // Only nullopt becomes "{}"; an explicit empty string is sent as it is.
    return Request(std::move(url), "POST", jsonBody ? std::move(jsonBody) : std::optional<std::string>("{}"),
                   std::move(onDone), timeoutSeconds);
}

Engine::Routine LanHttp::Delete(std::string url, DoneCallback onDone, int timeoutSeconds) {
    return Request(std::move(url), "DELETE", std::nullopt, std::move(onDone), timeoutSeconds);
}

Engine::Routine LanHttp::RequestViaPlatform(std::string url, std::string method, std::string jsonBody,
                                            DoneCallback onDone, int timeoutSeconds) {
    std::unique_ptr<Engine::WebRequest> request;
    if (method == "GET") {
        request = Engine::WebRequest::Get(url);
    } else if (method == "DELETE") {
        request = Engine::WebRequest::Delete(url);
    } else {
        request = Engine::WebRequest::Create(url, method);
        request->SetUploadData(std::move(jsonBody));
        request->SetRequestHeader("Content-Type", "application/json");
    }
    request->SetTimeout(std::max(1, timeoutSeconds));
    request->SetMaxResponseBytes(MaxAnswerBytes);
    TryAttachMaintBypassHeader(*request);

    Engine::WebRequest* operation = nullptr;
    std::string error;
    // operation only borrows the request, so the unique_ptr has to stay alive across the co_await
    // below. After a refusal operation is null and must not be awaited.
    if (!PlatformHttp::TrySend(request.get(), operation, error)) {
        request.reset();
        Finish(onDone, false, 0, std::move(error));
        co_return;
    }

    co_await *operation;

    const bool ok = PlatformHttp::IsOk(request.get());
    const auto status = static_cast<int>(request->ResponseCode());
    std::string body = request->ResponseText();
    // A failed answer that has a body passes it on, so the caller can read what the backend said.
    // Only an empty one is replaced, first by the transport's error and, if that is empty too, by
    // text such as "HTTP 503".
    if (!ok && body.empty()) {
        body = request->Error();
        if (body.empty()) body = "HTTP " + std::to_string(status);
    }
    // The request is released by its owner on every path, also when onDone throws.
    Finish(onDone, ok, status, std::move(body));
    request.reset();
}

Engine::Routine LanHttp::RequestViaBrowser(std::string url, std::string method, std::string jsonBody,
                                           DoneCallback onDone, int timeoutSeconds) {
    // The bridge object must exist before the request leaves, since the page delivers its answer
    // to it by name.
    EnsureBridge();
    const int id = _nextId++;
    // The entry is added before sending: an answer arriving while the transport call is still
    // running would otherwise find no entry and be dropped.
    PendingMap[id] = Pending{};
    // The entry goes with the routine, also when the routine is stopped while it waits.
    struct PendingGuard {
        int id;
        ~PendingGuard() { PendingMap.erase(id); }
    } guard{id};

    // The same request the engine transport would send: a GET or DELETE carries no body, every
    // other method its body with the JSON content type, and the maintenance-bypass header.
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
    if (method != "GET" && method != "DELETE") {
        body = std::move(jsonBody);
        headers.emplace_back("Content-Type", "application/json");
    }
    if (std::optional<std::string> token = MaintBypassHeaderValue())
        headers.emplace_back(std::string(MaintBypassHeader), std::move(*token));
    const int timeout = std::max(1, timeoutSeconds);
    const std::string request = Internal::BuildBrowserRequestJson(id, method, url, headers, body, timeout);

    const Internal::LanHttpBrowserTransport& transport = Internal::BrowserTransport();
    // With no transport, or one that returns false, the routine ends at once instead of waiting
    // out the deadline.
    if (!transport || !transport(request)) {
        Finish(onDone, false, 0, "LanHttp browser transport is only available in the web player");
        co_return;
    }

    // With the default 15 seconds the wait ends after 20; a time-out of 0 was raised to 1 and
    // gives 6.
    const double deadline = Engine::Time::RealtimeSinceStartupAsDouble() + timeout + BrowserAnswerGraceSeconds;
    for (;;) {
        auto pending = PendingMap.find(id);
        // Done is tested before the deadline, so an answer already stored wins even when this step
        // comes late, for example after a long frame.
        if (pending != PendingMap.end() && pending->second.Done) break;
        if (Engine::Time::RealtimeSinceStartupAsDouble() >= deadline) {
            Finish(onDone, false, 0, "Request timeout");
            co_return;
        }
        co_await Engine::NextFrame();
    }

    // The result is moved out and the entry removed before onDone runs, so the callback can start
    // new requests without this one still in the map. The guard's later erase then does nothing.
    Pending result = std::move(PendingMap[id]);
    PendingMap.erase(id);
    bool ok = result.Ok;
    std::string answer = std::move(result.Body);
    // The bound is 4194304 bytes, and an answer of exactly that size still passes. A larger one
    // keeps its status; only ok and the text change.
    if (answer.size() > MaxAnswerBytes) {
        // As the engine transport: an answer past the bound fails and is not held.
        ok = false;
        answer = "Response body larger than the limit of " + std::to_string(MaxAnswerBytes) + " bytes";
    }
    if (!ok && answer.empty()) answer = "HTTP " + std::to_string(result.Status);
    Finish(onDone, ok, result.Status, std::move(answer));
}

void LanHttp::SetMaintBypassOverride(std::string_view token) {
    if (Engine::Text::IsBlank(token))
        _maintBypassOverride.reset();
    else
        _maintBypassOverride = Engine::Text::Trim(token);
}

std::optional<std::string> LanHttp::MaintBypassHeaderValue() {
    // Read afresh for every request: the stored token may change while the game runs.
    std::string token;
    // The run-time token wins over the stored one. A store that throws counts as holding no token,
    // so the request still goes out.
    if (_maintBypassOverride && !Engine::Text::IsBlank(*_maintBypassOverride)) {
        token = *_maintBypassOverride;
    } else {
        try {
            token = Engine::PreferenceStore::GetString(std::string(MaintBypassPrefsKey), "");
        } catch (...) {
            token.clear();
        }
    }
    if (Engine::Text::IsBlank(token)) return std::nullopt;
    std::string value = Engine::Text::Trim(token);
    // The length 3 is explicit because a view built from the bare literal would end before the NUL
    // and leave that character out of the search.
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
        // A line break inside the token would end the request's start before onDone: send without
        // the header instead, and say so without showing the token.
        Engine::Log::Warning("[LanHttp] maintenance bypass token ignored: not a valid header value");
        return std::nullopt;
    }
    return value;
}

void LanHttp::TryAttachMaintBypassHeader(Engine::WebRequest& request) {
    if (std::optional<std::string> value = MaintBypassHeaderValue())
        request.SetRequestHeader(std::string(MaintBypassHeader), std::move(*value));
}

bool LanHttp::IsWebGlRuntime() { return Engine::Application::Platform() == Engine::Platform::WebPlayer; }

bool LanHttp::EnableDedicatedServerApiFilter() { return _enableDedicatedServerApiFilter; }

void LanHttp::SetEnableDedicatedServerApiFilter(bool enabled) { _enableDedicatedServerApiFilter = enabled; }

bool LanHttp::TryExtractApiV1Path(std::string_view url, std::string& path) {
    path.clear();
    // The search ignores case, but the path keeps the URL's own spelling. For example
    // "host/api/v1/rooms?page=2" gives "/api/v1/rooms", cut at the first "?" or "#".
    const std::size_t start = Engine::Text::IndexOfIgnoreCase(url, ApiV1);
    if (start == std::string_view::npos) return false;
    const std::size_t end = url.find_first_of("?#", start);
    path = std::string(url.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    return true;
}

// The prefix has 16 characters and the search starts at index 17. "/api/v1/matches/7/replays/" has
// "/replays/" at 17 and matches; "/api/v1/matches//replays/" has it at 16 and does not.
bool LanHttp::IsMatchReplayUploadPath(std::string_view path) {
    if (!Engine::Text::StartsWith(path, MatchesPrefix)) return false;
    // At least one character (the match id) between the prefix and "/replays/".
    return path.find("/replays/", MatchesPrefix.size() + 1) != std::string_view::npos;
}

// An allow-list for URLs that contain "/api/v1"; others pass untouched. With the filter on, POST
// to "/api/v1/matches" returns false (allowed), while GET of the same path falls through to true
// (blocked).
bool LanHttp::ShouldBlockDedicatedServerClientApi(std::string_view url, std::string_view method) {
    if (!_enableDedicatedServerApiFilter || Engine::Text::IsBlank(url)) return false;
    if (!Engine::Text::ContainsIgnoreCase(url, ApiV1)) return false;
    std::string path;
    if (!TryExtractApiV1Path(url, path)) return false;
    const std::string verb = NormalizeMethod(method);
    using Engine::Text::StartsWith;

    if (StartsWith(path, "/api/v1/ds") || StartsWith(path, "/api/v1/rooms")) return false;
    if (verb == "POST") {
        if (path == "/api/v1/matches" || path == "/api/v1/matches/" || path == "/api/v1/matches/player-settle")
            return false;
        if (IsMatchReplayUploadPath(path)) return false;
    }
    // The query was cut off earlier, so "/api/v1/rank-scores?season=3" still equals this path.
    if (verb == "GET" && path == "/api/v1/rank-scores") return false;
    return true;
}

void LanHttp::HandleJsResult(std::string_view payloadJson) {
    if (payloadJson.empty()) return;
    nlohmann::json payload;
    std::string error;
    if (!Engine::Json::TryParse(payloadJson, payload, &error)) {
        Engine::Log::Warning("[LanHttp] bad JS payload: " + error);
        return;
    }
    if (!payload.is_object()) {
        Engine::Log::Warning("[LanHttp] bad JS payload: JSON must represent an object type.");
        return;
    }
    // One bad member rejects the whole payload. The waiting request is then left as it was and
    // runs on to its deadline unless a readable answer follows.
    const int id = ReadInt(payload, "id", 0, error);
    const int ok = ReadInt(payload, "ok", 0, error);
    const int status = ReadInt(payload, "status", 0, error);
    std::string body;
    if (const nlohmann::json* member = Engine::Json::FindMember(payload, "body"); member && !member->is_null()) {
        if (member->is_string())
            body = member->get<std::string>();
        else if (error.empty())
            error = "member 'body' is not a string";
    }
    if (!error.empty()) {
        Engine::Log::Warning("[LanHttp] bad JS payload: " + error);
        return;
    }
    auto pending = PendingMap.find(id);
    // No entry is left once the request has timed out, been stopped or had its answer collected,
    // so a late or repeated answer ends here.
    if (pending == PendingMap.end()) return;
    pending->second.Body = std::move(body);
    // RequestViaBrowser picks these values up in a later step. onDone is not called from here, so
    // it runs inside the routine and not inside the page's call.
    pending->second.Done = true;
    pending->second.Ok = ok != 0;
    pending->second.Status = status;
}

void LanHttp::EnsureBridge() {
    if (Engine::Entity::Find(BridgeObjectName) != nullptr) return;
    Engine::Entity* bridge = Engine::Entity::Create(std::string(BridgeObjectName));
    Engine::KeepAcrossSceneLoads(bridge);
    bridge->AddComponent<LanHttpBridge>();
}

namespace Internal {

// Returns a reference to one shared transport, so assigning to it redirects later browser
// requests. The default posts through BrowserPage.
LanHttpBrowserTransport& BrowserTransport() {
    static LanHttpBrowserTransport transport = [](const std::string& request) {
        return Engine::BrowserPage::PostLanHttpRequest(request);
    };
    return transport;
}

std::string BuildBrowserRequestJson(int id, const std::string& method, const std::string& url,
                                    const std::vector<std::pair<std::string, std::string>>& headers,
                                    const std::optional<std::string>& body, int timeoutSeconds) {
    nlohmann::json request = nlohmann::json::object();
    request["id"] = id;
    request["method"] = method;
    request["url"] = url;
    nlohmann::json names = nlohmann::json::object();
    for (const auto& [name, value] : headers) names[name] = value;
    request["headers"] = std::move(names);
    // null marks a request without a body, as distinct from one whose body is the empty string.
    request["body"] = body ? nlohmann::json(*body) : nlohmann::json(nullptr);
    request["timeoutSeconds"] = timeoutSeconds;
    // With the replace handler, invalid UTF-8 turns into the replacement character. The default
    // strict handler would throw here, and the routine would end before calling onDone.
    return request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace Internal

}  // namespace Velmo::AOT
