// The versions this device has applied, kept in the engine's preference store under keys scoped by
// channel and installed shell version (".v2." + channel + "." + platform + "." + application version), so a
// new package or another channel starts with a fresh set and never reads an older one's values.
// Holds nothing in memory: every read and write goes to the store; every write saves it at once
// (Engine::IOException from the store is not caught). Main thread only.
#pragma once

#include "Scripts/AOT/Version/VelmoVersionInfo.h"

#include <cstdint>
#include <string>

namespace Velmo::AOT {

class LocalVersionStore {
public:
    // The installed package's application version text, as the engine reports it.
    static std::string AppVersion();
    // The build's package platform: "android" natively, "web" in the web player build.
    static std::string Platform();

    static std::int32_t ResVersion();
    static void SetResVersion(std::int32_t value);
    static std::int32_t CodeVersion();
    static void SetCodeVersion(std::int32_t value);
    static std::string FullVersion();

    // The shell version parsed from AppVersion() (0.1.0 when it does not parse), the stored
    // content and code versions of the current scope, platform Platform().
    static VelmoVersionInfo GetLocalVersionInfo();
    // Stores content, code and full version under the current scope and the platform unscoped,
    // saving after each. A null info stores nothing. When a save throws, every value is still
    // stored in memory and the first failure is rethrown at the end.
    static void SaveApplied(const VelmoVersionInfo* info);
    static void SaveApplied(const VelmoVersionInfo& info) { SaveApplied(&info); }

private:
    static void SetFullVersion(const std::string& value);
    static std::string Scope();
};

}  // namespace Velmo::AOT
