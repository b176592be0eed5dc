// The page that hosts the web player: where the shell hands what only a browser can do (a backend
// request sent by the page's script, a request that outlives the page). One implementation per
// platform (Engine/Platform/<platform>/BrowserPage.cpp); natively there is no page and every call
// answers false, so callers take their non-browser road. Main thread only.
#pragma once

#include <string>

namespace Engine {

class BrowserPage {
public:
    // Whether a page hosts this process.
    static bool IsPresent();
    // Hands a backend request (the JSON text of the LanHttp browser request) to the page's bridge
    // script, which answers later through the shell's result entry. False when nothing took it.
    static bool PostLanHttpRequest(const std::string& requestJson);
    // Has the browser POST body to url with keepalive, so it is sent even as the page goes away;
    // headersJson is a JSON object of header names to values. Fire and forget: false only when
    // nothing took it.
    static bool SendKeepalive(const std::string& url, const std::string& headersJson, const std::string& body);
};

}  // namespace Engine
