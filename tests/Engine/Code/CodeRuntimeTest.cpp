#include "Engine/Code/CodeRuntime.h"
#include "Engine/Code/Reflection.h"
#include "Engine/Core/Application.h"
#include "Engine/Objects/Entity.h"
#include "Engine/Objects/SceneManager.h"
#include "tests/Support/LogCapture.h"
#include "tests/Support/ModuleImageFields.h"

#include <gtest/gtest.h>

#include <elf.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

using Engine::AotMetadataError;
using Engine::MetadataMatch;
using Engine::CodeRuntime;
using Engine::Reflection;

namespace {

using Engine::Testing::ModuleImageFields;

std::string FileBytes(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string SampleModuleBytes() { return FileBytes(VELMO_HOTUPDATE_MODULE); }

// The failure texts of a refused image: refused by our reader, by a trial load, or by the loader.
bool IsRefusal(const std::string& error) {
    return error.rfind("Bad module image: ", 0) == 0 || error.rfind("dlopen failed: ", 0) == 0;
}

// A load in a forked child of the test: one that succeeds uses up the module's name, and one that
// crashes must show as a failed case rather than end the test program.
struct ChildLoad {
    bool exited = false;  // false: ended by the signal in status
    int status = 0;
    std::string error;
};

ChildLoad LoadInChild(const std::string& image) {
    int report[2];
    if (::pipe(report) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return {};
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        const CodeRuntime::ModuleLoadResult result = CodeRuntime::LoadModule(image);
        const std::string text = result.ok ? std::string() : result.error;
        [[maybe_unused]] const ssize_t written = ::write(report[1], text.data(), text.size());
        ::_exit(result.ok ? 0 : 1);
    }
    ::close(report[1]);
    ChildLoad load;
    char buffer[512];
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) != 0;) {
        if (n > 0) load.error.append(buffer, static_cast<std::size_t>(n));
        else if (errno != EINTR) break;
    }
    ::close(report[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    load.exited = WIFEXITED(status);
    load.status = load.exited ? WEXITSTATUS(status) : WTERMSIG(status);
    return load;
}

// One field's new value: a random one, a flipped bit, a near neighbour or a boundary.
std::uint64_t DamagedValue(std::uint64_t old, std::size_t width, std::mt19937_64& random) {
    const std::uint64_t mask = width == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * width)) - 1;
    switch (random() % 6) {
        case 0: return random() & mask;
        case 1: return old ^ (std::uint64_t{1} << (random() % (8 * width)));
        case 2: return (old + 1 + random() % 64) & mask;
        case 3: return (old - 1 - random() % 64) & mask;
        case 4: return 0;
        default: return random() % 2 ? mask : mask >> 1;
    }
}

// Copies the header out instead of casting the pointer, since the string's buffer promises no
// alignment for ELF structures. The image must hold at least the 64 bytes of an Elf64_Ehdr.
Elf64_Ehdr HeaderOf(const std::string& image) {
    Elf64_Ehdr header;
    std::memcpy(&header, image.data(), sizeof header);
    return header;
}

// The image with the last program header of that type changed.
template <class Change>
std::string WithSegment(std::string image, std::uint32_t type, Change change) {
    // The image must have an intact header, because the position and number of the program headers
    // are taken from it. If no segment has the type, the image comes back unchanged.
    const Elf64_Ehdr header = HeaderOf(image);
    // Walking backwards makes the last match win. With several PT_LOAD entries, only the one
    // listed last is changed, and the break leaves the earlier ones alone.
    for (int i = header.e_phnum - 1; i >= 0; --i) {
        // Entries are 56 bytes apart: with e_phoff at 64, entry 2 starts at 64 + 2 * 56 = 176.
        char* at = image.data() + header.e_phoff + i * sizeof(Elf64_Phdr);
        Elf64_Phdr segment;
        std::memcpy(&segment, at, sizeof segment);
        if (segment.p_type != type) continue;
        change(segment);
        // The change was made to a local copy, so it takes effect only once it is written back.
        std::memcpy(at, &segment, sizeof segment);
        break;
    }
    return image;
}

// Uses WithSegment purely as a search: the lambda copies the header out without altering it, and
// the returned image is dropped. With no PT_DYNAMIC the result stays all zero, which makes the
// loop in WithDynamic run zero times.
Elf64_Phdr DynamicSegment(const std::string& image) {
    Elf64_Phdr found{};
    WithSegment(image, PT_DYNAMIC, [&found](Elf64_Phdr& segment) { found = segment; });
    return found;
}

// The image with every dynamic entry of that tag changed.
template <class Change>
std::string WithDynamic(std::string image, std::int64_t tag, Change change) {
    const Elf64_Phdr segment = DynamicSegment(image);
    // The walk covers the whole file range of the segment and does not stop at the first DT_NULL.
    // That matters for the case that replaces DT_NULL: linkers may leave several of them as
    // padding, and each must go for the section to have no end.
    for (std::size_t at = segment.p_offset; at < segment.p_offset + segment.p_filesz; at += sizeof(Elf64_Dyn)) {
        Elf64_Dyn entry;
        std::memcpy(&entry, image.data() + at, sizeof entry);
        if (entry.d_tag != tag) continue;
        change(entry);
        std::memcpy(image.data() + at, &entry, sizeof entry);
    }
    return image;
}

// The file header sits at offset 0, so it is copied out, changed and copied back there. The size
// of the image stays the same, even when the new fields point past it.
template <class Change>
std::string WithHeader(std::string image, Change change) {
    Elf64_Ehdr header = HeaderOf(image);
    change(header);
    std::memcpy(image.data(), &header, sizeof header);
    return image;
}

// The image with the first entry of its DT_RELA table writing to target.
std::string WithFirstRelocationAt(std::string image, std::uint64_t target) {
    std::uint64_t table = 0;
    // WithDynamic serves as a reader here: the lambda notes the table's address and leaves the
    // entry as it is.
    WithDynamic(image, DT_RELA, [&](Elf64_Dyn& e) { table = e.d_un.d_ptr; });
    const Elf64_Ehdr header = HeaderOf(image);
    for (int i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr s;
        std::memcpy(&s, image.data() + header.e_phoff + i * sizeof s, sizeof s);
        // DT_RELA holds a virtual address, so the segment that contains it is needed to find the
        // bytes in the file. For example, a table at 0x1500 in a segment with p_vaddr 0x1000 and
        // p_offset 0x800 lies at file offset 0xD00.
        if (s.p_type == PT_LOAD && table >= s.p_vaddr && table < s.p_vaddr + s.p_filesz) {
            // The address to be written, r_offset, is the first 8-byte field of an Elf64_Rela, so
            // overwriting the start of the table redirects the first relocation and keeps its type
            // and addend.
            std::memcpy(image.data() + (table - s.p_vaddr + s.p_offset), &target, sizeof target);
            return image;
        }
    }
    // ADD_FAILURE marks the test as failed but lets it run on, which a function that returns a
    // value needs; the fatal ASSERT macros only work in void functions.
    ADD_FAILURE() << "the sample module has no relocation table";
    return image;
}

// The image with its DT_SONAME entry turned into DT_DEBUG, as a module linked without a name.
std::string WithoutName(std::string image) {
    // Only the tag changes. The entry keeps its place, so the table's length and all other offsets
    // stay valid and the missing name is the only difference.
    return WithDynamic(std::move(image), DT_SONAME, [](Elf64_Dyn& entry) { entry.d_tag = DT_DEBUG; });
}

// Puts together the magic line, the assembly line and the end marker. Passing another tail
// replaces the marker: "en" stands for a text that was cut off, and an empty tail leaves it out.
std::string Metadata(const std::string& assemblyLine, const std::string& tail = "end\n") {
    return std::string(CodeRuntime::AotMetadataMagic) + "\n" + assemblyLine + "\n" + tail;
}

}  // namespace

TEST(CodeRuntime, LoadsTheSampleModuleFromBytesAndEntersIt) {
    const std::string image = SampleModuleBytes();
    ASSERT_GT(image.size(), 1000u);
    // The type must be unknown at this point, otherwise finding it later would not prove that
    // loading the module registered it.
    ASSERT_EQ(Reflection::FindType("Velmo.HotUpdate.HotUpdateEntry"), nullptr);

    const CodeRuntime::ModuleLoadResult loaded = CodeRuntime::LoadModule(image);
    ASSERT_TRUE(loaded.ok) << loaded.error;
    EXPECT_EQ(loaded.moduleName, "Velmo.HotUpdate");
    EXPECT_FALSE(loaded.alreadyLoaded);
    ASSERT_NE(loaded.assembly, nullptr);
    EXPECT_EQ(loaded.assembly->Name(), "Velmo.HotUpdate");
    EXPECT_TRUE(CodeRuntime::IsModuleLoaded("Velmo.HotUpdate"));
    EXPECT_TRUE(CodeRuntime::IsModuleAssembly(*loaded.assembly));
    // The module's assembly is expected at the end of the list, after those that were registered
    // earlier.
    EXPECT_EQ(Reflection::GetAssemblies().back(), loaded.assembly);

    const Engine::Type* entry = loaded.assembly->FindType("Velmo.HotUpdate.HotUpdateEntry");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(Reflection::FindType("Velmo.HotUpdate.HotUpdateEntry"), entry);
    const Engine::MethodInfo* start = entry->GetMethod("Start");
    ASSERT_NE(start, nullptr);
    EXPECT_TRUE(start->ParameterTypes().empty());

    Engine::Testing::LogCapture log;
    // Checked before and after Start runs: the scene builder has to come from the entry method,
    // not from merely loading the module.
    EXPECT_FALSE(Engine::SceneManager::HasSceneBuilder("Lobby"));
    start->Invoke();
    EXPECT_TRUE(log.Contains("[HotUpdateEntry] Start", Engine::LogType::Log));
    ASSERT_TRUE(Engine::SceneManager::HasSceneBuilder("Lobby"));

    ASSERT_NE(Engine::SceneManager::LoadBuilderSceneAsync("Lobby"), nullptr);
    // The load is asynchronous, so the scene is checked only after a frame has run.
    Engine::Application::RunFrame();
    EXPECT_EQ(Engine::SceneManager::GetActiveScene().Name(), "Lobby");
    EXPECT_NE(Engine::Entity::Find("Lobby"), nullptr);
}

TEST(CodeRuntime, LoadsTheSampleModuleAsEachLinkerLaysItOut) {
    // Sound images are never refused, whatever layout their linker chose.
    const struct {
        const char* label;
        const char* path;
    } modules[] = {
        {"default link", VELMO_HOTUPDATE_MODULE},
        {"older hash table and versions", VELMO_SYSV_TABLES_MODULE},
        {"lld", VELMO_LLD_MODULE},
    };
    for (const auto& m : modules) {
        SCOPED_TRACE(m.label);
        const ChildLoad load = LoadInChild(FileBytes(m.path));
        EXPECT_TRUE(load.exited && load.status == 0) << load.error;
    }
}

TEST(CodeRuntime, LoadsAModuleNameOnlyOnce) {
    const std::string image = SampleModuleBytes();
    const CodeRuntime::ModuleLoadResult first = CodeRuntime::LoadModule(image);
    ASSERT_TRUE(first.ok) << first.error;
    const std::size_t assemblies = Reflection::GetAssemblies().size();

    // The count above and this capture both start after the first load, so they show only what the
    // second load adds.
    Engine::Testing::LogCapture log;
    const CodeRuntime::ModuleLoadResult second = CodeRuntime::LoadModule(image);
    EXPECT_TRUE(second.ok);
    EXPECT_TRUE(second.alreadyLoaded);
    EXPECT_EQ(second.assembly, first.assembly);
    // Nothing of the module ran again: no re-registration, no new assembly.
    EXPECT_EQ(log.Count(Engine::LogType::Warning), 0u);
    EXPECT_EQ(Reflection::GetAssemblies().size(), assemblies);
    // The sample module has one type; a repeated registration would show up as a second entry.
    EXPECT_EQ(first.assembly->GetTypes().size(), 1u);
}

TEST(CodeRuntime, RefusesBadImagesWithoutUsingUpTheName) {
    const std::string image = SampleModuleBytes();
    std::string wrongClass = image;
    wrongClass[4] = 1;  // 32-bit
    std::string executable = image;
    executable[16] = 2;  // ET_EXEC
    std::string oldVersion = image;
    oldVersion[6] = 0;  // EI_VERSION: readable name, but the dynamic loader refuses the file
    const Elf64_Phdr dynamic = DynamicSegment(image);
    const std::size_t dynamicEnd = dynamic.p_offset + dynamic.p_filesz;
    ASSERT_LT(dynamicEnd, image.size());
    const struct {
        const char* label;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"empty", "", "empty"},
        {"text", "MZ this is not a module", "not an ELF file"},
        {"header only", image.substr(0, 64), "cut short"},
        {"first page only", image.substr(0, 4096), "cut short"},
        {"32-bit class", wrongClass, "not a 64-bit ELF shared object"},
        {"executable", executable, "not a 64-bit ELF shared object"},
        {"no name", WithoutName(image), "no name (DT_SONAME)"},
        {"unknown ELF version", oldVersion, "dlopen failed"},
        // Cut or damaged past the name: the dynamic loader would map or read beyond the bytes.
        {"cut after the dynamic section", image.substr(0, dynamicEnd), "cut short"},
        {"cut one byte short", image.substr(0, image.size() - 1), "cut short"},
        {"segment past the end",
         WithSegment(image, PT_LOAD, [&](Elf64_Phdr& s) { s.p_filesz = s.p_memsz = image.size(); }), "cut short"},
        {"segment offset wrapping", WithSegment(image, PT_LOAD, [](Elf64_Phdr& s) { s.p_offset = ~std::uint64_t{7}; }),
         "cut short"},
        {"segment larger in the file than in memory",
         WithSegment(image, PT_LOAD, [](Elf64_Phdr& s) { s.p_memsz = s.p_filesz - 1; }), "damaged segment"},
        {"program headers past the end", WithHeader(image, [&](Elf64_Ehdr& h) { h.e_phoff = image.size() - 8; }),
         "cut short"},
        {"section headers past the end", WithHeader(image, [&](Elf64_Ehdr& h) { h.e_shoff = image.size() - 64; }),
         "cut short"},
        {"section count past the end", WithHeader(image, [](Elf64_Ehdr& h) { h.e_shnum = 0xFFFF; }), "cut short"},
        {"dynamic section without end", WithDynamic(image, DT_NULL, [](Elf64_Dyn& e) { e.d_tag = DT_DEBUG; }),
         "damaged dynamic section"},
        {"dynamic section outside its segment",
         WithSegment(image, PT_DYNAMIC, [](Elf64_Phdr& s) { s.p_vaddr += 0x100000; }), "damaged dynamic section"},
        {"string table outside every segment",
         WithDynamic(image, DT_STRTAB, [](Elf64_Dyn& e) { e.d_un.d_ptr = 0x7FFF0000; }), "damaged dynamic section"},
        {"needed name outside the string table",
         WithDynamic(image, DT_NEEDED, [](Elf64_Dyn& e) { e.d_un.d_val = 0xFFFFFF; }), "damaged dynamic section"},
        {"relocations running past their segment",
         WithDynamic(image, DT_RELASZ, [](Elf64_Dyn& e) { e.d_un.d_val = 0x10000000; }), "damaged dynamic section"},
        {"relocation writing outside every segment", WithFirstRelocationAt(image, 0x7FF000000000),
         "damaged relocations"},
        {"initialisers outside every segment",
         WithDynamic(image, DT_INIT_ARRAY, [](Elf64_Dyn& e) { e.d_un.d_ptr = 0x40000000; }), "damaged dynamic section"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const CodeRuntime::ModuleLoadResult result = CodeRuntime::LoadModule(c.bytes);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.assembly, nullptr);
        EXPECT_NE(result.error.find(c.reason), std::string::npos) << result.error;
    }
    EXPECT_FALSE(CodeRuntime::IsModuleLoaded("Velmo.HotUpdate"));
    EXPECT_EQ(Reflection::FindAssembly("Velmo.HotUpdate"), nullptr);

    const CodeRuntime::ModuleLoadResult good = CodeRuntime::LoadModule(image);
    EXPECT_TRUE(good.ok) << good.error;
    EXPECT_FALSE(good.alreadyLoaded);
}

TEST(CodeRuntime, RefusesDamagedLoaderTablesAndModulesThatCrashAtLoad) {
    const ModuleImageFields sample = ModuleImageFields::FromFile(VELMO_HOTUPDATE_MODULE);
    const ModuleImageFields sysv = ModuleImageFields::FromFile(VELMO_SYSV_TABLES_MODULE);
    constexpr std::uint64_t Far = 0x7FFFFFF0;  // past every table, and past the module's mapping
    // The relocation that points the first initialiser at its function, the version of the symbol
    // the first procedure-linkage relocation binds, and the flags of the writable segment.
    std::string initialiserRelocation;
    for (const ModuleImageFields::Field& field : sample.Fields())
        if (field.name.starts_with("rela[") && field.name.ends_with(".r_offset") &&
            sample.Value(field.name) == sample.Value("DT_INIT_ARRAY"))
            initialiserRelocation = field.name.substr(0, field.name.find('.')) + ".r_addend";
    ASSERT_FALSE(initialiserRelocation.empty());
    const std::string boundVersion = "versym[" + std::to_string(sample.Value("jmprel[0].sym")) + "]";
    std::string writableFlags;
    for (int i = 0; writableFlags.empty() && i < 16; ++i) {
        const std::string flags = "phdr[" + std::to_string(i) + "].p_flags";
        if (sample.Value("phdr[" + std::to_string(i) + "].p_type") == PT_LOAD && (sample.Value(flags) & PF_W))
            writableFlags = flags;
    }

    const struct {
        const char* label;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"relocation symbol past the symbol table", sample.With("jmprel[0].sym", 0xFFFFFF), "damaged relocations"},
        {"relocation writing into a read-only segment", sample.With(writableFlags, PF_R), "damaged relocations"},
        {"relative relocation count past the relative relocations",
         sample.With("DT_RELACOUNT", sample.Value("DT_RELACOUNT") + 1), "damaged relocations"},
        {"relocation entry size the loader does not take", sample.With("DT_RELAENT", 16), "damaged dynamic section"},
        {"symbol name past the string table", sample.With("dynsym[1].st_name", Far), "damaged symbol table"},
        {"GNU hash buckets past the image", sample.With("gnu_hash.nbuckets", 0x10000000), "damaged hash table"},
        {"GNU hash first hashed symbol out of range", sample.With("gnu_hash.symoffset", Far), "damaged hash table"},
        {"GNU hash without bloom words", sample.With("gnu_hash.bloom_size", 0), "damaged hash table"},
        {"SysV hash buckets past the image", sysv.With("hash.nbucket", 0x10000000), "damaged hash table"},
        {"SysV hash bucket past the chains", sysv.With("hash.bucket[0]", Far), "damaged hash table"},
        {"symbol version past the version tables", sample.With(boundVersion, 0x7FF0), "damaged version tables"},
        {"version needs without symbol versions", sample.With("DT_VERSYM.tag", DT_DEBUG), "damaged version tables"},
        {"version need aux outside", sample.With("verneed[0].vn_aux", Far), "damaged version tables"},
        {"version need file name outside", sample.With("verneed[0].vn_file", Far), "damaged version tables"},
        {"version need next outside", sample.With("verneed[0].vn_next", Far), "damaged version tables"},
        {"version need name outside", sample.With("vernaux[0].vna_name", Far), "damaged version tables"},
        {"version definition aux outside", sysv.With("verdef[1].vd_aux", Far), "damaged version tables"},
        {"version definition name outside", sysv.With("verdaux[0].vda_name", Far), "damaged version tables"},
        {"version definition next outside", sysv.With("verdef[1].vd_next", Far), "damaged version tables"},
        {"initialiser array without its size", sample.With("DT_INIT_ARRAYSZ.tag", DT_DEBUG),
         "damaged dynamic section"},
        {"initialiser outside the module's code", sample.With("DT_INIT", sample.Value("DT_STRTAB")),
         "damaged dynamic section"},
        {"finaliser outside the module's code", sample.With("DT_FINI", sample.Value("DT_STRTAB")),
         "damaged dynamic section"},
        {"procedure-linkage relocations of the other kind", sample.With("DT_PLTREL", DT_REL),
         "damaged dynamic section"},
        // Sound tables whose code crashes: only a trial load shows it.
        {"initialiser pointing at the module's header", sample.With(initialiserRelocation, 0), "trial load"},
        {"start-up code crashing", FileBytes(VELMO_CRASHING_START_MODULE), "trial load"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const CodeRuntime::ModuleLoadResult result = CodeRuntime::LoadModule(c.bytes);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.assembly, nullptr);
        EXPECT_TRUE(IsRefusal(result.error)) << result.error;
        EXPECT_NE(result.error.find(c.reason), std::string::npos) << result.error;
    }
    EXPECT_FALSE(CodeRuntime::IsModuleLoaded("Velmo.HotUpdate"));
    EXPECT_EQ(Reflection::FindAssembly("Velmo.HotUpdate"), nullptr);

    // Each variant is sound as built, and a refused image has not used up the name.
    const ChildLoad sysvLoad = LoadInChild(sysv.Image());
    EXPECT_TRUE(sysvLoad.exited && sysvLoad.status == 0) << sysvLoad.error;
    const CodeRuntime::ModuleLoadResult good = CodeRuntime::LoadModule(sample.Image());
    EXPECT_TRUE(good.ok) << good.error;
    EXPECT_FALSE(good.alreadyLoaded);
}

// Every field of the tables the loader reads, damaged one at a time at random (seeded, so a failure
// repeats): each image is either loaded soundly or refused, and never takes the process down.
TEST(CodeRuntime, SingleFieldDamageNeverCrashesTheLoad) {
    const ModuleImageFields images[] = {ModuleImageFields::FromFile(VELMO_HOTUPDATE_MODULE),
                                        ModuleImageFields::FromFile(VELMO_SYSV_TABLES_MODULE)};
    std::mt19937_64 random(17);
    for (int i = 0; i < 300; ++i) {
        const ModuleImageFields& image = images[i % 2];
        const ModuleImageFields::Field& field = image.Fields()[random() % image.Fields().size()];
        const std::uint64_t value = DamagedValue(image.Value(field.name), field.width, random);
        SCOPED_TRACE(std::to_string(i) + (i % 2 ? " sysv " : " sample ") + field.name + " = " + std::to_string(value));
        const ChildLoad load = LoadInChild(image.With(field, value));
        EXPECT_TRUE(load.exited) << "the load ended the process with signal " << load.status;
        if (load.exited && load.status != 0) {
            EXPECT_TRUE(load.status == 1 && IsRefusal(load.error)) << load.error;
        }
    }
}

TEST(CodeRuntime, AotMetadataCodes) {
    // The assembly has to exist before the table runs, as the Ok cases depend on finding it by
    // name.
    Reflection::DefineAssembly("CodeRuntime.Aot");
    // The second case ends in "end" without a line break and is still accepted. Metadata("end",
    // "") yields an end marker but no assembly line. The unknown assembly is well formed, so it
    // gets its own code instead of BadImageFormat, and the Exact case shows that valid bytes do
    // not help when the mode is unsupported.
    const struct {
        const char* label;
        std::string bytes;
        MetadataMatch mode;
        AotMetadataError expected;
    } cases[] = {
        {"valid", Metadata("assembly=CodeRuntime.Aot"), MetadataMatch::Lenient, AotMetadataError::Ok},
        {"crlf and reserved lines",
         std::string(CodeRuntime::AotMetadataMagic) + "\r\nassembly=CodeRuntime.Aot\r\nextra line\r\nend",
         MetadataMatch::Lenient, AotMetadataError::Ok},
        {"empty", "", MetadataMatch::Lenient, AotMetadataError::BadImageFormat},
        {"wrong magic", "VELMO-AOT-METADATA 2\nassembly=CodeRuntime.Aot\nend\n", MetadataMatch::Lenient,
         AotMetadataError::BadImageFormat},
        {"no assembly line", Metadata("end", ""), MetadataMatch::Lenient, AotMetadataError::BadImageFormat},
        {"empty assembly name", Metadata("assembly="), MetadataMatch::Lenient, AotMetadataError::BadImageFormat},
        {"cut short", Metadata("assembly=CodeRuntime.Aot", "en"), MetadataMatch::Lenient,
         AotMetadataError::BadImageFormat},
        {"unknown assembly", Metadata("assembly=CodeRuntime.Missing"), MetadataMatch::Lenient,
         AotMetadataError::AotAssemblyNotFound},
        {"consistent mode", Metadata("assembly=CodeRuntime.Aot"), MetadataMatch::Exact,
         AotMetadataError::UnsupportedMode},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(CodeRuntime::LoadSupplementaryMetadata(c.bytes, c.mode), c.expected);
    }
    EXPECT_TRUE(CodeRuntime::HasAotMetadata("CodeRuntime.Aot"));
    EXPECT_FALSE(CodeRuntime::HasAotMetadata("CodeRuntime.Missing"));
    // A name listed twice is handed over twice; supplementing again is accepted.
    EXPECT_EQ(CodeRuntime::LoadSupplementaryMetadata(Metadata("assembly=CodeRuntime.Aot"), MetadataMatch::Lenient),
              AotMetadataError::Ok);
}

TEST(CodeRuntime, AotMetadataNeverSupplementsAModuleAssembly) {
    // The module must be loaded first; otherwise the assembly would be missing anyway and the
    // expected code would prove nothing about modules.
    ASSERT_TRUE(CodeRuntime::LoadModule(SampleModuleBytes()).ok);
    EXPECT_EQ(CodeRuntime::LoadSupplementaryMetadata(Metadata("assembly=Velmo.HotUpdate"), MetadataMatch::Lenient),
              AotMetadataError::AotAssemblyNotFound);
    EXPECT_FALSE(CodeRuntime::HasAotMetadata("Velmo.HotUpdate"));
}

TEST(CodeRuntime, ErrorNames) {
    EXPECT_EQ(CodeRuntime::ErrorName(AotMetadataError::Ok), "Ok");
    EXPECT_EQ(CodeRuntime::ErrorName(AotMetadataError::BadImageFormat), "BadImageFormat");
    EXPECT_EQ(CodeRuntime::ErrorName(AotMetadataError::AotAssemblyNotFound), "AotAssemblyNotFound");
    EXPECT_EQ(CodeRuntime::ErrorName(AotMetadataError::UnsupportedMode), "UnsupportedMode");
    // A value without a name of its own keeps its number in the text, so 9 reads as Unknown(9).
    EXPECT_EQ(CodeRuntime::ErrorName(static_cast<AotMetadataError>(9)), "Unknown(9)");
}
