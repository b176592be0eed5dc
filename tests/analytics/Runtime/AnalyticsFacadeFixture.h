// Fixture of the facade and subsystem tests: a temporary persistent data folder, the manual clock,
// a start-up run with a step that runs after the registration stage has reset the facade but
// before the subsystem framework creates anything (as game code running early would), and a sink
// that keeps what it is sent. Include it from one test program only: it registers a start-up hook.
#pragma once

#include "analytics/Runtime/Analytics.h"
#include "analytics/Runtime/AnalyticsConfig.h"
#include "analytics/Runtime/AnalyticsSubsystem.h"
#include "analytics/Runtime/Sink/MemoryAnalyticsSink.h"

#include "Engine/Core/Application.h"
#include "Engine/Log/Log.h"
#include "subsystem/Runtime/SubsystemManager.h"
#include "tests/Support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace RuRoviVevuzivad::Analytics::Testing {

struct BeforeSubsystems {
    static inline std::function<void()> action;
    ENGINE_STARTUP_HOOK_DECL(Run);
};
ENGINE_STARTUP_HOOK(BeforeSubsystems, Run, StartupStage::CodeLoaded);
inline void BeforeSubsystems::Run() {
    if (action) action();
}

class AnalyticsFacadeTest : public ::testing::Test {
protected:
    void SetUp() override {
        Engine::Log::SetStderrEnabled(false);
        Engine::Application::UseManualClock();
        Engine::Application::SetPersistentDataFolder(data.Path());
        Engine::Application::SetVersion("1.2.3");
    }
    void TearDown() override { BeforeSubsystems::action = nullptr; }

    // A configuration that passes validation with a custom sink.
    AnalyticsConfig Config() const {
        AnalyticsConfig config;
        config.ProjectId = "proj";
        config.Environment = "test";
        config.Channel = "store";
        config.QueueDirectory = data.File("queue");
        return config;
    }
    // Adds what the HTTP sink needs.
    AnalyticsConfig HttpConfig(const std::string& endpoint) const {
        AnalyticsConfig config = Config();
        config.Endpoint = endpoint;
        config.ProjectKey = "key";
        return config;
    }

    static void Startup(std::function<void()> before = {}) {
        BeforeSubsystems::action = std::move(before);
        Engine::Application::RunStartup();
    }
    static AnalyticsSubsystem* Instance() { return ::RuRoviVevuzivad::Subsystem::SubsystemManager::Get<AnalyticsSubsystem>(); }

    // Flushes and runs a frame, so the subsystem's tick hands the queue to the sink.
    static void Deliver() {
        Analytics::Flush();
        Engine::Application::RunFrame(0.1f);
    }
    // Names of the events the sink accepted that are not the client's own session events.
    std::vector<std::string> Tracked() const {
        std::vector<std::string> out;
        for (const auto& e : sink->Events) {
            const std::string name = e->Name().value_or("");
            if (!name.starts_with("session_")) out.push_back(name);
        }
        return out;
    }
    AnalyticsEventPtr Sent(const std::string& name) const {
        for (const auto& e : sink->Events)
            if (e->Name() == name) return e;
        return nullptr;
    }

    Engine::Testing::TempDir data;
    std::shared_ptr<MemoryAnalyticsSink> sink = std::make_shared<MemoryAnalyticsSink>();
};

}  // namespace RuRoviVevuzivad::Analytics::Testing
