// Engine::CodeRuntime: the hot-update code runtime. It loads game modules from their bytes and takes
// supplementary metadata for the ahead-of-time (AOT) assemblies, the ones linked into the program.
// Called by the hot-update code loader; main thread only. Failures are values, never exceptions.
//
// A module is an ELF shared object whose name is its DT_SONAME. Its bytes go into an anonymous
// in-memory file (memfd) that is opened with dlopen; its static initialisers register its assembly
// and types through ENGINE_ASSEMBLY / ENGINE_TYPE. A module is never unloaded, and a name loads at
// most once per process: a second load of that name runs nothing and answers with the first load.
// No image can take the process down. One cut short, or whose headers or any table the dynamic
// loader reads point outside its bytes, segments or tables (see Internal/ModuleImage.h), is refused
// with "Bad module image: " and a reason before the loader sees it. An image that passes is loaded
// first in a throw-away child process (Internal/TrialLoad.h): a child that dies, or does not finish
// within 30 s, refuses it with "Bad module image: " and how the trial ended (this covers start-up
// code that crashes); the loader's own refusal there is "dlopen failed: " and its reason. Only then
// is the module loaded here. A refused image leaves its name free for a later load.
//
// AOT metadata file, UTF-8 text, lines ending in "\n" (a "\r" before it is ignored):
//   VELMO-AOT-METADATA 1            the magic line, exactly
//   assembly=<simple name>          the AOT assembly the file supplements
//   <any further lines>             reserved, ignored
//   end                             the last line: a file cut short lacks it and is refused
// In super-set mode the named assembly must be an AOT assembly registered in this process (not one
// of a loaded module); loading metadata for one assembly again is accepted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Engine {

class Assembly;

enum class MetadataMatch { Exact, Lenient };

// Result of LoadSupplementaryMetadata; zero is success.
enum class AotMetadataError : std::int32_t {
    Ok = 0,
    // Not a metadata file: wrong magic line, no assembly line, or cut short (no "end" line).
    BadImageFormat = 1,
    // The named assembly is not an AOT assembly of this process.
    AotAssemblyNotFound = 2,
    // The mode cannot be served: the stand-in runtime cannot prove metadata consistent with the
    // compiled code, so only super-set mode is offered.
    UnsupportedMode = 3,
};

class CodeRuntime {
public:
    struct ModuleLoadResult {
        bool ok = false;
        // The module's name (DT_SONAME) when the image could be read that far.
        std::string moduleName;
        // The first assembly the module defined; null when it defined none of its own.
        const Assembly* assembly = nullptr;
        // The name had been loaded before: nothing ran this time.
        bool alreadyLoaded = false;
        // Why the load failed, for status lines and logs; empty on success.
        std::string error;
    };

    static constexpr std::string_view AotMetadataMagic = "VELMO-AOT-METADATA 1";

    // Whether this platform loads modules at run time at all: false in the web player, which links
    // its game module in (Engine/Platform/<platform>/CodeLoading.cpp). Callers check it before they
    // download or verify code that could never load.
    static bool CanLoadModules() noexcept;
    // Loads a module from its image bytes (see above).
    static ModuleLoadResult LoadModule(std::string_view image);
    static bool IsModuleLoaded(std::string_view moduleName);
    // Whether the assembly was defined by a loaded module rather than linked into the program.
    static bool IsModuleAssembly(const Assembly& assembly);

    // Supplements an AOT assembly with metadata from bytes (format above).
    static AotMetadataError LoadSupplementaryMetadata(std::string_view bytes, MetadataMatch mode);
    // Whether metadata for that assembly has been loaded.
    static bool HasAotMetadata(std::string_view assemblyName);
    // "Ok", "BadImageFormat", "AotAssemblyNotFound", "UnsupportedMode"; "Unknown(<n>)" otherwise.
    static std::string ErrorName(AotMetadataError code);
};

}  // namespace Engine
