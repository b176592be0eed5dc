#include "Scripts/AOT/Boot/BootUpdater.h"

#include "Engine/Content/ContentCatalogs.h"
#include "Engine/Core/Application.h"
#include "Engine/Log/Log.h"
#include "Engine/Objects/SceneLoad.h"
#include "Engine/Objects/Entity.h"
#include "Engine/Objects/SceneManager.h"
#include "Engine/Prefs/PreferenceStore.h"
#include "Engine/UI/EventSystem.h"
#include "Engine/Util/Text.h"
#include "Scripts/AOT/Boot/BootUpdateReport.h"
#include "Scripts/AOT/Boot/ClientChannel.h"
#include "Scripts/AOT/Boot/HotUpdateCodeLoader.h"
#include "Scripts/AOT/Boot/HotUpdateResourceUpdater.h"
#include "Scripts/AOT/Boot/HotUpdateServerEndpoint.h"
#include "Scripts/AOT/Boot/Internal/BootUpdaterRules.h"
#include "Scripts/AOT/Boot/Internal/ClientConfigRecords.h"
#include "Scripts/AOT/Boot/LanApiSettings.h"
#include "Scripts/AOT/Boot/LanHttp.h"
#include "Scripts/AOT/Boot/PackedHashOverride.h"
#include "Scripts/AOT/Boot/ReleaseHealth.h"
#include "Scripts/AOT/Boot/ReleaseVerification.h"
#include "Scripts/AOT/Boot/ServerConfigCache.h"
#include "Scripts/AOT/Boot/VelmoRuntimeRole.h"
#include "Scripts/AOT/Boot/WebDsClientSettings.h"
#include "Scripts/AOT/Version/LocalVersionStore.h"
#include "Scripts/AOT/Version/VelmoVersionManifest.h"

#include <algorithm>
#include <exception>
#include <memory>

namespace Velmo::AOT {

namespace {

constexpr std::string_view LogPrefix = "[BootUpdater] ";
constexpr int VersionRequestTimeoutSeconds = 10;

float Clamp01(float value) { return std::clamp(value, 0.0f, 1.0f); }

// The innermost cause of a chain built with std::throw_with_nested; the exception itself otherwise.
std::exception_ptr InnermostCause(std::exception_ptr current) {
    // Peels one wrapper per turn by rethrowing, since an exception_ptr cannot be inspected
    // otherwise. For A wrapping B wrapping C, the third rethrow finds no nested part and C is
    // returned.
    for (;;) {
        try {
            std::rethrow_exception(current);
        } catch (const std::nested_exception& nested) {
            // A nested_exception created outside a handler has captured nothing, so the wrapper
            // itself is the innermost cause.
            if (!nested.nested_ptr()) return current;
            current = nested.nested_ptr();
        } catch (...) {
            return current;
        }
    }
}

// The boot scene unloads, and this component's routines stop, in the very step that activates the
// next scene, so the enter routine never sees its load complete. The scene-loaded moment is
// therefore also stamped from the scene manager's notification of the next single-mode load, which
// needs no component: the load the enter routine has started is the one that completes next.
class SceneLoadedStamp {
public:
    SceneLoadedStamp() {
        // The handler needs its own token to unsubscribe, but the token exists only after
        // Subscribe returns, hence the shared cell. There is deliberately no unsubscribing
        // destructor: the enter routine's frame goes away with the boot scene, and the handler has
        // to outlive it.
        auto token = std::make_shared<Engine::EventToken>(0);
        *token = Engine::SceneManager::SceneLoaded().Subscribe([token](Engine::Scene, Engine::SceneLoadMode mode) {
            // Additive loads pass by and leave the subscription in place.
            if (mode != Engine::SceneLoadMode::Single) return;
            Engine::SceneManager::SceneLoaded().Unsubscribe(*token);
            BootUpdateReport::MarkSceneLoaded();
        });
        _token = token;
    }
    // Withdraws the stamp of a load that failed.
    void Cancel() {
        if (auto token = _token.lock()) Engine::SceneManager::SceneLoaded().Unsubscribe(*token);
    }

private:
    // Weak, because the handler owns the cell; once the handler is gone, Cancel finds nothing to
    // withdraw.
    std::weak_ptr<Engine::EventToken> _token;
};

}  // namespace

BootUpdater::BootUpdater() = default;
BootUpdater::~BootUpdater() = default;

// --- simple members ---------------------------------------------------------------------------

bool BootUpdater::IsWebRuntime() const {
    return Engine::Application::Platform() == Engine::Platform::WebPlayer;
}

// Besides choosing the road in BeginUpdate, this waives the loaded-assembly check in EnterGame and
// hides the skip button on the boot screen.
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

// Only reports: it neither ends the calling routine nor records an outcome, so callers must
// co_return themselves. Where they set an outcome they do so after this call, so fatal listeners
// run before it is recorded.
void BootUpdater::Fail(std::string_view text) {
    Engine::Log::Error(std::string(LogPrefix) + std::string(text));
    OnFatal.Invoke(std::string(text));
}

void BootUpdater::FailFullPackage(std::string_view text, std::optional<std::string_view> url) {
    // Stored before Fail, because the boot screen reads the address inside its fatal handler to
    // decide whether to show the download button. A null url clears an earlier address.
    _fullPackageUrl = url ? std::string(*url) : std::string();
    Fail(text);
}

std::string BootUpdater::EffectiveServerBaseUrl() const {
    // Order of precedence: the LAN address, the endpoint's client origin, the configured address,
    // the built-in default. Only the configured one is trimmed here, so callers that join paths
    // trim the result again.
    if (LanApiSettings::HasLanApi()) return LanApiSettings::LanApiBaseUrl();
    std::optional<std::string> origin;
    if (HotUpdateServerEndpoint::TryGetClientBaseUrl(origin) && origin) return *origin;
    if (Engine::Text::IsBlank(config.serverBaseUrl)) return std::string(HotUpdateServerEndpoint::DefaultBaseUrl);
    return HotUpdateServerEndpoint::TrimSlash(config.serverBaseUrl);
}

// --- start-up ---------------------------------------------------------------------------------

void BootUpdater::Start() { StartRoutine(BootstrapThenStart()); }

// Both loads are awaited before the server address is resolved and stored, and before any update
// can start from here. With runOnStart off, the bootstrap ends without one and BeginUpdate has to
// be called separately.
Engine::Routine BootUpdater::BootstrapThenStart() {
    Report("加载 client.config…");
    co_await ServerConfigCache::EnsureLoaded();
    co_await ClientChannel::EnsureLoaded();
    PersistServerBaseUrl();
    WebDsClientSettings::CaptureFromBoot(&config);
    LanApiSettings::CaptureFromBoot(&config);
    if (runOnStart) BeginUpdate();
}

void BootUpdater::PersistServerBaseUrl() {
    // A stress client given its own server leaves the stored address untouched.
    if (VelmoRuntimeRole::IsStressClient() && !Engine::Text::IsBlank(VelmoRuntimeRole::StressServer())) return;
    std::string url = LanApiSettings::ResolveJsonApiBaseUrl();
    if (Engine::Text::IsBlank(url)) url = EffectiveServerBaseUrl();
    // A blank result never overwrites an address stored earlier.
    if (Engine::Text::IsBlank(url)) return;
    Engine::PreferenceStore::SetString(LanApiSettings::HotUpdateUrlKey, TrimSlash(url));
    Internal::SavePrefs("BootUpdater");
}

// Starts the update or restarts it: the flags of the last attempt are cleared and its routine is
// stopped. It does nothing while the game is being entered. The boot report is not reset, so the
// first start time and the first outcome stand.
void BootUpdater::BeginUpdate() {
    if (_entering) return;
    _fullPackageUrl.clear();
    _skipRequested = false;
    _forceUpdateBlocked = false;
    BootUpdateReport::MarkStart();
    PersistServerBaseUrl();
    WebDsClientSettings::CaptureFromBoot(&config);
    LanApiSettings::CaptureFromBoot(&config);
    HotUpdateResourceUpdater::InstallLobbyRewrite();
    // The exchange empties _running before StopRoutine runs, so the member never names a routine
    // that is being stopped.
    if (_running.IsValid()) StopRoutine(std::exchange(_running, {}));

    Engine::Routine routine;
    if (ShouldAutoSkipHotUpdate()) {
        Report(VelmoRuntimeRole::IsStressClient() ? "压测客户端跳过热更，直接进入游戏" : "Web 端跳过热更，直接进入游戏");
        BootUpdateReport::SetOutcome("skipped", "");
        // This road loads no hot-update assembly, so EnterGame is told not to demand one.
        routine = EnterGame(false);
    } else {
        routine = RunUpdateRoutine();
    }
    // The first step runs inside StartRoutine and may already have begun entering, which clears
    // _running; keep the handle only while the routine that set nothing else still runs.
    Engine::RoutineHandle handle = StartRoutine(std::move(routine));
    if (!_entering && handle.IsRunning()) _running = handle;
}

// --- the update -------------------------------------------------------------------------------

Engine::Routine BootUpdater::RunUpdateRoutine() {
    Report("检查版本…");
    const VelmoVersionInfo local = LocalVersionStore::GetLocalVersionInfo();
    const std::string localApp = local.AppVersion();
    const std::string base = LanApiSettings::HasLanApi() ? LanApiSettings::LanApiBaseUrl()
                                                         : TrimSlash(EffectiveServerBaseUrl());

    std::string baselineHash;
    co_await HotUpdateCodeLoader::ReadBaselineCodeHash(local.Platform,
                                                       [&baselineHash](std::string hash) { baselineHash = std::move(hash); });
    const std::string url =
        Internal::BuildVersionRequestUrl(base, local.Platform, localApp, baselineHash, ClientChannel::Current());
    co_await ReleaseVerification::LoadTrust();

    bool ok = false;
    std::string text;
    co_await LanHttp::Get(
        url,
        [&ok, &text](bool success, int, std::string body) {
            ok = success;
            text = std::move(body);
        },
        VersionRequestTimeoutSeconds);
    if (_skipRequested) co_return;

    // Rows 1 to 3: nothing usable came back.
    if (!ok) {
        co_await EnterWithBaselineOrStop("版本请求失败: " + text);
        co_return;
    }
    // With trusted release keys nothing an unverified answer names is downloaded, loaded or shown.
    std::string manifestText;
    std::string refusal;
    if (!ReleaseVerification::TryOpenAnswer(text, manifestText, refusal)) {
        co_await EnterWithBaselineOrStop(std::string(ReleaseVerification::RefusalPrefix) + refusal);
        co_return;
    }
    VelmoVersionManifest manifest;
    std::optional<std::string> parseError;
    try {
        manifest = VelmoVersionManifest::FromJson(manifestText);
    } catch (const std::exception& e) {
        parseError = e.what();
    }
    if (parseError) {
        co_await EnterWithBaselineOrStop("解析 version.json 失败: " + *parseError);
        co_return;
    }
    VelmoVersionInfo remote;
    if (!manifest.TryGetVersionInfo(remote)) {
        co_await EnterWithBaselineOrStop("远端清单缺少有效版本字段");
        co_return;
    }

    // Row 4: the manifest demands a new full package.
    if (manifest.RequiresForceFullPackage(localApp)) {
        const std::string required = manifest.RequiredShellVersion();
        std::string message = required.empty() ? "需要安装新整包。当前壳 " + localApp + "。"
                                               : "需要安装整包 " + required + "。当前壳 " + localApp + "。";
        message += manifest.packageUrl.empty() ? "服务器还没有整包下载。" : "请点下方按钮下载。";
        _forceUpdateBlocked = true;
        FailFullPackage(message, manifest.packageUrl);
        BootUpdateReport::SetOutcome("force_update", "");
        co_return;
    }

    const bool canApply = manifest.CanApplyHotUpdate(localApp);
    if (!canApply) {
        std::int32_t major = 0, minor = 0, patch = 0;
        const bool bothParse = VelmoVersionInfo::TryParseAppVersion(localApp, major, minor, patch) &&
                               VelmoVersionInfo::TryParseAppVersion(manifest.appVersion, major, minor, patch);
        // Row 7: the installed shell is older than the release.
        if (bothParse && VelmoVersionInfo::CompareAppVersion(localApp, manifest.appVersion) < 0) {
            std::string message = "壳版本不匹配：本地 " + localApp + "，远端 " + manifest.appVersion + "。";
            message += manifest.packageUrl.empty() ? "服务器还没有整包下载。" : "请点下方按钮下载整包。";
            // Blocked before the fatal event, so its listeners already see that skipping is refused.
            if (!manifest.packageUrl.empty()) _forceUpdateBlocked = true;
            FailFullPackage(message, manifest.packageUrl);
            BootUpdateReport::SetOutcome("shell_mismatch", "");
            co_return;
        }
        // Row 8: the installed shell is not older (or a version does not parse): packaged code.
        Report("本地壳 " + localApp + " 高于热更壳 " + manifest.appVersion + "，使用包内代码");
        bool baselineOk = false;
        co_await HotUpdateCodeLoader::LoadBaseline(
            local.Platform, config, [this](std::string s) { Report(s); },
            [&baselineOk](bool done) { baselineOk = done; });
        if (!baselineOk) {
            Fail("包内热更程序集不可用，停留在 Boot。");
            BootUpdateReport::SetOutcome("missing_baseline", "");
            co_return;
        }
        BootUpdateReport::SetOutcome("newer_shell", "");
        co_await EnterGame(true);
        co_return;
    }

    // Rows 5 and 6: a hot update applies to this shell.
    const bool remoteResNewer = local.ResVersion < remote.ResVersion;
    const bool useRemoteRes = !Engine::Text::IsBlank(manifest.res.remoteCatalogUrl) && remote.ResVersion >= local.ResVersion;
    const bool codeNewer = local.CodeVersion < remote.CodeVersion;
    BootUpdateReport::MarkNeeds(codeNewer, useRemoteRes && remoteResNewer);
    // A release that failed on this device is neither loaded nor downloaded again.
    if (std::optional<std::string> setAside = ReleaseHealth::SetAsideReason(config, remote, manifest.code.hash)) {
        co_await EnterWithBaselineOrStop(std::move(*setAside), "rolled_back");
        co_return;
    }
    bool codeApplied = false;
    bool codeLoaded = false;
    if (!codeNewer) {
        // Step B: the code is current; the cached download first.
        co_await HotUpdateCodeLoader::TryLoadCached(manifest, config, [this](std::string s) { Report(s); },
                                                    [&codeLoaded](bool done) { codeLoaded = done; });
    }
    // The current patch is fetched again when its cache is missing or damaged (a content-only
    // release has a new cache folder), rather than run the baseline while the stored versions say
    // the patch runs. Not once the process's load attempt is used: nothing could load it any more.
    const bool refetch = !codeNewer && !codeLoaded && Internal::RunsPatchedCode(local, remote) &&
                         !HotUpdateCodeLoader::AssemblyLoadAttempted();
    if (codeNewer || refetch) {
        // Step A.
        if (codeNewer)
            Report("下载代码补丁 " + std::to_string(local.CodeVersion) + " → " + std::to_string(remote.CodeVersion));
        co_await HotUpdateCodeLoader::DownloadAndLoad(
            manifest, config, [this](std::string s) { Report(s); },
            [this](float p) { OnProgress.Invoke(p, "code"); }, [&codeLoaded](bool done) { codeLoaded = done; });
        if (_skipRequested) co_return;
        if (!codeLoaded && codeNewer) {
            co_await EnterWithBaselineOrStop("代码热更下载/加载失败");
            co_return;
        }
        if (codeLoaded) {
            // A patch fetched again was stored when it was first applied.
            codeApplied = codeNewer;
            OnProgress.Invoke(1.0f, "code");
        }
    }
    std::string baselineNote;
    if (!codeLoaded) {
        // Step B's packaged baseline, also after a failed re-fetch, which then counts as not tried.
        co_await HotUpdateCodeLoader::LoadBaseline(local.Platform, config, [this](std::string s) { Report(s); },
                                                   [&codeLoaded](bool done) { codeLoaded = done; });
        if (!codeLoaded) {
            Fail("本地无可用热更程序集，且远端无需更新。请重装整包。");
            BootUpdateReport::SetOutcome("missing_baseline", "");
            co_return;
        }
        // The stored versions still name the downloaded code: say that it does not run.
        if (local.CodeVersion > 0) {
            baselineNote = Internal::PackagedCodeRunsNote(local.CodeVersion, refetch);
            Report(baselineNote);
        }
    }

    // The content step.
    bool resApplied = false;
    if (useRemoteRes) {
        Report(remoteResNewer ? "更新资源 " + std::to_string(local.ResVersion) + " → " + std::to_string(remote.ResVersion)
                              : std::string("使用已发布的远端资源包"));
        bool updated = false;
        co_await HotUpdateResourceUpdater::UpdateFromManifest(
            manifest, [this](std::string s) { Report(s); }, [this](float p) { OnProgress.Invoke(p, "res"); },
            [&updated](bool done) { updated = done; });
        if (_skipRequested) co_return;
        if (!updated)
            Report("远端资源不可用，继续使用包内资源");
        else if (remoteResNewer)
            resApplied = true;
    } else if (remoteResNewer) {
        Report("远端资源版本更高但 catalog 为空，跳过资源热更");
    }

    // The finish.
    if (codeApplied || resApplied) {
        // An unwritable store keeps the applied version in memory for this process; the boot goes on.
        Internal::SavePrefs("BootUpdater", [&] {
            LocalVersionStore::SaveApplied(Internal::AppliedVersion(local, remote, codeApplied, resApplied));
        });
    }
    BootUpdateReport::SetOutcome(codeApplied || resApplied ? "updated" : remoteResNewer ? "res_local" : "up_to_date",
                                 baselineNote);
    co_await EnterGame(true);
}

Engine::Routine BootUpdater::EnterWithBaselineOrStop(std::string reason, std::string outcome) {
    if (!config.allowOfflineFallback) {
        Fail(reason + "（未开启离线回退）");
        co_return;
    }
    Report("热更失败，尝试包内基准：" + reason);
    bool ok = false;
    co_await HotUpdateCodeLoader::LoadBaseline(LocalVersionStore::Platform(), config,
                                               [this](std::string s) { Report(s); }, [&ok](bool done) { ok = done; });
    if (!ok) {
        Fail(reason + "；包内基准 DLL 也不可用，停留在 Boot。");
        BootUpdateReport::SetOutcome("failed_stop", reason);
        co_return;
    }
    BootUpdateReport::SetOutcome(outcome, reason);
    co_await EnterGame(true);
}

// Gives up the running update for the packaged code. It is refused once entering has begun or a
// full package is demanded. The fallback setting applies here as well: with allowOfflineFallback
// off, the skip ends in a fatal text.
void BootUpdater::SkipAndEnterGame() {
    if (_entering || _forceUpdateBlocked) return;
    _skipRequested = true;
    if (_running.IsValid()) StopRoutine(std::exchange(_running, {}));
    Report("已放弃远端热更，尝试包内基准代码…");
    // Recorded before the fallback runs, so that "failed_baseline" or "failed_stop" cannot take
    // its place.
    BootUpdateReport::SetOutcome("manual_skip", "");
    Engine::RoutineHandle handle = StartRoutine(EnterWithBaselineOrStop("手动跳过远端热更"));
    if (!_entering && handle.IsRunning()) _running = handle;
}

// --- entering the game -------------------------------------------------------------------------

Engine::Routine BootUpdater::EnterGame(bool requireHotUpdateAssembly) {
    if (_entering) co_return;
    _running = {};
    _entering = true;
    if (requireHotUpdateAssembly && !ShouldAutoSkipHotUpdate() &&
        !HotUpdateCodeLoader::IsHotUpdateAssemblyLoaded(config.hotUpdateEntryType)) {
        _entering = false;
        Fail("热更程序集未加载，拒绝进入大厅。");
        co_return;
    }
    Report("进入游戏…");
    const std::string sceneName = config.nextSceneName;
    const bool sceneInPlayer = !sceneName.empty() && IsSceneInPlayerBuild(sceneName);

    Report("初始化本地资源…");
    bool initOk = false;
    std::optional<std::string> initErr;
    co_await HotUpdateResourceUpdater::InitializeLocal([&initOk, &initErr](bool ok, std::optional<std::string> error) {
        initOk = ok;
        initErr = std::move(error);
    });
    // A scene from the build list, or no scene at all, does without the local catalogs.
    if (!initOk && !sceneName.empty() && !sceneInPlayer) {
        _entering = false;
        std::string message = "本地 ContentCatalog 初始化失败，无法加载热更场景。";
        if (initErr && !initErr->empty()) message += " " + *initErr;
        Fail(message);
        co_return;
    }

    PackedHashOverride::Clear();
    if (initOk) co_await HotUpdateResourceUpdater::TryLoadPackedHashTable();
    // The table must reach the networking layer before the entry method runs. A networking layer
    // that throws while taking it stops the entry like a throwing entry method, so the boot never
    // hangs half-entered without a fatal text.
    std::exception_ptr entryError;
    try {
        PackedHashOverride::ApplyToNetwork();
        HotUpdateCodeLoader::InvokeEntry(config);
    } catch (...) {
        entryError = InnermostCause(std::current_exception());
    }
    if (entryError) {
        ReleaseHealth::EntryFailed();
        _entering = false;
        std::string message;
        try {
            std::rethrow_exception(entryError);
        } catch (const std::exception& e) {
            Engine::Log::Exception(e);
            message = e.what();
        } catch (...) {
            Engine::Log::Write(Engine::LogType::Exception, "unknown exception");
            message = "unknown exception";
        }
        Fail("热更入口初始化失败：" + message);
        co_return;
    }
    BootUpdateReport::MarkEntered();
    OnReady.Invoke();

    if (sceneName.empty()) {
        Report("未配置 nextSceneName，停留在 Boot 场景");
        _entering = false;
        co_return;
    }
    Report("加载场景 " + sceneName + "…");
    DestroyEventSystemsInLoadedScenes();

    if (sceneInPlayer) {
        // Road A: the build's scene list.
        Engine::SceneLoad* op = Engine::SceneManager::BeginLoad(sceneName, Engine::SceneLoadMode::Single);
        if (!op) {
            _entering = false;
            Fail("无法加载场景: " + sceneName + "（请确认已加入 Build Settings）");
            co_return;
        }
        SceneLoadedStamp stamp;
        _pendingScene = op;
        if (_deferSceneActivation) op->SetActivationAllowed(false);
        for (;;) {
            if (op->IsDone()) {
                _pendingScene = nullptr;
                BootUpdateReport::MarkSceneLoaded();
                co_return;
            }
            OnProgress.Invoke(Clamp01(op->Progress() / 0.9f), "scene");
            co_await Engine::NextFrame();
        }
    }

    // Road B: the content catalogs.
    const bool activateNow = !_deferSceneActivation;
    std::shared_ptr<const Engine::ResourceLocation> location;
    if (!HotUpdateResourceUpdater::TryLocateFirst<Engine::LoadedScene>(Engine::ContentKey(sceneName), location)) {
        _entering = false;
        Fail("无法加载场景: " + sceneName + "（本地 ContentCatalog 未包含该场景）");
        co_return;
    }
    Engine::ContentHandle<Engine::LoadedScene> handle =
        Engine::ContentCatalogs::LoadScene(location, Engine::SceneLoadMode::Single, activateNow, 100);
    if (!handle.IsValid()) {
        _entering = false;
        Fail("无法加载场景: " + sceneName + "（ContentCatalog 句柄无效）");
        co_return;
    }
    SceneLoadedStamp stamp;
    while (!handle.IsDone()) {
        OnProgress.Invoke(Clamp01(handle.PercentComplete()), "scene");
        co_await Engine::NextFrame();
    }
    if (handle.Status() != Engine::ContentStatus::Succeeded) {
        stamp.Cancel();
        _entering = false;
        std::string message = "无法加载场景: " + sceneName + "（本地 ContentCatalog 未包含该场景）";
        if (const auto error = handle.OperationException(); error && std::string_view(error->what()).size() > 0)
            message += " " + std::string(error->what());
        Fail(message);
        co_return;
    }
    if (activateNow) {
        BootUpdateReport::MarkSceneLoaded();
        co_return;
    }
    _pendingCatalogScene = handle;
    _catalogSceneHeld = true;
    _catalogSceneActivated = false;
    OnProgress.Invoke(1.0f, "scene");
    while (!_catalogSceneActivated) {
        if (!_deferSceneActivation) {
            _catalogSceneActivated = true;
            co_await handle.Result().ActivateAsync();
            break;
        }
        co_await Engine::NextFrame();
    }
    _catalogSceneHeld = false;
    _pendingCatalogScene = {};
    BootUpdateReport::MarkSceneLoaded();
}

// Works at any moment. Before a load, the cleared flag means that nothing is held; during a
// build-list load, the pending operation is released; a catalog scene is activated here if it is
// ready, or by the enter routine once it has loaded.
void BootUpdater::AllowSceneActivation() {
    _deferSceneActivation = false;
    if (_pendingScene) _pendingScene->SetActivationAllowed(true);
    TryActivateCatalogScene();
}

void BootUpdater::TryActivateCatalogScene() {
    // Nothing to do while no catalog scene is held or once one has been activated, which makes
    // repeated calls harmless.
    if (!_catalogSceneHeld || _catalogSceneActivated) return;
    if (!_pendingCatalogScene.IsValid() || !_pendingCatalogScene.IsDone()) return;
    _catalogSceneActivated = true;
    // Not waited for here: the enter routine sees the flag on its next step.
    _pendingCatalogScene.Result().ActivateAsync();
}

// Compares bare file names, case-sensitively: "Assets/Scenes/Lobby.scene" is cut to "Lobby".
bool BootUpdater::IsSceneInPlayerBuild(std::string_view sceneName) {
    const int count = Engine::SceneManager::SceneCountInBuildSettings();
    for (int i = 0; i < count; ++i) {
        const std::string path = Engine::SceneManager::GetScenePathByBuildIndex(i);
        std::string_view name = path;
        // The folder goes first, so a dot in a folder name is not taken for the extension.
        if (const auto slash = name.find_last_of("/\\"); slash != std::string_view::npos) name.remove_prefix(slash + 1);
        if (const auto dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(0, dot);
        if (name == sceneName) return true;
    }
    return false;
}

void BootUpdater::DestroyEventSystemsInLoadedScenes() {
    // Each one is tested again just before use, because destroying one entity may already have
    // taken a later entry of the list with it.
    for (Engine::UI::EventSystem* system : Engine::FindAll<Engine::UI::EventSystem>(true))
        if (Engine::IsAlive(system) && Engine::IsAlive(system->Entity())) Engine::Destroy(system->Entity());
}

}  // namespace Velmo::AOT
