#include "Engine/Code/Internal/ModuleImage.h"

#include <elf.h>

#include <cstdint>
#include <cstring>
#include <optional>

namespace Engine::Internal {

namespace {

#if defined(__x86_64__)
constexpr std::uint16_t HostMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr std::uint16_t HostMachine = EM_AARCH64;
#else
#error "module images are read for x86-64 and arm64 only"
#endif

template <class T>
bool ReadAt(std::string_view image, std::uint64_t offset, T& out) {
    if (offset > image.size() || image.size() - offset < sizeof(T)) return false;
    std::memcpy(&out, image.data() + offset, sizeof(T));
    return true;
}

// File offset of a virtual address, through the loadable segments.
std::optional<std::uint64_t> FileOffset(std::string_view image, const Elf64_Ehdr& header, std::uint64_t address) {
    for (std::uint16_t i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment{};
        if (!ReadAt(image, header.e_phoff + std::uint64_t{i} * header.e_phentsize, segment)) return std::nullopt;
        if (segment.p_type != PT_LOAD) continue;
        if (address >= segment.p_vaddr && address - segment.p_vaddr < segment.p_filesz)
            return address - segment.p_vaddr + segment.p_offset;
    }
    return std::nullopt;
}

}  // namespace

bool TryReadModuleName(std::string_view image, std::string& name, std::string& error) {
    Elf64_Ehdr header{};
    if (image.empty()) return error = "the module image is empty", false;
    if (!ReadAt(image, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
        return error = "the module image is not an ELF file", false;
    if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_type != ET_DYN)
        return error = "the module image is not a 64-bit ELF shared object", false;
    if (header.e_machine != HostMachine) return error = "the module image is built for another machine", false;
    if (header.e_phentsize != sizeof(Elf64_Phdr)) return error = "the module image has a damaged header", false;

    std::optional<Elf64_Phdr> dynamic;
    for (std::uint16_t i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment{};
        if (!ReadAt(image, header.e_phoff + std::uint64_t{i} * sizeof(Elf64_Phdr), segment))
            return error = "the module image is cut short", false;
        if (segment.p_type == PT_DYNAMIC) dynamic = segment;
    }
    if (!dynamic) return error = "the module image has no dynamic section", false;

    std::optional<std::uint64_t> stringTable, stringTableSize, soname;
    const std::uint64_t count = dynamic->p_filesz / sizeof(Elf64_Dyn);
    for (std::uint64_t i = 0; i < count; ++i) {
        Elf64_Dyn entry{};
        if (!ReadAt(image, dynamic->p_offset + i * sizeof(Elf64_Dyn), entry))
            return error = "the module image is cut short", false;
        if (entry.d_tag == DT_NULL) break;
        if (entry.d_tag == DT_STRTAB) stringTable = entry.d_un.d_ptr;
        if (entry.d_tag == DT_STRSZ) stringTableSize = entry.d_un.d_val;
        if (entry.d_tag == DT_SONAME) soname = entry.d_un.d_val;
    }
    if (!soname) return error = "the module image has no name (DT_SONAME)", false;
    if (!stringTable || !stringTableSize) return error = "the module image has no string table", false;
    const std::optional<std::uint64_t> tableOffset = FileOffset(image, header, *stringTable);
    if (!tableOffset || *tableOffset > image.size() || *soname >= *stringTableSize ||
        image.size() - *tableOffset < *stringTableSize)
        return error = "the module image is cut short", false;

    const std::string_view table = image.substr(*tableOffset, *stringTableSize);
    const std::size_t end = table.find('\0', *soname);
    if (end == std::string_view::npos || end == *soname) return error = "the module image has a damaged name", false;
    name = std::string(table.substr(*soname, end - *soname));
    return true;
}

}  // namespace Engine::Internal
