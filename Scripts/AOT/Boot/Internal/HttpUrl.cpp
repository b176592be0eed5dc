/*
 * Decides whether a text is a web address by peeling it from the left: scheme, two slashes,
 * authority, then host and port. The parts are views into the caller's text; only the scheme is
 * copied, to lower its case. The two helpers judge the characters of the host and the port once
 * the split is done, and whatever follows the authority is not looked at.
 */
#include "Scripts/AOT/Boot/Internal/HttpUrl.h"

#include "Engine/Util/Text.h"

#include <cctype>

namespace Velmo::AOT::Internal {

namespace {

bool IsHostChar(unsigned char c) {
    if (c >= 0x80) return true;  // international names
    if (std::isalnum(c)) return true;
    switch (c) {
    case '-': case '.': case '_': case '~': case '!': case '$': case '&': case '\'': case '(':
    case ')': case '*': case '+': case ',': case ';': case '=': case '%':
        return true;
    default:
        return false;
    }
}

bool IsValidPort(std::string_view port) {
    if (port.size() > 5) return false;
    long value = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return value <= 65535;
}

}  // namespace

bool IsHttpUrl(std::string_view value) {
    std::string_view text = Engine::Text::TrimView(value);
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string scheme = Engine::Text::ToLowerInvariant(text.substr(0, colon));
    if (scheme != "http" && scheme != "https") return false;
    text.remove_prefix(colon + 1);
    auto isSlash = [](char c) { return c == '/' || c == '\\'; };
    if (text.size() < 2 || !isSlash(text[0]) || !isSlash(text[1])) return false;
    text.remove_prefix(2);

    std::string_view authority = text.substr(0, text.find_first_of("/\\?#"));
    // The last '@' ends the user part: "user:pw@host:80" leaves "host:80", so the colon before
    // "pw" is not taken for the one before the port.
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

    std::string_view host = authority;
    std::string_view port;
    if (!host.empty() && host.front() == '[') {
        const std::size_t close = host.find(']');
        // A position of 1 means the brackets are empty, "[]".
        if (close == std::string_view::npos || close == 1) return false;
        for (char c : host.substr(1, close - 1))
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
        std::string_view after = host.substr(close + 1);
        host = host.substr(0, close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return false;
            port = after.substr(1);
        }
    } else {
        // The first colon splits, so "a:1:2" gives the port "1:2", which IsValidPort refuses at
        // its colon.
        if (const std::size_t portColon = host.find(':'); portColon != std::string_view::npos) {
            port = host.substr(portColon + 1);
            host = host.substr(0, portColon);
        }
        if (host.empty()) return false;
        for (char c : host)
            if (!IsHostChar(static_cast<unsigned char>(c))) return false;
    }
    return IsValidPort(port);
}

}  // namespace Velmo::AOT::Internal
