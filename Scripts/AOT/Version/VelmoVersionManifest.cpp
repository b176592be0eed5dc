/*
 * Turns the version answer's JSON into a manifest and back, and derives the update decisions from
 * its fields. FromJson starts from a default manifest and lets each Read helper overwrite a field
 * only when the member has the expected type, so one odd member costs its own value and not the
 * whole answer. RequiredShellVersion chooses the version a shell must reach,
 * RequiresForceFullPackage measures the installed shell against it, and CanApplyHotUpdate consults
 * that result before comparing versions itself.
 */
#include "Scripts/AOT/Version/VelmoVersionManifest.h"

#include "Engine/Util/Exception.h"
#include "Engine/Util/Json.h"
#include "Engine/Util/Text.h"


namespace Velmo::AOT {

namespace {

using Json = nlohmann::json;

// A member of the expected JSON type, or nullptr: absent, null and wrongly typed members all
// leave the default in place.
const Json* Member(const Json& object, const char* name) {
    // Only an absent member gives nullptr at this point; null and wrongly typed values are
    // returned, and the callers test the type. The pointer refers into object and must not outlive
    // it.
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

void ReadString(const Json& object, const char* name, std::string& field) {
    if (const Json* v = Member(object, name); v && v->is_string()) field = v->get<std::string>();
}

void ReadBool(const Json& object, const char* name, bool& field) {
    if (const Json* v = Member(object, name); v && v->is_boolean()) field = v->get<bool>();
}

// Whole numbers within 32 bits only; a fraction or an out-of-range value counts as a wrong type.
void ReadInt32(const Json& object, const char* name, std::int32_t& field) {
    if (const Json* v = Member(object, name))
        if (const auto value = Engine::Json::AsInt32(*v)) field = *value;
}

// An array whose elements are all strings; any other element makes the member a wrong type.
void ReadStringArray(const Json& object, const char* name, std::vector<std::string>& field) {
    const Json* v = Member(object, name);
    if (!v || !v->is_array()) return;
    std::vector<std::string> items;
    items.reserve(v->size());
    for (const Json& e : *v) {
        // Leaves before field is assigned, so ["a", 1] keeps the field's earlier value rather than
        // a list holding just "a".
        if (!e.is_string()) return;
        items.push_back(e.get<std::string>());
    }
    field = std::move(items);
}

VelmoCodePackageInfo ReadCode(const Json& object) {
    VelmoCodePackageInfo code;
    ReadStringArray(object, "dlls", code.dlls);
    ReadStringArray(object, "aotMeta", code.aotMeta);
    ReadString(object, "hash", code.hash);
    if (const Json* v = Member(object, "aotMetaSha256"); v && !v->is_null()) {
        // Engaged before the list is read, because ReadStringArray writes nothing for a wrong
        // type: a value of 5 must end as an empty list, not as nullopt.
        code.aotMetaSha256.emplace();
        ReadStringArray(object, "aotMetaSha256", *code.aotMetaSha256);
    }
    return code;
}

VelmoResPackageInfo ReadRes(const Json& object) {
    VelmoResPackageInfo res;
    ReadString(object, "catalogHash", res.catalogHash);
    ReadString(object, "remoteCatalogUrl", res.remoteCatalogUrl);
    return res;
}

Json ParseObject(std::string_view text) {
    Json doc = Engine::Json::Parse(text);
    if (!doc.is_object())
        throw Engine::JsonException(std::string("JSON value is not an object: ") + doc.type_name());
    return doc;
}

}  // namespace

VelmoVersionManifest VelmoVersionManifest::FromJson(std::string_view json) {
    if (json.empty()) throw Engine::ArgumentException("json is empty");
    Json doc = ParseObject(json);
    VelmoVersionManifest m;
    ReadString(doc, "fullVersion", m.fullVersion);
    ReadString(doc, "appVersion", m.appVersion);
    ReadInt32(doc, "resVersion", m.resVersion);
    ReadInt32(doc, "codeVersion", m.codeVersion);
    ReadString(doc, "platform", m.platform);
    ReadString(doc, "minAppVersion", m.minAppVersion);
    ReadBool(doc, "forceUpdate", m.forceUpdate);
    ReadString(doc, "cdnBase", m.cdnBase);
    ReadBool(doc, "codeExternal", m.codeExternal);
    ReadBool(doc, "resExternal", m.resExternal);
    ReadString(doc, "resCdnBase", m.resCdnBase);
    ReadString(doc, "channel", m.channel);
    ReadString(doc, "packageUrl", m.packageUrl);
    ReadString(doc, "packageAppVersion", m.packageAppVersion);
    if (const Json* c = Member(doc, "code"); c && c->is_object()) m.code = ReadCode(*c);
    if (const Json* r = Member(doc, "res"); r && r->is_object()) m.res = ReadRes(*r);
    return m;
}

std::string VelmoVersionManifest::ToJson(bool pretty) const {
    nlohmann::ordered_json doc;
    doc["fullVersion"] = fullVersion;
    doc["appVersion"] = appVersion;
    doc["resVersion"] = resVersion;
    doc["codeVersion"] = codeVersion;
    doc["platform"] = platform;
    doc["minAppVersion"] = minAppVersion;
    doc["forceUpdate"] = forceUpdate;
    doc["cdnBase"] = cdnBase;
    doc["codeExternal"] = codeExternal;
    doc["resExternal"] = resExternal;
    doc["resCdnBase"] = resCdnBase;
    doc["channel"] = channel;
    doc["packageUrl"] = packageUrl;
    doc["packageAppVersion"] = packageAppVersion;
    doc["code"]["dlls"] = code.dlls;
    doc["code"]["aotMeta"] = code.aotMeta;
    doc["code"]["hash"] = code.hash;
    // Written only when engaged, so a manifest read without the member is also written without it,
    // while an engaged empty list appears as [].
    if (code.aotMetaSha256) doc["code"]["aotMetaSha256"] = *code.aotMetaSha256;
    doc["res"]["catalogHash"] = res.catalogHash;
    doc["res"]["remoteCatalogUrl"] = res.remoteCatalogUrl;
    // Fields set by code may hold ill-formed UTF-8; replace it rather than fail.
    return doc.dump(pretty ? 4 : -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool VelmoVersionManifest::TryGetVersionInfo(VelmoVersionInfo& info) const {
    // A fullVersion that parses wins outright, even where appVersion, resVersion, codeVersion or
    // platform say something else.
    if (!fullVersion.empty() && VelmoVersionInfo::TryParse(fullVersion, info)) return true;
    std::int32_t maj, min, pat;
    if (VelmoVersionInfo::TryParseAppVersion(appVersion, maj, min, pat) && !platform.empty()) {
        VelmoVersionInfo v;
        v.AppMajor = maj;
        v.AppMinor = min;
        v.AppPatch = pat;
        v.ResVersion = resVersion;
        v.CodeVersion = codeVersion;
        // The platform is only lower-cased here, not held to letters and digits as it is inside
        // fullVersion. A caller that builds a path from it has to check it first, as the release
        // tool's Verify does.
        v.Platform = Engine::Text::ToLowerInvariant(platform);
        info = std::move(v);
        return true;
    }
    info = VelmoVersionInfo{};
    return false;
}

std::string VelmoVersionManifest::RequiredShellVersion() const {
    // minAppVersion outranks packageAppVersion even under forceUpdate. With forceUpdate set and
    // both empty the result is empty, a case RequiresForceFullPackage settles before it calls this
    // method.
    if (!minAppVersion.empty()) return minAppVersion;
    if (forceUpdate) return packageAppVersion;
    return "";
}

bool VelmoVersionManifest::RequiresForceFullPackage(std::string_view localAppVersion) const {
    // Without a packageAppVersion no shell counts as new enough, so a forced update applies to
    // every shell, whatever minAppVersion says.
    if (forceUpdate && packageAppVersion.empty()) return true;
    std::string required = RequiredShellVersion();
    if (required.empty() || localAppVersion.empty()) return false;
    // The three numbers are scratch. Both texts are parsed only to make sure that
    // CompareAppVersion, which throws on a malformed version, can be called. It compares
    // numerically: local 1.4.0 against required 1.10.0 is older because 4 < 10, although as text
    // it would sort after.
    std::int32_t a, b, c;
    if (VelmoVersionInfo::TryParseAppVersion(localAppVersion, a, b, c) &&
        VelmoVersionInfo::TryParseAppVersion(required, a, b, c))
        return VelmoVersionInfo::CompareAppVersion(localAppVersion, required) < 0;
    // At least one of the versions does not parse, so they cannot be ordered and forceUpdate alone
    // decides.
    return forceUpdate;
}

bool VelmoVersionManifest::CanApplyHotUpdate(std::string_view localAppVersion) const {
    if (RequiresForceFullPackage(localAppVersion)) return false;
    // Equality, not order, decides: a 1.5.0 shell does not take an update made for 1.4.0, just as
    // a 1.3.0 shell does not.
    return localAppVersion == appVersion;
}

}  // namespace Velmo::AOT
