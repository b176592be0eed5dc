/*
 * Checks the life cycle of objects and components by running the engine frame by frame and
 * comparing which callbacks ran. The recording helpers append to one shared list, which the
 * fixture empties before each test so that entries do not carry over. A test creates objects,
 * advances with RunFrame or RunFrames, then compares the exact order of entries or counts one of
 * them. Further helpers destroy objects or throw from inside callbacks, which exercises the engine
 * while it is still in the middle of a pass.
 */
#include "Engine/Core/Application.h"
#include "Engine/Objects/GameObject.h"
#include "Engine/Objects/SceneManager.h"
#include "Engine/Util/Exception.h"
#include "tests/Support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Engine;

namespace {

// Returned by reference, so recorders, fixture and tests all work on the same list.
std::vector<std::string>& Calls() {
    static std::vector<std::string> calls;
    return calls;
}

// Records every callback as "<object name>.<callback>".
class Recorder : public Component {
protected:
    void Awake() override { Calls().push_back(GameObject()->Name() + ".Awake"); }
    void Start() override { Calls().push_back(GameObject()->Name() + ".Start"); }
    void Update() override { Calls().push_back(GameObject()->Name() + ".Update"); }
    // The owner's name is read here, so the object must still be reachable while its components
    // receive OnDestroy.
    void OnDestroy() override { Calls().push_back(GameObject()->Name() + ".OnDestroy"); }
};

// Destroys a target during its Update, either at the end of the frame or at once.
class Destroyer : public Component {
public:
    // Typed as the common base so that one helper can aim at a whole object or at a single
    // component; null means there is nothing to do.
    Object* target = nullptr;
    bool immediate = false;

protected:
    void Update() override {
        if (!target) return;
        immediate ? DestroyImmediate(target) : Destroy(target);
        // Cleared after one use, because a later frame would otherwise pass a pointer to an
        // already destroyed target.
        target = nullptr;
    }
};

// Lets an exception leave Update, so that whatever runs the callback has to deal with it.
class Thrower : public Component {
protected:
    void Update() override { throw InvalidOperationException("update failed"); }
};

// Destroys its own object from a callback, at once.
class SelfDestroyer : public Component {
public:
    // Picks the callback that destroys: Awake when true, OnDestroy when false. It is static
    // because AddComponent may run Awake before it returns, too early for a test to set an
    // instance field.
    static inline bool inAwake = true;

protected:
    void Awake() override {
        if (inAwake) DestroyImmediate(GameObject());
    }
    void OnDestroy() override {
        // Recorded before the destroy call, since that call enters the destruction of the same
        // object again.
        Calls().push_back("SelfDestroyer.OnDestroy");
        if (!inAwake) DestroyImmediate(GameObject());
    }
};

class GameObjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        Application::UseManualClock();
        Calls().clear();
    }
    // Adds each comparison as 0 or 1, so only entries equal to the whole string count.
    static int Count(const std::string& call) {
        int n = 0;
        for (const auto& c : Calls()) n += c == call;
        return n;
    }
};

TEST_F(GameObjectTest, SceneComponentsAllWakeBeforeAnyStarts) {
    SceneManager::RegisterSceneBuilder("Two", [](Scene) {
        GameObject::Create("a")->AddComponent<Recorder>();
        GameObject::Create("b")->AddComponent<Recorder>();
        // Runs during RunStartup, after both components were added, so an Awake fired by
        // AddComponent would already show in the list.
        EXPECT_TRUE(Calls().empty()) << "nothing wakes while the builder runs";
    });
    SceneManager::SetBuildScenes({"Two"});
    Application::RunStartup();
    EXPECT_EQ(Calls(), (std::vector<std::string>{"a.Awake", "b.Awake"}));
    Application::RunFrame();
    EXPECT_EQ(Calls(), (std::vector<std::string>{"a.Awake", "b.Awake", "a.Start", "b.Start", "a.Update", "b.Update"}));
}

TEST_F(GameObjectTest, AddedOutsideABuildWakesAtOnceAndStartsBeforeFirstUpdate) {
    GameObject* go = GameObject::Create("x");
    go->AddComponent<Recorder>();
    // No frame has run yet: outside a builder, AddComponent itself triggers Awake.
    EXPECT_EQ(Calls(), std::vector<std::string>{"x.Awake"});
    Application::RunFrames(2);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"x.Awake", "x.Start", "x.Update", "x.Update"}));
}

TEST_F(GameObjectTest, InactiveObjectWakesWhenActivatedAndIsSkippedMeanwhile) {
    GameObject* go = GameObject::Create("x");
    // Deactivated before the component is added; otherwise AddComponent would wake it at once.
    go->SetActive(false);
    go->AddComponent<Recorder>();
    Application::RunFrame();
    EXPECT_TRUE(Calls().empty());
    go->SetActive(true);
    // SetActive(true) runs the pending Awake itself, without waiting for a frame.
    EXPECT_EQ(Calls(), std::vector<std::string>{"x.Awake"});
    Application::RunFrame();
    EXPECT_EQ(Count("x.Update"), 1);
    // Here the object stays active and only the component is switched off, which must also stop
    // Update.
    go->GetComponent<Recorder>()->SetEnabled(false);
    Application::RunFrame();
    EXPECT_EQ(Count("x.Update"), 1);
}

TEST_F(GameObjectTest, DestroyDuringUpdate) {
    struct Case {
        const char* name;
        bool immediate;
        // Doubles as the expected survival of the victim object, which outlives the loss of a
        // single component.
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
        // One fixture serves the whole table, so the objects and entries of the previous row have
        // to be cleared by hand.
        Application::ResetForTests();
        Calls().clear();
        auto* destroyer = GameObject::Create("d")->AddComponent<Destroyer>();
        GameObject* victim = GameObject::Create("v");
        Recorder* recorder = victim->AddComponent<Recorder>();
        // The target is still null in this frame, so the destroyer does nothing. Clearing the list
        // afterwards leaves only calls from the destruction frame onwards to be counted.
        Application::RunFrame();  // both started
        Calls().clear();
        destroyer->immediate = c.immediate;
        // The cast gives both branches a common type, as a component pointer and an object pointer
        // do not convert to each other.
        destroyer->target = c.destroyComponentOnly ? static_cast<Object*>(recorder) : victim;
        Application::RunFrame();
        EXPECT_EQ(Count("v.Update"), c.victimUpdates);
        EXPECT_EQ(Count("v.OnDestroy"), 1);
        EXPECT_FALSE(IsAlive(recorder));
        EXPECT_EQ(IsAlive(victim), c.destroyComponentOnly);
        // A further frame must add neither an Update nor a second OnDestroy.
        Application::RunFrame();
        EXPECT_EQ(Count("v.Update"), c.victimUpdates);
        EXPECT_EQ(Count("v.OnDestroy"), 1);
    }
}

TEST_F(GameObjectTest, CallbacksMayDestroyTheirOwnObjectAtOnce) {
    SceneManager::RegisterSceneBuilder("S", [](Scene) {
        GameObject* go = GameObject::Create("s");
        go->AddComponent<SelfDestroyer>();
        go->AddComponent<Recorder>();
    });
    SceneManager::SetBuildScenes({"S"});
    Application::RunStartup();  // woken together: the first Awake removes the object
    EXPECT_EQ(GameObject::Find("s"), nullptr);
    // The recorder was added second, so its object is gone before its own Awake is due.
    EXPECT_EQ(Count("s.Awake"), 0);

    GameObject* direct = GameObject::Create("d");
    // Taken before AddComponent, which destroys the object before returning; from then on the raw
    // pointer must not be followed.
    ObjectRef<GameObject> ref(direct);
    direct->AddComponent<SelfDestroyer>();
    EXPECT_FALSE(ref);

    // An OnDestroy that destroys its object again while a sibling is being destroyed alone.
    SelfDestroyer::inAwake = false;
    GameObject* holder = GameObject::Create("h");
    auto* victim = holder->AddComponent<SelfDestroyer>();
    holder->AddComponent<Recorder>();
    // Destroying this one component runs its OnDestroy, which destroys the holder and with it the
    // recorder. The recorder must still hear of it exactly once.
    DestroyImmediate(victim);
    EXPECT_FALSE(IsAlive(holder));
    EXPECT_EQ(Count("h.OnDestroy"), 1);
    Application::RunFrame();
}

TEST_F(GameObjectTest, ObjectRefForgetsDestroyedObjectEvenWhenMemoryIsReused) {
    GameObject* go = GameObject::Create("x");
    ObjectRef<GameObject> ref(go);
    // Copied now, because the object cannot be read after it is destroyed.
    std::int32_t id = go->InstanceId();
    DestroyImmediate(go);
    EXPECT_FALSE(ref);
    // The allocator may or may not hand out the same address again; the id and the reference have
    // to tell the two objects apart in both cases.
    GameObject* next = GameObject::Create("y");
    EXPECT_NE(next->InstanceId(), id);
    EXPECT_EQ(ref.Get(), nullptr);
}

TEST_F(GameObjectTest, FindObjectsOfTypeSeesInactiveOnlyWhenAsked) {
    GameObject* active = GameObject::Create("on");
    active->AddComponent<Recorder>();
    GameObject* inactive = GameObject::Create("off");
    inactive->AddComponent<Recorder>();
    inactive->SetActive(false);
    EXPECT_EQ(FindObjectsOfType<Recorder>().size(), 1u);
    auto all = FindObjectsOfType<Recorder>(true);
    ASSERT_EQ(all.size(), 2u);
    // Results follow creation order here, so the second object is at index 1.
    EXPECT_EQ(all[1]->GameObject(), inactive);
    EXPECT_EQ(FindObjectOfType<Destroyer>(true), nullptr);
    EXPECT_EQ(GameObject::Find("on"), active);
    EXPECT_EQ(GameObject::Find("off"), nullptr);
}

TEST_F(GameObjectTest, SurvivesSceneLoadOnlyWhenMarked) {
    SceneManager::SetBuildScenes({"A", "B"});
    Application::RunStartup();
    GameObject* kept = GameObject::Create("kept");
    kept->AddComponent<Recorder>();
    // Set before the object is marked, to show that DontDestroyOnLoad leaves the flags as they
    // were.
    kept->SetHideFlags(HideFlags::HideAndDontSave);
    DontDestroyOnLoad(kept);
    GameObject* lost = GameObject::Create("lost");
    lost->AddComponent<Recorder>();
    SceneManager::LoadScene("B");
    Application::RunFrame();
    EXPECT_TRUE(IsAlive(kept));
    EXPECT_FALSE(IsAlive(lost));
    EXPECT_EQ(Count("lost.OnDestroy"), 1);
    EXPECT_EQ(kept->Scene().Name(), "DontDestroyOnLoad");
    EXPECT_EQ(kept->HideFlags(), HideFlags::HideAndDontSave);
    // Only B is counted; the scene that holds the kept object is not.
    EXPECT_EQ(SceneManager::SceneCount(), 1);
}

TEST_F(GameObjectTest, CallbackExceptionIsLoggedAndFrameGoesOn) {
    Testing::LogCapture log;
    GameObject::Create("t")->AddComponent<Thrower>();
    // Created after the thrower, so its Update shows that the frame continued past the exception.
    GameObject::Create("x")->AddComponent<Recorder>();
    Application::RunFrame();
    EXPECT_EQ(Count("x.Update"), 1);
    EXPECT_TRUE(log.Contains("InvalidOperationException: update failed", LogType::Exception));
}

}  // namespace
