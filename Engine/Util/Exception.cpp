/*
 * Finds an exception's unqualified class name: engine exceptions report their own, others are
 * demangled from run-time type information.
 */
#include "Engine/Util/Exception.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace Engine {

std::string ExceptionTypeName(const std::exception& e) {
    if (auto* engineException = dynamic_cast<const Exception*>(&e)) return engineException->TypeName();
    const char* mangled = typeid(e).name();
    int status = 0;
    // __cxa_demangle allocates with malloc, hence std::free; if it fails, the mangled name is
    // used.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                     std::free);
    std::string name = (status == 0 && demangled) ? demangled.get() : mangled;
    // Drop namespaces and template arguments: "std::__cxx11::bad_alloc" -> "bad_alloc".
    if (auto lt = name.find('<'); lt != std::string::npos) name.erase(lt);
    // Runs after the '<' cut, so a "::" inside template arguments cannot match.
    if (auto colon = name.rfind("::"); colon != std::string::npos) name.erase(0, colon + 2);
    return name;
}

}  // namespace Engine
