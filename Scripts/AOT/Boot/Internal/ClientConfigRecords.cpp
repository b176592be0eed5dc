/*
 * Maps configuration text onto the record of each reader and holds two rules the readers share.
 * Each Map parses the text once, which throws when it is not a JSON object, and then copies member
 * by member through helpers that leave a field alone when the value does not fit. A single bad
 * member thus costs its own default and not the whole configuration.
 */
#include "Scripts/AOT/Boot/Internal/ClientConfigRecords.h"

#include "Engine/Log/Log.h"
#include "Engine/Prefs/PreferenceStore.h"
#include "Engine/Util/Exception.h"
#include "Engine/Util/Json.h"
#include "Engine/Util/Text.h"

namespace Velmo::AOT::Internal {

namespace {

// The optional stays nullopt when the member is absent or no string, which keeps that case apart
// from a configured "".
void MapString(const nlohmann::json& object, const char* name, std::optional<std::string>& field) {
    const auto it = object.find(name);
    if (it != object.end() && it->is_string()) field = it->get<std::string>();
}

// For plain fields, where an absent member and an empty text both end as "".
void MapString(const nlohmann::json& object, const char* name, std::string& field) {
    const auto it = object.find(name);
    if (it != object.end() && it->is_string()) field = it->get<std::string>();
}

void MapInt32(const nlohmann::json& object, const char* name, std::int32_t& field) {
    const auto it = object.find(name);
    if (it == object.end()) return;
    // An empty result from AsInt32 means the value does not fit, and the default stays.
    if (const auto value = Engine::Json::AsInt32(*it)) field = *value;
}

void MapBool(const nlohmann::json& object, const char* name, bool& field) {
    const auto it = object.find(name);
    if (it != object.end() && it->is_boolean()) field = it->get<bool>();
}

// A text that is JSON but no object cannot be mapped either, and is reported the same way.
nlohmann::json ParseObject(std::string_view text) {
    // Parse throws on text that is not JSON; the check below covers valid JSON such as an array or
    // a number, on which the member lookups would make no sense.
    nlohmann::json value = Engine::Json::Parse(text);
    if (!value.is_object())
        throw Engine::JsonException(std::string("The configuration is a JSON ") + value.type_name() + ", not an object.");
    return value;
}

}  // namespace

ServerConfigFile ServerConfigFile::Map(std::string_view text) {
    const nlohmann::json object = ParseObject(text);
    ServerConfigFile cfg;
    MapString(object, "host", cfg.host);
    MapInt32(object, "port", cfg.port);
    MapString(object, "lanApiHost", cfg.lanApiHost);
    MapInt32(object, "lanApiPort", cfg.lanApiPort);
    MapString(object, "lanApiScheme", cfg.lanApiScheme);
    MapString(object, "lanApiBasePath", cfg.lanApiBasePath);
    MapString(object, "webDsHost", cfg.webDsHost);
    return cfg;
}

ServerConfigDto ServerConfigDto::Map(std::string_view text) {
    const nlohmann::json object = ParseObject(text);
    ServerConfigDto cfg;
    MapString(object, "webDsHost", cfg.webDsHost);
    MapString(object, "lanApiHost", cfg.lanApiHost);
    MapInt32(object, "lanApiPort", cfg.lanApiPort);
    MapString(object, "lanApiScheme", cfg.lanApiScheme);
    MapString(object, "lanApiBasePath", cfg.lanApiBasePath);
    return cfg;
}

WebDsServerConfigFile WebDsServerConfigFile::Map(std::string_view text) {
    const nlohmann::json object = ParseObject(text);
    WebDsServerConfigFile cfg;
    MapString(object, "webDsHost", cfg.webDsHost);
    MapInt32(object, "webDsPort", cfg.webDsPort);
    MapBool(object, "webDsUseSsl", cfg.webDsUseSsl);
    return cfg;
}

// Loopback names would point a device at itself, so they count as not configured. Trimming comes
// before the comparison, so " LocalHost " gives nullopt, while "localhost:8080" matches neither
// name and is returned as a host.
std::optional<std::string> NormalizeConfiguredHost(std::string_view raw) {
    if (Engine::Text::IsBlank(raw)) return std::nullopt;
    std::string host = Engine::Text::Trim(raw);
    if (host == "127.0.0.1" || Engine::Text::EqualsIgnoreCase(host, "localhost")) return std::nullopt;
    return host;
}

void SavePrefs(std::string_view tag) {
    // The lambda converts to std::function and so selects the other overload, which holds the
    // error handling for both.
    SavePrefs(tag, [] { Engine::PreferenceStore::Save(); });
}

// Exceptions derived from std::exception end here as a warning; the caller gets no sign of the
// failure and carries on.
void SavePrefs(std::string_view tag, const std::function<void()>& save) {
    try {
        save();
    } catch (const std::exception& e) {
        Engine::Log::Warning("[" + std::string(tag) + "] PreferenceStore.Save failed: " + e.what());
    }
}

}  // namespace Velmo::AOT::Internal
