// Reads what the code runtime needs from a module image before handing it to the dynamic loader:
// that it is a 64-bit ELF shared object of this machine, and its DT_SONAME, the module's name.
// Every offset is range-checked against the bytes, so any input is safe to pass to the reader.
//
// The rule: every table the dynamic loader reads while it opens a module is checked the way the
// loader reads it, and an image that breaks any of these is refused:
//  - program headers: loadable segments inside the bytes, in address order without overlap; the
//    dynamic, thread-local, note, property, unwind and read-only-after-relocation segments and the
//    program header segment within what the loadable ones map; every table below in the file bytes
//    of one readable loadable segment;
//  - dynamic section: ends in DT_NULL; every table address inside a loadable segment with its size
//    entry present and a whole number of entries of the size the loader asserts; string entries
//    (needed, name, search paths, filters, audit) inside the string table, which ends in a zero byte;
//    DT_INIT and DT_FINI inside executable file bytes;
//  - symbols: their count is derived from the hash tables (DT_HASH's chain count, or the end of the
//    GNU hash table's last chain), each of which must lie in the file bytes, have buckets and a
//    bloom filter of a power-of-two size, and chains that stay inside the table and end; every
//    symbol's name inside the string table; indirect functions inside the module's code;
//  - relocations: only the kinds a position-independent module carries, every symbol index below
//    the symbol count, every target inside a writable loaded segment (any, with text relocations),
//    the first DT_RELACOUNT of them relative ones, indirect resolvers inside the code, thread-local
//    ones of the module's own data only with its thread-local segment;
//  - versions: the definition and need chains (entry, aux, file and name offsets) inside the file
//    bytes and the string table, each need naming one of the module's DT_NEEDED libraries, a
//    version symbol table beside them, and every symbol's version index one the chains define.
// What the module's code does, and content that is sound in form but wrong (a relocation's addend,
// an initialiser's address inside the module), cannot be judged here: the code runtime's trial load
// in a child process catches what of that crashes as the module loads.
#pragma once

#include <string>
#include <string_view>

namespace Engine::Internal {

// True with the module's name; false with a reason in error.
bool TryReadModuleName(std::string_view image, std::string& name, std::string& error);

}  // namespace Engine::Internal
