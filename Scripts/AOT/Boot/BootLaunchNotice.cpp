#include "Scripts/AOT/Boot/BootLaunchNotice.h"

#include "Engine/Core/Application.h"
#include "Engine/Core/Time.h"
#include "Engine/Log/Log.h"
#include "Engine/Objects/Entity.h"
#include "Engine/Util/Text.h"
#include "Scripts/AOT/Boot/VelmoRuntimeRole.h"

#include <algorithm>

namespace Velmo::AOT {

namespace {

// Until a phase is done its share creeps towards this fraction and never passes it.
constexpr float CreepCap = 0.92f;
constexpr std::string_view FallbackFatalText = "请更新到最新版本";
constexpr std::string_view DownloadLabel = "下载整包";
constexpr std::string_view SkipLabel = "跳过热更，进入游戏";
constexpr std::string_view SkippingText = "正在跳过热更…";

// The package address comes from the version service; only a web address goes to the browser, so
// a tampered answer cannot make the device open a local file or another app's scheme.
bool IsWebAddress(std::string_view url) {
    return Engine::Text::StartsWithIgnoreCase(url, "https://") || Engine::Text::StartsWithIgnoreCase(url, "http://");
}

float PhaseValue(float t, bool done, float real) {
    return done ? t : std::min(CreepCap, std::max(real, CreepCap * t));
}

}  // namespace

BootLaunchNotice::BootLaunchNotice(const References& references)
    : boot(references.boot),
      progress(references.progress),
      statusText(references.statusText),
      fatalText(references.fatalText),
      actionButton(references.actionButton),
      actionLabel(references.actionLabel) {}

void BootLaunchNotice::Awake() {
    if (!boot) Engine::Log::Warning("[BootLaunchNotice] 未配置 boot");
    if (auto* bar = progress.Get()) {
        bar->SetInteractable(false);
        bar->SetMinValue(0.0f);
        bar->SetMaxValue(1.0f);
        bar->SetValue(0.0f);
    } else {
        Engine::Log::Warning("[BootLaunchNotice] 未配置 progress");
    }
    if (auto* status = statusText.Get())
        status->SetValue(std::string(CheckingLabel));
    else
        Engine::Log::Warning("[BootLaunchNotice] 未配置 statusText");
    if (auto* fatal = fatalText.Get())
        fatal->Entity()->SetActive(false);
    else
        Engine::Log::Warning("[BootLaunchNotice] 未配置 fatalText");
    if (auto* button = actionButton.Get())
        _clickToken = button->OnClick().Subscribe([this] { OnActionClicked(); });
    else
        Engine::Log::Warning("[BootLaunchNotice] 未配置 actionButton");
    if (!actionLabel) Engine::Log::Warning("[BootLaunchNotice] 未配置 actionLabel");

    BootUpdater* updater = boot.Get();
    if (!updater) return;

    _phaseStart = Engine::Time::UnscaledTime();
    // The boot component begins its bootstrap when it starts, after every component of the scene
    // has woken, so the hold is in place before any scene load can begin.
    if (!VelmoRuntimeRole::IsStressClient()) {
        _deferring = true;
        updater->DeferSceneActivation();
    }
    _progressToken = updater->OnProgress.Subscribe([this](float p, const std::string& stage) { OnBootProgress(p, stage); });
    _readyToken = updater->OnReady.Subscribe([this] { OnBootReady(); });
    _fatalToken = updater->OnFatal.Subscribe([this](const std::string& message) { OnBootFatal(message); });
    _subscribed = true;
}

void BootLaunchNotice::OnDestroy() {
    // A screen that is gone can no longer release the scene it holds.
    ReleaseScene();
    if (BootUpdater* updater = boot.Get(); updater && _subscribed) {
        updater->OnProgress.Unsubscribe(_progressToken);
        updater->OnReady.Unsubscribe(_readyToken);
        updater->OnFatal.Unsubscribe(_fatalToken);
    }
    _subscribed = false;
    // The button may outlive this screen; its handler must not call into a destroyed one.
    if (auto* button = actionButton.Get(); button && _clickToken) button->OnClick().Unsubscribe(_clickToken);
    _clickToken = 0;
}

void BootLaunchNotice::Update() {
    RefreshAction();
    // A frozen or missing bar never finishes the entering phase, so it must not hold the game: a
    // skip or a second update after a stop still enters.
    if (_blocked || !progress) {
        ReleaseScene();
        return;
    }

    const float e = Engine::Time::UnscaledTime() - _phaseStart;
    const float t = std::clamp(e / MinPhaseSeconds, 0.0f, 1.0f);
    if (!_enterPhase) {
        Apply(CheckSpan * PhaseValue(t, _checkDone, _realCheck));
        if (_checkDone && e >= MinPhaseSeconds) BeginEnterPhase();
        return;
    }
    Apply(CheckSpan + (1.0f - CheckSpan) * PhaseValue(t, _sceneDone, _realScene));
    if (_sceneDone && e >= MinPhaseSeconds) ReleaseScene();
}

void BootLaunchNotice::ReleaseScene() {
    if (!_deferring || _released) return;
    _released = true;
    if (BootUpdater* updater = boot.Get()) updater->AllowSceneActivation();
}

void BootLaunchNotice::Apply(float value) {
    value = std::max(value, _shown);
    _shown = value;
    if (auto* bar = progress.Get()) bar->SetValue(value);
}

void BootLaunchNotice::BeginEnterPhase() {
    _enterPhase = true;
    _phaseStart = Engine::Time::UnscaledTime();
    Apply(CheckSpan);
    if (auto* status = statusText.Get()) status->SetValue(std::string(EnteringLabel));
}

void BootLaunchNotice::OnBootProgress(float p, const std::string& stage) {
    // NaN fails both comparisons of clamp's contract; treat it as no progress.
    p = p >= 0.0f ? std::min(p, 1.0f) : 0.0f;
    if (stage == "code") {
        _realCheck = std::max(_realCheck, 0.05f + 0.55f * p);
    } else if (stage == "res") {
        _realCheck = std::max(_realCheck, 0.6f + (1.0f - 0.6f) * p);
    } else if (stage == "scene") {
        _realScene = std::max(_realScene, p);
        if (p >= 1.0f) _sceneDone = true;
    }
}

void BootLaunchNotice::OnBootReady() { _checkDone = true; }

void BootLaunchNotice::OnBootFatal(const std::string& message) {
    _blocked = true;
    if (auto* fatal = fatalText.Get()) {
        fatal->Entity()->SetActive(true);
        fatal->SetValue(message.empty() ? std::string(FallbackFatalText) : message);
    }
    RefreshAction();
}

void BootLaunchNotice::RefreshAction() {
    auto* button = actionButton.Get();
    if (!button) return;
    BootUpdater* updater = boot.Get();
    const bool hasUrl = updater && !updater->FullPackageUrl().empty();
    const bool canSkip = updater && updater->CanSkip() && !hasUrl && !updater->ShouldAutoSkipHotUpdate();
    const bool show = hasUrl || canSkip;
    if (button->Entity()->ActiveSelf() != show) button->Entity()->SetActive(show);
    button->SetInteractable(show);
    if (auto* label = actionLabel.Get()) label->SetValue(std::string(hasUrl ? DownloadLabel : SkipLabel));
}

void BootLaunchNotice::OnActionClicked() {
    BootUpdater* updater = boot.Get();
    if (!updater) return;
    if (const std::string& url = updater->FullPackageUrl(); !url.empty()) {
        if (IsWebAddress(url))
            Engine::Application::OpenURL(url);
        else
            Engine::Log::Warning("[BootLaunchNotice] 整包地址不是 http(s) 网址，未打开: " + url);
        return;
    }
    if (!updater->CanSkip()) return;
    if (auto* status = statusText.Get()) status->SetValue(std::string(SkippingText));
    updater->SkipAndEnterGame();
}

}  // namespace Velmo::AOT
