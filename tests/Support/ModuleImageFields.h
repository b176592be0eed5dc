// Names every field of the tables the dynamic loader reads in a well-formed module image (ELF
// header, program headers, dynamic entries, symbols, relocations, both hash tables, version tables,
// initialiser arrays), so that tests can hand the code runtime an image with one field damaged.
// Built from the sample game module; fails the running test when the image is not one it can walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Engine::Testing {

class ModuleImageFields {
public:
    struct Field {
        // "e_phoff", "phdr[3].p_vaddr", "DT_INIT_ARRAYSZ", "dynsym[5].st_name", "jmprel[0].sym",
        // "gnu_hash.nbuckets", "hash.chain[7]", "versym[2]", "verneed[0].vn_aux", "vernaux[1].vna_name",
        // "verdef[1].vd_aux", "verdaux[0].vda_name", "init_array[0]"; a dynamic entry's tag is
        // "<name>.tag", a repeated tag's later entries "<name>#2" and so on.
        std::string name;
        std::size_t offset = 0;
        std::size_t width = 0;
    };

    static ModuleImageFields FromFile(const std::string& path);
    explicit ModuleImageFields(std::string image);

    const std::string& Image() const { return _image; }
    const std::vector<Field>& Fields() const { return _fields; }
    // The named field; fails the test (and answers a one-byte field at 0) when there is none.
    const Field& Named(std::string_view name) const;
    std::uint64_t Value(std::string_view name) const;
    // A copy of the image with that field set to value (cut to the field's width).
    std::string With(const Field& field, std::uint64_t value) const;
    std::string With(std::string_view name, std::uint64_t value) const { return With(Named(name), value); }
    // The file offset of a loaded address.
    std::size_t OffsetOf(std::uint64_t address) const;

private:
    void Add(std::string name, std::size_t offset, std::size_t width);
    std::uint64_t Read(std::size_t offset, std::size_t width) const;

    std::string _image;
    std::vector<Field> _fields;
    struct Load {
        std::uint64_t address, offset, size;
    };
    std::vector<Load> _loads;
};

}  // namespace Engine::Testing
