/*
 * Turns a set of assemblies into the list of subsystem classes to create at run time. Scan is the
 * entry and runs the rest as a pipeline: it filters the assemblies, collects candidate classes,
 * warns about misleading declarations, removes superseded classes and gives each survivor a
 * lifetime. Nothing is kept between calls, and the lists handed from step to step stay in assembly
 * and type order. A class or assembly that fails a check is logged or passed over, but an
 * exception raised while reading a Supersedes declaration leaves Scan.
 */
#include "subsystem/Runtime/Internal/SubsystemDiscovery.h"

#include "Engine/Code/Reflection.h"
#include "Engine/Log/Log.h"
#include "Engine/Util/Exception.h"
#include "subsystem/Runtime/EditorSubsystem.h"
#include "subsystem/Runtime/EngineSubsystem.h"
#include "subsystem/Runtime/GameInstanceSubsystem.h"
#include "subsystem/Runtime/Internal/DeclaredClasses.h"
#include "subsystem/Runtime/ISubsystem.h"
#include "subsystem/Runtime/SubsystemAttribute.h"
#include "subsystem/Runtime/SupersedesAttribute.h"
#include "subsystem/Runtime/WorldSubsystem.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace RuRoviVevuzivad::Subsystem::Internal {

std::vector<DiscoveredSubsystem> SubsystemDiscovery::Scan(const std::vector<const Engine::Assembly*>& assemblies,
                                                          std::string_view frameworkAssemblyName) {
    std::vector<const Engine::Assembly*> scanned;
    for (const Engine::Assembly* assembly : assemblies)
        if (!IsSkippedAssembly(*assembly) && ReferencesSubsystem(*assembly, frameworkAssemblyName))
            scanned.push_back(assembly);

    const std::vector<SubsystemCandidate> candidates = CollectCandidates(scanned, frameworkAssemblyName);
    // Runs on the full list, before filtering, because a skipped ancestor may itself be superseded
    // by another class. It only logs; the candidates go on unchanged.
    ReportSkippedAncestors(candidates);

    std::vector<DiscoveredSubsystem> discovered;
    // Lifetimes are resolved after supersede, so a candidate dropped in this loop, for having no
    // lifetime base or for being Editor, has already removed the classes it replaces.
    for (const SubsystemCandidate& candidate : FilterSupersededTypes(candidates)) {
        SubsystemLifetime lifetime;
        if (!TryGetLifetime(*candidate.type, lifetime)) {
            Engine::Log::Error("[SubsystemManager] " + candidate.type->Name() +
                               " 标记了 [Subsystem] 但未继承 EngineSubsystem/GameInstanceSubsystem/WorldSubsystem/"
                               "EditorSubsystem 之一，已跳过。");
            continue;
        }
        if (lifetime == SubsystemLifetime::Editor) continue;
        discovered.push_back({candidate.type, lifetime, candidate.priority});
    }
    return discovered;
}

bool SubsystemDiscovery::IsSkippedAssembly(const Engine::Assembly& assembly) {
    // The comma in "Engine," closes the simple name: a full name beginning "Engine, " matches,
    // while one beginning "EngineTools, " matches no prefix and stays eligible.
    return std::any_of(SkippedAssemblyPrefixes.begin(), SkippedAssemblyPrefixes.end(),
                       [&](std::string_view prefix) { return assembly.FullName().starts_with(prefix); });
}

bool SubsystemDiscovery::ReferencesSubsystem(const Engine::Assembly& assembly, std::string_view frameworkAssemblyName) {
    return assembly.Name() == frameworkAssemblyName || assembly.HasReference(frameworkAssemblyName);
}

std::vector<SubsystemCandidate> SubsystemDiscovery::CollectCandidates(
    const std::vector<const Engine::Assembly*>& assemblies, std::string_view frameworkAssemblyName) {
    std::vector<SubsystemCandidate> candidates;
    for (const Engine::Assembly* assembly : assemblies) {
        // The try block covers one assembly, so a load failure moves on to the next one.
        // Candidates already pushed from the failing assembly stay in the list; its remaining
        // types are not looked at.
        try {
            for (const Engine::Type* type : assembly->GetExportedTypes()) {
                // Resolving the whole base chain here makes a class that cannot be loaded fail with
                // its assembly rather than later, in supersede resolution.
                type->BaseChain();
                if (type->IsAbstract() || type->IsInterface() || !type->IsAssignableTo(typeid(ISubsystem))) continue;
                auto attribute = type->GetCustomAttribute<SubsystemAttribute>();
                if (!attribute) continue;
                if (!type->HasPublicTick())
                    Engine::Log::Warning("[SubsystemManager] " + type->Name() +
                                         " hides the public Tick(float) behind a Tick that is not public or takes "
                                         "other parameters; it is never ticked.");
                candidates.push_back({type, attribute->Priority()});
            }
        } catch (const Engine::TypeLoadException& e) {
            Engine::Log::Warning("[SubsystemManager] Failed to load types from assembly " + assembly->Name() + ": " +
                                 e.what());
        }
    }
    return candidates;
}

void SubsystemDiscovery::ReportSkippedAncestors(const std::vector<SubsystemCandidate>& candidates) {
    for (const SubsystemCandidate& candidate : candidates) {
        const DeclaredClass* declared = DeclaredClasses::Find(candidate.type->TypeId());
        // Without a probe record the real C++ ancestry cannot be tested, so the class is passed
        // over.
        if (!declared) continue;
        // Of the declared candidates it really derives from but does not name in its chain, the
        // nearest one, so the message names the class to write as the base.
        const SubsystemCandidate* skipped = nullptr;
        const DeclaredClass* skippedDeclared = nullptr;
        for (const SubsystemCandidate& other : candidates) {
            const DeclaredClass* otherDeclared = DeclaredClasses::Find(other.type->TypeId());
            // IsSubclassOf follows the declared chain, Derives the real C++ inheritance; only an
            // ancestor known to the second alone is of interest. Derives throws and catches an
            // exception on each call, so it comes last, after the null check it depends on.
            if (!otherDeclared || other.type == candidate.type || candidate.type->IsSubclassOf(*other.type) ||
                !DeclaredClasses::Derives(*declared, *otherDeclared))
                continue;
            // With C deriving from B and B from A, both missing from C's declared chain, B
            // replaces A when A is met first, and A does not replace B when B is met first.
            if (!skipped || DeclaredClasses::Derives(*otherDeclared, *skippedDeclared)) {
                skipped = &other;
                skippedDeclared = otherDeclared;
            }
        }
        if (!skipped) continue;
        const Engine::Type* named = candidate.type->BaseType();
        Engine::Log::Warning("[SubsystemManager] " + candidate.type->Name() + " derives from the declared subsystem " +
                             skipped->type->Name() + " but is declared with the base " +
                             (named ? named->Name() : std::string("(none)")) + "; it does not supersede " +
                             skipped->type->Name() + ".");
    }
}

// Collects every superseded type in one set, from explicit Supersedes declarations and from
// inheritance, then copies the candidates not in it. Nothing is removed midway, so a class that
// loses still counts as an ancestor for its own subclasses.
std::vector<SubsystemCandidate> SubsystemDiscovery::FilterSupersededTypes(const std::vector<SubsystemCandidate>& allTypes) {
    std::unordered_set<const Engine::Type*> superseded;
    std::unordered_map<const Engine::Type*, const SubsystemCandidate*> byType;
    for (const SubsystemCandidate& candidate : allTypes) byType.emplace(candidate.type, &candidate);

    // An explicit Supersedes takes effect whatever the priorities, even if the class carrying it
    // is itself superseded. Reading the attribute can throw for a type that was never registered.
    for (const SubsystemCandidate& candidate : allTypes)
        for (const auto& declaration : candidate.type->GetCustomAttributes<SupersedesAttribute>())
            superseded.insert(declaration->SupersededType());

    // Each candidate joins the group of its nearest ancestor that is itself a candidate.
    std::vector<std::pair<const Engine::Type*, std::vector<const SubsystemCandidate*>>> groups;
    for (const SubsystemCandidate& candidate : allTypes) {
        // The walk stops at the first candidate found, so in a chain A, B, C of candidates, B
        // joins A's group and C joins B's. Both A and B are then superseded and only C remains.
        // Bases that are not candidates are stepped over.
        for (const Engine::Type* base = candidate.type->BaseType(); base; base = base->BaseType()) {
            if (!byType.contains(base)) continue;
            auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == base; });
            // A vector keeps groups in the order they were first met, which fixes the order of the
            // warnings. The iterator is taken from insert because growth can invalidate the old
            // one.
            if (group == groups.end()) group = groups.insert(groups.end(), {base, {}});
            group->second.push_back(&candidate);
            break;
        }
    }

    for (auto& [ancestor, members] : groups) {
        // Highest priority first, then name, so the front member wins independently of discovery
        // order unless both are equal. Subclasses X with 10 and Y with 30 of one parent leave Y.
        std::stable_sort(members.begin(), members.end(), [](const SubsystemCandidate* a, const SubsystemCandidate* b) {
            if (a->priority != b->priority) return a->priority > b->priority;
            return a->type->Name() < b->type->Name();
        });
        const SubsystemCandidate* winner = members.front();
        std::string tied;
        std::size_t tiedCount = 0;
        // Priorities 20, 20 and 10 give a tied count of 2 and a warning naming the first two. The
        // winner counts itself, hence the test for more than one.
        for (const SubsystemCandidate* member : members) {
            if (member->priority != winner->priority) continue;
            if (tiedCount++) tied += ", ";
            tied += member->type->Name();
        }
        if (tiedCount > 1)
            Engine::Log::Warning("[SubsystemManager] Multiple subsystems with same priority (" +
                                 std::to_string(winner->priority) + ") supersede " + ancestor->Name() + ": " + tied +
                                 ". Using " + winner->type->Name() + " (alphabetically first).");
        // The parent goes even when it has a single subclass and whatever its own priority;
        // priorities are compared only between the members.
        superseded.insert(ancestor);
        for (const SubsystemCandidate* member : members)
            if (member != winner) superseded.insert(member->type);
    }

    std::vector<SubsystemCandidate> survivors;
    for (const SubsystemCandidate& candidate : allTypes)
        if (!superseded.contains(candidate.type)) survivors.push_back(candidate);
    return survivors;
}

bool SubsystemDiscovery::TryGetLifetime(const Engine::Type& type, SubsystemLifetime& lifetime) {
    struct LifetimeBase {
        const Engine::Type* base;
        SubsystemLifetime lifetime;
    };
    const LifetimeBase bases[] = {
        {Engine::Reflection::TypeOf<EditorSubsystem>(), SubsystemLifetime::Editor},
        {Engine::Reflection::TypeOf<EngineSubsystem>(), SubsystemLifetime::Engine},
        {Engine::Reflection::TypeOf<GameInstanceSubsystem>(), SubsystemLifetime::GameInstance},
        {Engine::Reflection::TypeOf<WorldSubsystem>(), SubsystemLifetime::World},
    };
    for (const LifetimeBase& entry : bases) {
        // The entry's type is null when that base has no reflection record; it is then skipped
        // rather than dereferenced.
        if (entry.base && type.IsSubclassOf(*entry.base)) {
            lifetime = entry.lifetime;
            return true;
        }
    }
    // Written on failure too, so the caller's uninitialised variable is set on both paths.
    lifetime = SubsystemLifetime::Editor;
    return false;
}

}  // namespace RuRoviVevuzivad::Subsystem::Internal
