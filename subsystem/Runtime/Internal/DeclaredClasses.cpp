#include "subsystem/Runtime/Internal/DeclaredClasses.h"

#include <vector>

namespace RuRoviVevuzivad::Subsystem::Internal {

namespace {
// Filled during static initialisation, so it must exist first and is never destroyed.
std::vector<DeclaredClass>& Table() {
    static auto* table = new std::vector<DeclaredClass>();
    return *table;
}
}  // namespace

void DeclaredClasses::Record(DeclaredClass declared) { Table().push_back(declared); }

const DeclaredClass* DeclaredClasses::Find(std::type_index type) {
    for (const DeclaredClass& declared : Table())
        if (declared.type == type) return &declared;
    return nullptr;
}

}  // namespace RuRoviVevuzivad::Subsystem::Internal
