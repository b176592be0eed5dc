// The boot scene's screen: a progress bar that runs through two phases (checking, then entering),
// each shown for at least MinPhaseSeconds and never moving backwards; a status label; a fatal label
// shown when the boot stops; and one action button that downloads the full package or skips the
// hot update. It listens to the boot component's progress, ready and fatal events and holds the
// next scene's activation until its own bar has finished the entering phase; a screen whose bar
// cannot run (stopped by a fatal event, missing) or that is destroyed lets it go at once.
// The boot scene hands it its references at construction (any of them may be missing; each
// missing one is warned about when it wakes). All references are borrowed. It has no public
// operations: the engine drives it. Main thread only.
#pragma once

#include "Engine/Objects/Component.h"
#include "Engine/Objects/Object.h"
#include "Engine/UI/Button.h"
#include "Engine/UI/Slider.h"
#include "Engine/UI/Text.h"
#include "Engine/Util/Event.h"
#include "Scripts/AOT/Boot/BootUpdater.h"

#include <string>
#include <string_view>

namespace Velmo::AOT {

class BootLaunchNotice : public Engine::Component {
public:
    // Shortest time a phase is shown; also the time over which the bar's fake fill runs.
    static constexpr float MinPhaseSeconds = 1.5f;
    // Share of the bar taken by the checking phase; the entering phase takes the rest.
    static constexpr float CheckSpan = 0.5f;
    static constexpr std::string_view CheckingLabel = "检查更新中...";
    static constexpr std::string_view EnteringLabel = "进入游戏中";

    // What the boot scene wires up; every member may be null.
    struct References {
        BootUpdater* boot = nullptr;
        Engine::UI::Slider* progress = nullptr;
        Engine::UI::Text* statusText = nullptr;
        Engine::UI::Text* fatalText = nullptr;
        Engine::UI::Button* actionButton = nullptr;
        // The button's caption.
        Engine::UI::Text* actionLabel = nullptr;
    };

    BootLaunchNotice() = default;
    explicit BootLaunchNotice(const References& references);

protected:
    void Awake() override;
    void Update() override;
    void OnDestroy() override;

private:
    void OnBootProgress(float p, const std::string& stage);
    void OnBootReady();
    void OnBootFatal(const std::string& message);
    void OnActionClicked();
    void RefreshAction();
    void Apply(float value);
    void BeginEnterPhase();
    // Lets the held scene go, once; nothing for a screen that holds none.
    void ReleaseScene();

    // References; a destroyed one counts as missing.
    Engine::ObjectRef<BootUpdater> boot;
    Engine::ObjectRef<Engine::UI::Slider> progress;
    Engine::ObjectRef<Engine::UI::Text> statusText;
    Engine::ObjectRef<Engine::UI::Text> fatalText;
    Engine::ObjectRef<Engine::UI::Button> actionButton;
    Engine::ObjectRef<Engine::UI::Text> actionLabel;

    float _shown = 0.0f;
    float _phaseStart = 0.0f;
    float _realCheck = 0.0f;
    float _realScene = 0.0f;
    bool _enterPhase = false;
    bool _checkDone = false;
    bool _sceneDone = false;
    bool _blocked = false;
    bool _deferring = false;
    bool _released = false;

    bool _subscribed = false;
    Engine::EventToken _progressToken = 0;
    Engine::EventToken _readyToken = 0;
    Engine::EventToken _fatalToken = 0;
    Engine::EventToken _clickToken = 0;
};

}  // namespace Velmo::AOT
