#include "Engine/Code/Internal/ModuleImage.h"

#include <elf.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace Engine::Internal {

namespace {

#if defined(__x86_64__)
constexpr std::uint16_t HostMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr std::uint16_t HostMachine = EM_AARCH64;
#else
#error "module images are read for x86-64 and arm64 only"
#endif

constexpr const char* CutShort = "the module image is cut short";
constexpr const char* DamagedDynamic = "the module image has a damaged dynamic section";

// Dynamic entries whose value is an address the dynamic loader reads through before the module's
// own code runs, with the entry giving the table's size (DT_NULL: none, one word is read at least).
struct AddressTag {
    std::int64_t address;
    std::int64_t size;
};
constexpr AddressTag AddressTags[] = {
    {DT_STRTAB, DT_STRSZ},         {DT_SYMTAB, DT_NULL},
    {DT_HASH, DT_NULL},            {DT_GNU_HASH, DT_NULL},
    {DT_RELA, DT_RELASZ},          {DT_REL, DT_RELSZ},
    {DT_JMPREL, DT_PLTRELSZ},      {DT_RELR, DT_RELRSZ},
    {DT_INIT, DT_NULL},            {DT_FINI, DT_NULL},
    {DT_INIT_ARRAY, DT_INIT_ARRAYSZ}, {DT_FINI_ARRAY, DT_FINI_ARRAYSZ},
    {DT_PREINIT_ARRAY, DT_PREINIT_ARRAYSZ}, {DT_PLTGOT, DT_NULL},
    {DT_VERSYM, DT_NULL},          {DT_VERDEF, DT_NULL},
    {DT_VERNEED, DT_NULL},
};

// Dynamic entries whose value is an offset into the string table.
bool IsStringTag(std::int64_t tag) {
    return tag == DT_NEEDED || tag == DT_SONAME || tag == DT_RPATH || tag == DT_RUNPATH;
}

bool InImage(std::string_view image, std::uint64_t offset, std::uint64_t size) {
    return offset <= image.size() && size <= image.size() - offset;
}

template <class T>
bool ReadAt(std::string_view image, std::uint64_t offset, T& out) {
    if (!InImage(image, offset, sizeof(T))) return false;
    std::memcpy(&out, image.data() + offset, sizeof(T));
    return true;
}

// Whether [begin, begin + size) lies inside [start, start + length).
bool Within(std::uint64_t begin, std::uint64_t size, std::uint64_t start, std::uint64_t length) {
    return begin >= start && begin - start <= length && size <= length - (begin - start);
}

// File offset of [address, address + size) when one loadable segment maps all of it from the file.
std::optional<std::uint64_t> FileOffset(const std::vector<Elf64_Phdr>& segments, std::uint64_t address,
                                        std::uint64_t size) {
    for (const Elf64_Phdr& segment : segments) {
        if (segment.p_type == PT_LOAD && Within(address, size, segment.p_vaddr, segment.p_filesz))
            return address - segment.p_vaddr + segment.p_offset;
    }
    return std::nullopt;
}

// Whether [address, address + size) lies in the memory of one loadable segment.
bool InLoadedMemory(const std::vector<Elf64_Phdr>& segments, std::uint64_t address, std::uint64_t size) {
    for (const Elf64_Phdr& segment : segments) {
        if (segment.p_type == PT_LOAD && Within(address, size, segment.p_vaddr, segment.p_memsz)) return true;
    }
    return false;
}

// Every word the dynamic loader's relocations write lies in the memory of a loadable segment: a
// damaged target would have the loader write outside the mapping before any check of ours could
// run. The tables themselves must be file bytes of a loadable segment.
bool RelocationsStayInside(std::string_view image, const std::vector<Elf64_Phdr>& segments,
                           std::int64_t tableTag, std::uint64_t table, std::uint64_t size) {
    const std::optional<std::uint64_t> offset = FileOffset(segments, table, size);
    if (!offset) return false;
    constexpr std::uint64_t Word = sizeof(std::uint64_t);
    auto target = [&](std::uint64_t address) { return InLoadedMemory(segments, address, Word); };
    if (tableTag == DT_RELR) {
        // Address entries (low bit clear) relocate one word; bitmaps relocate the 63 words after.
        std::uint64_t next = 0;
        for (std::uint64_t at = 0; at + Word <= size; at += Word) {
            std::uint64_t entry = 0;
            ReadAt(image, *offset + at, entry);
            if ((entry & 1) == 0) {
                if (!target(entry)) return false;
                next = entry + Word;
                continue;
            }
            for (unsigned bit = 1; bit < 64; ++bit)
                if ((entry >> bit) & 1 && !target(next + (bit - 1) * Word)) return false;
            next += 63 * Word;
        }
        return true;
    }
    const std::uint64_t step = tableTag == DT_REL ? sizeof(Elf64_Rel) : sizeof(Elf64_Rela);
    for (std::uint64_t at = 0; at + step <= size; at += step) {
        Elf64_Rel entry{};  // r_offset leads both entry kinds
        ReadAt(image, *offset + at, entry);
        if (!target(entry.r_offset)) return false;
    }
    return true;
}

// The section header table and every section with file content lie inside the image.
const char* CheckSections(std::string_view image, const Elf64_Ehdr& header) {
    if (header.e_shoff == 0) return nullptr;
    if (header.e_shentsize != sizeof(Elf64_Shdr)) return "the module image has a damaged header";
    std::uint64_t count = header.e_shnum;
    if (count == 0) {
        // More sections than the header can count: the number stands in the first entry.
        Elf64_Shdr first{};
        if (!ReadAt(image, header.e_shoff, first)) return CutShort;
        count = first.sh_size;
    }
    if (count > image.size() / sizeof(Elf64_Shdr) || !InImage(image, header.e_shoff, count * sizeof(Elf64_Shdr)))
        return CutShort;
    for (std::uint64_t i = 0; i < count; ++i) {
        Elf64_Shdr section{};
        ReadAt(image, header.e_shoff + i * sizeof(Elf64_Shdr), section);
        if (section.sh_type != SHT_NOBITS && !InImage(image, section.sh_offset, section.sh_size)) return CutShort;
    }
    return nullptr;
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

    std::vector<Elf64_Phdr> segments(header.e_phnum);
    std::optional<Elf64_Phdr> dynamic;
    for (std::uint16_t i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr& segment = segments[i];
        if (!ReadAt(image, header.e_phoff + std::uint64_t{i} * sizeof(Elf64_Phdr), segment) ||
            !InImage(image, segment.p_offset, segment.p_filesz))
            return error = CutShort, false;
        if (segment.p_type == PT_LOAD && segment.p_filesz > segment.p_memsz)
            return error = "the module image has a damaged segment", false;
        if (segment.p_type == PT_DYNAMIC) dynamic = segment;
    }
    if (!dynamic) return error = "the module image has no dynamic section", false;
    if (const char* reason = CheckSections(image, header)) return error = reason, false;
    // The dynamic loader reads the section through its mapping, up to its DT_NULL entry.
    if (FileOffset(segments, dynamic->p_vaddr, dynamic->p_filesz) != dynamic->p_offset)
        return error = DamagedDynamic, false;

    std::vector<Elf64_Dyn> entries;
    bool terminated = false;
    const std::uint64_t count = dynamic->p_filesz / sizeof(Elf64_Dyn);
    for (std::uint64_t i = 0; i < count && !terminated; ++i) {
        Elf64_Dyn entry{};
        ReadAt(image, dynamic->p_offset + i * sizeof(Elf64_Dyn), entry);
        terminated = entry.d_tag == DT_NULL;
        if (!terminated) entries.push_back(entry);
    }
    if (!terminated) return error = DamagedDynamic, false;
    // As the dynamic loader does: a later entry of a tag replaces an earlier one.
    auto last = [&entries](std::int64_t tag) -> std::optional<std::uint64_t> {
        for (auto it = entries.rbegin(); it != entries.rend(); ++it)
            if (it->d_tag == tag) return it->d_un.d_val;
        return std::nullopt;
    };

    const std::optional<std::uint64_t> soname = last(DT_SONAME);
    const std::optional<std::uint64_t> stringTable = last(DT_STRTAB);
    const std::optional<std::uint64_t> stringTableSize = last(DT_STRSZ);
    if (!soname) return error = "the module image has no name (DT_SONAME)", false;
    if (!stringTable || !stringTableSize) return error = "the module image has no string table", false;
    const std::optional<std::uint64_t> tableOffset = FileOffset(segments, *stringTable, *stringTableSize);
    if (!tableOffset) return error = DamagedDynamic, false;
    // The procedure-linkage relocations are of the kind DT_PLTREL names.
    const auto pltKind = static_cast<std::int64_t>(last(DT_PLTREL).value_or(DT_RELA));
    for (const Elf64_Dyn& entry : entries) {
        if (IsStringTag(entry.d_tag) && entry.d_un.d_val >= *stringTableSize) return error = DamagedDynamic, false;
        for (const AddressTag& tag : AddressTags) {
            if (entry.d_tag != tag.address) continue;
            const std::uint64_t size = tag.size == DT_NULL ? sizeof(std::uint64_t) : last(tag.size).value_or(0);
            if (!InLoadedMemory(segments, entry.d_un.d_ptr, size)) return error = DamagedDynamic, false;
            const bool relocations = tag.address == DT_RELA || tag.address == DT_REL ||
                                     tag.address == DT_JMPREL || tag.address == DT_RELR;
            if (relocations && !RelocationsStayInside(image, segments,
                                                      tag.address == DT_JMPREL ? pltKind : tag.address,
                                                      entry.d_un.d_ptr, size))
                return error = DamagedDynamic, false;
        }
    }

    const std::string_view table = image.substr(*tableOffset, *stringTableSize);
    const std::size_t end = table.find('\0', *soname);
    if (end == std::string_view::npos || end == *soname) return error = "the module image has a damaged name", false;
    name = std::string(table.substr(*soname, end - *soname));
    return true;
}

}  // namespace Engine::Internal
