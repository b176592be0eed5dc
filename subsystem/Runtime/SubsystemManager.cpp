/*
 * Creates, ticks, shuts down and looks up subsystems, all against one process-wide state object
 * that ManagerState() hands out. A start-up run scans for types, builds the engine and
 * game-instance instances into the registry, then gives the loaded scenes their own world lists,
 * which live apart from the registry. Instances that override Tick also enter a tick list, which
 * the per-frame pass walks by index. Creation runs inside a CreationScope and is followed by
 * FinishDeferredQuit, so a quit raised meanwhile is carried out afterwards. The iterators at the
 * end hold positions, not copies, and read the live state at every step.
 */
#include "subsystem/Runtime/SubsystemManager.h"

#include "Engine/Code/Reflection.h"
#include "Engine/Log/Log.h"
#include "Engine/Objects/SceneManager.h"
#include "Engine/Util/Exception.h"
#include "subsystem/Runtime/Internal/SubsystemAccess.h"
#include "subsystem/Runtime/Internal/SubsystemDiscovery.h"
#include "subsystem/Runtime/Internal/SubsystemManagerState.h"

#include <algorithm>
#include <exception>

// The trace is compiled in only when SUBSYSTEM_LOG is defined.
#ifdef SUBSYSTEM_LOG
#define SUBSYSTEM_TRACE(message) Log(message)
#else
// The argument disappears unevaluated here, so a trace message must not contain side effects the
// code relies on.
#define SUBSYSTEM_TRACE(message) ((void)0)
#endif

namespace RuRoviVevuzivad::Subsystem {

using Internal::DiscoveredSubsystem;
using Internal::ManagerState;
using Internal::SubsystemAccess;
using Internal::SubsystemManagerState;
using Internal::TickableEntry;
using Internal::WorldList;

namespace Internal {

// The first call builds the state and records the name of the assembly that declares ISubsystem,
// which ScanSubsystemTypes later hands to discovery. Later calls return the same object.
SubsystemManagerState& ManagerState() {
    // Never destroyed: subsystems must not be torn down by static destruction at exit, after the
    // engine they talk to is gone; Shutdown is the end of their life.
    static SubsystemManagerState* state = [] {
        auto* s = new SubsystemManagerState();
        s->_subsystemAssemblyName = Engine::Reflection::TypeOf<ISubsystem>()->GetAssembly().Name();
        return s;
    }();
    return *state;
}

// Linear search by scene. The result points into the world registry, so a change to that registry
// can invalidate it; a caller that runs subsystem code while using the list must copy it first, as
// OnSceneUnloaded does.
const WorldList* SubsystemManagerState::FindWorldList(Engine::Scene scene) const {
    for (const auto& [owner, list] : _worldSubsystems)
        if (owner == scene) return &list;
    return nullptr;
}

}  // namespace Internal

namespace {

// Example: in "A::Outer::Box<B::C>" the start moves to 3 and then to 10, the "::" inside the angle
// brackets is passed over at depth 1, and the result is "Box<B::C>". A name without "::" comes
// back whole.
std::string TailName(const std::string& name) {
    // Drop namespaces and enclosing classes, but not the "::" inside template arguments.
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '<') ++depth;
        else if (name[i] == '>') --depth;
        else if (depth == 0 && name[i] == ':' && i + 1 < name.size() && name[i + 1] == ':') start = i + 2;
    }
    return name.substr(start);
}

// Prefers the name in the reflection record; a type without a record falls back to the last part
// of its display name.
std::string SimpleName(std::type_index type) {
    if (const Engine::Type* record = Engine::Reflection::FindType(type)) return record->Name();
    return TailName(Engine::Reflection::DisplayName(type));
}

// typeid on a reference to a polymorphic object yields its dynamic type, so logs name the concrete
// class and not ISubsystem.
std::string SimpleNameOf(const ISubsystem& subsystem) { return SimpleName(typeid(subsystem)); }

// The error's message alone.
std::string MessageOf(std::exception_ptr error) {
    // An exception_ptr cannot be inspected directly, so it is rethrown here and sorted by type.
    // Something thrown that is not a std::exception carries no text to read, hence the fixed
    // wording.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown exception";
    }
}

// The error's full text: its kind and its message (there is no stack trace to add).
std::string FullTextOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return Engine::ExceptionTypeName(e) + ": " + e.what();
    } catch (...) {
        return "Unknown exception";
    }
}

// Returns a copy, so subsystem code that runs while a caller loops over it cannot disturb the
// loop. The sort is stable: priorities 5, 0, 5 become 0, 5, 5, with the two fives still in
// discovery order.
std::vector<DiscoveredSubsystem> TypesByAscendingPriority(SubsystemLifetime lifetime) {
    std::vector<DiscoveredSubsystem> types;
    for (const DiscoveredSubsystem& entry : ManagerState()._subsystemTypes)
        if (entry.lifetime == lifetime) types.push_back(entry);
    std::stable_sort(types.begin(), types.end(),
                     [](const auto& a, const auto& b) { return a.priority < b.priority; });
    return types;
}

// Looks the priority up by exact type. A type that discovery did not record counts as 0 and sorts
// among the others with that value.
std::int32_t RecordedPriority(std::type_index type) {
    for (const DiscoveredSubsystem& entry : ManagerState()._subsystemTypes)
        if (entry.type->TypeId() == type) return entry.priority;
    return 0;
}

// The flag belongs to BaseSubsystem; an implementation of ISubsystem that does not derive from it
// is left untouched.
void MarkInitialized(ISubsystem& subsystem) {
    if (auto* base = dynamic_cast<BaseSubsystem*>(&subsystem)) SubsystemAccess::SetInitialized(*base, true);
}

// Marks the manager as creating subsystems for the scope's life. A quit requested from an
// Initialize outside a frame reaches the manager at once; it is held until creation has ended, so
// no subsystem is shut down while its own Initialize still runs and none is created after the quit.
class CreationScope {
public:
    CreationScope() : _outermost(!ManagerState()._isCreating) { ManagerState()._isCreating = true; }
    ~CreationScope() {
        // Scopes can nest, for instance when an Initialize loads a scene and OnSceneLoaded opens a
        // second one. Only the scope that found the flag clear resets it, so the inner one cannot
        // end the hold while outer creation still runs.
        if (_outermost) ManagerState()._isCreating = false;
    }
    CreationScope(const CreationScope&) = delete;
    CreationScope& operator=(const CreationScope&) = delete;

private:
    bool _outermost;
};

// Drops the scene and quit subscriptions that a start-up made.
void UnsubscribeFromEngine(SubsystemManagerState& state) {
    Engine::SceneManager::SceneLoaded().Unsubscribe(state.sceneLoadedToken);
    Engine::SceneManager::SceneUnloaded().Unsubscribe(state.sceneUnloadedToken);
    Engine::Application::Quitting().Unsubscribe(state.quittingToken);
    // Zeroed so that a later call does not present the old tokens again.
    state.sceneLoadedToken = state.sceneUnloadedToken = state.quittingToken = 0;
}

}  // namespace

// --- start-up -------------------------------------------------------------------------------

ENGINE_STARTUP_HOOK(SubsystemManager, InitializeRuntimeSubsystems, StartupStage::BeforeFirstScene);

void SubsystemManager::InitializeRuntimeSubsystems() {
    SubsystemManagerState& state = ManagerState();
    // A run that was not ended by a quit left instances behind. They are shut down before new ones
    // are made; engine subsystems stay registered through the reset.
    if (state._isInitialized || !state._worldSubsystems.empty()) ResetRuntimeState();

    state._isInitialized = true;
    state._isQuitting = false;

    if (!state._engineSubsystemsInitialized) ScanSubsystemTypes();

    // Attached before the first subsystem exists: a quit requested by any Initialize from here on
    // must still shut down everything created so far.
    state.quittingToken = Engine::Application::Quitting().Subscribe(&SubsystemManager::HandleApplicationQuitting);
    // The handler is called by hand because the notification may already have gone out before the
    // subscription above. Nothing is being created yet, so it shuts down at once and also drops
    // that subscription.
    if (Engine::Application::IsQuitting()) {
        // Quit earlier in this start-up, before this hook: create nothing that no one would shut down.
        HandleApplicationQuitting();
        return;
    }

    {
        // The braces matter: the scope has to close before FinishDeferredQuit below, which does
        // nothing while creation is still marked.
        CreationScope creating;
        if (!state._engineSubsystemsInitialized) {
            InitializeSubsystems(SubsystemLifetime::Engine);
            state._engineSubsystemsInitialized = true;
        }
        // The quit flag is tested again between the stages because any Initialize may have raised
        // it.
        if (!state._isQuitting) InitializeSubsystems(SubsystemLifetime::GameInstance);

        if (!state._isQuitting) {
            state.sceneLoadedToken = Engine::SceneManager::SceneLoaded().Subscribe(
                [](Engine::Scene scene, Engine::SceneLoadMode) { OnSceneLoaded(scene); });
            state.sceneUnloadedToken = Engine::SceneManager::SceneUnloaded().Subscribe(&SubsystemManager::OnSceneUnloaded);
        }
        // Scenes loaded before the subscription above sent it no notification, so they are picked
        // up here. A scene that an Initialize loads meanwhile is handled by OnSceneLoaded, and the
        // FindWorldList test keeps it from being built twice.
        for (int i = 0, count = Engine::SceneManager::SceneCount(); i < count && !state._isQuitting; ++i) {
            const Engine::Scene scene = Engine::SceneManager::GetSceneAt(i);
            if (scene.IsLoaded() && !state.FindWorldList(scene)) CreateWorldSubsystemsForScene(scene);
        }
    }
    FinishDeferredQuit();
    SUBSYSTEM_TRACE("Runtime subsystems initialized: " + std::to_string(state._subsystems.size()) + " registered");
}

void SubsystemManager::ScanSubsystemTypes() {
    SubsystemManagerState& state = ManagerState();
    if (state._typesScanned) return;
    // Set before the work: a discovery that fails is not repeated in this process.
    state._typesScanned = true;
    std::vector<DiscoveredSubsystem> discovered =
        Internal::SubsystemDiscovery::Scan(Engine::Reflection::GetAssemblies(), state._subsystemAssemblyName);
    for (const DiscoveredSubsystem& entry : discovered) {
        // Types are matched by their reflection record. The first entry for a type wins and keeps
        // its priority; the order of appending later decides ties between equal priorities.
        const bool known = std::any_of(state._subsystemTypes.begin(), state._subsystemTypes.end(),
                                       [&](const auto& e) { return e.type == entry.type; });
        if (!known) state._subsystemTypes.push_back(entry);
    }
    SUBSYSTEM_TRACE("Discovered " + std::to_string(state._subsystemTypes.size()) + " subsystem types");
}

// Takes the shorter-lived subsystems down first: world lists, then game-instance ones. Engine
// subsystems are neither shut down nor removed, which is what lets them survive a second start-up.
void SubsystemManager::ResetRuntimeState() {
    SubsystemManagerState& state = ManagerState();
    const auto worlds = state._worldSubsystems;  // a snapshot: shutdowns may touch the registry
    for (const auto& [scene, list] : worlds) {
        for (const auto& subsystem : list) {
            try {
                subsystem->Shutdown();
                RemoveTickable(subsystem.get());
            } catch (...) {
                Engine::Log::Error("[SubsystemManager] Error during World subsystem shutdown: " +
                                   FullTextOf(std::current_exception()));
            }
        }
    }
    state._worldSubsystems.clear();

    ShutdownSubsystems(SubsystemLifetime::GameInstance);
    // ShutdownSubsystems leaves its entries in the registry. Without this removal the next
    // InitializeSubsystems would find the types already present and skip them with a warning.
    state._subsystems.RemoveIf([](const SubsystemRegistry::Entry& entry) {
        const SubsystemLifetime lifetime = entry.subsystem->GetLifetime();
        return lifetime == SubsystemLifetime::GameInstance || lifetime == SubsystemLifetime::World;
    });

    UnsubscribeFromEngine(state);

    state._isInitialized = false;
    state._isQuitting = false;
    SUBSYSTEM_TRACE("Runtime state reset");
}

// --- creation ---------------------------------------------------------------------------------

void SubsystemManager::InitializeSubsystems(SubsystemLifetime lifetime) {
    // One type's failure is logged and does not stop the rest; a quit raised by an Initialize
    // stops the loop before the next type.
    SubsystemManagerState& state = ManagerState();
    for (const DiscoveredSubsystem& entry : TypesByAscendingPriority(lifetime)) {
        if (state._isQuitting) break;
        const Engine::Type& type = *entry.type;
        if (state._subsystems.Contains(type.TypeId())) {
            Engine::Log::Warning("[SubsystemManager] Subsystem " + type.Name() + " already exists, skipping");
            continue;
        }
        try {
            std::shared_ptr<ISubsystem> instance = type.CreateInstanceAs<ISubsystem>();
            if (!instance) {
                Engine::Log::Error("[SubsystemManager] Failed to create instance of " + type.Name());
                continue;
            }
            // The subsystem can decline to exist. That is not an error: nothing is registered or
            // logged.
            if (!instance->ShouldCreateSubsystem()) continue;
            // Registered before Initialize, so lookups made from inside Initialize already find
            // it. If Initialize throws, the entry stays registered and is still shut down later,
            // but it is neither marked initialized nor ticked.
            state._subsystems.Add(type, instance);
            instance->Initialize();
            MarkInitialized(*instance);
            // Joins the tick list only after Initialize has returned, so no tick reaches it
            // through that list earlier.
            if (IsTickable(type)) AddTickable(instance);
            SUBSYSTEM_TRACE("Created " + type.Name());
        } catch (...) {
            Engine::Log::Error("[SubsystemManager] Failed to create/initialize " + type.Name() + ": " +
                               MessageOf(std::current_exception()));
        }
    }
}

// Builds one scene's set in ascending priority into a local list instead of the shared registry,
// so several scenes can each hold an instance of the same type.
void SubsystemManager::CreateWorldSubsystemsForScene(Engine::Scene scene) {
    const std::vector<DiscoveredSubsystem> types = TypesByAscendingPriority(SubsystemLifetime::World);
    if (types.empty()) return;

    WorldList list;
    for (const DiscoveredSubsystem& entry : types) {
        if (ManagerState()._isQuitting) break;
        const Engine::Type& type = *entry.type;
        try {
            std::shared_ptr<ISubsystem> instance = type.CreateInstanceAs<ISubsystem>();
            if (!instance) {
                Engine::Log::Error("[SubsystemManager] Failed to create World instance of " + type.Name());
                continue;
            }
            if (!instance->ShouldCreateSubsystem()) continue;
            instance->Initialize();
            MarkInitialized(*instance);
            if (IsTickable(type)) AddTickable(instance);
            // Unlike the registry path, an instance is listed only once Initialize has returned;
            // one that throws is logged and left out.
            list.push_back(std::move(instance));
        } catch (...) {
            Engine::Log::Error("[SubsystemManager] Failed to create World subsystem " + type.Name() + " for scene " +
                               scene.Name() + ": " + MessageOf(std::current_exception()));
        }
    }
    // If every type declined or failed, the scene gets no entry at all, and FindWorldList keeps
    // answering null for it.
    if (list.empty()) return;

    // Registered only now, so no lookup finds a half-built scene. After a quit from one of these
    // Initialize calls the list is still registered: the held quit shuts it down.
    auto& worlds = ManagerState()._worldSubsystems;
    // Looked up again here because the Initialize calls above may have changed the world registry.
    auto existing = std::find_if(worlds.begin(), worlds.end(), [&](const auto& w) { return w.first == scene; });
    if (existing != worlds.end())
        existing->second = std::move(list);
    else
        worlds.emplace_back(scene, std::move(list));
}

// --- scene and quit notifications --------------------------------------------------------------

void SubsystemManager::OnSceneLoaded(Engine::Scene scene) {
    const SubsystemManagerState& state = ManagerState();
    if (state._isQuitting) return;
    // A scene that already has its world subsystems keeps them: a second set would replace the
    // first in the world registry and leave it running without a shutdown.
    if (state.FindWorldList(scene)) return;
    {
        // Closed before FinishDeferredQuit, as in start-up. When this runs inside another
        // creation, the outer scope keeps the flag set and the outer caller finishes the quit.
        CreationScope creating;
        CreateWorldSubsystemsForScene(scene);
    }
    FinishDeferredQuit();
}

void SubsystemManager::OnSceneUnloaded(Engine::Scene scene) {
    SubsystemManagerState& state = ManagerState();
    // During a quit ShutdownForQuit walks every world list itself, so an unload that arrives then
    // must not shut the same subsystems down a second time.
    if (state._isQuitting) return;
    const WorldList* found = state.FindWorldList(scene);
    if (!found) return;
    const WorldList list = *found;  // shutdowns may change the world registry
    for (const auto& subsystem : list) {
        try {
            subsystem->Shutdown();
            RemoveTickable(subsystem.get());
        } catch (...) {
            Engine::Log::Error("[SubsystemManager] Failed to shutdown World subsystem " + SimpleNameOf(*subsystem) +
                               ": " + MessageOf(std::current_exception()));
        }
    }
    // Erased after the shutdowns, so a subsystem can still look up its scene's siblings from its
    // own Shutdown.
    std::erase_if(state._worldSubsystems, [&](const auto& w) { return w.first == scene; });
}

// Shuts down the registered instances of one lifetime but leaves their entries for the caller to
// remove. Collecting shared pointers first keeps the instances alive and the walk steady if a
// Shutdown touches the registry.
void SubsystemManager::ShutdownSubsystems(SubsystemLifetime lifetime) {
    std::vector<std::shared_ptr<ISubsystem>> instances;
    for (const auto& entry : ManagerState()._subsystems)
        if (entry.subsystem->GetLifetime() == lifetime) instances.push_back(entry.subsystem);
    // Highest priority first, the reverse of creation: priorities 0, 5, 10 are created in that
    // order and shut down as 10, 5, 0. Equal priorities keep their registry order.
    std::stable_sort(instances.begin(), instances.end(), [](const auto& a, const auto& b) {
        return RecordedPriority(typeid(*a)) > RecordedPriority(typeid(*b));
    });
    for (const auto& subsystem : instances) {
        try {
            subsystem->Shutdown();
            RemoveTickable(subsystem.get());
        } catch (...) {
            Engine::Log::Error("[SubsystemManager] Failed to shutdown " + SimpleNameOf(*subsystem) + ": " +
                               MessageOf(std::current_exception()));
        }
    }
}

// Runs its work once per start-up: a repeated notification returns at the flag.
void SubsystemManager::HandleApplicationQuitting() {
    SubsystemManagerState& state = ManagerState();
    if (state._isQuitting) return;
    // Set before anything else, so creation loops, ticks and scene handlers stop even when the
    // shutdown itself is held back.
    state._isQuitting = true;
    if (state._isCreating) {
        state._quitDeferred = true;
        return;
    }
    ShutdownForQuit();
}

// Must be called after each CreationScope ends. It does nothing when no quit is held or when an
// outer creation is still running.
void SubsystemManager::FinishDeferredQuit() {
    SubsystemManagerState& state = ManagerState();
    if (state._isCreating || !state._quitDeferred) return;
    state._quitDeferred = false;
    ShutdownForQuit();
}

// Goes from the shortest lifetime to the longest, so engine subsystems are still running while
// world and game-instance ones shut down.
void SubsystemManager::ShutdownForQuit() {
    SubsystemManagerState& state = ManagerState();
    const auto worlds = state._worldSubsystems;
    for (const auto& [scene, list] : worlds) {
        for (const auto& subsystem : list) {
            try {
                // No RemoveTickable here: the whole tick list is cleared further down.
                subsystem->Shutdown();
            } catch (...) {
                Engine::Log::Error("[SubsystemManager] Error during World subsystem shutdown: " +
                                   MessageOf(std::current_exception()));
            }
        }
    }
    state._worldSubsystems.clear();

    ShutdownSubsystems(SubsystemLifetime::GameInstance);
    ShutdownSubsystems(SubsystemLifetime::Engine);

    // Cleared after all shutdowns, so a Shutdown can still find other registered subsystems.
    state._subsystems.Clear();
    state._tickableSubsystems.clear();

    UnsubscribeFromEngine(state);

    // The quitting flag stays set, which keeps ticks and scene notifications inert until another
    // start-up run resets it.
    state._isInitialized = false;
    SUBSYSTEM_TRACE("Shut down on quit");
}

// --- ticking ------------------------------------------------------------------------------------

void SubsystemManager::TickNonEditorSubsystems(float deltaTime) {
    // New entries go to the end of the list, so a subsystem added during a tick gets its first
    // tick in the same pass. After a quit the list is empty and the size test ends the loop.
    SubsystemManagerState& state = ManagerState();
    if (state._isQuitting) return;
    auto& list = state._tickableSubsystems;
    // By index, rereading the size: a tick may add or remove entries.
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].Lifetime == SubsystemLifetime::Editor) continue;
        // Held for the call: a tick that ends in a quit empties the lists under its own feet.
        const std::shared_ptr<ISubsystem> subsystem = list[i].Subsystem;
        // Caught per subsystem, so one failing tick does not cost the others theirs. The failing
        // one stays in the list and is tried again next frame.
        try {
            subsystem->Tick(deltaTime);
        } catch (...) {
            Engine::Log::Error("[SubsystemManager] Tick error in " + SimpleNameOf(*subsystem) + ": " +
                               FullTextOf(std::current_exception()));
        }
    }
}

// Ignores an instance that is already listed; a second entry would tick it twice per frame.
void SubsystemManager::AddTickable(const std::shared_ptr<ISubsystem>& subsystem) {
    auto& list = ManagerState()._tickableSubsystems;
    for (const TickableEntry& entry : list)
        if (entry.Subsystem == subsystem) return;
    // The base pointer is null for a subsystem that does not derive from BaseSubsystem. Lifetime
    // and profiler marker are stored once here, which spares the tick pass from asking for the
    // lifetime or building the marker name every frame.
    list.push_back(TickableEntry{subsystem, dynamic_cast<BaseSubsystem*>(subsystem.get()), subsystem->GetLifetime(),
                                 Engine::ProfilerMarker("Subsystem." + SimpleNameOf(*subsystem) + ".Tick")});
}

// Walks from the back, so an erase moves only entries that were already checked.
void SubsystemManager::RemoveTickable(const ISubsystem* subsystem) {
    auto& list = ManagerState()._tickableSubsystems;
    for (std::size_t i = list.size(); i-- > 0;)
        if (list[i].Subsystem.get() == subsystem) list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
}

// Asks which class declares the Tick the type ends up with. If that is BaseSubsystem itself,
// nothing was overridden and a tick entry would be wasted; no declaring class also means no
// ticking.
bool SubsystemManager::IsTickable(const Engine::Type& type) {
    const auto declarer = type.TickDeclaringType();
    return declarer && *declarer != std::type_index(typeid(BaseSubsystem));
}

void SubsystemManager::Log(const std::string& message) { Engine::Log::Info(message); }

// --- lookups ------------------------------------------------------------------------------------

ISubsystem* SubsystemManager::FindRegistered(std::type_index type) { return ManagerState()._subsystems.Find(type); }

// The output is written even when the answer is false, so callers must go by the return value.
bool SubsystemManager::TryGetActiveScene(Engine::Scene& scene) {
    scene = Engine::SceneManager::GetActiveScene();
    return scene.IsValid() && scene.IsLoaded();
}

// The match is a plain function pointer, which lets the header's templates pass a captureless cast
// test without seeing the manager's state. The list is in creation order, so among several matches
// the one with the lowest priority value wins.
bool SubsystemManager::TryFindWorldSubsystemInScene(Engine::Scene scene, WorldMatch match, ISubsystem*& subsystem) {
    subsystem = nullptr;
    if (!scene.IsValid()) return false;
    const WorldList* list = ManagerState().FindWorldList(scene);
    if (!list) return false;
    for (const auto& candidate : *list) {
        if (match(candidate.get())) {
            subsystem = candidate.get();
            return true;
        }
    }
    return false;
}

// Asking Get for a world type is a mistake in the call, so it is logged as an error that points to
// GetWorldSubsystem. Any other type may simply be absent, which is a warning.
void SubsystemManager::ReportMissing(std::type_index type, bool isWorldType) {
    const std::string name = SimpleName(type);
    if (isWorldType)
        Engine::Log::Error("[SubsystemManager] " + name + " 是 World 子系统（场景作用域），请使用 GetWorldSubsystem<" + name +
                           ">() 获取。");
    else
        Engine::Log::Warning("[SubsystemManager] Subsystem of type " + name + " not found.");
}

void SubsystemManager::ReportNoActiveScene(std::type_index type) {
    Engine::Log::Error("[SubsystemManager] 无法获取当前有效场景，GetWorldSubsystem<" + SimpleName(type) +
                       ">() 失败。请改用显式传入 Scene 的重载。");
}

void SubsystemManager::ReportMissingInScene(std::type_index type, Engine::Scene scene) {
    Engine::Log::Warning("[SubsystemManager] World subsystem " + SimpleName(type) + " not found in scene '" +
                         scene.Name() + "'.");
}

const SubsystemRegistry& SubsystemManager::GetAllSubsystems() { return ManagerState()._subsystems; }

// Collects nothing: the registry is read as the caller iterates.
SubsystemSequence SubsystemManager::GetSubsystemsByLifetime(SubsystemLifetime lifetime) {
    return SubsystemSequence(lifetime);
}

WorldSubsystemSequence SubsystemManager::EnumerateWorldSubsystems() { return {}; }

// --- lazy sequences -----------------------------------------------------------------------------

WorldSubsystemSequence::Iterator::Iterator(bool start) : _done(!start) {
    if (start) Settle();
}

// Moves to the next readable position, or marks the walk done. It skips invalid scenes and used-up
// lists: with valid scenes holding 2, 0 and 1 items it stops at (0,0), (0,1) and (2,0), then ends.
void WorldSubsystemSequence::Iterator::Settle() {
    const auto& worlds = ManagerState()._worldSubsystems;
    while (_scene < worlds.size()) {
        if (worlds[_scene].first.IsValid() && _item < worlds[_scene].second.size()) return;
        ++_scene;
        _item = 0;
    }
    _done = true;
}

// Indexes the live registry without a check, so it may be used only while the walk is not done and
// the world lists have not shrunk since the last step.
WorldSubsystemEntry WorldSubsystemSequence::Iterator::operator*() const {
    const auto& world = ManagerState()._worldSubsystems[_scene];
    return {world.first, world.second[_item].get()};
}

void WorldSubsystemSequence::Iterator::Reset() { throw Engine::NotSupportedException("A walk over the world subsystems cannot be rewound; start a new one."); }

WorldSubsystemSequence::Iterator& WorldSubsystemSequence::Iterator::operator++() {
    ++_item;
    Settle();
    return *this;
}

SubsystemSequence::Iterator::Iterator(SubsystemLifetime lifetime) : _lifetime(lifetime), _done(false) {
    // The registry holds no world subsystems, so this lifetime is served by a nested walk over the
    // scene lists, and _done mirrors the end of that walk.
    if (lifetime == SubsystemLifetime::World) {
        _world = WorldSubsystemSequence().begin();
        _done = _world == std::default_sentinel;
        return;
    }
    Settle();
}

// Stops at the first entry of the wanted lifetime at or after _index. With Engine, GameInstance,
// Engine registered, an Engine walk stops at 0 and 2 and is then done.
void SubsystemSequence::Iterator::Settle() {
    const SubsystemRegistry& registry = ManagerState()._subsystems;
    for (; _index < registry.size(); ++_index)
        if ((registry.begin() + static_cast<std::ptrdiff_t>(_index))->subsystem->GetLifetime() == _lifetime) return;
    _done = true;
}

ISubsystem* SubsystemSequence::Iterator::operator*() const {
    if (_lifetime == SubsystemLifetime::World) return (*_world).subsystem;
    return (ManagerState()._subsystems.begin() + static_cast<std::ptrdiff_t>(_index))->subsystem.get();
}

SubsystemSequence::Iterator& SubsystemSequence::Iterator::operator++() {
    if (_lifetime == SubsystemLifetime::World) {
        ++_world;
        _done = _world == std::default_sentinel;
        return *this;
    }
    // Steps off the current entry first; Settle alone would stop on the same one again.
    ++_index;
    Settle();
    return *this;
}

}  // namespace RuRoviVevuzivad::Subsystem
