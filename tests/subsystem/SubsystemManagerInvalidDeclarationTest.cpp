// A program whose only test assembly carries an invalid supersede declaration: discovery fails,
// so no start-up run of this process creates any subsystem.
#include "subsystem/Runtime/SubsystemManager.h"

#include "Engine/Core/Application.h"
#include "subsystem/Runtime/EngineSubsystem.h"
#include "subsystem/Runtime/GameInstanceSubsystem.h"
#include "subsystem/Runtime/SubsystemDeclaration.h"
#include "tests/Support/LogCapture.h"

#include <gtest/gtest.h>

using namespace RuRoviVevuzivad::Subsystem;

namespace Invalid {

// Shared by both healthy probes and not reset between the runs, so the second check for zero
// covers the two start-ups together.
int initializeCalls = 0;

struct Healthy : EngineSubsystem {
    void Initialize() override { ++initializeCalls; }
};
struct Session : GameInstanceSubsystem {
    void Initialize() override { ++initializeCalls; }
};
struct NotASubsystem {};
// Registered last, after two valid types. Those must not be created either, because the exception
// leaves the manager without any list to work from.
struct Broken : EngineSubsystem {};

}  // namespace Invalid

namespace {
ENGINE_ASSEMBLY(InvalidDeclarationAssembly, "Subsystem.InvalidDeclaration", "RuRoviVevuzivad.Subsystem");
}

SUBSYSTEM_DECLARE(InvalidDeclarationAssembly, Invalid::Healthy, EngineSubsystem, 1)
SUBSYSTEM_DECLARE(InvalidDeclarationAssembly, Invalid::Session, GameInstanceSubsystem, 1)
ENGINE_TYPE(InvalidDeclarationAssembly, Invalid::NotASubsystem)
SUBSYSTEM_DECLARE(InvalidDeclarationAssembly, Invalid::Broken, EngineSubsystem, 2, Supersedes<Invalid::NotASubsystem>())

namespace {

TEST(SubsystemManagerInvalidDeclaration, StartupCreatesNothingAndDiscoveryIsNotRetried) {
    Engine::Log::SetStderrEnabled(false);
    Engine::Testing::LogCapture log;
    Engine::Application::RunStartup();

    EXPECT_EQ(Invalid::initializeCalls, 0);
    // Lookups still answer normally after the failed discovery: Has gives false and the registry
    // is empty, with no second exception.
    EXPECT_FALSE(SubsystemManager::Has<Invalid::Healthy>());
    EXPECT_TRUE(SubsystemManager::GetAllSubsystems().empty());
    EXPECT_TRUE(log.Contains("ArgumentException: Type NotASubsystem must implement ISubsystem (Parameter "
                             "'supersededType')",
                             Engine::LogType::Exception));
    // The failed run stopped before attaching anything: quitting finds no handler of the manager.
    EXPECT_EQ(Engine::Application::Quitting().Count(), 0u);

    // Without clearing, the message of the first run would still be found by the search below.
    // With an empty log, the absence of "ISubsystem" means that the second run did not scan the
    // declarations again and hit the same error.
    log.Clear();
    Engine::Application::ResetForTests();
    Engine::Application::RunStartup();
    EXPECT_EQ(Invalid::initializeCalls, 0);
    EXPECT_FALSE(log.Contains("ISubsystem"));
    EXPECT_TRUE(SubsystemManager::GetAllSubsystems().empty());
}

}  // namespace
