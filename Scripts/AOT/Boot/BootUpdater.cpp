#include "Scripts/AOT/Boot/BootUpdater.h"

#include "Engine/Core/Application.h"
#include "Engine/Log/Log.h"
#include "Engine/Prefs/PlayerPrefs.h"
#include "Engine/Util/Text.h"
#include "Scripts/AOT/Boot/BootUpdateReport.h"
#include "Scripts/AOT/Boot/ClientChannel.h"
#include "Scripts/AOT/Boot/HotUpdateServerEndpoint.h"
#include "Scripts/AOT/Boot/LanApiSettings.h"
#include "Scripts/AOT/Boot/ServerConfigCache.h"
#include "Scripts/AOT/Boot/VelmoRuntimeRole.h"
#include "Scripts/AOT/Boot/WebDsClientSettings.h"

namespace Velmo::AOT {

namespace {
constexpr std::string_view LogPrefix = "[BootUpdater] ";
}  // namespace

BootUpdater::BootUpdater() = default;
BootUpdater::~BootUpdater() = default;

bool BootUpdater::IsWebRuntime() const {
    return Engine::Application::Platform() == Engine::RuntimePlatform::WebGLPlayer;
}

bool BootUpdater::ShouldAutoSkipHotUpdate() const {
    return VelmoRuntimeRole::IsStressClient() || (config.skipHotUpdateOnWeb && IsWebRuntime());
}

std::string BootUpdater::TrimSlash(std::string_view text) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return std::string(text);
}

void BootUpdater::Report(std::string_view text) {
    Engine::Log::Info(std::string(LogPrefix) + std::string(text));
    OnStatus.Invoke(std::string(text));
}

void BootUpdater::Fail(std::string_view text) {
    Engine::Log::Error(std::string(LogPrefix) + std::string(text));
    OnFatal.Invoke(std::string(text));
}

void BootUpdater::FailFullPackage(std::string_view text, std::optional<std::string_view> url) {
    _fullPackageUrl = url ? std::string(*url) : std::string();
    Fail(text);
}

std::string BootUpdater::EffectiveServerBaseUrl() const {
    if (LanApiSettings::HasLanApi()) return LanApiSettings::LanApiBaseUrl();
    std::optional<std::string> origin;
    if (HotUpdateServerEndpoint::TryGetClientBaseUrl(origin) && origin) return *origin;
    if (Engine::Text::IsBlank(config.serverBaseUrl)) return std::string(HotUpdateServerEndpoint::DefaultBaseUrl);
    return HotUpdateServerEndpoint::TrimSlash(config.serverBaseUrl);
}

void BootUpdater::Start() {}
void BootUpdater::AllowSceneActivation() {}
void BootUpdater::BeginUpdate() {}
void BootUpdater::SkipAndEnterGame() {}
void BootUpdater::TryActivateCatalogScene() {}
bool BootUpdater::IsSceneInPlayerBuild(std::string_view) { return false; }
void BootUpdater::DestroyEventSystemsInLoadedScenes() {}
void BootUpdater::PersistServerBaseUrl() {}
Engine::Routine BootUpdater::BootstrapThenStart() { co_return; }
Engine::Routine BootUpdater::RunUpdateRoutine() { co_return; }
Engine::Routine BootUpdater::EnterWithBaselineOrStop(std::string) { co_return; }
Engine::Routine BootUpdater::EnterGame(bool) { co_return; }

}  // namespace Velmo::AOT
