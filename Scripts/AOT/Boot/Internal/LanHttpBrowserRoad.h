// The web player's road of LanHttp: the request as the page's bridge script reads it, and the hand
// over to the page. The transport is replaceable so the road's rules can be tested without a
// browser; by default it is the hosting page (Engine::BrowserPage), which natively refuses.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Velmo::AOT::Internal {

// Takes the request's JSON text; false when nothing took it.
using LanHttpBrowserTransport = std::function<bool(const std::string& requestJson)>;
LanHttpBrowserTransport& BrowserTransport();

// {"id", "method", "url", "headers": {name: value}, "body": text or null, "timeoutSeconds"}.
std::string BuildBrowserRequestJson(int id, const std::string& method, const std::string& url,
                                    const std::vector<std::pair<std::string, std::string>>& headers,
                                    const std::optional<std::string>& body, int timeoutSeconds);

}  // namespace Velmo::AOT::Internal
