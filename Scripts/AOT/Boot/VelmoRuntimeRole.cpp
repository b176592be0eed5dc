/*
 * Reads the command line once into static fields and answers questions about the process role from
 * them. The start-up hook calls ApplyStressClientStartup, whose first query triggers the parse
 * unless an earlier one already did. For a stress client it then passes the identity to
 * LocalPlayerIdentity, the token to LanHttp and the server to the preference store. For other
 * processes it stops after that query.
 */
#include "Scripts/AOT/Boot/VelmoRuntimeRole.h"

#include "Engine/Core/Application.h"
#include "Engine/Log/Log.h"
#include "Engine/Prefs/PreferenceStore.h"
#include "Engine/Util/Text.h"
#include "Scripts/AOT/Boot/Internal/RuntimeRoleStartup.h"
#include "Scripts/AOT/Boot/LanHttp.h"
#include "Scripts/AOT/Boot/LocalPlayerIdentity.h"

#include <algorithm>
#include <exception>

namespace Velmo::AOT {

bool VelmoRuntimeRole::_parsed = false;
bool VelmoRuntimeRole::_isStressClient = false;
std::string VelmoRuntimeRole::_stressUuid;
std::string VelmoRuntimeRole::_stressName;
std::string VelmoRuntimeRole::_stressServer;
std::string VelmoRuntimeRole::_maintBypass;
std::int32_t VelmoRuntimeRole::_stressRounds = 1;
std::string VelmoRuntimeRole::_stressStatusFile;
std::int32_t VelmoRuntimeRole::_stressAiProfile = 0;

ENGINE_STARTUP_HOOK(VelmoRuntimeRole, Bootstrap, Engine::StartupStage::BeforeFirstScene);

bool VelmoRuntimeRole::TryReadArg(const std::vector<std::string>& args, int i, std::string_view key,
                                  std::string& value) {
    // A key needs an element after it: with four arguments, index 3 is refused, so a key at the
    // very end counts as unmatched. The sign is tested first because a negative index would become
    // huge in the cast.
    if (i < 0 || static_cast<std::size_t>(i) + 1 >= args.size()) return false;
    if (!Engine::Text::EqualsIgnoreCase(args[i], key)) return false;
    value = args[i + 1];
    return true;
}

void VelmoRuntimeRole::EnsureParsed() {
    if (_parsed) return;
    // Set before the work, so the parse is not repeated even if it is cut short by an exception.
    _parsed = true;

    const std::vector<std::string> args = Engine::Application::CommandLineArgs();
    const int count = static_cast<int>(args.size());
    // The step is left out of the loop header because it varies: the bare flag and unknown
    // arguments take one element, a switch with its value two. For "-velmoStressClient
    // -stressRounds 5" the index goes 0, 1, 3.
    for (int i = 0; i < count;) {
        if (Engine::Text::EqualsIgnoreCase(args[i], FlagStressClient)) {
            _isStressClient = true;
            ++i;
            continue;
        }
        std::string value;
        std::int32_t number = 0;
        bool matched = true;
        if (TryReadArg(args, i, ArgStressUuid, value)) {
            // A switch given twice overwrites its earlier value, so the last one counts.
            _stressUuid = value;
        } else if (TryReadArg(args, i, ArgStressName, value)) {
            _stressName = value;
        } else if (TryReadArg(args, i, ArgStressServer, value)) {
            _stressServer = value;
        } else if (TryReadArg(args, i, ArgMaintBypass, value)) {
            _maintBypass = value;
        } else if (TryReadArg(args, i, ArgStressRounds, value) && Engine::Text::TryParseInt32(value, number)) {
            // Reached only when the value parses as a number. For "-stressRounds abc" the chain
            // ends as unmatched, the rounds stay at 1, and "abc" is looked at next as an argument
            // of its own.
            _stressRounds = number;
        } else if (TryReadArg(args, i, ArgStressStatusFile, value)) {
            _stressStatusFile = value;
        } else if (TryReadArg(args, i, ArgStressAiProfile, value) && Engine::Text::TryParseInt32(value, number)) {
            _stressAiProfile = number;
        } else {
            matched = false;
        }
        // A matched switch consumes its value even when that value looks like a switch.
        i += matched ? 2 : 1;
    }

    if (_isStressClient) {
        // Logs the rounds as given, so this may show 0 where StressRounds returns 1. The
        // maintenance token is not logged.
        Engine::Log::Info("[VelmoRuntimeRole] stress client uuid=" + _stressUuid +
                          " rounds=" + std::to_string(_stressRounds) + " server=" + _stressServer +
                          " aiProfile=" + std::to_string(_stressAiProfile));
    }
}

bool VelmoRuntimeRole::IsStressClient() {
    EnsureParsed();
    return _isStressClient;
}

bool VelmoRuntimeRole::IsDedicatedServer() {
    EnsureParsed();
    // The stress switch wins over batch mode, so a stress client started without a window is not
    // taken for a server.
    return !_isStressClient && Engine::Application::IsBatchMode();
}

const std::string& VelmoRuntimeRole::StressUuid() {
    EnsureParsed();
    return _stressUuid;
}

const std::string& VelmoRuntimeRole::StressName() {
    EnsureParsed();
    return _stressName;
}

const std::string& VelmoRuntimeRole::StressServer() {
    EnsureParsed();
    return _stressServer;
}

const std::string& VelmoRuntimeRole::MaintBypass() {
    EnsureParsed();
    return _maintBypass;
}

std::int32_t VelmoRuntimeRole::StressRounds() {
    EnsureParsed();
    // Limited on reading, not on parsing: 0 or -4 gives 1.
    return std::max<std::int32_t>(1, _stressRounds);
}

const std::string& VelmoRuntimeRole::StressStatusFile() {
    EnsureParsed();
    return _stressStatusFile;
}

std::int32_t VelmoRuntimeRole::StressAiProfileId() {
    EnsureParsed();
    return _stressAiProfile;
}

void VelmoRuntimeRole::Bootstrap() { Internal::ApplyStressClientStartup(); }

void VelmoRuntimeRole::RoomDirectoryClientRememberServer(const std::string& url) { Internal::RememberStressServer(url); }

namespace Internal {

void ApplyStressClientStartup() {
    if (!VelmoRuntimeRole::IsStressClient()) return;
    const std::string& uuid = VelmoRuntimeRole::StressUuid();
    // Has to happen before the identity is first used, or the device's stored identity would be
    // loaded or created first. A name without a uuid is not passed on, since an override depends
    // on the uuid.
    if (!Engine::Text::IsBlank(uuid)) LocalPlayerIdentity::SetSessionOverride(uuid, VelmoRuntimeRole::StressName());
    const std::string& token = VelmoRuntimeRole::MaintBypass();
    if (!Engine::Text::IsBlank(token)) LanHttp::SetMaintBypassOverride(token);
    const std::string& server = VelmoRuntimeRole::StressServer();
    if (!Engine::Text::IsBlank(server)) RememberStressServer(server);
}

void RememberStressServer(std::string_view url) {
    // Trailing slashes are removed one by one after trimming, so "host//" is stored as "host" and
    // a text of slashes alone as "".
    std::string value = Engine::Text::Trim(url);
    while (!value.empty() && value.back() == '/') value.pop_back();
    try {
        // Unlike the identity override, this goes into the preference store, so it outlasts this
        // run.
        Engine::PreferenceStore::SetString("Velmo.HotUpdateServerUrl", value);
        Engine::PreferenceStore::Save();
    } catch (const std::exception& e) {
        // A failing store is only logged, so start-up carries on.
        Engine::Log::Warning(std::string("[VelmoRuntimeRole] set server url failed: ") + e.what());
    }
}

}  // namespace Internal

}  // namespace Velmo::AOT
