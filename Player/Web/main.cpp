// The web player: the shell in a page. main() describes the device (the web player platform, the
// page's user agent, the packaged data folder beside the page, the persistent data folder on
// IndexedDB) and mounts the persistent folder; once its contents are loaded the start-up stages
// run and the browser drives one engine frame per animation frame (no blocking loop, so the page
// stays responsive). The page's events reach the engine through the exported velmo_* functions,
// documented with the page's side in velmo-shell.js.
#include "Engine/Core/Application.h"
#include "Engine/Core/SystemInfo.h"
#include "Engine/Log/Log.h"
#include "Engine/Objects/Entity.h"
#include "Engine/Objects/SceneManager.h"
#include "Engine/Prefs/PreferenceStore.h"
#include "Player/Web/PageView.h"
#include "Scripts/AOT/Boot/BootUpdater.h"
#include "Scripts/AOT/Boot/LanHttp.h"
#include "Scripts/AOT/Boot/LanHttpBridge.h"

#include <emscripten/emscripten.h>

#include <cstdlib>
#include <string>

#ifndef VELMO_APP_VERSION
#define VELMO_APP_VERSION "1.0.0"
#endif

extern "C" {
char* velmo_shell_user_agent();
char* velmo_shell_packaged_url();
void velmo_shell_mount_persistent(const char* path);
void velmo_shell_sync_persistent();
void velmo_shell_open_url(const char* url);
int velmo_shell_page_flag(const char* name, int fallback);
int velmo_shell_page_is_secure();
}

namespace {

constexpr const char* PersistentFolder = "/persistent";

Velmo::Player::Web::PageView* view = nullptr;  // borrowed; lives until the shutdown

void Present() {
    if (view != nullptr) view->Present();
}

bool started = false;
bool ended = false;

std::string TakeText(char* text) {
    std::string out = text != nullptr ? text : "";
    std::free(text);
    return out;
}

void EndIfQuitting() {
    if (ended || !Engine::Application::IsQuitting()) return;
    ended = true;
    emscripten_cancel_main_loop();
    view = nullptr;
    Engine::Application::Shutdown();
    velmo_shell_sync_persistent();
}

void Frame() {
    if (ended) return;
    Engine::Application::RunFrame();
    Present();
    EndIfQuitting();
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE void velmo_storage_ready(int loaded) {
    if (started) return;
    started = true;
    if (!loaded) Engine::Log::Warning("[Player] persistent data from an earlier visit could not be read");
    Engine::PreferenceStore::Reload();
    Engine::Application::RunStartup();
    // The boot settings that depend on the page, set as a boot scene sets them, before the update
    // begins with the first frame: the page may choose the web skip, and a page served over HTTPS
    // may only open secure websockets, so the dedicated-server websocket uses TLS there.
    if (auto* boot = Engine::FindFirst<Velmo::AOT::BootUpdater>(true)) {
        Velmo::AOT::HotUpdateRuntimeConfig& config = boot->Config();
        config.skipHotUpdateOnWeb = velmo_shell_page_flag("skipHotUpdateOnWeb", config.skipHotUpdateOnWeb ? 1 : 0) != 0;
        if (!config.skipHotUpdateOnWeb)
            Engine::Log::Warning("[Player] skipHotUpdateOnWeb is off, but the web player loads no code at run time: "
                                 "the update runs and its code road ends in the boot's failure");
        if (velmo_shell_page_is_secure()) config.webDsUseSsl = true;
    }
    view = Velmo::Player::Web::PageView::Create();
    Present();
    // 0 frames per second: the browser's animation frames set the pace.
    emscripten_set_main_loop(Frame, 0, 0);
}

EMSCRIPTEN_KEEPALIVE void velmo_lan_http_result(const char* json) {
    if (json == nullptr) return;
    Engine::Entity* bridge = Engine::Entity::Find(Velmo::AOT::LanHttp::BridgeObjectName);
    auto* component = bridge != nullptr ? bridge->GetComponent<Velmo::AOT::LanHttpBridge>() : nullptr;
    if (component != nullptr)
        component->OnLanHttpResult(json);
    else
        Velmo::AOT::LanHttp::HandleJsResult(json);
}

EMSCRIPTEN_KEEPALIVE void velmo_boot_skip() {
    if (!Velmo::Player::Web::PageView::ClickSkip()) Engine::Log::Info("[Player] skip ignored: the button takes no click now");
}

EMSCRIPTEN_KEEPALIVE void velmo_page_visibility(int visible) {
    if (started && !ended) Engine::Application::SetPaused(visible == 0);
}

EMSCRIPTEN_KEEPALIVE void velmo_page_focus(int focused) {
    if (started && !ended) Engine::Application::SetFocused(focused != 0);
}

EMSCRIPTEN_KEEPALIVE void velmo_page_hide() {
    if (!started || ended) return;
    Engine::Application::Quit();
    EndIfQuitting();
    // A quit held back (a flush under way) ends with the next frames, if the page lives on.
    velmo_shell_sync_persistent();
}

}  // extern "C"

int main() {
    using Engine::Application;
    Application::UseManualClock(false);
    Application::SetPlatform(Engine::Platform::WebPlayer);
    Application::SetVersion(VELMO_APP_VERSION);
    Application::SetCommandLineArgs({"player"});
    Application::SetPersistentDataFolder(PersistentFolder);
    Application::SetPackagedDataFolder(TakeText(velmo_shell_packaged_url()));
    Engine::SystemInfo::SetUserAgent(TakeText(velmo_shell_user_agent()));
    Engine::SystemInfo::SetDeviceModel("Web Player");
    // Opening a URL (the full-package download) is the page's: a new tab.
    Application::UrlOpened().Subscribe([](const std::string& url) { velmo_shell_open_url(url.c_str()); });
    if (Engine::SceneManager::SceneCountInBuildSettings() == 0) Engine::SceneManager::SetBuildScenes({"Boot", "Lobby"});
    velmo_shell_mount_persistent(PersistentFolder);
    return 0;
}
