/*
 * Reads and writes the applied version numbers in the preference store. Each scoped key is a fixed
 * name plus Scope(), which is built anew from channel, platform and shell version, so a read finds
 * only what was written under the same three. SaveApplied writes a whole version through the
 * setters, and GetLocalVersionInfo puts one together from the shell version and the stored
 * numbers.
 */
#include "Scripts/AOT/Version/LocalVersionStore.h"

#include "Engine/Core/Application.h"
#include "Engine/Platform/PackagePlatform.h"
#include "Engine/Prefs/PreferenceStore.h"
#include "Scripts/AOT/Boot/ClientChannel.h"

#include <exception>
#include <string_view>

namespace Velmo::AOT {

namespace {

constexpr std::string_view KeyRes = "velmo.hotupdate.resVersion";
constexpr std::string_view KeyCode = "velmo.hotupdate.codeVersion";
constexpr std::string_view KeyFull = "velmo.hotupdate.fullVersion";
constexpr std::string_view KeyPlatform = "velmo.hotupdate.platform";

}  // namespace

// Recomputed on every access: the channel may be loaded (or change) after the first read.
std::string LocalVersionStore::Scope() {
    // Example: channel "official", platform "web" and shell version "1.2.0" give
    // ".v2.official.web.1.2.0". An empty channel uses the same keys as "official".
    const std::string& channel = ClientChannel::Current();
    return ".v2." + (channel.empty() ? std::string("official") : channel) + "." + Platform() + "." + AppVersion();
}

std::string LocalVersionStore::AppVersion() { return Engine::Application::Version(); }

std::string LocalVersionStore::Platform() { return std::string(Engine::PackagePlatform()); }

// Gives 0 when nothing is stored under the current scope, so a new shell version starts from 0.
std::int32_t LocalVersionStore::ResVersion() { return Engine::PreferenceStore::GetInt(std::string(KeyRes) + Scope(), 0); }

void LocalVersionStore::SetResVersion(std::int32_t value) {
    Engine::PreferenceStore::SetInt(std::string(KeyRes) + Scope(), value);
    Engine::PreferenceStore::Save();
}

std::int32_t LocalVersionStore::CodeVersion() {
    return Engine::PreferenceStore::GetInt(std::string(KeyCode) + Scope(), 0);
}

void LocalVersionStore::SetCodeVersion(std::int32_t value) {
    Engine::PreferenceStore::SetInt(std::string(KeyCode) + Scope(), value);
    Engine::PreferenceStore::Save();
}

std::string LocalVersionStore::FullVersion() {
    return Engine::PreferenceStore::GetString(std::string(KeyFull) + Scope(), "");
}

void LocalVersionStore::SetFullVersion(const std::string& value) {
    Engine::PreferenceStore::SetString(std::string(KeyFull) + Scope(), value);
    Engine::PreferenceStore::Save();
}

VelmoVersionInfo LocalVersionStore::GetLocalVersionInfo() {
    VelmoVersionInfo info;
    // All three are set on failure, so no part that a failed parse may have written remains.
    if (!VelmoVersionInfo::TryParseAppVersion(AppVersion(), info.AppMajor, info.AppMinor, info.AppPatch)) {
        info.AppMajor = 0;
        info.AppMinor = 1;
        info.AppPatch = 0;
    }
    info.ResVersion = ResVersion();
    info.CodeVersion = CodeVersion();
    info.Platform = Platform();
    return info;
}

void LocalVersionStore::SaveApplied(const VelmoVersionInfo* info) {
    if (info == nullptr) return;
    // A failed save does not stop the later steps, so memory always holds the whole applied
    // version; the first failure then passes to the caller.
    std::exception_ptr failure;
    // Runs one step and holds on to the first exception only. Example: if the saves for ResVersion
    // and FullVersion both throw, the caller gets the ResVersion one, after all four steps have
    // run.
    const auto keepFirstFailure = [&failure](auto&& step) {
        try {
            step();
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    };
    keepFirstFailure([&] { SetResVersion(info->ResVersion); });
    keepFirstFailure([&] { SetCodeVersion(info->CodeVersion); });
    keepFirstFailure([&] { SetFullVersion(info->FullVersion()); });
    keepFirstFailure([&] {
        // Written without Scope(), so all channels and shell versions share this one value.
        Engine::PreferenceStore::SetString(KeyPlatform, info->Platform);
        Engine::PreferenceStore::Save();
    });
    if (failure) std::rethrow_exception(failure);
}

}  // namespace Velmo::AOT
