#include "tests/Support/ModuleImageFields.h"

#include <gtest/gtest.h>

#include <elf.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>

namespace Engine::Testing {

namespace {

#define VELMO_TAG(tag) {tag, #tag}
const std::map<std::int64_t, std::string> TagNames = {
    VELMO_TAG(DT_NULL),         VELMO_TAG(DT_NEEDED),       VELMO_TAG(DT_PLTRELSZ),     VELMO_TAG(DT_PLTGOT),
    VELMO_TAG(DT_HASH),         VELMO_TAG(DT_STRTAB),       VELMO_TAG(DT_SYMTAB),       VELMO_TAG(DT_RELA),
    VELMO_TAG(DT_RELASZ),       VELMO_TAG(DT_RELAENT),      VELMO_TAG(DT_STRSZ),        VELMO_TAG(DT_SYMENT),
    VELMO_TAG(DT_INIT),         VELMO_TAG(DT_FINI),         VELMO_TAG(DT_SONAME),       VELMO_TAG(DT_RPATH),
    VELMO_TAG(DT_SYMBOLIC),     VELMO_TAG(DT_REL),          VELMO_TAG(DT_RELSZ),        VELMO_TAG(DT_RELENT),
    VELMO_TAG(DT_PLTREL),       VELMO_TAG(DT_DEBUG),        VELMO_TAG(DT_TEXTREL),      VELMO_TAG(DT_JMPREL),
    VELMO_TAG(DT_BIND_NOW),     VELMO_TAG(DT_INIT_ARRAY),   VELMO_TAG(DT_FINI_ARRAY),   VELMO_TAG(DT_INIT_ARRAYSZ),
    VELMO_TAG(DT_FINI_ARRAYSZ), VELMO_TAG(DT_RUNPATH),      VELMO_TAG(DT_FLAGS),        VELMO_TAG(DT_GNU_HASH),
    VELMO_TAG(DT_VERSYM),       VELMO_TAG(DT_RELACOUNT),    VELMO_TAG(DT_FLAGS_1),      VELMO_TAG(DT_VERDEF),
    VELMO_TAG(DT_VERDEFNUM),    VELMO_TAG(DT_VERNEED),      VELMO_TAG(DT_VERNEEDNUM),
};
#undef VELMO_TAG

std::string Indexed(const char* table, std::size_t i, const char* member = nullptr) {
    std::string name = std::string(table) + "[" + std::to_string(i) + "]";
    if (member) name += std::string(".") + member;
    return name;
}

struct Member {
    const char* name;
    std::size_t offset;
    std::size_t width;
};
#define VELMO_MEMBER(type, member) Member{#member, offsetof(type, member), sizeof(type::member)}

// Version definitions and needs are both chains of entries, each with its own chain of aux entries.
template <class Entry, class Aux, auto Count, auto AuxOffset, auto Next, auto AuxNext, class Add>
void AddVersionChain(const std::string& image, std::size_t at, const char* label, const char* auxLabel,
                     std::initializer_list<Member> members, std::initializer_list<Member> auxMembers, Add add) {
    for (std::size_t i = 0, aux = 0;; ++i) {
        Entry entry;
        std::memcpy(&entry, image.data() + at, sizeof entry);
        for (const Member& member : members) add(Indexed(label, i, member.name), at + member.offset, member.width);
        std::size_t auxAt = at + entry.*AuxOffset;
        for (std::size_t j = 0; j < entry.*Count; ++j, ++aux) {
            Aux auxEntry;
            std::memcpy(&auxEntry, image.data() + auxAt, sizeof auxEntry);
            for (const Member& member : auxMembers)
                add(Indexed(auxLabel, aux, member.name), auxAt + member.offset, member.width);
            auxAt += auxEntry.*AuxNext;
        }
        if (entry.*Next == 0) return;
        at += entry.*Next;
    }
}

}  // namespace

ModuleImageFields ModuleImageFields::FromFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << "cannot read " << path;
    return ModuleImageFields({std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
}

ModuleImageFields::ModuleImageFields(std::string image) : _image(std::move(image)) {
    if (_image.size() < sizeof(Elf64_Ehdr)) {
        ADD_FAILURE() << "not a module image";
        return;
    }
    const auto header = [this](std::string name, std::size_t offset, std::size_t width) {
        Add(std::move(name), offset, width);
    };
#define VELMO_HEADER(member) header(#member, offsetof(Elf64_Ehdr, member), sizeof(Elf64_Ehdr::member))
    for (int i = EI_CLASS; i <= EI_OSABI; ++i) header(Indexed("e_ident", i), i, 1);
    VELMO_HEADER(e_type);
    VELMO_HEADER(e_machine);
    VELMO_HEADER(e_version);
    VELMO_HEADER(e_phoff);
    VELMO_HEADER(e_shoff);
    VELMO_HEADER(e_phentsize);
    VELMO_HEADER(e_phnum);
    VELMO_HEADER(e_shentsize);
    VELMO_HEADER(e_shnum);
    VELMO_HEADER(e_shstrndx);
#undef VELMO_HEADER

    const std::size_t phoff = Read(offsetof(Elf64_Ehdr, e_phoff), 8);
    const std::size_t phnum = Read(offsetof(Elf64_Ehdr, e_phnum), 2);
    std::size_t dynamicOffset = 0, dynamicSize = 0;
    for (std::size_t i = 0; i < phnum; ++i) {
        Elf64_Phdr segment;
        const std::size_t at = phoff + i * sizeof segment;
        std::memcpy(&segment, _image.data() + at, sizeof segment);
#define VELMO_SEGMENT(member) \
    Add(Indexed("phdr", i, #member), at + offsetof(Elf64_Phdr, member), sizeof(Elf64_Phdr::member))
        VELMO_SEGMENT(p_type);
        VELMO_SEGMENT(p_flags);
        VELMO_SEGMENT(p_offset);
        VELMO_SEGMENT(p_vaddr);
        VELMO_SEGMENT(p_filesz);
        VELMO_SEGMENT(p_memsz);
        VELMO_SEGMENT(p_align);
#undef VELMO_SEGMENT
        if (segment.p_type == PT_LOAD) _loads.push_back({segment.p_vaddr, segment.p_offset, segment.p_filesz});
        if (segment.p_type == PT_DYNAMIC) dynamicOffset = segment.p_offset, dynamicSize = segment.p_filesz;
    }

    std::map<std::int64_t, std::uint64_t> dynamic;
    std::map<std::int64_t, int> seen;
    for (std::size_t at = dynamicOffset; at + sizeof(Elf64_Dyn) <= dynamicOffset + dynamicSize;
         at += sizeof(Elf64_Dyn)) {
        Elf64_Dyn entry;
        std::memcpy(&entry, _image.data() + at, sizeof entry);
        const auto known = TagNames.find(entry.d_tag);
        std::string name = known != TagNames.end() ? known->second : "DT_" + std::to_string(entry.d_tag);
        if (const int n = ++seen[entry.d_tag]; n > 1) name += "#" + std::to_string(n);
        Add(name + ".tag", at, 8);
        if (entry.d_tag == DT_NULL) break;
        Add(name, at + 8, 8);
        dynamic.emplace(entry.d_tag, entry.d_un.d_val);
    }
    const auto tag = [&dynamic](std::int64_t t) { return dynamic.count(t) ? dynamic.at(t) : 0; };

    // The symbol count, as the hash tables give it.
    std::size_t symbols = 0;
    if (const std::uint64_t hash = tag(DT_HASH)) {
        const std::size_t at = OffsetOf(hash);
        const std::size_t buckets = Read(at, 4), chains = Read(at + 4, 4);
        Add("hash.nbucket", at, 4);
        Add("hash.nchain", at + 4, 4);
        for (std::size_t i = 0; i < buckets; ++i) Add(Indexed("hash.bucket", i), at + 8 + 4 * i, 4);
        for (std::size_t i = 0; i < chains; ++i) Add(Indexed("hash.chain", i), at + 8 + 4 * (buckets + i), 4);
        symbols = chains;
    }
    if (const std::uint64_t hash = tag(DT_GNU_HASH)) {
        const std::size_t at = OffsetOf(hash);
        const std::size_t buckets = Read(at, 4), first = Read(at + 4, 4), bloom = Read(at + 8, 4);
        Add("gnu_hash.nbuckets", at, 4);
        Add("gnu_hash.symoffset", at + 4, 4);
        Add("gnu_hash.bloom_size", at + 8, 4);
        Add("gnu_hash.bloom_shift", at + 12, 4);
        const std::size_t bucketsAt = at + 16 + 8 * bloom;
        for (std::size_t i = 0; i < bloom; ++i) Add(Indexed("gnu_hash.bloom", i), at + 16 + 8 * i, 8);
        std::size_t last = 0;
        for (std::size_t i = 0; i < buckets; ++i) {
            Add(Indexed("gnu_hash.bucket", i), bucketsAt + 4 * i, 4);
            last = std::max<std::size_t>(last, Read(bucketsAt + 4 * i, 4));
        }
        const std::size_t chainsAt = bucketsAt + 4 * buckets;
        std::size_t count = first;
        if (last >= first) {
            count = last;
            while ((Read(chainsAt + 4 * (count - first), 4) & 1) == 0) ++count;
            ++count;
        }
        for (std::size_t i = first; i < count; ++i)
            Add(Indexed("gnu_hash.chain", i - first), chainsAt + 4 * (i - first), 4);
        symbols = count;
    }

    if (const std::uint64_t table = tag(DT_SYMTAB)) {
        const std::size_t at = OffsetOf(table);
        for (std::size_t i = 0; i < symbols; ++i) {
            const std::size_t sym = at + i * sizeof(Elf64_Sym);
#define VELMO_SYMBOL(member) \
    Add(Indexed("dynsym", i, #member), sym + offsetof(Elf64_Sym, member), sizeof(Elf64_Sym::member))
            VELMO_SYMBOL(st_name);
            VELMO_SYMBOL(st_info);
            VELMO_SYMBOL(st_other);
            VELMO_SYMBOL(st_shndx);
            VELMO_SYMBOL(st_value);
            VELMO_SYMBOL(st_size);
#undef VELMO_SYMBOL
        }
    }
    if (const std::uint64_t table = tag(DT_VERSYM)) {
        for (std::size_t i = 0; i < symbols; ++i) Add(Indexed("versym", i), OffsetOf(table) + 2 * i, 2);
    }

    const auto relocations = [&](const char* label, std::int64_t tableTag, std::int64_t sizeTag) {
        if (!tag(tableTag)) return;
        const std::size_t at = OffsetOf(tag(tableTag));
        for (std::size_t i = 0; i < tag(sizeTag) / sizeof(Elf64_Rela); ++i) {
            const std::size_t entry = at + i * sizeof(Elf64_Rela);
            Add(Indexed(label, i, "r_offset"), entry, 8);
            Add(Indexed(label, i, "type"), entry + 8, 4);
            Add(Indexed(label, i, "sym"), entry + 12, 4);
            Add(Indexed(label, i, "r_addend"), entry + 16, 8);
        }
    };
    relocations("rela", DT_RELA, DT_RELASZ);
    relocations("jmprel", DT_JMPREL, DT_PLTRELSZ);

    const auto add = [this](std::string name, std::size_t offset, std::size_t width) {
        Add(std::move(name), offset, width);
    };
    if (const std::uint64_t table = tag(DT_VERNEED)) {
        AddVersionChain<Elf64_Verneed, Elf64_Vernaux, &Elf64_Verneed::vn_cnt, &Elf64_Verneed::vn_aux,
                        &Elf64_Verneed::vn_next, &Elf64_Vernaux::vna_next>(
            _image, OffsetOf(table), "verneed", "vernaux",
            {VELMO_MEMBER(Elf64_Verneed, vn_version), VELMO_MEMBER(Elf64_Verneed, vn_cnt),
             VELMO_MEMBER(Elf64_Verneed, vn_file), VELMO_MEMBER(Elf64_Verneed, vn_aux),
             VELMO_MEMBER(Elf64_Verneed, vn_next)},
            {VELMO_MEMBER(Elf64_Vernaux, vna_hash), VELMO_MEMBER(Elf64_Vernaux, vna_flags),
             VELMO_MEMBER(Elf64_Vernaux, vna_other), VELMO_MEMBER(Elf64_Vernaux, vna_name),
             VELMO_MEMBER(Elf64_Vernaux, vna_next)},
            add);
    }
    if (const std::uint64_t table = tag(DT_VERDEF)) {
        AddVersionChain<Elf64_Verdef, Elf64_Verdaux, &Elf64_Verdef::vd_cnt, &Elf64_Verdef::vd_aux,
                        &Elf64_Verdef::vd_next, &Elf64_Verdaux::vda_next>(
            _image, OffsetOf(table), "verdef", "verdaux",
            {VELMO_MEMBER(Elf64_Verdef, vd_version), VELMO_MEMBER(Elf64_Verdef, vd_flags),
             VELMO_MEMBER(Elf64_Verdef, vd_ndx), VELMO_MEMBER(Elf64_Verdef, vd_cnt),
             VELMO_MEMBER(Elf64_Verdef, vd_hash), VELMO_MEMBER(Elf64_Verdef, vd_aux),
             VELMO_MEMBER(Elf64_Verdef, vd_next)},
            {VELMO_MEMBER(Elf64_Verdaux, vda_name), VELMO_MEMBER(Elf64_Verdaux, vda_next)}, add);
    }

    const auto array = [&](const char* label, std::int64_t tableTag, std::int64_t sizeTag) {
        if (!tag(tableTag)) return;
        for (std::size_t i = 0; i < tag(sizeTag) / 8; ++i) Add(Indexed(label, i), OffsetOf(tag(tableTag)) + 8 * i, 8);
    };
    array("init_array", DT_INIT_ARRAY, DT_INIT_ARRAYSZ);
    array("fini_array", DT_FINI_ARRAY, DT_FINI_ARRAYSZ);
}

void ModuleImageFields::Add(std::string name, std::size_t offset, std::size_t width) {
    if (offset > _image.size() || width > _image.size() - offset) {
        ADD_FAILURE() << name << " lies outside the image";
        return;
    }
    _fields.push_back({std::move(name), offset, width});
}

std::uint64_t ModuleImageFields::Read(std::size_t offset, std::size_t width) const {
    std::uint64_t value = 0;
    if (offset <= _image.size() && width <= _image.size() - offset) std::memcpy(&value, _image.data() + offset, width);
    return value;
}

std::size_t ModuleImageFields::OffsetOf(std::uint64_t address) const {
    for (const Load& load : _loads)
        if (address >= load.address && address - load.address < load.size) return address - load.address + load.offset;
    ADD_FAILURE() << "address " << address << " is not loaded from the file";
    return 0;
}

const ModuleImageFields::Field& ModuleImageFields::Named(std::string_view name) const {
    for (const Field& field : _fields)
        if (field.name == name) return field;
    ADD_FAILURE() << "the image has no field " << name;
    static const Field none{"none", 0, 1};
    return none;
}

std::uint64_t ModuleImageFields::Value(std::string_view name) const {
    const Field& field = Named(name);
    return Read(field.offset, field.width);
}

std::string ModuleImageFields::With(const Field& field, std::uint64_t value) const {
    std::string image = _image;
    std::memcpy(image.data() + field.offset, &value, field.width);  // little-endian: the low bytes
    return image;
}

}  // namespace Engine::Testing
