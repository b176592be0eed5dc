#include "Engine/Code/Internal/ModuleImage.h"

#include <elf.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Engine::Internal {

namespace {

#if defined(__x86_64__)
constexpr std::uint16_t HostMachine = EM_X86_64;
constexpr std::uint32_t RelocRelative = R_X86_64_RELATIVE;
constexpr std::uint32_t RelocIndirect = R_X86_64_IRELATIVE;
constexpr std::uint32_t RelocTlsDescriptor = R_X86_64_TLSDESC;
// The kinds a position-independent module carries; a copy relocation, for one, belongs to programs
// only and would have the loader copy a symbol's whole size into a word.
constexpr std::uint32_t PlainKinds[] = {R_X86_64_NONE, R_X86_64_64, R_X86_64_GLOB_DAT, R_X86_64_JUMP_SLOT,
                                        R_X86_64_RELATIVE, R_X86_64_IRELATIVE};
constexpr std::uint32_t TlsKinds[] = {R_X86_64_DTPMOD64, R_X86_64_DTPOFF64, R_X86_64_TPOFF64, R_X86_64_TLSDESC};
#elif defined(__aarch64__)
constexpr std::uint16_t HostMachine = EM_AARCH64;
constexpr std::uint32_t RelocRelative = R_AARCH64_RELATIVE;
constexpr std::uint32_t RelocIndirect = R_AARCH64_IRELATIVE;
constexpr std::uint32_t RelocTlsDescriptor = R_AARCH64_TLSDESC;
constexpr std::uint32_t PlainKinds[] = {R_AARCH64_NONE, R_AARCH64_ABS64, R_AARCH64_GLOB_DAT, R_AARCH64_JUMP_SLOT,
                                        R_AARCH64_RELATIVE, R_AARCH64_IRELATIVE};
constexpr std::uint32_t TlsKinds[] = {R_AARCH64_TLS_DTPMOD, R_AARCH64_TLS_DTPREL, R_AARCH64_TLS_TPREL,
                                      R_AARCH64_TLSDESC};
#else
#error "module images are read for x86-64 and arm64 only"
#endif

constexpr const char* CutShort = "the module image is cut short";
constexpr const char* DamagedHeader = "the module image has a damaged header";
constexpr const char* DamagedSegment = "the module image has a damaged segment";
constexpr const char* DamagedDynamic = "the module image has a damaged dynamic section";
constexpr const char* DamagedStrings = "the module image has a damaged string table";
constexpr const char* DamagedSymbols = "the module image has a damaged symbol table";
constexpr const char* DamagedHash = "the module image has a damaged hash table";
constexpr const char* DamagedRelocations = "the module image has damaged relocations";
constexpr const char* DamagedVersions = "the module image has damaged version tables";

constexpr std::uint64_t Word = sizeof(std::uint64_t);

// Dynamic entries whose value is an address the dynamic loader reads or writes through, with the
// entry giving the table's size (DT_NULL: a fixed size). The symbol, hash and version tables are
// walked whole further down.
struct AddressTag {
    std::int64_t address;
    std::int64_t size;
    std::uint64_t fixedSize;
};
constexpr AddressTag AddressTags[] = {
    {DT_STRTAB, DT_STRSZ, 0},
    {DT_RELA, DT_RELASZ, 0},
    {DT_REL, DT_RELSZ, 0},
    {DT_JMPREL, DT_PLTRELSZ, 0},
    {DT_RELR, DT_RELRSZ, 0},
    {DT_INIT_ARRAY, DT_INIT_ARRAYSZ, 0},
    {DT_FINI_ARRAY, DT_FINI_ARRAYSZ, 0},
    {DT_PREINIT_ARRAY, DT_PREINIT_ARRAYSZ, 0},
    {DT_PLTGOT, DT_NULL, 3 * Word},  // the loader's own words of the procedure-linkage table
    {DT_TLSDESC_GOT, DT_NULL, Word},
    {DT_TLSDESC_PLT, DT_NULL, 1},
};

// Tables the loader takes with their size and entry size: the size entry and a sound entry size
// must come with the table, or the loader reads through a missing entry.
struct SizedTable {
    std::int64_t address;
    std::int64_t size;
    std::int64_t entrySize;  // DT_NULL: the entries are words and no entry names their size
    std::uint64_t entryBytes;
};
constexpr SizedTable SizedTables[] = {
    {DT_RELA, DT_RELASZ, DT_RELAENT, sizeof(Elf64_Rela)},
    {DT_JMPREL, DT_PLTRELSZ, DT_NULL, sizeof(Elf64_Rela)},
    {DT_RELR, DT_RELRSZ, DT_RELRENT, Word},
    {DT_INIT_ARRAY, DT_INIT_ARRAYSZ, DT_NULL, Word},
    {DT_FINI_ARRAY, DT_FINI_ARRAYSZ, DT_NULL, Word},
    {DT_PREINIT_ARRAY, DT_PREINIT_ARRAYSZ, DT_NULL, Word},
};

// Dynamic entries whose value is an offset into the string table.
bool IsStringTag(std::int64_t tag) {
    return tag == DT_NEEDED || tag == DT_SONAME || tag == DT_RPATH || tag == DT_RUNPATH || tag == DT_AUXILIARY ||
           tag == DT_FILTER || tag == DT_AUDIT || tag == DT_DEPAUDIT || tag == DT_CONFIG;
}

template <std::size_t N>
bool OneOf(std::uint32_t kind, const std::uint32_t (&kinds)[N]) {
    for (std::uint32_t k : kinds)
        if (k == kind) return true;
    return false;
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

bool IsPowerOfTwo(std::uint64_t value) { return value != 0 && (value & (value - 1)) == 0; }

// The image with its program headers and dynamic entries read, and what the checks learn on the way.
class Reader {
public:
    explicit Reader(std::string_view image) : _image(image) {}

    const char* Check(std::string& name);

private:
    const char* CheckSegments(const Elf64_Ehdr& header);
    const char* CheckSections(const Elf64_Ehdr& header) const;
    const char* ReadDynamic();
    const char* CheckDynamic();
    const char* CountSymbols();
    const char* CheckSymbols() const;
    const char* CheckRelocations() const;
    const char* CheckRelocationTable(std::int64_t tableTag) const;
    const char* CheckRelr(std::uint64_t table, std::uint64_t size) const;
    const char* CheckVersions() const;

    std::optional<std::uint64_t> Last(std::int64_t tag) const {
        for (auto it = _entries.rbegin(); it != _entries.rend(); ++it)
            if (it->d_tag == tag) return it->d_un.d_val;
        return std::nullopt;
    }
    // File offset of [address, address + size) when one readable loadable segment maps all of it
    // from the file: where the loader reads a table.
    std::optional<std::uint64_t> FileOffset(std::uint64_t address, std::uint64_t size) const {
        for (const Elf64_Phdr& segment : _loads)
            if ((segment.p_flags & PF_R) && Within(address, size, segment.p_vaddr, segment.p_filesz))
                return address - segment.p_vaddr + segment.p_offset;
        return std::nullopt;
    }
    // Whether [address, address + size) lies in the memory of one loadable segment with these flags.
    bool InLoadedMemory(std::uint64_t address, std::uint64_t size, std::uint32_t flags = PF_R) const {
        for (const Elf64_Phdr& segment : _loads)
            if ((segment.p_flags & flags) == flags && Within(address, size, segment.p_vaddr, segment.p_memsz))
                return true;
        return false;
    }
    // Whether the whole pages of a range, which the loader makes read-only after relocating, are
    // pages of the loadable segment the range starts in: a linker may end the range at the end of
    // the segment's last page, past its bytes (lld does).
    bool InLoadedPages(const Elf64_Phdr& range) const {
        const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
        if (range.p_vaddr + range.p_memsz < range.p_vaddr) return false;
        const std::uint64_t end = (range.p_vaddr + range.p_memsz) & ~(page - 1);
        for (const Elf64_Phdr& segment : _loads) {
            const std::uint64_t segmentEnd = segment.p_vaddr + segment.p_memsz;
            if (segmentEnd > ~std::uint64_t{0} - page) continue;
            const std::uint64_t pagesEnd = (segmentEnd + page - 1) & ~(page - 1);
            if (range.p_vaddr >= segment.p_vaddr && range.p_vaddr < segmentEnd && end <= pagesEnd) return true;
        }
        return false;
    }
    // Whether [address, address + size) is file bytes of an executable loadable segment.
    bool InCode(std::uint64_t address, std::uint64_t size) const {
        for (const Elf64_Phdr& segment : _loads)
            if ((segment.p_flags & PF_X) && Within(address, size, segment.p_vaddr, segment.p_filesz)) return true;
        return false;
    }
    // Relocations write into writable segments; with text relocations the loader opens the others
    // for writing while it relocates.
    bool Writable(std::uint64_t address, std::uint64_t size) const {
        const bool textRelocations = Last(DT_TEXTREL) || (Last(DT_FLAGS).value_or(0) & DF_TEXTREL);
        return InLoadedMemory(address, size, textRelocations ? 0 : PF_W);
    }
    template <class T>
    bool ReadLoaded(std::uint64_t address, T& out) const {
        const std::optional<std::uint64_t> offset = FileOffset(address, sizeof(T));
        return offset && ReadAt(_image, *offset, out);
    }
    // The string at an offset of the string table; the table ends in a zero byte, so every offset
    // inside it reads a terminated string.
    std::optional<std::string_view> String(std::uint64_t offset) const {
        if (offset >= _strings.size()) return std::nullopt;
        return std::string_view(_strings.data() + offset);
    }
    bool DefinedHere(const Elf64_Sym& symbol) const { return symbol.st_shndx != SHN_UNDEF; }

    std::string_view _image;
    std::vector<Elf64_Phdr> _loads;
    std::optional<Elf64_Phdr> _dynamic;
    std::optional<Elf64_Phdr> _tls;
    std::vector<Elf64_Dyn> _entries;
    std::string_view _strings;
    std::uint64_t _symbolCount = 0;
    std::vector<Elf64_Sym> _symbols;
};

const char* Reader::CheckSegments(const Elf64_Ehdr& header) {
    std::vector<Elf64_Phdr> segments(header.e_phnum);
    for (std::uint16_t i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr& segment = segments[i];
        if (!ReadAt(_image, header.e_phoff + std::uint64_t{i} * sizeof(Elf64_Phdr), segment) ||
            !InImage(_image, segment.p_offset, segment.p_filesz))
            return CutShort;
        if (segment.p_type == PT_LOAD) {
            if (segment.p_filesz > segment.p_memsz) return DamagedSegment;
            // The loader reserves the span from the first segment to the last and maps each one at
            // its place in it: out of order or overlapping, a segment lands on memory not reserved.
            if (segment.p_vaddr + segment.p_memsz < segment.p_vaddr) return DamagedSegment;
            if (segment.p_align > 1 && !IsPowerOfTwo(segment.p_align)) return DamagedSegment;
            if (!_loads.empty() && segment.p_vaddr < _loads.back().p_vaddr + _loads.back().p_memsz)
                return DamagedSegment;
            _loads.push_back(segment);
        }
        if (segment.p_type == PT_DYNAMIC) _dynamic = segment;
        if (segment.p_type == PT_TLS) {
            if (_tls || segment.p_filesz > segment.p_memsz || !IsPowerOfTwo(segment.p_align)) return DamagedSegment;
            _tls = segment;
        }
    }
    // Segments the loader reads through the mapping: their bytes must be mapped from the file.
    for (const Elf64_Phdr& segment : segments) {
        switch (segment.p_type) {
            case PT_TLS:
            case PT_NOTE:
            case PT_GNU_PROPERTY:
            case PT_GNU_EH_FRAME:
                if (segment.p_filesz > 0 && !FileOffset(segment.p_vaddr, segment.p_filesz)) return DamagedSegment;
                break;
            case PT_GNU_RELRO:
                if (!InLoadedMemory(segment.p_vaddr, segment.p_memsz, 0) && !InLoadedPages(segment))
                    return DamagedSegment;
                break;
            case PT_PHDR:
                // Taken as the program headers of the loaded module: they must be these.
                if (FileOffset(segment.p_vaddr, std::uint64_t{header.e_phnum} * sizeof(Elf64_Phdr)) != header.e_phoff)
                    return DamagedSegment;
                break;
            default: break;
        }
    }
    return nullptr;
}

// The section header table and every section with file content lie inside the image.
const char* Reader::CheckSections(const Elf64_Ehdr& header) const {
    if (header.e_shoff == 0) return nullptr;
    if (header.e_shentsize != sizeof(Elf64_Shdr)) return DamagedHeader;
    std::uint64_t count = header.e_shnum;
    if (count == 0) {
        // More sections than the header can count: the number stands in the first entry.
        Elf64_Shdr first{};
        if (!ReadAt(_image, header.e_shoff, first)) return CutShort;
        count = first.sh_size;
    }
    if (count > _image.size() / sizeof(Elf64_Shdr) || !InImage(_image, header.e_shoff, count * sizeof(Elf64_Shdr)))
        return CutShort;
    for (std::uint64_t i = 0; i < count; ++i) {
        Elf64_Shdr section{};
        ReadAt(_image, header.e_shoff + i * sizeof(Elf64_Shdr), section);
        if (section.sh_type != SHT_NOBITS && !InImage(_image, section.sh_offset, section.sh_size)) return CutShort;
    }
    return nullptr;
}

// The loader reads the section through its mapping, up to its DT_NULL entry.
const char* Reader::ReadDynamic() {
    if (FileOffset(_dynamic->p_vaddr, _dynamic->p_filesz) != _dynamic->p_offset) return DamagedDynamic;
    const std::uint64_t count = _dynamic->p_filesz / sizeof(Elf64_Dyn);
    for (std::uint64_t i = 0; i < count; ++i) {
        Elf64_Dyn entry{};
        ReadAt(_image, _dynamic->p_offset + i * sizeof(Elf64_Dyn), entry);
        if (entry.d_tag == DT_NULL) return nullptr;
        _entries.push_back(entry);
    }
    return DamagedDynamic;
}

const char* Reader::CheckDynamic() {
    const std::optional<std::uint64_t> stringTable = Last(DT_STRTAB);
    const std::optional<std::uint64_t> stringTableSize = Last(DT_STRSZ);
    if (!stringTable || !stringTableSize) return "the module image has no string table";
    const std::optional<std::uint64_t> tableOffset = FileOffset(*stringTable, *stringTableSize);
    if (!tableOffset) return DamagedDynamic;
    _strings = _image.substr(*tableOffset, *stringTableSize);
    if (_strings.empty() || _strings.back() != '\0') return DamagedStrings;

    // These machines relocate with addends only; the loader asserts the kind and the entry sizes.
    if (Last(DT_PLTREL).value_or(DT_RELA) != DT_RELA) return DamagedDynamic;
    if (Last(DT_SYMENT).value_or(sizeof(Elf64_Sym)) != sizeof(Elf64_Sym)) return DamagedDynamic;
    const bool plt = Last(DT_JMPREL).has_value();
    if (plt != Last(DT_PLTREL).has_value() || plt != Last(DT_PLTRELSZ).has_value()) return DamagedDynamic;
    for (const SizedTable& table : SizedTables) {
        const std::optional<std::uint64_t> size = Last(table.size);
        if (Last(table.address).has_value() != size.has_value()) return DamagedDynamic;
        if (!size) continue;
        if (*size % table.entryBytes != 0) return DamagedDynamic;
        if (table.entrySize != DT_NULL && Last(table.entrySize) != table.entryBytes) return DamagedDynamic;
    }

    for (const Elf64_Dyn& entry : _entries) {
        if (IsStringTag(entry.d_tag) && !String(entry.d_un.d_val)) return DamagedDynamic;
        // The loader calls these as the module loads and as the process ends.
        if ((entry.d_tag == DT_INIT || entry.d_tag == DT_FINI) && !InCode(entry.d_un.d_ptr, 1)) return DamagedDynamic;
        for (const AddressTag& tag : AddressTags) {
            if (entry.d_tag != tag.address) continue;
            const std::uint64_t size = tag.size == DT_NULL ? tag.fixedSize : Last(tag.size).value_or(0);
            if (!InLoadedMemory(entry.d_un.d_ptr, size)) return DamagedDynamic;
        }
    }
    return nullptr;
}

// The number of symbols comes from the hash tables: the loader never reads past the last symbol a
// hash chain reaches, nor past a symbol a relocation names, and those are checked against it.
const char* Reader::CountSymbols() {
    const std::optional<std::uint64_t> gnuHash = Last(DT_GNU_HASH);
    const std::optional<std::uint64_t> sysvHash = Last(DT_HASH);
    if (!gnuHash && !sysvHash) return DamagedHash;
    std::uint64_t count = 1;  // the null symbol is read at least

    if (sysvHash) {
        std::uint32_t head[2];
        if (!ReadLoaded(*sysvHash, head)) return DamagedHash;
        const std::uint64_t buckets = head[0], chains = head[1];
        const std::optional<std::uint64_t> offset = FileOffset(*sysvHash, 4 * (2 + buckets + chains));
        if (buckets == 0 || !offset) return DamagedHash;
        std::vector<std::uint32_t> words(buckets + chains);
        std::memcpy(words.data(), _image.data() + *offset + 8, 4 * words.size());
        // Every chain ends: each symbol sits in one chain once, so a walk that meets one again loops.
        std::vector<bool> seen(chains);
        for (std::uint64_t b = 0; b < buckets; ++b) {
            for (std::uint64_t at = words[b]; at != STN_UNDEF; at = words[buckets + at]) {
                if (at >= chains || seen[at]) return DamagedHash;
                seen[at] = true;
            }
        }
        for (std::uint64_t c = 0; c < chains; ++c)
            if (words[buckets + c] >= chains) return DamagedHash;
        count = std::max(count, chains);
    }

    if (gnuHash) {
        std::uint32_t head[4];
        if (!ReadLoaded(*gnuHash, head)) return DamagedHash;
        const std::uint64_t buckets = head[0], first = head[1], bloomWords = head[2], bloomShift = head[3];
        // The bloom filter is indexed with its size less one as a mask, so the size is a power of two.
        if (buckets == 0 || !IsPowerOfTwo(bloomWords) || bloomShift >= 64) return DamagedHash;
        const std::uint64_t bucketsAt = *gnuHash + 16 + Word * bloomWords;
        const std::optional<std::uint64_t> offset = FileOffset(*gnuHash, 16 + Word * bloomWords + 4 * buckets);
        if (!offset) return DamagedHash;
        std::uint64_t last = 0;
        for (std::uint64_t b = 0; b < buckets; ++b) {
            std::uint32_t start = 0;
            ReadAt(_image, *offset + 16 + Word * bloomWords + 4 * b, start);
            if (start != 0 && start < first) return DamagedHash;
            last = std::max<std::uint64_t>(last, start);
        }
        // Chains lie one after the other, so every walk ends by the end of the last bucket's chain.
        std::uint64_t gnuCount = first;
        if (last != 0) {
            const std::uint64_t chainsAt = bucketsAt + 4 * buckets;
            for (std::uint64_t at = last;; ++at) {
                std::uint32_t hash = 0;
                if (!ReadLoaded(chainsAt + 4 * (at - first), hash)) return DamagedHash;
                if (hash & 1) {
                    gnuCount = at + 1;
                    break;
                }
            }
        }
        count = std::max(count, gnuCount);
    }
    _symbolCount = count;
    return nullptr;
}

const char* Reader::CheckSymbols() const {
    for (const Elf64_Sym& symbol : _symbols) {
        if (!String(symbol.st_name)) return DamagedSymbols;
        const unsigned type = ELF64_ST_TYPE(symbol.st_info);
        // The loader calls an indirect function's resolver while it relocates.
        if (type == STT_GNU_IFUNC && DefinedHere(symbol) && !InCode(symbol.st_value, 1)) return DamagedSymbols;
        if (type == STT_TLS && DefinedHere(symbol) && !_tls) return DamagedSymbols;
    }
    return nullptr;
}

const char* Reader::CheckRelocationTable(std::int64_t tableTag) const {
    const std::optional<std::uint64_t> table = Last(tableTag);
    if (!table) return nullptr;
    const std::uint64_t size = *Last(tableTag == DT_RELA ? DT_RELASZ : DT_PLTRELSZ);
    const std::optional<std::uint64_t> offset = FileOffset(*table, size);
    if (!offset) return DamagedDynamic;
    // The loader applies the first DT_RELACOUNT entries as relative ones, asserting their kind.
    const std::uint64_t relative = tableTag == DT_RELA ? Last(DT_RELACOUNT).value_or(0) : 0;
    const std::uint64_t count = size / sizeof(Elf64_Rela);
    if (relative > count) return DamagedRelocations;
    for (std::uint64_t i = 0; i < count; ++i) {
        Elf64_Rela entry{};
        ReadAt(_image, *offset + i * sizeof(Elf64_Rela), entry);
        const std::uint32_t kind = ELF64_R_TYPE(entry.r_info);
        const std::uint64_t index = ELF64_R_SYM(entry.r_info);
        const bool tls = OneOf(kind, TlsKinds);
        if (!tls && !OneOf(kind, PlainKinds)) return DamagedRelocations;
        if (i < relative && kind != RelocRelative) return DamagedRelocations;
        // A damaged target would have the loader write outside the mapping.
        if (!Writable(entry.r_offset, kind == RelocTlsDescriptor ? 2 * Word : Word)) return DamagedRelocations;
        if (index >= _symbolCount) return DamagedRelocations;
        if (kind == RelocIndirect && !InCode(static_cast<std::uint64_t>(entry.r_addend), 1)) return DamagedRelocations;
        // Thread-local data of the module itself needs the module's thread-local segment.
        if (tls && !_tls && (index == STN_UNDEF || DefinedHere(_symbols[index]))) return DamagedRelocations;
    }
    return nullptr;
}

// Address entries (low bit clear) relocate one word; bitmaps relocate the 63 words after.
const char* Reader::CheckRelr(std::uint64_t table, std::uint64_t size) const {
    const std::optional<std::uint64_t> offset = FileOffset(table, size);
    if (!offset) return DamagedDynamic;
    std::uint64_t next = 0;
    for (std::uint64_t at = 0; at + Word <= size; at += Word) {
        std::uint64_t entry = 0;
        ReadAt(_image, *offset + at, entry);
        if ((entry & 1) == 0) {
            if (!Writable(entry, Word)) return DamagedRelocations;
            next = entry + Word;
            continue;
        }
        for (unsigned bit = 1; bit < 64; ++bit)
            if ((entry >> bit) & 1 && !Writable(next + (bit - 1) * Word, Word)) return DamagedRelocations;
        next += 63 * Word;
    }
    return nullptr;
}

const char* Reader::CheckRelocations() const {
    for (std::int64_t tag : {DT_RELA, DT_JMPREL})
        if (const char* reason = CheckRelocationTable(tag)) return reason;
    if (const std::optional<std::uint64_t> relr = Last(DT_RELR)) return CheckRelr(*relr, *Last(DT_RELRSZ));
    return nullptr;
}

// The version tables are chains of entries linked by forward offsets, walked to their last entry
// (next offset 0) as the loader walks them; the loader then indexes an array of the version
// indexes they define with every symbol's version.
const char* Reader::CheckVersions() const {
    // A linker writes the symbols' versions whenever it writes versions to define or need.
    if ((Last(DT_VERDEF) || Last(DT_VERNEED)) && !Last(DT_VERSYM)) return DamagedVersions;
    std::set<std::uint64_t> defined;

    if (const std::optional<std::uint64_t> table = Last(DT_VERDEF)) {
        std::uint64_t at = *table, count = 0;
        for (;; ++count) {
            Elf64_Verdef definition{};
            if (!ReadLoaded(at, definition) || definition.vd_version != VER_DEF_CURRENT ||
                definition.vd_cnt == 0)
                return DamagedVersions;
            std::uint64_t auxAt = at + definition.vd_aux;
            for (std::uint16_t i = 0; i < definition.vd_cnt; ++i) {
                Elf64_Verdaux aux{};
                if (!ReadLoaded(auxAt, aux) || !String(aux.vda_name)) return DamagedVersions;
                if (i + 1 < definition.vd_cnt && aux.vda_next == 0) return DamagedVersions;
                auxAt += aux.vda_next;
            }
            defined.insert(definition.vd_ndx & 0x7FFF);
            if (definition.vd_next == 0) break;
            at += definition.vd_next;
        }
        if (Last(DT_VERDEFNUM).value_or(count + 1) != count + 1) return DamagedVersions;
    }

    if (const std::optional<std::uint64_t> table = Last(DT_VERNEED)) {
        std::set<std::string_view> needed;
        for (const Elf64_Dyn& entry : _entries)
            if (entry.d_tag == DT_NEEDED) needed.insert(*String(entry.d_un.d_val));
        std::uint64_t at = *table, count = 0;
        for (;; ++count) {
            Elf64_Verneed need{};
            if (!ReadLoaded(at, need) || need.vn_version != VER_NEED_CURRENT || need.vn_cnt == 0)
                return DamagedVersions;
            // The loader asserts that the library a need names is among the module's own needs.
            const std::optional<std::string_view> file = String(need.vn_file);
            if (!file || !needed.count(*file)) return DamagedVersions;
            std::uint64_t auxAt = at + need.vn_aux;
            for (std::uint64_t i = 0;; ++i) {
                Elf64_Vernaux aux{};
                if (i >= need.vn_cnt || !ReadLoaded(auxAt, aux) || !String(aux.vna_name)) return DamagedVersions;
                defined.insert(aux.vna_other & 0x7FFF);
                if (aux.vna_next == 0) {
                    if (i + 1 != need.vn_cnt) return DamagedVersions;
                    break;
                }
                auxAt += aux.vna_next;
            }
            if (need.vn_next == 0) break;
            at += need.vn_next;
        }
        if (Last(DT_VERNEEDNUM).value_or(count + 1) != count + 1) return DamagedVersions;
    }

    if (const std::optional<std::uint64_t> table = Last(DT_VERSYM)) {
        const std::optional<std::uint64_t> offset = FileOffset(*table, 2 * _symbolCount);
        // Without a definition or need the loader has no array to index.
        if (!offset || defined.empty() || *defined.rbegin() == 0) return DamagedVersions;
        for (std::uint64_t i = 0; i < _symbolCount; ++i) {
            std::uint16_t version = 0;
            ReadAt(_image, *offset + 2 * i, version);
            version &= 0x7FFF;
            if (version > VER_NDX_GLOBAL && !defined.count(version)) return DamagedVersions;
        }
    }
    return nullptr;
}

const char* Reader::Check(std::string& name) {
    Elf64_Ehdr header{};
    if (_image.empty()) return "the module image is empty";
    if (!ReadAt(_image, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
        return "the module image is not an ELF file";
    if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_type != ET_DYN)
        return "the module image is not a 64-bit ELF shared object";
    if (header.e_machine != HostMachine) return "the module image is built for another machine";
    if (header.e_phentsize != sizeof(Elf64_Phdr)) return DamagedHeader;
    if (const char* reason = CheckSegments(header)) return reason;
    if (!_dynamic) return "the module image has no dynamic section";
    if (const char* reason = CheckSections(header)) return reason;
    if (const char* reason = ReadDynamic()) return reason;

    const std::optional<std::uint64_t> soname = Last(DT_SONAME);
    if (!soname) return "the module image has no name (DT_SONAME)";
    if (const char* reason = CheckDynamic()) return reason;

    const std::optional<std::uint64_t> symbolTable = Last(DT_SYMTAB);
    if (!symbolTable) return DamagedSymbols;
    if (const char* reason = CountSymbols()) return reason;
    const std::optional<std::uint64_t> symbolsAt = FileOffset(*symbolTable, _symbolCount * sizeof(Elf64_Sym));
    if (!symbolsAt) return DamagedSymbols;
    _symbols.resize(_symbolCount);
    std::memcpy(_symbols.data(), _image.data() + *symbolsAt, _symbolCount * sizeof(Elf64_Sym));
    if (const char* reason = CheckSymbols()) return reason;
    if (const char* reason = CheckRelocations()) return reason;
    if (const char* reason = CheckVersions()) return reason;

    const std::string_view moduleName = *String(*soname);
    if (moduleName.empty()) return "the module image has a damaged name";
    name = std::string(moduleName);
    return nullptr;
}

}  // namespace

bool TryReadModuleName(std::string_view image, std::string& name, std::string& error) {
    Reader reader(image);
    if (const char* reason = reader.Check(name)) return error = reason, false;
    return true;
}

}  // namespace Engine::Internal
