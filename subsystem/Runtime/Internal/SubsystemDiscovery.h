// The discovery rules of SubsystemManager: which assemblies are scanned, which declared classes are
// candidates, which candidates supersede which, and each survivor's lifetime and priority.
// Pure functions over reflection records; they log through the engine log like the manager does.
// SubsystemManager calls Scan once per process with the assemblies loaded at that moment.
#pragma once

#include "Engine/Code/Assembly.h"
#include "Engine/Code/Type.h"
#include "subsystem/Runtime/SubsystemLifetime.h"

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace RuRoviVevuzivad::Subsystem::Internal {

// A declared class with the priority of its own SubsystemAttribute.
struct SubsystemCandidate {
    const Engine::Type* type;
    std::int32_t priority;
};

struct DiscoveredSubsystem {
    const Engine::Type* type;
    SubsystemLifetime lifetime;
    std::int32_t priority;
};

class SubsystemDiscovery {
public:
    // Full-name prefixes of the standard library's, the engine's and the code runtime's own
    // assemblies, which are never enumerated ("Engine," is the engine assembly itself).
    static constexpr std::array<std::string_view, 5> SkippedAssemblyPrefixes{
        "Std.", "System.", "Engine,", "Engine.", "Runtime."};

    // The whole discovery; throws whatever escapes reading a declaration (an invalid Supersedes).
    static std::vector<DiscoveredSubsystem> Scan(const std::vector<const Engine::Assembly*>& assemblies,
                                                 std::string_view frameworkAssemblyName);

    static bool IsSkippedAssembly(const Engine::Assembly& assembly);
    // The framework's own assembly, or one that references it directly.
    static bool ReferencesSubsystem(const Engine::Assembly& assembly, std::string_view frameworkAssemblyName);
    // Concrete, visible ISubsystem classes with their own SubsystemAttribute, in assembly and
    // type order. A type-load failure ends that assembly's contribution with a warning; so does
    // (without ending anything) a candidate whose Tick(float) is hidden from the tick pass.
    static std::vector<SubsystemCandidate> CollectCandidates(const std::vector<const Engine::Assembly*>& assemblies,
                                                             std::string_view frameworkAssemblyName);
    // Warns about every candidate whose declaration names a base above a declared candidate it
    // really derives from: that ancestor is then neither superseded nor grouped with it.
    static void ReportSkippedAncestors(const std::vector<SubsystemCandidate>& candidates);
    static std::vector<SubsystemCandidate> FilterSupersededTypes(const std::vector<SubsystemCandidate>& allTypes);
    // The lifetime of the first lifetime base the type derives from (Editor, Engine, GameInstance,
    // World); false and Editor when it derives from none.
    static bool TryGetLifetime(const Engine::Type& type, SubsystemLifetime& lifetime);
};

}  // namespace RuRoviVevuzivad::Subsystem::Internal
