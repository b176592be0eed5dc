/*
 * Stateless native stubs that ignore their arguments, so a false return means nothing was sent or
 * queued.
 */
#include "Engine/Platform/BrowserPage.h"

namespace Engine {

bool BrowserPage::IsPresent() { return false; }
bool BrowserPage::PostLanHttpRequest(const std::string&) { return false; }
bool BrowserPage::SendKeepalive(const std::string&, const std::string&, const std::string&) { return false; }

}  // namespace Engine
