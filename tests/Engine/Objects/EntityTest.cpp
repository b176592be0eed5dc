/*
 * Drives entities and components through startup, frames, scene loads and destruction, and checks
 * which callbacks run and in what order. The small components below write their callbacks to one
 * shared list, which the fixture clears before each test, or destroy objects or throw from inside
 * a callback. Tests run frames by hand, then compare the list or count entries in it.
 */
#include "Engine/Core/Application.h"
#include "Engine/Objects/Entity.h"
#include "Engine/Objects/SceneManager.h"
#include "Engine/Util/Exception.h"
#include "tests/Support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Engine;

namespace {

std::vector<std::string>& Calls() {
    static std::vector<std::string> calls;
    return calls;
}

// Records every callback as "<object name>.<callback>".
class Recorder : public Component {
protected:
    void Awake() override { Calls().push_back(Entity()->Name() + ".Awake"); }
    void Start() override { Calls().push_back(Entity()->Name() + ".Start"); }
    void Update() override { Calls().push_back(Entity()->Name() + ".Update"); }
    void OnDestroy() override { Calls().push_back(Entity()->Name() + ".OnDestroy"); }
};

// Destroys a target during its Update, either at the end of the frame or at once.
class Destroyer : public Component {
public:
    Object* target = nullptr;
    bool immediate = false;

protected:
    void Update() override {
        if (!target) return;
        // Deferred destruction lets the target still run in this frame; the immediate form removes
        // it before its turn.
        immediate ? DestroyNow(target) : Destroy(target);
        // Cleared so that the next frame does not destroy the same object through a stale pointer.
        target = nullptr;
    }
};

class Thrower : public Component {
protected:
    void Update() override { throw InvalidOperationException("update failed"); }
};

// Destroys its own object from a callback, at once.
class SelfDestroyer : public Component {
public:
    // Selects the callback that destroys the object, for all instances at once: true for Awake,
    // false for OnDestroy.
    static inline bool inAwake = true;

protected:
    void Awake() override {
        if (inAwake) DestroyNow(Entity());
    }
    void OnDestroy() override {
        Calls().push_back("SelfDestroyer.OnDestroy");
        // Runs while the component is already being destroyed, so destruction is entered a second
        // time from within itself.
        if (!inAwake) DestroyNow(Entity());
    }
};

// Cannot work without a Recorder on its object; NeedsNeedy in turn needs one of these.
class NeedsRecorder : public Component {
public:
    using RequiredCompanions = Companions<Recorder>;

protected:
    void Awake() override { Calls().push_back(Entity()->Name() + ".NeedsRecorder.Awake"); }
};
// Requires a component that has a requirement of its own, so companions have to be resolved
// through two levels.
class NeedsNeedy : public Component {
public:
    using RequiredCompanions = Companions<NeedsRecorder>;
};

class EntityTest : public ::testing::Test {
protected:
    void SetUp() override {
        Application::UseManualClock();
        Calls().clear();
    }
    static int Count(const std::string& call) {
        int n = 0;
        for (const auto& c : Calls()) n += c == call;
        return n;
    }
};

TEST_F(EntityTest, SceneComponentsAllWakeBeforeAnyStarts) {
    SceneManager::RegisterSceneBuilder("Two", [](Scene) {
        Entity::Create("a")->AddComponent<Recorder>();
        Entity::Create("b")->AddComponent<Recorder>();
        EXPECT_TRUE(Calls().empty()) << "nothing wakes while the builder runs";
    });
    SceneManager::SetBuildScenes({"Two"});
    Application::RunStartup();
    EXPECT_EQ(Calls(), (std::vector<std::string>{"a.Awake", "b.Awake"}));
    Application::RunFrame();
    // The whole scene starts before its first update, a phase at a time rather than object by
    // object.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"a.Awake", "b.Awake", "a.Start", "b.Start", "a.Update", "b.Update"}));
}

TEST_F(EntityTest, AddedOutsideABuildWakesAtOnceAndStartsBeforeFirstUpdate) {
    Entity* go = Entity::Create("x");
    go->AddComponent<Recorder>();
    EXPECT_EQ(Calls(), std::vector<std::string>{"x.Awake"});
    Application::RunFrames(2);
    // Start comes once, in the first frame; two frames give two updates.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"x.Awake", "x.Start", "x.Update", "x.Update"}));
}

TEST_F(EntityTest, AddingAComponentFirstAddsTheCompanionsItRequires) {
    Entity* bare = Entity::Create("Bare");
    bare->AddComponent<NeedsRecorder>();
    // Only NeedsRecorder was added, yet Recorder wakes first, so the required component is awake
    // before the one that depends on it.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"Bare.Awake", "Bare.NeedsRecorder.Awake"}));

    Entity* equipped = Entity::Create("Equipped");
    equipped->AddComponent<Recorder>();
    equipped->AddComponent<NeedsRecorder>();
    // A companion already present is reused, not added twice.
    EXPECT_EQ(equipped->GetComponents<Recorder>().size(), 1u);

    Entity* chained = Entity::Create("Chained");
    chained->AddComponent<NeedsNeedy>();
    EXPECT_EQ(chained->GetComponents<Recorder>().size(), 1u);
    EXPECT_EQ(chained->GetComponents<NeedsRecorder>().size(), 1u);
}

TEST_F(EntityTest, InactiveObjectWakesWhenActivatedAndIsSkippedMeanwhile) {
    Entity* go = Entity::Create("x");
    go->SetActive(false);
    // Adding to an inactive object wakes nothing; Awake waits for SetActive and then runs inside
    // that call, before the next frame.
    go->AddComponent<Recorder>();
    Application::RunFrame();
    EXPECT_TRUE(Calls().empty());
    go->SetActive(true);
    EXPECT_EQ(Calls(), std::vector<std::string>{"x.Awake"});
    Application::RunFrame();
    EXPECT_EQ(Count("x.Update"), 1);
    go->GetComponent<Recorder>()->SetEnabled(false);
    Application::RunFrame();
    EXPECT_EQ(Count("x.Update"), 1);
}

TEST_F(EntityTest, DestroyDuringUpdate) {
    struct Case {
        const char* name;
        bool immediate;
        bool destroyComponentOnly;
        int victimUpdates;  // the victim's Update comes after the destroyer's in the same frame
    };
    const Case cases[] = {
        {"deferred object", false, false, 1},
        {"deferred component", false, true, 1},
        {"immediate object", true, false, 0},
        {"immediate component", true, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's setup runs once for the whole test, so each case resets the engine itself
        // and begins afresh.
        Application::ResetForTests();
        Calls().clear();
        // Created before the victim, because updates run in creation order and the destroyer has
        // to come first.
        auto* destroyer = Entity::Create("d")->AddComponent<Destroyer>();
        Entity* victim = Entity::Create("v");
        Recorder* recorder = victim->AddComponent<Recorder>();
        Application::RunFrame();  // both started
        Calls().clear();
        destroyer->immediate = c.immediate;
        // The cast gives both branches the common type Object*, as the two pointer types do not
        // convert to each other.
        destroyer->target = c.destroyComponentOnly ? static_cast<Object*>(recorder) : victim;
        Application::RunFrame();
        EXPECT_EQ(Count("v.Update"), c.victimUpdates);
        // Even the deferred form is finished by the end of the frame, and the second frame below
        // must not repeat OnDestroy.
        EXPECT_EQ(Count("v.OnDestroy"), 1);
        EXPECT_FALSE(IsAlive(recorder));
        EXPECT_EQ(IsAlive(victim), c.destroyComponentOnly);
        Application::RunFrame();
        EXPECT_EQ(Count("v.Update"), c.victimUpdates);
        EXPECT_EQ(Count("v.OnDestroy"), 1);
    }
}

TEST_F(EntityTest, CallbacksMayDestroyTheirOwnObjectAtOnce) {
    SceneManager::RegisterSceneBuilder("S", [](Scene) {
        Entity* go = Entity::Create("s");
        go->AddComponent<SelfDestroyer>();
        go->AddComponent<Recorder>();
    });
    SceneManager::SetBuildScenes({"S"});
    Application::RunStartup();  // woken together: the first Awake removes the object
    EXPECT_EQ(Entity::Find("s"), nullptr);
    // Recorder did not wake: its object was already gone when its turn came.
    EXPECT_EQ(Count("s.Awake"), 0);

    Entity* direct = Entity::Create("d");
    // The object is gone when AddComponent returns, so the check goes through a reference instead
    // of the raw pointer.
    ObjectRef<Entity> ref(direct);
    direct->AddComponent<SelfDestroyer>();
    EXPECT_FALSE(ref);

    // An OnDestroy that destroys its object again while a sibling is being destroyed alone.
    SelfDestroyer::inAwake = false;
    Entity* holder = Entity::Create("h");
    auto* victim = holder->AddComponent<SelfDestroyer>();
    holder->AddComponent<Recorder>();
    // Destroys only the component, whose OnDestroy then takes the whole holder with it; Recorder
    // must still get exactly one OnDestroy.
    DestroyNow(victim);
    EXPECT_FALSE(IsAlive(holder));
    EXPECT_EQ(Count("h.OnDestroy"), 1);
    Application::RunFrame();
}

TEST_F(EntityTest, ObjectRefForgetsDestroyedObjectEvenWhenMemoryIsReused) {
    Entity* go = Entity::Create("x");
    ObjectRef<Entity> ref(go);
    // Read before the destruction, after which go must not be used.
    std::int32_t id = go->InstanceId();
    DestroyNow(go);
    EXPECT_FALSE(ref);
    Entity* next = Entity::Create("y");
    // The new object may get the same address, but its different id keeps the old reference empty.
    EXPECT_NE(next->InstanceId(), id);
    EXPECT_EQ(ref.Get(), nullptr);
}

TEST_F(EntityTest, FindAllSeesInactiveOnlyWhenAsked) {
    Entity* active = Entity::Create("on");
    active->AddComponent<Recorder>();
    Entity* inactive = Entity::Create("off");
    inactive->AddComponent<Recorder>();
    inactive->SetActive(false);
    EXPECT_EQ(FindAll<Recorder>().size(), 1u);
    auto all = FindAll<Recorder>(true);
    ASSERT_EQ(all.size(), 2u);
    // The results come in creation order here, so the inactive object is second.
    EXPECT_EQ(all[1]->Entity(), inactive);
    EXPECT_EQ(FindFirst<Destroyer>(true), nullptr);
    EXPECT_EQ(Entity::Find("on"), active);
    EXPECT_EQ(Entity::Find("off"), nullptr);
}

TEST_F(EntityTest, SurvivesSceneLoadOnlyWhenMarked) {
    SceneManager::SetBuildScenes({"A", "B"});
    Application::RunStartup();
    Entity* kept = Entity::Create("kept");
    kept->AddComponent<Recorder>();
    kept->SetFlags(ObjectFlags::HiddenAndNeverSaved);
    KeepAcrossSceneLoads(kept);
    Entity* lost = Entity::Create("lost");
    lost->AddComponent<Recorder>();
    SceneManager::LoadScene("B");
    // By the end of this frame the requested load has taken effect.
    Application::RunFrame();
    EXPECT_TRUE(IsAlive(kept));
    EXPECT_FALSE(IsAlive(lost));
    EXPECT_EQ(Count("lost.OnDestroy"), 1);
    EXPECT_EQ(kept->Scene().Name(), "KeptAcrossSceneLoads");
    EXPECT_EQ(kept->Flags(), ObjectFlags::HiddenAndNeverSaved);
    // The scene that holds kept objects is not counted, which leaves B alone.
    EXPECT_EQ(SceneManager::SceneCount(), 1);
}

TEST_F(EntityTest, CallbackExceptionIsLoggedAndFrameGoesOn) {
    Testing::LogCapture log;
    Entity::Create("t")->AddComponent<Thrower>();
    Entity::Create("x")->AddComponent<Recorder>();
    Application::RunFrame();
    // The thrower was created first, so this update came after the exception.
    EXPECT_EQ(Count("x.Update"), 1);
    EXPECT_TRUE(log.Contains("InvalidOperationException: update failed", LogType::Exception));
}

}  // namespace
