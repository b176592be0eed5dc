// The page's side is in the web player's script library (Player/Web/velmo-shell.js), which also
// documents what crosses between the shell and the page.
#include "Engine/Platform/BrowserPage.h"

extern "C" {
int velmo_shell_lan_http_send(const char* requestJson);
int velmo_shell_send_keepalive(const char* url, const char* headersJson, const char* body);
}

namespace Engine {

bool BrowserPage::IsPresent() { return true; }

bool BrowserPage::PostLanHttpRequest(const std::string& requestJson) {
    return velmo_shell_lan_http_send(requestJson.c_str()) != 0;
}

bool BrowserPage::SendKeepalive(const std::string& url, const std::string& headersJson, const std::string& body) {
    return velmo_shell_send_keepalive(url.c_str(), headersJson.c_str(), body.c_str()) != 0;
}

}  // namespace Engine
