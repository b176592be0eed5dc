/*
 * Runs SubsystemDiscovery::Scan over small made-up assemblies and checks which declared types
 * survive, in what order, and what is logged on the way. The types in Disc are nearly empty
 * shells; the registrations below them attach them to an assembly with a base, a priority and
 * options such as Supersedes, and the tests choose which assemblies to scan. Declarations that
 * make a scan throw or break off sit in assemblies of their own, so they cannot disturb the scans
 * of Disc.Core. The order of the registrations matters, because the expected results follow it.
 */
#include "subsystem/Runtime/Internal/SubsystemDiscovery.h"

#include "Engine/Code/Reflection.h"
#include "Engine/Util/Exception.h"
#include "subsystem/Runtime/EditorSubsystem.h"
#include "subsystem/Runtime/EngineSubsystem.h"
#include "subsystem/Runtime/GameInstanceSubsystem.h"
#include "subsystem/Runtime/SubsystemDeclaration.h"
#include "subsystem/Runtime/WorldSubsystem.h"
#include "tests/Support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace RuRoviVevuzivad::Subsystem;

namespace Disc {

// A declared chain: only the most derived survives.
struct ChainA : EngineSubsystem {};
struct ChainB : ChainA {};
// The declared priorities fall along the chain, 30 for ChainA, 10 for ChainB and 0 for ChainC, so
// ChainC can win only by being the most derived, not by its number.
struct ChainC : ChainB {};
// Declared siblings of a declared parent: the higher priority wins.
struct SibParent : EngineSubsystem {};
struct SibLow : SibParent {};
// SibLow is declared with 10 and SibHigh with 20, both naming SibParent as base. SibHigh is left,
// and neither SibParent nor SibLow appears in the result.
struct SibHigh : SibParent {};
// Tied siblings: alphabetical order decides.
struct TieParent : GameInstanceSubsystem {};
struct TieZeta : TieParent {};
// Both children carry priority 5 and TieZeta is registered first, so simply keeping the first one
// registered would give the wrong answer. The tie is also the single warning expected from a scan
// of Disc.Core.
struct TieAlpha : TieParent {};
// An explicit supersede beats a higher priority.
struct Replaced : WorldSubsystem {};
// Replaced has priority 100 and Replacer only 1. Both sit directly under WorldSubsystem, which is
// no candidate, so without the Supersedes option both would remain.
struct Replacer : WorldSubsystem {};
// Siblings under a base that is no candidate do not compete.
struct AbstractBase : WorldSubsystem {
    // The pure function makes the class abstract. It is registered with a SubsystemAttribute of
    // priority 7 all the same, which shows that the attribute alone does not make a type a
    // candidate.
    virtual void Pure() = 0;
};
struct FreeOne : AbstractBase {
    void Pure() override {}
};
// Were AbstractBase a candidate, FreeTwo with priority 3 would push out FreeOne with 2, as SibHigh
// does to SibLow. Here both are expected in the result.
struct FreeTwo : AbstractBase {
    void Pure() override {}
};
struct Undeclared : GameInstanceSubsystem {};
// Supersedes a type that is registered without a SubsystemAttribute. The supersede has nothing to
// remove then: NamesUndeclared itself stays, and no warning or error is expected for it.
struct NamesUndeclared : GameInstanceSubsystem {};
// A subclass without its own declaration is no candidate; nor are supersedes inherited.
struct Victim : EngineSubsystem {};
// Supersedes Victim and is in turn replaced by its own subclass SubOfSuperseder. Victim still
// stays out, so a supersede counts even when the type that declares it does not survive.
struct Superseder : EngineSubsystem {};
struct SubOfSuperseder : Superseder {};
// Registered with its base but without the attribute, so it neither appears nor replaces
// SubOfSuperseder, although it is the most derived type here.
struct PlainSubclass : SubOfSuperseder {};
// Editor and lifetime-less types still take part in supersede resolution.
struct EditorTarget : EngineSubsystem {};
// Removes EditorTarget from the result and then does not appear there either, so the expected list
// of the first test contains neither of the two.
struct EditorOnly : EditorSubsystem {};
// Answers Engine from GetLifetime but implements ISubsystem directly. Discovery goes by the base
// class, so this type ends in an error message and is skipped.
struct Rogue : ISubsystem {
    void Initialize() override {}
    void Shutdown() override {}
    SubsystemLifetime GetLifetime() const override { return SubsystemLifetime::Engine; }
};
// Visibility.
struct PublicOuter {
    struct Nested : EngineSubsystem {};
};
struct HiddenOuter {
    // Has the same simple name as PublicOuter::Nested, so comparing names cannot tell them apart;
    // the first test therefore compares the type pointer as well. This one must stay out because
    // its outer type is registered as NonPublic.
    struct Nested : EngineSubsystem {};
};
// Written with its Disc:: prefix when registered, since plain Internal means the framework's
// namespace in the tests below. Opening Disc with a using directive would make that name
// ambiguous.
struct Internal : EngineSubsystem {};

struct Elsewhere : EngineSubsystem {};
// Its assembly refers to Disc.Core, which in turn refers to the framework. That indirect link is
// not enough for the type to be found.
struct RefOfRef : EngineSubsystem {};
struct Prefixed : EngineSubsystem {};

struct Loadable1 : EngineSubsystem {};
// Not registered with reflection, although Dangling is declared with it as base. Reading the types
// of Disc.Broken therefore fails at Dangling, after Loadable1 and before Loadable2.
struct MissingBase : EngineSubsystem {};
struct Dangling : MissingBase {};
struct Loadable2 : EngineSubsystem {};
struct Later : EngineSubsystem {};

// Declaration mistakes the compiler could not see: a hidden Tick, and bases named above a declared
// ancestor that is declared later in the file.
struct HiddenTick : EngineSubsystem {
private:
    // C++ lets an override have narrower access than the function it overrides, so this compiles
    // and is reported only when the assembly is scanned.
    void Tick(float) override {}
};
struct SkipParent : GameInstanceSubsystem {};
struct SkipChild : SkipParent {};
// All three Skip types name GameInstanceSubsystem as base and are registered most derived first.
// Keep that order: the case depends on each ancestor being declared after its subclass.
struct SkipGrandchild : SkipChild {};

struct NotASubsystem {};
struct NullSupersede : EngineSubsystem {};
// Names a registered type that does not implement ISubsystem, while NullSupersede passes a null
// type. Each has its own assembly, so one exception cannot hide the other.
struct WrongSupersede : EngineSubsystem {};

}  // namespace Disc

namespace {
// The third argument names a referenced assembly and has to match Framework() for the types to be
// scanned. UnrelatedAssembly leaves it out, IndirectAssembly names Disc.Core instead, and
// PrefixedAssembly has the reference but a name that discovery skips.
ENGINE_ASSEMBLY(CoreAssembly, "Disc.Core", "RuRoviVevuzivad.Subsystem");
ENGINE_ASSEMBLY(UnrelatedAssembly, "Disc.Unrelated");
ENGINE_ASSEMBLY(IndirectAssembly, "Disc.Indirect", "Disc.Core");
ENGINE_ASSEMBLY(PrefixedAssembly, "System.Disc", "RuRoviVevuzivad.Subsystem");
ENGINE_ASSEMBLY(BrokenAssembly, "Disc.Broken", "RuRoviVevuzivad.Subsystem");
ENGINE_ASSEMBLY(InvalidNullAssembly, "Disc.InvalidNull", "RuRoviVevuzivad.Subsystem");
ENGINE_ASSEMBLY(InvalidTypeAssembly, "Disc.InvalidType", "RuRoviVevuzivad.Subsystem");
ENGINE_ASSEMBLY(MistakesAssembly, "Disc.Mistakes", "RuRoviVevuzivad.Subsystem");
}  // namespace

// Registered without SUBSYSTEM_DECLARE, which would refuse the hidden Tick.
ENGINE_TYPE(MistakesAssembly, Disc::HiddenTick, Engine::Base<EngineSubsystem>(), Engine::WithAttribute<SubsystemAttribute>(0))
SUBSYSTEM_DECLARE(MistakesAssembly, Disc::SkipGrandchild, GameInstanceSubsystem, 2)
SUBSYSTEM_DECLARE(MistakesAssembly, Disc::SkipChild, GameInstanceSubsystem, 1)
SUBSYSTEM_DECLARE(MistakesAssembly, Disc::SkipParent, GameInstanceSubsystem, 0)

SUBSYSTEM_DECLARE(CoreAssembly, Disc::ChainA, EngineSubsystem, 30)
SUBSYSTEM_DECLARE(CoreAssembly, Disc::ChainB, Disc::ChainA, 10)
SUBSYSTEM_DECLARE(CoreAssembly, Disc::ChainC, Disc::ChainB, 0)
SUBSYSTEM_DECLARE(CoreAssembly, Disc::SibParent, EngineSubsystem, 1)
SUBSYSTEM_DECLARE(CoreAssembly, Disc::SibLow, Disc::SibParent, 10)
SUBSYSTEM_DECLARE(CoreAssembly, Disc::SibHigh, Disc::SibParent, 20)
SUBSYSTEM_DECLARE(CoreAssembly, Disc::TieParent, GameInstanceSubsystem, 0)
SUBSYSTEM_DECLARE(CoreAssembly, Disc::TieZeta, Disc::TieParent, 5)
SUBSYSTEM_DECLARE(CoreAssembly, Disc::TieAlpha, Disc::TieParent, 5)
SUBSYSTEM_DECLARE(CoreAssembly, Disc::Replaced, WorldSubsystem, 100)
SUBSYSTEM_DECLARE(CoreAssembly, Disc::Replacer, WorldSubsystem, 1, Supersedes<Disc::Replaced>())
ENGINE_TYPE(CoreAssembly, Disc::AbstractBase, Engine::Base<WorldSubsystem>(),
            Engine::WithAttribute<SubsystemAttribute>(7))
SUBSYSTEM_DECLARE(CoreAssembly, Disc::FreeOne, Disc::AbstractBase, 2)
SUBSYSTEM_DECLARE(CoreAssembly, Disc::FreeTwo, Disc::AbstractBase, 3)
ENGINE_TYPE(CoreAssembly, Disc::Undeclared, Engine::Base<GameInstanceSubsystem>())
SUBSYSTEM_DECLARE(CoreAssembly, Disc::NamesUndeclared, GameInstanceSubsystem, 4, Supersedes<Disc::Undeclared>())
SUBSYSTEM_DECLARE(CoreAssembly, Disc::Victim, EngineSubsystem, 50)
SUBSYSTEM_DECLARE(CoreAssembly, Disc::Superseder, EngineSubsystem, 1, Supersedes<Disc::Victim>())
SUBSYSTEM_DECLARE(CoreAssembly, Disc::SubOfSuperseder, Disc::Superseder, 2)
ENGINE_TYPE(CoreAssembly, Disc::PlainSubclass, Engine::Base<Disc::SubOfSuperseder>())
SUBSYSTEM_DECLARE(CoreAssembly, Disc::EditorTarget, EngineSubsystem, 9)
SUBSYSTEM_DECLARE(CoreAssembly, Disc::EditorOnly, EditorSubsystem, 0, Supersedes<Disc::EditorTarget>())
ENGINE_TYPE(CoreAssembly, Disc::Rogue, Engine::Implements<ISubsystem>(), Engine::WithAttribute<SubsystemAttribute>(6))
ENGINE_TYPE(CoreAssembly, Disc::PublicOuter)
SUBSYSTEM_DECLARE(CoreAssembly, Disc::PublicOuter::Nested, EngineSubsystem, 8, Engine::NestedIn<Disc::PublicOuter>())
ENGINE_TYPE(CoreAssembly, Disc::HiddenOuter, Engine::NonPublic())
SUBSYSTEM_DECLARE(CoreAssembly, Disc::HiddenOuter::Nested, EngineSubsystem, 8, Engine::NestedIn<Disc::HiddenOuter>())
SUBSYSTEM_DECLARE(CoreAssembly, Disc::Internal, EngineSubsystem, 8, Engine::NonPublic())

SUBSYSTEM_DECLARE(UnrelatedAssembly, Disc::Elsewhere, EngineSubsystem, 0)
SUBSYSTEM_DECLARE(IndirectAssembly, Disc::RefOfRef, EngineSubsystem, 0)
SUBSYSTEM_DECLARE(PrefixedAssembly, Disc::Prefixed, EngineSubsystem, 0)

SUBSYSTEM_DECLARE(BrokenAssembly, Disc::Loadable1, EngineSubsystem, 0)
SUBSYSTEM_DECLARE(BrokenAssembly, Disc::Dangling, Disc::MissingBase, 0)
SUBSYSTEM_DECLARE(BrokenAssembly, Disc::Loadable2, EngineSubsystem, 0)

ENGINE_TYPE(InvalidNullAssembly, Disc::NotASubsystem)
SUBSYSTEM_DECLARE(InvalidNullAssembly, Disc::NullSupersede, EngineSubsystem, 0,
                  Engine::WithAttribute<SupersedesAttribute>(static_cast<const Engine::Type*>(nullptr)))
SUBSYSTEM_DECLARE(InvalidTypeAssembly, Disc::WrongSupersede, EngineSubsystem, 0, Supersedes<Disc::NotASubsystem>())

namespace {

using Internal::SubsystemDiscovery;
using Engine::Testing::LogCapture;

// Asks reflection which assembly holds ISubsystem, so the name passed to Scan is the one the
// framework is registered under.
std::string Framework() { return Engine::Reflection::TypeOf<ISubsystem>()->GetAssembly().Name(); }

// Keeps the order of the scan, which the tests compare along with the contents. The names are the
// simple ones, without namespace or outer type.
std::vector<std::string> Names(const std::vector<Internal::DiscoveredSubsystem>& found) {
    std::vector<std::string> out;
    for (const auto& d : found) out.push_back(d.type->Name());
    return out;
}

// The survivors come out in registration order, not sorted by priority: ChainC with 0 stands
// before SibHigh with 20.
TEST(SubsystemDiscovery, ResolvesSupersedesAndLifetimesInCandidateOrder) {
    LogCapture log;
    const auto found = SubsystemDiscovery::Scan({&CoreAssembly::Get()}, Framework());
    EXPECT_EQ(Names(found), (std::vector<std::string>{"ChainC", "SibHigh", "TieAlpha", "Replacer", "FreeOne", "FreeTwo",
                                                      "NamesUndeclared", "SubOfSuperseder", "Nested"}));
    struct Expected {
        SubsystemLifetime lifetime;
        std::int32_t priority;
    };
    const Expected expected[] = {{SubsystemLifetime::Engine, 0},       {SubsystemLifetime::Engine, 20},
                                 {SubsystemLifetime::GameInstance, 5}, {SubsystemLifetime::World, 1},
                                 {SubsystemLifetime::World, 2},        {SubsystemLifetime::World, 3},
                                 {SubsystemLifetime::GameInstance, 4}, {SubsystemLifetime::Engine, 2},
                                 {SubsystemLifetime::Engine, 8}};
    // The loop below uses one index for both lists, so a size mismatch has to end the test here.
    ASSERT_EQ(found.size(), std::size(expected));
    for (std::size_t i = 0; i < found.size(); ++i) {
        SCOPED_TRACE(found[i].type->Name());
        EXPECT_EQ(found[i].lifetime, expected[i].lifetime);
        EXPECT_EQ(found[i].priority, expected[i].priority);
    }
    EXPECT_EQ(found.back().type, Engine::Reflection::TypeOf<Disc::PublicOuter::Nested>());

    // The messages are compared as whole lists, so an unexpected extra one fails the test too.
    EXPECT_EQ(log.Messages(Engine::LogType::Warning),
              (std::vector<std::string>{"[SubsystemManager] Multiple subsystems with same priority (5) supersede "
                                        "TieParent: TieAlpha, TieZeta. Using TieAlpha (alphabetically first)."}));
    EXPECT_EQ(log.Messages(Engine::LogType::Error),
              (std::vector<std::string>{"[SubsystemManager] Rogue 标记了 [Subsystem] 但未继承 "
                                        "EngineSubsystem/GameInstanceSubsystem/WorldSubsystem/EditorSubsystem "
                                        "之一，已跳过。"}));
}

// Disc.Core stands last in the list, yet its ChainC is the first result, so the assemblies before
// it added nothing. The framework counts as referencing itself, but a scan of it alone is empty.
TEST(SubsystemDiscovery, ScansOnlyTheFrameworkAndItsDirectReferrers) {
    const std::vector<const Engine::Assembly*> all = {
        &Engine::Reflection::TypeOf<ISubsystem>()->GetAssembly(), &UnrelatedAssembly::Get(),
        &IndirectAssembly::Get(), &PrefixedAssembly::Get(), &CoreAssembly::Get()};
    EXPECT_TRUE(SubsystemDiscovery::ReferencesSubsystem(*all[0], Framework()));
    EXPECT_FALSE(SubsystemDiscovery::ReferencesSubsystem(IndirectAssembly::Get(), Framework()));
    // This assembly does reference the framework; it is passed over for another reason, and its
    // type Prefixed must be missing below.
    EXPECT_TRUE(SubsystemDiscovery::IsSkippedAssembly(PrefixedAssembly::Get()));

    const auto found = Names(SubsystemDiscovery::Scan(all, Framework()));
    EXPECT_EQ(found.front(), "ChainC");
    for (const char* absent : {"Elsewhere", "RefOfRef", "Prefixed"}) {
        SCOPED_TRACE(absent);
        EXPECT_EQ(std::find(found.begin(), found.end(), absent), found.end());
    }
    EXPECT_TRUE(SubsystemDiscovery::Scan({all[0]}, Framework()).empty());
}

TEST(SubsystemDiscovery, TypeLoadFailureKeepsEarlierCandidatesOfThatAssembly) {
    LogCapture log;
    // The reference to the framework is needed here: without it the assembly would be passed over
    // and its load error would not be reported.
    Engine::Assembly& unreadable = Engine::Reflection::DefineAssembly("Disc.Unreadable", {Framework()});
    unreadable.SetTypeLoadError("image truncated");

    const auto found = Names(SubsystemDiscovery::Scan({&BrokenAssembly::Get(), &unreadable, &CoreAssembly::Get()}, Framework()));
    ASSERT_GE(found.size(), 2u);
    EXPECT_EQ(found[0], "Loadable1");
    // ChainC directly after Loadable1 shows that Loadable2, registered after Dangling, is lost,
    // that the unreadable assembly adds nothing, and that the scan still goes on to Disc.Core.
    EXPECT_EQ(found[1], "ChainC");
    const auto warnings = log.Messages(Engine::LogType::Warning);
    ASSERT_EQ(warnings.size(), 3u);  // broken, unreadable, then the tie in Disc.Core
    EXPECT_TRUE(warnings[0].starts_with("[SubsystemManager] Failed to load types from assembly Disc.Broken: Could not load type"));
    EXPECT_EQ(warnings[1], "[SubsystemManager] Failed to load types from assembly Disc.Unreadable: image truncated");
}

TEST(SubsystemDiscovery, WarnsAboutDeclarationMistakesTheCompilerCouldNotSee) {
    LogCapture log;
    const auto found = Names(SubsystemDiscovery::Scan({&MistakesAssembly::Get()}, Framework()));
    // Reported, not mended: the skipped ancestors survive beside their subclasses.
    EXPECT_EQ(found, (std::vector<std::string>{"HiddenTick", "SkipGrandchild", "SkipChild", "SkipParent"}));
    // SkipGrandchild is reported against SkipChild only, its nearest declared ancestor, and not
    // against SkipParent as well.
    EXPECT_EQ(log.Messages(Engine::LogType::Warning),
              (std::vector<std::string>{
                  "[SubsystemManager] HiddenTick hides the public Tick(float) behind a Tick that is not public or "
                  "takes other parameters; it is never ticked.",
                  "[SubsystemManager] SkipGrandchild derives from the declared subsystem SkipChild but is declared "
                  "with the base GameInstanceSubsystem; it does not supersede SkipChild.",
                  "[SubsystemManager] SkipChild derives from the declared subsystem SkipParent but is declared with "
                  "the base GameInstanceSubsystem; it does not supersede SkipParent."}));
}

TEST(SubsystemDiscovery, InvalidSupersedeDeclarationEscapes) {
    try {
        // The valid assembly comes first in the list, so the exception also costs the caller its
        // candidates; no partial list is returned.
        SubsystemDiscovery::Scan({&CoreAssembly::Get(), &InvalidNullAssembly::Get()}, Framework());
        FAIL() << "expected ArgumentNullException";
    } catch (const Engine::ArgumentNullException& e) {
        EXPECT_EQ(e.ParamName(), "supersededType");
    }
    try {
        SubsystemDiscovery::Scan({&InvalidTypeAssembly::Get()}, Framework());
        FAIL() << "expected ArgumentException";
    } catch (const Engine::ArgumentNullException&) {
        // Handlers are tried in order. The null kind is caught first so that the handler for
        // ArgumentException below cannot take it and blur the two cases.
        FAIL() << "wrong kind";
    } catch (const Engine::ArgumentException& e) {
        EXPECT_EQ(e.ParamName(), "supersededType");
        EXPECT_STREQ(e.what(), "Type NotASubsystem must implement ISubsystem (Parameter 'supersededType')");
    }
}

TEST(SubsystemDiscovery, LifetimeComesFromTheFirstLifetimeBase) {
    struct Case {
        const Engine::Type* type;
        bool found;
        // The value the out parameter must hold afterwards. Without a lifetime base that is
        // Editor, the same as for a real editor subsystem, so only the returned bool tells the two
        // apart.
        SubsystemLifetime lifetime;
    };
    // ChainC and FreeOne reach their lifetime base through other classes, so the search has to go
    // further up than the direct base.
    const Case cases[] = {
        {Engine::Reflection::TypeOf<Disc::EditorOnly>(), true, SubsystemLifetime::Editor},
        {Engine::Reflection::TypeOf<Disc::ChainC>(), true, SubsystemLifetime::Engine},
        {Engine::Reflection::TypeOf<Disc::TieAlpha>(), true, SubsystemLifetime::GameInstance},
        {Engine::Reflection::TypeOf<Disc::FreeOne>(), true, SubsystemLifetime::World},
        {Engine::Reflection::TypeOf<Disc::Rogue>(), false, SubsystemLifetime::Editor},
        {Engine::Reflection::TypeOf<BaseSubsystem>(), false, SubsystemLifetime::Editor},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type->Name());
        // Starts as World so that the Editor written in the two cases that find nothing is visible
        // as a write, not a value left over.
        SubsystemLifetime lifetime = SubsystemLifetime::World;
        EXPECT_EQ(SubsystemDiscovery::TryGetLifetime(*c.type, lifetime), c.found);
        EXPECT_EQ(lifetime, c.lifetime);
    }
}

}  // namespace
