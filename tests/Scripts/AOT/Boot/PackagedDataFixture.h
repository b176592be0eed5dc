// Fixture for the packaged-configuration and endpoint tests: a temporary packaged data folder and
// persistent data folder set on the engine, a manual clock, helpers to write packaged files and to
// run a step routine to its end on a throw-away host component, and a log capture.
#pragma once

#include "Engine/Core/Application.h"
#include "Engine/Objects/Component.h"
#include "Engine/Objects/Entity.h"
#include "Engine/Routines/Routine.h"
#include "tests/Support/LogCapture.h"
#include "tests/Support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace Velmo::AOT::Testing {

class RoutineHost : public Engine::Component {};

class PackagedDataFixture : public ::testing::Test {
protected:
    void SetUp() override {
        Engine::Application::UseManualClock();
        Engine::Application::SetPackagedDataFolder(_packaged.Path());
        Engine::Application::SetPersistentDataFolder(_persistent.Path());
    }

    const std::string& PackagedPath() const { return _packaged.Path(); }

    // Writes bytes as they stand into the packaged data folder; returns the file's path.
    std::string WritePackaged(std::string_view name, std::string_view bytes) {
        const std::string path = _packaged.File(name);
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    RoutineHost& Host() {
        if (!_host) _host = Engine::Entity::Create("RoutineHost")->AddComponent<RoutineHost>();
        return *_host;
    }

    // Starts the routine now; *done turns true when it has ended.
    void Start(Engine::Routine routine, std::shared_ptr<bool> done) {
        Host().StartRoutine(Track(std::move(routine), std::move(done)));
    }

    // Runs frames until every flag is set (at most ten seconds of real time, for network answers).
    static bool RunUntil(std::initializer_list<std::shared_ptr<bool>> flags) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            bool all = true;
            for (const auto& flag : flags) all = all && *flag;
            if (all) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            Engine::Application::RunFrame();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Starts the routine and runs frames until it ends.
    bool RunToEnd(Engine::Routine routine) {
        auto done = std::make_shared<bool>(false);
        Start(std::move(routine), done);
        return RunUntil({done});
    }

    Engine::Testing::LogCapture _log;

private:
    static Engine::Routine Track(Engine::Routine routine, std::shared_ptr<bool> done) {
        co_await std::move(routine);
        *done = true;
    }

    Engine::Testing::TempDir _packaged;
    Engine::Testing::TempDir _persistent;
    RoutineHost* _host = nullptr;
};

}  // namespace Velmo::AOT::Testing
