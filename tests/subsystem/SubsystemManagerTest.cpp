/*
 * Takes SubsystemManager through start-ups, frames, scene changes and quits, using probe
 * subsystems that write the calls they receive into a shared journal. A test sets the switches in
 * Mgr, calls Startup, and then compares the journal, the manager's tick list and the captured log
 * with the expected order. The probes are found through the registrations below, whose priorities
 * decide the order of creation within a lifetime. The manager and the journal are global, and
 * engine subsystems are not created again after a quit, so the expected lists hold only when each
 * test runs in a process of its own.
 */
#include "subsystem/Runtime/SubsystemManager.h"

#include "Engine/Core/Application.h"
#include "Engine/Core/Time.h"
#include "Engine/Objects/Entity.h"
#include "Engine/Objects/SceneManager.h"
#include "Engine/Util/Exception.h"
#include "subsystem/Runtime/EngineSubsystem.h"
#include "subsystem/Runtime/GameInstanceSubsystem.h"
#include "subsystem/Runtime/Internal/SubsystemAccess.h"
#include "subsystem/Runtime/Internal/SubsystemManagerAccess.h"
#include "subsystem/Runtime/Internal/SubsystemManagerState.h"
#include "subsystem/Runtime/SubsystemDeclaration.h"
#include "subsystem/Runtime/WorldSubsystem.h"
#include "tests/Support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace RuRoviVevuzivad::Subsystem;
using Engine::LogType;

// A journal of every call the manager makes, and switches that make probes fail or refuse.
namespace Mgr {

// Entries have the form "event:Id", for example "init:E5" or "gate:GGate". The events are gate,
// init, init-end, shutdown and tick.
std::vector<std::string> journal;
std::set<std::string> failing;  // "init:X", "tick:X", "shutdown:X"
std::set<std::string> refusing;  // ids whose gate answers false
std::set<std::string> quitting;  // ids whose tick raises the application-quitting notification
std::set<std::string> quitOnInit;  // ids whose Initialize requests a quit
// Answers that GLook and WLook got from lookups made inside their own Initialize, written as
// "Id=1" for found and "Id=0" for not found.
std::vector<std::string> seenDuringInit;
std::vector<float> deltas;

// Uses the dynamic type of the object, so a GChild running code inherited from GParent is
// journaled as GChild. The type must be registered, because the result of FindType is used without
// a check.
const char* IdOf(const ISubsystem* subsystem) {
    return Engine::Reflection::FindType(typeid(*subsystem))->Name().c_str();
}

// The entry is written before the throw, so a failing call still shows in the journal. With
// "init:GFail" in failing, the exception text is "init boom GFail", which the log checks rely on.
void Note(const std::string& what, const char* id) {
    journal.push_back(what + ":" + id);
    if (failing.contains(what + ":" + id)) throw Engine::InvalidOperationException(what + " boom " + id);
}

template <class Self, class Base>
struct Probe : Base {
    // Journals the question even when the answer is no, which lets a test see that a refused type
    // was asked but never initialised.
    bool ShouldCreateSubsystem() override {
        journal.push_back(std::string("gate:") + IdOf(this));
        return !refusing.contains(IdOf(this));
    }
    void Initialize() override {
        // Comes first, so a probe told to fail here reaches neither the quit below nor the
        // Initialize of its base.
        Note("init", IdOf(this));
        if (quitOnInit.contains(IdOf(this))) {
            Engine::Application::Quit();
            // Written once Quit has returned. If the quit shut this subsystem down on the spot,
            // its shutdown entry would come before this one.
            journal.push_back(std::string("init-end:") + IdOf(this));
        }
        Base::Initialize();
    }
    void Shutdown() override {
        // A throw from here leaves out the base's Shutdown, as it would in a subsystem that fails
        // halfway.
        Note("shutdown", IdOf(this));
        Base::Shutdown();
    }
};
template <class Self, class Base>
struct TickingProbe : Probe<Self, Base> {
    void Tick(float deltaTime) override {
        deltas.push_back(deltaTime);
        // Runs the quit handlers while this tick is still on the stack. The next line uses the
        // object again, so the manager must keep it alive until the tick returns, even after
        // shutting it down.
        if (quitting.contains(IdOf(this))) Engine::Application::Quitting().Invoke();
        Note("tick", IdOf(this));
    }
};

// Passes the new type to its own base template, so that each probe has a separate base class.
// Types with additional code, such as GLook, are written out by hand instead.
#define PROBE(Name, Kind, Base) \
    struct Name : Kind<Name, Base> { static constexpr const char* Id = #Name; }

PROBE(E5, Probe, EngineSubsystem);
// E10a and E10b share priority 10 without competing, since their common base is no candidate. They
// show that equal priorities keep the order of registration.
PROBE(E10a, TickingProbe, EngineSubsystem);
PROBE(E10b, Probe, EngineSubsystem);

PROBE(GParent, Probe, GameInstanceSubsystem);
// Replaces GParent, which it names as its declared base, although its priority is 1 and that of
// GParent is 3. The number 1 also puts it first among the game instance subsystems.
struct GChild : GParent {};
PROBE(GFail, TickingProbe, GameInstanceSubsystem);
PROBE(TFail, TickingProbe, GameInstanceSubsystem);
PROBE(TAfter, TickingProbe, GameInstanceSubsystem);
// With priority 5 it is created after GChild with 1 and before TFail with 6, so its Initialize can
// look at one neighbour that exists and one that does not yet.
struct GLook : Probe<GLook, GameInstanceSubsystem> {
    static constexpr const char* Id = "GLook";
    void Initialize() override {
        Probe::Initialize();
        seenDuringInit.push_back(std::string("GChild=") + (SubsystemManager::Has<GChild>() ? "1" : "0"));
        // Expected to be 1: the manager registers a game instance subsystem before calling its
        // Initialize. The same order explains why GFail can still be looked up after its
        // Initialize has thrown.
        seenDuringInit.push_back(std::string("GLook=") + (SubsystemManager::Get<GLook>() == this ? "1" : "0"));
        seenDuringInit.push_back(std::string("TFail=") + (SubsystemManager::Has<TFail>() ? "1" : "0"));
    }
};
PROBE(GGate, TickingProbe, GameInstanceSubsystem);
// The protected constructor leaves reflection without a way to create the type. It passes
// discovery and fails only at creation, with an error that does not stop the start-up.
struct NoCtor : GameInstanceSubsystem {
protected:
    NoCtor() = default;
};
struct Rogue : ISubsystem {
    void Initialize() override {}
    void Shutdown() override {}
    SubsystemLifetime GetLifetime() const override { return SubsystemLifetime::Engine; }
};

// Registered only after the first start-up run, as a module loaded later would be.
PROBE(Late, Probe, GameInstanceSubsystem);

// Registered without a SubsystemAttribute, so it is no candidate and its children W1 and W2 do not
// compete; both are created in each scene.
struct WBase : WorldSubsystem {};
PROBE(W1, TickingProbe, WBase);
PROBE(W2, Probe, WBase);
PROBE(WFail, Probe, WorldSubsystem);
PROBE(WShutFail, TickingProbe, WorldSubsystem);
struct WLook : Probe<WLook, WorldSubsystem> {
    static constexpr const char* Id = "WLook";
    void Initialize() override {
        Probe::Initialize();
        // Expected to be 0 although W1 with priority 1 is created before WLook with 5. During the
        // building of a scene its subsystems cannot yet be looked up, and the attempt logs a
        // warning.
        seenDuringInit.push_back(std::string("W1=") + (SubsystemManager::GetWorldSubsystem<W1>() ? "1" : "0"));
    }
};

}  // namespace Mgr

namespace {
ENGINE_ASSEMBLY(ManagerTestAssembly, "Subsystem.ManagerTests", "RuRoviVevuzivad.Subsystem");
}

SUBSYSTEM_DECLARE(ManagerTestAssembly, Mgr::E5, EngineSubsystem, 5)
SUBSYSTEM_DECLARE(ManagerTestAssembly, Mgr::E10a, EngineSubsystem, 10)
SUBSYSTEM_DECLARE(ManagerTestAssembly, Mgr::E10b, EngineSubsystem, 10)
SUBSYSTEM_DECLARE(ManagerTestAssembly, Mgr::GParent, GameInstanceSubsystem, 3)
SUBSYSTEM_DECLARE(ManagerTestAssembly, Mgr::GChild, Mgr::GParent, 1)
SUBSYSTEM_DECLARE(ManagerTestAssembly, Mgr::GFail, GameInstanceSubsystem, 4)
SUBSYSTEM_DECLARE(ManagerTestAssembly, Mgr::GLook, GameInstanceSubsystem, 5)
SUBSYSTEM_DECLARE(ManagerTestAssembly, Mgr::TFail, GameInstanceSubsystem, 6)
SUBSYSTEM_DECLARE(ManagerTestAssembly, Mgr::TAfter, GameInstanceSubsystem, 7)
SUBSYSTEM_DECLARE(ManagerTestAssembly, Mgr::GGate, GameInstanceSubsystem, 8)
SUBSYSTEM_DECLARE(ManagerTestAssembly, Mgr::NoCtor, GameInstanceSubsystem, 9)
ENGINE_TYPE(ManagerTestAssembly, Mgr::Rogue, Engine::Implements<ISubsystem>(),
            Engine::WithAttribute<SubsystemAttribute>(0))
ENGINE_TYPE(ManagerTestAssembly, Mgr::WBase, Engine::Base<WorldSubsystem>())
SUBSYSTEM_DECLARE(ManagerTestAssembly, Mgr::W1, Mgr::WBase, 1)
SUBSYSTEM_DECLARE(ManagerTestAssembly, Mgr::W2, Mgr::WBase, 2)
SUBSYSTEM_DECLARE(ManagerTestAssembly, Mgr::WFail, WorldSubsystem, 3)
SUBSYSTEM_DECLARE(ManagerTestAssembly, Mgr::WShutFail, WorldSubsystem, 4)
SUBSYSTEM_DECLARE(ManagerTestAssembly, Mgr::WLook, WorldSubsystem, 5)

namespace {

using namespace Mgr;
using Engine::Application;
using Engine::SceneManager;
using Engine::Testing::LogCapture;

// The colon belongs to the prefix, so asking for "init" does not pick up "init-end:W2". For
// "init:E5" the part after the colon, "E5", is returned.
std::vector<std::string> Entries(const std::string& what) {
    std::vector<std::string> out;
    for (const auto& entry : journal)
        if (entry.starts_with(what + ":")) out.push_back(entry.substr(what.size() + 1));
    return out;
}
using Ids = std::vector<std::string>;

// Matches the whole entry, so the argument needs both event and id, such as "tick:TAfter".
std::size_t Count(const std::string& entry) { return std::count(journal.begin(), journal.end(), entry); }

// Reads the manager's own list in the order in which it ticks. A type can appear more than once,
// since each loaded scene has its own world subsystems.
Ids TickList() {
    Ids out;
    for (const auto& entry : Internal::ManagerState()._tickableSubsystems) {
        const ISubsystem& subsystem = *entry.Subsystem;
        out.push_back(Engine::Reflection::FindType(typeid(subsystem))->Name());
    }
    return out;
}

class SubsystemManagerTest : public ::testing::Test {
protected:
    // Boot becomes the active scene of a start-up, and Level is there for tests that change
    // scenes. GGate is refused by default; the other switches stay empty until a test fills them.
    void SetUp() override {
        Engine::Log::SetStderrEnabled(false);
        Application::UseManualClock();
        SceneManager::SetBuildScenes({"Boot", "Level"});
        refusing = {"GGate"};
    }
    // Empties the journal first, so after a second call the entries show only what that start-up
    // did, including the shutdowns it caused. The switches and the other records are left as they
    // are.
    static void Startup() {
        journal.clear();
        Application::RunStartup();
    }
    static void ClearJournal() { journal.clear(); }
};

// Creation goes by lifetime first, engine, then game instance, then world, and by rising priority
// within each. That is why GChild with 1 comes after E10b with 10.
TEST_F(SubsystemManagerTest, FirstStartupCreatesByPriorityAndTicksOverridersFromTheNextFrame) {
    LogCapture log;
    Startup();

    EXPECT_EQ(Entries("init"), (Ids{"E5", "E10a", "E10b", "GChild", "GFail", "GLook", "TFail", "TAfter", "W1", "W2",
                                    "WFail", "WShutFail", "WLook"}));
    EXPECT_EQ(Count("gate:GGate"), 1u);
    // Nothing is ticked during the start-up itself. The list below is already filled, with the
    // types that override Tick, and GGate is missing because its gate refused.
    EXPECT_EQ(Entries("tick"), Ids{});
    EXPECT_EQ(TickList(), (Ids{"E10a", "GFail", "TFail", "TAfter", "W1", "WShutFail"}));
    EXPECT_TRUE(log.Contains("[SubsystemUpdater] Created - Driving runtime subsystems", LogType::Log));
    EXPECT_TRUE(log.Contains("[SubsystemManager] Failed to create/initialize NoCtor: No parameterless constructor "
                             "defined for type 'Mgr.NoCtor'.",
                             LogType::Error));
    EXPECT_TRUE(log.Contains("[SubsystemManager] Rogue 标记了 [Subsystem]", LogType::Error));

    auto* e5 = SubsystemManager::Get<E5>();
    ASSERT_NE(e5, nullptr);
    EXPECT_TRUE(Internal::SubsystemAccess::IsInitialized(*e5));
    EXPECT_EQ(seenDuringInit, (Ids{"GChild=1", "GLook=1", "TFail=0", "W1=0"}));
    EXPECT_TRUE(log.Contains("[SubsystemManager] World subsystem W1 not found in scene 'Boot'.", LogType::Warning));

    // A frame of 0.25 at scale 0.5 must give the subsystems 0.125. These values are exact in
    // binary, so comparing floats with == works here.
    Engine::Time::SetTimeScale(0.5f);
    Application::RunFrame(0.25f);
    EXPECT_EQ(Entries("tick"), (Ids{"E10a", "GFail", "TFail", "TAfter", "W1", "WShutFail"}));
    EXPECT_TRUE(std::all_of(deltas.begin(), deltas.end(), [](float d) { return d == 0.125f; }));
}

TEST_F(SubsystemManagerTest, UpdaterIsOneHiddenSurvivingObject) {
    Startup();
    Engine::Entity* driver = Engine::Entity::Find("[SubsystemUpdater]");
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(driver->Flags(), Engine::ObjectFlags::HiddenAndNeverSaved);
    // The scene change replaces Boot by Level. Finding the same pointer afterwards shows that the
    // driver was carried over, not destroyed and made again.
    SceneManager::LoadScene("Level");
    Application::RunFrame(0.1f);
    EXPECT_EQ(Engine::Entity::Find("[SubsystemUpdater]"), driver);
    EXPECT_EQ(SceneManager::GetActiveScene().Name(), "Level");
}

TEST_F(SubsystemManagerTest, QuitShutsDownWorldThenGameInstanceThenEngineOnce) {
    failing = {"shutdown:E10b", "shutdown:W2"};
    Startup();
    // Created after the start-up, so the errors logged there, such as the one for NoCtor, do not
    // enter the exact comparison below.
    LogCapture log;
    ClearJournal();

    Application::Quit();
    // World subsystems go in the order of creation, the others by falling priority. With equal
    // priorities the order of registration stays, so E10a precedes E10b here as it did at
    // creation; this is not a plain reversal. The two failing shutdowns do not stop those that
    // follow.
    EXPECT_EQ(Entries("shutdown"), (Ids{"W1", "W2", "WFail", "WShutFail", "WLook", "TAfter", "TFail", "GLook", "GFail", "GChild",
                                        "E10a", "E10b", "E5"}));
    EXPECT_EQ(log.Messages(LogType::Error),
              (Ids{"[SubsystemManager] Error during World subsystem shutdown: shutdown boom W2",
                   "[SubsystemManager] Failed to shutdown E10b: shutdown boom E10b"}));
    EXPECT_TRUE(SubsystemManager::GetAllSubsystems().empty());
    EXPECT_TRUE(TickList().empty());

    // A second delivery, frames and scene loads after quit do nothing.
    ClearJournal();
    Application::Quitting().Invoke();
    SceneManager::LoadScene("Level");
    Application::RunFrames(2);
    // Calls the tick pass directly, so the check does not depend on whether the driver object
    // still exists after the quit.
    Internal::SubsystemManagerAccess::TickNonEditorSubsystems(0.1f);
    EXPECT_EQ(journal, Ids{});
    EXPECT_EQ(SubsystemManager::EnumerateWorldSubsystems().begin(), std::default_sentinel);
}

// Engine subsystems live once per process, so each quitter runs in a test of its own.
void ExpectQuitDuringStartupShutsDownEverythingCreated(const char* quitter, const Ids& inits, const Ids& shutdowns) {
    // Has to be set before the start-up, because the probe reads it inside its Initialize.
    quitOnInit = {quitter};
    journal.clear();
    Application::RunStartup();

    EXPECT_TRUE(Application::IsQuitting());
    // The list ends with the quitter: the quit stops the creation of everything that would have
    // come after it.
    EXPECT_EQ(Entries("init"), inits);
    EXPECT_EQ(Entries("shutdown"), shutdowns);
    // The quitter's Initialize has ended before its Shutdown begins.
    EXPECT_LT(std::find(journal.begin(), journal.end(), std::string("init-end:") + quitter),
              std::find(journal.begin(), journal.end(), std::string("shutdown:") + quitter));
    EXPECT_TRUE(SubsystemManager::GetAllSubsystems().empty());
    EXPECT_EQ(SubsystemManager::EnumerateWorldSubsystems().begin(), std::default_sentinel);
    EXPECT_TRUE(TickList().empty());

    // Later scene loads and frames must not wake the manager again, neither to create subsystems
    // for Level nor to tick.
    journal.clear();
    SceneManager::LoadScene("Level");
    Application::RunFrames(2);
    EXPECT_EQ(journal, Ids{});
}

// GLook has priority 5, so TFail with 6, TAfter with 7 and all world subsystems are not created.
// What exists is shut down by falling priority within each lifetime.
TEST_F(SubsystemManagerTest, QuitFromAGameInstanceInitializeShutsDownEverythingCreated) {
    ExpectQuitDuringStartupShutsDownEverythingCreated("GLook", {"E5", "E10a", "E10b", "GChild", "GFail", "GLook"},
                                                      {"GLook", "GFail", "GChild", "E10a", "E10b", "E5"});
}

// The quit comes while the subsystems of Boot are still being built and cannot be looked up yet.
// W1 and W2 must be shut down all the same, ahead of the game instance and engine ones.
TEST_F(SubsystemManagerTest, QuitFromAWorldInitializeWhileTheFirstSceneIsBuiltShutsDownEverythingCreated) {
    ExpectQuitDuringStartupShutsDownEverythingCreated(
        "W2", {"E5", "E10a", "E10b", "GChild", "GFail", "GLook", "TFail", "TAfter", "W1", "W2"},
        {"W1", "W2", "TAfter", "TFail", "GLook", "GFail", "GChild", "E10a", "E10b", "E5"});
}

TEST_F(SubsystemManagerTest, QuitBeforeTheManagersHookCreatesNothing) {
    // Static so that the lambda can read it without a capture. The hook stays registered for the
    // second start-up, so the flag is what turns it off.
    static bool quitEarly = false;
    Application::RegisterStartupHook(
        Engine::StartupStage::Registration, [] { if (quitEarly) Application::Quit(); }, "test quit");
    quitEarly = true;
    Startup();
    EXPECT_TRUE(Application::IsQuitting());
    EXPECT_EQ(Entries("init"), Ids{});
    EXPECT_TRUE(SubsystemManager::GetAllSubsystems().empty());
    EXPECT_EQ(SubsystemManager::EnumerateWorldSubsystems().begin(), std::default_sentinel);

    // A later start-up in the same process still creates the engine subsystems it never made.
    quitEarly = false;
    // Unlike a start-up after a completed one and a quit, this one makes engine subsystems,
    // because the first attempt ended before creating any.
    Startup();
    EXPECT_TRUE(SubsystemManager::Has<E5>());
}

TEST_F(SubsystemManagerTest, SecondStartupReplacesGameInstanceAndWorldButKeepsEngine) {
    LogCapture log;
    Startup();
    auto* e10a = SubsystemManager::Get<E10a>();
    ASSERT_NE(SubsystemManager::Get<GChild>(), nullptr);

    Startup();
    // The shutdowns belong to the second start-up, since Startup emptied the journal before
    // running. They are counted one by one, which leaves their order open.
    const Ids shutdowns = Entries("shutdown");
    for (const char* id : {"W1", "W2", "WFail", "WShutFail", "WLook", "GChild", "GFail", "GLook", "TFail", "TAfter"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(std::count(shutdowns.begin(), shutdowns.end(), id), 1);
    }
    for (const char* id : {"E5", "E10a", "E10b"}) EXPECT_EQ(std::count(shutdowns.begin(), shutdowns.end(), id), 0);
    EXPECT_EQ(Entries("init"), (Ids{"GChild", "GFail", "GLook", "TFail", "TAfter", "W1", "W2", "WFail", "WShutFail",
                                    "WLook"}));
    // The same object, not an equal new one: engine subsystems are neither shut down nor created
    // again.
    EXPECT_EQ(SubsystemManager::Get<E10a>(), e10a);
    // Discovery ran once: its error about the lifetime-less type appears once.
    const auto lines = log.Lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const auto& l) { return l.message.find("Rogue 标记了") != std::string::npos; }),
              1);
    EXPECT_EQ(TickList(), (Ids{"E10a", "GFail", "TFail", "TAfter", "W1", "WShutFail"}));

    ClearJournal();
    Application::RunFrame(0.1f);
    // Six entries for six subsystems means that E10a, which stayed alive, was not added to the
    // tick list a second time.
    EXPECT_EQ(Entries("tick").size(), 6u);
}

// Once created and shut down by a quit, engine subsystems do not come back in this process, while
// the game instance and world ones do. E10a is therefore missing from the ticks as well.
TEST_F(SubsystemManagerTest, StartupAfterQuitCreatesNoEngineSubsystems) {
    Startup();
    Application::Quit();
    Startup();
    EXPECT_EQ(Entries("init"), (Ids{"GChild", "GFail", "GLook", "TFail", "TAfter", "W1", "W2", "WFail", "WShutFail",
                                    "WLook"}));
    EXPECT_FALSE(SubsystemManager::Has<E5>());
    EXPECT_TRUE(SubsystemManager::Has<GChild>());
    ClearJournal();
    Application::RunFrame(0.1f);
    EXPECT_EQ(Entries("tick"), (Ids{"GFail", "TFail", "TAfter", "W1", "WShutFail"}));
}

TEST_F(SubsystemManagerTest, AssemblyLoadedAfterTheFirstStartupIsNeverScanned) {
    Startup();
    // Registers Late at run time in an assembly that references the framework, so it would qualify
    // as a candidate. It stays out only because the result of the first scan is kept, even across
    // the quit below.
    Engine::TypeRegistrar<Late> late(Engine::Reflection::DefineAssembly("Subsystem.LateModule", {"RuRoviVevuzivad.Subsystem"}),
                                     "Mgr::Late", Engine::Base<GameInstanceSubsystem>(),
                                     Engine::WithAttribute<SubsystemAttribute>(0));
    Application::Quit();
    Startup();
    EXPECT_TRUE(SubsystemManager::Has<GChild>());
    EXPECT_FALSE(SubsystemManager::Has<Late>());
    EXPECT_EQ(Count("init:Late"), 0u);
}

TEST_F(SubsystemManagerTest, FailuresAreLoggedAndKeepWhatSurvives) {
    // One failure for each stage. GFail and WFail fail in the same way, yet the manager keeps the
    // first and drops the second.
    failing = {"init:GFail", "init:WFail", "tick:TFail", "shutdown:WShutFail"};
    LogCapture log;
    Startup();

    EXPECT_TRUE(log.Contains("[SubsystemManager] Failed to create/initialize GFail: init boom GFail", LogType::Error));
    EXPECT_TRUE(log.Contains("[SubsystemManager] Failed to create World subsystem WFail for scene Boot: init boom WFail",
                             LogType::Error));
    // Registered but not initialised nor ticked.
    auto* gfail = SubsystemManager::Get<GFail>();
    ASSERT_NE(gfail, nullptr);
    EXPECT_FALSE(Internal::SubsystemAccess::IsInitialized(*gfail));
    // GFail overrides Tick but is absent, since a subsystem joins the tick list only after its
    // Initialize has succeeded.
    EXPECT_EQ(TickList(), (Ids{"E10a", "TFail", "TAfter", "W1", "WShutFail"}));
    // Kept so that the old scene can still be asked about after Level has replaced it.
    const Engine::Scene boot = SceneManager::GetActiveScene();
    EXPECT_EQ(SubsystemManager::GetWorldSubsystem<WFail>(boot), nullptr);

    log.Clear();
    ClearJournal();
    // Two frames give two errors: a failing tick is logged and the subsystem stays on the list.
    // TAfter, which follows it, is ticked both times.
    Application::RunFrame(0.1f);
    Application::RunFrame(0.1f);
    EXPECT_EQ(log.Messages(LogType::Error),
              (Ids{"[SubsystemManager] Tick error in TFail: InvalidOperationException: tick boom TFail",
                   "[SubsystemManager] Tick error in TFail: InvalidOperationException: tick boom TFail"}));
    EXPECT_EQ(Count("tick:TAfter"), 2u);

    // Unloading the scene: the failing shutdown keeps its entry on the tick list.
    log.Clear();
    ClearJournal();
    SceneManager::LoadScene("Level");
    Application::RunFrame(0.1f);
    EXPECT_TRUE(log.Contains("[SubsystemManager] Failed to shutdown World subsystem WShutFail: shutdown boom WShutFail",
                             LogType::Error));
    // Not kept after its failed Initialize, so there is nothing of it to shut down when the scene
    // goes.
    EXPECT_EQ(Count("shutdown:WFail"), 0u);
    EXPECT_EQ(SubsystemManager::GetWorldSubsystem<W1>(boot), nullptr);
    Ids ticked = TickList();
    EXPECT_EQ(std::count(ticked.begin(), ticked.end(), "WShutFail"), 2);  // the old one and Level's

    ClearJournal();
    Application::Quit();
    // GFail gets a shutdown although its Initialize threw, because it stayed in the registry. Code
    // in a game instance Shutdown has to cope with a half-finished Initialize.
    EXPECT_EQ(Count("shutdown:GFail"), 1u);
    EXPECT_EQ(Count("shutdown:WFail"), 0u);
}

TEST_F(SubsystemManagerTest, ResetReportsWorldShutdownErrorsWithTheirKind) {
    failing = {"shutdown:W2"};
    Startup();
    LogCapture log;
    // Starting up again while the first scene stays loaded goes through the reset.
    SceneManager::SceneUnloaded().Clear();
    Application::RunStartup();
    EXPECT_TRUE(log.Contains("[SubsystemManager] Error during World subsystem shutdown: InvalidOperationException: "
                             "shutdown boom W2",
                             LogType::Error));
}

TEST_F(SubsystemManagerTest, RefusedGateCreatesNothingAndSaysNothing) {
    // Refuses the world subsystems too, so the scene ends up with none and the enumeration is
    // empty from the start.
    refusing = {"GGate", "W1", "W2", "WFail", "WShutFail", "WLook"};
    LogCapture log;
    Startup();
    EXPECT_EQ(Count("init:GGate") + Count("init:W1"), 0u);
    EXPECT_FALSE(SubsystemManager::Has<GGate>());
    EXPECT_EQ(SubsystemManager::EnumerateWorldSubsystems().begin(), std::default_sentinel);
    EXPECT_FALSE(log.Contains("GGate"));

    SceneManager::LoadScene("Level");
    Application::RunFrame(0.1f);
    Application::Quit();
    // A subsystem whose gate refused is not shut down either, neither on the scene change nor on
    // quit.
    EXPECT_EQ(Count("shutdown:GGate") + Count("shutdown:W1"), 0u);
}

TEST_F(SubsystemManagerTest, DestroyedDriverStopsTickingForGood) {
    Startup();
    LogCapture log;
    // Destroys the driver from outside, as a stray clean-up of objects might. The manager must not
    // make a new one, and the end of ticking is not logged.
    Engine::DestroyNow(Engine::Entity::Find("[SubsystemUpdater]"));
    ClearJournal();
    Application::RunFrames(3);
    EXPECT_EQ(Entries("tick"), Ids{});
    EXPECT_EQ(Engine::Entity::Find("[SubsystemUpdater]"), nullptr);
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(SubsystemManagerTest, QuitFromInsideATickEndsThePassSafely) {
    Startup();
    quitting = {"TFail"};
    ClearJournal();
    // The quit empties every list while TFail's tick is still running; the pass must neither touch
    // freed entries nor go on ticking.
    Internal::SubsystemManagerAccess::TickNonEditorSubsystems(0.1f);
    // TFail is still listed because its probe writes the tick entry after the quit handlers have
    // returned. TAfter, W1 and WShutFail would have been next and are not reached.
    EXPECT_EQ(Entries("tick"), (Ids{"E10a", "GFail", "TFail"}));
    EXPECT_EQ(Count("shutdown:TFail"), 1u);
    EXPECT_TRUE(TickList().empty());
}

TEST_F(SubsystemManagerTest, LookupsReportWhatTheyCannotFind) {
    LogCapture log;
    GChild* child = nullptr;
    EXPECT_FALSE(SubsystemManager::TryGet(child));  // before any start-up
    Startup();
    log.Clear();

    EXPECT_NE(SubsystemManager::Get<GChild>(), nullptr);
    // The registry is searched by exact type. GChild derives from GParent and exists, yet asking
    // for GParent or for GameInstanceSubsystem finds nothing and logs a warning.
    EXPECT_EQ(SubsystemManager::Get<GParent>(), nullptr);
    EXPECT_FALSE(SubsystemManager::Has<GParent>());
    EXPECT_EQ(SubsystemManager::Get<GameInstanceSubsystem>(), nullptr);
    // Asking for a world type through Get is an error that points to the right function, not a
    // warning. Has only answers false and logs nothing.
    EXPECT_EQ(SubsystemManager::Get<W1>(), nullptr);
    EXPECT_FALSE(SubsystemManager::Has<W1>());
    W1* w1 = nullptr;
    EXPECT_TRUE(SubsystemManager::TryGetWorldSubsystem(w1));
    // World lookups, unlike Get, accept a base type. W1 and W2 both derive from WBase, and W1 is
    // returned as it was created first.
    EXPECT_EQ(SubsystemManager::GetWorldSubsystem<WBase>(), w1);  // the first created of its kind
    EXPECT_EQ(SubsystemManager::GetWorldSubsystem<E5>(SceneManager::GetActiveScene()), nullptr);

    EXPECT_EQ(log.Messages(LogType::Warning),
              (Ids{"[SubsystemManager] Subsystem of type GParent not found.",
                   "[SubsystemManager] Subsystem of type GameInstanceSubsystem not found.",
                   "[SubsystemManager] World subsystem E5 not found in scene 'Boot'."}));
    EXPECT_EQ(log.Messages(LogType::Error),
              (Ids{"[SubsystemManager] W1 是 World 子系统（场景作用域），请使用 GetWorldSubsystem<W1>() 获取。"}));

    log.Clear();
    Application::Quit();
    EXPECT_FALSE(SubsystemManager::TryGet(child));
    // An explicitly passed scene that is not valid gives the ordinary warning, not the error about
    // a missing active scene.
    EXPECT_EQ(SubsystemManager::GetWorldSubsystem<W1>(Engine::Scene()), nullptr);
    EXPECT_EQ(log.Messages(LogType::Warning),
              (Ids{"[SubsystemManager] Subsystem of type GChild not found.",
                   "[SubsystemManager] World subsystem W1 not found in scene ''."}));
}

TEST_F(SubsystemManagerTest, WorldLookupWithoutActiveSceneIsAnError) {
    Startup();
    Application::ResetForTests();  // no scene at all
    LogCapture log;
    // A dummy value that is not null and is never dereferenced. It shows that a failed lookup
    // writes null to its argument and does not leave it untouched.
    W1* w1 = reinterpret_cast<W1*>(1);
    EXPECT_FALSE(SubsystemManager::TryGetWorldSubsystem(w1));
    EXPECT_EQ(w1, nullptr);
    EXPECT_EQ(log.Messages(LogType::Error),
              (Ids{"[SubsystemManager] 无法获取当前有效场景，GetWorldSubsystem<W1>() 失败。请改用显式传入 Scene 的重载。"}));
}

TEST_F(SubsystemManagerTest, EnumerationsWalkTheLiveRegistries) {
    // Taken before the start-up on purpose. The sequences look at the registries only when walked,
    // so the same two objects are empty now and list the new subsystems later.
    const auto engineSequence = SubsystemManager::GetSubsystemsByLifetime(SubsystemLifetime::Engine);
    const auto worldSequence = SubsystemManager::GetSubsystemsByLifetime(SubsystemLifetime::World);
    EXPECT_EQ(engineSequence.begin(), std::default_sentinel);
    Startup();

    // Takes its argument as auto&& so that it accepts both the stored const sequences and a
    // temporary one.
    auto names = [](auto&& sequence) {
        Ids out;
        for (ISubsystem* s : sequence) out.push_back(Engine::Reflection::FindType(typeid(*s))->Name());
        return out;
    };
    EXPECT_EQ(names(engineSequence), (Ids{"E5", "E10a", "E10b"}));
    EXPECT_EQ(names(worldSequence), (Ids{"W1", "W2", "WFail", "WShutFail", "WLook"}));
    EXPECT_EQ(names(SubsystemManager::GetSubsystemsByLifetime(SubsystemLifetime::GameInstance)),
              (Ids{"GChild", "GFail", "GLook", "TFail", "TAfter"}));
    EXPECT_EQ(SubsystemManager::GetSubsystemsByLifetime(SubsystemLifetime::Editor).begin(), std::default_sentinel);

    const SubsystemRegistry& all = SubsystemManager::GetAllSubsystems();
    // Three engine and five game instance subsystems. World subsystems are kept apart by scene and
    // do not count here.
    EXPECT_EQ(all.size(), 8u);
    EXPECT_TRUE(std::none_of(all.begin(), all.end(),
                             [](const auto& e) { return e.subsystem->GetLifetime() == SubsystemLifetime::World; }));

    // Additive load: a second scene gets its own list; pairs come scene by scene.
    SceneManager::LoadScene("Level", Engine::SceneLoadMode::Additive);
    Application::RunFrame(0.1f);
    std::vector<std::pair<std::string, std::string>> pairs;
    for (auto [scene, subsystem] : SubsystemManager::EnumerateWorldSubsystems())
        pairs.emplace_back(scene.Name(), Engine::Reflection::FindType(typeid(*subsystem))->Name());
    // Five world subsystems in each of two scenes. Indexes 0 to 4 belong to Boot, and Level starts
    // at 5.
    ASSERT_EQ(pairs.size(), 10u);
    EXPECT_EQ(pairs[0], (std::pair<std::string, std::string>{"Boot", "W1"}));
    EXPECT_EQ(pairs[4], (std::pair<std::string, std::string>{"Boot", "WLook"}));
    EXPECT_EQ(pairs[5], (std::pair<std::string, std::string>{"Level", "W1"}));

    auto walk = SubsystemManager::EnumerateWorldSubsystems().begin();
    ++walk;
    // The walk goes forward only; to start again, a caller has to ask for a new sequence.
    EXPECT_THROW(walk.Reset(), Engine::NotSupportedException);

    // Scenes that are no longer valid are skipped.
    Application::ResetForTests();
    // The reset invalidates both scenes, so their entries are passed over, while the registry of
    // the other lifetimes keeps its eight.
    EXPECT_EQ(SubsystemManager::EnumerateWorldSubsystems().begin(), std::default_sentinel);
    EXPECT_EQ(all.size(), 8u);  // the registry is a live view of the same map
}

}  // namespace
