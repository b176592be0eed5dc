// A program of its own with two subsystems of its own: the engine's start-up discovers and creates
// them (lowest priority first), its frame loop ticks them, and its shutdown ends them (the
// game-instance one before the engine one).
//
//   frame-loop [FRAMES]       default 5
#include "Engine/Code/TypeRegistrar.h"
#include "Engine/Core/Application.h"
#include "subsystem/Runtime/EngineSubsystem.h"
#include "subsystem/Runtime/GameInstanceSubsystem.h"
#include "subsystem/Runtime/SubsystemDeclaration.h"
#include "subsystem/Runtime/SubsystemManager.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace Example {

// Counts frames for the whole process.
class FrameCounter : public RuRoviVevuzivad::Subsystem::EngineSubsystem {
public:
    void Initialize() override {
        EngineSubsystem::Initialize();
        std::printf("FrameCounter: initialize\n");
    }
    void Tick(float deltaTime) override {
        ++frames;
        std::printf("FrameCounter: tick %d\n", frames);
    }
    void Shutdown() override {
        std::printf("FrameCounter: shutdown after %d frames\n", frames);
        EngineSubsystem::Shutdown();
    }
    int frames = 0;
};

// Adds up play time for one run of the game; reads the frame counter, created before it.
class PlayClock : public RuRoviVevuzivad::Subsystem::GameInstanceSubsystem {
public:
    void Initialize() override {
        GameInstanceSubsystem::Initialize();
        counter = RuRoviVevuzivad::Subsystem::SubsystemManager::Get<FrameCounter>();
        std::printf("PlayClock: initialize (frame counter %s)\n", counter ? "found" : "missing");
    }
    void Tick(float deltaTime) override {
        seconds += deltaTime;
        std::printf("PlayClock: tick at frame %d\n", counter ? counter->frames : -1);
    }
    void Shutdown() override {
        std::printf("PlayClock: shutdown\n");
        GameInstanceSubsystem::Shutdown();
    }
    FrameCounter* counter = nullptr;
    double seconds = 0;
};

}  // namespace Example

// The program's own assembly; it references the framework's, so discovery scans it.
ENGINE_ASSEMBLY(ExampleAssembly, "FrameLoopExample", "RuRoviVevuzivad.Subsystem");
SUBSYSTEM_DECLARE(ExampleAssembly, Example::FrameCounter, RuRoviVevuzivad::Subsystem::EngineSubsystem, 10);
SUBSYSTEM_DECLARE(ExampleAssembly, Example::PlayClock, RuRoviVevuzivad::Subsystem::GameInstanceSubsystem, 20);

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 5;
    if (frames <= 0) {
        std::fprintf(stderr, "usage: frame-loop [FRAMES]\n");
        return 2;
    }
    using Engine::Application;
    Application::UseManualClock(false);
    Application::RunStartup();  // discovers and creates the subsystems
    for (int i = 0; i < frames; ++i) {
        Application::RunFrame();  // ticks them with the time passed since the last frame
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    Application::Quit();      // quit notification: the subsystems shut down
    Application::Shutdown();  // then every object is destroyed
    return 0;
}
