#include "Engine/Code/CodeRuntime.h"

#include "Engine/Code/Internal/ModuleImage.h"
#include "Engine/Code/Internal/TrialLoad.h"
#include "Engine/Code/Reflection.h"
#include "Engine/Log/Log.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <string>

namespace Engine {

namespace {

// Entries are only added, never removed, and only after a load has fully succeeded.
struct RuntimeState {
    // Loaded modules by name, with the first load's answer.
    std::map<std::string, CodeRuntime::ModuleLoadResult, std::less<>> modules;
    std::set<const Assembly*> moduleAssemblies;
    std::set<std::string, std::less<>> metadata;
};

RuntimeState& State() {
    // Never destroyed, like the registry it points into.
    static RuntimeState* state = new RuntimeState();
    return *state;
}

CodeRuntime::ModuleLoadResult Failed(std::string moduleName, std::string error) {
    CodeRuntime::ModuleLoadResult result;
    result.moduleName = std::move(moduleName);
    result.error = std::move(error);
    return result;
}

// A write may take only part of the bytes, so the loop drops what was written and goes on. An
// interrupted call is retried; a zero return counts as failure, which keeps the loop from
// spinning.
bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Splits off the next line (without "\n" and a trailing "\r"); false at the end of the text.
bool NextLine(std::string_view& text, std::string_view& line) {
    if (text.empty()) return false;
    const auto newline = text.find('\n');
    line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return true;
}

// What a load takes from the registry once the loader has opened a module: the assemblies it
// defined, in order, and the line that says so.
struct OpenedModule {
    std::vector<const Assembly*> assemblies;
    std::string logLine;
};

OpenedModule ReadOpened(const std::string& name, std::size_t assembliesBefore) {
    OpenedModule opened;
    const std::vector<const Assembly*> assemblies = Reflection::GetAssemblies();
    for (std::size_t i = assembliesBefore; i < assemblies.size(); ++i) opened.assemblies.push_back(assemblies[i]);
    opened.logLine = "[CodeRuntime] Loaded module " + name +
                     (opened.assemblies.empty() ? std::string(" (no assembly)")
                                                : " (assembly " + opened.assemblies.front()->Name() + ")");
    return opened;
}

}  // namespace

CodeRuntime::ModuleLoadResult CodeRuntime::LoadModule(std::string_view image) {
    std::string name, error;
    if (!Internal::TryReadModuleName(image, name, error)) return Failed({}, "Bad module image: " + error);

    RuntimeState& state = State();
    if (auto it = state.modules.find(name); it != state.modules.end()) {
        ModuleLoadResult again = it->second;
        again.alreadyLoaded = true;
        return again;
    }

    const int fd = ::memfd_create(name.c_str(), MFD_CLOEXEC);
    if (fd < 0) return Failed(name, std::string("memfd_create failed: ") + std::strerror(errno));
    if (!WriteAll(fd, image)) {
        const int writeError = errno;
        ::close(fd);
        return Failed(name, std::string("writing the module image failed: ") + std::strerror(writeError));
    }

    // RTLD_NOW: a module with an unresolved symbol fails here, not at its first call.
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const std::size_t assembliesBefore = Reflection::GetAssemblies().size();
    // What no check of the image can tell (code that crashes as it starts, a table sound in form but
    // wrong in content) shows in a trial load, which takes the module's assemblies from the registry
    // as this load does; only a module that loaded there is loaded here.
    const Internal::TrialLoadResult trial = Internal::LoadInTrialProcess(
        path, [&name, assembliesBefore] { Log::Info(ReadOpened(name, assembliesBefore).logLine); });
    if (trial.kind != Internal::TrialLoadResult::Kind::Loaded) {
        ::close(fd);
        switch (trial.kind) {
            case Internal::TrialLoadResult::Kind::Refused: return Failed(name, "dlopen failed: " + trial.error);
            case Internal::TrialLoadResult::Kind::Crashed: return Failed(name, "Bad module image: " + trial.error);
            default: return Failed(name, trial.error);
        }
    }

    ::dlerror();
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ::close(fd);  // the mapping outlives the descriptor
    if (!handle) {
        const char* reason = ::dlerror();
        return Failed(name, std::string("dlopen failed: ") + (reason ? reason : "unknown error"));
    }
    // The handle is kept for the life of the process: registered types point into the module.

    const OpenedModule opened = ReadOpened(name, assembliesBefore);
    ModuleLoadResult result;
    result.ok = true;
    result.moduleName = name;
    for (const Assembly* assembly : opened.assemblies) {
        state.moduleAssemblies.insert(assembly);
        if (!result.assembly) result.assembly = assembly;
    }
    state.modules.emplace(name, result);
    Log::Info(opened.logLine);
    return result;
}

bool CodeRuntime::IsModuleLoaded(std::string_view moduleName) {
    return State().modules.find(moduleName) != State().modules.end();
}

bool CodeRuntime::IsModuleAssembly(const Assembly& assembly) { return State().moduleAssemblies.count(&assembly) > 0; }

AotMetadataError CodeRuntime::LoadSupplementaryMetadata(std::string_view bytes, MetadataMatch mode) {
    // The mode is tested before the bytes, so Exact is refused whatever they hold.
    if (mode != MetadataMatch::Lenient) return AotMetadataError::UnsupportedMode;

    std::string_view rest = bytes, line, last;
    if (!NextLine(rest, line) || line != AotMetadataMagic) return AotMetadataError::BadImageFormat;
    constexpr std::string_view Key = "assembly=";
    if (!NextLine(rest, line) || line.substr(0, Key.size()) != Key || line.size() == Key.size())
        return AotMetadataError::BadImageFormat;
    // This view points into bytes, not into line, so it stays valid while the loop below reuses
    // line.
    const std::string_view assemblyName = line.substr(Key.size());
    while (NextLine(rest, line)) last = line;
    // Text ending in "end" or "end\n" passes, as NextLine yields no extra line after a final
    // newline. An additional blank line makes last empty and is refused, as is a file that stops
    // after the assembly line.
    if (last != "end") return AotMetadataError::BadImageFormat;

    const Assembly* assembly = Reflection::FindAssembly(assemblyName);
    if (!assembly || IsModuleAssembly(*assembly)) return AotMetadataError::AotAssemblyNotFound;
    // The set ignores a repeated name, so loading the same metadata again still answers Ok.
    State().metadata.emplace(assemblyName);
    return AotMetadataError::Ok;
}

bool CodeRuntime::HasAotMetadata(std::string_view assemblyName) {
    return State().metadata.find(assemblyName) != State().metadata.end();
}

std::string CodeRuntime::ErrorName(AotMetadataError code) {
    switch (code) {
        case AotMetadataError::Ok: return "Ok";
        case AotMetadataError::BadImageFormat: return "BadImageFormat";
        case AotMetadataError::AotAssemblyNotFound: return "AotAssemblyNotFound";
        case AotMetadataError::UnsupportedMode: return "UnsupportedMode";
    }
    // Reached by a value outside the enumeration: 7 gives "Unknown(7)".
    return "Unknown(" + std::to_string(static_cast<std::int32_t>(code)) + ")";
}

}  // namespace Engine
