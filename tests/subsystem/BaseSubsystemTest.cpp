/*
 * Covers the subsystem base classes, the compile-time checks behind SUBSYSTEM_DECLARE and the
 * argument checks of SupersedesAttribute. Most types in Decl are never declared: they are either
 * created directly on the stack or used only as template arguments. SkipsBase is declared because
 * its test needs the manager to create it, and Ancestor because the ancestor lookup needs a
 * declared type to find.
 */
#include "subsystem/Runtime/BaseSubsystem.h"

#include "Engine/Code/Reflection.h"
#include "Engine/Core/Application.h"
#include "Engine/Log/Log.h"
#include "Engine/Util/Exception.h"
#include "subsystem/Runtime/EditorSubsystem.h"
#include "subsystem/Runtime/EngineSubsystem.h"
#include "subsystem/Runtime/GameInstanceSubsystem.h"
#include "subsystem/Runtime/Internal/SubsystemAccess.h"
#include "subsystem/Runtime/SubsystemDeclaration.h"
#include "subsystem/Runtime/SubsystemManager.h"
#include "subsystem/Runtime/WorldSubsystem.h"

#include <gtest/gtest.h>

#include <type_traits>

using namespace RuRoviVevuzivad::Subsystem;

namespace Decl {

struct Editor : EditorSubsystem {};
// Inside Decl this name hides the Engine namespace, so engine types would need a leading :: there.
struct Engine : EngineSubsystem {};
struct Instance : GameInstanceSubsystem {};
struct World : WorldSubsystem {};
// Its Initialize never reaches the base; the manager marks it anyway.
struct SkipsBase : EngineSubsystem {
    void Initialize() override { ++calls; }
    int calls = 0;
};
struct Plain {};

struct PublicTick : EngineSubsystem {
    void Tick(float) override {}
};
// Still a valid override that runs through a base reference, but the name is not accessible on
// this type, which is what the check looks at.
struct PrivateTick : EngineSubsystem {
private:
    void Tick(float) override {}
};
struct ProtectedTick : EngineSubsystem {
protected:
    void Tick(float) override {}
};
// Hiding the tick is the mistake under test.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Woverloaded-virtual"
#endif
// Passing a float to this Tick would still compile by converting it to int, so the check has to go
// by the signature and not by whether a call works.
struct IntTick : EngineSubsystem {
    void Tick(int) {}
};
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
// Only Ancestor is declared; Middle and Descendant stay undeclared so that the lookup has a level
// to skip.
struct Ancestor : GameInstanceSubsystem {};
struct Middle : Ancestor {};
struct Descendant : Middle {};

}  // namespace Decl

namespace {
ENGINE_ASSEMBLY(DeclarationAssembly, "Subsystem.DeclarationTests", "RuRoviVevuzivad.Subsystem");
}
ENGINE_TYPE(DeclarationAssembly, Decl::Plain)
SUBSYSTEM_DECLARE(DeclarationAssembly, Decl::SkipsBase, EngineSubsystem, 0)
SUBSYSTEM_DECLARE(DeclarationAssembly, Decl::Ancestor, GameInstanceSubsystem, 0)

namespace {

using Internal::SubsystemAccess;

TEST(BaseSubsystem, LifetimeBasesFixTheLifetimeAndBaseOperationsToggleTheMark) {
    Decl::Editor editor;
    Decl::Engine engine;
    Decl::Instance instance;
    Decl::World world;
    const struct {
        BaseSubsystem* subsystem;
        SubsystemLifetime lifetime;
    } cases[] = {{&editor, SubsystemLifetime::Editor},
                 {&engine, SubsystemLifetime::Engine},
                 {&instance, SubsystemLifetime::GameInstance},
                 {&world, SubsystemLifetime::World}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.lifetime));
        EXPECT_EQ(c.subsystem->GetLifetime(), c.lifetime);
        EXPECT_TRUE(c.subsystem->ShouldCreateSubsystem());
        EXPECT_FALSE(c.subsystem->TickInEditMode());
        EXPECT_FALSE(SubsystemAccess::IsInitialized(*c.subsystem));
        // No manager is involved here, so the mark can only come from the base Initialize, and the
        // base Shutdown clears it again.
        c.subsystem->Initialize();
        EXPECT_TRUE(SubsystemAccess::IsInitialized(*c.subsystem));
        c.subsystem->Shutdown();
        EXPECT_FALSE(SubsystemAccess::IsInitialized(*c.subsystem));
    }
}

TEST(BaseSubsystem, ManagerMarksInitialisedWhenTheOverrideSkipsTheBase) {
    Engine::Log::SetStderrEnabled(false);
    // Startup has to run before Get, and a call count of 1 then shows that Initialize ran exactly
    // once.
    Engine::Application::RunStartup();
    auto* subsystem = SubsystemManager::Get<Decl::SkipsBase>();
    ASSERT_NE(subsystem, nullptr);
    EXPECT_EQ(subsystem->calls, 1);
    EXPECT_TRUE(SubsystemAccess::IsInitialized(*subsystem));
}

// What SUBSYSTEM_DECLARE refuses to compile.
TEST(SubsystemDeclaration, RefusesAHiddenTickAndABaseAboveTheNearestDeclaredAncestor) {
    EXPECT_TRUE(Internal::HasPublicTick<Decl::SkipsBase>);  // the inherited one
    EXPECT_TRUE(Internal::HasPublicTick<Decl::PublicTick>);
    EXPECT_FALSE(Internal::HasPublicTick<Decl::PrivateTick>);
    EXPECT_FALSE(Internal::HasPublicTick<Decl::ProtectedTick>);
    EXPECT_FALSE(Internal::HasPublicTick<Decl::IntTick>);

    using Nearest = SUBSYSTEM_NEAREST_DECLARED_ANCESTOR(Decl::Descendant);
    // The lookup from Descendant passes over the undeclared Middle and yields Ancestor, expressed
    // as a pointer type.
    EXPECT_TRUE((std::is_same_v<Nearest, Decl::Ancestor*>));
    EXPECT_TRUE((Internal::NamesBaseBelowNearestDeclared<Decl::Middle, Nearest>));
    EXPECT_TRUE((Internal::NamesBaseBelowNearestDeclared<Decl::Ancestor, Nearest>));
    // Naming GameInstanceSubsystem would jump over the declared Ancestor, so it is refused, while
    // Ancestor itself and Middle below it are accepted.
    EXPECT_FALSE((Internal::NamesBaseBelowNearestDeclared<GameInstanceSubsystem, Nearest>));
    // Nothing declared above it: any base passes.
    using None = SUBSYSTEM_NEAREST_DECLARED_ANCESTOR(Decl::PublicTick);
    EXPECT_TRUE((std::is_same_v<None, Internal::DeclaredAncestors::NoneDeclared*>));
    EXPECT_TRUE((Internal::NamesBaseBelowNearestDeclared<EngineSubsystem, None>));
}

TEST(SupersedesAttribute, RejectsMissingTypesAndTypesThatAreNoSubsystem) {
    const Engine::Type* engineType = Engine::Reflection::TypeOf<EngineSubsystem>();
    EXPECT_EQ(SupersedesAttribute(engineType).SupersededType(), engineType);
    try {
        SupersedesAttribute attribute(nullptr);
        // Reached only if the constructor did not throw.
        FAIL();
    } catch (const Engine::ArgumentNullException& e) {
        EXPECT_EQ(e.ParamName(), "supersededType");
    }
    try {
        SupersedesAttribute attribute(Engine::Reflection::TypeOf<Decl::Plain>());
        FAIL();
    } catch (const Engine::ArgumentNullException&) {
        // Handlers are tried in order, so this one stands ahead of the wider ArgumentException
        // handler to keep a null-argument error from passing as the expected one.
        FAIL() << "not a null argument";
    } catch (const Engine::ArgumentException& e) {
        // The message gives the type's short name, Plain, without its namespace.
        EXPECT_STREQ(e.what(), "Type Plain must implement ISubsystem (Parameter 'supersededType')");
    }
}

}  // namespace
