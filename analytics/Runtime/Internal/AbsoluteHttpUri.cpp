/*
 * Checks a URI piece by piece: scheme, authority, port, host, and last a sweep for spaces and
 * controls. Each step narrows a view into the caller's text, so nothing is copied, and the first
 * failed test returns false. IsHostChar judges the authority once user information has been cut
 * off.
 */
#include "analytics/Runtime/Internal/AbsoluteHttpUri.h"

#include "Engine/Util/Text.h"

namespace RuRoviVevuzivad::Analytics::Internal {

namespace {

bool IsHostChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) return true;  // internationalised host names
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    // Colon and brackets are admitted because the tested text still holds the port and any IPv6
    // brackets.
    switch (c) {
        case '-': case '.': case '_': case '~': case '%': case '[': case ']': case ':':
        case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';': case '=':
            return true;
        default:
            return false;
    }
}

}  // namespace

bool IsAbsoluteHttpUri(std::string_view text) noexcept {
    std::size_t schemeEnd = text.find("://");
    if (schemeEnd == std::string_view::npos) return false;
    const std::string_view scheme = text.substr(0, schemeEnd);
    if (!Engine::Text::EqualsIgnoreCase(scheme, "http") && !Engine::Text::EqualsIgnoreCase(scheme, "https")) {
        return false;
    }
    std::string_view rest = text.substr(schemeEnd + 3);
    const std::size_t authorityEnd = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authorityEnd == std::string_view::npos ? rest.size() : authorityEnd);
    // The last @ ends the user information: user@host:80 leaves host:80.
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) authority = authority.substr(at + 1);
    if (authority.empty()) return false;
    for (char c : authority) {
        if (!IsHostChar(c)) return false;
    }
    // A port, when given, is decimal and at most 65535 ("[::1]:8080" keeps its brackets apart).
    std::string_view host = authority;
    const std::size_t bracket = authority.rfind(']');
    const std::size_t colon = authority.rfind(':');
    // A colon before the closing bracket belongs to the address, so [::1] has no port.
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
        const std::string_view port = authority.substr(colon + 1);
        host = authority.substr(0, colon);
        // Five digits keep value at 99999 or less, so it cannot overflow. An empty port, as in
        // "host:", passes as 0.
        if (port.size() > 5) return false;
        unsigned value = 0;
        for (char c : port) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (value > 65535) return false;
    }
    // Catches an authority such as ":80", which is not empty but names no host.
    if (host.empty()) return false;
    for (char c : rest) {
        if (static_cast<unsigned char>(c) <= 0x20) return false;  // no spaces or controls anywhere
    }
    return true;
}

}  // namespace RuRoviVevuzivad::Analytics::Internal
